/* What the map renderer's own files share and nothing else calls. */
#ifndef VASKORO_CLIENT_RENDER_MAP_RENDERER_INTERNAL_H
#define VASKORO_CLIENT_RENDER_MAP_RENDERER_INTERNAL_H

/* Tile pictures are this many pixels wide; every projection derives from it. */
#define MAP_TILE_WIDTH_PX 66.0f

#include "render/map_renderer.h"

/* Evicts slot s (lights, emitters, chunk, index entry). */
void map_renderer_evict_slot(int s);
/* The slot's tall-tile list, max_height_actual and wall-tile list, derived
 * from its chunk as storing does. */
void map_renderer_derive_slot_lists(CacheSlot *slot);
/* The store rule for one emitter's light: the definition's radius,
 * intensity and colour at the tile centre, recorded with the slot while it
 * holds fewer than MAP_CHUNK_MAX_LIGHTS. Nothing for a definition without
 * light. */
void map_renderer_slot_add_emitter_light(CacheSlot *slot, const ChunkEmitter *em);
/* Removes every light the slot recorded. */
void map_renderer_slot_drop_lights(CacheSlot *slot);
/* The particle hooks under the slot's chunk emitter key: registers count
 * emitters (nothing for 0), or removes all of the chunk's. */
void map_renderer_slot_register_emitters(const CacheSlot *slot, const ChunkEmitter *emitters, int count);
void map_renderer_slot_remove_emitters(const CacheSlot *slot);
/* The map id of a received message: it must name the map the renderer is
 * on, or data in flight across a map switch would be applied to the new
 * map's chunks. A mismatch is logged at debug level with what and (cx, cy).
 * Takes ownership of id (NULL counts as a mismatch). */
bool map_renderer_names_current_map(char *id, const char *what, int cx, int cy);
/* Forgets the pending request for (cx, cy), if any (the last one moves in). */
void map_renderer_remove_pending(int cx, int cy);
/* Records a request for (cx, cy) stamped now, making room by dropping the
 * oldest when the table is full. */
void map_renderer_add_pending(int cx, int cy);
/* Seconds on the renderer's clock. */
double map_renderer_now(void);

#endif
