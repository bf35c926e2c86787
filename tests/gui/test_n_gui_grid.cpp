/* Cell grid: columns and the scrollbar by size and count, presses on and
 * off cells, the wheel, the visible range, scrolling to a cell, and the
 * index and rectangle lookups agreeing with each other and the drawing. */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "addon_fixture.h"
#include "event_fixture.h"
#include "log_capture.h"
#include "vaskoro/n_gui_grid.h"

using gui_test::CM_PRESS;
using gui_test::CM_WHEEL;
using gui_test::EventTest;

namespace {

// Passed to the grid as user data, so the callbacks below can log their calls here. The vectors
// only grow: a test that looks at a single draw has to clear drawn and ranges first.
struct Seen {
    std::vector<size_t> drawn;
    // Half-open pairs: first is in the range, end is one past it.
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<size_t> presses;
    int wheel_calls = 0;
    // What the wheel callback answers. Nonzero means it took the notch and the grid must not
    // scroll; zero leaves the scrolling to the grid.
    int wheel_result = 0;
};

void draw_cell(int, size_t index, float, float, float, float, void *ud) { static_cast<Seen *>(ud)->drawn.push_back(index); }
void visible(int, size_t first, size_t end, void *ud) { static_cast<Seen *>(ud)->ranges.push_back({first, end}); }
// A press that hits no cell is logged too, with SIZE_MAX as its index.
void press(int, size_t index, int, float, float, void *ud) { static_cast<Seen *>(ud)->presses.push_back(index); }
int wheel(int, int, int, void *ud) {
    auto *s = static_cast<Seen *>(ud);
    s->wheel_calls++;
    return s->wheel_result;
}

class Grid : public EventTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first, since the window and the grid are made in its ctx.
        EventTest::SetUp();
        win = n_gui_add_window(ctx, "Grid", 0, 0, 700, 560);
        N_GUI_GRID_CALLBACKS cb{draw_cell, nullptr, visible, press, wheel};
        id = n_gui_grid_new(ctx, win, &cb, &seen);
        ASSERT_GE(id, 0);
        // Cells of 64 with a gap of 4 repeat every 68 pixels, and a gap also comes before the
        // first. Ten cells in 4 columns make 3 rows, so the content is 4 + 3 * 68 = 208 high; the
        // scroll values in the tests follow from this.
        n_gui_grid_set_cell_size(ctx, id, 64, 64, 4);
        n_gui_grid_set_count(ctx, id, 10);
    }
    // w includes the strip for the scrollbar, 12 wide: once the bar shows, a grid of 300 keeps 288
    // for its cells.
    void rect(float w, float h) { n_gui_grid_set_rect(ctx, id, 10, 10, w, h, 12); }
    // Asks for a scroll far past the end and reads back what the grid held it to. It leaves the
    // scroll at 0, whatever it was before.
    float max_scroll() {
        n_gui_grid_set_scroll(ctx, id, 1e6f);
        float s = n_gui_grid_get_scroll(ctx, id);
        n_gui_grid_set_scroll(ctx, id, 0);
        return s;
    }
    int win = -1, id = -1;
    Seen seen;
};

}  // namespace

TEST_F(Grid, ColumnsAndTheScrollbarFollowSizeAndCount) {
    rect(300, 250);
    EXPECT_EQ(n_gui_grid_columns(ctx, id), 4);
    EXPECT_EQ(n_gui_grid_scrollbar_showing(ctx, id), 0) << "3 rows, 208 high, fit in 250";
    EXPECT_EQ(n_gui_widget_is_visible(ctx, n_gui_grid_scrollbar(ctx, id)), 0);
    EXPECT_EQ(max_scroll(), 0);
    rect(300, 200);
    EXPECT_EQ(n_gui_grid_scrollbar_showing(ctx, id), 1);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, n_gui_grid_scrollbar(ctx, id)), 1);
    EXPECT_EQ(n_gui_grid_columns(ctx, id), 4) << "(288 + 4) / 68 still 4";
    EXPECT_EQ(n_gui_get_widget(ctx, id)->w, 288);
    EXPECT_EQ(max_scroll(), 8) << "content 208 in 200";
    N_GUI_WIDGET *bar = n_gui_get_widget(ctx, n_gui_grid_scrollbar(ctx, id));
    EXPECT_EQ(bar->x, 10 + 288);
    EXPECT_EQ(bar->w, 12);

    // One column puts the ten cells in ten rows, 4 + 10 * 68 = 684 high, so a scroll of 100 is
    // well within range.
    rect(40, 200);
    EXPECT_EQ(n_gui_grid_columns(ctx, id), 1) << "narrower than a cell";
    n_gui_grid_set_scroll(ctx, id, 100);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 100);
    // With no cells there is nothing to scroll, so the bar goes and the old scroll of 100 must
    // fall back to 0.
    n_gui_grid_set_count(ctx, id, 0);
    EXPECT_EQ(n_gui_grid_scrollbar_showing(ctx, id), 0);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 0);

    /* Hidden, the bar stays hidden even when needed; shown again, it returns. */
    n_gui_grid_set_count(ctx, id, 10);
    n_gui_grid_set_visible(ctx, id, 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, n_gui_grid_scrollbar(ctx, id)), 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, id), 0);
    n_gui_grid_set_visible(ctx, id, 1);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, n_gui_grid_scrollbar(ctx, id)), 1);
    /* Bad sizes are ignored. */
    n_gui_grid_set_cell_size(ctx, id, 0, 64, 4);
    // The grid is still 40 wide, so one column shows that the cell width of 64 was kept.
    EXPECT_EQ(n_gui_grid_columns(ctx, id), 1);
}

TEST_F(Grid, PressesReportTheCellOrNoneAndTheWheelScrolls) {
    rect(300, 100);
    /* Row 2 column 2 would be cell 10: there is none. */
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_PRESS, 1, 4 + 2 * 68 + 10, 4 + 2 * 68 + 10 - 0), 0);
    ASSERT_EQ(seen.presses.size(), 1u);
    // The callback hears of a press on no cell, yet the press returns 0 where one on a cell
    // returns 1.
    EXPECT_EQ(seen.presses[0], SIZE_MAX);
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_PRESS, 1, 4 + 68 + 10, 4 + 10), 1);
    EXPECT_EQ(seen.presses[1], 1u);
    /* A point in the gap belongs to the cell above and left of it. */
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_PRESS, 2, 4 + 64 + 2, 4 + 64 + 2), 1);
    EXPECT_EQ(seen.presses[2], 0u);

    /* Through event processing, with the screen position. */
    float sx, sy;
    // The direct calls above take points relative to the grid, while events carry screen
    // positions, so the grid's origin is added. 150 across is column (150 - 4) / 68 = 2 of row 0.
    ASSERT_TRUE(n_gui_widget_screen_rect(ctx, id, &sx, &sy, nullptr, nullptr));
    send(gui_test::move((int)sx + 150, (int)sy + 20));
    send(gui_test::down((int)sx + 150, (int)sy + 20));
    send(gui_test::up((int)sx + 150, (int)sy + 20));
    EXPECT_EQ(seen.presses.back(), 2u);

    /* The wheel: the callback may take it; otherwise one row per notch. */
    seen.wheel_result = 1;
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_WHEEL, 0, 10, 10, -1), 1);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 0);
    seen.wheel_result = 0;
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_WHEEL, 0, 10, 10, -1), 1);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 68);
    EXPECT_EQ(n_gui_scrollbar_get_pos(ctx, n_gui_grid_scrollbar(ctx, id)), 68);
    // Five more rows from 68 would be 408; the end is 208 - 100 = 108.
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_WHEEL, 0, 10, 10, -5), 1);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 108) << "held at the end";
    // The callback is asked on each notch call, including the one it took.
    EXPECT_EQ(seen.wheel_calls, 3);
    /* Scrolled, a press lands on the row under the pointer. */
    EXPECT_EQ(gui_test::custom_mouse(ctx, id, CM_PRESS, 1, 10, 10), 1);
    // At scroll 108 the point 10 down is 118 into the content: row (118 - 4) / 68 = 1, column 0,
    // cell 4.
    EXPECT_EQ(seen.presses.back(), 4u);
}

TEST_F(Grid, DrawsOnlyRowsInViewAndTheRangeStaysWithinTheCount) {
    // Ten and eleven cells leave the last row part filled, where a range counted in whole rows
    // would run past the count; forty fill their rows exactly.
    for (size_t count : {10u, 11u, 40u}) {
        SCOPED_TRACE(count);
        n_gui_grid_set_count(ctx, id, count);
        rect(300, 100);
        for (float scroll : {0.0f, 30.0f, 70.0f, 1e6f}) {
            n_gui_grid_set_scroll(ctx, id, scroll);
            seen.drawn.clear();
            seen.ranges.clear();
            draw();
            ASSERT_EQ(seen.ranges.size(), 1u);
            EXPECT_LE(seen.ranges[0].second, count);
            ASSERT_FALSE(seen.drawn.empty());
            for (size_t i : seen.drawn) {
                EXPECT_LT(i, count);
                EXPECT_GE(i, seen.ranges[0].first);
                EXPECT_LT(i, seen.ranges[0].second);
            }
            /* Every cell in view is drawn; at most one row more than fits. */
            for (size_t i = 0; i < count; i++) {
                // With null outputs the call serves only to tell whether the cell is in view.
                if (n_gui_grid_cell_rect(ctx, id, i, nullptr, nullptr, nullptr, nullptr)) {
                    EXPECT_NE(std::find(seen.drawn.begin(), seen.drawn.end(), i), seen.drawn.end()) << i;
                }
            }
            // A view 100 high over rows 68 apart touches three rows at most, of four columns each.
            EXPECT_LE(seen.drawn.size(), 3u * 4u);
        }
    }
    n_gui_grid_set_count(ctx, id, 400);
    n_gui_grid_set_scroll(ctx, id, 68 * 50);
    seen.drawn.clear();
    draw();
    /* First row floor((3400 - 4) / 68) = 49, last 49 + 1 + 1; the range
     * reaches one row past it. */
    EXPECT_EQ(seen.drawn.front(), 196u);
    EXPECT_EQ(seen.drawn.back(), 207u);
    EXPECT_EQ(seen.ranges.back(), (std::pair<size_t, size_t>{196, 212}));
}

TEST_F(Grid, ScrollToShowsACellWithTheLeastMove) {
    rect(300, 100);
    n_gui_grid_scroll_to(ctx, id, 9);
    // Cell 9 is in row 2, whose bottom is 140 + 64 = 204. With the gap below it that is 208, less
    // the view of 100.
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 108);
    n_gui_grid_scroll_to(ctx, id, 8);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 108) << "already in view";
    n_gui_grid_scroll_to(ctx, id, 5);
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 72) << "row 1's top at 72";
    n_gui_grid_scroll_to(ctx, id, 0);
    // Row 0's top is at 4, but the scroll goes back to 0 so that the leading gap shows again.
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 0);
    n_gui_grid_scroll_to(ctx, id, 10); /* past the count: ignored */
    // Row 2, where a cell 10 would be, needs 108, so staying at 0 shows that the call did nothing.
    EXPECT_EQ(n_gui_grid_get_scroll(ctx, id), 0);
}

TEST_F(Grid, IndexAtAndCellRectAgree) {
    rect(300, 100);
    n_gui_grid_set_count(ctx, id, 23);
    for (float scroll : {0.0f, 50.0f, 300.0f}) {
        n_gui_grid_set_scroll(ctx, id, scroll);
        float sx, sy, sw, sh;
        ASSERT_TRUE(n_gui_widget_screen_rect(ctx, id, &sx, &sy, &sw, &sh));
        int in_view = 0;
        for (size_t i = 0; i < 23; i++) {
            float x, y, w, h;
            int shown = n_gui_grid_cell_rect(ctx, id, i, &x, &y, &w, &h);
            // Checked before the skip below: the size is filled in even for cells out of view.
            EXPECT_EQ(w, 64);
            // The centre of a partly scrolled cell can lie outside the grid, so it is pulled to a
            // pixel inside the edge. At scroll 50 row 0 spans -46 to 18 from the grid's top; its
            // centre, -14, becomes 1, still on the cell.
            float cx = x + w / 2, cy = std::clamp(y + h / 2, sy + 1, sy + sh - 1);
            if (!shown) continue;
            in_view++;
            if (cy < y || cy >= y + h) continue; /* only a sliver shows */
            size_t at = SIZE_MAX;
            EXPECT_EQ(n_gui_grid_index_at(ctx, id, cx, cy, &at), 1) << i;
            EXPECT_EQ(at, i);
        }
        EXPECT_GT(in_view, 0);
    }
    size_t at = 7;
    float sx, sy;
    n_gui_widget_screen_rect(ctx, id, &sx, &sy, nullptr, nullptr);
    // Unlike a press, the lookup gives a gap to no cell. The 7 in at must survive both misses, as
    // the output is written only on a hit.
    EXPECT_EQ(n_gui_grid_index_at(ctx, id, sx + 1, sy + 1, &at), 0) << "in the gap";
    EXPECT_EQ(n_gui_grid_index_at(ctx, id, sx - 5, sy + 10, &at), 0) << "outside";
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(n_gui_grid_cell_rect(ctx, id, 23, nullptr, nullptr, nullptr, nullptr), 0);
    LogCapture log;
    // The scroll is still 300, so this point is on cell 16; the 0 comes from the null output
    // alone.
    EXPECT_EQ(n_gui_grid_index_at(ctx, id, sx + 10, sy + 10, nullptr), 0);
    EXPECT_TRUE(log.contains("if( !(index) ) assert"));
}

TEST_F(Grid, CreationChecksAndNonGridIds) {
    LogCapture log;
    N_GUI_GRID_CALLBACKS none{};
    EXPECT_EQ(n_gui_grid_new(ctx, win, &none, nullptr), -1);
    EXPECT_TRUE(log.has("grid: draw_cell is required"));
    EXPECT_EQ(n_gui_grid_new(ctx, win, nullptr, nullptr), -1);
    EXPECT_EQ(n_gui_grid_new(nullptr, win, &none, nullptr), -1);
    int button = n_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    // A button is a valid widget but no grid: the queries answer with 0 columns and a scrollbar id
    // of -1.
    EXPECT_EQ(n_gui_grid_columns(ctx, button), 0);
    EXPECT_EQ(n_gui_grid_scrollbar(ctx, button), -1);
    n_gui_grid_set_count(ctx, button, 5); /* nothing happens */
}
