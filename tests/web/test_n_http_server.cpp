/* The HTTP/1.x server over raw loopback sockets: the queue and its
 * refusals, the short error replies byte for byte, every deadline,
 * bodies read on demand, stopping, and the configuration it refuses
 * (keep-alive and pipelining have a file of their own). Each test waits for the event it checks (a
 * reply read, a counter moved, a handler entered), never for a guessed time. */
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
#include "log_capture.h"
#include "net_fixtures.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "vaskoro/n_http_server.h"
#include "vaskoro/n_sha256.h"

namespace {

const char BUSY_503[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
/* Deadlines of the deadline tests: short, so the tests see them pass. */
const int SHORT_MS = 300;

/* ---- queue and refusals ---- */

TEST(HttpServerQueue, SecondConnectionQueuedThirdRefusedWithExactBusyReply) {
    Gate gate;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        gate.pass();
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 1;
    cfg.max_waiting = 1; /* one connection may wait for the worker */
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    Client a(s.port());
    ASSERT_TRUE(a.send(get("/a", "Connection: close\r\n")));
    ASSERT_TRUE(gate.wait_entered(1));
    Client b(s.port());
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 2; }));
    ASSERT_TRUE(b.send(get("/b", "Connection: close\r\n")));

    /* reads before it sends: a request the server never reads could turn
     * its close into a reset that drops the reply */
    Client c(s.port());
    End how;
    EXPECT_EQ(c.rest(&how), std::string(BUSY_503));
    EXPECT_EQ(sizeof(BUSY_503) - 1, 90u);
    EXPECT_EQ(how, End::Eof);
    EXPECT_EQ(s.stats().refused, 1u);

    gate.release();
    Reply ra = a.next_reply();
    EXPECT_EQ(ra.body, "served /a");
    Reply rb = b.next_reply();
    EXPECT_EQ(rb.status, 200);
    EXPECT_EQ(rb.body, "served /b");
    N_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.accepted, 3u);
    EXPECT_EQ(st.refused, 1u);
}

/* The test configuration with TLS from the test CA's server pair. */
N_HTTP_SERVER_CONFIG tls_config(HandlerFn *fn, TestCerts &certs) {
    N_HTTP_SERVER_CONFIG cfg = test_config(fn);
    cfg.tls_key_file = certs.server().key_file.c_str();
    cfg.tls_cert_file = certs.server().cert_file.c_str();
    return cfg;
}

TEST(HttpServerQueue, TlsServerClosesRefusedConnectionWithoutAByte) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    cfg.workers = 1;
    cfg.max_waiting = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    /* a waits for its handshake in the room and fills it */
    Client a(s.port());
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 1; }));
    Client c(s.port());
    End how;
    EXPECT_EQ(c.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    EXPECT_EQ(s.stats().refused, 1u);
}

TEST(HttpServerQueue, PerAddressLimitRefusesWhileHeldAndReleasesTheSlot) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.max_per_ip = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    Client first(s.port());
    ASSERT_TRUE(first.send(get("/one")));
    ASSERT_EQ(first.next_reply().body, "served /one"); /* kept alive: still held */

    Client second(s.port());
    EXPECT_EQ(second.rest(), std::string(BUSY_503));
    EXPECT_EQ(s.stats().refused, 1u);

    first.close();
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
    Client again(s.port());
    ASSERT_TRUE(again.send(get("/two")));
    EXPECT_EQ(again.next_reply().body, "served /two");
    EXPECT_EQ(s.stats().refused, 1u);
}

TEST(HttpServerQueue, TlsCloseNotifyGoesOutWithoutWaitingForTheClients) {
    TestCerts certs;
    LogCapture log;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    cfg.workers = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, certs.ca().cert_file.c_str(), NULL), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    Client raw(s.port());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, raw.fd());
    SSL_set1_host(ssl, "localhost");
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string req = get("/tls", "Connection: close\r\n");
    ASSERT_EQ(SSL_write(ssl, req.data(), (int)req.size()), (int)req.size());
    std::string in;
    char buf[4096];
    int r;
    while ((r = SSL_read(ssl, buf, sizeof(buf))) > 0) in.append(buf, (size_t)r);
    EXPECT_EQ(SSL_get_error(ssl, r), SSL_ERROR_ZERO_RETURN) << "the server's close-notify";
    EXPECT_EQ(parse_reply(in, true).body, "served /tls");
    /* this client never answers the close-notify and keeps its socket
     * open: the server is done with the connection all the same */
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0 && st.requests == 1; }));
    EXPECT_FALSE(log.contains("no close_notify from the peer"));
    EXPECT_EQ(s.stats().tls_failures, 0u);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

/* ---- error replies ---- */

struct ErrorCase {
    const char *name;
    std::string request;
    int status;
    const char *reason;
};

TEST(HttpServerErrors, ShortRepliesForRefusedRequests) {
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/null") == 0) return NULL;
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.max_body = 1000;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    const std::vector<ErrorCase> cases = {
        {"unimplemented method", "PUT / HTTP/1.1\r\nHost: t\r\n\r\n", 501, "Not Implemented"},
        {"lower-case method", "get / HTTP/1.1\r\nHost: t\r\n\r\n", 400, "Bad Request"},
        {"head without its end", "GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a'), 431,
         "Request Header Fields Too Large"},
        {"length of 3 GB", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3000000000\r\n\r\n", 413,
         "Content Too Large"},
        {"25-digit length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9999999999999999999999999\r\n\r\n", 413,
         "Content Too Large"},
        {"two lengths", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400,
         "Bad Request"},
        {"chunked upload", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         "Bad Request"},
        {"length above max_body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n", 413,
         "Content Too Large"},
        {"unknown expectation", "POST / HTTP/1.1\r\nHost: t\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\nx", 417,
         "Expectation Failed"},
        {"no Host on HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400, "Bad Request"},
    };
    uint64_t bad = 0;
    for (const ErrorCase &ec : cases) {
        SCOPED_TRACE(ec.name);
        Client c(s.port());
        ASSERT_TRUE(c.send(ec.request));
        End how;
        std::string bytes = c.rest(&how);
        Reply r = parse_reply(bytes, true);
        ASSERT_TRUE(r.complete) << bytes;
        EXPECT_EQ(r.status_line, "HTTP/1.1 " + std::to_string(ec.status) + " " + ec.reason);
        EXPECT_EQ(r.body, std::to_string(ec.status) + " " + ec.reason + "\n");
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.size, bytes.size()) << "nothing after the reply";
        EXPECT_EQ(how, End::Eof);
        bad++;
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.bad_requests == bad; }));
    }

    /* a handler without an answer: 500, in the same short form */
    Client c(s.port());
    ASSERT_TRUE(c.send(get("/null", "Connection: close\r\n")));
    Reply r = c.next_reply();
    EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.body, "500 Internal Server Error\n");
    EXPECT_EQ(s.stats().bad_requests, bad);
}

/* ---- deadlines ---- */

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
    ASSERT_TRUE(slow.send(head.substr(0, 1)));
    auto first_byte = Clock::now();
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

/* A client of the test CA's server over TLS on one connection. */
class TlsClient {
  public:
    /* hello_only: sends its ClientHello and stops there, never reading the
     * server's answer (ok() once the hello is out). */
    TlsClient(const std::string &port, TestCerts &certs, bool hello_only = false) : raw_(port) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) return;
        SSL_CTX_load_verify_locations(ctx_, certs.ca().cert_file.c_str(), NULL);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, NULL);
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, "localhost");
        if (hello_only) {
            /* written to memory and sent from there: the server's answer
             * is never read, however soon it comes */
            BIO *in = BIO_new(BIO_s_mem());
            BIO *out = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl_, in, out);
            int r = SSL_connect(ssl_);
            char *hello = nullptr;
            long n = BIO_get_mem_data(out, &hello);
            ok_ = r < 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ && n > 0 &&
                  raw_.send(std::string(hello, (size_t)n));
            return;
        }
        SSL_set_fd(ssl_, raw_.fd());
        /* a server that never answers ends a read at the tests' deadline
         * rather than holding the test; records go out as they are written,
         * as a real client's do */
        struct timeval tv = {k_event_deadline_ms / 1000, 0};
        setsockopt(raw_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int one = 1;
        setsockopt(raw_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    bool ok() const { return ok_; }
    /* Sends the request and reads its reply (the connection stays open). */
    Reply ask(const std::string &request) {
        if (!ok_ || SSL_write(ssl_, request.data(), (int)request.size()) != (int)request.size()) return Reply();
        return reply();
    }
    /* The request's record, made but not sent: its bytes are the caller's
     * to send (through send_raw) in whatever pieces it likes. */
    std::string record_of(const std::string &request) {
        BIO *mem = BIO_new(BIO_s_mem());
        if (!ok_ || !mem) return "";
        SSL_set0_wbio(ssl_, mem);
        std::string out;
        if (SSL_write(ssl_, request.data(), (int)request.size()) == (int)request.size()) {
            char *bytes = nullptr;
            long n = BIO_get_mem_data(mem, &bytes);
            out.assign(bytes, (size_t)n);
        }
        SSL_set0_wbio(ssl_, BIO_new_socket(raw_.fd(), BIO_NOCLOSE));
        return out;
    }
    bool send_raw(const std::string &bytes) { return raw_.send(bytes); }
    /* What the raw connection still receives up to its end, and how it ended. */
    std::string rest(End *how) { return raw_.rest(how); }
    /* Reads the next reply (the connection stays open). */
    Reply reply() {
        char buf[4096];
        for (;;) {
            Reply r = parse_reply(in_, false);
            if (r.complete) {
                in_.erase(0, r.size);
                return r;
            }
            int n = SSL_read(ssl_, buf, sizeof(buf));
            if (n <= 0) return parse_reply(in_, true);
            in_.append(buf, (size_t)n);
        }
    }

  private:
    Client raw_;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    bool ok_ = false;
    std::string in_;
};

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
    cfg.handshake_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    {
        auto t0 = Clock::now();
        Client c(s.port());
        ASSERT_TRUE(c.send(std::string("\x16\x03\x01", 3))); /* the start of a record, never finished */
        End how;
        EXPECT_EQ(c.rest(&how), "");
        EXPECT_EQ(how, End::Eof);
        EXPECT_GE(ms_since(t0), SHORT_MS);
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == 1 && st.timeouts == 1; }));
    }
    {
        auto t0 = Clock::now();
        TlsClient hello(s.port(), certs, true);
        ASSERT_TRUE(hello.ok());
        End how;
        EXPECT_FALSE(hello.rest(&how).empty()) << "the server's flight";
        EXPECT_EQ(how, End::Eof);
        EXPECT_GE(ms_since(t0), SHORT_MS);
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == 2 && st.timeouts == 2; }))
            << "TLS failures " << s.stats().tls_failures << ", time-outs " << s.stats().timeouts;
    }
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

/* A peer of the pipelining tests, plain or over TLS. */
struct PipeliningPeer {
    std::unique_ptr<Client> plain;
    std::unique_ptr<TlsClient> tls;
    PipeliningPeer(const std::string &port, TestCerts *certs) {
        if (certs)
            tls = std::make_unique<TlsClient>(port, *certs);
        else
            plain = std::make_unique<Client>(port);
    }
    bool ok() const { return plain ? plain->fd() >= 0 : tls->ok(); }
    /* Sends the bytes at once (over TLS: as one record). */
    bool send(const std::string &bytes) { return plain ? plain->send(bytes) : tls->send_raw(tls->record_of(bytes)); }
    Reply reply() { return plain ? plain->next_reply() : tls->reply(); }
};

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
    std::vector<std::unique_ptr<PipeliningPeer>> slow;
    for (int i = 0; i < nslow; i++) {
        slow.push_back(std::make_unique<PipeliningPeer>(s.port(), tls));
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
        PipeliningPeer c(s.port(), tls);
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
        PipeliningPeer &p = *slow[(size_t)i];
        ASSERT_TRUE(p.send("ET " + path + " HTTP/1.1\r\nHo"));
        ASSERT_TRUE(p.send("st: t\r\n\r\n"));
        EXPECT_EQ(p.reply().body, "served " + path);
    }
    EXPECT_EQ(s.stats().bad_requests, 0u);
}

TEST(HttpServerDeadlines, ByteLeftBehindAnAnswerHoldsNoWorker) { expect_bytes_left_behind_hold_no_worker(false); }

TEST(HttpServerDeadlines, ByteLeftBehindAnAnswerOverTlsHoldsNoWorker) { expect_bytes_left_behind_hold_no_worker(true); }

/* A handler that reads the body and answers with what the read says. */
struct BodyProbe {
    Slot<int> status;
    Slot<std::string> body;
    HandlerFn fn = [this](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        N_STR *got = NULL;
        int ok = n_http_server_read_body(req, INT64_MAX, &got);
        std::string text = got && got->data ? std::string(got->data, got->written) : "";
        free_nstr(&got);
        status.set(ok ? 200 : req->body_status);
        body.set(text);
        return text_reply(ok ? 200 : req->body_status, text);
    };
};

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

/* ---- bodies ---- */

TEST(HttpServerBody, ContinueSentOnceBeforeTheFirstBodyReadAndNeverWithoutOne) {
    BodyProbe probe;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/noread") == 0) return echo_path(req);
        return probe.fn(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    Client c(s.port());
    ASSERT_TRUE(c.send("POST /read HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(c.await(cont.size()), cont) << "no body byte has been sent yet";
    ASSERT_TRUE(c.send("hello"));
    Reply interim = c.next_reply();
    EXPECT_EQ(interim.status, 100);
    Reply r = c.next_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(probe.body.get(), "hello");

    Client silent(s.port());
    ASSERT_TRUE(silent.send("POST /noread HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    std::string bytes = silent.rest();
    EXPECT_EQ(bytes.compare(0, 15, "HTTP/1.1 200 OK"), 0) << bytes;
    EXPECT_EQ(bytes.find("100 Continue"), std::string::npos);
}

TEST(HttpServerBody, BodyToDescriptorInBoundedPiecesKeepsEveryByte) {
    TempWorkdir wd;
    /* each write to a packet socket arrives as one packet: the reader sees
     * the size of every piece the server wrote */
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp), 0);
    std::string body(5u << 20, '\0');
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)((i * 7919u) >> 3);
    std::atomic<size_t> largest{0};
    std::thread reader([&] {
        int out = open("body.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> p(65536);
        for (;;) {
            ssize_t n = recv(sp[1], p.data(), p.size(), 0);
            if (n <= 0) break;
            if ((size_t)n > largest) largest = (size_t)n;
            EXPECT_EQ(write(out, p.data(), (size_t)n), n);
        }
        close(out);
    });
    Slot<int> result;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        int ok = n_http_server_read_body_to_fd(req, INT64_MAX, sp[0]);
        result.set(ok ? 0 : req->body_status);
        return text_reply(200, "stored");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_TRUE(c.send(body));
    EXPECT_EQ(c.next_reply().body, "stored");
    EXPECT_EQ(result.get(-1), 0);
    shutdown(sp[0], SHUT_RDWR);
    reader.join();
    close(sp[0]);
    close(sp[1]);
    EXPECT_LE(largest.load(), (size_t)N_HTTP_SERVER_BODY_PIECE);
    EXPECT_GT(largest.load(), 0u);
    unsigned char want[32], got[32];
    n_sha256(body.data(), body.size(), want);
    ASSERT_EQ(n_sha256_file("body.bin", got), 0);
    EXPECT_EQ(memcmp(want, got, 32), 0) << "the stored file differs from the sent body";
}

TEST(HttpServerBody, RefusedBodyReadsSayWhy) {
    struct Row {
        const char *path;
        int status;
    };
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        N_STR *got = NULL;
        int ok = 0;
        if (strcmp(req->path, "/twice") == 0) {
            n_http_server_read_body(req, INT64_MAX, &got);
            ok = n_http_server_read_body(req, INT64_MAX, &got);
        } else if (strcmp(req->path, "/small") == 0) {
            ok = n_http_server_read_body(req, 4, &got);
        } else if (strcmp(req->path, "/badfd") == 0) {
            ok = n_http_server_read_body_to_fd(req, INT64_MAX, -1);
        }
        free_nstr(&got);
        return text_reply(200, ok ? "ok" : std::to_string(req->body_status));
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    for (Row row : {Row{"/twice", 500}, Row{"/small", 413}, Row{"/badfd", 500}}) {
        SCOPED_TRACE(row.path);
        Client c(s.port());
        ASSERT_TRUE(c.send(std::string("POST ") + row.path + " HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789"));
        EXPECT_EQ(c.next_reply().body, std::to_string(row.status));
    }
}

TEST(HttpServerBody, DeclaredLengthIsNotReservedBeforeItArrives) {
    Slot<size_t> reserved;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        N_STR *got = NULL;
        n_http_server_read_body(req, INT64_MAX, &got);
        reserved.set(got ? got->length : 0);
        free_nstr(&got);
        return text_reply(req->body_status, "");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.body_timeout_ms = SHORT_MS;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 30000000\r\n\r\n0123456789"));
    EXPECT_EQ(c.next_reply().status, 408);
    EXPECT_LT(reserved.get(), (size_t)1 << 20) << "30 MB declared, 10 bytes sent";
}

TEST(HttpServerBody, PeerGoneOnlyOnceTheClientClosed) {
    Slot<int> while_waiting, after_close;
    Gate closed;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        while_waiting.set(n_http_server_peer_gone(req));
        closed.pass();
        auto end = Clock::now() + std::chrono::milliseconds(k_event_deadline_ms);
        int gone = 0;
        while (!(gone = n_http_server_peer_gone(req)) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        after_close.set(gone);
        return text_reply(200, "late");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port());
    ASSERT_TRUE(c.send(get("/wait")));
    EXPECT_EQ(while_waiting.get(-1), FALSE);
    ASSERT_TRUE(closed.wait_entered(1));
    c.close();
    closed.release();
    EXPECT_EQ(after_close.get(-1), TRUE);
    EXPECT_EQ(n_http_server_peer_gone(NULL), FALSE);
}

/* ---- stop, free and configuration ---- */

TEST(HttpServerStop, StopCutsIdleWaitsAndClosesTheQueue) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.idle_timeout_ms = 60000;
    N_HTTP_SERVER *srv = n_http_server_new(&cfg);
    ASSERT_NE(srv, nullptr);
    std::string port = std::to_string(n_http_server_bound_port(srv));
    Slot<int> result;
    std::thread runner([&] { result.set(n_http_server_run(srv)); });

    Client a(port), b(port);
    ASSERT_TRUE(a.send(get("/a")));
    ASSERT_TRUE(b.send(get("/b")));
    EXPECT_EQ(a.next_reply().body, "served /a");
    EXPECT_EQ(b.next_reply().body, "served /b");
    Client queued(port);
    auto wait_accepted = [&] {
        N_HTTP_SERVER_STATS st{};
        auto end = Clock::now() + std::chrono::milliseconds(k_event_deadline_ms);
        while (n_http_server_stats(srv, &st) && st.accepted < 3 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return st.accepted == 3;
    };
    ASSERT_TRUE(wait_accepted());

    auto t0 = Clock::now();
    std::thread([&] { n_http_server_stop(srv); }).join();
    EXPECT_EQ(result.get(-1), TRUE);
    runner.join();
    EXPECT_LT(ms_since(t0), k_late_ms) << "an idle wait of 60 s was waited out";
    End how;
    EXPECT_EQ(queued.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    EXPECT_EQ(a.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    n_http_server_free(&srv);
    EXPECT_EQ(srv, nullptr);
    n_http_server_free(&srv);
}

/* Fails from the third worker on. */
int third_fails(pthread_t *t, const pthread_attr_t *a, void *(*body)(void *), void *arg) {
    static std::atomic<int> calls{0};
    if (++calls >= 3) return EAGAIN;
    return pthread_create(t, a, body, arg);
}

TEST(HttpServerStop, WorkersThatCannotStartMakeRunFail) {
    LogCapture log;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    N_HTTP_SERVER *srv = n_http_server_new(&cfg);
    ASSERT_NE(srv, nullptr);
    _n_http_server_set_thread_start(third_fails);
    EXPECT_EQ(n_http_server_run(srv), FALSE);
    _n_http_server_set_thread_start(NULL);
    EXPECT_TRUE(log.has("http server: cannot start worker 2"));
    n_http_server_free(&srv);
    EXPECT_EQ(n_http_server_run(NULL), FALSE);
}

TEST(HttpServerConfig, InvalidFieldsAndTakenPortAreRefused) {
    HandlerFn fn = echo_path;
    struct Row {
        const char *name;
        std::function<void(N_HTTP_SERVER_CONFIG *)> spoil;
    };
    const std::vector<Row> rows = {
        {"no address", [](N_HTTP_SERVER_CONFIG *c) { c->addr = NULL; }},
        {"no port", [](N_HTTP_SERVER_CONFIG *c) { c->port = NULL; }},
        {"no handler", [](N_HTTP_SERVER_CONFIG *c) { c->handler = NULL; }},
        {"no workers", [](N_HTTP_SERVER_CONFIG *c) { c->workers = 0; }},
        {"4097 workers", [](N_HTTP_SERVER_CONFIG *c) { c->workers = 4097; }},
        {"handshake 0", [](N_HTTP_SERVER_CONFIG *c) { c->handshake_timeout_ms = 0; }},
        {"header 0", [](N_HTTP_SERVER_CONFIG *c) { c->header_timeout_ms = 0; }},
        {"idle -1", [](N_HTTP_SERVER_CONFIG *c) { c->idle_timeout_ms = -1; }},
        {"body 0", [](N_HTTP_SERVER_CONFIG *c) { c->body_timeout_ms = 0; }},
        {"write 0", [](N_HTTP_SERVER_CONFIG *c) { c->write_timeout_ms = 0; }},
        {"no requests", [](N_HTTP_SERVER_CONFIG *c) { c->max_requests_per_conn = 0; }},
        {"negative max_body", [](N_HTTP_SERVER_CONFIG *c) { c->max_body = -1; }},
        {"max_body over 1 GiB", [](N_HTTP_SERVER_CONFIG *c) { c->max_body = (INT64_C(1) << 30) + 1; }},
        {"key without certificate", [](N_HTTP_SERVER_CONFIG *c) { c->tls_key_file = "k.pem"; }},
        {"certificate without key", [](N_HTTP_SERVER_CONFIG *c) { c->tls_cert_file = "c.pem"; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
        row.spoil(&cfg);
        EXPECT_EQ(n_http_server_new(&cfg), nullptr);
        EXPECT_TRUE(log.has("http server: invalid configuration"));
    }
    {
        LogCapture log;
        EXPECT_EQ(n_http_server_new(NULL), nullptr);
        EXPECT_TRUE(log.has("http server: invalid configuration"));
    }

    int taken = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    listen_loopback(taken, &addr);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    LogCapture log;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.port = port.c_str();
    EXPECT_EQ(n_http_server_new(&cfg), nullptr);
    EXPECT_TRUE(log.has("http server: cannot listen on 127.0.0.1:" + port));
    close(taken);

    /* the limits themselves are accepted */
    cfg = test_config(&fn);
    cfg.workers = 1;
    cfg.max_body = INT64_C(1) << 30;
    N_HTTP_SERVER *srv = n_http_server_new(&cfg);
    EXPECT_NE(srv, nullptr);
    n_http_server_free(&srv);
}

}  // namespace
