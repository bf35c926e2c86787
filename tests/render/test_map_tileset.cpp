// The terrain tile set under a private X server: atlas size and slot places
// for a given set, pictures landing in their slots with a clear border, no
// transitions for a single terrain, strip frame counts, the animated frame
// swap around a draw, the fallback to separate bitmaps, the ground colour
// (and its reset on a map switch), and switches that leave nothing behind.
#include "gl_fixture.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "log_capture.h"
#include "map_meta.h"
#include "pixel_probe.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "temp_workdir.h"


namespace {

// Packs a map's ground, overlay, transition and animation pictures into one atlas on a real GL
// display and checks that each lands where it should. The layout test checks the slot arithmetic
// alone; the fixture's tests write solid-colour PNGs through make_set, pass the MapMeta to
// map_renderer_set_meta, then read the tile set state and its pixels. The files must be on disk
// before that call. Display and hooks last for the whole suite, renderer and working directory for
// one test. Ground colours follow the tile index, so a swapped slot shows as a wrong colour.
ALLEGRO_COLOR ground_colour(int i) { return al_map_rgb(10 + i * 20, 200 - i * 10, 40 + i * 5); }

class TileSet : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gl_ = new GlDisplay(320, 240);
        ASSERT_TRUE(gl_->ok());
        map_tileset_install();
    }
    static void TearDownTestSuite() {
        // The renderer shuts down while its hooks are still set, and the display goes last because
        // the textures live in its GL context.
        map_renderer_shutdown();
        map_renderer_set_tileset_hooks(nullptr);
        delete gl_;
        gl_ = nullptr;
    }
    void SetUp() override {
        wd_ = std::make_unique<TempWorkdir>();
        map_renderer_init();
        // A test that stopped at an ASSERT may have left the failure forced, so each test starts
        // with it off.
        map_tileset_force_atlas_failure(0);
    }
    void TearDown() override {
        map_renderer_shutdown();
        wd_.reset();
    }

    /* g ground tiles, o overlays, optionally one animated tile of 8 frames
     * on ground 3 from a strip strip_w wide. */
    static MapMeta make_set(int g, int o, int strip_w) {
        MapMeta m{};
        std::snprintf(m.id, sizeof(m.id), "tiles");
        m.chunk_grid_w = m.chunk_grid_h = 1;
        m.ground_tileset.count = g;
        for (int i = 0; i < g; i++) {
            std::snprintf(m.ground_tileset.entries[i].name, 32, "g%d", i);
            std::snprintf(m.ground_tileset.entries[i].asset, 256, "tiles/g%d.png", i);
            write_png(m.ground_tileset.entries[i].asset, MAP_TILE_W, MAP_TILE_H, ground_colour(i));
        }
        m.ground_tileset.entries[1].blocking = 1;
        m.overlay_tileset.count = o;
        for (int i = 0; i < o; i++) {
            std::snprintf(m.overlay_tileset.entries[i].asset, 256, "tiles/o%d.png", i);
            write_png(m.overlay_tileset.entries[i].asset, MAP_TILE_W, MAP_TILE_H, al_map_rgb(255, 0, 255));
        }
        // With strip_w 0 neither strip nor JSON is written, so the set has no animation. The JSON
        // claims 8 frames whatever the width, which lets a narrow strip test the frame limit.
        if (strip_w > 0) {
            write_png("tiles/water.png", strip_w, MAP_TILE_H, al_map_rgb(0, 0, 250));
            std::filesystem::create_directories("assets/tiles");
            std::ofstream("assets/tiles/animated_tiles.json")
                << R"([{"tile_id":3,"asset":"tiles/water.png","frame_count":8,"frame_ms":100}])";
        }
        return m;
    }

    static inline GlDisplay *gl_ = nullptr;
    std::unique_ptr<TempWorkdir> wd_;
};

TEST(AtlasLayout, SlotsHeightAndPlaces) {
    // 12 grounds + 5 overlays + 12 x 32 transition masks + 8 animation frames = 409.
    EXPECT_EQ(map_atlas_slot_count(12, 5, 8), 409);
    EXPECT_EQ(map_atlas_height(409), 1024); /* 26 rows of 36 = 936 */
    // One row of 36 rounds up to the power of two 64; no slots at all still give a height of 2,
    // not 0.
    EXPECT_EQ(map_atlas_height(1), 64);
    EXPECT_EQ(map_atlas_height(0), 2);
    int x = 0, y = 0;
    // Slots are 68 x 36, 16 to a row, and a picture starts one pixel inside its slot: slot 12 is
    // the first overlay after 12 grounds, at x = 12 x 68 + 1 = 817.
    map_atlas_slot_pos(12, &x, &y);
    EXPECT_EQ(x, 817);
    EXPECT_EQ(y, 1);
    // Slot 52 = 12 + 5 + 1 x 32 + 3, terrain 1 with mask 3. It is row 3, column 4, hence 4 x 68 +
    // 1 = 273 and 3 x 36 + 1 = 109.
    map_atlas_slot_pos(52, &x, &y);
    EXPECT_EQ(x, 273);
    EXPECT_EQ(y, 109);
}

TEST_F(TileSet, PicturesSitInTheirSlotsWithAClearBorder) {
    const MapMeta m = make_set(12, 5, 8 * MAP_TILE_W);
    ASSERT_EQ(map_renderer_set_meta(&m), 1);
    MapTileSet *ts = map_tileset_state();
    ASSERT_NE(ts->terrain_atlas, nullptr);
    EXPECT_EQ(al_get_bitmap_width(ts->terrain_atlas), 2048);
    EXPECT_EQ(al_get_bitmap_height(ts->terrain_atlas), 1024);
    EXPECT_EQ(ts->transitions_generated, 1);
    ASSERT_EQ(ts->anim_tile_count, 1);
    EXPECT_EQ(ts->anim_tiles[0].frame_count, 8);
    EXPECT_EQ(map_renderer_get_ground_count(), 12);
    EXPECT_STREQ(map_renderer_get_ground_tile_name(2), "g2");
    // An index equal to the count gives a null name, and a negative one counts as not blocking.
    EXPECT_EQ(map_renderer_get_ground_tile_name(12), nullptr);
    EXPECT_EQ(map_renderer_get_ground_tile_blocking(1), 1);
    EXPECT_EQ(map_renderer_get_ground_tile_blocking(-1), 0);

    /* each ground view shows its picture */
    for (int i = 0; i < 12; i++) {
        unsigned char r, g, b;
        al_unmap_rgb(ground_colour(i), &r, &g, &b);
        EXPECT_TRUE(pixel_near(ts->ground_bitmaps[i], 33, 17, r, g, b, 1)) << "ground " << i;
        EXPECT_EQ(al_get_parent_bitmap(ts->ground_bitmaps[i]), ts->terrain_atlas);
    }
    /* overlay 0 at (817, 1) and transition terrain 1 mask 3 at (273, 109), each ringed by clear pixels */
    const int places[][2] = {{817, 1}, {273, 109}};
    for (const auto &p : places) {
        // Runs one pixel past both sides, so the rows above and below are checked with their
        // corners. Without a clear border, filtering at a tile's edge would mix in the
        // neighbouring slot.
        for (int x = p[0] - 1; x <= p[0] + MAP_TILE_W; x += 1) {
            EXPECT_EQ(al_get_pixel(ts->terrain_atlas, x, p[1] - 1).a, 0.0f) << x;
            EXPECT_EQ(al_get_pixel(ts->terrain_atlas, x, p[1] + MAP_TILE_H).a, 0.0f) << x;
        }
    }
    EXPECT_TRUE(pixel_near(ts->terrain_atlas, 817 + 33, 1 + 17, 255, 0, 255, 1));
    EXPECT_EQ(al_get_parent_bitmap(ts->transition_tiles[1][3]), ts->terrain_atlas);
    EXPECT_EQ(al_get_bitmap_x(ts->transition_tiles[1][3]), 273);
    EXPECT_EQ(al_get_bitmap_y(ts->transition_tiles[1][3]), 109);
    /* magnified nearest: no mipmaps */
    EXPECT_EQ(al_get_bitmap_flags(ts->terrain_atlas) & ALLEGRO_MIPMAP, 0);

    /* the animated frame stands in during a draw, the still afterwards */
    ALLEGRO_BITMAP *still = ts->ground_bitmaps[3];
    map_tileset_anim_begin(0.35); /* floor(350 / 100) mod 8 = 3 */
    EXPECT_EQ(ts->ground_bitmaps[3], ts->anim_tiles[0].frames[3]);
    map_tileset_anim_end();
    EXPECT_EQ(ts->ground_bitmaps[3], still);
    map_tileset_anim_begin(1.25); /* 12 mod 8 = 4 */
    EXPECT_EQ(ts->ground_bitmaps[3], ts->anim_tiles[0].frames[4]);
    map_tileset_anim_end();
}

TEST_F(TileSet, SingleTerrainNarrowStripAndTransparentColour) {
    const MapMeta m = make_set(4, 0, 200);
    // Lowering the count is enough to drop tiles 1 to 3; their entries stay filled but must not be
    // used.
    MapMeta one = m;
    one.ground_tileset.count = 1;
    ASSERT_EQ(map_renderer_set_meta(&one), 1);
    // Fetched once and read again after each later switch, so the state has to stay at one address
    // while its fields are refilled.
    MapTileSet *ts = map_tileset_state();
    EXPECT_EQ(ts->transitions_generated, 0);
    /* tile 3 is not in a one-tile set: the animation is not taken */
    EXPECT_EQ(ts->anim_tile_count, 0);
    ASSERT_NE(ts->terrain_atlas, nullptr);
    // The 32 transition slots are reserved even for one terrain, though none is generated: 1 + 32
    // = 33 slots, and 3 x 36 = 108 rounds up to 128.
    EXPECT_EQ(al_get_bitmap_height(ts->terrain_atlas), 128); /* 33 slots: 3 rows */

    ASSERT_EQ(map_renderer_set_meta(&m), 1);
    ASSERT_EQ(ts->anim_tile_count, 1);
    EXPECT_EQ(ts->anim_tiles[0].frame_count, 3); /* 200 px hold 3 frames */

    /* a strip lower than a tile is refused whole, not read past its end */
    write_png("tiles/water.png", 200, MAP_TILE_H - 2, al_map_rgb(0, 0, 250));
    {
        LogCapture log(LOG_ERR);
        // The switch still succeeds: a bad strip costs only the animation. The same MapMeta is
        // passed again, so this also needs the strip to be reread from disk.
        ASSERT_EQ(map_renderer_set_meta(&m), 1);
        EXPECT_EQ(ts->anim_tile_count, 0);
        EXPECT_TRUE(log.contains("animated tile strip tiles/water.png is 32 px high, below a tile's 34"));
    }
    write_png("tiles/water.png", 200, MAP_TILE_H, al_map_rgb(0, 0, 250));
    ASSERT_EQ(map_renderer_set_meta(&m), 1);

    /* the ground colour follows the map: the cache is emptied on a switch */
    unsigned char r, g, b;
    // This first lookup fills the cache; without it the check after the switch could not tell a
    // stale colour from a fresh one.
    al_unmap_rgb(map_renderer_ground_tile_color(0), &r, &g, &b);
    EXPECT_NEAR(r, 10, 1);
    MapMeta clear = m;
    write_png("tiles/clear.png", MAP_TILE_W, MAP_TILE_H, al_map_rgba(0, 0, 0, 0));
    std::snprintf(clear.ground_tileset.entries[0].asset, 256, "tiles/clear.png");
    ASSERT_EQ(map_renderer_set_meta(&clear), 1);
    al_unmap_rgb(map_renderer_ground_tile_color(0), &r, &g, &b);
    // A fully transparent picture has no colour to give, so the fixed fallback 96, 100, 110 is
    // returned.
    EXPECT_EQ(r, 96);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 110);
    // Index 63 lies beyond the four tiles and gets the same fallback.
    al_unmap_rgb(map_renderer_ground_tile_color(63), &r, &g, &b);
    EXPECT_EQ(r, 96);
}

TEST_F(TileSet, ForcedAtlasFailureDrawsTheSamePixels) {
    const MapMeta m = make_set(4, 1, 8 * MAP_TILE_W);
    for (int srgb = 0; srgb < 2; srgb++) {
        g_client_config.render_srgb = srgb;
        ALLEGRO_BITMAP *shots[2] = {};
        // Pass 0 draws from the atlas and pass 1 from separate bitmaps, with the same calls at the
        // same places.
        for (int fail = 0; fail < 2; fail++) {
            map_tileset_force_atlas_failure(fail);
            ASSERT_EQ(map_renderer_set_meta(&m), 1);
            MapTileSet *ts = map_tileset_state();
            EXPECT_EQ(ts->terrain_atlas == nullptr, fail == 1);
            ASSERT_EQ(ts->anim_tile_count, 1);
            al_set_target_backbuffer(gl_->display);
            al_clear_to_color(al_map_rgb(0, 0, 0));
            for (int i = 0; i < 3; i++) al_draw_bitmap(ts->ground_bitmaps[i], 10.0f + i * 70, 10, 0);
            al_draw_bitmap(ts->overlay_bitmaps[0], 10, 60, 0);
            al_draw_bitmap(ts->transition_tiles[2][3], 80, 60, 0);
            al_draw_bitmap(ts->anim_tiles[0].frames[1], 150, 60, 0);
            // Cloned because the next pass draws over the backbuffer.
            shots[fail] = al_clone_bitmap(al_get_backbuffer(gl_->display));
            ASSERT_NE(shots[fail], nullptr);
        }
        int differ = 0;
        // The window takes in all the pictures: the rightmost ends at 150 + 66 = 216, the lowest
        // at 60 + 34 = 94.
        for (int y = 0; y < 110; y++)
            for (int x = 0; x < 230; x++) {
                unsigned char a[3], b[3];
                al_unmap_rgb(al_get_pixel(shots[0], x, y), &a[0], &a[1], &a[2]);
                al_unmap_rgb(al_get_pixel(shots[1], x, y), &b[0], &b[1], &b[2]);
                differ += (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ? 1 : 0;
            }
        EXPECT_EQ(differ, 0) << "render_srgb " << srgb;
        // Two equally blank shots would also match, so one known colour is checked: the middle of
        // ground 0.
        if (srgb == 0) {
            EXPECT_TRUE(pixel_near(shots[0], 10 + 33, 10 + 17, 10, 200, 40, 1));
        }
        for (ALLEGRO_BITMAP *b : shots) al_destroy_bitmap(b);
    }
    // The config is global and outlives the test.
    g_client_config.render_srgb = 0;
    map_tileset_force_atlas_failure(0);
}

} // namespace
