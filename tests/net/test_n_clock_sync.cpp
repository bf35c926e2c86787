/* Server clock estimation: best-RTT targeting, median RTT, easing of target
 * changes, seeding, rejected replies and the request schedule. */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_common.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Tolerance for sums of decimals such as 0.05, which a double cannot hold exactly. It is far too
// small to hide a wrongly chosen sample or a different easing curve.
const double kEps = 1e-9;

/* One action on the estimator. A Sample is given as the offset and RTT it
 * should produce, received at local time `now`; a Raw reply gives the three
 * times as they arrive. */
struct Step {
    enum Kind { Sample, Raw, Seed } kind;
    double a, b, c;  /* Sample: offset, rtt, now. Raw: send, server, now. Seed: offset, rtt. */
    int expect;      /* result of process_response (TRUE/FALSE); unused for seeds */
};

// The TRUE is not read for this kind: run_step asserts acceptance itself, so a reply that should
// be refused has to be written with raw().
Step sample(double offset, double rtt, double now) { return {Step::Sample, offset, rtt, now, TRUE}; }
Step raw(double send, double server, double now, int expect) {
    return {Step::Raw, send, server, now, expect};
}
// The 0 is a filler: a seed carries no local time, and run_step passes on only a and b.
Step seed(double offset, double rtt) { return {Step::Seed, offset, rtt, 0, TRUE}; }

struct ServerAt {
    double local;
    double server;
};

struct ClockCase {
    const char *name;
    std::vector<Step> steps;
    int count;          /* sample_count afterwards */
    double offset;      /* estimated_offset afterwards */
    double rtt;         /* estimated_rtt afterwards */
    int synthetic;      /* synthetic flag afterwards */
    // Asked after the last step, whatever their local time, so a row may look back: with samples
    // at 99 and 100, time 99.5 must still give the offset in force before the change, which is 0.
    std::vector<ServerAt> times;  /* n_clock_sync_server_time checks */
    // One message stands for a case with several refusals: the two infinite server times, for
    // example, are matched on the -inf line alone.
    std::string log;    /* a message the steps must have logged, "" for none */
};

/* Everything the estimator holds, so a refused reply can be shown to change
 * nothing at all. */
bool same_state(const N_CLOCK_SYNC &a, const N_CLOCK_SYNC &b) {
    // Both rings are compared slot by slot, filled or not, so a refused reply that wrote into the
    // next free slot without moving the index is caught as well.
    for (int i = 0; i < N_CLOCK_SYNC_SAMPLES; i++) {
        // Exact comparison fits because one side is a plain copy of the other. A stored NaN would
        // show up too, since NaN differs from itself.
        if (a.offset_samples[i] != b.offset_samples[i] || a.rtt_samples[i] != b.rtt_samples[i])
            return false;
    }
    // The two easing fields matter as much as the estimate: a change there could shift the server
    // time while offset and RTT stay the same.
    return a.sample_index == b.sample_index && a.sample_count == b.sample_count &&
           a.estimated_offset == b.estimated_offset && a.estimated_rtt == b.estimated_rtt &&
           a.last_sync_time == b.last_sync_time && a.synthetic == b.synthetic &&
           a.offset_prev == b.offset_prev && a.offset_change_time == b.offset_change_time;
}

// The ASSERTs in here end only this function, not the calling test. A caller that wants to stop
// after a failed step has to ask HasFatalFailure, as ClockSyncCases does.
void run_step(N_CLOCK_SYNC *cs, const Step &s) {
    N_CLOCK_SYNC before = *cs;
    switch (s.kind) {
        case Step::Sample: {
            double offset = s.a, rtt = s.b, now = s.c;
            // Works back from offset and RTT to the three times, with the server stamp taken
            // halfway through the round trip. For sample(0.7, 0.05, 11) the send is 10.95 and the
            // server time 11.675; the midpoint of 10.95 and 11 is 10.975, which gives back the
            // offset 0.7.
            ASSERT_EQ(n_clock_sync_process_response(cs, now - rtt, now + offset - rtt / 2, now), TRUE);
            break;
        }
        case Step::Raw: {
            int r = n_clock_sync_process_response(cs, s.a, s.b, s.c);
            ASSERT_EQ(r, s.expect) << "send=" << s.a << " server=" << s.b << " now=" << s.c;
            if (r == FALSE) {
                EXPECT_TRUE(same_state(before, *cs)) << "a refused reply changed the estimator";
            }
            break;
        }
        case Step::Seed:
            n_clock_sync_seed(cs, s.a, s.b);
            // A finite seed is not checked here; its effect is read from the count, offset, RTT
            // and synthetic flag the case expects at the end.
            if (!std::isfinite(s.a) || !std::isfinite(s.b)) {
                EXPECT_TRUE(same_state(before, *cs)) << "a non-finite seed changed the estimator";
            }
            break;
    }
}

std::vector<Step> twelve_samples() {
    /* Slot 0 has the best RTT until the 12th sample overwrites it; the runner-up
     * sits in slot 10, the last one a search stopping early would miss. */
    std::vector<Step> v;
    v.push_back(sample(9.0, 0.01, 1));
    // Offsets 1 to 9 with RTTs 0.11 to 0.19, none better than slot 0 or slot 10. With the last two
    // samples they leave 0.02, 0.11 to 0.19 and 0.5 in the ring, whose sixth value, 0.15, is the
    // median the case expects.
    for (int i = 1; i < 10; i++) v.push_back(sample(1.0 * i, 0.1 + 0.01 * i, 1 + i));
    v.push_back(sample(7.5, 0.02, 11));
    // The worst RTT of the set, so the sample that pushes out the best one cannot become the new
    // target itself.
    v.push_back(sample(3.0, 0.5, 12));
    return v;
}

// The easing figures follow 3t^2 - 2t^3, with t the seconds since the change: t = 0.25 gives
// 0.1875 - 0.03125 = 0.15625 and t = 0.75 gives 0.84375. A change made halfway starts from the
// offset shown then: from 0.5 towards 2.0, half a second later, it is 0.5 + 0.5 * 1.5 = 1.25.
const ClockCase kCases[] = {
    {"lowest RTT wins, ties go to the lowest slot",
     {sample(0.3, 0.08, 10), sample(0.7, 0.05, 11), sample(0.9, 0.05, 12)},
     3, 0.7, 0.05, 0, {}, ""},
    {"12th sample overwrites slot 0 and the search covers all 11",
     twelve_samples(), 11, 7.5, 0.15, 0, {}, ""},
    {"median of two is the mean of the middle pair",
     {sample(0.0, 0.1, 10), sample(0.0, 0.3, 11)}, 2, 0.0, 0.2, 0, {}, ""},
    {"median of three is the middle value",
     {sample(0.0, 0.1, 10), sample(0.0, 0.3, 11), sample(0.0, 0.2, 12)}, 3, 0.0, 0.2, 0, {}, ""},
    /* Dyadic RTTs keep the offsets exact, so the easing figures are exact too. */
    {"a target change is eased in over one second",
     {sample(0.0, 0.125, 99), sample(1.0, 0.0625, 100)},
     2, 1.0, 0.09375, 0,
     {{99.5, 99.5}, {100, 100}, {100.25, 100.25 + 0.15625}, {100.5, 101.0}, {101, 102}, {105, 106}},
     ""},
    {"a second change during the easing continues from the offset shown",
     {sample(0.0, 0.125, 99), sample(1.0, 0.0625, 100), sample(2.0, 0.03125, 100.5)},
     3, 2.0, 0.0625, 0,
     {{100.5, 101.0}, {101.0, 101.0 + 1.25}, {101.5, 103.5}, {103, 105}},
     ""},
    {"a new best sample with the same offset leaves the easing under way alone",
     {sample(0.0, 0.125, 99), sample(1.0, 0.0625, 100), sample(1.0, 0.03125, 100.5)},
     3, 1.0, 0.0625, 0, {{100.75, 100.75 + 0.84375}, {101, 102}}, ""},
    {"a seed is in force at once and counts as one sample",
     {sample(4.0, 0.1, 50), seed(0.5, 0.25)},
     1, 0.5, 0.25, 1, {{0, 0.5}, {50, 50.5}, {50.5, 51.0}}, "n_clock_sync: seeded offset=0.5000 (synthetic rtt=0.2500)"},
    {"a negative seed RTT counts as 0", {seed(0.5, -1.0)}, 1, 0.5, 0.0, 1, {}, ""},
    {"a real sample replaces the seed, eased in from the seeded offset",
     {seed(0.5, 0.25), sample(2.0, 0.125, 50)},
     1, 2.0, 0.125, 0, {{50, 50.5}, {50.5, 51.75}, {51, 53}}, ""},
    {"send time after local_now is a negative RTT",
     {sample(1.0, 0.1, 10), raw(10.5, 20, 10, FALSE)},
     1, 1.0, 0.1, 0, {}, "n_clock_sync: negative RTT (-0.5000), ignoring sample"},
    {"an RTT of exactly 10 s is taken",
     {raw(0.0, 5.0, 10.0, TRUE)}, 1, 0.0, 10.0, 0, {}, ""},
    {"an RTT just above 10 s is refused",
     {raw(0.0, 5.0, 10.0001, FALSE)}, 0, 0.0, 0.0, 0, {},
     "n_clock_sync: absurd RTT (10.0001 > 10.0), ignoring sample"},
    {"NaN server time is refused",
     {sample(1.0, 0.1, 10), raw(9.9, kNaN, 10, FALSE)}, 1, 1.0, 0.1, 0, {{12, 13}},
     "n_clock_sync: non-finite time (send=9.9000 server=nan now=10.0000), ignoring sample"},
    {"NaN send time is refused",
     {sample(1.0, 0.1, 10), raw(kNaN, 10, 10, FALSE)}, 1, 1.0, 0.1, 0, {},
     "n_clock_sync: non-finite time (send=nan server=10.0000 now=10.0000), ignoring sample"},
    {"infinite server time is refused",
     {raw(9.9, kInf, 10, FALSE), raw(9.9, -kInf, 10, FALSE)}, 0, 0.0, 0.0, 0, {{10, 10}},
     "n_clock_sync: non-finite time (send=9.9000 server=-inf now=10.0000), ignoring sample"},
    {"infinite local time is refused",
     {raw(9.9, 10, kInf, FALSE)}, 0, 0.0, 0.0, 0, {},
     "n_clock_sync: non-finite time (send=9.9000 server=10.0000 now=inf), ignoring sample"},
    {"non-finite seeds are ignored",
     {sample(1.0, 0.1, 10), seed(kNaN, 0.25), seed(0.5, kInf), seed(-kInf, 0.25)},
     1, 1.0, 0.1, 0, {{12, 13}},
     "n_clock_sync: non-finite seed (offset=nan rtt=0.2500), ignoring"},
};

/* Failures name the case instead of dumping its bytes. */
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class ClockSyncCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSyncCases, Run) {
    const ClockCase &c = GetParam();
    LogCapture cap;
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    ASSERT_NE(cs, nullptr);
    for (const Step &s : c.steps) {
        run_step(cs, s);
        // Leaves the loop rather than the test, so the estimator is still deleted below; the
        // checks in between then run on a half-played case.
        if (::testing::Test::HasFatalFailure()) break;
    }
    // The count stops at the ring's 11 slots, which is why twelve samples are expected to leave
    // 11.
    EXPECT_EQ(cs->sample_count, c.count);
    EXPECT_NEAR(cs->estimated_offset, c.offset, kEps);
    EXPECT_NEAR(cs->estimated_rtt, c.rtt, kEps);
    EXPECT_EQ(cs->synthetic, c.synthetic);
    for (const ServerAt &t : c.times) {
        EXPECT_NEAR(n_clock_sync_server_time(cs, t.local), t.server, kEps) << "at local " << t.local;
    }
    if (!c.log.empty()) {
        EXPECT_TRUE(cap.has(c.log)) << "missing log: " << c.log;
    }
    n_clock_sync_delete(&cs);
    EXPECT_EQ(cs, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ClockSync, ClockSyncCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase> &info) {
                             std::string n;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and wants each name once. Two cases that differ in
                             // punctuation alone would therefore clash. The cast keeps isalnum
                             // defined for characters with a negative value.
                             for (const char *p = info.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

/* The ring itself after 12 samples: the 12th sits in slot 0, the next write goes
 * to slot 1. */
TEST(ClockSync, RingWrapsOntoSlotZero) {
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    ASSERT_NE(cs, nullptr);
    for (const Step &s : twelve_samples()) run_step(cs, s);
    // Twelve writes into 11 slots leave the index at 12 - 11 = 1. Slot 0 must then hold the
    // twelfth sample's 3.0 and 0.5, no longer the first one's 9.0 and 0.01.
    EXPECT_EQ(cs->sample_index, 1);
    EXPECT_NEAR(cs->offset_samples[0], 3.0, kEps);
    EXPECT_NEAR(cs->rtt_samples[0], 0.5, kEps);
    n_clock_sync_delete(&cs);
}

TEST(ClockSync, AcceptedSampleLogsItsFigures) {
    LogCapture cap;
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    ASSERT_NE(cs, nullptr);
    // The RTT is 10.0 - 9.5 = 0.5 and the midpoint 9.75, so the offset is 20.0 - 9.75 = 10.25.
    // Being the only sample, it is also the best one and the median.
    EXPECT_EQ(n_clock_sync_process_response(cs, 9.5, 20.0, 10.0), TRUE);
    EXPECT_TRUE(cap.has("n_clock_sync: sample 1, offset=10.2500 rtt=0.5000 "
                        "(best offset=10.2500 median rtt=0.5000)"))
        << cap.text();
    n_clock_sync_delete(&cs);
}

/* Request schedule: each row sets up the estimator, marks a send at `sent`, and
 * asks at `ask`. */
struct DueCase {
    const char *name;
    std::vector<Step> steps;
    // When false, sent is ignored and the row tests the send time a new estimator starts with.
    bool mark;
    double sent;
    double ask;
    int due;
};

std::vector<Step> real_samples(int n) {
    std::vector<Step> v;
    for (int i = 0; i < n; i++) v.push_back(sample(1.0, 0.1, 1.0 + i));
    return v;
}

// The rows pin both sides of each limit: 0.5 s between requests up to four real samples or after a
// seed, 3.0 s from five on. The fresh rows fit a starting send time of -3, so that -2.5 is already
// due, -2.6 is not, and a clock starting at 0 asks at once.
const DueCase kDue[] = {
    {"fresh estimator at 0", {}, false, 0, 0.0, TRUE},
    {"fresh estimator at -2.5", {}, false, 0, -2.5, TRUE},
    {"fresh estimator at -2.6", {}, false, 0, -2.6, FALSE},
    {"just after a send", {}, true, 0, 0.4, FALSE},
    {"0.5 s after a send", {}, true, 0, 0.5, TRUE},
    {"seeded: every 0.5 s", {seed(1.0, 0.25)}, true, 10, 10.5, TRUE},
    {"4 real samples: every 0.5 s", real_samples(4), true, 10, 10.5, TRUE},
    {"5 real samples: not at 0.5 s", real_samples(5), true, 10, 10.5, FALSE},
    {"5 real samples: at 3.0 s", real_samples(5), true, 10, 13.0, TRUE},
    {"11 real samples: not at 2.9 s", real_samples(11), true, 10, 12.9, FALSE},
    {"a seed after steady state is fast again", [] {
         // Six real samples alone would mean the slow interval; the seed takes the count back to
         // one and marks the estimate synthetic.
         auto v = real_samples(6);
         v.push_back(seed(1.0, 0.25));
         return v;
     }(), true, 10, 10.5, TRUE},
};

TEST(ClockSync, RequestSchedule) {
    for (const DueCase &c : kDue) {
        SCOPED_TRACE(c.name);
        N_CLOCK_SYNC *cs = n_clock_sync_new();
        ASSERT_NE(cs, nullptr);
        for (const Step &s : c.steps) run_step(cs, s);
        if (c.mark) n_clock_sync_mark_sent(cs, c.sent);
        EXPECT_EQ(n_clock_sync_should_send(cs, c.ask), c.due);
        /* Asking never marks a send by itself. */
        EXPECT_EQ(n_clock_sync_should_send(cs, c.ask), c.due);
        n_clock_sync_delete(&cs);
    }
}

TEST(ClockSync, NullEstimatorIsGuarded) {
    LogCapture cap;
    EXPECT_EQ(n_clock_sync_process_response(nullptr, 1, 2, 3), FALSE);
    EXPECT_EQ(n_clock_sync_should_send(nullptr, 100), FALSE);
    // Without an estimator the local time comes back unchanged, as if the offset were 0.
    EXPECT_DOUBLE_EQ(n_clock_sync_server_time(nullptr, 42.5), 42.5);
    n_clock_sync_seed(nullptr, 1, 1);
    n_clock_sync_mark_sent(nullptr, 1);
    // Two different nulls: here the address itself is missing, below it is valid but points to a
    // null estimator.
    n_clock_sync_delete(nullptr);
    N_CLOCK_SYNC *none = nullptr;
    n_clock_sync_delete(&none);
    // The text stops before the line number, so edits to the library that move the assert do not
    // break the test.
    EXPECT_TRUE(cap.contains("if( !(cs) ) assert at line"));
    EXPECT_TRUE(cap.contains("already done or NULL"));
}

}  // namespace
