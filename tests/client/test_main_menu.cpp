/* The main menu driven by synthetic events: host and port taken on Back and
 * saved, Start and Exit, the layout-reset confirmation, a language switch
 * that saves and rebuilds in the new language, a theme that recolours at
 * once but is saved by Back, a resize rebuild, and the music slider that
 * sets the playing track's gain at once. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/music.h"
#include "audio_fixture.h"
#include "core/client_config.h"
#include "screen_fixture.h"
#include "ui/client_gui.h"
#include "ui/main_menu.h"

namespace {

using namespace screen_test;

// Colours are compared as 8-bit channels, so two float colours that round to the same bytes count
// as equal.
bool same_colour(ALLEGRO_COLOR a, ALLEGRO_COLOR b) {
    unsigned char ar, ag, ab, aa, br, bg, bb, ba;
    al_unmap_rgba(a, &ar, &ag, &ab, &aa);
    al_unmap_rgba(b, &br, &bg, &bb, &ba);
    return ar == br && ag == bg && ab == bb && aa == ba;
}

// Each test starts with a menu built at 1024 x 768 and drawn once, with known host and port
// settings. Input goes through the menu's own event handler, and the click helpers redraw
// afterwards, so checks see the state after a full event and frame.
class MainMenuTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // These two values are what the tests expect back when a typed host or port is refused, so
        // they must be set before the menu is built.
        snprintf(g_client_config.server_host, sizeof(g_client_config.server_host), "old.example");
        g_client_config.server_port = 4242;
        main_menu_init(&m, font, 1024, 768);
        ASSERT_NE(m.gui, nullptr);
        draw();
    }
    void TearDown() override {
        // The menu goes first because it was built with the base fixture's font.
        main_menu_destroy(&m);
        ScreenTest::TearDown();
    }
    void draw() {
        // The bitmap takes the menu's current size, so drawing still fits after a resize event.
        on_bitmap(m.screen_w, m.screen_h, [&] { main_menu_draw(&m); });
    }
    SendFn sender() {
        return [this](const ALLEGRO_EVENT &ev) { main_menu_process_event(&m, ev); };
    }
    void click(int id) {
        click_widget(m.gui, id, sender());
        draw();
    }
    // Clicks the middle of a row, counted from the top of the widget with no allowance for
    // scrolling. With 20 px rows, row 1 is hit at y + 20 * 1.5 + 1 = y + 31.
    void click_row(int list, int row) {
        N_GUI_WIDGET *w = n_gui_get_widget(m.gui, list);
        ASSERT_NE(w, nullptr);
        auto *d = static_cast<N_GUI_LISTBOX_DATA *>(w->data);
        // A list without a row height of its own uses the style's default; the click must use the
        // same height or it would land on another row.
        float ih = d->item_height > 0 ? d->item_height : m.gui->style.listbox_default_item_height;
        float x, y, ww, hh;
        ASSERT_EQ(n_gui_widget_screen_rect(m.gui, list, &x, &y, &ww, &hh), 1);
        const float px = x + 20, py = y + ih * (row + 0.5f) + 1;
        main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_AXES, px, py));
        main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py));
        main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py));
        draw();
    }
    // Reads the file into a fresh config filled with defaults, so a test can tell what was written
    // to disk from what is only in g_client_config.
    ClientConfig saved() {
        ClientConfig c;
        client_config_init_defaults(&c);
        client_config_load(&c, CLIENT_CONFIG_PATH);
        return c;
    }
    MainMenu m{};
};

// The cases run in order on one menu, and each starts from what the last one left. Host and port
// are judged separately: "a.example" with "65536" takes the host but keeps port 4242. The last
// case leaves the host empty, so it keeps "b.example" from the case before, while 65535 is still
// accepted.
TEST_F(MainMenuTest, HostAndPortTakenOnBack) {
    struct Case {
        const char *host, *port;
        const char *want_host;
        int want_port;
    } cases[] = {{"", "0", "old.example", 4242},          {"a.example", "65536", "a.example", 4242},
                 {"a.example", "abc", "a.example", 4242}, {"b.example", "1", "b.example", 1},
                 {"", "65535", "b.example", 65535}};
    for (const auto &c : cases) {
        click(m.btn_settings);
        ASSERT_EQ(m.mode, MENU_MODE_SETTINGS);
        n_gui_textarea_set_text(m.gui, m.txt_host, c.host);
        n_gui_textarea_set_text(m.gui, m.txt_port, c.port);
        click(m.btn_back);
        ASSERT_EQ(m.mode, MENU_MODE_MAIN);
        EXPECT_STREQ(main_menu_get_host(&m), c.want_host) << c.port;
        EXPECT_EQ(main_menu_get_port(&m), c.want_port) << c.port;
        // The file must match after refused input too, holding the values kept rather than the
        // text typed.
        ClientConfig file = saved();
        EXPECT_STREQ(file.server_host, c.want_host);
        EXPECT_EQ(file.server_port, c.want_port);
    }
}

TEST_F(MainMenuTest, EnterStartsAndExitQuits) {
    EXPECT_EQ(main_menu_poll(&m), 0);
    press(ALLEGRO_KEY_ENTER, sender(), '\r');
    EXPECT_EQ(main_menu_poll(&m), MENU_RESULT_START);
    click(m.btn_exit);
    EXPECT_EQ(main_menu_poll(&m), MENU_RESULT_EXIT);
    // Without a menu, the poll reports no choice and the port comes from the global config, set to
    // 4242 in SetUp.
    EXPECT_EQ(main_menu_poll(nullptr), 0);
    EXPECT_EQ(main_menu_get_port(nullptr), 4242);
}

TEST_F(MainMenuTest, ResetConfirmation) {
    click(m.btn_settings);
    click(m.btn_reset_gui);
    ASSERT_GE(m.win_confirm_reset, 0);
    EXPECT_EQ(n_gui_window_get_zorder(m.gui, m.win_confirm_reset), N_GUI_ZORDER_POPUP);
    // Escape closes the question without an answer; -1 marks that no confirmation window exists.
    press(ALLEGRO_KEY_ESCAPE, sender());
    EXPECT_EQ(m.win_confirm_reset, -1);

    click(m.btn_reset_gui);
    click(m.btn_confirm_yes);
    EXPECT_STREQ(n_gui_label_get_text(m.gui, m.lbl_reset_status), "Nothing to reset (no saved layout).");

    // The account in last_login.txt picks the layout file: "bob\n" leads to config/gui_bob.json,
    // so the line end is not part of the name.
    TempWorkdir::write("config/last_login.txt", "bob\n");
    TempWorkdir::write("config/gui_bob.json", "{}");
    click(m.btn_reset_gui);
    click(m.btn_confirm_yes);
    EXPECT_STREQ(n_gui_label_get_text(m.gui, m.lbl_reset_status), "GUI layout reset — next login uses defaults.");
    EXPECT_FALSE(std::filesystem::exists("config/gui_bob.json"));
}

TEST_F(MainMenuTest, LanguagePickSavesAndRebuildsInThatLanguage) {
    TempWorkdir::write("assets/locale/en.json", R"({"_meta": {"lang_name": "English"}, "ui.main_menu.back": "Back"})");
    TempWorkdir::write("assets/locale/xx.json", R"({"_meta": {"lang_name": "Test X"}, "ui.main_menu.back": "Xback"})");
    // Both locale files must exist before the settings open, as the language list is expected to
    // hold exactly these two.
    ASSERT_EQ(loc_init("en"), 0);
    click(m.btn_settings);
    ASSERT_EQ(m.lang_count, 2);
    // The order of the languages is not assumed: with two entries, "xx" is at 1 if it is not at 0.
    const int xx = strcmp(m.lang_codes[0], "xx") == 0 ? 0 : 1;
    click_row(m.lst_language, xx);
    EXPECT_STREQ(g_client_config.active_locale, "xx");
    // Unlike the theme, a language is on disk as soon as it is picked, without Back.
    EXPECT_STREQ(saved().active_locale, "xx");
    // The button's id is read from m again here, because the rebuild may have given it a new one.
    EXPECT_STREQ(n_gui_button_get_label(m.gui, m.btn_back), "Xback");
    EXPECT_EQ(n_gui_listbox_get_selected(m.gui, m.lst_language), xx);
}

TEST_F(MainMenuTest, ThemePickRecoloursAtOnceAndIsSavedByBack) {
    snprintf(g_client_config.theme, sizeof(g_client_config.theme), "parchment");
    // Puts a known theme on disk, so the later checks can tell an unsaved pick from a saved one.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    click(m.btn_settings);
    // The colour is copied before the click, since the pick changes the window's theme in place or
    // rebuilds it.
    const ALLEGRO_COLOR before = n_gui_get_window(m.gui, m.win_settings)->theme.bg_normal;
    click_row(m.lst_theme, 1);
    EXPECT_STREQ(g_client_config.theme, "classic");
    EXPECT_FALSE(same_colour(n_gui_get_window(m.gui, m.win_settings)->theme.bg_normal, before));
    EXPECT_STREQ(saved().theme, "parchment");
    click(m.btn_back);
    EXPECT_STREQ(saved().theme, "classic");
}

TEST_F(MainMenuTest, ResizeRebuildsTheSettingsWindowCentred) {
    click(m.btn_settings);
    main_menu_process_event(&m, resize_ev(1600, 1000));
    ASSERT_GE(m.win_settings, 0);
    N_GUI_WINDOW *w = n_gui_get_window(m.gui, m.win_settings);
    // For a 480 x 510 window this gives x = 560 and y = 245.
    EXPECT_FLOAT_EQ(w->x, (1600 - 480) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (1000 - 510) / 2.0f);
    EXPECT_TRUE(n_gui_window_is_open(m.gui, m.win_settings));
}

/* Pixels of the name's colour in the picture, inside and outside box. */
struct TitleInk {
    int inside = 0, outside = 0;
};
TitleInk title_ink(ALLEGRO_BITMAP *pic, float bx, float by, float bw, float bh) {
    TitleInk ink;
    const int w = al_get_bitmap_width(pic), h = al_get_bitmap_height(pic);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &b);
            // A pixel counts when every channel is within 8 of the title colour; blended edge
            // pixels further off count neither as inside nor as outside.
            if (std::abs(r - MAIN_MENU_TITLE_R) > 8 || std::abs(g - MAIN_MENU_TITLE_G) > 8 ||
                std::abs(b - MAIN_MENU_TITLE_B) > 8)
                continue;
            // The box is widened by 1 px at the left and top and 3 px at the right and bottom. A
            // box at x = 100, 50 wide, takes columns 99 to 153.
            const bool in = x >= bx - 1 && x <= bx + bw + 3 && y >= by - 1 && y <= by + bh + 3;
            (in ? ink.inside : ink.outside)++;
        }
    return ink;
}

/* The first screen says which game it is: the localised name stands above
 * the menu's buttons, on the screen, at each size a player has; the
 * settings window shows without it. */
TEST_F(MainMenuTest, TheGameNameStandsAboveTheButtons) {
    TempWorkdir::write("assets/locale/en.json", R"({"_meta": {"lang_name": "English"}, "ui.main_menu.game_name": "Vaskoro"})");
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_STREQ(main_menu_game_name(), "Vaskoro") << "the name is the locale's";
    const struct {
        int w, h;
    } screens[] = {{1000, 600}, {1280, 720}, {800, 420}};
    for (const auto &sc : screens) {
        SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h));
        // The menu from SetUp or the previous size is released before m is filled again; the last
        // one is left for TearDown.
        main_menu_destroy(&m);
        main_menu_init(&m, font, sc.w, sc.h);
        float x = 0, y = 0, w = 0, h = 0, s = 0;
        ASSERT_TRUE(main_menu_title_rect(&m, &x, &y, &w, &h, &s));
        const N_GUI_WINDOW *win = n_gui_get_window(m.gui, m.win_main);
        ASSERT_NE(win, nullptr);
        EXPECT_LE(y + h, win->y) << "above the menu";
        EXPECT_GE(y, 0.0f);
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x + w, (float)sc.w);
        EXPECT_NEAR(x + w / 2, win->x + win->w / 2, 1.0f) << "centred over it";
        EXPECT_GE(s, 1.0f);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *pic = al_create_bitmap(sc.w, sc.h);
        ALLEGRO_BITMAP *saved_target = al_get_target_bitmap();
        al_set_target_bitmap(pic);
        ALLEGRO_TRANSFORM id;
        // With no scaling or offset, bitmap pixels and the title rectangle share the same
        // coordinates.
        al_identity_transform(&id);
        al_use_transform(&id);
        main_menu_draw(&m);
        // The old target is restored before pic is destroyed, so drawing never points at a freed
        // bitmap.
        al_set_target_bitmap(saved_target);
        const TitleInk ink = title_ink(pic, x, y, w, h);
        al_destroy_bitmap(pic);
        EXPECT_GT(ink.inside, 20) << "the name is drawn";
        // This also requires that nothing else on the screen uses the title's colour.
        EXPECT_EQ(ink.outside, 0) << "and only there";
    }
    click(m.btn_settings);
    EXPECT_FALSE(main_menu_title_rect(&m, nullptr, nullptr, nullptr, nullptr, nullptr)) << "not over the settings";
}

TEST_F(MainMenuTest, TheMusicSliderSetsThePlayingTracksGainAtOnce) {
    ASSERT_TRUE(audio_test::start_audio("null"));
    audio_test::write_tone_wav("assets/musics/menu.wav", 0.5, 220);
    // A master volume other than 1 makes the final check show that both volumes are multiplied: a
    // slider value of 0.4 must give a gain of 0.2.
    g_client_config.master_volume = 0.5;
    music_init();
    music_play("musics/menu.wav", 1);
    ASSERT_TRUE(music_is_playing());
    const double before = g_client_config.music_volume;
    click(m.btn_settings);
    float x, y, w, h;
    ASSERT_EQ(n_gui_widget_screen_rect(m.gui, m.sld_music, &x, &y, &w, &h), 1);
    // The drag starts 2 px from the slider's left end and is released at a quarter of its width.
    main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_AXES, x + 2, y + h / 2));
    main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 2, y + h / 2));
    main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_AXES, x + w / 4, y + h / 2));
    main_menu_process_event(&m, mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 4, y + h / 2));
    // If the value had not changed, the gain check below could pass without the slider doing
    // anything.
    ASSERT_NE(g_client_config.music_volume, before) << "the slider moved";
    /* no tick has run: the slider itself set the gain */
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(music_record()->stream),
                    static_cast<float>(0.5 * g_client_config.music_volume));
    audio_test::stop_audio();
}

}  // namespace
