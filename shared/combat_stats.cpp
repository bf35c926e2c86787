/* Derived numbers of a fighting entity: base stats in, maxima, rates and
 * modifiers out, plus the experience curve and the tunables. Floats stay
 * float and the curve stays double, as the client shows what the server
 * computes; the library is built without contraction so both round alike. */
#include "combat_stats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "books.h"
#include "clothes_def.h"
#include "rules_math.h"
#include "skill_def.h"
#include "status_effect.h"

// The values are positional and must stay in the field order of StatTunables. This is mutable
// process-wide state: the experience curve and damage reduction read it at each use, while stamina
// maximum and regeneration rate stay as stored in a CombatStats until it is derived again.
StatTunables g_stat_tunables = {40, 1.8f, 40, 5, 6.0f, 0.015f, 0.015f, 0.01f, 0.015f, 0.015f, 0.005f, 1.5f};

/* Floors of the derived numbers. */
#define HP_MAX_FLOOR 30
// With the formula below this floor takes hold from an intel of 2 downwards: 2 - 16 + 30 = 16
// becomes 20, while 3 - 12 + 30 = 21 stands.
#define MANA_MAX_FLOOR 20
// Both regeneration formulas reach 0 at a modifier of -2, so from there down this floor keeps the
// base rate positive.
#define REGEN_FLOOR 0.2f

void stat_tunables_set(int xp_base, float xp_exponent, int base_stamina, int stamina_per_con,
                       float stamina_regen_per_sec) {
    // A value of 0 or less keeps the current setting, so a caller can change one tunable and pass
    // 0 for the others.
    StatTunables *t = &g_stat_tunables;
    if (xp_base > 0) t->xp_base = xp_base;
    if (xp_exponent > 0.0f) t->xp_exponent = xp_exponent;
    if (base_stamina > 0) t->base_stamina = base_stamina;
    if (stamina_per_con > 0) t->stamina_per_con = stamina_per_con;
    if (stamina_regen_per_sec > 0.0f) t->stamina_regen_per_sec = stamina_regen_per_sec;
}

void stat_tunables_set_combat(float str_melee_attack_speed_per_mod, float dex_ranged_attack_speed_per_mod,
                              float dex_walk_speed_per_mod, float dex_projectile_speed_per_mod,
                              float int_spell_speed_per_mod, float con_dmg_reduction_per_mod,
                              float crit_damage_mult) {
    // Here 0 is accepted and switches a per-modifier effect off; a negative value keeps the
    // current setting. The critical multiplier differs and must be above 0 to be taken.
    StatTunables *t = &g_stat_tunables;
    if (str_melee_attack_speed_per_mod >= 0.0f) t->str_melee_attack_speed_per_mod = str_melee_attack_speed_per_mod;
    if (dex_ranged_attack_speed_per_mod >= 0.0f) t->dex_ranged_attack_speed_per_mod = dex_ranged_attack_speed_per_mod;
    if (dex_walk_speed_per_mod >= 0.0f) t->dex_walk_speed_per_mod = dex_walk_speed_per_mod;
    if (dex_projectile_speed_per_mod >= 0.0f) t->dex_projectile_speed_per_mod = dex_projectile_speed_per_mod;
    if (int_spell_speed_per_mod >= 0.0f) t->int_spell_speed_per_mod = int_spell_speed_per_mod;
    if (con_dmg_reduction_per_mod >= 0.0f) t->con_dmg_reduction_per_mod = con_dmg_reduction_per_mod;
    if (crit_damage_mult > 0.0f) t->crit_damage_mult = crit_damage_mult;
}

/* The modifier in 64 bits, so stat - 10 cannot overflow. */
static int64_t modifier64(int stat) { return (static_cast<int64_t>(stat) - 10) / 2; }

// Division truncates toward zero, so 9, 10 and 11 all give 0, 12 gives 1 and 8 gives -1. Halving
// brings the 64-bit result back within int range.
int combat_stat_modifier(int stat) { return static_cast<int>(modifier64(stat)); }

int combat_calc_hp_max(int con) {
    // Con 14 has modifier 2, so the maximum is 14 + 8 + 50 = 72.
    int64_t v = static_cast<int64_t>(con) + 4 * modifier64(con) + 50;
    return v < HP_MAX_FLOOR ? HP_MAX_FLOOR : rules_clamp_int(v);
}

int combat_calc_mana_max(int intel) {
    int64_t v = static_cast<int64_t>(intel) + 4 * modifier64(intel) + 30;
    return v < MANA_MAX_FLOOR ? MANA_MAX_FLOOR : rules_clamp_int(v);
}

float combat_calc_hp_regen(int con) {
    // Con 14 gives 1.0 + 0.5 x 2 = 2.0 hp per second.
    float v = 1.0f + 0.5f * static_cast<float>(combat_stat_modifier(con));
    return v < REGEN_FLOOR ? REGEN_FLOOR : v;
}

float combat_calc_mana_regen(int wis) {
    float v = 0.8f + 0.4f * static_cast<float>(combat_stat_modifier(wis));
    return v < REGEN_FLOOR ? REGEN_FLOOR : v;
}

int combat_calc_stamina_max(int con) {
    int64_t base = g_stat_tunables.base_stamina;
    int64_t v = rules_add_i64(base, rules_mul_i64(con, g_stat_tunables.stamina_per_con));
    // A negative con would pull the result under the base, so the base is the floor. With a base
    // of 40 and 5 per point, con 10 gives 90.
    return v < base ? static_cast<int>(base) : rules_clamp_int(v);
}

int xp_for_level(int level) {
    if (level < 2) return 0;
    // This is the total experience at which a level is reached, not the step from the level
    // before. With base 40 and exponent 1.8, level 2 needs 139 and level 3 needs 288.
    double xp = pow(static_cast<double>(level), static_cast<double>(g_stat_tunables.xp_exponent)) *
                static_cast<double>(g_stat_tunables.xp_base);
    return rules_trunc_int(xp);
}

int combat_award_xp(int *level, int *xp, int *points, int gained, int level_cap, int points_per_level) {
    // A gain of 0 or less changes nothing, so this function cannot take experience away.
    if (!level || !xp || !points || gained <= 0) return 0;
    *xp = rules_clamp_int(static_cast<int64_t>(*xp) + gained);
    int levels = 0;
    // Experience is a running total and is not spent on a level, so one gain can pass several
    // thresholds: from level 1 with 0, a gain of 300 passes 139 and 288 and gives two levels. At
    // the cap experience still grows, but levels and points stop.
    while (*level < level_cap && *xp >= xp_for_level(*level + 1)) {
        (*level)++;
        *points = rules_clamp_int(static_cast<int64_t>(*points) + points_per_level);
        levels++;
    }
    return levels;
}

int combat_scale_spell_damage(const CombatStats *cs, int spell_power_bonus_pct, int base) {
    // A base of 0 or less is returned unscaled, so the minimum of 1 below cannot turn a spell
    // without damage into one with it.
    if (base <= 0) return base;
    /* a multiplier: integer division would drop every bonus below 100 % */
    float m = 1.0f + static_cast<float>(spell_power_bonus_pct) / 100.0f;
    if (cs) m *= cs->spell_damage_mult;
    // Adding 0.5 before truncation rounds to nearest: base 10 with a 25 % bonus and a multiplier
    // of 1.2 gives 15.5, stored as 15.
    int v = rules_trunc_int(static_cast<float>(base) * m + 0.5f);
    return v < 1 ? 1 : v;
}

/* Sum of one clothing field over the equipped ids found in the table. */
static int sum_equipped(const char *const ids[COMBAT_EQUIP_SLOTS], int ClothesDef::*field) {
    if (!ids) return 0;
    // Summing in 64 bits and clamping once at the end lets large positive and negative values
    // cancel out before the int limit applies.
    int64_t sum = 0;
    for (int i = 0; i < COMBAT_EQUIP_SLOTS; i++) {
        if (!ids[i] || !ids[i][0]) continue;
        const ClothesDef *def = clothes_def_get(ids[i]);
        // An id without a definition counts as 0. The member pointer lets armour and magic defence
        // share this loop.
        if (def) sum += def->*field;
    }
    return rules_clamp_int(sum);
}

int combat_calc_armor_defense(const char *const clothes_ids[COMBAT_EQUIP_SLOTS]) {
    return sum_equipped(clothes_ids, &ClothesDef::defense);
}

int combat_calc_magic_defense(const char *const clothes_ids[COMBAT_EQUIP_SLOTS]) {
    return sum_equipped(clothes_ids, &ClothesDef::magic_defense);
}

static void derive_modifiers(CombatStats *cs) {
    cs->str_mod = combat_stat_modifier(cs->base.str);
    cs->dex_mod = combat_stat_modifier(cs->base.dex);
    cs->con_mod = combat_stat_modifier(cs->base.con);
    cs->int_mod = combat_stat_modifier(cs->base.intel);
    cs->wis_mod = combat_stat_modifier(cs->base.wis);
    cs->cha_mod = combat_stat_modifier(cs->base.cha);
}

void combat_stats_derive(CombatStats *cs) {
    // The base stats must be set before this call. It revives the entity and fills its pools, so
    // use combat_stats_rederive for one whose current hp, mana and stamina must carry over.
    if (!cs) return;
    cs->last_combat_action_time = 0.0;
    cs->is_dead = 0;
    derive_modifiers(cs);
    cs->hp = cs->hp_max = combat_calc_hp_max(cs->base.con);
    cs->mana = cs->mana_max = combat_calc_mana_max(cs->base.intel);
    cs->stamina = cs->stamina_max = combat_calc_stamina_max(cs->base.con);
    cs->hp_regen = combat_calc_hp_regen(cs->base.con);
    cs->mana_regen = combat_calc_mana_regen(cs->base.wis);
    cs->stamina_regen = g_stat_tunables.stamina_regen_per_sec;
    cs->hp_regen_accum = cs->mana_regen_accum = cs->stamina_regen_accum = 0.0f;
    // The multipliers start at 1.0 because resolve_hit skips its weapon and next-hit scaling at
    // exactly that value.
    cs->next_hit_damage_mult = cs->weapon_damage_mult = cs->spell_damage_mult = 1.0f;
}

void combat_stats_init(CombatStats *cs, int str, int dex, int con, int intel, int wis, int cha) {
    if (!cs) return;
    // Derivation does not write the passive percentages or the invincible flag, so this clearing
    // is what gives them a defined start.
    memset(cs, 0, sizeof(*cs));
    cs->base = BaseStats{str, dex, con, intel, wis, cha};
    combat_stats_derive(cs);
}

int *base_stats_at(BaseStats *b, int stat) {
    if (!b) return nullptr;
    // This numbering is shared with the names in passive_stat and the 0..5 loops below; change
    // them together.
    switch (stat) {
    case 0: return &b->str;
    case 1: return &b->dex;
    case 2: return &b->con;
    case 3: return &b->intel;
    case 4: return &b->wis;
    case 5: return &b->cha;
    default: return nullptr;
    }
}

int base_stats_get(const BaseStats *b, int stat) {
    // The cast lets both accessors share one switch; the pointer is only read here, so b stays
    // unchanged.
    const int *v = base_stats_at(const_cast<BaseStats *>(b), stat);
    return v ? *v : 0;
}

void combat_stats_init_with_bonus(CombatStats *cs, const BaseStats *base, const BaseStats *bonus) {
    if (!cs || !base) return;
    // The block is cleared before base and bonus are read, so neither may point inside cs.
    memset(cs, 0, sizeof(*cs));
    BaseStats b = *base;
    if (bonus) {
        b.str = rules_add_int(b.str, bonus->str);
        b.dex = rules_add_int(b.dex, bonus->dex);
        b.con = rules_add_int(b.con, bonus->con);
        b.intel = rules_add_int(b.intel, bonus->intel);
        b.wis = rules_add_int(b.wis, bonus->wis);
        b.cha = rules_add_int(b.cha, bonus->cha);
    }
    cs->base = b;
    combat_stats_derive(cs);
}

/* A pool after its maximum changed: in proportion (single precision), then
 * within 0 .. new maximum. */
static int rescale_pool(int pool, int old_max, int new_max) {
    // An old maximum below 1 gives no usable ratio and must not be divided by, so such a pool is
    // just clamped. Otherwise 30 of 60 under a new maximum of 72 becomes 36.
    if (old_max >= 1 && old_max != new_max) {
        pool = rules_trunc_int(static_cast<float>(pool) * static_cast<float>(new_max) / static_cast<float>(old_max) +
                               0.5f);
    }
    if (pool > new_max) pool = new_max;
    if (pool < 0) pool = 0;
    return pool;
}

void combat_stats_rederive(CombatStats *cs, StatusEffectContainer *effects) {
    if (!cs) return;
    // The old maxima are saved before they are overwritten, because the rescaling at the end needs
    // both old and new.
    const int old_hp_max = cs->hp_max, old_mana_max = cs->mana_max, old_stamina_max = cs->stamina_max;

    derive_modifiers(cs);
    cs->hp_max = combat_calc_hp_max(cs->base.con);
    cs->mana_max = combat_calc_mana_max(cs->base.intel);
    cs->stamina_max = combat_calc_stamina_max(cs->base.con);
    cs->hp_regen = combat_calc_hp_regen(cs->base.con);
    cs->mana_regen = combat_calc_mana_regen(cs->base.wis);
    cs->stamina_regen = g_stat_tunables.stamina_regen_per_sec;
    // Restarting from 1.0, like the fresh modifiers and rates above, keeps effects from piling up
    // over repeated calls. next_hit_damage_mult is left alone, since it waits for the next hit to
    // use it up.
    cs->weapon_damage_mult = cs->spell_damage_mult = 1.0f;

    /* effects change modifiers, rates and multipliers, never the maxima */
    const float *sum = effects ? status_effect_get_modifiers(effects) : nullptr;
    // Effect sums go onto the modifier, not the stat, and lose their fraction: a sum of 1.9 adds
    // 1, which is worth two stat points.
    if (sum) {
        cs->str_mod = rules_add_int(cs->str_mod, rules_trunc_int(sum[STAT_MOD_STR]));
        cs->dex_mod = rules_add_int(cs->dex_mod, rules_trunc_int(sum[STAT_MOD_DEX]));
        cs->con_mod = rules_add_int(cs->con_mod, rules_trunc_int(sum[STAT_MOD_CON]));
        cs->int_mod = rules_add_int(cs->int_mod, rules_trunc_int(sum[STAT_MOD_INTEL]));
        cs->wis_mod = rules_add_int(cs->wis_mod, rules_trunc_int(sum[STAT_MOD_WIS]));
        cs->cha_mod = rules_add_int(cs->cha_mod, rules_trunc_int(sum[STAT_MOD_CHA]));
        cs->hp_regen += sum[STAT_MOD_HP_REGEN];
        cs->mana_regen += sum[STAT_MOD_MANA_REGEN];
        cs->weapon_damage_mult += sum[STAT_MOD_WEAPON_DMG_MULT];
        cs->spell_damage_mult += sum[STAT_MOD_SPELL_DMG_MULT];
    }

    // The pools come last, once the new maxima are known. is_dead is not touched, so this call
    // does not revive anyone.
    cs->hp = rescale_pool(cs->hp, old_hp_max, cs->hp_max);
    cs->mana = rescale_pool(cs->mana, old_mana_max, cs->mana_max);
    cs->stamina = rescale_pool(cs->stamina, old_stamina_max, cs->stamina_max);
}

void combat_stats_mark_combat_action(CombatStats *cs, double server_time) {
    // combat_tick_regen subtracts this time from its own server_time, so both must come from the
    // same clock.
    if (cs) cs->last_combat_action_time = server_time;
}

/* The stat a passive skill's stat_modifier names, or -1. */
static int passive_stat(const char *name) {
    // The order matches the stat numbers of base_stats_at, as the index found here is passed to
    // it.
    static const char *const names[6] = {"str", "dex", "con", "int", "wis", "cha"};
    if (!name) return -1;
    if (strcasecmp(name, "intel") == 0) return 3;
    for (int i = 0; i < 6; i++)
        if (strcasecmp(name, names[i]) == 0) return i;
    return -1;
}

void combat_stats_add_passive_skills(BaseStats *bonus, const Skillbook *book) {
    if (!bonus || !book) return;
    // The second bound keeps the read inside the array even when count is larger than the book.
    for (int i = 0; i < book->count && i < SKILLBOOK_MAX; i++) {
        const SkillDef *sk = skill_def_get(book->skill_ids[i]);
        // An unknown skill, one that is not passive and one with an unrecognised stat name all end
        // as -1 and are skipped.
        const int stat = sk && sk->skill_type == SKILL_PASSIVE ? passive_stat(sk->stat_modifier) : -1;
        if (stat < 0) continue;
        /* a value beyond any stat (or not a number) from a skill file adds nothing */
        const double m = sk->modifier_value;
        // The test is written as a negation because comparisons with NaN are false, which makes it
        // skip NaN too. It has to precede the integer conversion, which is undefined for values
        // out of range; within range the fraction is dropped, so 2.7 adds 2.
        if (!(m > -1e9 && m < 1e9)) continue;
        int *v = base_stats_at(bonus, stat);
        *v = rules_clamp_int(static_cast<int64_t>(*v) + static_cast<int64_t>(m));
    }
}

BaseStats combat_stats_character_bonus(const BaseStats *spent, const BaseStats *rebirth, const Skillbook *skills) {
    // Starting from zeros lets a NULL source simply add nothing. Spent 3, rebirth 2 and a passive
    // skill of 1 on one stat give 6.
    BaseStats b{};
    for (int i = 0; i < 6; i++)
        *base_stats_at(&b, i) = rules_clamp_int(static_cast<int64_t>(spent ? base_stats_get(spent, i) : 0) +
                                                (rebirth ? base_stats_get(rebirth, i) : 0));
    combat_stats_add_passive_skills(&b, skills);
    return b;
}

BaseStats combat_stats_character_totals(const BaseStats *rolled, const BaseStats *spent, const BaseStats *rebirth,
                                        const Skillbook *skills) {
    // The bonus is already clamped to int for each stat, so adding the rolled value in 64 bits
    // cannot overflow before the final clamp.
    const BaseStats bonus = combat_stats_character_bonus(spent, rebirth, skills);
    BaseStats total{};
    for (int i = 0; i < 6; i++)
        *base_stats_at(&total, i) =
            rules_clamp_int(static_cast<int64_t>(rolled ? base_stats_get(rolled, i) : 0) + base_stats_get(&bonus, i));
    return total;
}
