/* Stand-ins for the TLS set-up until its module is built: every call fails
 * cleanly (logged, FALSE / 0) so the TLS branches of opening and closing link
 * and refuse instead of half-working. */
#include <openssl/err.h>

#include "vaskoro/n_network_ssl.h"

namespace {

void report_missing(const char *what) {
    n_log(LOG_ERR, "%s: TLS support is not available in this build", what);
}

}  // namespace

int netw_init_openssl(void) {
    report_missing("netw_init_openssl");
    return FALSE;
}

void netw_ssl_print_errors(SOCKET socket) {
    /* leave no stale entries behind for the next TLS call of this thread */
    unsigned long err;
    while ((err = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(err, buf, sizeof(buf));
        n_log(LOG_ERR, "socket %d: %s", socket, buf);
    }
}

int netw_set_crypto(NETWORK *netw, char *key, char *certificate) {
    (void)netw;
    (void)key;
    (void)certificate;
    report_missing("netw_set_crypto");
    return FALSE;
}

int netw_ssl_start_client(NETWORK *netw) {
    (void)netw;
    report_missing("netw_ssl_start_client");
    return FALSE;
}

int netw_ssl_server_handshake_ex(NETWORK *netw, netw_sni_pick_cb pick, void *user_data,
                                 const char **alpn, size_t alpn_count) {
    (void)netw;
    (void)pick;
    (void)user_data;
    (void)alpn;
    (void)alpn_count;
    report_missing("netw_ssl_server_handshake_ex");
    return FALSE;
}

int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx) {
    (void)netw;
    (void)ctx;
    report_missing("netw_ssl_server_handshake_once");
    return 0;
}
