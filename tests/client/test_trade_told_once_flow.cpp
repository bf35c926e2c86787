/* A trade that goes through is told once on each side: the client program
 * in-process at 1280 x 800 under Xvfb against the stand-in asks a headless
 * bot to trade (a Shift and right click on the bot's figure, the menu's
 * Trade), both lock, and the client confirms and opens its quest log over
 * the player before the bot confirms. The trade window closes at the end,
 * the quest log stays over the player, and the completion words must stand
 * once in the client's chat (the server's System line, not a second copy
 * echoed from the notice over the player) and once among the bot's System
 * lines. Where to click is read each frame on the client's own thread (the
 * draw tick's window hook) into a snapshot the driver waits on; what the
 * client sends and receives is read off its send and receive paths. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"
#include "ui/combat_hud_ui.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;

/* The words of the server's System line "server.trade.done". */
constexpr const char *kDone = "Trade complete";

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    int me = -1;
    std::vector<std::string> chat_rows; /* the log as drawn, oldest first */
    bool bot_seen = false, bot_click_ok = false;
    float bot_x = 0, bot_y = 0;
    bool menu_open = false;
    Rect menu_trade, trade_accept, trade_lock, trade_confirm;
    bool trade_visible = false, lock_local = false, lock_remote = false;
    int remote_slots = 0;
    bool quest_visible = false;
    bool covered = false; /* a window lies over the player */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
int g_bot_eid = -1;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    flow_test::snap_trading(w, gui, g_bot_eid, s);
    s.quest_visible = w->quest.visible;
    s.covered = combat_hud_player_covered() != 0;
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
std::vector<BotMsg> sent(int type) { return g_wire.sent(type); }

/* The client's chat rows that hold the completion words. */
std::vector<std::string> done_rows(const Snapshot &s) {
    std::vector<std::string> rows;
    for (const std::string &r : s.chat_rows)
        if (r.find(kDone) != std::string::npos) rows.push_back(r);
    return rows;
}

/* The System lines with key among the messages a bot read. */
int system_lines(const std::vector<BotMsg> &msgs, const char *key) {
    int n = 0;
    for (const BotMsg &m : msgs)
        if (m.type == MSG_CHAT_RECV && !m.ints.empty() && m.ints[0] == CHAT_SYSTEM && m.strs.size() >= 2 &&
            m.strs[1] == key)
            n++;
    return n;
}

struct Peer : flow_test::BotPeer<Snapshot> {
    Peer() : BotPeer(g_snaps, g_wire) {}
};

/* The client's steps and the bot's answers; `reached` names the last step. */
void play(Driver &d, Peer &peer, int port, std::string &reached, const LogCapture &log) {
    if (!flow_test::enter_knight_and_bard(d, peer, port, take_snapshot, log, g_bot_eid)) return;
    reached = "world";

    /* the client asks, the bot accepts and offers a potion, both lock */
    if (!flow_test::trade_to_both_locked(d, peer, g_snaps)) return;
    reached = "locked";

    /* the client confirms and opens its quest log over the player; the
     * bot's confirmation settles the trade */
    click(d, snap().trade_confirm);
    if (!peer.until([] { return !sent(MSG_TRADE_CONFIRM).empty(); })) return;
    d.key(ALLEGRO_KEY_J);
    if (!peer.snap_until([](const Snapshot &s) { return s.quest_visible && s.covered; })) return;
    reached = "covered";
    peer.type_only(MSG_TRADE_CONFIRM);
    if (peer.bot.wait_for(MSG_TRADE_COMPLETE).type < 0 || !peer.client_got(MSG_TRADE_COMPLETE)) return;
    /* the server's line comes after the completion: once the client read
     * it, a frame drawn since shows the chat as it stays */
    if (!peer.until([] { return system_lines(received(MSG_CHAT_RECV), "server.trade.done") >= 1; })) return;
    if (!peer.snap_until([](const Snapshot &s) { return !s.trade_visible; })) return;
    if (!peer.frames(2) || !peer.sync()) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, ATradeAskedForAndDoneIsToldOnceInEachChat) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(start_knight_and_bard());
    g_snaps.reset();
    g_bot_eid = -1;
    g_wire.attach();

    Peer peer;
    std::string reached;
    LogCapture log(6);
    const int port = srv.port();
    flow_test::run_driven([&](Driver &d) { play(d, peer, port, reached, log); });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << "sent: " << g_wire.sent_story() << "\n"
                               << flow_test::log_tail(log) << "\nthe stand-in:\n"
                               << server_log_tail();

    const Snapshot s = snap();
    ASSERT_TRUE(s.covered) << "the quest log lies over the player, where the notice would float unseen";
    EXPECT_EQ(system_lines(received(MSG_CHAT_RECV), "server.trade.done"), 1);
    const std::vector<std::string> rows = done_rows(s);
    std::string all;
    for (const std::string &r : s.chat_rows) all += "  " + r + "\n";
    EXPECT_EQ(rows.size(), 1u) << "the asker's chat:\n" << all;
    /* the other side: the bot hears it once too */
    EXPECT_EQ(system_lines(peer.bot.pending, "server.trade.done"), 1);
}
