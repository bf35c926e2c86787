/* The game menu and the about dialog driven by synthetic events: the menu's
 * size, place, band and flag, a second show that adds nothing, every
 * button's result handed out once (Enter and Escape included), and the
 * about dialog's lines, Close button and window, rebuilt by a second show. */
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "log_capture.h"
#include "ui/game_menu.h"

namespace {

using namespace dialog_test;

// gtest builds a new fixture object for every test, so both dialogs start from their init calls
// and no choice carries over between tests.
class GameMenu : public DialogTest {
  protected:
    // The base set-up comes first because both init calls take the fixture's ctx.
    void SetUp() override {
        DialogTest::SetUp();
        exit_confirm_init(&menu, ctx);
        about_ui_init(&about, ctx);
    }
    ExitConfirmUI menu;
    AboutUI about;
};

TEST_F(GameMenu, ShowsCentredInTheTopBandOnceAndClearsTheFocus) {
    // Counted before the first show, so the last check proves that two shows together added
    // exactly one window, whatever the fixture already had.
    const int before = window_count();
    LogCapture log(6);
    exit_confirm_show(&menu, kScreenW, kScreenH);
    ASSERT_TRUE(exit_confirm_is_active(&menu));
    EXPECT_TRUE(log.has("Escape menu shown"));
    const N_GUI_WINDOW *w = window(menu.win_id);
    ASSERT_NE(w, nullptr);
    // Dividing by 2.0f keeps the half pixel that integer division would drop if the difference
    // were odd.
    EXPECT_FLOAT_EQ(w->x, (kScreenW - 220) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kScreenH - 308) / 2.0f);
    EXPECT_FLOAT_EQ(w->w, 220);
    EXPECT_FLOAT_EQ(w->h, 308);
    EXPECT_EQ(w->flags, 0x40);
    EXPECT_EQ(w->z_order, 4);
    EXPECT_EQ(n_gui_get_focus(ctx), -1);
    exit_confirm_show(&menu, kScreenW, kScreenH);
    EXPECT_EQ(window_count(), before + 1);
}

TEST_F(GameMenu, EachChoiceIsPolledOnceAndClosesTheMenu) {
    struct Case {
        int button; /* index among the menu's buttons, top to bottom */
        int want;
    } cases[] = {{0, EXIT_CONFIRM_YES},   {1, EXIT_CONFIRM_SHORTCUTS}, {2, EXIT_CONFIRM_SOUND},
                 {3, EXIT_CONFIRM_INTERFACE}, {4, EXIT_CONFIRM_DISPLAY}, {5, EXIT_CONFIRM_CANCEL}};
    // One menu object serves every round, so the loop also proves that a menu closed by a choice
    // can be shown again.
    for (const Case &c : cases) {
        exit_confirm_show(&menu, kScreenW, kScreenH);
        // Asserted rather than expected, because the click below indexes btn_ids up to 5 and a
        // shorter menu must stop the test here.
        ASSERT_EQ(menu.btn_count, 6);
        EXPECT_EQ(exit_confirm_poll(&menu), EXIT_CONFIRM_NONE) << "nothing chosen yet";
        click_widget(menu.btn_ids[c.button]);
        EXPECT_EQ(exit_confirm_poll(&menu), c.want) << "button " << c.button;
        // The first check asks the menu's own state and the next asks the toolkit; the two must
        // agree that the menu is gone.
        EXPECT_FALSE(exit_confirm_is_active(&menu));
        EXPECT_FALSE(n_gui_window_is_open(ctx, menu.win_id));
        EXPECT_EQ(exit_confirm_poll(&menu), EXIT_CONFIRM_NONE);
    }
    // A choice closes the menu, so each key needs a fresh show before it is pressed.
    for (auto [keycode, want] : {std::pair{ALLEGRO_KEY_ENTER, EXIT_CONFIRM_YES}, {ALLEGRO_KEY_ESCAPE, EXIT_CONFIRM_CANCEL}}) {
        exit_confirm_show(&menu, kScreenW, kScreenH);
        press(keycode);
        EXPECT_EQ(exit_confirm_poll(&menu), want) << "key " << keycode;
        EXPECT_EQ(exit_confirm_poll(&menu), EXIT_CONFIRM_NONE);
    }
    // Closing without a choice must leave no result behind for a later poll.
    exit_confirm_show(&menu, kScreenW, kScreenH);
    exit_confirm_hide(&menu);
    EXPECT_EQ(exit_confirm_poll(&menu), EXIT_CONFIRM_NONE);
}

TEST_F(GameMenu, AboutHasNineLinesThreeGapsAndItsCloseAtTwoHundredNine) {
    EXPECT_EQ(about_ui_close_y(), 209);
    LogCapture log(6);
    about_ui_show(&about, kScreenW, kScreenH);
    EXPECT_TRUE(log.has("about_ui: shown (Vaskoro RPG 1.0.0, protocol v79)"));
    const N_GUI_WINDOW *w = window(about.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 560);
    // The height is 70 more than the Close button's top: 209 + 70 = 279.
    EXPECT_FLOAT_EQ(w->h, 279);
    EXPECT_FLOAT_EQ(w->x, (kScreenW - 560) / 2.0f);
    EXPECT_EQ(w->flags, 0x40);
    EXPECT_EQ(w->z_order, 4);
    int labels = 0;
    std::string first, second;
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        // Skipping other widget types keeps the Close button out of the count of nine.
        if (wd->type != N_GUI_TYPE_LABEL) continue;
        if (labels == 0) first = label_text(wd->id);
        if (labels == 1) second = label_text(wd->id);
        labels++;
    }
    EXPECT_EQ(labels, 9);
    EXPECT_EQ(first, "Vaskoro RPG 1.0.0");
    EXPECT_EQ(second, "Network protocol version 79");
    const N_GUI_WIDGET *close = n_gui_get_widget(ctx, about.btn_close);
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->x, 220);
    // The same 209 that about_ui_close_y reported, so the computed position and the placed button
    // cannot drift apart.
    EXPECT_FLOAT_EQ(close->y, 209);

    /* a second show replaces the window instead of ignoring the call */
    const int old = about.win_id, windows = window_count();
    about_ui_show(&about, kScreenW, kScreenH);
    // A new id, a null lookup of the old one and an unchanged total together show that the first
    // window was destroyed, not just closed under the second.
    EXPECT_NE(about.win_id, old);
    EXPECT_EQ(window(old), nullptr);
    EXPECT_EQ(window_count(), windows);

    // Replacing the window must not count as the player closing it, so nothing is reported until
    // Escape is pressed.
    EXPECT_EQ(about_ui_poll_close(&about), 0);
    press(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(about_ui_poll_close(&about), 1);
    EXPECT_EQ(about_ui_poll_close(&about), 0);
    about_ui_hide(&about);
    EXPECT_FALSE(about_ui_is_active(&about));
    EXPECT_FALSE(n_gui_window_is_open(ctx, about.win_id));
}

} // namespace
