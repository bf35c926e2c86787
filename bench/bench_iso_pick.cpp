// Hover picking per call: resolve_hovered_tile with max_height 16 (the wall
// scan over 37 x 37 tiles and the 16-level top scan) over a hilly height
// field, against the flat inverse iso_screen_to_tile it refines.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_util.h"
#include "render/iso_pick.h"

namespace {

// A power of two, so that masking with kSide - 1 wraps any coordinate into the table.
constexpr int kSide = 128;
int g_heights[kSide * kSide];

// Truncates to a tile and repeats the field endlessly in both directions: tile -3 reads column -3
// & 127 = 125, so a scan that leaves the table still gets a height.
int height_of(float tx, float ty, void *) {
    const int x = static_cast<int>(tx) & (kSide - 1), y = static_cast<int>(ty) & (kSide - 1);
    return g_heights[y * kSide + x];
}

void BM_Resolve(benchmark::State &state) {
    float sx = 0.0f;
    for (auto _ : state) {
        PickResult r = resolve_hovered_tile(640.0f + sx, 360.0f, -1200.0f, -900.0f, 1.0f, 33.0f, 16.5f, 66, 34, 16,
                                            0, height_of, nullptr, nullptr);
        benchmark::DoNotOptimize(r);
        // Moves the cursor 1.5 pixels per call through 135 positions, 0 to 201, then starts over,
        // so the timing is not that of one lucky pixel. BM_Flat takes the same path.
        sx = sx > 200.0f ? 0.0f : sx + 1.5f;
    }
}
BENCHMARK(BM_Resolve)->Name("pick/resolve_hovered_tile");

void BM_Flat(benchmark::State &state) {
    float sx = 0.0f;
    for (auto _ : state) {
        int tx = 0, ty = 0;
        iso_screen_to_tile(640.0f + sx, 360.0f, -1200.0f, -900.0f, 1.0f, 33.0f, 16.5f, &tx, &ty);
        benchmark::DoNotOptimize(tx);
        benchmark::DoNotOptimize(ty);
        sx = sx > 200.0f ? 0.0f : sx + 1.5f;
    }
}
BENCHMARK(BM_Flat)->Name("pick/iso_screen_to_tile");

} // namespace

int main(int argc, char **argv) {
    // Raises about one tile in 29, to at most 8, below the max_height of 16. Tile (1, 24) gives 7
    // + 312 = 319 = 11 * 29, hence height 25 % 9 = 7.
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) g_heights[y * kSide + x] = ((x * 7 + y * 13) % 29 == 0) ? (x + y) % 9 : 0;
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nHover picking per call (max_height 16):\n");
    bench::print_ratio("resolve_hovered_tile / iso_screen_to_tile", rep.seconds("pick/resolve_hovered_tile"),
                       rep.seconds("pick/iso_screen_to_tile"), bench::NS, 44);
    return 0;
}
