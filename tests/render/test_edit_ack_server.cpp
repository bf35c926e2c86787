// Map edits end to end against the stand-in on loopback: a moderator edits
// a chunk the client's renderer holds (a height, a collision, a door, an
// emitter); after the acknowledgement the cached chunk equals, in every
// layer, list, engine layer and revision, the same chunk fetched afresh
// after eviction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk_fixtures.h"
#include "game_bot.h"
#include "game_server.h"
#include "map_edit_wire.h"
#include "map_load.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

using namespace edit_test;

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";
// The same map name goes into the chunk request, the edit message and the eviction, and it has to
// match the directory SetUp loads the metadata from.
const char *const kMap = "world_valdor";

/* What a chunk holds that the wire carries, plus its engine map's layers. */
struct Snapshot {
    // A struct copy, so its iso pointer still refers to the cached chunk's engine map. The engine
    // layers are therefore copied into the vectors below, and expect_equal never goes through
    // chunk.iso, which would be wrong once the chunk is evicted.
    Chunk chunk;
    std::vector<int> terrain, height, ability, overlay;
    std::vector<TileSegments> iso_segs;
};

Snapshot snap(const Chunk *c) {
    Snapshot s;
    s.chunk = *c;
    const ISO_MAP *iso = c->iso;
    s.terrain.assign(iso->terrain, iso->terrain + CHUNK_TILES);
    s.height.assign(iso->heightmap, iso->heightmap + CHUNK_TILES);
    s.ability.assign(iso->ability, iso->ability + CHUNK_TILES);
    // The engine overlay may be absent. The vector then stays empty, so a map with an overlay and
    // one without compare as different.
    if (iso->overlay) s.overlay.assign(iso->overlay, iso->overlay + CHUNK_TILES);
    for (int t = 0; t < CHUNK_TILES; t++) {
        // The tile index splits into column t & 31 and row t >> 5, so t = 180 is column 20, row 5.
        // A tile without segments still adds a zeroed entry, which keeps iso_segs at CHUNK_TILES
        // entries for the byte comparison.
        const TileSegments *ts = iso_map_get_segments(iso, t & 31, t >> 5);
        s.iso_segs.push_back(ts ? *ts : TileSegments{});
    }
    return s;
}

// Compares raw bytes, so every byte of an array element counts, not just its meaningful fields. n
// is a number of elements, and 0 compares as equal.
template <typename T> bool same(const T *a, const T *b, int n) { return std::memcmp(a, b, sizeof(T) * n) == 0; }

void expect_equal(const Snapshot &edited, const Snapshot &fresh) {
    const Chunk &a = edited.chunk, &b = fresh.chunk;
    EXPECT_EQ(a.revision, b.revision);
    EXPECT_TRUE(same(a.ground, b.ground, CHUNK_TILES));
    EXPECT_TRUE(same(a.overlay, b.overlay, CHUNK_TILES));
    EXPECT_TRUE(same(a.segments, b.segments, CHUNK_TILES));
    EXPECT_TRUE(same(a.heightmap, b.heightmap, CHUNK_TILES));
    EXPECT_TRUE(same(a.collision, b.collision, CHUNK_TILES));
    EXPECT_TRUE(same(a.music, b.music, CHUNK_TILES));
    EXPECT_TRUE(same(a.tile_safe, b.tile_safe, CHUNK_TILES));
    EXPECT_TRUE(same(a.tile_dark, b.tile_dark, CHUNK_TILES));
    EXPECT_EQ(a.slope_enabled, b.slope_enabled);
    EXPECT_EQ(a.slope_threshold, b.slope_threshold);
    EXPECT_EQ(a.safe, b.safe);
    EXPECT_EQ(a.dark_place, b.dark_place);
    // Each count is asserted before its list because it also sets how many elements are compared.
    // A failed ASSERT leaves only this function, skipping the remaining comparisons.
    ASSERT_EQ(a.num_spawn_points, b.num_spawn_points);
    EXPECT_TRUE(same(a.spawn_points, b.spawn_points, a.num_spawn_points));
    ASSERT_EQ(a.num_static_objects, b.num_static_objects);
    EXPECT_TRUE(same(a.static_objects, b.static_objects, a.num_static_objects));
    ASSERT_EQ(a.num_map_objects, b.num_map_objects);
    EXPECT_TRUE(same(a.map_objects, b.map_objects, a.num_map_objects));
    ASSERT_EQ(a.num_emitters, b.num_emitters);
    EXPECT_TRUE(same(a.emitters, b.emitters, a.num_emitters));
    EXPECT_EQ(edited.terrain, fresh.terrain);
    EXPECT_EQ(edited.height, fresh.height);
    EXPECT_EQ(edited.ability, fresh.ability);
    EXPECT_EQ(edited.overlay, fresh.overlay);
    EXPECT_TRUE(same(edited.iso_segs.data(), fresh.iso_segs.data(), CHUNK_TILES));
}

class EditAckServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig cfg = test_server_config(wd);
        // The name must equal the account the test logs in with, as that is what makes its edits a
        // moderator's.
        cfg.moderators = {"mason"};
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        ASSERT_TRUE(map_load_meta((kAssets + "/maps/world_valdor").c_str(), &meta));
        map_renderer_set_clock(nullptr, nullptr);
        lighting_init();
        map_renderer_init();
        map_renderer_set_meta(&meta);
        compute_visible_bounds(1920, 1080, 1.0f);
    }
    // GoogleTest also runs this when SetUp stopped at a fatal assertion, so srv can still be null
    // here.
    void TearDown() override {
        map_renderer_shutdown();
        game_server_stop(&srv);
    }
    // Creates the account, logs in, rolls and confirms the stats, then waits for the full state,
    // so on success the bot is in the world when this returns. Each reply is awaited before the
    // step that follows from it. A failed ASSERT returns from this helper only.
    void enter(GameBot &bot, const std::string &name) {
        ASSERT_TRUE(bot.connect(game_server_port(srv)));
        bot.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
        bot.send(MSG_ACCOUNT_CREATE, {}, {name, "pass-" + name});
        ASSERT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        bot.send(MSG_LOGIN, {}, {name, "pass-" + name});
        ASSERT_EQ(bot.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
        bot.send(MSG_STAT_ROLL_REQUEST);
        bot.wait_for(MSG_STAT_ROLL_RESULT);
        bot.send(MSG_STAT_CONFIRM, {}, {"man"});
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
        ASSERT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
    }
    /* The next message of type handed to the renderer as the dispatcher would. */
    static int dispatch(GameBot &bot, int type) {
        // Returns -1 when the awaited message did not come or its type has no handler here,
        // otherwise the handler's own result. Callers expect 1.
        BotMsg m = bot.wait_for(type);
        if (m.type != type) return -1;
        N_STR *raw = fx::nstr(m.raw);
        NETW_MSG *msg = make_msg_from_str(raw);
        free_nstr(&raw);
        int t = -1, r = -1;
        // The type is the message's first integer and is read off before the handler is given the
        // rest.
        get_int_from_msg(msg, &t);
        if (t == MSG_CHUNK_DATA) r = map_renderer_handle_chunk_data(msg);
        if (t == MSG_MAP_EDIT_ACK) r = map_renderer_apply_edit_ack(msg);
        delete_msg(&msg);
        return r;
    }
    /* Chunk (cx, cy) asked for, received and parsed into the cache. */
    void fetch(GameBot &bot, int cx, int cy) {
        // The received chunk is first queued and only the pump loop parses it, so the loop must
        // drain the queue before the cache lookup.
        ASSERT_EQ(map_renderer_request_chunk(bot.netw, kMap, cx, cy), 1);
        ASSERT_EQ(dispatch(bot, MSG_CHUNK_DATA), 1);
        while (map_renderer_queued_parse_count() > 0) map_renderer_pump_chunk_parses(6.0, cx, cy);
        ASSERT_NE(map_renderer_get_chunk(cx, cy), nullptr);
    }

    // Declared before srv and destroyed after TearDown, so the working directory outlives the
    // server that runs in it.
    TempWorkdir wd;
    GameServer *srv = nullptr;
    MapMeta meta;
};

TEST_F(EditAckServer, TheEditedCacheEqualsTheChunkFetchedAfresh) {
    GameBot walker, mason;
    enter(walker, "walker");
    // The chunk has to be in the cache before the edit, since the acknowledgement is applied to
    // the cached copy.
    fetch(walker, 1, 1);
    const Snapshot before = snap(map_renderer_get_chunk(1, 1));
    enter(mason, "mason");
    const std::vector<MapEditOp> ops = {tile_op(EDIT_OP_SET_HEIGHT, 20, 5, 3), tile_op(EDIT_OP_SET_COLLISION, 21, 5, 1),
                                        door(19, 4), add_emitter(23, 6, "torch", 50)};
    ASSERT_TRUE(mason.send_raw(map_edit_wire(kMap, 1, 1, ops)));
    // The acknowledgement is read from the walker's connection although mason sent the edit, so
    // this also covers delivery to a player who only holds the chunk.
    ASSERT_EQ(dispatch(walker, MSG_MAP_EDIT_ACK), 1);
    const Chunk *edited = map_renderer_get_chunk(1, 1);
    // All four operations travel in one message, and the expected revision afterwards is 2.
    EXPECT_EQ(edited->revision, 2);
    // Layers are row-major with 32 tiles a row: column 20, row 5 is index 180, and the door's (19,
    // 4) below is index 147.
    EXPECT_EQ(edited->heightmap[5 * 32 + 20], 3);
    EXPECT_NE(edited->collision[4 * 32 + 19], before.chunk.collision[4 * 32 + 19]) << "the door blocks";
    // World coordinates: chunk (1, 1) starts at tile 32, so local tile (21, 5) has its middle at
    // (53.5, 37.5).
    EXPECT_EQ(map_renderer_get_collision_at(32 + 21.5f, 32 + 5.5f), 1);
    // Taken before the eviction, after which the edited pointer must not be used.
    const Snapshot after = snap(edited);

    fx::deliver_deleted(kMap, 1, 1);
    // Without this check a chunk left in the cache could be compared with itself and the test
    // would prove nothing.
    ASSERT_EQ(map_renderer_get_chunk(1, 1), nullptr);
    fetch(walker, 1, 1);
    expect_equal(after, snap(map_renderer_get_chunk(1, 1)));
}

} // namespace
