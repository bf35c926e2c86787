/* Vaskoro network engine: opening connections. TCP connects (blocking, with a
 * connect time-out and abort hook, or non-blocking and polled), listening
 * sockets, UDP binds and connects, accepts (with optional TLS handshake) and
 * adopted descriptors. Every operation takes the address of the caller's
 * NETWORK *, which must be NULL, and leaves it NULL on failure (the
 * half-built record is closed with netw_close). */
#ifndef VASKORO_N_NETWORK_OPEN_H
#define VASKORO_N_NETWORK_OPEN_H

#include <stddef.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_network_ssl.h"

/* ip_version values: 1 IPv4 only, 2 IPv6 only, anything else either. */
#define NETW_IP_V4 1
#define NETW_IP_V6 2
#define NETW_IP_ANY 0

/* Step between two calls of the connect abort hook (microseconds). */
#define NETW_CONNECT_ABORT_STEP_USEC 100000

/* ---- TCP connects ---- */

/* The TCP connect all others call: tries every address of host:port in turn,
 * each for at most connect_timeout_ms (< 1 = blocking, no limit), then puts
 * TLS on it when both file names are given. TRUE with *netw connected
 * (NETW_RUN, NETW_CLIENT, engine stopped). FALSE with *netw NULL: the reason
 * is in the log and in the calling thread's connect-error ring. host NULL
 * means the local wildcard addresses. */
int netw_connect_ex_to(NETWORK **netw, char *host, char *port, size_t send_list_limit,
                       size_t recv_list_limit, int ip_version, char *ssl_key_file,
                       char *ssl_cert_file, int connect_timeout_ms);
/* netw_connect_ex_to without time-out. */
int netw_connect_ex(NETWORK **netw, char *host, char *port, size_t send_list_limit,
                    size_t recv_list_limit, int ip_version, char *ssl_key_file,
                    char *ssl_cert_file);
/* Plain connect without list limits or time-out; logs INFO first. */
int netw_connect(NETWORK **netw, char *host, char *port, int ip_version);
/* Plain connect without list limits, with a connect time-out; logs INFO. */
int netw_connect_to(NETWORK **netw, char *host, char *port, int ip_version,
                    int connect_timeout_ms);
/* Connect and TLS handshake with a key and certificate file. */
int netw_ssl_connect(NETWORK **netw, char *host, char *port, int ip_version, char *ssl_key_file,
                     char *ssl_cert_file);
/* Plain connect, then a TLS client context (netw_ssl_start_client); the
 * handshake is left to the caller. FALSE with *netw NULL when either fails. */
int netw_ssl_connect_client(NETWORK **netw, char *host, char *port, int ip_version);
int netw_ssl_connect_client_to(NETWORK **netw, char *host, char *port, int ip_version,
                               int connect_timeout_ms);

/* Installs (NULL removes) the process-wide hook that time-limited connects
 * call about every 100 ms: a non-zero result gives up the address being
 * tried. Not synchronised: install it before connecting. Cannot fail. */
void netw_set_connect_abort_cb(int (*cb)(void *), void *ctx);

/* Starts a connect without waiting. TRUE when an attempt is under way (or
 * already complete): poll netw_connect_check until it gives 1 or 0. FALSE
 * with *netw NULL when the lookup failed or no attempt could be started. */
int netw_connect_nonblock(NETWORK **netw, char *host, char *port, int ip_version);
/* Polls a connect started by netw_connect_nonblock without waiting: 1
 * connected (NETW_RUN, NETW_CLIENT; the socket stays non-blocking), -11 still
 * in progress, 0 failed on every address (or no socket). On 0 the caller
 * still closes the record. */
int netw_connect_check(NETWORK *netw);

/* ---- servers ---- */

/* A TCP socket listening on addr:port (addr NULL = every local address) with
 * backlog nbpending. TRUE with *netw NETW_RUN, NETW_SERVER, link.ip the bound
 * address text; FALSE with *netw NULL. port is required. */
int netw_make_listening(NETWORK **netw, char *addr, char *port, int nbpending, int ip_version);
/* A UDP socket bound to addr:port with the UDP I/O members. Same results. */
int netw_bind_udp(NETWORK **netw, char *addr, char *port, int ip_version);
/* A UDP socket connected to host:port with the UDP I/O members (NETW_CLIENT).
 * TRUE, or FALSE with *netw NULL. */
int netw_connect_udp(NETWORK **netw, char *host, char *port, int ip_version);

/* Accepts one connection from the listener from. blocking > 0: wait at most
 * that many milliseconds; -1: do not wait; other values: wait without limit.
 * A listener with TLS also runs the server handshake (limited by its
 * handshake_timeout when >= 1). The new blocking-mode connection (NETW_RUN,
 * NETW_SERVER, link.port the peer port in decimal), owned by the caller, or
 * NULL: then *retval (when not NULL) holds the errno of the failed wait or
 * accept (EAGAIN when nothing was pending), EPROTO for a failed handshake or
 * ETIMEDOUT for a handshake time-out; 0 on success. */
NETWORK *netw_accept_from_ex(NETWORK *from, size_t send_list_limit, size_t recv_list_limit,
                             int blocking, int *retval);
/* Waits without limit; no list limits. */
NETWORK *netw_accept_from(NETWORK *from);
/* netw_accept_from_ex without list limits and with the given blocking. */
NETWORK *netw_accept_nonblock_from(NETWORK *from, int blocking);
/* Accepts (waiting without limit) and runs the TLS server handshake with a
 * certificate chosen by pick (required). The connection, or NULL (the
 * accepted socket closed) when either fails. */
NETWORK *netw_accept_ssl_with_sni_cb(NETWORK *listen, netw_sni_pick_cb pick, void *user_data);

/* Wraps a connected descriptor obtained elsewhere (plain TCP, NETW_CLIENT,
 * blocking mode left as it is); link.ip / link.port are copies of host /
 * port (empty for NULL). TRUE: the record owns fd. FALSE (logged): *netw not
 * NULL, fd -1 or no memory; the caller still owns fd. */
int netw_adopt_client_fd(NETWORK **netw, SOCKET fd, const char *host, const char *port);

#endif
