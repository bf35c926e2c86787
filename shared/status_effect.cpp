/* Status effect containers: apply, tick, expire, dispel, and the cached sum
 * of modifiers. Times are int64 milliseconds from the caller's clock; sums of
 * times saturate, so a huge duration or interval from a spell file means
 * "never", not an overflow. */
#include "status_effect.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "rules_math.h"
#include "vaskoro/n_log.h"

/* Process-wide and not atomic: every container is applied on one thread. */
static int64_t g_next_instance_id = 1;

void status_effect_reset_instance_ids(void) { g_next_instance_id = 1; }

// Stops at the terminator or after 64 bytes, so a key that fills its field without a terminator is
// never read past its end. Longer keys that share their first 64 bytes count as the same.
static int keys_equal(const char *a, const char *b) { return strncmp(a, b, STATUS_EFFECT_KEY_LEN) == 0; }

/* A key field may fill all its bytes; copying byte for byte keeps its
 * identity, and the logs print at most STATUS_EFFECT_KEY_LEN of them. */
static void copy_key(char dst[STATUS_EFFECT_KEY_LEN], const char *src) { strncpy(dst, src, STATUS_EFFECT_KEY_LEN); }

static int effective_limit(const StatusEffect *e) { return e->stack_limit < 1 ? 1 : e->stack_limit; }

static int64_t end_ms(const StatusEffect *e) { return rules_add_i64(e->applied_at_ms, e->duration_ms); }

void status_effect_init(StatusEffect *e) {
    if (!e) return;
    // Zeroing also selects the buff class and the refresh behaviour, since both have the value 0.
    memset(e, 0, sizeof(*e));
    e->stack_limit = 1;
    e->stack_count = 1;
    e->emitter_slot = -1;
}

// The end itself is already outside the lifetime: an effect applied at 1000 for 500 ms is active
// at 1499 and expired at 1500. A duration of 0 is expired at once.
int status_effect_is_expired(const StatusEffect *e, int64_t now_ms) { return !e || now_ms >= end_ms(e); }

int64_t status_effect_next_tick_due_ms(const StatusEffect *e) {
    if (!e || e->tick_interval_ms <= 0) return INT64_MAX;
    // Counted from the start of the effect, not from the last call, so late calls cause no drift.
    // Applied at 1000 with an interval of 500 and 2 ticks done, the next is due at 1000 + 500 x 3
    // = 2500. The cast comes before the + 1 so that a count of INT_MAX cannot overflow.
    return rules_add_i64(e->applied_at_ms,
                         rules_mul_i64(e->tick_interval_ms, static_cast<int64_t>(e->ticks_elapsed) + 1));
}

int64_t status_effect_remaining_ms(const StatusEffect *e, int64_t now_ms) {
    if (!e) return 0;
    int64_t left = rules_sub_i64(end_ms(e), now_ms);
    return left > 0 ? left : 0;
}

const char *status_effect_class_name(StatusEffectClass c) {
    switch (c) {
    case STATUS_EFFECT_BUFF: return "buff";
    case STATUS_EFFECT_DEBUFF: return "debuff";
    }
    return "unknown";
}

const char *stat_mod_kind_name(StatModKind kind) {
    // The order must follow StatModKind. The spell loader also uses these words as JSON keys, so
    // renaming one changes which file entries are read.
    static const char *const names[STAT_MOD_KIND_COUNT] = {
        "speed",    "attack_power", "defense",   "magic_defense", "str",             "dex",
        "con",      "intel",        "wis",       "cha",           "hp_regen",        "mana_regen",
        "move_lock", "action_lock", "weapon_dmg_mult", "spell_dmg_mult"};
    int k = static_cast<int>(kind);
    return (k >= 0 && k < STAT_MOD_KIND_COUNT) ? names[k] : "unknown";
}

void status_effect_container_init(StatusEffectContainer *c, int owner_entity_id) {
    if (!c) return;
    memset(c, 0, sizeof(*c));
    c->owner_entity_id = owner_entity_id;
    c->cache_dirty = 1;
}

void status_effect_container_clear(StatusEffectContainer *c) {
    // The owner is passed by value, so it survives the memset. Immunities are wiped along with the
    // effects, and no expiry records are produced for emitters still in use.
    if (c) status_effect_container_init(c, c->owner_entity_id);
}

// status_effect_apply merges a repeated key into the active record, so a container filled through
// it holds at most one effect per key and the first match is the only one.
static StatusEffect *find_key(StatusEffectContainer *c, const char *key) {
    for (int i = 0; i < c->count; i++)
        if (keys_equal(c->effects[i].effect_key, key)) return &c->effects[i];
    return nullptr;
}

StatusEffectApplyResult status_effect_apply(StatusEffectContainer *c, const StatusEffect *effect_def, int64_t now_ms,
                                            int64_t *out_instance_id) {
    if (out_instance_id) *out_instance_id = 0;
    if (!c || !effect_def) return STATUS_APPLY_REJECTED_FULL;
    const char *key = effect_def->effect_key;

    // Tested before looking for an active effect, so an immunity gained later blocks refreshes and
    // further stacks of that key but does not end the effect already running.
    if (status_effect_is_immune(c, key)) {
        n_log(LOG_DEBUG, "status_effect: entity=%d immune to '%.64s' — apply ignored", c->owner_entity_id, key);
        return STATUS_APPLY_REJECTED_IMMUNE;
    }

    // Looked up before the capacity check, so a full container can still refresh or stack what it
    // holds.
    StatusEffect *active = find_key(c, key);
    if (active) {
        // The latest applier becomes the source, even when the stack limit is already reached.
        active->source_entity_id = effect_def->source_entity_id;
        if (out_instance_id) *out_instance_id = active->instance_id;
        // The active record's behaviour and limit decide here, not those of the incoming template.
        if (active->stack_behavior == STATUS_STACK_STACK) {
            const int limit = effective_limit(active);
            if (active->stack_count < limit) {
                active->stack_count++;
                // Modifiers are multiplied by the stack count, so the cached sums are now stale.
                c->cache_dirty = 1;
                n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld stacked -> %d/%d",
                      c->owner_entity_id, key, static_cast<long long>(active->instance_id), active->stack_count,
                      limit);
            } else {
                n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' at stack limit %d — no-op",
                      c->owner_entity_id, key, limit);
            }
            /* stacking never restarts the timer */
            return STATUS_APPLY_STACKED;
        }
        /* a refresh keeps the active record's own duration, stacks and modifiers */
        active->ticks_elapsed = 0;
        // Must change together with ticks_elapsed, as both feed the next due time. With an
        // interval of 1000, an effect applied at 0 and refreshed at 2500 ticks next at 3500, not
        // 3000. Stacks and modifiers are unchanged, so the cache stays valid.
        active->applied_at_ms = now_ms;
        n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld refreshed (stack=%d)",
              c->owner_entity_id, key, static_cast<long long>(active->instance_id), active->stack_count);
        return STATUS_APPLY_REFRESHED;
    }

    if (c->count >= STATUS_EFFECT_MAX) {
        n_log(LOG_WARNING, "status_effect: entity=%d container full — dropping '%.64s'", c->owner_entity_id, key);
        return STATUS_APPLY_REJECTED_FULL;
    }

    StatusEffect *e = &c->effects[c->count++];
    *e = *effect_def;
    // The instance id, tick count and start time are set after the copy, which would otherwise
    // bring in the template's own values.
    e->instance_id = g_next_instance_id++;
    e->ticks_elapsed = 0;
    e->applied_at_ms = now_ms;
    // A template may start with several stacks; only values below 1 are raised.
    if (e->stack_count < 1) e->stack_count = 1;
    if (e->stack_limit < 1) e->stack_limit = 1;
    c->cache_dirty = 1;
    if (out_instance_id) *out_instance_id = e->instance_id;
    n_log(LOG_DEBUG,
          "status_effect: entity=%d effect='%.64s' instance=%lld applied (dur=%lldms tick=%lldms stack=%d/%d "
          "source=%d)",
          c->owner_entity_id, e->effect_key, static_cast<long long>(e->instance_id),
          static_cast<long long>(e->duration_ms), static_cast<long long>(e->tick_interval_ms), e->stack_count,
          e->stack_limit, e->source_entity_id);
    return STATUS_APPLY_NEW;
}

/* Moves the last effect into place index: order is not kept. */
static void remove_effect_at(StatusEffectContainer *c, int index) {
    // With 4 effects, removing index 1 moves effects[3] there and leaves a count of 3. A pointer
    // obtained earlier may then show a different effect or a zeroed slot, so look it up again
    // after a removal.
    const int last = c->count - 1;
    if (index != last) c->effects[index] = c->effects[last];
    memset(&c->effects[last], 0, sizeof(c->effects[last]));
    c->count--;
    c->cache_dirty = 1;
}

// Must run before remove_effect_at, which overwrites or zeroes the record.
static void fill_expiry(StatusEffectExpiry *x, const StatusEffect *e) {
    x->instance_id = e->instance_id;
    memcpy(x->effect_key, e->effect_key, sizeof(x->effect_key));
    x->emitter_slot = e->emitter_slot;
}

/* One tick's amount: stacks x per-tick value, rounded half up, at least 1. */
static int tick_amount(int stacks, float per_tick) {
    // 2 stacks of 1.25 make 2.5, plus 0.5 is 3.0, giving 3. One stack of 0.2 gives floor(0.7) = 0,
    // which is raised to 1.
    int v = rules_trunc_int(floorf(static_cast<float>(stacks) * per_tick + 0.5f));
    return v < 1 ? 1 : v;
}

/* Fires the ticks of e due by now_ms and before its end, in order. */
static void fire_due_ticks(const StatusEffectContainer *c, StatusEffect *e, int64_t now_ms, StatusEffectTickResult *r) {
    const int64_t end = end_ms(e);
    // Capping at the end limits catch-up after a time jump, and a tick due exactly at the end
    // still fires. With a duration of 3000 and an interval of 1000 from time 0, a first call at
    // 10000 fires three ticks, at 1000, 2000 and 3000.
    const int64_t horizon = now_ms < end ? now_ms : end;
    // The INT_MAX bound keeps the increment of ticks_elapsed from overflowing.
    while (e->tick_interval_ms > 0 && e->ticks_elapsed < INT_MAX) {
        const int64_t due = status_effect_next_tick_due_ms(e);
        /* a due time that saturated is never reached */
        if (due == INT64_MAX || horizon < due) break;
        // The sign test keeps tick_amount's minimum of 1 away from effects that deal no damage. A
        // tick with neither damage nor healing still counts as fired.
        const int dmg = e->damage_per_tick > 0.0f ? tick_amount(e->stack_count, e->damage_per_tick) : 0;
        const int heal = e->heal_per_tick > 0.0f ? tick_amount(e->stack_count, e->heal_per_tick) : 0;
        r->total_damage = rules_add_int(r->total_damage, dmg);
        r->total_healing = rules_add_int(r->total_healing, heal);
        e->ticks_elapsed++;
        r->ticks_fired++;
        n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld tick #%d (dmg=%d heal=%d stack=%d)",
              c->owner_entity_id, e->effect_key, static_cast<long long>(e->instance_id), e->ticks_elapsed, dmg, heal,
              e->stack_count);
    }
}

void status_effect_tick(StatusEffectContainer *c, int64_t now_ms, StatusEffectTickResult *out_result) {
    StatusEffectTickResult local;
    // A local result stands in when the caller wants none, so the code below can write without
    // null checks.
    StatusEffectTickResult *r = out_result ? out_result : &local;
    memset(r, 0, sizeof(*r));
    if (!c) return;
    int i = 0;
    while (i < c->count) {
        StatusEffect *e = &c->effects[i];
        // Ticks fire before the expiry test, so an effect that ended between two calls still
        // delivers what it owed.
        fire_due_ticks(c, e, now_ms, r);
        if (!status_effect_is_expired(e, now_ms)) {
            i++;
            continue;
        }
        if (r->expired_count < STATUS_EFFECT_MAX) fill_expiry(&r->expired[r->expired_count++], e);
        n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld expired (ticks=%d)",
              c->owner_entity_id, e->effect_key, static_cast<long long>(e->instance_id), e->ticks_elapsed);
        /* the former last effect now sits at i: examine it next */
        remove_effect_at(c, i);
    }
}

// Ticks that came due since the last status_effect_tick are not fired here; they are lost with the
// effect.
int status_effect_remove(StatusEffectContainer *c, int64_t instance_id, StatusEffectExpiry *out_expiry) {
    if (!c) return 0;
    for (int i = 0; i < c->count; i++) {
        StatusEffect *e = &c->effects[i];
        if (e->instance_id != instance_id) continue;
        if (out_expiry) fill_expiry(out_expiry, e);
        n_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld dispelled", c->owner_entity_id,
              e->effect_key, static_cast<long long>(e->instance_id));
        remove_effect_at(c, i);
        return 1;
    }
    return 0;
}

const float *status_effect_get_modifiers(StatusEffectContainer *c) {
    if (!c) return nullptr;
    // Recomputing writes to the container, which is why even this read needs a non-const pointer.
    // Code that changes effects directly must set cache_dirty, or the old sums are returned.
    if (c->cache_dirty) {
        for (int k = 0; k < STAT_MOD_KIND_COUNT; k++) {
            float sum = 0.0f;
            for (int i = 0; i < c->count; i++) {
                const StatusEffect *e = &c->effects[i];
                // Three stacks of -0.2 speed contribute -0.6. The kinds named as multipliers are
                // added up in the same way.
                sum += e->stat_modifiers[k] * static_cast<float>(e->stack_count < 1 ? 1 : e->stack_count);
            }
            c->cached_modifiers[k] = sum;
        }
        c->cache_dirty = 0;
    }
    return c->cached_modifiers;
}

float status_effect_get_modifier(StatusEffectContainer *c, StatModKind kind) {
    const int k = static_cast<int>(kind);
    if (!c || k < 0 || k >= STAT_MOD_KIND_COUNT) return 0.0f;
    return status_effect_get_modifiers(c)[k];
}

int status_effect_is_move_locked(StatusEffectContainer *c) {
    // The lock is a sum like the other modifiers, so an effect with -1 cancels another's 1 and the
    // result is not locked.
    return status_effect_get_modifier(c, STAT_MOD_MOVE_LOCK) > 0.0f ? 1 : 0;
}

int status_effect_is_action_locked(StatusEffectContainer *c) {
    return status_effect_get_modifier(c, STAT_MOD_ACTION_LOCK) > 0.0f ? 1 : 0;
}

int status_effect_set_immune(StatusEffectContainer *c, const char *key) {
    if (!c || !key) return -1;
    // Checked before the capacity test, so a repeated key takes no second slot and gives 0 even
    // when the list is full.
    if (status_effect_is_immune(c, key)) return 0;
    if (c->immunity_count >= STATUS_IMMUNITY_MAX) return -1;
    copy_key(c->immunity_keys[c->immunity_count++], key);
    return 1;
}

int status_effect_is_immune(const StatusEffectContainer *c, const char *key) {
    if (!c || !key) return 0;
    // The second bound keeps the scan inside the array whatever the stored count says.
    for (int i = 0; i < c->immunity_count && i < STATUS_IMMUNITY_MAX; i++)
        if (keys_equal(c->immunity_keys[i], key)) return 1;
    return 0;
}

int status_effect_count(const StatusEffectContainer *c) { return c ? c->count : 0; }

const StatusEffect *status_effect_at(const StatusEffectContainer *c, int index) {
    return (c && index >= 0 && index < c->count) ? &c->effects[index] : nullptr;
}

const StatusEffect *status_effect_find_by_key(const StatusEffectContainer *c, const char *key) {
    if (!c || !key) return nullptr;
    // The cast only lets the const container reach find_key, which writes nothing, and the result
    // is const again.
    return find_key(const_cast<StatusEffectContainer *>(c), key);
}

const StatusEffect *status_effect_find_by_instance(const StatusEffectContainer *c, int64_t instance_id) {
    if (!c) return nullptr;
    // Only slots below count are searched, so the zeroed slots left by removals never match an id
    // of 0.
    for (int i = 0; i < c->count; i++)
        if (c->effects[i].instance_id == instance_id) return &c->effects[i];
    return nullptr;
}
