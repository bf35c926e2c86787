/* TLS on a connection, the part both sides share: library start-up and its
 * error queue, TLS put on a connection and taken off again, the secure
 * defaults of every context that serves, a certificate and key put on one
 * TLS object, and the one handshake step of either side. The certificate
 * contexts, the client side and the server side stand on these. */
#include <arpa/inet.h>
#include <errno.h>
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

#include "vaskoro/n_network_ssl.h"
#include "n_network_ssl_private.h"

namespace {

std::atomic<int> g_ssl_initialised{0};
std::mutex g_ssl_init_guard;
/* The library's lock, kept for its locking needs (allocated with its
 * allocator, freed by netw_unload_openssl). */
pthread_mutex_t *g_ssl_lock = NULL;

/* Parses the first object read reads from len bytes of PEM text (a
 * certificate, a key), or NULL. */
template <typename T>
T *pem_parse(const char *pem, size_t len, T *(*read)(BIO *, T **, pem_password_cb *, void *)) {
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    if (!bio) return NULL;
    T *obj = read(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return obj;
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
        if (ERR_GET_REASON(e) == _NETW_SSL_REASON_UNEXPECTED_EOF)
            n_log(LOG_DEBUG, "socket %d: %s", socket, reason);
        else
            n_log(LOG_ERR, "socket %d: %s", socket, reason);
    }
}

/* ---------------- TLS on a connection ---------------- */

bool _netw_ssl_ensure_init(void) { return g_ssl_initialised.load() || netw_init_openssl(); }

void _netw_ssl_attach(NETWORK *netw) {
    netw->crypto_algo = NETW_ENCRYPT_OPENSSL;
    netw->send_data = &send_ssl_data;
    netw->recv_data = &recv_ssl_data;
    netw->send_data_once = &send_ssl_data_once;
    netw->recv_data_once = &recv_ssl_data_once;
}

void _netw_ssl_drop_ctx(NETWORK *netw) {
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

void _netw_ssl_install_ctx(NETWORK *netw, SSL_CTX *ctx, const SSL_METHOD *method) {
    if (netw->ctx && netw->ctx != ctx) SSL_CTX_free(netw->ctx);
    netw->ctx = ctx;
    netw->method = method;
    _netw_ssl_attach(netw);
}

void _netw_ssl_set_modes(SSL_CTX *ctx) {
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

SSL_CTX *_netw_ssl_new_server_ctx(const SSL_METHOD *method, SOCKET s) {
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        netw_ssl_print_errors(s);
        return NULL;
    }
    _netw_ssl_set_modes(ctx);
    if (!apply_server_defaults(ctx)) {
        netw_ssl_print_errors(s);
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

bool _netw_ssl_is_ip_literal(const char *name) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

/* Reason text of the first queued error, or "unknown error"; a failed
 * verification also names what the verifier refused (expired, host name),
 * which the queued reason alone does not say. */
void _netw_ssl_handshake_reason(SSL *ssl, char *out, size_t out_size) {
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

bool _netw_ssl_use_pem(SSL *ssl, const char *cert, size_t cert_len, const char *key, size_t key_len, SOCKET s) {
    if (cert_len > (size_t)INT32_MAX || key_len > (size_t)INT32_MAX) return false;
    X509 *x = pem_parse(cert, cert_len, PEM_read_bio_X509);
    bool ok = x && SSL_use_certificate(ssl, x) == 1;
    X509_free(x);
    if (ok) {
        EVP_PKEY *k = pem_parse(key, key_len, PEM_read_bio_PrivateKey);
        ok = k && SSL_use_PrivateKey(ssl, k) == 1;
        EVP_PKEY_free(k);
    }
    ok = ok && SSL_check_private_key(ssl) == 1;
    if (!ok) netw_ssl_print_errors(s);
    return ok;
}

/* ---------------- the handshake step of either side ---------------- */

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
    _netw_ssl_handshake_reason(netw->ssl, reason, sizeof(reason));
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

