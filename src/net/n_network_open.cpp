/* Opening connections: name lookup, the per-address connect loop (blocking,
 * time-limited with an abort hook, or non-blocking and polled), listening and
 * UDP sockets, accepts with their optional TLS handshake, adopted descriptors.
 * Every readiness wait uses poll(): descriptor sets stop at descriptor 1023. */
#include "vaskoro/n_network_open.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_time.h"
#include "n_network_ssl_private.h"

namespace {

/* No item limit for the payload lists of a record opened without one. */
constexpr size_t k_no_limit = MAX_LIST_ITEMS;

/* The process-wide connect abort hook and its context. */
std::atomic<int (*)(void *)> g_abort_cb{nullptr};
std::atomic<void *> g_abort_ctx{nullptr};


/* A text that may be NULL, as the messages print it. */
int family_of(int ip_version) {
    // A value other than the two constants gives AF_UNSPEC, which lets getaddrinfo return
    // addresses of both families; the loops over link.rhost then try them in the order returned.
    if (ip_version == NETW_IP_V4) return AF_INET;
    if (ip_version == NETW_IP_V6) return AF_INET6;
    return AF_UNSPEC;
}

void fill_hints(NETWORK *netw, int ip_version, int socktype, int protocol, int flags) {
    // getaddrinfo requires the hint fields not set below to be zero or NULL, so the whole
    // structure is cleared before the four are filled in.
    memset(&netw->link.hints, 0, sizeof(netw->link.hints));
    netw->link.hints.ai_family = family_of(ip_version);
    netw->link.hints.ai_socktype = socktype;
    netw->link.hints.ai_protocol = protocol;
    netw->link.hints.ai_flags = flags;
}

/* Numeric text of an IPv4 / IPv6 address into buf; false (errno set) for
 * another family or a conversion failure. */
bool addr_text(const struct sockaddr *sa, char *buf, socklen_t size) {
    // The family is tested here because the bytes of another family would be read as an IP
    // address. Setting errno lets callers report this case just like an inet_ntop failure.
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return false;
    }
    return inet_ntop(sa->sa_family, get_in_addr(const_cast<struct sockaddr *>(sa)), buf, size) !=
           NULL;
}

/* Writes the text of sa into link.ip, logging a failure the way every open
 * operation reports it. The buffer must exist. */
void store_addr_text(NETWORK *netw, const struct sockaddr *sa) {
    // A failure here is only logged and the open goes on, since the socket works without its
    // printable address. netw_accept_from_ex calls addr_text itself because there the same failure
    // ends the accept.
    if (!addr_text(sa, netw->link.ip, NETW_IP_BUFFER_SIZE)) {
        N_ERRTEXT et(errno);
        n_log(LOG_ERR, "inet_ntop: %p , %s", (const void *)sa, et.str);
    }
}

/* Allocates the 64-byte link.ip buffer; false (logged) without memory. */
bool alloc_ip(NETWORK *netw) {
    // An existing buffer is kept, so netw_connect_check can call this again on a record that
    // netw_connect_nonblock already prepared.
    if (netw->link.ip) return true;
    Malloc(netw->link.ip, char, NETW_IP_BUFFER_SIZE);
    return netw->link.ip != NULL;
}

bool copy_port(NETWORK *netw, const char *port) {
    // The old text is freed before the new one is duplicated, so port must not point at link.port
    // itself. After a failed strdup the field is NULL, not a stale pointer.
    FreeNoLog(netw->link.port);
    netw->link.port = strdup(port);
    if (!netw->link.port) {
        n_log(LOG_ERR, "Error copying port %s", port);
        return false;
    }
    return true;
}

void close_link_socket(NETWORK *netw) {
    if (netw->link.sock != INVALID_SOCKET) close(netw->link.sock);
    // The field is reset with the close because the system may soon hand out the same descriptor
    // number again; a second close through this record would then hit an unrelated socket.
    netw->link.sock = INVALID_SOCKET;
}

/* Closes the half-built record and clears the caller's pointer. */
int fail_open(NETWORK **netw) {
    // The constant FALSE result lets an open end with "return fail_open(netw)". Any local copy of
    // the record pointer is dead afterwards, so errors have to be recorded on the record before
    // this call.
    if (*netw) netw_close(netw);
    *netw = NULL;
    return FALSE;
}

/* poll() on one descriptor; the result of poll, errno kept. */
int wait_fd(SOCKET fd, short events, int timeout_ms, short *revents) {
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = events;
    // Cleared beforehand, so that a caller reading revents after a timeout sees 0.
    pfd.revents = 0;
    int rc = poll(&pfd, 1, timeout_ms);
    if (revents) *revents = pfd.revents;
    return rc;
}

/* Microseconds rounded up to whole milliseconds for poll. */
int usec_to_poll_ms(long long usec) {
    // A result of 0 makes poll return at once, and a negative one would make it wait forever, so a
    // spent budget maps to 0.
    if (usec <= 0) return 0;
    // Rounding up keeps a short remainder from becoming 0 ms and turning the caller's loop into a
    // busy spin: 1 usec gives 1 ms, and 2500 usec gives (2500 + 999) / 1000 = 3 ms.
    long long ms = (usec + 999) / 1000;
    return ms > INT32_MAX ? INT32_MAX : (int)ms;
}

/* The pending error of a connecting socket; a failed read counts as its own
 * errno. */
int socket_error(SOCKET fd) {
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it, so call this once per finished connect and keep the result;
    // a second read would report 0.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno ? errno : EIO;
    return err;
}

/* Waits for a non-blocking connect in progress on link.sock, giving the
 * abort hook a say about every 100 ms. 0 when connected, else the errno
 * explaining why this address failed. */
int wait_connect(NETWORK *netw, int connect_timeout_ms) {
    // The hook and its context are read once per address, so a hook installed or removed during
    // this wait takes effect only at the next one.
    int (*cb)(void *) = g_abort_cb.load();
    void *ctx = g_abort_ctx.load();
    // Widened before multiplying: 3000000 ms is 3000000000 usec, which no longer fits a 32-bit
    // int.
    long long remaining = (long long)connect_timeout_ms * 1000;
    N_TIME timer;
    start_HiTimer(&timer);
    // The hook is asked before every slice, the first included, and a non-zero answer leaves the
    // loop for ECANCELED. Without a hook the loop waits for the whole remaining time in one poll.
    while (!cb || cb(ctx) == 0) {
        long long slice = remaining;
        // With a 100 ms step, a 250 ms timeout is waited as slices of about 100, 100 and 50 ms, so
        // the hook can cut in between them.
        if (cb && slice > NETW_CONNECT_ABORT_STEP_USEC) slice = NETW_CONNECT_ABORT_STEP_USEC;
        int rc = wait_fd(netw->link.sock, POLLOUT, usec_to_poll_ms(slice), NULL);
        // Poll also returns above 0 for a refused or unreachable peer, so readiness alone proves
        // nothing; the socket's pending error decides between success and failure.
        if (rc > 0) return socket_error(netw->link.sock);
        if (rc < 0 && errno != EINTR) return errno;
        // An interrupted poll gets here too, so signals cannot stretch the limit. The countdown
        // depends on get_usec giving the time since its previous call, not since the start of the
        // timer.
        remaining -= (long long)get_usec(&timer);
        if (remaining <= 0) return ETIMEDOUT;
    }
    return ECANCELED;
}

/* One address of a TCP connect on an already created link.sock. 0 when
 * connected (socket blocking again), else the errno of the failure. */
int connect_one(NETWORK *netw, const struct addrinfo *rp, int connect_timeout_ms) {
    // A timeout below 1, or a switch to non-blocking mode that reports 0, leads to the plain
    // connect at the end, where neither the time limit nor the abort hook has a say.
    if (connect_timeout_ms >= 1 && netw_set_blocking(netw, 0)) {
        int err = 0;
        // A non-blocking connect can succeed at once, for example to a local address; only
        // EINPROGRESS needs the wait, and other errors are final for this address.
        if (connect(netw->link.sock, rp->ai_addr, rp->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) err = wait_connect(netw, connect_timeout_ms);
        }
        // Blocking mode comes back on failure as well as success, because the callers and the TLS
        // handshake after a connect work on a blocking socket. err was saved before this call
        // could change errno.
        netw_set_blocking(netw, 1);
        return err;
    }
    return connect(netw->link.sock, rp->ai_addr, rp->ai_addrlen) == 0 ? 0 : errno;
}

/* The TLS part of a TCP connect: context from the two files, TLS object on
 * the socket, blocking client handshake. */
int connect_tls(NETWORK **netw, const char *host, const char *port, char *key, char *cert) {
    NETWORK *n = *netw;
    if (!netw_set_crypto(n, key, cert)) {
        n_log(LOG_ERR, "couldn't initialize SSL !");
        // The error is recorded while n is still valid; fail_open closes the record that n points
        // to.
        _netw_capture_error(n, "SSL initialization failed");
        return fail_open(netw);
    }
    /* The two files are the client's own identity; the server is still
     * verified and name-checked, which a bare SSL_connect would skip. */
    if (!netw_ssl_client_handshake_checked(n, host)) {
        n_log(LOG_ERR, "SSL Handshake error !");
        _netw_capture_error(n, "SSL handshake failed for %s:%s", n_or_null(host), port);
        return fail_open(netw);
    }
    n_log(LOG_DEBUG, "SSL-Connected to %s:%s", n->link.ip, n->link.port);
    // The running state is set only once the handshake is done, so a record that failed TLS never
    // carries NETW_RUN from this path.
    netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_CLIENT);
    return TRUE;
}

/* Starts a non-blocking connect from link.connect_rp onwards; true when one
 * is under way (connect_rp then names its address). */
bool start_nonblock_attempt(NETWORK *netw) {
    for (struct addrinfo *rp = netw->link.connect_rp; rp; rp = rp->ai_next) {
        // Updated before each try, so that on success it names the pending address;
        // netw_connect_check stores that address's text on success and moves on from it on
        // failure.
        netw->link.connect_rp = rp;
        SOCKET s = _netw_socket(rp->ai_family, rp->ai_socktype, rp->ai_protocol);
        if (s < 0) continue;
        netw->link.sock = s;
        if (netw_set_blocking(netw, 0)) {
            // An immediate success is reported like a connect in progress. The next
            // netw_connect_check finds the socket writable without error and finishes it the same
            // way.
            if (connect(s, rp->ai_addr, rp->ai_addrlen) == 0 || errno == EINPROGRESS) return true;
        }
        close_link_socket(netw);
    }
    // No address is left. NULL makes any later call return false at once instead of starting the
    // list over.
    netw->link.connect_rp = NULL;
    return false;
}

/* Texts the opens share. */
constexpr const char *k_in_use =
    "Unable to allocate (*netw), already existing. You must use empty NETWORK *structs.";
// resolve_link joins these around the target, so a failed lookup of host "db" and port "80" reads
// "Error when resolving db:80 getaddrinfo: " followed by the resolver's reason.
constexpr const char *k_resolve_head = "Error when resolving";
constexpr const char *k_resolve_sep = " getaddrinfo: ";

/* The shared start of every open: the owner's pointer must be empty
 * (in_use is the refusal's text), a port is required, and a new record is
 * made with the given list limits. The record, or NULL with *netw as it
 * was (or NULL when only the allocation failed). */
NETWORK *begin_open(NETWORK **netw, const char *port, size_t send_list_limit,
                    size_t recv_list_limit, const char *in_use) {
    __n_assert(netw, return NULL);
    // A filled pointer still belongs to the caller and is left untouched. Callers must therefore
    // return FALSE on a NULL result and not go through fail_open, which would close that live
    // record.
    if (*netw) {
        n_log(LOG_ERR, "%s", in_use);
        return NULL;
    }
    // Checked before the record is created, so a missing port leaves nothing to release.
    __n_assert(port, return NULL);
    *netw = netw_new(send_list_limit, recv_list_limit);
    return *netw;
}

/* Resolves host:port with the record's hints into link.rhost. A failure is
 * written to the record's ring and the log ("<head> %s:%s<sep>%s"), and for
 * TCP connects also to the thread's connect ring. TRUE when resolved. */
int resolve_link(NETWORK *n, const char *host, const char *port, const char *head,
                 const char *sep, bool connect_ring) {
    int gai = getaddrinfo(host, port, &n->link.hints, &n->link.rhost);
    if (gai == 0) {
        // Set only on success, so the flag tells that link.rhost holds a list from getaddrinfo.
        n->addr_infos_loaded = 1;
        return TRUE;
    }
    n->link.rhost = NULL;
    // getaddrinfo reports through its own codes, not errno, so the text has to come from
    // gai_strerror.
    const char *why = gai_strerror(gai);
    NETW_FAIL(n, "%s %s:%s%s%s", head, n_or_null(host), port, sep, why);
    // The callers close the record right after a failed lookup, and its ring goes with it; the
    // thread's connect ring is where the reason can still be read.
    if (connect_ring)
        _netw_capture_connect_error("DNS resolution failed for %s:%s: %s", n_or_null(host), port, why);
    return FALSE;
}

/* Listening TCP socket or bound UDP socket: the shared body. */
int bind_local(NETWORK **netw, char *addr, char *port, int nbpending, int ip_version, bool udp) {
    NETWORK *n = begin_open(netw, port, k_no_limit, k_no_limit,
                            "Cannot use an allocated network. Please pass a NULL network to modify");
    if (!n) return FALSE;
    if (!copy_port(n, port)) return fail_open(netw);
    // Without an address, AI_PASSIVE makes getaddrinfo return the wildcard address, so the socket
    // accepts traffic on all local interfaces. With an address the flag is not needed.
    fill_hints(n, ip_version, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP,
               addr ? 0 : AI_PASSIVE);
    if (!resolve_link(n, addr, port, k_resolve_head, k_resolve_sep, false)) return fail_open(netw);

    struct addrinfo *bound = NULL;
    // The first address that binds wins and the rest are not tried, so one call gives one socket
    // even when a name resolves to several addresses.
    for (struct addrinfo *rp = n->link.rhost; rp; rp = rp->ai_next) {
        SOCKET s = _netw_socket(rp->ai_family, rp->ai_socktype, rp->ai_protocol);
        if (s < 0) {
            N_ERRTEXT et(errno);
            n_log(LOG_ERR,
                  udp ? "Error while trying to make a UDP socket: %s"
                      : "Error while trying to make a socket: %s",
                  et.str);
            continue;
        }
        n->link.sock = s;
        // It has to come before bind, which is where the option is consulted; it lets a restarted
        // server take a port that still has old connections in TIME_WAIT.
        netw_setsockopt(n, SO_REUSEADDR, 1);
        if (bind(s, rp->ai_addr, rp->ai_addrlen) == 0) {
            bound = rp;
            break;
        }
        // The text is taken before anything else runs, since logging and closing the socket may
        // change errno.
        N_ERRTEXT et(errno);
        if (udp) {
            NETW_FAIL(n, "Error from bind() on UDP port %s neterrno: %s", port, et.str);
        } else {
            NETW_FAIL(n, "Error from bind() on port %s neterrno: %s", port, et.str);
        }
        close_link_socket(n);
    }
    if (!bound) {
        if (udp) {
            NETW_FAIL(n, "Couldn't get a socket for UDP binding on port %s", port);
        } else {
            NETW_FAIL(n, "Couldn't get a socket for listening on port %s", port);
        }
        return fail_open(netw);
    }
    if (!alloc_ip(n)) {
        n_log(LOG_ERR, "Error allocating 64 bytes for ip");
        return fail_open(netw);
    }
    // This is the address asked for, as resolved, and link.port likewise keeps the requested text:
    // binding to port "0" leaves "0" there, not the port the system picked.
    store_addr_text(n, bound->ai_addr);

    // A datagram socket has no listen step or pending queue, so the UDP case ends here and
    // nbpending is not used. The two function pointers route the record's traffic through the UDP
    // routines.
    if (udp) {
        n->transport_type = NETW_TRANSPORT_UDP;
        n->send_data = send_udp_data;
        n->recv_data = recv_udp_data;
        netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_SERVER);
        n_log(LOG_DEBUG, "UDP socket bound to %s:%s", n->link.ip, n->link.port);
        return TRUE;
    }
    n->nb_pending = nbpending;
    if (listen(n->link.sock, nbpending) != 0) {
        N_ERRTEXT et(errno);
        NETW_FAIL(n, "listen() failed on port %s: %s", port, et.str);
        return fail_open(netw);
    }
    netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_SERVER);
    return TRUE;
}

/* Time-limited server handshake of an accepted connection: TRUE when done,
 * else FALSE with *err EPROTO or ETIMEDOUT. */
int accept_tls_limited(NETWORK *from, NETWORK *client, int *err) {
    // The listener's limit covers the whole handshake, not each step, so a peer that sends its
    // bytes slowly cannot prolong it.
    int budget_ms = from->handshake_timeout;
    long long remaining = (long long)budget_ms * 1000;
    N_TIME timer;
    start_HiTimer(&timer);
    for (;;) {
        int step = netw_ssl_server_handshake_once(client, from->ctx);
        if (step == 1) {
            netw_set_blocking(client, 1);
            n_log(LOG_DEBUG, " socket %d: SSL connection established", client->link.sock);
            return TRUE;
        }
        // Only the two retry codes mean the handshake is waiting for the socket; any other result
        // than 1 is final and reported as EPROTO.
        if (step != NETW_RETRY_READ && step != NETW_RETRY_WRITE) {
            *err = EPROTO;
            return FALSE;
        }
        // Time is charged before waiting, so poll gets only what is left: with a 5000 ms limit and
        // 1200 ms used, it waits at most 3800 ms.
        remaining -= (long long)get_usec(&timer);
        if (remaining <= 0) {
            // Recorded on the listener because netw_accept_from_ex closes the client record after
            // a failure, and its ring would be lost with it.
            _netw_capture_error(from, "TLS handshake timeout (%d ms) from %s:%s", budget_ms,
                                client->link.ip, client->link.port);
            n_log(LOG_ERR, "socket %d: TLS handshake timeout (%d ms) from %s:%s",
                  client->link.sock, budget_ms, client->link.ip, client->link.port);
            *err = ETIMEDOUT;
            return FALSE;
        }
        // The direction follows the TLS state, not the step of the exchange: waiting for the wrong
        // event could sleep out the whole budget while the socket is ready for the other.
        short events = step == NETW_RETRY_READ ? POLLIN : POLLOUT;
        // A poll that times out or is interrupted is not an error here; the loop tries one more
        // handshake step and then lets the time check decide.
        if (wait_fd(client->link.sock, events, usec_to_poll_ms(remaining), NULL) < 0 &&
            errno != EINTR) {
            *err = EPROTO;
            return FALSE;
        }
    }
}

/* TLS on an accepted connection from a TLS listener. */
int accept_tls(NETWORK *from, NETWORK *client, int *err) {
    if (from->handshake_timeout >= 1) return accept_tls_limited(from, client, err);
    // OpenSSL keeps a per-thread error queue; emptying it keeps leftovers of earlier calls from
    // being taken for errors of this handshake.
    ERR_clear_error();
    client->ssl = SSL_new(from->ctx);
    if (client->ssl) _netw_ssl_attach(client);
    // The order matters: the object must exist before it gets the descriptor, and SSL_accept needs
    // the descriptor. The first failing step skips the rest and lands in the shared error path.
    if (client->ssl && SSL_set_fd(client->ssl, client->link.sock) == 1 &&
        SSL_accept(client->ssl) == 1) {
        n_log(LOG_DEBUG, " socket %d: SSL connection established", client->link.sock);
        return TRUE;
    }
    NETW_FAIL(client, "SSL error on %d", client->link.sock);
    *err = EPROTO;
    netw_ssl_print_errors(client->link.sock);
    return FALSE;
}

}  // namespace

/* ---------------- TCP connects ---------------- */

int netw_connect_ex_to(NETWORK **netw, char *host, char *port, size_t send_list_limit,
                       size_t recv_list_limit, int ip_version, char *ssl_key_file,
                       char *ssl_cert_file, int connect_timeout_ms) {
    NETWORK *n = begin_open(netw, port, send_list_limit, recv_list_limit, k_in_use);
    if (!n) return FALSE;
    fill_hints(n, ip_version, SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE);
    N_TIME timer;
    start_HiTimer(&timer);
    if (!resolve_link(n, host, port, k_resolve_head, k_resolve_sep, true)) return fail_open(netw);
    n->connect_dns_usec = (long long)get_usec(&timer);
    if (!alloc_ip(n)) return fail_open(netw);

    // The timeout applies to each address separately: a host with two unresponsive addresses and a
    // 3000 ms limit takes about 6 seconds to fail. Each try needs its own socket, since the family
    // can differ and a failed one is closed.
    for (struct addrinfo *rp = n->link.rhost; rp; rp = rp->ai_next) {
        SOCKET s = _netw_socket(rp->ai_family, rp->ai_socktype, rp->ai_protocol);
        if (s < 0) {
            N_ERRTEXT et(errno);
            n_log(LOG_ERR, "Error while trying to make a socket: %s", et.str);
            continue;
        }
        n->link.sock = s;
        int err = connect_one(n, rp, connect_timeout_ms);
        if (err != 0) {
            N_ERRTEXT et(err);
            // Logged as information only, because a later address may still succeed; the error is
            // raised after the loop.
            n_log(LOG_INFO, "connecting to %s:%s : %s", n_or_null(host), port, et.str);
            close_link_socket(n);
            continue;
        }
        store_addr_text(n, rp->ai_addr);
        // Taken before the TLS step, so the handshake is not counted, but time spent on addresses
        // that failed earlier in the loop is.
        n->connect_tcp_usec = (long long)get_usec(&timer);
        if (!copy_port(n, port)) return fail_open(netw);
        // TLS starts here only when both file names are given; otherwise the connection is handed
        // back as plain TCP.
        if (ssl_key_file && ssl_cert_file)
            return connect_tls(netw, host, port, ssl_key_file, ssl_cert_file);
        n_log(LOG_DEBUG, "Connected to %s:%s", n->link.ip, n->link.port);
        netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_CLIENT);
        return TRUE;
    }

    NETW_FAIL(n, "Couldn't connect to %s:%s : no address succeeded", n_or_null(host), port);
    _netw_capture_connect_error("TCP connect failed for %s:%s: no address succeeded", n_or_null(host),
                                port);
    return fail_open(netw);
}

int netw_connect_ex(NETWORK **netw, char *host, char *port, size_t send_list_limit,
                    size_t recv_list_limit, int ip_version, char *ssl_key_file,
                    char *ssl_cert_file) {
    // A timeout of 0 selects the blocking connect, so the abort hook is not consulted on this path
    // either; the other wrappers passing 0 behave the same.
    return netw_connect_ex_to(netw, host, port, send_list_limit, recv_list_limit, ip_version,
                              ssl_key_file, ssl_cert_file, 0);
}

int netw_connect(NETWORK **netw, char *host, char *port, int ip_version) {
    // The port is checked only later, in begin_open, so this message must cope with NULL.
    n_log(LOG_INFO, "Trying to connect to %s : %s", n_or_null(host), n_or_null(port));
    return netw_connect_ex_to(netw, host, port, k_no_limit, k_no_limit, ip_version, NULL, NULL, 0);
}

int netw_connect_to(NETWORK **netw, char *host, char *port, int ip_version,
                    int connect_timeout_ms) {
    n_log(LOG_INFO, "Trying to connect to %s : %s (connect timeout %d ms)", n_or_null(host), n_or_null(port),
          connect_timeout_ms);
    return netw_connect_ex_to(netw, host, port, k_no_limit, k_no_limit, ip_version, NULL, NULL,
                              connect_timeout_ms);
}

int netw_ssl_connect(NETWORK **netw, char *host, char *port, int ip_version, char *ssl_key_file,
                     char *ssl_cert_file) {
    n_log(LOG_INFO, "Trying to connect to %s : %s", n_or_null(host), n_or_null(port));
    return netw_connect_ex_to(netw, host, port, k_no_limit, k_no_limit, ip_version, ssl_key_file,
                              ssl_cert_file, 0);
}

int netw_ssl_connect_client_to(NETWORK **netw, char *host, char *port, int ip_version,
                               int connect_timeout_ms) {
    // After a failed connect there is nothing to clean up: the record is already closed, or the
    // caller's pointer was refused and must stay as it is. The timeout is handed to the TCP
    // connect alone, not to the TLS start below.
    if (!netw_connect_to(netw, host, port, ip_version, connect_timeout_ms)) return FALSE;
    if (!netw_ssl_start_client(*netw)) return fail_open(netw);
    return TRUE;
}

int netw_ssl_connect_client(NETWORK **netw, char *host, char *port, int ip_version) {
    if (!netw_connect(netw, host, port, ip_version)) return FALSE;
    if (!netw_ssl_start_client(*netw)) return fail_open(netw);
    return TRUE;
}

void netw_set_connect_abort_cb(int (*cb)(void *), void *ctx) {
    // The context is stored first because wait_connect loads the hook first: a wait that sees a
    // newly installed hook then also sees the context stored for it.
    g_abort_ctx.store(ctx);
    g_abort_cb.store(cb);
}

/* ---------------- non-blocking connect ---------------- */

int netw_connect_nonblock(NETWORK **netw, char *host, char *port, int ip_version) {
    NETWORK *n = begin_open(netw, port, k_no_limit, k_no_limit,
                            "netw_connect_nonblock: pass an empty NETWORK* (got a non-NULL one)");
    if (!n) return FALSE;
    fill_hints(n, ip_version, SOCK_STREAM, IPPROTO_TCP, 0);
    if (!alloc_ip(n)) return fail_open(netw);
    // Only the connect is non-blocking; the name lookup still runs inside this call and can take
    // as long as the resolver does.
    if (!resolve_link(n, host, port, "netw_connect_nonblock resolve", ": ", true))
        return fail_open(netw);
    n->link.connect_rp = n->link.rhost;
    if (!copy_port(n, port)) return fail_open(netw);
    // Success means an attempt is under way, not that a connection exists. The caller goes on with
    // netw_connect_check, which alone sets the running state on this path.
    if (!start_nonblock_attempt(n)) {
        NETW_FAIL(n, "netw_connect_nonblock: could not initiate connect to %s:%s", n_or_null(host), port);
        _netw_capture_connect_error("TCP connect failed for %s:%s: no address succeeded",
                                    n_or_null(host), port);
        return fail_open(netw);
    }
    return TRUE;
}

int netw_connect_check(NETWORK *netw) {
    __n_assert(netw, return 0);
    // The results are 1 for connected, NETW_RETRY_WRITE for call again, and 0 for failed. On 0 the
    // record is not closed, so unlike after a failed open the caller still has to release it.
    if (netw->link.sock == INVALID_SOCKET) return 0;
    short revents = 0;
    // A zero timeout makes this a pure look at the socket, so the function can be called from an
    // event loop.
    int rc = wait_fd(netw->link.sock, POLLOUT, 0, &revents);
    if (rc == 0) return NETW_RETRY_WRITE;
    if (rc < 0) return errno == EINTR ? NETW_RETRY_WRITE : 0;

    int err = socket_error(netw->link.sock);
    if (err == 0) {
        if (alloc_ip(netw) && netw->link.connect_rp &&
            !addr_text(netw->link.connect_rp->ai_addr, netw->link.ip, NETW_IP_BUFFER_SIZE)) {
            n_log(LOG_ERR, "netw_connect_check: inet_ntop failed on socket %d", netw->link.sock);
        }
        // The socket stays non-blocking here, whereas connect_one switches it back.
        netw_set(netw, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
        return 1;
    }
    N_ERRTEXT et(err);
    n_log(LOG_INFO, "netw_connect_check: connect failed on an address: %s", et.str);
    close_link_socket(netw);
    if (netw->link.connect_rp) netw->link.connect_rp = netw->link.connect_rp->ai_next;
    // Moving to the next address creates a new socket, so a caller that watches link.sock itself
    // must read it again after each NETW_RETRY_WRITE; the old descriptor is closed.
    return start_nonblock_attempt(netw) ? NETW_RETRY_WRITE : 0;
}

/* ---------------- servers and UDP ---------------- */

int netw_make_listening(NETWORK **netw, char *addr, char *port, int nbpending, int ip_version) {
    return bind_local(netw, addr, port, nbpending, ip_version, false);
}

int netw_bind_udp(NETWORK **netw, char *addr, char *port, int ip_version) {
    return bind_local(netw, addr, port, 0, ip_version, true);
}

int netw_connect_udp(NETWORK **netw, char *host, char *port, int ip_version) {
    NETWORK *n = begin_open(netw, port, k_no_limit, k_no_limit, k_in_use);
    if (!n) return FALSE;
    fill_hints(n, ip_version, SOCK_DGRAM, IPPROTO_UDP, AI_PASSIVE);
    if (!resolve_link(n, host, port, k_resolve_head, k_resolve_sep, false)) return fail_open(netw);
    if (!alloc_ip(n)) return fail_open(netw);

    for (struct addrinfo *rp = n->link.rhost; rp; rp = rp->ai_next) {
        SOCKET s = _netw_socket(rp->ai_family, rp->ai_socktype, rp->ai_protocol);
        if (s < 0) {
            N_ERRTEXT et(errno);
            n_log(LOG_ERR, "Error while trying to make a UDP socket: %s", et.str);
            continue;
        }
        n->link.sock = s;
        // Connecting a UDP socket only fixes its peer and sends nothing, so success does not show
        // that anyone is listening there.
        if (connect(s, rp->ai_addr, rp->ai_addrlen) != 0) {
            N_ERRTEXT et(errno);
            n_log(LOG_INFO, "UDP connecting to %s:%s : %s", n_or_null(host), port, et.str);
            close_link_socket(n);
            continue;
        }
        store_addr_text(n, rp->ai_addr);
        if (!copy_port(n, port)) return fail_open(netw);
        n->transport_type = NETW_TRANSPORT_UDP;
        n->send_data = send_udp_data;
        n->recv_data = recv_udp_data;
        netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_CLIENT);
        n_log(LOG_DEBUG, "UDP-Connected to %s:%s", n->link.ip, n->link.port);
        return TRUE;
    }
    NETW_FAIL(n, "Couldn't connect UDP to %s:%s : no address succeeded", n_or_null(host), port);
    return fail_open(netw);
}

/* ---------------- accept ---------------- */

NETWORK *netw_accept_from_ex(NETWORK *from, size_t send_list_limit, size_t recv_list_limit,
                             int blocking, int *retval) {
    __n_assert(from, return NULL);
    int err_sink = 0;
    // The sink lets every path below write *err without testing whether the caller passed a
    // retval.
    int *err = retval ? retval : &err_sink;
    // The record is made before waiting because accept writes the peer address straight into its
    // link.raddr; each failure below therefore has to release it.
    NETWORK *netw = netw_new(send_list_limit, recv_list_limit);
    if (!netw) {
        *err = ENOMEM;
        return NULL;
    }
    struct sockaddr_storage *raddr = &netw->link.raddr;
    socklen_t raddr_len = sizeof(*raddr);
    SOCKET s = INVALID_SOCKET;

    // Three modes: above 0 waits that many milliseconds for a connection, -1 returns at once if
    // none is pending, and any other value blocks until one arrives.
    if (blocking > 0) {
        short revents = 0;
        int rc = wait_fd(from->link.sock, POLLIN, blocking, &revents);
        if (rc < 0) {
            *err = errno;
            N_ERRTEXT et(errno);
            n_log(LOG_DEBUG, "error on select with timeout %ds (%d.%ds), neterrno: %s",
                  blocking / 1000, blocking / 1000, (blocking % 1000) * 1000, et.str);
            fail_open(&netw);
            return NULL;
        }
        // EAGAIN lets a caller tell a quiet interval from a real fault, since both return NULL.
        if (rc == 0) {
            *err = EAGAIN;
            n_log(LOG_DEBUG, "No connection waiting on %d", from->link.sock);
            fail_open(&netw);
            return NULL;
        }
        if (!(revents & POLLIN)) {
            *err = EBADF;
            if (revents & POLLHUP) {
                /* a listener shut down to end the loops accepting on it (an
                 * accept pool stopping) reports a hang-up: the end its owner
                 * asked for, not a fault */
                n_log(LOG_DEBUG, "listener %d shut down: no more accepts", from->link.sock);
                fail_open(&netw);
                return NULL;
            }
            NETW_FAIL(from, "FD_ISSET returned false on %d", from->link.sock);
            fail_open(&netw);
            return NULL;
        }
        s = _netw_accept(from->link.sock, (struct sockaddr *)raddr, &raddr_len);
        if (s < 0) {
            *err = errno;
            N_ERRTEXT et(errno);
            n_log(LOG_DEBUG, "error accepting on %d, %s", from->link.sock, et.str);
            fail_open(&netw);
            return NULL;
        }
    } else if (blocking == -1) {
        // The switch changes the listener itself and lasts beyond this call; a later call in the
        // blocking mode below sets it back.
        if (from->link.is_blocking) netw_set_blocking(from, 0);
        s = _netw_accept(from->link.sock, (struct sockaddr *)raddr, &raddr_len);
        if (s < 0) {
            int e = errno;
            *err = e;
            // These three errors only mean that no connection was ready or a signal came, which is
            // normal when polling, so they reach the caller through *err without filling the log.
            if (e != EINTR && e != EAGAIN && e != EWOULDBLOCK) {
                N_ERRTEXT et(e);
                n_log(LOG_ERR, "accept returned an invalid socket (%d), neterrno: %s", -1, et.str);
            }
            fail_open(&netw);
            return NULL;
        }
    } else {
        if (!from->link.is_blocking) {
            netw_set_blocking(from, 1);
            n_log(LOG_DEBUG, "(default) blocking accept call on socket %d", from->link.sock);
        }
        s = _netw_accept(from->link.sock, (struct sockaddr *)raddr, &raddr_len);
        if (s < 0) {
            *err = errno;
            N_ERRTEXT et(errno);
            n_log(LOG_DEBUG, "error accepting on socket %d, %s", from->link.sock, et.str);
            fail_open(&netw);
            return NULL;
        }
    }

    // From here the record holds the socket, so the failures below close the connection together
    // with the record.
    netw->link.sock = s;
    // Set explicitly so that the new connection's mode does not depend on the listener's or on the
    // accept mode used.
    netw_set_blocking(netw, 1);
    // Stays 0 for a family other than the two below; addr_text then refuses that family and the
    // accept fails with EAFNOSUPPORT.
    unsigned int peer_port = 0;
    if (raddr->ss_family == AF_INET)
        peer_port = ntohs(((struct sockaddr_in *)raddr)->sin_port);
    else if (raddr->ss_family == AF_INET6)
        peer_port = ntohs(((struct sockaddr_in6 *)raddr)->sin6_port);
    char port_text[16];
    snprintf(port_text, sizeof(port_text), "%u", peer_port);
    if (!copy_port(netw, port_text)) {
        *err = ENOMEM;
        fail_open(&netw);
        return NULL;
    }
    if (!alloc_ip(netw)) {
        n_log(LOG_ERR, "Error allocating 64 bytes for ip");
        *err = ENOMEM;
        fail_open(&netw);
        return NULL;
    }
    if (!addr_text((struct sockaddr *)raddr, netw->link.ip, NETW_IP_BUFFER_SIZE)) {
        *err = errno;
        N_ERRTEXT et(errno);
        n_log(LOG_ERR, "inet_ntop: %p , %s", (void *)raddr, et.str);
        fail_open(&netw);
        return NULL;
    }

    netw_setsockopt(netw, SO_REUSEADDR, 1);
    netw_setsockopt(netw, SO_KEEPALIVE, 1);
    netw_set(netw, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_SERVER);
    n_log(LOG_DEBUG, "Connection accepted from %s:%s socket %d", netw->link.ip, netw->link.port,
          netw->link.sock);

    // Only a TLS listener adds the handshake, and it runs inside this call, so the caller gets the
    // connection ready for encrypted traffic or not at all. accept_tls has already set *err when
    // it fails.
    if (from->crypto_algo == NETW_ENCRYPT_OPENSSL && !accept_tls(from, netw, err)) {
        fail_open(&netw);
        return NULL;
    }
    *err = 0;
    return netw;
}

NETWORK *netw_accept_from(NETWORK *from) {
    return netw_accept_from_ex(from, k_no_limit, k_no_limit, 0, NULL);
}

NETWORK *netw_accept_nonblock_from(NETWORK *from, int blocking) {
    return netw_accept_from_ex(from, k_no_limit, k_no_limit, blocking, NULL);
}

NETWORK *netw_accept_ssl_with_sni_cb(NETWORK *listen, netw_sni_pick_cb pick, void *user_data) {
    __n_assert(listen, return NULL);
    __n_assert(pick, return NULL);
    // The listener is expected to be a plain one: with crypto_algo at NETW_ENCRYPT_OPENSSL this
    // accept would already have run a handshake, before pick could choose.
    NETWORK *client = netw_accept_from_ex(listen, k_no_limit, k_no_limit, 0, NULL);
    if (!client) return NULL;
    if (!netw_ssl_server_handshake_ex(client, pick, user_data, NULL, 0)) {
        netw_close(&client);
        return NULL;
    }
    return client;
}

/* ---------------- adopted descriptors ---------------- */

int netw_adopt_client_fd(NETWORK **netw, SOCKET fd, const char *host, const char *port) {
    __n_assert(netw, return FALSE);
    if (*netw) {
        n_log(LOG_ERR, "netw_adopt_client_fd: target NETWORK must be empty");
        return FALSE;
    }
    if (fd == INVALID_SOCKET) {
        n_log(LOG_ERR, "netw_adopt_client_fd: invalid socket");
        return FALSE;
    }
    // Built in a local variable and stored in *netw only at the end, so the caller's pointer stays
    // NULL on every failure.
    NETWORK *n = netw_new(k_no_limit, k_no_limit);
    if (!n) return FALSE;
    const char *h = host ? host : "";
    /* link.ip is a 64-byte buffer elsewhere; a longer host name still fits */
    size_t ip_size = strlen(h) + 1;
    // A 9-character name needs 10 bytes and gets the usual 64, while an 80-character one gets 81.
    // The host text is stored as given, without a lookup.
    if (ip_size < NETW_IP_BUFFER_SIZE) ip_size = NETW_IP_BUFFER_SIZE;
    Malloc(n->link.ip, char, ip_size);
    if (!n->link.ip || !copy_port(n, port ? port : "")) {
        /* the descriptor stays the caller's: the record must not close it */
        netw_close(&n);
        return FALSE;
    }
    memcpy(n->link.ip, h, strlen(h) + 1);
    // Assigned only after the last step that can fail; from here on the record holds the
    // descriptor, and a successful caller must no longer close it on its own.
    n->link.sock = fd;
    int flags = fcntl(fd, F_GETFL, 0);
    // The descriptor's mode is recorded, not changed. The sign test matters because a failed fcntl
    // returns -1, whose bits include O_NONBLOCK; such a descriptor is taken as blocking.
    n->link.is_blocking = (flags >= 0 && (flags & O_NONBLOCK)) ? 0 : 1;
    netw_set(n, NETW_THR_ENGINE_STOPPED | NETW_RUN | NETW_CLIENT);
    n_log(LOG_DEBUG, "netw_adopt_client_fd: adopted socket %d for %s:%s", fd, n->link.ip,
          n->link.port);
    *netw = n;
    return TRUE;
}
