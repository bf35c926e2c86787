/* The sample spell and skill trainers on the stand-in with a bot beside
 * them: their lists with the server's verdicts, a purchase answered with the
 * bag, the book and then the verdict, and purchases refused with their key
 * and nothing changed (one already known, one above the player's level or
 * gold, one of the other kind of shop, one after closing). */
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
        {1, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, "server.trainer.level"}, /* mend at level 2 */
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

/* The first hour's lesson: a new character knows Firebolt and not Mend, so
 * the Trainer has Mend to teach once the first wolves have given level 2
 * (139 experience), at a price the starting gold pays. */
TEST_F(TrainerServer, ANewCharacterHasMendToLearnAtLevelTwo) {
    const size_t kOffer = 10; /* price, level, known, six stats, met */
    BotMsg list = open();
    ASSERT_EQ(list.ints.size(), 2u + 2u * kOffer);
    ASSERT_EQ(list.strs.size(), 6u); /* id, name, description of each */
    EXPECT_EQ(list.strs[3], "Holy/mend");
    const int price = list.ints[2 + kOffer], level = list.ints[3 + kOffer], known = list.ints[4 + kOffer];
    EXPECT_EQ(list.ints[4], 1) << "Firebolt: known from the start";
    EXPECT_EQ(known, 0) << "Mend: the Trainer's to teach";
    EXPECT_EQ(level, 2);
    const int gold = me.bag().at("gold").second;
    EXPECT_LE(price, gold) << "the starting gold pays for it";
    EXPECT_EQ(buy(1).strs, std::vector<std::string>{"server.trainer.level"}) << "not yet at level 1";

    logout(me);
    edit_character(data_dir(), me.name, [](cJSON *ch) {
        set_number(ch, "level", 2);
        set_number(ch, "xp", 139);
    });
    relogin(me);
    list = open();
    EXPECT_EQ(list.ints[4 + kOffer], 0);
    const size_t from = me.seen.size();
    const BotMsg r = buy(1);
    EXPECT_EQ(r.ints, std::vector<int>{1});
    const std::vector<BotMsg> books = me.of(MSG_SPELLBOOK_SYNC, from);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ((std::vector<std::string>(books[0].strs.begin(), books[0].strs.begin() + 2)),
              (std::vector<std::string>{"Fire/firebolt", "Holy/mend"}));
    EXPECT_EQ(me.bag().at("gold").second, gold - price);
}

/* The armsmaster's world tile: it lists power_strike (20g, level 1) and
 * the passive iron_skin (35g, level 3). */
const int kArmsmasterX = 43, kArmsmasterY = 45;
const size_t kSkillInts = 11; /* price, level, passive, known, six stats, met */

class SkillTrainerServer : public FightTest {
  protected:
    void SetUp() override {
        start([](const fs::path &root) { move_spawn(root, kArmsmasterX + 1, kArmsmasterY); });
        enter(me, "squire");
        master = me.npc("armsmaster");
        ASSERT_GE(master, 2048);
    }
    /* Talks to the armsmaster: the first of 170 or the journal's 232. */
    BotMsg talk() {
        const size_t from = me.seen.size();
        send(me, MSG_NPC_INTERACT, {master});
        BotMsg got;
        const bool answered = pump(me, [&] {
            for (size_t k = from; k < me.seen.size(); k++)
                if (me.seen[k].type == MSG_SKILL_SHOP_OPEN || me.seen[k].type == MSG_SKILL_LEARN_OFFER) {
                    got = me.seen[k];
                    return true;
                }
            return false;
        }, 2000);
        EXPECT_TRUE(answered) << "no answer to the talk";
        return got;
    }
    BotMsg buy(int index, int type = MSG_SKILL_SHOP_BUY, int ack = MSG_SKILL_SHOP_BUY_ACK) {
        const size_t from = me.seen.size();
        send(me, type, {master, index});
        const BotMsg r = pump_for(me, ack, from);
        changed = !me.of(MSG_INVENTORY_SYNC, from).empty() || !me.of(MSG_SKILL_LIST_SYNC, from).empty() ||
                  !me.of(MSG_SPELLBOOK_SYNC, from).empty();
        return r;
    }
    /* Logs out, edits the saved character, logs in again. */
    void edit(const std::function<void(cJSON *)> &fn) {
        logout(me);
        edit_character(data_dir(), me.name, fn);
        relogin(me);
    }
    Player me;
    int master = -1;
    bool changed = false;
};

TEST_F(SkillTrainerServer, SellsSkillsIntoTheBookWithinLevelAndGold) {
    BotMsg list = talk();
    ASSERT_EQ(list.type, MSG_SKILL_SHOP_OPEN) << "two skills lacking: the shop, not the one-skill offer";
    ASSERT_EQ(list.ints.size(), 2u + 2u * kSkillInts);
    EXPECT_EQ(list.ints[0], master);
    EXPECT_EQ(list.ints[1], 2);
    EXPECT_EQ(list.strs.at(0), "power_strike");
    EXPECT_EQ(list.strs.at(1), "Power Strike");
    EXPECT_EQ(list.strs.at(3), "iron_skin");
    const auto item = [&](int i) {
        return std::vector<int>(list.ints.begin() + 2 + i * kSkillInts, list.ints.begin() + 2 + (i + 1) * kSkillInts);
    };
    EXPECT_EQ(item(0), (std::vector<int>{20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(item(1), (std::vector<int>{35, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1})) << "passive, from level 3";

    const int gold = me.bag().at("gold").second;
    const struct {
        int index, type, ack;
        const char *key;
    } refusals[] = {
        {1, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, "server.trainer.level"},
        {2, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, "server.shop.bad_item"},
        {-1, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, "server.shop.bad_item"},
        {0, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, "server.shop.not_open"}, /* a skill shop is open */
    };
    for (const auto &c : refusals) {
        const BotMsg r = buy(c.index, c.type, c.ack);
        EXPECT_EQ(r.ints, std::vector<int>{0}) << c.key;
        EXPECT_EQ(r.strs, std::vector<std::string>{c.key});
        EXPECT_FALSE(changed) << c.key;
    }

    /* the bag, then the book, then the verdict */
    size_t from = me.seen.size();
    BotMsg r = buy(0);
    EXPECT_EQ(r.ints, std::vector<int>{1});
    EXPECT_EQ(r.strs, std::vector<std::string>{""});
    std::vector<int> order;
    for (size_t k = from; k < me.seen.size(); k++)
        if (me.seen[k].type == MSG_INVENTORY_SYNC || me.seen[k].type == MSG_SKILL_LIST_SYNC ||
            me.seen[k].type == MSG_SKILL_SHOP_BUY_ACK)
            order.push_back(me.seen[k].type);
    EXPECT_EQ(order, (std::vector<int>{MSG_INVENTORY_SYNC, MSG_SKILL_LIST_SYNC, MSG_SKILL_SHOP_BUY_ACK}));
    const std::vector<BotMsg> books = me.of(MSG_SKILL_LIST_SYNC, from);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].strs, (std::vector<std::string>{"stealth", "power_strike"}));
    EXPECT_EQ(me.bag().at("gold").second, gold - 20);

    r = buy(0);
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.trainer.known"});
    EXPECT_FALSE(changed);
    send(me, MSG_SKILL_SHOP_CLOSE);
    r = buy(1);
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.shop.not_open"});
    EXPECT_FALSE(changed);

    /* one skill lacking now: the talk is the trainer's one-skill offer */
    EXPECT_EQ(talk().type, MSG_SKILL_LEARN_OFFER);

    /* the book was saved with the account; at level 3 without the strike,
     * the shop again, and the passive skill is above the gold left */
    edit([](cJSON *ch) {
        cJSON_ReplaceItemInObject(ch, "level", cJSON_CreateNumber(3));
        cJSON *skills = cJSON_CreateArray();
        cJSON_AddItemToArray(skills, cJSON_CreateString("stealth"));
        cJSON_ReplaceItemInObject(ch, "skills", skills);
    });
    list = talk();
    ASSERT_EQ(list.type, MSG_SKILL_SHOP_OPEN);
    ASSERT_EQ(list.ints.size(), 2u + 2u * kSkillInts);
    EXPECT_EQ(item(0)[3], 0) << "not known now";
    r = buy(1);
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.shop.not_enough_gold"});
    EXPECT_FALSE(changed);
    EXPECT_EQ(me.bag().at("gold").second, gold - 20);
}

} // namespace
