/* The stat allocation window on a headless GUI context, clicked through the
 * toolkit: tentative points within the free ones, Confirm's one request per
 * point read off the send path, Reset winning over Confirm, a second
 * Confirm sending nothing while every point is in flight, the answers, the
 * preview, and the stat tooltips by name. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books.h"
#include "combat/combat_hud.h"
#include "log_capture.h"
#include "msg_types.h"
#include "skill_def.h"
#include "ui/stat_ui.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;

constexpr int STR = 0, DEX = 1, CON = 2, INT = 3, WIS = 4;

class StatWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        stat_ui_init(&ui, gui, 1920, 1080);
    }
    void TearDown() override {
        stat_ui_destroy(&ui);
        WindowTest::TearDown();
    }
    /* Shown with `points` free points over base stats of 10. */
    void show(int points) {
        const BaseStats base{10, 10, 10, 10, 10, 10};
        stat_ui_update_stats(&ui, 3, points, &base, nullptr, nullptr);
        stat_ui_toggle(&ui);
        ASSERT_GE(ui.win_id, 0);
    }
    /* One click and the pass that follows it. */
    void press(int widget_id) {
        click(widget_id);
        stat_ui_submit(&ui, q.netw());
    }
    StatUI ui;
};

TEST_F(StatWindow, TentativePointsStayWithinTheFreeOnes) {
    show(2);
    press(ui.btn_plus[STR]);
    press(ui.btn_plus[STR]);
    press(ui.btn_plus[DEX]); /* a third "+" */
    EXPECT_EQ(ui.pending[STR], 2);
    EXPECT_EQ(ui.pending[DEX], 0);
    EXPECT_EQ(ui.pending_total, 2);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_points), "Unspent Points: 0");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_stat_val[STR]), "12 (+2)");
    press(ui.btn_minus[STR]);
    EXPECT_EQ(ui.pending[STR], 1);
    EXPECT_TRUE(g_sent.empty());
}

/* A "+" that places nothing says why, over the player (and, with this
 * window over the player, in its status line: test_notice_echo); a "+"
 * that places a point says nothing. */
TEST_F(StatWindow, APlusWithNoPointLeftSaysWhy) {
    show(0);
    EXPECT_LT(ui.btn_plus[STR], 0) << "no point to place: no + and -";
    EXPECT_LT(ui.btn_minus[STR], 0);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "No unspent points: you gain more with every level.");
    EXPECT_EQ(ui.pending_total, 0);
    combat_hud_clear_texts();
    stat_ui_update_stats(&ui, 3, 1, nullptr, nullptr, nullptr);
    stat_ui_submit(&ui, q.netw());
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "");
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_minus[STR])) << "nothing to take back yet";
    press(ui.btn_plus[STR]);
    EXPECT_EQ(window_test::last_notice(), "") << "a point placed is its own answer";
    press(ui.btn_plus[DEX]);
    EXPECT_EQ(window_test::last_notice(), "Every unspent point is placed: Confirm them, or take one back.");
    /* the window has a status line under the preview, above the buttons */
    float sx, sy, sw, sh, bx, by, bw, bh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.lbl_status, &sx, &sy, &sw, &sh));
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.btn_confirm, &bx, &by, &bw, &bh));
    EXPECT_LE(sy + sh, by);
}

/* After Confirm the window no longer asks for it: the status line that
 * said "Confirm them" is cleared, and once the server has taken every
 * point there is no + or - left, the status line saying why. */
TEST_F(StatWindow, AfterConfirmNothingAsksForMore) {
    show(1);
    press(ui.btn_plus[STR]);
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_minus[STR]));
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_minus[DEX])) << "no DEX point to take back";
    press(ui.btn_plus[DEX]);
    EXPECT_EQ(window_test::last_notice(), "Every unspent point is placed: Confirm them, or take one back.");
    /* what the notice's echo writes here when this window lies over the player */
    game_window_copy(ui.status, sizeof(ui.status), "Every unspent point is placed: Confirm them, or take one back.");
    press(ui.btn_confirm);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "");
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_minus[STR])) << "a point on its way is not taken back";
    stat_ui_handle_assign_ack(&ui, 1, STR, 11, 0);
    stat_ui_submit(&ui, q.netw());
    EXPECT_EQ(ui.pending_total, 0);
    for (int i = 0; i < STAT_UI_STATS; i++) {
        EXPECT_LT(ui.btn_plus[i], 0) << i;
        EXPECT_LT(ui.btn_minus[i], 0) << i;
    }
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_status), "No unspent points: you gain more with every level.");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_stat_val[STR]), "11");
}

/* Reset puts back points placed and not yet confirmed: with none it is
 * greyed as Confirm is (lit, it looked like an undo of what Confirm spent
 * for good); a point placed lights both, and Reset greys them again. */
TEST_F(StatWindow, ResetIsGreyedWithNoPointPlaced) {
    for (int points : {0, 2}) {
        SCOPED_TRACE(points);
        ui.visible = 0;
        show(points);
        EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_reset)) << "nothing placed";
        EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_confirm));
    }
    press(ui.btn_plus[STR]);
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_reset));
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_confirm));
    press(ui.btn_reset);
    EXPECT_EQ(ui.pending_total, 0);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_reset));
    press(ui.btn_plus[STR]);
    press(ui.btn_confirm);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_reset)) << "the point on its way is Confirm's, not Reset's";
}

TEST_F(StatWindow, ConfirmSendsOneRequestPerPointInStatOrder) {
    show(4);
    press(ui.btn_plus[WIS]);
    for (int i = 0; i < 3; i++) press(ui.btn_plus[STR]);
    LogCapture log(6);
    press(ui.btn_confirm);
    ASSERT_EQ(g_sent.size(), 4u);
    const int s = g_sent[0].ints[0];
    const int want[4][2] = {{s, STR}, {s + 1, STR}, {s + 2, STR}, {s + 3, WIS}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(g_sent[k].type, MSG_STAT_ASSIGN);
        EXPECT_EQ(g_sent[k].ints, (std::vector<int>{want[k][0], want[k][1]}));
    }
    EXPECT_TRUE(log.has("stat_ui: sent 4 stat assignments"));
    /* the points stay tentative until answered; a second Confirm sends none again */
    EXPECT_EQ(ui.pending_total, 4);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_confirm));
    ui.action_confirm = 1;
    stat_ui_submit(&ui, q.netw());
    EXPECT_EQ(g_sent.size(), 4u);
}

TEST_F(StatWindow, ResetAndConfirmInOnePassSendNothing) {
    show(3);
    press(ui.btn_plus[CON]);
    ui.action_reset = ui.action_confirm = 1;
    stat_ui_submit(&ui, q.netw());
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(ui.pending_total, 0);
}

TEST_F(StatWindow, AnswersSpendTheirPointOrPutItBackForConfirm) {
    show(2);
    press(ui.btn_plus[DEX]);
    press(ui.btn_plus[DEX]);
    press(ui.btn_confirm);
    ASSERT_EQ(g_sent.size(), 2u);
    /* DEX now 13 over base 10 and no rebirth bonus */
    stat_ui_handle_assign_ack(&ui, 1, DEX, 13, 1);
    EXPECT_EQ(ui.bonus_stats.dex, 3);
    EXPECT_EQ(ui.dist_points, 1);
    EXPECT_EQ(ui.pending[DEX], 1);
    /* the other point is refused: still tentative, and Confirm sends it again */
    stat_ui_handle_assign_ack(&ui, 0, DEX, 0, 1);
    EXPECT_EQ(ui.pending[DEX], 1);
    stat_ui_submit(&ui, q.netw());
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_confirm));
    press(ui.btn_confirm);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(fields(g_sent[2]), (std::vector<int>{DEX}));
}

TEST_F(StatWindow, SyncsBetweenTheAnswersNeverLetMorePointsGoOutThanConfirmed) {
    const BaseStats base{10, 10, 10, 10, 10, 10};
    show(5);
    for (int i = 0; i < 3; i++) press(ui.btn_plus[STR]);
    press(ui.btn_confirm);
    ASSERT_EQ(g_sent.size(), 3u);
    /* each answer is followed by the server's stat sync; Confirm pressed after every pair */
    for (int k = 1; k <= 3; k++) {
        stat_ui_handle_assign_ack(&ui, 1, STR, 10 + k, 5 - k);
        const BaseStats bonus{k, 0, 0, 0, 0, 0};
        stat_ui_update_stats(&ui, 3, 5 - k, &base, &bonus, nullptr);
        ui.action_confirm = 1;
        stat_ui_submit(&ui, q.netw());
        EXPECT_EQ(g_sent.size(), 3u) << "after answer " << k;
        EXPECT_EQ(ui.pending[STR], 3 - k);
        EXPECT_EQ(ui.in_flight[STR], 3 - k);
        EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_confirm)) << "after answer " << k;
    }
    EXPECT_EQ(ui.dist_points, 2);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_stat_val[STR]), "13");
}

TEST_F(StatWindow, PreviewIsTheCombatRulesOfTheTotalsWithTentativePoints) {
    show(5);
    press(ui.btn_plus[CON]);
    press(ui.btn_plus[CON]);
    press(ui.btn_plus[INT]);
    press(ui.btn_plus[WIS]);
    int hp = 0, mana = 0;
    float hpr = 0, manar = 0;
    stat_ui_preview(&ui, &hp, &mana, &hpr, &manar);
    EXPECT_EQ(hp, combat_calc_hp_max(12));
    EXPECT_EQ(mana, combat_calc_mana_max(11));
    EXPECT_FLOAT_EQ(hpr, combat_calc_hp_regen(12));
    EXPECT_FLOAT_EQ(manar, combat_calc_mana_regen(11));
    char want[64];
    std::snprintf(want, sizeof(want), "HP Max: %d", combat_calc_hp_max(12));
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_preview[0]), want);
    std::snprintf(want, sizeof(want), "Mana Regen: %.1f/s", (double)combat_calc_mana_regen(11));
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_preview[3]), want);
}

/* The learned passive skills count as the server fights with them: Iron
 * Skin's CON in the value and the preview, Stealth's DEX in the value; the
 * spent points stay the server's, and the totals are the shared rule's. */
TEST_F(StatWindow, PassiveSkillsCountInTheValuesAndThePreview) {
    ASSERT_GT(skill_defs_load((std::string(VASKORO_SOURCE_DIR) + "/assets/skills").c_str()), 0);
    Skillbook book;
    skillbook_init(&book);
    skillbook_add(&book, "stealth");
    skillbook_add(&book, "iron_skin");
    skillbook_add(&book, "power_strike");
    stat_ui_set_skills_ref(&ui, &book);
    const BaseStats base{10, 10, 10, 10, 10, 10}, spent{0, 0, 2, 0, 0, 0}, rebirth{0, 1, 0, 0, 0, 0};
    stat_ui_update_stats(&ui, 3, 1, &base, &spent, &rebirth);
    stat_ui_toggle(&ui);
    ASSERT_GE(ui.win_id, 0);
    const BaseStats bonus = combat_stats_character_bonus(&spent, &rebirth, &book);
    EXPECT_EQ(bonus.dex, 2) << "rebirth and stealth";
    EXPECT_EQ(bonus.con, 3) << "spent and iron skin";
    for (int i = 0; i < 6; i++) EXPECT_EQ(stat_ui_total(&ui, i), 10 + base_stats_get(&bonus, i)) << i;
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_stat_val[CON]), "13");
    int hp = 0;
    stat_ui_preview(&ui, &hp, nullptr, nullptr, nullptr);
    EXPECT_EQ(hp, combat_calc_hp_max(13));
    /* the point's answer carries the total without the skills */
    press(ui.btn_plus[DEX]);
    press(ui.btn_confirm);
    stat_ui_handle_assign_ack(&ui, 1, DEX, 12, 0);
    EXPECT_EQ(ui.bonus_stats.dex, 1);
    EXPECT_EQ(stat_ui_total(&ui, DEX), 13);
    stat_ui_set_skills_ref(&ui, nullptr);
    EXPECT_EQ(stat_ui_total(&ui, CON), 12);
    skill_defs_clear();
}

TEST_F(StatWindow, ShowingAgainForgetsTentativeAndInFlightPoints) {
    show(2);
    press(ui.btn_plus[STR]);
    press(ui.btn_confirm);
    stat_ui_toggle(&ui);
    stat_ui_toggle(&ui);
    EXPECT_EQ(ui.pending_total, 0);
    EXPECT_EQ(ui.in_flight[STR], 0);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_confirm));
}

TEST(StatTooltips, MatchTheFirstThreeLettersOfAStatName) {
    const std::string dex = client_stat_tooltip(1);
    EXPECT_NE(dex.find("Dexterity"), std::string::npos);
    const struct {
        const char *name;
        std::string want;
    } cases[] = {{"dexterity", dex}, {"DEX", dex}, {"Strength", client_stat_tooltip(0)}, {"st", ""},
                 {"", ""},           {nullptr, ""}, {"luck", ""}};
    for (const auto &c : cases) EXPECT_EQ(client_stat_tooltip_for_name(c.name), c.want) << (c.name ? c.name : "null");
    EXPECT_STREQ(client_stat_tooltip(6), "");
    EXPECT_STREQ(client_stat_tooltip(-1), "");
}

} // namespace
