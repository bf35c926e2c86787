/* Split panes, images and custom widgets: ratio limits, the grab band and
 * its cover by later widgets, and the callbacks a custom widget hands to
 * the caller. */
#include <gtest/gtest.h>

#include "gui_fixture.h"

using gui_test::GuiTest;

TEST_F(GuiTest, SplitPaneRatioStaysWithinItsLimits) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // An orientation other than 0 or 1, here 7, is stored as 0, and the ratio 0.99 is held to the
    // upper limit a new pane starts with, 0.95.
    int sp = n_gui_add_splitpane(ctx, win, 0, 0, 200, 100, 7, 0.99f, nullptr, nullptr);
    auto *d = static_cast<N_GUI_SPLITPANE_DATA *>(n_gui_get_widget(ctx, sp)->data);
    EXPECT_EQ(d->orientation, 0);
    EXPECT_FLOAT_EQ(n_gui_splitpane_get_ratio(ctx, sp), 0.95f);
    // The ratio carries over from row to row. Crossed limits pull the min down to the max, so 0.95
    // falls to 0.4. The wide limits of the second row are held to 0 and 1 and do not bring the old
    // ratio back. The third row lifts 0.4 to its min of 0.5.
    struct Case {
        float min, max;
        float stored_min, stored_max, ratio;
    } cases[] = {
        {0.6f, 0.4f, 0.4f, 0.4f, 0.4f},
        {-1, 2, 0, 1, 0.4f},
        {0.5f, 0.7f, 0.5f, 0.7f, 0.5f},
    };
    for (const Case &c : cases) {
        n_gui_splitpane_set_limits(ctx, sp, c.min, c.max);
        EXPECT_FLOAT_EQ(d->min_ratio, c.stored_min);
        EXPECT_FLOAT_EQ(d->max_ratio, c.stored_max);
        EXPECT_FLOAT_EQ(d->ratio, c.ratio);
    }
    n_gui_splitpane_set_ratio(ctx, sp, 0.9f);
    EXPECT_FLOAT_EQ(n_gui_splitpane_get_ratio(ctx, sp), 0.7f);
    // An unknown id gives the middle, 0.5, not an error value.
    EXPECT_FLOAT_EQ(n_gui_splitpane_get_ratio(ctx, 999), 0.5f);
    EXPECT_FLOAT_EQ(n_gui_splitpane_band(ctx, sp), 12);
}

TEST_F(GuiTest, SplitPaneGrabBandAndCover) {
    int win = n_gui_add_window(ctx, "w", 100, 50, 400, 300);
    // Without a frame there is no title bar to add, so a widget's screen position is just the
    // window's 100, 50 plus its own.
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_FRAMELESS);
    int sp = n_gui_add_splitpane(ctx, win, 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
    // Its divider is horizontal, at y = 50 + 150 + 100 * 0.5 = 250, so the probe at 261 is 11 px
    // off.
    int sp_v = n_gui_add_splitpane(ctx, win, 0, 150, 100, 100, 1, 0.5f, nullptr, nullptr);
    n_gui_add_button(ctx, win, "over", 150, 0, 50, 100, 0, nullptr, nullptr);
    /* The divider of `sp` is at x = 100 + 100, y 50..150. */
    struct Case {
        const char *name;
        float x, y;
        int expect;
    } cases[] = {
        {"11 px off: in the band", 211, 60, sp},
        {"13 px off: outside", 213, 60, -1},
        {"left side of the band", 189, 60, sp},
        {"under the later button", 255, 60, -1},
        {"horizontal divider", 150, 50 + 150 + 50 + 11, sp_v},
        {"no window there", 10, 10, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(n_gui_splitpane_at(ctx, c.x, c.y), c.expect);
    }
    /* The button covers the band's right edge as well. */
    n_gui_widget_set_rect(ctx, n_gui_window_find_button(ctx, win, "over"), 105, 0, 50, 100);
    EXPECT_EQ(n_gui_splitpane_at(ctx, 206, 60), -1);
    EXPECT_EQ(n_gui_splitpane_at(ctx, 204, 60), sp);
}

namespace {

// The callbacks below are lambdas without captures, so they can become plain function pointers;
// what they record has to live in globals or behind the user pointer.
int g_destroyed = 0;
int g_mouse_calls = 0;
N_GUI_MOUSE_EVENT g_last;

}  // namespace

// Builds its own context instead of using the fixture, because it has to destroy it and then look
// at the counter.
TEST(GuiCustom, CustomWidgetsHandTheirCallbacksToTheCaller) {
    ASSERT_NE(gui_test::font(), nullptr);
    N_GUI_CTX *ctx = n_gui_new_ctx(gui_test::font());
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int bare = n_gui_add_custom(ctx, win, 0, 0, 50, 50, nullptr, nullptr);
    // With no mouse callback set the event counts as not handled, 0.
    EXPECT_EQ(_custom_mouse(ctx, n_gui_get_widget(ctx, bare), 1, 1, 3, 4, 0), 0);

    int handled = n_gui_add_custom(ctx, win, 0, 0, 50, 50, nullptr, &g_destroyed);
    n_gui_custom_set_mouse(ctx, handled, [](int, const N_GUI_MOUSE_EVENT *ev, void *) {
        // The event is copied, so the checks do not depend on the pointer after the callback
        // returns.
        g_mouse_calls++;
        g_last = *ev;
        return 1;
    }, nullptr);
    n_gui_custom_set_destroy(ctx, handled, [](void *user) { (*static_cast<int *>(user))++; });
    // The event carries Allegro's general Shift and Ctrl flags, whichever side's key is held, so a
    // callback need not know these bits.
    ctx->held_modifier_keys = 0x2 | 0x8; /* right Ctrl, right Shift */
    EXPECT_EQ(_custom_mouse(ctx, n_gui_get_widget(ctx, handled), 5, 0, 3, 4, -2), 1);
    EXPECT_EQ(g_last.type, 5);
    EXPECT_EQ(g_last.dz, -2);
    EXPECT_EQ(g_last.x, 3);
    EXPECT_EQ(g_last.modifiers, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL);

    int img = n_gui_add_image(ctx, win, 0, 0, 10, 10, nullptr, 1);
    // An image widget has no mouse callback to call, so the same function answers 0 for it.
    EXPECT_EQ(_custom_mouse(ctx, n_gui_get_widget(ctx, img), 1, 1, 0, 0, 0), 0);
    // Closing a window does not destroy its widgets. The destroy callback runs once, when the
    // context goes, so the user data must live until then.
    n_gui_close_window(ctx, win);
    EXPECT_EQ(g_destroyed, 0);
    n_gui_destroy_ctx(&ctx);
    EXPECT_EQ(g_destroyed, 1);
}
