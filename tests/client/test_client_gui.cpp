/* Per-account window layouts: which names reach the file system, what a
 * load may not change, the reset of built-in positions, and the moves that
 * follow a display resize; plus the remembered-name reader they share with
 * the login form. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../gui/gui_fixture.h"
#include "core/last_login.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "ui/client_gui.h"

namespace {

namespace fs = std::filesystem;
using gui_test::GuiTest;

class ClientGui : public GuiTest {
  protected:
    TempWorkdir wd;
};

TEST_F(ClientGui, AccountNamesThatCouldLeaveTheConfigDirectoryNeverTouchAFile) {
    n_gui_add_window(ctx, "Chat", 10, 10, 200, 100);
    const std::string long_name(250, 'a');
    struct Case {
        std::string name;
        bool saved;
        bool warned;
    } cases[] = {{"..", false, true},  {".", false, true},  {"a/b", false, true},
                 {"a\\b", false, true}, {"...", true, false}, {long_name, false, false}};
    for (const auto &c : cases) {
        LogCapture log;
        client_gui_save(c.name.c_str(), ctx);
        const std::string expect = "client_gui: rejecting suspicious username '" + c.name + "'";
        EXPECT_EQ(log.has(expect.c_str()), c.warned) << c.name;
        if (!c.saved && !c.warned) {
            EXPECT_EQ(log.text().find("client_gui:"), std::string::npos) << c.name;
        }
        std::error_code ec;
        EXPECT_EQ(fs::exists("config/gui_" + c.name + ".json", ec), c.saved) << c.name;
    }
    /* only the accepted name left anything behind */
    size_t files = 0;
    for (const auto &e : fs::recursive_directory_iterator(".")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(ClientGui, LoadKeepsZOrderAndClosesTheWindowsThatStartClosed) {
    int top = n_gui_add_window(ctx, "Chat", 10, 10, 200, 100);
    int quests = n_gui_add_window(ctx, "Quest Log", 300, 10, 200, 100);
    int spells = n_gui_add_window(ctx, "Spellbook", 300, 200, 200, 100);
    int inv = n_gui_add_window(ctx, "Inventory", 500, 10, 200, 100);
    /* the saved file has Chat in the normal band and everything open */
    client_gui_save("bob", ctx);
    ASSERT_TRUE(fs::exists("config/gui_bob.json"));
    n_gui_window_set_zorder(ctx, top, N_GUI_ZORDER_ALWAYS_ON_TOP, 7);
    n_gui_window_set_rect(ctx, inv, 0, 0, 200, 100);
    {
        LogCapture log;
        client_gui_load("bob", ctx);
        EXPECT_TRUE(log.has("client_gui: applied saved layout from config/gui_bob.json"));
    }
    EXPECT_EQ(n_gui_window_get_zorder(ctx, top), N_GUI_ZORDER_ALWAYS_ON_TOP);
    EXPECT_EQ(n_gui_window_get_zvalue(ctx, top), 7);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, inv)->x, 500);  /* the file was applied */
    EXPECT_FALSE(n_gui_window_is_open(ctx, quests));
    EXPECT_FALSE(n_gui_window_is_open(ctx, spells));
    EXPECT_TRUE(n_gui_window_is_open(ctx, inv));
    EXPECT_TRUE(n_gui_window_is_open(ctx, top));
}

/* A layout saved after a game at 1280 x 720, loaded at 1000 x 600: the
 * windows come back where the player put them (scaled), each at its own
 * size, those built after the load too; only a window the player can
 * resize keeps the size saved. The windows were shrunk with the display
 * and cut their own buttons (the stat window's Confirm, the Shortcuts'
 * Close, the Display dialog's right side). */
TEST_F(ClientGui, ALayoutSavedAtAnotherSizeMovesWindowsButKeepsTheirOwnSize) {
    n_gui_set_display_size(ctx, 1280, 720);
    const int stat = n_gui_add_window(ctx, "Stat Distribution", 640, 360, 562, 440);
    const int help = n_gui_add_window(ctx, "Help", 100, 100, 640, 560);
    n_gui_window_set_flags(ctx, help, N_GUI_WIN_RESIZABLE);
    n_gui_window_set_rect(ctx, help, 100, 100, 500, 400); /* the player's own size */
    const int display = n_gui_add_window(ctx, "Display", 280, 150, 720, 422);
    client_gui_save("ann", ctx);
    n_gui_destroy_window(ctx, display); /* built again at its next show */
    n_gui_set_display_size(ctx, 1000, 600);
    n_gui_window_set_rect(ctx, stat, 0, 0, 562, 440);
    client_gui_load("ann", ctx);
    const N_GUI_WINDOW *s = n_gui_get_window(ctx, stat);
    EXPECT_FLOAT_EQ(s->x, 500);
    EXPECT_FLOAT_EQ(s->y, 300);
    EXPECT_FLOAT_EQ(s->w, 562);
    EXPECT_FLOAT_EQ(s->h, 440);
    const N_GUI_WINDOW *h = n_gui_get_window(ctx, help);
    EXPECT_FLOAT_EQ(h->w, 500);
    EXPECT_FLOAT_EQ(h->h, 400);
    const N_GUI_WINDOW *d = n_gui_get_window(ctx, n_gui_add_window(ctx, "Display", 140, 89, 720, 422));
    EXPECT_NEAR(d->x, 280 * 1000.0 / 1280, 0.01) << "where the player left it";
    EXPECT_FLOAT_EQ(d->w, 720);
    EXPECT_FLOAT_EQ(d->h, 422);
}

TEST_F(ClientGui, ResizeFromFullHdToUltraHd) {
    int moved = n_gui_add_window(ctx, "Chat", 100, 50, 200, 100);
    int at_default = n_gui_add_window(ctx, "Hotbar", 400.4f, 900, 200, 100);
    client_gui_resize_window(ctx, moved, 10, 10, 20, 20, 1920, 1080, 3840, 2160);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, moved)->x, 200);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, moved)->y, 100);
    client_gui_resize_window(ctx, at_default, 400, 900, 1000, 1900, 1920, 1080, 3840, 2160);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, at_default)->x, 1000);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, at_default)->y, 1900);
    /* an unusable old size or window changes nothing */
    client_gui_resize_window(ctx, moved, 0, 0, 0, 0, 0, 1080, 3840, 2160);
    client_gui_resize_window(ctx, 999, 0, 0, 0, 0, 1920, 1080, 3840, 2160);
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, moved)->x, 200);
}

TEST_F(ClientGui, ResetRestoresDefaultsAndCentresOnlyOrdinaryLateWindows) {
    n_gui_set_display_size(ctx, 1000, 800);
    int chat = n_gui_add_window(ctx, "Chat", 10, 20, 200, 100);
    client_gui_capture_defaults(ctx);
    n_gui_window_set_rect(ctx, chat, 500, 500, 300, 150);
    int late = n_gui_add_window(ctx, "Late", 0, 0, 200, 100);
    int party = n_gui_add_window(ctx, "Party", 0, 0, 200, 100);
    int frameless = n_gui_add_window(ctx, "Bare", 0, 0, 200, 100);
    n_gui_window_set_flags(ctx, frameless, N_GUI_WIN_FRAMELESS);
    int popup = n_gui_add_window(ctx, "Pop", 0, 0, 200, 100);
    n_gui_window_set_zorder(ctx, popup, N_GUI_ZORDER_POPUP, 0);
    int huge = n_gui_add_window(ctx, "Huge", 5, 5, 1200, 900);
    client_gui_apply_defaults(ctx);
    auto pos = [&](int id) { return std::make_pair(n_gui_get_window(ctx, id)->x, n_gui_get_window(ctx, id)->y); };
    EXPECT_EQ(pos(chat), std::make_pair(10.f, 20.f));
    EXPECT_FLOAT_EQ(n_gui_get_window(ctx, chat)->w, 200);
    EXPECT_EQ(pos(late), std::make_pair(400.f, 350.f));
    EXPECT_EQ(pos(party), std::make_pair(0.f, 0.f));
    EXPECT_EQ(pos(frameless), std::make_pair(0.f, 0.f));
    EXPECT_EQ(pos(popup), std::make_pair(0.f, 0.f));
    EXPECT_EQ(pos(huge), std::make_pair(0.f, 0.f));
    EXPECT_EQ(ctx->pending_layout_count, 0);
}

TEST_F(ClientGui, ResetLastDeletesTheRememberedAccountsFile) {
    n_gui_add_window(ctx, "Chat", 10, 20, 200, 100);
    client_gui_save("bob", ctx);
    ASSERT_TRUE(fs::exists("config/gui_bob.json"));
    EXPECT_EQ(client_gui_reset_last(), 0); /* no file yet */
    TempWorkdir::write("config/last_login.txt", "  \r\n");
    EXPECT_EQ(client_gui_reset_last(), 0);
    EXPECT_TRUE(fs::exists("config/gui_bob.json"));
    TempWorkdir::write("config/last_login.txt", "bob\r\n");
    {
        LogCapture log;
        EXPECT_EQ(client_gui_reset_last(), 1);
        EXPECT_TRUE(log.has("client_gui: deleted config/gui_bob.json"));
    }
    EXPECT_FALSE(fs::exists("config/gui_bob.json"));
    TempWorkdir::write("config/last_login.txt", "");
    EXPECT_EQ(client_gui_reset_last(), 0);
}

TEST(LastLogin, FirstLineCutToThirtyTwoBytesOnACharacterBoundary) {
    struct Case {
        std::string data;
        int result;
        std::string name;
    } cases[] = {
        {"bob\r\n", 1, "bob"},
        {"bob\nalice\n", 1, "bob"},
        {"", 0, ""},
        {"\n", 0, ""},
        {" \t\r\n", 0, ""},
        {std::string(40, 'x'), 1, std::string(32, 'x')},
        /* "é" would straddle the 32-byte limit */
        {std::string(31, 'x') + "\xC3\xA9", 1, std::string(31, 'x')},
        {std::string("ab\0cd", 5), 1, "ab"},
    };
    for (const auto &c : cases) {
        char out[LAST_LOGIN_NAME_MAX + 1];
        EXPECT_EQ(last_login_parse(c.data.data(), c.data.size(), out), c.result) << c.data;
        EXPECT_EQ(std::string(out), c.name) << c.data;
    }
}

}  // namespace
