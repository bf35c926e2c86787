/* Colour picker and colour wheel: the hex text, live slider edits through
 * event processing, closing and the close box, centring, the picker's
 * window after free, the swatch's checker, the wheel's point, resets and
 * default colours, its drawing, and the eyedropper's bitmap and cursor. */
#include <allegro5/allegro_primitives.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../../src/gui/n_gui_addons_private.h"
#include "addon_fixture.h"
#include "event_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "vaskoro/n_gui_color.h"
#include "vaskoro/n_gui_colorwheel.h"
#include "xvfb.h"

using gui_test::EventTest;
using gui_test::GuiTest;

namespace {

// Keeps the pointer from the last call to check whose array it is, and a copy of the values
// because that array can change later.
struct ColourCalls {
    int calls = 0;
    const float *last = nullptr;
    float seen[4] = {0, 0, 0, 0};
};
void on_colour(const float *rgba, void *user_data) {
    auto *c = static_cast<ColourCalls *>(user_data);
    c->calls++;
    c->last = rgba;
    for (int i = 0; i < 4; i++) c->seen[i] = rgba[i];
}

/* The display x on slider `id` whose value is v of 0..255, as the slider
 * maps the pointer (handle radius from its height, usable width between). */
float slider_x_for(N_GUI_CTX *ctx, int id, double v, float *y) {
    float x, sy, w, h;
    n_gui_widget_screen_rect(ctx, id, &x, &sy, &w, &h);
    // The handle's centre cannot come nearer to either end than its radius, so 0 lies at x + r and
    // 255 at x + w - r. A change in how the slider maps the pointer must be repeated here.
    float r = std::max(ctx->style.slider_handle_min_r, h / 2 - ctx->style.slider_handle_edge_offset);
    *y = sy + h / 2;
    return x + r + static_cast<float>(v / 255.0) * (w - 2 * r);
}

// Each test gets a closed picker with the default title at scale 1, built on the fixture's
// context.
class Picker : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        picker = n_gui_color_picker_new(ctx, nullptr, 1);
        ASSERT_NE(picker, nullptr);
    }
    void TearDown() override {
        // The picker goes before the context it was built on. A test that frees it itself leaves
        // the pointer null, and the guard avoids a second free.
        if (picker) n_gui_color_picker_free(&picker);
        EventTest::TearDown();
    }
    /* A press and release on the red slider at value v. */
    void move_red_to(double v) {
        // The place is read from the slider's current rectangle, so it stays right after the
        // window has moved.
        float y = 0, x = slider_x_for(ctx, n_gui_color_picker_slider(picker, 0), v, &y);
        send(gui_test::move((int)lroundf(x), (int)y));
        send(gui_test::down((int)lroundf(x), (int)y));
        send(gui_test::up((int)lroundf(x), (int)y));
    }
    N_GUI_COLOR_PICKER *picker = nullptr;
    ColourCalls calls;
};

}  // namespace

// Each channel is clamped to 0..1, multiplied by 255 and rounded: 0.998 gives 254.49, so FE, and
// 0.25 gives 63.75, so 40.
TEST(GuiColorHex, ClampsRoundsAndRespectsTheBuffer) {
    const struct {
        const char *name;
        float rgba[4];
        const char *want;
    } cases[] = {
        {"clamped, 127.5 rounds up", {1.2f, 0.5f, -1, 1}, "#FF8000FF"},
        {"black and transparent", {0, 0, 0, 0}, "#00000000"},
        {"just under a half rounds down", {0.498f, 0.002f, 0.998f, 0.25f}, "#7F01FE40"},
    };
    for (const auto &c : cases) {
        char out[16];
        n_gui_color_to_hex(c.rgba, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.name;
    }
    char out[16] = "untouched";
    // A null colour empties the buffer, so the caller does not read old text.
    n_gui_color_to_hex(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    strcpy(out, "untouched");
    const float red[4] = {1, 0, 0, 1};
    // With size 0 there is no room even for the end mark, so the text must stay as it was.
    n_gui_color_to_hex(red, out, 0);
    EXPECT_STREQ(out, "untouched");
    n_gui_color_to_hex(red, nullptr, 16); /* nothing to write into */
    // Four bytes hold three characters and the end mark, so the text is cut but still terminated.
    n_gui_color_to_hex(red, out, 4);
    EXPECT_STREQ(out, "#FF");
}

TEST_F(Picker, OpenReportsNothingAndEachSliderMoveReportsOnceLive) {
    EXPECT_EQ(n_gui_color_picker_is_open(picker), 0);
    // Green and blue are out of range on purpose: the picker stores 1 and 0 for them.
    const float start[4] = {0.2f, 1.5f, -0.5f, 0.5f};
    n_gui_color_picker_open(picker, "Sky", start, on_colour, &calls);
    EXPECT_EQ(calls.calls, 0);
    EXPECT_EQ(n_gui_color_picker_is_open(picker), 1);
    float got[4];
    ASSERT_EQ(n_gui_color_picker_get(picker, got), 1);
    EXPECT_FLOAT_EQ(got[1], 1);
    EXPECT_FLOAT_EQ(got[2], 0);
    EXPECT_STREQ(n_gui_label_get_text(ctx, picker->lbl_what), "Sky");
    // The labels show 0..255: 0.2 x 255 = 51, and alpha 0.5 gives 127.5, rounded up to 128.
    EXPECT_STREQ(n_gui_label_get_text(ctx, picker->lbl[0]), "Red 51");
    EXPECT_STREQ(n_gui_label_get_text(ctx, picker->lbl[3]), "Alpha 128");
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, picker->sl[3]), 128);

    draw();
    move_red_to(128);
    // The move, press and release together report once, because only the press changes the value.
    EXPECT_EQ(calls.calls, 1);
    // The callback receives the picker's live array and not a copy, so a receiver that needs the
    // values later must copy them.
    EXPECT_EQ(calls.last, picker->rgba) << "the picker's own array";
    EXPECT_FLOAT_EQ(calls.seen[0], 128 / 255.0f);
    EXPECT_STREQ(n_gui_label_get_text(ctx, picker->lbl[0]), "Red 128");

    EXPECT_EQ(n_gui_color_picker_get(nullptr, got), 0);
    EXPECT_EQ(n_gui_color_picker_get(picker, nullptr), 0);
    // Sliders are numbered 0 to 3, and any other index gives -1, as a null picker does for its
    // window.
    EXPECT_EQ(n_gui_color_picker_slider(picker, 4), -1);
    EXPECT_EQ(n_gui_color_picker_window(nullptr), -1);
    {
        LogCapture log;
        n_gui_color_picker_open(nullptr, "x", start, nullptr, nullptr);
        n_gui_color_picker_open(picker, "x", nullptr, nullptr, nullptr);
        EXPECT_TRUE(log.contains("if( !(picker) ) assert at line"));
        EXPECT_TRUE(log.contains("if( !(rgba) ) assert at line"));
    }
}

TEST_F(Picker, CloseAndTheCloseBoxForgetTheCallback) {
    const float start[4] = {0, 0, 0, 1};
    int win = n_gui_color_picker_window(picker);
    // Both ways of closing run on the same picker, so the second pass also shows that it can be
    // opened again with a new callback.
    for (int by_box = 0; by_box < 2; by_box++) {
        SCOPED_TRACE(by_box ? "close box" : "Close button");
        n_gui_color_picker_open(picker, nullptr, start, on_colour, &calls);
        draw();
        if (by_box) {
            float bx, by, bw, bh;
            // The box is looked up in the title bar, so the test does not depend on where the
            // style puts it.
            ASSERT_TRUE(n_gui_window_button_rect(ctx, win, N_GUI_TB_CLOSE, &bx, &by, &bw, &bh));
            send(gui_test::move((int)(bx + bw / 2), (int)(by + bh / 2)));
            click((int)(bx + bw / 2), (int)(by + bh / 2));
        } else {
            float x, y, w, h;
            ASSERT_TRUE(n_gui_widget_screen_rect(ctx, picker->btn_close, &x, &y, &w, &h));
            send(gui_test::move((int)(x + w / 2), (int)(y + h / 2)));
            click((int)(x + w / 2), (int)(y + h / 2));
        }
        EXPECT_EQ(n_gui_color_picker_is_open(picker), 0);
        // Closing drops the callback and its pointer, so the picker no longer reaches an object
        // its owner may since have destroyed.
        EXPECT_EQ(picker->on_change, nullptr);
        EXPECT_EQ(picker->user_data, nullptr);
        /* The window opened by hand: the slider still edits, reports nothing. */
        n_gui_open_window(ctx, win);
        draw();
        calls.calls = 0;
        move_red_to(200);
        EXPECT_EQ(calls.calls, 0);
        // The edit itself still lands in the picker's colour, here 200 / 255; only the report is
        // missing.
        EXPECT_NEAR(picker->rgba[0], 200 / 255.0f, 1e-6);
    }
}

TEST_F(Picker, CentredOnTheDisplayNeverAboveOrLeftOfIt) {
    const float start[4] = {1, 1, 1, 1};
    N_GUI_WINDOW *win = n_gui_get_window(ctx, n_gui_color_picker_window(picker));
    EXPECT_FLOAT_EQ(win->w, 300);
    /* Client height 10 + 18 + 48 + 10 + 4 x 42 + 10 + 24 + 10, plus the title bar. */
    EXPECT_FLOAT_EQ(win->h, 298 + win->titlebar_h);
    EXPECT_EQ(win->z_order, N_GUI_ZORDER_POPUP);
    EXPECT_TRUE(win->flags & N_GUI_WIN_CLOSE_BTN);
    n_gui_color_picker_open(picker, nullptr, start, nullptr, nullptr);
    // (800 - 300) / 2 = 250, and the height is centred in 600 in the same way.
    EXPECT_FLOAT_EQ(win->x, 250);
    EXPECT_FLOAT_EQ(win->y, (600 - win->h) / 2);
    // Now smaller than the window: (200 - 300) / 2 would be -50, so both coordinates stop at 0 and
    // the title bar stays within reach.
    n_gui_set_display_size(ctx, 200, 100);
    n_gui_color_picker_open(picker, nullptr, start, nullptr, nullptr);
    EXPECT_FLOAT_EQ(win->x, 0);
    EXPECT_FLOAT_EQ(win->y, 0);

    // Scale 2 doubles the width to 600. This second picker is freed here because TearDown only
    // knows the fixture's own.
    N_GUI_COLOR_PICKER *big = n_gui_color_picker_new(ctx, "Bigger", 2);
    ASSERT_NE(big, nullptr);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, n_gui_color_picker_window(big))->w, 600);
    EXPECT_STREQ(n_gui_get_window(ctx, n_gui_color_picker_window(big))->title, "Bigger");
    n_gui_color_picker_free(&big);
}

/* Freed while the window stays: reopened by hand or by a layout file, it
 * draws and takes clicks without reaching the record (ASan watches). */
TEST_F(Picker, AWindowReopenedAfterFreeReachesNothing) {
    const float start[4] = {0.5f, 0.5f, 0.5f, 1};
    n_gui_color_picker_open(picker, nullptr, start, on_colour, &calls);
    int win = n_gui_color_picker_window(picker);
    // The ids are read now, because the free below sets the picker to null while its widgets live
    // on in the window.
    int red = n_gui_color_picker_slider(picker, 0), close = picker->btn_close;
    n_gui_color_picker_free(&picker);
    EXPECT_EQ(picker, nullptr);
    EXPECT_EQ(n_gui_window_is_open(ctx, win), 0);
    /* A saved layout reopens the window by its title "Colour". */
    std::string path = "/tmp/vaskoro_picker_layout_" + std::to_string(getpid()) + ".json";
    // The process id in the name keeps test runs at the same time from sharing the file.
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The title must match the one the picker takes when none is given, and state 1 makes the
    // loader open the window.
    fputs(R"({"version": 1, "display_w": 800, "display_h": 600, "windows": [)"
          R"({"title": "Colour", "x": 40, "y": 40, "w": 300, "h": 326, "state": 1}]})",
          f);
    fclose(f);
    ASSERT_EQ(n_gui_load_layout_json(ctx, path.c_str()), 0);
    remove(path.c_str());
    EXPECT_EQ(n_gui_window_is_open(ctx, win), 1);
    draw();
    // Closing and opening by hand tries the second way back to the window after the layout file.
    n_gui_close_window(ctx, win);
    n_gui_open_window(ctx, win);
    draw();
    // Freeing the picker hid its widgets, so a reopened window shows none of the dead controls.
    EXPECT_EQ(n_gui_widget_is_visible(ctx, red), 0);
    // They are forced visible so that the clicks below can land on them; a callback still wired
    // would then touch freed memory.
    n_gui_set_widget_visible(ctx, red, 1);
    n_gui_set_widget_visible(ctx, close, 1);
    draw();
    float y = 0, x = slider_x_for(ctx, red, 30, &y);
    click((int)x, (int)y);
    float cx, cy, cw, ch;
    ASSERT_TRUE(n_gui_widget_screen_rect(ctx, close, &cx, &cy, &cw, &ch));
    click((int)(cx + cw / 2), (int)(cy + ch / 2));
    float bx, by, bw, bh;
    ASSERT_TRUE(n_gui_window_button_rect(ctx, win, N_GUI_TB_CLOSE, &bx, &by, &bw, &bh));
    click((int)(bx + bw / 2), (int)(by + bh / 2));
    EXPECT_EQ(calls.calls, 0);
    LogCapture log;
    // The pointer is already null, so a second free only logs.
    n_gui_color_picker_free(&picker);
    EXPECT_TRUE(log.contains("Free( picker ) already done or NULL"));
}

namespace {
// g_fail_at is the zero-based number of the allocation to fail, with -1 for none.
int g_allocs = 0, g_fail_at = -1;
void *counting_calloc(size_t n, size_t size) {
    // The count goes up after the comparison, so g_fail_at = 2 fails the third request and later
    // ones succeed again.
    return g_allocs++ == g_fail_at ? nullptr : calloc(n, size);
}
}  // namespace

/* Every allocation of the picker's construction failing in turn: NULL and
 * logged when a widget could not be made (a tooltip may go missing), and
 * the widgets already made answer nothing when their window is opened and
 * clicked. */
TEST_F(Picker, AFailedConstructionLeavesNothingWired) {
    n_gui_set_calloc(counting_calloc);
    // A run without failures counts the allocations. The total is read after the free, so the loop
    // below relies on freeing to allocate nothing through the hook; otherwise a late k would fail
    // nothing.
    g_allocs = 0;
    g_fail_at = -1;
    N_GUI_COLOR_PICKER *ok = n_gui_color_picker_new(ctx, "Count", 1);
    ASSERT_NE(ok, nullptr);
    n_gui_color_picker_free(&ok);
    int total = g_allocs;
    // If the hook were not in use the count would be 0 and the loop would pass without testing
    // anything.
    ASSERT_GT(total, 10);
    for (int k = 0; k < total; k++) {
        SCOPED_TRACE(k);
        LogCapture log;
        g_allocs = 0;
        g_fail_at = k;
        // Windows from failed runs stay in the context, so each needs its own title to be found
        // again.
        std::string title = "Failing " + std::to_string(k);
        N_GUI_COLOR_PICKER *p = n_gui_color_picker_new(ctx, title.c_str(), 1);
        // Switched off at once, so that only the construction is hit and not the drawing and
        // clicks after it.
        g_fail_at = -1;
        EXPECT_TRUE(log.contains("calloc"));
        if (p) { /* a tooltip's copy failed: the picker works without it */
            n_gui_color_picker_free(&p);
            continue;
        }
        N_GUI_WINDOW *w = nullptr;
        // A failed construction returns no id, so the window it left behind is found by its title.
        list_foreach(node, ctx->windows) {
            auto *cand = static_cast<N_GUI_WINDOW *>(node->ptr);
            if (title == cand->title) w = cand;
        }
        if (!w) continue; /* the window itself failed */
        EXPECT_TRUE(log.has("color picker: a widget could not be created"));
        n_gui_open_window(ctx, w->id);
        n_gui_raise_window(ctx, w->id);
        draw();
        list_foreach(node, w->widgets) {
            auto *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
            // Widgets may be hidden, and hidden ones would not be tried by the clicks, so each is
            // shown first.
            n_gui_set_widget_visible(ctx, wd->id, 1);
        }
        draw();
        // Clicks down a column at 80 percent of the width, a tenth of the height apart, to meet
        // the controls wherever the failed build left them.
        for (float fy = 0.1f; fy < 1; fy += 0.1f) click((int)(w->x + w->w * 0.8f), (int)(w->y + w->h * fy));
        n_gui_close_window(ctx, w->id);
    }
}

TEST_F(GuiTest, SwatchIsACheckerOfTwoGreysUnderThePremultipliedColour) {
    gui_test::MemoryCanvas canvas;
    ALLEGRO_BITMAP *bmp = canvas.bitmap();
    // With alpha 0 the red adds nothing, so the bare checker is seen.
    const float clear[4] = {1, 0, 0, 0};
    n_gui_draw_color_swatch(10, 10, 40, 20, clear);
    // The greys come to 204 and 140.
    int light = (int)lroundf(0.8f * 255), dark = (int)lroundf(0.55f * 255);
    /* Row 0 column 0 even: dark; column 1 odd: light; the cut last column too. */
    EXPECT_TRUE(gui_test::near_rgb(bmp, 13, 13, {dark, dark, dark}, 2));
    // Squares are 6 pixels wide: x 19 is 9 pixels in, so column 1, and y 19 is likewise row 1. A
    // square is dark when row plus column is even.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 19, 13, {light, light, light}, 2));
    EXPECT_TRUE(gui_test::near_rgb(bmp, 19, 19, {dark, dark, dark}, 2));
    EXPECT_TRUE(gui_test::near_rgb(bmp, 48, 13, {dark, dark, dark}, 2)); /* column 6, cut to 4 pixels */
    // The swatch ends before x 10 + 40 = 50, so the cut last square must not spill over.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 51, 13, {0, 0, 0}, 0)) << "nothing past the width";
    const float half_blue[4] = {0, 0, 1, 0.5f};
    n_gui_draw_color_swatch(100, 10, 40, 20, half_blue);
    // Half of the dark grey shows through, 70 on each channel, and the blue adds 128 on its own.
    // Blending the colour without multiplying it by alpha first would give a brighter blue.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 103, 13, {dark / 2, dark / 2, dark / 2 + 128}, 3));
    /* Nothing for a null colour or an empty rectangle. */
    n_gui_draw_color_swatch(200, 10, 40, 20, nullptr);
    n_gui_draw_color_swatch(200, 10, 0, 20, half_blue);
    EXPECT_TRUE(gui_test::near_rgb(bmp, 210, 15, {0, 0, 0}, 0));
}

namespace {

// Keeps the live flag of each report in order: 1 while the drag goes on, 0 for a final value.
struct WheelCalls {
    std::vector<int> live;
};
void on_wheel(int, int live, void *user_data) { static_cast<WheelCalls *>(user_data)->live.push_back(live); }

class Wheel : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        win = n_gui_add_window(ctx, "Wheel", 100, 100, 300, 300);
        id = n_gui_colorwheel_new(ctx, win, 20, 20, 204, 204, on_wheel, &calls);
        ASSERT_GE(id, 0);
        // The screen position includes the window's title bar, so it is asked for and not computed
        // from the 100 and 20 above.
        ASSERT_TRUE(n_gui_widget_screen_rect(ctx, id, &sx, &sy, nullptr, nullptr));
        // The centre of the 204 pixel square is 102 in, which leaves 2 pixels around a radius of
        // 100.
        cx = sx + 102;
        cy = sy + 102;
    }
    int win = -1, id = -1;
    float sx = 0, sy = 0, cx = 0, cy = 0; /* radius 100 */
    WheelCalls calls;
};

}  // namespace

TEST_F(Wheel, SetScalesOntoTheCircleAndIsRefusedDuringADrag) {
    float u = -1, v = -1;
    ASSERT_EQ(n_gui_colorwheel_get(ctx, id, &u, &v), 1);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    // (3, 4) has length 5 and is scaled back to (0.6, 0.8), keeping its direction. Setting the
    // point from code calls no callback.
    EXPECT_EQ(n_gui_colorwheel_set(ctx, id, 3, 4), 1);
    n_gui_colorwheel_get(ctx, id, &u, nullptr);
    n_gui_colorwheel_get(ctx, id, nullptr, &v);
    EXPECT_FLOAT_EQ(u, 0.6f);
    EXPECT_FLOAT_EQ(v, 0.8f);
    EXPECT_TRUE(calls.live.empty());

    /* A left press starts a live drag at the pointer (v points up). */
    send(gui_test::move((int)cx + 50, (int)cy - 20));
    send(gui_test::down((int)cx + 50, (int)cy - 20));
    n_gui_colorwheel_get(ctx, id, &u, &v);
    EXPECT_NEAR(u, 0.5f, 1e-5);
    EXPECT_NEAR(v, 0.2f, 1e-5);
    // While the button is held the pointer owns the point, so the call returns 0 and changes
    // nothing.
    EXPECT_EQ(n_gui_colorwheel_set(ctx, id, 0.1f, 0.1f), 0);
    n_gui_colorwheel_get(ctx, id, &u, &v);
    EXPECT_NEAR(u, 0.5f, 1e-5);
    send(gui_test::move((int)cx + 300, (int)cy)); /* dragged far out: back on the rim */
    n_gui_colorwheel_get(ctx, id, &u, &v);
    EXPECT_NEAR(u, 1, 1e-5);
    EXPECT_NEAR(v, 0, 1e-5);
    send(gui_test::up((int)cx + 300, (int)cy));
    // The press and the move report 1 and the release 0, after which setting from code works
    // again.
    EXPECT_EQ(calls.live, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(n_gui_colorwheel_set(ctx, id, 0.1f, 0.1f), 1);

    /* Not a wheel: a plain custom widget, a button, no id. */
    int other = n_gui_add_custom(ctx, win, 0, 0, 10, 10, nullptr, nullptr);
    int button = n_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    // The wheel is itself a custom widget, so checking the widget type alone would let the plain
    // custom one through.
    for (int not_wheel : {other, button, 9999}) {
        EXPECT_EQ(n_gui_colorwheel_set(ctx, not_wheel, 0, 0), 0);
        EXPECT_EQ(n_gui_colorwheel_get(ctx, not_wheel, &u, &v), 0);
    }
}

TEST_F(Wheel, DoublePressAndRightPressResetToTheCentre) {
    n_gui_set_double_click_time(ctx, 0.4);
    n_gui_set_double_click_radius(ctx, 4);
    float u, v;
    // The limits are 0.4 seconds and 4 pixels, and both must hold: 0.5 seconds fails on time, 6
    // pixels on distance.
    struct Case {
        const char *name;
        float dt;
        int dx;
        bool reset;
    } cases[] = {
        {"second press within time and radius", 0.3f, 3, true},
        {"too late", 0.5f, 1, false},
        {"too far", 0.1f, 6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.live.clear();
        /* Start far from the last press so it never pairs with it. */
        gui_test::g_now += 10;
        int x = (int)cx + 40, y = (int)cy;
        send(gui_test::move(x, y));
        click(x, y);
        // The tests run on their own clock, so the gap between presses is exact and nothing has to
        // wait.
        gui_test::g_now += c.dt;
        send(gui_test::move(x + c.dx, y));
        send(gui_test::down(x + c.dx, y));
        // Read before the release, because the reset happens on the second press itself.
        n_gui_colorwheel_get(ctx, id, &u, &v);
        if (c.reset) {
            EXPECT_EQ(u, 0);
            EXPECT_EQ(v, 0);
            // The first click gives 1 and 0, and the reset adds one final 0 without starting a
            // drag.
            EXPECT_EQ(calls.live, (std::vector<int>{1, 0, 0}));
        } else {
            // Without a reset the second press is an ordinary one and the point follows it: 40 + 6
            // pixels give 0.46.
            EXPECT_NEAR(u, (40 + c.dx) / 100.0f, 1e-5);
            EXPECT_EQ(calls.live.back(), 1);
        }
        send(gui_test::up(x + c.dx, y));
    }
    /* The press after a double press starts afresh. */
    ASSERT_EQ(n_gui_colorwheel_set(ctx, id, 0.5f, 0.5f), 1);
    calls.live.clear();
    send(gui_test::down((int)cx, (int)cy, 2));
    n_gui_colorwheel_get(ctx, id, &u, &v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    // The press lands on the centre, where a drag would give the same point; the single 0 shows
    // that it was a reset, since a drag reports 1 first.
    EXPECT_EQ(calls.live, (std::vector<int>{0}));
}

// The angle, counted from east towards north, picks the hue, and the radius mixes it with white:
// at radius 0.5 red becomes (1, 0.5, 0.5).
TEST(GuiColorWheelHue, DefaultColoursByAngleAndRadius) {
    const struct {
        const char *name;
        float u, v, r, g, b;
    } cases[] = {
        {"centre is white", 0, 0, 1, 1, 1},     {"east is red", 1, 0, 1, 0, 0},
        {"north is yellow-green", 0, 1, 0.5f, 1, 0}, {"west is cyan", -1, 0, 0, 1, 1},
        {"south is violet", 0, -1, 0.5f, 0, 1}, {"half way east is pink", 0.5f, 0, 1, 0.5f, 0.5f},
    };
    for (const auto &c : cases) {
        ALLEGRO_COLOR got = n_gui_colorwheel_hue(c.u, c.v, nullptr);
        EXPECT_NEAR(got.r, c.r, 1e-5) << c.name;
        EXPECT_NEAR(got.g, c.g, 1e-5) << c.name;
        EXPECT_NEAR(got.b, c.b, 1e-5) << c.name;
    }
}

namespace {
// The same colour at each point, so a pixel of the disc can be checked without working out its
// hue.
ALLEGRO_COLOR flat_green(float, float, void *) { return al_map_rgb(0, 200, 0); }
}  // namespace

TEST_F(Wheel, DrawsTheDiscTheColourFunctionAndTheMarker) {
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    gui_test::MemoryCanvas canvas;
    ALLEGRO_BITMAP *bmp = canvas.bitmap();
    // The draw callback is called directly, so the test picks the origin and no window is painted
    // around the disc.
    cd->draw(wd, 10, 10, nullptr, cd->user_data); /* disc centre (112, 112), radius 100 */
    gui_test::Rgb text = gui_test::rgb_of(wd->theme.text_normal);
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 + 1, 112 + 1, text, 2)) << "marker at the centre";
    // Close to the rim but not on it, about 0.9 out, so the colour still holds some white; the
    // wide tolerance allows for that.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 + 90, 112 + 5, {255, 20, 20}, 40)) << "east is red";
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 - 90, 112 + 5, {20, 255, 255}, 40)) << "west is cyan";
    // 80 across and 80 up is 113 from the centre, beyond the radius of 100 but inside the widget's
    // square.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 + 80, 112 - 80, {0, 0, 0}, 0)) << "nothing outside the disc";

    n_gui_colorwheel_set_colour(ctx, id, flat_green, nullptr);
    // v points up, so -0.5 puts the marker 50 pixels below the centre.
    ASSERT_EQ(n_gui_colorwheel_set(ctx, id, 0.5f, -0.5f), 1);
    cd->draw(wd, 10, 10, nullptr, cd->user_data);
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 - 60, 112 + 30, {0, 200, 0}, 2));
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 + 50, 112 + 50, text, 2)) << "marker moved";
    // A null colour function brings back the built-in hue and does not leave the disc empty.
    n_gui_colorwheel_set_colour(ctx, id, nullptr, nullptr);
    cd->draw(wd, 10, 10, nullptr, cd->user_data);
    EXPECT_TRUE(gui_test::near_rgb(bmp, 112 + 90, 112 + 5, {255, 20, 20}, 40)) << "back to the hue";
}

TEST_F(GuiTest, ColourWheelRefusesANullContextAndAnUnknownWindow) {
    LogCapture log;
    // The context is checked before anything else is used, and the refusal is logged.
    EXPECT_EQ(n_gui_colorwheel_new(nullptr, 1, 0, 0, 10, 10, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line"));
    EXPECT_EQ(n_gui_colorwheel_new(ctx, 42, 0, 0, 10, 10, nullptr, nullptr), -1); /* block not leaked (LSan) */
}

TEST_F(GuiTest, EyedropperBitmapSizeHotSpotAndShape) {
    const struct {
        float scale;
        int side;
    } cases[] = {{1, 32}, {0.25f, 16}, {2, 64}, {0.6f, 19}};
    for (const auto &c : cases) {
        int hx = -1, hy = -1;
        ALLEGRO_BITMAP *bmp = _n_gui_eyedropper_bitmap(c.scale, &hx, &hy);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(al_get_bitmap_width(bmp), c.side) << c.scale;
        EXPECT_EQ(al_get_bitmap_height(bmp), c.side) << c.scale;
        EXPECT_EQ(hx, 0);
        // The hot spot is the bottom-left pixel, so it moves with the side and must stay on the
        // drawn tip.
        EXPECT_EQ(hy, c.side - 1);
        unsigned char r, g, b, a;
        al_unmap_rgba(al_get_pixel(bmp, 0, c.side - 1), &r, &g, &b, &a);
        EXPECT_EQ(a, 255) << "the tip is at the hot spot";
        EXPECT_EQ(r + g + b, 0);
        al_unmap_rgba(al_get_pixel(bmp, c.side - 1, c.side - 1), &r, &g, &b, &a);
        EXPECT_EQ(a, 0) << "bottom-right stays clear";
        // The shape is laid out on a 32 unit grid, so the bulb's point (25.5, 6.5) lands on pixel
        // (51, 13) at scale 2.
        float u = c.side / 32.0f;
        al_unmap_rgba(al_get_pixel(bmp, (int)(25.5f * u), (int)(6.5f * u)), &r, &g, &b, &a);
        EXPECT_EQ(a, 255) << "the bulb";
        // The bitmap belongs to the caller, so each one is destroyed here.
        al_destroy_bitmap(bmp);
    }
    LogCapture log;
    // A mouse cursor needs a display, so without one the result is null and a log line, not a
    // crash.
    EXPECT_EQ(n_gui_eyedropper_cursor(1), nullptr) << "no display";
    EXPECT_TRUE(log.has("eyedropper cursor: Allegro could not make a cursor"));
}

TEST(GuiEyedropperDisplay, MakesACursorUnderXvfb) {
    // The server has to run before al_init, because Allegro connects to the X server it finds when
    // it starts.
    XvfbServer x("320x240x24");
    ASSERT_TRUE(x.ok()) << "Xvfb (package xvfb) could not start";
    ASSERT_TRUE(al_init() && al_init_primitives_addon());
    NoLeakCheck no_leak_check;
    ALLEGRO_DISPLAY *display = al_create_display(320, 240);
    ASSERT_NE(display, nullptr);
    ALLEGRO_MOUSE_CURSOR *cursor = n_gui_eyedropper_cursor(1.5f);
    EXPECT_NE(cursor, nullptr);
    if (cursor) {
        EXPECT_TRUE(al_set_mouse_cursor(display, cursor));
        // The display goes back to a system cursor first, so the one being destroyed is no longer
        // in use.
        al_set_system_mouse_cursor(display, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);
        al_destroy_mouse_cursor(cursor);
    }
    al_destroy_display(display);
    // Allegro must let go of its X connection while the server still runs; x is destroyed only
    // when the test returns.
    end_allegro_system();
}
