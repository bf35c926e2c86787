/* SHA-256 without a crypto library: bytes go in through the context, whole
 * 64-byte blocks are compressed in place, only an update's tail is copied.
 * Nothing here may include OpenSSL: the core library links none. */
#include "vaskoro/n_sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* Length field of the padding: the last 8 bytes of the final block. */
constexpr size_t SHA256_LENGTH_AT = N_SHA256_BLOCK_LEN - 8;

constexpr uint32_t SHA256_INIT[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void store_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

/* Message word i of the schedule, kept as a rolling window of 16 words. */
inline uint32_t schedule(uint32_t w[16], int i) {
    if (i < 16) return w[i];
    w[i & 15] += small_sigma0(w[(i + 1) & 15]) + w[(i + 9) & 15] + small_sigma1(w[(i + 14) & 15]);
    return w[i & 15];
}

/* One round with the eight working words named in their rotated order, so
 * the words never move: only d and h change. */
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                      \
    do {                                                                                             \
        uint32_t t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + SHA256_K[i] + schedule(w, i);       \
        uint32_t t2 = big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));                                 \
        d += t1;                                                                                     \
        h = t1 + t2;                                                                                 \
    } while (0)

/* One compression of a 64-byte block into state, read where it lies. */
void compress(uint32_t state[8], const unsigned char *block) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0);
        SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef SHA256_ROUND

}  // namespace

void n_sha256_init(N_SHA256 *ctx) {
    if (!ctx) return;
    memcpy(ctx->state, SHA256_INIT, sizeof(ctx->state));
    ctx->length = 0;
    ctx->used = 0;
}

void n_sha256_update(N_SHA256 *ctx, const void *data, size_t len) {
    if (!ctx || !data || len == 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    ctx->length += len;
    if (ctx->used > 0) {
        size_t take = N_SHA256_BLOCK_LEN - ctx->used;
        if (take > len) take = len;
        memcpy(ctx->block + ctx->used, p, take);
        ctx->used += take;
        p += take;
        len -= take;
        if (ctx->used < N_SHA256_BLOCK_LEN) return;
        compress(ctx->state, ctx->block);
        ctx->used = 0;
    }
    for (; len >= N_SHA256_BLOCK_LEN; p += N_SHA256_BLOCK_LEN, len -= N_SHA256_BLOCK_LEN)
        compress(ctx->state, p);
    if (len > 0) {
        memcpy(ctx->block, p, len);
        ctx->used = len;
    }
}

void n_sha256_final(N_SHA256 *ctx, unsigned char *out) {
    if (!ctx || !out) return;
    uint64_t bits = ctx->length * 8;
    size_t used = ctx->used;
    ctx->block[used++] = 0x80;
    /* no room left for the length: it goes into one more block */
    if (used > SHA256_LENGTH_AT) {
        memset(ctx->block + used, 0, N_SHA256_BLOCK_LEN - used);
        compress(ctx->state, ctx->block);
        used = 0;
    }
    memset(ctx->block + used, 0, SHA256_LENGTH_AT - used);
    for (int i = 0; i < 8; i++) ctx->block[SHA256_LENGTH_AT + i] = (unsigned char)(bits >> (56 - 8 * i));
    compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
    explicit_bzero(ctx->block, sizeof(ctx->block));
    ctx->used = 0;
}

void n_sha256(const void *data, size_t len, unsigned char *out) {
    N_SHA256 ctx;
    n_sha256_init(&ctx);
    n_sha256_update(&ctx, data, len);
    n_sha256_final(&ctx, out);
    explicit_bzero(&ctx, sizeof(ctx));
}

int n_sha256_file(const char *path, unsigned char *out) {
    __n_assert(path, return -1);
    __n_assert(out, return -1);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        n_log(LOG_ERR, "n_sha256_file: cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    unsigned char buf[N_SHA256_FILE_CHUNK];
    N_SHA256 ctx;
    n_sha256_init(&ctx);
    int result = 0;
    /* Read to the end of the file, not to the first short read, and tell a
     * read error apart from the end: a directory or a failing disk must not
     * pass as the digest of what was read before it. */
    for (;;) {
        ssize_t got = read(fd, buf, sizeof(buf));
        if (got < 0) {
            if (errno == EINTR) continue;
            n_log(LOG_ERR, "n_sha256_file: read error on %s: %s", path, strerror(errno));
            result = -1;
            break;
        }
        if (got == 0) break;
        n_sha256_update(&ctx, buf, (size_t)got);
    }
    close(fd);
    if (result == 0) {
        unsigned char digest[N_SHA256_DIGEST_LEN];
        n_sha256_final(&ctx, digest);
        memcpy(out, digest, sizeof(digest));
    }
    explicit_bzero(buf, sizeof(buf));
    explicit_bzero(&ctx, sizeof(ctx));
    return result;
}

void n_sha256_hex(const unsigned char *digest, char *out) {
    if (!digest || !out) return;
    n_hex_encode_to(out, N_SHA256_HEX_SIZE, digest, N_SHA256_DIGEST_LEN);
}
