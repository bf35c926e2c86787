/* Listbox, radio list, combo box and drop menu: growth, removals that keep
 * selections and scrolls in range, selection modes, opening and closing,
 * dynamic entries and the widths of open lists and panels. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

// Casts without a check, so the id must name a listbox. It gives the tests access to capacity, row
// height and the raw scroll offset.
N_GUI_LISTBOX_DATA *lb_data(N_GUI_CTX *ctx, int id) {
    return static_cast<N_GUI_LISTBOX_DATA *>(n_gui_get_widget(ctx, id)->data);
}

// Copies the texts in display order, so the result stays usable after the menu is cleared or
// rebuilt. The id must name a drop menu.
std::vector<std::string> entry_texts(N_GUI_CTX *ctx, int id) {
    auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(n_gui_get_widget(ctx, id)->data);
    std::vector<std::string> out;
    for (size_t i = 0; i < dm->nb_entries; i++) out.push_back(dm->entries[i].text);
    return out;
}

}  // namespace

// Checks growth first, then what removals do to the scroll offset and the selection, and last the
// limits of the scroll setters.
TEST_F(GuiTest, ListboxGrowsAndKeepsScrollAndSelectionsThroughRemovals) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int lb = n_gui_add_listbox(ctx, win, 0, 0, 100, 100, 1, nullptr, nullptr);
    for (int i = 0; i < 8; i++) n_gui_listbox_add_item(ctx, lb, ("row " + std::to_string(i)).c_str());
    EXPECT_EQ(lb_data(ctx, lb)->items_capacity, 8u);
    // The ninth row does not fit the capacity of 8, which doubles to 16. The call returns the
    // index of the new row, and the loop below checks that the first rows survived the growth.
    EXPECT_EQ(n_gui_listbox_add_item(ctx, lb, "row 8"), 8);
    EXPECT_EQ(lb_data(ctx, lb)->items_capacity, 16u);
    for (int i = 0; i < 9; i++) EXPECT_EQ(n_gui_listbox_get_item_text(ctx, lb, i), "row " + std::to_string(i));
    EXPECT_STREQ(n_gui_listbox_get_item_text(ctx, lb, 9), "");

    struct RemoveCase {
        const char *name;
        int rows, scroll, remove;
        // After a removal the offset may be at most the index of the last row: five rows at offset
        // 4 become four rows, so it drops to 3. A row index equal to the count is refused with -1
        // and changes nothing.
        int result, scroll_after;
    } removes[] = {
        {"scroll past the new end", 5, 4, 2, 0, 3},
        {"scroll inside stays", 5, 1, 2, 0, 1},
        {"only row", 1, 0, 0, 0, 0},
        {"bad index", 3, 1, 3, -1, 1},
    };
    for (const RemoveCase &c : removes) {
        SCOPED_TRACE(c.name);
        n_gui_listbox_clear(ctx, lb);
        for (int i = 0; i < c.rows; i++) n_gui_listbox_add_item(ctx, lb, "x");
        // Written directly because the setter limits the offset by the rows that fit, which could
        // alter the starting value of a case.
        lb_data(ctx, lb)->scroll_offset = c.scroll;
        EXPECT_EQ(n_gui_listbox_remove_item(ctx, lb, c.remove), c.result);
        EXPECT_EQ(n_gui_listbox_get_scroll_offset(ctx, lb), c.scroll_after);
    }

    /* A selection moves up with its row. */
    n_gui_listbox_clear(ctx, lb);
    for (int i = 0; i < 4; i++) n_gui_listbox_add_item(ctx, lb, "x");
    n_gui_listbox_set_selected(ctx, lb, 3, 1);
    // Row 3 becomes row 2 when row 0 goes, and the selection has to follow its row rather than
    // stay at the old index.
    n_gui_listbox_remove_item(ctx, lb, 0);
    EXPECT_EQ(n_gui_listbox_get_selected(ctx, lb), 2);

    n_gui_listbox_set_h_scroll(ctx, lb, -5);
    EXPECT_EQ(n_gui_listbox_get_h_scroll(ctx, lb), 0);
    // Fixes the row height so the number of visible rows does not depend on the font.
    lb_data(ctx, lb)->item_height = 20; /* 100 px: five rows fit */
    for (int i = 0; i < 6; i++) n_gui_listbox_add_item(ctx, lb, "x");
    n_gui_listbox_set_scroll_offset(ctx, lb, 50);
    // Three rows were left and six were added, so nine rows with five visible can scroll by 4 at
    // most. The setter limits 50 to that.
    EXPECT_EQ(n_gui_listbox_get_scroll_offset(ctx, lb), 9 - 5);
}

// Applies the same kind of steps under each selection mode and compares the flags of all five
// rows, not just the one reported as selected.
TEST_F(GuiTest, SelectionModesOfListsAndChoices) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    struct Case {
        const char *name;
        int mode;
        std::vector<std::pair<int, int>> steps; /* row, selected */
        std::vector<int> expect;                /* selected flags of rows 0-4 */
        // With several rows selected, the getter reports the lowest one: 1 when rows 1 and 3 are
        // set.
        int first;
    } cases[] = {
        {"single: selecting clears the other", 1, {{1, 1}, {3, 1}}, {0, 0, 0, 1, 0}, 3},
        {"single: deselecting clears only it", 1, {{1, 1}, {3, 0}}, {0, 1, 0, 0, 0}, 1},
        {"multiple keeps both", 2, {{1, 1}, {3, 1}}, {0, 1, 0, 1, 0}, 1},
        {"none still sets rows for the caller", 0, {{4, 1}}, {0, 0, 0, 0, 1}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is given at creation, so each case gets a new listbox.
        int lb = n_gui_add_listbox(ctx, win, 0, 0, 100, 100, c.mode, nullptr, nullptr);
        for (int i = 0; i < 5; i++) n_gui_listbox_add_item(ctx, lb, "x");
        for (auto [row, sel] : c.steps) n_gui_listbox_set_selected(ctx, lb, row, sel);
        for (int i = 0; i < 5; i++) EXPECT_EQ(n_gui_listbox_is_selected(ctx, lb, i), c.expect[i]) << i;
        EXPECT_EQ(n_gui_listbox_get_selected(ctx, lb), c.first);
    }

    int rl = n_gui_add_radiolist(ctx, win, 0, 0, 100, 100, nullptr, nullptr);
    for (int i = 0; i < 3; i++) n_gui_radiolist_add_item(ctx, rl, "x");
    n_gui_radiolist_set_selected(ctx, rl, 1);
    // With three rows, -2 and 3 are the nearest indexes outside the accepted range and must leave
    // the choice alone. -1 is no error but clears it.
    for (int bad : {-2, 3}) n_gui_radiolist_set_selected(ctx, rl, bad);
    EXPECT_EQ(n_gui_radiolist_get_selected(ctx, rl), 1);
    n_gui_radiolist_set_selected(ctx, rl, -1);
    EXPECT_EQ(n_gui_radiolist_get_selected(ctx, rl), -1);
}

// Selection and highlight are indexes, so removing an item before them must lower both by one, and
// removing the item itself resets them to -1. Removing a later item leaves them as they are.
TEST_F(GuiTest, ComboBoxRemovalsMoveSelectionAndHighlight) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int cb = n_gui_add_combobox(ctx, win, 0, 0, 100, 20, nullptr, nullptr);
    auto *d = static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, cb)->data);
    struct Case {
        const char *name;
        int selected, highlight, remove;
        int selected_after, highlight_after;
    } cases[] = {
        {"the selected one goes", 2, 2, 2, -1, -1},
        {"an earlier one goes", 2, 3, 0, 1, 2},
        {"a later one goes", 1, 1, 3, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n_gui_combobox_clear(ctx, cb);
        for (const char *t : {"a", "b", "c", "d"}) n_gui_combobox_add_item(ctx, cb, t);
        n_gui_combobox_set_selected(ctx, cb, c.selected);
        // Set directly so that it can differ from the selection: with 2 and 3, removing item 0
        // must give 1 and 2, each moved on its own.
        d->highlight_index = c.highlight;
        EXPECT_EQ(n_gui_combobox_remove_item(ctx, cb, c.remove), 0);
        EXPECT_EQ(n_gui_combobox_get_selected(ctx, cb), c.selected_after);
        EXPECT_EQ(d->highlight_index, c.highlight_after);
        // Three items are left, so index 3 is the slot just behind them.
        EXPECT_STREQ(d->items[3].text, ""); /* the freed slot is zeroed */
    }
    EXPECT_EQ(n_gui_combobox_remove_item(ctx, cb, 7), -1);
    // A bad index or an unknown widget gives an empty string and not null, so callers can use the
    // result without a test.
    const char *bad = n_gui_combobox_get_item_text(ctx, cb, 99);
    ASSERT_NE(bad, nullptr);
    EXPECT_STREQ(bad, "");
    EXPECT_STREQ(n_gui_combobox_get_item_text(ctx, 999, 0), "");
}

// Covers the open callback, the rule that opening one menu closes other open lists, and the
// removal of dynamic entries from among fixed ones.
TEST_F(GuiTest, DropMenusOpenOneAtATimeAndRebuildDynamicEntries) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // Carries the context into the callback and brings the observed state back out; -1 means the
    // callback has not run.
    struct Seen {
        N_GUI_CTX *ctx;
        int was_open = -1;
    } seen{ctx};
    // Captures nothing, so it converts to the plain function pointer the menu takes. It clears the
    // dynamic entries before adding its own, which keeps the list at two however often it runs.
    auto on_open = [](int id, void *user) {
        auto *s = static_cast<Seen *>(user);
        // Read inside the callback to show that the menu is already marked open while its entries
        // are being rebuilt.
        s->was_open = n_gui_dropmenu_is_open(s->ctx, id);
        n_gui_dropmenu_clear_dynamic(s->ctx, id);
        n_gui_dropmenu_add_dynamic_entry(s->ctx, id, "recent", 9, nullptr, nullptr);
    };
    int a = n_gui_add_dropmenu(ctx, win, "File", 0, 0, 60, 20, on_open, &seen);
    int b = n_gui_add_dropmenu(ctx, win, "Edit", 60, 0, 60, 20, nullptr, nullptr);
    int cb = n_gui_add_combobox(ctx, win, 0, 40, 100, 20, nullptr, nullptr);
    // A separator needs an entry before it, so an empty menu refuses it with -1. After the first
    // entry it is accepted, and it takes no slot of its own, as the texts listed below show.
    EXPECT_EQ(n_gui_dropmenu_add_separator(ctx, a), -1);
    n_gui_dropmenu_add_entry(ctx, a, "open", 1, nullptr, nullptr);
    EXPECT_EQ(n_gui_dropmenu_add_separator(ctx, a), 0);

    // The return value is the resulting state: 1 after opening, and 0 after closing or for a
    // widget that is not a drop menu.
    EXPECT_EQ(n_gui_dropmenu_set_open(ctx, a, 1), 1);
    EXPECT_EQ(seen.was_open, 1);
    EXPECT_EQ(entry_texts(ctx, a), (std::vector<std::string>{"open", "recent"}));
    n_gui_dropmenu_set_open(ctx, a, 1); /* the rebuild does not pile up */
    EXPECT_EQ(entry_texts(ctx, a), (std::vector<std::string>{"open", "recent"}));

    // An open combo box is recorded twice, in the widget and in the context. Both are set by hand
    // here, and opening the other menu has to reset both.
    static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, cb)->data)->is_open = 1;
    ctx->open_combobox_id = cb;
    n_gui_dropmenu_set_open(ctx, b, 1);
    EXPECT_EQ(n_gui_dropmenu_is_open(ctx, a), 0);
    EXPECT_EQ(n_gui_dropmenu_is_open(ctx, b), 1);
    EXPECT_EQ(static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, cb)->data)->is_open, 0);
    EXPECT_EQ(ctx->open_combobox_id, -1);
    EXPECT_EQ(ctx->open_dropmenu_id, b);
    EXPECT_EQ(n_gui_dropmenu_set_open(ctx, b, 0), 0);
    EXPECT_EQ(ctx->open_dropmenu_id, -1);

    LogCapture log;
    EXPECT_EQ(n_gui_dropmenu_set_open(ctx, cb, 1), 0);
    EXPECT_TRUE(log.has("n_gui_dropmenu_set_open: " + std::to_string(cb) + " is not a dropmenu"));

    /* Fixed, dynamic, fixed: the fixed two close up and the scroll drops. */
    n_gui_dropmenu_clear(ctx, b);
    n_gui_dropmenu_add_entry(ctx, b, "one", 0, nullptr, nullptr);
    n_gui_dropmenu_add_dynamic_entry(ctx, b, "dyn", 0, nullptr, nullptr);
    n_gui_dropmenu_add_entry(ctx, b, "two", 0, nullptr, nullptr);
    auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(n_gui_get_widget(ctx, b)->data);
    dm->max_visible = 1;
    // With one visible entry, 2 is the furthest offset for three entries. Once the dynamic one is
    // gone the limit is 2 - 1 = 1.
    dm->scroll_offset = 2;
    n_gui_dropmenu_clear_dynamic(ctx, b);
    EXPECT_EQ(entry_texts(ctx, b), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(dm->scroll_offset, 1);
}

// Open lists may be wider than their widget. The panel of a drop menu follows its longest entry,
// while the list of a combo box does so only with its flag set and within several limits.
TEST_F(GuiTest, WidthsOfOpenListsAndPanels) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    ALLEGRO_FONT *f = ctx->default_font;
    float pad = ctx->style.item_text_padding;
    const char *wide = "a rather long entry of the menu";
    // Text width plus the padding on both sides. The cases further down count on this being more
    // than 60 pixels.
    float text_w = _text_w(f, wide) + 2 * pad;

    int dm = n_gui_add_dropmenu(ctx, win, "m", 0, 0, 20, 20, nullptr, nullptr);
    // An empty menu falls back to the 20 pixel width of its button.
    EXPECT_EQ(n_gui_dropmenu_panel_width(ctx, dm), 20);
    n_gui_dropmenu_add_entry(ctx, dm, wide, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(n_gui_dropmenu_panel_width(ctx, dm), text_w);
    // With no visible rows allowed, the one entry no longer fits and the panel makes room for a
    // scrollbar. That room is 10 although the style asks for 4, so 10 is the least it reserves.
    static_cast<N_GUI_DROPMENU_DATA *>(n_gui_get_widget(ctx, dm)->data)->max_visible = 0;
    ctx->style.scrollbar_size = 4;
    EXPECT_FLOAT_EQ(n_gui_dropmenu_panel_width(ctx, dm), text_w + 10);

    int cb = n_gui_add_combobox(ctx, win, 0, 0, 30, 20, nullptr, nullptr);
    n_gui_combobox_add_item(ctx, cb, wide);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, cb);
    struct Case {
        const char *name;
        int flags;
        // A 0 for the style limit or the display width means no limit. Otherwise the list may
        // reach only to the right edge: 1000 - 950 = 50. At 990 just 10 would be left, so the
        // widget's own width of 30 wins.
        float style_max, display_w, list_x;
        float expect;
    } cases[] = {
        {"without the flag: the widget", 0, 0, 0, 0, 30},
        {"as wide as the widest item", 1, 0, 0, 0, text_w},
        {"capped by the style", 1, 50, 0, 0, 50},
        {"capped by the display", 1, 0, 60, 0, 60},
        {"narrowed at the right edge", 1, 0, 1000, 950, 50},
        {"never below the widget", 1, 0, 1000, 990, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n_gui_combobox_set_flags(ctx, cb, c.flags);
        ctx->style.combobox_max_dropdown_width = c.style_max;
        ctx->display_w = c.display_w;
        EXPECT_FLOAT_EQ(_combobox_list_width(ctx, wd, c.list_x), c.expect);
    }
    /* Nothing else bounds it: 4096. */
    ctx->display_w = 0;
    ctx->style.combobox_max_dropdown_width = 0;
    // A large font on the widget itself makes the entry wide enough: 127 letters pass 4096 once
    // each is about 33 pixels wide.
    wd->font = gui_test::font(100);
    n_gui_combobox_add_item(ctx, cb, std::string(127, 'W').c_str());
    EXPECT_EQ(_combobox_list_width(ctx, wd, 0), 4096);
}
