/* Replicated entities: server entity messages in, a display position per
 * entity per frame out. Snapshots feed the interpolation ring, the path
 * walker, the dead reckoning and (for the local player) the reconciliation
 * of the prediction, which replays the player's own direction changes with
 * the movement step the server runs. */
#include "state/entity_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "lighting.h"
#include "capture/profile.h"
#include "render/map_renderer.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

/* Tunables of the display ladder and the prediction. */
#define EM_TELEPORT_TILES 10.0f        /* a snapshot farther than this snaps */
#define EM_BLEND_TILES 1.0f            /* closer snapshots blend through dead reckoning */
#define EM_STOP_HANDOFF_DSQ 9.0f       /* walker hand-off: nearer than 3 tiles */
#define EM_STOP_NEAR_END_DSQ 4.0f      /* walker within 2 tiles of its last waypoint */
#define EM_CORR_FADE_SEC 0.12          /* a prediction correction fades out over this */
#define EM_CORR_MAX_DSQ 1.0f           /* larger corrections are dropped, not shown */
#define EM_ECHO_MAX_SEC 0.3            /* replay at most this far back */
#define EM_CSP_KEEP_SEC 1.5            /* transitions kept for replay */
#define EM_CSP_MAX_STEP_SEC 0.25       /* longer frame gaps do not step the prediction */
#define EM_DR_LOCAL_AGE 0.22           /* dead reckoning trusted this long (local) */
#define EM_DR_REMOTE_AGE 0.75          /* ... and for other entities */
#define EM_DR_LOCAL_LEASH 0.35f        /* farthest shown from the last record (local) */
#define EM_DR_REMOTE_LEASH 1.5f        /* ... and for other entities */
#define EM_DR_THRESHOLD 0.5
#define EM_DR_BLEND_SEC 0.15
#define EM_INTERP_FRESH_MS 1000.0      /* newest snapshot at most this old counts as live */
#define EM_MAX_PATH_ELAPSED 60.0
#define EM_BATCH_ENTRY 32
#define EM_ECHO_AGE_MAX 0.5f
#define EM_LEAD_LOG_TILES 0.5f
/* Before the first fast record arrives the prediction walks at the stand-in
 * server's default speed, so the first key press already moves. */
#define EM_DEFAULT_PRED_SPEED 4.0f
/* The largest walk-speed multiplier the prediction follows. */
#define EM_SPEED_MULT_MAX 20.0f

CspState g_csp;
float g_local_pred_speed = EM_DEFAULT_PRED_SPEED;

namespace {

/* A moderator's fast travel: the server's records carry the multiplied
 * speed, so only a change of it rescales what the prediction learned. */
float local_speed_mult = 1.0f;

RemoteEntity entities[MAX_ENTITIES];
int entity_count = 0;
int eid_slot_index[ENTITY_INDEX_SIZE];
int local_entity_id = -1;
N_CLOCK_SYNC *g_walker_clock = nullptr;
int g_local_snap_count = 0;
MotionStats g_mm_local, g_mm_remote;
MotionCounters g_mm_counters;
double g_last_update_time = -1.0;
double g_last_lead_log = -1e9;

/* ---------------- time ---------------- */

bool have_sync() { return g_walker_clock != nullptr; }

double server_seconds(double now) {
    return g_walker_clock ? n_clock_sync_server_time(g_walker_clock, now) : now;
}
double server_ms(double now) { return server_seconds(now) * 1000.0; }

double walker_time(double now) {
    return (g_client_config.walker_lockstep_clock && g_walker_clock) ? server_seconds(now) : now;
}

/* ---------------- slots ---------------- */

RemoteEntity *find_entity(int id) {
    if (id >= 0 && id < ENTITY_INDEX_SIZE) {
        int s = eid_slot_index[id];
        if (s < 0 || s >= entity_count) return nullptr;
        RemoteEntity *e = &entities[s];
        return (e->active && e->entity_id == id) ? e : nullptr;
    }
    for (int i = 0; i < entity_count; i++)
        if (entities[i].active && entities[i].entity_id == id) return &entities[i];
    return nullptr;
}

RemoteEntity *alloc_slot() {
    for (int i = 0; i < entity_count; i++)
        if (!entities[i].active) return &entities[i];
    if (entity_count < MAX_ENTITIES) return &entities[entity_count++];
    n_log(LOG_ERR, "entity_manager: max entities reached (%d)", MAX_ENTITIES);
    return nullptr;
}

int slot_of(const RemoteEntity *e) { return (int)(e - entities); }

void index_entity(RemoteEntity *e) {
    if (e->entity_id >= 0 && e->entity_id < ENTITY_INDEX_SIZE) eid_slot_index[e->entity_id] = slot_of(e);
}

void free_slot(RemoteEntity *e) {
    for (auto &em : e->active_emitters) em.light_index = -1;
    entity_emitter_detach_all(e);
    if (e->dr) dr_entity_destroy(&e->dr);
    if (e->entity_id >= 0 && e->entity_id < ENTITY_INDEX_SIZE && eid_slot_index[e->entity_id] == slot_of(e))
        eid_slot_index[e->entity_id] = -1;
    e->active = 0;
}

/* Zeroes the slot after releasing what it owned, then marks it live. */
void wipe_slot(RemoteEntity *e, int id) {
    lighting_remove_entity_lights(id);
    if (e->dr) dr_entity_destroy(&e->dr);
    entity_emitter_detach_all(e);
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->active = 1;
    for (auto &em : e->active_emitters) em.light_index = -1;
    e->entity_id = id;
    index_entity(e);
}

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
    std::snprintf(dst, cap, "%s", src);
}

/* ---------------- local prediction ---------------- */

void csp_drop_oldest() {
    g_csp.ring_base_dir = g_csp.ring[0].dir;
    std::memmove(g_csp.ring, g_csp.ring + 1, sizeof(CspTransition) * (size_t)(g_csp.ring_n - 1));
    g_csp.ring_n--;
}

void csp_prune(double now) {
    while (g_csp.ring_n > 0 && now - g_csp.ring[0].t > EM_CSP_KEEP_SEC) csp_drop_oldest();
}

void csp_seed(float x, float y, float z, double now) {
    g_csp.seeded = 1;
    g_csp.st.wx = x;
    g_csp.st.wy = y;
    g_csp.st.wz = z;
    g_csp.st.vx = 0.0f;
    g_csp.st.vy = 0.0f;
    g_csp.st.on_ground = 1;
    g_csp.corr_x = 0.0f;
    g_csp.corr_y = 0.0f;
    g_csp.corr_t0 = now;
    g_csp.last_step_t = now;
}

void csp_step(MoveSimState *st, int dir, double dt) {
    if (!dir_is_valid(dir) || !(dt > 0.0)) return;
    MoveSimFlags fl;
    move_sim_step(st, dir, g_local_pred_speed, (float)dt, map_renderer_move_sim_tile, nullptr, &fl);
}

float corr_fade(double now) {
    double k = 1.0 - (now - g_csp.corr_t0) / EM_CORR_FADE_SEC;
    if (k < 0.0) k = 0.0;
    if (k > 1.0) k = 1.0;
    return (float)k;
}

void csp_reconcile(float x, float y, float z, uint32_t snap_ms, double now) {
    csp_prune(now);
    double t = now;
    if (have_sync()) {
        double age = (double)(int32_t)(interp_ms_to_u32(server_ms(now)) - snap_ms) / 1000.0;
        if (age >= 0.001) t = now - (age > EM_ECHO_MAX_SEC ? EM_ECHO_MAX_SEC : age);
    }
    MoveSimState st{};
    st.wx = x;
    st.wy = y;
    st.wz = z;
    st.on_ground = 1;
    int held = g_csp.ring_base_dir;
    int i = 0;
    for (; i < g_csp.ring_n && g_csp.ring[i].t <= t; i++) held = g_csp.ring[i].dir;
    double last = t;
    for (; i < g_csp.ring_n; i++) {
        if (g_csp.ring[i].t > now) break;
        csp_step(&st, held, g_csp.ring[i].t - last);
        last = g_csp.ring[i].t;
        held = g_csp.ring[i].dir;
    }
    csp_step(&st, held, now - last);
    float k = corr_fade(now);
    float cx = (g_csp.st.wx + k * g_csp.corr_x) - st.wx;
    float cy = (g_csp.st.wy + k * g_csp.corr_y) - st.wy;
    if (cx * cx + cy * cy > EM_CORR_MAX_DSQ || !std::isfinite(cx) || !std::isfinite(cy)) cx = cy = 0.0f;
    g_csp.corr_x = cx;
    g_csp.corr_y = cy;
    g_csp.st = st;
    g_csp.corr_t0 = now;
}

/* ---------------- snapshots ---------------- */

void seed_ring_now(RemoteEntity *e, double now, int anim) {
    if (!have_sync()) return;
    interp_buffer_seed(&e->interp, interp_ms_to_u32(server_ms(now)), e->direction, anim, e->wx, e->wy, e->wz);
}

/* Returns true when the walker keeps the entity (nothing more to apply). */
bool walker_handoff(RemoteEntity *e, float x, float y, float vx, float vy, int anim, uint32_t snap_ms,
                    double now) {
    NpcPathWalker *w = &e->npc_walker;
    if (!w->has_path) return false;
    double wt = walker_time(now);
    NpcWalkerSample s;
    npc_path_walker_sample(w, &s, wt);
    float dx = x - s.wx, dy = y - s.wy;
    float dsq = dx * dx + dy * dy;
    bool near_end = w->wp_count <= 0;
    if (!near_end) {
        float ex = w->wp_x[w->wp_count - 1] - s.wx, ey = w->wp_y[w->wp_count - 1] - s.wy;
        near_end = ex * ex + ey * ey <= EM_STOP_NEAR_END_DSQ;
    }
    const bool player = e->entity_id >= 0 && e->entity_id <= ENTITY_PLAYER_ID_MAX;
    if (vx == 0.0f && vy == 0.0f && anim == 0 && near_end && dsq < EM_STOP_HANDOFF_DSQ) {
        g_mm_counters.stop_handoffs++;
        if (player)
            n_log(LOG_DEBUG, "walker[player eid=%d]: %s dsq=%.2f walker=(%.2f,%.2f) snap=(%.2f,%.2f) vel=(%.2f,%.2f) anim=%d",
                  e->entity_id, "stop-handoff", (double)dsq, (double)s.wx, (double)s.wy, (double)x, (double)y,
                  (double)vx, (double)vy, anim);
        npc_path_walker_clear(w);
        interp_buffer_keep_latest(&e->interp);
        return false;
    }
    if (dsq >= EM_STOP_HANDOFF_DSQ) {
        g_mm_counters.walker_far_clears++;
        if (player)
            n_log(LOG_INFO, "walker[player eid=%d]: %s dsq=%.2f walker=(%.2f,%.2f) snap=(%.2f,%.2f) vel=(%.2f,%.2f) anim=%d",
                  e->entity_id, "FAR-CLEAR", (double)dsq, (double)s.wx, (double)s.wy, (double)x, (double)y,
                  (double)vx, (double)vy, anim);
        npc_path_walker_clear(w);
        interp_buffer_keep_latest(&e->interp);
        return false;
    }
    if (e->entity_id != local_entity_id) return true;
    float gain = g_client_config.local_walker_resync_gain, band = 0.0f;
    if (gain <= 0.0f) {
        gain = g_client_config.local_walker_catchup_gain;
        band = g_client_config.local_walker_catchup_deadband_tiles;
    }
    float echo = 0.0f;
    if (g_client_config.walker_lockstep_clock && have_sync()) {
        echo = (float)(int32_t)(interp_ms_to_u32(server_ms(now)) - snap_ms) / 1000.0f;
        if (echo < 0.001f) echo = 0.0f;
        if (echo > EM_ECHO_AGE_MAX) echo = EM_ECHO_AGE_MAX;
    }
    float lead = npc_path_walker_resync(w, wt, x, y, gain, echo, band);
    if (std::fabs(lead) > EM_LEAD_LOG_TILES && now - g_last_lead_log >= 1.0) {
        g_last_lead_log = now;
        n_log(LOG_INFO, "walker-lead[self eid=%d]: %.2f tiles %s server (path=%d wp=%d speed=%.2f deadband=%.2f gain=%.2f)",
              e->entity_id, (double)lead, lead > 0.0f ? "AHEAD of" : "BEHIND", w->path_id, w->wp_count,
              (double)w->speed, (double)band, (double)gain);
    }
    return true;
}

void apply_snapshot(int eid, uint32_t seq, const uint8_t *rec, size_t rec_len, double now) {
    float x, y, z, vx, vy, vz;
    int dir, anim;
    unsigned int flags;
    uint32_t snap_ms;
    if (entity_wire_unpack(rec, rec_len, &x, &y, &z, &vx, &vy, &vz, &dir, &anim, &flags, &snap_ms) != 0) {
        n_log(LOG_WARNING, "entity_manager: short wire record for eid=%d", eid);
        return;
    }
    RemoteEntity *e = find_entity(eid);
    if (!e) {
        n_log(LOG_DEBUG, "entity_manager: move for unknown entity %d — ignoring", eid);
        return;
    }
    const bool local = eid == local_entity_id;
    e->last_auth_wx = x;
    e->last_auth_wy = y;
    e->last_auth_time = now;
    if (!local) interp_buffer_push(&e->interp, snap_ms, dir, anim, x, y, z);
    if (e->npc_walker.has_path && walker_handoff(e, x, y, vx, vy, anim, snap_ms, now)) {
        e->direction = dir & 7;
        e->anim_state = anim;
        return;
    }
    if (e->last_seq != 0) {
        int32_t d = (int32_t)(seq - e->last_seq);
        if (d <= 0) return;
        if (d > 1) n_log(LOG_DEBUG, "entity_manager: sequence gap for entity %d: %u -> %u", eid, e->last_seq, seq);
    }
    e->last_seq = seq;
    e->direction = dir & 7;
    if (e->anim_state == 2 && (anim == 0 || anim == 1) && e->attack_anim_until > 0.0 && now < e->attack_anim_until) {
        /* the attack animation plays out */
    } else {
        e->anim_state = anim;
        if (anim == 2) e->attack_anim_until = 0.0;
    }
    e->wz = z;
    if (local) g_local_snap_count++;
    if (!e->dr) return;
    float mx = x - e->wx, my = y - e->wy;
    float m = std::sqrt(mx * mx + my * my);
    if (m > EM_TELEPORT_TILES) {
        dr_set(e, x, y, 0.0f, 0.0f, now);
        g_mm_counters.teleport_snaps++;
        e->warp_active = 0;
        e->wx = x;
        e->wy = y;
        if (local) csp_seed(x, y, z, now);
        return;
    }
    if (local) {
        float sp = std::sqrt(vx * vx + vy * vy);
        if (sp > 0.1f) g_local_pred_speed = sp;
        if (!g_client_config.local_input_prediction) {
            dr_set(e, x, y, vx, vy, now);
            e->wx = x;
            e->wy = y;
            return;
        }
        if (!g_csp.seeded)
            csp_seed(x, y, z, now);
        else
            csp_reconcile(x, y, z, snap_ms, now);
        dr_set(e, x, y, vx, vy, now);
        return;
    }
    if (!g_client_config.interp_delay_enabled || !have_sync()) {
        if (m <= EM_BLEND_TILES) {
            DR_VEC3 p{x, y, 0.0}, v{vx, vy, 0.0};
            dr_entity_receive_state(e->dr, &p, &v, nullptr, now);
        } else {
            e->warp_from_wx = e->wx;
            e->warp_from_wy = e->wy;
            e->warp_start_time = now;
            e->warp_duration = g_client_config.warp_interp_duration_sec;
            g_mm_counters.warps_armed++;
            e->warp_active = e->warp_duration > 0.0;
            dr_set(e, x, y, vx, vy, now);
            if (!e->warp_active) {
                e->wx = x;
                e->wy = y;
            }
        }
        return;
    }
    dr_set(e, x, y, vx, vy, now);
}

/* Takes a byte block from msg into an owned buffer (NULL when absent). */
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Blob = std::unique_ptr<uint8_t, FreeDeleter>;

Blob take_bytes(NETW_MSG *msg, size_t *len) {
    void *b = nullptr;
    *len = 0;
    if (!get_bytes_from_msg(msg, &b, len)) return Blob();
    return Blob(static_cast<uint8_t *>(b));
}

using Str = std::unique_ptr<char, FreeDeleter>;
Str take_str(NETW_MSG *msg) {
    char *s = nullptr;
    if (!get_str_from_msg(msg, &s)) return Str();
    return Str(s);
}

uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Spawn coordinates (tiles, tiles per second) beyond this are refused: far
 * past any map, and still exact enough as floats. */
constexpr double kMaxSpawnCoord = 1.0e7;
bool coord_ok(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxSpawnCoord; }

/* A double instance id as the signed 64-bit id it stands for; false for a
 * value that is not finite or outside the range (the conversion would be
 * undefined). */
bool instance_id_from_double(double d, int64_t *out) {
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    *out = (int64_t)d;
    return true;
}

void remove_status(RemoteEntity *e, int i) {
    int last = e->status_effect_count - 1;
    if (i != last) e->status_effects[i] = e->status_effects[last];
    std::memset(&e->status_effects[last], 0, sizeof(RemoteStatusEffect));
    e->status_effect_count--;
}

/* ---------------- display ladder ---------------- */

void ladder(RemoteEntity *e, double now) {
    const bool local = e->entity_id == local_entity_id;
    if (e->warp_active) {
        double dur = e->warp_duration > 0.0 ? e->warp_duration : 0.001;
        double u = (now - e->warp_start_time) / dur;
        if (u >= 1.0) {
            e->warp_active = 0;
            e->wx = e->last_auth_wx;
            e->wy = e->last_auth_wy;
        } else {
            if (u < 0.0) u = 0.0;
            float s = (float)((3.0 - 2.0 * u) * u * u);
            e->wx = e->warp_from_wx + (e->last_auth_wx - e->warp_from_wx) * s;
            e->wy = e->warp_from_wy + (e->last_auth_wy - e->warp_from_wy) * s;
            return;
        }
    }
    NpcPathWalker *w = &e->npc_walker;
    if (w->has_path && w->wp_count > 0 && w->speed > 0.0f) {
        double wt = walker_time(now);
        npc_path_walker_advance(w, wt, g_client_config.walker_converge_min_speed_frac,
                                g_client_config.walker_converge_max_speed_frac);
        NpcWalkerSample s;
        npc_path_walker_sample(w, &s, wt);
        e->wx = s.wx;
        e->wy = s.wy;
        e->direction = s.direction;
        e->wz = (float)map_renderer_get_height_at(s.wx, s.wy);
        e->last_auth_wx = s.wx;
        e->last_auth_wy = s.wy;
        e->last_auth_time = now;
        if (!s.walking) {
            g_mm_counters.walker_past_end++;
            e->anim_state = 0;
            if (e->entity_id >= 0 && e->entity_id <= ENTITY_PLAYER_ID_MAX)
                n_log(LOG_DEBUG, "walker[player eid=%d]: PAST-END at (%.2f,%.2f) wp_count=%d speed=%.2f", e->entity_id,
                      (double)s.wx, (double)s.wy, w->wp_count, (double)w->speed);
            npc_path_walker_clear(w);
            seed_ring_now(e, now, 0);
            if (local) {
                csp_seed(s.wx, s.wy, e->wz, now);
            }
        }
        dr_set(e, s.wx, s.wy, s.tangent_vx, s.tangent_vy, now);
        return;
    }
    if (local && g_client_config.local_input_prediction && g_csp.seeded) {
        double dt = now - g_csp.last_step_t;
        g_csp.last_step_t = now;
        if (dt > 0.0 && dt < EM_CSP_MAX_STEP_SEC && dir_is_valid(g_csp.held_dir)) csp_step(&g_csp.st, g_csp.held_dir, dt);
        csp_prune(now);
        float k = corr_fade(now);
        e->wx = g_csp.st.wx + k * g_csp.corr_x;
        e->wy = g_csp.st.wy + k * g_csp.corr_y;
        e->wz = g_csp.st.wz;
        return;
    }
    if (!local && g_client_config.interp_delay_enabled && have_sync() && e->interp.count > 0) {
        float delay = interp_buffer_delay_ms(&e->interp, (float)g_client_config.interp_delay_min_ms,
                                             (float)g_client_config.interp_delay_max_ms);
        double sms = server_ms(now);
        uint32_t s32 = interp_ms_to_u32(sms);
        const InterpSnap &newest = e->interp.ring[e->interp.head];
        if ((int32_t)(s32 - newest.t_ms) < (int32_t)EM_INTERP_FRESH_MS && newest.anim_state == 1) {
            g_mm_counters.interp_frames++;
            if ((int32_t)(interp_ms_to_u32(sms - (double)delay) - newest.t_ms) >= 0) g_mm_counters.interp_dry_frames++;
        }
        InterpSnap out;
        if (interp_buffer_sample(&e->interp, &out, sms, delay)) {
            e->wx = out.wx;
            e->wy = out.wy;
            e->wz = out.wz;
            e->direction = out.direction;
            if (!(e->anim_state == 2 && (out.anim_state == 0 || out.anim_state == 1) && e->attack_anim_until > 0.0 &&
                  now < e->attack_anim_until))
                e->anim_state = out.anim_state;
        }
        return;
    }
    g_mm_counters.dr_frames++;
    if (!e->dr) return;
    DR_VEC3 p;
    dr_entity_compute(e->dr, now, &p);
    double max_age = local ? EM_DR_LOCAL_AGE : EM_DR_REMOTE_AGE;
    float leash = local ? EM_DR_LOCAL_LEASH : EM_DR_REMOTE_LEASH;
    if (now - e->last_auth_time <= max_age) {
        float dx = (float)p.x - e->last_auth_wx, dy = (float)p.y - e->last_auth_wy;
        float len = std::sqrt(dx * dx + dy * dy);
        if (!std::isfinite(len)) {
            dx = dy = 0.0f;
        } else if (len > leash) {
            dx *= leash / len;
            dy *= leash / len;
        }
        e->wx = e->last_auth_wx + dx;
        e->wy = e->last_auth_wy + dy;
    } else {
        e->wx = e->last_auth_wx;
        e->wy = e->last_auth_wy;
    }
}

const char *reset_name(int r) {
    switch (r) {
    case INTERP_RESET_SEED: return "seed";
    case INTERP_RESET_EXPLICIT: return "explicit";
    case INTERP_RESET_DISCONTINUITY: return "DISCONTINUITY";
    case INTERP_RESET_STALE: return "stale";
    default: return "none";
    }
}

void motion_sample(RemoteEntity *e, bool local) {
    if (!e->mm_valid || e->is_dead) {
        e->mm_prev_wx = e->wx;
        e->mm_prev_wy = e->wy;
        e->mm_prev_dx = e->mm_prev_dy = 0.0f;
        e->mm_valid = 1;
        return;
    }
    float dx = e->wx - e->mm_prev_wx, dy = e->wy - e->mm_prev_wy;
    double step = std::sqrt((double)dx * dx + (double)dy * dy);
    if (step > 2.0) {
        e->mm_prev_wx = e->wx;
        e->mm_prev_wy = e->wy;
        e->mm_prev_dx = e->mm_prev_dy = 0.0f;
        return;
    }
    MotionStats &ms = local ? g_mm_local : g_mm_remote;
    ms.frames++;
    ms.step_sum += step;
    ms.step_sum2 += step * step;
    if (step > ms.step_max) ms.step_max = step;
    if (step > 0.5) ms.pops++;
    if (step > 0.02) {
        if (dx * e->mm_prev_dx + dy * e->mm_prev_dy < 0.0f) {
            ms.backsteps++;
            if (step > ms.backstep_max) ms.backstep_max = step;
        }
        e->mm_prev_dx = dx;
        e->mm_prev_dy = dy;
    } else if (step > 0.00001) {
        e->mm_prev_dx = dx;
        e->mm_prev_dy = dy;
    }
    e->mm_prev_wx = e->wx;
    e->mm_prev_wy = e->wy;
}

} // namespace

/* ---------------- public ---------------- */

void entity_manager_set_local_speed_mult(float mult) {
    if (!(mult >= 1.0f && mult <= EM_SPEED_MULT_MAX)) mult = 1.0f;
    if (mult == local_speed_mult) return;
    g_local_pred_speed = g_local_pred_speed / local_speed_mult * mult;
    local_speed_mult = mult;
}

float entity_manager_local_speed_mult(void) { return local_speed_mult; }

void entity_manager_init(void) {
    for (int i = 0; i < entity_count; i++)
        if (entities[i].dr) dr_entity_destroy(&entities[i].dr);
    std::memset(static_cast<void *>(entities), 0, sizeof(entities));
    entity_count = 0;
    for (int &s : eid_slot_index) s = -1;
    local_entity_id = -1;
    std::memset(static_cast<void *>(&g_csp), 0, sizeof(g_csp));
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

RemoteEntity *entity_manager_get_all(int *out_count) {
    if (out_count) *out_count = entity_count;
    return entities;
}

int entity_manager_get_local_id(void) { return local_entity_id; }

int entity_manager_local_snap_count(void) { return g_local_snap_count; }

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
    e->direction = direction & 7;
    e->anim_state = 0;
    if (!ensure_dr(e)) return;
    dr_set(e, x, y, 0.0f, 0.0f, 0.0);
    e->wx = e->last_auth_wx = x;
    e->wy = e->last_auth_wy = y;
    local_entity_id = entity_id;
    g_csp.seeded = 0;
    g_csp.held_dir = g_csp.ring_base_dir = -1;
    g_csp.ring_n = 0;
    n_log(LOG_INFO, "entity_manager: registered local entity %d at (%.2f, %.2f)", entity_id, (double)x, (double)y);
}

void entity_manager_local_input(int direction, double now) {
    if (direction == g_csp.held_dir) return;
    g_csp.held_dir = direction;
    csp_prune(now);
    if (g_csp.ring_n >= CSP_RING_SIZE) csp_drop_oldest();
    g_csp.ring[g_csp.ring_n].t = now;
    g_csp.ring[g_csp.ring_n].dir = direction;
    g_csp.ring_n++;
}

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
        if (wire && !netw_add_msg(netw, wire)) free_nstr(&wire);
        if (wire) n_log(LOG_INFO, "entity_manager: requested full state resync");
    }
    delete_msg(&m);
}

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
    copy_text(e->player_type, sizeof(e->player_type), (ptype && ptype.get()[0]) ? ptype.get() : "man");
    copy_text(e->display_name, sizeof(e->display_name), name.get());
    if (ensure_dr(e)) dr_set(e, (float)x, (float)y, (float)vx, (float)vy, now);
    e->wx = e->last_auth_wx = (float)x;
    e->wy = e->last_auth_wy = (float)y;
    e->last_auth_time = now;
    double margin = (double)g_client_config.interp_delay_max_ms + 100.0;
    if (eid != local_entity_id && g_walker_clock && g_walker_clock->sample_count >= 1 && server_ms(now) > margin)
        interp_buffer_seed(&e->interp, interp_ms_to_u32(server_ms(now) - margin), dir, anim, (float)x, (float)y,
                           (float)z);
    e->cur_frame = eid & 7;
    e->frame_elapsed_ms = (double)(((int64_t)eid * 37) % 100);
    int attached = 0;
    for (int i = 0; i < ENTITY_EMITTER_SLOTS; i++) {
        if (!slots[i].def_id[0]) continue;
        const ParticleEmitterDef *def = particle_emitter_def_get(slots[i].def_id);
        if (!def) {
            n_log(LOG_WARNING, "entity_manager_handle_spawn: unknown emitter def '%s' on spawn for entity %d slot %d",
                  slots[i].def_id, eid, i);
            continue;
        }
        entity_emitter_attach(e, i, def, slots[i].duration_ms, slots[i].elapsed_ms);
        attached++;
    }
    (void)n_emit;
    n_log(LOG_DEBUG, "entity_manager: spawned entity %d at (%.1f, %.1f, %.1f) emitters=%d", eid, x, y, z, attached);
}

void entity_manager_handle_despawn(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0;
    if (!get_int_from_msg(msg, &eid)) return;
    RemoteEntity *e = find_entity(eid);
    if (!e) return;
    n_log(LOG_DEBUG, "entity_manager: despawned entity %d", eid);
    free_slot(e);
}

void entity_manager_handle_move(NETW_MSG *msg, double now) {
    __n_assert(msg, return);
    int eid = 0, seq = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &seq);
    size_t len = 0;
    Blob b = take_bytes(msg, &len);
    if (!b || len < ENTITY_WIRE_SIZE) {
        n_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE missing or short blob (eid=%d)", eid);
        return;
    }
    apply_snapshot(eid, (uint32_t)seq, b.get(), len, now);
    n_log(LOG_DEBUG, "entity_manager: move eid=%d seq=%u", eid, (uint32_t)seq);
}

void entity_manager_handle_move_batch(NETW_MSG *msg, double now) {
    __n_assert(msg, return);
    int unused = 0, count = 0;
    get_int_from_msg(msg, &unused);
    get_int_from_msg(msg, &count);
    size_t len = 0;
    Blob b = take_bytes(msg, &len);
    if (!b || count < 1) {
        n_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE_BATCH empty/malformed (count=%d)", count);
        return;
    }
    /* The count comes from the peer: compare it with the bytes present by
     * division, so a huge count cannot wrap the needed size. */
    if ((size_t)count > len / EM_BATCH_ENTRY) {
        size_t need = (size_t)count > SIZE_MAX / EM_BATCH_ENTRY ? SIZE_MAX : (size_t)count * EM_BATCH_ENTRY;
        n_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE_BATCH short blob (count=%d bytes=%zu need=%zu)", count, len,
              need);
        return;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t *p = b.get() + (size_t)i * EM_BATCH_ENTRY;
        apply_snapshot((int32_t)le32(p), le32(p + 4), p + 8, ENTITY_WIRE_SIZE, now);
    }
    n_log(LOG_DEBUG, "entity_manager: batch decoded %d entries", count);
}

void entity_manager_handle_full_state(NETW_MSG *msg, double now) {
    __n_assert(msg, return);
    int eid = 0, seq = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &seq);
    size_t len = 0;
    Blob b = take_bytes(msg, &len);
    float x, y, z, vx, vy, vz;
    int dir, anim;
    unsigned int flags;
    uint32_t snap_ms;
    if (!b || len < ENTITY_WIRE_SIZE ||
        entity_wire_unpack(b.get(), len, &x, &y, &z, &vx, &vy, &vz, &dir, &anim, &flags, &snap_ms) != 0) {
        n_log(LOG_WARNING, "entity_manager: MSG_FULL_STATE missing or short blob (eid=%d)", eid);
        return;
    }
    RemoteEntity *e = find_entity(eid);
    if (!e) {
        e = alloc_slot();
        if (!e) return;
        wipe_slot(e, eid);
    }
    e->wz = z;
    e->last_seq = (uint32_t)seq;
    e->direction = dir & 7;
    e->anim_state = anim;
    if (!ensure_dr(e)) return;
    dr_set(e, x, y, vx, vy, now);
    e->last_auth_time = now;
    e->wx = e->last_auth_wx = x;
    e->wy = e->last_auth_wy = y;
    if (eid == local_entity_id) {
        csp_seed(x, y, z, now);
    } else if (snap_ms == 0) {
        interp_buffer_reset(&e->interp);
    } else {
        interp_buffer_seed(&e->interp, snap_ms, dir, anim, x, y, z);
    }
    n_log(LOG_INFO, "entity_manager: entity %d full state at (%.2f, %.2f)", eid, (double)x, (double)y);
}

void entity_manager_handle_npc_path(NETW_MSG *msg, double now) {
    __n_assert(msg, return);
    int eid = 0, path_id = 0, start_ms = 0, speed256 = 0, sx256 = 0, sy256 = 0, count = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &path_id);
    get_int_from_msg(msg, &start_ms);
    get_int_from_msg(msg, &speed256);
    get_int_from_msg(msg, &sx256);
    get_int_from_msg(msg, &sy256);
    get_int_from_msg(msg, &count);
    size_t len = 0;
    Blob b = take_bytes(msg, &len);
    RemoteEntity *e = find_entity(eid);
    if (!e) return;
    if (count < 0) count = 0;
    if (count > NPC_PATH_MAX_WAYPOINTS) {
        n_log(LOG_WARNING, "entity_manager: MSG_NPC_PATH clamping wp_count %d -> %d for eid=%d", count,
              NPC_PATH_MAX_WAYPOINTS, eid);
        count = NPC_PATH_MAX_WAYPOINTS;
    }
    size_t need = (size_t)count * 2;
    if ((!b && count > 0) || len < need) {
        n_log(LOG_WARNING, "entity_manager: MSG_NPC_PATH short waypoint blob for eid=%d (need=%zu got=%zu)", eid, need,
              len);
        return;
    }
    float speed = (float)speed256 / 256.0f, sx = (float)sx256 / 256.0f, sy = (float)sy256 / 256.0f;
    float wpx[NPC_PATH_MAX_WAYPOINTS], wpy[NPC_PATH_MAX_WAYPOINTS];
    float cx = std::floor(sx) + 0.5f, cy = std::floor(sy) + 0.5f;
    for (int i = 0; i < count; i++) {
        cx += (float)(int8_t)b.get()[2 * i];
        cy += (float)(int8_t)b.get()[2 * i + 1];
        wpx[i] = cx;
        wpy[i] = cy;
    }
    e->warp_active = 0;
    /* Server ms are a wrapping 32-bit clock: take the difference on it. */
    double elapsed = (double)(int32_t)(interp_ms_to_u32(server_ms(now)) - (uint32_t)start_ms) / 1000.0;
    if (!(elapsed > 0.0)) elapsed = 0.0;
    if (elapsed > EM_MAX_PATH_ELAPSED) elapsed = EM_MAX_PATH_ELAPSED;
    const int had = e->npc_walker.has_path;
    const double wt = walker_time(now);
    npc_path_walker_accept(&e->npc_walker, path_id, wpx, wpy, count, had, speed, sx, sy, elapsed, wt, e->wx, e->wy);
    const bool local = eid == local_entity_id;
    if (local && (had || (std::fabs(e->wx - sx) <= 5.0f && std::fabs(e->wy - sy) <= 5.0f)))
        npc_path_walker_reroot_to(&e->npc_walker, wt, e->wx, e->wy);
    if (count > 0) {
        NpcWalkerSample s;
        npc_path_walker_sample(&e->npc_walker, &s, wt);
        e->last_auth_wx = s.wx;
        e->last_auth_wy = s.wy;
        e->direction = s.direction;
        e->anim_state = s.walking ? 1 : 0;
    } else {
        e->last_auth_wx = sx;
        e->last_auth_wy = sy;
    }
    e->last_auth_time = now;
    n_log(LOG_DEBUG, "npc_path recv eid=%d path=%d wp=%d speed=%.3f elapsed=%.3f start=(%.2f,%.2f)%s", eid, path_id,
          count, (double)speed, elapsed, (double)sx, (double)sy, local ? " [local]" : " [remote]");
}

void entity_manager_handle_npc_path_cancel(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0, path_id = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &path_id);
    RemoteEntity *e = find_entity(eid);
    if (!e) return;
    if (!npc_path_walker_cancel(&e->npc_walker, path_id)) return;
    e->anim_state = 0;
    g_mm_counters.walker_cancels++;
    if (g_walker_clock) seed_ring_now(e, g_last_update_time > 0.0 ? g_last_update_time : e->last_auth_time, 0);
    n_log(LOG_DEBUG, "entity_manager: MSG_NPC_PATH_CANCEL eid=%d path=%d", eid, path_id);
}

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

void entity_manager_handle_status_apply(NETW_MSG *msg) {
    __n_assert(msg, return);
    int eid = 0, cls = 0, dur = 0, rem = 0, stack = 1;
    double inst_d = 0.0;
    get_int_from_msg(msg, &eid);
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
        if (e->status_effect_count >= ENTITY_MAX_STATUS_EFFECTS) {
            n_log(LOG_WARNING, "entity_manager: status_effects full on entity %d, dropping '%s'", eid, key.get());
            return;
        }
        se = &e->status_effects[e->status_effect_count++];
        std::memset(se, 0, sizeof(*se));
        se->instance_id = inst;
    }
    copy_text(se->effect_key, sizeof(se->effect_key), key.get());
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
            break;
        }
    }
    n_log(LOG_DEBUG, "entity_manager: status expire entity=%d instance=%lld", eid, (long long)inst);
}

void entity_manager_update(double now) {
    double elapsed_ms = g_last_update_time < 0.0 ? 0.0 : (now - g_last_update_time) * 1000.0;
    if (elapsed_ms < 0.0) elapsed_ms = 0.0;
    g_last_update_time = now;
    for (int i = 0; i < entity_count; i++) {
        RemoteEntity *e = &entities[i];
        if (!e->active) continue;
        const bool local = e->entity_id == local_entity_id;
        float px = e->wx, py = e->wy;
        double prev_auth = e->last_auth_time;
        ladder(e, now);
        float jx = e->wx - px, jy = e->wy - py;
        double jump = std::sqrt((double)jx * jx + (double)jy * jy);
        const bool player = e->entity_id >= 0 && e->entity_id <= ENTITY_PLAYER_ID_MAX;
        if (prev_auth > 0.0 && (player || g_client_config.movement_diag_npc_jumps) &&
            jump > g_client_config.movement_diag_jump_tiles) {
            const InterpBuffer &ib = e->interp;
            n_log(LOG_INFO, "display-jump[%s eid=%d]: %.2f tiles (%.2f,%.2f)->(%.2f,%.2f) walker=%d path=%d wp=%d speed=%.2f warp=%d interp_count=%d reset=%s(%.2ft) newest_t=%u anim=%d",
                  local ? "self" : (player ? "player" : "npc"), e->entity_id, jump, (double)px, (double)py,
                  (double)e->wx, (double)e->wy, e->npc_walker.has_path, e->npc_walker.path_id, e->npc_walker.wp_count,
                  (double)e->npc_walker.speed, e->warp_active, ib.count, reset_name(ib.last_reset),
                  (double)ib.last_reset_tiles, ib.count > 0 ? ib.ring[ib.head].t_ms : 0u, e->anim_state);
        }
        if (g_profile.enabled) motion_sample(e, local);
        if (e->is_dead && e->death_start > 0.0 && now - e->death_start > g_client_config.dead_entity_emitter_ttl_sec)
            entity_emitter_detach_all(e);
        for (int k = 0; k < e->status_effect_count;) {
            RemoteStatusEffect &se = e->status_effects[k];
            double r = (double)se.remaining_ms - elapsed_ms;
            se.remaining_ms = r < -1e9 ? -1000000000 : (int)r;
            if (se.remaining_ms <= 0)
                remove_status(e, k);
            else
                k++;
        }
    }
}

void entity_manager_motion_reset(void) {
    std::memset(&g_mm_local, 0, sizeof(g_mm_local));
    std::memset(&g_mm_remote, 0, sizeof(g_mm_remote));
    std::memset(&g_mm_counters, 0, sizeof(g_mm_counters));
}

void entity_manager_motion_peek(MotionCounters *out) {
    if (out) *out = g_mm_counters;
}

void entity_manager_motion_stats(MotionStats *local, MotionStats *remote, MotionCounters *counters) {
    if (local) *local = g_mm_local;
    if (remote) *remote = g_mm_remote;
    if (counters) *counters = g_mm_counters;
    entity_manager_motion_reset();
}

void entity_manager_motion_report(void) {
    MotionStats l, r;
    MotionCounters c;
    entity_manager_motion_stats(&l, &r, &c);
    const struct {
        const char *name;
        const MotionStats *s;
    } rows[2] = {{"local ", &l}, {"remote", &r}};
    for (const auto &row : rows) {
        const MotionStats &s = *row.s;
        if (s.frames <= 0) {
            std::printf("[motion] %s: no samples\n", row.name);
            continue;
        }
        double n = (double)s.frames, mean = s.step_sum / n, var = s.step_sum2 / n - mean * mean;
        std::printf("[motion] %s: frames=%ld step mean=%.4f sd=%.4f max=%.3f tiles  pops=%ld (%.2f/1k)  backsteps=%ld (%.2f/1k, max=%.3f)\n",
                    row.name, (long)s.frames, mean, std::sqrt(var > 0.0 ? var : 0.0), s.step_max, (long)s.pops,
                    1000.0 * (double)s.pops / n, (long)s.backsteps, 1000.0 * (double)s.backsteps / n, s.backstep_max);
    }
    std::printf("[motion] events: teleport_snaps=%ld warps_armed=%ld stop_handoffs=%ld walker_far_clears=%ld walker_cancels=%ld walker_past_end=%ld\n",
                (long)c.teleport_snaps, (long)c.warps_armed, (long)c.stop_handoffs, (long)c.walker_far_clears,
                (long)c.walker_cancels, (long)c.walker_past_end);
    double dry = c.interp_frames > 0 ? 100.0 * (double)c.interp_dry_frames / (double)c.interp_frames : 0.0;
    std::printf("[motion] display: interp_frames=%ld (dry=%ld, %.2f%%) dr_frames=%ld\n", (long)c.interp_frames,
                (long)c.interp_dry_frames, dry, (long)c.dr_frames);
}

int entity_manager_remote_player_diag(char *buf, size_t size, double now) {
    if (!buf || size == 0) return 0;
    for (int i = 0; i < entity_count; i++) {
        const RemoteEntity &e = entities[i];
        if (!e.active || e.entity_id < 0 || e.entity_id > ENTITY_PLAYER_ID_MAX || e.entity_id == local_entity_id)
            continue;
        std::snprintf(buf, size, "eid=%d pos=(%.2f,%.2f) ring=%d newest_t=%u walker=%d est_ms=%.0f", e.entity_id,
                      (double)e.wx, (double)e.wy, e.interp.count, e.interp.count > 0 ? e.interp.ring[e.interp.head].t_ms : 0u,
                      e.npc_walker.has_path, g_walker_clock ? server_ms(now) : -1.0);
        return 1;
    }
    return 0;
}
