/* What a party shares on the stand-in, driven by bots with the clock and
 * the rule book's draws held (every drop falls, every hit lands): a kill's
 * drops and a chest's loot go by the party's loot mode (in turn from one
 * member to the next, or rolled for by need or greed: need over greed,
 * told to every member, a roll nobody made or a winner's full bag said as
 * such), while a player's own drop goes to whoever picks it up and a
 * reward laid at a player's feet to that player, unrolled; a
 * kill's experience is shared by the members near where it fell, each told
 * its share, and a member far away gets none. */
#include "fight_fixture.h"
#include "inventory.h"
#include "social.h"

namespace {

/* A place on the same map more than the party's reach (20 tiles) away
 * from the wolf of one_still_wolf: the default spawn. */
const double kFarX = 48.5, kFarY = 48.5;

/* The System lines p got from index from on. */
std::vector<std::string> system_lines(const Player &p, size_t from) {
    std::vector<std::string> out;
    for (const BotMsg &m : p.of(MSG_CHAT_RECV, from, 4))
        if (m.strs.size() > 1) out.push_back(m.strs[1]);
    return out;
}

bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/* Whether a line begins with head (a roll's line goes on with its draws). */
bool starts(const std::vector<std::string> &lines, const std::string &head) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(head, 0) == 0; });
}

class PartyLoot : public FightTest {
  protected:
    /* The stand-in near its one still wolf (start_near_a_still_wolf), anna
     * and bert in the world beside it. */
    void two_near_the_wolf(Player &a, Player &b) {
        start_near_a_still_wolf();
        enter(a, "anna");
        enter(b, "bert");
    }
    /* p places itself at (x, y) of the map: out, its file's place set, in. */
    void place(Player &p, double x, double y) {
        logout(p);
        edit_character(data_dir(), p.name, [&](cJSON *ch) {
            cJSON *pl = cJSON_GetObjectItemCaseSensitive(ch, "place");
            ASSERT_NE(pl, nullptr);
            set_number(pl, "x", x);
            set_number(pl, "y", y);
        });
        relogin(p);
    }
};

/* In turn: the first loot goes to the first member, the next to the next,
 * whoever of them picks it up; the party hears who took what, and the
 * member given it is answered as if it had picked it up. A player's own
 * drop is no loot: it goes to whoever picks it up, out of turn. */
TEST_F(PartyLoot, InTurnEachLootGoesToTheNextMemberNearAndADropToItsFinder) {
    Player a, b;
    two_near_the_wolf(a, b);
    wield(a, "short_sword");
    party_with(a, b, 1);
    kill_a_wolf(a);
    barrier(b);
    const int potion = ground_id_of(a, "red_potion"), arrow = ground_id_of(a, "wood_arrow");
    ASSERT_GE(potion, 0);
    ASSERT_GE(arrow, 0);
    const int potions_a = in_bag(a, "red_potion"), arrows_b = in_bag(b, "wood_arrow");

    /* the first turn is the leader's, who joined first */
    size_t fa = a.seen.size(), fb = b.seen.size();
    send(a, MSG_ITEM_PICKUP, {potion});
    BotMsg ack = pump_for(a, MSG_ITEM_PICKUP_ACK, fa);
    EXPECT_EQ(ack.ints, (std::vector<int>{1, ITEM_POTION, 1}));
    EXPECT_EQ(ack.strs, std::vector<std::string>{"red_potion"});
    barrier(a);
    barrier(b);
    EXPECT_EQ(in_bag(a, "red_potion"), potions_a + 1);
    for (const Player *p : {&a, &b}) EXPECT_TRUE(has(system_lines(*p, p == &a ? fa : fb), "anna takes Red Potion in turn"));

    /* the second is bert's, though anna picks it up */
    fa = a.seen.size();
    fb = b.seen.size();
    send(a, MSG_ITEM_PICKUP, {arrow});
    EXPECT_EQ(pump_for(a, MSG_ITEM_PICKUP_ACK, fa).ints, std::vector<int>{1}) << "nothing went into anna's bag";
    const BotMsg given = pump_for(b, MSG_ITEM_PICKUP_ACK, fb);
    EXPECT_EQ(given.ints, (std::vector<int>{1, ITEM_ARROW, 1}));
    EXPECT_EQ(given.strs, std::vector<std::string>{"wood_arrow"});
    barrier(b);
    EXPECT_EQ(in_bag(b, "wood_arrow"), arrows_b + 1);
    barrier(a);
    for (const Player *p : {&a, &b}) EXPECT_TRUE(has(system_lines(*p, p == &a ? fa : fb), "bert takes Wooden Arrow in turn"));
    EXPECT_EQ(ground_id_of(a, "wood_arrow"), -1);

    /* bert drops an arrow and picks it up again: his, out of turn */
    fa = a.seen.size();
    fb = b.seen.size();
    send(b, MSG_ITEM_DROP, {b.bag().at("wood_arrow").first, 1});
    tick();
    barrier(b);
    const int dropped = ground_id_of(b, "wood_arrow");
    ASSERT_GE(dropped, 0);
    send(b, MSG_ITEM_PICKUP, {dropped});
    EXPECT_EQ(pump_for(b, MSG_ITEM_PICKUP_ACK, fb).ints, (std::vector<int>{1, ITEM_ARROW, 1}));
    barrier(a);
    EXPECT_TRUE(system_lines(a, fa).empty()) << "no turn was taken";
}

/* A need-or-greed roll on a kill's drop: every member near is asked, a
 * vote counts once, need beats greed, every voter hears the same result,
 * the winner gets the item and every member hears who won what. */
TEST_F(PartyLoot, ANeedOrGreedRollIsWonByNeedAndToldToEveryMember) {
    Player a, b;
    two_near_the_wolf(a, b);
    wield(b, "short_sword");
    need_or_greed_party(a, b);
    kill_a_wolf(b);
    barrier(a);
    const int potions_a = in_bag(a, "red_potion");
    size_t fa = a.seen.size(), fb = b.seen.size();
    send(b, MSG_ITEM_PICKUP, {ground_id_of(b, "red_potion")});
    EXPECT_EQ(pump_for(b, MSG_ITEM_PICKUP_ACK, fb).ints, std::vector<int>{1});
    const BotMsg req_b = pump_for(b, MSG_LOOT_ROLL_REQUEST, fb), req_a = pump_for(a, MSG_LOOT_ROLL_REQUEST, fa);
    ASSERT_EQ(req_a.ints.size(), 4u);
    EXPECT_EQ(req_a.ints, req_b.ints);
    EXPECT_EQ(std::vector<int>(req_a.ints.begin() + 1, req_a.ints.end()), (std::vector<int>{ITEM_POTION, 1, 30}));
    EXPECT_EQ(req_a.strs, std::vector<std::string>{"red_potion"});
    const int roll = req_a.ints[0];
    send(a, MSG_LOOT_ROLL, {roll, 1});
    send(a, MSG_LOOT_ROLL, {roll, 2}); /* counted once */
    send(b, MSG_LOOT_ROLL, {roll, 2});
    const BotMsg res_a = pump_for(a, MSG_LOOT_ROLL_RESULT, fa), res_b = pump_for(b, MSG_LOOT_ROLL_RESULT, fb);
    ASSERT_EQ(res_a.ints.size(), 4u);
    EXPECT_EQ(res_a.ints, res_b.ints);
    EXPECT_EQ(res_a.ints[1], a.eid) << "need beats greed";
    EXPECT_EQ(res_a.ints[2], 1);
    EXPECT_GE(res_a.ints[3], 1);
    EXPECT_LE(res_a.ints[3], 100);
    barrier(a);
    barrier(b);
    EXPECT_EQ(in_bag(a, "red_potion"), potions_a + 1) << "with the winner";
    /* the line names every roll: anna's need with the score the result
     * carries, bert's greed with his draw */
    const std::string won = "anna wins Red Potion: anna need " + std::to_string(res_a.ints[3]) + ", bert greed ";
    for (const Player *p : {&a, &b}) EXPECT_TRUE(starts(system_lines(*p, p == &a ? fa : fb), won)) << p->name;
    EXPECT_EQ(b.of(MSG_LOOT_ROLL_RESULT, fb).size(), 1u);
}

/* Rolls say what became of the item: a roll nobody made in time is no win
 * (it stays with the one who picked it up, and each who let the time run
 * out is told), and a winner whose bag is full hears that the item lies on
 * the ground. */
TEST_F(PartyLoot, LootRollsSayWhatBecameOfTheItem) {
    Player a, b;
    two_near_the_wolf(a, b);
    logout(a);
    fill_bag(data_dir(), a.name, ITEM_WEAPON, "short_sword", 1, true);
    relogin(a);
    wield(b, "short_sword");
    need_or_greed_party(a, b);
    kill_a_wolf(b);
    barrier(a);
    const int potion = ground_id_of(b, "red_potion"), arrow = ground_id_of(b, "wood_arrow");
    ASSERT_GE(potion, 0);
    ASSERT_GE(arrow, 0);

    /* bert picks up the potion; neither rolls before the time is out */
    size_t fa = a.seen.size(), fb = b.seen.size();
    send(b, MSG_ITEM_PICKUP, {potion});
    pump_for(a, MSG_LOOT_ROLL_REQUEST, fa);
    pump_for(b, MSG_LOOT_ROLL_REQUEST, fb);
    seconds(SOCIAL_LOOT_ROLL_SECONDS + 1);
    barrier(a);
    barrier(b);
    for (const Player *p : {&a, &b}) {
        const std::vector<std::string> lines = system_lines(*p, p == &a ? fa : fb);
        EXPECT_TRUE(has(lines, "No one rolled for Red Potion: it stays with bert")) << p->name;
        EXPECT_TRUE(has(lines, "server.party.roll_timed_out")) << p->name;
        EXPECT_FALSE(starts(lines, "bert wins Red Potion")) << "nobody rolling is no win";
    }

    /* anna needs the arrow and wins it, but her bag is full */
    fa = a.seen.size();
    fb = b.seen.size();
    send(b, MSG_ITEM_PICKUP, {arrow});
    const BotMsg req = pump_for(a, MSG_LOOT_ROLL_REQUEST, fa);
    ASSERT_FALSE(req.ints.empty());
    pump_for(b, MSG_LOOT_ROLL_REQUEST, fb);
    send(a, MSG_LOOT_ROLL, {req.ints[0], 1});
    send(b, MSG_LOOT_ROLL, {req.ints[0], 3});
    pump_for(a, MSG_LOOT_ROLL_RESULT, fa);
    barrier(a);
    barrier(b);
    const std::vector<std::string> lines_a = system_lines(a, fa), lines_b = system_lines(b, fb);
    EXPECT_TRUE(starts(lines_a, "anna wins Wooden Arrow: anna need "));
    for (const std::string &l : lines_a) {
        if (l.rfind("anna wins Wooden Arrow", 0) == 0) {
            EXPECT_EQ(l.substr(l.find(", ")), ", bert passed") << l;
        }
    }
    EXPECT_TRUE(has(lines_a, "server.party.loot_on_ground"));
    EXPECT_FALSE(has(lines_a, "server.party.roll_timed_out")) << "both chose in time";
    EXPECT_TRUE(starts(lines_b, "anna wins Wooden Arrow: anna need "));
    EXPECT_FALSE(has(lines_b, "server.party.loot_on_ground")) << "only the winner's bag is full";
    EXPECT_GE(ground_id_of(a, "wood_arrow"), 0) << "the arrow lies where it was";
}

/* Need or greed rolls only for what a kill or a chest lays: each case
 * lays its item and a party member picks it up. */
struct RollCase {
    const char *name;
    const char *item;   /* the item the case lays and picks up */
    int type;
    int count;
    bool rolled;        /* the party rolls for it */
};

class RollsFor : public PartyLoot, public ::testing::WithParamInterface<RollCase> {};

void PrintTo(const RollCase &c, std::ostream *os) { *os << c.name; }

TEST_P(RollsFor, OnlyWhatAKillOrAChestLays) {
    const RollCase &c = GetParam();
    const std::string what = c.name;
    start([&](const fs::path &r) {
        one_still_wolf(r);
        if (what == "a kill's drop") move_spawn(r, kNearWolfX, kNearWolfY);
        if (what == "a chest's loot beside a full bag") move_spawn(r, kChestX + 1, kChestY);
    });
    Player a, b;
    enter(a, "anna");
    enter(b, "bert");
    /* a full bag of swords: what a chest or a reward gives falls beside it */
    if (what == "a chest's loot beside a full bag") {
        logout(a);
        fill_bag(data_dir(), a.name, ITEM_WEAPON, "short_sword", 1, true);
        relogin(a);
    } else if (what == "a reward laid at its feet") {
        logout(a);
        fill_bag(data_dir(), a.name, ITEM_WEAPON, "short_sword", 1, true);
        quest_done(data_dir(), a.name, "greet_villager", "report");
        relogin(a);
    }
    need_or_greed_party(a, b);
    /* a lays the item, and the member beside it picks it up */
    Player *picker = &b;
    size_t from = a.seen.size();
    if (what == "a kill's drop") {
        wield(a, "short_sword");
        kill_a_wolf(a);
        picker = &a; /* the killer stands at the corpse */
    } else if (what == "a chest's loot beside a full bag") {
        send(a, MSG_INTERACT_OBJECT, kChestUse);
        pump_for(a, MSG_CHEST_LOOT, from);
    } else if (what == "a reward laid at its feet") {
        send(a, MSG_MOVE_TO_INTERACT, {a.npc("elder")});
        pump_for(a, MSG_QUEST_TURNIN_ACK, from);
        /* the reward is a's own (another's hand is refused it): a makes
         * room in the bag and picks it up itself */
        barrier(a);
        const size_t dropped = a.seen.size();
        send(a, MSG_ITEM_DROP, {a.bag().at("short_sword").first, 1});
        tick();
        ASSERT_EQ(pump_for(a, MSG_ITEM_DROP_ACK, dropped).ints.at(1), 1);
        picker = &a;
    } else {
        send(a, MSG_ITEM_DROP, {a.bag().at(c.item).first, c.count});
        tick();
    }
    barrier(a);
    barrier(b);
    const int gid = ground_id_of(*picker, c.item);
    ASSERT_GE(gid, 0) << c.item << " lies on the ground";
    from = picker->seen.size();
    const size_t fa = a.seen.size(), fb = b.seen.size();
    send(*picker, MSG_ITEM_PICKUP, {gid});
    const BotMsg ack = pump_for(*picker, MSG_ITEM_PICKUP_ACK, from);
    barrier(a);
    barrier(b);
    if (!c.rolled) {
        EXPECT_EQ(ack.ints, (std::vector<int>{1, c.type, c.count})) << "picked up at once, as anyone's find";
        EXPECT_EQ(ack.strs, std::vector<std::string>{c.item});
        EXPECT_TRUE(a.of(MSG_LOOT_ROLL_REQUEST, fa).empty());
        EXPECT_TRUE(b.of(MSG_LOOT_ROLL_REQUEST, fb).empty());
        return;
    }
    EXPECT_EQ(ack.ints, std::vector<int>{1}) << "taken for the roll, into no bag yet";
    const std::vector<BotMsg> asked = a.of(MSG_LOOT_ROLL_REQUEST, fa);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(b.of(MSG_LOOT_ROLL_REQUEST, fb).size(), 1u);
    EXPECT_EQ(asked[0].strs, std::vector<std::string>{c.item});
    /* bert needs it, anna passes: it is bert's */
    const int roll = asked[0].ints.at(0), bert_had = in_bag(b, c.item);
    send(a, MSG_LOOT_ROLL, {roll, 3});
    send(b, MSG_LOOT_ROLL, {roll, 1});
    const BotMsg res = pump_for(b, MSG_LOOT_ROLL_RESULT, fb);
    EXPECT_EQ(res.ints.at(1), b.eid);
    barrier(b);
    EXPECT_EQ(in_bag(b, c.item), bert_had + c.count);
}

INSTANTIATE_TEST_SUITE_P(
    LootOnly, RollsFor,
    ::testing::Values(RollCase{"a kill's drop", "red_potion", ITEM_POTION, 1, true},
                      RollCase{"a chest's loot beside a full bag", "red_potion", ITEM_POTION, 1, true},
                      RollCase{"a player's own drop", "red_potion", ITEM_POTION, 2, false},
                      RollCase{"a reward laid at its feet", INVENTORY_MONEY_ID, ITEM_MONEY, 15, false}),
    [](const ::testing::TestParamInfo<RollCase> &i) {
        std::string n = i.param.name;
        for (char &ch : n)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return n;
    });

/* A kill's experience: the killer's alone outside a party or with nobody
 * of it near (then told so); shared evenly (rounded up) with the members
 * near where it fell, each told its share. */
struct ShareCase {
    const char *name;
    bool party;
    bool member_far;
    int killer_xp, member_xp;
};

class SharesXp : public PartyLoot, public ::testing::WithParamInterface<ShareCase> {};

void PrintTo(const ShareCase &c, std::ostream *os) { *os << c.name; }

TEST_P(SharesXp, WithTheMembersNearTheKill) {
    const ShareCase &c = GetParam();
    Player a, b;
    two_near_the_wolf(a, b);
    if (c.member_far) place(b, kFarX, kFarY);
    wield(a, "short_sword");
    if (c.party) party_with(a, b, 0);
    const size_t fa = a.seen.size(), fb = b.seen.size();
    const BotMsg reward = kill_a_wolf(a);
    barrier(b);
    EXPECT_EQ(reward.ints.at(0), c.killer_xp);
    const std::vector<BotMsg> gains = b.of(MSG_XP_GAIN, fb);
    const std::string told = "Wolf slain by anna: 50 experience shared by 2 party members near it, 25 each";
    if (c.member_xp > 0) {
        ASSERT_EQ(gains.size(), 1u);
        EXPECT_EQ(gains[0].ints.at(0), c.member_xp);
        EXPECT_EQ(gains[0].ints.at(3), 1) << "the level it stands at";
        for (const Player *p : {&a, &b}) EXPECT_TRUE(has(system_lines(*p, p == &a ? fa : fb), told)) << p->name;
    } else {
        EXPECT_TRUE(gains.empty());
        EXPECT_FALSE(has(system_lines(a, fa), told));
    }
    /* a party member too far to share: the killer is told why it all went
     * to it; outside a party there is nothing to explain */
    const std::string alone = "Wolf slain by anna: all 50 experience to you, no party member alive within 20 tiles of it";
    EXPECT_EQ(has(system_lines(a, fa), alone), c.party && c.member_far) << system_lines(a, fa).size();
    EXPECT_FALSE(has(system_lines(b, fb), alone));
    /* what the character has is what it was told: after a login too */
    logout(b);
    relogin(b);
    const std::vector<BotMsg> stats = b.of(MSG_PLAYER_STATS_SYNC);
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back().ints.at(1), c.member_xp) << "bert's experience";
}

INSTANTIATE_TEST_SUITE_P(Kills, SharesXp,
                         ::testing::Values(ShareCase{"alone", false, false, 50, 0},
                                           ShareCase{"with_a_member_near", true, false, 25, 25},
                                           ShareCase{"with_a_member_far", true, true, 50, 0}),
                         [](const ::testing::TestParamInfo<ShareCase> &i) { return std::string(i.param.name); });

} // namespace
