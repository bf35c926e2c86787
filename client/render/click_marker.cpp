/* The click-to-move marker (see click_marker.h). */
#include "render/click_marker.h"

#include <allegro5/allegro_primitives.h>

#include <cmath>

#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "render/world_buffer.h"

namespace {
constexpr float kHalfW = 33.0f, kHalfH = 16.5f; /* the projection before a map has one */
bool g_drawn = false;
float g_x = 0, g_y = 0;
} // namespace

void click_marker_draw(float wx, float wy, float wz, float zoom, double age) {
    float hw = kHalfW, hh = kHalfH;
    map_renderer_get_projection(&hw, &hh);
    float sx = 0, sy = 0;
    /* the world point through this frame's camera: a point kept on the
     * screen instead would stay put while the world slides under it */
    iso_world_overlay_to_screen(wx, wy, wz, hw, hh, zoom, g_cam_snap_x, g_cam_snap_y, &sx, &sy);
    const float a = 0.5f + 0.3f * std::sin(CLICK_MARKER_PULSE * (float)age);
    const float s = CLICK_MARKER_HALF * zoom;
    const ALLEGRO_COLOR c = al_map_rgba_f(0.4f * a, 0.9f * a, 0.4f * a, a);
    al_draw_filled_triangle(sx - s, sy - s, sx + s, sy - s, sx, sy, c);
    al_draw_filled_triangle(sx - s, sy + s, sx + s, sy + s, sx, sy, c);
    g_frame_draw_calls += 2;
    g_drawn = true;
    g_x = sx;
    g_y = sy;
}

int click_marker_last(float *sx, float *sy) {
    if (!g_drawn) return 0;
    if (sx) *sx = g_x;
    if (sy) *sy = g_y;
    return 1;
}

void click_marker_forget(void) { g_drawn = false; }
