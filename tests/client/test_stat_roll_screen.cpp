/* The stat roll screen: which clicks may ask the server, the running numbers
 * and the shown roll, the body type chosen; then a first-login account rolled
 * and confirmed against the stand-in server. */
#include <gtest/gtest.h>

#include <string>

#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "screen_fixture.h"
#include "test_server_config.h"
#include "ui/stat_roll_screen.h"
#include "ui/stat_ui.h"
#include "vaskoro/n_network_msg.h"

namespace {

using namespace screen_test;

// Holds one screen and drives it by hand. The screen moves on when it is drawn, so the helpers
// draw after each change, and a test ends the running numbers by advancing g_now and drawing once
// more.
class StatRollTest : public ScreenTest {
  protected:
    void TearDown() override {
        // The screen goes first, as it was built with the base fixture's font.
        stat_roll_screen_destroy(&s);
        ScreenTest::TearDown();
    }
    void start() {
        stat_roll_screen_init(&s, font, 1024, 768);
        ASSERT_NE(s.gui, nullptr);
        draw();
    }
    void draw() {
        on_bitmap(1024, 768, [&] { stat_roll_screen_draw(&s, 1024, 768); });
    }
    void click(int id) {
        // A click only changes the screen's state and its pending flags; asking the server is left
        // to stat_roll_screen_submit.
        click_widget(s.gui, id, [this](const ALLEGRO_EVENT &ev) { stat_roll_screen_process_event(&s, ev); });
        draw();
    }
    /* A roll result: roll number, maximum, count, values, names. */
    void roll(int number, int max_rolls, std::vector<int> values, int count = -100) {
        NETW_MSG *msg = nullptr;
        ASSERT_TRUE(create_msg(&msg));
        add_int_to_msg(msg, number);
        add_int_to_msg(msg, max_rolls);
        // The default of -100 stands for the true number of values; any other count is sent as
        // given, so a test can send one that does not match, such as -5 with no values.
        add_int_to_msg(msg, count == -100 ? (int)values.size() : count);
        for (int v : values) add_int_to_msg(msg, v);
        for (size_t i = 0; i < values.size(); i++) add_strdup_to_msg(msg, ("stat" + std::to_string(i)).c_str());
        EXPECT_EQ(stat_roll_screen_handle_message(&s, MSG_STAT_ROLL_RESULT, msg), 1);
        delete_msg(&msg);
        draw();
    }
    StatRollScreen s{};
};

TEST_F(StatRollTest, ClicksThatMayNotAskTheServer) {
    start();
    EXPECT_EQ(s.cmb_player_type, -1); /* no player types in this tree */
    EXPECT_STREQ(stat_roll_screen_get_player_type(&s), "man");
    click(s.btn_keep); /* before any roll */
    EXPECT_EQ(s.pending_confirm, 0);
    EXPECT_EQ(s.state, STAT_ROLL_STATE_INIT);

    roll(1, 10, {12, 7, 18, 3, 9, 15});
    ASSERT_EQ(s.state, STAT_ROLL_STATE_ROLLING);
    click(s.btn_reroll);
    click(s.btn_keep);
    // One sum checks that neither click left a request pending while the numbers still run.
    EXPECT_EQ(s.pending_roll + s.pending_confirm, 0);
    // The numbers shown on the way stay within 3 to 18, though they need not be the final ones
    // yet.
    for (int i = 0; i < 6; i++) {
        EXPECT_GE(s.stats[i].display_value, 3);
        EXPECT_LE(s.stats[i].display_value, 18);
    }
    // Enough time for the numbers to stop; the next draw notices it and shows the roll, with the
    // total 12 + 7 + 18 + 3 + 9 + 15 = 64.
    g_now += 0.6;
    draw();
    EXPECT_EQ(s.state, STAT_ROLL_STATE_READY);
    EXPECT_STREQ(n_gui_label_get_text(s.gui, s.lbl_stat_values[2]), "18");
    EXPECT_STREQ(n_gui_label_get_text(s.gui, s.lbl_total), "Total: 64");
    EXPECT_STREQ(n_gui_label_get_text(s.gui, s.lbl_title), "Roll #1 / 10");

    click(s.btn_reroll);
    EXPECT_EQ(s.pending_roll, 1);
    EXPECT_EQ(s.state, STAT_ROLL_STATE_WAITING);
    // Cleared by hand in place of a submit, so that a flag raised by the next two clicks would
    // show.
    s.pending_roll = 0;
    click(s.btn_reroll); /* waiting */
    click(s.btn_keep);
    EXPECT_EQ(s.pending_roll + s.pending_confirm, 0);

    roll(10, 10, {10, 10, 10, 10, 10, 10});
    g_now += 0.6;
    draw();
    click(s.btn_reroll); /* at the limit */
    EXPECT_EQ(s.pending_roll, 0);
    EXPECT_EQ(s.state, STAT_ROLL_STATE_READY);
}

TEST_F(StatRollTest, RollResultCountsFromTheNetworkAreBounded) {
    start();
    roll(1, 10, {}, -5);
    EXPECT_EQ(s.stat_count, 0);
    // Twelve values are sent and ten kept: index 9 holds 3 + 9 = 12. The reader must still step
    // over 13 and 14, or it would look for the names too early.
    roll(2, 10, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    EXPECT_EQ(s.stat_count, 10);
    EXPECT_EQ(s.stats[9].final_value, 12);
    EXPECT_STREQ(s.stats[9].name, "stat9"); /* names follow all the values sent */
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    // 0 tells the caller that the message is not one for this screen; 1 means it was taken, even
    // when its content is refused.
    EXPECT_EQ(stat_roll_screen_handle_message(&s, MSG_LOGIN_ACK, msg), 0);
    EXPECT_EQ(stat_roll_screen_handle_message(&s, MSG_STAT_CONFIRM_ACK, msg), 1); /* no field: refused */
    EXPECT_EQ(s.state, STAT_ROLL_STATE_READY);
    delete_msg(&msg);
}

TEST_F(StatRollTest, StatNamesCarryTheStatWindowsTooltips) {
    start();
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    // Built by hand because roll() makes up its own names: roll 1 of 10, two stats, values 14 and
    // 9.
    for (int v : {1, 10, 2, 14, 9}) add_int_to_msg(msg, v);
    add_strdup_to_msg(msg, "Dexterity");
    add_strdup_to_msg(msg, "Luck");
    EXPECT_EQ(stat_roll_screen_handle_message(&s, MSG_STAT_ROLL_RESULT, msg), 1);
    delete_msg(&msg);
    // Forces the widgets to be made anew on the next draw, now with the names received.
    s.needs_rebuild = 1;
    draw();
    const N_GUI_WIDGET *dex = n_gui_get_widget(s.gui, s.lbl_stat_names[0]);
    const N_GUI_WIDGET *luck = n_gui_get_widget(s.gui, s.lbl_stat_names[1]);
    ASSERT_NE(dex, nullptr);
    ASSERT_NE(luck, nullptr);
    ASSERT_NE(dex->tooltip, nullptr);
    // The tooltip is found by name, not by place: Dexterity was sent first, at index 0, yet gets
    // tooltip 1.
    EXPECT_STREQ(dex->tooltip, client_stat_tooltip(1));
    EXPECT_EQ(luck->tooltip, nullptr) << "no stat of that name: no tooltip";
}

TEST_F(StatRollTest, KeepTakesTheChosenBodyType) {
    // The types are written before start(), which reads them. The elf comes first and is selected
    // at the outset; the screen answers with the folder's name, not the display name.
    TempWorkdir::write("assets/players/elf/type.json", R"({"display_name": "Elf"})");
    TempWorkdir::write("assets/players/man/type.json", R"({"display_name": "Human"})");
    start();
    ASSERT_EQ(s.type_count, 2);
    ASSERT_GE(s.cmb_player_type, 0);
    EXPECT_STREQ(stat_roll_screen_get_player_type(&s), "elf");
    roll(1, 10, {12, 7, 18, 3, 9, 15});
    g_now += 0.6;
    draw();
    n_gui_combobox_set_selected(s.gui, s.cmb_player_type, 1);
    click(s.btn_keep);
    EXPECT_EQ(s.pending_confirm, 1);
    EXPECT_STREQ(stat_roll_screen_get_player_type(&s), "man");
}

/* Hands every reply of the bot's connection to the screen until pred. */
template <class Pred>
bool pump(GameBot &bot, StatRollScreen &s, Pred pred) {
    // Stops when pred holds, when no message comes, or after 50 messages, so a silent server
    // cannot hang the test.
    for (int i = 0; i < 50 && !pred(); i++) {
        BotMsg m = bot.next();
        if (m.type < 0) break;
        N_STR *raw = new_nstr(m.raw.size() + 1);
        memcpy(raw->data, m.raw.data(), m.raw.size());
        // The buffer has one byte more than the message; written counts the message alone.
        raw->written = m.raw.size();
        NETW_MSG *msg = make_msg_from_str(raw);
        free_nstr(&raw);
        if (!msg) continue;
        int type = -1;
        // The type is the first integer and is taken off here, so the screen's handler starts
        // reading at the fields, as it does with the messages the tests build.
        get_int_from_msg(msg, &type);
        stat_roll_screen_handle_message(&s, type, msg);
        delete_msg(&msg);
    }
    // Asked once more, since the last message handled may be the one that fulfilled it.
    return pred();
}

TEST_F(StatRollTest, FirstLoginRolledAndConfirmedAgainstTheStandInServer) {
    ServerConfig cfg = test_server_config(wd);
    GameServer *srv = game_server_start(&cfg);
    ASSERT_NE(srv, nullptr);
    // Returns the acknowledgement's second integer: 1 while the account still has to roll, 0
    // afterwards, -1 if it is missing. The creation's answer is not checked, because the second
    // login finds the account already there.
    auto login = [&](GameBot &bot) {
        EXPECT_TRUE(bot.connect(game_server_port(srv)));
        bot.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
        EXPECT_GE(bot.wait_for(MSG_ASSET_MANIFEST).type, 0);
        bot.send(MSG_ACCOUNT_CREATE, {}, {"roller", "secret1"});
        bot.wait_for(MSG_ACCOUNT_CREATE_ACK);
        bot.send(MSG_LOGIN, {}, {"roller", "secret1"});
        BotMsg ack = bot.wait_for(MSG_LOGIN_ACK);
        // Drops what the login left queued, so pump() starts with the replies to the screen's own
        // requests.
        bot.pending.clear();
        return ack.ints.size() >= 2 ? ack.ints[1] : -1;
    };
    {
        GameBot bot;
        ASSERT_EQ(login(bot), 1);
        start();
        stat_roll_screen_submit(&s, bot.netw);
        EXPECT_EQ(s.state, STAT_ROLL_STATE_WAITING);
        stat_roll_screen_submit(&s, bot.netw); /* nothing more is due */
        ASSERT_TRUE(pump(bot, s, [&] { return s.state == STAT_ROLL_STATE_ROLLING; }));
        EXPECT_LT(bot.next(300).type, 0) << "one request, one result";
        ASSERT_EQ(s.stat_count, 6);
        for (int i = 0; i < 6; i++) {
            EXPECT_GE(s.stats[i].final_value, 3);
            EXPECT_LE(s.stats[i].final_value, 18);
        }
        g_now += 0.6;
        draw();
        ASSERT_EQ(s.state, STAT_ROLL_STATE_READY);
        for (int i = 0; i < 6; i++) EXPECT_EQ(s.stats[i].display_value, s.stats[i].final_value);
        click(s.btn_keep);
        LogCapture log;
        stat_roll_screen_submit(&s, bot.netw);
        EXPECT_TRUE(log.has("sent MSG_STAT_CONFIRM (player_type=man)"));
        ASSERT_TRUE(pump(bot, s, [&] { return stat_roll_screen_done(&s); }));
        bot.close();
    }
    // A new connection shows that the server kept the confirmed roll: the same account is no
    // longer asked to roll.
    GameBot again;
    EXPECT_EQ(login(again), 0);
    again.close();
    game_server_stop(&srv);
}

}  // namespace
