/* Parallel-for and teams: the balanced partition, runs on the caller, the
 * process-wide core budget under concurrent calls, team sizes and nested
 * runs, and the CPU counts with a stand-in sysfs tree. Expectations about
 * cores come from get_nb_cpu_cores(): the machine may have only 2. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "temp_workdir.h"
#include "vaskoro/n_parallel.h"

namespace {

/* Every slice a run handed out, and the thread that ran it. */
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> slices;
    std::set<std::thread::id> threads;

    static void record(size_t begin, size_t end, void *user) {
        Recorder *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> g(r->lock);
        r->slices.emplace_back(begin, end);
        r->threads.insert(std::this_thread::get_id());
    }
    std::vector<std::pair<size_t, size_t>> sorted() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::pair<size_t, size_t>> s = slices;
        std::sort(s.begin(), s.end());
        return s;
    }
};

}  // namespace

TEST(ParallelFor, EmptyRangeOrNoCallbackRunsNothing) {
    Recorder r;
    EXPECT_EQ(n_parallel_for(5, 5, 1, Recorder::record, &r), 0);
    EXPECT_EQ(n_parallel_for(6, 5, 1, Recorder::record, &r), 0);
    EXPECT_EQ(n_parallel_for(0, 10, 1, nullptr, &r), 0);
    N_PARALLEL_TEAM *team = n_parallel_team_new(2);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(n_parallel_team_run(team, 3, 3, 1, Recorder::record, &r), 0);
    EXPECT_EQ(n_parallel_team_run(team, 0, 3, 1, nullptr, &r), 0);
    n_parallel_team_free(&team);
    EXPECT_TRUE(r.slices.empty());
}

TEST(ParallelFor, RangeShorterThanTwoGrainsRunsOnTheCaller) {
    Recorder r;
    EXPECT_EQ(n_parallel_for(10, 13, 2, Recorder::record, &r), 1);
    EXPECT_EQ(r.sorted(), (std::vector<std::pair<size_t, size_t>>{{10, 13}}));
    EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFor, SlicesCoverTheRangeOnceLongestFirst) {
    const size_t begin = 5, end = 1005;
    Recorder r;
    const int k = n_parallel_for(begin, end, 10, Recorder::record, &r);
    const long cores = get_nb_cpu_cores();
    ASSERT_GE(k, 1);
    EXPECT_LE(k, std::min(cores, 64L));
    std::vector<std::pair<size_t, size_t>> s = r.sorted();
    ASSERT_EQ(s.size(), (size_t)k);
    size_t at = begin;
    const size_t q = (end - begin) / k, rem = (end - begin) % k;
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].first, at);
        EXPECT_EQ(s[i].second - s[i].first, q + (i < rem ? 1 : 0)) << "slice " << i;
        at = s[i].second;
    }
    EXPECT_EQ(at, end);
}

namespace {

/* Counts the slice threads alive at once that are not one of the callers. */
thread_local bool is_caller = false;
std::atomic<int> extra_alive{0};
std::atomic<int> extra_peak{0};

void count_extra(size_t, size_t, void *) {
    if (is_caller) return;
    int now = ++extra_alive;
    int peak = extra_peak.load();
    while (now > peak && !extra_peak.compare_exchange_weak(peak, now)) {
    }
    /* stay alive a little, so concurrent calls overlap: a sleep, not a
     * count of yields (on a machine busy with other work each yield can
     * give the core away for a whole time slice, and the test ran for
     * minutes) */
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --extra_alive;
}

}  // namespace

TEST(ParallelFor, ConcurrentCallsShareOneBudgetOfCores) {
    const long cores = get_nb_cpu_cores();
    constexpr int CALLERS = 8;
    extra_alive = 0;
    extra_peak = 0;
    std::latch go(CALLERS);
    std::vector<std::thread> callers;
    std::atomic<int> slices{0};
    for (int i = 0; i < CALLERS; i++)
        callers.emplace_back([&] {
            is_caller = true;
            go.arrive_and_wait();
            for (int round = 0; round < 20; round++) slices += n_parallel_for(0, 256, 1, count_extra, nullptr);
        });
    for (std::thread &t : callers) t.join();
    EXPECT_LE(extra_peak.load(), cores - 1);
    EXPECT_GE(slices.load(), CALLERS * 20);
    /* the whole budget is back: one call alone gets every core again */
    Recorder r;
    EXPECT_EQ(n_parallel_for(0, 1000, 1, Recorder::record, &r), (int)std::min(cores, 64L));
}

TEST(ParallelTeam, TeamOfFourSplitsTenIndicesThreeThreeTwoTwo) {
    N_PARALLEL_TEAM *team = n_parallel_team_new(4);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(n_parallel_team_size(team), 4u);
    Recorder r;
    EXPECT_EQ(n_parallel_team_run(team, 0, 10, 1, Recorder::record, &r), 4);
    EXPECT_EQ(r.sorted(), (std::vector<std::pair<size_t, size_t>>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    EXPECT_EQ(r.threads.size(), 4u);
    EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 1u);  // the caller took a slice
    n_parallel_team_free(&team);
    EXPECT_EQ(team, nullptr);
}

TEST(ParallelTeam, MoreWorkersThanGrainsUseOneSlicePerGrain) {
    N_PARALLEL_TEAM *team = n_parallel_team_new(8);
    ASSERT_NE(team, nullptr);
    for (int run = 0; run < 50; run++) {  // the idle workers count down every time
        Recorder r;
        ASSERT_EQ(n_parallel_team_run(team, 0, 30, 10, Recorder::record, &r), 3);
        ASSERT_EQ(r.sorted(), (std::vector<std::pair<size_t, size_t>>{{0, 10}, {10, 20}, {20, 30}}));
    }
    n_parallel_team_free(&team);
}

TEST(ParallelTeam, SizesAreClampedAndASingleTeamRunsOnTheCaller) {
    N_PARALLEL_TEAM *one = n_parallel_team_new(1);
    ASSERT_NE(one, nullptr);
    Recorder r;
    EXPECT_EQ(n_parallel_team_run(one, 0, 100, 1, Recorder::record, &r), 1);
    EXPECT_EQ(r.sorted(), (std::vector<std::pair<size_t, size_t>>{{0, 100}}));
    EXPECT_EQ(r.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    n_parallel_team_free(&one);

    N_PARALLEL_TEAM *big = n_parallel_team_new(1000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(n_parallel_team_size(big), 256u);
    n_parallel_team_free(&big);

    N_PARALLEL_TEAM *fit = n_parallel_team_new(0);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(n_parallel_team_size(fit), (size_t)std::min(get_nb_cpu_cores(), 256L));
    n_parallel_team_free(&fit);

    EXPECT_EQ(n_parallel_team_size(nullptr), 0u);
    Recorder none;
    EXPECT_EQ(n_parallel_team_run(nullptr, 0, 100, 1, Recorder::record, &none), 1);
    N_PARALLEL_TEAM *null_team = nullptr;
    n_parallel_team_free(&null_team);
    n_parallel_team_free(nullptr);
}

namespace {

struct Nested {
    N_PARALLEL_TEAM *team;
    std::atomic<int> inner_results{0};
    std::atomic<int> inner_on_other_thread{0};
    std::atomic<size_t> inner_indices{0};
};

void run_inner(size_t begin, size_t end, void *user) {
    static_cast<Nested *>(user)->inner_indices += end - begin;
}

void run_outer(size_t begin, size_t end, void *user) {
    Nested *n = static_cast<Nested *>(user);
    const std::thread::id self = std::this_thread::get_id();
    struct Probe {
        Nested *n;
        std::thread::id self;
    } probe{n, self};
    n->inner_results += n_parallel_team_run(
        n->team, begin * 100, end * 100, 1,
        [](size_t b, size_t e, void *u) {
            Probe *p = static_cast<Probe *>(u);
            if (std::this_thread::get_id() != p->self) p->n->inner_on_other_thread++;
            run_inner(b, e, p->n);
        },
        &probe);
}

}  // namespace

TEST(ParallelTeam, ASliceRunningItsOwnTeamAgainRunsInline) {
    N_PARALLEL_TEAM *team = n_parallel_team_new(3);
    ASSERT_NE(team, nullptr);
    Nested n;
    n.team = team;
    ASSERT_EQ(n_parallel_team_run(team, 0, 3, 1, run_outer, &n), 3);
    EXPECT_EQ(n.inner_results, 3);  // each inner run returned 1
    EXPECT_EQ(n.inner_on_other_thread, 0);
    EXPECT_EQ(n.inner_indices, 300u);
    n_parallel_team_free(&team);
}

namespace {

/* A slice of team A runs team B, then team A again: the second inner run
 * must still be seen as nested in A (a plain call), not wait for A's run
 * to end, which is the one it is part of. */
struct TwoTeams {
    N_PARALLEL_TEAM *a;
    N_PARALLEL_TEAM *b;
    std::atomic<int> inner_a_results{0};
};

void run_b_then_a(size_t begin, size_t end, void *user) {
    TwoTeams *t = static_cast<TwoTeams *>(user);
    auto nothing = [](size_t, size_t, void *) {};
    n_parallel_team_run(t->b, 0, 100, 1, nothing, nullptr);
    t->inner_a_results += n_parallel_team_run(t->a, begin, end + 100, 1, nothing, nullptr);
}

}  // namespace

TEST(ParallelTeam, AnotherTeamRunInsideASliceKeepsTheOuterTeamNested) {
    TwoTeams t;
    t.a = n_parallel_team_new(2);
    t.b = n_parallel_team_new(2);
    ASSERT_NE(t.a, nullptr);
    ASSERT_NE(t.b, nullptr);
    EXPECT_EQ(n_parallel_team_run(t.a, 0, 2, 1, run_b_then_a, &t), 2);
    EXPECT_EQ(t.inner_a_results, 2);
    n_parallel_team_free(&t.a);
    n_parallel_team_free(&t.b);
}

TEST(ParallelTeam, RunsFromSeveralThreadsTakeTurns) {
    N_PARALLEL_TEAM *team = n_parallel_team_new(4);
    ASSERT_NE(team, nullptr);
    std::atomic<size_t> total{0};
    auto add = [](size_t b, size_t e, void *u) { *static_cast<std::atomic<size_t> *>(u) += e - b; };
    std::vector<std::thread> runners;
    for (int t = 0; t < 4; t++)
        runners.emplace_back([&] {
            for (int i = 0; i < 100; i++) n_parallel_team_run(team, 0, 1000, 1, add, &total);
        });
    for (std::thread &t : runners) t.join();
    EXPECT_EQ(total.load(), 4u * 100u * 1000u);
    n_parallel_team_free(&team);
}

TEST(CpuCounts, PhysicalCoresFromTheTopologyOrTheOnlineCount) {
    const long online = get_nb_cpu_cores();
    ASSERT_GE(online, 1);
    TempWorkdir dir;
    n_parallel_set_sysfs_cpu_root(dir.path().c_str());
    EXPECT_EQ(get_nb_cpu_physical_cores(), online);  // no topology files at all

    /* pairs of hyper-threads: cpu 2i and 2i+1 share a core listed as "2i-2i+1" */
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < configured; cpu++) {
        const long first = cpu - cpu % 2;
        std::string list = std::to_string(first) + (first + 1 < configured ? "-" + std::to_string(first + 1) : "");
        TempWorkdir::write("cpu" + std::to_string(cpu) + "/topology/thread_siblings_list", list + "\n");
    }
    EXPECT_EQ(get_nb_cpu_physical_cores(), (configured + 1) / 2);
    n_parallel_set_sysfs_cpu_root(nullptr);
    EXPECT_GE(get_nb_cpu_physical_cores(), 1);
    EXPECT_LE(get_nb_cpu_physical_cores(), online > 0 ? std::max(online, configured) : configured);
}
