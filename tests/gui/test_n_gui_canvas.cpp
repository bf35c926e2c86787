/* The canvas and the display: the letterboxed virtual canvas and its mapping
 * back from display pixels, adaptive re-placement by resize policy, per-axis
 * window placement, shape mode, DPI set by hand and measured. */
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::add_widget;
using gui_test::GuiTest;

namespace {

// One canned answer for fake_sizes: ok is its return value, and the four numbers go to its output
// pointers in the same order.
struct Sizes {
    int ok, lw, lh, pw, ph;
};
// Global because the hook has no user pointer; it must be filled before each detection.
Sizes g_sizes;
int fake_sizes(ALLEGRO_DISPLAY *, int *lw, int *lh, int *pw, int *ph) {
    *lw = g_sizes.lw, *lh = g_sizes.lh, *pw = g_sizes.pw, *ph = g_sizes.ph;
    // The sizes are written even when ok is 0, so the "no back buffer" row proves they are then
    // ignored: 200 / 100 would give 2, but 1 is wanted.
    return g_sizes.ok;
}

}  // namespace

TEST_F(GuiTest, VirtualCanvasIsLetterboxedAndMappedBack) {
    n_gui_set_display_size(ctx, 1920, 1200);
    n_gui_set_virtual_size(ctx, 1280, 720);
    // The smaller ratio wins: 1920 / 1280 = 1.5 against 1200 / 720 = 1.67. The canvas is then 1080
    // high, and the 120 left over is split into 60 above and 60 below.
    EXPECT_FLOAT_EQ(ctx->gui_scale, 1.5f);
    EXPECT_FLOAT_EQ(ctx->gui_offset_x, 0);
    EXPECT_FLOAT_EQ(ctx->gui_offset_y, 60);
    float vx = -1, vy = -1;
    // The offset is taken off before dividing by the scale: 960 / 1.5 = 640 and (60 - 60) / 1.5 =
    // 0.
    n_gui_screen_to_virtual(ctx, 960, 60, &vx, &vy);
    EXPECT_FLOAT_EQ(vx, 640);
    EXPECT_FLOAT_EQ(vy, 0);
    // The scroll is added after the scaling, giving 640 + 10 and 0 + 20. Each call below leaves
    // out one output to show that either may be null.
    ctx->global_scroll_x = 10, ctx->global_scroll_y = 20;
    n_gui_display_to_canvas(ctx, 960, 60, &vx, nullptr);
    n_gui_display_to_canvas(ctx, 960, 60, nullptr, &vy);
    EXPECT_FLOAT_EQ(vx, 650);
    EXPECT_FLOAT_EQ(vy, 20);

    // 10 / 1280 is about 0.008, so the scale stops at its floor of 0.01 and the mapping never
    // divides by zero.
    n_gui_set_display_size(ctx, 10, 10);
    EXPECT_FLOAT_EQ(ctx->gui_scale, 0.01f);

    {
        LogCapture log;
        // One zero dimension is refused and the old canvas kept; only both at zero, as further
        // down, turn the canvas off.
        n_gui_set_virtual_size(ctx, 800, 0);
        EXPECT_TRUE(log.has("n_gui_set_virtual_size: both dimensions must be > 0 (got w=800.0, h=0.0); "
                            "virtual canvas not changed"));
    }
    EXPECT_EQ(ctx->virtual_w, 1280);
    EXPECT_EQ(ctx->virtual_h, 720);

    n_gui_set_virtual_size(ctx, 0, 0);
    EXPECT_EQ(ctx->gui_scale, 1);
    // The scroll would shift the result, so it is cleared to show display points passing through
    // unchanged.
    ctx->global_scroll_x = ctx->global_scroll_y = 0;
    n_gui_display_to_canvas(ctx, 33, 44, &vx, &vy);
    EXPECT_EQ(vx, 33);
    EXPECT_EQ(vy, 44);
}

TEST_F(GuiTest, AdaptiveModeReplacesWindowsByPolicy) {
    n_gui_set_display_size(ctx, 1000, 800);
    n_gui_set_resize_mode(ctx, N_GUI_RESIZE_ADAPTIVE);
    EXPECT_EQ(n_gui_get_resize_mode(ctx), 1);
    int follow = n_gui_add_window(ctx, "follow", 500, 400, 150, 100);
    int scale = n_gui_add_window(ctx, "scale", 100, 80, 300, 200);
    // This window is given no policy, so it must keep its place when the display changes.
    int stay = n_gui_add_window(ctx, "stay", 10, 20, 150, 100);
    int bare = n_gui_add_window(ctx, "bare", 100, 80, 300, 200);
    n_gui_window_set_flags(ctx, bare, N_GUI_WIN_FRAMELESS);
    int wd = add_widget(ctx, scale, N_GUI_TYPE_BUTTON, 30, 20, 60, 40);
    n_gui_window_set_resize_policy(ctx, follow, N_GUI_POLICY_FOLLOW);
    n_gui_window_set_resize_policy(ctx, scale, N_GUI_POLICY_SCALE);
    n_gui_window_set_resize_policy(ctx, bare, N_GUI_POLICY_SCALE);
    EXPECT_EQ(n_gui_window_get_resize_policy(ctx, scale), 2);
    N_GUI_WINDOW *f = n_gui_get_window(ctx, follow), *s = n_gui_get_window(ctx, scale),
                 *st = n_gui_get_window(ctx, stay), *b = n_gui_get_window(ctx, bare);
    N_GUI_WIDGET *w = n_gui_get_widget(ctx, wd);

    // Both axes double. FOLLOW moves the window but keeps its size, while SCALE also doubles the
    // size and the widgets inside, so 30 becomes 60 and 40 becomes 80.
    n_gui_set_display_size(ctx, 2000, 1600);
    EXPECT_FLOAT_EQ(f->x, 1000);
    EXPECT_FLOAT_EQ(f->y, 800);
    EXPECT_FLOAT_EQ(f->w, 150);
    EXPECT_FLOAT_EQ(s->x, 200);
    EXPECT_FLOAT_EQ(s->w, 600);
    EXPECT_FLOAT_EQ(s->h, 400);
    EXPECT_FLOAT_EQ(w->x, 60);
    EXPECT_FLOAT_EQ(w->h, 80);
    EXPECT_FLOAT_EQ(st->x, 10);

    // Going back restores the first values, so repeated resizing does not drift.
    n_gui_set_display_size(ctx, 1000, 800);
    EXPECT_FLOAT_EQ(f->x, 500);
    EXPECT_FLOAT_EQ(f->y, 400);
    EXPECT_FLOAT_EQ(s->x, 100);
    EXPECT_FLOAT_EQ(s->w, 300);
    EXPECT_FLOAT_EQ(w->x, 30);
    EXPECT_FLOAT_EQ(w->w, 60);

    // At a tenth of the size 300 x 200 would become 30 x 20. The window with a title bar is held
    // at 120 x 60, the frameless one is not.
    n_gui_set_display_size(ctx, 100, 80);
    EXPECT_FLOAT_EQ(s->w, 120); /* a title bar keeps the minimum */
    EXPECT_FLOAT_EQ(s->h, 60);
    EXPECT_FLOAT_EQ(b->w, 30); /* without one it may shrink */
    EXPECT_FLOAT_EQ(b->h, 20);
    // A zero display width makes the call do nothing.
    n_gui_apply_adaptive_resize(ctx, 0, 500); /* nothing */
    EXPECT_FLOAT_EQ(b->w, 30);
}

TEST_F(GuiTest, SetRectAxesScalesOneAxisAndRecapturesTheOther) {
    n_gui_set_display_size(ctx, 1000, 500);
    int win = n_gui_add_window(ctx, "w", 0, 0, 200, 100);
    int wd = add_widget(ctx, win, N_GUI_TYPE_BUTTON, 20, 10, 40, 30);
    // The last two arguments ask for scaling on x but not y. Width goes from 200 to 400, so x 20
    // becomes 40. Height halves, but y stays 10 and its fraction is taken again: 10 / 50 = 0.2 and
    // 30 / 50 = 0.6.
    n_gui_window_set_rect_axes(ctx, win, 50, 60, 400, 50, 1, 0);
    N_GUI_WIDGET *w = n_gui_get_widget(ctx, wd);
    EXPECT_FLOAT_EQ(w->x, 40);
    EXPECT_FLOAT_EQ(w->w, 80);
    EXPECT_FLOAT_EQ(w->y, 10);
    EXPECT_FLOAT_EQ(w->norm_y, 0.2f);
    EXPECT_FLOAT_EQ(w->norm_h, 0.6f);
    N_GUI_WINDOW *win_rec = n_gui_get_window(ctx, win);
    // Window fractions are of the display: 50 / 1000 and 50 / 500.
    EXPECT_FLOAT_EQ(win_rec->norm_x, 0.05f);
    EXPECT_FLOAT_EQ(win_rec->norm_h, 0.1f);
    // A negative or zero size is raised to 1.
    n_gui_window_set_rect(ctx, win, 0, 0, -4, 0);
    EXPECT_EQ(win_rec->w, 1);
    EXPECT_EQ(win_rec->h, 1);
}

TEST_F(GuiTest, ShapeModeAndDpiScale) {
    n_gui_set_shape_mode(ctx, 5);
    EXPECT_EQ(n_gui_get_shape_mode(ctx), 0);
    n_gui_set_shape_mode(ctx, 1);
    EXPECT_EQ(n_gui_get_shape_mode(ctx), 1);
    EXPECT_EQ(n_gui_get_shape_mode(nullptr), 1);

    // A scale set by hand is held to 0.25..8.
    struct Set {
        float in, want;
    } sets[] = {{0.1f, 0.25f}, {12, 8}, {1.5f, 1.5f}, {-1, 0.25f}};
    for (const Set &c : sets) {
        n_gui_set_dpi_scale(ctx, c.in);
        EXPECT_FLOAT_EQ(n_gui_get_dpi_scale(ctx), c.want) << c.in;
    }
    EXPECT_EQ(n_gui_get_dpi_scale(nullptr), 1);

    n_gui_set_dpi_sizes(fake_sizes);
    // Detection uses the larger ratio of the two axes, so 800 / 800 and 900 / 600 give 1.5. It
    // never goes below 1, though a scale set by hand may.
    struct Detect {
        const char *name;
        Sizes sizes;
        float want;
    } detects[] = {
        {"ratio 0.3", {1, 1000, 1000, 300, 300}, 1},
        {"ratio 2", {1, 800, 600, 1600, 1200}, 2},
        {"larger axis wins", {1, 800, 600, 800, 900}, 1.5f},
        {"ratio 9", {1, 100, 100, 900, 900}, 8},
        {"no back buffer", {0, 100, 100, 200, 200}, 1},
        {"zero size", {1, 0, 100, 200, 200}, 1},
    };
    // Only has to be non-null, since fake_sizes ignores it; a null display is answered with 1 at
    // the end.
    ALLEGRO_DISPLAY *any = reinterpret_cast<ALLEGRO_DISPLAY *>(0x1);
    for (const Detect &c : detects) {
        SCOPED_TRACE(c.name);
        g_sizes = c.sizes;
        // Starting from 3 shows that rows without a usable size also overwrite the old scale.
        n_gui_set_dpi_scale(ctx, 3);
        EXPECT_FLOAT_EQ(n_gui_detect_dpi_scale(ctx, any), c.want);
        EXPECT_FLOAT_EQ(ctx->dpi_scale, c.want);
    }
    EXPECT_EQ(n_gui_detect_dpi_scale(ctx, nullptr), 1);
}
