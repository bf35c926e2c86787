// The view's coordinate conversions and the hover picker over small height
// and segment grids: round trips, side faces (their borders included), raised
// segment tops, the gap between two segments, the flat mode's occlusion flag
// and the projection accessors before and after a map.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "map_meta.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"

namespace {

constexpr float kHw = 33.0f, kHh = 16.5f;

/* Heights and segments of a few tiles; everything else is flat ground. */
struct Grid {
    // Keyed by (x, y). A tile without an entry reads as height 0, and one missing from segs
    // reports no segments.
    std::map<std::pair<int, int>, int> heights;
    std::map<std::pair<int, int>, PickSegmentInfo> segs;
    int lookups = 0;

    // Spans are (bottom, top) pairs listed from the lowest up, at least one and no more than
    // PickSegmentInfo can hold. The last top also becomes the tile's height, so {0, 1}, {3, 4}
    // gives height 4 and the two callbacks agree.
    void segments(int x, int y, std::vector<std::pair<int, int>> spans) {
        PickSegmentInfo info{};
        info.count = static_cast<int>(spans.size());
        for (size_t i = 0; i < spans.size(); i++) {
            info.bottom[i] = spans[i].first;
            info.top[i] = spans[i].second;
        }
        segs[{x, y}] = info;
        heights[{x, y}] = spans.back().second;
    }
    static int height(float tx, float ty, void *ctx) {
        auto *g = static_cast<Grid *>(ctx);
        g->lookups++;
        // The casts drop the fraction, so a query at (5.5, 5.5) finds the entry for tile (5, 5).
        auto it = g->heights.find({static_cast<int>(tx), static_cast<int>(ty)});
        return it == g->heights.end() ? 0 : it->second;
    }
    static int segments_of(float tx, float ty, void *ctx, PickSegmentInfo *out) {
        auto *g = static_cast<Grid *>(ctx);
        auto it = g->segs.find({static_cast<int>(tx), static_cast<int>(ty)});
        // Returns 0 and leaves out untouched when the tile has no segments.
        if (it == g->segs.end()) return 0;
        *out = it->second;
        return 1;
    }
};

// Camera at the origin and zoom 1, so wx and wy are screen pixels. The grid is passed as the
// context of both callbacks.
PickResult pick(Grid &g, float wx, float wy, int mode = 0) {
    return resolve_hovered_tile(wx, wy, 0.0f, 0.0f, 1.0f, kHw, kHh, 66, 34, 16, mode, Grid::height, &g,
                                Grid::segments_of);
}

TEST(IsoPick, TileToScreenAndBackAtEveryZoomAndCamera) {
    const float zooms[] = {0.5f, 1.0f, 2.0f};
    const float cams[][2] = {{0, 0}, {-412.5f, 97.25f}, {1000.0f, -3000.0f}, {-17.0f, -5.5f}};
    for (float z : zooms)
        for (const auto &c : cams) {
            float sx = 0, sy = 0;
            iso_tile_to_screen(5, -2, c[0], c[1], z, kHw, kHh, &sx, &sy);
            // Starts from values no case expects, so an output that is never written fails the
            // checks.
            int tx = 99, ty = 99;
            iso_screen_to_tile(sx, sy, c[0], c[1], z, kHw, kHh, &tx, &ty);
            EXPECT_EQ(tx, 5) << "zoom " << z << " cam " << c[0];
            // The negative row matters: the point lies at -1.5, which must round down to -2, where
            // truncation would give -1.
            EXPECT_EQ(ty, -2) << "zoom " << z << " cam " << c[0];
            float fx = 0, fy = 0;
            iso_screen_to_tile_f(sx, sy, c[0], c[1], z, kHw, kHh, &fx, &fy);
            // The converted point is the middle of the tile, half a tile from each border, hence
            // 5.5 and -1.5.
            EXPECT_NEAR(fx, 5.5f, 1e-3f);
            EXPECT_NEAR(fy, -1.5f, 1e-3f);
        }
    /* a zero zoom leaves the outputs alone instead of dividing by it */
    int tx = 7, ty = 8;
    iso_screen_to_tile(10, 10, 0, 0, 0.0f, kHw, kHh, &tx, &ty);
    EXPECT_EQ(tx, 7);
    EXPECT_EQ(ty, 8);
    // The zoom is refused up front, so the null callbacks are acceptable here.
    EXPECT_EQ(resolve_hovered_tile(10, 10, 0, 0, 0.0f, kHw, kHh, 66, 34, 16, 0, nullptr, nullptr, nullptr).valid,
              0);
}

TEST(IsoPick, FlatGroundGivesTheBaseTile) {
    Grid g;
    // The sweep reaches negative tile coordinates as well. With no height anywhere there is no
    // face to hit, so the picker has to agree with the plain conversion at every point.
    for (float sx = -200; sx <= 200; sx += 37.5f)
        for (float sy = -100; sy <= 300; sy += 23.25f) {
            int tx = 0, ty = 0;
            iso_screen_to_tile(sx, sy, 0, 0, 1.0f, kHw, kHh, &tx, &ty);
            const PickResult r = pick(g, sx, sy);
            EXPECT_EQ(r.valid, 1);
            EXPECT_EQ(r.tx, tx);
            EXPECT_EQ(r.ty, ty);
            EXPECT_EQ(r.height, 0);
            EXPECT_EQ(r.hit_wall, 0);
            // Plain ground reports segment 0; -1 is what the gap between two segments gives
            // further down.
            EXPECT_EQ(r.segment_index, 0);
        }
}

TEST(IsoPick, PointInQuadCountsTheBorderForEitherWinding) {
    const IsoPoint a{0, 0}, b{10, 0}, c{10, 10}, d{0, 10};
    struct Case {
        IsoPoint p;
        // Covers the inside, an edge, a corner, another edge and two points outside, one of them
        // only half a unit off.
        int in;
    } cases[] = {{{5, 5}, 1}, {{10, 5}, 1}, {{0, 0}, 1}, {{5, 10}, 1}, {{10.5f, 5}, 0}, {{-1, -1}, 0}};
    for (const Case &k : cases) {
        EXPECT_EQ(point_in_quad(k.p, a, b, c, d), k.in) << k.p.x << "," << k.p.y;
        // Reversing the corners flips the sign of the edge cross products, so a test that accepts
        // one sign only would fail here.
        EXPECT_EQ(point_in_quad(k.p, d, c, b, a), k.in) << k.p.x << "," << k.p.y;
    }
}

/* Column of height 4 on (5, 5): its right face spans x 66..99, its top edge
 * runs from (99, 115.5) to (66, 132) and it hangs 66 px. */
TEST(IsoPick, RightFaceOfAColumnIsAWallHitBorderIncluded) {
    Grid g;
    g.heights[{5, 5}] = 4;
    // At x 82.5, halfway along the face, the top edge is at y 123.75 and the bottom edge 66 px
    // lower at 189.75; the middle is 156.75.
    const IsoPoint points[] = {{82.5f, 156.75f} /* middle */, {82.5f, 189.75f} /* on the bottom edge */};
    for (const IsoPoint &p : points) {
        const PickResult r = pick(g, p.x, p.y);
        // A wall hit is not a valid tile: the column is reported through the wall_owner fields
        // instead.
        EXPECT_EQ(r.valid, 0) << p.y;
        EXPECT_EQ(r.hit_wall, 1) << p.y;
        EXPECT_EQ(r.wall_face, 1) << p.y;
        EXPECT_EQ(r.wall_owner_tx, 5);
        EXPECT_EQ(r.wall_owner_ty, 5);
    }
    /* the left face mirrors it */
    const PickResult l = pick(g, 49.5f, 156.75f);
    // The faces meet at x 66, so 82.5 mirrors to 49.5.
    EXPECT_EQ(l.hit_wall, 1);
    EXPECT_EQ(l.wall_face, 2);
    /* its top is a raised tile at level 4 */
    const PickResult t = pick(g, 66.0f, 115.5f);
    // The middle of tile (5, 5) on the ground is (66, 181.5); four levels of 16.5 px raise it to y
    // 115.5.
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.tx, 5);
    EXPECT_EQ(t.ty, 5);
    EXPECT_EQ(t.height, 4);
}

TEST(IsoPick, RaisedSegmentTopAndTheGapBetweenSegments) {
    Grid floating;
    floating.segments(5, 5, {{2, 3}});
    // The top is at level 3, so the tile's middle moves from y 181.5 up by 49.5 to 132.
    const PickResult top = pick(floating, 66.0f, 132.0f);
    EXPECT_EQ(top.valid, 1);
    EXPECT_EQ(top.tx, 5);
    EXPECT_EQ(top.ty, 5);
    EXPECT_EQ(top.height, 3);
    EXPECT_EQ(top.segment_index, 0);

    /* segments 0..1 and 3..4; (95, 142.25) lies on the right side at height 2.5 */
    Grid two;
    two.segments(5, 5, {{0, 1}, {3, 4}});
    // At x 95 the right side meets the ground at y 183.5, and 183.5 - 2.5 * 16.5 = 142.25. Flat
    // ground there would be tile (4, 3), yet the gap still has to answer with the column's own
    // tile.
    const PickResult gap = pick(two, 95.0f, 142.25f);
    EXPECT_EQ(gap.valid, 1);
    EXPECT_EQ(gap.hit_wall, 0);
    EXPECT_EQ(gap.tx, 5);
    EXPECT_EQ(gap.ty, 5);
    EXPECT_EQ(gap.height, 0);
    EXPECT_EQ(gap.segment_index, -1);
    /* the upper segment's own face at height 3.5 is a wall of segment 1 */
    const PickResult upper = pick(two, 95.0f, 125.75f);
    // The same foot at y 183.5 less 3.5 * 16.5 gives 125.75, between levels 3 and 4.
    EXPECT_EQ(upper.hit_wall, 1);
    EXPECT_EQ(upper.segment_index, 1);
}

TEST(IsoPick, FlatModeReportsRaisedNeighboursAsOccluding) {
    Grid g;
    int bx = 0, by = 0;
    // The point is the upper corner of tile (5, 5)'s diamond, so the expected tile is taken from
    // the conversion itself.
    iso_screen_to_tile(66.0f, 165.0f, 0, 0, 1.0f, kHw, kHh, &bx, &by);
    PickResult r = pick(g, 66.0f, 165.0f, 1);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.occluded, 0);
    // The neighbour one step along x stands in front of the base tile on screen. Raising it must
    // set only the flag; the picked tile stays the same and no wall is reported.
    g.heights[{bx + 1, by}] = 1;
    r = pick(g, 66.0f, 165.0f, 1);
    EXPECT_EQ(r.tx, bx);
    EXPECT_EQ(r.ty, by);
    EXPECT_EQ(r.occluded, 1);
    EXPECT_EQ(r.hit_wall, 0);
    /* outside mode 1 the flag stays 0 */
    EXPECT_EQ(pick(g, 66.0f, 165.0f, 0).occluded, 0);
}

TEST(IsoPick, ProjectionIsUnsetBeforeAMap) {
    ASSERT_EQ(map_renderer_init(), 1);
    // Values no projection would give, to show that the failed call leaves both outputs alone.
    float hw = -1.0f, hh = -1.0f;
    EXPECT_EQ(map_renderer_get_projection(&hw, &hh), 0);
    EXPECT_EQ(hw, -1.0f);
    EXPECT_EQ(hh, -1.0f);
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(1.0f, 0.0f, 2.0f, &ix, &iy);
    // With no map set the conversion falls back to half sizes of 33 and 16.5.
    EXPECT_FLOAT_EQ(ix, 99.0f);          /* (1 - 0) * 33 + 66 */
    EXPECT_FLOAT_EQ(iy, 16.5f - 33.0f); /* (1 + 0) * 16.5 - 16.5 * 2 */
    // Null outputs must be accepted, both here and by map_renderer_get_projection below.
    map_renderer_world_to_iso(1.0f, 0.0f, 2.0f, nullptr, nullptr);

    MapMeta meta{};
    meta.chunk_grid_w = meta.chunk_grid_h = 1;
    ASSERT_EQ(map_renderer_set_meta(&meta), 1);
    EXPECT_EQ(map_renderer_get_projection(&hw, &hh), 1);
    EXPECT_GT(hw, 0.0f);
    EXPECT_GT(hh, 0.0f);
    EXPECT_EQ(map_renderer_get_projection(nullptr, nullptr), 1);
    map_renderer_world_to_iso(1.0f, 0.0f, 0.0f, &ix, &iy);
    // The x offset is two half widths, so (1 - 0) * hw + 2 * hw makes 3 * hw, now with the map's
    // own half width.
    EXPECT_FLOAT_EQ(ix, 3.0f * hw);
    EXPECT_FLOAT_EQ(iy, hh);
    map_renderer_shutdown();
}

} // namespace
