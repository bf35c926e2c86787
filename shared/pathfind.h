/* Pathfinding over whole maps for the server side: one walkability grid per
 * loaded map (derived from the chunks' collision and heights, patched chunk
 * by chunk), flat requests answered by the grid A* with a half-second cache,
 * and z-aware requests over tile segments. Tile coordinates are absolute map
 * tiles. Single-threaded: callers serialise every call (the server's tick
 * thread). A slot keeps its GameMap pointer: free the slot before the map. */
#ifndef VASKORO_SHARED_PATHFIND_H
#define VASKORO_SHARED_PATHFIND_H

#include <cstdint>
#include <vector>

#include "map_meta.h"
#include "vaskoro/n_iso_engine.h"
#include "vaskoro/n_astar.h"

#define PATHFIND_MAX_GRIDS 32
#define PATHFIND_CACHE_SIZE 128       /* direct-mapped entries */
#define PATHFIND_CACHE_MAX_PATH 128   /* longest path the cache stores */
#define PATHFIND_CACHE_TTL_MS 500     /* an entry answers this long after it was stored */
#define PATHFIND_DEFAULT_MARGIN 128   /* z-search box margin in tiles */
#define PATHFIND_SLOW_MS 50.0         /* flat searches slower than this are logged */

typedef struct PathNode {
    int tx, ty; /* absolute tile */
} PathNode;

/* One map's walkability grid. */
typedef struct PathGrid {
    char map_id[64];     /* truncated to 63 characters */
    ASTAR_GRID *grid;    /* owned, one cell per tile; NULL after a failed build */
    GameMap *gm;         /* not owned */
    int grid_w, grid_h;  /* tiles: chunk grid size x 32 */
    int origin_tx, origin_ty; /* absolute tile of the grid's first cell */
    int active;
} PathGrid;

typedef struct PathCacheEntry {
    char map_id[64];
    int from_tx, from_ty, to_tx, to_ty;
    int len;
    PathNode path[PATHFIND_CACHE_MAX_PATH];
    int64_t last_commit_ms; /* server time of the request that stored it */
    int valid;
} PathCacheEntry;

/* z-search bookkeeping: one node per tile and segment layer of the box. */
typedef struct PFNode {
    int g;        /* -1 = unseen */
    int parent;   /* node index, -1 = none */
    float node_z; /* standing height */
    uint8_t closed;
} PFNode;

typedef struct PFHeapNode {
    int idx, f;
} PFHeapNode;

typedef struct PFHeap {
    PFHeapNode *data;
    int size, cap; /* cap starts at 512 and grows to cap * 2 + 1 */
} PFHeap;

/* Builds the map's grid in a free slot, or rebuilds the slot already active
 * for map_id (its cache entries dropped). 1, or 0 (logged) for NULL
 * arguments, no free slot of the 32, a map whose tiles leave the int range
 * or a grid that cannot be allocated (the slot then stays active without a
 * grid and requests for the map fail). */
int pathfind_init(const char *map_id, GameMap *gm);
/* Rebuilds the map's slot and drops its cache entries; without a slot the
 * same as pathfind_init. Same result. */
int pathfind_rebuild(const char *map_id, GameMap *gm);
/* Patches chunk (cx, cy) (absolute chunk coordinates) into the map's grid:
 * an absent or unloaded chunk is blocked; a loaded one whose revision moved
 * since it was last derived gets walkability and height rules again (its own
 * tiles only) and the map's cache entries are dropped. A map without a grid
 * gets an all-blocked one first. A chunk outside the map does nothing. */
void pathfind_update_chunk(const char *map_id, GameMap *gm, int cx, int cy);

/* Flat path between two tiles, start and goal included, written to out_path
 * (at most max_path_len nodes): the count, or -1 with nothing written for
 * NULL arguments, max_path_len <= 0, a map without a grid, an endpoint
 * outside the grid or no path. Whole paths of up to 128 nodes are cached for
 * 500 ms of server time; a path cut to max_path_len is returned, not
 * cached. Endpoints in two walled-off regions are no path without a search;
 * a search that closes 16 x (distance + 16)^2 cells without reaching the
 * goal gives up (logged), which leaves requests of about 65 tiles and more
 * as the unbounded search answers them. */
int pathfind_find_path(const char *map_id, int from_tx, int from_ty, int to_tx, int to_ty,
                       PathNode *out_path, int max_path_len);
/* Path that respects tile segments: from height from_z on the start tile to
 * the segment nearest to_z on the goal tile, stepping up at most 1 and
 * keeping 2 units of head room. Tiles written once each (a layer change on
 * one tile is one entry), at most max_path_len. The count, or -1 (nothing
 * written) for the flat request's failures, an endpoint on a collision
 * tile, a goal height no segment matches, a box too large to allocate or no
 * path. Never cached. */
int pathfind_find_path_z(const char *map_id, int from_tx, int from_ty, float from_z, int to_tx,
                         int to_ty, float to_z, PathNode *out_path, int max_path_len);

/* Frees the map's grid, frees its slot and drops its cache entries. */
void pathfind_free_map(const char *map_id);
/* Frees every grid and clears the slots, the cache and both counters (the
 * search margin stays). */
void pathfind_free(void);

/* Margin of the z-search box around its endpoints, in tiles (negative acts
 * as 0; 0 searches the whole grid). */
void pathfind_set_search_margin(int tiles);
/* Node count (tiles x 2 layers) of the last z-search's box. */
long pathfind_last_working_set(void);
/* Copies the flat cache's hit and miss counters into the non-NULL pointers. */
void pathfind_cache_stats_get(long long *hits, long long *misses);

/* One flat request as load measurements see it: its wall time, the
 * calling thread's own CPU time in it (the wall time less the waits for a
 * busy CPU) and the Chebyshev distance between its endpoints. */
typedef struct PathfindRequestTime {
    double seconds;
    int cheb;
    int found; /* 1 path, 0 none */
    double cpu_seconds;
} PathfindRequestTime;
/* Starts (on) or stops recording the flat requests' times; any thread. */
void pathfind_record_times(int on);
/* Moves the times recorded since the last call into *out (replacing what
 * it held); any thread. */
void pathfind_take_times(std::vector<PathfindRequestTime> *out);

/* Internal, for the tests: cache slot (0..127) of a request, FNV-1a over at
 * most 16 bytes of map_id then the four coordinates. */
int pcache_hash(const char *map_id, int from_tx, int from_ty, int to_tx, int to_ty);

/* Internal, for the tests and tools: the active slot of map_id, or NULL. */
const PathGrid *pathfind_grid_get(const char *map_id);
/* Internal, for the tests: cost of the z-search's move (move_cost 1000 or
 * 1414) from height z onto segment layer `layer` of a tile with segments
 * `to` (NULL or none: one layer at height 0): a drop over one unit adds
 * 5000 per unit, a change of up to one unit 300 per unit. -1 when refused:
 * a climb over one unit, less than two units of head room, or no such
 * layer. */
int64_t pathfind_z_step_cost(const TileSegments *to, int layer, float z, int move_cost);

#endif
