/* The click-to-move marker as a player sees it walking: the client program
 * in-process under Xvfb against the stand-in at 1000 x 600; a click on a
 * free tile a few tiles from the spawn sets the marker and the player
 * walks there with the camera following. In every frame the marker is
 * drawn where its tile is through that frame's camera, and it moves on the
 * screen as the world does (it does not stay at the spot clicked). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "net/server_dispatch.h"
#include "render/click_marker.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

struct Snapshot : flow_test::ScreenSnapshot {
    bool marker = false;
    float drawn_x = 0, drawn_y = 0, want_x = 0, want_y = 0;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
/* The largest distance seen between where the marker was drawn and where
 * its tile was, and how far the drawn marker travelled on the screen. */
float g_worst = 0, g_first_x = -1, g_first_y = -1, g_travel = 0;

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    s.marker = move_marker_active && click_marker_last(&s.drawn_x, &s.drawn_y);
    if (!s.marker) return;
    flow_test::screen_of(w, w->wi.move_marker_wx, w->wi.move_marker_wy, (float)w->wi.move_marker_height, &s.want_x,
                         &s.want_y);
    /* the camera's offset is snapped to whole pixels for the world pass */
    g_worst = std::max(g_worst, std::hypot(s.drawn_x - s.want_x, s.drawn_y - s.want_y));
    if (g_first_x < 0) g_first_x = s.drawn_x, g_first_y = s.drawn_y;
    g_travel = std::max(g_travel, std::hypot(s.drawn_x - g_first_x, s.drawn_y - g_first_y));
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }

TEST_F(FlowTest, TheClickMarkerStaysOnItsTileWhileTheCameraFollowsTheWalk) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("walker", "pen-walker", 1000, 600));
    g_snaps.reset();
    g_worst = g_travel = 0;
    g_first_x = g_first_y = -1;
    std::string reached;
    flow_test::RunPictures pics;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-walker", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        reached = "world";
        d.click(1000 / 2 + 160, 600 / 2 + 60); /* a free tile south-east of the spawn */
        if (!snap_until([](const Snapshot &s) { return s.marker; })) return;
        reached = "marker";
        pics.take("marker_set");
        /* the walk's end takes the marker away */
        if (!snap_until([](const Snapshot &s) { return !s.marker; })) return;
        reached = "done";
    });
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    for (auto &[what, grab] : pics.taken) flow_test::keep_picture(grab, "click_" + what + ".png", 1000, 600);
    EXPECT_LE(g_worst, 2.0f) << "the marker was drawn away from its tile";
    EXPECT_GE(g_travel, 20.0f) << "the marker stayed at one screen spot while the camera followed the walk";
}

} // namespace
