/* Combat resolution on a scripted random source: each case states the draws
 * it hands out, how many the rule consumed and the exact outcome. */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "combat.h"
#include "scripted_rand.h"

namespace {

/* Everyone starts at 10 in every stat: hp 60, all modifiers 0. */
CombatStats fighter() {
    CombatStats cs;
    combat_stats_init(&cs, 10, 10, 10, 10, 10, 10);
    return cs;
}

WeaponDef weapon(int lo, int hi) {
    WeaponDef w{};
    w.damage_min = lo;
    w.damage_max = hi;
    return w;
}

struct AttackCase {
    const char *name;
    std::function<void(CombatStats &attacker, CombatStats &target)> setup;
    bool ranged;
    const WeaponDef *weapon; /* melee; NULL unarmed */
    int armor;
    float distance; /* ranged: base 5, arrow bonus 1 */
    std::vector<int> draws;
    size_t draws_used;
    AttackResult want;
    int attacker_hp;
};

TEST(Combat, AttacksConsumeTheirDrawsInOrder) {
    const WeaponDef w37 = weapon(3, 7), w55 = weapon(5, 5);
    /* The worked attacker: str 14, dex 12 (str_mod 2, dex_mod 1): chance 52. */
    auto worked = [](CombatStats &a, CombatStats &) { combat_stats_init(&a, 14, 12, 10, 10, 10, 10); };
    const AttackCase cases[] = {
        {"worked case: hit on 10, weapon 3 + 4 % 5 = 7, +2 str, -2 armour", worked, false, &w37, 2, 0, {10, 4}, 2,
         {1, 0, 7, 53, 0}, 60},
        {"critical on a third draw below 2500: 1.5 x 7 + 0.5",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             a.passive_crit_pct = 0.25f;
         },
         false, &w37, 2, 0, {10, 4, 100}, 3, {1, 0, 11, 49, 0}, 60},
        {"no critical on 2500", [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             a.passive_crit_pct = 0.25f;
         },
         false, &w37, 2, 0, {10, 4, 2500}, 3, {1, 0, 7, 53, 0}, 60},
        {"a miss draws nothing more", worked, false, &w37, 2, 0, {52}, 1, {0, 0, 0, 60, 0}, 60},
        {"dodged on the first draw: nothing more",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             t.passive_dodge_pct = 0.1f;
         },
         false, &w37, 2, 0, {999}, 1, {0, 0, 0, 60, 0}, 60},
        {"not dodged: dodge, hit and weapon draws",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             t.passive_dodge_pct = 0.1f;
         },
         false, &w37, 2, 0, {1000, 10, 4}, 3, {1, 0, 7, 53, 0}, 60},
        {"a fixed weapon draws no damage roll", worked, false, &w55, 2, 0, {10}, 1, {1, 0, 5, 55, 0}, 60},
        {"unarmed always rolls 1 + r % 3", worked, false, nullptr, 0, 0, {10, 5}, 2, {1, 0, 5, 55, 0}, 60},
        {"armour above the damage leaves the floor (2 x 9 + 4) / 5", worked, false, &w37, 50, 0, {10, 4}, 2,
         {1, 0, 4, 56, 0}, 60},
        {"next-hit multiplier applies once",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             a.next_hit_damage_mult = 2.0f;
         },
         false, &w37, 2, 0, {10, 4}, 2, {1, 0, 14, 46, 0}, 60},
        {"reduction 0.5 and reflection 0.5: the result keeps 7, the attacker loses 3",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             t.passive_dmg_reduction_pct = 0.5f;
             t.passive_reflect_pct = 0.5f;
         },
         false, &w37, 2, 0, {10, 4}, 2, {1, 0, 7, 57, 0}, 57},
        {"a target the hit killed reflects nothing",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             t.hp = 5;
             t.passive_reflect_pct = 0.5f;
         },
         false, &w37, 2, 0, {10, 4}, 2, {1, 0, 7, 0, 1}, 60},
        {"a dead target: no draw, not dead in the result",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             t.is_dead = 1;
             t.hp = 0;
         },
         false, &w37, 2, 0, {}, 0, {0, 0, 0, 0, 0}, 60},
        {"ranged at 9.5: penalty 3, chance 46, hits on 45", worked, true, nullptr, 0, 9.5f, {45}, 1,
         {1, 0, 7, 53, 0}, 60},
        {"ranged at 9.5 misses on 46", worked, true, nullptr, 0, 9.5f, {46}, 1, {0, 0, 0, 60, 0}, 60},
        {"ranged with a crit chance draws the critical",
         [&](CombatStats &a, CombatStats &t) {
             worked(a, t);
             a.passive_crit_pct = 0.5f;
         },
         true, nullptr, 0, 1.0f, {0, 4999}, 2, {1, 0, 11, 49, 0}, 60},
    };
    for (const AttackCase &c : cases) {
        SCOPED_TRACE(c.name);
        CombatStats a = fighter(), t = fighter();
        c.setup(a, t);
        ScriptedRand rng(c.draws);
        AttackResult r = c.ranged ? combat_attempt_ranged(&a, &t, 5, 1, c.distance, c.armor)
                                  : combat_attempt_melee(&a, &t, c.weapon, c.armor);
        EXPECT_EQ(rng.used(), c.draws_used);
        EXPECT_EQ(r.hit, c.want.hit);
        EXPECT_EQ(r.blocked, 0);
        EXPECT_EQ(r.damage, c.want.damage);
        EXPECT_EQ(r.target_hp, c.want.target_hp);
        EXPECT_EQ(r.target_dead, c.want.target_dead);
        EXPECT_EQ(t.hp, c.want.target_hp);
        EXPECT_EQ(a.hp, c.attacker_hp);
        EXPECT_EQ(a.next_hit_damage_mult, 1.0f);
    }
}

TEST(Combat, HitChanceIsClampedTo5And95) {
    struct Case {
        int attacker_dex_mod, target_dex_mod, draw, want;
    } cases[] = {
        {35, 0, 94, 1},  /* 120 -> 95 */
        {35, 0, 95, 0},
        {0, 45, 4, 1},   /* -40 -> 5 */
        {0, 45, 5, 0},
        {INT_MAX, INT_MIN, 94, 1}, /* no overflow on extreme modifiers */
    };
    for (const Case &c : cases) {
        ScriptedRand rng({c.draw});
        EXPECT_EQ(combat_hit_roll(c.attacker_dex_mod, c.target_dex_mod, 0, 0.0f), c.want)
            << c.attacker_dex_mod << " vs " << c.target_dex_mod << " draw " << c.draw;
        EXPECT_EQ(rng.used(), 1u);
    }
    ScriptedRand rng({9499, 0});
    EXPECT_EQ(combat_hit_roll(0, 0, 0, 5.0f), 0) << "dodge is capped at 95 %";
    rng.script({9500, 0});
    EXPECT_EQ(combat_hit_roll(0, 0, 0, 5.0f), 1);
}

TEST(Combat, ApplyDamage) {
    struct Case {
        const char *name;
        float reduction;
        int con, invincible, dead, hp, damage;
        int want_dealt, want_hp, want_dead;
    } cases[] = {
        {"plain", 0, 10, 0, 0, 60, 7, 7, 53, 0},
        {"reduction 2.0 is capped at 0.95: 2 of 40", 2.0f, 10, 0, 0, 60, 40, 2, 58, 0},
        {"reduced damage is at least 1", 0.9f, 10, 0, 0, 60, 1, 1, 59, 0},
        {"con 30 adds 10 x 0.005", 0.0f, 30, 0, 0, 60, 40, 38, 22, 0},
        {"hp stops at 0 and the target dies", 0, 10, 0, 0, 5, 9, 9, 0, 1},
        {"invincible", 0, 10, 1, 0, 60, 9, 0, 60, 0},
        {"already dead", 0, 10, 0, 1, 0, 9, 0, 0, 1},
        {"zero damage changes nothing", 0, 10, 0, 0, 60, 0, 0, 60, 0},
        {"negative damage does not heal", 0, 10, 0, 0, 60, -50, 0, 60, 0},
        {"INT_MAX damage", 0, 10, 0, 0, 60, INT_MAX, INT_MAX, 0, 1},
    };
    for (const Case &c : cases) {
        CombatStats t;
        combat_stats_init(&t, 10, 10, c.con, 10, 10, 10);
        t.passive_dmg_reduction_pct = c.reduction;
        t.invincible = c.invincible;
        t.is_dead = c.dead;
        t.hp = c.hp;
        EXPECT_EQ(combat_apply_damage(&t, c.damage), c.want_dealt) << c.name;
        EXPECT_EQ(t.hp, c.want_hp) << c.name;
        EXPECT_EQ(t.is_dead, c.want_dead) << c.name;
    }
    EXPECT_EQ(combat_apply_damage(nullptr, 5), 0);
}

TEST(Combat, ExtremeContentValuesSaturate) {
    CombatStats a = fighter(), t = fighter();
    const WeaponDef wide = weapon(INT_MIN, INT_MAX);
    ScriptedRand rng({0, 7});
    AttackResult r = combat_attempt_melee(&a, &t, &wide, 0);
    EXPECT_EQ(r.damage, 1) << "INT_MIN + 7 is far below the floor of 1";

    const WeaponDef huge = weapon(INT_MAX, INT_MAX);
    a = fighter();
    t = fighter();
    a.next_hit_damage_mult = 1e30f;
    a.weapon_damage_mult = 1e30f;
    rng.script({0});
    r = combat_attempt_melee(&a, &t, &huge, INT_MIN);
    EXPECT_EQ(r.damage, INT_MAX);
    EXPECT_TRUE(t.is_dead);

    a = fighter();
    t = fighter();
    rng.script({0});
    r = combat_attempt_ranged(&a, &t, INT_MAX, INT_MAX, 3e38f, 0);
    EXPECT_EQ(r.hit, 1) << "a huge penalty clamps the chance to 5, draw 0 hits";
    EXPECT_EQ(r.damage, INT_MAX);
}

TEST(Combat, NullSides) {
    CombatStats t = fighter();
    ScriptedRand rng;
    AttackResult r = combat_attempt_melee(nullptr, &t, nullptr, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.target_hp, 60);
    r = combat_attempt_ranged(&t, nullptr, 5, 0, 1.0f, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.target_hp, 0);
    EXPECT_EQ(rng.used(), 0u);
}

TEST(Combat, RestoreAndSpend) {
    CombatStats cs = fighter();
    cs.hp = 50;
    EXPECT_EQ(combat_restore_hp(&cs, 30), 10) << "capped at hp_max";
    EXPECT_EQ(cs.hp, 60);
    EXPECT_EQ(combat_restore_hp(&cs, 0), 0);
    cs.mana = 10;
    EXPECT_EQ(combat_restore_mana(&cs, INT_MAX), 30);
    EXPECT_EQ(combat_restore_stamina(&cs, -5), 0);

    EXPECT_EQ(combat_spend_mana(&cs, 0), 0) << "a cost of 0 is refused";
    EXPECT_EQ(combat_spend_mana(&cs, 41), 0);
    EXPECT_EQ(cs.mana, 40);
    EXPECT_EQ(combat_spend_mana(&cs, 40), 1);
    EXPECT_EQ(cs.mana, 0);
    EXPECT_EQ(combat_spend_stamina(&cs, 10), 1);
    EXPECT_EQ(cs.stamina, 80);

    cs.is_dead = 1;
    EXPECT_EQ(combat_restore_hp(&cs, 5), 0);
    EXPECT_EQ(combat_spend_stamina(&cs, 1), 0);
    EXPECT_EQ(combat_restore_hp(nullptr, 5), 0);
    EXPECT_EQ(combat_spend_mana(nullptr, 5), 0);
}

TEST(Combat, Regeneration) {
    CombatStats cs = fighter();
    cs.hp_regen = 0.2f;
    cs.hp = 50;
    std::vector<int> hp_after;
    for (int i = 0; i < 5; i++) {
        combat_tick_regen(&cs, 1.0f, 0.0);
        hp_after.push_back(cs.hp);
    }
    EXPECT_EQ(hp_after, (std::vector<int>{50, 50, 50, 50, 51})) << "0.2 per second: +1 on the fifth call only";

    /* In combat: nothing regenerates, full pools drop their fractions. */
    cs = fighter();
    cs.hp = 50;
    cs.hp_regen_accum = 0.5f;
    cs.mana_regen_accum = 0.5f;
    combat_stats_mark_combat_action(&cs, 100.0);
    EXPECT_EQ(combat_tick_regen(&cs, 10.0f, 104.9), 0);
    EXPECT_EQ(cs.hp, 50);
    EXPECT_EQ(cs.hp_regen_accum, 0.5f) << "a pool below its maximum keeps its fraction";
    EXPECT_EQ(cs.mana_regen_accum, 0.0f);
    EXPECT_EQ(combat_tick_regen(&cs, 1.0f, 105.0), 1) << "5 s after the action";
    EXPECT_EQ(cs.hp, 51);
    EXPECT_FLOAT_EQ(cs.hp_regen_accum, 0.5f);

    /* server_time 0 counts as out of combat; growth stops at the maximum. */
    cs.hp = 59;
    EXPECT_EQ(combat_tick_regen(&cs, 10.0f, 0.0), 1);
    EXPECT_EQ(cs.hp, 60);
    EXPECT_EQ(combat_tick_regen(&cs, 1.0f, 0.0), 0);
    EXPECT_EQ(cs.hp_regen_accum, 0.0f);

    cs.is_dead = 1;
    cs.hp = 0;
    EXPECT_EQ(combat_tick_regen(&cs, 1.0f, 0.0), 0);
    EXPECT_EQ(combat_tick_regen(nullptr, 1.0f, 0.0), 0);
}

/* What both sides compute alike around an attack: reach and pace of a
 * weapon, the base damage a shot carries and what one cast deals or heals. */
TEST(Combat, WeaponReachPaceShotDamageAndTheSpellRoll) {
    WeaponDef sword = weapon(3, 7);
    sword.range = 1.7f;
    sword.attack_speed = 1.25f;
    EXPECT_FLOAT_EQ(combat_melee_reach(&sword), 1.7f);
    EXPECT_DOUBLE_EQ(combat_attack_interval(&sword), 0.8);
    WeaponDef bare = weapon(0, 0);
    EXPECT_FLOAT_EQ(combat_melee_reach(&bare), ATTACK_DEFAULT_MELEE_REACH);
    EXPECT_FLOAT_EQ(combat_melee_reach(nullptr), ATTACK_DEFAULT_MELEE_REACH);
    EXPECT_DOUBLE_EQ(combat_attack_interval(&bare), ATTACK_DEFAULT_COOLDOWN);
    EXPECT_DOUBLE_EQ(combat_attack_interval(nullptr), ATTACK_DEFAULT_COOLDOWN);

    ScriptedRand rand({0, 4, 9});
    EXPECT_EQ(combat_roll_weapon_damage(&sword), 3);
    EXPECT_EQ(combat_roll_weapon_damage(&sword), 7) << "3 + 4 % 5";
    EXPECT_EQ(combat_roll_weapon_damage(&sword), 7) << "3 + 9 % 5";
    EXPECT_EQ(rand.used(), 3u);
    EXPECT_EQ(combat_roll_weapon_damage(&bare), 0) << "no span, no draw";
    EXPECT_EQ(combat_roll_weapon_damage(nullptr), 0);
    EXPECT_EQ(rand.used(), 3u);

    SpellDef bolt{};
    bolt.damage_min = 4;
    bolt.damage_max = 9;
    SpellDef mend{};
    mend.heal_min = 6;
    mend.heal_max = 12;
    CombatStats caster = fighter();
    struct Case {
        const char *name;
        const SpellDef *spell;
        int heal, bonus;
        float mult;
        std::vector<int> draws;
        int want;
    };
    const Case cases[] = {
        {"the least damage on a draw of 0", &bolt, 0, 0, 1.0f, {0}, 4},
        {"the most damage on draw 5 of 6", &bolt, 0, 0, 1.0f, {5}, 9},
        {"a weapon's spell power scales it", &bolt, 0, 50, 1.0f, {0}, 6},
        {"the caster's spell multiplier too", &bolt, 0, 0, 2.0f, {1}, 10},
        {"a heal rolls its own range", &mend, 1, 0, 1.0f, {0}, 6},
        {"a damage spell heals nothing, without a draw", &bolt, 1, 0, 1.0f, {}, 0},
        {"a heal deals nothing, without a draw", &mend, 0, 0, 1.0f, {}, 0},
        {"no spell", nullptr, 0, 0, 1.0f, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rand.script(c.draws);
        caster.spell_damage_mult = c.mult;
        EXPECT_EQ(combat_roll_spell(&caster, c.spell, c.heal, c.bonus), c.want);
        EXPECT_EQ(rand.used(), c.draws.size());
    }
}

} // namespace
