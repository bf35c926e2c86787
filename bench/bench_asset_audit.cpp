/* The content audit: its reference set against std::unordered_set on the
 * same 100,000 asset-relative paths (insert all, then as many lookups, half
 * present), printing our time over theirs; and whole audit runs over
 * generated trees of 2,000 and 20,000 files, printing both times (the
 * orphan scan should grow linearly with the tree). */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "asset_audit.h"
#include "asset_audit_internal.h"
#include "bench_util.h"
#include "vaskoro/n_log.h"

namespace {

constexpr int PATH_COUNT = 100000;

const std::vector<std::string> &paths() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v;
        for (int i = 0; i < PATH_COUNT; i++) v.push_back("sounds/ambient/zone" + std::to_string(i % 97) + "/clip_" +
                                                         std::to_string(i) + ".ogg");
        return v;
    }();
    return p;
}

/* Half of the lookups name inserted paths, half paths never inserted. */
const std::vector<std::string> &probes() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v;
        for (int i = 0; i < PATH_COUNT; i++)
            v.push_back(i % 2 ? paths()[static_cast<size_t>(i)] : "icons/missing/" + std::to_string(i) + ".png");
        return v;
    }();
    return p;
}

void BM_refset(benchmark::State &state) {
    for (auto _ : state) {
        RefSet s;
        refset_init(&s);
        for (const std::string &p : paths()) refset_add(&s, p.c_str());
        size_t hits = 0;
        for (const std::string &p : probes()) hits += refset_has(&s, p.c_str());
        benchmark::DoNotOptimize(hits);
        refset_free(&s);
    }
}

void BM_unordered_set(benchmark::State &state) {
    for (auto _ : state) {
        std::unordered_set<std::string> s;
        for (const std::string &p : paths()) s.insert(p);
        size_t hits = 0;
        for (const std::string &p : probes()) hits += s.count(p);
        benchmark::DoNotOptimize(hits);
    }
}

/* A tree of about `files` files: weapons each with a sprite directory,
 * icon and sound, and loose sounds the orphan scan reports. */
std::string make_tree(int files) {
    char tmpl[] = "/tmp/vaskoro_audit_bench_XXXXXX";
    std::string root = mkdtemp(tmpl);
    namespace fs = std::filesystem;
    auto put = [&](const std::string &rel, const std::string &text) {
        fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    int weapons = std::min(files / 8, 250); /* the weapon table holds 256 */
    for (int i = 0; i < weapons; i++) {
        std::string id = "w" + std::to_string(i);
        put("weapons/" + id + ".json", R"({"type": "weapon", "id": ")" + id + R"(", "sounds": {"hit": "sounds/)" +
                                             id + R"(.ogg"}})");
        put("weapons/" + id + "/" + id + "_walk_s.png", "x");
        put("icons/weapons/" + id + ".png", "x");
        put("sounds/" + id + ".ogg", "x");
    }
    for (int i = weapons * 4; i < files; i++) put("sounds/loose/" + std::to_string(i % 50) + "/s" + std::to_string(i) + ".ogg", "x");
    return root;
}

/* The generated trees, removed when the run ends. */
std::string roots[2];

void BM_audit_run(benchmark::State &state) {
    int slot = state.range(0) == 2000 ? 0 : 1;
    if (roots[slot].empty()) roots[slot] = make_tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AuditReport r;
        audit_run(roots[slot].c_str(), &r);
        benchmark::DoNotOptimize(r.count);
        audit_report_destroy(&r);
    }
}

BENCHMARK(BM_refset)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_unordered_set)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_audit_run)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv) {
    set_log_level(LOG_ERR);
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nRefSet / std::unordered_set<std::string>, %d paths inserted, %d looked up (half present):\n",
           PATH_COUNT, PATH_COUNT);
    bench::print_ratio("insert + lookup", reporter.seconds("BM_refset"), reporter.seconds("BM_unordered_set"),
                       bench::MS, 16);
    double small = reporter.seconds("BM_audit_run/2000"), large = reporter.seconds("BM_audit_run/20000");
    printf("audit_run: 2,000 files %.1f ms, 20,000 files %.1f ms (x%.2f for 10x the files)\n", small * 1e3,
           large * 1e3, bench::ratio_of(large, small));
    for (const std::string &r : roots)
        if (!r.empty()) std::filesystem::remove_all(r);
    benchmark::Shutdown();
    return 0;
}
