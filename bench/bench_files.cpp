/* File utilities, random bytes, the ring stack and the point trees against
 * named alternatives, ratios printed after one run:
 * - n_file_copy_verified of a 256 MiB file against `cp` then `cmp`, and
 *   against `cp`, `sync FILE`, `cmp` (our copy syncs the part file to disk
 *   before it compares, which plain cp does not); warm page cache;
 * - n_file_same_content against `cmp -s` on two equal 256 MiB files;
 * - n_random_bytes against OpenSSL's RAND_bytes, 32 B and 1 MiB requests;
 * - stack_push_i32 / stack_pop_i32 against boost::circular_buffer<int32_t>;
 * - quadtree and octree insert and exact search of 10^6 random points
 *   against boost::geometry::index::rtree (quadratic<16>) inserts and point
 *   queries. The tools run through posix_spawnp, no shell. */
#include <fcntl.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/circular_buffer.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_random.h"
#include "vaskoro/n_stack.h"
#include "vaskoro/n_trees.h"

// Writes two equal files into a fresh temporary directory, times each library routine beside its
// rival, then removes the directory and prints the time ratios. The file benchmarks share that
// directory: "src" and "same" are only read, while "dst" is deleted before each copy. The tree
// benchmarks share one fixed set of random points, so both sides insert and look up identical
// data. Benchmarks register themselves before main starts, and main later fetches their times by
// run name, so names, arguments and iteration counts must agree with the strings built there.
extern char **environ;

namespace {

namespace fs = std::filesystem;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// make_files writes whole blocks, so this has to be a multiple of N_FILE_BLOCK_SIZE; otherwise the
// files come out longer and the size check after each copy fails.
constexpr size_t kFileBytes = size_t{256} << 20;
constexpr int kFileIterations = 3;
constexpr int kPoints = 1000000;
constexpr int kTreeIterations = 3;
constexpr size_t kRingSlots = 1024;
// Must fit in the ring at once, as a whole batch is pushed before the first pop: 1000 is below
// both the 1024 slots of the stack and the 1023 of the circular buffer.
constexpr int kRingBatch = 1000;

/* The bench's files: a directory under /tmp, removed at the end. */
std::string g_dir;
std::string path_of(const char *name) { return g_dir + "/" + name; }

/* Runs argv (no shell), output to /dev/null; true on exit status 0. */
bool run_tool(std::vector<std::string> args) {
    // argv points into the strings of args, which is taken by value so that they are writable and
    // outlive the spawn. The closing null pointer marks the end of the list.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so the tools' error messages still reach the bench's own
    // stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Looks the tool up in PATH and returns an error number instead of setting errno; nonzero
    // means that no child has to be waited for.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Reaps the child and blocks until it ends, so the tool's whole run falls within the caller's
    // timing. Death by a signal counts as failure, as does any nonzero status, such as the 1 that
    // cmp gives for differing files.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* ---- files ---- */

void BM_n_file_copy_verified(benchmark::State &state) {
    std::string src = path_of("src"), dst = path_of("dst");
    for (auto _ : state) {
        state.PauseTiming();
        // Makes each pass create its target anew rather than overwrite the last one, off the
        // clock. A missing file, as on the first pass, is no error for fs::remove.
        fs::remove(dst);
        state.ResumeTiming();
        size_t copied = 0;
        if (!n_file_copy_verified(src.c_str(), dst.c_str(), &copied) || copied != kFileBytes)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The steps are chained with &&, so a failed cp skips the rest. The time includes starting two
// processes, or three with sync_file, where sync sits between copy and compare.
void copy_with_tools(benchmark::State &state, bool sync_file) {
    std::string src = path_of("src"), dst = path_of("dst");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dst);
        state.ResumeTiming();
        bool ok = run_tool({"cp", src, dst}) && (!sync_file || run_tool({"sync", dst})) &&
                  run_tool({"cmp", "-s", src, dst});
        if (!ok) state.SkipWithError("cp/cmp failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
void BM_cp_cmp(benchmark::State &state) { copy_with_tools(state, false); }
void BM_cp_sync_cmp(benchmark::State &state) { copy_with_tools(state, true); }

// The files are equal, so no early mismatch can end the comparison and cut the work short.
void BM_n_file_same_content(benchmark::State &state) {
    std::string a = path_of("src"), b = path_of("same");
    for (auto _ : state)
        if (!n_file_same_content(a.c_str(), b.c_str())) state.SkipWithError("differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// With -s cmp prints nothing and answers through its exit status alone.
void BM_cmp(benchmark::State &state) {
    std::string a = path_of("src"), b = path_of("same");
    for (auto _ : state)
        if (!run_tool({"cmp", "-s", a, b})) state.SkipWithError("differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Wall time is used because cp, sync and cmp work in child processes while this one merely waits.
// It also adds "/real_time" to the run name, after the iteration count.
BENCHMARK(BM_n_file_copy_verified)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cp_cmp)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cp_sync_cmp)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_n_file_same_content)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cmp)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

/* ---- random bytes ---- */

const std::vector<long> kRandomSizes = {32, 1 << 20};

void BM_n_random_bytes(benchmark::State &state) {
    std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Success is 0 here but 1 for RAND_bytes below, hence the opposite checks.
        if (n_random_bytes(buf.data(), buf.size()) != 0) state.SkipWithError("n_random_bytes failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RAND_bytes(benchmark::State &state) {
    std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // RAND_bytes takes its length as an int; the largest request, 1048576, fits.
        if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) state.SkipWithError("RAND_bytes failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Gives one run per size, named with "/32" and "/1048576". kRandomSizes is defined higher up in
// the same file, so it is initialized before this registration reads it.
BENCHMARK(BM_n_random_bytes)->ArgsProduct({kRandomSizes});
BENCHMARK(BM_RAND_bytes)->ArgsProduct({kRandomSizes});

/* ---- ring stack: a batch pushed, then popped, per iteration ---- */

void BM_stack_i32(benchmark::State &state) {
    // Made once outside the loop, so allocation isn't timed. Each iteration pops as many values as
    // it pushed and leaves the ring as it found it.
    STACK *s = new_stack(kRingSlots);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRingBatch; i++) stack_push_i32(s, i);
        uint8_t st;
        // The status in st is not read, since each pop has a push of the same batch behind it.
        // Summing the values gives the pops a result that is used.
        for (int i = 0; i < kRingBatch; i++) sum += stack_pop_i32(s, &st);
    }
    benchmark::DoNotOptimize(sum);
    delete_stack(&s);
    state.SetItemsProcessed(state.iterations() * kRingBatch);
}

void BM_circular_buffer(benchmark::State &state) {
    // A full circular_buffer overwrites its oldest element on push_back. A batch above 1023 would
    // thus lose values, and the pop loop would then run into an empty buffer.
    boost::circular_buffer<int32_t> ring(kRingSlots - 1);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRingBatch; i++) ring.push_back(i);
        for (int i = 0; i < kRingBatch; i++) {
            // pop_front returns nothing, so the value is read first; taking from the front yields
            // the oldest element.
            sum += ring.front();
            ring.pop_front();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRingBatch);
}

BENCHMARK(BM_stack_i32);
BENCHMARK(BM_circular_buffer);

/* ---- point trees ---- */

struct Pt3 {
    int x, y, z;
};
// Built on the first call and kept for the rest of the run. The fixed seed repeats the same points
// in each run, with coordinates from 0 to 16777216 inclusive; the 2-D trees use x and y only.
const std::vector<Pt3> &points() {
    static std::vector<Pt3> pts = [] {
        std::vector<Pt3> p(kPoints);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> coord(0, 1 << 24);
        for (Pt3 &q : p) q = {coord(rng), coord(rng), coord(rng)};
        return p;
    }();
    return pts;
}

// Sets the integer member, matching the COORD_INT both trees are created with.
COORD_VALUE ci(int v) {
    COORD_VALUE c;
    c.i = v;
    return c;
}
POINT3D p3(const Pt3 &q) {
    POINT3D p;
    p.x = ci(q.x);
    p.y = ci(q.y);
    p.z = ci(q.z);
    return p;
}

using BPoint2 = bg::model::point<int, 2, bg::cs::cartesian>;
using BPoint3 = bg::model::point<int, 3, bg::cs::cartesian>;
using RTree2 = bgi::rtree<BPoint2, bgi::quadratic<16>>;
using RTree3 = bgi::rtree<BPoint3, bgi::quadratic<16>>;

// The root goes in by address so that insert can set it. The caller owns the result and releases
// it in two steps: free_quadtree on the root, then free on the tree itself.
QUADTREE *build_quadtree() {
    QUADTREE *qt = create_quadtree(COORD_INT);
    for (const Pt3 &q : points()) insert(qt, &qt->root, ci(q.x), ci(q.y), nullptr);
    return qt;
}
// Unlike the quadtree, this is released by the single call free_octree.
OCTREE *build_octree() {
    OCTREE *o = create_octree(COORD_INT);
    for (const Pt3 &q : points()) insert_octree(o, p3(q), nullptr);
    return o;
}

void BM_quadtree_insert(benchmark::State &state) {
    for (auto _ : state) {
        QUADTREE *qt = build_quadtree();
        // Only building is measured; tearing the tree down is kept off the clock.
        state.PauseTiming();
        free_quadtree(qt->root);
        free(qt);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_rtree2_insert(benchmark::State &state) {
    for (auto _ : state) {
        RTree2 t;
        for (const Pt3 &q : points()) t.insert(BPoint2(q.x, q.y));
        benchmark::DoNotOptimize(t.size());
        state.PauseTiming();
        // Emptied while the clock is stopped, because the destructor runs at the end of the loop
        // body, after timing has resumed, and would otherwise add the teardown to the insert time.
        t.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
// The tree is built before the loop, so only searches are timed. Each point searched for was
// inserted, so three iterations must find 3000000; any other total marks the run as failed.
void BM_quadtree_search(benchmark::State &state) {
    QUADTREE *qt = build_quadtree();
    size_t found = 0;
    for (auto _ : state)
        for (const Pt3 &q : points()) found += search(qt, qt->root, ci(q.x), ci(q.y)) != nullptr;
    if (found != static_cast<size_t>(state.iterations()) * kPoints) state.SkipWithError("a point was not found");
    free_quadtree(qt->root);
    free(qt);
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_rtree2_search(benchmark::State &state) {
    RTree2 t;
    for (const Pt3 &q : points()) t.insert(BPoint2(q.x, q.y));
    size_t found = 0;
    // Reused across queries: clear keeps the capacity, so the rival isn't charged an allocation
    // per look-up.
    std::vector<BPoint2> hits;
    for (auto _ : state)
        for (const Pt3 &q : points()) {
            hits.clear();
            // Between two points, intersects holds only when they are equal, which makes this an
            // exact search.
            t.query(bgi::intersects(BPoint2(q.x, q.y)), std::back_inserter(hits));
            // Adds one per query however many hits come back, so repeated points can't push the
            // total past the expected count.
            found += !hits.empty();
        }
    if (found != static_cast<size_t>(state.iterations()) * kPoints) state.SkipWithError("a point was not found");
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_octree_insert(benchmark::State &state) {
    for (auto _ : state) {
        OCTREE *o = build_octree();
        state.PauseTiming();
        free_octree(o);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_rtree3_insert(benchmark::State &state) {
    for (auto _ : state) {
        RTree3 t;
        for (const Pt3 &q : points()) t.insert(BPoint3(q.x, q.y, q.z));
        benchmark::DoNotOptimize(t.size());
        state.PauseTiming();
        // Same reason as in the 2-D case: the destructor at the end of the body should find
        // nothing left to free.
        t.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_octree_search(benchmark::State &state) {
    OCTREE *o = build_octree();
    size_t found = 0;
    for (auto _ : state)
        for (const Pt3 &q : points()) found += search_octree(o, p3(q)) != nullptr;
    if (found != static_cast<size_t>(state.iterations()) * kPoints) state.SkipWithError("a point was not found");
    free_octree(o);
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_rtree3_search(benchmark::State &state) {
    RTree3 t;
    for (const Pt3 &q : points()) t.insert(BPoint3(q.x, q.y, q.z));
    size_t found = 0;
    std::vector<BPoint3> hits;
    for (auto _ : state)
        for (const Pt3 &q : points()) {
            hits.clear();
            // The 3-D form of the exact point query, compared on all three coordinates.
            t.query(bgi::intersects(BPoint3(q.x, q.y, q.z)), std::back_inserter(hits));
            found += !hits.empty();
        }
    if (found != static_cast<size_t>(state.iterations()) * kPoints) state.SkipWithError("a point was not found");
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The tree runs have a fixed count but no real-time setting, so their names end in "/iterations:3"
// alone, which is what TREE_RUN holds.
BENCHMARK(BM_quadtree_insert)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtree2_insert)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quadtree_search)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtree2_search)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_octree_insert)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtree3_insert)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_octree_search)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rtree3_search)->Iterations(kTreeIterations)->Unit(benchmark::kMillisecond);

/* The source file of random bytes, an equal copy, both read once so the page
 * cache is warm. */
bool make_files() {
    std::vector<unsigned char> block(N_FILE_BLOCK_SIZE);
    std::mt19937 rng(3);
    FILE *a = fopen(path_of("src").c_str(), "wb");
    FILE *b = fopen(path_of("same").c_str(), "wb");
    if (!a || !b) return false;
    for (size_t done = 0; done < kFileBytes; done += block.size()) {
        // Keeps the low 8 bits of each 32-bit random number. The block is refilled every round and
        // written to both files, which makes them equal without repeating one block.
        for (unsigned char &c : block) c = static_cast<unsigned char>(rng());
        fwrite(block.data(), 1, block.size(), a);
        fwrite(block.data(), 1, block.size(), b);
    }
    // Closing flushes buffered data, so a write that fails late, for example on a full disk, shows
    // up here.
    bool ok = fclose(a) == 0;
    // fclose stands left of && so that the second file is closed even if closing the first failed.
    ok = fclose(b) == 0 && ok;
    // Checks that the copies match and, by reading them, warms the page cache for the benchmarks.
    return ok && n_file_same_content(path_of("src").c_str(), path_of("same").c_str());
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vaskoro_bench_files_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // path_of builds on g_dir, so it has to be set before make_files or any benchmark runs.
    g_dir = tmpl;
    if (!make_files()) {
        std::fprintf(stderr, "bench_files: cannot write the 256 MiB files under %s\n", tmpl);
        fs::remove_all(g_dir);
        return 1;
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times are already held by the reporter, so the files can go before anything is printed.
    fs::remove_all(g_dir);

    /* Runs with a fixed iteration count carry it (and real time) in their name. */
#define FILE_RUN "/iterations:3/real_time"
#define TREE_RUN "/iterations:3"
    // The suffixes are literals that the compiler joins to the benchmark names, so they can't
    // follow the constants. This stops the build when a count changes without them.
    static_assert(kFileIterations == 3 && kTreeIterations == 3, "the run names above carry the counts");
    auto s = [&](const char *name) { return reporter.seconds(name); };
    std::printf("\nTime ratios, ours / theirs (below 1: ours faster):\n");
    bench::print_ratio("copy_verified vs cp+cmp 256 MiB", s("BM_n_file_copy_verified" FILE_RUN), s("BM_cp_cmp" FILE_RUN), bench::MS, 44);
    bench::print_ratio("copy_verified vs cp+sync+cmp 256 MiB", s("BM_n_file_copy_verified" FILE_RUN), s("BM_cp_sync_cmp" FILE_RUN),
                       bench::MS, 44);
    bench::print_ratio("same_content vs cmp -s 256 MiB", s("BM_n_file_same_content" FILE_RUN), s("BM_cmp" FILE_RUN), bench::MS, 44);
    // These runs have no fixed iteration count, so their names carry only the size, as in
    // "BM_RAND_bytes/32".
    for (long size : kRandomSizes) {
        std::string arg = "/" + std::to_string(size);
        bench::print_ratio("n_random_bytes vs RAND_bytes " + std::to_string(size) + " B",
                           reporter.seconds("BM_n_random_bytes" + arg), reporter.seconds("BM_RAND_bytes" + arg),
                           bench::US, 44);
    }
    // One iteration is a whole batch, so the times shown are for 1000 pushes plus 1000 pops, not
    // for a single operation.
    bench::print_ratio("stack push+pop i32 vs circular_buffer (x1000)", s("BM_stack_i32"), s("BM_circular_buffer"),
                       bench::US, 44);
    bench::print_ratio("quadtree insert 1e6 vs rtree 2-D", s("BM_quadtree_insert" TREE_RUN), s("BM_rtree2_insert" TREE_RUN), bench::MS, 44);
    bench::print_ratio("quadtree search 1e6 vs rtree 2-D", s("BM_quadtree_search" TREE_RUN), s("BM_rtree2_search" TREE_RUN), bench::MS, 44);
    bench::print_ratio("octree insert 1e6 vs rtree 3-D", s("BM_octree_insert" TREE_RUN), s("BM_rtree3_insert" TREE_RUN), bench::MS, 44);
    bench::print_ratio("octree search 1e6 vs rtree 3-D", s("BM_octree_search" TREE_RUN), s("BM_rtree3_search" TREE_RUN), bench::MS, 44);
    benchmark::Shutdown();
    return 0;
}
