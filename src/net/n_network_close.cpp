/* netw_close: the one way a connection ends, whatever opened it. Lets queued
 * data reach the peer when asked to, leaves the pools, stops the engine,
 * ends TLS, half-closes, waits for the peer's end of stream, then frees. */
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_pool.h"
#include "vaskoro/n_time.h"

/* The reactor is linked in only by programs that use it, and a connection
 * can only be registered with one when it is. */
void n_reactor_close_netw_sync(NETWORK *netw) __attribute__((weak));

namespace {

int running_threads(NETWORK *netw) {
    pthread_mutex_lock(&netw->eventbolt);
    int n = netw->nb_running_threads;
    pthread_mutex_unlock(&netw->eventbolt);
    return n;
}

int engine_status(NETWORK *netw) {
    int status = 0;
    netw_get_state(netw, NULL, &status);
    return status;
}

/* Step 2: give the engine threads up to deplete_queues_timeout seconds to
 * end on their own (after sending what is queued). */
void wait_engine_threads(NETWORK *netw) {
    int steps = netw->deplete_queues_timeout * (1000 / NETW_CLOSE_STEP_MSEC);
    int count = running_threads(netw);
    for (int i = 0; i < steps && count >= 1; i++) {
        u_sleep(NETW_CLOSE_STEP_MSEC * 1000);
        count = running_threads(netw);
    }
    if (count >= 1) {
        uint32_t state = netw->state.load();
        n_log(LOG_ERR, "netw %d: %d threads are still running after %d seconds, netw is in state %s (%u)",
              netw->link.sock, count, netw->deplete_queues_timeout,
              n_or_null(__netw_code_type__toString((int)state)), state);
    }
}

/* Step 7c: read and drop what the peer still sends until its end of stream,
 * at most wait_close_timeout seconds. poll, not select: descriptors may be
 * above 1023. */
void wait_peer_close(NETWORK *netw) {
    SOCKET s = netw->link.sock;
    int steps = netw->wait_close_timeout * (1000 / NETW_CLOSE_STEP_MSEC);
    for (int i = 0; i < steps; i++) {
        struct pollfd p = {s, POLLIN, 0};
        int pr = poll(&p, 1, NETW_CLOSE_STEP_MSEC);
        if (pr < 0) {
            if (errno == EINTR) continue;
            n_log(LOG_ERR, "select() error on socket %d during close: %s", s, strerror(errno));
            return;
        }
        if (pr == 0) continue;
        char buf[4096];
        ssize_t n = recv(s, buf, sizeof(buf), MSG_NOSIGNAL);
        if (n == 0) return;
        if (n < 0) {
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) continue;
            if (e == ENOTCONN || e == EINTR || e == ECONNRESET) {
                n_log(LOG_DEBUG, "wait close: connection gracefully closed on socket %d (%s:%s)", s,
                      n_or_null(netw->link.ip), n_or_null(netw->link.port));
            } else {
                n_log(LOG_ERR, "read returned error %d when closing socket %d (%s:%s): %s", e, s,
                      n_or_null(netw->link.ip), n_or_null(netw->link.port), strerror(e));
            }
            return;
        }
    }
}

/* The second SSL_shutdown waits for the peer's close_notify; on a blocking
 * socket a peer that neither answers nor closes would hold the close for
 * ever. Wait for it non-blocking, at most NETW_TLS_CLOSE_NOTIFY_MSEC. */
int bounded_second_shutdown(NETWORK *netw) {
    SOCKET s = netw->link.sock;
    int flags = fcntl(s, F_GETFL);
    bool switched = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
    long long deadline = n_time_monotonic_msec() + NETW_TLS_CLOSE_NOTIFY_MSEC;
    int r = 0;
    for (;;) {
        ERR_clear_error();
        r = SSL_shutdown(netw->ssl);
        if (r == 1) break;
        short events = POLLIN;
        if (r < 0) {
            int e = SSL_get_error(netw->ssl, r);
            if (e == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (e != SSL_ERROR_WANT_READ)
                break;
        }
        long long left = deadline - n_time_monotonic_msec();
        if (left <= 0) {
            n_log(LOG_DEBUG, "netw %d: no close_notify from the peer within %d ms", s,
                  NETW_TLS_CLOSE_NOTIFY_MSEC);
            r = 0;
            break;
        }
        struct pollfd p = {s, events, 0};
        if (poll(&p, 1, (int)left) < 0 && errno != EINTR) {
            r = 0;
            break;
        }
    }
    if (switched) fcntl(s, F_SETFL, flags);
    return r;
}

}  // namespace

void _netw_close_tls_session(NETWORK *netw, int nb_threads) {
    __n_assert(netw, return);
    SOCKET s = netw->link.sock;
    if (!netw->ssl) {
        if (netw->mode == NETW_SERVER)
            n_log(LOG_DEBUG, "listening socket %d has no SSL handle (expected)", s);
        else
            n_log(LOG_ERR, "SSL handle of socket %d was already NULL", s);
        return;
    }
    if (nb_threads > 0)
        n_log(LOG_WARNING, "netw %d: forcing bidirectional SSL_shutdown with %d threads still running",
              s, nb_threads);
    /* The engine's I/O members use the TLS object only under ssl_io_lock and
     * never wait while holding it; the shutdown takes it too, so it cannot
     * interleave with a member still finishing a call. */
    pthread_mutex_lock(&netw->ssl_io_lock);
    ERR_clear_error();
    int r = SSL_shutdown(netw->ssl);
    if (r == 0) r = bounded_second_shutdown(netw);
    if (r < 0) {
        int e = SSL_get_error(netw->ssl, r);
        if (nb_threads > 0) {
            n_log(LOG_ERR, "netw %d: SSL_shutdown() failed with %d threads still running: %d", s,
                  nb_threads, e);
        } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            n_log(LOG_DEBUG, "SSL_shutdown() would block on non-blocking socket %d: %d", s, e);
            ERR_clear_error();
        } else if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL) {
            n_log(LOG_DEBUG, "SSL_shutdown() peer already closed: %d", e);
        } else {
            n_log(LOG_ERR, "SSL_shutdown() failed: %d", e);
        }
    }
    ERR_clear_error();
    SSL_free(netw->ssl);
    netw->ssl = NULL;
    pthread_mutex_unlock(&netw->ssl_io_lock);
}

int deplete_send_buffer(int fd, int timeout) {
    if (timeout < 1) return 0;
    int elapsed = 0;
    for (;;) {
        int outq = 0;
        if (ioctl(fd, SIOCOUTQ, &outq) == -1) {
            n_log(LOG_ERR, "ioctl SIOCOUTQ returned -1: %s for socket %d", strerror(errno), fd);
            return -1;
        }
        if (outq == 0) return 0;
        if (elapsed >= timeout) return outq;
        u_sleep(NETW_CLOSE_STEP_MSEC * 1000);
        elapsed += NETW_CLOSE_STEP_MSEC;
    }
}

int netw_close(NETWORK **netw) {
    __n_assert(netw && (*netw), return FALSE);
    NETWORK *rec = *netw;

    if (rec->reactor_registered && n_reactor_close_netw_sync) n_reactor_close_netw_sync(rec);

    if (rec->deplete_queues_timeout >= 1 && engine_status(rec) == NETW_THR_ENGINE_STARTED)
        wait_engine_threads(rec);

    if (rec->link.sock != INVALID_SOCKET) {
        int left = deplete_send_buffer(rec->link.sock, rec->deplete_socket_timeout);
        if (left >= 1)
            n_log(LOG_ERR,
                  "socket %d (%s:%s) %d octets still in send buffer before closing after a wait of "
                  "%d msecs",
                  rec->link.sock, n_or_null(rec->link.ip), n_or_null(rec->link.port), left,
                  rec->deplete_socket_timeout);
    }

    /* members are keyed by descriptor: leave every pool before it closes */
    if (rec->pools) {
        list_foreach(node, rec->pools) {
            netw_pool_remove((NETWORK_POOL *)node->ptr, rec);
        }
        list_destroy(&rec->pools);
    }

    if (engine_status(rec) == NETW_THR_ENGINE_STARTED) netw_stop_thr_engine(rec);

    int nb_threads = running_threads(rec);

    if (rec->link.sock != INVALID_SOCKET) {
        SOCKET s = rec->link.sock;
        if (rec->crypto_algo == NETW_ENCRYPT_OPENSSL) _netw_close_tls_session(rec, nb_threads);
        shutdown(s, SHUT_WR);
        if (rec->wait_close_timeout >= 1) wait_peer_close(rec);
        close(s);
        rec->link.sock = INVALID_SOCKET;
        if (rec->crypto_algo == NETW_ENCRYPT_OPENSSL && rec->ctx) {
            SSL_CTX_free(rec->ctx);
            rec->ctx = NULL;
        }
        n_log(LOG_DEBUG, "socket %d closed", s);
        FreeNoLog(rec->key);
        FreeNoLog(rec->certificate);
    }
    /* a half-built TLS record (failed open) may hold TLS objects without a
     * socket: free them too, without any socket call */
    if (rec->ssl) {
        SSL_free(rec->ssl);
        rec->ssl = NULL;
    }
    if (rec->ctx && rec->crypto_algo == NETW_ENCRYPT_OPENSSL) {
        SSL_CTX_free(rec->ctx);
        rec->ctx = NULL;
    }

    return _netw_release_record(netw);
}
