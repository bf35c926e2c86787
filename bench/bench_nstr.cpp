/* N_STR appends against std::string: many small pieces with exact growth
 * (one reallocation per append), the same with new_nstr sized to the final
 * capacity first, and formatted appends; prints each ratio to std::string. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_str.h"

namespace {

/* Pieces appended per run (state.range(0)): a short message, and a large
 * buffer whose growth leaves the small-block heap. Piece: 8 bytes. */
constexpr int SIZES[] = {500, 20000};
constexpr char PIECE[] = "token42;";
// sizeof counts the terminating NUL, so 9 - 1 = 8 bytes are handed to each append.
constexpr size_t PIECE_LEN = sizeof(PIECE) - 1;

// Creation and release of the string sit inside the timed loop, so each iteration pays for the
// whole growth from empty again.
void BM_nstr_append_exact(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        N_STR *s = new_nstr(0);
        // The address of s is passed because growing may move the string; s has to be read again
        // after the call, never cached across appends.
        for (size_t i = 0; i < PIECES; i++) nstrcat_ex(&s, PIECE, PIECE_LEN, 1);
        benchmark::DoNotOptimize(s->written);
        free_nstr_nolog(&s);
    }
}

void BM_nstr_append_presized(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        // One byte beyond the payload leaves room for a terminator: 500 pieces ask for 500 * 8 + 1
        // = 4001 bytes, 20000 pieces for 160001.
        N_STR *s = new_nstr(PIECES * PIECE_LEN + 1);
        for (size_t i = 0; i < PIECES; i++) nstrcat_ex(&s, PIECE, PIECE_LEN, 1);
        benchmark::DoNotOptimize(s->written);
        free_nstr_nolog(&s);
    }
}

void BM_std_append(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        std::string s;
        // No reserve here, so std::string grows by its own policy; this one baseline serves both
        // the exact and the presized variant.
        for (size_t i = 0; i < PIECES; i++) s.append(PIECE, PIECE_LEN);
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_nstr_printf_cat(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        // Starting from null makes the first append create the string. The read of s->written
        // after the loop therefore needs at least one append, which both sizes give.
        N_STR *s = nullptr;
        for (size_t i = 0; i < PIECES; i++) nstrprintf_cat(s, "%zu;", i % 1000);
        benchmark::DoNotOptimize(s->written);
        free_nstr_nolog(&s);
    }
}

void BM_nstr_printf_cat_presized(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        // i % 1000 prints at most three digits, so "999;" is the widest piece at 4 bytes. For 500
        // pieces that reserves 2001 bytes, of which 10 * 2 + 90 * 3 + 400 * 4 = 1890 are written.
        N_STR *s = new_nstr(PIECES * 4 + 1);
        for (size_t i = 0; i < PIECES; i++) nstrprintf_cat(s, "%zu;", i % 1000);
        benchmark::DoNotOptimize(s->written);
        free_nstr_nolog(&s);
    }
}

void BM_std_printf_append(benchmark::State &state) {
    for (auto _ : state) {
        const size_t PIECES = (size_t)state.range(0);
        std::string s;
        char buf[32];
        // snprintf returns the length without the NUL, which is just the count append needs; at
        // most 4 characters go into the 32-byte buffer.
        for (size_t i = 0; i < PIECES; i++) s.append(buf, (size_t)snprintf(buf, sizeof buf, "%zu;", i % 1000));
        benchmark::DoNotOptimize(s.data());
    }
}

BENCHMARK(BM_nstr_append_exact)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);
BENCHMARK(BM_nstr_append_presized)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);
BENCHMARK(BM_std_append)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);
BENCHMARK(BM_nstr_printf_cat)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);
BENCHMARK(BM_nstr_printf_cat_presized)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);
BENCHMARK(BM_std_printf_append)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Arg(SIZES[0])->Arg(SIZES[1]);

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    for (int pieces : SIZES) {
        auto ratio = [&](const char *label, const char *ours, const char *theirs) {
            // Google Benchmark adds each Arg to the name after a slash, so results are looked up
            // as "BM_std_append/500" and the like. The names given below must match the registered
            // functions.
            const std::string arg = "/" + std::to_string(pieces);
            bench::print_ratio(label, reporter.seconds(ours + arg), reporter.seconds(theirs + arg),
                               bench::US);
        };
        printf("\nN_STR / std::string, %d appends of %zu bytes:\n", pieces, PIECE_LEN);
        ratio("append, exact growth", "BM_nstr_append_exact", "BM_std_append");
        ratio("append, new_nstr(final capacity)", "BM_nstr_append_presized", "BM_std_append");
        ratio("printf_cat, exact growth", "BM_nstr_printf_cat", "BM_std_printf_append");
        ratio("printf_cat, new_nstr(final cap.)", "BM_nstr_printf_cat_presized", "BM_std_printf_append");
    }
    benchmark::Shutdown();
    return 0;
}
