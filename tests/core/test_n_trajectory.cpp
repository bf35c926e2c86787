/* Trajectories: the Hermite segment against hand-worked values, finite
 * differences and a cubic it must reproduce exactly; the extrapolation on
 * both sides; the calls' refusals; the waypoint segments and path lengths. */
#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "vaskoro/n_trajectory.h"

namespace {

// Orientation and the angular fields start at zero; tests that need them set them afterwards.
PHYSICS state(VECTOR3D pos, VECTOR3D speed, VECTOR3D acc = {0, 0, 0}) {
    PHYSICS p{};
    p.position = pos;
    p.speed = speed;
    p.acceleration = acc;
    return p;
}

/* Owns a trajectory for one test. */
struct Traj {
    // Null if trajectory_new refused the component count, which is why the destructor checks it.
    TRAJECTORY *t;
    explicit Traj(int components = TRAJECTORY_3D) : t(trajectory_new(components)) {}
    ~Traj() {
        if (t) trajectory_delete(&t);
    }
    /* One segment from `a` at t0 to `b` at t1. */
    void segment(const PHYSICS &a, double t0, const PHYSICS &b, double t1) {
        // The start goes first, because setting the end compares its time with the start time. A
        // failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(trajectory_set_start(t, &a, t0));
        ASSERT_TRUE(trajectory_set_end(t, &b, t1));
    }
    VECTOR3D pos(double time) { return get(trajectory_get_position, time); }
    VECTOR3D speed(double time) { return get(trajectory_get_speed, time); }
    VECTOR3D acc(double time) { return get(trajectory_get_acceleration, time); }
    VECTOR3D orient(double time) { return get(trajectory_get_orientation, time); }
    // Common path of the four getters above. The -9 filling makes a getter that reports success
    // without writing stand out, and the check is not fatal, so a value is returned either way.
    VECTOR3D get(int (*getter)(TRAJECTORY *, double, VECTOR3D *), double time) {
        VECTOR3D out{-9, -9, -9};
        EXPECT_TRUE(getter(t, time, &out));
        return out;
    }
};

// A macro rather than a function, so that a failure is reported at the line of the test. The
// argument is evaluated once, which matters when it is a getter call that loads another segment.
#define EXPECT_VEC_NEAR(v, ex, ey, ez, tol) \
    do {                                    \
        const VECTOR3D _v = (v);            \
        EXPECT_NEAR(_v.x, ex, tol);         \
        EXPECT_NEAR(_v.y, ey, tol);         \
        EXPECT_NEAR(_v.z, ez, tol);         \
    } while (0)

/* Waypoint k: at time k, position (k, k², 0) and speed (1, 2k, 0): samples of
 * the cubic-free curve (t, t²), which Hermite segments reproduce exactly. */
PHYSICS waypoint(int k) { return state({(double)k, (double)(k * k), 0}, {1, 2.0 * k, 0}); }

} // namespace

TEST(Trajectory, HermiteSegmentHandWorked) {
    Traj tr;
    tr.segment(state({0, 0, 0}, {1, 0, 0}), 0, state({1, 0, 0}, {1, 0, 0}), 1);
    // Equal speeds at both ends cancel, 1/8 - 1/8, leaving 0.5 * 1: a straight line at constant
    // speed.
    EXPECT_VEC_NEAR(tr.pos(0.5), 0.5, 0, 0, 1e-15);
    EXPECT_VEC_NEAR(tr.speed(0.5), 1, 0, 0, 1e-15);
    EXPECT_VEC_NEAR(tr.acc(0.5), 0, 0, 0, 1e-15);
    // Unlike the checks above, which look at returned vectors, this one looks at what compute
    // leaves in the trajectory itself.
    ASSERT_TRUE(trajectory_compute(tr.t, 0.5));
    EXPECT_EQ(tr.t->mode, TRAJECTORY_INTERP);
    EXPECT_EQ(tr.t->current_time, 0.5);

    // a segment over 1..3 with unequal speeds: at s = 0.5, h00 = h01 = 0.5,
    // h10 = 1/8, h11 = -1/8, tangents = speed x 2
    Traj bent;
    bent.segment(state({0, 1, 2}, {2, -1, 0.5}), 1, state({3, -1, 4}, {-1, 0, 1}), 3);
    // For x: 0.125 * 4 + 0.5 * 3 + 0.125 * 2 = 0.5 + 1.5 + 0.25 = 2.25.
    EXPECT_VEC_NEAR(bent.pos(2), 2.25, -0.25, 2.875, 1e-14);
    EXPECT_VEC_NEAR(bent.pos(1), 0, 1, 2, 1e-14);
    EXPECT_VEC_NEAR(bent.pos(3), 3, -1, 4, 1e-14);
    // The speeds at both ends come back as given, so the scaling of the tangents by the duration 2
    // is undone in the derivative.
    EXPECT_VEC_NEAR(bent.speed(1), 2, -1, 0.5, 1e-14);
    EXPECT_VEC_NEAR(bent.speed(3), -1, 0, 1, 1e-14);
}

TEST(Trajectory, SpeedAndAccelerationMatchFiniteDifferences) {
    Traj tr;
    tr.segment(state({0, 1, 2}, {2, -1, 0.5}), 1, state({3, -1, 4}, {-1, 0, 1}), 3);
    // On a cubic the central first difference is off by a multiple of e², about 1e-8, and the
    // second difference is exact but for rounding, which the division by e² magnifies. Hence the
    // looser tolerance for acceleration.
    const double e = 1e-4;
    // Kept away from 1 and 3, so that t - e and t + e stay inside the segment and no sample is
    // extrapolated.
    for (double t : {1.3, 2.0, 2.7}) {
        const VECTOR3D lo = tr.pos(t - e), mid = tr.pos(t), hi = tr.pos(t + e);
        const VECTOR3D v = tr.speed(t), a = tr.acc(t);
        EXPECT_NEAR(v.x, (hi.x - lo.x) / (2 * e), 1e-6) << t;
        EXPECT_NEAR(v.y, (hi.y - lo.y) / (2 * e), 1e-6) << t;
        EXPECT_NEAR(v.z, (hi.z - lo.z) / (2 * e), 1e-6) << t;
        EXPECT_NEAR(a.x, (hi.x - 2 * mid.x + lo.x) / (e * e), 1e-5) << t;
        EXPECT_NEAR(a.y, (hi.y - 2 * mid.y + lo.y) / (e * e), 1e-5) << t;
        EXPECT_NEAR(a.z, (hi.z - 2 * mid.z + lo.z) / (e * e), 1e-5) << t;
    }
}

TEST(Trajectory, OrientationUsesTheAngularTermsAndItsOwnTangents) {
    Traj tr;
    // The linear values differ plainly from the angular ones set below, so a mix-up of the two
    // sets of terms would show.
    PHYSICS a = state({5, 5, 5}, {7, 7, 7}), b = state({9, 9, 9}, {-3, -3, -3});
    a.orientation = {0, 0, 0};
    a.angular_speed = {2, 0, 0};
    b.orientation = {1, 0, 0};
    b.angular_speed = {0, 0, 0};
    tr.segment(a, 0, b, 2);
    // m0_orient = 2 x 2 = 4: 0.125 x 4 + 0.5 x 1
    EXPECT_VEC_NEAR(tr.orient(1), 1.0, 0, 0, 1e-15);
    ASSERT_TRUE(trajectory_compute(tr.t, 1));
    // ((3/4 - 2 + 1) x 4 + (3 - 3/2) x 1) / 2
    EXPECT_NEAR(tr.t->current.angular_speed.x, 0.25, 1e-15);
    EXPECT_NEAR(tr.t->current.orientation.x, 1.0, 1e-15);
    // The linear part still uses its own tangents, 7 * 2 = 14 and -3 * 2 = -6, which gives 9.5.
    EXPECT_NEAR(tr.t->current.position.x, 0.5 * 5 + 0.125 * 14 + 0.5 * 9 - 0.125 * -6, 1e-14);
}

TEST(Trajectory, ExtrapolatesWithConstantAccelerationOutsideTheSegment) {
    Traj tr;
    const PHYSICS a = state({1, 2, 0}, {0.5, 1, 0}, {2, 0, 0});
    const PHYSICS b = state({4, 5, 1}, {1, 0, -1}, {0.5, -1, 3});
    tr.segment(a, 0, b, 1);

    ASSERT_TRUE(trajectory_compute(tr.t, 3));  // 2 after the end
    EXPECT_EQ(tr.t->mode, TRAJECTORY_EXTRAP_AFTER);
    // p + v * dt + a * dt² / 2 from the end state with dt = 2, so the last factor is 2. For x: 4 +
    // 2 + 1 = 7.
    EXPECT_VEC_NEAR(tr.t->current.position, 4 + 2 * 1 + 2 * 0.5, 5 + 0 - 2, 1 - 2 + 6, 1e-14);
    EXPECT_VEC_NEAR(tr.t->current.speed, 1 + 0.5 * 2, 0 - 2, -1 + 6, 1e-14);
    // Tolerance 0: the acceleration of the end state is handed on unchanged.
    EXPECT_VEC_NEAR(tr.t->current.acceleration, 0.5, -1, 3, 0);

    ASSERT_TRUE(trajectory_compute(tr.t, -1));  // 1 before the start
    EXPECT_EQ(tr.t->mode, TRAJECTORY_BEFORE_START);
    // The same formula from the start state with dt = -1: the speed term changes sign, the
    // acceleration term does not. For x: 1 - 0.5 + 1 = 1.5.
    EXPECT_VEC_NEAR(tr.t->current.position, 1 - 0.5 + 1, 2 - 1, 0, 1e-14);
    EXPECT_VEC_NEAR(tr.t->current.speed, 0.5 - 2, 1, 0, 1e-14);

    // no duration: the start state itself, wherever the time is
    Traj flat;
    // Only a start is set, so the duration stays 0 and there is nothing to divide by. Five seconds
    // later the state must still be unmoved, in spite of its speed and acceleration.
    ASSERT_TRUE(trajectory_set_start(flat.t, &b, 2));
    ASSERT_TRUE(trajectory_compute(flat.t, 7));
    EXPECT_EQ(flat.t->mode, TRAJECTORY_BEFORE_START);
    EXPECT_VEC_NEAR(flat.t->current.position, 4, 5, 1, 0);
    EXPECT_VEC_NEAR(flat.t->current.speed, 1, 0, -1, 0);
    EXPECT_VEC_NEAR(flat.t->current.acceleration, 0.5, -1, 3, 0);
}

TEST(Trajectory, TwoDimensionalResultsCarryNoThirdComponent) {
    Traj tr(TRAJECTORY_2D);
    // The 7 in each third component would leak into any result that is not cut down to two
    // components.
    PHYSICS a = state({0, 0, 7}, {1, 1, 7}, {1, 1, 7}), b = state({1, 1, 7}, {1, 1, 7}, {1, 1, 7});
    a.orientation = b.orientation = a.angular_speed = b.angular_speed = {1, 1, 7};
    a.angular_acceleration = b.angular_acceleration = {1, 1, 7};
    tr.segment(a, 0, b, 1);
    // One time before, one inside and one after the segment, as each is computed in a different
    // way.
    for (double t : {-1.0, 0.5, 2.0}) {
        EXPECT_EQ(tr.pos(t).z, 0) << t;
        EXPECT_EQ(tr.speed(t).z, 0) << t;
        EXPECT_EQ(tr.acc(t).z, 0) << t;
        EXPECT_EQ(tr.orient(t).z, 0) << t;
        tr.t->current = a;  // every component set: compute must clear them
        ASSERT_TRUE(trajectory_compute(tr.t, t));
        const PHYSICS &c = tr.t->current;
        EXPECT_EQ(c.position.z, 0);
        EXPECT_EQ(c.speed.z, 0);
        EXPECT_EQ(c.acceleration.z, 0);
        EXPECT_EQ(c.orientation.z, 0);
        EXPECT_EQ(c.angular_speed.z, 0);
        EXPECT_EQ(c.angular_acceleration.z, 0);
        // Guards against a compute that passes the checks above by zeroing everything: x is -0.5,
        // 0.5 and 2.5 at the three times.
        EXPECT_NE(c.position.x, 0);
    }
}

TEST(Trajectory, CallsRefuseBadArguments) {
    LogCapture log;
    EXPECT_EQ(trajectory_new(4), nullptr);
    EXPECT_TRUE(log.has("nb_components must be TRAJECTORY_2D (2) or TRAJECTORY_3D (3), got 4"));
    Traj tr;
    ASSERT_NE(tr.t, nullptr);
    EXPECT_EQ(tr.t->mode, TRAJECTORY_BEFORE_START);
    // -1 means that no waypoint segment is loaded.
    EXPECT_EQ(tr.t->current_segment, -1);

    const PHYSICS a = state({1, 0, 0}, {1, 0, 0}), b = state({2, 0, 0}, {3, 0, 0}), c = state({5, 0, 0}, {4, 0, 0});
    ASSERT_TRUE(trajectory_set_start(tr.t, &a, 5));
    // An equal time is refused too, since it would leave a segment of no length.
    EXPECT_FALSE(trajectory_set_end(tr.t, &b, 5));
    EXPECT_TRUE(log.has("end_time (5) must be greater than start_time (5)"));
    EXPECT_EQ(tr.t->end_time, 5);  // stored all the same
    EXPECT_EQ(tr.t->end.position.x, 2);
    // A refused end does not block the trajectory: a valid one can be set straight after.
    ASSERT_TRUE(trajectory_set_end(tr.t, &b, 6));

    EXPECT_FALSE(trajectory_update(tr.t, &c, 6));
    EXPECT_TRUE(log.has("new time (6) must be greater than current end_time (6)"));
    // The refused update must not have moved the old end into the start.
    EXPECT_EQ(tr.t->start_time, 5);
    // An update chains segments: the old end (time 6, x 2) becomes the start and c the new end, so
    // the duration is 2 and m1 is 4 * 2 = 8.
    ASSERT_TRUE(trajectory_update(tr.t, &c, 8));
    EXPECT_EQ(tr.t->start_time, 6);
    EXPECT_EQ(tr.t->start.position.x, 2);
    EXPECT_EQ(tr.t->end_time, 8);
    EXPECT_EQ(tr.t->duration, 2);
    EXPECT_EQ(tr.t->m0.x, 6);  // the old end's speed x the new duration
    EXPECT_EQ(tr.t->m1.x, 8);

    VECTOR3D out;
    // Emptied so that the argument lines searched for below come from the calls that follow.
    log.clear();
    EXPECT_FALSE(trajectory_compute(nullptr, 0));
    EXPECT_TRUE(log.contains("if( !(traj) ) assert at line"));
    EXPECT_FALSE(trajectory_get_position(tr.t, 0, nullptr));
    EXPECT_TRUE(log.contains("if( !(out) ) assert at line"));
    EXPECT_FALSE(trajectory_get_speed(nullptr, 0, &out));
    EXPECT_FALSE(trajectory_set_start(tr.t, nullptr, 0));
    EXPECT_TRUE(log.contains("if( !(state) ) assert at line"));
    EXPECT_FALSE(trajectory_add_point(nullptr, &a, 0));
    EXPECT_FALSE(trajectory_clear_points(nullptr));
    // -1 marks the error, as a path length cannot be negative.
    EXPECT_EQ(trajectory_distance(nullptr, 0, 1, 4), -1);
    EXPECT_FALSE(trajectory_delete(nullptr));
}

TEST(Trajectory, WaypointsPickTheirSegment) {
    Traj tr;
    for (int k = 0; k < 12; k++) {
        const PHYSICS p = waypoint(k);
        ASSERT_TRUE(trajectory_add_point(tr.t, &p, k));
        // Room for 8 points at first, doubled to 16 when the ninth (k = 8) arrives.
        EXPECT_EQ(tr.t->nb_points_allocated, k < 8 ? 8u : 16u);
        if (k == 1) {
            EXPECT_EQ(tr.t->current_segment, 0);  // loaded with the second point
        }
    }
    ASSERT_EQ(tr.t->nb_points, 12u);

    // 9.5 lies between points 9 and 10. Segments are numbered by their first point, so this is
    // segment 9, and y is 9.5² = 90.25.
    ASSERT_TRUE(trajectory_compute(tr.t, 9.5));
    EXPECT_EQ(tr.t->current_segment, 9);
    EXPECT_EQ(tr.t->start_time, 9);
    EXPECT_EQ(tr.t->end_time, 10);
    EXPECT_EQ(tr.t->start.position.y, 81);
    EXPECT_EQ(tr.t->end.position.y, 100);
    // Points are one second apart, so the tangents equal the speeds: 2 * 9 = 18 here and 2 * 10 =
    // 20 at the end.
    EXPECT_VEC_NEAR(tr.t->m0, 1, 18, 0, 0);
    EXPECT_VEC_NEAR(tr.t->m1, 1, 20, 0, 0);
    EXPECT_VEC_NEAR(tr.t->current.position, 9.5, 90.25, 0, 1e-12);

    EXPECT_VEC_NEAR(tr.pos(2.25), 2.25, 5.0625, 0, 1e-12);  // a getter moves back too
    EXPECT_EQ(tr.t->current_segment, 2);
    EXPECT_EQ(tr.t->start_time, 2);
    EXPECT_EQ(tr.t->end.position.y, 9);
    EXPECT_VEC_NEAR(tr.t->m0, 1, 4, 0, 0);
    EXPECT_VEC_NEAR(tr.speed(7.75), 1, 15.5, 0, 1e-12);
    EXPECT_VEC_NEAR(tr.acc(4.5), 0, 2, 0, 1e-12);

    ASSERT_TRUE(trajectory_compute(tr.t, -1));  // before the first point
    EXPECT_EQ(tr.t->current_segment, 0);
    EXPECT_EQ(tr.t->mode, TRAJECTORY_BEFORE_START);
    // Extrapolation uses the state of the first point, with speed (1, 0) and no acceleration, so y
    // stays 0 and does not follow t² to 1.
    EXPECT_VEC_NEAR(tr.t->current.position, -1, 0, 0, 1e-15);
    ASSERT_TRUE(trajectory_compute(tr.t, 13));  // after the last
    // With 12 points the last segment is 10, from point 10 to point 11; it stays loaded for later
    // times.
    EXPECT_EQ(tr.t->current_segment, 10);
    EXPECT_EQ(tr.t->mode, TRAJECTORY_EXTRAP_AFTER);
    // Two seconds past point 11 at its speed of 22: 121 + 44 = 165, where the curve itself would
    // give 169.
    EXPECT_VEC_NEAR(tr.t->current.position, 13, 121 + 2 * 22, 0, 1e-12);

    LogCapture log;
    const PHYSICS late = waypoint(11);
    // The same time as the last point, the closest value that must be refused.
    EXPECT_FALSE(trajectory_add_point(tr.t, &late, 11));
    EXPECT_TRUE(log.has("time_val (11) must be greater than last point time (11)"));
    EXPECT_EQ(tr.t->nb_points, 12u);

    const TRAJECTORY_POINT *storage = tr.t->points;
    ASSERT_TRUE(trajectory_clear_points(tr.t));
    EXPECT_EQ(tr.t->nb_points, 0u);
    // Clearing empties the list but keeps its storage and capacity for the next points.
    EXPECT_EQ(tr.t->points, storage);
    EXPECT_EQ(tr.t->nb_points_allocated, 16u);
    EXPECT_EQ(tr.t->current_segment, -1);
    EXPECT_EQ(tr.t->start_time, 0);
    EXPECT_EQ(tr.t->end_time, 0);
    EXPECT_EQ(tr.t->duration, 0);
    EXPECT_EQ(tr.t->start.position.y, 0);
    EXPECT_EQ(tr.t->end.position.y, 0);
    const PHYSICS again = waypoint(3);
    // Time 1 is before the old last point at 11, which no longer counts.
    ASSERT_TRUE(trajectory_add_point(tr.t, &again, 1));  // any time after a clear
}

TEST(Trajectory, DistanceOfAStraightConstantSpeedPath) {
    Traj tr(TRAJECTORY_2D);
    // Unequal gaps, so the length cannot come out right by treating the segments as equally long.
    const double times[] = {0, 2, 5};
    for (double t : times) {
        // Speed (3, 4) has length 5, so 5 seconds make 25. The 99 in z would spoil that if a 2D
        // trajectory counted it.
        const PHYSICS p = state({3 * t, 4 * t, 99}, {3, 4, 99});
        ASSERT_TRUE(trajectory_add_point(tr.t, &p, t));
    }
    // The path is straight, so the number of steps must not change the result; 0 and -4 are
    // accepted and give the full length as well.
    for (int steps : {1, 3, 17, 0, -4}) {
        EXPECT_NEAR(trajectory_distance(tr.t, 0, 5, steps), 25, 1e-12) << steps;
        EXPECT_NEAR(trajectory_distance(tr.t, 1, 4, steps), 15, 1e-12) << steps;
    }
    // extrapolated on both sides at the same speed
    EXPECT_NEAR(trajectory_distance(tr.t, -2, 7, 9), 45, 1e-12);
}
