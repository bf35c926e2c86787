/* The render scale of a display size, and mouse events divided by it. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include "input/scale_event.h"
#include "render/render_scale.h"

namespace {

// Checks how a display size becomes a whole scale factor and how mouse events are divided by it.
// Both sides must reach the multiple of 1920 x 1080: 3840 x 1000 stays at 1 because its height
// falls short, while 4000 x 2200 gets 2 and a 2000 x 1100 virtual size. The factor is never below
// 1, even for 0 x 0.
TEST(RenderScale, WholeMultiplesOfTheBaseSize) {
    struct Case {
        int w, h, scale, vw, vh;
    } cases[] = {
        {3840, 2160, 2, 1920, 1080}, {2560, 1080, 1, 2560, 1080}, {1280, 800, 1, 1280, 800},
        {3840, 1000, 1, 3840, 1000}, {5760, 3240, 3, 1920, 1080}, {4000, 2200, 2, 2000, 1100},
        {0, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const RenderScale r = render_scale_for(c.w, c.h);
        EXPECT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.virtual_w, c.vw);
        EXPECT_EQ(r.virtual_h, c.vh);
    }
}

TEST(RenderScale, MouseEventsAreDividedOthersNot) {
    // The scale is a global that other tests share, so it is put back at the end.
    const int saved = g_render_scale;
    render_scale_update(3840, 2160);
    ASSERT_EQ(g_render_scale, 2);
    for (int type = ALLEGRO_EVENT_MOUSE_AXES; type <= ALLEGRO_EVENT_MOUSE_WARPED; type++) {
        ALLEGRO_EVENT ev = {};
        ev.mouse.type = (ALLEGRO_EVENT_TYPE)type;
        // Odd values show that division truncates toward zero: 1001 becomes 500, and -7 becomes
        // -3, not -4.
        ev.mouse.x = 1001, ev.mouse.y = 501, ev.mouse.dx = -7, ev.mouse.dy = 9;
        scale_event_mouse(&ev);
        EXPECT_EQ(ev.mouse.x, 500);
        EXPECT_EQ(ev.mouse.y, 250);
        EXPECT_EQ(ev.mouse.dx, -3);
        EXPECT_EQ(ev.mouse.dy, 4);
    }
    ALLEGRO_EVENT touch = {};
    touch.touch.type = ALLEGRO_EVENT_TOUCH_BEGIN;
    touch.touch.x = 1001;
    scale_event_mouse(&touch);
    EXPECT_EQ(touch.touch.x, 1001);

    // Scale 1 must leave the position as it is.
    render_scale_update(2560, 1080);
    ALLEGRO_EVENT ev = {};
    ev.mouse.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = 1001;
    scale_event_mouse(&ev);
    EXPECT_EQ(ev.mouse.x, 1001);
    scale_event_mouse(nullptr);
    g_render_scale = saved;
}

} // namespace
