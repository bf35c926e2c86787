/* Camera snap (see cam_snap.h). */
#include "render/cam_snap.h"

#include <cmath>

#include "core/client_config.h"

// Turns the camera position into a whole-pixel offset once per frame, comparing it with the
// previous frame's unrounded one to choose between rounding and flooring.
float g_cam_snap_x = 0, g_cam_snap_y = 0;

namespace {
float s_prev_x = 0, s_prev_y = 0;
int s_seeded = 0;
int s_last_stationary = 1;
} // namespace

void cam_snap_begin_frame(float cam_x, float cam_y, float zoom) {
    const float ux = cam_x * zoom, uy = cam_y * zoom;
    const int moved = s_seeded && (std::fabs(ux - s_prev_x) >= 0.5f || std::fabs(uy - s_prev_y) >= 0.5f);
    if (s_seeded && !moved && g_client_config.render_camera_snap) {
        g_cam_snap_x = std::round(ux);
        g_cam_snap_y = std::round(uy);
    } else {
        g_cam_snap_x = std::floor(ux);
        g_cam_snap_y = std::floor(uy);
    }
    s_last_stationary = !moved;
    // Stored on still frames too, so a steady drift of 0.4 px per frame counts as stationary
    // throughout.
    s_prev_x = ux;
    s_prev_y = uy;
    s_seeded = 1;
}

int cam_snap_is_stationary(void) { return s_last_stationary; }

void cam_snap_reset(void) {
    s_seeded = 0;
    s_last_stationary = 1;
    g_cam_snap_x = g_cam_snap_y = 0;
}
