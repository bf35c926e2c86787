/* The world map's state, layout and input: the projection of the minimap's
 * chunk grid into the screen minus its margins, the zoom about a view
 * centre in world tiles, and the keys, wheel, drag and buttons it takes
 * while open. Drawing is world_map_draw.cpp. */
#include "ui/world_map.h"

#include <cstdio>
#include <cstring>

#include "core/client_config.h"
#include "render/render_scale.h"
#include "ui/world_map_internal.h"

namespace {

// Chunk side in tiles: the grid's origin and size count chunks, so origin_cx 2 starts at tile 64.
constexpr float kChunkTiles = 32.0f;
constexpr float kMinAvail = 32.0f;
constexpr int kDefaultW = 1920, kDefaultH = 1080;
/* Buttons: squares of 28 px from (32, 32), 32 apart; the close button 60
 * px from the right edge. */
constexpr float kBtnX = 32.0f, kBtnY = 32.0f, kBtnSize = 28.0f, kBtnPitch = 32.0f, kCloseFromRight = 60.0f;

// Edges count as inside. Neighbouring buttons still never share a point, as their 32 px pitch
// leaves 4 px between the 28 px squares.
bool inside(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }

/* The screen the handler works in: the last drawn one, else the display's
 * virtual size, else full HD. */
void event_screen(const WorldMap *wm, int *w, int *h) {
    // Preferring the drawn size keeps hit tests and the wheel's projection on the picture the
    // player sees.
    if (wm->last_screen_w > 0 && wm->last_screen_h > 0) {
        *w = wm->last_screen_w;
        *h = wm->last_screen_h;
        return;
    }
    ALLEGRO_DISPLAY *d = al_is_system_installed() ? al_get_current_display() : nullptr;
    if (d) {
        // A scale below 1 counts as 1, which also keeps the divisions off zero.
        const int s = g_render_scale > 1 ? g_render_scale : 1;
        *w = al_get_display_width(d) / s;
        *h = al_get_display_height(d) / s;
        return;
    }
    *w = kDefaultW;
    *h = kDefaultH;
}

// Forgets the view centre as well as the zoom, so the layout falls back to the whole map.
void reset_zoom(WorldMap *wm) {
    world_map_set_zoom(wm, 1.0f);
    wm->view_valid = 0;
}

// Reports each key as consumed, bound or not. The zoom keys leave the view centre where it is,
// unlike the wheel.
int key_down(WorldMap *wm, const ALLEGRO_KEYBOARD_EVENT &k) {
    switch (k.keycode) {
    case ALLEGRO_KEY_ESCAPE: wm->visible = 0; break;
    case ALLEGRO_KEY_M:
        if (k.modifiers & ALLEGRO_KEYMOD_SHIFT) wm->visible = 0;
        break;
    case ALLEGRO_KEY_0:
    case ALLEGRO_KEY_PAD_0: reset_zoom(wm); break;
    case ALLEGRO_KEY_MINUS:
    case ALLEGRO_KEY_PAD_MINUS: world_map_set_zoom(wm, wm->zoom / WORLD_MAP_ZOOM_STEP); break;
    case ALLEGRO_KEY_EQUALS:
    case ALLEGRO_KEY_PAD_PLUS: world_map_set_zoom(wm, wm->zoom * WORLD_MAP_ZOOM_STEP); break;
    default: break;
    }
    return 1;
}

// Pans by running the pixel step backwards through the projection, negated so the map follows the
// pointer. With zoom 2, a 4x4 chunk grid (t = 256) and avail_w 1024, 16 px to the right gives dx =
// -16 / 2 * 256 / 1024 = -2, so the centre moves by (-1, +1) tiles.
void drag_to(WorldMap *wm, float mx, float my, int sw, int sh) {
    const float dmx = mx - wm->drag_last_x, dmy = my - wm->drag_last_y;
    // Stored before the early returns, so a move that cannot pan is not added to the next one that
    // can.
    wm->drag_last_x = mx;
    wm->drag_last_y = my;
    WorldMapLayout l;
    if (wm->zoom <= WORLD_MAP_ZOOM_ACTIVE || !wm->view_valid || !world_map_compute_layout(wm, sw, sh, &l)) return;
    const float t = l.gw_t + l.gh_t;
    if (t <= 0.0f || l.avail_w <= 0.0f || l.avail_h <= 0.0f) return;
    const float dx = -dmx / wm->zoom * t / l.avail_w, dy = -dmy / wm->zoom * t / l.avail_h;
    wm->view_wx += (dx + dy) / 2.0f;
    wm->view_wy += (dy - dx) / 2.0f;
    world_map_clamp_view(wm);
}

// The close button is tested first, then zoom in, reset and zoom out from left to right. These
// answer to whichever mouse button is pressed; a drag starts only with button 1 and only off the
// buttons.
int button_down(WorldMap *wm, const ALLEGRO_MOUSE_EVENT &m, int sw) {
    const float mx = (float)m.x, my = (float)m.y;
    float x0, y0, x1, y1;
    world_map_close_btn_rect(sw, &x0, &y0, &x1, &y1);
    if (inside(mx, my, x0, y0, x1, y1)) {
        wm->visible = 0;
        wm->dragging = 0;
        return 1;
    }
    for (int i = 0; i < 3; i++) {
        world_map_btn_rect(i, &x0, &y0, &x1, &y1);
        if (!inside(mx, my, x0, y0, x1, y1)) continue;
        if (i == 0) world_map_set_zoom(wm, wm->zoom * WORLD_MAP_ZOOM_STEP);
        else if (i == 1) reset_zoom(wm);
        else world_map_set_zoom(wm, wm->zoom / WORLD_MAP_ZOOM_STEP);
        return 1;
    }
    if (m.button == 1) {
        wm->dragging = 1;
        wm->drag_last_x = mx;
        wm->drag_last_y = my;
    }
    return 1;
}

} // namespace

float world_map_clamp_zoom(float z) {
    // Written as a negated >= so that NaN, which fails every comparison, also becomes the minimum.
    if (!(z >= WORLD_MAP_ZOOM_MIN)) return WORLD_MAP_ZOOM_MIN;
    return z > WORLD_MAP_ZOOM_MAX ? WORLD_MAP_ZOOM_MAX : z;
}

void world_map_init(WorldMap *wm, ALLEGRO_FONT *font, const Minimap *minimap) {
    if (!wm) return;
    std::memset(wm, 0, sizeof *wm);
    wm->font = font;
    wm->minimap = minimap;
    // Clamped because the configured value may lie outside the zoom range.
    wm->zoom = world_map_clamp_zoom(g_client_config.world_map_zoom);
}

void world_map_set_zoom(WorldMap *wm, float z) {
    if (!wm) return;
    wm->zoom = world_map_clamp_zoom(z);
    // The configuration is written only when the clamped zoom differs, so pressing on at either
    // limit does not save again.
    if (wm->zoom != g_client_config.world_map_zoom) {
        g_client_config.world_map_zoom = wm->zoom;
        client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    }
}

// Limits the centre, not the visible edges, so at a border the view can reach past the grid.
// Origin_cx -2 with grid_w 4 allows view_wx from -64 to 64.
void world_map_clamp_view(WorldMap *wm) {
    if (!wm || !wm->minimap) return;
    const Minimap *mm = wm->minimap;
    const float x0 = (float)mm->origin_cx * kChunkTiles, x1 = (float)(mm->origin_cx + mm->grid_w) * kChunkTiles;
    const float y0 = (float)mm->origin_cy * kChunkTiles, y1 = (float)(mm->origin_cy + mm->grid_h) * kChunkTiles;
    if (wm->view_wx < x0) wm->view_wx = x0;
    if (wm->view_wx > x1) wm->view_wx = x1;
    if (wm->view_wy < y0) wm->view_wy = y0;
    if (wm->view_wy > y1) wm->view_wy = y1;
}

// Returns 0 and leaves out untouched without a minimap, with an empty grid or when the margins
// leave under 32 px on an axis.
int world_map_compute_layout(const WorldMap *wm, int screen_w, int screen_h, WorldMapLayout *out) {
    if (!wm || !wm->minimap || !out) return 0;
    const Minimap *mm = wm->minimap;
    if (mm->grid_w <= 0 || mm->grid_h <= 0) return 0;
    WorldMapLayout l{};
    l.ox = l.oy = WORLD_MAP_MARGIN;
    l.avail_w = (float)screen_w - 2 * WORLD_MAP_MARGIN;
    l.avail_h = (float)screen_h - 2 * WORLD_MAP_MARGIN;
    if (l.avail_w < kMinAvail || l.avail_h < kMinAvail) return 0;
    l.gw_t = (float)mm->grid_w * kChunkTiles;
    l.gh_t = (float)mm->grid_h * kChunkTiles;
    l.origin_cx = mm->origin_cx;
    l.origin_cy = mm->origin_cy;
    l.zoom = wm->zoom;
    // Zooming needs a valid centre too. Its base pixel is computed last, since the projection
    // reads the origin, extents and area set above.
    if (wm->zoom > WORLD_MAP_ZOOM_ACTIVE && wm->view_valid) {
        l.zoom_active = 1;
        wm_tile_to_px_base(&l, wm->view_wx, wm->view_wy, &l.center_px, &l.center_py);
    }
    *out = l;
    return 1;
}

// Isometric projection without zoom: lx - ly runs from -gh_t to gw_t, so adding gh_t gives 0..t,
// stretched over the width; lx + ly is stretched over the height. For a 128x128 tile grid in a
// 1024x512 area, the first corner lands at (ox + 512, oy) and the opposite one at (ox + 512, oy +
// 512).
void wm_tile_to_px_base(const WorldMapLayout *l, float wx, float wy, float *px, float *py) {
    const float t = l->gw_t + l->gh_t;
    if (t <= 0.0f) {
        *px = l->ox + l->avail_w / 2.0f;
        *py = l->oy;
        return;
    }
    const float lx = wx - (float)l->origin_cx * kChunkTiles, ly = wy - (float)l->origin_cy * kChunkTiles;
    *px = l->ox + (lx - ly + l->gh_t) * l->avail_w / t;
    *py = l->oy + (lx + ly) * l->avail_h / t;
}

// Scales about the view centre, which lands in the middle of the area.
void wm_tile_to_px(const WorldMapLayout *l, float wx, float wy, float *px, float *py) {
    wm_tile_to_px_base(l, wx, wy, px, py);
    if (!l->zoom_active) return;
    *px = (*px - l->center_px) * l->zoom + l->avail_w / 2.0f + l->ox;
    *py = (*py - l->center_py) * l->zoom + l->avail_h / 2.0f + l->oy;
}

// Inverse of wm_tile_to_px_base. It expects pixels with the zoom already undone, and an area above
// zero on both axes, since it divides by them.
void wm_px_to_tile_base(const WorldMapLayout *l, float px, float py, float *wx, float *wy) {
    const float t = l->gw_t + l->gh_t;
    const float a = (py - l->oy) * t / l->avail_h;          /* lx + ly */
    const float b = (px - l->ox) * t / l->avail_w - l->gh_t; /* lx - ly */
    *wx = (a + b) / 2.0f + (float)l->origin_cx * kChunkTiles;
    *wy = (a - b) / 2.0f + (float)l->origin_cy * kChunkTiles;
}

// The same mapping as wm_tile_to_px, as a transform for points already in base pixels. Scaling
// comes first, so the translation stays in screen pixels.
void world_map_mesh_transform(const WorldMapLayout *l, ALLEGRO_TRANSFORM *t) {
    al_identity_transform(t);
    if (!l->zoom_active) return;
    al_scale_transform(t, l->zoom, l->zoom);
    al_translate_transform(t, l->avail_w / 2.0f + l->ox - l->center_px * l->zoom,
                           l->avail_h / 2.0f + l->oy - l->center_py * l->zoom);
}

// Picks the centre that keeps the point under the cursor in place, unless clamping shifts it. With
// the middle at 500, the cursor at 700 and zoom going from 1 to 2, cx = 700 - 200 / 2 = 600, and
// (700 - 600) * 2 + 500 is 700 again. Pass a clamped new_zoom, as the centre is worked out from it
// directly.
void world_map_zoom_at_cursor(WorldMap *wm, float new_zoom, float mx, float my, int screen_w, int screen_h) {
    if (!wm) return;
    WorldMapLayout l;
    if (world_map_compute_layout(wm, screen_w, screen_h, &l) && new_zoom > WORLD_MAP_ZOOM_ACTIVE) {
        const float midx = l.avail_w / 2.0f + l.ox, midy = l.avail_h / 2.0f + l.oy;
        float ux = mx, uy = my;
        // A zoomed picture is first taken back to base pixels with the old zoom.
        if (l.zoom_active) {
            ux = (mx - midx) / wm->zoom + l.center_px;
            uy = (my - midy) / wm->zoom + l.center_py;
        }
        const float cx = ux - (mx - midx) / new_zoom, cy = uy - (my - midy) / new_zoom;
        if (l.gw_t + l.gh_t > 0.0f && l.avail_w > 0.0f && l.avail_h > 0.0f) {
            wm_px_to_tile_base(&l, cx, cy, &wm->view_wx, &wm->view_wy);
        } else {
            wm->view_wx = (float)l.origin_cx * kChunkTiles;
            wm->view_wy = (float)l.origin_cy * kChunkTiles;
        }
        wm->view_valid = 1;
        world_map_clamp_view(wm);
    }
    // Comes last because the steps above still need the old zoom in wm->zoom.
    world_map_set_zoom(wm, new_zoom);
}

void world_map_btn_rect(int i, float *x0, float *y0, float *x1, float *y1) {
    *x0 = kBtnX + kBtnPitch * (float)i;
    *y0 = kBtnY;
    *x1 = *x0 + kBtnSize;
    *y1 = *y0 + kBtnSize;
}

void world_map_close_btn_rect(int screen_w, float *x0, float *y0, float *x1, float *y1) {
    *x0 = (float)screen_w - kCloseFromRight;
    *y0 = kBtnY;
    *x1 = *x0 + kBtnSize;
    *y1 = *y0 + kBtnSize;
}

// Opening marks the terrain for rebuilding, since closing here frees it, and drops the old centre
// while the zoom stays.
void world_map_toggle(WorldMap *wm) {
    if (!wm) return;
    wm->visible = !wm->visible;
    wm->dragging = 0;
    if (wm->visible) {
        wm->terrain_dirty = 1;
        wm->view_valid = 0;
    } else {
        world_map_free_terrain(wm);
    }
}

int world_map_is_visible(const WorldMap *wm) { return wm && wm->visible ? 1 : 0; }

void world_map_set_label_overlay(WorldMap *wm, int show, const char *map_id) {
    if (!wm) return;
    wm->show_landmark_labels = show != 0;
    // NULL becomes an empty id, and a longer one is cut to the field.
    std::snprintf(wm->display_map_id, sizeof wm->display_map_id, "%s", map_id ? map_id : "");
}

// A hidden map takes nothing. While open it consumes keys and mouse moves even when they change
// nothing; other event types return 0.
int world_map_process_event(WorldMap *wm, const ALLEGRO_EVENT *ev) {
    if (!wm || !ev || !wm->visible) return 0;
    int sw, sh;
    event_screen(wm, &sw, &sh);
    switch (ev->type) {
    case ALLEGRO_EVENT_KEY_DOWN: return key_down(wm, ev->keyboard);
    case ALLEGRO_EVENT_KEY_CHAR:
    case ALLEGRO_EVENT_KEY_UP: return 1;
    case ALLEGRO_EVENT_MOUSE_AXES:
        // The wheel goes before a drag, and one event is one zoom step however large dz is.
        if (ev->mouse.dz != 0) {
            const float z = ev->mouse.dz > 0 ? wm->zoom * WORLD_MAP_ZOOM_STEP : wm->zoom / WORLD_MAP_ZOOM_STEP;
            world_map_zoom_at_cursor(wm, world_map_clamp_zoom(z), (float)ev->mouse.x, (float)ev->mouse.y, sw, sh);
        } else if (wm->dragging) {
            drag_to(wm, (float)ev->mouse.x, (float)ev->mouse.y, sw, sh);
        }
        return 1;
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN: return button_down(wm, ev->mouse, sw);
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        if (ev->mouse.button == 1) wm->dragging = 0;
        return 1;
    default: return 0;
    }
}

// Frees the terrain only; the font and minimap pointers given to world_map_init are left alone.
void world_map_destroy(WorldMap *wm) {
    if (!wm) return;
    world_map_free_terrain(wm);
}
