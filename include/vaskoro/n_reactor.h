/* Vaskoro network engine: the event reactor. One thread serves many
 * non-blocking connections through epoll with the threaded engine's frames;
 * the application still queues payloads with netw_add_msg and takes them
 * with netw_get_msg. A connection is either registered here or runs the
 * threaded engine, never both. Server side only. */
#ifndef VASKORO_N_REACTOR_H
#define VASKORO_N_REACTOR_H

#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"

/* Events taken per wait, and the wait's limit (ms): the sweep of closing
 * connections runs at least this often. */
#define N_REACTOR_MAX_EVENTS 64
#define N_REACTOR_WAIT_MSEC 1000
/* Bytes read per receive call. */
#define N_REACTOR_READ_CHUNK 4096
/* The receive hold: a connection whose unread payloads reach this many, or
 * this many bytes, is not read until its owner has taken them back under
 * half of both. The peer's further sends wait in the sockets (its own send
 * then blocks), so a peer that sends faster than its owner reads can
 * neither fill the memory nor keep the loop reading it while others wait. */
#define N_REACTOR_RECV_HOLD_FRAMES 4096
#define N_REACTOR_RECV_HOLD_BYTES (4u << 20)
/* The receive hold in total, the defaults of n_reactor_set_recv_total: what
 * all the connections of one reactor hold together, unread payloads and the
 * payloads being read. The hold of each alone lets a thousand peers take
 * gigabytes between them; this bound keeps them to about this much however
 * many they are.
 * - Past half of either bound the reactor is under pressure: it reads a
 *   connection N_REACTOR_READ_CHUNK_TIGHT bytes at a time, and holds one
 *   that holds its share or more (a quarter of the bound over the
 *   connections registered) as one past its own hold is, until its owner
 *   has taken its payloads back under its share or the pressure is over.
 *   Connections that hold little (a player's few requests) are read on.
 * - Past the bound itself (many connections each within its share, or a
 *   payload being read that is larger than the others), the connection that
 *   holds the most is ended (NETW_ERROR, a warning logged), then the next,
 *   until the total is back under it. A frame longer than the bytes' bound
 *   cannot be received. The default is twice the largest payload the
 *   engine's own tests send whole (32 MiB), so one such payload alone never
 *   puts the reactor under pressure. */
#define N_REACTOR_RECV_TOTAL_BYTES (64u << 20)
#define N_REACTOR_RECV_TOTAL_FRAMES 32768
/* Bytes read per receive call while the reactor is under pressure: a
 * connection takes little past its share before it is held. */
#define N_REACTOR_READ_CHUNK_TIGHT 256
/* Connections the sweep detaches per pass. */
#define N_REACTOR_SWEEP_BATCH 64
/* Step of n_reactor_close_netw_sync's wait (microseconds). */
#define N_REACTOR_CLOSE_STEP_USEC 1000

/* What a reactor's connections hold together, and its bounds; the owners'
 * threads count their takes under each connection's recvbolt. */
typedef struct n_reactor_recv_total {
    std::atomic<size_t> max_bytes;  /* the bounds (n_reactor_set_recv_total) */
    std::atomic<size_t> max_frames;
    std::atomic<size_t> bytes;      /* unread payload bytes, and partial payloads' */
    std::atomic<size_t> frames;     /* unread payloads */
    std::atomic<size_t> conns;      /* connections counted in (registered) */
} n_reactor_recv_total;

/* TRUE when one connection that holds `frames` unread payloads of `bytes`
 * bytes is to be held for the total t: past half of a bound, it holds its
 * share of it or more. FALSE for a NULL t. */
static inline bool n_reactor_recv_heavy(const n_reactor_recv_total *t, size_t frames, size_t bytes) {
    if (!t) return false;
    size_t conns = t->conns.load(std::memory_order_relaxed);
    if (conns == 0) conns = 1;
    size_t max_b = t->max_bytes.load(std::memory_order_relaxed);
    size_t max_f = t->max_frames.load(std::memory_order_relaxed);
    size_t share_b = max_b / 4 / conns, share_f = max_f / 4 / conns;
    if (share_b == 0) share_b = 1;
    if (share_f == 0) share_f = 1;
    return (t->bytes.load(std::memory_order_relaxed) >= max_b / 2 && bytes >= share_b) ||
           (t->frames.load(std::memory_order_relaxed) >= max_f / 2 && frames >= share_f);
}

/* netw's own receive hold (n_reactor_set_recv_hold), or the default;
 * under its recvbolt. */
static inline size_t n_reactor_hold_frames(const NETWORK *netw) {
    return netw->reactor_hold_frames ? netw->reactor_hold_frames : N_REACTOR_RECV_HOLD_FRAMES;
}
static inline size_t n_reactor_hold_bytes(const NETWORK *netw) {
    return netw->reactor_hold_bytes ? netw->reactor_hold_bytes : N_REACTOR_RECV_HOLD_BYTES;
}

/* TRUE when a held netw, `frames` payloads unread, may be read again: back
 * under half its own hold, and under its share of the total while the
 * reactor is under pressure. Under its recvbolt. */
static inline bool n_reactor_hold_released(const NETWORK *netw, size_t frames) {
    return frames <= n_reactor_hold_frames(netw) / 2 && netw->recv_queued_bytes <= n_reactor_hold_bytes(netw) / 2 &&
           !n_reactor_recv_heavy(netw->reactor_recv_total, frames, netw->recv_queued_bytes);
}

typedef struct n_reactor {
    int epoll_fd;
    int stop_efd; /* event counter, epoll data 1 */
    int wake_efd; /* event counter, epoll data 2 */
    int stop_requested;
    LIST *registered; /* NETWORK * of registered connections, not owned */
    pthread_mutex_t registered_lock;
    std::atomic<long long> events_processed;
    std::atomic<long long> writes_partial;
    std::atomic<long long> reads_partial;
    std::atomic<long long> fds_registered;
    std::atomic<long long> fds_unregistered;
    std::atomic<long long> wake_signals;
    std::atomic<long long> wake_walks;
    std::atomic<long long> wake_walk_visits;
    std::atomic<long long> wake_walk_drains;
    std::atomic<long long> frames_delivered; /* payloads handed to a receive list */
    LIST *dirty_pending; /* connections that queued payloads since the last walk */
    pthread_mutex_t dirty_lock;
    /* 1 while n_reactor_run's loop runs, changed under run_lock: a closing
     * owner that finds it 0 detaches its connection itself instead of
     * waiting for a loop that will not come. */
    int running;
    pthread_mutex_t run_lock;
    /* Connections detached during the current batch, acknowledged to their
     * owners only after it (loop thread only). */
    LIST *pending_acks;
    n_reactor_recv_total recv_total;
    std::atomic<long long> recv_total_holds; /* connections held for the total */
    std::atomic<long long> recv_total_ends;  /* connections ended for it */
} n_reactor;

/* A copy of the counters, in the reactor's order. */
typedef struct n_reactor_stats {
    long long events_processed;
    long long writes_partial;
    long long reads_partial;
    long long fds_registered;
    long long fds_unregistered;
    long long wake_signals;
    long long wake_walks;
    long long wake_walk_visits;
    long long wake_walk_drains;
    long long frames_delivered;
    long long recv_total_bytes;  /* held now by all the connections together */
    long long recv_total_frames;
    long long recv_total_holds;
    long long recv_total_ends;
} n_reactor_stats;

/* A new reactor (epoll set with its stop and wake counters), or NULL with
 * the failure logged and nothing left open. The hint is not used. */
n_reactor *n_reactor_new(int max_fds_hint);

/* Closes the descriptors, detaches the connections still registered (they
 * stay open, their owners close them), frees, sets *reactor to NULL. Only
 * after the loop has ended. Ignores NULL. */
void n_reactor_destroy(n_reactor **reactor);

/* Runs the event loop in the calling thread until n_reactor_stop (the batch
 * in hand is finished) or a failed wait (logged). */
void n_reactor_run(n_reactor *reactor);
/* n_reactor_run as a thread body (arg: the reactor); returns NULL. */
void *n_reactor_run_thread_entry(void *arg);

/* Asks the loop to end after its current batch; any thread, cannot fail. */
void n_reactor_stop(n_reactor *reactor);

/* Puts netw (blocking or not, plain or TLS) under the reactor: non-blocking
 * socket, single-call I/O members, fresh read and write state. 1; 0 (logged)
 * for NULL arguments, a connection already registered, one whose threaded
 * engine runs, or a socket the epoll set refuses. Any thread. */
int n_reactor_register(n_reactor *reactor, NETWORK *netw);

/* Detaches netw (its socket stays open) and acknowledges it to the owner.
 * For a stopped reactor or the reactor thread; application threads end a
 * connection with netw_close. Nothing for a connection not registered. */
void n_reactor_unregister(n_reactor *reactor, NETWORK *netw);

/* Called by netw_add_msg after queuing for a registered connection, and by
 * netw_get_msg once a held connection may be read again: lists it for the
 * next wake walk (once per walk), which sends what is queued and reads what
 * the hold kept waiting, and wakes the loop. Any thread. */
void n_reactor_notify_send(NETWORK *netw);

/* Asks the loop to do what n_reactor_close_netw_sync does, without waiting
 * for it: a thread ending many connections asks for all of them first, and
 * each netw_close after finds most already done instead of waiting for the
 * loop one connection at a time. Nothing for a detached connection. */
void n_reactor_close_netw_ask(NETWORK *netw);

/* Called by netw_close for a connection that was ever registered: asks the
 * loop to flush what the socket takes, half-close and detach it, and waits
 * until it has. Returns at once for a detached connection; when the loop is
 * not running (stopped, or its wait failed) detaches the connection itself. */
void n_reactor_close_netw_sync(NETWORK *netw);

/* Sets the receive hold in total (see N_REACTOR_RECV_TOTAL_BYTES): the
 * unread bytes and payloads all the connections may hold together; 0 for
 * either gives its default. Any thread, at any time (it applies from the
 * next read). NULL reactor: nothing. */
void n_reactor_set_recv_total(n_reactor *reactor, size_t max_bytes, size_t max_frames);

/* Sets netw's own receive hold: its reading stops once its unread payloads
 * reach max_frames or max_bytes, until its owner takes them back under half
 * of both (0 for either: N_REACTOR_RECV_HOLD_*, the default). A hold under
 * N_REACTOR_READ_CHUNK bytes is read N_REACTOR_READ_CHUNK_TIGHT bytes at a
 * time, so a flood of small frames overshoots it by a few frames, not by a
 * whole read's worth. A server keeps a peer it knows nothing of yet to a
 * few requests this way, and raises the hold once the peer has shown who
 * it is: what a flooder sends past the hold waits in its own socket, not
 * in this process. Any thread, before or after n_reactor_register; a hold
 * raised above what a held connection keeps unread has it read again.
 * NULL netw: nothing. */
void n_reactor_set_recv_hold(NETWORK *netw, size_t max_frames, size_t max_bytes);

/* Copies the counters into *out; all zeros for a NULL reactor; nothing for
 * a NULL out. */
void n_reactor_get_stats(const n_reactor *reactor, n_reactor_stats *out);

/* Accepts one connection from listener with netw_accept_from_ex and
 * registers it: the connection (owned by the caller, who ends it with
 * netw_close), or NULL with *retval: 22 for a NULL reactor (nothing
 * accepted), the accept's code, or 5 when registering failed (the new
 * connection is closed). */
NETWORK *netw_accept_into_reactor(NETWORK *listener, size_t send_list_limit,
                                  size_t recv_list_limit, int blocking, n_reactor *reactor,
                                  int *retval);

/* ---- internal: the read state machine without socket or thread ---- */

/* Results of n_reactor_feed. */
#define N_REACTOR_FEED_MORE 0  /* go on reading */
#define N_REACTOR_FEED_QUIT 1  /* the peer's quit word: the connection ends */
#define N_REACTOR_FEED_FATAL -1 /* oversized frame or no memory: it ends */

/* Feeds n received bytes of netw's stream through the frame state machine,
 * delivering each complete payload (decompressed) to netw's receive list.
 * reactor may be NULL (no counters). Bytes after a quit word are dropped. */
int n_reactor_feed(n_reactor *reactor, NETWORK *netw, const char *buf, size_t n);

/* Frees a partial read payload and the frame being written, and resets the
 * read and write state of netw. */
void n_reactor_reset_io_state(NETWORK *netw);

#endif
