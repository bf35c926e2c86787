/* What the HTTP/1.x server's tests share: a server running on its own
 * thread on a port the system chose, handlers given as lambdas, a gate that
 * holds a handler until the test lets it go, and a raw-socket client that
 * reads replies as they are framed on the wire. Everything here has
 * internal linkage: each test file of the area gets its own copy. */
#ifndef VASKORO_TESTS_WEB_HTTP_SERVER_FIXTURE_H
#define VASKORO_TESTS_WEB_HTTP_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

/* A handler as a lambda; runs on the workers, several at once. */
using HandlerFn = std::function<N_HTTP_RESP *(N_HTTP_SERVER_REQUEST *)>;

inline N_HTTP_RESP *call_handler(N_HTTP_SERVER_REQUEST *req, void *user) {
    return (*static_cast<HandlerFn *>(user))(req);
}

/* A response with a text body. */
inline N_HTTP_RESP *text_reply(int status, const std::string &body) {
    N_HTTP_RESP *r = n_http_response_new(status);
    if (r && !body.empty()) n_http_response_append(r, body.data(), body.size());
    if (r) n_http_response_add_header(r, "Content-Type", "text/plain");
    return r;
}

/* A GET of path with extra header lines (each ending in CRLF). */
inline std::string get(const std::string &path, const std::string &extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

/* Answers "served <path>". */
inline N_HTTP_RESP *echo_path(N_HTTP_SERVER_REQUEST *req) {
    return text_reply(200, std::string("served ") + req->path);
}

/* Test defaults: the library's, with the handler, on 127.0.0.1 at a port
 * the system picks, a few workers. */
inline N_HTTP_SERVER_CONFIG test_config(HandlerFn *fn) {
    N_HTTP_SERVER_CONFIG cfg;
    n_http_server_config_defaults(&cfg);
    cfg.addr = "127.0.0.1";
    cfg.port = "0";
    cfg.workers = 4;
    cfg.handler = call_handler;
    cfg.user = fn;
    return cfg;
}

/* Deadlines of the deadline tests: short, so the tests see them pass. */
const int SHORT_MS = 300;

/* The test configuration with TLS from the test CA's server pair. */
inline N_HTTP_SERVER_CONFIG tls_config(HandlerFn *fn, TestCerts &certs) {
    N_HTTP_SERVER_CONFIG cfg = test_config(fn);
    cfg.tls_key_file = certs.server().key_file.c_str();
    cfg.tls_cert_file = certs.server().cert_file.c_str();
    return cfg;
}

/* A server accepting on a thread of its own from construction until
 * stop() or the end of the object. */
class ServerRun {
  public:
    explicit ServerRun(const N_HTTP_SERVER_CONFIG &cfg) {
        srv_ = n_http_server_new(&cfg);
        if (!srv_) {
            ADD_FAILURE() << "n_http_server_new refused the test configuration";
            return;
        }
        port_ = std::to_string(n_http_server_bound_port(srv_));
        thread_ = std::thread([this] { result_ = n_http_server_run(srv_); });
    }
    ~ServerRun() {
        stop();
        n_http_server_free(&srv_);
    }
    ServerRun(const ServerRun &) = delete;
    ServerRun &operator=(const ServerRun &) = delete;

    bool ok() const { return srv_ != nullptr; }
    N_HTTP_SERVER *srv() { return srv_; }
    const std::string &port() const { return port_; }
    /* Stops the server and waits for its run to return: what it returned. */
    int stop() {
        if (thread_.joinable()) {
            n_http_server_stop(srv_);
            thread_.join();
        }
        return result_;
    }
    N_HTTP_SERVER_STATS stats() {
        N_HTTP_SERVER_STATS st{};
        if (srv_) n_http_server_stats(srv_, &st);
        return st;
    }
    /* Waits until the counters satisfy pred: true, or false at the
     * deadline (the counters move as connections end, on other threads). */
    bool wait_stats(const std::function<bool(const N_HTTP_SERVER_STATS &)> &pred, int ms = k_event_deadline_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (pred(stats())) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    N_HTTP_SERVER *srv_ = nullptr;
    std::string port_;
    std::thread thread_;
    int result_ = -1;
};

/* Holds handlers until released: pass() is called by a handler, the test
 * waits until n have entered and then lets them all go. */
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lk(m_);
        entered_++;
        cv_.notify_all();
        cv_.wait_for(lk, std::chrono::milliseconds(k_event_deadline_ms), [this] { return open_; });
    }
    bool wait_entered(int n) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::milliseconds(k_event_deadline_ms), [&] { return entered_ >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lk(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int entered_ = 0;
    bool open_ = false;
};

/* A value one thread sets and another waits for. */
template <typename T> class Slot {
  public:
    void set(T v) {
        std::lock_guard<std::mutex> lk(m_);
        value_ = std::move(v);
        has_ = true;
        cv_.notify_all();
    }
    /* The value once set; def at the deadline. */
    T get(T def = T()) {
        std::unique_lock<std::mutex> lk(m_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(k_event_deadline_ms), [this] { return has_; })) return def;
        return value_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    T value_{};
    bool has_ = false;
};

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

/* One reply as framed on the wire. */
struct Reply {
    bool complete = false;
    int status = 0;
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    size_t size = 0; /* bytes of the reply in the stream */
    /* The first header of that name (case ignored), or "<none>". */
    std::string header(const std::string &name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "<none>";
    }
    size_t count(const std::string &name) const {
        size_t n = 0;
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) n++;
        return n;
    }
};

/* Frames the reply at the start of bytes: complete when its head and its
 * whole body (by Content-Length, chunks, or the end of stream when `eof`
 * and neither is given) are there. head_only: the answer to HEAD. */
inline Reply parse_reply(const std::string &bytes, bool eof, bool head_only = false) {
    Reply r;
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    size_t line_end = bytes.find("\r\n");
    r.status_line = bytes.substr(0, line_end);
    if (r.status_line.size() < 12 || r.status_line.compare(0, 9, "HTTP/1.1 ") != 0) return r;
    r.status = atoi(r.status_line.c_str() + 9);
    size_t pos = line_end + 2;
    while (pos < end + 2) {
        size_t e = bytes.find("\r\n", pos);
        std::string line = bytes.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v[0] == ' ') v.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = e + 2;
    }
    size_t body_at = end + 4;
    bool no_body = head_only || r.status < 200 || r.status == 204 || r.status == 304;
    if (no_body) {
        r.size = body_at;
        r.complete = true;
        return r;
    }
    if (r.header("Content-Length") != "<none>") {
        size_t n = std::stoul(r.header("Content-Length"));
        if (bytes.size() - body_at < n) return r;
        r.body = bytes.substr(body_at, n);
        r.size = body_at + n;
        r.complete = true;
        return r;
    }
    if (r.header("Transfer-Encoding") == "chunked") {
        size_t p = body_at;
        for (;;) {
            size_t e = bytes.find("\r\n", p);
            if (e == std::string::npos) return r;
            size_t n = std::stoul(bytes.substr(p, e - p), nullptr, 16);
            if (bytes.size() < e + 2 + n + 2) return r;
            if (n == 0) {
                r.size = e + 4;
                r.complete = true;
                return r;
            }
            r.body += bytes.substr(e + 2, n);
            p = e + 2 + n + 2;
        }
    }
    if (!eof) return r;
    r.body = bytes.substr(body_at);
    r.size = bytes.size();
    r.complete = true;
    return r;
}

/* How a read to the end of a connection ended. */
enum class End { Eof, Reset, Timeout };

/* A raw client on a blocking socket (waits are polls with deadlines). */
class Client {
  public:
    /* Connects to 127.0.0.1:port, from src when given; rcvbuf > 0 shrinks
     * the receive buffer, so the server's answers wait in its own socket
     * while this client reads them. */
    explicit Client(const std::string &port, const char *src = nullptr, int rcvbuf = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        if (src) {
            struct sockaddr_in from = {};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, src, &from.sin_addr);
            EXPECT_EQ(bind(fd_, (struct sockaddr *)&from, sizeof(from)), 0);
        }
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)atoi(port.c_str()));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (connect(fd_, (struct sockaddr *)&to, sizeof(to)) != 0) {
            ADD_FAILURE() << "connect to " << port << ": " << strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int fd() const { return fd_; }
    bool send(const std::string &s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }
    void close_write() { shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    /* Reads what arrives within ms into the buffer: bytes read, 0 at the
     * end of stream, -1 for a reset, -2 when nothing came in time. */
    long fill(int ms) {
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r == 0) return -2;
        char tmp[65536];
        ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
        if (n > 0) buf_.append(tmp, (size_t)n);
        if (n < 0) {
            reset_seen_ = true;
            return -1;
        }
        return n;
    }
    /* The next whole reply (consumed from the buffer); not complete when
     * the stream ended or the deadline passed first. */
    Reply next_reply(bool head_only = false, int ms = k_event_deadline_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        bool eof = false;
        for (;;) {
            Reply r = parse_reply(buf_, eof, head_only);
            if (r.complete) {
                buf_.erase(0, r.size);
                return r;
            }
            if (eof) return r;
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return r;
            long n = fill((int)left);
            if (n == 0 || n == -1) eof = true;
        }
    }
    /* Everything up to the end of the stream (the buffer's bytes first). */
    std::string rest(End *how = nullptr, int ms = k_event_deadline_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        End e = End::Timeout;
        for (;;) {
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            long n = fill((int)left);
            if (n == 0) {
                e = End::Eof;
                break;
            }
            if (n == -1) {
                e = End::Reset;
                break;
            }
        }
        /* a reset met while reading replies ended the stream too: the
         * system reports it once, and later reads see a plain end */
        if (e == End::Eof && reset_seen_) e = End::Reset;
        if (how) *how = e;
        std::string out;
        out.swap(buf_);
        return out;
    }
    /* Waits up to ms for at least n bytes in the buffer; they stay there. */
    const std::string &await(size_t n, int ms = k_event_deadline_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (buf_.size() < n) {
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || fill((int)left) <= 0) break;
        }
        return buf_;
    }

  private:
    int fd_ = -1;
    std::string buf_;
    bool reset_seen_ = false;
};

/* What the write floor logs when it closes a reader of 127.0.0.1. */
inline std::string taken_too_slowly(size_t floor) {
    return "http server: answer to 127.0.0.1 taken slower than " + std::to_string(floor) + " bytes a second";
}

/* A handler's stream of 8 MiB in 64 KiB pieces, ended early when a piece
 * cannot be written. */
inline int stream_8_mib(void *, N_HTTP_STREAM *s) {
    static const std::string piece(64u << 10, 'x');
    for (int i = 0; i < 128; i++)
        if (!n_http_stream_write(s, piece.data(), piece.size())) return 0;
    return 1;
}

/* Open descriptors of this process. */
inline int open_fds() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n - 1; /* the directory's own */
}

}  // namespace

#endif
