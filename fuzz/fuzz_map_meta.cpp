/* Fuzz target: arbitrary bytes as map.json text through the reader's text
 * entry point. Whatever loads must respect the grid, tileset and height
 * limits. */
#include <cstdint>

#include "map_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MapMeta meta;
    if (map_meta_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &meta)) {
        if (meta.chunk_grid_w < 1 || meta.chunk_grid_w > MAP_GRID_MAX || meta.chunk_grid_h < 1 ||
            meta.chunk_grid_h > MAP_GRID_MAX || meta.ground_tileset.count > MAP_TILESET_MAX ||
            meta.overlay_tileset.count > MAP_TILESET_MAX || meta.max_height < MAP_MAX_HEIGHT_MIN ||
            meta.max_height > MAP_MAX_HEIGHT_MAX || meta.projection < 0 || meta.projection > 3 ||
            meta.default_spawn.facing < -1 || meta.default_spawn.facing > 7)
            __builtin_trap();
    }
    return 0;
}
