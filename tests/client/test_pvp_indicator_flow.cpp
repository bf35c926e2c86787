/* The PvP-zone indicator as a player meets it: the client program
 * in-process at 1280 x 720 under Xvfb against the stand-in (its own copy of
 * the sample tree, the spawn moved onto the west road outside the town).
 * The client does not hold the indicator's picture: it is fetched, and the
 * indicator lights on the open fields, showing the red shield with its
 * swords where the window stands; walked east into the town's safe chunk,
 * it goes out. The picture of the lit HUD goes beside the other client
 * screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <string>

#include "client_world.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "state/entity_manager.h"
#include "ui/pvp_indicator.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

constexpr int kW = 1280, kH = 720;
/* On the west road: the fields (chunk 0, 1, open to fights), then the
 * town (chunk 1, 1, safe) a few steps east. */
constexpr int kFieldX = 26, kFieldY = 47, kTownX = 35, kTownY = 47;

struct Snapshot {
    int frames = 0;
    bool pvp_open = false;
    float win_x = 0, win_y = 0, win_w = 0, win_h = 0;
    float town_x = 0, town_y = 0; /* the town tile on the screen */
    float me_wx = 0;
};

flow_test::SnapshotBox<Snapshot> g_snaps;

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) {
    ClientWorld *w = &g_world;
    N_GUI_CTX *gui = w->app ? w->app->gui : nullptr;
    if (!gui) return;
    Snapshot s;
    s.pvp_open = g_pvp_zone_win_id >= 0 && n_gui_window_is_open(gui, g_pvp_zone_win_id);
    if (const N_GUI_WINDOW *win = n_gui_get_window(gui, g_pvp_zone_win_id)) {
        s.win_x = win->x;
        s.win_y = win->y;
        s.win_w = win->w;
        s.win_h = win->h;
    }
    flow_test::screen_of(w, kTownX + 0.5f, kTownY + 0.5f, 0, &s.town_x, &s.town_y);
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id)) s.me_wx = me->wx;
    g_snaps.put(s);
}

struct Outcome {
    std::string reached;
    Snapshot lit, out;
    ScreenGrab fields;
};

void play(Driver &d, const LogCapture &log, Outcome &run) {
    if (!flow_test::log_in(d, "shield-pass")) return;
    run.reached = "world";
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    if (!g_snaps.until([](const Snapshot &s) { return s.pvp_open; })) return;
    run.reached = "lit";
    /* frames with the picture drawn */
    if (!Driver::wait_frames(3) || !run.fields.take()) return;
    run.lit = g_snaps.get();
    d.click((int)run.lit.town_x, (int)run.lit.town_y);
    if (!g_snaps.until([](const Snapshot &s) { return s.me_wx >= 32.0f && !s.pvp_open; })) return;
    run.out = g_snaps.get();
    run.reached = "town";
}

class PvpIndicatorFlow : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_own_copy();
        move_spawn(kFieldX, kFieldY, "e");
    }
};

TEST_F(PvpIndicatorFlow, LightsOnTheFieldsAndGoesOutInTheTown) {
    NoLeakCheck no_leak_check;
    g_snaps.reset();
    ASSERT_NO_FATAL_FAILURE(ready_player("duelist", "shield-pass", 1280, 720));

    LogCapture log(6);
    Outcome run;
    flow_test::run_driven([&](Driver &d) { play(d, log, run); });
    ASSERT_EQ(run.reached, "town") << flow_test::log_tail(log, 8000);
    /* the installed client had no picture: it came from the stand-in */
    EXPECT_TRUE(log.contains(std::string("cached: ") + PVP_INDICATOR_IMAGE)) << flow_test::log_tail(log, 8000);

    ASSERT_TRUE(run.fields.crop(kW, kH));
    const Snapshot &s = run.lit;
    ASSERT_EQ((int)s.win_w, PVP_INDICATOR_SIZE);
    ASSERT_EQ((int)s.win_h, PVP_INDICATOR_SIZE);
    EXPECT_FLOAT_EQ(s.win_x, (float)(kW - 16 - PVP_INDICATOR_SIZE)) << "at the top right, beside the day wheel";
    int red = 0, steel = 0;
    for (int y = (int)s.win_y; y < (int)(s.win_y + s.win_h) && y < kH; y++)
        for (int x = (int)s.win_x; x < (int)(s.win_x + s.win_w) && x < kW; x++) {
            const uint32_t p = run.fields.rgb[(size_t)y * (size_t)kW + (size_t)x];
            const int r = (int)(p >> 16) & 0xff, g = (int)(p >> 8) & 0xff, b = (int)p & 0xff;
            red += r > 130 && g < 70 && b < 70;
            steel += r > 190 && g > 190 && b > 190;
        }
    EXPECT_GT(red, 150) << "the shield";
    EXPECT_GT(steel, 20) << "the swords";
    flow_test::keep_picture(run.fields, "pvp_indicator_fields.png", kW, kH);
    EXPECT_FALSE(run.out.pvp_open);
}

} // namespace
