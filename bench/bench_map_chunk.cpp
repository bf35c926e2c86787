// Chunk files against the JSON library underneath them, on a dense chunk
// (every tile with two segments, 384 static objects, 256 emitters, 64 map
// objects): map_load_chunk (file) and the text entry point vs bare
// cJSON_Parse + cJSON_Delete of the same text, and map_chunk_to_json vs
// cJSON_PrintUnformatted of the parsed tree. The ratios are what the chunk
// rules (and building the ISO_MAP, and the tree the writer assembles) cost
// over the library itself. Also the movement step's steps per second over a
// chunk-backed tile callback.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "map_chunk.h"
#include "move_sim.h"

namespace {

constexpr double MIN_TIME = 0.3;

// Describes a map of a single chunk, (0, 0). The tile set count of 8 matches the ground values 0
// to 7 that dense_chunk writes, and its highest segment number, 10, stays below max_height.
MapMeta bench_meta() {
    MapMeta m;
    memset(&m, 0, sizeof(m));
    snprintf(m.id, sizeof(m.id), "bench");
    m.chunk_grid_w = m.chunk_grid_h = 1;
    m.max_height = 16;
    m.ground_tileset.count = 8;
    m.projection = ISO_PROJ_CLASSIC;
    return m;
}

// Zeroed memory is the starting state that the loaders and dense_chunk fill in. Release it with
// free_chunk, since a bare free would skip chunk_release.
Chunk *new_chunk() { return static_cast<Chunk *>(calloc(1, sizeof(Chunk))); }
void free_chunk(Chunk *c) {
    chunk_release(c);
    free(c);
}

/* The dense chunk, filled in memory; its text comes from the writer. */
Chunk *dense_chunk() {
    Chunk *c = new_chunk();
    c->format_version = 2;
    c->revision = 3;
    c->slope_threshold = 2;
    // t counts tiles row by row, so column and row are t % CHUNK_SIZE and t / CHUNK_SIZE.
    for (int t = 0; t < CHUNK_TILES; t++) {
        c->ground[t] = t % 8;
        c->overlay[t] = t % 5 == 0 ? 2 : 0;
        c->collision[t] = t % 23 == 0;
        c->music[t] = t / 256;
        c->tile_safe[t] = -1;
        c->tile_dark[t] = static_cast<int8_t>(t % 3 - 1);
        // The first segment ends at 1 to 3 and the second starts at 4 or 5, so a gap always
        // remains between them. Tile 7 gets {0, 2, 7, -1} and {5, 10, -1, 7}.
        TileSegment segs[2] = {{0, 1 + t % 3, t % 8, -1}, {4 + t % 2, 7 + t % 4, -1, t % 8}};
        chunk_set_segments(c, t % CHUNK_SIZE, t / CHUNK_SIZE, segs, 2);
    }
    // This list, the emitters and the map objects are each filled to their array limit, the
    // largest load the chunk can hold.
    c->num_static_objects = CHUNK_MAX_STATIC_OBJECTS;
    for (int i = 0; i < CHUNK_MAX_STATIC_OBJECTS; i++) {
        StaticObject *so = &c->static_objects[i];
        snprintf(so->id, sizeof(so->id), "so_%d", i);
        snprintf(so->object_id, sizeof(so->object_id), "tree_oak_%d", i % 7);
        so->tile_x = i % 32;
        // Objects fill rows of 32 from the top: number 383 stands at (31, 11).
        so->tile_y = i / 32 % 32;
        snprintf(so->iso_dir, sizeof(so->iso_dir), "%s", DIR_NAMES[i % 8]);
        so->interactive = i % 4 == 0;
        if (i % 3 == 0) snprintf(so->loot_table, sizeof(so->loot_table), "wood");
    }
    c->num_emitters = CHUNK_MAX_EMITTERS;
    for (int i = 0; i < CHUNK_MAX_EMITTERS; i++) {
        ChunkEmitter *em = &c->emitters[i];
        snprintf(em->def_id, sizeof(em->def_id), "torch_flame_%d", i % 5);
        em->tile_x = i % 32;
        em->tile_y = i / 32;
        em->offset_z = 1.25 + i * 0.01;
        em->rotation = i * 1.5;
        em->scale = 0.75;
        em->active = 1;
    }
    c->num_map_objects = CHUNK_MAX_MAP_OBJECTS;
    for (int i = 0; i < CHUNK_MAX_MAP_OBJECTS; i++) {
        MapObject *mo = &c->map_objects[i];
        snprintf(mo->id, sizeof(mo->id), "obj_%d", i);
        mo->type = i % IOBJ_TYPE_COUNT;
        mo->tile_x = i % 32;
        // Objects i and i + 32 share a column but lie 16 rows apart, so no two share a tile:
        // number 1 is at (1, 0), number 33 at (1, 16).
        mo->tile_y = i / 2;
        snprintf(mo->sprite_path, sizeof(mo->sprite_path), "objects/thing_%d.png", i);
        snprintf(mo->iso_dir, sizeof(mo->iso_dir), "s");
        // Only chests carry gold and loot here; the entries have weights 1, 2, 3 and upper
        // quantities 2, 3, 4.
        if (mo->type == IOBJ_CHEST) {
            mo->gold_min = 5;
            mo->gold_max = 50;
            mo->loot_count = 3;
            for (int k = 0; k < 3; k++) {
                snprintf(mo->loot_table[k].item_id, sizeof(mo->loot_table[k].item_id), "potion_%d", k);
                mo->loot_table[k].weight = 1 + k;
                mo->loot_table[k].min_qty = 1;
                mo->loot_table[k].max_qty = 2 + k;
            }
        }
    }
    return c;
}

/* Tile callback over one chunk: world units are tiles of that chunk. */
int chunk_tile(void *ud, float wx, float wy, MoveSimTile *out) {
    const Chunk *c = static_cast<const Chunk *>(ud);
    // Floors before the range test, so -0.5 becomes -1 and is refused, where a plain cast would
    // give tile 0.
    float fx = floorf(wx), fy = floorf(wy);
    // Written as a negated test so that NaN, which fails every comparison, is refused too. On
    // return 0 out is left untouched.
    if (!(fx >= 0.0f && fy >= 0.0f && fx < CHUNK_SIZE && fy < CHUNK_SIZE)) return 0;
    int t = static_cast<int>(fx) + CHUNK_SIZE * static_cast<int>(fy);
    out->collision = c->collision[t];
    // Points into the chunk rather than copying, so the chunk must outlive the use of out.
    out->segments = &c->segments[t];
    out->heightmap_h = static_cast<float>(c->heightmap[t]);
    out->slope_enabled = c->slope_enabled;
    out->slope_threshold = c->slope_threshold;
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // This and the other inputs below are static so that the captureless benchmark lambdas can use
    // them; those run only later, inside RunSpecifiedBenchmarks.
    static const MapMeta meta = bench_meta();
    Chunk *dense = dense_chunk();
    N_STR *text_n = map_chunk_to_json(dense);
    if (!text_n) return 1;
    // Copies the text out so that the N_STR can go at once; every load benchmark then reads the
    // same bytes.
    static const std::string text(text_n->data, text_n->written);
    free_nstr(&text_n);
    free_chunk(dense);

    /* The file map_load_chunk reads, in a directory removed at the end. */
    char tmpl[] = "/tmp/vaskoro_bench_chunk_XXXXXX";
    static const std::string dir = mkdtemp(tmpl);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // map_load_chunk opens it.
    std::ofstream(dir + "/0_0.json", std::ios::binary) << text;

    // The chunk read back from the file serves the writer and movement benchmarks, so both work on
    // what the loader produced, not on the chunk built in memory.
    static Chunk *loaded = new_chunk();
    if (!map_load_chunk(dir.c_str(), &meta, 0, 0, loaded)) return 1;
    // Parsed once outside the timing, so its benchmark measures printing alone.
    static cJSON *tree = cJSON_Parse(text.c_str());

    benchmark::RegisterBenchmark("load/map_load_chunk", [](benchmark::State &st) {
        Chunk *c = new_chunk();
        for (auto _ : st) {
            int ok = map_load_chunk(dir.c_str(), &meta, 0, 0, c);
            benchmark::DoNotOptimize(ok);
            // Release is timed on purpose, as the counterpart of cJSON_Delete in the baseline. The
            // Chunk itself is reused, which keeps its calloc out of the figure.
            chunk_release(c);
        }
        free_chunk(c);
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("load/map_chunk_from_text", [](benchmark::State &st) {
        Chunk *c = new_chunk();
        for (auto _ : st) {
            // Same rules and same text as the file benchmark but without opening and reading a
            // file, so the gap between the two is the cost of file access.
            int ok = map_chunk_from_text(text.data(), text.size(), "bench", &meta, 0, 0, c);
            benchmark::DoNotOptimize(ok);
            chunk_release(c);
        }
        free_chunk(c);
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("load/cJSON_Parse+Delete", [](benchmark::State &st) {
        for (auto _ : st) {
            cJSON *j = cJSON_Parse(text.c_str());
            benchmark::DoNotOptimize(j);
            cJSON_Delete(j);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("write/map_chunk_to_json", [](benchmark::State &st) {
        for (auto _ : st) {
            N_STR *s = map_chunk_to_json(loaded);
            benchmark::DoNotOptimize(s);
            free_nstr(&s);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("write/cJSON_PrintUnformatted", [](benchmark::State &st) {
        for (auto _ : st) {
            char *s = cJSON_PrintUnformatted(tree);
            benchmark::DoNotOptimize(s);
            free(s);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("move/move_sim_step", [](benchmark::State &st) {
        /* A walker wandering over the dense chunk: the direction turns
         * every 20 steps, and it is put back in the middle when it leaves
         * or falls, so every branch of the step is exercised. */
        MoveSimState s = {16.5f, 16.5f, 0.0f, 0.0f, 0.0f, 1};
        MoveSimFlags f;
        long n = 0;
        for (auto _ : st) {
            // Holds each direction for 20 steps and passes through all 8 in 160.
            int dir = static_cast<int>((n / 20) % 8);
            move_sim_step(&s, dir, 4.0f, 1.0f / 60.0f, chunk_tile, loaded, &f);
            // The limits leave a margin of one tile inside the chunk. The walker returns to the
            // centre of tile (16, 16), at the height stored under index 16 + 16 * 32 = 528.
            if (!s.on_ground || s.wx < 1.0f || s.wy < 1.0f || s.wx > 31.0f || s.wy > 31.0f)
                s = {16.5f, 16.5f, static_cast<float>(loaded->heightmap[16 + 16 * 32]), 0.0f, 0.0f, 1};
            n++;
            benchmark::DoNotOptimize(s);
        }
        // kIsRate divides the step count by the measured time, giving steps per second.
        st.counters["steps/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    })->MinTime(MIN_TIME);

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    // The names double as lookup keys in the reporter, so they must match the registered ones
    // exactly.
    auto ratio = [&rep](const char *ours, const char *theirs) {
        bench::print_ratio(std::string(ours) + " / " + theirs, rep.seconds(ours), rep.seconds(theirs), bench::MS,
                           56);
    };
    printf("\nDense chunk: %zu bytes of JSON\n", text.size());
    ratio("load/map_load_chunk", "load/cJSON_Parse+Delete");
    ratio("load/map_chunk_from_text", "load/cJSON_Parse+Delete");
    ratio("write/map_chunk_to_json", "write/cJSON_PrintUnformatted");
    if (double rate = rep.counter("move/move_sim_step", "steps/s"); rate > 0)
        printf("  move_sim_step: %.1f million steps/s over a chunk callback\n", rate / 1e6);

    // The benchmarks use tree, loaded and the directory, so cleanup waits until they have run.
    cJSON_Delete(tree);
    free_chunk(loaded);
    std::filesystem::remove_all(dir);
    return 0;
}
