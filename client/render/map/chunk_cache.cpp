/* The chunk cache: 384 slots found through a 1024-bucket open-addressing
 * index, and what storing and evicting a chunk derives and undoes (tall and
 * wall tiles, lights, particle emitters). Also the renderer's life cycle and
 * the metadata half of entering a map. */
#include <cstring>

#include "core/asset_resolve.h"
#include "lighting.h"
#include "render/map_renderer.h"
#include "map_renderer_internal.h"
#include "particle_emitter_def.h"
#include "static_object_def.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

// Keeps the loaded map chunks in a fixed slot array and finds them by chunk coordinates through
// hash buckets that hold slot numbers. cache_store takes a chunk over, evicts what its slot held,
// enters the new coordinates in the index, then derives tile lists, emitters and lights; evict
// undoes this. The index recognises an entry by its slot's cx and cy, so a slot must leave the
// index before its coordinates change. map_renderer_init has to run before the first store, as it
// marks the buckets empty.
int g_vis_u = 1, g_vis_v = 1;
int current_render_radius = 1;

/* A few MB of slots, queue and index: static, never on a stack. */
static MapRendererState g_state;
static MapRendererTilesetHooks g_tileset_hooks;
static MapRendererParticleHooks g_particles = {nullptr, nullptr, nullptr};
static uint64_t g_probes;

/* Once this many buckets are marked deleted the index is rebuilt, so misses
 * stay short probes instead of walking the whole table. */
static const int INDEX_REBUILD_DELETED = 256;

MapRendererState *map_renderer_state(void) { return &g_state; }

uint32_t chunk_cache_hash(int cx, int cy) {
    /* unsigned arithmetic: the wrap-around is the hash, not an overflow */
    return (static_cast<uint32_t>(cx) * 73856093u) ^ (static_cast<uint32_t>(cy) * 19349663u);
}

// Both halves go through uint32_t so that a negative cy cannot spread its sign bits over cx: (1,
// -1) gives 0x00000001FFFFFFFF.
uint64_t chunk_emitter_key(int cx, int cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy);
}

uint64_t chunk_cache_take_probe_count(void) {
    uint64_t p = g_probes;
    g_probes = 0;
    return p;
}

void map_renderer_set_particle_hooks(const MapRendererParticleHooks *hooks) {
    if (hooks) g_particles = *hooks;
    else g_particles = MapRendererParticleHooks{nullptr, nullptr, nullptr};
}

// The mask wraps the probe only while MAP_CACHE_BUCKETS is a power of two. With 1024 buckets chunk
// (1, 0) hashes to 73856093 and starts at bucket 93; after bucket 1023 comes bucket 0.
static int bucket_of(uint32_t h, int k) { return static_cast<int>((h + static_cast<uint32_t>(k)) & (MAP_CACHE_BUCKETS - 1)); }

// Returns the slot, or -1. An empty bucket ends the search, while a deleted one is stepped over,
// because the chunk may have been placed beyond it while that bucket was still in use.
int cache_index(int cx, int cy) {
    uint32_t h = chunk_cache_hash(cx, cy);
    for (int k = 0; k < MAP_CACHE_BUCKETS; k++) {
        g_probes++;
        int s = g_state.cache_hash[bucket_of(h, k)];
        if (s == MAP_CACHE_BUCKET_EMPTY) return -1;
        if (s == MAP_CACHE_BUCKET_DELETED) continue;
        const CacheSlot *slot = &g_state.cache[s];
        if (slot->occupied && slot->cx == cx && slot->cy == cy) return s;
    }
    return -1;
}

// Reads the coordinates from the slot, so they must be set first. It takes the first reusable
// bucket, and an older entry for the same chunk further along would stay behind; cache_store
// evicts that one beforehand.
static void index_insert(int s) {
    const int cx = g_state.cache[s].cx, cy = g_state.cache[s].cy;
    uint32_t h = chunk_cache_hash(cx, cy);
    for (int k = 0; k < MAP_CACHE_BUCKETS; k++) {
        int b = bucket_of(h, k);
        int v = g_state.cache_hash[b];
        if (v == MAP_CACHE_BUCKET_EMPTY || v == MAP_CACHE_BUCKET_DELETED ||
            (g_state.cache[v].cx == cx && g_state.cache[v].cy == cy)) {
            if (v == MAP_CACHE_BUCKET_DELETED) g_state.deleted_buckets--;
            g_state.cache_hash[b] = s;
            return;
        }
    }
    n_log(LOG_ERR, "cache_hash_insert: bucket array full (cx=%d cy=%d)", cx, cy);
}

static void index_reset(void) {
    for (int &b : g_state.cache_hash) b = MAP_CACHE_BUCKET_EMPTY;
    g_state.deleted_buckets = 0;
}

/* Deleted marks only ever accumulate under open addressing; starting over
 * from the live slots brings every chain back to its true length. */
static void index_rebuild(void) {
    index_reset();
    for (int s = 0; s < MAP_CACHE_SLOTS; s++)
        if (g_state.cache[s].occupied) index_insert(s);
}

// Marks the bucket deleted instead of empty: an empty one would cut off chunks stored further
// along the same chain. The slot must still carry its old coordinates, since the match is made on
// them.
static void index_remove(int cx, int cy) {
    uint32_t h = chunk_cache_hash(cx, cy);
    for (int k = 0; k < MAP_CACHE_BUCKETS; k++) {
        int b = bucket_of(h, k);
        int v = g_state.cache_hash[b];
        if (v == MAP_CACHE_BUCKET_EMPTY) return;
        if (v >= 0 && g_state.cache[v].cx == cx && g_state.cache[v].cy == cy) {
            g_state.cache_hash[b] = MAP_CACHE_BUCKET_DELETED;
            g_state.deleted_buckets++;
            return;
        }
    }
}

static int occupied_count(void) {
    int n = 0;
    for (const CacheSlot &s : g_state.cache) n += s.occupied;
    return n;
}

void map_renderer_slot_drop_lights(CacheSlot *slot) {
    for (int i = 0; i < slot->num_lights; i++) lighting_remove_light(slot->light_indices[i]);
    slot->num_lights = 0;
}

void map_renderer_slot_register_emitters(const CacheSlot *slot, const ChunkEmitter *emitters, int count) {
    if (count > 0 && g_particles.instantiate)
        g_particles.instantiate(chunk_emitter_key(slot->cx, slot->cy), slot->cx, slot->cy, emitters, count,
                                g_particles.ud);
}

void map_renderer_slot_remove_emitters(const CacheSlot *slot) {
    if (g_particles.remove) g_particles.remove(chunk_emitter_key(slot->cx, slot->cy), g_particles.ud);
}

// Leaves tidying the index to the caller, so that evict_all can go through the slots and reset it
// once. Emitters are removed under the slot's coordinates before the chunk is freed. The chunk
// belongs to the cache and must have come from new.
static void evict(int s) {
    CacheSlot *slot = &g_state.cache[s];
    map_renderer_slot_drop_lights(slot);
    if (slot->chunk) {
        map_renderer_slot_remove_emitters(slot);
        chunk_release(slot->chunk);
        delete slot->chunk;
    }
    index_remove(slot->cx, slot->cy);
    slot->chunk = nullptr;
    slot->occupied = 0;
}

/* After an eviction: an empty cache starts a clean index, and too many
 * deleted marks trigger a rebuild. */
static void index_tidy(void) {
    if (g_state.deleted_buckets == 0) return;
    if (occupied_count() == 0) index_reset();
    else if (g_state.deleted_buckets > INDEX_REBUILD_DELETED) index_rebuild();
}

void map_renderer_evict_slot(int s) {
    if (s < 0 || s >= MAP_CACHE_SLOTS) return;
    evict(s);
    index_tidy();
}

// Measures along the screen's axes, so the kept area is a diamond in chunk coordinates. With
// g_vis_u and g_vis_v at 1 the limit is 4: an offset of (2, 2) gives du 0 and dv 4 and stays, (3,
// 2) gives dv 5 and is out.
int map_renderer_in_keep_box(int cx, int cy, int ccx, int ccy) {
    /* 64-bit: coordinates come from the server and may lie far apart */
    long long dx = static_cast<long long>(cx) - ccx, dy = static_cast<long long>(cy) - ccy;
    long long du = dx - dy, dv = dx + dy;
    if (du < 0) du = -du;
    if (dv < 0) dv = -dv;
    return du <= g_vis_u + 3 && dv <= g_vis_v + 3;
}

// Prefers the slot already holding these coordinates, so that a chunk is not cached twice, then a
// free one, then the first outside the keep box around the centre. If every slot lies within the
// box, slot 0 is given up, so the search cannot fail.
static int pick_slot(int cx, int cy) {
    int s = cache_index(cx, cy);
    if (s >= 0) return s;
    for (int i = 0; i < MAP_CACHE_SLOTS; i++)
        if (!g_state.cache[i].occupied) return i;
    for (int i = 0; i < MAP_CACHE_SLOTS; i++)
        if (!map_renderer_in_keep_box(g_state.cache[i].cx, g_state.cache[i].cy, g_state.center_cx,
                                      g_state.center_cy))
            return i;
    return 0;
}

// Needs slot->chunk set. Heights of zero or less count as flat, so a chunk without raised tiles
// has a maximum of 0; heights 0, 3, -1, 2 list indices 1 and 3 with maximum 3.
static void derive_tall_tiles(CacheSlot *slot) {
    slot->tall_tile_count = 0;
    slot->max_height_actual = 0;
    for (int i = 0; i < CHUNK_TILES; i++) {
        int h = slot->chunk->heightmap[i];
        if (h <= 0) continue;
        slot->tall_tile_indices[slot->tall_tile_count++] = static_cast<int16_t>(i);
        if (h > slot->max_height_actual) slot->max_height_actual = h;
    }
}

static void derive_wall_tiles(CacheSlot *slot) {
    slot->wall_tile_count = 0;
    if (static_object_defs_count() == 0 && !g_state.static_defs_tried) {
        /* tried once per session: a tree without the directory would
         * otherwise be walked again for every chunk */
        g_state.static_defs_tried = 1;
        static_object_defs_load_default();
    }
    const Chunk *c = slot->chunk;
    // Two walls on one tile make two entries, so the tile check below does not limit the list and
    // the loop stops it at CHUNK_TILES.
    for (int i = 0; i < c->num_static_objects && slot->wall_tile_count < CHUNK_TILES; i++) {
        const StaticObject *so = &c->static_objects[i];
        const StaticObjectDef *def = static_object_def_get(so->object_id);
        if (!def || !def->is_wall) continue;
        if (so->tile_x < 0 || so->tile_x >= CHUNK_SIZE || so->tile_y < 0 || so->tile_y >= CHUNK_SIZE) continue;
        slot->wall_tile_indices[slot->wall_tile_count++] = static_cast<int16_t>(so->tile_y * CHUNK_SIZE + so->tile_x);
    }
}

void map_renderer_derive_slot_lists(CacheSlot *slot) {
    derive_tall_tiles(slot);
    derive_wall_tiles(slot);
}

void map_renderer_slot_add_emitter_light(CacheSlot *slot, const ChunkEmitter *em) {
    if (slot->num_lights >= MAP_CHUNK_MAX_LIGHTS) return;
    const ParticleEmitterDef *def = particle_emitter_def_get(em->def_id);
    // Written as a negation so that a NaN intensity is turned away too.
    if (!def || def->light_radius <= 0 || !(def->light_intensity > 0)) return;
    const Chunk *c = slot->chunk;
    bool inside = em->tile_x >= 0 && em->tile_x < CHUNK_SIZE && em->tile_y >= 0 && em->tile_y < CHUNK_SIZE;
    int t = inside ? em->tile_y * CHUNK_SIZE + em->tile_x : -1;
    /* world positions in double first: cx * 32 leaves the int range for
     * far chunk coordinates */
    double wx = static_cast<double>(slot->cx) * CHUNK_SIZE + em->tile_x + 0.5;
    double wy = static_cast<double>(slot->cy) * CHUNK_SIZE + em->tile_y + 0.5;
    double wz = (inside ? c->heightmap[t] : 0) + em->offset_z;
    int li = lighting_add_light(static_cast<float>(wx), static_cast<float>(wy), static_cast<float>(wz),
                                def->r_start / 255.0f, def->g_start / 255.0f, def->b_start / 255.0f,
                                def->light_intensity, static_cast<float>(def->light_radius), LIGHT_FALLOFF_QUADRATIC);
    if (li >= 0) slot->light_indices[slot->num_lights++] = li;
}

static void add_emitters(CacheSlot *slot) {
    const Chunk *c = slot->chunk;
    if (c->num_emitters <= 0) return;
    map_renderer_slot_register_emitters(slot, c->emitters, c->num_emitters);
    for (int i = 0; i < c->num_emitters && slot->num_lights < MAP_CHUNK_MAX_LIGHTS; i++)
        map_renderer_slot_add_emitter_light(slot, &c->emitters[i]);
}

// Takes ownership of chunk and returns its slot, or -1 for NULL. A cached chunk with the same
// coordinates is replaced in its slot, its lights and emitters removed before the new ones are
// added.
int cache_store(Chunk *chunk) {
    __n_assert(chunk, return -1);
    int s = pick_slot(chunk->cx, chunk->cy);
    if (g_state.cache[s].occupied || g_state.cache[s].chunk) evict(s);
    CacheSlot *slot = &g_state.cache[s];
    slot->chunk = chunk;
    slot->cx = chunk->cx;
    slot->cy = chunk->cy;
    slot->occupied = 1;
    slot->num_lights = 0;
    // Runs after occupied is set, so a rebuild already enters slot s; index_insert then meets the
    // same coordinates and rewrites that bucket rather than adding a second one.
    index_tidy();
    index_insert(s);
    map_renderer_derive_slot_lists(slot);
    map_renderer_remove_pending(chunk->cx, chunk->cy);
    add_emitters(slot);
    return s;
}

Chunk *map_renderer_get_chunk(int cx, int cy) {
    int s = cache_index(cx, cy);
    return s >= 0 ? g_state.cache[s].chunk : nullptr;
}

void map_renderer_flush_chunk_parse_queue(void) {
    for (int i = 0; i < MAP_PARSE_QUEUE_MAX; i++) {
        PendingChunkParse *e = &g_state.parse_queue[i];
        if (e->payload) free_nstr(&e->payload);
        e->used = 0;
    }
    g_state.parse_count = 0;
}

static int evict_all(void) {
    int n = 0;
    for (int s = 0; s < MAP_CACHE_SLOTS; s++) {
        if (!g_state.cache[s].occupied && !g_state.cache[s].chunk) continue;
        evict(s);
        n++;
    }
    index_reset();
    return n;
}

void map_renderer_clear_chunks(void) {
    int n = evict_all();
    map_renderer_flush_chunk_parse_queue();
    /* they name the old map and would hold the new map's requests back */
    g_state.pending_count = 0;
    n_log(LOG_INFO, "map_renderer: cleared %d chunk(s) on map switch", n);
}

int map_renderer_init(void) {
    /* a second init must not leak what the first one cached */
    evict_all();
    map_renderer_flush_chunk_parse_queue();
    music_index_clear(&g_state.music_idx);
    // The chunks, the queue and the music index are released first because this wipes the pointers
    // they need. It also leaves each bucket at 0, which would name slot 0, so index_reset must
    // follow.
    memset(&g_state, 0, sizeof(g_state));
    index_reset();
    char path[512];
    const char *p = asset_resolve_or_raw(MUSIC_INDEX_DEFAULT_PATH, path, sizeof(path));
    if (p) music_index_load(p, &g_state.music_idx);
    return 1;
}

// evict_all calls the lighting and the particle hooks, so both must still be usable at this point.
void map_renderer_shutdown(void) {
    evict_all();
    map_renderer_flush_chunk_parse_queue();
    g_state.pending_count = 0;
    g_state.meta_set = 0;
    if (g_tileset_hooks.release) g_tileset_hooks.release();
}

void map_renderer_set_tileset_hooks(const MapRendererTilesetHooks *hooks) {
    g_tileset_hooks = hooks ? *hooks : MapRendererTilesetHooks{};
}

// Stores the metadata and the projection before the load hook runs, which is given the stored
// copy. Cached chunks stay: map_renderer_clear_chunks is a separate call. Should the scratch map
// fail to allocate, the previous projection remains and the result is still 1.
int map_renderer_set_meta(const MapMeta *meta) {
    __n_assert(meta, return 0);
    /* A map switch lets go of the last map's pictures before the new ones load. */
    if (g_tileset_hooks.release) g_tileset_hooks.release();
    g_state.meta = *meta;
    g_state.meta_set = 1;
    // A one-tile map built only to let iso_map_set_projection work out the half tile size.
    ISO_MAP *scratch = iso_map_new(1, 1, 1, 1);
    if (scratch) {
        iso_map_set_projection(scratch, meta->projection, MAP_TILE_WIDTH_PX);
        g_state.half_w = scratch->proj.half_w;
        g_state.half_h = scratch->proj.half_h;
        g_state.proj_set = 1;
        iso_map_free(&scratch);
        n_log(LOG_INFO, "map_renderer: projection half_w=%.1f half_h=%.1f", static_cast<double>(g_state.half_w),
              static_cast<double>(g_state.half_h));
    }
    if (g_tileset_hooks.load) g_tileset_hooks.load(&g_state.meta);
    n_log(LOG_INFO, "map_renderer: meta set for '%s' (%dx%d)", meta->id, meta->chunk_grid_w, meta->chunk_grid_h);
    return 1;
}

int map_renderer_get_max_height(void) { return g_state.meta_set ? g_state.meta.max_height : 0; }
