/* Grid A*: paths, costs and tie order on open and obstructed grids, corner
 * cutting, the search box, 3-D moves, estimates, accessors, and the export
 * of an ISO_MAP's reachable cells. */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "vaskoro/n_astar.h"
#include "vaskoro/n_iso_engine.h"

namespace {

struct GridDel {
    void operator()(ASTAR_GRID *g) const { n_astar_grid_free(g); }
};
struct PathDel {
    void operator()(ASTAR_PATH *p) const { n_astar_path_free(p); }
};
using Grid = std::unique_ptr<ASTAR_GRID, GridDel>;
using Path = std::unique_ptr<ASTAR_PATH, PathDel>;

// A null path gives an empty string. z is written when it is not 0, so flat paths read as plain
// (x,y) pairs.
std::string nodes_of(const ASTAR_PATH *p) {
    std::string s;
    for (int i = 0; p && i < p->length; i++)
        s += "(" + std::to_string(p->nodes[i].x) + "," + std::to_string(p->nodes[i].y) +
             (p->nodes[i].z ? "," + std::to_string(p->nodes[i].z) : "") + ")";
    return s;
}

TEST(Astar, PathsAndCosts) {
    struct Case {
        const char *name;
        int w, h, d;
        std::vector<std::vector<int>> blocked; /* x, y, z each */
        int sx, sy, sz, gx, gy, gz, diagonal, heuristic;
        int length, cost; /* length 0: no path */
        const char *nodes;    /* checked when not NULL */
    };
    // The wall at x 150 has its one gap at y 390, far from the row y 10 that start and goal share.
    // A way round exists, but it lies outside the box the search is limited to, so that case
    // expects no path.
    std::vector<std::vector<int>> wall;
    for (int y = 0; y < 400; y++)
        if (y != 390) wall.push_back({150, y, 0});
    // Moves cost 1000 along one axis, 1414 along two and 1732 along three: three flat diagonals
    // make 4242, two space diagonals 3464, and 4146 is one move of each kind. A diagonal is
    // refused when a cell beside it is blocked, so "one side open" goes round in two straight
    // steps for 2000.
    const Case cases[] = {
        {"one cell", 1, 1, 1, {}, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, "(0,0)"},
        {"open diagonal", 10, 10, 1, {}, 0, 0, 0, 3, 3, 0, 1, 2, 4, 4242, "(0,0)(1,1)(2,2)(3,3)"},
        {"open cardinal", 10, 10, 1, {}, 0, 0, 0, 3, 3, 0, 0, 2, 7, 6000,
         "(0,0)(0,1)(1,1)(2,1)(2,2)(3,2)(3,3)"},
        {"corner refused", 3, 3, 1, {{1, 0, 0}, {0, 1, 0}}, 0, 0, 0, 1, 1, 0, 1, 2, 0, 0, nullptr},
        {"one side open", 3, 3, 1, {{1, 0, 0}}, 0, 0, 0, 1, 1, 0, 1, 2, 3, 2000, "(0,0)(0,1)(1,1)"},
        {"gap outside the box", 300, 400, 1, wall, 50, 10, 0, 250, 10, 0, 1, 2, 0, 0, nullptr},
        {"3-D diagonal", 3, 3, 3, {}, 0, 0, 0, 2, 2, 2, 1, 2, 3, 3464, "(0,0)(1,1,1)(2,2,2)"},
        {"3-D face blocked", 3, 3, 3, {{1, 0, 0}}, 0, 0, 0, 2, 2, 2, 1, 2, 0, 4146, nullptr},
        {"start blocked", 5, 5, 1, {{0, 0, 0}}, 0, 0, 0, 4, 4, 0, 1, 2, 0, 0, nullptr},
        {"goal blocked", 5, 5, 1, {{4, 4, 0}}, 0, 0, 0, 4, 4, 0, 1, 2, 0, 0, nullptr},
        {"start outside", 5, 5, 1, {}, -1, 0, 0, 4, 4, 0, 1, 2, 0, 0, nullptr},
        {"goal outside", 5, 5, 1, {}, 0, 0, 0, 4, 5, 0, 1, 2, 0, 0, nullptr},
        {"goal z outside", 5, 5, 1, {}, 0, 0, 0, 4, 4, 1, 1, 2, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        Grid g(n_astar_grid_new(c.w, c.h, c.d));
        ASSERT_TRUE(g) << c.name;
        for (const auto &b : c.blocked) n_astar_grid_set_walkable(g.get(), b[0], b[1], b[2], 0);
        Path p(n_astar_find_path(g.get(), c.sx, c.sy, c.sz, c.gx, c.gy, c.gz, c.diagonal, c.heuristic));
        // No path means that both numbers are 0. "one cell" costs 0 but has length 1, and "3-D
        // face blocked" has length 0 to leave its length unchecked while its cost is still
        // compared.
        if (c.length == 0 && c.cost == 0) {
            EXPECT_FALSE(p) << c.name << " " << nodes_of(p.get());
            continue;
        }
        ASSERT_TRUE(p) << c.name;
        if (c.length) {
            EXPECT_EQ(p->length, c.length) << c.name;
        }
        EXPECT_EQ(p->cost, c.cost) << c.name;
        if (c.nodes) {
            EXPECT_EQ(nodes_of(p.get()), c.nodes) << c.name;
        }
        // The blocked (1,0,0) lies beside the direct step to (1,1,1), so that step would cut its
        // corner.
        if (c.d == 3 && !c.blocked.empty()) { /* the first move may not be (1,1,1) */
            EXPECT_FALSE(p->nodes[1].x == 1 && p->nodes[1].y == 1 && p->nodes[1].z == 1);
        }
    }
    EXPECT_FALSE(n_astar_find_path(nullptr, 0, 0, 0, 0, 0, 0, 1, 2));
}

/* A bounded search finds the unbounded search's path while its budget lasts,
 * and gives up (saying so) once it runs out; a goal walled off without a
 * bound is no path, not a spent budget. */
TEST(Astar, ABoundedSearchGivesUpOnlyWhenItsBudgetRunsOut) {
    Grid g(n_astar_grid_new(64, 64, 1));
    ASSERT_TRUE(g);
    /* a wall with one gap far south, and a pen around (40, 10) */
    for (int y = 0; y < 60; y++) n_astar_grid_set_walkable(g.get(), 20, y, 0, 0);
    n_astar_grid_set_rect_blocked(g.get(), 38, 8, 0, 42, 8, 0);
    n_astar_grid_set_rect_blocked(g.get(), 38, 12, 0, 42, 12, 0);
    n_astar_grid_set_rect_blocked(g.get(), 38, 8, 0, 38, 12, 0);
    n_astar_grid_set_rect_blocked(g.get(), 42, 8, 0, 42, 12, 0);
    struct Case {
        const char *name;
        int sx, sy, gx, gy;
        long budget;
        bool found;
        int exhausted;
    };
    // A budget of 0 means no bound. The pen shows the difference: without a bound the search runs
    // out of cells and reports 0, with 500 it stops early and reports 1, and neither finds a path.
    const Case cases[] = {
        {"open, ample budget", 2, 2, 12, 9, 1000, true, 0},
        {"detour, ample budget", 18, 5, 22, 5, 100000, true, 0},
        {"detour, budget too small", 18, 5, 22, 5, 200, false, 1},
        {"pen, no bound", 30, 10, 40, 10, 0, false, 0},
        {"pen, bound", 30, 10, 40, 10, 500, false, 1},
    };
    for (const Case &c : cases) {
        // -1 is neither answer, so the call has to write the flag on success as well.
        int exhausted = -1;
        Path b(n_astar_find_path_bounded(g.get(), c.sx, c.sy, 0, c.gx, c.gy, 0, 1, ASTAR_HEURISTIC_CHEBYSHEV, c.budget,
                                         &exhausted));
        EXPECT_EQ(exhausted, c.exhausted) << c.name;
        ASSERT_EQ((bool)b, c.found) << c.name;
        if (!c.found) continue;
        Path u(n_astar_find_path(g.get(), c.sx, c.sy, 0, c.gx, c.gy, 0, 1, ASTAR_HEURISTIC_CHEBYSHEV));
        ASSERT_TRUE(u) << c.name;
        EXPECT_EQ(nodes_of(b.get()), nodes_of(u.get())) << c.name;
        EXPECT_EQ(b->cost, u->cost) << c.name;
    }
}

TEST(Astar, StepCostsAreTruncatedMeans) {
    Grid g(n_astar_grid_new(2, 2, 1));
    n_astar_grid_set_cost(g.get(), 0, 0, 0, 1000);
    n_astar_grid_set_cost(g.get(), 1, 0, 0, 1003);
    n_astar_grid_set_cost(g.get(), 1, 1, 0, 1003);
    n_astar_grid_set_cost(g.get(), 0, 1, 0, 1003);
    Path card(n_astar_find_path(g.get(), 0, 0, 0, 1, 0, 0, 1, 2));
    Path diag(n_astar_find_path(g.get(), 0, 0, 0, 1, 1, 0, 1, 2));
    ASSERT_TRUE(card && diag);
    EXPECT_EQ(card->cost, 1001);
    // The mean of 1000 and 1003 is truncated to 1001 before the diagonal factor is applied: 1001 *
    // 1414 / 1000 gives 1415. Scaling the exact mean of 1001.5 would give 1416.
    EXPECT_EQ(diag->cost, 1415);
}

TEST(Astar, CostsNearIntMaxAreNotEntered) {
    /* A corridor whose last step would pass INT_MAX: no path rather than a
     * wrapped cost; a shorter one fits. */
    Grid g(n_astar_grid_new(3, 1, 1));
    // The mean of two such cells must be taken without overflowing int, or the first step could
    // not cost exactly INT_MAX.
    for (int x = 0; x < 3; x++) n_astar_grid_set_cost(g.get(), x, 0, 0, INT_MAX);
    Path one(n_astar_find_path(g.get(), 0, 0, 0, 1, 0, 0, 1, 2));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->cost, INT_MAX);
    EXPECT_FALSE(n_astar_find_path(g.get(), 0, 0, 0, 2, 0, 0, 1, 2));
}

TEST(Astar, Heuristics) {
    // The distances are 3, 1 and 2. Manhattan is 6 * 1000, Euclidean is 1000 * sqrt(14) cut to
    // 3741, and Chebyshev counts one move over three axes, one over two and one straight: 1732 +
    // 1414 + 1000 = 4146.
    EXPECT_EQ(n_astar_heuristic(0, 0, 0, 3, 1, 2, ASTAR_HEURISTIC_MANHATTAN), 6000);
    EXPECT_EQ(n_astar_heuristic(0, 0, 0, 3, 1, 2, ASTAR_HEURISTIC_EUCLIDEAN), 3741);
    EXPECT_EQ(n_astar_heuristic(0, 0, 0, 3, 1, 2, ASTAR_HEURISTIC_CHEBYSHEV), 4146);
    // The unknown kind 77 is treated as Chebyshev, and swapping the two ends does not change the
    // estimate.
    EXPECT_EQ(n_astar_heuristic(3, 1, 2, 0, 0, 0, 77), 4146);
    EXPECT_EQ(n_astar_heuristic(0, 0, 0, INT_MAX, 0, 0, ASTAR_HEURISTIC_MANHATTAN), INT_MAX);
}

TEST(Astar, AccessorsAndRects) {
    EXPECT_FALSE(n_astar_grid_new(0, 1, 1));
    EXPECT_FALSE(n_astar_grid_new(1, -1, 1));
    EXPECT_FALSE(n_astar_grid_new(INT_MAX, INT_MAX, INT_MAX));
    Grid g(n_astar_grid_new(4, 3, 2));
    ASSERT_TRUE(g);
    EXPECT_EQ(n_astar_grid_get_walkable(g.get(), 3, 2, 1), 1);
    EXPECT_EQ(n_astar_grid_get_cost(g.get(), 3, 2, 1), 1000);
    // -1 and 4 lie just outside a width of 4. Writes there are dropped and reads give 0, so an
    // outside cell reads as blocked.
    for (int bad : {-1, 4}) {
        n_astar_grid_set_cost(g.get(), bad, 0, 0, 5);
        n_astar_grid_set_walkable(g.get(), bad, 0, 0, 0);
        EXPECT_EQ(n_astar_grid_get_cost(g.get(), bad, 0, 0), 0);
        EXPECT_EQ(n_astar_grid_get_walkable(g.get(), bad, 0, 0), 0);
    }
    EXPECT_EQ(n_astar_grid_get_cost(g.get(), 0, 0, 2), 0);
    EXPECT_EQ(n_astar_grid_get_cost(nullptr, 0, 0, 0), 0);
    n_astar_grid_set_cost(nullptr, 0, 0, 0, 1);
    n_astar_grid_set_cost(g.get(), 2, 1, 1, 7);
    EXPECT_EQ(g->cost[2 + 4 * (1 + 1 * 3)], 7); /* index x + w * (y + z * h) */

    /* Corners in any order, clipped to the grid. */
    n_astar_grid_set_rect_blocked(g.get(), 9, 1, 5, 2, -3, 1);
    int blocked = 0;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) {
                bool in = x >= 2 && y <= 1 && z == 1;
                EXPECT_EQ(n_astar_grid_get_walkable(g.get(), x, y, z), in ? 0 : 1) << x << y << z;
                blocked += in;
            }
    EXPECT_EQ(blocked, 4);
    n_astar_grid_set_rect_blocked(nullptr, 0, 0, 0, 1, 1, 1);
}

struct MapDel {
    // iso_map_free takes the address of a pointer. This is the address of the local parameter, so
    // the pointer held by the unique_ptr is not changed by the call.
    void operator()(ISO_MAP *m) const { iso_map_free(&m); }
};
using Map = std::unique_ptr<ISO_MAP, MapDel>;

std::string walk_rows(const ASTAR_GRID *g) {
    std::string s;
    for (int y = 0; y < g->height; y++) {
        if (y) s += "/";
        for (int x = 0; x < g->width; x++) s += g->walkable[x + y * g->width] ? '#' : '.';
    }
    return s;
}

TEST(Astar, IsoMapExport) {
    /* Heights and abilities of a 4 x 3 map:
     *   h: 0 0 1 0      a: 1 1 1 1
     *      0 2 0 0         1 3 1 0
     *      0 0 0 5         2 1 1 1 */
    Map m(iso_map_new(4, 3, 1, 9));
    const int h[12] = {0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 5};
    const int a[12] = {1, 1, 1, 1, 1, 3, 1, 0, 2, 1, 1, 1};
    for (int i = 0; i < 12; i++) {
        m->heightmap[i] = h[i];
        m->ability[i] = a[i];
    }
    struct Case {
        int diff, sx, sy;
        const char *walk;
    };
    // Abilities 0 and 3 close a cell even without a height limit (-1); ability 2 does not. A
    // difference of 1 lets in (2,0) at height 1, while (3,2) at height 5 opens with -1. At
    // difference 0 the diagonal into (3,0) passes between two closed cells, so the export does not
    // apply the corner rule of the path search. A start that is outside or closed gives a grid
    // without walkable cells, not a null result.
    const Case cases[] = {
        /* Equal heights only; (3,0) is reached diagonally from (2,1). */
        {0, 0, 0, "##.#/#.#./###."},
        {1, 0, 0, "####/#.#./###."},
        {-1, 0, 0, "####/#.#./####"},
        {-1, 5, 0, "..../..../...."},  /* start outside */
        {-1, 1, 1, "..../..../...."},  /* start on ability 3 */
        {-1, 3, 1, "..../..../...."},  /* start on ability 0 */
    };
    for (const Case &c : cases) {
        Grid g(iso_map_to_astar_grid(m.get(), c.diff, c.sx, c.sy));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->depth, 1);
        EXPECT_EQ(walk_rows(g.get()), c.walk) << c.diff << " " << c.sx << "," << c.sy;
        // The cost follows from the height alone and is filled in for closed cells too: height 5
        // gives 1500.
        for (int i = 0; i < 12; i++) EXPECT_EQ(g->cost[i], h[i] * 100 + 1000);
    }
    m->heightmap[0] = 30000000; /* x100 passes int */
    Grid big(iso_map_to_astar_grid(m.get(), -1, 0, 0));
    EXPECT_EQ(big->cost[0], INT_MAX);
    EXPECT_FALSE(iso_map_to_astar_grid(nullptr, 0, 0, 0));
}

} // namespace
