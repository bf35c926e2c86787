// The chunk road end to end against the stand-in server on loopback: world
// entry, pumps and prefetch bring the sample map's block into the cache,
// plain and compressed, equal to what the disk loader reads from the
// server's own files; the offline road yields the same chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chunk_fixtures.h"
#include "game_bot.h"
#include "game_server.h"
#include "map_load.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";
// Built from kAssets, so it has to stay below it: constants of one source file are initialised in
// the order they are written.
const std::string kMapDir = kAssets + "/maps/world_valdor";

/* Equal in every layer and object list; music_override and the door and
 * chest sprite suffixes are the disk road's alone. */
void expect_same_chunk(const Chunk *net, const Chunk *disk) {
    SCOPED_TRACE("chunk " + std::to_string(disk->cx) + "," + std::to_string(disk->cy));
    EXPECT_EQ(net->cx, disk->cx);
    EXPECT_EQ(net->cy, disk->cy);
    EXPECT_EQ(net->revision, disk->revision);
    EXPECT_EQ(memcmp(net->ground, disk->ground, sizeof(net->ground)), 0);
    EXPECT_EQ(memcmp(net->overlay, disk->overlay, sizeof(net->overlay)), 0);
    EXPECT_EQ(memcmp(net->segments, disk->segments, sizeof(net->segments)), 0);
    EXPECT_EQ(memcmp(net->heightmap, disk->heightmap, sizeof(net->heightmap)), 0);
    EXPECT_EQ(memcmp(net->collision, disk->collision, sizeof(net->collision)), 0);
    EXPECT_EQ(memcmp(net->music, disk->music, sizeof(net->music)), 0);
    EXPECT_EQ(memcmp(net->tile_safe, disk->tile_safe, sizeof(net->tile_safe)), 0);
    EXPECT_EQ(memcmp(net->tile_dark, disk->tile_dark, sizeof(net->tile_dark)), 0);
    EXPECT_EQ(net->slope_enabled, disk->slope_enabled);
    EXPECT_EQ(net->slope_threshold, disk->slope_threshold);
    EXPECT_STREQ(net->chunk_name, disk->chunk_name);
    EXPECT_EQ(net->safe, disk->safe);
    EXPECT_EQ(net->dark_place, disk->dark_place);
    // The counts must match before the records are compared, because the comparison spans as many
    // records as disk has. A failed ASSERT only leaves this helper; the calling test goes on.
    ASSERT_EQ(net->num_travel_points, disk->num_travel_points);
    // Raw bytes are compared, including padding and whatever follows the end of a text, so both
    // roads have to leave those bytes alike too.
    EXPECT_EQ(memcmp(net->travel_points, disk->travel_points, sizeof(TravelPoint) * disk->num_travel_points), 0);
    ASSERT_EQ(net->num_spawn_points, disk->num_spawn_points);
    EXPECT_EQ(memcmp(net->spawn_points, disk->spawn_points, sizeof(SpawnPoint) * disk->num_spawn_points), 0);
    // Static objects, like the emitters below, are compared by number only, not by content.
    ASSERT_EQ(net->num_static_objects, disk->num_static_objects);
    ASSERT_EQ(net->num_map_objects, disk->num_map_objects);
    for (int i = 0; i < disk->num_map_objects; i++) {
        // These are copies, so blanking the path leaves the cached chunk and the disk chunk
        // unchanged.
        MapObject a = net->map_objects[i], b = disk->map_objects[i];
        a.sprite_path[0] = b.sprite_path[0] = 0;
        EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0) << i;
    }
    ASSERT_EQ(net->num_emitters, disk->num_emitters);
    EXPECT_EQ(net->loaded, 1);
    ASSERT_NE(net->iso, nullptr);
    EXPECT_EQ(memcmp(net->iso->terrain, disk->iso->terrain, sizeof(int) * CHUNK_TILES), 0);
    EXPECT_EQ(memcmp(net->iso->ability, disk->iso->ability, sizeof(int) * CHUNK_TILES), 0);
}

// The parameter decides whether the server compresses its chunks; everything else is the same in
// both runs.
class ChunkServer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        cfg.compress_chunks = GetParam();
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        // The metadata comes from the map directory that the disk comparison also reads, so grid
        // size, spawn and map id agree on both sides.
        ASSERT_TRUE(map_load_meta(kMapDir.c_str(), &meta));
        fx::g_now = 0;
        map_renderer_set_clock(nullptr, nullptr);
        lighting_init();
        map_renderer_init();
        map_renderer_set_meta(&meta);
        compute_visible_bounds(1920, 1080, 1.0f);
    }
    void TearDown() override {
        map_renderer_shutdown();
        game_server_stop(&srv);
    }
    /* Logged in: the server answers chunk requests from here on. */
    void login(GameBot &bot) {
        // Each step waits for its answer before the next message goes out, so the account exists
        // by the time the login arrives. A failed ASSERT here returns from login only and marks
        // the test as failed.
        ASSERT_TRUE(bot.connect(game_server_port(srv)));
        bot.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
        ASSERT_EQ(bot.wait_for(MSG_HELLO_ACK).type, MSG_HELLO_ACK);
        bot.send(MSG_ACCOUNT_CREATE, {}, {"streamer", "stream-pass"});
        ASSERT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        bot.send(MSG_LOGIN, {}, {"streamer", "stream-pass"});
        ASSERT_EQ(bot.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    }
    /* Hands one received chunk message to the renderer as the dispatcher would. */
    static bool dispatch(const BotMsg &m) {
        N_STR *raw = fx::nstr(m.raw);
        NETW_MSG *msg = make_msg_from_str(raw);
        // The raw string is released before the check, so it is freed when no message could be
        // built as well.
        free_nstr(&raw);
        if (!msg) return false;
        int type = -1;
        // Reading the type also moves past it, which leaves the handler to start at the chunk's
        // own fields. Any other type never reaches the handler.
        get_int_from_msg(msg, &type);
        bool ok = type == MSG_CHUNK_DATA && map_renderer_handle_chunk_data(msg);
        delete_msg(&msg);
        return ok;
    }

    // The server's configuration is built on this directory, so it must outlive the server.
    // TearDown stops the server before the members are destroyed.
    TempWorkdir wd;
    GameServer *srv = nullptr;
    MapMeta meta;
};

TEST_P(ChunkServer, WorldEntryPumpsAndPrefetchFillTheCacheLikeTheDisk) {
    GameBot bot;
    login(bot);
    const int cx = meta.default_spawn.cx, cy = meta.default_spawn.cy;
    map_renderer_set_center(cx, cy);
    // Nine requests are the 3 by 3 block around the spawn chunk, the centre included.
    EXPECT_EQ(map_renderer_request_block(bot.netw, meta.id, cx, cy), 9);
    int got = 0;
    while (got < 9) {
        // Pumping and prefetching run between messages, as in a game loop, so parsing, new
        // requests and arriving data overlap.
        BotMsg m = bot.wait_for(MSG_CHUNK_DATA);
        ASSERT_EQ(m.type, MSG_CHUNK_DATA) << got << " of 9";
        EXPECT_EQ(m.ints.at(2), GetParam() ? 1 : 0) << "compressed flag";
        ASSERT_TRUE(dispatch(m));
        got++;
        map_renderer_pump_chunk_parses(6.0, cx, cy);
        map_renderer_prefetch(bot.netw, meta.id, cx, cy);
    }
    while (map_renderer_queued_parse_count() > 0) map_renderer_pump_chunk_parses(6.0, cx, cy);
    // The queue has been drained by now. Exactly nine chunks and no open request mean that
    // prefetching asked for nothing twice and nothing outside the grid.
    EXPECT_EQ(fx::cached_count(), 9);
    EXPECT_EQ(map_renderer_pending_request_count(), 0);

    // One chunk on the heap serves every disk load, so it is released after each comparison,
    // before the next load fills it again.
    fx::ChunkPtr disk(new Chunk());
    for (int y = 0; y < meta.chunk_grid_h; y++)
        for (int x = 0; x < meta.chunk_grid_w; x++) {
            ASSERT_TRUE(map_load_chunk(kMapDir.c_str(), &meta, x, y, disk.get()));
            const Chunk *net = map_renderer_get_chunk(x, y);
            ASSERT_NE(net, nullptr);
            expect_same_chunk(net, disk.get());
            chunk_release(disk.get());
        }

    /* the offline road yields the same chunks */
    map_renderer_clear_chunks();
    // The cache was emptied just before, so a chunk found now can only have come from the local
    // files.
    for (int y = cy - 1; y <= cy + 1; y++)
        for (int x = cx - 1; x <= cx + 1; x++) {
            ASSERT_EQ(map_renderer_load_chunk_local(kMapDir.c_str(), x, y), 1);
            ASSERT_TRUE(map_load_chunk(kMapDir.c_str(), &meta, x, y, disk.get()));
            expect_same_chunk(map_renderer_get_chunk(x, y), disk.get());
            chunk_release(disk.get());
        }
    EXPECT_EQ(map_renderer_load_chunk_local(kMapDir.c_str(), 9, 9), 0) << "outside the grid";
    EXPECT_EQ(map_renderer_load_chunk_local(nullptr, 1, 1), 0);
}

// The names become part of the test names, where googletest wants them unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Payloads, ChunkServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Compressed" : "Plain"; });

} // namespace
