/* Two players meeting: the client program in-process under Xvfb against
 * the stand-in logs in as knight, and a bot walks in as bard beside it.
 * The picture of the screen shows bard's name over bard's head in the
 * names' colour (pixels probed in the band above the figure), and nothing
 * of that colour over knight's own head. The picture is kept
 * (player_names.png). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "render/player_names.h"
#include "state/entity_manager.h"

namespace {

using flow_test::BotPeer;
using flow_test::Driver;
using flow_test::FlowTest;

struct Snapshot : flow_test::ScreenSnapshot {
    bool bot_seen = false, bot_click_ok = false;
    float bot_x = 0, bot_y = 0;
    float bot_feet_x = 0, bot_feet_y = 0, me_feet_x = 0, me_feet_y = 0, zoom = 1;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
int g_bot_eid = -1;

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    flow_test::snap_bot(w, g_bot_eid, w->input.entity_id, s);
    s.zoom = w->camera->zoom;
    if (const RemoteEntity *b = g_bot_eid >= 0 ? entity_manager_get(g_bot_eid) : nullptr)
        flow_test::screen_of(w, b->wx, b->wy, b->wz, &s.bot_feet_x, &s.bot_feet_y);
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id))
        flow_test::screen_of(w, me->wx, me->wy, me->wz, &s.me_feet_x, &s.me_feet_y);
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }

/* Pixels of the names' colour in the band over the head of a figure whose
 * anchor is (fx, fy): the figure stands on it, its head 46 px over it at
 * zoom 1, centred on it. */
int name_pixels(const ScreenGrab &g, float fx, float fy, float zoom) {
    const int y0 = (int)(fy - 84 * zoom), y1 = (int)(fy - 40 * zoom);
    const int cx = (int)fx;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(g.h, y1); y++)
        for (int x = std::max(0, cx - 60); x < std::min(g.w, cx + 60); x++) {
            const uint32_t p = g.rgb[(size_t)y * (size_t)g.w + (size_t)x];
            const int r = (int)(p >> 16 & 0xff), gg = (int)(p >> 8 & 0xff), b = (int)(p & 0xff);
            if (std::abs(r - PLAYER_NAME_R) < 24 && std::abs(gg - PLAYER_NAME_G) < 24 && std::abs(b - PLAYER_NAME_B) < 24)
                n++;
        }
    return n;
}

TEST_F(FlowTest, AnotherPlayerCarriesItsNameOverItsHead) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(start_knight_and_bard());
    g_snaps.reset();
    g_wire.attach();
    g_bot_eid = -1;
    std::string reached;
    ScreenGrab grab;
    Snapshot at;
    LogCapture log(6);
    BotPeer<Snapshot> peer(g_snaps, g_wire);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::enter_knight_and_bard(d, peer, srv.port(), take_snapshot, log, g_bot_eid) || !peer.frames(3))
            return;
        at = g_snaps.get();
        grab.take();
        reached = "done";
    });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);
    const int bard = name_pixels(grab, at.bot_feet_x, at.bot_feet_y, at.zoom);
    const int mine = name_pixels(grab, at.me_feet_x, at.me_feet_y, at.zoom);
    flow_test::keep_picture(grab, "player_names.png", 1280, 800);
    EXPECT_GT(bard, 20) << "no name over the other player at " << at.bot_feet_x << "," << at.bot_feet_y;
    if (std::abs(at.me_feet_x - at.bot_feet_x) > 130 || std::abs(at.me_feet_y - at.bot_feet_y) > 40) {
        EXPECT_EQ(mine, 0) << "the local player is known without a name";
    }
}

} // namespace
