/* Vaskoro network engine: the accept pool. A fixed number of threads accept
 * on one listening connection at once and hand each accepted connection to
 * a user callback, with counters of accepted connections, errors and
 * time-outs. Server side only. */
#ifndef VASKORO_N_ACCEPT_POOL_H
#define VASKORO_N_ACCEPT_POOL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "vaskoro/n_network.h"

/* Pool states. */
#define NETW_ACCEPT_POOL_IDLE 0
#define NETW_ACCEPT_POOL_RUNNING 1
#define NETW_ACCEPT_POOL_STOPPING 2
#define NETW_ACCEPT_POOL_STOPPED 3

/* How long a thread pauses after an accept error (out of descriptors, say)
 * before it tries again, so the threads neither spin nor flood the log.
 * While the process stays out of descriptors the pause doubles after each
 * failure up to the longest pause: a pending client is not dropped (it waits
 * in the backlog), and a descriptor given back is used within that time. */
#define NETW_ACCEPT_POOL_ERROR_PAUSE_USEC 10000
#define NETW_ACCEPT_POOL_ERROR_PAUSE_MAX_USEC 160000
/* Pause of a non-blocking pool (accept_timeout -1) between empty tries. */
#define NETW_ACCEPT_POOL_POLL_USEC 1000

/* Receives each accepted connection and owns it from then on. Runs on the
 * pool's threads, several at once. */
typedef void (*netw_accept_callback_t)(NETWORK *netw, void *user_data);

typedef struct NETW_ACCEPT_POOL_STATS {
    size_t total_accepted;
    size_t total_errors;
    size_t total_timeouts;
    size_t active_threads;
    struct timespec start_time; /* monotonic time of the last start */
} NETW_ACCEPT_POOL_STATS;

typedef struct NETW_ACCEPT_POOL NETW_ACCEPT_POOL;

/* Called by a pool thread between an accept that returned and its check of
 * the state (tests use it to stop the pool at that moment). */
typedef void (*netw_accept_pool_seam_t)(NETW_ACCEPT_POOL *pool, void *user_data);

struct NETW_ACCEPT_POOL {
    NETWORK *server; /* the listener, not owned */
    size_t nb_accept_threads;
    pthread_t *accept_threads; /* owned */
    netw_accept_callback_t callback;
    void *user_data;
    int accept_timeout; /* > 0 ms per wait, -1 non-blocking, 0 blocking */
    /* written by the controlling thread, read by the pool's threads */
    std::atomic<uint32_t> state;
    NETW_ACCEPT_POOL_STATS stats;
    pthread_mutex_t stats_lock;
    netw_accept_pool_seam_t after_accept; /* NULL in production */
    void *after_accept_user;
    /* An "out of descriptors" episode (EMFILE, ENFILE): from the first such
     * failure of any thread to the next accept that returns without one. The
     * episode is logged once at its start and once at its end with the
     * failures it counted, not once per failed try. */
    std::atomic<int> out_of_fds;
    std::atomic<size_t> out_of_fds_failures;
};

/* A new idle pool on server, or NULL (logged): NULL server or callback,
 * nb_threads 0, no memory or mutex. The listener is not owned. */
NETW_ACCEPT_POOL *netw_accept_pool_create(NETWORK *server, size_t nb_threads, int accept_timeout,
                                          netw_accept_callback_t callback, void *user_data);

/* Zeroes the counters and starts the threads. TRUE; FALSE (logged) when
 * the pool is not idle or stopped, or a thread cannot be made (those made
 * are joined and the pool is stopped). With accept_timeout > 0 the listener
 * becomes non-blocking, so a thread that loses the race for a client times
 * out instead of blocking. */
int netw_accept_pool_start(NETW_ACCEPT_POOL *pool);

/* Asks the threads to end and shuts the listener down so that a blocked
 * accept returns (the listener then needs renewing before a restart). TRUE
 * when the pool was running; FALSE with a warning otherwise. */
int netw_accept_pool_stop(NETW_ACCEPT_POOL *pool);

/* Joins the threads (stopping a running pool first, with a warning); the
 * pool is then stopped. timeout_sec is not used. TRUE; FALSE for NULL. */
int netw_accept_pool_wait(NETW_ACCEPT_POOL *pool, int timeout_sec);

/* Copies the counters. TRUE; FALSE for NULL arguments. */
int netw_accept_pool_get_stats(NETW_ACCEPT_POOL *pool, NETW_ACCEPT_POOL_STATS *stats);

/* Stops and joins an active pool (one warning), frees it, *pool = NULL.
 * The listener stays open. TRUE; FALSE for NULL. */
int netw_accept_pool_destroy(NETW_ACCEPT_POOL **pool);

#endif
