/* HPACK decoding: n_http2_hpack_decode against the inflater of Debian's
 * libnghttp2 (nghttp2_hd_inflate_hd2) on the same header blocks in
 * sequence, each run on a fresh decoder: RFC 7541's C.4.1 to C.4.3
 * (Huffman strings), and a 20-header browser request as python3-hpack
 * encoded it for a new connection (literals with indexing, Huffman) and
 * again on the same connection (all indexed). Prints ns per block and the
 * ratio; it never passes or fails on time. */
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_http2.h"

namespace {

// Each byte is written as a hex escape. Such an escape takes in every hex digit that follows it,
// so a plain letter such as 'a' right after one would change the byte. The data contains zero
// bytes, so strlen cannot give its length.
const char BROWSER_FIRST[] =
    "\x82\x87\x41\x8f\xae\x81\xfa\x5f\xb8\xd1\xd4\xf6\x1d\x72\xf9\x1d\x35\xd0\x5f\x44\x9c\x60\x68\x41\x52\x86\x29\x1d\x46\x94\xa8\x4a"
    "\xfd\x10\x7a\xbf\xce\xf0\x3a\xff\xc5\x03\xaa\x68\x0b\x52\xd8\xae\xff\x7a\xb5\xd0\x7f\x66\xa2\x81\xb0\xda\xe0\x53\xfa\xfc\x08\x7e"
    "\xd4\xce\x6a\xad\xf2\xa7\x97\x9c\x89\xc6\xbe\xd4\xb3\xbd\xc0\x85\xb5\xc1\xfd\xa9\x88\xa4\xea\x76\x04\x00\x80\x01\x00\x54\xc2\x6b"
    "\x0b\x29\xfc\xb0\x10\xb6\xb8\x3f\x53\xc0\x49\x7c\xa5\x89\xd3\x4d\x1f\x43\xae\xba\x0c\x41\xa4\xc7\xa9\x8f\x33\xa6\x9a\x3f\xdf\x9a"
    "\x68\xfa\x1d\x75\xd0\x62\x0d\x26\x3d\x4c\x79\xa6\x8f\xbe\xd0\x01\x77\xfe\x8d\x48\xe6\x2b\x03\xee\x69\x7e\x8d\x48\xe6\x2b\x1e\x0b"
    "\x1d\x7f\x5f\x2c\x7c\xfd\xf6\x80\x0b\xbd\x51\x93\x2d\x4b\x62\xbb\xf4\x5a\xbe\xfb\x40\x05\xdd\xfa\x90\xbf\x7d\xa0\x02\xec\xff\x50"
    "\x8d\x9b\xd9\xab\xfa\x52\x42\xcb\x40\xd2\x5f\xa5\x23\xb3\x73\xa3\x9d\x29\xad\x17\x18\x62\xba\x07\xe9\x7e\xe3\x47\x53\xd8\x75\xcb"
    "\xe4\x74\xd7\x41\x58\xa0\x76\xd4\x49\xcb\x63\x06\xaa\x42\xf9\x5e\x74\xd3\x47\x60\xb0\x41\x50\x83\x1e\xa8\x1e\x94\x2d\x15\xa6\xe5"
    "\x21\x4a\x30\xb8\xe8\xdb\x1b\x2e\x48\x59\x24\x6a\x32\x8c\x4d\xb4\xcf\xda\x89\x9c\xb4\x96\x09\x07\x67\x5f\xb5\x2c\x2c\xc6\x3d\x50"
    "\x16\xd5\xbc\x15\x09\x40\x92\xb6\xb9\xac\x1c\x85\x58\xd5\x20\xa4\xb6\xc2\xad\x61\x7b\x5a\x54\x25\x1f\x81\x0f\x40\x8a\x41\x48\xb4"
    "\xa5\x49\x27\x5a\x42\xa1\x3f\x86\x90\xe4\xb6\x92\xd4\x9f\x40\x8a\x41\x48\xb4\xa5\x49\x27\x5a\x93\xc8\x5f\x86\xa8\x7d\xcd\x30\xd2"
    "\x5f\x40\x8a\x41\x48\xb4\xa5\x49\x27\x59\x06\x49\x7f\x88\x40\xe9\x2a\xc7\xb0\xd3\x1a\xaf\x40\x8a\x41\x48\xb4\xa5\x49\x27\x5a\xd4"
    "\x16\xcf\x82\xff\x03\x40\x82\x49\x7f\x86\x4d\x83\x35\x05\xb1\x1f\x58\x87\xa4\x7e\x56\x1c\xc5\x80\x1f\x69\x90\xfe\x5b\x91\xe2\x3a"
    "\x21\xb6\x59\x24\x1b\xd2\x38\x3b\x80\xfe\x7f\x68\x96\xdf\x69\x7e\x94\x0b\x6a\x43\x6c\xca\x08\x02\x65\x40\x82\xe0\x83\x70\x0d\x29"
    "\x8b\x46\xff\x40\x83\x92\xa4\xff\x81\x0f";
// Twenty bytes for twenty headers. Part of the entries it refers to exist only because
// BROWSER_FIRST put them into the decoder's dynamic table, so it cannot be decoded on a fresh
// decoder.
const char BROWSER_AGAIN[] =
    "\x82\x87\xcf\xce\xcd\xcc\xcb\xca\xc9\xc8\xc7\xc6\xc5\xc4\xc3\xc2\xc1\xc0\xbf\xbe";

// The three blocks build on each other in the same way: each may refer to table entries left by
// the ones before it, so they must stay in this order.
const char C41[] = "\x82\x86\x84\x41\x8c\xf1\xe3\xc2\xe5\xf2\x3a\x6b\xa0\xab\x90\xf4\xff";
const char C42[] = "\x82\x86\x84\xbe\x58\x86\xa8\xeb\x10\x64\x9c\xbf";
const char C43[] = "\x82\x87\x85\xbf\x40\x88\x25\xa8\x49\xe9\x5b\xa9\x7d\x7f\x89\x25\xa8\x49\xe9\x5b\xb8\xe8\xb4\xbf";

/* One sequence of blocks decoded in order on one decoder, with the header
 * count each block must give. */
struct Sequence {
    const char *name;
    std::vector<std::string> blocks;
    // Has one entry per block, at the same index; both benchmarks read counts[i] while looping
    // over blocks, so a block added without its count would read past the end.
    std::vector<size_t> counts;
};

const std::vector<Sequence> &sequences() {
    // Lengths are taken with sizeof minus one, which drops the literal's terminator but keeps the
    // zero bytes inside. The vector is static because the registered benchmarks hold pointers to
    // its elements until the run ends.
    static const std::vector<Sequence> s = {
        {"rfc7541_c4", {std::string(C41, sizeof(C41) - 1), std::string(C42, sizeof(C42) - 1),
                        std::string(C43, sizeof(C43) - 1)}, {4, 5, 5}},
        {"browser_20", {std::string(BROWSER_FIRST, sizeof(BROWSER_FIRST) - 1),
                        std::string(BROWSER_AGAIN, sizeof(BROWSER_AGAIN) - 1)}, {20, 20}},
    };
    return s;
}

// Room for the headers of one block, well above the largest count here, 20. A bigger block would
// need a larger value.
const size_t kMaxOut = 128;

void BM_ours(benchmark::State &state, const Sequence *seq) {
    std::vector<N_H2_HEADER> out(kMaxOut);
    bool ok = true;
    for (auto _ : state) {
        // A new decoder for each pass: the first block has to meet an empty dynamic table, and the
        // later ones the table their predecessors left.
        N_H2_HPACK *d = n_http2_hpack_new(4096);
        for (size_t i = 0; i < seq->blocks.size(); i++) {
            size_t n = 0;
            const std::string &b = seq->blocks[i];
            // Checks both the return code and the header count, so a decoder that stops early
            // cannot pass as a fast one. The loop goes on after a mismatch, and the error is
            // reported once at the end.
            if (n_http2_hpack_decode(d, (const unsigned char *)b.data(), b.size(), out.data(), kMaxOut, &n) != 0 ||
                n != seq->counts[i])
                ok = false;
            benchmark::DoNotOptimize(out[0].value);
            // Releases this block's headers before the next decode writes into the same array; the
            // release is part of our measured time.
            n_http2_hpack_headers_free(out.data(), n);
        }
        n_http2_hpack_free(&d);
    }
    if (!ok) state.SkipWithError("a block did not decode as expected");
}

void BM_nghttp2(benchmark::State &state, const Sequence *seq) {
    bool ok = true;
    for (auto _ : state) {
        nghttp2_hd_inflater *inf = nullptr;
        if (nghttp2_hd_inflate_new(&inf) != 0) {
            state.SkipWithError("nghttp2_hd_inflate_new failed");
            return;
        }
        for (size_t i = 0; i < seq->blocks.size(); i++) {
            const uint8_t *in = (const uint8_t *)seq->blocks[i].data();
            size_t left = seq->blocks[i].size(), n = 0;
            // One call emits at most one header and reports how many bytes it used, so the block
            // is fed until the final flag. The first RFC block goes round until it has given four
            // headers and then the end.
            for (;;) {
                nghttp2_nv nv;
                int flags = 0;
                // The last argument, 1, says that the input given is the end of the header block;
                // without it the inflater would wait for more and not report the final flag.
                ssize_t used = nghttp2_hd_inflate_hd2(inf, &nv, &flags, in, left, 1);
                // Leaves only this block's loop; the inflater is still deleted below.
                if (used < 0) {
                    ok = false;
                    break;
                }
                in += used;
                left -= (size_t)used;
                if (flags & NGHTTP2_HD_INFLATE_EMIT) {
                    // The name and value belong to the inflater, so nothing is freed here, unlike
                    // in BM_ours.
                    benchmark::DoNotOptimize(nv.value);
                    n++;
                }
                if (flags & NGHTTP2_HD_INFLATE_FINAL) {
                    // Needed before the next block can be fed to the same inflater. It ends the
                    // block but keeps the dynamic table.
                    nghttp2_hd_inflate_end_headers(inf);
                    break;
                }
                // With no input left and no progress made, another call would change nothing, so
                // this prevents an endless loop. The count check below then decides whether the
                // block was complete.
                if (used == 0 && left == 0) break;
            }
            if (n != seq->counts[i]) ok = false;
        }
        nghttp2_hd_inflate_del(inf);
    }
    if (!ok) state.SkipWithError("a block did not decode as expected");
}

}  // namespace

int main(int argc, char **argv) {
    for (const Sequence &s : sequences()) {
        // The sequence name becomes part of the benchmark name, such as ours/browser_20, and the
        // table in main looks the times up by the same text. Registration has to come before the
        // run.
        benchmark::RegisterBenchmark((std::string("ours/") + s.name).c_str(), BM_ours, &s)->MinTime(0.3);
        benchmark::RegisterBenchmark((std::string("nghttp2/") + s.name).c_str(), BM_nghttp2, &s)->MinTime(0.3);
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nHPACK decode, ns per block, n_http2_hpack_decode / nghttp2_hd_inflate_hd2 (above 1 = ours slower):\n");
    for (const Sequence &s : sequences()) {
        // One iteration decodes the whole sequence, so its time is divided by the number of
        // blocks: 600 ns for the three RFC blocks would show as 200 ns.
        double nb = (double)s.blocks.size();
        bench::print_ratio(s.name, reporter.seconds(std::string("ours/") + s.name) / nb,
                           reporter.seconds(std::string("nghttp2/") + s.name) / nb, bench::NS, 12);
    }
    benchmark::Shutdown();
    return 0;
}
