/* The HTTP/1.x server over raw loopback sockets: the queue and its
 * refusals, the short error replies byte for byte, bodies read on
 * demand, stopping, and the configuration it refuses (deadlines, and
 * keep-alive with pipelining, have files of their own). Each test waits for the event it checks (a
 * reply read, a counter moved, a handler entered), never for a guessed time. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

TEST(HttpServerQueue, TlsServerClosesRefusedConnectionWithoutAByte) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    cfg.workers = 1;
    cfg.max_waiting = 1;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    /* a waits for the rest of its handshake's first record in the room and
     * fills it (one that had sent nothing would be closed for the newcomer) */
    Client a(s.port());
    ASSERT_TRUE(a.send("\x16"));
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 1; }));
    /* c has sent nothing: it waits at the door, its hello may be on its
     * way, until the door is full and it is the one held longest */
    Client c(s.port());
    std::vector<std::unique_ptr<Client>> door;
    for (int i = 0; i < N_HTTP_SERVER_DOOR_WAITING; i++) door.push_back(std::make_unique<Client>(s.port()));
    End how;
    EXPECT_EQ(c.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    /* when a's byte was not seen yet, a counts as silent and is the one that
     * gives way once the door is full; c is then turned away at its
     * handshake deadline */
    EXPECT_GE(s.stats().refused, 1u);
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

/* Admission at max_waiting makes room rather than refusing while a held
 * connection is idle and the workers' queue has no place: 1 worker held by
 * a request, max_waiting 16, 16 clients answered once and idle (kept
 * alive). Two newcomers come with whole heads: one takes the queue's one
 * place, the other the place of one of the longest idle connections, which
 * sees its end. Both are answered once the worker is free, and every other
 * idle one keeps working. A newcomer accepted before its head came is
 * waited for, not refused. */
TEST(HttpServerQueue, FullRoomClosesTheLongestIdleConnectionForANewcomer) {
    Gate gate;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        if (std::string(req->path) == "/held") gate.pass();
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 1;
    cfg.max_waiting = 16;
    cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 16; i++) {
        idle.push_back(std::make_unique<Client>(s.port()));
        std::string path = "/idle" + std::to_string(i);
        ASSERT_TRUE(idle.back()->send(get(path)));
        ASSERT_EQ(idle.back()->next_reply().body, "served " + path);
    }
    /* idle for long enough to be displaced (only a lower bound: a busy
     * machine lengthens it, which changes nothing) */
    std::this_thread::sleep_for(std::chrono::milliseconds(N_HTTP_SERVER_EVICT_IDLE_MS));
    /* the room is full: this one goes to the free worker through the queue */
    Client held(s.port());
    ASSERT_TRUE(held.send(get("/held")));
    ASSERT_TRUE(gate.wait_entered(1));
    Client first(s.port()), second(s.port());
    ASSERT_TRUE(first.send(get("/first")));
    ASSERT_TRUE(second.send(get("/second")));
    /* one idle connection (one of the longest idle) sees its end */
    std::vector<struct pollfd> fds;
    for (auto &c : idle) fds.push_back({c->fd(), POLLIN, 0});
    ASSERT_GT(poll(fds.data(), fds.size(), k_event_deadline_ms), 0) << "no idle connection was closed";
    size_t closed = fds.size();
    for (size_t i = 0; i < fds.size(); i++)
        if (fds[i].revents) closed = i;
    ASSERT_LT(closed, fds.size());
    End how;
    EXPECT_EQ(idle[closed]->rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    gate.release();
    EXPECT_EQ(held.next_reply().body, "served /held");
    Reply r1 = first.next_reply(), r2 = second.next_reply();
    EXPECT_EQ(r1.body, "served /first") << r1.status_line;
    EXPECT_EQ(r2.body, "served /second") << r2.status_line;
    EXPECT_EQ(s.stats().refused, 0u);
    for (size_t i = 0; i < idle.size(); i++) {
        if (i == closed) continue;
        std::string path = "/again" + std::to_string(i);
        ASSERT_TRUE(idle[i]->send(get(path)));
        EXPECT_EQ(idle[i]->next_reply().body, "served " + path) << "idle client " << i;
    }
}

/* Under a flood of silent connections the room closes (or turns away)
 * those that have sent nothing, never a client it has answered: 2 workers,
 * max_waiting 16, four clients answered once and idle 1.5 s (long enough to
 * be displaced, were silent ones not first), then 100 new connections that
 * send nothing. Twelve take the room's places left and 64 wait at its door
 * (the older ones closed for newcomers when a flood this slow lets them age
 * past N_HTTP_SERVER_EVICT_SILENT_MS): at least the 24 beyond go, the
 * oldest silent ones closed for them, and each of the four gets its next
 * answer on its own connection. */
TEST(HttpServerQueue, SilentFloodClosesSilentConnectionsNeverAnsweredClients) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.max_waiting = 16;
    cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
    cfg.header_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> answered;
    for (int i = 0; i < 4; i++) {
        answered.push_back(std::make_unique<Client>(s.port()));
        std::string path = "/first" + std::to_string(i);
        ASSERT_TRUE(answered.back()->send(get(path)));
        ASSERT_EQ(answered.back()->next_reply().body, "served " + path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<std::unique_ptr<Client>> silent;
    const int flood = 12 + N_HTTP_SERVER_DOOR_WAITING + 24;
    for (int i = 0; i < flood; i++) silent.push_back(std::make_unique<Client>(s.port()));
    ASSERT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.accepted == 4u + flood; }));
    EXPECT_GE(s.stats().refused, 24u);
    for (size_t i = 0; i < answered.size(); i++) {
        std::string path = "/next" + std::to_string(i);
        ASSERT_TRUE(answered[i]->send(get(path)));
        Reply r = answered[i]->next_reply();
        EXPECT_EQ(r.body, "served " + path) << "answered client " << i << ": " << r.status_line;
    }
}

/* While only young silent connections fill the room, a newcomer that has
 * sent nothing yet waits at the door instead of being refused, and a
 * silent connection gives way to it once its head comes: max_waiting 8,
 * eight silent connections renewed every 50 ms (none lives long enough to
 * be closed for a newcomer that has sent nothing), and clients that
 * connect and write their head 10 ms later are each answered. */
TEST(HttpServerQueue, LateHeadIsAnsweredBesideYoungSilentConnections) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.max_waiting = 8;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::atomic<bool> stop{false};
    std::thread renew([&] {
        std::vector<std::unique_ptr<Client>> silent;
        while (!stop.load()) {
            silent.clear();
            for (int i = 0; i < 8; i++) silent.push_back(std::make_unique<Client>(s.port()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    /* the room has been filled by them */
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted >= 16; }));
    for (int i = 0; i < 5; i++) {
        Client c(s.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string path = "/late" + std::to_string(i);
        ASSERT_TRUE(c.send(get(path)));
        Reply r = c.next_reply();
        EXPECT_EQ(r.body, "served " + path) << r.status_line;
    }
    stop.store(true);
    renew.join();
}

/* A flood of heads begun closes no answered client either, and a newcomer
 * with a whole head is still answered: 2 workers, max_waiting 8; four
 * clients answered once and idle 1.5 s (long enough to be displaced), then
 * 8 peers that send one byte: four fill the room, the rest are refused, as
 * are 20 more one by one (a peer accepted before its byte came too, once
 * it comes). A newcomer with a whole head goes to a free worker past the
 * full room, is answered and told the connection closes; each of the four
 * gets its next answer on its own connection. */
TEST(HttpServerQueue, OneByteFloodClosesNoAnsweredClientAWholeHeadStillAnswered) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.max_waiting = 8;
    cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
    cfg.header_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> answered;
    for (int i = 0; i < 4; i++) {
        answered.push_back(std::make_unique<Client>(s.port()));
        std::string path = "/first" + std::to_string(i);
        ASSERT_TRUE(answered.back()->send(get(path)));
        ASSERT_EQ(answered.back()->next_reply().body, "served " + path);
    }
    /* idle for long enough to be displaced (a lower bound only) */
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<std::unique_ptr<Client>> heads;
    for (int i = 0; i < 8; i++) {
        heads.push_back(std::make_unique<Client>(s.port()));
        ASSERT_TRUE(heads.back()->send("G"));
    }
    /* four of the eight go: each one turned away (or a silent one closed
     * for it, were its byte late) */
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 12 && st.refused == 4; }))
        << "refused " << s.stats().refused;
    for (uint64_t i = 0; i < 20; i++) {
        Client late(s.port());
        ASSERT_TRUE(late.send("G"));
        ASSERT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.refused == 5 + i; }))
            << "one-byte peer " << i << ": refused " << s.stats().refused;
    }
    Client whole(s.port());
    ASSERT_TRUE(whole.send(get("/whole")));
    Reply r = whole.next_reply();
    EXPECT_EQ(r.body, "served /whole") << r.status_line;
    EXPECT_EQ(r.header("Connection"), "close");
    /* none of the answered clients saw its end: the answer above was
     * bought by no close */
    for (size_t i = 0; i < answered.size(); i++) {
        struct pollfd p = {answered[i]->fd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "answered client " << i << " was closed";
    }
    for (size_t i = 0; i < answered.size(); i++) {
        std::string path = "/next" + std::to_string(i);
        ASSERT_TRUE(answered[i]->send(get(path)));
        Reply next = answered[i]->next_reply();
        EXPECT_EQ(next.body, "served " + path) << "answered client " << i << ": " << next.status_line;
    }
    EXPECT_EQ(s.stats().refused, 24u);
}

/* The default max_waiting is thousands, within the descriptors: 1,000
 * peers that each send one byte of a head (and so are never closed for a
 * newcomer) leave a real client answered. */
TEST(HttpServerQueue, DefaultRoomHoldsAThousandOneBytePeers) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.header_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    EXPECT_GE(n_http_server_max_waiting(s.srv()), 2000u);
    std::vector<std::unique_ptr<Client>> peers;
    for (int i = 0; i < 1000; i++) {
        peers.push_back(std::make_unique<Client>(s.port()));
        ASSERT_TRUE(peers.back()->send("G"));
    }
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 1000; }));
    for (int i = 0; i < 5; i++) {
        Client c(s.port());
        ASSERT_TRUE(c.send(get("/real" + std::to_string(i))));
        Reply r = c.next_reply();
        EXPECT_EQ(r.body, "served /real" + std::to_string(i)) << r.status_line;
    }
    EXPECT_EQ(s.stats().refused, 0u);
}

/* Only connections that have sent no byte of a request are closed for a
 * newcomer: with every held connection inside a head (and the one worker
 * held by a request), the newcomer gets the 503, and the heads begun are
 * answered once whole. A connection that has sent nothing goes first. */
TEST(HttpServerQueue, FullRoomRefusesWhenEveryHeldConnectionIsInARequest) {
    Gate gate;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        if (std::string(req->path) == "/held") gate.pass();
        return echo_path(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 1;
    cfg.max_waiting = 2;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client held(s.port());
    ASSERT_TRUE(held.send(get("/held")));
    ASSERT_TRUE(gate.wait_entered(1));
    Client silent(s.port());
    Client begun(s.port());
    ASSERT_TRUE(begun.send("GET /b HTTP/1.1\r\nHo"));
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 3; }));
    /* silent for long enough to be displaced (a lower bound only) */
    std::this_thread::sleep_for(std::chrono::milliseconds(N_HTTP_SERVER_EVICT_SILENT_MS));
    /* the silent one makes room for a newcomer, which begins a head too */
    Client second(s.port());
    End how;
    EXPECT_EQ(silent.rest(&how), "");
    EXPECT_EQ(how, End::Eof);
    ASSERT_TRUE(second.send("GET /c HTTP/1.1\r\nHo"));
    ASSERT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.accepted == 4; }));
    /* now both held connections are inside a request; a newcomer that has
     * sent nothing waits at the door while the queue has a place, and is
     * the one turned away once the door is full */
    Client refused(s.port());
    std::vector<std::unique_ptr<Client>> door;
    for (int i = 0; i < N_HTTP_SERVER_DOOR_WAITING; i++) door.push_back(std::make_unique<Client>(s.port()));
    EXPECT_EQ(refused.rest(), std::string(BUSY_503));
    /* more when the second's bytes were not seen yet: each newcomer is then
     * turned away at once */
    EXPECT_GE(s.stats().refused, 2u) << "the silent one turned away, then the newcomer";
    gate.release();
    EXPECT_EQ(held.next_reply().body, "served /held");
    ASSERT_TRUE(begun.send("st: t\r\n\r\n"));
    EXPECT_EQ(begun.next_reply().body, "served /b");
    ASSERT_TRUE(second.send("st: t\r\n\r\n"));
    EXPECT_EQ(second.next_reply().body, "served /c");
}

/* The per-address counts hold an entry for every connection the server can
 * hold, not for twice the workers: 4 workers, max_per_ip 4, one idle
 * kept-alive connection from each of 9 loopback addresses, and a tenth
 * address is answered too; the per-address refusal still holds. */
TEST(HttpServerQueue, PerAddressCountsCoverEveryHeldConnection) {
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 4;
    cfg.max_per_ip = 4;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::vector<std::unique_ptr<Client>> clients;
    for (int a = 2; a <= 11; a++) {
        std::string src = "127.0.0." + std::to_string(a);
        clients.push_back(std::make_unique<Client>(s.port(), src.c_str()));
        ASSERT_TRUE(clients.back()->send(get("/from" + std::to_string(a))));
        Reply r = clients.back()->next_reply();
        EXPECT_EQ(r.body, "served /from" + std::to_string(a)) << src << ": " << r.status_line;
    }
    /* the same address past its four: refused */
    for (int k = 0; k < 3; k++) {
        clients.push_back(std::make_unique<Client>(s.port(), "127.0.0.2"));
        ASSERT_TRUE(clients.back()->send(get("/more")));
        EXPECT_EQ(clients.back()->next_reply().body, "served /more");
    }
    Client fifth(s.port(), "127.0.0.2");
    EXPECT_EQ(fifth.rest(), std::string(BUSY_503));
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
        {"body floor over 1 GiB a second", [](N_HTTP_SERVER_CONFIG *c) { c->body_min_rate = ((size_t)1 << 30) + 1; }},
        {"write floor over 1 GiB a second", [](N_HTTP_SERVER_CONFIG *c) { c->write_min_rate = ((size_t)1 << 30) + 1; }},
        {"max_waiting over 65536", [](N_HTTP_SERVER_CONFIG *c) { c->max_waiting = N_HTTP_SERVER_MAX_WAITING + 1; }},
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
