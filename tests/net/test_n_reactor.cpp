/* The event reactor against raw-socket peers and threaded-engine peers:
 * frame reassembly and limits, the state words it writes, output arming on
 * a full socket, the wake walk, idle connections, many echoing connections,
 * TLS, registration refusals and every way a connection ends. Bytes a peer
 * writes before n_reactor_register are seen by the first read. */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_reactor.h"
#include "vaskoro/n_zlib.h"

namespace {

using Clock = std::chrono::steady_clock;

n_reactor_stats stats_of(const n_reactor *r) {
    n_reactor_stats s;
    n_reactor_get_stats(r, &s);
    return s;
}

long long registered_count(const n_reactor *r) {
    n_reactor_stats s = stats_of(r);
    return s.fds_registered - s.fds_unregistered;
}

bool detached(NETWORK *n) { return std::atomic_ref<int>(n->reactor_close_acked).load() == 1; }

/* A reactor, run on its own thread on demand, and records on socket pairs
 * whose raw peers the tests drive. */
class Reactor : public ::testing::Test {
  protected:
    void SetUp() override {
        r_ = n_reactor_new(0);
        ASSERT_NE(r_, nullptr);
    }
    void TearDown() override {
        for (NETWORK *&n : netws_)
            if (n) netw_close(&n);
        stop();
        for (int fd : peers_) close(fd);
        n_reactor_destroy(&r_);
    }
    void start() {
        loop_ = std::thread(n_reactor_run, r_);
        ASSERT_TRUE(wait_until([&] {
            pthread_mutex_lock(&r_->run_lock);
            int running = r_->running;
            pthread_mutex_unlock(&r_->run_lock);
            return running == 1;
        }));
    }
    void stop() {
        if (!loop_.joinable()) return;
        n_reactor_stop(r_);
        loop_.join();
    }
    /* A record on one end of a new socket pair (owned by the fixture); the
     * peer's end in *peer. Not registered. */
    NETWORK *pair(int *peer) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        NETWORK *n = adopt_fd(fds[0]);
        netws_.push_back(n);
        peers_.push_back(fds[1]);
        *peer = fds[1];
        return n;
    }
    NETWORK *registered_pair(int *peer, const Bytes &early = {}) {
        NETWORK *n = pair(peer);
        if (!early.empty()) write_all(*peer, early);
        EXPECT_EQ(n_reactor_register(r_, n), 1);
        return n;
    }
    void close_netw(NETWORK *n) {
        for (NETWORK *&m : netws_)
            if (m == n) netw_close(&m);
    }
    n_reactor *r_ = nullptr;
    std::thread loop_;
    std::vector<NETWORK *> netws_;
    std::vector<int> peers_;
};

TEST_F(Reactor, HeaderOneBytePerWriteIsReassembled) {
    start();
    int peer;
    NETWORK *n = registered_pair(&peer);
    Bytes f = frame(NETW_RUN, {});
    long long before = stats_of(r_).reads_partial;
    const long long delivered = stats_of(r_).frames_delivered;
    for (size_t i = 0; i < f.size(); i++) {
        write_all(peer, Bytes{f[i]});
        if (i + 1 < f.size()) {
            ASSERT_TRUE(wait_until([&] { return stats_of(r_).reads_partial == before + (long long)i + 1; }))
                << "byte " << i;
            EXPECT_EQ(stats_of(r_).frames_delivered, delivered) << "nothing is delivered before the last byte";
        }
    }
    ASSERT_TRUE(wait_until([&] { return stats_of(r_).frames_delivered == delivered + 1; }));
    N_STR *m = nullptr;
    ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(n)) != nullptr; }));
    EXPECT_EQ(m->written, 0u);
    EXPECT_EQ(m->data[0], '\0');
    free_nstr(&m);
    EXPECT_EQ(stats_of(r_).reads_partial, before + 7);
}

TEST_F(Reactor, LengthLimit) {
    struct Case {
        uint32_t length;
        bool ends;
    } cases[] = {{1073741825u, true}, {1073741824u, false}};
    start();
    for (const Case &c : cases) {
        LogCapture cap;
        int peer;
        Bytes head = be32(NETW_RUN);
        Bytes len = be32(c.length);
        head.insert(head.end(), len.begin(), len.end());
        const long long partial_before = stats_of(r_).reads_partial;
        const long long held_before = netw_payload_pending_bytes();
        NETWORK *n = registered_pair(&peer, head);
        const std::string line =
            "n_reactor: rejected oversized frame (1073741825 bytes) exceeding "
            "NETW_MSG_MAX_FRAME_SIZE (1073741824)";
        if (c.ends) {
            ASSERT_TRUE(wait_until([&] { return detached(n); }));
            EXPECT_EQ(n->state.load(), (uint32_t)NETW_EXIT_ASKED);
            EXPECT_TRUE(cap.has(line));
        } else {
            /* the loop counts a partly read frame after feeding it: once the
             * count moved, its phase may be read from this thread */
            ASSERT_TRUE(wait_until([&] { return stats_of(r_).reads_partial > partial_before; }));
            EXPECT_EQ(n->reactor_read_phase, 2);
            /* the declared gibibyte reserves nothing before its bytes */
            EXPECT_EQ(netw_payload_pending_bytes(), held_before);
            EXPECT_FALSE(detached(n));
            EXPECT_FALSE(cap.contains("oversized"));
        }
        close_netw(n);
    }
}

TEST_F(Reactor, CorruptZlibFrameIsDroppedAndTheNextArrives) {
    LogCapture cap;
    Bytes early = frame(NETW_RUN | NETW_COMPRESSED_ZLIB, Bytes{0, 0, 0, 9, 1, 2, 3, 4, 5});
    Bytes next = frame(NETW_RUN, Bytes{'n', 'e', 'x', 't'});
    early.insert(early.end(), next.begin(), next.end());
    int peer;
    NETWORK *n = registered_pair(&peer, early);
    start();
    N_STR *m = nullptr;
    ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(n)) != nullptr; }));
    EXPECT_EQ(bytes_of(m), (Bytes{'n', 'e', 'x', 't'}));
    free_nstr(&m);
    EXPECT_TRUE(cap.has("n_reactor: failed to decompress payload (9 bytes, codec=zlib); dropping"));
    EXPECT_FALSE(detached(n));
}

TEST_F(Reactor, QuitWordDropsTheRestAndDetaches) {
    Bytes early = be32(NETW_EXIT_ASKED);
    Bytes f = frame(NETW_RUN, Bytes{'x'});
    early.insert(early.end(), f.begin(), f.end());
    int peer;
    NETWORK *n = registered_pair(&peer, early);
    start();
    ASSERT_TRUE(wait_until([&] { return detached(n); }));
    EXPECT_EQ(n->state.load(), (uint32_t)NETW_EXIT_ASKED);
    EXPECT_EQ(netw_get_msg(n), nullptr);
    EXPECT_EQ(registered_count(r_), 0);
}

TEST_F(Reactor, PeerLastFramesBeforeItsHalfCloseAreDelivered) {
    Bytes early = frame(NETW_RUN, Bytes{'a'});
    Bytes b = frame(NETW_RUN, Bytes{'b'});
    early.insert(early.end(), b.begin(), b.end());
    int peer;
    NETWORK *n = pair(&peer);
    write_all(peer, early);
    shutdown(peer, SHUT_WR);
    ASSERT_EQ(n_reactor_register(r_, n), 1);
    start();
    ASSERT_TRUE(wait_until([&] { return detached(n); }));
    EXPECT_EQ(n->state.load(), (uint32_t)NETW_EXIT_ASKED);
    for (char c : {'a', 'b'}) {
        N_STR *m = netw_get_msg(n);
        ASSERT_NE(m, nullptr) << c;
        EXPECT_EQ(bytes_of(m), Bytes{(unsigned char)c});
        free_nstr(&m);
    }
}

TEST_F(Reactor, StateWordsWritten) {
    struct Case {
        const char *name;
        Bytes payload;
        int mode;
        uint32_t word;
    } cases[] = {
        {"255 compressible", compressible(255), NETW_COMPRESS_ZLIB, 64},
        {"256 compressible zlib", compressible(256), NETW_COMPRESS_ZLIB, 65600},
        {"256 compressible lz4", compressible(256), NETW_COMPRESS_LZ4, 131136},
        {"256 random", random_bytes(256), NETW_COMPRESS_ZLIB, 64},
    };
    start();
    for (const Case &c : cases) {
        int peer;
        NETWORK *n = registered_pair(&peer);
        n->compress_mode = c.mode;
        ASSERT_TRUE(netw_add_msg(n, nstr_of(c.payload)));
        Bytes head = read_exact(peer, 8);
        ASSERT_EQ(head.size(), 8u) << c.name;
        EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), be32(c.word)) << c.name;
        uint32_t len = (uint32_t)head[4] << 24 | (uint32_t)head[5] << 16 | (uint32_t)head[6] << 8 | head[7];
        Bytes body = read_exact(peer, len);
        if (c.word == 64) {
            EXPECT_EQ(body, c.payload) << c.name;
        } else {
            N_STR *z = nstr_of(body);
            N_STR *plain = c.word == 65600 ? unzip_nstr(z) : unzip4_nstr(z);
            ASSERT_NE(plain, nullptr) << c.name;
            EXPECT_EQ(bytes_of(plain), c.payload) << c.name;
            free_nstr(&plain);
            free_nstr(&z);
        }
        close_netw(n);
    }
}

TEST_F(Reactor, BufferQueuedWithAddMsgExLeaves) {
    start();
    int peer;
    NETWORK *n = registered_pair(&peer);
    char *buf = static_cast<char *>(malloc(3));
    memcpy(buf, "abc", 3);
    ASSERT_TRUE(netw_add_msg_ex(n, buf, 3));
    EXPECT_EQ(read_exact(peer, 11), frame(NETW_RUN, Bytes{'a', 'b', 'c'}));
}

TEST_F(Reactor, FullSocketArmsOutputUntilThePeerReads) {
    int peer;
    NETWORK *n = pair(&peer);
    int small = 4096;
    setsockopt(n->link.sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    n->compress_mode = NETW_COMPRESS_NONE;
    ASSERT_EQ(n_reactor_register(r_, n), 1);
    start();
    const int frames = 8;
    std::vector<Bytes> sent;
    for (int i = 0; i < frames; i++) {
        Bytes p = random_bytes(32 * 1024);
        p[0] = (unsigned char)i;
        sent.push_back(p);
        ASSERT_TRUE(netw_add_msg(n, nstr_of(p)));
    }
    ASSERT_TRUE(wait_until([&] { return std::atomic_ref<int>(n->reactor_write_armed).load() == 1; }));
    EXPECT_GT(stats_of(r_).writes_partial, 0);
    for (int i = 0; i < frames; i++) {
        Bytes f = read_exact(peer, 8 + sent[i].size());
        ASSERT_EQ(f, frame(NETW_RUN, sent[i])) << "frame " << i;
    }
    EXPECT_TRUE(wait_until([&] { return std::atomic_ref<int>(n->reactor_write_armed).load() == 0; }));
}

/* A peer that sends faster than its owner reads is held: what waits for
 * the owner stops at the hold (give or take one read's frames), the rest
 * waits in the sockets with the peer's writes blocked, another connection
 * is served meanwhile, and once the owner reads, every frame arrives in
 * order. */
TEST_F(Reactor, AFasterSenderThanItsOwnerReadsIsHeldAndLosesNothing) {
    int fast_peer, other_peer;
    NETWORK *fast = registered_pair(&fast_peer);
    NETWORK *other = registered_pair(&other_peer);
    fast->compress_mode = other->compress_mode = NETW_COMPRESS_NONE;
    start();
    const size_t payload = 256;
    const int total = 3 * N_REACTOR_RECV_HOLD_FRAMES; /* far more than the sockets hold */
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < total; i++) {
            Bytes p(payload, (unsigned char)i);
            std::memcpy(p.data(), &i, sizeof i);
            write_all(fast_peer, frame(NETW_RUN, p));
            written++;
        }
    });
    auto waiting = [](NETWORK *n) {
        size_t to_send = 0, to_read = 0;
        netw_get_queue_status(n, &to_send, &to_read);
        return to_read;
    };
    ASSERT_TRUE(wait_until([&] { return waiting(fast) >= (size_t)N_REACTOR_RECV_HOLD_FRAMES; }));
    /* served while the fast one is held */
    write_all(other_peer, frame(NETW_RUN, Bytes{'o'}));
    N_STR *m = nullptr;
    ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(other)) != nullptr; }));
    EXPECT_EQ(bytes_of(m), Bytes{'o'});
    free_nstr(&m);
    const size_t per_read = N_REACTOR_READ_CHUNK / (8 + payload) + 1;
    EXPECT_LE(waiting(fast), N_REACTOR_RECV_HOLD_FRAMES + per_read);
    EXPECT_LT(written.load(), total) << "the sender was never made to wait";
    for (int i = 0; i < total; i++) {
        ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(fast)) != nullptr; })) << "frame " << i;
        int got = -1;
        ASSERT_EQ(m->written, payload);
        std::memcpy(&got, m->data, sizeof got);
        free_nstr(&m);
        ASSERT_EQ(got, i);
    }
    writer.join();
    EXPECT_EQ(waiting(fast), 0u);
}

/* A connection's own small hold keeps a flood of small frames to the hold
 * and a few frames of one tight read, read again as its owner takes them;
 * raised to the default, the rest arrives, every frame once and in order. */
TEST_F(Reactor, AnOwnSmallHoldKeepsAFloodToAFewFramesUntilItIsRaised) {
    int peer;
    NETWORK *n = pair(&peer);
    n->compress_mode = NETW_COMPRESS_NONE;
    const size_t hold = 16, payload = 20;
    n_reactor_set_recv_hold(n, hold, 1024);
    const int total = 2000; /* 56 KB, many whole reads' worth */
    Bytes flood;
    for (int i = 0; i < total; i++) {
        Bytes p(payload, 'h');
        std::memcpy(p.data(), &i, sizeof i);
        const Bytes f = frame(NETW_RUN, p);
        flood.insert(flood.end(), f.begin(), f.end());
    }
    ASSERT_EQ(n_reactor_register(r_, n), 1);
    start();
    /* a failed check leaves early: the writer is cut off, not left blocked */
    struct Writer {
        std::thread t;
        int fd;
        ~Writer() {
            if (!t.joinable()) return;
            shutdown(fd, SHUT_RDWR);
            t.join();
        }
    } writer{std::thread([&] { write_all(peer, flood); }), peer};
    auto held = [&] {
        pthread_mutex_lock(&n->recvbolt);
        const bool h = n->reactor_read_held != 0;
        const size_t waiting = (size_t)n->recv_buf->nb_items;
        pthread_mutex_unlock(&n->recvbolt);
        return h ? waiting : 0;
    };
    const size_t per_tight_read = N_REACTOR_READ_CHUNK_TIGHT / (8 + payload) + 1;
    int next = 0;
    auto take = [&](int count) {
        for (int k = 0; k < count; k++) {
            N_STR *m = nullptr;
            ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(n)) != nullptr; })) << "frame " << next;
            int got = -1;
            std::memcpy(&got, m->data, sizeof got);
            free_nstr(&m);
            ASSERT_EQ(got, next++);
        }
    };
    for (int round = 0; round < 3; round++) {
        size_t waiting = 0;
        ASSERT_TRUE(wait_until([&] { return (waiting = held()) != 0; })) << "round " << round;
        /* the first hold is met untouched; a later one the reactor met
         * while the last take still ran (it reads again once under half),
         * so the take may have eaten into it, never below half */
        EXPECT_GE(waiting, round == 0 ? hold : hold / 2);
        EXPECT_LE(waiting, hold + per_tight_read);
        take((int)waiting); /* under half: read again, up to the hold */
    }
    n_reactor_set_recv_hold(n, 0, 0);
    ASSERT_TRUE(wait_until([&] {
        size_t to_send = 0, to_read = 0;
        netw_get_queue_status(n, &to_send, &to_read);
        return (int)to_read == total - next;
    }));
    take(total - next);
    writer.t.join();
}

/* What all the connections hold together stays under the total, each
 * peer sending more than half its own connection's hold: by payloads
 * (small ones) and by bytes (large ones). The heaviest are held, none is
 * ended, and once the owner reads, every payload of every connection
 * arrives in order and the total is back to nothing. */
struct TotalCase {
    const char *name;
    size_t payload;
    size_t count; /* per connection: past half of its own hold */
};

class ReactorTotal : public Reactor, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(ReactorTotal, SixtyFourConnectionsPastHalfTheirHoldStayUnderTheTotal) {
    const TotalCase tc = GetParam();
    const size_t conns = 64;
    std::vector<NETWORK *> n(conns);
    std::vector<int> peer(conns);
    std::vector<Bytes> wire(conns);
    std::vector<size_t> sent(conns, 0);
    for (size_t c = 0; c < conns; c++) {
        n[c] = registered_pair(&peer[c]);
        n[c]->compress_mode = NETW_COMPRESS_NONE;
        /* payload i: its index, then the connection's byte */
        const Bytes f = frame(NETW_RUN, Bytes(tc.payload, (unsigned char)c));
        wire[c].resize(tc.count * f.size());
        for (size_t i = 0; i < tc.count; i++) {
            uint32_t k = (uint32_t)i;
            std::memcpy(wire[c].data() + i * f.size(), f.data(), f.size());
            std::memcpy(wire[c].data() + i * f.size() + 8, &k, sizeof k);
        }
    }
    start();
    /* every peer writes as far as its socket takes, until all is out */
    std::atomic<bool> quit{false};
    std::thread pump([&] {
        for (bool left = true; left && !quit.load();) {
            left = false;
            bool moved = false;
            for (size_t c = 0; c < conns; c++) {
                if (sent[c] == wire[c].size()) continue;
                left = true;
                ssize_t w = send(peer[c], wire[c].data() + sent[c], wire[c].size() - sent[c], MSG_DONTWAIT);
                if (w > 0) {
                    sent[c] += (size_t)w;
                    moved = true;
                }
            }
            if (left && !moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto waiting = [](NETWORK *m) {
        size_t to_send = 0, to_read = 0;
        netw_get_queue_status(m, &to_send, &to_read);
        return to_read;
    };
    auto held = [](NETWORK *m) {
        pthread_mutex_lock(&m->recvbolt);
        int h = m->reactor_read_held;
        pthread_mutex_unlock(&m->recvbolt);
        return h == 1;
    };
    /* settled: each connection held, or all its payloads there */
    bool settled = wait_until([&] {
        for (size_t c = 0; c < conns; c++)
            if (detached(n[c]) || (!held(n[c]) && waiting(n[c]) < tc.count)) return false;
        return true;
    });
    n_reactor_stats st = stats_of(r_);
    if (!settled || st.recv_total_ends != 0) quit = true;
    ASSERT_TRUE(settled) << "frames held " << st.recv_total_frames << ", ended " << st.recv_total_ends;
    EXPECT_EQ(st.recv_total_ends, 0);
    EXPECT_GT(st.recv_total_holds, 0);
    EXPECT_LT(st.recv_total_frames, (long long)N_REACTOR_RECV_TOTAL_FRAMES);
    EXPECT_LT(st.recv_total_bytes, (long long)N_REACTOR_RECV_TOTAL_BYTES);
    size_t frames = 0;
    for (size_t c = 0; c < conns; c++) frames += waiting(n[c]);
    EXPECT_EQ((long long)frames, st.recv_total_frames);
    for (size_t c = 0; c < conns; c++) {
        for (size_t i = 0; i < tc.count; i++) {
            N_STR *m = nullptr;
            auto end = Clock::now() + std::chrono::milliseconds(k_event_deadline_ms);
            while (!(m = netw_get_msg(n[c])) && Clock::now() < end) netw_wait_arrival(n[c], 100000);
            ASSERT_NE(m, nullptr) << tc.name << ": connection " << c << " payload " << i;
            uint32_t k = 0;
            ASSERT_EQ(m->written, tc.payload);
            std::memcpy(&k, m->data, sizeof k);
            EXPECT_EQ((unsigned char)m->data[tc.payload - 1], (unsigned char)c);
            free_nstr(&m);
            ASSERT_EQ(k, (uint32_t)i) << "connection " << c;
        }
    }
    pump.join();
    st = stats_of(r_);
    EXPECT_EQ(st.recv_total_frames, 0);
    EXPECT_EQ(st.recv_total_bytes, 0);
    EXPECT_EQ(st.recv_total_ends, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ReactorTotal,
    ::testing::Values(TotalCase{"payloads", 5, N_REACTOR_RECV_HOLD_FRAMES / 2 + 64},
                      TotalCase{"bytes", 64 << 10, (N_REACTOR_RECV_HOLD_BYTES / 2) / (64 << 10) + 2}),
    [](const ::testing::TestParamInfo<TotalCase> &info) { return std::string(info.param.name); });

/* Past the total itself, the connection that holds the most is ended and
 * the total comes back under it: a small bound, one peer whose payload
 * being read is larger than the bound, others holding a little. */
TEST_F(Reactor, PastTheTotalTheHeaviestConnectionIsEnded) {
    n_reactor_set_recv_total(r_, 64 << 10, 0);
    int light_peer, heavy_peer;
    NETWORK *light = registered_pair(&light_peer);
    NETWORK *heavy = registered_pair(&heavy_peer);
    light->compress_mode = heavy->compress_mode = NETW_COMPRESS_NONE;
    start();
    LogCapture cap(LOG_WARNING);
    write_all(light_peer, frame(NETW_RUN, Bytes(100, 'l')));
    ASSERT_TRUE(wait_until([&] { return stats_of(r_).frames_delivered == 1; }));
    /* a frame of 1 MiB declared, 80 KiB of it sent: past the bound */
    Bytes big = frame(NETW_RUN, Bytes(1 << 20, 'h'));
    big.resize(8 + (80 << 10));
    std::thread writer([&] { write_all(heavy_peer, big); });
    EXPECT_TRUE(wait_until([&] { return detached(heavy); }));
    writer.join();
    EXPECT_EQ(stats_of(r_).recv_total_ends, 1);
    EXPECT_TRUE(cap.contains("n_reactor: connections hold "));
    EXPECT_NE(heavy->state.load() & NETW_ERROR, 0u);
    EXPECT_FALSE(detached(light));
    EXPECT_EQ(stats_of(r_).recv_total_bytes, 100);
    N_STR *m = netw_get_msg(light);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->written, 100u);
    free_nstr(&m);
    EXPECT_EQ(stats_of(r_).recv_total_bytes, 0);
}

TEST_F(Reactor, PayloadsQueuedBeforeTheWakeLeaveInOneWalk) {
    int peer;
    NETWORK *n = registered_pair(&peer);
    std::thread other([&] {
        for (unsigned char c : {'1', '2', '3'}) EXPECT_TRUE(netw_add_msg(n, nstr_of(Bytes{c})));
    });
    other.join();
    n_reactor_stats before = stats_of(r_);
    start();
    Bytes all = read_exact(peer, 27);
    Bytes want;
    for (unsigned char c : {'1', '2', '3'}) {
        Bytes f = frame(NETW_RUN, Bytes{c});
        want.insert(want.end(), f.begin(), f.end());
    }
    EXPECT_EQ(all, want);
    /* the loop counts a walk before its visits and drains: wait for the last
     * counter it moves, so all of them are read after the walk */
    ASSERT_TRUE(wait_until([&] { return stats_of(r_).wake_walk_drains > before.wake_walk_drains; }));
    n_reactor_stats after = stats_of(r_);
    EXPECT_EQ(after.wake_walks, before.wake_walks + 1);
    EXPECT_EQ(after.wake_walk_visits, before.wake_walk_visits + 1);
    EXPECT_EQ(after.wake_walk_drains, before.wake_walk_drains + 1);
    /* one wake for the three: the second and third found it listed */
    EXPECT_EQ(after.wake_signals, before.wake_signals + 1);
}

TEST_F(Reactor, IdleConnectionsCauseNoEvents) {
    start();
    for (int i = 0; i < 100; i++) {
        int peer;
        registered_pair(&peer);
    }
    EXPECT_EQ(registered_count(r_), 100);
    /* a wake-up behind the registrations: once its walk is counted, the
     * loop has seen whatever the registrations made ready */
    const long long walks = stats_of(r_).wake_walks;
    n_reactor_notify_send(netws_.front());
    ASSERT_TRUE(wait_until([&] { return stats_of(r_).wake_walks > walks; }));
    long long before = stats_of(r_).events_processed;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); /* the quiet spell under test */
    EXPECT_EQ(stats_of(r_).events_processed, before);
}

TEST_F(Reactor, RegistrationRefusals) {
    int peer;
    NETWORK *n = registered_pair(&peer);
    {
        LogCapture cap;
        char line[96];
        snprintf(line, sizeof(line), "n_reactor_register: socket %d already in reactor mode", n->link.sock);
        EXPECT_EQ(n_reactor_register(r_, n), 0);
        EXPECT_TRUE(cap.has(line));
    }
    NETWORK *engine = pair(&peer);
    ASSERT_TRUE(netw_start_thr_engine(engine));
    {
        LogCapture cap;
        EXPECT_EQ(n_reactor_register(r_, engine), 0);
        EXPECT_TRUE(cap.contains("has thread engine started; reactor and thread mode are mutually exclusive"));
    }
    close(peer); /* the engine's receive thread ends on the end of stream */
    peers_.pop_back();
    EXPECT_EQ(registered_count(r_), 1);
}

TEST_F(Reactor, AcceptIntoReactorWithoutReactorLeavesTheClientPending) {
    NETWORK *l = nullptr;
    ASSERT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 8, NETW_IP_V4));
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_connect(&c, (char *)"127.0.0.1", (char *)local_port(l->link.sock).c_str(), NETW_IP_V4));
    int retval = 0;
    {
        LogCapture cap;
        EXPECT_EQ(netw_accept_into_reactor(l, SIZE_MAX, SIZE_MAX, 1000, NULL, &retval), nullptr);
        EXPECT_EQ(retval, 22);
        EXPECT_TRUE(cap.has("netw_accept_into_reactor: NULL reactor"));
    }
    NETWORK *s = netw_accept_into_reactor(l, SIZE_MAX, SIZE_MAX, 1000, r_, &retval);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(retval, 0);
    EXPECT_EQ(registered_count(r_), 1);
    netw_close(&s);
    EXPECT_EQ(registered_count(r_), 0);
    netw_close(&c);
    netw_close(&l);
}

TEST_F(Reactor, CloseFlushesWhatTheSocketTakesThenEndsTheStream) {
    start();
    int peer;
    NETWORK *n = registered_pair(&peer);
    Bytes want;
    for (unsigned char c : {'x', 'y', 'z'}) {
        ASSERT_TRUE(netw_add_msg(n, nstr_of(Bytes(100, c))));
        Bytes f = frame(NETW_RUN, Bytes(100, c));
        want.insert(want.end(), f.begin(), f.end());
    }
    close_netw(n);
    EXPECT_EQ(registered_count(r_), 0);
    Bytes got = read_exact(peer, want.size() + 1);
    EXPECT_EQ(got, want); /* all of it, then end of stream */
}

TEST_F(Reactor, CloseReturnsAtOnceWhenDetachedOrTheLoopHasEnded) {
    start();
    int peer;
    NETWORK *quit = registered_pair(&peer, be32(NETW_EXIT_ASKED));
    ASSERT_TRUE(wait_until([&] { return detached(quit); }));
    NETWORK *still = registered_pair(&peer);
    stop();
    EXPECT_EQ(registered_count(r_), 1);
    /* neither waits on the loop: without the fix they would never return */
    for (NETWORK *n : {quit, still}) {
        auto t0 = Clock::now();
        n_reactor_close_netw_sync(n);
        EXPECT_LT(ms_since(t0), k_late_ms);
        EXPECT_TRUE(detached(n));
    }
    EXPECT_EQ(registered_count(r_), 0);
    auto t0 = Clock::now();
    close_netw(still);
    EXPECT_LT(ms_since(t0), k_late_ms);
}

/* An echo loop over server connections that reaps the detached ones. */
class EchoServer {
  public:
    explicit EchoServer(std::vector<NETWORK *> conns) : conns_(std::move(conns)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~EchoServer() {
        done_ = true;
        thread_.join();
        for (NETWORK *&n : conns_)
            if (n) netw_close(&n);
    }
    int reaped() const { return reaped_.load(); }

  private:
    void loop() {
        while (!done_) {
            bool idle = true;
            for (NETWORK *&n : conns_) {
                if (!n) continue;
                N_STR *m;
                while ((m = netw_get_msg(n)) != nullptr) {
                    idle = false;
                    if (!netw_add_msg(n, m)) free_nstr(&m);
                }
                uint32_t st = n->state.load();
                if (st == NETW_EXIT_ASKED || st == NETW_ERROR) {
                    netw_close(&n);
                    reaped_++;
                }
            }
            if (idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::vector<NETWORK *> conns_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> reaped_{0};
};

TEST_F(Reactor, ManyConnectionsEchoWithEnginePeers) {
    start();
    NETWORK *l = nullptr;
    ASSERT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 64, NETW_IP_V4));
    std::string port = local_port(l->link.sock);
    const int conns = 64, rounds = 50;
    std::vector<NETWORK *> clients, servers;
    for (int i = 0; i < conns; i++) {
        NETWORK *c = nullptr;
        ASSERT_TRUE(netw_connect(&c, (char *)"127.0.0.1", (char *)port.c_str(), NETW_IP_V4));
        c->compress_mode = i % 3;
        ASSERT_TRUE(netw_start_thr_engine(c));
        clients.push_back(c);
        int retval = 0;
        NETWORK *s = netw_accept_into_reactor(l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, r_, &retval);
        ASSERT_NE(s, nullptr);
        s->compress_mode = i % 3;
        servers.push_back(s);
    }
    EXPECT_EQ(registered_count(r_), conns);
    {
        EchoServer echo(servers);
        const size_t sizes[] = {1, 255, 4096, 70 * 1024, 300};
        for (int round = 0; round < rounds; round++) {
            std::vector<Bytes> sent(conns);
            for (int i = 0; i < conns; i++) {
                size_t size = sizes[(size_t)(round + i) % 5];
                sent[i] = (round + i) % 2 ? compressible(size) : random_bytes(size);
                sent[i][0] = (unsigned char)round;
                ASSERT_TRUE(netw_add_msg(clients[i], nstr_of(sent[i])));
            }
            for (int i = 0; i < conns; i++) {
                N_STR *m = netw_wait_msg(clients[i], 500, (size_t)k_event_deadline_ms * 1000);
                ASSERT_NE(m, nullptr) << "round " << round << " conn " << i;
                ASSERT_EQ(bytes_of(m), sent[i]) << "round " << round << " conn " << i;
                free_nstr(&m);
            }
        }
        /* each client's stop sends the quit word; the server reaps its side,
         * which lets the client's receive thread end at once */
        for (NETWORK *&c : clients) netw_close(&c);
        EXPECT_TRUE(wait_until([&] { return echo.reaped() == conns; }));
    }
    EXPECT_EQ(registered_count(r_), 0);
    netw_close(&l);
}

TestCerts &certs() {
    static TestCerts *c = new TestCerts();
    return *c;
}

TEST_F(Reactor, TlsConnectionExchangesFramesBothWays) {
    start();
    NETWORK *l = nullptr;
    ASSERT_TRUE(netw_make_listening(&l, (char *)"127.0.0.1", (char *)"0", 8, NETW_IP_V4));
    ASSERT_TRUE(netw_set_crypto(l, (char *)certs().server().key_file.c_str(),
                                (char *)certs().server().cert_file.c_str()));
    ASSERT_TRUE(netw_setsockopt(l, NETW_SOCKOPT_HANDSHAKE_TIMEOUT, k_event_deadline_ms));
    NETWORK *s = nullptr;
    int retval = -1;
    std::thread acceptor(
        [&] { s = netw_accept_into_reactor(l, SIZE_MAX, SIZE_MAX, k_event_deadline_ms, r_, &retval); });
    NETWORK *c = nullptr;
    ASSERT_TRUE(netw_connect(&c, (char *)"127.0.0.1", (char *)local_port(l->link.sock).c_str(), NETW_IP_V4));
    ASSERT_TRUE(netw_ssl_start_client(c));
    ASSERT_TRUE(netw_ssl_set_ca(c, certs().ca().cert_file.c_str(), NULL));
    ASSERT_TRUE(netw_ssl_do_handshake(c, "localhost"));
    acceptor.join();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(netw_start_thr_engine(c));

    Bytes up = compressible(5000), down = random_bytes(3000);
    ASSERT_TRUE(netw_add_msg(c, nstr_of(up)));
    N_STR *m = nullptr;
    ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(s)) != nullptr; }));
    EXPECT_EQ(bytes_of(m), up);
    free_nstr(&m);
    ASSERT_TRUE(netw_add_msg(s, nstr_of(down)));
    m = netw_wait_msg(c, 1000, (size_t)k_event_deadline_ms * 1000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(bytes_of(m), down);
    free_nstr(&m);

    std::thread closer([&] { netw_close(&c); });
    ASSERT_TRUE(wait_until([&] { return s->state.load() == NETW_EXIT_ASKED; }));
    netw_close(&s);
    closer.join();
    netw_close(&l);
}

}  // namespace
