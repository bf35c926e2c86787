/* The message catalogue is a wire contract with the server: its size, its
 * range, its block layout and a few anchors that other code relies on. */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "msg_types.h"

namespace {

#define AS_VALUE(name, value) value,
const std::vector<int> kValues = {VASKORO_MSG_CATALOGUE(AS_VALUE)};
#undef AS_VALUE

TEST(MsgTypes, CatalogueHoldsDistinctValuesInItsRange) {
    EXPECT_EQ(kValues.size(), 192u);
    EXPECT_EQ(kValues.size(), static_cast<size_t>(MSG_CATALOGUE_SIZE));
    EXPECT_EQ(std::set<int>(kValues.begin(), kValues.end()).size(), kValues.size());
    EXPECT_EQ(kValues.front(), 1);
    EXPECT_EQ(kValues.back(), 329);
    for (size_t i = 1; i < kValues.size(); i++) EXPECT_LT(kValues[i - 1], kValues[i]) << "listed in value order";
}

TEST(MsgTypes, BlocksBelow283AndContiguousTail) {
    /* The used values of each themed block, as the protocol lays them out. */
    const struct { int first, last; } blocks[] = {
        {1, 4},     {16, 19},   {32, 34},   {48, 55},   {64, 65},   {80, 90},   {96, 111},
        {112, 125}, {128, 138}, {144, 152}, {160, 173}, {176, 182}, {192, 193}, {197, 197},
        {208, 211}, {224, 232}, {240, 251}, {256, 258}, {272, 282}, {283, 329},
    };
    std::vector<int> expected;
    for (const auto &b : blocks)
        for (int v = b.first; v <= b.last; v++) expected.push_back(v);
    EXPECT_EQ(kValues, expected);
}

TEST(MsgTypes, Anchors) {
    const struct { int value, expected; } anchors[] = {
        {MSG_HELLO, 1},          {MSG_ASSET_DATA, 18},         {MSG_HEARTBEAT, 192},
        {MSG_HEARTBEAT_ACK, 193}, {MSG_TIME_SYNC, 197},        {MSG_MOD_PLAYER_LIST_REQ, 282},
        {MSG_TRADE_ACCEPT, 284}, {MSG_TRADE_CONFIRM, 288},     {MSG_SERVER_CONFIG, 299},
        {MSG_CHANGE_PASSWORD_ACK, 329}, {CHANGE_PW_OK, 0},     {CHANGE_PW_BAD_CURRENT, 1},
        {CHANGE_PW_WEAK_NEW, 2}, {CHANGE_PW_ERROR, 3},
    };
    for (const auto &a : anchors) EXPECT_EQ(a.value, a.expected);
}

} // namespace
