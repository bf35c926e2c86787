/* The pass-1 environment switches, read once per process: CTest runs each
 * case in its own process with its variable set (see tests/CMakeLists.txt);
 * Default runs with none set. */
#include "draw_fixture.h"

#include <vector>

using namespace drawtest;

namespace {

/* A 4 x 4 map, grass with a sand column down x = 0 and, at (3, 0) and
 * (3, 2), a column one unit high under a floating segment, drawn with
 * transition tiles made from the masks. Pass 1 lays the flat ground; the
 * raised columns go with the floating segments among the objects. */
struct Scene {
    Scene() {
        map = iso_map_new(4, 4, 2, 6);
        for (int y = 0; y < 4; y++)
            iso_map_set_terrain(map, 0, y, 1);
        const ISO_TILE_SEGMENT segs[2] = {{0, 1, -1, -1}, {3, 4, -1, -1}};
        iso_map_set_segments(map, 3, 2, segs, 2);
        iso_map_set_segments(map, 3, 0, segs, 2);
        iso_generate_transition_masks(masks, 64, 32);
        iso_generate_transition_tiles(trans, masks, tiles, 2, 64, 32);
    }
    ~Scene() {
        for (ALLEGRO_BITMAP *m : masks)
            al_destroy_bitmap(m);
        for (ALLEGRO_BITMAP **row : trans)
            for (int m = 0; m < 32; m++)
                if (row[m])
                    al_destroy_bitmap(row[m]);
        iso_map_free(&map);
    }
    void draw(ALLEGRO_BITMAP *target) {
        al_set_target_bitmap(target);
        _iso_set_entry_draw_seam(Recorder::seam, &rec);
        iso_map_draw(map, tiles, trans, 32, nullptr, 0, 150, 100, 1, 400, 300, 0, nullptr, 0);
        _iso_set_entry_draw_seam(nullptr, nullptr);
    }
    /* Red of the grass cell (1, 1) just inside its NW edge, where sand
     * spreads in. */
    int spread_red(ALLEGRO_BITMAP *target) {
        float sx, sy;
        iso_map_to_screen_f(map, 1.1f, 1.5f, 0, &sx, &sy);
        return pixel(target, sx + 150, sy + 100).r;
    }
    struct Started {
        Started() { start_allegro(); }
    } started; /* before the tiles below are made */
    ISO_MAP *map;
    Bmp grass = tile(al_map_rgb(0, 200, 0)), sand = tile(al_map_rgb(250, 200, 0));
    ALLEGRO_BITMAP *tiles[2] = {grass.b, sand.b};
    ALLEGRO_BITMAP *masks[32] = {};
    ALLEGRO_BITMAP *row0[32] = {}, *row1[32] = {};
    ALLEGRO_BITMAP **trans[2] = {row0, row1};
    Recorder rec;
};

} // namespace

TEST(IsoDrawEnv, Default) {
    Scene s;
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    s.draw(screen);
    EXPECT_EQ(s.rec.names(1).size(), 14u);
    EXPECT_EQ(s.rec.names(2).size(), 4u);
    EXPECT_GT(s.spread_red(screen), 150);
}

TEST(IsoDrawEnv, TileLimitTen) {
    Scene s;
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    s.draw(screen);
    std::vector<ISO_DRAW_ENTRY> order(32);
    order.resize(iso_map_build_draw_order(s.map, order.data(), 32));
    std::vector<std::string> want;
    for (const ISO_DRAW_ENTRY &e : order)
        if (e.bottom < 1 && e.top < 1 && want.size() < 10)
            want.push_back("E1(" + std::to_string(e.mx) + "," + std::to_string(e.my) + ")");
    EXPECT_EQ(s.rec.names(1), want);
    EXPECT_EQ(s.rec.names(2).size(), 4u);
}

TEST(IsoDrawEnv, NoTransitions) {
    Scene s;
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    s.draw(screen);
    EXPECT_EQ(s.spread_red(screen), 0);
}
