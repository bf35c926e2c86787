/* The world-ready gate over a scripted world: which chunks are loaded, how
 * many fetches run, when assets arrive; times are the test's own. */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "log_capture.h"
#include "net/server_dispatch.h"
#include "world/world_ready.h"

namespace {

// The set is the whole scripted world: the fixture's probe holds a pointer to it, so a test
// changes what the gate sees between two steps just by editing the set.
struct World {
    std::set<std::pair<int, int>> loaded;
    // Loads the 3 x 3 chunks centred on (cx, cy); chunks already in the set stay as they are.
    void block(int cx, int cy) {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) loaded.insert({cx + dx, cy + dy});
    }
};

// Matches the probe's callback, so ctx has to be the World stored in loaded_ctx.
int is_loaded(int cx, int cy, void *ctx) { return static_cast<World *>(ctx)->loaded.count({cx, cy}) ? 1 : 0; }

class Gate : public ::testing::Test {
  protected:
    // The gate and the travel check keep their state in globals, so both are put back before each
    // test. The probe is zeroed first: fetches, arrivals, retry and grid size stay 0 unless a test
    // sets them.
    void SetUp() override {
        dispatch_reset();
        g_world_loading = 0;
        world_travel_reset();
        std::memset(&p, 0, sizeof p);
        p.has_local = 1;
        p.wx = 40.5f; /* chunk (1, 1) */
        p.wy = 40.5f;
        p.loaded = is_loaded;
        p.loaded_ctx = &world;
        p.settle_ms = 500;
        p.timeout_sec = 1.0;
        p.map_id = "sample";
    }
    World world;
    WorldReadyProbe p;
};

} // namespace

TEST_F(Gate, EnteringWaitsForTheBlockAndAQuietPeriodThenPassesOnce) {
    LogCapture log(6);
    // The steps below span two seconds, which the fixture's 1.0 s limit would cut short.
    p.timeout_sec = 30.0;
    world_loading_begin("Entering world...", 1);
    EXPECT_STREQ(g_world_loading_label, "Entering world...");
    EXPECT_EQ(world_ready_gate_step(&p, 10.0), WORLD_GATE_OPEN); /* nothing loaded */
    world.loaded.insert({1, 1});
    EXPECT_EQ(world_ready_gate_step(&p, 10.2), WORLD_GATE_OPEN); /* player's chunk only */
    world.block(1, 1);
    EXPECT_EQ(world_ready_gate_step(&p, 10.4), WORLD_GATE_OPEN); /* quiet period starts */
    p.arrival_seq = 1; /* an asset arrives: the quiet period restarts */
    EXPECT_EQ(world_ready_gate_step(&p, 10.8), WORLD_GATE_OPEN);
    // 0.6 s after the block was complete but only 0.2 s after the arrival, so a quiet period that
    // had not restarted would pass here.
    EXPECT_EQ(world_ready_gate_step(&p, 11.0), WORLD_GATE_OPEN);
    p.fetches_in_flight = 1; /* a fetch running holds it; its arrival restarts the quiet period */
    p.arrival_seq = 2;
    EXPECT_EQ(world_ready_gate_step(&p, 11.5), WORLD_GATE_OPEN);
    p.fetches_in_flight = 0;
    // A waiting reload holds the gate without restarting the count: quiet runs from the arrival
    // seen at 11.5, so 11.5 + 0.5 gives the pass at 12.0.
    p.retry_pending = 1; /* so does a sprite reload waiting */
    EXPECT_EQ(world_ready_gate_step(&p, 11.6), WORLD_GATE_OPEN);
    p.retry_pending = 0;
    EXPECT_EQ(world_ready_gate_step(&p, 11.9), WORLD_GATE_OPEN); /* 0.4 s quiet */
    EXPECT_EQ(g_world_loading, 1);
    EXPECT_EQ(world_ready_gate_step(&p, 12.0), WORLD_GATE_PASSED);
    EXPECT_EQ(g_world_loading, 0);
    /* counted from the first frame the player's chunk was there (10.2) */
    EXPECT_TRUE(log.has("world ready 1.8 s after the player's chunk arrived ('sample')")) << log.text();
    EXPECT_EQ(world_ready_gate_step(&p, 12.1), WORLD_GATE_CLOSED);
    EXPECT_FALSE(log.contains("timed out"));
}

// The limit counts from the first step, not from a clock read in world_loading_begin: 5.9 is 0.9 s
// in, 6.0 is the full 1.0 s. With no arrival seen, the log shows its age as -1.0.
TEST_F(Gate, TimesOutOnceWithFetchesStillRunning) {
    LogCapture log(6);
    world.block(1, 1);
    p.fetches_in_flight = 2;
    p.fetches_queued = 3;
    world_loading_begin("Entering world...", 1);
    EXPECT_EQ(world_ready_gate_step(&p, 5.0), WORLD_GATE_OPEN);
    EXPECT_EQ(world_ready_gate_step(&p, 5.9), WORLD_GATE_OPEN);
    EXPECT_EQ(world_ready_gate_step(&p, 6.0), WORLD_GATE_PASSED);
    EXPECT_EQ(world_ready_gate_step(&p, 6.1), WORLD_GATE_CLOSED);
    EXPECT_EQ(log.count("world ready: timed out after 1.0 s — 2 asset fetch(es) in flight, 3 queued, last arrival "
                        "-1.0 s ago; showing the world anyway"),
              1u)
        << log.text();
}

// No world_loading_begin here: the step itself opens the gate. It is still open at 2.0, a full
// timeout_sec later, and it ends with CLOSED rather than PASSED.
TEST_F(Gate, LoadingAreaOpensOnAMissingChunkAndClosesOnItsFirstLoadedFrame) {
    p.fetches_in_flight = 5; /* downloads do not hold a plain gate */
    EXPECT_EQ(world_ready_gate_step(&p, 1.0), WORLD_GATE_OPEN);
    EXPECT_STREQ(g_world_loading_label, "Loading area...");
    EXPECT_EQ(g_world_loading_snap_cam, 0);
    EXPECT_EQ(world_ready_gate_step(&p, 2.0), WORLD_GATE_OPEN);
    world.loaded.insert({1, 1}); /* no neighbours */
    EXPECT_EQ(world_ready_gate_step(&p, 2.1), WORLD_GATE_CLOSED);
    EXPECT_EQ(g_world_loading, 0);
    /* no local entity: nothing to wait for */
    world.loaded.clear();
    p.has_local = 0;
    EXPECT_EQ(world_ready_gate_step(&p, 3.0), WORLD_GATE_CLOSED);
}

// Five of the nine chunks around (0, 0) have a negative coordinate; the four inside the 4 x 4 grid
// are enough. With settle_ms at 0 the first step passes.
TEST_F(Gate, ABlockAtTheMapCornerDoesNotWaitForChunksOutsideTheGrid) {
    p.wx = 3.0f; /* chunk (0, 0), the grid's corner */
    p.wy = 3.0f;
    p.grid_w = 4;
    p.grid_h = 4;
    p.settle_ms = 0;
    world.loaded = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    world_loading_begin("Entering world...", 1);
    EXPECT_EQ(world_ready_gate_step(&p, 1.0), WORLD_GATE_PASSED);
}

TEST_F(Gate, TravelOfMoreThanTenTilesOpensASnappingGate) {
    // SetUp cleared the last position, so this call has nothing to measure from and only records
    // one. The next moves are 9 and 11 tiles, either side of the limit.
    EXPECT_EQ(world_travel_check(1, 100, 100), 0); /* first frame */
    EXPECT_EQ(world_travel_check(1, 109, 100), 0);
    EXPECT_EQ(g_world_loading, 0);
    EXPECT_EQ(world_travel_check(1, 120, 100), 1);
    EXPECT_EQ(g_world_loading, 1);
    EXPECT_EQ(g_world_loading_snap_cam, 1);
    EXPECT_STREQ(g_world_loading_label, "Traveling...");
}

// The first generation seen is only a baseline. The change at 1.5 restarts the 750 ms wait begun
// at 1.1, so 2.2 (0.7 s) is too early and 2.25 reloads.
TEST(AssetRetry, ReloadsOnceTheGenerationStaysUnchanged) {
    LogCapture log(6);
    world_asset_retry_reset();
    EXPECT_EQ(world_asset_retry_settled(3, 750, 1.0), 0);
    EXPECT_EQ(world_asset_retry_settled(4, 750, 1.1), 0);
    EXPECT_EQ(g_asset_retry_pending, 1);
    EXPECT_EQ(world_asset_retry_settled(5, 750, 1.5), 0); /* changed again: restarts */
    EXPECT_EQ(world_asset_retry_settled(5, 750, 2.2), 0);
    EXPECT_EQ(world_asset_retry_settled(5, 750, 2.25), 1);
    EXPECT_EQ(g_asset_retry_pending, 0);
    EXPECT_EQ(world_asset_retry_settled(5, 750, 9.0), 0);
    EXPECT_EQ(log.count("asset retry: fetched assets settled — reloading sprite caches"), 1u);
    EXPECT_EQ(world_asset_retry_settled(6, 0, 9.0), 0); /* off */
}
