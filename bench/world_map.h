/* A world map for the drawing benchmarks: the sample world's map with its
 * chunk grid widened to (2 r + 1)^2 chunks around chunk 0, each filled with
 * a copy of one of the sample chunks, in the renderer's cache, and a camera
 * over the middle of chunk 0. Needs an Allegro display for the tile set. */
#ifndef VASKORO_BENCH_WORLD_MAP_H
#define VASKORO_BENCH_WORLD_MAP_H

#include "map_meta.h"
#include "vaskoro/n_iso_draw.h"

namespace bench {

/* The sample map, relative to the project root. */
inline constexpr const char *WORLD_MAP_DIR = "assets/maps/world_valdor";

/* Makes the project root (where the sample world is) the working directory;
 * false when it cannot be found. */
bool world_map_enter_root();

/* Starts what the renderer draws with: the asset resolver (no cache), the
 * lighting tables, the tile-set hooks and the renderer's state. */
void world_map_init();

/* Loads the sample map's metadata into meta, widens its grid to radius
 * chunks each way around chunk 0 and enters it (map_renderer_set_meta,
 * which loads the tile set); false on failure. */
bool world_map_enter(MapMeta *meta, int radius);

/* Caches chunk (cx, cy) for |cx|, |cy| <= radius as a copy of sample chunk
 * (cx mod 3, cy mod 3); false when one does not parse. */
bool world_map_load_chunks(int radius);

/* A camera at zoom that puts tile (16, 16) of chunk 0 at the centre of a
 * screen_w x screen_h screen. */
N_ISO_CAMERA world_map_camera(float zoom, int screen_w, int screen_h);

/* Evicts the chunks, frees the static sprites and stops the resolver. */
void world_map_shutdown();

} // namespace bench

#endif
