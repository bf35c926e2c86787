/* The event-stream client: a GET over plain TCP or TLS, the answer's status
 * line checked for 200, a chunked body taken apart, then the stream cut into
 * lines and events by the line machine and handed to the caller's callback, with the stop flag
 * looked at between reads that wait at most N_SSE_POLL_MSEC. */
#include "vaskoro/n_sse.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "n_web_client.h"
#include "vaskoro/n_network_errors.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

/* Bytes one read of the stream takes at most. */
constexpr uint32_t k_read_piece = 4096;

int stop_requested(N_SSE_CONN *conn) { return __atomic_load_n(&conn->stop_flag, __ATOMIC_ACQUIRE); }

void drop_event(_N_SSE_PARSER *p) {
    n_sse_event_clean(&p->event);
    p->have_data = 0;
    p->over_cap = 0;
}

/* A new string of len bytes of s; NULL (logged) without memory. */
N_STR *str_of(const char *s, size_t len) {
    N_STR *out = new_nstr(len + 1);
    if (!out) return NULL;
    memcpy(out->data, s, len);
    out->data[len] = '\0';
    out->written = len;
    return out;
}

bool append(N_STR *dst, const char *s, size_t len) {
    if (dst->length < dst->written + len + 1) {
        size_t want = dst->written + len + 1;
        if (want < dst->length * 2) want = dst->length * 2;
        if (!resize_nstr(dst, want)) return false;
    }
    memcpy(dst->data + dst->written, s, len);
    dst->written += len;
    dst->data[dst->written] = '\0';
    return true;
}

bool field_is(const char *name, size_t len, const char *want) {
    return strlen(want) == len && memcmp(name, want, len) == 0;
}

/* One data line's value joins the event (after a LF when data came
 * before), unless the event has passed its cap. */
bool add_data(_N_SSE_PARSER *p, const char *v, size_t vlen) {
    int had = p->have_data;
    p->have_data = 1;
    if (p->over_cap) return true;
    size_t now = p->event.data ? p->event.data->written : 0;
    if (now + (had ? 1 : 0) + vlen > p->data_cap) {
        n_log(LOG_WARNING, "n_sse_connect: event data over %zu bytes, event dropped", p->data_cap);
        free_nstr(&p->event.data);
        p->over_cap = 1;
        return true;
    }
    if (!p->event.data) {
        p->event.data = str_of(v, vlen);
        return p->event.data != NULL;
    }
    return (!had || append(p->event.data, "\n", 1)) && append(p->event.data, v, vlen);
}

bool take_line(_N_SSE_PARSER *p, _n_sse_dispatch_fn dispatch, void *ctx) {
    size_t len = p->line_len;
    const char *line = p->line;
    p->line_len = 0;
    if (len == 0) {
        /* an empty line without data keeps the event name and id for the
         * next event */
        if (!p->have_data) return true;
        if (!p->over_cap && dispatch) dispatch(&p->event, ctx);
        drop_event(p);
        return true;
    }
    if (line[0] == ':') {
        n_log(LOG_DEBUG, "n_sse_connect: comment: %.*s", (int)(len - 1), line + 1);
        return true;
    }
    const char *colon = (const char *)memchr(line, ':', len);
    size_t name_len = colon ? (size_t)(colon - line) : len;
    const char *v = colon ? colon + 1 : line + len;
    size_t vlen = colon ? len - name_len - 1 : 0;
    if (vlen > 0 && v[0] == ' ') {
        v++;
        vlen--;
    }
    if (field_is(line, name_len, "data")) return add_data(p, v, vlen);
    if (field_is(line, name_len, "event") || field_is(line, name_len, "id")) {
        N_STR **slot = line[0] == 'e' ? &p->event.event : &p->event.id;
        N_STR *fresh = str_of(v, vlen);
        if (!fresh) return false;
        free_nstr(slot);
        *slot = fresh;
        return true;
    }
    if (field_is(line, name_len, "retry")) {
        char num[32];
        size_t n = vlen < sizeof(num) - 1 ? vlen : sizeof(num) - 1;
        memcpy(num, v, n);
        num[n] = '\0';
        long r = strtol(num, NULL, 10);
        p->event.retry = r > INT_MAX ? INT_MAX : (r < INT_MIN ? INT_MIN : (int)r);
    }
    return true;
}

struct StreamCtx {
    N_SSE_CONN *conn;
};

void deliver(N_SSE_EVENT *event, void *ctx_ptr) {
    StreamCtx *ctx = (StreamCtx *)ctx_ptr;
    if (stop_requested(ctx->conn)) return;
    ctx->conn->on_event(event, ctx->conn, ctx->conn->user_data);
}

N_SSE_CONN *fail_free(N_SSE_CONN **conn) {
    n_sse_conn_free(conn);
    return NULL;
}

}  // namespace

/* ---------------- the line machine ---------------- */

void _n_sse_parser_init(_N_SSE_PARSER *p, size_t data_cap) {
    if (!p) return;
    memset(p, 0, sizeof(*p));
    p->data_cap = data_cap ? data_cap : N_SSE_MAX_EVENT_DATA;
}

/* The line machine proper: lines end at CR LF, LF or a lone CR; a CR at
 * the end of one piece and a LF at the start of the next are one line end. */
static int feed_lines(_N_SSE_PARSER *p, const char *buf, size_t len, _n_sse_dispatch_fn dispatch, void *ctx) {
    int ok = TRUE;
    size_t i = 0;
    if (len > 0 && p->after_cr) {
        p->after_cr = 0;
        if (buf[0] == '\n') i = 1;
    }
    while (i < len) {
        size_t end = i;
        while (end < len && buf[end] != '\n' && buf[end] != '\r') end++;
        size_t piece = end - i;
        /* a line keeps its first N_SSE_LINE_MAX bytes */
        size_t room = N_SSE_LINE_MAX - p->line_len;
        size_t keep = piece < room ? piece : room;
        memcpy(p->line + p->line_len, buf + i, keep);
        p->line_len += keep;
        p->line[p->line_len] = '\0';
        i = end;
        if (end == len) break;
        i++;
        if (buf[end] == '\r') {
            if (i < len) {
                if (buf[i] == '\n') i++;
            } else {
                p->after_cr = 1;
            }
        }
        if (!take_line(p, dispatch, ctx)) ok = FALSE;
    }
    return ok;
}

int _n_sse_parser_feed(_N_SSE_PARSER *p, const char *buf, size_t len, _n_sse_dispatch_fn dispatch, void *ctx) {
    __n_assert(p, return FALSE);
    __n_assert(buf || len == 0, return FALSE);
    /* a byte order mark at the very start of the stream is no text of its
     * first line ("\xEF\xBB\xBFdata: x" is a data line) */
    static const char bom[3] = {'\xEF', '\xBB', '\xBF'};
    size_t i = 0;
    while (!p->bom_done && i < len) {
        if (buf[i] == bom[p->bom_len]) {
            i++;
            if (++p->bom_len == sizeof(bom)) p->bom_done = 1;
            continue;
        }
        /* no mark after all: the bytes taken for one are text */
        p->bom_done = 1;
        if (p->bom_len && !feed_lines(p, bom, p->bom_len, dispatch, ctx)) return FALSE;
    }
    return feed_lines(p, buf + i, len - i, dispatch, ctx);
}

void _n_sse_parser_clean(_N_SSE_PARSER *p) {
    if (!p) return;
    drop_event(p);
    p->line_len = 0;
}

/* ---------------- chunked transfer coding ---------------- */

/* Hex digits a chunk size may have: 15 keep it far below SIZE_MAX. */
static const unsigned k_chunk_digits_max = 15;
/* Bytes of a chunk extension or trailer line passed over at most. */
static const size_t k_chunk_line_max = 4096;

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void _n_sse_dechunk_init(_N_SSE_DECHUNK *d) {
    if (d) memset(d, 0, sizeof(*d));
}

int _n_sse_dechunk(_N_SSE_DECHUNK *d, const char *buf, size_t len, char *out, size_t *out_len) {
    __n_assert(d && out_len && (buf || len == 0) && (out || len == 0), return -1);
    *out_len = 0;
    size_t i = 0;
    while (i < len) {
        if (d->state == N_SSE_CHUNK_DONE) return 0;
        if (d->state == N_SSE_CHUNK_FAILED) return -1;
        char c = buf[i];
        switch (d->state) {
            case N_SSE_CHUNK_SIZE: {
                int v = hex_value(c);
                if (v >= 0 && !d->size_ended) {
                    if (++d->digits > k_chunk_digits_max) {
                        d->state = N_SSE_CHUNK_FAILED;
                        continue;
                    }
                    d->remaining = d->remaining * 16 + (uint64_t)v;
                    i++;
                    continue;
                }
                if (c == '\n' || c == '\r' || c == ';' || c == ' ' || c == '\t') {
                    if (d->digits == 0) {
                        d->state = N_SSE_CHUNK_FAILED;
                        continue;
                    }
                    d->size_ended = 1;
                    i++;
                    if (c == '\n') {
                        d->digits = 0;
                        d->size_ended = 0;
                        d->line_len = 0;
                        d->state = d->remaining ? N_SSE_CHUNK_DATA : N_SSE_CHUNK_TRAILER;
                    } else if (++d->line_len > k_chunk_line_max) {
                        d->state = N_SSE_CHUNK_FAILED;
                    }
                    continue;
                }
                /* an extension's text after ";" runs to the line end */
                if (d->size_ended) {
                    i++;
                    if (++d->line_len > k_chunk_line_max) d->state = N_SSE_CHUNK_FAILED;
                    continue;
                }
                d->state = N_SSE_CHUNK_FAILED;
                continue;
            }
            case N_SSE_CHUNK_DATA: {
                size_t n = len - i;
                if ((uint64_t)n > d->remaining) n = (size_t)d->remaining;
                memmove(out + *out_len, buf + i, n);
                *out_len += n;
                i += n;
                d->remaining -= n;
                if (d->remaining == 0) d->state = N_SSE_CHUNK_DATA_END;
                continue;
            }
            case N_SSE_CHUNK_DATA_END:
                /* the CR LF after the chunk's bytes (a lone LF taken too) */
                i++;
                if (c == '\n')
                    d->state = N_SSE_CHUNK_SIZE;
                else if (c != '\r' || d->line_len++ > 0)
                    d->state = N_SSE_CHUNK_FAILED;
                if (d->state == N_SSE_CHUNK_SIZE) d->line_len = 0;
                continue;
            case N_SSE_CHUNK_TRAILER:
                /* trailer lines until an empty one ends the body */
                i++;
                if (c == '\n') {
                    if (d->line_len == 0) d->state = N_SSE_CHUNK_DONE;
                    d->line_len = 0;
                } else if (c != '\r' || d->line_len > 0) {
                    if (++d->line_len > k_chunk_line_max) d->state = N_SSE_CHUNK_FAILED;
                }
                continue;
            default:
                d->state = N_SSE_CHUNK_FAILED;
                continue;
        }
    }
    if (d->state == N_SSE_CHUNK_FAILED) return -1;
    return d->state == N_SSE_CHUNK_DONE ? 0 : 1;
}

/* ---------------- the client ---------------- */

void n_sse_event_clean(N_SSE_EVENT *event) {
    if (!event) return;
    if (event->event) free_nstr(&event->event);
    if (event->data) free_nstr(&event->data);
    if (event->id) free_nstr(&event->id);
    event->retry = 0;
}

void n_sse_stop(N_SSE_CONN *conn) {
    __n_assert(conn, return);
    __atomic_store_n(&conn->stop_flag, 1, __ATOMIC_RELEASE);
}

void n_sse_conn_free(N_SSE_CONN **conn) {
    if (!conn || !*conn) return;
    if ((*conn)->netw) netw_close(&(*conn)->netw);
    free(*conn);
    *conn = NULL;
}

N_SSE_CONN *n_sse_connect(const char *host, const char *port, const char *path, int use_ssl,
                          const char *user_agent, n_sse_event_cb on_event, void *user_data) {
    __n_assert(host, return NULL);
    __n_assert(port, return NULL);
    __n_assert(path, return NULL);
    __n_assert(on_event, return NULL);
    /* request line and headers: a CR or LF would add lines of the caller's
     * input to the request */
    if (!_n_web_text_clean(host) || !_n_web_text_clean(port) || !_n_web_text_clean(path) ||
        (user_agent && !_n_web_value_clean(user_agent))) {
        n_log(LOG_ERR, "n_sse_connect: host, port, path or user agent holding a control byte, refused");
        return NULL;
    }
    N_SSE_CONN *conn = NULL;
    Malloc(conn, N_SSE_CONN, 1);
    if (!conn) return NULL;
    conn->on_event = on_event;
    conn->user_data = user_data;
    if (use_ssl) {
        if (!netw_ssl_connect_client_to(&conn->netw, (char *)host, (char *)port, NETW_IP_ANY, 0)) {
            n_log(LOG_ERR, "n_sse_connect: TCP+SSL context setup failed for %s:%s", host, port);
            return fail_free(&conn);
        }
        if (!netw_ssl_do_handshake(conn->netw, host)) {
            NETW_FAIL(conn->netw, "n_sse_connect: SSL handshake failed for %s:%s", host, port);
            return fail_free(&conn);
        }
    } else if (!netw_connect(&conn->netw, (char *)host, (char *)port, NETW_IP_ANY)) {
        n_log(LOG_ERR, "n_sse_connect: TCP connect failed for %s:%s", host, port);
        return fail_free(&conn);
    }
    NETWORK *netw = conn->netw;

    char req[N_SSE_REQUEST_MAX];
    int n = snprintf(req, sizeof(req),
                     "GET %s HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Connection: keep-alive\r\n",
                     path, host);
    if (n >= 0 && (size_t)n < sizeof(req) && user_agent && *user_agent)
        n += snprintf(req + n, sizeof(req) - (size_t)n, "User-Agent: %s\r\n", user_agent);
    if (n >= 0 && (size_t)n < sizeof(req)) n += snprintf(req + n, sizeof(req) - (size_t)n, "\r\n");
    if (n < 0 || (size_t)n >= sizeof(req)) {
        NETW_FAIL(netw, "n_sse_connect: request too large");
        return fail_free(&conn);
    }
    if (netw->send_data(netw, req, (uint32_t)n) != n) {
        NETW_FAIL(netw, "n_sse_connect: failed to send HTTP request");
        return fail_free(&conn);
    }
    char head[N_SSE_HEAD_MAX + 1];
    size_t hlen = 0;
    if (_n_web_read_head(netw->recv_data, netw, head, sizeof(head), &hlen) < 0) {
        NETW_FAIL(netw, "n_sse_connect: failed reading HTTP response");
        return fail_free(&conn);
    }
    /* the status line says 200, not a "200" anywhere in the head (a 404
     * with "Content-Length: 200" is no stream) */
    if (_n_web_status(head, hlen, NULL) != 200) {
        size_t first = _n_web_first_line_len(head, hlen);
        NETW_FAIL(netw, "n_sse_connect: server did not return 200: %.*s", (int)(first > 128 ? 128 : first), head);
        return fail_free(&conn);
    }
    n_log(LOG_INFO, "n_sse_connect: SSE connected to %s:%s%s", host, port, path);

    /* a chunked answer carries the stream in chunks: their size lines are
     * no text of the stream, and an event may be split over two chunks */
    size_t te_len = 0;
    const char *te = _n_web_header(head, hlen, "Transfer-Encoding", &te_len);
    const bool chunked = te && _n_web_list_has(te, te_len, "chunked");
    _N_SSE_DECHUNK dechunk;
    _n_sse_dechunk_init(&dechunk);
    /* a bounded wait per read, so the stop flag is seen while the server is
     * silent; no select, so descriptors above 1023 work too */
    netw_setsockopt(netw, SO_RCVTIMEO, N_SSE_POLL_MSEC);
    _N_SSE_PARSER *parser = NULL;
    Malloc(parser, _N_SSE_PARSER, 1);
    if (!parser) return conn;
    _n_sse_parser_init(parser, N_SSE_MAX_EVENT_DATA);
    StreamCtx ctx = {conn};
    char buf[k_read_piece];
    while (!stop_requested(conn)) {
        ssize_t r = netw->recv_data_once(netw, buf, sizeof(buf));
        if (r == NETW_RETRY_READ) continue;
        if (r <= 0) {
            n_log(LOG_DEBUG, "n_sse_connect: connection closed or read error");
            break;
        }
        size_t n = (size_t)r;
        int more = chunked ? _n_sse_dechunk(&dechunk, buf, n, buf, &n) : 1;
        /* the events before a fault or the last chunk still count */
        _n_sse_parser_feed(parser, buf, n, deliver, &ctx);
        if (more < 0) {
            n_log(LOG_ERR, "n_sse_connect: malformed chunked stream from %s:%s, stream ended", host, port);
            break;
        }
        if (!more) {
            n_log(LOG_DEBUG, "n_sse_connect: last chunk received");
            break;
        }
    }
    _n_sse_parser_clean(parser);
    free(parser);
    return conn;
}
