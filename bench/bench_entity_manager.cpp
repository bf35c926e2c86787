/* The client's entity table: a 303 move batch of 512 entries applied once
 * per pass, plus 512 look-ups per pass of ids mixed below and above the
 * direct index (10240), through entity_manager_get against the same
 * look-ups through std::unordered_map<int, RemoteEntity *> over the same
 * table; 10 000 passes each, in one run; prints both times and the ratio. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "core/client_config.h"
#include "entity_wire.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "vaskoro/n_network_msg.h"

namespace {

// Spawns a table of 512 entities through the spawn handler, then times look-ups into it with and
// without a move batch before them. The two pass benchmarks share run_passes and differ only in
// the look-up they hand it, and the other two leave the batch out so that the look-up cost stands
// alone. Each benchmark sets the table up and shuts it down itself, so none relies on what another
// left behind. main finds the results again by run name and prints the ratios.
constexpr int kEntities = 512;
constexpr int kPasses = 10000;

// Even positions give 2100 to 3630 in steps of 6, odd ones 20007 to 23577 in steps of 14. The two
// ranges don't meet, so the 512 ids are distinct.
std::vector<int> &ids() {
    static std::vector<int> v = [] {
        std::vector<int> out;
        for (int i = 0; i < kEntities; i++) out.push_back(i % 2 ? 20000 + i * 7 : 2100 + i * 3);
        return out;
    }();
    return v;
}

// A fixed seed gives both contenders the same walk, and shuffling keeps it from following spawn
// order.
std::vector<int> &lookup_order() {
    static std::vector<int> v = [] {
        std::vector<int> out = ids();
        std::shuffle(out.begin(), out.end(), std::mt19937(42));
        return out;
    }();
    return v;
}

void setup_table() {
    client_config_init_defaults(&g_client_config);
    entity_manager_init();
    for (int id : ids()) {
        NETW_MSG *m = nullptr;
        create_msg(&m);
        // The fields go in one fixed sequence: three integers, six doubles, an integer, four
        // strings, then the emitter list, here empty. The spawn handler reads this same message,
        // so the order must stay in step with it.
        for (int v : {id, 2, 1}) add_int_to_msg(m, v);
        for (double d : {10.0, 10.0, 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, d);
        add_int_to_msg(m, 1);
        for (const char *s : {"", "", "", "npc"}) add_strdup_to_msg(m, s);
        entity_emitters_write_spawn(m, nullptr, 0);
        entity_manager_handle_spawn(m, 1.0);
        delete_msg(&m);
    }
}

/* The batch of pass p: every entity a little further east, sequence p + 1. */
NETW_MSG *batch(int p) {
    // One buffer serves all passes and is overwritten by each call; run_passes deletes a pass's
    // message before it asks for the next.
    static std::vector<uint8_t> blob(kEntities * 32);
    for (int i = 0; i < kEntities; i++) {
        uint8_t *e = blob.data() + i * 32;
        uint32_t id = (uint32_t)ids()[i], seq = (uint32_t)p + 1;
        // Both numbers are stored low byte first: id 20007 (0x4E27) becomes 27 4E 00 00. The
        // packed state fills the entry from byte 8 on.
        for (int b = 0; b < 4; b++) {
            e[b] = (uint8_t)(id >> (8 * b));
            e[4 + b] = (uint8_t)(seq >> (8 * b));
        }
        // The x value climbs from 10.0 to 10.499 and starts again every 500 passes, so it stays in
        // a small range over the whole run.
        entity_wire_pack(e + 8, 10.0f + 0.001f * (float)(p % 500), 10.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2, 1, 0,
                         (uint32_t)(1000 + 50 * p));
    }
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, 0);
    add_int_to_msg(m, kEntities);
    add_bytes_to_msg(m, blob.data(), blob.size());
    return m;
}

template <class Prepare, class Lookup> void run_passes(benchmark::State &state, Prepare &&prepare, Lookup &&lookup) {
    setup_table();
    // Runs after the spawns because the map variant fills its index from the finished table.
    prepare();
    int p = 0;
    for (auto _ : state) {
        // Building the batch, and deleting it below, stay off the clock; handling it and the
        // look-ups are on it.
        state.PauseTiming();
        NETW_MSG *m = batch(p++);
        state.ResumeTiming();
        // p has already been incremented here, so the first pass hands over 2.05.
        entity_manager_handle_move_batch(m, 2.0 + 0.05 * p);
        for (int id : lookup_order()) benchmark::DoNotOptimize(lookup(id));
        state.PauseTiming();
        delete_msg(&m);
        state.ResumeTiming();
    }
    entity_manager_shutdown();
}

void BM_pass_entity_manager_get(benchmark::State &state) {
    run_passes(state, [] {}, [](int id) { return entity_manager_get(id); });
}

void BM_pass_unordered_map(benchmark::State &state) {
    // Holds pointers into the entity table, taken once after the spawns. The batches only name ids
    // that are already spawned.
    std::unordered_map<int, RemoteEntity *> index;
    run_passes(
        state,
        [&] {
            int n = 0;
            RemoteEntity *all = entity_manager_get_all(&n);
            for (int i = 0; i < n; i++) index.emplace(all[i].entity_id, &all[i]);
        },
        [&](int id) {
            auto it = index.find(id);
            return it == index.end() ? nullptr : it->second;
        });
}

/* The look-ups alone, over the same table. */
void BM_lookups_entity_manager_get(benchmark::State &state) {
    setup_table();
    for (auto _ : state)
        for (int id : lookup_order()) benchmark::DoNotOptimize(entity_manager_get(id));
    entity_manager_shutdown();
}

void BM_lookups_unordered_map(benchmark::State &state) {
    setup_table();
    std::unordered_map<int, RemoteEntity *> index;
    int n = 0;
    RemoteEntity *all = entity_manager_get_all(&n);
    for (int i = 0; i < n; i++) index.emplace(all[i].entity_id, &all[i]);
    for (auto _ : state)
        for (int id : lookup_order()) {
            auto it = index.find(id);
            benchmark::DoNotOptimize(it == index.end() ? nullptr : it->second);
        }
    entity_manager_shutdown();
}

// A fixed count adds "/iterations:10000" to the run name, which main has to repeat to find the
// result.
BENCHMARK(BM_pass_entity_manager_get)->Unit(benchmark::kMicrosecond)->Iterations(kPasses);
BENCHMARK(BM_pass_unordered_map)->Unit(benchmark::kMicrosecond)->Iterations(kPasses);
BENCHMARK(BM_lookups_entity_manager_get)->Unit(benchmark::kMicrosecond)->Iterations(kPasses);
BENCHMARK(BM_lookups_unordered_map)->Unit(benchmark::kMicrosecond)->Iterations(kPasses);

} // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nentity_manager_get / std::unordered_map<int, RemoteEntity *>, %d entities (half the ids "
                "above the direct index), %d passes:\n",
                kEntities, kPasses);
    const std::string per = "/iterations:" + std::to_string(kPasses);
    bench::print_ratio("303 of 512 + 512 look-ups per pass", reporter.seconds("BM_pass_entity_manager_get" + per),
                       reporter.seconds("BM_pass_unordered_map" + per), bench::US, 36);
    bench::print_ratio("512 look-ups alone", reporter.seconds("BM_lookups_entity_manager_get" + per),
                       reporter.seconds("BM_lookups_unordered_map" + per), bench::US, 36);
    benchmark::Shutdown();
    return 0;
}
