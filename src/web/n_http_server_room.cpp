/* The HTTP/1.x server's waiting room: a connection whose next head has
 * not arrived (a new one, or a kept-alive one whose head has begun, or
 * whose head came while no worker was awake to take it from the kept set)
 * waits here, watched by the accept thread, instead of on a worker. Its bytes
 * are only peeked at: once a whole head (or more than a head may hold) is
 * there, or its deadline has passed with part of one, it goes to the
 * workers' queue and is read there as before. With TLS the room waits for
 * a whole TLS record: a new connection's first one (its handshake's
 * start), its next flight's (a worker that began the handshake hands it
 * back while the peer answers), its first request's once the handshake is
 * done, or, kept alive, the next one (the request's start); a head begun
 * that a worker decrypted already comes with its bytes, and the room reads
 * it on through TLS until it is whole. So peers that trickle their heads or
 * handshakes, stall inside them, or idle between requests, hold a
 * descriptor each but never the workers.
 * The room is an epoll set, so a round costs what happened in it, not how
 * many connections wait. */
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_http_request.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_time.h"

/* epoll keys besides the slots' (slot i is SLOT_KEY0 + i). */
static const uint64_t LISTEN_KEY = 0;
static const uint64_t WAKE_KEY = 1;
static const uint64_t SLOT_KEY0 = 2;
/* Events taken from the set per round. */
static const int EVENTS_PER_ROUND = 256;
/* Pieces (of N_HTTP_SERVER_LINGER_PIECE bytes) read and dropped from one
 * lingering connection per wake: a peer that floods its linger gets its
 * turn like the others, not the accept thread. */
static const int LINGER_PIECES_PER_WAKE = 4;
/* Connections admission looks at, at most, to find an idle one to close. */
static const int EVICT_LOOKS = 16;
/* Due deadlines handled per round: thousands of connections that came in
 * the same millisecond end over a few rounds, the listener and the events
 * looked at between them. */
static const int EXPIRES_PER_ROUND = 256;

bool _n_http_peer_spoke(const NETWORK *netw) {
    struct pollfd p = {netw->link.sock, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;
}

bool _n_http_room_open(N_HTTP_SERVER *srv) {
    size_t waiting = srv->waiting_cap;
    srv->returns_cap = srv->cfg.workers;
    /* answered connections linger here, off the workers: as many as may wait */
    srv->linger_cap = waiting;
    srv->extra_cap = N_HTTP_SERVER_DOOR_WAITING;
    /* and a slot for every parked answer's connection once it is out */
    srv->room_cap = waiting + srv->returns_cap + srv->linger_cap + srv->extra_cap + N_HTTP_SERVER_PARKED_MAX;
    srv->nroom = srv->nreturns = srv->nlinger = srv->nextra = 0;
    _n_http_order_init(srv->room_order, _HS_ORDERS);
    srv->ready_head = srv->ready_len = 0;
    srv->room = static_cast<_http_waiting *>(calloc(srv->room_cap, sizeof(_http_waiting)));
    srv->free_slots = static_cast<size_t *>(calloc(srv->room_cap, sizeof(size_t)));
    srv->ready = static_cast<size_t *>(calloc(srv->room_cap, sizeof(size_t)));
    srv->room_heap.at = static_cast<size_t *>(calloc(srv->room_cap, sizeof(size_t)));
    srv->room_heap.len = 0;
    srv->returns = static_cast<_http_waiting *>(calloc(srv->returns_cap, sizeof(_http_waiting)));
    srv->events = static_cast<struct epoll_event *>(calloc(EVENTS_PER_ROUND, sizeof(struct epoll_event)));
    srv->peek = static_cast<char *>(malloc(N_HTTP_REQ_MAX_HEAD));
    if (srv->room && srv->free_slots && srv->ready && srv->room_heap.at && srv->returns && srv->events && srv->peek &&
        pipe2(srv->wake, O_NONBLOCK | O_CLOEXEC) == 0 && (srv->ep = epoll_create1(EPOLL_CLOEXEC)) >= 0) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = WAKE_KEY;
        if (epoll_ctl(srv->ep, EPOLL_CTL_ADD, srv->wake[0], &ev) == 0) {
            srv->nfree = srv->room_cap;
            for (size_t i = 0; i < srv->room_cap; i++) srv->free_slots[i] = srv->room_cap - 1 - i;
            _n_http_keep_open(srv);
            return true;
        }
    }
    n_log(LOG_ERR, "http server: cannot open its waiting room: heads are read on the workers");
    _n_http_room_free(srv);
    return false;
}

bool _n_http_room_start(N_HTTP_SERVER *srv) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = LISTEN_KEY;
    if (epoll_ctl(srv->ep, EPOLL_CTL_ADD, srv->listen->link.sock, &ev) == 0) return true;
    n_log(LOG_ERR, "http server: cannot watch its listener: heads are read on the workers");
    return false;
}

/* Closes a connection: its address slot comes free, and one a worker took
 * before (counted active since) is no longer active. A kept-alive TLS one
 * says close-notify without waiting for the peer's. */
void _n_http_room_close(N_HTTP_SERVER *srv, _http_waiting *w) {
    if (srv->cfg.max_per_ip != 0) {
        pthread_mutex_lock(&srv->lock);
        _n_http_server_release_slot(srv, w->netw->link.ip);
        pthread_mutex_unlock(&srv->lock);
    }
    _n_http_keep_forget(srv, w->keep_rec, w->keep_gen);
    free(w->pre);
    w->pre = NULL;
    _n_http_conn_end_tls(w->netw);
    netw_close(&w->netw);
    if (w->active) srv->counts.active--;
}

/* A TLS record's header: its content type (20 to 23) and 2-byte length
 * after the type and version. */
static const size_t TLS_RECORD_HEAD = 5;
static const unsigned char TLS_TYPE_FIRST = 20, TLS_TYPE_LAST = 23;
static const unsigned char TLS_TYPE_HANDSHAKE = 22;

/* TRUE when the n peeked bytes of a TLS connection hold a whole record
 * (or bytes that are no TLS record, which the worker's TLS refuses at
 * once, or as much as the room peeks). */
static bool _tls_record_whole(const char *peek, size_t n) {
    if (n >= N_HTTP_REQ_MAX_HEAD) return true;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(peek);
    if (n >= 1 && (b[0] < TLS_TYPE_FIRST || b[0] > TLS_TYPE_LAST)) return true;
    if (n < TLS_RECORD_HEAD) return false;
    size_t len = ((size_t)b[3] << 8) | b[4];
    return n >= TLS_RECORD_HEAD + len;
}

/* TRUE when n bytes of a head (decrypted, with TLS) hold it whole, or more
 * than a head may hold: the head parser then answers without waiting. */
static bool _head_whole(const char *bytes, size_t n) {
    return n >= N_HTTP_REQ_MAX_HEAD || (n >= 4 && memmem(bytes, n, "\r\n\r\n", 4));
}

bool _n_http_room_head_there(const N_HTTP_SERVER *srv, const char *peek, size_t n) {
    if (srv->ctx) return _tls_record_whole(peek, n);
    return _head_whole(peek, n);
}

/* A TLS connection whose handshake is not done: a new one, or one a
 * worker handed back to wait for the peer's next flight. */
static bool _awaits_handshake(const N_HTTP_SERVER *srv, const _http_waiting *w) {
    return srv->ctx && (!w->netw->ssl || !SSL_is_init_finished(w->netw->ssl));
}

/* Gives slot i back (its connection gone to the queue or closed). */
static void _free_slot(N_HTTP_SERVER *srv, size_t i) {
    srv->gather_bytes -= srv->room[i].gather;
    _n_http_order_drop(srv->room, srv->room_order, i);
    _n_http_heap_drop(srv->room, &srv->room_heap, i);
    if (srv->room[i].lingering) srv->nlinger--;
    if (srv->room[i].extra) srv->nextra--;
    memset(&srv->room[i], 0, sizeof(srv->room[i]));
    srv->free_slots[srv->nfree++] = i;
    srv->nroom--;
}

/* Arms slot i's descriptor for one readiness event: added to the set the
 * first time, re-armed (one call) when it is there from an earlier wait,
 * since a kept-alive connection comes back after every request. FALSE
 * when the set refuses it. */
static bool _arm(N_HTTP_SERVER *srv, size_t i) {
    _http_waiting *w = &srv->room[i];
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = SLOT_KEY0 + i;
    if (epoll_ctl(srv->ep, w->in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w->netw->link.sock, &ev) != 0) {
        n_log(LOG_ERR, "http server: cannot watch the connection of %s: %s", n_or_null(w->netw->link.ip),
              strerror(errno));
        return false;
    }
    w->in_set = 1;
    w->watched = 1;
    return true;
}

/* Stops watching slot i's descriptor while it is armed. A descriptor whose
 * one event came stays in the set, disarmed, until it is armed again or
 * closed (which takes it out). */
static void _unwatch(N_HTTP_SERVER *srv, size_t i) {
    if (!srv->room[i].watched) return;
    (void)epoll_ctl(srv->ep, EPOLL_CTL_DEL, srv->room[i].netw->link.sock, NULL);
    srv->room[i].watched = 0;
    srv->room[i].in_set = 0;
}

/* Closes slot i's connection and frees the slot. */
static void _drop(N_HTTP_SERVER *srv, size_t i) {
    _unwatch(srv, i);
    _n_http_room_close(srv, &srv->room[i]);
    _free_slot(srv, i);
}

/* Reads and drops what a lingering connection's peer has sent, at most
 * LINGER_PIECES_PER_WAKE pieces: 1 when the socket holds no more for now
 * (or still more, for the next wake), 0 at its end of stream or an error. */
static int _drop_input(N_HTTP_SERVER *srv, NETWORK *netw) {
    for (int k = 0; k < LINGER_PIECES_PER_WAKE; k++) {
        ssize_t r = recv(netw->link.sock, srv->peek, N_HTTP_SERVER_LINGER_PIECE, MSG_DONTWAIT);
        if (r > 0) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
        return 0;
    }
    return 1;
}

/* Slot i lingers: its input is read and dropped; it closes at its peer's end
 * of stream, an error, or its deadline. */
static void _linger(N_HTTP_SERVER *srv, size_t i, long long now) {
    _http_waiting *w = &srv->room[i];
    if (!_drop_input(srv, w->netw) || now >= w->deadline) _drop(srv, i);
}

void _n_http_room_empty(N_HTTP_SERVER *srv) {
    srv->room_on.store(0);
    if (!srv->room) return;
    for (size_t i = 0; i < srv->room_cap; i++) {
        if (!srv->room[i].netw) continue;
        /* what is in flight already is read, so the close sends no reset
         * that would destroy the answer before its peer has it */
        if (srv->room[i].lingering) _drop_input(srv, srv->room[i].netw);
        _drop(srv, i);
    }
    for (size_t i = 0; i < srv->nreturns; i++) _n_http_room_close(srv, &srv->returns[i]);
    srv->nreturns = 0;
    srv->ready_len = 0;
    _n_http_keep_empty(srv);
    _n_http_answers_empty(srv);
}

void _n_http_room_free(N_HTTP_SERVER *srv) {
    _n_http_keep_free(srv);
    free(srv->room);
    free(srv->free_slots);
    free(srv->ready);
    free(srv->room_heap.at);
    srv->room_heap.at = NULL;
    srv->room_heap.len = 0;
    free(srv->returns);
    free(srv->events);
    free(srv->peek);
    srv->room = srv->returns = NULL;
    srv->free_slots = srv->ready = NULL;
    srv->events = NULL;
    srv->peek = NULL;
    for (int &fd : srv->wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (srv->ep >= 0) close(srv->ep);
    srv->ep = -1;
}

static void _wake(N_HTTP_SERVER *srv) {
    char b = 1;
    /* a full pipe already holds a wake-up */
    (void)!write(srv->wake[1], &b, 1);
}

void _n_http_room_wake(N_HTTP_SERVER *srv) { _wake(srv); }

static void _set_ready(N_HTTP_SERVER *srv, size_t i);
static bool _at_door(N_HTTP_SERVER *srv, size_t i, ssize_t n, long long now);

/* Slot i's peer has sent the first byte of a head (or of a TLS record):
 * from now on it is inside a request, which no eviction touches, and its
 * wait runs to `deadline`. */
static void _began(N_HTTP_SERVER *srv, size_t i, long long deadline) {
    _http_waiting *w = &srv->room[i];
    w->started = 1;
    if (w->order == _HS_ORDER_SILENT || w->order == _HS_ORDER_IDLE) _n_http_order_drop(srv->room, srv->room_order, i);
    if (deadline != w->deadline) {
        w->deadline = deadline;
        _n_http_heap_set(srv->room, &srv->room_heap, i);
    }
}

bool _n_http_room_keep_begun(_http_waiting *w, const char *buf, size_t n) {
    /* appended to what it has: the room reads a TLS head on piece by piece */
    char *grown = static_cast<char *>(realloc(w->pre, w->npre + n));
    if (!grown) {
        n_log(LOG_ERR, "http server: no memory for a head begun by %s", n_or_null(w->netw->link.ip));
        return false;
    }
    memcpy(grown + w->npre, buf, n);
    w->pre = grown;
    w->npre += n;
    return true;
}

/* Slot i's request, its head whole, has a small body of `want` bytes in
 * all (head included) to gather: TRUE when the room takes it on (counted
 * against N_HTTP_SERVER_GATHER_BYTES, its wait now the body's); FALSE when
 * that bound is reached (its body is read on a worker). */
static bool _gather_start(N_HTTP_SERVER *srv, size_t i, size_t want, long long now) {
    _http_waiting *w = &srv->room[i];
    if (srv->gather_bytes + want > N_HTTP_SERVER_GATHER_BYTES) {
        w->gather_no = 1;
        return false;
    }
    srv->gather_bytes += want;
    w->gather = want;
    w->deadline = _n_http_deadline(now, srv->cfg.body_timeout_ms);
    _n_http_heap_set(srv->room, &srv->room_heap, i);
    return true;
}

/* Reads what slot i's peer sent of the body gathered (through TLS when it
 * has it) into its pre. It goes to the workers once the body is whole; or
 * at the peer's end or once body_timeout_ms passed since its last byte,
 * with what came (its worker's body read then ends with 400 or 408 as it
 * would have on a worker). Each byte that comes restarts that wait. */
static void _gather_on(N_HTTP_SERVER *srv, size_t i, long long now) {
    _http_waiting *w = &srv->room[i];
    bool moved = false, ended = false;
    while (w->npre < w->gather) {
        size_t want = w->gather - w->npre;
        if (want > N_HTTP_REQ_MAX_HEAD) want = N_HTTP_REQ_MAX_HEAD;
        ssize_t r;
        if (w->netw->ssl) {
            r = w->netw->recv_data_once(w->netw, srv->peek, (uint32_t)want);
            if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) break;
        } else {
            r = recv(w->netw->link.sock, srv->peek, want, MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        }
        if (r <= 0) {
            ended = true;
            break;
        }
        if (!_n_http_room_keep_begun(w, srv->peek, (size_t)r)) {
            _drop(srv, i);
            return;
        }
        moved = true;
    }
    if (w->npre >= w->gather) {
        _set_ready(srv, i);
        return;
    }
    if (ended || (!moved && now >= w->deadline)) {
        /* the worker reads the rest as it would have: never back here */
        w->gather_no = 1;
        w->gather_late = !ended;
        _set_ready(srv, i);
        return;
    }
    if (moved) {
        w->deadline = _n_http_deadline(now, srv->cfg.body_timeout_ms);
        _n_http_heap_set(srv->room, &srv->room_heap, i);
    }
}

/* Slot i's whole head is the start of the n bytes at `bytes` (its pre and
 * what its socket holds): TRUE when its small body, not all there yet, is
 * gathered here from now on. */
static bool _gather_begins(N_HTTP_SERVER *srv, size_t i, const char *bytes, size_t n, long long now) {
    _http_waiting *w = &srv->room[i];
    if (w->gather_no || now >= w->deadline) return false;
    size_t want = _n_http_gather_want(srv, bytes, n);
    if (want <= n || !_gather_start(srv, i, want, now)) return false;
    _gather_on(srv, i, now);
    return true;
}

/* Slot i's TLS connection, its handshake done, holds part of its next head:
 * bytes a worker decrypted already (its pre), or a record whose start TLS
 * holds. The head is read on through TLS here, so what the peer trickles in
 * (a record at a time, or a record in pieces) never reaches a worker before
 * the head is whole: the connection becomes ready once its pre holds a
 * whole head (or more than a head may hold), or late at its deadline (the
 * worker answers 408), and is closed when the peer leaves or the
 * connection fails. */
static void _check_tls_begun(N_HTTP_SERVER *srv, size_t i, long long now) {
    _http_waiting *w = &srv->room[i];
    while (!_head_whole(w->pre, w->npre)) {
        ssize_t r = w->netw->recv_data_once(w->netw, srv->peek, N_HTTP_REQ_MAX_HEAD - w->npre);
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) break;
        if (r <= 0 || !_n_http_room_keep_begun(w, srv->peek, (size_t)r)) {
            _drop(srv, i);
            return;
        }
        if (!w->started) _began(srv, i, _n_http_deadline(now, srv->cfg.header_timeout_ms)); /* its first byte */
    }
    if (!_head_whole(w->pre, w->npre) && now < w->deadline) return;
    if (_head_whole(w->pre, w->npre) && _gather_begins(srv, i, w->pre, w->npre, now)) return;
    _set_ready(srv, i);
}

/* TRUE when the peer has ended its side of the connection (or it failed). */
static bool _peer_ended(SOCKET s) {
    struct pollfd p = {s, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

/* Looks at what slot i's connection has sent, without taking it: it
 * becomes ready (unwatched, queued for a worker) once a whole head is there
 * (or more than a head may hold, which the worker refuses with 431); it is
 * closed at its end of stream or an error, also one behind a head begun. A
 * first byte starts the head's own deadline. */
static void _check(N_HTTP_SERVER *srv, size_t i, long long now) {
    _http_waiting *w = &srv->room[i];
    if (w->lingering) {
        _linger(srv, i, now);
        return;
    }
    if (w->gather) {
        _gather_on(srv, i, now);
        return;
    }
    if (srv->ctx && !_awaits_handshake(srv, w) && (w->npre > 0 || SSL_has_pending(w->netw->ssl))) {
        _check_tls_begun(srv, i, now);
        return;
    }
    /* more than a head may hold (a body gathered, then declined): the
     * worker reads it */
    if (w->npre >= N_HTTP_REQ_MAX_HEAD) {
        _set_ready(srv, i);
        return;
    }
    /* the bytes a worker read already come first, the socket's after them */
    if (w->npre > 0) memcpy(srv->peek, w->pre, w->npre);
    ssize_t n = recv(w->netw->link.sock, srv->peek + w->npre, N_HTTP_REQ_MAX_HEAD - w->npre, MSG_PEEK | MSG_DONTWAIT);
    bool handshake = _awaits_handshake(srv, w);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        /* a peer leaving a handshake it began fails it, as it would on a
         * worker */
        if (handshake && w->netw->ssl) srv->counts.tls_failures++;
        _drop(srv, i);
        return;
    }
    if (n < 0) n = 0;
    n += (ssize_t)w->npre;
    if (n == 0) n = -1; /* nothing yet */
    /* one at the door goes on from here only once it has a place */
    if (w->extra && !_at_door(srv, i, n, now)) return;
    bool ready = false;
    if (n > 0) {
        /* a handshake's deadline runs from the connection's start */
        if (!w->started) _began(srv, i, handshake ? w->deadline : _n_http_deadline(now, srv->cfg.header_timeout_ms));
        /* TLS holding part of a record already: the socket's bytes are its
         * rest, not a record of their own */
        ready = (handshake && w->netw->ssl && SSL_has_pending(w->netw->ssl)) ||
                _n_http_room_head_there(srv, srv->peek, (size_t)n);
    }
    if (!ready && n > 0 && _peer_ended(w->netw->link.sock)) {
        /* the peer ended its side inside a head (a handshake's record): it
         * never comes whole, and the bytes left unread would wake the room
         * again at once until the deadline */
        if (handshake) srv->counts.tls_failures++;
        _drop(srv, i);
        return;
    }
    if (!ready && now >= w->deadline && handshake) {
        /* a handshake never begun or never finished: dropped, as a
         * worker's handshake wait would */
        n_log(LOG_DEBUG, "http server: TLS handshake with %s timed out", n_or_null(w->netw->link.ip));
        srv->counts.tls_failures++;
        srv->counts.timeouts++;
        _drop(srv, i);
        return;
    }
    if (!ready && now >= w->deadline) {
        if (!w->started) {
            /* never started a head: closed without a word, as a worker's
             * idle wait would */
            _n_http_server_count(srv, &_http_counts::timeouts, 1);
            _drop(srv, i);
            return;
        }
        ready = true; /* late: the worker reads what there is and answers 408 */
    }
    if (!ready) return;
    if (n > 0 && !handshake && !srv->ctx && _gather_begins(srv, i, srv->peek, (size_t)n, now)) return;
    _set_ready(srv, i);
}

/* Slot i goes to the workers: unwatched, in the ready ones. */
static void _set_ready(N_HTTP_SERVER *srv, size_t i) {
    _unwatch(srv, i);
    _n_http_heap_drop(srv->room, &srv->room_heap, i);
    srv->room[i].ready = 1;
    srv->ready[(srv->ready_head + srv->ready_len) % srv->room_cap] = i;
    srv->ready_len++;
}

/* Puts a connection in a free slot, watched unless its head is there
 * already: FALSE (nothing done) when no slot is free or the set refuses it. */
static bool _place(N_HTTP_SERVER *srv, _http_waiting *from, long long now) {
    /* the oldest lingering one has had the longest to read its answer */
    if (from->lingering && srv->nlinger >= srv->linger_cap &&
        srv->room_order[_HS_ORDER_LINGER - 1].head != _HS_NONE)
        _drop(srv, srv->room_order[_HS_ORDER_LINGER - 1].head);
    if (srv->nfree == 0) return false;
    size_t i = srv->free_slots[--srv->nfree];
    srv->nroom++;
    srv->room[i] = *from;
    size_t gather = from->gather;
    srv->room[i].gather = 0;
    srv->room[i].watched = 0;
    srv->room[i].order = 0;
    srv->room[i].prev = srv->room[i].next = _HS_NONE;
    srv->room[i].hpos = 0;
    _n_http_heap_set(srv->room, &srv->room_heap, i);
    /* a body a worker sends to be gathered is counted here, if it fits
     * (else the worker that takes it back reads it) */
    if (gather) _gather_start(srv, i, gather, now);
    if (from->lingering) {
        srv->nlinger++;
        _n_http_order_push(srv->room, srv->room_order, i, _HS_ORDER_LINGER);
    }
    if (from->extra) {
        srv->nextra++;
        srv->room[i].since = now;
        /* the oldest is the first to give its place to a newcomer */
        _n_http_order_push(srv->room, srv->room_order, i, _HS_ORDER_DOOR);
    }
    /* most clients send their head with the connection: ready at once,
     * never added to the set */
    _check(srv, i, now);
    _http_waiting *w = &srv->room[i];
    if (!w->netw || w->ready) return true;
    if (!_arm(srv, i)) {
        *from = *w; /* back to the caller, who refuses or closes it */
        _free_slot(srv, i);
        from->hpos = 0;
        from->order = 0;
        return false;
    }
    /* one that has sent nothing may be closed for a newcomer: a kept-alive
     * one between requests first, then a new one (not mid-handshake) */
    if (!w->lingering && !w->extra && !w->started && w->npre == 0) {
        w->since = now;
        if (w->served > 0)
            _n_http_order_push(srv->room, srv->room_order, i, _HS_ORDER_IDLE);
        else if (!w->netw->ssl)
            _n_http_order_push(srv->room, srv->room_order, i, _HS_ORDER_SILENT);
    }
    return true;
}

void _n_http_room_take_kept(N_HTTP_SERVER *srv, _http_waiting *w, long long now) {
    if (!_place(srv, w, now)) _n_http_room_close(srv, w);
}

/* The first slot of `order` that still has sent nothing and has been idle
 * since before `before`, taken out of the order (as is each one passed over:
 * it has spoken, and never becomes idle again in this slot); *looks counts
 * the slots looked at. _HS_NONE when none is found within the looks left. */
static size_t _idle_head(N_HTTP_SERVER *srv, int order, long long before, int *looks) {
    _hs_order *o = &srv->room_order[order - 1];
    while (o->head != _HS_NONE && *looks < EVICT_LOOKS) {
        size_t i = o->head;
        const _http_waiting *w = &srv->room[i];
        if (w->since >= before) break; /* the oldest, and not idle for long enough */
        (*looks)++;
        if (w->netw && !w->ready && !w->started && w->npre == 0 && !_n_http_peer_spoke(w->netw)) return i;
        _n_http_order_drop(srv->room, srv->room_order, i);
    }
    return _HS_NONE;
}

/* Closes slot i, which has sent nothing, for a newcomer. */
static void _evict_slot(N_HTTP_SERVER *srv, size_t i, bool silent) {
    n_log(LOG_DEBUG, "http server: %s connection of %s closed for a newcomer", silent ? "silent" : "idle",
          n_or_null(srv->room[i].netw->link.ip));
    /* a new one turned away, as the newcomer would have been: counted so */
    if (silent) srv->counts.refused++;
    _drop(srv, i);
}

/* TRUE when the n bytes peeked from a newcomer hold its whole head (with
 * TLS, the whole first record of its handshake; or more than a head may
 * hold, which a worker answers with 431): a worker answers it without
 * waiting. */
static bool _first_whole(const N_HTTP_SERVER *srv, const char *peek, size_t n) {
    if (srv->ctx) return (unsigned char)peek[0] == TLS_TYPE_HANDSHAKE && _tls_record_whole(peek, n);
    return _head_whole(peek, n);
}

/* Workers to wake for `queued` connections just queued (under srv->lock):
 * as many as make the awake ones as many as the CPUs, since the awake take
 * the queue before they sleep and one woken per connection would leave
 * dozens runnable on a few CPUs, each holding what it took. Without the
 * kept set nothing helps: one each. */
static size_t _wake_count(const N_HTTP_SERVER *srv, size_t queued) {
    if (srv->kep < 0) return queued;
    size_t wake = srv->awake < srv->keep_target ? srv->keep_target - srv->awake : 0;
    return wake > queued ? queued : wake;
}

/* Puts w, a newcomer whose whole head is there, in a free place of the
 * workers' queue past max_waiting (marked over: answered once, then
 * closed): FALSE (nothing done) when the queue has no place free, or ready
 * connections wait for one. So a full room costs a request with a worker
 * free for it no idle client's connection. */
static bool _queue_over(N_HTTP_SERVER *srv, _http_waiting *w) {
    pthread_mutex_lock(&srv->lock);
    bool ok = srv->ready_len == 0 && srv->qlen + srv->qheld < srv->cfg.workers && !srv->stop.load();
    size_t wake = 0;
    bool poke = false;
    if (ok) {
        w->over = 1;
        w->extra = 0;
        _n_http_server_queue_push(srv, w);
        wake = _wake_count(srv, 1);
        poke = wake > 0 && srv->pollers > 0;
    }
    pthread_mutex_unlock(&srv->lock);
    if (ok) _n_http_server_wake_for_queue(srv, wake, poke);
    return ok;
}

/* Closes the longest-idle kept-alive connection between two requests
 * (parked or in the room), idle for N_HTTP_SERVER_EVICT_IDLE_MS, for a
 * newcomer whose whole head is there: TRUE when one was closed. */
static bool _evict_idle(N_HTTP_SERVER *srv, long long now, int *looks) {
    long long before = now - N_HTTP_SERVER_EVICT_IDLE_MS + 1;
    size_t idle = _idle_head(srv, _HS_ORDER_IDLE, before, looks);
    if (_n_http_keep_evict(srv, idle != _HS_NONE ? srv->room[idle].since : before)) return true;
    if (idle == _HS_NONE) return false;
    _evict_slot(srv, idle, false);
    return true;
}

/* Turns slot i's connection away as a full room turns a newcomer away
 * (counted, a 503 on plain servers) and frees the slot. */
static void _refuse_slot(N_HTTP_SERVER *srv, size_t i) {
    _n_http_server_say_busy(srv, srv->room[i].netw);
    _drop(srv, i);
}

/* What a full room does with a newcomer. */
enum { ADMIT_REFUSE, ADMIT_PLACE, ADMIT_OVER, ADMIT_DOOR };

/* Connections held against max_waiting: those waiting in the room (not
 * lingering, not at its door), queued, or parked between requests. */
static size_t _held(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    size_t held = srv->nroom - srv->nlinger - srv->nextra + srv->qlen + srv->nkept.load();
    pthread_mutex_unlock(&srv->lock);
    return held;
}

/* Slot i, at the door, takes a place of the room's own: counted among the
 * waiting from now on. */
static void _door_enter(N_HTTP_SERVER *srv, size_t i) {
    _n_http_order_drop(srv->room, srv->room_order, i);
    srv->room[i].extra = 0;
    srv->nextra--;
}

/* Slot i holds a newcomer at a full room's door until its first bytes (n of
 * them peeked, -1 for none yet). When they come: a place the room has free
 * again, else the place of the oldest connection that has still sent
 * nothing; else, with its whole head, a free place of the workers' queue,
 * else the place of the longest-idle kept-alive connection. TRUE when it
 * has a place of the room's own (the caller goes on with it as with any
 * other); FALSE when it waits on, went to the queue, or was turned away as
 * at the door: with part of a head and no silent connection to give way
 * (it would hold a place for its whole head deadline), or with nothing by
 * its deadline. */
static bool _at_door(N_HTTP_SERVER *srv, size_t i, ssize_t n, long long now) {
    _http_waiting *w = &srv->room[i];
    if (n < 0 && now < w->deadline) return false;
    if (n > 0) {
        int looks = 0;
        size_t silent = _idle_head(srv, _HS_ORDER_SILENT, LLONG_MAX, &looks);
        if (silent != _HS_NONE) _evict_slot(srv, silent, true);
        if (silent != _HS_NONE || _held(srv) < srv->waiting_cap) {
            _door_enter(srv, i);
            return true;
        }
    }
    if (n > 0 && _first_whole(srv, srv->peek, (size_t)n)) {
        _unwatch(srv, i);
        _http_waiting moved = *w;
        if (_queue_over(srv, &moved)) {
            _free_slot(srv, i); /* the queue holds its connection now */
            return false;
        }
        int looks = 0;
        if (_evict_idle(srv, now, &looks)) {
            _door_enter(srv, i);
            return true;
        }
    }
    _refuse_slot(srv, i);
    return false;
}

/* A place for a newcomer that has sent nothing yet, at a full room: at its
 * door while one is free there; else the oldest connection that has still
 * sent nothing, at the door or in the room, gives way (ADMIT_PLACE when it
 * was in the room, the newcomer taking its place; ADMIT_DOOR when it was at
 * the door). ADMIT_REFUSE when neither has one. */
static int _door_place(N_HTTP_SERVER *srv, int *looks) {
    if (srv->nextra < srv->extra_cap) return ADMIT_DOOR;
    size_t door = srv->room_order[_HS_ORDER_DOOR - 1].head;
    size_t silent = _idle_head(srv, _HS_ORDER_SILENT, LLONG_MAX, looks);
    if (silent != _HS_NONE && (door == _HS_NONE || srv->room[silent].since <= srv->room[door].since)) {
        _evict_slot(srv, silent, true);
        return ADMIT_PLACE;
    }
    if (door == _HS_NONE) return ADMIT_REFUSE;
    _refuse_slot(srv, door);
    return ADMIT_DOOR;
}


/* The room is full: what it does with `newcomer`. First it closes the
 * oldest new connection that has sent nothing within
 * N_HTTP_SERVER_EVICT_SILENT_MS (a real client's head follows its connect
 * within a round trip), or any that has sent nothing when the newcomer's
 * own bytes are there (ADMIT_PLACE). While only younger silent ones are
 * held, a newcomer that has sent nothing yet (its connect was accepted
 * before its head came) waits at the door for its first bytes (ADMIT_DOOR),
 * and a silent one gives way to it once they come; with the door full, the
 * oldest connection that has sent nothing, at the door or in the room,
 * gives way at once. So under a flood of silent connects each is held for
 * as long as the room and the door take to fill again, newcomers among
 * them alike. Only with no silent connection held, and only for a newcomer
 * whose whole head is there already: a free place of the workers' queue
 * past max_waiting (ADMIT_OVER), else the place of the longest-idle
 * kept-alive connection between requests (ADMIT_PLACE), idle for
 * N_HTTP_SERVER_EVICT_IDLE_MS, as a server may close an idle kept-alive
 * connection at any time: that close buys an answer at once. A newcomer
 * with part of a head would hold the place for its whole head deadline, or
 * give it up unanswered, and the client closed for it would come back to
 * a room still full: it is refused. One that has sent nothing yet waits at
 * the door, N_HTTP_SERVER_DOOR_WAITING such at most, while a whole head
 * would be taken. So answered clients are never closed for a flood of
 * silent connections or of heads begun, and none that has sent a byte of a
 * request is touched. */
static int _full_room(N_HTTP_SERVER *srv, NETWORK *newcomer) {
    int looks = 0;
    long long now = n_time_monotonic_msec();
    size_t silent = _idle_head(srv, _HS_ORDER_SILENT, now - N_HTTP_SERVER_EVICT_SILENT_MS + 1, &looks);
    bool spoke = false;
    if (silent == _HS_NONE && srv->room_order[_HS_ORDER_SILENT - 1].head != _HS_NONE) {
        spoke = _n_http_peer_spoke(newcomer);
        if (spoke) silent = _idle_head(srv, _HS_ORDER_SILENT, LLONG_MAX, &looks);
    }
    if (silent != _HS_NONE) {
        _evict_slot(srv, silent, true);
        return ADMIT_PLACE;
    }
    /* one that has spoken found no silent one within its looks */
    if (srv->room_order[_HS_ORDER_SILENT - 1].head != _HS_NONE) return spoke ? ADMIT_REFUSE : _door_place(srv, &looks);
    pthread_mutex_lock(&srv->lock);
    bool queue = srv->ready_len == 0 && srv->qlen + srv->qheld < srv->cfg.workers;
    pthread_mutex_unlock(&srv->lock);
    ssize_t n = recv(newcomer->link.sock, srv->peek, N_HTTP_REQ_MAX_HEAD, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        if (!_first_whole(srv, srv->peek, (size_t)n)) return ADMIT_REFUSE;
        if (queue) return ADMIT_OVER;
        return _evict_idle(srv, now, &looks) ? ADMIT_PLACE : ADMIT_REFUSE;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return ADMIT_REFUSE;
    /* its head is waited for only while a whole one would be taken */
    if (!queue && srv->room_order[_HS_ORDER_IDLE - 1].head == _HS_NONE && srv->nkept.load() == 0) return ADMIT_REFUSE;
    return _door_place(srv, &looks);
}

bool _n_http_room_admit(N_HTTP_SERVER *srv, NETWORK *netw) {
    size_t held = _held(srv);
    if (netw->link.sock < 0) return false;
    int how = held >= srv->waiting_cap ? _full_room(srv, netw) : ADMIT_PLACE;
    if (how == ADMIT_REFUSE) return false;
    long long now = n_time_monotonic_msec();
    int wait_ms = srv->ctx ? srv->cfg.handshake_timeout_ms : srv->cfg.header_timeout_ms;
    _http_waiting w = {netw, 0, now + wait_ms, 0, 0};
    if (how == ADMIT_OVER) return _queue_over(srv, &w);
    w.extra = how == ADMIT_DOOR;
    return _place(srv, &w, now);
}

bool _n_http_room_hand_back(N_HTTP_SERVER *srv, const _http_waiting *back) {
    if (!srv->room_on.load() || back->netw->link.sock < 0) return false;
    pthread_mutex_lock(&srv->lock);
    bool ok = !srv->stop.load() && srv->nreturns < srv->returns_cap;
    if (ok) {
        _http_waiting *w = &srv->returns[srv->nreturns++];
        memset(w, 0, sizeof(*w));
        w->netw = back->netw;
        w->served = back->served;
        w->in_set = back->in_set;
        w->keep_rec = back->keep_rec;
        w->keep_gen = back->keep_gen;
        w->pre = back->pre;
        w->npre = back->npre;
        w->started = back->started;
        w->deadline = back->deadline;
        w->active = back->active;
        w->lingering = back->lingering;
        w->over = back->over;
    }
    pthread_mutex_unlock(&srv->lock);
    /* an accept thread that is awake takes the returns before it waits */
    if (ok && srv->room_asleep.load()) _wake(srv);
    return ok;
}

void _n_http_room_pollers_gone(N_HTTP_SERVER *srv) {
    if (srv->room_trusts.exchange(0)) _wake(srv);
}

void _n_http_room_queue_freed(N_HTTP_SERVER *srv) {
    if (srv->room_on.load() && srv->room_blocked.load()) _wake(srv);
}

/* Moves ready connections to the queue while it has space, and takes the
 * workers' hand-backs in (they wait idle) while the room has slots for
 * them: the others wait in the returns, and a worker finding those full
 * keeps its connection, so none is closed for want of a slot. */
static void _exchange(N_HTTP_SERVER *srv, long long now) {
    _http_waiting back[N_HTTP_SERVER_ACCEPT_BATCH];
    size_t nback = 0, queued = 0;
    pthread_mutex_lock(&srv->lock);
    while (srv->ready_len > 0 && srv->qlen + srv->qheld < srv->cfg.workers) {
        size_t i = srv->ready[srv->ready_head];
        srv->ready_head = (srv->ready_head + 1) % srv->room_cap;
        srv->ready_len--;
        _n_http_server_queue_push(srv, &srv->room[i]);
        _free_slot(srv, i);
        queued++;
    }
    while (srv->nreturns > 0 && nback < N_HTTP_SERVER_ACCEPT_BATCH && nback < srv->nfree)
        back[nback++] = srv->returns[--srv->nreturns];
    bool more_back = srv->nreturns > 0 && nback < srv->nfree;
    srv->room_blocked.store(srv->ready_len > 0 ? 1 : 0);
    /* ones held by long requests are helped within _HS_KEEP_HELP_MS (the
     * kept set's round looks after the queue) */
    size_t wake = _wake_count(srv, queued);
    /* a worker waiting on the kept set is the first called */
    bool poke = wake > 0 && srv->pollers > 0;
    pthread_mutex_unlock(&srv->lock);
    /* woken after the unlock: a worker woken under it would at once wait
     * for the lock this thread still holds */
    _n_http_server_wake_for_queue(srv, wake, poke);
    for (size_t k = 0; k < nback; k++) {
        /* a head begun runs on its own deadline, as does a wait whose
         * deadline the worker set (a handshake's, a first head's) */
        if (!back[k].started && !back[k].deadline) back[k].deadline = now + srv->cfg.idle_timeout_ms;
        /* a slot is free for it: only the set's refusal (logged) closes it */
        if (!_place(srv, &back[k], now)) _n_http_room_close(srv, &back[k]);
    }
    if (more_back) _wake(srv); /* more to take next round */
}

/* Looks again at the slots whose deadline has come, earliest first, at
 * most EXPIRES_PER_ROUND of them: each leaves the room (closed) or goes to
 * the workers (late, to be answered 408). */
static void _expire(N_HTTP_SERVER *srv, long long now) {
    for (int k = 0; k < EXPIRES_PER_ROUND; k++) {
        size_t i = _n_http_heap_top(&srv->room_heap);
        if (i == _HS_NONE || srv->room[i].deadline > now) return;
        _check(srv, i, now);
        /* never looked at again at once: its next event says more */
        if (srv->room[i].hpos == 1 && srv->room[i].deadline <= now) _n_http_heap_drop(srv->room, &srv->room_heap, i);
    }
}

/* The earliest deadline of a waiting slot, or a slice from now. */
static long long _next_deadline(const N_HTTP_SERVER *srv, long long now) {
    size_t i = _n_http_heap_top(&srv->room_heap);
    long long slice = _n_http_answers_deadline(srv, now + N_HTTP_SERVER_WAIT_SLICE_MS);
    return i != _HS_NONE && srv->room[i].deadline < slice ? srv->room[i].deadline : slice;
}

void _n_http_room_round(N_HTTP_SERVER *srv, bool *starved) {
    long long now = n_time_monotonic_msec();
    /* said before the returns are looked at: a worker handing one back
     * after that sees it and wakes the wait */
    srv->room_asleep.store(1);
    _exchange(srv, now);
    _n_http_answers_take(srv);
    srv->next_deadline = _next_deadline(srv, now);
    long long wait = srv->next_deadline - now;
    if (wait > N_HTTP_SERVER_WAIT_SLICE_MS) wait = N_HTTP_SERVER_WAIT_SLICE_MS;
    if (wait > _HS_KEEP_HELP_MS && srv->kep >= 0) {
        /* awake workers take the parked connections and the queue: looked
         * after in short waits, in case all of them are held by long
         * requests */
        pthread_mutex_lock(&srv->lock);
        bool help = srv->awake > 0 && (srv->qlen > 0 || srv->nkept.load() > 0);
        /* a worker waiting on the set takes its heads, and the queue pokes
         * it: nothing to look after while one waits; the last to leave
         * wakes this wait */
        bool trust = help && srv->pollers > 0;
        if (trust) srv->room_trusts.store(1);
        pthread_mutex_unlock(&srv->lock);
        if (help && !trust) wait = _HS_KEEP_HELP_MS;
    }
    if (wait < 0) wait = 0;
    int n = epoll_wait(srv->ep, srv->events, EVENTS_PER_ROUND, (int)wait);
    srv->room_trusts.store(0);
    srv->room_asleep.store(0);
    if (n < 0 && errno != EINTR) {
        n_log(LOG_ERR, "http server: wait of the waiting room failed: %s", strerror(errno));
        usleep(NETW_ACCEPT_POOL_ERROR_PAUSE_USEC);
        return;
    }
    now = n_time_monotonic_msec();
    bool listener = false, kept = false;
    for (int k = 0; k < n; k++) {
        uint64_t key = srv->events[k].data.u64;
        if (key == LISTEN_KEY) {
            listener = true;
        } else if (key == _HS_KEEP_KEY) {
            kept = true;
        } else if (key == WAKE_KEY) {
            char drain[64];
            while (read(srv->wake[0], drain, sizeof(drain)) > 0) {
            }
        } else if (key & _HS_ANSWER_TAG) {
            _n_http_answer_event(srv, key, now);
        } else {
            size_t i = (size_t)(key - SLOT_KEY0);
            if (i >= srv->room_cap || !srv->room[i].netw || srv->room[i].ready) continue;
            srv->room[i].watched = 0; /* its one event came: disarmed */
            _check(srv, i, now);
            /* still waiting for the rest of its head: armed again */
            if (srv->room[i].netw && !srv->room[i].ready && !_arm(srv, i)) _drop(srv, i);
        }
    }
    if (srv->kep >= 0) _n_http_keep_round(srv, kept, now);
    _expire(srv, now);
    _n_http_answers_expire(srv, now);
    if (listener) _n_http_server_accept_ready(srv, starved);
}
