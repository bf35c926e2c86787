/* Concurrency and processes against named alternatives, ratios in one run:
 * the thread pool handing over and completing 100,000 empty jobs against
 * boost::asio::thread_pool (post, join); n_parallel_for and a persistent
 * team against OpenMP's parallel for on a 10^7-element sum and on 10,000
 * short loops of 10^4 elements (where the team's spin-then-sleep matters);
 * n_spawn_capture of "true" against posix_spawn + pipe read + waitpid. Both
 * sides of a pair use the same number of threads: the online cores. */
#include <benchmark/benchmark.h>
#include <omp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_parallel.h"
#include "vaskoro/n_spawn.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_thread_pool.h"

// Each benchmark repeats a fixed batch of work per iteration, so a reported time covers the whole
// batch and not one job, loop or process. The sums share one read-only array, and sum_slice is the
// body for both n_parallel_for and the team, while omp_sum does the same addition through an
// OpenMP reduction. Pools are created and destroyed inside the timed loop, whereas a team is made
// once before it and reused. main runs the selection through a RatioReporter and pairs the
// recorded times by run name.
extern char **environ;

namespace {

constexpr int POOL_JOBS = 100000;
constexpr size_t SUM_SIZE = 10000000;
constexpr int SHORT_LOOPS = 10000;
constexpr size_t SHORT_SIZE = 10000;
constexpr int SPAWN_RUNS = 500;
constexpr double MIN_TIME = 0.5;

/* Counted once: sysconf reads a sysfs file, which is not part of a loop. */
int threads() {
    // std::max keeps the count at 1 or more even if the core query returns 0 or a negative value,
    // since the pools and num_threads need a positive number.
    static const int n = (int)std::max(get_nb_cpu_cores(), 1L);
    return n;
}

std::vector<int64_t> &values() {
    // Built on the first call, which each sum benchmark makes before its timed loop. The full sum
    // is 10,000 blocks of 0 to 999, 10,000 * 499,500 = 4,995,000,000, which is too large for 32
    // bits and explains the int64_t totals.
    static std::vector<int64_t> v = [] {
        std::vector<int64_t> data(SUM_SIZE);
        for (size_t i = 0; i < SUM_SIZE; i++) data[i] = (int64_t)(i % 1000);
        return data;
    }();
    return v;
}

/* One slice's partial sum, added once to the total. */
struct SumJob {
    const int64_t *data;
    // Starts at zero and is only ever added to, so each run needs a fresh SumJob; reusing one
    // would carry the previous total over.
    std::atomic<int64_t> total{0};
};

void sum_slice(size_t begin, size_t end, void *user) {
    SumJob *job = static_cast<SumJob *>(user);
    // Summing into a local keeps the threads from contending for the shared atomic on every
    // element; each slice touches it once.
    int64_t s = 0;
    for (size_t i = begin; i < end; i++) s += job->data[i];
    // Relaxed order is enough to keep additions from being lost. It does not order the final load,
    // so the caller must read total only after the parallel run has returned.
    job->total.fetch_add(s, std::memory_order_relaxed);
}

// The reduction gives each thread a private s and adds them at the end, the counterpart of the
// local sum and single fetch_add in sum_slice.
int64_t omp_sum(const int64_t *data, size_t n) {
    int64_t s = 0;
#pragma omp parallel for reduction(+ : s) num_threads(threads())
    for (size_t i = 0; i < n; i++) s += data[i];
    return s;
}

void *empty_job(void *) { return nullptr; }

void BM_pool_jobs(benchmark::State &st) {
    for (auto _ : st) {
        // Creating and destroying the pool is part of the measured time, as it is for the asio
        // pool below.
        THREAD_POOL *pool = new_thread_pool((size_t)threads(), 0);
        // empty_job ignores its argument, so all jobs can share this address without
        // synchronisation.
        static int token;
        for (int i = 0; i < POOL_JOBS; i++) add_threaded_process(pool, empty_job, &token, NORMAL_PROC);
        // The wait comes before the destroy so that the measured time covers completing the jobs
        // and not merely queueing them.
        wait_for_threaded_pool(pool);
        destroy_threaded_pool(&pool, 0);
    }
}

void BM_asio_jobs(benchmark::State &st) {
    for (auto _ : st) {
        boost::asio::thread_pool pool((size_t)threads());
        for (int i = 0; i < POOL_JOBS; i++) boost::asio::post(pool, [] {});
        // join blocks until the posted handlers have finished, matching the explicit wait in
        // BM_pool_jobs.
        pool.join();
    }
}

void BM_parallel_for_sum(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    for (auto _ : st) {
        SumJob job;
        job.data = v.data();
        n_parallel_for(0, SUM_SIZE, SUM_SIZE / 64, sum_slice, &job);
        benchmark::DoNotOptimize(job.total.load());
    }
}

void BM_team_sum(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    // Made outside the loop, so the time shows the cost of handing work to an existing team, not
    // of starting it. It is freed only after the last run.
    N_PARALLEL_TEAM *team = n_parallel_team_new(0);
    for (auto _ : st) {
        SumJob job;
        job.data = v.data();
        n_parallel_team_run(team, 0, SUM_SIZE, 1, sum_slice, &job);
        benchmark::DoNotOptimize(job.total.load());
    }
    n_parallel_team_free(&team);
}

void BM_omp_sum(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    for (auto _ : st) benchmark::DoNotOptimize(omp_sum(v.data(), SUM_SIZE));
}

void BM_parallel_for_short(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    for (auto _ : st)
        for (int loop = 0; loop < SHORT_LOOPS; loop++) {
            // A new job per short loop resets the total. Each of the 10,000 loops adds 10,000
            // elements, so one iteration handles 10^8 additions and the hand-over cost is paid
            // 10,000 times.
            SumJob job;
            job.data = v.data();
            n_parallel_for(0, SHORT_SIZE, 1, sum_slice, &job);
            benchmark::DoNotOptimize(job.total.load());
        }
}

void BM_team_short(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    N_PARALLEL_TEAM *team = n_parallel_team_new(0);
    for (auto _ : st)
        for (int loop = 0; loop < SHORT_LOOPS; loop++) {
            SumJob job;
            job.data = v.data();
            n_parallel_team_run(team, 0, SHORT_SIZE, 1, sum_slice, &job);
            benchmark::DoNotOptimize(job.total.load());
        }
    n_parallel_team_free(&team);
}

void BM_omp_short(benchmark::State &st) {
    const std::vector<int64_t> &v = values();
    for (auto _ : st)
        for (int loop = 0; loop < SHORT_LOOPS; loop++) benchmark::DoNotOptimize(omp_sum(v.data(), SHORT_SIZE));
}

void BM_spawn_capture(benchmark::State &st) {
    for (auto _ : st)
        for (int run = 0; run < SPAWN_RUNS; run++) {
            void *out = nullptr;
            // Starting at -1 makes a call that never stores an exit code count as a failure in the
            // check below.
            int code = -1;
            n_spawn_capture("true", nullptr, 0, 0, &out, &code, nullptr);
            N_STR *s = static_cast<N_STR *>(out);
            free_nstr_nolog(&s);
            if (code != 0) st.SkipWithError("true did not exit with 0");
        }
}

/* The plain form: posix_spawnp with stdout and stderr on a pipe, read to
 * the end, then waitpid. */
void BM_posix_spawn(benchmark::State &st) {
    char *argv[] = {const_cast<char *>("true"), nullptr};
    for (auto _ : st)
        for (int run = 0; run < SPAWN_RUNS; run++) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) st.SkipWithError("pipe");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // The pipe ends are close-on-exec, but the copies made by dup2 are not, so the child
            // keeps only descriptors 1 and 2 as writers.
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
            pid_t pid = -1;
            int rc = posix_spawnp(&pid, "true", &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            // The parent must drop its write end before reading; while it stays open, read would
            // never report end of file and the loop below would hang.
            close(fds[1]);
            char buf[8192];
            // Reading to the end comes before waitpid, since a child with more output than the
            // pipe holds would block and never exit. If the spawn failed, no writer is left and
            // read returns 0 at once.
            while (read(fds[0], buf, sizeof buf) > 0) {
            }
            close(fds[0]);
            int status = 0;
            // Without a started child there is no valid pid to wait for; the next check reports
            // that case through rc.
            if (rc == 0) waitpid(pid, &status, 0);
            if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("true did not run");
        }
}

}  // namespace

// With both settings the library names the run "BM_pool_jobs/min_time:0.500/real_time". The
// reporter cuts from "/min_time" on, so main looks up the bare function name. Without MinTime the
// "/real_time" ending would remain and the lookup would miss.
BENCHMARK(BM_pool_jobs)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_asio_jobs)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_parallel_for_sum)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_team_sum)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_omp_sum)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_parallel_for_short)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_team_short)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_omp_short)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_spawn_capture)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();
BENCHMARK(BM_posix_spawn)->Unit(benchmark::kMillisecond)->MinTime(MIN_TIME)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nConcurrency and processes with %d threads (ratio = ours / theirs, time)\n", threads());
    // A pair prints only when both runs have a time, so filtering out one side also removes its
    // line. The width 52 lines up the longer labels used here.
    bench::print_ratio("100,000 empty jobs: pool / asio::thread_pool", rep.seconds("BM_pool_jobs"),
                       rep.seconds("BM_asio_jobs"), bench::MS, 52);
    bench::print_ratio("10^7 sum: n_parallel_for / omp parallel for", rep.seconds("BM_parallel_for_sum"),
                       rep.seconds("BM_omp_sum"), bench::MS, 52);
    bench::print_ratio("10^7 sum: n_parallel_team_run / omp parallel for", rep.seconds("BM_team_sum"),
                       rep.seconds("BM_omp_sum"), bench::MS, 52);
    bench::print_ratio("10,000 x 10^4: n_parallel_for / omp parallel for",
                       rep.seconds("BM_parallel_for_short"), rep.seconds("BM_omp_short"),
                       bench::MS, 52);
    bench::print_ratio("10,000 x 10^4: n_parallel_team_run / omp parallel for", rep.seconds("BM_team_short"),
                       rep.seconds("BM_omp_short"), bench::MS, 52);
    bench::print_ratio("500 runs of true: n_spawn_capture / posix_spawn", rep.seconds("BM_spawn_capture"),
                       rep.seconds("BM_posix_spawn"), bench::MS, 52);
    return 0;
}
