/* What the TLS sources share: the library's start-up guard, putting TLS on a
 * connection and taking it off again, the secure defaults of every context
 * that serves, a certificate and key put on one TLS object, and the reason
 * text of a failed handshake. The library start-up and these steps live in
 * n_network_ssl.cpp; the certificate contexts (n_network_ssl_crypto.cpp),
 * the client side (n_network_ssl_client.cpp) and the server side
 * (n_network_ssl_server.cpp) stand on them, as do the accept path
 * (n_network_open.cpp) and the TLS read member (n_network_io.cpp). */
#ifndef VASKORO_NET_N_NETWORK_SSL_PRIVATE_H
#define VASKORO_NET_N_NETWORK_SSL_PRIVATE_H

#include <stddef.h>

#include <openssl/ssl.h>

#include "vaskoro/n_network.h"

/* The library's reason "unexpected eof while reading": a peer that left
 * without close_notify, which is a departure, not an error (logged at DEBUG
 * by the error queue's printer and the read members). */
#define _NETW_SSL_REASON_UNEXPECTED_EOF 294

/* TRUE once the library is initialised (initialising it on first use);
 * FALSE (logged by netw_init_openssl) when it refuses. */
bool _netw_ssl_ensure_init(void);

/* Points the connection's I/O members at the TLS ones and marks its
 * transport as TLS. Cannot fail. */
void _netw_ssl_attach(NETWORK *netw);
/* Undoes a builder that failed after creating its context: frees the
 * connection's context and, without a TLS object, puts it back on plain TCP,
 * so closing it later neither frees a context twice nor expects a TLS
 * session. Cannot fail. */
void _netw_ssl_drop_ctx(NETWORK *netw);
/* Makes ctx (now owned by the connection) its context, releasing a previous
 * one, and attaches TLS. Cannot fail. */
void _netw_ssl_install_ctx(NETWORK *netw, SSL_CTX *ctx, const SSL_METHOD *method);

/* Partial writes and a moved write buffer allowed: the I/O members retry a
 * write with what is left of the caller's buffer. Cannot fail. */
void _netw_ssl_set_modes(SSL_CTX *ctx);
/* A context of method with those modes and the secure server defaults (the
 * caller owns it), or NULL with the error queue printed on socket s. */
SSL_CTX *_netw_ssl_new_server_ctx(const SSL_METHOD *method, SOCKET s);

/* Puts a certificate and its key (PEM text) on a TLS object and checks that
 * they match. FALSE with the error queue printed on socket s. */
bool _netw_ssl_use_pem(SSL *ssl, const char *cert, size_t cert_len, const char *key, size_t key_len,
                       SOCKET s);

/* TRUE when name is an IPv4 or IPv6 address literal. */
bool _netw_ssl_is_ip_literal(const char *name);
/* Reason text of the first queued error, or "unknown error", into out; a
 * failed verification also names what the verifier refused. Cannot fail. */
void _netw_ssl_handshake_reason(SSL *ssl, char *out, size_t out_size);

#endif
