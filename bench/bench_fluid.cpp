/* The grid fluid's threaded step against its own single-threaded step: 100
 * steps of a 256 x 256 tunnel (40 pressure iterations each) by
 * n_fluid_simulate, then by n_fluid_simulate_threaded on pools of 2, 4 and
 * the machine's core count (the chunk lists follow the core count). Prints
 * the speed-up of each pool and the core count; no timing is judged. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_fluids.h"
#include "vaskoro/n_parallel.h"

namespace {

constexpr size_t SIDE = 256;
constexpr size_t ITERS = 40;
constexpr int STEPS = 100;
/* Each run of 100 steps takes seconds: a few runs per setting. */
constexpr double MIN_TIME = 5.0;

int cores() {
    static const int n = (int)std::max(get_nb_cpu_cores(), 1L);
    return n;
}

/* A tunnel open at its right end, with an inflow, a smoke band and a disc. */
N_FLUID *tunnel() {
    N_FLUID *f = new_n_fluid(1000.0, -9.81, ITERS, 1.0 / 60.0, 1.9, SIDE, SIDE);
    const size_t n = f->numY;
    for (size_t i = 1; i < f->numX; i++)
        for (size_t j = 1; j + 1 < n; j++) f->s[i * n + j] = 1.0;
    for (size_t j = 1; j + 1 < n; j++) f->u[1 * n + j] = 0.5;
    for (size_t j = n / 2 - 10; j <= n / 2 + 10; j++) f->m[1 * n + j] = 0.0;
    n_fluid_setObstacle(f, SIDE / 3.0, SIDE / 2.0, 0, 0, SIDE / 10.0);
    return f;
}

void BM_sequential(benchmark::State &st) {
    for (auto _ : st) {
        st.PauseTiming();
        N_FLUID *f = tunnel();
        st.ResumeTiming();
        for (int k = 0; k < STEPS; k++) n_fluid_simulate(f);
        st.PauseTiming();
        destroy_n_fluid(&f);
        st.ResumeTiming();
    }
}

void BM_threaded(benchmark::State &st) {
    THREAD_POOL *pool = new_thread_pool((size_t)st.range(0), 0);
    for (auto _ : st) {
        st.PauseTiming();
        N_FLUID *f = tunnel();
        st.ResumeTiming();
        for (int k = 0; k < STEPS; k++)
            if (!n_fluid_simulate_threaded(f, pool)) st.SkipWithError("threaded step failed");
        st.PauseTiming();
        destroy_n_fluid(&f);
        st.ResumeTiming();
    }
    destroy_threaded_pool(&pool, 1000);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_sequential", BM_sequential)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(MIN_TIME)
        ->UseRealTime();
    std::vector<int> pools = {2, 4};
    if (std::find(pools.begin(), pools.end(), cores()) == pools.end()) pools.push_back(cores());
    for (int workers : pools)
        benchmark::RegisterBenchmark("BM_threaded", BM_threaded)
            ->Arg(workers)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(MIN_TIME)
            ->UseRealTime();
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\n100 steps of a %zu x %zu fluid, %d cores (speed-up = single-threaded / threaded, time)\n", SIDE, SIDE,
           cores());
    const double seq = rep.seconds("BM_sequential");
    for (int workers : pools) {
        const double t = rep.seconds("BM_threaded/" + std::to_string(workers));
        if (seq > 0 && t > 0)
            printf("  pool of %-2d workers: speed-up %5.2fx  (%.1f ms vs %.1f ms)\n", workers, seq / t, seq * 1e3,
                   t * 1e3);
    }
    return 0;
}
