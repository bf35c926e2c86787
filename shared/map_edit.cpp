/* Map edit ops: each type's fields in wire order (ints and strings from
 * their own queues), read with the named defaults, written back whole, and
 * applied to a chunk and its engine map. */
#include "map_edit.h"

#include <cstdio>
#include <cstring>

#include "vaskoro/n_common.h"

namespace {

// Gate for both directions: a type not listed here is read as unknown and refused for writing. A
// new op needs a case here, its fields in visit and, if it changes a chunk, a case in
// map_edit_apply.
bool known_type(int type) {
    switch (type) {
    case EDIT_OP_SET_GROUND:
    case EDIT_OP_SET_OVERLAY:
    case EDIT_OP_SET_HEIGHT:
    case EDIT_OP_SET_COLLISION:
    case EDIT_OP_SET_MUSIC:
    case EDIT_OP_SET_SEGMENTS:
    case EDIT_OP_ADD_OBJECT:
    case EDIT_OP_REMOVE_OBJECT:
    case EDIT_OP_ADD_SPAWN:
    case EDIT_OP_REMOVE_SPAWN:
    case EDIT_OP_ADD_GROUND_ITEM:
    case EDIT_OP_REMOVE_GROUND_ITEM:
    case EDIT_OP_ADD_EMITTER:
    case EDIT_OP_REMOVE_EMITTER:
    case EDIT_OP_SET_SLOPE:
    case EDIT_OP_ADD_MAP_OBJECT:
    case EDIT_OP_REMOVE_MAP_OBJECT:
    case EDIT_OP_SET_SAFE:
    case EDIT_OP_SET_DARK_PLACE:
    case EDIT_OP_SET_TILE_SAFE:
    case EDIT_OP_SET_TILE_DARK: return true;
    default: return false;
    }
}

/* One field list walked in wire order, for reading or for writing, so the
 * two directions cannot drift apart: each op's layout is written once
 * (visit below). */
struct Reader {
    NETW_MSG *m;
    MapEditOp *op;
    // An absent int does not stop the read: the field takes its default, missing goes up by one
    // and the walk goes on, so a short message still fills the whole op.
    void i(int &dst, int def = 0) {
        if (!get_int_from_msg(m, &dst)) {
            dst = def;
            op->missing++;
        }
    }
    // Reads a string into a fixed buffer, which ends up terminated on every path. An absent string
    // leaves it empty and counts as missing.
    template <size_t N> void s(char (&dst)[N]) {
        dst[0] = '\0';
        N_STR *v = nullptr;
        if (!get_nstr_from_msg(m, &v)) {
            op->missing++;
            return;
        }
        if (!v) return;
        // The length stops at the first NUL or at written, whichever comes first, so text without
        // a terminator is not read past its end.
        const size_t len = v->data ? strnlen(v->data, v->written) : 0;
        // With N = 64, a text of 63 characters fits whole, while one of 70 keeps its first 63 and
        // adds one to cut.
        if (len > N - 1) op->cut++;
        const size_t keep = len < N - 1 ? len : N - 1;
        if (keep) memcpy(dst, v->data, keep);
        dst[keep] = '\0';
        free_nstr(&v);
    }
};

struct Writer {
    NETW_MSG *m;
    bool ok = true;
    // The default is accepted and ignored so that visit can make the same call on a Reader and a
    // Writer. Once ok is false, the short circuit adds nothing more.
    void i(const int &v, int = 0) { ok = ok && add_int_to_msg(m, v); }
    template <size_t N> void s(const char (&v)[N]) { ok = ok && add_strdup_to_msg(m, v); }
};

/* The fields after the type, in wire order. Op is MapEditOp or const
 * MapEditOp, F a Reader or a Writer. */
template <typename Op, typename F> void visit(Op &op, F &f) {
    switch (op.type) {
    case EDIT_OP_SET_GROUND:
    case EDIT_OP_SET_OVERLAY:
    case EDIT_OP_SET_HEIGHT:
    case EDIT_OP_SET_COLLISION:
    case EDIT_OP_SET_MUSIC:
    case EDIT_OP_SET_TILE_SAFE:
    case EDIT_OP_SET_TILE_DARK:
        f.i(op.x);
        f.i(op.y);
        f.i(op.value);
        break;
    case EDIT_OP_SET_SEGMENTS:
        f.i(op.x);
        f.i(op.y);
        f.i(op.seg_count);
        // Every slot of segs travels whatever seg_count says, so the op has a fixed number of ints
        // and the reader needs no valid count to stay in step.
        for (auto &sg : op.segs) {
            f.i(sg.bottom);
            f.i(sg.top);
            f.i(sg.upper_tile, -1);
            f.i(sg.lower_tile, -1);
        }
        break;
    case EDIT_OP_ADD_OBJECT:
        f.i(op.x);
        f.i(op.y);
        f.s(op.object_id);
        f.s(op.iso_dir);
        f.i(op.interactive);
        f.s(op.id);
        break;
    case EDIT_OP_REMOVE_OBJECT:
    case EDIT_OP_REMOVE_SPAWN:
    case EDIT_OP_REMOVE_MAP_OBJECT: f.s(op.id); break;
    case EDIT_OP_ADD_SPAWN:
        f.i(op.x);
        f.i(op.y);
        f.s(op.id);
        f.s(op.spawn_type);
        f.s(op.entity_id);
        f.i(op.facing);
        f.i(op.respawn_ms);
        break;
    case EDIT_OP_ADD_GROUND_ITEM:
        f.i(op.x);
        f.i(op.y);
        f.i(op.value);
        f.s(op.id);
        f.i(op.aux);
        break;
    case EDIT_OP_REMOVE_GROUND_ITEM:
        f.i(op.x);
        f.i(op.y);
        break;
    case EDIT_OP_ADD_EMITTER:
        f.i(op.x);
        f.i(op.y);
        f.s(op.def_id);
        f.i(op.offset_z);
        f.i(op.rotation);
        f.i(op.scale);
        break;
    case EDIT_OP_REMOVE_EMITTER:
        f.i(op.x);
        f.i(op.y);
        f.s(op.def_id);
        break;
    case EDIT_OP_SET_SLOPE:
        f.i(op.value);
        // A message without the threshold gets the named default instead of 0.
        f.i(op.threshold, MAP_EDIT_DEFAULT_SLOPE_THRESHOLD);
        break;
    case EDIT_OP_ADD_MAP_OBJECT:
        f.i(op.x);
        f.i(op.y);
        f.i(op.mo_type);
        f.s(op.lock_item_id);
        f.s(op.target_map);
        f.i(op.target_cx);
        f.i(op.target_cy);
        f.i(op.target_tile_x);
        f.i(op.target_tile_y);
        f.i(op.target_z);
        f.s(op.iso_dir);
        // The tail depends on mo_type, which a Reader has already filled a few fields above.
        // Moving mo_type below this test would make reader and writer disagree on the layout.
        if (op.mo_type == IOBJ_CHEST) {
            f.i(op.gold_min);
            f.i(op.gold_max);
            f.i(op.respawn_timer_sec);
            f.i(op.required_level);
        } else if (op.mo_type == IOBJ_LANDMARK) {
            f.s(op.display_name);
            f.s(op.id);
        }
        break;
    case EDIT_OP_SET_SAFE:
    case EDIT_OP_SET_DARK_PLACE: f.i(op.value); break;
    default: break;
    }
}

bool local(int x, int y) { return x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE; }

/* World tile of a chunk-local one, kept in 64 bits: chunk coordinates come
 * from the server and cx * 32 may leave the int range. */
long long world(int c, int l) { return static_cast<long long>(c) * CHUNK_SIZE + l; }

// Cuts to N - 1 characters and terminates: an 8-byte field such as SpawnPoint's type holds 7. src
// must not be NULL.
template <size_t N> void copy_text(char (&dst)[N], const char *src) { snprintf(dst, N, "%s", src); }

/* Removes entry i of an unordered list: the last one moves into its place. */
template <typename T> void take_out(T *list, int *count, int i) {
    // Needs 0 <= i < *count. With 5 entries and i = 1, entry 4 is copied to slot 1, slot 4 is
    // zeroed and the count becomes 4, so an index or pointer held across the call may now mean
    // another entry.
    list[i] = list[*count - 1];
    memset(&list[*count - 1], 0, sizeof(T));
    (*count)--;
}

// The first match wins, so with duplicate ids one removal takes only the first and the rest stay.
template <typename T> int find_id(const T *list, int count, const char *id) {
    for (int i = 0; i < count; i++)
        if (strcmp(list[i].id, id) == 0) return i;
    return -1;
}

// Carries the stored collision byte over to the engine map: any nonzero byte gives ability 3, zero
// gives 1. Call it after writing collision[t], because it reads that byte. A chunk without an
// engine map is left alone.
void set_ability(Chunk *c, int t) {
    if (c->iso) c->iso->ability[t] = c->collision[t] ? 3 : 1;
}

// Writes one tile in the chunk and, where the layer has an engine copy, in the ISO_MAP too. It
// reports a change even when the new value equals the old one.
MapEditApply set_tile_value(Chunk *c, const MapEditOp &op) {
    if (!local(op.x, op.y)) return MAP_EDIT_UNCHANGED;
    // Row-major index: tile (3, 2) is 2 * 32 + 3 = 67. The range check above keeps it within
    // 0..1023.
    const int t = op.y * CHUNK_SIZE + op.x;
    ISO_MAP *iso = c->iso;
    switch (op.type) {
    case EDIT_OP_SET_GROUND:
        c->ground[t] = op.value;
        if (iso) {
            // The chunk keeps the raw value while the engine gets one clamped to its terrain
            // count: with 5 terrains, 9 is drawn as 4 and -1 as 0. With no terrains the upper
            // bound is 0.
            const int top = iso->num_terrains > 1 ? iso->num_terrains - 1 : 0;
            iso->terrain[t] = op.value < 0 ? 0 : (op.value > top ? top : op.value);
        }
        break;
    case EDIT_OP_SET_OVERLAY:
        c->overlay[t] = op.value;
        if (iso && iso->overlay) iso->overlay[t] = op.value;
        break;
    case EDIT_OP_SET_HEIGHT: {
        const TileSegment seg = {0, op.value, -1, -1};
        // A segment needs bottom < top, so only heights from 1 up make one: 3 gives a single
        // segment 0..3, while 0 or less clears the tile's segments.
        const int n = op.value >= 1 ? 1 : 0;
        chunk_set_segments(c, op.x, op.y, n ? &seg : nullptr, n);
        // Written after chunk_set_segments, which derives the height from the segments and would
        // leave 0 for a tile without any. A value of -2 is thus stored as -2.
        c->heightmap[t] = op.value;
        if (iso) {
            iso_map_set_segments(iso, op.x, op.y, n ? &seg : nullptr, n);
            iso->heightmap[t] = op.value;
        }
        break;
    }
    case EDIT_OP_SET_COLLISION:
        /* the ability follows the stored byte: 256 is a free tile, drawn and
         * picked as one too */
        c->collision[t] = static_cast<uint8_t>(op.value & 0xFF);
        set_ability(c, t);
        break;
    case EDIT_OP_SET_MUSIC: c->music[t] = op.value; break;
    case EDIT_OP_SET_SEGMENTS:
        if (op.seg_count < 0 || op.seg_count > 2) return MAP_EDIT_UNCHANGED;
        // The chunk checks the segments first, and a refusal returns before the engine map is
        // touched, so both keep the same segments.
        if (!chunk_set_segments(c, op.x, op.y, op.segs, op.seg_count)) return MAP_EDIT_UNCHANGED;
        if (iso) iso_map_set_segments(iso, op.x, op.y, op.segs, op.seg_count);
        break;
    // Masking and narrowing keep the inherit mark: -1 becomes 255 and then -1 again as int8_t,
    // while 0 and 1 pass unchanged.
    case EDIT_OP_SET_TILE_SAFE: c->tile_safe[t] = static_cast<int8_t>(op.value & 0xFF); break;
    case EDIT_OP_SET_TILE_DARK: c->tile_dark[t] = static_cast<int8_t>(op.value & 0xFF); break;
    default: return MAP_EDIT_UNCHANGED;
    }
    return MAP_EDIT_CHANGED;
}

// Appends a static object, or changes nothing when the list is full. The zeroed record also starts
// the run-time fields clean, with def_cache NULL.
MapEditApply add_object(Chunk *c, const MapEditOp &op) {
    if (c->num_static_objects >= CHUNK_MAX_STATIC_OBJECTS) return MAP_EDIT_UNCHANGED;
    const int index = c->num_static_objects;
    StaticObject *so = &c->static_objects[index];
    memset(so, 0, sizeof(*so));
    so->tile_x = op.x;
    so->tile_y = op.y;
    copy_text(so->object_id, op.object_id);
    copy_text(so->iso_dir, op.iso_dir);
    so->interactive = op.interactive;
    // Without an id in the op, one is built from the world tile and the slot: local tile (5, 6) in
    // chunk (3, -1) at slot 4 gives "obj_101_-26_4".
    if (op.id[0])
        copy_text(so->id, op.id);
    else
        snprintf(so->id, sizeof(so->id), "obj_%lld_%lld_%d", world(c->cx, op.x), world(c->cy, op.y), index);
    c->num_static_objects++;
    return MAP_EDIT_CHANGED;
}

MapEditApply add_spawn(Chunk *c, const MapEditOp &op) {
    if (c->num_spawn_points >= CHUNK_MAX_SPAWN_POINTS) return MAP_EDIT_UNCHANGED;
    SpawnPoint *sp = &c->spawn_points[c->num_spawn_points++];
    // Zeroing also sets num_patrol to 0: the op carries no route, so a spawn point added here
    // starts without one.
    memset(sp, 0, sizeof(*sp));
    sp->tile_x = op.x;
    sp->tile_y = op.y;
    sp->facing = op.facing;
    sp->respawn_ms = op.respawn_ms;
    copy_text(sp->id, op.id);
    copy_text(sp->type, op.spawn_type);
    copy_text(sp->entity_id, op.entity_id);
    return MAP_EDIT_CHANGED;
}

MapEditApply add_emitter(Chunk *c, const MapEditOp &op) {
    if (c->num_emitters >= CHUNK_MAX_EMITTERS) return MAP_EDIT_UNCHANGED;
    ChunkEmitter *em = &c->emitters[c->num_emitters++];
    memset(em, 0, sizeof(*em));
    copy_text(em->def_id, op.def_id);
    em->tile_x = op.x;
    em->tile_y = op.y;
    // Offset and scale travel as hundredths because the message field is an int: 150 becomes 1.5.
    // Rotation is taken as it is.
    em->offset_z = op.offset_z / 100.0;
    em->rotation = op.rotation;
    em->scale = op.scale / 100.0;
    // A scale that is absent, zero or negative becomes 1.0, so the emitter does not vanish. The
    // smallest wire value kept is 1, which is 0.01.
    if (em->scale < 0.01) em->scale = 1.0;
    em->active = 1;
    return MAP_EDIT_CHANGED;
}

// Emitters have no id, so tile and def_id together pick one. Of several identical emitters, each
// op removes only the first found.
MapEditApply remove_emitter(Chunk *c, const MapEditOp &op) {
    for (int i = 0; i < c->num_emitters; i++) {
        const ChunkEmitter *em = &c->emitters[i];
        if (em->tile_x == op.x && em->tile_y == op.y && strcmp(em->def_id, op.def_id) == 0) {
            take_out(c->emitters, &c->num_emitters, i);
            return MAP_EDIT_CHANGED;
        }
    }
    return MAP_EDIT_UNCHANGED;
}

MapEditApply add_map_object(Chunk *c, const MapEditOp &op) {
    if (c->num_map_objects >= CHUNK_MAX_MAP_OBJECTS) return MAP_EDIT_UNCHANGED;
    const int index = c->num_map_objects;
    MapObject *mo = &c->map_objects[index];
    memset(mo, 0, sizeof(*mo));
    // The generated id is the starting value for every kind; only a landmark can replace it
    // further down with an id from the op.
    snprintf(mo->id, sizeof(mo->id), "mobj_%lld_%lld_%d", world(c->cx, op.x), world(c->cy, op.y), index);
    mo->type = op.mo_type;
    mo->tile_x = op.x;
    mo->tile_y = op.y;
    copy_text(mo->lock_item_id, op.lock_item_id);
    copy_text(mo->target_map, op.target_map);
    mo->target_cx = op.target_cx;
    mo->target_cy = op.target_cy;
    mo->target_tile_x = op.target_tile_x;
    mo->target_tile_y = op.target_tile_y;
    mo->target_z = op.target_z;
    // An empty direction falls back to the default facing's name, so iso_dir is not left blank.
    copy_text(mo->iso_dir, op.iso_dir[0] ? op.iso_dir : map_direction_str(DIR_DEFAULT));
    if (op.mo_type == IOBJ_CHEST) {
        mo->gold_min = op.gold_min;
        mo->gold_max = op.gold_max;
        mo->respawn_timer_sec = op.respawn_timer_sec;
        mo->required_level = op.required_level;
    } else if (op.mo_type == IOBJ_LANDMARK) {
        if (op.display_name[0]) copy_text(mo->display_name, op.display_name);
        if (op.id[0]) copy_text(mo->id, op.id);
    }
    copy_text(mo->sprite_path, map_edit_map_object_sprite(op.mo_type));
    /* a door outside the chunk blocks nothing, as a door state there does */
    if (op.mo_type == IOBJ_DOOR && local(op.x, op.y)) {
        const int t = op.y * CHUNK_SIZE + op.x;
        c->collision[t] = 1;
        set_ability(c, t);
    }
    c->num_map_objects++;
    return MAP_EDIT_CHANGED;
}

MapEditApply remove_map_object(Chunk *c, const MapEditOp &op) {
    const int i = find_id(c->map_objects, c->num_map_objects, op.id);
    if (i < 0) return MAP_EDIT_UNCHANGED;
    const MapObject *mo = &c->map_objects[i];
    // Only a closed door frees its tile; removing an open one leaves the collision as it stands.
    // This must come before take_out, which overwrites the record mo points to.
    if (mo->type == IOBJ_DOOR && !mo->is_open && local(mo->tile_x, mo->tile_y)) {
        const int t = mo->tile_y * CHUNK_SIZE + mo->tile_x;
        c->collision[t] = 0;
        set_ability(c, t);
    }
    take_out(c->map_objects, &c->num_map_objects, i);
    return MAP_EDIT_CHANGED;
}

// Removal for lists whose entries leave no mark on the tiles. Map objects have their own function
// because of the door's collision.
template <typename T> MapEditApply remove_by_id(T *list, int *count, const char *id) {
    const int i = find_id(list, *count, id);
    if (i < 0) return MAP_EDIT_UNCHANGED;
    take_out(list, count, i);
    return MAP_EDIT_CHANGED;
}

} // namespace

MapEditRead map_edit_read_op(NETW_MSG *msg, MapEditOp *op) {
    __n_assert(msg, return MAP_EDIT_READ_END);
    __n_assert(op, return MAP_EDIT_READ_END);
    // Clears the op before reading, so missing and cut count for this op alone and fields its type
    // does not carry are zero or empty.
    memset(op, 0, sizeof(*op));
    if (!get_int_from_msg(msg, &op->type)) return MAP_EDIT_READ_END;
    // Only the type has been consumed at this point. The fields of an unknown type have no known
    // layout, so the start of a following op cannot be found in the message.
    if (!known_type(op->type)) return MAP_EDIT_READ_UNKNOWN;
    Reader r{msg, op};
    visit(*op, r);
    // OK means the type was known, not that every field arrived; op->missing and op->cut tell the
    // caller that.
    return MAP_EDIT_READ_OK;
}

int map_edit_write_op(NETW_MSG *msg, const MapEditOp *op) {
    __n_assert(msg, return FALSE);
    __n_assert(op, return FALSE);
    // Refused before anything is added, so an unknown type leaves msg as it was. A failure later
    // on does not take back the fields already added.
    if (!known_type(op->type)) return FALSE;
    Writer w{msg};
    w.i(op->type);
    visit(*op, w);
    return w.ok ? TRUE : FALSE;
}

// Returns string literals that the caller must not free. It is never NULL: a landmark or unknown
// type gives "", which copy_text can take.
const char *map_edit_map_object_sprite(int type) {
    switch (type) {
    case IOBJ_DOOR: return "objects/dynamic/door/door";
    case IOBJ_PORTAL: return "objects/dynamic/portal/portal";
    case IOBJ_STAIRS_UP: return "objects/dynamic/stairs-up/stairs-up";
    case IOBJ_STAIRS_DOWN: return "objects/dynamic/stairs-down/stairs-down";
    case IOBJ_CHEST: return "objects/dynamic/chest/chest";
    default: return "";
    }
}

// Sends the op to its handler. The code here does not itself set dirty, revision or cached_wire,
// so the caller has to act on MAP_EDIT_CHANGED.
MapEditApply map_edit_apply(Chunk *c, const MapEditOp *op) {
    __n_assert(c, return MAP_EDIT_UNCHANGED);
    __n_assert(op, return MAP_EDIT_UNCHANGED);
    const MapEditOp &o = *op;
    switch (o.type) {
    case EDIT_OP_SET_GROUND:
    case EDIT_OP_SET_OVERLAY:
    case EDIT_OP_SET_HEIGHT:
    case EDIT_OP_SET_COLLISION:
    case EDIT_OP_SET_MUSIC:
    case EDIT_OP_SET_SEGMENTS:
    case EDIT_OP_SET_TILE_SAFE:
    case EDIT_OP_SET_TILE_DARK: return set_tile_value(c, o);
    case EDIT_OP_ADD_OBJECT: return add_object(c, o);
    case EDIT_OP_REMOVE_OBJECT: return remove_by_id(c->static_objects, &c->num_static_objects, o.id);
    case EDIT_OP_ADD_SPAWN: return add_spawn(c, o);
    case EDIT_OP_REMOVE_SPAWN: return remove_by_id(c->spawn_points, &c->num_spawn_points, o.id);
    case EDIT_OP_ADD_EMITTER: return add_emitter(c, o);
    case EDIT_OP_REMOVE_EMITTER: return remove_emitter(c, o);
    case EDIT_OP_SET_SLOPE:
        c->slope_enabled = o.value != 0 ? 1 : 0;
        c->slope_threshold = o.threshold;
        return MAP_EDIT_CHANGED;
    case EDIT_OP_ADD_MAP_OBJECT: return add_map_object(c, o);
    case EDIT_OP_REMOVE_MAP_OBJECT: return remove_map_object(c, o);
    case EDIT_OP_SET_SAFE:
        // Sets the chunk-wide flag only: tiles whose own tile_safe is 0 or 1 keep their answer,
        // and those marked -1 follow the new value.
        c->safe = o.value != 0 ? 1 : 0;
        return MAP_EDIT_CHANGED;
    case EDIT_OP_SET_DARK_PLACE:
        c->dark_place = o.value != 0 ? 1 : 0;
        return MAP_EDIT_CHANGED;
    default: return MAP_EDIT_UNCHANGED; /* ground items are not the chunk's; others unknown */
    }
}
