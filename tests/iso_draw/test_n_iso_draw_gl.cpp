/* Parity of the drawing on an OpenGL target (Mesa under a private Xvfb)
 * with the memory-bitmap drawing the other tests check: the same scene,
 * pixels compared with a tolerance, since rasterisers differ at edges. It
 * also runs pass 1's bitmap batching, which memory targets skip. */
#include "draw_fixture.h"

#include <cstdlib>

#include "gl_leak_rules.h"
#include "xvfb.h"

using namespace drawtest;

namespace {

void object_box(float sx, float sy, float zoom, float alpha, void *) {
    al_draw_filled_rectangle(sx - 6 * zoom, sy - 30 * zoom, sx + 6 * zoom, sy,
                             al_map_rgba_f(0.9f * alpha, 0.1f * alpha, 0.6f * alpha, alpha));
}

/* One scene on the current target: heights, floating segments, two
 * terrains with transitions, hover and grid, objects some of them hidden. */
void draw_scene(ALLEGRO_BITMAP **tiles, ALLEGRO_BITMAP ***trans) {
    MapPtr map(iso_map_new(8, 8, 2, 4));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            iso_map_set_terrain(map, x, y, (x + 2 * y) % 5 == 0 ? 1 : 0);
            iso_map_set_height(map, x, y, (x * 3 + y) % 7 == 0 ? 2 : 0);
        }
    const ISO_TILE_SEGMENT segs[2] = {{0, 1, -1, -1}, {3, 4, 1, -1}};
    iso_map_set_segments(map, 5, 2, segs, 2);
    iso_map_set_segments(map, 2, 5, segs, 2);
    map->hover_mx = 4;
    map->hover_my = 4;
    map->show_grid = 1;
    N_ISO_OBJECT objs[6];
    for (int i = 0; i < 6; i++) {
        objs[i] = N_ISO_OBJECT{};
        objs[i].fx = 1.5f + (float)i;
        objs[i].fy = 2.5f + (float)(i % 3);
        objs[i].occluded_alpha = 0.5f;
        objs[i].sprite_h = 2;
        objs[i].sprite_half_w = 6;
        objs[i].draw = object_box;
    }
    al_clear_to_color(al_map_rgb(20, 20, 40));
    iso_map_draw(map, tiles, trans, 32, nullptr, 0, 180, 60, 1.0f, 600, 400, 0, objs, 6);
}

/* Tiles, masks and transition tiles made with the current bitmap flags. */
struct Art {
    Art() : grass(tile(al_map_rgb(40, 170, 60))), sand(tile(al_map_rgb(230, 200, 90))) {
        tiles[0] = grass.b;
        tiles[1] = sand.b;
        iso_generate_transition_masks(masks, 64, 32);
        iso_generate_transition_tiles(trans, masks, tiles, 2, 64, 32);
    }
    ~Art() {
        for (ALLEGRO_BITMAP *m : masks)
            al_destroy_bitmap(m);
        for (ALLEGRO_BITMAP **row : trans)
            for (int m = 0; m < 32; m++)
                if (row[m])
                    al_destroy_bitmap(row[m]);
    }
    Bmp grass, sand;
    ALLEGRO_BITMAP *tiles[2] = {};
    ALLEGRO_BITMAP *masks[32] = {};
    ALLEGRO_BITMAP *row0[32] = {}, *row1[32] = {};
    ALLEGRO_BITMAP **trans[2] = {row0, row1};
};

} // namespace

TEST(IsoDrawGl, MatchesMemoryDrawing) {
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    start_allegro();
    NoLeakCheck no_leak_check;
    al_set_new_display_flags(ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(600, 400);
    ASSERT_NE(display, nullptr);

    double mean = 0;
    int far_off = 0;
    {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        Bmp mem(600, 400, al_map_rgb(0, 0, 0));
        {
            Art art;
            al_set_target_bitmap(mem);
            draw_scene(art.tiles, art.trans);
        }
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        Bmp gl(600, 400, al_map_rgb(0, 0, 0));
        {
            Art art;
            ASSERT_FALSE(al_get_bitmap_flags(art.tiles[0]) & ALLEGRO_MEMORY_BITMAP);
            al_set_target_bitmap(gl);
            draw_scene(art.tiles, art.trans);
        }
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        Bmp back(al_clone_bitmap(gl));

        long total = 0;
        for (int y = 0; y < 400; y++)
            for (int xx = 0; xx < 600; xx++) {
                const Rgba a = pixel(mem, xx, y), b = pixel(back, xx, y);
                const int d = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                total += d;
                far_off += d > 90;
            }
        mean = (double)total / (600.0 * 400.0);
        if (getenv("VASKORO_SAVE_PARITY")) {
            al_save_bitmap("/tmp/iso_parity_mem.png", mem);
            al_save_bitmap("/tmp/iso_parity_gl.png", back);
        }
    }
    EXPECT_LT(mean, 4.0);
    EXPECT_LT(far_off, 600 * 400 / 100); /* edges may differ, not areas */
    al_destroy_display(display);
    /* Nothing may talk to the X server once it is stopped below. */
    end_allegro_system();
    printf("parity: mean channel-sum difference %.3f, %d pixels far off\n", mean, far_off);
}
