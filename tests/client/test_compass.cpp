/* The quest compass on a headless GUI context: what a target sync keeps,
 * its rules for reaching a target and sizing an arrow, its window, and its
 * painting on a memory bitmap: nothing without targets (not even the
 * window's frame among the other windows), the ring without arrows for
 * targets elsewhere, a green ring once one is reached and an arrow in its
 * quest's colour pointing at the target. */
#include <gtest/gtest.h>

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <string>

#include "log_capture.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "net/server_dispatch.h"
#include "ui/compass.h"
#include "ui/screen_layout.h"
#include "window_fixture.h"

namespace {

struct Target {
    std::string quest, stage, map;
    int x, y, radius, colour;
};

/* A 315 after its type, as the dispatch hands it over. */
WireMsg sync_msg(int count, const std::vector<Target> &ts) {
    return WireMsg(MSG_QUEST_TARGET_SYNC, [&](NETW_MSG *m) {
        add_int_to_msg(m, count);
        for (const Target &t : ts) {
            add_strdup_to_msg(m, t.quest.c_str());
            add_strdup_to_msg(m, t.stage.c_str());
            add_strdup_to_msg(m, t.map.c_str());
            for (int v : {t.x, t.y, t.radius, t.colour}) add_int_to_msg(m, v);
        }
    });
}

class CompassTest : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        g_client_config.compass_visible = 1;
        g_client_config.compass_diameter_px = 96;
        g_client_config.compass_hide_radius_tiles = 2;
        g_client_config.compass_shrink_start_tiles = 12;
        g_client_config.compass_max_arrow_distance_tiles = 60;
        compass_init(&c, font, 400, 300);
    }
    void TearDown() override {
        compass_destroy(&c);
        WindowTest::TearDown();
    }
    Compass c;
};

TEST_F(CompassTest, ASyncReplacesTheTargetsWithinItsBounds) {
    LogCapture log;
    std::vector<Target> twenty;
    for (int i = 0; i < 20; i++) twenty.push_back({"q" + std::to_string(i), "s", "m", i, i, 3, i % 8});
    WireMsg big = sync_msg(20, twenty);
    compass_handle_target_sync(&c, big.get());
    EXPECT_EQ(c.target_count, 16);
    EXPECT_STREQ(c.targets[15].quest_id, "q15");
    EXPECT_TRUE(log.has("compass: server pushed 20 targets, capping at 16"));
    WireMsg neg = sync_msg(-4, {});
    compass_handle_target_sync(&c, neg.get());
    EXPECT_EQ(c.target_count, 0);
    const std::string long_id(100, 'q');
    WireMsg one = sync_msg(1, {{long_id, "reach", "world_valdor", 5, 6, 0, 9}});
    compass_handle_target_sync(&c, one.get());
    ASSERT_EQ(c.target_count, 1);
    EXPECT_EQ(std::string(c.targets[0].quest_id), std::string(63, 'q'));
    EXPECT_EQ(c.targets[0].wy, 6);
    EXPECT_EQ(c.targets[0].color_idx, 9);
}

TEST_F(CompassTest, ArriveRadiusAndArrowLengthFollowTheSettings) {
    CompassTarget t{};
    t.radius = 0;
    EXPECT_EQ(compass_arrive_radius(&t), 1) << "radius 0: the stage's own rule";
    t.radius = 1;
    EXPECT_EQ(compass_arrive_radius(&t), 1) << "the quest's radius, not the hide radius";
    t.radius = 5;
    EXPECT_EQ(compass_arrive_radius(&t), 5);
    const float R = 48;
    float alpha = 0;
    EXPECT_FLOAT_EQ(compass_arrow_length(5, 5, R, &alpha), 0.2f * R) << "at the arrive radius";
    EXPECT_FLOAT_EQ(compass_arrow_length(12, 5, R, &alpha), 0.45f * R) << "at the shrink start";
    EXPECT_FLOAT_EQ(compass_arrow_length(40, 5, R, &alpha), 0.45f * R);
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    compass_arrow_length(61, 5, R, &alpha);
    EXPECT_FLOAT_EQ(alpha, 0.6f) << "beyond the maximum distance";
    /* a shrink start below the hide radius becomes H + 1, and M follows S */
    g_client_config.compass_shrink_start_tiles = 1;
    g_client_config.compass_max_arrow_distance_tiles = 0;
    int s, m;
    compass_distances(&s, &m);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(m, 4);
    unsigned char r, g, b;
    al_unmap_rgb(compass_palette(9), &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({255, 90, 90})) << "outside 0..7: colour 0";
}

/* The ring turns green exactly where the quest's stage counts: the west
 * road's spot (37, 47) with radius 3 is reached two tiles short of it, and
 * not four tiles west, whatever hide radius the settings hold. */
TEST_F(CompassTest, HereIsTheQuestsRadius) {
    g_client_config.compass_hide_radius_tiles = 8;
    WireMsg one = sync_msg(1, {{"west_road", "look", "world_valdor", 37, 47, 3, 0}});
    compass_handle_target_sync(&c, one.get());
    struct Case {
        float wx, wy;
        int here;
    } const cases[] = {{36.5f, 45.5f, 1}, {33.5f, 47.5f, 0}, {37.5f, 47.5f, 1}, {31.5f, 47.5f, 0}};
    for (const Case &k : cases) {
        compass_set_local(&c, "world_valdor", k.wx, k.wy);
        EXPECT_EQ(compass_target_reached(&c, &c.targets[0]), k.here) << k.wx << ", " << k.wy;
    }
    compass_set_local(&c, "elsewhere", 37.5f, 47.5f);
    EXPECT_EQ(compass_target_reached(&c, &c.targets[0]), 0) << "another map";
}

TEST_F(CompassTest, TheWindowSitsAtTheRightEdgeAndToggles) {
    g_client_config.compass_diameter_px = 20;
    compass_attach_gui(&c, gui, 1280, 720);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, c.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Quest Compass");
    EXPECT_FLOAT_EQ(w->w, 32);
    EXPECT_FLOAT_EQ(w->h, 32);
    /* its spot is the screen layout's, under the right column */
    HudLayout l;
    screen_layout_hud_of(gui, 1280, 720, &l);
    EXPECT_FLOAT_EQ(w->x, l.compass.x);
    EXPECT_FLOAT_EQ(w->y, l.compass.y);
    EXPECT_FLOAT_EQ(w->x, 1280 - 32 - COMPASS_RIGHT_GAP);
    EXPECT_EQ(n_gui_window_get_flags(gui, c.win_id) & 0x80, 0x80);
    EXPECT_EQ(n_gui_window_get_zorder(gui, c.win_id), 3);
    /* no target: no window, so no empty frame on the HUD */
    EXPECT_EQ(compass_is_visible(&c), 1);
    EXPECT_EQ(w->state & N_GUI_WIN_OPEN, 0);
    WireMsg one = sync_msg(1, {{"q", "s", "elsewhere", 1, 1, 0, 0}});
    compass_handle_target_sync(&c, one.get());
    EXPECT_NE(w->state & N_GUI_WIN_OPEN, 0);
    compass_toggle(&c);
    EXPECT_EQ(compass_is_visible(&c), 0);
    EXPECT_EQ(w->state & N_GUI_WIN_OPEN, 0);
    compass_toggle(&c);
    EXPECT_NE(w->state & N_GUI_WIN_OPEN, 0);
    WireMsg none = sync_msg(0, {});
    compass_handle_target_sync(&c, none.get());
    EXPECT_EQ(w->state & N_GUI_WIN_OPEN, 0);
    compass_handle_target_sync(&c, one.get());
    compass_resize(&c, 1280, 720, 900, 500);
    screen_layout_hud_of(gui, 900, 500, &l);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, c.win_id)->x, l.compass.x);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, c.win_id)->y, l.compass.y);
}

TEST_F(CompassTest, TheDispatchReachesTheBoundCompass) {
    compass_bind(&c);
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    add_int_to_msg(m, MSG_QUEST_TARGET_SYNC);
    add_int_to_msg(m, 1);
    for (const char *s : {"q", "s", "world_valdor"}) add_strdup_to_msg(m, s);
    for (int v : {10, 11, 3, 2}) add_int_to_msg(m, v);
    NETWORK *none = nullptr;
    dispatch_server_message(&none, nullptr, 1, make_str_from_msg(m), 1.0);
    delete_msg(&m);
    compass_bind(nullptr);
    ASSERT_EQ(c.target_count, 1);
    EXPECT_EQ(c.targets[0].wx, 10);
    EXPECT_EQ(c.targets[0].color_idx, 2);
}

/* ---- painting ---- */

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << c.r << "," << c.g << "," << c.b; }

class CompassPaint : public CompassTest {
  protected:
    void SetUp() override {
        CompassTest::SetUp();
        bmp = al_create_bitmap(400, 300);
        compass_set_local(&c, "world_valdor", 20.5f, 20.5f);
        HudLayout l;
        screen_layout_hud_of(gui, 400, 300, &l);
        spot = l.compass;
    }
    void TearDown() override {
        al_destroy_bitmap(bmp);
        CompassTest::TearDown();
    }
    int paint() {
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
        const int before = g_frame_draw_calls;
        compass_paint(&c);
        al_set_target_bitmap(saved);
        return g_frame_draw_calls - before;
    }
    /* Colour at (dx, dy) from the ring's centre: the 96-px compass at the
     * screen layout's spot for 400 x 300. */
    Rgb at(float dx, float dy) const {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bmp, (int)(spot.x + 48 + dx), (int)(spot.y + 48 + dy)), &r, &g, &b);
        return Rgb{r, g, b};
    }
    void targets(const std::vector<Target> &ts) {
        WireMsg m = sync_msg((int)ts.size(), ts);
        compass_handle_target_sync(&c, m.get());
    }
    ALLEGRO_BITMAP *bmp = nullptr;
    ScreenRect spot{};
};

TEST_F(CompassPaint, NothingWithoutTargetsAndNoArrowForOtherMaps) {
    EXPECT_EQ(paint(), 0);
    EXPECT_EQ(at(0, 0), (Rgb{0, 0, 0}));
    targets({{"q", "s", "elsewhere", 60, 20, 3, 2}});
    const int calls = paint();
    EXPECT_EQ(calls, 2 + 4 + 1) << "ring, its edge, four ticks and the N";
    /* the ring's fill (20, 20, 30) at alpha 180 over black */
    EXPECT_EQ(at(0, 0), (Rgb{14, 14, 21}));
    EXPECT_EQ(at(30, 0), (Rgb{14, 14, 21})) << "no arrow towards the east";
}

/* Drawn with the rest of the interface, a compass without targets leaves
 * its square as it was: neither ring nor the window's frame. */
TEST_F(CompassPaint, WithoutTargetsTheInterfaceDrawsNoFrameThere) {
    n_gui_set_display_size(gui, 400, 300);
    compass_attach_gui(&c, gui, 400, 300);
    auto lit = [&] {
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        n_gui_draw(gui);
        al_set_target_bitmap(saved);
        int n = 0;
        for (int y = (int)spot.y - 2; y < (int)(spot.y + spot.h) + 2; y++)
            for (int x = (int)spot.x - 2; x < (int)(spot.x + spot.w) + 2; x++) {
                unsigned char r, g, b;
                al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &b);
                n += (r | g | b) != 0;
            }
        return n;
    };
    EXPECT_EQ(lit(), 0);
    targets({{"q", "s", "world_valdor", 60, 20, 3, 4}});
    EXPECT_GT(lit(), 0) << "a target: the ring and its arrow";
    targets({});
    EXPECT_EQ(lit(), 0);
}

TEST_F(CompassPaint, AnArrowPointsAtItsTargetInItsColourAndReachingTurnsTheRingGreen) {
    targets({{"q", "s", "world_valdor", 60, 20, 3, 4}}); /* due east, colour 4 (60, 200, 230) */
    EXPECT_EQ(paint(), 7 + 2);
    const Rgb arrow = at(36, 0), west = at(-36, 0);
    EXPECT_EQ(arrow, (Rgb{60, 200, 230})) << "inside the arrow, east of the centre";
    EXPECT_NE(west, (Rgb{60, 200, 230}));
    /* the player walks into its radius */
    compass_set_local(&c, "world_valdor", 59.0f, 20.5f);
    EXPECT_EQ(paint(), 7) << "no arrow once reached";
    EXPECT_EQ(at(0, 0), (Rgb{28, 63, 35})) << "(40, 90, 50) at alpha 180 over black";
}

} // namespace
