/* TLS on a connection: library start-up, server contexts with the secure
 * defaults, certificates chosen per requested name, ALPN, the client side
 * with verification on by default, and the blocking and stepwise
 * handshakes that turn a connected socket into a TLS session. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_time.h"

namespace {

/* Reason of the peer's end of file without close_notify: a departure, logged
 * at DEBUG only. */
constexpr int k_reason_unexpected_eof = 294;

std::atomic<int> g_ssl_initialised{0};
std::mutex g_ssl_init_guard;
/* The library's lock, kept for its locking needs (allocated with its
 * allocator, freed by netw_unload_openssl). */
pthread_mutex_t *g_ssl_lock = NULL;

bool ensure_init() { return g_ssl_initialised.load() || netw_init_openssl(); }

/* The TLS I/O members and the transport mark of a connection. */
void attach_tls(NETWORK *netw) {
    netw->crypto_algo = NETW_ENCRYPT_OPENSSL;
    netw->send_data = &send_ssl_data;
    netw->recv_data = &recv_ssl_data;
    netw->send_data_once = &send_ssl_data_once;
    netw->recv_data_once = &recv_ssl_data_once;
}

/* Undoes a builder that failed after creating its context: without a TLS
 * object the connection goes back to plain TCP, so closing it later neither
 * frees a context twice nor expects a TLS session. */
void drop_ctx(NETWORK *netw) {
    if (netw->ctx) SSL_CTX_free(netw->ctx);
    netw->ctx = NULL;
    netw->method = NULL;
    if (!netw->ssl) {
        netw->crypto_algo = NETW_ENCRYPT_NONE;
        netw->send_data = &send_data;
        netw->recv_data = &recv_data;
        netw->send_data_once = &send_data_once;
        netw->recv_data_once = &recv_data_once;
    }
}

/* Makes ctx the connection's context (a previous one is released) and
 * attaches TLS. */
void install_ctx(NETWORK *netw, SSL_CTX *ctx, const SSL_METHOD *method) {
    if (netw->ctx && netw->ctx != ctx) SSL_CTX_free(netw->ctx);
    netw->ctx = ctx;
    netw->method = method;
    attach_tls(netw);
}

void set_modes(SSL_CTX *ctx) {
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

/* The defaults every server-capable context gets. FALSE (ERROR) when the
 * library refuses one. */
bool apply_server_defaults(SSL_CTX *ctx) {
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_NO_SSLv3 | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_min_proto_version(TLS 1.2) failed");
        return false;
    }
    if (SSL_CTX_set_cipher_list(ctx, NETW_SSL_SERVER_CIPHERS) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_cipher_list(secure defaults) failed");
        return false;
    }
    if (SSL_CTX_set1_groups_list(ctx, NETW_SSL_SERVER_GROUPS) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set1_groups_list(secure defaults) failed");
        return false;
    }
    /* TLS 1.3 sends tickets unless told not to: no session state leaves the
     * server */
    SSL_CTX_set_num_tickets(ctx, 0);
    return true;
}

/* A context of method with the modes and the server defaults, or NULL (the
 * error queue printed on socket s). */
SSL_CTX *new_server_capable_ctx(const SSL_METHOD *method, SOCKET s) {
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        netw_ssl_print_errors(s);
        return NULL;
    }
    set_modes(ctx);
    if (!apply_server_defaults(ctx)) {
        netw_ssl_print_errors(s);
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

bool is_ip_literal(const char *name) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

/* Reason text of the first queued error, or "unknown error"; a failed
 * verification also names what the verifier refused (expired, host name),
 * which the queued reason alone does not say. */
void handshake_reason(SSL *ssl, char *out, size_t out_size) {
    unsigned long e = ERR_peek_error();
    const char *reason = e ? ERR_reason_error_string(e) : NULL;
    snprintf(out, out_size, "%s", reason ? reason : "unknown error");
    if (e && ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED && ssl) {
        long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK) {
            size_t used = strlen(out);
            snprintf(out + used, out_size - used, ": %s", X509_verify_cert_error_string(v));
        }
    }
}

/* Creates the client TLS object on the socket (replacing a previous one),
 * sends name as server name (IP literals only when sni_for_ip) and makes the
 * certificate carry name: an address for an IP literal, else a host name
 * with whole-label wildcards only. NULL name: no name sent, none checked.
 * who names the caller in the log. FALSE (logged, captured) on failure. */
bool prepare_client_ssl(NETWORK *netw, const char *name, bool sni_for_ip, const char *who) {
    SOCKET s = netw->link.sock;
    if (netw->ssl) {
        n_log(LOG_DEBUG, "%s: replacing the previous TLS object of socket %d", who, s);
        SSL_free(netw->ssl);
        netw->ssl = NULL;
    }
    ERR_clear_error();
    SSL *ssl = SSL_new(netw->ctx);
    if (!ssl) {
        NETW_FAIL(netw, "SSL_new failed");
        netw_ssl_print_errors(s);
        return false;
    }
    if (SSL_set_fd(ssl, s) != 1) {
        NETW_FAIL(netw, "%s: cannot put TLS on socket %d", who, s);
        netw_ssl_print_errors(s);
        SSL_free(ssl);
        return false;
    }
    SSL_set_connect_state(ssl);
    if (name) {
        bool ip = is_ip_literal(name);
        if ((!ip || sni_for_ip) && SSL_set_tlsext_host_name(ssl, name) != 1) {
            NETW_FAIL(netw, "%s: could not send the server name %s", who, name);
            netw_ssl_print_errors(s);
            SSL_free(ssl);
            return false;
        }
        /* A handshake whose name check could not be set up would accept any
         * certificate of the chain: refuse it instead. */
        if (ip) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name) != 1) {
                NETW_FAIL(netw, "%s: could not set the expected peer IP %s", who, name);
                netw_ssl_print_errors(s);
                SSL_free(ssl);
                return false;
            }
        } else {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl, name) != 1) {
                NETW_FAIL(netw, "%s: could not set the expected peer name %s", who, name);
                netw_ssl_print_errors(s);
                SSL_free(ssl);
                return false;
            }
        }
    }
    netw->ssl = ssl;
    attach_tls(netw);
    return true;
}

/* Runs the client handshake on netw->ssl to the end (blocking socket). */
bool run_blocking_client_handshake(NETWORK *netw) {
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(netw->ssl);
    if (r == 1) {
        n_log(LOG_DEBUG, "SSL handshake completed with %s:%s", n_or_null(netw->link.ip), n_or_null(netw->link.port));
        return true;
    }
    char reason[512];
    handshake_reason(netw->ssl, reason, sizeof(reason));
    n_log(LOG_ERR, "SSL handshake failed");
    _netw_capture_error(netw, "SSL handshake failed for %s:%s: %s", n_or_null(netw->link.ip),
                        n_or_null(netw->link.port), reason);
    netw_ssl_print_errors(netw->link.sock);
    return false;
}

/* A context is needed by every client-side setter. */
bool need_ctx(NETWORK *netw, const char *missing_text) {
    __n_assert(netw, return false);
    if (netw->ctx) return true;
    n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "netw->ctx", __LINE__, __FILE__);
    n_log(LOG_ERR, "%s", missing_text);
    return false;
}
constexpr const char *k_no_ctx = "SSL context not initialized, call netw_set_crypto first";

/* Parses one certificate / one key from PEM text. */
X509 *pem_to_cert(const char *pem, size_t len) {
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    if (!bio) return NULL;
    X509 *x = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return x;
}
EVP_PKEY *pem_to_key(const char *pem, size_t len) {
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    if (!bio) return NULL;
    EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return k;
}

/* Puts a certificate and its key (PEM text) on a TLS object and checks that
 * they match. FALSE with the error queue printed on socket s. */
bool use_pem_on_ssl(SSL *ssl, const char *cert, size_t cert_len, const char *key, size_t key_len, SOCKET s) {
    if (cert_len > (size_t)INT32_MAX || key_len > (size_t)INT32_MAX) return false;
    X509 *x = pem_to_cert(cert, cert_len);
    bool ok = x && SSL_use_certificate(ssl, x) == 1;
    X509_free(x);
    if (ok) {
        EVP_PKEY *k = pem_to_key(key, key_len);
        ok = k && SSL_use_PrivateKey(ssl, k) == 1;
        EVP_PKEY_free(k);
    }
    ok = ok && SSL_check_private_key(ssl) == 1;
    if (!ok) netw_ssl_print_errors(s);
    return ok;
}

/* What the server-name and ALPN callbacks of one server handshake see; it
 * lives on the handshake's stack. */
struct ServerHandshakeArgs {
    netw_sni_pick_cb pick;
    void *user_data;
    const char **alpn;
    size_t alpn_count;
};

int servername_cb(SSL *ssl, int *alert, void *arg) {
    ServerHandshakeArgs *args = (ServerHandshakeArgs *)arg;
    if (!args || !args->pick) return SSL_TLSEXT_ERR_OK;
    const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    N_STR *cert = NULL;
    N_STR *key = NULL;
    int picked = args->pick(name, &cert, &key, args->user_data);
    int result = SSL_TLSEXT_ERR_ALERT_FATAL;
    if (picked != 0 || !cert || !key || !cert->data || !key->data) {
        n_log(LOG_ERR, "socket %d: no certificate for the requested name %s", SSL_get_fd(ssl), n_or_null(name));
        *alert = SSL_AD_UNRECOGNIZED_NAME;
    } else if (!use_pem_on_ssl(ssl, cert->data, cert->written, key->data, key->written, SSL_get_fd(ssl))) {
        n_log(LOG_ERR, "socket %d: the certificate picked for %s cannot be served", SSL_get_fd(ssl), n_or_null(name));
        *alert = SSL_AD_INTERNAL_ERROR;
    } else {
        result = SSL_TLSEXT_ERR_OK;
    }
    free_nstr_nolog(&cert);
    free_nstr_nolog(&key);
    return result;
}

int alpn_select_cb(SSL *ssl, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
                   unsigned int inlen, void *arg) {
    (void)ssl;
    ServerHandshakeArgs *args = (ServerHandshakeArgs *)arg;
    if (!args) return SSL_TLSEXT_ERR_NOACK;
    return _netw_ssl_alpn_select(args->alpn, args->alpn_count, in, inlen, out, outlen) ? SSL_TLSEXT_ERR_OK
                                                                                      : SSL_TLSEXT_ERR_NOACK;
}

/* The context of netw_set_crypto and netw_set_crypto_pem before its key and
 * certificate: general method, modes, server defaults, system CA dir. */
SSL_CTX *new_crypto_ctx(NETWORK *netw) {
    if (!ensure_init()) return NULL;
    SSL_CTX *ctx = new_server_capable_ctx(TLS_method(), netw->link.sock);
    if (!ctx) return NULL;
    if (SSL_CTX_load_verify_locations(ctx, NULL, NETW_SSL_SYSTEM_CA_DIR) != 1) {
        netw_ssl_print_errors(netw->link.sock);
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

/* Whether a file holds a readable PEM private key. */
bool key_file_parses(const char *path) {
    BIO *bio = BIO_new_file(path, "r");
    if (!bio) return false;
    EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL);
    BIO_free(bio);
    EVP_PKEY_free(k);
    return k != NULL;
}

/* Replaces *slot with a copy of value when value is not empty. */
bool store_name(char **slot, const char *value, const char *what) {
    if (!value || !*value) return true;
    char *copy = strdup(value);
    if (!copy) {
        n_log(LOG_ERR, "strdup failed for %s in netw_set_crypto", what);
        return false;
    }
    free(*slot);
    *slot = copy;
    return true;
}

}  // namespace

/* ---------------- library ---------------- */

int netw_init_openssl(void) {
    std::lock_guard<std::mutex> guard(g_ssl_init_guard);
    if (g_ssl_initialised.load()) return TRUE;
    if (OPENSSL_init_ssl(0, NULL) != 1 ||
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL) != 1 ||
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, NULL) != 1) {
        n_log(LOG_ERR, "cannot initialise the TLS library");
        return FALSE;
    }
    g_ssl_lock = (pthread_mutex_t *)OPENSSL_malloc(sizeof(pthread_mutex_t));
    if (!g_ssl_lock || pthread_mutex_init(g_ssl_lock, NULL) != 0) {
        n_log(LOG_ERR, "cannot create the TLS library lock");
        OPENSSL_free(g_ssl_lock);
        g_ssl_lock = NULL;
        return FALSE;
    }
    /* a peer that leaves mid-write must give EPIPE, not kill the process */
    signal(SIGPIPE, SIG_IGN);
    g_ssl_initialised.store(1);
    return TRUE;
}

int netw_unload_openssl(void) {
    std::lock_guard<std::mutex> guard(g_ssl_init_guard);
    if (!g_ssl_initialised.load()) return TRUE;
    if (g_ssl_lock) {
        pthread_mutex_destroy(g_ssl_lock);
        OPENSSL_free(g_ssl_lock);
        g_ssl_lock = NULL;
    }
    g_ssl_initialised.store(0);
    return TRUE;
}

char *netw_get_openssl_error_string(void) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio) return NULL;
    ERR_print_errors(bio);
    char *data = NULL;
    long len = BIO_get_mem_data(bio, &data);
    char *out = (char *)malloc(len > 0 ? (size_t)len + 1 : 1);
    if (out) {
        if (len > 0) memcpy(out, data, (size_t)len);
        out[len > 0 ? len : 0] = '\0';
    } else {
        n_log(LOG_ERR, "out of memory for the TLS error text");
    }
    BIO_free(bio);
    return out;
}

void netw_ssl_print_errors(SOCKET socket) {
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        const char *reason = ERR_reason_error_string(e);
        char buf[256];
        if (!reason) {
            ERR_error_string_n(e, buf, sizeof(buf));
            reason = buf;
        }
        if (ERR_GET_REASON(e) == k_reason_unexpected_eof)
            n_log(LOG_DEBUG, "socket %d: %s", socket, reason);
        else
            n_log(LOG_ERR, "socket %d: %s", socket, reason);
    }
}

/* ---------------- server contexts ---------------- */

SSL_CTX *netw_ssl_server_ctx_new(const char *key_file, const char *cert_chain_file) {
    __n_assert(key_file, return NULL);
    __n_assert(cert_chain_file, return NULL);
    if (!ensure_init()) return NULL;
    ERR_clear_error();
    SSL_CTX *ctx = new_server_capable_ctx(TLS_server_method(), -1);
    if (!ctx) return NULL;
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_chain_file) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        n_log(LOG_ERR, "netw_ssl_server_ctx_new: cannot load %s / %s, or they do not match", key_file,
              cert_chain_file);
        netw_ssl_print_errors(-1);
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

int netw_set_crypto(NETWORK *netw, char *key, char *certificate) {
    __n_assert(netw, return FALSE);
    if (!store_name(&netw->key, key, "key")) return FALSE;
    if (!store_name(&netw->certificate, certificate, "certificate")) return FALSE;
    if (!key || !certificate) return TRUE;
    ERR_clear_error();
    SSL_CTX *ctx = new_crypto_ctx(netw);
    if (!ctx) {
        drop_ctx(netw);
        return FALSE;
    }
    if (SSL_CTX_use_certificate_file(ctx, certificate, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        n_log(LOG_ERR, "netw_set_crypto: cannot use %s / %s", key, certificate);
        netw_ssl_print_errors(netw->link.sock);
        SSL_CTX_free(ctx);
        drop_ctx(netw);
        return FALSE;
    }
    install_ctx(netw, ctx, TLS_method());
    return TRUE;
}

int netw_set_crypto_pem(NETWORK *netw, const char *key_pem, const char *cert_pem) {
    __n_assert(netw, return FALSE);
    __n_assert(key_pem, return FALSE);
    __n_assert(cert_pem, return FALSE);
    ERR_clear_error();
    SSL_CTX *ctx = new_crypto_ctx(netw);
    if (!ctx) {
        drop_ctx(netw);
        return FALSE;
    }
    SOCKET s = netw->link.sock;
    const char *failure = NULL;
    BIO *bio = BIO_new_mem_buf(cert_pem, -1);
    X509 *cert = NULL;
    EVP_PKEY *pkey = NULL;
    if (!bio) {
        failure = "Failed to create BIO for certificate PEM";
    } else if (!(cert = PEM_read_bio_X509(bio, NULL, NULL, NULL))) {
        failure = "Failed to parse certificate PEM";
    } else if (SSL_CTX_use_certificate(ctx, cert) != 1) {
        failure = "Failed to parse certificate PEM";
    }
    BIO_free(bio);
    bio = NULL;
    if (!failure) {
        bio = BIO_new_mem_buf(key_pem, -1);
        if (!bio) {
            failure = "Failed to create BIO for key PEM";
        } else if (!(pkey = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL))) {
            failure = "Failed to parse private key PEM";
        } else if (SSL_CTX_use_PrivateKey(ctx, pkey) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
            /* the library refuses a key that does not match the certificate
             * already at "use" */
            failure = "Private key does not match the certificate";
        }
        BIO_free(bio);
    }
    X509_free(cert);
    EVP_PKEY_free(pkey);
    if (failure) {
        n_log(LOG_ERR, "%s", failure);
        netw_ssl_print_errors(s);
        SSL_CTX_free(ctx);
        drop_ctx(netw);
        return FALSE;
    }
    install_ctx(netw, ctx, TLS_method());
    return TRUE;
}

int netw_set_crypto_chain(NETWORK *netw, char *key, char *certificate, char *ca_file) {
    __n_assert(netw, return FALSE);
    __n_assert(key, return FALSE);
    __n_assert(certificate, return FALSE);
    __n_assert(ca_file, return FALSE);
    if (!netw_set_crypto(netw, key, certificate)) return FALSE;
    if (SSL_CTX_use_certificate_chain_file(netw->ctx, certificate) != 1) {
        n_log(LOG_ERR, "Failed to load certificate chain from %s", certificate);
        netw_ssl_print_errors(netw->link.sock);
        drop_ctx(netw);
        return FALSE;
    }
    if (SSL_CTX_load_verify_locations(netw->ctx, ca_file, NULL) != 1) {
        n_log(LOG_ERR, "Failed to load CA file %s", ca_file);
        netw_ssl_print_errors(netw->link.sock);
        drop_ctx(netw);
        return FALSE;
    }
    return TRUE;
}

int netw_set_crypto_chain_pem(NETWORK *netw, const char *key_pem, const char *cert_pem, const char *ca_pem) {
    __n_assert(netw, return FALSE);
    __n_assert(key_pem, return FALSE);
    __n_assert(cert_pem, return FALSE);
    __n_assert(ca_pem, return FALSE);
    if (!netw_set_crypto_pem(netw, key_pem, cert_pem)) return FALSE;
    SOCKET s = netw->link.sock;
    BIO *bio = BIO_new_mem_buf(ca_pem, -1);
    if (!bio) {
        n_log(LOG_ERR, "Failed to create BIO for CA PEM");
        drop_ctx(netw);
        return FALSE;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(netw->ctx);
    if (!store) {
        n_log(LOG_ERR, "Failed to get certificate store from SSL context");
        BIO_free(bio);
        drop_ctx(netw);
        return FALSE;
    }
    int loaded = 0;
    X509 *ca;
    while ((ca = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) {
        int ok = X509_STORE_add_cert(store, ca);
        X509_free(ca);
        if (ok != 1) {
            n_log(LOG_ERR, "Failed to add CA certificate to store");
            netw_ssl_print_errors(s);
            BIO_free(bio);
            drop_ctx(netw);
            return FALSE;
        }
        loaded++;
    }
    BIO_free(bio);
    /* the read that ends the loop queues "no start line": not a failure */
    ERR_clear_error();
    if (loaded == 0) {
        n_log(LOG_ERR, "No CA certificates were loaded from PEM string");
        drop_ctx(netw);
        return FALSE;
    }
    bio = BIO_new_mem_buf(cert_pem, -1);
    if (bio) {
        X509 *leaf = PEM_read_bio_X509(bio, NULL, NULL, NULL);
        X509_free(leaf);
        X509 *extra;
        while (leaf && (extra = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) {
            /* on success the context owns extra */
            if (SSL_CTX_add0_chain_cert(netw->ctx, extra) != 1) {
                n_log(LOG_ERR, "Failed to add chain certificate");
                X509_free(extra);
            }
        }
        BIO_free(bio);
        ERR_clear_error();
    }
    return TRUE;
}

int netw_set_crypto_pem_ctx(NETWORK *netw, const N_STR *key_pem, const N_STR *cert_pem) {
    __n_assert(netw, return FALSE);
    __n_assert(netw->ssl, return FALSE);
    __n_assert(key_pem && key_pem->data, return FALSE);
    __n_assert(cert_pem && cert_pem->data, return FALSE);
    ERR_clear_error();
    return use_pem_on_ssl(netw->ssl, cert_pem->data, cert_pem->written, key_pem->data, key_pem->written,
                          netw->link.sock)
               ? TRUE
               : FALSE;
}

/* ---------------- client side ---------------- */

int netw_ssl_start_client(NETWORK *netw) {
    __n_assert(netw, return FALSE);
    if (!ensure_init()) return FALSE;
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        netw_ssl_print_errors(netw->link.sock);
        drop_ctx(netw);
        return FALSE;
    }
    set_modes(ctx);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        netw_ssl_print_errors(netw->link.sock);
        SSL_CTX_free(ctx);
        drop_ctx(netw);
        return FALSE;
    }
    /* A client that checks nothing talks to whoever answers: verification is
     * on until the caller turns it off with netw_ssl_set_verify. */
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    install_ctx(netw, ctx, TLS_client_method());
    return TRUE;
}

int netw_ssl_set_ca(NETWORK *netw, const char *ca_file, const char *ca_path) {
    if (!need_ctx(netw, k_no_ctx)) return FALSE;
    if (!ca_file && !ca_path) {
        NETW_FAIL(netw, "At least one of ca_file or ca_path must be specified");
        return FALSE;
    }
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(netw->ctx, ca_file, ca_path) != 1) {
        NETW_FAIL(netw, "Failed to load CA from file=%s path=%s", n_or_null(ca_file), n_or_null(ca_path));
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_verify(NETWORK *netw, int enable) {
    if (!need_ctx(netw, k_no_ctx)) return FALSE;
    int mode = enable ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    SSL_CTX_set_verify(netw->ctx, mode, NULL);
    if (netw->ssl) SSL_set_verify(netw->ssl, mode, NULL);
    if (!enable)
        n_log(LOG_WARNING, "socket %d: TLS peer verification is OFF: the peer's certificate and name are not checked",
              netw->link.sock);
    return TRUE;
}

int netw_ssl_set_versions(NETWORK *netw, int min_version, int max_version) {
    if (!need_ctx(netw, k_no_ctx)) return FALSE;
    if (min_version && SSL_CTX_set_min_proto_version(netw->ctx, min_version) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_min_proto_version(%d) failed", min_version);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (max_version && SSL_CTX_set_max_proto_version(netw->ctx, max_version) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_max_proto_version(%d) failed", max_version);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_ciphers(NETWORK *netw, const char *cipher_list, const char *ciphersuites) {
    if (!need_ctx(netw, k_no_ctx)) return FALSE;
    if (cipher_list && *cipher_list && SSL_CTX_set_cipher_list(netw->ctx, cipher_list) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_cipher_list(%s) failed: no cipher matched", cipher_list);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (ciphersuites && *ciphersuites && SSL_CTX_set_ciphersuites(netw->ctx, ciphersuites) != 1) {
        n_log(LOG_ERR, "SSL_CTX_set_ciphersuites(%s) failed", ciphersuites);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_client_cert(NETWORK *netw, const char *cert_file, const char *key_file) {
    if (!need_ctx(netw, "SSL context not initialized")) return FALSE;
    __n_assert(cert_file, return FALSE);
    const char *key = key_file ? key_file : cert_file;
    ERR_clear_error();
    if (SSL_CTX_use_certificate_file(netw->ctx, cert_file, SSL_FILETYPE_PEM) != 1) {
        NETW_FAIL(netw, "Failed to load client certificate from %s", cert_file);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    /* the library refuses a key that does not match the certificate already
     * when loading it: a key file that parses is a mismatch, not a bad file */
    if (SSL_CTX_use_PrivateKey_file(netw->ctx, key, SSL_FILETYPE_PEM) != 1 && !key_file_parses(key)) {
        NETW_FAIL(netw, "Failed to load client private key from %s", key);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (SSL_CTX_check_private_key(netw->ctx) != 1) {
        NETW_FAIL(netw, "Client certificate and private key do not match");
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int _netw_ssl_alpn_wire(const char **protos, size_t count, unsigned char *out, size_t out_size, size_t *out_len) {
    __n_assert(out, return FALSE);
    __n_assert(out_len, return FALSE);
    *out_len = 0;
    if (!protos || count == 0) return FALSE;
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        if (!protos[i]) return FALSE;
        size_t len = strlen(protos[i]);
        if (len < 1 || len > NETW_ALPN_NAME_MAX) return FALSE;
        if (used + 1 + len > out_size || used + 1 + len > NETW_ALPN_WIRE_MAX) return FALSE;
        out[used++] = (unsigned char)len;
        memcpy(out + used, protos[i], len);
        used += len;
    }
    *out_len = used;
    return TRUE;
}

int netw_ssl_set_alpn(NETWORK *netw, const char **protos, size_t count) {
    if (!need_ctx(netw, "SSL context not initialized, call netw_ssl_start_client first")) return FALSE;
    unsigned char wire[NETW_ALPN_WIRE_MAX];
    size_t len = 0;
    if (!_netw_ssl_alpn_wire(protos, count, wire, sizeof(wire), &len)) {
        n_log(LOG_ERR, "invalid ALPN protocol list");
        return FALSE;
    }
    /* this setter returns 0 on success */
    if (SSL_CTX_set_alpn_protos(netw->ctx, wire, (unsigned int)len) != 0) {
        n_log(LOG_ERR, "OpenSSL refused the ALPN protocol list");
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_get_alpn(NETWORK *netw, char *out, size_t out_len) {
    __n_assert(out, return FALSE);
    if (out_len > 0) *out = '\0';
    __n_assert(netw, return FALSE);
    if (!netw->ssl || out_len <= 1) return FALSE;
    const unsigned char *proto = NULL;
    unsigned int len = 0;
    SSL_get0_alpn_selected(netw->ssl, &proto, &len);
    if (!proto || len == 0 || len >= out_len) return FALSE;
    memcpy(out, proto, len);
    out[len] = '\0';
    return TRUE;
}

const char *netw_ssl_get_sni(NETWORK *netw) {
    __n_assert(netw, return NULL);
    if (!netw->ssl) return NULL;
    return SSL_get_servername(netw->ssl, TLSEXT_NAMETYPE_host_name);
}

int netw_ssl_do_handshake(NETWORK *netw, const char *sni_hostname) {
    __n_assert(netw, return FALSE);
    if (!netw->ctx) {
        n_log(LOG_ERR, "netw_ssl_do_handshake: no SSL context");
        return FALSE;
    }
    /* The library refuses an empty server name and takes an empty expected
     * host as "no check": an empty name would silently drop the check. */
    if (sni_hostname && !*sni_hostname) {
        NETW_FAIL(netw, "netw_ssl_do_handshake: empty server name refused (pass NULL to send none)");
        return FALSE;
    }
    if (!prepare_client_ssl(netw, sni_hostname, true, "netw_ssl_do_handshake")) return FALSE;
    return run_blocking_client_handshake(netw) ? TRUE : FALSE;
}

int netw_ssl_handshake_once(NETWORK *netw, const char *sni_hostname) {
    __n_assert(netw, return 0);
    if (!netw->ctx) {
        n_log(LOG_ERR, "netw_ssl_handshake_once: no SSL context");
        return 0;
    }
    if (!netw->ssl) {
        if (sni_hostname && !*sni_hostname) {
            NETW_FAIL(netw, "netw_ssl_handshake_once: empty server name refused (pass NULL to send none)");
            return 0;
        }
        if (!prepare_client_ssl(netw, sni_hostname, true, "netw_ssl_handshake_once")) return 0;
        if (!netw_set_blocking(netw, 0)) return 0;
    }
    return _netw_ssl_handshake_step(netw);
}

int netw_ssl_client_handshake_checked(NETWORK *netw, const char *host) {
    __n_assert(netw, return FALSE);
    if (!netw->ctx) {
        n_log(LOG_ERR, "netw_ssl_client_handshake_checked: no SSL context");
        return FALSE;
    }
    if (host && !*host) host = NULL;
    /* the context trusts its CA directory; the default paths (and so the
     * SSL_CERT_FILE / SSL_CERT_DIR overrides) are trusted as well */
    if (SSL_CTX_set_default_verify_paths(netw->ctx) != 1) {
        NETW_FAIL(netw, "netw_ssl_client_handshake_checked: cannot load the default trust paths");
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    /* an IP literal is not a server name: it is checked, not sent */
    if (!prepare_client_ssl(netw, host, false, "netw_ssl_client_handshake_checked")) return FALSE;
    /* this context also serves, so verification is switched on for this
     * client TLS object only */
    SSL_set_verify(netw->ssl, SSL_VERIFY_PEER, NULL);
    return run_blocking_client_handshake(netw) ? TRUE : FALSE;
}

int netw_ssl_get_verify_result(NETWORK *netw, const char *expected_host, char *errbuf, size_t errsz) {
    if (errbuf && errsz > 0) *errbuf = '\0';
    __n_assert(netw, return 0);
    auto fail = [&](const char *fmt, const char *arg) {
        if (errbuf && errsz > 0) snprintf(errbuf, errsz, fmt, arg);
        return 0;
    };
    X509 *peer = netw->ssl ? SSL_get1_peer_certificate(netw->ssl) : NULL;
    if (!peer) return fail("%s", "no peer certificate");
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *vctx = X509_STORE_CTX_new();
    int result = 0;
    if (!store || !vctx) {
        fail("%s", "out of memory");
    } else if (X509_STORE_set_default_paths(store) != 1 ||
               X509_STORE_CTX_init(vctx, store, peer, SSL_get_peer_cert_chain(netw->ssl)) != 1) {
        fail("%s", "verify init failed");
    } else if (X509_verify_cert(vctx) != 1) {
        fail("%s", X509_verify_cert_error_string(X509_STORE_CTX_get_error(vctx)));
    } else if (expected_host && *expected_host) {
        int match = is_ip_literal(expected_host)
                        ? X509_check_ip_asc(peer, expected_host, 0)
                        : X509_check_host(peer, expected_host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, NULL);
        if (match == 1)
            result = 1;
        else
            fail("hostname mismatch for %s", expected_host);
    } else {
        result = 1;
    }
    X509_STORE_CTX_free(vctx);
    X509_STORE_free(store);
    X509_free(peer);
    ERR_clear_error();
    return result;
}

/* ---------------- handshake steps and server side ---------------- */

int _netw_ssl_handshake_step(NETWORK *netw) {
    __n_assert(netw, return 0);
    __n_assert(netw->ssl, return 0);
    ERR_clear_error();
    errno = 0;
    int r = SSL_do_handshake(netw->ssl);
    if (r == 1) return 1;
    int e = errno;
    int err = SSL_get_error(netw->ssl, r);
    if (err == SSL_ERROR_WANT_READ) return NETW_RETRY_READ;
    if (err == SSL_ERROR_WANT_WRITE) return NETW_RETRY_WRITE;
    char reason[512];
    handshake_reason(netw->ssl, reason, sizeof(reason));
    _netw_capture_error(netw, "TLS handshake failed for %s:%s: %s", n_or_null(netw->link.ip), n_or_null(netw->link.port),
                        reason);
    const char *what = ERR_peek_error() ? reason
                       : r == 0         ? "peer closed"
                       : err == SSL_ERROR_SYSCALL ? "syscall/EOF"
                                                  : "no reason";
    /* a server's handshake fails for what its peer sent or did not send (an
     * old version, no cipher in common, a scan, a peer that left): the
     * peer's failure, a warning; a client's is its caller's error */
    const int level = SSL_is_server(netw->ssl) ? LOG_WARNING : LOG_ERR;
    n_log(level, "socket %d: non-blocking TLS handshake failed (SSL_get_error %d, %s, errno %d)", netw->link.sock, err,
          what, e);
    ERR_clear_error();
    return 0;
}

int _netw_ssl_alpn_select(const char **names, size_t count, const unsigned char *offered, unsigned int offered_len,
                          const unsigned char **out, unsigned char *out_len) {
    if (!names || !offered || !out || !out_len) return FALSE;
    for (size_t i = 0; i < count; i++) {
        const char *name = names[i];
        if (!name) continue;
        size_t len = strlen(name);
        if (len < 1 || len > NETW_ALPN_NAME_MAX) continue;
        unsigned int pos = 0;
        while (pos < offered_len) {
            unsigned int entry = offered[pos];
            /* the list comes from the peer: a zero length or an entry past
             * the end ends the scan */
            if (entry == 0 || entry > offered_len - pos - 1) break;
            if (entry == len && memcmp(offered + pos + 1, name, len) == 0) {
                *out = offered + pos + 1;
                *out_len = (unsigned char)entry;
                return TRUE;
            }
            pos += 1 + entry;
        }
    }
    return FALSE;
}

/* SSL_accept on socket s until it is done, fails, or timeout_ms pass
 * (*timed_out then set): the last SSL_accept result, errno as it left it.
 * The socket waits non-blocking (a peer that sends nothing, or a byte at a
 * time, never holds the caller past the deadline) and gets its mode back. */
static int accept_within(SSL *ssl, SOCKET s, int timeout_ms, bool *timed_out) {
    *timed_out = false;
    int flags = fcntl(s, F_GETFL, 0);
    bool was_blocking = flags >= 0 && !(flags & O_NONBLOCK);
    if (was_blocking) (void)fcntl(s, F_SETFL, flags | O_NONBLOCK);
    /* one millisecond more: the clock drops its fraction */
    long long end = n_time_monotonic_msec() + timeout_ms + 1;
    int r, e;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        r = SSL_accept(ssl);
        e = errno;
        if (r == 1) break;
        int err = SSL_get_error(ssl, r);
        short want = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!want) break;
        long long left = end - n_time_monotonic_msec();
        if (left <= 0) {
            *timed_out = true;
            break;
        }
        struct pollfd p = {s, want, 0};
        if (poll(&p, 1, (int)left) < 0 && errno != EINTR) {
            e = errno;
            break;
        }
    }
    if (was_blocking) (void)fcntl(s, F_SETFL, flags);
    errno = e;
    return r;
}

int netw_ssl_server_handshake_ex(NETWORK *netw, netw_sni_pick_cb pick, void *user_data, const char **alpn,
                                 size_t alpn_count) {
    __n_assert(netw, return FALSE);
    __n_assert(pick, return FALSE);
    if (!ensure_init()) return FALSE;
    SOCKET s = netw->link.sock;
    ERR_clear_error();
    SSL_CTX *ctx = new_server_capable_ctx(TLS_method(), s);
    if (!ctx) return FALSE;
    ServerHandshakeArgs args = {pick, user_data, alpn, alpn ? alpn_count : 0};
    SSL_CTX_set_tlsext_servername_callback(ctx, servername_cb);
    SSL_CTX_set_tlsext_servername_arg(ctx, &args);
    if (args.alpn_count > 0) SSL_CTX_set_alpn_select_cb(ctx, alpn_select_cb, &args);
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, s) != 1) {
        NETW_FAIL(netw, "socket %d: cannot create the server TLS object", s);
        netw_ssl_print_errors(s);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return FALSE;
    }
    if (netw->ssl) SSL_free(netw->ssl);
    netw->ssl = ssl;
    /* The connection keeps the context when it has none; otherwise the TLS
     * object's own reference keeps it alive until the object is freed. */
    if (!netw->ctx) {
        netw->ctx = ctx;
        netw->method = TLS_method();
    } else {
        SSL_CTX_free(ctx);
    }
    attach_tls(netw);
    int timeout_ms = netw->handshake_timeout >= 1 ? netw->handshake_timeout : NETW_SSL_SERVER_HANDSHAKE_MS;
    bool timed_out = false;
    int r = accept_within(ssl, s, timeout_ms, &timed_out);
    int e = errno;
    /* the callbacks' record ends with this call */
    SSL_CTX_set_tlsext_servername_arg(SSL_get_SSL_CTX(ssl), NULL);
    SSL_CTX_set_alpn_select_cb(SSL_get_SSL_CTX(ssl), NULL, NULL);
    if (r == 1) {
        n_log(LOG_DEBUG, "socket %d: SSL server handshake completed with %s:%s", s, n_or_null(netw->link.ip),
              n_or_null(netw->link.port));
        return TRUE;
    }
    if (timed_out) {
        /* the peer's doing (silent, or too slow): a warning, as a refused one */
        _netw_capture_error(netw, "socket %d: SSL server handshake with %s timed out after %d ms", s,
                            n_or_null(netw->link.ip), timeout_ms);
        n_log(LOG_WARNING, "socket %d: SSL server handshake with %s timed out after %d ms", s,
              n_or_null(netw->link.ip), timeout_ms);
        ERR_clear_error();
        return FALSE;
    }
    char reason[512];
    handshake_reason(ssl, reason, sizeof(reason));
    NETW_FAIL(netw, "socket %d: SSL server handshake failed (SSL_get_error %d, errno %d): %s", s,
              SSL_get_error(ssl, r), e, reason);
    netw_ssl_print_errors(s);
    return FALSE;
}

int netw_ssl_server_handshake(NETWORK *netw, netw_sni_pick_cb pick, void *user_data) {
    return netw_ssl_server_handshake_ex(netw, pick, user_data, NULL, 0);
}

int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx) {
    __n_assert(netw, return 0);
    if (!netw->ssl) {
        if (!ctx) {
            n_log(LOG_ERR, "netw_ssl_server_handshake_once: no SSL context");
            return 0;
        }
        ERR_clear_error();
        SSL *ssl = SSL_new(ctx);
        if (!ssl || SSL_set_fd(ssl, netw->link.sock) != 1) {
            NETW_FAIL(netw, "socket %d: cannot create the server TLS object", netw->link.sock);
            netw_ssl_print_errors(netw->link.sock);
            SSL_free(ssl);
            return 0;
        }
        SSL_set_accept_state(ssl);
        netw->ssl = ssl;
        attach_tls(netw);
        if (!netw_set_blocking(netw, 0)) return 0;
    }
    return _netw_ssl_handshake_step(netw);
}
