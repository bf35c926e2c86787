/* The friends window and the context menu on a headless GUI context: the
 * list kept to 100, online first and in byte order, the filter, the
 * removal's confirmation, the add result's 5 s on an injected clock, names
 * matched without regard to case, a row's right-click handed out once; the
 * menu's entries by kind, its place on the screen, polling once, and the
 * clicks outside it. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "loc.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "ui/context_menu.h"
#include "ui/friends_ui.h"
#include "ui/screen_clock.h"
#include "window_fixture.h"

namespace {

using window_test::g_sent;

// Time in seconds as the window reads it through fake_clock. It moves when a test assigns it, so
// the expiry of the add result can be checked to a hundredth of a second without waiting. SetUp
// puts it back to 100, since the variable outlives each test.
double g_now = 100.0;
double fake_clock() { return g_now; }

// Drives one FriendsUI without a server: sync feeds it a friend list as a wire message, pass runs
// one round of input and sending, and shown reads back the rows. What the window sends turns up in
// g_sent.
class FriendsWindow : public window_test::WindowTest {
  protected:
    // The base comes first because it supplies the gui and font that friends_ui_init takes.
    void SetUp() override {
        WindowTest::SetUp();
        screen_clock_set(fake_clock);
        g_now = 100.0;
        friends_ui_init(&ui, gui, font, 1920, 1080);
    }
    // Reverse order of SetUp: the window goes while its gui still exists, and fake_clock is taken
    // out before the base is torn down, so no later test runs on g_now.
    void TearDown() override {
        friends_ui_destroy(&ui);
        screen_clock_set(nullptr);
        WindowTest::TearDown();
    }
    /* name, online, zone triples. */
    void sync(const std::vector<std::tuple<std::string, int, std::string>> &list, int count = INT_MIN) {
        // The message holds the count, then name, online and zone for each friend. INT_MIN stands
        // for "use the list's real size"; another value is sent as it is, even a negative one, so
        // a test can send a count that disagrees with the entries that follow.
        const WireMsg m(MSG_FRIEND_LIST_SYNC, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, count == INT_MIN ? (int)list.size() : count);
            for (const auto &f : list) {
                add_strdup_to_msg(msg, std::get<0>(f).c_str());
                add_int_to_msg(msg, std::get<1>(f));
                add_strdup_to_msg(msg, std::get<2>(f).c_str());
            }
        });
        friends_ui_handle_list_sync(&ui, m.get());
    }
    // One round as the client would run it: an event first, then the submit that sends what is
    // pending. Without an event a zeroed timer event is used, which still lets the window pick up
    // changed text fields and clicked buttons. Checks on g_sent, the filter or the expiry of the
    // result need a pass before them.
    void pass(const ALLEGRO_EVENT *ev = nullptr) {
        ALLEGRO_EVENT timer;
        std::memset(&timer, 0, sizeof(timer));
        timer.type = ALLEGRO_EVENT_TIMER;
        friends_ui_process_event(&ui, ev ? ev : &timer);
        friends_ui_submit(&ui, q.netw());
    }
    // Goes through display_indices, so it gives the rows after filtering and in display order;
    // ui.friends itself holds the whole sorted list whatever the filter says.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (int r = 0; r < ui.display_count; r++) out.push_back(ui.friends[ui.display_indices[r]].name);
        return out;
    }
    FriendsUI ui;
};

// Covers what the list holds after a full sync, a bad count and single status changes, all without
// opening the window.
TEST_F(FriendsWindow, ListKeepsAHundredOnlineFirstInByteOrder) {
    std::vector<std::tuple<std::string, int, std::string>> many;
    // 120 friends, sent in descending name order so that the list has to sort them: p1119 first,
    // p1000 last. Each third one is online (40 in all), marked with 7 rather than 1. The names
    // have equal length, so byte order is also numeric order.
    for (int i = 119; i >= 0; i--) many.emplace_back("p" + std::to_string(1000 + i), i % 3 == 0 ? 7 : 0, "world_valdor");
    sync(many);
    EXPECT_EQ(ui.friends_count, FRIENDS_MAX);
    // Comparing neighbours is enough to prove the whole order. The name comparison is strict, so a
    // friend listed twice would fail too.
    for (int i = 1; i < ui.friends_count; i++) {
        const FriendEntry &a = ui.friends[i - 1], &b = ui.friends[i];
        EXPECT_TRUE(a.online > b.online || (a.online == b.online && std::strcmp(a.name, b.name) < 0)) << i;
    }
    EXPECT_EQ(ui.friends[0].online, 1) << "any non-zero is online";
    // Byte order puts capitals before small letters: among those offline "Bob" (B is 66) comes
    // ahead of "alice" (a is 97). "Bob" and "bob" differ in case and stay two separate friends,
    // one offline and one online.
    sync({{"alice", 0, ""}, {"Bob", 0, ""}, {"bob", 1, "world_valdor"}, {"Abbot", 1, ""}, {"carl", 0, ""}});
    EXPECT_EQ(shown(), (std::vector<std::string>{"Abbot", "bob", "Bob", "alice", "carl"}));
    // A negative count empties the list: the five friends from before are gone and the entry sent
    // along is not read in.
    sync({{"x", 1, ""}}, -3);
    EXPECT_EQ(ui.friends_count, 0);

    /* a status change moves its friend; an unknown name changes nothing */
    sync({{"alice", 0, ""}, {"Bob", 1, "z1"}});
    const WireMsg on(MSG_FRIEND_STATUS, [](NETW_MSG *m) {
        add_strdup_to_msg(m, "alice");
        add_int_to_msg(m, 1);
        add_strdup_to_msg(m, "world_valdor");
    });
    // Before this Bob is first as the one friend online. With alice online as well the names
    // decide, "Bob" before "alice", so alice stays at index 1, now with a zone.
    friends_ui_handle_status(&ui, on.get());
    EXPECT_EQ(shown(), (std::vector<std::string>{"Bob", "alice"}));
    EXPECT_STREQ(ui.friends[1].zone, "world_valdor");
    // Were this matched without regard to case, alice would go offline and the next check would
    // find 0.
    const WireMsg nobody(MSG_FRIEND_STATUS, [](NETW_MSG *m) {
        add_strdup_to_msg(m, "ALICE");
        add_int_to_msg(m, 0);
    });
    friends_ui_handle_status(&ui, nobody.get());
    EXPECT_EQ(ui.friends[1].online, 1) << "names match exactly here";
    // Each name needs FRIENDS_NAME_MAX bytes and a terminator. The 4 passed below is the room in
    // the array, while the result is the number of names filled in, here 2.
    char names[4][FRIENDS_NAME_MAX + 1];
    EXPECT_EQ(friends_ui_get_online(&ui, names, 4), 2);
    EXPECT_STREQ(names[1], "alice");
    // Unlike the status message, this lookup ignores case, yet it compares whole names: "alic" is
    // no match for "alice", and an empty name is no friend.
    EXPECT_TRUE(friends_ui_is_friend(&ui, "ALICE"));
    EXPECT_FALSE(friends_ui_is_friend(&ui, "alic"));
    EXPECT_FALSE(friends_ui_is_friend(&ui, ""));
}

/* The server names a friend's map by its id ("world_valdor"): the row
 * reads the map's name in the player's language, the id only for a map the
 * language has no name for. */
TEST_F(FriendsWindow, AFriendsMapReadsByItsName) {
    // The language file has to be written before loc_init reads it, and the list synced after
    // that, so that the rows are made with the names loaded. "world_valdor" is looked up as
    // zone.world_valdor.name; "old_mine" has no such key and shows its id.
    TempWorkdir dir;
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "zone.world_valdor.name": "Valdor"})");
    ASSERT_EQ(loc_init("en"), 0);
    sync({{"alice", 1, "world_valdor"}, {"dora", 1, "old_mine"}, {"bob", 0, ""}});
    friends_ui_toggle(&ui);
    ASSERT_GE(ui.win_id, 0);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[0]), "alice — Valdor");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[1]), "dora — old_mine");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[2]), "bob — offline");
}

// One long run in which each step builds on the one before: the filter, the removal with its
// question, the three sends, then the answer and its expiry.
TEST_F(FriendsWindow, FilterConfirmationAndAddResult) {
    sync({{"alice", 1, "world_valdor"}, {"bob", 0, ""}, {"Abbot", 1, ""}, {"carl", 0, ""}});
    friends_ui_toggle(&ui);
    ASSERT_GE(ui.win_id, 0);
    // Where the rows begin, counted from below the title bar, while no add result is shown.
    EXPECT_EQ(ui.list_top_y, 114);
    // Three cases of a row: online with an empty zone reads "(unknown)", online with an id that
    // has no translation reads the id, and offline reads "offline".
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[0]), "Abbot — (unknown)");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[1]), "alice — world_valdor");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.row_label_id[2]), "bob — offline");
    // The filter looks for the text anywhere in the name and ignores case, so "BO" finds "Abbot"
    // in its middle as well as "bob" at its start.
    n_gui_textarea_set_text(gui, ui.filter_textarea_id, "BO");
    pass();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Abbot", "bob"}));
    n_gui_textarea_set_text(gui, ui.filter_textarea_id, "");
    pass();
    EXPECT_EQ(ui.display_count, 4);
    draw();

    /* "x" asks; No sends nothing */
    click(ui.row_remove_btn_id[2]);
    pass();
    ASSERT_GE(ui.confirm_win_id, 0);
    // Finds a button of the confirmation by its label and gives -1 when there is none. It looks
    // the window up afresh on each call, as the question is closed and opened again between uses,
    // and it may be called only while the question is open.
    auto button = [&](const char *label) {
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.confirm_win_id);
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, wd->id), label) == 0) return wd->id;
        }
        return -1;
    };
    click(button("No"));
    pass();
    // No closes the question and leaves the request unsent, so bob is still in row 2 for the
    // second try.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_LT(ui.confirm_win_id, 0);
    /* Yes sends the removal of that friend */
    click(ui.row_remove_btn_id[2]);
    pass();
    click(button("Yes"));
    // Read before the pass that sends, because sending moves the counter on: the removal has to
    // carry the next number, s + 1.
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_FRIEND_REMOVE);
    EXPECT_EQ(g_sent[0].ints, std::vector<int>{s + 1});
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"bob"});
    EXPECT_LT(ui.confirm_win_id, 0);

    /* Add sends the trimmed field; the menu's requests go without asking */
    g_sent.clear();
    // pending_send_add set by hand stands in for a press of Add. The three requests leave in one
    // pass, the menu's first and in the order they were made (ed, then carl), the field's last. "
    // dora \t" goes out as "dora", and the field is emptied after sending.
    n_gui_textarea_set_text(gui, ui.input_textarea_id, "  dora \t");
    ui.pending_send_add = 1;
    friends_ui_request_add(&ui, "ed");
    friends_ui_request_remove(&ui, "carl");
    pass();
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"ed"});
    EXPECT_EQ(g_sent[1].type, MSG_FRIEND_REMOVE);
    EXPECT_EQ(g_sent[2].strs, std::vector<std::string>{"dora"});
    EXPECT_STREQ(n_gui_textarea_get_text(gui, ui.input_textarea_id), "");

    /* a failed add shows its translated reason for 5 s */
    TempWorkdir dir;
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "server.friend.no_such_player": "There is no account of that name"})");
    ASSERT_EQ(loc_init("en"), 0);
    // The first int is the success flag, 0 for a refusal; the string is a translation key, shown
    // after "Add failed: " once it has been looked up.
    const WireMsg failed = wire(MSG_FRIEND_ADD_RESULT, {0}, {"server.friend.no_such_player"});
    friends_ui_handle_add_result(&ui, failed.get());
    pass();
    EXPECT_STREQ(ui.last_add_result, "Add failed: There is no account of that name");
    /* the line is where the eye is after Add: under the field, whole inside
     * the window, above the list (not under its last row or the edge) */
    int line = -1;
    // The label is found by its text, which has to equal last_add_result in full.
    list_foreach(node, n_gui_get_window(gui, ui.win_id)->widgets) {
        const N_GUI_WIDGET *w = (const N_GUI_WIDGET *)node->ptr;
        if (w->type == N_GUI_TYPE_LABEL && std::strcmp(n_gui_label_get_text(gui, w->id), ui.last_add_result) == 0)
            line = w->id;
    }
    ASSERT_GE(line, 0) << "the result is shown";
    float lx, ly, lw, lh, fx, fy, fw, fh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, line, &lx, &ly, &lw, &lh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.input_textarea_id, &fx, &fy, &fw, &fh));
    const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
    // The result has to start at or below the bottom of the name field and end above both the
    // window's edge and the first row. list_top_y leaves out the title bar, so its height is added
    // to reach screen coordinates.
    EXPECT_GE(ly, fy + fh);
    EXPECT_LE(ly + lh, win->y + win->h);
    EXPECT_LE(ly + lh, win->y + win->titlebar_h + (float)ui.list_top_y);
    EXPECT_TRUE(n_gui_label_fits(gui, line, nullptr, nullptr));
    /* said over the player as well: a request from the action menu comes
     * with the window closed */
    EXPECT_EQ(window_test::last_notice(), "Add failed: There is no account of that name");
    /* a success is an answer too: the menu's Add Friend has no window */
    const WireMsg added = wire(MSG_FRIEND_ADD_RESULT, {1}, {"server.friend.added"});
    friends_ui_handle_add_result(&ui, added.get());
    EXPECT_EQ(window_test::last_notice(), "server.friend.added") << "through loc, which falls back to the key";
    // Both answers came at 100, so the limit falls at 105: at exactly 105.0 the line is still
    // there, at 105.01 it is gone.
    g_now = 105.0;
    pass();
    EXPECT_TRUE(ui.last_add_result[0]);
    g_now = 105.01;
    pass();
    EXPECT_FALSE(ui.last_add_result[0]);
}

/* An empty list says why, whole inside the window, and goes once a friend
 * is listed; a filter that hides every friend says that instead. */
TEST_F(FriendsWindow, AnEmptyListSaysHowItFills) {
    // Opened with no sync before it, so the list is empty from the start.
    friends_ui_toggle(&ui);
    ASSERT_GE(ui.win_id, 0);
    ASSERT_GE(ui.empty_label_id, 0) << "the empty list says nothing";
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.empty_label_id),
                 "No friends yet. Type a player's name above and press Add, or Shift+right click a player and choose "
                 "Add Friend.");
    EXPECT_TRUE(n_gui_label_fits(gui, ui.empty_label_id, nullptr, nullptr));
    float lx, ly, lw, lh, fx, fy, fw, fh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.empty_label_id, &lx, &ly, &lw, &lh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.filter_textarea_id, &fx, &fy, &fw, &fh));
    const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
    EXPECT_GE(ly, fy + fh) << "under the filter, where the rows go";
    EXPECT_LE(lx + lw, win->x + win->w);
    draw();
    // The label's id turning negative shows that the widget has been taken away, not merely
    // covered by the first row.
    sync({{"alice", 1, "world_valdor"}});
    pass();
    EXPECT_LT(ui.empty_label_id, 0) << "a listed friend takes its place";
    ASSERT_GE(ui.row_label_id[0], 0);
    // alice is still a friend but "zz" hides her. The label comes back with another sentence, so
    // the window tells an empty list from an empty filter result.
    n_gui_textarea_set_text(gui, ui.filter_textarea_id, "zz");
    pass();
    ASSERT_GE(ui.empty_label_id, 0);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.empty_label_id), "No friend's name contains that.");
}

/* The help line of the empty list and the add's answer are whole in their
 * boxes in the interface font at every size the settings allow: no scroll
 * bar cutting the words of a three-line help, and the filter row and the
 * list below the answer however many lines it takes. */
TEST_F(FriendsWindow, TheHelpAndTheAnswerAreWholeAtEveryFontSize) {
    // The font addon has to be running before al_load_ttf_font can open a .ttf file.
    ASSERT_TRUE(al_init_ttf_addon());
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    const std::string long_name(FRIENDS_NAME_MAX, 'w');
    // Each size opens a fresh window and closes it again, so the layout is worked out anew from
    // that font.
    for (int px : {14, 18, 22}) {
        SCOPED_TRACE(std::to_string(px) + " px");
        ALLEGRO_FONT *f = al_load_ttf_font(ttf.c_str(), px, 0);
        ASSERT_NE(f, nullptr) << ttf << " (scripts/install-deps links it)";
        n_gui_set_default_font(gui, f);
        // Put straight into the field before the window opens, so that it is laid out with the
        // answer in place. A name of the greatest length makes this the longest form of the
        // sentence.
        std::snprintf(ui.last_add_result, sizeof ui.last_add_result, "%s added you as a friend. Add them back to see "
                      "them online.", long_name.c_str());
        friends_ui_toggle(&ui);
        ASSERT_GE(ui.win_id, 0);
        ASSERT_GE(ui.empty_label_id, 0);
        EXPECT_TRUE(n_gui_label_fits(gui, ui.empty_label_id, nullptr, nullptr)) << "the help";
        int answer = -1;
        list_foreach(node, n_gui_get_window(gui, ui.win_id)->widgets) {
            const N_GUI_WIDGET *w = (const N_GUI_WIDGET *)node->ptr;
            if (w->type == N_GUI_TYPE_LABEL && std::strcmp(n_gui_label_get_text(gui, w->id), ui.last_add_result) == 0)
                answer = w->id;
        }
        ASSERT_GE(answer, 0);
        EXPECT_TRUE(n_gui_label_fits(gui, answer, nullptr, nullptr)) << "the answer";
        float ax, ay, aw, ah, fx, fy, fw, fh, hx, hy, hw, hh;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, answer, &ax, &ay, &aw, &ah));
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.filter_textarea_id, &fx, &fy, &fw, &fh));
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.empty_label_id, &hx, &hy, &hw, &hh));
        // From top to bottom: answer, filter, list. A taller answer has to push the other two down
        // rather than lie over them.
        EXPECT_GE(fy, ay + ah) << "the filter under the answer";
        EXPECT_GE(hy, fy + fh) << "the list under the filter";
        // The window is closed and the fixture's font put back before this one is destroyed;
        // otherwise the gui would keep a pointer to a freed font.
        friends_ui_toggle(&ui);
        n_gui_set_default_font(gui, font);
        al_destroy_font(f);
    }
}

/* An add answer naming a player is said with the name, telling each side
 * what the one-way friendship means for them; one without a name, or a
 * refusal, reads as before. */
TEST_F(FriendsWindow, AddAnswersSayWhoAndWhatItMeans) {
    // The longest name a friend can have, to show that neither the notice nor the longer line in
    // the window cuts it.
    const std::string long_name(FRIENDS_NAME_MAX, 'w');
    const struct {
        const char *name;
        int ok;
        std::vector<std::string> strs;
        std::string notice, line; /* over the player; in the window */
    } rows[] = {
        {"the adder", 1, {"server.friend.added", "bert"}, "bert is now on your friends list.",
         "bert added: you see when they are online, and they were told."},
        {"the one added", 1, {"server.friend.added_you", "anna"}, "anna added you as a friend.",
         "anna added you as a friend. Add them back to see them online."},
        {"a name of 32 bytes", 1, {"server.friend.added_you", long_name}, long_name + " added you as a friend.",
         long_name + " added you as a friend. Add them back to see them online."},
        {"no name", 1, {"server.friend.added"}, "server.friend.added", "server.friend.added"},
        {"a refusal", 0, {"server.friend.already", "bert"}, "Add failed: server.friend.already",
         "Add failed: server.friend.already"},
        {"a reason with no sentence of its own", 1, {"server.friend.other", "bert"}, "server.friend.other",
         "server.friend.other"},
    };
    // Stays open for all the rows, so each answer has to replace the line left by the one before.
    friends_ui_toggle(&ui);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const WireMsg m = wire(MSG_FRIEND_ADD_RESULT, {r.ok}, r.strs);
        friends_ui_handle_add_result(&ui, m.get());
        pass();
        EXPECT_EQ(window_test::last_notice(), r.notice) << "said whole over the player";
        EXPECT_EQ(r.line, ui.last_add_result);
    }
}

/* With the window closed an add's answer is left for the chat as well as
 * said over the player (the notice fades in a moment); with it open the
 * window's line shows it and the chat gets nothing. One who already lists
 * the adder is not asked to add them back. */
TEST_F(FriendsWindow, AnAddWithTheWindowClosedStaysInTheChat) {
    // anna is on the list and cid is not, which decides the ending of the "added_you" sentence:
    // "you list each other now" for anna, "Add them back" for cid.
    sync({{"anna", 1, ""}});
    const struct {
        const char *name;
        bool open;
        std::vector<std::string> strs;
        std::string notice, told;
    } rows[] = {
        {"added by a stranger, closed", false, {"server.friend.added_you", "cid"}, "cid added you as a friend.",
         "cid added you as a friend. Add them back to see them online."},
        {"added by one listed already, closed", false, {"server.friend.added_you", "anna"},
         "anna added you as a friend.", "anna added you as a friend: you list each other now."},
        {"the adder's answer, closed", false, {"server.friend.added", "bert"}, "bert is now on your friends list.",
         "bert added: you see when they are online, and they were told."},
        {"added by one listed already, open", true, {"server.friend.added_you", "anna"},
         "anna added you as a friend.", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Toggles only when the window is not yet in the state the row asks for. The first three
        // rows find it closed; the last one opens it.
        if (r.open != (friends_ui_is_active(&ui) != 0)) friends_ui_toggle(&ui);
        // Cleared for each row, so that text left by an earlier answer can't pass for this one's,
        // and the open case can show that nothing was written.
        ui.told[0] = '\0';
        const WireMsg m = wire(MSG_FRIEND_ADD_RESULT, {1}, r.strs);
        friends_ui_handle_add_result(&ui, m.get());
        pass();
        EXPECT_EQ(window_test::last_notice(), r.notice);
        EXPECT_EQ(r.told, ui.told);
        // The sentence that goes to the chat when closed is the one the window shows when open;
        // the notice over the player is the same either way.
        if (r.open) {
            EXPECT_EQ(std::string("anna added you as a friend: you list each other now."), ui.last_add_result);
        }
    }
}

TEST_F(FriendsWindow, RowRightClickIsHandedOutOnce) {
    sync({{"alice", 1, ""}, {"bob", 0, ""}});
    // With the window closed there are no rows to hit, so the event is left to others.
    const ALLEGRO_EVENT early = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, 100, 2);
    EXPECT_EQ(friends_ui_process_event(&ui, &early), 0) << "hidden";
    friends_ui_toggle(&ui);
    float x, y, w, h;
    // Row 1 is bob: alice is online and comes first. The click lands 20 right and 5 down from the
    // label's corner, inside the row.
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.row_label_id[1], &x, &y, &w, &h));
    const ALLEGRO_EVENT rc = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 20, y + 5, 2);
    EXPECT_EQ(friends_ui_process_event(&ui, &rc), 1);
    char name[8];
    int mx = 0, my = 0;
    // Taking the click also clears it, so the second call gives 0 and one click can't open two
    // menus. The name is copied into the caller's buffer, whose size is passed along.
    ASSERT_EQ(friends_ui_take_rightclick(&ui, name, sizeof(name), &mx, &my), 1);
    EXPECT_STREQ(name, "bob");
    EXPECT_EQ(my, (int)(y + 5));
    EXPECT_EQ(friends_ui_take_rightclick(&ui, name, sizeof(name), &mx, &my), 0);
    // A left click on the same spot is not claimed here, which leaves it to the gui.
    const ALLEGRO_EVENT left = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 20, y + 5, 1);
    EXPECT_EQ(friends_ui_process_event(&ui, &left), 0);
}

// Holds one menu on an 800 x 600 screen. Gui and menu are given the same size, so the positions
// the tests expect follow from those numbers.
class ContextMenu : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        n_gui_set_display_size(gui, 800, 600);
        context_menu_init(&cm, gui, font, 800, 600);
    }
    void TearDown() override {
        context_menu_destroy(&cm);
        WindowTest::TearDown();
    }
    // All other fields are zero, so the target is neither a friend nor a leader until a test says
    // so. The eid of 7 is there to be recognised when a result hands the target back.
    ContextMenuTarget target(int kind, const char *name = "bob") {
        ContextMenuTarget t{};
        t.kind = kind;
        t.eid = 7;
        std::snprintf(t.name, sizeof(t.name), "%s", name);
        return t;
    }
    /* The menu buttons' labels, top to bottom. */
    std::vector<std::string> labels() {
        // Takes buttons alone, which leaves out the header label, in the order they were added to
        // the window.
        std::vector<std::string> out;
        list_foreach(node, n_gui_get_window(gui, cm.win_id)->widgets) {
            const N_GUI_WIDGET *w = (const N_GUI_WIDGET *)node->ptr;
            if (w->type == N_GUI_TYPE_BUTTON) out.push_back(n_gui_button_get_label(gui, w->id));
        }
        return out;
    }
    int button_id(const char *label) {
        list_foreach(node, n_gui_get_window(gui, cm.win_id)->widgets) {
            const N_GUI_WIDGET *w = (const N_GUI_WIDGET *)node->ptr;
            if (w->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, w->id), label) == 0) return w->id;
        }
        return -1;
    }
    ContextMenuUI cm;
};

TEST_F(ContextMenu, EntriesByKindAndPlaceOnTheScreen) {
    ContextMenuTarget player = target(CM_KIND_PLAYER);
    // Opened at the last pixel, the menu is moved back until it fits: 600 - 176 gives y = 424, and
    // x = 638 leaves 162 up to the right edge.
    ASSERT_EQ(context_menu_open(&cm, &player, 799, 599), 1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Invite to Party", "Add Friend", "Trade", "Whisper", "Examine", "Attack"}));
    const N_GUI_WINDOW *w = n_gui_get_window(gui, cm.win_id);
    EXPECT_FLOAT_EQ(w->h, 176);
    EXPECT_FLOAT_EQ(w->x, 638);
    EXPECT_FLOAT_EQ(w->y, 424);
    draw(800, 600);
    player.is_friend = 1;
    // Opening again without closing replaces the entries. A friend gets "Remove Friend" in place
    // of "Add Friend", and an x of -20 is brought up to 0.
    context_menu_open(&cm, &player, -20, 10);
    EXPECT_EQ(labels().at(1), "Remove Friend");
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, cm.win_id)->x, 0);

    struct Row {
        int kind, leader;
        std::vector<std::string> want;
    } rows[] = {
        {CM_KIND_PARTY_MEMBER, 0, {"Whisper", "Trade", "Examine"}},
        {CM_KIND_PARTY_MEMBER, 1, {"Whisper", "Trade", "Promote to Leader", "Kick from Party", "Examine"}},
        {CM_KIND_FRIEND, 0, {"Invite to Party", "Whisper", "Remove Friend"}},
        {CM_KIND_FRIENDLY_NPC, 0, {"Talk", "Examine"}},
        {CM_KIND_ENEMY, 0, {"Attack", "Examine"}},
        {CM_KIND_MAP_OBJECT, 0, {"Interact", "Examine"}},
        {CM_KIND_GROUND_ITEM, 0, {"Pick Up", "Examine"}},
    };
    // Each kind is opened over the menu of the one before, so an entry left behind would show up
    // as a wrong list. For a party member, being leader adds two entries between "Trade" and
    // "Examine".
    for (const Row &r : rows) {
        ContextMenuTarget t = target(r.kind);
        t.is_leader = r.leader;
        ASSERT_EQ(context_menu_open(&cm, &t, 10, 10), 1) << r.kind;
        EXPECT_EQ(labels(), r.want) << r.kind;
    }
    context_menu_close(&cm);
    // Kinds without entries are refused with 0, and no window is made for them. The menu is closed
    // beforehand so that the checks don't see the last row's window.
    for (int kind : {(int)CM_KIND_NONE, 8, -1}) {
        ContextMenuTarget t = target(kind);
        EXPECT_EQ(context_menu_open(&cm, &t, 10, 10), 0) << kind;
        EXPECT_FALSE(context_menu_is_open(&cm));
        EXPECT_LT(cm.win_id, 0);
    }
    /* the header: the name, or "Actions" */
    ContextMenuTarget nameless = target(CM_KIND_GROUND_ITEM, "");
    context_menu_open(&cm, &nameless, 10, 10);
    // The header is the first widget added to the window, hence the start of its list.
    const N_GUI_WIDGET *header = (const N_GUI_WIDGET *)n_gui_get_window(gui, cm.win_id)->widgets->start->ptr;
    EXPECT_STREQ(n_gui_label_get_text(gui, header->id), "Actions");
}

TEST_F(ContextMenu, ChoiceIsPolledOnceAndOutsideClicksClose) {
    ContextMenuTarget t = target(CM_KIND_PLAYER);
    context_menu_open(&cm, &t, 100, 100);
    ContextMenuResult r{};
    // An open menu with nothing chosen yet gives 0 and stays open.
    EXPECT_EQ(context_menu_poll(&cm, &r), 0);
    click(button_id("Trade"));
    // The result carries a copy of the target given at opening, so the caller learns whom the
    // action is for. The choice also closes the menu.
    ASSERT_EQ(context_menu_poll(&cm, &r), 1);
    EXPECT_EQ(r.action, CM_ACTION_TRADE);
    EXPECT_EQ(r.target.eid, 7);
    EXPECT_STREQ(r.target.name, "bob");
    EXPECT_EQ(context_menu_poll(&cm, &r), 0) << "handed out once";
    EXPECT_FALSE(context_menu_is_open(&cm));

    /* inside: not taken here; outside: closes, the left click is consumed, the right one is not */
    context_menu_open(&cm, &t, 100, 100);
    // The menu's corner is at 100,100, so 110,110 is within it. The 0 lets the event go on to the
    // gui, which works the buttons.
    ALLEGRO_EVENT inside = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 110, 110, 1);
    EXPECT_EQ(context_menu_process_event(&cm, &inside), 0);
    EXPECT_TRUE(context_menu_is_open(&cm));
    ALLEGRO_EVENT left = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 500, 500, 1);
    EXPECT_EQ(context_menu_process_event(&cm, &left), 1);
    EXPECT_FALSE(context_menu_is_open(&cm));
    context_menu_open(&cm, &t, 100, 100);
    // Both buttons close the menu, but the right click is passed on with 0, so the caller can
    // still use it, for instance to open a menu for something else.
    ALLEGRO_EVENT right = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 500, 500, 2);
    EXPECT_EQ(context_menu_process_event(&cm, &right), 0);
    EXPECT_FALSE(context_menu_is_open(&cm));
    // The menu is closed by now, and a mouse move is not claimed.
    ALLEGRO_EVENT move = mouse(ALLEGRO_EVENT_MOUSE_AXES, 500, 500, 0);
    EXPECT_EQ(context_menu_process_event(&cm, &move), 0);
    context_menu_open(&cm, &t, 100, 100);
    // A new screen size closes the menu, whose place was worked out for the old one, and is kept
    // for the next opening.
    context_menu_resize(&cm, 1024, 768);
    EXPECT_FALSE(context_menu_is_open(&cm));
    EXPECT_EQ(cm.screen_w, 1024);
}

} // namespace
