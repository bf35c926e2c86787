/* Vaskoro network engine: TLS set-up and handshakes of a connection (library
 * start-up, contexts, client and server handshakes). Opening and closing call
 * these to put TLS on a connection. */
#ifndef VASKORO_N_NETWORK_SSL_H
#define VASKORO_N_NETWORK_SSL_H

#include <stddef.h>

#include <openssl/ssl.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Picks the certificate served for a requested server name: returns 0 and
 * fills both PEM texts to serve them; any other result refuses the client.
 * The engine frees both strings after use. */
typedef int (*netw_sni_pick_cb)(const char *servername, N_STR **cert_pem, N_STR **key_pem,
                                void *user_data);

/* Once per process: initialises the TLS library and ignores SIGPIPE.
 * TRUE. */
int netw_init_openssl(void);

/* Empties the TLS error queue into the log ("socket %d: %s"). Cannot fail. */
void netw_ssl_print_errors(SOCKET socket);

/* Stores copies of the key and certificate file names; with both given,
 * builds a client-and-server context from them and attaches TLS to the
 * connection. TRUE; FALSE (logged) with no context left on failure. */
int netw_set_crypto(NETWORK *netw, char *key, char *certificate);

/* Prepares a TLS client context with the system's trust store and attaches
 * TLS (no TLS object yet; the handshake comes later). TRUE; FALSE (logged)
 * with no context left on failure. */
int netw_ssl_start_client(NETWORK *netw);

/* Blocking server handshake on an accepted socket, the certificate chosen per
 * requested name by pick (required), ALPN names optional. TRUE when the
 * handshake completed; FALSE (logged) otherwise. */
int netw_ssl_server_handshake_ex(NETWORK *netw, netw_sni_pick_cb pick, void *user_data,
                                 const char **alpn, size_t alpn_count);

/* One step of a non-blocking server handshake: the first call (no TLS object
 * yet) creates it from ctx in server mode, attaches TLS and makes the socket
 * non-blocking. 1 done, -10 / -11 call again when readable / writable, 0
 * failed (captured, logged). */
int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx);

#endif
