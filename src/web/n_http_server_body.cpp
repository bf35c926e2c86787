/* What a handler calls on its request: header lookup, the body read on
 * demand (into a string or a descriptor, after a "100 Continue" when the
 * client waits for one) and the check for a peer that has left. Body bytes
 * come first from the worker's buffer behind the head, then from the
 * connection, never past the body's end. */
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_time.h"

/* The interim answer to "Expect: 100-continue". */
static const char CONTINUE_LINE[] = "HTTP/1.1 100 Continue\r\n\r\n";
/* A string body's first reservation beyond what it holds; it then doubles
 * as bytes arrive, so a client that declares a large body and sends little
 * costs little. */
static const size_t BODY_FIRST_RESERVE = 65536;

const char *n_http_server_header(const N_HTTP_SERVER_REQUEST *req, const char *name, size_t *len) {
    if (len) *len = 0;
    if (!req || !req->raw) return NULL;
    return n_http_request_header(&req->head, req->raw, name, len);
}

/* Starts a window of the body's pace at now: it must bring the server's
 * floor times the window's length. */
static void _new_window(_n_http_conn *c, long long now) {
    c->window_end = _n_http_deadline(now, N_HTTP_SERVER_BODY_WINDOW_MS);
    c->window_need = (int64_t)c->srv->body_min_rate * N_HTTP_SERVER_BODY_WINDOW_MS / 1000;
}

/* Credits n bytes that reached the connection to the pace window; a window
 * that has its bytes ends and the next starts. */
static void _paced(_n_http_conn *c, int64_t n) {
    c->window_need -= n;
    if (c->window_need <= 0) _new_window(c, n_time_monotonic_msec());
}

/* Bytes read from the connection's socket so far, TLS framing included
 * (0 without TLS, where each read's count is what arrived). */
static uint64_t _socket_bytes(const _n_http_conn *c) {
    return c->netw->ssl ? BIO_number_read(SSL_get_rbio(c->netw->ssl)) : 0;
}

/* When a wait for body bytes ends: the body's deadline or its pace
 * window's, whichever comes first. */
static long long _wait_end(const _n_http_conn *c) {
    return c->window_end < c->body_deadline ? c->window_end : c->body_deadline;
}

/* The checks and the interim reply every body read starts with. The
 * connection, or NULL with req->body_status set. */
static _n_http_conn *_body_start(N_HTTP_SERVER_REQUEST *req, int64_t max) {
    _n_http_conn *c = req->conn;
    if (!c) {
        req->body_status = 500;
        return NULL;
    }
    if (c->body_read) {
        n_log(LOG_DEBUG, "http server: second body read on one request refused");
        req->body_status = 500;
        return NULL;
    }
    c->body_read = 1;
    int64_t length = req->head.content_length;
    if (length > max || length > c->srv->cfg.max_body) {
        req->body_status = 413;
        return NULL;
    }
    if (c->expect && c->body_left > 0) {
        _n_http_conn_write_start(c);
        if (!_n_http_conn_write_all(c, CONTINUE_LINE, sizeof(CONTINUE_LINE) - 1)) {
            req->body_status = 400;
            return NULL;
        }
    }
    long long now = n_time_monotonic_msec();
    c->body_deadline = now + c->srv->cfg.body_timeout_ms;
    _new_window(c, now);
    c->idle_phase = 0;
    return c;
}

/* Up to n body bytes into dst: from the buffer behind the head (what lies
 * after them moves down), else one read from the connection. The count, or
 * an _HS_ result. */
static long long _body_take(_n_http_conn *c, char *dst, size_t n) {
    if ((int64_t)n > c->body_left) n = (size_t)c->body_left;
    size_t buffered = c->len - c->head_len;
    if (buffered > 0) {
        size_t k = n < buffered ? n : buffered;
        memcpy(dst, c->buf + c->head_len, k);
        memmove(c->buf + c->head_len, c->buf + c->head_len + k, buffered - k);
        c->len -= k;
        c->buf[c->len] = '\0';
        c->body_left -= (int64_t)k;
        _paced(c, (int64_t)k);
        return (long long)k;
    }
    /* The pace counts what reached the socket: a TLS record gives nothing
     * until it is whole, and a client's records hold up to 16 KiB, so
     * counting what they give would ask a TLS upload for 8 KiB a second. The
     * bytes of a record still arriving are credited when the read ends, and
     * a window they filled lets the wait go on in the next. */
    for (;;) {
        c->deadline = _wait_end(c);
        uint64_t before = _socket_bytes(c);
        long long r = _n_http_conn_read(c, dst, n);
        if (r > 0) c->body_left -= r;
        _paced(c, c->netw->ssl ? (int64_t)(_socket_bytes(c) - before) : r > 0 ? r : 0);
        if (r != _HS_DEADLINE || n_time_monotonic_msec() >= _wait_end(c)) return r;
    }
}

/* Sets the status of a body read that ended early. */
static void _body_failed(N_HTTP_SERVER_REQUEST *req, _n_http_conn *c, long long r) {
    if (r == _HS_DEADLINE) {
        if (c->window_end < c->body_deadline)
            n_log(LOG_DEBUG, "http server: body from %s slower than %zu bytes a second", req->peer_ip,
                  c->srv->body_min_rate);
        else
            n_log(LOG_DEBUG, "http server: body from %s timed out", req->peer_ip);
        _n_http_server_count(c->srv, &_http_counts::timeouts, 1);
        req->body_status = 408;
    } else {
        req->body_status = 400;
    }
}

int n_http_server_read_body(N_HTTP_SERVER_REQUEST *req, int64_t max, N_STR **out) {
    __n_assert(req, return FALSE);
    if (!out) {
        req->body_status = 500;
        return FALSE;
    }
    _n_http_conn *c = _body_start(req, max);
    if (!c) return FALSE;
    if (!*out) {
        *out = new_nstr(0);
        if (!*out) {
            req->body_status = 500;
            return FALSE;
        }
    }
    N_STR *s = *out;
    /* the whole body and the terminator; never reserved before it arrives */
    const size_t full = s->written + (size_t)c->body_left + 1;
    while (c->body_left > 0) {
        if (s->written + 1 >= s->length) {
            size_t grown = s->length * 2 > s->written + BODY_FIRST_RESERVE + 1 ? s->length * 2
                                                                               : s->written + BODY_FIRST_RESERVE + 1;
            if (grown > full) grown = full;
            if (!resize_nstr(s, grown)) {
                n_log(LOG_ERR, "http server: no memory for a body of %lld bytes",
                      (long long)req->head.content_length);
                req->body_status = 500;
                return FALSE;
            }
        }
        long long r = _body_take(c, s->data + s->written, s->length - s->written - 1);
        if (r <= 0) {
            _body_failed(req, c, r);
            return FALSE;
        }
        s->written += (size_t)r;
        s->data[s->written] = '\0';
    }
    if (!s->data && !resize_nstr(s, 1)) {
        req->body_status = 500;
        return FALSE;
    }
    return TRUE;
}

/* Writes all n bytes to fd, retrying interrupted writes: FALSE (logged)
 * when a write fails or takes nothing. */
static bool _write_fd(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            n_log(LOG_ERR, "http server: writing a body to descriptor %d failed: %s", fd,
                  w < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int n_http_server_read_body_to_fd(N_HTTP_SERVER_REQUEST *req, int64_t max, int fd) {
    __n_assert(req, return FALSE);
    _n_http_conn *c = _body_start(req, max);
    if (!c) return FALSE;
    if (fd < 0) {
        req->body_status = 500;
        return FALSE;
    }
    char piece[N_HTTP_SERVER_BODY_PIECE];
    while (c->body_left > 0) {
        long long r = _body_take(c, piece, sizeof(piece));
        if (r <= 0) {
            _body_failed(req, c, r);
            return FALSE;
        }
        if (!_write_fd(fd, piece, (size_t)r)) {
            req->body_status = 500;
            return FALSE;
        }
    }
    return TRUE;
}

int n_http_server_peer_gone(const N_HTTP_SERVER_REQUEST *req) {
    if (!req || !req->conn || !req->conn->netw) return FALSE;
    SOCKET s = req->conn->netw->link.sock;
    if (s < 0) return TRUE;
    struct pollfd p = {s, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return FALSE;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) return TRUE;
    char b;
    ssize_t k = recv(s, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (k == 0) return TRUE;
    if (k > 0) return FALSE;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}
