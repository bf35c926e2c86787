/* Walks that keep to the ground, as a player makes them by the sample
 * world's wall (column 56, rows 36 to 60, three levels high, a closed door
 * on row 47): the client program in-process under Xvfb against the
 * stand-in at 1000 x 600, the spawn moved beside the wall.
 *  - a click on the ground beyond the wall walks the way the server walks
 *    it (round the wall's end): in every frame the figure is drawn on a
 *    tile of that route, on the ground, never on the wall, and the walk
 *    ends on the tile clicked;
 *  - E against the wall on the tile diagonally beside the door opens it;
 *  - a click on any ground tile by the wall and the door, on either side
 *    (the torch-lit ones, the one before the door, the gate's), walks
 *    there, uses what is there or says why not: none is swallowed. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "combat/combat_hud.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "net/server_dispatch.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

struct Snapshot : flow_test::ScreenSnapshot {
    bool self = false, camera_still = false, marker = false;
    bool standing = false; /* not walking, where the last frame had it */
    float wx = 0, wy = 0, wz = 0;
    float goal_x = 0, goal_y = 0; /* the clicked tile's centre on the screen */
    /* the worst seen since the last reset: the largest step between two
     * frames, the highest the figure was drawn and any frame on a tile
     * nothing stands on */
    float worst_z = 0;
    int on_blocked = 0, off_route = 0;
    std::string notice;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
/* asked of the client's thread: the floating texts cleared before the
 * next frame's snapshot */
std::atomic<bool> g_clear_texts{false};
float g_goal[2] = {0, 0};
float g_cam_x = 0, g_cam_y = 0, g_worst_z = 0;
float g_last_x = -1, g_last_y = -1;
int g_on_blocked = 0, g_off_route = 0;
/* the tiles of the route the server sent (the walk's waypoints as the
 * client follows them) and the tile the walk starts on */
std::set<std::pair<int, int>> g_route;

void reset_worst(float x, float y) {
    g_worst_z = 0;
    g_on_blocked = g_off_route = 0;
    g_route = {{(int)std::floor(x), (int)std::floor(y)}};
}

/* Whether (x, y) lies on a tile of the route; a point on a tile's edge
 * counts for the tiles on both sides, as a diagonal step passes a corner. */
bool on_route(float x, float y) {
    for (float dx : {-0.02f, 0.0f, 0.02f})
        for (float dy : {-0.02f, 0.0f, 0.02f})
            if (g_route.count({(int)std::floor(x + dx), (int)std::floor(y + dy)})) return true;
    return false;
}

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    s.camera_still = w->camera->x == g_cam_x && w->camera->y == g_cam_y;
    g_cam_x = w->camera->x, g_cam_y = w->camera->y;
    s.marker = move_marker_active != 0;
    flow_test::screen_of(w, g_goal[0], g_goal[1], 0.0f, &s.goal_x, &s.goal_y);
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id); me && me->active) {
        s.self = true;
        s.wx = me->wx, s.wy = me->wy, s.wz = me->wz;
        s.standing = me->anim_state != 1 && me->wx == g_last_x && me->wy == g_last_y;
        g_last_x = me->wx, g_last_y = me->wy;
        const NpcPathWalker &w = me->npc_walker;
        for (int i = 0; w.has_path && i < w.wp_count; i++)
            g_route.insert({(int)std::floor(w.wp_x[i]), (int)std::floor(w.wp_y[i])});
        g_worst_z = std::max(g_worst_z, me->wz);
        if (map_renderer_get_collision_at(me->wx, me->wy)) g_on_blocked++;
        if (!on_route(me->wx, me->wy)) g_off_route++;
    }
    s.worst_z = g_worst_z, s.on_blocked = g_on_blocked, s.off_route = g_off_route;
    if (g_clear_texts.exchange(false)) combat_hud_clear_texts();
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) s.notice = combat_hud_float_view(i).text;
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }

class GroundWalkFlow : public FlowTest {
  protected:
    /* The stand-in with its spawn on world tile (x, y), a player ready. */
    void ready_beside_the_wall(const char *name, const char *pw, int x, int y) {
        serve_own_copy();
        ASSERT_NO_FATAL_FAILURE(move_spawn(x, y, "e"));
        ASSERT_NO_FATAL_FAILURE(ready_player(name, pw, 1000, 600));
    }
};

TEST_F(GroundWalkFlow, AClickBeyondTheWallWalksRoundItOnTheGround) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_beside_the_wall("rounder", "pen-rounder", 54, 40));
    g_snaps.reset();
    reset_worst(54.5f, 40.5f);
    /* east of the wall, level with the spawn, seven rows from the door */
    g_goal[0] = 58.5f, g_goal[1] = 40.5f;
    std::string reached;
    Snapshot end;
    flow_test::RunPictures pics;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-rounder", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        Snapshot at;
        if (!snap_until([&at](const Snapshot &s) { return s.self && s.camera_still && (at = s, true); })) return;
        reached = "world";
        reset_worst(at.wx, at.wy);
        d.click((int)at.goal_x, (int)at.goal_y);
        /* the walk's end: the marker goes once the figure is within half a
         * tile of the clicked point (maybe a frame before it crosses into
         * the tile), and the figure then stands */
        if (!snap_until([](const Snapshot &s) { return s.marker; })) return;
        reached = "walking";
        pics.take("walking");
        if (!snap_until([](const Snapshot &s) { return !s.marker; })) return;
        if (!snap_until([&end](const Snapshot &s) { return s.standing && (end = s, true); })) return;
        pics.take("arrived");
        reached = "done";
    });
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    for (auto &[what, grab] : pics.taken) flow_test::keep_picture(grab, "ground_walk_" + what + ".png", 1000, 600);
    EXPECT_EQ(end.on_blocked, 0) << "the figure was drawn on the wall";
    EXPECT_LE(end.worst_z, 0.01f) << "the figure was drawn raised over the ground";
    EXPECT_EQ(end.off_route, 0) << "the figure was drawn off the route the server walked";
    EXPECT_EQ(std::floor(end.wx), 58.0f) << end.wx;
    EXPECT_EQ(std::floor(end.wy), 40.0f) << end.wy;
}

TEST_F(GroundWalkFlow, EAgainstTheWallBesideTheDoorOpensIt) {
    NoLeakCheck no_leak_check;
    /* north-west of the door (56, 47), the wall's tile (56, 46) east */
    ASSERT_NO_FATAL_FAILURE(ready_beside_the_wall("opener", "pen-opener", 55, 46));
    g_snaps.reset();
    std::string reached, said;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-opener", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        if (!snap_until([](const Snapshot &s) { return s.self; })) return;
        reached = "world";
        d.key(ALLEGRO_KEY_E);
        /* the door's new state from the server, or the refusal over the figure */
        if (!Driver::wait_until([&] {
                said = g_snaps.get().notice;
                return log.text().find("Door at (24,15) in chunk (1,1) opened") != std::string::npos ||
                       !said.empty();
            }))
            return;
        reached = "done";
    });
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    EXPECT_NE(log.text().find("Door at (24,15) in chunk (1,1) opened"), std::string::npos) << "E said: " << said;
}

/* The requests a click on the map may send, how many went so far. */
size_t click_requests() {
    size_t n = 0;
    for (int type : {MSG_MOVE_TO, MSG_INTERACT_OBJECT, MSG_MOVE_TO_OBJECT, MSG_ITEM_PICKUP, MSG_MOVE_TO_PICKUP,
                     MSG_NPC_INTERACT, MSG_MOVE_TO_INTERACT, MSG_MOVE_TO_ATTACK})
        n += g_wire.sent(type).size();
    return n;
}

TEST_F(GroundWalkFlow, EveryGroundTileByTheWallTakesAClick) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_beside_the_wall("clicker", "pen-clicker", 54, 47));
    g_snaps.reset();
    g_wire.attach();
    std::string reached;
    std::vector<std::string> swallowed;
    int tried = 0;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-clicker", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        if (!snap_until([](const Snapshot &s) { return s.self; })) return;
        reached = "world";
        /* the two columns beside the wall, past both torches' rows */
        for (int y = 44; y <= 51; y++)
            for (int x : {55, 57}) {
                if (map_renderer_get_collision_at((float)x + 0.5f, (float)y + 0.5f)) continue;
                /* A click can meet something passing over the tile (a
                 * townsman on his round, a hint opening at the world's
                 * start): such a click is tried again on a settled screen,
                 * and only a tile that takes none of three clicks counts. */
                bool answered = false, off_screen = false;
                for (int attempt = 0; attempt < 3 && !answered && !off_screen; attempt++) {
                    /* the tile's centre where this frame's camera shows it */
                    g_goal[0] = (float)x + 0.5f, g_goal[1] = (float)y + 0.5f;
                    g_clear_texts = true;
                    Snapshot at;
                    if (!snap_until([&at](const Snapshot &s) {
                            return !g_clear_texts && s.camera_still && s.notice.empty() && (at = s, true);
                        }))
                        return;
                    if (at.goal_x < 0 || at.goal_y < 0 || at.goal_x >= (float)at.vw || at.goal_y >= (float)at.vh) {
                        off_screen = true;
                        continue;
                    }
                    const size_t before = click_requests();
                    d.click((int)at.goal_x, (int)at.goal_y);
                    if (attempt == 0) tried++;
                    /* the click is handled before the next frame is drawn:
                     * a few frames hold its request or its word */
                    Snapshot seen;
                    const int clicked = at.frames;
                    if (!snap_until([&](const Snapshot &s) {
                            return (click_requests() > before || !s.notice.empty() || s.frames > clicked + 6) &&
                                   (seen = s, true);
                        }))
                        return;
                    answered = click_requests() > before || !seen.notice.empty();
                }
                if (!answered && !off_screen)
                    swallowed.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ")");
            }
        reached = "done";
    });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    EXPECT_GE(tried, 12);
    std::string list;
    for (const std::string &t : swallowed) list += t + " ";
    EXPECT_TRUE(swallowed.empty()) << "clicks that did nothing and said nothing: " << list;
}

} // namespace
