// The stand-in's picture of the map and its named places over real
// connections: world entry brings the picture of the player's map (its grid
// in cells of 4 x 4 tiles, coloured by ground, with height and tree layers)
// and the places only of the maps the player may read: none for a player
// without the map's item, all of them for a moderator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "msg_types.h"
#include "temp_workdir.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

class MapViewServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg;
        cfg.assets = kAssets;
        cfg.data = (wd.path() / "server-data").string();
        cfg.scrypt_n = 1024;
        cfg.moderators = {"surveyor"};
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override { game_server_stop(&srv); }

    /* A new account in the world, up to its full state. */
    void enter(GameBot &bot, const std::string &name) {
        ASSERT_TRUE(bot_create_account(port, name, "pass-" + name));
        ASSERT_GE(bot_enter_world(bot, port, name, "pass-" + name, true), 0);
    }

    TempWorkdir wd;
    GameServer *srv = nullptr;
    int port = 0;
};

TEST_F(MapViewServer, WorldEntryBringsThePictureOfTheMap) {
    GameBot bot;
    enter(bot, "walker");
    const BotMsg v = bot.wait_for(MSG_MAP_VIEW);
    ASSERT_EQ(v.type, MSG_MAP_VIEW);
    /* origin 0,0, a 3 x 3 chunk grid in cells of 4 tiles */
    ASSERT_EQ(v.ints, (std::vector<int>{0, 0, 24, 24, 4}));
    ASSERT_EQ(v.strs.size(), 4u);
    EXPECT_EQ(v.strs[0], "world_valdor");
    const std::string &rgb = v.strs[1], &height = v.strs[2], &tree = v.strs[3];
    ASSERT_EQ(rgb.size(), 24u * 24 * 3);
    ASSERT_EQ(height.size(), 24u * 24);
    ASSERT_EQ(tree.size(), 24u * 24);
    /* the pond (tiles 20..30 x 20..28) is water, (40, 80, 170); the spawn's
     * surroundings are not */
    const size_t pond = (24 / 4) * 24 + 24 / 4;
    EXPECT_EQ((unsigned char)rgb[pond * 3], 40);
    EXPECT_EQ((unsigned char)rgb[pond * 3 + 2], 170);
    /* the road along rows 47 and 48 tints the grass of the cells it crosses */
    const size_t road = (48 / 4) * 24 + 8 / 4;
    EXPECT_GT((unsigned char)rgb[road * 3], 70) << "grass (70, 140, 60) with some dirt (130, 95, 60)";
    EXPECT_LT((unsigned char)rgb[road * 3], 130);
    /* the oak at (44, 43) and the pine at (53, 42) stand in cells of their own */
    EXPECT_EQ(tree[(43 / 4) * 24 + 44 / 4], 1);
    EXPECT_EQ(tree[(42 / 4) * 24 + 53 / 4], 1);
    int trees = 0;
    for (char t : tree) trees += (unsigned char)t;
    EXPECT_EQ(trees, 5) << "three oaks and two pines; the boulders are no trees";
    /* the wall (column 56, rows 36..60) is raised stone: its cells are high */
    EXPECT_GT((unsigned char)height[(48 / 4) * 24 + 56 / 4], 0);
}

TEST_F(MapViewServer, PlacesGoOnlyToThoseWhoMayReadThem) {
    GameBot walker, surveyor;
    enter(walker, "walker");
    const BotMsg none = walker.wait_for(MSG_LANDMARK_LIST);
    ASSERT_EQ(none.type, MSG_LANDMARK_LIST);
    EXPECT_EQ(none.ints, std::vector<int>{0}) << "no map item, no places";
    EXPECT_TRUE(none.strs.empty());
    enter(surveyor, "surveyor");
    const BotMsg all = surveyor.wait_for(MSG_LANDMARK_LIST);
    ASSERT_EQ(all.ints, std::vector<int>{3});
    ASSERT_EQ(all.strs.size(), 9u);
    ASSERT_EQ(all.dbls.size(), 6u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 3; i++) {
        names.push_back(all.strs[i * 3 + 1]);
        EXPECT_EQ(all.strs[i * 3 + 2], "world_valdor");
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Valdor Gate"), names.end());
    for (size_t i = 0; i < 3; i++)
        if (all.strs[i * 3] == "valdor_gate") {
            EXPECT_DOUBLE_EQ(all.dbls[i * 2], 57.5);
            EXPECT_DOUBLE_EQ(all.dbls[i * 2 + 1], 47.5);
        }
}

} // namespace
