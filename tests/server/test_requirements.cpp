/* Stat requirements on the stand-in count what the Character window shows:
 * the rolled stats with the spent points, the rebirth bonus and what the
 * passive skills add. A character with a passive worth +100 DEX and one
 * worth -100 CHA wields, wears, crafts and learns what asks 100 DEX, and is
 * refused what asks 1 CHA, on every path that checks stats: equipping,
 * crafting, the spell and skill trainers' shops and a trainer's one-skill
 * offer. */
#include "fight_fixture.h"

namespace {

/* A tile within dealing reach of both the spell trainer (46, 44) and the
 * armsmaster (43, 45) of the sample world. */
const int kBetweenX = 44, kBetweenY = 45;

/* What asks 100 DEX, met only with the passive's +100; and what asks 1
 * CHA, met by any rolled character but for the passive's -100. */
const char *const kNeedsDex[] = {"weapons/short_sword.json", "clothes/man/leather_cap.json",
                                 "recipes/brew_blue_potion.json", "spells/Fire/firebolt.json",
                                 "skills/power_strike.json"};
const char *const kNeedsCha[] = {"weapons/short_bow.json", "recipes/fletch_arrows.json", "spells/Holy/mend.json",
                                 "skills/iron_skin.json"};

void require(const fs::path &file, const char *stat, int value) {
    cJSON *d = read_json(file);
    ASSERT_NE(d, nullptr) << file;
    cJSON *req = cJSON_CreateObject();
    cJSON_AddNumberToObject(req, stat, value);
    cJSON_DeleteItemFromObject(d, "requirements");
    cJSON_AddItemToObject(d, "requirements", req);
    write_json(file, d);
}

/* The starter passive Stealth adds 100 DEX; a new passive, Clumsy, takes
 * 100 CHA. */
void edit_tree(const fs::path &root) {
    move_spawn(root, kBetweenX, kBetweenY);
    cJSON *stealth = read_json(root / "skills/stealth.json");
    cJSON *clumsy = cJSON_Duplicate(stealth, 1);
    set_number(stealth, "modifier_value", 100);
    write_json(root / "skills/stealth.json", stealth);
    cJSON_ReplaceItemInObject(clumsy, "id", cJSON_CreateString("clumsy"));
    cJSON_ReplaceItemInObject(clumsy, "name", cJSON_CreateString("Clumsy"));
    cJSON_ReplaceItemInObject(clumsy, "stat_modifier", cJSON_CreateString("cha"));
    set_number(clumsy, "modifier_value", -100);
    write_json(root / "skills/clumsy.json", clumsy);
    for (const char *f : kNeedsDex) require(root / f, "dex", 100);
    for (const char *f : kNeedsCha) require(root / f, "cha", 1);
}

/* The stats the Character window shows from the player's last 179 and 231,
 * and the same without the passive skills. */
void window_totals(const Player &p, BaseStats *shown, BaseStats *no_passives) {
    const std::vector<BotMsg> syncs = p.of(MSG_PLAYER_STATS_SYNC), lists = p.of(MSG_SKILL_LIST_SYNC);
    ASSERT_FALSE(syncs.empty());
    ASSERT_FALSE(lists.empty());
    const std::vector<int> &v = syncs.back().ints;
    ASSERT_GE(v.size(), 23u);
    const BaseStats base{v[4], v[5], v[6], v[7], v[8], v[9]}, spent{v[10], v[11], v[12], v[13], v[14], v[15]},
        rebirth{v[17], v[18], v[19], v[20], v[21], v[22]};
    Skillbook book;
    skillbook_init(&book);
    for (const std::string &id : lists.back().strs) skillbook_add(&book, id.c_str());
    *shown = combat_stats_character_totals(&base, &spent, &rebirth, &book);
    *no_passives = combat_stats_character_totals(&base, &spent, &rebirth, nullptr);
}

class RequirementServer : public FightTest {
  protected:
    void SetUp() override {
        start(edit_tree);
        enter(me, "adept");
        /* both passives, no spells yet, level 3 (mend's and iron skin's) */
        logout(me);
        edit_character(data_dir(), me.name, [](cJSON *ch) {
            cJSON *skills = cJSON_CreateArray();
            cJSON_AddItemToArray(skills, cJSON_CreateString("stealth"));
            cJSON_AddItemToArray(skills, cJSON_CreateString("clumsy"));
            cJSON_ReplaceItemInObject(ch, "skills", skills);
            cJSON_ReplaceItemInObject(ch, "spells", cJSON_CreateArray());
            set_number(ch, "level", 3);
        });
        relogin(me);
    }
    /* Sends type with ints (and strs) and waits for the answer ack. */
    BotMsg ask(int type, std::vector<int> ints, int ack, std::vector<std::string> strs = {}) {
        const size_t from = me.seen.size();
        send(me, type, std::move(ints), std::move(strs));
        return pump_for(me, ack, from);
    }
    int slot(const std::string &item) {
        const auto bag = me.bag();
        EXPECT_TRUE(bag.count(item)) << item;
        return bag.count(item) ? bag.at(item).first : -1;
    }
    /* The open list's stat verdict of item i (the last of its ints). */
    static int stat_met(const BotMsg &list, int i, size_t ints_per_item) {
        return list.ints.at(2 + (size_t)(i + 1) * ints_per_item - 1);
    }
    Player me;
};

TEST_F(RequirementServer, ChecksCountThePassiveSkillsAsTheWindowShowsThem) {
    BaseStats shown{}, no_passives{};
    ASSERT_NO_FATAL_FAILURE(window_totals(me, &shown, &no_passives));
    /* the cases are what they say: met or missed only by the passives */
    ASSERT_GE(shown.dex, 100);
    ASSERT_LT(no_passives.dex, 100);
    ASSERT_LT(shown.cha, 1);
    ASSERT_GE(no_passives.cha, 1);

    /* equipment */
    BotMsg r = ask(MSG_EQUIP_WEAPON, {slot("short_sword")}, MSG_EQUIP_WEAPON_ACK);
    EXPECT_EQ(r.ints, std::vector<int>{1}) << "the sword asks 100 DEX";
    r = ask(MSG_EQUIP_CLOTHES, {slot("leather_cap"), 0}, MSG_EQUIP_CLOTHES_ACK);
    ASSERT_FALSE(r.ints.empty());
    EXPECT_EQ(r.ints[0], 1) << "the cap asks 100 DEX";
    r = ask(MSG_EQUIP_WEAPON, {slot("short_bow")}, MSG_EQUIP_WEAPON_ACK);
    EXPECT_EQ(r.ints, std::vector<int>{0}) << "the bow asks 1 CHA";
    ASSERT_FALSE(r.strs.empty());
    EXPECT_EQ(r.strs[0], "server.item.stats_too_low");

    /* crafting */
    r = ask(MSG_CRAFT_REQUEST, {}, MSG_CRAFT_RESULT, {"brew_blue_potion"});
    EXPECT_EQ(r.ints, (std::vector<int>{1, 1})) << "brewing asks 100 DEX";
    r = ask(MSG_CRAFT_REQUEST, {}, MSG_CRAFT_RESULT, {"fletch_arrows"});
    EXPECT_EQ(r.ints, (std::vector<int>{0, 0})) << "fletching asks 1 CHA";
    EXPECT_EQ(r.strs, (std::vector<std::string>{"server.craft.stats", ""}));

    /* the spell trainer: its list's verdicts and its sales agree */
    const int trainer = me.npc("trainer");
    ASSERT_GE(trainer, 2048);
    BotMsg list = ask(MSG_NPC_INTERACT, {trainer}, MSG_SPELL_SHOP_OPEN);
    ASSERT_EQ(list.ints.size(), 2u + 2u * 10u);
    EXPECT_EQ(stat_met(list, 0, 10), 1) << "firebolt asks 100 DEX";
    EXPECT_EQ(stat_met(list, 1, 10), 0) << "mend asks 1 CHA";
    EXPECT_EQ(ask(MSG_SPELL_SHOP_BUY, {trainer, 0}, MSG_SPELL_SHOP_BUY_ACK).ints, std::vector<int>{1});
    r = ask(MSG_SPELL_SHOP_BUY, {trainer, 1}, MSG_SPELL_SHOP_BUY_ACK);
    EXPECT_EQ(r.ints, std::vector<int>{0});
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.trainer.stats"});
    send(me, MSG_SPELL_SHOP_CLOSE);

    /* the armsmaster: two skills lacking, its shop */
    const int master = me.npc("armsmaster");
    ASSERT_GE(master, 2048);
    list = ask(MSG_NPC_INTERACT, {master}, MSG_SKILL_SHOP_OPEN);
    ASSERT_EQ(list.ints.size(), 2u + 2u * 11u);
    EXPECT_EQ(stat_met(list, 0, 11), 1) << "power strike asks 100 DEX";
    EXPECT_EQ(stat_met(list, 1, 11), 0) << "iron skin asks 1 CHA";
    EXPECT_EQ(ask(MSG_SKILL_SHOP_BUY, {master, 0}, MSG_SKILL_SHOP_BUY_ACK).ints, std::vector<int>{1});
    r = ask(MSG_SKILL_SHOP_BUY, {master, 1}, MSG_SKILL_SHOP_BUY_ACK);
    EXPECT_EQ(r.strs, std::vector<std::string>{"server.trainer.stats"});
    send(me, MSG_SKILL_SHOP_CLOSE);

    /* one skill lacking now: the armsmaster's offer, refused by the same rule */
    r = ask(MSG_NPC_INTERACT, {master}, MSG_SKILL_LEARN_OFFER);
    ASSERT_FALSE(r.strs.empty());
    EXPECT_EQ(r.strs[0], "iron_skin");
    r = ask(MSG_SKILL_LEARN_REQUEST, {-1}, MSG_SKILL_LEARNED, {"iron_skin"});
    EXPECT_EQ(r.ints, std::vector<int>{0});
    EXPECT_EQ(r.strs, (std::vector<std::string>{"iron_skin", "server.skill.stats_too_low"}));
}

} // namespace
