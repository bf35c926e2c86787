/* Proxy tunnels: the proxy URL setting, the HTTP CONNECT exchange (over
 * plain TCP or a checked TLS session to the proxy) and the SOCKS5 exchange,
 * all through a NETWORK's I/O members; plain tunnels hand the socket back,
 * the TLS tunnel its NETWORK. Credentials are wiped after use and never
 * logged. */
#include "vaskoro/n_proxy.h"

#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include <string>

#include "n_web_client.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

// The SOCKS5 exchange has one caller here and logs under this fixed name, while the CONNECT
// exchange serves two entry points and so takes the name as its who argument.
constexpr const char *k_socks = "n_proxy_connect_socks5";

/* url with its user information shown as "***", for log lines. */
std::string redacted(const char *url) {
    std::string u(url);
    size_t start = u.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t at = u.rfind('@');
    if (at == std::string::npos || at < start) return u;
    return u.substr(0, start) + "***" + u.substr(at);
}

char *dup_len(const char *s, size_t len) {
    char *d = (char *)malloc(len + 1);
    if (!d) {
        n_log(LOG_ERR, "n_proxy_cfg_parse: no memory");
        return NULL;
    }
    memcpy(d, s, len);
    d[len] = '\0';
    return d;
}

// The wipe comes before the free and uses OPENSSL_cleanse because an optimizer may drop a plain
// memset on memory about to be freed. The length is taken with strlen, so the text must still be
// NUL-terminated here.
void wipe_free(char **s) {
    if (!*s) return;
    OPENSSL_cleanse(*s, strlen(*s));
    free(*s);
    *s = NULL;
}

/* A port text of decimal digits (len bytes) in 1..65535, else def. */
int port_or(const char *s, size_t len, int def) {
    // Five digits at most keep v at or below 99999, so the sum cannot overflow an int. "8080"
    // builds 8, 80, 808, 8080; "0" and "70000" pass the digit loop but fail the range test and
    // give def.
    if (len == 0 || len > 5) return def;
    int v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return def;
        v = v * 10 + (s[i] - '0');
    }
    return (v >= 1 && v <= 65535) ? v : def;
}

/* The TCP connection to the proxy (the engine's connect: every address of
 * either family in turn). NULL, logged. */
NETWORK *reach(const N_PROXY_CFG *proxy) {
    char port[16];
    snprintf(port, sizeof(port), "%d", proxy->port);
    NETWORK *n = NULL;
    if (!netw_connect(&n, proxy->host, port, NETW_IP_ANY)) {
        n_log(LOG_ERR, "n_proxy: TCP connect to %s:%d failed", proxy->host, proxy->port);
        return NULL;
    }
    return n;
}

/* The socket of a plain connection, which the caller owns from now on; the
 * record is freed without closing it. */
int hand_over(NETWORK **netw) {
    // The descriptor is saved first, since the record's own copy is then invalidated and the
    // record is gone after netw_close. This suits plain connections only: a TLS session's state
    // would be lost with the record.
    int fd = (*netw)->link.sock;
    (*netw)->link.sock = INVALID_SOCKET;
    netw_close(netw);
    return fd;
}

// A short count is a failure, not a reason to send the rest: the exchange is then abandoned and
// the caller closes the connection.
bool io_send(const _N_PROXY_IO *io, const void *buf, size_t n) {
    return io->send(io->ctx, (char *)buf, (uint32_t)n) == (ssize_t)n;
}
// The recv member has to deliver all n bytes in one call, as a smaller count ends the exchange.
// Zero bytes succeed without touching the connection.
bool io_recv(const _N_PROXY_IO *io, void *buf, size_t n) {
    return n == 0 || io->recv(io->ctx, (char *)buf, (uint32_t)n) == (ssize_t)n;
}

bool has_user(const N_PROXY_CFG *proxy) { return proxy->username && *proxy->username; }

/* Checks shared by the tunnels; false after the refusal's line. */
bool target_ok(const N_PROXY_CFG *proxy, const char *host, int port, const char *who) {
    // This runs before any connection is opened, so a refused target costs no traffic to the
    // proxy.
    if (!proxy || !proxy->host || !host) {
        n_log(LOG_ERR, "%s: no proxy or target host", who);
        return false;
    }
    /* the host goes into the request line and Host: a CR, LF or space
     * would let it add lines to what the proxy reads */
    if (!_n_web_text_clean(host)) {
        n_log(LOG_ERR, "%s: target host empty or holding a space or control byte, refused", who);
        return false;
    }
    if (port < 1 || port > 65535) {
        n_log(LOG_ERR, "%s: target port %d out of range", who, port);
        return false;
    }
    return true;
}

}  // namespace

/* ---------------- setting ---------------- */

N_PROXY_CFG *n_proxy_cfg_parse(const char *url) {
    __n_assert(url, return NULL);
    const char *sep = strstr(url, "://");
    if (!sep) {
        n_log(LOG_ERR, "n_proxy_cfg_parse: no scheme in '%s'", redacted(url).c_str());
        return NULL;
    }
    size_t scheme_len = (size_t)(sep - url);
    if (scheme_len == 0 || scheme_len > N_PROXY_SCHEME_MAX) return NULL;
    std::string scheme(url, scheme_len);
    int def = 0;
    if (scheme == "http" || scheme == "https")
        def = N_PROXY_HTTP_DEFAULT_PORT;
    else if (scheme == "socks5")
        def = N_PROXY_SOCKS5_DEFAULT_PORT;
    else {
        n_log(LOG_ERR, "n_proxy_cfg_parse: unsupported scheme '%s'", scheme.c_str());
        return NULL;
    }
    const char *rest = sep + 3;
    if (!*rest) return NULL;
    /* the authority ends at the path, query or fragment: "http://h:8080/"
     * has port 8080, and an "@" in the path is no user part */
    const char *auth_end = rest + strcspn(rest, "/?#");
    N_PROXY_CFG *cfg = NULL;
    // A later failure passes this record to n_proxy_cfg_free half filled, so the pointers not yet
    // set must read as NULL.
    Malloc(cfg, N_PROXY_CFG, 1);
    if (!cfg) return NULL;
    // From here on ok carries the outcome instead of early returns, so each failure reaches the
    // one place below that releases the pieces already copied.
    bool ok = (cfg->scheme = dup_len(scheme.c_str(), scheme_len)) != NULL;
    const char *at = (const char *)memchr(rest, '@', (size_t)(auth_end - rest));
    if (ok && at) {
        // The first colon ends the user name and later ones belong to the password: "bob:a:b@"
        // gives "bob" and "a:b". Without a colon the password stays NULL; "bob:@" gives an empty
        // one. Both are copied byte for byte, with no percent-decoding.
        const char *colon = (const char *)memchr(rest, ':', (size_t)(at - rest));
        size_t ulen = colon ? (size_t)(colon - rest) : (size_t)(at - rest);
        ok = (cfg->username = dup_len(rest, ulen)) != NULL;
        if (ok && colon) ok = (cfg->password = dup_len(colon + 1, (size_t)(at - colon - 1))) != NULL;
        rest = at + 1;
    }
    const char *host = rest, *host_end = NULL, *port = NULL;
    // Brackets are handled first because an IPv6 address has colons of its own, which the search
    // for the port would take for the separator. The host is stored without them, and the CONNECT
    // exchange puts them back where needed.
    if (ok && *rest == '[') {
        host = rest + 1;
        host_end = (const char *)memchr(host, ']', (size_t)(auth_end - host));
        if (!host_end) {
            n_log(LOG_ERR, "n_proxy_cfg_parse: unclosed '[' in '%s'", redacted(url).c_str());
            ok = false;
        } else if (host_end[1] == ':') {
            port = host_end + 2;
        }
    } else if (ok) {
        host_end = (const char *)memchr(host, ':', (size_t)(auth_end - host));
        if (host_end)
            port = host_end + 1;
        else
            host_end = auth_end;
    }
    if (ok && host_end == host) {
        n_log(LOG_ERR, "n_proxy_cfg_parse: empty host in '%s'", redacted(url).c_str());
        ok = false;
    }
    if (ok) ok = (cfg->host = dup_len(host, (size_t)(host_end - host))) != NULL;
    if (!ok) {
        n_proxy_cfg_free(&cfg);
        return NULL;
    }
    // The port text runs to auth_end, not to the end of the string, so "h:8080/x" passes four
    // bytes. A colon with nothing after it passes zero bytes and gets the default.
    cfg->port = port ? port_or(port, (size_t)(auth_end - port), def) : def;
    n_log(LOG_DEBUG, "n_proxy_cfg_parse: %s", redacted(url).c_str());
    return cfg;
}

void n_proxy_cfg_free(N_PROXY_CFG **cfg) {
    // Accepts NULL and an already released pointer, and clears the caller's pointer, so a second
    // call does nothing. Only the user name and password are wiped.
    if (!cfg || !*cfg) return;
    N_PROXY_CFG *c = *cfg;
    FreeNoLog(c->scheme);
    FreeNoLog(c->host);
    wipe_free(&c->username);
    wipe_free(&c->password);
    free(c);
    *cfg = NULL;
}

/* ---------------- CONNECT ---------------- */

int _n_proxy_connect_exchange(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                              const _N_PROXY_IO *io, const char *who) {
    // Sends one CONNECT request and reads one reply head. TRUE leaves the connection at the first
    // byte of the tunnel; on FALSE it is in an unknown state and the caller has to close it, as
    // nothing is closed here.
    __n_assert(proxy && target_host && io && who, return FALSE);
    char req[N_PROXY_REQUEST_MAX];
    /* an IPv6 address goes in brackets: "::1:443" would read as an address
     * with no port */
    const bool bracket = strchr(target_host, ':') && target_host[0] != '[';
    const char *open = bracket ? "[" : "", *close = bracket ? "]" : "";
    // snprintf returns the length the whole text would need, so n at or above sizeof(req) means it
    // was cut. Each later append tests this first, or sizeof(req) - n would wrap to a huge size.
    // For "::1" and 443 both lines carry "[::1]:443".
    int n = snprintf(req, sizeof(req), "CONNECT %s%s%s:%d HTTP/1.1\r\nHost: %s%s%s:%d\r\n", open, target_host,
                     close, target_port, open, target_host, close, target_port);
    if (n > 0 && (size_t)n < sizeof(req) && has_user(proxy)) {
        char creds[N_PROXY_BASIC_MAX + 2];
        snprintf(creds, sizeof(creds), "%s:%s", proxy->username, proxy->password ? proxy->password : "");
        size_t clen = strlen(creds);
        if (clen > N_PROXY_BASIC_MAX) clen = N_PROXY_BASIC_MAX;
        // raw only borrows the stack buffer, so it must not be given to free_nstr; the encoded
        // result is a separate string that must.
        N_STR raw = {creds, sizeof(creds), clen};
        N_STR *b64 = n_base64_encode(&raw);
        // Wiped before the result is tested, so the failure return leaves no copy behind either.
        OPENSSL_cleanse(creds, sizeof(creds));
        if (!b64) return FALSE;
        n += snprintf(req + n, sizeof(req) - (size_t)n, "Proxy-Authorization: Basic %s\r\n", b64->data);
        // Base64 is reversible, so the encoded text is as secret as the password itself.
        OPENSSL_cleanse(b64->data, b64->written);
        free_nstr(&b64);
    }
    if (n > 0 && (size_t)n < sizeof(req)) n += snprintf(req + n, sizeof(req) - (size_t)n, "\r\n");
    // One test covers a cut in any of the three appends, so a partial request is not sent. The
    // buffer may already hold credentials, hence the wipe on this path too.
    if (n < 0 || (size_t)n >= sizeof(req)) {
        OPENSSL_cleanse(req, sizeof(req));
        n_log(LOG_ERR, "%s: CONNECT request too large", who);
        return FALSE;
    }
    bool sent = io_send(io, req, (size_t)n);
    OPENSSL_cleanse(req, sizeof(req));
    if (!sent) {
        n_log(LOG_ERR, "%s: send CONNECT failed", who);
        return FALSE;
    }
    /* only the head: the target's first bytes may follow in the same
     * segment and belong to the tunnel's first read */
    char head[N_PROXY_REPLY_HEAD_MAX + 1];
    size_t hlen = 0;
    // A negative result means the connection failed or ended before the head was complete, and
    // zero that the head did not fit; hlen tells whether anything arrived at all.
    int r = _n_web_read_head(io->recv, io->ctx, head, sizeof(head), &hlen);
    if (r < 0 && hlen == 0) {
        n_log(LOG_ERR, "%s: no response from proxy", who);
        return FALSE;
    }
    size_t first = _n_web_first_line_len(head, hlen);
    if (r < 0) {
        n_log(LOG_ERR, "%s: proxy closed during its reply: %.*s", who, (int)first, head);
        return FALSE;
    }
    if (r == 0) {
        n_log(LOG_ERR, "%s: proxy reply head longer than %d bytes", who, N_PROXY_REPLY_HEAD_MAX);
        return FALSE;
    }
    /* the status line decides, not a " 200 " anywhere in the reply */
    if (_n_web_status(head, hlen, NULL) != 200) {
        n_log(LOG_ERR, "%s: proxy rejected CONNECT: %.*s", who, (int)first, head);
        return FALSE;
    }
    return TRUE;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int n_proxy_connect_tunnel(const N_PROXY_CFG *proxy, const char *target_host, int target_port) {
    const char *who = "n_proxy_connect_tunnel";
    if (!target_ok(proxy, target_host, target_port, who)) return -1;
    /* an https proxy is reached over TLS: Basic credentials sent to it in
     * clear text would cross the network readable */
    if (proxy->scheme && strcmp(proxy->scheme, "https") == 0 && has_user(proxy)) {
        n_log(LOG_ERR, "%s: refusing to send credentials in clear text to an https proxy; use "
                       "n_proxy_connect_tunnel_ssl_ex", who);
        return -1;
    }
    NETWORK *netw = reach(proxy);
    if (!netw) return -1;
    _N_PROXY_IO io = {netw->send_data, netw->recv_data, netw};
    if (!_n_proxy_connect_exchange(proxy, target_host, target_port, &io, who)) {
        netw_close(&netw);
        return -1;
    }
    n_log(LOG_DEBUG, "%s: tunnel established to %s:%d via %s:%d", who, target_host, target_port, proxy->host,
          proxy->port);
    return hand_over(&netw);
}

int n_proxy_connect_tunnel_ssl_ex(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                                  NETWORK **tunnel) {
    const char *who = "n_proxy_connect_tunnel_ssl";
    __n_assert(tunnel, return FALSE);
    // A non-NULL value could be a live connection, whose only pointer would be overwritten on
    // success. On success the caller owns *tunnel and ends it with netw_close; on failure it stays
    // NULL.
    if (*tunnel) {
        n_log(LOG_ERR, "%s: *tunnel must be NULL", who);
        return FALSE;
    }
    if (!target_ok(proxy, target_host, target_port, who)) return FALSE;
    NETWORK *netw = reach(proxy);
    if (!netw) return FALSE;
    /* the credentials and the tunnel go to the proxy we meant: chain and
     * name are checked, an unverifiable certificate ends it here */
    if (!netw_ssl_start_client(netw)) {
        n_log(LOG_ERR, "%s: SSL_CTX_new failed", who);
        netw_close(&netw);
        return FALSE;
    }
    // The name checked is the proxy's, not the target's: this session ends at the proxy, and any
    // TLS with the target is a separate one inside the tunnel.
    if (!netw_ssl_do_handshake(netw, proxy->host)) {
        n_log(LOG_ERR, "%s: TLS handshake to proxy %s:%d failed", who, proxy->host, proxy->port);
        netw_close(&netw);
        return FALSE;
    }
    n_log(LOG_DEBUG, "%s: TLS established to proxy %s:%d", who, proxy->host, proxy->port);
    // The members are copied here, after the TLS set-up, because copies taken earlier would miss
    // any change it makes to them.
    _N_PROXY_IO io = {netw->send_data, netw->recv_data, netw};
    if (!_n_proxy_connect_exchange(proxy, target_host, target_port, &io, who)) {
        netw_close(&netw);
        return FALSE;
    }
    n_log(LOG_DEBUG, "%s: tunnel established to %s:%d via https://%s:%d", who, target_host, target_port,
          proxy->host, proxy->port);
    *tunnel = netw;
    return TRUE;
}

// Returns -1 in every case. The TLS state lives in the NETWORK, so a bare descriptor would give
// the caller only encrypted records; a tunnel that does come up is closed again.
int n_proxy_connect_tunnel_ssl(const N_PROXY_CFG *proxy, const char *target_host, int target_port) {
    NETWORK *tunnel = NULL;
    if (n_proxy_connect_tunnel_ssl_ex(proxy, target_host, target_port, &tunnel)) netw_close(&tunnel);
    n_log(LOG_ERR, "n_proxy_connect_tunnel_ssl: a TLS tunnel cannot be handed back as a bare socket; use "
                   "n_proxy_connect_tunnel_ssl_ex");
    return -1;
}

/* ---------------- SOCKS5 ---------------- */

int _n_proxy_socks5_exchange(const N_PROXY_CFG *proxy, const char *target_host, int target_port,
                             const _N_PROXY_IO *io) {
    __n_assert(proxy && target_host && io, return FALSE);
    size_t hlen = strlen(target_host);
    // The request carries the length in one byte, and the same limit keeps the name inside req
    // below.
    if (hlen > 255) {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return FALSE;
    }
    bool user = has_user(proxy);
    // Version 5, the number of methods offered, then the methods: 0 is no authentication, 2 is
    // user name and password. The second is offered only when there is a user to send.
    static const unsigned char greet_plain[3] = {5, 1, 0};
    static const unsigned char greet_user[4] = {5, 2, 0, 2};
    unsigned char ans[4];
    if (!(user ? io_send(io, greet_user, 4) : io_send(io, greet_plain, 3)) || !io_recv(io, ans, 2) ||
        ans[0] != 5) {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return FALSE;
    }
    // Method 2 counts only if it was offered. A proxy that picks it unasked, or answers 255 for no
    // match, falls to the refusal in the last branch; method 0 skips both and goes on.
    if (ans[1] == 2 && user) {
        size_t ulen = strlen(proxy->username);
        size_t plen = proxy->password ? strlen(proxy->password) : 0;
        // Each length travels in one byte, so a longer value would be announced with a wrong size;
        // the limits also match the size of auth.
        if (ulen > 255 || plen > 255) {
            n_log(LOG_ERR, "%s: handshake failed", k_socks);
            return FALSE;
        }
        // For "bob" and "pw" the message is 1, 3, "bob", 2, "pw": 3 + 3 + 2 = 8 bytes.
        unsigned char auth[3 + 255 + 255];
        auth[0] = 1;
        auth[1] = (unsigned char)ulen;
        memcpy(auth + 2, proxy->username, ulen);
        auth[2 + ulen] = (unsigned char)plen;
        if (plen) memcpy(auth + 3 + ulen, proxy->password, plen);
        bool sent = io_send(io, auth, 3 + ulen + plen);
        OPENSSL_cleanse(auth, sizeof(auth));
        if (!sent || !io_recv(io, ans, 2)) {
            n_log(LOG_ERR, "%s: handshake failed", k_socks);
            return FALSE;
        }
        if (ans[1] != 0) {
            n_log(LOG_ERR, "%s: auth rejected", k_socks);
            return FALSE;
        }
    } else if (ans[1] != 0) {
        n_log(LOG_ERR, "%s: no acceptable method", k_socks);
        return FALSE;
    }
    // Version 5, command 1 (connect), a reserved zero, address type 3 (a name), the name's length,
    // the name and the port. The target is sent as text, so the proxy resolves it and no lookup is
    // made here.
    unsigned char req[7 + 255];
    req[0] = 5;
    req[1] = 1;
    req[2] = 0;
    req[3] = 3;
    req[4] = (unsigned char)hlen;
    memcpy(req + 5, target_host, hlen);
    // The port goes high byte first: 443 is sent as 1 and 187.
    req[5 + hlen] = (unsigned char)(target_port >> 8);
    req[6 + hlen] = (unsigned char)target_port;
    // Only the fixed four bytes are read here, since the fourth gives the address type and with it
    // how much follows.
    if (!io_send(io, req, 7 + hlen) || !io_recv(io, ans, 4) || ans[0] != 5) {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return FALSE;
    }
    if (ans[1] != 0) {
        n_log(LOG_ERR, "%s: connect failed, reply=%02x", k_socks, ans[1]);
        return FALSE;
    }
    /* the bound address is read and dropped, so the tunnel's first byte is
     * the target's */
    unsigned char bound[255 + 2];
    // Type 1 is an IPv4 address, 4 an IPv6 address and 3 a name preceded by its own length byte.
    // An unknown type has to fail, because the reply's end could not be found.
    size_t blen = 0;
    if (ans[3] == 1) {
        blen = 4;
    } else if (ans[3] == 4) {
        blen = 16;
    } else if (ans[3] == 3) {
        if (!io_recv(io, bound, 1)) {
            n_log(LOG_ERR, "%s: handshake failed", k_socks);
            return FALSE;
        }
        blen = bound[0];
    } else {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return FALSE;
    }
    // The two extra bytes are the bound port. The longest case, a 255-byte name, fills bound
    // exactly.
    if (!io_recv(io, bound, blen + 2)) {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return FALSE;
    }
    return TRUE;
}

int n_proxy_connect_socks5(const N_PROXY_CFG *proxy, const char *target_host, int target_port) {
    if (!target_ok(proxy, target_host, target_port, k_socks)) return -1;
    /* the name must fit its length byte: refused before the proxy hears of it */
    if (strlen(target_host) > 255) {
        n_log(LOG_ERR, "%s: handshake failed", k_socks);
        return -1;
    }
    NETWORK *netw = reach(proxy);
    if (!netw) return -1;
    _N_PROXY_IO io = {netw->send_data, netw->recv_data, netw};
    // The exchange leaves the connection open when it fails, so it is closed here; on success the
    // socket passes to the caller, who must close it.
    if (!_n_proxy_socks5_exchange(proxy, target_host, target_port, &io)) {
        netw_close(&netw);
        return -1;
    }
    n_log(LOG_DEBUG, "%s: tunnel established to %s:%d via %s:%d", k_socks, target_host, target_port, proxy->host,
          proxy->port);
    return hand_over(&netw);
}
