/* The display's first size against the monitor it opens on, under an Xvfb
 * of 1280 x 720 and of 1920 x 1080: a configured size larger than the
 * screen opens at the largest size that fits (each side cut to the
 * screen's), a size that fits is used as it is, one below the smallest
 * window the HUD is laid out for opens at that (and the window is not let
 * smaller), and the configuration keeps the value the player wrote. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "client_app.h"
#include "client_flow.h"
#include "app/cmdline.h"
#include "core/client_config.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;

struct FitCase {
    const char *screen; /* the Xvfb screen */
    struct Row {
        int cfg_w, cfg_h; /* 0: the default size, no key in the file */
        int want_w, want_h;
    } rows[4];
};

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.screen; }

class DisplayFit : public ::testing::TestWithParam<FitCase> {
  protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 1);
        fs::copy_file(fs::path(VASKORO_SOURCE_DIR) / "allegro5.cfg", "allegro5.cfg");
        xvfb = std::make_unique<XvfbServer>(GetParam().screen);
        ASSERT_TRUE(xvfb->ok());
    }
    void TearDown() override {
        end_allegro_system();
        xvfb.reset();
    }
    TempWorkdir wd;
    std::unique_ptr<XvfbServer> xvfb;
};

TEST_P(DisplayFit, LargerThanTheScreenOpensAtTheLargestSizeThatFits) {
    NoLeakCheck no_leak_check; /* whole GL displays' lives */
    for (const FitCase::Row &r : GetParam().rows) {
        const std::string size = r.cfg_w ? std::to_string(r.cfg_w) + "x" + std::to_string(r.cfg_h) : "default";
        SCOPED_TRACE(size);
        TempWorkdir::write("config/client.json",
                           r.cfg_w ? "{\"screen_w\": " + std::to_string(r.cfg_w) +
                                         ", \"screen_h\": " + std::to_string(r.cfg_h) + "}"
                                   : "{}");
        LogCapture log(6);
        ClientCommandLine cmd;
        char arg0[] = "vaskoro-client";
        char *argv[] = {arg0, nullptr};
        ASSERT_LT(client_startup(&g_app, 1, argv, nullptr, &cmd), 0);
        EXPECT_EQ(al_get_display_width(g_app.display), r.want_w);
        EXPECT_EQ(al_get_display_height(g_app.display), r.want_h);
        /* what every screen lays itself out in */
        EXPECT_NE(g_app.symbol_font, nullptr) << "Symbola (scripts/install-deps) stands behind the interface font";
        EXPECT_EQ(al_get_fallback_font(g_app.font), g_app.symbol_font);
        EXPECT_EQ(g_app.vw, r.want_w);
        EXPECT_EQ(g_app.vh, r.want_h);
        const int cfg_w = r.cfg_w ? r.cfg_w : 1280, cfg_h = r.cfg_h ? r.cfg_h : 800;
        EXPECT_EQ(g_client_config.screen_w, cfg_w);
        EXPECT_EQ(g_client_config.screen_h, cfg_h);
        const bool cut = r.want_w < cfg_w || r.want_h < cfg_h, grown = r.want_w > cfg_w || r.want_h > cfg_h;
        EXPECT_EQ(log.contains("does not fit the monitor's"), cut) << log.text();
        EXPECT_EQ(log.contains("is below the smallest window (800x480)"), grown) << log.text();
        if (grown) {
            /* nor does a resize take it below that */
            int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
            ASSERT_TRUE(al_get_window_constraints(g_app.display, &min_w, &min_h, &max_w, &max_h));
            EXPECT_EQ(min_w, 800);
            EXPECT_EQ(min_h, 480);
        }
        client_app_teardown(&g_app);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, DisplayFit,
                         ::testing::Values(FitCase{"1280x720x24", {{0, 0, 1280, 720},
                                                                   {1024, 600, 1024, 600},
                                                                   {2560, 1440, 1280, 720},
                                                                   {640, 400, 800, 480}}},
                                           FitCase{"1920x1080x24", {{0, 0, 1280, 800},
                                                                    {1920, 1200, 1920, 1080},
                                                                    {2560, 1440, 1920, 1080},
                                                                    {640, 720, 800, 720}}}),
                         [](const auto &info) { return std::string(info.index == 0 ? "Screen1280x720" : "Screen1920x1080"); });

} // namespace
