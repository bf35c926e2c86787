/* The login form driven by synthetic events: validation, Enter only from the
 * entries, buttons inert while a request is out, what was typed kept across
 * mode changes, the replies; then a real account against the stand-in
 * server. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "screen_fixture.h"
#include "test_server_config.h"
#include "ui/login_screen.h"
#include "vaskoro/n_network_msg.h"

namespace {

using namespace screen_test;

class LoginScreenTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        login_screen_init(&ls, font, 1024, 768);
        ASSERT_NE(ls.gui, nullptr);
        draw();
    }
    void TearDown() override {
        login_screen_destroy(&ls);
        ScreenTest::TearDown();
    }
    void draw() {
        on_bitmap(1024, 768, [&] { login_screen_draw(&ls, 1024, 768); });
    }
    SendFn sender() {
        return [this](const ALLEGRO_EVENT &ev) { login_screen_process_event(&ls, ev); };
    }
    void click(int id) {
        click_widget(ls.gui, id, sender());
        draw();
    }
    std::string status() { return n_gui_label_get_text(ls.gui, ls.lbl_status); }
    void fill(const char *name, const char *pass, const char *confirm = nullptr) {
        n_gui_textarea_set_text(ls.gui, ls.txt_name, name);
        n_gui_textarea_set_text(ls.gui, ls.txt_password, pass);
        if (confirm) n_gui_textarea_set_text(ls.gui, ls.txt_confirm, confirm);
    }
    LoginScreen ls{};
};

TEST_F(LoginScreenTest, ValidationAndSubmitWithoutAConnection) {
    struct Case {
        const char *name, *pass;
        const char *status;
    } cases[] = {{"abc", "123456", "Connecting..."},
                 {"ab", "123456", "Name too short"},
                 {"abc", "12345", "Password too short"},
                 {"", "", "Name too short"}};
    for (const auto &c : cases) {
        fill(c.name, c.pass);
        click(ls.btn_submit);
        EXPECT_EQ(status(), c.status) << c.name << "/" << c.pass;
        const bool valid = std::string(c.status) == "Connecting...";
        EXPECT_EQ(ls.state, valid ? LOGIN_STATE_WAITING : LOGIN_STATE_INPUT);
        login_screen_submit(&ls, nullptr);
        EXPECT_EQ(ls.state, LOGIN_STATE_INPUT);
        if (valid) {
            EXPECT_EQ(status(), "Not connected to server");
        }
    }
    /* create mode wants the same password twice */
    click(ls.btn_toggle);
    ASSERT_EQ(ls.mode, LOGIN_MODE_CREATE);
    fill("abc", "123456", "1234567");
    click(ls.btn_submit);
    EXPECT_EQ(status(), "Passwords do not match");
    fill("abc", "123456", "123456");
    click(ls.btn_submit);
    EXPECT_EQ(ls.state, LOGIN_STATE_WAITING);
}

TEST_F(LoginScreenTest, EnterSubmitsFromTheEntriesOnly) {
    auto enter_from = [&](int widget) {
        ls.state = LOGIN_STATE_INPUT;
        n_gui_set_focus(ls.gui, widget);
        press(ALLEGRO_KEY_ENTER, sender(), '\r');
        draw();
        return ls.state == LOGIN_STATE_WAITING;
    };
    fill("tester", "secret1");
    EXPECT_TRUE(enter_from(ls.txt_name));
    EXPECT_TRUE(enter_from(ls.txt_password));
    EXPECT_FALSE(enter_from(ls.btn_toggle));
    ls.state = LOGIN_STATE_INPUT;
    if (ls.mode != LOGIN_MODE_CREATE) click(ls.btn_toggle);
    fill("tester", "secret1", "secret1");
    EXPECT_TRUE(enter_from(ls.txt_confirm));
}

TEST_F(LoginScreenTest, ButtonsAreInertWhileARequestIsOut) {
    for (LoginScreenState st : {LOGIN_STATE_WAITING, LOGIN_STATE_SENT}) {
        ls.state = st;
        fill("ab", "1");
        click(ls.btn_submit);
        click(ls.btn_toggle);
        EXPECT_EQ(ls.state, st);
        EXPECT_EQ(ls.mode, LOGIN_MODE_LOGIN);
        EXPECT_EQ(status(), "");
    }
}

/* What was typed stays typed across Login / Create Account, both ways:
 * the remembered name, a name and password typed before switching, and
 * focus on the first entry still empty. */
TEST_F(LoginScreenTest, TypedNameAndPasswordSurviveModeChanges) {
    login_screen_destroy(&ls);
    TempWorkdir::write("config/last_login.txt", "bob\r\n");
    login_screen_init(&ls, font, 1024, 768);
    draw();
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_name), "bob");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_password);
    auto typed = [&] {
        return std::string(n_gui_textarea_get_text(ls.gui, ls.txt_name)) + "/" +
               n_gui_textarea_get_text(ls.gui, ls.txt_password);
    };
    click(ls.btn_toggle);
    EXPECT_EQ(ls.mode, LOGIN_MODE_CREATE);
    EXPECT_EQ(typed(), "bob/");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_password);
    fill("carol", "hunter22");
    click(ls.btn_toggle);
    EXPECT_EQ(ls.mode, LOGIN_MODE_LOGIN);
    EXPECT_EQ(ls.txt_confirm, -1);
    EXPECT_EQ(typed(), "carol/hunter22");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_password);
    /* the record holds the password only for the rebuild */
    EXPECT_STREQ(ls.typed_password, "");
    fill("dave", "secret1");
    click(ls.btn_toggle);
    EXPECT_EQ(ls.mode, LOGIN_MODE_CREATE);
    EXPECT_EQ(typed(), "dave/secret1");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_confirm), "");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_confirm);
    /* the kept fields are what Create Account sends */
    n_gui_textarea_set_text(ls.gui, ls.txt_confirm, "secret1");
    click(ls.btn_submit);
    EXPECT_EQ(ls.state, LOGIN_STATE_WAITING) << status();
    /* an empty form stays empty and starts at the name */
    ls.state = LOGIN_STATE_INPUT;
    fill("", "");
    click(ls.btn_toggle);
    EXPECT_EQ(typed(), "/");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_name);
}

/* The keyboard way: the password typed, Tab past Login to Create Account,
 * Enter; the create form has both and waits for the confirmation. */
TEST_F(LoginScreenTest, CreateAccountByTheKeyboardKeepsTheFields) {
    login_screen_destroy(&ls);
    TempWorkdir::write("config/last_login.txt", "erin\n");
    login_screen_init(&ls, font, 1024, 768);
    draw();
    ASSERT_EQ(n_gui_get_focus(ls.gui), ls.txt_password);
    n_gui_textarea_set_text(ls.gui, ls.txt_password, "secret1");
    press(ALLEGRO_KEY_TAB, sender(), '\t');
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.btn_submit);
    press(ALLEGRO_KEY_TAB, sender(), '\t');
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.btn_toggle);
    press(ALLEGRO_KEY_ENTER, sender(), '\r');
    draw();
    ASSERT_EQ(ls.mode, LOGIN_MODE_CREATE);
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_name), "erin");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_password), "secret1");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_confirm);
    n_gui_textarea_set_text(ls.gui, ls.txt_confirm, "secret1");
    press(ALLEGRO_KEY_ENTER, sender(), '\r');
    EXPECT_EQ(ls.state, LOGIN_STATE_WAITING) << status();
}

TEST_F(LoginScreenTest, RepliesWithoutOptionalFields) {
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    add_int_to_msg(msg, 42);
    add_int_to_msg(msg, 1);
    add_int_to_msg(msg, 0);
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_LOGIN_ACK, msg), 1);
    delete_msg(&msg);
    EXPECT_TRUE(login_screen_done(&ls));
    EXPECT_EQ(ls.entity_id, 42);
    EXPECT_EQ(ls.first_login, 1);
    EXPECT_STREQ(ls.map_id, "world_valdor");

    ASSERT_TRUE(create_msg(&msg));
    {
        LogCapture log;
        EXPECT_EQ(login_screen_handle_message(&ls, MSG_LOGIN_REJECT, msg), 1);
        EXPECT_TRUE(log.has("Login rejected: (no reason)"));
    }
    EXPECT_EQ(status(), "Login rejected");
    EXPECT_EQ(ls.state, LOGIN_STATE_INPUT);
    /* a name check answer outside the check state only is consumed */
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_ACCOUNT_CHECK_ACK, msg), 1);
    EXPECT_EQ(status(), "Login rejected");
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_ACCOUNT_CREATE_ACK, msg), 1);
    EXPECT_EQ(status(), "Account creation failed");
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_STAT_ROLL_RESULT, msg), 0);
    delete_msg(&msg);
}

/* The window's title says what the form does: "Create Account" while it
 * creates one, "Login" again after Back to Login. */
TEST_F(LoginScreenTest, TheWindowIsTitledByItsMode) {
    auto title = [&] { return std::string(n_gui_get_window(ls.gui, ls.win_id)->title); };
    EXPECT_EQ(title(), "Login");
    click(ls.btn_toggle);
    ASSERT_EQ(ls.mode, LOGIN_MODE_CREATE);
    EXPECT_EQ(title(), "Create Account");
    click(ls.btn_toggle);
    EXPECT_EQ(title(), "Login");
}

/* Both forms are laid out alike: "Create Account" stands on the same spot
 * (the button that opens the form, then the one that sends it), the
 * window keeps its place and size, and the form holds no empty lower part:
 * the status line is the last thing in it until a refusal brings a detail,
 * which the window grows to hold. */
TEST_F(LoginScreenTest, CreateAccountStaysWhereItWasAndTheFormHasNoEmptyPart) {
    auto rect = [&](int id) {
        float x = 0, y = 0, w = 0, h = 0;
        EXPECT_TRUE(n_gui_widget_screen_rect(ls.gui, id, &x, &y, &w, &h));
        return std::vector<float>{x, y, w, h};
    };
    auto window = [&] {
        const N_GUI_WINDOW *w = n_gui_get_window(ls.gui, ls.win_id);
        return std::vector<float>{w->x, w->y, w->w, w->h};
    };
    auto last_bottom = [&] {
        float bottom = 0;
        for (int id : {ls.btn_submit, ls.btn_toggle, ls.btn_exit, ls.lbl_status}) {
            const std::vector<float> r = rect(id);
            bottom = std::max(bottom, r[1] + r[3]);
        }
        return bottom;
    };
    EXPECT_STREQ(n_gui_button_get_label(ls.gui, ls.btn_toggle), "Create Account");
    const std::vector<float> create_at = rect(ls.btn_toggle), login_window = window();
    EXPECT_LE(login_window[1] + login_window[3] - last_bottom(), 16.0f) << "an empty lower part";
    click(ls.btn_toggle);
    ASSERT_EQ(ls.mode, LOGIN_MODE_CREATE);
    EXPECT_STREQ(n_gui_button_get_label(ls.gui, ls.btn_submit), "Create Account");
    EXPECT_EQ(rect(ls.btn_submit), create_at) << "the words stay where the pointer is";
    EXPECT_EQ(window(), login_window) << "the window neither moves nor resizes";
    /* a refusal's detail: the window grows downwards to hold it */
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    add_strdup_to_msg(msg, "server.mod.banned");
    add_strdup_to_msg(msg, "Spamming the market square");
    add_int_to_msg(msg, 3900);
    login_screen_handle_message(&ls, MSG_LOGIN_REJECT, msg);
    delete_msg(&msg);
    draw();
    const std::vector<float> grown = window(), detail = rect(ls.lbl_detail);
    EXPECT_EQ(grown[1], login_window[1]) << "its top stays";
    EXPECT_LE(detail[1] + detail[3], grown[1] + grown[3]);
    fill("abc", "123456", "123456");
    click(ls.btn_submit);
    EXPECT_EQ(window(), login_window) << "back to its size with the detail gone";
}

/* A banned account's refusal brings the moderator's reason and the time
 * the ban still runs: they show under the status, inside the window, and
 * the next status clears them. */
TEST_F(LoginScreenTest, ABanRefusalSaysWhyAndForHowLong) {
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    add_strdup_to_msg(msg, "server.mod.banned");
    add_strdup_to_msg(msg, "Spamming the market square");
    add_int_to_msg(msg, 3900);
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_LOGIN_REJECT, msg), 1);
    delete_msg(&msg);
    draw();
    EXPECT_EQ(ls.state, LOGIN_STATE_INPUT);
    ASSERT_GE(ls.lbl_detail, 0);
    EXPECT_STREQ(n_gui_label_get_text(ls.gui, ls.lbl_detail),
                 "Reason: Spamming the market square · Ends in 1 h 5 min");
    const N_GUI_WINDOW *w = n_gui_get_window(ls.gui, ls.win_id);
    float x, y, dw, dh;
    ASSERT_TRUE(n_gui_widget_screen_rect(ls.gui, ls.lbl_detail, &x, &y, &dw, &dh));
    EXPECT_LE(y + dh, w->y + w->h);
    EXPECT_TRUE(n_gui_label_fits(ls.gui, ls.lbl_detail, nullptr, nullptr));
    fill("abc", "123456");
    click(ls.btn_submit);
    EXPECT_EQ(status(), "Connecting...");
    EXPECT_STREQ(n_gui_label_get_text(ls.gui, ls.lbl_detail), "");
}

/* A login refused for its account's pace of tries says so in words that
 * fit the window, never the key. */
TEST_F(LoginScreenTest, ARefusalForTooManyTriesSaysToWait) {
    TempWorkdir::write("assets/locale/en.json",
                       TempWorkdir::read(std::string(VASKORO_SOURCE_DIR) + "/assets/locale/en.json"));
    ASSERT_EQ(loc_init("en"), 0);
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    add_strdup_to_msg(msg, "server.login.too_many_tries");
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_LOGIN_REJECT, msg), 1);
    delete_msg(&msg);
    draw();
    EXPECT_EQ(ls.state, LOGIN_STATE_INPUT);
    EXPECT_EQ(status(), "Too many tries; wait a few seconds");
    EXPECT_TRUE(n_gui_label_fits(ls.gui, ls.lbl_status, nullptr, nullptr));
}

/* A refused login forgets the password it was refused with: the next
 * one is typed into an empty field (the name stays, the focus waits in
 * the password), never appended to the wrong one. */
TEST_F(LoginScreenTest, ARefusedPasswordIsForgottenAndTheNextIsTypedAfresh) {
    fill("bob", "wrong-one");
    n_gui_set_focus(ls.gui, ls.txt_name);
    ls.state = LOGIN_STATE_SENT;
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    add_strdup_to_msg(msg, "server.account.bad_password");
    EXPECT_EQ(login_screen_handle_message(&ls, MSG_LOGIN_REJECT, msg), 1);
    delete_msg(&msg);
    draw();
    EXPECT_EQ(ls.state, LOGIN_STATE_INPUT);
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_name), "bob");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_password), "");
    EXPECT_EQ(n_gui_get_focus(ls.gui), ls.txt_password);
    /* what is typed next is the whole password */
    for (char c : std::string("right-one")) press(0, sender(), c);
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_password), "right-one");
}

/* Feeds the screen every reply of the bot's connection until pred holds. */
template <class Pred>
bool pump(GameBot &bot, LoginScreen &ls, Pred pred) {
    for (int i = 0; i < 50 && !pred(); i++) {
        BotMsg m = bot.next();
        if (m.type < 0) return pred();
        N_STR *raw = new_nstr(m.raw.size() + 1);
        memcpy(raw->data, m.raw.data(), m.raw.size());
        raw->written = m.raw.size();
        NETW_MSG *msg = make_msg_from_str(raw);
        free_nstr(&raw);
        if (!msg) continue;
        int type = -1;
        get_int_from_msg(msg, &type);
        login_screen_handle_message(&ls, type, msg);
        delete_msg(&msg);
    }
    return pred();
}

TEST_F(LoginScreenTest, AccountAndLoginAgainstTheStandInServer) {
    TempWorkdir::write("assets/locale/en.json",
                       TempWorkdir::read(std::string(VASKORO_SOURCE_DIR) + "/assets/locale/en.json"));
    ASSERT_EQ(loc_init("en"), 0);
    ServerConfig cfg = test_server_config(wd);
    GameServer *srv = game_server_start(&cfg);
    ASSERT_NE(srv, nullptr);
    GameBot bot;
    ASSERT_TRUE(bot.connect(game_server_port(srv)));
    bot.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
    ASSERT_GE(bot.wait_for(MSG_ASSET_MANIFEST).type, 0);
    bot.pending.clear();

    auto submit = [&] {
        click(ls.btn_submit);
        ASSERT_EQ(ls.state, LOGIN_STATE_WAITING) << status();
        LogCapture log;
        login_screen_submit(&ls, bot.netw);
        EXPECT_EQ(ls.state, LOGIN_STATE_SENT);
        EXPECT_FALSE(log.has("not encrypted")); /* loopback */
    };
    click(ls.btn_toggle);
    fill("tester", "secret1", "secret1");
    submit();
    /* the new account logs straight in: the login form holds what was
     * typed, says so and has the login request due */
    ASSERT_TRUE(pump(bot, ls, [&] { return ls.state != LOGIN_STATE_SENT; }));
    ASSERT_EQ(ls.state, LOGIN_STATE_WAITING) << status();
    draw();
    EXPECT_EQ(ls.mode, LOGIN_MODE_LOGIN);
    EXPECT_EQ(ls.txt_confirm, -1);
    EXPECT_EQ(status(), "Account created! Logging in...");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_name), "tester");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_password), "secret1");
    login_screen_submit(&ls, bot.netw);
    ASSERT_TRUE(pump(bot, ls, [&] { return login_screen_done(&ls); })) << status();
    EXPECT_GE(ls.entity_id, 0);
    EXPECT_EQ(ls.first_login, 1);
    EXPECT_STREQ(ls.last_name, "tester");

    /* the rest on a fresh screen and connection, as after leaving the game */
    bot.close();
    login_screen_destroy(&ls);
    login_screen_init(&ls, font, 1024, 768);
    draw();
    ASSERT_TRUE(bot.connect(game_server_port(srv)));
    bot.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
    ASSERT_GE(bot.wait_for(MSG_ASSET_MANIFEST).type, 0);
    bot.pending.clear();

    /* the same name again is refused with the server's localised reason */
    click(ls.btn_toggle);
    fill("tester", "secret1", "secret1");
    submit();
    ASSERT_TRUE(pump(bot, ls, [&] { return ls.state == LOGIN_STATE_INPUT; }));
    EXPECT_NE(status(), "");
    EXPECT_NE(status(), "Account creation failed");
    EXPECT_EQ(status().find("server."), std::string::npos) << status();
    EXPECT_DOUBLE_EQ(ls.shake_start, g_now);
    g_now += 0.1;
    draw();
    EXPECT_NE(ls.shake_offset, 0.0f);
    g_now += 0.35;
    draw();
    EXPECT_EQ(ls.shake_offset, 0.0f);
    EXPECT_EQ(ls.shake_start, -1);

    click(ls.btn_toggle);
    ASSERT_EQ(ls.mode, LOGIN_MODE_LOGIN);
    fill("tester", "wrong-pass");
    submit();
    ASSERT_TRUE(pump(bot, ls, [&] { return ls.state == LOGIN_STATE_INPUT; }));
    EXPECT_NE(status(), "Login rejected");
    EXPECT_EQ(status().find("server."), std::string::npos) << status();
    /* the refused password is gone, the name kept for the next try */
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_password), "");
    EXPECT_STREQ(n_gui_textarea_get_text(ls.gui, ls.txt_name), "tester");

    fill("tester", "secret1");
    submit();
    ASSERT_TRUE(pump(bot, ls, [&] { return login_screen_done(&ls); }));
    EXPECT_STREQ(ls.map_id, "world_valdor");
    EXPECT_GE(ls.entity_id, 0);
    login_screen_save_last_name(&ls);
    EXPECT_EQ(TempWorkdir::read("config/last_login.txt"), "tester\n");
    bot.close();
    game_server_stop(&srv);
}

}  // namespace
