// Compressed strings against the raw library calls they wrap: zip_nstr /
// unzip_nstr vs zlib compress2 / uncompress, zip4_nstr / unzip4_nstr vs
// LZ4_compress_default / LZ4_decompress_safe, on the payloads the game
// sends. Prints wrapper/raw time ratios and compressed sizes; the wrapper
// should cost one allocation and a header more, so a ratio far above 1 is a
// fault to look for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <zlib.h>

#include "bench_util.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_zlib.h"

namespace {

// Seconds each benchmark runs at least: eight benchmarks on each of four inputs make 32, so a full
// run spends at least about 1.6 s measuring.
constexpr double MIN_TIME = 0.05;

// The name is both the prefix of the benchmark names and the key of the size table, so two inputs
// must not share one.
struct Input {
    std::string name;
    std::string bytes;
};

/* A serialised game message: typed header, ids, coordinates as text fields
 * and a short chat line, about 300 bytes. */
std::string game_message() {
    std::string s;
    const char head[] = {0, 0, 0, 42, 0, 0, 1, 7, 0, 0, 0, 3};
    // The length is passed because the header starts with a zero byte: appended as a C string it
    // would add nothing.
    s.append(head, sizeof head);
    for (int i = 0; i < 6; i++) {
        char field[48];
        snprintf(field, sizeof field, "%08d|x=%d.%03d|y=%d.%03d|", 100000 + i * 37, 512 + i, i * 71,
                 -48 + i, i * 13);
        s += field;
    }
    s += "chat:the ogre by the north gate drops a rusty key, bring a torch";
    s.resize(300, '\0');
    return s;
}

/* Chunk JSON as the map stream carries it. */
std::string chunk_json(size_t n) {
    std::string s = "{\"version\":2,\"cx\":3,\"cy\":-4,\"tiles\":[";
    for (unsigned i = 0; s.size() < n; i++) {
        char tile[96];
        // The fields cycle with different periods (11, 3, 2, 5 and 17), so neighbouring tiles are
        // alike but not equal. Tile 0 has o 12 and w true, tile 1 has o 0 and w false.
        snprintf(tile, sizeof tile, "{\"g\":%u,\"h\":[%u,%u,%u,%u],\"o\":%u,\"w\":%s},", i % 11,
                 i % 3, (i + 1) % 3, i % 2, 0u, (i * 7) % 5 == 0 ? 12u : 0u,
                 (i % 17) ? "false" : "true");
        s += tile;
    }
    // The loop stops at or past n, so this only ever cuts. The text usually ends inside a tile and
    // is not complete JSON, which matters only to code that would parse it.
    s.resize(n);
    return s;
}

// The incompressible case. The fixed seed gives the same bytes on every run, so sizes and times
// can be compared between runs.
std::string random_bytes(size_t n) {
    std::mt19937 rng(1234);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

N_STR *to_nstr(const std::string &bytes) {
    N_STR *s = new_nstr(bytes.size() + 1);
    memcpy(s->data, bytes.data(), bytes.size());
    // The payload length, without the spare byte allocated above.
    s->written = bytes.size();
    return s;
}

// Filled by position in register_input, so the order of the fields matters.
struct Sizes {
    size_t zlib_wrapper, zlib_raw, lz4_wrapper, lz4_raw;
};

// Compresses the input once with all four compressors, records the sizes and registers eight
// benchmarks on it. The benchmarks run only after this has returned, so their lambdas capture by
// value, and the input itself must outlive them because they keep a pointer to its bytes.
void register_input(const Input &in, std::map<std::string, Sizes> &sizes) {
    const std::string *bytes = &in.bytes;
    N_STR *src = to_nstr(*bytes);

    /* Ready-made compressed forms for the decompression runs. */
    N_STR *z = zip_nstr(src);
    N_STR *z4 = zip4_nstr(src);
    std::vector<unsigned char> rawz(compressBound(bytes->size()));
    // Capacity on the way in, compressed length on the way out. With compressBound as capacity
    // even random bytes, which grow a little, fit.
    uLongf rawz_len = rawz.size();
    compress2(rawz.data(), &rawz_len, reinterpret_cast<const Bytef *>(bytes->data()),
              bytes->size(), Z_DEFAULT_COMPRESSION);
    rawz.resize(rawz_len);
    std::vector<char> raw4(LZ4_compressBound(static_cast<int>(bytes->size())));
    const int raw4_len = LZ4_compress_default(bytes->data(), raw4.data(),
                                              static_cast<int>(bytes->size()),
                                              static_cast<int>(raw4.size()));
    // Cut to the real length: LZ4_decompress_safe needs the exact compressed size, and the size
    // table reads it too.
    raw4.resize(raw4_len);
    sizes[in.name] = {z->written, rawz.size(), z4->written, raw4.size()};

    const std::string p = in.name + "/";
    benchmark::RegisterBenchmark((p + "zip_nstr").c_str(), [src](benchmark::State &st) {
        for (auto _ : st) {
            // The result is allocated and freed inside the timed loop, so the ratio includes the
            // wrapper's memory cost; the raw runs reuse one buffer made before their loop.
            N_STR *out = zip_nstr(src);
            benchmark::DoNotOptimize(out);
            free_nstr(&out);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "compress2").c_str(), [bytes](benchmark::State &st) {
        std::vector<unsigned char> dst(compressBound(bytes->size()));
        for (auto _ : st) {
            // Reset on every pass, since compress2 overwrites it with the output length, which
            // would otherwise become the next pass's capacity.
            uLongf len = dst.size();
            compress2(dst.data(), &len, reinterpret_cast<const Bytef *>(bytes->data()),
                      bytes->size(), Z_DEFAULT_COMPRESSION);
            benchmark::DoNotOptimize(len);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "unzip_nstr").c_str(), [z](benchmark::State &st) {
        for (auto _ : st) {
            N_STR *out = unzip_nstr(z);
            benchmark::DoNotOptimize(out);
            free_nstr(&out);
        }
    })->MinTime(MIN_TIME);
    // rawz is copied into the lambda because the local vector is gone by the time this runs. The
    // raw stream does not give its original size to the caller, so the buffer is sized from the
    // input.
    benchmark::RegisterBenchmark((p + "uncompress").c_str(),
                                 [rawz, bytes](benchmark::State &st) {
                                     std::vector<unsigned char> dst(bytes->size());
                                     for (auto _ : st) {
                                         uLongf len = dst.size();
                                         uncompress(dst.data(), &len, rawz.data(), rawz.size());
                                         benchmark::DoNotOptimize(len);
                                     }
                                 })
        ->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "zip4_nstr").c_str(), [src](benchmark::State &st) {
        for (auto _ : st) {
            N_STR *out = zip4_nstr(src);
            benchmark::DoNotOptimize(out);
            free_nstr(&out);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "LZ4_compress_default").c_str(),
                                 [bytes](benchmark::State &st) {
                                     const int n = static_cast<int>(bytes->size());
                                     std::vector<char> dst(LZ4_compressBound(n));
                                     for (auto _ : st) {
                                         int len = LZ4_compress_default(
                                             bytes->data(), dst.data(), n,
                                             static_cast<int>(dst.size()));
                                         benchmark::DoNotOptimize(len);
                                     }
                                 })
        ->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "unzip4_nstr").c_str(), [z4](benchmark::State &st) {
        for (auto _ : st) {
            N_STR *out = unzip4_nstr(z4);
            benchmark::DoNotOptimize(out);
            free_nstr(&out);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark((p + "LZ4_decompress_safe").c_str(),
                                 [raw4, bytes](benchmark::State &st) {
                                     std::vector<char> dst(bytes->size());
                                     for (auto _ : st) {
                                         int len = LZ4_decompress_safe(
                                             raw4.data(), dst.data(),
                                             static_cast<int>(raw4.size()),
                                             static_cast<int>(dst.size()));
                                         benchmark::DoNotOptimize(len);
                                     }
                                 })
        ->MinTime(MIN_TIME);
    /* src, z and z4 live until the process ends: the benchmarks hold them. */
}

}  // namespace

int main(int argc, char **argv) {
    /* Static storage: the registered benchmarks keep pointers into it. */
    static const std::vector<Input> inputs = {
        {"msg300", game_message()},
        {"json4k", chunk_json(4096)},
        {"json64k", chunk_json(65536)},
        {"random64k", random_bytes(65536)},
    };
    std::map<std::string, Sizes> sizes;
    // Sizes are complete here, before any timing, and so do not depend on which benchmarks are
    // run.
    for (const Input &in : inputs) register_input(in, sizes);

    // Takes the library's own flags, such as --benchmark_filter, out of argv; it has to come
    // before the run.
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // Wrapper first, raw call second. The names must match the registered ones exactly, as the
    // lookup below joins them to the input name, e.g. msg300/zip_nstr.
    const char *pairs[][2] = {{"zip_nstr", "compress2"},
                              {"unzip_nstr", "uncompress"},
                              {"zip4_nstr", "LZ4_compress_default"},
                              {"unzip4_nstr", "LZ4_decompress_safe"}};
    printf("\nwrapper/raw time ratios\n%-10s", "input");
    for (const auto &pair : pairs) printf(" %12s", pair[0]);
    printf("\n");
    for (const Input &in : inputs) {
        printf("%-10s", in.name.c_str());
        for (const auto &pair : pairs) {
            // Wrapper time over raw time: 12 us against 10 us would print 1.200.
            printf(" %12.3f", bench::ratio_of(collector.seconds(in.name + "/" + pair[0]),
                                              collector.seconds(in.name + "/" + pair[1])));
        }
        printf("\n");
    }
    printf("\ncompressed sizes in bytes (wrapper sizes include the 4-byte header)\n");
    printf("%-10s %8s %10s %10s %10s %10s\n", "input", "original", "zip_nstr", "compress2",
           "zip4_nstr", "LZ4");
    for (const Input &in : inputs) {
        const Sizes &sz = sizes[in.name];
        printf("%-10s %8zu %10zu %10zu %10zu %10zu\n", in.name.c_str(), in.bytes.size(),
               sz.zlib_wrapper, sz.zlib_raw, sz.lz4_wrapper, sz.lz4_raw);
    }
    benchmark::Shutdown();
    return 0;
}
