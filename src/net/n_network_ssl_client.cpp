/* The client side of TLS: a client context with verification on by default
 * and its setters (trust, verification, versions, ciphers, client
 * certificate, ALPN offer), the blocking and stepwise client handshakes that
 * send the server name and check the certificate against it, and a manual
 * verification report. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "vaskoro/n_network_ssl.h"
#include "n_network_ssl_private.h"

namespace {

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
        bool ip = _netw_ssl_is_ip_literal(name);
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
    _netw_ssl_attach(netw);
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
    _netw_ssl_handshake_reason(netw->ssl, reason, sizeof(reason));
    n_log(LOG_ERR, "SSL handshake failed");
    _netw_capture_error(netw, "SSL handshake failed for %s:%s: %s", n_or_null(netw->link.ip),
                        n_or_null(netw->link.port), reason);
    netw_ssl_print_errors(netw->link.sock);
    return false;
}

/* The library refuses an empty server name and takes an empty expected host
 * as "no check": an empty name would silently drop the check. TRUE (captured
 * under who's name) when name is "". */
bool empty_name_refused(NETWORK *netw, const char *name, const char *who) {
    if (!name || *name) return false;
    NETW_FAIL(netw, "%s: empty server name refused (pass NULL to send none)", who);
    return true;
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

/* Whether a file holds a readable PEM private key. */
bool key_file_parses(const char *path) {
    BIO *bio = BIO_new_file(path, "r");
    if (!bio) return false;
    EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL);
    BIO_free(bio);
    EVP_PKEY_free(k);
    return k != NULL;
}

}  // namespace

/* ---------------- client side ---------------- */

int netw_ssl_start_client(NETWORK *netw) {
    __n_assert(netw, return FALSE);
    if (!_netw_ssl_ensure_init()) return FALSE;
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        netw_ssl_print_errors(netw->link.sock);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    _netw_ssl_set_modes(ctx);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        netw_ssl_print_errors(netw->link.sock);
        SSL_CTX_free(ctx);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    /* A client that checks nothing talks to whoever answers: verification is
     * on until the caller turns it off with netw_ssl_set_verify. */
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    _netw_ssl_install_ctx(netw, ctx, TLS_client_method());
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
    if (empty_name_refused(netw, sni_hostname, "netw_ssl_do_handshake")) return FALSE;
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
        if (empty_name_refused(netw, sni_hostname, "netw_ssl_handshake_once")) return 0;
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
        int match = _netw_ssl_is_ip_literal(expected_host)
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

