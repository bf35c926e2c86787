/* Screenshots on a real display under a private Xvfb: two within one
 * second give two complete pairs with distinct names, the exit's wait
 * leaves every PNG whole and decodable, and failures before the copy start
 * no writer. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <filesystem>
#include <set>
#include <string>

#include "log_capture.h"
#include "state/entity_manager.h"
#include "temp_workdir.h"
#include "ui/screenshot.h"
#include "xvfb.h"
#include "gl_leak_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 320, H = 200;

class ScreenshotTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ = new XvfbServer("640x480x24");
        ASSERT_TRUE(xvfb_->ok());
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        /* Mesa keeps allocations of a GL display made from driver modules
         * it unloads again, which no suppression can name. */
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        display_ = al_create_display(W, H);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        ASSERT_NE(display_, nullptr);
    }
    static void TearDownTestSuite() {
        if (display_) al_destroy_display(display_);
        al_shutdown_image_addon();
        end_allegro_system();
        delete xvfb_;
    }
    void SetUp() override {
        ASSERT_NE(display_, nullptr);
        entity_manager_init();
    }
    void TearDown() override { entity_manager_shutdown(); }
    static XvfbServer *xvfb_;
    static ALLEGRO_DISPLAY *display_;
    TempWorkdir wd_;
};
XvfbServer *ScreenshotTest::xvfb_ = nullptr;
ALLEGRO_DISPLAY *ScreenshotTest::display_ = nullptr;

TEST_F(ScreenshotTest, TwoInOneSecondGiveDistinctCompletePairs) {
    fs::create_directory("screenshots"); /* an existing directory is no error */
    al_set_target_backbuffer(display_);
    al_clear_to_color(al_map_rgb(200, 40, 10));
    LogCapture log;
    save_screenshot(display_, nullptr, -1);
    save_screenshot(display_, nullptr, -1);
    /* what the exit does before the display and the add-ons go */
    EXPECT_EQ(screenshot_wait_jobs(SCREENSHOT_EXIT_WAIT_SEC), 1);
    EXPECT_EQ(screenshot_jobs_running(), 0);
    EXPECT_FALSE(log.contains("failed"));

    std::set<std::string> png, txt;
    for (const auto &e : fs::directory_iterator("screenshots")) {
        const std::string ext = e.path().extension(), stem = e.path().stem();
        (ext == ".png" ? png : txt).insert(stem);
    }
    ASSERT_EQ(png.size(), 2u);
    EXPECT_EQ(png, txt);
    for (const std::string &stem : png) {
        EXPECT_TRUE(log.has("screenshot saved: screenshots/" + stem + ".png (+sidecar .txt)"));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *img = al_load_bitmap(("screenshots/" + stem + ".png").c_str());
        ASSERT_NE(img, nullptr) << stem;
        EXPECT_EQ(al_get_bitmap_width(img), W);
        EXPECT_EQ(al_get_bitmap_height(img), H);
        unsigned char r, g, b, a;
        al_unmap_rgba(al_get_pixel(img, W / 2, H / 2), &r, &g, &b, &a);
        EXPECT_EQ((int)r, 200);
        EXPECT_EQ((int)g, 40);
        EXPECT_EQ((int)b, 10);
        EXPECT_EQ((int)a, 255);
        al_destroy_bitmap(img);
        const std::string side = TempWorkdir::read("screenshots/" + stem + ".txt");
        EXPECT_EQ(side.rfind("screenshot " + stem + "\nlocal_eid=-1 player_wx=0.000 player_wy=0.000", 0), 0u);
        for (const char *section : {"--- lights ---", "--- entities active ---", "--- loaded chunks"})
            EXPECT_NE(side.find(section), std::string::npos) << section;
    }
}

TEST_F(ScreenshotTest, FailuresBeforeTheCopyStartNoJob) {
    /* a working directory that is gone: "screenshots" cannot be made */
    fs::create_directory("gone");
    fs::current_path("gone");
    fs::remove(wd_.path() / "gone");
    LogCapture log;
    save_screenshot(display_, nullptr, -1);
    EXPECT_EQ(screenshot_jobs_running(), 0);
    EXPECT_TRUE(log.has("screenshot: mkdir(screenshots) failed: No such file or directory"));
    EXPECT_FALSE(log.contains("screenshot saved"));
    fs::current_path(wd_.path());

    log.clear();
    save_screenshot(nullptr, nullptr, -1);
    EXPECT_TRUE(log.has("screenshot: al_get_backbuffer returned NULL"));
    EXPECT_EQ(screenshot_jobs_running(), 0);
    EXPECT_TRUE(fs::is_empty("screenshots")); /* no sidecar without its image */
}

} // namespace
