/* Icon cache: a hit over 200 cached paths against std::unordered_map<
 * std::string, ALLEGRO_BITMAP*> lookups of the same paths, and a remembered
 * failure against one stat() of the path (what the cache saves on every
 * frame a window asks for a missing icon). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "ui/icon_cache.h"

namespace {

constexpr int PATHS = 200;
ALLEGRO_BITMAP *g_bmp = nullptr;

/* Every cached path "resolves" to one shared in-memory picture file. */
std::string g_png;
const char *resolve_all(const char *rel, char *buf, size_t size) {
    if (std::string(rel).find("missing") != std::string::npos) return nullptr;
    std::snprintf(buf, size, "%s", g_png.c_str());
    return buf;
}
int fixed_generation(void) { return 7; }

std::vector<std::string> paths() {
    std::vector<std::string> v;
    for (int i = 0; i < PATHS; i++) v.push_back("icons/weapons/item_" + std::to_string(i) + ".png");
    return v;
}

void BM_cache_hit(benchmark::State &state) {
    auto ps = paths();
    for (auto &p : ps) icon_cache_get(p.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(icon_cache_get(ps[i].c_str()));
        i = (i + 1) % ps.size();
    }
}
BENCHMARK(BM_cache_hit);

void BM_map_hit(benchmark::State &state) {
    auto ps = paths();
    std::unordered_map<std::string, ALLEGRO_BITMAP *> m;
    for (auto &p : ps) m[p] = g_bmp;
    size_t i = 0;
    for (auto _ : state) {
        /* A window asks with a C string, so the map builds its key. */
        benchmark::DoNotOptimize(m.find(ps[i].c_str()));
        i = (i + 1) % ps.size();
    }
}
BENCHMARK(BM_map_hit);

void BM_cache_known_failure(benchmark::State &state) {
    const char *p = "icons/status/missing_effect.png";
    icon_cache_get(p);
    for (auto _ : state) benchmark::DoNotOptimize(icon_cache_get(p));
}
BENCHMARK(BM_cache_known_failure);

void BM_stat_missing(benchmark::State &state) {
    const char *p = "assets/icons/status/missing_effect.png";
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(stat(p, &st));
}
BENCHMARK(BM_stat_missing);

}  // namespace

int main(int argc, char **argv) {
    al_init();
    al_init_image_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_bmp = al_create_bitmap(4, 4);
    char tmpl[] = "/tmp/vaskoro_icon_bench_XXXXXX";
    g_png = std::string(mkdtemp(tmpl)) + "/icon.png";
    al_save_bitmap(g_png.c_str(), g_bmp);
    icon_cache_set_resolver(resolve_all, fixed_generation);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nIcon cache against the alternatives (lower is faster for the cache):\n");
    bench::print_ratio("hit vs unordered_map find", reporter.seconds("BM_cache_hit"),
                       reporter.seconds("BM_map_hit"), bench::NS);
    bench::print_ratio("known failure vs one stat()", reporter.seconds("BM_cache_known_failure"),
                       reporter.seconds("BM_stat_missing"), bench::NS);
    icon_cache_destroy();
    std::remove(g_png.c_str());
    al_destroy_bitmap(g_bmp);
    return 0;
}
