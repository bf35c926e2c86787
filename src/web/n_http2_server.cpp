/* One HTTP/2 server connection over the caller's read and write callbacks:
 * bytes in become frames, frames become streams with decoded headers and
 * bodies, complete streams go to the request callback lowest id first, and
 * responses go out as HEADERS, CONTINUATION and DATA frames within the
 * peer's windows. */
#include "vaskoro/n_http2_server.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_time.h"

static const char CLIENT_PREFACE[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
static const size_t CLIENT_PREFACE_LEN = sizeof(CLIENT_PREFACE) - 1;
/* The largest flow-control window the protocol allows. */
static const int64_t MAX_WINDOW = 2147483647;
/* Windows before any SETTINGS or WINDOW_UPDATE. */
static const int64_t DEFAULT_WINDOW = 65535;
/* We ask for the largest windows at once, so a client never waits on us:
 * every DATA byte is given back as it arrives. */
static const uint32_t OUR_INITIAL_WINDOW = 2147483647u;
static const uint32_t OUR_CONN_WINDOW_BOOST = 0x7FFF0000u;
/* SETTINGS entries read from one frame; more are ignored. */
static const size_t MAX_SETTINGS_READ = 32;
/* First buffer capacity; then the first power of two from 1024 that fits. */
static const size_t H2BUF_FIRST = 512;
static const size_t H2BUF_STEP = 1024;
/* Response header block buffer: this much beside each header's texts. */
static const size_t RESP_BLOCK_BASE = 64;
static const size_t RESP_BLOCK_PER_HEADER = 8;

/* ---------------- buffers ---------------- */

static int _buf_reserve(H2BUF *b, size_t extra) {
    if (extra > SIZE_MAX / 2 - b->len) return -1;
    size_t need = b->len + extra;
    if (need <= b->cap) return 0;
    size_t cap = b->cap;
    if (cap == 0) {
        cap = need <= H2BUF_FIRST ? H2BUF_FIRST : H2BUF_STEP;
        while (cap < need) cap *= 2;
    } else {
        while (cap < need) cap *= 2;
    }
    unsigned char *grown = static_cast<unsigned char *>(realloc(b->data, cap));
    if (!grown) return -1;
    b->data = grown;
    b->cap = cap;
    return 0;
}

static int _buf_append(H2BUF *b, const unsigned char *p, size_t n) {
    if (n == 0) return 0;
    if (_buf_reserve(b, n) != 0) return -1;
    memcpy(b->data + b->len, p, n);
    b->len += n;
    return 0;
}

static void _buf_free(H2BUF *b) {
    free(b->data);
    b->data = NULL;
    b->len = b->cap = 0;
}

/* ---------------- errors ---------------- */

/* A connection error: the text is kept and logged once, the connection is
 * unusable from here on. -1, for `return _fail(...)`. */
static int _fail(N_H2_SERVER *s, const char *text) {
    s->err = text;
    s->broken = 1;
    n_log(LOG_ERR, "%s", text);
    return -1;
}

/* A failure of one response only: the connection goes on. */
static int _fail_response(N_H2_SERVER *s, const char *text) {
    s->err = text;
    n_log(LOG_ERR, "%s", text);
    return -1;
}

/* ---------------- writing ---------------- */

/* The write failed: the connection is unusable. A peer that simply closed
 * (its end of stream already read, or the callback saying it has gone) is
 * how most clients leave without a GOAWAY: not an error of ours. */
static int _write_failed(N_H2_SERVER *s, ssize_t w) {
    s->io_failed = 1;
    if (s->eof || w == N_H2_SRV_IO_GONE) {
        s->err = "HTTP/2: write failed";
        s->broken = 1;
        n_log(LOG_DEBUG, "HTTP/2: write failed (the peer closed)");
        return -1;
    }
    return _fail(s, "HTTP/2: write failed");
}

/* Waits for the io with the wait callback until deadline (monotonic ms):
 * 1 ready, 0 the deadline passed, -1 the wait failed. */
static int _wait_until(N_H2_SERVER *s, int for_write, long long deadline) {
    for (;;) {
        long long left = deadline - n_time_monotonic_msec();
        if (left <= 0) return 0;
        int r = s->wait(s->io, for_write, left > INT32_MAX ? INT32_MAX : (int)left);
        if (r != 0) return r > 0 ? 1 : -1;
    }
}

/* The time a wait may last from now: forever (LLONG_MAX) for a limit of 0. */
static long long _deadline(int ms) { return ms > 0 ? n_time_monotonic_msec() + ms : LLONG_MAX; }

static int _write_all(N_H2_SERVER *s, const void *p, size_t n) {
    if (!s->wait) {
        ssize_t w = s->wr(s->io, p, n);
        return w >= 0 && (size_t)w == n ? 0 : _write_failed(s, w);
    }
    /* with deadlines: the callback takes what the socket can, and a write
     * that makes no progress for stall_ms gives up */
    const unsigned char *b = static_cast<const unsigned char *>(p);
    long long deadline = 0;
    while (n > 0) {
        ssize_t w = s->wr(s->io, b, n);
        if (w > 0 && (size_t)w <= n) {
            b += w;
            n -= (size_t)w;
            deadline = 0;
            continue;
        }
        if (w != N_H2_SRV_IO_AGAIN) return _write_failed(s, w);
        if (deadline == 0) deadline = _deadline(s->stall_ms);
        int r = _wait_until(s, 1, deadline);
        if (r == 0) {
            s->io_failed = 1;
            s->stalled = 1;
            s->err = "HTTP/2: write stalled";
            s->broken = 1;
            n_log(LOG_DEBUG, "HTTP/2: write stalled for %d ms, closing", s->stall_ms);
            return -1;
        }
        if (r < 0) return _write_failed(s, -1);
    }
    return 0;
}

/* Writes what the frames queued in ob hold, in one write call. */
static int _flush(N_H2_SERVER *s) {
    if (s->ob.len == 0) return 0;
    int rc = s->io_failed ? -1 : _write_all(s, s->ob.data, s->ob.len);
    s->ob.len = 0;
    return rc;
}

/* Queues one frame, header and payload together, in ob: frames leave in
 * one write per flush (before every read and at the end of each public
 * call), so a response's HEADERS and DATA share a segment and a TLS record. */
static int _send_frame(N_H2_SERVER *s, int type, int flags, uint32_t sid, const void *payload, size_t len) {
    if (s->io_failed) return -1;
    unsigned char hdr[N_H2_FRAME_HEADER_LEN];
    if (len > N_H2_MAX_FRAME_LENGTH ||
        n_http2_frame_build_header(hdr, sizeof(hdr), (uint32_t)len, type, flags, sid) == 0)
        return _fail(s, "HTTP/2: frame too large to build");
    if (s->ob.len + sizeof(hdr) + len > N_H2_SRV_WRITE_CHUNK && _flush(s) != 0) return -1;
    if (_buf_append(&s->ob, hdr, sizeof(hdr)) != 0 ||
        (len > 0 && _buf_append(&s->ob, static_cast<const unsigned char *>(payload), len) != 0))
        return _fail(s, "HTTP/2: out of memory");
    return 0;
}

static int _send_window_update(N_H2_SERVER *s, uint32_t sid, uint32_t inc) {
    unsigned char p[4];
    n_put_be32(p, inc & 0x7FFFFFFFu);
    return _send_frame(s, N_H2_WINDOW_UPDATE, 0, sid, p, 4);
}

int n_http2_server_rst_stream(N_H2_SERVER *s, uint32_t stream_id, uint32_t error_code) {
    __n_assert(s, return -1);
    unsigned char p[4];
    n_put_be32(p, error_code);
    if (_send_frame(s, N_H2_RST_STREAM, 0, stream_id, p, 4) != 0) return -1;
    return _flush(s);
}

int n_http2_server_goaway(N_H2_SERVER *s, uint32_t error_code) {
    __n_assert(s, return -1);
    if (s->io_failed) return -1;
    unsigned char p[8];
    n_put_be32(p, s->last_stream_id & 0x7FFFFFFFu);
    n_put_be32(p + 4, error_code);
    if (_send_frame(s, N_H2_GOAWAY, 0, 0, p, 8) != 0) return -1;
    return _flush(s);
}

/* ---------------- reading ---------------- */

/* With deadlines: waits until the io can be read or a deadline passes,
 * the stall deadline while a response waits for its window, else the idle
 * one. 1 readable; 0 a deadline passed (idle_out or stalled set, and eof,
 * so the caller ends as at the peer's end of stream); -1 the wait failed. */
static int _await_input(N_H2_SERVER *s) {
    long long deadline = s->window_wait ? s->stall_deadline
                                        : (s->idle_ms > 0 ? s->idle_since + s->idle_ms : LLONG_MAX);
    int r = _wait_until(s, 0, deadline);
    if (r > 0) return 1;
    if (r < 0) {
        s->io_failed = 1;
        return _fail(s, "HTTP/2: read failed");
    }
    if (s->window_wait)
        s->stalled = 1;
    else
        s->idle_out = 1;
    n_log(LOG_DEBUG, "HTTP/2: %s, closing", s->window_wait ? "the send window stayed shut" : "the peer was idle");
    s->eof = 1;
    return 0;
}

/* Reads once more into rb. 1 with bytes added; 0 at end of stream (eof
 * set, also when a deadline passed); -1 on a read error or no memory. */
static int _fill(N_H2_SERVER *s) {
    /* what we owe the peer (acknowledgements, window updates, answers)
     * leaves before we wait for it */
    if (_flush(s) != 0) return -1;
    if (s->rb_off > 0) { /* drop what was handled before growing */
        memmove(s->rb.data, s->rb.data + s->rb_off, s->rb.len - s->rb_off);
        s->rb.len -= s->rb_off;
        s->rb_off = 0;
    }
    if (_buf_reserve(&s->rb, N_H2_SRV_READ_CHUNK) != 0) return _fail(s, "HTTP/2: out of memory");
    for (;;) {
        ssize_t n = s->rd(s->io, s->rb.data + s->rb.len, N_H2_SRV_READ_CHUNK);
        if (n == N_H2_SRV_IO_AGAIN && s->wait) {
            int r = _await_input(s);
            if (r <= 0) return r;
            continue;
        }
        if (n == 0) {
            s->eof = 1;
            return 0;
        }
        if (n < 0 || (size_t)n > N_H2_SRV_READ_CHUNK) {
            s->io_failed = 1;
            return _fail(s, "HTTP/2: read failed");
        }
        s->rb.len += (size_t)n;
        return 1;
    }
}

/* The next complete frame, read as needed. 1 with *f (its payload inside
 * rb, valid until the frame is consumed) and *used; 0 at end of stream; -1
 * on error. */
static int _next_frame(N_H2_SERVER *s, N_H2_FRAME *f, size_t *used) {
    for (;;) {
        int r = n_http2_frame_parse(s->rb.data + s->rb_off, s->rb.len - s->rb_off, f, used);
        if (r == 1) return 1;
        if (r < 0) return _fail(s, "HTTP/2: frame exceeds the maximum frame size");
        if (s->eof) return 0;
        int got = _fill(s);
        if (got <= 0) return got;
    }
}

/* ---------------- streams ---------------- */

static H2_STREAM *_find(N_H2_SERVER *s, uint32_t sid) {
    if (sid == 0) return NULL;
    for (H2_STREAM &st : s->streams)
        if (st.in_use && st.id == sid) return &st;
    return NULL;
}

static void _free_slot(N_H2_SERVER *s, H2_STREAM *st) {
    n_http2_hpack_headers_free(st->hdrs, st->nhdrs);
    free(st->hdrs);
    s->bodies_held -= st->body.len;
    s->headers_held -= st->hdrs_size;
    _buf_free(&st->body);
    memset(st, 0, sizeof(*st));
}

/* ---------------- frame handling ---------------- */

static int _apply_settings(N_H2_SERVER *s, const N_H2_FRAME *f) {
    if (f->flags & N_H2_FLAG_ACK) {
        if (!s->settings_acked) n_log(LOG_DEBUG, "HTTP/2: the peer acknowledged our SETTINGS");
        s->settings_acked = 1;
        return 0;
    }
    N_H2_SETTING set[MAX_SETTINGS_READ];
    size_t count = 0;
    if (n_http2_settings_parse(f->payload, f->length, set, MAX_SETTINGS_READ, &count) != 0)
        return _fail(s, "HTTP/2: malformed SETTINGS");
    for (size_t i = 0; i < count; i++) {
        if (set[i].id != N_H2_SETTINGS_INITIAL_WINDOW_SIZE) continue; /* ours stays 16384 for MAX_FRAME_SIZE */
        if (set[i].value > (uint32_t)MAX_WINDOW) return _fail(s, "HTTP/2: SETTINGS_INITIAL_WINDOW_SIZE out of range");
        int64_t diff = (int64_t)set[i].value - s->peer_initial_win;
        for (H2_STREAM &st : s->streams)
            if (st.in_use) st.send_win += diff;
        s->peer_initial_win = set[i].value;
    }
    return _send_frame(s, N_H2_SETTINGS, N_H2_FLAG_ACK, 0, NULL, 0);
}

static int _hblock_append(N_H2_SERVER *s, const unsigned char *p, size_t n) {
    if (s->hblock.len + n > N_H2_SRV_MAX_HEADER_BLOCK) return _fail(s, "HTTP/2: header block too large");
    if (_buf_append(&s->hblock, p, n) != 0) return _fail(s, "HTTP/2: out of memory");
    return 0;
}

/* The decoded size of a header list as its limit counts it. */
static size_t _list_size(const N_H2_HEADER *h, size_t n) {
    size_t size = 0;
    for (size_t i = 0; i < n; i++) size += strlen(h[i].name) + strlen(h[i].value) + N_H2_HPACK_ENTRY_OVERHEAD;
    return size;
}

/* Answers a stream whose header list passed our advertised limit with a
 * bare 431 and drops it; a client still sending its request is told to
 * stop. */
static int _refuse_large_list(N_H2_SERVER *s, H2_STREAM *st, int end_stream) {
    n_log(LOG_DEBUG, "HTTP/2: stream %u sent a header list over %zu bytes", st->id, s->max_header_list);
    N_H2_HEADER status = {(char *)":status", (char *)"431"};
    uint32_t sid = st->id;
    if (n_http2_server_respond(s, sid, &status, 1, NULL, 0) != 0) return s->broken ? -1 : 0;
    st = _find(s, sid);
    if (st) st->reset = 1;
    return end_stream ? 0 : n_http2_server_rst_stream(s, sid, N_H2_NO_ERROR);
}

/* Decodes the collected block, even for a refused or reset stream (the
 * decoder's table must stay in step with the peer's), and keeps the
 * headers when they are the stream's first. A list over our limit is
 * refused without being held; so is one that would take the connection's
 * held headers past N_H2_SRV_MAX_HEADERS_HELD. */
static int _finish_block(N_H2_SERVER *s) {
    N_H2_HEADER hdrs[N_H2_SRV_MAX_HEADERS];
    size_t count = 0;
    memset(hdrs, 0, sizeof(hdrs));
    int dec = n_http2_hpack_decode_ex(s->dec, s->hblock.data, s->hblock.len, hdrs, N_H2_SRV_MAX_HEADERS,
                                      s->max_header_list, &count);
    if (dec < 0) return _fail(s, "HTTP/2: HPACK decode failed");
    uint32_t sid = s->hblock_sid;
    int end_stream = s->hblock_end_stream;
    s->hblock_sid = 0;
    s->hblock_end_stream = 0;
    s->hblock.len = 0;
    H2_STREAM *st = _find(s, sid);
    if (!st || st->reset || st->headers_done) { /* refused, reset, or trailers */
        n_http2_hpack_headers_free(hdrs, count);
        if (st && !st->reset && end_stream) st->end_stream = 1;
        return 0;
    }
    if (dec == 1) return _refuse_large_list(s, st, end_stream);
    size_t size = _list_size(hdrs, count);
    if (s->headers_held + size > N_H2_SRV_MAX_HEADERS_HELD) {
        n_http2_hpack_headers_free(hdrs, count);
        st->reset = 1;
        return n_http2_server_rst_stream(s, sid, N_H2_REFUSED_STREAM);
    }
    if (count > 0) {
        st->hdrs = static_cast<N_H2_HEADER *>(malloc(count * sizeof(N_H2_HEADER)));
        if (!st->hdrs) {
            n_http2_hpack_headers_free(hdrs, count);
            return _fail(s, "HTTP/2: out of memory");
        }
        memcpy(st->hdrs, hdrs, count * sizeof(N_H2_HEADER));
    }
    st->nhdrs = count;
    st->hdrs_size = size;
    s->headers_held += size;
    if (s->headers_held > s->headers_held_peak) s->headers_held_peak = s->headers_held;
    st->headers_done = 1;
    if (end_stream) st->end_stream = 1;
    return 0;
}

static int _on_headers(N_H2_SERVER *s, const N_H2_FRAME *f) {
    uint32_t sid = f->stream_id;
    if (sid == 0 || sid % 2 == 0) return _fail(s, "HTTP/2: HEADERS on an invalid stream id");
    const unsigned char *p = f->payload;
    size_t n = f->length;
    size_t pad = 0;
    if (f->flags & N_H2_FLAG_PADDED) {
        if (n < 1) return _fail(s, "HTTP/2: bad HEADERS padding or priority");
        pad = p[0];
        p++;
        n--;
    }
    if (f->flags & N_H2_FLAG_PRIORITY) {
        if (n < 5) return _fail(s, "HTTP/2: bad HEADERS padding or priority");
        p += 5;
        n -= 5;
    }
    if (pad > n) return _fail(s, "HTTP/2: bad HEADERS padding or priority");
    n -= pad;
    if (!_find(s, sid)) {
        if (sid <= s->last_stream_id) return _fail(s, "HTTP/2: HEADERS reopening a closed stream");
        s->last_stream_id = sid;
        H2_STREAM *slot = NULL;
        for (H2_STREAM &st : s->streams) {
            if (!st.in_use) {
                slot = &st;
                break;
            }
        }
        if (slot) {
            slot->id = sid;
            slot->in_use = 1;
            slot->send_win = s->peer_initial_win;
        } else if (n_http2_server_rst_stream(s, sid, N_H2_REFUSED_STREAM) != 0) {
            return -1;
        }
    }
    s->hblock_sid = sid;
    s->hblock_end_stream = (f->flags & N_H2_FLAG_END_STREAM) != 0;
    s->hblock.len = 0;
    if (_hblock_append(s, p, n) != 0) return -1;
    return (f->flags & N_H2_FLAG_END_HEADERS) ? _finish_block(s) : 0;
}

static int _on_data(N_H2_SERVER *s, const N_H2_FRAME *f) {
    const unsigned char *p = f->payload;
    size_t n = f->length;
    if (f->flags & N_H2_FLAG_PADDED) {
        if (n == 0) return _fail(s, "HTTP/2: bad padded DATA");
        size_t pad = p[0];
        if (pad >= n) return _fail(s, "HTTP/2: DATA padding too large");
        p++;
        n -= 1 + pad;
    }
    if (f->length > 0 && _send_window_update(s, 0, f->length) != 0) return -1;
    H2_STREAM *st = _find(s, f->stream_id);
    if (!st || st->reset) return 0;
    if (st->body.len + n > N_H2_SRV_MAX_BODY || s->bodies_held + n > N_H2_SRV_MAX_BODIES) {
        st->reset = 1;
        return n_http2_server_rst_stream(s, st->id, N_H2_ENHANCE_YOUR_CALM);
    }
    if (_buf_append(&st->body, p, n) != 0) return _fail(s, "HTTP/2: out of memory");
    s->bodies_held += n;
    if (f->flags & N_H2_FLAG_END_STREAM)
        st->end_stream = 1;
    else if (f->length > 0)
        return _send_window_update(s, st->id, f->length);
    return 0;
}

static int _on_window_update(N_H2_SERVER *s, const N_H2_FRAME *f) {
    if (f->length != 4) return _fail(s, "HTTP/2: malformed WINDOW_UPDATE");
    int64_t inc = n_get_be32(f->payload) & 0x7FFFFFFFu;
    int64_t *win = NULL;
    if (f->stream_id == 0) {
        win = &s->send_win_conn;
    } else {
        H2_STREAM *st = _find(s, f->stream_id);
        if (!st) return 0;
        win = &st->send_win;
    }
    *win += inc;
    if (*win > MAX_WINDOW) *win = MAX_WINDOW; /* lenient: no FLOW_CONTROL_ERROR */
    return 0;
}

static int _handle_frame(N_H2_SERVER *s, const N_H2_FRAME *f) {
    /* only a request moving counts against the idle deadline: a peer that
     * just pings or acknowledges settings holds a connection for nothing */
    if (s->wait && (f->type == N_H2_HEADERS || f->type == N_H2_CONTINUATION || f->type == N_H2_DATA))
        s->idle_since = n_time_monotonic_msec();
    if (s->hblock_sid != 0) {
        if (f->type != N_H2_CONTINUATION || f->stream_id != s->hblock_sid)
            return _fail(s, "HTTP/2: frame interleaved inside a header block");
        if (_hblock_append(s, f->payload, f->length) != 0) return -1;
        return (f->flags & N_H2_FLAG_END_HEADERS) ? _finish_block(s) : 0;
    }
    switch (f->type) {
        case N_H2_CONTINUATION:
            return _fail(s, "HTTP/2: CONTINUATION on the wrong stream");
        case N_H2_HEADERS:
            return _on_headers(s, f);
        case N_H2_DATA:
            return _on_data(s, f);
        case N_H2_RST_STREAM: {
            H2_STREAM *st = _find(s, f->stream_id);
            if (st) st->reset = 1;
            return 0;
        }
        case N_H2_SETTINGS:
            return _apply_settings(s, f);
        case N_H2_PUSH_PROMISE:
            return _fail(s, "HTTP/2: PUSH_PROMISE from a client");
        case N_H2_PING:
            if (f->flags & N_H2_FLAG_ACK) return 0;
            if (f->length != 8) return _fail(s, "HTTP/2: malformed PING");
            return _send_frame(s, N_H2_PING, N_H2_FLAG_ACK, 0, f->payload, 8);
        case N_H2_GOAWAY:
            s->goaway_recv = 1;
            return 0;
        case N_H2_WINDOW_UPDATE:
            return _on_window_update(s, f);
        default: /* PRIORITY and unknown types */
            return 0;
    }
}

/* Handles one more frame. 1 handled; 0 end of stream; -1 error. */
static int _step(N_H2_SERVER *s) {
    N_H2_FRAME f;
    size_t used = 0;
    int r = _next_frame(s, &f, &used);
    if (r <= 0) return r;
    int rc = _handle_frame(s, &f);
    s->rb_off += used;
    return rc < 0 ? -1 : 1;
}

/* ---------------- public ---------------- */

N_H2_SERVER *n_http2_server_new(void *io, n_h2_srv_read_fn rd, n_h2_srv_write_fn wr) {
    __n_assert(rd, return NULL);
    __n_assert(wr, return NULL);
    N_H2_SERVER *s = static_cast<N_H2_SERVER *>(calloc(1, sizeof(N_H2_SERVER)));
    if (!s) {
        n_log(LOG_ERR, "could not allocate an HTTP/2 server context");
        return NULL;
    }
    s->dec = n_http2_hpack_new(N_H2_SRV_HPACK_TABLE);
    if (!s->dec) {
        free(s);
        n_log(LOG_ERR, "could not allocate an HTTP/2 server context");
        return NULL;
    }
    s->io = io;
    s->rd = rd;
    s->wr = wr;
    s->send_win_conn = DEFAULT_WINDOW;
    s->peer_initial_win = DEFAULT_WINDOW;
    s->peer_max_frame = N_H2_MAX_FRAME_PAYLOAD;
    s->max_header_list = N_H2_SRV_MAX_HEADER_LIST;
    return s;
}

void n_http2_server_free(N_H2_SERVER **s) {
    if (!s || !*s) return;
    N_H2_SERVER *p = *s;
    for (H2_STREAM &st : p->streams)
        if (st.in_use) _free_slot(p, &st);
    n_http2_hpack_free(&p->dec);
    _buf_free(&p->rb);
    _buf_free(&p->hblock);
    _buf_free(&p->ob);
    free(p);
    *s = NULL;
}

int n_http2_server_set_max_header_list(N_H2_SERVER *s, size_t bytes) {
    __n_assert(s, return -1);
    if (bytes == 0 || bytes > (size_t)N_H2_SRV_MAX_HEADER_BLOCK * 64 || s->shook) return -1;
    s->max_header_list = bytes;
    return 0;
}

int n_http2_server_set_deadlines(N_H2_SERVER *s, n_h2_srv_wait_fn wait, int idle_ms, int stall_ms) {
    __n_assert(s, return -1);
    if (!wait || idle_ms < 0 || stall_ms < 0) return -1;
    s->wait = wait;
    s->idle_ms = idle_ms;
    s->stall_ms = stall_ms;
    s->idle_since = n_time_monotonic_msec();
    return 0;
}

size_t n_http2_server_headers_held_peak(const N_H2_SERVER *s) { return s ? s->headers_held_peak : 0; }

/* A peer that went quiet before the exchange was done: closed without a
 * frame, and not an error of ours. */
static int _idle_before_start(N_H2_SERVER *s) {
    s->err = "HTTP/2: the peer was idle too long";
    s->broken = 1;
    return -1;
}

int n_http2_server_handshake(N_H2_SERVER *s) {
    __n_assert(s, return -1);
    s->shook = 1;
    while (s->rb.len - s->rb_off < CLIENT_PREFACE_LEN) {
        int got = _fill(s);
        if (got == 0 && s->idle_out) return _idle_before_start(s);
        if (got == 0) return _fail(s, "HTTP/2: connection closed before the preface");
        if (got < 0) return -1;
    }
    if (memcmp(s->rb.data + s->rb_off, CLIENT_PREFACE, CLIENT_PREFACE_LEN) != 0)
        return _fail(s, "HTTP/2: bad client connection preface");
    s->rb_off += CLIENT_PREFACE_LEN;

    unsigned char set[24];
    const uint16_t ids[4] = {N_H2_SETTINGS_ENABLE_PUSH, N_H2_SETTINGS_MAX_CONCURRENT_STREAMS,
                             N_H2_SETTINGS_INITIAL_WINDOW_SIZE, N_H2_SETTINGS_MAX_HEADER_LIST_SIZE};
    const uint32_t vals[4] = {0, N_H2_SRV_MAX_STREAMS, OUR_INITIAL_WINDOW, (uint32_t)s->max_header_list};
    for (int i = 0; i < 4; i++) {
        set[i * 6] = (unsigned char)(ids[i] >> 8);
        set[i * 6 + 1] = (unsigned char)ids[i];
        n_put_be32(set + i * 6 + 2, vals[i]);
    }
    if (_send_frame(s, N_H2_SETTINGS, 0, 0, set, sizeof(set)) != 0) return -1;
    if (_send_window_update(s, 0, OUR_CONN_WINDOW_BOOST) != 0) return -1;

    N_H2_FRAME f;
    size_t used = 0;
    int r = _next_frame(s, &f, &used);
    if (r == 0 && s->idle_out) {
        n_http2_server_goaway(s, N_H2_NO_ERROR);
        return _idle_before_start(s);
    }
    if (r == 0) return _fail(s, "HTTP/2: connection closed before the client SETTINGS");
    if (r < 0) return -1;
    if (f.type != N_H2_SETTINGS || (f.flags & N_H2_FLAG_ACK))
        return _fail(s, "HTTP/2: the first client frame was not a SETTINGS");
    int rc = _apply_settings(s, &f);
    s->rb_off += used;
    if (rc == 0) rc = _flush(s);
    return rc;
}

/* The complete, undelivered, unreset stream with the lowest id, or NULL. */
static H2_STREAM *_next_ready(N_H2_SERVER *s) {
    H2_STREAM *best = NULL;
    for (H2_STREAM &st : s->streams) {
        if (st.in_use && st.headers_done && st.end_stream && !st.delivered && !st.reset &&
            (!best || st.id < best->id))
            best = &st;
    }
    return best;
}

static void _build_request(const H2_STREAM *st, N_H2_REQUEST *req) {
    memset(req, 0, sizeof(*req));
    req->stream_id = st->id;
    req->headers = st->hdrs;
    req->nheaders = st->nhdrs;
    for (size_t i = 0; i < st->nhdrs; i++) {
        const char *n = st->hdrs[i].name;
        if (n[0] != ':') continue;
        if (!strcmp(n, ":method")) req->method = st->hdrs[i].value;
        else if (!strcmp(n, ":scheme")) req->scheme = st->hdrs[i].value;
        else if (!strcmp(n, ":authority")) req->authority = st->hdrs[i].value;
        else if (!strcmp(n, ":path")) req->path = st->hdrs[i].value;
    }
    req->body = st->body.len ? st->body.data : NULL;
    req->body_len = st->body.len;
}

int n_http2_server_run(N_H2_SERVER *s, n_h2_srv_request_cb cb, void *user) {
    __n_assert(s, return -1);
    __n_assert(cb, return -1);
    if (s->broken) return -1;
    for (;;) {
        H2_STREAM *st = _next_ready(s);
        if (!st) {
            if (s->goaway_recv || s->eof) {
                n_http2_server_goaway(s, N_H2_NO_ERROR);
                return 0;
            }
            if (_step(s) < 0) return -1;
            for (H2_STREAM &r : s->streams)
                if (r.in_use && r.reset) _free_slot(s, &r);
            continue;
        }
        N_H2_REQUEST req;
        _build_request(st, &req);
        st->delivered = 1;
        s->nrequests++;
        int stop = cb(user, s, &req);
        _free_slot(s, st);
        if (_flush(s) != 0) return -1;
        if (s->wait) s->idle_since = n_time_monotonic_msec();
        /* a connection error met while a response waited for its window
         * leaves the connection unusable, as one met here would */
        if (s->io_failed || s->broken) return -1;
        if (stop) {
            n_http2_server_goaway(s, N_H2_NO_ERROR);
            return 0;
        }
    }
}

int n_http2_server_respond(N_H2_SERVER *s, uint32_t stream_id, const N_H2_HEADER *headers, size_t nheaders,
                           const void *body, size_t body_len) {
    __n_assert(s, return -1);
    __n_assert(headers || nheaders == 0, return -1);
    __n_assert(body || body_len == 0, return -1);
    if (s->broken) return -1;
    H2_STREAM *st = _find(s, stream_id);
    if (!st || st->reset) return _fail_response(s, "HTTP/2: response for a stream that is gone");

    size_t cap = RESP_BLOCK_BASE;
    for (size_t i = 0; i < nheaders; i++)
        cap += (headers[i].name ? strlen(headers[i].name) : 0) +
               (headers[i].value ? strlen(headers[i].value) : 0) + RESP_BLOCK_PER_HEADER;
    unsigned char *block = static_cast<unsigned char *>(malloc(cap));
    if (!block) return _fail_response(s, "HTTP/2: out of memory");
    size_t blen = n_http2_hpack_encode(headers, nheaders, block, cap);
    if (blen == 0) {
        free(block);
        return _fail_response(s, "HTTP/2: HPACK encode failed");
    }
    for (size_t off = 0; off < blen;) {
        size_t n = blen - off < N_H2_MAX_FRAME_PAYLOAD ? blen - off : N_H2_MAX_FRAME_PAYLOAD;
        int flags = off + n == blen ? N_H2_FLAG_END_HEADERS : 0;
        int type = off == 0 ? N_H2_HEADERS : N_H2_CONTINUATION;
        if (off == 0 && body_len == 0) flags |= N_H2_FLAG_END_STREAM;
        if (_send_frame(s, type, flags, stream_id, block + off, n) != 0) {
            free(block);
            return -1;
        }
        off += n;
    }
    free(block);

    const unsigned char *b = static_cast<const unsigned char *>(body);
    for (size_t off = 0; off < body_len;) {
        st = _find(s, stream_id);
        if (!st || st->reset)
            return _fail_response(s, "HTTP/2: the stream was reset while the response was being written");
        int64_t win = s->send_win_conn < st->send_win ? s->send_win_conn : st->send_win;
        if (win <= 0) {
            if (!s->window_wait) {
                s->window_wait = 1;
                s->stall_deadline = _deadline(s->stall_ms);
            }
            int r = _step(s);
            if (r < 0) {
                s->window_wait = 0;
                return -1;
            }
            if (r == 0 && s->stalled) {
                /* the peer holds the response open without reading it:
                 * end the connection rather than wait on it forever */
                s->window_wait = 0;
                n_http2_server_goaway(s, N_H2_ENHANCE_YOUR_CALM);
                s->err = "HTTP/2: the peer never reopened the send window";
                s->broken = 1;
                n_log(LOG_DEBUG, "%s", s->err);
                return -1;
            }
            if (r == 0) {
                s->window_wait = 0;
                return _fail_response(s, "HTTP/2: the peer never reopened the send window");
            }
            continue;
        }
        s->window_wait = 0;
        size_t n = body_len - off;
        if ((int64_t)n > win) n = (size_t)win;
        if (n > s->peer_max_frame) n = s->peer_max_frame;
        int flags = off + n == body_len ? N_H2_FLAG_END_STREAM : 0;
        if (_send_frame(s, N_H2_DATA, flags, stream_id, b + off, n) != 0) return -1;
        s->send_win_conn -= (int64_t)n;
        st->send_win -= (int64_t)n;
        off += n;
    }
    return _flush(s);
}

const char *n_http2_server_error(const N_H2_SERVER *s) { return s ? s->err : NULL; }

size_t n_http2_server_request_count(const N_H2_SERVER *s) { return s ? s->nrequests : 0; }
