/* The world map's own steps, shared by its two sources and its tests: the
 * layout and projection, zoom and view, the buttons' rectangles, the
 * terrain mesh with its height relief, label placement and marker hits. */
#ifndef VASKORO_CLIENT_UI_WORLD_MAP_INTERNAL_H
#define VASKORO_CLIENT_UI_WORLD_MAP_INTERNAL_H

#include <stdint.h>

#include "ui/world_map.h"
#include "ui/world_map_data.h"

/* Height relief: box blur radius, and the relief's weights and clamp. */
#define WM_BLUR_RADIUS 3
#define WM_RELIEF_LEVEL 0.35f
#define WM_RELIEF_SLOPE 0.55f
#define WM_RELIEF_MIN 0.62f
#define WM_RELIEF_MAX 1.42f
/* Brightness of what the player has not explored (135/255). */
#define WM_VEIL 0.5294118f
/* Trees: the most density counts, its weight, and their colour. */
#define WM_TREE_FULL 3.0f
#define WM_TREE_WEIGHT 0.55f
/* Primitive calls of a CPU mesh are cut at this many vertices. */
#define WM_CPU_BATCH 30000
/* Label placement: shifts tried, boxes remembered per frame. */
#define WM_LABEL_SHIFTS 12
#define WM_LABEL_BOXES 128
/* The colour of the line saying why no place names show. */
#define WM_HINT_R 200
#define WM_HINT_G 220
#define WM_HINT_B 255
/* A marker's tooltip shows within this squared distance (px^2). */
#define WM_MARKER_HIT_SQ 50.4f

typedef struct WorldMapLayout {
    float ox, oy;
    float avail_w, avail_h;
    float gw_t, gh_t; /* grid size in tiles */
    int origin_cx, origin_cy;
    int zoom_active;
    float zoom;
    float center_px, center_py; /* view centre, unzoomed pixels */
} WorldMapLayout;

typedef struct WmBox {
    float x0, y0, x1, y1;
} WmBox;

float world_map_clamp_zoom(float z);
/* Stores the clamped zoom; saves config/client.json when it differs from
 * the configuration's world_map_zoom. */
void world_map_set_zoom(WorldMap *wm, float z);
/* Keeps the view centre inside the grid. */
void world_map_clamp_view(WorldMap *wm);
/* 1 with the layout for the screen, 0 without a record, minimap or grid,
 * or when less than 32 px are left either way. */
int world_map_compute_layout(const WorldMap *wm, int screen_w, int screen_h, WorldMapLayout *out);
void wm_tile_to_px_base(const WorldMapLayout *l, float wx, float wy, float *px, float *py);
void wm_tile_to_px(const WorldMapLayout *l, float wx, float wy, float *px, float *py);
void wm_px_to_tile_base(const WorldMapLayout *l, float px, float py, float *wx, float *wy);
/* The mesh's transform: identity, or the zoom about the view centre. */
void world_map_mesh_transform(const WorldMapLayout *l, ALLEGRO_TRANSFORM *t);
/* Sets the zoom keeping the world point under (mx, my) in place. */
void world_map_zoom_at_cursor(WorldMap *wm, float new_zoom, float mx, float my, int screen_w, int screen_h);
/* Zoom button i (0 in, 1 reset, 2 out) and the close button. */
void world_map_btn_rect(int i, float *x0, float *y0, float *x1, float *y1);
void world_map_close_btn_rect(int screen_w, float *x0, float *y0, float *x1, float *y1);

/* Two passes of a separable radius-3 box blur (rows, then columns, each a
 * truncated mean clipped to the grid) of w x h bytes into out. Returns the
 * largest value (at least 1), or 0 when a working buffer cannot be had. */
int wm_height_blur(const uint8_t *in, int w, int h, uint8_t *out);
/* The colour of sub-cell i of view: veil, relief (b, peak; b NULL for
 * none) and trees. */
void wm_cell_color(const ClientMapView *view, int x, int y, float veil, const uint8_t *b, int peak, uint8_t out[3]);
/* Builds the mesh for view under layout: sub_w x sub_h x 6 vertices. A
 * failed allocation leaves no vertices. The vertex buffer is tried first
 * unless wm_mesh_cpu_only(1) was set. */
void world_map_build_terrain(WorldMap *wm, const ClientMapView *view, const WorldMapLayout *l, int screen_w,
                             int screen_h);
void wm_mesh_cpu_only(int on);
void world_map_free_terrain(WorldMap *wm);
/* Average of chunk (cx, cy)'s heights at the nine sample points scaled to
 * 0..255, or -1 when it is not loaded. */
int wm_chunk_avg_height_norm(int cx, int cy);
/* Places a label box of w x h whose first try starts at top y0, centred on
 * x: moved up by step while it overlaps a placed box, at most 12 times;
 * remembered when there is room. Returns the chosen top. */
float wm_place_label(WmBox *boxes, int *count, float x, float y0, float w, float h, float step);

/* 1 when a chunk's name names a place: not empty and not the editor's
 * stand-in "<map> <cx>-<cy>" for chunk (cx, cy), which is a grid number
 * and would be the map's only label. */
int wm_chunk_has_own_name(const char *name, int cx, int cy);
/* The index of the first travel marker within reach of (mx, my) among the
 * explored loaded chunks, its id copied to id (cut), or -1. */
int world_map_hit_marker(const WorldMap *wm, const WorldMapLayout *l, float mx, float my, char *id, size_t id_size);
/* The line the map shows while the place names are not yet known (no map
 * of this land carried), localised; NULL while they show. */
const char *world_map_hint_text(const WorldMap *wm);

#endif
