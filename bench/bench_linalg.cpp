/* The dense solver against named alternatives, ratios in one run:
 * n_linalg_solve against LAPACK's dgesv (through LAPACKE, on a column-major
 * copy so no transposition is timed; Debian's reference LAPACK and BLAS, or
 * whatever liblapack.so.3 points to) and Eigen's PartialPivLU (compute and
 * solve into preallocated objects), on one random diagonally dominant system
 * of each size 8, 64 and 255. Every side copies its input each time, since
 * two of them overwrite it. */
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <Eigen/Dense>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_linalg.h"

namespace {

constexpr double MIN_TIME = 0.5;

/* One system of size n: row-major and column-major copies of a, and b. */
struct System {
    size_t n;
    std::vector<double> rows, cols, b;
    explicit System(size_t size) : n(size), rows(size * size), cols(size * size), b(size) {
        std::mt19937_64 rng(42 + size);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) rows[i * n + j] = uni(rng);
            rows[i * n + i] += (double)n + 1.0;
            b[i] = uni(rng);
        }
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < n; j++) cols[j * n + i] = rows[i * n + j];
    }
};

const System &system_of(size_t n) {
    static const System s8(8), s64(64), s255(255);
    return n == 8 ? s8 : (n == 64 ? s64 : s255);
}

void BM_ours(benchmark::State &st) {
    const System &s = system_of((size_t)st.range(0));
    std::vector<double> a(s.rows.size()), b(s.n);
    for (auto _ : st) {
        memcpy(a.data(), s.rows.data(), a.size() * sizeof(double));
        memcpy(b.data(), s.b.data(), b.size() * sizeof(double));
        if (!n_linalg_solve(a.data(), b.data(), s.n)) st.SkipWithError("n_linalg_solve refused the system");
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_dgesv(benchmark::State &st) {
    const System &s = system_of((size_t)st.range(0));
    std::vector<double> a(s.cols.size()), b(s.n);
    std::vector<lapack_int> ipiv(s.n);
    const lapack_int n = (lapack_int)s.n;
    for (auto _ : st) {
        memcpy(a.data(), s.cols.data(), a.size() * sizeof(double));
        memcpy(b.data(), s.b.data(), b.size() * sizeof(double));
        if (LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, ipiv.data(), b.data(), n) != 0)
            st.SkipWithError("dgesv refused the system");
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_eigen(benchmark::State &st) {
    const System &s = system_of((size_t)st.range(0));
    const Eigen::Index n = (Eigen::Index)s.n;
    const Eigen::MatrixXd a = Eigen::Map<const Eigen::MatrixXd>(s.cols.data(), n, n);
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(s.b.data(), n);
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(n);
    Eigen::VectorXd x(n);
    for (auto _ : st) {
        lu.compute(a);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

} // namespace

BENCHMARK(BM_ours)->Arg(8)->Arg(64)->Arg(255)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_dgesv)->Arg(8)->Arg(64)->Arg(255)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_eigen)->Arg(8)->Arg(64)->Arg(255)->MinTime(MIN_TIME)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nDense solve of a x = b (ratio = ours / theirs, time)\n");
    for (const char *n : {"8", "64", "255"}) {
        const std::string ours = std::string("BM_ours/") + n;
        bench::print_ratio(std::string("n = ") + n + ": n_linalg_solve / LAPACK dgesv", rep.seconds(ours),
                           rep.seconds(std::string("BM_dgesv/") + n), bench::US, 44);
        bench::print_ratio(std::string("n = ") + n + ": n_linalg_solve / Eigen PartialPivLU", rep.seconds(ours),
                           rep.seconds(std::string("BM_eigen/") + n), bench::US, 44);
    }
    return 0;
}
