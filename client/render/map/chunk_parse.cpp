/* Chunk data from the server into the cache: optional inflation, the
 * "NCHK" version 2 JSON read with the network road's rules, the chunk's own
 * engine map; and the offline road from disk. The payload is outside input:
 * every failure is logged, frees what it made and leaves the cache alone. */
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

#include "json_fields.h"
#include "map_chunk_json.h"
#include "render/map_renderer.h"
#include "map_renderer_internal.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_zlib.h"

/* Darkening of low cells in a chunk's engine map. */
static const float CHUNK_HEIGHT_TINT = 0.15f;

namespace {

struct ChunkDeleter {
    // chunk_release runs while the struct still exists, then delete frees the struct itself. Each
    // early return between creating a chunk and handing it to cache_store goes through here, so a
    // half-read chunk needs no cleanup code of its own.
    void operator()(Chunk *c) const {
        chunk_release(c);
        delete c;
    }
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkDeleter>;

struct JsonDeleter {
    // Frees the whole tree, so pointers obtained through jget must not be used once the owner is
    // reset or goes out of scope.
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

struct NstrDeleter {
    // free_nstr wants the address of a pointer; it gets that of the deleter's own copy, which is
    // enough because unique_ptr forgets its pointer anyway.
    void operator()(N_STR *s) const { free_nstr(&s); }
};
using NstrPtr = std::unique_ptr<N_STR, NstrDeleter>;

/* A zeroed chunk as the format's defaults leave it. */
ChunkPtr new_chunk(int cx, int cy) {
    // A failed allocation gives an empty pointer, not an exception; parse_text checks for it. The
    // value initialisation matters too: read_list and the emitter loop count up from the zeroes it
    // leaves.
    ChunkPtr c(new (std::nothrow) Chunk());
    if (!c) return c;
    c->cx = cx;
    c->cy = cy;
    c->pathfind_revision = -1;
    return c;
}

/* A 1024-entry layer: FALSE when not an array of exactly 1024. */
template <typename T, typename Conv>
bool read_layer(const cJSON *root, const char *key, T *dst, T bad, Conv conv) {
    const cJSON *arr = jget(root, key);
    // The exact length is what bounds the loop below, which writes to dst without a check of its
    // own.
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != CHUNK_TILES) return false;
    int i = 0;
    const cJSON *e = nullptr;
    // An element that is not a number does not reject the layer; it becomes the caller's bad
    // value, 0 for ground or -1 for tile_safe.
    cJSON_ArrayForEach(e, arr) dst[i++] = cJSON_IsNumber(e) ? conv(e->valueint) : bad;
    return true;
}

int as_int(int v) { return v; }
// Keeps the low eight bits without clamping: 257 becomes 1, 256 becomes 0 and -1 becomes 255.
uint8_t low_byte(int v) { return static_cast<uint8_t>(v & 0xFF); }
// Same cut, then read as signed: both 255 and -1 give -1, and 200 gives -56.
int8_t low_byte_signed(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

bool read_segments(const cJSON *root, Chunk *c) {
    const cJSON *arr = jget(root, "segments");
    // As in read_layer, the length check keeps t within c->segments.
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != CHUNK_TILES) return false;
    int t = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, arr) {
        int bad = 0;
        ChunkSegmentsRead r = chunk_read_tile_segments(entry, &c->segments[t], &bad);
        // Stricter than read_layer: one tile that cannot be read fails the whole layer, and with
        // it the chunk.
        if (r != CHUNK_SEGS_OK) {
            n_log(LOG_ERR, "parse_chunk_from_json: bad segments at tile %d of chunk (%d,%d)", t, c->cx, c->cy);
            return false;
        }
        t++;
    }
    return true;
}

template <typename T, typename ReadFn>
void read_list(const cJSON *root, const char *key, T *records, int *count, int max, ReadFn read) {
    const cJSON *arr = jget(root, key);
    // Lists are optional. A missing key or another type leaves the count as it was and is no
    // error.
    if (!cJSON_IsArray(arr)) return;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, arr) {
        // Entries beyond max are dropped and the chunk is still accepted.
        if (*count >= max) break;
        // The slot is counted whatever the reader makes of the entry; emitters, which can be
        // refused one by one, have their own loop in read_chunk.
        read(e, &records[(*count)++]);
    }
}

/* The keys after the format check; FALSE (logged) rejects the chunk. */
bool read_chunk(const cJSON *root, const MapMeta *meta, Chunk *c) {
    // parse_text has already compared the text's version with this constant, so it is not read
    // again.
    c->format_version = CHUNK_FORMAT_VERSION;
    c->revision = json_get_int(root, "revision", 1);
    // Any non-zero number becomes exactly 1; a missing key means slopes are off.
    c->slope_enabled = json_get_int(root, "slope_enabled", 0) != 0 ? 1 : 0;
    c->slope_threshold = json_get_int(root, "slope_threshold", 2);

    /* the first bad layer stops the later ones; the rest is still read */
    bool layers = read_layer(root, "ground", c->ground, 0, as_int) &&
                  read_layer(root, "overlay", c->overlay, 0, as_int) && read_segments(root, c) &&
                  read_layer(root, "collision", c->collision, static_cast<uint8_t>(0), low_byte) &&
                  read_layer(root, "music", c->music, 0, as_int);
    // The heightmap is derived from the segments, so it is built only when they were read. After a
    // failure the chunk is rejected at the end anyway.
    if (layers) {
        /* heights from the segments, capped at the map's limit as the disk
         * road caps them: prediction and drawing must agree with it */
        chunk_recompute_heightmap(c);
        // With a limit of 5 a height of 9 becomes 5, while 3 stays. The segments themselves are
        // not changed.
        for (int &h : c->heightmap)
            if (h > meta->max_height) h = meta->max_height;
    }
    JTEXT(root, "chunk_name", c->chunk_name);
    read_list(root, "travel_points", c->travel_points, &c->num_travel_points, CHUNK_MAX_TRAVEL_POINTS,
              chunk_read_travel_point);
    read_list(root, "spawn_points", c->spawn_points, &c->num_spawn_points, CHUNK_MAX_SPAWN_POINTS,
              chunk_read_spawn_point);
    if (c->num_spawn_points > 0)
        n_log(LOG_DEBUG, "parse_chunk_from_json: loaded %d spawn point(s) for chunk (%d,%d)", c->num_spawn_points,
              c->cx, c->cy);
    read_list(root, "static_objects", c->static_objects, &c->num_static_objects, CHUNK_MAX_STATIC_OBJECTS,
              chunk_read_static_object);
    read_list(root, "map_objects", c->map_objects, &c->num_map_objects, CHUNK_MAX_MAP_OBJECTS,
              chunk_read_map_object);
    for (int i = 0; i < c->num_map_objects; i++) {
        MapObject *mo = &c->map_objects[i];
        // An object without a direction text gets the default one, so iso_dir is not left empty
        // after parsing.
        if (!mo->iso_dir[0]) strcpy(mo->iso_dir, map_direction_str(DIR_DEFAULT));
        chunk_fix_loot(mo);
    }
    c->safe = json_get_int(root, "safe", 0);
    c->dark_place = json_get_int(root, "dark_place", 0);
    // These two layers are as mandatory as the first five: a chunk lacking either is rejected.
    // After an earlier failure the && skips both.
    layers = layers && read_layer(root, "tile_safe", c->tile_safe, static_cast<int8_t>(-1), low_byte_signed) &&
             read_layer(root, "tile_dark", c->tile_dark, static_cast<int8_t>(-1), low_byte_signed);
    const cJSON *ems = jget(root, "emitters");
    if (cJSON_IsArray(ems)) {
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, ems) {
            if (c->num_emitters >= CHUNK_MAX_EMITTERS) break;
            // The count moves only when the reader accepts the entry, so a refused one is
            // overwritten by the next and the array has no gaps. Of three entries with the second
            // refused, the third lands in slot 1 and the count is 2.
            if (chunk_read_emitter(e, &c->emitters[c->num_emitters])) c->num_emitters++;
        }
    }
    if (!layers) n_log(LOG_ERR, "parse_chunk_from_json: layer parse error for chunk (%d,%d)", c->cx, c->cy);
    return layers;
}

/* The chunk's own engine map; without it the chunk is kept but not drawn. */
void build_iso(const MapMeta *meta, int smooth, Chunk *c) {
    // At least one terrain type, so that the upper clamp n - 1 below cannot fall under 0 when the
    // map has no ground tiles.
    int n = meta->ground_tileset.count > 0 ? meta->ground_tileset.count : 1;
    ISO_MAP *iso = iso_map_new(CHUNK_SIZE, CHUNK_SIZE, n, meta->max_height);
    if (!iso) {
        n_log(LOG_ERR, "parse_chunk_from_json: no engine map for chunk (%d,%d)", c->cx, c->cy);
        // c->iso stays null here, which is why code that touches the engine map tests it first.
        return;
    }
    for (int i = 0; i < CHUNK_TILES; i++) {
        int g = c->ground[i];
        // Clamped to the tileset: with 8 tiles, -3 becomes 0 and 12 becomes 7. c->ground keeps the
        // raw number.
        iso->terrain[i] = g < 0 ? 0 : (g > n - 1 ? n - 1 : g);
        iso->heightmap[i] = c->heightmap[i];
        // 3 for a tile with collision, 1 for a free one. map_renderer_handle_door_state writes the
        // same pair when a door changes, so the two places must agree.
        iso->ability[i] = c->collision[i] ? 3 : 1;
    }
    for (int i = 0; i < CHUNK_TILES; i++) {
        const TileSegments *ts = &c->segments[i];
        // Undoes the row-major index and relies on 32 tiles a side: i = 70 is x = 6, y = 2, as 2 *
        // 32 + 6 = 70.
        if (ts->count > 0) iso_map_set_segments(iso, i & 31, i >> 5, ts->segs, ts->count);
    }
    // The size is that of the chunk's array, so the engine map's overlay must have the same
    // element type and tile count.
    if (iso->overlay) memcpy(iso->overlay, c->overlay, sizeof(c->overlay));
    iso_map_set_projection(iso, meta->projection, MAP_TILE_WIDTH_PX);
    iso->height_tint_intensity = CHUNK_HEIGHT_TINT;
    iso->smooth_height = smooth;
    // Attached last, so the chunk does not point to a half-filled map.
    c->iso = iso;
}

/* The chunk text, inflated when compressed; NULL (logged) when refused. */
NstrPtr payload_text(int cx, int cy, int compressed, NstrPtr payload) {
    // The payload comes in by value and is owned here: plain text is handed straight back, while a
    // refusal or the inflating road frees it.
    if (!compressed) {
        if (payload->written > MAP_CHUNK_PAYLOAD_MAX) {
            n_log(LOG_ERR, "MSG_CHUNK_DATA: payload of %zu bytes for (%d,%d) refused (limit %u)",
                  static_cast<size_t>(payload->written), cx, cy, MAP_CHUNK_PAYLOAD_MAX);
            return nullptr;
        }
        return payload;
    }
    if (payload->written >= 4) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(payload->data);
        // The inflated size stands in the first four bytes, highest byte first: 00 01 00 00 means
        // 65536. The casts keep a high first byte from being shifted as a signed int.
        uint32_t size = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
        /* checked before inflating: the header alone decides the allocation */
        if (size > MAP_CHUNK_PAYLOAD_MAX) {
            n_log(LOG_ERR, "MSG_CHUNK_DATA: inflated size %u for (%d,%d) refused (limit %u)", size, cx, cy,
                  MAP_CHUNK_PAYLOAD_MAX);
            return nullptr;
        }
    }
    // The compressed string is only lent to the call; its owner still frees it on return, whether
    // or not inflating worked.
    NstrPtr text(unzip_nstr(payload.get()));
    if (!text) n_log(LOG_ERR, "MSG_CHUNK_DATA: decompression failed for (%d,%d)", cx, cy);
    return text;
}

// Runs the cheap checks first (syntax, magic, version, coordinates) and allocates a chunk only
// when all pass. It needs the map metadata, which chunk_parse_and_store checks beforehand, and
// does not touch the cache.
ChunkPtr parse_text(int cx, int cy, const N_STR *text) {
    const MapRendererState *st = map_renderer_state();
    JsonPtr root(json_parse_c_locale(text->data, text->written));
    if (!root) {
        n_log(LOG_ERR, "parse_chunk_from_json: JSON parse error");
        return nullptr;
    }
    const cJSON *magic = jget(root.get(), "magic");
    if (!cJSON_IsString(magic) || !magic->valuestring || strcmp(magic->valuestring, CHUNK_MAGIC) != 0) {
        n_log(LOG_ERR, "parse_chunk_from_json: invalid magic");
        return nullptr;
    }
    const cJSON *version = jget(root.get(), "format_version");
    // Compared as a double because valueint drops the fraction: 2.5 would otherwise pass as 2.
    if (!cJSON_IsNumber(version) || version->valuedouble != static_cast<double>(CHUNK_FORMAT_VERSION)) {
        n_log(LOG_ERR, "parse_chunk_from_json: format_version %d (expected %d)",
              cJSON_IsNumber(version) ? version->valueint : 0, CHUNK_FORMAT_VERSION);
        return nullptr;
    }
    /* The message names the chunk; coordinates in the text may only agree,
     * or one chunk's data could overwrite another's. */
    const cJSON *jx = jget(root.get(), "cx"), *jy = jget(root.get(), "cy");
    // A missing or non-numeric coordinate is accepted and the message's one is used. A number must
    // match exactly, so 3.5 does not pass for 3.
    if ((cJSON_IsNumber(jx) && jx->valuedouble != static_cast<double>(cx)) ||
        (cJSON_IsNumber(jy) && jy->valuedouble != static_cast<double>(cy))) {
        n_log(LOG_ERR, "parse_chunk_from_json: chunk (%d,%d) holds coordinates (%d,%d)", cx, cy,
              cJSON_IsNumber(jx) ? jx->valueint : cx, cJSON_IsNumber(jy) ? jy->valueint : cy);
        return nullptr;
    }
    ChunkPtr c = new_chunk(cx, cy);
    if (!c) {
        n_log(LOG_ERR, "parse_chunk_from_json: no memory for chunk (%d,%d)", cx, cy);
        return nullptr;
    }
    // Returning here destroys both the chunk and the JSON tree.
    if (!read_chunk(root.get(), &st->meta, c.get())) return nullptr;
    // Nothing below reads the JSON, so the tree is freed before the engine map is allocated and
    // the two do not take memory together.
    root.reset();
    build_iso(&st->meta, st->smooth_height, c.get());
    // Set last, once layers and engine map are done. tile_at and loaded_chunk test this flag
    // before they let a query read the tile data.
    c->loaded = 1;
    return c;
}

} // namespace

// Takes over the payload in every outcome, so callers must not free or use it afterwards. Returns
// 1 when the chunk went into the cache, otherwise 0.
int chunk_parse_and_store(int cx, int cy, int compressed, N_STR *payload) {
    // Wrapped before the check below, so that each return from here on frees the payload.
    NstrPtr owned(payload);
    __n_assert(payload, return 0);
    ChunkPtr c;
    // Without metadata there is no height limit, tileset or projection to build a chunk with; the
    // payload is then freed when owned goes out of scope.
    if (!map_renderer_state()->meta_set) {
        n_log(LOG_ERR, "MSG_CHUNK_DATA: no map metadata for (%d,%d)", cx, cy);
    } else {
        NstrPtr text = payload_text(cx, cy, compressed, std::move(owned));
        if (text) c = parse_text(cx, cy, text.get());
    }
    if (!c) {
        n_log(LOG_ERR, "MSG_CHUNK_DATA: parse failed for (%d,%d)", cx, cy);
        /* Without a stamp prefetch would ask again on the next frame, and a
         * chunk the server keeps sending broken would be fetched and parsed
         * at frame rate. */
        map_renderer_add_pending(cx, cy);
        return 0;
    }
    // release() stops the deleter from running; otherwise the chunk would be freed while the cache
    // holds it.
    cache_store(c.release());
    n_log(LOG_DEBUG, "cached chunk (%d,%d) from server", cx, cy);
    return 1;
}

// Fills a chunk from disk through map_load_chunk and stores it the same way as a parsed one. A
// failure returns 0 and leaves no pending stamp, since no server is involved.
int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy) {
    __n_assert(map_dir, return 0);
    const MapRendererState *st = map_renderer_state();
    if (!st->meta_set) {
        n_log(LOG_ERR, "map_renderer_load_chunk_local: no map metadata for (%d,%d)", cx, cy);
        return 0;
    }
    ChunkPtr c(new (std::nothrow) Chunk());
    if (!c) {
        n_log(LOG_ERR, "map_renderer_load_chunk_local: no memory for chunk (%d,%d)", cx, cy);
        return 0;
    }
    // On failure the deleter releases whatever had been loaded into the chunk by then.
    if (!map_load_chunk(map_dir, &st->meta, cx, cy, c.get())) return 0;
    if (c->iso) {
        // The same two renderer settings build_iso applies, so chunks from disk and from the
        // server are drawn alike.
        c->iso->height_tint_intensity = CHUNK_HEIGHT_TINT;
        c->iso->smooth_height = st->smooth_height;
    }
    cache_store(c.release());
    return 1;
}
