/* Dead reckoning: extrapolation, the linear and cubic corrections, their end,
 * placement, and the sender's drift threshold. */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_dead_reckoning.h"

namespace {

// Needed for values such as 1.0 / 3 and for times such as 10.05, which are not exact in a double.
const double kEps = 1e-9;

/* One action on an entity. Compute rows carry what must be shown; -1 in
 * `blending` or `updates` skips that check. */
struct Step {
    enum Kind { Place, Receive, ReceiveNoVelAcc, Compute, SetMode, SetBlendTime } kind;
    DR_VEC3 pos, vel, acc;
    // For SetBlendTime this holds the new blend time, not a moment on the clock.
    double time;
    DR_VEC3 shown;
    int blending;
    int updates;
    int value;  /* SetMode: the new mode */
};

Step place(DR_VEC3 p, DR_VEC3 v, DR_VEC3 a, double t) {
    return {Step::Place, p, v, a, t, {}, -1, -1, 0};
}
Step recv(DR_VEC3 p, DR_VEC3 v, DR_VEC3 a, double t) {
    return {Step::Receive, p, v, a, t, {}, -1, -1, 0};
}
// The empty velocity and acceleration are never passed on: run_step hands null pointers to
// dr_entity_receive_state for this kind, which is what the row is meant to exercise.
Step recv_pos(DR_VEC3 p, double t) { return {Step::ReceiveNoVelAcc, p, {}, {}, t, {}, -1, -1, 0}; }
// Blending and updates are read after the compute, so a row at the end of a blend can expect 0 for
// the flag that the same call clears.
Step show(double t, DR_VEC3 shown, int blending = -1, int updates = -1) {
    return {Step::Compute, {}, {}, {}, t, shown, blending, updates, 0};
}
Step set_mode(DR_BLEND m) { return {Step::SetMode, {}, {}, {}, 0, {}, -1, -1, m}; }
Step set_blend_time(double bt) { return {Step::SetBlendTime, {}, {}, {}, bt, {}, -1, -1, 0}; }

struct DrCase {
    const char *name;
    DR_ALGO algo;
    DR_BLEND blend;
    // In seconds; zero and negative values are legal here and must make an update show at once.
    double blend_time;
    std::vector<Step> steps;
};

// Both serve as position, velocity or acceleration, depending on the argument they stand in.
const DR_VEC3 O = {0, 0, 0};
const DR_VEC3 X = {1, 0, 0};

/* The client's usual set-up: moving along +x at 1 unit/s from time 9, then an
 * update at 10 that puts the object 1 unit sideways (+y) on the same course. */
std::vector<Step> sideways(std::vector<Step> after) {
    // At time 10 the old course predicts (1, 0, 0) and the update says (1, 1, 0), both at 1 unit/s
    // along x. So x is simply time - 9 and y is the blend's progress: 0.05 s into 0.15 s must show
    // y = 1/3.
    std::vector<Step> v = {place(O, X, O, 9), recv({1, 1, 0}, X, O, 10)};
    v.insert(v.end(), after.begin(), after.end());
    return v;
}

// With acceleration a position is p + v*dt + a*dt^2/2: two seconds at v = 1, a = 2 give 2 + 4 = 6.
// An update during a blend restarts from what the last received state predicts, not from what was
// shown, so y goes from 1/3 to 1 at 10.05 and then on towards 2, reaching 4/3 at 10.10. A changed
// blend time counts at once for a blend under way: 0.15 s of 0.3 s is half.
const DrCase kCases[] = {
    {"constant acceleration", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.15,
     {place(O, X, {2, 0, 0}, 10), show(12, {6, 0, 0}, 0, 0), show(9, {-1 + 1, 0, 0})}},
    {"constant velocity ignores acceleration", DR_ALGO_VEL, DR_BLEND_PVB, 0.15,
     {place(O, X, {2, 0, 0}, 10), show(12, {2, 0, 0})}},
    {"static stays put", DR_ALGO_STATIC, DR_BLEND_PVB, 0.15,
     {place({3, 4, 5}, X, X, 10), show(20, {3, 4, 5})}},
    {"an unknown algorithm stays put", static_cast<DR_ALGO>(7), DR_BLEND_PVB, 0.15,
     {place({3, 4, 5}, X, X, 10), show(20, {3, 4, 5})}},
    {"PVB shows a third of the move a third of the way in", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.15,
     sideways({show(10, {1, 0, 0}, 1, 1), show(10.05, {1.05, 1.0 / 3, 0}, 1),
               show(10.15, {1.15, 1, 0}, 0), show(10.5, {1.5, 1, 0}, 0)})},
    {"PVB before the update extrapolates the cross-fade backwards", DR_ALGO_VEL_ACC, DR_BLEND_PVB,
     0.15, sideways({show(9.95, {0.95, -1.0 / 3, 0}, 1)})},
    {"PVB blend time 0 shows the new state at once", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.0,
     sideways({show(10, {1, 1, 0}, 0, 1)})},
    {"PVB negative blend time shows the new state at once", DR_ALGO_VEL_ACC, DR_BLEND_PVB, -1.0,
     sideways({show(10, {1, 1, 0}, 0)})},
    {"an update during a blend starts from the old state's prediction", DR_ALGO_VEL_ACC,
     DR_BLEND_PVB, 0.15,
     sideways({show(10.05, {1.05, 1.0 / 3, 0}, 1), recv({1.05, 2, 0}, X, O, 10.05),
               show(10.05, {1.05, 1, 0}, 1, 2), show(10.10, {1.10, 4.0 / 3, 0}, 1),
               show(10.25, {1.25, 2, 0}, 0)})},
    {"snap shows the new state at once", DR_ALGO_VEL_ACC, DR_BLEND_SNAP, 0.15,
     sideways({show(10, {1, 1, 0}, 0, 1)})},
    {"switching to snap mid-blend ends the blend", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.15,
     sideways({show(10.05, {1.05, 1.0 / 3, 0}, 1), set_mode(DR_BLEND_SNAP),
               show(10.06, {1.06, 1, 0}, 0)})},
    {"changing the blend time does not end a blend", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.15,
     sideways({set_blend_time(0.3), show(10.15, {1.15, 0.5, 0}, 1)})},
    {"the first update of an unplaced entity blends from the origin", DR_ALGO_VEL, DR_BLEND_PVB,
     0.15, {recv_pos({5, 0, 0}, 10), show(10.075, {2.5, 0, 0}, 1, 1), show(10.2, {5, 0, 0}, 0)}},
    {"placing ends a blend without one of its own", DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.15,
     sideways({place({7, 7, 7}, O, O, 10.05), show(10.06, {7, 7, 7}, 0, 0)})},
    /* Cubic: P = (1,0,0), p1 = (1.1,0,0), p3 = (1,1.39,0), p2 = (1,1.23,0); the
     * midpoint is (p0 + 3 p1 + 3 p2 + p3) / 8. */
    {"cubic starts at the old prediction, passes the Bezier midpoint, ends on the new state",
     DR_ALGO_VEL_ACC, DR_BLEND_CUBIC, 0.3,
     {place(O, X, O, 0), recv({1, 1, 0}, {0, 1, 0}, {0, 2, 0}, 1), show(1, {1, 0, 0}, 1),
      show(1.15, {1.0375, 0.635, 0}, 1), show(1.3, {1, 1.39, 0}, 0)}},
    {"cubic with constant velocity ends on the velocity-only course", DR_ALGO_VEL, DR_BLEND_CUBIC,
     0.3,
     {place(O, X, O, 0), recv({1, 1, 0}, {0, 1, 0}, {0, 2, 0}, 1), show(1, {1, 0, 0}, 1),
      show(1.15, {1.0375, 0.6125, 0}, 1), show(1.3, {1, 1.3, 0}, 0)}},
};

// Uses only EXPECT, so a wrong value does not stop the case and the later steps still run on the
// same entity.
void run_step(DR_ENTITY *e, const Step &s) {
    switch (s.kind) {
        case Step::Place:
            dr_entity_set_position(e, &s.pos, &s.vel, &s.acc, s.time);
            break;
        case Step::Receive:
            dr_entity_receive_state(e, &s.pos, &s.vel, &s.acc, s.time);
            break;
        case Step::ReceiveNoVelAcc:
            // Null velocity and acceleration are allowed, unlike a null position, and count as
            // zero: the case built on this stays at (5, 0, 0) once its blend is over.
            dr_entity_receive_state(e, &s.pos, nullptr, nullptr, s.time);
            break;
        case Step::SetMode:
            dr_entity_set_blend_mode(e, static_cast<DR_BLEND>(s.value));
            break;
        case Step::SetBlendTime:
            dr_entity_set_blend_time(e, s.time);
            break;
        case Step::Compute: {
            // No case expects these values, so a compute that leaves its output unwritten fails
            // the checks below.
            DR_VEC3 out = {-99, -99, -99};
            dr_entity_compute(e, s.time, &out);
            SCOPED_TRACE("compute at " + std::to_string(s.time));
            EXPECT_NEAR(out.x, s.shown.x, kEps);
            EXPECT_NEAR(out.y, s.shown.y, kEps);
            EXPECT_NEAR(out.z, s.shown.z, kEps);
            // Compared exactly, without kEps: the entity must keep the very result it handed out,
            // not one worked out a second time.
            EXPECT_EQ(e->display_pos.x, out.x);
            EXPECT_EQ(e->display_pos.y, out.y);
            EXPECT_EQ(e->display_pos.z, out.z);
            // A row with 0 still checks that no blend is running; only a negative value skips the
            // test.
            if (s.blending >= 0) {
                EXPECT_EQ(e->blending, s.blending != 0);
            }
            if (s.updates >= 0) {
                EXPECT_EQ(e->update_count, s.updates);
            }
            break;
        }
    }
}

/* Failures name the case instead of dumping its bytes. */
void PrintTo(const DrCase &c, std::ostream *os) { *os << c.name; }

class DeadReckoningCases : public ::testing::TestWithParam<DrCase> {};

TEST_P(DeadReckoningCases, Run) {
    const DrCase &c = GetParam();
    // The threshold of 0.5 has no bearing on these cases, as none of the steps asks
    // dr_entity_check_threshold.
    DR_ENTITY *e = dr_entity_create(c.algo, c.blend, 0.5, c.blend_time);
    ASSERT_NE(e, nullptr);
    for (size_t i = 0; i < c.steps.size(); i++) {
        // A case may compute several times, so the step number tells which row of it failed.
        SCOPED_TRACE("step " + std::to_string(i));
        run_step(e, c.steps[i]);
    }
    dr_entity_destroy(&e);
    EXPECT_EQ(e, nullptr);
}

INSTANTIATE_TEST_SUITE_P(DeadReckoning, DeadReckoningCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DrCase> &info) {
                             std::string n;
                             // The names become part of the test's name, where spaces, commas and
                             // other punctuation are not allowed. They must still differ after the
                             // replacement, or GoogleTest refuses the suite.
                             for (const char *p = info.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(DeadReckoning, CubicControlPoints) {
    DR_ENTITY *e = dr_entity_create(DR_ALGO_VEL_ACC, DR_BLEND_CUBIC, 0.5, 0.3);
    ASSERT_NE(e, nullptr);
    DR_VEC3 v0 = X, p = {1, 1, 0}, v = {0, 1, 0}, a = {0, 2, 0};
    dr_entity_set_position(e, &O, &v0, &O, 0);
    dr_entity_receive_state(e, &p, &v, &a, 1);
    // p0 is the old prediction at time 1 and p3 the new state 0.3 s later: 1 + 0.3 + 0.09 = 1.39.
    // The inner points lie a third of the blend time along the velocities at either end: p1 = 1 +
    // 0.1 * 1 in x, and p2 = 1.39 - 0.1 * 1.6 = 1.23 in y, where 1.6 is the new velocity after 0.3
    // s of acceleration 2.
    const DR_VEC3 want[4] = {{1, 0, 0}, {1.1, 0, 0}, {1, 1.23, 0}, {1, 1.39, 0}};
    const DR_VEC3 got[4] = {e->bezier_p0, e->bezier_p1, e->bezier_p2, e->bezier_p3};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE("p" + std::to_string(i));
        EXPECT_NEAR(got[i].x, want[i].x, kEps);
        EXPECT_NEAR(got[i].y, want[i].y, kEps);
        EXPECT_NEAR(got[i].z, want[i].z, kEps);
    }
    /* The old trajectory is kept with the old velocity and the update's time. */
    EXPECT_NEAR(e->prev_predicted.pos.x, 1.0, kEps);
    EXPECT_EQ(e->prev_predicted.vel.x, 1.0);
    EXPECT_EQ(e->prev_predicted.time, 1.0);
    // The blend runs from the time given with the update, not from the first compute after it.
    EXPECT_EQ(e->blend_start, 1.0);
    dr_entity_destroy(&e);
}

TEST(DeadReckoning, ExtrapolateTakesAnyStateAndNegativeDt) {
    DR_ENTITY *e = dr_entity_create(DR_ALGO_VEL_ACC, DR_BLEND_PVB, 0.5, 0.15);
    ASSERT_NE(e, nullptr);
    // The state's own time, 123, must not matter; the entity, never placed here, only supplies the
    // algorithm.
    DR_STATE s = {{1, 2, 3}, {1, 0, -1}, {0, 2, 0}, 123};
    // Going back two seconds reverses the velocity part but not the acceleration part, which has
    // dt squared: x = 1 - 2 = -1, y = 2 + 4 = 6, z = 3 + 2 = 5.
    DR_VEC3 r = dr_entity_extrapolate(e, &s, -2);
    EXPECT_DOUBLE_EQ(r.x, -1);
    EXPECT_DOUBLE_EQ(r.y, 6);
    EXPECT_DOUBLE_EQ(r.z, 5);
    dr_entity_destroy(&e);
}

struct ThresholdCase {
    const char *name;
    DR_ALGO algo;
    DR_VEC3 vel;
    double when;
    DR_VEC3 true_pos;
    bool send;
};

// The limit is 0.5 and only a distance above it sends. Per axis, 0.3 would pass as small, but its
// length is about 0.52; three times 0.28 sums to 0.84, yet its length is about 0.485. At time 12
// the moving rows predict x = 2, so 2.5 is exactly 0.5 off and 1.4 is 0.6 off.
const ThresholdCase kThreshold[] = {
    {"exactly at the threshold", DR_ALGO_STATIC, O, 10, {0.5, 0, 0}, false},
    {"just beyond it", DR_ALGO_STATIC, O, 10, {0.5001, 0, 0}, true},
    {"distance is Euclidean, not per axis", DR_ALGO_STATIC, O, 10, {0.3, 0.3, 0.3}, true},
    {"distance is Euclidean, not summed", DR_ALGO_STATIC, O, 10, {0.28, 0.28, 0.28}, false},
    {"against the prediction, not the last position", DR_ALGO_VEL, X, 12, {2.5, 0, 0}, false},
    {"prediction overshoots", DR_ALGO_VEL, X, 12, {1.4, 0, 0}, true},
};

TEST(DeadReckoning, SenderThreshold) {
    for (const ThresholdCase &c : kThreshold) {
        SCOPED_TRACE(c.name);
        DR_ENTITY *e = dr_entity_create(c.algo, DR_BLEND_PVB, 0.5, 0.15);
        ASSERT_NE(e, nullptr);
        // Placed at time 10, so the rows asking at 10 compare with the position itself and those
        // asking at 12 with two seconds of movement.
        dr_entity_set_position(e, &O, &c.vel, nullptr, 10);
        /* true_vel and true_acc play no part. */
        DR_VEC3 far = {100, 100, 100};
        // A far-off velocity and acceleration here and null ones below have to give the same
        // answer.
        EXPECT_EQ(dr_entity_check_threshold(e, &c.true_pos, &far, &far, c.when), c.send);
        EXPECT_EQ(dr_entity_check_threshold(e, &c.true_pos, nullptr, nullptr, c.when), c.send);
        dr_entity_destroy(&e);
    }
}

TEST(DeadReckoning, CreateStoresSettingsUnchanged) {
    // Negative settings are kept as given, neither clamped nor refused; a blend time that is not
    // positive takes effect when an update arrives.
    DR_ENTITY *e = dr_entity_create(DR_ALGO_VEL, DR_BLEND_CUBIC, -1.0, -2.0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->algo, DR_ALGO_VEL);
    EXPECT_EQ(e->blend_mode, DR_BLEND_CUBIC);
    EXPECT_EQ(e->pos_threshold, -1.0);
    EXPECT_EQ(e->blend_time, -2.0);
    EXPECT_FALSE(e->blending);
    EXPECT_EQ(e->update_count, 0);
    dr_entity_set_algo(e, DR_ALGO_STATIC);
    dr_entity_set_threshold(e, 2.0);
    EXPECT_EQ(e->algo, DR_ALGO_STATIC);
    EXPECT_EQ(e->pos_threshold, 2.0);
    dr_entity_destroy(&e);
}

TEST(DeadReckoning, NullArgumentsAreGuarded) {
    LogCapture cap;
    DR_ENTITY *e = dr_entity_create(DR_ALGO_VEL, DR_BLEND_PVB, 0.5, 0.15);
    ASSERT_NE(e, nullptr);
    DR_VEC3 p = {1, 2, 3};
    dr_entity_set_position(e, &p, nullptr, nullptr, 5);
    // Taken after the placement, so the comparison below shows that the refused calls left the
    // position and time 5 in place.
    DR_ENTITY before = *e;

    dr_entity_receive_state(e, nullptr, &p, &p, 6);
    dr_entity_set_position(e, nullptr, &p, &p, 6);
    dr_entity_compute(e, 6, nullptr);
    EXPECT_FALSE(dr_entity_check_threshold(e, nullptr, &p, &p, 6));
    // Compares the whole state byte for byte, so a call that stored the time 6 before noticing the
    // null position would be caught.
    EXPECT_EQ(memcmp(&before.last_known, &e->last_known, sizeof(DR_STATE)), 0);
    EXPECT_EQ(e->update_count, 0);
    EXPECT_FALSE(e->blending);
    EXPECT_EQ(e->display_pos.x, 1.0);

    // Values a result would not give by chance: without an entity, compute must leave the caller's
    // output as it was.
    DR_VEC3 out = {9, 9, 9};
    dr_entity_compute(nullptr, 6, &out);
    EXPECT_EQ(out.x, 9.0);
    // No entity means nothing to send, hence false and not true.
    EXPECT_FALSE(dr_entity_check_threshold(nullptr, &p, nullptr, nullptr, 6));
    dr_entity_receive_state(nullptr, &p, nullptr, nullptr, 6);
    dr_entity_set_position(nullptr, &p, nullptr, nullptr, 6);
    dr_entity_set_algo(nullptr, DR_ALGO_VEL);
    dr_entity_set_blend_mode(nullptr, DR_BLEND_PVB);
    dr_entity_set_threshold(nullptr, 1);
    dr_entity_set_blend_time(nullptr, 1);
    // The result is returned by value, so a guard cannot leave it alone; it has to give the zero
    // vector.
    DR_VEC3 r = dr_entity_extrapolate(nullptr, &e->last_known, 1);
    EXPECT_EQ(r.x, 0.0);
    r = dr_entity_extrapolate(e, nullptr, 1);
    EXPECT_EQ(r.x, 0.0);
    // Each message names the argument that was refused, so the four texts show that four separate
    // guards were reached.
    EXPECT_TRUE(cap.contains("if( !(entity) ) assert at line"));
    EXPECT_TRUE(cap.contains("if( !(pos) ) assert at line"));
    EXPECT_TRUE(cap.contains("if( !(out_pos) ) assert at line"));
    EXPECT_TRUE(cap.contains("if( !(true_pos) ) assert at line"));

    dr_entity_destroy(&e);
    // Emptied first, so that the message looked for below can only come from the second destroy,
    // which finds the pointer already null.
    cap.clear();
    dr_entity_destroy(&e);
    EXPECT_TRUE(cap.contains("Free( *entity_ptr ) already done or NULL at line"));
    dr_entity_destroy(nullptr);
}

}  // namespace
