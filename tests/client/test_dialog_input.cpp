/* A dialog that holds the input within the in-world event handling, on a
 * headless context: under the "Server Disconnected" window and under the
 * game menu, the world's keys (O, T, Y, Enter, Tab), typing and a click on
 * a window behind change nothing; the dialog's own button still answers. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/reconnect.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "combat/local_death.h"
#include "combat/target.h"
#include "core/server_view.h"
#include "ui/client_ui_util.h"
#include "ui/combat_hud_ui.h"
#include "ui/death_notice.h"
#include "ui/disconnect_window.h"
#include "ui/game_menu.h"
#include "ui/screen_clock.h"
#include "world/social_windows.h"
#include "world_input_fixture.h"

namespace {

using window_test::g_sent;
using window_test::last_notice;

class DialogInput : public window_test::SocialInputTest {
  protected:
    void SetUp() override {
        SocialInputTest::SetUp();
        open_social_windows();
        combat_hud_init(&hud, gui, font, 1920, 1080);
        exit_confirm_init(&game_menu, gui);
        wi.hud = &hud;
        entity_manager_register_local(1, 0, 10, 10);
        ASSERT_NO_FATAL_FAILURE(bob_beside());
        disconnect_need_exit = disconnect_need_menu = 0;
    }
    void TearDown() override {
        exit_confirm_destroy(&game_menu);
        if (disconnect_win_id >= 0) n_gui_destroy_window(gui, disconnect_win_id);
        disconnect_win_id = disconnect_lbl_status = -1;
        disconnect_need_exit = disconnect_need_menu = 0;
        combat_hud_destroy(&hud);
        SocialInputTest::TearDown();
    }
    /* Everything the world's keys could have changed behind the dialog. */
    struct Behind {
        int friends_visible, chat_active, day_night, target, focus;
        std::string notice, typed;
        size_t sent;
        bool operator==(const Behind &) const = default;
    };
    Behind behind() {
        const char *typed = n_gui_textarea_get_text(gui, friends.input_textarea_id);
        return Behind{friends.visible,
                      chat_ui_is_active(&chat),
                      hud.day_night_visible,
                      target_get(),
                      n_gui_get_focus(gui),
                      last_notice(),
                      typed ? typed : "",
                      g_sent.size()};
    }
    void press_the_worlds_keys() {
        for (int k : {ALLEGRO_KEY_O, ALLEGRO_KEY_T, ALLEGRO_KEY_Y, ALLEGRO_KEY_TAB, ALLEGRO_KEY_I}) {
            key(k);
            event(ALLEGRO_EVENT_KEY_UP, k);
        }
        for (char c : std::string("anyone there")) event(ALLEGRO_EVENT_KEY_CHAR, 0, c);
        world_click(friends.input_textarea_id);
    }

    CombatHUD hud;
    ExitConfirmUI game_menu;
};

TEST_F(DialogInput, UnderTheDisconnectedWindowTheGamesKeysAndClicksChangeNothing) {
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible) << "the friends window lies behind the dialog";
    draw();
    /* the field behind had the keyboard when the connection went */
    n_gui_set_focus(gui, friends.input_textarea_id);
    const ReconnectUi ui = disconnect_window_ui(gui, 1920, 1080);
    ui.open(ui.ctx, "127.0.0.1", "7000");
    ASSERT_GE(disconnect_win_id, 0);
    wi.disconnected = 1;
    wi.modal_win_ids[0] = disconnect_win_id;
    wi.modal_win_count = 1;
    g_sent.clear();
    target_set(5);
    const Behind before = behind();
    press_the_worlds_keys();
    key(ALLEGRO_KEY_ENTER);
    Behind after = behind();
    EXPECT_EQ(after.friends_visible, 1) << "O";
    EXPECT_EQ(after.chat_active, 0) << "Enter";
    EXPECT_EQ(after.day_night, before.day_night) << "Y";
    EXPECT_EQ(after.target, 5) << "Tab";
    EXPECT_EQ(after.notice, before.notice) << "T";
    EXPECT_EQ(after.typed, "") << "typing";
    EXPECT_NE(after.focus, friends.input_textarea_id) << "the field behind lost the keyboard";
    EXPECT_EQ(after.sent, 0u);
    EXPECT_FALSE(inv.visible) << "I";
    /* the dialog's own buttons answer */
    world_click(n_gui_window_find_button(gui, disconnect_win_id, "Main Menu"));
    EXPECT_EQ(disconnect_need_menu, 1);
    world_click(n_gui_window_find_button(gui, disconnect_win_id, "Exit Game"));
    EXPECT_EQ(disconnect_need_exit, 1);
}

TEST_F(DialogInput, UnderTheGameMenuTheGamesKeysAndClicksChangeNothing) {
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible);
    exit_confirm_show(&game_menu, 1920, 1080);
    wi.modal_open = 1;
    wi.modal_win_ids[0] = game_menu.win_id;
    wi.modal_win_count = 1;
    g_sent.clear();
    target_set(5);
    const Behind before = behind();
    press_the_worlds_keys();
    Behind after = behind();
    /* Tab may walk the menu's own buttons: the keyboard stays in the dialog */
    after.focus = before.focus;
    EXPECT_EQ(after, before);
    EXPECT_FALSE(inv.visible);
    /* Escape is the menu's Cancel */
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(exit_confirm_poll(&game_menu), EXIT_CONFIRM_CANCEL);
}

/* The note the death leaves, opened over what the screen shows then. */
class DeathNoteInput : public DialogInput {
  protected:
    void SetUp() override {
        DialogInput::SetUp();
        death_notice_init(&note, gui, &chat);
        wi.note = &note.modal;
    }
    void TearDown() override {
        death_notice_destroy(&note);
        DialogInput::TearDown();
    }
    /* The local player falls and stands up again: the note opens. */
    void die_and_stand_up() {
        RemoteEntity *me = entity_manager_get(1);
        ASSERT_NE(me, nullptr);
        me->is_dead = 1;
        death_notice_update(&note, me, 1920, 1080);
        me->is_dead = 0;
        death_notice_update(&note, me, 1920, 1080);
        ASSERT_TRUE(death_notice_is_open(&note));
    }
    /* A pass of the loop after an event: the note polls its answer. */
    void poll_note() { death_notice_update(&note, entity_manager_get(1), 1920, 1080); }
    void show_game_menu() {
        exit_confirm_show(&game_menu, 1920, 1080);
        wi.modal_open = 1;
        wi.modal_win_ids[0] = game_menu.win_id;
        wi.modal_win_count = 1;
    }

    DeathNotice note;
};

/* The player died with the game menu open and stood up again: the death's
 * note opens over the menu, its OK just where the menu's Interface button
 * lies. The note in front takes the click and the keys: OK closes it and
 * presses nothing of the menu, and so does Escape, as the note's OK; once
 * it is gone the menu answers again. */
TEST_F(DeathNoteInput, ANoteOpenedOverTheGameMenuTakesTheClickAndTheKeysFirst) {
    show_game_menu();
    ASSERT_NO_FATAL_FAILURE(die_and_stand_up());
    ASSERT_GT(client_gui_window_stack_place(gui, note.modal.win_id), client_gui_window_stack_place(gui, game_menu.win_id))
        << "the note is drawn over the menu";
    int front[4];
    ASSERT_EQ(client_gui_front_of_dialogs(gui, wi.modal_win_ids, wi.modal_win_count, front, 4), 1);
    EXPECT_EQ(front[0], note.modal.win_id) << "the note in front takes the input";
    draw();
    const int ok = n_gui_window_find_button(gui, note.modal.win_id, "OK");
    float x, y, w, h;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ok, &x, &y, &w, &h));
    const int interface = n_gui_window_find_button(gui, game_menu.win_id, "Interface");
    float ix, iy, iw, ih;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, interface, &ix, &iy, &iw, &ih));
    EXPECT_TRUE(x + w / 2 >= ix && x + w / 2 < ix + iw && y + h / 2 >= iy && y + h / 2 < iy + ih)
        << "OK lies over the menu's Interface button, as the player saw it";
    world_click_at(x + w / 2, y + h / 2);
    EXPECT_EQ(exit_confirm_poll(&game_menu), EXIT_CONFIRM_NONE) << "the click pressed a menu button";
    EXPECT_TRUE(exit_confirm_is_active(&game_menu));
    poll_note();
    EXPECT_FALSE(death_notice_is_open(&note)) << "OK closed the note";
    /* again, and Escape this time: the note's, never the menu's */
    ASSERT_NO_FATAL_FAILURE(die_and_stand_up());
    key(ALLEGRO_KEY_ESCAPE);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(exit_confirm_poll(&game_menu), EXIT_CONFIRM_NONE) << "Escape worked the menu behind the note";
    EXPECT_TRUE(exit_confirm_is_active(&game_menu));
    poll_note();
    EXPECT_FALSE(death_notice_is_open(&note)) << "Escape on the note is its OK";
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(exit_confirm_poll(&game_menu), EXIT_CONFIRM_CANCEL) << "the menu answers once it is gone";
}

/* The note alone over the world, an open window behind it that Escape
 * would close: Escape is the note's OK. It opens no game menu over the
 * note and closes nothing behind it; the next press is the world's again. */
TEST_F(DeathNoteInput, EscapeOnTheNoteAloneIsItsOkAndOpensNothing) {
    key(ALLEGRO_KEY_O);
    ASSERT_TRUE(friends.visible) << "the friends window lies behind the note";
    ASSERT_NO_FATAL_FAILURE(die_and_stand_up());
    key(ALLEGRO_KEY_ESCAPE);
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(wi.exit_confirm_requested, 0) << "the game menu was asked for over the note";
    EXPECT_TRUE(friends.visible) << "Escape closed the window behind the note";
    poll_note();
    EXPECT_FALSE(death_notice_is_open(&note)) << "Escape on the note is its OK";
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(friends.visible) << "with the note gone Escape closes the window in front again";
}

/* Enter on the note is its OK, as its button says ("[Enter or Escape]"):
 * it closes the note and opens no chat line (the chat opens its line on
 * the Enter's character, which came after the key-down closed the note);
 * the next Enter is the chat's again. */
TEST_F(DeathNoteInput, EnterOnTheNoteIsItsOkAndOpensNoChatLine) {
    for (int keycode : {ALLEGRO_KEY_ENTER, ALLEGRO_KEY_PAD_ENTER}) {
        SCOPED_TRACE(keycode);
        ASSERT_NO_FATAL_FAILURE(die_and_stand_up());
        key(keycode);
        poll_note();
        event(ALLEGRO_EVENT_KEY_CHAR, keycode, '\r');
        event(ALLEGRO_EVENT_KEY_UP, keycode);
        EXPECT_FALSE(death_notice_is_open(&note)) << "Enter on the note is its OK";
        EXPECT_FALSE(chat_ui_is_active(&chat)) << "the same Enter opened the chat's line";
    }
    key(ALLEGRO_KEY_ENTER);
    event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_ENTER);
    EXPECT_TRUE(chat_ui_is_active(&chat)) << "with the note gone Enter opens the chat";
}

double g_death_clock = 0;
double death_clock() { return g_death_clock; }

/* The chat's line of the death and the banner across the screen say the
 * same seconds: a line written three seconds after the death (the loop
 * busy elsewhere when it came) says 2, as the banner does then, not the
 * whole delay of 5. */
TEST_F(DeathNoteInput, TheChatsLineSaysTheBannersSeconds) {
    server_view_init_defaults(&g_server_view);
    ASSERT_DOUBLE_EQ(g_server_view.respawn_delay_sec, 5.0);
    RemoteEntity *me = entity_manager_get(1);
    ASSERT_NE(me, nullptr);
    me->is_dead = 1;
    me->death_start = 50.0;
    g_death_clock = 53.0;
    screen_clock_set(death_clock);
    death_notice_update(&note, me, 1920, 1080);
    screen_clock_set(nullptr);
    ASSERT_GE(chat.log_count, 1);
    const ChatLogEntry &last = chat.log[(chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES];
    EXPECT_STREQ(last.text, "You died. You stand up at the spawn in 2 s.");
    EXPECT_STREQ(client_local_death_banner(me, 53.0).line, "You stand up at the spawn in 2 s");
    me->is_dead = 0;
    me->death_start = 0;
}

} // namespace
