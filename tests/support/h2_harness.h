/* An HTTP/2 server for interop tests and the load bench, built only from the
 * library: a listener on 127.0.0.1 (ephemeral port) with the accept pool,
 * whose callback serves each accepted connection to its end with one
 * N_H2_SERVER and then closes it; optionally TLS first, with the PEM pair it
 * is given and ALPN "h2". Requests go to the caller's handler on the pool's
 * threads. Each connection runs on a non-blocking socket with the
 * library's deadlines (idle and stalled write), so peers that go silent or
 * never open their window hold a pool thread for a bounded time only. The
 * first deadline is set before anything is read: the TLS handshake and the
 * client preface have the handshake deadline, so a peer that connects and
 * says nothing holds its thread that long. The pool serves as many
 * connections at once as it has threads: that many silent peers deny it for
 * the handshake deadline.
 * Header-only, so the bench includes it as the tests do. */
#ifndef VASKORO_TEST_H2_HARNESS_H
#define VASKORO_TEST_H2_HARNESS_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_http2_server.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_str.h"

class H2Harness {
  public:
    /* Answers one request (n_http2_server_respond); runs on a pool thread,
     * several at once. */
    using Handler = std::function<void(N_H2_SERVER *, const N_H2_REQUEST *)>;

    static constexpr size_t kAcceptThreads = 16;
    static constexpr int kAcceptTimeoutMs = 250;
    /* Deadlines each connection gets unless set_deadlines says otherwise. */
    static constexpr int kIdleMs = 10000;
    static constexpr int kStallMs = 10000;
    /* The TLS handshake's and the client preface's deadline, from accept. */
    static constexpr int kHandshakeMs = 5000;

    /* Cleartext (prior knowledge) without PEM texts; TLS with them. */
    explicit H2Harness(Handler handler, std::string cert_pem = "", std::string key_pem = "")
        : handler_(std::move(handler)), cert_pem_(std::move(cert_pem)), key_pem_(std::move(key_pem)) {}
    ~H2Harness() { stop(); }
    H2Harness(const H2Harness &) = delete;
    H2Harness &operator=(const H2Harness &) = delete;

    /* Listens and starts the pool; false when either fails. */
    bool start() {
        if (tls() && !netw_init_openssl()) return false;
        if (!netw_make_listening(&listener_, (char *)"127.0.0.1", (char *)"0", 128, NETW_IP_V4)) return false;
        struct sockaddr_in a;
        socklen_t alen = sizeof(a);
        if (getsockname(listener_->link.sock, (struct sockaddr *)&a, &alen) != 0) return false;
        port_ = ntohs(a.sin_port);
        pool_ = netw_accept_pool_create(listener_, threads_, kAcceptTimeoutMs, on_accept, this);
        return pool_ && netw_accept_pool_start(pool_);
    }
    /* Stops accepting and waits for every connection being served to end
     * (their peers must have closed or be closing). */
    void stop() {
        if (pool_) {
            netw_accept_pool_stop(pool_);
            netw_accept_pool_wait(pool_, 0);
            netw_accept_pool_destroy(&pool_);
        }
        if (listener_) netw_close(&listener_);
    }
    /* The connections' idle and stall deadlines (before start()). */
    void set_deadlines(int idle_ms, int stall_ms) {
        idle_ms_ = idle_ms;
        stall_ms_ = stall_ms;
    }
    /* The deadline of the TLS handshake and of the client preface (before
     * start()). */
    void set_handshake_deadline(int ms) { handshake_ms_ = ms; }
    /* The pool's threads, kAcceptThreads unless set (before start()). */
    void set_threads(size_t n) { threads_ = n; }
    int port() const { return port_; }
    std::string url(const std::string &path) const {
        return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    /* Connections served to an orderly end, and those that ended otherwise
     * (TLS or ALPN refused, a connection error), with the last error text. */
    std::atomic<int> clean{0};
    std::atomic<int> failed{0};
    std::string last_error() {
        std::lock_guard<std::mutex> g(lock_);
        return last_error_;
    }

  private:
    bool tls() const { return !cert_pem_.empty(); }

    void fail(const std::string &why) {
        std::lock_guard<std::mutex> g(lock_);
        last_error_ = why;
        failed++;
    }

    static int pick(const char *, N_STR **cert, N_STR **key, void *user) {
        H2Harness *h = static_cast<H2Harness *>(user);
        *cert = char_to_nstr(h->cert_pem_.c_str());
        *key = char_to_nstr(h->key_pem_.c_str());
        return 0;
    }

    /* The same lines serve plain and TLS connections: the connection's own
     * one-call read and write on a non-blocking socket; a socket that would
     * block says so and the library waits with `wait` under its deadline. */
    static ssize_t rd(void *io, void *buf, size_t len) {
        NETWORK *n = static_cast<NETWORK *>(io);
        ssize_t r = n->recv_data_once(n, static_cast<char *>(buf), (uint32_t)len);
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) return N_H2_SRV_IO_AGAIN;
        return r == -2 ? 0 : r;
    }
    static ssize_t wr(void *io, const void *buf, size_t len) {
        NETWORK *n = static_cast<NETWORK *>(io);
        ssize_t r = n->send_data_once(n, const_cast<char *>(static_cast<const char *>(buf)), (uint32_t)len);
        if (r == NETW_RETRY_READ || r == NETW_RETRY_WRITE) return N_H2_SRV_IO_AGAIN;
        return r == -2 ? N_H2_SRV_IO_GONE : r;
    }
    static int wait(void *io, int for_write, int timeout_ms) {
        NETWORK *n = static_cast<NETWORK *>(io);
        /* bytes TLS has taken from the socket already: poll cannot see them */
        if (!for_write && n->ssl && SSL_has_pending(n->ssl)) return 1;
        struct pollfd p = {n->link.sock, (short)(for_write ? POLLOUT : POLLIN), 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0) return errno == EINTR ? 0 : -1;
        return r > 0 ? 1 : 0;
    }
    static int on_request(void *user, N_H2_SERVER *s, const N_H2_REQUEST *req) {
        static_cast<H2Harness *>(user)->handler_(s, req);
        return 0;
    }

    static void on_accept(NETWORK *netw, void *user) {
        H2Harness *h = static_cast<H2Harness *>(user);
        /* each frame is two writes: Nagle would hold the second for the
         * peer's delayed acknowledgement */
        netw_setsockopt(netw, TCP_NODELAY, 1);
        if (h->tls()) {
            const char *alpn[] = {"h2"};
            char proto[16];
            /* before the handshake: a peer that never finishes it frees the thread */
            netw_setsockopt(netw, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, h->handshake_ms_);
            if (!netw_ssl_server_handshake_ex(netw, pick, h, alpn, 1)) {
                h->fail("TLS handshake refused");
                netw_close(&netw);
                return;
            }
            if (!netw_ssl_get_alpn(netw, proto, sizeof(proto)) || strcmp(proto, "h2") != 0) {
                h->fail("ALPN did not choose h2");
                netw_close(&netw);
                return;
            }
        }
        netw_set_blocking(netw, 0);
        N_H2_SERVER *s = n_http2_server_new(netw, rd, wr);
        /* the client preface within the handshake deadline, then the
         * connection's idle one */
        if (s) n_http2_server_set_deadlines(s, wait, h->handshake_ms_, h->stall_ms_);
        int rc = s ? n_http2_server_handshake(s) : -1;
        if (rc == 0) rc = n_http2_server_set_deadlines(s, wait, h->idle_ms_, h->stall_ms_);
        if (rc == 0) rc = n_http2_server_run(s, on_request, h);
        if (rc == 0)
            h->clean++;
        else
            h->fail(s && n_http2_server_error(s) ? n_http2_server_error(s) : "no HTTP/2 server context");
        n_http2_server_free(&s);
        netw_close(&netw);
    }

    Handler handler_;
    std::string cert_pem_, key_pem_;
    NETWORK *listener_ = nullptr;
    NETW_ACCEPT_POOL *pool_ = nullptr;
    int port_ = 0;
    int idle_ms_ = kIdleMs;
    int stall_ms_ = kStallMs;
    int handshake_ms_ = kHandshakeMs;
    size_t threads_ = kAcceptThreads;
    std::mutex lock_;
    std::string last_error_;
};

#endif
