/* The sample spell trainer on the stand-in with a bot beside it: its list
 * with the server's verdicts, a purchase answered with the bag, the book and
 * then the verdict, and purchases refused with their key and nothing
 * changed (a spell already known, one above the player's level, a skill
 * where no skill is taught, one after closing). */
#include "fight_fixture.h"

namespace {

/* The trainer's world tile in the sample world. */
const int kTrainerX = 46, kTrainerY = 44;

class TrainerServer : public FightTest {
  protected:
    void SetUp() override {
        start([](const fs::path &root) { move_spawn(root, kTrainerX + 1, kTrainerY); });
        enter(me, "pupil");
        trainer = me.npc("trainer");
        ASSERT_GE(trainer, 2048);
    }
    BotMsg open() {
        const size_t from = me.seen.size();
        send(me, MSG_NPC_INTERACT, {trainer});
        return pump_for(me, MSG_SPELL_SHOP_OPEN, from);
    }
    BotMsg buy(int index, int type = MSG_SPELL_SHOP_BUY, int ack = MSG_SPELL_SHOP_BUY_ACK) {
        const size_t from = me.seen.size();
        send(me, type, {trainer, index});
        const BotMsg r = pump_for(me, ack, from);
        changed = !me.of(MSG_INVENTORY_SYNC, from).empty() || !me.of(MSG_SPELLBOOK_SYNC, from).empty();
        return r;
    }
    Player me;
    int trainer = -1;
    bool changed = false;
};

TEST_F(TrainerServer, TeachesWhatIsNotKnownWithinLevelAndGold) {
    BotMsg list = open();
    ASSERT_EQ(list.ints.size(), 2u + 2u * 10u);
    EXPECT_EQ(list.ints[0], trainer);
    EXPECT_EQ(list.ints[1], 2);
    EXPECT_EQ(list.strs.at(0), "Fire/firebolt");
    EXPECT_EQ((std::vector<int>(list.ints.begin() + 2, list.ints.begin() + 5)), (std::vector<int>{30, 1, 1}))
        << "price, level, known (a starter spell)";
    EXPECT_EQ(list.ints[11], 1) << "no stat requirement: met";

    BotMsg r = buy(0);
    EXPECT_EQ(r.ints, std::vector<int>{0});
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.trainer.known"});
    EXPECT_FALSE(changed);

    /* a character that forgot its spells learns firebolt again */
    logout(me);
    edit_character(data_dir(), me.name, [](cJSON *ch) { cJSON_ReplaceItemInObject(ch, "spells", cJSON_CreateArray()); });
    relogin(me);
    list = open();
    EXPECT_EQ(list.ints[4], 0) << "not known now";
    const int gold = me.bag().at("gold").second;
    size_t from = me.seen.size();
    r = buy(0);
    EXPECT_EQ(r.ints, std::vector<int>{1});
    EXPECT_EQ(r.strs, std::vector<std::string>{""});
    const std::vector<BotMsg> books = me.of(MSG_SPELLBOOK_SYNC, from);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].ints.at(0), 1);
    EXPECT_EQ(books[0].strs.at(0), "Fire/firebolt");
    EXPECT_EQ(me.bag().at("gold").second, gold - 30);

    const struct {
        int index, type, ack;
        const char *key;
    } refusals[] = {
        {0, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, "server.trainer.known"},
        {1, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, "server.trainer.level"}, /* mend at level 3 */
        {2, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, "server.shop.bad_item"},
        {0, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, "server.shop.not_open"},
    };
    for (const auto &c : refusals) {
        r = buy(c.index, c.type, c.ack);
        EXPECT_EQ(r.ints, std::vector<int>{0}) << c.key;
        EXPECT_EQ(r.strs, std::vector<std::string>{c.key});
        EXPECT_FALSE(changed) << c.key;
    }
    send(me, MSG_SPELL_SHOP_CLOSE);
    r = buy(1);
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.shop.not_open"});
    EXPECT_FALSE(changed);
    EXPECT_EQ(me.bag().at("gold").second, gold - 30);
}

} // namespace
