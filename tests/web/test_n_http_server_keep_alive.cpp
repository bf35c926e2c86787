/* The HTTP/1.x server's kept-alive connections over raw loopback sockets:
 * pipelined requests answered in order, the next head of a kept connection
 * served while workers are held or trickled without holding one, the
 * version, header and request limit that decide a close, a pipelined close
 * that delivers every answer written, and unread bodies. Each test waits for
 * the event it checks (a reply read, a counter moved, a handler entered),
 * never for a guessed time. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http_server_fixture.h"
#include "net_fixtures.h"
#include "vaskoro/n_http_server.h"

namespace {

TEST(HttpServerKeepAlive, PipelinedRequestsAnsweredInOrderOnOneConnection) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send(get("/first") + get("/second")));
    Reply a = c.next_reply();
    Reply b = c.next_reply();
    EXPECT_EQ(a.body, "served /first");
    EXPECT_EQ(b.body, "served /second");
    EXPECT_EQ(a.header("Connection"), "<none>");
    EXPECT_EQ(b.header("Connection"), "<none>");
    ASSERT_TRUE(c.send(get("/third")));
    EXPECT_EQ(c.next_reply().body, "served /third");
    EXPECT_EQ(s.stats().accepted, 1u);
}

/* Asks for path on c and expects its answer; c stays open. */
void expect_served(Client &c, const std::string &path) {
    ASSERT_TRUE(c.send(get(path)));
    EXPECT_EQ(c.next_reply().body, "served " + path);
}

/* Kept-alive connections whose next heads come while every awake worker
 * is held by a long request are still served, by the sleeping workers:
 * the held request here ends only once the other connection's second
 * answer has arrived, so a server that left that head to the held worker
 * would never answer either. */
TEST(HttpServerKeepAlive, NextHeadServedWhileTheAwakeWorkerIsHeld) {
    Gate held;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        if (strcmp(req->path, "/hold") == 0) held.pass();
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client kept(s.port());
    expect_served(kept, "/k1");
    Client holder(s.port());
    ASSERT_TRUE(holder.send(get("/hold")));
    ASSERT_TRUE(held.wait_entered(1));
    for (int i = 2; i <= 4; i++) expect_served(kept, "/k" + std::to_string(i));
    held.release();
    EXPECT_EQ(holder.next_reply().body, "served /hold");
}

/* A kept-alive connection that begins its next head and stops waits for
 * the rest without holding the one worker: another client is answered
 * meanwhile, and the head, once whole, is answered with its first bytes. */
TEST(HttpServerKeepAlive, NextHeadBegunWaitsWithoutHoldingTheWorker) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client kept(s.port());
    expect_served(kept, "/first");
    const std::string next = get("/second-of-the-kept-one");
    ASSERT_TRUE(kept.send(next.substr(0, 20)));
    for (int i = 0; i < 3; i++) {
        Client other(s.port());
        ASSERT_TRUE(other.send(get("/other" + std::to_string(i), "Connection: close\r\n")));
        EXPECT_EQ(other.next_reply().body, "served /other" + std::to_string(i));
    }
    ASSERT_TRUE(kept.send(next.substr(20)));
    EXPECT_EQ(kept.next_reply().body, "served /second-of-the-kept-one");
}

/* One kept-alive client asking on one connection, one request after the
 * other, at most `most` times; odd ones send each head in two pieces (a
 * head begun waits for its rest with the bytes already read). Each answer
 * must be its own request's, whole. A connection that ends before its
 * answer is a request lost, unless the server had been told to stop first
 * (`stopping`); one the server never closes after its stop is a fault too.
 * The answers it got; *fault says what went wrong, empty when nothing did. */
uint64_t ask_in_turn(const std::string &port, int k, int most, const std::atomic<bool> &stopping,
                     std::string *fault) {
    Client c(port);
    uint64_t answers = 0;
    bool ended = false; /* by the server: a close announced, or after the stop */
    for (int i = 0; i < most && !ended; i++) {
        std::string path = "/c" + std::to_string(k) + "/" + std::to_string(i);
        std::string req = get(path);
        size_t cut = k % 2 ? req.size() / 2 : 0;
        Reply r;
        if ((!cut || c.send(req.substr(0, cut))) && c.send(req.substr(cut))) r = c.next_reply();
        if (!r.complete) {
            /* the end seen first, the flag read after: an end the stop
             * caused is seen after the flag was set */
            if (!stopping.load()) {
                *fault = "request " + std::to_string(i) + " got no answer before the stop";
                return answers;
            }
            break;
        }
        if (r.body != "served " + path) {
            *fault = "answer " + std::to_string(i) + " was \"" + r.body + "\"";
            return answers;
        }
        answers++;
        ended = r.header("Connection") == "close";
    }
    if (!ended && !stopping.load()) return answers; /* done asking: the client leaves */
    End how;
    std::string left = c.rest(&how);
    if (!left.empty()) *fault = "a partial answer: \"" + left + "\"";
    if (how == End::Timeout) *fault = "never closed";
    return answers;
}

/* Many kept-alive connections on two workers, each asking again as soon as
 * it has its answer, and a stop while they do: every connection gets its
 * answers in order, each one whole, none ends without the answer to a
 * request it sent before the stop, and every request the server counts as
 * answered reached its client; then each connection ends. */
TEST(HttpServerKeepAlive, ManyConnectionsOnFewWorkersLoseNoAnswerAtStop) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const int conns = 16;
    const int most = 100000; /* a bound: the stop ends every loop long before */
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> answers{0};
    std::vector<std::string> faults(conns);
    std::vector<std::thread> clients;
    for (int k = 0; k < conns; k++)
        clients.emplace_back([&, k] { answers += ask_in_turn(s.port(), k, most, stopping, &faults[k]); });
    /* every connection taken (one still in the listener's backlog would
     * wait for the free), and many requests answered */
    ASSERT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) {
        return st.accepted == (uint64_t)conns && st.requests >= 20 * (uint64_t)conns;
    }));
    stopping.store(true);
    EXPECT_EQ(s.stop(), TRUE);
    for (auto &t : clients) t.join();
    for (int k = 0; k < conns; k++) EXPECT_EQ(faults[k], "") << "connection " << k;
    EXPECT_EQ(answers.load(), s.stats().requests);
    EXPECT_EQ(s.stats().accepted, (uint64_t)conns);
}

/* Four times as many kept-alive connections as the room's default share of
 * two or four workers, each asking 200 times in turn: however many of their
 * heads come at once, every request is answered on its own connection, none
 * is dropped for want of a place in the workers' queue. The room takes them
 * all (admission is not what this checks). */
TEST(HttpServerKeepAlive, SixtyFourConnectionsOnTwoOrFourWorkersGetEveryAnswer) {
    const int conns = 64;
    const int requests = 200;
    for (size_t workers : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        HandlerFn fn = echo_path;
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        cfg.workers = workers;
        cfg.max_waiting = 2 * conns;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        std::atomic<bool> stopping{false};
        std::atomic<uint64_t> answers{0};
        std::vector<std::string> faults(conns);
        std::vector<std::thread> clients;
        for (int k = 0; k < conns; k++)
            clients.emplace_back([&, k] { answers += ask_in_turn(s.port(), k, requests, stopping, &faults[k]); });
        for (auto &t : clients) t.join();
        for (int k = 0; k < conns; k++) EXPECT_EQ(faults[k], "") << "connection " << k;
        EXPECT_EQ(answers.load(), (uint64_t)conns * requests);
        /* counted once the answer is written: the last may still be counting */
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.requests == answers.load(); }))
            << "requests " << s.stats().requests;
        N_HTTP_SERVER_STATS st = s.stats();
        EXPECT_EQ(st.accepted, (uint64_t)conns);
        EXPECT_EQ(st.refused, 0u);
        EXPECT_EQ(st.timeouts, 0u);
    }
}

TEST(HttpServerKeepAlive, VersionsAndRequestLimitDecideTheClose) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.max_requests_per_conn = 3;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    /* HTTP/1.0 without keep-alive: one answer, then the end */
    Client old(s.port());
    ASSERT_TRUE(old.send("GET /old HTTP/1.0\r\n\r\n"));
    Reply r = old.next_reply();
    EXPECT_EQ(r.body, "served /old");
    EXPECT_EQ(r.header("Connection"), "close");
    End how;
    EXPECT_EQ(old.rest(&how), "");
    EXPECT_EQ(how, End::Eof);

    /* HTTP/1.0 asking for keep-alive stays open */
    Client kept(s.port());
    ASSERT_TRUE(kept.send("GET /k1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(kept.next_reply().header("Connection"), "keep-alive");
    ASSERT_TRUE(kept.send("GET /k2 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    EXPECT_EQ(kept.next_reply().body, "served /k2");

    /* HTTP/1.1: three answers, the third closes */
    Client c(s.port());
    for (int i = 1; i <= 3; i++) {
        ASSERT_TRUE(c.send(get("/n" + std::to_string(i))));
        Reply ri = c.next_reply();
        EXPECT_EQ(ri.body, "served /n" + std::to_string(i));
        EXPECT_EQ(ri.header("Connection"), i < 3 ? "<none>" : "close") << i;
    }
    EXPECT_EQ(c.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
}

/* Every answer written before a close reaches a client that pipelined more
 * than the server will answer. The client reads all but the last two
 * answers, then stops until the server has closed the connection: those
 * two (larger than the client's small receive buffer) still sit in the
 * server's socket, and a close that resets instead of lingering would
 * throw them away. */
TEST(HttpServerKeepAlive, PipelinedCloseDeliversEveryAnswerWritten) {
    struct Case {
        const char *name;
        std::string requests; /* everything the client pipelines */
        size_t answers;       /* replies expected before the end of stream */
        int last_status;
    };
    /* heads the size a browser sends, so what is left unanswered is more
     * than the server's read buffer holds: it waits in the socket */
    const std::string agent = "User-Agent: " + std::string(160, 'a') + "\r\n";
    std::string many, bad_in_middle, old;
    for (int i = 0; i < 1200; i++) many += get("/p" + std::to_string(i), agent);
    for (int i = 0; i < 5; i++) bad_in_middle += get("/b" + std::to_string(i), agent);
    bad_in_middle += "GET / HTTP/1.1\r\nHost: t\r\nBad Header\r\n\r\n";
    for (int i = 0; i < 1000; i++) bad_in_middle += get("/after" + std::to_string(i), agent);
    for (int i = 0; i < 1000; i++) old += "GET /old" + std::to_string(i) + " HTTP/1.0\r\n" + agent + "\r\n";
    const Case cases[] = {
        {"1200 pipelined GETs, limit 1000", many, 1000, 200},
        {"a 400 in the middle of a pipeline", bad_in_middle, 6, 400},
        {"HTTP/1.0 without keep-alive", old, 1, 200},
    };
    const std::string big(6000, 'b');
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *) { return text_reply(200, big); };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        cfg.max_requests_per_conn = 1000;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        Client c(s.port(), nullptr, 4096);
        std::thread sender([&] { c.send(k.requests); });
        size_t got = 0;
        Reply last;
        size_t early = k.answers > 2 ? k.answers - 2 : 0;
        while (got < early) {
            Reply r = c.next_reply();
            if (!r.complete) break;
            last = r;
            got++;
        }
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
        for (;;) {
            Reply r = c.next_reply();
            if (!r.complete) break;
            last = r;
            got++;
        }
        End how;
        std::string tail = c.rest(&how);
        sender.join();
        EXPECT_EQ(got, k.answers);
        EXPECT_EQ(last.status, k.last_status);
        EXPECT_EQ(last.header("Connection"), "close");
        EXPECT_EQ(tail, "");
        EXPECT_EQ(how, End::Eof) << "the connection was reset, not closed";
    }
}

/* A stream of two pieces. */
int two_pieces(void *, N_HTTP_STREAM *st) {
    return n_http_stream_write(st, "hello ", 6) && n_http_stream_write(st, "world", 5);
}

TEST(HttpServerKeepAlive, UnreadBodyAndOneZeroStreamEndTheConnection) {
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/stream") == 0) {
            N_HTTP_RESP *r = n_http_response_new(200);
            n_http_response_stream(r, two_pieces, NULL, NULL);
            return r;
        }
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    Client unread(s.port());
    ASSERT_TRUE(unread.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789"));
    Reply r = unread.next_reply();
    EXPECT_EQ(r.body, "served /x");
    EXPECT_EQ(r.header("Connection"), "close");
    /* the server lingers: it still takes what the client sends, then ends */
    EXPECT_TRUE(unread.send("more bytes nobody reads"));
    End how;
    EXPECT_EQ(unread.rest(&how), "");
    EXPECT_EQ(how, End::Eof);

    Client one_zero(s.port());
    ASSERT_TRUE(one_zero.send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::string bytes = one_zero.rest(&how);
    EXPECT_EQ(how, End::Eof);
    Reply st = parse_reply(bytes, true);
    EXPECT_EQ(st.body, "hello world");
    EXPECT_EQ(st.header("Connection"), "close");
    EXPECT_EQ(st.header("Content-Length"), "<none>");

    Client chunked(s.port());
    ASSERT_TRUE(chunked.send(get("/stream")));
    Reply ch = chunked.next_reply();
    EXPECT_EQ(ch.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(ch.body, "hello world");
    ASSERT_TRUE(chunked.send(get("/after")));
    EXPECT_EQ(chunked.next_reply().body, "served /after");
}

}  // namespace
