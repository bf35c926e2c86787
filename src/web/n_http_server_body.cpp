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

/* The bytes of the body that have reached the socket so far, after a read
 * that gave r (a count or an _HS_ result): with TLS all its framing as it
 * arrives, since a record gives nothing until whole and a client's hold up
 * to 16 KiB (counting what they give would ask a TLS upload for 8 KiB a
 * second); without, what the reads gave. */
static uint64_t _body_moved(const _n_http_conn *c, long long r) {
    if (c->netw->ssl) return BIO_number_read(SSL_get_rbio(c->netw->ssl));
    return c->body_pace.count + (r > 0 ? (uint64_t)r : 0);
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
    _n_http_pace_start(&c->body_pace, n_time_monotonic_msec(), c->netw->ssl ? _body_moved(c, 0) : 0);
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
        return (long long)k;
    }
    /* the room gathered what came until the body's deadline passed */
    if (c->body_late && !c->spill) return _HS_DEADLINE;
    /* read in slices, so the pace is looked at while the peer sends
     * nothing: body_timeout_ms counts from the last byte that came, and the
     * floor judges only while others wait for this worker */
    _hs_pace *p = &c->body_pace;
    N_HTTP_SERVER *srv = c->srv;
    for (;;) {
        long long now = n_time_monotonic_msec();
        long long deadline = _n_http_deadline(p->moved_at, srv->cfg.body_timeout_ms);
        if (now >= deadline) return _HS_DEADLINE;
        if (_n_http_pace_cut(srv, p, now, srv->body_min_rate)) return _HS_SLOW;
        long long end = now + N_HTTP_SERVER_WAIT_SLICE_MS;
        c->deadline = end < deadline ? end : deadline;
        long long r = _n_http_conn_read(c, dst, n);
        if (r > 0) c->body_left -= r;
        long long after = n_time_monotonic_msec();
        _n_http_pace_note(p, after, _body_moved(c, r), after - now);
        if (r != _HS_DEADLINE) return r;
    }
}

/* Sets the status of a body read that ended early. */
static void _body_failed(N_HTTP_SERVER_REQUEST *req, _n_http_conn *c, long long r) {
    if (r == _HS_DEADLINE || r == _HS_SLOW) {
        if (r == _HS_SLOW)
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
