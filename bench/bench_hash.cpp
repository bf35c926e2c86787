/* Hash table against std::unordered_map<std::string, int64_t>: put, get and
 * remove of the same 100k string keys in one run; prints our time over
 * theirs for each operation. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_hash.h"

namespace {

/* Keys per run, and the bucket count a creator would pick for them (the
 * prime ht_get_optimal_size gives for that many keys). */
constexpr int KEY_COUNT = 100000;
// 100,000 keys ask for a prime near 130,000, which leaves about 0.77 keys per bucket. It is
// computed before main starts.
const size_t TABLE_SIZE = next_prime(static_cast<size_t>(KEY_COUNT * 1.3));

const std::vector<std::string> &keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        v.reserve(KEY_COUNT);
        // The factor spreads the digits while keeping the keys distinct. The largest product,
        // 99,999 * 7919 = 791,892,081, fits an int; beyond about 271,000 keys it would overflow.
        for (int i = 0; i < KEY_COUNT; i++) v.push_back("entity/" + std::to_string(i * 7919) + "/name");
        return v;
    }();
    return k;
}

// The caller owns the table and must release it with destroy_ht. Each key's value is its index,
// the same as in filled_map.
HASH_TABLE *filled_table() {
    HASH_TABLE *t = new_ht(TABLE_SIZE);
    for (int i = 0; i < KEY_COUNT; i++) ht_put_int(t, keys()[i].c_str(), i);
    return t;
}

// Nothing is reserved, so the map rehashes as it grows and that cost is part of its put time,
// while the table gets its bucket count at creation.
std::unordered_map<std::string, int64_t> filled_map() {
    std::unordered_map<std::string, int64_t> m;
    for (int i = 0; i < KEY_COUNT; i++) m.emplace(keys()[i], i);
    return m;
}

void BM_ht_put(benchmark::State &state) {
    for (auto _ : state) {
        // The timed part is creating the table and putting all the keys; the teardown below runs
        // with the clock stopped.
        HASH_TABLE *t = filled_table();
        benchmark::DoNotOptimize(t->nb_keys);
        state.PauseTiming();
        destroy_ht(&t);
        state.ResumeTiming();
    }
}

void BM_map_put(benchmark::State &state) {
    for (auto _ : state) {
        // Allocated with new so that the delete can sit between PauseTiming and ResumeTiming. A
        // local map would be destroyed at the end of the scope, with the clock running again.
        auto *m = new std::unordered_map<std::string, int64_t>(filled_map());
        benchmark::DoNotOptimize(m->size());
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
}

void BM_ht_get(benchmark::State &state) {
    HASH_TABLE *t = filled_table();
    for (auto _ : state) {
        // Needs 64 bits: the values 0 to 99,999 add up to 4,999,950,000. Using the sum keeps the
        // lookups from being optimised away.
        int64_t sum = 0;
        for (const std::string &k : keys()) {
            HASH_INT_TYPE v = 0;
            ht_get_int(t, k.c_str(), &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    destroy_ht(&t);
}

void BM_map_get(benchmark::State &state) {
    auto m = filled_map();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string &k : keys()) {
            auto it = m.find(k);
            if (it != m.end()) sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ht_remove(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Removal empties the table, so each iteration needs a new full one, built off the clock.
        HASH_TABLE *t = filled_table();
        state.ResumeTiming();
        for (const std::string &k : keys()) ht_remove(t, k.c_str());
        state.PauseTiming();
        destroy_ht(&t);
        state.ResumeTiming();
    }
}

void BM_map_remove(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto m = filled_map();
        state.ResumeTiming();
        for (const std::string &k : keys()) m.erase(k);
        // The map is destroyed at the end of this scope with the clock running, but by then it has
        // no elements left to free.
        benchmark::DoNotOptimize(m.size());
    }
}

BENCHMARK(BM_ht_put)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_map_put)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ht_get)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_map_get)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ht_remove)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_map_remove)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nHASH_TABLE (%zu buckets) / std::unordered_map, %d string keys:\n", TABLE_SIZE,
           KEY_COUNT);
    // These words complete the function names, "get" giving BM_ht_get and BM_map_get, so renaming
    // a benchmark means changing them too.
    for (const std::string op : {"put", "get", "remove"})
        bench::print_ratio(op, reporter.seconds("BM_ht_" + op), reporter.seconds("BM_map_" + op),
                           bench::MS, 6);
    benchmark::Shutdown();
    return 0;
}
