/* Iso conversions and picking: the flat inverse, raised cells winning over
 * the ground behind them, diamonds with empty corners, bilinear heights and
 * the clamping of the fractional outputs. */
#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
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

constexpr int TW = 64, TH = 32;

} // namespace

TEST(IsoPick, FlatInverseAndBoxCorner) {
    MapPtr map(iso_map_new(8, 8, 1, 4));
    float fx, fy, bx, by;
    iso_map_to_screen_f(map, 3, 5, 0, &fx, &fy);
    iso_map_to_screen(map, 3, 5, 0, &bx, &by);
    EXPECT_FLOAT_EQ(fx - bx, 32.0f);
    EXPECT_FLOAT_EQ(fy, by);
    int mx = -9, my = -9;
    /* The N corner itself lies on the boundary; a pixel inside the diamond. */
    iso_screen_to_map(map, fx, fy + 1.0f, &mx, &my);
    EXPECT_EQ(mx, 3);
    EXPECT_EQ(my, 5);

    float cx, cy;
    iso_corner_to_screen(map, 3, 5, 2, 10, 20, 2, &cx, &cy);
    float hx, hy;
    iso_map_to_screen_f(map, 3, 5, 2, &hx, &hy);
    EXPECT_FLOAT_EQ(cx, hx * 2 + 10);
    EXPECT_FLOAT_EQ(cy, hy * 2 + 20);
}

TEST(IsoPick, RaisedCellInFrontWinsEmptyCornerFallsThrough) {
    MapPtr map(iso_map_new(8, 8, 1, 4));
    iso_map_set_height(map, 4, 4, 2);
    /* Centre of the raised diamond, which overlaps the diamonds behind it. */
    float sx, sy;
    iso_map_to_screen(map, 4, 4, 2, &sx, &sy);
    const float cx = sx + 32, cy = sy + 16;
    int flat_x, flat_y;
    iso_screen_to_map(map, cx, cy, &flat_x, &flat_y);
    EXPECT_NE(flat_x * 100 + flat_y, 404); /* the flat inverse lands behind */
    int mx, my;
    iso_screen_to_map_height(map, cx, cy, TW, TH, &mx, &my);
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(my, 4);
    /* Top-left corner of the raised tile's box: inside its box, outside its
     * diamond, so a lower height answers. */
    iso_screen_to_map_height(map, sx + 2, sy + 2, TW, TH, &mx, &my);
    EXPECT_FALSE(mx == 4 && my == 4);
    int fx, fy;
    iso_screen_to_map(map, sx + 2, sy + 2, &fx, &fy);
    EXPECT_EQ(mx, fx);
    EXPECT_EQ(my, fy);
}

TEST(IsoPick, FlatMapPickingEqualsFlatInverse) {
    MapPtr map(iso_map_new(6, 6, 1, 4));
    for (float sy = -40; sy < 220; sy += 7.3f) {
        for (float sx = -60; sx < 460; sx += 11.1f) {
            int a, b, c, d;
            iso_screen_to_map(map, sx, sy, &a, &b);
            iso_screen_to_map_height(map, sx, sy, TW, TH, &c, &d);
            ASSERT_EQ(a, c) << sx << "," << sy;
            ASSERT_EQ(b, d) << sx << "," << sy;
        }
    }
}

TEST(IsoPick, InterpolateHeight) {
    MapPtr map(iso_map_new(2, 2, 1, 8));
    iso_map_set_height(map, 1, 0, 2);
    iso_map_set_height(map, 1, 1, 2);
    EXPECT_FLOAT_EQ(iso_map_interpolate_height(map, 0.5f, 0.5f), 1.0f);
    iso_map_set_height(map, 1, 1, 7);
    EXPECT_NEAR(iso_map_interpolate_height(map, 2.0f, 2.0f), 7.0f, 0.01f);
    EXPECT_FLOAT_EQ(iso_map_interpolate_height(map, -3.0f, -3.0f), 0.0f);
    EXPECT_FLOAT_EQ(iso_map_interpolate_height(map, NAN, 0.0f), 0.0f);
}

TEST(IsoPick, FractionClampedOnHitUnclampedOnFallback) {
    MapPtr map(iso_map_new(4, 4, 1, 4));
    float fx = -1, fy = -1;
    int mx, my;
    /* A hit on the last cell's far part: clamped into the map. */
    float sx, sy;
    iso_map_to_screen_f(map, 3.99995f, 3.5f, 0, &sx, &sy);
    iso_screen_to_map_height_f(map, sx, sy, TW, TH, &mx, &my, &fx, &fy);
    EXPECT_EQ(mx, 3);
    EXPECT_LE(fx, 4.0f - 0.0001f + 1e-6f);
    /* Far outside: the flat fallback's fraction as computed. */
    iso_map_to_screen_f(map, 9.25f, -2.5f, 0, &sx, &sy);
    iso_screen_to_map_height_f(map, sx, sy, TW, TH, &mx, &my, &fx, &fy);
    EXPECT_EQ(mx, 9);
    EXPECT_EQ(my, -3);
    EXPECT_NEAR(fx, 9.25f, 1e-3f);
    EXPECT_NEAR(fy, -2.5f, 1e-3f);
    /* One output may be NULL. */
    iso_screen_to_map_height_f(map, sx, sy, TW, TH, &mx, &my, nullptr, &fy);
    EXPECT_NEAR(fy, -2.5f, 1e-3f);
}

TEST(IsoPick, SmoothedTerrainRefinesWithinTheHitCell) {
    MapPtr map(iso_map_new(4, 4, 1, 4));
    map->smooth_height = 1;
    iso_map_set_height(map, 2, 1, 1);
    float sx, sy;
    iso_map_to_screen_f(map, 2.5f, 1.5f, 1.0f, &sx, &sy);
    int mx, my;
    float fx, fy;
    iso_screen_to_map_height_f(map, sx, sy, TW, TH, &mx, &my, &fx, &fy);
    EXPECT_EQ(mx, 2);
    EXPECT_EQ(my, 1);
    EXPECT_GE(fx, 2.0f);
    EXPECT_LE(fx, 3.0f);
    EXPECT_GE(fy, 1.0f);
    EXPECT_LE(fy, 2.0f);
}

TEST(IsoPick, DiamondTests) {
    EXPECT_EQ(iso_is_in_diamond(32, 16, TW, TH), 1);
    EXPECT_EQ(iso_is_in_diamond(0, 0, TW, TH), 0);
    EXPECT_EQ(iso_is_in_diamond(63, 31, TW, TH), 0);
    EXPECT_EQ(iso_is_in_diamond(1, 15, TW, TH), 1);
    EXPECT_EQ(iso_is_in_diamond(0, 15, TW, TH), 0);
    EXPECT_EQ(iso_is_in_diamond(1, 1, 0, TH), 0);
    const float centre = iso_diamond_dist(31, 15, TW, TH);
    EXPECT_LT(centre, 1.0f);
    EXPECT_GT(centre, 0.9f);
    EXPECT_EQ(iso_diamond_dist(0, 0, TW, TH), 0.0f);
}

TEST(IsoPick, NullArgumentsLeaveOutputsAlone) {
    LogCapture cap;
    int mx = 7, my = 7;
    float fx = 7;
    iso_screen_to_map_height_f(nullptr, 1, 1, TW, TH, &mx, &my, &fx, nullptr);
    iso_screen_to_map(nullptr, 1, 1, &mx, &my);
    EXPECT_EQ(mx, 7);
    EXPECT_EQ(fx, 7);
    EXPECT_EQ(iso_map_interpolate_height(nullptr, 1, 1), 0.0f);
    EXPECT_TRUE(cap.contains("assert"));
}
