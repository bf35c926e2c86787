/* The user list: slot numbering and highter, fan-out copies and ownership,
 * single sends to bad slots, and waiting lists that keep their order and
 * what a full send list refused. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_userlist.h"

namespace {

/* Three records on socket pairs; nothing is sent, payloads stay queued. */
class Users : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; i++) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            peers_[i] = fds[1];
            netw_[i] = wrap_fd(fds[0], i == 2 ? 2 : SIZE_MAX);
            ASSERT_NE(netw_[i], nullptr);
        }
        ul_ = userlist_new(3);
        ASSERT_NE(ul_, nullptr);
    }
    void TearDown() override {
        userlist_destroy(&ul_);
        for (int i = 0; i < 3; i++) {
            netw_close(&netw_[i]);
            close(peers_[i]);
        }
    }
    /* The texts queued on record i, in order (left queued). */
    std::vector<std::string> queued(int i) {
        std::vector<std::string> out;
        pthread_mutex_lock(&netw_[i]->sendbolt);
        list_foreach(node, netw_[i]->send_buf) out.push_back(((N_STR *)node->ptr)->data);
        pthread_mutex_unlock(&netw_[i]->sendbolt);
        return out;
    }
    NETWORK *netw_[3] = {};
    int peers_[3] = {-1, -1, -1};
    N_USERLIST *ul_ = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(Users, SlotsAndHighter) {
    EXPECT_EQ(userlist_add_user(ul_, netw_[0]), 0);
    EXPECT_EQ(userlist_add_user(ul_, netw_[1]), 1);
    EXPECT_EQ(userlist_add_user(ul_, netw_[2]), 2);
    EXPECT_EQ(userlist_add_user(ul_, netw_[0]), -1);
    EXPECT_TRUE(userlist_del_user(ul_, 1));
    EXPECT_EQ(userlist_add_user(ul_, netw_[1]), 1);
    EXPECT_TRUE(userlist_del_user(ul_, 2));
    EXPECT_EQ(ul_->highter, 1);
    EXPECT_FALSE(userlist_del_user(ul_, 2));
    EXPECT_FALSE(userlist_del_user(ul_, 3));
    EXPECT_EQ(ul_->highter, 1);
    EXPECT_TRUE(userlist_del_user(ul_, 0));
    EXPECT_EQ(ul_->highter, 1);
    EXPECT_TRUE(userlist_del_user(ul_, 1));
    EXPECT_EQ(ul_->highter, -1);
}

TEST_F(Users, PositionBehaviour) {
    ASSERT_EQ(userlist_add_user(ul_, netw_[0]), 0);
    EXPECT_TRUE(userlist_set_position_behavior(ul_, 0, 25, 0));
    EXPECT_EQ(ul_->list[0].nb_rec_pos, 25);
    ul_->list[0].last_positions[24].z = 1.0; /* all 25 entries are there */
    EXPECT_TRUE(userlist_set_position_behavior(ul_, 0, 25, 1));
    EXPECT_FALSE(userlist_set_position_behavior(ul_, 0, 0, 0));
    EXPECT_FALSE(userlist_set_position_behavior(ul_, 0, 5, 2));
    EXPECT_FALSE(userlist_set_position_behavior(ul_, 1, 5, 0));
}

TEST_F(Users, FanOutCopiesAndOwnership) {
    ASSERT_EQ(userlist_add_user(ul_, netw_[0]), 0);
    ASSERT_EQ(userlist_add_user(ul_, netw_[1]), 1);
    ASSERT_EQ(userlist_add_user(ul_, netw_[2]), 2);
    ASSERT_TRUE(userlist_del_user(ul_, 1));

    N_STR *all = char_to_nstr("all");
    EXPECT_TRUE(userlist_add_msg_to_all(ul_, all));
    N_STR *but = char_to_nstr("but0");
    EXPECT_TRUE(userlist_add_msg_to_all_except(ul_, but, 0));
    EXPECT_EQ(queued(0), Texts{"all"});
    EXPECT_EQ(queued(1), Texts{});
    EXPECT_EQ(queued(2), (Texts{"all", "but0"}));
    /* separate copies: the caller's own message is untouched and its own */
    pthread_mutex_lock(&netw_[0]->sendbolt);
    EXPECT_NE(netw_[0]->send_buf->start->ptr, all);
    pthread_mutex_unlock(&netw_[0]->sendbolt);
    free_nstr(&all);
    free_nstr(&but);

    /* record 2's list holds 2: a third copy is refused and freed */
    N_STR *over = char_to_nstr("over");
    EXPECT_TRUE(userlist_add_msg_to_all(ul_, over));
    EXPECT_EQ(queued(0), (Texts{"all", "over"}));
    EXPECT_EQ(queued(2), (Texts{"all", "but0"}));
    free_nstr(&over);
}

TEST_F(Users, SingleSendHandsOverOrLeavesTheMessage) {
    ASSERT_EQ(userlist_add_user(ul_, netw_[0]), 0);
    N_STR *one = char_to_nstr("one");
    EXPECT_TRUE(userlist_add_msg_to(ul_, one, 0)); /* now the connection's */
    EXPECT_EQ(queued(0), Texts{"one"});
    N_STR *kept = char_to_nstr("kept");
    for (int id : {1, -1, 3}) EXPECT_FALSE(userlist_add_msg_to(ul_, kept, id)) << id;
    EXPECT_EQ(queued(0), Texts{"one"});
    free_nstr(&kept);
}

TEST_F(Users, WaitingMessagesKeepOrderAndRefusals) {
    ASSERT_EQ(userlist_add_user(ul_, netw_[0]), 0);
    ASSERT_EQ(userlist_add_user(ul_, netw_[1]), 1);
    ASSERT_EQ(userlist_add_user(ul_, netw_[2]), 2);
    for (const char *t : {"a", "b", "c"}) {
        ASSERT_TRUE(userlist_user_add_waiting_msg(ul_, 0, char_to_nstr(t)));
        ASSERT_TRUE(userlist_user_add_waiting_msg(ul_, 2, char_to_nstr(t)));
    }
    /* held back in the list of slot 1 and freed with it */
    ASSERT_TRUE(userlist_user_add_waiting_msg(ul_, 1, char_to_nstr("dropped")));
    ASSERT_TRUE(userlist_del_user(ul_, 1));
    N_STR *stray = char_to_nstr("x");
    EXPECT_FALSE(userlist_user_add_waiting_msg(ul_, 1, stray));
    free_nstr(&stray);

    EXPECT_TRUE(userlist_user_send_waiting_msgs(ul_, 0));
    EXPECT_EQ(queued(0), (Texts{"a", "b", "c"}));
    EXPECT_EQ(ul_->list[0].netw_waitlist->nb_items, 0u);

    /* record 2 takes two: the third stays waiting, then leaves once room is made */
    EXPECT_FALSE(userlist_send_waiting_msgs(ul_));
    EXPECT_EQ(queued(2), (Texts{"a", "b"}));
    ASSERT_EQ(ul_->list[2].netw_waitlist->nb_items, 1u);
    EXPECT_STREQ(((N_STR *)ul_->list[2].netw_waitlist->start->ptr)->data, "c");
    pthread_mutex_lock(&netw_[2]->sendbolt);
    N_STR *first = list_shift(netw_[2]->send_buf, N_STR);
    pthread_mutex_unlock(&netw_[2]->sendbolt);
    free_nstr(&first);
    EXPECT_TRUE(userlist_user_send_waiting_msgs(ul_, 2));
    EXPECT_EQ(queued(2), (Texts{"b", "c"}));
    /* still waiting when the list goes: freed with it */
    ASSERT_TRUE(userlist_user_add_waiting_msg(ul_, 0, char_to_nstr("left")));
}

}  // namespace
