/* Vaskoro library: a self-contained SHA-256 (FIPS 180-4) that needs no
 * cryptographic library: an incremental context, a one-shot call, a whole
 * file, and the hexadecimal form of a digest. It gives the same digests as
 * the OpenSSL wrappers of n_crypto.h. */
#ifndef VASKORO_N_SHA256_H
#define VASKORO_N_SHA256_H

#include <stddef.h>
#include <stdint.h>

/* Bytes of a digest, bytes of one compression block, and the size of the
 * hexadecimal text with its terminator. */
#define N_SHA256_DIGEST_LEN 32
#define N_SHA256_BLOCK_LEN 64
#define N_SHA256_HEX_SIZE 65
/* Bytes n_sha256_file asks for in each read (one stack buffer). */
#define N_SHA256_FILE_CHUNK 65536

/* One running hash. All state lives here, so separate contexts may be used
 * by separate threads. */
typedef struct N_SHA256 {
    uint32_t state[8];                       /* the eight working words */
    uint64_t length;                         /* message bytes absorbed so far */
    unsigned char block[N_SHA256_BLOCK_LEN]; /* pending input */
    size_t used;                             /* pending bytes, 0 to 63 */
} N_SHA256;

/* Starts a hash: initial state, length 0, nothing pending. A NULL ctx is
 * ignored. Cannot fail. */
void n_sha256_init(N_SHA256 *ctx);
/* Absorbs len bytes of data: whole blocks are compressed straight from data
 * and only the tail is kept in the context. Ignored when ctx or data is NULL
 * or len is 0. Cannot fail. */
void n_sha256_update(N_SHA256 *ctx, const void *data, size_t len);
/* Pads, writes the 32-byte digest to out and wipes the pending bytes. The
 * context is not reset: call n_sha256_init before using it again. Ignored
 * when ctx or out is NULL. Cannot fail. */
void n_sha256_final(N_SHA256 *ctx, unsigned char *out);
/* The digest of len bytes of data into out (32 bytes); NULL data or len 0
 * hashes the empty message, a NULL out does nothing. Cannot fail. */
void n_sha256(const void *data, size_t len, unsigned char *out);
/* The digest of the whole file at path into out: 0. -1 (logged, out
 * untouched) for a NULL argument, a file that cannot be opened, or a read
 * error (a directory is one). Uses one 64 KiB stack buffer and no heap. */
int n_sha256_file(const char *path, unsigned char *out);
/* Writes the 32 digest bytes as 64 lowercase hexadecimal digits and a NUL
 * into out (N_SHA256_HEX_SIZE bytes). Ignored when a pointer is NULL. */
void n_sha256_hex(const unsigned char *digest, char *out);

#endif
