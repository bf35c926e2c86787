/* The rule book is deterministic: a mixed fight run twice from the same
 * records and the same draws gives the same transcript, field for field,
 * with the same number of draws. Floats are written as hex so that a single
 * differing bit shows. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "combat.h"
#include "scripted_rand.h"
#include "status_effect.h"

namespace {

// Widening a float to double is exact and %a prints every bit, so equal text means equal finite
// values. A short decimal format could round a small difference away.
void put_f(std::string &out, const char *name, double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), " %s=%a", name, v);
    out += buf;
}

void put_i(std::string &out, const char *name, long long v) {
    char buf[64];
    snprintf(buf, sizeof(buf), " %s=%lld", name, v);
    out += buf;
}

// The fields are listed by hand and share the labels i and f, so a value is identified by its
// position. A field added to CombatStats is not compared until it is added here as well.
std::string describe(const CombatStats &s) {
    std::string o = "stats";
    const int ints[] = {s.base.str, s.base.dex, s.base.con, s.base.intel, s.base.wis, s.base.cha, s.hp, s.hp_max,
                        s.mana, s.mana_max, s.stamina, s.stamina_max, s.str_mod, s.dex_mod, s.con_mod, s.int_mod,
                        s.wis_mod, s.cha_mod, s.is_dead, s.invincible};
    for (int v : ints) put_i(o, "i", v);
    const float floats[] = {s.hp_regen, s.mana_regen, s.stamina_regen, s.hp_regen_accum, s.mana_regen_accum,
                            s.stamina_regen_accum, s.next_hit_damage_mult, s.weapon_damage_mult, s.spell_damage_mult,
                            s.passive_dodge_pct, s.passive_crit_pct, s.passive_dmg_reduction_pct,
                            s.passive_reflect_pct, s.passive_attack_speed_pct};
    for (float v : floats) put_f(o, "f", v);
    put_f(o, "last", s.last_combat_action_time);
    return o + "\n";
}

std::string describe(StatusEffectContainer &c) {
    std::string o = "effects";
    put_i(o, "count", c.count);
    for (int i = 0; i < c.count; i++) {
        const StatusEffect &e = c.effects[i];
        o += std::string(" ") + e.effect_key;
        put_i(o, "id", static_cast<long long>(e.instance_id));
        put_i(o, "stack", e.stack_count);
        put_i(o, "ticks", e.ticks_elapsed);
        put_i(o, "at", static_cast<long long>(e.applied_at_ms));
    }
    // The summed modifiers are written next to the single effects, so a difference in how they are
    // added up shows even when the effects themselves agree.
    const float *sum = status_effect_get_modifiers(&c);
    for (int k = 0; k < STAT_MOD_KIND_COUNT; k++) put_f(o, "m", sum[k]);
    return o + "\n";
}

// The hit flag must stay first: the test at the end searches the transcript for "attack i=1" and
// "attack i=0" to find hits and misses.
std::string describe(const AttackResult &r) {
    std::string o = "attack";
    for (int v : {r.hit, r.blocked, r.damage, r.target_hp, r.target_dead}) put_i(o, "i", v);
    return o + "\n";
}

std::string describe(const StatusEffectTickResult &r) {
    std::string o = "tick";
    for (int v : {r.total_damage, r.total_healing, r.ticks_fired, r.expired_count}) put_i(o, "i", v);
    // Only the first expired_count entries are read; their instance ids show which effects ran
    // out, not just how many.
    for (int i = 0; i < r.expired_count; i++) put_i(o, "x", static_cast<long long>(r.expired[i].instance_id));
    return o + "\n";
}

/* A fixed script of draws spread over 0..RAND_MAX-like values. */
std::vector<int> draw_script() {
    std::vector<int> draws;
    uint32_t x = 12345;
    for (int i = 0; i < 400; i++) {
        // Unsigned 32-bit arithmetic wraps in a defined way, so the sequence is the same on every
        // platform. Shifting right by one leaves 31 bits, which fit a non-negative int.
        x = x * 1103515245u + 12345u;
        draws.push_back(static_cast<int>((x >> 1) & 0x7fffffff));
    }
    return draws;
}

/* One scripted fight; returns its transcript and how many draws it took. */
std::string run_scenario(size_t *draws_used) {
    // Instance ids come from a counter that outlives a run, and they are written to the
    // transcript. Without this reset the second run would get other ids and the transcripts would
    // differ.
    status_effect_reset_instance_ids();
    // A new source per run starts the script from its first draw and counts how many were taken.
    ScriptedRand rng(draw_script());
    std::string t;

    CombatStats hero, wolf;
    const BaseStats hero_base = {14, 13, 12, 11, 10, 9}, bonus = {1, 1, 1, 1, 1, 1};
    combat_stats_init_with_bonus(&hero, &hero_base, &bonus);
    combat_stats_init(&wolf, 12, 15, 16, 3, 8, 5);
    hero.passive_crit_pct = 0.2f;
    wolf.passive_dodge_pct = 0.15f;
    wolf.passive_reflect_pct = 0.1f;
    wolf.passive_dmg_reduction_pct = 0.05f;
    t += describe(hero) + describe(wolf);

    StatusEffectContainer hero_fx, wolf_fx;
    status_effect_container_init(&hero_fx, 1);
    status_effect_container_init(&wolf_fx, 2);
    StatusEffect might, poison;
    // The init call comes first to give every field a value; the lines after it change only what
    // this effect needs.
    status_effect_init(&might);
    strcpy(might.effect_key, "might");
    might.duration_ms = 8000;
    might.stat_modifiers[STAT_MOD_STR] = 2.5f;
    might.stat_modifiers[STAT_MOD_WEAPON_DMG_MULT] = 0.25f;
    status_effect_init(&poison);
    strcpy(poison.effect_key, "poison");
    poison.stack_behavior = STATUS_STACK_STACK;
    poison.stack_limit = 3;
    poison.duration_ms = 6000;
    poison.tick_interval_ms = 700;
    poison.damage_per_tick = 1.3f;
    poison.stat_modifiers[STAT_MOD_HP_REGEN] = -0.5f;

    const WeaponDef sword = {"sword", "Sword", WEAPON_SWORD, 3, 9, 1.25f, 1.7f, 0.0f, 10, "", "", "", 1, 1, 0, 0, {}};
    int64_t now = 0;
    // Twenty rounds of 450 ms cover 9 seconds. Effects are applied in rounds 0, 5, 10 and 15, at
    // 450, 2700, 4950 and 7200 ms, so the second poison arrives well within the 6000 ms of the
    // first and the stacking rule comes into play.
    for (int round = 0; round < 20; round++) {
        now += 450;
        if (round % 5 == 0) {
            put_i(t, "apply", status_effect_apply(&hero_fx, &might, now, nullptr));
            put_i(t, "apply", status_effect_apply(&wolf_fx, &poison, now, nullptr));
            // Derived stats are recomputed right after the effects change, so that this round's
            // attacks already use the new modifiers.
            combat_stats_rederive(&hero, &hero_fx);
            combat_stats_rederive(&wolf, &wolf_fx);
        }
        // Odd rounds shoot and even rounds strike, so both attack paths draw from the same script.
        AttackResult r = round % 2 ? combat_attempt_ranged(&hero, &wolf, 4, 2, 2.5f * static_cast<float>(round), 1)
                                   : combat_attempt_melee(&hero, &wolf, &sword, 2);
        combat_stats_mark_combat_action(&hero, static_cast<double>(now) / 1000.0);
        t += describe(r);
        r = combat_attempt_melee(&wolf, &hero, nullptr, 3);
        t += describe(r);

        StatusEffectTickResult tick;
        // The tick only reports the damage; it reaches the wolf through the combat_apply_damage
        // call below. Poison ticks every 700 ms and a round lasts 450, so some rounds bring no
        // tick.
        status_effect_tick(&wolf_fx, now, &tick);
        t += describe(tick);
        combat_apply_damage(&wolf, tick.total_damage);
        status_effect_tick(&hero_fx, now, &tick);
        t += describe(tick);
        combat_stats_rederive(&wolf, &wolf_fx);
        // The hero was marked as fighting at this round's time, so regeneration is asked for as if
        // two seconds had passed since.
        put_i(t, "regen", combat_tick_regen(&hero, 0.45f, static_cast<double>(now) / 1000.0 + 2.0));
        put_i(t, "regen", combat_tick_regen(&wolf, 0.45f, 0.0));
        t += describe(hero) + describe(wolf) + describe(hero_fx) + describe(wolf_fx);
        // Runs after the transcript is written, so the death is recorded first. The fresh wolf
        // keeps the old effect container, and its effects carry over.
        if (wolf.is_dead) combat_stats_init(&wolf, 12, 15, 16, 3, 8, 5);
    }
    *draws_used = rng.used();
    return t;
}

TEST(RulesDeterminism, SameRecordsAndDrawsGiveTheSameFight) {
    size_t first_draws = 0, second_draws = 0;
    const std::string first = run_scenario(&first_draws);
    // Runs in the same process as the first, so state that the rules kept from one fight to the
    // next would show as a difference.
    const std::string second = run_scenario(&second_draws);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_draws, second_draws);
    // Two empty or trivial fights would also be equal, so these checks require real draws and both
    // hits and misses.
    EXPECT_GT(first_draws, 40u) << "the fight really rolled";
    EXPECT_NE(first.find("attack i=1"), std::string::npos) << "some attacks hit";
    EXPECT_NE(first.find("attack i=0"), std::string::npos) << "some attacks missed";
}

} // namespace
