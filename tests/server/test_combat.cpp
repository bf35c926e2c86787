// Fighting on the stand-in, bot against wolf with the test's clock and the
// rule source drawing what the test says: the walk into reach and the swings
// that kill on the draw the shared rules predict, auto-attack, every refusal
// (nothing changes, logged), and the missiles: arrows that land or miss,
// Firebolt with its burning, Mend.
#include <cstdio>
#include <set>

#include "combat.h"
#include "fight_fixture.h"
#include "log_capture.h"
#include "map_load.h"
#include "projectile.h"
#include "spell_def.h"
#include "weapon_def.h"

namespace {

/* The collision byte of world tile (tx, ty); 1 outside the map. */
int blocked_at(const GameMap *m, int tx, int ty) {
    if (tx < 0 || ty < 0) return 1;
    int gx = tx / CHUNK_SIZE, gy = ty / CHUNK_SIZE;
    if (gx >= m->meta.chunk_grid_w || gy >= m->meta.chunk_grid_h) return 1;
    const Chunk *c = m->chunks[gx + gy * m->meta.chunk_grid_w];
    return c ? c->collision[(ty % CHUNK_SIZE) * CHUNK_SIZE + tx % CHUNK_SIZE] : 1;
}

/* A wolf as the server makes one: average stats, its hit points. */
CombatStats wolf_stats(int hp) {
    CombatStats cs;
    combat_stats_init(&cs, 10, 10, 10, 10, 10, 10);
    cs.hp = cs.hp_max = hp;
    return cs;
}

/* 113 [attacker, target, hit, damage, hp, dead] of one predicted result. */
std::vector<int> result(int attacker, int target, const AttackResult &r) {
    return {attacker, target, r.hit, r.damage, r.target_hp, r.target_dead};
}

/* The pools (114) of eid that p received, in order. */
std::vector<BotMsg> pools(const Player &p, int eid, size_t from = 0) {
    return p.of(MSG_ENTITY_COMBAT_STATE, from, eid);
}

/* One wolf standing still on its spawn tile, attacking only what hits it. */
void still_wolf(const fs::path &r) {
    trim_pack(r, 1, true);
    wolf_stat(r, "aggro_range", 0);
}

TEST_F(FightTest, MeleeWalksIntoReachAndKillsOnTheSwingTheRulesPredict) {
    start(still_wolf);
    Player a, b;
    enter(a, "fighter");
    enter(b, "onlooker");
    wield(a, "short_sword");
    const int wolf = a.npc("wolf");
    ASSERT_GE(wolf, 2048);
    GameMap *gm = map_load((root() / "maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);

    /* from the spawn west of the wall to the wolf east of it: the closed
     * door blocks the road, so the walk goes round the wall's end */
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_ATTACK, {wolf, 0});
    const BotMsg ack = pump_for(a, MSG_MOVE_TO_ACK, from);
    ASSERT_EQ(ack.ints.size(), 3u);
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_NPC_PATH, from, a.eid).empty(); }, 50));
    const auto steps = waypoints(a.of(MSG_NPC_PATH, from, a.eid).front());
    ASSERT_GE(steps.size(), 10u);
    for (const auto &w : steps) {
        EXPECT_EQ(blocked_at(gm, w.first, w.second), 0) << w.first << "," << w.second;
        EXPECT_NE(w, std::make_pair(56, 47)) << "through the closed door";
    }
    map_free(&gm);
    EXPECT_EQ(steps.back(), std::make_pair(ack.ints[0], ack.ints[1]));
    const Pos wolf_at = a.where(wolf);
    EXPECT_LE(std::hypot(steps.back().first + 0.5f - wolf_at.x, steps.back().second + 0.5f - wolf_at.y), 1.5f)
        << "the walk ends next to the wolf";

    /* the swing once in reach, then a 112 every 0.8 s: each lands as the
     * shared rule predicts for the stats the player was told */
    auto swings = [&](const Player &p) { return p.of(MSG_ATTACK_RESULT, 0, a.eid); };
    ASSERT_TRUE(pump(a, [&] { return !swings(a).empty(); }, 400));
    barrier(a);
    const WeaponDef *sword = weapon_def_get("short_sword");
    ASSERT_NE(sword, nullptr);
    CombatStats me = stats_of(a), foe = wolf_stats(20);
    std::vector<std::vector<int>> want = {result(a.eid, wolf, combat_attempt_melee(&me, &foe, sword, 0))};
    while (!foe.is_dead && want.size() < 30) {
        seconds(0.8);
        send(a, MSG_ATTACK, {wolf, 0});
        tick();
        want.push_back(result(a.eid, wolf, combat_attempt_melee(&me, &foe, sword, 0)));
    }
    barrier(a);
    barrier(b);
    ASSERT_TRUE(foe.is_dead);
    for (const Player *p : {&a, &b}) {
        std::vector<std::vector<int>> got;
        for (const BotMsg &m : swings(*p)) got.push_back(m.ints);
        EXPECT_EQ(got, want) << p->name;
        /* a 114 of the wolf after every hit, the last one dead */
        const std::vector<BotMsg> hp = pools(*p, wolf);
        ASSERT_GE(hp.size(), want.size()) << p->name;
        EXPECT_EQ(hp.back().ints[1], 0);
        EXPECT_EQ(hp.back().ints[5], 1);
    }
    EXPECT_EQ(want.back()[5], 1) << "the last swing killed";
}

TEST_F(FightTest, AutoAttackSwingsAtThePaceUntilSteeredToggledOrTheTargetDies) {
    start([](const fs::path &r) {
        still_wolf(r);
        wolf_stat(r, "hp", 60);
        move_spawn(r, 70, 38); /* two tiles west of the wolf: in reach */
    });
    Player a;
    enter(a, "auto");
    wield(a, "short_sword");
    const int wolf = a.npc("wolf");
    auto swings = [&] { return a.of(MSG_ATTACK_RESULT, 0, a.eid).size(); };
    auto over = [&](double s) {
        const size_t before = swings();
        seconds(s);
        barrier(a);
        return swings() - before;
    };
    send(a, MSG_ATTACK, {wolf, 0});
    tick();
    barrier(a);
    ASSERT_EQ(swings(), 1u);
    send(a, MSG_CAST_SPELL, {-1, 0}, {"auto_attack"});
    EXPECT_EQ(over(1.6), 2u) << "at 0.8 s a swing";
    send(a, MSG_CAST_SPELL, {-1, 0}, {"auto_attack"});
    EXPECT_EQ(over(1.6), 0u) << "a second toggle";
    send(a, MSG_CAST_SPELL, {-1, 0}, {"auto_attack"});
    EXPECT_GE(over(0.8), 1u);
    send(a, MSG_PLAYER_INPUT, {DIR_S, 1}, {}, {0.0, 0.0});
    send(a, MSG_PLAYER_INPUT, {-1, 2}, {}, {0.0, 0.05});
    EXPECT_EQ(over(1.6), 0u) << "a direction input";
    /* back in reach, on until the wolf dies */
    send(a, MSG_MOVE_TO, {70, 38});
    seconds(1.0);
    send(a, MSG_CAST_SPELL, {-1, 0}, {"auto_attack"});
    ASSERT_TRUE(pump(a, [&] {
        const std::vector<BotMsg> hp = pools(a, wolf);
        return !hp.empty() && hp.back().ints[5] == 1;
    }, 2000));
    EXPECT_EQ(over(2.0), 0u) << "its death";
}

/* The fight fixture under a suite name of its own. */
class FightRefusals : public FightTest {};

TEST_F(FightRefusals, NothingChangesAndEachIsLogged) {
    start([](const fs::path &r) {
        trim_pack(r, 2, true);
        wolf_stat(r, "aggro_range", 0);
        wolf_stat(r, "hp", 200);
        move_spawn(r, 70, 38); /* two tiles west of the first wolf, in reach */
        /* a second map, whose NPCs no player here sees */
        fs::copy(r / "maps/world_valdor", r / "maps/valdor_copy", fs::copy_options::recursive);
        cJSON *m = read_json(r / "maps/valdor_copy/map.json");
        cJSON_ReplaceItemInObject(m, "id", cJSON_CreateString("valdor_copy"));
        write_json(r / "maps/valdor_copy/map.json", m);
        TempWorkdir::write(r / "spells/Fire/inferno.json",
                           R"({"type": "spell", "id": "Fire/inferno", "school": "fire",
                               "stats": {"damage_min": 9, "damage_max": 9, "mana_cost": 2, "level_required": 5}})");
        TempWorkdir::write(r / "spells/Dark/curse.json",
                           R"({"type": "spell", "id": "Dark/curse", "school": "dark", "stats": {"mana_cost": 1}})");
    });
    Player a, p;
    enter(a, "refused");
    enter(p, "bystander");
    logout(a);
    edit_character(data_dir(), "refused", [](cJSON *ch) {
        set_number(ch, "mana", 11);
        cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(ch, "spells"), cJSON_CreateString("Fire/inferno"));
    });
    relogin(a);
    ASSERT_EQ(pools(a, a.eid).front().ints[3], 11) << "the mana the file holds";
    wield(a, "short_sword");
    const int wolf = a.npc("wolf"), merchant = a.npc("merchant");
    int far = -1, elsewhere = -1; /* the pack's second wolf; an NPC of the other map */
    for (auto &kv : a.npcs)
        if (kv.second == "wolf" && kv.first != wolf) far = kv.first;
    for (int id = 2048; id < 2060 && elsewhere < 0; id++)
        if (!a.npcs.count(id)) elsewhere = id;
    ASSERT_GE(far, 2048);
    ASSERT_GE(elsewhere, 2048);

    /* the pace: a swing lands (and the wolf bites back from now on, which
     * keeps the player fighting: nothing regenerates); one asked 0.4 s after
     * it, as a held key whose repeat runs a little ahead asks, is not
     * refused: it waits and lands at 0.75 s (0.8 less one tick of jitter)
     * with no request more */
    LogCapture log(LOG_NOTICE);
    auto swings = [&] { return a.of(MSG_ATTACK_RESULT, 0, a.eid).size(); };
    send(a, MSG_ATTACK, {wolf, 0});
    tick();
    barrier(a);
    ASSERT_EQ(swings(), 1u);
    tick(6);
    send(a, MSG_ATTACK, {wolf, 0});
    tick(); /* 0.4 s after the swing */
    barrier(a);
    EXPECT_EQ(swings(), 1u);
    tick(5); /* 0.7 s after */
    EXPECT_EQ(swings(), 1u) << "not before its time";
    tick(); /* 0.75 s after */
    barrier(a);
    EXPECT_EQ(swings(), 2u);
    EXPECT_FALSE(log.contains("faster than the weapon's pace")) << log.text();

    struct Case {
        const char *name;
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        int reply;                   /* the one message it gets, or -1 */
        std::vector<int> reply_ints; /* its ints */
        std::vector<std::string> reply_strs;
        const char *logged;
    };
    const Case cases[] = {
        {"an unknown target", MSG_ATTACK, {9999, 0}, {}, MSG_INTERACT_RESULT, {0}, {"server.combat.no_target"},
         "refused: unknown target"},
        {"a target on another map", MSG_ATTACK, {elsewhere, 0}, {}, MSG_INTERACT_RESULT, {0},
         {"server.combat.no_target"}, "refused: target on another map"},
        {"beyond reach", MSG_ATTACK, {far, 0}, {}, MSG_INTERACT_RESULT, {0}, {"server.combat.out_of_reach"},
         "refused: beyond reach"},
        {"the merchant, forced", MSG_ATTACK, {merchant, 1}, {}, MSG_COMBAT_DENIED, {merchant, 3}, {}, "protected target"},
        {"a walk to attack the merchant", MSG_MOVE_TO_ATTACK, {merchant, 1}, {}, MSG_COMBAT_DENIED, {merchant, 3}, {},
         "protected target"},
        {"a level-1 player", MSG_ATTACK, {p.eid, 1}, {}, MSG_COMBAT_DENIED, {p.eid, 2}, {}, "protected target"},
        {"a skill", MSG_USE_SKILL, {wolf}, {"Warrior/cleave"}, MSG_SKILL_RESULT, {a.eid, wolf, 0},
         {"Warrior/cleave", "not_learned"}, "refused: not_learned"},
        {"a spell not in the book", MSG_CAST_SPELL, {wolf, 0}, {"Dark/curse"}, MSG_INTERACT_RESULT, {0},
         {"server.spell.not_learned"}, "server.spell.not_learned"},
        {"a spell above the level", MSG_CAST_SPELL, {wolf, 0}, {"Fire/inferno"}, MSG_INTERACT_RESULT, {0},
         {"server.spell.level_too_low"}, "server.spell.level_too_low"},
    };
    const std::set<int> watched = {MSG_ATTACK_RESULT, MSG_COMBAT_DENIED,    MSG_SKILL_RESULT, MSG_INTERACT_RESULT,
                                   MSG_CAST_START,    MSG_PROJECTILE_SPAWN, MSG_MOVE_TO_ACK,  MSG_SPELL_EFFECT};
    auto answers = [&](size_t from) {
        std::vector<BotMsg> out;
        for (size_t i = from; i < a.seen.size(); i++)
            if (watched.count(a.seen[i].type) && !(a.seen[i].type == MSG_ATTACK_RESULT && a.seen[i].ints[0] != a.eid))
                out.push_back(a.seen[i]);
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const size_t from = a.seen.size();
        send(a, c.type, c.ints, c.strs, c.type == MSG_USE_SKILL ? std::vector<double>{0.0, 0.0} : std::vector<double>{});
        tick();
        barrier(a);
        const std::vector<BotMsg> got = answers(from);
        if (c.reply < 0) {
            EXPECT_TRUE(got.empty()) << got.front().type;
        } else {
            ASSERT_EQ(got.size(), 1u) << got.front().type;
            EXPECT_EQ(got[0].type, c.reply);
            EXPECT_EQ(got[0].ints, c.reply_ints);
            EXPECT_EQ(got[0].strs, c.reply_strs);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        for (const BotMsg &m : pools(a, a.eid, from)) EXPECT_EQ(m.ints[3], 11) << "nothing spent";
    }
    const std::string locale = TempWorkdir::read(root() / "locale/en.json");
    for (const char *k : {"server.spell.not_learned", "server.spell.level_too_low", "server.spell.cooldown",
                          "server.spell.no_mana"})
        EXPECT_NE(locale.find(std::string("\"") + k + "\""), std::string::npos) << k;

    /* Firebolt with 11 mana flies; within its 1.5 s cooldown it does not;
     * with the 5 left it does not either; neither costs anything */
    size_t from = a.seen.size();
    send(a, MSG_CAST_SPELL, {wolf, 0}, {"Fire/firebolt"});
    tick();
    barrier(a);
    ASSERT_EQ(a.of(MSG_PROJECTILE_SPAWN, from).size(), 1u);
    EXPECT_EQ(pools(a, a.eid, from).front().ints[3], 5);
    for (const char *key : {"server.spell.cooldown", "server.spell.no_mana"}) {
        SCOPED_TRACE(key);
        if (std::string(key) == "server.spell.no_mana") seconds(1.5);
        from = a.seen.size();
        send(a, MSG_CAST_SPELL, {wolf, 0}, {"Fire/firebolt"});
        tick();
        barrier(a);
        const std::vector<BotMsg> said = a.of(MSG_INTERACT_RESULT, from);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].strs, std::vector<std::string>{key});
        EXPECT_TRUE(a.of(MSG_PROJECTILE_SPAWN, from).empty());
        for (const BotMsg &m : pools(a, a.eid, from)) EXPECT_EQ(m.ints[3], 5) << "mana spent";
    }

    /* every projectile slot taken: a shot spends no arrow and flies not */
    wield(a, "short_bow");
    const int arrows = a.bag().at("wood_arrow").second;
    std::vector<int> filler;
    while (projectile_active_count() < PROJECTILE_MAX)
        filler.push_back(projectile_spawn(9, 0, 0, 0, 9, 1, 1, 0, 1.0f, "", 0, 0, DMG_PHYSICAL, "nowhere", 0));
    seconds(1.0); /* the bow's pace */
    from = a.seen.size();
    send(a, MSG_ATTACK, {wolf, 0});
    tick();
    barrier(a);
    EXPECT_TRUE(a.of(MSG_PROJECTILE_SPAWN, from).empty());
    EXPECT_TRUE(a.of(MSG_INVENTORY_SYNC, from).empty());
    EXPECT_EQ(a.bag().at("wood_arrow").second, arrows);
    EXPECT_TRUE(log.contains("128 projectiles in flight"));
    for (int id : filler) projectile_remove(id);

    /* the wolf bites until the player lies dead: a dead player neither
     * walks, nor attacks, nor casts */
    ASSERT_TRUE(pump(a, [&] {
        const std::vector<BotMsg> hp = pools(a, a.eid);
        return !hp.empty() && hp.back().ints[5] == 1;
    }, 2000));
    const Pos dead_at = a.where(a.eid);
    from = a.seen.size();
    log.clear();
    send(a, MSG_PLAYER_INPUT, {DIR_W, 10}, {}, {0.0, 0.1});
    send(a, MSG_ATTACK, {wolf, 0});
    send(a, MSG_CAST_SPELL, {a.eid, 0}, {"Holy/mend"});
    tick(3);
    barrier(a);
    for (int type : {MSG_PLAYER_INPUT, MSG_ATTACK, MSG_CAST_SPELL})
        EXPECT_TRUE(log.contains("request " + std::to_string(type) + " refused: the player is dead")) << log.text();
    EXPECT_TRUE(a.of(MSG_ATTACK_RESULT, from, a.eid).empty());
    EXPECT_TRUE(a.of(MSG_SPELL_EFFECT, from).empty());
    EXPECT_EQ(a.where(a.eid).x, dead_at.x);
    EXPECT_EQ(a.where(a.eid).y, dead_at.y);
}

/* A bow without arrows says so: each shot asked for is told "no arrows"
 * once, and a walk into reach or an auto-attack that meets the empty
 * quiver ends there, told once, instead of trying every tick unheard. */
TEST_F(FightTest, ABowWithoutArrowsSaysSoOnceAndStops) {
    start([](const fs::path &r) {
        still_wolf(r);
        move_spawn(r, 70, 38); /* two tiles west of the wolf: in reach of both weapons */
    });
    Player a;
    enter(a, "emptyquiver");
    logout(a);
    edit_character(data_dir(), a.name, [](cJSON *ch) {
        cJSON *items = cJSON_GetObjectItemCaseSensitive(ch, "items");
        for (int i = cJSON_GetArraySize(items) - 1; i >= 0; i--) {
            const cJSON *id = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(items, i), "id");
            if (cJSON_IsString(id) && std::string(id->valuestring) == "wood_arrow") cJSON_DeleteItemFromArray(items, i);
        }
        cJSON_DeleteItemFromObject(ch, "ranged");
        cJSON_AddStringToObject(ch, "ranged", "short_bow");
        set_number(ch, "ranged_active", 1);
    });
    relogin(a);
    ASSERT_FALSE(a.bag().count("wood_arrow"));
    const int wolf = a.npc("wolf");
    ASSERT_GE(wolf, 2048);
    const std::vector<std::string> no_arrows = {"server.combat.no_arrows"};
    const struct {
        const char *what;
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
    } asks[] = {
        {"a shot", MSG_ATTACK, {wolf, 0}, {}},
        {"a walk into reach", MSG_MOVE_TO_ATTACK, {wolf, 0}, {}},
        {"auto-attack", MSG_CAST_SPELL, {wolf, 0}, {"auto_attack"}},
    };
    for (const auto &ask : asks) {
        SCOPED_TRACE(ask.what);
        const size_t from = a.seen.size();
        send(a, ask.type, ask.ints, ask.strs);
        tick(20); /* a second: the walk and the auto-attack try every tick */
        barrier(a);
        const std::vector<BotMsg> said = a.of(MSG_INTERACT_RESULT, from);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].ints, std::vector<int>{0});
        EXPECT_EQ(said[0].strs, no_arrows);
        EXPECT_TRUE(a.of(MSG_PROJECTILE_SPAWN, from).empty());
    }
    /* the auto-attack that met the empty quiver is off: toggled again, it
     * comes on and says so once more, rather than going off unheard */
    const size_t from = a.seen.size();
    send(a, MSG_CAST_SPELL, {wolf, 0}, {"auto_attack"});
    tick(20);
    barrier(a);
    EXPECT_EQ(a.of(MSG_INTERACT_RESULT, from).size(), 1u);
}

TEST_F(FightTest, ArrowsAndSpellsFlyLandMissAndBurn) {
    start([](const fs::path &r) {
        still_wolf(r);
        move_spawn(r, 66, 38); /* six tiles west of the wolf */
    });
    Player a;
    enter(a, "archer");
    learn(a, "Holy/mend"); /* a new character knows only Firebolt */
    const int wolf = a.npc("wolf");
    ASSERT_TRUE(a.bag().count("short_bow")) << "in the starter kit";

    /* the bow wielded beside the sword is the active weapon; 123 toggles */
    wield(a, "short_sword");
    wield(a, "short_bow");
    for (int active : {1, 0, 1}) {
        if (active == 0 || a.of(MSG_ENTITY_EQUIPMENT, 0, a.eid).back().ints.at(1) == 0) send(a, MSG_WEAPON_TOGGLE);
        barrier(a);
        const BotMsg eq = a.of(MSG_ENTITY_EQUIPMENT, 0, a.eid).back();
        EXPECT_EQ(eq.ints.at(1), active);
        EXPECT_EQ(eq.strs.at(1), "short_bow");
    }

    /* draws of 99: the hit roll misses; the arrow lands on its point */
    draw = 99;
    size_t from = a.seen.size();
    send(a, MSG_ATTACK, {wolf, 0});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_PROJECTILE_MISS, from).empty(); }, 100));
    draw = 0;
    barrier(a);
    const BotMsg missed = a.of(MSG_PROJECTILE_MISS, from).front();
    EXPECT_EQ(missed.ints.size(), 1u);
    ASSERT_EQ(missed.dbls.size(), 3u);
    EXPECT_NEAR(missed.dbls[0], 72.5, 1e-4);
    EXPECT_NEAR(missed.dbls[1], 38.5, 1e-4);
    EXPECT_EQ(a.of(MSG_ATTACK_RESULT, from, a.eid).back().ints, (std::vector<int>{a.eid, wolf, 0, 0, 20, 0}));
    EXPECT_TRUE(a.of(MSG_PROJECTILE_HIT, from).empty());
    EXPECT_TRUE(a.of(MSG_NPC_PATH, from, wolf).empty()) << "a miss does not anger it";
    seconds(1.0); /* the bow's pace */

    /* a hit: an arrow spent, the flight to the map, 120 then 113 once its
     * distance at its speed is flown */
    const int arrows = a.bag().at("wood_arrow").second;
    from = a.seen.size();
    send(a, MSG_ATTACK, {wolf, 0});
    tick();
    const long shot = step;
    barrier(a);
    EXPECT_EQ(a.bag().at("wood_arrow").second, arrows - 1);
    ASSERT_EQ(a.of(MSG_PROJECTILE_SPAWN, from).size(), 1u);
    const BotMsg fly = a.of(MSG_PROJECTILE_SPAWN, from).front();
    ASSERT_EQ(fly.ints.size(), 4u);
    EXPECT_GE(fly.ints[0], 20000);
    EXPECT_EQ(std::vector<int>(fly.ints.begin() + 1, fly.ints.end()), (std::vector<int>{a.eid, wolf, 0}));
    EXPECT_EQ(fly.strs, std::vector<std::string>{"wood_arrow"});
    ASSERT_EQ(fly.dbls.size(), 7u);
    EXPECT_NEAR(fly.dbls[0], 66.5, 1e-4);
    EXPECT_NEAR(fly.dbls[3], 72.5, 1e-4);
    const double flight = std::hypot(fly.dbls[3] - fly.dbls[0], fly.dbls[4] - fly.dbls[1]) / fly.dbls[6];
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_PROJECTILE_HIT, from).empty(); }, 100));
    barrier(a);
    const long landed_by = step;
    EXPECT_GE((landed_by - shot) * kFightTick + 1e-9, flight);
    CombatStats me = stats_of(a), foe = wolf_stats(20);
    const WeaponDef *bow = weapon_def_get("short_bow");
    const AttackResult r = combat_attempt_ranged(&me, &foe, combat_roll_weapon_damage(bow), 1, 6.0f, 0);
    ASSERT_EQ(r.hit, 1);
    EXPECT_EQ(a.of(MSG_PROJECTILE_HIT, from).front().ints,
              (std::vector<int>{fly.ints[0], wolf, r.damage, r.target_hp, 0}));
    const std::vector<BotMsg> after = a.of(MSG_ATTACK_RESULT, from, a.eid);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].ints, result(a.eid, wolf, r));

    /* the wolf, hit before, comes for the archer: an arrow shot while it
     * runs lands where it stood and misses it */
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_NPC_PATH, 0, wolf).empty(); }, 40));
    if (step < shot + 20) tick((int)(shot + 20 - step)); /* the bow's pace */
    from = a.seen.size();
    send(a, MSG_ATTACK, {wolf, 0});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_PROJECTILE_MISS, from).empty(); }, 100));
    EXPECT_TRUE(a.of(MSG_PROJECTILE_HIT, from).empty()) << "the target had moved on";

    /* the wolf stands once it bites: the bolt below flies to where its
     * target stood at the cast */
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_ATTACK_RESULT, from, wolf).empty(); }, 200));

    /* Firebolt: mana spent first, the cast, the missile; on arrival the
     * spell roll (4 on draws of 0) and burning: 1 a second for 3 s, a 114
     * per tick, then the effect and its flames end */
    barrier(a);
    const int mana = pools(a, a.eid).back().ints[3];
    from = a.seen.size();
    send(a, MSG_CAST_SPELL, {wolf, 0}, {"Fire/firebolt"});
    tick();
    barrier(a);
    std::vector<int> order;
    for (size_t i = from; i < a.seen.size(); i++) {
        const BotMsg &m = a.seen[i];
        if ((m.type == MSG_ENTITY_COMBAT_STATE && m.ints[0] == a.eid) || m.type == MSG_CAST_START ||
            m.type == MSG_PROJECTILE_SPAWN)
            order.push_back(m.type);
    }
    EXPECT_EQ(order, (std::vector<int>{MSG_ENTITY_COMBAT_STATE, MSG_CAST_START, MSG_PROJECTILE_SPAWN}));
    EXPECT_EQ(pools(a, a.eid, from).front().ints[3], mana - 6);
    const BotMsg bolt = a.of(MSG_PROJECTILE_SPAWN, from).front();
    EXPECT_EQ(bolt.ints.at(3), 1);
    EXPECT_EQ(bolt.strs, std::vector<std::string>{"Fire/firebolt"});
    const int hp_before = pools(a, wolf).back().ints[1];
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_STATUS_EXPIRE, from).empty(); }, 200));
    barrier(a);
    const std::vector<BotMsg> burnt = a.of(MSG_PROJECTILE_HIT, from);
    ASSERT_EQ(burnt.size(), 1u);
    EXPECT_EQ(burnt[0].ints, (std::vector<int>{bolt.ints[0], wolf, 4, hp_before - 4, 0}));
    EXPECT_EQ(a.of(MSG_ATTACK_RESULT, from, a.eid).back().ints,
              (std::vector<int>{a.eid, wolf, 1, 4, hp_before - 4, 0}));
    const std::vector<BotMsg> applied = a.of(MSG_STATUS_APPLY, from);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].ints, (std::vector<int>{wolf, 1, 3000, 3000, 1}));
    EXPECT_EQ(applied[0].strs, std::vector<std::string>{"burning"});
    const std::vector<BotMsg> lit = a.of(MSG_ENTITY_EMITTER_ATTACH, from);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].ints.at(0), wolf);
    EXPECT_EQ(lit[0].strs, std::vector<std::string>{"burning"});
    std::vector<int> ticks;
    bool after_hit = false;
    for (size_t i = from; i < a.seen.size(); i++) {
        const BotMsg &m = a.seen[i];
        if (m.type == MSG_PROJECTILE_HIT) after_hit = true;
        else if (after_hit && m.type == MSG_ENTITY_COMBAT_STATE && m.ints[0] == wolf) ticks.push_back(m.ints[1]);
        else if (m.type == MSG_STATUS_EXPIRE) break;
    }
    EXPECT_EQ(ticks, (std::vector<int>{hp_before - 4, hp_before - 5, hp_before - 6, hp_before - 7}))
        << "the hit, then one 114 per burning tick";
    const BotMsg gone = a.of(MSG_STATUS_EXPIRE, from).front();
    EXPECT_EQ(gone.ints, std::vector<int>{wolf});
    EXPECT_EQ(gone.dbls, applied[0].dbls) << "the same instance";
    const std::vector<BotMsg> dark = a.of(MSG_ENTITY_EMITTER_DETACH, from);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark[0].ints, (std::vector<int>{wolf, lit[0].ints[1]}));

    /* Mend on oneself: the heal roll's least, capped at the maximum */
    ASSERT_TRUE(pump(a, [&] {
        const std::vector<BotMsg> hp = pools(a, a.eid);
        return hp.back().ints[1] <= hp.back().ints[2] - 6;
    }, 600)) << "the wolf bites";
    from = a.seen.size();
    send(a, MSG_CAST_SPELL, {a.eid, 0}, {"Holy/mend"});
    tick();
    barrier(a);
    const std::vector<BotMsg> fx = a.of(MSG_SPELL_EFFECT, from);
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0].ints, (std::vector<int>{a.eid, a.eid}));
    EXPECT_EQ(fx[0].strs, std::vector<std::string>{"Holy/mend"});
    /* the pools just before the spell's effect and just after it */
    size_t at = from;
    while (a.seen[at].type != MSG_SPELL_EFFECT) at++;
    BotMsg before, after_mend;
    for (size_t i = 0; i < at; i++)
        if (a.seen[i].type == MSG_ENTITY_COMBAT_STATE && a.seen[i].ints[0] == a.eid) before = a.seen[i];
    for (size_t i = at; i < a.seen.size() && after_mend.type < 0; i++)
        if (a.seen[i].type == MSG_ENTITY_COMBAT_STATE && a.seen[i].ints[0] == a.eid) after_mend = a.seen[i];
    ASSERT_EQ(after_mend.type, MSG_ENTITY_COMBAT_STATE);
    EXPECT_EQ(after_mend.ints[1], std::min(before.ints[1] + 6, before.ints[2]));
}

/* A potion's cooldown is the character's: a player who drinks, leaves
 * and comes straight back is still refused until the cooldown has run
 * out, and then drinks again. */
TEST_F(FightTest, APotionsCooldownOutlivesAReconnect) {
    /* a cooldown far longer than the ticks a logout and a login take, however
     * many the machine's pace makes them */
    const double cooldown = 60.0;
    regen_percent = 0; /* the wound stays open meanwhile */
    start([&](const fs::path &r) {
        cJSON *p = read_json(r / "potions/red_potion.json");
        set_number(cJSON_GetObjectItemCaseSensitive(p, "stats"), "cooldown_sec", cooldown);
        write_json(r / "potions/red_potion.json", p);
    });
    Player a;
    enter(a, "anna");
    logout(a);
    edit_character(data_dir(), a.name, [](cJSON *ch) { set_number(ch, "hp", 5); });
    relogin(a);
    auto drink = [&](const char *when) {
        const size_t from = a.seen.size();
        send(a, MSG_USE_POTION, {a.bag().at("red_potion").first});
        const BotMsg ack = pump_for(a, MSG_USE_POTION_ACK, from);
        barrier(a);
        return ack.ints.at(0) ? std::string("drunk") : ack.strs.at(0) + " " + when;
    };
    EXPECT_EQ(drink("first"), "drunk");
    logout(a);
    relogin(a);
    EXPECT_EQ(drink("after the reconnect"), "server.item.cooldown after the reconnect");
    seconds(cooldown);
    EXPECT_EQ(drink("once it ran out"), "drunk");
}

} // namespace
