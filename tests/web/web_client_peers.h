/* What the web clients' tests share: real peers and scripted ones started
 * as child processes on loopback (their port read from what they print, or
 * waited for by connecting), the mock server on its own thread, the test CA
 * trusted through SSL_CERT_FILE for a scope, and whole reads of a socket.
 * Everything here has internal linkage: each test file gets its own copy. */
#ifndef VASKORO_TESTS_WEB_WEB_CLIENT_PEERS_H
#define VASKORO_TESTS_WEB_WEB_CLIENT_PEERS_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "tool_run.h"
#include "vaskoro/n_sse.h"

namespace {

/* Debian's interpreter: a python3 earlier on PATH may lack the packages. */
const char *const k_python = "/usr/bin/python3";

inline std::string peer_script(const std::string &name) {
    return std::string(VASKORO_SOURCE_DIR) + "/tests/web/peers/" + name;
}

/* A child that prints "PORT <n>" once it listens. */
class PortPeer {
  public:
    explicit PortPeer(const std::vector<std::string> &argv) : tool_(argv) {
        std::string out = tool_.wait_for_output("PORT ");
        size_t at = out.find("PORT ");
        if (at != std::string::npos) port_ = std::stoi(out.substr(at + 5));
    }
    bool ok() const { return port_ > 0; }
    std::string port() const { return std::to_string(port_); }
    int port_number() const { return port_; }
    /* Waits for a line holding fragment; the whole output so far. */
    std::string wait_for(const std::string &fragment) { return tool_.wait_for_output(fragment); }
    std::string err() const { return tool_.err(); }
    /* The bytes of the n-th "GOT <hex>" line (0 the first), "" when absent. */
    std::string got(size_t n = 0) {
        std::string out = tool_.out();
        size_t at = 0;
        for (size_t i = 0; i <= n; i++) {
            at = out.find("GOT ", at);
            if (at == std::string::npos) return "";
            if (i < n) at += 4;
        }
        at += 4;
        std::string hex = out.substr(at, out.find('\n', at) - at);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
        return bytes;
    }
    BackgroundTool &tool() { return tool_; }

  private:
    BackgroundTool tool_;
    int port_ = 0;
};

/* A scripted peer in the given mode (see tests/web/peers/scripted_peer.py). */
inline std::vector<std::string> scripted(const std::string &mode, const std::string &extra = "") {
    std::vector<std::string> argv = {k_python, peer_script("scripted_peer.py"), mode};
    if (!extra.empty()) argv.push_back(extra);
    return argv;
}

/* The ports [*lo, *hi] the kernel hands to outgoing connections and to
 * binds of port 0 (/proc/sys/net/ipv4/ip_local_port_range; Linux's default
 * when it cannot be read). */
inline void ephemeral_range(int *lo, int *hi) {
    *lo = 32768;
    *hi = 60999;
    FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (!f) return;
    int a = 0, b = 0;
    if (fscanf(f, "%d %d", &a, &b) == 2 && a > 0 && a <= b && b < 65536) {
        *lo = a;
        *hi = b;
    }
    fclose(f);
}

/* True when nothing holds loopback port on TCP now. */
inline bool port_binds(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(s, (struct sockaddr *)&a, sizeof(a)) == 0;
    close(s);
    return ok;
}

/* A free loopback port for programs that want a number, outside the
 * ephemeral range: a port from that range may go to any connection made on
 * the machine between this choice and the program's bind (a loaded machine
 * running many suites makes thousands), and the program then cannot listen.
 * Below the range only a program asking for that very number takes it; one
 * that does (another test's choice) is what start_listening's retry is for.
 * Picked at random so parallel tests seldom meet; -1 when none binds. */
inline int free_port() {
    int lo = 0, hi = 0;
    ephemeral_range(&lo, &hi);
    /* the widest span outside the range, above the privileged ports */
    int first = 1024, last = lo - 1;
    if (65535 - hi > last - first) {
        first = hi + 1;
        last = 65535;
    }
    if (last < first) return -1;
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> any(first, last);
    for (int tries = 0; tries < 64; tries++) {
        const int port = any(pick);
        if (port_binds(port)) return port;
    }
    return -1;
}

/* A connected loopback socket to port, or -1. */
inline int connect_loopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&a, sizeof(a)) == 0) return s;
    close(s);
    return -1;
}

/* Waits until something accepts connections on port (a program that says
 * nothing when ready). It waits only while tool runs: a tool that ends
 * first (it could not bind the port, say) fails at once, the failure
 * giving its exit code and what it wrote to stderr; one that neither
 * listens nor ends fails after 60 s. */
inline ::testing::AssertionResult wait_listening(int port, BackgroundTool &tool) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int s = connect_loopback(port);
        if (s >= 0) {
            close(s);
            return ::testing::AssertionSuccess();
        }
        if (!tool.running())
            return ::testing::AssertionFailure() << "the tool ended (exit code " << tool.status()
                                                 << ") before it listened on port " << port
                                                 << "; its stderr: " << tool.err();
        if (std::chrono::steady_clock::now() >= until)
            return ::testing::AssertionFailure() << "nothing listened on port " << port << " within 60 s; the "
                                                 << "tool's stderr: " << tool.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* A tool listening on a port chosen by free_port(), argv_for(port) giving
 * its command line (and writing whatever file names the port). A tool
 * that ends before it listens is started again on another port, up to
 * three times: another test may have chosen the same number and bound it
 * first. `ready` says why it never listened. */
struct ListeningTool {
    std::unique_ptr<BackgroundTool> tool;
    int port = -1;
    int starts = 0;
    ::testing::AssertionResult ready = ::testing::AssertionFailure() << "not started";
};

inline ListeningTool start_listening(const std::function<std::vector<std::string>(int port)> &argv_for) {
    constexpr int kStarts = 3;
    ListeningTool t;
    while (t.starts < kStarts) {
        t.port = free_port();
        if (t.port < 0) {
            t.ready = ::testing::AssertionFailure() << "no free port outside the ephemeral range";
            break;
        }
        t.tool.reset(new BackgroundTool(argv_for(t.port)));
        t.starts++;
        t.ready = wait_listening(t.port, *t.tool);
        /* a tool still running did not fail to bind: starting another
         * would not help */
        if (t.ready || t.tool->running()) break;
    }
    return t;
}

/* Everything the socket gives until the peer closes (or 60 s of silence). */
inline std::string read_to_end(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        all.append(buf, (size_t)n);
    }
    return all;
}

inline bool send_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

/* The test CA trusted by the clients' default trust paths for the scope. */
struct TrustCa : ScopedEnv {
    explicit TrustCa(const std::string &ca_file) : ScopedEnv("SSL_CERT_FILE", ca_file) {}
};

/* The mock server on its own thread, answering with a lambda; stopped and
 * joined when the object goes. */
using MockFn = std::function<void(N_HTTP_REQUEST *, N_HTTP_RESPONSE *)>;

inline void call_mock(N_HTTP_REQUEST *req, N_HTTP_RESPONSE *resp, void *user) {
    (*static_cast<MockFn *>(user))(req, resp);
}

class MockRun {
  public:
    explicit MockRun(MockFn fn) : fn_(std::move(fn)) {
        server_ = n_mock_server_start(0, call_mock, &fn_);
        if (server_) thread_ = std::thread([this] { n_mock_server_run(server_); });
    }
    ~MockRun() { stop(); }
    bool ok() const { return server_ != nullptr; }
    int port_number() const { return server_ ? server_->port : 0; }
    std::string port() const { return std::to_string(port_number()); }
    void stop() {
        if (!server_) return;
        n_mock_server_stop(server_);
        if (thread_.joinable()) thread_.join();
        n_mock_server_free(&server_);
    }

  private:
    MockFn fn_;
    N_MOCK_SERVER *server_ = nullptr;
    std::thread thread_;
};

/* A body for the mock's response. */
inline N_STR *body_of(const std::string &s) {
    N_STR *b = new_nstr(s.size() + 1);
    memcpy(b->data, s.data(), s.size());
    b->data[s.size()] = '\0';
    b->written = s.size();
    return b;
}

}  // namespace

#endif
