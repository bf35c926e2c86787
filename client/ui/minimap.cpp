/* The minimap window: its explored-chunk grid, the zoom that persists in
 * the settings, and the painter that projects the whole map's chunk grid
 * into a 200-pixel box (centred on the player once zoomed in). */
#include "ui/minimap.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cstdlib>
#include <cstring>

#include "core/client_config.h"
#include "loc.h"
#include "map_chunk.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/world_buffer.h"
#include "render/render_scale.h"
#include "state/entity_manager.h"
#include "ui/client_gui_layout.h"
#include "ui/client_ui_util.h"
#include "vaskoro/n_log.h"

namespace {

// World positions count tiles, so this is a chunk's edge in world units. It is also the row length
// of a chunk's ground array in paint_ground.
constexpr int kChunkTiles = 32;
constexpr float kBtnX = 2.0f, kBtnInY = 2.0f, kBtnResetY = 24.0f, kBtnOutY = 46.0f;

/* Per-paint zoom: set at the start of a paint, read by the projection. */
float s_zoom = 1.0f;
float s_zoom_center_rx = 0.0f, s_zoom_center_ry = 0.0f;
// Raised and lowered within one minimap_paint. Outside a paint it is 0, so minimap_world_to_px
// then gives the unzoomed position.
int s_zoom_active = 0;

ALLEGRO_COLOR rgba(int r, int g, int b, int a) { return al_map_rgba(r, g, b, a); }

/* Unzoomed box position of a world point: the grid's diamond spans the
 * box's width and the top half of its height, the 2:1 shape of the
 * world's own tiles. */
void fit_rel(const Minimap *mm, float wx, float wy, float *rx, float *ry) {
    // A grid of 10 by 10 chunks gives t = 640 and, in the 200 pixel box, a scale of 0.3125. Its
    // origin lands at (100, 0), the end of its x axis at (200, 50) and the opposite corner at
    // (100, 100), so the diamond fits the width exactly, whatever the grid's shape.
    const float t = (float)(mm->grid_w + mm->grid_h) * kChunkTiles;
    // Without a grid, before minimap_set_meta or after minimap_destroy, there is nothing to scale
    // by; this avoids the division by zero.
    if (t <= 0.0f) {
        *rx = MINIMAP_SIZE / 2.0f;
        *ry = 0.0f;
        return;
    }
    const float scale = MINIMAP_SIZE / t;
    // The grid need not start at chunk 0: with an origin of -2, world x -64 becomes 0.
    const float lx = wx - (float)(mm->origin_cx * kChunkTiles), ly = wy - (float)(mm->origin_cy * kChunkTiles);
    *rx = (lx - ly) * scale + MINIMAP_SIZE / 2.0f;
    *ry = (lx + ly) * scale * 0.5f;
}

void box_origin(const Minimap *mm, float *bx, float *by) {
    // Asked for at each paint, so the picture follows the window when it is dragged. The default
    // corner position serves when there is no window.
    const N_GUI_WINDOW *w = mm->win_id >= 0 && mm->gui ? n_gui_get_window(mm->gui, mm->win_id) : nullptr;
    if (w) {
        *bx = w->x;
        *by = w->y;
    } else {
        *bx = (float)(mm->draw_screen_w - MINIMAP_MARGIN);
        *by = (float)(mm->draw_screen_h - MINIMAP_MARGIN);
    }
}

// Projects a world point and moves it from the box to the screen; out receives two floats.
void corner(const Minimap *mm, float bx, float by, float wx, float wy, float *out) {
    minimap_world_to_px(mm, wx, wy, &out[0], &out[1]);
    out[0] += bx;
    out[1] += by;
}

bool shown_object(int type) {
    return type == IOBJ_DOOR || type == IOBJ_PORTAL || type == IOBJ_STAIRS_UP || type == IOBJ_STAIRS_DOWN ||
           type == IOBJ_CHEST;
}

/* The ground of an explored chunk that is loaded: a grid of cells, each in
 * the colour of the ground tile at its middle, sent as one batch (one
 * draw call for the whole chunk). */
void paint_ground(const Minimap *mm, float bx, float by, const Chunk *c, float cx, float cy) {
    // The division drops any remainder, so MINIMAP_GROUND_CELL has to divide 32, or a strip along
    // two edges would stay unpainted. Cells of 4 tiles, for instance, would make 8 by 8 of them
    // and 384 vertices.
    constexpr int kCells = kChunkTiles / MINIMAP_GROUND_CELL;
    // Static to keep the array off the stack and reuse it from chunk to chunk. Each call fills it
    // completely before drawing, so nothing carries over.
    static ALLEGRO_VERTEX v[kCells * kCells * 6];
    int n = 0;
    for (int gy = 0; gy < kCells; gy++)
        for (int gx = 0; gx < kCells; gx++) {
            // The tile at the middle stands for the whole cell: with cells of 4, column 1 samples
            // tile 1 * 4 + 2 = 6.
            const int tx = gx * MINIMAP_GROUND_CELL + MINIMAP_GROUND_CELL / 2;
            const int ty = gy * MINIMAP_GROUND_CELL + MINIMAP_GROUND_CELL / 2;
            const ALLEGRO_COLOR col = map_renderer_ground_tile_color(c->ground[ty * kChunkTiles + tx]);
            const float x0 = cx + (float)(gx * MINIMAP_GROUND_CELL), y0 = cy + (float)(gy * MINIMAP_GROUND_CELL);
            const float x1 = x0 + MINIMAP_GROUND_CELL, y1 = y0 + MINIMAP_GROUND_CELL;
            float q[8];
            corner(mm, bx, by, x0, y0, &q[0]);
            corner(mm, bx, by, x0, y1, &q[2]);
            corner(mm, bx, by, x1, y1, &q[4]);
            corner(mm, bx, by, x1, y0, &q[6]);
            // Two triangles sharing the diagonal from corner 0 to corner 2 cover the cell.
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int k : order) v[n++] = ALLEGRO_VERTEX{q[2 * k], q[2 * k + 1], 0, 0, 0, col};
        }
    al_draw_prim(v, nullptr, nullptr, 0, n, ALLEGRO_PRIM_TRIANGLE_LIST);
    g_frame_draw_calls++;
}

void paint_chunks(const Minimap *mm, float bx, float by) {
    const ALLEGRO_COLOR fill = rgba(55, 60, 70, 255), edge = rgba(80, 85, 95, 255);
    for (int y = 0; y < mm->grid_h; y++)
        for (int x = 0; x < mm->grid_w; x++) {
            // The grid is stored row by row, grid_w cells to a row; minimap_mark_explored uses the
            // same index.
            if (!mm->explored[(size_t)y * (size_t)mm->grid_w + (size_t)x]) continue;
            const float cx = (float)((mm->origin_cx + x) * kChunkTiles), cy = (float)((mm->origin_cy + y) * kChunkTiles);
            /* Allegro triangulates polygons given counter-clockwise on screen */
            float v[8];
            corner(mm, bx, by, cx, cy, &v[0]);
            corner(mm, bx, by, cx, cy + kChunkTiles, &v[2]);
            corner(mm, bx, by, cx + kChunkTiles, cy + kChunkTiles, &v[4]);
            corner(mm, bx, by, cx + kChunkTiles, cy, &v[6]);
            /* the ground's own colours where the chunk is known, the plain
             * fill until it is */
            const Chunk *c = map_renderer_get_chunk(mm->origin_cx + x, mm->origin_cy + y);
            if (c && c->loaded) {
                paint_ground(mm, bx, by, c, cx, cy);
            } else {
                al_draw_filled_polygon(v, 4, fill);
                g_frame_draw_calls++;
            }
            al_draw_polygon(v, 4, ALLEGRO_LINE_JOIN_MITER, edge, 1.0f, 4.0f);
            g_frame_draw_calls++;
        }
}

// Goes by which chunks are loaded, not by the explored grid, so a marker vanishes when its chunk
// is unloaded.
void paint_objects(const Minimap *mm, float bx, float by) {
    const ALLEGRO_COLOR c = rgba(80, 220, 220, 255);
    for (int y = 0; y < mm->grid_h; y++)
        for (int x = 0; x < mm->grid_w; x++) {
            const int cx = mm->origin_cx + x, cy = mm->origin_cy + y;
            const Chunk *ch = map_renderer_get_chunk(cx, cy);
            if (!ch || !ch->loaded) continue;
            // The second bound keeps the loop inside the array should the count be larger than it.
            for (int i = 0; i < ch->num_map_objects && i < CHUNK_MAX_MAP_OBJECTS; i++) {
                const MapObject &mo = ch->map_objects[i];
                if (!shown_object(mo.type)) continue;
                float p[2];
                // Half a tile is added to hit the tile's middle: tile 5 of chunk 2 is at 69.5.
                corner(mm, bx, by, (float)(cx * kChunkTiles + mo.tile_x) + 0.5f,
                       (float)(cy * kChunkTiles + mo.tile_y) + 0.5f, p);
                // The size is added after the projection, so the marker stays 3 pixels wide at any
                // zoom.
                al_draw_filled_rectangle(p[0] - 1.5f, p[1] - 1.5f, p[0] + 1.5f, p[1] + 1.5f, c);
                g_frame_draw_calls++;
            }
        }
}

void paint_entities(const Minimap *mm, float bx, float by) {
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; all && i < count; i++) {
        const RemoteEntity &e = all[i];
        // The player's own entity is left out here because minimap_paint draws it last, in white,
        // over the others.
        if (!e.active || e.is_dead || e.entity_id == mm->draw_local_eid) continue;
        float p[2];
        corner(mm, bx, by, e.wx, e.wy, p);
        al_draw_filled_circle(p[0], p[1], 2.0f, e.entity_type == 1 ? rgba(225, 55, 55, 255) : rgba(60, 210, 60, 255));
        g_frame_draw_calls++;
    }
}

// The position the toolkit passes is ignored; minimap_paint finds the box through box_origin.
void on_paint(N_GUI_WIDGET *, float, float, ALLEGRO_FONT *, void *ud) { minimap_paint(static_cast<Minimap *>(ud)); }

// Zooming goes by a factor, so one step in and one step out cancel, apart from rounding, unless a
// limit was reached in between. minimap_set_zoom applies the limits.
void on_zoom_in(int, void *ud) {
    auto *mm = static_cast<Minimap *>(ud);
    minimap_set_zoom(mm, mm->zoom * MINIMAP_ZOOM_STEP);
}
void on_zoom_reset(int, void *ud) { minimap_set_zoom(static_cast<Minimap *>(ud), 1.0f); }
void on_zoom_out(int, void *ud) {
    auto *mm = static_cast<Minimap *>(ud);
    minimap_set_zoom(mm, mm->zoom / MINIMAP_ZOOM_STEP);
}

int button(Minimap *mm, const char *label, float y, N_GUI_CLICK_FN fn, const char *key, const char *tip) {
    const int id = n_gui_add_button(mm->gui, mm->win_id, label, kBtnX, y, MINIMAP_BTN, MINIMAP_BTN, 0, fn, mm);
    if (id >= 0) n_gui_set_widget_tooltip(mm->gui, id, loc_str(key, tip));
    return id;
}

} // namespace

float minimap_clamp_zoom(float z) {
    // Any comparison with NaN is false, so the negated form catches it where a plain z <
    // MINIMAP_ZOOM_MIN would let it through.
    if (!(z >= MINIMAP_ZOOM_MIN)) return MINIMAP_ZOOM_MIN; /* NaN too */
    return z > MINIMAP_ZOOM_MAX ? MINIMAP_ZOOM_MAX : z;
}

// Clears the explored pointer without freeing it, so it is meant for a fresh record or one that
// has been through minimap_destroy.
void minimap_init(Minimap *mm) {
    if (!mm) return;
    std::memset(mm, 0, sizeof *mm);
    mm->visible = g_client_config.minimap_visible_default ? 1 : 0;
    mm->win_id = mm->btn_zoom_in = mm->btn_zoom_reset = mm->btn_zoom_out = -1;
    mm->draw_local_eid = -1;
    // The stored zoom is clamped too, as a settings file may hold any number.
    mm->zoom = minimap_clamp_zoom(g_client_config.minimap_zoom);
}

// Needs minimap_init first, for the visible flag. The painter and the buttons keep mm as their
// user pointer, so the record must stay at its address for as long as the window exists.
void minimap_attach_gui(Minimap *mm, N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!mm || !gui) return;
    mm->gui = gui;
    mm->draw_screen_w = screen_w;
    mm->draw_screen_h = screen_h;
    mm->win_id = n_gui_add_window(gui, "Minimap", (float)(screen_w - MINIMAP_MARGIN), (float)(screen_h - MINIMAP_MARGIN),
                                  MINIMAP_SIZE, MINIMAP_SIZE);
    if (mm->win_id < 0) return;
    n_gui_window_set_flags(gui, mm->win_id, MINIMAP_FLAGS);
    // The window's own background is made transparent because minimap_paint lays down its own
    // half-clear panel.
    if (N_GUI_WINDOW *w = n_gui_get_window(gui, mm->win_id)) w->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
    // A hidden minimap is still built in full, so that minimap_toggle can show it later by setting
    // the open bit.
    if (!mm->visible) n_gui_close_window(gui, mm->win_id);
    n_gui_add_custom(gui, mm->win_id, 0, 0, MINIMAP_SIZE, MINIMAP_SIZE, on_paint, mm);
    client_hud_tooltip_hotspot(gui, mm->win_id, MINIMAP_SIZE, MINIMAP_SIZE,
                               loc_str("ui.minimap.tip_map",
                                       "The ground you have explored on this map. You are the white dot; green is a "
                                       "player or an NPC, red an enemy, cyan a door, chest, stairway or portal \xE2\x80\x94 "
                                       "those only appear while they are close enough to be loaded. Drag it to move it."));
    mm->btn_zoom_in = button(mm, "+", kBtnInY, on_zoom_in, "ui.minimap.tip_zoom_in", "Zoom the minimap in.");
    mm->btn_zoom_reset = button(mm, "o", kBtnResetY, on_zoom_reset, "ui.minimap.tip_zoom_reset",
                                "Reset the minimap to its default zoom.");
    mm->btn_zoom_out = button(mm, "-", kBtnOutY, on_zoom_out, "ui.minimap.tip_zoom_out", "Zoom the minimap out.");
    n_gui_window_set_zorder(gui, mm->win_id, MINIMAP_ZMODE, 0);
}

void minimap_set_zoom(Minimap *mm, float z) {
    if (!mm) return;
    mm->zoom = minimap_clamp_zoom(z);
    // Compared after clamping, so pressing + at the upper limit does not write the settings file
    // again.
    if (mm->zoom != g_client_config.minimap_zoom) {
        g_client_config.minimap_zoom = mm->zoom;
        client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    }
}

void minimap_set_meta(Minimap *mm, int chunk_grid_w, int chunk_grid_h, int origin_cx, int origin_cy) {
    if (!mm) return;
    mm->origin_cx = origin_cx;
    mm->origin_cy = origin_cy;
    // Held to 1 .. MINIMAP_GRID_MAX, which keeps the allocation below from being empty or
    // boundless: a width of 0 becomes 1.
    const int w = chunk_grid_w < 1 ? 1 : (chunk_grid_w > MINIMAP_GRID_MAX ? MINIMAP_GRID_MAX : chunk_grid_w);
    const int h = chunk_grid_h < 1 ? 1 : (chunk_grid_h > MINIMAP_GRID_MAX ? MINIMAP_GRID_MAX : chunk_grid_h);
    // On the first call explored is null and realloc acts as malloc. The result goes into a local,
    // because on failure the old block is still valid and must not be lost; grid_w and grid_h then
    // still describe it.
    auto *grid = static_cast<uint8_t *>(std::realloc(mm->explored, (size_t)w * (size_t)h));
    if (!grid) {
        n_log(LOG_ERR, "minimap: no memory for a %dx%d chunk grid, keeping the old one", w, h);
        return;
    }
    // realloc keeps the old contents, which belong to another layout, so the new grid is cleared
    // to start unexplored.
    std::memset(grid, 0, (size_t)w * (size_t)h);
    mm->explored = grid;
    mm->grid_w = w;
    mm->grid_h = h;
}

void minimap_mark_explored(Minimap *mm, int cx, int cy) {
    if (!mm || !mm->explored) return;
    /* in 64 bits: a far chunk coordinate minus the origin must not wrap into the grid */
    const long long x = (long long)cx - mm->origin_cx, y = (long long)cy - mm->origin_cy;
    // Chunks outside the grid are ignored, including those cut off when minimap_set_meta limited
    // its size.
    if (x < 0 || y < 0 || x >= mm->grid_w || y >= mm->grid_h) return;
    uint8_t &cell = mm->explored[y * mm->grid_w + x];
    // Tested before the cell is set: the grid becomes dirty just for a newly found chunk, and just
    // when there is a path to keep it under.
    if (!cell && mm->explored_path[0]) mm->explored_dirty = 1;
    cell = 1;
}

// Draws nothing itself. It stores what on_paint needs when the toolkit draws the window, so it has
// to run before the GUI is drawn for that frame.
void minimap_draw(Minimap *mm, int local_eid, int screen_w, int screen_h) {
    if (!mm) return;
    mm->draw_local_eid = local_eid;
    mm->draw_screen_w = screen_w;
    mm->draw_screen_h = screen_h;
}

// Zooming enlarges the distance from the player and puts the player at the box's middle. At zoom 2
// with the player at (120, 40), a point at (130, 45) lands at (120, 110) in the 200 pixel box. mm
// must not be null.
void minimap_world_to_px(const Minimap *mm, float wx, float wy, float *rx, float *ry) {
    fit_rel(mm, wx, wy, rx, ry);
    if (s_zoom_active) {
        *rx = (*rx - s_zoom_center_rx) * s_zoom + MINIMAP_SIZE / 2.0f;
        *ry = (*ry - s_zoom_center_ry) * s_zoom + MINIMAP_SIZE / 2.0f;
    }
}

void minimap_paint(const Minimap *mm) {
    if (!mm || !mm->visible || mm->grid_w <= 0 || mm->grid_h <= 0 || !mm->explored) return;
    float bx, by;
    box_origin(mm, &bx, &by);
    s_zoom = mm->zoom;
    s_zoom_active = 0;
    const RemoteEntity *self = mm->draw_local_eid >= 0 ? entity_manager_get(mm->draw_local_eid) : nullptr;
    // An inactive record has no position worth showing: the map is then drawn unzoomed and without
    // the white dot.
    if (self && !self->active) self = nullptr;
    if (mm->zoom > MINIMAP_ZOOM_ACTIVE && self) {
        // The centre is taken with fit_rel, the unzoomed projection, because minimap_world_to_px
        // subtracts it from positions of that same kind.
        fit_rel(mm, self->wx, self->wy, &s_zoom_center_rx, &s_zoom_center_ry);
        s_zoom_active = 1;
    }
    int ox, oy, ow, oh;
    al_get_clipping_rectangle(&ox, &oy, &ow, &oh);
    // Allegro's clipping rectangle is in target pixels and ignores the current transform, so the
    // scale is applied by hand: at scale 2 a box at x 300 is clipped from 600 and 400 wide.
    const int scale = g_render_scale > 1 ? g_render_scale : 1;
    int x0 = (int)bx * scale, y0 = (int)by * scale, x1 = x0 + MINIMAP_SIZE * scale, y1 = y0 + MINIMAP_SIZE * scale;
    // Cut down to the clipping already in force, so the map does not paint where the caller had
    // excluded drawing.
    if (x0 < ox) x0 = ox;
    if (y0 < oy) y0 = oy;
    if (x1 > ox + ow) x1 = ox + ow;
    if (y1 > oy + oh) y1 = oy + oh;
    // If the two rectangles do not overlap, x1 ends up at or below x0; the size is then 0 instead
    // of negative.
    al_set_clipping_rectangle(x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0);
    al_draw_filled_rectangle(bx, by, bx + MINIMAP_SIZE, by + MINIMAP_SIZE, rgba(12, 14, 18, 210));
    g_frame_draw_calls++;
    paint_chunks(mm, bx, by);
    paint_objects(mm, bx, by);
    paint_entities(mm, bx, by);
    if (self) {
        float p[2];
        corner(mm, bx, by, self->wx, self->wy, p);
        al_draw_filled_circle(p[0], p[1], 3.0f, rgba(255, 255, 255, 255));
        g_frame_draw_calls++;
    }
    // The caller's clipping returns before the frame is drawn, and must be restored in any case or
    // later drawing would be confined to the box.
    al_set_clipping_rectangle(ox, oy, ow, oh);
    s_zoom_active = 0;
    // The half pixel puts the 1 pixel line on pixel centres, just inside the box.
    al_draw_rectangle(bx + 0.5f, by + 0.5f, bx + MINIMAP_SIZE - 0.5f, by + MINIMAP_SIZE - 0.5f, rgba(180, 180, 180, 220),
                      1.0f);
    g_frame_draw_calls++;
}

void minimap_toggle(Minimap *mm) {
    if (!mm) return;
    mm->visible = !mm->visible;
    N_GUI_WINDOW *w = mm->gui && mm->win_id >= 0 ? n_gui_get_window(mm->gui, mm->win_id) : nullptr;
    // Without a window the flag alone changes, and minimap_attach_gui honours it when the window
    // is made.
    if (!w) return;
    if (mm->visible) w->state |= N_GUI_WIN_OPEN;
    else w->state &= ~N_GUI_WIN_OPEN;
}

int minimap_is_visible(const Minimap *mm) { return mm && mm->visible ? 1 : 0; }

void minimap_resize(Minimap *mm, int old_w, int old_h, int new_w, int new_h) {
    if (!mm) return;
    // Passes the default corner position for the old and the new screen, the same formula that
    // minimap_attach_gui uses to place the window.
    client_gui_resize_window(mm->gui, mm->win_id, (float)(old_w - MINIMAP_MARGIN), (float)(old_h - MINIMAP_MARGIN),
                             (float)(new_w - MINIMAP_MARGIN), (float)(new_h - MINIMAP_MARGIN), old_w, old_h, new_w,
                             new_h);
    mm->draw_screen_w = new_w;
    mm->draw_screen_h = new_h;
}

// Frees the grid but neither the record nor the window, which belongs to the GUI context. With
// explored null, a late paint or minimap_mark_explored returns at once, and a second call does no
// harm.
void minimap_destroy(Minimap *mm) {
    if (!mm) return;
    std::free(mm->explored);
    mm->explored = nullptr;
    mm->grid_w = mm->grid_h = 0;
    mm->win_id = -1;
    mm->btn_zoom_in = mm->btn_zoom_reset = mm->btn_zoom_out = -1;
    mm->gui = nullptr;
}
