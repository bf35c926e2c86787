/* The Shortcuts window driven by synthetic events in a scratch working
 * directory: the tabs (the Moderator one for moderators only), a page of
 * rows filling the list's room with its scrollbar and the wheel over the list, rebinding with the
 * clash report, Escape that cancels a rebinding and then saves and closes,
 * the toggle and Restore Defaults that write nothing, the events the window
 * keeps, and the tab and scroll a close keeps. */
#include <gtest/gtest.h>

#include <filesystem>

#include "dialog_fixture.h"
#include "ui/shortcut_ui.h"

namespace {

using namespace dialog_test;
namespace fs = std::filesystem;

// Opens the shortcuts window on a live ShortcutManager and checks what it shows, what it changes
// in the bindings and when it writes the file. A test starts with the window hidden, so
// shortcut_ui_toggle comes before tabs or rows are used. Input then goes through process, click or
// wheel_at, and the results are read back from the public fields of ui and from sm. Both objects
// are shared state: the window works on this very sm, so a key pressed in the window can be read
// in sm.bindings at once.
class ShortcutWindow : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The manager gets its defaults before the window is handed its address.
        shortcut_manager_init(&sm);
        shortcut_ui_init(&ui, ctx, font(), &sm, kScreenW, kScreenH);
    }
    void TearDown() override {
        // The window goes first, because it was built with the context and font that the base
        // fixture provides.
        shortcut_ui_destroy(&ui);
        DialogTest::TearDown();
    }
    // The result is the window's own answer: 1 when it keeps the event, 0 when the event may go on
    // to others.
    int process(const ALLEGRO_EVENT &ev) {
        send(ev);
        return shortcut_ui_process_event(&ui, &ev);
    }
    // Takes an id rather than a widget pointer, since a rebuild frees the widgets. The motion
    // event afterwards gives the window's handler a turn once the click has been made.
    void click(int id) {
        click_widget(id);
        const ALLEGRO_EVENT none = move(0, 0);
        shortcut_ui_process_event(&ui, &none);
    }
    void open_tab(int group) { click(ui.tab_btn_ids[group]); }
    // A negative id marks a tab that has no button, as for the Moderator tab of an ordinary
    // player.
    int tab_count() const {
        int n = 0;
        for (int id : ui.tab_btn_ids) n += id >= 0;
        return n;
    }
    /* A wheel step at a point of the window (its corner plus dx, dy). */
    int wheel_at(float dx, float dy, int dz) {
        // The window must be open here, as its position is read without a check.
        const N_GUI_WINDOW *w = window(ui.win_id);
        const ALLEGRO_EVENT ev = wheel((int)(w->x + dx), (int)(w->y + dy), dz);
        return shortcut_ui_process_event(&ui, &ev);
    }
    ShortcutManager sm;
    ShortcutUI ui;
};

TEST_F(ShortcutWindow, TabsPerGroupAndTheModeratorsOwn) {
    for (int moderator : {0, 1}) {
        // The role is set while the window is hidden, and each pass closes the window again, so
        // the second opening builds the tabs for a moderator.
        shortcut_manager_set_moderator(&sm, moderator);
        shortcut_ui_toggle(&ui);
        ASSERT_TRUE(shortcut_ui_is_active(&ui));
        EXPECT_EQ(tab_count(), moderator ? 7 : 6);
        for (int g = 0; g < tab_count(); g++) {
            const N_GUI_WIDGET *b = n_gui_get_widget(ctx, ui.tab_btn_ids[g]);
            ASSERT_NE(b, nullptr);
            // Tabs stand 94 apart from 12: tab 0 at 12, tab 5 at 482, and the moderators' tab 6 at
            // 576, inside the width of 760.
            EXPECT_FLOAT_EQ(b->x, 12.0f + 94.0f * (float)g) << "tab " << g;
            EXPECT_STREQ(n_gui_button_get_label(ctx, b->id), shortcut_group_name(g));
        }
        const N_GUI_WINDOW *w = window(ui.win_id);
        EXPECT_FLOAT_EQ(w->w, 760);
        EXPECT_FLOAT_EQ(w->h, 560);
        shortcut_ui_toggle(&ui);
        EXPECT_FALSE(shortcut_ui_is_active(&ui));
    }
}

/* The page holds as many rows as the room between the header and the
 * clash line takes: no room for another row is left empty while the group
 * has more. */
TEST_F(ShortcutWindow, APageFillsTheListsRoomTheScrollbarAndTheWheelOverTheList) {
    shortcut_ui_toggle(&ui);
    open_tab(SC_GROUP_UI);
    ASSERT_EQ(ui.current_tab, SC_GROUP_UI);
    EXPECT_EQ(ui.tab_action_count, 20);
    int rows = 0;
    for (int id : ui.row_btn_rebind) rows += id >= 0;
    EXPECT_EQ(rows, SHORTCUT_UI_ROWS);
    const N_GUI_WIDGET *last = n_gui_get_widget(ctx, ui.row_lbl_action[rows - 1]);
    const N_GUI_WIDGET *clash = n_gui_get_widget(ctx, ui.conflict_lbl_id);
    const N_GUI_WIDGET *restore = n_gui_get_widget(ctx, ui.btn_restore);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(clash, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_LE(last->y + last->h, clash->y) << "the rows end above the clash line";
    EXPECT_GT(last->y + 2 * last->h, clash->y) << "and leave no room for another row";
    EXPECT_LE(clash->y + clash->h, restore->y) << "the clash line above the buttons";
    const float clash_y = clash->y; /* a rebuild below frees the widgets */
    const N_GUI_WIDGET *bar = n_gui_get_widget(ctx, ui.scrollbar_id);
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->x, 736);
    EXPECT_FLOAT_EQ(bar->y, 66);
    EXPECT_FLOAT_EQ(bar->w, 12);
    EXPECT_FLOAT_EQ(bar->y + bar->h, last->y + last->h) << "the scrollbar runs beside the rows";
    // The largest offset: with 20 actions the first row then shows action number 20 -
    // SHORTCUT_UI_ROWS and the last row number 19.
    const int most = 20 - SHORTCUT_UI_ROWS;
    // A notch moves one row, and a negative step goes down the list. Ten notches reach the end as
    // long as SHORTCUT_UI_ROWS is at least 10.
    EXPECT_EQ(wheel_at(400, 200, -10), 1);
    EXPECT_EQ(ui.scroll_offset, most);
    EXPECT_EQ(ui.row_to_action[0], ui.tab_actions[most]);
    EXPECT_EQ(ui.tab_actions[19], ui.row_to_action[SHORTCUT_UI_ROWS - 1]) << "the last action in view";
    // The step goes up on purpose: had the window taken it, the offset would have dropped to most
    // - 3. At the end of the list a downward step would prove nothing.
    EXPECT_EQ(wheel_at(400, 28 + clash_y + 2, 3), 0) << "below the list";
    EXPECT_EQ(ui.scroll_offset, most);
    EXPECT_EQ(wheel_at(400, 200, 2), 1);
    EXPECT_EQ(ui.scroll_offset, most - 2);

    /* the tab and the scroll outlive a close */
    shortcut_ui_toggle(&ui);
    shortcut_ui_toggle(&ui);
    EXPECT_EQ(ui.current_tab, SC_GROUP_UI);
    EXPECT_EQ(ui.scroll_offset, most - 2);

    // Ten actions fit on one page, so there is no scrollbar, the wheel is not kept, and the offset
    // left by the other tab returns to 0.
    open_tab(SC_GROUP_MOVEMENT);
    EXPECT_EQ(ui.tab_action_count, 10);
    EXPECT_EQ(ui.scrollbar_id, -1);
    EXPECT_EQ(wheel_at(400, 200, -10), 0);
    EXPECT_EQ(ui.scroll_offset, 0);
}

TEST_F(ShortcutWindow, RebindingReportsAClashAndGoesOnThenEscapeCancelsAndSaves) {
    shortcut_ui_toggle(&ui);
    // The rows below are indexed by action id. That works only while the movement tab is shown
    // unscrolled and its row number equals the id.
    ASSERT_EQ(ui.row_to_action[SC_MOVE_LEFT], SC_MOVE_LEFT);
    click(ui.row_btn_rebind[SC_MOVE_LEFT]);
    ASSERT_TRUE(ui.rebinding);
    EXPECT_EQ(label_text(ui.row_lbl_key[SC_MOVE_LEFT]), "Press key...");
    EXPECT_EQ(process(key_down(ALLEGRO_KEY_Q)), 1);
    EXPECT_FALSE(ui.rebinding);
    EXPECT_EQ(sm.bindings[SC_MOVE_LEFT].keycode, ALLEGRO_KEY_Q);

    // Q now belongs to Move Left, so pressing it for Move Right is refused and Move Right stays on
    // D.
    click(ui.row_btn_rebind[SC_MOVE_RIGHT]);
    EXPECT_EQ(process(key_down(ALLEGRO_KEY_Q)), 1);
    char q[64];
    // The key's name depends on the keyboard driver, so the expected text is built from the
    // manager instead of being spelled out.
    shortcut_manager_key_name(&sm, SC_MOVE_LEFT, q, sizeof(q));
    EXPECT_EQ(label_text(ui.conflict_lbl_id), std::string("Key already used by: Move Left (") + q + ")");
    EXPECT_TRUE(n_gui_widget_is_visible(ctx, ui.conflict_lbl_id));
    EXPECT_TRUE(ui.rebinding) << "the player may press another key";
    EXPECT_EQ(sm.bindings[SC_MOVE_RIGHT].keycode, ALLEGRO_KEY_D);
    EXPECT_EQ(process(key_down(ALLEGRO_KEY_LSHIFT)), 1) << "a modifier alone waits for its key";
    EXPECT_TRUE(ui.rebinding);

    EXPECT_EQ(process(key_down(ALLEGRO_KEY_ESCAPE)), 1);
    EXPECT_FALSE(ui.rebinding);
    EXPECT_FALSE(n_gui_widget_is_visible(ctx, ui.conflict_lbl_id));
    EXPECT_TRUE(shortcut_ui_is_active(&ui));
    // The first Escape ended only the rebinding: the window is still open and the Q binding lives
    // in memory alone.
    EXPECT_FALSE(fs::exists(SHORTCUTS_PATH));
    EXPECT_EQ(process(key_down(ALLEGRO_KEY_ESCAPE)), 1);
    EXPECT_FALSE(shortcut_ui_is_active(&ui));
    // A fresh manager holds the defaults, with A for Move Left, so finding Q in it proves that the
    // second Escape wrote the file.
    ShortcutManager back;
    shortcut_manager_init(&back);
    ASSERT_TRUE(shortcut_manager_load(&back, SHORTCUTS_PATH));
    EXPECT_EQ(back.bindings[SC_MOVE_LEFT].keycode, ALLEGRO_KEY_Q);
}

TEST_F(ShortcutWindow, TheToggleAndRestoreDefaultsWriteNothingBeforeClose) {
    shortcut_ui_toggle(&ui);
    click(ui.row_btn_rebind[SC_MOVE_LEFT]);
    process(key_down(ALLEGRO_KEY_Q));
    shortcut_ui_toggle(&ui);
    EXPECT_FALSE(shortcut_ui_is_active(&ui));
    // Q is already in sm at this point, yet closing by the toggle leaves no file behind.
    EXPECT_FALSE(fs::exists(SHORTCUTS_PATH));

    shortcut_ui_toggle(&ui);
    click(ui.btn_restore);
    EXPECT_EQ(sm.bindings[SC_MOVE_LEFT].keycode, ALLEGRO_KEY_A);
    EXPECT_FALSE(fs::exists(SHORTCUTS_PATH));
    // The Close button saves even though the bindings are back at their defaults.
    click(ui.btn_close);
    EXPECT_FALSE(shortcut_ui_is_active(&ui));
    EXPECT_TRUE(fs::exists(SHORTCUTS_PATH));
}

TEST_F(ShortcutWindow, KeysAreKeptButCharactersGoOn) {
    EXPECT_EQ(shortcut_ui_process_event(&ui, nullptr), 0);
    // One press as Allegro reports it: the window keeps the key going down and up, but lets the
    // typed character through.
    const ALLEGRO_EVENT down = key_down(ALLEGRO_KEY_K), up = key_up(ALLEGRO_KEY_K), ch = key_char(ALLEGRO_KEY_K, 'k');
    EXPECT_EQ(shortcut_ui_process_event(&ui, &down), 0) << "hidden";
    shortcut_ui_toggle(&ui);
    EXPECT_EQ(shortcut_ui_process_event(&ui, &down), 1);
    EXPECT_EQ(shortcut_ui_process_event(&ui, &up), 1);
    EXPECT_EQ(shortcut_ui_process_event(&ui, &ch), 0);
}

} // namespace
