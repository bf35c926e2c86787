/* Vaskoro library: two small blocking components that run in the caller's
 * thread until told to stop. The event-stream client opens an HTTP GET over
 * plain TCP or TLS, requires a 200 answer and hands each complete event of
 * the text/event-stream to a callback. The mock server is a single-threaded
 * HTTP/1.1 responder for tests: one connection at a time, one request read,
 * a callback fills the response, which goes out with "Connection: close".
 * Both stop when their flag is set from another thread (n_sse_stop,
 * n_mock_server_stop); the flag is read and written atomically. */
#ifndef VASKORO_N_SSE_H
#define VASKORO_N_SSE_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Bytes of a stream line kept; the rest of a longer line is dropped. */
#define N_SSE_LINE_MAX 8191
/* The answer head is read up to this many bytes. */
#define N_SSE_HEAD_MAX 8191
/* The request must be shorter than this. */
#define N_SSE_REQUEST_MAX 4096
/* Data bytes one event may gather: a stream of data lines without a blank
 * line would otherwise grow without bound. A larger event is dropped with a
 * warning and the stream goes on. */
#define N_SSE_MAX_EVENT_DATA ((size_t)1 << 20)
/* Longest wait for stream bytes between two looks at the stop flag (ms). */
#define N_SSE_POLL_MSEC 500

/* One event; every text owned by the stream and freed after the callback. */
typedef struct N_SSE_EVENT {
    N_STR *event; /* NULL when absent */
    N_STR *data;  /* never NULL in a dispatched event */
    N_STR *id;    /* NULL when absent */
    int retry;
} N_SSE_EVENT;

struct N_SSE_CONN;
/* Called for each complete event, in the stream's thread. The event's texts
 * are freed when it returns. */
typedef void (*n_sse_event_cb)(N_SSE_EVENT *event, struct N_SSE_CONN *conn, void *user_data);

typedef struct N_SSE_CONN {
    NETWORK *netw;           /* owned */
    volatile int stop_flag;  /* set by n_sse_stop (atomically) */
    n_sse_event_cb on_event;
    void *user_data;
} N_SSE_CONN;

/* Connects to host:port (use_ssl: TLS with the server's chain and name
 * checked), sends "GET path" with Accept: text/event-stream and the user
 * agent when non-empty, requires the status line "HTTP/1.x 200", then
 * streams events to on_event until the stop flag is set or the stream
 * ends (a chunked answer is decoded and ends with its last chunk; a
 * malformed one ends the stream, logged at ERR), and returns the connection (free with n_sse_conn_free). NULL when
 * anything fails before the stream starts (logged at ERR; past the connect
 * also in the error ring), the connection freed. host, port and path must
 * not hold a space or control byte, nor user_agent a control byte. */
N_SSE_CONN *n_sse_connect(const char *host, const char *port, const char *path, int use_ssl,
                          const char *user_agent, n_sse_event_cb on_event, void *user_data);
/* Asks the stream to end: n_sse_connect returns within N_SSE_POLL_MSEC or
 * so. Safe from any thread while the connection lives. */
void n_sse_stop(N_SSE_CONN *conn);
/* Closes the NETWORK if any, frees the record, sets *conn to NULL. */
void n_sse_conn_free(N_SSE_CONN **conn);
/* Frees event, data and id and sets retry to 0. NULL: nothing. */
void n_sse_event_clean(N_SSE_EVENT *event);

/* ---- mock HTTP server ---- */

#define N_MOCK_METHOD_SIZE 16
#define N_MOCK_PATH_SIZE 2048
#define N_MOCK_QUERY_SIZE 2048
#define N_MOCK_CONTENT_TYPE_SIZE 128
/* One receive of at most this many bytes is the whole request. */
#define N_MOCK_REQUEST_MAX 8191
/* The request line is taken up to this many bytes. */
#define N_MOCK_REQUEST_LINE_MAX 4095
/* Longest wait for a client between two looks at the stop flag, and for a
 * client's request (ms). */
#define N_MOCK_ACCEPT_MSEC 200
#define N_MOCK_READ_MSEC 1000

typedef struct N_HTTP_REQUEST {
    char method[N_MOCK_METHOD_SIZE];
    char path[N_MOCK_PATH_SIZE];
    char query[N_MOCK_QUERY_SIZE];
    LIST *headers; /* NUL-terminated raw header lines without their line end */
    N_STR *body;   /* NULL when there is none */
} N_HTTP_REQUEST;

typedef struct N_HTTP_RESPONSE {
    int status_code;
    char content_type[N_MOCK_CONTENT_TYPE_SIZE];
    N_STR *body; /* set by the callback, freed by the server after sending */
} N_HTTP_RESPONSE;

typedef void (*n_mock_request_cb)(N_HTTP_REQUEST *req, N_HTTP_RESPONSE *resp, void *user_data);

typedef struct N_MOCK_SERVER {
    NETWORK *listener;      /* owned */
    volatile int stop_flag; /* set by n_mock_server_stop (atomically) */
    n_mock_request_cb on_request;
    void *user_data;
    int port; /* the port listened on (the one the system chose for 0) */
} N_MOCK_SERVER;

/* Listens on every local address at port (0: a free one, then read
 * server->port) with a backlog of 5; INFO "mock server listening on port
 * %d". The server (free with n_mock_server_free), or NULL with ERR
 * "n_mock_server_start: failed to listen on port %d". */
N_MOCK_SERVER *n_mock_server_start(int port, n_mock_request_cb on_request, void *user_data);
/* Serves one connection at a time until stopped: reads one request (one
 * receive, N_MOCK_REQUEST_MAX bytes at most, waiting N_MOCK_READ_MSEC at
 * most), presets 404 "text/plain" without body, calls on_request, sends
 * the response with "Connection: close" and closes. INFO "mock server
 * stopped" at the end. */
void n_mock_server_run(N_MOCK_SERVER *server);
/* Asks n_mock_server_run to end (within about N_MOCK_ACCEPT_MSEC, or
 * N_MOCK_READ_MSEC while a silent client is being read). Any thread. */
void n_mock_server_stop(N_MOCK_SERVER *server);
/* Closes the listener, frees the server, sets *server to NULL. */
void n_mock_server_free(N_MOCK_SERVER **server);

/* ---- internal, exposed for the fuzz targets ---- */

/* The stream's line and event machine: fed any pieces of the stream, it
 * calls dispatch for every complete event (data within its cap). Lines end
 * at CR LF, LF or a lone CR; a byte order mark opening the stream is
 * skipped. */
typedef void (*_n_sse_dispatch_fn)(N_SSE_EVENT *event, void *ctx);
typedef struct _N_SSE_PARSER {
    char line[N_SSE_LINE_MAX + 1];
    size_t line_len;
    N_SSE_EVENT event;
    int have_data;  /* a data line was seen since the last dispatch */
    int over_cap;   /* this event's data passed N_SSE_MAX_EVENT_DATA */
    size_t data_cap;
    int after_cr;   /* the last piece ended with a CR: a LF next is its line end */
    int bom_done;   /* the stream's first bytes were checked for a byte order mark */
    size_t bom_len; /* bytes of the mark matched so far */
} _N_SSE_PARSER;
/* Ready to read a stream; data_cap 0 means N_SSE_MAX_EVENT_DATA. */
void _n_sse_parser_init(_N_SSE_PARSER *p, size_t data_cap);
/* Takes len bytes of the stream; dispatch may be NULL. FALSE only when
 * memory ran out (logged); the parser stays usable. */
int _n_sse_parser_feed(_N_SSE_PARSER *p, const char *buf, size_t len, _n_sse_dispatch_fn dispatch, void *ctx);
/* Frees the event being built. */
void _n_sse_parser_clean(_N_SSE_PARSER *p);

/* The chunked transfer coding of a stream's body, taken apart as the bytes
 * arrive in pieces. */
enum {
    N_SSE_CHUNK_SIZE = 0, /* reading a size line (hex digits, extension) */
    N_SSE_CHUNK_DATA,     /* inside a chunk's bytes */
    N_SSE_CHUNK_DATA_END, /* the CR LF after a chunk's bytes */
    N_SSE_CHUNK_TRAILER,  /* after the last chunk, until the empty line */
    N_SSE_CHUNK_DONE,     /* the body ended */
    N_SSE_CHUNK_FAILED    /* malformed: nothing further is taken */
};
typedef struct _N_SSE_DECHUNK {
    int state;
    uint64_t remaining; /* size being read, then bytes of the chunk still due */
    unsigned digits;    /* hex digits of the size read */
    int size_ended;     /* the size's digits are over (space or extension) */
    size_t line_len;    /* bytes of the extension or trailer line so far */
} _N_SSE_DECHUNK;
/* Ready for a body's first byte. */
void _n_sse_dechunk_init(_N_SSE_DECHUNK *d);
/* Takes len bytes of a chunked body and writes the chunks' bytes into out
 * (room for len bytes; out may be buf itself), *out_len set: 1 while the
 * body goes on, 0 once its last chunk and trailers ended (bytes behind them
 * are not taken), -1 when it is malformed (a size line without hex digits
 * or with more than 15, a chunk not followed by its line end, an over-long
 * extension or trailer line); the bytes decoded before the fault are in out. */
int _n_sse_dechunk(_N_SSE_DECHUNK *d, const char *buf, size_t len, char *out, size_t *out_len);

/* Splits len bytes of a request into req (cleared first; headers made even
 * when empty). TRUE; FALSE when memory ran out (logged). Free the parts
 * with _n_mock_request_clean. */
int _n_mock_parse_request(const char *buf, size_t len, N_HTTP_REQUEST *req);
void _n_mock_request_clean(N_HTTP_REQUEST *req);

#endif
