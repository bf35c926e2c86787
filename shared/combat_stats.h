/* Character numbers both sides compute alike: the six base stats, the
 * derived pools, regeneration rates and modifiers, the experience curve and
 * the process-wide tunables the server may replace. The server decides with
 * these; the client shows the same maxima, rates and thresholds. */
#ifndef VASKORO_SHARED_COMBAT_STATS_H
#define VASKORO_SHARED_COMBAT_STATS_H

struct StatusEffectContainer;

/* In this order. */
typedef struct BaseStats {
    int str;
    int dex;
    int con;
    int intel;
    int wis;
    int cha;
} BaseStats;

/* One fighting entity's numbers, owned by whoever holds the entity. */
typedef struct CombatStats {
    BaseStats base; /* including permanent bonuses */
    int hp, hp_max;
    int mana, mana_max;
    int stamina, stamina_max;
    float hp_regen, mana_regen, stamina_regen;                   /* per second */
    float hp_regen_accum, mana_regen_accum, stamina_regen_accum; /* fractions carried between ticks */
    float next_hit_damage_mult; /* one-shot, for the next successful hit; 1 = none */
    float weapon_damage_mult;   /* standing; 1 = none */
    float spell_damage_mult;    /* standing; 1 = none */
    double last_combat_action_time; /* server seconds; 0 = never */
    int str_mod, dex_mod, con_mod, int_mod, wis_mod, cha_mod;
    int is_dead;    /* 1 once hp reached 0 */
    int invincible; /* 1: damage is ignored */
    /* chances and fractions set by skills (0.1 = 10 %); the attack-speed one
     * is only carried for callers */
    float passive_dodge_pct, passive_crit_pct, passive_dmg_reduction_pct, passive_reflect_pct,
        passive_attack_speed_pct;
} CombatStats;

/* Numbers the server may send to replace the built-in ones. */
typedef struct StatTunables {
    int xp_base;
    float xp_exponent;
    int base_stamina;
    int stamina_per_con;
    float stamina_regen_per_sec;
    float str_melee_attack_speed_per_mod; /* the five speeds are carried for callers */
    float dex_ranged_attack_speed_per_mod;
    float dex_walk_speed_per_mod;
    float dex_projectile_speed_per_mod;
    float int_spell_speed_per_mod;
    float con_dmg_reduction_per_mod;
    float crit_damage_mult;
} StatTunables;

/* Start values: 40, 1.8, 40, 5, 6.0, 0.015 x 2, 0.01, 0.015 x 2, 0.005, 1.5. */
extern StatTunables g_stat_tunables;

/* Each value replaces the current one only when greater than 0. */
void stat_tunables_set(int xp_base, float xp_exponent, int base_stamina, int stamina_per_con,
                       float stamina_regen_per_sec);
/* The five speeds and con_dmg_reduction_per_mod replace the current ones when
 * 0 or greater; crit_damage_mult only when greater than 0. */
void stat_tunables_set_combat(float str_melee_attack_speed_per_mod, float dex_ranged_attack_speed_per_mod,
                              float dex_walk_speed_per_mod, float dex_projectile_speed_per_mod,
                              float int_spell_speed_per_mod, float con_dmg_reduction_per_mod,
                              float crit_damage_mult);

/* Single formulas; integer divisions truncate toward zero, results that do
 * not fit an int saturate. None can fail. */

/* (stat - 10) / 2. */
int combat_stat_modifier(int stat);
/* con + 4 x modifier + 50, at least 30. */
int combat_calc_hp_max(int con);
/* intel + 4 x modifier + 30, at least 20. */
int combat_calc_mana_max(int intel);
/* 1.0 + 0.5 x modifier, at least 0.2. */
float combat_calc_hp_regen(int con);
/* 0.8 + 0.4 x modifier, at least 0.2. */
float combat_calc_mana_regen(int wis);
/* base_stamina + con x stamina_per_con, at least base_stamina. */
int combat_calc_stamina_max(int con);
/* Experience needed for level: 0 below 2, else pow(level, xp_exponent) x
 * xp_base in double precision, truncated. */
int xp_for_level(int level);
/* Adds gained experience to *xp (saturating at INT_MAX) and raises *level
 * while *xp reaches xp_for_level(*level + 1), up to level_cap, adding
 * points_per_level to *points (saturating) per level. Returns the levels
 * gained; 0 and nothing changed for a NULL pointer or gained <= 0. */
int combat_award_xp(int *level, int *xp, int *points, int gained, int level_cap, int points_per_level);
/* base when base <= 0; else trunc(base x m + 0.5), at least 1, with
 * m = 1 + bonus / 100 (times cs->spell_damage_mult when cs is given). */
int combat_scale_spell_damage(const CombatStats *cs, int spell_power_bonus_pct, int base);

/* Number of equipment places read by the two defence sums. */
#define COMBAT_EQUIP_SLOTS 7

/* Sum of defense (magic_defense) of every non-empty id of the equipped
 * clothing found in the clothing table; unknown ids add nothing. 0 for a NULL
 * array; entries may be NULL. */
int combat_calc_armor_defense(const char *const clothes_ids[COMBAT_EQUIP_SLOTS]);
int combat_calc_magic_defense(const char *const clothes_ids[COMBAT_EQUIP_SLOTS]);

/* Stat 0..5 of a block in the order str, dex, con, intel, wis, cha (the
 * index the protocol names stats by): its address, NULL for a NULL block or
 * another index; its value, 0 then. */
int *base_stats_at(BaseStats *b, int stat);
int base_stats_get(const BaseStats *b, int stat);

/* Zeroes the whole block, stores the base stats and derives afresh. Nothing
 * for a NULL cs. */
void combat_stats_init(CombatStats *cs, int str, int dex, int con, int intel, int wis, int cha);
/* Zeroes the whole block, stores base + bonus per stat (base alone when bonus
 * is NULL) and derives afresh. Nothing for a NULL cs or base. */
void combat_stats_init_with_bonus(CombatStats *cs, const BaseStats *base, const BaseStats *bonus);
struct Skillbook;
/* What the book's passive skills add to the stats, into *bonus: each
 * learned passive skill whose stat_modifier names a stat ("str", "dex",
 * "con", "int" or "intel", "wis", "cha"; any case) adds its modifier_value,
 * truncated toward zero. Server and client derive a character's pools with
 * the same bonus. Nothing for NULL; unknown skills and other names add
 * nothing. */
void combat_stats_add_passive_skills(BaseStats *bonus, const struct Skillbook *book);
/* The bonus a character's pools are derived with, over its rolled stats:
 * the points it spent, its rebirth bonus and what its passive skills add
 * (combat_stats_add_passive_skills), each sum held to the int range. The
 * stats message carries the first two apart and the skill list the third,
 * so the server fighting and the client showing a character both come to
 * the same numbers with this. A NULL block adds nothing. */
BaseStats combat_stats_character_bonus(const BaseStats *spent, const BaseStats *rebirth, const struct Skillbook *skills);
/* A character's stat totals: its rolled stats with
 * combat_stats_character_bonus (spent points, rebirth bonus, passive skills),
 * each sum held to the int range. The one rule for what the Character and
 * stat windows show and what every stat requirement (equipment, recipes,
 * trainers) is checked against, so a window never shows a requirement met
 * that the server refuses, or the other way round. A NULL block adds
 * nothing. Cannot fail. */
BaseStats combat_stats_character_totals(const BaseStats *rolled, const BaseStats *spent, const BaseStats *rebirth,
                                        const struct Skillbook *skills);
/* Fresh derivation: full pools, modifiers, rates, multipliers 1, alive, never
 * in combat. Passive fields and invincible stay. Nothing for NULL. */
void combat_stats_derive(CombatStats *cs);
/* After a change of base stats, level or status effects: recomputes maxima,
 * rates and modifiers, adds the effects' summed modifiers when effects is
 * given, and keeps each pool in proportion to its maximum. Nothing for NULL. */
void combat_stats_rederive(CombatStats *cs, struct StatusEffectContainer *effects);
/* Records server_time as the entity's last combat action. */
void combat_stats_mark_combat_action(CombatStats *cs, double server_time);

#endif
