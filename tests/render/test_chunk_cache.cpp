// The chunk cache: its index (hash, deleted buckets, health after churn),
// slot choice, the derived tall and wall tiles, and the lights and particle
// emitters a stored chunk registers and an evicted one removes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "chunk_fixtures.h"
#include "particle_emitter_def.h"
#include "static_object_def.h"
#include "temp_workdir.h"

namespace {

// Stores chunks with cache_store and checks the slots, the hash index, the lights and the particle
// hook calls that follow. cache_store takes over the chunk, which is why the tests release their
// pointers, and derives its tiles and registers its lights and emitters; replacing, deleting or
// moving away from a chunk undoes that. The renderer state is global, so the fixture resets it
// before each test and shuts it down after, while the definitions are loaded once for the suite.
// HookLog keeps the hook calls as text so that their order can be compared.
struct HookLog {
    std::vector<std::string> calls;
};

// The user pointer carries the HookLog. Two emitters on chunk (1, 2) give "add 4294967298 1,2 x2".
void on_instantiate(uint64_t key, int cx, int cy, const ChunkEmitter *, int count, void *ud) {
    static_cast<HookLog *>(ud)->calls.push_back("add " + std::to_string(key) + " " + std::to_string(cx) + "," +
                                                 std::to_string(cy) + " x" + std::to_string(count));
}
void on_remove(uint64_t key, void *ud) { static_cast<HookLog *>(ud)->calls.push_back("remove " + std::to_string(key)); }

/* Definitions: "torch" gives light, "smoke" does not; "wall" is a wall. */
class ChunkCache : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TempWorkdir wd;
        std::ofstream("torch.json") << R"({"id":"torch","light_radius":6,"light_intensity":0.8,)"
                                       R"("r_start":255,"g_start":128,"b_start":0})";
        std::ofstream("smoke.json") << R"({"id":"smoke"})";
        particle_emitter_defs_clear();
        ASSERT_EQ(particle_emitter_defs_load(wd.path().c_str()), 2);
        // Written after the emitter definitions were loaded, so that the count of 2 above covers
        // just torch and smoke.
        std::ofstream("wall.json") << R"({"object_id":"wall","is_wall":true})";
        std::ofstream("crate.json") << R"({"object_id":"crate"})";
        static_object_defs_clear();
        ASSERT_EQ(load_static_object_json("wall.json"), 1);
        ASSERT_EQ(load_static_object_json("crate.json"), 1);
    }
    void SetUp() override { fx::reset_renderer(); }
    void TearDown() override { map_renderer_shutdown(); }

    // Emitter i stands on tile (i, 2), so a light's x position tells which emitter it came from.
    // The caller keeps n within the chunk's emitter array, as nothing here checks it.
    static fx::ChunkPtr with_emitters(int cx, int cy, int n, const char *def) {
        fx::ChunkPtr c = fx::blank(cx, cy);
        for (int i = 0; i < n; i++) {
            ChunkEmitter *e = &c->emitters[c->num_emitters++];
            snprintf(e->def_id, sizeof(e->def_id), "%s", def);
            e->tile_x = i;
            e->tile_y = 2;
            e->offset_z = 0.5;
            e->active = 1;
        }
        return c;
    }
};

TEST_F(ChunkCache, HashWrapsOnThirtyTwoBitsUnsigned) {
    // The mask picks one of 1024 buckets. The low ten bits of the two products are 93 and 318, and
    // 93 xor 318 is 355.
    EXPECT_EQ(chunk_cache_hash(1, 2) & 1023u, 355u);
    EXPECT_EQ(chunk_cache_hash(-1, -1) & 1023u, 194u);
    EXPECT_EQ(chunk_cache_hash(INT32_MAX, INT32_MIN), (uint32_t(INT32_MAX) * 73856093u) ^ (0x80000000u * 19349663u));
    // The x coordinate fills the upper 32 bits and y the lower 32 as unsigned. Sign extension of
    // -4 would otherwise overwrite the x half.
    EXPECT_EQ(chunk_emitter_key(3, -4), (uint64_t(3) << 32) | 0xFFFFFFFCu);
    EXPECT_NE(chunk_emitter_key(0, 10000), chunk_emitter_key(1, 0)) << "coordinates never fold into one key";
    EXPECT_NE(chunk_emitter_key(INT32_MAX, 1), chunk_emitter_key(INT32_MIN, 1));
}

TEST_F(ChunkCache, StoringAgainReusesTheSlotAfterTheOldLightsAndEmittersAreGone) {
    HookLog log;
    MapRendererParticleHooks hooks{on_instantiate, on_remove, &log};
    map_renderer_set_particle_hooks(&hooks);
    int s1 = cache_store(with_emitters(1, 2, 2, "torch").release());
    cache_store(fx::blank(0, 0).release());
    ASSERT_EQ(fx::light_count(), 2);
    int s2 = cache_store(with_emitters(1, 2, 1, "torch").release());
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(fx::light_count(), 1) << "the old chunk's lights went with it";
    // The key is (1 << 32) + 2. Both chunks share it, so the removal has to come before the second
    // add or it would take away the new emitters.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"add 4294967298 1,2 x2", "remove 4294967298", "add 4294967298 1,2 x1"}));
    EXPECT_EQ(fx::cached_count(), 2);
    EXPECT_EQ(map_renderer_get_chunk(1, 2)->num_emitters, 1);
    // The log is a local, and TearDown shuts the renderer down after it is gone, so the hooks have
    // to be taken off here.
    map_renderer_set_particle_hooks(nullptr);
}

TEST_F(ChunkCache, AFullCacheReplacesTheFirstSlotOutsideTheKeepBoxElseSlotZero) {
    g_vis_u = g_vis_v = 40; /* a box wide enough for 384 chunks */
    std::vector<std::pair<int, int>> keys;
    for (int cy = 0; cy < 20 && keys.size() < MAP_CACHE_SLOTS; cy++)
        for (int cx = 0; cx < 20 && keys.size() < MAP_CACHE_SLOTS; cx++) keys.push_back({cx, cy});
    for (auto [cx, cy] : keys) cache_store(fx::blank(cx, cy).release());
    ASSERT_EQ(fx::cached_count(), MAP_CACHE_SLOTS);
    // Every cached chunk lies inside the keep box, so there is none to prefer and slot 0, which
    // held (0, 0), is given up.
    EXPECT_EQ(cache_store(fx::blank(30, 30).release()), 0);
    EXPECT_EQ(map_renderer_get_chunk(0, 0), nullptr);
    EXPECT_NE(map_renderer_get_chunk(30, 30), nullptr);

    g_vis_u = g_vis_v = 1; /* now (keys[7]) and later ones lie outside around (2, 0) */
    map_renderer_state()->center_cx = 2;
    map_renderer_state()->center_cy = 0;
    int s = cache_store(fx::blank(-5, -5).release());
    const CacheSlot &first_out = map_renderer_state()->cache[s];
    EXPECT_EQ(first_out.cx, -5);
    for (int i = 0; i < s; i++) {
        const CacheSlot &in = map_renderer_state()->cache[i];
        EXPECT_TRUE(map_renderer_in_keep_box(in.cx, in.cy, 2, 0)) << i;
    }
}

TEST_F(ChunkCache, DeletedBucketsAreSkippedByLookupsAndReusedByInserts) {
    /* three keys whose probes start at one bucket */
    const uint32_t home = chunk_cache_hash(0, 0) & 1023u;
    std::vector<int> ys;
    // The hash of (0, 0) is 0, so home is bucket 0. The factor applied to cy is odd, so its
    // product has ten low zero bits only at multiples of 1024, and ys becomes 1024 and 2048.
    for (int cy = 1; ys.size() < 2; cy++)
        if ((chunk_cache_hash(0, cy) & 1023u) == home) ys.push_back(cy);
    MapRendererState *st = map_renderer_state();
    int sa = cache_store(fx::blank(0, 0).release());
    int sb = cache_store(fx::blank(0, ys[0]).release());
    ASSERT_EQ(st->cache_hash[home], sa);
    // The home bucket is taken, so the second key moves on to the next one.
    ASSERT_EQ(st->cache_hash[(home + 1) & 1023], sb);
    cache_store(fx::blank(1, 1).release()); /* keeps the cache from emptying */
    ASSERT_EQ(fx::deliver_deleted(fx::kMap, 0, 0), 1);
    // The bucket is marked deleted and not empty, because an empty one would end the probe and
    // hide the colliding key stored behind it.
    EXPECT_EQ(st->cache_hash[home], MAP_CACHE_BUCKET_DELETED);
    EXPECT_EQ(cache_index(0, ys[0]), sb) << "found past the deleted bucket";
    EXPECT_EQ(cache_index(0, 0), -1);
    int sc = cache_store(fx::blank(0, ys[1]).release());
    EXPECT_EQ(st->cache_hash[home], sc) << "the deleted bucket is taken again";
    EXPECT_EQ(cache_index(0, ys[1]), sc);
}

TEST_F(ChunkCache, TheIndexStaysShortAfterLongChurnAndEmptiesOnClear) {
    g_vis_u = g_vis_v = 7;
    MapRendererState *st = map_renderer_state();
    /* 300 live chunks, then 10,000 cycles: store a new one, delete the oldest */
    const int live = 300, cycles = 10000;
    // Gives a different chunk for each i, negative x included: 0 is (-48, 0), 96 is (48, 0) and 97
    // is (-48, 1).
    auto key = [](int i) { return std::pair<int, int>{i % 97 - 48, i / 97}; };
    for (int i = 0; i < live; i++) cache_store(fx::blank(key(i).first, key(i).second).release());
    for (int i = live; i < live + cycles; i++) {
        // Storing before deleting peaks at 301 chunks, below the 384 slots, so no chunk is pushed
        // out and each deletion meets a live one.
        cache_store(fx::blank(key(i).first, key(i).second).release());
        auto [ox, oy] = key(i - live);
        fx::deliver_deleted(fx::kMap, ox, oy);
    }
    ASSERT_EQ(fx::cached_count(), live);
    for (int i = cycles; i < cycles + live; i++) ASSERT_GE(cache_index(key(i).first, key(i).second), 0) << i;
    // Taking the count also restarts it, so the mean below leaves out the probes of the churn and
    // of the lookups just made.
    chunk_cache_take_probe_count();
    // Lookups of absent keys show the damage best, as they run on until an empty bucket. Without
    // clean-up, 10,000 deletions could leave hardly any of the 1024 empty.
    for (int i = 0; i < 1000; i++) ASSERT_EQ(cache_index(5000 + i, -7000 - i), -1);
    double mean = chunk_cache_take_probe_count() / 1000.0;
    EXPECT_LT(mean, 8.0);
    EXPECT_LE(st->deleted_buckets, 256);

    map_renderer_clear_chunks();
    // Clearing has to turn deleted marks back into empty ones too, not just drop the live entries.
    for (int b : st->cache_hash) ASSERT_EQ(b, MAP_CACHE_BUCKET_EMPTY);
}

TEST_F(ChunkCache, TallAndWallTilesAreDerivedOnStore) {
    fx::ChunkPtr c = fx::blank(0, 0);
    // Raised out of order on purpose: the derived list comes out in ascending tile order. A height
    // of 1 already makes a tile tall.
    fx::raise(c.get(), 700, 3);
    fx::raise(c.get(), 5, 9);
    fx::raise(c.get(), 64, 1);
    const struct {
        const char *def;
        int x, y;
    } objs[] = {{"wall", 3, 1}, {"crate", 4, 1}, {"wall", 32, 0}, {"wall", -1, 5}, {"nosuch", 1, 1}, {"wall", 0, 31}};
    for (auto &o : objs) {
        StaticObject *so = &c->static_objects[c->num_static_objects++];
        snprintf(so->object_id, sizeof(so->object_id), "%s", o.def);
        so->tile_x = o.x;
        so->tile_y = o.y;
    }
    const CacheSlot &slot = map_renderer_state()->cache[cache_store(c.release())];
    ASSERT_EQ(slot.tall_tile_count, 3);
    EXPECT_EQ(std::vector<int>(slot.tall_tile_indices, slot.tall_tile_indices + 3), (std::vector<int>{5, 64, 700}));
    EXPECT_EQ(slot.max_height_actual, 9);
    ASSERT_EQ(slot.wall_tile_count, 2) << "anchors outside the chunk add no wall tile";
    EXPECT_EQ(slot.wall_tile_indices[0], 35);
    EXPECT_EQ(slot.wall_tile_indices[1], 31 * 32);
}

TEST_F(ChunkCache, LightGivingEmittersGetSixteenLightsThatLeaveWithTheChunk) {
    fx::ChunkPtr c = with_emitters(-2, 3, 20, "torch");
    fx::raise(c.get(), 2 * 32 + 4, 5);
    ChunkEmitter *dark = &c->emitters[c->num_emitters++];
    snprintf(dark->def_id, sizeof(dark->def_id), "smoke");
    int s = cache_store(c.release());
    const CacheSlot &slot = map_renderer_state()->cache[s];
    ASSERT_EQ(slot.num_lights, MAP_CHUNK_MAX_LIGHTS);
    ASSERT_EQ(fx::light_count(), MAP_CHUNK_MAX_LIGHTS);
    int n = 0;
    const LightSource *lights = lighting_get_lights(&n);
    // Chunk -2 starts at tile -64, so the lights run from -63.5 for emitter 0 to -48.5 for emitter
    // 15, and the last four torches get none.
    for (int i = 0; i < MAP_CHUNK_MAX_LIGHTS; i++)
        EXPECT_FLOAT_EQ(lights[slot.light_indices[i]].wx, -64 + i + 0.5f) << "the first sixteen emitters, in order";
    // Moving the centre this far puts the chunk outside the keep box, which evicts it along with
    // its lights.
    map_renderer_set_center(100, 100);
    EXPECT_EQ(fx::light_count(), 0);
}

TEST_F(ChunkCache, LightsSitAtTheEmitterTileCentreAboveItsHeight) {
    fx::ChunkPtr c = with_emitters(-2, 3, 2, "torch");
    c->emitters[0].tile_x = 4;
    c->emitters[1].tile_x = 40; /* outside the chunk: no height to stand on */
    fx::raise(c.get(), 2 * 32 + 4, 5);
    const CacheSlot &slot = map_renderer_state()->cache[cache_store(c.release())];
    ASSERT_EQ(slot.num_lights, 2);
    int n = 0;
    const LightSource *lights = lighting_get_lights(&n);
    const LightSource &l = lights[slot.light_indices[0]];
    // The half added on x and y is the tile's centre, giving -59.5 and 98.5. The half in wz is the
    // emitter's own offset_z on top of height 5.
    EXPECT_FLOAT_EQ(l.wx, -2 * 32 + 4 + 0.5f);
    EXPECT_FLOAT_EQ(l.wy, 3 * 32 + 2 + 0.5f);
    EXPECT_FLOAT_EQ(l.wz, 5.5f);
    EXPECT_FLOAT_EQ(l.r, 1.0f);
    EXPECT_FLOAT_EQ(l.g, 128 / 255.0f);
    EXPECT_FLOAT_EQ(l.intensity, 0.8f);
    EXPECT_FLOAT_EQ(l.radius, 6.0f);
    EXPECT_EQ(l.falloff, LIGHT_FALLOFF_QUADRATIC);
    // Height counts as 0 here, leaving only the offset. Tile (40, 2) would otherwise read index
    // 104, which belongs to tile (8, 3).
    EXPECT_FLOAT_EQ(lights[slot.light_indices[1]].wz, 0.5f);
}

} // namespace
