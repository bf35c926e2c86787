/* The map renderer's world half, headless: the cache of up to 384 chunks
 * received from the server (or read from disk offline) with an open-addressing
 * index, the per-chunk derived lists (tall and wall tiles) and the chunk's
 * lights and particle emitters; the network road of chunk data (requests,
 * queued payloads parsed within a per-frame budget, prefetch rings, the keep
 * box around the player); and the queries the rest of the client asks about
 * the world at a point. One module-level state record; main thread only.
 * Drawing (tile set, atlas, passes) builds on this state and lives beside it. */
#ifndef VASKORO_CLIENT_RENDER_MAP_RENDERER_H
#define VASKORO_CLIENT_RENDER_MAP_RENDERER_H

#include <cstdint>

#include "map_chunk.h"
#include "map_meta.h"
#include "move_sim.h"
#include "music_index.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

#define MAP_CACHE_SLOTS 384
#define MAP_CACHE_BUCKETS 1024
#define MAP_CACHE_BUCKET_EMPTY (-1)
#define MAP_CACHE_BUCKET_DELETED (-2)
/* Lights one cached chunk may hold for its emitters. */
#define MAP_CHUNK_MAX_LIGHTS 16
#define MAP_PARSE_QUEUE_MAX 384
#define MAP_PENDING_MAX 384
/* A request unanswered this long (seconds) may be sent again. */
#define MAP_REQUEST_RETRY_S 5.0
/* Largest chunk text accepted from the network, plain or once inflated:
 * far above the densest chunk the format can hold, far below what would
 * let one message make the client allocate without bound. */
#define MAP_CHUNK_PAYLOAD_MAX (4u * 1024u * 1024u)

/* One slot of the cache. */
typedef struct CacheSlot {
    Chunk *chunk; /* owned with its ISO_MAP */
    int cx, cy;
    int occupied;
    int light_indices[MAP_CHUNK_MAX_LIGHTS];
    int num_lights;
    int max_height_actual;              /* largest tile height, at least 0 */
    int16_t tall_tile_indices[CHUNK_TILES]; /* tiles with height > 0, ascending */
    int tall_tile_count;
    int16_t wall_tile_indices[CHUNK_TILES]; /* anchors of wall objects, object order */
    int wall_tile_count;
} CacheSlot;

/* Chunk data waiting for the pump. */
typedef struct PendingChunkParse {
    int cx, cy;
    int compressed;
    N_STR *payload; /* owned */
    int used;
} PendingChunkParse;

/* A request sent and not yet answered. */
typedef struct PendingChunkRequest {
    int cx, cy;
    double time; /* clock seconds when sent */
} PendingChunkRequest;

/* The renderer's world state (the drawing half adds its tile set). */
typedef struct MapRendererState {
    MapMeta meta;
    int meta_set;
    CacheSlot cache[MAP_CACHE_SLOTS];
    int cache_hash[MAP_CACHE_BUCKETS]; /* slot, MAP_CACHE_BUCKET_EMPTY or _DELETED */
    int center_cx, center_cy;
    float half_w, half_h;
    int proj_set;
    int smooth_height;
    MusicIndex music_idx;
    PendingChunkParse parse_queue[MAP_PARSE_QUEUE_MAX];
    int parse_count;
    PendingChunkRequest pending[MAP_PENDING_MAX];
    int pending_count;
    int deleted_buckets; /* DELETED marks in the index, for its rebuild */
    int static_defs_tried;
} MapRendererState;

/* Visible half-extent of the view along the two chunk diagonals (1..7),
 * written by compute_visible_bounds each draw; the keep box and prefetch
 * read them. */
extern int g_vis_u, g_vis_v;
extern int current_render_radius;

/* The state, for drawing and tests; never NULL. */
MapRendererState *map_renderer_state(void);

/* Zeroes the state, empties the index and loads "musics/music_index.json"
 * through the asset resolver (a missing table leaves it empty). 1. */
int map_renderer_init(void);
/* Evicts every chunk, drops queued data and requests, sets meta_set 0. */
void map_renderer_shutdown(void);
/* Metadata half of entering a map: copies meta, sets meta_set, derives the
 * projection of a 66-px tile. 1, or 0 (logged) for NULL. */
int map_renderer_set_meta(const MapMeta *meta);
/* The drawing half's tile-set loading: set_meta calls release, then load
 * with the copied metadata; shutdown calls release. Either may be NULL;
 * hooks NULL removes both. */
typedef struct MapRendererTilesetHooks {
    void (*load)(const MapMeta *meta);
    void (*release)(void);
} MapRendererTilesetHooks;
void map_renderer_set_tileset_hooks(const MapRendererTilesetHooks *hooks);
/* The map's max_height once metadata is set, else 0. */
int map_renderer_get_max_height(void);

/* ---- cache ---- */
/* h = (cx * 73856093) XOR (cy * 19349663) on wrapping 32-bit integers. */
uint32_t chunk_cache_hash(int cx, int cy);
/* Slot holding chunk (cx, cy), or -1. */
int cache_index(int cx, int cy);
/* Takes ownership of a parsed chunk (its cx, cy name it) and caches it,
 * replacing the same chunk or a free / out-of-box / first slot; derives its
 * lists, lights and emitters. Returns the slot, or -1 (chunk freed) for NULL. */
int cache_store(Chunk *chunk);
/* The cached chunk (cx, cy), or NULL. */
Chunk *map_renderer_get_chunk(int cx, int cy);
/* Evicts every chunk, drops queued data and pending requests; logs the count. */
void map_renderer_clear_chunks(void);
/* Frees every queued payload. */
void map_renderer_flush_chunk_parse_queue(void);
/* Probes made by lookups since the last call (for index health checks). */
uint64_t chunk_cache_take_probe_count(void);

/* Hand-off of a chunk's emitters to the particle system. Both may be NULL
 * (no particles); key is chunk_emitter_key. */
typedef struct MapRendererParticleHooks {
    void (*instantiate)(uint64_t key, int cx, int cy, const ChunkEmitter *emitters, int count, void *ud);
    void (*remove)(uint64_t key, void *ud);
    void *ud;
} MapRendererParticleHooks;
void map_renderer_set_particle_hooks(const MapRendererParticleHooks *hooks);
/* The particle system's key of a chunk's emitters: both coordinates kept
 * whole in 64 bits, so no two chunks share a key whatever coordinates the
 * server sends. */
uint64_t chunk_emitter_key(int cx, int cy);

/* ---- parsing ---- */
/* Parses one chunk payload (ownership passes; compressed in zip_nstr form)
 * for chunk (cx, cy) of the message and caches it; 1, or 0 after logging the
 * reason and "MSG_CHUNK_DATA: parse failed for (%d,%d)" with the cache left
 * as it was and a request stamped now, so the chunk is asked for again only
 * after MAP_REQUEST_RETRY_S. */
int chunk_parse_and_store(int cx, int cy, int compressed, N_STR *payload);
/* Offline road: map_load_chunk from map_dir and cache; 1 or 0 (logged). */
int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy);

/* ---- streaming ---- */
/* Clock in seconds used for request ages and the parse budget; NULL restores
 * the monotonic clock. */
void map_renderer_set_clock(double (*now)(void *ud), void *ud);
/* Called after each chunk the pump parses (tests advance their clock here). */
void map_renderer_set_parse_hook(void (*hook)(int cx, int cy, void *ud), void *ud);
/* Asks the server for chunk (cx, cy) of map_id unless it is cached, queued
 * or asked for less than 5 s ago. 1 when a request was queued, else 0. */
int map_renderer_request_chunk(NETWORK *server, const char *map_id, int cx, int cy);
/* World entry's requests: the 3 x 3 around (cx, cy), rows outer, inside the
 * map's grid. Returns how many were sent. */
int map_renderer_request_block(NETWORK *server, const char *map_id, int cx, int cy);
/* MSG_CHUNK_DATA, read after its type: queues the payload (or parses it when
 * the queue is full). Data naming another map than the current one, or
 * arriving before any metadata, is dropped. 1 when taken, else 0. */
int map_renderer_handle_chunk_data(NETW_MSG *msg);
/* MSG_CHUNK_DELETED, read after its type: evicts the chunk and drops its
 * queued data. 1 when the message named the current map, else 0. */
int map_renderer_handle_chunk_deleted(NETW_MSG *msg);
/* Parses the queued chunks of the 3 x 3 around (prio_cx, prio_cy), then
 * others until budget_ms passed (at least one). Returns how many it parsed. */
int map_renderer_pump_chunk_parses(double budget_ms, int prio_cx, int prio_cy);
/* Requests the rings of chunks around (cur_cx, cur_cy) the view needs. */
void map_renderer_prefetch(NETWORK *server, const char *map_id, int cur_cx, int cur_cy);
/* Moves the keep box and evicts the chunks outside it. */
void map_renderer_set_center(int cx, int cy);
/* 1 when (cx, cy) lies in the keep box of (ccx, ccy). */
int map_renderer_in_keep_box(int cx, int cy, int ccx, int ccy);
/* Sets g_vis_u, g_vis_v and the render radius for a view of screen_w x
 * screen_h at zoom and the current projection. */
void compute_visible_bounds(int screen_w, int screen_h, float zoom);
int map_renderer_get_render_radius(void);
/* Number of pending requests and queued payloads (for the debug overlay). */
int map_renderer_pending_request_count(void);
int map_renderer_queued_parse_count(void);

/* ---- edit acknowledgements ---- */
/* MSG_MAP_EDIT_ACK, read after its type: applies its ops to the cached
 * chunk it names and to that chunk's engine map, emitters and lights, then
 * sets its revision. 1 when applied; 0 for another map than the current
 * one or an uncached chunk (logged at debug level, nothing changed), an
 * incomplete header (logged), or an op type this client does not know
 * (logged): the chunk is then evicted and its request forgotten, so the
 * next prefetch fetches it whole. Ops the count promises but the message
 * lacks are not applied. */
int map_renderer_apply_edit_ack(NETW_MSG *msg);

/* ---- queries (world positions in tile units) ---- */
int map_renderer_get_height_at(float wx, float wy);
float map_renderer_get_smooth_surface_height(float wx, float wy);
int map_renderer_smooth_height_enabled(void);
void map_renderer_set_smooth_height(int smooth);
/* Tile callback of move_sim_step; ud is not read. */
int map_renderer_move_sim_tile(void *ud, float wx, float wy, MoveSimTile *out);
int map_renderer_get_collision_at(float wx, float wy);
int map_renderer_get_segments_at(float wx, float wy, TileSegments *out);
int map_renderer_get_slope(int cx, int cy, int *enabled, int *threshold);
const char *map_renderer_get_music_at(int cx, int cy, int ltx, int lty);
const MusicIndex *map_renderer_get_music_index(void);
const char *map_renderer_get_default_music(void);
const StaticObject *map_renderer_get_static_object_at(float wx, float wy);
const MapObject *map_renderer_get_map_object_at(float wx, float wy);
void map_renderer_handle_door_state(int cx, int cy, int ltx, int lty, int is_open);
void map_renderer_handle_chest_state(int cx, int cy, int ltx, int lty, int state);

#endif
