/* Fuzz target: arbitrary bytes as an ISOM map file, through the reader's
 * from-memory entry point. A map that loads and is small enough is turned
 * into a path grid from (0, 0) and searched corner to corner, so heights and
 * abilities straight from the file reach the flood fill and the search. */
#include <cstdint>
#include <cstdlib>

#include "vaskoro/n_astar.h"
#include "vaskoro/n_iso_engine.h"

/* Keeps each input fast: the search box covers the whole map at this size. */
static const int FUZZ_MAX_CELLS = 64 * 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ISO_MAP *map = iso_map_load_from_memory(data, size);
    if (!map) return 0;
    if (map->width * map->height <= FUZZ_MAX_CELLS) {
        /* The last stored height picks the climb limit, negative included. */
        int diff = map->heightmap[map->width * map->height - 1] % 4;
        ASTAR_GRID *grid = iso_map_to_astar_grid(map, diff, 0, 0);
        if (!grid) __builtin_trap();
        ASTAR_PATH *path = n_astar_find_path(grid, 0, 0, 0, map->width - 1, map->height - 1, 0, 1,
                                             ASTAR_HEURISTIC_CHEBYSHEV);
        /* Heights below -10 give negative costs: the cost itself is not checked. */
        if (path) {
            if (path->length < 1 || path->nodes[0].x != 0 || path->nodes[0].y != 0)
                __builtin_trap();
            n_astar_path_free(path);
        }
        n_astar_grid_free(grid);
    }
    iso_map_free(&map);
    return 0;
}
