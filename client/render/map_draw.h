/* The world draw of a frame: every cached chunk inside the visible diamond
 * around the player's chunk, each whole and in rows of increasing cy, with
 * its ambient light, per-tile light map, its neighbours' edge rows and the
 * depth-sorted list of what stands on it (the caller's objects, the chunk's
 * static and map objects); then the caller's objects that another chunk's
 * tall tiles or walls hide are drawn again, translucent and clipped. Main
 * thread, draw tick, inside the world pass. */
#ifndef VASKORO_CLIENT_RENDER_MAP_DRAW_H
#define VASKORO_CLIENT_RENDER_MAP_DRAW_H

#include "vaskoro/n_iso_draw.h"

/* Per-chunk scratch limits: objects in one chunk's list, and draw records
 * for its static and map objects (384 + 64, one chunk's worth). */
#define MAP_DRAW_MAX_OBJECTS 3136
#define MAP_DRAW_MAX_POOL 448
/* Static objects stand this tall (height units) and half this wide
 * (unscaled pixels) for the engine's occlusion test; map objects likewise. */
#define MAP_STATIC_SPRITE_H 1.5f
#define MAP_STATIC_SPRITE_HALF_W 20.0f
#define MAP_OBJECT_SPRITE_H 1.0f
#define MAP_OBJECT_SPRITE_HALF_W 16.0f
/* Walls occlude as if this many height units stood on their tile. */
#define MAP_WALL_OCCLUDE_HEIGHT 3.0f

/* Draws the world into the current target. cam: the view (NULL draws
 * nothing); cur_cx, cur_cy: the player's chunk; screen_w, screen_h: the
 * target's size in pixels; objects: the caller's objects this frame in
 * world coordinates (fx, fy tiles, fz height units; may be NULL with count
 * 0), each drawn by its callback at its foot point, among the tiles in
 * depth order. An object another chunk hides gets is_occluded 1 and
 * occlude_clip_y (the occluder's top, screen y); nothing else of the
 * caller's objects changes. Does nothing before map metadata is set. Writes g_vis_u, g_vis_v
 * and the render radius. Needs the whole-pixel camera of this frame
 * (cam_snap_begin_frame) and, for pictures, the tile set (map_tileset.h);
 * without ground tile 0 each chunk shows a flat coloured grid. The draw
 * tick's map hook has this shape. */
void map_renderer_draw(const N_ISO_CAMERA *cam, int cur_cx, int cur_cy, int screen_w, int screen_h,
                       N_ISO_OBJECT *objects, int count);

/* Landmarks (map objects of type 5) are drawn only while this is on (stored
 * as 0 or 1; starts 0). */
void map_renderer_set_show_landmarks(int show);
int map_renderer_get_show_landmarks(void);
/* The world tile of the map object under the pointer (-1, -1: none): it is
 * drawn tinted green-white. */
void map_renderer_set_hovered_map_object(int tile_x, int tile_y);

/* Clock of the animated tiles and the object frame stepping, in seconds;
 * NULL restores Allegro's clock. */
void map_draw_set_clock(double (*now)(void));

/* Test seam: what the draw hands the engine. `chunk` is called for every
 * chunk drawn, just before it is drawn, with its engine map as installed
 * for this draw (ambient, light map, edge rows) and its object list in
 * chunk-local coordinates; debug_grid is 1 when it is drawn as the grid.
 * `ghost` is called for every translucent redraw with the object, its
 * foot point, alpha and the clipping rectangle in force for that call.
 * NULL removes the seam. */
typedef struct MapDrawSeam {
    void (*chunk)(int cx, int cy, const ISO_MAP *iso, const N_ISO_OBJECT *objects, int count, int debug_grid,
                  void *ud);
    void (*ghost)(const N_ISO_OBJECT *obj, float sx, float sy, float alpha, int clip_x, int clip_y, int clip_w,
                  int clip_h, void *ud);
    void *ud;
} MapDrawSeam;
void map_draw_set_seam(const MapDrawSeam *seam);

#endif
