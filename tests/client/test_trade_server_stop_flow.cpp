/* A stop of the server while two players trade, both locked: the client
 * program in-process at 1280 x 800 under Xvfb against the stand-in (a real
 * process) asks a headless bot to trade (Shift and a right click on its
 * figure, the menu's Trade); the bot accepts, offers a potion and locks,
 * the client locks. Then the stand-in gets SIGTERM. Both sides are told the
 * same true reason, that the server is shutting down (the first side the
 * stop logged out had told the other that it ended the trade, and heard
 * nothing itself): the client's trade window closes saying so, and the bot
 * reads that one reason too. The stand-in starts again on its port and
 * data; once the client is back in the world no trade window waits and no
 * Confirm of the old trade goes out. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reconnect.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;

struct Snapshot {
    int frames = 0;
    int me = -1;
    std::vector<std::string> chat_rows;
    bool bot_seen = false, bot_click_ok = false;
    float bot_x = 0, bot_y = 0;
    bool menu_open = false;
    Rect menu_trade, trade_accept, trade_lock, trade_confirm;
    bool trade_visible = false, lock_local = false, lock_remote = false, confirm_pending = false;
    bool invite_open = false;
    int remote_slots = 0;
    bool online = false; /* connected and logged in, not waiting for a reconnect */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
int g_bot_eid = -1;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    flow_test::snap_trading(w, gui, g_bot_eid, s);
    s.confirm_pending = w->trade.confirm_pending != 0;
    s.invite_open = w->trade.invite_win_id >= 0;
    s.online = !server_disconnected && w->app->netw != nullptr;
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }

struct Peer : flow_test::BotPeer<Snapshot> {
    Peer() : BotPeer(g_snaps, g_wire) {}
};

/* What the trade window logs as it closes for the server's stop, and for a
 * connection lost with the trade still open. */
constexpr const char *kStopped = "trade_ui: trade cancelled (the server is shutting down)";
constexpr const char *kLost = "trade_ui: trade cancelled (connection lost)";

/* The client's steps, the bot's answers and the stop; `reached` names the
 * last step, `bot_reasons` the cancels the bot read before its connection
 * ended. */
void play(Driver &d, Peer &peer, int port, std::string &reached, const LogCapture &log,
          const std::function<bool()> &stop, const std::function<bool()> &restart, std::vector<int> &bot_reasons) {
    if (!flow_test::enter_knight_and_bard(d, peer, port, take_snapshot, log, g_bot_eid)) return;
    reached = "world";
    if (!flow_test::trade_to_both_locked(d, peer, g_snaps)) return;
    reached = "both locked";

    if (!stop()) return;
    for (BotMsg m = peer.bot.next_from_wire(Driver::kWaitMs); m.type >= 0; m = peer.bot.next_from_wire(Driver::kWaitMs))
        if (m.type == MSG_TRADE_CANCEL) bot_reasons.push_back(m.ints.empty() ? -1 : m.ints[0]);
    /* the notice floats for a second only: what the window logged as it
     * closed is what the test waits for, then the window gone */
    if (!peer.until([&log] { return log.has(kStopped); })) return;
    if (!peer.snap_until([](const Snapshot &s) { return !s.online && !s.trade_visible; })) return;
    reached = "stopped";

    if (!restart()) return;
    if (!peer.snap_until([](const Snapshot &s) { return s.online && s.me >= 0; })) return;
    if (!peer.frames(3)) return;
    reached = "back";
}

} // namespace

TEST_F(FlowTest, AStopOfTheServerEndsATradeOnBothSidesAndNoneWaitsAfterTheReconnect) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(start_knight_and_bard());
    g_snaps.reset();
    g_bot_eid = -1;
    g_wire.attach();

    Peer peer;
    std::string reached;
    std::vector<int> bot_reasons;
    LogCapture log(6);
    const int port = srv.port();
    const auto stop = [this] { return srv.stop() >= 0; };
    const auto restart = [this, port] { return srv.start(port, assets, data); };
    flow_test::run_driven([&](Driver &d) { play(d, peer, port, reached, log, stop, restart, bot_reasons); });
    g_wire.detach();
    ASSERT_EQ(reached, "back") << "sent: " << g_wire.sent_story() << "\n"
                               << flow_test::log_tail(log) << "\nthe stand-in:\n"
                               << server_log_tail();

    /* one true reason on each side */
    EXPECT_EQ(bot_reasons, std::vector<int>{TRADE_CANCEL_SERVER_STOP});
    std::vector<int> client_reasons;
    for (const BotMsg &m : g_wire.received(MSG_TRADE_CANCEL)) client_reasons.push_back(m.ints.empty() ? -1 : m.ints[0]);
    EXPECT_EQ(client_reasons, std::vector<int>{TRADE_CANCEL_SERVER_STOP});
    EXPECT_FALSE(log.has(kLost)) << "one reason: the stop's, not a lost connection's as well";
    /* nothing of the old trade after the reconnect */
    const Snapshot s = snap();
    EXPECT_FALSE(s.trade_visible);
    EXPECT_FALSE(s.invite_open);
    EXPECT_FALSE(s.confirm_pending);
    EXPECT_TRUE(g_wire.sent(MSG_TRADE_CONFIRM).empty());
}
