/* Map pathfinding on maps built in memory: grid derivation and its height
 * rules, slots, chunk patches, the flat request and its cache on virtual
 * server time, and the z-aware search over tile segments. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "map_chunk.h"
#include "pathfind.h"
#include "server_time.h"

namespace {

/* A GameMap of loaded, flat, open chunks; absent ones are NULL slots. */
struct TestMap {
    GameMap gm;
    TestMap(int w, int h, int origin_cx = 0, int origin_cy = 0, std::vector<int> absent = {}) {
        memset(&gm, 0, sizeof(gm));
        strcpy(gm.meta.id, "m");
        gm.meta.chunk_grid_w = w;
        gm.meta.chunk_grid_h = h;
        gm.meta.origin_cx = origin_cx;
        gm.meta.origin_cy = origin_cy;
        gm.chunks = static_cast<Chunk **>(calloc((size_t)(w * h), sizeof(Chunk *)));
        for (int i = 0; i < w * h; i++) {
            bool skip = false;
            for (int a : absent) skip |= a == i;
            if (skip) continue;
            Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
            c->cx = origin_cx + i % w;
            c->cy = origin_cy + i / w;
            c->loaded = 1;
            c->revision = 3;
            c->pathfind_revision = -1;
            gm.chunks[i] = c;
        }
    }
    ~TestMap() {
        for (int i = 0; i < gm.meta.chunk_grid_w * gm.meta.chunk_grid_h; i++) free(gm.chunks[i]);
        free(gm.chunks);
    }
    /* Chunk and index of a grid-local tile. */
    Chunk *chunk_of(int x, int y) { return gm.chunks[x / 32 + (y / 32) * gm.meta.chunk_grid_w]; }
    static int t(int x, int y) { return x % 32 + 32 * (y % 32); }
    void height(int x, int y, int h) { chunk_of(x, y)->heightmap[t(x, y)] = h; }
    void block(int x, int y) { chunk_of(x, y)->collision[t(x, y)] = 1; }
    void segs(int x, int y, std::vector<TileSegment> s) {
        ASSERT_TRUE(chunk_set_segments(chunk_of(x, y), x % 32, y % 32, s.data(), (int)s.size()));
    }
};

struct Pathfind : ::testing::Test {
    void SetUp() override {
        server_time_init_virtual(100.0);
        pathfind_set_search_margin(PATHFIND_DEFAULT_MARGIN);
    }
    void TearDown() override {
        pathfind_free();
        server_time_init_live();
    }
    static const ASTAR_GRID *grid(const char *id) {
        const PathGrid *s = pathfind_grid_get(id);
        return s ? s->grid : nullptr;
    }
    static int walk(const char *id, int x, int y) { return n_astar_grid_get_walkable(grid(id), x, y, 0); }
    static int cost(const char *id, int x, int y) { return n_astar_grid_get_cost(grid(id), x, y, 0); }
    static std::pair<long long, long long> stats() {
        long long h = -1, m = -1;
        pathfind_cache_stats_get(&h, &m);
        return {h, m};
    }
};

std::string tiles(const PathNode *p, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "(" + std::to_string(p[i].tx) + "," + std::to_string(p[i].ty) + ")";
    return s;
}

TEST_F(Pathfind, GridBuildAndHeightRules) {
    TestMap m(2, 2, 0, 0, {1}); /* chunk (1, 0) missing */
    /* Tile (5, 5) at 0 with every neighbour 2 or more away. */
    m.height(5, 5, 0);
    for (auto d : {std::pair{5, 4}, {6, 5}, {5, 6}, {4, 5}}) m.height(d.first, d.second, 2);
    /* Tile (10, 10) with two of four neighbours one unit up. */
    m.height(10, 9, 1);
    m.height(11, 10, 1);
    /* Two lone tiles, west at 0 and east at 5, walled by collision. */
    for (int x = 19; x <= 22; x++) m.block(x, 19), m.block(x, 21);
    m.block(19, 20), m.block(22, 20);
    m.height(21, 20, 5);
    {
        LogCapture log(6);
        ASSERT_EQ(pathfind_init("w", &m.gm), 1);
        EXPECT_TRUE(log.has("pathfinding: built 64x64 grid for map 'w'"));
    }
    EXPECT_EQ(walk("w", 5, 5), 0);
    EXPECT_EQ(cost("w", 10, 10), 1250);
    EXPECT_EQ(cost("w", 12, 12), 1000);
    EXPECT_EQ(walk("w", 20, 20), 0);
    EXPECT_EQ(walk("w", 21, 20), 1);
    int blocked = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 32; x < 64; x++) blocked += !walk("w", x, y);
    EXPECT_EQ(blocked, 32 * 32);
    EXPECT_EQ(walk("w", 40, 40), 1);
    for (int i : {0, 2, 3}) EXPECT_EQ(m.gm.chunks[i]->pathfind_revision, m.gm.chunks[i]->revision);
}

TEST_F(Pathfind, SlotsAndPatches) {
    TestMap m(2, 1);
    std::vector<std::string> ids;
    for (int i = 0; i < 32; i++) {
        ids.push_back("map" + std::to_string(i));
        ASSERT_EQ(pathfind_init(ids.back().c_str(), &m.gm), 1);
    }
    {
        LogCapture log;
        EXPECT_EQ(pathfind_init("extra", &m.gm), 0);
        EXPECT_TRUE(log.has("pathfinding: no free grid slot for map 'extra'"));
        EXPECT_EQ(pathfind_init("map7", &m.gm), 1); /* an active slot is rebuilt */
    }
    pathfind_free();

    ASSERT_EQ(pathfind_init("w", &m.gm), 1);
    PathNode out[64];
    ASSERT_EQ(pathfind_find_path("w", 0, 0, 9, 0, out, 64), 10);
    /* Same revision: grid and cache stay (the collision is not seen). */
    m.block(5, 0);
    pathfind_update_chunk("w", &m.gm, 0, 0);
    EXPECT_EQ(walk("w", 5, 0), 1);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 9, 0, out, 64), 10);
    EXPECT_EQ(stats(), std::make_pair(1LL, 1LL));
    /* A new revision re-derives the chunk and drops the map's entries. */
    m.gm.chunks[0]->revision++;
    pathfind_update_chunk("w", &m.gm, 0, 0);
    EXPECT_EQ(walk("w", 5, 0), 0);
    EXPECT_EQ(m.gm.chunks[0]->pathfind_revision, m.gm.chunks[0]->revision);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 9, 0, out, 64), 10); /* around the block */
    EXPECT_EQ(stats(), std::make_pair(1LL, 2LL));
    EXPECT_NE(tiles(out, 10).find("(5,1)"), std::string::npos);
    /* Outside the map: nothing. */
    pathfind_update_chunk("w", &m.gm, 2, 0);
    pathfind_update_chunk("w", &m.gm, 0, -1);

    /* A map without a slot: an all-blocked grid, then the chunk patched in. */
    {
        LogCapture log(6);
        m.gm.chunks[1]->revision++;
        pathfind_update_chunk("fresh", &m.gm, 1, 0);
        EXPECT_TRUE(log.has("pathfinding: allocated 64x32 grid for map 'fresh' (incremental)"));
    }
    EXPECT_EQ(walk("fresh", 40, 3), 1);
    EXPECT_EQ(walk("fresh", 3, 3), 0);
    /* A chunk gone from memory is blocked. */
    m.gm.chunks[1]->loaded = 0;
    pathfind_update_chunk("fresh", &m.gm, 1, 0);
    EXPECT_EQ(walk("fresh", 40, 3), 0);
    pathfind_free_map("fresh");
    EXPECT_EQ(pathfind_grid_get("fresh"), nullptr);
}

TEST_F(Pathfind, NegativeOriginUsesAbsoluteTiles) {
    TestMap m(2, 1, -1, 0);
    ASSERT_EQ(pathfind_init("w", &m.gm), 1);
    EXPECT_EQ(pathfind_grid_get("w")->origin_tx, -32);
    PathNode out[8];
    ASSERT_EQ(pathfind_find_path("w", -32, 0, -30, 0, out, 8), 3);
    EXPECT_EQ(tiles(out, 3), "(-32,0)(-31,0)(-30,0)");
    m.block(1, 0);
    m.gm.chunks[0]->revision++;
    pathfind_update_chunk("w", &m.gm, -1, 0);
    EXPECT_EQ(walk("w", 1, 0), 0); /* tile -31 is the grid's second column */
    EXPECT_EQ(pathfind_find_path("w", -33, 0, -30, 0, out, 8), -1);
}

TEST_F(Pathfind, FlatCache) {
    TestMap m(5, 1);
    m.block(7, 7);
    ASSERT_EQ(pathfind_init("w", &m.gm), 1);
    PathNode out[256];

    /* To itself, even on a blocked tile: no search, no counter. */
    EXPECT_EQ(pathfind_find_path("w", 7, 7, 7, 7, out, 1), 1);
    EXPECT_EQ(tiles(out, 1), "(7,7)");
    EXPECT_EQ(stats(), std::make_pair(0LL, 0LL));

    struct Case {
        double gap;
        long long hits, misses;
    };
    for (const Case &c : {Case{0.4, 1, 1}, Case{0.6, 0, 2}}) {
        pathfind_free();
        ASSERT_EQ(pathfind_init("w", &m.gm), 1);
        EXPECT_EQ(pathfind_find_path("w", 1, 1, 4, 6, out, 256), 6);
        server_time_virtual_advance(c.gap);
        EXPECT_EQ(pathfind_find_path("w", 1, 1, 4, 6, out, 256), 6);
        EXPECT_EQ(stats(), std::make_pair(c.hits, c.misses)) << c.gap;
    }

    /* Longer than 128 nodes: returned whole, never stored. */
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 150, 0, out, 256), 151);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 150, 0, out, 256), 151);
    EXPECT_EQ(stats(), std::make_pair(0LL, 4LL));

    /* A cut path is returned, not stored: a larger limit gets all of it. */
    EXPECT_EQ(pathfind_find_path("w", 0, 20, 9, 20, out, 3), 3);
    EXPECT_EQ(tiles(out, 3), "(0,20)(1,20)(2,20)");
    EXPECT_EQ(pathfind_find_path("w", 0, 20, 9, 20, out, 20), 10);
    EXPECT_EQ(pathfind_find_path("w", 0, 20, 9, 20, out, 20), 10);
    EXPECT_EQ(stats(), std::make_pair(1LL, 6LL));

    EXPECT_EQ(pcache_hash("world_valdor", 1, 2, 3, 4), 16);

    /* Refusals write nothing. */
    out[0] = {-7, -7};
    EXPECT_EQ(pathfind_find_path("nowhere", 0, 0, 1, 1, out, 8), -1);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 1, 1, nullptr, 8), -1);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 1, 1, out, 0), -1);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 160, 1, out, 8), -1);
    EXPECT_EQ(pathfind_find_path("w", 0, -1, 1, 1, out, 8), -1);
    EXPECT_EQ(pathfind_find_path(nullptr, 0, 0, 1, 1, out, 8), -1);
    EXPECT_EQ(out[0].tx, -7);
}

/* A goal walled off from the start is no path at once, and a door opened
 * in the wall (a chunk patch) is seen by the next request; a goal that only
 * a long detour reaches is given up on after a budget that grows with the
 * distance, named in the log. */
TEST_F(Pathfind, UnreachableGoalsAreFoundOutWithoutSearchingTheMap) {
    TestMap m(4, 4);
    /* a pen around (60, 60) */
    for (int i = 56; i <= 64; i++) m.block(i, 56), m.block(i, 64), m.block(56, i), m.block(64, i);
    /* a wall at x = 90 from the top down to y = 120 */
    for (int y = 0; y <= 120; y++) m.block(90, y);
    ASSERT_EQ(pathfind_init("w", &m.gm), 1);
    PathNode out[256];
    {
        LogCapture log(7);
        EXPECT_EQ(pathfind_find_path("w", 50, 60, 60, 60, out, 256), -1);
        EXPECT_FALSE(log.has("pathfinding: gave up")) << log.text();
    }
    /* the door: the pen's west side opens at (56, 60) */
    m.chunk_of(56, 60)->collision[TestMap::t(56, 60)] = 0;
    m.chunk_of(56, 60)->revision++;
    pathfind_update_chunk("w", &m.gm, 1, 1);
    EXPECT_EQ(pathfind_find_path("w", 50, 60, 60, 60, out, 256), 11);
    EXPECT_EQ(tiles(out + 5, 3), "(55,60)(56,60)(57,60)");
    {
        /* 4 tiles apart, 240 around: 16 x (4 + 16)^2 nodes, then no path */
        LogCapture log(7);
        EXPECT_EQ(pathfind_find_path("w", 88, 10, 92, 10, out, 256), -1);
        EXPECT_TRUE(log.has("pathfinding: gave up after a budget of 6400 nodes (cheb=4) map='w' "
                            "from=(88,10) to=(92,10)"))
            << log.text();
    }
    /* the same detour from far enough away is within its budget */
    EXPECT_GT(pathfind_find_path("w", 88, 100, 92, 100, out, 256), 0);
}

TEST_F(Pathfind, ZStepCosts) {
    const TileSegments two = {2, {{0, 1, -1, -1}, {4, 5, -1, -1}}};
    const TileSegments low_roof = {2, {{0, 1, -1, -1}, {2, 3, -1, -1}}};
    struct Case {
        const TileSegments *to;
        int layer;
        float z;
        int move;
        int64_t cost; /* -1 refused */
    };
    const Case cases[] = {
        {&two, 0, 0.0f, 1000, 1300},   {&two, 1, 0.0f, 1000, -1},   /* climb 5 */
        {&two, 1, 4.0f, 1000, 1300},   {&two, 0, 4.0f, 1000, 16000},
        {nullptr, 0, 5.0f, 1000, 26000}, {nullptr, 0, 0.0f, 1414, 1414},
        {&low_roof, 0, 1.0f, 1000, -1}, /* head room 1 under the upper segment */
        {&low_roof, 1, 2.0f, 1414, 1714}, {&two, 2, 0.0f, 1000, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathfind_z_step_cost(c.to, c.layer, c.z, c.move), c.cost) << c.layer << " from " << c.z;
}

TEST_F(Pathfind, ZRoutes) {
    TestMap m(1, 1);
    /* A tall tile at (2, 2) with a staircase down to the south and east. */
    m.segs(2, 2, {{0, 5, -1, -1}});
    m.segs(2, 3, {{0, 4, -1, -1}});
    m.segs(2, 4, {{0, 3, -1, -1}});
    m.segs(3, 4, {{0, 2, -1, -1}});
    m.segs(4, 4, {{0, 1, -1, -1}});
    /* A tile of two stacked segments beside a taller one. */
    m.segs(10, 10, {{0, 1, -1, -1}, {1, 2, -1, -1}});
    m.segs(11, 10, {{0, 3, -1, -1}});
    m.block(20, 20);
    ASSERT_EQ(pathfind_init("w", &m.gm), 1);
    PathNode out[64];

    /* Dropping 5 costs more than the whole staircase. */
    int n = pathfind_find_path_z("w", 2, 2, 5.0f, 4, 2, 0.0f, out, 64);
    EXPECT_EQ(tiles(out, n), "(2,2)(2,3)(2,4)(3,4)(4,4)(4,3)(4,2)");
    /* The climb to 3 needs the upper segment: one entry for that tile. */
    n = pathfind_find_path_z("w", 10, 10, 1.0f, 11, 10, 3.0f, out, 64);
    EXPECT_EQ(tiles(out, n), "(10,10)(11,10)");
    /* Cut at max_path_len. */
    EXPECT_EQ(pathfind_find_path_z("w", 2, 2, 5.0f, 4, 2, 0.0f, out, 3), 3);

    struct Case {
        int fx, fy, tx, ty;
        float tz;
        int result;
    };
    const Case cases[] = {
        {20, 20, 20, 20, 0.0f, 1},   /* to itself, even on a collision tile */
        {20, 20, 22, 20, 0.0f, -1},  /* start on collision */
        {22, 20, 20, 20, 0.0f, -1},  /* goal on collision */
        {0, 0, 11, 10, 3000.0f, -1}, /* no segment near the goal height */
        {0, 0, 32, 0, 0.0f, -1},     /* outside the grid */
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathfind_find_path_z("w", c.fx, c.fy, 0.0f, c.tx, c.ty, c.tz, out, 64), c.result)
            << c.fx << "," << c.fy << " -> " << c.tx << "," << c.ty;
    EXPECT_EQ(pathfind_find_path_z("nowhere", 0, 0, 0, 1, 1, 0, out, 64), -1);

    pathfind_set_search_margin(2);
    EXPECT_GT(pathfind_find_path_z("w", 10, 14, 0.0f, 12, 14, 0.0f, out, 64), 0);
    EXPECT_EQ(pathfind_last_working_set(), 2 * 7 * 5);
    pathfind_set_search_margin(0);
    EXPECT_GT(pathfind_find_path_z("w", 10, 14, 0.0f, 12, 14, 0.0f, out, 64), 0);
    EXPECT_EQ(pathfind_last_working_set(), 2 * 32 * 32);
}

TEST_F(Pathfind, SlotWithoutGridIsPatchedInPlace) {
    /* Tiles of this origin leave the int range: the build fails and leaves
     * the slot active without a grid. */
    TestMap m(1, 1, 100000000, 0);
    PathNode out[4];
    {
        LogCapture log;
        EXPECT_EQ(pathfind_init("w", &m.gm), 0);
        EXPECT_TRUE(log.contains("outside the tile coordinate range"));
        EXPECT_EQ(pathfind_find_path("w", 0, 0, 1, 1, out, 4), -1);
        EXPECT_TRUE(log.has("pathfinding: no grid for map 'w'"));
        EXPECT_EQ(pathfind_find_path_z("w", 0, 0, 0, 1, 1, 0, out, 4), -1);
        EXPECT_TRUE(log.has("pathfinding_z: no grid/map for 'w'"));
    }
    /* A patch gives that same slot its grid: 31 other maps still fit. */
    m.gm.meta.origin_cx = 0;
    pathfind_update_chunk("w", &m.gm, 0, 0);
    ASSERT_NE(grid("w"), nullptr);
    EXPECT_EQ(pathfind_find_path("w", 0, 0, 1, 1, out, 4), 2);
    for (int i = 0; i < 31; i++) EXPECT_EQ(pathfind_init(("other" + std::to_string(i)).c_str(), &m.gm), 1);
    LogCapture log;
    EXPECT_EQ(pathfind_init("one too many", &m.gm), 0);
}

} // namespace
