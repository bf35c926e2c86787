/* The data grid: columns and rows, the stable number-aware sort, selections
 * and row colours through a sort, column order and widths, a growth that
 * fails half way, and saved layouts applied through persist keys. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

// Cells are read by current row index, so after a sort the result shows the new order. The column
// has to exist: a missing one yields a null cell, from which no std::string can be built.
std::vector<std::string> column(N_GUI_CTX *ctx, int id, int col) {
    std::vector<std::string> out;
    for (int r = 0; r < n_gui_datagrid_get_row_count(ctx, id); r++) out.push_back(n_gui_datagrid_get_cell(ctx, id, r, col));
    return out;
}

/* A grid of columns "key", "tag" whose rows are keys[i], "r<i>". */
int grid_of(N_GUI_CTX *ctx, int win, const std::vector<std::string> &keys) {
    // Columns go in before the rows, since a grid that already holds a row refuses new columns.
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, nullptr, nullptr);
    n_gui_datagrid_add_column(ctx, g, "key", 50);
    n_gui_datagrid_add_column(ctx, g, "tag", 50);
    for (size_t i = 0; i < keys.size(); i++) {
        // The tag records the insertion index, so equal keys stay distinguishable after a sort:
        // "007" and "7" become r0 and r1.
        std::string tag = "r" + std::to_string(i);
        // One pointer per column. The tag string dies at the end of the iteration while column()
        // reads the cells later, so the grid has to hold its own copy of the text.
        const char *row[2] = {keys[i].c_str(), tag.c_str()};
        n_gui_datagrid_add_row(ctx, g, row);
    }
    return g;
}

// Reaches the grid's own record for capacities and array pointers. Neither the lookup nor the cast
// is checked, so the id must be that of an existing data grid.
N_GUI_DATAGRID_DATA *gd(N_GUI_CTX *ctx, int id) {
    return static_cast<N_GUI_DATAGRID_DATA *>(n_gui_get_widget(ctx, id)->data);
}

// Lives at file scope because the selection callback is a lambda without captures. The test that
// counts with it resets it first.
int g_selects = 0;

}  // namespace

TEST_F(GuiTest, GridColumnsComeBeforeRows) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, nullptr, nullptr);
    // Without a column there is nothing to hold a cell, so the row is refused.
    EXPECT_EQ(n_gui_datagrid_add_row(ctx, g, nullptr), -1);
    // A width of 0 asks for the default, which reads back as 80; the result is the new column's
    // index.
    EXPECT_EQ(n_gui_datagrid_add_column(ctx, g, "a", 0), 0);
    EXPECT_EQ(n_gui_datagrid_get_column_width(ctx, g, 0), 80);
    // A width below the minimum is raised to 16, not refused.
    n_gui_datagrid_set_column_width(ctx, g, 0, 10);
    EXPECT_EQ(n_gui_datagrid_get_column_width(ctx, g, 0), 16);
    // A null row adds a row of empty strings. An existing cell is therefore "", while a cell in a
    // missing column is a null pointer.
    EXPECT_EQ(n_gui_datagrid_add_row(ctx, g, nullptr), 0);
    EXPECT_STREQ(n_gui_datagrid_get_cell(ctx, g, 0, 0), "");
    // The first row freezes the set of columns: the call returns -1 and the count stays at 1.
    EXPECT_EQ(n_gui_datagrid_add_column(ctx, g, "b", 30), -1);
    EXPECT_EQ(n_gui_datagrid_get_column_count(ctx, g), 1u);
    EXPECT_EQ(n_gui_datagrid_get_cell(ctx, g, 0, 1), nullptr);
    EXPECT_STREQ(n_gui_datagrid_get_column_title(ctx, g, 5), "");
}

TEST_F(GuiTest, GridSortIsStableAndComparesDigitsAsNumbers) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    using V = std::vector<std::string>;
    // The expected tags list insertion indices in sorted order: 10, 9, 100 are r0, r1, r2 and sort
    // to r1, r0, r2. Two keys compare as numbers if both are all digits, otherwise as text. So
    // "1.5" precedes "10" because '.' sorts before '0', while 9 still precedes 10.
    struct Case {
        const char *name;
        V keys;
        // Just the sign counts: -7 sorts descending and is reported back as -1.
        int dir;
        V expect_tags;
    } cases[] = {
        {"numbers", {"10", "9", "100"}, 1, {"r1", "r0", "r2"}},
        {"numbers and a word", {"10", "9", "x"}, 1, {"r1", "r0", "r2"}},
        {"leading zeros compare equal", {"007", "7"}, 1, {"r0", "r1"}},
        {"case-insensitive, stable", {"b", "A", "a"}, 1, {"r1", "r2", "r0"}},
        {"case-insensitive, other order", {"b", "a", "A"}, 1, {"r1", "r2", "r0"}},
        {"beyond 64 bits", {"99999999999999999999999", "100000000000000000000"}, 1, {"r1", "r0"}},
        {"a decimal point is text, pair by pair", {"1.5", "10", "9"}, 1, {"r0", "r2", "r1"}},
        {"a sign is text", {"-5", "-10"}, 1, {"r1", "r0"}},
        {"empty is text", {"5", "", "3"}, 1, {"r1", "r2", "r0"}},
        {"descending", {"10", "9", "100"}, -1, {"r2", "r0", "r1"}},
        {"descending keeps equals in order", {"a", "A", "b"}, -7, {"r2", "r0", "r1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int g = grid_of(ctx, win, c.keys);
        n_gui_datagrid_sort(ctx, g, 0, c.dir);
        EXPECT_EQ(column(ctx, g, 1), c.expect_tags);
        int col = 0, dir = 0;
        EXPECT_EQ(n_gui_datagrid_get_sort(ctx, g, &col, &dir), 1);
        EXPECT_EQ(col, 0);
        EXPECT_EQ(dir, c.dir < 0 ? -1 : 1);
        // A sort leaves the capacity equal to the row count, so the next added row has to grow the
        // arrays.
        EXPECT_EQ(gd(ctx, g)->rows_cap, c.keys.size());
    }

    int g = grid_of(ctx, win, {"b", "a"});
    // Column -1 means no sort: the rows stay in insertion order and the sort column reads back as
    // -1.
    n_gui_datagrid_sort(ctx, g, -1, 1);
    int col = 0, dir = 0;
    n_gui_datagrid_get_sort(ctx, g, &col, &dir);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(column(ctx, g, 0), (V{"b", "a"}));
    // An unknown id returns 0 and must leave both outputs as the call before set them, -1 and 1.
    EXPECT_EQ(n_gui_datagrid_get_sort(ctx, 999, &col, &dir), 0);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(dir, 1);
}

TEST_F(GuiTest, GridSortDropsSelectionsAndCarriesRowColours) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int g = grid_of(ctx, win, {"c", "a", "b", "e", "d"});
    n_gui_datagrid_set_multiselect(ctx, g, 1);
    for (int r = 0; r < 5; r++) n_gui_datagrid_select_row(ctx, g, r, 1);
    int rows[2] = {-1, -1};
    // The result is the full number of selected rows, 5, although the array takes two; it receives
    // the lowest indices.
    EXPECT_EQ(n_gui_datagrid_get_selected_rows(ctx, g, rows, 2), 5);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 1);

    ALLEGRO_COLOR red = al_map_rgb(255, 0, 0);
    n_gui_datagrid_set_row_color(ctx, g, 0, red); /* row "c" */
    // The keys become a, b, c, d, e, so the red row "c" moves from index 0 to 2 and its colour
    // must follow.
    n_gui_datagrid_sort(ctx, g, 0, 1);
    EXPECT_EQ(n_gui_datagrid_get_selected(ctx, g), -1);
    EXPECT_EQ(n_gui_datagrid_get_selected_rows(ctx, g, rows, 2), 0);
    ALLEGRO_COLOR got;
    EXPECT_EQ(n_gui_datagrid_get_row_color(ctx, g, 0, &got), 0);
    EXPECT_EQ(n_gui_datagrid_get_row_color(ctx, g, 2, &got), 1);
    EXPECT_EQ(got.r, red.r);

    /* Rows added after the sort are appended and keep their arrays long
     * enough. */
    const char *row[2] = {"z", "r5"};
    EXPECT_EQ(n_gui_datagrid_add_row(ctx, g, row), 5);
    n_gui_datagrid_select_row(ctx, g, 5, 1);
    EXPECT_EQ(n_gui_datagrid_is_row_selected(ctx, g, 5), 1);
    EXPECT_EQ(n_gui_datagrid_get_row_color(ctx, g, 5, &got), 0);
}

TEST_F(GuiTest, GridSelectionScrollAndColumnOrder) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    g_selects = 0;
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, [](int, int, void *) { g_selects++; }, nullptr);
    for (const char *t : {"a", "b", "c"}) n_gui_datagrid_add_column(ctx, g, t, 40);
    for (int i = 0; i < 10; i++) n_gui_datagrid_add_row(ctx, g, nullptr);

    n_gui_datagrid_set_selected(ctx, g, 4);
    EXPECT_EQ(g_selects, 1);
    // select_row moves the selection without calling back, so the count stays at 1; set_selected
    // above is the call that reports.
    n_gui_datagrid_select_row(ctx, g, 6, 1);
    EXPECT_EQ(g_selects, 1);
    EXPECT_EQ(n_gui_datagrid_get_selected(ctx, g), 6);
    n_gui_datagrid_set_selected(ctx, g, 10); /* out of range: ignored */
    EXPECT_EQ(n_gui_datagrid_get_selected(ctx, g), 6);
    EXPECT_EQ(g_selects, 1);

    // The offset is clamped to the row indices, 0 to 9 for ten rows.
    struct ScrollCase {
        int in, out;
    } scrolls[] = {{50, 9}, {-3, 0}, {4, 4}};
    for (const ScrollCase &c : scrolls) {
        n_gui_datagrid_set_scroll_offset(ctx, g, c.in);
        EXPECT_EQ(n_gui_datagrid_get_scroll_offset(ctx, g), c.out) << c.in;
    }

    // Both arguments are display positions. Taking position 0 to 2 turns the order 0, 1, 2 into 1,
    // 2, 0, and the later move from 2 to 0 undoes it.
    n_gui_datagrid_move_column(ctx, g, 0, 2);
    std::vector<int> order;
    for (int p = 0; p < 3; p++) order.push_back(n_gui_datagrid_display_to_physical(ctx, g, p));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
    n_gui_datagrid_move_column(ctx, g, 2, 0);
    n_gui_datagrid_move_column(ctx, g, 1, 3); /* out of range: ignored */
    EXPECT_EQ(n_gui_datagrid_display_to_physical(ctx, g, 0), 0);
    EXPECT_EQ(n_gui_datagrid_display_to_physical(ctx, g, 3), -1);

    n_gui_datagrid_set_column_visible(ctx, g, 1, 0);
    // The hidden column no longer counts: two of 40 remain, plus one padding.
    EXPECT_FLOAT_EQ(n_gui_datagrid_columns_width(ctx, g), ctx->style.item_text_padding + 80);
}

TEST_F(GuiTest, GridGrowthThatFailsChangesNothing) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, nullptr, nullptr);
    n_gui_datagrid_add_column(ctx, g, "a", 40);
    // Sixteen rows fill the capacity exactly, so the next row forces a growth.
    for (int i = 0; i < 16; i++) n_gui_datagrid_add_row(ctx, g, nullptr);
    n_gui_datagrid_set_multiselect(ctx, g, 1);
    n_gui_datagrid_set_row_color(ctx, g, 3, al_map_rgb(1, 2, 3));
    N_GUI_DATAGRID_DATA *d = gd(ctx, g);
    ASSERT_EQ(d->rows_cap, 16u);

    /* Each of the arrays a 17th row needs fails in turn. */
    static int s_fail_at, s_calls;
    for (int fail_at = 1; fail_at <= 5; fail_at++) {
        SCOPED_TRACE(fail_at);
        s_fail_at = fail_at;
        s_calls = 0;
        char **cells = d->cells;
        // The hook is a plain function pointer, hence the static counters. With fail_at 3, two
        // allocations succeed and the third returns null, leaving a half-done growth to undo.
        n_gui_set_calloc([](size_t n, size_t size) -> void * {
            return ++s_calls == s_fail_at ? nullptr : calloc(n, size);
        });
        LogCapture log;
        EXPECT_EQ(n_gui_datagrid_add_row(ctx, g, nullptr), -1);
        n_gui_set_calloc(nullptr);
        EXPECT_EQ(n_gui_datagrid_get_row_count(ctx, g), 16);
        EXPECT_EQ(d->rows_cap, 16u);
        // The same pointer as before shows that no new array was swapped in ahead of the failure.
        EXPECT_EQ(d->cells, cells);
        EXPECT_TRUE(log.contains("calloc"));
    }
    // After five failed attempts the same call succeeds, and the capacity doubles from 16 to 32.
    EXPECT_EQ(n_gui_datagrid_add_row(ctx, g, nullptr), 16);
    EXPECT_EQ(d->rows_cap, 32u);
    n_gui_datagrid_select_row(ctx, g, 31 - 15, 1);
    ALLEGRO_COLOR c;
    // Row 3 was coloured before the growth, so its colour must have been carried into the larger
    // arrays.
    EXPECT_EQ(n_gui_datagrid_get_row_color(ctx, g, 3, &c), 1);
}

TEST_F(GuiTest, SavedLayoutsApplyThroughPersistKeys) {
    int win = n_gui_add_window(ctx, "inv", 0, 0, 400, 300);
    int sp = n_gui_add_splitpane(ctx, win, 0, 0, 100, 100, 0, 0.5f, nullptr, nullptr);
    n_gui_splitpane_set_limits(ctx, sp, 0.2f, 0.8f);
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, nullptr, nullptr);
    for (const char *t : {"a", "b", "c"}) n_gui_datagrid_add_column(ctx, g, t, 50);

    N_GUI_PENDING_WIDGET recs[3] = {};
    auto set = [](N_GUI_PENDING_WIDGET &r, const char *key, int kind) {
        strcpy(r.title, "inv");
        strcpy(r.key, key);
        r.kind = kind;
    };
    set(recs[0], "split", N_GUI_TYPE_SPLITPANE);
    // Beyond the pane's upper limit of 0.8, so the ratio is clamped when the record is applied.
    recs[0].ratio = 0.9f;
    set(recs[1], "grid", N_GUI_TYPE_DATAGRID);
    // The grid has three columns. A record with another count is used up without being applied,
    // and the next call with the same key moves on to the following record.
    recs[1].ncols = 4;
    set(recs[2], "grid", N_GUI_TYPE_DATAGRID);
    recs[2].ncols = 3;
    // order[p] is the physical column shown at position p, while visible and width are indexed by
    // physical column. Width 0 keeps the current 50, 8 is raised to 16 and 120 is taken as it is.
    int order[3] = {2, 0, 1}, vis[3] = {1, 0, 1};
    float width[3] = {0, 8, 120};
    memcpy(recs[2].order, order, sizeof(order));
    memcpy(recs[2].visible, vis, sizeof(vis));
    memcpy(recs[2].width, width, sizeof(width));
    ctx->pending_widgets = static_cast<N_GUI_PENDING_WIDGET *>(malloc(sizeof(recs)));
    memcpy(ctx->pending_widgets, recs, sizeof(recs));
    ctx->pending_widgets_count = 3;

    // Setting the key is what applies a waiting record, at once, so the widget and its columns
    // must exist by then.
    n_gui_widget_set_persist_key(ctx, sp, "split");
    EXPECT_FLOAT_EQ(n_gui_splitpane_get_ratio(ctx, sp), 0.8f);

    n_gui_widget_set_persist_key(ctx, g, "grid"); /* 4 columns saved: nothing applies */
    EXPECT_EQ(ctx->pending_widgets[1].consumed, 1);
    EXPECT_EQ(n_gui_datagrid_get_column_visible(ctx, g, 1), 1);
    n_gui_widget_set_persist_key(ctx, g, "grid");
    EXPECT_EQ(ctx->pending_widgets[2].consumed, 1);
    EXPECT_EQ(n_gui_datagrid_get_column_visible(ctx, g, 1), 0);
    EXPECT_EQ(n_gui_datagrid_get_column_width(ctx, g, 0), 50);
    EXPECT_EQ(n_gui_datagrid_get_column_width(ctx, g, 1), 16);
    EXPECT_EQ(n_gui_datagrid_get_column_width(ctx, g, 2), 120);
    for (int p = 0; p < 3; p++) EXPECT_EQ(n_gui_datagrid_display_to_physical(ctx, g, p), order[p]);
}
