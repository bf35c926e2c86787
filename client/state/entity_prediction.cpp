/* The local player's prediction: its own direction changes, kept for a
 * moment, step the movement the server runs every drawn frame, and each of
 * its records from the server is reconciled by replaying those changes from
 * the record's time; what differs is shown as a correction that fades. */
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

} // namespace entity_manager_internal

void entity_manager_set_local_speed_mult(float mult) {
    if (!(mult >= 1.0f && mult <= EM_SPEED_MULT_MAX)) mult = 1.0f;
    if (mult == local_speed_mult) return;
    g_local_pred_speed = g_local_pred_speed / local_speed_mult * mult;
    local_speed_mult = mult;
}

float entity_manager_local_speed_mult(void) { return local_speed_mult; }

void entity_manager_local_input(int direction, double now) {
    if (direction == g_csp.held_dir) return;
    g_csp.held_dir = direction;
    csp_prune(now);
    if (g_csp.ring_n >= CSP_RING_SIZE) csp_drop_oldest();
    g_csp.ring[g_csp.ring_n].t = now;
    g_csp.ring[g_csp.ring_n].dir = direction;
    g_csp.ring_n++;
}
