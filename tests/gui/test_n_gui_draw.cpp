/* Frame and window drawing and the widget looks, on memory bitmaps: the
 * fields a frame leaves behind, and pixel probes with tolerances. */
#include <math.h>

#include <string>
#include <vector>

#include "../../src/gui/n_gui_draw_private.h"
#include "gui_fixture.h"
#include "pixel_probe.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

/* A memory bitmap as the drawing target for one test, cleared to black. */
class Target {
  public:
    // The old target is noted before the switch, and the transform is set after it, since
    // al_use_transform acts on the current target. The memory-bitmap flag stays set for bitmaps
    // created later.
    Target(int w, int h) {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp_ = al_create_bitmap(w, h);
        saved_ = al_get_target_bitmap();
        al_set_target_bitmap(bmp_);
        al_identity_transform(&id_);
        al_use_transform(&id_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    // The former target comes back before the bitmap is destroyed, so the current target is not a
    // dead bitmap.
    ~Target() {
        al_set_target_bitmap(saved_);
        al_destroy_bitmap(bmp_);
    }
    ALLEGRO_BITMAP *bitmap() const { return bmp_; }

  private:
    ALLEGRO_BITMAP *bmp_ = nullptr;
    ALLEGRO_BITMAP *saved_ = nullptr;
    ALLEGRO_TRANSFORM id_;
};

ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

::testing::AssertionResult near(ALLEGRO_BITMAP *b, int x, int y, int r, int g, int bl, int tol = 6) {
    return pixel_near(b, x, y, r, g, bl, tol);
}

/* A theme whose every role has a colour of its own, for probing. */
N_GUI_THEME probe_theme() {
    // Probes tell the roles apart by colour: blue is the normal fill, red the active one, yellow
    // the focus ring and white the glyphs.
    return n_gui_make_theme(rgb(40, 40, 200), rgb(40, 200, 40), rgb(200, 40, 40), rgb(90, 90, 90),
                            rgb(120, 120, 0), rgb(250, 200, 0), rgb(255, 255, 255), rgb(250, 250, 250),
                            rgb(245, 245, 245), 1, 0, 0);
}

int plain_window(N_GUI_CTX *ctx, float x, float y, float w, float h) {
    int win = n_gui_add_window(ctx, "w", x, y, w, h);
    N_GUI_WINDOW *wn = n_gui_get_window(ctx, win);
    wn->theme = probe_theme();
    // The window gets fills unlike those of the probed widgets; title bar probes look for the
    // active one, (60, 10, 60).
    wn->theme.bg_normal = rgb(10, 60, 10);
    wn->theme.bg_active = rgb(60, 10, 60);
    return win;
}

// Shared between tests, so a test that counts has to set it to 0 first.
int calls = 0;
void count_call(int, void *) { calls++; }

}  // namespace

TEST_F(GuiTest, FirstFrameWithoutDisplaySizeTakesTheTargetsAndWarnsOnce) {
    // Sets no display size on purpose, so the first frame must take the target's.
    Target t(1280, 720);
    LogCapture log;
    n_gui_draw(ctx);
    // The second frame finds the size that the first one stored, which is why the warning is
    // counted once over both.
    n_gui_draw(ctx);
    EXPECT_EQ(ctx->display_w, 1280);
    EXPECT_EQ(ctx->display_h, 720);
    EXPECT_EQ(log.count("n_gui: no display size was set, using the draw target's 1280x720; call "
                        "n_gui_set_display_size() at start up and on resize"),
              1u);
    // A finished frame leaves nothing marked for redrawing.
    EXPECT_EQ(ctx->dirty, 0);
}

TEST_F(GuiTest, CanvasBarsAppearOnlyForWindowsBeyondTheViewAndClampTheScroll) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    float s = ctx->style.global_scrollbar_size;
    // The limit is content minus view on each axis: 500 in a view of 300 leaves 200. In the last
    // case the width of 400 - s/2 would fit, but the vertical bar takes s, so s/2 overflows. The
    // horizontal bar this adds then takes s from the height, and the vertical limit grows to 200 +
    // s.
    struct Case {
        const char *name;
        float wx, wy, ww, wh;
        float expect_x, expect_y; /* after asking for 1000, 1000 */
    } cases[] = {
        {"fits: both forced to 0", 10, 10, 100, 100, 0, 0},
        {"too tall: vertical only", 0, 0, 100, 500, 0, 500 - 300},
        {"too wide: horizontal only", 0, 0, 600, 100, 600 - 400, 0},
        {"the vertical bar makes a near-fitting width overflow", 0, 0, 400 - s / 2, 500, 400 - s / 2 - (400 - s),
         500 - (300 - s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int win = plain_window(ctx, c.wx, c.wy, c.ww, c.wh);
        // Asks for far more than any case allows, so the value left after the frame is the limit
        // itself.
        ctx->global_scroll_x = ctx->global_scroll_y = 1000;
        n_gui_draw(ctx);
        EXPECT_NEAR(ctx->global_scroll_x, c.expect_x, 0.01);
        EXPECT_NEAR(ctx->global_scroll_y, c.expect_y, 0.01);
        // A window left open would add to the extent measured in the next case.
        n_gui_close_window(ctx, win);
    }
}

TEST_F(GuiTest, ScrollingWindowChoosesItsBarsAndClampsItsScroll) {
    Target t(800, 600);
    n_gui_set_display_size(ctx, 800, 600);
    float S = ctx->style.scrollbar_size, T = ctx->style.titlebar_h;
    // Hc is the height left for content under the title bar.
    float W = 300, H = 200, Hc = H - T;
    // The bars depend on each other. In the third case the content is 4 wider than W - S, and the
    // vertical bar makes those 4 overflow. The horizontal bar then takes S from the height, so
    // scroll_y may reach 100 + S instead of 100.
    struct Case {
        const char *name;
        int extra_flags;
        float cw, ch;
        float expect_x, expect_y;
    } cases[] = {
        {"fits: no bar, scroll reset", 0, 100, 50, 0, 0},
        {"taller only: vertical bar", 0, 100, Hc + 100, 0, Hc + 100 - Hc},
        {"a little wider than W - S and taller: both bars", 0, W - S + 4, Hc + 100, W - S + 4 - (W - S),
         Hc + 100 - (Hc - S)},
        {"wider without horizontal scrolling: scroll_x stays 0", N_GUI_WIN_NO_HSCROLL, W + 200, Hc + 100, 0,
         Hc + 100 - Hc},
        {"wider only: horizontal bar", 0, W + 200, 20, W + 200 - W, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int win = plain_window(ctx, 0, 0, W, H);
        n_gui_window_set_flags(ctx, win, N_GUI_WIN_SCROLLABLE | c.extra_flags);
        // This single widget at the origin sets the content's extent, cw by ch.
        gui_test::add_widget(ctx, win, N_GUI_TYPE_PROGRESSBAR, 0, 0, c.cw, c.ch);
        N_GUI_WINDOW *wn = n_gui_get_window(ctx, win);
        // Beyond the limit on both axes; the frame must clamp each one, and reset to 0 an axis
        // that does not scroll.
        wn->scroll_x = wn->scroll_y = 5000;
        n_gui_draw(ctx);
        EXPECT_NEAR(wn->scroll_x, c.expect_x, 0.01);
        EXPECT_NEAR(wn->scroll_y, c.expect_y, 0.01);
        n_gui_close_window(ctx, win);
    }
}

TEST_F(GuiTest, ResizableWindowWithOnlyAVerticalBarLeavesTheGripSquareFree) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    // Magenta occurs nowhere else in this frame, so finding it means finding the track.
    ctx->style.scrollbar_track_color = rgb(255, 0, 255);
    int win = plain_window(ctx, 0, 0, 200, 200);
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_SCROLLABLE | N_GUI_WIN_RESIZABLE);
    gui_test::add_widget(ctx, win, N_GUI_TYPE_PROGRESSBAR, 0, 0, 50, 1000);
    n_gui_get_window(ctx, win)->scroll_y = 1000; /* thumb at the bottom, track shows at the top */
    n_gui_draw(ctx);
    float S = ctx->style.scrollbar_size;
    int x = (int)(200 - S + S / 2 + 0.5f);
    int track_y = (int)ctx->style.titlebar_h + 3;
    EXPECT_TRUE(near(t.bitmap(), 200 - (int)S + 1, track_y, 255, 0, 255, 40));
    /* Just above the window's bottom edge, inside the grip square: no track. */
    unsigned char r, g, b;
    // Probes the middle of the S by S corner square. The vertical bar has to stop above it,
    // although no horizontal bar is there to claim the corner.
    al_unmap_rgb(al_get_pixel(t.bitmap(), x, 200 - (int)S / 2), &r, &g, &b);
    EXPECT_FALSE(r > 200 && g < 60 && b > 200);
}

TEST_F(GuiTest, ThumbRuleAndStoredBarRectangles) {
    // The rows follow len = L * V / C, raised to at least M, and off = (L - len) * P / (C - V).
    // For 100, 50, 200 and P = 75 this gives len = 25 and off = 75 * 75 / 150 = 37.5. The fourth
    // row would get 0.1 and is raised to 12. When C does not exceed V, len is all of L and off is
    // 0, which also avoids dividing by zero.
    struct Case {
        float L, V, C, P, M, len, off;
    } cases[] = {
        {100, 50, 200, 0, 10, 25, 0},      /* quarter of the track */
        {100, 50, 200, 150, 10, 25, 75},   /* at the end */
        {100, 50, 200, 75, 10, 25, 37.5f}, /* half way */
        {100, 1, 1000, 0, 12, 12, 0},      /* minimum length */
        {100, 50, 40, 0, 10, 100, 0},      /* everything fits */
        {100, 50, 0, 0, 10, 100, 0},       /* no content */
    };
    for (const Case &c : cases) {
        float len, off;
        _thumb_geometry(c.L, c.V, c.C, c.P, c.M, &len, &off);
        EXPECT_NEAR(len, c.len, 0.01) << c.L << " " << c.V << " " << c.C << " " << c.P;
        EXPECT_NEAR(off, c.off, 0.01) << c.L << " " << c.V << " " << c.C << " " << c.P;
    }
    Target t(200, 200);
    // The draw helpers write the bar's rectangle into these records, so the geometry can be
    // checked without looking at pixels.
    N_GUI_SB_TRACK v = {}, h = {}, a = {};
    N_GUI_THEME th = probe_theme();
    _draw_rows_scrollbar(40, 10, 5, &v, &ctx->style, &th, 10, 20, 100, 80);
    // The bar lies inside the right edge of the area: 10 + 100 less the bar's size.
    EXPECT_EQ(v.x, 110 - ctx->style.scrollbar_size);
    EXPECT_EQ(v.y, 20);
    EXPECT_EQ(v.h, 80);
    _draw_cols_scrollbar(&h, &ctx->style, &th, 5, 150, 120, 400, 30);
    EXPECT_EQ(h.x, 5);
    EXPECT_EQ(h.y, 150);
    EXPECT_EQ(h.w, 120);
    EXPECT_EQ(h.h, ctx->style.scrollbar_size);
    _draw_widget_vscrollbar(&a, &ctx->style, &th, 0, 0, 60, 50, 100, 0);
    EXPECT_EQ(a.x, 60 - ctx->style.scrollbar_size);
    EXPECT_EQ(a.h, 50);
}

TEST_F(GuiTest, ThicknessFloorAndClipUnderATransform) {
    Target t(200, 200);
    ALLEGRO_TRANSFORM half;
    al_identity_transform(&half);
    al_scale_transform(&half, 0.5f, 0.5f);
    al_use_transform(&half);
    // At half scale a thickness of 1 would cover half a pixel, so it is raised to 2; 3 already
    // covers 1.5 pixels and stays.
    EXPECT_FLOAT_EQ(_min_thickness(1), 2);
    EXPECT_FLOAT_EQ(_min_thickness(3), 3);
    // Clipping rectangles are in target pixels and ignore the transform, unlike the arguments of
    // the helper called next.
    al_set_clipping_rectangle(20, 20, 50, 50);
    _set_clipping_rect_transformed(0, 0, 400, 400); /* 200 x 200 on the target: wider than the clip */
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 50);
    // The new clip is cut to the one in force, which spans 20 to 70. The height of 400 becomes 200
    // pixels from 30 on and ends at 70, hence 40.
    _set_clipping_rect_transformed(60, 60, 20, 400); /* 30..40 x 30..70 */
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 40);
    // Lands at pixel 500, outside both the clip and the bitmap, so nothing is left of it.
    _set_clipping_rect_transformed(1000, 1000, 10, 10);
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    /* An empty clip stays inside the bitmap, where the software rasteriser
     * can lock it: drawing under it must neither fail nor draw. */
    EXPECT_TRUE(x >= 30 && x <= 40 && y >= 30 && y <= 70) << x << "," << y;
    // At half scale this line runs along pixel row 50, straight through the probed point, and
    // would show if the empty clip let it through.
    al_draw_line(0, 100, 400, 100, al_map_rgb(255, 255, 255), 4);
    EXPECT_TRUE(pixel_near(t.bitmap(), 50, 50, 0, 0, 0, 0));
}

TEST_F(GuiTest, DisabledWidgetShowsItsNormalLookUnderTheVeilWithoutARing) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = plain_window(ctx, 0, 0, 300, 200);
    int b = n_gui_add_button(ctx, win, "", 20, 20, 100, 40, 0, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, b, probe_theme());
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, b);
    n_gui_set_widget_enabled(ctx, b, 0);
    // All three states are set by hand, so each of them could change the look if the disabled flag
    // did not override it.
    wd->state = N_GUI_STATE_HOVER | N_GUI_STATE_PRESSED | N_GUI_STATE_FOCUSED;
    n_gui_draw(ctx);
    // The override is for drawing alone: the stored state must survive the frame.
    EXPECT_EQ(wd->state, N_GUI_STATE_HOVER | N_GUI_STATE_PRESSED | N_GUI_STATE_FOCUSED);
    int T = (int)ctx->style.titlebar_h;
    /* bg_normal (40, 40, 200) under (0, 0, 0, 120): x (1 - 120/255). */
    float k = 1 - 120.0f / 255.0f;
    // The factor is about 0.53, so the expected colour is (21, 21, 105).
    EXPECT_TRUE(near(t.bitmap(), 70, T + 40, (int)(40 * k), (int)(40 * k), (int)(200 * k)));
    /* Where a ring would be (2 px inside the edge): the fill, not border_active. */
    EXPECT_TRUE(near(t.bitmap(), 70, T + 20 + 3, (int)(40 * k), (int)(40 * k), (int)(200 * k)));
}

TEST_F(GuiTest, FocusRingByTypeAndSize) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    // Text areas, labels and progress bars get no ring, and neither does a button 2 pixels wide,
    // which has no room for one.
    struct Case {
        int type;
        float w, h;
        bool ring;
    } cases[] = {
        {N_GUI_TYPE_BUTTON, 100, 40, true},      {N_GUI_TYPE_CHECKBOX, 100, 40, true},
        {N_GUI_TYPE_SCROLLBAR, 100, 40, true},   {N_GUI_TYPE_LISTBOX, 100, 40, true},
        {N_GUI_TYPE_RADIOLIST, 100, 40, true},   {N_GUI_TYPE_COMBOBOX, 100, 40, true},
        {N_GUI_TYPE_DROPMENU, 100, 40, true},    {N_GUI_TYPE_DATAGRID, 100, 40, true},
        {N_GUI_TYPE_MARKDOWNVIEW, 100, 40, true}, {N_GUI_TYPE_SLIDER, 100, 40, true},
        {N_GUI_TYPE_TEXTAREA, 100, 40, false},   {N_GUI_TYPE_LABEL, 100, 40, false},
        {N_GUI_TYPE_PROGRESSBAR, 100, 40, false}, {N_GUI_TYPE_BUTTON, 2, 40, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Otherwise a ring drawn in an earlier case could be mistaken for this one's.
        al_clear_to_color(rgb(0, 0, 0));
        int win = plain_window(ctx, 0, 0, 300, 200);
        /* A custom widget underneath only paints the spot; the probed widget
         * itself is registered without a record, so only the ring draws. */
        int id = gui_test::add_widget(ctx, win, c.type, 20, 20, c.w, c.h, 1);
        N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
        free(wd->data);
        // The pointer is cleared with the block so that nothing uses or frees it again.
        wd->data = nullptr;
        wd->theme = probe_theme();
        wd->state = N_GUI_STATE_FOCUSED;
        n_gui_draw(ctx);
        int T = (int)ctx->style.titlebar_h;
        // Looks at the middle of the widget's top edge for the yellow ring. The widget's y counts
        // from below the title bar, hence T + 20.
        bool ring = near(t.bitmap(), 20 + (int)(c.w / 2), T + 20, 250, 200, 0, 30);
        EXPECT_EQ(ring, c.ring);
        n_gui_close_window(ctx, win);
    }
}

TEST_F(GuiTest, ToggledAndKeyPressedButtonsShowTheActiveLook) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    // Static because the clock hook is a lambda without captures. Time stands still at 100 for the
    // whole test.
    static double now = 100;
    n_gui_set_clock([] { return now; });
    int win = plain_window(ctx, 0, 0, 300, 200);
    // Starts toggled on, so it must look active without being pressed.
    int a = n_gui_add_toggle_button(ctx, win, "", 10, 10, 60, 30, 0, 1, nullptr, nullptr);
    int b = n_gui_add_button(ctx, win, "", 100, 10, 60, 30, 0, nullptr, nullptr);
    int c = n_gui_add_button(ctx, win, "", 180, 10, 60, 30, 0, nullptr, nullptr);
    for (int id : {a, b, c}) n_gui_set_widget_theme(ctx, id, probe_theme());
    // The flash after a key press lasts until this time. At 100 the value 100.5 still shows the
    // active fill, while 99.5 on the next button is over and shows the normal one.
    static_cast<N_GUI_BUTTON_DATA *>(n_gui_get_widget(ctx, b)->data)->key_press_until = 100.5;
    static_cast<N_GUI_BUTTON_DATA *>(n_gui_get_widget(ctx, c)->data)->key_press_until = 99.5;
    n_gui_draw(ctx);
    int T = (int)ctx->style.titlebar_h;
    EXPECT_TRUE(near(t.bitmap(), 40, T + 25, 200, 40, 40));
    EXPECT_TRUE(near(t.bitmap(), 130, T + 25, 200, 40, 40));
    EXPECT_TRUE(near(t.bitmap(), 210, T + 25, 40, 40, 200));
}

TEST_F(GuiTest, TitleBarGlyphsAndTheMinimisedWindow) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = plain_window(ctx, 0, 0, 300, 200);
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_MAXIMIZE_BTN);
    N_GUI_WINDOW *wn = n_gui_get_window(ctx, win);
    wn->tb_buttons.btn_theme = probe_theme();
    float bx, by, bw, bh;
    ASSERT_TRUE(n_gui_window_button_rect(ctx, win, N_GUI_TB_MAXIMIZE, &bx, &by, &bw, &bh));
    // These repeat the glyph's proportions: g is half the side of the square and o the offset
    // between the two squares of the maximised form.
    float cx = bx + bw / 2, cy = by + bh / 2, g = 0.22f * bw, o = 0.4f * g;
    ctx->style.tb_btn_glyph_thickness = 1;
    n_gui_draw(ctx);
    /* One square: its right edge at cx + g runs through the middle height. */
    EXPECT_TRUE(near(t.bitmap(), (int)(cx + g), (int)cy, 255, 255, 255, 60));
    // This point lies where the front square's edge would run, so it stays free of ink while a
    // single square is drawn.
    EXPECT_FALSE(near(t.bitmap(), (int)(cx + g - o), (int)(cy + g - 1), 255, 255, 255, 60));
    // Set directly, so the glyph changes while the window keeps its place and the same probe
    // points stay valid.
    wn->state |= N_GUI_WIN_MAXIMISED;
    al_clear_to_color(rgb(0, 0, 0));
    n_gui_draw(ctx);
    /* Two offset squares: the back square's right edge, the front's at cx + g - o. */
    EXPECT_TRUE(near(t.bitmap(), (int)(cx + g - o), (int)(cy + g - 1), 255, 255, 255, 60));

    calls = 0;
    n_gui_window_set_content_draw_callback(ctx, win, count_call, nullptr);
    n_gui_draw(ctx);
    EXPECT_EQ(calls, 1);
    n_gui_minimize_window(ctx, win);
    al_clear_to_color(rgb(0, 0, 0));
    n_gui_draw(ctx);
    // The count is still 1 after a second frame: a minimised window does not run its content
    // callback.
    EXPECT_EQ(calls, 1);
    int T = (int)ctx->style.titlebar_h;
    EXPECT_TRUE(near(t.bitmap(), 100, T / 2, 60, 10, 60));  /* title bar */
    EXPECT_TRUE(near(t.bitmap(), 100, T + 40, 0, 0, 0));    /* no body */
}

TEST_F(GuiTest, LongTitleIsCutBeforeTheButtonsReserve) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    std::string title(200, 'W');
    int win = plain_window(ctx, 0, 0, 200, 100);
    n_gui_window_set_caption(ctx, win, title.c_str());
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_CLOSE_BTN);
    float bx, by, bw, bh;
    ASSERT_TRUE(n_gui_window_button_rect(ctx, win, N_GUI_TB_CLOSE, &bx, &by, &bw, &bh));
    const N_GUI_STYLE &st = ctx->style;
    // The width the caption may use: the window's 200 less the fixed reserve and the close button
    // with its margin.
    float room = 200 - st.title_max_w_reserve - (bw + st.tb_btn_right_margin);
    char cut[N_GUI_TEXT_BUF];
    // Repeats the cut with the toolkit's own helper, so the result can be measured, which pixels
    // would not allow.
    _truncate_text(ctx->default_font, title.c_str(), room, cut);
    std::string s = cut;
    // Has to stop the test here, since s.size() - 3 would wrap around for a shorter string.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "...");
    EXPECT_LE(_text_w(ctx->default_font, cut), room);
    n_gui_draw(ctx);
    /* No caption ink right of the reserve's start, left of the button. */
    int T = (int)ctx->style.titlebar_h;
    // Walks along the middle of the title bar from just past the allowed width to the button and
    // expects bare title bar colour at every step.
    for (int x = (int)(st.title_padding + room) + 2; x < (int)bx - 1; x++)
        EXPECT_TRUE(near(t.bitmap(), x, T / 2, 60, 10, 60, 20)) << x;
}

TEST_F(GuiTest, SliderHandleSitsAtTheStartForAZeroRangeAndCentredWhenTooNarrow) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = plain_window(ctx, 0, 0, 300, 200);
    // Without a title bar the content starts at the window's top, so the probes need no offset.
    n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_FRAMELESS;
    // Minimum and maximum are both 5, so the value's share of the range would be 0 / 0. The handle
    // has to rest at the start instead.
    int a = n_gui_add_slider(ctx, win, 20, 20, 200, 30, 5, 5, 5, 0, nullptr, nullptr);
    // Ten pixels are too few for the handle to travel. Although the value is at the maximum, it
    // belongs in the middle, at x = 20 + 5.
    int b = n_gui_add_slider(ctx, win, 20, 100, 10, 30, 0, 10, 10, 0, nullptr, nullptr);
    for (int id : {a, b}) {
        N_GUI_THEME th = probe_theme();
        th.bg_normal = rgb(0, 255, 255);
        n_gui_set_widget_theme(ctx, id, th);
    }
    n_gui_draw(ctx);
    // The radius is half the height of 30 less the edge offset, but not below the style's minimum.
    // At the start the handle's centre is one radius in from the left edge.
    float r = std::max(ctx->style.slider_handle_min_r, 15 - ctx->style.slider_handle_edge_offset);
    EXPECT_TRUE(near(t.bitmap(), (int)(20 + r), 35, 0, 255, 255, 20));
    EXPECT_TRUE(near(t.bitmap(), 25, 115, 0, 255, 255, 20));
}

TEST_F(GuiTest, HexRowsAndImagePlacement) {
    unsigned char bytes[20];
    // The bytes run from 'A' upwards. The one at index 17 is made unprintable and must appear as a
    // dot in the text column.
    for (int i = 0; i < 20; i++) bytes[i] = (unsigned char)(0x41 + i);
    bytes[17] = 0x07;
    N_GUI_HEXVIEW_DATA hv = {};
    hv.data = bytes;
    hv.len = 20;
    char line[N_GUI_TEXT_BUF];
    _hexview_row_text(&hv, 1, line, sizeof(line));
    std::string expect = "00000010  51 07 53 54 ";
    // Row 1 holds 4 of 16 bytes. The 12 missing ones are filled with three blanks each, so the
    // text column lines up with that of full rows.
    for (int i = 0; i < 12; i++) expect += "   ";
    expect += " |Q.ST|";
    EXPECT_EQ(line, expect);
    _hexview_row_text(&hv, 0, line, sizeof(line));
    EXPECT_EQ(std::string(line).substr(0, 13), "00000000  41 ");
    EXPECT_EQ(std::string(line).substr(std::string(line).size() - 19), " |ABCDEFGHIJKLMNOP|");

    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // Half as high as wide. Fitted into 200 by 200 it scales by 2 to 200 by 100 and is centred,
    // covering y from 50 to 150. The probes at 52 and 148 therefore hit it, and those at 45 and
    // 155 miss.
    ALLEGRO_BITMAP *img = al_create_bitmap(100, 50);
    al_set_target_bitmap(img);
    al_clear_to_color(rgb(255, 128, 0));
    // n_gui_draw paints on the current target, so the test's bitmap has to be put back before the
    // frame.
    al_set_target_bitmap(t.bitmap());
    int win = plain_window(ctx, 0, 0, 300, 260);
    n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_FRAMELESS;
    n_gui_add_image(ctx, win, 0, 0, 200, 200, img, 0);
    n_gui_draw(ctx);
    EXPECT_TRUE(near(t.bitmap(), 100, 100, 255, 128, 0));
    EXPECT_TRUE(near(t.bitmap(), 3, 52, 255, 128, 0));
    EXPECT_TRUE(near(t.bitmap(), 196, 148, 255, 128, 0));
    EXPECT_FALSE(near(t.bitmap(), 100, 45, 255, 128, 0));
    EXPECT_FALSE(near(t.bitmap(), 100, 155, 255, 128, 0));
    al_destroy_bitmap(img);
}

TEST_F(GuiTest, TooltipStaysInsideTheBoundsAndWrapsLongText) {
    ALLEGRO_FONT *f = ctx->default_font;
    float lh = al_get_font_line_height(f) + 2;
    float x, y, w, h, mw;
    int lines;
    // With the pointer near the bottom right corner the box is pushed left until it ends at 1280,
    // and it is placed above the pointer instead of below.
    _tooltip_box(f, "tip", 300, 0, 0, 1280, 720, 1275, 715, &x, &y, &w, &h, &mw, &lines);
    EXPECT_NEAR(x + w, 1280, 0.01);
    EXPECT_LT(y + h, 715);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_EQ(lines, 1);
    EXPECT_NEAR(h, lh + 10, 0.01);
    std::string long_text;
    for (int i = 0; i < 40; i++) long_text += "word ";
    _tooltip_box(f, long_text.c_str(), 150, 0, 0, 1280, 720, 10, 10, &x, &y, &w, &h, &mw, &lines);
    EXPECT_GT(lines, 1);
    // Wrapped text takes the full 150 allowed plus 16 of padding, and its height grows by one line
    // height for each line.
    EXPECT_NEAR(w, 150 + 16, 0.01);
    EXPECT_NEAR(h, lines * lh + 10, 0.01);
    EXPECT_NEAR(x, 24, 0.01);
    /* A box taller than the bounds ends at the top bound, never above it. */
    _tooltip_box(f, long_text.c_str(), 30, 0, 0, 60, 40, 50, 30, &x, &y, &w, &h, &mw, &lines);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
}

namespace {

// One report of the hook. The text is copied, so the list does not rely on the pointer staying
// valid after the call, and the comparison lets whole lists be checked at once.
struct Shortened {
    int window, widget;
    std::string text;
    bool operator==(const Shortened &o) const { return window == o.window && widget == o.widget && text == o.text; }
};
void record_shortened(int window, int widget, const char *text, void *user) {
    // The user pointer has to be the address of a vector of Shortened, as there is no check on it.
    static_cast<std::vector<Shortened> *>(user)->push_back({window, widget, text});
}

}  // namespace

/* The shorten hook names each text the drawing cut to fit, with its window
 * and widget (-1 for a title), once per draw; texts that fit are not
 * reported, and a cleared hook hears nothing. */
TEST_F(GuiTest, ShortenHookNamesTheWindowWidgetAndTextOfEveryShortenedText) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    const int win = n_gui_add_window(ctx, "A title far too long for this narrow window", 10, 10, 120, 200);
    // Short enough for its button, so it must be missing from the reports.
    const int fits = n_gui_add_button(ctx, win, "OK", 5, 5, 100, 30, 0, nullptr, nullptr);
    const int button = n_gui_add_button(ctx, win, "Exit Game Now", 5, 40, 50, 30, 0, nullptr, nullptr);
    const int label = n_gui_add_label(ctx, win, "Server Host Name:", 5, 80, 60, 20, N_GUI_ALIGN_LEFT);
    const int tail = n_gui_add_label(ctx, win, "/a/long/path/to/somewhere", 5, 110, 60, 20, N_GUI_ALIGN_LEFT);
    // This label loses its beginning instead of its end, yet the report must still carry the full
    // text.
    n_gui_label_set_truncate(ctx, tail, N_GUI_TRUNC_START);
    ASSERT_GE(fits, 0);
    std::vector<Shortened> seen;
    n_gui_set_shorten_hook(record_shortened, &seen);
    n_gui_draw(ctx);
    // The hook is not tied to the context and points at a local vector, so it is cleared before
    // that vector goes away.
    n_gui_set_shorten_hook(nullptr, nullptr);
    // The order counts as well: the title comes first, then the widgets in the order they were
    // added.
    const std::vector<Shortened> want = {{win, -1, "A title far too long for this narrow window"},
                                         {win, button, "Exit Game Now"},
                                         {win, label, "Server Host Name:"},
                                         {win, tail, "/a/long/path/to/somewhere"}};
    EXPECT_EQ(seen, want);
    seen.clear();
    n_gui_draw(ctx);
    EXPECT_TRUE(seen.empty());
}
