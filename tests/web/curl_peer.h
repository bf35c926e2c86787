/* Debian's curl as a real client for the HTTP tests: it sends one request to
 * a fresh loopback listener, the strict head parser frames what arrives (so
 * the code under test is not its own judge), and the test's answer goes
 * back. Everything here has internal linkage: each test file gets its own
 * copy. */
#ifndef VASKORO_TESTS_WEB_CURL_PEER_H
#define VASKORO_TESTS_WEB_CURL_PEER_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net_fixtures.h"
#include "tool_run.h"
#include "vaskoro/n_http_request.h"

namespace {

/* Far above what one loopback request takes on a loaded machine. */
const int CURL_DEADLINE_MS = 30000;
const n_http_req_limits CURL_LIMITS = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD,
                                       N_HTTP_REQ_BODY_LIMIT, 1};

/* One request curl sent, our answer and what curl made of it. */
struct CurlExchange {
    std::string raw;       /* the request as it arrived */
    n_http_request head{}; /* its head, parsed over raw */
    std::string reply;     /* what we answered */
    std::string printed;   /* curl's standard output */
    std::string err;       /* curl's standard error */
    int status = -1;       /* curl's exit code */

    std::string body() const { return raw.substr(head.head_len, (size_t)head.content_length); }
    /* The value of the request header name, "<none>" when absent. */
    std::string header(const char *name) const {
        size_t len = 0;
        const char *v = n_http_request_header(&head, raw.data(), name, &len);
        return v ? std::string(v, len) : "<none>";
    }
};

/* Milliseconds left before the exchange's deadline, at least 0. */
inline int curl_left_ms(std::chrono::steady_clock::time_point t0) {
    long long left = CURL_DEADLINE_MS - ms_since(t0);
    return left > 0 ? (int)left : 0;
}

/* Runs "curl <opts> --max-time 30 <args>" against a fresh loopback listener
 * (the URL's "PORT" replaced), reads one whole request (answering "100
 * Continue" when curl waits for it), answers with make_reply(request) and
 * waits for curl to end. A step that fails fails the running test. */
inline void curl_exchange(const std::vector<std::string> &opts, std::vector<std::string> args,
                          const std::function<std::string(const std::string &)> &make_reply, CurlExchange *out) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    struct sockaddr_in addr;
    listen_loopback(l, &addr);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    for (std::string &a : args) {
        size_t at = a.find("PORT");
        if (at != std::string::npos) a.replace(at, 4, port);
    }
    std::vector<std::string> argv = {"curl"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"--max-time", "30"});
    argv.insert(argv.end(), args.begin(), args.end());
    BackgroundTool curl(argv);
    ASSERT_TRUE(curl.started()) << "curl must be installed";

    auto t0 = std::chrono::steady_clock::now();
    struct pollfd pl = {l, POLLIN, 0};
    ASSERT_EQ(poll(&pl, 1, curl_left_ms(t0)), 1) << "curl never connected";
    int c = accept(l, NULL, NULL);
    close(l);
    ASSERT_GE(c, 0);
    bool continued = false;
    for (;;) {
        n_http_req_status st = n_http_request_parse_ex(out->raw.data(), out->raw.size(), &CURL_LIMITS, &out->head);
        ASSERT_NE(st, N_HTTP_REQ_ERROR) << out->raw;
        if (st == N_HTTP_REQ_OK) {
            if (out->raw.size() >= out->head.head_len + (size_t)out->head.content_length) break;
            if (!continued && out->header("Expect") == "100-continue") {
                const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                ASSERT_EQ(send(c, go, sizeof go - 1, MSG_NOSIGNAL), (ssize_t)sizeof go - 1);
                continued = true;
            }
        }
        struct pollfd pc = {c, POLLIN, 0};
        ASSERT_EQ(poll(&pc, 1, curl_left_ms(t0)), 1) << "the request stopped arriving";
        char buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "curl closed before its request was whole";
        out->raw.append(buf, (size_t)n);
    }
    out->reply = make_reply(out->raw);
    EXPECT_EQ(send(c, out->reply.data(), out->reply.size(), MSG_NOSIGNAL), (ssize_t)out->reply.size());
    close(c);
    out->status = curl.wait();
    out->printed = curl.out();
    out->err = curl.err();
}

}  // namespace

#endif
