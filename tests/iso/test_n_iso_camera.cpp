/* Iso camera: zoom about the mouse within limits, centring, following and
 * the two conversions. */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "vaskoro/n_iso_engine.h"

namespace {
// Owns one camera for the length of a test, so an ASSERT that returns early still frees it. Keep
// it a local and do not copy it: each object frees the pointer it holds.
struct CamPtr {
    N_ISO_CAMERA *c;
    CamPtr(float lo, float hi) : c(n_iso_camera_new(lo, hi)) {}
    ~CamPtr() {
        if (c)
            n_iso_camera_free(&c);
    }
    N_ISO_CAMERA *operator->() const { return c; }
};
} // namespace

TEST(IsoCamera, ZoomKeepsMousePointAndLimits) {
    CamPtr cam(0.5f, 2.0f);
    ASSERT_NE(cam.c, nullptr);
    EXPECT_EQ(cam->zoom, 1.0f);
    float wx0, wy0;
    n_iso_camera_screen_to_world(cam.c, 400, 300, &wx0, &wy0);
    // The expected offsets fit screen = (world + offset) * zoom: 400 / 1 - 0 is world 400 before
    // the step, and 400 / 2 + 200 is 400 after it.
    n_iso_camera_zoom(cam.c, 1.0f, 400, 300);
    EXPECT_FLOAT_EQ(cam->zoom, 2.0f);
    EXPECT_FLOAT_EQ(cam->x, -200.0f);
    EXPECT_FLOAT_EQ(cam->y, -150.0f);
    float wx1, wy1;
    n_iso_camera_screen_to_world(cam.c, 400, 300, &wx1, &wy1);
    EXPECT_FLOAT_EQ(wx0, wx1);
    EXPECT_FLOAT_EQ(wy0, wy1);
    /* At zoom_max another step changes nothing. */
    n_iso_camera_zoom(cam.c, 1.0f, 123, 45);
    EXPECT_FLOAT_EQ(cam->zoom, 2.0f);
    EXPECT_FLOAT_EQ(cam->x, -200.0f);
    EXPECT_FLOAT_EQ(cam->y, -150.0f);
}

TEST(IsoCamera, CentreAndFollow) {
    CamPtr cam(0.25f, 4.0f);
    // Centring has to divide by the zoom: 1280 / 2 / 1.7 - 333.3 puts x near 43.17.
    cam->zoom = 1.7f;
    n_iso_camera_center_on(cam.c, 333.3f, -71.9f, 1280, 720);
    const float cx = cam->x, cy = cam->y;
    float sx, sy;
    n_iso_camera_world_to_screen(cam.c, 333.3f, -71.9f, &sx, &sy);
    EXPECT_NEAR(sx, 640.0f, 1e-3f);
    EXPECT_NEAR(sy, 360.0f, 1e-3f);

    // The step is smoothing * dt: 8 * 0.125 is 1 and lands exactly, 60 * 1 must be held at 1 or it
    // would overshoot, and 0 leaves the camera in place.
    struct Case {
        float smoothing, dt;
        bool lands;
    } cases[] = {{8.0f, 0.125f, true}, {60.0f, 1.0f, true}, {0.0f, 0.5f, false}};
    for (const Case &c : cases) {
        cam->x = 17.0f;
        cam->y = -3.0f;
        n_iso_camera_follow(cam.c, 333.3f, -71.9f, 1280, 720, c.smoothing, c.dt);
        if (c.lands) {
            EXPECT_EQ(cam->x, cx);
            EXPECT_EQ(cam->y, cy);
        } else {
            EXPECT_EQ(cam->x, 17.0f);
            EXPECT_EQ(cam->y, -3.0f);
        }
    }
    // From x = 0 a step of 1 * 0.5 covers half the way, so x ends at half of cx.
    cam->x = 0;
    n_iso_camera_follow(cam.c, 333.3f, -71.9f, 1280, 720, 1.0f, 0.5f);
    EXPECT_NEAR(cam->x, cx / 2, 1e-3f);
}

TEST(IsoCamera, ScreenToWorldInvertsWorldToScreen) {
    CamPtr cam(0.1f, 8.0f);
    for (float zoom : {0.3f, 1.0f, 2.5f, 7.9f}) {
        cam->zoom = zoom;
        n_iso_camera_scroll(cam.c, 13.5f, -7.25f);
        float sx, sy, wx, wy;
        n_iso_camera_world_to_screen(cam.c, 101.5f, -44.0f, &sx, &sy);
        n_iso_camera_screen_to_world(cam.c, sx, sy, &wx, &wy);
        EXPECT_NEAR(wx, 101.5f, 1e-3f);
        EXPECT_NEAR(wy, -44.0f, 1e-3f);
    }
}

TEST(IsoCamera, NullCameraIsLoggedAndIgnored) {
    LogCapture cap;
    N_ISO_CAMERA *none = nullptr;
    // A valid address holding a null camera trips the *cam half of the logged condition.
    n_iso_camera_free(&none);
    n_iso_camera_zoom(nullptr, 1, 0, 0);
    n_iso_camera_follow(nullptr, 0, 0, 1, 1, 1, 1);
    EXPECT_TRUE(cap.contains("cam && *cam"));
}
