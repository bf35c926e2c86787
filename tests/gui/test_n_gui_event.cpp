/* The pointer half of event processing, driven by hand-built events over
 * frames drawn on memory bitmaps: hover and tooltips, what is consumed,
 * the canvas mapping, clicks, pop-up lists, double clicks, window moves and
 * resizes, column resizes, switch-out and the wheel (a window's wheel
 * scrollbar within its area, the window's own scroll outside it). */
#include "../../src/gui/n_gui_draw_private.h"
#include "event_fixture.h"

using namespace gui_test;

namespace {

// Feeds mouse, wheel, key and display events to the GUI and checks three things: the return value
// that says whether the GUI consumed the event, the state left in the context and widgets, and the
// callbacks recorded in g_calls. The fixture opens one window at (100, 100), and cx and cy turn a
// spot in its content into display coordinates. Tests set or advance g_now themselves, so double
// clicks and tooltip delays are exact. Where a press depends on scrollbars or a changed layout,
// the test draws a frame first, and a gesture ends with its release so that no drag or press leaks
// into the next step.
N_GUI_CTX *g_ctx = nullptr;
// Stays -1 until the callback runs, and is -1 again if the widget can't be found, so 0 can only
// mean that the widget was seen without its pressed bit.
int g_pressed_at_click = -1;
// Looks at the button from inside its own click callback, the one moment when the order of
// clearing the pressed bit and calling out can be seen.
void click_checks_pressed(int id, void *) {
    N_GUI_WIDGET *wd = n_gui_get_widget(g_ctx, id);
    g_pressed_at_click = wd ? (wd->state & N_GUI_STATE_PRESSED) : -1;
    g_calls.push_back({"click", id, 0, 0});
}

// Holds the window under test along with its pointer and title bar height, so the tests can write
// positions relative to the content.
class PointerTest : public EventTest {
  protected:
    // The base set-up has to come first because the context is used right after it. The title bar
    // height is read from the finished window.
    void SetUp() override {
        EventTest::SetUp();
        g_ctx = ctx;
        win = n_gui_add_window(ctx, "main", 100, 100, 300, 200);
        w = n_gui_get_window(ctx, win);
        T = _titlebar_height(w);
    }
    /* The display point of a spot in the window's content. */
    int cx(float x) const { return (int)(100 + x); }
    // The content begins below the title bar, so T is added here but not in cx. Both assume that
    // the window still stands at (100, 100) and its content is not scrolled.
    int cy(float y) const { return (int)(100 + T + y); }
    int win = -1;
    N_GUI_WINDOW *w = nullptr;
    float T = 0;
};

// The clock starts at 100. The first move arms the tooltip and also extends anim_until past the
// delay, so frames keep coming until the tooltip is due even if the pointer rests.
TEST_F(PointerTest, TooltipsArmWithJitterAllowanceAndTheLastDrawnWins) {
    ctx->style.tooltip_delay = 0.5f;
    int a = n_gui_add_button(ctx, win, "a", 10, 10, 80, 30, 0, nullptr, nullptr);
    int b = n_gui_add_button(ctx, win, "b", 50, 10, 80, 30, 0, nullptr, nullptr);
    n_gui_set_widget_tooltip(ctx, a, "first");
    send(move(cx(20), cy(20)));
    EXPECT_EQ(ctx->tooltip_widget_id, a);
    EXPECT_DOUBLE_EQ(ctx->tooltip_armed_at, 100.0);
    EXPECT_GE(ctx->anim_until, 100.0 + 0.5 + 0.05 - 1e-9);
    g_now = 100.2;
    send(move(cx(22), cy(18)));
    EXPECT_DOUBLE_EQ(ctx->tooltip_armed_at, 100.0) << "2 px of jitter keeps it";
    // The distance counts from where the tooltip was armed, x = 20, and not from the previous
    // move: that one was at (22, 18), less than 3 px away on either axis.
    send(move(cx(23), cy(20)));
    EXPECT_DOUBLE_EQ(ctx->tooltip_armed_at, 100.2) << "3 px re-arm it";
    n_gui_set_widget_tooltip(ctx, b, "second");
    // Button a covers x 10 to 90 and b covers 50 to 130, so 60 lies in both. Button b had no
    // tooltip until the line before.
    send(move(cx(60), cy(20)));
    EXPECT_EQ(ctx->tooltip_widget_id, b) << "overlap: the later one is drawn on top";
    send(down(cx(60), cy(20)));
    EXPECT_EQ(ctx->tooltip_widget_id, -1) << "a press hides it";
    send(up(cx(60), cy(20)));
}

// At ratio 0.5 a 200 px pane has its divider at x = 100. The first spot, x = 20, is inside a pane,
// where the pointer belongs to the pane's content.
TEST_F(PointerTest, SplitPaneTooltipOnlyOnItsDivider) {
    ctx->style.tooltip_delay = 0.5f;
    int sp = n_gui_add_splitpane(ctx, win, 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
    n_gui_set_widget_tooltip(ctx, sp, "drag me");
    send(move(cx(20), cy(50)));
    EXPECT_EQ(ctx->tooltip_widget_id, -1);
    send(move(cx(100), cy(50)));
    EXPECT_EQ(ctx->tooltip_widget_id, sp);
}

// A return of 1 means the GUI took the event and 0 leaves it to the application. The minimised
// window is probed one pixel on either side of its title bar's lower edge.
TEST_F(PointerTest, WhatThePointerConsumes) {
    EXPECT_EQ(send(move(50, 50)), 0) << "over no window";
    EXPECT_EQ(send(move(cx(5), cy(5))), 1);
    n_gui_minimize_window(ctx, win);
    EXPECT_EQ(send(move(cx(5), 100 + (int)T - 1)), 1) << "a minimised window keeps its title bar";
    EXPECT_EQ(send(move(cx(5), 100 + (int)T + 1)), 0) << "and nothing below it";
    // A missing context is accepted and nothing is consumed.
    EXPECT_EQ(n_gui_process_event(nullptr, move(1, 1)), 0);
}

TEST_F(PointerTest, WheelIsConsumedOverAWindowAndScrollsTheCanvasOnlyWithBars) {
    EXPECT_EQ(send(wheel(cx(5), cy(5), -1)), 1) << "nothing scrollable, still the GUI's";
    EXPECT_EQ(send(wheel(20, 20, -1)), 0) << "no canvas bars";
    // The window now reaches down to 1000 on a display 600 high, so the canvas becomes scrollable.
    // The same wheel event at (20, 20), over no window, is then consumed.
    n_gui_window_set_rect(ctx, win, 100, 100, 300, 900);
    draw();
    EXPECT_EQ(send(wheel(20, 20, -1)), 1);
    EXPECT_GT(ctx->global_scroll_y, 0);
}

// The button at y = 600 makes the window scrollable, so the bar and the window compete for the
// wheel. Each step checks both positions, since a wheel event must move one and leave the other
// alone.
TEST_F(PointerTest, TheWheelScrollbarTakesTheWheelInItsAreaAndTheWindowElsewhere) {
    /* a list's bar on the right half, the window taller than its view */
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_SCROLLABLE | N_GUI_WIN_NO_HSCROLL);
    n_gui_add_button(ctx, win, "far", 10, 600, 50, 20, 0, nullptr, nullptr);
    const int bar = n_gui_add_scrollbar(ctx, win, 270, 0, 12, 150, 1, 0, 40, 5, nullptr, nullptr);
    n_gui_scrollbar_set_wheel_step(ctx, bar, 1);
    n_gui_window_set_wheel_scrollbar(ctx, win, bar);
    draw();
    send(wheel(cx(20), cy(20), -1));
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 1) << "no area: the bar takes the wheel anywhere";
    EXPECT_FLOAT_EQ(w->scroll_y, 0);

    // The area spans x 150 to 290 and y 0 to 160 in content coordinates. The spot at x = 200 is
    // inside it and the one at x = 20 is outside.
    n_gui_window_set_wheel_area(ctx, win, 150, 0, 140, 160);
    send(wheel(cx(200), cy(20), -2));
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 3) << "in its area";
    EXPECT_FLOAT_EQ(w->scroll_y, 0);
    EXPECT_EQ(send(wheel(cx(20), cy(20), -1)), 1);
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 3) << "left of it the bar stays";
    EXPECT_FLOAT_EQ(w->scroll_y, ctx->style.scroll_step) << "and the window scrolls";
    draw();
    /* the area moves with the content: scrolled up by a step, its top is
     * a step higher on the screen */
    send(wheel(cx(200), cy(160 - ctx->style.scroll_step - 2), -1));
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 4);
    send(wheel(cx(200), cy(160 - ctx->style.scroll_step + 2), 1));
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 4) << "below the area: the window's";
    EXPECT_FLOAT_EQ(w->scroll_y, 0);

    // The width of 0 is what makes the area empty, even though its height is 10. The spot at x =
    // 20, refused by the earlier area, moves the bar once more.
    n_gui_window_set_wheel_area(ctx, win, 0, 0, 0, 10);
    send(wheel(cx(20), cy(20), -1));
    EXPECT_DOUBLE_EQ(n_gui_scrollbar_get_pos(ctx, bar), 5) << "an empty area is the whole window again";
}

// Runs the display-to-canvas mapping backwards to find the pixel where the button shows, then
// presses there. The click arrives only if the GUI undoes scale, offset and scroll in the matching
// order.
TEST_F(PointerTest, PressLandsOnTheWidgetDrawnUnderItOnALetterboxedScrolledCanvas) {
    n_gui_set_display_size(ctx, 1920, 1200);
    n_gui_set_virtual_size(ctx, 1280, 720);
    n_gui_window_set_rect(ctx, win, 100, 100, 300, 900);
    int btn = n_gui_add_button(ctx, win, "deep", 10, 400, 80, 30, 0, on_click, nullptr);
    draw();
    // The 1000 px that the window reaches exceed the virtual height of 720, so the canvas can
    // scroll by 40.
    ctx->global_scroll_y = 40;
    // The scale is the smaller of 1920 / 1280 = 1.5 and 1200 / 720 = 1.67, which leaves spare
    // height that the offset accounts for.
    ASSERT_FLOAT_EQ(ctx->gui_scale, 1.5f);
    float canvas_x = 100 + 10 + 5, canvas_y = 100 + T + 400 + 5;
    // The scroll is in canvas units, so it is subtracted before scaling; the offset is in display
    // pixels, so it is added after.
    int dx = (int)(canvas_x * 1.5f + ctx->gui_offset_x), dy = (int)((canvas_y - 40) * 1.5f + ctx->gui_offset_y);
    EXPECT_EQ(send(down(dx, dy)), 1);
    EXPECT_EQ(send(up(dx, dy)), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].id, btn);
}

// A release outside cancels the click, and the press after it starts afresh. Small motion between
// press and release doesn't cancel it as long as the pointer stays on the button.
TEST_F(PointerTest, ButtonFiresOnceOnReleaseInsideAfterPressedBitsClear) {
    int btn = n_gui_add_button(ctx, win, "b", 10, 10, 80, 30, 0, click_checks_pressed, nullptr);
    send(down(cx(20), cy(20)));
    send(up(cx(200), cy(150)));
    EXPECT_TRUE(g_calls.empty()) << "released outside";
    send(down(cx(20), cy(20)));
    send(move(cx(25), cy(22)));
    send(up(cx(25), cy(22)));
    ASSERT_EQ(calls("click"), 1);
    EXPECT_EQ(g_calls[0].id, btn);
    // The pressed bit is already clear when the callback runs, so a callback sees the button in
    // its released state.
    EXPECT_EQ(g_pressed_at_click, 0);
}

/* A frame that only shows (N_GUI_WIN_SEE_THROUGH) laid over a window: a
 * click on its label or picture reaches the button under it, a click on a
 * button of its own is its own, a click where nothing lies below is the
 * application's (not consumed); the pointer's motion over it stays its
 * own, for its tooltips. */
TEST_F(PointerTest, AClickOnASeeThroughFrameGoesToWhatLiesBelowIt) {
    const int below = n_gui_add_button(ctx, win, "below", 10, 10, 200, 120, 0, on_click, nullptr);
    const int frame = n_gui_add_window(ctx, "frame", 300, 120, 200, 100); /* over the button's right end */
    n_gui_window_set_flags(ctx, frame, n_gui_window_get_flags(ctx, frame) | N_GUI_WIN_FRAMELESS | N_GUI_WIN_SEE_THROUGH);
    n_gui_window_set_zorder(ctx, frame, N_GUI_ZORDER_ALWAYS_ON_TOP, 0); /* a press below never raises over it */
    const int label = n_gui_add_label(ctx, frame, "HP 20/20", 0, 0, 200, 40, N_GUI_ALIGN_CENTER);
    n_gui_set_widget_tooltip(ctx, label, "the target's health");
    const int own = n_gui_add_button(ctx, frame, "own", 0, 60, 200, 40, 0, on_click, nullptr);
    ctx->style.tooltip_delay = 0.5f;
    // (305, 150) lies on the frame's label and also on the lower button, which spans x 110 to 310.
    // Motion goes to the label while the press passes through.
    EXPECT_EQ(send(move(305, 150)), 1) << "the motion over it is its own";
    EXPECT_EQ(ctx->tooltip_widget_id, label);
    EXPECT_EQ(send(down(305, 150)), 1) << "the press went to the window below";
    EXPECT_EQ(send(up(305, 150)), 1);
    ASSERT_EQ(calls("click"), 1);
    EXPECT_EQ(g_calls.back().id, below);
    // (350, 200) falls on the frame's own button, which covers y 180 to 220 on the display.
    click(350, 200);
    ASSERT_EQ(calls("click"), 2);
    EXPECT_EQ(g_calls.back().id, own);
    // x = 450 is still on the label, but the main window ends at 400. The release is left to the
    // application just like its press.
    EXPECT_EQ(send(down(450, 150)), 0) << "nothing below: the application's";
    EXPECT_EQ(send(up(450, 150)), 0);
    EXPECT_EQ(calls("click"), 2);
}

// The press alone reports nothing. The release toggles the box, and the callback receives the new
// state, 1, as its value.
TEST_F(PointerTest, CheckboxTogglesOnReleaseInside) {
    int cb = n_gui_add_checkbox(ctx, win, "c", 10, 10, 100, 20, 0, on_toggle, nullptr);
    send(down(cx(15), cy(15)));
    EXPECT_TRUE(g_calls.empty());
    send(up(cx(15), cy(15)));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].a, 1);
    EXPECT_EQ(n_gui_checkbox_is_checked(ctx, cb), 1);
}

// The box acts as a toggle. A press on it while the list is open must close the list and also keep
// the matching release from opening it again.
TEST_F(PointerTest, ComboBoxOpensPicksAndClosesOnItsOwnBox) {
    int cb = n_gui_add_combobox(ctx, win, 10, 10, 120, 24, on_index, nullptr);
    for (const char *t : {"zero", "one", "two"}) n_gui_combobox_add_item(ctx, cb, t);
    click(cx(20), cy(20));
    EXPECT_EQ(ctx->open_combobox_id, cb);
    EXPECT_EQ(send(down(cx(20), cy(20))), 1) << "a press on its own box closes it";
    send(up(cx(20), cy(20)));
    EXPECT_EQ(ctx->open_combobox_id, -1) << "and does not reopen it";
    click(cx(20), cy(20));
    ASSERT_EQ(ctx->open_combobox_id, cb);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, cb);
    float px, py, pw, ph, rh;
    _popup_panel_rect(ctx, wd, &px, &py, &pw, &ph, &rh);
    // One and a half row heights into the panel is the middle of the second row, so index 1 is
    // picked. The panel's rectangle comes from the same helper the drawing code shares, so the
    // test needn't assume which side it opened on.
    EXPECT_EQ(send(down((int)px + 5, (int)(py + rh * 1.5f))), 1);
    send(up((int)px + 5, (int)(py + rh * 1.5f)));
    ASSERT_EQ(calls("select"), 1);
    EXPECT_EQ(g_calls.back().a, 1);
    EXPECT_EQ(n_gui_combobox_get_selected(ctx, cb), 1);
    EXPECT_EQ(ctx->open_combobox_id, -1);
}

TEST_F(PointerTest, DropMenuEntryPressCallsItsCallbackAndCloses) {
    int dm = n_gui_add_dropmenu(ctx, win, "menu", 10, 10, 100, 24, nullptr, nullptr);
    n_gui_dropmenu_add_entry(ctx, dm, "a", 7, on_entry, nullptr);
    n_gui_dropmenu_add_entry(ctx, dm, "b", 9, on_entry, nullptr);
    click(cx(20), cy(20));
    ASSERT_EQ(ctx->open_dropmenu_id, dm);
    float px, py, pw, ph, rh;
    _popup_panel_rect(ctx, n_gui_get_widget(ctx, dm), &px, &py, &pw, &ph, &rh);
    send(down((int)px + 5, (int)(py + rh * 1.5f)));
    send(up((int)px + 5, (int)(py + rh * 1.5f)));
    ASSERT_EQ(calls("entry"), 1);
    EXPECT_EQ(g_calls.back().id, dm);
    // The callback reports the entry's index, 1, and separately the tag given when it was added,
    // 9.
    EXPECT_EQ(g_calls.back().a, 1);
    EXPECT_EQ(g_calls.back().b, 9);
    EXPECT_EQ(ctx->open_dropmenu_id, -1);
}

// The second press has to land on the same widget, within 4 px and within 0.4 s of the first. Each
// case breaks one of these limits or, in the first row, just meets them.
TEST_F(PointerTest, DoubleClickNeedsSameWidgetTimeAndPlace) {
    int a = n_gui_add_button(ctx, win, "a", 10, 10, 80, 30, 0, nullptr, nullptr);
    int b = n_gui_add_button(ctx, win, "b", 100, 10, 80, 30, 0, nullptr, nullptr);
    struct Case {
        int x2, y2;
        double dt;
        bool dbl;
    } cases[] = {
        {24, 20, 0.4, true},    /* 4 px and 0.4 s: still a pair */
        {25, 20, 0.1, false},   /* 5 px */
        {20, 20, 0.41, false},  /* too slow */
        {110, 20, 0.1, false},  /* another widget */
    };
    for (const Case &c : cases) {
        // The ten-second gap keeps a case's first click from pairing with the last click of the
        // case before.
        g_now += 10;
        click(cx(20), cy(20));
        g_now += c.dt;
        send(down(cx((float)c.x2), cy((float)c.y2)));
        EXPECT_EQ(ctx->double_clicked_widget_id >= 0, c.dbl) << c.x2 << " " << c.dt;
        send(up(cx((float)c.x2), cy((float)c.y2)));
    }
    // Three clicks at the same time and place: the second completes a pair and uses it up, so the
    // third counts as a first click again.
    g_now += 10;
    click(cx(20), cy(20));
    send(down(cx(20), cy(20)));
    EXPECT_EQ(ctx->double_clicked_widget_id, a);
    send(up(cx(20), cy(20)));
    send(down(cx(20), cy(20)));
    EXPECT_EQ(ctx->double_clicked_widget_id, -1) << "a third click starts a new pair";
    send(up(cx(20), cy(20)));
    (void)b;
}

// The second press falls on the same spot at the same time, so it counts as a double click. The
// slider must then take its default and not the value under the pointer, and the release must not
// undo that.
TEST_F(PointerTest, DoubleClickOnSliderRestoresItsDefault) {
    int s = n_gui_add_slider(ctx, win, 10, 10, 200, 20, 0, 100, 50, 0, on_value, nullptr);
    n_gui_slider_set_default(ctx, s, 30);
    click(cx(150), cy(20));
    // Drops what the first click reported, so the last recorded value comes from the double click.
    g_calls.clear();
    send(down(cx(150), cy(20)));
    send(up(cx(150), cy(20)));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 30);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_DOUBLE_EQ(g_calls.back().a, 30);
}

// The press at (110, 105) grips the window 10 px right of and 5 px below its corner. That offset
// is kept, so the pointer at (560, 450) puts the corner at (550, 445), on top of the other window.
TEST_F(PointerTest, TitleDragFollowsThePointerAndOwnsEventsUntilRelease) {
    int other = n_gui_add_window(ctx, "other", 500, 400, 100, 100);
    send(down(110, 105));
    EXPECT_TRUE(w->state & N_GUI_WIN_DRAGGING);
    EXPECT_EQ(send(move(560, 450)), 1) << "over another window, the drag still owns it";
    EXPECT_FLOAT_EQ(w->x, 550);
    EXPECT_FLOAT_EQ(w->y, 445);
    send(up(560, 450));
    EXPECT_FALSE(w->state & N_GUI_WIN_DRAGGING);
    (void)other;
}

// The corner is gripped 2 px inside the edges. At (200, 150) the size would be 102 by 52, so the
// minimum of 150 by 120 applies.
TEST_F(PointerTest, ResizeStopsAtTheMinimum) {
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_RESIZABLE);
    w->min_w = 150;
    w->min_h = 120;
    send(down(398, 298));
    ASSERT_TRUE(w->state & N_GUI_WIN_RESIZING);
    send(move(200, 150));
    EXPECT_FLOAT_EQ(w->w, 150);
    EXPECT_FLOAT_EQ(w->h, 120);
    // The width follows the pointer's position and not the clamped size: 300 + (450 - 398) = 352.
    // Adding the last motion to the clamped 150 would give 400.
    send(move(450, 350));
    EXPECT_FLOAT_EQ(w->w, 352);
    send(up(450, 350));
}

// Once the display loses focus, the releases of the key and the button may never arrive, so the
// GUI has to drop both at the switch. It doesn't consume the event, which leaves the application
// free to react too.
TEST_F(PointerTest, SwitchOutEndsTheDragAndForgetsModifiers) {
    send(key_down(ALLEGRO_KEY_LSHIFT));
    send(down(110, 105));
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_DISPLAY_SWITCH_OUT;
    EXPECT_EQ(send(ev), 0);
    EXPECT_FALSE(w->state & N_GUI_WIN_DRAGGING);
    EXPECT_EQ(ctx->held_modifier_keys, 0);
    EXPECT_EQ(ctx->mouse_b1, 0);
}

// The drag moves the window by 100 on both axes to (200, 200). In adaptive mode the position is
// also stored as a fraction of the display, here 0.25 and 0.333, and has to be updated after a
// move by hand.
TEST_F(PointerTest, AdaptiveModeCapturesAMovedWindow) {
    n_gui_set_resize_mode(ctx, N_GUI_RESIZE_ADAPTIVE);
    n_gui_set_display_size(ctx, 800, 600);
    send(down(110, 105));
    send(move(210, 205));
    send(up(210, 205));
    EXPECT_FLOAT_EQ(w->norm_x, 200.0f / 800.0f);
    EXPECT_FLOAT_EQ(w->norm_y, 200.0f / 600.0f);
}

// The first column ends at the text padding plus its width of 100. Pulling that edge 200 px left
// asks for a width of -100, which is held at 16. The change is reported once, at the release, and
// not during the drag.
TEST_F(PointerTest, ColumnResizeStopsAt16AndReportsTheChange) {
    n_gui_window_set_rect(ctx, win, 100, 100, 400, 300);
    int dg = n_gui_add_datagrid(ctx, win, 0, 0, 380, 200, nullptr, nullptr);
    n_gui_datagrid_add_column(ctx, dg, "a", 100);
    n_gui_datagrid_add_column(ctx, dg, "b", 100);
    n_gui_datagrid_set_on_columns_changed(ctx, dg, on_columns);
    draw();
    float edge = ctx->style.item_text_padding + 100;
    send(down(cx(edge), cy(5)));
    send(move(cx(edge - 200), cy(5)));
    EXPECT_FLOAT_EQ(n_gui_datagrid_get_column_width(ctx, dg, 0), 16);
    EXPECT_EQ(calls("columns"), 0);
    send(up(cx(edge - 200), cy(5)));
    EXPECT_EQ(calls("columns"), 1);
}

// The address is over 300 characters long, so a shortened copy anywhere between the parser and the
// callback would fail the comparison.
TEST_F(PointerTest, ReleaseWithAPressedLinkCallsOnLinkWithTheWholeUrl) {
    std::string url = "https://example.invalid/" + std::string(300, 'x');
    std::string md = "[go](" + url + ")";
    int mv = n_gui_add_markdownview(ctx, win, 0, 0, 280, 150, nullptr);
    n_gui_markdownview_set_text(ctx, mv, md.c_str());
    // The callback is a lambda without captures, so what it receives has to go into a static.
    // Clearing it first keeps a repeated run from passing on an old value.
    static std::string got;
    got.clear();
    n_gui_markdownview_set_on_link(ctx, mv, [](int, const char *u, void *) { got = u; }, nullptr);
    draw();
    float pad = ctx->style.textarea_padding;
    click(cx(pad + 4), cy(pad + 6));
    EXPECT_EQ(got, url);
}

// Checks two bars: the window's own, which scrolls its content, and the canvas bar at the
// display's right edge. A drag on either has its own flag, which the release has to clear.
TEST_F(PointerTest, ContentAndCanvasBarsFollowThePointer) {
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_SCROLLABLE);
    n_gui_add_button(ctx, win, "far", 10, 600, 50, 20, 0, nullptr, nullptr);
    draw();
    float S = ctx->style.scrollbar_size;
    int bx = (int)(100 + 300 - S / 2);
    EXPECT_EQ(send(down(bx, (int)(100 + T + 1))), 1);
    EXPECT_TRUE(w->state & N_GUI_WIN_VSCROLL_DRAG);
    EXPECT_FLOAT_EQ(w->scroll_y, 0);
    send(move(bx, 299));
    // The largest offset is the content height less the visible height, and the visible height is
    // the window's 200 less the title bar.
    EXPECT_FLOAT_EQ(w->scroll_y, w->content_h - (200 - T)) << "the bottom of the track is the end";
    send(up(bx, 299));
    EXPECT_FALSE(w->state & N_GUI_WIN_VSCROLL_DRAG);

    n_gui_window_set_rect(ctx, win, 100, 100, 300, 1200);
    draw();
    float gs = ctx->style.global_scrollbar_size;
    EXPECT_EQ(send(down((int)(800 - gs / 2), 2)), 1);
    EXPECT_EQ(ctx->global_vscroll_drag, 1);
    // The pointer is now far left of the bar. Its height alone decides the scroll, and the window
    // that ends at 1300 leaves well over 500 px to scroll.
    EXPECT_EQ(send(move(10, 599)), 1) << "the drag owns every event";
    EXPECT_GT(ctx->global_scroll_y, 500);
    send(up(10, 599));
    EXPECT_EQ(ctx->global_vscroll_drag, 0);
}

TEST_F(PointerTest, ListsSlidersAndPanesByThePointer) {
    n_gui_window_set_rect(ctx, win, 100, 100, 400, 400);
    int lb = n_gui_add_listbox(ctx, win, 0, 0, 150, 100, 1, on_list, nullptr);
    for (int i = 0; i < 20; i++) n_gui_listbox_add_item(ctx, lb, ("row " + std::to_string(i)).c_str());
    int sl = n_gui_add_slider(ctx, win, 0, 120, 200, 20, 0, 100, 0, 0, on_value, nullptr);
    int sp = n_gui_add_splitpane(ctx, win, 0, 200, 300, 100, 0, 0.5f, nullptr, nullptr);
    draw();
    _N_GUI_LIST_METRICS m = _listbox_hmetrics(n_gui_get_widget(ctx, lb), gui_test::font(), &ctx->style);
    // Two and a half row heights down is the middle of the third row, index 2.
    click(cx(20), cy(m.row_h * 2.5f));
    ASSERT_EQ(calls("list"), 1);
    EXPECT_EQ(g_calls.back().a, 2);
    EXPECT_EQ(n_gui_get_focus(ctx), lb);
    // Three notches move the list by three rows. The offset counts rows and not pixels, so its
    // largest value is the 20 rows less the visible ones.
    send(wheel(cx(20), cy(20), -3));
    auto *lbd = static_cast<N_GUI_LISTBOX_DATA *>(n_gui_get_widget(ctx, lb)->data);
    EXPECT_EQ(lbd->scroll_offset, 3);
    send(down(cx(150 - 2), cy(99)));
    send(move(cx(150 - 2), cy(99)));
    EXPECT_EQ(lbd->scroll_offset, 20 - m.visible) << "the bar's bottom shows the last rows";
    send(up(cx(150 - 2), cy(99)));

    send(down(cx(5), cy(130)));
    send(move(cx(400), cy(130)));
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, sl), 100) << "dragged past the end, it clamps";
    send(up(cx(400), cy(130)));

    // The pane is 300 px wide at ratio 0.5, which puts the divider at x = 150. Moving it to 225
    // gives 225 / 300 = 0.75.
    send(down(cx(150), cy(250)));
    send(move(cx(225), cy(250)));
    EXPECT_NEAR(n_gui_splitpane_get_ratio(ctx, sp), 0.75f, 0.01f);
    send(up(cx(225), cy(250)));
}

// Grid positions count in row heights: the header covers the first one and data row r begins at r
// + 1, so 2.5 is the middle of row 1.
TEST_F(PointerTest, GridHeaderSortsRightPressAsksForAMenuAndEntryDragSelects) {
    n_gui_window_set_rect(ctx, win, 100, 100, 400, 400);
    int dg = n_gui_add_datagrid(ctx, win, 0, 0, 300, 150, on_index, nullptr);
    n_gui_datagrid_add_column(ctx, dg, "n", 100);
    for (const char *v : {"3", "1", "2"}) {
        const char *cells[] = {v};
        n_gui_datagrid_add_row(ctx, dg, cells);
    }
    static int ctx_row = -1;
    n_gui_datagrid_set_on_context(ctx, dg, [](int, int row, int, int, void *) { ctx_row = row; });
    draw();
    float rh = _ngui_line_h(gui_test::font()) + ctx->style.item_height_pad;
    click(cx(40), cy(rh / 2));
    int col = 0, dir = 0;
    n_gui_datagrid_get_sort(ctx, dg, &col, &dir);
    EXPECT_EQ(dir, 1);
    EXPECT_STREQ(n_gui_datagrid_get_cell(ctx, dg, 0, 0), "1");
    // A second passes between the two header clicks, so they count as two single clicks and not as
    // a double click.
    g_now += 1;
    click(cx(40), cy(rh / 2));
    n_gui_datagrid_get_sort(ctx, dg, &col, &dir);
    EXPECT_EQ(dir, -1) << "the ascending column turns descending";
    // A press of button 2 selects the row under the pointer as well as reporting it, so a menu
    // opened by the callback acts on the selected row.
    send(down(cx(40), cy(rh * 2.5f), 2));
    EXPECT_EQ(ctx_row, 1);
    EXPECT_EQ(n_gui_datagrid_get_selected(ctx, dg), 1);
    send(up(cx(40), cy(rh * 2.5f), 2));

    int ta = n_gui_add_textarea(ctx, win, 0, 200, 300, 30, 0, 64, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, ta, "drag over me");
    g_now += 1;
    send(down(cx(1), cy(215)));
    EXPECT_EQ(n_gui_get_focus(ctx), ta);
    send(move(cx(299), cy(215)));
    send(up(cx(299), cy(215)));
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, ta)->data);
    // The selection's two ends may be stored in either order, depending on the drag's direction,
    // so the smaller and larger are compared. They span the whole text, from 0 to its length.
    EXPECT_EQ(std::min(td->sel_start, td->sel_end), 0u);
    EXPECT_EQ(std::max(td->sel_start, td->sel_end), td->text_len);
    EXPECT_EQ(g_clip[1], "drag over me") << "a release publishes the selection as PRIMARY";
}

}  // namespace
