/* Chunk files: "NCHK" version 2 JSON text in, a Chunk with its ISO_MAP out,
 * and back to compact JSON; plus the per-tile segment rules and safe/dark
 * lookups that movement, pathfinding and the renderer share. */
#include "map_chunk.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "json_fields.h"
#include "map_chunk_json.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* Single precision in the segment rules: they decide movement on both sides
 * of the wire, so no silent promotion to double may creep in. */
#pragma GCC diagnostic error "-Wdouble-promotion"

/* Tile width in pixels that a chunk's ISO_MAP is projected for. */
static const float CHUNK_ISO_TILE_WIDTH = 66.0f;
/* A file path longer than this is refused rather than cut. */
static const size_t CHUNK_PATH_MAX = 1024;
/* Chunk-wide defaults of the file format. */
static const int CHUNK_DEFAULT_REVISION = 1;
static const int CHUNK_DEFAULT_SLOPE_THRESHOLD = 2;

/* ------------------------------------------------------------------ */
/* directions                                                          */

int map_parse_direction(const char *str) {
    // The match is exact and case-sensitive, and the position in DIR_NAMES is the direction value.
    // -1 leaves the choice of a default to the caller; jfacing turns it into DIR_DEFAULT.
    if (!str) return -1;
    for (int d = 0; d < DIR_COUNT; d++)
        if (strcmp(str, DIR_NAMES[d]) == 0) return d;
    return -1;
}

// An invalid direction comes out as the default name, so what the writer stores through
// JsonBuilder::facing is a name that map_parse_direction can read back.
const char *map_direction_str(int dir) { return dir_is_valid(dir) ? DIR_NAMES[dir] : DIR_NAMES[DIR_DEFAULT]; }

/* ------------------------------------------------------------------ */
/* segment rules                                                       */

static const TileSegment EMPTY_SEGMENT = {0, 0, -1, -1};

/* The used slots of a record that may come from anywhere (a tile callback,
 * a hand-edited chunk): never index past the two slots. */
static int used_segments(const TileSegments *ts) {
    if (ts->count < 0) return 0;
    return ts->count > ISO_MAX_TILE_SEGMENTS ? ISO_MAX_TILE_SEGMENTS : ts->count;
}

// Slots must run from bottom to top: each one has bottom < top, and the second starts no lower
// than the first ends. last_top depends on this order to find the highest surface. A tile with no
// segments is valid.
int chunk_validate_segments(const TileSegments *ts) {
    if (!ts) return FALSE;
    if (ts->count < 0 || ts->count > ISO_MAX_TILE_SEGMENTS) return FALSE;
    for (int i = 0; i < ts->count; i++)
        if (ts->segs[i].bottom >= ts->segs[i].top) return FALSE;
    // Touching segments are allowed: {0,2} with {2,5} passes, while {0,3} with {2,5} overlaps and
    // fails because 2 < 3.
    if (ts->count == 2 && ts->segs[1].bottom < ts->segs[0].top) return FALSE;
    return TRUE;
}

// In a valid record the last used slot is the highest one, so its top is the height of the tile. A
// tile without segments has height 0.
static int last_top(const TileSegments *ts) {
    int n = used_segments(ts);
    return n > 0 ? ts->segs[n - 1].top : 0;
}

// The new record is built and checked in a local copy first, so a refusal leaves the tile as it
// was. Segments and heightmap change together; the drawing map in c->iso is not touched here.
int chunk_set_segments(Chunk *c, int lx, int ly, const TileSegment *segs, int count) {
    __n_assert(c, return FALSE);
    if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE) return FALSE;
    if (count < 0 || count > ISO_MAX_TILE_SEGMENTS) return FALSE;
    if (count > 0 && !segs) return FALSE;
    TileSegments ts;
    ts.count = count;
    // Slots past count are filled with EMPTY_SEGMENT rather than read from segs, so segs needs
    // only count entries and no old values stay behind in the tile.
    for (int i = 0; i < ISO_MAX_TILE_SEGMENTS; i++) ts.segs[i] = i < count ? segs[i] : EMPTY_SEGMENT;
    if (!chunk_validate_segments(&ts)) return FALSE;
    int t = lx + CHUNK_SIZE * ly;
    c->segments[t] = ts;
    c->heightmap[t] = last_top(&ts);
    return TRUE;
}

// Needed after segments are written directly instead of through chunk_set_segments. There is no
// MapMeta here, so heights are not capped at max_height the way chunk_parse caps them.
void chunk_recompute_heightmap(Chunk *c) {
    if (!c) return;
    for (int t = 0; t < CHUNK_TILES; t++) c->heightmap[t] = last_top(&c->segments[t]);
}

// Returns the slot whose top is less than half a unit from the feet, or -1. Feet at 2.4 stand on a
// top of 2; feet at exactly 2.5 match neither 2 nor 3, since the comparison is strict.
int segments_find_standing(const TileSegments *ts, float feet_z) {
    if (!ts) return -1;
    int n = used_segments(ts);
    for (int i = 0; i < n; i++)
        if (fabsf(static_cast<float>(ts->segs[i].top) - feet_z) < 0.5f) return i;
    return -1;
}

// Picks the nearest top in either direction, so the result can lie above the feet. With tops 2 and
// 6, feet at 4.5 give 6 (distance 1.5 against 2.5), and feet at 4 are a tie that gives 2. Without
// segments the surface is 0.
float segments_surface_z(const TileSegments *ts, float feet_z) {
    if (!ts) return 0.0f;
    int n = used_segments(ts);
    if (n == 0) return 0.0f;
    float best = static_cast<float>(ts->segs[0].top);
    float best_d = fabsf(best - feet_z);
    for (int i = 1; i < n; i++) {
        float top = static_cast<float>(ts->segs[i].top);
        float d = fabsf(top - feet_z);
        if (d < best_d) { /* strict: the first segment wins a tie */
            best = top;
            best_d = d;
        }
    }
    return best;
}

// Unlike segments_surface_z this looks downwards only: the highest top at or below the feet, or 0
// when there is none. With tops 2 and 6, feet at 5 land on 2.
float segments_landing_z(const TileSegments *ts, float feet_z) {
    if (!ts) return 0.0f;
    int n = used_segments(ts);
    bool found = false;
    float best = 0.0f;
    for (int i = 0; i < n; i++) {
        float top = static_cast<float>(ts->segs[i].top);
        // The 0.1 keeps feet that have sunk slightly under a surface on that surface: 5.95 still
        // lands on 6, as 6 <= 6.05. The found flag is needed because best starts at 0, which would
        // otherwise beat a negative top.
        if (top <= feet_z + 0.1f && (!found || top > best)) {
            best = top;
            found = true;
        }
    }
    return best;
}

// Decides in two stages whether a walker at feet_z can enter the tile: first choose the surface to
// stand on, then check the room above it. 1 means blocked. A NULL record or a tile without
// segments does not block.
int segments_step_blocked(const TileSegments *to, float feet_z) {
    if (!to) return 0;
    int n = used_segments(to);
    if (n == 0) return 0;
    /* The surface the walker would stand on: the top nearest the feet among
     * those no more than one step up. */
    int stand = -1;
    float stand_d = 0.0f;
    for (int i = 0; i < n; i++) {
        float rise = static_cast<float>(to->segs[i].top) - feet_z;
        float d = fabsf(rise);
        // Tops more than one step up are no candidates, while a drop is accepted up to a distance
        // of 999. Because the distance test is strict, the lower slot wins a tie.
        if (rise <= SEGMENT_MAX_STEP_UP && d < 999.0f && (stand < 0 || d < stand_d)) {
            stand = i;
            stand_d = d;
        }
    }
    // Nothing can be stood on. A top above the feet is then a wall too high to step onto and
    // blocks. If every top is below, the tile is merely a drop of 999 or more and stays open.
    if (stand < 0) {
        for (int i = 0; i < n; i++)
            if (static_cast<float>(to->segs[i].top) > feet_z) return 1;
        return 0;
    }
    float stand_top = static_cast<float>(to->segs[stand].top);
    // Only a segment that starts at or above the chosen surface can act as a ceiling; one below it
    // is ignored. A gap of exactly SEGMENT_MIN_HEADROOM is enough, because the comparison is
    // strict.
    for (int i = 0; i < n; i++) {
        if (i == stand) continue;
        float bottom = static_cast<float>(to->segs[i].bottom);
        if (bottom >= stand_top && bottom - stand_top < SEGMENT_MIN_HEADROOM) return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* safe and dark                                                       */

static int tile_flag(const Chunk *chunk, int ltx, int lty, bool dark) {
    if (!chunk) return 0;
    /* Only the combined index is checked, as callers rely on; computed wide
     * so that no pair of ints can overflow it. */
    long long i = static_cast<long long>(ltx) + static_cast<long long>(CHUNK_SIZE) * lty;
    // As only the combined index is checked, a column outside the row lands in a neighbouring row:
    // ltx = -1 with lty = 1 reads the last tile of row 0.
    if (i < 0 || i >= CHUNK_TILES) return 0;
    int8_t v = dark ? chunk->tile_dark[i] : chunk->tile_safe[i];
    // The layers hold three states: 1 is yes, 0 is no, and any other value, normally the -1 set by
    // chunk_prepare, defers to the chunk-wide setting. A 0 can therefore exempt one tile of a
    // chunk that is safe or dark as a whole.
    if (v == 1) return 1;
    if (v == 0) return 0;
    return (dark ? chunk->dark_place : chunk->safe) ? 1 : 0;
}

int tile_is_safe(const Chunk *chunk, int ltx, int lty) { return tile_flag(chunk, ltx, lty, false); }
int tile_is_dark(const Chunk *chunk, int ltx, int lty) { return tile_flag(chunk, ltx, lty, true); }

/* ------------------------------------------------------------------ */
/* reading: per-key helpers (json_fields.h). A value of the wrong JSON  */
/* type is absent.                                                     */

/* A facing by name; absent, not a string or unknown gives "s". */
static int jfacing(const cJSON *obj, const char *key) {
    const cJSON *v = jget(obj, key);
    int d = cJSON_IsString(v) ? map_parse_direction(v->valuestring) : -1;
    return d < 0 ? DIR_DEFAULT : d;
}

/* A 1024-element layer. Elements that are not numbers read as bad_elem.
 * FALSE when the value is not an array of exactly 1024 (a wrong length is
 * logged first when log_length is set). */
template <typename T, typename Conv>
static bool read_layer(const cJSON *root, const char *key, T *dst, bool log_length, T bad_elem, Conv conv) {
    const cJSON *arr = jget(root, key);
    if (!cJSON_IsArray(arr)) return false;
    // The length is checked before the first write, so the loop below cannot run past dst, which
    // must have room for CHUNK_TILES elements.
    int n = cJSON_GetArraySize(arr);
    if (n != CHUNK_TILES) {
        if (log_length) n_log(LOG_ERR, "array length %d, expected %d", n, CHUNK_TILES);
        return false;
    }
    int i = 0;
    const cJSON *e = nullptr;
    // cJSON keeps arrays as linked lists, so one walk with a running index is used; fetching each
    // element by number would start from the head every time. Fractions are cut off, as valueint
    // is an int.
    cJSON_ArrayForEach(e, arr) dst[i++] = cJSON_IsNumber(e) ? conv(e->valueint) : bad_elem;
    return true;
}

static int as_int(int v) { return v; }
/* The low byte, as the format stores collision 0..255 and flags -128..127. */
static uint8_t low_byte(int v) { return static_cast<uint8_t>(v & 0xFF); }
// Going through uint8_t first keeps just the low eight bits: 255 becomes -1, which tile_flag
// treats as deferring to the chunk, and 257 becomes 1.
static int8_t low_byte_signed(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

// Every field is assigned, so missing keys need no later repair: the area defaults to one tile by
// one, positions to 0 and facings to DIR_DEFAULT.
void chunk_read_travel_point(const cJSON *o, TravelPoint *tp) {
    tp->tile_x = json_get_int(o, "tile_x", 0);
    tp->tile_y = json_get_int(o, "tile_y", 0);
    tp->width = json_get_int(o, "width", 1);
    tp->height = json_get_int(o, "height", 1);
    tp->exit_facing = jfacing(o, "exit_facing");
    JTEXT(o, "target_map", tp->target_map);
    tp->target_cx = json_get_int(o, "target_cx", 0);
    tp->target_cy = json_get_int(o, "target_cy", 0);
    tp->target_tile_x = json_get_int(o, "target_tile_x", 0);
    tp->target_tile_y = json_get_int(o, "target_tile_y", 0);
    tp->arrive_facing = jfacing(o, "arrive_facing");
    // Only a literal JSON false switches this off. A missing key, or a value such as 0 or "false",
    // leaves the point bidirectional.
    tp->bidirectional = cJSON_IsFalse(jget(o, "bidirectional")) ? 0 : 1;
}

// Patrol points are appended at sp->num_patrol, so the record must be zeroed before the call. For
// a chunk being loaded, the memset in chunk_prepare does that.
void chunk_read_spawn_point(const cJSON *o, SpawnPoint *sp) {
    JTEXT(o, "id", sp->id);
    JTEXT(o, "type", sp->type);
    JTEXT(o, "entity_id", sp->entity_id);
    sp->tile_x = json_get_int(o, "tile_x", 0);
    sp->tile_y = json_get_int(o, "tile_y", 0);
    sp->facing = jfacing(o, "facing");
    sp->respawn_ms = json_get_int(o, "respawn_ms", 0);
    const cJSON *patrol = jget(o, "patrol");
    if (cJSON_IsArray(patrol)) {
        const cJSON *p = nullptr;
        cJSON_ArrayForEach(p, patrol) {
            // Surplus patrol points are dropped without a message and the spawn point itself is
            // kept.
            if (sp->num_patrol >= SPAWN_MAX_PATROL) break;
            PatrolPoint *pp = &sp->patrol[sp->num_patrol++];
            pp->tile_x = json_get_int(p, "tile_x", 0);
            pp->tile_y = json_get_int(p, "tile_y", 0);
        }
    }
    n_log(LOG_DEBUG, "Spawn point loaded: entity_id=%s type=%s at (%d,%d)", sp->entity_id, sp->type, sp->tile_x,
          sp->tile_y);
}

void chunk_read_static_object(const cJSON *o, StaticObject *so) {
    JTEXT(o, "id", so->id);
    JTEXT(o, "object_id", so->object_id);
    so->tile_x = json_get_int(o, "tile_x", 0);
    so->tile_y = json_get_int(o, "tile_y", 0);
    JTEXT(o, "iso_dir", so->iso_dir);
    // The opposite default to bidirectional: only a literal JSON true makes the object
    // interactive, so the number 1 does not.
    so->interactive = cJSON_IsTrue(jget(o, "interactive")) ? 1 : 0;
    JTEXT(o, "loot_table", so->loot_table);
}

/* Door and chest art is stored by its base name; the state suffix is chosen
 * at draw time, so a path naming one state is cut back to the base. */
static void cut_state_suffix(char *sprite_path) {
    // The cut falls at the first match and takes everything after it, the extension included:
    // "door_oak_closed.png" becomes "door_oak". "_open" is searched for only when "_closed" is not
    // found, and a path with neither is left alone.
    char *p = strstr(sprite_path, "_closed");
    if (!p) p = strstr(sprite_path, "_open");
    if (p) *p = '\0';
}

// Stores the values as they stand in the file; fix_map_object corrects them afterwards. Loot is
// appended at mo->loot_count, so the record must be zeroed before the call.
void chunk_read_map_object(const cJSON *o, MapObject *mo) {
    JTEXT(o, "id", mo->id);
    mo->type = json_get_int(o, "type", 0);
    mo->tile_x = json_get_int(o, "tile_x", 0);
    mo->tile_y = json_get_int(o, "tile_y", 0);
    mo->is_open = json_get_int(o, "is_open", 0);
    JTEXT(o, "lock_item_id", mo->lock_item_id);
    mo->unlocked = json_get_int(o, "unlocked", 0);
    JTEXT(o, "target_map", mo->target_map);
    mo->target_cx = json_get_int(o, "target_cx", 0);
    mo->target_cy = json_get_int(o, "target_cy", 0);
    mo->target_tile_x = json_get_int(o, "target_tile_x", 0);
    mo->target_tile_y = json_get_int(o, "target_tile_y", 0);
    mo->target_z = json_get_int(o, "target_z", 0);
    JTEXT(o, "sprite_path", mo->sprite_path);
    // A missing direction becomes the default name here, whereas chunk_read_static_object passes
    // no such default for its iso_dir.
    JTEXT(o, "iso_dir", mo->iso_dir, DIR_NAMES[DIR_DEFAULT]);
    JTEXT(o, "display_name", mo->display_name);
    mo->gold_min = json_get_int(o, "gold_min", 0);
    mo->gold_max = json_get_int(o, "gold_max", 0);
    mo->respawn_timer_sec = json_get_int(o, "respawn_timer_sec", 0);
    mo->required_level = json_get_int(o, "required_level", 0);
    mo->chest_state = json_get_int(o, "chest_state", 0);
    const cJSON *loot = jget(o, "loot_table");
    if (cJSON_IsArray(loot)) {
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, loot) {
            // Loot entries past the limit are dropped without a message, and the object keeps the
            // first MAP_OBJECT_MAX_LOOT.
            if (mo->loot_count >= MAP_OBJECT_MAX_LOOT) break;
            MapObjectLoot *l = &mo->loot_table[mo->loot_count++];
            JTEXT(e, "item_id", l->item_id);
            l->weight = json_get_int(e, "weight", 1);
            l->min_qty = json_get_int(e, "min_qty", 1);
            l->max_qty = json_get_int(e, "max_qty", 1);
        }
    }
    n_log(LOG_DEBUG, "interactive object loaded: id=%s type=%d at (%d,%d)", mo->id, mo->type, mo->tile_x,
          mo->tile_y);
}

// Afterwards each entry satisfies 1 <= min_qty <= max_qty. The minimum has to be raised first,
// since the maximum is compared with the corrected value: 0 and 0 become 1 and 1, and 5 and 2
// become 5 and 5.
void chunk_fix_loot(MapObject *mo) {
    for (int i = 0; i < mo->loot_count; i++) {
        MapObjectLoot *l = &mo->loot_table[i];
        if (l->min_qty < 1) l->min_qty = 1;
        if (l->max_qty < l->min_qty) l->max_qty = l->min_qty;
    }
}

static void fix_map_object(MapObject *mo) {
    // The type decides whether the path is cut, so this must run after type and sprite_path have
    // both been read. Other object types keep their full path, even one containing "_open".
    if (mo->type == IOBJ_DOOR || mo->type == IOBJ_CHEST) cut_state_suffix(mo->sprite_path);
    chunk_fix_loot(mo);
}

/* Reads one object list into records[0..max-1]; a longer list keeps its
 * first max entries and is reported once. */
template <typename T, typename ReadFn>
static void read_objects(const cJSON *root, const char *key, const char *path, T *records, int *count, int max,
                         ReadFn read) {
    const cJSON *arr = jget(root, key);
    // Object lists are optional, unlike the tile layers: without an array the count keeps the 0
    // from chunk_prepare and the chunk still loads.
    if (!cJSON_IsArray(arr)) return;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, arr) {
        // The test comes before the write, so a list of exactly max entries fits without a
        // message. One entry more is logged, but it does not make the load fail.
        if (*count >= max) {
            n_log(LOG_ERR, "map_load_chunk: too many %s in %s (max %d)", key, path, max);
            break;
        }
        // The slot is taken before the record is read, and read has no way to refuse an entry.
        // Emitters can be refused, which is why read_emitters has a loop of its own.
        read(e, &records[(*count)++]);
    }
}

// Turns one element of the "segments" layer into a record. ts is reset first, so an entry that is
// not an array, such as null, is a valid tile without segments. After a failure ts may hold the
// segments read so far. bad_len is written only for the two length errors.
ChunkSegmentsRead chunk_read_tile_segments(const cJSON *entry, TileSegments *ts, int *bad_len) {
    ts->count = 0;
    ts->segs[0] = ts->segs[1] = EMPTY_SEGMENT;
    if (!cJSON_IsArray(entry)) return CHUNK_SEGS_OK;
    int n = cJSON_GetArraySize(entry);
    if (n > ISO_MAX_TILE_SEGMENTS) {
        if (bad_len) *bad_len = n;
        return CHUNK_SEGS_TOO_MANY;
    }
    const cJSON *seg = nullptr;
    cJSON_ArrayForEach(seg, entry) {
        // A segment that is not an array counts as length 0 and so fails the same test as one that
        // is too short. The upper limit of 4 also keeps v[k] below within bounds.
        int len = cJSON_IsArray(seg) ? cJSON_GetArraySize(seg) : 0;
        if (len < 2 || len > 4) {
            if (bad_len) *bad_len = len;
            return CHUNK_SEGS_BAD_SEGMENT;
        }
        // Starts from the values of EMPTY_SEGMENT, so the two tile numbers may be left out: [0,3]
        // gives bottom 0, top 3 and -1 for both tiles. An element that is not a number keeps its
        // default but still uses up its position.
        int v[4] = {0, 0, -1, -1};
        int k = 0;
        const cJSON *num = nullptr;
        cJSON_ArrayForEach(num, seg) {
            if (cJSON_IsNumber(num)) v[k] = num->valueint;
            k++;
        }
        // The count cannot pass the two slots, as longer entries were refused above.
        ts->segs[ts->count++] = TileSegment{v[0], v[1], v[2], v[3]};
    }
    // The order and overlap rules need all segments of the tile, so they are checked only once the
    // whole entry has been read.
    return chunk_validate_segments(ts) ? CHUNK_SEGS_OK : CHUNK_SEGS_INVALID;
}

/* Reads the "segments" layer; FALSE (logged) on the first bad tile. */
static bool read_segments(const cJSON *root, const char *path, Chunk *out) {
    const cJSON *arr = jget(root, "segments");
    // The exact length is required before the loop, which keeps t inside out->segments.
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != CHUNK_TILES) {
        n_log(LOG_ERR, "map_load_chunk: bad segments array in %s", path);
        return false;
    }
    int t = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, arr) {
        int n = 0;
        // Segments go straight into the chunk, so a failure leaves the earlier tiles filled in.
        // The caller has to judge by the return value and not by the contents of out.
        switch (chunk_read_tile_segments(entry, &out->segments[t], &n)) {
        case CHUNK_SEGS_OK: break;
        case CHUNK_SEGS_TOO_MANY:
            n_log(LOG_ERR, "map_load_chunk: tile %d has %d segments (max %d) in %s", t, n, ISO_MAX_TILE_SEGMENTS,
                  path);
            return false;
        case CHUNK_SEGS_BAD_SEGMENT:
            n_log(LOG_ERR, "map_load_chunk: bad segment array (len=%d) at tile %d in %s", n, t, path);
            return false;
        case CHUNK_SEGS_INVALID:
            n_log(LOG_ERR, "map_load_chunk: invalid segment invariants at tile %d in %s", t, path);
            return false;
        }
        t++;
    }
    return true;
}

int chunk_read_emitter(const cJSON *e, ChunkEmitter *em) {
    /* An emitter without a definition cannot be drawn: it is dropped and
     * does not count toward the limit. */
    const cJSON *def = jget(e, "def_id");
    // Returns before em is touched, so a refused emitter leaves the caller's record unchanged.
    if (!cJSON_IsString(def) || !def->valuestring || !def->valuestring[0]) return FALSE;
    memset(em, 0, sizeof(*em));
    JTEXT(e, "def_id", em->def_id);
    em->tile_x = json_get_int(e, "tile_x", 0);
    em->tile_y = json_get_int(e, "tile_y", 0);
    em->offset_z = json_get_double(e, "offset_z", 0.0);
    em->rotation = json_get_double(e, "rotation", 0.0);
    // Scale defaults to 1 and active to on, because the zeros left by the memset would mean an
    // emitter of no size that is switched off.
    em->scale = json_get_double(e, "scale", 1.0);
    em->active = cJSON_IsFalse(jget(e, "active")) ? 0 : 1;
    return TRUE;
}

static void read_emitters(const cJSON *root, const char *path, Chunk *out) {
    const cJSON *arr = jget(root, "emitters");
    if (!cJSON_IsArray(arr)) return;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, arr) {
        // Read into a local first, so that a refused emitter never takes up a slot in the chunk.
        ChunkEmitter em;
        if (!chunk_read_emitter(e, &em)) continue;
        // Tested after the emitter has been accepted, so the error appears only when a usable one
        // is really left out; entries without a def_id behind a full list cause no message.
        if (out->num_emitters >= CHUNK_MAX_EMITTERS) {
            n_log(LOG_ERR, "map_load_chunk: too many emitters in %s (max %d)", path, CHUNK_MAX_EMITTERS);
            break;
        }
        out->emitters[out->num_emitters++] = em;
        const ChunkEmitter *ep = &em;
        n_log(LOG_DEBUG, "Emitter loaded: def_id=%s at (%d,%d) oz=%.1f rot=%.0f scale=%.1f", ep->def_id, ep->tile_x,
              ep->tile_y, ep->offset_z, ep->rotation, ep->scale);
    }
}

/* Builds the chunk's drawing map from its layers. FALSE (logged) when it
 * cannot be allocated; out->iso is then NULL. */
static bool build_iso(const MapMeta *meta, const char *path, Chunk *out) {
    // A map without a ground tileset still asks for one terrain, so iso_map_new is never given a
    // count of 0 or less.
    int terrains = meta->ground_tileset.count > 0 ? meta->ground_tileset.count : 1;
    ISO_MAP *iso = iso_map_new(CHUNK_SIZE, CHUNK_SIZE, terrains, meta->max_height);
    if (!iso) {
        n_log(LOG_ERR, "map_load_chunk: iso_map_new failed for %s", path);
        return false;
    }
    // The sizes come from the chunk's own arrays. They must keep matching the CHUNK_SIZE by
    // CHUNK_SIZE map made above, in element type as well, or these copies would overrun it or
    // misplace tiles.
    memcpy(iso->terrain, out->ground, sizeof(out->ground));
    memcpy(iso->heightmap, out->heightmap, sizeof(out->heightmap));
    if (iso->overlay) memcpy(iso->overlay, out->overlay, sizeof(out->overlay));
    // Any collision byte other than 0 marks the tile, not just 1, so all values from 1 to 255 have
    // the same effect here.
    for (int t = 0; t < CHUNK_TILES; t++) iso->ability[t] = out->collision[t] ? 3 : 1;
    // The index is split back into column and row, the reverse of lx + CHUNK_SIZE * ly in
    // chunk_set_segments: t = CHUNK_SIZE + 3 is column 3 of row 1.
    for (int t = 0; t < CHUNK_TILES; t++) {
        const TileSegments *ts = &out->segments[t];
        if (ts->count < 1) continue;
        /* The segments were validated, so only the segment layer's
         * allocation can fail here (iso_map_set_segments logs it). */
        if (!iso_map_set_segments(iso, t % CHUNK_SIZE, t / CHUNK_SIZE, ts->segs, ts->count)) {
            n_log(LOG_ERR, "map_load_chunk: cannot store segments of tile %d for %s", t, path);
            iso_map_free(&iso);
            return false;
        }
    }
    iso_map_set_projection(iso, meta->projection, CHUNK_ISO_TILE_WIDTH);
    // The map is handed over only when complete. Until then it is held in the local pointer alone,
    // so the failure path above can free it without leaving a dangling out->iso.
    out->iso = iso;
    return true;
}

/* Steps after the file has been read: parse, check, fill out, build the
 * iso map. The JSON tree is released on every path. */
static int chunk_parse(const char *text, size_t len, const char *path, const MapMeta *meta, Chunk *out) {
    cJSON *root = json_parse_c_locale(text, len);
    if (!root) {
        n_log(LOG_ERR, "map_load_chunk: JSON parse error in %s", path);
        return FALSE;
    }
    /* One exit for every failure below, so the tree is never leaked. */
    auto fail = [&root]() {
        cJSON_Delete(root);
        return FALSE;
    };
    // Logs which layer was bad and then leaves through fail, so a caller must return its result at
    // once: the tree is gone afterwards.
    auto bad_layer = [&](const char *name) {
        n_log(LOG_ERR, "map_load_chunk: bad %s layer in %s", name, path);
        return fail();
    };

    const cJSON *magic = jget(root, "magic");
    // The magic is checked before anything is copied from the file, so a JSON file of another kind
    // is turned away without changing out.
    if (!cJSON_IsString(magic) || !magic->valuestring || strcmp(magic->valuestring, CHUNK_MAGIC) != 0) {
        n_log(LOG_ERR, "map_load_chunk: invalid magic in %s (got '%s', expected '%s')", path,
              (cJSON_IsString(magic) && magic->valuestring) ? magic->valuestring : "null", CHUNK_MAGIC);
        return fail();
    }
    const cJSON *version = jget(root, "format_version");
    // Compared as a double because valueint drops the fraction: 2.5 would otherwise pass as
    // version 2.
    if (!cJSON_IsNumber(version) || version->valuedouble != static_cast<double>(CHUNK_FORMAT_VERSION)) {
        n_log(LOG_ERR, "map_load_chunk: format_version %d in %s (expected %d)",
              cJSON_IsNumber(version) ? version->valueint : 0, path, CHUNK_FORMAT_VERSION);
        return fail();
    }
    // The file's coordinates win when present; a file without them keeps the requested ones that
    // chunk_prepare stored.
    out->cx = json_get_int(root, "cx", out->cx);
    out->cy = json_get_int(root, "cy", out->cy);
    out->format_version = CHUNK_FORMAT_VERSION;
    out->revision = json_get_int(root, "revision", CHUNK_DEFAULT_REVISION);

    if (!read_layer(root, "ground", out->ground, true, 0, as_int)) return bad_layer("ground");
    if (!read_layer(root, "overlay", out->overlay, true, 0, as_int)) return bad_layer("overlay");
    if (!read_segments(root, path, out)) return fail();
    /* Heights always come from the segments ("heightmap" in the file is
     * never read), capped at the map's limit; the segments keep their tops. */
    for (int t = 0; t < CHUNK_TILES; t++) {
        int h = last_top(&out->segments[t]);
        // With a limit of 10, a segment top of 12 gives height 10 while the segment itself still
        // says 12.
        out->heightmap[t] = h > meta->max_height ? meta->max_height : h;
    }
    if (!read_layer(root, "collision", out->collision, true, static_cast<uint8_t>(0), low_byte))
        return bad_layer("collision");
    if (!read_layer(root, "music", out->music, true, 0, as_int)) return bad_layer("music");
    JTEXT(root, "music_override", out->music_override);
    JTEXT(root, "chunk_name", out->chunk_name);
    // Slopes are off unless the file turns them on. The threshold gets its default either way, so
    // it has a usable value if slopes are enabled later.
    out->slope_enabled = json_get_int(root, "slope_enabled", 0);
    out->slope_threshold = json_get_int(root, "slope_threshold", CHUNK_DEFAULT_SLOPE_THRESHOLD);

    read_objects(root, "travel_points", path, out->travel_points, &out->num_travel_points, CHUNK_MAX_TRAVEL_POINTS,
                 chunk_read_travel_point);
    read_objects(root, "spawn_points", path, out->spawn_points, &out->num_spawn_points, CHUNK_MAX_SPAWN_POINTS,
                 chunk_read_spawn_point);
    read_objects(root, "static_objects", path, out->static_objects, &out->num_static_objects,
                 CHUNK_MAX_STATIC_OBJECTS, chunk_read_static_object);
    read_objects(root, "map_objects", path, out->map_objects, &out->num_map_objects, CHUNK_MAX_MAP_OBJECTS,
                 chunk_read_map_object);
    // Runs once over the finished list instead of inside chunk_read_map_object, so that reader on
    // its own returns the values as stored.
    for (int i = 0; i < out->num_map_objects; i++) fix_map_object(&out->map_objects[i]);

    out->safe = json_get_int(root, "safe", 0);
    out->dark_place = json_get_int(root, "dark_place", 0);
    // The length message is switched off here, as the line below already covers both a missing
    // array and one of the wrong length. Elements that are not numbers become -1 and defer to the
    // chunk-wide flag.
    if (!read_layer(root, "tile_safe", out->tile_safe, false, static_cast<int8_t>(-1), low_byte_signed)) {
        n_log(LOG_ERR, "map_load_chunk: missing or bad tile_safe array in %s", path);
        return fail();
    }
    if (!read_layer(root, "tile_dark", out->tile_dark, false, static_cast<int8_t>(-1), low_byte_signed)) {
        n_log(LOG_ERR, "map_load_chunk: missing or bad tile_dark array in %s", path);
        return fail();
    }
    read_emitters(root, path, out);
    // Everything needed has been copied into out by now, so the tree can go before the drawing map
    // is allocated. From here on failures return directly instead of through fail.
    cJSON_Delete(root);
    root = nullptr;

    if (!build_iso(meta, path, out)) return FALSE;
    // Set last, so loaded is 1 only for a chunk whose layers are all read and whose drawing map
    // exists.
    out->loaded = 1;
    n_log(LOG_DEBUG, "map_load_chunk: loaded chunk (%d,%d) rev=%d [%d tp, %d sp, %d so, %d em, %d mo, safe=%d]",
          out->cx, out->cy, out->revision, out->num_travel_points, out->num_spawn_points, out->num_static_objects,
          out->num_emitters, out->num_map_objects, out->safe);
    return TRUE;
}

/* Reset and grid check shared by both entry points. */
static bool chunk_prepare(const MapMeta *meta, int cx, int cy, Chunk *out) {
    // This overwrites the iso and cached_wire pointers without freeing them. A Chunk that is being
    // reused must go through chunk_release first, or both are leaked.
    memset(out, 0, sizeof(*out));
    // memset can write -1 here because the elements are single bytes. It makes each tile defer to
    // the chunk-wide flag until the file's own layer is read.
    memset(out->tile_safe, -1, sizeof(out->tile_safe));
    memset(out->tile_dark, -1, sizeof(out->tile_dark));
    out->pathfind_revision = -1;
    out->cx = cx;
    out->cy = cy;
    /* 64-bit: origins come from a file and origin + size must not overflow. */
    long long x0 = meta->origin_cx, y0 = meta->origin_cy;
    // Both ends are inclusive and origins may be negative: origin -2 with width 4 accepts cx from
    // -2 to 1. A grid width or height of 0 accepts nothing.
    if (cx < x0 || cx > x0 + meta->chunk_grid_w - 1 || cy < y0 || cy > y0 + meta->chunk_grid_h - 1) {
        n_log(LOG_ERR, "map_load_chunk: (%d,%d) out of bounds for %s (grid %dx%d origin %d,%d)", cx, cy, meta->id,
              meta->chunk_grid_w, meta->chunk_grid_h, meta->origin_cx, meta->origin_cy);
        return false;
    }
    return true;
}

// Logged at debug level, while malformed files are errors: a grid position without a file is an
// ordinary case.
static void log_absent(const char *path) { n_log(LOG_DEBUG, "map_load_chunk: no file %s — chunk absent", path); }

/* The whole file, or an empty string when it is absent or unreadable. */
static std::string read_whole_file(const char *path) {
    std::string data;
    // Binary mode hands the bytes over unchanged, without newline translation on platforms that do
    // it.
    FILE *f = fopen(path, "rb");
    if (!f) return data;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, got);
    // fread returns 0 at the end of the file and on an error alike. After an error the part
    // already read is thrown away, so that a cut-off file is treated as absent and not parsed as
    // broken JSON.
    if (ferror(f)) data.clear();
    fclose(f);
    return data;
}

// The same path as map_load_chunk without the disk. source is used only in log messages, and out
// is reset before the text is looked at, so even an absent chunk leaves a defined, empty record
// with loaded at 0.
int map_chunk_from_text(const char *text, size_t len, const char *source, const MapMeta *meta, int cx, int cy,
                        Chunk *out) {
    __n_assert(meta, return FALSE);
    __n_assert(out, return FALSE);
    if (!source) source = "(text)";
    if (!chunk_prepare(meta, cx, cy, out)) return FALSE;
    if (!text || len == 0) {
        log_absent(source);
        return FALSE;
    }
    return chunk_parse(text, len, source, meta, out);
}

int map_load_chunk(const char *map_dir, const MapMeta *meta, int cx, int cy, Chunk *out) {
    __n_assert(map_dir, return FALSE);
    __n_assert(meta, return FALSE);
    __n_assert(out, return FALSE);
    // Done before the path is built, so coordinates outside the grid never reach the disk and out
    // is reset on every failure that follows.
    if (!chunk_prepare(meta, cx, cy, out)) return FALSE;
    char path[CHUNK_PATH_MAX];
    int n = snprintf(path, sizeof(path), "%s/%d_%d.json", map_dir, cx, cy);
    // snprintf returns the length the full path would have needed, so a value equal to the buffer
    // size already means that the last character was lost to the terminator.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        /* A cut path could name a different file. */
        n_log(LOG_ERR, "map_load_chunk: path of chunk (%d,%d) under %s is too long", cx, cy, map_dir);
        return FALSE;
    }
    std::string text = read_whole_file(path);
    if (text.empty()) {
        log_absent(path);
        return FALSE;
    }
    return chunk_parse(text.data(), text.size(), path, meta, out);
}

// Frees just the two things a chunk owns on the heap; all its other data lies inside the struct
// and stays as it is. It suits a chunk whose load failed too, since chunk_prepare sets both
// pointers to NULL.
void chunk_release(Chunk *c) {
    if (!c) return;
    if (c->iso) iso_map_free(&c->iso);
    if (c->cached_wire) free_nstr(&c->cached_wire);
}

/* ------------------------------------------------------------------ */
/* writing                                                             */

namespace {

/* Collects allocation failures while the tree is built, so one check at the
 * end covers every node. */
struct JsonBuilder {
    // Goes from true to false and never back, so one failure anywhere condemns the whole result.
    bool ok = true;

    cJSON *keep(cJSON *item) {
        if (!item) ok = false;
        return item;
    }
    // cJSON's add functions return NULL for a NULL object. A writer may therefore pass on the
    // result of a failed child or element: nothing is written, and ok becomes false.
    void num(cJSON *o, const char *k, double v) { keep(cJSON_AddNumberToObject(o, k, v)); }
    void boolean(cJSON *o, const char *k, int v) { keep(cJSON_AddBoolToObject(o, k, v != 0)); }
    void null(cJSON *o, const char *k) { keep(cJSON_AddNullToObject(o, k)); }
    /* A fixed text field, read no further than its size even when a caller
     * left it unterminated. */
    void text(cJSON *o, const char *k, const char *field, size_t size) {
        // The copy adds the terminator that cJSON needs and that the field itself may lack.
        std::string s(field, strnlen(field, size));
        keep(cJSON_AddStringToObject(o, k, s.c_str()));
    }
    void text_or_null(cJSON *o, const char *k, const char *field, size_t size) {
        // Emptiness is judged by the first byte, so leftover bytes behind a leading NUL are not
        // written.
        if (field[0]) text(o, k, field, size);
        else null(o, k);
    }
    void facing(cJSON *o, const char *k, int dir) { keep(cJSON_AddStringToObject(o, k, map_direction_str(dir))); }
    cJSON *child(cJSON *parent, const char *k, cJSON *item) {
        return adopted(item, item && cJSON_AddItemToObject(parent, k, item));
    }
    cJSON *element(cJSON *arr, cJSON *item) {
        return adopted(item, item && cJSON_AddItemToArray(arr, item));
    }
    /* item once its parent holds it; otherwise NULL, the failure noted and an
     * item that was made but not taken freed. */
    cJSON *adopted(cJSON *item, bool taken) {
        if (taken) return item;
        // Also reached with a NULL item when creation itself failed; cJSON_Delete accepts NULL, so
        // both failures can share these lines.
        cJSON_Delete(item);
        ok = false;
        return nullptr;
    }
    template <typename T> void layer(cJSON *o, const char *k, const T *values) {
        // cJSON_CreateIntArray takes only ints, so the one-byte layers are widened first. Signs
        // survive: an int8_t of -1 is written as -1, and a uint8_t of 200 as 200.
        int tmp[CHUNK_TILES];
        for (int i = 0; i < CHUNK_TILES; i++) tmp[i] = values[i];
        child(o, k, cJSON_CreateIntArray(tmp, CHUNK_TILES));
    }
};

} // namespace

// Expands to two arguments, the field and its size. It works only on array members; on a pointer
// sizeof would give the size of the pointer and the text would be cut.
#define TEXT(field) (field), sizeof(field)

/* A count from a record that may have been filled by hand: never walk past
 * the array behind it. */
static int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// The keys must stay the same as in chunk_read_travel_point, which replaces a key it does not find
// with a default instead of reporting it.
static void write_travel_point(JsonBuilder &j, cJSON *o, const TravelPoint *tp) {
    j.num(o, "tile_x", tp->tile_x);
    j.num(o, "tile_y", tp->tile_y);
    j.num(o, "width", tp->width);
    j.num(o, "height", tp->height);
    j.facing(o, "exit_facing", tp->exit_facing);
    j.text(o, "target_map", TEXT(tp->target_map));
    j.num(o, "target_cx", tp->target_cx);
    j.num(o, "target_cy", tp->target_cy);
    j.num(o, "target_tile_x", tp->target_tile_x);
    j.num(o, "target_tile_y", tp->target_tile_y);
    j.facing(o, "arrive_facing", tp->arrive_facing);
    // Written as a JSON boolean, not a number, because the reader looks for a literal false.
    j.boolean(o, "bidirectional", tp->bidirectional);
}

static void write_spawn_point(JsonBuilder &j, cJSON *o, const SpawnPoint *sp) {
    j.text(o, "id", TEXT(sp->id));
    j.text(o, "type", TEXT(sp->type));
    j.text(o, "entity_id", TEXT(sp->entity_id));
    j.num(o, "tile_x", sp->tile_x);
    j.num(o, "tile_y", sp->tile_y);
    j.facing(o, "facing", sp->facing);
    j.num(o, "respawn_ms", sp->respawn_ms);
    int np = clamp_count(sp->num_patrol, SPAWN_MAX_PATROL);
    // Without patrol points the value is null and not an empty array; chunk_read_spawn_point takes
    // anything that is not an array as no patrol.
    if (np < 1) {
        j.null(o, "patrol");
    } else if (cJSON *arr = j.child(o, "patrol", cJSON_CreateArray())) {
        for (int i = 0; i < np; i++) {
            // p may be NULL when memory runs out. The calls below then write nothing and j.ok is
            // already false, so no check is needed here.
            cJSON *p = j.element(arr, cJSON_CreateObject());
            j.num(p, "tile_x", sp->patrol[i].tile_x);
            j.num(p, "tile_y", sp->patrol[i].tile_y);
        }
    }
    // The precision limits %s to the field's size, so a name without a terminator is not read past
    // its end.
    n_log(LOG_DEBUG, "Spawn point saved: entity_id=%.*s type=%.*s at (%d,%d)",
          static_cast<int>(strnlen(sp->entity_id, sizeof(sp->entity_id))), sp->entity_id,
          static_cast<int>(strnlen(sp->type, sizeof(sp->type))), sp->type, sp->tile_x, sp->tile_y);
}

static void write_static_object(JsonBuilder &j, cJSON *o, const StaticObject *so) {
    j.text(o, "id", TEXT(so->id));
    j.text(o, "object_id", TEXT(so->object_id));
    j.num(o, "tile_x", so->tile_x);
    j.num(o, "tile_y", so->tile_y);
    // An empty text is stored as null, which the reader treats like a missing key.
    j.text_or_null(o, "iso_dir", TEXT(so->iso_dir));
    j.boolean(o, "interactive", so->interactive);
    j.text_or_null(o, "loot_table", TEXT(so->loot_table));
}

static void write_map_object(JsonBuilder &j, cJSON *o, const MapObject *mo) {
    j.text(o, "id", TEXT(mo->id));
    j.num(o, "type", mo->type);
    j.num(o, "tile_x", mo->tile_x);
    j.num(o, "tile_y", mo->tile_y);
    j.num(o, "is_open", mo->is_open);
    j.text_or_null(o, "lock_item_id", TEXT(mo->lock_item_id));
    j.num(o, "unlocked", mo->unlocked);
    j.text_or_null(o, "target_map", TEXT(mo->target_map));
    j.num(o, "target_cx", mo->target_cx);
    j.num(o, "target_cy", mo->target_cy);
    j.num(o, "target_tile_x", mo->target_tile_x);
    j.num(o, "target_tile_y", mo->target_tile_y);
    j.num(o, "target_z", mo->target_z);
    // These three keys are left out when empty. An empty iso_dir therefore does not come back
    // empty: chunk_read_map_object fills in the default direction name.
    if (mo->sprite_path[0]) j.text(o, "sprite_path", TEXT(mo->sprite_path));
    if (mo->iso_dir[0]) j.text(o, "iso_dir", TEXT(mo->iso_dir));
    if (mo->display_name[0]) j.text(o, "display_name", TEXT(mo->display_name));
    // The fields below belong to chests. For other types they are not stored, so after a save and
    // a load they hold the reader's default of 0 and an empty loot table.
    if (mo->type != IOBJ_CHEST) return;
    j.num(o, "gold_min", mo->gold_min);
    j.num(o, "gold_max", mo->gold_max);
    j.num(o, "respawn_timer_sec", mo->respawn_timer_sec);
    j.num(o, "required_level", mo->required_level);
    j.num(o, "chest_state", mo->chest_state);
    int nl = clamp_count(mo->loot_count, MAP_OBJECT_MAX_LOOT);
    // An empty loot table is left out altogether, which reads back as no loot.
    if (nl < 1) return;
    if (cJSON *arr = j.child(o, "loot_table", cJSON_CreateArray())) {
        for (int i = 0; i < nl; i++) {
            const MapObjectLoot *l = &mo->loot_table[i];
            cJSON *e = j.element(arr, cJSON_CreateObject());
            j.text(e, "item_id", TEXT(l->item_id));
            j.num(e, "weight", l->weight);
            j.num(e, "min_qty", l->min_qty);
            j.num(e, "max_qty", l->max_qty);
        }
    }
}

static void write_emitter(JsonBuilder &j, cJSON *o, const ChunkEmitter *em) {
    j.text(o, "def_id", TEXT(em->def_id));
    j.num(o, "tile_x", em->tile_x);
    j.num(o, "tile_y", em->tile_y);
    j.num(o, "offset_z", em->offset_z);
    j.num(o, "rotation", em->rotation);
    j.num(o, "scale", em->scale);
    j.boolean(o, "active", em->active);
}

template <typename T, typename WriteFn>
static void write_objects(JsonBuilder &j, cJSON *root, const char *key, const T *records, int count, int max,
                          WriteFn write) {
    // The array is written even when there are no records, so each list key is present in the
    // output.
    cJSON *arr = j.child(root, key, cJSON_CreateArray());
    if (!arr) return;
    int n = clamp_count(count, max);
    // Stops at the first failed allocation, since map_chunk_to_json discards the whole tree in
    // that case.
    for (int i = 0; i < n && j.ok; i++) {
        cJSON *o = j.element(arr, cJSON_CreateObject());
        if (o) write(j, o, &records[i]);
    }
}

// Returns an array that has no parent yet; the caller must pass it to element, which attaches or
// frees it. A tile without segments gives an empty array, which chunk_read_tile_segments accepts.
static cJSON *tile_segments_json(JsonBuilder &j, const TileSegments *ts) {
    cJSON *tile = j.keep(cJSON_CreateArray());
    if (!tile) return nullptr;
    int n = used_segments(ts);
    for (int s = 0; s < n; s++) {
        const TileSegment &seg = ts->segs[s];
        // All four numbers are written, even tile numbers of -1, in the order in which
        // chunk_read_tile_segments fills v.
        int v[4] = {seg.bottom, seg.top, seg.upper_tile, seg.lower_tile};
        j.element(tile, cJSON_CreateIntArray(v, 4));
    }
    return tile;
}

// Builds the whole tree first and looks at j.ok just once, before printing. The result is the
// complete JSON text or nullptr, never a part of it. The caller owns the returned string.
N_STR *map_chunk_to_json(const Chunk *chunk) {
    __n_assert(chunk, return nullptr);
    JsonBuilder j;
    cJSON *root = j.keep(cJSON_CreateObject());
    if (!root) return nullptr;

    j.keep(cJSON_AddStringToObject(root, "magic", CHUNK_MAGIC));
    j.num(root, "format_version", CHUNK_FORMAT_VERSION);
    j.num(root, "revision", chunk->revision);
    j.num(root, "cx", chunk->cx);
    j.num(root, "cy", chunk->cy);
    j.layer(root, "ground", chunk->ground);
    j.layer(root, "overlay", chunk->overlay);
    if (cJSON *segs = j.child(root, "segments", cJSON_CreateArray())) {
        // tile_segments_json runs before element. If it returns NULL, element notes the failure
        // and the loop ends at the next test of j.ok.
        for (int t = 0; t < CHUNK_TILES && j.ok; t++) j.element(segs, tile_segments_json(j, &chunk->segments[t]));
    }
    // Written from the chunk's stored heights, yet without effect on loading: chunk_parse works
    // the heights out again from the segments.
    j.layer(root, "heightmap", chunk->heightmap);
    j.layer(root, "collision", chunk->collision);
    j.layer(root, "music", chunk->music);
    j.text_or_null(root, "music_override", TEXT(chunk->music_override));
    j.text_or_null(root, "chunk_name", TEXT(chunk->chunk_name));
    j.num(root, "slope_enabled", chunk->slope_enabled);
    j.num(root, "slope_threshold", chunk->slope_threshold);
    write_objects(j, root, "travel_points", chunk->travel_points, chunk->num_travel_points, CHUNK_MAX_TRAVEL_POINTS,
                  write_travel_point);
    write_objects(j, root, "spawn_points", chunk->spawn_points, chunk->num_spawn_points, CHUNK_MAX_SPAWN_POINTS,
                  write_spawn_point);
    write_objects(j, root, "static_objects", chunk->static_objects, chunk->num_static_objects,
                  CHUNK_MAX_STATIC_OBJECTS, write_static_object);
    write_objects(j, root, "map_objects", chunk->map_objects, chunk->num_map_objects, CHUNK_MAX_MAP_OBJECTS,
                  write_map_object);
    j.num(root, "safe", chunk->safe);
    j.num(root, "dark_place", chunk->dark_place);
    j.layer(root, "tile_safe", chunk->tile_safe);
    j.layer(root, "tile_dark", chunk->tile_dark);
    write_objects(j, root, "emitters", chunk->emitters, chunk->num_emitters, CHUNK_MAX_EMITTERS, write_emitter);

    char *text = j.ok ? json_print_c_locale(root) : nullptr;
    // The printed text is separate from the tree, so the tree is freed here whether or not
    // printing succeeded.
    cJSON_Delete(root);
    if (!text) {
        n_log(LOG_ERR, "map_chunk_to_json: out of memory writing chunk (%d,%d)", chunk->cx, chunk->cy);
        return nullptr;
    }
    // The buffer is taken over without a copy, so from here it belongs to the N_STR. It is freed
    // by hand only when no N_STR could be made to hold it.
    N_STR *out = char_to_nstr_nocopy(text);
    if (!out) free(text);
    return out;
}
