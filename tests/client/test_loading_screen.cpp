// The loading screen drawn on a memory bitmap, read back pixel by pixel.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "pixel_probe.h"
#include "temp_workdir.h"
#include "ui/loading_screen.h"

namespace {

// Checks the loading screen by drawing it without a window and comparing single pixels with the
// expected colours. Each test calls render(), which makes a fresh bitmap the drawing target and
// hands size, label and progress to the screen's code; the picture tests call
// loading_screen_init() first. The background picture is global state that outlives a fixture, so
// it is dropped both before and after every test.
class LoadingScreenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init() && al_init_primitives_addon() && al_init_image_addon() && al_init_font_addon());
    }
    void SetUp() override { loading_screen_destroy(); }
    void TearDown() override {
        loading_screen_destroy();
        if (bmp) al_destroy_bitmap(bmp);
        if (font) al_destroy_font(font);
    }
    void render(int w, int h, const char *label, int done, int total) {
        // Memory bitmaps need no display, and the flag must be set before the bitmap is created to
        // take effect.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (bmp) al_destroy_bitmap(bmp);
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        // Made on the first render and kept for later ones in the same test; TearDown frees it.
        if (!font) font = al_create_builtin_font();
        loading_screen_render(font, w, h, label, done, total);
    }
    TempWorkdir wd;
    ALLEGRO_BITMAP *bmp = nullptr;
    ALLEGRO_FONT *font = nullptr;
};

// 400 x 200: cy 100, the bar from x 80 to 320 and y 108 to 124.
TEST_F(LoadingScreenTest, BarIsClampedBothWays) {
    char caption[32];
    // 7 of 5 counts as 5 of 5, so x 317, just inside the right end at 320, must be filled.
    render(400, 200, "Downloading", 7, 5);
    EXPECT_TRUE(pixel_near(bmp, 317, 116, 120, 180, 220, 2)) << "done above total fills the bar";
    loading_screen_caption(7, 5, caption, sizeof caption);
    EXPECT_STREQ(caption, "5 / 5");
    render(400, 200, "Downloading", -3, 5);
    EXPECT_TRUE(pixel_near(bmp, 83, 116, 40, 40, 50, 2)) << "a negative done leaves it empty";
    loading_screen_caption(-3, 5, caption, sizeof caption);
    EXPECT_STREQ(caption, "0 / 5");
    // Half of the 240 pixel bar ends at x 200, so 150 is filled and 250 is not.
    render(400, 200, "Downloading", 1, 2);
    EXPECT_TRUE(pixel_near(bmp, 150, 116, 120, 180, 220, 2));
    EXPECT_TRUE(pixel_near(bmp, 250, 116, 40, 40, 50, 2));
}

TEST_F(LoadingScreenTest, LabelWithoutBarDrawsTheShortBand) {
    render(400, 200, "Checking asset cache...", 0, 0);
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bmp, 5, 103), &r, &g, &b);
    // The flat background has blue 24, so a value under 16 shows that the band darkened this
    // pixel.
    EXPECT_LT(b, 16) << "the band reaches cy + 4";
    EXPECT_TRUE(pixel_near(bmp, 5, 106, 16, 16, 24, 1)) << "and no further";
    EXPECT_TRUE(pixel_near(bmp, 200, 116, 16, 16, 24, 1)) << "no bar";
    EXPECT_TRUE(pixel_near(bmp, 200, 132, 16, 16, 24, 1)) << "no caption";
}

TEST_F(LoadingScreenTest, PictureCoversTheScreenCroppedEvenly) {
    // rows 0-209 blue (cropped away), 210-229 red, the rest white
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *pic = al_create_bitmap(1000, 1000);
    al_set_target_bitmap(pic);
    al_clear_to_color(al_map_rgb(255, 255, 255));
    al_draw_filled_rectangle(0, 0, 1000, 210, al_map_rgb(0, 0, 255));
    al_draw_filled_rectangle(0, 210, 1000, 230, al_map_rgb(255, 0, 0));
    // al_save_bitmap creates no directories, so the path has to exist first.
    std::filesystem::create_directories("assets/images");
    ASSERT_TRUE(al_save_bitmap((std::string("assets/") + LOADING_SCREEN_IMAGE).c_str(), pic));
    al_destroy_bitmap(pic);
    loading_screen_init();
    ASSERT_NE(g_loading_bg, nullptr);
    render(1920, 1080, nullptr, 0, 0);
    // scale 1.92: image row 218.75 sits at the top edge, 420 pixels cropped
    EXPECT_TRUE(pixel_near(bmp, 960, 2, 255, 0, 0, 8));
    EXPECT_TRUE(pixel_near(bmp, 960, 17, 255, 0, 0, 8));
    // The red ends at image row 230, which lands at (230 - 218.75) * 1.92 = 21.6, so y 17 is still
    // red and y 22 already white.
    EXPECT_TRUE(pixel_near(bmp, 960, 22, 255, 255, 255, 8));
    EXPECT_TRUE(pixel_near(bmp, 1919, 1079, 255, 255, 255, 8));
}

TEST_F(LoadingScreenTest, MissingPictureWarnsOnceAndDrawsFlat) {
    LogCapture log;
    loading_screen_init();
    // The second call must add no message, which keeps the count below at 1.
    loading_screen_init();
    EXPECT_EQ(log.count("loading_screen: assets/images/loading_screen.png not found — using flat background"), 1u);
    render(64, 64, nullptr, 0, 0);
    EXPECT_TRUE(pixel_near(bmp, 10, 10, 16, 16, 24, 0));
}

} // namespace
