/* Vaskoro network engine: TLS set-up and handshakes of a connection (library
 * start-up, server and client contexts, certificates per requested name,
 * ALPN, blocking and stepwise handshakes, a manual verification report).
 * Opening and closing call these to put TLS on a connection. */
#ifndef VASKORO_N_NETWORK_SSL_H
#define VASKORO_N_NETWORK_SSL_H

#include <stddef.h>

#include <openssl/ssl.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Picks the certificate served for a requested server name (NULL when the
 * client sent none): returns 0 and fills both PEM texts to serve them; any
 * other result refuses the client. The engine frees both strings after use,
 * whatever the result. */
typedef int (*netw_sni_pick_cb)(const char *servername, N_STR **cert_pem, N_STR **key_pem,
                                void *user_data);

/* Trusted CA directory of the contexts built by netw_set_crypto. */
#define NETW_SSL_SYSTEM_CA_DIR "/etc/ssl/certs/"
/* TLS 1.2 ciphers, key-exchange groups of every server-capable context. */
#define NETW_SSL_SERVER_CIPHERS "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL"
#define NETW_SSL_SERVER_GROUPS "X25519:P-256:P-384"
/* Limits of an ALPN wire list: a name is 1..255 bytes, the list 512 bytes. */
#define NETW_ALPN_NAME_MAX 255
#define NETW_ALPN_WIRE_MAX 512
/* The deadline of the blocking server handshake when the connection sets
 * none (its handshake_timeout, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, is 0): as
 * long as an HTTP server gives a request head. A peer that completes no
 * handshake frees the caller's thread by then. */
#define NETW_SSL_SERVER_HANDSHAKE_MS 10000

/* ---- library ---- */

/* Once per process (until netw_unload_openssl): initialises libssl and
 * libcrypto with their error strings, ciphers and digests, makes the
 * library lock and ignores SIGPIPE. TRUE; FALSE (logged) when the library
 * refuses. Safe to call from several threads. */
int netw_init_openssl(void);
/* Frees the library lock and clears the initialised flag. TRUE. */
int netw_unload_openssl(void);
/* The whole TLS error queue of this thread as the library prints it, newly
 * allocated (caller frees), or NULL when no memory buffer could be made.
 * Empties the queue. */
char *netw_get_openssl_error_string(void);
/* Empties this thread's TLS error queue into the log as "socket %d: %s":
 * DEBUG for the peer's unexpected end of file (reason 294), else ERROR.
 * Cannot fail. */
void netw_ssl_print_errors(SOCKET socket);

/* ---- server contexts ---- */

/* A standalone server context with the secure defaults (TLS 1.2 minimum,
 * ECDHE ciphers only, no tickets, no compression, no renegotiation) serving
 * cert_chain_file with key_file (PEM). The caller owns it (SSL_CTX_free).
 * NULL (ERROR) when an argument is missing, a file can't be loaded or key
 * and certificate do not match. */
SSL_CTX *netw_ssl_server_ctx_new(const char *key_file, const char *cert_chain_file);

/* Stores copies of the non-empty key and certificate file names; with both
 * given, builds a client-and-server context from the files (secure server
 * defaults, trusting NETW_SSL_SYSTEM_CA_DIR) and attaches TLS. TRUE (also
 * when a name is NULL: only the names are stored); FALSE (logged) with no
 * context left on failure. */
int netw_set_crypto(NETWORK *netw, char *key, char *certificate);
/* netw_set_crypto's context with key and certificate given as PEM text.
 * TRUE; FALSE (logged) with no context left. */
int netw_set_crypto_pem(NETWORK *netw, const char *key_pem, const char *cert_pem);
/* netw_set_crypto, then certificate loaded again as a chain file and
 * ca_file trusted. All three required. TRUE; FALSE with no context left. */
int netw_set_crypto_chain(NETWORK *netw, char *key, char *certificate, char *ca_file);
/* netw_set_crypto_pem, then every certificate of ca_pem trusted and those of
 * cert_pem after the leaf sent as its chain (a refused one is skipped).
 * TRUE; FALSE (logged) with no context left. */
int netw_set_crypto_chain_pem(NETWORK *netw, const char *key_pem, const char *cert_pem,
                              const char *ca_pem);
/* Puts a certificate and key (PEM text) on the connection's TLS object (not
 * the context). TRUE; FALSE (logged) when netw->ssl is missing, a text can't
 * be parsed or they do not match. */
int netw_set_crypto_pem_ctx(NETWORK *netw, const N_STR *key_pem, const N_STR *cert_pem);

/* ---- client side ---- */

/* A TLS client context with the system's default trust paths and peer
 * verification ON, attached to the connection (the TLS object comes with the
 * handshake). TRUE; FALSE (logged) with no context left. */
int netw_ssl_start_client(NETWORK *netw);
/* Trusts ca_file and/or ca_path (at least one). TRUE; FALSE (logged,
 * captured) when neither is given, there is no context or loading fails. */
int netw_ssl_set_ca(NETWORK *netw, const char *ca_file, const char *ca_path);
/* Peer verification on (non-zero) or off, on the context and on a TLS
 * object already made. Turning it off logs a WARNING: the peer is then
 * neither authenticated nor name-checked. TRUE; FALSE without context. */
int netw_ssl_set_verify(NETWORK *netw, int enable);
/* Sets each non-zero protocol version (TLS1_2_VERSION...) as minimum /
 * maximum. TRUE; FALSE (logged) when refused or without context. */
int netw_ssl_set_versions(NETWORK *netw, int min_version, int max_version);
/* Applies each non-empty text: TLS 1.2 cipher list, TLS 1.3 suites. TRUE;
 * FALSE (logged) when refused or without context. */
int netw_ssl_set_ciphers(NETWORK *netw, const char *cipher_list, const char *ciphersuites);
/* Loads the client certificate and key (key_file NULL: both from cert_file),
 * PEM, and checks they match. TRUE; FALSE (logged, captured). */
int netw_ssl_set_client_cert(NETWORK *netw, const char *cert_file, const char *key_file);
/* Offers the count names by ALPN. TRUE; FALSE (ERROR "invalid ALPN protocol
 * list") for an empty list, a NULL name, a name outside 1..255 bytes or a
 * list over 512 bytes; FALSE when the library refuses or without context. */
int netw_ssl_set_alpn(NETWORK *netw, const char **protos, size_t count);
/* Copies the negotiated ALPN name into out (NUL-terminated). TRUE; FALSE
 * with out "" when nothing was negotiated, there is no TLS object, out_len
 * is below 2 or the name does not fit. */
int netw_ssl_get_alpn(NETWORK *netw, char *out, size_t out_len);
/* The server name the client requested (on the client: the one it sends),
 * owned by the TLS object; NULL when none or without TLS object. */
const char *netw_ssl_get_sni(NETWORK *netw);

/* Blocking client handshake on the connection's socket. sni_hostname is sent
 * as the server name and is the name (or, for an IPv4/IPv6 literal, the
 * address) the certificate must carry; NULL sends no name and checks no
 * name, the chain still being verified. "" is refused (FALSE, captured):
 * it would switch the name check off. TRUE when done; FALSE (ERROR "SSL
 * handshake failed", reason captured) otherwise. The TLS object stays on the
 * connection until netw_close. */
int netw_ssl_do_handshake(NETWORK *netw, const char *sni_hostname);
/* One step of the same handshake for a non-blocking loop: the first call
 * creates the TLS object, sets the name and its check like
 * netw_ssl_do_handshake and makes the socket non-blocking. 1 done, -10 /
 * -11 call again when readable / writable, 0 failed (captured, logged). */
int netw_ssl_handshake_once(NETWORK *netw, const char *sni_hostname);
/* Checks the peer's chain against the system's default trust store and,
 * when expected_host is not empty, its name (an IP literal as an address).
 * 1 when both hold; 0 with the reason in errbuf (when given): "no peer
 * certificate", the library's verification text, "hostname mismatch for %s",
 * "verify init failed" or "out of memory". */
int netw_ssl_get_verify_result(NETWORK *netw, const char *expected_host, char *errbuf,
                               size_t errsz);

/* Connect-side handshake of a connection whose context came from
 * netw_set_crypto (client certificate files): verifies the server against
 * the context's CA directory plus the default verify paths, sends host as
 * server name (not an IP literal) and expects host (an IP literal as an
 * address). TRUE when done; FALSE (logged, captured) otherwise. */
int netw_ssl_client_handshake_checked(NETWORK *netw, const char *host);

/* ---- server side ---- */

/* Blocking server handshake on an accepted socket with a context of its own
 * (secure defaults) whose certificate pick chooses per requested name; the
 * alpn_count names (NULL: none), in order of preference, answer the client's
 * ALPN offer. It ends by a deadline: the connection's handshake_timeout in
 * ms when set (netw_setsockopt NETW_SOCKOPT_HANDSHAKE_TIMEOUT, before the
 * call), else NETW_SSL_SERVER_HANDSHAKE_MS (10 s), from the call's start,
 * however the peer trickles its flights; the socket waits non-blocking
 * meanwhile and gets its blocking mode back. TRUE when the handshake
 * completed; FALSE (logged, captured: "... timed out after %d ms" past the
 * deadline) otherwise, the TLS object left for netw_close. */
int netw_ssl_server_handshake_ex(NETWORK *netw, netw_sni_pick_cb pick, void *user_data,
                                 const char **alpn, size_t alpn_count);
/* The same without ALPN. */
int netw_ssl_server_handshake(NETWORK *netw, netw_sni_pick_cb pick, void *user_data);
/* One step of a non-blocking server handshake: the first call (no TLS object
 * yet) creates it from ctx (still the caller's) in server mode, attaches TLS
 * and makes the socket non-blocking. 1 done, -10 / -11 call again when
 * readable / writable, 0 failed (captured, logged). */
int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx);

/* ---- internal, exposed for the accept path and the tests ---- */

/* One handshake step on netw->ssl (whichever side): 1 / -10 / -11 / 0, a
 * failure captured as "TLS handshake failed for %s:%s: %s" and logged. */
int _netw_ssl_handshake_step(NETWORK *netw);
/* Encodes count names as an ALPN wire list into out (out_size bytes) and
 * stores its length in *out_len. TRUE; FALSE for an empty list, a NULL name,
 * a name outside 1..255 bytes or a list longer than out_size or 512. */
int _netw_ssl_alpn_wire(const char **protos, size_t count, unsigned char *out, size_t out_size,
                        size_t *out_len);
/* The server's ALPN choice: the first of its count names (NULL names and
 * names outside 1..255 bytes skipped) found in the client's offered list
 * (length-prefixed entries; a zero length or an entry running past the end
 * stops the scan). TRUE with *out / *out_len pointing into offered; FALSE
 * when no name is common. */
int _netw_ssl_alpn_select(const char **names, size_t count, const unsigned char *offered,
                          unsigned int offered_len, const unsigned char **out,
                          unsigned char *out_len);

#endif
