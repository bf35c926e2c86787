/* Opening the connection to the game server and the handshake: hello out,
 * acknowledgement (or refusal) in, then the asset manifest. */
#include "client_net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <openssl/crypto.h>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "client_config.h"
#include "client_msg.h"
#include "msg_types.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

int g_openssl_ready = 0;

void apply_nodelay(NETWORK *netw, const ClientConfig *cfg) {
    if (cfg->socket_tcp_nodelay >= 0) netw_setsockopt(netw, TCP_NODELAY, cfg->socket_tcp_nodelay ? 1 : 0);
}

/* Queues a built message; the message is deleted either way. */
int queue_msg(NETWORK *netw, NETW_MSG **msg) {
    N_STR *wire = make_str_from_msg(*msg);
    delete_msg(msg);
    if (!wire) return FALSE;
    if (!netw_add_msg(netw, wire)) {
        if (wire->data) OPENSSL_cleanse(wire->data, wire->length);
        free_nstr(&wire);
        return FALSE;
    }
    return TRUE;
}

int open_tls(NETWORK **out, const char *host, const char *port, const ClientConfig *cfg) {
    if (!g_openssl_ready) {
        netw_init_openssl();
        g_openssl_ready = 1;
    }
    if (!netw_ssl_connect_client(out, (char *)host, (char *)port, NETW_IP_V4)) {
        n_log(LOG_ERR, "TLS: could not open socket to %s:%s", host, port);
        if (*out) netw_close(out);
        return 0;
    }
    const char *ca = cfg->ssl_ca;
    if (ca[0]) {
        /* a pinned CA is verified whatever ssl_verify_peer says */
        if (!netw_ssl_set_ca(*out, ca, NULL) || !netw_ssl_set_verify(*out, 1)) {
            n_log(LOG_ERR, "TLS: cannot enable verification against pinned CA '%s' — refusing to connect", ca);
            netw_close(out);
            return 0;
        }
        n_log(LOG_INFO, "TLS: verifying server against pinned CA '%s'", ca);
    } else if (!cfg->ssl_verify_peer) {
        netw_ssl_set_verify(*out, 0);
        n_log(LOG_WARNING, "TLS: peer verification OFF — accepting ANY server certificate. Set "
                           "ssl_verify_peer=true or pin ssl_ca in config/client.json to secure.");
    } else if (!netw_ssl_set_verify(*out, 1)) {
        n_log(LOG_ERR, "TLS: cannot enable peer verification — refusing to connect");
        netw_close(out);
        return 0;
    }
    /* a peer that is not a TLS server may never answer the client hello: the
     * handshake gets the handshake's own time limit, then reads block again */
    netw_setsockopt(*out, SO_RCVTIMEO, CLIENT_HANDSHAKE_TIMEOUT_MS);
    int shaken = netw_ssl_do_handshake(*out, host);
    if (shaken) netw_setsockopt(*out, SO_RCVTIMEO, 0);
    if (!shaken) {
        n_log(LOG_ERR,
              "TLS: handshake with %s:%s failed — wrong cert / verification mismatch, or the server is not "
              "running TLS (ssl_enabled mismatch?)",
              host, port);
        netw_close(out);
        return 0;
    }
    apply_nodelay(*out, cfg);
    n_log(LOG_INFO, "TLS: secure connection established to %s:%s", host, port);
    return 1;
}

} // namespace

int client_net_open_with(NETWORK **out, const char *host, const char *port, const ClientConfig *cfg) {
    if (!out) return 0;
    *out = NULL;
    if (!host || !port || !cfg) return 0;
    if (cfg->ssl_enabled) return open_tls(out, host, port, cfg);
    if (!netw_connect(out, (char *)host, (char *)port, NETW_IP_V4)) {
        if (*out) netw_close(out);
        return 0;
    }
    apply_nodelay(*out, cfg);
    return 1;
}

int client_net_open(NETWORK **out, const char *host, const char *port) {
    return client_net_open_with(out, host, port, &g_client_config);
}

int client_net_lost(const NETWORK *netw) {
    if (!netw) return TRUE;
    if ((netw->state.load() & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR)) == 0) return FALSE;
    return !netw->send_lost.load() || netw->recv_thread_ended.load();
}

int client_send_hello(NETWORK *netw) {
    NETW_MSG *m = NULL;
    if (!netw || !create_msg(&m) || !client_msg_begin(m, MSG_HELLO) || !add_int_to_msg(m, CLIENT_PROTOCOL_VERSION) ||
        !add_int_to_msg(m, 0) || !queue_msg(netw, &m)) {
        if (m) delete_msg(&m);
        n_log(LOG_ERR, "Failed to create handshake message");
        return FALSE;
    }
    return TRUE;
}

int client_send_login(NETWORK *netw, const char *name, const char *password) {
    NETW_MSG *m = NULL;
    if (!netw || !name || !password || !create_msg(&m)) return FALSE;
    if (!client_msg_begin(m, MSG_LOGIN) || !add_strdup_to_msg(m, name) || !add_strdup_to_msg(m, password)) {
        delete_msg(&m);
        return FALSE;
    }
    return queue_msg(netw, &m);
}

int client_handshake_read_reply(const N_STR *reply, int *server_version) {
    if (server_version) *server_version = -1;
    NETW_MSG *m = reply ? make_msg_from_str((N_STR *)reply) : NULL;
    if (!m) {
        n_log(LOG_ERR, "Failed to deserialize server reply");
        return CLIENT_HANDSHAKE_UNREADABLE;
    }
    int type = 0, version = -1;
    get_int_from_msg(m, &type);
    get_int_from_msg(m, &version);
    delete_msg(&m);
    if (server_version) *server_version = version;
    if (type == MSG_REJECT) {
        n_log(LOG_ERR, "Server rejected connection: protocol v%d (we have v%d)", version, CLIENT_PROTOCOL_VERSION);
        return CLIENT_HANDSHAKE_REJECTED;
    }
    if (type != MSG_HELLO_ACK) {
        n_log(LOG_ERR, "Unexpected reply type 0x%04x from server", (unsigned)type);
        return CLIENT_HANDSHAKE_UNEXPECTED;
    }
    n_log(LOG_INFO, "Server handshake OK (protocol v%d)", version);
    return CLIENT_HANDSHAKE_OK;
}

LIST *client_handshake_read_manifest(N_STR *msg) {
    LIST *manifest = msg ? manifest_from_netmsg(msg) : NULL;
    if (!manifest) {
        n_log(LOG_ERR, "Failed to parse asset manifest");
        return NULL;
    }
    n_log(LOG_INFO, "Received asset manifest: %zu entries", (size_t)manifest->nb_items);
    return manifest;
}

NETWORK *try_connect_to_server(const char *host, const char *port, LIST **out_manifest) {
    if (out_manifest) *out_manifest = NULL;
    if (!host || !port) return NULL;
    n_log(LOG_INFO, "Connecting to server %s:%s...", host, port);
    NETWORK *netw = NULL;
    if (!client_net_open(&netw, host, port)) {
        n_log(LOG_NOTICE, "Could not connect to server %s:%s — using local assets", host, port);
        return NULL;
    }
    if (!netw_start_thr_engine(netw)) {
        n_log(LOG_ERR, "Could not start the connection's threads for %s:%s", host, port);
        netw_close(&netw);
        return NULL;
    }
    client_msg_reset_seq();
    asset_fetch_init();
    asset_fetch_state_load();
    if (!client_send_hello(netw)) {
        netw_close(&netw);
        return NULL;
    }
    n_log(LOG_DEBUG, "Hello sent to %s:%s; waiting up to %d ms for the answer", host, port, CLIENT_HANDSHAKE_TIMEOUT_MS);
    N_STR *reply = netw_wait_msg(netw, CLIENT_HANDSHAKE_POLL_US, (size_t)CLIENT_HANDSHAKE_TIMEOUT_MS * 1000);
    if (!reply) {
        n_log(LOG_NOTICE, "Server did not respond to handshake — using local assets");
        netw_close(&netw);
        return NULL;
    }
    int rc = client_handshake_read_reply(reply, NULL);
    free_nstr(&reply);
    if (rc != CLIENT_HANDSHAKE_OK) {
        netw_close(&netw);
        return NULL;
    }
    N_STR *man = netw_wait_msg(netw, CLIENT_HANDSHAKE_POLL_US, (size_t)CLIENT_MANIFEST_TIMEOUT_MS * 1000);
    if (!man) {
        n_log(LOG_NOTICE, "Server did not send asset manifest — using local assets");
        return netw;
    }
    LIST *manifest = client_handshake_read_manifest(man);
    free_nstr(&man);
    if (out_manifest) *out_manifest = manifest;
    else manifest_destroy(&manifest);
    return netw;
}

int client_net_plain_remote(const NETWORK *netw) {
    if (!netw || netw->ssl) return FALSE;
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getpeername(netw->link.sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return TRUE;
    if (ss.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127 ? FALSE : TRUE;
    }
    if (ss.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return FALSE;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127 ? FALSE : TRUE;
    }
    return TRUE;
}
