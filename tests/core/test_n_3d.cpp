/* The kinematic step and the vector helpers. */
#include <gtest/gtest.h>

#include <cmath>

#include "vaskoro/n_3d.h"

TEST(N3d, StepCountsAccelerationTwiceAndReverseUndoesIt) {
    PHYSICS body{};
    body.acceleration.x = 2;
    ASSERT_TRUE(update_physics_position(&body, 1000000));
    EXPECT_DOUBLE_EQ(body.position.x, 3.0);
    EXPECT_DOUBLE_EQ(body.speed.x, 2.0);
    EXPECT_EQ(body.delta_t, 1000000);
    ASSERT_TRUE(update_physics_position_reverse_nb(&body, VECTOR3D_X, 1000000));
    EXPECT_DOUBLE_EQ(body.position.x, 0.0);
    EXPECT_DOUBLE_EQ(body.speed.x, 0.0);

    /* Gravity joins the speed after the move; the orientation stays. */
    PHYSICS fall{};
    fall.gravity.z = -10;
    fall.angular_speed.y = 1;
    fall.angular_acceleration.y = 4;
    update_physics_position(&fall, 500000);
    EXPECT_DOUBLE_EQ(fall.position.z, 0.0);
    EXPECT_DOUBLE_EQ(fall.speed.z, -5.0);
    EXPECT_DOUBLE_EQ(fall.angular_speed.y, 3.0);
    EXPECT_DOUBLE_EQ(fall.orientation.y, 0.0);

    /* The whole-body reverse runs the forward step on negated motion. */
    PHYSICS back{};
    back.speed.y = 1;
    update_physics_position_reverse(&back, 1000000);
    EXPECT_DOUBLE_EQ(back.position.y, -1.0);
    EXPECT_DOUBLE_EQ(back.speed.y, 1.0);

    EXPECT_FALSE(update_physics_position(nullptr, 1));
    EXPECT_FALSE(update_physics_position_nb(&body, 3, 1));
}

TEST(N3d, VectorHelpers) {
    const VECTOR3D v{3, 4, 0};
    EXPECT_DOUBLE_EQ(vector_normalize(&v), 5.0);
    EXPECT_DOUBLE_EQ(v.x, 3.0);
    EXPECT_DOUBLE_EQ(v.y, 4.0);
    const VECTOR3D o{0, 0, 0}, e{1, 2, 2};
    EXPECT_DOUBLE_EQ(distance(&o, &e), 3.0);
    EXPECT_DOUBLE_EQ(vector_dot_product(&v, &e), 11.0);
    const VECTOR3D ux{1, 0, 0}, uy{0, 5, 0};
    EXPECT_NEAR(vector_angle_between(&ux, &uy), M_PI / 2, 1e-12);
    EXPECT_DOUBLE_EQ(vector_angle_between(&ux, &o), 0.0);
    EXPECT_DOUBLE_EQ(vector_angle_between(&v, &v), 0.0);
}

TEST(N3d, SegmentIntersection) {
    struct Case {
        VECTOR3D p1, p2, p3, p4;
        int result;
        double x, y;
    } cases[] = {
        {{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 0, 1.0, 1.0},   /* an X meets in its middle */
        {{0, 0, 0}, {4, 0, 0}, {1, -1, 0}, {1, 3, 0}, 0, 1.0, 0.0},  /* not at a half step */
        {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 5, 0}, 0, 2.0, 0.0},   /* touching end points */
        {{0, 0, 0}, {2, 2, 0}, {1, 1, 0}, {3, 3, 0}, -1, 0, 0},      /* collinear */
        {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, -2, 0, 0},      /* parallel, apart */
        {{0, 0, 0}, {1, 1, 0}, {3, 0, 0}, {0, 3, 0}, -2, 0, 0},      /* lines cross past an end */
    };
    for (const Case &c : cases) {
        VECTOR3D px{-7, -7, -7};
        EXPECT_EQ(vector_intersect(&c.p1, &c.p2, &c.p3, &c.p4, &px), c.result);
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(px.x, c.x);
            EXPECT_DOUBLE_EQ(px.y, c.y);
            EXPECT_DOUBLE_EQ(px.z, -7);
        }
    }
}
