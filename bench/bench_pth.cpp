/* The checkpoint reader's conversion cost: n_pth_load of a checkpoint with
 * one 64 MiB float16 storage (32 Mi elements, written at start-up by
 * tests/data/make_pth.py with CPython's pickle and zipfile) against reading
 * the same storage member with n_zip_read alone. The ratio is what the
 * pickle, the walk and the float16-to-float conversion add to the read. */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "tool_run.h"
#include "vaskoro/n_pth.h"
#include "vaskoro/n_zip.h"

namespace {

// 64 << 20 is 67108864 bytes; at 2 bytes per float16 that makes 33554432 elements.
constexpr size_t STORAGE_BYTES = 64u << 20;

// The function-local static runs the generator on the first call only; later calls return the same
// path, so both benchmarks read one file.
const std::string &checkpoint() {
    static std::string path = [] {
        char tmpl[] = "/tmp/vaskoro_bench_pth_XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const std::string out = dir + "/big.pth";
        ToolResult r = run_tool({"python3", VASKORO_SOURCE_DIR "/tests/data/make_pth.py", "big", "2", out});
        // A failed generator is only reported here and the path is returned all the same; the
        // check in each benchmark then has to catch the unusable file.
        if (r.status != 0) std::fprintf(stderr, "make_pth.py failed: %s\n", r.err.c_str());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(checkpoint()).parent_path(), ec);
        });
        return out;
    }();
    return path;
}

void BM_n_pth_load(benchmark::State &state) {
    for (auto _ : state) {
        N_PTH *pth = n_pth_load(checkpoint().c_str());
        // The null test comes first so that the fields are read only from a loaded checkpoint. The
        // element count must be exactly 33554432, or a partial load would be timed as a full one.
        if (!pth || pth->count != 1 || pth->tensors[0].count != STORAGE_BYTES / 2) {
            state.SkipWithError("the checkpoint did not load");
            n_pth_free(&pth);
            break;
        }
        benchmark::DoNotOptimize(pth->tensors[0].data[pth->tensors[0].count - 1]);
        n_pth_free(&pth);
    }
    // Counts stored float16 bytes, not the larger floats produced, so that the throughput compares
    // directly with the plain read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(STORAGE_BYTES));
}

void BM_n_zip_read(benchmark::State &state) {
    for (auto _ : state) {
        unsigned char *data = NULL;
        size_t len = 0;
        if (n_zip_read(checkpoint().c_str(), "archive/data/0", STORAGE_BYTES, &data, &len) != 0) {
            state.SkipWithError("the storage did not read");
            break;
        }
        benchmark::DoNotOptimize(data[len - 1]);
        // The buffer belongs to the caller after a successful read and is released within each
        // iteration, so memory does not pile up.
        free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(STORAGE_BYTES));
}

}  // namespace

// Wall time includes waiting for the file, which CPU time would miss. UseRealTime also adds
// "/real_time" to the reported name, which the lookups in main have to include.
BENCHMARK(BM_n_pth_load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_n_zip_read)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nRatios (ours / theirs, below 1 is faster):\n");
    bench::print_ratio("n_pth_load vs n_zip_read of its storage", reporter.seconds("BM_n_pth_load/real_time"),
                       reporter.seconds("BM_n_zip_read/real_time"), bench::MS);
    benchmark::Shutdown();
    return 0;
}
