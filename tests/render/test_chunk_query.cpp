// Queries about the world at a point: which chunk and tile a position reads
// (negative positions included), the fallbacks of uncached chunks and of
// positions that are no numbers, smooth surfaces, footprints, doors that
// unblock movement at once, and the music fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "chunk_fixtures.h"
#include "static_object_def.h"
#include "temp_workdir.h"

namespace {

// Chunks are built in memory, sent through the real parser by store and then queried by world
// position. The object definition is loaded once for the suite, while the renderer is reset for
// each test.
class ChunkQuery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TempWorkdir wd;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded. The footprint covers the anchor tile and the one east of
        // it.
        std::ofstream("bench.json") << R"({"object_id":"bench","footprint":[{"dx":0,"dy":0},{"dx":1,"dy":0}]})";
        static_object_defs_clear();
        ASSERT_EQ(load_static_object_json("bench.json"), 1);
    }
    void SetUp() override { fx::reset_renderer(); }
    void TearDown() override { map_renderer_shutdown(); }

    /* Caches c through the network road, so it has its engine map. */
    static Chunk *store(const Chunk *c) {
        // Queries must be checked against the returned chunk, not against c: c is only the source
        // of the text, and the cache holds its own parsed chunk.
        N_STR *p = fx::nstr(fx::to_json(c));
        EXPECT_EQ(chunk_parse_and_store(c->cx, c->cy, 0, p), 1);
        return map_renderer_get_chunk(c->cx, c->cy);
    }
};

TEST_F(ChunkQuery, NegativePositionsReadTheChunkBelow) {
    /* tile (31, 3) of chunk (-1, 0) differs from its neighbours in every layer */
    fx::ChunkPtr c = fx::blank(-1, 0);
    // Tiles are stored row by row, 32 to a row, so tile (31, 3) is index 3 * 32 + 31 = 127.
    const int t = 3 * 32 + 31;
    c->collision[t] = 1;
    fx::raise(c.get(), t, 7);
    c->slope_enabled = 1;
    c->slope_threshold = 4;
    StaticObject *so = &c->static_objects[c->num_static_objects++];
    snprintf(so->id, sizeof(so->id), "crate");
    so->tile_x = 31;
    so->tile_y = 3;
    MapObject *mo = &c->map_objects[c->num_map_objects++];
    snprintf(mo->id, sizeof(mo->id), "gate");
    mo->tile_x = 31;
    mo->tile_y = 3;
    store(c.get());
    // The neighbour is cached as well, so a query that picks the wrong chunk reads a blank tile
    // instead of getting the fallback for uncached chunks.
    store(fx::blank(0, 0).get());

    // Rounding down turns -0.5 into world tile -1, which is tile 31 of chunk -1. Cutting off the
    // fraction would give 0 and land in chunk (0, 0).
    const float wx = -0.5f, wy = 3.2f;
    EXPECT_EQ(map_renderer_get_height_at(wx, wy), 7);
    EXPECT_EQ(map_renderer_get_collision_at(wx, wy), 1);
    TileSegments ts{};
    ASSERT_EQ(map_renderer_get_segments_at(wx, wy, &ts), 1);
    EXPECT_EQ(ts.count, 1);
    EXPECT_EQ(ts.segs[0].top, 7);
    MoveSimTile mt{};
    ASSERT_EQ(map_renderer_move_sim_tile(nullptr, wx, wy, &mt), 1);
    EXPECT_EQ(mt.collision, 1);
    EXPECT_FLOAT_EQ(mt.heightmap_h, 7.0f);
    // The simulation gets a pointer into the cached chunk, not a copy, so it can be used only as
    // long as that chunk stays cached.
    EXPECT_EQ(mt.segments, &map_renderer_get_chunk(-1, 0)->segments[t]);
    EXPECT_EQ(mt.slope_enabled, 1);
    EXPECT_EQ(mt.slope_threshold, 4);
    ASSERT_NE(map_renderer_get_static_object_at(wx, wy), nullptr);
    EXPECT_STREQ(map_renderer_get_static_object_at(wx, wy)->id, "crate");
    ASSERT_NE(map_renderer_get_map_object_at(wx, wy), nullptr);
    EXPECT_STREQ(map_renderer_get_map_object_at(wx, wy)->id, "gate");
    EXPECT_FLOAT_EQ(map_renderer_get_smooth_surface_height(wx, wy), 7.0f);
    /* just across the border, chunk (0, 0) tile (0, 3) */
    EXPECT_EQ(map_renderer_get_height_at(0.0f, wy), 0);
    EXPECT_EQ(map_renderer_get_collision_at(0.0f, wy), 0);
    EXPECT_EQ(map_renderer_get_map_object_at(0.0f, wy), nullptr);
}

TEST_F(ChunkQuery, UncachedChunksAndImpossiblePositionsGetTheFallbacks) {
    store(fx::blank(0, 0).get());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The first point is an ordinary one: 40 / 32 puts it in chunk (1, 0), which is not cached.
    // The others are not numbers, infinite, or too large for an int tile index.
    const float points[][2] = {{40.0f, 5.0f}, {nan, 1.0f}, {1.0f, nan}, {1e12f, 1.0f}, {-1e12f, 1.0f},
                               {1.0f, inf},   {-inf, 1.0f}};
    for (auto &p : points) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        // Missing ground counts as blocked, so nothing can walk into a chunk that has not arrived
        // yet.
        EXPECT_EQ(map_renderer_get_collision_at(p[0], p[1]), 1);
        EXPECT_EQ(map_renderer_get_height_at(p[0], p[1]), 0);
        EXPECT_FLOAT_EQ(map_renderer_get_smooth_surface_height(p[0], p[1]), 0.0f);
        MoveSimTile mt{};
        // An arbitrary mark that shows whether a failed query wrote to its output.
        mt.collision = 42;
        EXPECT_EQ(map_renderer_move_sim_tile(nullptr, p[0], p[1], &mt), 0);
        EXPECT_EQ(mt.collision, 42) << "output untouched";
        TileSegments ts{};
        EXPECT_EQ(map_renderer_get_segments_at(p[0], p[1], &ts), 0);
        EXPECT_EQ(map_renderer_get_static_object_at(p[0], p[1]), nullptr);
        EXPECT_EQ(map_renderer_get_map_object_at(p[0], p[1]), nullptr);
    }
    // The position itself is good here, since chunk (0, 0) is cached; the missing output alone
    // makes the query return 0.
    EXPECT_EQ(map_renderer_get_segments_at(1.0f, 1.0f, nullptr), 0);
    EXPECT_EQ(map_renderer_get_slope(5, 5, nullptr, nullptr), 0);
    // Neither start value is an expected result, so both outputs must really have been written.
    int en = -1, th = -1;
    EXPECT_EQ(map_renderer_get_slope(0, 0, &en, &th), 1);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(th, 2);
}

TEST_F(ChunkQuery, SmoothSurfaceMeetsTheCornerHeightsAndIsLinearAlongEdges) {
    fx::ChunkPtr c = fx::blank(0, 0);
    /* a ramp rising east, a step up south of row 5 */
    for (int y = 3; y < 8; y++)
        for (int x = 3; x < 8; x++) fx::raise(c.get(), y * 32 + x, x - 2 + (y > 5 ? 1 : 0));
    // Tile (5, 5) now has height 5 - 2 = 3 and tile (5, 6) south of it 5 - 2 + 1 = 4, so the
    // corners around (5, 5) differ along both axes.
    Chunk *got = store(c.get());
    // The switch is thrown after the chunk was stored and has to reach engine maps that already
    // exist.
    map_renderer_set_smooth_height(1);
    ASSERT_EQ(got->iso->smooth_height, 1);
    float n, e, s, w;
    iso_map_smooth_corner_heights(got->iso, 5, 5, &n, &e, &s, &w);
    // With four equal corners any interpolation would pass, so the test insists on a real slope
    // first.
    ASSERT_FALSE(n == e && e == s && s == w) << "a slope worth testing";
    EXPECT_FLOAT_EQ(map_renderer_get_smooth_surface_height(5.0f, 5.0f), n);
    // From the n corner the surface runs towards e as x grows and towards w as y grows. At f =
    // 0.25 it has covered a quarter of the difference.
    for (float f : {0.25f, 0.5f, 0.75f}) {
        EXPECT_NEAR(map_renderer_get_smooth_surface_height(5.0f + f, 5.0f), n + (e - n) * f, 1e-4f);
        EXPECT_NEAR(map_renderer_get_smooth_surface_height(5.0f, 5.0f + f), n + (w - n) * f, 1e-4f);
    }
    map_renderer_set_smooth_height(0);
    // With smoothing off, even the middle of the tile gives its plain height, here the 3 of tile
    // (5, 5).
    EXPECT_FLOAT_EQ(map_renderer_get_smooth_surface_height(5.5f, 5.5f), 1.0f * got->heightmap[5 * 32 + 5]);
    EXPECT_EQ(got->iso->smooth_height, 0);
}

TEST_F(ChunkQuery, AFootprintFindsTheObjectFromTheTileEastOfItsAnchor) {
    fx::ChunkPtr c = fx::blank(1, 1);
    StaticObject *so = &c->static_objects[c->num_static_objects++];
    // object_id is what ties the placed object to the loaded definition and so to its footprint.
    snprintf(so->object_id, sizeof(so->object_id), "bench");
    so->tile_x = 10;
    so->tile_y = 4;
    store(c.get());
    // World (42.2, 36.9) in chunk (1, 1) is tile (10, 4); the .9 must not round up to the next
    // row.
    const StaticObject *anchor = map_renderer_get_static_object_at(32 + 10.2f, 32 + 4.9f);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(map_renderer_get_static_object_at(32 + 11.5f, 32 + 4.5f), anchor);
    // The footprint reaches east only, so the tiles west and south of it stay empty.
    EXPECT_EQ(map_renderer_get_static_object_at(32 + 9.5f, 32 + 4.5f), nullptr);
    EXPECT_EQ(map_renderer_get_static_object_at(32 + 10.5f, 32 + 5.5f), nullptr);
}

TEST_F(ChunkQuery, AnOpenedDoorUnblocksItsTileAtOnce) {
    fx::ChunkPtr c = fx::blank(0, 0);
    MapObject *door = &c->map_objects[c->num_map_objects++];
    door->type = IOBJ_DOOR;
    door->tile_x = 4;
    door->tile_y = 6;
    MapObject *chest = &c->map_objects[c->num_map_objects++];
    chest->type = IOBJ_CHEST;
    chest->tile_x = 5;
    chest->tile_y = 6;
    c->collision[6 * 32 + 4] = 1;
    Chunk *got = store(c.get());
    ASSERT_EQ(map_renderer_get_collision_at(4.5f, 6.5f), 1);
    // The state change works on the cached chunk in place, so got stays usable, and the collision
    // and the engine map's ability have to follow in the same call.
    map_renderer_handle_door_state(0, 0, 4, 6, 1);
    EXPECT_EQ(got->map_objects[0].is_open, 1);
    EXPECT_EQ(map_renderer_get_collision_at(4.5f, 6.5f), 0);
    MoveSimTile mt{};
    ASSERT_EQ(map_renderer_move_sim_tile(nullptr, 4.5f, 6.5f, &mt), 1);
    EXPECT_EQ(mt.collision, 0);
    EXPECT_EQ(got->iso->ability[6 * 32 + 4], 1);
    map_renderer_handle_door_state(0, 0, 4, 6, 0);
    EXPECT_EQ(map_renderer_get_collision_at(4.5f, 6.5f), 1);
    // Closing restores the blocked state: ability goes from 1 for the open door back to 3.
    EXPECT_EQ(got->iso->ability[6 * 32 + 4], 3);

    map_renderer_handle_door_state(0, 0, 5, 6, 1); /* a chest is no door */
    EXPECT_EQ(got->map_objects[1].is_open, 0);
    map_renderer_handle_chest_state(0, 0, 5, 6, 1);
    EXPECT_EQ(got->map_objects[1].chest_state, 1);
    map_renderer_handle_door_state(9, 9, 4, 6, 1); /* uncached: nothing */
}

TEST_F(ChunkQuery, MusicFallsBackToTheOverrideThenTheMapDefault) {
    fx::ChunkPtr c = fx::blank(0, 0);
    c->music[2 * 32 + 1] = 3; /* id 3 is not in the (empty) index */
    Chunk *got = store(c.get());
    EXPECT_STREQ(map_renderer_get_music_at(0, 0, 1, 2), "musics/default.ogg");
    // The override is written straight into the cached chunk, so it counts only if the fallback is
    // worked out on every query and not fixed when the chunk was parsed.
    snprintf(got->music_override, sizeof(got->music_override), "musics/cave.ogg");
    EXPECT_STREQ(map_renderer_get_music_at(0, 0, 1, 2), "musics/cave.ogg");
    // Tile 40 is past the last column, 31. The chunk is still known, so its override applies
    // rather than the map default.
    EXPECT_STREQ(map_renderer_get_music_at(0, 0, 40, 2), "musics/cave.ogg") << "outside the chunk";
    EXPECT_STREQ(map_renderer_get_music_at(7, 7, 1, 2), "musics/default.ogg") << "uncached";
    EXPECT_STREQ(map_renderer_get_default_music(), "musics/default.ogg");
}

} // namespace
