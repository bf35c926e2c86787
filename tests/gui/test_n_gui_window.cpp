/* GUI windows: z-order bands, title-bar buttons, auto-size and auto-fit,
 * maximise, saved geometry picked up by title, the topmost open window. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::add_widget;
using gui_test::GuiTest;

namespace {

/* The windows' titles in drawing order (bottom first). */
std::string order(N_GUI_CTX *ctx) {
    std::string s;
    // Titles are joined without a separator, so one-letter titles keep the result readable; the
    // last letter is the topmost window.
    list_foreach(node, ctx->windows) s += static_cast<N_GUI_WINDOW *>(node->ptr)->title;
    return s;
}

}  // namespace

TEST_F(GuiTest, ZOrderBands) {
    /* Each row builds windows named by one letter with a z mode and value,
     * then runs an operation on one of them. */
    struct Win {
        const char *title;
        int mode, value;
    };
    enum Op { NONE, RAISE, LOWER, RAISE_LOWER };
    // The "all five bands" row gives the whole order from the bottom up: behind (2), fixed (3),
    // normal (0), on-top (1), pop-up (4). Within the fixed band the lower value is drawn first.
    struct Case {
        const char *name;
        std::vector<Win> wins;
        Op op;
        const char *target;
        const char *want;
    } cases[] = {
        {"on-top stays above normal", {{"A", 0, 0}, {"B", 1, 0}, {"C", 0, 0}}, NONE, "", "ACB"},
        {"raise a normal window", {{"A", 0, 0}, {"B", 1, 0}, {"C", 0, 0}}, RAISE, "A", "CAB"},
        {"lower it again", {{"A", 0, 0}, {"B", 1, 0}, {"C", 0, 0}}, RAISE_LOWER, "A", "ACB"},
        {"raise on-top: nothing", {{"B", 1, 0}, {"D", 1, 0}, {"A", 0, 0}}, RAISE, "D", "ADB"},
        {"raise behind: nothing", {{"B", 2, 0}, {"D", 2, 0}}, RAISE, "B", "BD"},
        {"raise fixed: nothing", {{"B", 3, 1}, {"D", 3, 1}}, RAISE, "B", "BD"},
        {"fixed by value", {{"F", 3, 5}, {"G", 3, 2}}, NONE, "", "GF"},
        {"fixed by value, other order", {{"G", 3, 2}, {"F", 3, 5}}, NONE, "", "GF"},
        {"fixed equal values keep creation", {{"F", 3, 2}, {"G", 3, 2}}, NONE, "", "FG"},
        {"all five bands", {{"P", 4, 0}, {"T", 1, 0}, {"N", 0, 0}, {"F", 3, 0}, {"B", 2, 0}}, NONE, "", "BFNTP"},
        {"raise a pop-up within its band", {{"P", 4, 0}, {"Q", 4, 0}}, RAISE, "P", "QP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_GUI_CTX *g = n_gui_new_ctx(gui_test::font());
        int target = -1;
        for (const Win &w : c.wins) {
            int id = n_gui_add_window(g, w.title, 0, 0, 100, 100);
            // There is no separate sort step: rows with NONE read the order right after the last
            // of these calls, so the list has to be in band order when they return. In the first
            // row C is created after B, yet ends below it because B is on-top.
            n_gui_window_set_zorder(g, id, w.mode, w.value);
            if (std::string(w.title) == c.target) target = id;
        }
        if (c.op == RAISE || c.op == RAISE_LOWER) n_gui_raise_window(g, target);
        if (c.op == LOWER || c.op == RAISE_LOWER) n_gui_lower_window(g, target);
        // For A, B (on-top) and C the list starts as ACB. Raising A moves it past C but stops it
        // under B, giving CAB; lowering it puts it back at the bottom.
        EXPECT_EQ(order(g), c.want);
        n_gui_destroy_ctx(&g);
    }
}

TEST_F(GuiTest, UnknownZModeIsLoggedAndStoredAsNormal) {
    int id = n_gui_add_window(ctx, "w", 0, 0, 100, 100);
    LogCapture log;
    n_gui_window_set_zorder(ctx, id, 7, 3);
    EXPECT_TRUE(log.has("n_gui_window_set_zorder: unknown z_mode 7 for window 1 (expected "
                        "N_GUI_ZORDER_NORMAL, N_GUI_ZORDER_ALWAYS_ON_TOP, N_GUI_ZORDER_ALWAYS_BEHIND, "
                        "N_GUI_ZORDER_FIXED, or N_GUI_ZORDER_POPUP), falling back to N_GUI_ZORDER_NORMAL"));
    EXPECT_EQ(n_gui_window_get_zorder(ctx, id), 0);
    // The fallback touches the mode alone; the value 3 from the same call is still stored.
    EXPECT_EQ(n_gui_window_get_zvalue(ctx, id), 3);
}

// The window spans x 100 to 400. The rightmost button starts at 400 - 4 - 24 = 372 and the next
// ones sit 26 further left, a width of 24 plus a gap of 2: 346, then 320. A button that is not
// shown gives up its slot, so minimise moves from 320 to 346 without maximise. In the flags 0x100
// shows minimise, 0x200 maximise and 0x400 close.
TEST_F(GuiTest, TitleBarButtonRectangles) {
    struct Case {
        const char *name;
        int flags, button;
        int ok;
        float x;
    } cases[] = {
        {"close rightmost", 0x700, N_GUI_TB_CLOSE, 1, 372},
        {"maximise", 0x700, N_GUI_TB_MAXIMIZE, 1, 346},
        {"minimise", 0x700, N_GUI_TB_MINIMIZE, 1, 320},
        {"minimise without maximise", 0x500, N_GUI_TB_MINIMIZE, 1, 346},
        {"maximise alone", 0x200, N_GUI_TB_MAXIMIZE, 1, 372},
        {"button not shown", 0x400, N_GUI_TB_MINIMIZE, 0, -1},
        {"no title bar", 0x780, N_GUI_TB_CLOSE, 0, -1},
        {"unknown button", 0x700, 4, 0, -1},
    };
    int id = n_gui_add_window(ctx, "w", 100, 50, 300, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n_gui_window_set_flags(ctx, id, c.flags);
        // x starts at -1 and the refusing rows expect -1 back, so a refused call may not leave a
        // position in it.
        float x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(n_gui_window_button_rect(ctx, id, c.button, &x, &y, &w, &h), c.ok);
        EXPECT_EQ(x, c.x);
        if (c.ok) {
            EXPECT_EQ(y, 52);
            EXPECT_EQ(w, 24);
            EXPECT_EQ(h, 24);
        }
    }
}

// The fitted width is the content plus the border on both sides, 180 + 2 * 10 = 200; the height
// also adds 28 for the title bar, 90 + 20 + 28 = 138. Centring works round the anchor point, not
// the old middle: y = 300 - 138 / 2 = 231, while keeping the bottom edge gives 400 - 138 = 262.
// For the width both rules happen to give 300, so the height rows are the ones that tell them
// apart.
TEST_F(GuiTest, AutoFitAndAutoSize) {
    struct Case {
        const char *name;
        int flags;
        float want_x, want_w, want_y, want_h;
    } cases[] = {
        /* Widgets reach x 180 and y 90; border 10; anchored at (400, 300). */
        {"centred width", 0x1 | 0x10, 300, 200, 300, 100},
        {"width keeps the right edge", 0x1 | 0x4, 500 - 200, 200, 300, 100},
        {"width grows right", 0x1, 400, 200, 300, 100},
        {"centred height", 0x2 | 0x10, 400, 100, 300 - 69, 138},
        {"height keeps the bottom edge", 0x2 | 0x8, 400, 100, 300 + 100 - 138, 138},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_GUI_CTX *g = n_gui_new_ctx(gui_test::font());
        int id = n_gui_add_window(g, "w", 400, 300, 100, 100);
        add_widget(g, id, N_GUI_TYPE_BUTTON, 20, 10, 160, 80);
        // Counting this hidden widget would push the width to 920, so the expected sizes also show
        // that auto-fit skips it.
        int hidden = add_widget(g, id, N_GUI_TYPE_BUTTON, 0, 0, 900, 900);
        n_gui_set_widget_visible(g, hidden, 0);
        n_gui_window_set_autofit(g, id, c.flags, 10);
        n_gui_window_apply_autofit(g, id);
        N_GUI_WINDOW *w = n_gui_get_window(g, id);
        EXPECT_EQ(w->x, c.want_x);
        EXPECT_EQ(w->w, c.want_w);
        EXPECT_EQ(w->y, c.want_y);
        EXPECT_EQ(w->h, c.want_h);
        // content_w is the bare extent without the border, and it is measured in the height-only
        // rows too.
        EXPECT_EQ(w->content_w, 180);
        n_gui_destroy_ctx(&g);
    }
    /* Auto-size counts hidden widgets too and never goes below the minimum. */
    int id = n_gui_add_window(ctx, "s", 5, 5, 10, 10);
    add_widget(ctx, id, N_GUI_TYPE_BUTTON, 0, 0, 200, 10);
    int hidden = add_widget(ctx, id, N_GUI_TYPE_BUTTON, 0, 0, 10, 100);
    n_gui_set_widget_visible(ctx, hidden, 0);
    n_gui_window_autosize(ctx, id);
    EXPECT_EQ(n_gui_get_window(ctx, id)->w, 220);
    EXPECT_EQ(n_gui_get_window(ctx, id)->h, 100 + 20 + 28);
    n_gui_window_set_flags(ctx, id, N_GUI_WIN_FRAMELESS);
    n_gui_set_widget_visible(ctx, hidden, 1);
    n_gui_widget_set_rect(ctx, hidden, 0, 0, 10, 10);
    n_gui_window_autosize(ctx, id);
    // Both widgets are now 10 high, so content plus margin comes to 30, and to 58 even with a
    // title bar. The 60 is therefore the minimum height.
    EXPECT_EQ(n_gui_get_window(ctx, id)->h, 60);
    LogCapture log;
    n_gui_window_set_autofit(ctx, 42, 1, 0);
    EXPECT_TRUE(log.has("n_gui_window_set_autofit: window 42 not found"));
}

TEST_F(GuiTest, MaximiseFillsTheCanvasAndTogglesBack) {
    struct Case {
        const char *name;
        float vw, vh;
        float want_w, want_h;
    } cases[] = {
        {"display size", 0, 0, 1024, 768},
        {"virtual size", 800, 600, 800, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_GUI_CTX *g = n_gui_new_ctx(gui_test::font());
        n_gui_set_display_size(g, 1024, 768);
        // A virtual size of 0 by 0 counts as none, and maximise then uses the display size.
        n_gui_set_virtual_size(g, c.vw, c.vh);
        int id = n_gui_add_window(g, "w", 30, 40, 200, 100);
        // Starting from a minimised window checks that maximise clears that state as well.
        n_gui_minimize_window(g, id);
        n_gui_maximize_window(g, id);
        N_GUI_WINDOW *w = n_gui_get_window(g, id);
        EXPECT_EQ(n_gui_window_is_maximised(g, id), 1);
        EXPECT_EQ(n_gui_window_is_minimised(g, id), 0);
        EXPECT_EQ(w->x, 0);
        EXPECT_EQ(w->w, c.want_w);
        EXPECT_EQ(w->h, c.want_h);
        // The second call brings back the position and size from before maximising, so the first
        // call has to save them before it overwrites them.
        n_gui_maximize_window(g, id);
        EXPECT_EQ(n_gui_window_is_maximised(g, id), 0);
        EXPECT_EQ(w->x, 30);
        EXPECT_EQ(w->y, 40);
        EXPECT_EQ(w->w, 200);
        EXPECT_EQ(w->h, 100);
        n_gui_destroy_ctx(&g);
    }
}

TEST_F(GuiTest, PendingGeometryIsTakenByTitle) {
    // The display size has to be set before a window is created, since stored geometry is clamped
    // against it: x 900 lies beyond 800 and becomes 0, and height 900 is cut to 600.
    n_gui_set_display_size(ctx, 800, 600);
    N_GUI_PENDING_GEOM recs[4] = {};
    auto set = [](N_GUI_PENDING_GEOM &r, const char *t, float x, float y, float w, float h, int st) {
        strcpy(r.title, t);
        r.x = x, r.y = y, r.w = w, r.h = h, r.state = st;
    };
    set(recs[0], "inv", 10, 10, 100, 100, 0x1);
    set(recs[1], "other", 20, 20, 50, 50, 0);
    set(recs[2], "inv", 900, 50, 300, 900, 0x1 | 0x2 | 0x40);
    set(recs[3], "late", 1, 2, 0, 0, 0);
    // The array is allocated with malloc and not released here, so it is handed over to the
    // context.
    ctx->pending_layout = static_cast<N_GUI_PENDING_GEOM *>(malloc(sizeof(recs)));
    memcpy(ctx->pending_layout, recs, sizeof(recs));
    ctx->pending_layout_count = 4;

    int id = n_gui_add_window(ctx, "inv", 5, 5, 40, 40);
    n_gui_close_window(ctx, id);
    N_GUI_WINDOW *w = n_gui_get_window(ctx, id);
    // One window uses up both "inv" records and the later one wins: y 50 and width 300 come from
    // the third record.
    EXPECT_EQ(ctx->pending_layout[0].consumed, 1);
    EXPECT_EQ(ctx->pending_layout[1].consumed, 0);
    EXPECT_EQ(ctx->pending_layout[2].consumed, 1);
    EXPECT_EQ(w->x, 0); /* beyond the display */
    EXPECT_EQ(w->y, 50);
    EXPECT_EQ(w->w, 300);
    EXPECT_EQ(w->h, 600); /* clamped to the display */
    // These two state bits come from the record and survive the close call above.
    EXPECT_EQ(w->state & 0x42, 0x42);

    /* A second window of the same title finds nothing left. */
    int again = n_gui_add_window(ctx, "inv", 5, 6, 40, 40);
    EXPECT_EQ(n_gui_get_window(ctx, again)->y, 6);
    /* A record without a size moves the window only; the open bit is not taken. */
    int late = n_gui_add_window(ctx, "late", 5, 5, 40, 40);
    EXPECT_EQ(n_gui_get_window(ctx, late)->x, 1);
    EXPECT_EQ(n_gui_get_window(ctx, late)->w, 40);
    EXPECT_EQ(n_gui_window_is_open(ctx, late), 1);
}

TEST_F(GuiTest, TopmostOpenWindowSkipsMinimisedAndClosed) {
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), -1);
    int a = n_gui_add_window(ctx, "a", 0, 0, 10, 10);
    int b = n_gui_add_window(ctx, "b", 0, 0, 10, 10);
    int c = n_gui_add_window(ctx, "c", 0, 0, 10, 10);
    n_gui_minimize_window(ctx, c);
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), b);
    n_gui_toggle_window(ctx, b);
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), a);
    // Minimising is a toggle: this second call restores c, which then counts as topmost again.
    n_gui_minimize_window(ctx, c);
    EXPECT_EQ(n_gui_get_topmost_open_window(ctx), c);
}

TEST_F(GuiTest, CaptionAndFindButton) {
    int id = n_gui_add_window(ctx, "w", 0, 0, 10, 10);
    std::string long_caption(126, 'c');
    // The added character takes three bytes in UTF-8, 129 in all. The expected length of 126 shows
    // that it is dropped whole; a plain byte cut could keep part of it and leave broken text.
    long_caption += "\xE2\x82\xAC";
    n_gui_window_set_caption(ctx, id, long_caption.c_str());
    EXPECT_EQ(strlen(n_gui_get_window(ctx, id)->caption), 126u);
    n_gui_window_set_caption(ctx, id, nullptr);
    EXPECT_STREQ(n_gui_get_window(ctx, id)->caption, "");
    N_GUI_WIDGET *b = _n_gui_add_widget(ctx, id, N_GUI_TYPE_BUTTON, 0, 0, 1, 1, sizeof(N_GUI_BUTTON_DATA));
    // The label is written straight into the widget's data. The lookup compares it exactly, so
    // "Ok" does not match.
    strcpy(static_cast<N_GUI_BUTTON_DATA *>(b->data)->label, "OK");
    EXPECT_EQ(n_gui_window_find_button(ctx, id, "OK"), b->id);
    EXPECT_EQ(n_gui_window_find_button(ctx, id, "Ok"), -1);
    n_gui_window_set_wheel_scrollbar(ctx, id, -7);
    EXPECT_EQ(n_gui_get_window(ctx, id)->wheel_scrollbar, -1);
}

TEST_F(GuiTest, DestroyingAWindowForgetsItsWidgetsAndEveryReferenceToThem) {
    int keep = n_gui_add_window(ctx, "Keep", 0, 0, 200, 100);
    int gone = n_gui_add_window(ctx, "Gone", 220, 0, 200, 100);
    int keep_btn = n_gui_add_button(ctx, keep, "A", 4, 4, 60, 24, 0, nullptr, nullptr);
    int gone_btn = n_gui_add_button(ctx, gone, "B", 4, 4, 60, 24, 0, nullptr, nullptr);
    ASSERT_GT(keep_btn, 0);
    ASSERT_GT(gone_btn, 0);
    // Focus and tooltip name the button that goes away with its window, while the click reference
    // names one that stays, so the checks can tell clearing stale ids from clearing all of them.
    n_gui_set_focus(ctx, gone_btn);
    ctx->tooltip_widget_id = gone_btn;
    ctx->click_widget_id = keep_btn;

    EXPECT_EQ(n_gui_destroy_window(ctx, gone), 0);
    EXPECT_EQ(n_gui_get_window(ctx, gone), nullptr);
    EXPECT_EQ(n_gui_get_widget(ctx, gone_btn), nullptr);
    EXPECT_EQ(ctx->focused_widget_id, -1);
    EXPECT_EQ(ctx->tooltip_widget_id, -1);
    EXPECT_EQ(ctx->click_widget_id, keep_btn); /* another window's widget stays named */
    EXPECT_NE(n_gui_get_widget(ctx, keep_btn), nullptr);
    EXPECT_EQ(ctx->windows->nb_items, 1u);
    /* ids are not handed out again */
    EXPECT_GT(n_gui_add_window(ctx, "Next", 0, 0, 100, 100), gone);
    EXPECT_EQ(n_gui_destroy_window(ctx, gone), -1);
    EXPECT_EQ(n_gui_destroy_window(ctx, 9999), -1);
}
