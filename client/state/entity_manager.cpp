/* The client's table of replicated entities: the slots and the id index,
 * the module's state, the clock the walkers read, the spawns and despawns
 * the server sends, and the local player's own slot. The records, the
 * prediction, the effects and the display position are in the files named
 * in entity_manager_internal.h. */
#include "state/entity_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "lighting.h"
#include "state/entity_manager_internal.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

using namespace entity_manager_internal;

CspState g_csp;
float g_local_pred_speed = EM_DEFAULT_PRED_SPEED;

namespace entity_manager_internal {

/* A moderator's fast travel: the server's records carry the multiplied
 * speed, so only a change of it rescales what the prediction learned. */
float local_speed_mult = 1.0f;

// Fixed storage, so a slot's address never changes, but a slot freed by a despawn is handed to a
// later entity. Look an entity up by id again instead of keeping its pointer across messages.
RemoteEntity entities[MAX_ENTITIES];
// One past the highest slot used, not the number of live entities. Despawns leave holes below it,
// so every loop up to it has to check active.
int entity_count = 0;
int local_entity_id = -1;
N_CLOCK_SYNC *g_walker_clock = nullptr;
int g_local_snap_count = 0;
MotionCounters g_mm_counters;
// Negative means no update has run yet, and entity_manager_update then counts no elapsed time.
double g_last_update_time = -1.0;

} // namespace entity_manager_internal

namespace {

// Slot number by entity id, -1 for none, covering ids from 0 up to ENTITY_INDEX_SIZE. Larger and
// negative ids are not indexed and are found by scanning.
int eid_slot_index[ENTITY_INDEX_SIZE];

int slot_of(const RemoteEntity *e) { return (int)(e - entities); }

/* Spawn coordinates (tiles, tiles per second) beyond this are refused: far
 * past any map, and still exact enough as floats. */
constexpr double kMaxSpawnCoord = 1.0e7;
bool coord_ok(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxSpawnCoord; }

} // namespace

namespace entity_manager_internal {

/* ---------------- time ---------------- */

bool have_sync() { return g_walker_clock != nullptr; }

// Falls back to the local time when no clock is set, so callers whose result depends on real
// server time check have_sync or g_walker_clock first.
double server_seconds(double now) {
    return g_walker_clock ? n_clock_sync_server_time(g_walker_clock, now) : now;
}

double server_ms(double now) { return server_seconds(now) * 1000.0; }

// Paths run on server time only when the lockstep option is on and a clock is set. Advancing and
// sampling a walker must use the same choice.
double walker_time(double now) {
    return (g_client_config.walker_lockstep_clock && g_walker_clock) ? server_seconds(now) : now;
}

/* ---------------- slots ---------------- */

RemoteEntity *find_entity(int id) {
    if (id >= 0 && id < ENTITY_INDEX_SIZE) {
        int s = eid_slot_index[id];
        if (s < 0 || s >= entity_count) return nullptr;
        RemoteEntity *e = &entities[s];
        // The slot is checked against the id, so an index entry left over from a freed or reused
        // slot gives null and not another entity.
        return (e->active && e->entity_id == id) ? e : nullptr;
    }
    for (int i = 0; i < entity_count; i++)
        if (entities[i].active && entities[i].entity_id == id) return &entities[i];
    return nullptr;
}

// Takes the first hole before growing the table. The slot comes back as it was left, not yet
// active and with old contents, so the caller has to run wipe_slot on it.
RemoteEntity *alloc_slot() {
    for (int i = 0; i < entity_count; i++)
        if (!entities[i].active) return &entities[i];
    if (entity_count < MAX_ENTITIES) return &entities[entity_count++];
    n_log(LOG_ERR, "entity_manager: max entities reached (%d)", MAX_ENTITIES);
    return nullptr;
}

void index_entity(RemoteEntity *e) {
    if (e->entity_id >= 0 && e->entity_id < ENTITY_INDEX_SIZE) eid_slot_index[e->entity_id] = slot_of(e);
}

void free_slot(RemoteEntity *e) {
    for (auto &em : e->active_emitters) em.light_index = -1;
    entity_emitter_detach_all(e);
    if (e->dr) dr_entity_destroy(&e->dr);
    // The entry is cleared only while it still points at this slot, so freeing an old slot cannot
    // unlink an id that has since been indexed elsewhere.
    if (e->entity_id >= 0 && e->entity_id < ENTITY_INDEX_SIZE && eid_slot_index[e->entity_id] == slot_of(e))
        eid_slot_index[e->entity_id] = -1;
    e->active = 0;
}

/* Zeroes the slot after releasing what it owned, then marks it live. */
void wipe_slot(RemoteEntity *e, int id) {
    // What the slot owns has to be released before the memset, which would wipe the only pointer
    // to the dead reckoning object.
    lighting_remove_entity_lights(id);
    if (e->dr) dr_entity_destroy(&e->dr);
    entity_emitter_detach_all(e);
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->active = 1;
    // The memset leaves 0, which could be read as a light's index; -1 marks an emitter without
    // one.
    for (auto &em : e->active_emitters) em.light_index = -1;
    e->entity_id = id;
    index_entity(e);
}

// Creates the object on first use and keeps it afterwards. False means creation failed and e->dr
// is still null, which dr_set and the display ladder both tolerate.
bool ensure_dr(RemoteEntity *e) {
    if (!e->dr) e->dr = dr_entity_create(DR_ALGO_VEL_ACC, DR_BLEND_PVB, EM_DR_THRESHOLD, EM_DR_BLEND_SEC);
    return e->dr != nullptr;
}

void dr_set(RemoteEntity *e, float x, float y, float vx, float vy, double t) {
    if (!e->dr) return;
    DR_VEC3 p{x, y, 0.0}, v{vx, vy, 0.0};
    dr_entity_set_position(e->dr, &p, &v, nullptr, t);
}

void copy_text(char *dst, size_t cap, const char *src) {
    if (!src) {
        dst[0] = '\0';
        return;
    }
    // Longer text is cut to fit and is still terminated: with cap 4, "abcdef" becomes "abc". The
    // capacity must be at least 1.
    std::snprintf(dst, cap, "%s", src);
}

/* Takes a byte block from msg into an owned buffer (NULL when absent). */
Blob take_bytes(NETW_MSG *msg, size_t *len) {
    void *b = nullptr;
    *len = 0;
    // Ownership of the block passes to the returned Blob; take_str does the same for strings, so
    // handlers can return early without freeing anything.
    if (!get_bytes_from_msg(msg, &b, len)) return Blob();
    return Blob(static_cast<uint8_t *>(b));
}

Str take_str(NETW_MSG *msg) {
    char *s = nullptr;
    if (!get_str_from_msg(msg, &s)) return Str();
    return Str(s);
}

} // namespace entity_manager_internal

/* ---------------- public ---------------- */

void entity_manager_init(void) {
    // Objects left from an earlier session are destroyed before the table is zeroed, as their
    // pointers would be lost with it. The clock pointer is not touched and stays set across a new
    // init.
    for (int i = 0; i < entity_count; i++)
        if (entities[i].dr) dr_entity_destroy(&entities[i].dr);
    std::memset(static_cast<void *>(entities), 0, sizeof(entities));
    entity_count = 0;
    for (int &s : eid_slot_index) s = -1;
    local_entity_id = -1;
    std::memset(static_cast<void *>(&g_csp), 0, sizeof(g_csp));
    // Directions run from 0 to 7, so the 0 left by the memset would be a real direction; -1 stands
    // for none.
    g_csp.held_dir = g_csp.ring_base_dir = -1;
    g_local_pred_speed = EM_DEFAULT_PRED_SPEED;
    local_speed_mult = 1.0f;
    g_local_snap_count = 0;
    g_last_update_time = -1.0;
    entity_manager_motion_reset();
    n_log(LOG_INFO, "entity_manager: initialized (dead reckoning)");
}

void entity_manager_shutdown(void) {
    for (int i = 0; i < entity_count; i++)
        if (entities[i].active || entities[i].dr) free_slot(&entities[i]);
    entity_count = 0;
}

void entity_manager_set_clock_sync(N_CLOCK_SYNC *cs) { g_walker_clock = cs; }

RemoteEntity *entity_manager_get(int entity_id) { return find_entity(entity_id); }

// The count returned includes inactive slots, so callers have to skip those themselves.
RemoteEntity *entity_manager_get_all(int *out_count) {
    if (out_count) *out_count = entity_count;
    return entities;
}

int entity_manager_get_local_id(void) { return local_entity_id; }

int entity_manager_local_snap_count(void) { return g_local_snap_count; }

// Works whether or not the spawn came first: a known entity keeps its sprite, name and other
// fields, and an unknown one gets a wiped slot.
void entity_manager_register_local(int entity_id, int direction, float x, float y) {
    RemoteEntity *e = find_entity(entity_id);
    if (!e) {
        e = alloc_slot();
        if (!e) return;
        wipe_slot(e, entity_id);
    }
    e->active = 1;
    e->entity_id = entity_id;
    index_entity(e);
    // Keeps the low three bits, so any number becomes a direction from 0 to 7: 9 becomes 1 and -1
    // becomes 7.
    e->direction = direction & 7;
    e->anim_state = 0;
    if (!ensure_dr(e)) return;
    dr_set(e, x, y, 0.0f, 0.0f, 0.0);
    e->wx = e->last_auth_wx = x;
    e->wy = e->last_auth_wy = y;
    local_entity_id = entity_id;
    // Switches the prediction off until it is seeded again, so steps predicted from the former
    // position are not applied to the new one.
    g_csp.seeded = 0;
    g_csp.held_dir = g_csp.ring_base_dir = -1;
    g_csp.ring_n = 0;
    n_log(LOG_INFO, "entity_manager: registered local entity %d at (%.2f, %.2f)", entity_id, (double)x, (double)y);
}

// Pins the entity to where it is shown now. The path is cleared because the ladder would otherwise
// go on walking it, and dead reckoning gets zero velocity at the same point that becomes the last
// known position.
void entity_manager_freeze_at_death(int entity_id, double now) {
    RemoteEntity *e = find_entity(entity_id);
    if (!e) return;
    npc_path_walker_clear(&e->npc_walker);
    dr_set(e, e->wx, e->wy, 0.0f, 0.0f, now);
    e->last_auth_wx = e->wx;
    e->last_auth_wy = e->wy;
    e->last_auth_time = now;
}

void entity_manager_request_resync(NETWORK *netw) {
    if (!netw) return;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    if (client_msg_begin(m, MSG_FULL_STATE_REQUEST)) {
        N_STR *wire = make_str_from_msg(m);
        // The message is freed here only when the queue refused it; once accepted it is no longer
        // this function's to free. The builder m is deleted either way.
        if (wire && !netw_add_msg(netw, wire)) free_nstr(&wire);
        if (wire) n_log(LOG_INFO, "entity_manager: requested full state resync");
    }
    delete_msg(&m);
}

// Only the entity id is required; a missing number keeps its 0 default. A spawn for an id already
// in the table reuses its slot and wipes it, so nothing of the former state survives.
void entity_manager_handle_spawn(NETW_MSG *msg, double now) {
    __n_assert(msg, return);
    int eid = 0, dir = 0, anim = 0, type = 0;
    double x = 0, y = 0, vx = 0, vy = 0, z = 0, vz = 0;
    if (!get_int_from_msg(msg, &eid)) {
        n_log(LOG_WARNING, "entity_manager: MSG_ENTITY_SPAWN without an entity id");
        return;
    }
    get_int_from_msg(msg, &dir);
    get_int_from_msg(msg, &anim);
    get_nb_from_msg(msg, &x);
    get_nb_from_msg(msg, &y);
    get_nb_from_msg(msg, &vx);
    get_nb_from_msg(msg, &vy);
    get_nb_from_msg(msg, &z);
    get_nb_from_msg(msg, &vz);
    get_int_from_msg(msg, &type);
    Str sprite = take_str(msg), npc = take_str(msg), ptype = take_str(msg), name = take_str(msg);
    /* A NaN or infinite position would poison the display and every later
     * float-to-int conversion, and a double beyond float range does not
     * convert at all: refuse both. */
    if (!coord_ok(x) || !coord_ok(y) || !coord_ok(vx) || !coord_ok(vy) || !coord_ok(z)) {
        n_log(LOG_WARNING, "entity_manager: MSG_ENTITY_SPAWN with a non-finite position or velocity (eid=%d)", eid);
        return;
    }
    EntityEmitterSlot slots[ENTITY_EMITTER_SLOTS];
    std::memset(slots, 0, sizeof(slots));
    // The emitters follow the strings in the message and are read into a local array, because
    // wipe_slot below would clear anything already put in the entity.
    int n_emit = entity_emitters_read_spawn(msg, slots, ENTITY_EMITTER_SLOTS);
    RemoteEntity *e = find_entity(eid);
    if (!e) e = alloc_slot();
    if (!e) return;
    wipe_slot(e, eid);
    e->last_seq = 0;
    e->entity_type = type;
    e->direction = dir & 7;
    e->anim_state = anim;
    e->wz = (float)z;
    copy_text(e->sprite_path, sizeof(e->sprite_path), sprite.get());
    copy_text(e->npc_id, sizeof(e->npc_id), npc.get());
    // An absent or empty player type is stored as "man", so the field is never empty after a
    // spawn.
    copy_text(e->player_type, sizeof(e->player_type), (ptype && ptype.get()[0]) ? ptype.get() : "man");
    copy_text(e->display_name, sizeof(e->display_name), name.get());
    if (ensure_dr(e)) dr_set(e, (float)x, (float)y, (float)vx, (float)vy, now);
    e->wx = e->last_auth_wx = (float)x;
    e->wy = e->last_auth_wy = (float)y;
    e->last_auth_time = now;
    // The seed snapshot is dated back by the longest display delay plus 100 ms, so the render time
    // is past it from the first frame. With a maximum of 200 ms and a server time of 10000, the
    // stamp is 9700 and the render time is 9800 or later. The server time must exceed the margin,
    // or the stamp would fall below zero.
    double margin = (double)g_client_config.interp_delay_max_ms + 100.0;
    if (eid != local_entity_id && g_walker_clock && g_walker_clock->sample_count >= 1 && server_ms(now) > margin)
        interp_buffer_seed(&e->interp, interp_ms_to_u32(server_ms(now) - margin), dir, anim, (float)x, (float)y,
                           (float)z);
    // Spreads the starting animation phase by id, so entities spawned together do not move in
    // step. Id 13 starts at frame 5 with 13 * 37 % 100 = 81 ms elapsed; the 64-bit product keeps
    // large ids from overflowing.
    e->cur_frame = eid & 7;
    e->frame_elapsed_ms = (double)(((int64_t)eid * 37) % 100);
    int attached = 0;
    for (int i = 0; i < ENTITY_EMITTER_SLOTS; i++) {
        // An empty def_id marks an unused slot. The index i is passed on as the slot number, so
        // gaps are kept and a later detach by slot finds the right emitter.
        if (!slots[i].def_id[0]) continue;
        const ParticleEmitterDef *def = particle_emitter_def_get(slots[i].def_id);
        if (!def) {
            n_log(LOG_WARNING, "entity_manager_handle_spawn: unknown emitter def '%s' on spawn for entity %d slot %d",
                  slots[i].def_id, eid, i);
            // An unknown definition costs only that emitter; the entity and its other emitters
            // stay.
            continue;
        }
        entity_emitter_attach(e, i, def, slots[i].duration_ms, slots[i].elapsed_ms);
        attached++;
    }
    (void)n_emit;
    n_log(LOG_DEBUG, "entity_manager: spawned entity %d at (%.1f, %.1f, %.1f) emitters=%d", eid, x, y, z, attached);
}

// An unknown id is ignored, so a repeated despawn does nothing. The slot becomes a hole for the
// next alloc_slot, and entity_count stays as it is.
void entity_manager_handle_despawn(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0;
    if (!get_int_from_msg(msg, &eid)) return;
    RemoteEntity *e = find_entity(eid);
    if (!e) return;
    n_log(LOG_DEBUG, "entity_manager: despawned entity %d", eid);
    free_slot(e);
}

