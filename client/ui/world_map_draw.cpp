/* Drawing the world map: the dimmed screen, the map's diamond, the server's
 * picture as one mesh of coloured sub-cells (relief from its height layer,
 * a veil over what was never explored, trees mixed in), the explored
 * chunks, travel markers, landmark labels stacked so they do not overlap,
 * the player, the buttons and a marker's tooltip. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loc.h"
#include "map_chunk.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/world_buffer.h"
#include "render/render_scale.h"
#include "state/entity_manager.h"
#include "ui/world_map_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_gui.h"

namespace {

constexpr int kChunkTiles = 32;
// Tile offsets sampled along each side of a chunk: three by three gives nine samples, enough for
// an average without reading all 1024 tiles. The divisors of 9 in chunk_fill and
// wm_chunk_avg_height_norm depend on this length.
constexpr int kSamples[3] = {0, 11, 22};
constexpr float kTreeR = 30.0f, kTreeG = 66.0f, kTreeB = 28.0f;
constexpr float kMarkerReach = 6.0f, kCrossHalf = 12.0f;
// Nonzero keeps the next built mesh in main memory even when a display could hold it in a vertex
// buffer.
int s_cpu_only = 0;

// The alpha is not multiplied into the colour here; world_map_draw sets a blender that multiplies
// by alpha while drawing.
ALLEGRO_COLOR rgba(int r, int g, int b, int a) { return al_map_rgba(r, g, b, a); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Clamps before the cast, because converting a float outside 0..255 to uint8_t is undefined.
// Fractions are cut, not rounded: 99.9 gives 99.
uint8_t cap255(float v) { return v >= 255.0f ? 255 : (v <= 0.0f ? 0 : (uint8_t)v); }

/* One pass of a radius-3 box mean along each row: a running sum over the
 * window clipped to the row, so each byte costs the same at any radius;
 * each output is the truncated mean of what the window holds. */
void box_rows(const uint8_t *in, uint8_t *out, int w, int h) {
    for (int y = 0; y < h; y++) {
        const uint8_t *src = in + (size_t)y * w;
        uint8_t *dst = out + (size_t)y * w;
        int sum = 0, cnt = 0;
        // Primes the window for i = 0, which reaches only to the right: with radius 3 it holds
        // src[0..3] and cnt is 4. A row shorter than that just holds fewer, and cnt is at least 1,
        // so the division below is always defined.
        for (int k = 0; k <= WM_BLUR_RADIUS && k < w; k++, cnt++) sum += src[k];
        for (int i = 0; i < w; i++) {
            dst[i] = (uint8_t)(sum / cnt);
            // The window slides after the output is written: at i = 3 it held bytes 0..6, then
            // byte 7 enters and byte 0 leaves, ready for i = 4. Bytes that leave are read again
            // from src, so in and out must be different buffers.
            if (i + WM_BLUR_RADIUS + 1 < w) sum += src[i + WM_BLUR_RADIUS + 1], cnt++;
            if (i - WM_BLUR_RADIUS >= 0) sum -= src[i - WM_BLUR_RADIUS], cnt--;
        }
    }
}

/* The same along each column, walking rows in memory order with one
 * running sum per column (sums holds w ints). */
void box_cols(const uint8_t *in, uint8_t *out, int w, int h, int *sums) {
    // One cnt serves all columns, since the window is clipped at the same rows for each of them.
    // The caller lends sums so that repeated passes need no allocation of their own.
    int cnt = 0;
    std::memset(sums, 0, (size_t)w * sizeof(int));
    for (int k = 0; k <= WM_BLUR_RADIUS && k < h; k++, cnt++)
        for (int x = 0; x < w; x++) sums[x] += in[(size_t)k * w + x];
    for (int y = 0; y < h; y++) {
        uint8_t *dst = out + (size_t)y * w;
        for (int x = 0; x < w; x++) dst[x] = (uint8_t)(sums[x] / cnt);
        if (y + WM_BLUR_RADIUS + 1 < h) {
            const uint8_t *add = in + (size_t)(y + WM_BLUR_RADIUS + 1) * w;
            for (int x = 0; x < w; x++) sums[x] += add[x];
            cnt++;
        }
        if (y - WM_BLUR_RADIUS >= 0) {
            const uint8_t *sub = in + (size_t)(y - WM_BLUR_RADIUS) * w;
            for (int x = 0; x < w; x++) sums[x] -= sub[x];
            cnt--;
        }
    }
}

// A chunk can be known to the renderer before its contents are there; callers read tiles, heights
// and objects only through this test.
const Chunk *loaded_chunk(int cx, int cy) {
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->loaded ? c : nullptr;
}

// Takes grid cells, not chunk coordinates: callers subtract the minimap's origin first. Anything
// outside the grid, or a minimap without a grid, counts as unexplored.
bool explored(const Minimap *mm, int gx, int gy) {
    return mm->explored && gx >= 0 && gy >= 0 && gx < mm->grid_w && gy < mm->grid_h &&
           mm->explored[(size_t)gy * mm->grid_w + gx];
}

bool travel_marker(int type) { return type == IOBJ_PORTAL || type == IOBJ_STAIRS_UP || type == IOBJ_STAIRS_DOWN; }

// Fills v with four x, y pairs, so it must hold 8 floats. fill_quad splits the result along the
// diagonal from the first corner to the third.
void chunk_corners(const WorldMapLayout *l, int cx, int cy, float *v) {
    const float x = (float)(cx * kChunkTiles), y = (float)(cy * kChunkTiles);
    /* counter-clockwise on screen, as Allegro's polygon filling wants */
    wm_tile_to_px(l, x, y, &v[0], &v[1]);
    wm_tile_to_px(l, x, y + kChunkTiles, &v[2], &v[3]);
    wm_tile_to_px(l, x + kChunkTiles, y + kChunkTiles, &v[4], &v[5]);
    wm_tile_to_px(l, x + kChunkTiles, y, &v[6], &v[7]);
}

void fill_quad(const float *v, ALLEGRO_COLOR c) {
    al_draw_filled_triangle(v[0], v[1], v[2], v[3], v[4], v[5], c);
    al_draw_filled_triangle(v[0], v[1], v[4], v[5], v[6], v[7], c);
    g_frame_draw_calls += 2;
}

/* The ground colour of a loaded chunk without a server picture. */
ALLEGRO_COLOR chunk_fill(int cx, int cy, ALLEGRO_COLOR plain) {
    // An explored chunk need not be loaded any more; then there are no tiles to average and it
    // gets the plain colour.
    const Chunk *c = loaded_chunk(cx, cy);
    if (!c) return plain;
    float r = 0, g = 0, b = 0;
    for (int y : kSamples)
        for (int x : kSamples) {
            float cr, cg, cb;
            al_unmap_rgb_f(map_renderer_ground_tile_color(c->ground[y * kChunkTiles + x]), &cr, &cg, &cb);
            r += cr;
            g += cg;
            b += cb;
        }
    // The samples are components from 0 to 1, so the sum of nine is averaged and brought to 0..255
    // before shading.
    r = r / 9.0f * 255.0f;
    g = g / 9.0f * 255.0f;
    b = b / 9.0f * 255.0f;
    const int h = wm_chunk_avg_height_norm(cx, cy);
    if (h != -1) {
        // The slope is measured against the diagonal neighbour at (cx-1, cy-1): ground higher than
        // it is brightened, lower ground darkened. If that neighbour is not loaded the slope term
        // is left out, as a missing height of -1 would otherwise count as a real one.
        const int nw = wm_chunk_avg_height_norm(cx - 1, cy - 1);
        float s = 1.0f + (float)h * WM_RELIEF_LEVEL / 255.0f + (nw == -1 ? 0.0f : (float)(h - nw) * WM_RELIEF_SLOPE / 255.0f);
        s = clampf(s, WM_RELIEF_MIN, WM_RELIEF_MAX);
        r *= s;
        g *= s;
        b *= s;
    }
    return rgba(cap255(r), cap255(g), cap255(b), 220);
}

void draw_chunks(const WorldMap *wm, const WorldMapLayout *l, bool server_terrain) {
    const Minimap *mm = wm->minimap;
    const ALLEGRO_COLOR plain = rgba(60, 70, 85, 220), edge = rgba(150, 160, 180, 255), text = rgba(240, 240, 220, 255);
    for (int gy = 0; gy < mm->grid_h; gy++)
        for (int gx = 0; gx < mm->grid_w; gx++) {
            if (!explored(mm, gx, gy)) continue;
            const int cx = mm->origin_cx + gx, cy = mm->origin_cy + gy;
            float v[8];
            chunk_corners(l, cx, cy, v);
            // With a server picture the mesh already shows the ground, and filling here would
            // cover it; only the outline is then drawn.
            if (!server_terrain) fill_quad(v, chunk_fill(cx, cy, plain));
            al_draw_polygon(v, 4, ALLEGRO_LINE_JOIN_MITER, edge, 1.0f, 4.0f);
            g_frame_draw_calls++;
            const Chunk *c = loaded_chunk(cx, cy);
            // Chunk names and landmark labels exclude each other. The name comes from the chunk
            // itself, so an explored chunk that is not loaded shows only its outline.
            if (wm->font && !wm->show_landmark_labels && c && wm_chunk_has_own_name(c->chunk_name, cx, cy)) {
                const float mx = (v[0] + v[2] + v[4] + v[6]) / 4.0f, my = (v[1] + v[3] + v[5] + v[7]) / 4.0f;
                n_gui_draw_text(wm->font, text, mx, my - (float)al_get_font_line_height(wm->font) / 2.0f,
                             ALLEGRO_ALIGN_CENTRE, c->chunk_name);
                g_frame_draw_calls++;
            }
        }
}

/* Calls fn(object, px, py) for each travel marker of the explored loaded
 * chunks, in grid order; stops when fn returns true. */
template <typename Fn> void each_marker(const WorldMap *wm, const WorldMapLayout *l, Fn fn) {
    // Drawing and hit testing both walk the markers through this one function, so what can be hit
    // is exactly what is drawn, and the index that world_map_hit_marker returns follows this
    // order.
    const Minimap *mm = wm->minimap;
    for (int gy = 0; gy < mm->grid_h; gy++)
        for (int gx = 0; gx < mm->grid_w; gx++) {
            if (!explored(mm, gx, gy)) continue;
            const int cx = mm->origin_cx + gx, cy = mm->origin_cy + gy;
            const Chunk *c = loaded_chunk(cx, cy);
            if (!c) continue;
            // The count is also held to the array's size, so a larger num_map_objects cannot lead
            // the loop past the end.
            for (int i = 0; i < c->num_map_objects && i < CHUNK_MAX_MAP_OBJECTS; i++) {
                const MapObject &mo = c->map_objects[i];
                if (!travel_marker(mo.type)) continue;
                float px, py;
                // The half tile puts the marker at the centre of its tile instead of on its
                // corner.
                wm_tile_to_px(l, (float)(cx * kChunkTiles + mo.tile_x) + 0.5f,
                              (float)(cy * kChunkTiles + mo.tile_y) + 0.5f, &px, &py);
                if (fn(mo, px, py)) return;
            }
        }
}

void draw_markers(const WorldMap *wm, const WorldMapLayout *l) {
    const ALLEGRO_COLOR c = rgba(255, 220, 60, 255);
    each_marker(wm, l, [&](const MapObject &, float x, float y) {
        // The reach is added after the conversion to pixels, so a marker keeps its size at every
        // zoom while its position follows the map.
        const float r = kMarkerReach;
        al_draw_line(x, y - r, x + r, y, c, 1.5f);
        al_draw_line(x + r, y, x, y + r, c, 1.5f);
        al_draw_line(x, y + r, x - r, y, c, 1.5f);
        al_draw_line(x - r, y, x, y - r, c, 1.5f);
        g_frame_draw_calls += 4;
        return false;
    });
}

void draw_landmarks(const WorldMap *wm, const WorldMapLayout *l) {
    if (!wm->show_landmark_labels || !wm->font || !wm->display_map_id[0]) return;
    const ALLEGRO_COLOR text = rgba(255, 226, 140, 255), shadow = rgba(0, 0, 0, 200);
    const float line_h = (float)al_get_font_line_height(wm->font);
    // Boxes of the labels placed so far this frame. Entries are handled in catalogue order, so an
    // earlier landmark keeps the spot next to its dot and later ones move up around it.
    WmBox boxes[WM_LABEL_BOXES];
    int placed = 0;
    for (int i = 0; i < landmark_catalogue_count(); i++) {
        const LandmarkEntry *e = landmark_catalogue_get(i);
        if (!e || std::strcmp(e->map_id, wm->display_map_id) != 0) continue;
        float px, py;
        wm_tile_to_px(l, e->wx, e->wy, &px, &py);
        al_draw_filled_circle(px, py, 2.5f, text);
        g_frame_draw_calls++;
        // A slug has at most 63 bytes, which with the 14 of the fixed parts and the terminator
        // makes 78, so the key is never cut. The catalogue's English name is what loc_str is given
        // to fall back on.
        char key[96];
        std::snprintf(key, sizeof key, "landmark.%s.name", e->slug);
        const char *label = loc_str(key, e->name);
        const float w = (float)al_get_text_width(wm->font, label);
        // The label starts 2 px above the dot's centre line and climbs by a line height plus 1 px,
        // so stacked labels keep a pixel between them.
        const float top = wm_place_label(boxes, &placed, px, py - line_h - 2.0f, w, line_h, line_h + 1.0f);
        n_gui_draw_text(wm->font, shadow, px + 1.0f, top + 1.0f, ALLEGRO_ALIGN_CENTRE, label);
        n_gui_draw_text(wm->font, text, px, top, ALLEGRO_ALIGN_CENTRE, label);
        g_frame_draw_calls += 2;
    }
}

void draw_button_frame(float x0, float y0, float x1, float y1, ALLEGRO_COLOR fill) {
    al_draw_filled_rectangle(x0, y0, x1, y1, fill);
    // The half pixel inset centres the 1 px line on the border pixels, so that it stays sharp and
    // inside the filled area.
    al_draw_rectangle(x0 + 0.5f, y0 + 0.5f, x1 - 0.5f, y1 - 0.5f, rgba(220, 210, 170, 200), 1.0f);
    g_frame_draw_calls += 2;
}

void draw_buttons(const WorldMap *wm, int screen_w) {
    float x0, y0, x1, y1;
    // Without a font the zoom buttons would be blank, so they are left out. The close button's
    // cross is made of lines and is drawn either way.
    if (wm->font) {
        static const char *const glyphs[3] = {"+", "o", "-"};
        const float line_h = (float)al_get_font_line_height(wm->font);
        for (int i = 0; i < 3; i++) {
            world_map_btn_rect(i, &x0, &y0, &x1, &y1);
            draw_button_frame(x0, y0, x1, y1, rgba(30, 32, 44, 230));
            n_gui_draw_text(wm->font, rgba(235, 235, 235, 255), (x0 + x1) / 2.0f, (y0 + y1 - line_h) / 2.0f,
                         ALLEGRO_ALIGN_CENTRE, glyphs[i]);
            g_frame_draw_calls++;
        }
        char zoom[32];
        std::snprintf(zoom, sizeof zoom, "x%.1f", (double)wm->zoom);
        // y0 and y1 still hold the rectangle of the last button from the loop, which lines the
        // zoom text up with the row.
        n_gui_draw_text(wm->font, rgba(200, 200, 200, 255), 134.0f, (y0 + y1 - line_h) / 2.0f, 0, zoom);
        g_frame_draw_calls++;
    }
    world_map_close_btn_rect(screen_w, &x0, &y0, &x1, &y1);
    draw_button_frame(x0, y0, x1, y1, rgba(70, 30, 32, 235));
    const ALLEGRO_COLOR x = rgba(240, 220, 220, 255);
    al_draw_line(x0 + 8, y0 + 8, x1 - 8, y1 - 8, x, 2.0f);
    al_draw_line(x1 - 8, y0 + 8, x0 + 8, y1 - 8, x, 2.0f);
    g_frame_draw_calls += 2;
}

/* Why the map has no place names yet, centred on the buttons' row: a
 * player without the land's map otherwise sees a bare map and no reason. */
void draw_hint(const WorldMap *wm, int screen_w) {
    // Uses the row of button 0 for its height but the middle of the screen for its place, and is
    // drawn twice, dark and offset by a pixel first, to stay readable over any terrain.
    const char *hint = world_map_hint_text(wm);
    if (!hint || !wm->font) return;
    float x0, y0, x1, y1;
    world_map_btn_rect(0, &x0, &y0, &x1, &y1);
    const float line_h = (float)al_get_font_line_height(wm->font), y = (y0 + y1 - line_h) / 2.0f;
    const float x = (float)screen_w / 2.0f;
    n_gui_draw_text(wm->font, rgba(0, 0, 0, 220), x + 1.0f, y + 1.0f, ALLEGRO_ALIGN_CENTRE, hint);
    n_gui_draw_text(wm->font, rgba(WM_HINT_R, WM_HINT_G, WM_HINT_B, 255), x, y, ALLEGRO_ALIGN_CENTRE, hint);
    g_frame_draw_calls += 2;
}

void draw_tooltip(const WorldMap *wm, const WorldMapLayout *l, int screen_w, int screen_h) {
    if (!wm->font || !al_is_mouse_installed()) return;
    ALLEGRO_MOUSE_STATE ms;
    al_get_mouse_state(&ms);
    float mx = (float)ms.x, my = (float)ms.y;
    // The mouse state is in display pixels while the map is laid out in the scaled-down target's
    // pixels. Without this division the hit test would look in the wrong place: at scale 2 a
    // pointer at 600 means 300 on the map.
    if (g_render_scale > 1) {
        mx /= (float)g_render_scale;
        my /= (float)g_render_scale;
    }
    char id[128];
    if (world_map_hit_marker(wm, l, mx, my, id, sizeof id) < 0) return;
    const float tw = (float)al_get_text_width(wm->font, id), th = (float)al_get_font_line_height(wm->font);
    float x = mx + 14.0f, y = my + 14.0f;
    // Pushes the box back inside the right edge: on a screen 800 wide, a text of 100 with the
    // pointer at 760 would start at 774 and end at 874, so it starts at 688 instead. The bottom
    // edge works the same way.
    if (x + tw > (float)screen_w - 12.0f) x = (float)screen_w - 12.0f - tw;
    if (y + th > (float)screen_h - 8.0f) y = (float)screen_h - 8.0f - th;
    al_draw_filled_rectangle(x - 4.0f, y - 2.0f, x + tw + 4.0f, y + th + 2.0f, rgba(0, 0, 0, 220));
    n_gui_draw_text(wm->font, rgba(255, 255, 255, 255), x, y, 0, id);
    g_frame_draw_calls += 2;
}

// Zoom and dragging are not tested, since the vertices are unzoomed and draw_mesh moves them. The
// veil and the picture are baked into the colours, yet a newly explored chunk or a new picture of
// the same map changes none of the keys; terrain_dirty has to be set to bring either in.
bool mesh_stale(const WorldMap *wm, const ClientMapView *v, int sw, int sh) {
    return wm->terrain_dirty || (!wm->terrain_vb && !wm->terrain_gpu) || sw != wm->terrain_key_sw ||
           sh != wm->terrain_key_sh || std::strcmp(wm->display_map_id, wm->terrain_key_map) != 0 || !v;
}

void draw_mesh(const WorldMap *wm, const WorldMapLayout *l) {
    // A failed build leaves the count at 0, while an older buffer may still exist; this keeps that
    // one from being drawn.
    if (wm->terrain_vb_count <= 0) return;
    ALLEGRO_TRANSFORM saved, t;
    al_copy_transform(&saved, al_get_current_transform());
    world_map_mesh_transform(l, &t);
    // The mesh transform is applied first and whatever the target already had after it, so an
    // outer scaling stays in force. The saved transform is put back at the end because everything
    // drawn later is already in zoomed pixels.
    al_compose_transform(&t, &saved);
    al_use_transform(&t);
    if (wm->terrain_gpu) {
        al_draw_vertex_buffer(wm->terrain_gpu, nullptr, 0, wm->terrain_vb_count, ALLEGRO_PRIM_TRIANGLE_LIST);
        g_frame_draw_calls++;
    } else if (wm->terrain_vb) {
        // The end index is exclusive and the last batch is cut to what remains. Each batch is a
        // triangle list of its own, so WM_CPU_BATCH has to be a multiple of 3 or triangles would
        // be torn at the seams.
        for (int at = 0; at < wm->terrain_vb_count; at += WM_CPU_BATCH) {
            const int end = at + WM_CPU_BATCH < wm->terrain_vb_count ? at + WM_CPU_BATCH : wm->terrain_vb_count;
            al_draw_prim(wm->terrain_vb, nullptr, nullptr, at, end, ALLEGRO_PRIM_TRIANGLE_LIST);
            g_frame_draw_calls++;
        }
    }
    al_use_transform(&saved);
}

} // namespace

// Takes effect at the next build; a vertex buffer that already exists stays in use until then.
void wm_mesh_cpu_only(int on) { s_cpu_only = on; }

// Works on a copy in out and leaves in untouched. Each pass goes by rows into tmp and by columns
// back into out, and the second pass softens the hard edges of a single box mean. Returns the
// highest blurred value, or 0 for bad arguments or no memory.
int wm_height_blur(const uint8_t *in, int w, int h, uint8_t *out) {
    if (!in || !out || w <= 0 || h <= 0) return 0;
    const size_t n = (size_t)w * (size_t)h;
    auto *tmp = static_cast<uint8_t *>(std::malloc(n));
    auto *sums = static_cast<int *>(std::malloc((size_t)w * sizeof(int)));
    if (!tmp || !sums) {
        std::free(tmp);
        std::free(sums);
        return 0;
    }
    std::memcpy(out, in, n);
    for (int pass = 0; pass < 2; pass++) {
        box_rows(out, tmp, w, h);
        box_cols(tmp, out, w, h, sums);
    }
    std::free(tmp);
    std::free(sums);
    // Starts at 1, so a completely flat map of zeros still returns a peak that can be divided by
    // and is not taken for a failure.
    int peak = 1;
    for (size_t i = 0; i < n; i++)
        if (out[i] > peak) peak = out[i];
    return peak;
}

// Colour of one sub-cell: the picture's colour times relief and veil, then mixed with the tree
// colour. Without b there is no relief; peak scales the heights, so the highest ground of any map
// gets the full level term.
void wm_cell_color(const ClientMapView *view, int x, int y, float veil, const uint8_t *b, int peak, uint8_t out[3]) {
    const size_t i = (size_t)y * view->sub_w + x;
    float f = veil;
    if (b) {
        const float pk = (float)(peak > 0 ? peak : 1);
        float s = 1.0f + (float)b[i] / pk * WM_RELIEF_LEVEL;
        // The first row and column have no diagonal neighbour, and reading one would leave the
        // array or wrap into the row above, so they get only the level term.
        if (x > 0 && y > 0) s += ((float)b[i] - (float)b[i - view->sub_w - 1]) / pk * WM_RELIEF_SLOPE;
        // The relief is clamped before the veil is applied, so unexplored ground is darkened by
        // the same ratio whatever its height, and can fall below the relief's minimum.
        f = clampf(s, WM_RELIEF_MIN, WM_RELIEF_MAX) * veil;
    }
    float c[3];
    for (int k = 0; k < 3; k++) c[k] = (float)cap255(std::floor((float)view->rgb[i * 3 + k] * f));
    if (view->tree && view->tree[i]) {
        const float t = (float)view->tree[i] / WM_TREE_FULL;
        const float w = (t < 1.0f ? t : 1.0f) * WM_TREE_WEIGHT;
        // The tree colour is veiled too, otherwise woods would shine through unexplored ground.
        // With no veil and a weight w of 0.5, a red of 100 mixes with 30 to 65.
        const float tree[3] = {kTreeR * veil, kTreeG * veil, kTreeB * veil};
        for (int k = 0; k < 3; k++) c[k] = c[k] * (1.0f - w) + tree[k] * w;
    }
    for (int k = 0; k < 3; k++) out[k] = cap255(c[k]);
}

// Leaves the keys as they are: with both buffers gone mesh_stale asks for a new build anyway.
// Calling it twice does nothing more.
void world_map_free_terrain(WorldMap *wm) {
    if (!wm) return;
    if (wm->terrain_gpu) al_destroy_vertex_buffer(wm->terrain_gpu);
    wm->terrain_gpu = nullptr;
    std::free(wm->terrain_vb);
    wm->terrain_vb = nullptr;
    wm->terrain_vb_count = wm->terrain_vb_cap = 0;
}

// Builds two triangles per sub-cell in main memory, then hands them to a vertex buffer if one can
// be made. Positions are in unzoomed pixels of the given layout, so a change of screen size needs
// a new build.
void world_map_build_terrain(WorldMap *wm, const ClientMapView *view, const WorldMapLayout *l, int, int) {
    if (!wm || !view || !view->rgb || !l) return;
    /* the cache bounds a view to 1,048,576 sub-cells, so this stays within int */
    const long long need = (long long)view->sub_w * view->sub_h * 6;
    // Cleared before anything can fail, so an early return leaves a mesh that draws nothing. At
    // the cache's limit need is 1,048,576 x 6 = 6,291,456 vertices.
    wm->terrain_vb_count = 0;
    if (need > wm->terrain_vb_cap) {
        auto *p = static_cast<ALLEGRO_VERTEX *>(std::realloc(wm->terrain_vb, (size_t)need * sizeof(ALLEGRO_VERTEX)));
        if (!p) {
            n_log(LOG_ERR, "world map: no memory for a %dx%d terrain mesh", view->sub_w, view->sub_h);
            return;
        }
        wm->terrain_vb = p;
        wm->terrain_vb_cap = (int)need;
    }
    uint8_t *relief = nullptr;
    int peak = 0;
    if (view->height) {
        // Relief is optional: if either this buffer or the blur's own memory is missing, relief
        // ends up NULL and the map is built flat.
        relief = static_cast<uint8_t *>(std::malloc((size_t)view->sub_w * view->sub_h));
        peak = relief ? wm_height_blur(view->height, view->sub_w, view->sub_h, relief) : 0;
        if (!peak) {
            std::free(relief);
            relief = nullptr;
        }
    }
    const Minimap *mm = wm->minimap;
    ALLEGRO_VERTEX *v = wm->terrain_vb;
    for (int y = 0; y < view->sub_h; y++)
        for (int x = 0; x < view->sub_w; x++) {
            // The tile position is computed in 64 bits, because the origin and cell size come from
            // the server and their products could overflow an int.
            const long long tx = (long long)view->origin_cx * kChunkTiles + (long long)x * view->cell_tiles;
            const long long ty = (long long)view->origin_cy * kChunkTiles + (long long)y * view->cell_tiles;
            // Division rounded down, as C++ rounds towards zero and would merge the chunks on both
            // sides of the origin. Tile -1 gives -(32 / 32) = -1, tile -32 gives -(63 / 32) = -1
            // and tile -33 gives -2. Taking off the minimap's origin turns the chunk into a grid
            // cell.
            const long long gx = (tx >= 0 ? tx / kChunkTiles : -((-tx + 31) / kChunkTiles)) - (mm ? mm->origin_cx : 0);
            const long long gy = (ty >= 0 ? ty / kChunkTiles : -((-ty + 31) / kChunkTiles)) - (mm ? mm->origin_cy : 0);
            // The range is tested before the narrowing to int, which could otherwise fold a far
            // cell onto an explored one. A sub-cell is judged by its first tile alone, and without
            // a minimap everything is veiled.
            const bool seen = mm && gx >= 0 && gy >= 0 && gx <= 0x7fffffff && gy <= 0x7fffffff &&
                              explored(mm, (int)gx, (int)gy);
            uint8_t c[3];
            wm_cell_color(view, x, y, seen ? 1.0f : WM_VEIL, relief, peak, c);
            const ALLEGRO_COLOR col = al_map_rgb(c[0], c[1], c[2]);
            float p[4][2];
            const float x0 = (float)tx, y0 = (float)ty, d = (float)view->cell_tiles;
            wm_tile_to_px_base(l, x0, y0, &p[0][0], &p[0][1]);
            wm_tile_to_px_base(l, x0 + d, y0, &p[1][0], &p[1][1]);
            wm_tile_to_px_base(l, x0 + d, y0 + d, &p[2][0], &p[2][1]);
            wm_tile_to_px_base(l, x0, y0 + d, &p[3][0], &p[3][1]);
            // Both triangles share the diagonal from corner 0 to corner 2. Corners are not shared
            // between cells, since each cell has its own flat colour.
            static const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int k : order) *v++ = ALLEGRO_VERTEX{p[k][0], p[k][1], 0.0f, 0.0f, 0.0f, col};
        }
    std::free(relief);
    wm->terrain_vb_count = (int)need;
    // The old buffer is dropped only now, after the new vertices are complete.
    if (wm->terrain_gpu) al_destroy_vertex_buffer(wm->terrain_gpu);
    wm->terrain_gpu = nullptr;
    // A vertex buffer needs a current display. Without one, or if its creation fails, the array
    // stays and draw_mesh draws it in batches.
    if (!s_cpu_only && al_get_current_display())
        wm->terrain_gpu = al_create_vertex_buffer(nullptr, wm->terrain_vb, wm->terrain_vb_count,
                                                  ALLEGRO_PRIM_BUFFER_STATIC);
    if (wm->terrain_gpu) {
        // The vertex buffer has its own copy, so the array is given back. The capacity must go to
        // 0 with it, or the next build would skip the allocation and write through NULL.
        std::free(wm->terrain_vb);
        wm->terrain_vb = nullptr;
        wm->terrain_vb_cap = 0;
    }
}

// Mean height of the nine samples on a scale of 0..255 against the renderer's maximum, or -1 if
// the chunk is not loaded. Nine samples of 20 with a maximum of 100 give 180 x 255 / 900 = 51.
int wm_chunk_avg_height_norm(int cx, int cy) {
    const Chunk *c = loaded_chunk(cx, cy);
    if (!c) return -1;
    long long sum = 0;
    for (int y : kSamples)
        for (int x : kSamples) {
            const int h = c->heightmap[y * kChunkTiles + x];
            // Heights below zero count as level ground, which keeps the result from being negative
            // and so from being mistaken for the -1 of a missing chunk.
            sum += h > 0 ? h : 0;
        }
    const int mh = map_renderer_get_max_height();
    const long long v = sum * 255 / (9LL * (mh > 1 ? mh : 1));
    return v > 255 ? 255 : (int)v;
}

int wm_chunk_has_own_name(const char *name, int cx, int cy) {
    if (!name || !name[0]) return 0;
    /* the editor names a new chunk "<map> <cx>-<cy>": a grid number, no place */
    char tail[32];
    // Only the ending is compared, whatever the map is called. "meadow 3-4" is no name of its own
    // in chunk (3, 4), but it is one in chunk (3, 5), where the tail would be " 3-5".
    std::snprintf(tail, sizeof tail, " %d-%d", cx, cy);
    const size_t n = std::strlen(name), t = std::strlen(tail);
    return !(n >= t && std::strcmp(name + n - t, tail) == 0);
}

// Finds room for a label of w x h centred on x, moving it up by step while it overlaps an earlier
// box, and returns its top. With h 10 and step 11, a second label at 100 over a box from 100 to
// 110 goes to 89..99.
float wm_place_label(WmBox *boxes, int *count, float x, float y0, float w, float h, float step) {
    WmBox b{x - w / 2.0f, y0, x + w / 2.0f, y0 + h};
    for (int shift = 0; shift < WM_LABEL_SHIFTS; shift++) {
        bool hit = false;
        // The comparisons are strict, so boxes that merely touch do not count as overlapping.
        for (int i = 0; i < *count && !hit; i++)
            hit = b.x0 < boxes[i].x1 && boxes[i].x0 < b.x1 && b.y0 < boxes[i].y1 && boxes[i].y0 < b.y1;
        if (!hit) break;
        b.y0 -= step;
        b.y1 -= step;
    }
    // After WM_LABEL_SHIFTS moves the label is taken where it is, overlapping or not. Once the
    // array is full, labels still get a place but later ones no longer avoid them.
    if (*count < WM_LABEL_BOXES) boxes[(*count)++] = b;
    return b.y0;
}

const char *world_map_hint_text(const WorldMap *wm) {
    // The landmark labels being off is the only sign used here; draw_hint takes NULL as nothing to
    // show.
    if (!wm || wm->show_landmark_labels) return nullptr;
    return loc_str("ui.world_map.no_place_names", "Place names show here once you carry a map of this land.");
}

// Returns the index of the first marker within reach of the point, counted in each_marker's order,
// or -1. The first wins even if a later one is nearer. id is optional, is written only on a hit
// and gets at most 128 bytes including the terminator.
int world_map_hit_marker(const WorldMap *wm, const WorldMapLayout *l, float mx, float my, char *id, size_t id_size) {
    if (!wm || !wm->minimap || !l) return -1;
    int index = -1, n = 0;
    each_marker(wm, l, [&](const MapObject &mo, float x, float y) {
        const float dx = x - mx, dy = y - my;
        if (dx * dx + dy * dy <= WM_MARKER_HIT_SQ) {
            index = n;
            if (id && id_size)
                std::snprintf(id, id_size < 128 ? id_size : 128, "%s",
                              mo.id[0] ? mo.id : loc_str("ui.world_map.unnamed_marker", "(unnamed)"));
            return true;
        }
        n++;
        return false;
    });
    return index;
}

void world_map_draw(WorldMap *wm, int local_eid, int screen_w, int screen_h) {
    if (!wm || !wm->visible || !wm->minimap) return;
    // Recorded before the layout is tried, so the event handler has the current size even when
    // nothing can be drawn.
    wm->last_screen_w = screen_w;
    wm->last_screen_h = screen_h;
    int op, src, dst;
    // The blender is shared by all drawing code, so it is saved here and put back on both ways out
    // from this point.
    al_get_blender(&op, &src, &dst);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    const RemoteEntity *self = local_eid >= 0 ? entity_manager_get(local_eid) : nullptr;
    if (self && !self->active) self = nullptr;
    // Centres the view once, on the first frame that finds the player active; until then each
    // frame tries again. It comes before the layout, which is computed from wm, so that same frame
    // already uses it.
    if (!wm->view_valid && self) {
        wm->view_wx = self->wx;
        wm->view_wy = self->wy;
        wm->view_valid = 1;
    }
    WorldMapLayout l;
    if (!world_map_compute_layout(wm, screen_w, screen_h, &l)) {
        al_set_blender(op, src, dst);
        return;
    }
    // From here on the order of drawing is the order of layers: each step covers the ones before
    // it, and the tooltip comes last to lie over everything.
    al_draw_filled_rectangle(0, 0, (float)screen_w, (float)screen_h, rgba(0, 0, 0, 200));
    float d[8];
    // Same corner order as chunk_corners, but for the whole grid of gw_t x gh_t tiles.
    wm_tile_to_px(&l, (float)(l.origin_cx * kChunkTiles), (float)(l.origin_cy * kChunkTiles), &d[0], &d[1]);
    wm_tile_to_px(&l, (float)(l.origin_cx * kChunkTiles), (float)(l.origin_cy * kChunkTiles) + l.gh_t, &d[2], &d[3]);
    wm_tile_to_px(&l, (float)(l.origin_cx * kChunkTiles) + l.gw_t, (float)(l.origin_cy * kChunkTiles) + l.gh_t, &d[4],
                  &d[5]);
    wm_tile_to_px(&l, (float)(l.origin_cx * kChunkTiles) + l.gw_t, (float)(l.origin_cy * kChunkTiles), &d[6], &d[7]);
    fill_quad(d, rgba(30, 35, 50, 160));
    al_draw_polygon(d, 4, ALLEGRO_LINE_JOIN_MITER, rgba(220, 210, 170, 255), 2.0f, 4.0f);
    g_frame_draw_calls += 2; /* the dim layer and the outline */
    const ClientMapView *view = map_view_cache_get(wm->display_map_id);
    const bool server_terrain = view && view->rgb && view->sub_w > 0 && view->sub_h > 0;
    if (server_terrain) {
        if (mesh_stale(wm, view, screen_w, screen_h)) {
            world_map_build_terrain(wm, view, &l, screen_w, screen_h);
            // The keys are written together with clearing the dirty flag, so the following frames
            // reuse this mesh until one of them changes.
            std::snprintf(wm->terrain_key_map, sizeof wm->terrain_key_map, "%s", wm->display_map_id);
            wm->terrain_key_sw = screen_w;
            wm->terrain_key_sh = screen_h;
            wm->terrain_dirty = 0;
        }
        draw_mesh(wm, &l);
    }
    draw_chunks(wm, &l, server_terrain);
    draw_markers(wm, &l);
    draw_landmarks(wm, &l);
    // The player's cross comes after the labels so that none can hide it. Like the markers it has
    // a fixed size in pixels.
    if (self) {
        float px, py;
        wm_tile_to_px(&l, self->wx, self->wy, &px, &py);
        const ALLEGRO_COLOR white = rgba(255, 255, 255, 255);
        al_draw_line(px - kCrossHalf, py, px + kCrossHalf, py, white, 2.0f);
        al_draw_line(px, py - kCrossHalf, px, py + kCrossHalf, white, 2.0f);
        g_frame_draw_calls += 2;
    }
    draw_buttons(wm, screen_w);
    draw_hint(wm, screen_w);
    draw_tooltip(wm, &l, screen_w, screen_h);
    al_set_blender(op, src, dst);
}
