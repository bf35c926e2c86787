/* Curve editor: the built-in monotone spline, replacing and reading the
 * points, presses that add, refuse to add or remove points, drags held
 * between neighbours, an installed evaluation, and the drawing. */
#include <cmath>
#include <vector>

#include "addon_fixture.h"
#include "event_fixture.h"
#include "log_capture.h"
#include "vaskoro/n_gui_curve.h"

using gui_test::CM_DRAG;
using gui_test::CM_PRESS;
using gui_test::CM_RELEASE;
using gui_test::EventTest;
using gui_test::GuiTest;

namespace {

// The live flag of each change callback, in order. Adding or removing a point reports 0 and a drag
// step reports 1, so the list shows both how many changes were reported and of which kind.
std::vector<int> g_live;
void on_curve(int, int live, void *) { g_live.push_back(live); }

/* A 1024 x 512 curve, so 1/1024 of the width is one pixel. */
class Curve : public EventTest {
  protected:
    // The base set-up comes first because it provides ctx. g_live is global and outlives a test,
    // so it is emptied here. The curve allows 8 points, a limit the tests below run into.
    void SetUp() override {
        EventTest::SetUp();
        g_live.clear();
        win = n_gui_add_window(ctx, "Curve", 0, 0, 1100, 600);
        id = n_gui_curve_new(ctx, win, 10, 10, W, H, 8, on_curve, nullptr);
        ASSERT_GE(id, 0);
    }
    // Takes curve coordinates, where y grows upwards, and turns them into pixels inside the
    // widget, where y grows downwards: (0.5, 0.25) becomes (512, 384).
    int press(float x, float y, int button = 1) { return gui_test::custom_mouse(ctx, id, CM_PRESS, button, x * W, (1 - y) * H); }
    int drag(float x, float y) { return gui_test::custom_mouse(ctx, id, CM_DRAG, 0, x * W, (1 - y) * H); }
    // The position is a dummy: a release ends the drag without moving the point to it.
    int release() { return gui_test::custom_mouse(ctx, id, CM_RELEASE, 1, 0, 0); }
    // The x values of the points in order. A failed read returns -1, which max turns into an empty
    // list instead of a backwards range. The returned count may exceed what was copied, so the
    // buffer must hold at least the curve's maximum; 16 is enough for 8.
    std::vector<float> xs() {
        float x[16];
        int n = n_gui_curve_get_points(ctx, id, x, nullptr, 16);
        return std::vector<float>(x, x + std::max(0, n));
    }
    static constexpr float W = 1024, H = 512;
    int win = -1, id = -1;
};

}  // namespace

TEST(GuiCurveEval, MonotoneSplineWithoutOvershoot) {
    const float px[] = {0, 0.5f, 1}, py[] = {0, 1, 1};
    // The slopes of the two segments are 2 and 0, so the tangent is 2 at the start and 0 at the
    // middle point. Halfway through the first segment that gives (0 + 1) / 2 + 0.5 * (2 - 0) / 8 =
    // 0.625.
    EXPECT_NEAR(n_gui_curve_eval_points(px, py, 3, 0.25f), 0.625f, 1e-6);
    // Between two points of equal height the curve must stay flat; an ordinary smooth spline would
    // swing above 1 here.
    for (int i = 0; i <= 100; i++) {
        float x = 0.5f + 0.5f * i / 100;
        EXPECT_NEAR(n_gui_curve_eval_points(px, py, 3, x), 1, 1e-6) << x;
    }
    const float dx[] = {0, 1}, dy[] = {0, 1};
    const float sx[] = {0.2f, 0.4f, 0.8f}, sy[] = {0.3f, 0.9f, 0.1f};
    const struct {
        const char *name;
        const float *xs, *ys;
        int count;
        float x, want;
    } cases[] = {
        {"diagonal is x", dx, dy, 2, 0.3f, 0.3f},
        {"x clamped to 1", dx, dy, 2, 1.7f, 1},
        {"left of the first point: its y", sx, sy, 3, 0.1f, 0.3f},
        {"below 0 likewise", sx, sy, 3, -5, 0.3f},
        {"right of the last: its y", sx, sy, 3, 0.95f, 0.1f},
        {"on a point: its y", sx, sy, 3, 0.4f, 0.9f},
        {"one point: its y", sx, sy, 1, 0.9f, 0.3f},
        {"null arrays give x", nullptr, sy, 3, 0.42f, 0.42f},
        {"no points give x", sx, sy, 0, 0.42f, 0.42f},
    };
    for (const auto &c : cases) EXPECT_NEAR(n_gui_curve_eval_points(c.xs, c.ys, c.count, c.x), c.want, 1e-6) << c.name;
    /* A peak stays a peak: the spline never leaves the range of its two ends. */
    for (int i = 0; i <= 200; i++) {
        // The samples run from the first point at 0.2 to the last at 0.8. The bounds are the
        // highest and lowest y of the points, with a little slack for float rounding.
        float x = 0.2f + 0.6f * i / 200, y = n_gui_curve_eval_points(sx, sy, 3, x);
        EXPECT_LE(y, 0.9f + 1e-6) << x;
        EXPECT_GE(y, 0.1f - 1e-6) << x;
    }
}

TEST_F(Curve, NewCurveIsTheDiagonalAndSetPointsSortsAndRefuses) {
    for (float x : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) EXPECT_NEAR(n_gui_curve_eval(ctx, id, x), x, 1e-6);
    EXPECT_EQ(xs(), (std::vector<float>{0, 1}));

    const float x3[] = {0.9f, 0.1f, 0.5f}, y3[] = {0.2f, 0.4f, 0.6f};
    // Sorting by x must carry each y along: (0.9, 0.2), (0.1, 0.4), (0.5, 0.6) come back with the
    // y values 0.4, 0.6, 0.2.
    ASSERT_EQ(n_gui_curve_set_points(ctx, id, x3, y3, 3), 1);
    float gx[3], gy[3];
    ASSERT_EQ(n_gui_curve_get_points(ctx, id, gx, gy, 3), 3);
    EXPECT_EQ(std::vector<float>(gx, gx + 3), (std::vector<float>{0.1f, 0.5f, 0.9f}));
    EXPECT_EQ(std::vector<float>(gy, gy + 3), (std::vector<float>{0.4f, 0.6f, 0.2f}));
    EXPECT_EQ(n_gui_curve_get_points(ctx, id, gx, gy, 1), 3) << "copies one, reports three";
    // Points set by the program are not reported; the callback is for changes made with the mouse.
    EXPECT_TRUE(g_live.empty());

    const float many[9] = {0}, clamp_x[] = {-1, 2}, clamp_y[] = {3, -3};
    // One point is below the minimum of two. Each refused call must leave the three earlier points
    // in place, which the size check after them confirms.
    EXPECT_EQ(n_gui_curve_set_points(ctx, id, x3, y3, 1), 0);
    EXPECT_EQ(n_gui_curve_set_points(ctx, id, many, many, 9), 0) << "more than max (8)";
    EXPECT_EQ(n_gui_curve_set_points(ctx, id, nullptr, y3, 3), 0);
    EXPECT_EQ(xs().size(), 3u);
    // Out-of-range input is clamped rather than refused: (-1, 3) becomes (0, 1) and (2, -3)
    // becomes (1, 0).
    ASSERT_EQ(n_gui_curve_set_points(ctx, id, clamp_x, clamp_y, 2), 1);
    n_gui_curve_get_points(ctx, id, gx, gy, 2);
    EXPECT_EQ(gx[0], 0);
    EXPECT_EQ(gy[0], 1);
    EXPECT_EQ(gx[1], 1);
    EXPECT_EQ(gy[1], 0);

    // Relies on the clamped points just set, which put the first one at (0, 1), the widget's top
    // left corner.
    ASSERT_EQ(press(0, 1), 1); /* grabs the first point */
    EXPECT_EQ(n_gui_curve_set_points(ctx, id, x3, y3, 3), 0) << "refused during a drag";
    release();
    EXPECT_EQ(n_gui_curve_set_points(ctx, id, x3, y3, 3), 1);

    // An id of another widget type is turned down by each function in its own way: -1 points read,
    // 0 for not set, and x handed back unchanged by the evaluation.
    int button = n_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    EXPECT_EQ(n_gui_curve_get_points(ctx, button, gx, gy, 3), -1);
    EXPECT_EQ(n_gui_curve_set_points(ctx, button, x3, y3, 3), 0);
    EXPECT_EQ(n_gui_curve_eval(ctx, button, 0.3f), 0.3f);
    LogCapture log;
    EXPECT_EQ(n_gui_curve_new(ctx, win, 0, 0, 10, 10, 1, nullptr, nullptr), -1);
    EXPECT_TRUE(log.has("curve editor: max_points 1, needs 2 or more"));
    EXPECT_EQ(n_gui_curve_new(nullptr, win, 0, 0, 10, 10, 4, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line"));
}

// The presses are at y 0.1 while the points sit at 0.5, about 205 pixels away, so none of them
// grabs an existing point. What decides is x alone: it must lie between the end points and not too
// close to a neighbour.
TEST_F(Curve, PressesAddOnlyBetweenTheEndsAndApartFromPoints) {
    const float x3[] = {0.1f, 0.5f, 0.9f}, y3[] = {0.5f, 0.5f, 0.5f};
    ASSERT_EQ(n_gui_curve_set_points(ctx, id, x3, y3, 3), 1);
    const struct {
        const char *name;
        float x, y;
        size_t count_after;
    } cases[] = {
        {"left of the first point", 0.05f, 0.1f, 3},
        {"right of the last point", 0.95f, 0.1f, 3},
        {"1/2048 from a point", 0.5f + 1.0f / 2048, 0.1f, 3},
        {"between two points", 0.3f, 0.1f, 4},
    };
    for (const auto &c : cases) {
        // Emptied on each pass, so the check after the loop sees the last case only, the one that
        // adds a point.
        g_live.clear();
        // A press that adds nothing is still consumed and returns 1, so the point count has to
        // tell the cases apart.
        EXPECT_EQ(press(c.x, c.y), 1) << c.name;
        release();
        EXPECT_EQ(xs().size(), c.count_after) << c.name;
    }
    EXPECT_EQ(g_live, (std::vector<int>{0})) << "one point added";
    EXPECT_NEAR(xs()[1], 0.3f, 1e-6);
    /* The added point is dragged at once. */
    ASSERT_EQ(press(0.7f, 0.2f), 1);
    EXPECT_EQ(drag(0.72f, 0.8f), 1);
    release();
    float gy[8];
    n_gui_curve_get_points(ctx, id, nullptr, gy, 8);
    // The points are now at 0.1, 0.3, 0.5, 0.72 and 0.9, so index 3 is the one just added and
    // dragged.
    EXPECT_NEAR(gy[3], 0.8f, 1e-6);
    // The first 0 is left from the loop; the second is the new point and the 1 its drag. The
    // release reports nothing of its own.
    EXPECT_EQ(g_live, (std::vector<int>{0, 0, 1}));

    /* Full at max: a press between points adds nothing more. */
    const float x8[] = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1}, y8[8] = {0};
    ASSERT_EQ(n_gui_curve_set_points(ctx, id, x8, y8, 8), 1);
    // x 0.8 lies well between 0.6 and 1 and y 0.9 is far from the points at 0, so the limit of 8
    // is the one reason left to refuse.
    press(0.8f, 0.9f);
    release();
    EXPECT_EQ(xs().size(), 8u);
}

TEST_F(Curve, RightClickRemovesInnerPointsOnlyAndDragsStopShort) {
    const float x4[] = {0, 0.3f, 0.6f, 1}, y4[] = {0, 0.3f, 0.6f, 1};
    ASSERT_EQ(n_gui_curve_set_points(ctx, id, x4, y4, 4), 1);
    // Button 2 on an end point is consumed but neither removes it nor calls back; on an inner
    // point, further down, it removes it and reports 0.
    EXPECT_EQ(press(0, 0, 2), 1);
    EXPECT_EQ(press(1, 1, 2), 1);
    EXPECT_EQ(xs().size(), 4u) << "ends stay";
    EXPECT_TRUE(g_live.empty());
    EXPECT_EQ(press(0.6f, 0.6f, 2), 1);
    EXPECT_EQ(xs(), (std::vector<float>{0, 0.3f, 1}));
    EXPECT_EQ(g_live, (std::vector<int>{0}));

    /* The inner point dragged past each neighbour stops 1/1024 short. */
    ASSERT_EQ(press(0.3f, 0.3f), 1);
    // One press covers both drags. With neighbours at 0 and 1 the point is held between 1/1024 and
    // 1023/1024, so the x values stay strictly ascending.
    drag(1.5f, 0.5f);
    EXPECT_FLOAT_EQ(xs()[1], 1 - 1.0f / 1024);
    drag(-0.5f, 0.5f);
    EXPECT_FLOAT_EQ(xs()[1], 1.0f / 1024);
    release();
    /* An end keeps its x and takes the pointer's y. */
    ASSERT_EQ(press(1, 1), 1);
    drag(0.5f, 0.25f);
    release();
    float gx[3], gy[3];
    n_gui_curve_get_points(ctx, id, gx, gy, 3);
    EXPECT_EQ(gx[2], 1);
    EXPECT_NEAR(gy[2], 0.25f, 1e-6);
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, 5, 0, 10, 10, 1), 0) << "wheel not consumed";
}

TEST_F(Curve, DragThroughEventProcessing) {
    float sx, sy;
    // The widget's place on the screen is asked for, not computed from the 10, 10 it was created
    // with, so the test does not depend on how the window offsets its content.
    ASSERT_TRUE(n_gui_widget_screen_rect(ctx, id, &sx, &sy, nullptr, nullptr));
    /* Press between the ends: a point is added and follows the pointer. */
    send(gui_test::move((int)sx + 512, (int)sy + 256));
    send(gui_test::down((int)sx + 512, (int)sy + 256));
    send(gui_test::move((int)sx + 600, (int)sy + 128));
    send(gui_test::up((int)sx + 600, (int)sy + 128));
    float gx[3], gy[3];
    ASSERT_EQ(n_gui_curve_get_points(ctx, id, gx, gy, 3), 3);
    // Dragging to pixel 600, 128 gives x 600 / 1024, about 0.586, and y 1 - 128 / 512 = 0.75.
    EXPECT_NEAR(gx[1], 600 / 1024.0f, 1e-5);
    EXPECT_NEAR(gy[1], 0.75f, 1e-5);
    EXPECT_EQ(g_live, (std::vector<int>{0, 1}));
}

namespace {
// Ignores the points and counts its calls through the user pointer. The jump at 0.5 has a shape
// the built-in spline would not draw, so the pixels show which function was used.
float step_eval(const float *, const float *, int, float x, void *ud) {
    *static_cast<int *>(ud) += 1;
    return x < 0.5f ? 0.2f : 0.8f;
}
int g_backgrounds = 0;
void count_background(float, float, float, float, void *) { g_backgrounds++; }
}  // namespace

TEST_F(Curve, InstalledEvaluationAndDrawing) {
    int evals = 0;
    n_gui_curve_set_eval(ctx, id, step_eval, &evals);
    EXPECT_EQ(n_gui_curve_eval(ctx, id, 0.3f), 0.2f);
    EXPECT_EQ(n_gui_curve_eval(ctx, id, 7), 0.8f) << "x clamped first";
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    // At 200 x 100 the pixel positions are easy to work out: x 0.15 is 30 pixels from the left and
    // y 0.2 is 80 from the top.
    n_gui_widget_set_rect(ctx, id, 10, 10, 200, 100);
    n_gui_curve_set_background(ctx, id, count_background, nullptr);
    n_gui_curve_set_point_radius(ctx, id, 5);
    n_gui_curve_set_point_radius(ctx, id, -1); /* ignored */
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    gui_test::MemoryCanvas canvas;
    // The two direct evaluations above were counted as well, so the count starts again for the
    // drawing.
    evals = 0;
    // The draw callback is called directly with 20, 20 as the widget's top left corner, which is
    // why the pixel checks below start from 20 and not from the rectangle's 10.
    cd->draw(wd, 20, 20, nullptr, cd->user_data);
    EXPECT_EQ(evals, 65) << "65 samples through the installed function";
    EXPECT_EQ(g_backgrounds, 1);
    ALLEGRO_BITMAP *bmp = canvas.bitmap();
    gui_test::Rgb text = gui_test::rgb_of(wd->theme.text_normal), bg = gui_test::rgb_of(wd->theme.bg_normal),
                  border = gui_test::rgb_of(wd->theme.border_normal);
    // Three pixels right and three up is about 4.2 from the point's centre, inside the radius of 5
    // that the ignored -1 must not have changed.
    EXPECT_TRUE(gui_test::near_rgb(bmp, 20 + 3, 20 + 100 - 3, text, 2)) << "point (0, 0) filled, radius 5";
    EXPECT_TRUE(gui_test::near_rgb(bmp, 20 + 30, 20 + 80, text, 2)) << "the step's low part at y 0.2";
    EXPECT_TRUE(gui_test::near_rgb(bmp, 20 + 150, 20 + 20, text, 2)) << "its high part at y 0.8";
    EXPECT_TRUE(gui_test::near_rgb(bmp, 20 + 30, 20 + 40, bg, 2)) << "background elsewhere";
    /* A 1-wide line on a whole coordinate lands on one of the two columns. */
    EXPECT_TRUE(gui_test::near_rgb(bmp, 20 + 100, 20 + 10, border, 2) || gui_test::near_rgb(bmp, 20 + 99, 20 + 10, border, 2))
        << "grid line at half width";
    // Null brings the built-in spline back. The points were not touched and still form the
    // diagonal, so 0.3 gives 0.3.
    n_gui_curve_set_eval(ctx, id, nullptr, nullptr);
    EXPECT_NEAR(n_gui_curve_eval(ctx, id, 0.3f), 0.3f, 1e-6);
}
