/* The moderator panel on the client: nothing for a plain account; actions
 * that need a selected player send nothing without one; the requests'
 * payloads as they leave (decoded off the send path); the server's lists
 * bounded by the record and by what is present; the chat-log pages; the
 * tool windows' toggles, give and editor, whose Apply waits for the
 * player's values and refuses a field that is not a whole number. */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/client_msg.h"
#include "dialog_fixture.h"
#include "game_bot.h"
#include "msg_types.h"
#include "potion_def.h"
#include "render/world_buffer.h"
#include "state/entity_manager.h"
#include "ui/game_window.h"
#include "ui/mod_ui.h"

namespace {

using namespace dialog_test;

std::vector<BotMsg> g_mod_sent;
int mod_capture(NETWORK *, N_STR *text) {
    g_mod_sent.push_back(bot_decode(text->data, text->written));
    free_nstr(&text);
    return TRUE;
}

time_t march_5_2026() {
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

/* A server payload after its type: ints and strings in the order given. */
struct Payload {
    NETW_MSG *m = nullptr;
    Payload() { create_msg(&m); }
    ~Payload() { delete_msg(&m); }
    Payload &i(int v) {
        add_int_to_msg(m, v);
        return *this;
    }
    Payload &s(const char *v) {
        add_strdup_to_msg(m, v);
        return *this;
    }
};

class ModPanel : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        g_mod_sent.clear();
        game_window_set_send_ops(nullptr, mod_capture);
        client_msg_reset_seq();
        mod_ui_set_clock(march_5_2026);
        mod_ui_init(&ui, ctx);
        ui.is_moderator = 1;
    }
    void TearDown() override {
        mod_ui_destroy(&ui);
        game_window_set_send_ops(nullptr, nullptr);
        mod_ui_set_clock(nullptr);
        DialogTest::TearDown();
    }
    void act(int action) {
        mod_ui_set_pending(action);
        mod_ui_process(&ui, server);
    }
    void players(std::vector<std::string> names) {
        Payload p;
        p.i((int)names.size());
        for (const std::string &n : names) p.s(n.c_str()).s("world_valdor").i(1).i(2).i(0).i(0);
        ASSERT_EQ(mod_ui_handle_message(&ui, MSG_MOD_PLAYER_LIST, p.m), 1);
    }
    std::vector<std::string> rows(int list) {
        std::vector<std::string> out;
        for (int r = 0; r < n_gui_listbox_get_count(ctx, list); r++)
            out.push_back(n_gui_listbox_get_item_text(ctx, list, r));
        return out;
    }
    /* the panel reads its lists' and boxes' selection when it acts */
    void select_row(int id, int row) { n_gui_listbox_set_selected(ctx, id, row, 1); }
    void select_item(int id, int i) { n_gui_combobox_set_selected(ctx, id, i); }
    void set_text(int id, const char *t) { n_gui_textarea_set_text(ctx, id, t); }
    const BotMsg &last() { return g_mod_sent.back(); }
    /* the last request's ints after the client's sequence number */
    std::vector<int> args() { return std::vector<int>(last().ints.begin() + 1, last().ints.end()); }
    /* the edited player's values, as the server's 317 brings them */
    void edit_data(const char *name) {
        Payload p;
        p.s(name).i(5).i(900).i(1).i(77).i(10).i(11).i(12).i(13).i(14).i(15).i(1).i(0).i(3).s("health_potion").i(4);
        ASSERT_EQ(mod_ui_handle_message(&ui, MSG_MOD_EDIT_PLAYER_DATA, p.m), 1);
    }

    ModUI ui;
    int fake_conn = 0;
    NETWORK *server = reinterpret_cast<NETWORK *>(&fake_conn);
};

TEST_F(ModPanel, APlainAccountOpensNothing) {
    ui.is_moderator = 0;
    EXPECT_EQ(mod_ui_toggle(&ui), 0);
    for (int w : {ui.win_mod, ui.win_log, ui.win_spawns, ui.win_self_tools, ui.win_edit_player}) {
        ASSERT_GE(w, 0);
        EXPECT_FALSE(n_gui_window_is_open(ctx, w));
    }
    act(MOD_ACT_REFRESH);
    EXPECT_TRUE(g_mod_sent.empty()) << "hidden: no action is carried out";
}

TEST_F(ModPanel, SanctionsNeedASelectedPlayerAndCarryTheirValues) {
    ASSERT_EQ(mod_ui_toggle(&ui), 1);
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_mod));
    players({"alice", "bob"});
    for (int a : {MOD_ACT_MUTE, MOD_ACT_KICK, MOD_ACT_BAN, MOD_ACT_UNBAN, MOD_ACT_TELEPORT}) act(a);
    EXPECT_TRUE(g_mod_sent.empty());
    select_row(ui.lst_players, 1);
    select_item(ui.txt_duration, 2);
    set_text(ui.txt_reason, "spam");
    act(MOD_ACT_BAN);
    ASSERT_EQ(g_mod_sent.size(), 2u);
    EXPECT_EQ(g_mod_sent[0].type, MSG_MOD_BAN);
    EXPECT_EQ(std::vector<int>(g_mod_sent[0].ints.begin() + 1, g_mod_sent[0].ints.end()), (std::vector<int>{600}));
    EXPECT_EQ(g_mod_sent[0].strs, (std::vector<std::string>{"bob", "spam"}));
    /* a mute carries its reason too: the player is told it */
    g_mod_sent.clear();
    select_item(ui.txt_duration, 1);
    act(MOD_ACT_MUTE);
    ASSERT_EQ(g_mod_sent.size(), 2u);
    EXPECT_EQ(g_mod_sent[0].type, MSG_MOD_MUTE);
    EXPECT_EQ(std::vector<int>(g_mod_sent[0].ints.begin() + 1, g_mod_sent[0].ints.end()), (std::vector<int>{300}));
    EXPECT_EQ(g_mod_sent[0].strs, (std::vector<std::string>{"bob", "spam"}));
    act(MOD_ACT_TELEPORT);
    EXPECT_EQ(last().type, MSG_MOD_TELEPORT_TO);
    EXPECT_EQ(last().strs, (std::vector<std::string>{"bob"}));
}

/* After its own Mute, Kick, Ban or Unban the panel asks for the list
 * again: the server answers in order, so the rows show what was done. A
 * teleport changes no row. */
TEST_F(ModPanel, EachSanctionAsksForTheListAfterIt) {
    mod_ui_toggle(&ui);
    players({"alice", "bob"});
    select_row(ui.lst_players, 1);
    const struct {
        int action, type;
        bool refresh;
    } rows[] = {{MOD_ACT_MUTE, MSG_MOD_MUTE, true},
                {MOD_ACT_KICK, MSG_MOD_KICK, true},
                {MOD_ACT_BAN, MSG_MOD_BAN, true},
                {MOD_ACT_UNBAN, MSG_MOD_UNBAN, true},
                {MOD_ACT_TELEPORT, MSG_MOD_TELEPORT_TO, false}};
    for (const auto &r : rows) {
        g_mod_sent.clear();
        act(r.action);
        std::vector<int> types;
        for (const BotMsg &m : g_mod_sent) types.push_back(m.type);
        std::vector<int> want = {r.type};
        if (r.refresh) want.push_back(MSG_MOD_PLAYER_LIST_REQ);
        EXPECT_EQ(types, want) << r.action;
        EXPECT_EQ(g_mod_sent[0].strs.at(0), "bob") << r.action;
    }
}

/* A refresh that brings the players in another order, or new ones before
 * the selected, keeps the selection on the player, not on the row: a Ban
 * right after it still names the player that was clicked. One that no
 * longer lists the player leaves nothing selected, and Ban sends nothing. */
TEST_F(ModPanel, ARefreshKeepsTheSelectionOnThePlayerNotTheRow) {
    mod_ui_toggle(&ui);
    players({"bob", "moddy", "zed"});
    select_row(ui.lst_players, 0); /* bob */
    players({"aaron", "moddy", "bob", "zed"});
    ASSERT_NE(mod_ui_selected_player(&ui), nullptr);
    EXPECT_STREQ(mod_ui_selected_player(&ui), "bob");
    EXPECT_EQ(n_gui_listbox_get_selected(ctx, ui.lst_players), 2);
    act(MOD_ACT_BAN);
    ASSERT_FALSE(g_mod_sent.empty());
    EXPECT_EQ(g_mod_sent[0].strs.at(0), "bob");

    /* a list that arrives while the panel is hidden is kept by player too */
    mod_ui_toggle(&ui);
    players({"abe", "bob", "moddy"});
    mod_ui_toggle(&ui);
    ASSERT_NE(mod_ui_selected_player(&ui), nullptr);
    EXPECT_STREQ(mod_ui_selected_player(&ui), "bob");

    players({"moddy", "zed"});
    EXPECT_EQ(mod_ui_selected_player(&ui), nullptr);
    g_mod_sent.clear();
    act(MOD_ACT_BAN);
    EXPECT_TRUE(g_mod_sent.empty());
}

/* Offline and banned accounts come after the rows as flags: their rows say
 * so, and a banned one is picked for Unban like any other. A list without
 * the flags leaves every row as a player in the world. */
TEST_F(ModPanel, BannedAndOfflineAccountsAreListedForUnban) {
    mod_ui_toggle(&ui);
    Payload p;
    p.i(3);
    p.s("moddy").s("world_valdor").i(1).i(2).i(0).i(1);
    p.s("plain").s("").i(0).i(0).i(0).i(0);
    p.s("zoe").s("").i(0).i(0).i(1).i(0);
    p.i(0).i(MOD_UI_LISTED_OFFLINE | MOD_UI_LISTED_BANNED).i(MOD_UI_LISTED_OFFLINE);
    ASSERT_EQ(mod_ui_handle_message(&ui, MSG_MOD_PLAYER_LIST, p.m), 1);
    EXPECT_EQ(rows(ui.lst_players), (std::vector<std::string>{"moddy [world_valdor 1,2] [MOD]",
                                                              "plain [offline] [BANNED]", "zoe [offline] [MUTED]"}));
    select_row(ui.lst_players, 1);
    act(MOD_ACT_UNBAN);
    ASSERT_FALSE(g_mod_sent.empty());
    EXPECT_EQ(g_mod_sent[0].type, MSG_MOD_UNBAN);
    EXPECT_EQ(g_mod_sent[0].strs, (std::vector<std::string>{"plain"}));

    players({"ann"});
    EXPECT_EQ(rows(ui.lst_players), (std::vector<std::string>{"ann [world_valdor 1,2]"}));
}

/* Escape closes the panel's tool or log window in front first, one a
 * press, and the panel itself last. */
TEST_F(ModPanel, EscapeClosesTheChildWindowInFrontBeforeThePanel) {
    EXPECT_EQ(mod_ui_escape(&ui), 0) << "hidden: nothing to close";
    mod_ui_toggle(&ui);
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_LOG_TOGGLE);
    act(MOD_ACT_EDIT_TOGGLE);
    ASSERT_TRUE(n_gui_window_is_open(ctx, ui.win_log));
    ASSERT_TRUE(n_gui_window_is_open(ctx, ui.win_edit_player));
    EXPECT_EQ(mod_ui_escape(&ui), 1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_edit_player)) << "the one opened last lies in front";
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_log));
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_mod));
    EXPECT_EQ(ui.edit_visible, 0);
    EXPECT_EQ(mod_ui_escape(&ui), 1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_log));
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_mod));
    EXPECT_EQ(ui.visible, 1);
    EXPECT_EQ(mod_ui_escape(&ui), 1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_mod));
    EXPECT_EQ(ui.visible, 0);
    /* the log viewer opens again with one toggle: its flag was cleared */
    mod_ui_toggle(&ui);
    act(MOD_ACT_LOG_TOGGLE);
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_log));
}

TEST_F(ModPanel, PlayerListsAreBoundedAndFiltered) {
    mod_ui_toggle(&ui);
    std::vector<std::string> many;
    for (int i = 0; i < 1500; i++) many.push_back("p" + std::to_string(i));
    players(many);
    EXPECT_EQ(ui.player_count, 1024);

    Payload lying;
    lying.i(INT_MAX).s("one").s("m").i(0).i(0).i(0).i(0).s("two").s("m").i(0).i(0).i(1).i(1);
    ASSERT_EQ(mod_ui_handle_message(&ui, MSG_MOD_PLAYER_LIST, lying.m), 1);
    EXPECT_EQ(ui.player_count, 2) << "the count is the peer's word, the entries are what came";
    EXPECT_EQ(rows(ui.lst_players)[1], "two [m 0,0] [MUTED] [MOD]");

    players({"Abby", "bert", "Crab", "dave"});
    select_row(ui.lst_players, 2); /* Crab */
    set_text(ui.txt_player_filter, "ab");
    mod_ui_draw(&ui);
    ASSERT_EQ(rows(ui.lst_players).size(), 2u);
    EXPECT_EQ(rows(ui.lst_players)[0].substr(0, 4), "Abby");
    EXPECT_EQ(rows(ui.lst_players)[1].substr(0, 4), "Crab");
    ASSERT_NE(mod_ui_selected_player(&ui), nullptr);
    EXPECT_STREQ(mod_ui_selected_player(&ui), "Crab");
}

TEST_F(ModPanel, ChatLogOpensOnTodayAndPages) {
    mod_ui_toggle(&ui);
    act(MOD_ACT_LOG_TOGGLE);
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_log));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_date), "2026_03_05");
    ASSERT_EQ(g_mod_sent.size(), 1u);
    EXPECT_EQ(last().type, MSG_MOD_CHAT_LOG_REQ);
    EXPECT_EQ(args(), (std::vector<int>{0, 50}));
    EXPECT_EQ(last().strs, (std::vector<std::string>{"2026_03_05"}));
    Payload page;
    page.i(2).i(120).s("10:00:00 [2] a: hi").s("10:00:01 [2] b: yo");
    mod_ui_handle_message(&ui, MSG_MOD_CHAT_LOG_DATA, page.m);
    EXPECT_EQ(rows(ui.lst_log_lines).size(), 2u);
    std::vector<int> offsets;
    for (int i = 0; i < 3; i++) {
        act(MOD_ACT_LOG_NEXT);
        offsets.push_back(ui.log_offset);
    }
    EXPECT_EQ(offsets, (std::vector<int>{50, 100, 100}));
    EXPECT_EQ(g_mod_sent.size(), 3u) << "the third Next sends nothing";
    ui.log_offset = 50;
    act(MOD_ACT_LOG_PREV);
    act(MOD_ACT_LOG_PREV);
    EXPECT_EQ(ui.log_offset, 0);
    EXPECT_EQ(g_mod_sent.size(), 4u);
    set_text(ui.txt_date, "2026-02-30"); /* sent as typed: the server decides */
    act(MOD_ACT_LOG_RELOAD);
    EXPECT_EQ(last().strs, (std::vector<std::string>{"2026-02-30"}));
}

TEST_F(ModPanel, ReopenedChatLogReadsTheDayInItsField) {
    mod_ui_toggle(&ui);
    act(MOD_ACT_LOG_TOGGLE);
    set_text(ui.txt_date, "2026_02_14");
    ui.log_offset = 50;
    act(MOD_ACT_LOG_TOGGLE);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_log));
    act(MOD_ACT_LOG_TOGGLE);
    EXPECT_TRUE(n_gui_window_is_open(ctx, ui.win_log));
    ASSERT_EQ(g_mod_sent.size(), 2u);
    EXPECT_EQ(last().strs, (std::vector<std::string>{"2026_02_14"})) << "the day typed, not today";
    EXPECT_EQ(args(), (std::vector<int>{0, 50})) << "from the top";
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_date), "2026_02_14");
    /* a field emptied before reopening is filled with today again */
    set_text(ui.txt_date, "");
    act(MOD_ACT_LOG_TOGGLE);
    act(MOD_ACT_LOG_TOGGLE);
    EXPECT_EQ(last().strs, (std::vector<std::string>{"2026_03_05"}));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_date), "2026_03_05");
}

TEST_F(ModPanel, AcknowledgementsShowTheirText) {
    TempWorkdir::write(std::string(LOC_DIR) + "en.json",
                       R"({"_meta": {"lang_name": "English"}, "server.mod.not_allowed": "You are not a moderator"})");
    ASSERT_EQ(loc_init("en"), 0);
    Payload with_key, ok, failed;
    with_key.i(0).s("server.mod.not_allowed");
    ok.i(1);
    failed.i(0);
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, with_key.m);
    EXPECT_EQ(label_text(ui.lbl_status), "You are not a moderator");
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, ok.m);
    EXPECT_EQ(label_text(ui.lbl_status), "OK");
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, failed.m);
    EXPECT_EQ(label_text(ui.lbl_status), "Failed");
    Payload other;
    EXPECT_EQ(mod_ui_handle_message(&ui, MSG_CHAT_RECV, other.m), 0);
}

TEST_F(ModPanel, SpawnBrowserFitsA1280WideDisplay) {
    const N_GUI_WINDOW *win = n_gui_get_window(ctx, ui.win_spawns);
    ASSERT_NE(win, nullptr);
    EXPECT_GE(win->x, 0);
    EXPECT_LE(win->x + win->w, 1280);
    EXPECT_EQ(win->w, 480);
}

TEST_F(ModPanel, SpawnPagesAccumulateUntilANewFirstPage) {
    auto page = [&](int n, int more, int count) {
        Payload p;
        p.i(n).i(more).i(count);
        for (int k = 0; k < count; k++) {
            const std::string id = "sp" + std::to_string(n) + "_" + std::to_string(k);
            p.s(id.c_str()).s(id.c_str()).s("world_valdor").i(0).i(0).i(1).i(2).i(1);
        }
        mod_ui_handle_message(&ui, MSG_MOD_SPAWN_LIST, p.m);
    };
    page(0, 1, 3);
    page(1, 1, 2);
    page(2, 0, 1);
    EXPECT_EQ(ui.spawn_count, 6);
    EXPECT_EQ(ui.spawn_paging_in_progress, 0);
    page(0, 0, 1);
    EXPECT_EQ(ui.spawn_count, 1);
    /* more than the table holds: the rest is read and dropped */
    page(0, 1, 2048);
    page(1, 0, 1);
    EXPECT_EQ(ui.spawn_count, 2048);
}

TEST_F(ModPanel, FastTravelSendsItsMultiplierOnlyWhileOn) {
    entity_manager_init();
    mod_ui_toggle(&ui);
    slide(ui.sld_fast_travel_mult, 7);
    mod_ui_process(&ui, server);
    EXPECT_TRUE(g_mod_sent.empty());
    EXPECT_EQ(entity_manager_local_speed_mult(), 1.0f) << "the prediction follows only what was sent";
    tick(ui.chk_fast_travel, 1);
    mod_ui_process(&ui, server);
    ASSERT_EQ(g_mod_sent.size(), 1u);
    EXPECT_EQ(last().type, MSG_MOD_SELF_TOGGLE);
    EXPECT_EQ(args(), (std::vector<int>{3, 1}));
    EXPECT_EQ(last().dbls, (std::vector<double>{7.0}));
    EXPECT_EQ(entity_manager_local_speed_mult(), 7.0f);
    /* a new multiplier while on, then off: the prediction walks as each was sent */
    slide(ui.sld_fast_travel_mult, 3);
    mod_ui_process(&ui, server);
    EXPECT_EQ(last().dbls, (std::vector<double>{3.0}));
    EXPECT_EQ(entity_manager_local_speed_mult(), 3.0f);
    tick(ui.chk_fast_travel, 0);
    mod_ui_process(&ui, server);
    EXPECT_EQ(args(), (std::vector<int>{3, 0}));
    EXPECT_EQ(entity_manager_local_speed_mult(), 1.0f);
    entity_manager_shutdown();
}

TEST_F(ModPanel, EditorWaitsForValuesAndRefusesBadFields) {
    mod_ui_toggle(&ui);
    act(MOD_ACT_EDIT_TOGGLE);
    EXPECT_EQ(label_text(ui.lbl_edit_target), "Editing: (no player selected)");
    EXPECT_TRUE(g_mod_sent.empty());
    act(MOD_ACT_EDIT_TOGGLE); /* closed */
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_EDIT_TOGGLE);
    ASSERT_EQ(g_mod_sent.size(), 1u);
    EXPECT_EQ(last().type, MSG_MOD_EDIT_PLAYER_REQ);
    act(MOD_ACT_EDIT_APPLY);
    EXPECT_EQ(g_mod_sent.size(), 1u) << "Apply before the values arrived";
    EXPECT_NE(label_text(ui.lbl_edit_status), "");

    edit_data("bob");
    EXPECT_EQ(label_text(ui.lbl_edit_target), "Editing: bob");
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_edit_gold), "77");
    EXPECT_EQ(rows(ui.lst_edit_inventory), (std::vector<std::string>{"[ 0] potion  health_potion × 4"}));
    for (const char *bad : {"99999999999", "12a", "-", " 5"}) {
        set_text(ui.txt_edit_gold, bad);
        act(MOD_ACT_EDIT_APPLY);
        EXPECT_EQ(g_mod_sent.size(), 1u) << bad;
        EXPECT_NE(label_text(ui.lbl_edit_status).find("Gold"), std::string::npos) << bad;
    }
    set_text(ui.txt_edit_gold, "1234");
    set_text(ui.txt_edit_level, "");
    act(MOD_ACT_EDIT_APPLY);
    ASSERT_EQ(g_mod_sent.size(), 2u);
    EXPECT_EQ(last().type, MSG_MOD_EDIT_PLAYER_APPLY);
    EXPECT_EQ(args(), (std::vector<int>{0, 900, 1, 1234, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(last().strs, (std::vector<std::string>{"bob"}));

    /* gold with a quantity of 0 gives 1; the give list follows the type even while hidden */
    act(MOD_ACT_REMOVE_SLOT);
    EXPECT_EQ(label_text(ui.lbl_edit_status), "Select an inventory row first.");
    pick_combo(ui.cmb_give_item_type, 4);
    set_text(ui.txt_give_item_qty, "0");
    mod_ui_toggle(&ui); /* hidden */
    mod_ui_process(&ui, server);
    EXPECT_EQ(n_gui_combobox_get_count(ctx, ui.cmb_give_item_id), 1);
    EXPECT_STREQ(n_gui_combobox_get_item_text(ctx, ui.cmb_give_item_id, 0), "(amount = Qty)");
    mod_ui_toggle(&ui);
    act(MOD_ACT_GIVE);
    EXPECT_EQ(last().type, MSG_MOD_GIVE_ITEM);
    EXPECT_EQ(args(), (std::vector<int>{5, 1}));
    EXPECT_EQ(last().strs, (std::vector<std::string>{"bob", ""}));
}

/* Every figure of the editor and the quantity to give take digits only:
 * none of them may be negative, and letters typed or pasted are refused as
 * they come, so the field shows what Apply or Give will send. */
TEST_F(ModPanel, EditorFiguresTakeDigitsOnly) {
    mod_ui_toggle(&ui);
    act(MOD_ACT_EDIT_TOGGLE);
    const int fields[] = {ui.txt_edit_level, ui.txt_edit_xp,  ui.txt_edit_dist, ui.txt_edit_gold,
                          ui.txt_edit_str,   ui.txt_edit_dex, ui.txt_edit_con,  ui.txt_edit_intel,
                          ui.txt_edit_wis,   ui.txt_edit_cha, ui.txt_give_item_qty};
    for (int id : fields) {
        set_text(id, "");
        n_gui_set_focus(ctx, id);
        type("1a-2 b.3");
        EXPECT_STREQ(n_gui_textarea_get_text(ctx, id), "123") << "field " << id;
    }
}

/* The editor's refusal of a value names the field, as its label reads, and
 * what the field may hold; an answer without a field it knows reads as the
 * reason alone. */
TEST_F(ModPanel, AnEditorRefusalNamesTheFieldAndWhatItMayHold) {
    TempWorkdir::write(std::string(LOC_DIR) + "en.json",
                       R"({"_meta": {"lang_name": "English"}, "server.mod.bad_value": "A value is out of range"})");
    ASSERT_EQ(loc_init("en"), 0);
    mod_ui_toggle(&ui);
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_EDIT_TOGGLE);
    edit_data("bob");
    const struct {
        const char *name;
        std::vector<int> ints;
        const char *said;
    } rows[] = {
        {"gold", {0, 3, 0, 999999}, "A value is out of range: Gold may be 0 to 999999."},
        {"level", {0, 0, 1, 100}, "A value is out of range: Level may be 1 to 100."},
        {"a stat as its total", {0, 6, 13, 100012}, "A value is out of range: CON may be 13 to 100012."},
        {"no field", {0}, "A value is out of range"},
        {"a field without its range", {0, 3}, "A value is out of range"},
        {"a field past the editor's", {0, 10, 1, 2}, "A value is out of range"},
        {"a negative field", {0, -1, 1, 2}, "A value is out of range"},
    };
    for (const auto &r : rows) {
        act(MOD_ACT_EDIT_APPLY);
        Payload p;
        for (int v : r.ints) p.i(v);
        p.s("server.mod.bad_value").s("gold");
        mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, p.m);
        EXPECT_EQ(label_text(ui.lbl_edit_status), r.said) << r.name;
        EXPECT_TRUE(n_gui_label_fits(ctx, ui.lbl_edit_status, nullptr, nullptr)) << r.name;
    }
}

TEST_F(ModPanel, AnAnswerShowsInTheWindowWhoseButtonAskedForIt) {
    /* the editor and the self tools lie over "Moderation": their answers in
     * its status line would be hidden under the window that asked */
    Payload saved, denied, toggled, kicked;
    saved.i(1).s("server.mod.edit_saved");
    denied.i(0).s("server.mod.no_room");
    toggled.i(1).s("server.mod.toggle_done");
    kicked.i(1).s("server.mod.kick_done");
    mod_ui_toggle(&ui);
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_EDIT_TOGGLE);
    edit_data("bob");
    act(MOD_ACT_EDIT_APPLY);
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, saved.m);
    EXPECT_EQ(label_text(ui.lbl_edit_status), "server.mod.edit_saved");
    EXPECT_EQ(label_text(ui.lbl_status), "");
    act(MOD_ACT_GIVE);
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, denied.m);
    EXPECT_EQ(label_text(ui.lbl_edit_status), "server.mod.no_room");
    act(MOD_ACT_SELF_TOGGLE);
    tick(ui.chk_invis_enemies, 1);
    mod_ui_process(&ui, server);
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, toggled.m);
    EXPECT_EQ(label_text(ui.lbl_self_tools_status), "server.mod.toggle_done");
    act(MOD_ACT_KICK);
    mod_ui_handle_message(&ui, MSG_MOD_ACTION_ACK, kicked.m);
    EXPECT_EQ(label_text(ui.lbl_status), "server.mod.kick_done");
    EXPECT_EQ(label_text(ui.lbl_edit_status), "server.mod.no_room");

    /* the editor's status line lies inside its window, under the give row */
    const N_GUI_WINDOW *win = n_gui_get_window(ctx, ui.win_edit_player);
    float lx, ly, lw, lh, gx, gy, gw, gh;
    ASSERT_NE(win, nullptr);
    const float wx = win->x, wy = win->y, ww = win->w, wh = win->h;
    ASSERT_EQ(n_gui_widget_screen_rect(ctx, ui.lbl_edit_status, &lx, &ly, &lw, &lh), 1);
    ASSERT_EQ(n_gui_widget_screen_rect(ctx, ui.btn_give_item, &gx, &gy, &gw, &gh), 1);
    EXPECT_GE(ly, gy + gh);
    EXPECT_LE(ly + lh, wy + wh) << "status " << ly << "+" << lh << " in a window ending at " << wy + wh;
    EXPECT_LE(lx + lw, wx + ww);
}

TEST_F(ModPanel, EditorFollowsItsOwnChangesAndKeepsWhatIsBeingTyped) {
    mod_ui_toggle(&ui);
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_EDIT_TOGGLE);
    edit_data("bob");
    set_text(ui.txt_edit_level, "9"); /* typed, not yet applied */
    /* the values after a change arrive by themselves: new bag, new gold */
    Payload after;
    after.s("bob").i(5).i(900).i(1).i(27).i(10).i(11).i(12).i(13).i(14).i(15).i(2);
    after.i(0).i(3).s("health_potion").i(4).i(5).i(1).s("short_sword").i(1);
    mod_ui_handle_message(&ui, MSG_MOD_EDIT_PLAYER_DATA, after.m);
    EXPECT_EQ(rows(ui.lst_edit_inventory),
              (std::vector<std::string>{"[ 0] potion  health_potion × 4", "[ 5] weapon  short_sword × 1"}));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_edit_gold), "27");
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_edit_level), "9") << "what is being typed stays";
    /* Refresh re-reads all, discarding the edits */
    act(MOD_ACT_EDIT_REFRESH);
    EXPECT_EQ(last().type, MSG_MOD_EDIT_PLAYER_REQ);
    edit_data("bob");
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_edit_level), "5");
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ui.txt_edit_gold), "77");
}

TEST_F(ModPanel, GiveListNamesItemsAsTheBagDoesAndSendsTheirIds) {
    ASSERT_GE(potion_defs_load((std::string(VASKORO_SOURCE_DIR) + "/assets/potions").c_str()), 2);
    mod_ui_toggle(&ui);
    players({"bob"});
    select_row(ui.lst_players, 0);
    act(MOD_ACT_EDIT_TOGGLE);
    edit_data("bob");
    pick_combo(ui.cmb_give_item_type, 2); /* Potion */
    mod_ui_process(&ui, server);
    ASSERT_EQ(n_gui_combobox_get_count(ctx, ui.cmb_give_item_id), potion_defs_count());
    for (int i = 0; i < potion_defs_count(); i++) {
        const PotionDef *d = potion_def_get_by_index(i);
        SCOPED_TRACE(d->item_id);
        EXPECT_STREQ(n_gui_combobox_get_item_text(ctx, ui.cmb_give_item_id, i), d->display_name);
        EXPECT_STRNE(d->display_name, d->item_id) << "the shipped potions have names of their own";
        select_item(ui.cmb_give_item_id, i);
        const size_t sent = g_mod_sent.size();
        act(MOD_ACT_GIVE);
        ASSERT_EQ(g_mod_sent.size(), sent + 1);
        EXPECT_EQ(last().type, MSG_MOD_GIVE_ITEM);
        EXPECT_EQ(args(), (std::vector<int>{3, 1}));
        EXPECT_EQ(last().strs, (std::vector<std::string>{"bob", d->item_id}));
    }
    potion_defs_clear();
}

} // namespace

namespace {

TEST_F(ModPanel, InvincibilityFramesTheScreen) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(kScreenW, kScreenH);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    g_frame_draw_calls = 0;
    mod_ui_draw_god_mode(&ui, font(), kScreenW, kScreenH);
    EXPECT_EQ(g_frame_draw_calls, 0) << "off: nothing";
    mod_ui_toggle(&ui);
    tick(ui.chk_invincible, 1);
    mod_ui_process(&ui, server);
    ASSERT_EQ(g_mod_sent.size(), 1u);
    EXPECT_EQ(args(), (std::vector<int>{0, 1}));
    mod_ui_draw_god_mode(&ui, font(), kScreenW, kScreenH);
    EXPECT_EQ(g_frame_draw_calls, 5);
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, 2, kScreenH / 2), &r, &g, &b, &a);
    EXPECT_EQ(a, 90) << "the left edge";
    al_unmap_rgba(al_get_pixel(bmp, kScreenW / 2, kScreenH / 2), &r, &g, &b, &a);
    EXPECT_EQ(a, 0) << "the middle stays clear";
    al_set_target_bitmap(saved);
    al_destroy_bitmap(bmp);
}

} // namespace
