/* Real HTTP/2 peers nobody here wrote against the library's server: Debian's
 * curl (prior knowledge in cleartext, and ALPN "h2" over TLS), nghttp and
 * h2load (nghttp2-client), and python3-h2 driving its own state machine.
 * Each runs as a child process against the harness of tests/support, which
 * serves every connection with one N_H2_SERVER on the accept pool's
 * threads; each test waits for its client to end. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "h2_harness.h"
#include "test_certs.h"
#include "tool_run.h"

namespace {

/* Larger than the client's initial window of 65535 bytes, so the response
 * waits for the client's WINDOW_UPDATEs. */
const size_t kBigBody = 100 * 1024;
const char kMaxTime[] = "60";

std::string big_body() {
    std::string b(kBigBody, '\0');
    uint32_t x = 2463534242u;
    for (char &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)('!' + x % 90);
    }
    return b;
}

/* The requests the tests make: GET /big, GET /small, POST /upload (the
 * body is kept and its length answered). */
struct Site {
    std::string big = big_body();
    std::mutex lock;
    std::vector<std::string> uploads;

    void serve(N_H2_SERVER *s, const N_H2_REQUEST *r) {
        std::string path = r->path ? r->path : "";
        std::string body = "not found\n";
        const char *status = "404";
        if (path == "/big") {
            status = "200";
            body = big;
        } else if (path == "/small") {
            status = "200";
            body = "small\n";
        } else if (path == "/upload" && r->method && std::string(r->method) == "POST") {
            status = "201";
            body = std::to_string(r->body_len) + "\n";
            std::lock_guard<std::mutex> g(lock);
            uploads.emplace_back((const char *)(r->body ? r->body : (const unsigned char *)""), r->body_len);
        }
        std::string len = std::to_string(body.size());
        N_H2_HEADER h[] = {{(char *)":status", (char *)status},
                           {(char *)"content-type", (char *)"text/plain"},
                           {(char *)"content-length", len.data()},
                           {(char *)"x-served-by", (char *)"vaskoro-h2"}};
        n_http2_server_respond(s, r->stream_id, h, 4, body.data(), body.size());
    }
    H2Harness::Handler handler() {
        return [this](N_H2_SERVER *s, const N_H2_REQUEST *r) { serve(s, r); };
    }
};

/* curl -i output: the head and the body. */
void split_head(const std::string &out, std::string *head, std::string *body) {
    size_t at = out.find("\r\n\r\n");
    *head = at == std::string::npos ? out : out.substr(0, at);
    *body = at == std::string::npos ? "" : out.substr(at + 4);
}

TEST(Http2Interop, CurlPriorKnowledgeGetAndPost) {
    Site site;
    H2Harness h(site.handler());
    ASSERT_TRUE(h.start());
    ToolResult r = run_tool({"curl", "-sS", "-i", "--http2-prior-knowledge", "--max-time", kMaxTime, h.url("/big")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string head, body;
    split_head(r.out, &head, &body);
    EXPECT_EQ(head.rfind("HTTP/2 200", 0), 0u) << head;
    EXPECT_NE(head.find("x-served-by: vaskoro-h2"), std::string::npos) << head;
    EXPECT_EQ(body.size(), kBigBody);
    EXPECT_TRUE(body == site.big) << "the body differs";

    /* a POST body larger than a frame and than curl's default buffer */
    std::string upload = site.big + "tail";
    r = run_tool({"curl", "-sS", "--http2-prior-knowledge", "--max-time", kMaxTime, "--data-binary", "@-", "-H",
                  "content-type: application/octet-stream", "-w", " %{http_code}", h.url("/upload")},
                 upload);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(upload.size()) + "\n 201");
    h.stop();
    ASSERT_EQ(site.uploads.size(), 1u);
    EXPECT_TRUE(site.uploads[0] == upload) << "the upload arrived changed";
    EXPECT_EQ(h.failed.load(), 0) << h.last_error();
    EXPECT_EQ(h.clean.load(), 2);
}

TEST(Http2Interop, NghttpBodyAndHeaders) {
    Site site;
    H2Harness h(site.handler());
    ASSERT_TRUE(h.start());
    ToolResult r = run_tool({"nghttp", "-t", kMaxTime, h.url("/big")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), kBigBody);
    EXPECT_TRUE(r.out == site.big) << "the body differs";
    /* verbose with the body discarded: the frames and headers as nghttp saw them */
    r = run_tool({"nghttp", "-v", "-n", "-t", kMaxTime, h.url("/big")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(":status: 200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x-served-by: vaskoro-h2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("recv SETTINGS frame"), std::string::npos);
    EXPECT_NE(r.out.find("[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):128]"), std::string::npos) << r.out;
    h.stop();
    EXPECT_EQ(h.failed.load(), 0) << h.last_error();
}

TEST(Http2Interop, CurlOverTlsWithAlpn) {
    TestCerts certs;
    const TestCert &c = certs.server();
    Site site;
    H2Harness h(site.handler(), c.cert_pem, c.key_pem);
    ASSERT_TRUE(h.start());
    std::string out = certs.dir() + "/big.out";
    ToolResult r = run_tool({"curl", "-sS", "--http2", "--cacert", certs.ca().cert_file, "--max-time", kMaxTime,
                             "-D", "-", "-o", out, "-w", "version %{http_version}", h.url("/big")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("HTTP/2 200", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("x-served-by: vaskoro-h2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version 2"), std::string::npos) << r.out;
    std::string body = tool_run_detail::slurp(out);
    EXPECT_EQ(body.size(), kBigBody);
    EXPECT_TRUE(body == site.big) << "the body differs";

    std::string upload(70000, 'p');
    r = run_tool({"curl", "-sS", "--http2", "--cacert", certs.ca().cert_file, "--max-time", kMaxTime,
                  "--data-binary", "@-", h.url("/upload")},
                 upload);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "70000\n");
    h.stop();
    ASSERT_EQ(site.uploads.size(), 1u);
    EXPECT_TRUE(site.uploads[0] == upload);
    EXPECT_EQ(h.failed.load(), 0) << h.last_error();
}

/* A raw loopback connection to the harness that the test keeps open. */
int raw_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd, (struct sockaddr *)&to, sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/* 32 peers that never say a word and 32 that ask for /big with a window of
 * 0 and never open it: more than the harness has threads. Each is ended by
 * its deadline, so curl is still answered. */
TEST(Http2Interop, SilentAndZeroWindowPeersDoNotStallOthers) {
    Site site;
    H2Harness h(site.handler());
    h.set_deadlines(500, 500);
    h.set_handshake_deadline(500);
    ASSERT_TRUE(h.start());
    unsigned char hdr[9];
    std::string zero_window = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    n_http2_frame_build_header(hdr, 9, 6, N_H2_SETTINGS, 0, 0);
    zero_window += std::string((char *)hdr, 9) + std::string("\x00\x04\x00\x00\x00\x00", 6);
    /* GET /big, scheme http, authority localhost, nothing indexed */
    std::string block = std::string("\x82\x86\x04\x04/big\x01\x09localhost", 18);
    n_http2_frame_build_header(hdr, 9, (uint32_t)block.size(), N_H2_HEADERS,
                               N_H2_FLAG_END_HEADERS | N_H2_FLAG_END_STREAM, 1);
    zero_window += std::string((char *)hdr, 9) + block;
    std::vector<int> peers;
    for (int i = 0; i < 64; i++) {
        int fd = raw_connect(h.port());
        ASSERT_GE(fd, 0);
        if (i % 2) {
            ASSERT_EQ(send(fd, zero_window.data(), zero_window.size(), MSG_NOSIGNAL), (ssize_t)zero_window.size());
        }
        peers.push_back(fd);
    }
    ToolResult r = run_tool({"curl", "-sS", "--http2-prior-knowledge", "--max-time", kMaxTime, h.url("/small")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "small\n");
    for (int fd : peers) ::close(fd);
    h.stop();
}

/* The accept pool serves as many connections at once as it has threads,
 * and the TLS handshake's deadline is set before the handshake: two
 * threads, four TCP peers that never send a byte (two turns of the
 * threads), and curl over TLS, queued behind them, is answered within
 * three times the deadline, not never (two deadlines, and one for a busy
 * machine's pace). */
TEST(Http2Interop, TlsHandshakeDeadlineFreesThePoolFromSilentPeers) {
    const int deadline_ms = 3000;
    TestCerts certs;
    const TestCert &c = certs.server();
    Site site;
    H2Harness h(site.handler(), c.cert_pem, c.key_pem);
    h.set_threads(2);
    h.set_handshake_deadline(deadline_ms);
    ASSERT_TRUE(h.start());
    std::vector<int> peers;
    for (int i = 0; i < 4; i++) {
        int fd = raw_connect(h.port());
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    auto t0 = std::chrono::steady_clock::now();
    ToolResult r = run_tool({"curl", "-sS", "--http2", "--cacert", certs.ca().cert_file, "--max-time", kMaxTime,
                             h.url("/small")});
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "small\n");
    EXPECT_LT(ms, 3 * deadline_ms) << "answered after " << ms << " ms";
    /* each silent peer was ended by the deadline: the server closed it */
    for (int fd : peers) {
        char b;
        struct timeval tv = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        EXPECT_EQ(recv(fd, &b, 1, 0), 0) << "a silent peer still held";
        ::close(fd);
    }
    h.stop();
    EXPECT_EQ(h.failed.load(), 4) << h.last_error();
}

/* In cleartext the client preface has the handshake deadline: the same
 * two threads and four silent peers, and curl with prior knowledge is
 * answered within three times it. */
TEST(Http2Interop, PrefaceDeadlineFreesThePoolFromSilentPeers) {
    const int deadline_ms = 3000;
    Site site;
    H2Harness h(site.handler());
    h.set_threads(2);
    h.set_handshake_deadline(deadline_ms);
    ASSERT_TRUE(h.start());
    std::vector<int> peers;
    for (int i = 0; i < 4; i++) {
        int fd = raw_connect(h.port());
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    auto t0 = std::chrono::steady_clock::now();
    ToolResult r = run_tool({"curl", "-sS", "--http2-prior-knowledge", "--max-time", kMaxTime, h.url("/small")});
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "small\n");
    EXPECT_LT(ms, 3 * deadline_ms) << "answered after " << ms << " ms";
    for (int fd : peers) ::close(fd);
    h.stop();
}

/* Eight connections with 16 streams in flight each: every request answered. */
TEST(Http2Interop, H2loadManyStreams) {
    Site site;
    H2Harness h(site.handler());
    ASSERT_TRUE(h.start());
    ToolResult r = run_tool({"h2load", "-n", "20000", "-c", "8", "-m", "16", "-T", kMaxTime, h.url("/small")});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("20000 succeeded, 0 failed, 0 errored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status codes: 20000 2xx"), std::string::npos) << r.out;
    h.stop();
    EXPECT_EQ(h.failed.load(), 0) << h.last_error();
}

/* python3-h2: an independent client state machine, one connection, three
 * concurrent streams (GET /big, a POST and a 404), checked on its side. */
TEST(Http2Interop, PythonH2ConcurrentStreams) {
    Site site;
    H2Harness h(site.handler());
    ASSERT_TRUE(h.start());
    const char *script = R"PY(
import socket, sys, h2.connection, h2.events, h2.config
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=60)
c = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
c.initiate_connection()
def hdrs(method, path):
    return [(":method", method), (":scheme", "http"), (":authority", "127.0.0.1"), (":path", path)]
c.send_headers(1, hdrs("GET", "/big"), end_stream=True)
c.send_headers(3, hdrs("POST", "/upload"))
c.send_data(3, b"q" * 5000, end_stream=True)
c.send_headers(5, hdrs("GET", "/nothing"), end_stream=True)
s.sendall(c.data_to_send())
status, bodies, ended = {}, {1: b"", 3: b"", 5: b""}, set()
while len(ended) < 3:
    data = s.recv(65536)
    if not data:
        break
    for e in c.receive_data(data):
        if isinstance(e, h2.events.ResponseReceived):
            status[e.stream_id] = dict(e.headers)[b":status"].decode()
        elif isinstance(e, h2.events.DataReceived):
            bodies[e.stream_id] += e.data
            c.acknowledge_received_data(e.flow_controlled_length, e.stream_id)
        elif isinstance(e, h2.events.StreamEnded):
            ended.add(e.stream_id)
    s.sendall(c.data_to_send())
c.close_connection()
s.sendall(c.data_to_send())
s.close()
print(status[1], len(bodies[1]), status[3], bodies[3].decode().strip(), status[5])
)PY";
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script, std::to_string(h.port())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "200 " + std::to_string(kBigBody) + " 201 5000 404\n");
    h.stop();
    EXPECT_EQ(h.failed.load(), 0) << h.last_error();
    EXPECT_EQ(h.clean.load(), 1);
}

}  // namespace
