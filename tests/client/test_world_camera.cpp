/* The in-world camera: zoom easing about the pointer and its limits, follow
 * speed, the map clamp and centring, drag and zoom-key steps. */
#include <gtest/gtest.h>

#include <cmath>

#include "world/camera_control.h"

namespace {

// Value initialisation zeroes the fields not set here. The limits have to be filled in by hand, as
// a zeroed camera would carry a zoom range of 0 to 0.
N_ISO_CAMERA cam_at(float x, float y, float zoom) {
    N_ISO_CAMERA c{};
    c.x = x;
    c.y = y;
    c.zoom = zoom;
    c.zoom_min = CAMERA_ZOOM_MIN;
    c.zoom_max = CAMERA_ZOOM_MAX;
    return c;
}

// Origin and size are in chunks of 32 x 32 tiles, and the origin may be negative.
MapMeta grid(int ocx, int ocy, int w, int h) {
    MapMeta m{};
    m.origin_cx = ocx;
    m.origin_cy = ocy;
    m.chunk_grid_w = w;
    m.chunk_grid_h = h;
    return m;
}

} // namespace

TEST(WorldCamera, ZoomEasesToItsLimitsKeepingThePointUnderTheCursor) {
    struct Case {
        // Targets of 10 and 0.1 lie outside the limits and must settle on them; 2 lies inside and
        // is reached as it is.
        float target, expect;
    } cases[] = {{10.0f, 4.0f}, {0.1f, 0.25f}, {2.0f, 2.0f}};
    for (const Case &c : cases) {
        N_ISO_CAMERA cam = cam_at(-300.0f, 120.0f, 1.0f);
        const float mx = 410.0f, my = 275.0f;
        // Screen = (world + offset) x zoom, solved for the world point: 410 / 1 + 300 = 710 across
        // and 275 / 1 - 120 = 155 down.
        const float wx0 = mx / cam.zoom - cam.x, wy0 = my / cam.zoom - cam.y;
        // Ten seconds of frames. The checks inside run on each one, so a drift halfway through the
        // easing fails even if the end is right.
        for (int frame = 0; frame < 600; frame++) {
            camera_zoom_step(&cam, c.target, 1.0f / 60.0f, mx, my);
            ASSERT_GE(cam.zoom, CAMERA_ZOOM_MIN);
            ASSERT_LE(cam.zoom, CAMERA_ZOOM_MAX);
            /* the world point under the cursor is still there, within a pixel */
            ASSERT_NEAR(((wx0 + cam.x) * cam.zoom), mx, 1.0f) << c.target << " frame " << frame;
            ASSERT_NEAR(((wy0 + cam.y) * cam.zoom), my, 1.0f) << c.target << " frame " << frame;
        }
        EXPECT_FLOAT_EQ(cam.zoom, c.expect) << c.target;
    }
    /* the first step covers min(1, 8 dt) of the difference */
    N_ISO_CAMERA cam = cam_at(0, 0, 1.0f);
    // 8 x 0.05 = 0.4 of the way from 1 to 2.
    camera_zoom_step(&cam, 2.0f, 0.05f, 0, 0);
    EXPECT_FLOAT_EQ(cam.zoom, 1.4f);
    camera_zoom_step(&cam, 2.0f, 0.5f, 0, 0); /* 8 x 0.5 > 1: all the way */
    EXPECT_FLOAT_EQ(cam.zoom, 2.0f);
}

TEST(WorldCamera, ZoomKeysStepWithinTheLimits) {
    float z = 1.0f;
    // Each result is fed back in, so steps past the limit must not pile up: the way down starts
    // from 4.
    for (int i = 0; i < 30; i++) z = camera_target_zoom_step(z, CAMERA_ZOOM_KEY_STEP);
    EXPECT_FLOAT_EQ(z, 4.0f);
    for (int i = 0; i < 30; i++) z = camera_target_zoom_step(z, -CAMERA_ZOOM_KEY_STEP);
    EXPECT_FLOAT_EQ(z, 0.25f);
    EXPECT_NEAR(camera_target_zoom_step(1.0f, CAMERA_ZOOM_KEY_STEP), 1.2f, 1e-6f);
}

TEST(WorldCamera, FollowCoversItsShareOfTheRemainingOffsetPerFrame) {
    const float W = 1280, H = 720;
    // The shares are 0.133, 0.267 and, capped from 1.6, 1.
    for (float dt : {1.0f / 60.0f, 1.0f / 30.0f, 0.2f}) {
        N_ISO_CAMERA cam = cam_at(0, 0, 2.0f);
        const float tx = 500, ty = -80;
        // The offset that puts the target at the view's centre: 1280 / 4 - 500 = -180 and 720 / 4
        // + 80 = 260.
        const float goal_x = W / (2 * cam.zoom) - tx, goal_y = H / (2 * cam.zoom) - ty;
        const float share = std::fmin(1.0f, 8.0f * dt);
        camera_follow_step(&cam, tx, ty, W, H, dt);
        EXPECT_NEAR(cam.x, goal_x * share, 1e-3f) << dt;
        EXPECT_NEAR(cam.y, goal_y * share, 1e-3f) << dt;
    }
}

TEST(WorldCamera, ClampKeepsTheMapOnScreenAndCentresANarrowOne) {
    const float hw = 33.0f, hh = 16.5f, W = 1280, H = 720;
    /* one chunk: 32 x 32 tiles are 2112 x 1056 world pixels, narrower than
     * the view at zoom 0.5 (2560 x 1440) */
    MapMeta small = grid(0, 0, 1, 1);
    CameraExtent e = camera_map_extent(&small, hw, hh);
    // The edges come to -990, 1122, -264 and 1056. The top takes in 16 half tiles above the
    // ground, so the height is 1320, still under the view's 1440.
    EXPECT_FLOAT_EQ(e.left, (0 - 32 + 1) * hw + hw);
    EXPECT_FLOAT_EQ(e.right, (32 - 0 - 1) * hw + 3 * hw);
    EXPECT_FLOAT_EQ(e.top, 0 - 16 * hh);
    EXPECT_FLOAT_EQ(e.bottom, (32 + 32 - 2) * hh + 2 * hh);
    N_ISO_CAMERA cam = cam_at(999, -999, 0.5f);
    camera_clamp(&cam, &e, W, H);
    // x = -(-990 + 1122 - 2560) / 2 = 1214, which leaves 224 world pixels free on either side.
    EXPECT_FLOAT_EQ(cam.x, -(e.left + e.right - W / 0.5f) / 2);
    EXPECT_FLOAT_EQ(cam.y, -(e.top + e.bottom - H / 0.5f) / 2);

    /* a large grid with a negative origin: the offset stays within its bounds */
    MapMeta big = grid(-4, -2, 10, 10);
    e = camera_map_extent(&big, hw, hh);
    cam = cam_at(1e6f, 1e6f, 1.0f);
    camera_clamp(&cam, &e, W, H);
    EXPECT_FLOAT_EQ(cam.x, -e.left);
    EXPECT_FLOAT_EQ(cam.y, -e.top);
    cam = cam_at(-1e6f, -1e6f, 1.0f);
    camera_clamp(&cam, &e, W, H);
    // At zoom 1 the view is W wide, so its right edge stops at the map's.
    EXPECT_FLOAT_EQ(cam.x, -(e.right - W));
    EXPECT_FLOAT_EQ(cam.y, -(e.bottom - H));
    cam = cam_at(-2000.0f, -300.0f, 1.0f); /* inside: untouched */
    camera_clamp(&cam, &e, W, H);
    EXPECT_FLOAT_EQ(cam.x, -2000.0f);
    EXPECT_FLOAT_EQ(cam.y, -300.0f);

    /* an empty grid counts as one tile, still centred */
    MapMeta none = grid(0, 0, 0, 0);
    e = camera_map_extent(&none, hw, hh);
    // With no tiles at all the sums above would put both edges at 66, so a strict less-than shows
    // the one-tile minimum.
    EXPECT_LT(e.left, e.right);
    cam = cam_at(5, 5, 1.0f);
    camera_clamp(&cam, &e, W, H);
    EXPECT_TRUE(std::isfinite(cam.x) && std::isfinite(cam.y));
}

TEST(WorldCamera, DragMovesTheWorldWithThePointerAndEdgesScroll) {
    WorldCamera wc;
    world_camera_init(&wc);
    EXPECT_EQ(wc.follow, 1);
    N_ISO_CAMERA cam = cam_at(10, 20, 2.0f);
    camera_drag_begin(&wc, &cam, 100, 100);
    // Following has to stop, or the next follow step would pull the view back from the drag.
    EXPECT_EQ(wc.follow, 0);
    camera_drag_move(&wc, &cam, 140, 80);
    // Pointer pixels are divided by the zoom, so the grabbed point stays under the pointer: 40
    // pixels are 20 world units.
    EXPECT_FLOAT_EQ(cam.x, 10 + 40 / 2.0f);
    EXPECT_FLOAT_EQ(cam.y, 20 - 20 / 2.0f);

    cam = cam_at(0, 0, 2.0f);
    EXPECT_EQ(camera_edge_scroll(&cam, 640, 360, 1280, 720, 0.1f), 0);
    EXPECT_EQ(camera_edge_scroll(&cam, 5, 715, 1280, 720, 0.1f), 1);
    // Near the left edge the offset grows and near the bottom it falls: 400 pixels a second for
    // 0.1 s at zoom 2 is 20 units.
    EXPECT_FLOAT_EQ(cam.x, 400 * 0.1f / 2.0f);
    EXPECT_FLOAT_EQ(cam.y, -400 * 0.1f / 2.0f);
}
