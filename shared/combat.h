/* Combat resolution both sides share: hit and dodge rolls, melee and ranged
 * damage with armour, multipliers, critical hits and reflection, damage
 * reduction, restoring and spending pools, and regeneration. Every roll
 * draws from rules_rand, in a fixed order per call, so a server with its own
 * seeded source and a test with a scripted one get the same results. */
#ifndef VASKORO_SHARED_COMBAT_H
#define VASKORO_SHARED_COMBAT_H

#include "combat_stats.h"
#include "spell_def.h"
#include "weapon_def.h"

/* Seconds after the last combat action during which nothing regenerates. */
#define COMBAT_REGEN_DELAY_SEC 5.0
/* Highest dodge, critical, reduction and reflection fraction. */
#define COMBAT_CHANCE_CAP 0.95f
/* Hit chance bounds, in percent. */
#define COMBAT_HIT_MIN 5
#define COMBAT_HIT_MAX 95
/* Tiles of distance per point of ranged accuracy penalty. */
#define COMBAT_RANGED_TILES_PER_PENALTY 3.0f
/* Reach of a melee weapon whose definition gives none (tiles). */
#define ATTACK_DEFAULT_MELEE_REACH 1.5f
/* Seconds between attacks when the weapon gives no usable attack speed. */
#define ATTACK_DEFAULT_COOLDOWN 0.8

/* One attack's outcome. damage is what the hit dealt before the target's
 * own reduction; target_hp and target_dead as the target now stands. */
typedef struct AttackResult {
    int hit;
    int blocked; /* always 0 */
    int damage;
    int target_hp;
    int target_dead;
} AttackResult;

/* 1 hit, 0 miss. Draws a dodge roll (% 10000) only when target_dodge_pct > 0,
 * then the hit roll (% 100) unless dodged: chance = (attacker - target -
 * penalty) x 2 + 50, within 5..95. */
int combat_hit_roll(int attacker_dex_mod, int target_dex_mod, int accuracy_penalty, float target_dodge_pct);

/* A melee attack with weapon (NULL: unarmed, 1 to 3) against a target with
 * that armour. Draws: dodge (when the target dodges), hit, the weapon roll
 * (when damage_min < damage_max; unarmed always), critical (when the attacker
 * has a crit chance); nothing after a miss. Applies the damage and any
 * reflection; an invincible target is hit for 0 and reflects nothing. A
 * NULL or dead side: no hit, no draw. */
AttackResult combat_attempt_melee(CombatStats *attacker, CombatStats *target, const WeaponDef *weapon,
                                  int target_armor_defense);
/* A ranged attack as melee, with an accuracy penalty of distance / 3 and
 * base_damage + arrow_damage_bonus + dex modifier in place of the weapon
 * roll; draws: dodge, hit, critical. */
AttackResult combat_attempt_ranged(CombatStats *attacker, CombatStats *target, int base_damage, int arrow_damage_bonus,
                                   float distance, int target_armor_defense);

/* Applies damage after the target's reduction (at least 1); hp stops at 0,
 * which marks the target dead. Returns the damage dealt; 0 and no change for
 * a NULL, dead or invincible target or a damage of 0 or less. */
int combat_apply_damage(CombatStats *target, int damage);

/* Adds up to amount to a pool, capped at its maximum; returns the gain. 0 for
 * a NULL or dead block or an amount of 0 or less. */
int combat_restore_hp(CombatStats *cs, int amount);
int combat_restore_mana(CombatStats *cs, int amount);
int combat_restore_stamina(CombatStats *cs, int amount);
/* Takes cost from a pool: 1 spent; 0 and no change for a NULL or dead block,
 * a cost of 0 or less, or a pool below the cost. */
int combat_spend_mana(CombatStats *cs, int cost);
int combat_spend_stamina(CombatStats *cs, int cost);

/* Reach of a melee weapon (tiles): its range when above 0, else
 * ATTACK_DEFAULT_MELEE_REACH (also for NULL). Cannot fail. */
float combat_melee_reach(const WeaponDef *weapon);
/* Seconds between two attacks with the weapon: 1 / attack_speed when above
 * 0, else ATTACK_DEFAULT_COOLDOWN (also for NULL). Cannot fail. */
double combat_attack_interval(const WeaponDef *weapon);
/* The base damage a shot of the weapon carries: damage_min, plus one draw %
 * span when damage_min < damage_max (the melee weapon roll). 0 for NULL. */
int combat_roll_weapon_damage(const WeaponDef *weapon);
/* What one cast of spell deals (heal 0) or heals (heal 1): min plus one draw
 * % span of damage_min..damage_max or heal_min..heal_max when min < max,
 * then combat_scale_spell_damage with the caster's spell multiplier and the
 * weapon's spell_power_bonus. 0 for a NULL spell or a range below 1. */
int combat_roll_spell(const CombatStats *caster, const SpellDef *spell, int heal, int spell_power_bonus_pct);

/* Regenerates dt seconds of each pool below its maximum, carrying fractions
 * between calls. Within COMBAT_REGEN_DELAY_SEC of the last combat action
 * (server_time 0 counts as out of combat) nothing regenerates and full
 * pools' fractions are dropped. 1 when a pool changed, else 0. */
int combat_tick_regen(CombatStats *cs, float dt, double server_time);

#endif
