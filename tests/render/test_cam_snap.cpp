/* Camera snap and TAA jitter: plain arithmetic, no display. */
#include <gtest/gtest.h>

#include "core/client_config.h"
#include "render/cam_snap.h"
#include "render/srgb.h"
#include "render/taa.h"

namespace {
// Feeds hand-picked camera positions to cam_snap_begin_frame and then taa_begin_frame, and checks
// the snapped position, the still or moving verdict and the jitter. Both keep globals from frame
// to frame, so reset() restores the defaults, sets the two switches and clears that history before
// a sequence starts. The colour test needs only its own config switch.
void reset(int snap, int taa) {
    client_config_init_defaults(&g_client_config);
    g_client_config.render_camera_snap = snap;
    g_client_config.render_taa = taa;
    cam_snap_reset();
    g_taa_frame_index = 0;
}
} // namespace

TEST(CamSnap, FloorsMovingFramesAndRoundsStillOnesWhenAsked) {
    struct Frame {
        float cam_x;
        float with_snap, without_snap;
        int stationary;
    } frames[] = {
        {100.4f, 100, 100, 1}, /* first frame: floored, counts as still */
        {100.7f, 101, 100, 1}, /* moved 0.3: still */
        {101.6f, 101, 101, 0}, /* moved 0.9: floored */
        {101.9f, 102, 101, 1},
    };
    for (int snap = 0; snap <= 1; snap++) {
        reset(snap, 0);
        // The order matters: each verdict comes from the distance to the frame before.
        for (const Frame &f : frames) {
            cam_snap_begin_frame(f.cam_x, 5.0f, 1.0f);
            taa_begin_frame();
            EXPECT_EQ(g_cam_snap_x, snap ? f.with_snap : f.without_snap) << "x " << f.cam_x << " snap " << snap;
            EXPECT_EQ(g_cam_snap_y, 5.0f);
            EXPECT_EQ(cam_snap_is_stationary(), f.stationary);
        }
    }
    /* The zoom scales before snapping; y alone moving counts too. */
    reset(1, 0);
    cam_snap_begin_frame(50.2f, 10, 2.0f);
    EXPECT_EQ(g_cam_snap_x, 100);
    // At zoom 2 the 0.3 becomes 0.6 and counts as moving, while 0.3 at zoom 1 was still.
    cam_snap_begin_frame(50.2f, 10.3f, 2.0f);
    EXPECT_FALSE(cam_snap_is_stationary());
}

TEST(CamSnap, TaaJittersMovingFramesOnly) {
    reset(0, 1);
    // Starting at 9 shows that the zeros below were really written.
    float jx = 9, jy = 9;
    cam_snap_begin_frame(100.4f, 0, 1);
    taa_begin_frame();
    cam_snap_begin_frame(100.7f, 0, 1);
    taa_begin_frame();
    taa_get_current_jitter(&jx, &jy);
    EXPECT_EQ(g_taa_frame_index, 0u);
    EXPECT_EQ(jx, 0);
    EXPECT_EQ(jy, 0);
    EXPECT_EQ(g_cam_snap_x, 100);
    cam_snap_begin_frame(101.6f, 0, 1);
    taa_begin_frame();
    EXPECT_EQ(g_taa_frame_index, 1u);
    // The jitter is added after flooring: 101 + 0 for x and 0 - 0.167 for y.
    EXPECT_FLOAT_EQ(g_cam_snap_x, 101.0f);
    EXPECT_FLOAT_EQ(g_cam_snap_y, -0.167f);
    td59_taa_line_jitter(&jx, &jy);
    EXPECT_FLOAT_EQ(jy, -0.167f);
    taa_get_current_jitter(nullptr, nullptr);
    /* Moving frames take the eight entries in turn, the ninth the first. */
    float x = 101.6f;
    for (int i = 1; i <= 8; i++) {
        x += 1.0f;
        cam_snap_begin_frame(x, 0, 1);
        taa_begin_frame();
        taa_get_current_jitter(&jx, &jy);
        // The first moving frame took entry 0 and left the index at 1, so pass i reads entry i % 8
        // and pass 8 is back at entry 0.
        EXPECT_EQ(jx, k_jitter[i % 8][0]) << i;
        EXPECT_EQ(jy, k_jitter[i % 8][1]) << i;
    }
    EXPECT_EQ(g_taa_frame_index, 9u);
    /* TAA off: never jittered. */
    g_client_config.render_taa = 0;
    cam_snap_begin_frame(x + 5, 0, 1);
    taa_begin_frame();
    taa_get_current_jitter(&jx, &jy);
    EXPECT_EQ(jx, 0);
    EXPECT_EQ(g_taa_frame_index, 9u);
}

TEST(Srgb, DecodingAndIdentityWhenOff) {
    client_config_init_defaults(&g_client_config);
    g_client_config.render_srgb = 1;
    // 0.04045 is where the sRGB curve's linear part ends: 0.04045 / 12.92 = 0.0031308.
    EXPECT_NEAR(srgb_design_to_linear_f(0.04045f), 0.0031308f, 1e-6);
    EXPECT_NEAR(srgb_design_to_linear_f(0.5f), 0.21404f, 1e-5);
    EXPECT_NEAR(srgb_design_to_linear_f(1.0f), 1.0f, 1e-6);
    const ALLEGRO_COLOR c = srgb_design_to_linear_color(ALLEGRO_COLOR{0.5f, 0.04045f, 1.0f, 0.5f});
    EXPECT_NEAR(c.r, 0.21404f, 1e-5);
    EXPECT_NEAR(c.g, 0.0031308f, 1e-6);
    // Alpha is coverage, not light, so it is not converted.
    EXPECT_EQ(c.a, 0.5f);
    g_client_config.render_srgb = 0;
    EXPECT_EQ(srgb_is_enabled(), 0);
    EXPECT_EQ(srgb_design_to_linear_f(0.5f), 0.5f);
    const ALLEGRO_COLOR same = srgb_design_to_linear_color(ALLEGRO_COLOR{0.5f, 0.25f, 0.75f, 0.5f});
    EXPECT_EQ(same.r, 0.5f);
    EXPECT_EQ(same.b, 0.75f);
    srgb_promote_bitmap(nullptr);
}
