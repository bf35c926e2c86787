/* Widget changes from keys and pointer positions: hex-view editing, arrow
 * moves between buttons, slider values and row-scrollbar positions. */
#include <string>
#include <vector>

#include "../../src/gui/n_gui_widget_ops.h"
#include "gui_fixture.h"

using gui_test::GuiTest;

namespace {

// Builds a key event with all other fields zero. The character is separate from the key code,
// because some keys are recognised by one and some by the other.
ALLEGRO_EVENT key(int keycode, int unichar = 0, int mods = 0) {
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    ev.keyboard.modifiers = mods;
    return ev;
}

// Counts the change calls and keeps the bytes of the last one.
struct Changes {
    int calls = 0;
    std::vector<unsigned char> last;
};
void on_bytes(int, const unsigned char *data, size_t len, void *user) {
    auto *c = static_cast<Changes *>(user);
    c->calls++;
    // Copies the bytes, since the view may change or move its buffer after the call.
    c->last.assign(data, data + len);
}

N_GUI_HEXVIEW_DATA *hexdata(N_GUI_CTX *ctx, int id) {
    return static_cast<N_GUI_HEXVIEW_DATA *>(n_gui_get_widget(ctx, id)->data);
}

// Number of allocations that still succeed; after those, each one fails. At 0 the very next call
// returns null, and the count going below zero keeps it failing.
int fail_after = -1;
void *failing_calloc(size_t n, size_t s) { return fail_after-- > 0 ? calloc(n, s) : nullptr; }

}  // namespace

// The last argument of the key handler is the number of visible rows, used for paging and for
// keeping the cursor in view. It returns 1 for a key the view takes, even if the key changes
// nothing, and 0 for one it leaves to others.
TEST_F(GuiTest, HexViewEditingKeys) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int id = gui_test::add_widget(ctx, win, N_GUI_TYPE_HEXVIEW, 0, 0, 300, 200);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    N_GUI_HEXVIEW_DATA *hv = hexdata(ctx, id);
    Changes ch;
    hv->on_change = on_bytes;
    hv->user_data = &ch;

    ALLEGRO_EVENT a = key(ALLEGRO_KEY_A, 'a');
    EXPECT_EQ(_hexview_handle_key(wd, &a, 4), 0) << "a read-only view takes no key";
    hv->editable = 1;
    ALLEGRO_EVENT b = key(ALLEGRO_KEY_B, 'b');
    // The first digit sets the high half of a new byte and the second the low half, so A and B
    // give 0xAB. Each digit reports a change, and after the second the cursor moves on to the next
    // byte.
    EXPECT_EQ(_hexview_handle_key(wd, &a, 4), 1);
    EXPECT_EQ(_hexview_handle_key(wd, &b, 4), 1);
    EXPECT_EQ(ch.calls, 2);
    ASSERT_EQ(hv->len, 1u);
    EXPECT_EQ(hv->data[0], 0xAB);
    EXPECT_EQ(hv->cursor, 1u);
    EXPECT_EQ(hv->nibble, 0);
    EXPECT_EQ(hv->cap, 64u);

    /* 40 bytes 0..39, cursor at the last byte. */
    for (int i = 1; i < 40; i++) {
        // The high digit comes as a character. The low one comes as a number-pad key code without
        // a character. Both ways of typing a digit have to work.
        ALLEGRO_EVENT hi = key(ALLEGRO_KEY_0 + i / 16, '0' + (i / 16));
        ALLEGRO_EVENT lo = key(ALLEGRO_KEY_PAD_0 + i % 10, 0);
        _hexview_handle_key(wd, &hi, 4);
        _hexview_handle_key(wd, &lo, 4);
    }
    ASSERT_EQ(hv->len, 40u);
    struct Step {
        const char *name;
        int keycode, mods;
        size_t cursor_before;
        int nibble_before;
        size_t cursor, len;
        int nibble;
    } steps[] = {
        {"Right on the last byte's high half: its low half", ALLEGRO_KEY_RIGHT, 0, 39, 0, 39, 40, 1},
        {"Right again: to len", ALLEGRO_KEY_RIGHT, 0, 39, 1, 40, 40, 0},
        {"Right at len stays", ALLEGRO_KEY_RIGHT, 0, 40, 0, 40, 40, 0},
        {"Left on the low half: the high half", ALLEGRO_KEY_LEFT, 0, 5, 1, 5, 40, 0},
        {"Down on the last row does nothing", ALLEGRO_KEY_DOWN, 0, 35, 0, 35, 40, 0},
        {"Down within len", ALLEGRO_KEY_DOWN, 0, 20, 0, 36, 40, 0},
        {"Up on the first row does nothing", ALLEGRO_KEY_UP, 0, 3, 0, 3, 40, 0},
        {"Home: row start", ALLEGRO_KEY_HOME, 0, 20, 1, 16, 40, 0},
        {"End: row end", ALLEGRO_KEY_END, 0, 20, 0, 31, 40, 0},
        {"Ctrl+End: len", ALLEGRO_KEY_END, ALLEGRO_KEYMOD_CTRL, 3, 0, 40, 40, 0},
        {"Page Down stops at len", ALLEGRO_KEY_PGDN, 0, 10, 0, 40, 40, 0},
        {"Page Up stops at 0", ALLEGRO_KEY_PGUP, 0, 10, 0, 0, 40, 0},
        {"Backspace at 0 does nothing", ALLEGRO_KEY_BACKSPACE, 0, 0, 0, 0, 40, 0},
        {"Insert adds a byte", ALLEGRO_KEY_INSERT, 0, 2, 1, 2, 41, 0},
        {"Delete removes it again", ALLEGRO_KEY_DELETE, 0, 2, 0, 2, 40, 0},
        {"Backspace removes the byte before", ALLEGRO_KEY_BACKSPACE, 0, 3, 0, 2, 39, 0},
    };
    // With 16 bytes a row and len 40, the last row is 32 to 39. Down from 20 gives 36. Page Down
    // moves two rows, so 10 + 32 = 42 stops at 40. End from 20 goes to 31, the last byte of its
    // row.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Cursor and half are set anew for each step, but the bytes carry over. The last three
        // steps depend on their order: len goes 40, 41, 40, 39.
        hv->cursor = s.cursor_before;
        hv->nibble = s.nibble_before;
        ALLEGRO_EVENT ev = key(s.keycode, 0, s.mods);
        EXPECT_EQ(_hexview_handle_key(wd, &ev, 2), 1);
        EXPECT_EQ(hv->cursor, s.cursor);
        EXPECT_EQ(hv->len, s.len);
        EXPECT_EQ(hv->nibble, s.nibble);
        /* The cursor's row stays in view. */
        int row = (int)(hv->cursor / 16);
        EXPECT_GE(row, hv->scroll_offset);
        EXPECT_LT(row, hv->scroll_offset + 2);
    }
    // Backspace with the cursor on 3 removed the byte at 2, so 0x03 moved down into its place.
    EXPECT_EQ(hv->data[2], 0x03) << "Insert, Delete and Backspace kept the other bytes in order";
    // G is no hex digit, so the view leaves it to others.
    ALLEGRO_EVENT other = key(ALLEGRO_KEY_G, 'g');
    EXPECT_EQ(_hexview_handle_key(wd, &other, 2), 0);
}

// The buffer starts at 64 bytes and doubles when it is full. If the larger buffer cannot be
// allocated, length, capacity, buffer and cursor stay as they were and no change is reported.
TEST_F(GuiTest, HexViewGrowthDoublesAndAFailedGrowthChangesNothing) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int id = gui_test::add_widget(ctx, win, N_GUI_TYPE_HEXVIEW, 0, 0, 300, 200);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    N_GUI_HEXVIEW_DATA *hv = hexdata(ctx, id);
    hv->editable = 1;
    ALLEGRO_EVENT ins = key(ALLEGRO_KEY_INSERT);
    // 64 inserts fill the first buffer exactly, and only the 65th makes it grow.
    for (int i = 0; i < 64; i++) _hexview_handle_key(wd, &ins, 4);
    EXPECT_EQ(hv->cap, 64u);
    _hexview_handle_key(wd, &ins, 4);
    EXPECT_EQ(hv->cap, 128u);
    EXPECT_EQ(hv->len, 65u);
    while (hv->len < 128) _hexview_handle_key(wd, &ins, 4);
    const unsigned char *before = hv->data;
    fail_after = 0;
    n_gui_set_calloc(failing_calloc);
    Changes ch;
    hv->on_change = on_bytes;
    hv->user_data = &ch;
    // At the end of the data a digit has to append a byte, so it needs the same growth as Insert.
    // Both keys still count as taken.
    hv->cursor = 128;
    ALLEGRO_EVENT digit = key(ALLEGRO_KEY_7, '7');
    EXPECT_EQ(_hexview_handle_key(wd, &ins, 4), 1);
    EXPECT_EQ(_hexview_handle_key(wd, &digit, 4), 1);
    // Passing null puts the normal allocator back, before anything else in the test needs memory.
    n_gui_set_calloc(nullptr);
    EXPECT_EQ(hv->len, 128u);
    EXPECT_EQ(hv->cap, 128u);
    EXPECT_EQ(hv->data, before);
    EXPECT_EQ(hv->cursor, 128u);
    EXPECT_EQ(ch.calls, 0);
}

TEST_F(GuiTest, ArrowMovesBetweenButtonsInReadingOrder) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    /* Row 1: b1 (x 10), b2 (x 100, 5 px lower: same row); row 2: b3, a
     * hidden and a disabled button, a label. */
    int b1 = n_gui_add_button(ctx, win, "1", 10, 10, 80, 30, 0, nullptr, nullptr);
    // Added before b2, so the order of creation differs from the reading order and cannot give the
    // right answers by chance.
    int b3 = n_gui_add_button(ctx, win, "3", 10, 60, 80, 30, 0, nullptr, nullptr);
    int b2 = n_gui_add_button(ctx, win, "2", 100, 15, 80, 30, 0, nullptr, nullptr);
    int hidden = n_gui_add_button(ctx, win, "h", 100, 60, 80, 30, 0, nullptr, nullptr);
    int off = n_gui_add_button(ctx, win, "d", 200, 60, 80, 30, 0, nullptr, nullptr);
    n_gui_add_label(ctx, win, "l", 300, 60, 50, 30, 0);
    n_gui_set_widget_visible(ctx, hidden, 0);
    n_gui_set_widget_enabled(ctx, off, 0);
    N_GUI_WINDOW *wn = n_gui_get_window(ctx, win);
    struct Case {
        // The moves wrap at both ends: forward from b3 to b1, back from b1 to b3. Hidden and
        // disabled buttons and the label are passed over.
        int from, forward, to;
    } cases[] = {{b1, 1, b2}, {b2, 1, b3}, {b3, 1, b1}, {b1, 0, b3}, {b3, 0, b2}};
    for (const Case &c : cases)
        EXPECT_EQ(_button_neighbour(wn, n_gui_get_widget(ctx, c.from), c.forward), c.to) << c.from << " " << c.forward;
    int lone_win = n_gui_add_window(ctx, "v", 0, 0, 400, 300);
    int lone = n_gui_add_button(ctx, lone_win, "x", 0, 0, 10, 10, 0, nullptr, nullptr);
    // A lone button has no neighbour and is not its own, so the result is -1.
    EXPECT_EQ(_button_neighbour(n_gui_get_window(ctx, lone_win), n_gui_get_widget(ctx, lone), 1), -1);
}

// The centre of the handle travels from r to 200 - r along the track, and the pointer is mapped
// onto that span. The value is then rounded to the step and kept within the range.
TEST_F(GuiTest, SliderValueFromThePointer) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int id = n_gui_add_slider(ctx, win, 20, 10, 200, 20, 0, 100, 0, 0, nullptr, nullptr);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    sd->step = 5;
    const N_GUI_STYLE &st = ctx->style;
    float r = std::max(st.slider_handle_min_r, 10 - st.slider_handle_edge_offset), usable = 200 - 2 * r;
    float cx = 50, cy = 40; /* content origin */
    struct Case {
        // 0.62 of the span is 62, and the nearest multiple of 5 is 60. Pointers far left or right
        // of the slider give 0 and 100.
        float px;
        double value;
    } cases[] = {{cx + 20 + r + 0.62f * usable, 60}, {cx - 100, 0}, {cx + 1000, 100}, {cx + 20 + r, 0}};
    for (const Case &c : cases) {
        _slider_update_from_mouse(wd, &st, c.px, cy + 20, cx, cy);
        EXPECT_DOUBLE_EQ(sd->value, c.value) << c.px;
    }
    // A vertical slider has its maximum at the top, so the pointer at the first handle position
    // gives 100.
    sd->orientation = 1;
    wd->w = 20;
    wd->h = 200;
    _slider_update_from_mouse(wd, &st, 0, cy + 10 + r, cx, cy); /* top of a vertical slider */
    EXPECT_DOUBLE_EQ(sd->value, 100);
}

// The thumb takes the visible share of the 200 px track: 10 of 100 rows make it 20 px, which
// leaves 180 px of travel for 90 first rows. A pointer at 100 puts the top of the thumb at 90, and
// 90 / 180 * 90 is row 45.
TEST_F(GuiTest, FirstRowFromARowScrollbarPointer) {
    struct Case {
        int visible, total;
        float pointer;
        int row;
    } cases[] = {
        {10, 100, 0, 0},      /* track top */
        {10, 100, 1000, 90},  /* track bottom */
        {10, 100, 100, 45},   /* middle: thumb centred at the pointer */
        {10, 10, 100, 0},     /* all rows fit */
        {20, 10, 100, 0},
    };
    // The pointers in the table count from the start of the track, which lies at 50, so 50 is
    // added to each.
    for (const Case &c : cases)
        EXPECT_EQ(_scrollbar_calc_scroll_int(c.visible, c.total, c.pointer + 50, 50, 200, 8), c.row) << c.pointer;
}
