// Reconnect against the stand-in server run as a process: killed, restarted
// on the same port (and data directory), held with SIGSTOP; the logic tick's
// clock is driven by the test, messages travel in real time.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asset_manifest.h"
#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "core/client_net.h"
#include "core/reconnect.h"
#include "net/server_dispatch.h"
#include "state/entity_manager.h"
#include "game_bot.h"
#include "loc.h"
#include "log_capture.h"
#include "msg_types.h"
#include "server_process.h"
#include "temp_workdir.h"
#include "ui/disconnect_window.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_engine.h"

namespace fs = std::filesystem;

namespace {

// Each test with a server follows one path: login() gets an acknowledged session and stores the
// name, password and target that later attempts use, lose_server() breaks the connection, and
// tick() then runs the dispatch and the reconnect step at whatever time the test names. Results
// are read from the client's globals (server_disconnected, server_reconnect_stopped,
// g_client_send_seq), from the disconnect window's labels, from the log, and from the two vectors
// filled by the UI callbacks. The last test needs no server and checks how events are filtered
// during a loss.
const std::string kSource = VASKORO_SOURCE_DIR;
// At file scope because the callbacks set in SetUp are lambdas without captures and cannot reach
// the fixture.
std::vector<std::string> g_chat;
std::vector<int> g_relogged;

class ReconnectTest : public ::testing::Test {
  protected:
    // Once for the suite: the built-in font made in SetUp needs both Allegro and its font addon.
    static void SetUpTestSuite() { ASSERT_TRUE(al_init() && al_init_font_addon()); }
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        assets = (wd.path() / "srv-assets").string();
        // Only a path: the directory is not created here, and a restart given the same path finds
        // the accounts of the run before.
        data = (wd.path() / "srv-data").string();
        fs::create_directories(assets);
        fs::create_directory_symlink(kSource + "/assets/maps", assets + "/maps");
        fs::create_directory_symlink(kSource + "/assets/locale", assets + "/locale");
        fs::create_directories("assets");
        fs::create_directory_symlink(kSource + "/assets/locale", "assets/locale");
        loc_init("en");
        asset_resolve_init("cache");
        entity_manager_init();
        font = al_create_builtin_font();
        ctx = n_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        // The real window callbacks stay in place and only two are swapped for recorders. The 1280
        // x 720 given here is the screen the later position checks count from.
        ReconnectUi ui = disconnect_window_ui(ctx, 1280, 720);
        ui.chat_system = [](void *, const char *t) { g_chat.push_back(t); };
        ui.relogged = [](void *, int eid, const char *) { g_relogged.push_back(eid); };
        client_reconnect_set_ui(&ui);
        // The vectors outlive a test, so they are emptied before each one.
        g_chat.clear();
        g_relogged.clear();
    }
    void TearDown() override {
        // netw is null here when a loss or a failed attempt has already dropped the connection.
        if (netw) netw_close(&netw);
        // The UI is detached before its n_gui context is destroyed, and the context goes before
        // the font it was made with.
        client_reconnect_set_ui(nullptr);
        client_reconnect_reset();
        session_manifest_shutdown();
        asset_fetch_destroy();
        asset_resolve_shutdown();
        dispatch_reset();
        entity_manager_shutdown();
        n_gui_destroy_ctx(&ctx);
        al_destroy_font(font);
        loc_shutdown();
    }

    std::string port() const { return std::to_string(srv.port()); }

    /* The first connection and login, as the pre-game flow makes them. */
    void login(const std::string &name, const std::string &pw) {
        LIST *manifest = nullptr;
        netw = try_connect_to_server("127.0.0.1", port().c_str(), &manifest);
        ASSERT_NE(netw, nullptr);
        session_manifest_index(manifest);
        ASSERT_TRUE(client_send_login(netw, name.c_str(), pw.c_str()));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Messages that arrive before the acknowledgement are decoded and dropped, not dispatched.
        // Whatever follows it stays queued for the first tick().
        while (std::chrono::steady_clock::now() < end) {
            N_STR *raw = netw_wait_msg(netw, 1000, 100000);
            if (!raw) continue;
            BotMsg m = bot_decode(raw->data, raw->written);
            free_nstr(&raw);
            if (m.type == MSG_LOGIN_ACK) {
                eid = m.ints.at(0);
                // Stored only after the acknowledgement, so the reconnect code holds a login that
                // the server has accepted once.
                client_set_saved_login(name.c_str(), pw.c_str());
                client_reconnect_set_target("127.0.0.1", port().c_str());
                return;
            }
        }
        FAIL() << "no login acknowledgement";
    }

    // Both calls take the address of netw because they may replace it or set it to null. Messages
    // go first, so the reconnect step works on the state they have just left.
    void tick(double now) {
        process_server_messages(&netw, nullptr, eid, now);
        client_reconnect_step(&netw, now);
    }
    /* Ticks at now (real time passing) until pred holds or ms pass. */
    bool tick_until(double now, const std::function<bool()> &pred, int ms = kBotWaitMs) {
        // The limit runs in real time while now stands still, so a slow server cannot push the
        // countdown or the login timeout forward during the wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            tick(now);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void lose_server() {
        // The kill reaches the client only after a moment, so the loop waits for its network side
        // to notice. Nothing is ticked here, which leaves the loss for the test's next tick() to
        // find.
        srv.kill_now();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (!client_net_lost(netw) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(client_net_lost(netw));
    }
    std::string status() { return n_gui_label_get_text(ctx, disconnect_lbl_status); }
    // A negative id means there is no window, so it is tested before n_gui is asked.
    bool window_open() { return disconnect_win_id >= 0 && n_gui_window_is_open(ctx, disconnect_win_id); }
    /* What the stand-in sends a player it sends away, before it closes the
     * line, handed to the dispatch as it arrives: the refusal's key, the
     * moderator's reason and, for a ban, the seconds it still runs (none
     * when seconds < 0). Call under ASSERT_NO_FATAL_FAILURE. */
    void sent_away(const char *key, const char *reason, int seconds = -1) {
        NETW_MSG *why = nullptr;
        ASSERT_TRUE(create_msg(&why));
        add_int_to_msg(why, MSG_LOGIN_REJECT);
        add_strdup_to_msg(why, key);
        add_strdup_to_msg(why, reason);
        if (seconds >= 0) add_int_to_msg(why, seconds);
        N_STR *raw = make_str_from_msg(why);
        delete_msg(&why);
        ASSERT_NE(raw, nullptr);
        // Handed over directly at time 5, earlier than the callers' first tick at 10, so the
        // refusal is known before the loss is handled.
        dispatch_server_message(&netw, nullptr, eid, raw, 5);
    }
    /* The disconnect window's line under the status, the one that gives
     * the reason (-1 for none). */
    int reason_label() {
        const N_GUI_WINDOW *w = n_gui_get_window(ctx, disconnect_win_id);
        int found = -1;
        if (!w) return found;
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            // The label is recognised by its text: rfind with position 0 matches only at the
            // start. This relies on the English strings loaded in SetUp.
            if (wd->type == N_GUI_TYPE_LABEL && std::string(n_gui_label_get_text(ctx, wd->id)).rfind("Reason:", 0) == 0)
                found = wd->id;
        }
        return found;
    }
    /* That line's text, "" for none. */
    std::string reason() {
        const int id = reason_label();
        return id >= 0 ? n_gui_label_get_text(ctx, id) : "";
    }

    // Declared before srv, so it is destroyed after it: the server process object goes before the
    // directory that holds its assets and data.
    TempWorkdir wd;
    std::string assets, data;
    ServerProcess srv;
    NETWORK *netw = nullptr;
    // Set by login() alone. A relogin does not update it; the new id arrives in g_relogged.
    int eid = -1;
    ALLEGRO_FONT *font = nullptr;
    N_GUI_CTX *ctx = nullptr;
};

// Follows one loss through four attempts. The loss is seen at 1000, and the ticks at 1005.5, 1012
// and 1017.5 each fall just past a 5 s wait. The first two find no listener, the third connects
// but gets no answer, and the fourth succeeds.
TEST_F(ReconnectTest, SuccessIsClaimedOnlyOnceTheLoginIsAcknowledged) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    // Registers the player under the first id, so the last check can show that the relogin
    // registers the id it was given.
    entity_manager_register_local(eid, 0, 40.5f, 40.5f);
    // Kept for the restart, since the saved target names this port.
    const int p = srv.port();
    LogCapture log;
    lose_server();
    double now = 1000;
    tick(now);
    EXPECT_TRUE(log.has("server disconnected"));
    EXPECT_EQ(netw, nullptr);
    ASSERT_TRUE(window_open());
    N_GUI_WINDOW *w = n_gui_get_window(ctx, disconnect_win_id);
    EXPECT_EQ(w->w, 340);
    EXPECT_EQ(w->h, 130);
    EXPECT_EQ(w->x, (1280 - 340) / 2);
    EXPECT_EQ(status(), "Reconnecting in 5s...");
    tick(now + 1);
    EXPECT_EQ(status(), "Reconnecting in 4s... (attempt 1)");
    tick(now + 5.5); // attempt 1: nobody listens
    EXPECT_TRUE(log.has("reconnect attempt 1"));
    EXPECT_EQ(netw, nullptr);
    tick(now + 12); // past the next time: the countdown shows 0, never less
    EXPECT_TRUE(log.has("reconnect attempt 2"));
    EXPECT_EQ(status().find('-'), std::string::npos);

    // restarted on the same port and data, but held before answering
    ASSERT_TRUE(srv.start(p, assets, data));
    // The kernel completes connections to a listening socket even while its process is stopped, so
    // attempt 3 connects and sends but gets no reply.
    srv.pause();
    tick(now + 17.5);
    EXPECT_TRUE(log.has("reconnect attempt 3"));
    ASSERT_NE(netw, nullptr);
    EXPECT_EQ(g_client_send_seq, 2) << "hello (1) and login (2) left together";
    // An open connection with the login sent is not yet success: the loss stands until the server
    // answers.
    EXPECT_EQ(server_disconnected, 1);
    // The predicate never holds; the call just lets 300 ms of real time pass so that a false claim
    // of success could show up.
    tick_until(now + 18, [] { return false; }, 300);
    EXPECT_TRUE(window_open());
    EXPECT_FALSE(log.has("reconnected — re-sent handshake + login"));
    EXPECT_TRUE(g_chat.empty());
    // Attempt 3 began at 1017.5, so 1027.6 is 10.1 s later, just over the limit.
    tick(now + 27.6); // 10 s without the acknowledgement: a failed attempt
    EXPECT_EQ(netw, nullptr);
    srv.resume();
    // 5.1 s after the attempt was given up, so the usual wait applies after a timeout too.
    tick(now + 32.7);
    EXPECT_TRUE(log.has("reconnect attempt 4"));
    ASSERT_TRUE(tick_until(now + 33, [] { return server_disconnected == 0; }));
    EXPECT_TRUE(log.has("reconnected — re-sent handshake + login"));
    // One line in all, although four attempts were made.
    EXPECT_EQ(g_chat, std::vector<std::string>{"Reconnected to server"});
    EXPECT_FALSE(window_open());
    ASSERT_EQ(g_relogged.size(), 1u);
    EXPECT_GE(g_relogged[0], 0);
    EXPECT_EQ(entity_manager_get_local_id(), g_relogged[0]) << "the player is registered under the acked id";
}

TEST_F(ReconnectTest, BeforeAnyLoginOnlyTheHelloIsSent) {
    ASSERT_TRUE(srv.start(0, assets, data));
    LIST *manifest = nullptr;
    netw = try_connect_to_server("127.0.0.1", port().c_str(), &manifest);
    ASSERT_NE(netw, nullptr);
    // The manifest is not passed to session_manifest_index here, so the test destroys it itself.
    manifest_destroy(&manifest);
    // Only the target is stored, with no name or password, so the attempt has nothing to log in
    // with and the send count stays at 1.
    client_reconnect_set_target("127.0.0.1", port().c_str());
    const int p = srv.port();
    lose_server();
    ASSERT_TRUE(srv.start(p, assets, data));
    tick(50);
    // Exactly 5 s after the loss was seen: the wait counts as over at its limit, not only past it.
    tick(55);
    ASSERT_NE(netw, nullptr);
    EXPECT_EQ(g_client_send_seq, 1);
    ASSERT_TRUE(tick_until(56, [] { return server_disconnected == 0; }));
    // The connection counts as restored without a login, and the relogin callback is not called.
    EXPECT_TRUE(g_relogged.empty());
}

TEST_F(ReconnectTest, PasswordChangeCarriesIntoTheReloginAndARefusalStopsIt) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    const int p = srv.port();
    ASSERT_TRUE(client_send_change_password(netw, "secret1", "secret2"));
    // The saved password changes only when the server's answer is dispatched, so the server must
    // not be killed before this holds.
    ASSERT_TRUE(tick_until(10, [] { return std::string(saved_login_pass) == "secret2"; }));

    lose_server();
    ASSERT_TRUE(srv.start(p, assets, data));
    tick(20);
    tick(25);
    ASSERT_TRUE(tick_until(26, [] { return server_disconnected == 0; })) << "the new password logs in";

    // a fresh data directory whose account has another password
    LogCapture log;
    lose_server();
    // Same port and account name but other data, so the saved "secret2" is now wrong and the
    // relogin is refused.
    std::string fresh = (wd.path() / "fresh-data").string();
    ASSERT_TRUE(srv.start(p, assets, fresh));
    ASSERT_TRUE(bot_create_account(p, "hero", "someone-else"));
    tick(40);
    tick(45);
    ASSERT_TRUE(tick_until(46, [] { return server_reconnect_stopped == 1; }));
    EXPECT_EQ(status(), "Wrong account name or password");
    EXPECT_EQ(netw, nullptr);
    // 15 s and 35 s after the attempt at 45, far beyond the 5 s wait, so a second attempt would
    // have shown by now.
    tick(60);
    tick(80);
    EXPECT_FALSE(log.has("reconnect attempt 2"));
    EXPECT_TRUE(window_open());
    // Stopping the attempts does not end the loss; the client still counts as disconnected.
    EXPECT_EQ(server_disconnected, 1);
}

TEST_F(ReconnectTest, PasswordRefusedByTheServerKeepsTheOldOne) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    ASSERT_TRUE(client_send_change_password(netw, "wrong-one", "secret2"));
    // Starting the capture after the send loses nothing, because the answer is handled only in the
    // ticks below.
    LogCapture log;
    ASSERT_TRUE(tick_until(10, [&] { return log.contains("password change refused (code 1)"); }));
    EXPECT_STREQ(saved_login_pass, "secret1");
    // The old password is right this time and the new one has five characters, which brings the
    // other refusal code.
    ASSERT_TRUE(client_send_change_password(netw, "secret1", "short"));
    ASSERT_TRUE(tick_until(10, [&] { return log.contains("password change refused (code 2)"); }));
    EXPECT_STREQ(saved_login_pass, "secret1");
}

/* A kick carries the moderator's words (the stand-in's half is its own
 * test): the window says what happened and, under it, why (the panel's
 * reason field tells the moderator "they see it"); the window grows for
 * them, and no automatic login follows. */
TEST_F(ReconnectTest, AKickShowsTheModeratorsReasonUnderTheStatus) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(sent_away("server.mod.kicked", "Spamming the market square"));
    lose_server();
    // One tick sees the loss and, with the refusal already known, stops at once instead of
    // starting a countdown.
    tick(10);
    ASSERT_EQ(server_reconnect_stopped, 1);
    EXPECT_EQ(status(), "A moderator removed you from the game");
    ASSERT_TRUE(window_open());
    const N_GUI_WINDOW *w = n_gui_get_window(ctx, disconnect_win_id);
    ASSERT_NE(w, nullptr);
    const int detail_id = reason_label();
    EXPECT_EQ(reason(), "Reason: Spamming the market square");
    // 130 is the window's height when it shows a status without a reason.
    EXPECT_GT(w->h, 130) << "the window grew for the words";
    EXPECT_EQ(w->y, (720 - w->h) / 2) << "and stays in the middle";
    float x, y, ww, hh;
    ASSERT_TRUE(n_gui_widget_screen_rect(ctx, detail_id, &x, &y, &ww, &hh));
    // The label's lower edge must lie inside the window, so the growth really made room for it.
    EXPECT_LE(y + hh, w->y + w->h);
    EXPECT_TRUE(n_gui_label_fits(ctx, detail_id, nullptr, nullptr));
    EXPECT_TRUE(log.contains("Spamming the market square")) << log.text();
    // 20 s after the loss, when a normal countdown would long have led to an attempt.
    tick(30);
    EXPECT_FALSE(log.contains("reconnect attempt")) << "a kicked player is not logged back in";
}

/* A ban says, under the status, the moderator's reason and how long the
 * ban runs (the seconds the stand-in sends after the words). */
TEST_F(ReconnectTest, ABanShowsItsReasonAndItsTimeUnderTheStatus) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    // 86400 s is one day and 7200 s two hours, shown below as "1 d 2 h".
    ASSERT_NO_FATAL_FAILURE(sent_away("server.mod.banned", "griefing", 86400 + 7200));
    lose_server();
    tick(10);
    ASSERT_EQ(server_reconnect_stopped, 1);
    EXPECT_EQ(status(), "This account is banned");
    ASSERT_TRUE(window_open());
    ASSERT_NE(n_gui_get_window(ctx, disconnect_win_id), nullptr);
    EXPECT_EQ(reason(), "Reason: griefing · Ends in 1 d 2 h");
}

TEST_F(ReconnectTest, SessionTakenOverElsewhereEndsTheAutomaticLogin) {
    ASSERT_TRUE(srv.start(0, assets, data));
    ASSERT_TRUE(bot_create_account(srv.port(), "hero", "secret1"));
    login("hero", "secret1");
    GameBot other;
    ASSERT_TRUE(other.connect(srv.port()));
    other.send(MSG_HELLO, {79, 0});
    other.send(MSG_LOGIN, {}, {"hero", "secret1"});
    // Once the other client has its acknowledgement, the account's session has moved to it.
    ASSERT_EQ(other.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    LogCapture log;
    // The server is not killed here: the loss comes from the second login alone.
    ASSERT_TRUE(tick_until(10, [] { return server_disconnected == 1; }));
    EXPECT_EQ(server_reconnect_stopped, 1);
    EXPECT_EQ(status(), "Logged in from another place");
    tick(20);
    tick(40);
    EXPECT_FALSE(log.contains("reconnect attempt"));
}

} // namespace

namespace {

// The filter works on global state, so the test resets it at both ends and sets the loss by hand.
TEST(ReconnectFilter, WhileDisconnectedOnlyInputAndTicksPassAndEscapeLeaves) {
    client_reconnect_reset();
    EXPECT_EQ(client_reconnect_filter_event(42, 0), RECONNECT_EVENT_PASS) << "connected: everything passes";
    server_disconnected = 1;
    // Each row is an event type, a key code and the expected verdict. The key code alone does not
    // decide: 59 leaves with type 10 but is ignored with type 11.
    const int cases[][3] = {
        {10, 1, RECONNECT_EVENT_PASS},  {10, 59, RECONNECT_EVENT_EXIT}, {11, 59, RECONNECT_EVENT_IGNORE},
        {20, 0, RECONNECT_EVENT_PASS},  {21, 0, RECONNECT_EVENT_PASS},  {22, 0, RECONNECT_EVENT_PASS},
        {30, 0, RECONNECT_EVENT_PASS},  {42, 0, RECONNECT_EVENT_IGNORE}, {12, 0, RECONNECT_EVENT_IGNORE},
    };
    for (auto &c : cases) EXPECT_EQ(client_reconnect_filter_event(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
    on_disconnect_exit();
    // The exit request turns the next event into an exit, even type 30, which passed above.
    // Reading it clears it, so it acts once.
    EXPECT_EQ(client_reconnect_filter_event(30, 0), RECONNECT_EVENT_EXIT);
    EXPECT_EQ(disconnect_need_exit, 0);
    on_disconnect_menu();
    // Had the exit request not been cleared, it could still decide this event instead of the menu
    // request.
    EXPECT_EQ(client_reconnect_filter_event(30, 0), RECONNECT_EVENT_MENU) << "Main Menu leaves for the menu";
    EXPECT_EQ(disconnect_need_menu, 0);
    client_reconnect_reset();
}

} // namespace
