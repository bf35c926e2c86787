/* The event-stream client: the stream's edge cases as a table of bodies
 * served by our mock server, a 404 that says "200" only in its head, the
 * event data cap, TLS from openssl s_server -WWW, the stop flag against a
 * silent scripted peer, and descriptors above 1023. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_sse.h"
#include "web_client_peers.h"
#include "net_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

/* "event|id|retry|data" of every event, "-" for an absent text. */
struct Collected {
    // Rows stand in callback order, so comparing the whole vector checks the number and the order
    // of events along with their texts.
    std::vector<std::string> events;
};

// A text that is present but empty gives "", not "-": the body "data\n\n" is recorded as "-|-|0|",
// with nothing after the last bar. The length comes from written, so a NUL inside the text would
// be kept.
std::string text_or_dash(const N_STR *s) { return s ? std::string(s->data, s->written) : "-"; }

// The texts are copied into strings while the callback runs, so nothing in the event has to
// outlive it. The connection is not used, which lets the parser test below pass nullptr for it.
void collect(N_SSE_EVENT *ev, N_SSE_CONN *, void *user) {
    static_cast<Collected *>(user)->events.push_back(text_or_dash(ev->event) + "|" + text_or_dash(ev->id) + "|" +
                                                     std::to_string(ev->retry) + "|" + text_or_dash(ev->data));
}

/* The mock answers every request with status and body as an event stream. */
MockFn stream_of(int status, const std::string &body) {
    // status and body are captured by value because the handler runs after stream_of has returned,
    // when a temporary passed as body is gone.
    return [status, body](N_HTTP_REQUEST *, N_HTTP_RESPONSE *resp) {
        resp->status_code = status;
        snprintf(resp->content_type, sizeof(resp->content_type), "text/event-stream");
        resp->body = body_of(body);
    };
}

/* Streams from a mock serving body; the events seen, and whether the
 * connection came back. */
std::vector<std::string> stream_events(const std::string &body, bool *returned = nullptr) {
    MockRun mock(stream_of(200, body));
    EXPECT_TRUE(mock.ok());
    Collected got;
    // The call returns only once the stream has ended, and the callbacks run inside it. got is
    // therefore complete on return and may live on this stack frame.
    N_SSE_CONN *c = n_sse_connect("127.0.0.1", mock.port().c_str(), "/events", 0, "vaskoro-test/1 (x)", collect, &got);
    // The flag is needed because some bodies are expected to give no events, and a failed
    // connection would leave the same empty list.
    if (returned) *returned = c != nullptr;
    n_sse_conn_free(&c);
    return got.events;
}

TEST(SseStream, EdgeCasesOfTheLineAndEventMachine) {
    struct Case {
        const char *name;
        std::string body;
        std::vector<std::string> events;
    };
    // The line is 6 bytes of "data: " and 9,994 of text. The parser keeps 8,191 bytes of it, so
    // 8,191 - 6 = 8,185 x remain in the event, and the rest of the line is dropped without
    // becoming a line of its own.
    const std::string long_line = "data: " + std::string(9994, 'x') + "\n\n"; /* 10,000 bytes */
    // The name of an event survives a blank line that has no data before it, while id and retry
    // are back to absent and 0 for the event after a dispatch. The byte order mark is a separate
    // literal in front of "data" because the letters d and a are hex digits and would be read as
    // part of the \xBF escape.
    const std::vector<Case> cases = {
        {"two data lines join with LF", "data: a\ndata: b\n\n", {"-|-|0|a\nb"}},
        {"CR LF line ends", "data:x\r\n\r\n", {"-|-|0|x"}},
        {"a name without data waits for the data", "event: ping\n\ndata: 1\n\n", {"ping|-|0|1"}},
        {"retry and id, cleared after the callback", "retry: 3000\nid: 7\ndata: z\n\ndata: w\n\n",
         {"-|7|3000|z", "-|-|0|w"}},
        {"a comment dispatches nothing", ": keep-alive\n\n", {}},
        {"an empty data line is an event", "data\n\n", {"-|-|0|"}},
        {"a line keeps its first 8,191 bytes", long_line, {"-|-|0|" + std::string(8191 - 6, 'x')}},
        {"no blank line at the end: nothing", "data: lost\n", {}},
        {"a byte order mark at the start is skipped", "\xEF\xBB\xBF" "data: x\n\n", {"-|-|0|x"}},
        {"a byte order mark later is text", "data: \xEF\xBB\xBF\n\n", {"-|-|0|\xEF\xBB\xBF"}},
        {"a lone CR ends a line", "data: a\rdata: b\r\rdata: c\r\n\r\n", {"-|-|0|a\nb", "-|-|0|c"}},
    };
    for (const Case &c : cases) {
        // The trace also labels failures raised inside stream_events, which cannot tell by itself
        // which row it is serving.
        SCOPED_TRACE(c.name);
        bool returned = false;
        EXPECT_EQ(c.events, stream_events(c.body, &returned));
        EXPECT_TRUE(returned);
    }
}

/* The pieces a stream arrives in do not change its events: a CR at the end
 * of one read and the LF that starts the next are one line end, and a byte
 * order mark cut between reads is still skipped (and a cut prefix of one
 * that is not a mark is still text). */
TEST(SseStream, LineEndsAndTheMarkCutBetweenReads) {
    // This test feeds the parser directly, since a socket gives no promise about where one read
    // ends and the next begins.
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<std::string> events;
    };
    // In the first row, counting the CR and the LF as two line ends would make a blank line after
    // "a" and give two events instead of one "a\nb". Half a mark glued to "data: y" makes a field
    // name that is not "data", so no event comes. With a line end after it, the stray bytes are a
    // line of their own and "data: y" is read normally.
    const std::vector<Case> cases = {
        {"CR | LF", {"data: a\r", "\ndata: b\n\n"}, {"-|-|0|a\nb"}},
        {"CR | CR", {"data: a\r", "\r"}, {"-|-|0|a"}},
        {"mark cut", {"\xEF", "\xBB", "\xBF" "data: x\n\n"}, {"-|-|0|x"}},
        {"half a mark is text", {"\xEF\xBB", "data: y\n\n"}, {}},
        {"half a mark, then a line", {"\xEF\xBB", "\ndata: y\n\n"}, {"-|-|0|y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // malloc leaves the bytes of the struct unset, so init has to come before the first feed.
        // The clean call takes the struct and so has to come before free.
        _N_SSE_PARSER *p = static_cast<_N_SSE_PARSER *>(malloc(sizeof(_N_SSE_PARSER)));
        _n_sse_parser_init(p, 0);
        Collected got;
        // The parser's callback has no connection argument, so this adapter fills that place with
        // nullptr to reuse collect.
        auto dispatch = [](N_SSE_EVENT *ev, void *user) { collect(ev, nullptr, user); };
        // One parser takes all the pieces of a row, so whatever it remembers of a cut line end or
        // mark must survive from one feed to the next.
        for (const std::string &piece : c.pieces) EXPECT_TRUE(_n_sse_parser_feed(p, piece.data(), piece.size(), dispatch, &got));
        EXPECT_EQ(c.events, got.events);
        _n_sse_parser_clean(p);
        free(p);
    }
}

/* A chunked answer (the way a server streams when it knows no length) is
 * taken apart before the line machine sees it: an event split over chunks
 * arrives whole, and the last chunk ends the stream while the peer still
 * holds the connection open. A malformed size line ends the stream, the
 * events before it delivered. */
TEST(SseStream, AChunkedStreamIsDecoded) {
    PortPeer peer(scripted("sse-chunked"));
    ASSERT_TRUE(peer.ok()) << peer.err();
    Collected got;
    // The capture has to exist before the first connect to see the lines logged during it. It also
    // serves the second half of the test.
    LogCapture log;
    N_SSE_CONN *c = n_sse_connect("127.0.0.1", peer.port().c_str(), "/", 0, nullptr, collect, &got);
    ASSERT_NE(nullptr, c);
    // This line shows that the last chunk ended the stream, and not a close by the peer, which
    // would have delivered the same three events.
    EXPECT_TRUE(log.has("n_sse_connect: last chunk received"));
    n_sse_conn_free(&c);
    EXPECT_EQ((std::vector<std::string>{"-|-|0|hello", "e|-|0|split event", "-|-|0|end"}), got.events);
    // The wait stands after the free because the peer keeps its side open: our end has to go away
    // before it can report the close.
    EXPECT_FALSE(peer.wait_for("CLOSED").empty());

    PortPeer bad(scripted("sse-chunked-bad"));
    ASSERT_TRUE(bad.ok()) << bad.err();
    Collected some;
    c = n_sse_connect("127.0.0.1", bad.port().c_str(), "/", 0, nullptr, collect, &some);
    // A malformed stream still gives a connection, which the caller must free. A non-null result
    // says that the stream started, not that it ended well.
    ASSERT_NE(nullptr, c);
    n_sse_conn_free(&c);
    EXPECT_EQ(std::vector<std::string>{"-|-|0|whole"}, some.events);
    EXPECT_TRUE(log.has("n_sse_connect: malformed chunked stream from 127.0.0.1:" + bad.port() + ", stream ended"));
}

/* The chunk decoder alone: sizes, extensions, line ends and refusals, fed
 * whole and a byte at a time alike. */
TEST(SseStream, ChunkDecoderByTable) {
    struct Case {
        const char *name;
        std::string in;
        // 1 asks for more input, 0 means the last chunk and its trailers are complete, and -1
        // refuses the input.
        int result;
        // The bytes decoded before the result count even on refusal: "1\r\nzz\r\n" delivers the
        // "z" its size announced, then fails because a second z stands where the line end belongs.
        std::string out;
    };
    // Sizes are hexadecimal, so "00A" announces ten bytes. The row of sixteen digits has the value
    // 1 and is refused all the same: the number of digits is limited, not only the value. The word
    // "after" behind the trailers must never reach the output.
    const std::vector<Case> cases = {
        {"two chunks and the end", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0, "abcde"},
        {"capitals, leading zeros, an extension", "00A;x=\"y\"\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},
        {"space before the line end", "1 \r\nz\r\n", 1, "z"},
        {"bare LF line ends", "1\nz\n0\n\n", 0, "z"},
        {"trailers", "1\r\nz\r\n0\r\nA: b\r\nC: d\r\n\r\nafter", 0, "z"},
        {"still going", "4\r\nab", 1, "ab"},
        {"no digits", "\r\nab", -1, ""},
        {"not hex", "g\r\n", -1, ""},
        {"sixteen digits", "0000000000000001\r\nz\r\n", -1, ""},
        {"no line end after the data", "1\r\nzz\r\n", -1, "z"},
        {"an endless extension", "1;" + std::string(5000, 'x'), -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a step of 1 a size line such as "00A" arrives over several calls, so d has to carry
        // the position within it. The cast gives both values of the list the same type.
        for (size_t step : {c.in.size(), (size_t)1}) {
            _N_SSE_DECHUNK d;
            _n_sse_dechunk_init(&d);
            std::string out;
            int r = 1;
            // Feeding stops at the first result other than 1, so the decoder is not called again
            // after an end or a refusal.
            for (size_t i = 0; i < c.in.size() && r == 1; i += step) {
                std::string piece = c.in.substr(i, step);
                size_t n = 0;
                // Input and output are the same buffer. The decoder may do this only as long as it
                // never writes past what it has already read, and n tells how many bytes at the
                // front are output.
                r = _n_sse_dechunk(&d, piece.data(), piece.size(), &piece[0], &n);
                out.append(piece.data(), n);
            }
            EXPECT_EQ(c.result, r) << step;
            EXPECT_EQ(c.out, out) << step;
        }
    }
}

TEST(SseStream, AnEventOverTheDataCapIsDroppedAndTheNextArrives) {
    std::string body;
    // Each line is 6 + 8,000 + 1 = 8,007 bytes, under the 8,191 kept of a line, so only the cap on
    // the whole event can act here. The spare 16,000 in the loop below makes up for the "data: "
    // prefixes, which count in body but not in the event's data: 133 lines give 1,064,132 bytes of
    // data.
    const std::string line = "data: " + std::string(8000, 'y') + "\n";
    while (body.size() < N_SSE_MAX_EVENT_DATA + 16000) body += line;
    // The leading LF is the blank line that closes the oversized event. Without it "next" would be
    // one more line of that event and be dropped with it.
    body += "\ndata: next\n\n";
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(std::vector<std::string>{"-|-|0|next"}, stream_events(body));
    // Several lines arrive past the cap, yet the warning comes once for the event and not once a
    // line.
    EXPECT_EQ(1u, log.count("n_sse_connect: event data over 1048576 bytes, event dropped"));
}

TEST(SseStream, OnlyAStatusLineOfTwoHundredStartsAStream) {
    /* "200" stands in the head, as the body's length, of a 404 */
    MockRun mock(stream_of(404, std::string(200, 'n')));
    ASSERT_TRUE(mock.ok());
    Collected got;
    LogCapture log;
    EXPECT_EQ(nullptr, n_sse_connect("127.0.0.1", mock.port().c_str(), "/", 0, nullptr, collect, &got));
    EXPECT_TRUE(log.has("n_sse_connect: server did not return 200: HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(got.events.empty());
}

TEST(SseStream, RequestTextIsCheckedAndSentAsIs) {
    std::string seen;
    MockRun mock([&](N_HTTP_REQUEST *req, N_HTTP_RESPONSE *resp) {
        seen = std::string(req->method) + " " + req->path + "?" + req->query;
        list_foreach(node, req->headers) seen += "\n" + std::string((const char *)node->ptr);
        resp->status_code = 200;
        resp->body = body_of("data: ok\n\n");
    });
    ASSERT_TRUE(mock.ok());
    Collected got;
    N_SSE_CONN *c = n_sse_connect("127.0.0.1", mock.port().c_str(), "/s?x=1", 0, "agent 1.0", collect, &got);
    ASSERT_NE(nullptr, c);
    n_sse_conn_free(&c);
    // The mock is stopped before seen is read, so the handler can no longer be writing to it.
    mock.stop();
    // The comparison fixes the order of the headers as well as their values, so adding or moving a
    // header in the client changes this string.
    EXPECT_EQ("GET /s?x=1\nHost: 127.0.0.1\nAccept: text/event-stream\nCache-Control: no-cache\n"
              "Connection: keep-alive\nUser-Agent: agent 1.0",
              seen);
    LogCapture log;
    // A CR LF in the path or the agent would start a new header line in the request. The third
    // call shows that a space in the host is refused by the same check. All three must fail before
    // any connection is tried, which the last expectation reads from the log.
    EXPECT_EQ(nullptr, n_sse_connect("127.0.0.1", "1", "/a\r\nX: 1", 0, nullptr, collect, &got));
    EXPECT_EQ(nullptr, n_sse_connect("127.0.0.1", "1", "/", 0, "a\r\nX-Evil: 1", collect, &got));
    EXPECT_EQ(nullptr, n_sse_connect("bad host", "1", "/", 0, nullptr, collect, &got));
    EXPECT_EQ(3u, log.count("n_sse_connect: host, port, path or user agent holding a control byte, refused"));
    EXPECT_FALSE(log.contains("netw_connect"));
}

TEST(SseStream, TlsFromOpensslServerDeliversTheFilesEvents) {
    TestCerts certs;
    TrustCa trust(certs.ca().cert_file);
    TempWorkdir wd;
    // The file is written before the server starts because -WWW serves files relative to the
    // server's working directory.
    TempWorkdir::write("events.txt", "event: a\ndata: 1\n\nid: 2\ndata: two\n\n");
    // Port 0 lets the system choose a free port, which is read from the ACCEPT line below. With
    // -naccept 1 the server ends after one connection.
    BackgroundTool server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certs.server().cert_file, "-key",
                           certs.server().key_file, "-naccept", "1", "-WWW"});
    std::string out = server.wait_for_output("ACCEPT 127.0.0.1:");
    ASSERT_FALSE(out.empty()) << server.err();
    std::string port = out.substr(out.find("ACCEPT 127.0.0.1:") + 17);
    port = port.substr(0, port.find('\n'));
    Collected got;
    N_SSE_CONN *c = n_sse_connect("localhost", port.c_str(), "/events.txt", 1, nullptr, collect, &got);
    ASSERT_NE(nullptr, c);
    // This reads through c and so stands before the free. It shows that the events came over TLS.
    EXPECT_EQ(NETW_ENCRYPT_OPENSSL, c->netw->crypto_algo);
    n_sse_conn_free(&c);
    EXPECT_EQ((std::vector<std::string>{"a|-|0|1", "-|2|0|two"}), got.events);
}

struct StopCtx {
    // The stream's thread stores the pointer and the test's thread polls it, so it has to be
    // atomic.
    std::atomic<N_SSE_CONN *> conn{nullptr};
};

void remember_conn(N_SSE_EVENT *, N_SSE_CONN *conn, void *user) { static_cast<StopCtx *>(user)->conn.store(conn); }

TEST(SseStream, TheStopFlagEndsASilentStreamWithinAboutHalfASecond) {
    PortPeer peer(scripted("sse-silent"));
    ASSERT_TRUE(peer.ok()) << peer.err();
    StopCtx ctx;
    std::atomic<N_SSE_CONN *> result{nullptr};
    std::atomic<bool> ended{false};
    Clock::time_point end_at;
    // n_sse_connect blocks until the stream ends, so it needs its own thread for this one to be
    // able to stop it. end_at needs no atomic: it is read only after the join.
    std::thread t([&] {
        result.store(n_sse_connect("127.0.0.1", peer.port().c_str(), "/", 0, nullptr, remember_conn, &ctx));
        end_at = Clock::now();
        ended.store(true);
    });
    /* the first event hands us the connection; the peer then stays silent */
    auto until = Clock::now() + std::chrono::seconds(60);
    while (!ctx.conn.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(nullptr, ctx.conn.load());
    // The clock is read before the stop call, so the measured time includes the call itself.
    auto stop_at = Clock::now();
    n_sse_stop(ctx.conn.load());
    t.join();
    double secs = std::chrono::duration<double>(end_at - stop_at).count();
    // The flag may be set just after a poll has begun, so one full poll interval can pass before
    // it is seen. k_late_sec is the allowance on top.
    EXPECT_LT(secs, N_SSE_POLL_MSEC / 1000.0 + k_late_sec) << "the stream took " << secs << " s to see the stop flag";
    N_SSE_CONN *c = result.load();
    // The callback and the caller get the same object, so one free is enough.
    EXPECT_EQ(ctx.conn.load(), c);
    n_sse_conn_free(&c);
}

TEST(SseStream, DescriptorsAboveTenTwentyThreeWork) {
    struct rlimit rl;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    if (rl.rlim_cur < 2048) {
        // The soft limit is raised to 2,048, or to the hard limit where that is lower, since an
        // ordinary process may not go beyond it.
        rl.rlim_cur = rl.rlim_max < 2048 ? rl.rlim_max : 2048;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
    }
    ASSERT_GE(rl.rlim_cur, 1200u);
    std::vector<int> held;
    // open gives the lowest free number, so this loop fills the gaps below 1,100 and later sockets
    // land above 1,023, the highest number an fd_set can hold.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = open("/dev/null", O_RDONLY))
        held.push_back(fd);
    MockRun mock(stream_of(200, "data: high\n\n"));
    ASSERT_TRUE(mock.ok());
    struct Seen {
        Collected got;
        // The -1 makes the check at the end fail if the callback never ran.
        int fd = -1;
    } seen;
    auto cb = [](N_SSE_EVENT *ev, N_SSE_CONN *conn, void *user) {
        Seen *s = static_cast<Seen *>(user);
        s->fd = conn->netw->link.sock;
        collect(ev, conn, &s->got);
    };
    N_SSE_CONN *c = n_sse_connect("127.0.0.1", mock.port().c_str(), "/", 0, nullptr, cb, &seen);
    // This does not abort the test on failure, so the held descriptors are still closed below.
    EXPECT_NE(nullptr, c);
    n_sse_conn_free(&c);
    mock.stop();
    for (int fd : held) close(fd);
    EXPECT_GT(seen.fd, 1023);
    EXPECT_EQ(std::vector<std::string>{"-|-|0|high"}, seen.got.events);
}

}  // namespace
