/* What the map renderer's own files share and nothing else calls. */
#ifndef VASKORO_CLIENT_RENDER_MAP_RENDERER_INTERNAL_H
#define VASKORO_CLIENT_RENDER_MAP_RENDERER_INTERNAL_H

/* Tile pictures are this many pixels wide; every projection derives from it. */
#define MAP_TILE_WIDTH_PX 66.0f

/* Evicts slot s (lights, emitters, chunk, index entry). */
void map_renderer_evict_slot(int s);
/* Forgets the pending request for (cx, cy), if any (the last one moves in). */
void map_renderer_remove_pending(int cx, int cy);
/* Records a request for (cx, cy) stamped now, making room by dropping the
 * oldest when the table is full. */
void map_renderer_add_pending(int cx, int cy);
/* Seconds on the renderer's clock. */
double map_renderer_now(void);

#endif
