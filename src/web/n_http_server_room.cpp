/* The HTTP/1.x server's waiting room: on a plain server, a connection
 * whose next head has not arrived (a new one, or a kept-alive one a worker
 * handed back) waits here, watched by the accept thread with poll, instead
 * of on a worker. Its bytes are only peeked at: once a whole head (or more
 * than a head may hold) is there, or its deadline has passed with part of
 * one, it goes to the workers' queue and is read there as before. So peers
 * that trickle their heads, or idle between requests, hold a descriptor
 * each but never the workers. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "n_http_server_private.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_http_request.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_time.h"

bool _n_http_room_open(N_HTTP_SERVER *srv) {
    size_t waiting = srv->cfg.max_waiting ? srv->cfg.max_waiting : N_HTTP_SERVER_WAITING_PER_WORKER * srv->cfg.workers;
    if (waiting > N_HTTP_SERVER_MAX_WAITING) waiting = N_HTTP_SERVER_MAX_WAITING;
    srv->returns_cap = srv->cfg.workers;
    srv->room_cap = waiting + srv->returns_cap;
    srv->nroom = srv->nreturns = 0;
    srv->room = static_cast<_http_waiting *>(calloc(srv->room_cap, sizeof(_http_waiting)));
    srv->returns = static_cast<_http_waiting *>(calloc(srv->returns_cap, sizeof(_http_waiting)));
    srv->pfds = static_cast<struct pollfd *>(calloc(srv->room_cap + 2, sizeof(struct pollfd)));
    srv->pfd_entry = static_cast<size_t *>(calloc(srv->room_cap + 2, sizeof(size_t)));
    srv->peek = static_cast<char *>(malloc(N_HTTP_REQ_MAX_HEAD));
    if (srv->room && srv->returns && srv->pfds && srv->pfd_entry && srv->peek &&
        pipe2(srv->wake, O_NONBLOCK | O_CLOEXEC) == 0)
        return true;
    n_log(LOG_ERR, "http server: cannot open its waiting room: heads are read on the workers");
    _n_http_room_free(srv);
    return false;
}

/* Closes a connection the room holds: its address slot comes free. */
static void _drop(N_HTTP_SERVER *srv, _http_waiting *w) {
    if (srv->cfg.max_per_ip != 0) {
        pthread_mutex_lock(&srv->lock);
        _n_http_server_release_slot(srv, w->netw->link.ip);
        pthread_mutex_unlock(&srv->lock);
    }
    netw_close(&w->netw);
}

void _n_http_room_empty(N_HTTP_SERVER *srv) {
    srv->room_on.store(0);
    for (size_t i = 0; i < srv->nroom; i++)
        if (srv->room[i].netw) _drop(srv, &srv->room[i]);
    for (size_t i = 0; i < srv->nreturns; i++) _drop(srv, &srv->returns[i]);
    srv->nroom = srv->nreturns = 0;
}

void _n_http_room_free(N_HTTP_SERVER *srv) {
    free(srv->room);
    free(srv->returns);
    free(srv->pfds);
    free(srv->pfd_entry);
    free(srv->peek);
    srv->room = srv->returns = NULL;
    srv->pfds = NULL;
    srv->pfd_entry = NULL;
    srv->peek = NULL;
    for (int &fd : srv->wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

static void _wake(N_HTTP_SERVER *srv) {
    char b = 1;
    /* a full pipe already holds a wake-up */
    (void)!write(srv->wake[1], &b, 1);
}

/* Looks at what a waiting connection has sent, without taking it: it
 * becomes ready once a whole head is there (or more than a head may hold,
 * which the worker refuses with 431); it is closed at its end of stream or
 * an error. A first byte starts the head's own deadline. */
static void _check(N_HTTP_SERVER *srv, _http_waiting *w, long long now) {
    ssize_t n = recv(w->netw->link.sock, srv->peek, N_HTTP_REQ_MAX_HEAD, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        _drop(srv, w);
        return;
    }
    if (n > 0) {
        if (!w->started) {
            w->started = 1;
            w->deadline = now + srv->cfg.header_timeout_ms;
        }
        if ((size_t)n >= N_HTTP_REQ_MAX_HEAD || memmem(srv->peek, (size_t)n, "\r\n\r\n", 4)) {
            w->ready = 1;
            return;
        }
    }
    if (now < w->deadline) return;
    if (w->started) {
        w->ready = 1; /* late: the worker reads what there is and answers 408 */
        return;
    }
    /* a connection that never started a head: closed without a word, as a
     * worker's idle wait would */
    _n_http_server_count(srv, &N_HTTP_SERVER_STATS::timeouts, 1);
    _drop(srv, w);
}

bool _n_http_room_admit(N_HTTP_SERVER *srv, NETWORK *netw) {
    pthread_mutex_lock(&srv->lock);
    size_t held = srv->nroom + srv->qlen;
    pthread_mutex_unlock(&srv->lock);
    if (held >= srv->room_cap - srv->returns_cap || netw->link.sock < 0) return false;
    _http_waiting *w = &srv->room[srv->nroom++];
    memset(w, 0, sizeof(*w));
    w->netw = netw;
    long long now = n_time_monotonic_msec();
    w->deadline = now + srv->cfg.header_timeout_ms;
    /* most clients send their head with the connection: no poll round */
    _check(srv, w, now);
    return true;
}

bool _n_http_room_hand_back(N_HTTP_SERVER *srv, NETWORK *netw, size_t served) {
    if (!srv->room_on.load() || netw->link.sock < 0 || netw->ssl) return false;
    pthread_mutex_lock(&srv->lock);
    bool ok = !srv->stop.load() && srv->nreturns < srv->returns_cap;
    if (ok) {
        _http_waiting *w = &srv->returns[srv->nreturns++];
        memset(w, 0, sizeof(*w));
        w->netw = netw;
        w->served = served;
    }
    pthread_mutex_unlock(&srv->lock);
    if (ok) _wake(srv);
    return ok;
}

void _n_http_room_queue_freed(N_HTTP_SERVER *srv) {
    if (srv->room_on.load() && srv->room_blocked.load()) _wake(srv);
}

/* Drops the closed entries, keeping the others in order. */
static void _compact(N_HTTP_SERVER *srv) {
    size_t o = 0;
    for (size_t i = 0; i < srv->nroom; i++)
        if (srv->room[i].netw) srv->room[o++] = srv->room[i];
    srv->nroom = o;
}

/* Takes the workers' hand-backs in (idle waits) and moves ready entries to
 * the queue while it has space. */
static void _exchange(N_HTTP_SERVER *srv, long long now) {
    _http_waiting over[N_HTTP_SERVER_ACCEPT_BATCH];
    size_t nover = 0;
    pthread_mutex_lock(&srv->lock);
    size_t i = 0;
    for (; i < srv->nreturns && srv->nroom < srv->room_cap; i++) {
        _http_waiting *w = &srv->room[srv->nroom++];
        *w = srv->returns[i];
        w->deadline = now + srv->cfg.idle_timeout_ms;
    }
    /* a room full of idle connections: the newest idle ones are closed, as
     * a kept-alive connection may be at any time between requests */
    size_t kept = 0;
    for (; i < srv->nreturns; i++) {
        if (nover < N_HTTP_SERVER_ACCEPT_BATCH)
            over[nover++] = srv->returns[i];
        else
            srv->returns[kept++] = srv->returns[i];
    }
    srv->nreturns = kept;
    bool blocked = false;
    for (size_t i = 0; i < srv->nroom; i++) {
        _http_waiting *w = &srv->room[i];
        if (!w->netw || !w->ready) continue;
        if (srv->qlen == srv->cfg.workers) {
            blocked = true;
            break;
        }
        srv->queue[(srv->qhead + srv->qlen) % srv->cfg.workers] = *w;
        srv->qlen++;
        w->netw = NULL;
        pthread_cond_signal(&srv->cond);
    }
    srv->room_blocked.store(blocked ? 1 : 0);
    pthread_mutex_unlock(&srv->lock);
    for (size_t k = 0; k < nover; k++) _drop(srv, &over[k]);
    _compact(srv);
}

void _n_http_room_round(N_HTTP_SERVER *srv, bool *starved) {
    long long now = n_time_monotonic_msec();
    _exchange(srv, now);
    size_t np = 0;
    srv->pfds[np++] = {srv->listen->link.sock, POLLIN, 0};
    srv->pfds[np++] = {srv->wake[0], POLLIN, 0};
    long long wait = N_HTTP_SERVER_WAIT_SLICE_MS;
    for (size_t i = 0; i < srv->nroom; i++) {
        const _http_waiting *w = &srv->room[i];
        if (w->ready) continue; /* waits for queue space, not for bytes */
        if (w->deadline - now < wait) wait = w->deadline - now;
        srv->pfd_entry[np] = i;
        srv->pfds[np++] = {w->netw->link.sock, POLLIN, 0};
    }
    if (wait < 0) wait = 0;
    int r = poll(srv->pfds, (nfds_t)np, (int)wait);
    if (r < 0 && errno != EINTR) {
        n_log(LOG_ERR, "http server: poll of the waiting room failed: %s", strerror(errno));
        usleep(NETW_ACCEPT_POOL_ERROR_PAUSE_USEC);
        return;
    }
    if (srv->pfds[1].revents) {
        char drain[64];
        while (read(srv->wake[0], drain, sizeof(drain)) > 0) {
        }
    }
    now = n_time_monotonic_msec();
    for (size_t k = 2; k < np; k++) {
        _http_waiting *w = &srv->room[srv->pfd_entry[k]];
        if (srv->pfds[k].revents || now >= w->deadline) _check(srv, w, now);
    }
    _compact(srv);
    if (srv->pfds[0].revents) _n_http_server_accept_ready(srv, starved);
}
