/* The server's entity records in: moves (alone or batched), full states and
 * walked paths, each fed to the entity's interpolation ring, its path
 * walker, its dead reckoning and, for the local player, the prediction's
 * reconciliation. */
#include <algorithm>
#include <cmath>

#include "core/client_config.h"
#include "state/entity_manager.h"
#include "state/entity_manager_internal.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

using namespace entity_manager_internal;

namespace {

double g_last_lead_log = -1e9;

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
    /* the server stopped near the path's end (a quiet handoff), or its
     * record lies far off the path: either way its records lead from here */
    const bool stop = vx == 0.0f && vy == 0.0f && anim == 0 && near_end && dsq < EM_STOP_HANDOFF_DSQ;
    if (stop || dsq >= EM_STOP_HANDOFF_DSQ) {
        if (stop)
            g_mm_counters.stop_handoffs++;
        else
            g_mm_counters.walker_far_clears++;
        if (player)
            n_log(stop ? LOG_DEBUG : LOG_INFO,
                  "walker[player eid=%d]: %s dsq=%.2f walker=(%.2f,%.2f) snap=(%.2f,%.2f) vel=(%.2f,%.2f) anim=%d",
                  e->entity_id, stop ? "stop-handoff" : "FAR-CLEAR", (double)dsq, (double)s.wx, (double)s.wy,
                  (double)x, (double)y, (double)vx, (double)vy, anim);
        npc_path_walker_clear(w);
        interp_buffer_keep_latest(&e->interp);
        /* the player's prediction has stood where the walk began: the
         * record is reconciled from where the walk has the figure now, or
         * the figure would slide back from the start across whatever the
         * path went round */
        if (e->entity_id == local_entity_id) csp_seed(s.wx, s.wy, e->wz, now);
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
    const float prev_auth_x = e->last_auth_wx, prev_auth_y = e->last_auth_wy;
    e->last_auth_wx = x;
    e->last_auth_wy = y;
    e->last_auth_time = now;
    /* a ring restarted on a jump of the records: the figure glides there
     * (a teleport's distance, below, places it at once) */
    if (!local && interp_buffer_push(&e->interp, snap_ms, dir, anim, x, y, z) == INTERP_RESET_DISCONTINUITY)
        e->glide_due = 1;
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
    if (local) {
        float sp = std::sqrt(vx * vx + vy * vy);
        if (sp > 0.1f) g_local_pred_speed = sp;
    }
    /* Where the record puts the entity now. For the predicted local player
     * that is the record replayed with the player's own direction changes
     * since: a record a stalled link held back lies as far behind as the
     * player walked meanwhile, and is no teleport. */
    const bool predicted = local && g_client_config.local_input_prediction && g_csp.seeded;
    /* While the walk's inputs are overdue (a frame held up for seconds), the
     * server's records show where its keep-alive stopped the walk, not the
     * walk the inputs about to go out will tell it: they pull nothing, and
     * the record of the walk told follows. */
    const double overdue = std::max(EM_INPUT_OVERDUE_SEC, 3.0 * g_client_config.input_keepalive_ms / 1000.0);
    if (predicted && dir_is_valid(g_csp.held_dir) && g_csp.last_sent_t > 0.0 && now - g_csp.last_sent_t > overdue) {
        n_log(LOG_DEBUG, "entity_manager: the player's record read %.3f s after the last input pulls nothing",
              now - g_csp.last_sent_t);
        return;
    }
    MoveSimState replayed{};
    float nx = x, ny = y, nz = z;
    if (predicted) {
        replayed = csp_replay(x, y, z, snap_ms, now);
        nx = replayed.wx, ny = replayed.wy, nz = replayed.wz;
    }
    /* A teleport moves the figure at once. The player's is told by where
     * it is shown; another figure is shown behind its records (by the render
     * delay, and by a whole stall after one) or ahead of them (dead
     * reckoning), so only a jump between its records is one: the rest it
     * glides (entity_display.cpp, the warp below). */
    float shown_x = e->wx, shown_y = e->wy;
    MoveSimState on{};
    if (predicted) {
        /* where this moment shows the player: the last frame's place walked
         * on, so a frame the machine held up for seconds is no teleport */
        on = csp_walked_on(now);
        shown_x = on.wx + g_csp.corr_x;
        shown_y = on.wy + g_csp.corr_y;
    }
    const float jx = local ? nx - shown_x : x - prev_auth_x, jy = local ? ny - shown_y : y - prev_auth_y;
    /* the player's first record seeds its prediction: where the spawn put
     * it is no display to measure a teleport from (a slow first frame may
     * have let the walk go far) */
    const bool seeds = local && g_client_config.local_input_prediction && !g_csp.seeded;
    const float jump = std::sqrt(jx * jx + jy * jy);
    if (!seeds && jump > EM_TELEPORT_TILES) {
        n_log(local ? LOG_INFO : LOG_DEBUG, "entity_manager: entity %d placed %.2f tiles away at once%s", eid,
              (double)jump, local ? " (the player)" : "");
        if (predicted) /* what the prediction made of the record, for whoever reads why */
            n_log(LOG_INFO,
                  "entity_manager: the player's record (%.2f,%.2f) %.3f s old replayed to (%.2f,%.2f), shown at "
                  "(%.2f,%.2f); last frame %.3f s ago, held %d, %d changes kept, speed %.2f",
                  (double)x, (double)y,
                  have_sync() ? (double)(int32_t)(interp_ms_to_u32(server_ms(now)) - snap_ms) / 1000.0 : 0.0,
                  (double)nx, (double)ny, (double)shown_x, (double)shown_y, now - g_csp.last_frame_t, g_csp.held_dir,
                  g_csp.ring_n, (double)g_local_pred_speed);
        dr_set(e, x, y, 0.0f, 0.0f, now);
        g_mm_counters.teleport_snaps++;
        e->warp_active = 0;
        e->glide_sec = 0.0;
        e->glide_due = e->interp_dry = 0;
        e->wx = nx;
        e->wy = ny;
        if (local) csp_seed(nx, ny, nz, now);
        return;
    }
    if (local) {
        if (!g_client_config.local_input_prediction) {
            dr_set(e, x, y, vx, vy, now);
            e->wx = x;
            e->wy = y;
            return;
        }
        if (!g_csp.seeded)
            csp_seed(x, y, z, now);
        else
            csp_reconcile(replayed, on, now);
        dr_set(e, x, y, vx, vy, now);
        return;
    }
    if (!g_client_config.interp_delay_enabled || !have_sync()) {
        const float mx = x - e->wx, my = y - e->wy;
        if (std::sqrt(mx * mx + my * my) <= EM_BLEND_TILES) {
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

uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

namespace entity_manager_internal {

void seed_ring_now(RemoteEntity *e, double now, int anim) {
    if (!have_sync()) return;
    interp_buffer_seed(&e->interp, interp_ms_to_u32(server_ms(now)), e->direction, anim, e->wx, e->wy, e->wz);
}

} // namespace entity_manager_internal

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
    e->glide_sec = 0.0; /* a resync places the figure at once */
    e->glide_due = e->interp_dry = 0;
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
    const bool local = eid == local_entity_id;
    /* Where the player's figure is now on the walk it follows, not where
     * the last frame drew it: paths come quicker than frames on a busy
     * machine (a click every 66 ms on one spot), and a new one rooted at
     * the last frame's place threw away the walk since that frame, every
     * time. The figure then crawled while the server walked it on, and a
     * click once the server had it on its goal stopped it there, tiles
     * short of the spot. */
    float shown_x = e->wx, shown_y = e->wy;
    if (local && had) {
        NpcWalkerSample at;
        npc_path_walker_sample(&e->npc_walker, &at, wt);
        if (e->npc_walker.wp_count > 0 && e->npc_walker.speed > 0.0f) shown_x = at.wx, shown_y = at.wy;
    }
    npc_path_walker_accept(&e->npc_walker, path_id, wpx, wpy, count, had, speed, sx, sy, elapsed, wt, shown_x, shown_y);
    if (local && (had || (std::fabs(shown_x - sx) <= 5.0f && std::fabs(shown_y - sy) <= 5.0f)))
        npc_path_walker_reroot_to(&e->npc_walker, wt, shown_x, shown_y);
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

int entity_manager_handle_npc_path_cancel(NETW_MSG *msg) {
    __n_assert(msg, return -1);
    int eid = 0, path_id = 0;
    get_int_from_msg(msg, &eid);
    get_int_from_msg(msg, &path_id);
    RemoteEntity *e = find_entity(eid);
    if (!e) return -1;
    if (!npc_path_walker_cancel(&e->npc_walker, path_id)) return -1;
    e->anim_state = 0;
    /* the player's own steps go on from where the walk is shown, not from
     * where the prediction stood when the walk began */
    if (eid == local_entity_id)
        csp_seed(e->wx, e->wy, e->wz, g_last_update_time > 0.0 ? g_last_update_time : e->last_auth_time);
    g_mm_counters.walker_cancels++;
    if (g_walker_clock) seed_ring_now(e, g_last_update_time > 0.0 ? g_last_update_time : e->last_auth_time, 0);
    n_log(LOG_DEBUG, "entity_manager: MSG_NPC_PATH_CANCEL eid=%d path=%d", eid, path_id);
    return eid;
}
