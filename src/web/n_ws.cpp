/* The WebSocket client: the opening handshake over a NETWORK (plain or TLS)
 * with its answer checked in full, masked frames out, one frame at a time
 * in with memory that follows the bytes received, the closing exchange;
 * and the pure frame functions on caller buffers. */
#include "vaskoro/n_ws.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <openssl/rand.h>

#include "n_web_client.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_crypto.h"
#include "vaskoro/n_network_errors.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

/* Random bytes of the base64 key (the protocol's 16). */
constexpr size_t k_key_bytes = 16;
/* First and smallest step of a payload's buffer: a frame announcing 64 MiB
 * gets memory only as its bytes arrive, doubling at most. */
constexpr size_t k_recv_step = 65536;

/* The header length of a frame of len payload bytes. */
size_t header_size(size_t len, int do_mask) {
    size_t h = len <= 125 ? 2 : (len <= 65535 ? 4 : 10);
    return h + (do_mask ? 4 : 0);
}

void trim_right(char *s) {
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
}

/* The base64 text of SHA-1(key + magic) into out (cap bytes). TRUE. */
bool expected_accept(const char *key, char *out, size_t cap) {
    char joined[128];
    int n = snprintf(joined, sizeof(joined), "%s%s", key, N_WS_ACCEPT_MAGIC);
    if (n < 0 || (size_t)n >= sizeof(joined) || !*key) return false;
    /* one byte beyond the digest keeps the string's written < length */
    unsigned char digest[N_DIGEST_SHA1_LEN + 1] = {0};
    if (n_digest_sha1(joined, (size_t)n, digest) != 0) return false;
    N_STR raw = {(char *)digest, sizeof(digest), N_DIGEST_SHA1_LEN};
    N_STR *b64 = n_base64_encode(&raw);
    if (!b64) return false;
    bool ok = b64->written < cap;
    if (ok) {
        memcpy(out, b64->data, b64->written + 1);
        trim_right(out);
    }
    free_nstr(&b64);
    return ok;
}

/* Reads exactly n bytes through the connection's member; false when the
 * read fails or the peer has gone. */
bool read_exact(NETWORK *netw, void *buf, size_t n) {
    if (n == 0) return true;
    return netw->recv_data(netw, (char *)buf, (uint32_t)n) == (ssize_t)n;
}

void fail_free(N_WS_CONN **conn) { n_ws_conn_free(conn); }

/* A connection whose incoming bytes no longer start a frame: what follows
 * a refused or cut frame would be read as frames a peer never sent. */
bool refuse_out_of_step(N_WS_CONN *conn, const char *who) {
    if (!conn->out_of_step) return false;
    NETW_FAIL(conn->netw, "%s: connection out of step after a frame left half read, not usable", who);
    return true;
}

}  // namespace

/* ---------------- frames ---------------- */

size_t n_ws_frame_build(int fin, int opcode, int do_mask, const void *payload, size_t len,
                        const unsigned char *mask_key, void *out_ptr, size_t out_cap) {
    unsigned char *out = (unsigned char *)out_ptr;
    if (!out || out_cap < 2) return 0;
    if (do_mask && !mask_key) return 0;
    size_t hdr = header_size(len, do_mask);
    if (len > out_cap || hdr > out_cap - len) return 0;
    const unsigned char *src = (const unsigned char *)payload;
    unsigned char mask_bit = do_mask ? 0x80 : 0;
    out[0] = (unsigned char)((fin ? 0x80 : 0) | (opcode & 0x0f));
    size_t p = 2;
    if (len <= 125) {
        out[1] = (unsigned char)(mask_bit | len);
    } else if (len <= 65535) {
        out[1] = (unsigned char)(mask_bit | 126);
        out[2] = (unsigned char)(len >> 8);
        out[3] = (unsigned char)len;
        p = 4;
    } else {
        out[1] = (unsigned char)(mask_bit | 127);
        for (int i = 0; i < 8; i++) out[2 + i] = (unsigned char)((uint64_t)len >> (56 - 8 * i));
        p = 10;
    }
    if (do_mask) {
        memcpy(out + p, mask_key, 4);
        p += 4;
        if (src)
            n_ws_unmask(out + p, src, len, mask_key);
        else
            for (size_t i = 0; i < len; i++) out[p + i] = mask_key[i & 3];
    } else if (len) {
        if (src)
            memcpy(out + p, src, len);
        else
            memset(out + p, 0, len);
    }
    return p + len;
}

int n_ws_frame_parse(const void *buf, size_t len, N_WS_FRAME *frame, size_t *consumed) {
    if (!buf || !frame || !consumed) return -1;
    const unsigned char *b = (const unsigned char *)buf;
    if (len < 2) return 0;
    uint64_t plen = b[1] & 0x7f;
    size_t p = 2;
    if (plen == 126) {
        if (len < 4) return 0;
        plen = ((uint64_t)b[2] << 8) | b[3];
        p = 4;
    } else if (plen == 127) {
        if (len < 10) return 0;
        plen = 0;
        for (int i = 0; i < 8; i++) plen = (plen << 8) | b[2 + i];
        if (plen > N_WS_PARSE_MAX_PAYLOAD) return -1;
        p = 10;
    }
    int masked = (b[1] & 0x80) ? 1 : 0;
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
        if (len < p + 4) return 0;
        memcpy(mask, b + p, 4);
        p += 4;
    }
    if (len - p < plen) return 0;
    frame->fin = (b[0] & 0x80) ? 1 : 0;
    frame->rsv = (b[0] >> 4) & 7;
    frame->opcode = b[0] & 0x0f;
    frame->masked = masked;
    memcpy(frame->mask, mask, 4);
    frame->payload_len = plen;
    frame->payload = b + p;
    *consumed = p + (size_t)plen;
    return 1;
}

void n_ws_unmask(void *dst_ptr, const void *src_ptr, size_t len, const unsigned char mask[4]) {
    if (!dst_ptr || !src_ptr || !mask) return;
    unsigned char *dst = (unsigned char *)dst_ptr;
    const unsigned char *src = (const unsigned char *)src_ptr;
    /* eight bytes at a time (the key twice), whole words copied in and out
     * so any alignment and dst == src work; the tail starts at a multiple
     * of 8, where the key's phase is 0 again */
    const unsigned char key8[8] = {mask[0], mask[1], mask[2], mask[3], mask[0], mask[1], mask[2], mask[3]};
    uint64_t key;
    memcpy(&key, key8, sizeof(key));
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        memcpy(&w, src + i, sizeof(w));
        w ^= key;
        memcpy(dst + i, &w, sizeof(w));
    }
    for (; i < len; i++) dst[i] = src[i] ^ mask[i & 3];
}

/* ---------------- handshake ---------------- */

int _n_ws_check_handshake(const char *head, size_t len, const char *key, NETWORK *netw) {
    __n_assert(head, return FALSE);
    __n_assert(key, return FALSE);
    size_t first = _n_web_first_line_len(head, len);
    int minor = -1;
    /* the status line itself, not a "101" anywhere in the head */
    if (_n_web_status(head, len, &minor) != 101 || minor != 1) {
        int shown = first > 128 ? 128 : (int)first;
        NETW_FAIL(netw, "n_ws_connect: server did not return 101: %.*s", shown, head);
        return FALSE;
    }
    size_t vlen = 0;
    const char *v = _n_web_header(head, len, "Upgrade", &vlen);
    if (!v || !_n_web_list_has(v, vlen, "websocket")) {
        NETW_FAIL(netw, "n_ws_connect: no 'Upgrade: websocket' in response");
        return FALSE;
    }
    v = _n_web_header(head, len, "Connection", &vlen);
    if (!v || !_n_web_list_has(v, vlen, "upgrade")) {
        NETW_FAIL(netw, "n_ws_connect: no 'Connection: upgrade' in response");
        return FALSE;
    }
    v = _n_web_header(head, len, "Sec-WebSocket-Accept", &vlen);
    if (!v) {
        NETW_FAIL(netw, "n_ws_connect: no Sec-WebSocket-Accept header in response");
        return FALSE;
    }
    char got[N_WS_ACCEPT_MAX + 1];
    size_t glen = vlen > N_WS_ACCEPT_MAX ? N_WS_ACCEPT_MAX : vlen;
    memcpy(got, v, glen);
    got[glen] = '\0';
    char expected[64];
    if (!expected_accept(key, expected, sizeof(expected))) {
        NETW_FAIL(netw, "n_ws_connect: cannot compute the expected Sec-WebSocket-Accept");
        return FALSE;
    }
    /* a mismatch means the answer was not made for our key: whoever sent it
     * (a cache, a proxy, a replay) did not speak the protocol with us */
    if (vlen != strlen(expected) || memcmp(v, expected, vlen) != 0) {
        NETW_FAIL(netw, "n_ws_connect: Sec-WebSocket-Accept mismatch (proxy?): got [%s] expected [%s]", got,
                  expected);
        return FALSE;
    }
    return TRUE;
}

N_WS_CONN *n_ws_connect(const char *host, const char *port, const char *path, int use_ssl) {
    __n_assert(host, return NULL);
    __n_assert(port, return NULL);
    __n_assert(path, return NULL);
    /* the texts go into the request line and Host: a CR, LF or space would
     * let them add lines or split the request */
    if (!_n_web_text_clean(host) || !_n_web_text_clean(port) || !_n_web_text_clean(path)) {
        n_log(LOG_ERR, "n_ws_connect: host, port or path empty or holding a space or control byte, refused");
        return NULL;
    }
    N_WS_CONN *conn = NULL;
    Malloc(conn, N_WS_CONN, 1);
    if (!conn) return NULL;
    conn->host = strdup(host);
    conn->path = strdup(path);
    if (!conn->host || !conn->path) {
        n_log(LOG_ERR, "n_ws_connect: strdup failed");
        fail_free(&conn);
        return NULL;
    }
    if (use_ssl) {
        if (!netw_ssl_connect_client_to(&conn->netw, (char *)host, (char *)port, NETW_IP_ANY, 0)) {
            n_log(LOG_ERR, "n_ws_connect: TCP+SSL context setup failed for %s:%s", host, port);
            fail_free(&conn);
            return NULL;
        }
        if (!netw_ssl_do_handshake(conn->netw, host)) {
            NETW_FAIL(conn->netw, "n_ws_connect: SSL handshake failed for %s:%s", host, port);
            fail_free(&conn);
            return NULL;
        }
    } else if (!netw_connect(&conn->netw, (char *)host, (char *)port, NETW_IP_ANY)) {
        n_log(LOG_ERR, "n_ws_connect: TCP connect failed for %s:%s", host, port);
        fail_free(&conn);
        return NULL;
    }
    NETWORK *netw = conn->netw;

    unsigned char raw[k_key_bytes + 1] = {0};
    if (RAND_bytes(raw, (int)k_key_bytes) != 1) {
        NETW_FAIL(netw, "n_ws_connect: RAND_bytes failed");
        fail_free(&conn);
        return NULL;
    }
    N_STR raw_str = {(char *)raw, sizeof(raw), k_key_bytes};
    N_STR *key = n_base64_encode(&raw_str);
    if (!key) {
        NETW_FAIL(netw, "n_ws_connect: RAND_bytes failed");
        fail_free(&conn);
        return NULL;
    }
    trim_right(key->data);

    char req[N_WS_REQUEST_MAX];
    int n = snprintf(req, sizeof(req),
                     "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                     path, host, key->data);
    if (n < 0 || (size_t)n >= sizeof(req)) {
        NETW_FAIL(netw, "n_ws_connect: upgrade request too large");
        free_nstr(&key);
        fail_free(&conn);
        return NULL;
    }
    if (netw->send_data(netw, req, (uint32_t)n) != n) {
        NETW_FAIL(netw, "n_ws_connect: failed to send upgrade request");
        free_nstr(&key);
        fail_free(&conn);
        return NULL;
    }
    char head[N_WS_HEAD_MAX + 1];
    size_t hlen = 0;
    if (_n_web_read_head(netw->recv_data, netw, head, sizeof(head), &hlen) < 0) {
        NETW_FAIL(netw, "n_ws_connect: failed reading handshake response");
        free_nstr(&key);
        fail_free(&conn);
        return NULL;
    }
    int ok = _n_ws_check_handshake(head, hlen, key->data, netw);
    free_nstr(&key);
    if (!ok) {
        fail_free(&conn);
        return NULL;
    }
    conn->connected = 1;
    n_log(LOG_INFO, "n_ws_connect: WebSocket handshake completed with %s:%s%s", host, port, path);
    return conn;
}

/* ---------------- frames on the connection ---------------- */

int n_ws_send(N_WS_CONN *conn, const void *payload, size_t len, int opcode) {
    __n_assert(conn, return -1);
    __n_assert(conn->netw, return -1);
    __n_assert(payload || len == 0, return -1);
    NETWORK *netw = conn->netw;
    if (refuse_out_of_step(conn, "n_ws_send")) return -1;
    if (len > (size_t)UINT32_MAX - N_WS_FRAME_HEADER_MAX) {
        NETW_FAIL(netw, "n_ws_send: payload of %zu bytes too large", len);
        return -1;
    }
    unsigned char key[4];
    if (RAND_bytes(key, (int)sizeof(key)) != 1) {
        NETW_FAIL(netw, "n_ws_send: RAND_bytes failed for mask key");
        return -1;
    }
    size_t cap = len + N_WS_FRAME_HEADER_MAX;
    unsigned char *frame = NULL;
    Malloc(frame, unsigned char, cap);
    if (!frame) return -1;
    size_t n = n_ws_frame_build(1, opcode, 1, payload, len, key, frame, cap);
    /* the member loops until every byte is out: a TLS record never ends
     * the frame early */
    ssize_t w = netw->send_data(netw, (char *)frame, (uint32_t)n);
    free(frame);
    if (w != (ssize_t)n) {
        NETW_FAIL(netw, "n_ws_send: write failed (wrote %zd of %zu)", w < 0 ? (ssize_t)0 : w, n);
        return -1;
    }
    return 0;
}

int n_ws_recv(N_WS_CONN *conn, N_WS_MESSAGE *msg) {
    __n_assert(msg, return -1);
    msg->payload = NULL;
    msg->opcode = 0;
    msg->masked = 0;
    msg->fin = 0;
    __n_assert(conn, return -1);
    __n_assert(conn->netw, return -1);
    NETWORK *netw = conn->netw;
    if (refuse_out_of_step(conn, "n_ws_recv")) return -1;
    unsigned char h[8];
    if (!read_exact(netw, h, 2)) {
        NETW_FAIL(netw, "n_ws_recv: failed reading frame header");
        return -1;
    }
    /* from here on a failure leaves the frame half read */
    conn->out_of_step = 1;
    int fin = (h[0] & 0x80) ? 1 : 0;
    int opcode = h[0] & 0x0f;
    int masked = (h[1] & 0x80) ? 1 : 0;
    uint64_t plen = h[1] & 0x7f;
    if (plen == 126 || plen == 127) {
        size_t ext = plen == 126 ? 2 : 8;
        if (!read_exact(netw, h, ext)) {
            NETW_FAIL(netw, "n_ws_recv: failed reading frame length");
            return -1;
        }
        plen = 0;
        for (size_t i = 0; i < ext; i++) plen = (plen << 8) | h[i];
    }
    if (plen > N_WS_MAX_PAYLOAD) {
        NETW_FAIL(netw, "n_ws_recv: payload length %llu exceeds N_WS_MAX_PAYLOAD (%zu)", (unsigned long long)plen,
                  N_WS_MAX_PAYLOAD);
        return -1;
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked && !read_exact(netw, mask, 4)) {
        NETW_FAIL(netw, "n_ws_recv: failed reading mask key");
        return -1;
    }
    size_t total = (size_t)plen;
    size_t first = total < k_recv_step ? total : k_recv_step;
    N_STR *payload = new_nstr(first + 1);
    if (!payload) return -1;
    size_t got = 0;
    while (got < total) {
        /* the buffer grows with what came, not with what was announced */
        size_t step = got < k_recv_step ? k_recv_step : got;
        size_t want = total - got < step ? total - got : step;
        if (payload->length < got + want + 1 && !resize_nstr(payload, got + want + 1)) {
            free_nstr(&payload);
            return -1;
        }
        if (!read_exact(netw, payload->data + got, want)) {
            NETW_FAIL(netw, "n_ws_recv: failed reading payload (%zu of %zu bytes)", got, total);
            free_nstr(&payload);
            return -1;
        }
        got += want;
    }
    if (masked) n_ws_unmask(payload->data, payload->data, total, mask);
    payload->written = total;
    payload->data[total] = '\0';
    conn->out_of_step = 0;
    msg->opcode = opcode;
    msg->masked = masked;
    msg->fin = fin;
    msg->payload = payload;
    return 0;
}

void n_ws_close(N_WS_CONN *conn) {
    __n_assert(conn, return);
    if (conn->connected && conn->netw && !conn->out_of_step) {
        if (n_ws_send(conn, NULL, 0, N_WS_OPCODE_CLOSE) == 0) {
            N_WS_MESSAGE m;
            if (n_ws_recv(conn, &m) == 0) {
                n_log(LOG_DEBUG, "n_ws_close: server answered with opcode %d", m.opcode);
                free_nstr(&m.payload);
            }
        }
    }
    conn->connected = 0;
    if (conn->netw) netw_close(&conn->netw);
}

void n_ws_conn_free(N_WS_CONN **conn) {
    if (!conn || !*conn) return;
    N_WS_CONN *c = *conn;
    if (c->connected) n_ws_close(c);
    if (c->netw) netw_close(&c->netw);
    FreeNoLog(c->host);
    FreeNoLog(c->path);
    free(c);
    *conn = NULL;
}
