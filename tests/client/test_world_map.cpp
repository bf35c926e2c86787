/* The world map without a display: the projection and its inverse, the
 * layout's limits, zooming about the cursor and dragging, the keys and
 * buttons it takes while open, what it saves, the terrain mesh's colours
 * with relief, veil and trees against a plain reference blur, and how
 * labels stack. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/client_config.h"
#include "temp_workdir.h"
#include "ui/world_map.h"
#include "ui/world_map_internal.h"
#include "ui/world_map_data.h"

namespace {

// The fixture puts an 8 by 6 grid of 32-tile chunks under the map, with its first chunk at (-2,
// 3). World x therefore runs from -64 to 192 and y from 96 to 288, and the literal coordinates in
// the tests come from these bounds. Changing the grid in SetUp means recomputing them.
class WorldMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        // The tests count on starting at zoom 1: a single zoom-in press must give exactly 1.5.
        g_client_config.world_map_zoom = 1.0f;
        minimap_init(&mm);
        minimap_set_meta(&mm, 8, 6, -2, 3);
        world_map_init(&wm, nullptr, &mm);
        // No frame is drawn here, so the screen size is set by hand. The button positions pressed
        // below are measured from it, the close button from the right edge at 1280.
        wm.last_screen_w = 1280;
        wm.last_screen_h = 720;
    }
    void TearDown() override {
        // The world map goes first because it was given a pointer to mm. The map view cache is
        // shared by the whole process, so it is emptied to keep one test's stored map from the
        // next.
        world_map_destroy(&wm);
        minimap_destroy(&mm);
        map_view_cache_clear();
    }
    static ALLEGRO_EVENT key(int code, int mods = 0) {
        ALLEGRO_EVENT ev;
        // ALLEGRO_EVENT is a union, so it is zeroed whole before the fields of one kind of event
        // are filled in.
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = code;
        ev.keyboard.modifiers = (unsigned)mods;
        return ev;
    }
    static ALLEGRO_EVENT mouse(unsigned type, float x, float y, int button = 0, int dz = 0) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.mouse.x = (int)x;
        ev.mouse.y = (int)y;
        ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return ev;
    }
    /* The world point under screen point (x, y) at the current zoom. */
    void under(float x, float y, float *wx, float *wy) {
        // Returns through pointers because ASSERT_TRUE can only be used in a function that returns
        // void.
        WorldMapLayout l;
        ASSERT_TRUE(world_map_compute_layout(&wm, 1280, 720, &l));
        // The zoom is undone before the inverse base projection, which knows nothing of it. The
        // screen point (avail_w / 2 + ox, avail_h / 2 + oy) maps to (center_px, center_py) at any
        // zoom, and distances from it shrink by l.zoom.
        if (l.zoom_active) {
            x = (x - l.avail_w / 2 - l.ox) / l.zoom + l.center_px;
            y = (y - l.avail_h / 2 - l.oy) / l.zoom + l.center_py;
        }
        wm_px_to_tile_base(&l, x, y, wx, wy);
    }
    // 1 means the map took the event, 0 that it left it for others.
    int send(const ALLEGRO_EVENT &ev) { return world_map_process_event(&wm, &ev); }
    Minimap mm;
    WorldMap wm;
};

TEST_F(WorldMapTest, TheInverseProjectionUndoesTheBase) {
    const struct {
        int gw, gh, ocx, ocy, sw, sh;
    } grids[] = {{8, 6, -2, 3, 1280, 720}, {1, 1, 0, 0, 1920, 1080}, {1024, 3, 500, -7, 900, 540}};
    for (const auto &g : grids) {
        minimap_set_meta(&mm, g.gw, g.gh, g.ocx, g.ocy);
        WorldMapLayout l;
        ASSERT_TRUE(world_map_compute_layout(&wm, g.sw, g.sh, &l));
        for (float fx : {0.0f, 0.25f, 0.5f, 1.0f})
            for (float fy : {0.0f, 0.4f, 1.0f}) {
                // fx and fy run over the grid from edge to edge, so the corners, which project to
                // the tips of the diamond, are covered too.
                const float wx = (float)g.ocx * 32 + fx * g.gw * 32, wy = (float)g.ocy * 32 + fy * g.gh * 32;
                float px, py, bx, by;
                wm_tile_to_px_base(&l, wx, wy, &px, &py);
                wm_px_to_tile_base(&l, px, py, &bx, &by);
                // The tolerance grows with the coordinate. On the 1024-chunk grid x reaches (500 +
                // 1024) * 32 = 48768, where neighbouring floats are about 0.004 apart, so a fixed
                // 0.001 could not be met.
                EXPECT_NEAR(bx, wx, 1e-3 * std::max(1.0f, std::fabs(wx) / 1000)) << g.gw << "x" << g.gh;
                EXPECT_NEAR(by, wy, 1e-3 * std::max(1.0f, std::fabs(wy) / 1000));
            }
    }
    /* the diamond fills the screen minus its margins */
    minimap_set_meta(&mm, 8, 6, -2, 3);
    WorldMapLayout l;
    ASSERT_TRUE(world_map_compute_layout(&wm, 1280, 720, &l));
    float px, py;
    // The left tip is the corner with the least x and greatest y, the bottom tip the one with both
    // greatest. Both touch their margins although the free area, 1232 by 672, is not 2:1, so width
    // and height are fitted separately.
    wm_tile_to_px_base(&l, -64, 96 + 192, &px, &py);
    EXPECT_FLOAT_EQ(px, 24) << "the left tip";
    wm_tile_to_px_base(&l, -64 + 256, 96 + 192, &px, &py);
    EXPECT_FLOAT_EQ(py, 720 - 24) << "the bottom tip";
}

TEST_F(WorldMapTest, LayoutNeedsAGridAndRoom) {
    WorldMapLayout l;
    // The margins take 24 px on each side: 80 - 48 leaves 32, while 79 leaves 31 and is refused.
    // The same limit holds for the width.
    EXPECT_TRUE(world_map_compute_layout(&wm, 1280, 80, &l)) << "32 px left is enough";
    EXPECT_FALSE(world_map_compute_layout(&wm, 1280, 79, &l));
    EXPECT_FALSE(world_map_compute_layout(&wm, 79, 720, &l));
    Minimap empty;
    // A minimap without minimap_set_meta has no grid to lay out. It must be refused just like a
    // missing minimap, which is tried after it.
    minimap_init(&empty);
    WorldMap bare;
    world_map_init(&bare, nullptr, &empty);
    EXPECT_FALSE(world_map_compute_layout(&bare, 1280, 720, &l));
    world_map_init(&bare, nullptr, nullptr);
    EXPECT_FALSE(world_map_compute_layout(&bare, 1280, 720, &l));
}

TEST_F(WorldMapTest, TheWheelKeepsThePointUnderTheCursor) {
    TempWorkdir wd;
    world_map_toggle(&wm);
    ASSERT_TRUE(wm.visible);
    const struct {
        float x, y;
        int dz;
    } steps[] = {{640, 360, 1}, {300, 200, 1}, {900, 500, 1}, {500, 420, -1}, {700, 300, 1}};
    for (const auto &s : steps) {
        float bx, by, ax, ay;
        under(s.x, s.y, &bx, &by);
        EXPECT_EQ(send(mouse(ALLEGRO_EVENT_MOUSE_AXES, s.x, s.y, 0, s.dz)), 1);
        under(s.x, s.y, &ax, &ay);
        /* unless the view clamp bit */
        const bool clamped = wm.view_wx <= -64 || wm.view_wx >= 192 || wm.view_wy <= 96 || wm.view_wy >= 288;
        if (!clamped && wm.zoom > 1.001f) {
            EXPECT_NEAR(ax, bx, 0.01) << s.x << "," << s.y;
            EXPECT_NEAR(ay, by, 0.01);
        }
    }
    // Four notches in and one out leave three from zoom 1, so this also catches a wheel event that
    // is taken but changes nothing.
    EXPECT_GT(wm.zoom, 2.0f);
}

TEST_F(WorldMapTest, ADragFollowsTheMouseOnlyWhenZoomed) {
    TempWorkdir wd;
    world_map_toggle(&wm);
    // (64, 192) is the middle of the grid, which leaves the drags room before the view reaches an
    // edge.
    wm.view_wx = 64;
    wm.view_wy = 192;
    wm.view_valid = 1;
    /* at zoom 1 nothing moves */
    send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 600, 400, 1));
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 650, 430));
    EXPECT_FLOAT_EQ(wm.view_wx, 64);
    EXPECT_FLOAT_EQ(wm.view_wy, 192);
    // The release ends the first drag, so the one after the zoom starts from its own press.
    send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 650, 430, 1));
    EXPECT_FALSE(wm.dragging);
    world_map_set_zoom(&wm, 2.25f);
    float gx, gy, nx, ny;
    // The grabbed point is read before the press and compared after two moves, from (600, 400) by
    // way of (640, 380) to (660, 420). An error that adds up from one move to the next would show
    // at the end.
    under(600, 400, &gx, &gy);
    send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 600, 400, 1));
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 640, 380));
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 660, 420));
    under(660, 420, &nx, &ny);
    EXPECT_NEAR(nx, gx, 0.01) << "the grabbed point stays under the mouse";
    EXPECT_NEAR(ny, gy, 0.01);
}

TEST_F(WorldMapTest, KeysAreAllTakenWhileOpenAndNoneWhileClosed) {
    TempWorkdir wd;
    const int codes[] = {ALLEGRO_KEY_A, ALLEGRO_KEY_F, ALLEGRO_KEY_TAB, ALLEGRO_KEY_MINUS};
    for (int c : codes) EXPECT_EQ(send(key(c)), 0);
    EXPECT_EQ(send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 1, 1)), 0);
    world_map_toggle(&wm);
    for (int c : codes) EXPECT_EQ(send(key(c)), 1) << c;
    // A key release is taken as well as a press, though the map acts on the press.
    ALLEGRO_EVENT up = key(ALLEGRO_KEY_F);
    up.type = ALLEGRO_EVENT_KEY_UP;
    EXPECT_EQ(world_map_process_event(&wm, &up), 1);
    ALLEGRO_EVENT timer{};
    timer.type = ALLEGRO_EVENT_TIMER;
    // Timer events pass through even while the map is open.
    EXPECT_EQ(world_map_process_event(&wm, &timer), 0);
    /* minus divides, equals multiplies, 0 resets and recentres */
    world_map_set_zoom(&wm, 4.0f);
    send(key(ALLEGRO_KEY_PAD_MINUS));
    EXPECT_FLOAT_EQ(wm.zoom, 4.0f / 1.5f);
    send(key(ALLEGRO_KEY_EQUALS));
    EXPECT_FLOAT_EQ(wm.zoom, 4.0f);
    // Set to 1 first so that the 0 key can be seen to clear it.
    wm.view_valid = 1;
    send(key(ALLEGRO_KEY_0));
    EXPECT_FLOAT_EQ(wm.zoom, 1.0f);
    EXPECT_EQ(wm.view_valid, 0);
    /* Escape and Shift+M close without freeing the mesh; plain M does not close */
    ALLEGRO_VERTEX *kept = static_cast<ALLEGRO_VERTEX *>(std::malloc(sizeof(ALLEGRO_VERTEX) * 6));
    // The map owns this array from here on: the closing toggle at the end frees it, so the test
    // must not. Its contents are never filled in, since only the pointer and the counts matter.
    wm.terrain_vb = kept;
    wm.terrain_vb_count = wm.terrain_vb_cap = 6;
    send(key(ALLEGRO_KEY_M));
    EXPECT_TRUE(wm.visible);
    send(key(ALLEGRO_KEY_ESCAPE));
    EXPECT_FALSE(wm.visible);
    EXPECT_EQ(wm.terrain_vb, kept);
    // Reopened by hand rather than with world_map_toggle, so that only the key press under test
    // can affect the mesh.
    wm.visible = 1;
    send(key(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT));
    EXPECT_FALSE(wm.visible);
    EXPECT_EQ(wm.terrain_vb, kept);
    /* toggling opens; toggling closed frees */
    world_map_toggle(&wm);
    EXPECT_TRUE(wm.visible);
    // Opening marks the terrain for a rebuild, so a mesh kept from an earlier opening is not taken
    // as current.
    EXPECT_EQ(wm.terrain_dirty, 1);
    world_map_toggle(&wm);
    EXPECT_EQ(wm.terrain_vb, nullptr);
    EXPECT_EQ(wm.terrain_vb_cap, 0);
}

TEST_F(WorldMapTest, TheCloseButtonsEdgesHitAndZoomIsSavedOnlyWhenChanged) {
    TempWorkdir wd;
    const auto saved = [] { return std::filesystem::exists("config/client.json"); };
    world_map_toggle(&wm);
    auto press = [&](float x, float y) {
        return send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1));
    };
    // The close button spans x 1220 to 1248 and y 32 to 60, both ends included. The presses try
    // one pixel outside the left edge, then the top left corner, then the bottom right one.
    EXPECT_EQ(press(1280 - 61, 32), 1);
    EXPECT_TRUE(wm.visible) << "one pixel left of the close button";
    // A press that misses the buttons can begin a drag, so the flag is cleared before the next
    // press.
    wm.dragging = 0;
    EXPECT_EQ(press(1280 - 60, 32), 1);
    EXPECT_FALSE(wm.visible);
    wm.visible = 1;
    EXPECT_EQ(press(1280 - 32, 60), 1);
    EXPECT_FALSE(wm.visible);
    wm.visible = 1;
    /* the reset button at an unchanged zoom writes nothing */
    press(32 + 32 + 14, 46);
    EXPECT_FALSE(saved());
    // The three buttons on the left stand 32 px apart from x = 32, in the order zoom in, reset,
    // zoom out. Adding 14 aims at the middle of each.
    press(32 + 14, 46); /* zoom in */
    EXPECT_FLOAT_EQ(wm.zoom, 1.5f);
    EXPECT_FLOAT_EQ(g_client_config.world_map_zoom, 1.5f);
    EXPECT_TRUE(saved());
    // Removed so that the next check answers for the next press alone.
    std::filesystem::remove("config/client.json");
    press(32 + 64 + 14, 46); /* zoom out */
    EXPECT_FLOAT_EQ(wm.zoom, 1.0f);
    EXPECT_TRUE(saved());
    std::filesystem::remove("config/client.json");
    press(32 + 64 + 14, 46);
    EXPECT_FALSE(saved()) << "already at the floor";
}

/* ---- the mesh ---- */

/* The naive reference: radius-3 mean along rows, then columns, twice. */
std::vector<uint8_t> naive_blur(std::vector<uint8_t> a, int w, int h) {
    for (int pass = 0; pass < 2; pass++) {
        std::vector<uint8_t> t(a.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Cells beyond the edge are left out and the divisor shrinks with them: at x = 0
                // in a row of five only four cells count, so {10, 0, 0, 0, 0} gives 10 / 4 = 2
                // there.
                int s = 0, n = 0;
                for (int k = -3; k <= 3; k++)
                    if (x + k >= 0 && x + k < w) s += a[y * w + x + k], n++;
                // Each half pass is cut to a whole byte before the next reads it. That loss is
                // part of the expected result, so the order of rows and columns and the rounding
                // must match the real blur exactly.
                t[y * w + x] = (uint8_t)(s / n);
            }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int s = 0, n = 0;
                for (int k = -3; k <= 3; k++)
                    if (y + k >= 0 && y + k < h) s += t[(y + k) * w + x], n++;
                a[y * w + x] = (uint8_t)(s / n);
            }
    }
    return a;
}

TEST_F(WorldMapTest, TheBlurMatchesAPlainReference) {
    // The sizes include grids narrower or lower than the seven-cell window, where it overhangs
    // both edges at once.
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {17, 9}, {40, 2}}) {
        std::vector<uint8_t> in((size_t)w * h), out(in.size());
        unsigned seed = 7;
        // The fixed seed makes each run alike, and the top byte is used because the low bits of
        // such a generator repeat quickly.
        for (uint8_t &b : in) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
        const int peak = wm_height_blur(in.data(), w, h, out.data());
        const std::vector<uint8_t> want = naive_blur(in, w, h);
        EXPECT_EQ(out, want) << w << "x" << h;
        int max = 1;
        for (uint8_t b : want) max = std::max<int>(max, b);
        EXPECT_EQ(peak, max);
    }
    std::vector<uint8_t> zero(4, 0), out(4);
    EXPECT_EQ(wm_height_blur(zero.data(), 2, 2, out.data()), 1) << "the peak is at least 1";
}

TEST_F(WorldMapTest, MeshColoursFollowVeilReliefAndTrees) {
    std::vector<uint8_t> rgb = {200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50};
    ClientMapView v{};
    v.sub_w = 2;
    v.sub_h = 2;
    v.cell_tiles = 4;
    v.rgb = rgb.data();
    uint8_t c[3];
    wm_cell_color(&v, 0, 0, WM_VEIL, nullptr, 0, c);
    EXPECT_EQ(std::vector<int>(c, c + 3), (std::vector<int>{105, 52, 26})) << "unexplored";
    wm_cell_color(&v, 1, 1, 1.0f, nullptr, 0, c);
    EXPECT_EQ(std::vector<int>(c, c + 3), (std::vector<int>{200, 100, 50})) << "explored, no relief";
    /* relief: clamped to [0.62, 1.42] */
    const uint8_t high[4] = {0, 0, 0, 255}, low[4] = {255, 0, 0, 0};
    // With high, the last cell is far above its neighbours and with low far below, so each drives
    // the relief factor to one of its limits: 200 * 1.42 = 284 is capped at 255, and 200 * 0.62
    // gives 124.
    wm_cell_color(&v, 1, 1, 1.0f, high, 255, c);
    EXPECT_EQ(c[0], 255) << "1.42 x 200 capped";
    EXPECT_EQ(c[2], (int)(50 * 1.42f));
    wm_cell_color(&v, 1, 1, 1.0f, low, 255, c);
    EXPECT_EQ(c[0], (int)(200 * 0.62f));
    /* trees mix towards veil x (30, 66, 28) */
    std::vector<uint8_t> trees = {3, 1, 0, 9};
    v.tree = trees.data();
    // The weight grows with the tree count up to 3 and then stays: 3 and 9 both give 0.55, 1 gives
    // a third of it. For a count of 3, red becomes 200 * 0.45 + 30 * 0.55 = 106.5, and the
    // tolerance of 1 absorbs the cut to a whole number.
    for (auto [i, w] : {std::pair{0, 0.55f}, {1, 0.55f / 3}, {3, 0.55f}}) {
        wm_cell_color(&v, i % 2, i / 2, 1.0f, nullptr, 0, c);
        EXPECT_NEAR(c[0], 200 * (1 - w) + 30 * w, 1.0) << i;
        EXPECT_NEAR(c[1], 100 * (1 - w) + 66 * w, 1.0);
        EXPECT_NEAR(c[2], 50 * (1 - w) + 28 * w, 1.0);
    }
    wm_cell_color(&v, 0, 0, WM_VEIL, nullptr, 0, c);
    EXPECT_NEAR(c[1], 52 * 0.45f + 66 * WM_VEIL * 0.55f, 1.0) << "the veil darkens the trees too";
}

TEST_F(WorldMapTest, TheMeshHoldsSixVerticesPerSubCell) {
    std::vector<uint8_t> rgb(5 * 3 * 3, 90);
    // Five by three sub-cells of 16 tiles start at chunk (-2, 3), so a chunk covers two by two of
    // them. The last sub-cell begins at tile (0, 128), in chunk (0, 4), which stays unexplored.
    // With one grey everywhere and no relief or trees, only the veil can change a colour.
    map_view_cache_store("m", -2, 3, 5, 3, 16, rgb.data(), rgb.size(), nullptr, 0, nullptr, 0);
    const ClientMapView *v = map_view_cache_get("m");
    ASSERT_NE(v, nullptr);
    WorldMapLayout l;
    ASSERT_TRUE(world_map_compute_layout(&wm, 1280, 720, &l));
    minimap_mark_explored(&mm, -2, 3);
    world_map_build_terrain(&wm, v, &l, 1280, 720);
    ASSERT_EQ(wm.terrain_vb_count, 5 * 3 * 6);
    ASSERT_NE(wm.terrain_vb, nullptr) << "no display: the CPU array stays";
    /* the first sub-cell lies in the explored chunk, the last one not */
    unsigned char r, g, b;
    al_unmap_rgb(wm.terrain_vb[0].color, &r, &g, &b);
    EXPECT_EQ(r, 90);
    al_unmap_rgb(wm.terrain_vb[5 * 3 * 6 - 1].color, &r, &g, &b);
    EXPECT_EQ(r, (int)(90 * WM_VEIL));
    /* the first vertex is the sub-cell's corner through the base projection */
    float px, py;
    wm_tile_to_px_base(&l, -64, 96, &px, &py);
    EXPECT_FLOAT_EQ(wm.terrain_vb[0].x, px);
    EXPECT_FLOAT_EQ(wm.terrain_vb[0].y, py);
}

TEST_F(WorldMapTest, LabelsAtOneSpotStackAndTheFourteenthOverlaps) {
    WmBox boxes[WM_LABEL_BOXES];
    int n = 0;
    const float line = 14, step = line + 1;
    std::vector<float> tops;
    // The labels all ask for the same spot, and each moves up 15 px at a time until it is free.
    // After twelve shifts, at 300 - 180 = 120, the search stops and the place is used even if
    // taken.
    for (int i = 0; i < 14; i++) tops.push_back(wm_place_label(boxes, &n, 400, 300, 60, line, step));
    EXPECT_FLOAT_EQ(tops[0], 300);
    EXPECT_FLOAT_EQ(tops[1], 300 - step);
    EXPECT_FLOAT_EQ(tops[2], 300 - 2 * step);
    EXPECT_FLOAT_EQ(tops[12], 300 - 12 * step) << "the thirteenth still finds a free place";
    EXPECT_FLOAT_EQ(tops[13], 300 - 12 * step) << "the fourteenth ends at its twelfth shift, overlapping";
    /* side by side without overlap: no shift */
    EXPECT_FLOAT_EQ(wm_place_label(boxes, &n, 400 + 60, 300, 60, line, step), 300);
}

} // namespace

/* The editor's stand-in chunk names are grid numbers, not places: the map
 * must not show "Valdor 1-1" as if it were one. */
TEST(WorldMapChunkNames, OnlyNamesThatNameAPlace) {
    const struct {
        const char *name;
        int cx, cy, own;
    } cases[] = {
        {"Valdor 1-1", 1, 1, 0}, {"Valdor 0-0", 0, 0, 0}, {"Valdor 1-1", 2, 1, 1},
        {"Old Crossroads", 1, 1, 1}, {"", 0, 0, 0},       {"Camp -1-2", -1, 2, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(wm_chunk_has_own_name(c.name, c.cx, c.cy), c.own) << c.name;
    EXPECT_EQ(wm_chunk_has_own_name(nullptr, 0, 0), 0);
}
