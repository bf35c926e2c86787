// What a map edit acknowledgement saves: map_renderer_apply_edit_ack of one
// MSG_MAP_EDIT_ACK with 200 mixed ops (tile layers, segments, objects,
// spawns, a door and an emitter added and removed again, so every pass
// finds the chunk as it was) on the cached sample chunk (1, 1), decoded from
// its wire bytes each time, against re-reading that chunk's JSON with
// cJSON_Parse + cJSON_Delete and against the cache's full parse and store
// of it (what fetching the chunk again costs). Printed as us per ack and
// both ratios.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "lighting.h"
#include "map_edit.h"
#include "map_edit_wire.h"
#include "map_load.h"
#include "msg_types.h"
#include "particle_emitter_def.h"
#include "render/map_renderer.h"

namespace {

constexpr double MIN_TIME = 0.5;
constexpr int OPS = 200;

using edit_test::tile_op;

/* 200 ops in groups of ten: seven tile ops and an add-remove pair of one
 * list kind (objects, spawns, a door, an emitter, in turn). */
std::string ack_wire(int revision) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, MSG_MAP_EDIT_ACK);
    add_strdup_to_msg(m, "world_valdor");
    for (int v : {1, 1, revision, OPS}) add_int_to_msg(m, v);
    for (int g = 0; g < OPS / 10; g++) {
        const int x = g % 32, y = (g * 7) % 32;
        MapEditOp tile[] = {tile_op(EDIT_OP_SET_GROUND, x, y, g % 5),
                            tile_op(EDIT_OP_SET_HEIGHT, x, y, g % 4),
                            tile_op(EDIT_OP_SET_COLLISION, x, (y + 1) & 31, 0),
                            tile_op(EDIT_OP_SET_MUSIC, x, y, 1),
                            tile_op(EDIT_OP_SET_OVERLAY, x, y, 0),
                            tile_op(EDIT_OP_SET_TILE_SAFE, x, y, -1),
                            tile_op(EDIT_OP_SET_SEGMENTS, x, y, 0)};
        tile[6].seg_count = 2;
        tile[6].segs[0] = {0, 1, -1, -1};
        tile[6].segs[1] = {3, 4, -1, -1};
        for (const MapEditOp &o : tile) map_edit_write_op(m, &o);
        MapEditOp add = tile_op(EDIT_OP_ADD_OBJECT, x, y, 0), rm{};
        snprintf(add.id, sizeof(add.id), "bench_%d", g);
        snprintf(add.object_id, sizeof(add.object_id), "crate");
        snprintf(rm.id, sizeof(rm.id), "bench_%d", g);
        rm.type = EDIT_OP_REMOVE_OBJECT;
        switch (g % 4) {
        case 1:
            add.type = EDIT_OP_ADD_SPAWN;
            snprintf(add.spawn_type, sizeof(add.spawn_type), "enemy");
            snprintf(add.entity_id, sizeof(add.entity_id), "wolf");
            rm.type = EDIT_OP_REMOVE_SPAWN;
            break;
        case 2:
            add.type = EDIT_OP_ADD_MAP_OBJECT;
            add.mo_type = IOBJ_DOOR;
            snprintf(rm.id, sizeof(rm.id), "mobj_%d_%d_0", 32 + x, 32 + y);
            rm.type = EDIT_OP_REMOVE_MAP_OBJECT;
            break;
        case 3:
            add.type = EDIT_OP_ADD_EMITTER;
            snprintf(add.def_id, sizeof(add.def_id), "torch");
            add.scale = 100;
            rm = tile_op(EDIT_OP_REMOVE_EMITTER, x, y, 0);
            snprintf(rm.def_id, sizeof(rm.def_id), "torch");
            break;
        default: break;
        }
        map_edit_write_op(m, &add);
        map_edit_write_op(m, &rm);
        /* a tenth op keeps the group at ten */
        const MapEditOp dark = tile_op(EDIT_OP_SET_TILE_DARK, x, y, -1);
        map_edit_write_op(m, &dark);
    }
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    std::string out(w->data, w->written);
    free_nstr(&w);
    return out;
}

std::string g_chunk, g_ack;

void register_all() {
    benchmark::RegisterBenchmark("edit/ack200/map_renderer_apply_edit_ack", [](benchmark::State &st) {
        for (auto _ : st) {
            N_STR *w = bench::nstr_of(g_ack);
            NETW_MSG *m = make_msg_from_str(w);
            free_nstr(&w);
            int type = 0;
            get_int_from_msg(m, &type);
            if (!map_renderer_apply_edit_ack(m)) st.SkipWithError("not applied");
            delete_msg(&m);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("edit/chunk/cJSON", [](benchmark::State &st) {
        for (auto _ : st) {
            cJSON *j = cJSON_Parse(g_chunk.c_str());
            benchmark::DoNotOptimize(j);
            cJSON_Delete(j);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("edit/chunk/chunk_parse_and_store", [](benchmark::State &st) {
        for (auto _ : st)
            if (!chunk_parse_and_store(1, 1, 0, bench::nstr_of(g_chunk))) st.SkipWithError("refused");
    })->MinTime(MIN_TIME);
}

} // namespace

int main(int argc, char **argv) {
    lighting_init();
    map_renderer_init();
    MapMeta meta;
    if (!map_load_meta(bench::source_path("assets/maps/world_valdor").c_str(), &meta)) {
        std::fprintf(stderr, "bench_edit_ack: the sample map's metadata is missing\n");
        return 1;
    }
    map_renderer_set_meta(&meta);
    particle_emitter_defs_load(bench::source_path("assets/particles").c_str());
    g_chunk = bench::read_file(bench::source_path("assets/maps/world_valdor/1_1.json"));
    g_ack = ack_wire(2);
    if (!chunk_parse_and_store(1, 1, 0, bench::nstr_of(g_chunk))) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const double ack = rep.seconds("edit/ack200/map_renderer_apply_edit_ack");
    std::printf("\nmap edit acknowledgement (200 ops on the cached sample chunk (1, 1)): %.1f us per ack\n", ack * 1e6);
    bench::print_ratio("ack vs cJSON re-read of the chunk", ack, rep.seconds("edit/chunk/cJSON"), bench::US, 40);
    bench::print_ratio("ack vs full parse and store of it", ack, rep.seconds("edit/chunk/chunk_parse_and_store"),
                       bench::US, 40);
    map_renderer_shutdown();
    return 0;
}
