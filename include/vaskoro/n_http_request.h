/* Vaskoro library: the strict, allocation-free parser of an HTTP/1.0 or 1.1
 * request head held in the caller's buffer. Only GET, POST and HEAD, origin-
 * form targets, bounded well-formed header lines, at most one Content-Length
 * and never a Transfer-Encoding, so a server on it meets no chunked upload
 * and no ambiguous framing. Headers are offsets into the caller's buffer. */
#ifndef VASKORO_N_HTTP_REQUEST_H
#define VASKORO_N_HTTP_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_common.h"

/* The head, CR LF CR LF included, must end within this many bytes. */
#define N_HTTP_REQ_MAX_HEAD 16384
/* Header lines recorded; one more is an error. */
#define N_HTTP_REQ_MAX_HEADERS 64
/* Longest request target (path and query). */
#define N_HTTP_REQ_MAX_TARGET 2048
/* Longest Authorization value kept. */
#define N_HTTP_REQ_MAX_AUTH 256
/* Largest body_max a caller may ask for (1 GiB). */
#define N_HTTP_REQ_BODY_LIMIT (INT64_C(1) << 30)
/* body_max of n_http_request_parse (1 MiB). */
#define N_HTTP_REQ_DEFAULT_BODY_MAX (INT64_C(1) << 20)

/* Method bits of a limits set and of routes. They are not the method
 * values below: a method value m has the bit 1 << m. */
#define N_HTTP_METHOD_BIT_GET 1u
#define N_HTTP_METHOD_BIT_POST 2u
#define N_HTTP_METHOD_BIT_HEAD 4u

typedef enum n_http_req_method {
    N_HTTP_REQ_GET = 0,
    N_HTTP_REQ_POST = 1,
    N_HTTP_REQ_HEAD = 2
} n_http_req_method;

typedef enum n_http_req_status {
    N_HTTP_REQ_OK = 0,
    N_HTTP_REQ_INCOMPLETE = 1, /* more bytes are needed */
    N_HTTP_REQ_ERROR = 2
} n_http_req_status;

/* What a parse accepts. */
typedef struct n_http_req_limits {
    unsigned methods;  /* bit set of N_HTTP_METHOD_BIT_*; empty is an error */
    int64_t body_max;  /* largest Content-Length; at most N_HTTP_REQ_BODY_LIMIT */
    int require_host;  /* one Host at most, and HTTP/1.1 needs one */
} n_http_req_limits;

/* One header line: offsets into the parsed buffer; the value is trimmed of
 * spaces and tabs. */
typedef struct n_http_req_header {
    size_t name_off;
    size_t name_len;
    size_t value_off;
    size_t value_len;
} n_http_req_header;

/* A parsed head. The authorization field is a credential: never log it. */
typedef struct n_http_request {
    n_http_req_method method;
    char path[N_HTTP_REQ_MAX_TARGET + 1]; /* the target as sent, query included */
    int64_t content_length;               /* 0 when absent */
    size_t head_len;                      /* bytes of the head, CR LF CR LF included */
    char authorization[N_HTTP_REQ_MAX_AUTH + 1]; /* trimmed; empty when absent */
    int version_minor;                    /* 0 or 1 */
    size_t nb_headers;
    n_http_req_header headers[N_HTTP_REQ_MAX_HEADERS]; /* in the order received */
} n_http_request;

/* Parses the head at the start of buf's len bytes into *out (cleared
 * first). OK with out filled; INCOMPLETE when no CR LF CR LF has come yet and
 * fewer than N_HTTP_REQ_MAX_HEAD bytes are held; ERROR for anything refused,
 * for missing arguments, an empty method set or body_max above the limit.
 * Allocates nothing, logs nothing (the head may carry credentials). */
n_http_req_status n_http_request_parse_ex(const char *buf, size_t len, const n_http_req_limits *limits,
                                          n_http_request *out);
/* The same with GET and POST, body_max 1 MiB and no Host requirement. */
n_http_req_status n_http_request_parse(const char *buf, size_t len, n_http_request *out);

/* The value of the first header named `name` (ASCII case ignored, exact
 * length): a pointer into buf with its length in *value_len (optional).
 * NULL with length 0 when absent or on missing arguments. */
const char *n_http_request_header(const n_http_request *req, const char *buf, const char *name,
                                  size_t *value_len);
/* How many headers are named `name` (same comparison); 0 on missing
 * arguments. */
size_t n_http_request_header_count(const n_http_request *req, const char *buf, const char *name);

#endif
