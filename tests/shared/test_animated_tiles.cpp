/* Animated ground tiles (defaults, clamps, the 32-entry table, the file size
 * cap) and the server time source (virtual and live). */
#include <gtest/gtest.h>

#include <string>

#include "animated_tiles.h"
#include "log_capture.h"
#include "server_time.h"
#include "temp_workdir.h"

namespace {

// Feeds the animated tile loader JSON text and files, then reads its table back by tile id and by
// index; a separate test drives the server clock. The table outlives a single load, so the fixture
// empties it before and after each test to keep results apart. The clock test needs no fixture
// because each init call sets the mode it then checks.
struct AnimatedTiles : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override { animated_tiles_free(); }
    void TearDown() override { animated_tiles_free(); }
    static int load_text(const std::string &json) { return animated_tiles_from_text(json.data(), json.size(), "test"); }
};

TEST_F(AnimatedTiles, DefaultsAndClamps) {
    struct Case {
        const char *entry;
        int frame_count, frame_ms;
    };
    const Case cases[] = {
        {R"({"tile_id": 1, "asset": "a.png"})", 1, 200},
        {R"({"tile_id": 1, "asset": "a.png", "frame_count": 0, "frame_ms": 5})", 1, 10},
        {R"({"tile_id": 1, "asset": "a.png", "frame_count": 50, "frame_ms": 120})", 32, 120},
        {R"({"tile_id": 1, "asset": "a.png", "frame_count": "4", "frame_ms": -3})", 1, 10},
    };
    // Tile id 1 comes back in each case without a free between them. The first of duplicate ids
    // wins, so these values can match only if a load replaces the earlier table.
    for (const Case &c : cases) {
        ASSERT_EQ(load_text(std::string("[") + c.entry + "]"), 1) << c.entry;
        const AnimatedTileDef *d = animated_tile_get(1);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->asset, "a.png");
        EXPECT_EQ(d->frame_count, c.frame_count) << c.entry;
        EXPECT_EQ(d->frame_ms, c.frame_ms) << c.entry;
    }
}

TEST_F(AnimatedTiles, TableOfThirtyTwo) {
    LogCapture log;
    std::string json = "[{\"asset\": \"no id\"}, {\"tile_id\": 9}";
    // Ids run 0 to 19 twice, so id 3 comes from i = 3 and i = 23. The two bad entries in front
    // take no slot, which puts t31 at index 31.
    for (int i = 0; i < 40; i++) json += ", {\"tile_id\": " + std::to_string(i % 20) + ", \"asset\": \"t" + std::to_string(i) + "\"}";
    ASSERT_EQ(load_text(json + "]"), 32);
    EXPECT_EQ(animated_tile_count(), 32);
    EXPECT_EQ(log.count("animated_tiles_load: max 32 definitions reached"), 1u);
    EXPECT_EQ(log.count("animated_tiles_load: entry missing tile_id or asset"), 2u);
    EXPECT_STREQ(animated_tile_get(3)->asset, "t3"); /* the first of duplicates */
    EXPECT_STREQ(animated_tile_get_by_index(31)->asset, "t31");
    EXPECT_EQ(animated_tile_get_by_index(-1), nullptr);
    EXPECT_EQ(animated_tile_get_by_index(32), nullptr);
    EXPECT_EQ(animated_tile_get(99), nullptr);
    // A failed load also clears the 32 entries loaded above.
    EXPECT_EQ(load_text("{}"), 0);
    EXPECT_TRUE(log.has("animated_tiles_load: root is not an array in test"));
    EXPECT_EQ(animated_tile_count(), 0);
    EXPECT_EQ(load_text("[,"), 0);
    EXPECT_TRUE(log.has("animated_tiles_load: JSON parse error in test"));
}

TEST_F(AnimatedTiles, FileSizeCap) {
    LogCapture log;
    const std::string entry = R"([{"tile_id": 4, "asset": "water.png"}])";
    // Trailing spaces are valid JSON whitespace, so they bring the file to exactly the cap without
    // changing its content; one more space makes it too large.
    std::string exact = entry + std::string(ANIMATED_TILES_FILE_MAX - entry.size(), ' ');
    TempWorkdir::write("tiles/exact.json", exact);
    TempWorkdir::write("tiles/over.json", exact + " ");
    EXPECT_EQ(animated_tiles_load("tiles/exact.json"), 1);
    EXPECT_EQ(animated_tiles_load("tiles/over.json"), 0);
    EXPECT_TRUE(log.has("animated_tiles_load: no file tiles/over.json — no animated tiles"));
    // The entry loaded from exact.json must not survive the refused load.
    EXPECT_EQ(animated_tile_count(), 0);
    EXPECT_EQ(animated_tiles_load(nullptr), 0);
}

TEST(ServerTime, VirtualAndLive) {
    server_time_init_virtual(100.0);
    EXPECT_EQ(server_now_seconds(), 100.0);
    // Reading twice shows that virtual time moves only when advanced. 100.25 is exact in binary,
    // so plain equality works.
    EXPECT_EQ(server_now_seconds(), 100.0);
    server_time_virtual_advance(0.25);
    EXPECT_EQ(server_now_seconds(), 100.25);

    server_time_init_live();
    EXPECT_EQ(g_server_time.virtual_now, 0.0);
    double before = server_now_seconds();
    // In live mode an advance must do nothing: a million seconds would show in the field or break
    // the 1000 second bound below.
    server_time_virtual_advance(1e6);
    EXPECT_EQ(g_server_time.virtual_now, 0.0);
    double after = server_now_seconds();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 1000.0);
}

} // namespace
