/* Clicks on one spot as fast as a keen hand clicks: the client program
 * in-process under Xvfb against the stand-in at 800 x 480. Press-release
 * pairs 66 ms apart (15 a second, xdotool's pace) land on a free tile four
 * tiles from the spawn, each where that tile is drawn in the newest frame:
 * the figure walks there and stands on it while the clicks go on; then on
 * two tiles in turn, where it ends on the last one clicked; and a single
 * click after each hammering walks again. Every wait is for the figure on
 * its tile, never for a time. A person clicks the grass, not the Merchant
 * passing over it on his rounds (a click on him is a talk): a tile is
 * clicked only while no figure is drawn on its point and no walking one
 * comes within a tile and a half of it. The view follows the walking
 * figure, so on a loaded machine a click aimed from the newest frame now
 * and then lands on the tile beside, as a person's does: the figure goes
 * where the clicks land, and ends on the tile of the last one. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "entity/entity_hit.h"
#include "net/server_dispatch.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

/* Free grass tiles north-east of the spawn (48, 48), off the townsfolk's
 * roads and away from the Merchant's rounds (column 52 south of row 52):
 * the first about four tiles from it, the second four tiles north of the
 * first. */
const float kTiles[3][2] = {{51.5f, 45.5f}, {51.5f, 41.5f}, {50.5f, 47.5f}};
/* A keen hand's pace: a press and its release every 66 ms. */
constexpr int kClickGapMs = 66;

struct Snapshot : flow_test::ScreenSnapshot {
    bool self = false, standing = false;
    float wx = 0, wy = 0;
    float tile_x[3] = {}, tile_y[3] = {}; /* each tile's centre on the screen */
    bool covered[3] = {};                  /* a figure on or near that point */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
float g_last_x = -1, g_last_y = -1;
int g_me = -1;

/* Another figure on its way somewhere: it may be on a tile's point by the
 * time a click comes. */
int moving_other(int entity_id) {
    const RemoteEntity *e = entity_manager_get(entity_id);
    return entity_id != g_me && e && e->active && (e->anim_state == 1 || e->npc_walker.has_path);
}

/* A figure's pixels on the point, or a moving figure's frame within a
 * tile and a half of it, three times the margin a click on a walker has. */
bool point_covered(const ClientWorld *w, float x, float y) {
    float hw = 0, hh = 0;
    if (!map_renderer_get_projection(&hw, &hh)) return true;
    const float grow = 3.0f * w->camera->zoom;
    return entity_hit_test(x, y, g_me, 0, 0, 1, nullptr) >= 0 ||
           entity_hit_trail_test(x, y, grow * hw, grow * hh, moving_other) >= 0;
}

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    g_me = w->input.entity_id;
    for (int i = 0; i < 3; i++) {
        flow_test::screen_of(w, kTiles[i][0], kTiles[i][1], (float)map_renderer_get_height_at(kTiles[i][0], kTiles[i][1]),
                             &s.tile_x[i], &s.tile_y[i]);
        s.covered[i] = point_covered(w, s.tile_x[i], s.tile_y[i]);
    }
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id); me && me->active) {
        s.self = true;
        s.wx = me->wx, s.wy = me->wy;
        s.standing = me->anim_state != 1 && !me->npc_walker.has_path && me->wx == g_last_x && me->wy == g_last_y;
        g_last_x = me->wx, g_last_y = me->wy;
    }
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }

bool on_tile(const Snapshot &s, int i) {
    return s.self && std::floor(s.wx) == std::floor(kTiles[i][0]) && std::floor(s.wy) == std::floor(kTiles[i][1]);
}

/* The goal tile of the last walk the client asked for (after the
 * message's sequence number); false before any. */
bool last_goal(int *tx, int *ty) {
    const std::vector<BotMsg> sent = g_wire.sent(MSG_MOVE_TO);
    if (sent.empty() || sent.back().ints.size() < 3) return false;
    *tx = sent.back().ints[1], *ty = sent.back().ints[2];
    return true;
}

/* The figure stands on the tile of the last walk asked for. */
bool standing_on_last_goal(const Snapshot &s) {
    int tx = 0, ty = 0;
    return s.standing && last_goal(&tx, &ty) && std::floor(s.wx) == tx && std::floor(s.wy) == ty;
}

int g_skipped = 0;

/* Clicks on the tiles of `tiles` in turn, each where the newest frame drew
 * it, a pair every kClickGapMs, until done(snapshot, clicks so far, tile
 * last clicked) holds before a click; false when it never did within a
 * flow's wait. A turn whose tile has a figure over it passes without a
 * click (counted in g_skipped). */
template <typename P> bool hammer(Driver &d, const std::vector<int> &tiles, P done, int *clicked) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(Driver::kWaitMs);
    auto next = std::chrono::steady_clock::now();
    for (int n = 0, turn = 0, last = -1;; turn++) {
        const Snapshot s = g_snaps.get();
        if (done(s, n, last)) {
            *clicked += n;
            return true;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            *clicked += n;
            return false;
        }
        const int i = tiles[(size_t)turn % tiles.size()];
        if (!s.covered[i]) {
            d.click((int)s.tile_x[i], (int)s.tile_y[i]);
            n++, last = i;
        } else {
            g_skipped++;
        }
        next += std::chrono::milliseconds(kClickGapMs);
        std::this_thread::sleep_until(next);
    }
}

/* One click on tile i once no figure is over it. */
bool click_tile(Driver &d, int i) {
    if (!g_snaps.until([i](const Snapshot &s) { return !s.covered[i]; })) return false;
    const Snapshot at = g_snaps.get();
    d.click((int)at.tile_x[i], (int)at.tile_y[i]);
    return true;
}

TEST_F(FlowTest, ClicksOnOneSpotAtAKeenHandsPaceWalkThereAndTheNextClickWalksToo) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("hammer", "pen-hammer", 800, 480));
    g_snaps.reset();
    g_last_x = g_last_y = -1;
    g_skipped = 0;
    std::string reached;
    int clicked = 0;
    flow_test::RunPictures pics;
    LogCapture log(6);
    g_wire.attach();
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-hammer", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        if (!g_snaps.until([](const Snapshot &s) { return s.self && s.standing; })) return;
        reached = "world";
        /* one spot: the figure walks there and stays while the clicks go on */
        /* fifteen clicks more (a second's) once it stands there */
        int there = -1;
        if (!hammer(d, {0}, [&there](const Snapshot &s, int n, int) {
                if (there < 0 && s.standing && on_tile(s, 0)) there = n;
                return there >= 0 && n >= there + 15;
            }, &clicked))
            return;
        if (!g_snaps.until(standing_on_last_goal)) return;
        reached = "one spot";
        pics.take("one_spot");
        /* the single click after it walks: to the third tile and back */
        if (!click_tile(d, 2)) return;
        if (!g_snaps.until([](const Snapshot &s) { return s.standing && on_tile(s, 2); })) return;
        if (!click_tile(d, 0)) return;
        if (!g_snaps.until([](const Snapshot &s) { return s.standing && on_tile(s, 0); })) return;
        reached = "single click";
        /* two spots in turn, the last one clicked on the second tile: the
         * figure ends where that click landed */
        if (!hammer(d, {0, 1}, [](const Snapshot &, int n, int last) { return n >= 60 && last == 1; }, &clicked)) return;
        if (!g_snaps.until(standing_on_last_goal)) return;
        reached = "two spots";
        if (!click_tile(d, 2)) return;
        if (!g_snaps.until([](const Snapshot &s) { return s.standing && on_tile(s, 2); })) return;
        pics.take("after");
        reached = "done";
    });
    g_wire.detach();
    /* a spot clicked again while its walk goes on keeps that walk: the
     * figure's path is not told again at each click */
    int gx = -1, gy = -1;
    last_goal(&gx, &gy);
    ASSERT_EQ(reached, "done") << "clicked " << clicked << " times (" << g_skipped << " turns passed, "
                               << g_wire.sent(MSG_MOVE_TO).size() << " walks asked for, the last to (" << gx << ", " << gy
                               << ")); the figure at (" << g_snaps.get().wx << ", " << g_snaps.get().wy << ")\n"
                               << flow_test::log_tail(log) << "\nserver:\n" << server_log_tail();
    for (auto &[what, grab] : pics.taken) flow_test::keep_picture(grab, "hammered_" + what + ".png", 800, 480);
}

} // namespace
