/* Raw I/O of a connection: the plain TCP, TLS and UDP members that move bytes
 * with the engine's result codes (-1 error, -2 peer gone, -10/-11 retry when
 * readable/writable), socket options by code and the blocking switch. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vaskoro/n_network.h"

namespace {

/* Attempts in a row without progress before a looping member gives up. */
constexpr int k_max_retries = 8;
/* Pause of the looping TLS members while the TLS layer waits for the socket. */
constexpr useconds_t k_ssl_retry_pause_us = 1000;
/* TLS reason code "unexpected eof while reading": a peer that left without
 * close_notify, which is a departure, not an error. */
constexpr int k_ssl_reason_unexpected_eof = 294;

/* Thread-safe copy of a system error text. */
struct ErrText {
    char buf[256];
    const char *str;
    explicit ErrText(int err) {
        str = strerror_r(err, buf, sizeof(buf));
        if (!str) str = "NULL";
    }
};

/* Reason code of a packed TLS error value: the low 31 bits for a system error
 * (top bit set), else the low 23 bits. */
int ssl_reason(unsigned long packed) {
    if (packed & 0x80000000UL) return (int)(packed & 0x7FFFFFFFUL);
    return (int)(packed & 0x7FFFFFUL);
}

const char *ssl_reason_text(unsigned long packed) {
    const char *txt = packed ? ERR_reason_error_string(packed) : NULL;
    return txt ? txt : "unknown";
}

bool is_retry_errno(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

/* Descriptor flags FD_CLOEXEC when the process-wide switch asks for it. */
void apply_close_on_exec(int fd) {
    if (fd < 0 || !netw_get_close_on_exec()) return;
    int fl = fcntl(fd, F_GETFD);
    if (fl < 0 || fcntl(fd, F_SETFD, fl | FD_CLOEXEC) < 0) {
        ErrText et(errno);
        n_log(LOG_ERR, "couldn't set close-on-exec on socket %d: %s", fd, et.str);
    }
}

}  // namespace

/* A connection failure is written twice: into the ring and the log. */
#define NETW_FAIL(__netw, ...)                      \
    do {                                            \
        n_log(LOG_ERR, __VA_ARGS__);                \
        _netw_capture_error((__netw), __VA_ARGS__); \
    } while (0)

/* ---------------- plain TCP ---------------- */

ssize_t send_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return -1;
    }
    uint32_t done = 0;
    int tries = 0;
    while (done < n) {
        ssize_t r = send(s, buf + done, n - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += (uint32_t)r;
            tries = 0;
            continue;
        }
        if (r == 0) {
            n_log(LOG_DEBUG, "socket %d : send returned 0", s);
            return -2;
        }
        int e = errno;
        if (e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
            n_log(LOG_DEBUG, "socket %d disconnected !", s);
            return -2;
        }
        if (++tries >= k_max_retries) {
            NETW_FAIL(netw, "Socket %d : retry storm on send (%d retries)", s, k_max_retries);
            return -1;
        }
        if (is_retry_errno(e)) continue;
        ErrText et(e);
        NETW_FAIL(netw, "Socket %d send error: %zd, %s", s, r, et.str);
        return -1;
    }
    return (ssize_t)n;
}

ssize_t recv_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return 0;
    SOCKET s = netw->link.sock;
    uint32_t done = 0;
    int tries = 0;
    while (done < n) {
        ssize_t r = recv(s, buf + done, n - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += (uint32_t)r;
            tries = 0;
            continue;
        }
        if (r == 0) {
            n_log(LOG_DEBUG, "socket %d : peer closed connection", s);
            return -2;
        }
        int e = errno;
        if (e == ECONNRESET || e == ENOTCONN) {
            n_log(LOG_DEBUG, "socket %d disconnected !", s);
            return -2;
        }
        if (++tries >= k_max_retries) {
            NETW_FAIL(netw, "Socket %d : retry storm on recv (%d retries)", s, k_max_retries);
            return -1;
        }
        if (is_retry_errno(e)) continue;
        ErrText et(e);
        NETW_FAIL(netw, "Socket %d recv error: %zd, %s", s, r, et.str);
        return -1;
    }
    return (ssize_t)n;
}

ssize_t send_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return -1;
    }
    ssize_t r;
    do {
        r = send(s, buf, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return r;
    if (r == 0) {
        n_log(LOG_DEBUG, "socket %d : send returned 0", s);
        return -2;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return NETW_RETRY_WRITE;
    if (e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
        n_log(LOG_DEBUG, "socket %d disconnected !", s);
        return -2;
    }
    ErrText et(e);
    NETW_FAIL(netw, "Socket %d send_once error: %s", s, et.str);
    return -1;
}

ssize_t recv_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
        return -1;
    }
    ssize_t r;
    do {
        r = recv(s, buf, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return r;
    if (r == 0) {
        n_log(LOG_DEBUG, "socket %d disconnected !", s);
        return -2;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return NETW_RETRY_READ;
    if (e == ECONNRESET || e == ENOTCONN) {
        n_log(LOG_DEBUG, "socket %d disconnected !", s);
        return -2;
    }
    ErrText et(e);
    NETW_FAIL(netw, "Socket %d recv_once error: %s", s, et.str);
    return -1;
}

/* ---------------- TLS ---------------- */

/* SSL_write/SSL_read take an int count; larger requests go in int-sized
 * pieces, which the looping members join. */
static int ssl_chunk(uint32_t left) { return left > (uint32_t)INT_MAX ? INT_MAX : (int)left; }

ssize_t send_ssl_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    __n_assert(netw->ssl, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return -1;
    }
    uint32_t done = 0;
    while (done < n) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_write(netw->ssl, buf + done, ssl_chunk(n - done));
        if (r > 0) {
            done += (uint32_t)r;
            continue;
        }
        int e = errno;
        int err = SSL_get_error(netw->ssl, r);
        switch (err) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                usleep(k_ssl_retry_pause_us);
                continue;
            case SSL_ERROR_ZERO_RETURN:
                n_log(LOG_DEBUG, "socket %d disconnected during SSL_write !", s);
                return -2;
            case SSL_ERROR_SYSCALL: {
                if (e == 0 || e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
                    n_log(LOG_DEBUG, "socket %d disconnected during SSL_write !", s);
                    ERR_clear_error();
                    return -2;
                }
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_write syscall error: %s", s, et.str);
                ERR_clear_error();
                return -1;
            }
            case SSL_ERROR_SSL: {
                unsigned long packed = ERR_peek_error();
                /* the count is the bytes that went out before the failure */
                NETW_FAIL(netw, "socket %d SSL_write returned %zu, error: %s", s, (size_t)done,
                          ssl_reason_text(packed));
                ERR_clear_error();
                return -1;
            }
            default: {
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_write returned %zu, errno: %s", s, (size_t)done,
                          et.str);
                ERR_clear_error();
                return -1;
            }
        }
    }
    return (ssize_t)n;
}

ssize_t recv_ssl_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    __n_assert(netw->ssl, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
        return -1;
    }
    uint32_t done = 0;
    while (done < n) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_read(netw->ssl, buf + done, ssl_chunk(n - done));
        if (r > 0) {
            done += (uint32_t)r;
            continue;
        }
        int e = errno;
        int err = SSL_get_error(netw->ssl, r);
        switch (err) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                usleep(k_ssl_retry_pause_us);
                continue;
            case SSL_ERROR_ZERO_RETURN:
                n_log(LOG_DEBUG, "socket %d : TLS session closed by peer (close_notify)", s);
                return -2;
            case SSL_ERROR_SYSCALL: {
                if (e == 0 || e == ECONNRESET || e == ENOTCONN) {
                    n_log(LOG_DEBUG, "socket %d : peer closed connection (TLS, no close_notify)", s);
                    ERR_clear_error();
                    return -2;
                }
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_read syscall error: %s", s, et.str);
                ERR_clear_error();
                return -1;
            }
            case SSL_ERROR_SSL: {
                unsigned long packed = ERR_peek_error();
                if (ssl_reason(packed) == k_ssl_reason_unexpected_eof) {
                    n_log(LOG_DEBUG, "socket %d : peer closed connection (TLS unexpected EOF)", s);
                    ERR_clear_error();
                    return -2;
                }
                NETW_FAIL(netw, "socket %d SSL_read protocol error: %s", s, ssl_reason_text(packed));
                ERR_clear_error();
                return -1;
            }
            default: {
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_read returned %zu, errno: %s", s, (size_t)done,
                          et.str);
                ERR_clear_error();
                return -1;
            }
        }
    }
    return (ssize_t)n;
}

ssize_t send_ssl_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    __n_assert(netw->ssl, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int r = SSL_write(netw->ssl, buf, ssl_chunk(n));
    if (r > 0) return r;
    int e = errno;
    int err = SSL_get_error(netw->ssl, r);
    switch (err) {
        case SSL_ERROR_WANT_READ:
            return NETW_RETRY_READ;
        case SSL_ERROR_WANT_WRITE:
            return NETW_RETRY_WRITE;
        case SSL_ERROR_ZERO_RETURN:
            n_log(LOG_DEBUG, "socket %d TLS session closed by peer", s);
            return -2;
        case SSL_ERROR_SYSCALL:
            if (e == 0 || e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
                n_log(LOG_DEBUG, "socket %d SSL_write syscall: connection closed by peer", s);
                ERR_clear_error();
                return -2;
            }
            if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) {
                ERR_clear_error();
                return NETW_RETRY_WRITE;
            }
            {
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_write_once syscall error: %s", s, et.str);
            }
            ERR_clear_error();
            return -1;
        default:
            NETW_FAIL(netw, "socket %d SSL_write_once error: %s", s,
                      ssl_reason_text(ERR_peek_error()));
            ERR_clear_error();
            return -1;
    }
}

ssize_t recv_ssl_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    __n_assert(netw->ssl, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(netw->ssl, buf, ssl_chunk(n));
    if (r > 0) return r;
    int e = errno;
    int err = SSL_get_error(netw->ssl, r);
    switch (err) {
        case SSL_ERROR_WANT_READ:
            return NETW_RETRY_READ;
        case SSL_ERROR_WANT_WRITE:
            return NETW_RETRY_WRITE;
        case SSL_ERROR_ZERO_RETURN:
            n_log(LOG_DEBUG, "socket %d TLS session closed by peer", s);
            return -2;
        case SSL_ERROR_SYSCALL:
            if (e == 0 || e == ECONNRESET || e == ENOTCONN) {
                n_log(LOG_DEBUG, "socket %d SSL_read syscall: connection closed by peer", s);
                ERR_clear_error();
                return -2;
            }
            if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) {
                ERR_clear_error();
                return NETW_RETRY_READ;
            }
            {
                ErrText et(e);
                NETW_FAIL(netw, "socket %d SSL_read_once syscall error: %s", s, et.str);
            }
            ERR_clear_error();
            return -1;
        default: {
            unsigned long packed = ERR_peek_error();
            if (err == SSL_ERROR_SSL && ssl_reason(packed) == k_ssl_reason_unexpected_eof) {
                n_log(LOG_DEBUG, "socket %d : peer closed connection (TLS unexpected EOF)", s);
                ERR_clear_error();
                return -2;
            }
            NETW_FAIL(netw, "socket %d SSL_read_once error: %s", s, ssl_reason_text(packed));
            ERR_clear_error();
            return -1;
        }
    }
}

/* ---------------- UDP ---------------- */

ssize_t send_udp_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return -1;
    }
    ssize_t r = send(s, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    int e = errno;
    if (e == ECONNRESET || e == ENOTCONN) {
        n_log(LOG_DEBUG, "UDP socket %d disconnected !", s);
        return -2;
    }
    ErrText et(e);
    NETW_FAIL(netw, "UDP Socket %d send Error: %zd , %s", s, r, et.str);
    return -1;
}

ssize_t recv_udp_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
        return -1;
    }
    ssize_t r = recv(s, buf, n, MSG_NOSIGNAL);
    if (r < 0) {
        ErrText et(errno);
        NETW_FAIL(netw, "UDP socket %d recv returned %zd, error: %s", s, r, et.str);
        return -1;
    }
    if (r == 0) n_log(LOG_DEBUG, "UDP socket %d: zero-length recv", s);
    return r;
}

ssize_t netw_udp_sendto(NETWORK *netw, char *buf, uint32_t n, struct sockaddr *dest_addr,
                        socklen_t dest_len) {
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    __n_assert(dest_addr, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Sendto of 0 is unsupported.");
        return -1;
    }
    ssize_t r = sendto(s, buf, n, MSG_NOSIGNAL, dest_addr, dest_len);
    if (r < 0) {
        ErrText et(errno);
        NETW_FAIL(netw, "UDP socket %d sendto Error: %zd , %s", s, r, et.str);
        return -1;
    }
    return r;
}

ssize_t netw_udp_recvfrom(NETWORK *netw, char *buf, uint32_t n, struct sockaddr *src_addr,
                          socklen_t *src_len) {
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    SOCKET s = netw->link.sock;
    if (n == 0) {
        NETW_FAIL(netw, "Recvfrom of 0 is unsupported.");
        return -1;
    }
    ssize_t r = recvfrom(s, buf, n, MSG_NOSIGNAL, src_addr, src_len);
    if (r < 0) {
        ErrText et(errno);
        NETW_FAIL(netw, "UDP socket %d recvfrom returned %zd, error: %s", s, r, et.str);
        return -1;
    }
    return r;
}

/* ---------------- options ---------------- */

namespace {

/* Option codes as callers pass them: the system's numbers on this platform
 * plus the engine's own. */
enum : int {
    k_opt_tcp_nodelay = 1,
    k_opt_so_reuseaddr = 2,
    k_opt_so_sndbuf = 7,
    k_opt_so_rcvbuf = 8,
    k_opt_so_keepalive = 9,
    k_opt_tcp_quickack = 12,
    k_opt_so_linger = 13,
    k_opt_tcp_user_timeout = 18,
    k_opt_so_rcvtimeo = 20,
    k_opt_so_sndtimeo = 21,
};

/* Applies one option; on refusal captures and logs the option's line. */
bool apply_opt(NETWORK *netw, int level, int opt, const void *val, socklen_t len,
               const char *label) {
    if (setsockopt(netw->link.sock, level, opt, val, len) == 0) return true;
    ErrText et(errno);
    NETW_FAIL(netw, "Error from setsockopt(%s) on socket %d. neterrno: %s", label, netw->link.sock,
              et.str);
    return false;
}

bool apply_int(NETWORK *netw, int level, int opt, int value, const char *label) {
    return apply_opt(netw, level, opt, &value, sizeof(value), label);
}

bool apply_timeval(NETWORK *netw, int opt, int ms, const char *label) {
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return apply_opt(netw, SOL_SOCKET, opt, &tv, sizeof(tv), label);
}

}  // namespace

int netw_setsockopt(NETWORK *netw, int optname, int value) {
    __n_assert(netw, return FALSE);
    switch (optname) {
        case k_opt_tcp_nodelay:
            if (value >= 0 && !apply_int(netw, IPPROTO_TCP, TCP_NODELAY, value, "TCP_NODELAY"))
                return FALSE;
            netw->tcpnodelay = value;
            return TRUE;
        case k_opt_so_reuseaddr:
            if (!apply_int(netw, SOL_SOCKET, SO_REUSEADDR, value, "SO_REUSEADDR")) return FALSE;
            netw->so_reuseaddr = value;
            return TRUE;
        case k_opt_so_sndbuf:
            if (value >= 0 && !apply_int(netw, SOL_SOCKET, SO_SNDBUF, value, "SO_SNDBUF"))
                return FALSE;
            netw->so_sndbuf = value;
            return TRUE;
        case k_opt_so_rcvbuf:
            if (value >= 0 && !apply_int(netw, SOL_SOCKET, SO_RCVBUF, value, "SO_RCVBUF"))
                return FALSE;
            netw->so_rcvbuf = value;
            return TRUE;
        case k_opt_so_keepalive:
            if (!apply_int(netw, SOL_SOCKET, SO_KEEPALIVE, value, "SO_KEEPALIVE")) return FALSE;
            netw->so_keepalive = value;
            return TRUE;
        case k_opt_tcp_quickack: {
            int v = value;
            if (setsockopt(netw->link.sock, IPPROTO_TCP, TCP_QUICKACK, &v, sizeof(v)) != 0) {
                ErrText et(errno);
                NETW_FAIL(netw, "Error setting setsockopt(TCP_QUICKACK) to %d on sock %d. neterrno: %s",
                          value, netw->link.sock, et.str);
                return FALSE;
            }
            return TRUE;
        }
        case k_opt_so_linger: {
            struct linger ling;
            ling.l_onoff = value >= 0 ? 1 : 0;
            ling.l_linger = value >= 0 ? value : 0;
            if (!apply_opt(netw, SOL_SOCKET, SO_LINGER, &ling, sizeof(ling), "SO_LINGER"))
                return FALSE;
            netw->so_linger = value;
            return TRUE;
        }
        case k_opt_tcp_user_timeout:
            if (value < 0) return TRUE;
            return apply_int(netw, IPPROTO_TCP, TCP_USER_TIMEOUT, value, "TCP_USER_TIMEOUT")
                       ? TRUE
                       : FALSE;
        case k_opt_so_rcvtimeo:
            if (value >= 0 && !apply_timeval(netw, SO_RCVTIMEO, value, "SO_RCVTIMEO")) return FALSE;
            netw->so_rcvtimeo = value;
            return TRUE;
        case k_opt_so_sndtimeo:
            if (value >= 0 && !apply_timeval(netw, SO_SNDTIMEO, value, "SO_SNDTIMEO")) return FALSE;
            netw->so_sndtimeo = value;
            return TRUE;
        case NETW_SOCKOPT_DEPLETE_SOCKET_TIMEOUT:
            netw->deplete_socket_timeout = value;
            return TRUE;
        case NETW_SOCKOPT_DEPLETE_QUEUES_TIMEOUT:
            netw->deplete_queues_timeout = value;
            return TRUE;
        case NETW_SOCKOPT_SEND_QUEUE_WAIT:
            netw->send_queue_consecutive_wait = value;
            return TRUE;
        case NETW_SOCKOPT_WAIT_CLOSE_TIMEOUT:
            netw->wait_close_timeout = value;
            return TRUE;
        case NETW_SOCKOPT_HANDSHAKE_TIMEOUT:
            /* a negative limit means "none", which 0 says for the handshake */
            netw->handshake_timeout = value < 0 ? 0 : value;
            return TRUE;
        default:
            NETW_FAIL(netw, "%d is not a supported setsockopt", optname);
            return FALSE;
    }
}

int netw_set_blocking(NETWORK *netw, unsigned long is_blocking) {
    __n_assert(netw, return FALSE);
    SOCKET s = netw->link.sock;
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        ErrText et(errno);
        NETW_FAIL(netw, "couldn't set blocking mode %lu on %d: %s", is_blocking, s, et.str);
        return FALSE;
    }
    bool nonblocking_now = (flags & O_NONBLOCK) != 0;
    if (is_blocking && !nonblocking_now && netw->link.is_blocking != 1) {
        n_log(LOG_DEBUG, "socket %d was already in blocking mode", s);
        netw->link.is_blocking = is_blocking;
        return TRUE;
    }
    if (!is_blocking && nonblocking_now) {
        n_log(LOG_DEBUG, "socket %d was already in non-blocking mode", s);
        netw->link.is_blocking = is_blocking;
        return TRUE;
    }
    int wanted = is_blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(s, F_SETFL, wanted) < 0) {
        ErrText et(errno);
        NETW_FAIL(netw, "couldn't set blocking mode %lu on %d: %s", is_blocking, s, et.str);
        return FALSE;
    }
    netw->link.is_blocking = is_blocking;
    return TRUE;
}

/* ---------------- socket creation ---------------- */

SOCKET _netw_socket(int domain, int type, int protocol) {
    SOCKET s = socket(domain, type, protocol);
    apply_close_on_exec(s);
    return s;
}

SOCKET _netw_accept(SOCKET sock, struct sockaddr *addr, socklen_t *addrlen) {
    SOCKET s = accept(sock, addr, addrlen);
    /* callers read errno of the accept itself */
    int saved = errno;
    apply_close_on_exec(s);
    errno = saved;
    return s;
}
