/* The certificate contexts of a connection: a standalone server context,
 * and the netw_set_crypto family that builds a client-and-server context
 * from key and certificate files or PEM text, with a CA chain, and puts a
 * certificate on one TLS object. */
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "vaskoro/n_network_ssl.h"
#include "n_network_ssl_private.h"

namespace {

/* The context of netw_set_crypto and netw_set_crypto_pem before its key and
 * certificate: general method, modes, server defaults, system CA dir. */
SSL_CTX *new_crypto_ctx(NETWORK *netw) {
    if (!_netw_ssl_ensure_init()) return NULL;
    SSL_CTX *ctx = _netw_ssl_new_server_ctx(TLS_method(), netw->link.sock);
    if (!ctx) return NULL;
    // Only a directory is given here, no CA file. OpenSSL searches it by subject hash when a chain
    // is verified, so certificates loaded later with a CA file or CA PEM come on top of it.
    if (SSL_CTX_load_verify_locations(ctx, NULL, NETW_SSL_SYSTEM_CA_DIR) != 1) {
        netw_ssl_print_errors(netw->link.sock);
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

/* Replaces *slot with a copy of value when value is not empty. */
bool store_name(char **slot, const char *value, const char *what) {
    // A NULL or empty value counts as success and keeps the name already in the slot.
    if (!value || !*value) return true;
    // The copy is made before the old string is freed, so a failed strdup leaves the slot intact
    // and passing the slot's own string back in still works.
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

/* ---------------- server contexts ---------------- */

SSL_CTX *netw_ssl_server_ctx_new(const char *key_file, const char *cert_chain_file) {
    __n_assert(key_file, return NULL);
    __n_assert(cert_chain_file, return NULL);
    if (!_netw_ssl_ensure_init()) return NULL;
    // The OpenSSL error queue belongs to the thread and outlives a call. It is emptied first so
    // that the errors logged on a failure below come from this attempt.
    ERR_clear_error();
    SSL_CTX *ctx = _netw_ssl_new_server_ctx(TLS_server_method(), -1);
    if (!ctx) return NULL;
    // The certificate goes in before the key so that the key has something to be compared with.
    // The chain file must start with the server's own certificate, followed by its intermediates.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_chain_file) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        n_log(LOG_ERR, "netw_ssl_server_ctx_new: cannot load %s / %s, or they do not match", key_file,
              cert_chain_file);
        // No connection exists yet, so -1 takes the place of the socket number in the log.
        netw_ssl_print_errors(-1);
        SSL_CTX_free(ctx);
        return NULL;
    }
    // The caller owns the returned context and releases it with SSL_CTX_free.
    return ctx;
}

// Works in two steps: the names are stored in netw, then a context is built if both arguments were
// given. With only one of them the call returns TRUE and builds nothing, and a stored name is not
// used to fill in for the missing argument. Names stored here remain even when the context then
// fails.
int netw_set_crypto(NETWORK *netw, char *key, char *certificate) {
    __n_assert(netw, return FALSE);
    if (!store_name(&netw->key, key, "key")) return FALSE;
    if (!store_name(&netw->certificate, certificate, "certificate")) return FALSE;
    if (!key || !certificate) return TRUE;
    ERR_clear_error();
    SSL_CTX *ctx = new_crypto_ctx(netw);
    if (!ctx) {
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    // This reads just the first certificate of the file; netw_set_crypto_chain loads the rest.
    if (SSL_CTX_use_certificate_file(ctx, certificate, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        n_log(LOG_ERR, "netw_set_crypto: cannot use %s / %s", key, certificate);
        netw_ssl_print_errors(netw->link.sock);
        // The new context is not installed in netw yet, so it has to be freed here, separately
        // from the drop on netw.
        SSL_CTX_free(ctx);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    _netw_ssl_install_ctx(netw, ctx, TLS_method());
    return TRUE;
}

// Same result as netw_set_crypto but from NUL-terminated text, and without touching the stored key
// and certificate names.
int netw_set_crypto_pem(NETWORK *netw, const char *key_pem, const char *cert_pem) {
    __n_assert(netw, return FALSE);
    __n_assert(key_pem, return FALSE);
    __n_assert(cert_pem, return FALSE);
    ERR_clear_error();
    SSL_CTX *ctx = new_crypto_ctx(netw);
    if (!ctx) {
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    SOCKET s = netw->link.sock;
    // Stays NULL while all goes well. Each step records its message here instead of returning, so
    // both the good and the bad path pass through the same releases below.
    const char *failure = NULL;
    // A length of -1 means the text runs to its NUL. The BIO reads the caller's buffer in place,
    // without a copy.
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
    // BIO_free accepts NULL, so this also covers the case where the BIO could not be created.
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
    // The context holds its own references to both objects, so the local ones are released on
    // success as well as on failure. Either may still be NULL here.
    X509_free(cert);
    EVP_PKEY_free(pkey);
    if (failure) {
        n_log(LOG_ERR, "%s", failure);
        netw_ssl_print_errors(s);
        SSL_CTX_free(ctx);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    _netw_ssl_install_ctx(netw, ctx, TLS_method());
    return TRUE;
}

// Builds on netw_set_crypto, which installs the context that the later steps extend. From then on
// a failure needs only the drop on netw, as no local context is left to free.
int netw_set_crypto_chain(NETWORK *netw, char *key, char *certificate, char *ca_file) {
    __n_assert(netw, return FALSE);
    __n_assert(key, return FALSE);
    __n_assert(certificate, return FALSE);
    __n_assert(ca_file, return FALSE);
    if (!netw_set_crypto(netw, key, certificate)) return FALSE;
    // Loads the same leaf again, this time with what follows it: for a file holding a leaf and two
    // intermediates, netw_set_crypto took one certificate and this call takes all three.
    if (SSL_CTX_use_certificate_chain_file(netw->ctx, certificate) != 1) {
        n_log(LOG_ERR, "Failed to load certificate chain from %s", certificate);
        netw_ssl_print_errors(netw->link.sock);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    if (SSL_CTX_load_verify_locations(netw->ctx, ca_file, NULL) != 1) {
        n_log(LOG_ERR, "Failed to load CA file %s", ca_file);
        netw_ssl_print_errors(netw->link.sock);
        _netw_ssl_drop_ctx(netw);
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
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    // The store belongs to the context and must not be freed here.
    X509_STORE *store = SSL_CTX_get_cert_store(netw->ctx);
    if (!store) {
        n_log(LOG_ERR, "Failed to get certificate store from SSL context");
        BIO_free(bio);
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    int loaded = 0;
    X509 *ca;
    while ((ca = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) {
        int ok = X509_STORE_add_cert(store, ca);
        // The store takes its own reference, so ours is released whether or not the add worked.
        X509_free(ca);
        if (ok != 1) {
            n_log(LOG_ERR, "Failed to add CA certificate to store");
            netw_ssl_print_errors(s);
            BIO_free(bio);
            _netw_ssl_drop_ctx(netw);
            return FALSE;
        }
        loaded++;
    }
    BIO_free(bio);
    /* the read that ends the loop queues "no start line": not a failure */
    ERR_clear_error();
    // Text without a single readable certificate ends the loop at once with loaded at 0, and is
    // refused rather than leaving the caller without the CA it asked for.
    if (loaded == 0) {
        n_log(LOG_ERR, "No CA certificates were loaded from PEM string");
        _netw_ssl_drop_ctx(netw);
        return FALSE;
    }
    // A second pass over the certificate text collects the intermediates. The first block is the
    // leaf that netw_set_crypto_pem already installed, so it is read and skipped: a leaf and two
    // intermediates give two added chain certificates.
    bio = BIO_new_mem_buf(cert_pem, -1);
    if (bio) {
        X509 *leaf = PEM_read_bio_X509(bio, NULL, NULL, NULL);
        // After this, leaf serves only as a flag that the first read worked; it is not
        // dereferenced again.
        X509_free(leaf);
        X509 *extra;
        while (leaf && (extra = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) {
            /* on success the context owns extra */
            if (SSL_CTX_add0_chain_cert(netw->ctx, extra) != 1) {
                n_log(LOG_ERR, "Failed to add chain certificate");
                // A refused certificate still belongs to this function. The loop then goes on with
                // the next one, and the result stays TRUE.
                X509_free(extra);
            }
        }
        BIO_free(bio);
        ERR_clear_error();
    }
    return TRUE;
}

// Acts on the existing TLS object alone and leaves netw->ctx as it is, so netw->ssl must have been
// created before.
int netw_set_crypto_pem_ctx(NETWORK *netw, const N_STR *key_pem, const N_STR *cert_pem) {
    __n_assert(netw, return FALSE);
    __n_assert(netw->ssl, return FALSE);
    __n_assert(key_pem && key_pem->data, return FALSE);
    __n_assert(cert_pem && cert_pem->data, return FALSE);
    ERR_clear_error();
    // The lengths come from the written fields of the strings, not from a search for a NUL.
    return _netw_ssl_use_pem(netw->ssl, cert_pem->data, cert_pem->written, key_pem->data, key_pem->written,
                          netw->link.sock)
               ? TRUE
               : FALSE;
}

