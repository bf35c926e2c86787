/* Camera arithmetic of the in-world view: zoom easing about the pointer,
 * follow, edge scroll, drag and the map clamp. */
#include "world/camera_control.h"

#include <algorithm>
#include <cmath>

// Value-initialising first clears the drag state and its start points; the two fields set
// afterwards are those whose resting value is not zero.
void world_camera_init(WorldCamera *wc) {
    if (!wc) return;
    *wc = WorldCamera{};
    wc->target_zoom = 1.0f;
    wc->follow = 1;
}

float camera_target_zoom_step(float target, float delta) {
    return std::clamp(target + delta, CAMERA_ZOOM_MIN, CAMERA_ZOOM_MAX);
}

void camera_zoom_step(N_ISO_CAMERA *cam, float target, float frame_dt, float mouse_x, float mouse_y) {
    if (!cam) return;
    const float old = cam->zoom;
    // Easing covers a share of the gap each frame, so without this snap the zoom would keep
    // creeping towards the target.
    if (!(std::fabs(target - old) > CAMERA_ZOOM_EPSILON)) {
        cam->zoom = target;
        return;
    }
    // At 60 frames per second this is 8/60, so a zoom of 1 heading for 2 becomes about 1.13.
    // Frames of 0.125 s or longer land on the target instead of overshooting it.
    const float t = std::min(1.0f, CAMERA_EASE_RATE * frame_dt);
    float z = std::clamp(old + (target - old) * t, CAMERA_ZOOM_MIN, CAMERA_ZOOM_MAX);
    // The pointer shift divides by the old zoom, so a zoom not above zero is replaced without it.
    if (!(old > 0.0f)) {
        cam->zoom = z;
        return;
    }
    /* The world point under the pointer is mouse / zoom - offset: keep it. */
    cam->x += mouse_x / z - mouse_x / old;
    cam->y += mouse_y / z - mouse_y / old;
    cam->zoom = z;
}

void camera_follow_step(N_ISO_CAMERA *cam, float iso_x, float iso_y, float screen_w, float screen_h,
                        float frame_dt) {
    if (!cam || !(cam->zoom > 0.0f)) return;
    n_iso_camera_follow(cam, iso_x, iso_y, screen_w, screen_h, CAMERA_EASE_RATE, frame_dt);
}

int camera_edge_scroll(N_ISO_CAMERA *cam, float mx, float my, float screen_w, float screen_h, float frame_dt) {
    if (!cam || !(cam->zoom > 0.0f)) return 0;
    // Dividing by the zoom keeps the speed on screen constant: a 0.01 s frame moves 4 world pixels
    // at zoom 1 and 2 at zoom 2.
    const float step = CAMERA_EDGE_SPEED * frame_dt / cam->zoom;
    int moved = 0;
    if (mx < CAMERA_EDGE_BAND) cam->x += step, moved = 1;
    else if (mx > screen_w - CAMERA_EDGE_BAND) cam->x -= step, moved = 1;
    if (my < CAMERA_EDGE_BAND) cam->y += step, moved = 1;
    else if (my > screen_h - CAMERA_EDGE_BAND) cam->y -= step, moved = 1;
    return moved;
}

// One chunk at the origin with half tile 33 x 16.5 spans -990..1122 across and -264..1056 down.
CameraExtent camera_map_extent(const MapMeta *meta, float hw, float hh) {
    float x0 = 0, y0 = 0, w = 1, h = 1;
    if (meta) {
        x0 = 32.0f * (float)meta->origin_cx;
        y0 = 32.0f * (float)meta->origin_cy;
        w = std::max(1.0f, 32.0f * (float)meta->chunk_grid_w);
        h = std::max(1.0f, 32.0f * (float)meta->chunk_grid_h);
    }
    const float xn = x0 + w, yn = y0 + h;
    CameraExtent e;
    e.left = (x0 - yn + 1.0f) * hw + hw;
    e.right = (xn - y0 - 1.0f) * hw + 3.0f * hw;
    e.top = (x0 + y0) * hh - 16.0f * hh;
    e.bottom = (xn + yn - 2.0f) * hh + 2.0f * hh;
    return e;
}

namespace {
/* The offset along one axis: the map's [lo, hi] must cover the view of
 * `view` world pixels, or sit in its middle when it cannot. */
float clamp_axis(float off, float lo, float hi, float view) {
    // With lo -100, hi 100 and a view of 400 the offset is 200, leaving 100 pixels free on both
    // sides.
    if (hi - lo < view) return -(lo + hi - view) / 2.0f;
    // std::clamp needs ordered bounds, which the test above guarantees.
    return std::clamp(off, -(hi - view), -lo);
}
} // namespace

void camera_clamp(N_ISO_CAMERA *cam, const CameraExtent *ext, float screen_w, float screen_h) {
    if (!cam || !ext || !(cam->zoom > 0.0f)) return;
    cam->x = clamp_axis(cam->x, ext->left, ext->right, screen_w / cam->zoom);
    cam->y = clamp_axis(cam->y, ext->top, ext->bottom, screen_h / cam->zoom);
}

void camera_drag_begin(WorldCamera *wc, const N_ISO_CAMERA *cam, float mx, float my) {
    if (!wc || !cam) return;
    wc->drag_active = 1;
    wc->follow = 0;
    wc->drag_start_mx = mx;
    wc->drag_start_my = my;
    wc->drag_start_cx = cam->x;
    wc->drag_start_cy = cam->y;
}

void camera_drag_move(const WorldCamera *wc, N_ISO_CAMERA *cam, float mx, float my) {
    if (!wc || !cam || !wc->drag_active || !(cam->zoom > 0.0f)) return;
    // Working from the start point rather than the last move keeps rounding and clamping from
    // adding up over a long drag.
    cam->x = wc->drag_start_cx + (mx - wc->drag_start_mx) / cam->zoom;
    cam->y = wc->drag_start_cy + (my - wc->drag_start_my) / cam->zoom;
}
