/* What a player's keys do in the running client when a dialog stands in
 * front: the program in-process at 1000 x 600 under Xvfb against the
 * stand-in, alone at the spawn. F12 says where the picture went (the chat
 * keeps the whole path). Then the stand-in dies: under the
 * "Server Disconnected" window O, T, Y, Enter and typed words change
 * nothing behind it (no friends window, no chat line, no trade notice, the
 * day wheel as it was), and Escape leaves. A picture of the dialog with the
 * keys pressed goes beside the other client screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "core/reconnect.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

/* What the driver waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    bool disconnected = false;
    bool friends = false, chat_typing = false, day_wheel = false, inventory = false, trade_invite = false;
    std::vector<std::string> notices; /* the floating texts over the player */
    std::string newest_chat;
    int chat_lines = 0;
};

flow_test::SnapshotBox<Snapshot> g_snaps;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.disconnected = server_disconnected && disconnect_win_id >= 0 && n_gui_window_is_open(gui, disconnect_win_id);
    s.friends = w->friends.visible;
    s.chat_typing = chat_ui_is_active(&w->chat);
    s.day_wheel = w->combat_hud.day_night_visible;
    s.inventory = w->inventory.visible;
    s.trade_invite = trade_ui_is_active(&w->trade);
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (const CombatHudTextView v = combat_hud_float_view(i); v.active) s.notices.push_back(v.text);
    const int slot = chat_ui_row_slot(&w->chat, CHAT_VISIBLE_LINES - 1);
    if (slot >= 0) s.newest_chat = w->chat.log[slot].text;
    s.chat_lines = w->chat.log_count;
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }

bool said(const Snapshot &s, const std::string &text) {
    for (const std::string &n : s.notices)
        if (n == text) return true;
    return false;
}

/* Escape leaves a lost connection's world; a run that went wrong before
 * it leaves by the game menu. */
void leave(Driver &d) {
    if (snap().disconnected) d.key(ALLEGRO_KEY_ESCAPE);
    else d.close_window();
}

struct FlowRun {
    std::string reached;
    Snapshot before, after;
    std::string screenshot_line;
    ScreenGrab dialog;
};

void play(Driver &d, const std::function<void()> &kill_server, FlowRun &r, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-lone", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    r.reached = "world";

    /* the picture's answer says where it went */
    d.key(ALLEGRO_KEY_F12);
    if (!g_snaps.until([](const Snapshot &s) { return s.newest_chat.rfind("Screenshot saved: ", 0) == 0; })) return;
    r.screenshot_line = snap().newest_chat;
    r.reached = "screenshot";

    /* the stand-in goes: the dialog holds the keys */
    kill_server();
    if (!g_snaps.until([](const Snapshot &s) { return s.disconnected; })) return;
    if (!Driver::wait_frames(3)) return;
    r.before = snap();
    for (int k : {ALLEGRO_KEY_O, ALLEGRO_KEY_T, ALLEGRO_KEY_Y, ALLEGRO_KEY_I, ALLEGRO_KEY_ENTER}) d.key(k);
    d.type("anyone there");
    d.key(ALLEGRO_KEY_ENTER);
    /* every key above was handled before the frames counted from here */
    if (!Driver::wait_frames(5)) return;
    r.after = snap();
    r.dialog.take();
    r.reached = "disconnected";
}

} // namespace

TEST_F(FlowTest, AScreenshotSaysWhereAndTheDisconnectedDialogHoldsTheKeys) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("lone", "pen-lone", 1000, 600));
    g_snaps.reset();

    FlowRun run;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) { play(d, [this] { srv.kill_now(); }, run, log); }, leave);
    ASSERT_EQ(run.reached, "disconnected") << flow_test::log_tail(log);

    flow_test::keep_picture(run.dialog, "disconnected_keys.png", 1000, 600);
    /* the whole path of a file that is there */
    const std::string path = run.screenshot_line.substr(std::string("Screenshot saved: ").size());
    EXPECT_TRUE(path.rfind('/', 0) == 0) << run.screenshot_line;
    EXPECT_TRUE(Driver::wait_until([&] { return std::filesystem::exists(path); })) << path;

    EXPECT_FALSE(run.after.friends) << "O";
    EXPECT_FALSE(run.after.inventory) << "I";
    EXPECT_FALSE(run.after.chat_typing) << "Enter";
    EXPECT_EQ(run.after.day_wheel, run.before.day_wheel) << "Y";
    EXPECT_EQ(run.after.chat_lines, run.before.chat_lines) << "no chat line: " << run.after.newest_chat;
    EXPECT_EQ(run.after.newest_chat, run.before.newest_chat);
    EXPECT_FALSE(said(run.after, "Trade: select a player first")) << "T";
    EXPECT_TRUE(run.after.disconnected);
}
