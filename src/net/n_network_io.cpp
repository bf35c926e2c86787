/* Raw I/O of a connection: the plain TCP, TLS and UDP members that move bytes
 * with the engine's result codes (-1 error, -2 peer gone, -10/-11 retry when
 * readable/writable), socket options by code and the blocking switch. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_time.h"
#include "vaskoro/n_network_errors.h"
#include "n_network_ssl_private.h"

namespace {

/* Attempts in a row without progress before a looping member gives up. */
constexpr int k_max_retries = 8;
/* Pause of a TLS member whose socket cannot tell it when to try again. */
constexpr useconds_t k_ssl_retry_pause_us = 1000;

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
        N_ERRTEXT et(errno);
        n_log(LOG_ERR, "couldn't set close-on-exec on socket %d: %s", fd, et.str);
    }
}

}  // namespace

/* ---------------- plain TCP ---------------- */

namespace {

/* The refusal of a count of 0 by a sending or receiving member. */
ssize_t refuse_empty(NETWORK *netw, bool write) {
    if (write)
        NETW_FAIL(netw, "Send of 0 is unsupported.");
    else
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
    return -1;
}

/* What sets the sending and the receiving plain members apart: direction
 * and their own log lines. */
struct PlainDir {
    bool write;
    const char *zero;       /* looping: a call that moved nothing ("%d" socket, DEBUG) */
    const char *zero_once;  /* single call: the same */
    const char *storm;      /* "%d" socket, "%d" attempts */
    const char *error;      /* "%d" socket, "%zd" result, "%s" system text */
    const char *error_once; /* "%d" socket, "%s" system text */
};

const PlainDir k_plain_send = {true,
                               "socket %d : send returned 0",
                               "socket %d : send returned 0",
                               "Socket %d : retry storm on send (%d retries)",
                               "Socket %d send error: %zd, %s",
                               "Socket %d send_once error: %s"};
const PlainDir k_plain_recv = {false,
                               "socket %d : peer closed connection",
                               "socket %d disconnected !",
                               "Socket %d : retry storm on recv (%d retries)",
                               "Socket %d recv error: %zd, %s",
                               "Socket %d recv_once error: %s"};

ssize_t plain_io(const PlainDir &d, SOCKET s, char *buf, uint32_t n) {
    return d.write ? send(s, buf, n, MSG_NOSIGNAL) : recv(s, buf, n, MSG_NOSIGNAL);
}

/* System errors that mean the peer has gone; a send also meets EPIPE. */
bool plain_peer_gone(const PlainDir &d, int e) {
    return e == ECONNRESET || e == ENOTCONN || (d.write && e == EPIPE);
}

/* Drops the first `moved` bytes of a gather list, advancing *first past the
 * pieces that are done. */
void iov_advance(struct iovec *iov, int cnt, int *first, size_t moved) {
    while (*first < cnt && moved >= iov[*first].iov_len) {
        moved -= iov[*first].iov_len;
        (*first)++;
    }
    if (*first < cnt && moved) {
        iov[*first].iov_base = (char *)iov[*first].iov_base + moved;
        iov[*first].iov_len -= moved;
    }
}

/* Looping over a gather list (which it consumes): at least `min` of its
 * bytes, or -2 / -1. Interrupted and refused calls are tried again at once,
 * at most k_max_retries times in a row without progress. */
ssize_t plain_loop(NETWORK *netw, const PlainDir &d, struct iovec *iov, int cnt, size_t min) {
    SOCKET s = netw->link.sock;
    size_t done = 0;
    int first = 0;
    int tries = 0;
    while (done < min) {
        struct msghdr mh = {};
        mh.msg_iov = iov + first;
        mh.msg_iovlen = (size_t)(cnt - first);
        ssize_t r = d.write ? sendmsg(s, &mh, MSG_NOSIGNAL) : recvmsg(s, &mh, MSG_NOSIGNAL);
        if (r > 0) {
            done += (size_t)r;
            iov_advance(iov, cnt, &first, (size_t)r);
            tries = 0;
            continue;
        }
        if (r == 0) {
            n_log(LOG_DEBUG, d.zero, s);
            return -2;
        }
        int e = errno;
        if (plain_peer_gone(d, e)) {
            n_log(LOG_DEBUG, "socket %d disconnected !", s);
            return -2;
        }
        if (++tries >= k_max_retries) {
            NETW_FAIL(netw, d.storm, s, k_max_retries);
            return -1;
        }
        if (is_retry_errno(e)) continue;
        N_ERRTEXT et(e);
        NETW_FAIL(netw, d.error, s, r, et.str);
        return -1;
    }
    return (ssize_t)done;
}

/* The same on one buffer: between min and n bytes into buf. */
ssize_t plain_loop(NETWORK *netw, const PlainDir &d, char *buf, uint32_t n, uint32_t min) {
    struct iovec one = {buf, n};
    return plain_loop(netw, d, &one, 1, min);
}

/* Single call, repeated only when interrupted: bytes moved, -2, -1, or
 * -11 / -10 when the socket refuses to wait. */
ssize_t plain_once(NETWORK *netw, const PlainDir &d, char *buf, uint32_t n) {
    SOCKET s = netw->link.sock;
    ssize_t r;
    do {
        r = plain_io(d, s, buf, n);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return r;
    if (r == 0) {
        n_log(LOG_DEBUG, d.zero_once, s);
        return -2;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return d.write ? NETW_RETRY_WRITE : NETW_RETRY_READ;
    if (plain_peer_gone(d, e)) {
        n_log(LOG_DEBUG, "socket %d disconnected !", s);
        return -2;
    }
    N_ERRTEXT et(e);
    NETW_FAIL(netw, d.error_once, s, et.str);
    return -1;
}

}  // namespace

ssize_t send_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return refuse_empty(netw, true);
    return plain_loop(netw, k_plain_send, buf, n, n);
}

ssize_t recv_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return 0;
    return plain_loop(netw, k_plain_recv, buf, n, n);
}

ssize_t recv_data_vec(void *netw_ptr, struct iovec *iov, int cnt, size_t min) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(iov, return -1);
    if (min == 0) return 0;
    return plain_loop(netw, k_plain_recv, iov, cnt, min);
}

ssize_t send_data_vec(void *netw_ptr, struct iovec *iov, int cnt) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(iov, return -1);
    size_t total = 0;
    for (int i = 0; i < cnt; i++) total += iov[i].iov_len;
    if (total == 0) return refuse_empty(netw, true);
    return plain_loop(netw, k_plain_send, iov, cnt, total);
}

ssize_t send_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return refuse_empty(netw, true);
    return plain_once(netw, k_plain_send, buf, n);
}

ssize_t recv_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return refuse_empty(netw, false);
    return plain_once(netw, k_plain_recv, buf, n);
}

/* ---------------- TLS ---------------- */

/* The send and the receive thread of a connection share its one TLS object,
 * which the TLS library lets only one thread use at a time. So every TLS
 * call of these members is made under the connection's ssl_io_lock, and
 * never blocks while holding it: the TLS object talks to its socket through
 * a transport that does not wait when a member calls, and the member waits
 * for the socket with poll outside the lock. A blocked send thus never keeps
 * the receive thread from reading what the peer needs read before it drains
 * our data. */

namespace {

/* Longest single wait of a TLS member for its socket before it tries again:
 * the other thread's TLS call may take the bytes this one waits for into the
 * TLS object, where poll cannot see them. */
constexpr int k_ssl_wait_slice_ms = 100;

/* Said when a reading member meets the peer's end of stream without
 * close_notify. */
constexpr const char *k_ssl_eof_line = "socket %d : peer closed connection (TLS unexpected EOF)";

/* The socket transport of a TLS object as the members use it. `dontwait` is
 * set only for the length of a member's call, under ssl_io_lock; every other
 * TLS call (handshake, shutdown) sees the descriptor's own blocking mode,
 * just as on the library's own socket transport. */
struct TlsSocket {
    int fd;
    bool dontwait;
    bool eof;       /* the peer's end of stream was read */
    uint64_t moved; /* bytes through the socket, both ways: the progress of a call */
};

TlsSocket *tls_socket_of(BIO *b) { return (TlsSocket *)BIO_get_data(b); }

int tls_socket_flags(const TlsSocket *t) { return MSG_NOSIGNAL | (t->dontwait ? MSG_DONTWAIT : 0); }

/* Write and read report a retry exactly where the library's socket
 * transport would, so the TLS layer's results keep their meaning; sends pass
 * MSG_NOSIGNAL, so a departed peer never raises SIGPIPE. */
int tls_socket_write(BIO *b, const char *in, int len) {
    TlsSocket *t = tls_socket_of(b);
    BIO_clear_retry_flags(b);
    if (!t || !in || len < 0) return -1;
    errno = 0;
    ssize_t r = send(t->fd, in, (size_t)len, tls_socket_flags(t));
    if (r > 0)
        t->moved += (uint64_t)r;
    else if (BIO_sock_should_retry((int)r))
        BIO_set_retry_write(b);
    return (int)r;
}

int tls_socket_read(BIO *b, char *out, int len) {
    TlsSocket *t = tls_socket_of(b);
    BIO_clear_retry_flags(b);
    if (!t || !out || len < 0) return -1;
    errno = 0;
    ssize_t r = recv(t->fd, out, (size_t)len, tls_socket_flags(t));
    if (r > 0)
        t->moved += (uint64_t)r;
    else if (BIO_sock_should_retry((int)r))
        BIO_set_retry_read(b);
    else if (r == 0)
        t->eof = true;
    return (int)r;
}

long tls_socket_ctrl(BIO *b, int cmd, long num, void *ptr) {
    (void)num;
    TlsSocket *t = tls_socket_of(b);
    switch (cmd) {
        case BIO_C_GET_FD: /* SSL_get_fd and its kin still find the socket */
            if (!t) return -1;
            if (ptr) *(int *)ptr = t->fd;
            return t->fd;
        case BIO_CTRL_EOF: /* tells an end of stream from an error */
            return t && t->eof ? 1 : 0;
        case BIO_CTRL_GET_CLOSE: /* the record owns the descriptor */
            return BIO_NOCLOSE;
        case BIO_CTRL_SET_CLOSE:
        case BIO_CTRL_FLUSH:
        case BIO_CTRL_DUP:
            return 1;
        default:
            return 0;
    }
}

int tls_socket_destroy(BIO *b) {
    delete tls_socket_of(b);
    BIO_set_data(b, NULL);
    BIO_set_init(b, 0);
    return 1;
}

struct TlsSocketMethod {
    BIO_METHOD *method; /* NULL when it could not be made */
    int type;
};

/* Made once per process. The type is a descriptor kind so that lookups of
 * the TLS object's descriptor find the socket. */
const TlsSocketMethod &tls_socket_method() {
    static const TlsSocketMethod made = []() {
        TlsSocketMethod m = {NULL, 0};
        int index = BIO_get_new_index();
        if (index == -1) return m;
        int type = index | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;
        BIO_METHOD *method = BIO_meth_new(type, "vaskoro TLS socket");
        if (!method) return m;
        if (BIO_meth_set_write(method, tls_socket_write) != 1 ||
            BIO_meth_set_read(method, tls_socket_read) != 1 ||
            BIO_meth_set_ctrl(method, tls_socket_ctrl) != 1 ||
            BIO_meth_set_destroy(method, tls_socket_destroy) != 1) {
            BIO_meth_free(method);
            return m;
        }
        m.method = method;
        m.type = type;
        return m;
    }();
    return made;
}

/* The members' transport of netw->ssl, put in place of the library's plain
 * socket transport on first use (the handshake ran on that one). NULL when
 * the TLS object runs over anything else or the swap cannot be made: its
 * calls then go through as they are. Under ssl_io_lock. */
TlsSocket *tls_transport(NETWORK *netw) {
    const TlsSocketMethod &m = tls_socket_method();
    BIO *plain = SSL_get_rbio(netw->ssl);
    if (!m.method || !plain) return NULL;
    if (BIO_method_type(plain) == m.type) return tls_socket_of(plain);
    if (plain != SSL_get_wbio(netw->ssl) || BIO_method_type(plain) != BIO_TYPE_SOCKET || BIO_next(plain))
        return NULL;
    int fd = (int)BIO_get_fd(plain, NULL);
    if (fd < 0) return NULL;
    TlsSocket *t = new (std::nothrow) TlsSocket{fd, false, false, 0};
    BIO *ours = t ? BIO_new(m.method) : NULL;
    if (!ours) {
        delete t;
        n_log(LOG_ERR, "socket %d: no memory for the TLS transport, TLS calls may block", fd);
        return NULL;
    }
    BIO_set_data(ours, t);
    BIO_set_init(ours, 1);
    /* takes our one reference and frees the plain transport (which leaves
     * the descriptor open) */
    SSL_set_bio(netw->ssl, ours, ours);
    return t;
}

/* One TLS call of a member and what the TLS layer said about it. */
struct TlsCall {
    int r;                /* SSL_read / SSL_write result */
    int err;              /* SSL_get_error when r <= 0 */
    int sys;              /* errno right after the call */
    unsigned long packed; /* first queued TLS error */
    int fd;               /* socket to wait on; -1: the object has its own transport */
    bool progressed;      /* bytes crossed the socket during the call */
};

bool tls_wants_io(const TlsCall &c) { return c.err == SSL_ERROR_WANT_READ || c.err == SSL_ERROR_WANT_WRITE; }

/* SSL_read / SSL_write of len bytes, the only place the members touch the
 * TLS object: under ssl_io_lock, never waiting. */
TlsCall tls_call(NETWORK *netw, bool write, char *buf, int len) {
    TlsCall c = {0, SSL_ERROR_NONE, 0, 0, -1, false};
    pthread_mutex_lock(&netw->ssl_io_lock);
    TlsSocket *t = tls_transport(netw);
    uint64_t before = 0;
    if (t) {
        t->dontwait = true;
        before = t->moved;
    }
    ERR_clear_error();
    errno = 0;
    c.r = write ? SSL_write(netw->ssl, buf, len) : SSL_read(netw->ssl, buf, len);
    c.sys = errno;
    if (c.r <= 0) {
        c.err = SSL_get_error(netw->ssl, c.r);
        c.packed = ERR_peek_error();
    }
    if (t) {
        t->dontwait = false;
        c.fd = t->fd;
        c.progressed = t->moved != before;
    }
    pthread_mutex_unlock(&netw->ssl_io_lock);
    return c;
}

/* The waits of one member call for what the TLS layer wants, outside the
 * lock. */
class TlsWaiter {
  public:
    /* Returns when the socket is ready for what call c wants, a slice is
     * over or deadline_ms (monotonic, -1 none) has come. */
    void wait(const TlsCall &c, long long deadline_ms) {
        if (c.fd < 0) {
            usleep(k_ssl_retry_pause_us);
            return;
        }
        /* a socket said ready on which the call still moved nothing (one
         * the TLS layer keeps retrying, such as an unconnected one) must not
         * spin */
        if (ready_ && !c.progressed) usleep(k_ssl_retry_pause_us);
        int slice = k_ssl_wait_slice_ms;
        if (deadline_ms >= 0) {
            long long left = deadline_ms - n_time_monotonic_msec();
            slice = left <= 0 ? 0 : (left < slice ? (int)left : slice);
        }
        struct pollfd p = {c.fd, (short)(c.err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        int pr = poll(&p, 1, slice);
        ready_ = pr > 0;
        if (pr < 0 && errno != EINTR) usleep(k_ssl_retry_pause_us);
    }

  private:
    bool ready_ = false;
};

/* True when fd is in blocking mode; an unreadable one counts as not. */
bool fd_blocks(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && !(fl & O_NONBLOCK);
}

/* The socket's own time-out for sending or receiving in ms; -1 for none. */
long long socket_timeout_ms(int fd, bool send_side) {
    struct timeval tv = {0, 0};
    socklen_t len = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, send_side ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, &len) != 0) return -1;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1;
    return (long long)tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000;
}

/* A failure line of a TLS member: "%d" the socket, then "%zu" the bytes
 * moved before the failure when with_count, then "%s" the TLS reason text
 * (with_reason) or the system error text. */
struct TlsFailLine {
    const char *fmt;
    bool with_count;
    bool with_reason;
};

/* What sets one TLS member apart: direction, single call or looping, and
 * its own log lines ("%d" the socket in the DEBUG lines). */
struct TlsMember {
    bool write;
    bool once;
    const char *closed;     /* close_notify from the peer (DEBUG) */
    const char *gone;       /* the socket reports the peer gone (DEBUG) */
    TlsFailLine sys_fail;   /* any other system error */
    TlsFailLine proto_fail; /* a TLS protocol error */
    TlsFailLine other_fail; /* any other TLS result */
};

const TlsMember k_send_ssl = {true,
                              false,
                              "socket %d disconnected during SSL_write !",
                              "socket %d disconnected during SSL_write !",
                              {"socket %d SSL_write syscall error: %s", false, false},
                              {"socket %d SSL_write returned %zu, error: %s", true, true},
                              {"socket %d SSL_write returned %zu, errno: %s", true, false}};
const TlsMember k_recv_ssl = {false,
                              false,
                              "socket %d : TLS session closed by peer (close_notify)",
                              "socket %d : peer closed connection (TLS, no close_notify)",
                              {"socket %d SSL_read syscall error: %s", false, false},
                              {"socket %d SSL_read protocol error: %s", false, true},
                              {"socket %d SSL_read returned %zu, errno: %s", true, false}};
const TlsMember k_send_ssl_once = {true,
                                   true,
                                   "socket %d TLS session closed by peer",
                                   "socket %d SSL_write syscall: connection closed by peer",
                                   {"socket %d SSL_write_once syscall error: %s", false, false},
                                   {"socket %d SSL_write_once error: %s", false, true},
                                   {"socket %d SSL_write_once error: %s", false, true}};
const TlsMember k_recv_ssl_once = {false,
                                   true,
                                   "socket %d TLS session closed by peer",
                                   "socket %d SSL_read syscall: connection closed by peer",
                                   {"socket %d SSL_read_once syscall error: %s", false, false},
                                   {"socket %d SSL_read_once error: %s", false, true},
                                   {"socket %d SSL_read_once error: %s", false, true}};

void tls_fail(NETWORK *netw, const TlsFailLine &l, uint32_t done, const TlsCall &c) {
    SOCKET s = netw->link.sock;
    N_ERRTEXT et(c.sys);
    const char *text = l.with_reason ? ssl_reason_text(c.packed) : et.str;
    if (l.with_count)
        NETW_FAIL(netw, l.fmt, s, (size_t)done, text);
    else
        NETW_FAIL(netw, l.fmt, s, text);
}

/* The end of a member on a call that failed without wanting the socket:
 * -2 for a departing peer (DEBUG), -1 for a failure (captured, ERR), and
 * for the single-call members -10 / -11 on an interrupted or refused system
 * call. done: bytes moved before it. */
ssize_t tls_end(NETWORK *netw, const TlsMember &m, const TlsCall &c, uint32_t done) {
    SOCKET s = netw->link.sock;
    switch (c.err) {
        case SSL_ERROR_ZERO_RETURN:
            n_log(LOG_DEBUG, m.closed, s);
            return -2;
        case SSL_ERROR_SYSCALL: {
            int e = c.sys;
            if (e == 0 || e == ECONNRESET || e == ENOTCONN || (m.write && e == EPIPE)) {
                n_log(LOG_DEBUG, m.gone, s);
                ERR_clear_error();
                return -2;
            }
            if (m.once && is_retry_errno(e)) {
                ERR_clear_error();
                return m.write ? NETW_RETRY_WRITE : NETW_RETRY_READ;
            }
            tls_fail(netw, m.sys_fail, done, c);
            break;
        }
        case SSL_ERROR_SSL:
            if (!m.write && ssl_reason(c.packed) == _NETW_SSL_REASON_UNEXPECTED_EOF) {
                n_log(LOG_DEBUG, k_ssl_eof_line, s);
                ERR_clear_error();
                return -2;
            }
            tls_fail(netw, m.proto_fail, done, c);
            break;
        default:
            tls_fail(netw, m.other_fail, done, c);
            break;
    }
    ERR_clear_error();
    return -1;
}

/* Checks shared by the four members; false after the refusal's line. */
bool tls_args_ok(NETWORK *netw, char *buf, uint32_t n, const TlsMember &m) {
    __n_assert(netw, return false);
    __n_assert(buf, return false);
    __n_assert(netw->ssl, return false);
    if (n != 0) return true;
    refuse_empty(netw, m.write);
    return false;
}

/* SSL_write/SSL_read take an int count; larger requests go in int-sized
 * pieces, which the looping members join. */
int ssl_chunk(uint32_t left) { return left > (uint32_t)INT_MAX ? INT_MAX : (int)left; }

/* Looping: at least min of the n bytes (all of them for a write) or -1 /
 * -2; waits without limit while the TLS layer wants the socket. A write that
 * wanted the socket is tried again with the same buffer and count, as the
 * TLS library requires. */
ssize_t tls_loop(NETWORK *netw, const TlsMember &m, char *buf, uint32_t n, uint32_t min) {
    TlsWaiter waiter;
    uint32_t done = 0;
    while (done < min) {
        TlsCall c = tls_call(netw, m.write, buf + done, ssl_chunk(n - done));
        if (c.r > 0) {
            done += (uint32_t)c.r;
            continue;
        }
        if (!tls_wants_io(c)) return tls_end(netw, m, c, done);
        waiter.wait(c, -1);
    }
    return (ssize_t)done;
}

/* Single call: what one TLS call moves. On a non-blocking descriptor a call
 * that wants the socket is -10 / -11 at once; on a blocking one the member
 * waits as the blocking socket call would have, up to the socket's own
 * time-out for that direction (counted afresh whenever bytes move). */
ssize_t tls_once(NETWORK *netw, const TlsMember &m, char *buf, uint32_t n) {
    TlsWaiter waiter;
    int waiting_for = SSL_ERROR_NONE;
    long long deadline = -1;
    for (;;) {
        TlsCall c = tls_call(netw, m.write, buf, ssl_chunk(n));
        if (c.r > 0) return c.r;
        if (!tls_wants_io(c)) return tls_end(netw, m, c, 0);
        bool want_write = c.err == SSL_ERROR_WANT_WRITE;
        ssize_t retry = want_write ? NETW_RETRY_WRITE : NETW_RETRY_READ;
        if (c.fd < 0 || !fd_blocks(c.fd)) return retry;
        if (c.progressed || c.err != waiting_for) {
            waiting_for = c.err;
            long long limit = socket_timeout_ms(c.fd, want_write);
            deadline = limit < 0 ? -1 : n_time_monotonic_msec() + limit;
        } else if (deadline >= 0 && n_time_monotonic_msec() >= deadline) {
            return retry;
        }
        waiter.wait(c, deadline);
    }
}

}  // namespace

ssize_t send_ssl_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    if (!tls_args_ok(netw, buf, n, k_send_ssl)) return -1;
    return tls_loop(netw, k_send_ssl, buf, n, n);
}

ssize_t recv_ssl_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    if (!tls_args_ok(netw, buf, n, k_recv_ssl)) return -1;
    return tls_loop(netw, k_recv_ssl, buf, n, n);
}

ssize_t recv_ssl_data_some(void *netw_ptr, char *buf, uint32_t min, uint32_t max) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    if (!tls_args_ok(netw, buf, min, k_recv_ssl)) return -1;
    return tls_loop(netw, k_recv_ssl, buf, max < min ? min : max, min);
}

ssize_t send_ssl_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    if (!tls_args_ok(netw, buf, n, k_send_ssl_once)) return -1;
    return tls_once(netw, k_send_ssl_once, buf, n);
}

ssize_t recv_ssl_data_once(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    if (!tls_args_ok(netw, buf, n, k_recv_ssl_once)) return -1;
    return tls_once(netw, k_recv_ssl_once, buf, n);
}

int netw_ssl_has_pending(NETWORK *netw) {
    if (!netw || !netw->ssl) return 0;
    pthread_mutex_lock(&netw->ssl_io_lock);
    const int pending = SSL_pending(netw->ssl);
    pthread_mutex_unlock(&netw->ssl_io_lock);
    return pending > 0;
}

/* ---------------- UDP ---------------- */

ssize_t send_udp_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return refuse_empty(netw, true);
    SOCKET s = netw->link.sock;
    ssize_t r = send(s, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    int e = errno;
    if (e == ECONNRESET || e == ENOTCONN) {
        n_log(LOG_DEBUG, "UDP socket %d disconnected !", s);
        return -2;
    }
    N_ERRTEXT et(e);
    NETW_FAIL(netw, "UDP Socket %d send Error: %zd , %s", s, r, et.str);
    return -1;
}

ssize_t recv_udp_data(void *netw_ptr, char *buf, uint32_t n) {
    NETWORK *netw = (NETWORK *)netw_ptr;
    __n_assert(netw, return -1);
    __n_assert(buf, return -1);
    if (n == 0) return refuse_empty(netw, false);
    SOCKET s = netw->link.sock;
    ssize_t r = recv(s, buf, n, MSG_NOSIGNAL);
    if (r < 0) {
        N_ERRTEXT et(errno);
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
        N_ERRTEXT et(errno);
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
        N_ERRTEXT et(errno);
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
    N_ERRTEXT et(errno);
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
                N_ERRTEXT et(errno);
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
        N_ERRTEXT et(errno);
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
        N_ERRTEXT et(errno);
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
