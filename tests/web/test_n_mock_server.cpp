/* The mock HTTP server: a raw request split into its parts, the exact bytes
 * of an untouched response, curl reading a body the callback set, and the
 * stop flag ending the run loop from another thread even while a client
 * stays silent. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_sse.h"
#include "web_client_peers.h"
#include "net_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SeenRequest {
    std::string method, path, query, body;
    std::vector<std::string> headers;
    bool had_body = false;
};

TEST(MockServer, SplitsARawRequestAndSendsTheUntouchedResponseExactly) {
    SeenRequest seen;
    LogCapture log;
    MockRun mock([&](N_HTTP_REQUEST *req, N_HTTP_RESPONSE *) {
        seen.method = req->method;
        seen.path = req->path;
        seen.query = req->query;
        list_foreach(node, req->headers) seen.headers.push_back((const char *)node->ptr);
        seen.had_body = req->body != nullptr;
        if (req->body) seen.body.assign(req->body->data, req->body->written);
    });
    ASSERT_TRUE(mock.ok());
    EXPECT_TRUE(log.has("mock server listening on port " + mock.port()));
    int s = connect_loopback(mock.port_number());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\nbody"));
    std::string reply = read_to_end(s);
    close(s);
    mock.stop();
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
              reply);
    EXPECT_EQ("GET", seen.method);
    EXPECT_EQ("/a", seen.path);
    EXPECT_EQ("b=1", seen.query);
    EXPECT_EQ(std::vector<std::string>{"Host: x"}, seen.headers);
    EXPECT_TRUE(seen.had_body);
    EXPECT_EQ("body", seen.body);
    EXPECT_TRUE(log.has("mock server stopped"));
}

TEST(MockServer, RequestSplitterTable) {
    struct Case {
        std::string raw, method, path, query;
        size_t headers;
        const char *body; /* nullptr: none */
    };
    const std::vector<Case> cases = {
        {"POST /p HTTP/1.1\nA: 1\nB: 2\n\n", "POST", "/p", "", 2, nullptr},
        {"NOSPACE\r\nH: 1\r\n", "", "", "", 1, nullptr},
        {"GET /x? HTTP/1.0\r\nHalf", "GET", "/x", "", 0, nullptr},
        {"GET " + std::string(3000, 'p') + " HTTP/1.1\r\n\r\nz", "GET", std::string(2047, 'p'), "", 0, "z"},
        {"GET /q?" + std::string(3000, 'q') + "\r\n\r\n", "GET", "/q", std::string(2047, 'q'), 0, nullptr},
        {std::string(20, 'M') + " / HTTP/1.1\r\n\r\n", std::string(15, 'M'), "/", "", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 40));
        N_HTTP_REQUEST req;
        ASSERT_TRUE(_n_mock_parse_request(c.raw.data(), c.raw.size(), &req));
        EXPECT_EQ(c.method, req.method);
        EXPECT_EQ(c.path, req.path);
        EXPECT_EQ(c.query, req.query);
        EXPECT_EQ(c.headers, req.headers->nb_items);
        if (c.body) {
            ASSERT_NE(nullptr, req.body);
            EXPECT_EQ(c.body, std::string(req.body->data, req.body->written));
        } else {
            EXPECT_EQ(nullptr, req.body);
        }
        _n_mock_request_clean(&req);
    }
}

TEST(MockServer, CurlReadsTheBodyTheCallbackSet) {
    MockRun mock([](N_HTTP_REQUEST *req, N_HTTP_RESPONSE *resp) {
        resp->status_code = 200;
        snprintf(resp->content_type, sizeof(resp->content_type), "application/json");
        resp->body = body_of(std::string("{\"path\":\"") + req->path + "\"}");
    });
    ASSERT_TRUE(mock.ok());
    ToolResult r = run_tool({"curl", "--silent", "--show-error", "--max-time", "60", "-i",
                             "http://127.0.0.1:" + mock.port() + "/hello"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, r.out.find("Content-Type: application/json\r\n"));
    EXPECT_EQ("{\"path\":\"/hello\"}", r.out.substr(r.out.find("\r\n\r\n") + 4));
}

TEST(MockServer, StopFromAnotherThreadEndsTheLoopWhileAClientIsSilent) {
    LogCapture log;
    N_MOCK_SERVER *server = n_mock_server_start(0, [](N_HTTP_REQUEST *, N_HTTP_RESPONSE *, void *) {}, nullptr);
    ASSERT_NE(nullptr, server);
    std::atomic<bool> ended{false};
    Clock::time_point end_at;
    std::thread t([&] {
        n_mock_server_run(server);
        end_at = Clock::now();
        ended.store(true);
    });
    /* a client that connects and says nothing: the read gives up after its
     * bound, so the flag is still seen */
    int silent = connect_loopback(server->port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(log.wait_for("Connection accepted from"));
    auto stop_at = Clock::now();
    n_mock_server_stop(server);
    t.join();
    double secs = std::chrono::duration<double>(end_at - stop_at).count();
    EXPECT_LT(secs, N_MOCK_READ_MSEC / 1000.0 + k_late_sec) << "the loop took " << secs << " s to see the stop flag";
    close(silent);
    n_mock_server_free(&server);
    EXPECT_EQ(nullptr, server);
    n_mock_server_free(&server);
    EXPECT_TRUE(log.contains("if( !(server && *server) ) assert"));
}

}  // namespace

namespace {

TEST(MockServer, APortInUseIsReported) {
    N_MOCK_SERVER *first = n_mock_server_start(0, [](N_HTTP_REQUEST *, N_HTTP_RESPONSE *, void *) {}, nullptr);
    ASSERT_NE(nullptr, first);
    LogCapture log;
    EXPECT_EQ(nullptr, n_mock_server_start(first->port, [](N_HTTP_REQUEST *, N_HTTP_RESPONSE *, void *) {}, nullptr));
    EXPECT_TRUE(log.has("n_mock_server_start: failed to listen on port " + std::to_string(first->port)));
    EXPECT_EQ(nullptr, n_mock_server_start(0, nullptr, nullptr));
    n_mock_server_free(&first);
}

}  // namespace
