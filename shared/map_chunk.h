/* The world model's chunk: one 32 x 32-tile piece of a map with its tile
 * layers, vertical segments, placed objects and the ISO_MAP drawn from it;
 * its "NCHK" version 2 JSON reader and writer; and the segment rules that
 * movement and pathfinding share. */
#ifndef VASKORO_SHARED_MAP_CHUNK_H
#define VASKORO_SHARED_MAP_CHUNK_H

#include <cstddef>
#include <cstdint>

#include "directions.h"
#include "map_meta.h"
#include "vaskoro/n_iso_engine.h"
#include "vaskoro/n_str.h"

/* Geometry: tile index inside a chunk is lx + CHUNK_SIZE * ly. */
#define CHUNK_SIZE 32
#define CHUNK_TILES (CHUNK_SIZE * CHUNK_SIZE)
/* The chunk file format this code reads and writes. */
#define CHUNK_MAGIC "NCHK"
#define CHUNK_FORMAT_VERSION 2
/* Object limits; longer lists in a file are cut with one error line. */
#define CHUNK_MAX_TRAVEL_POINTS 32
#define CHUNK_MAX_SPAWN_POINTS 64
#define CHUNK_MAX_STATIC_OBJECTS 384
#define CHUNK_MAX_EMITTERS 256
#define CHUNK_MAX_MAP_OBJECTS 64
#define SPAWN_MAX_PATROL 16
#define MAP_OBJECT_MAX_LOOT 8
/* Step rule shared by movement and pathfinding: a walker may step up at most
 * this many height units, and needs this much head room under a segment. */
#define SEGMENT_MAX_STEP_UP 1.0f
#define SEGMENT_MIN_HEADROOM 2.0f

struct StaticObjectDef;

/* A tile where a player leaves for another map or place. */
typedef struct TravelPoint {
    int tile_x, tile_y; /* local tile, stored unchecked */
    int width, height;
    int exit_facing; /* direction 0..7 */
    char target_map[64];
    int target_cx, target_cy;
    int target_tile_x, target_tile_y;
    int arrive_facing; /* direction 0..7 */
    int bidirectional;
} TravelPoint;

typedef struct PatrolPoint {
    int tile_x, tile_y;
} PatrolPoint;

/* Where an NPC or enemy appears, with its optional patrol route. */
typedef struct SpawnPoint {
    char id[64];
    char type[8];
    char entity_id[64];
    int tile_x, tile_y;
    int facing; /* direction 0..7 */
    int respawn_ms;
    int num_patrol;
    PatrolPoint patrol[SPAWN_MAX_PATROL];
} SpawnPoint;

/* A placed static object (a StaticObjectDef instance). */
typedef struct StaticObject {
    char id[64];
    char object_id[64]; /* static object definition id */
    int tile_x, tile_y;
    char iso_dir[16];
    int interactive;
    char loot_table[64];
    /* run time only, never in the file */
    int anim_frame;
    double anim_elapsed_ms;
    const struct StaticObjectDef *def_cache;
} StaticObject;

/* Interactive object kinds. */
enum {
    IOBJ_DOOR = 0,
    IOBJ_PORTAL = 1,
    IOBJ_STAIRS_UP = 2,
    IOBJ_STAIRS_DOWN = 3,
    IOBJ_CHEST = 4,
    IOBJ_LANDMARK = 5,
    IOBJ_TYPE_COUNT = 6
};

typedef struct MapObjectLoot {
    char item_id[64];
    int weight;
    int min_qty, max_qty;
} MapObjectLoot;

/* An interactive object: door, portal, stairs, chest or landmark. */
typedef struct MapObject {
    char id[64];
    int type; /* IOBJ_* */
    int tile_x, tile_y;
    char sprite_path[256];
    char iso_dir[16];
    char display_name[64];
    int is_open;
    double door_open_time; /* run time */
    char lock_item_id[64];
    int unlocked;
    char target_map[64];
    int target_cx, target_cy;
    int target_tile_x, target_tile_y;
    int target_z;
    MapObjectLoot loot_table[MAP_OBJECT_MAX_LOOT];
    int loot_count;
    int gold_min, gold_max;
    int respawn_timer_sec;
    int required_level;
    int chest_state;
    double chest_open_time; /* run time */
    int anim_frame;         /* run time */
    double anim_elapsed_ms; /* run time */
} MapObject;

/* A particle emitter placed on a tile. */
typedef struct ChunkEmitter {
    char def_id[64]; /* particle emitter definition id, never empty once loaded */
    int tile_x, tile_y;
    double offset_z, rotation, scale;
    int active;
} ChunkEmitter;

/* One chunk. About 300 KB: keep it on the heap. */
typedef struct Chunk {
    int cx, cy; /* absolute chunk coordinates */
    int format_version;
    int revision;
    int ground[CHUNK_TILES];
    int overlay[CHUNK_TILES];
    TileSegments segments[CHUNK_TILES];
    int heightmap[CHUNK_TILES]; /* top of the last segment, 0 without one */
    uint8_t collision[CHUNK_TILES]; /* 0 free, anything else blocked */
    int music[CHUNK_TILES];
    char music_override[256];
    int slope_enabled;
    int slope_threshold;
    int num_travel_points;
    TravelPoint travel_points[CHUNK_MAX_TRAVEL_POINTS];
    int num_spawn_points;
    SpawnPoint spawn_points[CHUNK_MAX_SPAWN_POINTS];
    int num_static_objects;
    StaticObject static_objects[CHUNK_MAX_STATIC_OBJECTS];
    int num_emitters;
    ChunkEmitter emitters[CHUNK_MAX_EMITTERS];
    int num_map_objects;
    MapObject map_objects[CHUNK_MAX_MAP_OBJECTS];
    char chunk_name[64];
    int safe, dark_place;
    int8_t tile_safe[CHUNK_TILES]; /* 1 yes, 0 no, -1 inherit the chunk flag */
    int8_t tile_dark[CHUNK_TILES];
    ISO_MAP *iso;       /* owned, built by the loader */
    int dirty;
    int loaded;
    N_STR *cached_wire; /* owned serialised JSON for sending, or NULL */
    int cached_wire_revision;
    int pathfind_revision; /* -1 after loading */
} Chunk;

/* Facing names in files, indexed by direction (the shared table). */
inline constexpr const char *const (&dir_strings)[DIR_COUNT] = DIR_NAMES;

/* Direction 0..7 of an exact, case-sensitive name; -1 for NULL or unknown. */
int map_parse_direction(const char *str);
/* The name of a direction; "s" for any value outside 0..7. Cannot fail. */
const char *map_direction_str(int dir);

/* Loads chunk (cx, cy) from "<map_dir>/<cx>_<cy>.json". out is reset first
 * (zeroed, tile_safe/tile_dark -1, pathfind_revision -1; nothing it held is
 * freed). TRUE with out->loaded 1 and out->iso built, or FALSE (logged) for
 * NULL arguments, a chunk outside meta's grid (the disk is not touched), an
 * absent file or invalid content; after FALSE out holds no iso map and must
 * be treated as empty. */
int map_load_chunk(const char *map_dir, const MapMeta *meta, int cx, int cy, Chunk *out);

/* Internal: map_load_chunk's step from file text to chunk, also used by the
 * fuzzer and the tests so they need no disk. Same reset, rules, logs and
 * result as map_load_chunk; source names the text in log lines. text may be
 * unterminated; NULL or len 0 counts as an absent file. */
int map_chunk_from_text(const char *text, size_t len, const char *source, const MapMeta *meta, int cx,
                        int cy, Chunk *out);

/* The chunk as compact "NCHK" version 2 JSON (no whitespace). A new N_STR
 * the caller frees (written = text length, length = written + 1), or NULL
 * for a NULL chunk or no memory. */
N_STR *map_chunk_to_json(const Chunk *chunk);

/* Frees what a chunk owns (its ISO_MAP and cached_wire) and sets both to
 * NULL; the Chunk record itself stays the caller's. Ignores NULL. */
void chunk_release(Chunk *c);

/* Replaces tile (lx, ly)'s segments and height. TRUE, or FALSE with nothing
 * changed for a NULL chunk, lx/ly outside 0..31, count outside 0..2, NULL
 * segs with count > 0, or broken invariants. The chunk's ISO_MAP is not
 * touched: a caller editing a loaded chunk updates it itself. */
int chunk_set_segments(Chunk *c, int lx, int ly, const TileSegment *segs, int count);
/* Every tile's height = top of its last segment, 0 without one (no cap).
 * Ignores NULL. */
void chunk_recompute_heightmap(Chunk *c);
/* TRUE when count is 0..2, every used segment has bottom < top and a second
 * segment starts at or above the first's top; FALSE otherwise or for NULL. */
int chunk_validate_segments(const TileSegments *ts);

/* Per-tile safe / dark flag at local (ltx, lty): the tile's own 1 or 0, or
 * the chunk's flag for any other value. 0 for a NULL chunk or a combined
 * index ltx + 32 * lty outside 0..1023 (only that index is checked). */
int tile_is_safe(const Chunk *chunk, int ltx, int lty);
int tile_is_dark(const Chunk *chunk, int ltx, int lty);

/* Segment queries; feet_z is in the same height units as bottom and top.
 * Index of the first segment whose top is within 0.5 of feet_z, else -1
 * (also for NULL). */
int segments_find_standing(const TileSegments *ts, float feet_z);
/* The top nearest feet_z (the first wins a tie); 0 for NULL or no segments. */
float segments_surface_z(const TileSegments *ts, float feet_z);
/* The highest top at most feet_z + 0.1, where something falling from feet_z
 * lands; 0 when none, for NULL or for no segments. */
float segments_landing_z(const TileSegments *ts, float feet_z);
/* 1 when a walker with feet at feet_z may not enter a tile with these
 * segments: no standing top within one step up, or less than two units of
 * head room under another segment. 0 for NULL or no segments. */
int segments_step_blocked(const TileSegments *to, float feet_z);

#endif
