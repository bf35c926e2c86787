/* Key/value table: column shares and the divider's minimum, slot reuse,
 * moves and duplicates, the move buttons' states, the layout following the
 * window's size, clicks on the row buttons, and clicks after free. */
#include <cmath>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "gui_click.h"
#include "log_capture.h"
#include "vaskoro/n_gui_kvtable.h"

using gui_test::EventTest;

namespace {

// Slots reported by the remove callback, in order. It is a global that outlives a test, so SetUp
// empties it.
std::vector<int> g_removed;
void on_remove(int slot, void *) { g_removed.push_back(slot); }

/* A 380 x 300 window: with padding 10, a 24-pixel checkbox cell and the
 * remove button, 6 apart, the text width is 380 - 20 - 30 - 30 = 300. */
class KvTable : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        g_removed.clear();
        win = n_gui_add_window(ctx, "Table", 0, 0, 380, 300);
        kv = n_gui_kvtable_create(ctx, win, 28, 10, on_remove, nullptr);
        // A fatal failure in SetUp skips the test body, so the tests can use the table without
        // checking it again. TearDown still runs, which is one reason for its null check.
        ASSERT_NE(kv, nullptr);
    }
    // The table goes before the context whose widgets it refers to. Freeing sets the pointer to
    // null, so a test that has already freed its table is not freed twice here.
    void TearDown() override {
        if (kv) n_gui_kvtable_free(&kv);
        EventTest::TearDown();
    }
    N_GUI_WIDGET *w(int id) { return n_gui_get_widget(ctx, id); }
    // Takes a slot, that is an index into the rows array, not a position on screen.
    const char *key(int slot) { return n_gui_textarea_get_text(ctx, kv->rows[slot].key_id); }
    /* Keys of the active rows from top to bottom, by their y. */
    std::vector<std::string> shown_keys() {
        std::vector<std::pair<float, std::string>> rows;
        // nb_rows also counts removed rows, whose widgets are kept but hidden, so visibility
        // decides what belongs in the list.
        for (int i = 0; i < kv->nb_rows; i++)
            if (n_gui_widget_is_visible(ctx, kv->rows[i].key_id)) rows.push_back({w(kv->rows[i].key_id)->y, key(i)});
        // Pairs sort by y first, which gives the order on screen whatever the slots are.
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto &r : rows) out.push_back(r.second);
        return out;
    }
    int win = -1;
    N_GUI_KVTABLE *kv = nullptr;
};

}  // namespace

TEST_F(KvTable, SharesStartEqualAndTheFirstDividerKeepsTheMinimum) {
    n_gui_kvtable_add_row(kv, "k", "v", "d", 1);
    EXPECT_FLOAT_EQ(kv->col_frac[0], 1 / 3.0f);
    EXPECT_FLOAT_EQ(kv->col_frac[1], 1 / 3.0f);
    EXPECT_FLOAT_EQ(kv->col_frac[2], 1 / 3.0f);
    // The layout moves these widgets in place, so the pointers serve for the rest of the test.
    N_GUI_WIDGET *k = w(kv->rows[0].key_id), *v = w(kv->rows[0].value_id), *d = w(kv->rows[0].desc_id);
    EXPECT_FLOAT_EQ(k->x, 10);
    // Each share is 100 pixels wide and neighbours sit 10 apart, 5 taken from either side. The key
    // loses 5 at its right edge, the value 5 at both, and the description ends at 10 + 300 = 310.
    EXPECT_NEAR(k->w, 100 - 5, 1e-3);
    EXPECT_NEAR(v->x, 10 + 100 + 5, 1e-3);
    EXPECT_NEAR(v->w, 100 - 10, 1e-3);
    EXPECT_NEAR(d->x + d->w, 310, 1e-3);
    // The cells follow the text with gaps of 6: 310 + 6 = 316 for the checkbox, 316 + 24 + 6 = 346
    // for the remove button.
    EXPECT_FLOAT_EQ(w(kv->rows[0].enabled_id)->x, 316);
    EXPECT_FLOAT_EQ(w(kv->rows[0].remove_id)->x, 346);
    EXPECT_FLOAT_EQ(w(kv->rows[0].remove_id)->w, 24);
    EXPECT_FLOAT_EQ(k->y, 10 + 20) << "below the 20-pixel header";
    EXPECT_FLOAT_EQ(k->h, 24);
    EXPECT_FLOAT_EQ(w(kv->lbl_enabled)->x, 316);

    /* The first divider dragged to 0.6 of the text width. */
    draw();
    N_GUI_WINDOW *wr = n_gui_get_window(ctx, win);
    // Mouse events use screen coordinates, so the window's position and title bar are added to the
    // layout's numbers. The first divider sits one share, 100 pixels, past the padding.
    float oy = wr->y + wr->titlebar_h, at = wr->x + 10 + 100;
    int y = (int)(oy + 10 + 12);
    send(gui_test::move((int)at, y));
    send(gui_test::down((int)at, y));
    send(gui_test::move((int)(wr->x + 10 + 0.6f * 300), y));
    send(gui_test::up((int)(wr->x + 10 + 0.6f * 300), y));
    // The divider trades width between its two neighbours, which together hold 2/3. The value
    // needs 40 / 300 = 0.1333, so the key stops at 0.5333, or 160 pixels, short of the 0.6 asked
    // for.
    EXPECT_NEAR(kv->col_frac[0], 0.5333f, 1e-3);
    EXPECT_NEAR(kv->col_frac[1], 0.1333f, 1e-3) << "held at 40 pixels";
    EXPECT_NEAR(kv->col_frac[2], 1 / 3.0f, 1e-4) << "description unchanged";
    EXPECT_NEAR(v->w, 40 - 10, 1e-3);

    /* A share set below the minimum by hand is pushed back by the next layout. */
    kv->col_frac[0] = 0.05f;
    // Together with the 0.05 this keeps the sum at 2/3. The key's 0.05 is 15 pixels, below the
    // minimum of 40, and the layout raises it to 40 / 300.
    kv->col_frac[1] = 0.6167f;
    n_gui_kvtable_relayout(kv);
    EXPECT_NEAR(kv->col_frac[0], 40 / 300.0f, 1e-4);
    /* Two columns: shares reset to halves; one column: the key takes all. */
    n_gui_kvtable_set_columns(kv, 0, 1, 1);
    // With the value hidden, key and description get 150 pixels each, and one divider is enough.
    EXPECT_FLOAT_EQ(kv->col_frac[0], 0.5f);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->rows[0].value_id), 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->lbl_value), 0);
    EXPECT_NEAR(d->x, 10 + 150 + 5, 1e-3);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->split_b), 0);
    n_gui_kvtable_set_columns(kv, 0, 0, 0);
    // Without the checkbox its 30 pixels go to the text as well: 380 - 20 - 30 = 330.
    EXPECT_FLOAT_EQ(k->w, 380 - 20 - 30);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->split_a), 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->rows[0].enabled_id), 0);
}

TEST_F(KvTable, FreedSlotsAreReusedAndCopiesLandBelowTheirRow) {
    for (const char *k : {"a", "b", "c"}) n_gui_kvtable_add_row(kv, k, nullptr, nullptr, 1);
    // Leaves a hole in the middle, which the next add must fill before new widgets are made.
    n_gui_kvtable_remove_row(kv, 1);
    EXPECT_EQ(n_gui_kvtable_get_count(kv), 2);
    EXPECT_TRUE(g_removed.empty()) << "only the button reports";
    EXPECT_EQ(n_gui_kvtable_add_row(kv, "new", "v", nullptr, 0), 1);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"a", "new", "c"}));
    EXPECT_EQ(kv->nb_rows, 3) << "no new widgets";
    EXPECT_EQ(n_gui_checkbox_is_checked(ctx, kv->rows[1].enabled_id), 0);

    int copy = n_gui_kvtable_duplicate_row(kv, 2);
    EXPECT_EQ(copy, 3);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"a", "new", "c", "c"}));
    /* A copy in the middle shifts the later rows down. */
    copy = n_gui_kvtable_duplicate_row(kv, 1);
    // The copy takes slot 2, and the two rows that held slots 2 and 3 move to 3 and 4. A slot
    // number kept from before a duplicate may therefore mean another row afterwards.
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"a", "new", "new", "c", "c"}));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, kv->rows[2].value_id), "v");
    EXPECT_EQ(n_gui_checkbox_is_checked(ctx, kv->rows[2].enabled_id), 0);

    n_gui_kvtable_clear(kv);
    EXPECT_EQ(n_gui_kvtable_get_count(kv), 0);
    EXPECT_TRUE(shown_keys().empty());
    // After the clear slot 0 still has its widgets but is inactive, so there is nothing to copy.
    EXPECT_EQ(n_gui_kvtable_duplicate_row(kv, 0), -1);
    n_gui_kvtable_remove_row(kv, 0); /* inactive: ignored */
    n_gui_kvtable_remove_row(kv, 99);
    EXPECT_EQ(n_gui_kvtable_get_count(kv), 0);
}

TEST_F(KvTable, MovesSwapContentAndTheButtonsFollowThePosition) {
    for (const char *k : {"a", "b", "c"}) n_gui_kvtable_add_row(kv, k, k, nullptr, 1);
    // Unchecking one row makes it possible to see whether the checkbox state travels with the
    // text.
    n_gui_checkbox_set_checked(ctx, kv->rows[2].enabled_id, 0);
    n_gui_kvtable_set_row_actions(kv, 1);
    // A move returns the row's new slot, or -1 when it is refused: upwards from the first row,
    // downwards from the last, or with direction 0.
    EXPECT_EQ(n_gui_kvtable_move_row(kv, 0, -1), -1);
    EXPECT_EQ(n_gui_kvtable_move_row(kv, 2, 1), -1);
    EXPECT_EQ(n_gui_kvtable_move_row(kv, 1, 0), -1);
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, kv->rows[0].up_id), 0);
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, kv->rows[0].down_id), 1);
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, kv->rows[2].up_id), 1);
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, kv->rows[2].down_id), 0);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, kv->rows[0].remove_id), 7);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, kv->btn_add), 5);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, kv->rows[0].dup_id), 8);
    // The contents of two slots change places while the widgets stay where they are.
    EXPECT_EQ(n_gui_kvtable_move_row(kv, 2, -1), 1);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(n_gui_checkbox_is_checked(ctx, kv->rows[1].enabled_id), 0) << "the checkbox moved too";

    /* The first active row is a later slot once slot 0 is removed. */
    n_gui_kvtable_remove_row(kv, 0);
    // First and last are judged among the active rows, so slot 1 now counts as the top although
    // slot 0 exists.
    EXPECT_EQ(n_gui_is_widget_enabled(ctx, kv->rows[1].up_id), 0);
    EXPECT_EQ(n_gui_kvtable_move_row(kv, 1, -1), -1);

    /* With the actions shown the text width makes room for three more cells. */
    EXPECT_NEAR(w(kv->rows[1].remove_id)->x, 346, 1e-3);
    // Cells are 30 pixels apart: remove at 346, duplicate at 316, up at 256. Three more cells take
    // 90 pixels from the text, so its right edge moves from 310 to 220.
    EXPECT_NEAR(w(kv->rows[1].up_id)->x, 256, 1e-3);
    EXPECT_NEAR(w(kv->rows[1].dup_id)->x, 316, 1e-3);
    EXPECT_NEAR(w(kv->rows[1].desc_id)->x + w(kv->rows[1].desc_id)->w, 220, 1e-3);
    n_gui_kvtable_set_row_actions(kv, 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, kv->rows[1].up_id), 0);
    EXPECT_EQ(n_gui_button_get_glyph(ctx, kv->rows[1].remove_id), 0);
}

TEST_F(KvTable, TheLayoutFollowsTheWindowWidthAndHeightOnlyWhenScaled) {
    // The fixture's table belongs to the 380-pixel window. A new one 400 wide makes the later
    // resize to 800 an exact doubling.
    n_gui_kvtable_free(&kv);
    win = n_gui_add_window(ctx, "Wide", 0, 0, 400, 300);
    kv = n_gui_kvtable_create(ctx, win, 28, 10, on_remove, nullptr);
    for (const char *k : {"a", "b"}) n_gui_kvtable_add_row(kv, k, "v", "d", 1);
    struct Rect {
        int id;
        float x, y, w, h;
    };
    std::vector<Rect> before;
    N_GUI_WINDOW *wr = n_gui_get_window(ctx, win);
    // Goes through the window's own widget list, so headers, dividers and buttons are compared
    // too, not just the row entries.
    list_foreach(node, wr->widgets) {
        auto *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
        if (wd->visible) before.push_back({wd->id, wd->x, wd->y, wd->w, wd->h});
    }
    // Both sides double, but until the policy changes the layout must follow the width alone.
    n_gui_window_set_rect_axes(ctx, win, 0, 0, 800, 600, 0, 0);
    n_gui_kvtable_relayout(kv);
    for (const Rect &r : before) {
        N_GUI_WIDGET *wd = w(r.id);
        EXPECT_NEAR(wd->x, 2 * r.x, 1e-3) << r.id;
        EXPECT_NEAR(wd->w, 2 * r.w, 1e-3) << r.id;
        EXPECT_NEAR(wd->y, r.y, 1e-3) << r.id;
    }
    EXPECT_FLOAT_EQ(w(kv->rows[1].key_id)->y - w(kv->rows[0].key_id)->y, 28) << "row pitch unscaled";
    // The layout also refreshes the stored relative position: x is now 20 in a window 800 wide.
    EXPECT_NEAR(w(kv->rows[0].key_id)->norm_x, 20 / 800.0f, 1e-6);
    n_gui_window_set_resize_policy(ctx, win, N_GUI_POLICY_SCALE);
    n_gui_kvtable_relayout(kv);
    // The height went from 300 to 600, so the pitch of 28 and the entry height of 24 both double.
    EXPECT_FLOAT_EQ(w(kv->rows[1].key_id)->y - w(kv->rows[0].key_id)->y, 56) << "policy 2 scales heights";
    EXPECT_FLOAT_EQ(w(kv->rows[0].key_id)->h, 48);
}

TEST_F(KvTable, RowButtonsWorkAndNothingAnswersAfterFree) {
    for (const char *k : {"a", "b", "c"}) n_gui_kvtable_add_row(kv, k, nullptr, nullptr, 1);
    n_gui_kvtable_set_row_actions(kv, 1);
    draw();
    gui_test::click_widget(ctx, kv->rows[0].down_id);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"b", "a", "c"}));
    gui_test::click_widget(ctx, kv->rows[2].dup_id);
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"b", "a", "c", "c"}));
    // Slot 1 holds "a" after the first swap. A click reports its slot through the callback, unlike
    // a direct remove call.
    gui_test::click_widget(ctx, kv->rows[1].remove_id);
    EXPECT_EQ(g_removed, (std::vector<int>{1}));
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"b", "c", "c"}));
    gui_test::click_widget(ctx, kv->btn_add);
    EXPECT_EQ(n_gui_kvtable_get_count(kv), 4);

    n_gui_kvtable_set_placeholders(kv, "name", nullptr);
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(w(kv->rows[0].key_id)->data);
    ASSERT_NE(td->placeholder, nullptr);
    EXPECT_STREQ(td->placeholder, "name");

    /* Entries hold their limits, cut on whole characters. */
    std::string long_key(255, 'k');
    long_key += "\xC3\xA9";
    int slot = n_gui_kvtable_add_row(kv, long_key.c_str(), nullptr, nullptr, 1);
    EXPECT_EQ(strlen(key(slot)), 255u);

    // Copied now because the record that holds these ids is gone after the free, while the widgets
    // stay in the context.
    int remove = kv->rows[0].remove_id, add = kv->btn_add, split = kv->split_a, down = kv->rows[0].down_id;
    n_gui_kvtable_free(&kv);
    EXPECT_EQ(kv, nullptr);
    draw();
    gui_test::click_widget(ctx, remove);
    gui_test::click_widget(ctx, down);
    gui_test::click_widget(ctx, add); /* ASan: nothing reads the freed record */
    auto *sp = static_cast<N_GUI_SPLITPANE_DATA *>(w(split)->data);
    // A divider that kept its callback could still call into the freed table when dragged.
    EXPECT_EQ(sp->on_change, nullptr);
    // The single entry is from the click before the free, so the later clicks added nothing.
    EXPECT_EQ(g_removed.size(), 1u);
}

TEST_F(KvTable, HundredAndTwentyEightRowsAtMost) {
    // Slots are handed out in order from 0, and the ASSERT stops at the first one that differs.
    for (int i = 0; i < N_GUI_KV_MAX_ROWS; i++) ASSERT_EQ(n_gui_kvtable_add_row(kv, "k", nullptr, nullptr, 1), i);
    EXPECT_EQ(n_gui_kvtable_add_row(kv, "k", nullptr, nullptr, 1), -1);
    // A duplicate needs a free slot just as an add does, so a full table refuses it.
    EXPECT_EQ(n_gui_kvtable_duplicate_row(kv, 5), -1);
    // A null table is answered with the ordinary failure values, -1 for a slot and 0 for a count.
    EXPECT_EQ(n_gui_kvtable_add_row(nullptr, "k", nullptr, nullptr, 1), -1);
    EXPECT_EQ(n_gui_kvtable_get_count(nullptr), 0);
    EXPECT_EQ(n_gui_kvtable_create(nullptr, win, 28, 10, nullptr, nullptr), nullptr);
}
