/* The Allegro-4 layer's display on a private Xvfb, read back from the X
 * root: a 640 x 480 screen letterboxed on a 1920 x 1080 full-screen window,
 * drawing shown at once or only at allegro_gl_flip in GL mode, gfx_mode's
 * clear, refused sizes, and a display again after shutdown. Each wait is
 * for the frame it checks to reach the X server. The letterboxed screen is
 * written to pictures/a4_letterbox.png for a person to look at. */
#include <string>

#include "a4_fixture.h"

namespace {

constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE_RGB = 0xFFFFFF;
constexpr uint32_t RED_RGB = 0xFF0000;
constexpr uint32_t GREEN_RGB = 0x00FF00;

class A4Display1080 : public a4_test::A4OnXvfb {
  protected:
    A4Display1080() : A4OnXvfb("1920x1080x24") {}
};

class A4Display640 : public a4_test::A4OnXvfb {
  protected:
    A4Display640() : A4OnXvfb("640x480x24") {}
    /* Every pixel of the top-left w x h of the last grab is rgb. */
    bool area_is(int w, int h, uint32_t rgb) const {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (root(x, y) != rgb) return false;
        return true;
    }
};

/* A screen a person can judge at a glance: a framed background, shapes in
 * the primary colours, a translucent band and a line of text. */
void draw_scene(BITMAP *s) {
    clear_to_color(s, makecol(30, 50, 80));
    rect(s, 0, 0, s->w - 1, s->h - 1, makecol(255, 255, 255));
    rectfill(s, 40, 60, 200, 180, makecol(220, 40, 40));
    circlefill(s, 320, 120, 60, makecol(40, 200, 60));
    triangle(s, 460, 180, 600, 180, 530, 60, makecol(60, 90, 230));
    drawing_mode(5, nullptr, 0, 0);
    set_trans_blender(0, 0, 0, 128);
    rectfill(s, 20, 240, 620, 300, makecol(255, 255, 255));
    solid_mode();
    line(s, 20, 340, 620, 460, makecol(255, 220, 0));
    textout_centre_ex(s, font, "Vaskoro: the Allegro-4 layer on Allegro 5", 320, 20, -1, -1);

    /* An arrow sprite on magenta, drawn plain, mirrored, turned a quarter
     * and half translucent: the magenta never shows. */
    BITMAP *arrow = create_bitmap(32, 32);
    clear_to_color(arrow, bitmap_mask_color(arrow));
    rectfill(arrow, 4, 13, 20, 18, makecol(255, 200, 40));
    triangle(arrow, 20, 6, 20, 25, 30, 15, makecol(255, 200, 40));
    draw_sprite(s, arrow, 360, 360);
    draw_sprite_h_flip(s, arrow, 410, 360);
    rotate_sprite(s, arrow, 460, 360, 64 << 16);
    set_trans_blender(0, 0, 0, 128);
    draw_trans_sprite(s, arrow, 510, 360);
    textprintf_ex(s, nullptr, 360, 400, makecol(200, 200, 200), makecol(0, 0, 0), "%d x %d", s->w, s->h);
    destroy_bitmap(arrow);
}

}  // namespace

TEST_F(A4Display1080, FullScreenLetterboxShowsTheImageBetweenBlackBars) {
    ASSERT_EQ(set_gfx_mode(1, 640, 480, 0, 0), 0) << allegro_error;
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 640);
    EXPECT_EQ(screen->h, 480);
    EXPECT_EQ(al_get_display_width(a4_display), 1920);
    EXPECT_EQ(al_get_display_height(a4_display), 1080);
    EXPECT_FLOAT_EQ(a4_scale.load(), 2.25f);
    EXPECT_FLOAT_EQ(a4_off_x.load(), 240.0f);
    EXPECT_FLOAT_EQ(a4_off_y.load(), 0.0f);

    /* Outside GL mode each drawing operation on `screen` is shown at once. */
    const unsigned long frames = _a4_frames_presented();
    draw_scene(screen);
    EXPECT_GT(_a4_frames_presented(), frames + 5);

    const uint32_t bg = 30u << 16 | 50u << 8 | 80u;
    ASSERT_TRUE(wait_root([&](const ScreenGrab &) {
        return root(240, 540) == WHITE_RGB && root(1679, 540) == WHITE_RGB && root(960, 1079) == WHITE_RGB &&
               root(300, 800) == bg;
    })) << "root (240,540) " << std::hex << root(240, 540);
    ASSERT_EQ(grab.w, 1920);
    ASSERT_EQ(grab.h, 1080);
    int bar_pixels_not_black = 0;
    for (int y = 0; y < 1080; y++)
        for (int x : {0, 120, 239, 1680, 1800, 1919}) bar_pixels_not_black += root(x, y) != BLACK;
    EXPECT_EQ(bar_pixels_not_black, 0);
    /* The frame's left column covers 240 to 242.25 and its right one
     * 1677.75 to 1680. */
    EXPECT_EQ(root(241, 300), WHITE_RGB);
    EXPECT_EQ(root(243, 300), bg);
    EXPECT_EQ(root(1678, 300), WHITE_RGB);
    EXPECT_EQ(root(1676, 300), bg);
    /* The red rectangle (40..200, 60..180) scaled by 2.25. */
    EXPECT_EQ(root(240 + 100 * 9 / 4, 120 * 9 / 4), 220u << 16 | 40u << 8 | 40u);
    EXPECT_TRUE(grab.save_png((a4_test::pictures_dir() / "a4_letterbox.png").string()));

    EXPECT_EQ(set_gfx_mode(-1, 0, 0, 0, 0), 0);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(a4_display, nullptr);
}

TEST_F(A4Display640, GlModeShowsNothingUntilTheFlip) {
    struct Case {
        const char *name;
        int card;
        bool by_status;
    };
    for (const Case &c : {Case{"card 6", 6, false}, Case{"card 2 with gfx_status", 2, true}}) {
        ASSERT_EQ(set_gfx_mode(c.card, 320, 240, 0, 0), 0) << c.name << ": " << allegro_error;
        if (c.by_status) {
            EXPECT_EQ(gfx_status(0, 0), 0) << c.name;
            EXPECT_EQ(gfx_status(1234, 1), 1) << c.name;
        }
        EXPECT_EQ(gfx_status(0, 0), 1) << c.name;
        /* The window shows the black screen presented when it opened. */
        ASSERT_TRUE(wait_root([&](const ScreenGrab &) { return area_is(320, 240, BLACK); })) << c.name;

        const unsigned long frames = _a4_frames_presented();
        rectfill(screen, 0, 0, 319, 239, makecol(255, 0, 0));
        textout_ex(screen, nullptr, "GL", 10, 10, -1, -1);
        EXPECT_EQ(_a4_frames_presented(), frames) << c.name;
        ASSERT_TRUE(grab.take());
        EXPECT_EQ(root(100, 100), BLACK) << c.name << ": drawn before the flip";

        allegro_gl_flip();
        EXPECT_EQ(_a4_frames_presented(), frames + 1) << c.name;
        EXPECT_TRUE(wait_root([&](const ScreenGrab &) { return root(100, 100) == RED_RGB; })) << c.name;
    }

    /* Out of GL mode the flip shows `screen` only when it was drawn on since. */
    gfx_status(1234, 1);
    rectfill(screen, 0, 0, 9, 9, makecol(0, 255, 0));
    gfx_status(1234, 0);
    unsigned long frames = _a4_frames_presented();
    allegro_gl_flip();
    EXPECT_EQ(_a4_frames_presented(), frames + 1);
    allegro_gl_flip();
    EXPECT_EQ(_a4_frames_presented(), frames + 1);
    EXPECT_TRUE(wait_root([&](const ScreenGrab &) { return root(5, 5) == GREEN_RGB; }));
}

TEST_F(A4Display640, GfxModeClearsToItsColour) {
    struct Case {
        double r, g, b;
        int want;
    };
    for (const Case &c : {Case{0, 0.5, 1, makecol(0, 127, 255)}, Case{10, 20, 30, makecol(10, 20, 30)},
                          Case{1, 1, 1, makecol(255, 255, 255)}}) {
        ASSERT_EQ(gfx_mode(2, 160, 120, 0, 0, 32, c.r, c.g, c.b, 0.5), 1) << allegro_error;
        EXPECT_EQ(getpixel(screen, 80, 60), c.want);
        EXPECT_EQ(gfx_status(0, 0), 0) << "GL mode is as it was";
        const uint32_t rgb = (uint32_t)c.want;
        EXPECT_TRUE(wait_root([&](const ScreenGrab &) { return root(80, 60) == rgb; })) << std::hex << c.want;
    }
}

TEST_F(A4Display640, RefusedSizesLeaveNoDisplayAndTheLayerStartsAgain) {
    ASSERT_EQ(set_gfx_mode(2, 320, 240, 0, 0), 0) << allegro_error;
    for (int card : {2, 1}) {
        EXPECT_EQ(set_gfx_mode(card, 0, 0, 0, 0), -1);
        EXPECT_STREQ(allegro_error, "could not create a 0x0 display");
        EXPECT_EQ(screen, nullptr);
        EXPECT_EQ(a4_display, nullptr);
    }

    /* Shut down and started again, the layer opens and shows a screen. */
    allegro_exit();
    ASSERT_EQ(allegro_init(), 0) << allegro_error;
    ASSERT_EQ(set_gfx_mode(2, 320, 240, 0, 0), 0) << allegro_error;
    set_window_title("again");
    clear_to_color(screen, makecol(0, 255, 0));
    EXPECT_TRUE(wait_root([&](const ScreenGrab &) { return area_is(320, 240, GREEN_RGB); }));
}
