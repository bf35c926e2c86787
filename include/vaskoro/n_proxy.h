/* Vaskoro library: TCP tunnels to a target through a proxy. A proxy
 * setting read from a proxy URL, an HTTP CONNECT tunnel over plain TCP or
 * over TLS to the proxy (whose certificate is checked), each with optional
 * Basic proxy authentication, and a SOCKS5 tunnel with optional user name
 * and password. All calls block in the caller's thread with no time-outs
 * of their own; the setting is never changed by a tunnel. Credentials are
 * never written to the log. */
#ifndef VASKORO_N_PROXY_H
#define VASKORO_N_PROXY_H

#include "vaskoro/n_network.h"

/* Default ports by scheme. */
#define N_PROXY_HTTP_DEFAULT_PORT 3128
#define N_PROXY_SOCKS5_DEFAULT_PORT 1080
/* Longest scheme text looked at. */
#define N_PROXY_SCHEME_MAX 16
/* The CONNECT request's buffer, and the most of the proxy's reply head
 * read (up to its blank line, nothing past it). */
#define N_PROXY_REQUEST_MAX 2048
#define N_PROXY_REPLY_HEAD_MAX 4095
/* user:password bytes that go into the Basic value at most. */
#define N_PROXY_BASIC_MAX 511

typedef struct N_PROXY_CFG {
    char *scheme;   /* "http", "https" or "socks5" */
    char *host;     /* an IPv6 literal without its brackets */
    int port;
    char *username; /* NULL when absent */
    char *password; /* NULL when absent */
} N_PROXY_CFG;

/* Parses "scheme://[user[:password]@]host[:port]" (scheme exactly "http",
 * "https" or "socks5"; "[v6]" hosts; the authority ends at a "/", "?" or
 * "#", and what follows is ignored; a port outside 1-65535 or missing
 * gives the scheme's default). A new setting (free with n_proxy_cfg_free),
 * or NULL: no "://", an unsupported scheme, an empty host or an unclosed
 * "[" (logged at ERR with the URL's user information shown as "***"). */
N_PROXY_CFG *n_proxy_cfg_parse(const char *url);
/* Wipes the password, frees the four texts and the record, sets *cfg to
 * NULL. NULL: nothing. */
void n_proxy_cfg_free(N_PROXY_CFG **cfg);

/* HTTP CONNECT over plain TCP to the proxy: the connected socket, owned by
 * the caller (the target's first byte is its first read), or -1 (logged,
 * socket closed). A setting of scheme "https" with a user name is refused:
 * its password would cross the network in clear (use the TLS form). The
 * target host must not hold a space or control byte; an IPv6 address is
 * put in brackets in the request line and Host. */
int n_proxy_connect_tunnel(const N_PROXY_CFG *proxy, const char *target_host, int target_port);

/* The CONNECT exchange carried over TLS to the proxy itself, its
 * certificate checked against the default trust paths and the proxy's
 * host (an IP literal as an address). TRUE with *tunnel a new NETWORK
 * (owned by the caller, free with netw_close) whose I/O members run
 * through the TLS session; FALSE (logged) with *tunnel left NULL. *tunnel
 * must be NULL on entry. */
int n_proxy_connect_tunnel_ssl_ex(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                                  NETWORK **tunnel);
/* A TLS tunnel cannot be handed back as a bare socket (the proxy expects
 * TLS records on it): establishes it as the _ex form, closes it, logs why
 * and returns -1 always. */
int n_proxy_connect_tunnel_ssl(const N_PROXY_CFG *proxy, const char *target_host, int target_port);

/* SOCKS5 CONNECT by domain name (user name / password authentication
 * offered when the setting has a user name): the connected socket owned by
 * the caller (the bound address of the reply already read), or -1
 * (logged, socket closed). */
int n_proxy_connect_socks5(const N_PROXY_CFG *proxy, const char *target_host, int target_port);

/* ---- internal, exposed for the fuzz target ---- */

/* Where the exchanges read and write: I/O members and their connection. */
typedef struct _N_PROXY_IO {
    netw_func send;
    netw_func recv;
    void *ctx;
} _N_PROXY_IO;
/* The CONNECT request and reply over io; who names the caller in the log
 * lines. TRUE when the reply's status line is "HTTP/1.x 200" (nothing past
 * its head read); FALSE (logged) otherwise. */
int _n_proxy_connect_exchange(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                              const _N_PROXY_IO *io, const char *who);
/* The SOCKS5 greeting, authentication, request and reply over io. TRUE when
 * the tunnel stands; FALSE (logged) otherwise. */
int _n_proxy_socks5_exchange(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                             const _N_PROXY_IO *io);

#endif
