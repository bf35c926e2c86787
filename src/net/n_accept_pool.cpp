/* The accept pool: threads that loop on netw_accept_from_ex against one
 * listener and pass each connection to a callback, counting what happens. */
#include "vaskoro/n_accept_pool.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <new>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_time.h"

namespace {

void count(NETW_ACCEPT_POOL *pool, size_t NETW_ACCEPT_POOL_STATS::*field) {
    pthread_mutex_lock(&pool->stats_lock);
    pool->stats.*field += 1;
    pthread_mutex_unlock(&pool->stats_lock);
}

bool running(NETW_ACCEPT_POOL *pool) { return pool->state.load() == NETW_ACCEPT_POOL_RUNNING; }

bool out_of_descriptors(int retval) { return retval == EMFILE || retval == ENFILE; }

/* Counts one failure for want of a descriptor; only the first of an episode
 * is logged. Thousands of identical lines a second would bury the one that
 * says what happened, and fill the disk the process is short of. */
void starved(NETW_ACCEPT_POOL *pool, int retval) {
    pool->out_of_fds_failures++;
    if (pool->out_of_fds.exchange(1) == 0) {
        n_log(LOG_ERR, "accept pool thread: accept error, retval=%d", retval);
        n_log(LOG_ERR,
              "accept pool: out of descriptors; accepts pause and retry, further failures are "
              "counted until one succeeds");
    }
}

/* An accept returned without failing for want of a descriptor: the episode,
 * if one was on, is over. */
void fed(NETW_ACCEPT_POOL *pool) {
    if (pool->out_of_fds.load() == 0 || pool->out_of_fds.exchange(0) == 0) return;
    size_t failures = pool->out_of_fds_failures.exchange(0);
    n_log(LOG_NOTICE, "accept pool: descriptors available again after %zu failed accepts",
          failures);
}

void *accept_thread(void *arg) {
    NETW_ACCEPT_POOL *pool = static_cast<NETW_ACCEPT_POOL *>(arg);
    __n_assert(pool && pool->server && pool->callback, return NULL);
    count(pool, &NETW_ACCEPT_POOL_STATS::active_threads);
    unsigned int pause = NETW_ACCEPT_POOL_ERROR_PAUSE_USEC;
    while (running(pool)) {
        int retval = 0;
        NETWORK *netw = netw_accept_from_ex(pool->server, 0, 0, pool->accept_timeout, &retval);
        if (pool->after_accept) pool->after_accept(pool, pool->after_accept_user);
        if (!running(pool)) {
            /* the pool is ending: nobody would own this connection */
            if (netw) netw_close(&netw);
            break;
        }
        if (netw || retval == 0 || retval == EAGAIN) {
            fed(pool);
            pause = NETW_ACCEPT_POOL_ERROR_PAUSE_USEC;
        }
        if (netw) {
            count(pool, &NETW_ACCEPT_POOL_STATS::total_accepted);
            pool->callback(netw, pool->user_data);
        } else if (retval == 0 || retval == EAGAIN) {
            count(pool, &NETW_ACCEPT_POOL_STATS::total_timeouts);
            if (pool->accept_timeout == -1) u_sleep(NETW_ACCEPT_POOL_POLL_USEC);
        } else if (out_of_descriptors(retval)) {
            count(pool, &NETW_ACCEPT_POOL_STATS::total_errors);
            starved(pool, retval);
            /* every thread would fail again at once: wait longer each time
             * while the shortage lasts */
            u_sleep(pause);
            pause = pause * 2 > NETW_ACCEPT_POOL_ERROR_PAUSE_MAX_USEC
                        ? NETW_ACCEPT_POOL_ERROR_PAUSE_MAX_USEC
                        : pause * 2;
        } else if (retval != EINTR) {
            count(pool, &NETW_ACCEPT_POOL_STATS::total_errors);
            n_log(LOG_ERR, "accept pool thread: accept error, retval=%d", retval);
            u_sleep(NETW_ACCEPT_POOL_ERROR_PAUSE_USEC);
        }
    }
    pthread_mutex_lock(&pool->stats_lock);
    if (pool->stats.active_threads > 0) pool->stats.active_threads--;
    pthread_mutex_unlock(&pool->stats_lock);
    return NULL;
}

void join_first(NETW_ACCEPT_POOL *pool, size_t n) {
    for (size_t i = 0; i < n; i++) pthread_join(pool->accept_threads[i], NULL);
}

}  // namespace

NETW_ACCEPT_POOL *netw_accept_pool_create(NETWORK *server, size_t nb_threads, int accept_timeout,
                                          netw_accept_callback_t callback, void *user_data) {
    __n_assert(server, return NULL);
    __n_assert(callback, return NULL);
    if (nb_threads == 0) {
        n_log(LOG_ERR, "netw_accept_pool_create: nb_threads must be > 0");
        return NULL;
    }
    NETW_ACCEPT_POOL *pool = new (std::nothrow) NETW_ACCEPT_POOL();
    if (!pool) {
        n_log(LOG_ERR, "netw_accept_pool_create: cannot allocate the pool");
        return NULL;
    }
    if (pthread_mutex_init(&pool->stats_lock, NULL) != 0) {
        n_log(LOG_ERR, "netw_accept_pool_create: failed to init stats mutex");
        delete pool;
        return NULL;
    }
    Malloc(pool->accept_threads, pthread_t, nb_threads);
    if (!pool->accept_threads) {
        n_log(LOG_ERR, "netw_accept_pool_create: failed to allocate thread array");
        pthread_mutex_destroy(&pool->stats_lock);
        delete pool;
        return NULL;
    }
    pool->server = server;
    pool->nb_accept_threads = nb_threads;
    pool->callback = callback;
    pool->user_data = user_data;
    pool->accept_timeout = accept_timeout;
    pool->state.store(NETW_ACCEPT_POOL_IDLE);
    return pool;
}

int netw_accept_pool_start(NETW_ACCEPT_POOL *pool) {
    __n_assert(pool, return FALSE);
    uint32_t state = pool->state.load();
    if (state != NETW_ACCEPT_POOL_IDLE && state != NETW_ACCEPT_POOL_STOPPED) {
        n_log(LOG_ERR, "netw_accept_pool_start: pool is not idle or stopped (state=%u)", state);
        return FALSE;
    }
    if (pool->accept_timeout > 0 && pool->server->link.is_blocking) netw_set_blocking(pool->server, 0);
    pthread_mutex_lock(&pool->stats_lock);
    pool->stats = NETW_ACCEPT_POOL_STATS{};
    clock_gettime(CLOCK_MONOTONIC, &pool->stats.start_time);
    pthread_mutex_unlock(&pool->stats_lock);
    pool->state.store(NETW_ACCEPT_POOL_RUNNING);
    for (size_t i = 0; i < pool->nb_accept_threads; i++) {
        int e = pthread_create(&pool->accept_threads[i], NULL, accept_thread, pool);
        if (e != 0) {
            n_log(LOG_ERR, "netw_accept_pool_start: failed to create thread %zu: %s", i,
                  N_ERRTEXT(e).str);
            pool->state.store(NETW_ACCEPT_POOL_STOPPING);
            if (pool->server->link.sock != INVALID_SOCKET) shutdown(pool->server->link.sock, SHUT_RDWR);
            join_first(pool, i);
            pool->state.store(NETW_ACCEPT_POOL_STOPPED);
            return FALSE;
        }
    }
    n_log(LOG_NOTICE, "accept pool started with %zu threads", pool->nb_accept_threads);
    return TRUE;
}

int netw_accept_pool_stop(NETW_ACCEPT_POOL *pool) {
    __n_assert(pool, return FALSE);
    uint32_t state = pool->state.load();
    if (state != NETW_ACCEPT_POOL_RUNNING) {
        n_log(LOG_WARNING, "netw_accept_pool_stop: pool is not running (state=%u)", state);
        return FALSE;
    }
    n_log(LOG_NOTICE, "accept pool: stop requested");
    pool->state.store(NETW_ACCEPT_POOL_STOPPING);
    /* a thread blocked in accept returns once the listener is shut down */
    if (pool->server->link.sock != INVALID_SOCKET) shutdown(pool->server->link.sock, SHUT_RDWR);
    return TRUE;
}

int netw_accept_pool_wait(NETW_ACCEPT_POOL *pool, int /*timeout_sec*/) {
    __n_assert(pool, return FALSE);
    uint32_t state = pool->state.load();
    if (state == NETW_ACCEPT_POOL_IDLE || state == NETW_ACCEPT_POOL_STOPPED) return TRUE;
    if (state == NETW_ACCEPT_POOL_RUNNING) {
        n_log(LOG_WARNING, "netw_accept_pool_wait: pool still running, calling stop first");
        netw_accept_pool_stop(pool);
    }
    join_first(pool, pool->nb_accept_threads);
    pool->state.store(NETW_ACCEPT_POOL_STOPPED);
    n_log(LOG_NOTICE, "accept pool: all threads joined");
    return TRUE;
}

int netw_accept_pool_get_stats(NETW_ACCEPT_POOL *pool, NETW_ACCEPT_POOL_STATS *stats) {
    __n_assert(pool, return FALSE);
    __n_assert(stats, return FALSE);
    pthread_mutex_lock(&pool->stats_lock);
    *stats = pool->stats;
    pthread_mutex_unlock(&pool->stats_lock);
    return TRUE;
}

int netw_accept_pool_destroy(NETW_ACCEPT_POOL **pool) {
    __n_assert(pool, return FALSE);
    __n_assert(*pool, return FALSE);
    NETW_ACCEPT_POOL *p = *pool;
    uint32_t state = p->state.load();
    if (state == NETW_ACCEPT_POOL_RUNNING || state == NETW_ACCEPT_POOL_STOPPING) {
        n_log(LOG_WARNING, "netw_accept_pool_destroy: pool still active, stopping and waiting");
        if (state == NETW_ACCEPT_POOL_RUNNING) netw_accept_pool_stop(p);
        netw_accept_pool_wait(p, 0);
    }
    pthread_mutex_destroy(&p->stats_lock);
    free(p->accept_threads);
    delete p;
    *pool = NULL;
    return TRUE;
}
