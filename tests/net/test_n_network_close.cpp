/* netw_close on real sockets: the record without socket, the drain waits
 * (engine threads, kernel send buffer), the end-of-stream wait, descriptors
 * above 1023, and the TLS step with a peer that answers or stays silent. */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

/* An end-of-stream wait long enough that a close returning well before it
 * has seen the peer's end of stream, however loaded the machine. */
const int k_long_wait_close_sec = 30;

N_STR *payload(size_t n, char fill) {
    N_STR *s = new_nstr(n);
    memset(s->data, fill, n);
    s->written = n;
    return s;
}

/* Blocks until fd is readable and reads; 0 at end of stream, -1 on error. */
ssize_t read_some(int fd, unsigned char *buf, size_t n, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return recv(fd, buf, n, 0);
}

bool read_all(int fd, unsigned char *buf, size_t n, int ms = k_event_deadline_ms) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read_some(fd, buf + got, n - got, ms);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

/* A raw peer that reads frames until the quit word, answers it and waits
 * for the end of stream. Given end_after, it says quit itself once it has
 * read that many frames, which ends the engine's threads on their own. The
 * first byte of every frame read is kept in `firsts` (read it after the
 * thread has ended). */
struct FramePeer {
    int fd;
    std::atomic<int> frames_before_quit{-1};
    std::vector<unsigned char> firsts;
    std::thread th;
    explicit FramePeer(int f, int end_after = -1) : fd(f) {
        th = std::thread([this, end_after] {
            int frames = 0;
            std::vector<unsigned char> buf;
            for (;;) {
                unsigned char hdr[4];
                if (!read_all(fd, hdr, 4)) return;
                uint32_t word = n_get_be32(hdr);
                if (word == 0x80) {
                    frames_before_quit = frames;
                    send(fd, hdr, 4, MSG_NOSIGNAL);
                    while (read_some(fd, hdr, 4, k_event_deadline_ms) > 0) {
                    }
                    return;
                }
                if (!read_all(fd, hdr, 4)) return;
                uint32_t len = n_get_be32(hdr);
                buf.resize(len);
                if (len && !read_all(fd, buf.data(), len)) return;
                firsts.push_back(len ? buf[0] : 0);
                if (++frames == end_after) {
                    n_put_be32(hdr, 0x80);
                    send(fd, hdr, 4, MSG_NOSIGNAL);
                }
            }
        });
    }
    ~FramePeer() {
        if (th.joinable()) th.join();
        close(fd);
    }
};

TEST(Close, NullArgumentsAreRefused) {
    LogCapture cap;
    EXPECT_FALSE(netw_close(NULL));
    NETWORK *none = NULL;
    EXPECT_FALSE(netw_close(&none));
    EXPECT_TRUE(cap.contains("if( !(netw && (*netw)) ) assert"));
}

TEST(Close, RecordWithoutSocketIsFreedWithoutSocketCalls) {
    NETWORK *n = netw_new(SIZE_MAX, SIZE_MAX);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(netw_add_msg(n, payload(10, 'q'))); /* freed with the list */
    /* waits a socket would cost, long enough that one taken shows */
    n->deplete_socket_timeout = 60000;
    n->wait_close_timeout = 60;
    auto t0 = Clock::now();
    errno = 0;
    EXPECT_TRUE(netw_close(&n));
    EXPECT_EQ(errno, 0) << "a socket call on descriptor -1 would leave EBADF";
    EXPECT_EQ(n, nullptr);
    EXPECT_LT(seconds_since(t0), k_late_sec) << "no socket, nothing to wait for";
}

TEST(Close, LeavesEveryPoolItIsIn) {
    int fds[2];
    tcp_pair(fds);
    NETWORK *a = adopt_fd(fds[0]);
    NETWORK *b = adopt_fd(fds[1]);
    NETWORK_POOL *p1 = netw_new_pool(8);
    NETWORK_POOL *p2 = netw_new_pool(8);
    ASSERT_TRUE(a && b && p1 && p2);
    ASSERT_TRUE(netw_pool_add(p1, a));
    ASSERT_TRUE(netw_pool_add(p1, b));
    ASSERT_TRUE(netw_pool_add(p2, a));
    EXPECT_TRUE(netw_close(&a));
    EXPECT_EQ(netw_pool_nbclients(p1), 1u);
    EXPECT_EQ(netw_pool_nbclients(p2), 0u);
    EXPECT_TRUE(netw_close(&b));
    EXPECT_EQ(netw_pool_nbclients(p1), 0u);
    netw_destroy_pool(&p1);
    netw_destroy_pool(&p2);
}

TEST(Close, DefaultCloseStopsTheEngineAndDropsWhatIsQueued) {
    int fds[2];
    tcp_pair(fds);
    NETWORK *n = adopt_fd(fds[0]);
    ASSERT_NE(n, nullptr);
    FramePeer peer(fds[1]);
    ASSERT_TRUE(netw_start_thr_engine(n));
    for (int i = 0; i < 200; i++) ASSERT_TRUE(netw_add_msg(n, payload(100000, 'x')));
    /* nothing waits by default and the peer answers the quit: no drain wait
     * runs out and the stop needs no shut-down under its threads */
    LogCapture cap(LOG_WARNING);
    EXPECT_TRUE(netw_close(&n));
    EXPECT_FALSE(cap.contains("still running after")) << cap.text();
    EXPECT_FALSE(cap.contains("shutting the socket down")) << cap.text();
    EXPECT_EQ(n, nullptr);
}

/* With a depletion time the close first lets the engine finish on its own:
 * what is queued reaches the peer, in order, before the quit word. The
 * queue (1.6 MB) is several times what the socket buffers hold, and the peer
 * starts reading only as the close begins, so the send thread is still at
 * it then. The peer ends the conversation after the last payload; that end,
 * not a clock, ends the wait, whose time is set far above it. */
TEST(Close, DepleteQueuesLetsQueuedPayloadsArriveFirst) {
    const int frames = 100;
    int fds[2];
    tcp_pair(fds);
    /* fixed buffers (the kernel doubles them) that still move data briskly:
     * a few KiB would stall the stream on window updates */
    const int buffer = 65536;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    NETWORK *n = adopt_fd(fds[0]);
    ASSERT_NE(n, nullptr);
    netw_set_compression_mode(n, 0);
    ASSERT_TRUE(netw_setsockopt(n, NETW_SOCKOPT_DEPLETE_QUEUES_TIMEOUT, k_event_deadline_ms / 1000));
    ASSERT_TRUE(netw_start_thr_engine(n));
    for (int i = 0; i < frames; i++) ASSERT_TRUE(netw_add_msg(n, payload(16384, (char)i)));
    LogCapture cap;
    FramePeer peer(fds[1], frames);
    EXPECT_TRUE(netw_close(&n));
    peer.th.join();
    EXPECT_EQ(peer.frames_before_quit.load(), frames);
    ASSERT_EQ(peer.firsts.size(), (size_t)frames);
    for (int i = 0; i < frames; i++) EXPECT_EQ(peer.firsts[(size_t)i], (unsigned char)i) << "frame " << i;
    EXPECT_FALSE(cap.contains("threads are still running after")) << cap.text();
    EXPECT_FALSE(cap.contains("shutting the socket down")) << cap.text();
}

TEST(Close, DepleteQueuesAgainstAPeerThatNeverReadsGivesUpAndStops) {
    int fds[2];
    NETWORK *n = silent_peer_record(fds);
    ASSERT_NE(n, nullptr);
    n->deplete_queues_timeout = 2;
    ASSERT_TRUE(netw_start_thr_engine(n));
    for (int i = 0; i < 6; i++) ASSERT_TRUE(netw_add_msg(n, payload(1 << 20, 'z')));
    LogCapture cap;
    auto t0 = Clock::now();
    EXPECT_TRUE(netw_close(&n));
    double took = seconds_since(t0);
    /* 20 steps of 100 ms, then the stop's grace before the socket is shut */
    EXPECT_GE(took, 2.7);
    EXPECT_LT(took, 3.0 + k_late_sec);
    EXPECT_TRUE(cap.has("netw " + std::to_string(fds[0]) +
                        ": 2 threads are still running after 2 seconds, netw is in state NETW_RUN (64)"))
        << cap.text();
    close(fds[1]);
}

TEST(Close, DepleteSocketWaitsForTheKernelBuffer) {
    EXPECT_EQ(deplete_send_buffer(-1, 0), 0);
    {
        LogCapture cap;
        EXPECT_EQ(deplete_send_buffer(-1, 100), -1);
        EXPECT_TRUE(cap.has("ioctl SIOCOUTQ returned -1: Bad file descriptor for socket -1"));
    }
    int fds[2];
    tcp_pair(fds);
    int small = 4096;
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::vector<char> junk(200000, 'j');
    ASSERT_GT(send(fds[0], junk.data(), junk.size(), MSG_DONTWAIT), 0);

    auto t0 = Clock::now();
    EXPECT_GT(deplete_send_buffer(fds[0], 300), 0);
    double took = seconds_since(t0);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 0.3 + k_late_sec);

    NETWORK *n = adopt_fd(fds[0]);
    ASSERT_NE(n, nullptr);
    n->deplete_socket_timeout = 200;
    LogCapture cap;
    EXPECT_TRUE(netw_close(&n));
    EXPECT_TRUE(cap.contains("octets still in send buffer before closing after a wait of 200 msecs"))
        << cap.text();
    close(fds[1]);

    /* a peer that drains: 0 at once */
    tcp_pair(fds);
    ASSERT_EQ(send(fds[0], "abc", 3, 0), 3);
    char buf[3];
    ASSERT_EQ(recv(fds[1], buf, 3, MSG_WAITALL), 3);
    EXPECT_EQ(deplete_send_buffer(fds[0], 300), 0);
    close(fds[0]);
    close(fds[1]);
}

/* wait_close_timeout 1: about 10 waits of 100 ms for a peer that never
 * closes (what it sends meanwhile is dropped). A peer that closes ends the
 * wait: given a long time-out, the close returns long before it. */
void check_wait_close(int ours, int theirs, bool peer_closes) {
    NETWORK *n = adopt_fd(ours);
    ASSERT_NE(n, nullptr);
    n->wait_close_timeout = peer_closes ? k_long_wait_close_sec : 1;
    std::thread peer([&] {
        unsigned char b[16];
        /* our half-close arrives first */
        EXPECT_EQ(read_some(theirs, b, sizeof(b), k_event_deadline_ms), 0);
        send(theirs, "late data", 9, MSG_NOSIGNAL);
        if (peer_closes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shutdown(theirs, SHUT_WR);
        }
    });
    LogCapture cap;
    auto t0 = Clock::now();
    EXPECT_TRUE(netw_close(&n));
    double took = seconds_since(t0);
    peer.join();
    if (peer_closes) {
        EXPECT_GE(took, 0.15);
        EXPECT_LT(took, k_long_wait_close_sec / 2.0);
    } else {
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 1.0 + k_late_sec);
    }
    EXPECT_FALSE(cap.contains("ERR")) << cap.text();
    close(theirs);
}

TEST(Close, WaitCloseWaitsForThePeersEndOfStream) {
    int fds[2];
    tcp_pair(fds);
    check_wait_close(fds[0], fds[1], false);
    tcp_pair(fds);
    check_wait_close(fds[0], fds[1], true);
}

TEST(Close, DescriptorsAbove1023AreWaitedOnToo) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < 1600) GTEST_SKIP() << "hard descriptor limit below 1600";
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    int fds[2];
    tcp_pair(fds);
    ASSERT_EQ(dup2(fds[0], 1500), 1500);
    ASSERT_EQ(dup2(fds[1], 1501), 1501);
    close(fds[0]);
    close(fds[1]);
    check_wait_close(1500, 1501, true);

    /* and the engine and the kernel-buffer wait on such descriptors */
    tcp_pair(fds);
    ASSERT_EQ(dup2(fds[0], 1502), 1502);
    close(fds[0]);
    NETWORK *n = adopt_fd(1502);
    n->deplete_socket_timeout = 300;
    FramePeer peer(fds[1]);
    ASSERT_TRUE(netw_start_thr_engine(n));
    ASSERT_TRUE(netw_add_msg(n, payload(1000, 'h')));
    /* by default the close drops what the send thread has not taken yet */
    ASSERT_TRUE(wait_until([&] {
        size_t q = 1;
        netw_get_queue_status(n, &q, NULL);
        return q == 0;
    }));
    EXPECT_TRUE(netw_close(&n));
    peer.th.join();
    EXPECT_EQ(peer.frames_before_quit.load(), 1);
    setrlimit(RLIMIT_NOFILE, &rl);
}

/* ---------------- the TLS step ---------------- */

TEST(Close, TlsRecordsWithoutSessionLogTheirCase) {
    struct Case {
        int mode;
        const char *line;
        const char *level;
    };
    const Case cases[] = {{NETW_SERVER, "listening socket %d has no SSL handle (expected)", "DEBUG"},
                          {NETW_CLIENT, "SSL handle of socket %d was already NULL", "ERR"}};
    for (const Case &c : cases) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        NETWORK *n = wrap_fd(fd);
        n->mode = c.mode;
        n->crypto_algo = NETW_ENCRYPT_OPENSSL;
        n->ctx = SSL_CTX_new(TLS_server_method()); /* freed by the close (LSan) */
        LogCapture cap;
        EXPECT_TRUE(netw_close(&n));
        char text[128];
        snprintf(text, sizeof(text), c.line, fd);
        EXPECT_TRUE(cap.has(text)) << cap.text();
        bool at_level = false;
        for (const std::string &l : cap.lines())
            if (l.find(text) != std::string::npos && l.find(c.level) != std::string::npos) at_level = true;
        EXPECT_TRUE(at_level) << cap.text();
    }
}

/* A TLS session over a socket pair, with the self-signed test certificate
 * (the client verifies nothing); the client side goes into a record. */
struct TlsPair {
    SSL_CTX *sctx = nullptr, *cctx = nullptr;
    SSL *server = nullptr, *client = nullptr;
    int fds[2] = {-1, -1};
    TestCerts certs;

    bool open() {
        const TestCert &cert = certs.untrusted();
        sctx = SSL_CTX_new(TLS_server_method());
        cctx = SSL_CTX_new(TLS_client_method());
        if (!sctx || !cctx ||
            SSL_CTX_use_certificate_file(sctx, cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(sctx, cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        SSL_CTX_set_verify(cctx, SSL_VERIFY_NONE, NULL);
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
        server = SSL_new(sctx);
        client = SSL_new(cctx);
        SSL_set_fd(server, fds[1]);
        SSL_set_fd(client, fds[0]);
        int srv = 0;
        std::thread t([&] { srv = SSL_accept(server); });
        int cli = SSL_connect(client);
        t.join();
        return srv == 1 && cli == 1;
    }
    ~TlsPair() {
        if (server) SSL_free(server);
        if (client) SSL_free(client);
        if (sctx) SSL_CTX_free(sctx);
        if (cctx) SSL_CTX_free(cctx);
        if (fds[1] >= 0) close(fds[1]);
    }
    /* The record takes the client session, its context and descriptor. */
    NETWORK *client_record() {
        NETWORK *n = adopt_fd(fds[0]);
        n->crypto_algo = NETW_ENCRYPT_OPENSSL;
        n->ssl = client;
        n->ctx = cctx;
        client = nullptr;
        cctx = nullptr;
        fds[0] = -1;
        return n;
    }
};

TEST(Close, TlsShutdownWaitsForCloseNotifyOnlyAboutASecond) {
    for (bool peer_answers : {true, false}) {
        SCOPED_TRACE(peer_answers ? "peer answers" : "silent peer");
        TlsPair tls;
        ASSERT_TRUE(tls.open());
        NETWORK *n = tls.client_record();
        std::thread peer;
        if (peer_answers) {
            peer = std::thread([&] {
                char b[16];
                /* the client's close_notify ends the read; answer it */
                while (SSL_read(tls.server, b, sizeof(b)) > 0) {
                }
                SSL_shutdown(tls.server);
            });
        }
        LogCapture cap;
        const std::string silent = "no close_notify from the peer within";
        auto t0 = Clock::now();
        EXPECT_TRUE(netw_close(&n));
        double took = seconds_since(t0);
        if (peer.joinable()) peer.join();
        if (peer_answers) {
            EXPECT_FALSE(cap.contains(silent)) << cap.text();
        } else {
            EXPECT_GE(took, 0.9);
            EXPECT_LT(took, NETW_TLS_CLOSE_NOTIFY_MSEC / 1000.0 + k_late_sec);
            EXPECT_TRUE(cap.contains(silent)) << cap.text();
        }
        EXPECT_FALSE(cap.contains("ERR")) << cap.text();
    }
}

}  // namespace
