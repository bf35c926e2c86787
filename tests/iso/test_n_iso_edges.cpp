/* Visible edges and wall face heights of raised cells and floating
 * segments, including the neighbour edge rows beyond the map. */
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
    // Lets the wrapper be passed straight to the iso_map calls; fields are reached through m.
    operator ISO_MAP *() const { return m; }
};

void fill(ISO_MAP *map, int h) {
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++)
            iso_map_set_height(map, x, y, h);
}

// Flattens the flags in the order NW, NE, SE, SW, underside, so one comparison covers the five.
// The neighbor_top values are left out and need their own checks.
std::vector<int> edges(const ISO_VISIBLE_EDGES &v) {
    return {v.draw_nw, v.draw_ne, v.draw_se, v.draw_sw, v.draw_underside};
}
} // namespace

TEST(IsoEdges, ColumnAmongEqualNeighboursHasNoEdge) {
    MapPtr map(iso_map_new(3, 3, 1, 8));
    fill(map, 3);
    EXPECT_EQ(edges(iso_map_get_visible_edges(map, 1, 1)), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(edges(iso_map_get_visible_edges_segment(map, 1, 1, 0)),
              (std::vector<int>{0, 0, 0, 0, 0}));
    // The neighbour at x + 1 lies behind the SE face: at height 1 against 3 it uncovers that face
    // and no other.
    iso_map_set_height(map, 2, 1, 1);
    EXPECT_EQ(edges(iso_map_get_visible_edges(map, 1, 1)), (std::vector<int>{0, 0, 1, 0, 0}));
    // A cell of height 0 has no wall to show, even beside neighbours that are taller.
    iso_map_set_height(map, 1, 1, 0);
    EXPECT_EQ(edges(iso_map_get_visible_edges(map, 1, 1)), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST(IsoEdges, FloatingSegmentUnderside) {
    MapPtr map(iso_map_new(3, 3, 1, 8));
    const ISO_TILE_SEGMENT seg{2, 3, -1, -1};
    ASSERT_TRUE(iso_map_set_segments(map, 1, 1, &seg, 1));
    EXPECT_EQ(iso_map_get_visible_edges_segment(map, 1, 1, 0).draw_underside, 1);
    // The centre is skipped so that its segment keeps the height set_segments gave it. Neighbours
    // of height 2 just reach the segment's bottom at 2, which is enough to hide the underside.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            if (x != 1 || y != 1)
                iso_map_set_height(map, x, y, 2);
    const ISO_VISIBLE_EDGES v = iso_map_get_visible_edges_segment(map, 1, 1, 0);
    EXPECT_EQ(v.draw_underside, 0);
    EXPECT_EQ(v.neighbor_top_se, 2);
}

TEST(IsoEdges, EdgeRowsBeyondTheMap) {
    MapPtr map(iso_map_new(2, 2, 1, 8));
    fill(map, 2);
    /* No rows installed: the outer edges show. */
    EXPECT_EQ(edges(iso_map_get_visible_edges(map, 0, 0)), (std::vector<int>{1, 1, 0, 0, 0}));
    // The map reads these arrays through the pointers and does not own them: they live on the
    // stack, and freeing the map must leave them alone.
    int west[2] = {2, 2}, north[2] = {0, 0};
    map.m->neighbor_heights_west = west;
    map.m->neighbor_heights_north = north;
    const ISO_VISIBLE_EDGES plain = iso_map_get_visible_edges(map, 0, 0);
    EXPECT_EQ(plain.draw_nw, 0);
    EXPECT_EQ(plain.draw_ne, 1);
    /* A row value of 0 is a missing neighbour: visible and not reaching. */
    const ISO_TILE_SEGMENT seg{1, 2, -1, -1};
    // The segment starts at 1. West, SE and SW neighbours stand at 2, so the missing north one
    // alone keeps the underside visible.
    ASSERT_TRUE(iso_map_set_segments(map, 0, 0, &seg, 1));
    const ISO_VISIBLE_EDGES v = iso_map_get_visible_edges_segment(map, 0, 0, 0);
    EXPECT_EQ(v.draw_ne, 1);
    EXPECT_EQ(v.neighbor_top_ne, 0);
    EXPECT_EQ(v.draw_underside, 1);
    // Changing the array is enough, with no reinstall: height 1 now reaches the bottom at 1.
    north[0] = 1;
    EXPECT_EQ(iso_map_get_visible_edges_segment(map, 0, 0, 0).draw_underside, 0);
}

TEST(IsoEdges, FaceHeights) {
    MapPtr map(iso_map_new(3, 3, 1, 8));
    iso_map_set_height(map, 1, 1, 4);
    iso_map_set_height(map, 2, 1, 4); /* E */
    iso_map_set_height(map, 2, 2, 1); /* SE */
    // A face runs from top down to the lower of its two front cells, but not below bottom. For 0
    // to 4, SE is 4 - min(4, 1) = 3 and SW is 4 - min(0, 1) = 4. For 2 to 5, both stop at 2 and
    // give 3.
    struct Case {
        int bottom, top, se, sw;
    } cases[] = {{0, 4, 3, 4}, {2, 5, 3, 3}};
    for (const Case &c : cases) {
        int se = -1, sw = -1;
        _iso_segment_face_heights(map, 1, 1, c.bottom, c.top, &se, &sw);
        EXPECT_EQ(se, c.se);
        EXPECT_EQ(sw, c.sw);
    }
    /* Both in front as tall: min gives 0, so each alone is tried. */
    iso_map_set_height(map, 2, 2, 4);
    iso_map_set_height(map, 1, 2, 2);
    int se, sw;
    // SE stays 0 because both of its front cells stand at 4; SW drops to the cell of height 2, so
    // 4 - 2 = 2.
    _iso_segment_face_heights(map, 1, 1, 0, 4, &se, &sw);
    EXPECT_EQ(se, 0);
    EXPECT_EQ(sw, 2);
}
