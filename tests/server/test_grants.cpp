/* What the stand-in hands out (a roll's prize, a chest's gold, a kill's gold,
 * a quest's reward) into a bag whose stack of that item is near its limit
 * and whose other slots are all taken: the stack is topped up and exactly
 * the rest lies on the ground, so bag plus ground after is bag plus ground
 * before plus what was granted, item by item; the same when the map's
 * ground already holds all the items players may drop there. A quest's
 * item reward goes into a free slot, or to the ground beside a full bag;
 * weapons granted or picked up take a slot each. */
#include <algorithm>
#include <cstdio>

#include "accounts.h"
#include "character.h"
#include "fight_fixture.h"
#include "inventory.h"
#include "log_capture.h"

namespace {

/* Every id p holds or sees on the ground, with its count, by the last 101
 * and 100 p got. */
std::map<std::string, int> holdings(const Player &p) {
    std::map<std::string, int> out;
    const std::vector<BotMsg> syncs = p.of(MSG_INVENTORY_SYNC), lists = p.of(MSG_GROUND_ITEMS);
    if (!syncs.empty())
        for (size_t i = 0; i < syncs.back().strs.size() && 4 + 3 * i < syncs.back().ints.size(); i++)
            out[syncs.back().strs[i]] += syncs.back().ints[4 + 3 * i];
    if (!lists.empty())
        for (size_t k = 0; k < lists.back().strs.size() && 1 + 4 * k + 2 < lists.back().ints.size(); k++)
            out[lists.back().strs[k]] += lists.back().ints[1 + 4 * k + 2];
    return out;
}

class GrantTest : public FightTest {
  protected:
    /* The stand-in started on a world made for the grant named what: the
     * spawn beside the chest for "chest gold" and for "roll" (whose chest
     * gives ten red potions), one wolf that stands and falls at a blow for
     * "kill gold", the sample world for the rest. */
    void start_for(const std::string &what) {
        start([&](const fs::path &r) {
            if (what == "chest gold" || what == "roll") move_spawn(r, kChestX + 1, kChestY);
            if (what == "roll") chest_loot(r, "red_potion", 10);
            if (what == "kill gold") one_still_wolf(r);
        });
    }
    /* The player's bag set to a stack of id (and full or not), and its
     * quest log to quest complete at stage when one is named; logged in
     * again. */
    void prepare(Player &p, int type, const std::string &id, int count, bool full, const std::string &quest = "",
                 const std::string &stage = "") {
        logout(p);
        fill_bag(data_dir(), p.name, type, id, count, full);
        if (!quest.empty()) quest_done(data_dir(), p.name, quest, stage);
        relogin(p);
    }
    /* What the player holds of id plus what lies on its map's ground. */
    int total(const Player &p, const std::string &id) const { return in_bag(p, id) + on_ground(p, id); }
    /* A player of its own with a stack of arrows, ready to litter. */
    void litterer(Player &l) {
        enter(l, "litter");
        prepare(l, ITEM_ARROW, "wood_arrow", GROUND_ITEMS_PER_MAP + 1, false);
    }
    /* l drops single arrows until the map's ground holds all it may: the
     * drop past that is refused, as players' own drops are at the cap. It
     * keeps to the pace of drops: those refused as too fast go again a
     * second later. */
    void fill_ground(Player &l) {
        const size_t from = l.seen.size();
        const std::vector<std::string> too_fast{"server.item.too_fast"};
        std::vector<BotMsg> acks;
        /* in rounds a tick reads whole, the barrier's own request with them */
        for (int round = 0; acks.size() <= GROUND_ITEMS_PER_MAP; round++) {
            ASSERT_LT(round, 1000) << "the ground never filled";
            const size_t sent_at = l.seen.size();
            size_t sent = 0;
            for (; sent < 16 && acks.size() + sent <= (size_t)GROUND_ITEMS_PER_MAP; sent++) send(l, MSG_ITEM_DROP, {0, 1});
            barrier(l);
            for (const BotMsg &ack : answers(l, MSG_ITEM_DROP_ACK, sent_at, sent))
                if (ack.strs != too_fast) acks.push_back(ack);
            seconds(1);
        }
        ASSERT_EQ(acks.size(), GROUND_ITEMS_PER_MAP + 1u);
        EXPECT_EQ(acks.back().strs, std::vector<std::string>{"server.item.ground_full"});
        const std::vector<BotMsg> lists = l.of(MSG_GROUND_ITEMS, from);
        ASSERT_FALSE(lists.empty());
        ASSERT_EQ(lists.back().ints.at(0), GROUND_ITEMS_PER_MAP) << "the ground is full";
    }
};

struct GrantCase {
    const char *name;
    int type;
    const char *id;
    int held;    /* the stack in slot 0 */
    int granted; /* what the action hands out */
    bool ground_full = false; /* the map's ground holds its cap of items first */
};

class Grants : public GrantTest, public ::testing::WithParamInterface<GrantCase> {};

/* The case as test listings show it: its name. */
void PrintTo(const GrantCase &c, std::ostream *os) { *os << c.name << (c.ground_full ? ", ground full" : ""); }

std::string case_name(const ::testing::TestParamInfo<GrantCase> &i) {
    std::string n = i.param.name;
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
}

TEST_P(Grants, TheBagTakesWhatFitsAndTheGroundExactlyTheRest) {
    const GrantCase &c = GetParam();
    const std::string what = c.name;
    start_for(what);
    Player a, b, l;
    if (c.ground_full) litterer(l);
    enter(a, "winner");
    if (what == "roll") enter(b, "opener");
    if (what == "quest reward") prepare(a, c.type, c.id, c.held, true, "greet_villager", "report");
    else prepare(a, c.type, c.id, c.held, true);
    if (what == "roll") {
        /* b opens the chest with a bag full of swords: its ten potions fall
         * beside it; a, in a need-or-greed party with b, picks them up with
         * its bag full: the roll starts */
        prepare(b, ITEM_WEAPON, "short_sword", 1, true);
        need_or_greed_party(a, b);
        size_t from = b.seen.size();
        send(b, MSG_INTERACT_OBJECT, kChestUse);
        pump_for(b, MSG_CHEST_LOOT, from);
        barrier(a);
        ASSERT_EQ(on_ground(a, c.id), 10);
        const int before = total(a, c.id);
        from = a.seen.size();
        send(a, MSG_ITEM_PICKUP, {ground_id_of(a, c.id)});
        const BotMsg req = pump_for(a, MSG_LOOT_ROLL_REQUEST, from);
        ASSERT_FALSE(req.ints.empty());
        /* the prize is off the ground while the party rolls for it */
        if (c.ground_full) fill_ground(l);
        send(a, MSG_LOOT_ROLL, {req.ints[0], 1});
        send(b, MSG_LOOT_ROLL, {req.ints[0], 0});
        const BotMsg res = pump_for(a, MSG_LOOT_ROLL_RESULT, from);
        ASSERT_EQ(res.ints.at(1), a.eid);
        barrier(a);
        EXPECT_EQ(in_bag(a, c.id), INVENTORY_STACK_LIMIT);
        EXPECT_EQ(total(a, c.id), before) << "a roll moves the prize, it makes none";
        return;
    }
    if (c.ground_full) fill_ground(l);
    barrier(a);
    const int before = total(a, c.id);
    const std::map<std::string, int> had = holdings(a);
    const size_t from = a.seen.size();
    BotMsg loot;
    if (what == "chest gold") {
        send(a, MSG_INTERACT_OBJECT, kChestUse);
        loot = pump_for(a, MSG_CHEST_LOOT, from);
    } else if (what == "kill gold") {
        const int wolf = a.npc("wolf");
        ASSERT_GE(wolf, 2048);
        send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
        pump_for(a, MSG_KILL_REWARD, from);
    } else {
        send(a, MSG_MOVE_TO_INTERACT, {a.npc("elder")});
        pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    }
    barrier(a);
    const int limit = c.type == ITEM_MONEY ? INVENTORY_MONEY_STACK_LIMIT : INVENTORY_STACK_LIMIT;
    EXPECT_EQ(in_bag(a, c.id), limit) << "the stack is topped up";
    EXPECT_EQ(total(a, c.id), before + c.granted);
    if (what == "chest gold") {
        /* the chest's items too: [gold, n, n x (type, count)], their ids */
        ASSERT_GE(loot.ints.size(), 2u);
        ASSERT_EQ(loot.ints[0], c.granted);
        const std::map<std::string, int> has = holdings(a);
        for (int k = 0; k < loot.ints[1]; k++) {
            const std::string id = loot.strs.at(k);
            const int count = loot.ints.at(3 + 2 * k);
            EXPECT_EQ(has.count(id) ? has.at(id) : 0, (had.count(id) ? had.at(id) : 0) + count) << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NearlyFullStacks, Grants,
                         ::testing::Values(GrantCase{"roll", ITEM_POTION, "red_potion", 95, 0},
                                           GrantCase{"chest gold", ITEM_MONEY, "gold", 999997, 5},
                                           GrantCase{"kill gold", ITEM_MONEY, "gold", 999999 - 1, 2},
                                           GrantCase{"quest reward", ITEM_MONEY, "gold", 999990, 15}),
                         [](const ::testing::TestParamInfo<GrantCase> &i) { return case_name(i); });

/* The same with the map's ground holding all the items it may: what the
 * bag cannot take still lies on the ground, nothing is lost to its cap. */
INSTANTIATE_TEST_SUITE_P(FullGround, Grants,
                         ::testing::Values(GrantCase{"roll", ITEM_POTION, "red_potion", 95, 0, true},
                                           GrantCase{"chest gold", ITEM_MONEY, "gold", 999997, 5, true},
                                           GrantCase{"kill gold", ITEM_MONEY, "gold", 999999 - 1, 2, true},
                                           GrantCase{"quest reward", ITEM_MONEY, "gold", 999990, 15, true}),
                         [](const ::testing::TestParamInfo<GrantCase> &i) { return case_name(i); });

/* Entries of id in the bag by the last 101 p got, as (slot, count). */
std::vector<std::pair<int, int>> entries(const Player &p, const std::string &id) {
    std::vector<std::pair<int, int>> out;
    const std::vector<BotMsg> syncs = p.of(MSG_INVENTORY_SYNC);
    if (syncs.empty()) return out;
    const BotMsg &m = syncs.back();
    for (size_t i = 0; i < m.strs.size() && 4 + 3 * i < m.ints.size(); i++)
        if (m.strs[i] == id) out.emplace_back(m.ints[2 + 3 * i], m.ints[4 + 3 * i]);
    return out;
}

/* A chest whose loot is three short swords, opened with one slot free: one
 * sword takes it and the other two fall together beside the chest; picked
 * up into an emptied bag, they take a slot each, as they would from a
 * trade or a shop. */
TEST_F(GrantTest, WeaponsFromAChestAndFromTheGroundTakeASlotEach) {
    start([](const fs::path &r) {
        move_spawn(r, kChestX + 1, kChestY);
        chest_loot(r, "short_sword", 3);
    });
    Player a;
    enter(a, "opener");
    logout(a);
    fill_bag(data_dir(), a.name, ITEM_MONEY, "gold", 10, true);
    edit_character(data_dir(), a.name, [](cJSON *ch) {
        cJSON *items = cJSON_GetObjectItemCaseSensitive(ch, "items");
        cJSON_DeleteItemFromArray(items, cJSON_GetArraySize(items) - 1);
    });
    relogin(a);
    const size_t swords = entries(a, "short_sword").size();
    size_t from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, kChestUse);
    pump_for(a, MSG_CHEST_LOOT, from);
    barrier(a);
    const std::vector<std::pair<int, int>> after = entries(a, "short_sword");
    EXPECT_EQ(after.size(), swords + 1) << "the free slot takes one sword";
    for (const auto &e : after) EXPECT_EQ(e.second, 1) << "slot " << e.first;
    ASSERT_EQ(on_ground(a, "short_sword"), 2) << "the other two lie beside the chest";

    const BotMsg ground = a.of(MSG_GROUND_ITEMS).back();
    ASSERT_EQ(ground.ints.at(0), 1);
    const int gid = ground.ints.at(1);
    prepare(a, ITEM_MONEY, "gold", 10, false);
    from = a.seen.size();
    send(a, MSG_ITEM_PICKUP, {gid});
    EXPECT_EQ(pump_for(a, MSG_ITEM_PICKUP_ACK, from).ints, (std::vector<int>{1, ITEM_WEAPON, 2}));
    barrier(a);
    const std::vector<std::pair<int, int>> picked = entries(a, "short_sword");
    ASSERT_EQ(picked.size(), 2u) << "a slot for each sword picked up";
    for (const auto &e : picked) EXPECT_EQ(e.second, 1) << "slot " << e.first;
}

/* The merchant's quest gives a leather cap: into a free slot, or beside a
 * full bag (its potions' slot keeps one of the three, so the two the quest
 * takes free no slot); the turn-in stands either way. */
TEST_F(GrantTest, AQuestsItemRewardGoesToAFreeSlotOrBesideAFullBag) {
    start(still_merchant);
    for (const bool full : {false, true}) {
        Player a;
        enter(a, full ? "fullbag" : "freebag");
        prepare(a, ITEM_POTION, "red_potion", 3, full, "merchant_supplies", "plateau");
        const int merchant = a.npc("merchant");
        ASSERT_GE(merchant, 2048);
        const size_t from = a.seen.size();
        send(a, MSG_MOVE_TO_INTERACT, {merchant});
        pump_for(a, MSG_QUEST_TURNIN_ACK, from);
        barrier(a);
        EXPECT_EQ(in_bag(a, "leather_cap"), full ? 0 : 1) << (full ? "full" : "free");
        EXPECT_EQ(on_ground(a, "leather_cap"), full ? 1 : 0) << (full ? "full" : "free");
        EXPECT_EQ(in_bag(a, "red_potion"), 1) << "the two asked for are taken";
        logout(a);
    }
}

/* Whether p was told key in a System line (after index from). */
bool told(const Player &p, const std::string &key, size_t from = 0) {
    for (const BotMsg &m : p.of(MSG_CHAT_RECV, from))
        if (m.strs.size() > 1 && m.strs[1] == key) return true;
    return false;
}

/* Grants past the ground's cap stop at the map's limit: a turn-in that
 * would lay its reward past it waits, the quest still complete and nothing
 * paid or lost; once the grant lying there was left long enough it is loose,
 * gives way to the new grant, and the turn-in goes through. */
TEST_F(GrantTest, GrantsStopAtTheMapsLimitAndOldOnesTurnLoose) {
    ground_grants_max = GROUND_ITEMS_PER_MAP + 1;
    grant_loose_seconds = 5;
    start();
    Player l, a, b;
    litterer(l);
    enter(a, "first");
    enter(b, "second");
    prepare(a, ITEM_MONEY, "gold", 999990, true, "greet_villager", "report");
    prepare(b, ITEM_MONEY, "gold", 999999, true, "greet_villager", "report");
    fill_ground(l);
    /* a's reward: 9 gold into the purse, 6 beside it, the one grant the
     * limit leaves room for */
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {a.npc("elder")});
    pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    barrier(a);
    EXPECT_EQ(in_bag(a, "gold"), 999999);

    /* b's would pass the limit: refused, the quest waits */
    LogCapture log(LOG_INFO);
    from = b.seen.size();
    send(b, MSG_MOVE_TO_INTERACT, {b.npc("elder")});
    ASSERT_TRUE(pump(b, [&] { return told(b, "server.item.ground_full", from); }, 2000)) << "no refusal";
    barrier(b);
    EXPECT_TRUE(b.of(MSG_QUEST_TURNIN_ACK, from).empty()) << "turned in past the limit";
    EXPECT_EQ(in_bag(b, "gold"), 999999);

    /* a's grant, left long enough, gives way: the turn-in goes through */
    seconds(grant_loose_seconds);
    from = b.seen.size();
    send(b, MSG_MOVE_TO_INTERACT, {b.npc("elder")});
    const BotMsg ack = pump_for(b, MSG_QUEST_TURNIN_ACK, from);
    ASSERT_GE(ack.type, 0);
    barrier(b);
    EXPECT_EQ(on_ground(b, "gold"), 15) << "b's reward lies there, a's old grant expired";
    EXPECT_TRUE(log.contains("6 x gold (ground item")) << log.text();
}

/* The ground holds all the drops players may make there and, past them, a
 * chest's grants left long enough to turn loose: a drop is refused, and the
 * loose items stay where they lie (making way for it could never make room,
 * the drops alone fill the ground), so another player still picks them up. */
TEST_F(GrantTest, ADropRefusedOnAGroundFullOfWhatStaysLeavesTheLooseItemsLying) {
    grant_loose_seconds = 5;
    start([](const fs::path &r) { move_spawn(r, kChestX + 1, kChestY); });
    Player l, a, finder;
    litterer(l);
    enter(a, "opener");
    enter(finder, "finder");
    prepare(a, ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_LIMIT, true);
    fill_ground(l);
    size_t from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, kChestUse);
    ASSERT_EQ(pump_for(a, MSG_CHEST_LOOT, from).type, MSG_CHEST_LOOT);
    barrier(a);
    const int gold = on_ground(a, "gold");
    ASSERT_GT(gold, 0) << "the chest's gold lies past the cap";
    seconds(grant_loose_seconds + 1);

    LogCapture log(LOG_INFO);
    from = l.seen.size();
    send(l, MSG_ITEM_DROP, {0, 1});
    const BotMsg refused = pump_for(l, MSG_ITEM_DROP_ACK, from);
    EXPECT_EQ(refused.strs, std::vector<std::string>{"server.item.ground_full"});
    EXPECT_FALSE(log.contains("expires from the ground")) << log.text();

    barrier(finder);
    const std::vector<BotMsg> lists = finder.of(MSG_GROUND_ITEMS);
    ASSERT_FALSE(lists.empty());
    const BotMsg &list = lists.back();
    int gid = -1;
    for (size_t k = 0; k < list.strs.size() && 1 + 4 * k < list.ints.size(); k++)
        if (list.strs[k] == "gold") gid = list.ints[1 + 4 * k];
    ASSERT_GE(gid, 0);
    const int held = in_bag(finder, "gold");
    from = finder.seen.size();
    send(finder, MSG_ITEM_PICKUP, {gid});
    const BotMsg ack = pump_for(finder, MSG_ITEM_PICKUP_ACK, from);
    EXPECT_EQ(ack.ints, (std::vector<int>{1, ITEM_MONEY, gold})) << (ack.strs.empty() ? "" : ack.strs[0]);
    barrier(finder);
    EXPECT_EQ(in_bag(finder, "gold"), held + gold);
}

/* A need-or-greed party's picker, whose bag is full, tries to pick up its
 * partner's drops while the partner drops as many more: a player's drop is
 * no loot, so nothing is rolled for and each pickup is refused as any full
 * bag's is; what stays on the ground keeps to the cap, and a chest whose
 * loot falls beside a full bag still opens. */
TEST_F(GrantTest, DropsAFullBagCannotTakeStayWithinTheCapUnrolled) {
    ground_grants_max = GROUND_ITEMS_PER_MAP + 8; /* room for a chest's spill beside a ground at its cap */
    start_for("chest gold");
    Player picker, dropper, opener;
    enter(picker, "picker");
    enter(dropper, "dropper");
    enter(opener, "opener");
    prepare(picker, ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_LIMIT, true);
    prepare(dropper, ITEM_ARROW, "wood_arrow", 2 * GROUND_ITEMS_PER_MAP, false);
    prepare(opener, ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_LIMIT, true);
    send(picker, MSG_CHAT_SEND, {0}, {"/invite dropper", ""});
    pump_for(dropper, MSG_PARTY_INVITE);
    send(dropper, MSG_PARTY_INVITE_RESPONSE, {1, picker.eid});
    pump_for(picker, MSG_PARTY_UPDATE);
    send(picker, MSG_PARTY_LOOT_MODE, {2});
    tick();
    barrier(picker);

    /* one round a second, within the pace of drops and pickups: up to five
     * drops of one arrow and five pickups of the ids given; the answers
     * that were not "too fast" are counted */
    const std::vector<std::string> too_fast{"server.item.too_fast"};
    int dropped = 0, drops_answered = 0, picked = 0;
    std::vector<int> to_pick;
    auto round = [&](int drops, size_t picks) {
        const size_t dfrom = dropper.seen.size(), pfrom = picker.seen.size();
        for (int k = 0; k < drops; k++) send(dropper, MSG_ITEM_DROP, {0, 1});
        for (size_t k = 0; k < picks && k < to_pick.size(); k++) send(picker, MSG_ITEM_PICKUP, {to_pick[k]});
        barrier(dropper);
        barrier(picker);
        for (const BotMsg &ack : answers(dropper, MSG_ITEM_DROP_ACK, dfrom, (size_t)drops)) {
            if (ack.strs == too_fast) continue;
            drops_answered++;
            dropped += ack.ints.size() > 1 && ack.ints[1] > 0;
        }
        const std::vector<BotMsg> acks = answers(picker, MSG_ITEM_PICKUP_ACK, pfrom, std::min(picks, to_pick.size()));
        for (size_t k = 0; k < acks.size() && k < to_pick.size(); k++) {
            if (acks[k].strs == too_fast) continue;
            EXPECT_EQ(acks[k].ints, std::vector<int>{-1}) << "pickup " << picked;
            EXPECT_EQ(acks[k].strs, std::vector<std::string>{"server.item.bag_full"}) << "pickup " << picked;
            picked++;
        }
        to_pick.erase(to_pick.begin(), to_pick.begin() + (long)std::min(acks.size(), to_pick.size()));
        seconds(1);
    };
    /* the ground filled with the dropper's arrows */
    for (int r = 0; drops_answered < GROUND_ITEMS_PER_MAP; r++) {
        ASSERT_LT(r, 1000) << "the drops never ended";
        round(std::min(5, GROUND_ITEMS_PER_MAP - drops_answered), 0);
    }
    ASSERT_EQ(dropped, GROUND_ITEMS_PER_MAP);
    const std::vector<BotMsg> lists = picker.of(MSG_GROUND_ITEMS);
    ASSERT_FALSE(lists.empty());
    for (size_t k = 0; k < lists.back().strs.size() && 1 + 4 * k < lists.back().ints.size(); k++)
        to_pick.push_back(lists.back().ints[1 + 4 * k]);
    ASSERT_EQ(to_pick.size(), (size_t)GROUND_ITEMS_PER_MAP);

    /* the picker reaches for them all while the dropper drops as many more */
    drops_answered = 0;
    for (int r = 0; picked < GROUND_ITEMS_PER_MAP || drops_answered < GROUND_ITEMS_PER_MAP; r++) {
        ASSERT_LT(r, 1000) << "the pickups never ended";
        round(std::min(5, GROUND_ITEMS_PER_MAP - drops_answered), 5);
    }
    EXPECT_EQ(in_bag(picker, "wood_arrow"), 0) << "the picker's bag is full";
    EXPECT_TRUE(picker.of(MSG_LOOT_ROLL_REQUEST).empty()) << "a drop is nobody's loot";
    barrier(picker);
    barrier(dropper);
    std::printf("[measure] items that stay on the ground: %d (cap %d)\n", dropped, GROUND_ITEMS_PER_MAP);
    EXPECT_LE(dropped, GROUND_ITEMS_PER_MAP) << "what stays on the ground passed its cap";
    EXPECT_EQ(on_ground(picker, "wood_arrow"), dropped) << "every arrow dropped lies on the ground";

    /* a chest whose loot falls beside a full bag still opens */
    barrier(opener);
    const size_t from = opener.seen.size();
    send(opener, MSG_INTERACT_OBJECT, kChestUse);
    ASSERT_TRUE(pump(opener, [&] {
        return !opener.of(MSG_CHEST_LOOT, from).empty() || told(opener, "server.item.ground_full", from) ||
               !opener.of(MSG_INTERACT_RESULT, from).empty();
    }, 200));
    EXPECT_FALSE(opener.of(MSG_CHEST_LOOT, from).empty()) << "the chest stayed shut";
}

/* With the ground at the map's limit for grants, a chest whose gold a full
 * purse cannot take stays shut, and a kill's gold is not paid: nothing is
 * laid past the limit, and nothing the player held is lost. */
class GrantsPastTheLimit : public GrantTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(GrantsPastTheLimit, NothingIsLaidAndNothingHeldIsLost) {
    const std::string what = GetParam();
    ground_grants_max = GROUND_ITEMS_PER_MAP;
    start_for(what);
    Player l, a;
    litterer(l);
    enter(a, "winner");
    prepare(a, ITEM_MONEY, "gold", INVENTORY_MONEY_STACK_LIMIT, true);
    fill_ground(l);
    barrier(a);
    const std::map<std::string, int> had = holdings(a);
    size_t from = a.seen.size();
    if (what == "chest gold") {
        LogCapture log(LOG_INFO);
        for (int attempt = 0; attempt < 2; attempt++) {
            from = a.seen.size();
            send(a, MSG_INTERACT_OBJECT, kChestUse);
            const BotMsg r = pump_for(a, MSG_INTERACT_RESULT, from);
            EXPECT_EQ(r.strs, std::vector<std::string>{"server.item.ground_full"}) << "the chest stays shut, " << attempt;
            EXPECT_TRUE(a.of(MSG_CHEST_LOOT, from).empty());
        }
        /* a chest opened again and again on a full ground is not a line
         * each time */
        size_t full_lines = 0;
        for (const std::string &m : log.messages()) full_lines += m.find("more grants would pass") != std::string::npos;
        EXPECT_EQ(full_lines, 1u) << log.text();
    } else {
        const int wolf = a.npc("wolf");
        ASSERT_GE(wolf, 2048);
        send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
        const BotMsg kill = pump_for(a, MSG_KILL_REWARD, from);
        ASSERT_GE(kill.ints.size(), 2u);
        EXPECT_EQ(kill.ints[1], 0) << "no gold paid";
        ASSERT_TRUE(pump(a, [&] { return told(a, "server.item.ground_full", from); }, 200));
    }
    barrier(a);
    EXPECT_EQ(in_bag(a, "gold"), INVENTORY_MONEY_STACK_LIMIT);
    EXPECT_EQ(on_ground(a, "gold"), had.count("gold") ? had.at("gold") - INVENTORY_MONEY_STACK_LIMIT : 0);
}

/* What lies on the ground, (id, type, count, place) item by item and in
 * order, by the last 100 p got; ids of ground items are the server's own
 * and are left out. */
std::vector<std::string> lying(const Player &p) {
    std::vector<std::string> out;
    const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
    if (lists.empty()) return out;
    const BotMsg &m = lists.back();
    for (size_t k = 0; k < m.strs.size() && 1 + 4 * k + 2 < m.ints.size() && 3 * k + 2 < m.dbls.size(); k++) {
        char row[160];
        std::snprintf(row, sizeof row, "%s type %d x %d at %.3f %.3f %.3f", m.strs[k].c_str(), m.ints[1 + 4 * k + 1],
                      m.ints[1 + 4 * k + 2], m.dbls[3 * k], m.dbls[3 * k + 1], m.dbls[3 * k + 2]);
        out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
}

/* A chest's gold a full stack could not take lies on the ground, owed to
 * its player, beside another player's drop; the server stops cleanly and
 * starts again on the same data: both lie where they were, and the owner,
 * with room in its bag again, takes its gold. */
TEST_F(GrantTest, AGrantAndADropLieWhereTheyWereAfterACleanRestart) {
    start_for("chest gold");
    Player a, b;
    enter(a, "winner");
    enter(b, "dropper");
    prepare(a, ITEM_MONEY, INVENTORY_MONEY_ID, INVENTORY_MONEY_STACK_LIMIT, true);
    const auto bag = b.bag();
    ASSERT_TRUE(bag.count("red_potion"));
    size_t from = b.seen.size();
    send(b, MSG_ITEM_DROP, {bag.at("red_potion").first, 2});
    tick();
    barrier(b);
    ASSERT_EQ(pump_for(b, MSG_ITEM_DROP_ACK, from).ints.at(1), 2);
    from = a.seen.size();
    send(a, MSG_INTERACT_OBJECT, kChestUse);
    const BotMsg loot = pump_for(a, MSG_CHEST_LOOT, from);
    ASSERT_GE(loot.ints.size(), 1u);
    const int granted = loot.ints[0];
    ASSERT_GT(granted, 0);
    barrier(a);
    const std::vector<std::string> before = lying(a);
    ASSERT_EQ(on_ground(a, "gold"), granted) << "the chest's gold lies beside the full stack";
    ASSERT_GE(on_ground(a, "red_potion"), 2) << "the drop (and what of the chest's loot the bag could not take)";

    restart();
    Player again, other;
    again.name = "winner";
    other.name = "dropper";
    relogin(again);
    relogin(other);
    barrier(again);
    EXPECT_EQ(lying(again), before) << "the ground as it was";
    /* the owner makes room (its stack of gold down) and takes the grant */
    const auto held = again.bag();
    ASSERT_TRUE(held.count("gold"));
    from = again.seen.size();
    send(again, MSG_ITEM_DROP, {held.at("gold").first, INVENTORY_MONEY_STACK_LIMIT});
    tick();
    barrier(again);
    ASSERT_EQ(pump_for(again, MSG_ITEM_DROP_ACK, from).ints.at(1), INVENTORY_MONEY_STACK_LIMIT);
    std::vector<BotMsg> lists = again.of(MSG_GROUND_ITEMS, from);
    ASSERT_FALSE(lists.empty());
    /* the grant is the first gold lying: laid before the stack went down */
    const int grant = ground_id_of(again, "gold");
    ASSERT_GE(grant, 0);
    from = again.seen.size();
    send(again, MSG_ITEM_PICKUP, {grant});
    tick();
    barrier(again);
    EXPECT_EQ(pump_for(again, MSG_ITEM_PICKUP_ACK, from).ints, (std::vector<int>{1, ITEM_MONEY, granted}));
    EXPECT_EQ(in_bag(again, "gold"), granted);
}

/* A ground file the server cannot use is logged and never stops it: one
 * that does not read is set aside and the ground starts empty; items of
 * unknown kinds, maps or places, or with counts out of range, are left out
 * or clamped; and what lies is held to the map's caps, however many items
 * the file lists. */
TEST_F(GrantTest, AGroundFileOfAnyShapeIsLoggedAndHeldToTheCaps) {
    start();
    const fs::path file = fs::path(data_dir()) / "ground.json";
    std::string many = "{\"version\":1,\"written_at\":0,\"maps\":{\"world_valdor\":[";
    for (int i = 0; i < 3 * GROUND_GRANTS_PER_MAP; i++) {
        if (i) many += ",";
        /* drops, then grants, then kills' drops, each past its cap */
        const int kind = i < GROUND_GRANTS_PER_MAP ? 0 : i < 2 * GROUND_GRANTS_PER_MAP ? 1 : 2;
        many += "{\"type\":3,\"id\":\"red_potion\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":" +
                std::to_string(kind) + ",\"laid_at\":0}";
    }
    many += "]}}";
    struct Case {
        const char *name;
        std::string text;
        const char *logged;
        int lying; /* items on the ground after the start */
    };
    const Case cases[] = {
        {"not json", "{{{ not json", "cannot be read as the ground", 0},
        {"empty", "", "cannot be read as the ground", 0},
        {"another version", "{\"version\":9,\"maps\":{}}", "cannot be read as the ground", 0},
        {"hostile items",
         "{\"version\":1,\"written_at\":1e308,\"maps\":{\"no_such_map\":[{}],\"world_valdor\":["
         "{\"type\":3,\"id\":\"red_potion\",\"count\":1e12,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":1,\"laid_at\":-1e308},"
         "{\"type\":1,\"id\":\"red_potion\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":0},"
         "{\"type\":3,\"id\":\"no_such_item\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":0},"
         "{\"type\":3,\"id\":\"red_potion\",\"count\":1,\"x\":1e30,\"y\":-5,\"z\":0,\"kind\":0},"
         "{\"type\":3,\"id\":\"red_potion\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":7},"
         "{\"type\":3,\"id\":\"red_potion\",\"count\":1,\"x\":\"here\",\"y\":50.5,\"z\":0,\"kind\":0},"
         "7, null, []]}}",
         "left out", 1},
        {"past the caps", many, "past the ground's caps", GROUND_GRANTS_PER_MAP},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        game_server_stop(&srv);
        TempWorkdir::write(file, c.text);
        LogCapture log(LOG_ERR);
        restart();
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        Player p;
        enter(p, "looker" + std::to_string(n++));
        barrier(p);
        const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
        ASSERT_FALSE(lists.empty());
        /* a client is sent at most the cap; the rest lies all the same */
        EXPECT_EQ(lists.back().ints.at(0), std::min(c.lying, GROUND_ITEMS_PER_MAP));
        if (c.lying == 1) {
            EXPECT_EQ(on_ground(p, "red_potion"), INVENTORY_SLOTS * INVENTORY_STACK_LIMIT) << "clamped";
        }
        /* what was written at the stop before the next case holds the
         * same ground again: nothing carried over past the caps */
        game_server_stop(&srv);
        restart();
        std::filesystem::remove(file);
    }
}

/* Items a crash cut off in a move belong to someone: a drop its bag's file
 * no longer holds, a pickup its file does not hold yet, an item a party
 * rolls for. The next start lays them on a ground full to the map's cap,
 * and the file it writes then keeps them for the start after, as it keeps
 * any player's drop play laid past that cap (one whose pickup was taken
 * back); on a ground full to the grants' limit too, the one bound a file
 * of any shape is held to. */
TEST_F(GrantTest, ItemsCutOffInAMoveLieAgainOnAGroundFullToItsCaps) {
    start();
    Player p;
    enter(p, "mover");
    seconds(3);
    game_server_stop(&srv);
    Account acc;
    ASSERT_TRUE(account_load(data_dir().c_str(), "mover", &acc));
    ASSERT_GT(acc.writes, 0u);
    auto item = [](const char *id, int kind, const std::string &mark) {
        return std::string("{\"type\":") + (std::string(id) == "red_potion" ? "3" : "6") + ",\"id\":\"" + id +
               "\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":" + std::to_string(kind) +
               ",\"laid_at\":0" + mark + "}";
    };
    struct Case {
        const char *name;
        int grants;      /* granted potions lying besides the map's cap of dropped ones */
        bool next_start; /* the start after keeps them too */
    };
    const Case cases[] = {
        {"the map's cap", 0, true},
        {"the grants' limit", GROUND_GRANTS_PER_MAP - GROUND_ITEMS_PER_MAP, false},
    };
    ServerConfig cfg;
    cfg.assets = root().string();
    cfg.data = data_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "{\"version\":1,\"written_at\":0,\"maps\":{\"world_valdor\":[";
        for (int i = 0; i < GROUND_ITEMS_PER_MAP + c.grants; i++)
            text += item("red_potion", i < GROUND_ITEMS_PER_MAP ? 0 : 1, "") + ",";
        const std::string write = ",\"write\":";
        text += item("wood_arrow", 0, ",\"from\":\"mover\"" + write + std::to_string(acc.writes)) + ",";
        text += item("wood_arrow", 0, ",\"to\":\"mover\"" + write + std::to_string(acc.writes + 1)) + ",";
        text += item("wood_arrow", 0, ",\"rolled\":true") + "]}}";
        TempWorkdir::write(fs::path(data_dir()) / "ground.json", text);
        for (int n = 0; n < (c.next_start ? 2 : 1); n++) {
            SCOPED_TRACE(n ? "the start after that" : "the start after the crash");
            GameServer *off = game_server_load_offline(&cfg);
            ASSERT_NE(off, nullptr);
            EXPECT_EQ(game_server_ground_count(off, "wood_arrow"), 3);
            EXPECT_EQ(game_server_ground_count(off, "red_potion"), GROUND_ITEMS_PER_MAP + c.grants);
            game_server_stop(&off);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChestAndKill, GrantsPastTheLimit, ::testing::Values("chest gold", "kill gold"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             for (char &ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

/* The merchant's quest of the sample tree, edited: its reward also holds
 * a garment that may not change hands (the plain clothes), and the
 * merchant gives a second quest, an errand whose one stage is a walk. */
void merchant_rewards_and_errand(const fs::path &root) {
    still_merchant(root);
    cJSON *q = read_json(root / "quests/merchant_supplies.json");
    cJSON *items = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(q, "rewards"), "items");
    cJSON *cloth = cJSON_CreateObject();
    cJSON_AddNumberToObject(cloth, "count", 1);
    cJSON_AddStringToObject(cloth, "item_id", "base-cloth");
    cJSON_AddItemToArray(items, cloth);
    write_json(root / "quests/merchant_supplies.json", q);
    cJSON *e = cJSON_Parse(R"({"id": "merchant_errand", "display_name": "An Errand", "giver_npc": "merchant",
        "description": "Walk to the landing.", "rewards": {"xp": 10},
        "stages": [{"id": "walk", "type": "reach_location", "description": "Walk to the landing",
                    "target_map": "world_valdor", "target_x": 17, "target_y": 90, "advances_to": "COMPLETE"}]})");
    write_json(root / "quests/merchant_errand.json", e);
}

/* Where the first id lies by the last ground list p got: its tile. */
std::pair<int, int> ground_tile_of(const Player &p, const std::string &id) {
    const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
    if (lists.empty()) return {-1, -1};
    const BotMsg &m = lists.back();
    for (size_t k = 0; k < m.strs.size() && 3 * k + 1 < m.dbls.size(); k++)
        if (m.strs[k] == id) return {(int)std::floor(m.dbls[3 * k]), (int)std::floor(m.dbls[3 * k + 1])};
    return {-1, -1};
}

/* A reward laid at a full bag's feet is its player's: another player, in
 * a party with it too, is refused it (server.item.not_yours) while the
 * grant lasts; once the grant turns loose a tradeable reward is anyone's,
 * while one that may not change hands stays its player's, who picks it up. */
TEST_F(GrantTest, ARewardLaidAtAFullBagsFeetIsItsPlayers) {
    grant_loose_seconds = 5;
    start(merchant_rewards_and_errand);
    Player a, b;
    enter(a, "rewarded");
    enter(b, "passerby");
    prepare(a, ITEM_POTION, "red_potion", 3, true, "merchant_supplies", "plateau");
    party_with(a, b, 0);
    const int merchant = a.npc("merchant");
    ASSERT_GE(merchant, 2048);
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {merchant});
    pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    ASSERT_TRUE(pump(a, [&] { return on_ground(a, "leather_cap") == 1 && on_ground(a, "base-cloth") == 1; }, 200))
        << "the rewards never lay at the full bag's feet";
    barrier(b);
    /* b picks each up where it lies: a walk there, the pickup at its end */
    auto pick = [&](Player &p, const std::string &id) {
        const int gid = ground_id_of(p, id);
        const std::pair<int, int> at = ground_tile_of(p, id);
        EXPECT_GE(gid, 0) << id;
        const size_t before = p.seen.size();
        send(p, MSG_MOVE_TO_PICKUP, {at.first, at.second, 0, gid});
        return pump_for(p, MSG_ITEM_PICKUP_ACK, before);
    };
    for (const char *id : {"leather_cap", "base-cloth"}) {
        const BotMsg refused = pick(b, id);
        EXPECT_EQ(refused.ints, std::vector<int>{-1}) << id;
        EXPECT_EQ(refused.strs, std::vector<std::string>{"server.item.not_yours"}) << id;
    }
    seconds(6); /* the grants turn loose */
    barrier(b);
    EXPECT_EQ(pick(b, "leather_cap").ints, (std::vector<int>{1, ITEM_CLOTHES, 1})) << "a loose tradeable reward";
    const BotMsg bound = pick(b, "base-cloth");
    EXPECT_EQ(bound.strs, std::vector<std::string>{"server.item.not_yours"}) << "it may never change hands";
    /* its own player makes room and takes it */
    from = a.seen.size();
    send(a, MSG_ITEM_DROP, {a.bag().at("short_sword").first, 1});
    tick();
    EXPECT_EQ(pump_for(a, MSG_ITEM_DROP_ACK, from).ints.at(1), 1);
    barrier(a);
    EXPECT_EQ(pick(a, "base-cloth").ints, (std::vector<int>{1, ITEM_CLOTHES, 1}));
}

/* Two complete quests at one NPC, the first lacking the items it asks
 * for: its refusal is told, and the second is handed in on the same talk. */
TEST_F(GrantTest, ARefusedTurnInGoesOnToTheNextCompleteQuestAtThatNpc) {
    start(merchant_rewards_and_errand);
    Player a;
    enter(a, "errand");
    logout(a);
    fill_bag(data_dir(), a.name, ITEM_ARROW, "wood_arrow", 5, false);
    quests_done(data_dir(), a.name, {{"merchant_supplies", "plateau"}, {"merchant_errand", "walk"}});
    relogin(a);
    const int merchant = a.npc("merchant");
    ASSERT_GE(merchant, 2048);
    const size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {merchant});
    const BotMsg ack = pump_for(a, MSG_QUEST_TURNIN_ACK, from);
    ASSERT_FALSE(ack.strs.empty());
    EXPECT_EQ(ack.strs[0], "merchant_errand");
    bool told = false;
    for (const BotMsg &m : a.of(MSG_CHAT_RECV, from))
        told = told || (m.strs.size() > 1 && m.strs[1].find("(2 missing)") != std::string::npos);
    EXPECT_TRUE(told) << "the first quest's refusal is told";
}

} // namespace
