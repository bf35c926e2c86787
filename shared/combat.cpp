/* Hit, damage, reflection and regeneration rules. The order of draws from
 * rules_rand is part of the contract (a replay with the same draws must give
 * the same fight), and so is float versus double in each formula. Results
 * stored as int saturate on extreme content values instead of overflowing. */
#include "combat.h"

#include <cmath>
#include <cstdint>

#include "rules_math.h"
#include "rules_rand.h"

static float cap_chance(float pct) { return pct < COMBAT_CHANCE_CAP ? pct : COMBAT_CHANCE_CAP; }

/* A draw in 0..9999 below pct x 10000 (pct capped at 0.95). */
static int roll_per_ten_thousand(float pct) {
    return rules_rand() % 10000 < rules_trunc_int(cap_chance(pct) * 10000.0f);
}

int combat_hit_roll(int attacker_dex_mod, int target_dex_mod, int accuracy_penalty, float target_dodge_pct) {
    if (target_dodge_pct > 0.0f && roll_per_ten_thousand(target_dodge_pct)) return 0;
    int64_t chance = (static_cast<int64_t>(attacker_dex_mod) - target_dex_mod - accuracy_penalty) * 2 + 50;
    if (chance < COMBAT_HIT_MIN) chance = COMBAT_HIT_MIN;
    if (chance > COMBAT_HIT_MAX) chance = COMBAT_HIT_MAX;
    return rules_rand() % 100 < chance ? 1 : 0;
}

/* No hit, no damage, not dead: only the target's hp is reported. */
static AttackResult no_hit(const CombatStats *target) {
    AttackResult r = {0, 0, 0, target ? target->hp : 0, 0};
    return r;
}

/* max(1, trunc(damage x mult + 0.5)) */
static int scale_damage(int damage, float mult) {
    int v = rules_trunc_int(static_cast<float>(damage) * mult + 0.5f);
    return v < 1 ? 1 : v;
}

/* Steps shared by melee and ranged once the hit landed and the raw damage is
 * known: armour with its floor, the attacker's multipliers, the critical
 * roll, the damage itself and the reflection. */
static AttackResult resolve_hit(CombatStats *attacker, CombatStats *target, int64_t raw, int target_armor_defense) {
    const int64_t floor_base = 2 * raw + 4;
    const int64_t floor_dmg = floor_base > 4 ? floor_base / 5 : 1;
    const int64_t after_armor = raw - target_armor_defense;
    int damage = rules_clamp_int(after_armor > floor_dmg ? after_armor : floor_dmg);

    if (attacker->next_hit_damage_mult != 1.0f) {
        const float mult = attacker->next_hit_damage_mult;
        attacker->next_hit_damage_mult = 1.0f;
        damage = scale_damage(damage, mult);
    }
    if (attacker->weapon_damage_mult != 1.0f) damage = scale_damage(damage, attacker->weapon_damage_mult);
    if (attacker->passive_crit_pct > 0.0f && roll_per_ten_thousand(attacker->passive_crit_pct)) {
        const float crit = g_stat_tunables.crit_damage_mult > 1.0f ? g_stat_tunables.crit_damage_mult : 1.0f;
        damage = rules_trunc_int(crit * static_cast<float>(damage) + 0.5f);
    }

    if (target->invincible) damage = 0; /* the result says what landed: nothing, and nothing to reflect */
    combat_apply_damage(target, damage);

    if (target->passive_reflect_pct > 0.0f && damage > 0 && !target->is_dead) {
        const int reflected = rules_trunc_int(cap_chance(target->passive_reflect_pct) * static_cast<float>(damage));
        if (reflected > 0) combat_apply_damage(attacker, reflected);
    }

    AttackResult r = {1, 0, damage, target->hp, target->is_dead};
    return r;
}

/* lo plus one draw % (hi - lo + 1) when lo < hi; the span of extreme
 * content values does not fit an int */
static int64_t roll_range(int lo, int hi) {
    int64_t v = lo;
    if (lo < hi) v += rules_rand() % (static_cast<int64_t>(hi) - lo + 1);
    return v;
}

float combat_melee_reach(const WeaponDef *weapon) {
    return weapon && weapon->range > 0.0f ? weapon->range : ATTACK_DEFAULT_MELEE_REACH;
}

double combat_attack_interval(const WeaponDef *weapon) {
    if (weapon && weapon->attack_speed > 0.0f) return 1.0 / static_cast<double>(weapon->attack_speed);
    return ATTACK_DEFAULT_COOLDOWN;
}

int combat_roll_weapon_damage(const WeaponDef *weapon) {
    return weapon ? rules_clamp_int(roll_range(weapon->damage_min, weapon->damage_max)) : 0;
}

int combat_roll_spell(const CombatStats *caster, const SpellDef *spell, int heal, int spell_power_bonus_pct) {
    if (!spell) return 0;
    const int lo = heal ? spell->heal_min : spell->damage_min, hi = heal ? spell->heal_max : spell->damage_max;
    if (hi < 1) return 0;
    const int base = rules_clamp_int(roll_range(lo > 0 ? lo : 0, hi));
    return base < 1 ? 0 : combat_scale_spell_damage(caster, spell_power_bonus_pct, base);
}

AttackResult combat_attempt_melee(CombatStats *attacker, CombatStats *target, const WeaponDef *weapon,
                                  int target_armor_defense) {
    if (!attacker || !target || attacker->is_dead || target->is_dead) return no_hit(target);
    if (!combat_hit_roll(attacker->dex_mod, target->dex_mod, 0, target->passive_dodge_pct)) return no_hit(target);

    const int64_t base = weapon ? roll_range(weapon->damage_min, weapon->damage_max) : roll_range(1, 3);
    return resolve_hit(attacker, target, base + attacker->str_mod, target_armor_defense);
}

AttackResult combat_attempt_ranged(CombatStats *attacker, CombatStats *target, int base_damage, int arrow_damage_bonus,
                                   float distance, int target_armor_defense) {
    if (!attacker || !target || attacker->is_dead || target->is_dead) return no_hit(target);
    const int penalty = rules_trunc_int(distance / COMBAT_RANGED_TILES_PER_PENALTY);
    if (!combat_hit_roll(attacker->dex_mod, target->dex_mod, penalty, target->passive_dodge_pct))
        return no_hit(target);
    const int64_t raw = static_cast<int64_t>(base_damage) + arrow_damage_bonus + attacker->dex_mod;
    return resolve_hit(attacker, target, raw, target_armor_defense);
}

int combat_apply_damage(CombatStats *target, int damage) {
    /* negative damage would heal past the maximum: callers pass positive damage */
    if (!target || target->is_dead || target->invincible || damage <= 0) return 0;
    float reduction = target->passive_dmg_reduction_pct;
    if (target->con_mod > 0)
        reduction += static_cast<float>(target->con_mod) * g_stat_tunables.con_dmg_reduction_per_mod;
    if (reduction > 0.0f) {
        damage = rules_trunc_int(static_cast<float>(damage) * (1.0f - cap_chance(reduction)));
        if (damage < 1) damage = 1;
    }
    const int64_t hp = static_cast<int64_t>(target->hp) - damage;
    if (hp <= 0) {
        target->hp = 0;
        target->is_dead = 1;
    } else {
        target->hp = rules_clamp_int(hp);
    }
    return damage;
}

static int restore_pool(const CombatStats *cs, int *pool, int max, int amount) {
    if (!cs || cs->is_dead || amount <= 0) return 0;
    const int64_t sum = static_cast<int64_t>(*pool) + amount;
    const int old = *pool;
    *pool = sum < max ? static_cast<int>(sum) : max;
    return rules_clamp_int(static_cast<int64_t>(*pool) - old);
}

int combat_restore_hp(CombatStats *cs, int amount) { return cs ? restore_pool(cs, &cs->hp, cs->hp_max, amount) : 0; }
int combat_restore_mana(CombatStats *cs, int amount) {
    return cs ? restore_pool(cs, &cs->mana, cs->mana_max, amount) : 0;
}
int combat_restore_stamina(CombatStats *cs, int amount) {
    return cs ? restore_pool(cs, &cs->stamina, cs->stamina_max, amount) : 0;
}

static int spend_pool(const CombatStats *cs, int *pool, int cost) {
    if (!cs || cs->is_dead || cost <= 0 || *pool < cost) return 0;
    *pool -= cost;
    return 1;
}

int combat_spend_mana(CombatStats *cs, int cost) { return cs ? spend_pool(cs, &cs->mana, cost) : 0; }
int combat_spend_stamina(CombatStats *cs, int cost) { return cs ? spend_pool(cs, &cs->stamina, cost) : 0; }

/* One pool's share of a regeneration tick; 1 when the pool changed. */
static int regen_pool(int *pool, int max, float rate, float dt, float *accum) {
    if (*pool >= max) {
        *accum = 0.0f;
        return 0;
    }
    const float acc = rate * dt + *accum;
    if (acc < 1.0f) {
        *accum = acc;
        return 0;
    }
    const float whole = truncf(acc);
    const int64_t grown = static_cast<int64_t>(*pool) + rules_trunc_int(whole);
    const int old = *pool;
    *pool = grown < max ? static_cast<int>(grown) : max;
    *accum = acc - whole;
    return *pool != old;
}

int combat_tick_regen(CombatStats *cs, float dt, double server_time) {
    if (!cs || cs->is_dead) return 0;
    if (server_time > 0.0 && server_time - cs->last_combat_action_time < COMBAT_REGEN_DELAY_SEC) {
        if (cs->hp >= cs->hp_max) cs->hp_regen_accum = 0.0f;
        if (cs->mana >= cs->mana_max) cs->mana_regen_accum = 0.0f;
        if (cs->stamina >= cs->stamina_max) cs->stamina_regen_accum = 0.0f;
        return 0;
    }
    int changed = regen_pool(&cs->hp, cs->hp_max, cs->hp_regen, dt, &cs->hp_regen_accum);
    changed |= regen_pool(&cs->mana, cs->mana_max, cs->mana_regen, dt, &cs->mana_regen_accum);
    changed |= regen_pool(&cs->stamina, cs->stamina_max, cs->stamina_regen, dt, &cs->stamina_regen_accum);
    return changed ? 1 : 0;
}
