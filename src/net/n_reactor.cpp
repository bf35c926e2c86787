/* The event reactor: one thread, one epoll set, many non-blocking
 * connections. Received bytes go through a per-connection frame state
 * machine into the receive list; queued payloads are framed and written as
 * far as each socket takes them, driven by a walk over the connections that
 * queued something. Connections end through a detach that their owner learns
 * of from the state word and acknowledges by closing them. */
#include "vaskoro/n_reactor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_network_open.h"

namespace {

/* epoll data of the two counters; connections carry their record pointer. */
const uint64_t k_stop_tag = 1;
const uint64_t k_wake_tag = 2;
const uint32_t k_base_events = EPOLLIN | EPOLLRDHUP | EPOLLET;

/* Fields the loop and the owner's thread both touch. */
int mode_of(NETWORK *n) { return std::atomic_ref<int>(n->reactor_mode).load(); }
void set_mode(NETWORK *n, int v) { std::atomic_ref<int>(n->reactor_mode).store(v); }
void set_acked(NETWORK *n, int v) { std::atomic_ref<int>(n->reactor_close_acked).store(v); }
int acked(NETWORK *n) { return std::atomic_ref<int>(n->reactor_close_acked).load(); }
n_reactor *handle_of(NETWORK *n) {
    return static_cast<n_reactor *>(std::atomic_ref<void *>(n->reactor_handle).load());
}
void set_handle(NETWORK *n, n_reactor *r) { std::atomic_ref<void *>(n->reactor_handle).store(r); }

void remove_from(LIST *list, pthread_mutex_t *lock, NETWORK *n) {
    pthread_mutex_lock(lock);
    LIST_NODE *node = list ? list_search(list, n) : NULL;
    if (node) remove_list_node(list, node, NETWORK);
    pthread_mutex_unlock(lock);
}

/* netw's payloads start counting in r's total (registering): what its
 * receive list holds already, and what is delivered or taken from now on. */
void count_in(n_reactor *r, NETWORK *n) {
    n_reactor_recv_total *t = &r->recv_total;
    pthread_mutex_lock(&n->recvbolt);
    n->reactor_recv_total = t;
    t->bytes += n->recv_queued_bytes;
    t->frames += n->recv_buf ? (size_t)n->recv_buf->nb_items : 0;
    t->conns++;
    pthread_mutex_unlock(&n->recvbolt);
}

/* netw's payloads, and the payload it was reading, leave r's total
 * (detaching): the partial one is dropped, the others are its owner's. */
void count_out(n_reactor *r, NETWORK *n) {
    n_reactor_recv_total *t = &r->recv_total;
    pthread_mutex_lock(&n->recvbolt);
    if (n->reactor_recv_total == t) {
        t->bytes -= n->reactor_read_payload.have;
        t->bytes -= n->recv_queued_bytes;
        t->frames -= n->recv_buf ? (size_t)n->recv_buf->nb_items : 0;
        t->conns--;
        n->reactor_recv_total = NULL;
    }
    pthread_mutex_unlock(&n->recvbolt);
}

/* Takes netw out of the reactor. The owner may free the record once
 * reactor_close_acked is 1, so inside the loop the acknowledgement waits
 * until the batch (walk, sweep) that may still hold the pointer is over. */
void detach(n_reactor *r, NETWORK *n, bool ack_now) {
    if (!mode_of(n)) return;
    if (n->link.sock != INVALID_SOCKET && epoll_ctl(r->epoll_fd, EPOLL_CTL_DEL, n->link.sock, NULL) != 0 &&
        errno != EBADF && errno != ENOENT)
        n_log(LOG_WARNING, "n_reactor_unregister: epoll_ctl DEL socket %d failed: %s", n->link.sock,
              N_ERRTEXT(errno).str);
    count_out(r, n);
    n_reactor_reset_io_state(n);
    pthread_mutex_lock(&r->registered_lock);
    LIST_NODE *node = list_search(r->registered, n);
    if (node) remove_list_node(r->registered, node, NETWORK);
    r->fds_unregistered++;
    pthread_mutex_unlock(&r->registered_lock);
    remove_from(r->dirty_pending, &r->dirty_lock, n);
    std::atomic_ref<int>(n->in_dirty_list).store(0);
    set_mode(n, 0);
    set_handle(n, NULL);
    n_log(LOG_DEBUG, "n_reactor: unregistered socket %d", n->link.sock);
    if (ack_now || !r->pending_acks || !list_push(r->pending_acks, n, NULL)) set_acked(n, 1);
}

/* After a batch: no pointer of it is held any more. A wake-up queued after
 * the detach may have listed the connection again: unlist it first. */
void ack_pending(n_reactor *r) {
    NETWORK *n;
    while ((n = list_shift(r->pending_acks, NETWORK)) != NULL) {
        remove_from(r->dirty_pending, &r->dirty_lock, n);
        set_acked(n, 1);
    }
}

void set_output(n_reactor *r, NETWORK *n, bool on) {
    struct epoll_event ev = {};
    ev.events = k_base_events | (on ? (uint32_t)EPOLLOUT : 0u);
    ev.data.ptr = n;
    if (epoll_ctl(r->epoll_fd, EPOLL_CTL_MOD, n->link.sock, &ev) != 0) {
        n_log(LOG_WARNING, "n_reactor: epoll_ctl MOD socket %d failed: %s", n->link.sock,
              N_ERRTEXT(errno).str);
        return;
    }
    /* atomic like the other fields watched from outside the loop's thread */
    std::atomic_ref<int>(n->reactor_write_armed).store(on ? 1 : 0);
}

bool has_pending_send(NETWORK *n) {
    if (n->reactor_send_buf) return true;
    pthread_mutex_lock(&n->sendbolt);
    bool any = n->send_buf && n->send_buf->nb_items > 0;
    pthread_mutex_unlock(&n->sendbolt);
    return any;
}

void deliver(n_reactor *r, NETWORK *n, char *data, uint32_t length) {
    N_STR *msg = static_cast<N_STR *>(calloc(1, sizeof(N_STR)));
    if (!msg) {
        n_log(LOG_ERR, "n_reactor: alloc(%u-byte payload) failed", length);
        free(data);
        return;
    }
    msg->data = data;
    msg->length = (size_t)length + 1;
    msg->written = length;
    const char *codec = NULL;
    if (!netw_frame_decompress(n->reactor_read_pkt_state, &msg, &codec)) {
        n_log(LOG_ERR, "n_reactor: failed to decompress payload (%u bytes, codec=%s); dropping",
              length, codec);
        return;
    }
    int ok = netw_recv_push(n, msg);
    if (!ok) {
        n_log(LOG_ERR, "n_reactor: recv_buf list_push failed; dropping frame");
        free_nstr(&msg);
        return;
    }
    if (r) r->frames_delivered++;
}

/* Writes queued payloads as frames until the send list is empty (1), the
 * socket would block (0) or fails (-1). Frames leave whole and in order. */
int drain_writes(n_reactor *r, NETWORK *n) {
    for (;;) {
        if (n->reactor_send_buf && n->reactor_send_off >= n->reactor_send_len) {
            FreeNoLog(n->reactor_send_buf);
            n->reactor_send_len = n->reactor_send_off = 0;
        }
        if (!n->reactor_send_buf) {
            pthread_mutex_lock(&n->sendbolt);
            N_STR *msg = n->send_buf ? list_shift(n->send_buf, N_STR) : NULL;
            pthread_mutex_unlock(&n->sendbolt);
            if (!msg) return 1;
            if (!msg->data || msg->length == 0) {
                free_nstr(&msg);
                continue;
            }
            if (msg->written > UINT32_MAX) {
                n_log(LOG_ERR, "n_reactor: payload too large (%zu > UINT32_MAX); dropping",
                      (size_t)msg->written);
                free_nstr(&msg);
                return 1;
            }
            uint32_t flag = netw_frame_compress(n->compress_mode, &msg);
            size_t frame_len = msg->written + 8;
            /* every byte is written below: not zeroed first, which for a
             * large payload cost as much as its copy */
            char *frame = (char *)malloc(frame_len);
            if (!frame) {
                n_log(LOG_ERR, "n_reactor: cannot allocate a frame of %zu bytes", frame_len);
                free_nstr(&msg);
                return -1;
            }
            n_put_be32((unsigned char *)frame, NETW_RUN | flag);
            n_put_be32((unsigned char *)frame + 4, (uint32_t)msg->written);
            if (msg->written) memcpy(frame + 8, msg->data, msg->written);
            free_nstr(&msg);
            n->reactor_send_buf = frame;
            n->reactor_send_len = frame_len;
            n->reactor_send_off = 0;
        }
        n->reactor_send_wants_read = 0;
        size_t left = n->reactor_send_len - n->reactor_send_off;
        uint32_t chunk = left > UINT32_MAX ? UINT32_MAX : (uint32_t)left;
        ssize_t s = n->send_data_once(n, n->reactor_send_buf + n->reactor_send_off, chunk);
        if (s > 0) {
            n->reactor_send_off += (size_t)s;
            continue;
        }
        if (s == NETW_RETRY_WRITE) {
            r->writes_partial++;
            return 0;
        }
        if (s == NETW_RETRY_READ) {
            n->reactor_send_wants_read = 1;
            r->writes_partial++;
            return 0;
        }
        return -1;
    }
}

/* Drains and keeps output interest in step: armed while a frame waits for
 * the socket, disarmed once all went out (unless a read waits for it).
 * False when the write failed (the connection then failed and is detached). */
bool write_and_update(n_reactor *r, NETWORK *n) {
    int w = drain_writes(r, n);
    if (w < 0) {
        netw_set(n, NETW_ERROR);
        detach(r, n, false);
        return false;
    }
    if (w == 1 && n->reactor_write_armed && !n->reactor_recv_wants_write) set_output(r, n, false);
    if (w == 0 && !n->reactor_write_armed) set_output(r, n, true);
    return true;
}

/* True, and the connection held (not read until its owner takes its
 * payloads back under half the hold, and under its share of the total
 * while the reactor is under pressure: netw_get_msg), once its unread
 * payloads reach the hold, or its share of the total under pressure. */
bool hold_reading(n_reactor *r, NETWORK *n) {
    pthread_mutex_lock(&n->recvbolt);
    const size_t frames = n->recv_buf ? (size_t)n->recv_buf->nb_items : 0;
    const bool own = frames >= n_reactor_hold_frames(n) || n->recv_queued_bytes >= n_reactor_hold_bytes(n);
    const bool heavy = !own && n_reactor_recv_heavy(n->reactor_recv_total, frames, n->recv_queued_bytes);
    if (own || heavy) n->reactor_read_held = 1;
    pthread_mutex_unlock(&n->recvbolt);
    if (heavy) r->recv_total_holds++;
    return own || heavy;
}

/* A hold smaller than one whole read (n_reactor_set_recv_hold). Loop
 * thread, once per read_conn: the hold changes under recvbolt and rarely
 * (a login), and a stale read of it costs one read's size. */
bool small_hold(NETWORK *n) {
    pthread_mutex_lock(&n->recvbolt);
    const bool small = n->reactor_hold_bytes != 0 && n->reactor_hold_bytes < N_REACTOR_READ_CHUNK;
    pthread_mutex_unlock(&n->recvbolt);
    return small;
}

bool under_pressure(const n_reactor_recv_total *t) {
    return t->bytes.load() >= t->max_bytes.load() / 2 || t->frames.load() >= t->max_frames.load() / 2;
}

bool over_total(const n_reactor_recv_total *t) {
    return t->bytes.load() >= t->max_bytes.load() || t->frames.load() >= t->max_frames.load();
}

/* The registered connection that holds the most of what is over its bound
 * (bytes, with the payload it is reading, or payloads), or NULL when none
 * holds any. Loop thread (the partial payloads are its own). */
NETWORK *heaviest(n_reactor *r) {
    const n_reactor_recv_total *t = &r->recv_total;
    const bool by_bytes = t->bytes.load() >= t->max_bytes.load();
    NETWORK *most = NULL;
    size_t most_weight = 0;
    pthread_mutex_lock(&r->registered_lock);
    list_foreach(node, r->registered) {
        NETWORK *m = (NETWORK *)node->ptr;
        if (!mode_of(m)) continue;
        pthread_mutex_lock(&m->recvbolt);
        size_t w = by_bytes ? m->recv_queued_bytes + m->reactor_read_payload.have
                            : (m->recv_buf ? (size_t)m->recv_buf->nb_items : 0);
        pthread_mutex_unlock(&m->recvbolt);
        if (w > most_weight) {
            most = m;
            most_weight = w;
        }
    }
    pthread_mutex_unlock(&r->registered_lock);
    return most;
}

/* The total is past its bound: ends the connections that hold the most
 * until it is back under it. True when `reading` (the connection being
 * read) is among them: its reader ends it. */
bool end_heaviest(n_reactor *r, NETWORK *reading) {
    n_reactor_recv_total *t = &r->recv_total;
    while (over_total(t)) {
        NETWORK *m = heaviest(r);
        if (!m) return false;
        pthread_mutex_lock(&m->recvbolt);
        const size_t bytes = m->recv_queued_bytes + m->reactor_read_payload.have;
        const size_t frames = m->recv_buf ? (size_t)m->recv_buf->nb_items : 0;
        pthread_mutex_unlock(&m->recvbolt);
        n_log(LOG_WARNING,
              "n_reactor: connections hold %zu unread bytes in %zu payloads together (bounds %zu, %zu); "
              "ending socket %d, which holds %zu bytes in %zu",
              t->bytes.load(), t->frames.load(), t->max_bytes.load(), t->max_frames.load(), m->link.sock, bytes,
              frames);
        r->recv_total_ends++;
        netw_set(m, NETW_ERROR);
        if (m == reading) return true; /* its reader detaches it */
        detach(r, m, false);
    }
    return false;
}

/* Reads until the socket would block, or the receive hold is reached
 * (unless to_end: a peer that has hung up sends no more than its socket
 * holds, and its last frames are read before the end). True when the
 * connection ends: end of stream, a receive error, a quit word, an
 * oversized frame, the total past its bound with this connection holding
 * the most. */
bool read_conn(n_reactor *r, NETWORK *n, bool to_end = false) {
    n->reactor_recv_wants_write = 0;
    n_reactor_recv_total *t = &r->recv_total;
    char buf[N_REACTOR_READ_CHUNK];
    const bool tight_hold = small_hold(n);
    for (;;) {
        if (!to_end && hold_reading(r, n)) return false;
        const size_t chunk = under_pressure(t) || tight_hold ? N_REACTOR_READ_CHUNK_TIGHT : sizeof(buf);
        ssize_t got = n->recv_data_once(n, buf, chunk);
        if (got > 0) {
            /* the payload being read counts too (a complete one moved to
             * the receive list, counted there). Its part read so far leaves
             * the total before the feed and what it holds after comes back
             * after: the owner may take a completed payload, and uncount it,
             * before this thread goes on, and the other order counted that
             * part twice meanwhile, a total past the truth that another
             * connection's read could take for pressure */
            t->bytes -= n->reactor_read_payload.have;
            const int fed = n_reactor_feed(r, n, buf, (size_t)got);
            t->bytes += n->reactor_read_payload.have;
            if (fed != N_REACTOR_FEED_MORE) return true;
            if (over_total(t) && end_heaviest(r, n)) return true;
            continue;
        }
        if (got == NETW_RETRY_READ) return false;
        if (got == NETW_RETRY_WRITE) {
            n->reactor_recv_wants_write = 1;
            return false;
        }
        return true;
    }
}

/* The reading side ended the connection: a clean end unless it failed
 * (ended for the total, say), which its owner learns as such. */
void end_read_side(n_reactor *r, NETWORK *n) {
    if (n->state.load() != NETW_ERROR) netw_set(n, NETW_EXIT_ASKED);
    detach(r, n, false);
}

void connection_event(n_reactor *r, NETWORK *n, uint32_t events) {
    if (events & EPOLLERR) {
        netw_set(n, NETW_ERROR);
        detach(r, n, false);
        return;
    }
    if (events & (EPOLLHUP | EPOLLRDHUP)) {
        /* Edge-triggered epoll reports a peer's last data and its FIN in one
         * event: read to the end first, so its last frames (quit word, or a
         * closing reactor's last write) are delivered, then end as a clean
         * end of stream does. */
        read_conn(r, n, true);
        end_read_side(r, n);
        return;
    }
    if (events & EPOLLIN) {
        if (read_conn(r, n)) {
            end_read_side(r, n);
            return;
        }
        if (n->reactor_send_wants_read && !write_and_update(r, n)) return;
        if (n->reactor_recv_wants_write && !n->reactor_write_armed) set_output(r, n, true);
    }
    if (events & EPOLLOUT) {
        if (n->reactor_recv_wants_write && read_conn(r, n)) {
            end_read_side(r, n);
            return;
        }
        write_and_update(r, n);
    }
}

void drain_counter(int fd, long long *sum) {
    uint64_t v;
    while (read(fd, &v, sizeof(v)) == (ssize_t)sizeof(v))
        if (sum) *sum += (long long)v;
}

/* True once: the owner has taken a held connection's payloads back under
 * half the hold, so it is read again. */
bool take_resume(NETWORK *n) {
    pthread_mutex_lock(&n->recvbolt);
    const bool resume = n->reactor_read_resume;
    n->reactor_read_resume = 0;
    pthread_mutex_unlock(&n->recvbolt);
    return resume;
}

/* Sends for the connections that queued something since the last walk, and
 * reads those whose hold ended. */
void wake_walk(n_reactor *r) {
    long long signals = 0;
    drain_counter(r->wake_efd, &signals);
    r->wake_signals += signals;
    r->wake_walks++;
    LIST *fresh = new_generic_list(0);
    pthread_mutex_lock(&r->dirty_lock);
    LIST *walk = r->dirty_pending;
    /* without a spare list, walk the shared one under its lock, released
     * around each drain (a detach takes it again) */
    bool holding = fresh == NULL;
    if (fresh) {
        r->dirty_pending = fresh;
        pthread_mutex_unlock(&r->dirty_lock);
    }
    long long visits = 0, drains = 0;
    NETWORK *n;
    while ((n = list_shift(walk, NETWORK)) != NULL) {
        if (!mode_of(n)) continue;
        std::atomic_ref<int>(n->in_dirty_list).store(0);
        visits++;
        if (take_resume(n)) {
            if (holding) pthread_mutex_unlock(&r->dirty_lock);
            const bool ended = read_conn(r, n);
            if (ended) end_read_side(r, n);
            if (holding) pthread_mutex_lock(&r->dirty_lock);
            if (ended) continue;
        }
        if (!has_pending_send(n)) continue;
        drains++;
        if (holding) pthread_mutex_unlock(&r->dirty_lock);
        write_and_update(r, n);
        if (holding) pthread_mutex_lock(&r->dirty_lock);
    }
    if (holding)
        pthread_mutex_unlock(&r->dirty_lock);
    else
        list_destroy(&walk);
    r->wake_walk_visits += visits;
    r->wake_walk_drains += drains;
}

/* A local close request: one last write of what the socket takes without
 * waiting, a half-close, and the detach. */
void finish_close(n_reactor *r, NETWORK *n, bool ack_now) {
    if (has_pending_send(n)) drain_writes(r, n);
    shutdown(n->link.sock, SHUT_WR);
    detach(r, n, ack_now);
}

/* Serves local close requests: one last write of what is queued, a
 * half-close, and the detach, a batch at a time; true when it took a
 * whole batch (more may be waiting). */
bool sweep(n_reactor *r) {
    NETWORK *batch[N_REACTOR_SWEEP_BATCH];
    int k = 0;
    pthread_mutex_lock(&r->registered_lock);
    list_foreach(node, r->registered) {
        NETWORK *n = (NETWORK *)node->ptr;
        if (mode_of(n) && (n->state.load() & NETW_EXIT_ASKED)) {
            batch[k++] = n;
            if (k == N_REACTOR_SWEEP_BATCH) break;
        }
    }
    pthread_mutex_unlock(&r->registered_lock);
    for (int i = 0; i < k; i++) finish_close(r, batch[i], false);
    return k == N_REACTOR_SWEEP_BATCH;
}

void close_fd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

void n_reactor_reset_io_state(NETWORK *n) {
    netw_payload_free(&n->reactor_read_payload);
    FreeNoLog(n->reactor_send_buf);
    n->reactor_read_phase = 0;
    memset(n->reactor_read_hdr_buf, 0, sizeof(n->reactor_read_hdr_buf));
    n->reactor_read_hdr_have = 0;
    n->reactor_read_pkt_state = 0;
    n->reactor_send_len = 0;
    n->reactor_send_off = 0;
    n->reactor_write_armed = 0;
    n->reactor_send_wants_read = 0;
    n->reactor_recv_wants_write = 0;
    pthread_mutex_lock(&n->recvbolt);
    n->reactor_read_held = 0;
    n->reactor_read_resume = 0;
    pthread_mutex_unlock(&n->recvbolt);
}

/* Hands the complete payload in phase 2 to deliver and goes back to the
 * header. False (logged) when the one byte of an empty payload cannot be
 * had; the connection then ends. */
static bool finish_payload(n_reactor *r, NETWORK *n) {
    NETW_PAYLOAD_BUF *p = &n->reactor_read_payload;
    const uint32_t length = (uint32_t)p->length;
    char *data = netw_payload_take(p);
    if (!data) {
        n_log(LOG_ERR, "n_reactor: alloc(empty payload) failed");
        return false;
    }
    n->reactor_read_phase = 0;
    deliver(r, n, data, length);
    return true;
}

int n_reactor_feed(n_reactor *r, NETWORK *n, const char *buf, size_t len) {
    NETW_PAYLOAD_BUF *p = &n->reactor_read_payload;
    size_t i = 0;
    while (i < len) {
        if (n->reactor_read_phase < 2) {
            size_t take = 4 - (size_t)n->reactor_read_hdr_have;
            if (take > len - i) take = len - i;
            memcpy(n->reactor_read_hdr_buf + n->reactor_read_hdr_have, buf + i, take);
            n->reactor_read_hdr_have += (int)take;
            i += take;
            if (n->reactor_read_hdr_have < 4) break;
            uint32_t word = n_get_be32(n->reactor_read_hdr_buf);
            n->reactor_read_hdr_have = 0;
            if (n->reactor_read_phase == 0) {
                if (word == NETW_EXIT_ASKED) return N_REACTOR_FEED_QUIT;
                n->reactor_read_pkt_state = word;
                n->reactor_read_phase = 1;
                continue;
            }
            if (word > NETW_MSG_MAX_FRAME_SIZE) {
                n_log(LOG_ERR,
                      "n_reactor: rejected oversized frame (%u bytes) exceeding "
                      "NETW_MSG_MAX_FRAME_SIZE (%lu)",
                      word, NETW_MSG_MAX_FRAME_SIZE);
                return N_REACTOR_FEED_FATAL;
            }
            /* the length word reserves nothing: the buffer grows with the
             * bytes that follow it */
            netw_payload_begin(p, word);
            n->reactor_read_phase = 2;
            if (word == 0 && !finish_payload(r, n)) return N_REACTOR_FEED_FATAL;
            continue;
        }
        ssize_t room = netw_payload_room(p);
        if (room < 0) {
            n_log(LOG_ERR, "n_reactor: alloc(%u-byte payload) failed", (uint32_t)p->length);
            return N_REACTOR_FEED_FATAL;
        }
        size_t take = (size_t)room < len - i ? (size_t)room : len - i;
        memcpy(p->data + p->have, buf + i, take);
        netw_payload_advance(p, take);
        i += take;
        if (netw_payload_complete(p) && !finish_payload(r, n)) return N_REACTOR_FEED_FATAL;
    }
    if (r && (n->reactor_read_phase != 0 || n->reactor_read_hdr_have != 0)) r->reads_partial++;
    return N_REACTOR_FEED_MORE;
}

n_reactor *n_reactor_new(int /*max_fds_hint*/) {
    n_reactor *r = new (std::nothrow) n_reactor();
    if (!r) {
        n_log(LOG_ERR, "n_reactor_new: cannot allocate the reactor");
        return NULL;
    }
    r->epoll_fd = r->stop_efd = r->wake_efd = -1;
    pthread_mutex_init(&r->registered_lock, NULL);
    pthread_mutex_init(&r->dirty_lock, NULL);
    pthread_mutex_init(&r->run_lock, NULL);
    n_reactor_set_recv_total(r, 0, 0);
    bool ok = false;
    do {
        r->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        if (r->epoll_fd < 0) {
            n_log(LOG_ERR, "n_reactor_new: epoll_create1 failed: %s", N_ERRTEXT(errno).str);
            break;
        }
        r->stop_efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (r->stop_efd < 0) {
            n_log(LOG_ERR, "n_reactor_new: eventfd(stop) failed: %s", N_ERRTEXT(errno).str);
            break;
        }
        r->wake_efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (r->wake_efd < 0) {
            n_log(LOG_ERR, "n_reactor_new: eventfd(wake) failed: %s", N_ERRTEXT(errno).str);
            break;
        }
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = k_stop_tag;
        bool added = epoll_ctl(r->epoll_fd, EPOLL_CTL_ADD, r->stop_efd, &ev) == 0;
        ev.data.u64 = k_wake_tag;
        added = added && epoll_ctl(r->epoll_fd, EPOLL_CTL_ADD, r->wake_efd, &ev) == 0;
        if (!added) {
            n_log(LOG_ERR, "n_reactor: epoll_ctl ADD eventfd failed: %s", N_ERRTEXT(errno).str);
            break;
        }
        r->registered = new_generic_list(0);
        if (!r->registered) {
            n_log(LOG_ERR, "n_reactor_new: cannot allocate registered list");
            break;
        }
        r->dirty_pending = new_generic_list(0);
        if (!r->dirty_pending) {
            n_log(LOG_ERR, "n_reactor_new: cannot allocate dirty_pending list");
            break;
        }
        r->pending_acks = new_generic_list(0);
        if (!r->pending_acks) {
            n_log(LOG_ERR, "n_reactor_new: cannot allocate pending_acks list");
            break;
        }
        ok = true;
    } while (0);
    if (!ok) {
        n_reactor_destroy(&r);
        return NULL;
    }
    n_log(LOG_INFO, "n_reactor_new: created (epoll_fd=%d stop_efd=%d wake_efd=%d)", r->epoll_fd,
          r->stop_efd, r->wake_efd);
    return r;
}

void n_reactor_destroy(n_reactor **reactor) {
    if (!reactor || !*reactor) return;
    n_reactor *r = *reactor;
    /* connections still registered stay open: detach them so their owners'
     * closes do not wait on a reactor that is gone */
    if (r->registered) {
        NETWORK *n;
        while ((n = list_shift(r->registered, NETWORK)) != NULL) {
            count_out(r, n);
            n_reactor_reset_io_state(n);
            std::atomic_ref<int>(n->in_dirty_list).store(0);
            set_mode(n, 0);
            set_handle(n, NULL);
            r->fds_unregistered++;
            set_acked(n, 1);
        }
        list_destroy(&r->registered);
    }
    if (r->pending_acks) {
        ack_pending(r);
        list_destroy(&r->pending_acks);
    }
    if (r->dirty_pending) list_destroy(&r->dirty_pending);
    close_fd(&r->epoll_fd);
    close_fd(&r->stop_efd);
    close_fd(&r->wake_efd);
    pthread_mutex_destroy(&r->registered_lock);
    pthread_mutex_destroy(&r->dirty_lock);
    pthread_mutex_destroy(&r->run_lock);
    delete r;
    *reactor = NULL;
}

void n_reactor_run(n_reactor *r) {
    __n_assert(r, return);
    pthread_mutex_lock(&r->run_lock);
    r->running = 1;
    r->stop_requested = 0;
    pthread_mutex_unlock(&r->run_lock);
    struct epoll_event events[N_REACTOR_MAX_EVENTS];
    /* a sweep that found a whole batch of closes asked goes on at once: the
     * rest were asked together (a tick ending a flood) and would otherwise
     * wait for the next event, or the wait's limit */
    bool more_closes = false;
    while (!r->stop_requested) {
        int n = epoll_wait(r->epoll_fd, events, N_REACTOR_MAX_EVENTS, more_closes ? 0 : N_REACTOR_WAIT_MSEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            n_log(LOG_ERR, "n_reactor_run: epoll_wait failed: %s", N_ERRTEXT(errno).str);
            break;
        }
        for (int i = 0; i < n; i++) {
            r->events_processed++;
            if (events[i].data.u64 == k_stop_tag) {
                drain_counter(r->stop_efd, NULL);
                r->stop_requested = 1;
            } else if (events[i].data.u64 == k_wake_tag) {
                wake_walk(r);
            } else {
                NETWORK *c = static_cast<NETWORK *>(events[i].data.ptr);
                /* detached earlier in this batch: its events are stale */
                if (mode_of(c)) connection_event(r, c, events[i].events);
            }
        }
        more_closes = sweep(r);
        ack_pending(r);
    }
    ack_pending(r);
    n_log(LOG_INFO, "n_reactor_run: exiting (events=%lld)", r->events_processed.load());
    pthread_mutex_lock(&r->run_lock);
    r->running = 0;
    pthread_mutex_unlock(&r->run_lock);
}

void *n_reactor_run_thread_entry(void *arg) {
    n_reactor_run(static_cast<n_reactor *>(arg));
    return NULL;
}

void n_reactor_stop(n_reactor *r) {
    __n_assert(r, return);
    uint64_t one = 1;
    if (write(r->stop_efd, &one, sizeof(one)) != (ssize_t)sizeof(one))
        n_log(LOG_ERR, "n_reactor_stop: cannot signal the loop: %s", N_ERRTEXT(errno).str);
}

int n_reactor_register(n_reactor *r, NETWORK *netw) {
    __n_assert(r, return 0);
    __n_assert(netw, return 0);
    SOCKET s = netw->link.sock;
    if (mode_of(netw)) {
        n_log(LOG_WARNING, "n_reactor_register: socket %d already in reactor mode", s);
        return 0;
    }
    int status = 0;
    netw_get_state(netw, NULL, &status);
    if (status == NETW_THR_ENGINE_STARTED) {
        n_log(LOG_ERR,
              "n_reactor_register: socket %d has thread engine started; reactor and thread mode "
              "are mutually exclusive",
              s);
        return 0;
    }
    int fl = fcntl(s, F_GETFL);
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
        n_log(LOG_ERR, "n_reactor_register: O_NONBLOCK on socket %d failed: %s", s,
              N_ERRTEXT(errno).str);
        return 0;
    }
    netw->link.is_blocking = 0;
    if (!netw->send_data_once) netw->send_data_once = &send_data_once;
    if (!netw->recv_data_once) netw->recv_data_once = &recv_data_once;
    n_reactor_reset_io_state(netw);
    std::atomic_ref<int>(netw->in_dirty_list).store(0);
    set_acked(netw, 0);

    /* the record is complete before the socket enters the set, so no first
     * event meets a half-registered connection */
    int was_registered = netw->reactor_registered;
    set_handle(netw, r);
    netw->reactor_registered = 1;
    set_mode(netw, 1);
    count_in(r, netw);
    pthread_mutex_lock(&r->registered_lock);
    int listed = list_push(r->registered, netw, NULL);
    if (listed) r->fds_registered++;
    pthread_mutex_unlock(&r->registered_lock);

    struct epoll_event ev = {};
    ev.events = k_base_events;
    ev.data.ptr = netw;
    if (!listed || epoll_ctl(r->epoll_fd, EPOLL_CTL_ADD, s, &ev) != 0) {
        n_log(LOG_ERR, "n_reactor_register: epoll_ctl ADD socket %d failed: %s", s,
              listed ? N_ERRTEXT(errno).str : "cannot list it");
        if (listed) {
            pthread_mutex_lock(&r->registered_lock);
            LIST_NODE *node = list_search(r->registered, netw);
            if (node) remove_list_node(r->registered, node, NETWORK);
            r->fds_registered--;
            pthread_mutex_unlock(&r->registered_lock);
        }
        count_out(r, netw);
        set_mode(netw, 0);
        set_handle(netw, NULL);
        netw->reactor_registered = was_registered;
        set_acked(netw, 1);
        return 0;
    }
    n_log(LOG_DEBUG, "n_reactor: registered socket %d", s);
    return 1;
}

void n_reactor_unregister(n_reactor *r, NETWORK *netw) {
    __n_assert(r, return);
    __n_assert(netw, return);
    if (mode_of(netw) && handle_of(netw) == r) detach(r, netw, true);
}

void n_reactor_notify_send(NETWORK *netw) {
    if (!netw) return;
    n_reactor *r = handle_of(netw);
    if (!r || r->wake_efd < 0) return;
    /* Listed already: whoever listed it woke the loop after, and the walk
     * that takes it clears the mark before it looks at the connection, so
     * it sees what was queued meanwhile. One wake per connection and walk:
     * a tick answering many requests of one peer made a system call for
     * every answer. */
    int expected = 0;
    if (!std::atomic_ref<int>(netw->in_dirty_list).compare_exchange_strong(expected, 1)) return;
    pthread_mutex_lock(&r->dirty_lock);
    if (!list_push(r->dirty_pending, netw, NULL)) std::atomic_ref<int>(netw->in_dirty_list).store(0);
    pthread_mutex_unlock(&r->dirty_lock);
    uint64_t one = 1;
    if (write(r->wake_efd, &one, sizeof(one)) != (ssize_t)sizeof(one))
        n_log(LOG_ERR, "n_reactor: cannot wake the loop: %s", N_ERRTEXT(errno).str);
}

void n_reactor_close_netw_ask(NETWORK *netw) {
    if (!netw || !netw->reactor_registered || acked(netw)) return;
    n_reactor *r = handle_of(netw);
    if (r && mode_of(netw)) {
        netw_set(netw, NETW_EXIT_ASKED);
        n_reactor_notify_send(netw);
    }
}

void n_reactor_close_netw_sync(NETWORK *netw) {
    if (!netw || !netw->reactor_registered || acked(netw)) return;
    n_reactor *r = handle_of(netw);
    n_reactor_close_netw_ask(netw);
    /* A stopped loop (or one whose wait failed) would never answer: once it
     * is not running nothing else touches the connection, so this thread
     * does what the loop's sweep would have done. */
    while (!acked(netw)) {
        if (r) {
            pthread_mutex_lock(&r->run_lock);
            if (!r->running) {
                if (mode_of(netw)) finish_close(r, netw, true);
                set_acked(netw, 1);
                pthread_mutex_unlock(&r->run_lock);
                return;
            }
            pthread_mutex_unlock(&r->run_lock);
        }
        usleep(N_REACTOR_CLOSE_STEP_USEC);
    }
}

void n_reactor_set_recv_total(n_reactor *r, size_t max_bytes, size_t max_frames) {
    if (!r) return;
    r->recv_total.max_bytes.store(max_bytes ? max_bytes : N_REACTOR_RECV_TOTAL_BYTES);
    r->recv_total.max_frames.store(max_frames ? max_frames : N_REACTOR_RECV_TOTAL_FRAMES);
}

void n_reactor_set_recv_hold(NETWORK *netw, size_t max_frames, size_t max_bytes) {
    if (!netw) return;
    pthread_mutex_lock(&netw->recvbolt);
    netw->reactor_hold_frames = max_frames;
    netw->reactor_hold_bytes = max_bytes;
    const size_t frames = netw->recv_buf ? (size_t)netw->recv_buf->nb_items : 0;
    /* a raised hold frees one the old one held: no take may come to do it */
    const bool resume = netw->reactor_read_held && n_reactor_hold_released(netw, frames);
    if (resume) {
        netw->reactor_read_held = 0;
        netw->reactor_read_resume = 1;
    }
    pthread_mutex_unlock(&netw->recvbolt);
    if (resume) n_reactor_notify_send(netw);
}

void n_reactor_get_stats(const n_reactor *r, n_reactor_stats *out) {
    if (!out) return;
    *out = {};
    if (!r) return;
    out->events_processed = r->events_processed.load();
    out->writes_partial = r->writes_partial.load();
    out->reads_partial = r->reads_partial.load();
    out->fds_registered = r->fds_registered.load();
    out->fds_unregistered = r->fds_unregistered.load();
    out->wake_signals = r->wake_signals.load();
    out->wake_walks = r->wake_walks.load();
    out->wake_walk_visits = r->wake_walk_visits.load();
    out->wake_walk_drains = r->wake_walk_drains.load();
    out->frames_delivered = r->frames_delivered.load();
    out->recv_total_bytes = (long long)r->recv_total.bytes.load();
    out->recv_total_frames = (long long)r->recv_total.frames.load();
    out->recv_total_holds = r->recv_total_holds.load();
    out->recv_total_ends = r->recv_total_ends.load();
}

NETWORK *netw_accept_into_reactor(NETWORK *listener, size_t send_list_limit,
                                  size_t recv_list_limit, int blocking, n_reactor *reactor,
                                  int *retval) {
    int sink = 0;
    int *err = retval ? retval : &sink;
    if (!reactor) {
        n_log(LOG_ERR, "netw_accept_into_reactor: NULL reactor");
        *err = EINVAL;
        return NULL;
    }
    NETWORK *netw = netw_accept_from_ex(listener, send_list_limit, recv_list_limit, blocking, err);
    if (!netw) return NULL;
    if (!n_reactor_register(reactor, netw)) {
        n_log(LOG_ERR, "netw_accept_into_reactor: register failed for socket %d", netw->link.sock);
        netw_close(&netw);
        *err = EIO;
        return NULL;
    }
    return netw;
}
