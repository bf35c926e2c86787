/* Per-entry readers of the chunk JSON format, shared by the two roads a
 * chunk takes into memory: chunk files read from disk (map_chunk.cpp) and
 * chunk data received from the server (the client's map renderer). Each road
 * keeps its own rules for whole layers, limits and logging; only the reading
 * of one entry lives here, so both read a record the same way. */
#ifndef VASKORO_SHARED_MAP_CHUNK_JSON_H
#define VASKORO_SHARED_MAP_CHUNK_JSON_H

#include <cjson/cJSON.h>

#include "map_chunk.h"

/* One entry of each object list into a zeroed record; absent members take
 * the format's defaults. Nothing fails; spawn and map object reads log at
 * debug level. */
void chunk_read_travel_point(const cJSON *o, TravelPoint *tp);
void chunk_read_spawn_point(const cJSON *o, SpawnPoint *sp);
void chunk_read_static_object(const cJSON *o, StaticObject *so);
void chunk_read_map_object(const cJSON *o, MapObject *mo);
/* Loot quantities made usable: min_qty at least 1, max_qty at least min_qty. */
void chunk_fix_loot(MapObject *mo);
/* One "emitters" entry into *em (overwritten): TRUE, or FALSE when its
 * "def_id" is missing, not a string or empty (such an entry takes no place). */
int chunk_read_emitter(const cJSON *e, ChunkEmitter *em);

/* What one "segments" entry held. */
typedef enum ChunkSegmentsRead {
    CHUNK_SEGS_OK = 0,
    CHUNK_SEGS_TOO_MANY,    /* more than two segments */
    CHUNK_SEGS_BAD_SEGMENT, /* a segment that is not an array of 2 to 4 */
    CHUNK_SEGS_INVALID      /* bottom >= top, or overlapping segments */
} ChunkSegmentsRead;
/* One tile's "segments" entry into *ts (a non-array is no segment; missing
 * third and fourth values are -1, non-numbers keep their default). On any
 * result but CHUNK_SEGS_OK the tile must be rejected; *bad_len, when given,
 * receives the offending count or length. */
ChunkSegmentsRead chunk_read_tile_segments(const cJSON *entry, TileSegments *ts, int *bad_len);

#endif
