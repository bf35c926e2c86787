/* Vaskoro iso engine: the isometric map model. A grid of cells (terrain,
 * height, ability, overlay, up to two vertical segments per cell) under an
 * adjustable projection, with the depth-sorted draw order the renderer uses. */
#ifndef VASKORO_N_ISO_ENGINE_H
#define VASKORO_N_ISO_ENGINE_H

#include <cstddef>

/* Projection presets, as callers and map metadata pass them. Any other value
 * behaves as ISO_PROJ_CLASSIC and is named "Unknown". */
#define ISO_PROJ_CLASSIC 0   /* 26.565 deg, "Classic 2:1" */
#define ISO_PROJ_ISOMETRIC 1 /* 30 deg, "True Isometric" */
#define ISO_PROJ_MILITARY 2  /* 45 deg, "Military" */
#define ISO_PROJ_STAGGERED 3 /* 18.43 deg, "Staggered" */

/* Segments a cell can hold. */
#define ISO_MAX_TILE_SEGMENTS 2

/* How a cell's diamond lands on screen. */
typedef struct ISO_PROJECTION {
    float half_w;       /* half the diamond's on-screen width, pixels */
    float half_h;       /* half the diamond's on-screen height, pixels */
    float angle_deg;    /* current view angle, degrees */
    float tile_lift;    /* screen pixels per height unit */
    float target_angle; /* angle iso_map_lerp_projection moves toward */
    float lerp_speed;   /* rate of that movement, per second */
} ISO_PROJECTION;

/* One vertical solid of a cell, in height units. An empty slot holds
 * 0, 0, -1, -1. */
typedef struct ISO_TILE_SEGMENT {
    int bottom;     /* bottom < top */
    int top;
    int upper_tile; /* terrain of the top face, -1 = the cell's terrain */
    int lower_tile; /* terrain of walls and underside, -1 = the cell's terrain */
} ISO_TILE_SEGMENT;

/* The segments of one cell. With count 2 the second lies wholly above the
 * first (segs[1].bottom >= segs[0].top). */
typedef struct ISO_TILE_SEGMENTS {
    int count; /* 0..2 */
    ISO_TILE_SEGMENT segs[ISO_MAX_TILE_SEGMENTS];
} ISO_TILE_SEGMENTS;

/* The world model's names for the same records: one struct, two names. */
typedef ISO_TILE_SEGMENT TileSegment;
typedef ISO_TILE_SEGMENTS TileSegments;

/* One entry of the draw order: a plain cell or one segment of a cell. */
typedef struct ISO_DRAW_ENTRY {
    int mx, my;    /* cell */
    int seg_idx;   /* segment index, 0 for a plain cell */
    int bottom;
    int top;
    int underside; /* 1 when the segment's underside can be seen */
} ISO_DRAW_ENTRY;

/* The map. Layers are row-major, index mx + my * width. The map owns terrain,
 * heightmap, ability, overlay, segments and cached_draw_order; the neighbour
 * rows and dynamic_light_map belong to whoever installs them and must outlive
 * every use of the map. */
typedef struct ISO_MAP {
    int width, height; /* cells in x and y, both >= 1 */
    int num_terrains;  /* index range of terrain */
    int max_height;    /* highest height iso_map_set_height accepts */
    int *terrain;      /* default 0 */
    int *heightmap;    /* default 0 */
    int *ability;      /* default 1; 1 and 2 count as passable for path grids */
    int *overlay;      /* 0 = none; NULL when it could not be allocated */
    ISO_TILE_SEGMENTS *segments; /* width*height, NULL until first set */
    ISO_PROJECTION proj;
    int smooth_height;    /* 0 flat cells with walls, 1 smoothed terrain */
    int smooth_slope_max; /* largest step still a smooth slope; default 1 */
    int show_grid;        /* default 0 */
    int hover_mx, hover_my; /* highlighted cell, -1/-1 = none */
    float height_tint_intensity; /* darkening of low cells, 0 = off */
    /* Edge rows of adjacent maps just outside this one: west/east have
     * `height` entries (by my), north/south `width` entries (by mx). */
    int *neighbor_heights_west, *neighbor_heights_north, *neighbor_heights_east,
        *neighbor_heights_south;
    int *neighbor_terrains_west, *neighbor_terrains_north, *neighbor_terrains_east,
        *neighbor_terrains_south;
    float ambient_r, ambient_g, ambient_b; /* ambient light multipliers, default 1 */
    float *dynamic_light_map; /* r, g, b per cell at (mx + my*width)*3, or NULL */
    ISO_DRAW_ENTRY *cached_draw_order; /* draw order cache, or NULL */
    int cached_draw_order_count, cached_draw_order_cap;
    int draw_order_dirty; /* cache must be rebuilt; starts at 1 */
} ISO_MAP;

/* New map with every default and the classic projection for 64-pixel tiles.
 * NULL (logged) for width or height below 1, a size whose cell count or draw
 * cache does not fit in memory arithmetic, or a failed allocation; a failed
 * overlay alone still returns the map with overlay NULL. Caller frees with
 * iso_map_free. */
ISO_MAP *iso_map_new(int width, int height, int num_terrains, int max_height);
/* Frees the map and the layers it owns, sets *map_ptr to NULL. Installed
 * neighbour rows and light maps are not freed. NULL is logged and ignored. */
void iso_map_free(ISO_MAP **map_ptr);

/* Sets the projection of a preset for tiles tile_width pixels wide (unknown
 * presets act as classic). Cannot fail beyond a NULL map. */
void iso_map_set_projection(ISO_MAP *map, int preset, float tile_width);
/* Sets only the angle iso_map_lerp_projection moves toward. */
void iso_map_set_projection_target(ISO_MAP *map, int preset);
/* Moves the angle toward the target by lerp_speed * dt (snaps within 0.01)
 * and recomputes half_h, clamped to 8 .. 2 * half_w. */
void iso_map_lerp_projection(ISO_MAP *map, float dt);
/* Sets half_w, half_h and tile_lift directly; the angle follows from them. */
void iso_map_set_projection_custom(ISO_MAP *map, float half_w, float half_h, float tile_lift);
/* Constant display name of a preset, "Unknown" for other values. */
const char *iso_projection_name(int preset);

/* Cell accessors: getters return 0 outside the map; setters do nothing
 * outside. iso_map_set_height clamps to 0 .. max_height. */
int iso_map_get_terrain(const ISO_MAP *map, int mx, int my);
int iso_map_get_height(const ISO_MAP *map, int mx, int my);
int iso_map_get_ability(const ISO_MAP *map, int mx, int my);
void iso_map_set_terrain(ISO_MAP *map, int mx, int my, int terrain);
void iso_map_set_height(ISO_MAP *map, int mx, int my, int h);
void iso_map_set_ability(ISO_MAP *map, int mx, int my, int ability);

/* Stores count (0..2) segments for a cell; TRUE, or FALSE with nothing
 * changed for a cell outside, a bad count, a segment with bottom >= top, a
 * second segment starting below the first's top, or a failed allocation of
 * the segment layer. Sets the cell height to the last top (not clamped) and
 * marks the draw order dirty. segs may be NULL only for count 0. */
int iso_map_set_segments(ISO_MAP *map, int mx, int my, const ISO_TILE_SEGMENT *segs, int count);
/* The cell's segments, or NULL without a segment layer or outside the map.
 * The pointer stays valid until the map is freed. */
ISO_TILE_SEGMENTS *iso_map_get_segments(const ISO_MAP *map, int mx, int my);

/* Writes at most max_entries draw entries into out, sorted by
 * (mx + my, bottom, my, mx); returns how many were written (0 on NULL). */
int iso_map_build_draw_order(const ISO_MAP *map, ISO_DRAW_ENTRY *out, int max_entries);

/* Internal to the engine's drawing, picking and transitions. Terrain/height
 * inside the map, or the installed neighbour row one step outside an edge;
 * 0 everywhere else. */
int _neighbor_terrain_at(const ISO_MAP *map, int mx, int my);
int _neighbor_height_at(const ISO_MAP *map, int mx, int my);
/* 1 when the cell's solid extends above z (a segment with bottom <= z and
 * z + 1 < top, or without segments z + 1 < the cell height); 0 outside. */
int _tile_covers_height(const ISO_MAP *map, int mx, int my, int z);

#endif
