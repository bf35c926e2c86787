/* Kept-alive connections between two requests. A worker that has answered
 * parks its connection in an epoll set of its own (kep) and, before it
 * would wait for the queue, takes a parked connection whose next head has
 * come and serves it: a busy server answers request after request on the
 * same awake workers, without putting one to sleep and waking another for
 * each. The accept thread watches the set only when no worker is awake, or
 * when the awake ones have not looked at it for a while (all held by long
 * requests); it then takes what is ready into its waiting room, which
 * queues it for sleeping workers. A parked connection whose head has only
 * begun goes to the room too, so a peer trickling its next head never
 * holds a worker. Nothing taken from the set is ever dropped for want of
 * room: a worker takes more than its own only into places of the queue it
 * holds, and the accept thread only as many as its room has slots for; the
 * rest wait in the set. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_time.h"

/* Events the accept thread takes from the set at a time. */
static const int DRAIN_EVENTS = 64;
/* Events a worker takes from the set in one look: it serves one, the
 * others go to the queue, as many as it has places there for. */
static const int TAKE_EVENTS = 8;

/* Looks at the socket again when events keep coming while parking. */
static const int PARK_TRIES = 4;
/* Parked connections closed per hold of the lock. */
static const size_t CLOSE_BATCH = 64;
/* Parked records an eviction looks at, at most. */
static const int EVICT_LOOKS = 16;

/* A record's key in the set: its index and its use, so an event of an
 * earlier use of the record is told apart. */
static uint64_t _key(size_t i, unsigned gen) { return ((uint64_t)gen << 32) | (uint64_t)i; }

/* The poke that calls a worker waiting on kep to the queue: without it,
 * idle workers wait for the queue only, and the accept thread watches kep
 * for them. */
static void _open_poke(N_HTTP_SERVER *srv) {
    srv->kpoke = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct epoll_event ev = {};
    /* edge-triggered: each poke wakes one waiting worker */
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = _HS_KEEP_POKE_KEY;
    if (srv->kpoke >= 0 && epoll_ctl(srv->kep, EPOLL_CTL_ADD, srv->kpoke, &ev) == 0) return;
    n_log(LOG_WARNING, "http server: idle workers cannot wait on the kept-alive connections: %s", strerror(errno));
    if (srv->kpoke >= 0) close(srv->kpoke);
    srv->kpoke = -1;
}

void _n_http_keep_poke(N_HTTP_SERVER *srv) {
    uint64_t one = 1;
    /* a counter already at its top holds a poke anyway */
    (void)!write(srv->kpoke, &one, sizeof(one));
}

bool _n_http_keep_open(N_HTTP_SERVER *srv) {
    srv->keep_cap = srv->room_cap;
    srv->keep = static_cast<_http_waiting *>(calloc(srv->keep_cap, sizeof(_http_waiting)));
    srv->keep_free = static_cast<size_t *>(calloc(srv->keep_cap, sizeof(size_t)));
    srv->keep_heap.at = static_cast<size_t *>(calloc(srv->keep_cap, sizeof(size_t)));
    srv->keep_heap.len = 0;
    if (srv->keep && srv->keep_free && srv->keep_heap.at && pthread_mutex_init(&srv->keep_lock, NULL) == 0) {
        srv->kep = epoll_create1(EPOLL_CLOEXEC);
        struct epoll_event ev = {};
        /* watched by the accept thread from the start: no worker is awake */
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = _HS_KEEP_KEY;
        if (srv->kep >= 0 && epoll_ctl(srv->ep, EPOLL_CTL_ADD, srv->kep, &ev) == 0) {
            srv->keep_watched.store(1);
            _n_http_order_init(&srv->keep_order, 1);
            srv->nkeep_free = srv->keep_cap;
            for (size_t i = 0; i < srv->keep_cap; i++) srv->keep_free[i] = srv->keep_cap - 1 - i;
            _open_poke(srv);
            return true;
        }
        if (srv->kep >= 0) close(srv->kep);
        srv->kep = -1;
        pthread_mutex_destroy(&srv->keep_lock);
    }
    n_log(LOG_ERR, "http server: cannot open its set of kept-alive connections: they wait in the room");
    free(srv->keep);
    free(srv->keep_free);
    free(srv->keep_heap.at);
    srv->keep = NULL;
    srv->keep_free = NULL;
    srv->keep_heap.at = NULL;
    return false;
}

void _n_http_keep_free(N_HTTP_SERVER *srv) {
    if (srv->kpoke >= 0) close(srv->kpoke);
    srv->kpoke = -1;
    if (srv->kep < 0) return;
    close(srv->kep);
    srv->kep = -1;
    pthread_mutex_destroy(&srv->keep_lock);
    free(srv->keep);
    free(srv->keep_free);
    free(srv->keep_heap.at);
    srv->keep = NULL;
    srv->keep_free = NULL;
    srv->keep_heap.at = NULL;
}

/* The record of a key, or NULL when the key is of an earlier use. Under
 * keep_lock. */
static _http_waiting *_record(N_HTTP_SERVER *srv, size_t i, unsigned gen) {
    if (i >= srv->keep_cap || !srv->keep[i].netw || srv->keep[i].keep_gen != gen) return NULL;
    return &srv->keep[i];
}

/* Takes a parked record out of the parked ones (under keep_lock): its
 * connection in *out, the record still its own. */
static void _unpark(N_HTTP_SERVER *srv, _http_waiting *r, _http_waiting *out) {
    _n_http_order_drop(srv->keep, &srv->keep_order, (size_t)(r - srv->keep));
    _n_http_heap_drop(srv->keep, &srv->keep_heap, (size_t)(r - srv->keep));
    r->parked = 0;
    srv->nkept--;
    *out = *r;
}

/* Frees record i (under keep_lock): an event of this use is stale now. */
static void _free_record(N_HTTP_SERVER *srv, size_t i) {
    _http_waiting *r = &srv->keep[i];
    if (r->parked) srv->nkept--;
    _n_http_order_drop(srv->keep, &srv->keep_order, i);
    _n_http_heap_drop(srv->keep, &srv->keep_heap, i);
    unsigned gen = r->keep_gen;
    memset(r, 0, sizeof(*r));
    r->keep_gen = gen + 1;
    srv->keep_free[srv->nkeep_free++] = i;
}

void _n_http_keep_forget(N_HTTP_SERVER *srv, int rec, unsigned gen) {
    if (rec <= 0 || srv->kep < 0) return;
    pthread_mutex_lock(&srv->keep_lock);
    if (_record(srv, (size_t)rec - 1, gen)) _free_record(srv, (size_t)rec - 1);
    pthread_mutex_unlock(&srv->keep_lock);
}

/* Peeks at a kept connection: _HS_KEEP_SERVE when a worker reads its head
 * now (or its end), _HS_KEEP_PARKED when nothing came, _HS_KEEP_NO for a
 * head begun (the room waits for the rest). */
static int _peek(N_HTTP_SERVER *srv, NETWORK *netw, char *buf) {
    ssize_t n = recv(netw->link.sock, buf, N_HTTP_REQ_MAX_HEAD, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return _n_http_room_head_there(srv, buf, (size_t)n) ? _HS_KEEP_SERVE : _HS_KEEP_NO;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return _HS_KEEP_PARKED;
    return _HS_KEEP_SERVE;
}

/* Parks record i, which the caller holds, until deadline: when its event
 * came meanwhile, the socket is looked at first, and a head (a TLS record)
 * there is the caller's to serve. */
static int _park(N_HTTP_SERVER *srv, size_t i, unsigned gen, size_t served, int in_set, long long deadline,
                 char *buf, int over) {
    for (int tries = 0; tries < PARK_TRIES; tries++) {
        pthread_mutex_lock(&srv->keep_lock);
        _http_waiting *r = _record(srv, i, gen);
        if (!r || srv->stop.load()) {
            pthread_mutex_unlock(&srv->keep_lock);
            return _HS_KEEP_NO;
        }
        r->served = served;
        r->in_set = in_set;
        if (over) r->over = 1;
        if (!r->pending) {
            r->parked = 1;
            r->deadline = deadline;
            srv->nkept++;
            /* between two requests: the longest idle is the first a newcomer
             * may displace (a handshake or a first request waits unlisted) */
            if (served > 0) {
                r->since = n_time_monotonic_msec();
                _n_http_order_push(srv->keep, &srv->keep_order, i, _HS_ORDER_IDLE);
            }
            _n_http_heap_set(srv->keep, &srv->keep_heap, i);
            pthread_mutex_unlock(&srv->keep_lock);
            return _HS_KEEP_PARKED;
        }
        /* a byte came while it was served: no edge will say so again */
        r->pending = 0;
        NETWORK *netw = r->netw;
        pthread_mutex_unlock(&srv->keep_lock);
        int seen = _peek(srv, netw, buf);
        if (seen != _HS_KEEP_PARKED) return seen;
    }
    return _HS_KEEP_NO;
}

int _n_http_keep_put(N_HTTP_SERVER *srv, NETWORK *netw, size_t served, int in_set, int *rec, unsigned *gen,
                     long long deadline, char *buf, int over) {
    if (srv->kep < 0 || !srv->room_on.load() || netw->link.sock < 0) return _HS_KEEP_NO;
    if (!deadline) deadline = n_time_monotonic_msec() + srv->cfg.idle_timeout_ms;
    if (*rec > 0) return _park(srv, (size_t)*rec - 1, *gen, served, in_set, deadline, buf, over);
    /* its first parking: a record for the connection's life, and its
     * descriptor in the set for good, reporting each new arrival once */
    pthread_mutex_lock(&srv->keep_lock);
    if (srv->stop.load() || srv->nkeep_free == 0) {
        pthread_mutex_unlock(&srv->keep_lock);
        return _HS_KEEP_NO;
    }
    size_t i = srv->keep_free[--srv->nkeep_free];
    _http_waiting *r = &srv->keep[i];
    r->netw = netw;
    r->active = 1; /* a worker's: counted until it closes */
    r->keep_rec = (int)i + 1;
    unsigned g = r->keep_gen;
    pthread_mutex_unlock(&srv->keep_lock);
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = _key(i, g);
    if (epoll_ctl(srv->kep, EPOLL_CTL_ADD, netw->link.sock, &ev) != 0) {
        _n_http_keep_forget(srv, (int)i + 1, g);
        return _HS_KEEP_NO;
    }
    *rec = (int)i + 1;
    *gen = g;
    return _park(srv, i, g, served, in_set, deadline, buf, over);
}

/* The parked connection of an event, taken out: FALSE when the event is
 * stale, or its connection is not parked (served, or in the room: it is
 * looked at when it is parked again). */
static bool _claim(N_HTTP_SERVER *srv, uint64_t key, _http_waiting *out) {
    pthread_mutex_lock(&srv->keep_lock);
    _http_waiting *r = _record(srv, (size_t)(key & 0xffffffffu), (unsigned)(key >> 32));
    bool ok = r && r->parked;
    if (ok)
        _unpark(srv, r, out);
    else if (r)
        r->pending = 1;
    pthread_mutex_unlock(&srv->keep_lock);
    return ok;
}

/* Found work without sleeping: the parked connections are busy. A worker
 * waiting on them is called to what this one queued; else, fewer awake
 * workers than CPUs call one more to look at them. */
static void _call(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    bool poke = srv->pollers > 0 && srv->qlen > 0;
    bool call = srv->pollers == 0 && srv->awake + srv->calls < srv->keep_target &&
                srv->awake + srv->calls < srv->cfg.workers;
    if (call) srv->calls++;
    pthread_mutex_unlock(&srv->lock);
    if (poke) _n_http_keep_poke(srv);
    if (call) pthread_cond_signal(&srv->cond);
}

/* Reads what came on a parked connection: the bytes (a plain socket's, or
 * what TLS decrypted) into buf, at most cap (at least N_HTTP_REQ_MAX_HEAD).
 * A read, not a peek and then a read: one system call per request.
 * Returns the count (a plain head may be part of one), 0 when nothing came
 * or only a TLS record whose rest is still on its way (TLS holds it), -1
 * when the peer left or the connection failed. */
static long long _read_arrival(N_HTTP_SERVER *srv, NETWORK *netw, char *buf, size_t cap) {
    if (srv->ctx) {
        ssize_t r = netw->recv_data_once(netw, buf, (uint32_t)cap);
        if (r > 0) return r;
        return r == NETW_RETRY_READ || r == NETW_RETRY_WRITE ? 0 : -1;
    }
    ssize_t n = recv(netw->link.sock, buf, cap, MSG_DONTWAIT);
    if (n >= 0) return n == 0 ? -1 : n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

static bool _park_again(N_HTTP_SERVER *srv, _http_waiting *w, long long deadline, char *buf);
static bool _to_room_or_serve(N_HTTP_SERVER *srv, _http_waiting *w, char *buf, size_t *have);

/* Looks at a parked connection whose event came: TRUE when a worker may
 * read its head now; FALSE when it was closed (the peer left), parked
 * again (nothing came after all) or went to the room to wait for the rest
 * of a head begun. The bytes read are in buf (*have of them, up to cap);
 * a plain head begun goes to the room with its bytes. With TLS, whatever
 * a whole record brought is served, as the room would once the record is
 * there; a record begun stays inside TLS and the room waits for its rest.
 * A TLS handshake parked between two flights goes on first: it fails
 * (counted, closed), waits again, or is done and the request is read. */
static bool _look(N_HTTP_SERVER *srv, _http_waiting *w, char *buf, size_t cap, size_t *have) {
    *have = 0;
    if (srv->ctx && !SSL_is_init_finished(w->netw->ssl)) {
        /* a TLS handshake parked between two flights goes on here */
        int r = netw_ssl_server_handshake_once(w->netw, srv->ctx);
        if (r == NETW_RETRY_WRITE) return true; /* the worker waits to write it */
        if (r == NETW_RETRY_READ) {
            /* a record begun waits in the room; else the next flight, on
             * the handshake's own deadline */
            if (SSL_has_pending(w->netw->ssl)) return _to_room_or_serve(srv, w, buf, have);
            return _park_again(srv, w, w->deadline, buf);
        }
        if (r != 1) {
            srv->counts.tls_failures++;
            _n_http_room_close(srv, w);
            return false;
        }
        /* done: the first request has its head's time from here */
        w->deadline = _n_http_deadline(n_time_monotonic_msec(), srv->cfg.header_timeout_ms);
    }
    long long n = _read_arrival(srv, w->netw, buf, cap);
    if (n > 0 && (srv->ctx || _n_http_room_head_there(srv, buf, (size_t)n))) {
        *have = (size_t)n;
        return true;
    }
    if (n < 0) {
        _n_http_room_close(srv, w); /* the peer left between two requests */
        return false;
    }
    bool begun = n > 0 || (srv->ctx && SSL_has_pending(w->netw->ssl));
    if (!begun) {
        /* a first request keeps its head's deadline; a later one has the
         * idle time from here */
        long long deadline = w->served == 0 ? w->deadline : 0;
        return _park_again(srv, w, deadline, buf);
    }
    /* a head begun: its own deadline starts, its bytes go along */
    if (n > 0 && !_n_http_room_keep_begun(w, buf, (size_t)n)) {
        _n_http_room_close(srv, w);
        return false;
    }
    w->started = 1;
    w->deadline = _n_http_deadline(n_time_monotonic_msec(), srv->cfg.header_timeout_ms);
    return _to_room_or_serve(srv, w, buf, have);
}

/* Parks w again until deadline (0: the idle time from now): FALSE when
 * parked, TRUE when a worker serves it now (it came meanwhile, or the set
 * is stopping). */
static bool _park_again(N_HTTP_SERVER *srv, _http_waiting *w, long long deadline, char *buf) {
    if (!deadline) deadline = n_time_monotonic_msec() + srv->cfg.idle_timeout_ms;
    int again = _park(srv, (size_t)w->keep_rec - 1, w->keep_gen, w->served, w->in_set, deadline, buf, w->over);
    if (again == _HS_KEEP_PARKED) return false;
    if (again == _HS_KEEP_SERVE) return true;
    return _to_room_or_serve(srv, w, buf, NULL);
}

/* w waits in the room for the rest of what it began: FALSE when the room
 * took it, TRUE when a worker serves it now with what it read (*have of
 * its bytes in buf). */
static bool _to_room_or_serve(N_HTTP_SERVER *srv, _http_waiting *w, char *buf, size_t *have) {
    if (_n_http_room_hand_back(srv, w)) return false;
    /* nowhere to wait: served at once, as before it was parked */
    if (w->pre) {
        memcpy(buf, w->pre, w->npre);
        if (have) *have = w->npre;
        free(w->pre);
        w->pre = NULL;
        w->npre = 0;
    }
    return true;
}

/* Leaves the event of a parked connection for the next look, unread: its
 * descriptor is modified in the set, which (edge-triggered) reports it
 * again at once while bytes wait on it; the record stays parked, so nobody
 * closes the descriptor meanwhile. One not parked (served, or in the room)
 * is marked as a claim would, and one of an earlier use is nothing. */
static void _leave(N_HTTP_SERVER *srv, uint64_t key) {
    pthread_mutex_lock(&srv->keep_lock);
    _http_waiting *r = _record(srv, (size_t)(key & 0xffffffffu), (unsigned)(key >> 32));
    if (r && r->parked) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u64 = key;
        if (epoll_ctl(srv->kep, EPOLL_CTL_MOD, r->netw->link.sock, &ev) != 0)
            n_log(LOG_ERR, "http server: cannot leave a kept-alive connection of %s for later: %s",
                  n_or_null(r->netw->link.ip), strerror(errno));
    } else if (r) {
        r->pending = 1; /* being served: its next parking looks at the socket, as after a claim */
    }
    pthread_mutex_unlock(&srv->keep_lock);
}

bool _n_http_keep_take(N_HTTP_SERVER *srv, _http_waiting *out, char *buf, size_t *have, int wait_ms) {
    if (wait_ms == 0 && (srv->kep < 0 || srv->nkept.load() == 0)) return false;
    srv->keep_looks++;
    struct epoll_event ev[TAKE_EVENTS];
    int n = epoll_wait(srv->kep, ev, TAKE_EVENTS, wait_ms);
    if (wait_ms > 0) {
        /* a poller no more: counted awake before it calls others */
        pthread_mutex_lock(&srv->lock);
        bool last = --srv->pollers == 0;
        srv->awake++;
        pthread_mutex_unlock(&srv->lock);
        if (last) _n_http_room_pollers_gone(srv);
    }
    bool found = false;
    size_t places = 0; /* of the queue, held for the connections beyond this worker's own */
    bool asked = false;
    for (int k = 0; k < n; k++) {
        if (ev[k].data.u64 == _HS_KEEP_POKE_KEY) {
            uint64_t count;
            (void)!read(srv->kpoke, &count, sizeof(count)); /* the worker looks at the queue next */
            continue;
        }
        if (found && places == 0) {
            /* one more than this worker serves goes to the queue once read:
             * places for it and the rest are held first, and one that finds
             * none is left unread for the next look, never closed */
            if (!asked) places = _n_http_server_hold_places(srv, (size_t)(n - k));
            asked = true;
            if (places == 0) {
                _leave(srv, ev[k].data.u64);
                continue;
            }
        }
        _http_waiting w;
        if (!_claim(srv, ev[k].data.u64, &w)) continue;
        /* once this worker has its own, its bytes stay at buf's start: the
         * others' are read after them and go along as their pre */
        size_t at = found ? *have : 0;
        if (N_HTTP_SERVER_READ_BUF - at < N_HTTP_REQ_MAX_HEAD) {
            /* too little room left to look: queued unread, its worker reads it */
            _n_http_server_queue_held(srv, &w);
            places--;
            continue;
        }
        size_t got = 0;
        if (!_look(srv, &w, buf + at, N_HTTP_SERVER_READ_BUF - at, &got)) continue;
        if (!found) {
            *out = w;
            *have = got;
            found = true;
            continue;
        }
        if (got > 0 && !_n_http_room_keep_begun(&w, buf + at, got)) {
            _n_http_room_close(srv, &w);
            continue;
        }
        /* the others go to the queue, which awake workers take before
         * they look here again */
        _n_http_server_queue_held(srv, &w);
        places--;
    }
    _n_http_server_release_places(srv, places);
    if (found) _call(srv);
    return found;
}

/* Arms the set in the accept thread's wait, unless it is armed. */
static void _watch(N_HTTP_SERVER *srv) {
    if (srv->keep_watched.exchange(1)) return;
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = _HS_KEEP_KEY;
    if (epoll_ctl(srv->ep, EPOLL_CTL_MOD, srv->kep, &ev) != 0) srv->keep_watched.store(0);
}

void _n_http_keep_watch(N_HTTP_SERVER *srv) {
    if (srv->kep < 0 || !srv->room_on.load() || srv->nkept.load() == 0) return;
    /* the looks so far: a head that comes before any worker looks again
     * is taken by the accept thread */
    srv->keep_armed_looks.store(srv->keep_looks.load());
    _watch(srv);
}

/* Closes nb parked connections taken out (their records freed), outside
 * keep_lock: a close frees its record under it. With count_timeout, each
 * counts a time-out (and a handshake that never finished a TLS failure). */
static void _close_batch(N_HTTP_SERVER *srv, _http_waiting *batch, size_t nb, bool count_timeout) {
    for (size_t k = 0; k < nb; k++) {
        batch[k].keep_rec = 0; /* freed already */
        if (count_timeout) _n_http_server_count(srv, &_http_counts::timeouts, 1);
        NETWORK *netw = batch[k].netw;
        if (count_timeout && srv->ctx && netw->ssl && !SSL_is_init_finished(netw->ssl)) {
            /* a handshake parked between two flights never finished */
            n_log(LOG_DEBUG, "http server: TLS handshake with %s timed out", n_or_null(netw->link.ip));
            srv->counts.tls_failures++;
        }
        _n_http_room_close(srv, &batch[k]);
    }
}

/* Takes out, in batches, every parked connection and closes it (a stop). */
static void _close_parked(N_HTTP_SERVER *srv) {
    _http_waiting batch[CLOSE_BATCH];
    size_t from = 0;
    while (from < srv->keep_cap) {
        size_t nb = 0;
        pthread_mutex_lock(&srv->keep_lock);
        for (; from < srv->keep_cap && nb < CLOSE_BATCH; from++) {
            _http_waiting *r = &srv->keep[from];
            if (!r->netw || !r->parked) continue;
            _unpark(srv, r, &batch[nb++]);
            _free_record(srv, from);
        }
        pthread_mutex_unlock(&srv->keep_lock);
        _close_batch(srv, batch, nb, false);
    }
}

bool _n_http_keep_evict(N_HTTP_SERVER *srv, long long before) {
    if (srv->kep < 0) return false;
    _http_waiting victim;
    bool found = false;
    pthread_mutex_lock(&srv->keep_lock);
    for (int looks = 0; looks < EVICT_LOOKS && srv->keep_order.head != _HS_NONE; looks++) {
        size_t i = srv->keep_order.head;
        _http_waiting *r = &srv->keep[i];
        if (r->since >= before) break; /* idle for less time than the room's, or too little */
        if (_n_http_peer_spoke(r->netw)) {
            /* its next head is coming: a worker or the accept thread takes it */
            _n_http_order_drop(srv->keep, &srv->keep_order, i);
            continue;
        }
        _unpark(srv, r, &victim);
        _free_record(srv, i);
        found = true;
        break;
    }
    pthread_mutex_unlock(&srv->keep_lock);
    if (!found) return false;
    n_log(LOG_DEBUG, "http server: idle kept-alive connection of %s closed for a newcomer",
          n_or_null(victim.netw->link.ip));
    victim.keep_rec = 0; /* freed above */
    _n_http_room_close(srv, &victim);
    return true;
}

/* Closes the parked connections whose deadline has passed, earliest
 * first, taken from the deadlines' heap (no walk over every record): they
 * never began another request, so they end without a word. */
static void _expire(N_HTTP_SERVER *srv, long long now) {
    if (srv->nkept.load() == 0) return;
    _http_waiting batch[CLOSE_BATCH];
    size_t nb;
    do {
        nb = 0;
        pthread_mutex_lock(&srv->keep_lock);
        for (size_t i = _n_http_heap_top(&srv->keep_heap);
             nb < CLOSE_BATCH && i != _HS_NONE && now >= srv->keep[i].deadline; i = _n_http_heap_top(&srv->keep_heap)) {
            _unpark(srv, &srv->keep[i], &batch[nb++]);
            _free_record(srv, i);
        }
        pthread_mutex_unlock(&srv->keep_lock);
        _close_batch(srv, batch, nb, true);
    } while (nb == CLOSE_BATCH);
}

void _n_http_keep_round(N_HTTP_SERVER *srv, bool event, long long now) {
    /* cleared before the awake workers are counted: the last one to sleep
     * either arms the set itself or is counted out here */
    if (event) srv->keep_watched.store(0); /* its one event came */
    pthread_mutex_lock(&srv->lock);
    bool none_awake = srv->awake == 0;
    /* an idle worker waiting on the set takes what comes itself */
    bool polled = srv->pollers > 0;
    pthread_mutex_unlock(&srv->lock);
    uint64_t looks = srv->keep_looks.load();
    bool drain = false;
    if (event) {
        /* awake workers that looked since a worker went to sleep take it
         * themselves, unless they stop looking (below) */
        drain = !polled && (none_awake || looks == srv->keep_armed_looks.load());
    }
    if (now - srv->keep_seen_at >= _HS_KEEP_HELP_MS) {
        if (!none_awake && !polled && looks == srv->keep_seen_looks && srv->nkept.load() > 0) drain = true;
        srv->keep_seen_looks = looks;
        srv->keep_seen_at = now;
    }
    if (drain) {
        struct epoll_event ev[DRAIN_EVENTS];
        int n, want;
        bool poked = false;
        do {
            /* no more than the room has slots for: the rest stay ready in
             * the set, for a worker or the next round */
            want = srv->nfree < (size_t)DRAIN_EVENTS ? (int)srv->nfree : DRAIN_EVENTS;
            n = want > 0 ? epoll_wait(srv->kep, ev, want, 0) : 0;
            for (int k = 0; k < n; k++) {
                _http_waiting w;
                if (ev[k].data.u64 == _HS_KEEP_POKE_KEY)
                    poked = true;
                else if (_claim(srv, ev[k].data.u64, &w))
                    _n_http_room_take_kept(srv, &w, now);
            }
        } while (n > 0 && n == want);
        /* meant for a worker that began waiting meanwhile: not lost here */
        if (poked) _n_http_keep_poke(srv);
    }
    _expire(srv, now);
    /* a full room takes nothing from the set: watching it would only wake
     * this thread again and again */
    if (none_awake && !polled && srv->nfree > 0) _watch(srv);
    _n_http_server_queue_help(srv, now);
}

void _n_http_keep_empty(N_HTTP_SERVER *srv) {
    if (srv->kep >= 0) _close_parked(srv);
}
