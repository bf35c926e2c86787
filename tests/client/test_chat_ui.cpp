/* The chat box and the NPC dialog on a headless GUI context: the typed
 * commands as one table of lines and the requests read off the send path,
 * the /password line masked, sent through the session's path, wiped and
 * kept out of every log; the log ring, its scrolling and translated system
 * lines, blocked senders, bubbles cut on whole characters, the whisper
 * flash on an injected clock, the block list's bounds; the dialog's
 * buttons, digits, Escape and the keys it holds. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "ui/chat_ui.h"
#include "ui/client_ui_util.h"
#include "ui/screen_clock.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;

double g_now = 100.0;
double fake_clock() { return g_now; }

ALLEGRO_EVENT key_event(unsigned type, int keycode, int unichar = 0) {
    ALLEGRO_EVENT ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    return ev;
}

class ChatBox : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        screen_clock_set(fake_clock);
        g_now = 100.0;
        chat_ui_init(&ui, gui, font, 1920, 1080);
        chat_ui_set_local_name(&ui, "me");
    }
    void TearDown() override {
        chat_ui_destroy(&ui);
        screen_clock_set(nullptr);
        WindowTest::TearDown();
    }
    /* The newest n log lines as drawn, oldest first. */
    std::vector<std::string> newest(int n) {
        std::vector<std::string> out;
        for (int k = n; k >= 1; k--) {
            const int slot = (ui.log_head - k + CHAT_LOG_LINES) % CHAT_LOG_LINES;
            char row[512];
            chat_ui_format_entry(&ui, &ui.log[slot], row, sizeof(row));
            out.push_back(row);
        }
        return out;
    }
    void recv(int channel, int eid, const std::string &sender, const std::string &text, const std::string &target = "") {
        const WireMsg m = wire(MSG_CHAT_RECV, {channel, eid}, {sender, text, target});
        chat_ui_handle_recv(&ui, m.get());
    }
    int press(unsigned type, int keycode, int unichar = 0) {
        const ALLEGRO_EVENT ev = key_event(type, keycode, unichar);
        n_gui_process_event(gui, ev);
        return chat_ui_process_event(&ui, &ev, q.netw());
    }
    /* The entry's text area record. */
    N_GUI_TEXTAREA_DATA *entry() {
        return static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(gui, ui.input_textarea_id)->data);
    }
    ChatUI ui;
};

/* The bar and the log it draws lie under every window, even once a click
 * in the bar has raised it, and go with the HUD strips while the world map
 * is shown: the log covered a window's stats and a third of the map. */
TEST_F(ChatBox, TheBarAndItsLogLieUnderEveryWindowAndUnderTheWorldMap) {
    const int bag = n_gui_add_window(gui, "Character & Inventory", 0, 500, 600, 500);
    n_gui_set_focus(gui, ui.input_textarea_id); /* a click in the bar raises its window */
    n_gui_raise_window(gui, ui.input_win_id);
    int bar_at = -1, bag_at = -1, place = 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w->id == ui.input_win_id) bar_at = place;
        if (w->id == bag) bag_at = place;
        place++;
    }
    EXPECT_LT(bar_at, bag_at) << "the bar is drawn before the bag, under it";
    client_gui_hud_hide_begin(gui, nullptr, 0);
    EXPECT_FALSE(n_gui_window_is_open(gui, ui.input_win_id)) << "hidden under the map";
    EXPECT_TRUE(n_gui_window_is_open(gui, bag));
    client_gui_hud_hide_end(gui);
    EXPECT_TRUE(n_gui_window_is_open(gui, ui.input_win_id));
    /* a resize builds the bar again, in the same band */
    chat_ui_resize(&ui, 1000, 600);
    EXPECT_EQ(n_gui_window_get_zorder(gui, ui.input_win_id), N_GUI_ZORDER_FIXED);
}

TEST_F(ChatBox, TypedLinesAndCommands) {
    struct Row {
        const char *line;
        int channel_before;
        int type;              /* 0: nothing sent */
        std::vector<int> ints; /* after the sequence number */
        std::vector<std::string> strs;
        std::vector<std::string> system; /* lines appended, in order */
    };
    const char *unknown =
        "[System] Unknown command. Available: /say, /yell, /global, /tell, /t, /whisper, /w, /block, /unblock, "
        "/blocklist, /password, /help";
    const char *help =
        "[System] Commands: /say, /yell, /global, /tell, /t, /whisper, /w, /block, /unblock, /blocklist, /password, "
        "/help";
    const Row rows[] = {
        {"hello", CHAT_ZONE, MSG_CHAT_SEND, {CHAT_ZONE}, {"hello", ""}, {}},
        {"/TELL bob hi", CHAT_LOCAL, MSG_CHAT_SEND, {CHAT_WHISPER}, {"hi", "bob"}, {}},
        {"/w  bob  two words", CHAT_LOCAL, MSG_CHAT_SEND, {CHAT_WHISPER}, {"two words", "bob"}, {}},
        {"/tell bob", CHAT_LOCAL, 0, {}, {}, {"[System] Usage: /tell <name> <message>"}},
        {"/say hi there", CHAT_GLOBAL, MSG_CHAT_SEND, {CHAT_LOCAL}, {"hi there", ""}, {}},
        {"/Yell x", CHAT_LOCAL, MSG_CHAT_SEND, {CHAT_ZONE}, {"x", ""}, {}},
        {"/global x", CHAT_LOCAL, MSG_CHAT_SEND, {CHAT_GLOBAL}, {"x", ""}, {}},
        {"/say", CHAT_LOCAL, 0, {}, {}, {unknown}},
        {"/say ", CHAT_LOCAL, 0, {}, {}, {unknown}},
        {"/help", CHAT_LOCAL, 0, {}, {}, {help}},
        {"/HELP me", CHAT_LOCAL, 0, {}, {}, {help}},
        {"/helpme", CHAT_LOCAL, 0, {}, {}, {unknown}},
        {"/block   troll", CHAT_LOCAL, MSG_BLOCK_ADD, {}, {"troll"}, {}},
        {"/block ", CHAT_LOCAL, 0, {}, {}, {"[System] Usage: /block <name>"}},
        {"/UNBLOCK troll", CHAT_LOCAL, MSG_BLOCK_REMOVE, {}, {"troll"}, {}},
        {"/unblock   ", CHAT_LOCAL, 0, {}, {}, {"[System] Usage: /unblock <name>"}},
        {"/password onlyone", CHAT_LOCAL, 0, {}, {}, {"[System] Usage: /password <current> <new>"}},
        {"/blocklist", CHAT_LOCAL, 0, {}, {}, {"[System] Block list (2):", "[System]   - troll", "[System]   - ogre"}},
        {"/blocklist more", CHAT_LOCAL, 0, {}, {}, {"[System] Block list (2):", "[System]   - troll", "[System]   - ogre"}},
        {"/blocklistx", CHAT_LOCAL, 0, {}, {}, {unknown}},
    };
    const WireMsg list = wire(MSG_BLOCK_LIST_SYNC, {2}, {"troll", "ogre"});
    chat_ui_handle_block_list_sync(&ui, list.get());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        g_sent.clear();
        ui.active_channel = r.channel_before;
        const int lines_before = ui.log_count;
        chat_ui_send_line(&ui, q.netw(), r.line);
        if (r.type == 0) {
            EXPECT_TRUE(g_sent.empty());
        } else {
            ASSERT_EQ(g_sent.size(), 1u);
            EXPECT_EQ(g_sent[0].type, r.type);
            EXPECT_EQ(fields(g_sent[0]), r.ints);
            EXPECT_EQ(g_sent[0].strs, r.strs);
        }
        ASSERT_EQ(ui.log_count - lines_before, (int)r.system.size());
        if (!r.system.empty()) {
            EXPECT_EQ(newest((int)r.system.size()), r.system);
        }
    }
    /* the empty list has its own line */
    const WireMsg none = wire(MSG_BLOCK_LIST_SYNC, {0});
    chat_ui_handle_block_list_sync(&ui, none.get());
    chat_ui_send_line(&ui, q.netw(), "/blocklist");
    EXPECT_EQ(newest(1), std::vector<std::string>{"[System] Block list: (empty)"});
}

TEST_F(ChatBox, EnterSendsTheEntryAndWithoutAConnectionOnlyClearsIt) {
    EXPECT_FALSE(chat_ui_is_active(&ui));
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 0) << "keys walk while the input is closed";
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r'), 1);
    EXPECT_TRUE(chat_ui_is_active(&ui));
    for (char c : std::string("hey")) EXPECT_EQ(press(ALLEGRO_EVENT_KEY_CHAR, 0, c), 1);
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 1) << "a key while typing is the chat's";
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "hey");
    const int s = g_client_send_seq;
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r'), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, CHAT_LOCAL}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"hey", ""}));
    EXPECT_FALSE(chat_ui_is_active(&ui));
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "");

    /* no connection: nothing goes out, the entry is emptied all the same */
    g_sent.clear();
    ALLEGRO_EVENT enter = key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    chat_ui_process_event(&ui, &enter, nullptr);
    n_gui_textarea_set_text(gui, ui.input_textarea_id, "lost");
    chat_ui_process_event(&ui, &enter, nullptr);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "");
    /* Escape going down ends the input as well */
    chat_ui_process_event(&ui, &enter, nullptr);
    n_gui_textarea_set_text(gui, ui.input_textarea_id, "never");
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(chat_ui_is_active(&ui));
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "");
}

TEST_F(ChatBox, AnotherFieldTakingTheKeyboardEndsTheInput) {
    const int win = n_gui_add_window(gui, "Other", 400, 100, 200, 100);
    const int field = n_gui_add_textarea(gui, win, 10, 10, 150, 24, 0, 32, nullptr, nullptr);
    press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    n_gui_textarea_set_text(gui, ui.input_textarea_id, "half a line");
    n_gui_set_focus(gui, field);
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r'), 0) << "that field's Enter";
    EXPECT_FALSE(chat_ui_is_active(&ui));
    EXPECT_TRUE(g_sent.empty());
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "half a line") << "kept for later";
    /* a click on the entry gives it back, text and all */
    n_gui_set_focus(gui, ui.input_textarea_id);
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 1);
    EXPECT_TRUE(chat_ui_is_active(&ui));
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "half a line");
}

TEST_F(ChatBox, PasswordLineIsMaskedSentOnceAndWipedFromEveryCopy) {
    LogCapture log;
    press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    for (char c : std::string("/PassWord Xyzzy-old Plugh-new1")) press(ALLEGRO_EVENT_KEY_CHAR, 0, c);
    EXPECT_EQ(entry()->mask_char, '*') << "drawn masked while typed";
    draw();
    q.take();
    const int lines = ui.log_count;
    press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
    /* sent through the session's path, which keeps the new one until 329 */
    std::vector<BotMsg> out = q.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, MSG_CHANGE_PASSWORD);
    EXPECT_EQ(out[0].strs, (std::vector<std::string>{"Xyzzy-old", "Plugh-new1"}));
    /* the entry's buffer holds no byte of it, and the mask is off again */
    const N_GUI_TEXTAREA_DATA *td = entry();
    for (size_t i = 0; i < td->text_alloc; i++) ASSERT_EQ(td->text[i], 0) << i;
    EXPECT_EQ(td->mask_char, 0);
    /* never in the chat log or the process log; the plain connection is said once */
    ASSERT_EQ(ui.log_count, lines + 1);
    EXPECT_EQ(newest(1), std::vector<std::string>{
                             "[System] This connection is not encrypted: the password travels readable."});
    for (int i = 0; i < ui.log_count; i++) {
        EXPECT_EQ(std::strstr(ui.log[i].text, "Xyzzy"), nullptr);
        EXPECT_EQ(std::strstr(ui.log[i].text, "Plugh"), nullptr);
    }
    chat_ui_send_line(&ui, q.netw(), "/password a1b2c3 d4e5f6");
    EXPECT_EQ(ui.log_count, lines + 1) << "the warning comes once";
    EXPECT_EQ(log.text().find("Xyzzy"), std::string::npos);
    EXPECT_EQ(log.text().find("Plugh"), std::string::npos);
    EXPECT_TRUE(chat_ui_is_password_line("/password "));
    EXPECT_FALSE(chat_ui_is_password_line("/passwordx"));
}

TEST_F(ChatBox, LogRingScrollAndTranslatedSystemLines) {
    for (int i = 1; i <= 101; i++) chat_ui_add_system(&ui, ("line " + std::to_string(i)).c_str());
    EXPECT_EQ(ui.log_count, CHAT_LOG_LINES);
    EXPECT_STREQ(ui.log[0].text, "line 101") << "the 101st overwrote the oldest";
    /* the wheel over the log stops 8 lines short of the oldest */
    float x, y, w, h;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.input_textarea_id, &x, &y, &w, &h));
    ALLEGRO_EVENT wheel = mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 10, y - 20, 0);
    wheel.mouse.dz = 500;
    EXPECT_EQ(chat_ui_process_event(&ui, &wheel, q.netw()), 1);
    EXPECT_EQ(ui.scroll_offset, CHAT_LOG_LINES - CHAT_VISIBLE_LINES);
    EXPECT_STREQ(ui.log[chat_ui_row_slot(&ui, 0)].text, "line 2");
    wheel.mouse.dz = -3;
    chat_ui_process_event(&ui, &wheel, q.netw());
    EXPECT_EQ(ui.scroll_offset, CHAT_LOG_LINES - CHAT_VISIBLE_LINES - 3);
    draw();
    /* a new line brings the view back to the newest */
    TempWorkdir dir;
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "ui.x": "Translated %s %n"})");
    ASSERT_EQ(loc_init("en"), 0);
    recv(CHAT_SYSTEM, -1, "", "ui.x");
    EXPECT_EQ(ui.scroll_offset, 0);
    EXPECT_EQ(newest(1), std::vector<std::string>{"[System] Translated %s %n"}) << "shown as data, never a format";
    recv(CHAT_ZONE, 9, "bob", "hi");
    recv(CHAT_GLOBAL, 9, "bob", "yo");
    recv(7, 9, "bob", "odd");
    EXPECT_EQ(newest(3), (std::vector<std::string>{"[Zone] bob: hi", "[Global] bob: yo", "[?] bob: odd"}));
    draw();
}

/* A mute's System line carries the seconds it runs and the moderator's
 * reason after the usual fields: the player reads them with the line. */
TEST_F(ChatBox, AMuteSaysItsReasonAndTime) {
    TempWorkdir dir;
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "server.mod.muted_by": "A moderator muted you", "server.mod.muted": "You are muted"})");
    ASSERT_EQ(loc_init("en"), 0);
    const struct {
        const char *key;
        int seconds;
        const char *reason, *shown;
    } rows[] = {
        {"server.mod.muted_by", 300, "spam", "[System] A moderator muted you — Reason: spam · Ends in 5 min"},
        {"server.mod.muted", 250, "", "[System] You are muted — Ends in 4 min 10 s"},
        {"server.mod.muted", 0, "%s %n", "[System] You are muted — Reason: %s %n"},
    };
    for (const auto &r : rows) {
        const WireMsg m = wire(MSG_CHAT_RECV, {CHAT_SYSTEM, -1, r.seconds}, {"", r.key, "", r.reason});
        chat_ui_handle_recv(&ui, m.get());
        EXPECT_EQ(newest(1), std::vector<std::string>{r.shown}) << r.key;
    }
    /* a System line without them reads as before */
    recv(CHAT_SYSTEM, -1, "", "server.mod.muted");
    EXPECT_EQ(newest(1), std::vector<std::string>{"[System] You are muted"});
}

TEST_F(ChatBox, BlockedSendersBubblesAndWhispers) {
    const WireMsg list = wire(MSG_BLOCK_LIST_SYNC, {1}, {"troll"});
    chat_ui_handle_block_list_sync(&ui, list.get());
    RemoteEntity *me = entity_manager_get(1);
    ASSERT_NE(me, nullptr);
    recv(CHAT_LOCAL, 1, "troll", "boo");
    EXPECT_EQ(ui.log_count, 0);
    EXPECT_STREQ(me->bubble_text, "") << "no bubble either";
    recv(CHAT_SYSTEM, -1, "", "troll was muted");
    EXPECT_EQ(ui.log_count, 1) << "a system line naming the sender is shown";
    recv(CHAT_LOCAL, 1, "Troll", "case counts");
    EXPECT_EQ(ui.log_count, 2);

    /* bubbles: 64 bytes give 60 and "...", cut before a character that does not fit */
    recv(CHAT_LOCAL, 1, "ann", std::string(64, 'a'));
    EXPECT_EQ(std::string(me->bubble_text), std::string(60, 'a') + "...");
    EXPECT_DOUBLE_EQ(me->bubble_start, 100.0);
    recv(CHAT_LOCAL, 1, "ann", std::string(59, 'b') + "\xc3\xa9" + "cccc");
    EXPECT_EQ(std::string(me->bubble_text), std::string(59, 'b') + "...");
    recv(CHAT_LOCAL, 1, "ann", std::string(63, 'd'));
    EXPECT_EQ(std::string(me->bubble_text), std::string(63, 'd'));
    recv(CHAT_ZONE, 1, "ann", "zone lines make no bubble");
    EXPECT_EQ(std::string(me->bubble_text), std::string(63, 'd'));

    /* a whisper flashes the log for 2.5 s; the echo of one's own reads sender -> target */
    g_now = 200.0;
    recv(CHAT_WHISPER, 4, "me", "hi", "bob");
    EXPECT_DOUBLE_EQ(ui.whisper_notify_until, 202.5);
    EXPECT_EQ(newest(1), std::vector<std::string>{"[Whisper] me -> bob: hi"});
    recv(CHAT_WHISPER, 4, "bob", "psst", "me");
    EXPECT_EQ(newest(1), std::vector<std::string>{"[Whisper] bob: psst"});
    g_now = 201.0;
    draw();

    /* the block list: negative is empty, 250 keep 200 */
    const WireMsg negative = wire(MSG_BLOCK_LIST_SYNC, {-3}, {"x"});
    chat_ui_handle_block_list_sync(&ui, negative.get());
    EXPECT_EQ(ui.blocked_count, 0);
    std::vector<std::string> many;
    for (int i = 0; i < 250; i++) many.push_back("n" + std::to_string(i));
    const WireMsg big = wire(MSG_BLOCK_LIST_SYNC, {250}, many);
    chat_ui_handle_block_list_sync(&ui, big.get());
    EXPECT_EQ(ui.blocked_count, CHAT_BLOCKED_MAX);
    EXPECT_STREQ(ui.blocked[199], "n199");
}

TEST_F(ChatBox, DialogButtonsDigitsAndEscape) {
    std::vector<std::string> strs = {"Villager", "dialog.greet"};
    for (int i = 1; i <= 20; i++) {
        strs.push_back("kw" + std::to_string(i));
        strs.push_back("choice " + std::to_string(i));
    }
    const WireMsg twenty = wire(MSG_NPC_DIALOG, {2050, 20}, strs);
    chat_ui_handle_npc_dialog(&ui, twenty.get());
    ASSERT_TRUE(ui.dialog.active);
    EXPECT_EQ(ui.dialog.choice_count, CHAT_DIALOG_CHOICES);
    ASSERT_GE(ui.dialog_win_id, 0);
    EXPECT_STREQ(ui.dialog.dialog_text, "dialog.greet") << "an unknown key shows as itself";
    for (int i = 0; i < CHAT_DIALOG_CHOICES; i++) {
        const N_GUI_WIDGET *b = n_gui_get_widget(gui, ui.btn_dialog_choices[i]);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_FLOAT_EQ(b->y, (float)ui.dialog_label_h + 26.0f + 34.0f * (float)i) << i;
        EXPECT_EQ(std::string(n_gui_button_get_label(gui, b->id)), std::to_string(i + 1) + ". choice " + std::to_string(i + 1));
    }
    EXPECT_TRUE(chat_ui_is_active(&ui));
    /* every key is the dialog's while it is open */
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 1);
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_W), 1);
    const int s = g_client_send_seq;
    EXPECT_EQ(press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_9, '9'), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_NPC_DIALOG_REPLY);
    EXPECT_EQ(g_sent[0].ints, std::vector<int>{s + 1});
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"kw9"});
    EXPECT_TRUE(ui.dialog.active) << "open until the server answers";

    /* eight choices: digit 9 sends nothing; a clicked button goes on the next pass */
    g_sent.clear();
    std::vector<std::string> eight = {"Villager", "dialog.next"};
    for (int i = 1; i <= 8; i++) {
        eight.push_back("k" + std::to_string(i));
        eight.push_back("t" + std::to_string(i));
    }
    const WireMsg next = wire(MSG_NPC_DIALOG, {2050, 8}, eight);
    chat_ui_handle_npc_dialog(&ui, next.get());
    press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_9, '9');
    EXPECT_TRUE(g_sent.empty());
    click(ui.btn_dialog_choices[2]);
    const ALLEGRO_EVENT timer = key_event(ALLEGRO_EVENT_TIMER, 0);
    chat_ui_process_event(&ui, &timer, q.netw());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"k3"});
    const ALLEGRO_EVENT down = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 5, 5, 1);
    EXPECT_EQ(chat_ui_process_event(&ui, &down, q.netw()), 1) << "the world gets no click under a dialog";

    /* Escape says END and closes */
    g_sent.clear();
    press(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE, 27);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"END"});
    EXPECT_FALSE(ui.dialog.active);
    EXPECT_LT(ui.dialog_win_id, 0);
    EXPECT_FALSE(chat_ui_is_active(&ui));
    /* a dialog without text ends it */
    chat_ui_handle_npc_dialog(&ui, next.get());
    const WireMsg end = wire(MSG_NPC_DIALOG, {2050, 0}, {"Villager", ""});
    chat_ui_handle_npc_dialog(&ui, end.get());
    EXPECT_FALSE(ui.dialog.active);
}

TEST_F(ChatBox, DialogTextWrapsAtItsWidth) {
    /* the built-in font is 8 px a character: 76 fit in 608 px */
    EXPECT_EQ(chat_ui_dialog_line_count(font, std::string(76, 'a').c_str(), 608, 64), 1);
    EXPECT_EQ(chat_ui_dialog_line_count(font, std::string(77, 'a').c_str(), 608, 64), 2);
    /* a break at the last blank, leading blanks of a line skipped */
    const std::string words = std::string(70, 'a') + " " + std::string(10, 'b') + "   " + std::string(5, 'c');
    EXPECT_EQ(chat_ui_dialog_line_count(font, words.c_str(), 608, 64), 2);
    EXPECT_EQ(chat_ui_dialog_line_count(font, std::string(10000, 'x').c_str(), 608, 64), 64);
    EXPECT_EQ(chat_ui_dialog_line_count(font, "", 608, 64), 0);
    EXPECT_EQ(chat_ui_dialog_line_count(nullptr, "abc", 608, 64), 0);
    /* the label takes one line more than the text */
    const WireMsg m = wire(MSG_NPC_DIALOG, {2050, 0}, {"", std::string(77, 'a')});
    chat_ui_handle_npc_dialog(&ui, m.get());
    EXPECT_STREQ(ui.dialog.npc_name, "NPC");
    EXPECT_FLOAT_EQ((float)ui.dialog_label_h, 22.0f * 3) << "the built-in font's lines count 22 px";
}

/* A line longer than the panel is wide wraps onto the rows above it at
 * its blanks (a word wider than a row between characters): nothing of it
 * is drawn past the panel, every piece is kept, and the lines before it
 * move up. The wheel still reaches the oldest line. */
TEST_F(ChatBox, LongLinesWrapWithinThePanel) {
    chat_ui_destroy(&ui);
    n_gui_set_display_size(gui, 1000, 600);
    chat_ui_init(&ui, gui, font, 1000, 600);
    chat_ui_add_system(&ui, "before");
    std::string words;
    while (words.size() < 150) words += "wolves ";
    words.pop_back();
    const std::string unbroken(120, 'x');
    recv(CHAT_LOCAL, -1, "bob", words);
    recv(CHAT_LOCAL, -1, "ann", unbroken);
    float x, y0, w, h;
    ASSERT_TRUE(chat_ui_log_rect(&ui, &x, &y0, &w, &h));
    const float width = chat_ui_row_width(&ui);
    EXPECT_LE(width, w) << "the rows wrap inside the panel";
    ChatRow rows[CHAT_VISIBLE_LINES];
    chat_ui_layout_rows(&ui, width, rows);
    std::string bob, ann;
    int before_row = -1;
    for (int j = 0; j < CHAT_VISIBLE_LINES; j++) {
        if (rows[j].slot < 0) continue;
        EXPECT_LE((float)al_get_text_width(font, rows[j].text), width) << "row " << j << ": " << rows[j].text;
        const std::string sender = ui.log[rows[j].slot].sender;
        if (sender == "bob") bob += (bob.empty() ? "" : " ") + std::string(rows[j].text);
        else if (sender == "ann") ann += (ann.empty() ? "" : "|") + std::string(rows[j].text);
        else before_row = j;
    }
    EXPECT_EQ(bob, "[Local] bob: " + words) << "every word kept, each blank at a break dropped";
    /* the word goes to a row of its own, and is cut between characters
     * where it is wider than that row */
    ASSERT_EQ(ann.rfind("[Local] ann:|", 0), 0u) << ann;
    std::string word = ann.substr(std::strlen("[Local] ann:|"));
    EXPECT_NE(word.find('|'), std::string::npos) << "cut onto more than one row";
    word.erase(std::remove(word.begin(), word.end(), '|'), word.end());
    EXPECT_EQ(word, unbroken) << "and nothing of it lost";
    EXPECT_GE(before_row, 0) << "the line before them is still shown";
    EXPECT_EQ(rows[CHAT_VISIBLE_LINES - 1].slot, (ui.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES)
        << "the newest line ends at the bottom";

    /* drawn: no text to the right of the panel */
    ALLEGRO_BITMAP *bmp = al_create_bitmap(1000, 600);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    n_gui_draw(gui);
    al_set_target_bitmap(saved);
    int lit = 0, inside = 0;
    for (int py = (int)y0; py < (int)(y0 + h); py++) {
        for (int px = (int)(x + w) + 1; px < 1000; px++) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(bmp, px, py), &r, &g, &b);
            if (r > 128 && g > 128 && b > 128) lit++;
        }
        for (int px = (int)x; px < (int)(x + w); px++) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(bmp, px, py), &r, &g, &b);
            if (r > 128 && g > 128 && b > 128) inside++;
        }
    }
    al_destroy_bitmap(bmp);
    EXPECT_EQ(lit, 0) << "text drawn past the panel's right edge";
    EXPECT_GT(inside, 0) << "the lines are drawn in the panel";

    /* many lines: the wheel goes back until the oldest is the top row */
    for (int i = 0; i < 20; i++) recv(CHAT_LOCAL, -1, "bob", words);
    const int limit = chat_ui_scroll_limit(&ui);
    ALLEGRO_EVENT wheel = mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 10, y0 + 10, 0);
    wheel.mouse.dz = 500;
    EXPECT_EQ(chat_ui_process_event(&ui, &wheel, q.netw()), 1);
    EXPECT_EQ(ui.scroll_offset, limit);
    chat_ui_layout_rows(&ui, width, rows);
    int top = 0;
    while (top < CHAT_VISIBLE_LINES && rows[top].slot < 0) top++;
    ASSERT_LT(top, CHAT_VISIBLE_LINES);
    EXPECT_STREQ(ui.log[rows[top].slot].text, "before") << "the oldest line in reach";
}

/* The log over the world's lower left is see-through: at 800 x 480 with
 * one line, the rows still empty leave the world as it was, the line's
 * row darkens it but shows it, and a click on the empty part is not the
 * chat's (it reaches the figure under it). */
TEST_F(ChatBox, TheLogLetsTheWorldShowAndTakesNoClickOnItsEmptyPart) {
    chat_ui_destroy(&ui);
    n_gui_set_display_size(gui, 800, 480);
    chat_ui_init(&ui, gui, font, 800, 480);
    chat_ui_add_system(&ui, "one line");
    float x, y0, w, h;
    ASSERT_TRUE(chat_ui_log_rect(&ui, &x, &y0, &w, &h));
    ALLEGRO_BITMAP *bmp = al_create_bitmap(800, 480);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(200, 160, 100)); /* the world under it */
    n_gui_draw(gui);
    al_set_target_bitmap(saved);
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bmp, (int)(x + w - 4), (int)(y0 + 6)), &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({200, 160, 100})) << "an empty row shades nothing";
    al_unmap_rgb(al_get_pixel(bmp, (int)(x + w - 4), (int)(y0 + h - 4)), &r, &g, &b);
    EXPECT_LT(r, 200) << "the line's row is shaded";
    EXPECT_GE(r, 100) << "and the world shows through it";
    al_destroy_bitmap(bmp);
    const ALLEGRO_EVENT down = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y0 + 6, 1);
    EXPECT_EQ(chat_ui_process_event(&ui, &down, q.netw()), 0) << "the click goes on to the world";
}

TEST_F(ChatBox, WhisperPrefillIsCutOnACharacter) {
    chat_ui_begin_whisper(&ui, "");
    EXPECT_FALSE(ui.input_active);
    chat_ui_begin_whisper(&ui, "bob");
    EXPECT_TRUE(ui.input_active);
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "/tell bob ");
    const std::string longname = std::string(40, 'n') + "\xc3\xa9" + "xyz";
    chat_ui_begin_whisper(&ui, longname.c_str());
    EXPECT_EQ(std::string(n_gui_textarea_get_text(gui, ui.input_textarea_id)), "/tell " + std::string(40, 'n'))
        << "47 bytes would split the last character";
}

} // namespace
