/* A new account led through the tutorial by the stand-in: each step moves
 * on when the player does what it asks, in a player's order (a walk, the
 * inventory opened, the sword wielded, then an attack on a wolf, a quest
 * accepted), an action out of turn moves nothing, and the last step ends
 * the ribbon (0) for good, kept across a login. */
#include "fight_fixture.h"
#include "tutorial.h"

namespace {

class TutorialSteps : public FightTest {
  protected:
    /* The steps p was told at index from or later. */
    static std::vector<int> told(const Player &p, size_t from) {
        std::vector<int> out;
        for (const BotMsg &m : p.of(MSG_TUTORIAL_STEP, from)) out.push_back(m.ints.empty() ? -1 : m.ints[0]);
        return out;
    }
};

TEST_F(TutorialSteps, ANewAccountWalksEveryStepToTheEnd) {
    start([](const fs::path &r) {
        trim_pack(r, 1, true);
        wolf_stat(r, "aggro_range", 0);
        wolf_stat(r, "hp", 1); /* the first swing ends it: no fight back */
    });
    Player a;
    enter(a, "pupil");
    EXPECT_EQ(told(a, 0), std::vector<int>{1});

    /* out of turn: wielding at step 1 moves nothing */
    size_t from = a.seen.size();
    wield(a, "short_sword");
    EXPECT_TRUE(told(a, from).empty());
    send(a, MSG_EQUIP_WEAPON, {-1});
    barrier(a);

    /* 1: a walk */
    const Pos at = a.where(a.eid);
    from = a.seen.size();
    send(a, MSG_MOVE_TO, {(int)at.x, (int)at.y + 2});
    barrier(a);
    EXPECT_EQ(told(a, from), std::vector<int>{TUTORIAL_STEP_OPEN_INVENTORY});

    /* 2: the inventory opened */
    from = a.seen.size();
    send(a, MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY});
    barrier(a);
    EXPECT_EQ(told(a, from), std::vector<int>{TUTORIAL_STEP_EQUIP});

    /* 3: the sword wielded, before any wolf */
    from = a.seen.size();
    wield(a, "short_sword");
    EXPECT_EQ(told(a, from), std::vector<int>{TUTORIAL_STEP_ATTACK});

    /* 4: an attack on the wolf, sword in hand */
    const int wolf = a.npc("wolf");
    ASSERT_GE(wolf, 2048);
    from = a.seen.size();
    send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
    ASSERT_TRUE(pump(a, [&] { return !told(a, from).empty(); }, 600)) << "the attack never moved the step";
    EXPECT_EQ(told(a, from), std::vector<int>{TUTORIAL_STEP_ACCEPT_QUEST});

    /* 5: a quest accepted at the elder: the ribbon goes */
    const int elder = a.npc("elder");
    ASSERT_GE(elder, 2048);
    from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {elder});
    const BotMsg offer = pump_for(a, MSG_QUEST_OFFER, from, 1200);
    ASSERT_FALSE(offer.strs.empty());
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {offer.strs[0]});
    barrier(a);
    EXPECT_EQ(told(a, from), std::vector<int>{0});

    /* finished for good */
    logout(a);
    EXPECT_NE(account_text(a.name).find("\"tutorial\":6"), std::string::npos) << account_text(a.name);
    relogin(a);
    EXPECT_TRUE(told(a, 0).empty());
}

/* The guide says the Elder's quest ends the tutorial: taken before its
 * step (here at the first), the ribbon goes at once and never comes back,
 * the quest turned in or not; and an account left part-way through whose
 * log already holds a quest hears the end at its next entry. */
TEST_F(TutorialSteps, TheEldersQuestTakenEarlyEndsIt) {
    start();
    Player a, b;
    enter(a, "hasty");
    EXPECT_EQ(told(a, 0), std::vector<int>{1});
    const int elder = a.npc("elder"), villager = a.npc("villager");
    size_t from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {elder});
    pump_for(a, MSG_QUEST_OFFER, from);
    send(a, MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    barrier(a);
    EXPECT_EQ(told(a, from), std::vector<int>{0});
    /* turned in early: nothing more of the tutorial */
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {villager});
    send(a, MSG_NPC_INTERACT, {elder});
    pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    send(a, MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY});
    wield(a, "short_sword");
    barrier(a);
    EXPECT_TRUE(told(a, from).empty());
    logout(a);
    EXPECT_NE(account_text(a.name).find("\"tutorial\":6"), std::string::npos) << account_text(a.name);
    relogin(a);
    EXPECT_TRUE(told(a, 0).empty());

    /* an account at the sword whose log holds the Elder's quest already */
    enter(b, "returning");
    logout(b);
    const fs::path file = account_file(b.name);
    cJSON *acc = read_json(file);
    set_number(acc, "tutorial", TUTORIAL_STEP_EQUIP);
    cJSON *q = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(acc, "character"), "quests");
    cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(q, "completed"), cJSON_CreateString("greet_villager"));
    write_json(file, acc);
    relogin(b);
    EXPECT_EQ(told(b, 0), std::vector<int>{0});
}

/* Only the Elder's quest ends it, as the guide and the last step say: the
 * Scout's quest taken at the first step leaves the ribbon where it was, at
 * that login and the next, and the Elder's taken afterwards ends it. */
TEST_F(TutorialSteps, AnotherNpcsQuestLeavesTheStepAsked) {
    start();
    Player a;
    enter(a, "sidetracked");
    EXPECT_EQ(told(a, 0), std::vector<int>{TUTORIAL_STEP_WALK});
    const int scout = a.npc("scout"), elder = a.npc("elder");
    ASSERT_GE(scout, 2048);
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {scout});
    const BotMsg offer = pump_for(a, MSG_QUEST_OFFER, from, 1200);
    ASSERT_FALSE(offer.strs.empty());
    ASSERT_EQ(offer.strs[0], "west_road");
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"west_road"});
    pump_for(a, MSG_QUEST_LOG_SYNC, from);
    barrier(a);
    EXPECT_TRUE(told(a, from).empty());
    logout(a);
    relogin(a);
    EXPECT_EQ(told(a, 0), std::vector<int>{TUTORIAL_STEP_WALK});

    from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {elder});
    pump_for(a, MSG_QUEST_OFFER, from, 1200);
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    barrier(a);
    EXPECT_EQ(told(a, from), std::vector<int>{TUTORIAL_STEP_HIDDEN});
}

/* A player who opens the bag and takes the sword in hand before the
 * ribbon asks is not asked for either: the walk of step 1 goes straight to
 * the attack. A sword wielded and put away again is still asked for. */
TEST_F(TutorialSteps, WhatWasDoneBeforeItsStepIsNotAskedFor) {
    start([](const fs::path &r) { trim_pack(r, 1, true); });
    Player a, b;
    enter(a, "eager");
    enter(b, "undecided");
    EXPECT_EQ(told(a, 0), std::vector<int>{1});
    send(a, MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY});
    wield(a, "short_sword");
    send(b, MSG_TUTORIAL_EVENT, {TUTORIAL_EVENT_INVENTORY});
    wield(b, "short_sword");
    send(b, MSG_EQUIP_WEAPON, {-1});
    barrier(b);
    for (Player *p : {&a, &b}) {
        const Pos at = p->where(p->eid);
        const size_t from = p->seen.size();
        send(*p, MSG_MOVE_TO, {(int)at.x, (int)at.y + 2});
        barrier(*p);
        EXPECT_EQ(told(*p, from), std::vector<int>{p == &a ? TUTORIAL_STEP_ATTACK : TUTORIAL_STEP_EQUIP}) << p->name;
    }
}

} // namespace
