/* What the server hangs on an entity besides its place: particle emitters
 * attached and detached by slot, and status effects applied, restacked and
 * expired by instance id (their countdown runs in entity_display.cpp). */
#include <cmath>
#include <cstring>

#include "state/entity_manager.h"
#include "state/entity_manager_internal.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

using namespace entity_manager_internal;

namespace {

/* A double instance id as the signed 64-bit id it stands for; false for a
 * value that is not finite or outside the range (the conversion would be
 * undefined). */
bool instance_id_from_double(double d, int64_t *out) {
    // The lower bound, minus 2 to the 63rd, is itself a valid id, while plus 2 to the 63rd is one
    // past the largest; hence < on one side and >= on the other.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    *out = (int64_t)d;
    return true;
}

} // namespace

namespace entity_manager_internal {

// Fills the hole with the last effect and clears the freed end, so the array stays dense but not
// in order. A loop that removes at i must look at i again; the index must be below the count.
void remove_status(RemoteEntity *e, int i) {
    int last = e->status_effect_count - 1;
    if (i != last) e->status_effects[i] = e->status_effects[last];
    std::memset(&e->status_effects[last], 0, sizeof(RemoteStatusEffect));
    e->status_effect_count--;
}

} // namespace entity_manager_internal

// Fields are read in the order they were written into the message, and all of them before the
// entity is looked up. An entity this client does not know is passed over silently.
void entity_manager_handle_emitter_attach(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0, slot = 0, dur = 0, elapsed = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &slot);
    Str def_id = take_str(msg);
    get_int_from_msg(msg, &dur);
    get_int_from_msg(msg, &elapsed);
    RemoteEntity *e = find_entity(eid);
    if (!e) return;
    // An absent string and an empty one are treated alike, so the lookup below always gets a name.
    if (!def_id || !def_id.get()[0]) {
        n_log(LOG_WARNING, "MSG_ENTITY_EMITTER_ATTACH: missing def_id (entity %d slot %d)", eid, slot);
        return;
    }
    const ParticleEmitterDef *def = particle_emitter_def_get(def_id.get());
    if (!def) {
        n_log(LOG_WARNING, "MSG_ENTITY_EMITTER_ATTACH: unknown def '%s' (entity %d slot %d)", def_id.get(), eid, slot);
        return;
    }
    entity_emitter_attach(e, slot, def, dur, elapsed);
}

void entity_manager_handle_emitter_detach(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0, slot = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &slot);
    RemoteEntity *e = find_entity(eid);
    if (e) entity_emitter_detach(e, slot);
}

// Adds an effect or refreshes the one with the same instance id. A refresh overwrites key, class,
// times and stack count, so the values sent are totals and not increments.
void entity_manager_handle_status_apply(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0, cls = 0, dur = 0, rem = 0, stack = 1;
    double inst_d = 0.0;
    get_int_from_msg(msg, &eid);
    // Whether the id was there is remembered: a message without one uses instance 0, whereas one
    // with an unusable id is dropped.
    int have_inst = get_nb_from_msg(msg, &inst_d);
    Str key = take_str(msg);
    get_int_from_msg(msg, &cls);
    get_int_from_msg(msg, &dur);
    get_int_from_msg(msg, &rem);
    get_int_from_msg(msg, &stack);
    RemoteEntity *e = find_entity(eid);
    if (!e || !key) return;
    int64_t inst = 0;
    if (have_inst && !instance_id_from_double(inst_d, &inst)) {
        n_log(LOG_WARNING, "entity_manager: status apply on entity %d with an invalid instance id, dropping '%s'", eid,
              key.get());
        return;
    }
    RemoteStatusEffect *se = nullptr;
    for (int i = 0; i < e->status_effect_count; i++)
        if (e->status_effects[i].instance_id == inst) se = &e->status_effects[i];
    if (!se) {
        // Checked only when no entry matched, so a full list still accepts updates to the effects
        // it holds.
        if (e->status_effect_count >= ENTITY_MAX_STATUS_EFFECTS) {
            n_log(LOG_WARNING, "entity_manager: status_effects full on entity %d, dropping '%s'", eid, key.get());
            return;
        }
        se = &e->status_effects[e->status_effect_count++];
        // The slot is cleared before use, so fields not set below start at zero.
        std::memset(se, 0, sizeof(*se));
        se->instance_id = inst;
    }
    copy_text(se->effect_key, sizeof(se->effect_key), key.get());
    // Any class other than debuff is stored as buff, which keeps unknown values out of the table.
    se->effect_class = cls == STATUS_EFFECT_DEBUFF ? STATUS_EFFECT_DEBUFF : STATUS_EFFECT_BUFF;
    se->duration_ms = dur;
    se->remaining_ms = rem;
    se->stack_count = stack;
    n_log(LOG_DEBUG, "entity_manager: status apply entity=%d key='%s' instance=%lld dur=%dms rem=%dms stack=%d", eid,
          se->effect_key, (long long)inst, dur, rem, stack);
}

void entity_manager_handle_status_expire(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0;
    double inst_d = 0.0;
    get_int_from_msg(msg, &eid);
    // Unlike apply, expiry needs the id: falling back to 0 could remove an effect that was applied
    // without one.
    if (!get_nb_from_msg(msg, &inst_d)) return;
    RemoteEntity *e = find_entity(eid);
    int64_t inst = 0;
    if (!e) return;
    if (!instance_id_from_double(inst_d, &inst)) {
        n_log(LOG_WARNING, "entity_manager: status expire on entity %d with an invalid instance id", eid);
        return;
    }
    for (int i = 0; i < e->status_effect_count; i++) {
        if (e->status_effects[i].instance_id == inst) {
            remove_status(e, i);
            // Stops at the first match, since remove_status has just reordered the array. An id
            // not found is no error: the local countdown may have removed the effect already.
            break;
        }
    }
    n_log(LOG_DEBUG, "entity_manager: status expire entity=%d instance=%lld", eid, (long long)inst);
}
