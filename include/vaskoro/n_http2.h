/* Vaskoro library: the wire pieces of HTTP/2: the 9-byte frame header (parse
 * and build), SETTINGS payloads, and header compression (a decoder that keeps
 * the dynamic table, an encoder that never indexes and never uses Huffman).
 * Pure functions over caller buffers: no I/O, no threads. */
#ifndef VASKORO_N_HTTP2_H
#define VASKORO_N_HTTP2_H

#include <stddef.h>
#include <stdint.h>

/* Frame header size on the wire, and the largest payload accepted (the
 * protocol's default SETTINGS_MAX_FRAME_SIZE, which we never raise). */
#define N_H2_FRAME_HEADER_LEN 9
#define N_H2_MAX_FRAME_PAYLOAD 16384
/* Largest length the 24-bit field can carry. */
#define N_H2_MAX_FRAME_LENGTH 16777215u

/* Frame types. */
#define N_H2_DATA 0
#define N_H2_HEADERS 1
#define N_H2_PRIORITY 2
#define N_H2_RST_STREAM 3
#define N_H2_SETTINGS 4
#define N_H2_PUSH_PROMISE 5
#define N_H2_PING 6
#define N_H2_GOAWAY 7
#define N_H2_WINDOW_UPDATE 8
#define N_H2_CONTINUATION 9

/* Frame flags. */
#define N_H2_FLAG_END_STREAM 0x01
#define N_H2_FLAG_ACK 0x01
#define N_H2_FLAG_END_HEADERS 0x04
#define N_H2_FLAG_PADDED 0x08
#define N_H2_FLAG_PRIORITY 0x20

/* SETTINGS identifiers. */
#define N_H2_SETTINGS_HEADER_TABLE_SIZE 1
#define N_H2_SETTINGS_ENABLE_PUSH 2
#define N_H2_SETTINGS_MAX_CONCURRENT_STREAMS 3
#define N_H2_SETTINGS_INITIAL_WINDOW_SIZE 4
#define N_H2_SETTINGS_MAX_FRAME_SIZE 5
#define N_H2_SETTINGS_MAX_HEADER_LIST_SIZE 6

/* Error codes of RST_STREAM and GOAWAY. */
#define N_H2_NO_ERROR 0
#define N_H2_PROTOCOL_ERROR 1
#define N_H2_INTERNAL_ERROR 2
#define N_H2_FLOW_CONTROL_ERROR 3
#define N_H2_REFUSED_STREAM 7
#define N_H2_CANCEL 8
#define N_H2_COMPRESSION_ERROR 9
#define N_H2_ENHANCE_YOUR_CALM 11

/* Header table size of a decoder made with size 0. */
#define N_H2_HPACK_DEFAULT_TABLE 4096
/* The per-entry overhead the table size counts beside name and value. */
#define N_H2_HPACK_ENTRY_OVERHEAD 32

/* One parsed frame; payload points into the caller's buffer (NULL when the
 * length is 0). */
typedef struct N_H2_FRAME {
    uint32_t length;    /* 24-bit value */
    int type;
    int flags;
    uint32_t stream_id; /* 31 bits, the reserved bit cleared */
    const unsigned char *payload;
} N_H2_FRAME;

/* One SETTINGS entry (6 bytes on the wire). */
typedef struct N_H2_SETTING {
    uint16_t id;
    uint32_t value;
} N_H2_SETTING;

/* One header field; both texts owned by whoever holds the record
 * (NUL-terminated; a NULL value is sent as ""). */
typedef struct N_H2_HEADER {
    char *name;
    char *value;
} N_H2_HEADER;

/* One dynamic table entry, owned copies. */
typedef struct H2_DYN_ENTRY {
    char *name;
    char *value;
    size_t size; /* name length + value length + 32 */
} H2_DYN_ENTRY;

/* Decoder state: the dynamic table, newest entry first. */
typedef struct N_H2_HPACK {
    H2_DYN_ENTRY *ents;
    size_t nents;
    size_t cap;      /* array capacity: 8, then doubled */
    size_t cur_size; /* sum of the entry sizes */
    size_t max_size; /* current table size limit */
    size_t limit;    /* the largest size a size update may set */
} N_H2_HPACK;

/* Parses the frame at the start of buf. 1 with *frame filled and *consumed
 * = 9 + length; 0 while fewer than 9 bytes, or less than the whole frame,
 * are present; -1 for a missing argument or a payload length above 16384
 * (known from the header alone, so no more bytes are awaited for it).
 * Nothing is copied: frame->payload points into buf. */
int n_http2_frame_parse(const unsigned char *buf, size_t len, N_H2_FRAME *frame, size_t *consumed);

/* Writes the 9-byte header (the reserved bit always 0). 9; 0 when out is
 * NULL, out_cap is below 9 or length does not fit 24 bits. */
int n_http2_frame_build_header(unsigned char *out, size_t out_cap, uint32_t length, int type, int flags,
                               uint32_t stream_id);

/* Reads the entries of a SETTINGS payload in order, at most max of them into
 * out (NULL only counts); *count gets the number read. 0; -1 when len is not
 * a multiple of 6, payload is NULL with len > 0, or count is NULL (*count
 * then untouched). */
int n_http2_settings_parse(const unsigned char *payload, size_t len, N_H2_SETTING *out, size_t max,
                           size_t *count);

/* A decoder whose table size and size-update limit are max_table_size (4096
 * for 0), with an empty table; NULL (logged) when memory runs out. Free it
 * with n_http2_hpack_free. */
N_H2_HPACK *n_http2_hpack_new(size_t max_table_size);

/* Frees the entries and the decoder, *ctx = NULL. Nothing for NULL. */
void n_http2_hpack_free(N_H2_HPACK **ctx);

/* Sets the size-update limit to size and lowers the table size to it when
 * larger, evicting the oldest entries as needed. Cannot fail (NULL ignored). */
void n_http2_hpack_set_max_size(N_H2_HPACK *ctx, size_t size);

/* Decodes one complete header block into at most max_out headers, whose
 * texts the caller then owns (n_http2_hpack_headers_free). 0 with *count
 * set; -1 on any error (bad index, bad Huffman, a length past the block, an
 * integer too long, a size update above the limit, more than max_out
 * headers, no memory): nothing is left in out and *count is untouched. The
 * table keeps the entries the block added before the error. */
int n_http2_hpack_decode(N_H2_HPACK *ctx, const unsigned char *block, size_t len, N_H2_HEADER *out,
                         size_t max_out, size_t *count);

/* The same with a bound on the decoded header list: when the sum over its
 * fields of name length + value length + 32 passes max_list, the rest of
 * the block is still decoded (the table follows the peer's) but nothing is
 * kept: 1, out empty, *count untouched. A block that expands a few bytes
 * into many large fields thus costs at most max_list of memory. */
int n_http2_hpack_decode_ex(N_H2_HPACK *ctx, const unsigned char *block, size_t len, N_H2_HEADER *out,
                            size_t max_out, size_t max_list, size_t *count);

/* Encodes the n headers as literals without indexing, new names, no
 * Huffman; names are written as passed (give them in lower case). The bytes
 * written; 0 when anything does not fit in out_cap or a name is missing. */
size_t n_http2_hpack_encode(const N_H2_HEADER *headers, size_t n, unsigned char *out, size_t out_cap);

/* Frees each name and value and clears the n records (the array is the
 * caller's). Nothing for NULL. */
void n_http2_hpack_headers_free(N_H2_HEADER *headers, size_t n);

#endif
