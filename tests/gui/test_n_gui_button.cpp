/* Buttons, checkboxes, scrollbars and progress bars: what their creators
 * store and how their setters keep the records within bounds. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

/* A distinct non-null bitmap pointer the toolkit only stores. */
ALLEGRO_BITMAP *fake_bitmap(int n) { return reinterpret_cast<ALLEGRO_BITMAP *>(static_cast<uintptr_t>(0x1000 * n)); }

}  // namespace

// bd points at the button's stored record, so the checks below see what each setter wrote and not
// only what a getter reports.
TEST_F(GuiTest, ButtonsKeepTheirStateWithinBounds) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int b = n_gui_add_button(ctx, win, "ok", 0, 0, 50, 20, 0, nullptr, nullptr);
    auto *bd = static_cast<N_GUI_BUTTON_DATA *>(n_gui_get_widget(ctx, b)->data);

    // Only some modifier bits are kept: of 0xFF the record holds 0x47, so 0x08, 0x10, 0x20 and
    // 0x80 are dropped.
    n_gui_button_set_keycode(ctx, b, 23, 0xFF);
    EXPECT_EQ(bd->keycode, 23);
    EXPECT_EQ(bd->key_modifiers, 0x47);

    // The record has room for eight ids. Ten are cut to eight with no end mark, while a shorter
    // list is closed by -1, so three ids give 1, 2, 3, -1 and none gives -1 first.
    struct SourcesCase {
        int count;
        int expect[8];
    } sources[] = {
        {10, {1, 2, 3, 4, 5, 6, 7, 8}},
        {3, {1, 2, 3, -1, 0, 0, 0, 0}},
        {0, {-1, 0, 0, 0, 0, 0, 0, 0}},
    };
    const int ids[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const SourcesCase &c : sources) {
        SCOPED_TRACE(c.count);
        // Without this, ids left by the previous row could stay behind the -1 and fail the
        // comparison of the whole array.
        memset(bd->key_sources, 0, sizeof(bd->key_sources));
        n_gui_button_set_keycode_focused(ctx, b, 5, 1, ids, c.count);
        EXPECT_EQ(bd->key_focus_only, 1);
        EXPECT_EQ(0, memcmp(bd->key_sources, c.expect, sizeof(c.expect)));
    }

    // Cleared first so the flag tells the two calls apart: glyph 9 is refused and leaves it at 0,
    // glyph 8 is accepted and raises it.
    ctx->dirty = 0;
    n_gui_button_set_glyph(ctx, b, 9);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, b), 0);
    EXPECT_EQ(ctx->dirty, 0);
    n_gui_button_set_glyph(ctx, b, 8);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, b), 8);
    EXPECT_EQ(ctx->dirty, 1);

    int t = n_gui_add_toggle_button(ctx, win, "t", 0, 0, 50, 20, 1, 7, nullptr, nullptr);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, t), 1);
    // Leaving toggle mode also drops the toggled state the button was created with.
    n_gui_button_set_toggle_mode(ctx, t, 0);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, t), 0);

    // Giving a state bitmap changes the shape to 2 by itself. The pointer is only compared, since
    // this test draws nothing.
    n_gui_button_set_state_bitmaps(ctx, b, fake_bitmap(1), nullptr, nullptr);
    EXPECT_EQ(bd->shape, 2);
    EXPECT_EQ(bd->bitmap, fake_bitmap(1));

    /* 100 two-byte characters: 63 whole ones fit in 127 bytes. */
    std::string wide;
    // The two bytes are one UTF-8 character, so the loop builds 200 bytes. A plain cut at 127
    // would split the 64th character, hence the 126 expected below.
    for (int i = 0; i < 100; i++) wide += "\xC3\xA9";
    n_gui_button_set_label(ctx, b, wide.c_str());
    EXPECT_EQ(strlen(n_gui_button_get_label(ctx, b)), 126u);
    // A null label is ignored: the text set before stays, still 126 bytes long.
    n_gui_button_set_label(ctx, b, nullptr);
    EXPECT_EQ(strlen(n_gui_button_get_label(ctx, b)), 126u);

    // The initial state 5 is stored as 1, so the getter answers a plain yes or no.
    int c = n_gui_add_checkbox(ctx, win, "c", 0, 0, 20, 20, 5, nullptr, nullptr);
    EXPECT_EQ(n_gui_checkbox_is_checked(ctx, c), 1);
    EXPECT_EQ(n_gui_button_get_label(ctx, c), nullptr); /* not a button */
    EXPECT_EQ(n_gui_checkbox_get_label(ctx, b), nullptr);
}

TEST_F(GuiTest, ScrollbarsAndProgressBarsClampTheirValues) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // Sizes below 1 are raised to 1 at creation, here from 0 and -3.
    int sb = n_gui_add_scrollbar(ctx, win, 0, 0, 10, 100, 1, 0, 0, -3, nullptr, nullptr);
    auto *sd = static_cast<N_GUI_SCROLLBAR_DATA *>(n_gui_get_widget(ctx, sb)->data);
    EXPECT_EQ(sd->content_size, 1);
    EXPECT_EQ(sd->viewport_size, 1);

    // The furthest position is content minus viewport, 100 - 20 = 80, so 95 becomes 80, -4 becomes
    // 0 and 30 stays.
    n_gui_scrollbar_set_sizes(ctx, sb, 100, 20);
    struct PosCase {
        double in, out;
    } positions[] = {{30, 30}, {95, 80}, {-4, 0}};
    for (const PosCase &c : positions) {
        n_gui_scrollbar_set_pos(ctx, sb, c.in);
        EXPECT_EQ(n_gui_scrollbar_get_pos(ctx, sb), c.out) << c.in;
    }
    n_gui_scrollbar_set_pos(ctx, sb, 50);
    // The content is now smaller than the viewport, which leaves no room to scroll, so changing
    // the sizes alone pulls the position from 50 to 0.
    n_gui_scrollbar_set_sizes(ctx, sb, 10, 50);
    EXPECT_EQ(n_gui_scrollbar_get_pos(ctx, sb), 0);
    n_gui_scrollbar_set_wheel_step(ctx, sb, -2);
    EXPECT_EQ(sd->wheel_step, 0);

    int pb = n_gui_add_progressbar(ctx, win, 0, 0, 100, 10);
    // A progress bar is disabled from its creation, without a call to disable it.
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, pb), 0);
    struct ValueCase {
        float in, out;
    } values[] = {{1.5f, 1.0f}, {-0.1f, 0.0f}, {0.25f, 0.25f}};
    // Values are held to 0..1. Exact comparison works because both limits and 0.25 have exact
    // float forms.
    for (const ValueCase &c : values) {
        n_gui_progressbar_set_value(ctx, pb, c.in);
        EXPECT_EQ(n_gui_progressbar_get_value(ctx, pb), c.out) << c.in;
    }
    n_gui_progressbar_set_text(ctx, pb, "half");
    // Null clears the text here, unlike a button label, where null keeps the old one.
    n_gui_progressbar_set_text(ctx, pb, nullptr);
    EXPECT_STREQ(static_cast<N_GUI_PROGRESSBAR_DATA *>(n_gui_get_widget(ctx, pb)->data)->text, "");
}

TEST_F(GuiTest, SkinSettersOnTheWrongTypeLogTheirWarning) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int b = n_gui_add_button(ctx, win, "ok", 0, 0, 50, 20, 0, nullptr, nullptr);
    // Capture has to start before the setters run, or their warnings would be missed.
    LogCapture log;
    n_gui_checkbox_set_bitmaps(ctx, b, nullptr, nullptr, nullptr);
    n_gui_slider_set_bitmaps(ctx, b, nullptr, nullptr, nullptr, nullptr, nullptr);
    n_gui_scrollbar_set_bitmaps(ctx, b, nullptr, nullptr, nullptr, nullptr);
    n_gui_window_set_bitmaps(ctx, 99, nullptr, nullptr, 0);
    // The id is handed out by the context, so the expected messages are built from it.
    std::string id = std::to_string(b);
    EXPECT_TRUE(log.has("n_gui_checkbox_set_bitmaps: widget " + id + " is not a checkbox"));
    EXPECT_TRUE(log.has("n_gui_slider_set_bitmaps: widget " + id + " is not a slider"));
    EXPECT_TRUE(log.has("n_gui_scrollbar_set_bitmaps: widget " + id + " is not a scrollbar"));
    EXPECT_TRUE(log.has("n_gui_window_set_bitmaps: window 99 not found"));
}

TEST_F(GuiTest, FailedRecordAllocationNamesTheRecord) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // The hook picks its victim by size alone: a request for a button record fails and other sizes
    // get zeroed memory as usual.
    n_gui_set_calloc([](size_t, size_t size) -> void * {
        return size == sizeof(N_GUI_BUTTON_DATA) ? nullptr : calloc(1, size);
    });
    LogCapture log;
    // The failed allocation comes back to the caller as -1, and the log names the record's type.
    EXPECT_EQ(n_gui_add_button(ctx, win, "x", 0, 0, 1, 1, 0, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("sizeof( N_GUI_BUTTON_DATA )"));
}
