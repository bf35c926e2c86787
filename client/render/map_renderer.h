/* The map renderer's chunk cache as the rest of the client asks it: chunks
 * by coordinates, the tile height at a world point, and the tile callback
 * the local movement prediction steps with. Main thread only. */
#ifndef VASKORO_CLIENT_RENDER_MAP_RENDERER_H
#define VASKORO_CLIENT_RENDER_MAP_RENDERER_H

#include "map_chunk.h"
#include "map_meta.h"
#include "move_sim.h"

/* Empties the cache. Returns 1. */
int map_renderer_init(void);

/* Makes meta the current map's metadata (copied). A NULL meta is logged and
 * changes nothing. */
void map_renderer_set_meta(const MapMeta *meta);

/* Loads chunk (cx, cy) of the map in map_dir from disk into the cache
 * (needs the metadata): 1, or 0 (logged) when it does not load. */
int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy);

/* The cached chunk (cx, cy), or NULL. */
Chunk *map_renderer_get_chunk(int cx, int cy);

/* The heightmap value of the tile under world (wx, wy) of a loaded chunk;
 * 0 when it is not available. */
int map_renderer_get_height_at(float wx, float wy);

/* The movement step's tile callback over the cached chunks (ud is not
 * read): 1 with *tile filled, 0 with it untouched when the tile is not
 * available. */
int map_renderer_move_sim_tile(void *ud, float wx, float wy, MoveSimTile *tile);

/* Frees every cached chunk and the metadata. */
void map_renderer_shutdown(void);

#endif
