/* The click-to-move marker as a player sees it walking: the client program
 * in-process under Xvfb against the stand-in at 1000 x 600; a click on a
 * free tile a few tiles from the spawn sets the marker and the player
 * walks there with the camera following. In every frame the marker is
 * drawn where its tile is through that frame's camera, and it moves on the
 * screen as the world does (it does not stay at the spot clicked).
 *
 * A walk lasts a second or two of the world's time, and a busy machine may
 * draw no frame in the middle of one: the player then walks back and forth
 * between two free tiles east of the spawn, off the roads the townsfolk
 * walk, until some walk has shown its marker in two frames far enough
 * apart. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "net/server_dispatch.h"
#include "render/click_marker.h"
#include "render/map_renderer.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

/* The two ends of the walks: world tile centres south-east and north-east
 * of the spawn (48, 48), six tiles apart. */
const float kEnds[2][2] = {{52.5f, 50.5f}, {52.5f, 44.5f}};

struct Snapshot : flow_test::ScreenSnapshot {
    bool marker = false;
    float drawn_x = 0, drawn_y = 0, want_x = 0, want_y = 0;
    /* where each end's tile is on the screen, and whether the camera stood
     * where it stood in the frame before */
    float end_x[2] = {}, end_y[2] = {};
    bool camera_still = false;
    /* the farthest the drawn marker has travelled on the screen within
     * one walk, and the farthest it was drawn from its tile, over the
     * walks so far */
    float travel = 0, worst = 0;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
/* Kept on the client's thread from frame to frame: the largest distance
 * seen between where the marker was drawn and where its tile was, where
 * the current walk's marker was first drawn, the farthest travel, and the
 * last frame's camera and marker. */
float g_worst = 0, g_first_x = 0, g_first_y = 0, g_travel = 0, g_cam_x = 0, g_cam_y = 0;
bool g_was_on = false;

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    s.camera_still = w->camera->x == g_cam_x && w->camera->y == g_cam_y;
    g_cam_x = w->camera->x, g_cam_y = w->camera->y;
    for (int i = 0; i < 2; i++)
        flow_test::screen_of(w, kEnds[i][0], kEnds[i][1], (float)map_renderer_get_height_at(kEnds[i][0], kEnds[i][1]),
                             &s.end_x[i], &s.end_y[i]);
    s.marker = move_marker_active && click_marker_last(&s.drawn_x, &s.drawn_y);
    const bool new_walk = s.marker && !g_was_on;
    g_was_on = s.marker;
    s.travel = g_travel;
    s.worst = g_worst;
    if (!s.marker) return;
    flow_test::screen_of(w, w->wi.move_marker_wx, w->wi.move_marker_wy, (float)w->wi.move_marker_height, &s.want_x,
                         &s.want_y);
    /* the camera's offset is snapped to whole pixels for the world pass */
    s.worst = g_worst = std::max(g_worst, std::hypot(s.drawn_x - s.want_x, s.drawn_y - s.want_y));
    if (new_walk) g_first_x = s.drawn_x, g_first_y = s.drawn_y;
    s.travel = g_travel = std::max(g_travel, std::hypot(s.drawn_x - g_first_x, s.drawn_y - g_first_y));
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }

TEST_F(FlowTest, TheClickMarkerStaysOnItsTileWhileTheCameraFollowsTheWalk) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("walker", "pen-walker", 1000, 600));
    g_snaps.reset();
    g_worst = g_travel = 0;
    g_was_on = false;
    std::string reached;
    flow_test::RunPictures pics;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-walker", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        reached = "world";
        /* as long as any other step of a flow may wait for its event, or
         * until the marker was drawn away from its tile */
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(Driver::kWaitMs);
        auto walking_on = [&give_up] {
            const Snapshot s = g_snaps.get();
            return s.travel < 20.0f && s.worst <= 2.0f && std::chrono::steady_clock::now() < give_up;
        };
        for (int walk = 0; walking_on(); walk++) {
            /* clicked where the tile is once the camera has caught up */
            Snapshot at;
            if (!snap_until([&at](const Snapshot &s) { return s.camera_still && (at = s, true); })) return;
            d.click((int)at.end_x[walk % 2], (int)at.end_y[walk % 2]);
            /* a figure walking onto the tile as it is clicked takes the
             * click: no marker then, and the next walk goes */
            const int clicked = at.frames;
            Snapshot seen;
            if (!snap_until([&](const Snapshot &s) { return (s.marker || s.frames > clicked + 10) && (seen = s, true); }))
                return;
            if (!seen.marker) continue;
            reached = "marker";
            if (pics.taken.empty()) pics.take("marker_set");
            /* the walk's end takes the marker away */
            if (!snap_until([](const Snapshot &s) { return !s.marker; })) return;
        }
        reached = "done";
    });
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    for (auto &[what, grab] : pics.taken) flow_test::keep_picture(grab, "click_" + what + ".png", 1000, 600);
    EXPECT_LE(g_worst, 2.0f) << "the marker was drawn away from its tile";
    EXPECT_GE(g_snaps.get().travel, 20.0f) << "the marker stayed at one screen spot while the camera followed the walk";
}

} // namespace
