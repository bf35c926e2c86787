/* Lighting: the clock and its wrap, the ambient curve and dark places, the
 * compensation, the light table's slots and sums, and the bookkeeping
 * repair. */
#include <gtest/gtest.h>

#include "lighting.h"
#include "log_capture.h"

namespace {
class Lighting : public ::testing::Test {
  protected:
    void SetUp() override {
        lighting_init();
        lighting_set_ambient_compensation(1.0f);
    }
    void TearDown() override { lighting_clear_lights(); }
};

void expect_ambient(float r, float g, float b) {
    float ar, ag, ab;
    lighting_get_ambient(&ar, &ag, &ab);
    EXPECT_NEAR(ar, r, 1e-5f);
    EXPECT_NEAR(ag, g, 1e-5f);
    EXPECT_NEAR(ab, b, 1e-5f);
}
} // namespace

TEST_F(Lighting, ClockWrapsBothWays) {
    struct Case {
        float start, tick, want;
    } cases[] = {
        {25.5f, 0, 1.5f},  {-1.0f, 0, 23.0f}, {23.5f, 30.0f, 0.5f}, {23.5f, 1000.0f, 8.833333f},
        {-1e-9f, 0, 0.0f},
    };
    for (const Case &c : cases) {
        lighting_set_game_time(c.start);
        if (c.tick > 0)
            lighting_tick(c.tick);
        EXPECT_NEAR(lighting_get_game_time(), c.want, 1e-4f) << c.start << " + " << c.tick;
        EXPECT_LT(lighting_get_game_time(), 24.0f);
    }
}

TEST_F(Lighting, AmbientCurve) {
    struct Case {
        float h, r, g, b;
    } cases[] = {
        {12.0f, 1, 1, 1},
        {18.0f, 1, 1, 1},
        {18.5f, 0.85f, 0.68f, 0.5525f},
        {19.0f, 0.7f, 0.42f, 0.21f},
        {20.0f, 0.390625f, 0.265625f, 0.234375f},
        {21.0f, 0.1375f, 0.1375f, 0.2475f},
        {22.0f, 0.1375f, 0.1375f, 0.2475f},
        {5.0f, 0.1375f, 0.1375f, 0.2475f},
        {5.5f, 0.775f, 0.3875f, 0.27125f},
        {6.0f, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        lighting_set_game_time(c.h);
        expect_ambient(c.r, c.g, c.b);
    }
}

TEST_F(Lighting, DarkPlaceKeepsClockNotAmbient) {
    lighting_set_game_time(12.0f);
    lighting_set_dark_place(1);
    expect_ambient(0.15f, 0.15f, 0.2f);
    lighting_set_game_time(22.0f);
    lighting_tick(15.0f);
    EXPECT_NEAR(lighting_get_game_time(), 22.5f, 1e-4f);
    expect_ambient(0.15f, 0.15f, 0.2f);
    lighting_set_dark_place(0);
    expect_ambient(0.1375f, 0.1375f, 0.2475f);
}

TEST_F(Lighting, Compensation) {
    lighting_set_game_time(23.0f);
    lighting_set_ambient_compensation(2.0f);
    expect_ambient(0.275f, 0.275f, 0.495f);
    lighting_set_game_time(12.0f);
    expect_ambient(1, 1, 1);
    /* 7 is stored as 4: night reads 4 times its values. */
    lighting_set_ambient_compensation(7.0f);
    lighting_set_game_time(23.0f);
    expect_ambient(0.55f, 0.55f, 0.99f);
    lighting_set_ambient_compensation(-1.0f);
    expect_ambient(0, 0, 0);
}

TEST_F(Lighting, SlotsFillLowestFirst) {
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; i++)
        ASSERT_EQ(lighting_add_light((float)i, 0, 0, 1, 1, 1, 1, 1, 0), i);
    EXPECT_EQ(lighting_add_light(0, 0, 0, 1, 1, 1, 1, 1, 0), -1);
    lighting_remove_light(10);
    lighting_remove_light(10);   /* already inactive */
    lighting_remove_light(5000); /* outside */
    EXPECT_EQ(lighting_active_count(), LIGHTING_MAX_LIGHTS - 1);
    EXPECT_EQ(lighting_add_light(0, 0, 0, 1, 1, 1, 1, 1, 0), 10);
    int count = 0;
    lighting_get_lights(&count);
    EXPECT_EQ(count, LIGHTING_MAX_LIGHTS);
}

TEST_F(Lighting, FalloffAndCap) {
    struct Case {
        int falloff;
        float dist, want;
    } cases[] = {{LIGHT_FALLOFF_LINEAR, 2, 0.5f},
                 {LIGHT_FALLOFF_QUADRATIC, 2, 0.75f},
                 {LIGHT_FALLOFF_LINEAR, 4, 0},
                 {LIGHT_FALLOFF_QUADRATIC, 4, 0},
                 {7, 2, 0.5f}};
    for (const Case &c : cases) {
        lighting_clear_lights();
        lighting_add_light(10, 10, 5, 1, 1, 1, 1, 4, c.falloff);
        float r, g, b;
        lighting_compute_at(10 + c.dist, 10, 0, &r, &g, &b);
        EXPECT_NEAR(r, c.want, 1e-5f) << c.falloff << " at " << c.dist;
    }
    lighting_clear_lights();
    lighting_add_light(0, 0, 0, 1, 1, 1, 1, 4, 0);
    lighting_add_light(0, 0, 0, 1, 1, 1, 1, 4, 0);
    float r, g, b;
    lighting_compute_at(0, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 1.0f);
}

TEST_F(Lighting, ChunkFilterMatchesFullSum) {
    const int near_light = lighting_add_light(-1, 5, 0, 1, 0.5f, 0, 1, 3, 0);
    lighting_add_light(100, 100, 0, 0, 1, 0, 1, 3, 0);
    lighting_add_light(33, 4, 0, 0, 0, 1, 1, 2, 1); /* 1 past the edge, reaches */
    int idx[8];
    const int n = lighting_filter_chunk(0, 0, 32, 32, idx, 8);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(idx[0], near_light);
    EXPECT_EQ(lighting_filter_chunk(0, 0, 32, 32, idx, 1), 1);
    EXPECT_EQ(lighting_filter_chunk(0, 0, 32, 32, nullptr, 8), 0);
    for (float x : {0.5f, 1.5f, 31.5f}) {
        float a[3], b[3], c[3];
        lighting_compute_at(x, 4.5f, 0, &a[0], &a[1], &a[2]);
        lighting_compute_at_chunk(x, 4.5f, 0, 0, 0, 32, 32, &b[0], &b[1], &b[2]);
        lighting_accumulate_at_filtered(x, 4.5f, 0, idx, n, &c[0], &c[1], &c[2]);
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(a[k], b[k]);
            EXPECT_FLOAT_EQ(a[k], c[k]);
        }
    }
}

TEST_F(Lighting, EntityLightsAndRemoveAt) {
    const int own = lighting_add_entity_light(42, 1, 1, 1, 1, 4, 0);
    lighting_update_entity_light(42, 3, 3, 0);
    const int torch = lighting_add_light(3, 3, 0, 1, 1, 1, 1, 4, 0);
    ASSERT_GE(own, 0);
    lighting_remove_light_at(3, 3);
    const LightSource *lights = lighting_get_lights(nullptr);
    EXPECT_TRUE(lights[own].active);
    EXPECT_FALSE(lights[torch].active);
    lighting_remove_light_at(3, 3);
    EXPECT_TRUE(lights[own].active);
    EXPECT_FLOAT_EQ(lights[own].wx, 3.0f);
    lighting_remove_entity_lights(42);
    EXPECT_FALSE(lighting_has_active());
}

TEST_F(Lighting, TickRepairsDriftOnce) {
    for (int i = 0; i < 3; i++)
        lighting_add_light((float)i, 0, 0, 1, 1, 1, 1, 1, 0);
    LightSource *lights = const_cast<LightSource *>(lighting_get_lights(nullptr));
    lights[1].active = 0;
    LogCapture cap;
    lighting_tick(0.1f);
    lighting_tick(0.1f);
    EXPECT_EQ(cap.count("[lighting] light_count drift: tracked=3 compact=3 actual=2 — corrected"),
              1u);
    EXPECT_EQ(lighting_active_count(), 2);
    int count = 0;
    lighting_get_lights(&count);
    EXPECT_EQ(count, 2);
}
