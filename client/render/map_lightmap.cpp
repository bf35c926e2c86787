/* Light for the world draw: a chunk's per-tile light map from the point
 * lights that reach it (pre-filtered once per chunk, so the per-tile sum
 * runs over the few that matter), and the tint of an object on a tile. */
#include <chrono>
#include <cstring>

#include "lighting.h"
#include "render/map_draw_internal.h"

double map_draw_now_us(void) {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

int map_lightmap_fill(int cx, int cy, float *light_map) {
    std::memset(light_map, 0, sizeof(float) * CHUNK_TILES * 3);
    if (!lighting_has_active()) return 0;
    static int lights[CHUNK_TILES];
    const float x0 = static_cast<float>(cx) * CHUNK_SIZE, y0 = static_cast<float>(cy) * CHUNK_SIZE;
    const int n = lighting_filter_chunk(x0, y0, x0 + CHUNK_SIZE, y0 + CHUNK_SIZE, lights, CHUNK_TILES);
    if (n <= 0) return 0;
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            float *t = &light_map[(ly * CHUNK_SIZE + lx) * 3];
            lighting_accumulate_at_filtered(x0 + static_cast<float>(lx) + 0.5f, y0 + static_cast<float>(ly) + 0.5f,
                                            0.0f, lights, n, &t[0], &t[1], &t[2]);
        }
    return n;
}

void map_light_tint(const float ambient[3], float wx, float wy, float h, float out[3]) {
    float l[3] = {0, 0, 0};
    if (lighting_has_active()) lighting_compute_at(wx, wy, h, &l[0], &l[1], &l[2]);
    for (int i = 0; i < 3; i++) {
        const float v = ambient[i] + l[i];
        out[i] = v < 1.0f ? v : 1.0f;
    }
}
