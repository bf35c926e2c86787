/* The Sound, Interface and Display dialogs driven by synthetic events in a
 * scratch working directory: one window per show in its band, controls that
 * write the settings at once while "config/client.json" waits for the hide
 * (the language excepted, saved at once), the list items stored values
 * show, the live options (sRGB lift, TAA), the theme and the layout reset
 * carried out by the tick, and a dialog that comes back where it was left. */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "dialog_fixture.h"
#include "lighting.h"
#include "log_capture.h"
#include "ui/client_gui.h"
#include "ui/client_theme.h"
#include "ui/settings_ui.h"

namespace {

using namespace dialog_test;
namespace fs = std::filesystem;

// The tests show the dialogs on the fixture's GUI context, work their widgets through its slide,
// pick, tick and press helpers, and read the effect back from g_client_config, the widgets or the
// subsystem concerned. What has reached the disk is checked separately, through saved(). Theme
// picks and layout resets need a call to interface_ui_tick between the click and its effect.
// Colours are compared as 8-bit channels, so float differences too small to change a byte do not
// count.
bool same_colour(ALLEGRO_COLOR a, ALLEGRO_COLOR b) {
    unsigned char ar, ag, ab, aa, br, bg, bb, ba;
    al_unmap_rgba(a, &ar, &ag, &ab, &aa);
    al_unmap_rgba(b, &br, &bg, &bb, &ba);
    return ar == br && ag == bg && ab == bb && aa == ba;
}

// Loads into a local record and not into g_client_config, so that a value set only in memory
// cannot pass for a saved one. The defaults go in first so that no field is left uninitialised; a
// check through this proves a save only for a value that differs from its default.
ClientConfig saved() {
    ClientConfig c;
    client_config_init_defaults(&c);
    client_config_load(&c, CLIENT_CONFIG_PATH);
    return c;
}

class SettingsUi : public DialogTest {
  protected:
    void SetUp() override {
        // The base goes first, because the three dialogs are initialised against its ctx.
        DialogTest::SetUp();
        sound_ui_init(&sound, ctx);
        interface_ui_init(&iface, ctx);
        display_ui_init(&display, ctx);
    }
    SoundUI sound;
    InterfaceUI iface;
    DisplayUI display;
};

TEST_F(SettingsUi, OneWindowPerShowEachInItsBandAndComesBackWhereItWasLeft) {
    // The window id is fetched through a function because it is known only after a show: an id
    // copied into the table would be the one held before any window existed.
    struct Case {
        const char *name;
        std::function<void()> show, hide;
        std::function<int()> win;
        int z_order;
    } cases[] = {
        {"sound", [&] { sound_ui_show(&sound, kScreenW, kScreenH); }, [&] { sound_ui_hide(&sound); },
         [&] { return sound.win_id; }, 0},
        {"interface", [&] { interface_ui_show(&iface, kScreenW, kScreenH); }, [&] { interface_ui_hide(&iface); },
         [&] { return iface.win_id; }, 0},
        {"display", [&] { display_ui_show(&display, kScreenW, kScreenH); }, [&] { display_ui_hide(&display); },
         [&] { return display.win_id; }, 4},
    };
    for (const Case &c : cases) {
        // Counted afresh for each dialog, so windows left by the earlier cases do not matter.
        const int before = window_count();
        c.show();
        // The second show finds the dialog already open and must reuse its window: the count rises
        // by one, not two.
        c.show();
        EXPECT_EQ(window_count(), before + 1) << c.name;
        N_GUI_WINDOW *w = window(c.win());
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->z_order, c.z_order) << c.name;
        EXPECT_EQ(w->flags, 0) << c.name;
        // An arbitrary corner, so that finding it again after the reopening can only come from a
        // remembered position. The size is passed back unchanged.
        n_gui_window_set_rect(ctx, c.win(), 31, 17, w->w, w->h);
        c.hide();
        EXPECT_FALSE(n_gui_window_is_open(ctx, c.win())) << c.name;
        c.show();
        // Looked up again, since the earlier pointer need not survive a hide and a show.
        w = window(c.win());
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_FLOAT_EQ(w->x, 31) << c.name;
        EXPECT_FLOAT_EQ(w->y, 17) << c.name;
        c.hide();
    }
}

TEST_F(SettingsUi, VolumesActAtOnceAndTheFileWaitsForTheHide) {
    sound_ui_show(&sound, kScreenW, kScreenH);
    const N_GUI_WINDOW *w = window(sound.win_id);
    ASSERT_NE(w, nullptr);
    // With no remembered position, the first show centres the window across the screen.
    EXPECT_FLOAT_EQ(w->x, (kScreenW - SOUND_UI_W) / 2.0f);
    // The sliders count in percent and the settings in fractions, so 40 is stored as 0.40.
    slide(sound.sld_sfx, 40);
    EXPECT_DOUBLE_EQ(g_client_config.sfx_volume, 0.40);
    slide(sound.sld_music, 25);
    EXPECT_DOUBLE_EQ(g_client_config.music_volume, 0.25);
    EXPECT_FALSE(fs::exists(CLIENT_CONFIG_PATH));
    // A close request is reported once: 0 before Escape, 1 on the first poll after it, 0 on the
    // next. The hide is a separate call, and the saved volume is read only after it.
    EXPECT_EQ(sound_ui_poll_close(&sound), 0);
    press(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(sound_ui_poll_close(&sound), 1);
    EXPECT_EQ(sound_ui_poll_close(&sound), 0);
    sound_ui_hide(&sound);
    EXPECT_DOUBLE_EQ(saved().sfx_volume, 0.40);

    /* a hide with no window at all still saves */
    fs::remove(CLIENT_CONFIG_PATH);
    SoundUI never_shown;
    sound_ui_init(&never_shown, ctx);
    sound_ui_hide(&never_shown);
    EXPECT_TRUE(fs::exists(CLIENT_CONFIG_PATH));
}

/* The in-game Sound dialog shows its volumes as the main menu's Settings
 * does, "70%", not "70.0": both sliders are the toolkit's percent kind with
 * no format of their own. */
TEST_F(SettingsUi, SoundVolumesReadAsPercentLikeSettings) {
    // Set before the show, which fills the slider from the settings: 0.7 becomes the 70 checked
    // below.
    g_client_config.music_volume = 0.7;
    sound_ui_show(&sound, kScreenW, kScreenH);
    for (int id : {sound.sld_music, sound.sld_sfx}) {
        const N_GUI_WIDGET *w = n_gui_get_widget(ctx, id);
        ASSERT_NE(w, nullptr);
        // The widget's data is untyped; the cast holds because both ids are sliders.
        const auto *sd = static_cast<const N_GUI_SLIDER_DATA *>(w->data);
        EXPECT_EQ(sd->mode, 1) << "percent";
        EXPECT_STREQ(sd->value_format, "");
        EXPECT_EQ(sd->value_visible, 1);
    }
    EXPECT_DOUBLE_EQ(n_gui_slider_get_value(ctx, sound.sld_music), 70.0);
    sound_ui_hide(&sound);
}

/* The shipped English table names its language: the list shows "English",
 * not the file's code. */
TEST_F(SettingsUi, TheShippedLanguageShowsByName) {
    // Locale tables are looked up under the working directory, here a scratch one, so the shipped
    // table is copied in. As the only table there, it has to be item 0.
    TempWorkdir::write("assets/locale/en.json",
                       TempWorkdir::read(std::string(VASKORO_SOURCE_DIR) + "/assets/locale/en.json"));
    interface_ui_show(&iface, kScreenW, kScreenH);
    ASSERT_EQ(g_iui_lang_count, 1);
    EXPECT_STREQ(g_iui_lang_codes[0], "en");
    EXPECT_STREQ(n_gui_listbox_get_item_text(ctx, iface.lst_language, 0), "English");
    interface_ui_hide(&iface);
}

TEST_F(SettingsUi, DisplayListsShowStoredValuesAndPicksSetThem) {
    // Stored values that the lists do not offer: MSAA 3 and vsync 5 both show as item 0, and
    // merely showing them must not overwrite the setting. Supersample 2 does have an item, the
    // second, at index 1.
    g_client_config.render_msaa_samples = 3;
    g_client_config.render_vsync = 5;
    g_client_config.render_supersample = 2;
    display_ui_show(&display, kScreenW, kScreenH);
    EXPECT_EQ(n_gui_combobox_get_selected(ctx, display.cmb_msaa), 0);
    EXPECT_STREQ(n_gui_combobox_get_item_text(ctx, display.cmb_msaa, 0), "Off");
    EXPECT_EQ(g_client_config.render_msaa_samples, 3) << "kept until an item is picked";
    EXPECT_EQ(n_gui_combobox_get_selected(ctx, display.cmb_vsync), 0);
    EXPECT_EQ(n_gui_combobox_get_selected(ctx, display.cmb_supersample), 1);
    // A list index is not the stored value: item 2 of this list means 4 samples.
    pick_combo(display.cmb_msaa, 2);
    EXPECT_EQ(g_client_config.render_msaa_samples, 4);
    // Supersample items start at a factor of 1, so item n stores n + 1.
    struct Pick {
        int item, want;
    } supersample[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    for (const Pick &p : supersample) {
        pick_combo(display.cmb_supersample, p.item);
        EXPECT_EQ(g_client_config.render_supersample, p.want) << "item " << p.item;
    }
    pick_combo(display.cmb_vsync, 2);
    EXPECT_EQ(g_client_config.render_vsync, 2);
    tick(display.chk_fullscreen, 1);
    EXPECT_EQ(g_client_config.fullscreen, 1);
    slide(display.sld_taa_history, 0.5);
    EXPECT_FLOAT_EQ(g_client_config.render_taa_history_weight, 0.5f);
    // -1 stands for a widget that was not created.
    EXPECT_EQ(display.chk_overlay_tile_picker, -1) << "the overlays have no controls here";
    display_ui_hide(&display);
    EXPECT_EQ(saved().render_msaa_samples, 4);
}

TEST_F(SettingsUi, TheNightLiftActsOnlyUnderSrgbAndTaaSwitchesTheSprites) {
    lighting_init();
    lighting_set_dark_place(1); /* a fixed ambient to read the compensation against */
    // A neutral factor of 1, so that base is the ambient before any lift and the expected result
    // is simply base times 2.5.
    lighting_set_ambient_compensation(1.0f);
    float base = 0;
    lighting_get_ambient(&base, nullptr, nullptr);
    ASSERT_GT(base, 0.0f);
    // Keeps the lifted ambient below 1, so that a limit at full brightness could not mask the
    // multiplication.
    ASSERT_LT(base * 2.5f, 1.0f);
    display_ui_show(&display, kScreenW, kScreenH);

    g_client_config.render_srgb = 0;
    slide(display.sld_srgb_lift, 2.5);
    EXPECT_FLOAT_EQ(g_client_config.render_srgb_ambient_lift, 2.5f);
    float r = 0;
    lighting_get_ambient(&r, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r, base) << "without sRGB the value is only stored";

    g_client_config.render_srgb = 1;
    // The slider goes to the same 2.5 as before, so only the sRGB flag can account for the change
    // in ambient.
    slide(display.sld_srgb_lift, 2.5);
    lighting_get_ambient(&r, nullptr, nullptr);
    EXPECT_NEAR(r, base * 2.5f, 1e-5);
    // The lighting state is global and would carry over into later tests, so both settings go back
    // to neutral.
    lighting_set_ambient_compensation(1.0f);
    lighting_set_dark_place(0);

    // Opened just before the click, so that the line found comes from switching TAA on.
    LogCapture log(6);
    tick(display.chk_taa, 1);
    EXPECT_EQ(g_client_config.render_taa, 1);
    EXPECT_TRUE(log.contains("taa: applied MAG=LINEAR")) << log.text();
}

TEST_F(SettingsUi, TheLanguageIsSavedAtOnceAndTheTooltipDelayHasNoNegative) {
    TempWorkdir::write("assets/locale/en.json", "{\"_meta\": {\"lang_name\": \"English\"}}");
    TempWorkdir::write("assets/locale/fr.json", "{\"_meta\": {\"lang_name\": \"Français\"}}");
    interface_ui_show(&iface, kScreenW, kScreenH);
    ASSERT_EQ(g_iui_lang_count, 2);
    int fr = -1;
    // Searched by code, so the test does not depend on the order in which the tables are listed.
    for (int i = 0; i < g_iui_lang_count; i++)
        if (std::string(g_iui_lang_codes[i]) == "fr") fr = i;
    ASSERT_GE(fr, 0);
    pick_list(iface.lst_language, fr);
    EXPECT_STREQ(g_client_config.active_locale, "fr");
    EXPECT_STREQ(saved().active_locale, "fr") << "saved before any hide";
    EXPECT_EQ(label_text(iface.lbl_status), "Language saved — fully applies on next login.");

    // The slider counts in milliseconds, the setting in seconds: 1500 gives 1.5, and -50 ends at
    // 0. The GUI style is checked too, because the new delay has to act at once and not only be
    // stored.
    slide(iface.sld_tooltip, -50);
    EXPECT_FLOAT_EQ(g_client_config.tooltip_delay_sec, 0.0f);
    EXPECT_FLOAT_EQ(ctx->style.tooltip_delay, 0.0f);
    slide(iface.sld_tooltip, 1500);
    EXPECT_FLOAT_EQ(g_client_config.tooltip_delay_sec, 1.5f);
    EXPECT_FLOAT_EQ(ctx->style.tooltip_delay, 1.5f);
    interface_ui_hide(&iface);
}

TEST_F(SettingsUi, TheThemeWaitsForTheTickAndKeepsTheHudSeeThrough) {
    snprintf(g_client_config.theme, sizeof(g_client_config.theme), "parchment");
    // These windows are made exactly like "Other" below, with the same size and place, so the
    // title is all that can mark them as HUD windows to be kept transparent.
    const char *hud_titles[] = {"HUD Player", "HUD Target", "Hotbar", "Day Night Wheel", "Status Effects (column)",
                                "Minimap", "Quest Compass"};
    std::vector<int> huds;
    for (const char *t : hud_titles) huds.push_back(n_gui_add_window(ctx, t, 0, 0, 50, 50));
    const int other = n_gui_add_window(ctx, "Other", 0, 0, 50, 50);
    client_theme_apply(ctx, "parchment");
    interface_ui_show(&iface, kScreenW, kScreenH);
    EXPECT_EQ(n_gui_listbox_get_selected(ctx, iface.lst_theme), 0);
    pick_list(iface.lst_theme, 1);
    EXPECT_STREQ(g_client_config.theme, "parchment") << "nothing before the tick";
    interface_ui_tick(&iface);
    EXPECT_STREQ(g_client_config.theme, "classic");
    // The tick has used up the pick; -1 means that no theme is waiting for the next one.
    EXPECT_EQ(iface.pending_theme_idx, -1);
    for (int id : huds) EXPECT_TRUE(same_colour(window(id)->theme.bg_normal, al_map_rgba(0, 0, 0, 0))) << id;
    /* the classic colours, with the window body opaque */
    ALLEGRO_COLOR classic_bg = n_gui_default_theme().bg_normal;
    classic_bg.a = 1.0f;
    EXPECT_TRUE(same_colour(window(other)->theme.bg_normal, classic_bg));
    // The dialog's own window is recoloured while it is open.
    EXPECT_TRUE(same_colour(window(iface.win_id)->theme.bg_normal, classic_bg));
    interface_ui_hide(&iface);
}

TEST_F(SettingsUi, TheResetDeletesOnlyTheNamedAccountsLayout) {
    const int panel = n_gui_add_window(ctx, "Panel", 100, 80, 200, 100);
    // Captured while the panel stands at 100, 80: this is the place each reset has to bring it
    // back to.
    client_gui_capture_defaults(ctx);
    // The account name becomes part of the file name, so "tester" gives config/gui_tester.json.
    // For ".." the name built the same way, "gui_" + ".." + ".json", must stay on disk although
    // the status still reports a reset. With no name the status says there was nothing to reset.
    // In all three cases the panel itself returns to its default place.
    struct Case {
        const char *user;
        const char *file;
        bool deleted;
        const char *status;
    } cases[] = {
        {"tester", "config/gui_tester.json", true, "GUI layout reset to defaults."},
        {"..", "config/gui_...json", false, "GUI layout reset to defaults."},
        {nullptr, "config/gui_.json", false, "Nothing to reset (no saved layout)."},
    };
    for (const Case &c : cases) {
        // Written for each case, so that a file still there after the tick was really spared and
        // one that is gone was really deleted.
        TempWorkdir::write(c.file, "{}");
        // Moved away from the default in each round; otherwise the second and third resets would
        // find the panel already in place and prove nothing.
        n_gui_window_set_rect(ctx, panel, 300, 300, 200, 100);
        interface_ui_set_username(&iface, c.user);
        interface_ui_show(&iface, kScreenW, kScreenH);
        click_widget(iface.btn_reset);
        EXPECT_TRUE(fs::exists(c.file)) << "nothing before the tick";
        interface_ui_tick(&iface);
        EXPECT_EQ(fs::exists(c.file), !c.deleted) << (c.user ? c.user : "(none)");
        EXPECT_EQ(label_text(iface.lbl_status), c.status) << (c.user ? c.user : "(none)");
        EXPECT_FLOAT_EQ(window(panel)->x, 100);
        EXPECT_FLOAT_EQ(window(panel)->y, 80);
        // The reset also forgets where the dialog itself was left. This is read before the hide,
        // since hiding may record a position again.
        EXPECT_EQ(iface.has_saved_pos, 0);
        interface_ui_hide(&iface);
    }
}

} // namespace
