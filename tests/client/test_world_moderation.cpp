/* The debug overlay and the moderator panel in the running client: the
 * client program in-process under Xvfb against the stand-in, which names
 * the test account a moderator. F4 shows the overlay; Ctrl+M opens
 * "Moderation" and asks for the player list once, whose answer fills it
 * with the moderator and an offline account; that account, picked through
 * the filter and banned, is listed so at once;
 * the panel's buttons open its four other windows, filled by the
 * stand-in's answers (the chat log with its channels named and a whisper's
 * recipient, the editor with the figures the Character window
 * shows, its own Give answered in its own status line and its bag list
 * refreshed without Refresh); the world knows the
 * panel shows (the wheel zooms then); Escape closes the editor in front,
 * then the panel. A picture of each
 * goes beside the world flow test's. A plain account's Ctrl+M opens
 * nothing. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client_world.h"
#include "combat_stats.h"
#include "core/client_msg.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "screen_grab.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::run_driven;
namespace fs = std::filesystem;

const fs::path g_mod_start_dir = fs::current_path();

std::mutex g_mod_lock;
std::vector<int> g_mod_types;
void mod_tap(const N_STR *wire, void *) {
    std::lock_guard<std::mutex> hold(g_mod_lock);
    g_mod_types.push_back(bot_decode(wire->data, wire->written).type);
}
int sent_count(int type) {
    std::lock_guard<std::mutex> hold(g_mod_lock);
    int n = 0;
    for (int t : g_mod_types) n += t == type;
    return n;
}
bool wait_sent(int type, int at_least = 1) {
    return Driver::wait_until([type, at_least] { return sent_count(type) >= at_least; });
}

enum { PIC_OVERLAY, PIC_PANEL, PIC_LOG, PIC_SPAWNS, PIC_SELF, PIC_EDIT, PIC_COUNT };
const char *const kPicNames[PIC_COUNT] = {"debug_overlay.png", "moderation.png", "chat_log.png",
                                          "spawns.png",        "self_tools.png", "edit_player.png"};

/* The centre of a widget of the world's GUI (the panel's widgets stay put
 * once built). */
bool centre(int widget, int *x, int *y) {
    float wx, wy, ww, wh;
    if (n_gui_widget_screen_rect(g_world.app->gui, widget, &wx, &wy, &ww, &wh) != 1) return false;
    *x = (int)(wx + ww / 2);
    *y = (int)(wy + wh / 2);
    return true;
}

int log_rows(const ModUI &m) { return n_gui_listbox_get_count(g_world.app->gui, m.lst_log_lines); }
std::string player_row(const ModUI &m, int i) {
    const char *t = n_gui_listbox_get_item_text(g_world.app->gui, m.lst_players, i);
    return t ? t : "";
}
std::string log_row(const ModUI &m, int i) {
    const char *t = n_gui_listbox_get_item_text(g_world.app->gui, m.lst_log_lines, i);
    return t ? t : "";
}

/* Potions in the editor's bag list. */
int potion_count(const ModUI &m) {
    int n = 0;
    for (int i = 0; i < m.edit_inv_count; i++)
        if (m.edit_inv[i].type == 3) n += m.edit_inv[i].count;
    return n;
}

std::string label_of(int id) {
    const char *t = n_gui_label_get_text(g_world.app->gui, id);
    return t ? t : "";
}

void ctrl_m(Driver &d) {
    d.key_down(ALLEGRO_KEY_LCTRL);
    d.key(ALLEGRO_KEY_M);
    d.key_up(ALLEGRO_KEY_LCTRL);
}

/* Into the world with the saved name and the password. */
bool enter_world(Driver &d, const LogCapture &log, const char *password) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(3)) return false;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(3)) return false;
    d.type(password);
    d.key(ALLEGRO_KEY_ENTER);
    return Driver::wait_phase(CLIENT_PHASE_WORLD) && log.wait_for("world ready ") && Driver::wait_frames(30);
}

/* Clicks a panel button and waits for what it opens to be drawn. */
bool press(Driver &d, int widget, const std::function<bool()> &opened) {
    int x, y;
    if (!centre(widget, &x, &y)) return false;
    d.click(x, y);
    return Driver::wait_until(opened) && Driver::wait_frames(5);
}

void moderate(Driver &d, ScreenGrab *pics, std::string &reached, const LogCapture &log) {
    if (!enter_world(d, log, "keys123")) return;
    reached = "world";
    d.key(ALLEGRO_KEY_F4);
    if (!Driver::wait_until([] { return g_world.overlay.visible != 0; }) || !Driver::wait_frames(10)) return;
    pics[PIC_OVERLAY].take();
    d.key(ALLEGRO_KEY_F4);
    reached = "overlay";

    /* a line said aloud and a whisper, for the chat log */
    for (const char *line : {"hello valley", "/tell warden a note to self"}) {
        d.key(ALLEGRO_KEY_ENTER, '\r');
        d.type(line);
        d.key(ALLEGRO_KEY_ENTER, '\r');
    }
    if (!wait_sent(MSG_CHAT_SEND, 2) || !Driver::wait_frames(5)) return;
    reached = "chat";

    ctrl_m(d);
    if (!wait_sent(MSG_MOD_PLAYER_LIST_REQ) || !Driver::wait_until([] { return g_world.mod.player_count >= 2; }) ||
        !Driver::wait_frames(5))
        return;
    reached = "panel";
    if (!g_world.wi.mod_visible) return;
    reached = "panel follows";

    ModUI &m = g_world.mod;
    /* the offline account is listed after the moderator; picked through
     * the filter and banned, its row says so at once, without Refresh */
    if (m.player_count != 2 || player_row(m, 1).find("rascal [offline]") != 0) return;
    int fx, fy;
    if (!centre(m.txt_player_filter, &fx, &fy)) return;
    d.click(fx, fy);
    d.type("rasc");
    if (!Driver::wait_until([&m] { return m.player_filter_view_count == 1; }) || !Driver::wait_frames(3)) return;
    float px, py, pw, ph;
    n_gui_widget_screen_rect(g_world.app->gui, m.lst_players, &px, &py, &pw, &ph);
    d.click((int)(px + pw / 2), (int)py + 8);
    if (!Driver::wait_until([&m] { return mod_ui_selected_player(&m) != nullptr; })) return;
    if (!press(d, m.btn_ban, [&m] { return player_row(m, 0).find("[BANNED]") != std::string::npos; })) return;
    reached = "banned offline";
    d.click(fx, fy);
    d.key(ALLEGRO_KEY_END);
    for (int i = 0; i < 4; i++) d.key(ALLEGRO_KEY_BACKSPACE, '\b');
    if (!Driver::wait_until([&m] { return m.player_filter_view_count == 2; }) || !Driver::wait_frames(5)) return;
    if (player_row(m, 1) != "rascal [offline] [BANNED]") return;
    pics[PIC_PANEL].take();
    reached = "listed banned";

    /* the day's log names its channels and the whisper's recipient */
    if (!press(d, m.btn_log_open, [&m] {
            return m.log_visible != 0 && sent_count(MSG_MOD_CHAT_LOG_REQ) >= 1 && log_rows(m) >= 2;
        }))
        return;
    pics[PIC_LOG].take();
    if (log_row(m, 0).find(" [Local] warden: hello valley") == std::string::npos ||
        log_row(m, 1).find(" [Whisper] warden -> warden: a note to self") == std::string::npos)
        return;
    if (!press(d, m.btn_log_open, [&m] { return m.log_visible == 0; })) return;
    reached = "chat log";
    /* the stand-in's answer fills the browser before its picture */
    if (!press(d, m.btn_open_spawns, [&m] { return m.spawn_visible != 0 && m.spawn_count >= 1; })) return;
    pics[PIC_SPAWNS].take();
    if (!press(d, m.btn_open_spawns, [&m] { return m.spawn_visible == 0; })) return;
    reached = "spawns";
    if (!press(d, m.btn_open_self_tools, [&m] { return m.self_tools_visible != 0; })) return;
    pics[PIC_SELF].take();
    if (!press(d, m.btn_open_self_tools, [&m] { return m.self_tools_visible == 0; })) return;
    reached = "self tools";
    /* the first row is the moderator itself: its own values fill the editor */
    int x, y;
    if (!centre(m.lst_players, &x, &y)) return;
    float lx, ly, lw, lh;
    n_gui_widget_screen_rect(g_world.app->gui, m.lst_players, &lx, &ly, &lw, &lh);
    d.click(x, (int)ly + 8);
    if (!press(d, m.btn_open_edit_player, [&m] { return m.edit_visible != 0 && m.edit_loaded != 0; })) return;
    reached = "editor";
    /* the figures the Character window adds up, points spent included */
    const InventoryUI &inv = g_world.inventory;
    const BaseStats bonus = combat_stats_character_bonus(&inv.bonus_stats, &inv.rebirth_bonus, inv.skills_ref);
    const int fields[6] = {m.txt_edit_str, m.txt_edit_dex, m.txt_edit_con, m.txt_edit_intel, m.txt_edit_wis,
                           m.txt_edit_cha};
    for (int i = 0; i < 6; i++) {
        const int shown = base_stats_get(&inv.base_stats, i) + base_stats_get(&bonus, i);
        if (std::to_string(shown) != n_gui_textarea_get_text(g_world.app->gui, fields[i])) return;
    }
    reached = "editor's stats";
    /* Give (a potion to itself): the answer in the editor, the bag list anew */
    const int rows = m.edit_inv_count;
    const int potions = potion_count(m);
    if (!press(d, m.btn_give_item, [&m, potions] {
            return potion_count(m) > potions && !label_of(m.lbl_edit_status).empty();
        }))
        return;
    if (m.edit_inv_count < rows) return;
    pics[PIC_EDIT].take();
    reached = "editor's give";

    /* no target: Escape closes the editor in front, then the panel */
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!Driver::wait_until([&m] {
            return m.edit_visible == 0 && !n_gui_window_is_open(g_world.app->gui, m.win_edit_player);
        }) ||
        !Driver::wait_frames(3))
        return;
    if (!g_world.mod.visible || !n_gui_window_is_open(g_world.app->gui, m.win_mod)) return;
    reached = "editor closed first";
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!Driver::wait_until([] { return g_world.mod.visible == 0 && g_world.wi.mod_visible == 0; })) return;
    reached = "done";
}

/* One stat point spent on DEX, as a player does in the stat window. */
void spend_a_point(int port, const char *name, const char *pw) {
    GameBot bot;
    ASSERT_GE(bot_enter_world(bot, port, name, pw, false), 0);
    bot.send(MSG_STAT_ASSIGN, {1});
    ASSERT_EQ(bot.wait_for(MSG_STAT_ASSIGN_ACK).ints.at(0), 1);
    bot.send(MSG_DISCONNECT);
}

} // namespace

TEST_F(FlowTest, DebugOverlayAndModeratorPanel) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data, {"--moderator", "warden", "--start-points", "2"}));
    roll_account(srv.port(), "warden", "keys123");
    roll_account(srv.port(), "rascal", "mischief1");
    spend_a_point(srv.port(), "warden", "keys123");
    ASSERT_NE(saved_account("warden", "\"bonus\":[0,1,0,0,0,0]"), "") << "the point spent was saved";
    fs::copy(fs::path(VASKORO_SOURCE_DIR) / "assets/images", "assets/images", fs::copy_options::recursive);
    write_screen_config(1280, 720);
    TempWorkdir::write("config/last_login.txt", "warden\n");
    g_mod_types.clear();
    client_msg_set_send_tap(mod_tap, nullptr);

    ScreenGrab pics[PIC_COUNT];
    std::string reached;
    LogCapture log(6);
    run_driven([&pics, &reached, &log](Driver &d) { moderate(d, pics, reached, log); });
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_EQ(reached, "done") << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);
    EXPECT_EQ(sent_count(MSG_MOD_PLAYER_LIST_REQ), 2) << "Ctrl+M asks once, the Ban once after it";
    EXPECT_EQ(sent_count(MSG_MOD_BAN), 1);
    EXPECT_EQ(sent_count(MSG_MOD_SPAWN_LIST_REQ), 1);

    const fs::path dir = g_mod_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    for (int i = 0; i < PIC_COUNT; i++) {
        EXPECT_TRUE(pics[i].crop(1280, 720)) << kPicNames[i];
        EXPECT_GT(pics[i].distinct_colours(), 16u) << kPicNames[i];
        EXPECT_TRUE(pics[i].save_png((dir / kPicNames[i]).string())) << kPicNames[i];
    }
    std::printf("moderation pictures written to %s\n", dir.string().c_str());
}

TEST_F(FlowTest, APlainAccountsCtrlMOpensNothing) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    roll_account(srv.port(), "walker", "feet123");
    write_screen_config(1280, 720);
    TempWorkdir::write("config/last_login.txt", "walker\n");
    g_mod_types.clear();
    client_msg_set_send_tap(mod_tap, nullptr);
    std::string reached;
    LogCapture log(6);
    run_driven([&reached, &log](Driver &d) {
        if (!enter_world(d, log, "feet123")) return;
        ctrl_m(d);
        d.key(ALLEGRO_KEY_F4); /* an event after the shortcut: it was handled once this is */
        if (Driver::wait_until([] { return g_world.overlay.visible != 0; }) && Driver::wait_frames(5) &&
            g_world.mod.visible == 0 && !n_gui_window_is_open(g_world.app->gui, g_world.mod.win_mod))
            reached = "done";
    });
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_EQ(reached, "done");
    EXPECT_EQ(sent_count(MSG_MOD_PLAYER_LIST_REQ), 0);
    EXPECT_FALSE(log.contains("mod action: "));
}
