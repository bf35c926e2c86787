/* Map-level records of the world model: the metadata of map.json (grid,
 * tilesets, height limit, projection, default spawn) and a whole loaded map
 * holding its chunks. The map.json reader and map loading live with the
 * content loaders; chunk loading takes a MapMeta from here. */
#ifndef VASKORO_SHARED_MAP_META_H
#define VASKORO_SHARED_MAP_META_H

/* Limits of map.json. */
#define MAP_GRID_MAX 1024     /* chunk_grid_w and chunk_grid_h are 1..MAP_GRID_MAX */
#define MAP_TILESET_MAX 64    /* entries kept per tileset */
#define MAP_DEFAULT_MAX_HEIGHT 16

struct Chunk;

/* One ground tile type of the map's ground tileset. */
typedef struct GroundTileEntry {
    int id;
    char name[32];
    char asset[256];
    int move_cost;
    int blocking;
} GroundTileEntry;

/* One overlay tile type of the map's overlay tileset. */
typedef struct OverlayTileEntry {
    int id;
    char name[32];
    char asset[256];
    int height;
} OverlayTileEntry;

typedef struct GroundTileset {
    int count; /* 0..MAP_TILESET_MAX */
    GroundTileEntry entries[MAP_TILESET_MAX];
} GroundTileset;

typedef struct OverlayTileset {
    int count; /* 0..MAP_TILESET_MAX */
    OverlayTileEntry entries[MAP_TILESET_MAX];
} OverlayTileset;

/* Where a new character appears on this map. */
typedef struct MapDefaultSpawn {
    int cx, cy;         /* absolute chunk coordinates */
    int tile_x, tile_y; /* tile inside that chunk */
    int facing;         /* direction 0..7, -1 for an unknown name in map.json */
} MapDefaultSpawn;

/* A map's metadata, as map.json gives it. */
typedef struct MapMeta {
    char id[64];
    char display_name[128];
    int chunk_grid_w, chunk_grid_h; /* grid size in chunks, each 1..MAP_GRID_MAX */
    int origin_cx, origin_cy;       /* chunk coordinates of the grid's first chunk */
    char default_music[256];
    int max_height;                 /* chunk heights are capped at it */
    GroundTileset ground_tileset;
    OverlayTileset overlay_tileset;
    int projection;                 /* iso projection preset: 0 classic .. 3 staggered */
    MapDefaultSpawn default_spawn;
} MapMeta;

/* A whole map in memory. chunks has chunk_grid_w * chunk_grid_h owned
 * slots, NULL for an absent chunk; chunk (cx, cy) sits at
 * (cx - origin_cx) + (cy - origin_cy) * chunk_grid_w. */
typedef struct GameMap {
    MapMeta meta;
    struct Chunk **chunks;
} GameMap;

#endif
