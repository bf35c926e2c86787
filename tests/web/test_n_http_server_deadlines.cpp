/* The HTTP/1.x server's deadlines over raw loopback sockets and TLS: a
 * silent, slow or half-finished peer (head, handshake, body, a record
 * begun between requests, a byte left behind an answer, a peer that never
 * reads) is timed out or closed, and none of them holds a worker while the
 * others wait. Each test waits for the event it checks (a reply read, a
 * counter moved, a handler entered), never for a guessed time. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "http_server_fixture.h"
#include "http_tls_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_http_server.h"

namespace {

TEST(HttpServerDeadlines, SilentClientClosedWithoutAByte) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.header_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    auto t0 = Clock::now();
    Client c(s.port());
    End how;
    EXPECT_EQ(c.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    EXPECT_GE(ms_since(t0), SHORT_MS);
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts == 1 && st.active == 0; }));
    EXPECT_EQ(s.stats().bad_requests, 0u);
}

TEST(HttpServerDeadlines, HalfAHeadGets408) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.header_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHo"));
    Reply r = parse_reply(c.rest(), true);
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, "408 Request Timeout\n");
    EXPECT_EQ(s.stats().timeouts, 1u);
}

TEST(HttpServerDeadlines, SlowlorisGets408FromItsFirstByteAndTheWorkerMovesOn) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 1;
    cfg.header_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    Client slow(s.port());
    const std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
    /* taken before the send: the server counts its deadline from the moment
     * it sees the byte, which can come before this thread runs again after
     * the send on a busy machine */
    auto first_byte = Clock::now();
    ASSERT_TRUE(slow.send(head.substr(0, 1)));
    size_t sent = 1;
    /* the slow head waits without holding the one worker */
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 1; }));
    Client next(s.port());
    ASSERT_TRUE(next.send(get("/next")));
    /* one byte every 50 ms, until the server answers */
    while (sent < head.size() && slow.fill(50) == -2) ASSERT_TRUE(slow.send(head.substr(sent++, 1)));
    Reply r = parse_reply(slow.rest(), true);
    EXPECT_EQ(r.status, 408);
    EXPECT_GE(ms_since(first_byte), SHORT_MS);
    EXPECT_GT(sent, 2u) << "the client trickled";
    EXPECT_LT(sent, head.size()) << "the trickle never extended the deadline";
    Reply rn = next.next_reply();
    EXPECT_EQ(rn.body, "served /next") << rn.status_line << " complete " << rn.complete;
}

/* A peer that ends its side in the middle of a head is closed at once: the
 * head can never be whole, and nothing waits for its deadline (far beyond
 * the test's). */
TEST(HttpServerDeadlines, HeadEndedByItsPeerIsClosedAtOnce) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.header_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHo"));
    c.close_write();
    End how;
    EXPECT_EQ(c.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.timeouts, 0u);
    EXPECT_EQ(st.bad_requests, 0u);
}

/* 256 peers from one address each start a head and never finish it, 32
 * times the workers: they wait in the room, not on the workers, so a real
 * client from the same address has every one of its 20 requests answered
 * while they are all still there (their head deadline is far away). */
TEST(HttpServerDeadlines, SlowHeadsDoNotHoldTheWorkers) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 8;
    cfg.max_waiting = 512;
    cfg.header_timeout_ms = k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 256; i++) {
        slow.push_back(std::make_unique<Client>(s.port()));
        ASSERT_TRUE(slow.back()->send("GET /slow HTTP/1.1\r\nHo"));
    }
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 256; }));
    for (int i = 0; i < 20; i++) {
        Client c(s.port());
        ASSERT_TRUE(c.send(get("/real" + std::to_string(i), i % 2 ? "Connection: close\r\n" : "")));
        Reply r = c.next_reply();
        EXPECT_EQ(r.body, "served /real" + std::to_string(i)) << r.status_line;
    }
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.refused, 0u);
    EXPECT_EQ(st.timeouts, 0u) << "the slow heads were still waiting";
}

/* A TLS server of two workers whose waits end far beyond any test: a
 * peer that stalls is still there when the test looks. */
N_HTTP_SERVER_CONFIG patient_tls_config(HandlerFn *fn, TestCerts &certs) {
    N_HTTP_SERVER_CONFIG cfg = tls_config(fn, certs);
    cfg.workers = 2;
    cfg.handshake_timeout_ms = k_event_deadline_ms;
    cfg.header_timeout_ms = k_event_deadline_ms;
    cfg.idle_timeout_ms = k_event_deadline_ms;
    return cfg;
}


/* 64 peers from one address, 32 times the workers, connect to a TLS
 * server and never finish a handshake (half of them never send a byte,
 * half stop inside their first record): they wait in the room, not on the
 * workers, so real clients from the same address are answered while they
 * are all still there. The real clients stay connected between their two
 * requests, more of them than there are workers: their idle connections
 * wait in the room too. */
TEST(HttpServerDeadlines, SlowTlsPeersDoNotHoldTheWorkers) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = patient_tls_config(&fn, certs);
    cfg.max_waiting = 256;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 64; i++) {
        slow.push_back(std::make_unique<Client>(s.port()));
        if (i % 2) {
            ASSERT_TRUE(slow.back()->send(std::string("\x16\x03\x01\x00\xc8\x01\x00", 7)));
        }
    }
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 64; }));
    std::vector<std::unique_ptr<TlsClient>> real;
    for (int i = 0; i < 5; i++) {
        real.push_back(std::make_unique<TlsClient>(s.port(), certs));
        ASSERT_TRUE(real.back()->ok()) << "handshake " << i;
        Reply r = real.back()->ask(get("/first" + std::to_string(i)));
        EXPECT_EQ(r.body, "served /first" + std::to_string(i)) << r.status_line;
    }
    for (int i = 0; i < 5; i++) {
        Reply r = real[(size_t)i]->ask(get("/again" + std::to_string(i)));
        EXPECT_EQ(r.body, "served /again" + std::to_string(i)) << r.status_line;
    }
    /* counted once the answer is written: the last may still be counting */
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.requests == 10; }));
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.refused, 0u);
    EXPECT_EQ(st.tls_failures, 0u) << "the slow handshakes were still waiting";
    EXPECT_EQ(st.timeouts, 0u);
}

/* Peers that stall inside their handshake, three times the workers: half
 * send their hello and never answer the server's flight, half finish the
 * handshake and never send a request. Between two flights, and before a
 * first request, a connection waits in the room, not on a worker, so a
 * real client is answered while they all still wait; each of them is
 * counted active once, however often it came back from the room, and no
 * longer once it has left. */
TEST(HttpServerDeadlines, TlsPeersStalledInsideTheirHandshakeDoNotHoldTheWorkers) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = patient_tls_config(&fn, certs);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<TlsClient>> stalled;
    for (int i = 0; i < 6; i++) {
        stalled.push_back(std::make_unique<TlsClient>(s.port(), certs, i % 2 == 1));
        ASSERT_TRUE(stalled.back()->ok()) << "stalled peer " << i;
    }
    /* every one was taken by a worker, which answered its hello */
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 6; }));
    {
        TlsClient real(s.port(), certs);
        ASSERT_TRUE(real.ok());
        Reply r = real.ask(get("/real"));
        EXPECT_EQ(r.body, "served /real") << r.status_line;
        N_HTTP_SERVER_STATS st = s.stats();
        EXPECT_EQ(st.active, 7u);
        EXPECT_EQ(st.tls_failures, 0u) << "the stalled handshakes were still waiting";
        EXPECT_EQ(st.timeouts, 0u);
    }
    stalled.clear();
    /* the ones that left inside their handshake failed it */
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0 && st.tls_failures == 3; }))
        << "active " << s.stats().active << ", TLS failures " << s.stats().tls_failures;
}

/* A kept-alive TLS connection whose next request's record stops halfway
 * waits for the rest without holding the one worker: other clients are
 * answered meanwhile, and once the record is whole its request is. The
 * half record comes while the worker is held by the connection's own
 * request, so the worker finds it when it looks for the next one. */
TEST(HttpServerDeadlines, TlsRecordBegunBetweenRequestsWaitsWithoutHoldingTheWorker) {
    TestCerts certs;
    Gate held;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        if (strcmp(req->path, "/hold") == 0) held.pass();
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = patient_tls_config(&fn, certs);
    cfg.workers = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    TlsClient kept(s.port(), certs);
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(kept.send_raw(kept.record_of(get("/first") + get("/hold"))));
    ASSERT_TRUE(held.wait_entered(1));
    const std::string record = kept.record_of(get("/second-of-the-kept-one"));
    ASSERT_GT(record.size(), 20u);
    ASSERT_TRUE(kept.send_raw(record.substr(0, 20)));
    held.release();
    EXPECT_EQ(kept.reply().body, "served /first");
    EXPECT_EQ(kept.reply().body, "served /hold");
    for (int i = 0; i < 3; i++) {
        TlsClient other(s.port(), certs);
        ASSERT_TRUE(other.ok()) << "handshake " << i;
        Reply r = other.ask(get("/other" + std::to_string(i), "Connection: close\r\n"));
        EXPECT_EQ(r.body, "served /other" + std::to_string(i)) << r.status_line;
    }
    ASSERT_TRUE(kept.send_raw(record.substr(20)));
    Reply r = kept.reply();
    EXPECT_EQ(r.body, "served /second-of-the-kept-one") << r.status_line;
    EXPECT_EQ(kept.ask(get("/third")).body, "served /third");
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.timeouts, 0u);
    EXPECT_EQ(st.tls_failures, 0u);
}

/* A handshake never finished is dropped at its deadline, counted as a TLS
 * failure and a time-out: one whose first record never ends (it waits in
 * the room), and one whose hello was answered and which never sends its
 * next flight (it waits parked with the kept-alive connections). */
TEST(HttpServerDeadlines, TlsHandshakeNeverFinishedIsDropped) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    /* long enough for a worker of a loaded machine to answer the hello
     * within it (the server's flight is what the second peer checks) */
    const int deadline_ms = 2000;
    cfg.handshake_timeout_ms = deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    {
        auto t0 = Clock::now();
        Client c(s.port());
        ASSERT_TRUE(c.send(std::string("\x16\x03\x01", 3))); /* the start of a record, never finished */
        End how;
        EXPECT_EQ(c.rest(&how), "");
        EXPECT_EQ(how, End::Eof);
        EXPECT_GE(ms_since(t0), deadline_ms);
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == 1 && st.timeouts == 1; }));
    }
    {
        auto t0 = Clock::now();
        TlsClient hello(s.port(), certs, true);
        ASSERT_TRUE(hello.ok());
        End how;
        EXPECT_FALSE(hello.rest(&how).empty()) << "the server's flight";
        EXPECT_EQ(how, End::Eof);
        EXPECT_GE(ms_since(t0), deadline_ms);
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == 2 && st.timeouts == 2; }))
            << "TLS failures " << s.stats().tls_failures << ", time-outs " << s.stats().timeouts;
    }
}

/* The handshake's deadline counts from the accept: a ClientHello that comes
 * whole just before it (94 % of the way) buys no second deadline when a
 * worker takes the connection; the server's flight goes out, and the
 * connection ends at the first deadline, not a whole one later. The
 * deadline is long enough that a loaded machine under the thread
 * sanitizer, a second late at its end, still tells 1 x from 1.94 x. */
TEST(HttpServerDeadlines, TlsHandshakeDeadlineCountsFromTheAccept) {
    const int deadline_ms = 4000;
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    cfg.handshake_timeout_ms = deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    auto t0 = Clock::now();
    TlsClient late(s.port(), certs, true, true);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(deadline_ms * 94 / 100) - (Clock::now() - t0));
    ASSERT_TRUE(late.send_raw(late.hello()));
    End how;
    EXPECT_FALSE(late.rest(&how).empty()) << "the server's flight";
    EXPECT_EQ(how, End::Eof);
    long long took = ms_since(t0);
    EXPECT_GE(took, deadline_ms);
    /* a deadline restarted at the hello would end it near 1.94 x */
    EXPECT_LT(took, deadline_ms * 3 / 2) << "the handshake ran on past its deadline";
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == 1 && st.timeouts == 1; }));
}

/* TLS clients asking one request per connection (Connection: close) on two
 * or four workers: between the flights of their handshakes and before their
 * first requests the connections wait parked, many of them ready at once,
 * and every one is carried through to its answer; none is closed for want
 * of a place in the workers' queue. */
TEST(HttpServerQueue, TlsClientsOnTwoOrFourWorkersGetEveryAnswer) {
    TestCerts certs;
    const int clients = 16;
    const int each = 40;
    for (size_t workers : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        HandlerFn fn = echo_path;
        N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
        cfg.workers = workers;
        cfg.max_waiting = 4 * clients; /* admission is not what this checks */
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        std::vector<std::string> faults(clients);
        std::vector<std::thread> threads;
        for (int k = 0; k < clients; k++) {
            threads.emplace_back([&, k] {
                for (int i = 0; i < each && faults[k].empty(); i++) {
                    std::string path = "/t" + std::to_string(k) + "/" + std::to_string(i);
                    TlsClient c(s.port(), certs);
                    if (!c.ok()) {
                        faults[k] = "handshake " + std::to_string(i) + " failed";
                        break;
                    }
                    Reply r = c.ask(get(path, "Connection: close\r\n"));
                    if (r.body != "served " + path) faults[k] = "request " + std::to_string(i) + ": " + r.status_line;
                }
            });
        }
        for (auto &t : threads) t.join();
        for (int k = 0; k < clients; k++) EXPECT_EQ(faults[k], "") << "client " << k;
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) {
            return st.requests == (uint64_t)(clients * each) && st.active == 0;
        })) << "requests " << s.stats().requests << ", active " << s.stats().active;
        N_HTTP_SERVER_STATS st = s.stats();
        EXPECT_EQ(st.tls_failures, 0u);
        EXPECT_EQ(st.refused, 0u);
    }
}


/* 128 peers, twice the workers, each send a whole request with one byte of
 * the next head behind it, and then nothing: once the request is answered,
 * the byte left waits in the room with its connection, as a head begun
 * between requests does, not on a worker. So a real client from the same
 * address has every one of its 20 requests answered while they all still
 * wait (their head deadline lies beyond the test's). */
void expect_bytes_left_behind_hold_no_worker(bool over_tls) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&fn, certs) : test_config(&fn);
    const size_t workers = 64;
    cfg.workers = workers;
    cfg.header_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    TestCerts *tls = over_tls ? &certs : nullptr;
    const int nslow = 2 * (int)workers;
    std::vector<std::unique_ptr<PlainOrTlsPeer>> slow;
    for (int i = 0; i < nslow; i++) {
        slow.push_back(std::make_unique<PlainOrTlsPeer>(s.port(), tls));
        ASSERT_TRUE(slow.back()->ok()) << "peer " << i;
        ASSERT_TRUE(slow.back()->send(get("/slow" + std::to_string(i)) + "G"));
    }
    /* all taken, and at least as many answered as there are workers: a
     * worker that stayed with its connection for the rest of the next head
     * would now be held, every one of them */
    ASSERT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) {
        return st.accepted == (uint64_t)nslow && st.requests >= workers;
    }));
    for (int i = 0; i < 20; i++) {
        PlainOrTlsPeer c(s.port(), tls);
        ASSERT_TRUE(c.ok()) << "real client " << i;
        std::string path = "/real" + std::to_string(i);
        ASSERT_TRUE(c.send(get(path, i % 2 ? "Connection: close\r\n" : "")));
        Reply r = c.reply();
        ASSERT_EQ(r.body, "served " + path) << r.status_line;
    }
    /* each slow peer had its answer, and none has been cut off yet */
    for (int i = 0; i < nslow; i++) EXPECT_EQ(slow[(size_t)i]->reply().body, "served /slow" + std::to_string(i));
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.timeouts, 0u) << "the bytes left were still waiting";
    EXPECT_EQ(st.refused, 0u);
    EXPECT_EQ(st.tls_failures, 0u);
    /* a head finished in two more pieces is answered, its first byte kept */
    for (int i = 0; i < nslow; i++) {
        std::string path = "/next" + std::to_string(i);
        PlainOrTlsPeer &p = *slow[(size_t)i];
        ASSERT_TRUE(p.send("ET " + path + " HTTP/1.1\r\nHo"));
        ASSERT_TRUE(p.send("st: t\r\n\r\n"));
        EXPECT_EQ(p.reply().body, "served " + path);
    }
    EXPECT_EQ(s.stats().bad_requests, 0u);
}

TEST(HttpServerDeadlines, ByteLeftBehindAnAnswerHoldsNoWorker) { expect_bytes_left_behind_hold_no_worker(false); }

TEST(HttpServerDeadlines, ByteLeftBehindAnAnswerOverTlsHoldsNoWorker) { expect_bytes_left_behind_hold_no_worker(true); }


TEST(HttpServerDeadlines, StalledBodyGives408AndEndMidBody400) {
    BodyProbe probe;
    N_HTTP_SERVER_CONFIG cfg = test_config(&probe.fn);
    cfg.body_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const std::string head = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc";

    Client stall(s.port());
    ASSERT_TRUE(stall.send(head));
    EXPECT_EQ(probe.status.get(), 408);
    EXPECT_EQ(probe.body.get(), "abc");
    Reply r = stall.next_reply();
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(s.stats().timeouts, 1u);

    BodyProbe ended;
    N_HTTP_SERVER_CONFIG cfg2 = test_config(&ended.fn);
    ServerRun s2(cfg2);
    ASSERT_TRUE(s2.ok());
    Client gone(s2.port());
    ASSERT_TRUE(gone.send(head));
    gone.close_write();
    EXPECT_EQ(ended.status.get(), 400);
    EXPECT_EQ(gone.next_reply().status, 400);
}

TEST(HttpServerDeadlines, ClientThatNeverReadsIsDropped) {
    const std::string big(32u << 20, 'x');
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *) { return text_reply(200, big); };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.write_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    int small = 4096;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(c.send(get("/big")));
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts == 1 && st.active == 0; }));
    EXPECT_EQ(s.stats().requests, 1u);
}

/* Streamed answers keep a floor as bodies do while others wait for a
 * worker (a string or file answer waits for its reader off the workers;
 * a stream's handler makes its pieces on its worker, which its reader
 * holds): 2 workers, and two clients whose receive buffers hold 2 KB ask
 * for an 8 MiB stream (more than the server's send buffer holds) and never
 * read.
 * The write deadline lies beyond the test, so only the floor
 * (write_min_rate, the default) frees the workers: two newcomers ask while
 * both readers still hold their connections open and unread, and their
 * handler holds its worker until both readers are gone, so one of them
 * waits until the second reader is cut too. Each reader is closed (with a
 * reset, so the rest of its answer is not left queued for it) and both
 * newcomers are answered. Plain, and over TLS, whose records the floor
 * counts whole and whose newcomers' handshakes too wait for a worker. */
TEST(HttpServerDeadlines, ReadersThatStallAreClosedByTheWriteFloor) {
    const std::string big(8u << 20, 'x');
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        Gate entered;
        entered.release(); /* counts the handlers, holds none */
        Gate newcomers;    /* holds the newcomers' handlers until both readers are cut */
        HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
            if (strcmp(req->path, "/big") != 0) {
                newcomers.pass();
                return echo_path(req);
            }
            entered.pass();
            N_HTTP_RESP *r = n_http_response_new(200);
            if (r) n_http_response_stream(r, stream_8_mib, NULL, NULL);
            return r;
        };
        N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&fn, certs) : test_config(&fn);
        cfg.workers = 2;
        cfg.write_timeout_ms = 4 * k_event_deadline_ms;
        LogCapture log;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        TestCerts *tls = over_tls ? &certs : nullptr;
        std::vector<std::unique_ptr<PlainOrTlsPeer>> stalled;
        for (int i = 0; i < 2; i++) {
            stalled.push_back(std::make_unique<PlainOrTlsPeer>(s.port(), tls, 2048));
            ASSERT_TRUE(stalled.back()->ok()) << "reader " << i;
            ASSERT_TRUE(stalled.back()->send(get("/big")));
        }
        ASSERT_TRUE(entered.wait_entered(2)) << "the two readers hold both workers";
        /* over TLS each one's handshake too waits for a worker the floor frees */
        std::vector<std::unique_ptr<PlainOrTlsPeer>> fresh;
        for (int i = 0; i < 2; i++) {
            fresh.push_back(std::make_unique<PlainOrTlsPeer>(s.port(), tls));
            ASSERT_TRUE(fresh.back()->ok()) << "newcomer " << i;
            ASSERT_TRUE(fresh.back()->send(get("/new" + std::to_string(i))));
        }
        EXPECT_TRUE(log.wait_for(taken_too_slowly(N_HTTP_SERVER_WRITE_MIN_RATE), 2, k_event_deadline_ms))
            << "the readers were not closed by the floor";
        newcomers.release();
        for (int i = 0; i < 2; i++) {
            Reply r = fresh[(size_t)i]->reply();
            EXPECT_EQ(r.body, "served /new" + std::to_string(i)) << r.status_line;
        }
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts == 2 && st.requests == 4; }))
            << "time-outs " << s.stats().timeouts << ", requests " << s.stats().requests;
        for (size_t i = 0; i < stalled.size(); i++) {
            End how;
            std::string rest = stalled[i]->rest(&how);
            /* reset: what its system still held of the answer is dropped */
            EXPECT_EQ(how, End::Reset) << "reader " << i;
            EXPECT_LT(rest.size(), big.size()) << "reader " << i << " had the whole answer";
        }
    }
}

/* A handler's stream: 64 KiB pieces, 4 MiB in all, ended early when a piece
 * cannot be written. */
int stream_4_mib(void *, N_HTTP_STREAM *s) {
    static const std::string piece(64u << 10, 's');
    for (int i = 0; i < 64; i++)
        if (!n_http_stream_write(s, piece.data(), piece.size())) return 0;
    return 1;
}

/* The pieces of a streamed answer count together against the floor, though
 * each restarts the write deadline: on one worker, with a second client
 * waiting for it, under a floor of 32 KiB a second, a reader taking 1 KiB
 * every 125 ms of a 4 MiB stream is closed by the floor (each piece alone
 * would go out within a deadline long past the test's), and a reader
 * taking what comes has the whole stream; the waiting client is answered
 * after either. */
struct StreamReader {
    const char *name;
    int every_ms; /* takes 1 KiB this often; 0: takes whatever has come */
    bool whole;   /* has the whole stream */
};

TEST(HttpServerDeadlines, StreamedPiecesCountTogetherAgainstTheWriteFloor) {
    const StreamReader cases[] = {
        {"a reader taking 8 KiB a second", 125, false},
        {"a reader taking what comes", 0, true},
    };
    const size_t floor = 32u << 10;
    for (const StreamReader &k : cases) {
        SCOPED_TRACE(k.name);
        Gate streaming;
        streaming.release(); /* counts the handlers, holds none */
        HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
            if (strcmp(req->path, "/stream") != 0) return echo_path(req);
            streaming.pass();
            N_HTTP_RESP *r = n_http_response_new(200);
            if (r) n_http_response_stream(r, stream_4_mib, NULL, NULL);
            return r;
        };
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        cfg.workers = 1;
        cfg.write_min_rate = floor;
        cfg.write_timeout_ms = 4 * k_event_deadline_ms;
        LogCapture log;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        Client c(s.port(), nullptr, k.every_ms ? 8192 : 0);
        ASSERT_TRUE(c.send(get("/stream", "Connection: close\r\n")));
        ASSERT_TRUE(streaming.wait_entered(1));
        Client waiting(s.port());
        ASSERT_TRUE(waiting.send(get("/waiting")));
        std::string got;
        End how = End::Timeout;
        if (k.every_ms) {
            /* trickles until the server says it closed the connection; what
             * its system still holds of the stream is then read at once */
            auto end = Clock::now() + std::chrono::milliseconds(k_event_deadline_ms);
            char piece[1024];
            while (Clock::now() < end && !log.contains(taken_too_slowly(floor))) {
                ssize_t n = recv(c.fd(), piece, sizeof(piece), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                if (n > 0) got.append(piece, (size_t)n);
                std::this_thread::sleep_for(std::chrono::milliseconds(k.every_ms));
            }
        }
        got += c.rest(&how);
        EXPECT_NE(how, End::Timeout) << "the stream never ended";
        Reply r = parse_reply(got, false);
        EXPECT_EQ(r.complete, k.whole) << got.size() << " bytes came";
        if (k.whole) {
            EXPECT_EQ(r.body.size(), (size_t)4 << 20);
            EXPECT_EQ(s.stats().timeouts, 0u);
        } else {
            EXPECT_TRUE(log.wait_for(taken_too_slowly(floor), 1, k_event_deadline_ms));
            EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts == 1; }));
        }
        EXPECT_EQ(waiting.next_reply().body, "served /waiting");
    }
}

}  // namespace

/* After a refusal or a late head's 408 the connection lingers, reading and
 * dropping what its peer still sends, so closing it does not reset the
 * answer away. Peers that keep their side open hold that linger for its
 * whole length: it waits in the accept thread's room, never on a worker.
 * 8 workers; once the first peer has its answer, a real client's 5
 * requests are each answered inside two lingers, where workers that
 * lingered themselves would answer it only after the peers' lingers,
 * eight at a time: two whole lingers behind 16 peers, eight behind 64 (a
 * machine busy enough can take one linger's time to answer at all). */
struct LingeringPeers {
    const char *name;
    int peers;
    std::string sent; /* what each peer sends before it stays silent and open */
    int status;       /* what each of them is answered */
};

TEST(HttpServerDeadlines, LingeringAfterAnAnswerHoldsNoWorker) {
    const LingeringPeers cases[] = {
        {"one byte each, answered 408 at the head deadline", 64, "G", 408},
        {"a head refused at once (no Host)", 16, "GET / HTTP/1.1\r\n\r\n", 400},
    };
    for (const LingeringPeers &k : cases) {
        SCOPED_TRACE(k.name);
        HandlerFn fn = echo_path;
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        cfg.workers = 8;
        cfg.header_timeout_ms = SHORT_MS;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        std::vector<std::unique_ptr<Client>> peers;
        for (int i = 0; i < k.peers; i++) {
            peers.push_back(std::make_unique<Client>(s.port()));
            ASSERT_TRUE(peers.back()->send(k.sent));
        }
        /* the peers' answers have begun: the deadline has passed (or the
         * refusals are out), and the lingers run */
        Reply first = peers.front()->next_reply();
        ASSERT_EQ(first.status, k.status) << first.status_line;
        for (int i = 0; i < 5; i++) {
            Client c(s.port());
            std::string path = "/real" + std::to_string(i);
            auto asked = Clock::now();
            ASSERT_TRUE(c.send(get(path)));
            Reply r = c.next_reply();
            long long took = ms_since(asked);
            EXPECT_EQ(r.body, "served " + path) << r.status_line;
            EXPECT_LT(took, 2 * N_HTTP_SERVER_LINGER_MS) << "request " << i << " waited for the lingers";
        }
        /* every peer has its answer and our end of stream, though it never
         * closed its side */
        for (int i = 1; i < k.peers; i++) {
            End how;
            Reply r = parse_reply(peers[(size_t)i]->rest(&how), true);
            EXPECT_EQ(r.status, k.status) << "peer " << i;
            EXPECT_EQ(how, End::Eof) << "peer " << i;
        }
        /* the lingers end by their deadline and the descriptors close */
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
        EXPECT_EQ(s.stats().bad_requests, (uint64_t)k.peers);
    }
}

/* A linger ends at its peer's end of stream, not at its deadline: a peer
 * that closes once it has its 400 frees its connection at once (the
 * server's active count falls well inside N_HTTP_SERVER_LINGER_MS). */
TEST(HttpServerDeadlines, LingerEndsAtThePeersEnd) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n\r\nand more bytes the server drops"));
    End how;
    Reply r = parse_reply(c.rest(&how), true);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(how, End::Eof);
    auto closed = Clock::now();
    c.close();
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
    EXPECT_LT(ms_since(closed), N_HTTP_SERVER_LINGER_MS) << "the linger waited for its deadline";
}

/* Request bodies read on a worker (larger than the room gathers: each
 * begins with a lead of N_HTTP_SERVER_BODY_GATHER bytes sent with its
 * head) must keep a pace while others wait for a worker: 8 POSTs whose
 * bodies then trickle a byte at a time take all 4 workers (twice over),
 * and those the floor judges while the others wait are answered 408 once
 * their pace over half a span (N_HTTP_SERVER_PACE_SPAN_MS) falls short,
 * long before the body deadline (set beyond any test here): at least the
 * first four. So a real client behind them is answered; and every trickler
 * answered was answered 408. */
TEST(HttpServerDeadlines, TricklingBodiesGet408AndFreeTheirWorkers) {
    Gate entered;
    entered.release(); /* counts the handlers, holds none */
    std::atomic<int> slow_answers{0};
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (std::string(req->path) != "/up") return echo_path(req);
        entered.pass();
        N_STR *got = NULL;
        int ok = n_http_server_read_body(req, INT64_MAX, &got);
        free_nstr(&got);
        if (!ok) slow_answers++;
        return text_reply(ok ? 200 : req->body_status, ok ? "whole" : "refused");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 4;
    cfg.body_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const int ntrickle = 8;
    std::vector<std::unique_ptr<Client>> trickle;
    const std::string lead(N_HTTP_SERVER_BODY_GATHER, 'L');
    for (int i = 0; i < ntrickle; i++) {
        trickle.push_back(std::make_unique<Client>(s.port()));
        ASSERT_TRUE(trickle.back()->send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                         std::to_string(lead.size() + 1000) + "\r\n\r\n" + lead));
    }
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        /* a byte to each every 100 ms (sends to an answered one just fail) */
        while (!stop.load()) {
            for (auto &c : trickle) (void)::send(c->fd(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ASSERT_TRUE(entered.wait_entered(4)) << "the trickling bodies hold every worker";
    Client real(s.port());
    ASSERT_TRUE(real.send(get("/real")));
    Reply r = real.next_reply();
    EXPECT_EQ(r.body, "served /real") << r.status_line;
    stop.store(true);
    feeder.join();
    EXPECT_GE(slow_answers.load(), 4);
    int answered = 0;
    for (int i = 0; i < ntrickle; i++) {
        /* the ones nobody waited behind at the end are still reading */
        Reply t = trickle[(size_t)i]->next_reply(false, 200);
        if (!t.complete) continue;
        answered++;
        EXPECT_EQ(t.status, 408) << "trickler " << i;
        EXPECT_EQ(t.header("Connection"), "close") << "trickler " << i;
    }
    EXPECT_LE(answered, slow_answers.load());
}

namespace {

/* The probe's handler for /up, counted by `entered` as each begins; other
 * paths are echoed (a waiting client's request reaches no probe). */
HandlerFn probed_uploads(BodyProbe &probe, Gate &entered) {
    return [&probe, &entered](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/up") != 0) return echo_path(req);
        entered.pass();
        return probe.fn(req);
    };
}

}  // namespace

/* The floor is the host's: on one worker, with a second client waiting
 * for it, a body read on the worker (a lead of N_HTTP_SERVER_BODY_GATHER
 * bytes with its head, too large to be gathered), then at 1,000 bytes a
 * second, above the default floor, arrives
 * whole, and the same body is answered 408 once half a span of it has come
 * by a server whose body_min_rate is 4,096; the waiting client is answered
 * after either. */
TEST(HttpServerDeadlines, BodyFloorIsAConfigurationField) {
    struct Row {
        size_t floor;
        int status;
    };
    for (Row row : {Row{0, 200}, Row{4096, 408}}) {
        SCOPED_TRACE("body_min_rate " + std::to_string(row.floor));
        BodyProbe probe;
        Gate entered;
        entered.release(); /* counts the handlers, holds none */
        HandlerFn fn = probed_uploads(probe, entered);
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        cfg.workers = 1;
        cfg.body_min_rate = row.floor;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        /* 100 bytes every 100 ms, for three quarters of a span */
        const int pieces = 3 * N_HTTP_SERVER_PACE_SPAN_MS / 4 / 100;
        const std::string lead(N_HTTP_SERVER_BODY_GATHER, 'L');
        Client c(s.port());
        ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                           std::to_string(lead.size() + pieces * 100) + "\r\n\r\n" + lead));
        ASSERT_TRUE(entered.wait_entered(1));
        Client waiting(s.port());
        ASSERT_TRUE(waiting.send(get("/waiting")));
        for (int i = 0; i < pieces; i++) {
            (void)::send(c.fd(), std::string(100, 'b').data(), 100, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(probe.status.get(), row.status);
        EXPECT_EQ(c.next_reply().status, row.status);
        EXPECT_EQ(waiting.next_reply().body, "served /waiting");
    }
}

/* An upload at a real pace, longer than half a span, arrives whole: the
 * floor is far below what any real client sends. */
TEST(HttpServerDeadlines, PacedUploadLongerThanAPaceWindowArrivesWhole) {
    BodyProbe probe;
    N_HTTP_SERVER_CONFIG cfg = test_config(&probe.fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const size_t piece = 4096;
    const int pieces = 3 * N_HTTP_SERVER_PACE_SPAN_MS / 4 / 50; /* 3/4 of a span at one piece per 50 ms */
    std::string body;
    for (int i = 0; i < pieces; i++) body += std::string(piece, (char)('a' + i % 26));
    Client c(s.port());
    ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    for (int i = 0; i < pieces; i++) {
        ASSERT_TRUE(c.send(body.substr((size_t)i * piece, piece)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(probe.status.get(), 200);
    EXPECT_EQ(probe.body.get(), body);
    EXPECT_EQ(c.next_reply().status, 200);
    EXPECT_EQ(s.stats().timeouts, 0u);
}

/* Over TLS a body read on a worker (a lead of N_HTTP_SERVER_BODY_GATHER
 * bytes first, too large to be gathered) keeps its pace by the bytes
 * reaching the socket, not by what its records give once whole: a client
 * then sends the rest of an upload in records of
 * up to 16 KiB, so a 16 KiB body sent at 5 KiB a second completes no record
 * for seconds, yet, on one worker with another client waiting for it, it is
 * not taken for stalled and arrives whole; a record trickled a byte every
 * 100 ms still falls short of the floor and is answered 408 long before the
 * body deadline. Each body goes as one record, a piece of it every 100 ms,
 * until the server answers. */
struct TlsBodyPace {
    const char *name;
    size_t piece; /* bytes of the body's record sent each 100 ms */
    int status;   /* what the upload is answered */
};

TEST(HttpServerDeadlines, TlsBodyPaceCountsTheBytesAsTheyArrive) {
    const TlsBodyPace cases[] = {
        {"a 16 KiB record at 5 KiB a second, longer than a window", 512, 200},
        {"a record trickled a byte at a time", 1, 408},
    };
    for (const TlsBodyPace &k : cases) {
        SCOPED_TRACE(k.name);
        TestCerts certs;
        BodyProbe probe;
        Gate entered;
        entered.release(); /* counts the handlers, holds none */
        HandlerFn fn = probed_uploads(probe, entered);
        N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
        cfg.workers = 1;
        cfg.body_timeout_ms = 4 * k_event_deadline_ms;
        cfg.handshake_timeout_ms = 4 * k_event_deadline_ms; /* the waiting hello's */
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        TlsClient c(s.port(), certs);
        ASSERT_TRUE(c.ok());
        const std::string lead(N_HTTP_SERVER_BODY_GATHER, 'L');
        std::string body;
        for (int i = 0; i < 16; i++) body += std::string(1024, (char)('a' + i));
        ASSERT_TRUE(c.send_raw(c.record_of("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                           std::to_string(lead.size() + body.size()) + "\r\n\r\n")));
        for (size_t at = 0; at < lead.size(); at += 16384) ASSERT_TRUE(c.send_raw(c.record_of(lead.substr(at, 16384))));
        ASSERT_TRUE(entered.wait_entered(1));
        /* its hello waits in the queue for the one worker */
        TlsClient waiting(s.port(), certs, true);
        ASSERT_TRUE(waiting.ok());
        const std::string record = c.record_of(body);
        ASSERT_GT(record.size(), body.size()) << "the body is one record";
        std::atomic<bool> answered{false};
        std::thread sender([&] {
            for (size_t at = 0; at < record.size() && !answered.load(); at += k.piece) {
                if (!c.send_raw(record.substr(at, k.piece))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        Reply r = c.reply();
        answered.store(true);
        sender.join();
        EXPECT_EQ(r.status, k.status) << r.status_line;
        EXPECT_EQ(probe.status.get(), k.status);
        if (k.status == 200) {
            std::string got = probe.body.get();
            EXPECT_EQ(got.size(), lead.size() + body.size());
            EXPECT_TRUE(got == lead + body) << "the body arrived altered";
            EXPECT_EQ(s.stats().timeouts, 0u);
        } else {
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_EQ(s.stats().timeouts, 1u);
        }
    }
}
