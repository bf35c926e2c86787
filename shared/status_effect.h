/* Buffs and debuffs on one entity: a container applies effect templates
 * under stacking rules and immunities, ticks damage and healing over time
 * (catching up when time jumped), expires effects and keeps the summed stat
 * modifiers that the stat rules and the movement and action checks read.
 * The server runs it; the client shows the records it receives. Fixed
 * arrays, no allocation, no locking: one simulation thread. */
#ifndef VASKORO_SHARED_STATUS_EFFECT_H
#define VASKORO_SHARED_STATUS_EFFECT_H

#include <cstdint>

#define STATUS_EFFECT_MAX 16    /* active effects per container */
#define STATUS_IMMUNITY_MAX 8   /* immune keys per container */
#define STATUS_EFFECT_KEY_LEN 64 /* keys are compared over at most this many bytes */

typedef enum StatusEffectClass { STATUS_EFFECT_BUFF = 0, STATUS_EFFECT_DEBUFF = 1 } StatusEffectClass;

typedef enum StatusEffectStackBehavior {
    STATUS_STACK_REFRESH = 0, /* re-applying restarts the timer */
    STATUS_STACK_STACK = 1    /* re-applying adds a stack */
} StatusEffectStackBehavior;

/* Index into the modifier arrays. */
typedef enum StatModKind {
    STAT_MOD_SPEED = 0,
    STAT_MOD_ATTACK_POWER = 1,
    STAT_MOD_DEFENSE = 2,
    STAT_MOD_MAGIC_DEFENSE = 3,
    STAT_MOD_STR = 4,
    STAT_MOD_DEX = 5,
    STAT_MOD_CON = 6,
    STAT_MOD_INTEL = 7,
    STAT_MOD_WIS = 8,
    STAT_MOD_CHA = 9,
    STAT_MOD_HP_REGEN = 10,
    STAT_MOD_MANA_REGEN = 11,
    STAT_MOD_MOVE_LOCK = 12,
    STAT_MOD_ACTION_LOCK = 13,
    STAT_MOD_WEAPON_DMG_MULT = 14,
    STAT_MOD_SPELL_DMG_MULT = 15,
    STAT_MOD_KIND_COUNT = 16
} StatModKind;

/* A template (instance_id 0) or an applied instance; copied by value. */
typedef struct StatusEffect {
    int64_t instance_id;
    char effect_key[STATUS_EFFECT_KEY_LEN]; /* identity of the effect kind */
    StatusEffectClass effect_class;
    StatusEffectStackBehavior stack_behavior;
    float stat_modifiers[STAT_MOD_KIND_COUNT]; /* additive, per stack */
    float damage_per_tick, heal_per_tick;      /* per stack, per tick */
    int64_t duration_ms;                       /* lifetime from applied_at_ms */
    int64_t tick_interval_ms;                  /* 0 or less: no ticks */
    int stack_limit;                           /* below 1 counts as 1 */
    int stack_count;
    int ticks_elapsed; /* since (re)application */
    int source_entity_id;
    int64_t applied_at_ms; /* application or last refresh */
    char particle_emitter_id[64];
    int emitter_slot; /* -1 none */
} StatusEffect;

typedef struct StatusEffectContainer {
    int owner_entity_id;
    StatusEffect effects[STATUS_EFFECT_MAX]; /* packed in 0 .. count - 1, order not significant */
    int count;
    float cached_modifiers[STAT_MOD_KIND_COUNT];
    int cache_dirty;
    char immunity_keys[STATUS_IMMUNITY_MAX][STATUS_EFFECT_KEY_LEN];
    int immunity_count;
} StatusEffectContainer;

typedef enum StatusEffectApplyResult {
    STATUS_APPLY_REJECTED_IMMUNE = 0,
    STATUS_APPLY_REJECTED_FULL = 1,
    STATUS_APPLY_NEW = 2,
    STATUS_APPLY_STACKED = 3,
    STATUS_APPLY_REFRESHED = 4
} StatusEffectApplyResult;

/* What a caller needs to stop an ended effect's visuals. */
typedef struct StatusEffectExpiry {
    int64_t instance_id;
    char effect_key[STATUS_EFFECT_KEY_LEN];
    int emitter_slot;
} StatusEffectExpiry;

/* Totals of one tick call, for the caller to apply through the combat rules. */
typedef struct StatusEffectTickResult {
    int total_damage;
    int total_healing;
    int ticks_fired;
    int expired_count; /* at most STATUS_EFFECT_MAX recorded */
    StatusEffectExpiry expired[STATUS_EFFECT_MAX];
} StatusEffectTickResult;

/* ---- one record ---- */

/* All fields 0 except stack_limit 1, stack_count 1, emitter_slot -1. */
void status_effect_init(StatusEffect *e);
/* 1 when e is NULL or now_ms has reached applied_at_ms + duration_ms (the sum
 * saturates: a huge duration never ends). */
int status_effect_is_expired(const StatusEffect *e, int64_t now_ms);
/* applied_at_ms + tick_interval_ms x (ticks_elapsed + 1), saturated; INT64_MAX
 * (never) when the interval is not positive or e is NULL. */
int64_t status_effect_next_tick_due_ms(const StatusEffect *e);
/* Time left until the end, 0 when none is left or e is NULL. */
int64_t status_effect_remaining_ms(const StatusEffect *e, int64_t now_ms);
/* "buff", "debuff"; "unknown" for other values. */
const char *status_effect_class_name(StatusEffectClass c);
/* "speed" .. "spell_dmg_mult"; "unknown" for other values. */
const char *stat_mod_kind_name(StatModKind kind);

/* ---- container ---- */

/* Everything 0, the owner set, cache dirty. */
void status_effect_container_init(StatusEffectContainer *c, int owner_entity_id);
/* The same, keeping the owner. */
void status_effect_container_clear(StatusEffectContainer *c);
/* Applies a copy of effect_def at now_ms: NEW (a fresh instance), STACKED or
 * REFRESHED (an active effect of the same key), REJECTED_IMMUNE, or
 * REJECTED_FULL (also for a NULL c or effect_def). *out_instance_id, when
 * given, gets the instance touched, 0 when none. */
StatusEffectApplyResult status_effect_apply(StatusEffectContainer *c, const StatusEffect *effect_def, int64_t now_ms,
                                            int64_t *out_instance_id);
/* Fires every tick due by now_ms (never after an effect's end), then removes
 * expired effects. Totals and expiries go to *out_result when given (cleared
 * first); at most STATUS_EFFECT_MAX expiries are recorded, all are removed. */
void status_effect_tick(StatusEffectContainer *c, int64_t now_ms, StatusEffectTickResult *out_result);
/* Dispels the effect with that instance id, filling *out_expiry when given.
 * 1 removed, 0 not found (or NULL c). The last effect moves into its place. */
int status_effect_remove(StatusEffectContainer *c, int64_t instance_id, StatusEffectExpiry *out_expiry);
/* The STAT_MOD_KIND_COUNT summed modifiers, recomputed first when dirty;
 * NULL for a NULL container. Valid until the container changes. */
const float *status_effect_get_modifiers(StatusEffectContainer *c);
/* One sum; 0 for a NULL container or a kind outside 0..15. */
float status_effect_get_modifier(StatusEffectContainer *c, StatModKind kind);
/* 1 when the move-lock (action-lock) sum is greater than 0. */
int status_effect_is_move_locked(StatusEffectContainer *c);
int status_effect_is_action_locked(StatusEffectContainer *c);
/* 1 added, 0 already immune, -1 NULL argument or list full. */
int status_effect_set_immune(StatusEffectContainer *c, const char *key);
/* 1 when key is in the immunity list. */
int status_effect_is_immune(const StatusEffectContainer *c, const char *key);
/* Read access: count, effect at index (NULL outside 0 .. count - 1), first
 * effect with key, effect with instance id (NULL when none). */
int status_effect_count(const StatusEffectContainer *c);
const StatusEffect *status_effect_at(const StatusEffectContainer *c, int index);
const StatusEffect *status_effect_find_by_key(const StatusEffectContainer *c, const char *key);
const StatusEffect *status_effect_find_by_instance(const StatusEffectContainer *c, int64_t instance_id);

/* Instance ids come from one process-wide counter starting at 1. This
 * restarts it at 1: only for a fresh simulation with no live containers
 * (a replay, a test), or ids would repeat. */
void status_effect_reset_instance_ids(void);

#endif
