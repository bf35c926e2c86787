/* The local player's prediction: its own direction changes, kept for a
 * while, step the movement the server runs every drawn frame, and each of
 * its records from the server is reconciled by replaying those changes from
 * the record's time (however late a stalled link delivered it); what
 * differs is shown as a correction worked off without turning a walk back. */
#include <cmath>
#include <cstring>

#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "state/entity_manager_internal.h"

using namespace entity_manager_internal;

namespace {

void csp_drop_oldest() {
    g_csp.ring_base_dir = g_csp.ring[0].dir;
    std::memmove(g_csp.ring, g_csp.ring + 1, sizeof(CspTransition) * (size_t)(g_csp.ring_n - 1));
    g_csp.ring_n--;
}

} // namespace

namespace entity_manager_internal {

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
    g_csp.last_step_t = g_csp.last_frame_t = now;
}

MoveSimState csp_walked_on(double now) {
    MoveSimState st = g_csp.st;
    const double dt = now - g_csp.last_step_t;
    if (dt > 0.0 && dt < EM_CSP_MAX_STEP_SEC && dir_is_valid(g_csp.held_dir)) csp_step(&st, g_csp.held_dir, dt);
    return st;
}

void csp_step(MoveSimState *st, int dir, double dt) {
    if (!dir_is_valid(dir) || !(dt > 0.0)) return;
    MoveSimFlags fl;
    while (dt > 0.0) {
        const double step = dt < EM_CSP_SUBSTEP_SEC ? dt : EM_CSP_SUBSTEP_SEC;
        move_sim_step(st, dir, g_local_pred_speed, (float)step, map_renderer_move_sim_tile, nullptr, &fl);
        dt -= step;
    }
}

void csp_work_off(double dt, float walk_x, float walk_y) {
    const float len = std::sqrt(g_csp.corr_x * g_csp.corr_x + g_csp.corr_y * g_csp.corr_y);
    if (!(len > 0.0f) || !std::isfinite(len)) {
        g_csp.corr_x = g_csp.corr_y = 0.0f;
        return;
    }
    if (!(dt > 0.0)) return;
    float take = (float)dt * EM_CORR_RATE;
    if (take > len) take = len;
    /* the display moves by -corr as it is worked off: against the walk it
     * may take only a share of the frame's walk, so the figure never turns
     * back */
    const float ux = -g_csp.corr_x / len, uy = -g_csp.corr_y / len;
    const float walk = std::sqrt(walk_x * walk_x + walk_y * walk_y);
    if (walk > 0.0f) {
        const float against = -(ux * walk_x + uy * walk_y) / walk;
        if (against > 0.0f && take * against > EM_CORR_BACK_SHARE * walk) take = EM_CORR_BACK_SHARE * walk / against;
    }
    g_csp.corr_x += ux * take;
    g_csp.corr_y += uy * take;
    if (take >= len) g_csp.corr_x = g_csp.corr_y = 0.0f;
}

MoveSimState csp_replay(float x, float y, float z, uint32_t snap_ms, double now) {
    csp_prune(now);
    double t = now;
    if (have_sync()) {
        double age = (double)(int32_t)(interp_ms_to_u32(server_ms(now)) - snap_ms) / 1000.0;
        if (age >= 0.001) t = now - (age > EM_CSP_KEEP_SEC ? EM_CSP_KEEP_SEC : age);
        /* a full ring may have dropped a change younger than that */
        if (g_csp.ring_n >= CSP_RING_SIZE && t < g_csp.ring[0].t) t = g_csp.ring[0].t;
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
    return st;
}

void csp_reconcile(const MoveSimState &replayed, const MoveSimState &on, double now) {
    /* both at now: a record read seconds after the last frame (the machine
     * held it up) is measured against where the walk has gone since, and
     * the next frame walks on from now, not over those seconds again */
    float cx = (on.wx + g_csp.corr_x) - replayed.wx;
    float cy = (on.wy + g_csp.corr_y) - replayed.wy;
    if (!std::isfinite(cx) || !std::isfinite(cy)) cx = cy = 0.0f;
    g_csp.corr_x = cx;
    g_csp.corr_y = cy;
    g_csp.st = replayed;
    g_csp.last_step_t = now;
}

} // namespace entity_manager_internal

void entity_manager_set_local_speed_mult(float mult) {
    if (!(mult >= 1.0f && mult <= EM_SPEED_MULT_MAX)) mult = 1.0f;
    if (mult == local_speed_mult) return;
    g_local_pred_speed = g_local_pred_speed / local_speed_mult * mult;
    local_speed_mult = mult;
}

float entity_manager_local_speed_mult(void) { return local_speed_mult; }

void entity_manager_local_input_sent(double now) { g_csp.last_sent_t = now; }

void entity_manager_local_input(int direction, double now) {
    if (direction == g_csp.held_dir) return;
    g_csp.held_dir = direction;
    csp_prune(now);
    if (g_csp.ring_n >= CSP_RING_SIZE) csp_drop_oldest();
    g_csp.ring[g_csp.ring_n].t = now;
    g_csp.ring[g_csp.ring_n].dir = direction;
    g_csp.ring_n++;
}
