/* The snapshot ring: what is kept, when it restarts, the adaptive delay and
 * the sampled position, on a wrapping 32-bit clock. */
#include <gtest/gtest.h>

#include "state/interp_buffer.h"

namespace {

InterpBuffer empty() {
    InterpBuffer b{};
    return b;
}

} // namespace

TEST(InterpBuffer, OrderRestartsAndCapacity) {
    InterpBuffer b = empty();
    interp_buffer_push(&b, 1000, 2, 1, 0, 0, 0);
    interp_buffer_push(&b, 500, 2, 1, 0, 0, 0); /* late: ignored */
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.ring[b.head].t_ms, 1000u);

    b = empty();
    interp_buffer_push(&b, 3100, 0, 0, 0, 0, 0);
    interp_buffer_push(&b, 2000, 0, 0, 1, 0, 0); /* gap -1100: the clock went back */
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.last_reset, INTERP_RESET_STALE);
    EXPECT_EQ(b.ring[b.head].t_ms, 2000u);

    b = empty();
    interp_buffer_push(&b, 100, 0, 0, 0, 0, 0);
    interp_buffer_push(&b, 200, 0, 0, 3.5f, 0, 0);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.last_reset, INTERP_RESET_DISCONTINUITY);
    EXPECT_FLOAT_EQ(b.last_reset_tiles, 3.5f);

    b = empty();
    for (int i = 0; i < 17; i++) interp_buffer_push(&b, 100u * (uint32_t)(i + 1), 0, 1, 0.1f * (float)i, 0, 0);
    EXPECT_EQ(b.count, 16);
    InterpSnap s;
    ASSERT_EQ(interp_buffer_sample(&b, &s, 0.0, 0.0f), 1); /* before all: the oldest */
    EXPECT_EQ(s.t_ms, 200u);

    interp_buffer_keep_latest(&b);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.ring[b.head].t_ms, 1700u);
}

TEST(InterpBuffer, AdaptiveDelay) {
    InterpBuffer b = empty();
    EXPECT_FLOAT_EQ(interp_buffer_delay_ms(&b, 0, 1000), 150.0f);
    for (uint32_t t = 1000; t <= 2000; t += 100) interp_buffer_push(&b, t, 0, 1, 0, 0, 0);
    EXPECT_FLOAT_EQ(b.gap_ema_ms, 100.0f);
    EXPECT_FLOAT_EQ(interp_buffer_delay_ms(&b, 0, 1000), 190.0f);
    EXPECT_FLOAT_EQ(interp_buffer_delay_ms(&b, 200, 1000), 200.0f);
    EXPECT_FLOAT_EQ(interp_buffer_delay_ms(&b, 200, 180), 180.0f); /* the maximum wins */
    /* a shorter gap is averaged in, a longer one taken at once */
    interp_buffer_push(&b, 2050, 0, 1, 0, 0, 0);
    EXPECT_FLOAT_EQ(b.gap_ema_ms, 0.85f * 100.0f + 0.15f * 50.0f);
    interp_buffer_push(&b, 2350, 0, 1, 0, 0, 0);
    EXPECT_FLOAT_EQ(b.gap_ema_ms, 300.0f);
}

TEST(InterpBuffer, Sampling) {
    InterpBuffer b = empty();
    InterpSnap s{};
    EXPECT_EQ(interp_buffer_sample(&b, &s, 1000.0, 0.0f), 0);
    interp_buffer_push(&b, 1000, 2, 1, 0, 0, 0);
    interp_buffer_push(&b, 1100, 4, 0, 1, 2, 0);
    ASSERT_EQ(interp_buffer_sample(&b, &s, 1025.0 + 100.0, 100.0f), 1);
    EXPECT_FLOAT_EQ(s.wx, 0.25f);
    EXPECT_FLOAT_EQ(s.wy, 0.5f);
    EXPECT_EQ(s.direction, 2);
    EXPECT_EQ(s.anim_state, 1);
    EXPECT_EQ(s.t_ms, 1025u);
    ASSERT_EQ(interp_buffer_sample(&b, &s, 900.0, 0.0f), 1);
    EXPECT_EQ(s.t_ms, 1000u);
    ASSERT_EQ(interp_buffer_sample(&b, &s, 5000.0, 0.0f), 1);
    EXPECT_EQ(s.t_ms, 1100u);
    EXPECT_FLOAT_EQ(s.wx, 1.0f);
    EXPECT_EQ(s.direction, 4);
}

TEST(InterpBuffer, WrappingClock) {
    InterpBuffer b = empty();
    interp_buffer_push(&b, 0xFFFFFF00u, 0, 1, 0, 0, 0);
    interp_buffer_push(&b, 0x00000040u, 0, 1, 0.5f, 0, 0); /* +320 ms across the wrap */
    EXPECT_EQ(b.count, 2);
    EXPECT_FLOAT_EQ(b.gap_ema_ms, 320.0f);
    /* sampling times below 0 or past 2^32 wrap instead of being undefined */
    EXPECT_EQ(interp_ms_to_u32(-256.0), 0xFFFFFF00u);
    EXPECT_EQ(interp_ms_to_u32(4294967296.0 + 64.0), 0x40u);
    EXPECT_EQ(interp_ms_to_u32(1.0e300), interp_ms_to_u32(1.0e300));
    InterpSnap s;
    ASSERT_EQ(interp_buffer_sample(&b, &s, -96.0, 0.0f), 1); /* 0xFFFFFFA0: halfway */
    EXPECT_FLOAT_EQ(s.wx, 0.25f);
}
