/*
 * Builds the map the drawing benchmarks render by tiling sample chunk files over a square grid.
 * The calls go in order: the project root first, since WORLD_MAP_DIR is a relative path, then the
 * renderer's set-up, the widened metadata and the chunks. The chunks stay in the renderer's cache,
 * while the caller holds the MapMeta and the camera.
 */
#include "world_map.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "core/asset_resolve.h"
#include "lighting.h"
#include "map_load.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/static_sprites.h"
#include "vaskoro/n_str.h"

namespace bench {

bool world_map_enter_root() {
    if (access(WORLD_MAP_DIR, F_OK) == 0) return true;
    /* The benches sit in bench/ under the root. */
    const std::string src = __FILE__;
    // A source path of "/src/game/bench/world_map.cpp" gives "/src/game/". A path that starts with
    // "bench/" leaves an empty root, which the next line turns into false.
    const std::string root = src.substr(0, src.rfind("bench/"));
    return !root.empty() && chdir(root.c_str()) == 0 && access(WORLD_MAP_DIR, F_OK) == 0;
}

void world_map_init() {
    asset_resolve_init(nullptr);
    lighting_init();
    map_tileset_install();
    map_renderer_init();
}

bool world_map_enter(MapMeta *meta, int radius) {
    if (!map_load_meta(WORLD_MAP_DIR, meta)) return false;
    // Radius 2 gives origin -2 and a width of 5, so the grid covers chunks -2 to 2.
    meta->origin_cx = meta->origin_cy = -radius;
    meta->chunk_grid_w = meta->chunk_grid_h = 2 * radius + 1;
    return map_renderer_set_meta(meta) == 1;
}

bool world_map_load_chunks(int radius) {
    for (int cy = -radius; cy <= radius; cy++)
        for (int cx = -radius; cx <= radius; cx++) {
            // The % of a negative number is zero or negative in C++, hence the added 3: cx = -1
            // gives -1, then 2, then 2.
            const int sx = ((cx % 3) + 3) % 3, sy = ((cy % 3) + 3) % 3;
            const std::string text =
                read_file(std::string(WORLD_MAP_DIR) + "/" + std::to_string(sx) + "_" + std::to_string(sy) + ".json");
            cJSON *root = cJSON_Parse(text.c_str());
            if (!root) return false;
            // The text is a copy of a sample chunk, so its coordinates are rewritten to the grid
            // cell it fills.
            cJSON_ReplaceItemInObject(root, "cx", cJSON_CreateNumber(cx));
            cJSON_ReplaceItemInObject(root, "cy", cJSON_CreateNumber(cy));
            char *out = cJSON_PrintUnformatted(root);
            cJSON_Delete(root);
            const size_t len = std::strlen(out);
            N_STR *p = new_nstr(len + 1);
            std::memcpy(p->data, out, len);
            p->written = len;
            std::free(out);
            if (!chunk_parse_and_store(cx, cy, 0, p)) return false;
        }
    return true;
}

N_ISO_CAMERA world_map_camera(float zoom, int screen_w, int screen_h) {
    N_ISO_CAMERA cam{0, 0, zoom, 0.25f, 4.0f};
    /* tile (16, 16) of a 66 x 33 projection: ((16 - 16) * 33 + 66, (16 + 16) * 16.5 + 16.5) */
    n_iso_camera_center_on(&cam, 66.0f, 33.0f * 16.5f, screen_w, screen_h);
    return cam;
}

void world_map_shutdown() {
    map_renderer_shutdown();
    map_renderer_clear_sprite_cache();
    asset_resolve_shutdown();
}

} // namespace bench
