/* Once per drawn frame, the position each entity is shown at, down a
 * ladder: a warp's glide, the path walker, the local prediction (with its
 * correction worked off), the interpolation ring (gliding back onto its
 * track after it ran dry), dead reckoning on a leash. Also the status
 * effects' countdown and the motion statistics the profile reads. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/profile.h"
#include "core/client_config.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "state/entity_manager_internal.h"
#include "vaskoro/n_log.h"

using namespace entity_manager_internal;

namespace {

// Step statistics filled by motion_sample while profiling is on, kept apart for the local player
// and everybody else; entity_manager_motion_reset zeroes both.
MotionStats g_mm_local, g_mm_remote;

/* Snapshots came again after the ring ran dry, or after a jump: the
 * figure, shown at (e->wx, e->wy), glides onto the track point (x, y) in a
 * time that grows with the distance (EM_GLIDE_SPEED), so a figure a stalled
 * link froze catches up with its walk instead of jumping the stall's walk
 * at once. */
void glide_begin(RemoteEntity *e, float x, float y, double now) {
    const float dx = e->wx - x, dy = e->wy - y;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Written as a negated comparison because a NaN distance compares false against everything: it
    // leaves here too, instead of storing a NaN offset that each later frame would add to the
    // position.
    if (!(d > EM_GLIDE_MIN_TILES)) return; /* NaN too */
    double sec = (double)d / EM_GLIDE_SPEED;
    sec = sec < EM_GLIDE_MIN_SEC ? EM_GLIDE_MIN_SEC : (sec > EM_GLIDE_MAX_SEC ? EM_GLIDE_MAX_SEC : sec);
    // The offset points from the track to the shown figure, so track plus the whole offset is
    // exactly where the figure stands now. Fading the offset moves it onto the track even while
    // the track itself moves on.
    e->glide_dx = dx;
    e->glide_dy = dy;
    e->glide_start = now;
    e->glide_sec = sec;
}

/* How much of the glide's offset is still shown at now (1 down to 0, eased
 * in and out); the glide ends at 0. */
float glide_left(RemoteEntity *e, double now) {
    // A glide_sec of 0 means no glide is running, so a zeroed entity needs no other flag and the
    // division below never sees 0.
    if (!(e->glide_sec > 0.0)) return 0.0f;
    double u = (now - e->glide_start) / e->glide_sec;
    if (u >= 1.0) {
        e->glide_sec = 0.0;
        return 0.0f;
    }
    if (u < 0.0) u = 0.0;
    // One minus a smoothstep. A quarter of the way through, u = 0.25 gives 1 - 2.5 * 0.0625 =
    // 0.84; halfway it gives 0.5. The slope is zero at both ends, so the glide adds no sudden
    // change of speed.
    return (float)(1.0 - (3.0 - 2.0 * u) * u * u);
}

// Tries each source of position in order, and the first that applies returns, so the order of the
// blocks is their priority. A warp that ends this frame is the exception: it lands on the last
// record's place and falls through, letting a lower rung place the figure in the same frame.
void ladder(RemoteEntity *e, double now) {
    const bool local = e->entity_id == local_entity_id;
    if (e->warp_active) {
        // A missing or negative duration becomes a millisecond, which keeps the division defined
        // and ends the warp almost at once.
        double dur = e->warp_duration > 0.0 ? e->warp_duration : 0.001;
        double u = (now - e->warp_start_time) / dur;
        if (u >= 1.0) {
            e->warp_active = 0;
            e->wx = e->last_auth_wx;
            e->wy = e->last_auth_wy;
        } else {
            if (u < 0.0) u = 0.0;
            float s = (float)((3.0 - 2.0 * u) * u * u);
            // The target is read from last_auth each frame and not stored with the warp, so a
            // destination that changes during the glide is still reached at u = 1.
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
        // The walked position also becomes the last known one. When the path goes away, dead
        // reckoning holds its leash around this point and not around the place of an older record.
        e->last_auth_wx = s.wx;
        e->last_auth_wy = s.wy;
        e->last_auth_time = now;
        if (!s.walking) {
            g_mm_counters.walker_past_end++;
            e->anim_state = 0;
            if (e->entity_id >= 0 && e->entity_id <= ENTITY_PLAYER_ID_MAX)
                n_log(LOG_DEBUG, "walker[player eid=%d]: PAST-END at (%.2f,%.2f) wp_count=%d speed=%.2f", e->entity_id,
                      (double)s.wx, (double)s.wy, w->wp_count, (double)w->speed);
            // The path is dropped so that the next frame takes a lower rung. The ring and, for the
            // local player, the prediction are seeded after wx, wy and wz were set from the path's
            // last sample, so they carry on from where the walk ended.
            npc_path_walker_clear(w);
            seed_ring_now(e, now, 0);
            if (local) {
                csp_seed(s.wx, s.wy, e->wz, now);
            }
        }
        // Keeps dead reckoning on the path's position and tangent velocity while it is not the one
        // displaying, so it has current data if a later frame falls down to it.
        dr_set(e, s.wx, s.wy, s.tangent_vx, s.tangent_vy, now);
        return;
    }
    // Reached only once the prediction is seeded; until then the local player falls through to
    // dead reckoning, since the ring below is for the others.
    if (local && g_client_config.local_input_prediction && g_csp.seeded) {
        const double frame = now - g_csp.last_frame_t;
        g_csp.last_frame_t = now;
        g_csp.st = csp_walked_on(now);
        g_csp.last_step_t = now;
        /* the frame's walk, from where the last frame showed the player (a
         * record read in between keeps that place: it moves the correction) */
        csp_work_off(frame, g_csp.st.wx + g_csp.corr_x - e->wx, g_csp.st.wy + g_csp.corr_y - e->wy);
        csp_prune(now);
        e->wx = g_csp.st.wx + g_csp.corr_x;
        e->wy = g_csp.st.wy + g_csp.corr_y;
        e->wz = g_csp.st.wz;
        return;
    }
    // Needs the server clock, because snapshots are stamped in server time, and at least one
    // snapshot in the ring. An entity lacking either is dead reckoned.
    if (!local && g_client_config.interp_delay_enabled && have_sync() && e->interp.count > 0) {
        float delay = interp_buffer_delay_ms(&e->interp, (float)g_client_config.interp_delay_min_ms,
                                             (float)g_client_config.interp_delay_max_ms);
        double sms = server_ms(now);
        uint32_t s32 = interp_ms_to_u32(sms);
        const InterpSnap &newest = e->interp.ring[e->interp.head];
        /* the render time has reached the newest snapshot: nothing newer to show */
        const bool dry = (int32_t)(interp_ms_to_u32(sms - (double)delay) - newest.t_ms) >= 0;
        // Only frames whose newest snapshot is recent and has anim_state 1 are counted. An entity
        // in another state, or one long without snapshots, would otherwise swell the dry
        // percentage in the report.
        if ((int32_t)(s32 - newest.t_ms) < (int32_t)EM_INTERP_FRESH_MS && newest.anim_state == 1) {
            g_mm_counters.interp_frames++;
            if (dry) g_mm_counters.interp_dry_frames++;
        }
        InterpSnap out;
        if (interp_buffer_sample(&e->interp, &out, sms, delay)) {
            // A glide starts when one was asked for, or when the last sampled frame was dry and
            // the newest stamp has changed since. It has to run before wx and wy are overwritten,
            // as it measures from the position still on screen.
            if (e->glide_due || (e->interp_dry && newest.t_ms != e->interp_dry_t)) glide_begin(e, out.wx, out.wy, now);
            e->glide_due = 0;
            e->interp_dry = dry;
            e->interp_dry_t = newest.t_ms;
            const float k = glide_left(e, now);
            e->wx = out.wx + k * e->glide_dx;
            e->wy = out.wy + k * e->glide_dy;
            e->wz = out.wz;
            e->direction = out.direction;
            // A running attack (state 2) is not cut short by a snapshot saying 0 or 1 until
            // attack_anim_until has passed; any other state replaces it at once.
            if (!(e->anim_state == 2 && (out.anim_state == 0 || out.anim_state == 1) && e->attack_anim_until > 0.0 &&
                  now < e->attack_anim_until))
                e->anim_state = out.anim_state;
        }
        // Returns even when the ring gave no sample: the figure then stays where it was last
        // shown, and dead reckoning does not take over for that frame.
        return;
    }
    g_mm_counters.dr_frames++;
    // Without a dead reckoning object the entity keeps its last shown position.
    if (!e->dr) return;
    DR_VEC3 p;
    dr_entity_compute(e->dr, now, &p);
    double max_age = local ? EM_DR_LOCAL_AGE : EM_DR_REMOTE_AGE;
    float leash = local ? EM_DR_LOCAL_LEASH : EM_DR_REMOTE_LEASH;
    // While the last record is young enough the extrapolated point is used, but no farther than
    // the leash from that record. With a leash of 1 tile, an offset of (3, 4) has length 5 and
    // shrinks to (0.6, 0.8). Once the record is too old, the figure goes back to the recorded
    // place.
    if (now - e->last_auth_time <= max_age) {
        float dx = (float)p.x - e->last_auth_wx, dy = (float)p.y - e->last_auth_wy;
        float len = std::sqrt(dx * dx + dy * dy);
        // A non-finite extrapolation is replaced by the recorded position, so it cannot reach the
        // display.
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

// Compares this frame's shown position with the last one. The first sample and those of a dead
// entity only set the starting point, so neither an appearance nor a corpse counts as a step.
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
    // Moves above 2 tiles are taken as relocations: they restart the comparison and stay out of
    // the mean, the deviation and the maximum. Steps above 0.5 and up to 2 tiles count as pops.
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
        const float along = dx * e->mm_prev_dx + dy * e->mm_prev_dy;
        if (along < 0.0f) {
            /* how far the figure went back along its last step: a corner
             * turned inside one long frame (a loaded machine draws a few a
             * second) goes mostly sideways, a figure pulled back goes back */
            const double prev = std::sqrt((double)e->mm_prev_dx * e->mm_prev_dx + (double)e->mm_prev_dy * e->mm_prev_dy);
            // The dot product divided by the length of the previous step. After a step of (0.1,
            // 0), a step of (-0.05, 0.05) gives -0.005 / 0.1, so 0.05 tiles back, although the
            // step itself is 0.07 long.
            const double back = prev > 0.0 ? -(double)along / prev : step;
            ms.backsteps++;
            if (back > ms.backstep_max) ms.backstep_max = back;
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

void entity_manager_update(double now) {
    // The first update after a reset has no earlier time to measure from (-1), and a clock that
    // went back gives a negative span; both count as 0 ms, so no effect loses or gains time.
    double elapsed_ms = g_last_update_time < 0.0 ? 0.0 : (now - g_last_update_time) * 1000.0;
    if (elapsed_ms < 0.0) elapsed_ms = 0.0;
    g_last_update_time = now;
    for (int i = 0; i < entity_count; i++) {
        RemoteEntity *e = &entities[i];
        if (!e->active) continue;
        const bool local = e->entity_id == local_entity_id;
        float px = e->wx, py = e->wy;
        // Read before the ladder runs, because the path walker sets last_auth_time to now. Zero
        // means no timed record has placed the entity yet, and its first move is then not logged
        // as a jump.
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
        // The index advances only when the effect stays. remove_status moves the last effect into
        // slot k, and that one still needs its countdown this frame.
        for (int k = 0; k < e->status_effect_count;) {
            RemoteStatusEffect &se = e->status_effects[k];
            double r = (double)se.remaining_ms - elapsed_ms;
            // Converting a double outside the int range is undefined, so a huge time gap is cut
            // off first. The upper side needs no check, since elapsed_ms is never negative.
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

// Reading also resets, so each call covers the time since the previous one. Whoever needs the
// counters without ending that period uses entity_manager_motion_peek.
void entity_manager_motion_stats(MotionStats *local, MotionStats *remote, MotionCounters *counters) {
    if (local) *local = g_mm_local;
    if (remote) *remote = g_mm_remote;
    if (counters) *counters = g_mm_counters;
    entity_manager_motion_reset();
}

// Fetches through entity_manager_motion_stats and so starts a new measuring period as well.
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
        // Variance as the mean of squares less the square of the mean: steps of 0.1 and 0.3 give
        // 0.05 - 0.04 = 0.01, so a deviation of 0.1. Rounding can push it just under 0 when all
        // steps are equal, hence the guard at the square root.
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

// Describes the first active player in slot order who is not the local one. Returns 0 and leaves
// buf untouched when there is none; est_ms reads -1 without a server clock.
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
