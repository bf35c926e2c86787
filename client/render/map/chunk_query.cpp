/* Questions about the world at a point, answered from the cached chunks:
 * heights and surfaces, collision and segments, the movement step's tile
 * callback, slope rules, music, objects under a tile; and door and chest
 * states from the server. A point whose chunk is not cached gets each
 * query's fallback. */
#include <cmath>
#include <climits>

#include "render/map_renderer.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"

namespace {

/* A world position resolved to a cached chunk and one of its tiles. */
struct TileRef {
    // Borrowed from the cache and valid until the chunk is evicted; a TileRef should not outlive
    // the query that made it.
    Chunk *chunk;
    // Chunk coordinates, then the tile inside that chunk, each 0..31.
    int cx, cy, lx, ly;
    double fx, fy; /* position inside the tile, 0..1 */
};

/* floor(w / 32) as an int, or false for NaN, infinities and chunks beyond
 * the int range: server positions are never converted unchecked. */
bool chunk_of(double w, int *c, int *l, double *f) {
    if (!std::isfinite(w)) return false;
    // floor, not truncation, keeps negative positions right: w = -1 gives chunk -1 and local tile
    // 31, where truncating would give chunk 0.
    double cd = std::floor(w / CHUNK_SIZE);
    if (cd < static_cast<double>(INT_MIN) || cd > static_cast<double>(INT_MAX)) return false;
    double local = w - cd * CHUNK_SIZE;
    double ld = std::floor(local);
    // Rounding can push the local position onto the edge: for w = -1e-20 the chunk is -1 and the
    // local value rounds to 32.0, which is no tile of that chunk.
    if (ld < 0 || ld > CHUNK_SIZE - 1) return false;
    *c = static_cast<int>(cd);
    *l = static_cast<int>(ld);
    *f = local - ld;
    return true;
}

/* The tile under (wx, wy) in a cached chunk; need_loaded also asks for a
 * fully loaded chunk. */
bool tile_at(float wx, float wy, bool need_loaded, TileRef *out) {
    // On false, out may be partly filled, so callers read it only after a true result.
    if (!chunk_of(wx, &out->cx, &out->lx, &out->fx) || !chunk_of(wy, &out->cy, &out->ly, &out->fy)) return false;
    out->chunk = map_renderer_get_chunk(out->cx, out->cy);
    if (!out->chunk) return false;
    // The object lookups pass false and also accept a chunk whose loaded flag is not set; queries
    // on tile layers pass true.
    return !need_loaded || out->chunk->loaded;
}

// Row by row, the order the layers have in the JSON: lx = 6, ly = 2 gives 70.
int tile_index(const TileRef &r) { return r.ly * CHUNK_SIZE + r.lx; }

Chunk *loaded_chunk(int cx, int cy) {
    Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->loaded ? c : nullptr;
}

// For tile coordinates that arrive as arguments and not from chunk_of; they must pass this before
// they index a layer.
bool local_inside(int ltx, int lty) { return ltx >= 0 && ltx < CHUNK_SIZE && lty >= 0 && lty < CHUNK_SIZE; }

} // namespace

int map_renderer_get_height_at(float wx, float wy) {
    TileRef r;
    return tile_at(wx, wy, true, &r) ? r.chunk->heightmap[tile_index(r)] : 0;
}

// Returns the tile's whole height, or with smoothing on a height blended from the four corners, so
// the surface runs evenly across the tile.
float map_renderer_get_smooth_surface_height(float wx, float wy) {
    TileRef r;
    if (!tile_at(wx, wy, true, &r)) return 0.0f;
    float h = static_cast<float>(r.chunk->heightmap[tile_index(r)]);
    if (!map_renderer_state()->smooth_height || !r.chunk->iso) return h;
    float n = 0, e = 0, s = 0, w = 0;
    iso_map_smooth_corner_heights(r.chunk->iso, r.lx, r.ly, &n, &e, &s, &w);
    const float fx = static_cast<float>(r.fx), fy = static_cast<float>(r.fy);
    // Blends along x on both edges, then along y between them. With n = 0, e = 2, s = 4, w = 2 at
    // the tile's middle, top is 1, bottom is 3 and the result is 2.
    float top = n + (e - n) * fx;
    float bottom = w + (s - w) * fx;
    return top + (bottom - top) * fy;
}

int map_renderer_smooth_height_enabled(void) { return map_renderer_state()->smooth_height; }

void map_renderer_set_smooth_height(int smooth) {
    MapRendererState *st = map_renderer_state();
    st->smooth_height = smooth;
    // Each engine map holds its own copy of the setting, so cached ones are updated here; chunks
    // that arrive later take it from the state when they are built or loaded.
    for (CacheSlot &slot : st->cache)
        if (slot.occupied && slot.chunk && slot.chunk->iso) slot.chunk->iso->smooth_height = smooth;
    n_log(LOG_INFO, "map_renderer: smooth_height = %d", smooth);
}

int map_renderer_move_sim_tile(void *, float wx, float wy, MoveSimTile *out) {
    TileRef r;
    // A 0 means there is no tile data here, and out is left as it was.
    if (!out || !tile_at(wx, wy, true, &r)) return 0;
    const int t = tile_index(r);
    out->collision = r.chunk->collision[t];
    // Points into the cached chunk and is not a copy, so it must not be kept past an eviction.
    // map_renderer_get_segments_at copies instead.
    out->segments = &r.chunk->segments[t];
    out->heightmap_h = static_cast<float>(r.chunk->heightmap[t]);
    out->slope_enabled = r.chunk->slope_enabled;
    out->slope_threshold = r.chunk->slope_threshold;
    return 1;
}

int map_renderer_get_collision_at(float wx, float wy) {
    TileRef r;
    // A point without loaded data counts as blocked, so nothing walks into an area that has not
    // arrived.
    if (!tile_at(wx, wy, true, &r)) return 1;
    return r.chunk->collision[tile_index(r)] != 0 ? 1 : 0;
}

int map_renderer_get_segments_at(float wx, float wy, TileSegments *out) {
    TileRef r;
    if (!out || !tile_at(wx, wy, true, &r)) return 0;
    *out = r.chunk->segments[tile_index(r)];
    return 1;
}

int map_renderer_get_slope(int cx, int cy, int *enabled, int *threshold) {
    const Chunk *c = loaded_chunk(cx, cy);
    if (!c) return 0;
    // Either pointer may be null when the caller wants just one value; both stay untouched when
    // the chunk is not loaded.
    if (enabled) *enabled = c->slope_enabled;
    if (threshold) *threshold = c->slope_threshold;
    return 1;
}

const MusicIndex *map_renderer_get_music_index(void) { return &map_renderer_state()->music_idx; }

const char *map_renderer_get_default_music(void) {
    const MapRendererState *st = map_renderer_state();
    return st->meta_set && st->meta.default_music[0] ? st->meta.default_music : nullptr;
}

// Falls back step by step: the tile's own music, the chunk's override, then the map's default,
// which may be null. A chunk that is not loaded goes straight to the default.
const char *map_renderer_get_music_at(int cx, int cy, int ltx, int lty) {
    const Chunk *c = loaded_chunk(cx, cy);
    if (c) {
        // 0 stands for no tile music, and coordinates outside the chunk are treated the same way.
        int id = local_inside(ltx, lty) ? c->music[lty * CHUNK_SIZE + ltx] : 0;
        if (id != 0) {
            const char *asset = music_index_asset(&map_renderer_state()->music_idx, id);
            // An id without an asset name falls through to the override and does not end the
            // search.
            if (asset && asset[0]) return asset;
        }
        if (c->music_override[0]) return c->music_override;
    }
    return map_renderer_get_default_music();
}

const StaticObject *map_renderer_get_static_object_at(float wx, float wy) {
    TileRef r;
    if (!tile_at(wx, wy, false, &r)) return nullptr;
    for (int i = 0; i < r.chunk->num_static_objects; i++) {
        StaticObject *so = &r.chunk->static_objects[i];
        // The anchor tile is tested first, as it needs no definition. The first object in list
        // order that covers the tile wins.
        if (so->tile_x == r.lx && so->tile_y == r.ly) return so;
        // Looked up on first need and kept in the object. A null result is not remembered, so the
        // next query asks again.
        if (!so->def_cache) so->def_cache = static_object_def_get(so->object_id);
        const StaticObjectDef *def = so->def_cache;
        if (!def) continue;
        // Bounded by the array size as well as by the definition's own count.
        for (int k = 0; k < def->footprint_count && k < STATIC_OBJECT_FOOTPRINT_MAX; k++) {
            /* in 64 bits: anchors and offsets come from outside */
            long long fx = static_cast<long long>(so->tile_x) + def->footprint[k].dx;
            long long fy = static_cast<long long>(so->tile_y) + def->footprint[k].dy;
            // Offsets count from the anchor: an anchor at x = 30 with dx = 1 covers local tile 31.
            if (fx == r.lx && fy == r.ly) return so;
        }
    }
    return nullptr;
}

const MapObject *map_renderer_get_map_object_at(float wx, float wy) {
    TileRef r;
    if (!tile_at(wx, wy, false, &r)) return nullptr;
    for (int i = 0; i < r.chunk->num_map_objects; i++) {
        const MapObject *mo = &r.chunk->map_objects[i];
        // Matches the object's single tile; unlike static objects there is no footprint to search.
        if (mo->tile_x == r.lx && mo->tile_y == r.ly) return mo;
    }
    return nullptr;
}

static MapObject *object_on(Chunk *c, int type, int ltx, int lty) {
    for (int i = 0; i < c->num_map_objects; i++) {
        MapObject *mo = &c->map_objects[i];
        // The type is compared too, so a chest on the same tile is not taken for the door.
        if (mo->type == type && mo->tile_x == ltx && mo->tile_y == lty) return mo;
    }
    return nullptr;
}

void map_renderer_handle_door_state(int cx, int cy, int ltx, int lty, int is_open) {
    Chunk *c = map_renderer_get_chunk(cx, cy);
    if (!c) return;
    MapObject *door = object_on(c, IOBJ_DOOR, ltx, lty);
    if (!door) return;
    door->is_open = is_open;
    // The match shows that a door has these coordinates, not that they lie within the chunk, so
    // they are checked before they index the layers.
    if (local_inside(ltx, lty)) {
        const int t = lty * CHUNK_SIZE + ltx;
        // Movement reads collision and the engine map has its own ability layer; both change
        // together or they would disagree about the doorway.
        c->collision[t] = is_open ? 0 : 1;
        if (c->iso) c->iso->ability[t] = is_open ? 1 : 3;
    }
    n_log(LOG_INFO, "Door at (%d,%d) in chunk (%d,%d) %s", ltx, lty, cx, cy, is_open ? "opened" : "closed");
}

void map_renderer_handle_chest_state(int cx, int cy, int ltx, int lty, int state) {
    Chunk *c = map_renderer_get_chunk(cx, cy);
    if (!c) return;
    MapObject *chest = object_on(c, IOBJ_CHEST, ltx, lty);
    if (!chest) return;
    // Only the state changes; the tile's collision stays as it was, open or closed.
    chest->chest_state = state;
    n_log(LOG_INFO, "Chest at (%d,%d) in chunk (%d,%d) %s", ltx, lty, cx, cy, state ? "opened" : "closed");
}
