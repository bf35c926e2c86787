/* The HTTP/2 server connection on an in-memory pipe: the read callback
 * serves scripted client bytes (a chunk may wait until the server has
 * written a number of DATA frames, as a real client's WINDOW_UPDATE would),
 * the write callback collects what the server says, and the tests state it
 * as exact bytes or as frames parsed back. */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_http2_server.h"

namespace {

const std::string PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
/* RFC 7541 C.4.1: GET http://www.example.com/ with Huffman strings. */
const char C41[] = "\x82\x86\x84\x41\x8c\xf1\xe3\xc2\xe5\xf2\x3a\x6b\xa0\xab\x90\xf4\xff";

std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '|') {
            i++;
            continue;
        }
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string frame(int type, int flags, uint32_t sid, const std::string &payload) {
    unsigned char h[9];
    n_http2_frame_build_header(h, 9, (uint32_t)payload.size(), type, flags, sid);
    return std::string((char *)h, 9) + payload;
}

std::string be32(uint32_t v) {
    unsigned char b[4];
    n_put_be32(b, v);
    return std::string((char *)b, 4);
}

std::string window_update(uint32_t sid, uint32_t inc) { return frame(N_H2_WINDOW_UPDATE, 0, sid, be32(inc)); }

/* A request block: GET path, :authority localhost; nothing is indexed. */
std::string get_block(const std::string &path = "/") {
    std::string b = "\x82\x86";
    b += '\x04';
    b += (char)path.size();
    b += path;
    b += "\x01\x09localhost";
    return b;
}

struct Frame {
    int type, flags;
    uint32_t sid;
    std::string payload;
};

std::vector<Frame> parse_frames(const std::string &bytes) {
    std::vector<Frame> out;
    size_t off = 0;
    while (off < bytes.size()) {
        N_H2_FRAME f;
        size_t used = 0;
        if (n_http2_frame_parse((const unsigned char *)bytes.data() + off, bytes.size() - off, &f, &used) != 1) {
            ADD_FAILURE() << "the server wrote a broken frame at " << off;
            break;
        }
        out.push_back({f.type, f.flags, f.stream_id, std::string((const char *)f.payload, f.length)});
        off += used;
    }
    return out;
}

/* The scripted client. A chunk is served once the server has written
 * `after_data` DATA frames; `repeat` serves the same bytes that many times. */
struct Pipe {
    struct Chunk {
        std::string bytes;
        int after_data = 0;
        size_t repeat = 1;
    };
    std::vector<Chunk> script;
    size_t next = 0, off = 0, served = 0;
    std::string written;
    int data_frames = 0;
    bool early_read = false;
    /* the peer's plain close: once its script is read, writes say it has
     * gone (N_H2_SRV_IO_GONE) */
    bool gone_at_end = false;
    /* a peer that stays connected but says nothing more once its script is
     * read (reads would wait), and one whose socket takes no more writes
     * after its script is read */
    bool quiet_at_end = false;
    bool full_at_end = false;

    bool ended() const { return next >= script.size(); }

    void add(const std::string &bytes, int after_data = 0, size_t repeat = 1) {
        script.push_back({bytes, after_data, repeat});
    }

    static ssize_t rd(void *io, void *buf, size_t len) {
        Pipe *p = static_cast<Pipe *>(io);
        if (p->ended()) return p->quiet_at_end ? N_H2_SRV_IO_AGAIN : 0;
        Chunk &c = p->script[p->next];
        if (p->data_frames < c.after_data) {
            p->early_read = true; /* the server waits for bytes it should not need yet */
            return -1;
        }
        size_t n = std::min(len, c.bytes.size() - p->off);
        memcpy(buf, c.bytes.data() + p->off, n);
        p->off += n;
        if (p->off == c.bytes.size()) {
            p->off = 0;
            if (++p->served == c.repeat) {
                p->served = 0;
                p->next++;
            }
        }
        return (ssize_t)n;
    }
    static ssize_t wr(void *io, const void *buf, size_t len) {
        Pipe *p = static_cast<Pipe *>(io);
        if (p->gone_at_end && p->ended()) return N_H2_SRV_IO_GONE;
        if (p->full_at_end && p->ended()) return N_H2_SRV_IO_AGAIN;
        /* the server writes whole frames: count the DATA ones among them */
        const unsigned char *b = static_cast<const unsigned char *>(buf);
        for (size_t off = 0; off + 9 <= len;) {
            size_t flen = ((size_t)b[off] << 16) | ((size_t)b[off + 1] << 8) | b[off + 2];
            if (b[off + 3] == N_H2_DATA) p->data_frames++;
            off += 9 + flen;
        }
        p->written.append(static_cast<const char *>(buf), len);
        return (ssize_t)len;
    }
    /* Nothing ever becomes ready: each wait lets its time pass. */
    static int never_ready(void *, int, int timeout_ms) {
        usleep((useconds_t)std::min(timeout_ms, 2) * 1000);
        return 0;
    }
};

/* A server on a pipe whose script starts with the preface and an empty
 * SETTINGS; the handshake's own output is dropped from `written`. */
struct Conn {
    Pipe pipe;
    N_H2_SERVER *s = nullptr;
    std::vector<uint32_t> delivered;
    std::function<void(N_H2_SERVER *, const N_H2_REQUEST *)> handler;

    Conn() {
        pipe.add(PREFACE + frame(N_H2_SETTINGS, 0, 0, ""));
        s = n_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
    }
    ~Conn() { n_http2_server_free(&s); }
    int handshake() {
        int rc = n_http2_server_handshake(s);
        pipe.written.clear();
        return rc;
    }
    static int on_request(void *user, N_H2_SERVER *s, const N_H2_REQUEST *req) {
        Conn *c = static_cast<Conn *>(user);
        c->delivered.push_back(req->stream_id);
        if (c->handler) c->handler(s, req);
        return 0;
    }
    int run() { return n_http2_server_run(s, on_request, this); }
};

int respond_text(N_H2_SERVER *s, uint32_t sid, const std::string &body) {
    N_H2_HEADER h[] = {{(char *)":status", (char *)"200"}, {(char *)"content-type", (char *)"text/plain"}};
    return n_http2_server_respond(s, sid, h, 2, body.data(), body.size());
}

TEST(Http2Server, HandshakeWritesSettingsWindowAndAck) {
    Conn c;
    ASSERT_NE(c.s, nullptr);
    ASSERT_EQ(n_http2_server_handshake(c.s), 0);
    EXPECT_EQ(c.pipe.written, unhex("000018 04 00 00000000 | 0002 00000000 | 0003 00000080 | 0004 7fffffff | 0006 00010000"
                                    "000004 08 00 00000000 7fff0000"
                                    "000000 04 01 00000000"));
    EXPECT_EQ(n_http2_server_error(c.s), nullptr);
    EXPECT_EQ(n_http2_server_new(nullptr, nullptr, Pipe::wr), nullptr);
}

TEST(Http2Server, GetRequestAndItsResponseBytes) {
    Conn c;
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, std::string(C41, 17)));
    c.handler = [](N_H2_SERVER *s, const N_H2_REQUEST *r) {
        EXPECT_STREQ(r->method, "GET");
        EXPECT_STREQ(r->path, "/");
        EXPECT_STREQ(r->scheme, "http");
        EXPECT_STREQ(r->authority, "www.example.com");
        EXPECT_EQ(r->nheaders, 4u);
        EXPECT_EQ(r->body, nullptr);
        EXPECT_EQ(r->body_len, 0u);
        N_H2_HEADER h = {(char *)":status", (char *)"200"};
        EXPECT_EQ(n_http2_server_respond(s, r->stream_id, &h, 1, "hi", 2), 0);
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(c.pipe.written, unhex("00000d 01 04 00000001") + unhex("00 07") + ":status" + unhex("03") + "200" +
                                  unhex("000002 00 01 00000001") + "hi" +
                                  unhex("000008 07 00 00000000 00000001 00000000"));
    EXPECT_EQ(n_http2_server_request_count(c.s), 1u);
}

/* Stream 1 posts 1000 bytes (two WINDOW_UPDATEs of 1000 come back), then is
 * answered with 100,000 bytes against the initial 65535 window: four DATA
 * frames, then a wait during which streams 5 and 7 complete (7 first);
 * WINDOW_UPDATEs resume the body, and 5 then 7 are delivered after it. */
TEST(Http2Server, FlowControlWaitAndStreamOrder) {
    Conn c;
    std::string body(100000, 'b');
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)('a' + i % 26);
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 1, get_block("/upload")));
    c.pipe.add(frame(N_H2_DATA, 0, 1, std::string(1000, 'u')));
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 1, ""));
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 5, get_block("/five")), 4);
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 7, get_block("/seven")), 4);
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 5, "5"), 4);
    c.pipe.add(window_update(0, 40000) + window_update(1, 40000), 4);
    std::vector<std::string> paths;
    size_t ups_before_response = 0;
    c.handler = [&](N_H2_SERVER *s, const N_H2_REQUEST *r) {
        paths.push_back(r->path);
        if (r->stream_id == 1) {
            EXPECT_EQ(std::string((const char *)r->body, r->body_len), std::string(1000, 'u'));
            ups_before_response = c.pipe.written.size();
            EXPECT_EQ(respond_text(s, 1, body), 0);
        } else {
            EXPECT_EQ(respond_text(s, r->stream_id, "small"), 0);
        }
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0);
    EXPECT_FALSE(c.pipe.early_read);
    EXPECT_EQ(c.delivered, (std::vector<uint32_t>{1, 5, 7}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/upload", "/five", "/seven"}));

    std::vector<Frame> before = parse_frames(c.pipe.written.substr(0, ups_before_response));
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].type, N_H2_WINDOW_UPDATE);
    EXPECT_EQ(before[0].sid, 0u);
    EXPECT_EQ(before[0].payload, be32(1000));
    EXPECT_EQ(before[1].type, N_H2_WINDOW_UPDATE);
    EXPECT_EQ(before[1].sid, 1u);
    EXPECT_EQ(before[1].payload, be32(1000));

    /* stream 1's answer, with the WINDOW_UPDATEs for stream 5's DATA among
     * its frames; 5's and 7's answers only after its last frame */
    std::vector<Frame> f = parse_frames(c.pipe.written.substr(ups_before_response));
    std::vector<size_t> sizes;
    std::string got;
    size_t end1 = 0;
    std::vector<std::pair<uint32_t, size_t>> others;
    ASSERT_GE(f.size(), 1u);
    EXPECT_EQ(f[0].type, N_H2_HEADERS);
    EXPECT_EQ(f[0].flags, N_H2_FLAG_END_HEADERS);
    for (size_t i = 1; i < f.size(); i++) {
        if (f[i].sid == 1) {
            ASSERT_EQ(f[i].type, N_H2_DATA);
            sizes.push_back(f[i].payload.size());
            got += f[i].payload;
            EXPECT_EQ(f[i].flags, got.size() == body.size() ? N_H2_FLAG_END_STREAM : 0);
            end1 = i;
        } else if (f[i].type == N_H2_HEADERS) {
            others.push_back({f[i].sid, i});
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{16384, 16384, 16384, 16383, 16384, 16384, 1697}));
    EXPECT_TRUE(got == body);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].first, 5u);
    EXPECT_EQ(others[1].first, 7u);
    EXPECT_GT(others[0].second, end1);
    EXPECT_EQ(f.back().type, N_H2_GOAWAY);
    EXPECT_EQ(f.back().payload, be32(7) + be32(0));
}

TEST(Http2Server, ContinuationSplitBlockAndPing) {
    Conn c;
    std::string block = get_block("/split/path");
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM, 1, block.substr(0, 3)) +
               frame(N_H2_CONTINUATION, 0, 1, block.substr(3, 5)) +
               frame(N_H2_CONTINUATION, N_H2_FLAG_END_HEADERS, 1, block.substr(8)) +
               frame(N_H2_PING, 0, 0, "12345678") + frame(N_H2_PING, N_H2_FLAG_ACK, 0, "ignored!"));
    std::string path, authority;
    c.handler = [&](N_H2_SERVER *, const N_H2_REQUEST *r) {
        path = r->path;
        authority = r->authority;
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(path, "/split/path");
    EXPECT_EQ(authority, "localhost");
    std::vector<Frame> f = parse_frames(c.pipe.written);
    ASSERT_EQ(f.size(), 2u) << "the PING answer, then GOAWAY: an unanswered request sends nothing";
    EXPECT_EQ(f[0].type, N_H2_PING);
    EXPECT_EQ(f[0].flags, N_H2_FLAG_ACK);
    EXPECT_EQ(f[0].payload, "12345678");
    EXPECT_EQ(f[1].type, N_H2_GOAWAY);
}

TEST(Http2Server, PeerResetDuringTheWaitFailsTheResponseOnly) {
    Conn c;
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, get_block()));
    c.pipe.add(frame(N_H2_RST_STREAM, 0, 1, be32(N_H2_CANCEL)) + window_update(0, 50000) + window_update(1, 50000),
               4);
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 3, get_block("/after")));
    int rc = 0;
    std::string err;
    LogCapture cap(LOG_ERR);
    c.handler = [&](N_H2_SERVER *s, const N_H2_REQUEST *r) {
        if (r->stream_id != 1) {
            EXPECT_EQ(respond_text(s, r->stream_id, "ok"), 0);
            return;
        }
        rc = respond_text(s, 1, std::string(100000, 'z'));
        err = n_http2_server_error(s) ? n_http2_server_error(s) : "";
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0) << "the connection goes on";
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "HTTP/2: the stream was reset while the response was being written");
    EXPECT_TRUE(cap.has(err));
    EXPECT_EQ(c.delivered, (std::vector<uint32_t>{1, 3}));
}

/* A connection error met while a response waits for its window fails the
 * response and ends the run with -1, as it would between requests: the
 * request behind it is never delivered. */
TEST(Http2Server, ConnectionErrorDuringTheWaitEndsTheRun) {
    Conn c;
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, get_block()));
    c.pipe.add(frame(N_H2_PING, 0, 0, "1234567") +
                   frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 3, get_block()),
               4);
    int rc = 0;
    c.handler = [&](N_H2_SERVER *s, const N_H2_REQUEST *r) { rc = respond_text(s, r->stream_id, std::string(70000, 'w')); };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), -1);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(n_http2_server_error(c.s), "HTTP/2: malformed PING");
    EXPECT_EQ(c.delivered, (std::vector<uint32_t>{1}));
}

/* 128 streams open and idle; the 129th is refused but its block, which adds
 * an entry to the table, is still decoded; a later request indexing that
 * entry decodes right once a slot is free again. */
TEST(Http2Server, RefusedStreamKeepsTheDecoderInStep) {
    Conn c;
    std::string opens;
    for (uint32_t sid = 1; sid <= 255; sid += 2) opens += frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, sid, get_block());
    c.pipe.add(opens);
    /* literal with incremental indexing: x-refused: yes (becomes index 62) */
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 257,
                     get_block() + "\x40\x09x-refused\x03yes"));
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 1, ""));
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 259, get_block("/later") + "\xbe"));
    std::string later_value;
    c.handler = [&](N_H2_SERVER *, const N_H2_REQUEST *r) {
        if (r->stream_id == 259) later_value = std::string(r->headers[r->nheaders - 1].name) + ": " +
                                               r->headers[r->nheaders - 1].value;
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(c.delivered, (std::vector<uint32_t>{1, 259}));
    EXPECT_EQ(later_value, "x-refused: yes");
    std::vector<Frame> f = parse_frames(c.pipe.written);
    ASSERT_GE(f.size(), 1u);
    EXPECT_EQ(frame(f[0].type, f[0].flags, f[0].sid, f[0].payload), unhex("000004 03 00 00000101 00000007"));
}

/* A body past 16 MiB resets its stream; so does DATA that would take the
 * bodies held for all streams past 64 MiB (four full streams). Neither is
 * delivered; the connection goes on. */
TEST(Http2Server, BodyCapsResetWithEnhanceYourCalm) {
    Conn c;
    const std::string chunk(16384, 'd');
    const size_t per_stream = N_H2_SRV_MAX_BODY / chunk.size();
    for (uint32_t sid = 1; sid <= 9; sid += 2) c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, sid, get_block()));
    for (uint32_t sid = 1; sid <= 7; sid += 2) c.pipe.add(frame(N_H2_DATA, 0, sid, chunk), 0, per_stream);
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 9, "x"));  /* past the connection total */
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 1, "x"));  /* past its own cap */
    c.pipe.add(frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 3, ""));   /* exactly 16 MiB: delivered */
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 11, get_block()) +
               frame(N_H2_DATA, N_H2_FLAG_END_STREAM, 11, "room again"));
    size_t body3 = 0;
    std::string body11;
    size_t held_at_11 = 0;
    c.handler = [&](N_H2_SERVER *s, const N_H2_REQUEST *r) {
        if (r->stream_id == 3) body3 = r->body_len;
        if (r->stream_id != 11) return;
        body11.assign((const char *)r->body, r->body_len);
        held_at_11 = s->bodies_held;
    };
    ASSERT_EQ(c.handshake(), 0);
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(c.delivered, (std::vector<uint32_t>{3, 11}));
    EXPECT_EQ(body3, (size_t)N_H2_SRV_MAX_BODY);
    EXPECT_EQ(body11, "room again");
    EXPECT_EQ(held_at_11, 2 * (size_t)N_H2_SRV_MAX_BODY + 10) << "only 5's and 7's bodies and 11's are still held";
    std::vector<uint32_t> resets;
    for (const Frame &f : parse_frames(c.pipe.written))
        if (f.type == N_H2_RST_STREAM) {
            EXPECT_EQ(f.payload, be32(N_H2_ENHANCE_YOUR_CALM));
            resets.push_back(f.sid);
        }
    EXPECT_EQ(resets, (std::vector<uint32_t>{9, 1}));
}

/* Each script ends the handshake or the run with -1 and its exact text,
 * logged once, and no GOAWAY: the caller chooses the code. */
TEST(Http2Server, ConnectionErrors) {
    const std::string open1 = frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 1, get_block());
    struct Case {
        std::string client; /* after the preface and SETTINGS, unless raw */
        bool raw;
        const char *text;
    } cases[] = {
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r!", true, "HTTP/2: bad client connection preface"},
        {"PRI * HTTP", true, "HTTP/2: connection closed before the preface"},
        {PREFACE + frame(N_H2_PING, 0, 0, "12345678"), true, "HTTP/2: the first client frame was not a SETTINGS"},
        {PREFACE, true, "HTTP/2: connection closed before the client SETTINGS"},
        {PREFACE + frame(N_H2_SETTINGS, 0, 0, unhex("0004 80000000")), true,
         "HTTP/2: SETTINGS_INITIAL_WINDOW_SIZE out of range"},
        {frame(N_H2_HEADERS, 0, 1, "\x82") + frame(N_H2_DATA, 0, 1, "x"), false,
         "HTTP/2: frame interleaved inside a header block"},
        {frame(N_H2_CONTINUATION, N_H2_FLAG_END_HEADERS, 1, "\x82"), false, "HTTP/2: CONTINUATION on the wrong stream"},
        {frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 2, get_block()), false, "HTTP/2: HEADERS on an invalid stream id"},
        {frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 3, get_block()) + open1, false,
         "HTTP/2: HEADERS reopening a closed stream"},
        {frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_PADDED, 1, "\x05\x82"), false,
         "HTTP/2: bad HEADERS padding or priority"},
        {open1 + frame(N_H2_DATA, N_H2_FLAG_PADDED, 1, ""), false, "HTTP/2: bad padded DATA"},
        {open1 + frame(N_H2_DATA, N_H2_FLAG_PADDED, 1, "\x02x"), false, "HTTP/2: DATA padding too large"},
        {frame(N_H2_PING, 0, 0, "1234567"), false, "HTTP/2: malformed PING"},
        {frame(N_H2_WINDOW_UPDATE, 0, 0, "\x00\x00\x01"), false, "HTTP/2: malformed WINDOW_UPDATE"},
        {frame(N_H2_PUSH_PROMISE, N_H2_FLAG_END_HEADERS, 1, be32(2) + "\x82"), false,
         "HTTP/2: PUSH_PROMISE from a client"},
        {frame(N_H2_SETTINGS, 0, 0, unhex("0004 80000000")), false,
         "HTTP/2: SETTINGS_INITIAL_WINDOW_SIZE out of range"},
        {frame(N_H2_SETTINGS, 0, 0, "12345"), false, "HTTP/2: malformed SETTINGS"},
        {unhex("004001 00 00 00000001"), false, "HTTP/2: frame exceeds the maximum frame size"},
        {frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 1, "\x80"), false, "HTTP/2: HPACK decode failed"},
        {frame(N_H2_HEADERS, 0, 1, std::string(16384, '\x82')) + frame(N_H2_CONTINUATION, 0, 1, std::string(16384, '\x82')) +
             frame(N_H2_CONTINUATION, 0, 1, std::string(16384, '\x82')) +
             frame(N_H2_CONTINUATION, 0, 1, std::string(16384, '\x82')) + frame(N_H2_CONTINUATION, 0, 1, "\x82"),
         false, "HTTP/2: header block too large"},
    };
    for (const Case &k : cases) {
        Pipe pipe;
        if (k.raw)
            pipe.add(k.client);
        else
            pipe.add(PREFACE + frame(N_H2_SETTINGS, 0, 0, "") + k.client);
        N_H2_SERVER *s = n_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
        LogCapture cap(LOG_ERR);
        int rc = n_http2_server_handshake(s);
        size_t after_handshake = pipe.written.size();
        if (rc == 0) rc = n_http2_server_run(s, [](void *, N_H2_SERVER *, const N_H2_REQUEST *) { return 0; }, nullptr);
        EXPECT_EQ(rc, -1) << k.text;
        EXPECT_STREQ(n_http2_server_error(s), k.text);
        EXPECT_EQ(cap.count(k.text), 1u) << k.text;
        for (const Frame &f : parse_frames(pipe.written.substr(after_handshake)))
            EXPECT_NE(f.type, N_H2_GOAWAY) << k.text;
        EXPECT_EQ(n_http2_server_run(s, [](void *, N_H2_SERVER *, const N_H2_REQUEST *) { return 0; }, nullptr), -1)
            << "a broken connection serves nothing more";
        n_http2_server_free(&s);
    }
}

TEST(Http2Server, CallbackStopAndGoneStream) {
    Conn c;
    c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 1, get_block()) +
               frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 3, get_block()));
    int gone = 0;
    ASSERT_EQ(c.handshake(), 0);
    int rc = n_http2_server_run(
        c.s,
        [](void *u, N_H2_SERVER *s, const N_H2_REQUEST *) {
            N_H2_HEADER h = {(char *)":status", (char *)"204"};
            *static_cast<int *>(u) = n_http2_server_respond(s, 99, &h, 1, nullptr, 0);
            return 1;
        },
        &gone);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(gone, -1);
    EXPECT_STREQ(n_http2_server_error(c.s), "HTTP/2: response for a stream that is gone");
    EXPECT_EQ(n_http2_server_request_count(c.s), 1u);
    std::vector<Frame> f = parse_frames(c.pipe.written);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, N_H2_GOAWAY);
    EXPECT_EQ(f[0].payload, be32(1) + be32(0)) << "stream 3 was still unread when 1 stopped the run";
}

/* A peer that leaves without GOAWAY (the usual way of curl and h2load) is
 * logged at DEBUG: after its end of stream our GOAWAY cannot go out, and a
 * write it refuses mid-response says only that it has gone. */
TEST(Http2Server, PeerClosingWithoutGoawayIsNoError) {
    struct Case {
        const char *name;
        bool respond; /* the handler answers; else the peer is gone before it can */
        int rc;
    } cases[] = {{"closed after its answer", true, 0}, {"gone before the answer", false, -1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Conn c;
        c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, get_block()));
        c.pipe.gone_at_end = true;
        bool respond = k.respond;
        c.handler = [&](N_H2_SERVER *s, const N_H2_REQUEST *r) {
            if (respond) c.pipe.gone_at_end = false;
            respond_text(s, r->stream_id, "hi");
            c.pipe.gone_at_end = true;
        };
        LogCapture cap(LOG_DEBUG);
        ASSERT_EQ(c.handshake(), 0);
        EXPECT_EQ(c.run(), k.rc);
        EXPECT_TRUE(cap.errors().empty()) << cap.text();
        EXPECT_TRUE(cap.contains("HTTP/2: write failed (the peer closed)")) << cap.text();
    }
}

/* The bomb: one 4000-byte table entry named over and over, a few bytes per
 * field, on 128 streams that never end. A list past the limit is answered
 * 431 and dropped; lists under it are held only up to the connection's
 * budget, past which streams are refused. What is held stays bounded. */
TEST(Http2Server, HeaderListBombIsRefusedAndNotHeld) {
    std::string insert = std::string("\x40\x06x-bomb") + "\x7f" + "\xa1\x1e" + std::string(4000, 'v');
    struct Case {
        const char *name;
        size_t refs;      /* fields naming the entry, per stream */
        size_t limit;     /* the list limit set, 0 for the default */
        size_t answered;  /* streams answered 431 */
        bool refused;     /* some stream refused for the connection's budget */
    } cases[] = {
        {"124 refs a stream, default limit", 124, 0, 128, false},
        {"15 refs a stream, just under the limit", 15, 0, 0, true},
        {"one ref, a 1 KiB limit", 1, 1024, 128, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Conn c;
        if (k.limit) {
            ASSERT_EQ(n_http2_server_set_max_header_list(c.s, k.limit), 0);
        }
        for (uint32_t i = 0; i < N_H2_SRV_MAX_STREAMS; i++) {
            std::string block = (i == 0 ? insert : "") + std::string(k.refs, '\xbe');
            c.pipe.add(frame(N_H2_HEADERS, N_H2_FLAG_END_HEADERS, 1 + 2 * i, block));
        }
        ASSERT_EQ(c.handshake(), 0);
        EXPECT_EQ(n_http2_server_set_max_header_list(c.s, 4096), -1) << "fixed once advertised";
        EXPECT_EQ(c.run(), 0);
        EXPECT_TRUE(c.delivered.empty());
        EXPECT_LE(n_http2_server_headers_held_peak(c.s), (size_t)N_H2_SRV_MAX_HEADERS_HELD);
        EXPECT_LT(n_http2_server_headers_held_peak(c.s), (size_t)8 << 20);
        size_t answered = 0, refused = 0;
        for (const Frame &f : parse_frames(c.pipe.written)) {
            if (f.type == N_H2_HEADERS && f.payload == unhex("00 07") + ":status" + unhex("03") + "431") answered++;
            if (f.type == N_H2_RST_STREAM && f.payload == be32(N_H2_REFUSED_STREAM)) refused++;
        }
        EXPECT_EQ(answered, k.answered);
        EXPECT_EQ(refused > 0, k.refused) << refused;
    }
}

/* With deadlines, a peer that says nothing or never opens its window ends
 * the connection in order instead of holding its thread: each case's wait
 * never becomes ready, so the deadline (1 ms) passes. */
TEST(Http2Server, DeadlinesEndSilentAndStalledPeers) {
    struct Case {
        const char *name;
        std::string after_handshake; /* the client's bytes once its SETTINGS is read */
        bool silent_from_start;      /* not even a preface */
        bool full;                   /* the socket takes nothing after the script */
        int rc;
        const char *error;
        int goaway_code; /* the last frame's GOAWAY code, -1 for no GOAWAY */
    } cases[] = {
        {"silent before its preface", "", true, false, -1, "HTTP/2: the peer was idle too long", -1},
        {"idle after its SETTINGS", "", false, false, 0, nullptr, N_H2_NO_ERROR},
        {"zero window", frame(N_H2_SETTINGS, 0, 0, unhex("0004 00000000")) +
                            frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, get_block()),
         false, false, -1, "HTTP/2: the peer never reopened the send window", N_H2_ENHANCE_YOUR_CALM},
        {"socket never drains", frame(N_H2_HEADERS, N_H2_FLAG_END_STREAM | N_H2_FLAG_END_HEADERS, 1, get_block()),
         false, true, -1, "HTTP/2: write stalled", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Conn c;
        if (k.silent_from_start) c.pipe.script.clear();
        if (!k.after_handshake.empty()) c.pipe.add(k.after_handshake);
        c.pipe.quiet_at_end = true;
        c.pipe.full_at_end = k.full;
        c.handler = [](N_H2_SERVER *s, const N_H2_REQUEST *r) { respond_text(s, r->stream_id, "0123456789"); };
        ASSERT_EQ(n_http2_server_set_deadlines(c.s, Pipe::never_ready, 1, 1), 0);
        LogCapture cap(LOG_ERR);
        int rc = c.handshake();
        if (rc == 0) rc = c.run();
        EXPECT_EQ(rc, k.rc);
        if (k.error) {
            EXPECT_STREQ(n_http2_server_error(c.s), k.error);
        }
        EXPECT_TRUE(cap.errors().empty()) << cap.text();
        std::vector<Frame> f = parse_frames(c.pipe.written);
        if (k.goaway_code < 0) {
            EXPECT_TRUE(f.empty() || f.back().type != N_H2_GOAWAY);
        } else {
            ASSERT_FALSE(f.empty());
            EXPECT_EQ(f.back().type, N_H2_GOAWAY);
            EXPECT_EQ(f.back().payload.substr(4), be32((uint32_t)k.goaway_code));
        }
    }
    Conn c;
    EXPECT_EQ(n_http2_server_set_deadlines(c.s, nullptr, 1, 1), -1);
    EXPECT_EQ(n_http2_server_set_deadlines(c.s, Pipe::never_ready, -1, 1), -1);
}

}  // namespace
