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

/* ---- Coordinate conversions and picking (before any camera unless said) ----
 * A NULL map or out-pointer is logged at DEBUG and leaves the outputs as they
 * were. */

/* Top-left corner of cell (mx, my)'s tile box at height h: the W corner's x
 * and the N corner's y, so a 2hw x 2hh tile drawn there covers the diamond. */
void iso_map_to_screen(const ISO_MAP *map, int mx, int my, float h, float *sx, float *sy);
/* Screen point of a fractional map point; for whole numbers the cell's N
 * corner, half_w right of iso_map_to_screen's x. */
void iso_map_to_screen_f(const ISO_MAP *map, float fmx, float fmy, float h, float *sx, float *sy);
/* Grid corner (cx, cy) at height fh, with the camera offset and zoom applied. */
void iso_corner_to_screen(const ISO_MAP *map, float cx, float cy, float fh, float cam_px,
                          float cam_py, float zoom, float *sx, float *sy);
/* Flat-ground inverse of iso_map_to_screen_f; the cell may lie outside the
 * map (callers check). */
void iso_screen_to_map(const ISO_MAP *map, float sx, float sy, int *mx, int *my);
/* 1 when pixel (px, py) of a tile_w x tile_h tile lies in its inscribed
 * diamond, else 0 (also for a tile size below 1). */
int iso_is_in_diamond(int px, int py, int tile_w, int tile_h);
/* 1 - the diamond distance of the pixel: 1 at the centre, 0 on and beyond the
 * rim (and for a tile size below 1). */
float iso_diamond_dist(int px, int py, int tile_w, int tile_h);
/* Bilinear height of the height layer at a fractional point clamped into the
 * map (segments are not consulted); 0 for a NULL map. */
float iso_map_interpolate_height(const ISO_MAP *map, float fx, float fy);
/* Height-aware picking: the cell whose raised diamond lies under the screen
 * point, searched from max_height down so a raised cell in front wins; with
 * no hit, the flat-ground cell (which may lie outside the map). */
void iso_screen_to_map_height(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h,
                              int *mx, int *my);
/* The same, plus the fractional map point (refined on smoothed terrain) into
 * out_fx / out_fy, each may be NULL. On a hit the fraction is clamped into
 * the map; the flat fallback stores it unclamped. */
void iso_screen_to_map_height_f(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h,
                                int *mx, int *my, float *out_fx, float *out_fy);

/* ---- Terrain transitions and corner heights (the bit rules) ----
 * Edge bits: 1 W neighbour (screen NW edge), 2 N (NE), 4 E (SE), 8 S (SW).
 * Corner bits: 1 NW neighbour (N corner), 2 NE (E), 4 SE (S), 8 SW (W). */
#define ISO_EDGE_W 1
#define ISO_EDGE_N 2
#define ISO_EDGE_E 4
#define ISO_EDGE_S 8
#define ISO_CORNER_NW 1
#define ISO_CORNER_NE 2
#define ISO_CORNER_SE 4
#define ISO_CORNER_SW 8

/* 1 when the two cells' terrains differ (outside the map counts 0). */
int iso_map_should_transition(const ISO_MAP *map, int mx1, int my1, int mx2, int my2);
/* 1 when the two cells' heights (0 outside) are compatible: within
 * smooth_slope_max with smoothing on, equal with it off. */
int iso_map_should_transition_smooth(const ISO_MAP *map, int mx1, int my1, int mx2, int my2);
/* Simple rule: one edge and one corner word of the neighbours whose terrain
 * differs from the cell's. Both outputs are required. */
void iso_map_calc_transitions(const ISO_MAP *map, int mx, int my, int *edge_bits,
                              int *corner_bits);
/* Height-aware rule the drawing uses: both arrays hold num_terrains words,
 * zeroed here; word t gets the bits of the height-compatible neighbours of
 * terrain t for every t above the cell's own terrain (clamped into range
 * first, so no terrain value indexes outside the arrays). */
void iso_map_calc_transitions_full(const ISO_MAP *map, int mx, int my, int *edge_bits,
                                   int *corner_bits);
/* Each corner height is the plain mean of the four cells sharing that grid
 * corner (outside the map counts 0). */
void iso_map_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e,
                            float *h_s, float *h_w);
/* Slope-limited means: a neighbour farther than smooth_slope_max from the
 * cell counts as the cell's own height, so cliffs keep a cell flat. */
void iso_map_smooth_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e,
                                   float *h_s, float *h_w);

/* ---- Visible edges of raised cells and segments ---- */

/* Which top edges of a cell or segment get an outline and whether its
 * underside shows; the neighbour tops feed the corner drops. */
typedef struct ISO_VISIBLE_EDGES {
    int draw_nw, draw_ne, draw_se, draw_sw;
    int draw_underside;
    int neighbor_top_nw, neighbor_top_ne, neighbor_top_se, neighbor_top_sw;
} ISO_VISIBLE_EDGES;

/* Plain cell: an edge shows where the neighbour's height differs (a missing
 * edge row counts as different). All zeros for a NULL map, a cell outside or
 * height 0. */
ISO_VISIBLE_EDGES iso_map_get_visible_edges(const ISO_MAP *map, int mx, int my);
/* One segment's span (or [0, cell height] without that segment): edges,
 * underside and neighbour tops. All zeros for an empty span, a NULL map or a
 * cell outside. */
ISO_VISIBLE_EDGES iso_map_get_visible_edges_segment(const ISO_MAP *map, int mx, int my,
                                                    int seg_idx);
/* Heights in units of the SE and SW wall faces of the span [seg_bottom,
 * seg_top]: the whole span for a floating segment, for a ground column down
 * to the lower of the neighbours in front (with fallbacks when that leaves
 * less than one unit). */
void _iso_segment_face_heights(const ISO_MAP *map, int mx, int my, int seg_bottom, int seg_top,
                               int *se_height, int *sw_height);

/* ---- Iso camera: screen = (world + offset) * zoom ---- */
typedef struct N_ISO_CAMERA {
    float x, y;     /* world offset added before scaling */
    float zoom;     /* current scale */
    float zoom_min; /* limits n_iso_camera_zoom keeps zoom within */
    float zoom_max;
} N_ISO_CAMERA;

/* Camera at offset (0, 0), zoom 1, with the given limits; NULL (logged) on
 * allocation failure. Free with n_iso_camera_free. */
N_ISO_CAMERA *n_iso_camera_new(float zoom_min, float zoom_max);
/* Frees *cam and sets it NULL; NULL cam or *cam is logged and ignored. */
void n_iso_camera_free(N_ISO_CAMERA **cam);
/* Moves the offset by (dx, dy). */
void n_iso_camera_scroll(N_ISO_CAMERA *cam, float dx, float dy);
/* Changes the zoom by dz within the limits, keeping the world point under
 * the mouse where it is. */
void n_iso_camera_zoom(N_ISO_CAMERA *cam, float dz, float mouse_x, float mouse_y);
/* Sets the offset that puts the world point at the screen's centre. */
void n_iso_camera_center_on(N_ISO_CAMERA *cam, float world_x, float world_y, float screen_w,
                            float screen_h);
/* Moves the offset toward the centring one by dt * smoothing (at most all
 * the way). */
void n_iso_camera_follow(N_ISO_CAMERA *cam, float target_x, float target_y, float screen_w,
                         float screen_h, float smoothing, float dt);
/* Screen point to world point and back; the camera's zoom must not be 0. */
void n_iso_camera_screen_to_world(const N_ISO_CAMERA *cam, float sx, float sy, float *wx,
                                  float *wy);
void n_iso_camera_world_to_screen(const N_ISO_CAMERA *cam, float wx, float wy, float *sx,
                                  float *sy);

/* ---- ISOM map files and random maps ----
 * An ISOM file holds the three core layers: "ISOM", then width, height,
 * num_terrains and max_height as little-endian int32, then the terrain,
 * height and ability layers row-major as little-endian int32. Overlay,
 * segments, projection and the rest are not stored. */
#define ISOM_MAGIC "ISOM"
#define ISOM_HEADER_BYTES 20

/* Writes the map as an ISOM file (mode 0644), replacing the target whole
 * through n_file_write_atomic so a failed save leaves the old file intact.
 * 1, or 0 (logged) for a NULL argument, a directory that cannot be written
 * or a write that fails. */
int iso_map_save(const ISO_MAP *map, const char *filename);
/* A new map from an ISOM file, made by iso_map_new (default projection,
 * overlay 0, no segments); heights and terrains are taken as stored. NULL
 * (logged) for a file that cannot be read, a bad magic, a short header, a
 * size iso_map_new refuses or a file shorter than its three layers (checked
 * before anything is allocated). Caller frees with iso_map_free. */
ISO_MAP *iso_map_load(const char *filename);
/* Internal: iso_map_load's step from file bytes, also used by the fuzzer;
 * same rules, logs and result. */
ISO_MAP *iso_map_load_from_memory(const unsigned char *data, size_t len);
/* Cell by cell in row-major order: terrain = rand() % num_terrains, then
 * height = rand() % (max_height + 1), ability 1. A NULL map, num_terrains
 * below 1 or max_height below 0 logs the assertion line and changes
 * nothing. */
void iso_map_randomize(ISO_MAP *map);

#endif
