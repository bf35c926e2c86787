// Typed message round trip (build, serialise, parse, read back) against
// msgpack-c packing and unpacking the same fields, for three message shapes
// the game sends: a move, a chat line and a map chunk. Prints ours/msgpack.
#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_network_msg.h"

namespace {

// One message shape: ints, doubles, and strings of the given sizes.
struct Shape {
    // Ends both benchmark names of a shape and is the key the ratio table reads back, so two
    // shapes must not share one.
    const char *name;
    int nb_int;
    int nb_dbl;
    // One string field per entry, in bytes; an empty list leaves the string loops of both
    // benchmarks with nothing to do.
    std::vector<size_t> str_sizes;
};

const Shape kShapes[] = {
    {"move", 4, 2, {}},
    {"chat", 3, 0, {20, 20, 20}},
    {"chunk", 4, 0, {16 * 1024}},
};

std::vector<std::string> payloads_for(const Shape &shape) {
    std::vector<std::string> out;
    for (size_t n : shape.str_sizes) {
        std::string s(n, '\0');
        // The alphabet repeats every 26 bytes: index 27 gives 27 % 26 = 1, hence 'b'.
        for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 26);
        out.push_back(std::move(s));
    }
    return out;
}

void BM_netw_msg(benchmark::State &state, const Shape &shape) {
    // Built before the timed loop, so filling the strings is not counted in the round trip.
    const std::vector<std::string> strs = payloads_for(shape);
    for (auto _ : state) {
        NETW_MSG *out = nullptr;
        create_msg(&out);
        for (int i = 0; i < shape.nb_int; i++) add_int_to_msg(out, 1000 + i);
        for (int i = 0; i < shape.nb_dbl; i++) add_nb_to_msg(out, 0.5 * i + 3.25);
        for (const std::string &s : strs) add_bytes_to_msg(out, s.data(), s.size());
        N_STR *wire = make_str_from_msg(out);
        // The message goes as soon as it is serialised; from here on wire alone carries the
        // fields.
        delete_msg(&out);

        NETW_MSG *in = make_msg_from_str(wire);
        // Fields are read back by type: each loop calls its getter until it returns 0, so the
        // reading side never consults the counts in shape.
        int iv = 0;
        double dv = 0;
        while (get_int_from_msg(in, &iv)) benchmark::DoNotOptimize(iv);
        while (get_nb_from_msg(in, &dv)) benchmark::DoNotOptimize(dv);
        void *bytes = nullptr;
        size_t len = 0;
        // Each string comes in a buffer this loop has to free itself, so that cost is part of the
        // measured time.
        while (get_bytes_from_msg(in, &bytes, &len)) {
            benchmark::DoNotOptimize(bytes);
            free(bytes);
        }
        delete_msg(&in);
        free_nstr(&wire);
    }
}

// msgpack in its usual form: one array, strings read back as views into the
// received buffer (no copy), which is what a msgpack user gets for free.
void BM_msgpack(benchmark::State &state, const Shape &shape) {
    const std::vector<std::string> strs = payloads_for(shape);
    for (auto _ : state) {
        msgpack_sbuffer sbuf;
        msgpack_sbuffer_init(&sbuf);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        // The header must announce exactly as many elements as are packed after it; chat gives 3 +
        // 0 + 3 = 6.
        msgpack_pack_array(&pk, shape.nb_int + shape.nb_dbl + strs.size());
        for (int i = 0; i < shape.nb_int; i++) msgpack_pack_int32(&pk, 1000 + i);
        for (int i = 0; i < shape.nb_dbl; i++) msgpack_pack_double(&pk, 0.5 * i + 3.25);
        for (const std::string &s : strs) {
            // The header carries the length and the body only raw bytes, so both calls must be
            // given the same size.
            msgpack_pack_str(&pk, s.size());
            msgpack_pack_str_body(&pk, s.data(), s.size());
        }

        msgpack_unpacked result;
        msgpack_unpacked_init(&result);
        size_t off = 0;
        if (msgpack_unpack_next(&result, sbuf.data, sbuf.size, &off) == MSGPACK_UNPACK_SUCCESS &&
            result.data.type == MSGPACK_OBJECT_ARRAY) {
            const msgpack_object_array &arr = result.data.via.array;
            // k runs on through all three loops, so the packing order decides what each slot
            // holds: for move, slots 0 to 3 are ints, 4 and 5 doubles, and the string loop finds
            // nothing left.
            uint32_t k = 0;
            for (int i = 0; i < shape.nb_int && k < arr.size; i++, k++)
                benchmark::DoNotOptimize(arr.ptr[k].via.i64);
            for (int i = 0; i < shape.nb_dbl && k < arr.size; i++, k++)
                benchmark::DoNotOptimize(arr.ptr[k].via.f64);
            for (; k < arr.size; k++) {
                benchmark::DoNotOptimize(arr.ptr[k].via.str.ptr);
                benchmark::DoNotOptimize(arr.ptr[k].via.str.size);
            }
        }
        // The string views point into sbuf.data, so the buffer is the last thing to go.
        msgpack_unpacked_destroy(&result);
        msgpack_sbuffer_destroy(&sbuf);
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (const Shape &shape : kShapes) {
        benchmark::RegisterBenchmark((std::string("netw_msg/") + shape.name).c_str(), BM_netw_msg, shape)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark((std::string("msgpack/") + shape.name).c_str(), BM_msgpack, shape)
            ->MinTime(0.2);
    }
    benchmark::Initialize(&argc, argv);
    // Gathers the times while the benchmarks run, so the ratio loop has to come after the run.
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nround trip time, NETW_MSG / msgpack-c (above 1 = NETW_MSG slower):\n");
    for (const Shape &shape : kShapes)
        bench::print_ratio(shape.name, reporter.seconds(std::string("netw_msg/") + shape.name),
                           reporter.seconds(std::string("msgpack/") + shape.name), bench::NS, 6);
    benchmark::Shutdown();
    return 0;
}
