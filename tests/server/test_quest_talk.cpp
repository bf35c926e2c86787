/* Talking to the stand-in's quest givers with a bot on the test's clock: a
 * walk to talk (150) reaches the Guard on its round every time, and
 * another walk asked for on the way calls it off; a talk
 * from afar is told "too far" before anything else, whoever is asked; a
 * quest giver stands still while its offer is open, so Accept finds it in
 * reach, and walks on once the player has taken it or gone; the merchant's
 * quest is offered beside its shop, never in its place. */
#include "fight_fixture.h"

namespace {

class QuestTalk : public FightTest {
  protected:
    /* The keys of the System lines p got at index from or later. */
    static std::vector<std::string> lines(const Player &p, size_t from) {
        std::vector<std::string> out;
        for (const BotMsg &m : p.of(MSG_CHAT_RECV, from))
            if (m.strs.size() > 1) out.push_back(m.strs[1]);
        return out;
    }
    /* The NPC's path messages (304) at index from or later. */
    static size_t walks(const Player &p, int npc, size_t from) { return p.of(MSG_NPC_PATH, from, npc).size(); }
    /* p's account holds the Guard's quest as turned in (out, the file
     * edited, in again). */
    void guard_quest_done(Player &p) {
        logout(p);
        edit_character(data_dir(), p.name, [](cJSON *ch) {
            cJSON *done = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ch, "quests"), "completed");
            cJSON_AddItemToArray(done, cJSON_CreateString("wolf_hunt"));
        });
        relogin(p);
    }
};

TEST_F(QuestTalk, AWalkToTalkReachesTheGuardOnItsRoundEveryTime) {
    start();
    Player a;
    enter(a, "caller");
    const int guard = a.npc("guard");
    ASSERT_GE(guard, 2048);
    /* three rounds, each from somewhere else while the Guard walks its round */
    const std::pair<int, int> from_tiles[] = {{48, 48}, {40, 42}, {52, 41}};
    for (const auto &tile : from_tiles) {
        SCOPED_TRACE("from " + std::to_string(tile.first) + "," + std::to_string(tile.second));
        send(a, MSG_MOVE_TO, {tile.first, tile.second});
        ASSERT_TRUE(pump(a, [&] { return (int)a.where(a.eid).x == tile.first && (int)a.where(a.eid).y == tile.second; },
                         600));
        /* the Guard walks again once nobody talks with it */
        const size_t idle = a.seen.size();
        ASSERT_TRUE(pump(a, [&] { return walks(a, guard, idle) > 0; }, 600)) << "the Guard never walked on";
        const size_t from = a.seen.size();
        send(a, MSG_MOVE_TO_INTERACT, {guard});
        ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_QUEST_OFFER, from).empty() || !lines(a, from).empty(); }, 1200));
        EXPECT_EQ(a.of(MSG_QUEST_OFFER, from).size(), 1u);
        EXPECT_TRUE(lines(a, from).empty()) << lines(a, from).front();
        /* the walk stopped once in reach, short of the Guard's own tile
         * where its route led: its path was cancelled */
        const std::vector<BotMsg> route = a.of(MSG_NPC_PATH, from, a.eid);
        ASSERT_FALSE(route.empty());
        bool stopped = false;
        for (const BotMsg &m : a.of(MSG_NPC_PATH_CANCEL, from, a.eid)) stopped |= m.ints.at(1) == route.back().ints.at(1);
        EXPECT_TRUE(stopped);
        /* in reach indeed: the offer is taken (and given up for the next round) */
        const size_t taken = a.seen.size();
        send(a, MSG_QUEST_ACCEPT, {}, {"wolf_hunt"});
        send(a, MSG_QUEST_ABANDON_REQ, {}, {"wolf_hunt"});
        barrier(a);
        EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, taken).size(), 2u);
        EXPECT_TRUE(lines(a, taken).empty()) << lines(a, taken).front();
    }
}

/* A walk elsewhere asked for on the way calls the talk off: the player
 * ends where it asked, is neither pulled back nor told anything. */
TEST_F(QuestTalk, AnotherWalkCallsTheWalkToTalkOff) {
    start();
    Player a;
    enter(a, "fickle");
    const int guard = a.npc("guard");
    const size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {guard});
    tick();
    send(a, MSG_MOVE_TO, {48, 54});
    ASSERT_TRUE(pump(a, [&] { return (int)a.where(a.eid).x == 48 && (int)a.where(a.eid).y == 54; }, 600));
    seconds(3.0);
    barrier(a);
    EXPECT_TRUE(a.of(MSG_QUEST_OFFER, from).empty());
    EXPECT_TRUE(lines(a, from).empty()) << lines(a, from).front();
    EXPECT_EQ((int)a.where(a.eid).y, 54) << "pulled back towards the Guard";
}

TEST_F(QuestTalk, ATalkFromAfarIsToldTooFarBeforeAnythingElse) {
    start([](const fs::path &r) {
        trim_pack(r, 1, true);
        wolf_stat(r, "aggro_range", 0);
        move_spawn(r, 70, 38); /* east of the wall, far from every friendly figure */
    });
    Player a;
    enter(a, "shouter");
    /* one without a dialog or a shop, one with a dialog, a merchant, a quest giver */
    for (const char *who : {"guard", "villager", "merchant", "elder"}) {
        SCOPED_TRACE(who);
        const int npc = a.npc(who);
        ASSERT_GE(npc, 2048);
        const size_t from = a.seen.size();
        send(a, MSG_NPC_INTERACT, {npc});
        barrier(a);
        EXPECT_EQ(lines(a, from), std::vector<std::string>{"server.npc.too_far"});
        EXPECT_TRUE(a.of(MSG_QUEST_OFFER, from).empty());
        EXPECT_TRUE(a.of(MSG_NPC_DIALOG, from).empty());
        EXPECT_TRUE(a.of(MSG_SHOP_OPEN, from).empty());
    }
}

TEST_F(QuestTalk, AQuestGiverStandsStillWhileItsOfferIsOpen) {
    start();
    Player a;
    enter(a, "ponderer");
    const int guard = a.npc("guard");
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {guard});
    pump_for(a, MSG_QUEST_OFFER, from, 1200);
    barrier(a);
    const Pos at = a.where(guard);

    /* ten seconds to read the offer: the Guard waits where it stands */
    const size_t offered = a.seen.size();
    seconds(10.0);
    barrier(a);
    EXPECT_EQ(walks(a, guard, offered), 0u);
    EXPECT_FLOAT_EQ(a.where(guard).x, at.x);
    EXPECT_FLOAT_EQ(a.where(guard).y, at.y);
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"wolf_hunt"});
    barrier(a);
    EXPECT_TRUE(lines(a, from).empty()) << lines(a, from).front();
    ASSERT_FALSE(a.of(MSG_QUEST_LOG_SYNC, from).empty());
    EXPECT_EQ(a.of(MSG_QUEST_LOG_SYNC, from).back().strs, (std::vector<std::string>{"wolf_hunt", "hunt"}));

    /* taken: the Guard goes back to its round */
    from = a.seen.size();
    EXPECT_TRUE(pump(a, [&] { return walks(a, guard, from) > 0; }, 200)) << "the Guard stood on for good";
}

TEST_F(QuestTalk, TheMerchantsQuestIsOfferedBesideItsShop) {
    start();
    Player a;
    enter(a, "customer");
    guard_quest_done(a);
    const int merchant = a.npc("merchant");
    ASSERT_GE(merchant, 2048);
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {merchant});
    pump_for(a, MSG_QUEST_OFFER, from, 1200);
    barrier(a);
    EXPECT_EQ(a.of(MSG_QUEST_OFFER, from).back().strs, std::vector<std::string>{"merchant_supplies"});
    EXPECT_EQ(a.of(MSG_SHOP_OPEN, from, merchant).size(), 1u);

    /* the offer declined (the client says nothing): the next talk offers
     * it again, and the shop opens again */
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {merchant});
    barrier(a);
    EXPECT_EQ(a.of(MSG_QUEST_OFFER, from).size(), 1u);
    EXPECT_EQ(a.of(MSG_SHOP_OPEN, from, merchant).size(), 1u);
    from = a.seen.size();
    send(a, MSG_SHOP_BUY, {merchant, 2, 5}); /* five arrows */
    barrier(a);
    ASSERT_FALSE(a.of(MSG_SHOP_BUY_ACK, from).empty());
    EXPECT_EQ(a.of(MSG_SHOP_BUY_ACK, from).back().ints, std::vector<int>{1});

    /* taken: a talk opens the shop alone */
    send(a, MSG_QUEST_ACCEPT, {}, {"merchant_supplies"});
    barrier(a);
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {merchant});
    barrier(a);
    EXPECT_TRUE(a.of(MSG_QUEST_OFFER, from).empty());
    EXPECT_EQ(a.of(MSG_SHOP_OPEN, from, merchant).size(), 1u);
}

/* A talk that does what a quest's stage asks ("Speak with the villager")
 * is a talk all the same: the stage moves on and the villager says his
 * words, as he does to anyone; the elder, who takes the report, pays. */
TEST_F(QuestTalk, TheOneAQuestSendsYouToSpeaksAsTheStageIsDone) {
    start();
    Player a;
    enter(a, "listener");
    const int elder = a.npc("elder"), villager = a.npc("villager");
    ASSERT_GE(elder, 2048);
    ASSERT_GE(villager, 2048);
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {elder});
    pump_for(a, MSG_QUEST_OFFER, from, 1200);
    barrier(a);
    ASSERT_EQ(a.of(MSG_QUEST_OFFER, from).back().strs, std::vector<std::string>{"greet_villager"});
    send(a, MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    barrier(a);

    from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {villager});
    pump_for(a, MSG_NPC_DIALOG, from, 1200);
    barrier(a);
    ASSERT_FALSE(a.of(MSG_QUEST_UPDATE, from).empty()) << "the stage did not move on";
    EXPECT_EQ(a.of(MSG_QUEST_UPDATE, from).back().strs, (std::vector<std::string>{"greet_villager", "report"}));
    const std::vector<BotMsg> said = a.of(MSG_NPC_DIALOG, from, villager);
    ASSERT_EQ(said.size(), 1u) << "the villager said nothing";
    EXPECT_EQ(said[0].strs.at(1), "dialog.villager.greet");
    EXPECT_TRUE(lines(a, from).empty()) << "no \"nothing to say\" beside his words";

    from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {elder});
    pump_for(a, MSG_QUEST_TURNIN_ACK, from, 1200);
    barrier(a);
    EXPECT_EQ(a.of(MSG_QUEST_TURNIN_ACK, from).size(), 1u);
}

} // namespace
