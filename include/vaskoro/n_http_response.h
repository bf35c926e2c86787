/* Vaskoro library: an HTTP/1.1 response under construction, written through
 * any byte sink. The builder alone writes Date, Content-Length,
 * Transfer-Encoding and Connection, so a handler cannot send framing that
 * disagrees with its body (a string, a file range or a stream). Also the
 * status-reason table and the Range header reader. */
#ifndef VASKORO_N_HTTP_RESPONSE_H
#define VASKORO_N_HTTP_RESPONSE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

/* Application headers a response holds. */
#define N_HTTP_RESP_MAX_HEADERS 64
/* Longest application header value. */
#define N_HTTP_RESP_MAX_VALUE 8192
/* Largest read of a file body, and the buffer the write allocates for it. */
#define N_HTTP_RESP_FILE_PIECE 65536

/* Byte sink: writes up to len bytes, returns how many (1 to len), or a value
 * below 1 for a failure. Anything else is also taken as a failure. */
typedef ssize_t (*n_http_write_fn)(void *ctx, const char *buf, size_t len);
/* Called with the sink's ctx before each streamed piece (and before the
 * chunked terminator): a server resets its write deadline here. */
typedef void (*n_http_before_piece_fn)(void *ctx);

/* What a streaming callback writes through. */
typedef struct N_HTTP_STREAM {
    n_http_write_fn fn;
    void *ctx;
    n_http_before_piece_fn before_piece; /* or NULL */
    int chunked;                         /* HTTP/1.1: pieces go out chunked */
    int failed;                          /* sticky: a failed piece refuses the rest */
} N_HTTP_STREAM;

/* Streaming body: writes its pieces with n_http_stream_write; non-zero for
 * success. */
typedef int (*n_http_stream_fn)(void *user, N_HTTP_STREAM *s);

typedef struct N_HTTP_RESP {
    int status; /* 100 to 599 */
    char *names[N_HTTP_RESP_MAX_HEADERS];  /* owned, as passed */
    char *values[N_HTTP_RESP_MAX_HEADERS]; /* owned, trimmed */
    size_t nb_headers;
    /* At most one body source is set; setting one drops the others. */
    N_STR *body;        /* owned string body, or NULL */
    int fd;             /* owned descriptor of a file body, or -1 */
    int64_t fd_offset;  /* first byte of the file range */
    int64_t fd_length;  /* bytes of the file range */
    n_http_stream_fn stream;
    void *stream_user;
    void (*stream_free)(void *user); /* called on stream_user when the stream is dropped */
    int head_only;      /* answer to HEAD: the head alone goes out */
    int keep_alive;
    int version_minor;  /* of the request: 0 or 1 (the status line says 1.1 anyway) */
} N_HTTP_RESP;

typedef enum N_HTTP_RANGE {
    N_HTTP_RANGE_NONE = 0,          /* absent or not understood: send the whole */
    N_HTTP_RANGE_OK = 1,
    N_HTTP_RANGE_UNSATISFIABLE = 2  /* answer 416 */
} N_HTTP_RANGE;

/* A new response: no headers, no body, HTTP/1.1, no keep-alive. NULL for a
 * status outside 100 to 599 or when allocation fails (logged). The caller
 * frees it with n_http_response_free. */
N_HTTP_RESP *n_http_response_new(int status);
/* Frees the headers, drops the body source (closing the file, calling
 * stream_free), frees the response and sets *r to NULL. NULL is harmless. */
void n_http_response_free(N_HTTP_RESP **r);
/* TRUE; FALSE (response unchanged) outside 100 to 599. */
int n_http_response_set_status(N_HTTP_RESP *r, int status);

/* Appends one header (duplicates allowed), the value stored trimmed of
 * spaces and tabs. FALSE with the response unchanged for: a name that is not
 * a token; Content-Length, Transfer-Encoding or Connection in any case
 * (debug "response: %s is set by the builder"); a 65th header; a value above
 * 8192 bytes; a control byte in the value (debug "response: control byte
 * 0x%02x in %s refused"); allocation failure (logged). */
int n_http_response_add_header(N_HTTP_RESP *r, const char *name, const char *value);
/* Adds like n_http_response_add_header and, only when that succeeded,
 * removes every earlier header of that name (case ignored): the new one is
 * last, the others keep their order. TRUE/FALSE as the add. */
int n_http_response_set_header(N_HTTP_RESP *r, const char *name, const char *value);
/* Removes every header of that name (case ignored); the number removed. */
size_t n_http_response_remove_header(N_HTTP_RESP *r, const char *name);
/* The value of the first header of that name (case ignored), or NULL. The
 * text belongs to the response. */
const char *n_http_response_get_header(const N_HTTP_RESP *r, const char *name);

/* Appends bytes to the string body, first dropping a file or stream source.
 * FALSE for NULL data with a non-zero len, or on allocation failure (logged;
 * the body is then as it was). */
int n_http_response_append(N_HTTP_RESP *r, const void *data, size_t len);
/* The response takes fd and will send length bytes from offset; the previous
 * body is dropped. A negative offset or length, or no response, closes fd
 * and fails; a negative fd fails. */
int n_http_response_file(N_HTTP_RESP *r, int fd, int64_t offset, int64_t length);
/* Sets the streaming body after dropping the previous one; the response
 * owns user and hands it to free_user when dropped. Without r or fn it calls
 * free_user(user) (when both are given) and fails. */
int n_http_response_stream(N_HTTP_RESP *r, n_http_stream_fn fn, void *user, void (*free_user)(void *));
/* Sets keep-alive, the request's version and whether only the head goes
 * out. FALSE (unchanged) when version_minor is not 0 or 1. */
int n_http_response_set_connection(N_HTTP_RESP *r, int keep_alive, int version_minor, int head_only);
/* Bytes the body will have: 0 for 204, 304 and 1xx and without a body; -1
 * for a streamed body or no response; else the file range or string size. */
int64_t n_http_response_body_length(const N_HTTP_RESP *r);

/* Appends the head as text to *out (created when NULL). FALSE on allocation
 * failure (logged) with *out as it was. */
int n_http_response_head(const N_HTTP_RESP *r, N_STR **out);
/* Writes the head and the body through fn; before_piece (optional) runs
 * before every streamed piece and before the chunked terminator. TRUE when
 * everything was taken; FALSE on a sink failure, a failed stream or a file
 * shorter than its range (debug "response: file body stopped at %lld of
 * %lld bytes"); the caller then closes the connection. The file's own
 * offset is never moved. */
int n_http_response_write_ex(N_HTTP_RESP *r, n_http_write_fn fn, void *ctx, n_http_before_piece_fn before_piece);
/* n_http_response_write_ex without a hook. */
int n_http_response_write(N_HTTP_RESP *r, n_http_write_fn fn, void *ctx);
/* Writes one piece of a streamed body (a chunk on HTTP/1.1, raw bytes on
 * 1.0). FALSE when the stream has failed before or fails now (and it stays
 * failed), or for NULL data with a non-zero len; len 0 writes nothing. */
int n_http_stream_write(N_HTTP_STREAM *s, const void *data, size_t len);

/* Reads a Range value of len bytes (not NUL-terminated) for a resource of
 * total bytes: OK with the inclusive *first and *last; UNSATISFIABLE; or
 * NONE when absent or not one plain "bytes=" range. Never logs. */
N_HTTP_RANGE n_http_parse_range(const char *value, size_t len, int64_t total, int64_t *first, int64_t *last);
/* The reason phrase of a status ("Not Found"; "Client Error" for an unlisted
 * 4xx; "" outside 100 to 599). A constant text; cannot fail. */
const char *n_http_status_reason(int status);

#endif
