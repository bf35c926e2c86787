// Wolves and what their deaths give, bot against the stand-in with the test's
// clock and the rule source drawing 0 (every hit lands, every range gives its
// least, every drop falls): the chase into reach, bites at the wolf's pace,
// the leash home with regeneration, a player killed and standing up at the
// spawn; kill rewards, the corpse going and the wolf coming back, the level
// at the third kill, and one reward for two blows landing in one tick.
#include "fight_fixture.h"
#include "log_capture.h"

namespace {

/* The fight fixture under a suite name of this file's own. */
class WolfTest : public FightTest {};

/* One wolf standing on its spawn tile (no rounds). */
void one_wolf(const fs::path &r) { trim_pack(r, 1, true); }

/* The wolf's bites on eid (113 with the wolf first). */
std::vector<BotMsg> bites(const Player &p, int wolf, int eid, size_t from = 0) {
    std::vector<BotMsg> out;
    for (const BotMsg &m : p.of(MSG_ATTACK_RESULT, from, wolf))
        if (m.ints.size() == 6 && m.ints[1] == eid) out.push_back(m);
    return out;
}

std::vector<BotMsg> pools(const Player &p, int eid, size_t from = 0) {
    return p.of(MSG_ENTITY_COMBAT_STATE, from, eid);
}

bool dead(const Player &p, int eid) {
    const std::vector<BotMsg> hp = pools(p, eid);
    return !hp.empty() && hp.back().ints[5] == 1;
}

/* Index of the first message of type about eid at or after from; npos when none. */
size_t index_of(const Player &p, int type, int eid, size_t from = 0) {
    for (size_t i = from; i < p.seen.size(); i++)
        if (p.seen[i].type == type && !p.seen[i].ints.empty() && p.seen[i].ints[0] == eid) return i;
    return std::string::npos;
}

TEST_F(WolfTest, AWolfChasesIntoReachBitesAtItsPaceAndLeashesHome) {
    start([](const fs::path &r) {
        one_wolf(r);
        move_spawn(r, 62, 38); /* ten tiles west of the wolf: out of its aggro range */
    });
    Player a;
    enter(a, "prey");
    wield(a, "short_sword");
    const int wolf = a.npc("wolf");
    seconds(1.0);
    barrier(a);
    EXPECT_TRUE(a.of(MSG_NPC_PATH, 0, wolf).empty()) << "nobody within its aggro range";

    /* five tiles from it: the chase, walks that end next to the player */
    send(a, MSG_MOVE_TO, {67, 38});
    ASSERT_TRUE(pump(a, [&] { return bites(a, wolf, a.eid).size() >= 3; }, 400));
    barrier(a);
    const std::vector<BotMsg> chase = a.of(MSG_NPC_PATH, 0, wolf);
    ASSERT_FALSE(chase.empty());
    const auto end = waypoints(chase.back()).back();
    const Pos me = a.where(a.eid);
    EXPECT_LE(std::max(std::abs(end.first - (int)std::floor(me.x)), std::abs(end.second - (int)std::floor(me.y))), 1)
        << "the chase stops next to the player's tile";
    /* bites every 1.5 s (the records of its swings carry the server's
     * time), each followed by the player's pools */
    std::vector<uint32_t> swung;
    for (const BotMsg &m : a.of(MSG_ENTITY_MOVE, 0, wolf))
        if (record_of(m).anim == 2) swung.push_back(record_of(m).ms);
    ASSERT_GE(swung.size(), 3u);
    for (size_t i = 1; i < swung.size(); i++) EXPECT_NEAR((double)(swung[i] - swung[i - 1]), 1500.0, 1.0);
    for (size_t i = 0; i < a.seen.size(); i++) {
        const BotMsg &m = a.seen[i];
        if (m.type != MSG_ATTACK_RESULT || m.ints[0] != wolf) continue;
        EXPECT_EQ(m.ints[2], 1);
        ASSERT_LT(i + 1, a.seen.size());
        EXPECT_EQ(a.seen[i + 1].type, MSG_ENTITY_COMBAT_STATE);
        EXPECT_EQ(a.seen[i + 1].ints[0], a.eid);
        EXPECT_EQ(a.seen[i + 1].ints[1], m.ints[4]);
    }

    /* a blow that lands (the draws before it depend on how many bites went
     * by while the pump above waited), then away north: past 14 tiles from
     * its spawn it walks home and heals */
    for (int tries = 0; tries < 10; tries++) {
        send(a, MSG_ATTACK, {wolf, 0});
        tick();
        barrier(a);
        if (pools(a, wolf).back().ints[1] < 20) break;
        seconds(2.0); /* past the sword's pace */
    }
    ASSERT_LT(pools(a, wolf).back().ints[1], 20);
    const size_t fled = a.seen.size();
    send(a, MSG_MOVE_TO, {66, 18});
    ASSERT_TRUE(pump(a, [&] {
        const std::vector<BotMsg> legs = a.of(MSG_NPC_PATH, fled, wolf);
        return !legs.empty() && waypoints(legs.back()).back() == std::make_pair(72, 38);
    }, 600));
    const size_t home = a.seen.size();
    ASSERT_TRUE(pump(a, [&] { return !pools(a, wolf, home).empty() && pools(a, wolf, home).back().ints[1] == 20; }, 1200))
        << "it regenerates";
    EXPECT_TRUE(bites(a, wolf, a.eid, home).empty());
}

/* A wolf coming for a player who stands still walks on into its bare bite
 * range before it stops: halted at the edge of its bite's slack (2.25
 * tiles) it bit from past a sword's reach (2.2), and no blow answered. */
TEST_F(WolfTest, AWolfComingForAStandingPlayerStopsWhereTheSwordAnswers) {
    start([](const fs::path &r) {
        one_wolf(r);
        move_spawn(r, 67, 38); /* five tiles west of the wolf: inside its aggro range */
    });
    Player a;
    enter(a, "stander");
    wield(a, "short_sword");
    const int wolf = a.npc("wolf");
    ASSERT_TRUE(pump(a, [&] { return !bites(a, wolf, a.eid).empty(); }, 400));
    const Pos w = a.where(wolf), me = a.where(a.eid);
    EXPECT_LE(std::hypot(w.x - me.x, w.y - me.y), 1.5f + 1e-4f) << "the wolf's melee range";
    const size_t from = a.seen.size();
    send(a, MSG_ATTACK, {wolf, 0});
    tick();
    barrier(a);
    EXPECT_EQ(a.of(MSG_ATTACK_RESULT, from, a.eid).size(), 1u) << "the blow went, not refused as beyond reach";
}

TEST_F(WolfTest, AWolfKillsAPlayerWhoStandsUpWholeAtTheSpawnAndIsLetGo) {
    start([](const fs::path &r) {
        one_wolf(r);
        move_spawn(r, 62, 38);
    });
    Player a, b;
    enter(a, "victim");
    enter(b, "witness");
    const int wolf = a.npc("wolf");
    send(a, MSG_MOVE_TO, {67, 38});
    ASSERT_TRUE(pump(a, [&] { return dead(a, a.eid); }, 2000));
    const long died = step;
    barrier(b);
    EXPECT_TRUE(dead(b, a.eid)) << "the whole map sees it fall";
    size_t fell = 0; /* the 114 that says it died */
    for (size_t i = 0; i < a.seen.size(); i++)
        if (a.seen[i].type == MSG_ENTITY_COMBAT_STATE && a.seen[i].ints[0] == a.eid && a.seen[i].ints[5] == 1) fell = i;
    const size_t seen_by_b = b.seen.size();
    ASSERT_TRUE(pump(a, [&] { return index_of(a, MSG_FULL_STATE, a.eid, fell) != std::string::npos; }, 200));
    EXPECT_NEAR((step - died) * kFightTick, 5.0, 0.2) << "the respawn delay the server announced";
    barrier(a);
    barrier(b);
    /* the respawn delay of 299 */
    const BotMsg config = a.of(MSG_SERVER_CONFIG).front();
    EXPECT_DOUBLE_EQ(config.dbls.at(3), 5.0);
    for (Player *p : {&a, &b}) {
        const size_t from = p == &a ? fell : seen_by_b;
        const size_t at = index_of(*p, MSG_FULL_STATE, a.eid, from);
        ASSERT_NE(at, std::string::npos) << p->name;
        const Pos stood = record_of(p->seen[at]);
        EXPECT_FLOAT_EQ(stood.x, 62.5f);
        EXPECT_FLOAT_EQ(stood.y, 38.5f);
        const size_t whole = index_of(*p, MSG_ENTITY_COMBAT_STATE, a.eid, at);
        ASSERT_NE(whole, std::string::npos) << p->name;
        const BotMsg &m = p->seen[whole];
        EXPECT_EQ(m.ints[1], m.ints[2]) << "full hit points";
        EXPECT_EQ(m.ints[3], m.ints[4]) << "full mana";
        EXPECT_EQ(m.ints[5], 0) << "alive";
    }
    /* the wolf let go of it: home, no more bites */
    const size_t up = a.seen.size();
    ASSERT_TRUE(pump(a, [&] {
        const std::vector<BotMsg> legs = a.of(MSG_NPC_PATH, fell, wolf);
        return !legs.empty() && waypoints(legs.back()).back() == std::make_pair(72, 38);
    }, 200));
    seconds(3.0);
    barrier(a);
    EXPECT_TRUE(bites(a, wolf, a.eid, up).empty());
}

TEST_F(WolfTest, KillsRewardDropDespawnRespawnAndTheThirdRaisesTheLevel) {
    start([](const fs::path &r) {
        one_wolf(r);
        wolf_stat(r, "aggro_range", 0);
        move_spawn(r, 70, 38); /* in reach of the wolf */
    });
    Player a;
    enter(a, "hunter");
    wield(a, "short_sword");
    const int wolf = a.npc("wolf");
    long died = 0;
    /* one swing; true when it killed (died is its tick) */
    auto swing = [&] {
        const size_t from = a.seen.size();
        send(a, MSG_ATTACK, {wolf, 0});
        tick();
        const long at = step;
        barrier(a);
        for (size_t j = from; j < a.seen.size(); j++)
            if (a.seen[j].type == MSG_ENTITY_COMBAT_STATE && a.seen[j].ints[0] == wolf && a.seen[j].ints[5] == 1) {
                died = at;
                return true;
            }
        seconds(0.7);
        return false;
    };
    int gold = a.bag().at("gold").second;
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const size_t start_at = a.seen.size();
        bool killed = false;
        for (int i = 0; i < 40 && !killed; i++) killed = swing();
        ASSERT_TRUE(killed);
        size_t at = start_at;
        while (!(a.seen[at].type == MSG_ENTITY_COMBAT_STATE && a.seen[at].ints[0] == wolf && a.seen[at].ints[5] == 1))
            at++;
        /* the killing 113 and 114, then the reward to the killer: 180,
         * 101 with the gold, 100 with the drops where it fell */
        ASSERT_GE(at, 1u);
        EXPECT_EQ(a.seen[at - 1].type, MSG_ATTACK_RESULT);
        EXPECT_EQ(a.seen[at - 1].ints.at(5), 1);
        std::vector<int> after;
        for (size_t j = at + 1; j < a.seen.size() && after.size() < 4; j++)
            if (a.seen[j].type == MSG_KILL_REWARD || a.seen[j].type == MSG_INVENTORY_SYNC ||
                a.seen[j].type == MSG_GROUND_ITEMS || a.seen[j].type == MSG_PLAYER_STATS_SYNC)
                after.push_back(a.seen[j].type);
        const std::vector<int> order = {MSG_KILL_REWARD, MSG_INVENTORY_SYNC, MSG_GROUND_ITEMS};
        EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 3), order);
        const BotMsg reward = a.of(MSG_KILL_REWARD, at).front();
        if (k < 3) EXPECT_EQ(reward.ints, (std::vector<int>{50, 2, 1, 50 * k, 139, 0, 0}));
        else EXPECT_EQ(reward.ints, (std::vector<int>{50, 2, 2, 150, 288, 5, 0}));
        gold += 2;
        EXPECT_EQ(a.bag().at("gold").second, gold);
        const BotMsg ground = a.of(MSG_GROUND_ITEMS, at).front();
        ASSERT_EQ(ground.ints.at(0), 2 * k) << "every drop of the table falls";
        EXPECT_EQ(std::vector<std::string>(ground.strs.end() - 2, ground.strs.end()),
                  (std::vector<std::string>{"red_potion", "wood_arrow"}));
        EXPECT_NEAR(ground.dbls.at(ground.dbls.size() - 3), 72.5, 1e-3);
        EXPECT_NEAR(ground.dbls.at(ground.dbls.size() - 2), 38.5, 1e-3);
        const std::vector<BotMsg> stats = a.of(MSG_PLAYER_STATS_SYNC, at);
        if (k < 3) {
            EXPECT_TRUE(stats.empty());
        } else {
            ASSERT_EQ(stats.size(), 1u);
            EXPECT_EQ(std::vector<int>(stats[0].ints.begin(), stats[0].ints.begin() + 4),
                      (std::vector<int>{2, 150, 288, 5}));
        }
        if (k == 1) {
            /* the corpse is no target */
            LogCapture log(LOG_NOTICE);
            const size_t from = a.seen.size();
            seconds(0.8);
            send(a, MSG_ATTACK, {wolf, 0});
            tick();
            barrier(a);
            EXPECT_TRUE(a.of(MSG_ATTACK_RESULT, from, a.eid).empty());
            EXPECT_TRUE(log.contains("refused: dead target"));
        }
        /* the corpse goes after 5 s; the wolf is back, whole, after 30 */
        const size_t lay = a.seen.size();
        ASSERT_TRUE(pump(a, [&] { return index_of(a, MSG_ENTITY_DESPAWN, wolf, lay) != std::string::npos; }, 200));
        EXPECT_NEAR((step - died) * kFightTick, 5.0, 0.2);
        ASSERT_TRUE(pump(a, [&] { return index_of(a, MSG_ENTITY_SPAWN, wolf, lay) != std::string::npos; }, 700));
        EXPECT_NEAR((step - died) * kFightTick, 30.0, 0.2);
        barrier(a);
        const size_t back = index_of(a, MSG_ENTITY_SPAWN, wolf, lay);
        EXPECT_DOUBLE_EQ(a.seen[back].dbls.at(0), 72.5);
        EXPECT_DOUBLE_EQ(a.seen[back].dbls.at(1), 38.5);
        const size_t whole = index_of(a, MSG_ENTITY_COMBAT_STATE, wolf, back);
        ASSERT_NE(whole, std::string::npos);
        EXPECT_EQ(a.seen[whole].ints[1], 20);
        EXPECT_EQ(a.seen[whole].ints[5], 0);
    }
}

TEST_F(WolfTest, ASwingAndAnArrowLandingInOneTickOnADyingWolfRewardOnce) {
    start([](const fs::path &r) {
        one_wolf(r);
        wolf_stat(r, "aggro_range", 0);
        wolf_stat(r, "hp", 1);
        move_spawn(r, 70, 38);
    });
    Player blade, bow;
    enter(blade, "blade");
    enter(bow, "bowman");
    wield(blade, "short_sword");
    wield(bow, "short_bow");
    const int wolf = blade.npc("wolf");
    /* the arrow flies two tiles at 8 a second: it lands on the fifth tick
     * after the shot, the tick the swing is handled */
    send(bow, MSG_ATTACK, {wolf, 0});
    tick();
    tick(4);
    send(blade, MSG_ATTACK, {wolf, 0});
    tick();
    barrier(blade);
    barrier(bow);
    tick(2);
    barrier(blade);
    barrier(bow);
    EXPECT_EQ(blade.of(MSG_KILL_REWARD).size(), 1u);
    EXPECT_TRUE(bow.of(MSG_KILL_REWARD).empty());
    EXPECT_EQ(bow.of(MSG_PROJECTILE_MISS).size(), 1u) << "the arrow found it dead";
    EXPECT_TRUE(bow.of(MSG_PROJECTILE_HIT).empty());
    const std::vector<BotMsg> ground = blade.of(MSG_GROUND_ITEMS);
    ASSERT_FALSE(ground.empty());
    EXPECT_EQ(ground.back().ints.at(0), 2) << "one drop roll";
}

} // namespace
