/* Iso camera: the view onto the world as an offset in world pixels (the
 * space iso_map_to_screen_f gives) and a zoom; screen = (world + offset) *
 * zoom. Scrolls, zooms about the mouse, centres and follows. */
#include <algorithm>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_engine.h"

N_ISO_CAMERA *n_iso_camera_new(float zoom_min, float zoom_max) {
    N_ISO_CAMERA *cam = NULL;
    Malloc(cam, N_ISO_CAMERA, 1);
    if (!cam)
        return NULL;
    cam->x = 0.0f;
    cam->y = 0.0f;
    cam->zoom = 1.0f;
    cam->zoom_min = zoom_min;
    cam->zoom_max = zoom_max;
    return cam;
}

void n_iso_camera_free(N_ISO_CAMERA **cam) {
    __n_assert(cam && *cam, return );
    FreeNoLog(*cam);
}

void n_iso_camera_scroll(N_ISO_CAMERA *cam, float dx, float dy) {
    __n_assert(cam, return );
    cam->x += dx;
    cam->y += dy;
}

void n_iso_camera_zoom(N_ISO_CAMERA *cam, float dz, float mouse_x, float mouse_y) {
    __n_assert(cam, return );
    const float old = cam->zoom;
    cam->zoom = std::min(cam->zoom_max, std::max(cam->zoom_min, old + dz));
    /* The world point under the mouse, mouse / zoom - offset, stays put. */
    cam->x += mouse_x / cam->zoom - mouse_x / old;
    cam->y += mouse_y / cam->zoom - mouse_y / old;
}

namespace {
void centring_offset(const N_ISO_CAMERA *cam, float world_x, float world_y, float screen_w,
                     float screen_h, float *cx, float *cy) {
    *cx = screen_w / (2.0f * cam->zoom) - world_x;
    *cy = screen_h / (2.0f * cam->zoom) - world_y;
}
} // namespace

void n_iso_camera_center_on(N_ISO_CAMERA *cam, float world_x, float world_y, float screen_w,
                            float screen_h) {
    __n_assert(cam, return );
    centring_offset(cam, world_x, world_y, screen_w, screen_h, &cam->x, &cam->y);
}

void n_iso_camera_follow(N_ISO_CAMERA *cam, float target_x, float target_y, float screen_w,
                         float screen_h, float smoothing, float dt) {
    __n_assert(cam, return );
    float cx, cy;
    centring_offset(cam, target_x, target_y, screen_w, screen_h, &cx, &cy);
    const float t = std::min(1.0f, dt * smoothing);
    /* A full step lands exactly on the target offset; x + (cx - x) * 1 may
     * miss it by a rounding. */
    if (t >= 1.0f) {
        cam->x = cx;
        cam->y = cy;
        return;
    }
    cam->x += (cx - cam->x) * t;
    cam->y += (cy - cam->y) * t;
}

void n_iso_camera_screen_to_world(const N_ISO_CAMERA *cam, float sx, float sy, float *wx,
                                  float *wy) {
    __n_assert(cam, return );
    __n_assert(wx, return );
    __n_assert(wy, return );
    *wx = sx / cam->zoom - cam->x;
    *wy = sy / cam->zoom - cam->y;
}

void n_iso_camera_world_to_screen(const N_ISO_CAMERA *cam, float wx, float wy, float *sx,
                                  float *sy) {
    __n_assert(cam, return );
    __n_assert(sx, return );
    __n_assert(sy, return );
    *sx = (wx + cam->x) * cam->zoom;
    *sy = (wy + cam->y) * cam->zoom;
}
