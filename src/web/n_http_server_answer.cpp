/* String and file answers written in pieces, and the ones parked off their
 * workers. A worker writes an answer until its socket would block; then,
 * instead of waiting there for a reader that may never read again, it
 * hands the answer with its connection to the accept thread, which keeps
 * it in its epoll set beside the waiting heads and writes on whenever the
 * socket takes more. Once the answer is out, the connection goes to the
 * room for its next request (as a kept-alive one does), lingers or closes.
 * The parked answers are bounded in count and memory (the one stalled
 * longest is cut past either) and each by write_timeout_ms between two
 * writes: they are kept in one list by their last write, so the first is
 * both the longest stalled and the next one due. A string answer that
 * would pass the memory bound is not cut for it: its worker moves what is
 * left of it to an unlinked temporary file and parks it as a file answer
 * (the temporary bytes bounded in total too); only when that fails does
 * the memory bound cut the longest stalled. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "n_http_server_private.h"
#include "n_http_text.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_time.h"

/* A string body up to this size leaves joined to its head, in one write:
 * one segment (one TLS record) instead of two. */
static const size_t JOIN_MAX = 65536;

_hs_answer *_n_http_answer_new(N_HTTP_RESP *resp) {
    _hs_answer *a = static_cast<_hs_answer *>(calloc(1, sizeof(_hs_answer)));
    if (!a) {
        n_log(LOG_ERR, "http server: no memory for an answer");
        return NULL;
    }
    if (!n_http_response_head(resp, &a->head)) {
        free(a);
        return NULL;
    }
    int64_t len = resp->head_only ? 0 : n_http_response_body_length(resp);
    if (len < 0) len = 0;
    a->file = resp->fd >= 0 && len > 0;
    if (!a->file && len > 0 && (size_t)len <= JOIN_MAX) {
        if (!_n_http_nstr_append(&a->head, resp->body->data, (size_t)len)) {
            free_nstr(&a->head);
            free(a);
            n_log(LOG_ERR, "http server: no memory for an answer");
            return NULL;
        }
        len = 0;
    }
    a->body_len = len;
    a->resp = resp;
    /* what the answer holds until it is out: the head and the string */
    a->bytes = a->head->length + (resp->body ? resp->body->length : 0);
    return a;
}

void _n_http_answer_free(_hs_answer *a) {
    if (!a) return;
    /* the temporary file goes with resp's descriptor, closed below */
    if (a->srv && a->spilled) a->srv->spill_held.fetch_sub(a->spilled);
    n_http_response_free(&a->resp);
    free_nstr(&a->head);
    free(a->conn.pre);
    free(a);
}

/* The next piece of the answer from its state alone (the same state makes
 * the same piece): its bytes at *out and their count; 0 when the answer is
 * out, -1 when the file came short. */
static long long _piece(_hs_answer *a, char **scratch, const char **out) {
    size_t head_left = a->head->written - a->head_pos;
    const char *head = a->head->data + a->head_pos;
    if (!a->file || a->body_pos >= a->body_len) {
        if (head_left > 0) {
            *out = head;
            return (long long)head_left;
        }
        if (a->body_pos >= a->body_len) return 0;
        *out = a->resp->body->data + a->body_pos;
        return a->body_len - a->body_pos;
    }
    /* a file: the head's rest leaves with the first piece when it is short */
    if (head_left >= N_HTTP_RESP_FILE_PIECE / 2) {
        *out = head;
        return (long long)head_left;
    }
    if (!*scratch) {
        *scratch = static_cast<char *>(malloc(N_HTTP_RESP_FILE_PIECE));
        if (!*scratch) {
            n_log(LOG_ERR, "http server: no memory for a piece of a file answer");
            return -1;
        }
    }
    if (head_left > 0) memcpy(*scratch, head, head_left);
    int64_t want = a->body_len - a->body_pos;
    if (want > (int64_t)(N_HTTP_RESP_FILE_PIECE - head_left)) want = (int64_t)(N_HTTP_RESP_FILE_PIECE - head_left);
    ssize_t got;
    do {
        got = pread(a->resp->fd, *scratch + head_left, (size_t)want, (off_t)(a->resp->fd_offset + a->body_pos));
    } while (got < 0 && errno == EINTR);
    if (got < 1) {
        n_log(LOG_DEBUG, "response: file body stopped at %lld of %lld bytes", (long long)a->body_pos,
              (long long)a->body_len);
        return -1;
    }
    *out = *scratch;
    return (long long)head_left + got;
}

/* n bytes of the answer went: the head's first, then the body's. */
static void _advance(_hs_answer *a, size_t n) {
    size_t head_left = a->head->written - a->head_pos;
    size_t h = n < head_left ? n : head_left;
    a->head_pos += h;
    a->body_pos += (int64_t)(n - h);
}

int _n_http_answer_send(NETWORK *netw, _hs_answer *a, char **scratch, size_t turn, uint64_t *sent) {
    *sent = 0;
    /* what the next wait is for is what this call last met (a turn's end
     * waits to write) */
    a->want_read = 0;
    for (;;) {
        if (turn > 0 && *sent >= turn) return _HS_SENT_BLOCKED;
        const char *bytes = NULL;
        long long n = _piece(a, scratch, &bytes);
        if (n == 0) return _HS_SENT_ALL;
        if (n < 0) return _HS_SENT_FAILED;
        uint32_t count = n > (long long)N_HTTP_SERVER_IO_MAX ? N_HTTP_SERVER_IO_MAX : (uint32_t)n;
        /* the members take a writable buffer but only read it when sending */
        ssize_t r = netw->send_data_once(netw, const_cast<char *>(bytes), count);
        if (r > 0) {
            _advance(a, (size_t)r);
            *sent += (uint64_t)r;
            continue;
        }
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) {
            a->want_read = r == NETW_RETRY_READ;
            return _HS_SENT_BLOCKED;
        }
        return _HS_SENT_FAILED;
    }
}

/* ---- the parked ones (the accept thread's, but for the hand-over) ---- */

/* The bytes a's socket still holds for its reader, or -1 when the system
 * cannot tell. */
static int _queued(const _hs_answer *a) {
    int q = 0;
    if (a->conn.netw->link.sock < 0 || ioctl(a->conn.netw->link.sock, SIOCOUTQ, &q) != 0 || q < 0) return -1;
    return q;
}

/* An unlinked temporary file in dir, open for reading and writing: its
 * descriptor, or -1 (errno set). Where the filesystem has no O_TMPFILE the
 * file is made by name and unlinked at once. */
static int _temp_open(const char *dir) {
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    char path[4096];
    if (snprintf(path, sizeof(path), "%s/vaskoro-http-XXXXXX", dir) >= (int)sizeof(path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) unlink(path);
    return fd;
}

/* Writes the n bytes at src to fd: TRUE, or FALSE with errno set. */
static bool _write_out(int fd, const char *src, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, src, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        src += w;
        n -= (size_t)w;
    }
    return true;
}

/* Moves what is left of a's string body to an unlinked temporary file in
 * the server's spill folder, which its resp then owns as a file body: the
 * string is freed and a holds its head alone. FALSE (logged once, a as it
 * was) when the spill bound would be passed or the file cannot be made or
 * written. On the worker: the disk's waits are never the accept thread's. */
static bool _spill(N_HTTP_SERVER *srv, _hs_answer *a) {
    const char *ip = n_or_null(a->conn.netw->link.ip);
    uint64_t left = (uint64_t)(a->body_len - a->body_pos);
    if (srv->spill_held.fetch_add(left) + left > srv->spill_max) {
        srv->spill_held.fetch_sub(left);
        n_log(LOG_ERR, "http server: answer to %s kept in memory: temporary files would pass %llu bytes", ip,
              (unsigned long long)srv->spill_max);
        return false;
    }
    int fd = _temp_open(srv->spill_dir);
    if (fd < 0 || !_write_out(fd, a->resp->body->data + a->body_pos, (size_t)left)) {
        n_log(LOG_ERR, "http server: answer to %s kept in memory: no temporary file in %s: %s", ip, srv->spill_dir,
              strerror(errno));
        if (fd >= 0) close(fd);
        srv->spill_held.fetch_sub(left);
        return false;
    }
    /* drops the string; the head already says its length */
    n_http_response_file(a->resp, fd, 0, (int64_t)left);
    a->file = 1;
    a->body_len = (int64_t)left;
    a->body_pos = 0;
    a->bytes = a->head->length;
    a->srv = srv;
    a->spilled = left;
    return true;
}

/* Reserves a's memory among the parked ones: TRUE when it fits the bound.
 * A string body that does not fit is spilled first; when that fails, a
 * string parks anyway past the bound (the accept thread then cuts the
 * longest stalled, as it always did) unless it alone passes it: FALSE. */
static bool _reserve(N_HTTP_SERVER *srv, _hs_answer *a) {
    if (srv->park_held.fetch_add(a->bytes) + a->bytes <= srv->parked_max) return true;
    srv->park_held.fetch_sub(a->bytes);
    bool string = !a->file && a->body_pos < a->body_len;
    if (!(string && _spill(srv, a)) && a->bytes > srv->parked_max) return false;
    srv->park_held.fetch_add(a->bytes);
    return true;
}

bool _n_http_answer_park(N_HTTP_SERVER *srv, _hs_answer *a) {
    if (!srv->room_on.load() || a->conn.netw->link.sock < 0 || !_reserve(srv, a)) return false;
    a->moved_at = n_time_monotonic_msec();
    a->outq = _queued(a);
    pthread_mutex_lock(&srv->lock);
    bool ok = !srv->stop.load();
    if (ok) {
        a->prev = NULL;
        a->next = srv->answers_in;
        srv->answers_in = a;
        srv->parked_all++;
    }
    pthread_mutex_unlock(&srv->lock);
    if (!ok) {
        srv->park_held.fetch_sub(a->bytes);
        return false;
    }
    _n_http_room_wake(srv);
    return true;
}

/* Links a at the end of the parked ones (its last write is the newest). */
static void _link(N_HTTP_SERVER *srv, _hs_answer *a) {
    a->next = NULL;
    a->prev = srv->park_tail;
    if (srv->park_tail)
        srv->park_tail->next = a;
    else
        srv->park_head = a;
    srv->park_tail = a;
}

static void _unlink(N_HTTP_SERVER *srv, _hs_answer *a) {
    if (a->prev)
        a->prev->next = a->next;
    else
        srv->park_head = a->next;
    if (a->next)
        a->next->prev = a->prev;
    else
        srv->park_tail = a->prev;
    a->prev = a->next = NULL;
}

/* Takes a out of the parked ones (it is in them). */
static void _take_out(N_HTTP_SERVER *srv, _hs_answer *a) {
    _unlink(srv, a);
    srv->nparked--;
    srv->parked_bytes -= a->bytes;
    srv->park_held.fetch_sub(a->bytes);
    srv->parked_all--;
}

/* Closes a's connection and frees a. With `reset`, a reader that stopped
 * taking it: the close resets, so the system does not hold the rest of
 * the answer for a window that never opens, and the peer sees that it was
 * cut. */
static void _close(N_HTTP_SERVER *srv, _hs_answer *a, bool reset) {
    NETWORK *netw = a->conn.netw;
    if (reset && netw->link.sock >= 0) {
        struct linger now = {1, 0};
        setsockopt(netw->link.sock, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    }
    ERR_clear_error();
    _n_http_room_close(srv, &a->conn); /* frees its pre */
    ERR_clear_error();
    _n_http_drain_sigpipe();
    a->conn.pre = NULL;
    _n_http_answer_free(a);
}

/* Cuts a parked answer whose reader took nothing for too long. */
static void _cut(N_HTTP_SERVER *srv, _hs_answer *a, const char *why) {
    _take_out(srv, a);
    n_log(LOG_DEBUG, "http server: parked answer to %s cut: %s", n_or_null(a->conn.netw->link.ip), why);
    _n_http_server_count(srv, &_http_counts::timeouts, 1);
    _close(srv, a, true);
}

/* Watches a's socket for the one event its next write waits for. FALSE
 * (logged) when the set refuses it. */
static bool _arm(N_HTTP_SERVER *srv, _hs_answer *a) {
    struct epoll_event ev = {};
    ev.events = (a->want_read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
    ev.data.u64 = _HS_ANSWER_TAG | (uint64_t)(uintptr_t)a;
    int s = a->conn.netw->link.sock;
    /* it may be in the set already, disarmed, from a wait for its head */
    int r = epoll_ctl(srv->ep, a->conn.in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &ev);
    if (r != 0 && errno == ENOENT) r = epoll_ctl(srv->ep, EPOLL_CTL_ADD, s, &ev);
    if (r != 0 && errno == EEXIST) r = epoll_ctl(srv->ep, EPOLL_CTL_MOD, s, &ev);
    if (r != 0) {
        n_log(LOG_ERR, "http server: cannot watch the answer to %s: %s", n_or_null(a->conn.netw->link.ip),
              strerror(errno));
        return false;
    }
    a->conn.in_set = 1;
    return true;
}

void _n_http_answers_take(N_HTTP_SERVER *srv) {
    pthread_mutex_lock(&srv->lock);
    _hs_answer *in = srv->answers_in;
    srv->answers_in = NULL;
    pthread_mutex_unlock(&srv->lock);
    while (in) {
        _hs_answer *a = in;
        in = a->next;
        _link(srv, a);
        srv->nparked++;
        srv->parked_bytes += a->bytes;
        if (!_arm(srv, a)) _cut(srv, a, "not watched");
    }
    /* past the bounds the longest stalled go first */
    while (srv->park_head && (srv->nparked > N_HTTP_SERVER_PARKED_MAX || srv->parked_bytes > srv->parked_max))
        _cut(srv, srv->park_head, "too many answers parked");
}

/* TRUE when the peer has sent bytes we did not read (or ended): closing
 * now would reset the answer away. */
static bool _input_left(const _hs_answer *a) {
    if (a->unread || a->conn.npre > 0) return true;
    NETWORK *netw = a->conn.netw;
    if (netw->ssl && SSL_has_pending(netw->ssl)) return true;
    struct pollfd p = {netw->link.sock, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

/* a is out: its connection waits in the room for its next request, or
 * lingers (input it did not read would reset the answer away), or closes. */
static void _finish(N_HTTP_SERVER *srv, _hs_answer *a, long long now) {
    _http_waiting w = a->conn;
    a->conn.pre = NULL; /* w has it */
    if (a->keep && !srv->stop.load()) {
        w.deadline = now + srv->cfg.idle_timeout_ms;
        w.started = 0;
        _n_http_answer_free(a);
        _n_http_room_take_kept(srv, &w, now);
        return;
    }
    bool linger = _input_left(a);
    _n_http_answer_free(a);
    if (!linger) {
        _n_http_room_close(srv, &w);
        return;
    }
    free(w.pre);
    w.pre = NULL;
    w.npre = 0;
    _n_http_conn_end_tls(w.netw);
    _n_http_drain_sigpipe();
    shutdown(w.netw->link.sock, SHUT_WR);
    if (w.keep_rec > 0) {
        /* what its peer still sends is the room's to drop, not events for
         * the workers watching the kept set */
        (void)epoll_ctl(srv->kep, EPOLL_CTL_DEL, w.netw->link.sock, NULL);
        _n_http_keep_forget(srv, w.keep_rec, w.keep_gen);
        w.keep_rec = 0;
    }
    w.lingering = 1;
    w.deadline = _n_http_deadline(now, N_HTTP_SERVER_LINGER_MS);
    _n_http_room_take_kept(srv, &w, now);
}

void _n_http_answer_event(N_HTTP_SERVER *srv, uint64_t key, long long now) {
    _hs_answer *a = reinterpret_cast<_hs_answer *>((uintptr_t)(key & ~_HS_ANSWER_TAG));
    uint64_t sent = 0;
    int r = _n_http_answer_send(a->conn.netw, a, &srv->park_scratch, N_HTTP_SERVER_PARKED_TURN, &sent);
    if (r == _HS_SENT_FAILED) {
        /* the peer left (or the file came short): nothing more to say */
        _take_out(srv, a);
        _close(srv, a, false);
        return;
    }
    if (sent > 0) {
        a->moved_at = now;
        a->outq = _queued(a);
        _unlink(srv, a);
        _link(srv, a);
    }
    if (r == _HS_SENT_ALL) {
        _take_out(srv, a);
        _finish(srv, a, now);
        return;
    }
    if (!_arm(srv, a)) _cut(srv, a, "not watched");
}

void _n_http_answers_expire(N_HTTP_SERVER *srv, long long now) {
    while (srv->park_head && now >= _n_http_deadline(srv->park_head->moved_at, srv->cfg.write_timeout_ms)) {
        _hs_answer *a = srv->park_head;
        /* a reader that took bytes since the last write (too few for the
         * socket to say it is writable again) is still taking: its wait
         * counts from now */
        int q = _queued(a);
        if (q >= 0 && a->outq >= 0 && q < a->outq) {
            a->outq = q;
            a->moved_at = now;
            _unlink(srv, a);
            _link(srv, a);
            continue;
        }
        _cut(srv, a, "its reader took nothing");
    }
}

long long _n_http_answers_deadline(const N_HTTP_SERVER *srv, long long later) {
    if (!srv->park_head) return later;
    long long due = _n_http_deadline(srv->park_head->moved_at, srv->cfg.write_timeout_ms);
    return due < later ? due : later;
}

void _n_http_answers_empty(N_HTTP_SERVER *srv) {
    _n_http_answers_take(srv);
    while (srv->park_head) {
        _hs_answer *a = srv->park_head;
        _take_out(srv, a);
        _close(srv, a, true);
    }
    free(srv->park_scratch);
    srv->park_scratch = NULL;
}
