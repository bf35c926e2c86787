/* Every built-in English text of the windows a newcomer meets fits its box
 * on the default interface font (the one scripts/install-deps links, at the
 * default size): the main menu with its settings and reset confirmation,
 * the login in both modes, the intro's pages, the stat roll with the
 * stand-in's stats, the connection-error and disconnect dialogs and the
 * combat HUD, each laid out on a 1280 x 720 screen and drawn. A text the
 * toolkit shortens, or a widget that sticks out of its window (and is cut
 * there), fails naming the window, the widget and the text. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_flow.h"
#include "combat_stats.h"
#include "msg_types.h"
#include "screen_fixture.h"
#include "ui/combat_hud_ui.h"
#include "ui/disconnect_window.h"
#include "ui/intro_screen.h"
#include "ui/login_screen.h"
#include "ui/main_menu.h"
#include "ui/stat_roll_screen.h"
#include "vaskoro/n_network_msg.h"

namespace {

using namespace screen_test;
namespace fs = std::filesystem;

constexpr int kW = 1280, kH = 720;

struct Findings {
    N_GUI_CTX *ctx = nullptr;
    std::string stage;
    std::vector<std::string> lines;
};

std::string window_title(N_GUI_CTX *ctx, int window_id) {
    const N_GUI_WINDOW *win = n_gui_get_window(ctx, window_id);
    return win ? win->title : "?";
}

std::string widget_text(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd) {
    if (wd->type == N_GUI_TYPE_LABEL) return n_gui_label_get_text(ctx, wd->id);
    if (wd->type == N_GUI_TYPE_BUTTON) return static_cast<const N_GUI_BUTTON_DATA *>(wd->data)->label;
    return "";
}

void on_shortened(int window_id, int widget_id, const char *text, void *user) {
    Findings *f = static_cast<Findings *>(user);
    f->lines.push_back(f->stage + ": window '" + window_title(f->ctx, window_id) + "', " +
                       (widget_id < 0 ? std::string("title") : "widget " + std::to_string(widget_id)) + ": '" +
                       text + "' is shortened");
}

/* Draws through the screen's own drawing (draw) and records every text the
 * toolkit shortened in ctx, and every visible widget with a text that does
 * not lie inside its open window's client area. */
void check(Findings &f, N_GUI_CTX *ctx, const std::string &stage, const std::function<void()> &draw) {
    ASSERT_NE(ctx, nullptr) << stage;
    f.ctx = ctx;
    f.stage = stage;
    n_gui_set_shorten_hook(on_shortened, &f);
    on_bitmap(kW, kH, draw);
    n_gui_set_shorten_hook(nullptr, nullptr);
    list_foreach(wn, ctx->windows) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(wn->ptr);
        if (!(win->state & N_GUI_WIN_OPEN) || (win->flags & N_GUI_WIN_SCROLLABLE)) continue;
        const float T = (win->flags & N_GUI_WIN_FRAMELESS) ? 0 : win->titlebar_h;
        list_foreach(dn, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(dn->ptr);
            const std::string text = widget_text(ctx, wd);
            if (!wd->visible || text.empty()) continue;
            if (wd->x < 0 || wd->y < 0 || wd->x + wd->w > win->w + 0.5f || wd->y + wd->h > win->h - T + 0.5f)
                f.lines.push_back(stage + ": window '" + win->title + "', widget " + std::to_string(wd->id) + ": '" +
                                  text + "' is cut by the window's edge");
        }
    }
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

class TextFit : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_TRUE(al_init_ttf_addon());
        const fs::path src = VASKORO_SOURCE_DIR;
        /* the default interface font, as the client loads it */
        const std::string path = (src / "assets/fonts/title.ttf").string();
        ui_font = al_load_ttf_font(path.c_str(), g_client_config.font_size, 0);
        ASSERT_NE(ui_font, nullptr) << path << " is missing: run scripts/install-deps";
        /* the shipped English texts, the story and the player types */
        fs::create_directories("assets");
        fs::copy(src / "assets/locale", "assets/locale", fs::copy_options::recursive);
        fs::copy(src / "assets/intro", "assets/intro", fs::copy_options::recursive);
        fs::create_directory_symlink(src / "assets/players", "assets/players");
        ASSERT_EQ(loc_init("en"), 0);
    }
    void TearDown() override {
        al_destroy_font(ui_font);
        ScreenTest::TearDown();
    }
    ALLEGRO_FONT *ui_font = nullptr;
    Findings f;
};

TEST_F(TextFit, PreGameScreensOnTheDefaultFont) {
    {
        MainMenu m{};
        main_menu_init(&m, ui_font, kW, kH);
        auto draw = [&] { main_menu_draw(&m); };
        auto send = [&](const ALLEGRO_EVENT &ev) { main_menu_process_event(&m, ev); };
        check(f, m.gui, "main menu", draw);
        click_widget(m.gui, m.btn_settings, send);
        check(f, m.gui, "settings", draw);
        /* a layout to reset, so the longer of the two answers shows */
        TempWorkdir::write("config/last_login.txt", "hero\n");
        TempWorkdir::write("config/gui_hero.json", "{}");
        click_widget(m.gui, m.btn_reset_gui, send);
        check(f, m.gui, "reset confirmation", draw);
        click_widget(m.gui, m.btn_confirm_yes, send);
        check(f, m.gui, "settings after a reset", draw);
        click_widget(m.gui, m.btn_reset_gui, send);
        click_widget(m.gui, m.btn_confirm_yes, send);
        check(f, m.gui, "settings with nothing to reset", draw);
        main_menu_destroy(&m);
    }
    {
        LoginScreen ls{};
        login_screen_init(&ls, ui_font, kW, kH);
        auto draw = [&] { login_screen_draw(&ls, kW, kH); };
        auto send = [&](const ALLEGRO_EVENT &ev) { login_screen_process_event(&ls, ev); };
        check(f, ls.gui, "login", draw);
        click_widget(ls.gui, ls.btn_submit, send);
        check(f, ls.gui, "login with a short name", draw);
        click_widget(ls.gui, ls.btn_toggle, send);
        check(f, ls.gui, "create account", draw);
        login_screen_destroy(&ls);
    }
    {
        IntroScreen is{};
        ASSERT_EQ(intro_screen_init(&is, ui_font, kW, kH), 0);
        for (int page = 0; page < is.page_count; page++) {
            check(f, is.gui, "intro page " + std::to_string(page + 1), [&] { intro_screen_draw(&is, kW, kH); });
            intro_screen_process_event(&is, key_ev(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_SPACE));
        }
        intro_screen_destroy(&is);
    }
    {
        StatRollScreen s{};
        stat_roll_screen_init(&s, ui_font, kW, kH);
        auto draw = [&] { stat_roll_screen_draw(&s, kW, kH); };
        check(f, s.gui, "stat roll, waiting", draw);
        /* the stand-in's six stats, high values */
        NETW_MSG *msg = nullptr;
        ASSERT_TRUE(create_msg(&msg));
        for (int v : {10, 10, 6}) add_int_to_msg(msg, v);
        for (int i = 0; i < 6; i++) add_int_to_msg(msg, 18);
        for (const char *name : {"Strength", "Dexterity", "Constitution", "Intelligence", "Wisdom", "Charisma"})
            add_strdup_to_msg(msg, name);
        EXPECT_EQ(stat_roll_screen_handle_message(&s, MSG_STAT_ROLL_RESULT, msg), 1);
        delete_msg(&msg);
        g_now += 1.0; /* past the running numbers */
        on_bitmap(kW, kH, draw);
        check(f, s.gui, "stat roll, shown", draw);
        stat_roll_screen_destroy(&s);
    }
    EXPECT_EQ(joined(f.lines), "");
}

TEST_F(TextFit, DialogsAndTheCombatHudOnTheDefaultFont) {
    N_GUI_CTX *ctx = nullptr;
    auto draw = [&] { n_gui_draw(ctx); };
    /* the host a default configuration and make play use */
    for (const char *host : {"localhost", "127.0.0.1"}) {
        ctx = n_gui_new_ctx(ui_font);
        n_gui_set_display_size(ctx, kW, kH);
        ClientApp app{};
        app.vw = kW;
        app.vh = kH;
        snprintf(app.host, sizeof(app.host), "%s", host);
        snprintf(app.port, sizeof(app.port), "%d", 4242);
        int result = CONN_DIALOG_OPEN;
        conn_dialog_build(ctx, &app, &result);
        check(f, ctx, std::string("connection error, ") + host, draw);
        n_gui_destroy_ctx(&ctx);
    }

    ctx = n_gui_new_ctx(ui_font);
    n_gui_set_display_size(ctx, kW, kH);
    ReconnectUi ui = disconnect_window_ui(ctx, kW, kH);
    ui.open(ui.ctx, "127.0.0.1", "4242");
    check(f, ctx, "disconnected", draw);
    ui.set_status(ui.ctx, "Reconnecting in 5s... (attempt 12)");
    check(f, ctx, "disconnected, retrying", draw);
    ui.close(ui.ctx);
    n_gui_destroy_ctx(&ctx);

    ctx = n_gui_new_ctx(ui_font);
    n_gui_set_display_size(ctx, kW, kH);
    CombatHUD hud{};
    combat_hud_init(&hud, ctx, ui_font, kW, kH);
    /* a seasoned character's level line: level 50, twice reborn, nearly 51 */
    combat_hud_update_xp(&hud, 50, xp_for_level(51) - 1, xp_for_level(51));
    combat_hud_set_rebirth(&hud, 2);
    check(f, ctx, "combat HUD", draw);
    combat_hud_destroy(&hud);
    n_gui_destroy_ctx(&ctx);
    EXPECT_EQ(joined(f.lines), "");
}

}  // namespace
