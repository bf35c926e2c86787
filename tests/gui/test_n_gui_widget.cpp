/* The widget record: rectangles and their normalised form, screen
 * rectangles, tooltips, focus, hover, double-click settings, persist keys
 * against saved widget states, and the redraw and tooltip queries. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::add_label;
using gui_test::add_widget;
using gui_test::GuiTest;

namespace {

// The time that fake_clock returns. It moves only when a test writes it, so tests of delays need
// no waiting.
double g_now = 0;
double fake_clock() { return g_now; }

}  // namespace

// The normalised form is the rectangle as fractions of the window size: x 20 of 200 is 0.1, height
// 30 of 100 is 0.3. It has to be worked out again on each change of the rectangle.
TEST_F(GuiTest, RectanglesAndTheirNormalisedForm) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 200, 100);
    int id = add_widget(ctx, win, N_GUI_TYPE_BUTTON, 20, 10, 50, 30);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    EXPECT_FLOAT_EQ(wd->norm_x, 0.1f);
    EXPECT_FLOAT_EQ(wd->norm_h, 0.3f);
    // A negative width is stored as 0. The new x 40 of 200 gives 0.2.
    n_gui_widget_set_rect(ctx, id, 40, 50, -5, 20);
    EXPECT_EQ(wd->w, 0);
    EXPECT_FLOAT_EQ(wd->norm_x, 0.2f);
    EXPECT_FLOAT_EQ(wd->norm_w, 0.0f);

    // A window of width 0 has nothing to divide by. The rectangle is still stored, and all four
    // fractions stay 0.
    int flat = n_gui_add_window(ctx, "flat", 0, 0, 0, 100);
    int in_flat = add_widget(ctx, flat, N_GUI_TYPE_BUTTON, 20, 10, 50, 30);
    n_gui_widget_set_rect(ctx, in_flat, 1, 2, 3, 4);
    N_GUI_WIDGET *f = n_gui_get_widget(ctx, in_flat);
    EXPECT_EQ(f->x, 1);
    EXPECT_EQ(f->norm_x + f->norm_y + f->norm_w + f->norm_h, 0.0f);
}

// The screen position is the window position, minus its scroll, plus the widget's own, plus 28 px
// for a title bar if there is one. With a title bar y is 50 + 28 - 7 + 20 = 91, without one 63.
TEST_F(GuiTest, ScreenRectangleOnlyInOpenWindows) {
    struct Case {
        const char *name;
        int flags;
        bool open;
        int ok;
        float x, y;
    } cases[] = {
        {"with title bar", 0, true, 1, 100 - 5 + 10, 50 + 28 - 7 + 20},
        {"no title bar", N_GUI_WIN_FRAMELESS, true, 1, 100 - 5 + 10, 50 - 7 + 20},
        {"closed window", 0, false, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own context, so flags and closed windows do not carry over.
        N_GUI_CTX *g = n_gui_new_ctx(gui_test::font());
        int win = n_gui_add_window(g, "w", 100, 50, 300, 200);
        int id = add_widget(g, win, N_GUI_TYPE_BUTTON, 10, 20, 30, 40);
        N_GUI_WINDOW *w = n_gui_get_window(g, win);
        w->scroll_x = 5, w->scroll_y = 7;
        n_gui_window_set_flags(g, win, c.flags);
        if (!c.open) n_gui_close_window(g, win);
        // The -1 values show that nothing is written when the call returns 0.
        float x = -1, y = -1, ww = -1, h = -1;
        EXPECT_EQ(n_gui_widget_screen_rect(g, id, &x, &y, &ww, &h), c.ok);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(ww, c.ok ? 30 : -1);
        // Each output may be null, so a caller can ask only whether the widget is on screen.
        EXPECT_EQ(n_gui_widget_screen_rect(g, id, nullptr, nullptr, nullptr, nullptr), c.ok);
        n_gui_destroy_ctx(&g);
    }
}

TEST_F(GuiTest, TooltipsAreOwnCopiesAndEmptyRemovesThem) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 100, 100);
    int id = add_widget(ctx, win, N_GUI_TYPE_BUTTON, 0, 0, 10, 10);
    char text[] = "hint";
    n_gui_set_widget_tooltip(ctx, id, text);
    // Changing the caller's text afterwards shows that the widget holds a copy.
    text[0] = 'X';
    EXPECT_STREQ(n_gui_get_widget(ctx, id)->tooltip, "hint");
    n_gui_set_widget_tooltip(ctx, id, "");
    EXPECT_EQ(n_gui_get_widget(ctx, id)->tooltip, nullptr);
    // Set again first, so that the null below has a tooltip to remove.
    n_gui_set_widget_tooltip(ctx, id, "again");
    n_gui_set_widget_tooltip(ctx, id, nullptr);
    EXPECT_EQ(n_gui_get_widget(ctx, id)->tooltip, nullptr);
}

// Giving focus raises the widget's window and starts its caret. An unknown id, or closing the
// window of the focused widget, leaves no focus.
TEST_F(GuiTest, FocusFollowsTheRulesOfWindows) {
    n_gui_set_clock(fake_clock);
    g_now = 12.5;
    int low = n_gui_add_window(ctx, "low", 0, 0, 100, 100);
    int top = n_gui_add_window(ctx, "top", 0, 0, 100, 100);
    int closed = n_gui_add_window(ctx, "closed", 0, 0, 100, 100);
    // The text area needs its real data record, because focusing it writes the caret time there.
    int ta = add_widget(ctx, low, N_GUI_TYPE_TEXTAREA, 0, 0, 10, 10, sizeof(N_GUI_TEXTAREA_DATA));
    int in_top = add_widget(ctx, top, N_GUI_TYPE_SLIDER, 0, 0, 10, 10);
    int in_closed = add_widget(ctx, closed, N_GUI_TYPE_SLIDER, 0, 0, 10, 10);
    n_gui_close_window(ctx, closed);

    n_gui_set_focus(ctx, ta);
    // "low" was created first and lay under "top". The closed window does not count.
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), low); /* raised */
    EXPECT_EQ(static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, ta)->data)->cursor_time, 12.5);
    EXPECT_TRUE(n_gui_get_widget(ctx, ta)->state & N_GUI_STATE_FOCUSED);
    {
        LogCapture log;
        // An unknown id is logged, and it also takes the focus away, including the flag on the
        // widget that had it.
        n_gui_set_focus(ctx, 999);
        EXPECT_TRUE(log.has("n_gui_set_focus: widget 999 not found"));
    }
    EXPECT_EQ(n_gui_get_focus(ctx), -1);
    EXPECT_FALSE(n_gui_get_widget(ctx, ta)->state & N_GUI_STATE_FOCUSED);

    // A widget in a closed window can hold the focus, but focusing it does not open the window.
    n_gui_set_focus(ctx, in_closed);
    EXPECT_EQ(n_gui_get_focus(ctx), in_closed);
    EXPECT_EQ(n_gui_window_is_open(ctx, closed), 0);

    n_gui_set_focus(ctx, in_top);
    n_gui_close_window(ctx, top);
    EXPECT_EQ(n_gui_get_focus(ctx), -1);
}

// The search goes through the widgets in the order they were added and passes over buttons,
// labels, and hidden or disabled widgets. In "form" that leaves the grid, the last one added.
TEST_F(GuiTest, FocusWindowTakesTheFirstFocusableWidget) {
    int plain = n_gui_add_window(ctx, "plain", 0, 0, 100, 100);
    add_widget(ctx, plain, N_GUI_TYPE_BUTTON, 0, 0, 10, 10);
    add_label(ctx, plain, "label", 0, 0, 10, 10);
    int form = n_gui_add_window(ctx, "form", 0, 0, 100, 100);
    add_widget(ctx, form, N_GUI_TYPE_BUTTON, 0, 0, 10, 10);
    int hidden = add_widget(ctx, form, N_GUI_TYPE_CHECKBOX, 0, 0, 10, 10);
    int disabled = add_widget(ctx, form, N_GUI_TYPE_LISTBOX, 0, 0, 10, 10);
    int grid = add_widget(ctx, form, N_GUI_TYPE_DATAGRID, 0, 0, 10, 10);
    n_gui_set_widget_visible(ctx, hidden, 0);
    n_gui_set_widget_enabled(ctx, disabled, 0);

    n_gui_focus_window(ctx, form);
    EXPECT_EQ(n_gui_get_focus(ctx), grid);
    // With nothing to focus, the window is still raised and the old focus is dropped.
    n_gui_focus_window(ctx, plain);
    EXPECT_EQ(n_gui_get_focus(ctx), -1);
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), plain);
}

TEST_F(GuiTest, HoverDoubleClickSettings) {
    int a = n_gui_add_window(ctx, "a", 0, 0, 100, 100);
    int b = n_gui_add_window(ctx, "b", 0, 0, 100, 100);
    int under = add_widget(ctx, a, N_GUI_TYPE_BUTTON, 0, 0, 10, 10);
    int over = add_widget(ctx, b, N_GUI_TYPE_BUTTON, 0, 0, 10, 10);
    EXPECT_EQ(n_gui_hovered_widget(ctx), -1);
    // The states are written directly, so no pointer events are needed. Both widgets cover the
    // same place in their windows, and the one in the upper window wins. A pressed widget counts
    // as hovered, a disabled one does not.
    n_gui_get_widget(ctx, under)->state = N_GUI_STATE_HOVER;
    n_gui_get_widget(ctx, over)->state = N_GUI_STATE_PRESSED;
    EXPECT_EQ(n_gui_hovered_widget(ctx), over);
    n_gui_set_widget_enabled(ctx, over, 0);
    EXPECT_EQ(n_gui_hovered_widget(ctx), under);

    EXPECT_EQ(n_gui_was_double_click(ctx, -1), 0);
    ctx->double_clicked_widget_id = under;
    EXPECT_EQ(n_gui_was_double_click(ctx, under), 1);
    EXPECT_EQ(n_gui_double_clicked_widget(ctx), under);
    // Negative times and radii are stored as 0.
    n_gui_set_double_click_time(ctx, -1);
    EXPECT_EQ(ctx->double_click_time, 0);
    n_gui_set_double_click_radius(ctx, -3);
    EXPECT_EQ(ctx->double_click_radius, 0);
}

// Saved widget states wait in the context until a widget gets a key. A state fits when window
// title, key and kind all match. The first unused one that fits is marked consumed, so each state
// is used at most once.
TEST_F(GuiTest, PersistKeysTakeTheFirstMatchingSavedState) {
    int win = n_gui_add_window(ctx, "inv", 0, 0, 300, 300);
    N_GUI_WIDGET *sp = _n_gui_add_widget(ctx, win, N_GUI_TYPE_SPLITPANE, 0, 0, 10, 10, sizeof(N_GUI_SPLITPANE_DATA));
    auto *spd = static_cast<N_GUI_SPLITPANE_DATA *>(sp->data);
    // The saved ratio 0.3 lies within these limits, so it can be taken over unchanged.
    spd->ratio = 0.5f, spd->min_ratio = 0.05f, spd->max_ratio = 0.95f;
    N_GUI_WIDGET *grid = _n_gui_add_widget(ctx, win, N_GUI_TYPE_DATAGRID, 0, 0, 10, 10, sizeof(N_GUI_DATAGRID_DATA));
    auto *g = static_cast<N_GUI_DATAGRID_DATA *>(grid->data);
    g->nb_cols = 3, g->cols_cap = 4;
    g->cols = static_cast<N_GUI_DATAGRID_COL *>(calloc(4, sizeof(N_GUI_DATAGRID_COL)));
    g->col_order = static_cast<size_t *>(calloc(4, sizeof(size_t)));
    // Columns start 50 wide, visible and in their natural order, so each applied value shows as a
    // change.
    for (size_t c = 0; c < 3; c++) g->cols[c].width = 50, g->cols[c].visible = 1, g->col_order[c] = c;

    // Zeroed, so every state starts as not consumed.
    N_GUI_PENDING_WIDGET recs[5] = {};
    auto set = [](N_GUI_PENDING_WIDGET &r, const char *title, const char *key, int kind) {
        strcpy(r.title, title);
        strcpy(r.key, key);
        r.kind = kind;
    };
    set(recs[0], "other", "split", N_GUI_TYPE_SPLITPANE);
    recs[0].ratio = 0.1f;
    set(recs[1], "inv", "split", N_GUI_TYPE_SPLITPANE);
    recs[1].ratio = 0.3f;
    set(recs[2], "inv", "split", N_GUI_TYPE_SPLITPANE);
    recs[2].ratio = 0.7f;
    set(recs[3], "inv", "grid", N_GUI_TYPE_DATAGRID);
    recs[3].ncols = 2; /* the grid has 3: nothing applies */
    set(recs[4], "inv", "grid", N_GUI_TYPE_DATAGRID);
    recs[4].ncols = 3;
    // The three arrays reach different rules: a new column order, column 1 hidden, and widths that
    // are kept, raised to the minimum or taken as they are.
    int order[3] = {2, 0, 1}, vis[3] = {1, 0, 1};
    float width[3] = {0, 8, 120};
    memcpy(recs[4].order, order, sizeof(order));
    memcpy(recs[4].visible, vis, sizeof(vis));
    memcpy(recs[4].width, width, sizeof(width));
    ctx->pending_widgets = static_cast<N_GUI_PENDING_WIDGET *>(malloc(sizeof(recs)));
    memcpy(ctx->pending_widgets, recs, sizeof(recs));
    ctx->pending_widgets_count = 5;

    // State 0 belongs to another window title and is passed over. State 1 is applied. State 2 fits
    // as well but stays unused, since one call takes only one state.
    n_gui_widget_set_persist_key(ctx, sp->id, "split");
    EXPECT_FLOAT_EQ(spd->ratio, 0.3f);
    EXPECT_EQ(ctx->pending_widgets[0].consumed, 0);
    EXPECT_EQ(ctx->pending_widgets[1].consumed, 1);
    EXPECT_EQ(ctx->pending_widgets[2].consumed, 0);
    EXPECT_STREQ(n_gui_widget_get_persist_key(ctx, sp->id), "split");

    // State 3 comes first and is consumed although its column count of 2 does not match, so
    // nothing in the grid changes. It takes a second call with the same key to reach state 4.
    n_gui_widget_set_persist_key(ctx, grid->id, "grid");
    EXPECT_EQ(ctx->pending_widgets[3].consumed, 1);
    EXPECT_EQ(ctx->pending_widgets[4].consumed, 0);
    EXPECT_EQ(g->cols[1].visible, 1);
    n_gui_widget_set_persist_key(ctx, grid->id, "grid");
    EXPECT_EQ(ctx->pending_widgets[4].consumed, 1);
    EXPECT_EQ(g->cols[1].visible, 0);
    EXPECT_EQ(g->cols[0].width, 50); /* 0 keeps the width */
    EXPECT_EQ(g->cols[1].width, 16); /* floored */
    EXPECT_EQ(g->cols[2].width, 120);
    EXPECT_EQ(g->col_order[0], 2u);
    EXPECT_EQ(g->col_order[1], 0u);
    EXPECT_EQ(g->col_order[2], 1u);

    /* A closed window takes nothing; an empty key only clears. */
    n_gui_close_window(ctx, win);
    // State 2 still fits by title, key and kind, so only the closed window keeps it from being
    // used.
    n_gui_widget_set_persist_key(ctx, sp->id, "split");
    EXPECT_EQ(ctx->pending_widgets[2].consumed, 0);
    n_gui_widget_set_persist_key(ctx, sp->id, nullptr);
    // A widget without a key gives an empty string, while an id without a widget gives null.
    EXPECT_STREQ(n_gui_widget_get_persist_key(ctx, sp->id), "");
    EXPECT_EQ(n_gui_widget_get_persist_key(ctx, 999), nullptr);
}

// Covers what asks for a new frame (the dirty flag, a running animation, a blinking caret) and the
// three answers for a tooltip: 0 for none, 1 while its delay runs, 2 once it is due.
TEST_F(GuiTest, RedrawAndTooltipQueriesReadTheToolkitClock) {
    n_gui_set_clock(fake_clock);
    g_now = 100;
    // Without a context the answer is to redraw, and a new context asks for its first frame too.
    EXPECT_EQ(n_gui_needs_redraw(nullptr), 1);
    EXPECT_EQ(n_gui_needs_redraw(ctx), 1);
    ctx->dirty = 0;
    EXPECT_EQ(n_gui_needs_redraw(ctx), 0);
    // The animation ends at 100.5, so it asks for frames at 100 but no longer at 101.
    ctx->anim_until = 100.5;
    EXPECT_EQ(n_gui_needs_redraw(ctx), 1);
    g_now = 101;
    EXPECT_EQ(n_gui_needs_redraw(ctx), 0);

    int below = n_gui_add_window(ctx, "below", 0, 0, 200, 200);
    int above = n_gui_add_window(ctx, "above", 100, 100, 200, 200);
    int tip = add_widget(ctx, below, N_GUI_TYPE_TEXTAREA, 0, 0, 10, 10, sizeof(N_GUI_TEXTAREA_DATA));
    n_gui_set_focus(ctx, tip);
    // Focusing may have set the flag. With it cleared, only the caret can ask for the redraw.
    ctx->dirty = 0;
    EXPECT_EQ(n_gui_needs_redraw(ctx), 1); /* a caret blinks */
    // Focusing the text area raised "below", so "above" has to come back on top before the overlap
    // from (100, 100) on is tested.
    n_gui_raise_window(ctx, above);

    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
    ctx->tooltip_widget_id = tip;
    ctx->tooltip_armed_at = 101;
    // The point lies in the window but outside the 10 x 10 widget. The query looks at which window
    // is under the pointer, not at the widget's rectangle.
    ctx->mouse_x = 50, ctx->mouse_y = 50;
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 1);
    // 0.7 s after arming, the delay has passed and the answer goes from 1 to 2.
    g_now = 101.7;
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 2);
    ctx->mouse_x = 150, ctx->mouse_y = 150; /* over the other window */
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
    n_gui_minimize_window(ctx, above); /* only its title bar is left there */
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 2);
    /* Display pixels go through the canvas mapping first. */
    n_gui_set_display_size(ctx, 400, 400);
    n_gui_set_virtual_size(ctx, 200, 200);
    n_gui_restore_window(ctx, above);
    // The canvas is drawn at scale 2. Taken without the mapping, (120, 120) would fall into
    // "above", which starts at 100, and the answer would be 0.
    ctx->mouse_x = 120, ctx->mouse_y = 120; /* canvas (60, 60) */
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 2);
    // A delay of 0 turns tooltips off; it does not show them at once.
    ctx->style.tooltip_delay = 0;
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
}

/* A window closed under a pointer that stays put takes its tooltip with
 * it: nothing is left drawn over what lay under the window, and the tip
 * does not come back by itself when the window opens again. */
TEST_F(GuiTest, ClosingAWindowDropsTheTooltipOfItsControl) {
    n_gui_set_clock(fake_clock);
    g_now = 200;
    const int win = n_gui_add_window(ctx, "bag", 0, 0, 200, 200);
    const int tip = add_widget(ctx, win, N_GUI_TYPE_TEXTAREA, 0, 0, 100, 100, sizeof(N_GUI_TEXTAREA_DATA));
    ctx->tooltip_widget_id = tip;
    ctx->tooltip_armed_at = 200;
    ctx->mouse_x = 50, ctx->mouse_y = 50;
    // One second after arming, the tooltip is due, so the 0 answers below come from the window and
    // not from the delay.
    g_now = 201;
    ASSERT_EQ(n_gui_tooltip_pending(ctx), 2);
    /* hidden for a draw without the toolkit knowing: no tooltip either */
    N_GUI_WINDOW *w = n_gui_get_window(ctx, win);
    // Only the flag changes here, so the context still names the widget. The query therefore has
    // to check the window itself.
    w->state &= ~N_GUI_WIN_OPEN;
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
    w->state |= N_GUI_WIN_OPEN;
    // Closing through the toolkit also clears the stored widget id. That is why opening the window
    // again brings no tooltip back.
    n_gui_close_window(ctx, win);
    EXPECT_EQ(ctx->tooltip_widget_id, -1);
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
    n_gui_open_window(ctx, win);
    EXPECT_EQ(n_gui_tooltip_pending(ctx), 0);
}
