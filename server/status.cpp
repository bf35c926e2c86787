/* Status effects and regeneration on the stand-in: a spell's effect goes
 * into its target's container (224, and its particle emitter on a free
 * entity slot with 300), ticks its damage or healing through the combat
 * rules with a 114 per tick, and ends with 225 and 301; pools regenerate
 * out of combat, told to the map at most every half second. Tick thread
 * only: instance ids are process-wide. */
#include <cmath>

#include "combat.h"
#include "particle_emitter_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

const double kPoolsEverySeconds = 0.5; /* regeneration is told this often at most */
// Each slot is one bit of the fighter's emitter_slots mask, so slots 0 to 7 fill its lowest eight
// bits.
const int kEmitterSlots = 8;           /* the entity's emitter slots */

// Effects are timed in whole milliseconds while the server clock runs in seconds; the nearest one
// is taken, so 12.3456 becomes 12346.
int64_t ms_of(double now) { return (int64_t)std::llround(now * 1000.0); }

void send_apply(Session *to, int eid, const StatusEffect &e, int64_t now_ms) {
    // The instance id travels as a double, which is exact for whole numbers up to 2^53.
    server_send_simple(to,
                       {MSG_STATUS_APPLY, eid, (int)e.effect_class, (int)e.duration_ms,
                        (int)status_effect_remaining_ms(&e, now_ms), e.stack_count},
                       {e.effect_key}, {(double)e.instance_id});
}

void send_emitter(Session *to, int eid, const StatusEffect &e, int64_t now_ms) {
    // A negative slot means the effect holds no emitter, so callers may pass any effect here.
    if (e.emitter_slot < 0) return;
    // The emitter's age goes with its full duration: applied at 10000 and sent at 12500, it is
    // 2500 ms old.
    server_send_simple(to, {MSG_ENTITY_EMITTER_ATTACH, eid, e.emitter_slot, (int)e.duration_ms,
                            (int)(now_ms - e.applied_at_ms)},
                       {e.particle_emitter_id});
}

/* Every fighter in the world: players, then the NPCs still standing. */
template <typename Fn> void for_fighters(GameServer *s, Fn fn) {
    // The sessions and NPCs are walked in place, so fn must not add or remove either.
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->in_world && !se->closing) fn(combat_fighter(s, se->eid));
    }
    for (Npc &n : s->npcs)
        if (!n.gone && !n.dead) fn(combat_fighter(s, n.eid));
}

void expired(GameServer *s, const Fighter &f, const StatusEffectExpiry &x) {
    server_for_map(s, *f.map_id, [&](Session *o) {
        server_send_simple(o, {MSG_STATUS_EXPIRE, f.eid}, {}, {(double)x.instance_id});
        if (x.emitter_slot >= 0) server_send_simple(o, {MSG_ENTITY_EMITTER_DETACH, f.eid, x.emitter_slot});
    });
    // The range check keeps the shift within the mask. Only this bit is cleared: with slots 0, 1
    // and 2 taken (7), freeing slot 1 leaves 5.
    if (x.emitter_slot >= 0 && x.emitter_slot < kEmitterSlots) f.fs->emitter_slots &= ~(1u << x.emitter_slot);
}

/* One fighter's effects for one tick: their damage and healing, then the
 * ones that ended. */
void tick_effects(GameServer *s, const Fighter &f, double now) {
    StatusEffectContainer *c = &f.fs->status;
    if (status_effect_count(c) == 0) return;
    // Read before the tick below, which can end the very effect that did the damage. With several
    // damaging effects the last in the container is named; with healing alone it stays -1.
    int source = -1;
    for (int i = 0; i < status_effect_count(c); i++)
        if (status_effect_at(c, i)->damage_per_tick > 0.0f) source = status_effect_at(c, i)->source_entity_id;
    StatusEffectTickResult r;
    status_effect_tick(c, ms_of(now), &r);
    int changed = 0;
    if (r.total_damage > 0) changed += combat_apply_damage(f.cs, r.total_damage) > 0;
    if (r.total_healing > 0) changed += combat_restore_hp(f.cs, r.total_healing) > 0;
    if (changed) combat_after_damage(s, f, source, now); /* the last tick's pools before the end */
    for (int i = 0; i < r.expired_count; i++) expired(s, f, r.expired[i]);
}

void regenerate(GameServer *s, const Fighter &f, double now) {
    if (f.cs->is_dead) return;
    // The share of a second one tick regenerates for: 100 percent at 20 ticks a second gives 0.05,
    // 200 percent gives 0.1.
    const float dt = (float)s->cfg.regen_percent / 100.0f / (float)s->cfg.tick_hz;
    if (combat_tick_regen(f.cs, dt, now)) f.fs->pools_dirty = true;
    // The dirty flag outlives the tick that set it, so a change held back is sent later, not lost:
    // with pools sent at 10.0, one at 10.1 goes out at about 10.5.
    if (!f.fs->pools_dirty || now - f.fs->pools_sent < kPoolsEverySeconds) return;
    f.fs->pools_dirty = false;
    f.fs->pools_sent = now;
    combat_send_pools(s, f);
    if (f.se) character_keep_pools(s, f.se);
}

} // namespace

void status_apply_spell(GameServer *s, const Fighter &target, const SpellDef *spell, int source, double now) {
    if (!target || !spell || !spell->has_status_effect) return;
    // A copy, so the source written next does not end up in the shared spell definition.
    StatusEffect e = spell->status_effect_template;
    e.source_entity_id = source;
    const int64_t now_ms = ms_of(now);
    int64_t instance = 0;
    const StatusEffectApplyResult r = status_effect_apply(&target.fs->status, &e, now_ms, &instance);
    if (r == STATUS_APPLY_REJECTED_FULL || r == STATUS_APPLY_REJECTED_IMMUNE) {
        n_log(LOG_NOTICE, "server: %s on %d not applied (%s)", e.effect_key, target.eid,
              r == STATUS_APPLY_REJECTED_FULL ? "no room" : "immune");
        return;
    }
    StatusEffectContainer *c = &target.fs->status;
    StatusEffect *live = nullptr;
    // The slot has to be written to the container's own record, not to e, because later expiry and
    // resends read it there; the instance id finds that record.
    for (int i = 0; i < c->count; i++)
        if (c->effects[i].instance_id == instance) live = &c->effects[i];
    if (!live) return;
    bool lit = false;
    // Only a new instance takes a slot; any other accepted result sends the status alone and
    // leaves the slot as it was.
    if (r == STATUS_APPLY_NEW && live->particle_emitter_id[0] && particle_emitter_def_get(live->particle_emitter_id)) {
        // The lowest free slot wins: mask 5 (slots 0 and 2) gives slot 1 and becomes 7. With all
        // eight taken the effect still applies, just without an emitter.
        for (int slot = 0; slot < kEmitterSlots && !lit; slot++)
            if (!(target.fs->emitter_slots & (1u << slot))) {
                target.fs->emitter_slots |= 1u << slot;
                live->emitter_slot = slot;
                lit = true;
            }
    }
    server_for_map(s, *target.map_id, [&](Session *o) {
        send_apply(o, target.eid, *live, now_ms);
        if (lit) send_emitter(o, target.eid, *live, now_ms);
    });
    n_log(LOG_INFO, "server: %s on %d by %d (instance %lld)", live->effect_key, target.eid, source,
          (long long)instance);
}

void status_tick(GameServer *s, double now) {
    for_fighters(s, [&](const Fighter &f) {
        if (!f) return;
        // Effects come before regeneration, which skips a fighter marked dead by then.
        tick_effects(s, f, now);
        regenerate(s, f, now);
    });
}

void status_clear(GameServer *s, const Fighter &f) {
    if (!f) return;
    StatusEffectContainer *c = &f.fs->status;
    // The first effect is removed until none is left, so indexes never shift under the loop, and
    // each removal is told to the map like a normal expiry.
    while (status_effect_count(c) > 0) {
        StatusEffectExpiry x;
        status_effect_remove(c, status_effect_at(c, 0)->instance_id, &x);
        expired(s, f, x);
    }
    f.fs->emitter_slots = 0;
}

void status_send_all(Session *to, const Fighter &f, double now) {
    if (!f) return;
    const int64_t now_ms = ms_of(now);
    for (int i = 0; i < status_effect_count(&f.fs->status); i++) {
        const StatusEffect *e = status_effect_at(&f.fs->status, i);
        send_apply(to, f.eid, *e, now_ms);
        send_emitter(to, f.eid, *e, now_ms);
    }
}
