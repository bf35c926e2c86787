/* The threaded connection engine: a send thread frames (and maybe compresses)
 * the queued N_STRs and writes them whole, many frames to a write when it
 * does not pause between them; a receive thread cuts frames out of what it
 * reads ahead and appends them to the receive list, waking a waiting reader.
 * Both stop through the quit word. */
#include "vaskoro/n_network_engine.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_reactor.h"
#include "vaskoro/n_time.h"

/* The reactor serves connections registered with it; it is linked in only by
 * programs that use it, so its wake-up is reached through a weak reference. */
void n_reactor_notify_send(NETWORK *netw) __attribute__((weak));

namespace {

/* Stand-in text for the "network" argument of the engine's messages. */
const char *const k_net_status = "socket error";
/* Receive thread code for a state that was NETW_ERROR at the top of its loop. */
const int k_code_state_error = 666;
/* Send thread codes. */
const int k_send_code_frame = 1;
const int k_send_code_quit = 4;
/* Receive thread code for a payload the receive list refused. */
const int k_recv_code_list_full = 6;

const char *ip_text(const NETWORK *netw) { return netw->link.ip ? netw->link.ip : "NULL"; }

const char *state_name(uint32_t state) { return n_or_null(__netw_code_type__toString((int)state)); }

/* A test's stand-in for the wait between polls of netw_wait_msg; NULL: the
 * real wait on the connection's arrivals. */
std::atomic<NETW_WAIT_SLEEP_FN> g_wait_sleep{nullptr};
std::atomic<void *> g_wait_sleep_user{nullptr};

/* Wakes every netw_wait_msg waiting between polls on netw. */
void wake_waiters(NETWORK *netw) {
    pthread_mutex_lock(&netw->recvbolt);
    pthread_cond_broadcast(&netw->recv_arrived);
    pthread_mutex_unlock(&netw->recvbolt);
}

/* Waits up to secs + usecs for something to read on netw: returns early
 * when a payload is waiting or arrives, or the receive thread has ended and
 * said so in the state word. Checked and waited under recvbolt, so no
 * wake-up is missed. */
void wait_for_arrival(NETWORK *netw, unsigned int secs, unsigned int usecs) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)secs + (time_t)(usecs / 1000000);
    deadline.tv_nsec += (long)(usecs % 1000000) * 1000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&netw->recvbolt);
    /* a wake-up with nothing to show for it (a spurious one) waits on: a
     * caller counting its waits, as netw_wait_msg counts its time-out, then
     * counts time that has passed */
    for (;;) {
        const bool waiting = netw->recv_buf && netw->recv_buf->nb_items > 0;
        const bool ended = netw->recv_thread_ended.load() && netw->state.load() != NETW_RUN;
        if (waiting || ended ||
            pthread_cond_timedwait(&netw->recv_arrived, &netw->recvbolt, &deadline) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&netw->recvbolt);
}

/* The last step of both engine threads: a clean end (code 0) asks the
 * connection to exit, any other code marks it failed; then the thread counts
 * itself out and ends. */
[[noreturn]] void leave_thread(NETWORK *netw, int code) {
    netw_set(netw, code == 0 ? NETW_EXIT_ASKED : NETW_ERROR);
    /* a reader waiting between polls sees the end now */
    wake_waiters(netw);
    pthread_mutex_lock(&netw->eventbolt);
    netw->nb_running_threads--;
    pthread_mutex_unlock(&netw->eventbolt);
    pthread_exit(NULL);
}

[[noreturn]] void send_thread_end(NETWORK *netw, int code) {
    if (code == 0)
        n_log(LOG_DEBUG, "Socket %d: Sending thread exiting correctly", netw->link.sock);
    else
        NETW_FAIL(netw, "Socket %d (%s): Sending thread exiting with error %d !", netw->link.sock,
                  ip_text(netw), code);
    leave_thread(netw, code);
}

[[noreturn]] void recv_thread_end(NETWORK *netw, int code) {
    /* before the state changes, so a waiter that sees the stopping state
     * also sees that nothing more will arrive */
    netw->recv_thread_ended.store(1);
    if (code == 0)
        n_log(LOG_DEBUG, "Socket %d (%s): Receive thread exiting correctly", netw->link.sock,
              ip_text(netw));
    else
        NETW_FAIL(netw, "Socket %d (%s): Receive thread exiting with code %d !", netw->link.sock,
                  ip_text(netw), code);
    leave_thread(netw, code);
}

/* The send and receive queues are touched only under their own lock, list
 * pointer included (closing a connection clears it). A missing queue takes
 * nothing and yields nothing. */
int queue_push(pthread_mutex_t *bolt, LIST *const *queue, N_STR *msg) {
    pthread_mutex_lock(bolt);
    int ok = *queue ? list_push(*queue, msg, &free_nstr_ptr) : FALSE;
    pthread_mutex_unlock(bolt);
    return ok;
}

size_t queue_count(pthread_mutex_t *bolt, LIST *const *queue) {
    pthread_mutex_lock(bolt);
    size_t n = *queue ? (*queue)->nb_items : 0;
    pthread_mutex_unlock(bolt);
    return n;
}

/* Up to max payloads off the send list, under one lock, stopping before
 * the one that would take the batch past NETW_SEND_BATCH_BYTES (the first
 * is always taken). Items that cannot go out are dropped here, as each
 * would be on its own: no data or length 0 silently, an oversized one with
 * its message. The count kept in items. */
int take_payloads(NETWORK *netw, N_STR **items, int max) {
    N_STR *taken[NETW_SEND_BATCH_FRAMES];
    int n = 0;
    size_t bytes = 0;
    pthread_mutex_lock(&netw->sendbolt);
    while (n < max && netw->send_buf && netw->send_buf->nb_items > 0) {
        N_STR *head = (N_STR *)netw->send_buf->start->ptr;
        size_t frame_bytes = (head ? head->written : 0) + 8;
        if (n > 0 && bytes + frame_bytes > NETW_SEND_BATCH_BYTES) break;
        taken[n++] = list_shift(netw->send_buf, N_STR);
        bytes += frame_bytes;
    }
    pthread_mutex_unlock(&netw->sendbolt);

    int kept = 0;
    for (int i = 0; i < n; i++) {
        N_STR *payload = taken[i];
        if (!payload) continue;
        if (payload->length == 0 || !payload->data) {
            free_nstr(&payload);
            continue;
        }
        if (payload->written > NETW_MAX_SEND_PAYLOAD) {
            NETW_FAIL(netw, "discarded packet of size %zu which is greater than %u",
                      (size_t)payload->written, 4294967295u);
            free_nstr(&payload);
            continue;
        }
        items[kept++] = payload;
    }
    return kept;
}

/* Frames the count payloads (each compressed as chosen, under the state
 * word read at the thread's wake) and writes them whole, in order, with one
 * call: a gather write on plain TCP, one contiguous buffer through any
 * other member. Frees the payloads. 0 sent (or dropped for lack of memory),
 * -2 peer gone, -1 send error. */
ssize_t send_frames(NETWORK *netw, uint32_t state, N_STR **items, int count) {
    unsigned char headers[NETW_SEND_BATCH_FRAMES][8];
    struct iovec iov[2 * NETW_SEND_BATCH_FRAMES];
    int pieces = 0;
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        uint32_t flag = netw_frame_compress(netw->compress_mode, &items[i]);
        N_STR *msg = items[i];
        n_put_be32(headers[i], state | flag);
        n_put_be32(headers[i] + 4, (uint32_t)msg->written);
        iov[pieces++] = {headers[i], 8};
        if (msg->written) iov[pieces++] = {msg->data, msg->written};
        total += msg->written + 8;
    }

    ssize_t r;
    if (netw->send_data == &send_data) {
        r = send_data_vec(netw, iov, pieces);
    } else {
        unsigned char *frames = NULL;
        Malloc(frames, unsigned char, total);
        if (!frames) {
            NETW_FAIL(netw, "could not allocate %zu byte send frame, packet dropped", total);
            r = 0;
        } else {
            size_t at = 0;
            for (int i = 0; i < pieces; i++) {
                memcpy(frames + at, iov[i].iov_base, iov[i].iov_len);
                at += iov[i].iov_len;
            }
            r = netw->send_data(netw, (char *)frames, (uint32_t)total);
            free(frames);
        }
    }
    for (int i = 0; i < count; i++) free_nstr(&items[i]);
    if (r == -2) return -2;
    return r < 0 ? -1 : 0;
}

/* The next n bytes of the stream into out: first what the read-ahead holds,
 * then from the connection. Plain TCP reads the rest straight into out and,
 * in the same call, whatever has arrived behind it into the read-ahead. TLS
 * reads a rest up to half the read-ahead into it, with whatever else has
 * arrived, and a larger one straight into out. Other members (and a
 * read-ahead that could not be made) read exactly. n, or the member's -1 /
 * -2. */
ssize_t take_bytes(NETWORK *netw, char *out, size_t n) {
    size_t have = netw->recv_ahead_end - netw->recv_ahead_start;
    size_t from_ahead = have < n ? have : n;
    if (from_ahead) {
        memcpy(out, netw->recv_ahead + netw->recv_ahead_start, from_ahead);
        netw->recv_ahead_start += from_ahead;
    }
    size_t rest = n - from_ahead;
    if (rest == 0) return (ssize_t)n;
    netw->recv_ahead_start = netw->recv_ahead_end = 0;

    bool plain = netw->recv_data == &recv_data;
    bool tls = netw->recv_data == &recv_ssl_data;
    if ((plain || tls) && !netw->recv_ahead) netw->recv_ahead = (char *)malloc(NETW_RECV_AHEAD_SIZE);
    if (netw->recv_ahead && plain) {
        struct iovec iov[2] = {{out + from_ahead, rest}, {netw->recv_ahead, NETW_RECV_AHEAD_SIZE}};
        ssize_t r = recv_data_vec(netw, iov, 2, rest);
        if (r < 0) return r;
        netw->recv_ahead_end = (size_t)r - rest;
        return (ssize_t)n;
    }
    if (netw->recv_ahead && tls && rest <= NETW_RECV_AHEAD_SIZE / 2) {
        ssize_t r = recv_ssl_data_some(netw, netw->recv_ahead, (uint32_t)rest, NETW_RECV_AHEAD_SIZE);
        if (r < 0) return r;
        memcpy(out + from_ahead, netw->recv_ahead, rest);
        netw->recv_ahead_start = rest;
        netw->recv_ahead_end = (size_t)r;
        return (ssize_t)n;
    }
    ssize_t r = netw->recv_data(netw, out + from_ahead, (uint32_t)rest);
    return r < 0 ? r : (ssize_t)n;
}

/* True when bytes of the peer can be read without a wait: in the
 * read-ahead, in the TLS layer, or on the socket (its end included, which
 * the read then meets). */
bool bytes_waiting(NETWORK *netw) {
    if (netw->recv_ahead_end > netw->recv_ahead_start) return true;
    if (netw->recv_data == &recv_ssl_data && netw_ssl_has_pending(netw)) return true;
    struct pollfd p = {netw->link.sock, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

/* take_bytes as a payload reader (user: the connection). An empty frame
 * never comes here: the TLS members refuse a zero count, and that must not
 * end the receiver. */
ssize_t read_payload_bytes(void *user, char *out, size_t n) {
    return take_bytes(static_cast<NETWORK *>(user), out, n);
}

}  // namespace

/* ---------------- threads ---------------- */

void *netw_send_func(void *NET) {
    __n_assert(NET, return NULL);
    NETWORK *netw = (NETWORK *)NET;
    /* A positive pause after each frame (send_queue_consecutive_wait) is a
     * real sleep call; the kernel's default 50 µs timer slack would stretch
     * each of those by 50-80 µs. This thread needs no slack. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (;;) {
        while (sem_wait(&netw->send_blocker) != 0 && errno == EINTR) {
        }
        uint32_t state = netw->state.load();
        if (state & NETW_ERROR) send_thread_end(netw, k_code_state_error);
        if (state & NETW_EXITED) send_thread_end(netw, 0);
        if (state & NETW_EXIT_ASKED) {
            n_log(LOG_DEBUG, "%d Sending Quit !", netw->link.sock);
            unsigned char quit[4];
            n_put_be32(quit, NETW_EXIT_ASKED);
            ssize_t r = netw->send_data(netw, (char *)quit, 4);
            if (r < 0 && r != -2) {
                NETW_FAIL(netw, "Error when sending state QUIT on socket %d (%s), network: %s",
                          netw->link.sock, ip_text(netw), k_net_status);
                netw->send_lost.store(1);
                send_thread_end(netw, k_send_code_quit);
            }
            n_log(LOG_DEBUG, "%d Quit sent!", netw->link.sock);
            send_thread_end(netw, 0);
        }

        /* A pause between frames keeps one frame to a write; without one,
         * everything queued at this wake goes out together. */
        int pause = netw->send_queue_consecutive_wait;
        N_STR *items[NETW_SEND_BATCH_FRAMES];
        int count = take_payloads(netw, items, pause > 0 ? 1 : NETW_SEND_BATCH_FRAMES);
        if (count == 0) continue;
        ssize_t r = send_frames(netw, state, items, count);
        if (pause > 0) u_sleep((unsigned int)pause);
        if (r < 0) netw->send_lost.store(1);
        if (r == -2) send_thread_end(netw, 0);
        if (r < 0) {
            NETW_FAIL(netw, "Error when sending state %u on socket %d (%s), network: %s",
                      netw->state.load(), netw->link.sock, ip_text(netw), k_net_status);
            send_thread_end(netw, k_send_code_frame);
        }
    }
}

/* One big-endian word of a frame header into *word: NETW_FRAME_OK,
 * NETW_FRAME_PEER_GONE, or fail_code after reporting the failed read of
 * `what`. `waiting_for` names the word in the DEBUG line before the read. */
static int read_header_word(NETWORK *netw, const char *waiting_for, const char *what, int fail_code,
                            uint32_t *word) {
    n_log(LOG_DEBUG, "socket %d : waiting to receive %s", netw->link.sock, waiting_for);
    unsigned char bytes[4];
    ssize_t r = take_bytes(netw, (char *)bytes, 4);
    if (r == -2) return NETW_FRAME_PEER_GONE;
    if (r < 0) {
        NETW_FAIL(netw, "Error when receiving %s from socket %d (%s), net_status: %s", what,
                  netw->link.sock, ip_text(netw), k_net_status);
        return fail_code;
    }
    *word = n_get_be32(bytes);
    return NETW_FRAME_OK;
}

int netw_read_frame(NETWORK *netw, N_STR **payload) {
    __n_assert(payload, return 1);
    *payload = NULL;
    __n_assert(netw, return 1);
    SOCKET s = netw->link.sock;

    uint32_t state = 0;
    int code = read_header_word(netw, "status", "state", 1, &state);
    if (code != NETW_FRAME_OK) return code;
    if (state == NETW_EXIT_ASKED) {
        n_log(LOG_DEBUG, "socket %d : receiving order to QUIT !", s);
        return NETW_FRAME_QUIT;
    }

    uint32_t length = 0;
    code = read_header_word(netw, "next message nboctets", "nboctet", 2, &length);
    if (code != NETW_FRAME_OK) return code;

    N_STR *msg = NULL;
    Malloc(msg, N_STR, 1);
    if (!msg) {
        NETW_FAIL(netw,
                  "Error allocating received message struct from socket %d (%s), net_status: %s",
                  s, ip_text(netw), k_net_status);
        return 3;
    }
    if (length > NETW_MSG_MAX_FRAME_SIZE) {
        free(msg);
        NETW_FAIL(netw,
                  "Rejected oversized frame from socket %d (%s): length exceeds "
                  "NETW_MSG_MAX_FRAME_SIZE (%lu bytes)",
                  s, ip_text(netw), NETW_MSG_MAX_FRAME_SIZE);
        return 8;
    }

    n_log(LOG_DEBUG, "socket %d : %u octets to receive...", s, length);
    /* The length word is the peer's word only: the buffer grows with the
     * bytes that come, a read-ahead's worth at a time at first. */
    ssize_t failed = 0;
    msg->data = netw_payload_read(length, &read_payload_bytes, netw, &failed);
    if (!msg->data) {
        free(msg);
        if (failed == -2) return NETW_FRAME_PEER_GONE;
        if (failed < 0) {
            NETW_FAIL(netw, "Error when receiving data from socket %d (%s), net_status: %s", s,
                      ip_text(netw), k_net_status);
            return 5;
        }
        NETW_FAIL(netw,
                  "Error allocating received messages data array from socket %d (%s), "
                  "net_status: %s",
                  s, ip_text(netw), k_net_status);
        return 4;
    }
    msg->length = (size_t)length + 1;
    msg->written = length;

    const char *codec = NULL;
    if (!netw_frame_decompress(state, &msg, &codec)) {
        n_log(LOG_ERR, "socket %d : failed to decompress payload (%u bytes, codec=%s); dropping", s,
              length, codec);
        return 7;
    }
    *payload = msg;
    return NETW_FRAME_OK;
}

void *netw_recv_func(void *NET) {
    __n_assert(NET, return NULL);
    NETWORK *netw = (NETWORK *)NET;
    for (;;) {
        uint32_t state = netw->state.load();
        const int end_code = (state & NETW_ERROR) ? k_code_state_error : 0;
        /* A send that met the peer's end (a server closing on a client
         * still sending resets the connection) stops the connection, but
         * what the peer said before it went, the reason it ended us among
         * it, is taken first, as long as it is here already: nothing more
         * is waited for. */
        const bool draining = end_code != 0 || (state & (NETW_EXIT_ASKED | NETW_EXITED));
        if (draining && !(netw->send_lost.load() && bytes_waiting(netw))) recv_thread_end(netw, end_code);

        N_STR *msg = NULL;
        int code = netw_read_frame(netw, &msg);
        if (draining && code != NETW_FRAME_OK) recv_thread_end(netw, end_code);
        if (code == NETW_FRAME_QUIT || code == NETW_FRAME_PEER_GONE) recv_thread_end(netw, 0);
        if (code != NETW_FRAME_OK) recv_thread_end(netw, code);

        size_t written = msg->written;
        if (!netw_recv_push(netw, msg)) {
            /* the refused payload is ours still: free it rather than leak it */
            free_nstr(&msg);
            NETW_FAIL(netw, "Error adding receved message from socket %d (%s), net_status: %s",
                      netw->link.sock, ip_text(netw), k_net_status);
            recv_thread_end(netw, k_recv_code_list_full);
        }
        n_log(LOG_DEBUG, "socket %d : %u octets received !", netw->link.sock, (unsigned)written);
    }
}

/* ---------------- start / stop ---------------- */

int netw_start_thr_engine(NETWORK *netw) {
    __n_assert(netw, return FALSE);
    /* held until the end, so the new threads cannot count themselves down
     * before the start is complete */
    pthread_mutex_lock(&netw->eventbolt);
    if (netw->threaded_engine_status == NETW_THR_ENGINE_STARTED) {
        NETW_FAIL(netw, "THR Engine already started for network %p (%s)", (void *)netw,
                  ip_text(netw));
        pthread_mutex_unlock(&netw->eventbolt);
        return FALSE;
    }
    netw->recv_thread_ended.store(0);
    netw->send_lost.store(0);
    if (pthread_create(&netw->recv_thr, NULL, &netw_recv_func, netw) != 0) {
        NETW_FAIL(netw, "Unable to create recv_thread for network %p (%s)", (void *)netw,
                  ip_text(netw));
        pthread_mutex_unlock(&netw->eventbolt);
        return FALSE;
    }
    netw->nb_running_threads++;
    if (pthread_create(&netw->send_thr, NULL, &netw_send_func, netw) != 0) {
        NETW_FAIL(netw, "Unable to create send_thread for network %p (%s)", (void *)netw,
                  ip_text(netw));
        /* the receive thread may be waiting for eventbolt to count itself
         * down: release it before joining, then no thread of ours runs */
        pthread_mutex_unlock(&netw->eventbolt);
        pthread_cancel(netw->recv_thr);
        pthread_join(netw->recv_thr, NULL);
        pthread_mutex_lock(&netw->eventbolt);
        netw->nb_running_threads = 0;
        pthread_mutex_unlock(&netw->eventbolt);
        netw->recv_thread_ended.store(0);
        return FALSE;
    }
    netw->nb_running_threads++;
    netw->threaded_engine_status = NETW_THR_ENGINE_STARTED;
    pthread_mutex_unlock(&netw->eventbolt);
    return TRUE;
}

/* Step of the stopper's watch over the threads' count (microseconds). */
static const unsigned int k_stop_poll_usec = 1000;

/* Waits up to grace_msec for both engine threads to count themselves out
 * (the last thing each does before it exits). TRUE when they did. */
static bool wait_threads_counted_out(NETWORK *netw, int grace_msec) {
    const long long deadline = n_time_monotonic_msec() + grace_msec;
    for (;;) {
        pthread_mutex_lock(&netw->eventbolt);
        int running = netw->nb_running_threads;
        pthread_mutex_unlock(&netw->eventbolt);
        if (running <= 0) return true;
        if (n_time_monotonic_msec() >= deadline) return false;
        u_sleep(k_stop_poll_usec);
    }
}

int netw_stop_thr_engine(NETWORK *netw) {
    __n_assert(netw, return FALSE);
    n_log(LOG_DEBUG, "Network %d stop threads event", netw->link.sock);
    int status = 0;
    netw_get_state(netw, NULL, &status);
    if (status != NETW_THR_ENGINE_STARTED) {
        NETW_FAIL(netw, "Thread engine status already stopped for network %p", (void *)netw);
        return FALSE;
    }

    pthread_mutex_lock(&netw->eventbolt);
    netw->state.store(NETW_EXIT_ASKED);
    pthread_mutex_unlock(&netw->eventbolt);
    sem_post(&netw->send_blocker);

    n_log(LOG_DEBUG, "Network %d waits for send threads to stop", netw->link.sock);
    for (int i = 0; i < 10; i++) {
        sem_post(&netw->send_blocker);
        u_sleep(1000);
    }

    /* A silent peer or a dead link would hold the receive thread (and a
     * sender stuck on a full buffer) for ever: give both a grace, then shut
     * the socket down under them so their blocked calls return. The grace is
     * spent watching the threads count themselves out, then plain joins
     * follow: a timed join (pthread_clockjoin_np) is invisible to
     * ThreadSanitizer, which would call every stopped engine a thread leak. */
    if (!wait_threads_counted_out(netw, NETW_STOP_GRACE_MSEC)) {
        n_log(LOG_WARNING,
              "Network %d: engine threads still running %d ms after the quit word, shutting the "
              "socket down to end them",
              netw->link.sock, NETW_STOP_GRACE_MSEC);
        if (netw->link.sock != INVALID_SOCKET) shutdown(netw->link.sock, SHUT_RDWR);
    }
    pthread_join(netw->send_thr, NULL);
    n_log(LOG_DEBUG, "Network %d waits for recv threads to stop", netw->link.sock);
    pthread_join(netw->recv_thr, NULL);
    netw->recv_thread_ended.store(0);
    netw->send_lost.store(0);

    pthread_mutex_lock(&netw->eventbolt);
    netw->state.store(NETW_EXITED);
    netw->threaded_engine_status = NETW_THR_ENGINE_STOPPED;
    pthread_mutex_unlock(&netw->eventbolt);
    sem_post(&netw->send_blocker);
    n_log(LOG_DEBUG, "Network %d threads Stopped !", netw->link.sock);
    return TRUE;
}

/* ---------------- queues ---------------- */

/* Whatever sends for netw learns of a queued payload: the reactor it is
 * registered with, or the engine's send thread. */
static void wake_sender(NETWORK *netw) {
    /* the reactor's loop changes both fields while an owner thread queues */
    if (std::atomic_ref<int>(netw->reactor_mode).load() != 0 &&
        std::atomic_ref<void *>(netw->reactor_handle).load() && n_reactor_notify_send)
        n_reactor_notify_send(netw);
    else
        sem_post(&netw->send_blocker);
}

int netw_add_msg(NETWORK *netw, N_STR *msg) {
    __n_assert(netw, return FALSE);
    __n_assert(msg, return FALSE);
    __n_assert(msg->data, return FALSE);
    if (msg->length == 0) {
        NETW_FAIL(netw, "Empty messages are not supported. msg(%p)->length=%zu", (void *)msg,
                  (size_t)msg->length);
        return FALSE;
    }
    size_t written = msg->written;
    if (!queue_push(&netw->sendbolt, &netw->send_buf, msg)) return FALSE;

    wake_sender(netw);
    g_netw_bytes_sent.fetch_add((long long)written);
    return TRUE;
}

int netw_add_msg_ex(NETWORK *netw, char *str, unsigned int length) {
    __n_assert(netw, return FALSE);
    __n_assert(str, return FALSE);
    if (length == 0) return FALSE;
    N_STR *msg = NULL;
    Malloc(msg, N_STR, 1);
    if (!msg) return FALSE;
    msg->data = str;
    msg->length = length;
    msg->written = length;
    if (!queue_push(&netw->sendbolt, &netw->send_buf, msg)) {
        free(msg); /* the buffer stays the caller's */
        return FALSE;
    }
    wake_sender(netw);
    return TRUE;
}

int netw_recv_push(NETWORK *netw, N_STR *msg) {
    __n_assert(netw, return FALSE);
    __n_assert(msg, return FALSE);
    pthread_mutex_lock(&netw->recvbolt);
    int ok = netw->recv_buf ? list_push(netw->recv_buf, msg, &free_nstr_ptr) : FALSE;
    if (ok) {
        netw->recv_queued_bytes += msg->written;
        if (n_reactor_recv_total *t = netw->reactor_recv_total) {
            t->bytes += msg->written;
            t->frames++;
        }
        pthread_cond_broadcast(&netw->recv_arrived);
    }
    pthread_mutex_unlock(&netw->recvbolt);
    return ok;
}

N_STR *netw_get_msg(NETWORK *netw) {
    __n_assert(netw, return NULL);
    pthread_mutex_lock(&netw->recvbolt);
    N_STR *msg = netw->recv_buf ? list_shift(netw->recv_buf, N_STR) : NULL;
    bool resume = false;
    if (msg) {
        const size_t taken = std::min(netw->recv_queued_bytes, msg->written);
        netw->recv_queued_bytes -= taken;
        n_reactor_recv_total *t = netw->reactor_recv_total;
        if (t) {
            t->bytes -= taken;
            t->frames--;
        }
        /* a held connection is read again once its payloads are back
         * under half its own hold, and under its share of the total while
         * the reactor is under pressure (n_reactor.h) */
        const size_t frames = (size_t)netw->recv_buf->nb_items;
        if (netw->reactor_read_held && n_reactor_hold_released(netw, frames)) {
            netw->reactor_read_held = 0;
            netw->reactor_read_resume = 1;
            resume = true;
        }
    }
    pthread_mutex_unlock(&netw->recvbolt);
    if (resume && n_reactor_notify_send) n_reactor_notify_send(netw);
    if (msg) g_netw_bytes_recv.fetch_add((long long)msg->written);
    return msg;
}

void netw_set_wait_msg_sleep_hook(NETW_WAIT_SLEEP_FN fn, void *user) {
    g_wait_sleep_user.store(user);
    g_wait_sleep.store(fn);
}

int netw_wait_arrival(NETWORK *netw, size_t timeout_us) {
    if (!netw) return FALSE;
    size_t waiting = 0;
    netw_get_queue_status(netw, NULL, &waiting);
    if (waiting == 0 && timeout_us > 0) {
        wait_for_arrival(netw, (unsigned int)(timeout_us / 1000000), (unsigned int)(timeout_us % 1000000));
        netw_get_queue_status(netw, NULL, &waiting);
    }
    return waiting > 0 ? TRUE : FALSE;
}

N_STR *netw_wait_msg(NETWORK *netw, unsigned int refresh, size_t timeout) {
    __n_assert(netw, return NULL);
    /* a refresh of 0 would never use up the budget of a time-out */
    unsigned int step = refresh ? refresh : 1;
    unsigned int secs = step > 999999 ? step / 1000000 : 0;
    unsigned int usecs = step > 999999 ? step % 1000000 : step;
    n_log(LOG_DEBUG, "wait from socket %d, refresh: %u usec (%u secs, %u usecs), timeout %zu usec",
          netw->link.sock, refresh, secs, usecs, timeout);

    size_t budget = timeout;
    size_t waited = 0;
    uint32_t last_state = NETW_RUN;
    for (;;) {
        N_STR *msg = netw_get_msg(netw);
        if (msg) return msg;
        if (timeout != 0) {
            if (budget < step) break;
            budget -= step;
            if (budget == 0 || budget < step) break;
        }
        NETW_WAIT_SLEEP_FN hook = g_wait_sleep.load();
        if (hook)
            hook(secs, usecs, g_wait_sleep_user.load());
        else
            wait_for_arrival(netw, secs, usecs);
        waited += step;

        pthread_mutex_lock(&netw->eventbolt);
        last_state = netw->state.load();
        pthread_mutex_unlock(&netw->eventbolt);
        bool ended = last_state == NETW_EXITED || last_state == NETW_ERROR;
        if (!ended && last_state == NETW_EXIT_ASKED && netw->recv_thread_ended.load()) {
            /* the peer quit or closed: nothing more can arrive once the
             * list is empty (the thread marks itself done after its last
             * append) */
            size_t waiting = 0;
            netw_get_queue_status(netw, NULL, &waiting);
            ended = waiting == 0;
        }
        if (ended) {
            NETW_FAIL(netw, "got no answer and netw %d is no more running, state: %s (%u)",
                      netw->link.sock, state_name(last_state), last_state);
            return NULL;
        }
    }
    NETW_FAIL(netw, "netw %d: no message after waiting %zu usec, last state: %s (%u)",
              netw->link.sock, waited, state_name(last_state), last_state);
    return NULL;
}

int netw_get_queue_status(NETWORK *netw, size_t *nb_to_send, size_t *nb_to_read) {
    __n_assert(netw, return FALSE);
    if (nb_to_send) *nb_to_send = queue_count(&netw->sendbolt, &netw->send_buf);
    if (nb_to_read) *nb_to_read = queue_count(&netw->recvbolt, &netw->recv_buf);
    return TRUE;
}
