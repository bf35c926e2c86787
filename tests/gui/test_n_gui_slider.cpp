/* Sliders: creation in both modes, snapping and clamping, the key step,
 * the handle geometry and the value text and its width. */
#include <gtest/gtest.h>

#include <cstring>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

// Gives the stored fields that the getters adjust or do not show. The id must be that of an
// existing slider, since neither the lookup nor the cast is checked.
N_GUI_SLIDER_DATA *slider_data(N_GUI_CTX *ctx, int id) {
    return static_cast<N_GUI_SLIDER_DATA *>(n_gui_get_widget(ctx, id)->data);
}

}  // namespace

TEST_F(GuiTest, SlidersSnapHalvesAwayFromZeroAndClamp) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // The last number, 1, selects percent mode, which replaces the given range 10 to 20 with 0 to
    // 100. That is why the value 50 is not clamped to 20.
    int pct = n_gui_add_slider(ctx, win, 0, 0, 100, 20, 10, 20, 50, 1, nullptr, nullptr);
    N_GUI_SLIDER_DATA *p = slider_data(ctx, pct);
    EXPECT_EQ(p->min_val, 0);
    EXPECT_EQ(p->max_val, 100);
    EXPECT_EQ(p->value, 50);
    EXPECT_EQ(p->value_visible, 1);

    // Snapping rounds (value - min) / step. 0.6 / 0.25 = 2.4 goes to 2 steps, 0.5; 0.625 / 0.25 =
    // 2.5 goes to 3, 0.75. From min -1, -0.625 is 1.5 steps up and goes to 2, -0.5; counted from
    // zero it would be -2.5 steps and end at -0.75.
    struct Case {
        const char *name;
        double min, max, step, in, out;
    } cases[] = {
        {"down to the nearer step", 0, 1, 0.25, 0.6, 0.5},
        {"half a step goes up", 0, 1, 0.25, 0.625, 0.75},
        {"steps count from min", -1, 1, 0.25, -0.625, -0.5},
        {"no step only clamps", 0, 1, 0, 1.7, 1},
        {"no step below min", 0, 1, 0, -2, 0},
        {"inverted range with a step ends at max", 10, 0, 1, 5, 0},
        {"inverted range above it too", 10, 0, 1, 30, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each slider starts at its min and gets the step before the value, so the value under
        // test passes through both snapping and clamping.
        int s = n_gui_add_slider(ctx, win, 0, 0, 100, 20, c.min, c.max, c.min, 0, nullptr, nullptr);
        n_gui_slider_set_step(ctx, s, c.step);
        n_gui_slider_set_value(ctx, s, c.in);
        EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), c.out);
    }

    /* A new step snaps the value at once. */
    int s = n_gui_add_slider(ctx, win, 0, 0, 100, 20, 0, 1, 0.6, 0, nullptr, nullptr);
    // With no step set, 0.6 is kept as given; the step of 0.25 then pulls it to 0.5.
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 0.6);
    n_gui_slider_set_step(ctx, s, 0.25);
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 0.5);
    // A new range clamps the current value too: 0.5 lies below the new min and becomes 0.75.
    n_gui_slider_set_range(ctx, s, 0.75, 2);
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, s), 0.75);
    double def = -1;
    // The return value tells whether a default was set, so a caller must check it before using
    // def.
    EXPECT_EQ(n_gui_slider_get_default(ctx, s, &def), 0);
    n_gui_slider_set_default(ctx, s, 1.5);
    EXPECT_EQ(n_gui_slider_get_default(ctx, s, &def), 1);
    EXPECT_EQ(def, 1.5);
}

TEST_F(GuiTest, SliderKeyStepFallsBackInOrder) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // The order is the slider's own key step, then its step, then the range divided by 20 (100 /
    // 20 = 5). An empty range would give 0 and the keys would move nothing, hence 1.
    struct Case {
        const char *name;
        double min, max, step, key_step, expect;
    } cases[] = {
        {"own key step", 0, 100, 2, 3, 3},
        {"negative key step stored as 0: the step", 0, 100, 2, -1, 2},
        {"a twentieth of the range", 0, 100, 0, 0, 5},
        {"empty range: 1", 5, 5, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int s = n_gui_add_slider(ctx, win, 0, 0, 100, 20, c.min, c.max, c.min, 0, nullptr, nullptr);
        n_gui_slider_set_step(ctx, s, c.step);
        n_gui_slider_set_key_step(ctx, s, c.key_step);
        // Looks at the stored field, because the getter applies the fallback and would not show a
        // negative number kept inside.
        EXPECT_GE(slider_data(ctx, s)->key_step, 0);
        EXPECT_DOUBLE_EQ(n_gui_slider_get_key_step(ctx, s), c.expect);
    }
    // An unknown id gives 0, which no existing slider in the table returns.
    EXPECT_EQ(n_gui_slider_get_key_step(ctx, 999), 0);
}

TEST_F(GuiTest, SliderHandleGeometry) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    const N_GUI_STYLE &st = ctx->style;
    // The expected radius is half the 20 px thickness less the edge offset, but not below the
    // style's minimum. Taking it from the style keeps the test valid when those numbers change.
    float r = 20 / 2.0f - st.slider_handle_edge_offset;
    if (r < st.slider_handle_min_r) r = st.slider_handle_min_r;

    int v = n_gui_add_vslider(ctx, win, 0, 0, 20, 200, 0, 10, 0, 0, nullptr, nullptr);
    float pos = 0, radius = 0;
    ASSERT_EQ(n_gui_slider_handle_pos(ctx, v, &pos, &radius), 1);
    EXPECT_FLOAT_EQ(radius, r);
    // The position runs along the track from its top and stays one radius inside both ends, so
    // values 0 to 10 map to 200 - r up to r. The radius pointer may be null, as the next call
    // shows.
    EXPECT_FLOAT_EQ(pos, 200 - r); /* the minimum sits at the bottom */
    n_gui_slider_set_value(ctx, v, 10);
    n_gui_slider_handle_pos(ctx, v, &pos, nullptr);
    EXPECT_FLOAT_EQ(pos, r);

    /* Narrower than the handle: the centre of the track. */
    int narrow = n_gui_add_slider(ctx, win, 0, 0, 2 * r - 1, 20, 0, 10, 10, 0, nullptr, nullptr);
    // A track of 2r - 1 is one pixel too short for the handle to travel, so the value, here the
    // maximum, no longer matters.
    n_gui_slider_handle_pos(ctx, narrow, &pos, nullptr);
    EXPECT_FLOAT_EQ(pos, (2 * r - 1) / 2);

    /* An empty range puts the handle at the start (ratio 0). */
    int flat = n_gui_add_slider(ctx, win, 0, 0, 100, 20, 5, 5, 5, 0, nullptr, nullptr);
    n_gui_slider_handle_pos(ctx, flat, &pos, nullptr);
    EXPECT_FLOAT_EQ(pos, r);
    EXPECT_EQ(n_gui_slider_handle_pos(ctx, 999, &pos, &radius), 0);
}

TEST_F(GuiTest, SliderValueTextAndItsWidth) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int plain = n_gui_add_slider(ctx, win, 0, 0, 100, 20, -100, 5, 2.25, 0, nullptr, nullptr);
    // Percent mode again sets the range itself, so the empty range given here does no harm to the
    // 42.4.
    int pct = n_gui_add_slider(ctx, win, 0, 0, 100, 20, 0, 0, 42.4, 1, nullptr, nullptr);
    char text[32];
    // The rows depend on their order: a refused format leaves the one before it in force, so four
    // rows still print "+2.25 u". An empty format brings back the default. 2.25 is exact in
    // binary, so one decimal is a tie and goes to the even digit, 2.2.
    struct Case {
        int id;
        const char *format; /* set first; nullptr keeps the default */
        double value;
        const char *expect;
    } cases[] = {
        {plain, nullptr, 2.25, "2.2"},
        {pct, nullptr, 42.4, "42%"},
        {plain, "%+.2f u", 2.25, "+2.25 u"},
        {plain, "%s", 2.25, "+2.25 u"}, /* refused: reads a text argument */
        {plain, "%f%f", 2.25, "+2.25 u"}, /* refused: two numbers */
        {plain, "%*f", 2.25, "+2.25 u"},  /* refused: reads a width argument */
        {plain, "%Lf", 2.25, "+2.25 u"},  /* refused: a long double */
        {plain, "%lf", 2.25, "2.250000"},
        {plain, "", 2.25, "2.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(default)");
        if (c.format) n_gui_slider_set_value_format(ctx, c.id, c.format);
        _slider_value_text(slider_data(ctx, c.id), c.value, text, sizeof(text));
        EXPECT_STREQ(text, c.expect);
    }

    // The width is that of the widest text in the range, here the low end -100, not of the current
    // 2.25, so it does not change as the slider moves. It relies on the last row above having
    // restored the default format.
    float expect = _text_w(ctx->default_font, "-100.0") + ctx->style.slider_value_label_offset;
    EXPECT_FLOAT_EQ(n_gui_slider_value_width(ctx, plain), expect);
    n_gui_slider_set_value_visible(ctx, plain, 0);
    // A hidden value takes no width at all, not even the label offset.
    EXPECT_EQ(n_gui_slider_value_width(ctx, plain), 0);
}
