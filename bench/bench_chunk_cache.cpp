// Chunk data from the server into the cache, against the libraries under
// it: chunk_parse_and_store on a typical sample-world chunk and on the
// densest chunk the format holds (every list full, two segments a tile),
// plain and compressed, vs bare cJSON_Parse + cJSON_Delete (and zlib
// uncompress first for the compressed ones) on the same bytes; printed as ms
// per chunk, the ratio, and how many chunks fit the default 6 ms parse
// budget. Also cache lookups, hits and misses, after 10,000 store/evict
// cycles against std::unordered_map<uint64_t, int> on the same key sequence.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "lighting.h"
#include "map_chunk.h"
#include "render/map_renderer.h"
#include "render/map/map_renderer_internal.h"
#include "vaskoro/n_zlib.h"

namespace {

// The least time in seconds that each benchmark is repeated for.
constexpr double MIN_TIME = 0.3;
constexpr double BUDGET_MS = 6.0;

/* Every list at its limit, every tile with two segments and all layers set. */
std::string densest_json() {
    Chunk *c = new Chunk();
    c->cx = 0;
    c->cy = 0;
    c->format_version = 2;
    c->revision = 12;
    c->slope_threshold = 2;
    for (int t = 0; t < CHUNK_TILES; t++) {
        // Ground ids run from 0 to 11, within the tileset count of 12 that main puts in the map's
        // meta. Change the two together.
        c->ground[t] = t % 12;
        c->overlay[t] = t % 7;
        c->collision[t] = t % 19 == 0;
        c->music[t] = t % 5;
        // Cycles through -1, 0 and 1, so all three values appear in the text.
        c->tile_safe[t] = static_cast<int8_t>(t % 3 - 1);
        c->tile_dark[t] = static_cast<int8_t>(t % 2);
        c->segments[t].count = 2;
        // Tile 13, for example, gets {0, 2, 1, -1} and {6, 13, -1, 1}.
        c->segments[t].segs[0] = TileSegment{0, 1 + t % 4, t % 12, -1};
        c->segments[t].segs[1] = TileSegment{6, 8 + t % 8, -1, t % 12};
    }
    snprintf(c->chunk_name, sizeof(c->chunk_name), "The Densest Chunk Of Them All");
    c->num_travel_points = CHUNK_MAX_TRAVEL_POINTS;
    for (int i = 0; i < CHUNK_MAX_TRAVEL_POINTS; i++) {
        TravelPoint *tp = &c->travel_points[i];
        tp->tile_x = i;
        tp->width = tp->height = 1;
        snprintf(tp->target_map, sizeof(tp->target_map), "dungeon_level_%d", i);
    }
    c->num_spawn_points = CHUNK_MAX_SPAWN_POINTS;
    for (int i = 0; i < CHUNK_MAX_SPAWN_POINTS; i++) {
        SpawnPoint *sp = &c->spawn_points[i];
        snprintf(sp->id, sizeof(sp->id), "spawn_%d", i);
        snprintf(sp->type, sizeof(sp->type), "enemy");
        snprintf(sp->entity_id, sizeof(sp->entity_id), "goblin_warrior_%d", i % 4);
        sp->num_patrol = SPAWN_MAX_PATROL;
        for (int k = 0; k < SPAWN_MAX_PATROL; k++) sp->patrol[k] = PatrolPoint{k, i % 32};
    }
    c->num_static_objects = CHUNK_MAX_STATIC_OBJECTS;
    for (int i = 0; i < CHUNK_MAX_STATIC_OBJECTS; i++) {
        StaticObject *so = &c->static_objects[i];
        snprintf(so->id, sizeof(so->id), "so_%d", i);
        snprintf(so->object_id, sizeof(so->object_id), "tree_oak_%d", i % 7);
        // Fills rows of 32 tiles: object 70 stands at (6, 2).
        so->tile_x = i % 32;
        so->tile_y = i / 32;
        snprintf(so->iso_dir, sizeof(so->iso_dir), "%s", DIR_NAMES[i % 8]);
    }
    c->num_emitters = CHUNK_MAX_EMITTERS;
    for (int i = 0; i < CHUNK_MAX_EMITTERS; i++) {
        ChunkEmitter *em = &c->emitters[i];
        snprintf(em->def_id, sizeof(em->def_id), "torch_flame_%d", i % 5);
        em->tile_x = i % 32;
        em->tile_y = i / 32;
        em->offset_z = 1.25;
        em->scale = 1.0;
        em->active = 1;
    }
    c->num_map_objects = CHUNK_MAX_MAP_OBJECTS;
    for (int i = 0; i < CHUNK_MAX_MAP_OBJECTS; i++) {
        MapObject *mo = &c->map_objects[i];
        snprintf(mo->id, sizeof(mo->id), "obj_%d", i);
        mo->type = i % IOBJ_TYPE_COUNT;
        mo->tile_x = i % 32;
        mo->tile_y = i / 2;
        snprintf(mo->iso_dir, sizeof(mo->iso_dir), "s");
        mo->loot_count = MAP_OBJECT_MAX_LOOT;
        for (int k = 0; k < MAP_OBJECT_MAX_LOOT; k++) {
            snprintf(mo->loot_table[k].item_id, sizeof(mo->loot_table[k].item_id), "potion_%d", k);
            mo->loot_table[k].weight = mo->loot_table[k].min_qty = mo->loot_table[k].max_qty = 1;
        }
    }
    // Going through map_chunk_to_json gives the parser text in the game's own chunk format, with
    // no hand-written JSON to keep in step.
    N_STR *s = map_chunk_to_json(c);
    std::string out(s->data, s->written);
    free_nstr(&s);
    // Releases what the chunk holds before delete frees the structure itself.
    chunk_release(c);
    delete c;
    return out;
}

// One chunk in both forms it can arrive in. cx and cy are the coordinates it is stored under;
// zipped is filled in main from text before the benchmarks are registered.
struct Payload {
    std::string name;
    int cx, cy;
    std::string text;
    std::string zipped; /* zip_nstr form */
};

// The lambdas keep the pointer and run much later, so the payload must stay at its address until
// the benchmarks have finished.
void register_parse(const Payload *p) {
    benchmark::RegisterBenchmark(("parse/" + p->name + "/plain/chunk_parse_and_store").c_str(),
                                 [p](benchmark::State &st) {
                                     for (auto _ : st) {
                                         // A new copy is needed for each round, as it is handed
                                         // over to chunk_parse_and_store and not freed here. The
                                         // copying is part of the time on both sides.
                                         N_STR *s = bench::nstr_of(p->text);
                                         if (!chunk_parse_and_store(p->cx, p->cy, 0, s)) st.SkipWithError("refused");
                                     }
                                 })
        ->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark(("parse/" + p->name + "/plain/cJSON").c_str(),
                                 [p](benchmark::State &st) {
                                     for (auto _ : st) {
                                         N_STR *s = bench::nstr_of(p->text); /* the same copy, for fairness */
                                         cJSON *j = cJSON_ParseWithLength(s->data, s->written);
                                         benchmark::DoNotOptimize(j);
                                         cJSON_Delete(j);
                                         free_nstr(&s);
                                     }
                                 })
        ->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark(("parse/" + p->name + "/compressed/chunk_parse_and_store").c_str(),
                                 [p](benchmark::State &st) {
                                     for (auto _ : st) {
                                         N_STR *s = bench::nstr_of(p->zipped);
                                         // Here the third argument is 1, which marks the data as
                                         // compressed; the plain variant passes 0.
                                         if (!chunk_parse_and_store(p->cx, p->cy, 1, s)) st.SkipWithError("refused");
                                     }
                                 })
        ->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark(("parse/" + p->name + "/compressed/uncompress+cJSON").c_str(),
                                 [p](benchmark::State &st) {
                                     // Allocated once, since the unpacked size is known from the
                                     // plain text. The library side is thus spared an allocation
                                     // per round.
                                     std::vector<unsigned char> out(p->text.size() + 16);
                                     for (auto _ : st) {
                                         N_STR *s = bench::nstr_of(p->zipped);
                                         // uncompress reads the capacity from len and overwrites
                                         // it with the unpacked size, so it has to be set again
                                         // each round.
                                         uLongf len = out.size();
                                         // zip_nstr puts 4 bytes in front of the zlib stream, and
                                         // bare zlib must start after them.
                                         uncompress(out.data(), &len, reinterpret_cast<const Bytef *>(s->data + 4),
                                                    s->written - 4);
                                         // The unpacked buffer has no terminating zero, so the
                                         // length must be passed.
                                         cJSON *j = cJSON_ParseWithLength(reinterpret_cast<char *>(out.data()), len);
                                         benchmark::DoNotOptimize(j);
                                         cJSON_Delete(j);
                                         free_nstr(&s);
                                     }
                                 })
        ->MinTime(MIN_TIME);
}

// Gives each i a key of its own, in rows of 97: 0 is (-48, 0), 96 is (48, 0) and 97 is (-48, 1).
// No chunk in the churn replaces an earlier one.
std::pair<int, int> churn_key(int i) { return {i % 97 - 48, i / 97}; }
uint64_t key64(std::pair<int, int> k) {
    // The casts through uint32_t matter for negative coordinates: widening -7000 directly would
    // set all the upper bits and wipe out the first half of the key.
    return (static_cast<uint64_t>(static_cast<uint32_t>(k.first)) << 32) | static_cast<uint32_t>(k.second);
}
constexpr int LIVE = 300, CYCLES = 10000, MISSES = 1000;

std::unordered_map<uint64_t, int> g_umap;

/* The cache and the map through the same sequence: 300 live chunks, then
 * 10,000 cycles of storing a new one and evicting the oldest. */
void churn() {
    g_vis_u = g_vis_v = 7;
    for (int i = 0; i < LIVE + CYCLES; i++) {
        auto k = churn_key(i);
        // Not deleted here: once stored, the chunk belongs to the cache.
        Chunk *c = new Chunk();
        c->cx = k.first;
        c->cy = k.second;
        g_umap[key64(k)] = cache_store(c);
        // From i = 300 on, each store is followed by evicting the key 300 places back. The loop
        // ends with keys 10000 to 10299 alive in both containers.
        if (i >= LIVE) {
            auto old = churn_key(i - LIVE);
            // The slot is looked up at the moment of eviction instead of being remembered from the
            // store, and the map drops the same key so that both hold the same set.
            map_renderer_evict_slot(cache_index(old.first, old.second));
            g_umap.erase(key64(old));
        }
    }
}

void register_lookups() {
    benchmark::RegisterBenchmark("lookup/hit/cache_index", [](benchmark::State &st) {
        int i = 0;
        for (auto _ : st) {
            // CYCLES + i with i below LIVE walks exactly the keys that churn left alive, so each
            // of these lookups is meant to hit.
            auto k = churn_key(CYCLES + i);
            benchmark::DoNotOptimize(cache_index(k.first, k.second));
            i = (i + 1) % LIVE;
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("lookup/hit/unordered_map", [](benchmark::State &st) {
        int i = 0;
        for (auto _ : st) {
            auto it = g_umap.find(key64(churn_key(CYCLES + i)));
            benchmark::DoNotOptimize(it);
            i = (i + 1) % LIVE;
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("lookup/miss/cache_index", [](benchmark::State &st) {
        int i = 0;
        for (auto _ : st) {
            // churn stores x from -48 to 48 and no negative y, so these keys cannot have come from
            // it. The thousand different ones spread the misses over the table.
            benchmark::DoNotOptimize(cache_index(5000 + i, -7000 - i));
            i = (i + 1) % MISSES;
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("lookup/miss/unordered_map", [](benchmark::State &st) {
        int i = 0;
        for (auto _ : st) {
            // The same missing keys in the same order as for cache_index. Building the 64-bit key
            // is part of the map's time.
            auto it = g_umap.find(key64({5000 + i, -7000 - i}));
            benchmark::DoNotOptimize(it);
            i = (i + 1) % MISSES;
        }
    })->MinTime(MIN_TIME);
}

} // namespace

int main(int argc, char **argv) {
    // The renderer and the map's meta are set up before anything is stored in the cache; churn and
    // the parse benchmarks rely on that.
    lighting_init();
    map_renderer_init();
    MapMeta meta;
    memset(&meta, 0, sizeof(meta));
    snprintf(meta.id, sizeof(meta.id), "bench");
    // A 3 x 3 grid contains both payload chunks, (0, 0) and (1, 1).
    meta.chunk_grid_w = meta.chunk_grid_h = 3;
    meta.max_height = 16;
    meta.ground_tileset.count = 12;
    map_renderer_set_meta(&meta);

    // Static and not resized after this, because the registered benchmarks hold pointers to the
    // elements.
    static std::vector<Payload> payloads = {
        {"typical", 1, 1, bench::read_file(bench::source_path("assets/maps/world_valdor/1_1.json")), ""},
        {"densest", 0, 0, densest_json(), ""},
    };
    for (Payload &p : payloads) {
        // An empty text would leave nothing to measure, so the run stops with the name of the
        // chunk.
        if (p.text.empty()) {
            fprintf(stderr, "bench_chunk_cache: no %s chunk\n", p.name.c_str());
            return 1;
        }
        N_STR *s = bench::nstr_of(p.text);
        N_STR *z = zip_nstr(s);
        // Copied by length, since compressed data may contain zero bytes.
        p.zipped.assign(z->data, z->written);
        free_nstr(&s);
        free_nstr(&z);
        register_parse(&p);
    }
    register_lookups();
    benchmark::Initialize(&argc, argv);
    // Has to come before the benchmarks run: the lookup benchmarks expect the keys it leaves
    // behind.
    churn();
    // Taking the count also resets it. This discards the probes made by churn, so the next reading
    // covers only the 1000 misses below.
    chunk_cache_take_probe_count();
    for (int i = 0; i < MISSES; i++) cache_index(5000 + i, -7000 - i);
    // Measured once outside the timed runs, as their number of iterations varies.
    const double mean_probes = chunk_cache_take_probe_count() / static_cast<double>(MISSES);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\nParse per chunk (ms), ratio to the bare libraries, chunks per %.0f ms budget:\n", BUDGET_MS);
    for (const Payload &p : payloads) {
        for (const char *mode : {"plain", "compressed"}) {
            const std::string ours = "parse/" + p.name + "/" + mode + "/chunk_parse_and_store";
            const std::string theirs =
                "parse/" + p.name + "/" + mode + (std::string(mode) == "plain" ? "/cJSON" : "/uncompress+cJSON");
            const double ms = rep.seconds(ours) * 1e3;
            // The number per budget is rounded down: at 0.7 ms a chunk, 8 fit into 6 ms. A time of
            // 0, when the benchmark was not run, prints 0 instead of dividing by it.
            printf("  %-8s %-10s %7.3f ms  (%zu bytes%s)  fits %d per budget\n", p.name.c_str(), mode, ms,
                   p.text.size(), std::string(mode) == "plain" ? "" : (", " + std::to_string(p.zipped.size()) + " sent").c_str(),
                   ms > 0 ? static_cast<int>(BUDGET_MS / ms) : 0);
            bench::print_ratio(ours + " / " + theirs, rep.seconds(ours), rep.seconds(theirs), bench::MS, 78);
        }
    }
    printf("\nLookups after %d store/evict cycles (%d live; mean probes per miss %.2f):\n", CYCLES, LIVE, mean_probes);
    bench::print_ratio("hit: cache_index / unordered_map", rep.seconds("lookup/hit/cache_index"),
                       rep.seconds("lookup/hit/unordered_map"), bench::NS, 40);
    bench::print_ratio("miss: cache_index / unordered_map", rep.seconds("lookup/miss/cache_index"),
                       rep.seconds("lookup/miss/unordered_map"), bench::NS, 40);
    map_renderer_shutdown();
    return 0;
}
