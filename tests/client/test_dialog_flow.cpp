/* The dialogs, help windows and the tutorial ribbon as a person meets
 * them: the client program in-process, its 1280 x 720 window under Xvfb,
 * against the stand-in, driven by synthetic clicks and keys. About and
 * Display... open from the main menu; a new account's world entry shows
 * the ribbon at step 1; F10 shows Help and its Guide, F2 the Shortcuts;
 * Escape opens and closes the game menu, whose entries open Sound,
 * Interface and Display; Skip is answered with step 0 and the ribbon goes;
 * the window's close button opens the menu and Exit Game leaves, which the
 * stand-in logs; the next login shows no ribbon. A picture of each window
 * goes beside the world flow's in pictures/client_screens/. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/client_msg.h"
#include "flow_fixture.h"
#include "game_bot.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "screen_grab.h"
#include "ui/screen_layout.h"
#include "vaskoro/n_clipboard.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

/* Where the windows' controls are on the 1280 x 720 screen: windows are
 * centred, their content starts under a 28-pixel title bar. */
constexpr int kTitle = 28;
struct Spot {
    int x, y;
};
/* main menu 280 x 270; About (40, 120, 200, 36), Settings (40, 70, 200, 36) */
constexpr Spot kMenuAbout{500 + 140, 225 + kTitle + 138}, kMenuSettings{500 + 140, 225 + kTitle + 88};
/* settings 480 x 510; Display... (140, 376, 200, 32), Back (180, 440, 120, 32) */
constexpr Spot kSettingsDisplay{400 + 240, 105 + kTitle + 392}, kSettingsBack{400 + 240, 105 + kTitle + 456};
/* Help 640 x 560 at (320, 80); Guide (542, 8, 90, 22) */
constexpr Spot kHelpGuide{320 + 587, 80 + kTitle + 19};
/* game menu 220 x 308 at (530, 206); buttons 180 x 32 at x 20 */
constexpr Spot kGameSound{530 + 110, 206 + kTitle + 134}, kGameInterface{530 + 110, 206 + kTitle + 174},
    kGameDisplay{530 + 110, 206 + kTitle + 214};
/* the ribbon (no title bar) where the HUD's layout puts it on this screen;
 * its Skip at (660, 8, 90, 30) */
Spot skip_spot() {
    HudLayout l;
    screen_layout_hud(1280, 720, NULL, &l);
    return Spot{(int)l.ribbon.x + 705, (int)l.ribbon.y + 23};
}

std::mutex g_sent_lock;
std::vector<BotMsg> g_sent;
void tap(const N_STR *wire, void *) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    g_sent.push_back(bot_decode(wire->data, wire->written));
}
std::vector<BotMsg> of_type(int type) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    std::vector<BotMsg> out;
    for (const BotMsg &m : g_sent)
        if (m.type == type) out.push_back(m);
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const char *const kPictures[] = {"about.png",     "display.png", "tutorial.png", "help.png", "guide.png",
                                 "shortcuts.png", "game_menu.png", "sound.png",  "interface.png"};
constexpr int kPictureCount = sizeof(kPictures) / sizeof(kPictures[0]);

struct Visit {
    ScreenGrab grabs[kPictureCount];
    std::string reached;
    /* A picture of what the screen shows once frames drawn after the last
     * input were presented. */
    bool shot(const char *name) {
        if (!Driver::wait_frames(3)) return false;
        for (int i = 0; i < kPictureCount; i++)
            if (std::string(kPictures[i]) == name) return grabs[i].take();
        return false;
    }
};

void click(Driver &d, Spot s) { d.click(s.x, s.y); }

/* The first run: menu dialogs, then the world's windows, then Skip and the
 * way out through the close button. Each stop waits for what it checks. */
void first_run(Driver &d, Visit &r, const LogCapture &log) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || !Driver::wait_frames(3)) return;
    click(d, kMenuAbout);
    if (!log.wait_for("about_ui: shown") || !r.shot("about.png")) return;
    d.key(ALLEGRO_KEY_ESCAPE); /* closes the dialog, not the game */
    click(d, kMenuSettings);
    if (!Driver::wait_frames(3)) return;
    click(d, kSettingsDisplay);
    if (!log.wait_for("display_ui: shown") || !r.shot("display.png")) return;
    d.key(ALLEGRO_KEY_ESCAPE);
    click(d, kSettingsBack);
    if (!Driver::wait_frames(3)) return;
    r.reached = "menu";
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(3)) return;
    d.type("secret1");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD) || !log.wait_for("world ready ")) return;
    if (!log.wait_for("tutorial: step = 1") || !Driver::wait_frames(30) || !r.shot("tutorial.png")) return;
    r.reached = "world";

    d.key(ALLEGRO_KEY_F10);
    if (!r.shot("help.png")) return;
    click(d, kHelpGuide);
    if (!r.shot("guide.png")) return;
    d.key(ALLEGRO_KEY_ESCAPE); /* the guide */
    d.key(ALLEGRO_KEY_F10);    /* Help */
    d.key(ALLEGRO_KEY_F2);
    if (!r.shot("shortcuts.png")) return;
    d.key(ALLEGRO_KEY_ESCAPE); /* saves and closes */
    if (!log.wait_for("shortcut_manager: saved to 'config/shortcuts.cfg'")) return;
    r.reached = "help and shortcuts";

    d.key(ALLEGRO_KEY_ESCAPE);
    if (!log.wait_for("Escape menu shown") || !r.shot("game_menu.png")) return;
    d.key(ALLEGRO_KEY_ESCAPE); /* Cancel */
    const struct {
        Spot where;
        const char *shown, *picture;
    } dialogs[] = {{kGameSound, "sound_ui: shown", "sound.png"},
                   {kGameInterface, "interface_ui: shown", "interface.png"},
                   {kGameDisplay, "display_ui: shown", "display.png"}};
    size_t menus = 1;
    for (const auto &dlg : dialogs) {
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!log.wait_for("Escape menu shown", ++menus)) return;
        if (!Driver::wait_frames(2)) return;
        click(d, dlg.where);
        if (!log.wait_for(dlg.shown, dlg.picture == std::string("display.png") ? 2 : 1)) return;
        /* the menu's display picture is the world's; the main menu's came first */
        if (dlg.picture != std::string("display.png") && !r.shot(dlg.picture)) return;
        d.key(ALLEGRO_KEY_ESCAPE); /* Close, which saves */
    }
    r.reached = "dialogs";

    click(d, skip_spot());
    if (!log.wait_for("tutorial: step = 0") || !Driver::wait_frames(3)) return;
    r.reached = "skipped";
    d.close_button();
    if (!log.wait_for("Escape menu shown", menus + 1) || !Driver::wait_frames(2)) return;
    d.key(ALLEGRO_KEY_ENTER); /* Exit Game */
    r.reached = "done";
}

} // namespace

TEST_F(FlowTest, DialogsHelpAndTheTutorialRibbonInTheRunningClient) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("pupil", "secret1", 1280, 720));
    fs::copy(fs::path(VASKORO_SOURCE_DIR) / "docs", "docs", fs::copy_options::recursive);
    g_sent.clear();
    client_msg_set_send_tap(tap, nullptr);

    Visit r;
    LogCapture log(6);
    flow_test::run_driven([&r, &log](Driver &d) { first_run(d, r, log); },
                          [&r](Driver &d) {
                              if (r.reached != "done") d.close_window(); /* whatever happened, the run ends */
                          });
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_EQ(r.reached, "done") << flow_test::log_tail(log);

    /* Skip was answered with step 0 (above); Exit Game said goodbye */
    EXPECT_TRUE(log.contains("tutorial: Skip clicked → MSG_TUTORIAL_SKIP"));
    EXPECT_EQ(of_type(MSG_DISCONNECT).size(), 1u);
    EXPECT_TRUE(Driver::wait_until(
        [this] { return read_file(srv.log_path()).find("reason: client left") != std::string::npos; }));
    EXPECT_TRUE(log.contains("about_ui: shown (Vaskoro RPG 1.0.0, protocol v79)"));
    EXPECT_TRUE(fs::exists("config/shortcuts.cfg"));

    for (int i = 0; i < kPictureCount; i++) flow_test::keep_picture(r.grabs[i], kPictures[i], 1280, 720);
    std::printf("dialog pictures written to %s\n", flow_test::pictures_dir().c_str());

    /* the next login: the skipped tutorial shows no ribbon */
    LogCapture second(6);
    flow_test::run_driven([&second](Driver &d) {
        if (Driver::wait_phase(CLIENT_PHASE_MENU)) d.key(ALLEGRO_KEY_ENTER);
        if (Driver::wait_phase(CLIENT_PHASE_LOGIN) && Driver::wait_frames(3)) {
            d.type("secret1");
            d.key(ALLEGRO_KEY_ENTER);
        }
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) second.wait_for("world ready ");
    });
    EXPECT_TRUE(second.contains("world ready "));
    EXPECT_FALSE(second.contains("tutorial: step ="));
}
