/* The keyboard half of event processing: the focus ring, the keys of
 * focused widgets, text editing as key scripts on UTF-8 text, the
 * clipboard keys through a clipboard held by the test, and button key
 * bindings with the toolkit's own modifier record. */
#include <math.h>

#include "../../src/gui/n_gui_widget_ops.h"
#include "event_fixture.h"

using namespace gui_test;

namespace {

// Puts a 500 by 400 window at (50, 50) on top of the event fixture. The tests send synthetic
// Allegro events and read back focus, widget data or the recorded calls, so results depend on the
// order of the events and on the focus set before them.
class KeyTest : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        win = n_gui_add_window(ctx, "keys", 50, 50, 500, 400);
    }
    // Shift+Tab needs both halves: the Shift press feeds the toolkit's own modifier record, while
    // the char event carries the modifier flag. Shift goes up after the Tab so that later keys
    // start without it. The return value is the result of the Tab event, not that of the Shift
    // release.
    int tab(bool shift = false) {
        if (shift) send(key_down(ALLEGRO_KEY_LSHIFT));
        int r = send(key_char(ALLEGRO_KEY_TAB, '\t', shift ? ALLEGRO_KEYMOD_SHIFT : 0));
        if (shift) send(key_up(ALLEGRO_KEY_LSHIFT));
        return r;
    }
    int win = -1;
};

// The ring follows the order in which the buttons were added. Every step starts from the focus the
// step before it left, so inserting a Tab in the middle shifts all the later expectations.
TEST_F(KeyTest, TabWalksTheRingBothWays) {
    int a = n_gui_add_button(ctx, win, "a", 10, 10, 50, 20, 0, nullptr, nullptr);
    int b = n_gui_add_button(ctx, win, "b", 70, 10, 50, 20, 0, nullptr, nullptr);
    int c = n_gui_add_button(ctx, win, "c", 130, 10, 50, 20, 0, nullptr, nullptr);
    EXPECT_EQ(tab(), 1);
    EXPECT_EQ(n_gui_get_focus(ctx), a) << "from outside the ring Tab takes the first";
    tab();
    EXPECT_EQ(n_gui_get_focus(ctx), b);
    tab();
    EXPECT_EQ(n_gui_get_focus(ctx), c);
    tab();
    EXPECT_EQ(n_gui_get_focus(ctx), a);
    tab(true);
    EXPECT_EQ(n_gui_get_focus(ctx), c) << "Shift+Tab from the first goes to the last";
    // Focus -1 means no widget has the focus, which puts the next Shift+Tab outside the ring.
    n_gui_set_focus(ctx, -1);
    tab(true);
    EXPECT_EQ(n_gui_get_focus(ctx), c) << "from outside Shift+Tab takes the last";
}

TEST_F(KeyTest, TabWithNoOrOneMember) {
    // A label is not a member of the ring, so with nothing else in the window Tab leaves the focus
    // at -1.
    add_label(ctx, win, "just text", 10, 10, 100, 20);
    tab();
    EXPECT_EQ(n_gui_get_focus(ctx), -1);
    int only = n_gui_add_checkbox(ctx, win, "x", 10, 40, 100, 20, 0, nullptr, nullptr);
    // The first Tab enters the ring at the checkbox, the second wraps from it back to itself.
    tab();
    tab();
    EXPECT_EQ(n_gui_get_focus(ctx), only);
}

// Offers the fruits that begin with the prefix, in list order: "ap" gives apple, then apricot. The
// comparison covers just the prefix length, so a zero-length prefix matches all three.
void suggest_fruit(const char *prefix, N_GUI_SUGGEST_SINK *sink, void *) {
    for (const char *f : {"apple", "apricot", "banana"})
        if (strncmp(f, prefix, strlen(prefix)) == 0) n_gui_suggest_add(sink, f);
}

// The extra button gives Tab somewhere to go, so focus staying on the entry shows that the open
// list took the key. Typing "ap" highlights apple, one Down moves to apricot, and Tab then
// replaces the typed text with it and closes the list.
TEST_F(KeyTest, TabInAnEntryWithOpenSuggestionsAcceptsTheHighlightedOne) {
    int ta = n_gui_add_textarea(ctx, win, 10, 10, 200, 24, 0, 64, nullptr, nullptr);
    n_gui_add_button(ctx, win, "next", 10, 50, 50, 20, 0, nullptr, nullptr);
    n_gui_textarea_set_suggest(ctx, ta, suggest_fruit, nullptr, nullptr);
    n_gui_set_focus(ctx, ta);
    type("ap");
    ASSERT_TRUE(n_gui_textarea_suggest_is_open(ctx, ta));
    send(key_char(ALLEGRO_KEY_DOWN));
    EXPECT_EQ(tab(), 1);
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ta), "apricot");
    EXPECT_EQ(n_gui_get_focus(ctx), ta);
    EXPECT_FALSE(n_gui_textarea_suggest_is_open(ctx, ta));
}

TEST_F(KeyTest, ListboxKeysOnlyInSingleSelection) {
    int lb = n_gui_add_listbox(ctx, win, 10, 10, 200, 100, 2, on_list, nullptr);
    for (const char *t : {"a", "b", "c"}) n_gui_listbox_add_item(ctx, lb, t);
    n_gui_set_focus(ctx, lb);
    // Created with mode 2, the listbox leaves Down unused: the result is 0 and no callback runs.
    EXPECT_EQ(send(key_char(ALLEGRO_KEY_DOWN)), 0);
    EXPECT_TRUE(g_calls.empty());
    // Mode 1 is written straight into the widget's data, and the same key now works. With nothing
    // selected Down picks index 0, then End picks index 2, one callback for each.
    static_cast<N_GUI_LISTBOX_DATA *>(n_gui_get_widget(ctx, lb)->data)->selection_mode = 1;
    EXPECT_EQ(send(key_char(ALLEGRO_KEY_DOWN)), 1);
    send(key_char(ALLEGRO_KEY_END));
    ASSERT_EQ(calls("list"), 2);
    EXPECT_EQ(g_calls[0].a, 0);
    EXPECT_EQ(g_calls[1].a, 2);
}

TEST_F(KeyTest, DataGridPagesAndShiftExtendsFromTheAnchor) {
    int dg = n_gui_add_datagrid(ctx, win, 10, 10, 300, 200, on_index, nullptr);
    n_gui_datagrid_add_column(ctx, dg, "n", 100);
    for (int i = 0; i < 60; i++) {
        std::string s = std::to_string(i);
        const char *cells[] = {s.c_str()};
        n_gui_datagrid_add_row(ctx, dg, cells);
    }
    n_gui_datagrid_set_multiselect(ctx, dg, 1);
    n_gui_set_focus(ctx, dg);
    // Repeats the grid's own row height: a text line plus the item padding. It has to follow the
    // grid if that formula changes.
    float rh = _ngui_line_h(gui_test::font()) + ctx->style.item_height_pad;
    // One row height goes to the header and a partly visible row does not count. With rows 20
    // pixels high that is (200 - 20) / 20 = 9 rows, and the result is at least 1.
    int page = std::max(1, (int)((200 - rh) / rh));
    // Home puts the selection on row 0, so the page down lands exactly on row number page. The 60
    // rows have to leave room for that page and two more.
    send(key_char(ALLEGRO_KEY_HOME));
    send(key_char(ALLEGRO_KEY_PGDN));
    EXPECT_EQ(n_gui_datagrid_get_selected(ctx, dg), page);
    // Shift goes down after the paging, so the anchor is the row the page down reached. Two Downs
    // stretch the selection to page, page + 1 and page + 2, and the row count of 3 proves that the
    // anchor stayed.
    send(key_down(ALLEGRO_KEY_RSHIFT));
    send(key_char(ALLEGRO_KEY_DOWN, 0, ALLEGRO_KEYMOD_SHIFT));
    send(key_char(ALLEGRO_KEY_DOWN, 0, ALLEGRO_KEYMOD_SHIFT));
    int rows[8];
    ASSERT_EQ(n_gui_datagrid_get_selected_rows(ctx, dg, rows, 8), 3);
    EXPECT_EQ(rows[0], page);
    EXPECT_EQ(rows[2], page + 2);
}

// Shows the precedence for arrow keys: an explicit key step, else the slider's step, else a
// twentieth of the range. Here 200 / 20 = 10 takes 100 to 110.
TEST_F(KeyTest, SliderArrowsUseTheEffectiveKeyStep) {
    int s = n_gui_add_slider(ctx, win, 10, 10, 200, 20, 0, 200, 100, 0, on_value, nullptr);
    n_gui_set_focus(ctx, s);
    send(key_char(ALLEGRO_KEY_RIGHT));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 110) << "a twentieth of the range";
    // 110 does not lie on the grid of 25. Snapping it to 100 before the key or snapping 110 - 25 =
    // 85 after it both give 75.
    n_gui_slider_set_step(ctx, s, 25);
    send(key_char(ALLEGRO_KEY_LEFT));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 75) << "the step once there is one";
    // The key step of 50 now wins over the step of 25, and 75 + 50 = 125 still lies on the grid.
    n_gui_slider_set_key_step(ctx, s, 50);
    send(key_char(ALLEGRO_KEY_RIGHT));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 125);
    send(key_char(ALLEGRO_KEY_END));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 200);
}

TEST_F(KeyTest, ButtonArrowsAndRepeatedEnter) {
    int a = n_gui_add_button(ctx, win, "a", 10, 10, 50, 20, 0, on_click, nullptr);
    int b = n_gui_add_button(ctx, win, "b", 70, 10, 50, 20, 0, on_click, nullptr);
    n_gui_set_focus(ctx, a);
    EXPECT_EQ(send(key_char(ALLEGRO_KEY_RIGHT)), 1);
    // Compares against the toolkit's internal neighbour search as well as the known button, so the
    // key and the helper cannot drift apart unnoticed.
    EXPECT_EQ(n_gui_get_focus(ctx), _button_neighbour(n_gui_get_window(ctx, win), n_gui_get_widget(ctx, a), 1));
    EXPECT_EQ(n_gui_get_focus(ctx), b);
    // Hiding the first button leaves the focused one alone. The arrow is still reported as used,
    // but the focus stays.
    n_gui_set_widget_visible(ctx, a, 0);
    EXPECT_EQ(send(key_char(ALLEGRO_KEY_LEFT)), 1) << "used even with no neighbour";
    EXPECT_EQ(n_gui_get_focus(ctx), b);
    // The last argument marks the char event as an auto-repeat. The button takes the key, so the
    // result is 1, yet a held Enter does not click again and again.
    EXPECT_EQ(send(key_char(ALLEGRO_KEY_ENTER, '\r', 0, true)), 1);
    EXPECT_TRUE(g_calls.empty()) << "an auto-repeat does not fire";
    send(key_char(ALLEGRO_KEY_ENTER, '\r'));
    EXPECT_EQ(calls("click"), 1);
}

/* ---- text editing ---- */

struct Step {
    // Zero where the case is about the character alone, as in plain typing.
    int keycode;
    int unichar;
    // Drives two things in the loop: the modifier flag on the char event and the real Shift or
    // Ctrl presses around it.
    unsigned mods;
};

// One row of the table below. Limits, carets and selection ends are byte offsets into UTF-8, not
// character counts: "é€" is 2 + 3 bytes, so its end is 5 and a backspace there leaves the caret at
// 2.
struct EditCase {
    const char *name;
    const char *text;
    int multiline;
    // The most text the entry holds, in bytes. With a limit of 4 and "abc" inside, one byte is
    // free and a two-byte é is refused whole.
    size_t limit;
    size_t caret;
    std::vector<Step> script;
    const char *clip; /* CLIPBOARD before the script, NULL none */
    const char *want;
    // The selection is given as its lower and upper end, whichever way it was made. Without a
    // selection both equal the caret.
    size_t want_caret, want_sel_a, want_sel_b;
    // How many times the text callback must run; a key that changes nothing must give 0.
    int want_changes;
    int want_last; /* the last key's result */
};

constexpr unsigned SHIFT = ALLEGRO_KEYMOD_SHIFT, CTRL = ALLEGRO_KEYMOD_CTRL;

// Runs every case in an entry of its own. The checks are EXPECTs, so a failing case does not stop
// those after it.
TEST_F(KeyTest, EditingScripts) {
    // An arrow without Shift collapses a selection instead of moving from the caret: from 3, two
    // Shift+Lefts select 1 to 3, and a plain Left stays at 1. A paste that does not fit inserts
    // nothing rather than a part. In the filter case the literal is split after \x01 because the c
    // would otherwise be read as another hex digit.
    const EditCase cases[] = {
        {"backspace at 0", "abc", 0, 10, 0, {{ALLEGRO_KEY_BACKSPACE, 8, 0}}, nullptr, "abc", 0, 0, 0, 0, 1},
        {"backspace after euro", "é€", 0, 10, 5, {{ALLEGRO_KEY_BACKSPACE, 8, 0}}, nullptr, "é", 2, 2, 2, 1, 1},
        {"delete at end", "abc", 0, 10, 3, {{ALLEGRO_KEY_DELETE, 127, 0}}, nullptr, "abc", 3, 3, 3, 0, 1},
        {"delete a 4-byte char", "a😀b", 0, 10, 1, {{ALLEGRO_KEY_DELETE, 127, 0}}, nullptr, "ab", 1, 1, 1, 1, 1},
        {"shift-left twice then right", "abcd", 0, 10, 4,
         {{ALLEGRO_KEY_LEFT, 0, SHIFT}, {ALLEGRO_KEY_LEFT, 0, SHIFT}, {ALLEGRO_KEY_RIGHT, 0, 0}}, nullptr, "abcd", 4, 4,
         4, 0, 1},
        {"left collapses to the lower end", "abcd", 0, 10, 3,
         {{ALLEGRO_KEY_LEFT, 0, SHIFT}, {ALLEGRO_KEY_LEFT, 0, SHIFT}, {ALLEGRO_KEY_LEFT, 0, 0}}, nullptr, "abcd", 1, 1,
         1, 0, 1},
        {"typing into a full entry", "abc", 0, 3, 3, {{0, 'x', 0}}, nullptr, "abc", 3, 3, 3, 0, 1},
        {"a 2-byte char needs 2 free bytes", "abc", 0, 4, 3, {{0, 0xE9, 0}}, nullptr, "abc", 3, 3, 3, 0, 1},
        {"beyond U+10FFFF", "ab", 0, 10, 2, {{0, 0x110000, 0}}, nullptr, "ab", 2, 2, 2, 0, 1},
        {"typing replaces the selection", "abcd", 0, 10, 4,
         {{ALLEGRO_KEY_LEFT, 0, SHIFT}, {ALLEGRO_KEY_LEFT, 0, SHIFT}, {0, 0x20AC, 0}}, nullptr, "ab€", 5, 5, 5, 1, 1},
        {"ctrl+tab", "ab", 0, 10, 1, {{ALLEGRO_KEY_TAB, '\t', CTRL}}, nullptr, "ab", 1, 1, 1, 0, 1},
        {"escape", "ab", 0, 10, 1, {{ALLEGRO_KEY_ESCAPE, 27, 0}}, nullptr, "ab", 1, 1, 1, 0, 1},
        {"enter in a single line", "ab", 0, 10, 1, {{ALLEGRO_KEY_ENTER, '\r', 0}}, nullptr, "ab", 1, 1, 1, 0, 0},
        {"enter in a multi-line entry", "ab", 1, 10, 1, {{ALLEGRO_KEY_ENTER, '\r', 0}}, nullptr, "a\nb", 2, 2, 2, 1, 1},
        {"enter at the limit", "ab", 1, 2, 1, {{ALLEGRO_KEY_ENTER, '\r', 0}}, nullptr, "ab", 1, 1, 1, 0, 1},
        {"paste 10 into 5 free bytes", "abc", 0, 8, 3, {{ALLEGRO_KEY_V, 22, CTRL}}, "0123456789", "abc", 3, 3, 3, 0, 1},
        {"paste filters a single line", "", 0, 20, 0, {{ALLEGRO_KEY_V, 22, CTRL}}, "a\r\nb\x01" "c\td", "abcd", 4, 4, 4,
         1, 1},
        {"paste keeps newlines in a multi-line entry", "", 1, 20, 0, {{ALLEGRO_KEY_V, 22, CTRL}}, "a\r\nb", "a\nb", 3,
         3, 3, 1, 1},
        {"paste over a selection", "abcd", 0, 10, 0,
         {{ALLEGRO_KEY_RIGHT, 0, SHIFT}, {ALLEGRO_KEY_RIGHT, 0, SHIFT}, {ALLEGRO_KEY_V, 22, CTRL}}, "xy", "xycd", 2, 2, 2,
         1, 1},
        {"ctrl+x", "abcd", 0, 10, 0,
         {{ALLEGRO_KEY_RIGHT, 0, SHIFT}, {ALLEGRO_KEY_RIGHT, 0, SHIFT}, {ALLEGRO_KEY_X, 24, CTRL}}, nullptr, "cd", 0, 0,
         0, 1, 1},
        {"ctrl+a", "abcd", 0, 10, 1, {{ALLEGRO_KEY_A, 1, CTRL}}, nullptr, "abcd", 4, 0, 4, 0, 1},
        {"home and shift+end", "abcd", 0, 10, 2, {{ALLEGRO_KEY_HOME, 0, 0}, {ALLEGRO_KEY_END, 0, SHIFT}}, nullptr, "abcd",
         4, 0, 4, 0, 1},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        // Index 0 is CLIPBOARD and index 1 is PRIMARY. Clearing the flag keeps text from an
        // earlier case out of a case that has none.
        g_clip_has[0] = c.clip != nullptr;
        if (c.clip) g_clip[0] = c.clip;
        int ta = n_gui_add_textarea(ctx, win, 10, 10, 300, 100, c.multiline, c.limit, on_text, nullptr);
        n_gui_textarea_set_text(ctx, ta, c.text);
        auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, ta)->data);
        // Set after the text, since the offsets refer to it. All three move together because a
        // selection end left elsewhere would count as selected text.
        td->cursor_pos = td->sel_start = td->sel_end = c.caret;
        n_gui_set_focus(ctx, ta);
        // No case expects -1, so a script that sent no key would fail.
        int last = -1;
        for (const Step &s : c.script) {
            // The modifiers are pressed before the char event and released after it, so the
            // toolkit's own record agrees with the event's flag and the next step starts with
            // nothing held.
            if (s.mods & SHIFT) send(key_down(ALLEGRO_KEY_LSHIFT));
            if (s.mods & CTRL) send(key_down(ALLEGRO_KEY_LCTRL));
            last = send(key_char(s.keycode, s.unichar, s.mods));
            if (s.mods & SHIFT) send(key_up(ALLEGRO_KEY_LSHIFT));
            if (s.mods & CTRL) send(key_up(ALLEGRO_KEY_LCTRL));
        }
        EXPECT_STREQ(td->text, c.want);
        EXPECT_EQ(td->text_len, strlen(c.want));
        EXPECT_EQ(td->cursor_pos, c.want_caret);
        // A selection made leftwards has its start above its end, hence the ordering before the
        // comparison.
        EXPECT_EQ(std::min(td->sel_start, td->sel_end), c.want_sel_a);
        EXPECT_EQ(std::max(td->sel_start, td->sel_end), c.want_sel_b);
        int changes = 0;
        // Searching backwards from position 0 can match just there, so this tests whether the
        // call's name begins with "text:". The true or false result adds 1 or 0.
        for (const Call &k : g_calls) changes += k.what.rfind("text:", 0) == 0;
        EXPECT_EQ(changes, c.want_changes);
        EXPECT_EQ(last, c.want_last);
        // The cases place their entries in the same rectangle, so a finished one is hidden before
        // the next is added.
        n_gui_set_widget_visible(ctx, ta, 0);
    }
}

TEST_F(KeyTest, CopyAndCutReachTheClipboardWithTheRealBytesOfAMaskedEntry) {
    int ta = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 32, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, ta, "secret");
    n_gui_textarea_set_mask_char(ctx, ta, '*');
    n_gui_set_focus(ctx, ta);
    // Ctrl stays down for the whole test, so the A, C and X events share one press.
    send(key_down(ALLEGRO_KEY_LCTRL));
    send(key_char(ALLEGRO_KEY_A, 1, CTRL));
    EXPECT_EQ(g_clip[1], "secret") << "Ctrl+A publishes PRIMARY";
    send(key_char(ALLEGRO_KEY_C, 3, CTRL));
    // The mask changes what is drawn, not what is copied: the clipboard gets the six letters and
    // not six asterisks.
    EXPECT_EQ(g_clip[0], "secret");
    n_gui_textarea_set_text(ctx, ta, "cut me");
    // Bytes 0 to 4 include the space, so the cut takes "cut " and leaves "me".
    n_gui_textarea_set_selection(ctx, ta, 0, 4);
    send(key_char(ALLEGRO_KEY_X, 24, CTRL));
    EXPECT_EQ(g_clip[0], "cut ");
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ta), "me");
}

TEST_F(KeyTest, ShiftExtendedSelectionPublishesPrimaryAndMiddlePressPastesIt) {
    int ta = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 32, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, ta, "hello");
    n_gui_set_focus(ctx, ta);
    send(key_down(ALLEGRO_KEY_LSHIFT));
    send(key_char(ALLEGRO_KEY_HOME, 0, SHIFT));
    // PRIMARY is filled by the Home key itself, while Shift is still down.
    EXPECT_EQ(g_clip[1], "hello");
    send(key_up(ALLEGRO_KEY_LSHIFT));
    // End drops the selection and puts the caret behind the text. Without it the paste would meet
    // a selected "hello".
    send(key_char(ALLEGRO_KEY_END));
    g_clip[1] = "!";
    // Button 3 is the middle one. The entry ends at x = 50 + 10 + 300 = 360, so the press at 500
    // misses it: the paste goes to the focused entry at its caret, not to the pointer's position.
    send(down(500, 500, 3));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, ta), "hello!");
}

TEST_F(KeyTest, UpAndDownKeepTheNearestX) {
    int ta = n_gui_add_textarea(ctx, win, 10, 10, 400, 200, 1, 100, nullptr, nullptr);
    // The lines start at offsets 0, 4 and 11 and the text ends at 13. All three begin with "ab",
    // so the x after those two letters matches on each line whatever the font's widths.
    n_gui_textarea_set_text(ctx, ta, "abc\nabcdef\nab");
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, ta)->data);
    n_gui_set_focus(ctx, ta);
    struct {
        size_t from;
        int key;
        size_t to;
    } moves[] = {
        {6, ALLEGRO_KEY_UP, 2},       /* "ab|cdef" -> "ab|c" */
        {9, ALLEGRO_KEY_UP, 3},       /* past the shorter line's end */
        {6, ALLEGRO_KEY_DOWN, 13},    /* "ab|cdef" -> "ab|" */
        {2, ALLEGRO_KEY_UP, 0},       /* first line: to the start */
        {12, ALLEGRO_KEY_DOWN, 13},   /* last line: to the end */
    };
    for (auto &m : moves) {
        // Each move starts from its own offset with no selection, so no row depends on the one
        // before it.
        td->cursor_pos = td->sel_start = td->sel_end = m.from;
        send(key_char(m.key));
        EXPECT_EQ(td->cursor_pos, m.to) << m.from;
    }
}

/* ---- bindings ---- */

TEST_F(KeyTest, EnterBindingsAroundEntries) {
    // The two entries treat Enter differently: the single-line one leaves it to the bindings, the
    // multi-line one wants it as a newline.
    int single = n_gui_add_textarea(ctx, win, 10, 10, 200, 24, 0, 32, nullptr, nullptr);
    int multi = n_gui_add_textarea(ctx, win, 10, 40, 200, 80, 1, 32, nullptr, nullptr);
    int ok = n_gui_add_button(ctx, win, "ok", 10, 150, 50, 20, 0, on_click, nullptr);
    int send_btn = n_gui_add_button(ctx, win, "send", 70, 150, 50, 20, 0, on_click, nullptr);
    n_gui_button_set_keycode(ctx, ok, ALLEGRO_KEY_ENTER, 0);
    int sources[] = {multi};
    // This binding counts just while one of the listed widgets has the focus; the last argument is
    // the length of that list.
    n_gui_button_set_keycode_focused(ctx, send_btn, ALLEGRO_KEY_ENTER, 0, sources, 1);
    n_gui_set_focus(ctx, single);
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_ENTER)), 1);
    ASSERT_EQ(calls("click"), 1);
    EXPECT_EQ(g_calls.back().id, ok);
    g_calls.clear();
    n_gui_set_focus(ctx, multi);
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_ENTER)), 1);
    // A real key press gives a key-down and then a char event. The first fires the button, the
    // second puts the newline into the entry, and there must still be one click in total.
    send(key_char(ALLEGRO_KEY_ENTER, '\r'));
    ASSERT_EQ(calls("click"), 1);
    EXPECT_EQ(g_calls[0].id, send_btn) << "only the focus-only binding listing the entry";
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, multi), "\n");
    g_calls.clear();
    n_gui_set_focus(ctx, ok);
    send(key_down(ALLEGRO_KEY_ENTER));
    // The focused button may answer Enter itself, so the loop rules out the other button instead
    // of counting clicks.
    for (const Call &c : g_calls) EXPECT_NE(c.id, send_btn) << "focus elsewhere: the focus-only one stays";
}

TEST_F(KeyTest, BindingModifiers) {
    int any = n_gui_add_button(ctx, win, "any", 10, 10, 50, 20, 0, on_click, nullptr);
    int ctl = n_gui_add_button(ctx, win, "ctl", 70, 10, 50, 20, 0, on_click, nullptr);
    // Modifiers 0 asks for nothing, while a non-zero value must match exactly.
    n_gui_button_set_keycode(ctx, any, ALLEGRO_KEY_F2, 0);
    n_gui_button_set_keycode(ctx, ctl, ALLEGRO_KEY_F3, ALLEGRO_KEYMOD_CTRL);
    send(key_down(ALLEGRO_KEY_F2));
    // This Shift stays down until it is released after the first F3, so the Ctrl press below adds
    // to it.
    send(key_down(ALLEGRO_KEY_LSHIFT));
    send(key_down(ALLEGRO_KEY_F2));
    EXPECT_EQ(calls("click"), 2) << "modifiers 0: with or without Shift";
    send(key_down(ALLEGRO_KEY_LCTRL));
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_F3)), 0) << "Ctrl+Shift is not Ctrl";
    send(key_up(ALLEGRO_KEY_LSHIFT));
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_F3)), 1);
    send(key_up(ALLEGRO_KEY_LCTRL));
    // Left and right Shift are tracked as separate keys behind one flag. Releasing the left one
    // must not clear the flag while the right one is held.
    send(key_down(ALLEGRO_KEY_LSHIFT));
    send(key_down(ALLEGRO_KEY_RSHIFT));
    send(key_up(ALLEGRO_KEY_LSHIFT));
    EXPECT_TRUE(n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT) << "the other Shift is still down";
    send(key_up(ALLEGRO_KEY_RSHIFT));
    EXPECT_FALSE(n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT);
}

// A focused slider keeps a global binding from firing even for a letter such as G, and the event
// is reported as unused. The binding that lists the slider as a source still works.
TEST_F(KeyTest, FocusedSliderBlocksAllButItsOwnFocusOnlyBinding) {
    int s = n_gui_add_slider(ctx, win, 10, 10, 200, 20, 0, 10, 5, 0, nullptr, nullptr);
    int glob = n_gui_add_button(ctx, win, "g", 10, 40, 50, 20, 0, on_click, nullptr);
    int mine = n_gui_add_button(ctx, win, "m", 70, 40, 50, 20, 0, on_click, nullptr);
    n_gui_button_set_keycode(ctx, glob, ALLEGRO_KEY_G, 0);
    int sources[] = {s};
    n_gui_button_set_keycode_focused(ctx, mine, ALLEGRO_KEY_M, 0, sources, 1);
    n_gui_set_focus(ctx, s);
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_G)), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(send(key_down(ALLEGRO_KEY_M)), 1);
    ASSERT_EQ(calls("click"), 1);
    EXPECT_EQ(g_calls[0].id, mine);
}

TEST_F(KeyTest, FiringFlipsAToggleAndAnimatesThePress) {
    int t = n_gui_add_button(ctx, win, "t", 10, 10, 50, 20, 0, on_click, nullptr);
    n_gui_button_set_toggle_mode(ctx, t, 1);
    n_gui_button_set_keycode(ctx, t, ALLEGRO_KEY_T, 0);
    // Reset so that the later check sees what this firing sets and not time left from earlier
    // activity.
    ctx->anim_until = 0;
    send(key_down(ALLEGRO_KEY_T));
    EXPECT_EQ(n_gui_button_is_toggled(ctx, t), 1);
    auto *bd = static_cast<N_GUI_BUTTON_DATA *>(n_gui_get_widget(ctx, t)->data);
    // The button looks pressed for 0.12 seconds, counted from the test's own clock.
    EXPECT_DOUBLE_EQ(bd->key_press_until, g_now + 0.12);
    // Animation has to run on until at least 0.05 seconds after the press ends. The tiny tolerance
    // absorbs floating-point rounding.
    EXPECT_GE(ctx->anim_until, g_now + 0.17 - 1e-9);
}

/* A number entry keeps what it holds a number: letters and a second or
 * misplaced sign are refused as they are typed or pasted, a sign only where
 * the entry takes one. */
TEST_F(KeyTest, NumberEntriesTakeDigitsAndASignOnlyWhereAllowed) {
    // Typed characters are judged one by one, a paste as a whole: typing "1a2b" leaves "12", but
    // pasting "12a" adds nothing. For "--4-2" the first minus is taken at offset 0, the second and
    // the one after 4 are refused, which gives "-42".
    const struct {
        const char *name;
        int mode;
        const char *start;
        // Decides whether a minus would lead: before the 4 it is accepted, after it refused.
        size_t caret;
        const char *typed, *pasted; /* pasted NULL: none */
        const char *want;
    } cases[] = {
        {"digits take digits", N_GUI_TEXT_DIGITS, "", 0, "12", nullptr, "12"},
        {"digits refuse letters", N_GUI_TEXT_DIGITS, "", 0, "1a2b", nullptr, "12"},
        {"digits refuse a sign", N_GUI_TEXT_DIGITS, "", 0, "-5", nullptr, "5"},
        {"digits refuse a paste with a letter whole", N_GUI_TEXT_DIGITS, "7", 1, "", "12a", "7"},
        {"digits take a paste of digits", N_GUI_TEXT_DIGITS, "7", 1, "", "12", "712"},
        {"signed takes a leading minus", N_GUI_TEXT_SIGNED, "", 0, "-42", nullptr, "-42"},
        {"signed refuses a second minus", N_GUI_TEXT_SIGNED, "", 0, "--4-2", nullptr, "-42"},
        {"signed refuses a minus after a digit", N_GUI_TEXT_SIGNED, "4", 1, "-", nullptr, "4"},
        {"signed takes a minus before the digits", N_GUI_TEXT_SIGNED, "4", 0, "-", nullptr, "-4"},
        {"signed refuses a plus and letters", N_GUI_TEXT_SIGNED, "", 0, "+x9", nullptr, "9"},
        {"any text takes letters", N_GUI_TEXT_ANY, "", 0, "a-1", nullptr, "a-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 12 bytes is above every expected result, so a refusal comes from the mode
        // and not from lack of room.
        const int ta = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 12, nullptr, nullptr);
        n_gui_textarea_set_number_only(ctx, ta, c.mode);
        n_gui_textarea_set_text(ctx, ta, c.start);
        // A selection of zero length just places the caret.
        n_gui_textarea_set_selection(ctx, ta, c.caret, c.caret);
        n_gui_set_focus(ctx, ta);
        type(c.typed);
        if (c.pasted) {
            g_clip[0] = c.pasted;
            g_clip_has[0] = true;
            send(key_down(ALLEGRO_KEY_LCTRL));
            send(key_char(ALLEGRO_KEY_V, 22, CTRL));
            send(key_up(ALLEGRO_KEY_LCTRL));
        }
        EXPECT_STREQ(n_gui_textarea_get_text(ctx, ta), c.want);
        n_gui_set_widget_visible(ctx, ta, 0);
    }
}

TEST_F(KeyTest, ALongPasteIsCutOnAWholeCharacter) {
    int ta = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 8000, nullptr, nullptr);
    n_gui_set_focus(ctx, ta);
    g_clip[0].clear();
    // 2100 two-byte characters make 4200 bytes. That is below the entry's limit of 8000, so the
    // cut comes from the paste itself.
    for (int i = 0; i < 2100; i++) g_clip[0] += "\xC3\xA9";
    g_clip_has[0] = true;
    send(key_down(ALLEGRO_KEY_LCTRL));
    send(key_char(ALLEGRO_KEY_V, 22, CTRL));
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, ta)->data);
    // 4094 bytes are 2047 complete characters.
    EXPECT_EQ(td->text_len, 4094u) << "4095 bytes would end inside a character";
    // 0xA9 is the second byte of é, so the last character is complete. The cast matters because a
    // signed char would hold a negative number here.
    EXPECT_EQ((unsigned char)td->text[td->text_len - 1], 0xA9);
}

TEST_F(KeyTest, HexViewPagesByTheRowsItsLayoutShows) {
    int hv = n_gui_add_hexview(ctx, win, 10, 10, 400, 100);
    // 40 rows of 16 bytes, far more than fit into 100 pixels, so the end of the data does not cut
    // the page short.
    std::vector<unsigned char> bytes(16 * 40, 0x41);
    n_gui_hexview_set_data(ctx, hv, bytes.data(), bytes.size());
    n_gui_hexview_set_editable(ctx, hv, 1);
    n_gui_set_focus(ctx, hv);
    float lh = _ngui_line_h(gui_test::font());
    // Whole rows between the top and bottom padding, at least one. With a padding of 4 and lines
    // of 16 pixels, 92 / 16 gives 5 rows, and the cursor goes from 0 to byte 80.
    int rows = std::max(1, (int)floorf((100 - 2 * ctx->style.textarea_padding) / lh));
    send(key_char(ALLEGRO_KEY_PGDN));
    EXPECT_EQ(n_gui_hexview_get_cursor(ctx, hv), (size_t)(16 * rows));
}

}  // namespace
