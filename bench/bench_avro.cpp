// Avro: 100,000 records of one record schema (long, double, string, array of
// int, map of string, enum, union) encoded into a container in memory and
// decoded back to a JSON array by n_avro, against Debian's libavro (avro-c)
// writing and reading the same records as generic values through its memory
// writer and reader. n_avro works on cJSON trees, so building the tree of the
// input is part of its cost: that time is printed on its own as well.
// Ratios are printed, never judged.

#include <cstdio>
#include <string>
#include <vector>

#include "avro_events.h"
#include "bench_util.h"
#include "vaskoro/n_avro.h"

namespace {

using namespace avro_bench;

// Builds a fresh tree from the shared events on each call, and the caller must delete it. The same
// function serves the timed build and the encoder's input, so both see identical records.
cJSON *build_json() {
    cJSON *arr = cJSON_CreateArray();
    for (const Event &e : events()) {
        cJSON *o = cJSON_CreateObject();
        // cJSON holds numbers as doubles, so an id is exact only up to 2^53.
        cJSON_AddNumberToObject(o, "id", static_cast<double>(e.id));
        cJSON_AddNumberToObject(o, "score", e.score);
        cJSON_AddStringToObject(o, "name", e.name.c_str());
        // The array is attached to the record as it is created, so deleting the root frees the
        // samples too. The labels object works the same way.
        cJSON *s = cJSON_AddArrayToObject(o, "samples");
        for (int x : e.samples) cJSON_AddItemToArray(s, cJSON_CreateNumber(x));
        cJSON *l = cJSON_AddObjectToObject(o, "labels");
        for (const auto &kv : e.labels) cJSON_AddStringToObject(l, kv.first.c_str(), kv.second.c_str());
        // The enum travels as its symbol's text, not as its index.
        cJSON_AddStringToObject(o, "level", kLevels[e.level]);
        if (e.has_note)
            cJSON_AddStringToObject(o, "note", e.note.c_str());
        else
            cJSON_AddNullToObject(o, "note");
        cJSON_AddItemToArray(arr, o);
    }
    return arr;
}

// Parsed on the first call and then shared by encoding and decoding for the life of the process,
// so callers must not free it.
AVRO_SCHEMA *ours_schema() {
    static AVRO_SCHEMA *s = avro_schema_parse(kSchema);
    return s;
}

// The decoder's input, encoded once on first use and kept. Callers only read it; freeing it would
// break later runs, since the benchmark function can be entered more than once.
N_STR *ours_container() {
    static N_STR *c = [] {
        cJSON *records = build_json();
        N_STR *out = avro_encode_container(ours_schema(), records);
        cJSON_Delete(records);
        return out;
    }();
    return c;
}

void BM_cjson_build(benchmark::State &state) {
    // Called before the loop so that any work done on first use of the events stays out of the
    // timing.
    events();
    for (auto _ : state) {
        cJSON *records = build_json();
        benchmark::DoNotOptimize(records);
        cJSON_Delete(records);
    }
}

void BM_navro_encode(benchmark::State &state) {
    // The input tree is built once outside the loop, so this figure is encoding alone; main adds
    // the build time separately.
    cJSON *records = build_json();
    size_t bytes = 0;
    for (auto _ : state) {
        N_STR *out = avro_encode_container(ours_schema(), records);
        if (!out) state.SkipWithError("encode failed");
        // All rounds encode the same records, so the size of the last round stands for each of
        // them.
        bytes = out ? out->written : 0;
        free_nstr(&out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    cJSON_Delete(records);
}

void BM_navro_decode(benchmark::State &state) {
    N_STR *c = ours_container();
    for (auto _ : state) {
        cJSON *records = avro_decode_container(ours_schema(), c);
        // cJSON_GetArraySize gives 0 for a null array, so a failed decode and a short one are both
        // caught by this count.
        if (cJSON_GetArraySize(records) != kRecords) state.SkipWithError("decode failed");
        // Deleting the decoded tree is inside the loop and therefore part of the decode time.
        cJSON_Delete(records);
    }
}

void BM_libavro_encode(benchmark::State &state) {
    events();
    LibavroSide *side = libavro_new();
    long long used = 0;
    for (auto _ : state) used = libavro_encode_all(side);
    state.counters["bytes"] = static_cast<double>(used);
    libavro_free(side);
}

void BM_libavro_decode(benchmark::State &state) {
    LibavroSide *side = libavro_new();
    // Encoded once before timing. The byte count tells the decoder how much of the buffer holds
    // records.
    const long long used = libavro_encode_all(side);
    for (auto _ : state)
        if (libavro_decode_all(side, used) != kRecords) state.SkipWithError("decode failed");
    libavro_free(side);
}

// The report name is the function's name, and main looks results up by that text. Renaming a
// function means changing the string there as well.
BENCHMARK(BM_cjson_build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_navro_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavro_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_navro_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavro_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double build = reporter.seconds("BM_cjson_build");
    std::printf("\nAvro, %d records (n_avro: a container from and to cJSON; libavro: generic values, memory writer and reader)\n",
                kRecords);
    bench::print_ratio("encode, n_avro vs libavro", reporter.seconds("BM_navro_encode"),
                       reporter.seconds("BM_libavro_encode"), bench::MS);
    // Counts the whole way from raw events to bytes: a 30 ms build and a 50 ms encode are compared
    // as 80 ms with libavro's encode time.
    bench::print_ratio("encode + cJSON input vs libavro", reporter.seconds("BM_navro_encode") + build,
                       reporter.seconds("BM_libavro_encode"), bench::MS);
    bench::print_ratio("decode, n_avro vs libavro", reporter.seconds("BM_navro_decode"),
                       reporter.seconds("BM_libavro_decode"), bench::MS);
    if (build > 0) std::printf("  building the cJSON input alone: %.3f ms\n", build * 1e3);
    benchmark::Shutdown();
    return 0;
}
