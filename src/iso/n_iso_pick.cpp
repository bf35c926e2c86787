/* Iso engine: conversions between map space (cells, fractional points,
 * height units) and screen space under the map's projection, and picking of
 * the cell under a screen point over raised terrain. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_engine.h"

namespace {

/* Times the refinement on smoothed terrain re-reads the height under the
 * moving point; three steps settle within a pixel on slopes of one unit. */
constexpr int ISO_PICK_REFINE_STEPS = 3;
/* Keeps a clamped fraction inside the last cell instead of on its far edge. */
constexpr float ISO_EDGE_EPSILON = 0.0001f;

/* floor() as an int that stays defined for any float a caller passes
 * (screen points from the mouse, NaN from a broken projection). */
int floor_to_int(float v) {
    if (!(v == v))
        return INT_MIN;
    const double f = std::floor((double)v);
    if (f <= (double)INT_MIN)
        return INT_MIN;
    if (f >= (double)INT_MAX)
        return INT_MAX;
    return (int)f;
}

bool in_map(const ISO_MAP *map, int mx, int my) {
    return mx >= 0 && mx < map->width && my >= 0 && my < map->height;
}

/* Truncates a local pixel coordinate when it lies in 0..size-1 after
 * truncation; false (and no cast of an out-of-range float) otherwise. */
bool local_pixel(float v, int size, int *out) {
    if (!(v > -1.0f) || !(v < (float)size))
        return false;
    *out = (int)v;
    return true;
}

/* The search behind both picking calls. On a hit stores the cell and the
 * unrefined fraction and returns true; otherwise leaves them alone. */
bool pick_raised(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx, int *my,
                 float *fx, float *fy) {
    const float hw = map->proj.half_w, hh = map->proj.half_h, tl = map->proj.tile_lift;
    const float X = sx / (2.0f * hw);
    for (int h = map->max_height; h >= 0; h--) {
        const float Yh = ((float)h * tl + sy) / (2.0f * hh);
        const float fx_h = X + Yh - 1.0f, fy_h = Yh - X + 1.0f;
        const int tmx = floor_to_int(fx_h), tmy = floor_to_int(fy_h);
        if (!in_map(map, tmx, tmy))
            continue;
        if (iso_map_get_height(map, tmx, tmy) != h)
            continue;
        const float lx = (sx - ((float)(tmx - tmy) * hw + hw)) / (2.0f * hw) * (float)tile_w;
        const float ly =
            (sy - ((float)(tmx + tmy) * hh - (float)h * tl)) / (2.0f * hh) * (float)tile_h;
        int lpx, lpy;
        if (!local_pixel(lx, tile_w, &lpx) || !local_pixel(ly, tile_h, &lpy))
            continue;
        if (!iso_is_in_diamond(lpx, lpy, tile_w, tile_h))
            continue;
        *mx = tmx;
        *my = tmy;
        *fx = fx_h;
        *fy = fy_h;
        return true;
    }
    return false;
}

/* Both picking calls: the raised hit or the flat fallback. */
void pick(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx, int *my,
          float *out_fx, float *out_fy) {
    float fx = 0.0f, fy = 0.0f;
    int hx = 0, hy = 0;
    if (!pick_raised(map, sx, sy, tile_w, tile_h, &hx, &hy, &fx, &fy)) {
        const float X = sx / (2.0f * map->proj.half_w);
        const float Y0 = sy / (2.0f * map->proj.half_h);
        const float fx0 = X + Y0 - 1.0f, fy0 = Y0 - X + 1.0f;
        *mx = floor_to_int(fx0);
        *my = floor_to_int(fy0);
        /* Unclamped: callers compare the fallback with the map themselves. */
        if (out_fx)
            *out_fx = fx0;
        if (out_fy)
            *out_fy = fy0;
        return;
    }
    *mx = hx;
    *my = hy;
    if (!out_fx && !out_fy)
        return;

    const float w_max = (float)map->width - ISO_EDGE_EPSILON;
    const float h_max = (float)map->height - ISO_EDGE_EPSILON;
    if (map->smooth_height) {
        const float X = sx / (2.0f * map->proj.half_w);
        for (int i = 0; i < ISO_PICK_REFINE_STEPS; i++) {
            const float H = iso_map_interpolate_height(map, fx, fy);
            const float Yp = (H * map->proj.tile_lift + sy) / (2.0f * map->proj.half_h);
            fx = std::clamp(X + Yp - 1.0f, (float)hx, std::min(w_max, (float)hx + 1.0f));
            fy = std::clamp(Yp - X + 1.0f, (float)hy, std::min(h_max, (float)hy + 1.0f));
        }
    }
    if (out_fx)
        *out_fx = std::clamp(fx, 0.0f, w_max);
    if (out_fy)
        *out_fy = std::clamp(fy, 0.0f, h_max);
}

} // namespace

void iso_map_to_screen(const ISO_MAP *map, int mx, int my, float h, float *sx, float *sy) {
    __n_assert(map, return );
    __n_assert(sx, return );
    __n_assert(sy, return );
    *sx = (float)(mx - my) * map->proj.half_w + map->proj.half_w;
    *sy = (float)(mx + my) * map->proj.half_h - h * map->proj.tile_lift;
}

void iso_map_to_screen_f(const ISO_MAP *map, float fmx, float fmy, float h, float *sx, float *sy) {
    __n_assert(map, return );
    __n_assert(sx, return );
    __n_assert(sy, return );
    *sx = (fmx - fmy) * map->proj.half_w + 2.0f * map->proj.half_w;
    *sy = (fmx + fmy) * map->proj.half_h - h * map->proj.tile_lift;
}

void iso_corner_to_screen(const ISO_MAP *map, float cx, float cy, float fh, float cam_px,
                          float cam_py, float zoom, float *sx, float *sy) {
    __n_assert(map, return );
    __n_assert(sx, return );
    __n_assert(sy, return );
    *sx = ((cx - cy) * map->proj.half_w + 2.0f * map->proj.half_w) * zoom + cam_px;
    *sy = ((cx + cy) * map->proj.half_h - fh * map->proj.tile_lift) * zoom + cam_py;
}

void iso_screen_to_map(const ISO_MAP *map, float sx, float sy, int *mx, int *my) {
    __n_assert(map, return );
    __n_assert(mx, return );
    __n_assert(my, return );
    const float X = sx / (2.0f * map->proj.half_w);
    const float Y = sy / (2.0f * map->proj.half_h);
    *mx = floor_to_int(X + Y - 1.0f);
    *my = floor_to_int(Y - X + 1.0f);
}

namespace {
/* The diamond distance d of a pixel; > 1 outside the inscribed diamond. */
float diamond_d(int px, int py, int tile_w, int tile_h) {
    const float cw = (float)tile_w / 2.0f, ch = (float)tile_h / 2.0f;
    return std::fabs((float)px + 0.5f - cw) / cw + std::fabs((float)py + 0.5f - ch) / ch;
}
} // namespace

int iso_is_in_diamond(int px, int py, int tile_w, int tile_h) {
    if (tile_w < 1 || tile_h < 1)
        return 0;
    return diamond_d(px, py, tile_w, tile_h) <= 1.0f ? 1 : 0;
}

float iso_diamond_dist(int px, int py, int tile_w, int tile_h) {
    if (tile_w < 1 || tile_h < 1)
        return 0.0f;
    const float d = diamond_d(px, py, tile_w, tile_h);
    return d <= 1.0f ? 1.0f - d : 0.0f;
}

float iso_map_interpolate_height(const ISO_MAP *map, float fx, float fy) {
    __n_assert(map, return 0.0f);
    /* fmax/fmin rather than clamp: a NaN point reads cell (0, 0). */
    fx = std::fmin(std::fmax(fx, 0.0f), (float)map->width - ISO_EDGE_EPSILON);
    fy = std::fmin(std::fmax(fy, 0.0f), (float)map->height - ISO_EDGE_EPSILON);
    if (!(fx == fx))
        fx = 0.0f;
    if (!(fy == fy))
        fy = 0.0f;
    const int ix = std::min((int)fx, map->width - 1), iy = std::min((int)fy, map->height - 1);
    const float tx = fx - (float)ix, ty = fy - (float)iy;
    const int ix1 = ix + 1 < map->width ? ix + 1 : ix;
    const int iy1 = iy + 1 < map->height ? iy + 1 : iy;
    const auto H = [map](int x, int y) { return (float)map->heightmap[x + y * map->width]; };
    const float top = H(ix, iy) + (H(ix1, iy) - H(ix, iy)) * tx;
    const float bottom = H(ix, iy1) + (H(ix1, iy1) - H(ix, iy1)) * tx;
    return top + (bottom - top) * ty;
}

void iso_screen_to_map_height(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h,
                              int *mx, int *my) {
    __n_assert(map, return );
    __n_assert(mx, return );
    __n_assert(my, return );
    pick(map, sx, sy, tile_w, tile_h, mx, my, nullptr, nullptr);
}

void iso_screen_to_map_height_f(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h,
                                int *mx, int *my, float *out_fx, float *out_fy) {
    __n_assert(map, return );
    __n_assert(mx, return );
    __n_assert(my, return );
    pick(map, sx, sy, tile_w, tile_h, mx, my, out_fx, out_fy);
}
