/* Neighbour edge rows for the world draw: the row or column of each loaded
 * neighbour that touches a chunk, so its transitions and wall faces at the
 * border match what lies across it. */
#include "render/map_draw_internal.h"
#include "render/map_renderer.h"

namespace {

enum { WEST, EAST, NORTH, SOUTH };

/* Fills side s from the neighbour, or returns false when it is not there. */
bool fill_side(int s, int ncx, int ncy, int terrains, MapEdgeRows *rows) {
    const Chunk *n = map_renderer_get_chunk(ncx, ncy);
    if (!n || !n->loaded) return false;
    for (int k = 0; k < CHUNK_SIZE; k++) {
        int t = 0;
        switch (s) {
        case WEST: t = (CHUNK_SIZE - 1) + CHUNK_SIZE * k; break;
        case EAST: t = CHUNK_SIZE * k; break;
        case NORTH: t = k + CHUNK_SIZE * (CHUNK_SIZE - 1); break;
        default: t = k; break;
        }
        rows->heights[s][k] = n->heightmap[t];
        /* The chunk's own ground is clamped into the tile set when its
         * engine map is built; an edge id is clamped the same way, since
         * the transition tables are indexed by it. */
        const int g = n->ground[t];
        rows->terrains[s][k] = g < 0 ? 0 : (g > terrains - 1 ? terrains - 1 : g);
    }
    return true;
}

} // namespace

void map_edges_install(ISO_MAP *iso, int cx, int cy, MapEdgeRows *rows) {
    int terrains = iso->num_terrains < 64 ? iso->num_terrains : 64;
    if (terrains < 1) terrains = 1;
    const int ncx[4] = {cx - 1, cx + 1, cx, cx}, ncy[4] = {cy, cy, cy - 1, cy + 1};
    int **heights[4] = {&iso->neighbor_heights_west, &iso->neighbor_heights_east, &iso->neighbor_heights_north,
                        &iso->neighbor_heights_south};
    int **ground[4] = {&iso->neighbor_terrains_west, &iso->neighbor_terrains_east, &iso->neighbor_terrains_north,
                       &iso->neighbor_terrains_south};
    for (int s = 0; s < 4; s++) {
        const bool present = fill_side(s, ncx[s], ncy[s], terrains, rows);
        *heights[s] = present ? rows->heights[s] : nullptr;
        *ground[s] = present ? rows->terrains[s] : nullptr;
    }
}

void map_edges_clear(ISO_MAP *iso) {
    iso->neighbor_heights_west = iso->neighbor_heights_east = nullptr;
    iso->neighbor_heights_north = iso->neighbor_heights_south = nullptr;
    iso->neighbor_terrains_west = iso->neighbor_terrains_east = nullptr;
    iso->neighbor_terrains_north = iso->neighbor_terrains_south = nullptr;
}
