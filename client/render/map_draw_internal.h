/* The steps of the world draw (map_draw.h), one file each, and what they
 * share. Nothing outside the world draw calls them. */
#ifndef VASKORO_CLIENT_RENDER_MAP_DRAW_INTERNAL_H
#define VASKORO_CLIENT_RENDER_MAP_DRAW_INTERNAL_H

#include "map_chunk.h"
#include "render/map_draw.h"
#include "render/static_sprites.h"

/* Microseconds on a steady clock, for the capture-mode phase timers. */
double map_draw_now_us(void);

/* ---- light (map_lightmap.cpp) ---- */
/* Zeroes light_map (CHUNK_TILES x r, g, b) and, when any light is active,
 * fills each tile with the sum of the lights reaching chunk (cx, cy) at the
 * tile's centre. Returns how many lights reach the chunk. Cannot fail. */
int map_lightmap_fill(int cx, int cy, float *light_map);
/* An object's light: per channel min(1, ambient + the lights at world point
 * (wx, wy) and height h). */
void map_light_tint(const float ambient[3], float wx, float wy, float h, float out[3]);
/* The least light a map object the player uses (chest, door, stairs,
 * portal) is drawn with, so that it stays findable at night. */
#define MAP_LIGHT_USABLE_FLOOR 0.6f
/* Raises each channel of d's tint to MAP_LIGHT_USABLE_FLOOR for every map
 * object type but the landmark (which is a name, not a thing). NULL is
 * ignored. */
void map_light_floor(StaticObjDrawData *d, int obj_type);

/* ---- neighbour edges (map_edges.cpp) ---- */
/* The edge rows of one chunk's four neighbours, indexed west, east, north,
 * south; the engine map points into them while the chunk is drawn. */
typedef struct MapEdgeRows {
    int heights[4][CHUNK_SIZE];
    int terrains[4][CHUNK_SIZE];
} MapEdgeRows;
/* Fills rows from the loaded neighbours of chunk (cx, cy) and points iso's
 * neighbour rows at them (NULL for a neighbour not cached or not loaded).
 * Ground ids are clamped into iso's terrain range. */
void map_edges_install(ISO_MAP *iso, int cx, int cy, MapEdgeRows *rows);
/* Points every neighbour row of iso back at nothing. */
void map_edges_clear(ISO_MAP *iso);

/* ---- object lists (map_chunk_objects.cpp) ---- */
typedef struct MapObjectListCtx {
    float ambient[3];
    int show_landmarks;
    int hover_x, hover_y; /* world tile, -1 -1 none */
    double dt_ms;         /* since the last frame, for frame stepping */
} MapObjectListCtx;
/* Appends to list (holding *n of max) the caller's objects within one tile
 * of chunk (cx, cy), in chunk-local coordinates. */
void map_objects_add_caller(int cx, int cy, const N_ISO_OBJECT *objects, int count, N_ISO_OBJECT *list, int *n,
                            int max);
/* Appends the chunk's static and map objects, each with a draw record taken
 * from pool (holding *used of pool_max); an object without a record is not
 * drawn. Steps the objects' animation frames. */
void map_objects_add_chunk(Chunk *c, const MapObjectListCtx *ctx, N_ISO_OBJECT *list, int *n, int max,
                           StaticObjDrawData *pool, int *used, int pool_max);

/* ---- debug grid (map_debug_grid.cpp) ---- */
/* Draws chunk c as flat rectangles coloured by ground id (blocked tiles in
 * one colour), skipping those outside screen_w x screen_h. */
void map_debug_grid_draw(const Chunk *c, const N_ISO_CAMERA *cam, float hw, float hh, int screen_w, int screen_h);

/* ---- cross-chunk ghosts (map_occlusion.cpp) ---- */
/* Draws again, at their occluded_alpha and clipped below the highest
 * occluder's top, the caller's objects that tall tiles or walls of nearby
 * chunks hide; writes their occlude_clip_y. Needs a cached chunk with an
 * engine map within radius r of (cur_cx, cur_cy) for the projection. */
void map_occlusion_pass(const N_ISO_CAMERA *cam, int cur_cx, int cur_cy, int r, N_ISO_OBJECT *objects, int count,
                        const MapDrawSeam *seam);

#endif
