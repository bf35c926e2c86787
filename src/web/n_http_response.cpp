/* The response builder: a status, application headers and one body source go
 * in; a head whose framing matches the body, then the body, go out through a
 * caller's byte sink (socket, TLS or a test's buffer alike). */
#include "vaskoro/n_http_response.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "n_http_text.h"
#include "vaskoro/n_time.h"

/* A string body up to this size is written together with its head. */
static const size_t RESP_JOIN_MAX = 65536;
/* What a head's text starts with room for: most heads fit. */
static const size_t HEAD_RESERVE = 256;
/* Room n_time_http_date needs: 29 characters and the NUL. */
static const size_t HTTP_DATE_SIZE = 30;
/* Ends a chunked body. */
static const char CHUNK_END[] = "0\r\n\r\n";

/* Headers only the builder writes: they carry the framing. */
static const char *const BUILDER_HEADERS[] = {"content-length", "transfer-encoding", "connection"};

static int _valid_status(int status) { return status >= 100 && status <= 599; }

/* 204, 304 and every 1xx carry no body and no length. */
static int _status_has_body(int status) {
    return !(status == 204 || status == 304 || (status >= 100 && status < 200));
}

static void _drop_body(N_HTTP_RESP *r) {
    if (r->body) free_nstr(&r->body);
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    r->fd_offset = r->fd_length = 0;
    if (r->stream && r->stream_free) r->stream_free(r->stream_user);
    r->stream = NULL;
    r->stream_user = NULL;
    r->stream_free = NULL;
}

N_HTTP_RESP *n_http_response_new(int status) {
    if (!_valid_status(status)) {
        n_log(LOG_DEBUG, "response: status %d outside 100 to 599", status);
        return NULL;
    }
    N_HTTP_RESP *r = NULL;
    Malloc(r, N_HTTP_RESP, 1);
    if (!r) return NULL;
    r->status = status;
    r->fd = -1;
    r->version_minor = 1;
    return r;
}

void n_http_response_free(N_HTTP_RESP **r) {
    if (!r || !*r) return;
    N_HTTP_RESP *resp = *r;
    for (size_t i = 0; i < resp->nb_headers; i++) {
        free(resp->names[i]);
        free(resp->values[i]);
    }
    _drop_body(resp);
    free(resp);
    *r = NULL;
}

int n_http_response_set_status(N_HTTP_RESP *r, int status) {
    __n_assert(r, return FALSE);
    if (!_valid_status(status)) return FALSE;
    r->status = status;
    return TRUE;
}

int n_http_response_add_header(N_HTTP_RESP *r, const char *name, const char *value) {
    __n_assert(r, return FALSE);
    __n_assert(name, return FALSE);
    __n_assert(value, return FALSE);
    size_t name_len = strlen(name);
    if (!_n_http_is_token(name, name_len)) return FALSE;
    for (const char *own : BUILDER_HEADERS) {
        if (_n_http_name_eq(name, name_len, own)) {
            n_log(LOG_DEBUG, "response: %s is set by the builder", name);
            return FALSE;
        }
    }
    if (r->nb_headers >= N_HTTP_RESP_MAX_HEADERS) return FALSE;
    size_t vlen = strlen(value);
    if (vlen > N_HTTP_RESP_MAX_VALUE) return FALSE;
    for (size_t i = 0; i < vlen; i++) {
        unsigned char c = (unsigned char)value[i];
        /* A CR or LF here would let a value start a header of its own. */
        if ((c < 32 && c != '\t') || c == 127) {
            n_log(LOG_DEBUG, "response: control byte 0x%02x in %s refused", c, name);
            return FALSE;
        }
    }
    size_t vs = 0, ve = vlen;
    while (vs < ve && (value[vs] == ' ' || value[vs] == '\t')) vs++;
    while (ve > vs && (value[ve - 1] == ' ' || value[ve - 1] == '\t')) ve--;

    char *n = strndup(name, name_len);
    char *v = strndup(value + vs, ve - vs);
    if (!n || !v) {
        n_log(LOG_ERR, "response: cannot store header %s: %s", name, N_ERRTEXT(errno).str);
        free(n);
        free(v);
        return FALSE;
    }
    r->names[r->nb_headers] = n;
    r->values[r->nb_headers] = v;
    r->nb_headers++;
    return TRUE;
}

/* Removes the matching headers among the first `upto`, keeping the order of
 * the rest; the number removed. */
static size_t _remove_headers(N_HTTP_RESP *r, const char *name, size_t upto) {
    size_t kept = 0, removed = 0;
    for (size_t i = 0; i < r->nb_headers; i++) {
        if (i < upto && _n_http_name_eq(r->names[i], strlen(r->names[i]), name)) {
            free(r->names[i]);
            free(r->values[i]);
            removed++;
            continue;
        }
        r->names[kept] = r->names[i];
        r->values[kept] = r->values[i];
        kept++;
    }
    for (size_t i = kept; i < r->nb_headers; i++) r->names[i] = r->values[i] = NULL;
    r->nb_headers = kept;
    return removed;
}

int n_http_response_set_header(N_HTTP_RESP *r, const char *name, const char *value) {
    if (!n_http_response_add_header(r, name, value)) return FALSE;
    _remove_headers(r, name, r->nb_headers - 1);
    return TRUE;
}

size_t n_http_response_remove_header(N_HTTP_RESP *r, const char *name) {
    __n_assert(r, return 0);
    __n_assert(name, return 0);
    return _remove_headers(r, name, r->nb_headers);
}

const char *n_http_response_get_header(const N_HTTP_RESP *r, const char *name) {
    __n_assert(r, return NULL);
    __n_assert(name, return NULL);
    for (size_t i = 0; i < r->nb_headers; i++)
        if (_n_http_name_eq(r->names[i], strlen(r->names[i]), name)) return r->values[i];
    return NULL;
}

int n_http_response_append(N_HTTP_RESP *r, const void *data, size_t len) {
    __n_assert(r, return FALSE);
    if (!data && len) return FALSE;
    if (r->fd >= 0 || r->stream) {
        N_STR *keep = r->body;
        r->body = NULL;
        _drop_body(r);
        r->body = keep;
    }
    if (len == 0) return TRUE;
    return _n_http_nstr_append(&r->body, static_cast<const char *>(data), len);
}

int n_http_response_file(N_HTTP_RESP *r, int fd, int64_t offset, int64_t length) {
    if (fd < 0) return FALSE;
    if (!r || offset < 0 || length < 0) {
        close(fd);
        return FALSE;
    }
    _drop_body(r);
    r->fd = fd;
    r->fd_offset = offset;
    r->fd_length = length;
    return TRUE;
}

int n_http_response_stream(N_HTTP_RESP *r, n_http_stream_fn fn, void *user, void (*free_user)(void *)) {
    if (!r || !fn) {
        if (user && free_user) free_user(user);
        return FALSE;
    }
    _drop_body(r);
    r->stream = fn;
    r->stream_user = user;
    r->stream_free = free_user;
    return TRUE;
}

int n_http_response_set_connection(N_HTTP_RESP *r, int keep_alive, int version_minor, int head_only) {
    __n_assert(r, return FALSE);
    if (version_minor != 0 && version_minor != 1) return FALSE;
    r->keep_alive = keep_alive ? 1 : 0;
    r->version_minor = version_minor;
    r->head_only = head_only ? 1 : 0;
    return TRUE;
}

int64_t n_http_response_body_length(const N_HTTP_RESP *r) {
    if (!r) return -1;
    if (!_status_has_body(r->status)) return 0;
    if (r->stream) return -1;
    if (r->fd >= 0) return r->fd_length;
    if (r->body) return (int64_t)r->body->written;
    return 0;
}

/* The Date line's value for now, or NULL when it cannot be formatted.
 * Formatted once a second per thread: a busy server writes thousands of
 * heads within the same second. */
static const char *_date_now(void) {
    static thread_local time_t t_sec = (time_t)-1;
    static thread_local char t_text[HTTP_DATE_SIZE];
    time_t now = time(NULL);
    if (now != t_sec) {
        if (!n_time_http_date(now, t_text, sizeof t_text)) return NULL;
        t_sec = now;
    }
    return t_text;
}

/* Appends v in decimal: every response's status and length, without a
 * format string parsed for each. */
static void _append_number(std::string &h, long long v) {
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, v);
    h.append(digits, end.ptr);
}

/* The head's text, in a string with room for `extra` bytes more (a body
 * that leaves with it); FALSE only when the string cannot grow. */
static int _build_head(const N_HTTP_RESP *r, std::string &h, size_t extra) {
    try {
        h.reserve(HEAD_RESERVE + extra);
        h += "HTTP/1.1 ";
        _append_number(h, r->status);
        h += ' ';
        h += n_http_status_reason(r->status);
        h += "\r\n";
        const char *app_date = n_http_response_get_header(r, "date");
        if (!app_date || !*app_date) {
            const char *date = _date_now();
            if (date) {
                h += "Date: ";
                h += date;
                h += "\r\n";
            }
        }
        for (size_t i = 0; i < r->nb_headers; i++) {
            h += r->names[i];
            h += ": ";
            h += r->values[i];
            h += "\r\n";
        }
        int connection_done = FALSE;
        if (_status_has_body(r->status)) {
            if (r->stream && r->version_minor == 1) {
                h += "Transfer-Encoding: chunked\r\n";
            } else if (r->stream) {
                /* HTTP/1.0 has no chunks: the end of the body is the close. */
                h += "Connection: close\r\n";
                connection_done = TRUE;
            } else {
                h += "Content-Length: ";
                _append_number(h, (long long)n_http_response_body_length(r));
                h += "\r\n";
            }
        }
        if (!connection_done) {
            if (!r->keep_alive)
                h += "Connection: close\r\n";
            else if (r->version_minor == 0)
                h += "Connection: keep-alive\r\n";
        }
        h += "\r\n";
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "response: no memory for the head");
        return FALSE;
    }
    return TRUE;
}

int n_http_response_head(const N_HTTP_RESP *r, N_STR **out) {
    __n_assert(r, return FALSE);
    __n_assert(out, return FALSE);
    std::string h;
    if (!_build_head(r, h, 0)) return FALSE;
    return _n_http_nstr_append(out, h.data(), h.size());
}

/* Hands all len bytes to the sink; FALSE when it fails, or claims 0 or more
 * than it was given. */
static int _write_all(n_http_write_fn fn, void *ctx, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = fn(ctx, buf, len);
        if (n < 1 || (size_t)n > len) return FALSE;
        buf += n;
        len -= (size_t)n;
    }
    return TRUE;
}

int n_http_stream_write(N_HTTP_STREAM *s, const void *data, size_t len) {
    if (!s || s->failed || !s->fn) return FALSE;
    if (!data) return len == 0;
    if (len == 0) return TRUE;
    if (s->before_piece) s->before_piece(s->ctx);
    int ok;
    if (s->chunked) {
        char size_line[32];
        int n = snprintf(size_line, sizeof size_line, "%zx\r\n", len);
        /* a piece that fits leaves with its size line and CR LF in one
         * write: one segment (one TLS record) instead of three */
        std::string joined;
        if (len <= RESP_JOIN_MAX) {
            try {
                joined.reserve((size_t)n + len + 2);
                joined.append(size_line, (size_t)n).append(static_cast<const char *>(data), len).append("\r\n", 2);
            } catch (const std::bad_alloc &) {
                joined.clear();
            }
        }
        if (!joined.empty())
            ok = _write_all(s->fn, s->ctx, joined.data(), joined.size());
        else
            ok = _write_all(s->fn, s->ctx, size_line, (size_t)n) &&
                 _write_all(s->fn, s->ctx, static_cast<const char *>(data), len) &&
                 _write_all(s->fn, s->ctx, "\r\n", 2);
    } else {
        ok = _write_all(s->fn, s->ctx, static_cast<const char *>(data), len);
    }
    if (!ok) {
        s->failed = 1;
        n_log(LOG_DEBUG, "response: stream piece of %zu bytes not written", len);
        return FALSE;
    }
    return TRUE;
}

/* Sends the head, then the file range with positional reads, so the
 * descriptor's offset stays where the caller left it. The head leaves
 * with the first piece in one write of at most a piece's size (a head too
 * long for that goes alone). */
static int _write_file(const N_HTTP_RESP *r, n_http_write_fn fn, void *ctx, const std::string &head) {
    char *buf = NULL;
    Malloc(buf, char, N_HTTP_RESP_FILE_PIECE);
    if (!buf) return FALSE;
    size_t lead = 0; /* head bytes before the piece, first round only */
    if (head.size() < N_HTTP_RESP_FILE_PIECE / 2) {
        memcpy(buf, head.data(), head.size());
        lead = head.size();
    } else if (!_write_all(fn, ctx, head.data(), head.size())) {
        n_log(LOG_DEBUG, "response: head of %zu bytes not written", head.size());
        free(buf);
        return FALSE;
    }
    int64_t sent = 0;
    int ok = TRUE;
    while (sent < r->fd_length) {
        int64_t want = r->fd_length - sent;
        if (want > (int64_t)(N_HTTP_RESP_FILE_PIECE - lead)) want = (int64_t)(N_HTTP_RESP_FILE_PIECE - lead);
        ssize_t got = pread(r->fd, buf + lead, (size_t)want, (off_t)(r->fd_offset + sent));
        if (got < 1 && lead > 0) (void)_write_all(fn, ctx, buf, lead); /* the head goes out as before */
        if (got < 1 || !_write_all(fn, ctx, buf, lead + (size_t)got)) {
            n_log(LOG_DEBUG, "response: file body stopped at %lld of %lld bytes", (long long)sent,
                  (long long)r->fd_length);
            ok = FALSE;
            break;
        }
        sent += got;
        lead = 0;
    }
    free(buf);
    return ok;
}

int n_http_response_write_ex(N_HTTP_RESP *r, n_http_write_fn fn, void *ctx, n_http_before_piece_fn before_piece) {
    __n_assert(r, return FALSE);
    __n_assert(fn, return FALSE);
    bool has_body = !r->head_only && _status_has_body(r->status);
    /* a small string body leaves with its head in one write: one segment
     * (one TLS record) instead of two, the bytes on the wire unchanged */
    bool joined = has_body && !r->stream && r->fd < 0 && r->body && r->body->written > 0 &&
                  r->body->written <= RESP_JOIN_MAX;
    std::string head;
    if (!_build_head(r, head, joined ? r->body->written : 0)) return FALSE;
    if (joined) {
        head.append(r->body->data, r->body->written);
        if (!_write_all(fn, ctx, head.data(), head.size())) {
            n_log(LOG_DEBUG, "response: head and body of %zu bytes not written", head.size());
            return FALSE;
        }
        return TRUE;
    }
    if (has_body && !r->stream && r->fd >= 0 && r->fd_length > 0) return _write_file(r, fn, ctx, head);
    if (!_write_all(fn, ctx, head.data(), head.size())) {
        n_log(LOG_DEBUG, "response: head of %zu bytes not written", head.size());
        return FALSE;
    }
    if (!has_body) return TRUE;

    if (r->stream) {
        N_HTTP_STREAM s = {fn, ctx, before_piece, r->version_minor == 1, 0};
        if (!r->stream(r->stream_user, &s) || s.failed) return FALSE;
        if (s.chunked) {
            if (before_piece) before_piece(ctx);
            if (!_write_all(fn, ctx, CHUNK_END, sizeof CHUNK_END - 1)) {
                n_log(LOG_DEBUG, "response: chunked terminator not written");
                return FALSE;
            }
        }
        return TRUE;
    }
    if (r->body && r->body->written > 0 && !_write_all(fn, ctx, r->body->data, r->body->written)) {
        n_log(LOG_DEBUG, "response: body of %zu bytes not written", r->body->written);
        return FALSE;
    }
    return TRUE;
}

int n_http_response_write(N_HTTP_RESP *r, n_http_write_fn fn, void *ctx) {
    return n_http_response_write_ex(r, fn, ctx, NULL);
}
