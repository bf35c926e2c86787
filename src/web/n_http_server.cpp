/* The HTTP/1.x server's frame: configuration, the listener, the accept loop
 * in the caller of n_http_server_run and the worker threads. Accepted
 * connections go through a bounded ring to the workers, or are refused at
 * once (503 on plain servers) when the ring or the peer's slots are full. */
#include "vaskoro/n_http_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_time.h"

/* Defaults of n_http_server_config_defaults. */
static const char DEFAULT_ADDR[] = "127.0.0.1";
static const char DEFAULT_PORT[] = "8080";
static const size_t DEFAULT_WORKERS = 32;
static const int DEFAULT_HANDSHAKE_MS = 10000;
static const int DEFAULT_HEADER_MS = 10000;
static const int DEFAULT_IDLE_MS = 15000;
static const int DEFAULT_BODY_MS = 60000;
static const int DEFAULT_WRITE_MS = 60000;
static const size_t DEFAULT_MAX_REQUESTS = 1000;
static const int64_t DEFAULT_MAX_BODY = INT64_C(1) << 25;

/* What a plain server sends a connection it turns away, in one send. */
static const char BUSY_REPLY[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";

/* How workers start; tests put a failing one here. */
static std::atomic<n_http_server_thread_start_fn> g_thread_start{NULL};


void n_http_server_config_defaults(N_HTTP_SERVER_CONFIG *cfg) {
    if (!cfg) return;
    memset(cfg, 0, sizeof(*cfg));
    cfg->addr = DEFAULT_ADDR;
    cfg->port = DEFAULT_PORT;
    cfg->workers = DEFAULT_WORKERS;
    cfg->handshake_timeout_ms = DEFAULT_HANDSHAKE_MS;
    cfg->header_timeout_ms = DEFAULT_HEADER_MS;
    cfg->idle_timeout_ms = DEFAULT_IDLE_MS;
    cfg->body_timeout_ms = DEFAULT_BODY_MS;
    cfg->write_timeout_ms = DEFAULT_WRITE_MS;
    cfg->max_requests_per_conn = DEFAULT_MAX_REQUESTS;
    cfg->max_body = DEFAULT_MAX_BODY;
    cfg->require_host = 1;
    cfg->body_min_rate = N_HTTP_SERVER_BODY_MIN_RATE;
    cfg->write_min_rate = N_HTTP_SERVER_WRITE_MIN_RATE;
}

static bool _set(const char *s) { return s && *s; }

static bool _config_ok(const N_HTTP_SERVER_CONFIG *cfg) {
    return cfg && _set(cfg->addr) && _set(cfg->port) && cfg->handler && cfg->workers >= 1 &&
           cfg->workers <= N_HTTP_SERVER_MAX_WORKERS && cfg->handshake_timeout_ms > 0 &&
           cfg->header_timeout_ms > 0 && cfg->idle_timeout_ms > 0 && cfg->body_timeout_ms > 0 &&
           cfg->write_timeout_ms > 0 && cfg->max_requests_per_conn != 0 && cfg->max_body >= 0 &&
           cfg->max_body <= N_HTTP_SERVER_MAX_BODY_LIMIT && cfg->max_waiting <= N_HTTP_SERVER_MAX_WAITING &&
           cfg->body_min_rate <= (size_t)N_HTTP_SERVER_MAX_BODY_LIMIT &&
           cfg->write_min_rate <= (size_t)N_HTTP_SERVER_MAX_BODY_LIMIT &&
           _set(cfg->tls_key_file) == _set(cfg->tls_cert_file);
}

/* A copy of s in *out; NULL s stays NULL. FALSE when memory runs out. */
static bool _dup(const char *s, char **out) {
    *out = NULL;
    if (!s) return true;
    *out = strdup(s);
    if (!*out) n_log(LOG_ERR, "http server: no memory for the configuration");
    return *out != NULL;
}

/* Frees whatever n_http_server_new got as far as building. */
static void _release(N_HTTP_SERVER *srv, bool sync_made) {
    _n_http_room_free(srv);
    if (srv->listen) netw_close(&srv->listen);
    if (srv->ctx) SSL_CTX_free(srv->ctx);
    free(srv->queue);
    free(srv->threads);
    if (srv->ips) destroy_ht(&srv->ips);
    free(srv->addr);
    free(srv->port);
    free(srv->key_file);
    free(srv->cert_file);
    free(srv->spill_dir);
    if (sync_made) {
        pthread_cond_destroy(&srv->cond);
        pthread_mutex_destroy(&srv->lock);
    }
    free(srv);
}

/* The descriptors a server may hold at once with `waiting` as its
 * max_waiting: the waiting and the lingering (as many again), the queue,
 * the workers' hand-backs, the connections being served, the newcomers at a
 * full room's door, the parked answers (a socket and a file each), and the
 * rest of the process's. */
static rlim_t _fds_needed(size_t waiting, size_t workers) {
    return (rlim_t)(2 * waiting + 3 * workers + N_HTTP_SERVER_DOOR_WAITING + 2 * N_HTTP_SERVER_PARKED_MAX +
                    N_HTTP_SERVER_FD_RESERVE);
}

/* The max_waiting the server holds to: the configured one, else the
 * default. The soft descriptor limit is raised (within the hard one) when
 * the server could hold more connections than it allows; a default that
 * still does not fit shrinks to what does, so the room never promises
 * places that accept cannot give (it would fail with EMFILE instead). */
static size_t _waiting_for(const N_HTTP_SERVER_CONFIG *cfg) {
    size_t waiting = cfg->max_waiting ? cfg->max_waiting : N_HTTP_SERVER_WAITING_DEFAULT;
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return waiting;
    rlim_t need = _fds_needed(waiting, cfg->workers);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
        rlim_t old = lim.rlim_cur;
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > need ? need : lim.rlim_max;
        if (lim.rlim_cur > old && setrlimit(RLIMIT_NOFILE, &lim) == 0)
            n_log(LOG_INFO, "http server: descriptor limit raised from %llu to %llu", (unsigned long long)old,
                  (unsigned long long)lim.rlim_cur);
        else if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
            return waiting;
    }
    if (cfg->max_waiting || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= need) return waiting;
    rlim_t fixed = _fds_needed(0, cfg->workers);
    size_t fits = lim.rlim_cur > fixed ? (size_t)((lim.rlim_cur - fixed) / 2) : 0;
    if (fits < cfg->workers) fits = cfg->workers; /* the queue's worth, whatever the limit */
    if (fits < waiting) {
        n_log(LOG_NOTICE, "http server: %llu descriptors hold %zu waiting connections, not %zu",
              (unsigned long long)lim.rlim_cur, fits, waiting);
        waiting = fits;
    }
    return waiting;
}

/* The per-address table, sized for every connection the server can hold at
 * once: those waiting or lingering in the room and kept alive (room_cap),
 * plus the queue and the workers' own. FALSE (logged) without memory. */
static bool _ips_open(N_HTTP_SERVER *srv) {
    size_t room = srv->room ? srv->room_cap : srv->waiting_cap;
    srv->ips_cap = room + 2 * srv->cfg.workers;
    srv->ips = new_ht(srv->ips_cap);
    if (!srv->ips) n_log(LOG_ERR, "http server: no memory for its table of peer addresses");
    return srv->ips != NULL;
}

N_HTTP_SERVER *n_http_server_new(const N_HTTP_SERVER_CONFIG *cfg) {
    if (!_config_ok(cfg)) {
        n_log(LOG_ERR, "http server: invalid configuration");
        return NULL;
    }
    N_HTTP_SERVER *srv = NULL;
    Malloc(srv, N_HTTP_SERVER, 1);
    if (!srv) return NULL;
    new (&srv->stop) std::atomic<int>(0);
    new (&srv->room_on) std::atomic<int>(0);
    new (&srv->room_blocked) std::atomic<int>(0);
    new (&srv->room_asleep) std::atomic<int>(0);
    new (&srv->room_trusts) std::atomic<int>(0);
    new (&srv->nkept) std::atomic<size_t>(0);
    new (&srv->keep_watched) std::atomic<int>(0);
    new (&srv->keep_looks) std::atomic<uint64_t>(0);
    new (&srv->keep_armed_looks) std::atomic<uint64_t>(0);
    new (&srv->parked_all) std::atomic<size_t>(0);
    new (&srv->park_held) std::atomic<size_t>(0);
    new (&srv->spill_held) std::atomic<uint64_t>(0);
    srv->kep = -1;
    srv->kpoke = -1;
    new (&srv->counts) _http_counts{};
    srv->wake[0] = srv->wake[1] = -1;
    srv->ep = -1;
    srv->cfg = *cfg;
    /* an empty file name means no TLS, as NULL does */
    const char *key = _set(cfg->tls_key_file) ? cfg->tls_key_file : NULL;
    const char *cert = _set(cfg->tls_cert_file) ? cfg->tls_cert_file : NULL;
    const char *spill = _set(cfg->spill_dir) ? cfg->spill_dir : _set(getenv("TMPDIR")) ? getenv("TMPDIR") : "/tmp";
    if (!_dup(cfg->addr, &srv->addr) || !_dup(cfg->port, &srv->port) || !_dup(key, &srv->key_file) ||
        !_dup(cert, &srv->cert_file) || !_dup(spill, &srv->spill_dir)) {
        _release(srv, false);
        return NULL;
    }
    srv->cfg.addr = srv->addr;
    srv->cfg.port = srv->port;
    srv->cfg.tls_key_file = srv->key_file;
    srv->cfg.tls_cert_file = srv->cert_file;
    srv->cfg.spill_dir = srv->spill_dir;
    srv->parked_max = cfg->parked_bytes ? cfg->parked_bytes : N_HTTP_SERVER_PARKED_BYTES;
    srv->spill_max = cfg->spill_bytes ? cfg->spill_bytes : N_HTTP_SERVER_SPILL_BYTES;
    if (pthread_mutex_init(&srv->lock, NULL) != 0) {
        n_log(LOG_ERR, "http server: cannot create its lock");
        _release(srv, false);
        return NULL;
    }
    if (pthread_cond_init(&srv->cond, NULL) != 0) {
        n_log(LOG_ERR, "http server: cannot create its condition");
        pthread_mutex_destroy(&srv->lock);
        _release(srv, false);
        return NULL;
    }
    size_t workers = cfg->workers;
    Malloc(srv->queue, _http_waiting, workers);
    Malloc(srv->threads, pthread_t, workers);
    if (!srv->queue || !srv->threads) {
        _release(srv, true);
        return NULL;
    }
    if (srv->key_file) {
        srv->ctx = netw_ssl_server_ctx_new(srv->key_file, srv->cert_file);
        if (!srv->ctx) {
            _release(srv, true);
            return NULL;
        }
        /* a record is read with one receive rather than its header and its
         * body with one each; the connection code always asks TLS before it
         * waits on the socket, so bytes TLS holds are never waited for */
        SSL_CTX_set_read_ahead(srv->ctx, 1);
    }
    srv->waiting_cap = _waiting_for(&srv->cfg);
    srv->body_min_rate = cfg->body_min_rate ? cfg->body_min_rate : N_HTTP_SERVER_BODY_MIN_RATE;
    srv->write_min_rate = cfg->write_min_rate ? cfg->write_min_rate : N_HTTP_SERVER_WRITE_MIN_RATE;
    /* heads (and, with TLS, handshakes) are awaited in the room */
    _n_http_room_open(srv);
    if (cfg->max_per_ip != 0 && !_ips_open(srv)) {
        _release(srv, true);
        return NULL;
    }
    if (!netw_make_listening(&srv->listen, srv->addr, srv->port, N_HTTP_SERVER_BACKLOG, NETW_IP_ANY)) {
        n_log(LOG_ERR, "http server: cannot listen on %s:%s", srv->addr, srv->port);
        _release(srv, true);
        return NULL;
    }
    return srv;
}

void n_http_server_free(N_HTTP_SERVER **srv) {
    if (!srv || !*srv) return;
    _release(*srv, true);
    *srv = NULL;
}

void n_http_server_stop(N_HTTP_SERVER *srv) {
    if (srv) srv->stop.exchange(1);
}

void _n_http_server_count(N_HTTP_SERVER *srv, std::atomic<uint64_t> _http_counts::*field, int delta) {
    (srv->counts.*field).fetch_add((uint64_t)(int64_t)delta);
}

int n_http_server_stats(N_HTTP_SERVER *srv, N_HTTP_SERVER_STATS *out) {
    __n_assert(srv, return FALSE);
    __n_assert(out, return FALSE);
    const _http_counts &c = srv->counts;
    out->accepted = c.accepted.load();
    out->refused = c.refused.load();
    out->active = c.active.load();
    out->requests = c.requests.load();
    out->timeouts = c.timeouts.load();
    out->bad_requests = c.bad_requests.load();
    out->tls_failures = c.tls_failures.load();
    return TRUE;
}

size_t n_http_server_max_waiting(const N_HTTP_SERVER *srv) { return srv ? srv->waiting_cap : 0; }

int n_http_server_bound_port(const N_HTTP_SERVER *srv) {
    if (!srv || !srv->listen || srv->listen->link.sock < 0) return -1;
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getsockname(srv->listen->link.sock, (struct sockaddr *)&ss, &len) != 0) return -1;
    if (ss.ss_family == AF_INET) return ntohs(((struct sockaddr_in *)&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
    return -1;
}

void _n_http_server_set_thread_start(n_http_server_thread_start_fn fn) { g_thread_start.store(fn); }

/* ---- per-address counts (called under the lock) ---- */

/* The key of an address: at most 63 characters, "" for none. */
static void _slot_text(const char *ip, char out[N_HTTP_SERVER_IP_TEXT]) {
    snprintf(out, N_HTTP_SERVER_IP_TEXT, "%s", ip ? ip : "");
}

/* Takes one connection's share for ip: TRUE when the address may hold
 * another connection. A lookup by the address's hash: the accept thread
 * never walks every address under the lock the workers take. */
static bool _take_slot(N_HTTP_SERVER *srv, const char *ip) {
    char text[N_HTTP_SERVER_IP_TEXT];
    _slot_text(ip, text);
    HASH_NODE *node = ht_get_node(srv->ips, text);
    if (node) {
        if ((size_t)node->data.ival >= srv->cfg.max_per_ip) return false;
        node->data.ival++;
        return true;
    }
    /* never reached while the server holds no more than ips_cap connections;
     * a bound all the same, so a fault elsewhere cannot grow the table */
    if (srv->ips->nb_keys >= srv->ips_cap) {
        n_log(LOG_ERR, "http server: the table of peer addresses is full");
        return false;
    }
    if (!ht_put_int(srv->ips, text, 1)) {
        n_log(LOG_ERR, "http server: no memory to count the connections of %s", text);
        return false;
    }
    return true;
}

void _n_http_server_release_slot(N_HTTP_SERVER *srv, const char *ip) {
    if (srv->cfg.max_per_ip == 0) return;
    char text[N_HTTP_SERVER_IP_TEXT];
    _slot_text(ip, text);
    HASH_NODE *node = ht_get_node(srv->ips, text);
    if (!node) return;
    if (--node->data.ival <= 0) ht_remove(srv->ips, text);
}

/* ---- accepting ---- */

void _n_http_server_say_busy(N_HTTP_SERVER *srv, NETWORK *netw) {
    _n_http_server_count(srv, &_http_counts::refused, 1);
    n_log(LOG_DEBUG, "http server: connection from %s refused", n_or_null(netw->link.ip));
    /* One try, never a wait: the accept thread must not be held by a peer
     * that does not read. A TLS client could not read plain text anyway. */
    if (!srv->ctx && netw->link.sock >= 0)
        (void)send(netw->link.sock, BUSY_REPLY, sizeof(BUSY_REPLY) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void _n_http_server_refuse(N_HTTP_SERVER *srv, NETWORK *netw) {
    _n_http_server_say_busy(srv, netw);
    netw_close(&netw);
}

/* Queues an accepted connection for the workers (through the room on a
 * plain server), or turns it away. */
static void _admit(N_HTTP_SERVER *srv, NETWORK *netw) {
    bool room = srv->room_on.load();
    pthread_mutex_lock(&srv->lock);
    srv->counts.accepted++;
    bool ok = (room || srv->qlen + srv->qheld < srv->cfg.workers) && !srv->stop.load();
    bool slot = ok && srv->cfg.max_per_ip != 0;
    if (slot) ok = _take_slot(srv, netw->link.ip);
    if (ok && !room) {
        /* a handshake's deadline counts from the accept, not from the
         * moment a worker takes the connection */
        long long shake = srv->ctx ? _n_http_deadline(n_time_monotonic_msec(), srv->cfg.handshake_timeout_ms) : 0;
        _http_waiting w = {netw, 0, shake, 0, 0};
        _n_http_server_queue_push(srv, &w);
        pthread_mutex_unlock(&srv->lock);
        pthread_cond_signal(&srv->cond); /* after the unlock: the woken worker takes the lock next */
        return;
    }
    pthread_mutex_unlock(&srv->lock);
    if (ok && _n_http_room_admit(srv, netw)) return;
    if (ok && slot) {
        pthread_mutex_lock(&srv->lock);
        _n_http_server_release_slot(srv, netw->link.ip);
        pthread_mutex_unlock(&srv->lock);
    }
    _n_http_server_refuse(srv, netw);
}

/* The accept errors that say the process or the system is out of
 * descriptors or memory: the listener stays readable, so accepting again at
 * once would spin. */
static bool _resource_error(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

/* ---- workers ---- */

void _n_http_server_queue_push(N_HTTP_SERVER *srv, const _http_waiting *w) {
    _http_waiting *at = &srv->queue[(srv->qhead + srv->qlen) % srv->cfg.workers];
    *at = *w;
    at->queued_at = n_time_monotonic_msec();
    srv->qlen++;
}

bool _n_http_server_claim_cut(N_HTTP_SERVER *srv, long long now, bool stalled) {
    pthread_mutex_lock(&srv->lock);
    /* the connections that have waited for a worker: the queue's, oldest
     * first, and the room's ready ones that find it full */
    size_t waiting = 0;
    long long oldest = 0;
    for (size_t k = 0; k < srv->qlen; k++) {
        long long waited = now - srv->queue[(srv->qhead + k) % srv->cfg.workers].queued_at;
        if (waited < N_HTTP_SERVER_SHORT_MS) break;
        if (k == 0) oldest = waited;
        waiting++;
    }
    if (srv->room_blocked.load() && waiting == srv->qlen) waiting += srv->ready_len;
    /* a peer judged over the long span goes only once the stalled ones,
     * looked at every wait slice, have had their turn */
    bool turn = stalled || oldest >= N_HTTP_SERVER_SHORT_MS + N_HTTP_SERVER_STALL_MS;
    bool cut = turn && waiting > srv->cuts_owed;
    if (cut) srv->cuts_owed++;
    pthread_mutex_unlock(&srv->lock);
    return cut;
}

/* The oldest queued connection, taken off the queue: FALSE when the queue
 * is empty. The caller holds srv->lock. */
static bool _queue_take(N_HTTP_SERVER *srv, _http_waiting *out) {
    if (srv->qlen == 0) return false;
    *out = srv->queue[srv->qhead];
    memset(&srv->queue[srv->qhead], 0, sizeof(*out));
    srv->takes++;
    /* a worker came free for one that waited: one cut fewer is owed */
    if (srv->cuts_owed > 0) srv->cuts_owed--;
    srv->qhead = (srv->qhead + 1) % srv->cfg.workers;
    srv->qlen--;
    return true;
}

size_t _n_http_server_hold_places(N_HTTP_SERVER *srv, size_t want) {
    pthread_mutex_lock(&srv->lock);
    size_t open = srv->cfg.workers - srv->qlen - srv->qheld;
    size_t held = want < open ? want : open;
    srv->qheld += held;
    pthread_mutex_unlock(&srv->lock);
    return held;
}

void _n_http_server_release_places(N_HTTP_SERVER *srv, size_t n) {
    if (n == 0) return;
    pthread_mutex_lock(&srv->lock);
    srv->qheld -= n;
    pthread_mutex_unlock(&srv->lock);
}

void _n_http_server_queue_held(N_HTTP_SERVER *srv, const _http_waiting *w) {
    pthread_mutex_lock(&srv->lock);
    srv->qheld--;
    _n_http_server_queue_push(srv, w);
    pthread_mutex_unlock(&srv->lock);
}

void _n_http_server_queue_help(N_HTTP_SERVER *srv, long long now) {
    if (now - srv->help_seen_at < _HS_KEEP_HELP_MS) return;
    pthread_mutex_lock(&srv->lock);
    size_t stuck = srv->qlen > 0 && srv->takes == srv->help_seen_takes ? srv->qlen : 0;
    srv->help_seen_takes = srv->takes;
    pthread_mutex_unlock(&srv->lock);
    srv->help_seen_at = now;
    for (size_t k = 0; k < stuck; k++) pthread_cond_signal(&srv->cond);
}

void _n_http_server_wake_for_queue(N_HTTP_SERVER *srv, size_t wake, bool poke) {
    if (poke) _n_http_keep_poke(srv);
    for (size_t k = poke ? 1 : 0; k < wake; k++) pthread_cond_signal(&srv->cond);
}

void _n_http_server_worker_blocks(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    /* the last awake one hands the parked set to the accept thread, as one
     * going to sleep does, unless a worker waits on it, and wakes others
     * for what it queued: nobody awake is left to take it */
    bool last = --srv->awake == 0;
    size_t wake = last ? srv->qlen : 0;
    if (wake > srv->keep_target) wake = srv->keep_target;
    bool poke = wake > 0 && srv->pollers > 0;
    bool hand = last && srv->pollers == 0;
    pthread_mutex_unlock(&srv->lock);
    _n_http_server_wake_for_queue(srv, wake, poke);
    if (hand) _n_http_keep_watch(srv);
}

void _n_http_server_worker_resumes(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    srv->awake++;
    pthread_mutex_unlock(&srv->lock);
}

static void *_worker(void *arg) {
    N_HTTP_SERVER *srv = static_cast<N_HTTP_SERVER *>(arg);
    /* failed writes raise SIGPIPE on this thread only: keep it pending here
     * (the connection code drains it) instead of letting it end the process */
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, NULL);
    char *buf = NULL;
    Malloc(buf, char, N_HTTP_SERVER_READ_BUF + 1);
    if (!buf) return NULL;
    pthread_mutex_lock(&srv->lock);
    srv->awake++;
    for (;;) {
        _http_waiting w;
        bool taken = _queue_take(srv, &w);
        if (!taken && !srv->stop.load()) {
            /* before sleeping: a kept-alive connection whose next head has
             * come is served by this awake worker, not by a woken one. With
             * more workers awake than CPUs the others look and this one
             * sleeps: each awake worker holds the connections it took, and
             * more of them than CPUs wait for one to run on */
            bool look = srv->awake <= srv->keep_target;
            pthread_mutex_unlock(&srv->lock);
            size_t have = 0;
            if (look && _n_http_keep_take(srv, &w, buf, &have, 0)) {
                _n_http_server_serve_taken(srv, &w, buf, have);
                pthread_mutex_lock(&srv->lock);
                continue;
            }
            pthread_mutex_lock(&srv->lock);
            taken = _queue_take(srv, &w);
            if (!taken && !srv->stop.load() && srv->kpoke >= 0 && srv->room_on.load() &&
                srv->pollers < srv->keep_target) {
                /* idle, it waits on the parked connections themselves (as
                 * many as the CPUs do): a head that comes wakes it, not the
                 * accept thread that would queue it and wake a worker; the
                 * queue pokes it */
                srv->awake--;
                srv->pollers++;
                pthread_mutex_unlock(&srv->lock);
                have = 0;
                /* counted awake again once its wait ends */
                bool got = _n_http_keep_take(srv, &w, buf, &have, N_HTTP_SERVER_WAIT_SLICE_MS);
                pthread_mutex_lock(&srv->lock);
                if (srv->stop.load()) _n_http_keep_poke(srv); /* the next waiting one sees it too */
                if (got) {
                    pthread_mutex_unlock(&srv->lock);
                    _n_http_server_serve_taken(srv, &w, buf, have);
                    pthread_mutex_lock(&srv->lock);
                }
                continue;
            }
            if (!taken && !srv->stop.load()) {
                /* the last to sleep hands the set to the accept thread;
                 * while others are awake they look at it, and an accept
                 * thread watching meanwhile would take heads they are
                 * about to serve through the slower room */
                bool last = --srv->awake == 0;
                pthread_mutex_unlock(&srv->lock);
                if (last) _n_http_keep_watch(srv);
                pthread_mutex_lock(&srv->lock);
                while (srv->qlen == 0 && srv->calls == 0 && !srv->stop.load())
                    pthread_cond_wait(&srv->cond, &srv->lock);
                if (srv->qlen == 0 && srv->calls > 0) srv->calls--; /* called to look at kep */
                srv->awake++;
                continue;
            }
        }
        if (!taken) break;
        /* a connection coming back from the room (kept alive, or between
         * two flights of its handshake) was counted when it was first
         * taken: it stays active until it closes */
        if (!w.active) srv->counts.active++;
        pthread_mutex_unlock(&srv->lock);
        _n_http_room_queue_freed(srv);
        _n_http_server_serve_taken(srv, &w, buf, 0);
        pthread_mutex_lock(&srv->lock);
    }
    srv->awake--;
    pthread_mutex_unlock(&srv->lock);
    free(buf);
    return NULL;
}

/* Wakes and joins the started workers, then closes what is still queued. */
static void _wind_down(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    pthread_cond_broadcast(&srv->cond);
    pthread_mutex_unlock(&srv->lock);
    if (srv->kpoke >= 0) _n_http_keep_poke(srv); /* each waiting one pokes the next */
    for (size_t i = 0; i < srv->nb_threads; i++) pthread_join(srv->threads[i], NULL);
    srv->nb_threads = 0;
    for (;;) {
        pthread_mutex_lock(&srv->lock);
        _http_waiting w;
        bool taken = _queue_take(srv, &w);
        if (taken) _n_http_server_release_slot(srv, w.netw->link.ip);
        pthread_mutex_unlock(&srv->lock);
        if (!taken) break;
        _n_http_keep_forget(srv, w.keep_rec, w.keep_gen);
        free(w.pre);
        netw_close(&w.netw);
        if (w.active) srv->counts.active--;
    }
    if (srv->room_on.load()) _n_http_room_empty(srv);
}

void _n_http_server_accept_ready(N_HTTP_SERVER *srv, bool *starved) {
    /* a bounded batch: the room's connections are watched between batches */
    for (int i = 0; i < N_HTTP_SERVER_ACCEPT_BATCH && !srv->stop.load(); i++) {
        /* only while one is pending: the accept's own wait is never used */
        struct pollfd p = {srv->listen->link.sock, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        int err = 0;
        NETWORK *netw = netw_accept_from_ex(srv->listen, 0, 0, 1, &err);
        if (!netw) {
            if (_resource_error(err)) {
                if (!*starved) n_log(LOG_WARNING, "http server: accept failed: %s", strerror(err));
                *starved = true;
                usleep(NETW_ACCEPT_POOL_ERROR_PAUSE_USEC);
            }
            return;
        }
        *starved = false;
        _admit(srv, netw);
    }
}

int n_http_server_run(N_HTTP_SERVER *srv) {
    __n_assert(srv, return FALSE);
    __n_assert(srv->listen, return FALSE);
    /* the workers inherit this thread's CPUs: as many busy ones as those
     * serve the parked connections' requests */
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    size_t ncpu = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? (size_t)CPU_COUNT(&cpus) : 1;
    srv->keep_target = ncpu < 1 ? 1 : ncpu;
    int started_all = TRUE;
    for (size_t i = 0; i < srv->cfg.workers; i++) {
        n_http_server_thread_start_fn start = g_thread_start.load();
        if ((start ? start : pthread_create)(&srv->threads[i], NULL, _worker, srv) != 0) {
            n_log(LOG_ERR, "http server: cannot start worker %zu", i);
            srv->stop.exchange(1);
            started_all = FALSE;
            break;
        }
        srv->nb_threads++;
    }
    bool starved = false; /* inside an episode of resource errors: logged once */
    /* this thread writes parked answers: a write to a peer gone raises
     * SIGPIPE, kept pending here (and drained) rather than ending the
     * process; the caller's mask comes back at the end */
    sigset_t pipe_set, old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    bool masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask) == 0;
    if (srv->room && _n_http_room_start(srv)) srv->room_on.store(1);
    while (!srv->stop.load()) {
        if (srv->room_on.load()) {
            _n_http_room_round(srv, &starved);
            continue;
        }
        int err = 0;
        NETWORK *netw = netw_accept_from_ex(srv->listen, 0, 0, N_HTTP_SERVER_WAIT_SLICE_MS, &err);
        if (!netw) {
            if (_resource_error(err)) {
                if (!starved) n_log(LOG_WARNING, "http server: accept failed: %s", strerror(err));
                starved = true;
                /* the backlog waits for a descriptor to come free; short
                 * enough that a stop is still seen at once */
                usleep(NETW_ACCEPT_POOL_ERROR_PAUSE_USEC);
            }
            continue;
        }
        starved = false;
        _admit(srv, netw);
    }
    _wind_down(srv);
    if (masked) {
        _n_http_drain_sigpipe();
        pthread_sigmask(SIG_SETMASK, &old_mask, NULL);
    }
    return started_all;
}
