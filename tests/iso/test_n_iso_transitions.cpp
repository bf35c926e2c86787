/* Transition bit rules and corner heights: priority by terrain index, corner
 * suppression, height compatibility, neighbour edge rows and terrains out of
 * range. */
#include <gtest/gtest.h>

#include <vector>

#include "vaskoro/n_iso_engine.h"

namespace {
struct MapPtr {
    ISO_MAP *m;
    explicit MapPtr(ISO_MAP *map) : m(map) {}
    ~MapPtr() {
        if (m)
            iso_map_free(&m);
    }
    ISO_MAP *operator->() const { return m; }
    operator ISO_MAP *() const { return m; }
};

/* Full-rule bits of the centre of a 3 x 3 map. */
struct Bits {
    std::vector<int> edge, corner;
};
Bits full(ISO_MAP *map, int mx, int my) {
    Bits b{std::vector<int>(map->num_terrains, -7), std::vector<int>(map->num_terrains, -7)};
    iso_map_calc_transitions_full(map, mx, my, b.edge.data(), b.corner.data());
    return b;
}
} // namespace

TEST(IsoTransitions, HigherTerrainSpreadsOntoLower) {
    MapPtr map(iso_map_new(3, 3, 3, 4));
    iso_map_set_terrain(map, 0, 1, 1); /* sand W of the centre */
    Bits grass = full(map, 1, 1);
    EXPECT_EQ(grass.edge, (std::vector<int>{0, ISO_EDGE_W, 0}));
    EXPECT_EQ(grass.corner, (std::vector<int>{0, 0, 0}));
    /* Sand next to grass gets nothing; the words below its own are zeroed. */
    Bits sand = full(map, 0, 1);
    EXPECT_EQ(sand.edge, (std::vector<int>{0, 0, 0}));

    int e = -1, c = -1;
    iso_map_calc_transitions(map, 1, 1, &e, &c);
    EXPECT_EQ(e, ISO_EDGE_W);
    EXPECT_EQ(iso_map_should_transition(map, 0, 1, 1, 1), 1);
    EXPECT_EQ(iso_map_should_transition(map, 1, 1, 2, 2), 0);
}

TEST(IsoTransitions, CornerOnlyWhereNoEdgeBringsTheTerrain) {
    MapPtr map(iso_map_new(3, 3, 3, 4));
    iso_map_set_terrain(map, 0, 0, 2); /* NW */
    EXPECT_EQ(full(map, 1, 1).corner[2], ISO_CORNER_NW);
    iso_map_set_terrain(map, 0, 1, 2); /* W has it too */
    Bits b = full(map, 1, 1);
    EXPECT_EQ(b.edge[2], ISO_EDGE_W);
    EXPECT_EQ(b.corner[2], 0);
    iso_map_set_terrain(map, 0, 1, 0);
    iso_map_set_terrain(map, 1, 0, 2); /* N has it */
    EXPECT_EQ(full(map, 1, 1).corner[2], 0);
    iso_map_set_terrain(map, 2, 2, 1); /* SE of another terrain */
    EXPECT_EQ(full(map, 1, 1).corner[1], ISO_CORNER_SE);
}

TEST(IsoTransitions, HeightIncompatibleIgnoredEdgeRowsCount) {
    MapPtr map(iso_map_new(3, 3, 2, 4));
    iso_map_set_terrain(map, 0, 1, 1);
    iso_map_set_height(map, 0, 1, 1);
    EXPECT_EQ(full(map, 1, 1).edge[1], 0);
    map->smooth_height = 1; /* within the slope limit now */
    EXPECT_EQ(full(map, 1, 1).edge[1], ISO_EDGE_W);
    EXPECT_EQ(iso_map_should_transition_smooth(map, 0, 1, 1, 1), 1);
    map->smooth_height = 0;
    EXPECT_EQ(iso_map_should_transition_smooth(map, 0, 1, 1, 1), 0);

    int north_t[3] = {0, 1, 0}, north_h[3] = {0, 0, 0};
    map->neighbor_terrains_north = north_t;
    map->neighbor_heights_north = north_h;
    EXPECT_EQ(full(map, 1, 0).edge[1], ISO_EDGE_N);
    north_h[1] = 3;
    EXPECT_EQ(full(map, 1, 0).edge[1], 0);
}

TEST(IsoTransitions, OutOfRangeCellTerrainIsClamped) {
    MapPtr map(iso_map_new(3, 3, 3, 4));
    iso_map_set_terrain(map, 0, 1, 2);
    iso_map_set_terrain(map, 1, 1, -3); /* reads as 0: terrain 2 spreads */
    EXPECT_EQ(full(map, 1, 1).edge, (std::vector<int>{0, 0, ISO_EDGE_W}));
    iso_map_set_terrain(map, 1, 1, 99); /* reads as the last: nothing above it */
    EXPECT_EQ(full(map, 1, 1).edge, (std::vector<int>{0, 0, 0}));
    map->num_terrains = 0; /* no words to write at all */
    int none = 5;
    iso_map_calc_transitions_full(map, 1, 1, &none, &none);
    EXPECT_EQ(none, 5);
}

TEST(IsoTransitions, CornerHeights) {
    MapPtr map(iso_map_new(3, 3, 1, 8));
    map->smooth_height = 1;
    iso_map_set_height(map, 1, 1, 1);
    iso_map_set_height(map, 0, 1, 5); /* W: a cliff, counts as 1 */
    iso_map_set_height(map, 1, 0, 2); /* N: a slope, counts */
    float n, e, s, w;
    iso_map_smooth_corner_heights(map, 1, 1, &n, &e, &s, &w);
    /* N corner: cell 1, W 1 (cliff), N 2, NW 0. */
    EXPECT_FLOAT_EQ(n, (1 + 1 + 2 + 0) / 4.0f);
    /* W corner: cell 1, W 1 (cliff), S 0, SW 0. */
    EXPECT_FLOAT_EQ(w, 0.5f);
    iso_map_corner_heights(map, 1, 1, &n, &e, &s, &w);
    EXPECT_FLOAT_EQ(n, (1 + 5 + 2 + 0) / 4.0f);
    EXPECT_FLOAT_EQ(e, (1 + 2) / 4.0f);

    /* Surrounded by cliffs, a cell stays flat at its own height. */
    MapPtr pit(iso_map_new(3, 3, 1, 8));
    pit->smooth_height = 1;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            iso_map_set_height(pit, x, y, 5);
    iso_map_set_height(pit, 1, 1, 1);
    iso_map_smooth_corner_heights(pit, 1, 1, &n, &e, &s, &w);
    EXPECT_EQ((std::vector<float>{n, e, s, w}), (std::vector<float>{1, 1, 1, 1}));
}
