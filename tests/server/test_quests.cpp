/* The stand-in server's quests and skill training with headless bots:
 * world entry's quest log and skill book, the elder's quest from offer to
 * turn-in with its stages at the villager and the elder, abandoning, the
 * drillmaster's skill from offer to learned, and the requests bound to
 * what this session was offered (a quest never offered, a skill offered
 * to someone else, a second learn) refused with their keys; the log and
 * the book kept across logins. "Nothing came" is checked after a round
 * trip the server answers in order. */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

class QuestServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override { game_server_stop(&srv); }

    /* A character in the world; what world entry sent stays pending. */
    int enter(GameBot &bot, const std::string &name, bool create = true) {
        if (create) {
            EXPECT_TRUE(bot_create_account(port, name, "secret-" + name));
        }
        const int eid = bot_enter_world(bot, port, name, "secret-" + name, create);
        EXPECT_GE(eid, 0);
        EXPECT_GE(bot.wait_for(MSG_FRIEND_LIST_SYNC).type, 0);
        return eid;
    }
    static int npc(const GameBot &bot, const char *def) {
        for (const BotMsg &m : bot.pending)
            if (m.type == MSG_ENTITY_SPAWN && m.strs.size() > 1 && m.strs[1] == def) return m.ints.at(0);
        return -1;
    }
    static void sync(GameBot &bot) {
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
        ASSERT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    }
    static bool got(const GameBot &bot, int type) {
        for (const BotMsg &m : bot.pending)
            if (m.type == type) return true;
        return false;
    }
    /* The next system chat line's key. */
    static std::string system_key(GameBot &bot) {
        const BotMsg m = bot.wait_for(MSG_CHAT_RECV);
        return m.strs.size() > 1 ? m.strs[1] : "";
    }
    TempWorkdir wd;
    GameServer *srv = nullptr;
    int port = 0;
};

TEST_F(QuestServer, TheEldersQuestFromOfferToReward) {
    GameBot bot;
    enter(bot, "anna");
    const int elder = npc(bot, "elder"), villager = npc(bot, "villager");
    ASSERT_GE(elder, 2048);
    ASSERT_GE(villager, 2048);
    /* world entry: the empty log, the book with the starter passive */
    EXPECT_EQ(bot.wait_for(MSG_QUEST_LOG_SYNC).ints, (std::vector<int>{0, 0}));
    const BotMsg skills = bot.wait_for(MSG_SKILL_LIST_SYNC);
    EXPECT_EQ(skills.ints, std::vector<int>{1});
    EXPECT_EQ(skills.strs, std::vector<std::string>{"stealth"});

    /* a quest never offered to this session is refused */
    LogCapture log(5);
    bot.send(MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    EXPECT_EQ(system_key(bot), "server.quest.not_offered");
    EXPECT_TRUE(log.contains("'anna': request 133 refused: server.quest.not_offered"));
    sync(bot);
    EXPECT_FALSE(got(bot, MSG_QUEST_LOG_SYNC));

    bot.send(MSG_NPC_INTERACT, {elder});
    const BotMsg offer = bot.wait_for(MSG_QUEST_OFFER);
    EXPECT_EQ(offer.ints, (std::vector<int>{40, 15}));
    EXPECT_EQ(offer.strs, std::vector<std::string>{"greet_villager"});
    bot.send(MSG_QUEST_ACCEPT, {}, {"wolf_hunt"});
    EXPECT_EQ(system_key(bot), "server.quest.not_offered") << "only the quest offered";
    bot.send(MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    BotMsg sync131 = bot.wait_for(MSG_QUEST_LOG_SYNC);
    EXPECT_EQ(sync131.ints, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(sync131.strs, (std::vector<std::string>{"greet_villager", "greet"}));
    bot.send(MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    EXPECT_EQ(system_key(bot), "server.quest.not_offered") << "an offer is taken once";

    /* given up, and taken again */
    bot.send(MSG_QUEST_ABANDON_REQ, {}, {"greet_villager"});
    EXPECT_EQ(bot.wait_for(MSG_QUEST_LOG_SYNC).ints, (std::vector<int>{0, 0}));
    bot.send(MSG_QUEST_ABANDON_REQ, {}, {"greet_villager"});
    EXPECT_EQ(system_key(bot), "server.quest.not_in_log");
    bot.send(MSG_NPC_INTERACT, {elder});
    bot.wait_for(MSG_QUEST_OFFER);
    bot.send(MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    bot.wait_for(MSG_QUEST_LOG_SYNC);

    /* the villager's stage, then the report at the elder */
    bot.send(MSG_NPC_INTERACT, {villager});
    const BotMsg update = bot.wait_for(MSG_QUEST_UPDATE);
    EXPECT_EQ(update.strs, (std::vector<std::string>{"greet_villager", "report"}));
    EXPECT_EQ(update.ints, std::vector<int>{0});
    sync(bot);
    EXPECT_TRUE(got(bot, MSG_NPC_DIALOG)) << "the villager says his words as the stage moves on";
    bot.send(MSG_NPC_INTERACT, {elder});
    EXPECT_EQ(bot.wait_for(MSG_QUEST_COMPLETE_NOTIFY).strs, std::vector<std::string>{"greet_villager"});

    /* the report at the one who takes the quest in hands it in on the same
     * word, with the rewards from the definition */
    const BotMsg ack = bot.wait_for(MSG_QUEST_TURNIN_ACK);
    EXPECT_EQ(ack.ints, (std::vector<int>{40, 15, 0}));
    EXPECT_EQ(ack.strs, std::vector<std::string>{"greet_villager"});
    sync131 = bot.wait_for(MSG_QUEST_LOG_SYNC);
    EXPECT_EQ(sync131.ints, (std::vector<int>{0, 1}));
    EXPECT_EQ(sync131.strs, std::vector<std::string>{"greet_villager"});
    const BotMsg xp = bot.wait_for(MSG_XP_GAIN);
    ASSERT_EQ(xp.ints.size(), 5u);
    EXPECT_EQ(xp.ints[0], 40);
    EXPECT_EQ(xp.ints[1], 40);
    const BotMsg inv = bot.wait_for(MSG_INVENTORY_SYNC);
    bool gold = false;
    for (size_t i = 0; i < inv.strs.size(); i++) gold |= inv.strs[i] == "gold";
    EXPECT_TRUE(gold);
    /* done and not repeatable: the elder has nothing more to give */
    bot.send(MSG_NPC_INTERACT, {elder});
    sync(bot);
    EXPECT_FALSE(got(bot, MSG_QUEST_OFFER));

    /* kept with the account */
    bot.send(MSG_DISCONNECT);
    ASSERT_TRUE(bot.wait_closed());
    GameBot again;
    enter(again, "anna", false);
    EXPECT_EQ(again.wait_for(MSG_QUEST_LOG_SYNC).strs, std::vector<std::string>{"greet_villager"});
}

TEST_F(QuestServer, TheDrillmasterTeachesItsSkillOnce) {
    GameBot bot, other;
    enter(bot, "anna");
    enter(other, "bert");
    const int drill = npc(bot, "drillmaster");
    ASSERT_GE(drill, 2048);
    LogCapture log(5);
    /* a learn request without an offer */
    bot.send(MSG_SKILL_LEARN_REQUEST, {-1}, {"power_strike"});
    BotMsg res = bot.wait_for(MSG_SKILL_LEARNED);
    EXPECT_EQ(res.ints, std::vector<int>{0});
    EXPECT_EQ(res.strs, (std::vector<std::string>{"power_strike", "server.skill.not_offered"}));

    bot.send(MSG_NPC_INTERACT, {drill});
    const BotMsg offer = bot.wait_for(MSG_SKILL_LEARN_OFFER);
    /* level 1, active, and the 20 gold Learn costs */
    EXPECT_EQ(offer.ints, (std::vector<int>{1, 0, 20}));
    EXPECT_EQ(offer.strs.at(0), "power_strike");
    EXPECT_EQ(offer.strs.at(1), "Power Strike");
    /* the offer is anna's, not bert's */
    other.send(MSG_SKILL_LEARN_REQUEST, {-1}, {"power_strike"});
    EXPECT_EQ(other.wait_for(MSG_SKILL_LEARNED).ints, std::vector<int>{0});

    bot.pending.clear();
    bot.send(MSG_SKILL_LEARN_REQUEST, {-1}, {"power_strike"});
    res = bot.wait_for(MSG_SKILL_LEARNED);
    EXPECT_EQ(res.ints, std::vector<int>{1});
    EXPECT_EQ(res.strs, (std::vector<std::string>{"power_strike", ""}));
    EXPECT_EQ(bot.wait_for(MSG_SKILL_LIST_SYNC).strs, (std::vector<std::string>{"stealth", "power_strike"}));
    const BotMsg inv = bot.wait_for(MSG_INVENTORY_SYNC);
    /* the kit's 50 gold less the shop's 20 */
    bool paid = false;
    for (size_t i = 0; i < inv.strs.size(); i++)
        if (inv.strs[i] == "gold") paid = inv.ints.at(2 + 3 * i + 2) == 30;
    EXPECT_TRUE(paid);
    /* learned: a second request is no offer, and the trainer has none */
    bot.send(MSG_SKILL_LEARN_REQUEST, {-1}, {"power_strike"});
    EXPECT_EQ(bot.wait_for(MSG_SKILL_LEARNED).strs.at(1), "server.skill.not_offered");
    bot.send(MSG_NPC_INTERACT, {drill});
    sync(bot);
    EXPECT_FALSE(got(bot, MSG_SKILL_LEARN_OFFER));
    EXPECT_TRUE(log.contains("request 229 refused: server.skill.not_offered"));
}

} // namespace
