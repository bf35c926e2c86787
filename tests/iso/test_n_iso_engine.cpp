/* Iso map model: defaults, projection presets and easing, cell and segment
 * rules, the depth order and its underside flags, and size refusal. */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_iso_engine.h"

namespace {

// Frees the map when the test scope ends, including after a failed ASSERT. Each object frees the
// pointer it holds, so do not copy it. Row arrays declared after it are gone by then, so
// iso_map_free must not touch them.
struct MapPtr {
    ISO_MAP *m;
    explicit MapPtr(ISO_MAP *map) : m(map) {}
    ~MapPtr() {
        if (m) iso_map_free(&m);
    }
    ISO_MAP *operator->() const { return m; }
    operator ISO_MAP *() const { return m; }
};

// The wanted values come in the order mx, my, seg_idx, bottom, top, underside. Comparing whole
// vectors makes a failure print the complete entry.
void expect_entry(const ISO_DRAW_ENTRY &e, std::vector<int> want) {
    EXPECT_EQ((std::vector<int>{e.mx, e.my, e.seg_idx, e.bottom, e.top, e.underside}), want);
}

// A cleared slot is not plain zero bytes: the span is 0 to 0, but both tile fields must read -1.
void expect_empty_slot(const ISO_TILE_SEGMENT &s) {
    EXPECT_EQ(s.bottom, 0);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.upper_tile, -1);
    EXPECT_EQ(s.lower_tile, -1);
}

} // namespace

TEST(IsoMap, NewOneByOneHasDefaultsAndOneDrawEntry) {
    MapPtr map(iso_map_new(1, 1, 4, 16));
    ASSERT_NE(map.m, nullptr);
    EXPECT_EQ(iso_map_get_ability(map, 0, 0), 1);
    EXPECT_EQ(iso_map_get_terrain(map, 0, 0), 0);
    EXPECT_EQ(iso_map_get_height(map, 0, 0), 0);
    EXPECT_EQ(map->overlay[0], 0);
    // The segment layer is not allocated with the map; it appears once iso_map_set_segments has
    // stored something.
    EXPECT_EQ(map->segments, nullptr);
    EXPECT_EQ(map->hover_mx, -1);
    EXPECT_EQ(map->hover_my, -1);
    EXPECT_EQ(map->ambient_r, 1.0f);
    EXPECT_EQ(map->ambient_g, 1.0f);
    EXPECT_EQ(map->ambient_b, 1.0f);
    EXPECT_EQ(map->smooth_height, 0);
    EXPECT_EQ(map->smooth_slope_max, 1);
    // A new map starts dirty and without a cached order, so nothing can mistake the missing cache
    // for a current one.
    EXPECT_EQ(map->draw_order_dirty, 1);
    EXPECT_EQ(map->cached_draw_order, nullptr);
    EXPECT_EQ(map->cached_draw_order_cap, 0);

    ISO_DRAW_ENTRY out[4];
    // A flat cell still yields an entry, with bottom and top both 0; without it, ground at height
    // 0 would be absent from the order.
    ASSERT_EQ(iso_map_build_draw_order(map, out, 4), 1);
    expect_entry(out[0], {0, 0, 0, 0, 0, 0});
}

TEST(IsoMap, DefaultProjectionUsesStoredClassicFactor) {
    MapPtr map(iso_map_new(2, 2, 1, 8));
    ASSERT_NE(map.m, nullptr);
    const float expected = 32.0f * 0.49999893f;
    EXPECT_EQ(map->proj.half_w, 32.0f);
    EXPECT_EQ(map->proj.half_h, expected);
    EXPECT_EQ(map->proj.tile_lift, expected);
    // Guards the stored factor against being replaced by a live tan(). The two differ by little
    // more than a millionth here, which the 1e-4 tolerance in ProjectionPresets would not notice,
    // so the comparison has to be exact.
    EXPECT_NE(map->proj.half_h, (float)(32.0 * std::tan(26.565 * M_PI / 180.0)));
    EXPECT_EQ(map->proj.angle_deg, 26.565f);
    EXPECT_EQ(map->proj.target_angle, 26.565f);
    EXPECT_EQ(map->proj.lerp_speed, 3.0f);
}

TEST(IsoMap, ProjectionPresets) {
    MapPtr map(iso_map_new(1, 1, 1, 8));
    ASSERT_NE(map.m, nullptr);
    // A 66-pixel tile gives half_w 33, which differs from the default 32 and so proves that the
    // width argument is used. Presets 7 and -1 fall back to the classic angle and factor but
    // report their name as "Unknown".
    struct Case {
        int preset;
        float angle;
        float half_h; /* for 66-pixel tiles */
        const char *name;
    } cases[] = {
        {ISO_PROJ_CLASSIC, 26.565f, 33.0f * 0.49999893f, "Classic 2:1"},
        {ISO_PROJ_ISOMETRIC, 30.0f, 33.0f * 0.57735027f, "True Isometric"},
        {ISO_PROJ_MILITARY, 45.0f, 33.0f, "Military"},
        {ISO_PROJ_STAGGERED, 18.43f, (float)(33.0 * std::tan(18.43 * M_PI / 180.0)), "Staggered"},
        {7, 26.565f, 33.0f * 0.49999893f, "Unknown"},
        {-1, 26.565f, 33.0f * 0.49999893f, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A value other than the default shows that iso_map_set_projection puts the easing speed
        // back to 3.
        map->proj.lerp_speed = 9.0f;
        iso_map_set_projection(map, c.preset, 66.0f);
        EXPECT_EQ(map->proj.half_w, 33.0f);
        EXPECT_NEAR(map->proj.half_h, c.half_h, 1e-4);
        EXPECT_EQ(map->proj.tile_lift, map->proj.half_h);
        EXPECT_EQ(map->proj.angle_deg, c.angle);
        EXPECT_EQ(map->proj.target_angle, c.angle);
        EXPECT_EQ(map->proj.lerp_speed, 3.0f);
        EXPECT_STREQ(iso_projection_name(c.preset), c.name);

        // Setting a target moves target_angle alone; the current angle stays until
        // iso_map_lerp_projection is called. An unknown preset such as 42 aims at the classic
        // angle.
        iso_map_set_projection_target(map, ISO_PROJ_MILITARY);
        EXPECT_EQ(map->proj.target_angle, 45.0f);
        EXPECT_EQ(map->proj.angle_deg, c.angle);
        iso_map_set_projection_target(map, 42);
        EXPECT_EQ(map->proj.target_angle, 26.565f);
    }
    /* Classic and unknown must match exactly: both use the stored factor. */
    iso_map_set_projection(map, 99, 64.0f);
    EXPECT_EQ(map->proj.half_h, 32.0f * 0.49999893f);
}

TEST(IsoMap, LerpProjectionMovesThenSnaps) {
    MapPtr map(iso_map_new(1, 1, 1, 8));
    ASSERT_NE(map.m, nullptr);
    iso_map_set_projection_target(map, ISO_PROJ_MILITARY);
    iso_map_lerp_projection(map, 0.1f);
    // The step is linear in speed * dt: (45 - 26.565) * 3 * 0.1 = 5.53 degrees, which brings the
    // angle to about 32.1. An exponential ease would cover less and fail here.
    EXPECT_NEAR(map->proj.angle_deg - 26.565f, 5.53f, 0.001f);
    const double rad = map->proj.angle_deg * M_PI / 180.0;
    EXPECT_NEAR(map->proj.half_h, 32.0 * std::tan(rad), 1e-3);
    EXPECT_EQ(map->proj.half_w, 32.0f);
    EXPECT_EQ(map->proj.tile_lift, 32.0f * 0.49999893f); /* left alone */

    // 0.009 degrees away is within the snap distance, so the angle must become exactly 45. Easing
    // alone would leave about 0.0063 degrees and keep approaching without arriving.
    map->proj.angle_deg = 45.0f - 0.009f;
    iso_map_lerp_projection(map, 0.1f);
    EXPECT_EQ(map->proj.angle_deg, 45.0f);
    EXPECT_NEAR(map->proj.half_h, 32.0f, 1e-4);

    /* Just outside the snap distance it still eases. */
    map->proj.angle_deg = 45.0f - 0.02f;
    iso_map_lerp_projection(map, 0.1f);
    EXPECT_LT(map->proj.angle_deg, 45.0f);
}

TEST(IsoMap, LerpProjectionClampsHalfHeight) {
    MapPtr map(iso_map_new(1, 1, 1, 8));
    ASSERT_NE(map.m, nullptr);
    map->proj.angle_deg = 80.0f; /* tan 80 = 5.67: clamped to 2 * half_w */
    // With angle and target equal there is nothing to ease, yet half_h must still be recomputed
    // and clamped: 32 * 5.67 is about 181, cut to 64.
    map->proj.target_angle = 80.0f;
    iso_map_lerp_projection(map, 0.1f);
    EXPECT_EQ(map->proj.half_h, 64.0f);
    map->proj.angle_deg = 2.0f; /* 32 * tan 2 = 1.1: raised to 8 */
    map->proj.target_angle = 2.0f;
    iso_map_lerp_projection(map, 0.1f);
    EXPECT_EQ(map->proj.half_h, 8.0f);
}

TEST(IsoMap, CustomProjectionDerivesAngle) {
    MapPtr map(iso_map_new(1, 1, 1, 8));
    ASSERT_NE(map.m, nullptr);
    // Unequal half_h and tile_lift show that the lift is taken as given, not derived from the
    // height as the presets do. The target follows the derived angle, so a later lerp has no
    // distance to cover.
    iso_map_set_projection_custom(map, 40.0f, 40.0f, 12.0f);
    EXPECT_EQ(map->proj.half_w, 40.0f);
    EXPECT_EQ(map->proj.half_h, 40.0f);
    EXPECT_EQ(map->proj.tile_lift, 12.0f);
    EXPECT_NEAR(map->proj.angle_deg, 45.0f, 1e-5);
    EXPECT_EQ(map->proj.target_angle, map->proj.angle_deg);

    /* The angle is atan(half_h / half_w): a mirrored (negative) width gives a
     * negative angle, not one in the other half-plane; a zero width stays
     * defined. */
    const struct {
        // The first row tells atan from atan2: 16 / -32 gives -26.565, where atan2(16, -32) would
        // give about 153.435. The zero-width rows take the sign of half_h, and 0 by 0 gives 0.
        float half_w, half_h, angle;
    } rows[] = {{-32.0f, 16.0f, -26.565051f}, {32.0f, -16.0f, -26.565051f},
                {0.0f, 16.0f, 90.0f},         {0.0f, -16.0f, -90.0f},
                {0.0f, 0.0f, 0.0f}};
    for (const auto &r : rows) {
        iso_map_set_projection_custom(map, r.half_w, r.half_h, 1.0f);
        EXPECT_NEAR(map->proj.angle_deg, r.angle, 1e-4) << r.half_w << " x " << r.half_h;
        EXPECT_EQ(map->proj.target_angle, map->proj.angle_deg);
    }
}

TEST(IsoMap, CellAccessorsRangeAndClamp) {
    MapPtr map(iso_map_new(3, 2, 4, 16));
    ASSERT_NE(map.m, nullptr);
    // The plain height setter clamps to the range 0 to max_height, here 16, so -5 is stored as 0
    // and 26 as 16.
    iso_map_set_height(map, 1, 1, -5);
    EXPECT_EQ(iso_map_get_height(map, 1, 1), 0);
    iso_map_set_height(map, 1, 1, 16 + 10);
    EXPECT_EQ(iso_map_get_height(map, 1, 1), 16);
    iso_map_set_height(map, 2, 0, 7);
    EXPECT_EQ(map->heightmap[2], 7); /* row-major: mx + my * width */

    iso_map_set_terrain(map, 2, 1, 99); /* stored unchanged, even past num_terrains */
    EXPECT_EQ(iso_map_get_terrain(map, 2, 1), 99);
    EXPECT_EQ(map->terrain[2 + 1 * 3], 99);
    iso_map_set_ability(map, 0, 1, 3);
    EXPECT_EQ(iso_map_get_ability(map, 0, 1), 3);

    // Each axis needs its own check. With width 3, (3, 0) would compute index 3, which is the
    // valid cell (0, 1), so testing the index alone would let the write through. The INT_MIN and
    // INT_MAX pair must be turned away before any index arithmetic can overflow.
    const int outside[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT_MIN, INT_MAX}};
    for (const auto &o : outside) {
        SCOPED_TRACE(std::to_string(o[0]) + "," + std::to_string(o[1]));
        iso_map_set_terrain(map, o[0], o[1], 5);
        iso_map_set_height(map, o[0], o[1], 5);
        iso_map_set_ability(map, o[0], o[1], 5);
        EXPECT_EQ(iso_map_get_terrain(map, o[0], o[1]), 0);
        EXPECT_EQ(iso_map_get_height(map, o[0], o[1]), 0);
        // Outside cells read ability 0, although a new cell inside the map starts at 1.
        EXPECT_EQ(iso_map_get_ability(map, o[0], o[1]), 0);
    }
    /* Nothing inside changed through the outside writes. */
    int sum = 0;
    // The 99 written to (2, 1) is the one nonzero terrain value, so a stray 5 in any of the six
    // cells would change the sum.
    for (int i = 0; i < 6; i++) sum += map->terrain[i];
    EXPECT_EQ(sum, 99);
}

TEST(IsoMap, SetSegmentsRefusesBadInputAndChangesNothing) {
    MapPtr map(iso_map_new(2, 2, 4, 16));
    ASSERT_NE(map.m, nullptr);
    // The second segment starts exactly where the first ends, at 3: touching spans are allowed,
    // overlapping ones are not.
    const ISO_TILE_SEGMENT good[2] = {{0, 3, 1, 2}, {3, 5, -1, -1}};
    ASSERT_TRUE(iso_map_set_segments(map, 1, 1, good, 2));
    // The successful store above marked the order dirty. Clearing the flag lets the loop detect a
    // refused call that sets it again.
    map->draw_order_dirty = 0;

    // Each row breaks one rule: a second bottom of 2 under a first top of 3, a span whose top is
    // not above its bottom, a count outside 0 to 2, or a cell off the 2 by 2 map. In "count 3" the
    // two listed spans are valid, so the count itself must cause the refusal.
    struct Case {
        const char *name;
        int mx, my, count;
        ISO_TILE_SEGMENT segs[2];
    } cases[] = {
        {"second below first top", 1, 1, 2, {{0, 3, -1, -1}, {2, 5, -1, -1}}},
        {"first empty span", 1, 1, 1, {{3, 3, -1, -1}, {}}},
        {"first inverted", 1, 1, 1, {{4, 1, -1, -1}, {}}},
        {"second empty span", 1, 1, 2, {{0, 3, -1, -1}, {4, 4, -1, -1}}},
        {"count 3", 1, 1, 3, {{0, 1, -1, -1}, {2, 3, -1, -1}}},
        {"count -1", 1, 1, -1, {}},
        {"outside x", 2, 0, 1, {{0, 1, -1, -1}, {}}},
        {"outside y", 0, -1, 1, {{0, 1, -1, -1}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(iso_map_set_segments(map, c.mx, c.my, c.segs, c.count));
        // The stored cell (1, 1) is read back after each refusal. Validation therefore has to
        // finish before the first write, or an invalid second segment would leave the first one
        // replaced.
        const ISO_TILE_SEGMENTS *s = iso_map_get_segments(map, 1, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->count, 2);
        EXPECT_EQ(s->segs[0].top, 3);
        EXPECT_EQ(s->segs[0].upper_tile, 1);
        EXPECT_EQ(s->segs[1].bottom, 3);
        EXPECT_EQ(iso_map_get_height(map, 1, 1), 5);
        EXPECT_EQ(map->draw_order_dirty, 0);
    }
    LogCapture cap;
    // NULL segments are refused because the count is 1; with count 0 the same pointer is accepted,
    // as the next test shows.
    EXPECT_FALSE(iso_map_set_segments(map, 0, 0, nullptr, 1));
    EXPECT_TRUE(cap.contains("if( !(segs) ) assert"));
}

TEST(IsoMap, SetSegmentsStoresAndSetsHeightUnclamped) {
    MapPtr map(iso_map_new(2, 2, 4, 4));
    ASSERT_NE(map.m, nullptr);
    EXPECT_EQ(iso_map_get_segments(map, 0, 0), nullptr); /* no layer yet */
    // The tile values 7 to 9 lie beyond the 4 terrains of this map and are still stored as given.
    const ISO_TILE_SEGMENT segs[2] = {{0, 3, 7, 8}, {3, 5, 9, -1}};
    map->draw_order_dirty = 0;
    ASSERT_TRUE(iso_map_set_segments(map, 1, 0, segs, 2));
    EXPECT_EQ(map->draw_order_dirty, 1);
    // The height becomes the top of the highest segment. iso_map_set_height would have cut this 5
    // down to 4.
    EXPECT_EQ(iso_map_get_height(map, 1, 0), 5); /* above max_height 4: not clamped */
    // This pointer is read again after the later calls, so replacing a cell's segments must update
    // the layer in place and not move it.
    const ISO_TILE_SEGMENTS *s = iso_map_get_segments(map, 1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->segs[0].upper_tile, 7);
    EXPECT_EQ(s->segs[0].lower_tile, 8);
    EXPECT_EQ(s->segs[1].upper_tile, 9);
    EXPECT_EQ(iso_map_get_segments(map, 2, 0), nullptr);

    /* One segment: the unused slot is cleared. */
    const ISO_TILE_SEGMENT one = {2, 6, 1, 1};
    ASSERT_TRUE(iso_map_set_segments(map, 1, 0, &one, 1));
    // The height is the segment's top, 6, not its thickness of 4.
    EXPECT_EQ(iso_map_get_height(map, 1, 0), 6);
    expect_empty_slot(s->segs[1]);

    /* Count 0 clears both slots and the height; segs may be NULL. */
    map->draw_order_dirty = 0;
    // Emptying the cell changes what is drawn, so this call must mark the order dirty just as
    // storing segments does.
    ASSERT_TRUE(iso_map_set_segments(map, 1, 0, nullptr, 0));
    EXPECT_EQ(s->count, 0);
    expect_empty_slot(s->segs[0]);
    expect_empty_slot(s->segs[1]);
    EXPECT_EQ(iso_map_get_height(map, 1, 0), 0);
    EXPECT_EQ(map->draw_order_dirty, 1);
}

TEST(IsoMap, DrawOrderSortsByDiagonalBottomRowColumn) {
    MapPtr map(iso_map_new(3, 3, 4, 16));
    ASSERT_NE(map.m, nullptr);
    iso_map_set_height(map, 2, 0, 4);
    iso_map_set_height(map, 0, 2, 2);
    /* (1,1): ground segment and a floating one with a gap below it. */
    const ISO_TILE_SEGMENT floating[2] = {{0, 2, -1, -1}, {5, 7, -1, -1}};
    ASSERT_TRUE(iso_map_set_segments(map, 1, 1, floating, 2));
    /* (2,1): a bridge starting above ground, a second directly on top. */
    const ISO_TILE_SEGMENT stacked[2] = {{1, 3, -1, -1}, {3, 4, -1, -1}};
    ASSERT_TRUE(iso_map_set_segments(map, 2, 1, stacked, 2));
    /* (0,1): a single segment raised off the ground. */
    const ISO_TILE_SEGMENT raised = {2, 3, -1, -1};
    ASSERT_TRUE(iso_map_set_segments(map, 0, 1, &raised, 1));

    // Two entries per cell is the upper bound, so 9 cells need 18 slots. Here seven cells give one
    // entry and two give two, which makes 11.
    ISO_DRAW_ENTRY out[18];
    ASSERT_EQ(iso_map_build_draw_order(map, out, 18), 11);
    // The order goes by mx + my, then bottom, then my. On diagonal 3, (1, 2) with bottom 0
    // precedes (2, 1) with bottom 1 although its row is higher, so bottom outranks row. A segment
    // gets the underside flag when its bottom is above 0 and does not rest on the top of the one
    // below.
    const std::vector<std::vector<int>> want = {
        {0, 0, 0, 0, 0, 0},                     /* diagonal 0 */
        {1, 0, 0, 0, 0, 0},                     /* diagonal 1: bottom 0 before 2 */
        {0, 1, 0, 2, 3, 1},
        {2, 0, 0, 0, 4, 0},                     /* diagonal 2, bottom 0: my 0 < 1 < 2 */
        {1, 1, 0, 0, 2, 0},
        {0, 2, 0, 0, 2, 0},
        {1, 1, 1, 5, 7, 1},                     /* gap above segment 0: underside */
        {1, 2, 0, 0, 0, 0},                     /* diagonal 3 */
        {2, 1, 0, 1, 3, 1},
        {2, 1, 1, 3, 4, 0},                     /* sits on segment 0: no underside */
        {2, 2, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        expect_entry(out[i], want[i]);
    }
}

TEST(IsoMap, DrawOrderStopsAtMaxEntries) {
    MapPtr map(iso_map_new(4, 4, 1, 8));
    ASSERT_NE(map.m, nullptr);
    ISO_DRAW_ENTRY out[3];
    // The limit applies while cells are collected, before sorting, so a short buffer does not hold
    // the start of the full order. Cell (0, 1) on diagonal 1 would come before (2, 0) on diagonal
    // 2, but the walk has not reached it.
    ASSERT_EQ(iso_map_build_draw_order(map, out, 3), 3);
    /* The first three cells walked (row 0), then sorted. */
    expect_entry(out[0], {0, 0, 0, 0, 0, 0});
    expect_entry(out[1], {1, 0, 0, 0, 0, 0});
    expect_entry(out[2], {2, 0, 0, 0, 0, 0});
    // A capacity of 0 or less returns 0, and the negative value must not be taken for a large
    // unsigned size.
    EXPECT_EQ(iso_map_build_draw_order(map, out, 0), 0);
    EXPECT_EQ(iso_map_build_draw_order(map, out, -4), 0);
}

TEST(IsoMap, NeighbourRowsAndCoverage) {
    MapPtr map(iso_map_new(2, 3, 4, 16));
    ASSERT_NE(map.m, nullptr);
    // West and east rows are indexed by my and need one entry per map row; north and south are
    // indexed by mx and need one per column. The values are distinct, so reading the wrong row or
    // index shows up.
    int west[3] = {11, 12, 13}, east[3] = {21, 22, 23}, north[2] = {31, 32}, south[2] = {41, 42};
    int tw[3] = {1, 2, 3};
    map->neighbor_heights_west = west;
    map->neighbor_heights_east = east;
    map->neighbor_heights_north = north;
    map->neighbor_heights_south = south;
    map->neighbor_terrains_west = tw;
    iso_map_set_height(map, 1, 2, 9);
    iso_map_set_terrain(map, 1, 2, 3);

    EXPECT_EQ(_neighbor_height_at(map, 1, 2), 9);
    // One step out on a single axis selects a row: (-1, 2) reads west[2] = 13, while (1, -1) reads
    // north[1] = 32. Corners and cells two steps out belong to no row and give 0.
    EXPECT_EQ(_neighbor_height_at(map, -1, 2), 13);
    EXPECT_EQ(_neighbor_height_at(map, 2, 0), 21);
    EXPECT_EQ(_neighbor_height_at(map, 1, -1), 32);
    EXPECT_EQ(_neighbor_height_at(map, 0, 3), 41);
    EXPECT_EQ(_neighbor_height_at(map, -1, -1), 0); /* corner */
    EXPECT_EQ(_neighbor_height_at(map, -2, 0), 0);  /* two steps out */
    EXPECT_EQ(_neighbor_height_at(map, 3, 1), 0);
    EXPECT_EQ(_neighbor_terrain_at(map, 1, 2), 3);
    EXPECT_EQ(_neighbor_terrain_at(map, -1, 1), 2);
    // Terrain rows are independent of height rows: an installed east height row does not supply a
    // terrain.
    EXPECT_EQ(_neighbor_terrain_at(map, 2, 1), 0); /* east terrain row not installed */

    /* Plain cell of height 9: solid above z while z + 1 < 9. */
    EXPECT_EQ(_tile_covers_height(map, 1, 2, 7), 1);
    EXPECT_EQ(_tile_covers_height(map, 1, 2, 8), 0);
    EXPECT_EQ(_tile_covers_height(map, 5, 2, 0), 0);
    // The same rule holds within each segment, bottom <= z and z + 1 < top. For 0 to 2, z = 0 is
    // covered and z = 1 is not; for 5 to 9, coverage begins at 5.
    const ISO_TILE_SEGMENT segs[2] = {{0, 2, -1, -1}, {5, 9, -1, -1}};
    ASSERT_TRUE(iso_map_set_segments(map, 0, 0, segs, 2));
    EXPECT_EQ(_tile_covers_height(map, 0, 0, 0), 1);
    EXPECT_EQ(_tile_covers_height(map, 0, 0, 1), 0);
    EXPECT_EQ(_tile_covers_height(map, 0, 0, 3), 0); /* in the gap */
    EXPECT_EQ(_tile_covers_height(map, 0, 0, 5), 1);
    EXPECT_EQ(_tile_covers_height(map, 0, 0, 4), 0); /* below segment 1's bottom */
    // z + 1 does not fit in an int here, and a wrapped negative value would wrongly compare as
    // below the top.
    EXPECT_EQ(_tile_covers_height(map, 1, 2, INT_MAX), 0);
}

TEST(IsoMap, NewRefusesBadAndOverflowingSizes) {
    LogCapture cap;
    EXPECT_EQ(iso_map_new(0, 4, 1, 8), nullptr);
    EXPECT_TRUE(cap.contains("if( !(width > 0) ) assert"));
    EXPECT_EQ(iso_map_new(4, -1, 1, 8), nullptr);
    EXPECT_TRUE(cap.contains("if( !(height > 0) ) assert"));

    /* Cell counts whose draw cache (2 entries per cell) or index leaves int
     * are refused before any allocation, with the allocation message. */
    const int sizes[][2] = {{INT_MAX, INT_MAX}, {65536, 65536}, {46341, 46341}, {40000, 40000}};
    for (const auto &s : sizes) {
        // Cleared for each size, so a message from the previous one cannot satisfy the checks
        // below.
        cap.clear();
        EXPECT_EQ(iso_map_new(s[0], s[1], 1, 8), nullptr);
        EXPECT_TRUE(cap.contains("calloc(")) << s[0];
        EXPECT_TRUE(cap.contains("sizeof( ISO_DRAW_ENTRY )")) << s[0];
    }
}

TEST(IsoMap, FreeReportsMissingLayersAndClearsPointer) {
    // A raw pointer is used because the test itself frees the map and then calls free again on the
    // cleared pointer.
    ISO_MAP *map = iso_map_new(2, 2, 1, 8);
    ASSERT_NE(map, nullptr);
    LogCapture cap;
    iso_map_free(&map);
    EXPECT_EQ(map, nullptr);
    // This map never had segments, so freeing that layer is reported. The draw cache was not built
    // either, but its absence must stay silent.
    EXPECT_TRUE(cap.contains("Free( map->segments ) already done or NULL"));
    EXPECT_FALSE(cap.contains("map->cached_draw_order"));
    cap.clear();
    // The first call set the pointer to NULL, so a repeated free is logged and returns instead of
    // releasing the memory twice.
    iso_map_free(&map);
    EXPECT_TRUE(cap.contains("if( !(*map_ptr) ) assert"));
    iso_map_free(nullptr);
    EXPECT_TRUE(cap.contains("if( !(map_ptr) ) assert"));
}

TEST(IsoMap, NullMapIsHarmless) {
    LogCapture cap;
    EXPECT_EQ(iso_map_get_height(nullptr, 0, 0), 0);
    iso_map_set_height(nullptr, 0, 0, 1);
    iso_map_lerp_projection(nullptr, 0.1f);
    // NULL segments with count 0 are valid on a real map, so the refusal here comes from the
    // missing map.
    EXPECT_FALSE(iso_map_set_segments(nullptr, 0, 0, nullptr, 0));
    EXPECT_EQ(iso_map_get_segments(nullptr, 0, 0), nullptr);
    ISO_DRAW_ENTRY e;
    EXPECT_EQ(iso_map_build_draw_order(nullptr, &e, 1), 0);
    EXPECT_TRUE(cap.contains("if( !(map) ) assert at line"));
    // With a valid map and room for 4 entries, the missing output buffer is what must be caught,
    // under its own message.
    MapPtr map(iso_map_new(1, 1, 1, 1));
    cap.clear();
    EXPECT_EQ(iso_map_build_draw_order(map, nullptr, 4), 0);
    EXPECT_TRUE(cap.contains("if( !(out) ) assert"));
}
