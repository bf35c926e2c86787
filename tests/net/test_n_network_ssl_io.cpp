/* TLS once the handshake is done: the I/O members (large buffers, single
 * calls and what they wait for, sending and receiving at once on one TLS
 * object, the peer's departure), the engine's threads over TLS, and closing.
 * Certificates are made per run (test_certs.h); nothing trusts the
 * system's store. */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "ssl_pair.h"
#include "test_certs.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"

namespace {

/* netw_wait_msg's time-out where a payload is sure to come: only a safety
 * net, far above the time it takes on a loaded machine. */
const size_t k_wait_usec = (size_t)k_event_deadline_ms * 1000;

/* ------------------------------------------------------------------ */
/* TLS I/O members                                                      */
/* ------------------------------------------------------------------ */

/* A handshaken client over a socket pair whose server runs body. */
struct TlsSession {
    explicit TlsSession(std::function<void(NETWORK *)> body) {
        SSL_CTX *ctx = server_ctx(certs().server());
        srv.reset(new PairServer([ctx, body](NETWORK *n) {
            int r = drive([&]() { return netw_ssl_server_handshake_once(n, ctx); }, n->link.sock);
            SSL_CTX_free(ctx);
            if (r == 1) {
                netw_set_blocking(n, 1);
                body(n);
            }
            return r;
        }));
        trusting_client(srv->client);
        EXPECT_TRUE(netw_ssl_do_handshake(srv->client, "localhost"));
    }
    NETWORK *client() { return srv->client; }
    std::unique_ptr<PairServer> srv;
};

TEST(NetwSsl, IoMembersMoveLargeBuffersBothWays) {
    const uint32_t size = 1u << 20;
    std::vector<char> out(size), back(size);
    for (uint32_t i = 0; i < size; i++) out[i] = (char)(i * 7 + 3);
    TlsSession tls([&](NETWORK *s) {
        std::vector<char> got(size);
        if (recv_ssl_data(s, got.data(), size) == (ssize_t)size) send_ssl_data(s, got.data(), size);
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    EXPECT_EQ((ssize_t)size, send_ssl_data(c, out.data(), size));
    EXPECT_EQ((ssize_t)size, recv_ssl_data(c, back.data(), size));
    EXPECT_EQ(out, back);
    LogCapture cap;
    EXPECT_EQ(-1, send_ssl_data(c, out.data(), 0));
    EXPECT_EQ(-1, recv_ssl_data(c, back.data(), 0));
    EXPECT_EQ(-1, send_ssl_data_once(c, out.data(), 0));
    EXPECT_EQ(-1, recv_ssl_data_once(c, back.data(), 0));
    EXPECT_EQ(2, cap.count("Send of 0 is unsupported."));
    EXPECT_EQ(2, cap.count("Recv of 0 is unsupported."));
    EXPECT_EQ(1, tls.srv->finish());
}

TEST(NetwSsl, SingleCallMembersReportWhatToWaitFor) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* reads nothing until released, so the client's sends fill up */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    ASSERT_TRUE(netw_set_blocking(c, 0));
    char buf[16384];
    memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(NETW_RETRY_READ, recv_ssl_data_once(c, buf, sizeof(buf)));
    ssize_t r = 0;
    for (int i = 0; i < 10000 && (r = send_ssl_data_once(c, buf, sizeof(buf))) > 0; i++) {
    }
    EXPECT_EQ(NETW_RETRY_WRITE, r);
    release = true;
    EXPECT_EQ(1, tls.srv->finish());
}

/* Watches the calls into one TLS object: the TLS library calls this back
 * for every record it reads or writes, from inside SSL_read / SSL_write.
 * Two callbacks in progress at once mean two calls on the object at once;
 * `records` is plain memory touched from inside those calls, like the
 * object's own state, so a thread sanitizer sees any unserialised use. */
struct TlsCallWatch {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long records = 0;
    static void on_record(int, int, int, const void *, size_t, SSL *, void *arg) {
        TlsCallWatch *w = (TlsCallWatch *)arg;
        if (w->inside.fetch_add(1) != 0) w->overlaps++;
        w->records++;
        /* widens the window in which an overlap would show */
        std::this_thread::yield();
        w->inside.fetch_sub(1);
    }
    void attach(SSL *ssl) {
        SSL_set_msg_callback_arg(ssl, this);
        SSL_set_msg_callback(ssl, &TlsCallWatch::on_record);
    }
};

/* Byte i of test stream dir. */
char stream_byte(unsigned dir, size_t i) { return (char)((i * 131 + dir * 17 + (i >> 12)) & 0xff); }

/* Sends size bytes of stream dir, one looping call per piece of random
 * size. True when every call moved its whole piece. */
bool send_stream(NETWORK *n, unsigned dir, size_t size) {
    std::mt19937 rng(dir + 7);
    std::vector<char> piece;
    for (size_t off = 0; off < size;) {
        size_t len = std::min(size - off, (size_t)(1 + rng() % 70000));
        piece.resize(len);
        for (size_t k = 0; k < len; k++) piece[k] = stream_byte(dir, off + k);
        if (send_ssl_data(n, piece.data(), (uint32_t)len) != (ssize_t)len) return false;
        off += len;
    }
    return true;
}

/* Receives stream dir in pieces of other random sizes; how many bytes
 * arrived right before the first wrong or missing one. */
size_t recv_stream(NETWORK *n, unsigned dir, size_t size) {
    std::mt19937 rng(dir + 11);
    std::vector<char> piece;
    size_t off = 0;
    while (off < size) {
        size_t len = std::min(size - off, (size_t)(1 + rng() % 50000));
        piece.resize(len);
        if (recv_ssl_data(n, piece.data(), (uint32_t)len) != (ssize_t)len) break;
        for (size_t k = 0; k < len; k++)
            if (piece[k] != stream_byte(dir, off + k)) return off + k;
        off += len;
    }
    return off;
}

/* Shuts a socket down under a test that has not ended within its time, so
 * a stalled exchange fails instead of hanging. */
class Watchdog {
  public:
    Watchdog(int fd, std::chrono::seconds limit) {
        thread_ = std::thread([this, fd, limit]() {
            std::unique_lock<std::mutex> lock(mu_);
            if (!cv_.wait_for(lock, limit, [this]() { return done_; })) {
                fired = true;
                shutdown(fd, SHUT_RDWR);
            }
        });
    }
    ~Watchdog() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> fired{false};

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

/* On both ends one thread sends while another receives, through the one TLS
 * object of the end, with both senders held up by full buffers: a sender
 * waiting for room must not keep its receiver from draining what the peer
 * sends, and both streams must arrive intact. */
TEST(NetwSsl, LoopingMembersSendAndReceiveAtOnceOnBothEnds) {
    const size_t size = 6u << 20;
    std::atomic<bool> srv_sent{false};
    std::atomic<size_t> srv_got{0};
    TlsCallWatch watch[2];
    TlsSession tls([&](NETWORK *s) {
        watch[1].attach(s->ssl);
        std::thread out([&]() { srv_sent = send_stream(s, 1, size); });
        srv_got = recv_stream(s, 0, size);
        out.join();
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    watch[0].attach(c->ssl);
    Watchdog dog(c->link.sock, std::chrono::seconds(60));
    std::atomic<bool> sent{false};
    std::thread out([&]() { sent = send_stream(c, 0, size); });
    size_t got = recv_stream(c, 1, size);
    out.join();
    dog.stop();
    EXPECT_FALSE(dog.fired);
    EXPECT_TRUE(sent);
    EXPECT_EQ(size, got);
    /* the TLS object still names its socket */
    EXPECT_EQ(c->link.sock, SSL_get_fd(c->ssl));
    EXPECT_EQ(0, n_netw_get_error_count(c)) << last_error(c);
    EXPECT_EQ(1, tls.srv->finish());
    EXPECT_TRUE(srv_sent);
    EXPECT_EQ(size, srv_got.load());
    for (const TlsCallWatch &w : watch) EXPECT_EQ(0, w.overlaps.load());
}

/* On a blocking socket a single call waits as the blocking socket call
 * would: up to the socket's time-out for its direction (then -10 / -11),
 * or, without one, until the bytes come. */
TEST(NetwSsl, SingleCallMembersOnABlockingSocketWaitUpToItsTimeOut) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* reads nothing until released, so the client's sends fill up */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char hello[] = "hello";
        send_ssl_data(s, hello, 5);
        hold_until_peer_leaves(s);
    });
    NETWORK *c = tls.client();
    char buf[16384];
    ASSERT_TRUE(netw_setsockopt(c, 20, 300));
    auto t0 = Clock::now();
    EXPECT_EQ(NETW_RETRY_READ, recv_ssl_data_once(c, buf, sizeof(buf)));
    long took = ms_since(t0);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 300 + k_late_ms);

    ASSERT_TRUE(netw_setsockopt(c, 21, 300));
    memset(buf, 'z', sizeof(buf));
    ssize_t r = 0;
    for (int i = 0; i < 10000; i++) {
        t0 = Clock::now();
        r = send_ssl_data_once(c, buf, sizeof(buf));
        took = ms_since(t0);
        if (r <= 0) break;
    }
    EXPECT_EQ(NETW_RETRY_WRITE, r);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 300 + k_late_ms);

    ASSERT_TRUE(netw_setsockopt(c, 20, 0));
    release = true;
    EXPECT_EQ(5, recv_ssl_data_once(c, buf, sizeof(buf)));
    EXPECT_EQ("hello", std::string(buf, 5));
    EXPECT_EQ(0, n_netw_get_error_count(c)) << last_error(c);
    EXPECT_EQ(1, tls.srv->finish());
}

TEST(NetwSsl, PeerDepartureIsMinusTwoWithoutErrorLines) {
    struct Case {
        const char *what;
        bool close_notify;
        bool once;
        const char *debug_line; /* %d: the client socket */
    };
    const Case cases[] = {
        {"close_notify, looping read", true, false, "socket %d : TLS session closed by peer (close_notify)"},
        {"end of stream, looping read", false, false, "socket %d : peer closed connection (TLS unexpected EOF)"},
        {"close_notify, single read", true, true, "socket %d TLS session closed by peer"},
        {"end of stream, single read", false, true, "socket %d : peer closed connection (TLS unexpected EOF)"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        TlsSession tls([&](NETWORK *s) {
            if (tc.close_notify)
                SSL_shutdown(s->ssl);
            else
                shutdown(s->link.sock, SHUT_RDWR);
        });
        NETWORK *c = tls.client();
        LogCapture cap;
        char buf[64];
        if (tc.once) {
            ssize_t r;
            while ((r = recv_ssl_data_once(c, buf, sizeof(buf))) == NETW_RETRY_READ) {
            }
            EXPECT_EQ(-2, r);
        } else {
            EXPECT_EQ(-2, recv_ssl_data(c, buf, sizeof(buf)));
        }
        char line[160];
        snprintf(line, sizeof(line), tc.debug_line, c->link.sock);
        EXPECT_TRUE(logged_at(cap, "DEBUG", line)) << cap.text();
        EXPECT_FALSE(any_error_line(cap)) << cap.text();
        EXPECT_EQ(0, n_netw_get_error_count(c));
        tls.srv->finish();
    }
}

/* ------------------------------------------------------------------ */
/* The engine over TLS, closing                                         */
/* ------------------------------------------------------------------ */

/* A client connected and handshaken over TCP to listener l, and the
 * connection l accepted for it. */
void tcp_tls_pair(TlsListener &l, NETWORK **c, NETWORK **s) {
    std::atomic<NETWORK *> accepted{nullptr};
    std::thread acceptor(
        [&]() { accepted = netw_accept_from_ex(l.l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, NULL); });
    bool connected = netw_ssl_connect_client(c, (char *)"127.0.0.1", (char *)l.port.c_str(), NETW_IP_V4) &&
                     netw_ssl_set_ca(*c, certs().ca().cert_file.c_str(), NULL) &&
                     netw_ssl_do_handshake(*c, "localhost");
    acceptor.join();
    *s = accepted;
    ASSERT_TRUE(connected);
    ASSERT_NE(nullptr, *s);
}

TEST(NetwSsl, EnginesExchangeFramesOverTls) {
    TlsListener l(&certs().server(), k_event_deadline_ms);
    NETWORK *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(tcp_tls_pair(l, &c, &s));
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_start_thr_engine(s));

    std::string big(20000, 'a');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = (char)('a' + i % 26);
    const std::string small = "hello over tls";
    for (const std::string *payload : {(const std::string *)&big, &small}) {
        ASSERT_TRUE(netw_add_msg(c, char_to_nstr(payload->c_str())));
        N_STR *got = netw_wait_msg(s, 1000, k_wait_usec);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(*payload, std::string(got->data, got->written));
        /* and back */
        ASSERT_TRUE(netw_add_msg(s, got));
        N_STR *echo = netw_wait_msg(c, 1000, k_wait_usec);
        ASSERT_NE(nullptr, echo);
        EXPECT_EQ(*payload, std::string(echo->data, echo->written));
        free_nstr(&echo);
    }
    /* an empty frame (allocated, nothing written) arrives as an empty
     * payload: a zero-length read must not end the receiver over TLS */
    ASSERT_TRUE(netw_add_msg(c, new_nstr(10)));
    ASSERT_TRUE(netw_add_msg(c, char_to_nstr(small.c_str())));
    N_STR *empty = netw_wait_msg(s, 1000, k_wait_usec);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->written);
    EXPECT_EQ(1u, empty->length);
    free_nstr(&empty);
    N_STR *after = netw_wait_msg(s, 1000, k_wait_usec);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(small, std::string(after->data, after->written));
    free_nstr(&after);
    /* the client's quit word ends the server's receive thread */
    EXPECT_TRUE(netw_stop_thr_engine(c));
    uint32_t state = 0;
    EXPECT_TRUE(wait_until([&] {
        netw_get_state(s, &state, NULL);
        return (state & (NETW_EXIT_ASKED | NETW_EXITED)) != 0;
    }));
    EXPECT_TRUE(netw_stop_thr_engine(s));
    netw_close(&s);
    netw_close(&c);
}

/* The payload of frame i of one direction: sizes and bytes come from a
 * generator seeded with both, so the receiving end rebuilds what it must get.
 * Every third payload is text (it goes compressed), the rest random bytes;
 * now and then one is large enough to span many TLS records. */
std::string stress_payload(unsigned dir, int i) {
    std::mt19937 rng(dir * 1000003u + (unsigned)i);
    size_t len = 1 + rng() % (i % 40 == 0 ? 70000 : 3000);
    std::string p(len, '\0');
    if (i % 3 == 0) {
        for (size_t k = 0; k < len; k++) p[k] = "tls frames both ways "[(k + i) % 21];
    } else {
        for (char &c : p) c = (char)rng();
    }
    return p;
}

/* Both engines send and receive at the same time, so on each end the send
 * thread writes through the TLS object while the receive thread reads from
 * it, with full socket buffers on both sides. Every frame must arrive whole,
 * in order; neither end may stall or fail, and no two calls may be in one
 * TLS object at once. */
TEST(NetwSsl, EnginesCarryManyFramesBothWaysAtOnceOverTls) {
    constexpr int k_frames = 2000;
    TlsListener l(&certs().server(), k_event_deadline_ms);
    NETWORK *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(tcp_tls_pair(l, &c, &s));
    TlsCallWatch watch[2];
    watch[0].attach(c->ssl);
    watch[1].attach(s->ssl);
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_start_thr_engine(s));

    struct Side {
        NETWORK *n;
        unsigned dir_out, dir_in;
        int received = 0;
        int wrong = 0;
    } sides[2] = {{c, 0, 1}, {s, 1, 0}};
    std::vector<std::thread> threads;
    for (Side &side : sides) {
        threads.emplace_back([&side]() {
            for (int i = 0; i < k_frames; i++) {
                std::string p = stress_payload(side.dir_out, i);
                N_STR *m = new_nstr(p.size());
                ASSERT_NE(nullptr, m);
                memcpy(m->data, p.data(), p.size());
                m->written = p.size();
                ASSERT_TRUE(netw_add_msg(side.n, m));
            }
        });
        threads.emplace_back([&side]() {
            for (int i = 0; i < k_frames; i++) {
                N_STR *got = netw_wait_msg(side.n, 200, k_wait_usec);
                if (!got) break;
                if (std::string(got->data, got->written) != stress_payload(side.dir_in, i)) side.wrong++;
                side.received++;
                free_nstr(&got);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (const Side &side : sides) {
        EXPECT_EQ(k_frames, side.received);
        EXPECT_EQ(0, side.wrong);
        EXPECT_EQ(0, n_netw_get_error_count(side.n)) << last_error(side.n);
    }
    EXPECT_TRUE(netw_stop_thr_engine(c));
    EXPECT_TRUE(netw_stop_thr_engine(s));
    /* however the frames were batched, every record of both directions
     * went through each object: at least one per 16 KiB carried */
    long min_records = 0;
    for (unsigned dir : {0u, 1u}) {
        size_t bytes = 0;
        for (int i = 0; i < k_frames; i++) bytes += stress_payload(dir, i).size() + 8;
        min_records += (long)((bytes + 16383) / 16384);
    }
    for (const TlsCallWatch &w : watch) {
        EXPECT_GE(w.records, min_records);
        EXPECT_EQ(0, w.overlaps.load());
    }
    netw_close(&s);
    netw_close(&c);
}

TEST(NetwSsl, TlsListenerClosesWithoutTlsObject) {
    TlsListener l(&certs().server());
    ASSERT_NE(nullptr, l.l->ctx);
    int sock = l.l->link.sock;
    LogCapture cap;
    EXPECT_TRUE(netw_close(&l.l));
    EXPECT_TRUE(logged_at(cap, "DEBUG", "listening socket " + std::to_string(sock) + " has no SSL handle (expected)"));
    EXPECT_FALSE(any_error_line(cap));
    /* the context went with it: LSan */
}

TEST(NetwSsl, CloseIsBoundedWhenPeerNeverAnswers) {
    std::atomic<bool> release{false};
    TlsSession tls([&](NETWORK *s) {
        /* neither reads (so no close_notify back) nor closes */
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    NETWORK *c = tls.client();
    tls.srv->client = nullptr;
    auto t0 = Clock::now();
    EXPECT_TRUE(netw_close(&c));
    long took = ms_since(t0);
    EXPECT_GE(took, NETW_TLS_CLOSE_NOTIFY_MSEC - 100);
    EXPECT_LT(took, NETW_TLS_CLOSE_NOTIFY_MSEC + k_late_ms);
    release = true;
    tls.srv->finish();
}

}  // namespace
