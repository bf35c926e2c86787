/* What the server tells the client about whole maps, kept for the world
 * map: one picture per map (the map view cache, fed by MSG_MAP_VIEW) and
 * the named places the player may see labelled (the landmark catalogue,
 * fed by MSG_LANDMARK_LIST). Both own their bytes and live until the
 * client leaves the world. Headless; main thread only. */
#ifndef VASKORO_CLIENT_WORLD_MAP_DATA_H
#define VASKORO_CLIENT_WORLD_MAP_DATA_H

#include <stddef.h>
#include <stdint.h>

/* Texts are cut to this many bytes. */
#define MAP_DATA_TEXT_MAX 63
/* Bounds of a map picture the client accepts: each side in sub-cells, and
 * the whole, which is the explored grid's own bound (1024 x 1024). */
#define MAP_VIEW_SIDE_MAX 4096
#define MAP_VIEW_CELLS_MAX 1048576
/* First capacities of the cache and the catalogue (then doubling). */
#define MAP_VIEW_CACHE_FIRST 8
#define LANDMARK_CATALOGUE_FIRST 32

/* A server picture of one map: sub_w x sub_h sub-cells of cell_tiles x
 * cell_tiles tiles each, from chunk (origin_cx, origin_cy) on. */
typedef struct ClientMapView {
    char map_id[MAP_DATA_TEXT_MAX + 1];
    int origin_cx, origin_cy;
    int sub_w, sub_h;
    int cell_tiles;
    uint8_t *rgb;    /* sub_w x sub_h x 3, row-major */
    uint8_t *height; /* sub_w x sub_h, or NULL */
    uint8_t *tree;   /* sub_w x sub_h tree density, or NULL */
} ClientMapView;

typedef struct LandmarkEntry {
    char slug[MAP_DATA_TEXT_MAX + 1];
    char name[MAP_DATA_TEXT_MAX + 1]; /* English display name */
    char map_id[MAP_DATA_TEXT_MAX + 1];
    float wx, wy; /* world tiles */
} LandmarkEntry;

/* Stores or replaces the picture of map_id. Ignored without a non-empty
 * id, without rgb bytes or with a side below 1. A picture whose rgb length
 * is not sub_w x sub_h x 3, whose sides exceed 4096 or whose cells exceed
 * 1,048,576, or whose cell_tiles is below 1 is refused whole (warning
 * "size mismatch"); a height or tree layer of the wrong length is dropped
 * alone with its own warning. The bytes are copied; the caller keeps its
 * buffers. A failed allocation leaves the cache as it was (logged). */
void map_view_cache_store(const char *map_id, int origin_cx, int origin_cy, int sub_w, int sub_h, int cell_tiles,
                          const void *rgb, size_t n, const void *height, size_t hn, const void *tree, size_t tn);
/* The stored picture of map_id, read-only, or NULL (also for NULL or ""). */
const ClientMapView *map_view_cache_get(const char *map_id);
/* How many pictures are stored. */
int map_view_cache_count(void);
/* Frees every picture and the array. */
void map_view_cache_clear(void);

/* Starts a new list: count 0, the storage kept for the next adds. */
void landmark_catalogue_begin(void);
/* Appends a place (NULL texts stored empty, longer ones cut to 63 bytes);
 * a failed growth drops it. */
void landmark_catalogue_add(const char *slug, const char *name, const char *map_id, double wx, double wy);
int landmark_catalogue_count(void);
/* Entry idx, or NULL outside 0..count-1. */
const LandmarkEntry *landmark_catalogue_get(int idx);
/* Capacity of the storage (for tests of its reuse). */
int landmark_catalogue_capacity(void);
/* Frees the storage: count and capacity 0. */
void landmark_catalogue_shutdown(void);

#endif
