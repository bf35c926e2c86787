/* The path follower: walking by arc length, clock steering toward server
 * reports, the hand-over fade, and re-rooting. */
#include <gtest/gtest.h>

#include <cmath>

#include "state/npc_path_walker.h"

namespace {

/* One waypoint 3 tiles east of (0.5, 0.5) at 2 tiles/s, started at t = 0. */
NpcPathWalker east_path(double now = 0.0, double elapsed = 0.0) {
    NpcPathWalker w{};
    float x[1] = {3.5f}, y[1] = {0.5f};
    npc_path_walker_accept(&w, 7, x, y, 1, 0, 2.0f, 0.5f, 0.5f, elapsed, now, 0.5f, 0.5f);
    return w;
}

} // namespace

TEST(NpcPathWalker, WalksByArcLength) {
    NpcPathWalker w = east_path();
    NpcWalkerSample s;
    npc_path_walker_sample(&w, &s, 1.0);
    EXPECT_FLOAT_EQ(s.wx, 2.5f);
    EXPECT_FLOAT_EQ(s.wy, 0.5f);
    EXPECT_EQ(s.direction, 2);
    EXPECT_EQ(s.walking, 1);
    EXPECT_FLOAT_EQ(s.tangent_vx, 2.0f);
    EXPECT_FLOAT_EQ(s.tangent_vy, 0.0f);
    npc_path_walker_sample(&w, &s, 2.0);
    EXPECT_FLOAT_EQ(s.wx, 3.5f);
    EXPECT_EQ(s.walking, 0);
    EXPECT_EQ(s.direction, 2);

    EXPECT_EQ(npc_path_walker_cancel(&w, 8), 0);
    EXPECT_EQ(npc_path_walker_cancel(&w, 7), 1);
    npc_path_walker_sample(&w, &s, 1.0);
    EXPECT_EQ(s.walking, 0);
    EXPECT_FLOAT_EQ(s.wx, 0.0f);

    const struct {
        float dx, dy;
        int dir;
    } dirs[] = {{0, -1, 0}, {1, -1, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}, {-1, 1, 5}, {-1, 0, 6}, {-1, -1, 7}, {0, 0, 0}};
    for (const auto &d : dirs) EXPECT_EQ(npc_path_walker_direction_from_delta(d.dx, d.dy), d.dir) << d.dx << "," << d.dy;
}

TEST(NpcPathWalker, ResyncSteersTheClock) {
    NpcPathWalker w = east_path();
    /* 2 tiles off the path: ignored */
    EXPECT_FLOAT_EQ(npc_path_walker_resync(&w, 1.0, 2.0f, 2.5f, 0.5f, 0.0f, 0.0f), 0.0f);
    EXPECT_DOUBLE_EQ(w.cst_target, 0.0);
    /* at 1 s the client is at 2 tiles; the server 1 tile behind it */
    float lead = npc_path_walker_resync(&w, 1.0, 1.5f, 0.5f, 0.5f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(lead, 1.0f);
    EXPECT_NEAR(w.cst_target, 0.25, 1e-6);
    /* a dead band larger than the lead changes nothing */
    NpcPathWalker v = east_path();
    npc_path_walker_resync(&v, 1.0, 1.5f, 0.5f, 0.5f, 0.0f, 1.5f);
    EXPECT_DOUBLE_EQ(v.cst_target, 0.0);
}

TEST(NpcPathWalker, AdvanceConvergesWithinSpeedBoundsAndNeverBackward) {
    for (double target : {10.0, -10.0}) {
        NpcPathWalker w{};
        float x[2] = {20.5f, 20.5f}, y[2] = {0.5f, 20.5f};
        npc_path_walker_accept(&w, 1, x, y, 2, 0, 2.0f, 0.5f, 0.5f, 0.0, 0.0, 0.5f, 0.5f);
        w.cst_target = target;
        double prev_cst = w.client_start_time;
        float prev_x = 0.0f;
        NpcWalkerSample s;
        for (int i = 1; i <= 40; i++) {
            double now = 0.05 * i;
            npc_path_walker_advance(&w, now, 0.5f, 1.5f);
            EXPECT_LE(std::fabs(w.client_start_time - prev_cst), 0.5 * 0.05 + 1e-9);
            prev_cst = w.client_start_time;
            npc_path_walker_sample(&w, &s, now);
            EXPECT_GE(s.wx, prev_x);
            prev_x = s.wx;
        }
    }
    /* the clock pulled back after it has shown a point: the sample stays */
    NpcPathWalker w = east_path();
    NpcWalkerSample s;
    npc_path_walker_advance(&w, 1.0, 0.5f, 1.5f);
    w.client_start_time = 0.5;
    npc_path_walker_sample(&w, &s, 1.0);
    EXPECT_FLOAT_EQ(s.wx, 2.5f);
}

TEST(NpcPathWalker, HandoffFadesOverThreeTenths) {
    NpcPathWalker w = east_path();
    /* a new path over the running one, its point 1 tile from the display */
    float x[1] = {10.5f}, y[1] = {0.5f};
    npc_path_walker_accept(&w, 8, x, y, 1, 1, 2.0f, 0.5f, 0.5f, 0.0, 0.0, 0.5f, 1.5f);
    NpcWalkerSample s;
    npc_path_walker_sample(&w, &s, 0.0);
    EXPECT_FLOAT_EQ(s.wy, 1.5f);
    npc_path_walker_sample(&w, &s, 0.15);
    EXPECT_NEAR(s.wy, 1.0f, 1e-5);
    for (double t : {0.3, 0.5}) {
        npc_path_walker_sample(&w, &s, t);
        EXPECT_FLOAT_EQ(s.wy, 0.5f);
    }
}

/* A path that began before it arrived (a stalled link held it back) is
 * glided onto from where the figure stood, over its distance at 8 tiles a
 * second (never quicker than the hand-over's three tenths); a fresh path
 * for a standing figure takes no offset. */
TEST(NpcPathWalker, LatePathGlidesFromTheShownPosition) {
    const struct {
        const char *name;
        double elapsed;
        float shown_x;  /* where the figure stood, on the path's line */
        double glide;   /* seconds until the path's own point shows; 0: at once */
    } cases[] = {
        {"2 s late, 4 tiles behind", 2.0, 0.5f, 0.5},
        {"0.1 s late, 0.2 tiles behind", 0.1, 0.5f, 0.3},
        {"on time", 0.0, 0.5f, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NpcPathWalker w{};
        float x[1] = {10.5f}, y[1] = {0.5f};
        npc_path_walker_accept(&w, 3, x, y, 1, 0, 2.0f, 0.5f, 0.5f, c.elapsed, 5.0, c.shown_x, 0.5f);
        NpcWalkerSample s;
        npc_path_walker_sample(&w, &s, 5.0);
        EXPECT_FLOAT_EQ(s.wx, c.shown_x) << "shown where it stood";
        const float on_path = 0.5f + 2.0f * (float)(c.elapsed + c.glide);
        npc_path_walker_sample(&w, &s, 5.0 + c.glide);
        EXPECT_FLOAT_EQ(s.wx, on_path);
        if (c.glide > 0.0) {
            /* half way the offset is half gone (eased in and out) */
            npc_path_walker_sample(&w, &s, 5.0 + c.glide / 2);
            const float path_mid = 0.5f + 2.0f * (float)(c.elapsed + c.glide / 2);
            EXPECT_NEAR(s.wx, path_mid + (c.shown_x - (0.5f + 2.0f * (float)c.elapsed)) / 2, 1e-4);
        }
    }
}

TEST(NpcPathWalker, Reroot) {
    NpcPathWalker w{};
    float x[2] = {3.5f, 3.5f}, y[2] = {0.5f, 3.5f};
    npc_path_walker_accept(&w, 1, x, y, 2, 0, 2.0f, 0.5f, 0.5f, 0.0, 0.0, 0.5f, 0.5f);
    /* past every waypoint: nothing */
    EXPECT_EQ(npc_path_walker_reroot_to(&w, 1.0, 3.5f, 9.0f), 0);
    EXPECT_EQ(w.wp_count, 2);
    EXPECT_FLOAT_EQ(w.start_x, 0.5f);
    /* beyond the first waypoint: the path starts here with the second */
    ASSERT_EQ(npc_path_walker_reroot_to(&w, 1.0, 3.6f, 1.5f), 1);
    EXPECT_EQ(w.wp_count, 1);
    EXPECT_FLOAT_EQ(w.wp_y[0], 3.5f);
    EXPECT_FLOAT_EQ(w.start_x, 3.6f);
    EXPECT_DOUBLE_EQ(w.client_start_time, 1.0);
}
