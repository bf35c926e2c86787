/* The server side of TLS handshakes: the blocking handshake on an accepted
 * socket, bounded by its deadline, with the certificate picked per
 * requested server name and the ALPN answer; and the stepwise server
 * handshake of a non-blocking accept loop. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_time.h"
#include "n_network_ssl_private.h"

namespace {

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
    } else if (!_netw_ssl_use_pem(ssl, cert->data, cert->written, key->data, key->written, SSL_get_fd(ssl))) {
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

/* A server TLS object from ctx on the connection's socket, or NULL
 * (captured, logged); ctx stays the caller's. */
SSL *new_server_ssl(NETWORK *netw, SSL_CTX *ctx) {
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, netw->link.sock) != 1) {
        NETW_FAIL(netw, "socket %d: cannot create the server TLS object", netw->link.sock);
        netw_ssl_print_errors(netw->link.sock);
        SSL_free(ssl);
        return NULL;
    }
    return ssl;
}

}  // namespace

/* ---------------- server side ---------------- */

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
    if (!_netw_ssl_ensure_init()) return FALSE;
    SOCKET s = netw->link.sock;
    ERR_clear_error();
    SSL_CTX *ctx = _netw_ssl_new_server_ctx(TLS_method(), s);
    if (!ctx) return FALSE;
    ServerHandshakeArgs args = {pick, user_data, alpn, alpn ? alpn_count : 0};
    SSL_CTX_set_tlsext_servername_callback(ctx, servername_cb);
    SSL_CTX_set_tlsext_servername_arg(ctx, &args);
    if (args.alpn_count > 0) SSL_CTX_set_alpn_select_cb(ctx, alpn_select_cb, &args);
    SSL *ssl = new_server_ssl(netw, ctx);
    if (!ssl) {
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
    _netw_ssl_attach(netw);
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
    _netw_ssl_handshake_reason(ssl, reason, sizeof(reason));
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
        SSL *ssl = new_server_ssl(netw, ctx);
        if (!ssl) return 0;
        SSL_set_accept_state(ssl);
        netw->ssl = ssl;
        _netw_ssl_attach(netw);
        if (!netw_set_blocking(netw, 0)) return 0;
    }
    return _netw_ssl_handshake_step(netw);
}
