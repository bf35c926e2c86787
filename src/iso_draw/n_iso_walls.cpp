/* Iso drawing: the two hooks (colour filter, line jitter), and what gives
 * raised cells and floating segments a solid look: shaded wall faces,
 * outlines of the visible top edges with their corner drops and underside,
 * and tiles warped onto four corners of smoothed terrain. */
#include <algorithm>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_draw.h"

namespace {

IsoPrimitiveColorFilter g_color_filter = NULL;
IsoLineJitterCompensationFn g_line_jitter = NULL;

/* Shade of the two front faces relative to the terrain's wall colour: the SE
 * face catches more light than the SW one. */
constexpr float SE_FACE_SHADE = 0.55f;
constexpr float SW_FACE_SHADE = 0.35f;
constexpr float WALL_EDGE_THICKNESS = 1.0f;
constexpr float BORDER_THICKNESS = 1.5f;

struct Rgb {
    float r, g, b;
};

Rgb wall_base(int wall_terrain) {
    switch (wall_terrain) {
    case 0: return {0.7f, 0.25f, 0.1f};
    case 1: return {0.5f, 0.45f, 0.35f};
    case 2: return {0.6f, 0.55f, 0.45f};
    default: return {0.4f, 0.35f, 0.3f};
    }
}

ALLEGRO_COLOR face_colour(Rgb base, float shade, float brightness) {
    const float k = shade * brightness;
    return iso_apply_primitive_color_filter(al_map_rgba_f(base.r * k, base.g * k, base.b * k, 1));
}

void fill_quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
               ALLEGRO_COLOR c) {
    ALLEGRO_VERTEX v[4] = {
        {x0, y0, 0, 0, 0, c}, {x1, y1, 0, 0, 0, c}, {x2, y2, 0, 0, 0, c}, {x3, y3, 0, 0, 0, c}};
    al_draw_prim(v, NULL, NULL, 0, 4, ALLEGRO_PRIM_TRIANGLE_FAN);
}

/* A wall or border line with the frame's jitter taken off both ends. */
void jittered_line(float x0, float y0, float x1, float y1, float jx, float jy, ALLEGRO_COLOR c,
                   float thickness) {
    al_draw_line(x0 - jx, y0 - jy, x1 - jx, y1 - jy, c, thickness);
}

} // namespace

void iso_set_primitive_color_filter(IsoPrimitiveColorFilter fn) { g_color_filter = fn; }

ALLEGRO_COLOR iso_apply_primitive_color_filter(ALLEGRO_COLOR c) {
    return g_color_filter ? g_color_filter(c) : c;
}

void iso_set_line_jitter_compensation(IsoLineJitterCompensationFn fn) { g_line_jitter = fn; }

void iso_apply_line_jitter_compensation(float *dx, float *dy) {
    float x = 0.0f, y = 0.0f;
    if (g_line_jitter)
        g_line_jitter(&x, &y);
    if (dx)
        *dx = x;
    if (dy)
        *dy = y;
}

void _draw_segment_sides(const ISO_MAP *map, float east_x, float east_y, float south_x,
                         float south_y, float west_x, float west_y, int mx, int my, int seg_bottom,
                         int seg_top, float lift, float height_brightness,
                         int wall_terrain_override) {
    __n_assert(map, return );
    const int wall_terrain =
        wall_terrain_override >= 0 ? wall_terrain_override : iso_map_get_terrain(map, mx, my);
    const Rgb base = wall_base(wall_terrain);
    const ALLEGRO_COLOR se_col = face_colour(base, SE_FACE_SHADE, height_brightness);
    const ALLEGRO_COLOR sw_col = face_colour(base, SW_FACE_SHADE, height_brightness);
    const ALLEGRO_COLOR edge_col = al_map_rgba(0, 0, 0, 80);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);

    int se_h = 0, sw_h = 0;
    _iso_segment_face_heights(map, mx, my, seg_bottom, seg_top, &se_h, &sw_h);
    float jx, jy;
    iso_apply_line_jitter_compensation(&jx, &jy);
    if (se_h >= 1) {
        const float d = (float)se_h * lift;
        fill_quad(east_x, east_y, south_x, south_y, south_x, south_y + d, east_x, east_y + d,
                  se_col);
        jittered_line(east_x, east_y + d, south_x, south_y + d, jx, jy, edge_col,
                      WALL_EDGE_THICKNESS);
    }
    if (sw_h >= 1) {
        const float d = (float)sw_h * lift;
        fill_quad(south_x, south_y, west_x, west_y, west_x, west_y + d, south_x, south_y + d,
                  sw_col);
        jittered_line(west_x, west_y + d, south_x, south_y + d, jx, jy, edge_col,
                      WALL_EDGE_THICKNESS);
    }
}

void _draw_height_borders(const ISO_MAP *map, int mx, int my, int seg_idx, int seg_bottom,
                          int seg_top, int has_underside_face, const float *vx, const float *vy,
                          float lift) {
    __n_assert(map, return );
    __n_assert(vx, return );
    __n_assert(vy, return );
    const ISO_VISIBLE_EDGES v = iso_map_get_visible_edges_segment(map, mx, my, seg_idx);
    const bool any_edge = v.draw_nw || v.draw_ne || v.draw_se || v.draw_sw;
    const bool underside = v.draw_underside && has_underside_face;
    if (!any_edge && !underside)
        return;

    float jx, jy;
    iso_apply_line_jitter_compensation(&jx, &jy);
    const ALLEGRO_COLOR c = al_map_rgba(0, 0, 0, 200);
    enum { N, E, S, W };
    const auto line = [&](int a, int b, float drop) {
        jittered_line(vx[a], vy[a] + drop, vx[b], vy[b] + drop, jx, jy, c, BORDER_THICKNESS);
    };
    if (v.draw_se)
        line(E, S, 0);
    if (v.draw_sw)
        line(S, W, 0);
    if (v.draw_nw)
        line(N, W, 0);
    if (v.draw_ne)
        line(N, E, 0);

    /* Corner drops: from a visible edge whose neighbour stands lower, down
     * to that neighbour's top (not below the span's base); the longer of
     * the two sides meeting at the corner. */
    const int tW = v.neighbor_top_nw, tN = v.neighbor_top_ne, tE = v.neighbor_top_se,
              tS = v.neighbor_top_sw;
    const auto clampb = [seg_bottom](int t) { return std::max(seg_bottom, t); };
    const auto drop = [&](int draw, int side_top, int other_top) {
        if (!draw || clampb(side_top) >= seg_top || seg_top == other_top)
            return 0.0f;
        return (float)(seg_top - clampb(side_top)) * lift;
    };
    const float drop_e = std::max(drop(v.draw_ne, tN, tE), drop(v.draw_se, tE, tN));
    const float drop_s = std::max(drop(v.draw_se, tE, tS), drop(v.draw_sw, tS, tE));
    const float drop_w = std::max(drop(v.draw_sw, tS, tW), drop(v.draw_nw, tW, tS));
    const float dx[3] = {vx[E], vx[S], vx[W]}, dy[3] = {vy[E], vy[S], vy[W]};
    const float len[3] = {drop_e, drop_s, drop_w};
    for (int i = 0; i < 3; i++)
        if (len[i] > 0)
            jittered_line(dx[i], dy[i], dx[i], dy[i] + len[i], jx, jy, c, BORDER_THICKNESS);

    if (underside) {
        const float down = (float)(seg_top - seg_bottom) * lift;
        line(E, S, down);
        line(S, W, down);
    }
}

void _draw_tile_warped(ALLEGRO_BITMAP *bmp, const float *vx, const float *vy, int tile_w,
                       int tile_h, ALLEGRO_COLOR tint) {
    __n_assert(bmp, return );
    __n_assert(vx, return );
    __n_assert(vy, return );
    /* A sub-bitmap (an atlas view) is drawn from its parent's texture at its
     * own offset; the primitives take texture coordinates in the parent. */
    ALLEGRO_BITMAP *tex = bmp;
    float ox = 0.0f, oy = 0.0f;
    if (al_is_sub_bitmap(bmp)) {
        tex = al_get_parent_bitmap(bmp);
        ox = (float)al_get_bitmap_x(bmp);
        oy = (float)al_get_bitmap_y(bmp);
    }
    const float w = (float)tile_w, h = (float)tile_h;
    const float u[4] = {w / 2 + ox, w + ox, w / 2 + ox, ox};
    const float t[4] = {oy, h / 2 + oy, h + oy, h / 2 + oy};
    const int tri[6] = {0, 1, 2, 0, 2, 3}; /* (N, E, S) and (N, S, W) */
    ALLEGRO_VERTEX v[6];
    for (int i = 0; i < 6; i++)
        v[i] = {vx[tri[i]], vy[tri[i]], 0, u[tri[i]], t[tri[i]], tint};
    al_draw_prim(v, NULL, tex, 0, 6, ALLEGRO_PRIM_TRIANGLE_LIST);
}
