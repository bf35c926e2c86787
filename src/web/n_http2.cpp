/* HTTP/2 wire pieces: frame headers and SETTINGS payloads in, frame headers
 * out; header blocks decoded against a dynamic table that lives as long as
 * the connection, and header lists encoded as plain literals. */
#include "vaskoro/n_http2.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "n_http2_tables.h"
#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_common.h"

/* First capacity of the dynamic table's array; it doubles from there. */
static const size_t HPACK_FIRST_CAP = 8;
/* An integer's continuation may not reach this shift: the value would no
 * longer fit in 63 bits. */
static const unsigned HPACK_MAX_SHIFT = 63;
/* Longest Huffman code; a longer run of bits without a match is garbage. */
static const int HUFF_MAX_BITS = 30;
/* Shortest Huffman code: bounds the decoded length by the encoded one. */
static const size_t HUFF_MIN_BITS = 5;

/* ---------------- frames ---------------- */

int n_http2_frame_parse(const unsigned char *buf, size_t len, N_H2_FRAME *frame, size_t *consumed) {
    __n_assert(buf, return -1);
    __n_assert(frame, return -1);
    __n_assert(consumed, return -1);
    if (len < N_H2_FRAME_HEADER_LEN) return 0;
    uint32_t length = ((uint32_t)buf[0] << 16) | ((uint32_t)buf[1] << 8) | (uint32_t)buf[2];
    /* refused from the header alone: a peer cannot make us wait for (and
     * buffer) a payload we would never accept */
    if (length > N_H2_MAX_FRAME_PAYLOAD) return -1;
    if (len - N_H2_FRAME_HEADER_LEN < length) return 0;
    frame->length = length;
    frame->type = buf[3];
    frame->flags = buf[4];
    frame->stream_id = n_get_be32(buf + 5) & 0x7FFFFFFFu;
    frame->payload = length ? buf + N_H2_FRAME_HEADER_LEN : NULL;
    *consumed = N_H2_FRAME_HEADER_LEN + (size_t)length;
    return 1;
}

int n_http2_frame_build_header(unsigned char *out, size_t out_cap, uint32_t length, int type, int flags,
                               uint32_t stream_id) {
    if (!out || out_cap < N_H2_FRAME_HEADER_LEN || length > N_H2_MAX_FRAME_LENGTH) return 0;
    out[0] = (unsigned char)(length >> 16);
    out[1] = (unsigned char)(length >> 8);
    out[2] = (unsigned char)length;
    out[3] = (unsigned char)type;
    out[4] = (unsigned char)flags;
    n_put_be32(out + 5, stream_id & 0x7FFFFFFFu);
    return N_H2_FRAME_HEADER_LEN;
}

int n_http2_settings_parse(const unsigned char *payload, size_t len, N_H2_SETTING *out, size_t max,
                           size_t *count) {
    __n_assert(count, return -1);
    if (len % 6 != 0 || (!payload && len > 0)) return -1;
    size_t n = 0;
    for (size_t off = 0; off < len && n < max; off += 6, n++) {
        if (out) {
            out[n].id = (uint16_t)((payload[off] << 8) | payload[off + 1]);
            out[n].value = n_get_be32(payload + off + 2);
        }
    }
    *count = n;
    return 0;
}

/* ---------------- Huffman decoding ---------------- */

/* Canonical decoding tables, built once at compile time from the code
 * lengths: for each length, the first code of that length, how many codes
 * have it, and where their symbols start in `syms` (ordered by length, then
 * byte value). A code of length L is then found without a search. */
struct _huff_canon {
    uint32_t first[HUFF_MAX_BITS + 1];
    uint32_t count[HUFF_MAX_BITS + 1];
    uint32_t offset[HUFF_MAX_BITS + 1];
    uint8_t syms[256];
};

static constexpr _huff_canon _huff_build(void) {
    _huff_canon t{};
    for (int s = 0; s < 256; s++) t.count[hpack_huff_len[s]]++;
    uint32_t code = 0, off = 0;
    for (int l = 1; l <= HUFF_MAX_BITS; l++) {
        code = (code + t.count[l - 1]) << 1;
        t.first[l] = code;
        t.offset[l] = off;
        off += t.count[l];
    }
    uint32_t fill[HUFF_MAX_BITS + 1] = {};
    for (int s = 0; s < 256; s++) {
        int l = hpack_huff_len[s];
        t.syms[t.offset[l] + fill[l]++] = (uint8_t)s;
    }
    return t;
}

static constexpr _huff_canon HUFF = _huff_build();

/* The decoder relies on the code being canonical: the compiler checks that
 * every code of the table is what the derived tables give its byte. */
static constexpr bool _huff_is_canonical(void) {
    for (int s = 0; s < 256; s++) {
        int l = hpack_huff_len[s];
        if (l < (int)HUFF_MIN_BITS || l > HUFF_MAX_BITS) return false;
        uint32_t c = hpack_huff_code[s];
        if (c < HUFF.first[l] || c - HUFF.first[l] >= HUFF.count[l]) return false;
        if (HUFF.syms[HUFF.offset[l] + (c - HUFF.first[l])] != s) return false;
    }
    return true;
}
static_assert(_huff_is_canonical(), "the Huffman table is not canonical");

/* Codes of at most 8 bits (the common bytes) decode by one look-up of the
 * next 8 bits: the symbol and the code length, length 0 when the code is
 * longer. Built at compile time from the canonical tables. */
struct _huff_fast {
    uint8_t sym[256];
    uint8_t len[256];
};

static constexpr _huff_fast _huff_fast_build(void) {
    _huff_fast t{};
    for (int s = 0; s < 256; s++) {
        int l = hpack_huff_len[s];
        if (l > 8) continue;
        uint32_t first = hpack_huff_code[s] << (8 - l);
        for (uint32_t k = 0; k < (1u << (8 - l)); k++) {
            t.sym[first + k] = (uint8_t)s;
            t.len[first + k] = (uint8_t)l;
        }
    }
    return t;
}

static constexpr _huff_fast HUFF_FAST = _huff_fast_build();

/* Decodes n Huffman-coded bytes into out, which holds at least
 * n * 8 / 5 + 1 bytes. The decoded length, or -1 for a code that matches
 * nothing or bad padding (8 bits or more, or not all ones). Bits are taken
 * most significant first; a short code is found with one look-up, a longer
 * one bit by bit against the canonical tables. */
static long _huff_decode(const unsigned char *in, size_t n, char *out) {
    size_t o = 0, i = 0;
    uint64_t acc = 0; /* the low `nbits` bits are unread input */
    int nbits = 0;
    for (;;) {
        while (nbits <= 56 && i < n) {
            acc = (acc << 8) | in[i++];
            nbits += 8;
        }
        if (nbits >= 8) {
            unsigned peek = (unsigned)(acc >> (nbits - 8)) & 0xFFu;
            if (HUFF_FAST.len[peek]) {
                out[o++] = (char)HUFF_FAST.sym[peek];
                nbits -= HUFF_FAST.len[peek];
                continue;
            }
        }
        if (nbits == 0) break;
        uint32_t code = 0;
        int len = 0;
        for (;;) {
            if (len == nbits) { /* input used up inside a code: padding */
                if (len >= 8 || code != ((1u << len) - 1u)) return -1;
                out[o] = '\0';
                return (long)o;
            }
            len++;
            code = (code << 1) | (uint32_t)((acc >> (nbits - len)) & 1u);
            uint32_t rel = code - HUFF.first[len];
            if (rel < HUFF.count[len]) {
                out[o++] = (char)HUFF.syms[HUFF.offset[len] + rel];
                nbits -= len;
                break;
            }
            if (len == HUFF_MAX_BITS) return -1; /* a 31st bit could not match either */
        }
    }
    out[o] = '\0';
    return (long)o;
}

/* ---------------- decoder ---------------- */

/* Reads an integer with an N-bit prefix at *p (RFC 7541 5.1). 0 with *v set
 * and *p advanced; -1 when the input runs out or the shift reaches 63. */
static int _read_int(const unsigned char **p, const unsigned char *end, int prefix_bits, uint64_t *v) {
    if (*p >= end) return -1;
    const uint64_t mask = (1u << prefix_bits) - 1u;
    uint64_t val = **p & mask;
    (*p)++;
    if (val < mask) {
        *v = val;
        return 0;
    }
    unsigned shift = 0;
    for (;;) {
        if (*p >= end || shift >= HPACK_MAX_SHIFT) return -1;
        unsigned char b = **p;
        (*p)++;
        val += (uint64_t)(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
    }
    *v = val;
    return 0;
}

/* Reads a string literal at *p into a new NUL-terminated text (*out, the
 * caller frees). 0; -1 for a length past the block, bad Huffman or no
 * memory (logged). The length is checked against the bytes present before
 * anything is allocated. */
static int _read_string(const unsigned char **p, const unsigned char *end, char **out, size_t *out_len) {
    if (*p >= end) return -1;
    int huff = (**p & 0x80) != 0;
    uint64_t len = 0;
    if (_read_int(p, end, 7, &len) != 0) return -1;
    if (len > (uint64_t)(end - *p)) return -1;
    size_t n = (size_t)len;
    size_t cap = huff ? n * 8 / HUFF_MIN_BITS + 1 : n + 1;
    char *s = static_cast<char *>(malloc(cap));
    if (!s) {
        n_log(LOG_ERR, "HPACK: out of memory for a %zu-byte string", n);
        return -1;
    }
    if (huff) {
        long got = _huff_decode(*p, n, s);
        if (got < 0) {
            free(s);
            return -1;
        }
        *out_len = (size_t)got;
    } else {
        if (n) memcpy(s, *p, n);
        s[n] = '\0';
        *out_len = n;
    }
    *p += n;
    *out = s;
    return 0;
}

static char *_dup_text(const char *s, size_t n) {
    char *d = static_cast<char *>(malloc(n + 1));
    if (!d) return NULL;
    if (n) memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

static void _evict_to(N_H2_HPACK *ctx, size_t size) {
    while (ctx->nents > 0 && ctx->cur_size > size) {
        H2_DYN_ENTRY *e = &ctx->ents[ctx->nents - 1];
        ctx->cur_size -= e->size;
        free(e->name);
        free(e->value);
        e->name = e->value = NULL;
        ctx->nents--;
    }
}

/* Adds the pair as the newest entry (index 62). An entry larger than the
 * whole table empties it and is not kept; when memory cannot be had the
 * table is left as it is (the header is still delivered by the caller). */
static void _table_insert(N_H2_HPACK *ctx, const char *name, size_t nlen, const char *value, size_t vlen) {
    size_t size = nlen + vlen + N_H2_HPACK_ENTRY_OVERHEAD;
    if (size > ctx->max_size) {
        _evict_to(ctx, 0);
        return;
    }
    _evict_to(ctx, ctx->max_size - size);
    if (ctx->nents == ctx->cap) {
        size_t ncap = ctx->cap ? ctx->cap * 2 : HPACK_FIRST_CAP;
        H2_DYN_ENTRY *grown = static_cast<H2_DYN_ENTRY *>(realloc(ctx->ents, ncap * sizeof(*grown)));
        if (!grown) {
            n_log(LOG_ERR, "HPACK: out of memory growing the dynamic table");
            return;
        }
        ctx->ents = grown;
        ctx->cap = ncap;
    }
    char *n = _dup_text(name, nlen);
    char *v = _dup_text(value, vlen);
    if (!n || !v) {
        free(n);
        free(v);
        n_log(LOG_ERR, "HPACK: out of memory for a dynamic table entry");
        return;
    }
    memmove(ctx->ents + 1, ctx->ents, ctx->nents * sizeof(*ctx->ents));
    ctx->ents[0].name = n;
    ctx->ents[0].value = v;
    ctx->ents[0].size = size;
    ctx->nents++;
    ctx->cur_size += size;
}

N_H2_HPACK *n_http2_hpack_new(size_t max_table_size) {
    N_H2_HPACK *ctx = NULL;
    Malloc(ctx, N_H2_HPACK, 1);
    if (!ctx) return NULL;
    ctx->max_size = ctx->limit = max_table_size ? max_table_size : N_H2_HPACK_DEFAULT_TABLE;
    return ctx;
}

void n_http2_hpack_free(N_H2_HPACK **ctx) {
    if (!ctx || !*ctx) return;
    _evict_to(*ctx, 0);
    free((*ctx)->ents);
    free(*ctx);
    *ctx = NULL;
}

void n_http2_hpack_set_max_size(N_H2_HPACK *ctx, size_t size) {
    if (!ctx) return;
    ctx->limit = size;
    if (ctx->max_size > size) ctx->max_size = size;
    _evict_to(ctx, ctx->max_size);
}

void n_http2_hpack_headers_free(N_H2_HEADER *headers, size_t n) {
    if (!headers) return;
    for (size_t i = 0; i < n; i++) {
        free(headers[i].name);
        free(headers[i].value);
        headers[i].name = headers[i].value = NULL;
    }
}

/* The name (and value) of table index idx (1-based over static then
 * dynamic); 0, or -1 for index 0 or one beyond the table. */
static int _lookup(const N_H2_HPACK *ctx, uint64_t idx, const char **name, const char **value) {
    if (idx == 0) return -1;
    if (idx <= HPACK_STATIC_COUNT) {
        *name = hpack_static_name[idx - 1];
        *value = hpack_static_value[idx - 1];
        return 0;
    }
    uint64_t d = idx - HPACK_STATIC_COUNT - 1;
    if (d >= ctx->nents) return -1;
    *name = ctx->ents[d].name;
    *value = ctx->ents[d].value;
    return 0;
}

/* One literal field (with indexing, without, or never indexed) whose
 * representation starts at *p, with the given name-index prefix. 0 with
 * *name / *value owned by the caller; -1 on error. */
static int _read_literal(const N_H2_HPACK *ctx, const unsigned char **p, const unsigned char *end, int prefix,
                         char **name, size_t *nlen, char **value, size_t *vlen) {
    uint64_t idx = 0;
    if (_read_int(p, end, prefix, &idx) != 0) return -1;
    if (idx == 0) {
        if (_read_string(p, end, name, nlen) != 0) return -1;
    } else {
        const char *sn = NULL, *sv = NULL;
        if (_lookup(ctx, idx, &sn, &sv) != 0) return -1;
        *nlen = strlen(sn);
        *name = _dup_text(sn, *nlen);
        if (!*name) return -1;
    }
    if (_read_string(p, end, value, vlen) != 0) {
        free(*name);
        *name = NULL;
        return -1;
    }
    return 0;
}

int n_http2_hpack_decode_ex(N_H2_HPACK *ctx, const unsigned char *block, size_t len, N_H2_HEADER *out,
                            size_t max_out, size_t max_list, size_t *count) {
    __n_assert(ctx, return -1);
    __n_assert(block || len == 0, return -1);
    __n_assert(out || max_out == 0, return -1);
    __n_assert(count, return -1);
    const unsigned char *p = block, *end = block + len;
    size_t n = 0;
    size_t list = 0;   /* decoded size so far: name + value + 32 per field */
    bool over = false; /* past max_list: fields are still read (the table must
                        * follow the peer's) but no longer kept */
    while (p < end) {
        unsigned char b = *p;
        if (b & 0x80) { /* indexed field */
            uint64_t idx = 0;
            const char *sn = NULL, *sv = NULL;
            if (_read_int(&p, end, 7, &idx) != 0 || _lookup(ctx, idx, &sn, &sv) != 0) goto fail;
            size_t nlen = strlen(sn), vlen = strlen(sv);
            list += nlen + vlen + N_H2_HPACK_ENTRY_OVERHEAD;
            if (!over && list > max_list) {
                over = true;
                n_http2_hpack_headers_free(out, n);
                n = 0;
            }
            if (over) continue;
            if (n >= max_out) goto fail;
            out[n].name = _dup_text(sn, nlen);
            out[n].value = _dup_text(sv, vlen);
            n++;
            if (!out[n - 1].name || !out[n - 1].value) goto fail;
            continue;
        }
        if ((b & 0xE0) == 0x20) { /* dynamic table size update */
            uint64_t size = 0;
            if (_read_int(&p, end, 5, &size) != 0 || size > ctx->limit) goto fail;
            ctx->max_size = (size_t)size;
            _evict_to(ctx, ctx->max_size);
            continue;
        }
        int indexing = (b & 0xC0) == 0x40;
        char *name = NULL, *value = NULL;
        size_t nlen = 0, vlen = 0;
        if (_read_literal(ctx, &p, end, indexing ? 6 : 4, &name, &nlen, &value, &vlen) != 0) goto fail;
        list += nlen + vlen + N_H2_HPACK_ENTRY_OVERHEAD;
        if (!over && list > max_list) {
            over = true;
            n_http2_hpack_headers_free(out, n);
            n = 0;
        }
        if (!over && n >= max_out) {
            free(name);
            free(value);
            goto fail;
        }
        if (indexing) _table_insert(ctx, name, nlen, value, vlen);
        if (over) {
            free(name);
            free(value);
            continue;
        }
        out[n].name = name;
        out[n].value = value;
        n++;
    }
    if (over) return 1;
    *count = n;
    return 0;
fail:
    n_http2_hpack_headers_free(out, n);
    return -1;
}

int n_http2_hpack_decode(N_H2_HPACK *ctx, const unsigned char *block, size_t len, N_H2_HEADER *out,
                         size_t max_out, size_t *count) {
    return n_http2_hpack_decode_ex(ctx, block, len, out, max_out, SIZE_MAX, count);
}

/* ---------------- encoder ---------------- */

/* Writes v with a 7-bit prefix (H = 0). The bytes written, 0 when out_cap
 * is too small. */
static size_t _write_len(size_t v, unsigned char *out, size_t cap) {
    size_t o = 0;
    if (v < 0x7F) {
        if (cap < 1) return 0;
        out[0] = (unsigned char)v;
        return 1;
    }
    if (cap < 1) return 0;
    out[o++] = 0x7F;
    v -= 0x7F;
    while (v >= 0x80) {
        if (o >= cap) return 0;
        out[o++] = (unsigned char)((v & 0x7F) | 0x80);
        v >>= 7;
    }
    if (o >= cap) return 0;
    out[o++] = (unsigned char)v;
    return o;
}

static size_t _write_string(const char *s, unsigned char *out, size_t cap) {
    size_t n = strlen(s);
    size_t h = _write_len(n, out, cap);
    if (!h || cap - h < n) return 0;
    if (n) memcpy(out + h, s, n);
    return h + n;
}

size_t n_http2_hpack_encode(const N_H2_HEADER *headers, size_t n, unsigned char *out, size_t out_cap) {
    if ((!headers && n) || !out) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (!headers[i].name || o >= out_cap) return 0;
        out[o++] = 0x00; /* literal without indexing, new name */
        size_t w = _write_string(headers[i].name, out + o, out_cap - o);
        if (!w) return 0;
        o += w;
        w = _write_string(headers[i].value ? headers[i].value : "", out + o, out_cap - o);
        if (!w) return 0;
        o += w;
    }
    return o;
}
