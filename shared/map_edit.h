/* Map edit operations: the one reader and writer of the ops that
 * MSG_MAP_EDIT (a moderator's request) and MSG_MAP_EDIT_ACK (the server's
 * acknowledgement) carry after their header, and the change one op makes
 * to a chunk and its engine map. The stand-in validates and applies edits
 * with it; the client patches its cached chunks with it. Each op is an int
 * type followed by that type's ints and strings, each from its own queue of
 * the message. */
#ifndef VASKORO_SHARED_MAP_EDIT_H
#define VASKORO_SHARED_MAP_EDIT_H

#include "map_chunk.h"
#include "vaskoro/n_network_msg.h"

/* Op types. 14 and 15 (travel points) are named but have no fields known
 * to this reader: it treats them as unknown. */
enum {
    EDIT_OP_SET_GROUND = 0,
    EDIT_OP_SET_OVERLAY = 2,
    EDIT_OP_SET_HEIGHT = 3,
    EDIT_OP_SET_COLLISION = 4,
    EDIT_OP_SET_MUSIC = 5,
    EDIT_OP_SET_SEGMENTS = 6,
    EDIT_OP_ADD_OBJECT = 10,
    EDIT_OP_REMOVE_OBJECT = 11,
    EDIT_OP_ADD_SPAWN = 12,
    EDIT_OP_REMOVE_SPAWN = 13,
    EDIT_OP_ADD_TRAVEL = 14,
    EDIT_OP_REMOVE_TRAVEL = 15,
    EDIT_OP_ADD_GROUND_ITEM = 16,
    EDIT_OP_REMOVE_GROUND_ITEM = 17,
    EDIT_OP_ADD_EMITTER = 18,
    EDIT_OP_REMOVE_EMITTER = 19,
    EDIT_OP_SET_SLOPE = 20,
    EDIT_OP_ADD_MAP_OBJECT = 21,
    EDIT_OP_REMOVE_MAP_OBJECT = 22,
    EDIT_OP_SET_SAFE = 23,
    EDIT_OP_SET_DARK_PLACE = 24,
    EDIT_OP_SET_TILE_SAFE = 25,
    EDIT_OP_SET_TILE_DARK = 26
};

/* A slope op without its threshold field takes this one. */
#define MAP_EDIT_DEFAULT_SLOPE_THRESHOLD 2

/* One op as read. Which fields an op uses follows its type; unused ones
 * stay zero (or their named defaults). */
typedef struct MapEditOp {
    int type;
    int x, y;                /* lx, ly, or tile_x, tile_y of the adds and removes */
    int value;               /* ground, overlay, height, collision, music, slope enabled, flags; op 16's third int */
    int threshold;           /* SET_SLOPE */
    int seg_count;           /* SET_SEGMENTS: 0..2 apply, anything else changes nothing */
    TileSegment segs[2];     /* SET_SEGMENTS, missing values 0, 0, -1, -1 */
    char id[64];             /* object, spawn, map object or landmark id; op 16's string */
    char object_id[64];      /* ADD_OBJECT */
    char iso_dir[16];        /* ADD_OBJECT, ADD_MAP_OBJECT */
    int interactive;         /* ADD_OBJECT */
    char spawn_type[8];      /* ADD_SPAWN */
    char entity_id[64];      /* ADD_SPAWN */
    int facing, respawn_ms;  /* ADD_SPAWN */
    char def_id[64];         /* ADD_EMITTER, REMOVE_EMITTER */
    int offset_z, rotation, scale; /* ADD_EMITTER, offset and scale in hundredths */
    int mo_type;             /* ADD_MAP_OBJECT: IOBJ_* */
    char lock_item_id[64], target_map[64];
    int target_cx, target_cy, target_tile_x, target_tile_y, target_z;
    int gold_min, gold_max, respawn_timer_sec, required_level; /* a chest's */
    char display_name[64];   /* a landmark's */
    int aux;                 /* op 16's last int */
    int missing;             /* fields the message did not hold (their defaults stand in) */
    int cut;                 /* strings longer than their field, cut to it */
} MapEditOp;

typedef enum MapEditRead {
    MAP_EDIT_READ_OK = 0,
    MAP_EDIT_READ_END = 1,    /* no op type left in the message */
    MAP_EDIT_READ_UNKNOWN = 2 /* a type outside the table: op->type holds it, no field was read */
} MapEditRead;

/* Reads the next op from msg into *op (zeroed first). A field the message
 * lacks reads as 0 (or its named default) and counts in op->missing; a
 * string longer than its field is cut and counts in op->cut. Logs nothing;
 * the caller knows where the message came from. */
MapEditRead map_edit_read_op(NETW_MSG *msg, MapEditOp *op);

/* Appends op with every field of its type. TRUE, or FALSE for NULL
 * arguments, a type outside the table or an allocation failure (the
 * message then holds part of the op). */
int map_edit_write_op(NETW_MSG *msg, const MapEditOp *op);

/* What applying an op did. */
typedef enum MapEditApply {
    MAP_EDIT_UNCHANGED = 0, /* out of range, refused segments, a full list or an unknown id */
    MAP_EDIT_CHANGED = 1
} MapEditApply;

/* Applies op to chunk c, whose chunk coordinates name the generated ids,
 * and to its engine map when it has one (terrain clamped to the engine's
 * terrains, heights, segments, ability, overlay). Adds beyond a list's
 * limit and removes of an id that is absent change nothing. Emitters and
 * their lights, and the lists derived from the chunk, are the caller's to
 * follow. Logs nothing. */
MapEditApply map_edit_apply(Chunk *c, const MapEditOp *op);

/* The sprite an added map object of this type gets; "" for a landmark or
 * another type. Cannot fail. */
const char *map_edit_map_object_sprite(int type);

#endif
