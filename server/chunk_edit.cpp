/* MSG_MAP_EDIT on the stand-in: the ops read with the shared reader, each
 * checked against a scratch copy of the chunk as the ops before it left it
 * (so an edit may add and then remove), then all applied to the chunk the
 * world walks on, its served text made again and the acknowledgement built
 * from the same ops. */
#include "chunk_edit.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inventory.h"
#include "map_chunk.h"
#include "map_edit.h"
#include "music_index.h"
#include "msg_types.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "pathfind.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"

namespace {

// Filled once by server_map_edit_load_defs and read by check_op when an edit sets a chunk's music.
// It stays cleared if the index does not load, which leaves track 0 as the one value that passes
// without a lookup.
MusicIndex g_music;

// Plain delete gives back the struct alone: the pointers it was copied with still belong to the
// real chunk.
struct ChunkCopy {
    void operator()(Chunk *c) const { delete c; }
};

bool local(int x, int y) { return x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE; }
bool flag(int v) { return v == 0 || v == 1; }
bool compass_or_empty(const char *d) { return !d[0] || map_parse_direction(d) >= 0; }
// Widened before the multiplication, so a chunk number near the int limits does not overflow.
// Chunk 2, tile 5 is world tile 2 * 32 + 5 = 69.
long long world(int c, int l) { return static_cast<long long>(c) * CHUNK_SIZE + l; }

// Whether check_op must hold op.x and op.y to the chunk. The types listed act on the whole chunk
// or find their entry by id, so their coordinates go unchecked; a type not listed is checked,
// ground items included.
bool uses_tile(int type) {
    switch (type) {
    case EDIT_OP_SET_SLOPE:
    case EDIT_OP_SET_SAFE:
    case EDIT_OP_SET_DARK_PLACE:
    case EDIT_OP_REMOVE_OBJECT:
    case EDIT_OP_REMOVE_SPAWN:
    case EDIT_OP_REMOVE_MAP_OBJECT: return false;
    default: return true;
    }
}

template <typename T> bool has_id(const T *list, int count, const char *id) {
    for (int i = 0; i < count; i++)
        if (strcmp(list[i].id, id) == 0) return true;
    return false;
}

/* A terrain index for a segment face: -1 (the tile's own) or a ground tile. */
bool face_ok(int t, const MapMeta &m) { return t == -1 || (t >= 0 && t < m.ground_tileset.count); }

const char *check_segments(const MapEditOp &op, const MapMeta &m) {
    // The count bounds the writes into ts.segs below, so it is checked before the copy. A count of
    // 0 passes with nothing further to check.
    if (op.seg_count < 0 || op.seg_count > 2) return "segment count outside 0..2";
    TileSegments ts{};
    ts.count = op.seg_count;
    for (int i = 0; i < op.seg_count; i++) ts.segs[i] = op.segs[i];
    if (!chunk_validate_segments(&ts)) return "segments not ordered";
    for (int i = 0; i < op.seg_count; i++) {
        // Only the outer limits are compared here; how the segments lie to each other was settled
        // by chunk_validate_segments above.
        if (op.segs[i].bottom < 0 || op.segs[i].top > m.max_height) return "segment outside the map's heights";
        if (!face_ok(op.segs[i].upper_tile, m) || !face_ok(op.segs[i].lower_tile, m)) return "segment face not a ground tile";
    }
    return nullptr;
}

const char *check_map_object(const MapEditOp &op, const Chunk &c) {
    if (op.mo_type < 0 || op.mo_type >= IOBJ_TYPE_COUNT) return "map object type unknown";
    if (!compass_or_empty(op.iso_dir)) return "direction unknown";
    if (c.num_map_objects >= CHUNK_MAX_MAP_OBJECTS) return "map object list full";
    if (op.mo_type == IOBJ_CHEST &&
        (op.gold_min < 0 || op.gold_max < op.gold_min || op.gold_max > INVENTORY_MONEY_STACK_LIMIT ||
         op.respawn_timer_sec < 0 || op.required_level < 0))
        return "chest values out of range";
    // The id checked when the op brings none that counts: world tile, then the list's present
    // length. In chunk (1,0), tile (3,4), with two objects listed, it is "mobj_35_4_2".
    char id[64];
    snprintf(id, sizeof(id), "mobj_%lld_%lld_%d", world(c.cx, op.x), world(c.cy, op.y), c.num_map_objects);
    // Only a landmark may bring its own id; for every other type op.id is ignored and the made id
    // is the one compared.
    const char *eff = op.mo_type == IOBJ_LANDMARK && op.id[0] ? op.id : id;
    if (has_id(c.map_objects, c.num_map_objects, eff)) return "map object id taken";
    return nullptr;
}

/* Why op may not apply to c as it stands, or NULL. */
const char *check_op(const MapEditOp &op, const Chunk &c, const MapMeta &m) {
    // Both come first because every later check reads the op's fields, and a cut string could
    // match the id or definition of something else.
    if (op.missing) return "fields missing";
    if (op.cut) return "a string longer than its field";
    if (uses_tile(op.type) && !local(op.x, op.y)) return "tile outside 0..31";
    switch (op.type) {
    case EDIT_OP_SET_GROUND:
        // A map without a ground tileset still takes index 0: the bound is then 1, so 0 passes and
        // 1 is refused. The overlay below follows the same rule, while face_ok does not: without
        // ground tiles it takes only -1.
        return op.value >= 0 && op.value < (m.ground_tileset.count > 0 ? m.ground_tileset.count : 1)
                   ? nullptr
                   : "ground tile unknown";
    case EDIT_OP_SET_OVERLAY:
        return op.value >= 0 && op.value < (m.overlay_tileset.count > 0 ? m.overlay_tileset.count : 1)
                   ? nullptr
                   : "overlay tile unknown";
    case EDIT_OP_SET_HEIGHT: return op.value >= 0 && op.value <= m.max_height ? nullptr : "height outside the map's";
    case EDIT_OP_SET_COLLISION: return op.value >= 0 && op.value <= 255 ? nullptr : "collision outside 0..255";
    case EDIT_OP_SET_MUSIC:
        return op.value == 0 || music_index_find(&g_music, op.value) >= 0 ? nullptr : "music track unknown";
    case EDIT_OP_SET_SEGMENTS: return check_segments(op, m);
    case EDIT_OP_ADD_OBJECT: {
        if (!static_object_def_get(op.object_id)) return "static object unknown";
        if (!compass_or_empty(op.iso_dir) || !flag(op.interactive)) return "direction or flag out of range";
        if (c.num_static_objects >= CHUNK_MAX_STATIC_OBJECTS) return "static object list full";
        // Unlike a map object, any static object may bring its own id; the made one is compared
        // only when op.id is empty.
        char id[64];
        snprintf(id, sizeof(id), "obj_%lld_%lld_%d", world(c.cx, op.x), world(c.cy, op.y), c.num_static_objects);
        return has_id(c.static_objects, c.num_static_objects, op.id[0] ? op.id : id) ? "static object id taken"
                                                                                      : nullptr;
    }
    case EDIT_OP_REMOVE_OBJECT: return has_id(c.static_objects, c.num_static_objects, op.id) ? nullptr : "no such object";
    case EDIT_OP_ADD_SPAWN:
        // No id is made for a spawn, so an empty one is refused rather than filled in.
        if (!op.id[0] || has_id(c.spawn_points, c.num_spawn_points, op.id)) return "spawn id empty or taken";
        if (strcmp(op.spawn_type, "npc") != 0 && strcmp(op.spawn_type, "enemy") != 0) return "spawn type unknown";
        // Both spawn types, "npc" and "enemy", are looked up among the same NPC definitions.
        if (!npc_def_get(op.entity_id)) return "spawned entity unknown";
        if (!dir_is_valid(op.facing) || op.respawn_ms < 0) return "facing or respawn out of range";
        return c.num_spawn_points < CHUNK_MAX_SPAWN_POINTS ? nullptr : "spawn list full";
    case EDIT_OP_REMOVE_SPAWN: return has_id(c.spawn_points, c.num_spawn_points, op.id) ? nullptr : "no such spawn";
    case EDIT_OP_ADD_EMITTER:
        if (!particle_emitter_def_get(op.def_id)) return "emitter unknown";
        if (op.scale < 0) return "scale below 0";
        return c.num_emitters < CHUNK_MAX_EMITTERS ? nullptr : "emitter list full";
    case EDIT_OP_REMOVE_EMITTER:
        // Emitters carry no id here, so one is found by its tile and definition together. The add
        // above does not refuse a second emitter of the same definition on the same tile.
        for (int i = 0; i < c.num_emitters; i++)
            if (c.emitters[i].tile_x == op.x && c.emitters[i].tile_y == op.y && strcmp(c.emitters[i].def_id, op.def_id) == 0)
                return nullptr;
        return "no such emitter";
    case EDIT_OP_SET_SLOPE: return flag(op.value) && op.threshold >= 0 ? nullptr : "slope values out of range";
    case EDIT_OP_ADD_MAP_OBJECT: return check_map_object(op, c);
    case EDIT_OP_REMOVE_MAP_OBJECT: return has_id(c.map_objects, c.num_map_objects, op.id) ? nullptr : "no such map object";
    case EDIT_OP_SET_SAFE:
    case EDIT_OP_SET_DARK_PLACE: return flag(op.value) ? nullptr : "flag outside 0..1";
    case EDIT_OP_SET_TILE_SAFE:
    case EDIT_OP_SET_TILE_DARK: return op.value >= -1 && op.value <= 1 ? nullptr : "tile flag outside -1..1";
    default: return nullptr; /* ground items: not the chunk's, passed on as they are */
    }
}

/* An edit's header and the ops that passed their checks. */
struct Edit {
    char map_id[64] = "";
    int cx = 0, cy = 0;
    // In the order received; the real chunk and the acknowledgement are both made from this list,
    // so they cannot disagree.
    std::vector<MapEditOp> ops;
};

// Logs the reason in full and hands back only the key, so a caller can refuse in one return
// statement.
const char *refuse(const char *who, const char *key, const char *why) {
    n_log(LOG_NOTICE, "server: map edit from '%s' refused: %s", who, why);
    return key;
}

// The grid slot of chunk (cx, cy), or NULL outside the grid, with *index then left unset. The grid
// starts at the map's origin: with origin (-2,0) and a width of 4, chunk (1,1) is gx 3, gy 1,
// index 7. The same index picks the chunk's served text. The slot itself may be empty, which the
// caller must check.
Chunk **chunk_slot(GameMap *gm, int cx, int cy, long long *index) {
    const MapMeta &m = gm->meta;
    const long long gx = static_cast<long long>(cx) - m.origin_cx, gy = static_cast<long long>(cy) - m.origin_cy;
    if (gx < 0 || gy < 0 || gx >= m.chunk_grid_w || gy >= m.chunk_grid_h) return nullptr;
    *index = gx + gy * m.chunk_grid_w;
    return &gm->chunks[*index];
}

N_STR *build_ack(const Edit &e, int revision) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    // The chain stops at the first add that fails, and the message is deleted either way; the
    // caller then gets NULL instead of a partial acknowledgement.
    bool ok = add_int_to_msg(m, MSG_MAP_EDIT_ACK) && add_strdup_to_msg(m, e.map_id) && add_int_to_msg(m, e.cx) &&
              add_int_to_msg(m, e.cy) && add_int_to_msg(m, revision) && add_int_to_msg(m, static_cast<int>(e.ops.size()));
    for (size_t i = 0; ok && i < e.ops.size(); i++) ok = map_edit_write_op(m, &e.ops[i]);
    N_STR *wire = ok ? make_str_from_msg(m) : nullptr;
    delete_msg(&m);
    return wire;
}

} // namespace

void server_map_edit_load_defs(const char *assets_dir) {
    const std::string root = assets_dir ? assets_dir : "assets";
    // Static objects are loaded only if none are present yet; the emitters and the music index are
    // loaded on each call.
    if (static_object_defs_count() == 0) static_object_defs_load((root + "/objects/static").c_str());
    particle_emitter_defs_load((root + "/particles").c_str());
    if (!music_index_load((root + "/" + MUSIC_INDEX_DEFAULT_PATH).c_str(), &g_music)) music_index_clear(&g_music);
    n_log(LOG_INFO, "server: map edits name %d static object(s), %d emitter(s), %d music track(s)",
          static_object_defs_count(), particle_emitter_defs_count(), g_music.count);
}

const char *server_map_edit(NETW_MSG *msg, const char *who, MapEditLookup lookup, void *ud, char *map_id,
                            size_t size, N_STR **ack) {
    // Cleared before the first check, so every refusal below leaves it NULL.
    if (ack) *ack = nullptr;
    if (!msg || !lookup || !ack || !map_id || size == 0) return MAP_EDIT_KEY_BAD_OP;
    if (!who) who = "-";
    Edit e;
    char *id = nullptr;
    int count = 0;
    get_str_from_msg(msg, &id);
    snprintf(e.map_id, sizeof(e.map_id), "%s", id ? id : "");
    // Measured before the string is freed. An id of 64 bytes or more is refused, since its cut
    // form could name another map.
    const bool whole_id = id && strlen(id) < sizeof(e.map_id);
    free(id);
    if (!whole_id || !get_int_from_msg(msg, &e.cx) || !get_int_from_msg(msg, &e.cy) || !get_int_from_msg(msg, &count) ||
        count < 0)
        return refuse(who, MAP_EDIT_KEY_BAD_OP, "header incomplete");
    if (count > SERVER_MAP_EDIT_MAX_OPS) return refuse(who, MAP_EDIT_KEY_TOO_MANY, "more ops than one edit may hold");
    const MapEditTarget target = lookup(e.map_id, ud);
    if (!target.map) return refuse(who, MAP_EDIT_KEY_UNKNOWN_MAP, "no such map");
    long long index = 0;
    Chunk **slot = chunk_slot(target.map, e.cx, e.cy, &index);
    // Three cases share this refusal: a chunk outside the grid, an empty slot and a chunk not
    // loaded.
    if (!slot || !*slot || !(*slot)->loaded) return refuse(who, MAP_EDIT_KEY_NO_CHUNK, "no such chunk");
    Chunk *real = *slot;

    /* the scratch copy owns nothing: its engine map and wire text stay the real chunk's */
    std::unique_ptr<Chunk, ChunkCopy> scratch(new Chunk(*real));
    scratch->iso = nullptr;
    scratch->cached_wire = nullptr;
    for (int i = 0; i < count; i++) {
        MapEditOp op;
        const MapEditRead r = map_edit_read_op(msg, &op);
        char why[160];
        const char *bad = r == MAP_EDIT_READ_END       ? "op missing"
                          : r == MAP_EDIT_READ_UNKNOWN ? "op type not served"
                                                       : check_op(op, *scratch, target.map->meta);
        if (bad) {
            snprintf(why, sizeof(why), "op %d (type %d) on chunk (%d,%d) of %s: %s", i, op.type, e.cx, e.cy, e.map_id,
                     bad);
            return refuse(who, MAP_EDIT_KEY_BAD_OP, why);
        }
        // Applied before the next op is read, so limits count the edit's own adds: with one place
        // left in a list, a second add is refused and the real chunk is still untouched.
        map_edit_apply(scratch.get(), &op);
        e.ops.push_back(op);
    }

    // Goes from 7 to 8, and from INT_MAX back to 1 rather than overflowing.
    const int revision = real->revision == INT_MAX ? 1 : real->revision + 1;
    // Set before the text is made, because the text comes from the scratch copy and not from the
    // real chunk.
    scratch->revision = revision;
    N_STR *json = map_chunk_to_json(scratch.get());
    *ack = json ? build_ack(e, revision) : nullptr;
    // The text and the acknowledgement are both made before the real chunk changes, so a failure
    // of either leaves chunk, revision and served text as they were.
    if (!*ack) {
        free_nstr(&json);
        n_log(LOG_ERR, "server: map edit of chunk (%d,%d) of %s: no memory for its text", e.cx, e.cy, e.map_id);
        return MAP_EDIT_KEY_BAD_OP;
    }
    // The ops are replayed rather than the scratch copied back, which would overwrite the real
    // chunk's iso and cached_wire with NULL. The same start and the same order give the state that
    // was checked.
    for (const MapEditOp &op : e.ops) map_edit_apply(real, &op);
    real->revision = revision;
    real->dirty = 1;
    // The slot owns its text: the old one is freed here, and the new one passes to the slot and is
    // not freed in this function.
    free_nstr(&target.chunk_json[index]);
    target.chunk_json[index] = json;
    // Must follow the replay above, as it is given the live map and not the scratch copy.
    pathfind_update_chunk(e.map_id, target.map, e.cx, e.cy);
    snprintf(map_id, size, "%s", e.map_id);
    n_log(LOG_INFO, "server: '%s' edited chunk (%d,%d) of %s: %zu op(s), revision %d", who, e.cx, e.cy, e.map_id,
          e.ops.size(), revision);
    return nullptr;
}
