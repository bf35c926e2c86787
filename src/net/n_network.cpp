/* The connection record: construction with its defaults, the state word and
 * the flag bits of netw_set, the code names, and the record's final release
 * that closing ends with. */
#include "vaskoro/n_network.h"

#include <endian.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "vaskoro/n_reactor.h"

namespace {

/* Every socket the engine creates or accepts gets FD_CLOEXEC while this is
 * on; set from any thread. */
std::atomic<int> g_close_on_exec{0};

// One row pairs a code's value with its spelling. The names are string literals, so a pointer
// handed out from here stays valid for the whole run and is not to be freed.
struct CodeName {
    int value;
    const char *name;
};

// Both lookups scan from the top and the first match wins. Values are compared whole, not bit by
// bit, so a mix of flags has a name only if the mix itself equals a row.
const CodeName k_code_names[] = {
    {NETW_CLIENT, "NETW_CLIENT"},
    {NETW_SERVER, "NETW_SERVER"},
    {NETW_RESTART_TIMER, "NETW_RESTART_TIMER"},
    {NETW_EMPTY_SENDBUF, "NETW_EMPTY_SENDBUF"},
    {NETW_EMPTY_RECVBUF, "NETW_EMPTY_RECVBUF"},
    {NETW_RUN, "NETW_RUN"},
    {NETW_EXIT_ASKED, "NETW_EXIT_ASKED"},
    {NETW_EXITED, "NETW_EXITED"},
    {NETW_ERROR, "NETW_ERROR"},
    {NETW_ENCRYPT_NONE, "NETW_ENCRYPT_NONE"},
    {NETW_ENCRYPT_OPENSSL, "NETW_ENCRYPT_OPENSSL"},
    {NETW_THR_ENGINE_STARTED, "NETW_THR_ENGINE_STARTED"},
    {NETW_THR_ENGINE_STOPPED, "NETW_THR_ENGINE_STOPPED"},
    {NETW_DESTROY_RECVBUF, "NETW_DESTROY_RECVBUF"},
    {NETW_DESTROY_SENDBUF, "NETW_DESTROY_SENDBUF"},
    {NETW_COMPRESSED_ZLIB, "NETW_COMPRESSED_ZLIB"},
    {NETW_COMPRESSED_LZ4, "NETW_COMPRESSED_LZ4"},
};

/* Which of the record's synchronisation objects exist, so a failed
 * construction destroys exactly those. */
struct InitDone {
    bool sendbolt = false;
    bool recvbolt = false;
    bool eventbolt = false;
    bool errors_lock = false;
    bool ssl_io_lock = false;
    bool recv_arrived = false;
    bool send_blocker = false;
};

// No thread may hold or wait on these objects any more. It serves a half-built record in netw_new
// as well as the final release.
void destroy_sync(NETWORK *netw, const InitDone &done) {
    if (done.sendbolt) pthread_mutex_destroy(&netw->sendbolt);
    if (done.recvbolt) pthread_mutex_destroy(&netw->recvbolt);
    if (done.eventbolt) pthread_mutex_destroy(&netw->eventbolt);
    if (done.errors_lock) pthread_mutex_destroy(&netw->netw_errors_lock);
    if (done.ssl_io_lock) pthread_mutex_destroy(&netw->ssl_io_lock);
    if (done.recv_arrived) pthread_cond_destroy(&netw->recv_arrived);
    if (done.send_blocker) sem_destroy(&netw->send_blocker);
}

// Runs before the locks exist, which is fine because no other thread knows the record yet. Fields
// not set here keep calloc's zero; the release relies on that for lists not yet created.
void set_defaults(NETWORK *netw) {
    netw->nb_pending = -1;
    netw->mode = -1;
    netw->user_id = -1;
    netw->nb_running_threads = 0;
    /* the record came zeroed from calloc; begin the atomic's life properly */
    new (&netw->state) std::atomic<uint32_t>(NETW_EXITED);
    new (&netw->recv_thread_ended) std::atomic<int>(0);
    new (&netw->send_lost) std::atomic<int>(0);
    netw->threaded_engine_status = NETW_THR_ENGINE_STOPPED;
    netw->compress_mode = NETW_COMPRESS_ZLIB;
    // Zero is a valid descriptor, so the zeroed record needs this marker; netw_close skips its
    // socket steps when it finds it.
    netw->link.sock = INVALID_SOCKET;
    netw->link.ip = NULL;
    netw->link.port = NULL;
    netw->link.rhost = NULL;
    netw->link.connect_rp = NULL;
    netw->link.is_blocking = 1;
    netw->addr_infos_loaded = 0;
    // With no pause the send thread batches queued frames into one write; a positive value makes
    // it send one frame at a time and sleep after each.
    netw->send_queue_consecutive_wait = 0;
    netw->so_reuseaddr = -1;
    netw->so_keepalive = -1;
    netw->tcpnodelay = -1;
    netw->so_sndbuf = -1;
    netw->so_rcvbuf = -1;
    netw->so_sndtimeo = -1;
    netw->so_rcvtimeo = -1;
    netw->so_linger = -1;
    netw->transport_type = NETW_TRANSPORT_TCP;
    netw->crypto_mode = 0;
    netw->crypto_algo = NETW_ENCRYPT_NONE;
    // netw_close waits only for values of at least 1, so -1 here and in the next two fields means
    // no wait at all.
    netw->deplete_queues_timeout = -1;
    netw->deplete_socket_timeout = -1;
    netw->wait_close_timeout = -1;
    netw->handshake_timeout = 0;
    netw->key = NULL;
    netw->certificate = NULL;
    netw->method = NULL;
    netw->ctx = NULL;
    netw->ssl = NULL;
    // The engine compares these pointers with the plain TCP functions to choose gather writes and
    // read-ahead, so replacing one also changes the path its frames take.
    netw->send_data = &send_data;
    netw->recv_data = &recv_data;
    netw->send_data_once = &send_data_once;
    netw->recv_data_once = &recv_data_once;
}

}  // namespace

// Failure is undone in two ways: until every synchronisation object exists, only those recorded in
// done are destroyed; after that the ordinary release does it. The caller gets a complete record
// or NULL.
NETWORK *netw_new(size_t send_list_limit, size_t recv_list_limit) {
    NETWORK *netw = NULL;
    Malloc(netw, NETWORK, 1);
    if (!netw) return NULL;
    set_defaults(netw);

    InitDone done;
    bool ok = true;
    if (pthread_mutex_init(&netw->sendbolt, NULL) != 0) {
        n_log(LOG_ERR, "Error initializing netw -> sendbolt");
        ok = false;
    } else {
        done.sendbolt = true;
    }
    // The first failure clears ok, which skips every later step and leads to the single clean-up
    // below.
    if (ok) {
        if (pthread_mutex_init(&netw->recvbolt, NULL) != 0) {
            n_log(LOG_ERR, "Error initializing netw -> recvbolt");
            ok = false;
        } else {
            done.recvbolt = true;
        }
    }
    if (ok) {
        if (pthread_mutex_init(&netw->eventbolt, NULL) != 0) {
            n_log(LOG_ERR, "Error initializing netw -> eventbolt");
            ok = false;
        } else {
            done.eventbolt = true;
        }
    }
    if (ok) {
        if (pthread_mutex_init(&netw->netw_errors_lock, NULL) != 0) {
            n_log(LOG_ERR, "Error initializing netw -> netw_errors_lock");
            ok = false;
        } else {
            done.errors_lock = true;
        }
    }
    if (ok) {
        if (pthread_mutex_init(&netw->ssl_io_lock, NULL) != 0) {
            n_log(LOG_ERR, "Error initializing netw -> ssl_io_lock");
            ok = false;
        } else {
            done.ssl_io_lock = true;
        }
    }
    if (ok) {
        /* timed waits count on the monotonic clock, which no clock change
         * moves */
        pthread_condattr_t attr;
        bool made = pthread_condattr_init(&attr) == 0;
        if (made) {
            // wait_for_arrival builds its absolute deadline from CLOCK_MONOTONIC, so the condition
            // must use the same clock or the deadline would be measured against an unrelated time.
            made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                   pthread_cond_init(&netw->recv_arrived, &attr) == 0;
            // An initialised condition no longer depends on its attributes, so they go at once,
            // whether or not the steps above succeeded.
            pthread_condattr_destroy(&attr);
        }
        if (!made) {
            n_log(LOG_ERR, "Error initializing netw -> recv_arrived");
            ok = false;
        } else {
            done.recv_arrived = true;
        }
    }
    if (ok) {
        // Starts at zero, so the send thread sleeps until a message is queued or a stopping state
        // is set.
        if (sem_init(&netw->send_blocker, 0, 0) != 0) {
            n_log(LOG_ERR, "Error initializing netw -> send_blocker");
            ok = false;
        } else {
            done.send_blocker = true;
        }
    }
    if (!ok) {
        // _netw_release_record cannot be used yet: it locks and destroys all the objects,
        // including those that were never made.
        destroy_sync(netw, done);
        free(netw);
        return NULL;
    }

    netw->recv_buf = new_generic_list(recv_list_limit);
    if (!netw->recv_buf) {
        n_log(LOG_ERR, "Error when creating receive list with %zu item limit", recv_list_limit);
        _netw_release_record(&netw);
        return NULL;
    }
    netw->send_buf = new_generic_list(send_list_limit);
    if (!netw->send_buf) {
        n_log(LOG_ERR, "Error when creating send list with %zu item limit", send_list_limit);
        _netw_release_record(&netw);
        return NULL;
    }
    netw->pools = new_generic_list(MAX_LIST_ITEMS);
    if (!netw->pools) {
        n_log(LOG_ERR, "Error when creating pools list");
        _netw_release_record(&netw);
        return NULL;
    }
    return netw;
}

// Frees memory only: it neither stops threads nor closes the socket nor frees TLS objects, so
// netw_close does all that first. The caller's pointer is cleared to keep it from dangling.
int _netw_release_record(NETWORK **netw_ptr) {
    __n_assert(netw_ptr && (*netw_ptr), return FALSE);
    NETWORK *netw = *netw_ptr;

    FreeNoLog(netw->link.ip);
    FreeNoLog(netw->link.port);
    if (netw->link.rhost) {
        freeaddrinfo(netw->link.rhost);
        netw->link.rhost = NULL;
    }
    netw->link.connect_rp = NULL;
    FreeNoLog(netw->key);
    FreeNoLog(netw->certificate);
    /* the pools are not owned: destroying the list frees only its nodes */
    if (netw->pools) list_destroy(&netw->pools);
    // Going through netw_set drops the lists under their locks and takes unread payloads out of
    // the reactor's total. It needs live mutexes, so it must come before destroy_sync.
    netw_set(netw, NETW_DESTROY_RECVBUF | NETW_DESTROY_SENDBUF);
    FreeNoLog(netw->recv_ahead);

    InitDone all;
    all.sendbolt = all.recvbolt = all.eventbolt = all.errors_lock = all.ssl_io_lock = all.recv_arrived =
        all.send_blocker = true;
    destroy_sync(netw, all);
    free(netw);
    *netw_ptr = NULL;
    return TRUE;
}

/* The received payloads leave the reactor's total they count in, if any
 * (recvbolt held): they are about to be dropped. */
static void uncount_received(NETWORK *netw) {
    n_reactor_recv_total *t = netw->reactor_recv_total;
    if (!t) return;
    // Must run before the list and recv_queued_bytes are reset, as both are read here. With a
    // total of 900 bytes in 5 frames and 300 bytes in 2 frames queued here, 600 bytes in 3 frames
    // remain.
    t->bytes -= netw->recv_queued_bytes;
    t->frames -= netw->recv_buf ? (size_t)netw->recv_buf->nb_items : 0;
}

// Handles each bit present in flag: queues first, then mode, state and engine status under
// eventbolt. One lock is released before the next is taken, so callers must hold none of them.
int netw_set(NETWORK *netw, int flag) {
    __n_assert(netw, return FALSE);

    if (flag & NETW_EMPTY_SENDBUF) {
        pthread_mutex_lock(&netw->sendbolt);
        // Emptying keeps the list usable, whereas destroying it below clears the pointer, after
        // which pushes are refused.
        if (netw->send_buf) list_empty(netw->send_buf);
        pthread_mutex_unlock(&netw->sendbolt);
    }
    if (flag & NETW_EMPTY_RECVBUF) {
        pthread_mutex_lock(&netw->recvbolt);
        uncount_received(netw);
        if (netw->recv_buf) list_empty(netw->recv_buf);
        netw->recv_queued_bytes = 0;
        pthread_mutex_unlock(&netw->recvbolt);
    }
    if (flag & NETW_DESTROY_SENDBUF) {
        pthread_mutex_lock(&netw->sendbolt);
        if (netw->send_buf) list_destroy(&netw->send_buf);
        pthread_mutex_unlock(&netw->sendbolt);
    }
    if (flag & NETW_DESTROY_RECVBUF) {
        pthread_mutex_lock(&netw->recvbolt);
        // If the same call also emptied the queue, this subtracts zero, so nothing is uncounted
        // twice.
        uncount_received(netw);
        if (netw->recv_buf) list_destroy(&netw->recv_buf);
        netw->recv_queued_bytes = 0;
        pthread_mutex_unlock(&netw->recvbolt);
    }

    pthread_mutex_lock(&netw->eventbolt);
    if (flag & NETW_CLIENT) netw->mode = NETW_CLIENT;
    if (flag & NETW_SERVER) netw->mode = NETW_SERVER;
    /* one state at a time: the last present of this order wins */
    static const uint32_t state_order[] = {NETW_RUN, NETW_EXITED, NETW_ERROR, NETW_EXIT_ASKED};
    for (uint32_t st : state_order) {
        // The store replaces the whole word instead of adding a bit: NETW_RUN | NETW_ERROR leaves
        // NETW_ERROR, and adding NETW_EXIT_ASKED leaves that one.
        if ((uint32_t)flag & st) netw->state.store(st);
    }
    if (flag & NETW_THR_ENGINE_STARTED) netw->threaded_engine_status = NETW_THR_ENGINE_STARTED;
    if (flag & NETW_THR_ENGINE_STOPPED) netw->threaded_engine_status = NETW_THR_ENGINE_STOPPED;
    pthread_mutex_unlock(&netw->eventbolt);

    /* a sleeping send thread must wake to see that it has to stop */
    if (flag & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR)) sem_post(&netw->send_blocker);
    return TRUE;
}

// Either output may be NULL when the caller does not want it. Reading both under eventbolt keeps
// them a matching pair while netw_set or the engine's stop changes them.
int netw_get_state(NETWORK *netw, uint32_t *state, int *thr_engine_status) {
    if (!netw) {
        n_log(LOG_ERR, "Can't get status of a NULL network");
        return FALSE;
    }
    pthread_mutex_lock(&netw->eventbolt);
    if (state) *state = netw->state.load();
    if (thr_engine_status) *thr_engine_status = netw->threaded_engine_status;
    pthread_mutex_unlock(&netw->eventbolt);
    return TRUE;
}

int netw_set_compression_mode(NETWORK *netw, int mode) {
    __n_assert(netw, return FALSE);
    // The cast turns a negative mode into a huge number, -1 into 4294967295, so one comparison
    // rejects both ends of the range.
    if ((unsigned int)mode > NETW_COMPRESS_LZ4) {
        n_log(LOG_ERR, "netw_set_compression_mode: unknown mode %d", mode);
        return FALSE;
    }
    netw->compress_mode = mode;
    return TRUE;
}

// Returns the previous setting, so a caller can restore it later. Any non-zero value is stored as
// 1.
int netw_set_close_on_exec(int on) { return g_close_on_exec.exchange(on ? 1 : 0); }

int netw_get_close_on_exec(void) { return g_close_on_exec.load(); }

// Returns NULL for an unknown value, so callers that print the result must guard against it, as
// the engine does with n_or_null.
const char *__netw_code_type__toString(int value) {
    for (const CodeName &c : k_code_names) {
        if (c.value == value) return c.name;
    }
    return NULL;
}

int __netw_code_type__fromString(const char *str) { return __netw_code_type__fromStringEx(str, 0); }

// index skips characters of the table's names, not of str: with index 5, "RUN" matches "NETW_RUN".
// The rest must match exactly, case included.
int __netw_code_type__fromStringEx(const char *str, int index) {
    if (!str || index < 0) return __NETW_CODE_TYPE_INVALID;
    for (const CodeName &c : k_code_names) {
        /* a skip longer than the name would point past its terminator */
        if ((size_t)index > strlen(c.name)) continue;
        if (strcmp(str, c.name + index) == 0) return c.value;
    }
    return __NETW_CODE_TYPE_INVALID;
}

int __netw_code_type__isValid(int value) { return __netw_code_type__toString(value) ? TRUE : FALSE; }

// A NULL string is simply not valid, because the lookup answers it with the invalid code.
int __netw_code_type__isStringValid(const char *str) {
    return __netw_code_type__fromString(str) != __NETW_CODE_TYPE_INVALID ? TRUE : FALSE;
}

// Puts the most significant byte first: on a little-endian host with 64-bit size_t, 1 becomes
// 0x0100000000000000. ntohst reverses it.
size_t htonst(size_t value) { return (size_t)htobe64((uint64_t)value); }

size_t ntohst(size_t value) { return (size_t)be64toh((uint64_t)value); }

// The result points into sa and lives only as long as it does. Any family other than AF_INET is
// read as IPv6, so the caller must pass one of those two.
void *get_in_addr(struct sockaddr *sa) {
    __n_assert(sa, return NULL);
    if (sa->sa_family == AF_INET) return &(((struct sockaddr_in *)sa)->sin_addr);
    return &(((struct sockaddr_in6 *)sa)->sin6_addr);
}

// Linux sockets need no process-wide start-up, so the arguments are ignored and the call succeeds
// whatever they are.
int netw_init_wsa(int mode, int v1, int v2) {
    (void)mode;
    (void)v1;
    (void)v2;
    return TRUE;
}
