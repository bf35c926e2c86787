/* Vaskoro network engine: the payload side of a frame that the threaded
 * engine, the reactor and the decimal framing share: the buffer a received
 * payload grows in as its bytes arrive, when and how a payload is compressed
 * before framing, and how a received compressed payload is restored. */
#ifndef VASKORO_N_NETWORK_FRAME_H
#define VASKORO_N_NETWORK_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vaskoro/n_str.h"

/* ---- a payload being received ---- */

/* A payload whose length a peer has declared and whose bytes are still
 * arriving. The length word comes from the peer, so it reserves nothing by
 * itself: the buffer starts at the read-ahead's size (NETW_RECV_AHEAD_SIZE,
 * so a payload that fits one read-ahead is one allocation) when the first
 * byte is due and doubles each time it is full, up to length + 1 (room for
 * the closing 0). A peer that declares 1 GiB and sends 100 bytes holds one
 * first step, never the gibibyte. All zeros is an empty buffer. Used by one
 * thread at a time. */
typedef struct NETW_PAYLOAD_BUF {
    char *data;    /* NULL until the first byte is due */
    size_t have;   /* bytes received so far, at data[0 .. have) */
    size_t cap;    /* bytes reserved at data: 0, below length, or length + 1 */
    size_t length; /* bytes the peer declared */
} NETW_PAYLOAD_BUF;

/* Starts a payload of length declared bytes in *p, which must be empty
 * (zeroed, taken or freed). Reserves nothing; cannot fail. */
void netw_payload_begin(NETW_PAYLOAD_BUF *p, size_t length);

/* Bytes the caller may write now at p->data + p->have (then it calls
 * netw_payload_advance): what is left of the reservation, the buffer grown
 * first when it is full and bytes are still due. 0 when the payload is
 * complete. -1 when the buffer cannot grow: nothing changed and nothing is
 * logged (each caller reports it in its own words and frees *p). */
ssize_t netw_payload_room(NETW_PAYLOAD_BUF *p);

/* Counts n bytes written at p->data + p->have; n is at most the last room.
 * Cannot fail. */
void netw_payload_advance(NETW_PAYLOAD_BUF *p, size_t n);

/* TRUE once all the declared bytes have arrived, FALSE before. */
int netw_payload_complete(const NETW_PAYLOAD_BUF *p);

/* Hands a complete payload over: a buffer of p->length + 1 bytes (the
 * caller frees it with free) holding the payload and a closing 0, and *p
 * left empty. NULL only when the one byte of an empty payload cannot be
 * had (nothing logged, *p unchanged) or the payload is not complete. */
char *netw_payload_take(NETW_PAYLOAD_BUF *p);

/* Frees what *p holds and leaves it empty; an empty one is left as it is.
 * Cannot fail. */
void netw_payload_free(NETW_PAYLOAD_BUF *p);

/* What a blocking reader of a whole payload reads with: exactly n bytes
 * into out (n > 0), returning n, or a negative code of its own. */
typedef ssize_t (*NETW_PAYLOAD_READ_FN)(void *user, char *out, size_t n);

/* Reads a payload of length declared bytes with read, a step at a time as
 * above (so the reader blocks for the bytes of one step before the next is
 * reserved). Returns the buffer of length + 1 bytes with its closing 0 (the
 * caller frees it), *failure 0. NULL when it fails, whatever was read freed
 * and nothing logged: *failure is the reader's negative code, or 0 when the
 * buffer could not grow. */
char *netw_payload_read(size_t length, NETW_PAYLOAD_READ_FN read, void *user, ssize_t *failure);

/* Bytes reserved at this moment, across the process, by payloads still
 * arriving (begun, neither taken nor freed), and how many such payloads hold
 * a reservation. What a peer can make a receiver hold by declaring sizes it
 * never sends; tests and diagnostics read it. Cannot fail. */
long long netw_payload_pending_bytes(void);
long long netw_payload_pending_count(void);

/* ---- compression ---- */

/* Compresses *payload for sending under compress_mode (NETW_COMPRESS_ZLIB,
 * NETW_COMPRESS_LZ4) when it has at least NETW_COMPRESS_MIN_SIZE bytes and
 * the result saves at least 10 %: *payload is then replaced (the old one
 * freed) and the codec's state-word flag returned. Otherwise 0 and *payload
 * unchanged. Cannot fail. */
uint32_t netw_frame_compress(int compress_mode, N_STR **payload);

/* Restores a received payload whose state word carries a compression flag
 * (LZ4 checked first): TRUE with *payload replaced, or unchanged when state
 * has no flag. FALSE when it does not decompress: *payload is freed and NULL,
 * *codec ("lz4" / "zlib") names the codec for the caller's log line. */
int netw_frame_decompress(uint32_t state, N_STR **payload, const char **codec);

#endif
