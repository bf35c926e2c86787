/* Vaskoro library: one HTTP/2 server connection (prior knowledge, cleartext
 * or inside TLS the caller set up) over two caller byte callbacks: preface
 * and SETTINGS, requests on up to 128 streams handed over in stream-id
 * order, responses written under the peer's flow-control windows. Runs in
 * the caller's thread; opens no socket and starts no thread. */
#ifndef VASKORO_N_HTTP2_SERVER_H
#define VASKORO_N_HTTP2_SERVER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vaskoro/n_http2.h"

/* Concurrent streams served; a further one is refused (REFUSED_STREAM). */
#define N_H2_SRV_MAX_STREAMS 128
/* Headers decoded per header block. */
#define N_H2_SRV_MAX_HEADERS 128
/* Header compression table size we keep for the peer's blocks. */
#define N_H2_SRV_HPACK_TABLE 4096
/* A request body past this is reset with ENHANCE_YOUR_CALM. */
#define N_H2_SRV_MAX_BODY 16777216u
/* A header block (HEADERS plus CONTINUATIONs) past this ends the
 * connection: without it a CONTINUATION flood grows until memory runs out. */
#define N_H2_SRV_MAX_HEADER_BLOCK 65536u
/* Bodies held for requests not yet delivered, all streams together: every
 * DATA byte is acknowledged at once, so without this one client could make
 * the server hold 128 x 16 MiB. DATA that would pass it resets its stream
 * with ENHANCE_YOUR_CALM, as the per-stream cap does. */
#define N_H2_SRV_MAX_BODIES 67108864u
/* Default bound on one request's decoded header list (name + value + 32 per
 * field), advertised as SETTINGS_MAX_HEADER_LIST_SIZE: a few bytes of HPACK
 * can name a large table entry many times over, so without it a small block
 * expands into megabytes held per stream. A list past it gets a 431. */
#define N_H2_SRV_MAX_HEADER_LIST 65536u
/* Decoded headers held for requests not yet delivered, all streams
 * together; a stream whose list would pass it is refused (REFUSED_STREAM). */
#define N_H2_SRV_MAX_HEADERS_HELD 2097152u
/* Frames are gathered up to about this many bytes per write call. */
#define N_H2_SRV_WRITE_CHUNK 65536
/* Bytes asked of the read callback per fill. */
#define N_H2_SRV_READ_CHUNK 16384

/* A read or write callback's result when it would have to wait: allowed
 * only once a wait callback is set (n_http2_server_set_deadlines), which
 * the connection then calls under its deadline before trying again. */
#define N_H2_SRV_IO_AGAIN -11
/* Reads up to len bytes: the count, 0 at end of stream, below 0 on error. */
typedef ssize_t (*n_h2_srv_read_fn)(void *io, void *buf, size_t len);
/* A write callback's result for a peer that has closed or reset the
 * connection: the connection ends as for any failed write, but a peer
 * leaving without GOAWAY is logged at DEBUG, not as an error. */
#define N_H2_SRV_IO_GONE -2
/* Writes len bytes: the count; anything but len is a failure
 * (N_H2_SRV_IO_GONE when the peer has gone). */
typedef ssize_t (*n_h2_srv_write_fn)(void *io, const void *buf, size_t len);

/* Waits until io can be read (for_write 0) or written (1), at most
 * timeout_ms (at least 1): 1 ready, 0 when the time passed, below 0 on
 * error. Data the io holds already decoded (TLS) counts as readable. */
typedef int (*n_h2_srv_wait_fn)(void *io, int for_write, int timeout_ms);
typedef struct N_H2_SERVER N_H2_SERVER;

/* One complete request, valid during the callback only. */
typedef struct N_H2_REQUEST {
    uint32_t stream_id;
    const N_H2_HEADER *headers; /* pseudo-headers included, in order */
    size_t nheaders;
    /* values of :method, :scheme, :authority, :path (the last occurrence);
     * NULL when absent */
    const char *method;
    const char *scheme;
    const char *authority;
    const char *path;
    const unsigned char *body; /* NULL when empty */
    size_t body_len;
} N_H2_REQUEST;

/* Receives each request in stream-id order; answers with
 * n_http2_server_respond (or not at all). 0 keeps serving; non-zero stops
 * after this request (GOAWAY NO_ERROR). */
typedef int (*n_h2_srv_request_cb)(void *user, N_H2_SERVER *s, const N_H2_REQUEST *req);

/* A growable byte buffer. */
typedef struct H2BUF {
    unsigned char *data;
    size_t len;
    size_t cap; /* 512, or the first power of two from 1024 that fits; then doubled */
} H2BUF;

/* One of the stream slots. */
typedef struct H2_STREAM {
    uint32_t id;
    int in_use;
    int headers_done;
    int end_stream;
    int delivered;
    int reset;
    N_H2_HEADER *hdrs; /* request headers, owned */
    size_t nhdrs;
    size_t hdrs_size;  /* their decoded size, counted in headers_held */
    H2BUF body;
    int64_t send_win; /* the peer's window for this stream */
} H2_STREAM;

struct N_H2_SERVER {
    void *io;
    n_h2_srv_read_fn rd;
    n_h2_srv_write_fn wr;
    H2BUF rb;      /* bytes read; those before rb_off are handled */
    size_t rb_off; /* handled frames leave the front lazily, before a read */
    H2BUF ob;      /* frames queued for the next write */
    N_H2_HPACK *dec;
    H2BUF hblock;         /* the header block being collected */
    uint32_t hblock_sid;  /* its stream, 0 when none */
    int hblock_end_stream;
    H2_STREAM streams[N_H2_SRV_MAX_STREAMS];
    int64_t send_win_conn;
    int64_t peer_initial_win;
    uint32_t peer_max_frame;
    uint32_t last_stream_id;
    size_t bodies_held; /* body bytes of every slot in use */
    size_t max_header_list;   /* advertised bound on one decoded header list */
    size_t headers_held;      /* decoded header bytes of every slot in use */
    size_t headers_held_peak; /* the most headers_held has been */
    /* deadlines, when a wait callback is set: the callbacks then never
     * block, and every wait goes through `wait` */
    n_h2_srv_wait_fn wait;
    int idle_ms;             /* no request progress for this long ends the connection */
    int stall_ms;            /* a response that cannot move for this long ends it */
    long long idle_since;    /* monotonic ms of the last request progress */
    int window_wait;         /* a response waits for the peer's window */
    long long stall_deadline; /* when that wait, or a blocked write, gives up */
    int idle_out;            /* the idle deadline passed */
    int stalled;             /* the stall deadline passed */
    int shook;               /* the handshake has begun: settings are fixed */
    int goaway_recv;
    int settings_acked;
    int eof;
    int io_failed;
    int broken; /* a connection error happened: nothing more is served */
    const char *err; /* constant text of the last error */
    size_t nrequests;
};

/* A connection state over io with the two callbacks, or NULL: a callback
 * missing (logged at DEBUG) or no memory ("could not allocate an HTTP/2
 * server context"). io stays the caller's. Free with n_http2_server_free. */
N_H2_SERVER *n_http2_server_new(void *io, n_h2_srv_read_fn rd, n_h2_srv_write_fn wr);

/* Frees every stream's headers and body, the decoder and the buffers;
 * *s = NULL. Nothing for NULL. */
void n_http2_server_free(N_H2_SERVER **s);

/* Bounds one request's decoded header list (name + value + 32 per field)
 * to bytes instead of N_H2_SRV_MAX_HEADER_LIST; advertised in our SETTINGS,
 * so call it before n_http2_server_handshake. 0; -1 for bytes 0 or above
 * N_H2_SRV_MAX_HEADER_BLOCK x 64, or after the handshake. */
int n_http2_server_set_max_header_list(N_H2_SERVER *s, size_t bytes);
/* Gives the connection deadlines. From then on rd and wr must not block:
 * they return N_H2_SRV_IO_AGAIN (wr may also write part of what it is
 * given) and the connection waits with `wait`. idle_ms: a connection with
 * no request progress (HEADERS, CONTINUATION or DATA received, a request
 * answered) for that long gets GOAWAY NO_ERROR and ends in order (a peer
 * silent before its preface is closed without a frame). stall_ms: a
 * response that waits that long for the peer's flow-control window gets
 * GOAWAY ENHANCE_YOUR_CALM and the run fails with "HTTP/2: the peer never
 * reopened the send window"; a write the socket takes nothing of for that
 * long fails with "HTTP/2: write stalled". 0 for either means no limit. 0;
 * -1 without a wait callback or for a negative time. */
int n_http2_server_set_deadlines(N_H2_SERVER *s, n_h2_srv_wait_fn wait, int idle_ms, int stall_ms);
/* The most decoded header bytes the connection has held at once for its
 * undelivered requests (what a header bomb could make it keep). */
size_t n_http2_server_headers_held_peak(const N_H2_SERVER *s);
/* Reads the client preface, sends our SETTINGS and a connection
 * WINDOW_UPDATE, and applies and acknowledges the client's first SETTINGS.
 * 0; -1 with the reason in n_http2_server_error (logged). */
int n_http2_server_handshake(N_H2_SERVER *s);

/* Serves the connection: handles frames and hands each complete request to
 * cb in stream-id order. 0 after an orderly end (the peer's GOAWAY, end of
 * stream, or cb asking to stop: GOAWAY NO_ERROR is sent in each case); -1 on
 * a connection error (its text in n_http2_server_error; no GOAWAY is sent,
 * the caller may send one with n_http2_server_goaway). */
int n_http2_server_run(N_H2_SERVER *s, n_h2_srv_request_cb cb, void *user);

/* Answers stream_id: the headers (lower-case names; ":status" first) as
 * HEADERS plus CONTINUATIONs, then the body in DATA frames as the peer's
 * windows allow, handling the peer's frames while it waits (requests that
 * complete meanwhile are delivered after this one). 0; -1 when the stream
 * is gone or reset, or on an I/O or connection error (its text in
 * n_http2_server_error). The caller keeps headers and body. */
int n_http2_server_respond(N_H2_SERVER *s, uint32_t stream_id, const N_H2_HEADER *headers, size_t nheaders,
                           const void *body, size_t body_len);

/* Sends RST_STREAM with error_code. 0; -1 on a write failure. */
int n_http2_server_rst_stream(N_H2_SERVER *s, uint32_t stream_id, uint32_t error_code);

/* Sends GOAWAY with the last stream id seen and error_code; nothing is sent
 * after an I/O failure (-1). 0; -1. */
int n_http2_server_goaway(N_H2_SERVER *s, uint32_t error_code);

/* The last error text (constant), or NULL when none. */
const char *n_http2_server_error(const N_H2_SERVER *s);

/* Requests delivered to the callback so far. */
size_t n_http2_server_request_count(const N_H2_SERVER *s);

#endif
