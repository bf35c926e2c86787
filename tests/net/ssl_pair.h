/* What the TLS tests of tests/net share: the certificates made once per
 * process, log and error-ring checks, a socket pair whose server half runs
 * on its own thread, a TCP listener with TLS and a thread accepting one
 * connection on it. Everything is internal to each test file. */
#ifndef VASKORO_TESTS_NET_SSL_PAIR_H
#define VASKORO_TESTS_NET_SSL_PAIR_H

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

using Clock = std::chrono::steady_clock;

/* The certificates of this test process, made once. */
inline TestCerts &certs() {
    static TestCerts *c = new TestCerts();
    return *c;
}

/* The newest text of the connection's error ring, "" when empty. */
inline std::string last_error(NETWORK *n) {
    int c = n_netw_get_error_count(n);
    return c > 0 ? n_netw_get_error(n, c - 1) : "";
}

/* True when a line at the given level name ("ERR", "WARNING", "DEBUG")
 * carries message exactly. */
inline bool logged_at(const LogCapture &cap, const std::string &level, const std::string &message) {
    for (const std::string &line : cap.lines()) {
        if (line.rfind(level + ":", 0) != 0) continue;
        size_t arrow = line.find("->");
        size_t blank = arrow == std::string::npos ? std::string::npos : line.find(' ', arrow);
        if (blank != std::string::npos && line.substr(blank + 1) == message) return true;
    }
    return false;
}

inline bool any_error_line(const LogCapture &cap) {
    for (const std::string &line : cap.lines())
        if (line.rfind("ERR:", 0) == 0) return true;
    return false;
}

/* Steps a non-blocking handshake, waiting with poll on -10 / -11. */
inline int drive(std::function<int()> step, SOCKET s) {
    for (int i = 0; i < 10000; i++) {
        int r = step();
        if (r == 1 || r == 0) return r;
        struct pollfd p = {s, (short)(r == NETW_RETRY_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 2000);
    }
    return 0;
}

/* Waits, on a TLS connection, until the peer ends the session; the TLS
 * layer answers a close_notify on the peer's close. */
inline void hold_until_peer_leaves(NETWORK *n) {
    char c;
    while (recv_ssl_data(n, &c, 1) > 0) {
    }
}

/* The server half of a socket pair, run on its own thread. */
class PairServer {
  public:
    /* body runs on the server's thread with the server's record and returns
     * its result; the record is closed afterwards. */
    explicit PairServer(std::function<int(NETWORK *)> body) {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        client = adopt_fd(sv[0]);
        server_ = adopt_fd(sv[1]);
        server_->mode = NETW_SERVER;
        thread_ = std::thread([this, body]() {
            result_ = body(server_);
            netw_close(&server_);
        });
    }
    ~PairServer() {
        if (client) netw_close(&client);
        if (thread_.joinable()) thread_.join();
    }
    /* Closes the client (when still open) and returns the server's result. */
    int finish() {
        if (client) netw_close(&client);
        thread_.join();
        return result_;
    }
    NETWORK *client = nullptr;

  private:
    NETWORK *server_ = nullptr;
    std::thread thread_;
    std::atomic<int> result_{-1};
};

/* A server body: stepwise handshake with ctx, then serving until the peer
 * leaves. 1 when the handshake completed. Takes a reference on ctx. */
inline std::function<int(NETWORK *)> serve_with(SSL_CTX *ctx, std::function<void(NETWORK *)> after = nullptr) {
    SSL_CTX_up_ref(ctx);
    return [ctx, after](NETWORK *n) {
        int r = drive([&]() { return netw_ssl_server_handshake_once(n, ctx); }, n->link.sock);
        SSL_CTX_free(ctx);
        if (r == 1) {
            netw_set_blocking(n, 1);
            if (after) after(n);
            hold_until_peer_leaves(n);
        }
        return r;
    };
}

inline SSL_CTX *server_ctx(const TestCert &c) {
    SSL_CTX *ctx = netw_ssl_server_ctx_new(c.key_file.c_str(), c.cert_file.c_str());
    EXPECT_NE(nullptr, ctx);
    return ctx;
}

/* A client context trusting the test CA. */
inline void trusting_client(NETWORK *c) {
    ASSERT_TRUE(netw_ssl_start_client(c));
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
}

/* A listener on 127.0.0.1 (an ephemeral port), with TLS from cert when
 * given and a handshake time-out in milliseconds (0: blocking handshake). */
struct TlsListener {
    explicit TlsListener(const TestCert *cert, int handshake_timeout_ms = 0) {
        EXPECT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 8, NETW_IP_V4));
        if (!l) return;
        port = local_port(l->link.sock);
        if (cert) {
            EXPECT_TRUE(netw_set_crypto(l, (char *)cert->key_file.c_str(), (char *)cert->cert_file.c_str()));
        }
        if (handshake_timeout_ms > 0) {
            EXPECT_TRUE(netw_setsockopt(l, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, handshake_timeout_ms));
        }
    }
    ~TlsListener() {
        if (l) netw_close(&l);
    }
    NETWORK *l = nullptr;
    std::string port;
};

/* Accepts one connection on its own thread (waiting for it at most the
 * tests' event deadline),
 * runs body on it, then closes it. join() tells whether one was accepted. */
class AcceptThread {
  public:
    AcceptThread(TlsListener &l, std::function<void(NETWORK *)> body,
                 std::function<NETWORK *(NETWORK *)> accept = nullptr) {
        thread_ = std::thread([this, &l, body, accept]() {
            NETWORK *n = accept ? accept(l.l)
                                : netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, &err);
            accepted_ = n != nullptr;
            if (n) {
                if (body) body(n);
                netw_close(&n);
            }
        });
    }
    ~AcceptThread() {
        if (thread_.joinable()) thread_.join();
    }
    bool join() {
        thread_.join();
        return accepted_;
    }
    int err = -1;

  private:
    std::thread thread_;
    std::atomic<bool> accepted_{false};
};

}  // namespace

#endif
