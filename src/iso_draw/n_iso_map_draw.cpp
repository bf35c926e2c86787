/* Iso drawing: iso_map_draw, the three passes over the map's cached depth
 * order. Pass 1 draws the flat ground (tops, transitions, overlays, hover
 * and grid) batched under one bitmap hold; pass 2 interleaves the caller's
 * objects by depth with what rises above the ground (raised columns with
 * their walls and borders, and the floating segments), so a wall hides a
 * figure behind it and not one in front; pass 3 redraws, ghosted and
 * clipped, the objects that taller cells in front hide. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_draw.h"

double n_iso_setup_us = 0.0, n_iso_pass1_us = 0.0, n_iso_pass2_us = 0.0, n_iso_pass3_us = 0.0;

namespace {

/* Terrains whose transitions are drawn; more would cost a draw per terrain
 * per cell for little visible gain. */
constexpr int MAX_TRANSITION_TERRAINS = 16;
/* Tile size assumed when the first terrain has no bitmap. */
constexpr int DEFAULT_TILE_W = 64, DEFAULT_TILE_H = 32;
constexpr int OBJECT_SCRATCH_START = 64;
constexpr float NO_OCCLUSION_Y = 1e9f;
/* Shade of a floating segment's underside. */
constexpr float UNDERSIDE_SHADE = 0.65f;
constexpr float HOVER_THICKNESS = 1.5f;
constexpr float GRID_THICKNESS = 1.0f;
constexpr float GRID_DOT_RADIUS = 2.0f;

IsoEntryDrawSeam g_seam = NULL;
void *g_seam_user = NULL;

/* The pass-1 switches, read from the environment once per process. */
struct Switches {
    bool hold = true;
    bool hold_per_tile = false;
    bool no_transitions = false;
    bool no_overlay = false;
    bool no_height_borders = false;
    bool no_hover_grid = false;
    long tile_limit = 0;
    bool force_alpha = false;
};

bool env_is_one(const char *name) {
    const char *v = getenv(name);
    return v && v[0] == '1';
}

const Switches &switches() {
    static const Switches s = [] {
        Switches r;
        const char *hold = getenv("VASKORO_PASS1_HOLD");
        r.hold = !(hold && hold[0] == '0');
        r.hold_per_tile = env_is_one("VASKORO_PASS1_HOLD_PER_TILE");
        r.no_transitions = env_is_one("VASKORO_PASS1_NO_TRANSITIONS");
        r.no_overlay = env_is_one("VASKORO_PASS1_NO_OVERLAY");
        r.no_height_borders = env_is_one("VASKORO_PASS1_NO_HEIGHT_BORDERS");
        r.no_hover_grid = env_is_one("VASKORO_PASS1_NO_HOVER_GRID");
        const char *lim = getenv("VASKORO_PASS1_TILE_LIMIT");
        r.tile_limit = (lim && lim[0] >= '0' && lim[0] <= '9') ? strtol(lim, NULL, 10) : 0;
        r.force_alpha = env_is_one("VASKORO_PASS1_FORCE_ALPHA");
        return r;
    }();
    return s;
}

/* Object scratch: sorted order, screen x, screen y; one capacity, doubled
 * from 64 and never shrunk. */
int *g_obj_order = NULL;
float *g_obj_sx = NULL, *g_obj_sy = NULL;
int g_obj_cap = 0;

bool grow_object_scratch(int need) {
    if (need <= g_obj_cap)
        return true;
    int cap = g_obj_cap > 0 ? g_obj_cap : OBJECT_SCRATCH_START;
    while (cap < need)
        cap = cap > INT_MAX / 2 ? need : cap * 2;
    int *order = (int *)realloc(g_obj_order, (size_t)cap * sizeof(int));
    if (order)
        g_obj_order = order;
    float *sx = order ? (float *)realloc(g_obj_sx, (size_t)cap * sizeof(float)) : NULL;
    if (sx)
        g_obj_sx = sx;
    float *sy = sx ? (float *)realloc(g_obj_sy, (size_t)cap * sizeof(float)) : NULL;
    if (sy)
        g_obj_sy = sy;
    if (!sy) {
        n_log(LOG_ERR, "iso_map_draw: object buffer realloc failed");
        return false;
    }
    g_obj_cap = cap;
    return true;
}

void premul_blender() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); }
void straight_blender() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA); }

int floor_to_int(float v) {
    if (!(v == v))
        return 0;
    const double f = std::floor((double)v);
    if (f <= (double)INT_MIN)
        return INT_MIN;
    if (f >= (double)INT_MAX)
        return INT_MAX;
    return (int)f;
}

/* Depth key of an object, comparable with an entry's (mx + my, bottom, my,
 * mx); the sum in 64 bits so extreme positions cannot overflow. */
struct Key {
    long long sum;
    int z, y, x;
};
Key object_key(const N_ISO_OBJECT &o) {
    const int x = floor_to_int(o.fx), y = floor_to_int(o.fy);
    return Key{(long long)x + y, floor_to_int(o.fz), y, x};
}
bool key_less(const Key &a, const Key &b) {
    if (a.sum != b.sum)
        return a.sum < b.sum;
    if (a.z != b.z)
        return a.z < b.z;
    if (a.y != b.y)
        return a.y < b.y;
    return a.x < b.x;
}

/* What every pass needs of one call. */
struct Ctx {
    ISO_MAP *map;
    ALLEGRO_BITMAP **tiles;
    ALLEGRO_BITMAP ***trans;
    int num_masks;
    ALLEGRO_BITMAP **overlays;
    int num_overlays;
    float cam_px, cam_py, zoom;
    int screen_w, screen_h;
    int player_mode;
    float hw, hh, tl;
    int tile_w, tile_h;
    float draw_w, draw_h;
    const Switches *sw;
};

/* Screen x, y of grid corner (cx, cy) at height h. */
void corner(const Ctx &c, float cx, float cy, float h, float *sx, float *sy) {
    *sx = ((cx - cy) * c.hw + 2.0f * c.hw) * c.zoom + c.cam_px;
    *sy = ((cx + cy) * c.hh - h * c.tl) * c.zoom + c.cam_py;
}

/* The projected N, E, S, W corners of a cell with its corner heights. */
struct Quad {
    float x[4], y[4];
};
Quad project(const Ctx &c, int mx, int my, const float h[4]) {
    Quad q;
    const float fx = (float)mx, fy = (float)my;
    corner(c, fx, fy, h[0], &q.x[0], &q.y[0]);
    corner(c, fx + 1, fy, h[1], &q.x[1], &q.y[1]);
    corner(c, fx + 1, fy + 1, h[2], &q.x[2], &q.y[2]);
    corner(c, fx, fy + 1, h[3], &q.x[3], &q.y[3]);
    return q;
}

bool culled(const Ctx &c, const Quad &q, int top) {
    const float max_y = *std::max_element(q.y, q.y + 4);
    const float min_y = *std::min_element(q.y, q.y + 4);
    const float reach = (float)std::max(top, c.map->max_height) * c.tl * c.zoom;
    return q.x[1] < 0 || q.x[3] > (float)c.screen_w || max_y + reach < 0 ||
           min_y > (float)c.screen_h;
}

/* A terrain that may index the caller's arrays: range-checked here because
 * chunk files keep ground ids as written. -1 when there are no terrains. */
int clamp_terrain(const ISO_MAP *map, int t) {
    if (map->num_terrains <= 0)
        return -1;
    return std::clamp(t, 0, map->num_terrains - 1);
}

/* Top-face and wall terrain of an entry: the segment's own tiles when set
 * and in range, else the cell terrain, clamped for the top face (it indexes
 * tile_bitmaps) and kept as stored for the walls (it only picks a colour). */
void entry_terrains(const ISO_MAP *map, const ISO_DRAW_ENTRY &e, int *top_t, int *wall_t) {
    const int raw = iso_map_get_terrain(map, e.mx, e.my);
    *top_t = clamp_terrain(map, raw);
    *wall_t = raw;
    const ISO_TILE_SEGMENTS *segs = iso_map_get_segments(map, e.mx, e.my);
    if (!segs || e.seg_idx >= std::min(segs->count, ISO_MAX_TILE_SEGMENTS))
        return;
    const ISO_TILE_SEGMENT &s = segs->segs[e.seg_idx];
    if (s.upper_tile >= 0 && s.upper_tile < map->num_terrains)
        *top_t = s.upper_tile;
    if (s.lower_tile >= 0 && s.lower_tile < map->num_terrains)
        *wall_t = s.lower_tile;
}

/* Tile tint of a cell at a top height (ambient, height darkening, dynamic
 * light, through the colour filter) and the brightness its walls get. */
void tile_tint(const Ctx &c, int mx, int my, int top, ALLEGRO_COLOR *tint, float *wall) {
    const ISO_MAP *m = c.map;
    float amb[3] = {m->ambient_r, m->ambient_g, m->ambient_b};
    for (float &a : amb)
        if (a <= 0.0f)
            a = 1.0f;
    float k = 1.0f;
    if (m->max_height > 0 && m->height_tint_intensity > 0.0f)
        k = 1.0f - m->height_tint_intensity * (1.0f - (float)top / (float)m->max_height);
    const float f = std::clamp(k, 0.0f, 1.0f);
    float dyn[3] = {0, 0, 0};
    if (m->dynamic_light_map && mx >= 0 && mx < m->width && my >= 0 && my < m->height) {
        const float *d = &m->dynamic_light_map[((size_t)mx + (size_t)my * m->width) * 3];
        dyn[0] = d[0];
        dyn[1] = d[1];
        dyn[2] = d[2];
    }
    float ch[3];
    for (int i = 0; i < 3; i++)
        ch[i] = std::min(1.0f, amb[i] * f + dyn[i]);
    *tint = iso_apply_primitive_color_filter(al_map_rgba_f(ch[0], ch[1], ch[2], 1.0f));
    const float amb_mean = (amb[0] + amb[1] + amb[2]) / 3.0f;
    const float dyn_mean = (dyn[0] + dyn[1] + dyn[2]) / 3.0f;
    *wall = std::min(1.0f, amb_mean * k + dyn_mean);
}

/* A tile drawn like a top face: into the flat box, or warped onto the
 * corners when the entry is not flat. */
void draw_face(const Ctx &c, ALLEGRO_BITMAP *bmp, const Quad &q, bool warped, ALLEGRO_COLOR tint) {
    if (!bmp)
        return;
    if (warped)
        _draw_tile_warped(bmp, q.x, q.y, c.tile_w, c.tile_h, tint);
    else
        al_draw_tinted_scaled_bitmap(bmp, tint, 0, 0, (float)c.tile_w, (float)c.tile_h, q.x[3],
                                     q.y[0], c.draw_w, c.draw_h, 0);
}

void diamond_fill(const Quad &q, ALLEGRO_COLOR col) {
    ALLEGRO_VERTEX v[4];
    for (int i = 0; i < 4; i++)
        v[i] = {q.x[i], q.y[i], 0, 0, 0, col};
    al_draw_prim(v, NULL, NULL, 0, 4, ALLEGRO_PRIM_TRIANGLE_FAN);
}

void diamond_outline(const Quad &q, ALLEGRO_COLOR col, float thickness) {
    for (int i = 0; i < 4; i++)
        al_draw_line(q.x[i], q.y[i], q.x[(i + 1) % 4], q.y[(i + 1) % 4], col, thickness);
}

/* The grid dot's brightness grows with the top, wrapping every 256. */
int grid_dot_value(int top) { return (int)((((long long)top * 35 + 60) % 256 + 256) % 256); }

/* Pass-1 hover highlight and grid for one entry. */
void pass1_hover_grid(const Ctx &c, const ISO_DRAW_ENTRY &e, const Quad &q) {
    const ISO_MAP *m = c.map;
    premul_blender();
    if (e.mx == m->hover_mx && e.my == m->hover_my) {
        diamond_fill(q, c.player_mode ? al_map_rgba(47, 120, 47, 120)
                                      : al_map_rgba(120, 120, 47, 120));
        diamond_outline(
            q, c.player_mode ? al_map_rgba(78, 200, 78, 200) : al_map_rgba(200, 200, 78, 200),
            HOVER_THICKNESS);
    }
    if (m->show_grid) {
        diamond_outline(q, al_map_rgba(60, 60, 60, 60), GRID_THICKNESS);
        if (e.top > 0) {
            const int v = grid_dot_value(e.top);
            al_draw_filled_circle(q.x[0], (q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4.0f,
                                  GRID_DOT_RADIUS * c.zoom,
                                  al_map_rgba(v, v * 200 / 255, v * 100 / 255, v));
        }
    }
}

/* Whether a ground entry rises above the ground: a raised column (or a
 * slope's high side) hides what stands behind it, so it is drawn among the
 * objects at its depth in pass 2; the flat ground under everything is pass
 * 1's. Drawn before every object, a wall at whose foot a figure stood
 * behind it was painted under the figure. */
bool rises(const ISO_DRAW_ENTRY &e) { return e.bottom < 1 && e.top >= 1; }

/* One ground entry: top face, walls, transitions, overlay, height borders,
 * hover and grid. batch: pass 1's bitmap hold is open and is released
 * around the primitives (and held again after). pass: the seam's number. */
void ground_entry(const Ctx &c, const ISO_DRAW_ENTRY &e, std::vector<int> &edge_bits, std::vector<int> &corner_bits,
                  bool batch, int pass) {
    ISO_MAP *m = c.map;
    const Switches &sw = *c.sw;
    const int nt_drawn = std::min(m->num_terrains, MAX_TRANSITION_TERRAINS);
    if (sw.hold_per_tile)
        al_hold_bitmap_drawing(true);

    int top_t, wall_t;
    entry_terrains(m, e, &top_t, &wall_t);
    float h[4] = {(float)e.top, (float)e.top, (float)e.top, (float)e.top};
    if (m->smooth_height)
        iso_map_smooth_corner_heights(m, e.mx, e.my, &h[0], &h[1], &h[2], &h[3]);
    const bool flat = h[0] == h[1] && h[1] == h[2] && h[2] == h[3];
    const bool hover_grid =
        !sw.no_hover_grid && ((e.mx == m->hover_mx && e.my == m->hover_my) || m->show_grid);
    const bool released = batch && (e.top >= 1 || !flat || hover_grid);
    if (released)
        al_hold_bitmap_drawing(false);

    const Quad q = project(c, e.mx, e.my, h);
    if (!culled(c, q, e.top)) {
        if (g_seam)
            g_seam(pass, e.mx, e.my, e.seg_idx, g_seam_user);
        ALLEGRO_COLOR tint;
        float wall;
        tile_tint(c, e.mx, e.my, e.top, &tint, &wall);
        const bool warped = m->smooth_height && !flat;
        if (sw.force_alpha)
            straight_blender();
        else
            premul_blender();
        if (top_t >= 0)
            draw_face(c, c.tiles[top_t], q, warped, tint);

        if (e.top >= 1) {
            bool walls = !m->smooth_height;
            if (!walls) {
                const long long t = e.top;
                const long long lim = m->smooth_slope_max;
                walls = t - iso_map_get_height(m, e.mx + 1, e.my) > lim ||
                        t - iso_map_get_height(m, e.mx, e.my + 1) > lim ||
                        t - iso_map_get_height(m, e.mx + 1, e.my + 1) > lim;
            }
            if (walls)
                _draw_segment_sides(m, q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], e.mx,
                                    e.my, 0, e.top, c.tl * c.zoom, wall, wall_t);
        }

        if (c.trans && !sw.no_transitions && top_t >= 0) {
            iso_map_calc_transitions_full(m, e.mx, e.my, edge_bits.data(), corner_bits.data());
            const int cell_t = clamp_terrain(m, iso_map_get_terrain(m, e.mx, e.my));
            bool blender_set = false;
            for (int t = cell_t + 1; t < nt_drawn; t++) {
                ALLEGRO_BITMAP **row = c.trans[t];
                if (!row)
                    continue;
                const int eb = edge_bits[t], cb = corner_bits[t];
                ALLEGRO_BITMAP *pieces[2] = {eb && eb < c.num_masks ? row[eb] : NULL,
                                             cb && cb + ISO_CORNER_MASK_BASE < c.num_masks
                                                 ? row[cb + ISO_CORNER_MASK_BASE]
                                                 : NULL};
                for (ALLEGRO_BITMAP *p : pieces) {
                    if (!p)
                        continue;
                    if (!blender_set && !sw.force_alpha)
                        premul_blender();
                    blender_set = true;
                    draw_face(c, p, q, warped, tint);
                }
            }
        }

        if (c.overlays && m->overlay && c.num_overlays > 0 && !sw.no_overlay) {
            const int o = m->overlay[e.mx + e.my * m->width];
            if (o >= 1 && o < c.num_overlays && c.overlays[o]) {
                premul_blender();
                draw_face(c, c.overlays[o], q, warped, tint);
            }
        }

        if (e.top >= 1 && !sw.no_height_borders) {
            premul_blender();
            _draw_height_borders(m, e.mx, e.my, e.seg_idx, 0, e.top, e.underside, q.x, q.y,
                                 c.tl * c.zoom);
        }
        if (!sw.no_hover_grid)
            pass1_hover_grid(c, e, q);
    }

    if (sw.hold_per_tile)
        al_hold_bitmap_drawing(false);
    if (released) {
        al_hold_bitmap_drawing(true);
        premul_blender();
    }
}

void pass1(const Ctx &c, std::vector<int> &edge_bits, std::vector<int> &corner_bits) {
    ISO_MAP *m = c.map;
    const Switches &sw = *c.sw;
    const bool batch = sw.hold && !sw.hold_per_tile;
    if (batch) {
        al_hold_bitmap_drawing(true);
        /* One invisible draw opens the batch on the tiles' texture. */
        if (c.tiles[0])
            al_draw_tinted_scaled_bitmap(c.tiles[0], al_map_rgba(0, 0, 0, 0), 0, 0, 1, 1, -100,
                                         -100, 1, 1, 0);
    }
    long processed = 0;
    for (int i = 0; i < m->cached_draw_order_count; i++) {
        const ISO_DRAW_ENTRY &e = m->cached_draw_order[i];
        if (e.bottom >= 1 || rises(e))
            continue;
        if (sw.tile_limit > 0 && processed >= sw.tile_limit)
            break;
        processed++;
        ground_entry(c, e, edge_bits, corner_bits, batch, 1);
    }
    if (batch)
        al_hold_bitmap_drawing(false);
}

/* One floating segment in pass 2. Every draw sets its own blender: an
 * object callback just before may have left any. */
void pass2_entry(const Ctx &c, const ISO_DRAW_ENTRY &e) {
    ISO_MAP *m = c.map;
    const float h[4] = {(float)e.top, (float)e.top, (float)e.top, (float)e.top};
    const Quad q = project(c, e.mx, e.my, h);
    if (culled(c, q, e.top))
        return;
    if (g_seam)
        g_seam(2, e.mx, e.my, e.seg_idx, g_seam_user);
    int top_t, wall_t;
    entry_terrains(m, e, &top_t, &wall_t);
    ALLEGRO_BITMAP *top_bmp = top_t >= 0 ? c.tiles[top_t] : NULL;
    if (e.underside && top_bmp) {
        premul_blender();
        const float left = ((float)(e.mx - e.my) * c.hw + c.hw) * c.zoom + c.cam_px;
        const float top =
            ((float)(e.mx + e.my) * c.hh - (float)e.bottom * c.tl) * c.zoom + c.cam_py;
        al_draw_tinted_scaled_bitmap(
            top_bmp, al_map_rgba_f(UNDERSIDE_SHADE, UNDERSIDE_SHADE, UNDERSIDE_SHADE, 1), 0, 0,
            (float)c.tile_w, (float)c.tile_h, left, top, c.draw_w, c.draw_h, 0);
    }
    ALLEGRO_COLOR tint;
    float wall;
    tile_tint(c, e.mx, e.my, e.top, &tint, &wall);
    premul_blender();
    draw_face(c, top_bmp, q, false, tint);
    if (e.bottom < e.top) {
        _draw_segment_sides(m, q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], e.mx, e.my, e.bottom,
                            e.top, c.tl * c.zoom, wall, wall_t);
        straight_blender();
        _draw_height_borders(m, e.mx, e.my, e.seg_idx, e.bottom, e.top, e.underside, q.x, q.y,
                             c.tl * c.zoom);
    }
    if (e.mx == m->hover_mx && e.my == m->hover_my) {
        straight_blender();
        diamond_fill(q, c.player_mode ? al_map_rgba(100, 255, 100, 120)
                                      : al_map_rgba(255, 255, 100, 120));
        diamond_outline(
            q, c.player_mode ? al_map_rgba(100, 255, 100, 200) : al_map_rgba(255, 255, 100, 200),
            HOVER_THICKNESS);
    }
    if (m->show_grid) {
        straight_blender();
        diamond_outline(q, al_map_rgba(255, 255, 255, 60), GRID_THICKNESS);
        if (e.top > 0)
            al_draw_filled_circle(q.x[0], (q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4.0f,
                                  GRID_DOT_RADIUS * c.zoom,
                                  al_map_rgba(255, 200, 100, grid_dot_value(e.top)));
    }
}

void draw_object(const Ctx &c, const N_ISO_OBJECT *objects, int k) {
    const N_ISO_OBJECT &o = objects[g_obj_order[k]];
    if (o.draw)
        o.draw(g_obj_sx[g_obj_order[k]], g_obj_sy[g_obj_order[k]], c.zoom, 1.0f, o.user_data);
}

void pass2(const Ctx &c, const N_ISO_OBJECT *objects, int num_objects, std::vector<int> &edge_bits,
           std::vector<int> &corner_bits) {
    ISO_MAP *m = c.map;
    int next = 0;
    for (int i = 0; i < m->cached_draw_order_count; i++) {
        const ISO_DRAW_ENTRY &e = m->cached_draw_order[i];
        /* Objects strictly before the entry; on a tie the entry goes first.
         * A raised column goes before every object of its own diagonal: one
         * beside it there stands clear of its faces (east of its east face,
         * south of its south one), and one on its top stands on it. */
        const Key ek = rises(e) ? Key{(long long)e.mx + e.my, INT_MIN, INT_MIN, INT_MIN}
                                : Key{(long long)e.mx + e.my, e.bottom, e.my, e.mx};
        while (next < num_objects && key_less(object_key(objects[g_obj_order[next]]), ek))
            draw_object(c, objects, next++);
        if (rises(e))
            ground_entry(c, e, edge_bits, corner_bits, false, 2);
        if (e.bottom == 0)
            continue;
        pass2_entry(c, e);
    }
    while (next < num_objects)
        draw_object(c, objects, next++);
}

/* Pass 3 for one object: finds the taller cells in front whose boxes
 * overlap the sprite and redraws it ghosted below the highest one's top. */
void pass3_object(const Ctx &c, N_ISO_OBJECT &o, float sx, float sy) {
    const ISO_MAP *m = c.map;
    const float left = sx - o.sprite_half_w * c.zoom, right = sx + o.sprite_half_w * c.zoom;
    const float top = sy - o.sprite_h * c.tl * c.zoom, bottom = sy;
    const int ox = floor_to_int(o.fx), oy = floor_to_int(o.fy);
    /* Cells in front reach at most max_height + 2 rows down the screen. */
    const int R = std::max(0, m->max_height) + 2;
    bool hit = false;
    float clip = NO_OCCLUSION_Y;
    for (int dy = -1; dy <= R; dy++) {
        for (int dx = -1; dx <= R; dx++) {
            if (dx + dy < 0 || (dx == 0 && dy == 0) || (dx == 1 && dy == -1))
                continue;
            const long long cxl = (long long)ox + dx, cyl = (long long)oy + dy;
            if (cxl < 0 || cyl < 0 || cxl >= m->width || cyl >= m->height)
                continue;
            const int cx = (int)cxl, cy = (int)cyl;
            const int h = iso_map_get_height(m, cx, cy);
            if (!((float)h > o.fz))
                continue;
            const float cl = ((float)(cx - cy) * c.hw + c.hw) * c.zoom + c.cam_px;
            const float ct = ((float)(cx + cy) * c.hh - (float)h * c.tl) * c.zoom + c.cam_py;
            if (cl <= right && left <= cl + c.draw_w && ct <= bottom &&
                top <= ct + c.draw_h + (float)h * c.tl * c.zoom) {
                hit = true;
                clip = std::min(clip, ct);
            }
        }
    }
    if (!hit)
        return;
    o.is_occluded = 1;
    o.occlude_clip_y = clip;
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    const int yc = std::max(floor_to_int(clip), y);
    al_set_clipping_rectangle(x, yc, w, std::max(0, y + h - yc));
    straight_blender();
    o.draw(sx, sy, c.zoom, o.occluded_alpha, o.user_data);
    al_set_clipping_rectangle(x, y, w, h);
}

double now_us() { return al_get_time() * 1e6; }

} // namespace

void _iso_set_entry_draw_seam(IsoEntryDrawSeam fn, void *user_data) {
    g_seam = fn;
    g_seam_user = user_data;
}

void iso_map_draw(ISO_MAP *map, ALLEGRO_BITMAP **tile_bitmaps, ALLEGRO_BITMAP ***transition_tiles,
                  int num_masks, ALLEGRO_BITMAP **overlay_bitmaps, int num_overlay_tiles,
                  float cam_px, float cam_py, float zoom, int screen_w, int screen_h,
                  int player_mode, N_ISO_OBJECT *objects, int num_objects) {
    __n_assert(map, return );
    __n_assert(tile_bitmaps, return );
    double t0 = now_us();

    premul_blender();
    Ctx c{};
    c.map = map;
    c.tiles = tile_bitmaps;
    c.trans = transition_tiles;
    c.num_masks = num_masks;
    c.overlays = overlay_bitmaps;
    c.num_overlays = num_overlay_tiles;
    c.cam_px = cam_px;
    c.cam_py = cam_py;
    c.zoom = zoom;
    c.screen_w = screen_w;
    c.screen_h = screen_h;
    c.player_mode = player_mode;
    c.hw = map->proj.half_w;
    c.hh = map->proj.half_h;
    c.tl = map->proj.tile_lift;
    c.tile_w = tile_bitmaps[0] ? al_get_bitmap_width(tile_bitmaps[0]) : DEFAULT_TILE_W;
    c.tile_h = tile_bitmaps[0] ? al_get_bitmap_height(tile_bitmaps[0]) : DEFAULT_TILE_H;
    c.draw_w = 2.0f * c.hw * zoom;
    c.draw_h = 2.0f * c.hh * zoom;

    /* The map's size was checked when it was made: cells * 2 fits an int. */
    const int need = map->width * map->height * ISO_MAX_TILE_SEGMENTS;
    if (map->cached_draw_order_cap < need) {
        ISO_DRAW_ENTRY *grown = (ISO_DRAW_ENTRY *)realloc(map->cached_draw_order,
                                                          (size_t)need * sizeof(ISO_DRAW_ENTRY));
        if (!grown)
            return;
        map->cached_draw_order = grown;
        map->cached_draw_order_cap = need;
        map->draw_order_dirty = 1;
    }
    if (map->draw_order_dirty) {
        map->cached_draw_order_count =
            iso_map_build_draw_order(map, map->cached_draw_order, map->cached_draw_order_cap);
        map->draw_order_dirty = 0;
    }

    if (!objects || num_objects < 0)
        num_objects = 0;
    if (num_objects > 0) {
        if (!grow_object_scratch(num_objects))
            return;
        for (int i = 0; i < num_objects; i++) {
            N_ISO_OBJECT &o = objects[i];
            o.occlude_clip_y = NO_OCCLUSION_Y;
            o.is_occluded = 0;
            g_obj_sx[i] = ((o.fx - o.fy) * c.hw + 2.0f * c.hw) * zoom + cam_px;
            g_obj_sy[i] = ((o.fx + o.fy) * c.hh - o.fz * c.tl) * zoom + cam_py;
            /* Stable insertion sort: equal keys keep the caller's order. */
            const Key k = object_key(o);
            int j = i;
            while (j > 0 && key_less(k, object_key(objects[g_obj_order[j - 1]]))) {
                g_obj_order[j] = g_obj_order[j - 1];
                j--;
            }
            g_obj_order[j] = i;
        }
    }
    c.sw = &switches();
    /* Word per terrain for the transition rule, written for every cell. */
    const size_t nt = map->num_terrains > 0 ? (size_t)map->num_terrains : 0;
    std::vector<int> edge_bits(nt), corner_bits(nt);
    double t1 = now_us();
    n_iso_setup_us += t1 - t0;

    pass1(c, edge_bits, corner_bits);
    double t2 = now_us();
    n_iso_pass1_us += t2 - t1;

    pass2(c, objects, num_objects, edge_bits, corner_bits);
    double t3 = now_us();
    n_iso_pass2_us += t3 - t2;

    for (int k = 0; k < num_objects; k++) {
        N_ISO_OBJECT &o = objects[g_obj_order[k]];
        if (o.occluded_alpha > 0.0f && o.draw)
            pass3_object(c, o, g_obj_sx[g_obj_order[k]], g_obj_sy[g_obj_order[k]]);
    }
    n_iso_pass3_us += now_us() - t3;
}
