/* The server view: defaults before the server speaks, a short message that
 * changes only what it carries, the double left for the caller, and doubles
 * that must not reach the experience formulas. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "combat_stats.h"
#include "core/server_view.h"

namespace {

// Each test builds a message from a list of ints and a list of doubles, hands it to
// server_view_handle_msg, and compares the view and the global g_stat_tunables with what should
// have changed. The handler writes that global as well as the view, so the fixture saves it before
// each test and puts it back afterwards. The message belongs to the caller, who frees it with
// delete_msg.
NETW_MSG *message(const std::vector<int> &ints, const std::vector<double> &doubles) {
    NETW_MSG *msg = NULL;
    create_msg(&msg);
    for (int v : ints) add_int_to_msg(msg, v);
    for (double v : doubles) add_nb_to_msg(msg, v);
    return msg;
}

class ServerViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_stat_tunables;
        memset(&view_, 0, sizeof(view_)); /* padding too: the record is compared whole */
        server_view_init_defaults(&view_);
    }
    void TearDown() override { g_stat_tunables = saved_; }
    ServerView view_;
    StatTunables saved_;
};

TEST_F(ServerViewTest, DefaultsBeforeAnyMessage) {
    EXPECT_EQ(view_.received, 0);
    EXPECT_EQ(view_.pvp_level_min, 10);
    EXPECT_EQ(view_.max_level, 100);
    // The default is the float 0.85 widened to double, which is not the double 0.85, so an exact
    // comparison needs the cast.
    EXPECT_EQ(view_.rebirth_scaling, static_cast<double>(0.85f));
    EXPECT_EQ(view_.max_blocked, 200);
}

TEST_F(ServerViewTest, ShortMessageChangesOnlyWhatItCarries) {
    g_stat_tunables.base_stamina = 33;
    NETW_MSG *msg = message({120, 55}, {});
    server_view_handle_msg(&view_, msg);
    ServerView want;
    memset(&want, 0, sizeof(want));
    server_view_init_defaults(&want);
    want.received = 1;
    want.max_level = 120;
    want.xp_base = 55;
    EXPECT_EQ(memcmp(&view_, &want, sizeof(want)), 0);
    EXPECT_EQ(g_stat_tunables.xp_base, 55);
    EXPECT_EQ(g_stat_tunables.xp_exponent, 1.8f);
    EXPECT_EQ(g_stat_tunables.base_stamina, 33) << "0 keeps the stamina tunables";
    delete_msg(&msg);
}

TEST_F(ServerViewTest, FullMessageLeavesTheServerTime) {
    NETW_MSG *msg = message({150, 60, 7, 3, 15, 8, 250, 300}, {2.0, 0.9, 4.0, 3.0, 1234.5});
    server_view_handle_msg(&view_, msg);
    EXPECT_EQ(view_.max_level, 150);
    EXPECT_EQ(view_.xp_exponent, 2.0);
    EXPECT_EQ(view_.rebirth_scaling, 0.9);
    EXPECT_EQ(view_.max_blocked, 300);
    EXPECT_EQ(view_.respawn_delay_sec, 3.0);
    EXPECT_EQ(g_stat_tunables.xp_exponent, 2.0f);
    double server_time = 0;
    // The handler has read the first four doubles, so the next read gives the fifth.
    EXPECT_TRUE(get_nb_from_msg(msg, &server_time));
    EXPECT_EQ(server_time, 1234.5);
    delete_msg(&msg);
}

TEST_F(ServerViewTest, NonFiniteDoublesKeepTheCurrentValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The first three doubles are refused but still consumed: 6.5, the fourth, lands in the
    // respawn delay and not in an earlier field.
    NETW_MSG *msg = message({100, 40}, {nan, inf, -inf, 6.5});
    server_view_handle_msg(&view_, msg);
    EXPECT_EQ(view_.xp_exponent, 1.8);
    EXPECT_EQ(view_.rebirth_scaling, static_cast<double>(0.85f));
    EXPECT_EQ(view_.out_of_combat_regen_delay_sec, 5.0);
    EXPECT_EQ(view_.respawn_delay_sec, 6.5);
    EXPECT_EQ(g_stat_tunables.xp_exponent, 1.8f);
    delete_msg(&msg);
    // A null view with a null message has to return without touching either.
    server_view_handle_msg(nullptr, nullptr);
}

} // namespace
