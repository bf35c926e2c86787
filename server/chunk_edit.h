/* The stand-in's map edits: MSG_MAP_EDIT from a moderator (map id, chunk,
 * op count, then the ops), every op checked against the map, its chunk and
 * the definitions before any is applied; then the chunk in memory changed,
 * its served text made again, its pathfinding updated and its revision
 * bumped, and MSG_MAP_EDIT_ACK built for every session on that map. Nothing
 * is written into the served asset tree. Tick thread only (the definitions
 * load before any thread runs). */
#ifndef VASKORO_SERVER_CHUNK_EDIT_H
#define VASKORO_SERVER_CHUNK_EDIT_H

#include <stddef.h>

#include "map_meta.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

/* Ops one edit may carry: a whole chunk's layer is 1024, a few layers fit. */
#define SERVER_MAP_EDIT_MAX_OPS 4096

/* Refusal keys the moderator gets in MSG_MOD_ACTION_ACK. */
#define MAP_EDIT_KEY_APPLIED "server.map_edit.applied"
#define MAP_EDIT_KEY_UNKNOWN_MAP "server.map_edit.unknown_map"
#define MAP_EDIT_KEY_NO_CHUNK "server.map_edit.no_chunk"
#define MAP_EDIT_KEY_BAD_OP "server.map_edit.bad_op"
#define MAP_EDIT_KEY_TOO_MANY "server.map_edit.too_many_ops"

/* A map an edit may name: the loaded map and the served chunk texts, one
 * per grid slot in the map's chunk order (NULL for an absent chunk). */
typedef struct MapEditTarget {
    GameMap *map;
    N_STR **chunk_json;
} MapEditTarget;
/* The target named map_id; map NULL when no such map is served. */
typedef MapEditTarget (*MapEditLookup)(const char *map_id, void *ud);

/* Loads the static object and particle emitter definitions and the music
 * index of the served tree, which edits must name. Cannot fail: a family
 * that does not load leaves its adds refused. */
void server_map_edit_load_defs(const char *assets_dir);

/* One MSG_MAP_EDIT, read after its type and sequence, from the session
 * who names (for the log). On success: NULL, the edit applied, map_id (at
 * most size - 1 bytes) names the map and *ack is the serialised
 * MSG_MAP_EDIT_ACK (map id, cx, cy, new revision, op count, the ops) the
 * caller sends and frees. Otherwise the refusal's key (logged with the op
 * and the reason), nothing changed and *ack NULL. */
const char *server_map_edit(NETW_MSG *msg, const char *who, MapEditLookup lookup, void *ud, char *map_id,
                            size_t size, N_STR **ack);

#endif
