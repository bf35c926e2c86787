/* Vaskoro library: a threaded HTTP/1.0 and HTTP/1.1 server, plain or TLS.
 * The caller of n_http_server_run accepts; a fixed pool of workers takes
 * the connections through a bounded queue and serves them with keep-alive
 * and pipelining. Every wait has a deadline and every refusal a short exact
 * reply, so a hostile or slow client costs a bounded share of the server. */
#ifndef VASKORO_N_HTTP_SERVER_H
#define VASKORO_N_HTTP_SERVER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_http_request.h"
#include "vaskoro/n_http_response.h"
#include "vaskoro/n_str.h"

/* A worker's read buffer (one more byte ends it); it holds one request head
 * (at most N_HTTP_REQ_MAX_HEAD bytes) and what was pipelined behind it. */
#define N_HTTP_SERVER_READ_BUF 32768
/* Most workers a server may run (each is a thread with its read buffer). */
#define N_HTTP_SERVER_MAX_WORKERS 4096
/* Largest max_waiting a configuration may ask for, and the default. A
 * connection whose head (with TLS: whose handshake's next flight, or
 * request's first record) has not arrived waits in the accept thread's
 * room, not on a worker: peers trickling their heads or handshakes,
 * stalling inside a handshake (or idling between requests) cannot take
 * every worker. The room holds as many as max_waiting of them at once, and
 * a connection that has sent a byte of a request is never closed for a
 * newcomer, so max_waiting slow heads deny the server for their head
 * deadline: the default is thousands, each costing a descriptor and a few
 * KiB (the connection's record; no buffer is reserved for a silent peer). */
#define N_HTTP_SERVER_MAX_WAITING 65536
#define N_HTTP_SERVER_WAITING_DEFAULT 4096
/* Descriptors the server leaves to the rest of the process when it sizes
 * its default max_waiting: it may hold 2 x max_waiting + 3 x workers +
 * N_HTTP_SERVER_DOOR_WAITING connections at once (waiting, lingering,
 * queued, handed back, served, at a full room's door).
 * n_http_server_new raises the soft RLIMIT_NOFILE towards its hard limit
 * when that needs more, and a default max_waiting shrinks to what fits. */
#define N_HTTP_SERVER_FD_RESERVE 256
/* How long a kept-alive connection must have been idle between two
 * requests before admission at max_waiting may close it for a newcomer: a
 * request its client has just sent may still be on its way. */
#define N_HTTP_SERVER_EVICT_IDLE_MS 1000
/* How long a new connection that has sent nothing is spared from being
 * closed for a newcomer: a real client's head (or TLS hello) follows its
 * connect within a round trip, a lost first packet within 200 ms more. */
#define N_HTTP_SERVER_EVICT_SILENT_MS 250
/* Newcomers a full room holds at its door until their first bytes come (a
 * connect is often accepted before its head is there), while a silent
 * connection would give way to them or a whole head would be taken: once
 * its bytes come a newcomer takes a silent one's place, or one the room has
 * free again; else one whose whole head (with TLS, its handshake's whole
 * first record) comes is taken as at max_waiting; one with part of a head,
 * or nothing by its head (handshake) deadline, is refused. Past this many
 * the oldest that has sent nothing, here or in the room, gives way. */
#define N_HTTP_SERVER_DOOR_WAITING 64
/* How long a worker keeps a kept-alive connection after an answer before
 * parking it with the others. None: a worker waiting on one connection
 * is woken once per request, while awake workers that take whichever
 * parked connection's head has come serve many requests per wake, which
 * serves kept-alive clients faster on a busy machine. */
#define N_HTTP_SERVER_KEEP_MS 0
/* Connections accepted in one go before the room's are looked at again. */
#define N_HTTP_SERVER_ACCEPT_BATCH 64
/* Listen backlog (the kernel caps it at its somaxconn): room for a burst
 * of reconnects (a thousand peers whose heads timed out together) while the
 * accept thread takes them N_HTTP_SERVER_ACCEPT_BATCH at a time, so a real
 * client's connect is not dropped and retried a second later. */
#define N_HTTP_SERVER_BACKLOG 1024
/* Longest single wait: a stop is seen within one slice. */
#define N_HTTP_SERVER_WAIT_SLICE_MS 250
/* How long a connection with unread request bytes keeps reading and
 * dropping them after the reply, so closing does not turn into a reset that
 * destroys the reply in flight; and the piece it drops at a time. */
#define N_HTTP_SERVER_LINGER_MS 2000
#define N_HTTP_SERVER_LINGER_PIECE 4096
/* The floors under a peer's pace, in bytes a second: body_min_rate under
 * the bytes of a request body reaching the socket (TLS framing included: a
 * TLS record gives nothing until whole, and a client's hold up to 16 KiB),
 * write_min_rate under the bytes a reader takes off the socket's queue
 * (TLS framing included). They judge only what still holds a worker (a
 * body read on its worker, larger than N_HTTP_SERVER_BODY_GATHER; a
 * streamed answer, whose handler makes its pieces there), and only while
 * other connections wait for a worker (N_HTTP_SERVER_SHORT_MS): on a
 * server where nobody waits, a peer that moves a byte within
 * body_timeout_ms (write_timeout_ms), counted from the last byte it moved,
 * keeps its connection however long it pauses or however slowly it goes.
 * While others wait, the fewest peers are cut (an upload answered 408, a
 * reader reset) that free a worker for each of them: first those that
 * moved nothing (a body, since its read began; a reader, since its first
 * N_HTTP_SERVER_STALL_MS of waiting, which fill the buffers between us)
 * once their worker waited N_HTTP_SERVER_STALL_MS for it (2 for a reader);
 * then those that moved fewer bytes than the floor asks over the last half
 * to whole N_HTTP_SERVER_PACE_SPAN_MS of waiting. A peer above the floor
 * over that span is never cut, however long its pause. */
#define N_HTTP_SERVER_BODY_MIN_RATE 256
#define N_HTTP_SERVER_WRITE_MIN_RATE 256
/* The span a pace is judged over, of waiting for the peer (the time a
 * handler spends making a streamed answer's next piece is no reader's):
 * from half of it to all of it back. Long, since a reader with a small
 * receive buffer is given its answer in steps seconds apart (TCP reopens a
 * small window once a good part of it is free): a shorter span between two
 * steps would see nothing taken from a steady reader. */
#define N_HTTP_SERVER_PACE_SPAN_MS 8000
/* The waiting after which a peer that moved nothing is cut while others
 * wait for its worker (see the floors); a peer judged over the long span
 * goes only once a connection has waited this long more, so those that
 * moved nothing go first. */
#define N_HTTP_SERVER_STALL_MS 1000
/* Others wait for a worker when a connection whose request is there has
 * waited this long in the workers' queue (an idle worker takes one at
 * once), or ready ones find the queue full. */
#define N_HTTP_SERVER_SHORT_MS 100
/* A string or file answer whose reader stops taking bytes (the socket
 * would block) is parked off its worker with what is left of it (the
 * string's bytes, which the answer held anyway; the file's descriptor and
 * offset; TLS records already sealed) and written on by the accept thread
 * whenever the socket takes more: a stalled reader costs a descriptor and
 * its answer's memory, never a worker, and the worker goes on to the next
 * request at once. Once written the connection waits for its next request
 * as any kept-alive one does. Parked answers are bounded in total by count
 * and by the memory their strings hold; past either the one whose reader
 * took nothing for the longest is cut (reset). Each is cut too once its
 * reader has taken nothing for write_timeout_ms. A streamed answer, whose
 * handler makes its pieces, keeps its worker. A string answer that would
 * take the parked strings past N_HTTP_SERVER_PARKED_BYTES (the config's
 * parked_bytes) is not cut for it: its worker writes what is left of it to
 * an unlinked temporary file (in spill_dir) and parks it as a file answer,
 * so a busy server's slow readers cost a descriptor and disk, not memory
 * and not a cut. The temporary bytes are bounded in total by
 * N_HTTP_SERVER_SPILL_BYTES (spill_bytes); a spill that fails (no room
 * there, past that bound) is logged and the answer parks as a string, past
 * the bound the longest stalled cut as before. An answer holding more than
 * the bound alone and not spilled is written by its worker. */
#define N_HTTP_SERVER_PARKED_MAX 4096
#define N_HTTP_SERVER_PARKED_BYTES ((size_t)1 << 30)
#define N_HTTP_SERVER_SPILL_BYTES ((uint64_t)16 << 30)
/* Bytes the accept thread writes to one parked answer per turn: a reader
 * taking a large answer at full speed does not keep the others waiting. */
#define N_HTTP_SERVER_PARKED_TURN ((size_t)256 << 10)
/* A request body of at most N_HTTP_SERVER_BODY_GATHER bytes (and not
 * awaited behind "Expect: 100-continue") is gathered in the accept
 * thread's room, as a head is, before a worker takes the request: a slow
 * uploader of a small body costs a descriptor and the bytes it sent, never
 * a worker; body_timeout_ms still runs from the last byte that came (a body
 * read then ends with 408 and what came). The bodies gathered at once hold
 * at most N_HTTP_SERVER_GATHER_BYTES (heads and bodies, counted whole as
 * declared, allocated only as bytes come); past that, and for larger
 * bodies, the handler reads the body on its worker as it arrives. */
#define N_HTTP_SERVER_BODY_GATHER 65536
#define N_HTTP_SERVER_GATHER_BYTES ((size_t)256 << 20)
/* Largest piece n_http_server_read_body_to_fd reads and writes at a time. */
#define N_HTTP_SERVER_BODY_PIECE 16384
/* Largest count handed to one read or write of a connection. */
#define N_HTTP_SERVER_IO_MAX (1u << 30)
/* Largest max_body a configuration may ask for (1 GiB). */
#define N_HTTP_SERVER_MAX_BODY_LIMIT (INT64_C(1) << 30)
/* Room of a peer address text in the per-address slots (63 chars + NUL). */
#define N_HTTP_SERVER_IP_TEXT 64
/* The request target as the handler sees it: path, NUL, query, NUL. */
#define N_HTTP_SERVER_TARGET_SIZE (N_HTTP_REQ_MAX_TARGET + 2)

typedef struct N_HTTP_SERVER N_HTTP_SERVER;
typedef struct N_HTTP_SERVER_REQUEST N_HTTP_SERVER_REQUEST;
/* The worker's record of one connection; opaque to handlers. */
struct _n_http_conn;

/* Called on a worker thread, several at once, for every request: returns a
 * new response that the server writes and frees; NULL is an internal error
 * and the client gets a 500. */
typedef N_HTTP_RESP *(*n_http_server_handler)(N_HTTP_SERVER_REQUEST *req, void *user);

/* What a server is made from; the server keeps its own copy (texts too). */
typedef struct N_HTTP_SERVER_CONFIG {
    const char *addr;          /* listening address; "::" takes IPv6 and IPv4 */
    const char *port;          /* listening port; "0" lets the system choose */
    const char *tls_key_file;  /* PEM private key; TLS is on when set */
    const char *tls_cert_file; /* PEM chain; set exactly when the key is */
    size_t workers;            /* worker threads and queue room: 1 to 4096 */
    size_t max_per_ip;         /* connections held (queued or served) per address; 0 = no limit */
    /* connections held without a worker while their next head (with TLS,
     * their handshake's next flight or next request's first record)
     * arrives (new ones, kept-alive ones between requests) plus those
     * queued for a worker. When it is reached a newcomer takes the place
     * of, in this order: the oldest new connection that has sent nothing
     * for N_HTTP_SERVER_EVICT_SILENT_MS (any that has sent nothing, when
     * the newcomer's own bytes are there); while younger silent ones are
     * held, a newcomer that has sent nothing yet waits at the door
     * (N_HTTP_SERVER_DOOR_WAITING) and a silent one gives way to it once
     * its bytes come, the oldest silent one at once when the door is full;
     * with none held, for a newcomer whose whole head (with TLS, its
     * handshake's whole first record) is there already, a free place of
     * the workers' queue (the newcomer is answered once, with "Connection:
     * close"), else the longest idle kept-alive connection between two
     * requests (idle for at least N_HTTP_SERVER_EVICT_IDLE_MS): a newcomer
     * with part of a head is refused, so a client answered is closed only
     * to answer another at once, and only while the workers' queue is
     * full; one that has sent nothing yet waits at the door. So under R
     * silent connects a second a connection that has sent nothing is held
     * max_waiting / R, or (max_waiting + N_HTTP_SERVER_DOOR_WAITING) / R
     * once that is under N_HTTP_SERVER_EVICT_SILENT_MS. A connection that
     * has sent a byte of a request is never closed for a newcomer: max_waiting slow heads deny
     * the server. 0 = N_HTTP_SERVER_WAITING_DEFAULT, less when the
     * process's descriptors cannot hold it (N_HTTP_SERVER_FD_RESERVE); at
     * most N_HTTP_SERVER_MAX_WAITING */
    size_t max_waiting;
    int handshake_timeout_ms;  /* TLS handshake, counted from the accept */
    int header_timeout_ms;     /* a whole head once it is due (from its first byte) */
    int idle_timeout_ms;       /* the next request of a kept-alive connection */
    int body_timeout_ms;       /* a request body's bytes: a wait from the last byte that came (and
                                * body_min_rate while others wait for its worker: see below) */
    int write_timeout_ms;      /* a response: a wait from the last byte its reader took, or the
                                * start of a streamed piece (and write_min_rate while others
                                * wait for its worker: see below) */
    size_t max_requests_per_conn; /* at least 1 */
    int64_t max_body;          /* largest Content-Length accepted: 0 to 1 GiB */
    int require_host;          /* at most one Host, and HTTP/1.1 needs one */
    /* the floors under a body's pace and under the pace a reader takes an
     * answer at, in bytes a second, judged only while others wait for the
     * worker a peer holds (see N_HTTP_SERVER_BODY_MIN_RATE). 0 = N_HTTP_SERVER_BODY_MIN_RATE
     * (N_HTTP_SERVER_WRITE_MIN_RATE); at most N_HTTP_SERVER_MAX_BODY_LIMIT */
    size_t body_min_rate;
    size_t write_min_rate;
    n_http_server_handler handler; /* required */
    void *user;                /* handed to the handler */
    /* parked answers' strings held in memory at once (see
     * N_HTTP_SERVER_PARKED_BYTES): 0 = that default */
    size_t parked_bytes;
    /* bytes of parked answers kept in temporary files at once: 0 =
     * N_HTTP_SERVER_SPILL_BYTES */
    uint64_t spill_bytes;
    /* folder of those files (made unlinked, gone with their answers): NULL
     * or "" = $TMPDIR, else /tmp */
    const char *spill_dir;
} N_HTTP_SERVER_CONFIG;

/* One request, owned by the worker and valid only during the handler call. */
struct N_HTTP_SERVER_REQUEST {
    n_http_request head; /* the parsed head; its header offsets point into raw */
    const char *raw;     /* the connection's buffer holding the head */
    const char *path;    /* the target up to its first "?", NUL-terminated (in target) */
    size_t path_len;
    const char *query;   /* after the first "?"; "" when there is none (in target) */
    size_t query_len;
    const char *peer_ip; /* the peer's address text, or "" */
    int tls;             /* 1 over TLS */
    int body_status;     /* after a failed body read: 400, 408, 413 or 500 to answer with; else 0 */
    struct _n_http_conn *conn;
    char target[N_HTTP_SERVER_TARGET_SIZE];
};

/* Counters since creation, in this order. */
typedef struct N_HTTP_SERVER_STATS {
    uint64_t accepted;     /* connections taken from the listener */
    uint64_t refused;      /* of those, turned away (queue full, per-address limit, stopping) */
    uint64_t active;       /* connections taken by a worker and not closed yet (kept-alive ones waiting in the room included) */
    uint64_t requests;     /* responses written (or tried) for handled requests */
    uint64_t timeouts;     /* deadlines passed (handshake, head, body, write) and floors
                            * fallen short of (body, write) */
    uint64_t bad_requests; /* short error replies sent for refused requests */
    uint64_t tls_failures; /* handshakes that failed or timed out */
} N_HTTP_SERVER_STATS;

/* Fills cfg with the defaults: 127.0.0.1:8080, no TLS, 32 workers, no
 * per-address limit, max_waiting 0 (N_HTTP_SERVER_WAITING_DEFAULT within
 * the descriptors), 10 s handshake and head, 15 s idle, 60 s body and
 * write, floors of 256 bytes a second under a body and under an answer's
 * reader, 1000 requests a connection,
 * 32 MiB bodies, Host required; no handler. Cannot fail (NULL is
 * ignored). */
void n_http_server_config_defaults(N_HTTP_SERVER_CONFIG *cfg);

/* A new server listening on cfg's address and port (backlog 1024), its TLS
 * context loaded when a key is given; no thread runs yet. When the
 * connections it may hold (2 x max_waiting + 3 x workers +
 * N_HTTP_SERVER_DOOR_WAITING, plus N_HTTP_SERVER_FD_RESERVE) pass the process's soft RLIMIT_NOFILE, it
 * raises that limit as far as needed within the hard one (a process-wide
 * change); a default max_waiting then shrinks to what fits (NOTICE logged),
 * a configured one stays as asked. NULL when a field
 * is invalid (ERROR "http server: invalid configuration"), the address
 * cannot be listened on (ERROR "http server: cannot listen on %s:%s"), the
 * key or certificate cannot be loaded, or memory runs out; nothing is left
 * behind. Free with n_http_server_free after n_http_server_run returned. */
N_HTTP_SERVER *n_http_server_new(const N_HTTP_SERVER_CONFIG *cfg);

/* Starts the workers and accepts in the calling thread until
 * n_http_server_stop. TRUE once stopped: the workers are joined and every
 * connection still queued is closed. FALSE without a server or listener,
 * or when a worker could not be started (ERROR "http server: cannot start
 * worker %zu"; the started ones are joined, the queue closed). */
int n_http_server_run(N_HTTP_SERVER *srv);

/* Asks the server to stop; callable from any thread, also from a handler.
 * Idle waits and lingers end within one wait slice; a head, body or write
 * in progress keeps its own deadline. Cannot fail (NULL is ignored). */
void n_http_server_stop(N_HTTP_SERVER *srv);

/* Closes the listener, frees the TLS context and the server and sets *srv
 * to NULL. Only after n_http_server_run has returned (it joins nothing).
 * NULL is harmless. */
void n_http_server_free(N_HTTP_SERVER **srv);

/* Copies the counters, taken together under the server's lock. FALSE (out
 * untouched) for a NULL argument. */
int n_http_server_stats(N_HTTP_SERVER *srv, N_HTTP_SERVER_STATS *out);

/* The max_waiting the server holds to: the configured one, or the
 * default as the descriptors allowed it. 0 for NULL. */
size_t n_http_server_max_waiting(const N_HTTP_SERVER *srv);

/* The port the listener is bound to (the one the system chose for "0"), or
 * -1 without a listener. */
int n_http_server_bound_port(const N_HTTP_SERVER *srv);

/* The value of the request's first header named `name` (ASCII case
 * ignored) with its length in *len (optional); NULL (length 0) when absent.
 * Points into the connection's buffer: valid during the handler call. */
const char *n_http_server_header(const N_HTTP_SERVER_REQUEST *req, const char *name, size_t *len);

/* Reads the whole request body and appends it to *out (created when NULL),
 * NUL-terminated. At most one body read per request. TRUE when all of it
 * arrived; FALSE with req->body_status set: 413 when Content-Length is
 * above max or the server's max_body, 408 when the body deadline passed,
 * 400 when the peer ended or failed mid-body, 500 for a second read or no
 * memory. *out then holds what arrived. Sends "100 Continue" first when the
 * client asked for it. */
int n_http_server_read_body(N_HTTP_SERVER_REQUEST *req, int64_t max, N_STR **out);

/* The same, written to fd in pieces of at most 16384 bytes (interrupted
 * writes retried). Also FALSE with body_status 500 for a negative fd or a
 * failed or empty write to it. The descriptor stays the caller's. */
int n_http_server_read_body_to_fd(N_HTTP_SERVER_REQUEST *req, int64_t max, int fd);

/* TRUE when the request's peer has closed or reset its connection (so a
 * long answer need not be computed); FALSE while it is there or for a NULL
 * request. Never waits and consumes nothing. */
int n_http_server_peer_gone(const N_HTTP_SERVER_REQUEST *req);

/* ---- internal, exposed for the fuzz target ---- */

/* Serves one accepted connection in the calling thread exactly as a worker
 * does (counted active meanwhile): the TLS handshake when the server has
 * TLS, the requests, the linger, the close. netw is consumed (closed) in
 * every case; buf has N_HTTP_SERVER_READ_BUF + 1 bytes. Through netw's own
 * I/O members only, so members that read from memory and never answer
 * -10 / -11 run it without a socket. Cannot fail. */
void _n_http_server_serve(N_HTTP_SERVER *srv, struct NETWORK *netw, char *buf);

/* How n_http_server_run starts a worker: pthread_create's shape and
 * results. Tests install one that fails, to see a server whose workers
 * cannot all start; NULL restores pthread_create. Process-wide: set it
 * while no server starts. Cannot fail. */
typedef int (*n_http_server_thread_start_fn)(pthread_t *thread, const pthread_attr_t *attr,
                                              void *(*body)(void *), void *arg);
void _n_http_server_set_thread_start(n_http_server_thread_start_fn fn);

#endif
