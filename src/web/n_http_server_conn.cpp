/* One connection's life on a worker: its reads and writes through the
 * connection's own I/O members under a deadline, the TLS handshake, the
 * request loop (head, handler, response, keep-alive and pipelining), the
 * short error replies, and the close with its linger. */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_time.h"


/* What the head parser accepts for the server: its own methods, bodies up
 * to the parser's limit (the configured max_body is applied afterwards, so
 * a too-large body is told apart as 413), the Host rule from the
 * configuration. */
static const unsigned SERVER_METHODS = N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD;
/* The longest method token the error classifier takes for a method it does
 * not implement (501) rather than for noise (400). */
static const size_t METHOD_TOKEN_MAX = 21;
/* Content-Length values longer than this many digits cannot be read as a
 * 64-bit number: they are too large by their length alone. */
static const size_t LENGTH_DIGITS_MAX = 19;

/* ---- waits, reads, writes ---- */

void _n_http_drain_sigpipe(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&set, NULL, &zero) > 0) {
    }
}

/* Waits until the socket is ready for `events` or `end` (monotonic ms)
 * passes, in slices so a stop is seen: 0 ready; _HS_DEADLINE; _HS_STOP
 * (stopping while idle); _HS_ERROR. */
static int _wait_until(_n_http_conn *c, short events, long long end) {
    for (;;) {
        if (c->idle_phase && c->srv->stop.load()) return _HS_STOP;
        long long left = end - n_time_monotonic_msec();
        if (left <= 0) return _HS_DEADLINE;
        int slice = left < N_HTTP_SERVER_WAIT_SLICE_MS ? (int)left : N_HTTP_SERVER_WAIT_SLICE_MS;
        struct pollfd p = {c->netw->link.sock, events, 0};
        _n_http_server_worker_blocks(c->srv);
        int r = poll(&p, 1, slice);
        _n_http_server_worker_resumes(c->srv);
        if (r > 0) return 0;
        if (r < 0 && errno != EINTR) {
            n_log(LOG_ERR, "http server: poll failed on socket %d: %s", c->netw->link.sock, strerror(errno));
            return _HS_ERROR;
        }
    }
}

/* _wait_until the connection's deadline. */
static int _wait(_n_http_conn *c, short events) { return _wait_until(c, events, c->deadline); }

static bool _head_away(_n_http_conn *c);

/* _n_http_conn_read, and with `head_begun` a connection that has nothing
 * more to read yet goes to wait for the rest of its head in the room:
 * _HS_AWAY (c->netw is then NULL). */
static long long _read(_n_http_conn *c, char *dst, size_t n, bool head_begun) {
    if (c->spill) {
        /* what the room gathered beyond the buffer comes first */
        size_t k = c->nspill - c->spill_at < n ? c->nspill - c->spill_at : n;
        memcpy(dst, c->spill + c->spill_at, k);
        c->spill_at += k;
        if (c->spill_at == c->nspill) {
            free(c->spill);
            c->spill = NULL;
            c->nspill = c->spill_at = 0;
        }
        return (long long)k;
    }
    uint32_t count = n > N_HTTP_SERVER_IO_MAX ? N_HTTP_SERVER_IO_MAX : (uint32_t)n;
    for (;;) {
        ssize_t r = c->netw->recv_data_once(c->netw, dst, count);
        if (r > 0) return r;
        if (r == NETW_RETRY_READ && head_begun && _head_away(c)) return _HS_AWAY;
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) {
            int w = _wait(c, r == NETW_RETRY_READ ? POLLIN : POLLOUT);
            if (w != 0) return w;
            continue;
        }
        if (r == -1) {
            ERR_clear_error();
            return _HS_ERROR;
        }
        return _HS_GONE;
    }
}

long long _n_http_conn_read(_n_http_conn *c, char *dst, size_t n) { return _read(c, dst, n, false); }

/* ---- the floors ---- */

void _n_http_pace_start(_hs_pace *p, long long now, uint64_t count) {
    memset(p, 0, sizeof(*p));
    p->count = count;
    p->first = count;
    p->moved_at = now;
}

/* Starts a span at the pace's present. */
static void _span_start(_hs_span *s, const _hs_pace *p) {
    s->mark_waited[0] = s->mark_waited[1] = p->waited;
    s->mark_count[0] = s->mark_count[1] = p->count;
}

/* Slides the span's marks once its newer one is `half` old. */
static void _span_slide(_hs_span *s, const _hs_pace *p, long long half) {
    if (p->waited - s->mark_waited[1] < half) return;
    s->mark_waited[0] = s->mark_waited[1];
    s->mark_count[0] = s->mark_count[1];
    s->mark_waited[1] = p->waited;
    s->mark_count[1] = p->count;
}

/* TRUE when the span reaches `half` back or more and the peer moved fewer
 * bytes over it than `floor` a second asks. */
static bool _span_short(const _hs_span *s, const _hs_pace *p, long long half, size_t floor) {
    long long span = p->waited - s->mark_waited[0];
    return span >= half && (p->count - s->mark_count[0]) * 1000 < (uint64_t)floor * (uint64_t)span;
}

void _n_http_pace_note(_hs_pace *p, long long now, uint64_t count, long long waited) {
    p->waited += waited;
    if (count > p->count) {
        p->count = count;
        p->moved_at = now;
    }
    if (!p->began) {
        /* what it moved before anyone waited for it filled the buffers
         * between us, and counts for nothing */
        p->began = 1;
        _span_start(&p->span, p);
    }
    if (p->from_wait == 1 && p->waited >= N_HTTP_SERVER_STALL_MS) {
        /* a reader's first second of waiting fills the buffers between
         * us (its system takes bytes its client never reads): it has taken
         * nothing once it takes nothing after that */
        p->first = p->count;
        p->from_wait = 2;
    }
    _span_slide(&p->span, p, N_HTTP_SERVER_PACE_SPAN_MS / 2);
}

bool _n_http_pace_cut(N_HTTP_SERVER *srv, const _hs_pace *p, long long now, size_t floor) {
    if (!p->began) return false;
    /* a peer that moved nothing at all holds its worker for nothing; one
     * that did is judged over the long span only, so a pause of a peer
     * above the floor is never its end */
    bool stalled = p->from_wait != 1 && p->count == p->first &&
                   p->waited >= (p->from_wait ? 2 : 1) * N_HTTP_SERVER_STALL_MS;
    bool slow = !stalled && _span_short(&p->span, p, N_HTTP_SERVER_PACE_SPAN_MS / 2, floor);
    /* asked last: it takes the server's lock */
    return (stalled || slow) && _n_http_server_claim_cut(srv, now, stalled);
}

/* Bytes written to the connection's socket so far: TLS records whole, as
 * they leave for the peer. */
static uint64_t _socket_written(const _n_http_conn *c) {
    return c->netw->ssl ? BIO_number_written(SSL_get_wbio(c->netw->ssl)) : c->sent;
}

/* Bytes the reader has taken off the socket so far: written, less what the
 * send queue still holds (all of it counted as taken when the system cannot
 * tell). */
static uint64_t _socket_taken(const _n_http_conn *c) {
    uint64_t written = _socket_written(c);
    int queued = 0;
    if (c->netw->link.sock < 0 || ioctl(c->netw->link.sock, SIOCOUTQ, &queued) != 0 || queued < 0) return written;
    return (uint64_t)queued < written ? written - (uint64_t)queued : 0;
}

void _n_http_conn_write_start(_n_http_conn *c) {
    _n_http_pace_start(&c->write_pace, n_time_monotonic_msec(), _socket_taken(c));
    c->write_pace.from_wait = 1;
}

/* Waits until the socket is ready for `events` in a write, a slice at a
 * time, noting what the reader takes meanwhile: _HS_DEADLINE once it has
 * taken nothing for write_timeout_ms since it last took a byte or was last
 * written to (a wait between two writes, not a deadline on the answer),
 * _HS_SLOW when the write floor cuts it
 * (only while others wait for this worker), else what _wait_until says. The reader
 * is judged only while a worker waits for it: a stream's handler making
 * its next piece holds the worker, not the reader. */
static int _write_wait(_n_http_conn *c, short events) {
    _hs_pace *p = &c->write_pace;
    long long now = n_time_monotonic_msec();
    long long waited = 0;
    for (;;) {
        _n_http_pace_note(p, now, _socket_taken(c), waited);
        long long deadline = _n_http_deadline(p->moved_at, c->srv->cfg.write_timeout_ms);
        if (now >= deadline) return _HS_DEADLINE;
        if (_n_http_pace_cut(c->srv, p, now, c->srv->write_min_rate)) return _HS_SLOW;
        long long end = now + N_HTTP_SERVER_WAIT_SLICE_MS;
        int w = _wait_until(c, events, end < deadline ? end : deadline);
        long long after = n_time_monotonic_msec();
        waited = after - now;
        now = after;
        if (w != _HS_DEADLINE) {
            /* the time waited counts in the next look (none without one) */
            p->waited += waited;
            return w;
        }
    }
}

static void _write_ended(_n_http_conn *c, int w);

int _n_http_conn_write_all(_n_http_conn *c, const char *src, size_t n) {
    bool wrote = false;
    while (n > 0) {
        uint32_t count = n > N_HTTP_SERVER_IO_MAX ? N_HTTP_SERVER_IO_MAX : (uint32_t)n;
        /* the members take a writable buffer but only read it when sending */
        ssize_t r = c->netw->send_data_once(c->netw, const_cast<char *>(src), count);
        if (r > 0) {
            src += r;
            n -= (size_t)r;
            c->sent += (uint64_t)r;
            wrote = true;
            continue;
        }
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) {
            /* the deadline runs between two writes: time spent making and
             * sending what the reader then had room for is not its own,
             * though it took nothing meanwhile (it had nothing to take) */
            if (wrote) c->write_pace.moved_at = n_time_monotonic_msec();
            wrote = false;
            int w = _write_wait(c, r == NETW_RETRY_READ ? POLLIN : POLLOUT);
            if (w == 0) continue;
            _write_ended(c, w);
        }
        ERR_clear_error();
        _n_http_drain_sigpipe();
        return FALSE;
    }
    return TRUE;
}

/* The response builder's sink: all of len, or a failure. */
static ssize_t _sink(void *ctx, const char *buf, size_t len) {
    return _n_http_conn_write_all(static_cast<_n_http_conn *>(ctx), buf, len) ? (ssize_t)len : -1;
}

/* Before each streamed piece: the time its handler took to make it is no
 * reader's, so the write deadline counts from here; the floor's span runs
 * on across the pieces (it counts only the time waited for the reader), so
 * a reader that takes each piece a trickle at a time is still judged. */
static void _before_piece(void *ctx) {
    _n_http_conn *c = static_cast<_n_http_conn *>(ctx);
    c->write_pace.moved_at = n_time_monotonic_msec();
}

/* ---- back to the room ---- */

/* Hands the connection to the room to wait for the peer's next bytes, its
 * wait under deadline (0: the room's idle one); with `begun`, the c->len
 * bytes in the buffer are a head begun, which go along: TRUE when taken
 * (c->netw is then NULL: the room holds it, still counted active); FALSE
 * when the room is off, stopping or full, or memory runs out (the caller
 * goes on with it). */
static bool _to_room(_n_http_conn *c, size_t served, long long deadline, bool begun, size_t gather = 0) {
    if (c->spill) return false; /* bytes gathered are still to be read here */
    _http_waiting w = {};
    w.gather = gather;
    w.netw = c->netw;
    w.served = served;
    w.deadline = deadline;
    w.in_set = c->in_set;
    w.keep_rec = c->keep_rec;
    w.keep_gen = c->keep_gen;
    w.active = 1;
    w.over = c->over;
    w.started = begun ? 1 : 0;
    if (begun && !_n_http_room_keep_begun(&w, c->buf, c->len)) return false;
    if (!_n_http_room_hand_back(c->srv, &w)) {
        free(w.pre);
        return false;
    }
    c->netw = NULL;
    c->len = 0;
    return true;
}

/* A head begun whose rest has not come yet (behind an answered request
 * too): the connection waits for it in the room with the bytes it has, as
 * one begun on a parked connection does, so a peer that trickles its head
 * never holds a worker. TRUE when the room took it (c->netw is then NULL);
 * FALSE when its deadline has passed (the read answers 408) or the room
 * cannot take it (this worker waits for the rest). */
static bool _head_away(_n_http_conn *c) {
    if (!c->srv->room_on.load() || c->netw->link.sock < 0 || n_time_monotonic_msec() >= c->deadline) return false;
    return _to_room(c, c->served, c->deadline, true);
}

/* Parks a TLS connection that waits for its peer (a handshake's next
 * flight, its first request) with the kept-alive ones until deadline: the
 * workers that look at those take it when the bytes come, without the
 * accept thread. What _n_http_keep_put says; c->netw is NULL once parked. */
static int _to_kept(_n_http_conn *c, long long deadline) {
    int kept = _n_http_keep_put(c->srv, c->netw, 0, c->in_set, &c->keep_rec, &c->keep_gen, deadline, c->buf, c->over);
    if (kept == _HS_KEEP_PARKED) c->netw = NULL;
    return kept;
}

/* ---- TLS ---- */

/* What _handshake did. */
#define _HS_SHAKE_FAILED 0 /* counted (and a time-out), or a stop seen */
#define _HS_SHAKE_DONE 1
#define _HS_SHAKE_AWAY 2 /* waits for the peer's next flight, parked or in the room */

/* Runs the server handshake to c->deadline. When it needs the peer's next
 * flight, the connection waits for it parked with the kept-alive ones (or,
 * when they cannot take it, in the room), and the worker that takes it
 * from there goes on with the handshake: a peer that stalls (or is slow)
 * inside its handshake never holds a worker. */
static int _handshake(_n_http_conn *c) {
    N_HTTP_SERVER *srv = c->srv;
    c->idle_phase = 1;
    for (;;) {
        int r = netw_ssl_server_handshake_once(c->netw, srv->ctx);
        if (r == 1) return _HS_SHAKE_DONE;
        int w = _HS_ERROR;
        if (r == NETW_RETRY_READ) {
            int kept = _to_kept(c, c->deadline);
            if (kept == _HS_KEEP_SERVE) continue; /* the flight came meanwhile */
            if (kept == _HS_KEEP_PARKED || _to_room(c, 0, c->deadline, false)) return _HS_SHAKE_AWAY;
        }
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) {
            w = _wait(c, r == NETW_RETRY_READ ? POLLIN : POLLOUT);
            if (w == 0) continue;
            if (w == _HS_STOP) return _HS_SHAKE_FAILED;
        }
        ERR_clear_error();
        _n_http_drain_sigpipe();
        srv->counts.tls_failures++;
        if (w == _HS_DEADLINE) srv->counts.timeouts++;
        if (w == _HS_DEADLINE)
            n_log(LOG_DEBUG, "http server: TLS handshake with %s timed out", n_or_null(c->netw->link.ip));
        return _HS_SHAKE_FAILED;
    }
}

/* Right after the handshake, with no byte of the first request there yet:
 * TRUE when the connection went to wait for it under the head deadline,
 * parked with the kept-alive ones or in the room, as a plain connection
 * waits in the room before a worker takes it (c->netw is then NULL). */
static bool _first_head_away(_n_http_conn *c) {
    if (!c->srv->room_on.load() || c->netw->link.sock < 0 || SSL_has_pending(c->netw->ssl)) return false;
    struct pollfd p = {c->netw->link.sock, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return false;
    long long deadline = _n_http_deadline(n_time_monotonic_msec(), c->srv->cfg.header_timeout_ms);
    int kept = _to_kept(c, deadline);
    if (kept == _HS_KEEP_SERVE) return false;
    return kept == _HS_KEEP_PARKED || _to_room(c, 0, deadline, false);
}

/* ---- replies ---- */

/* A short plain-text response: "<status> <reason>\n", never cached, never
 * sniffed. NULL when memory runs out (logged by the builder). */
static N_HTTP_RESP *_short_reply(int status) {
    N_HTTP_RESP *r = n_http_response_new(status);
    if (!r) return NULL;
    char body[64];
    int n = snprintf(body, sizeof(body), "%d %s\n", status, n_http_status_reason(status));
    if (!n_http_response_append(r, body, (size_t)n) ||
        !n_http_response_add_header(r, "Content-Type", "text/plain; charset=utf-8") ||
        !n_http_response_add_header(r, "Cache-Control", "no-store") ||
        !n_http_response_add_header(r, "X-Content-Type-Options", "nosniff")) {
        n_http_response_free(&r);
        return NULL;
    }
    return r;
}

/* Answers a refused request with its short reply and marks the connection
 * to linger: whatever the client still sends is not read as a request. */
static void _error_reply(_n_http_conn *c, int status) {
    _n_http_server_count(c->srv, &_http_counts::bad_requests, 1);
    n_log(LOG_DEBUG, "http server: %d for %s", status, n_or_null(c->netw->link.ip));
    N_HTTP_RESP *r = _short_reply(status);
    if (r) {
        n_http_response_set_connection(r, 0, 1, 0);
        _n_http_conn_write_start(c);
        n_http_response_write(r, _sink, c);
        n_http_response_free(&r);
    }
    c->unread = 1;
}

/* The status a refused head gets, from its bytes alone (the parser says
 * only that it refused): 431 for a head that never ends in time, 501 for a
 * method we do not implement, 413 for a length too large to take, else 400. */
static int _classify(const char *buf, size_t len) {
    size_t scan = len < N_HTTP_REQ_MAX_HEAD ? len : N_HTTP_REQ_MAX_HEAD;
    const char *end = static_cast<const char *>(memmem(buf, scan, "\r\n\r\n", 4));
    if (len >= N_HTTP_REQ_MAX_HEAD && !end) return 431;

    size_t m = 0;
    while (m < len && m <= METHOD_TOKEN_MAX &&
           ((buf[m] >= 'A' && buf[m] <= 'Z') || buf[m] == '-' || buf[m] == '_'))
        m++;
    if (m >= 1 && m <= METHOD_TOKEN_MAX && m < len && buf[m] == ' ') {
        bool known = (m == 3 && memcmp(buf, "GET", 3) == 0) || (m == 4 && memcmp(buf, "HEAD", 4) == 0) ||
                     (m == 4 && memcmp(buf, "POST", 4) == 0);
        if (!known) return 501;
    }
    if (!end) return 400;

    /* exactly one Content-Length line whose value is all digits yet too
     * large; never converted past 19 digits, so no overflow */
    const char *head_end = end + 2; /* the last header line's CR LF included */
    const char *line = static_cast<const char *>(memchr(buf, '\n', (size_t)(head_end - buf)));
    size_t count = 0;
    bool too_large = false;
    while (line && line + 1 < head_end) {
        const char *start = line + 1;
        const char *eol = static_cast<const char *>(memchr(start, '\n', (size_t)(head_end - start)));
        if (!eol) break;
        const char *colon = static_cast<const char *>(memchr(start, ':', (size_t)(eol - start)));
        if (colon && colon - start == 14 && strncasecmp(start, "content-length", 14) == 0) {
            count++;
            const char *v = colon + 1;
            const char *ve = eol;
            if (ve > v && ve[-1] == '\r') ve--;
            while (v < ve && (*v == ' ' || *v == '\t')) v++;
            while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) ve--;
            size_t digits = (size_t)(ve - v);
            bool all_digits = digits > 0;
            for (const char *p = v; p < ve; p++)
                if (*p < '0' || *p > '9') all_digits = false;
            too_large = false;
            if (all_digits) {
                if (digits > LENGTH_DIGITS_MAX) {
                    too_large = true;
                } else {
                    uint64_t value = 0;
                    for (const char *p = v; p < ve; p++) value = value * 10 + (uint64_t)(*p - '0');
                    too_large = value > (uint64_t)N_HTTP_REQ_BODY_LIMIT;
                }
            }
        }
        line = eol;
    }
    return count == 1 && too_large ? 413 : 400;
}

/* ---- the request loop ---- */

/* Reads until the buffer holds a whole head: 0 with req->head parsed; a
 * status to answer with; -1 to close without a word; _HS_AWAY when the
 * head begun went to wait for its rest in the room. */
static int _read_head(_n_http_conn *c, N_HTTP_SERVER_REQUEST *req, const n_http_req_limits *limits) {
    size_t scanned = 0; /* bytes known to hold no end of head */
    for (;;) {
        size_t from = scanned > 3 ? scanned - 3 : 0;
        /* parse only once an end of head can be there, or the head is too
         * long anyway: a head trickled in byte by byte is not re-parsed
         * from its start for every byte */
        if (c->len >= N_HTTP_REQ_MAX_HEAD || memmem(c->buf + from, c->len - from, "\r\n\r\n", 4)) {
            n_http_req_status st = n_http_request_parse_ex(c->buf, c->len, limits, &req->head);
            if (st == N_HTTP_REQ_OK) return 0;
            if (st == N_HTTP_REQ_ERROR || c->len >= N_HTTP_SERVER_READ_BUF) return _classify(c->buf, c->len);
        }
        scanned = c->len;
        long long r = _read(c, c->buf + c->len, N_HTTP_SERVER_READ_BUF - c->len, c->len > 0);
        if (r == _HS_AWAY) return _HS_AWAY;
        if (r > 0) {
            if (c->idle_phase) {
                /* the head deadline runs from its first byte; later bytes
                 * never extend it */
                c->idle_phase = 0;
                c->deadline = _n_http_deadline(n_time_monotonic_msec(), c->srv->cfg.header_timeout_ms);
            }
            c->len += (size_t)r;
            c->buf[c->len] = '\0';
            continue;
        }
        if (r == _HS_DEADLINE) {
            _n_http_server_count(c->srv, &_http_counts::timeouts, 1);
            return c->len > 0 ? 408 : -1;
        }
        return -1;
    }
}

/* TRUE when len bytes at v equal word, ASCII case ignored. */
static bool _value_is(const char *v, size_t len, const char *word) {
    return v && len == strlen(word) && strncasecmp(v, word, len) == 0;
}

/* Fills what the handler reads besides the head. */
static void _fill_request(_n_http_conn *c, N_HTTP_SERVER_REQUEST *req) {
    req->raw = c->buf;
    req->conn = c;
    req->peer_ip = c->netw->link.ip ? c->netw->link.ip : "";
    req->tls = c->netw->ssl ? 1 : 0;
    const char *t = req->head.path;
    const char *q = strchr(t, '?');
    size_t plen = q ? (size_t)(q - t) : strlen(t);
    memcpy(req->target, t, plen);
    req->target[plen] = '\0';
    req->path = req->target;
    req->path_len = plen;
    req->query = req->target + plen + 1;
    req->query_len = q ? strlen(q + 1) : 0;
    if (q) memcpy(req->target + plen + 1, q + 1, req->query_len);
    req->target[plen + 1 + req->query_len] = '\0';
    c->head_len = req->head.head_len;
    c->body_left = req->head.content_length;
}

/* What _answer did. */
#define _HS_ANSWER_CLOSE 0  /* the connection closes */
#define _HS_ANSWER_NEXT 1   /* it may carry the next request */
#define _HS_ANSWER_PARKED 2 /* the answer went on off the worker, with the connection */

/* Says why a write ended: a passed deadline or a cut by the floor is
 * counted, and the connection is reset when closed. */
static void _write_ended(_n_http_conn *c, int w) {
    if (w == _HS_DEADLINE) {
        n_log(LOG_DEBUG, "http server: write to %s timed out", n_or_null(c->netw->link.ip));
        _n_http_server_count(c->srv, &_http_counts::timeouts, 1);
    } else if (w == _HS_SLOW) {
        n_log(LOG_DEBUG, "http server: answer to %s taken slower than %zu bytes a second",
              n_or_null(c->netw->link.ip), c->srv->write_min_rate);
        _n_http_server_count(c->srv, &_http_counts::timeouts, 1);
    }
    c->reset = w == _HS_DEADLINE || w == _HS_SLOW;
}

/* Hands a, whose reader stopped taking bytes, to the accept thread with
 * the connection: its request counted in served, what the peer pipelined
 * behind it along as the next head begun. TRUE when taken (c->netw is
 * then NULL); FALSE when it cannot be parked (the worker writes on). */
static bool _park_answer(_n_http_conn *c, _hs_answer *a, bool keep) {
    _http_waiting *w = &a->conn;
    memset(w, 0, sizeof(*w));
    w->netw = c->netw;
    w->served = c->served + 1;
    w->in_set = c->in_set;
    w->keep_rec = c->keep_rec;
    w->keep_gen = c->keep_gen;
    w->active = 1;
    w->over = c->over;
    a->keep = keep;
    size_t behind = c->len - c->head_len;
    /* bytes it will not read would reset the answer away at the close */
    a->unread = c->body_left > 0 || (!keep && behind > 0);
    if (keep && behind > 0 && !_n_http_room_keep_begun(w, c->buf + c->head_len, behind)) return false;
    if (!_n_http_answer_park(c->srv, a)) {
        free(w->pre);
        w->pre = NULL;
        w->npre = 0;
        return false;
    }
    c->netw = NULL;
    c->len = c->head_len = 0;
    return true;
}

/* Writes a string or file answer: until the socket would block, then the
 * answer is parked off this worker (when it can be: else the worker waits
 * for its reader as a stream's does). resp is consumed. What _answer
 * returns. */
static int _write_whole(_n_http_conn *c, N_HTTP_RESP *resp, bool keep) {
    _hs_answer *a = _n_http_answer_new(resp);
    if (!a) {
        bool written = n_http_response_write_ex(resp, _sink, c, _before_piece) != 0;
        n_http_response_free(&resp);
        return written && keep ? _HS_ANSWER_NEXT : _HS_ANSWER_CLOSE;
    }
    char *scratch = NULL;
    int how = _HS_ANSWER_CLOSE;
    for (;;) {
        uint64_t sent = 0;
        int r = _n_http_answer_send(c->netw, a, &scratch, 0, &sent);
        c->sent += sent;
        if (r == _HS_SENT_ALL) {
            how = keep ? _HS_ANSWER_NEXT : _HS_ANSWER_CLOSE;
            break;
        }
        if (r == _HS_SENT_FAILED) {
            ERR_clear_error();
            _n_http_drain_sigpipe();
            break;
        }
        if (_park_answer(c, a, keep)) {
            free(scratch);
            return _HS_ANSWER_PARKED;
        }
        /* the deadline runs between two writes */
        if (sent > 0) c->write_pace.moved_at = n_time_monotonic_msec();
        int w = _write_wait(c, a->want_read ? POLLIN : POLLOUT);
        if (w != 0) {
            _write_ended(c, w);
            ERR_clear_error();
            _n_http_drain_sigpipe();
            break;
        }
    }
    free(scratch);
    _n_http_answer_free(a);
    return how;
}

/* Serves one request whose head is parsed: what _answer did. */
static int _answer(_n_http_conn *c, N_HTTP_SERVER_REQUEST *req, size_t served) {
    N_HTTP_SERVER *srv = c->srv;
    const n_http_request *h = &req->head;
    if (h->content_length > srv->cfg.max_body) {
        _error_reply(c, 413);
        return _HS_ANSWER_CLOSE;
    }
    size_t elen = 0;
    const char *expect = n_http_request_header(h, c->buf, "Expect", &elen);
    if (expect && !_value_is(expect, elen, "100-continue")) {
        _error_reply(c, 417);
        return _HS_ANSWER_CLOSE;
    }
    c->expect = expect != NULL;

    N_HTTP_RESP *resp = srv->cfg.handler ? srv->cfg.handler(req, srv->cfg.user) : NULL;
    if (!resp) {
        n_log(LOG_DEBUG, "http server: no response for %s, answering 500", req->path);
        resp = _short_reply(500);
        if (!resp) return _HS_ANSWER_CLOSE;
    }

    size_t clen = 0;
    const char *conn = n_http_request_header(h, c->buf, "Connection", &clen);
    bool keep = h->version_minor == 1 ? !_value_is(conn, clen, "close") : _value_is(conn, clen, "keep-alive");
    int status = resp->status;
    /* one admitted past max_waiting has no place to wait in for its next
     * request: it is told so with its answer, rather than closed later
     * while its next request may be on its way */
    if (c->body_left > 0 || srv->stop.load() || served + 1 >= srv->cfg.max_requests_per_conn || status == 400 ||
        status == 408 || status == 413 || c->over)
        keep = false;
    n_http_response_set_connection(resp, keep ? 1 : 0, h->version_minor, h->method == N_HTTP_REQ_HEAD);
    _n_http_conn_write_start(c);
    if (c->body_left > 0) c->unread = 1;
    if (!resp->stream) {
        /* counted before the write: a parked answer's connection is no
         * longer this worker's to count */
        _n_http_server_count(srv, &_http_counts::requests, 1);
        return _write_whole(c, resp, keep);
    }
    /* a stream's handler makes its pieces on this worker: it stays */
    bool written = n_http_response_write_ex(resp, _sink, c, _before_piece) != 0;
    /* an HTTP/1.0 stream has no length: its end is the connection's end */
    bool open_ended = h->version_minor == 0;
    _n_http_server_count(srv, &_http_counts::requests, 1);
    n_http_response_free(&resp);
    return written && keep && !open_ended ? _HS_ANSWER_NEXT : _HS_ANSWER_CLOSE;
}

size_t _n_http_gather_want(const N_HTTP_SERVER *srv, const char *bytes, size_t n) {
    /* most requests carry no body: told by their method, without a parse */
    if ((n >= 4 && memcmp(bytes, "GET ", 4) == 0) || (n >= 5 && memcmp(bytes, "HEAD ", 5) == 0)) return 0;
    const n_http_req_limits limits = {SERVER_METHODS, N_HTTP_REQ_BODY_LIMIT, srv->cfg.require_host};
    n_http_request head;
    if (n_http_request_parse_ex(bytes, n, &limits, &head) != N_HTTP_REQ_OK) return 0;
    if (head.content_length <= 0 || head.content_length > N_HTTP_SERVER_BODY_GATHER ||
        head.content_length > srv->cfg.max_body)
        return 0;
    if (n_http_request_header(&head, bytes, "Expect", NULL)) return 0;
    return head.head_len + (size_t)head.content_length;
}

/* A request whose small body has not all come: it goes to be gathered in
 * the room with what it has (its head, its body begun), so a slow uploader
 * never holds this worker; the worker that takes it back finds the whole
 * body there. TRUE when the room took it (c->netw is then NULL). */
static bool _gather_away(_n_http_conn *c, const N_HTTP_SERVER_REQUEST *req) {
    N_HTTP_SERVER *srv = c->srv;
    if (c->gather_no || !srv->room_on.load() || c->netw->link.sock < 0 || c->spill) return false;
    if (c->body_left <= 0 || (size_t)(c->len - c->head_len) >= (size_t)c->body_left) return false;
    /* only the request's own bytes go (nothing can follow a body begun) */
    size_t want = _n_http_gather_want(srv, c->buf, c->len);
    if (want == 0 || want != req->head.head_len + (size_t)req->head.content_length) return false;
    long long deadline = _n_http_deadline(n_time_monotonic_msec(), srv->cfg.body_timeout_ms);
    return _to_room(c, c->served, deadline, true, want);
}

/* After an answer with nothing pipelined: TRUE when the connection went
 * back to the waiting room for its next head (c->netw is then NULL). A
 * client asking again within N_HTTP_SERVER_KEEP_MS is served without the
 * detour. */
static bool _hand_back(_n_http_conn *c, size_t served) {
    if (!c->srv->room_on.load() || c->netw->link.sock < 0 || c->spill) return false;
    /* bytes TLS has read already are not seen by the room's wait */
    if (c->netw->ssl && SSL_has_pending(c->netw->ssl)) return false;
    if (N_HTTP_SERVER_KEEP_MS > 0) {
        struct pollfd p = {c->netw->link.sock, POLLIN, 0};
        if (poll(&p, 1, N_HTTP_SERVER_KEEP_MS) != 0) return false;
    }
    int kept = _n_http_keep_put(c->srv, c->netw, served, c->in_set, &c->keep_rec, &c->keep_gen, 0, c->buf, c->over);
    if (kept == _HS_KEEP_SERVE) return false;
    if (kept == _HS_KEEP_NO) return _to_room(c, served, 0, false);
    c->netw = NULL;
    return true;
}

/* The requests of one connection, until it closes, fails, is refused or
 * has served its maximum, or goes back to the room between requests. */
static void _serve_requests(_n_http_conn *c) {
    N_HTTP_SERVER *srv = c->srv;
    const n_http_req_limits limits = {SERVER_METHODS, N_HTTP_REQ_BODY_LIMIT, srv->cfg.require_host};
    /* one record for the connection's requests, cleared for each: a
     * kept-alive connection asks no allocation per request */
    N_HTTP_SERVER_REQUEST *req = NULL;
    Malloc(req, N_HTTP_SERVER_REQUEST, 1);
    if (!req) return;
    bool fresh = true; /* req as Malloc cleared it */
    while (c->served < srv->cfg.max_requests_per_conn) {
        size_t served = c->served;
        size_t pending = c->len;
        int wait_ms = (served == 0 || pending > 0) ? srv->cfg.header_timeout_ms : srv->cfg.idle_timeout_ms;
        c->deadline = n_time_monotonic_msec() + wait_ms;
        c->idle_phase = pending == 0;
        if (c->first_deadline) {
            /* the room saw this head start: its deadline runs on */
            c->deadline = c->first_deadline;
            c->idle_phase = 0;
            c->first_deadline = 0;
        }
        c->head_len = 0;
        c->body_left = 0;
        c->body_read = 0;
        c->expect = 0;
        if (!fresh) memset(req, 0, sizeof(*req));
        fresh = false;
        int st = _read_head(c, req, &limits);
        if (st != 0) {
            if (st > 0) _error_reply(c, st);
            break;
        }
        _fill_request(c, req);
        if (_gather_away(c, req)) break;
        int how = _answer(c, req, served);
        /* what the room said of its request's body is for that one only */
        c->gather_no = 0;
        c->body_late = 0;
        if (how != _HS_ANSWER_NEXT) break;
        /* the body was read (or empty): what follows the head is the next
         * request, pipelined */
        memmove(c->buf, c->buf + c->head_len, c->len - c->head_len);
        c->len -= c->head_len;
        c->buf[c->len] = '\0';
        served = ++c->served;
        c->head_len = 0;
        if (c->len == 0 && served < srv->cfg.max_requests_per_conn && _hand_back(c, served)) break;
    }
    free(req);
}

/* ---- closing ---- */

void _n_http_conn_end_tls(NETWORK *netw) {
    if (!netw->ssl) return;
    pthread_mutex_lock(&netw->ssl_io_lock);
    ERR_clear_error();
    if (SSL_is_init_finished(netw->ssl) && !(SSL_get_shutdown(netw->ssl) & SSL_SENT_SHUTDOWN)) SSL_shutdown(netw->ssl);
    ERR_clear_error();
    _n_http_drain_sigpipe();
    SSL_free(netw->ssl);
    netw->ssl = NULL;
    pthread_mutex_unlock(&netw->ssl_io_lock);
    netw->crypto_algo = NETW_ENCRYPT_NONE;
    netw->send_data = &send_data;
    netw->recv_data = &recv_data;
    netw->send_data_once = &send_data_once;
    netw->recv_data_once = &recv_data_once;
}

/* TRUE when closing now could destroy answers already written: the peer
 * sent bytes we never read (a body left unread, requests pipelined behind
 * the last one answered, or whatever is waiting in the socket). Closing a
 * socket with unread input sends a reset, and a reset makes the peer's
 * system throw away the answers it has not handed to the client yet. */
static bool _input_left(const _n_http_conn *c) {
    if (c->unread || c->len > c->head_len || c->spill) return true;
    SOCKET s = c->netw->link.sock;
    if (s < 0) return false;
    struct pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

/* Reads and drops what the peer still sends, after our half-close, until
 * its end of stream, an error or N_HTTP_SERVER_LINGER_MS; a stop shortens
 * the wait to one slice, so even then what is already in flight is read
 * (and our answers arrive) rather than reset. */
static void _linger(_n_http_conn *c) {
    NETWORK *netw = c->netw;
    SOCKET s = netw->link.sock;
    if (s >= 0) shutdown(s, SHUT_WR);
    long long end = n_time_monotonic_msec() + N_HTTP_SERVER_LINGER_MS;
    bool stop_seen = false;
    char drop[N_HTTP_SERVER_LINGER_PIECE];
    for (;;) {
        if (!stop_seen && c->srv->stop.load()) {
            stop_seen = true;
            long long cut = n_time_monotonic_msec() + N_HTTP_SERVER_WAIT_SLICE_MS;
            if (cut < end) end = cut;
        }
        ssize_t r = netw->recv_data_once(netw, drop, sizeof(drop));
        long long left = end - n_time_monotonic_msec();
        if (left <= 0) break;
        if (r > 0) continue;
        if (r != NETW_RETRY_READ && r != NETW_RETRY_WRITE) break;
        struct pollfd p = {s, POLLIN, 0};
        int slice = left < N_HTTP_SERVER_WAIT_SLICE_MS ? (int)left : N_HTTP_SERVER_WAIT_SLICE_MS;
        if (poll(&p, 1, slice) < 0 && errno != EINTR) break;
    }
}

/* Half-closes the connection and hands it to the room to linger there
 * until its peer's end of stream or N_HTTP_SERVER_LINGER_MS: a refused or
 * late request's peer that keeps its side open (or keeps sending) holds a
 * slot of the room, never this worker. TRUE when the room took it (c->netw
 * is then NULL); FALSE when the room is off, stopping or its returns are
 * full (the worker lingers itself). */
static bool _linger_away(_n_http_conn *c) {
    N_HTTP_SERVER *srv = c->srv;
    SOCKET s = c->netw->link.sock;
    if (!srv->room_on.load() || s < 0) return false;
    shutdown(s, SHUT_WR);
    if (c->keep_rec > 0) {
        /* out of the kept set: the bytes its peer still sends are the room's
         * to drop, not events for the workers watching that set */
        (void)epoll_ctl(srv->kep, EPOLL_CTL_DEL, s, NULL);
        _n_http_keep_forget(srv, c->keep_rec, c->keep_gen);
        c->keep_rec = 0;
    }
    _http_waiting w = {};
    w.netw = c->netw;
    w.served = c->served;
    w.in_set = c->in_set;
    w.active = 1;
    w.lingering = 1;
    w.deadline = _n_http_deadline(n_time_monotonic_msec(), N_HTTP_SERVER_LINGER_MS);
    if (!_n_http_room_hand_back(srv, &w)) return false;
    c->netw = NULL;
    return true;
}

static void _close(_n_http_conn *c) {
    N_HTTP_SERVER *srv = c->srv;
    bool spilled = c->spill != NULL; /* bytes gathered and never read: input left */
    free(c->spill);
    c->spill = NULL;
    if (!c->netw) return; /* handed back to the room, which holds it now (still active) */
    /* asked before the TLS state goes: its buffered input counts too */
    bool linger = !c->reset && (spilled || _input_left(c) || (c->netw->ssl && SSL_has_pending(c->netw->ssl)));
    if (c->reset && c->netw->link.sock >= 0) {
        /* a reader that stopped taking its answer: a plain close would
         * leave the system holding the rest of it (up to the socket's send
         * buffer) while it probes a window that never opens, and the peer
         * would never see the end behind the bytes it does not read; a
         * reset frees that at once and tells the peer */
        struct linger now = {1, 0};
        setsockopt(c->netw->link.sock, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    }
    _n_http_conn_end_tls(c->netw);
    if (linger && _linger_away(c)) return;
    if (linger) _linger(c);
    if (srv->cfg.max_per_ip != 0) {
        /* the slot comes free before the socket closes: a client that sees
         * our end of stream and comes back at once finds it free */
        pthread_mutex_lock(&srv->lock);
        _n_http_server_release_slot(srv, c->netw->link.ip);
        pthread_mutex_unlock(&srv->lock);
    }
    _n_http_keep_forget(srv, c->keep_rec, c->keep_gen);
    netw_close(&c->netw);
    /* active falls only once the descriptor is closed */
    _n_http_server_count(srv, &_http_counts::active, -1);
}

void _n_http_server_serve_taken(N_HTTP_SERVER *srv, _http_waiting *w, char *buf, size_t have) {
    NETWORK *netw = w->netw;
    _n_http_conn c;
    memset(&c, 0, sizeof(c));
    c.srv = srv;
    c.netw = netw;
    c.buf = buf;
    c.served = w->served;
    c.in_set = w->in_set;
    c.keep_rec = w->keep_rec;
    c.keep_gen = w->keep_gen;
    c.over = w->over;
    /* a started head's deadline runs on; so does a handshake's, which
     * counts from the accept (the room's wait for its first record is part
     * of it, as is a wait between two of its flights): a peer that sends
     * its hello just before the deadline gains no second one */
    bool handshake = srv->ctx && (!netw->ssl || !SSL_is_init_finished(netw->ssl));
    if (w->started && !handshake) c.first_deadline = w->deadline;
    if (handshake)
        c.deadline = w->deadline ? w->deadline : _n_http_deadline(n_time_monotonic_msec(), srv->cfg.handshake_timeout_ms);
    c.gather_no = w->gather_no;
    c.body_late = w->gather_late;
    if (w->pre) {
        /* a head with its body gathered may hold more than the buffer: the
         * rest is read from the spill before the socket */
        have = w->npre < N_HTTP_SERVER_READ_BUF ? w->npre : N_HTTP_SERVER_READ_BUF;
        memcpy(buf, w->pre, have);
        if (have < w->npre) {
            c.spill = w->pre;
            c.spill_at = have;
            c.nspill = w->npre;
        } else {
            free(w->pre);
        }
        w->pre = NULL;
    }
    c.len = have;
    buf[have] = '\0';
    if (netw->link.sock >= 0 && !w->active) { /* once: one back from the room had it */
        netw_set_blocking(netw, 0);
        /* a streamed or large body leaves in pieces after its head: without
         * this, each piece may wait out the client's delayed ACK */
        netw_setsockopt(netw, TCP_NODELAY, 1);
    }
    int shake = handshake ? _handshake(&c) : _HS_SHAKE_DONE;
    if (shake == _HS_SHAKE_DONE && !(handshake && _first_head_away(&c))) _serve_requests(&c);
    _close(&c);
}

void _n_http_server_serve(N_HTTP_SERVER *srv, NETWORK *netw, char *buf) {
    if (!netw) return;
    if (!srv || !buf) {
        netw_close(&netw);
        return;
    }
    _n_http_server_count(srv, &_http_counts::active, 1);
    _http_waiting w = {netw, 0, 0, 0, 0};
    _n_http_server_serve_taken(srv, &w, buf, 0);
}
