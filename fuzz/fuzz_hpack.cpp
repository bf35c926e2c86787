// Fuzzes the HPACK decoder the way a connection drives it: the first byte
// chooses the table size (0 means the default), then each block is one
// length byte and that many bytes (an exact-size heap copy), decoded in
// sequence on one decoder. The table must stay within its size, and every
// decoded list must re-encode and decode (on a fresh decoder) to the same
// headers. Nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http2.h"

static const size_t MAX_OUT = 128;

static void check_table(const N_H2_HPACK *d) {
    size_t sum = 0;
    for (size_t i = 0; i < d->nents; i++) {
        const H2_DYN_ENTRY &e = d->ents[i];
        /* a text may hold a NUL byte from the wire, so its length is at least strlen */
        if (e.size < strlen(e.name) + strlen(e.value) + N_H2_HPACK_ENTRY_OVERHEAD) abort();
        sum += e.size;
    }
    if (sum != d->cur_size || d->cur_size > d->max_size || d->max_size > d->limit) abort();
}

static void round_trip(const N_H2_HEADER *h, size_t n) {
    size_t cap = 64;
    for (size_t i = 0; i < n; i++) cap += strlen(h[i].name) + strlen(h[i].value) + 8;
    std::vector<unsigned char> enc(cap);
    size_t len = n_http2_hpack_encode(h, n, enc.data(), cap);
    if (n > 0 && len == 0) abort();
    enc.resize(len);
    N_H2_HPACK *d = n_http2_hpack_new(0);
    if (!d) return;
    std::vector<N_H2_HEADER> back(MAX_OUT);
    size_t m = 0;
    if (n_http2_hpack_decode(d, enc.data(), enc.size(), back.data(), MAX_OUT, &m) != 0 || m != n) abort();
    for (size_t i = 0; i < n; i++)
        if (strcmp(back[i].name, h[i].name) != 0 || strcmp(back[i].value, h[i].value) != 0) abort();
    n_http2_hpack_headers_free(back.data(), m);
    n_http2_hpack_free(&d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    N_H2_HPACK *d = n_http2_hpack_new((size_t)data[0] * 32);
    if (!d) return 0;
    std::vector<N_H2_HEADER> out(MAX_OUT);
    size_t off = 1;
    while (off < size) {
        size_t len = data[off++];
        if (len > size - off) len = size - off;
        std::vector<unsigned char> block(data + off, data + off + len);
        off += len;
        size_t n = 0;
        if (n_http2_hpack_decode(d, block.data(), block.size(), out.data(), MAX_OUT, &n) == 0) {
            round_trip(out.data(), n);
            n_http2_hpack_headers_free(out.data(), n);
        } else {
            for (const N_H2_HEADER &h : out)
                if (h.name || h.value) abort();
        }
        check_table(d);
    }
    n_http2_hpack_free(&d);
    return 0;
}
