/* Connection pools: membership by descriptor, each member's own list of its
 * pools, broadcast copies (and the ones a full send list refuses), leaving
 * pools on close and destroying a pool that still has members. Members are
 * adopted ends of socket pairs; no engine runs, so copies stay queued. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_pool.h"

namespace {

std::string fmt_ptr(const void *p) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

size_t queued(NETWORK *n) {
    size_t to_send = 0;
    netw_get_queue_status(n, &to_send, nullptr);
    return to_send;
}

N_STR *make_msg(const char *text) {
    size_t len = strlen(text);
    N_STR *m = new_nstr(len + 1);
    if (!m) return nullptr;
    memcpy(m->data, text, len);
    m->written = len;
    return m;
}

/* Three connections (adopted socket-pair ends) and two pools. */
class Pools : public ::testing::Test {
  protected:
    static constexpr int kMembers = 3;
    NETWORK *m_[kMembers] = {};
    int peers_[kMembers] = {-1, -1, -1};
    NETWORK_POOL *p1_ = nullptr;
    NETWORK_POOL *p2_ = nullptr;

    void SetUp() override {
        for (int i = 0; i < kMembers; i++) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            peers_[i] = fds[1];
            ASSERT_TRUE(netw_adopt_client_fd(&m_[i], fds[0], "peer", "0"));
        }
        p1_ = netw_new_pool(8);
        p2_ = netw_new_pool(8);
        ASSERT_NE(p1_, nullptr);
        ASSERT_NE(p2_, nullptr);
    }
    void TearDown() override {
        for (NETWORK *&m : m_)
            if (m) netw_close(&m);
        if (p1_) netw_destroy_pool(&p1_);
        if (p2_) netw_destroy_pool(&p2_);
        for (int fd : peers_)
            if (fd >= 0) close(fd);
    }
};

}  // namespace

TEST_F(Pools, AddTwiceAndRemoveANonMember) {
    LogCapture cap;
    ASSERT_TRUE(netw_pool_add(p1_, m_[0]));
    EXPECT_EQ(m_[0]->pools->nb_items, 1u);
    EXPECT_FALSE(netw_pool_add(p1_, m_[0]));
    EXPECT_TRUE(cap.has("Network id " + std::to_string(m_[0]->link.sock) + " already added !"));
    EXPECT_EQ(netw_pool_nbclients(p1_), 1u);
    EXPECT_EQ(m_[0]->pools->nb_items, 1u) << "the refused add listed nothing";

    EXPECT_FALSE(netw_pool_remove(p1_, m_[1]));
    EXPECT_TRUE(cap.has("Network id " + std::to_string(m_[1]->link.sock) + " already removed !"));
    int errs = n_netw_get_error_count(m_[1]);
    ASSERT_GT(errs, 0);
    EXPECT_EQ(std::string(n_netw_get_error(m_[1], errs - 1)),
              "Network id " + std::to_string(m_[1]->link.sock) + " already removed !");

    EXPECT_TRUE(netw_pool_remove(p1_, m_[0]));
    EXPECT_EQ(netw_pool_nbclients(p1_), 0u);
    EXPECT_EQ(m_[0]->pools->nb_items, 0u);
    EXPECT_TRUE(cap.has("Network id " + std::to_string(m_[0]->link.sock) + " removed !"));

    EXPECT_EQ(netw_pool_nbclients(nullptr), 0u);
    EXPECT_FALSE(netw_pool_add(nullptr, m_[0]));
    EXPECT_FALSE(netw_pool_add(p1_, nullptr));
}

TEST_F(Pools, BroadcastSkipsTheSenderAndLeavesTheMessageToTheCaller) {
    for (NETWORK *m : m_) ASSERT_TRUE(netw_pool_add(p1_, m));
    N_STR *msg = make_msg("hello pool");
    ASSERT_NE(msg, nullptr);

    EXPECT_TRUE(netw_pool_broadcast(p1_, m_[1], msg));
    EXPECT_EQ(queued(m_[0]), 1u);
    EXPECT_EQ(queued(m_[1]), 0u);
    EXPECT_EQ(queued(m_[2]), 1u);

    EXPECT_TRUE(netw_pool_broadcast(p1_, nullptr, msg));
    EXPECT_EQ(queued(m_[0]), 2u);
    EXPECT_EQ(queued(m_[1]), 1u);
    EXPECT_EQ(queued(m_[2]), 2u);

    /* each member got its own copy; ours is untouched */
    N_STR *copy = (N_STR *)m_[0]->send_buf->start->ptr;
    EXPECT_NE(copy, msg);
    EXPECT_EQ(copy->written, msg->written);
    EXPECT_EQ(memcmp(copy->data, "hello pool", 10), 0);
    EXPECT_EQ(memcmp(msg->data, "hello pool", 10), 0);
    free_nstr(&msg);
}

/* A member whose send list is full refuses its copy; the copy must not leak
 * (LeakSanitizer checks) and the others still get theirs. */
TEST_F(Pools, BroadcastCopyRefusedByAFullSendListIsFreed) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NETWORK *small = adopt_fd(fds[0], 1);
    ASSERT_NE(small, nullptr);
    N_STR *filler = make_msg("filler");
    ASSERT_TRUE(netw_add_msg(small, filler));

    ASSERT_TRUE(netw_pool_add(p1_, small));
    ASSERT_TRUE(netw_pool_add(p1_, m_[0]));
    N_STR *msg = make_msg("to all");
    EXPECT_TRUE(netw_pool_broadcast(p1_, nullptr, msg));
    EXPECT_EQ(queued(small), 1u);
    EXPECT_EQ(queued(m_[0]), 1u);
    free_nstr(&msg);

    netw_close(&small);
    EXPECT_EQ(netw_pool_nbclients(p1_), 1u);
    close(fds[1]);
}

TEST_F(Pools, ClosingAMemberLeavesEveryPool) {
    ASSERT_TRUE(netw_pool_add(p1_, m_[0]));
    ASSERT_TRUE(netw_pool_add(p2_, m_[0]));
    ASSERT_TRUE(netw_pool_add(p1_, m_[1]));
    EXPECT_EQ(m_[0]->pools->nb_items, 2u);
    EXPECT_TRUE(netw_close(&m_[0]));
    EXPECT_EQ(netw_pool_nbclients(p1_), 1u);
    EXPECT_EQ(netw_pool_nbclients(p2_), 0u);
}

/* Destroying a pool that still holds a member: the member stays open and no
 * longer lists the pool, so its later close touches no freed memory. */
TEST_F(Pools, DestroyingAPoolWithAMemberStillInside) {
    ASSERT_TRUE(netw_pool_add(p1_, m_[0]));
    ASSERT_TRUE(netw_pool_add(p2_, m_[0]));
    LogCapture cap;
    EXPECT_TRUE(netw_destroy_pool(&p1_));
    EXPECT_EQ(p1_, nullptr);
    EXPECT_TRUE(cap.has("Network pool " + fmt_ptr(m_[0]) + ": network id " +
                        std::to_string(m_[0]->link.sock) + " still active !!"));
    EXPECT_EQ(m_[0]->pools->nb_items, 1u);
    EXPECT_EQ(m_[0]->pools->start->ptr, (void *)p2_);

    /* still open and usable */
    EXPECT_NE(fcntl(m_[0]->link.sock, F_GETFD), -1);
    char out[] = "y";
    EXPECT_EQ(m_[0]->send_data(m_[0], out, 1), 1);
    EXPECT_TRUE(netw_close(&m_[0]));
    EXPECT_EQ(netw_pool_nbclients(p2_), 0u);
}

/* When the member's pools list refuses the pool, the key stored a moment
 * before goes again: a member the pool holds must list the pool, or its
 * close would leave a dangling entry behind. */
TEST_F(Pools, AddIsUndoneWhenTheMembersListRefuses) {
    ASSERT_TRUE(netw_pool_add(p1_, m_[0]));
    m_[0]->pools->nb_max_items = 1; /* full from now on */
    LogCapture cap;
    EXPECT_FALSE(netw_pool_add(p2_, m_[0]));
    EXPECT_EQ(netw_pool_nbclients(p2_), 0u);
    EXPECT_TRUE(cap.has("could not add netw " + std::to_string(m_[0]->link.sock) + " to pool " +
                        fmt_ptr(p2_)));
    EXPECT_FALSE(cap.contains("still active")) << "an undone add is no member leaving";
    m_[0]->pools->nb_max_items = MAX_LIST_ITEMS;
    EXPECT_TRUE(netw_close(&m_[0]));
    EXPECT_EQ(netw_pool_nbclients(p1_), 0u);
}

/* Broadcasts from several threads share the read lock and queue every copy. */
TEST_F(Pools, ConcurrentBroadcastsQueueEveryCopy) {
    for (NETWORK *m : m_) ASSERT_TRUE(netw_pool_add(p1_, m));
    N_STR *msg = make_msg("burst");
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; r++) {
                netw_pool_broadcast(p1_, nullptr, msg);
                (void)netw_pool_nbclients(p1_);
            }
        });
    for (std::thread &t : threads) t.join();
    for (NETWORK *m : m_) EXPECT_EQ(queued(m), (size_t)kThreads * kRounds);
    free_nstr(&msg);
}
