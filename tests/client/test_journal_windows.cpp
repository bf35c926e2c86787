/* The quest log and the two books within the in-world event handling, on a
 * headless context: J, K and L toggle them, each Escape closes the one in
 * front (a window clicked comes to the front), one at a time, before the
 * target is dropped and the exit confirmation is asked for; the two books
 * open side by side on a 1000 x 600 screen,
 * their messages reach them through the window route, an accepted offer
 * goes out on the pass after the click, and the entity collection's hook
 * hands out the quest log's markers. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_repeat.h"
#include "entity/entity_collect.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "msg_types.h"
#include "quest_def.h"
#include "combat/target.h"
#include "world/journal_windows.h"
#include "world_input_fixture.h"
#include "world_windows.h"

namespace {

using window_test::g_sent;

class JournalInput : public window_test::WorldInputTest {
  protected:
    void SetUp() override {
        WorldInputTest::SetUp();
        quest_defs_clear();
        QuestDef d{};
        std::snprintf(d.quest_id, sizeof(d.quest_id), "errand");
        std::snprintf(d.giver_npc, sizeof(d.giver_npc), "elder");
        d.stage_count = 1;
        std::snprintf(d.stages[0].stage_id, 64, "go");
        d.stages[0].type = STAGE_TALK_TO;
        std::snprintf(d.stages[0].target_id, 64, "villager");
        std::snprintf(d.stages[0].advances_to, 64, "COMPLETE");
        ASSERT_NE(quest_defs_append(&d), nullptr);
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
        inventory_ui_init(&inv, gui, font, 1920, 1080);
        quest_ui_init(&quest, gui, font, 1920, 1080);
        spellbook_ui_init(&spells, gui, font, 1920, 1080);
        spellbook_ui_set_hotbar_ref(&spells, &hb);
        skillbook_ui_init(&skills, gui, font, 1920, 1080);
        skillbook_ui_set_hotbar_ref(&skills, &hb);
        journal = JournalWindows{&quest, &spells, &skills};
        windows = WorldWindows{&inv, nullptr, &hb, nullptr, nullptr, &journal};
        wire_world_input(&inv, &hb);
        wi.journal = &journal;
    }
    void TearDown() override {
        journal_windows_install_markers(nullptr);
        skillbook_ui_destroy(&skills);
        spellbook_ui_destroy(&spells);
        quest_ui_destroy(&quest);
        inventory_ui_destroy(&inv);
        hotbar_ui_destroy(&hb);
        quest_defs_clear();
        WorldInputTest::TearDown();
    }
    int route(int type, std::vector<int> ints, std::vector<std::string> strs) {
        const WireMsg m = wire(type, std::move(ints), std::move(strs));
        return world_windows_route(type, m.get(), &windows);
    }
    HotbarUI hb;
    InventoryUI inv;
    QuestUI quest;
    SpellbookUI spells;
    SkillbookUI skills;
    JournalWindows journal;
    WorldWindows windows;
};

TEST_F(JournalInput, KeysToggleAndEachEscapeClosesTheWindowInFront) {
    target_set(5);
    key(ALLEGRO_KEY_J);
    key(ALLEGRO_KEY_K);
    key(ALLEGRO_KEY_L);
    key(ALLEGRO_KEY_I);
    EXPECT_TRUE(quest.visible && spells.visible && skills.visible && inv.visible);
    EXPECT_TRUE(n_gui_window_is_open(gui, quest.win_id));
    /* the spell book raised, as a click on it does */
    n_gui_raise_window(gui, spells.win_id);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(spells.visible) << "the book in front goes first";
    EXPECT_TRUE(quest.visible && skills.visible && inv.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(inv.visible) << "then the last opened";
    EXPECT_TRUE(quest.visible && skills.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(skills.visible);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(quest.visible);
    EXPECT_FALSE(n_gui_window_is_open(gui, quest.win_id));
    EXPECT_EQ(target_get(), 5) << "the windows went before the target";
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(target_get(), -1);
    EXPECT_FALSE(wi.exit_confirm_requested);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_TRUE(wi.exit_confirm_requested) << "nothing left to close";
    key(ALLEGRO_KEY_K);
    key(ALLEGRO_KEY_K);
    EXPECT_FALSE(spells.visible);
}

TEST_F(JournalInput, TheTwoBooksOpenSideBySideOnASmallScreen) {
    spellbook_ui_resize(&spells, 1000, 600);
    skillbook_ui_resize(&skills, 1000, 600);
    key(ALLEGRO_KEY_K);
    key(ALLEGRO_KEY_L);
    const N_GUI_WINDOW *a = n_gui_get_window(gui, spells.win_id), *b = n_gui_get_window(gui, skills.win_id);
    ASSERT_TRUE(a && b);
    const bool apart = a->x + a->w <= b->x || b->x + b->w <= a->x || a->y + a->h <= b->y || b->y + b->h <= a->y;
    EXPECT_TRUE(apart) << "spell book " << a->x << "," << a->y << " " << a->w << "x" << a->h << ", skill book " << b->x
                       << "," << b->y << " " << b->w << "x" << b->h;
    for (const N_GUI_WINDOW *w : {a, b})
        EXPECT_TRUE(w->x >= 0 && w->y >= 0 && w->x + w->w <= 1000 && w->y + w->h <= 600) << w->title << " off the screen";
}

TEST_F(JournalInput, MessagesReachTheirWindowAndAnOfferGoesOutOnThePass) {
    EXPECT_EQ(route(MSG_QUEST_LOG_SYNC, {0, 0}, {}), 1);
    EXPECT_EQ(route(MSG_SKILL_LIST_SYNC, {1}, {"stealth"}), 1);
    EXPECT_EQ(skills.skillbook.count, 1);
    EXPECT_EQ(route(MSG_SPELLBOOK_SYNC, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                    {"Fire/firebolt", "Fire/firebolt", "", "", "", "", "", "", "", ""}),
              1);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 0).id, "Fire/firebolt");
    /* the level from the stats sync: 4 ints, three blocks of six, rebirths */
    std::vector<int> stats{7, 0, 100, 0};
    stats.resize(4 + 6 + 6 + 1 + 6, 0);
    EXPECT_EQ(route(MSG_PLAYER_STATS_SYNC, stats, {}), 1);
    EXPECT_EQ(quest.player_level, 7);

    EXPECT_EQ(route(MSG_QUEST_OFFER, {5, 6}, {"errand"}), 1);
    ASSERT_GE(quest.offer_win_id, 0);
    quest.offer_visible = QUEST_OFFER_ACCEPTED; /* as the Accept button leaves it */
    event(ALLEGRO_EVENT_TIMER);
    ASSERT_EQ(window_test::sent_of(MSG_QUEST_ACCEPT).size(), 1u);
    EXPECT_EQ(window_test::sent_of(MSG_QUEST_ACCEPT)[0].strs, std::vector<std::string>{"errand"});

    /* the marker hook answers from the log */
    journal_windows_install_markers(&quest);
    EXPECT_EQ(quest_ui_get_npc_quest_status(&quest, "elder"), 1);
    route(MSG_QUEST_LOG_SYNC, {1, 1, 0, 0}, {"errand", "go"});
    EXPECT_EQ(quest_ui_get_npc_quest_status(&quest, "villager"), 2);
    EXPECT_EQ(route(MSG_CHAT_RECV, {}, {}), 0) << "not a journal message";
}

} // namespace
