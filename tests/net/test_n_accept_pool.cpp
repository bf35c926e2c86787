/* The accept pool on a loopback listener: argument and state refusals,
 * time-outs counted without errors, many clients at once each handed over
 * once, a client accepted while the pool stops, a blocked accept ended by
 * stop, and destroying a running pool. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

using Clock = std::chrono::steady_clock;

/* Keeps what the callback was given, from any pool thread. */
struct Accepted {
    std::mutex lock;
    std::vector<NETWORK *> conns;
    ~Accepted() {
        for (NETWORK *&n : conns) netw_close(&n);
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return conns.size();
    }
    static void take(NETWORK *n, void *self) {
        Accepted *a = static_cast<Accepted *>(self);
        std::lock_guard<std::mutex> g(a->lock);
        a->conns.push_back(n);
    }
};

class Pool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(netw_make_listening(&l_, (char *)"127.0.0.1", (char *)"0", 256, NETW_IP_V4));
        port_ = std::stoi(local_port(l_->link.sock));
    }
    void TearDown() override {
        if (pool_) netw_accept_pool_destroy(&pool_);
        netw_close(&l_);
    }
    /* A raw client connected to the listener, on fd when given (a socket
     * not connected yet): the caller closes it. */
    int client(int fd = -1) {
        if (fd < 0) fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (struct sockaddr *)&a, sizeof(a)), 0);
        return fd;
    }
    NETW_ACCEPT_POOL_STATS stats() {
        NETW_ACCEPT_POOL_STATS s;
        EXPECT_TRUE(netw_accept_pool_get_stats(pool_, &s));
        return s;
    }
    NETWORK *l_ = nullptr;
    int port_ = 0;
    NETW_ACCEPT_POOL *pool_ = nullptr;
    Accepted accepted_;
};

TEST_F(Pool, Refusals) {
    {
        LogCapture cap;
        EXPECT_EQ(netw_accept_pool_create(l_, 0, 200, Accepted::take, &accepted_), nullptr);
        EXPECT_TRUE(cap.has("netw_accept_pool_create: nb_threads must be > 0"));
    }
    EXPECT_EQ(netw_accept_pool_create(NULL, 1, 200, Accepted::take, &accepted_), nullptr);
    EXPECT_EQ(netw_accept_pool_create(l_, 1, 200, NULL, &accepted_), nullptr);
    pool_ = netw_accept_pool_create(l_, 1, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    EXPECT_FALSE(netw_accept_pool_stop(pool_));
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    LogCapture cap;
    EXPECT_FALSE(netw_accept_pool_start(pool_));
    EXPECT_TRUE(cap.has("netw_accept_pool_start: pool is not idle or stopped (state=1)"));
}

TEST_F(Pool, TimeoutsAreCountedQuietly) {
    auto cap = std::make_unique<LogCapture>(LOG_ERR);
    pool_ = netw_accept_pool_create(l_, 2, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    auto t0 = Clock::now();
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    ASSERT_TRUE(wait_until([&] { return stats().total_timeouts >= 6; }));
    NETW_ACCEPT_POOL_STATS s = stats();
    /* each one waited its 200 ms: the busier thread counted at least half */
    EXPECT_GE(ms_since(t0), (long long)(s.total_timeouts + 1) / 2 * 200 - 20);
    EXPECT_EQ(s.active_threads, 2u);
    EXPECT_EQ(s.total_errors, 0u);
    EXPECT_EQ(cap->text(), "");
    cap.reset(); /* the stop's shut-down listener is reported by the accept */
    EXPECT_TRUE(netw_accept_pool_stop(pool_));
    EXPECT_TRUE(netw_accept_pool_wait(pool_, 0));
    EXPECT_EQ(stats().active_threads, 0u);
}

TEST_F(Pool, ManyClientsAtOnceEachHandedOverOnce) {
    pool_ = netw_accept_pool_create(l_, 4, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    const int clients = 200;
    std::vector<int> fds(clients, -1);
    std::vector<std::thread> connectors;
    for (int t = 0; t < 4; t++)
        connectors.emplace_back([&, t] {
            for (int i = t; i < clients; i += 4) fds[i] = client();
        });
    for (auto &t : connectors) t.join();
    ASSERT_TRUE(wait_until([&] { return accepted_.size() == (size_t)clients; }));
    std::set<std::string> want, got;
    for (int fd : fds) want.insert(local_port(fd));
    for (NETWORK *n : accepted_.conns) got.insert(n->link.port);
    EXPECT_EQ(got, want);
    EXPECT_EQ(stats().total_accepted, (size_t)clients);
    EXPECT_TRUE(netw_accept_pool_wait(pool_, 0)); /* stops first */
    for (int fd : fds) close(fd);
}

TEST_F(Pool, ClientAcceptedWhileStoppingIsClosed) {
    pool_ = netw_accept_pool_create(l_, 1, 1000, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    pool_->after_accept = [](NETW_ACCEPT_POOL *p, void *) {
        if (p->state.load() == NETW_ACCEPT_POOL_RUNNING) netw_accept_pool_stop(p);
    };
    int fd = client();
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    ASSERT_TRUE(wait_until([&] { return pool_->state.load() == NETW_ACCEPT_POOL_STOPPING; }));
    EXPECT_TRUE(netw_accept_pool_wait(pool_, 0));
    EXPECT_EQ(accepted_.size(), 0u);
    EXPECT_EQ(stats().total_accepted, 0u);
    EXPECT_EQ(read_exact(fd, 1).size(), 0u); /* closed: end of stream */
    close(fd);
}

TEST_F(Pool, StopEndsABlockedAccept) {
    pool_ = netw_accept_pool_create(l_, 2, 0, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    ASSERT_TRUE(wait_until([&] { return stats().active_threads == 2; }));
    /* accepts without a time-out would otherwise wait for ever */
    auto t0 = Clock::now();
    EXPECT_TRUE(netw_accept_pool_stop(pool_));
    EXPECT_TRUE(netw_accept_pool_wait(pool_, 0));
    EXPECT_LT(ms_since(t0), k_late_ms);
    EXPECT_EQ(pool_->state.load(), (uint32_t)NETW_ACCEPT_POOL_STOPPED);
}

TEST_F(Pool, OutOfDescriptorsPausesBetweenTries) {
    int fd = client(); /* pending: every accept fails for want of a descriptor */
    LogCapture cap(LOG_ERR);
    int probe = dup(0);
    close(probe);
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    low.rlim_cur = (rlim_t)probe;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    pool_ = netw_accept_pool_create(l_, 2, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    auto t0 = Clock::now();
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    bool failing = wait_until([&] { return stats().total_errors >= 10; });
    size_t errors = stats().total_errors;
    long long took = ms_since(t0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(failing);
    /* two threads pausing 10 ms after each failure, not trying again at
     * once: the busier one failed at least half of them */
    EXPECT_GE(took, (long long)((errors + 1) / 2 - 1) * NETW_ACCEPT_POOL_ERROR_PAUSE_USEC / 1000);
    EXPECT_TRUE(cap.contains("accept pool thread: accept error, retval=24"));
    EXPECT_TRUE(wait_until([&] { return accepted_.size() == 1; }));
    close(fd);
}

/* Lowers the soft descriptor limit to the lowest free descriptor, so the
 * next accept fails with EMFILE; the old limit comes back on destruction. */
struct NoSpareDescriptor {
    struct rlimit old;
    bool ok = false;
    NoSpareDescriptor() {
        int probe = dup(0);
        close(probe);
        getrlimit(RLIMIT_NOFILE, &old);
        struct rlimit low = old;
        low.rlim_cur = (rlim_t)probe;
        ok = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    void lift() {
        if (ok) setrlimit(RLIMIT_NOFILE, &old);
        ok = false;
    }
    ~NoSpareDescriptor() { lift(); }
};

TEST_F(Pool, OutOfDescriptorsIsLoggedOncePerEpisode) {
    const std::string failed = "accept pool thread: accept error, retval=24";
    LogCapture cap(LOG_INFO);
    pool_ = netw_accept_pool_create(l_, 2, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    for (int episode = 1; episode <= 2; episode++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        size_t before = stats().total_errors;
        NoSpareDescriptor low;
        ASSERT_TRUE(low.ok);
        /* connected once the limit is down: a running pool cannot take it
         * first, and it stays pending until a descriptor is free */
        client(fd);
        if (episode == 1) {
            ASSERT_TRUE(netw_accept_pool_start(pool_));
        }
        bool failing = wait_until([&] { return stats().total_errors >= before + 8; });
        low.lift();
        ASSERT_TRUE(failing);
        /* many failures from both threads, one line for the episode */
        EXPECT_EQ(cap.count(failed), (size_t)episode);
        EXPECT_TRUE(wait_until([&] { return accepted_.size() == (size_t)episode; }));
        EXPECT_TRUE(cap.wait_for("accept pool: descriptors available again after", episode, 10000));
        close(fd);
    }
}

TEST_F(Pool, DestroyingARunningPoolStopsAndJoins) {
    pool_ = netw_accept_pool_create(l_, 2, 200, Accepted::take, &accepted_);
    ASSERT_NE(pool_, nullptr);
    ASSERT_TRUE(netw_accept_pool_start(pool_));
    LogCapture cap;
    EXPECT_TRUE(netw_accept_pool_destroy(&pool_));
    EXPECT_EQ(pool_, nullptr);
    EXPECT_EQ(cap.count("netw_accept_pool_destroy: pool still active, stopping and waiting"), 1u);
}

}  // namespace
