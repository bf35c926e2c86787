/* The HTTP/1.x server against real clients nobody here wrote: Debian's
 * curl over HTTP/1.1 and 1.0, a large upload (with the Expect: 100-continue
 * curl adds itself), a multipart form, TLS through curl and openssl
 * s_client trusting only the test CA, and s_client's handshakes that cannot
 * succeed. */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_server_fixture.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "temp_workdir.h"
#include "test_certs.h"
#include "tool_run.h"
#include "vaskoro/n_http_form.h"
#include "vaskoro/n_http_server.h"
#include "vaskoro/n_sha256.h"

namespace {

/* Every byte value, so a client that mangles binary is seen. */
std::string all_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131u + (i >> 8)) & 0xff);
    return s;
}

std::string sha_hex(const std::string &bytes) {
    unsigned char d[N_SHA256_DIGEST_LEN];
    n_sha256(bytes.data(), bytes.size(), d);
    char hex[N_SHA256_HEX_SIZE];
    n_sha256_hex(d, hex);
    return hex;
}

std::vector<std::string> curl(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

const std::string PAYLOAD = all_bytes(1024);

TEST(HttpServerPeers, CurlOverBothVersionsGetsTheHandlersBytes) {
    std::mutex m;
    std::vector<int> minors;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) {
        {
            std::lock_guard<std::mutex> lk(m);
            minors.push_back(req->head.version_minor);
        }
        N_HTTP_RESP *r = n_http_response_new(200);
        n_http_response_append(r, PAYLOAD.data(), PAYLOAD.size());
        n_http_response_add_header(r, "Content-Type", "application/octet-stream");
        return r;
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    const std::string url = "http://127.0.0.1:" + s.port() + "/bytes";
    ToolResult r11 = run_tool(curl({"--http1.1", url}));
    EXPECT_EQ(r11.status, 0) << r11.err;
    EXPECT_TRUE(r11.out == PAYLOAD);
    ToolResult r10 = run_tool(curl({"--http1.0", url}));
    EXPECT_EQ(r10.status, 0) << r10.err;
    EXPECT_TRUE(r10.out == PAYLOAD);
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.requests == 2 && st.active == 0; }));
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(minors, (std::vector<int>{1, 0}));
}

TEST(HttpServerPeers, CurlUploadsOfFiveMebibytesArriveWhole) {
    TempWorkdir wd;
    const std::string body = all_bytes(5u << 20);
    TempWorkdir::write("upload.bin", body);
    Slot<std::string> expect;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        size_t len = 0;
        const char *e = n_http_server_header(req, "Expect", &len);
        expect.set(e ? std::string(e, len) : "<none>");
        N_STR *got = NULL;
        if (!n_http_server_read_body(req, INT64_MAX, &got)) {
            free_nstr(&got);
            return text_reply(req->body_status, "");
        }
        std::string hex = sha_hex(std::string(got->data, got->written));
        free_nstr(&got);
        return text_reply(200, hex);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    ToolResult r = run_tool(curl({"--data-binary", "@upload.bin", "-H", "Content-Type: application/octet-stream",
                                  "http://127.0.0.1:" + s.port() + "/up"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sha_hex(body));
    EXPECT_EQ(expect.get(), "100-continue");
}

TEST(HttpServerPeers, CurlMultipartUploadParsesBackToTheFile) {
    TempWorkdir wd;
    const std::string file = all_bytes(200000);
    TempWorkdir::write("photo.bin", file);
    Slot<std::string> part_bytes;
    Slot<std::string> part_name;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        N_STR *got = NULL;
        size_t ctlen = 0;
        const char *ct = n_http_server_header(req, "Content-Type", &ctlen);
        char boundary[N_HTTP_BOUNDARY_MAX + 1];
        N_HTTP_FORM_MULTIPART *mp = NULL;
        if (ct && n_http_form_multipart_boundary(ct, ctlen, boundary) &&
            n_http_server_read_body(req, INT64_MAX, &got))
            mp = n_http_form_multipart_parse(got->data, got->written, boundary, 8);
        const N_HTTP_FORM_PART *p = mp ? n_http_form_multipart_get(mp, "upload") : NULL;
        part_bytes.set(p ? std::string(got->data + p->body_off, p->body_len) : "<no part>");
        part_name.set(p ? p->filename : "<no part>");
        n_http_form_multipart_free(&mp);
        free_nstr(&got);
        return text_reply(p ? 200 : 400, "");
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    ToolResult r = run_tool(curl({"--fail", "-F", "upload=@photo.bin", "http://127.0.0.1:" + s.port() + "/form"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(part_bytes.get() == file) << "the uploaded file's bytes differ";
    EXPECT_EQ(part_name.get(), "photo.bin");
}

TEST(HttpServerPeers, TlsClientsTrustingTheTestCaGetTheSameBytes) {
    TestCerts certs;
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        N_HTTP_RESP *r = n_http_response_new(200);
        n_http_response_append(r, PAYLOAD.data(), PAYLOAD.size());
        n_http_response_add_header(r, "X-Tls", req->tls ? "yes" : "no");
        return r;
    };
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());

    ToolResult c = run_tool(curl({"--cacert", certs.ca().cert_file, "https://127.0.0.1:" + s.port() + "/tls"}));
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(c.out == PAYLOAD);

    /* s_client sends the request, keeps the connection after its input
     * ends (-quiet) and exits at the server's close */
    ToolResult o = run_tool({"openssl", "s_client", "-connect", "127.0.0.1:" + s.port(), "-CAfile",
                             certs.ca().cert_file, "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet"},
                            "GET /tls HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(o.status, 0) << o.err;
    Reply r = parse_reply(o.out, true);
    ASSERT_TRUE(r.complete) << o.out;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Tls"), "yes");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(r.body == PAYLOAD);
    EXPECT_EQ(r.size, o.out.size());
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.requests == 2 && st.active == 0; }));
    EXPECT_EQ(s.stats().tls_failures, 0u);
}

/* A slow uplink on loopback between one real client and the server: what
 * the client sends is passed on `piece` bytes every `every_ms` (holding at
 * most 64 KiB, so the client's writes wait as on a real link), what the
 * server sends goes back at once. */
class SlowUplink {
  public:
    SlowUplink(const std::string &server_port, size_t piece, int every_ms) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in at = {};
        listen_loopback(listen_, &at);
        port_ = std::to_string(ntohs(at.sin_port));
        thread_ = std::thread([this, server_port, piece, every_ms] { run(server_port, piece, every_ms); });
    }
    ~SlowUplink() {
        stop_.store(true);
        thread_.join();
        close(listen_);
    }
    const std::string &port() const { return port_; }

  private:
    void run(const std::string &server_port, size_t piece, int every_ms) {
        int c = -1;
        while (c < 0 && !stop_.load()) {
            struct pollfd p = {listen_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) c = accept(listen_, NULL, NULL);
        }
        if (c < 0) return;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)std::stoi(server_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (connect(s, (struct sockaddr *)&to, sizeof(to)) != 0) stop_.store(true);
        std::string up;
        bool client_ended = false, passed_end = false;
        auto next = std::chrono::steady_clock::now();
        char buf[16384];
        while (!stop_.load()) {
            auto now = std::chrono::steady_clock::now();
            if (!up.empty() && now >= next) {
                ssize_t n = ::send(s, up.data(), std::min(piece, up.size()), MSG_NOSIGNAL);
                if (n <= 0) break;
                up.erase(0, (size_t)n);
                next = now + std::chrono::milliseconds(every_ms);
            }
            if (client_ended && up.empty() && !passed_end) {
                shutdown(s, SHUT_WR);
                passed_end = true;
            }
            struct pollfd p[2] = {{client_ended || up.size() >= 65536 ? -1 : c, POLLIN, 0}, {s, POLLIN, 0}};
            long long due = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            int wait = up.empty() ? 50 : (int)std::max(0LL, std::min(due, 50LL));
            if (poll(p, 2, wait) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0) client_ended = true;
                else up.append(buf, (size_t)n);
            }
            if (p[1].revents) {
                ssize_t n = recv(s, buf, sizeof(buf), 0);
                if (n <= 0 || ::send(c, buf, (size_t)n, MSG_NOSIGNAL) != n) break;
            }
        }
        close(c);
        close(s);
    }

    int listen_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* curl uploading over TLS through a 5 KiB/s uplink: it writes its body in
 * 16 KiB records, each taking longer than a pace window to arrive whole,
 * yet the upload keeps the pace (counted in the bytes reaching the socket)
 * and arrives whole. */
TEST(HttpServerPeers, CurlTlsUploadOverASlowUplinkKeepsThePace) {
    TempWorkdir wd;
    TestCerts certs;
    const std::string body = all_bytes(32768);
    TempWorkdir::write("upload.bin", body);
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        N_STR *got = NULL;
        int ok = n_http_server_read_body(req, INT64_MAX, &got);
        std::string hex = ok ? sha_hex(std::string(got->data, got->written)) : "";
        free_nstr(&got);
        return text_reply(ok ? 200 : req->body_status, hex);
    };
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    /* only the pace can end the upload early, however slow the machine */
    cfg.handshake_timeout_ms = k_event_deadline_ms;
    cfg.header_timeout_ms = k_event_deadline_ms;
    cfg.body_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    SlowUplink link(s.port(), 1024, 200);
    ToolResult r = run_tool(curl({"--cacert", certs.ca().cert_file, "--data-binary", "@upload.bin", "-H",
                                  "Content-Type: application/octet-stream", "--write-out", " %{http_code}",
                                  "https://127.0.0.1:" + link.port() + "/up"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sha_hex(body) + " 200");
    EXPECT_EQ(s.stats().timeouts, 0u);
}

/* Handshakes a peer breaks off or cannot agree on (an old protocol version
 * only, no cipher in common, plain HTTP on the TLS port, a hello cut off)
 * are the peer's failures: each is counted and closed, and logged at
 * warning at most, so a scan of the port fills no log with errors. */
TEST(HttpServerPeers, FailedTlsHandshakesOfPeersLogNoError) {
    TestCerts certs;
    HandlerFn fn = echo_path;
    N_HTTP_SERVER_CONFIG cfg = tls_config(&fn, certs);
    /* each failure is seen at once, not at a deadline */
    cfg.handshake_timeout_ms = 4 * k_event_deadline_ms;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    LogCapture cap;
    const std::string at = "127.0.0.1:" + s.port();
    struct Case {
        const char *name;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"TLS 1.1 only", {"openssl", "s_client", "-connect", at, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}},
        {"no cipher in common", {"openssl", "s_client", "-connect", at, "-tls1_2", "-cipher", "kRSA"}},
    };
    uint64_t failures = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ToolResult r = run_tool(k.argv, "");
        EXPECT_NE(r.status, 0) << r.out;
        failures++;
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == failures; }))
            << "TLS failures " << s.stats().tls_failures;
    }
    {
        SCOPED_TRACE("plain HTTP");
        Client c(s.port());
        ASSERT_TRUE(c.send(get("/plain")));
        End how;
        c.rest(&how);
        EXPECT_NE(how, End::Timeout);
        failures++;
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == failures; }));
    }
    {
        SCOPED_TRACE("a hello cut off");
        Client c(s.port());
        /* the start of a ClientHello record, then the peer leaves */
        ASSERT_TRUE(c.send(std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11)));
        c.close();
        failures++;
        EXPECT_TRUE(s.wait_stats([&](const N_HTTP_SERVER_STATS &st) { return st.tls_failures == failures; }));
    }
    EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.active == 0; }));
    EXPECT_EQ(cap.errors(), std::vector<std::string>{});
    EXPECT_EQ(s.stats().requests, 0u);
}

}  // namespace
