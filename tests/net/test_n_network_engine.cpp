/* The threaded engine against raw-socket peers: byte-exact frames and the
 * compression choice, batched writes, frames cut from any split of the
 * stream, the receiver's codes, queues and counters, start/stop and quit
 * propagation, the bounded stop, and netw_wait_msg's polling rule through
 * its sleep seam and its wake on arrival. */
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_zlib.h"

namespace {

using Clock = std::chrono::steady_clock;

/* netw_wait_msg's time-out where a payload is sure to come: only a safety
 * net, far above the time it takes on a loaded machine. */
const size_t k_wait_usec = (size_t)k_event_deadline_ms * 1000;

int running(NETWORK *n) {
    pthread_mutex_lock(&n->eventbolt);
    int c = n->nb_running_threads;
    pthread_mutex_unlock(&n->eventbolt);
    return c;
}

uint32_t state_of(NETWORK *n) {
    uint32_t s = 0;
    netw_get_state(n, &s, NULL);
    return s;
}

bool has_error_line(const LogCapture &cap) {
    for (const std::string &l : cap.lines())
        if (l.find("ERR") != std::string::npos) return true;
    return false;
}

/* Our engine on one end of a socket pair, a raw peer on the other. */
class RawPeer : public ::testing::Test {
  protected:
    void open_pair(size_t send_limit = SIZE_MAX, size_t recv_limit = SIZE_MAX) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        netw_ = adopt_fd(fds_[0], send_limit, recv_limit);
        ASSERT_NE(netw_, nullptr);
    }
    void TearDown() override {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
        if (netw_) netw_close(&netw_);
    }
    void close_peer() {
        close(fds_[1]);
        fds_[1] = -1;
    }
    int peer() const { return fds_[1]; }
    std::string sock_text() const { return std::to_string(fds_[0]); }

    int fds_[2] = {-1, -1};
    NETWORK *netw_ = nullptr;
};

/* ---------------- frames out ---------------- */

TEST_F(RawPeer, FramesGoOutByteExactWithTheCompressionChoice) {
    open_pair();
    ASSERT_TRUE(netw_start_thr_engine(netw_));

    auto zipped = [](const Bytes &b, bool lz4) {
        N_STR *src = nstr_of(b);
        N_STR *z = lz4 ? zip4_nstr(src) : zip_nstr(src);
        Bytes out = bytes_of(z);
        free_nstr(&src);
        free_nstr(&z);
        return out;
    };
    struct Case {
        const char *name;
        int mode;
        Bytes payload;
        Bytes expected;
    };
    const Bytes c255 = compressible(255), c256 = compressible(256), r256 = random_bytes(256),
                c1000 = compressible(1000);
    const Case cases[] = {
        {"255 bytes never compressed", 1, c255, frame(0x40, c255)},
        {"256 compressible bytes, zlib", 1, c256, frame(0x00010040, zipped(c256, false))},
        {"256 random bytes stay plain", 1, r256, frame(0x40, r256)},
        {"256 compressible bytes, lz4", 2, c256, frame(0x00020040, zipped(c256, true))},
        {"mode 0 never compresses", 0, c1000, frame(0x40, c1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(netw_set_compression_mode(netw_, c.mode));
        N_STR *msg = nstr_of(c.payload);
        long long before = g_netw_bytes_sent.load();
        ASSERT_TRUE(netw_add_msg(netw_, msg));
        EXPECT_EQ(g_netw_bytes_sent.load() - before, (long long)c.payload.size());
        EXPECT_EQ(read_exact(peer(), c.expected.size()), c.expected);
    }

    /* length > 0 and written 0: an empty frame */
    N_STR *empty = new_nstr(10);
    ASSERT_TRUE(netw_add_msg(netw_, empty));
    EXPECT_EQ(read_exact(peer(), 8), (Bytes{0, 0, 0, 0x40, 0, 0, 0, 0}));

    /* raw buffers queued with netw_add_msg_ex go out as they are */
    char *raw = (char *)malloc(3);
    memcpy(raw, "xyz", 3);
    ASSERT_TRUE(netw_add_msg_ex(netw_, raw, 3));
    EXPECT_EQ(read_exact(peer(), 11), frame(0x40, Bytes{'x', 'y', 'z'}));
    EXPECT_FALSE(netw_add_msg_ex(netw_, raw, 0));
}

/* Whatever the pause, the wire holds each queued payload's frame whole and
 * in queue order, each compressed as chosen for it alone, then the quit
 * word. The queue is filled before the engine starts, so a pause of 0 or
 * less meets all of it at one wake: more frames and bytes than one write
 * takes, and more bytes than the socket holds, so writes come back short. */
TEST_F(RawPeer, QueuedPayloadsGoOutInOrderWhateverThePause) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 600; i++) {
        if (i % 150 == 7)
            payloads.push_back(random_bytes(100000 + (size_t)i));
        else if (i % 5 == 0)
            payloads.push_back(compressible(300 + (size_t)i));
        else
            payloads.push_back(Bytes(1 + (size_t)i % 40, (unsigned char)i));
    }
    payloads.push_back({}); /* an empty frame among them */
    for (int pause : {0, -1, 5}) {
        SCOPED_TRACE("pause " + std::to_string(pause));
        open_pair();
        ASSERT_TRUE(netw_setsockopt(netw_, NETW_SOCKOPT_SEND_QUEUE_WAIT, pause));
        ASSERT_TRUE(netw_set_compression_mode(netw_, NETW_COMPRESS_ZLIB));
        Bytes expected;
        for (const Bytes &p : payloads) {
            N_STR *one = nstr_of(p);
            uint32_t flag = 0;
            Bytes body = p;
            if (p.size() >= NETW_COMPRESS_MIN_SIZE) {
                N_STR *z = zip_nstr(one);
                if (z->written * 100 <= p.size() * 90) {
                    flag = NETW_COMPRESSED_ZLIB;
                    body = bytes_of(z);
                }
                free_nstr(&z);
            }
            free_nstr(&one);
            Bytes f = frame(NETW_RUN | flag, body);
            expected.insert(expected.end(), f.begin(), f.end());
            ASSERT_TRUE(netw_add_msg(netw_, nstr_of(p)));
        }
        ASSERT_TRUE(netw_start_thr_engine(netw_));
        EXPECT_TRUE(read_exact(peer(), expected.size()) == expected);
        std::thread stop([&] { EXPECT_TRUE(netw_stop_thr_engine(netw_)); });
        EXPECT_EQ(read_exact(peer(), 4), be32(NETW_EXIT_ASKED));
        close_peer(); /* ends our receive thread */
        stop.join();
        TearDown();
    }
}

/* ---------------- frames in ---------------- */

/* The same frames, however the stream is cut into writes (one byte at a
 * time, each taken before the next is written, splits every header word,
 * length word and payload), give the same payloads, and the quit word after
 * them still ends the receiver normally. */
TEST_F(RawPeer, FramesReassembleFromAnySplitOfTheStream) {
    const Bytes text = compressible(700), big = random_bytes(40000);
    auto zipped = [](const Bytes &b, bool lz4) {
        N_STR *src = nstr_of(b);
        N_STR *z = lz4 ? zip4_nstr(src) : zip_nstr(src);
        Bytes out = bytes_of(z);
        free_nstr(&src);
        free_nstr(&z);
        return out;
    };
    struct Delivery {
        const char *name;
        size_t piece; /* bytes per write */
        bool with_big; /* a payload larger than half the read-ahead */
    };
    const Delivery deliveries[] = {
        {"one write", SIZE_MAX, true},
        {"one byte per write", 1, false},
        {"seven bytes per write", 7, true},
        {"4093 bytes per write", 4093, true},
    };
    for (const Delivery &d : deliveries) {
        SCOPED_TRACE(d.name);
        std::vector<Bytes> want = {{'h', 'i'}, {}, text, text, Bytes(300, 'x')};
        Bytes wire = frame(0x40, want[0]);
        for (const Bytes &f : {frame(0x40, {}), frame(0x00010040, zipped(text, false)),
                               frame(0x00020040, zipped(text, true)), frame(0x40, want[4])})
            wire.insert(wire.end(), f.begin(), f.end());
        if (d.with_big) {
            want.push_back(big);
            Bytes f = frame(0x40, big);
            wire.insert(wire.end(), f.begin(), f.end());
        }
        Bytes quit = be32(NETW_EXIT_ASKED);
        wire.insert(wire.end(), quit.begin(), quit.end());

        open_pair();
        LogCapture cap;
        ASSERT_TRUE(netw_start_thr_engine(netw_));
        for (size_t off = 0; off < wire.size(); off += d.piece) {
            size_t n = std::min(d.piece, wire.size() - off);
            write_all(peer(), Bytes(wire.begin() + (long)off, wire.begin() + (long)(off + n)));
            if (d.piece == 1) {
                int left = 1;
                ASSERT_TRUE(wait_until([&] { return ioctl(fds_[0], FIONREAD, &left) == 0 && left == 0; }));
            }
        }
        for (const Bytes &w : want) {
            N_STR *got = netw_wait_msg(netw_, 1000, k_wait_usec);
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(bytes_of(got) == w) << "payload of " << w.size() << " bytes";
            free_nstr(&got);
        }
        ASSERT_TRUE(wait_until([&] { return running(netw_) == 0; }));
        EXPECT_EQ(state_of(netw_), (uint32_t)NETW_EXIT_ASKED);
        EXPECT_FALSE(has_error_line(cap)) << cap.text();
        TearDown();
    }
}

TEST_F(RawPeer, ReceiverDecodesPlainZlibLz4AndEmptyFrames) {
    open_pair();
    ASSERT_TRUE(netw_start_thr_engine(netw_));
    const Bytes big = compressible(5000);
    N_STR *src = nstr_of(big);
    N_STR *z = zip_nstr(src);
    N_STR *z4 = zip4_nstr(src);
    Bytes wire = frame(0x40, {'h', 'e', 'l', 'l', 'o'});
    for (const Bytes &f : {frame(0x00010040, bytes_of(z)), frame(0x00030040, bytes_of(z4)), frame(0x40, {})})
        wire.insert(wire.end(), f.begin(), f.end());
    free_nstr(&src);
    free_nstr(&z);
    free_nstr(&z4);

    long long before = g_netw_bytes_recv.load();
    write_all(peer(), wire);
    std::vector<N_STR *> got;
    for (int i = 0; i < 4; i++) got.push_back(netw_wait_msg(netw_, 1000, k_wait_usec));
    ASSERT_TRUE(got[0] && got[1] && got[2] && got[3]);
    EXPECT_EQ(bytes_of(got[0]), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(bytes_of(got[1]), big);
    EXPECT_EQ(bytes_of(got[2]), big);
    EXPECT_EQ(got[3]->written, 0u);
    EXPECT_EQ(got[3]->length, 1u);
    EXPECT_EQ(g_netw_bytes_recv.load() - before, (long long)(5 + 2 * big.size()));
    for (N_STR *s : got) free_nstr(&s);
}

TEST_F(RawPeer, ReceiverEndsWithItsCodes) {
    struct Case {
        const char *name;
        Bytes wire;
        bool close_after;
        uint32_t end_state;
        std::string line; /* with %d for our socket; empty = no error at all */
        int code;
    };
    const Bytes corrupt_zlib = {0, 0, 1, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'};
    const Bytes corrupt_lz4 = {0, 0, 1, 0, 0xff, 0xff, 0xff, 0xff};
    const Case cases[] = {
        {"quit word", be32(0x80), false, NETW_EXIT_ASKED, "", 0},
        {"peer closes", {}, true, NETW_EXIT_ASKED, "", 0},
        {"1 GiB accepted, then the peer closes", Bytes{0, 0, 0, 0x40, 0x40, 0, 0, 0}, true, NETW_EXIT_ASKED, "", 0},
        {"payload cut by the peer's close", Bytes{0, 0, 0, 0x40, 0, 0, 0, 100, 'a', 'b', 'c'}, true,
         NETW_EXIT_ASKED, "", 0},
        {"header cut by the peer's close", Bytes{0, 0, 0, 0x40, 0, 0}, true, NETW_EXIT_ASKED, "", 0},
        {"oversized", {0, 0, 0, 0x40, 0x40, 0, 0, 1}, false, NETW_ERROR,
         "Rejected oversized frame from socket %d (NULL): length exceeds NETW_MSG_MAX_FRAME_SIZE "
         "(1073741824 bytes)",
         8},
        {"oversized after a frame in the same write", {0, 0, 0, 0x40, 0, 0, 0, 1, 'a', 0, 0, 0, 0x40, 0xff, 0, 0, 0},
         false, NETW_ERROR,
         "Rejected oversized frame from socket %d (NULL): length exceeds NETW_MSG_MAX_FRAME_SIZE "
         "(1073741824 bytes)",
         8},
        {"corrupt zlib", frame(0x00010040, corrupt_zlib), false, NETW_ERROR,
         "socket %d : failed to decompress payload (12 bytes, codec=zlib); dropping", 7},
        {"corrupt lz4", frame(0x00020040, corrupt_lz4), false, NETW_ERROR,
         "socket %d : failed to decompress payload (8 bytes, codec=lz4); dropping", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_pair();
        LogCapture cap;
        ASSERT_TRUE(netw_start_thr_engine(netw_));
        if (!c.wire.empty()) write_all(peer(), c.wire);
        if (c.close_after) close_peer();
        ASSERT_TRUE(wait_until([&] { return running(netw_) == 0; }));
        EXPECT_EQ(state_of(netw_), c.end_state);
        auto with_sock = [&](std::string t) {
            size_t p = t.find("%d");
            if (p != std::string::npos) t.replace(p, 2, sock_text());
            return t;
        };
        if (c.line.empty()) {
            EXPECT_FALSE(has_error_line(cap)) << cap.text();
        } else {
            EXPECT_TRUE(cap.has(with_sock(c.line))) << cap.text();
            EXPECT_TRUE(cap.has(with_sock("Socket %d (NULL): Receive thread exiting with code ") +
                                std::to_string(c.code) + " !"));
        }
        if (c.end_state == NETW_EXIT_ASKED && !c.close_after) {
            /* our side answers the quit word with its own */
            EXPECT_EQ(read_exact(peer(), 4), be32(0x80));
        }
        EXPECT_TRUE(netw_stop_thr_engine(netw_));
        EXPECT_EQ(state_of(netw_), (uint32_t)NETW_EXITED);
        TearDown();
    }
}

TEST_F(RawPeer, FullReceiveListEndsWithCode6AndFreesThePayload) {
    open_pair(SIZE_MAX, 1);
    LogCapture cap;
    ASSERT_TRUE(netw_start_thr_engine(netw_));
    Bytes wire = frame(0x40, {'o', 'n', 'e'});
    Bytes second = frame(0x40, {'t', 'w', 'o'});
    wire.insert(wire.end(), second.begin(), second.end());
    write_all(peer(), wire);
    ASSERT_TRUE(wait_until([&] { return running(netw_) == 0; }));
    EXPECT_TRUE(cap.has("Error adding receved message from socket " + sock_text() +
                        " (NULL), net_status: socket error"));
    EXPECT_TRUE(cap.has("Socket " + sock_text() + " (NULL): Receive thread exiting with code 6 !"));
    EXPECT_EQ(state_of(netw_), (uint32_t)NETW_ERROR);
    N_STR *first = netw_get_msg(netw_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bytes_of(first), (Bytes{'o', 'n', 'e'}));
    free_nstr(&first);
    EXPECT_EQ(netw_get_msg(netw_), nullptr);
}

/* A send that meets the peer's end stops the connection, but the reader
 * still hands over what the peer said before it went (a server's reason
 * for ending us comes just before its reset), whether the peer then stays
 * or closes, and waits for nothing more. The reader is held inside the
 * first frame, its payload cut, until after the send failed. */
TEST_F(RawPeer, AFailedSendStillHandsOverWhatThePeerSaidBeforeItWent) {
    for (bool peer_closes : {false, true}) {
        SCOPED_TRACE(peer_closes ? "the peer closes" : "the peer stays");
        open_pair();
        ASSERT_TRUE(netw_start_thr_engine(netw_));
        Bytes wire;
        for (const char *w : {"one", "two", "three"}) {
            Bytes f = frame(0x40, Bytes(w, w + strlen(w)));
            wire.insert(wire.end(), f.begin(), f.end());
        }
        const Bytes first_part(wire.begin(), wire.begin() + 9); /* the header and "o" */
        write_all(peer(), first_part);
        ASSERT_EQ(shutdown(peer(), SHUT_RD), 0);
        ASSERT_TRUE(netw_add_msg(netw_, nstr_of({'x'})));
        /* the reader cannot end before the rest of its frame comes */
        ASSERT_TRUE(wait_until([&] { return running(netw_) == 1; })) << "the send never failed";
        write_all(peer(), Bytes(wire.begin() + 9, wire.end()));
        if (peer_closes) close_peer();
        ASSERT_TRUE(wait_until([&] { return running(netw_) == 0; }));
        EXPECT_EQ(netw_->recv_thread_ended.load(), 1);
        for (const char *w : {"one", "two", "three"}) {
            N_STR *got = netw_get_msg(netw_);
            ASSERT_NE(got, nullptr) << "lost: " << w;
            EXPECT_EQ(bytes_of(got), Bytes(w, w + strlen(w)));
            free_nstr(&got);
        }
        EXPECT_EQ(netw_get_msg(netw_), nullptr);
        TearDown();
    }
}

/* ---------------- queues ---------------- */

TEST_F(RawPeer, AddMsgRefusalsLeaveTheMessageWithTheCaller) {
    open_pair(1, SIZE_MAX); /* engine not started: nothing drains the list */
    LogCapture cap;
    N_STR *a = nstr_of({'a'});
    N_STR *b = nstr_of({'b', 'b'});
    long long before = g_netw_bytes_sent.load();
    EXPECT_TRUE(netw_add_msg(netw_, a));
    EXPECT_FALSE(netw_add_msg(netw_, b));
    EXPECT_EQ(g_netw_bytes_sent.load() - before, 1);
    free_nstr(&b);

    char buf[4] = "abc";
    N_STR empty = {buf, 0, 0};
    char text[64];
    snprintf(text, sizeof(text), "Empty messages are not supported. msg(%p)->length=0", (void *)&empty);
    EXPECT_FALSE(netw_add_msg(netw_, &empty));
    EXPECT_TRUE(cap.has(text));
    EXPECT_FALSE(netw_add_msg(netw_, NULL));
    EXPECT_FALSE(netw_add_msg(NULL, a));

    size_t to_send = 99, to_read = 99;
    EXPECT_TRUE(netw_get_queue_status(netw_, &to_send, &to_read));
    EXPECT_EQ(to_send, 1u);
    EXPECT_EQ(to_read, 0u);
    EXPECT_EQ(netw_get_msg(netw_), nullptr);
}

/* ---------------- start / stop ---------------- */

TEST_F(RawPeer, StartingOrStoppingTwiceIsRefused) {
    open_pair();
    LogCapture cap;
    char text[128];
    ASSERT_TRUE(netw_start_thr_engine(netw_));
    EXPECT_FALSE(netw_start_thr_engine(netw_));
    snprintf(text, sizeof(text), "THR Engine already started for network %p (NULL)", (void *)netw_);
    EXPECT_TRUE(cap.has(text));

    close_peer(); /* both threads end on the closed peer: the stop needs no grace */
    ASSERT_TRUE(wait_until([&] { return running(netw_) == 0; }));
    EXPECT_TRUE(netw_stop_thr_engine(netw_));
    EXPECT_FALSE(netw_stop_thr_engine(netw_));
    snprintf(text, sizeof(text), "Thread engine status already stopped for network %p", (void *)netw_);
    EXPECT_TRUE(cap.has(text));
    int status = 0;
    netw_get_state(netw_, NULL, &status);
    EXPECT_EQ(status, NETW_THR_ENGINE_STOPPED);
}

TEST(Engine, StoppingOneEndStopsBoth) {
    int fds[2];
    tcp_pair(fds);
    NETWORK *a = adopt_fd(fds[0]);
    NETWORK *b = adopt_fd(fds[1]);
    ASSERT_TRUE(a && b);
    LogCapture cap;
    ASSERT_TRUE(netw_start_thr_engine(a));
    ASSERT_TRUE(netw_start_thr_engine(b));

    ASSERT_TRUE(netw_add_msg(a, nstr_of(compressible(3000))));
    ASSERT_TRUE(netw_add_msg(b, nstr_of({'p', 'o', 'n', 'g'})));
    N_STR *at_b = netw_wait_msg(b, 1000, k_wait_usec);
    N_STR *at_a = netw_wait_msg(a, 1000, k_wait_usec);
    ASSERT_TRUE(at_a && at_b);
    EXPECT_EQ(bytes_of(at_b), compressible(3000));
    EXPECT_EQ(bytes_of(at_a), (Bytes{'p', 'o', 'n', 'g'}));
    free_nstr(&at_a);
    free_nstr(&at_b);

    /* the peer's quit word ends each stop before the grace: neither stop
     * shuts its socket down (that is logged as a WARNING) */
    EXPECT_TRUE(netw_stop_thr_engine(a));
    EXPECT_EQ(state_of(a), (uint32_t)NETW_EXITED);

    ASSERT_TRUE(wait_until([&] { return running(b) == 0; }));
    EXPECT_EQ(state_of(b), (uint32_t)NETW_EXIT_ASKED);
    EXPECT_TRUE(netw_stop_thr_engine(b));
    EXPECT_FALSE(cap.contains("WARN")) << cap.text();
    EXPECT_FALSE(has_error_line(cap)) << cap.text();
    netw_close(&a);
    netw_close(&b);
}

TEST(Engine, StopIsBoundedAgainstASilentPeerThatNeverReads) {
    int fds[2];
    NETWORK *n = silent_peer_record(fds);
    ASSERT_NE(n, nullptr);
    LogCapture cap(LOG_WARNING);
    ASSERT_TRUE(netw_start_thr_engine(n));
    for (int i = 0; i < 6; i++) ASSERT_TRUE(netw_add_msg(n, nstr_of(random_bytes(1 << 20))));
    /* the send thread took a payload and sits in a send the peer never drains */
    ASSERT_TRUE(wait_until([&] {
        size_t q = 0;
        netw_get_queue_status(n, &q, NULL);
        int outq = 0;
        ioctl(fds[0], SIOCOUTQ, &outq);
        return q < 6 && outq > 0;
    }));

    auto t0 = Clock::now();
    EXPECT_TRUE(netw_stop_thr_engine(n));
    double took = seconds_since(t0);
    EXPECT_GE(took, NETW_STOP_GRACE_MSEC / 1000.0 - 0.1);
    EXPECT_LT(took, NETW_STOP_GRACE_MSEC / 1000.0 + k_late_sec);
    EXPECT_EQ(running(n), 0);
    EXPECT_EQ(state_of(n), (uint32_t)NETW_EXITED);
    int status = 0;
    netw_get_state(n, NULL, &status);
    EXPECT_EQ(status, NETW_THR_ENGINE_STOPPED);
    EXPECT_TRUE(cap.contains("shutting the socket down")) << cap.text();
    netw_close(&n); /* frees the payloads still queued */
    close(fds[1]);
}

/* ---------------- netw_wait_msg ---------------- */

struct SleepLog {
    std::vector<std::pair<unsigned, unsigned>> calls;
    NETWORK *push_into = nullptr; /* on the sleep numbered push_at, queue a payload */
    size_t push_at = 0;
};

void counting_sleep(unsigned secs, unsigned usecs, void *user) {
    SleepLog *log = static_cast<SleepLog *>(user);
    log->calls.push_back({secs, usecs});
    if (log->push_into && log->calls.size() == log->push_at) {
        N_STR *s = nstr_of({'!'});
        pthread_mutex_lock(&log->push_into->recvbolt);
        list_push(log->push_into->recv_buf, s, free_nstr_ptr);
        pthread_mutex_unlock(&log->push_into->recvbolt);
    }
}

class WaitMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        netw_ = adopt_fd(-1);
        ASSERT_NE(netw_, nullptr);
        netw_set_wait_msg_sleep_hook(&counting_sleep, &log_);
    }
    void TearDown() override {
        netw_set_wait_msg_sleep_hook(NULL, NULL);
        netw_close(&netw_);
    }
    NETWORK *netw_ = nullptr;
    SleepLog log_;
};

TEST_F(WaitMsg, TimeoutOfKRefreshesGivesKPollsAndKMinus1Sleeps) {
    struct Case {
        unsigned refresh;
        size_t timeout;
        size_t sleeps;
        unsigned secs, usecs; /* arguments of each sleep */
    };
    const Case cases[] = {
        {1000, 3000, 2, 0, 1000},       {1000, 1000, 0, 0, 0},   {1000, 999, 0, 0, 0},
        {1000, 3500, 2, 0, 1000},       {0, 5, 4, 0, 1},         /* refresh 0 counts as 1 us */
        {2500000, 5000000, 1, 2, 500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.refresh) + " / " + std::to_string(c.timeout));
        log_.calls.clear();
        LogCapture cap;
        EXPECT_EQ(netw_wait_msg(netw_, c.refresh, c.timeout), nullptr);
        ASSERT_EQ(log_.calls.size(), c.sleeps);
        for (auto &call : log_.calls) EXPECT_EQ(call, std::make_pair(c.secs, c.usecs));
        EXPECT_TRUE(cap.contains("no message after waiting")) << cap.text();
    }
    /* the k-th poll comes after the last sleep: a payload arriving there is found */
    log_.calls.clear();
    log_.push_into = netw_;
    log_.push_at = 2;
    N_STR *got = netw_wait_msg(netw_, 1000, 3000);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(log_.calls.size(), 2u);
    free_nstr(&got);
}

TEST_F(WaitMsg, EndedConnectionReturnsNullAtOnce) {
    for (uint32_t st : {(uint32_t)NETW_EXITED, (uint32_t)NETW_ERROR}) {
        netw_set(netw_, (int)st);
        log_.calls.clear();
        LogCapture cap;
        EXPECT_EQ(netw_wait_msg(netw_, 1000, 0), nullptr);
        EXPECT_EQ(log_.calls.size(), 1u);
        std::string name = st == NETW_EXITED ? "NETW_EXITED" : "NETW_ERROR";
        EXPECT_TRUE(cap.has("got no answer and netw -1 is no more running, state: " + name + " (" +
                            std::to_string(st) + ")"));
    }
}

TEST_F(RawPeer, WaitWithoutTimeoutEndsWhenThePeerLeaves) {
    open_pair();
    ASSERT_TRUE(netw_start_thr_engine(netw_));
    Bytes wire;
    for (unsigned char c : {'1', '2', '3'}) {
        Bytes f = frame(0x40, {c});
        wire.insert(wire.end(), f.begin(), f.end());
    }
    write_all(peer(), wire);
    close_peer();
    LogCapture cap;
    for (unsigned char c : {'1', '2', '3'}) {
        N_STR *s = netw_wait_msg(netw_, 1000, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(bytes_of(s), Bytes{c});
        free_nstr(&s);
    }
    EXPECT_EQ(netw_wait_msg(netw_, 1000, 0), nullptr);
    EXPECT_TRUE(cap.has("got no answer and netw " + sock_text() +
                        " is no more running, state: NETW_EXIT_ASKED (128)"));
}

/* Without a sleep seam the wait between polls ends when a payload arrives
 * or the receive thread ends, not when its minute-long step is over. */
TEST_F(RawPeer, WaitBetweenPollsEndsOnArrivalAndOnTheEnd) {
    const unsigned minute = 60000000;
    for (bool payload : {true, false}) {
        SCOPED_TRACE(payload ? "a payload arrives" : "the peer leaves");
        open_pair();
        ASSERT_TRUE(netw_start_thr_engine(netw_));
        std::thread far([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (payload)
                write_all(peer(), frame(0x40, {'!'}));
            else
                close_peer();
        });
        auto t0 = Clock::now();
        N_STR *got = netw_wait_msg(netw_, minute, 0);
        EXPECT_LT(seconds_since(t0), 30.0);
        far.join();
        EXPECT_EQ(got != nullptr, payload);
        if (got) {
            EXPECT_EQ(bytes_of(got), Bytes{'!'});
        }
        free_nstr(&got);
        TearDown();
    }
}

/* The quiet wait of a pump with a time budget: nothing within the budget is
 * FALSE without a log line and takes nothing; a payload already waiting or
 * arriving during the wait is TRUE and stays for netw_get_msg; a minute's
 * budget ends early when the payload arrives. */
TEST_F(RawPeer, WaitArrivalIsQuietAndEndsOnArrival) {
    open_pair();
    ASSERT_TRUE(netw_start_thr_engine(netw_));
    {
        LogCapture cap;
        EXPECT_FALSE(netw_wait_arrival(netw_, 0));
        EXPECT_FALSE(netw_wait_arrival(netw_, 2000));
        EXPECT_EQ(cap.errors().size(), 0u) << cap.text();
    }
    EXPECT_FALSE(netw_wait_arrival(nullptr, 1000));
    std::thread far([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_all(peer(), frame(0x40, {'!'}));
    });
    const auto t0 = Clock::now();
    bool arrived = false;
    /* a wake-up may come before the payload: the pump looks again */
    while (!arrived && seconds_since(t0) < 30.0) arrived = netw_wait_arrival(netw_, 60000000);
    far.join();
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(netw_wait_arrival(netw_, 0)) << "the payload is still waiting";
    N_STR *got = netw_get_msg(netw_);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(bytes_of(got), Bytes{'!'});
    free_nstr(&got);
}

}  // namespace
