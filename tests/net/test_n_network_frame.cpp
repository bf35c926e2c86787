/* The received payload's buffer: it grows with the bytes that arrive, never
 * with what a length word declares, and its counter shows what unfinished
 * payloads hold. Then both engines against peers that declare 1 GiB and
 * send 100 bytes (and a well-behaved client beside them), and a whole
 * payload of many growth steps through each. */
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame_peer.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_reactor.h"

namespace {

const size_t k_step = NETW_RECV_AHEAD_SIZE;
const size_t k_gib = NETW_MSG_MAX_FRAME_SIZE;
const long long k_mib = 1 << 20;

/* A pattern in which a lost, doubled or shifted byte shows at once; made a
 * word at a time, since tens of MiB of single-byte stores are slow under
 * ThreadSanitizer. */
Bytes pattern(size_t n) {
    Bytes b(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; i += sizeof(x)) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(b.data() + i, &x, std::min(sizeof(x), n - i));
    }
    return b;
}

/* Writes n bytes of the pattern into *p the way a reader does: room,
 * write, advance. */
void feed(NETW_PAYLOAD_BUF *p, const Bytes &src, size_t n) {
    while (n > 0) {
        ssize_t room = netw_payload_room(p);
        ASSERT_GT(room, 0);
        size_t take = std::min((size_t)room, n);
        memcpy(p->data + p->have, src.data() + p->have, take);
        netw_payload_advance(p, take);
        n -= take;
    }
}

TEST(PayloadBuf, GrowsWithItsBytesUpToTheDeclaredLength) {
    struct Case {
        const char *name;
        size_t length;
        std::vector<std::pair<size_t, size_t>> steps; /* bytes fed so far, reservation then */
    };
    const Case cases[] = {
        {"nothing fed reserves nothing", k_gib, {{0, 0}}},
        {"100 of 1 GiB hold one step", k_gib, {{100, k_step}, {k_step, k_step}}},
        {"then it doubles", k_gib, {{k_step + 1, 2 * k_step}, {5 * k_step, 8 * k_step}}},
        {"a short payload is one block", 100, {{100, 101}}},
        {"one step exactly", k_step, {{k_step, k_step + 1}}},
        {"a doubling that would reach the length goes past it by one", 2 * k_step,
         {{k_step, k_step}, {k_step + 1, 2 * k_step + 1}}},
        {"the last step stops at the length", 3 * k_step, {{2 * k_step + 1, 3 * k_step + 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long long bytes0 = netw_payload_pending_bytes(), count0 = netw_payload_pending_count();
        const Bytes src = pattern(c.steps.back().first);
        NETW_PAYLOAD_BUF p = {};
        netw_payload_begin(&p, c.length);
        for (const auto &[fed, cap] : c.steps) {
            feed(&p, src, fed - p.have);
            EXPECT_EQ(p.cap, cap) << "after " << fed << " bytes";
            EXPECT_EQ(netw_payload_pending_bytes() - bytes0, (long long)cap);
            EXPECT_EQ(netw_payload_pending_count() - count0, cap ? 1 : 0);
        }
        if (p.have == c.length) {
            EXPECT_TRUE(netw_payload_complete(&p));
            EXPECT_EQ(netw_payload_room(&p), 0);
            char *data = netw_payload_take(&p);
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(Bytes(data, data + c.length) == src);
            EXPECT_EQ(data[c.length], '\0');
            free(data);
        } else {
            EXPECT_FALSE(netw_payload_complete(&p));
            EXPECT_EQ(netw_payload_take(&p), nullptr);
            netw_payload_free(&p);
        }
        EXPECT_EQ(p.data, nullptr);
        EXPECT_EQ(netw_payload_pending_bytes(), bytes0);
        EXPECT_EQ(netw_payload_pending_count(), count0);
    }

    /* an empty payload needs its one byte, and only at the hand-over */
    NETW_PAYLOAD_BUF empty = {};
    netw_payload_begin(&empty, 0);
    EXPECT_TRUE(netw_payload_complete(&empty));
    EXPECT_EQ(netw_payload_room(&empty), 0);
    EXPECT_EQ(empty.cap, 0u);
    char *none = netw_payload_take(&empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], '\0');
    free(none);
}

/* A reader handing out `left` bytes of the pattern, then its code. */
struct Reader {
    Bytes src;
    size_t at = 0;
    size_t left = 0;
    ssize_t code = -1;
    static ssize_t read(void *user, char *out, size_t n) {
        Reader *r = static_cast<Reader *>(user);
        if (n > r->left) return r->code;
        memcpy(out, r->src.data() + r->at, n);
        r->at += n;
        r->left -= n;
        return (ssize_t)n;
    }
};

TEST(PayloadBuf, ReadTakesWholeStepsAndFailsWithTheReadersCode) {
    const size_t length = 3 * k_step + 5;
    const long long bytes0 = netw_payload_pending_bytes();
    for (ssize_t code : {(ssize_t)-1, (ssize_t)-2}) {
        SCOPED_TRACE(code);
        Reader r{pattern(length), 0, k_step + 7, code};
        ssize_t failure = 99;
        EXPECT_EQ(netw_payload_read(length, &Reader::read, &r, &failure), nullptr);
        EXPECT_EQ(failure, code);
        EXPECT_EQ(r.at, k_step) << "the first step read whole, the second refused";
        EXPECT_EQ(netw_payload_pending_bytes(), bytes0);
    }
    Reader r{pattern(length), 0, length, -1};
    ssize_t failure = 99;
    char *data = netw_payload_read(length, &Reader::read, &r, &failure);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(failure, 0);
    EXPECT_TRUE(Bytes(data, data + length) == r.src);
    EXPECT_EQ(data[length], '\0');
    free(data);
    EXPECT_EQ(netw_payload_pending_bytes(), bytes0);
}

/* ---------------- both engines ---------------- */

/* A reactor on its own thread, and records on socket pairs for it and for
 * the threaded engine; the raw peers' ends are the test's. */
class DeclaredSize : public ::testing::Test {
  protected:
    void SetUp() override {
        r_ = n_reactor_new(0);
        ASSERT_NE(r_, nullptr);
        loop_ = std::thread(n_reactor_run, r_);
        ASSERT_TRUE(wait_until([&] {
            pthread_mutex_lock(&r_->run_lock);
            int running = r_->running;
            pthread_mutex_unlock(&r_->run_lock);
            return running == 1;
        }));
    }
    void TearDown() override {
        /* the peers go first: an engine's receive thread waiting for the
         * rest of a payload then ends on the end of stream */
        for (int fd : peers_) close(fd);
        for (NETWORK *&n : netws_)
            if (n) netw_close(&n);
        if (loop_.joinable()) {
            n_reactor_stop(r_);
            loop_.join();
        }
        n_reactor_destroy(&r_);
    }
    /* A record on a new socket pair, registered with the reactor or running
     * the threaded engine; the peer's end in *peer. */
    NETWORK *connection(bool reactor, int *peer) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        NETWORK *n = adopt_fd(fds[0]);
        netws_.push_back(n);
        peers_.push_back(fds[1]);
        *peer = fds[1];
        if (reactor)
            EXPECT_EQ(n_reactor_register(r_, n), 1);
        else
            EXPECT_TRUE(netw_start_thr_engine(n));
        return n;
    }
    void arrives_whole(bool reactor);
    n_reactor *r_ = nullptr;
    std::thread loop_;
    std::vector<NETWORK *> netws_;
    std::vector<int> peers_;
};

/* The peer writes one payload, then reads the echo of it that the test
 * (the server) sends back. */
void served(NETWORK *n, int peer, bool reactor) {
    const Bytes ping = {'p', 'i', 'n', 'g'};
    write_all(peer, frame(NETW_RUN, ping));
    N_STR *m = nullptr;
    if (reactor)
        ASSERT_TRUE(wait_until([&] { return (m = netw_get_msg(n)) != nullptr; }));
    else
        m = netw_wait_msg(n, 1000, (size_t)k_event_deadline_ms * 1000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(bytes_of(m), ping);
    ASSERT_TRUE(netw_add_msg(n, m));
    EXPECT_EQ(read_exact(peer, 8 + ping.size()), frame(NETW_RUN, ping));
}

TEST_F(DeclaredSize, PeersThatDeclareAGibibyteHoldLittleAndOthersAreServed) {
    const int on_reactor = 50, on_engine = 8;
    const long long bytes0 = netw_payload_pending_bytes(), count0 = netw_payload_pending_count();
    Bytes hostile = be32(NETW_RUN);
    const Bytes gib = be32((uint32_t)k_gib);
    hostile.insert(hostile.end(), gib.begin(), gib.end());
    const Bytes some = pattern(100);
    hostile.insert(hostile.end(), some.begin(), some.end());
    for (int i = 0; i < on_reactor + on_engine; i++) {
        int peer;
        connection(i < on_reactor, &peer);
        write_all(peer, hostile);
    }
    /* every one of them is inside its payload, holding what it reserved */
    ASSERT_TRUE(wait_until([&] { return netw_payload_pending_count() - count0 == on_reactor + on_engine; }))
        << netw_payload_pending_count() - count0;
    const long long held = netw_payload_pending_bytes() - bytes0;
    EXPECT_LT(held, 8 * k_mib);
    EXPECT_GT(held, 0);

    int peer;
    NETWORK *good = connection(true, &peer);
    served(good, peer, true);
    good = connection(false, &peer);
    served(good, peer, false);
    EXPECT_EQ(netw_payload_pending_count() - count0, on_reactor + on_engine);

    /* the peers leave: both engines let go of what they held */
    for (int i = 0; i < on_reactor + on_engine; i++) shutdown(peers_[(size_t)i], SHUT_RDWR);
    EXPECT_TRUE(wait_until([&] { return netw_payload_pending_count() == count0; }))
        << netw_payload_pending_count() - count0;
    EXPECT_EQ(netw_payload_pending_bytes(), bytes0);
}

/* A whole payload, written as one frame by a raw peer, arrives byte-exact
 * on one engine. Its size takes the buffer from the first step through nine
 * doublings to the clip at length + 1, past every way growth can go; more
 * megabytes would add no step, only time (under ThreadSanitizer every
 * megabyte is checked on each of the half-dozen copies and compares, and on
 * a loaded machine hundreds of them outlast CTest's limit). The odd size
 * keeps the last piece off every step's boundary. The wait gives up only
 * once the peer's writes have stood still for the event deadline: the
 * socket's buffers are small, so what the peer could send is what the
 * engine has taken. */
void DeclaredSize::arrives_whole(bool reactor) {
    const Bytes big = pattern(k_step * (1u << 9) + 7);
    int peer;
    NETWORK *n = connection(reactor, &peer);
    std::atomic<size_t> sent{0};
    std::thread writer([&] {
        write_all(peer, be32(NETW_RUN));
        write_all(peer, be32((uint32_t)big.size()));
        for (size_t off = 0; off < big.size();) {
            ssize_t r = send(peer, big.data() + off, std::min(big.size() - off, (size_t)k_mib), MSG_NOSIGNAL);
            if (r <= 0) return; /* the reading side gave up */
            off += (size_t)r;
            sent.store(off);
        }
    });
    N_STR *m = nullptr;
    size_t seen = 0;
    auto moved = std::chrono::steady_clock::now();
    while (!m && std::chrono::steady_clock::now() - moved < std::chrono::milliseconds(k_event_deadline_ms)) {
        m = netw_get_msg(n);
        if (!m) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (sent.load() != seen) {
            seen = sent.load();
            moved = std::chrono::steady_clock::now();
        }
    }
    EXPECT_NE(m, nullptr) << "the peer's writes stood still after " << seen << " bytes";
    if (!m) shutdown(peer, SHUT_RDWR); /* a writer left waiting for room ends */
    writer.join();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->written, big.size());
    EXPECT_EQ(m->length, big.size() + 1);
    EXPECT_TRUE(memcmp(m->data, big.data(), big.size()) == 0);
    EXPECT_EQ(m->data[big.size()], '\0');
    free_nstr(&m);
}

TEST_F(DeclaredSize, WholePayloadOfManyGrowthStepsArrivesByteExactOnTheReactor) {
    arrives_whole(true);
}

TEST_F(DeclaredSize, WholePayloadOfManyGrowthStepsArrivesByteExactOnTheThreadedEngine) {
    arrives_whole(false);
}

}  // namespace
