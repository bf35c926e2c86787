/* Walls, borders and warped tiles on memory bitmaps: lines moved by the
 * jitter hook, no border where every neighbour stands as high, the default
 * wall colour, and sub-bitmaps drawn from their own region. */
#include "draw_fixture.h"

using namespace drawtest;

namespace {

class IsoWalls : public ::testing::Test {
  protected:
    void SetUp() override { start_allegro(); }
    // Both hooks are set through calls that take no map or bitmap, so they outlast the test that
    // set them. Clearing them here covers a test that leaves early on a failed ASSERT as well.
    void TearDown() override {
        iso_set_line_jitter_compensation(nullptr);
        iso_set_primitive_color_filter(nullptr);
    }
};

struct Corners {
    float x[4], y[4];
};
// Screen positions of the four corners of cell (mx, my) at height h, in the order N, E, S, W: the
// cell offsets run (0,0), (1,0), (1,1), (0,1). Callers rely on this order when they pass indices
// 1, 2 and 3 as the E, S and W ends of the two front faces.
Corners corners(ISO_MAP *map, int mx, int my, float h) {
    Corners c;
    const float cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++)
        iso_corner_to_screen(map, (float)mx + cx[i], (float)my + cy[i], h, 60, 80, 1, &c.x[i],
                             &c.y[i]);
    return c;
}

// The two offsets differ in size and sign, so swapped axes or a lost sign would show up as
// mismatches.
void jitter(float *dx, float *dy) {
    *dx = 2;
    *dy = -3;
}
ALLEGRO_COLOR invisible(ALLEGRO_COLOR) { return al_map_rgba(0, 0, 0, 0); }

/* The lines of a raised column: its borders and its wall edges (faces made
 * invisible so that only lines show). */
void draw_lines(ALLEGRO_BITMAP *target, ISO_MAP *map) {
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    const Corners c = corners(map, 1, 1, 3);
    // The filter stays set after the function returns; the fixture's TearDown removes it.
    iso_set_primitive_color_filter(invisible);
    _draw_segment_sides(map, c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3], 1, 1, 0, 3,
                        map->proj.tile_lift, 1, -1);
    _draw_height_borders(map, 1, 1, 0, 0, 3, 0, c.x, c.y, map->proj.tile_lift);
}

} // namespace

TEST_F(IsoWalls, JitterMovesEveryLineByWholePixels) {
    MapPtr map(iso_map_new(3, 3, 1, 4));
    iso_map_set_height(map, 1, 1, 3);
    Bmp plain(240, 200, al_map_rgba(0, 0, 0, 0)), moved(240, 200, al_map_rgba(0, 0, 0, 0));
    draw_lines(plain, map);
    iso_set_line_jitter_compensation(jitter);
    draw_lines(moved, map);
    int lit = 0, mismatched = 0;
    for (int y = 3; y < 197; y++)
        for (int x = 0; x < 237; x++) {
            // The lines move against the hook's values: with (2, -3), what plain has at (10, 10)
            // is expected in moved at (8, 13). The loop bounds keep x + 2 and y - 3 inside the
            // bitmap.
            const int a = pixel(plain, x + 2, y - 3).a, b = pixel(moved, x, y).a;
            lit += a > 0;
            mismatched += std::abs(a - b) > 8;
        }
    // Two blank bitmaps would also match, so some lines must have been drawn.
    EXPECT_GT(lit, 100);
    EXPECT_EQ(mismatched, 0);
}

TEST_F(IsoWalls, NoBorderAmongEqualNeighbours) {
    MapPtr map(iso_map_new(3, 3, 1, 4));
    // In a 3 x 3 map only the centre cell has all its neighbours inside the map.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            iso_map_set_height(map, x, y, 3);
    Bmp screen(240, 200, al_map_rgba(0, 0, 0, 0));
    al_set_target_bitmap(screen);
    const Corners c = corners(map, 1, 1, 3);
    _draw_height_borders(map, 1, 1, 0, 0, 3, 1, c.x, c.y, map->proj.tile_lift);
    for (int y = 0; y < 200; y += 2)
        for (int x = 0; x < 240; x += 2)
            ASSERT_EQ(pixel(screen, x, y).a, 0);
}

TEST_F(IsoWalls, WallColoursByTerrain) {
    struct Case {
        int terrain;
        // Terrains 0 and -1 expect one colour and 7 another.
        int r, g, b; /* SE face at brightness 1 */
    } cases[] = {{0, 98, 35, 14}, {7, 56, 49, 42}, {-1, 98, 35, 14}};
    for (const Case &k : cases) {
        MapPtr map(iso_map_new(3, 3, 1, 4));
        iso_map_set_height(map, 1, 1, 3);
        Bmp screen(240, 200, al_map_rgba(0, 0, 0, 0));
        al_set_target_bitmap(screen);
        const Corners c = corners(map, 1, 1, 3);
        _draw_segment_sides(map, c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3], 1, 1, 0, 3,
                            map->proj.tile_lift, 1, k.terrain);
        /* Middle of the SE face: below the E-S edge's midpoint. */
        const Rgba p = pixel(screen, (c.x[1] + c.x[2]) / 2, (c.y[1] + c.y[2]) / 2 + 20);
        EXPECT_NEAR(p.r, k.r, 1) << k.terrain;
        EXPECT_NEAR(p.g, k.g, 1) << k.terrain;
        EXPECT_NEAR(p.b, k.b, 1) << k.terrain;
    }
}

TEST_F(IsoWalls, WarpedSubBitmapShowsItsOwnPixels) {
    Bmp parent(128, 32, al_map_rgb(255, 0, 0));
    al_set_target_bitmap(parent);
    al_draw_filled_rectangle(64, 0, 128, 32, al_map_rgb(0, 0, 255));
    // Covers just the blue half, so any red in the result means pixels were read from the parent's
    // origin. Declared after parent, it is destroyed before the bitmap whose pixels it shares.
    Bmp sub(al_create_sub_bitmap(parent, 64, 0, 64, 32));
    Bmp screen(200, 100, al_map_rgba(0, 0, 0, 0));
    al_set_target_bitmap(screen);
    const float vx[4] = {100, 150, 100, 50}, vy[4] = {10, 40, 70, 40};
    _draw_tile_warped(sub, vx, vy, 64, 32, al_map_rgb(255, 255, 255));
    // The centre, then points towards the W, E, N and S corners, all inside the diamond.
    for (auto [x, y] : {std::pair{100, 40}, {70, 40}, {130, 40}, {100, 20}, {100, 62}}) {
        const Rgba p = pixel(screen, x, y);
        EXPECT_EQ((std::vector<int>{p.r, p.b, p.a}), (std::vector<int>{0, 255, 255}))
            << x << "," << y;
    }
    EXPECT_EQ(pixel(screen, 5, 5).a, 0);
}
