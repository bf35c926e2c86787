/* Colour themes: the name table, the index the Interface list shows, and a
 * whole context restyled with the HUD windows kept see-through. */
#include <gtest/gtest.h>

#include "../gui/gui_fixture.h"
#include "log_capture.h"
#include "ui/client_theme.h"

namespace {

using gui_test::GuiTest;

bool same_colour(ALLEGRO_COLOR a, ALLEGRO_COLOR b) {
    unsigned char ar, ag, ab, aa, br, bg, bb, ba;
    al_unmap_rgba(a, &ar, &ag, &ab, &aa);
    al_unmap_rgba(b, &br, &bg, &bb, &ba);
    return ar == br && ag == bg && ab == bb && aa == ba;
}

TEST(ClientTheme, NamesAndListIndex) {
    EXPECT_EQ(client_theme_count(), 2);
    EXPECT_STREQ(client_theme_name(0), "parchment");
    EXPECT_STREQ(client_theme_name(1), "classic");
    EXPECT_EQ(client_theme_name(-1), nullptr);
    EXPECT_EQ(client_theme_name(2), nullptr);
    struct {
        const char *name;
        int index;
    } cases[] = {{nullptr, 0}, {"", 0}, {"parchment", 0}, {"classic", 1}, {"Classic", 0}, {"neon", 0}};
    for (const auto &c : cases) EXPECT_EQ(client_theme_index_of(c.name), c.index) << (c.name ? c.name : "(null)");
}

class ClientThemeApply : public GuiTest {};

TEST_F(ClientThemeApply, RestylesEveryWindowAndWidgetButKeepsTheHudSeeThrough) {
    int hud = n_gui_add_window(ctx, "HUD Player", 0, 0, 200, 80);
    int compass = n_gui_add_window(ctx, "Quest Compass", 0, 100, 200, 80);
    int inv = n_gui_add_window(ctx, "Inventory", 300, 0, 200, 200);
    int btn = n_gui_add_button(ctx, inv, "Use", 10, 10, 80, 24, 0, nullptr, nullptr);
    ASSERT_GT(btn, 0);
    const ALLEGRO_COLOR clear = al_map_rgba(0, 0, 0, 0);
    /* the window body opaque: the window in front hides what lies under it */
    const ALLEGRO_COLOR parchment_bg = al_map_rgba(80, 55, 30, 255);

    /* an unknown configured name is applied, and reported, as parchment */
    {
        LogCapture log(6);
        client_theme_apply(ctx, "neon");
        EXPECT_TRUE(log.has("theme: applied 'parchment'"));
    }
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, inv)->theme.bg_normal, parchment_bg));
    EXPECT_TRUE(same_colour(n_gui_get_widget(ctx, btn)->theme.bg_normal, parchment_bg));
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, hud)->theme.bg_normal, clear));
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, compass)->theme.bg_normal, clear));
    /* windows made afterwards take the theme too */
    int later = n_gui_add_window(ctx, "Chat", 0, 300, 200, 100);
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, later)->theme.bg_normal, parchment_bg));

    {
        LogCapture log(6);
        client_theme_apply(ctx, "classic");
        EXPECT_TRUE(log.has("theme: applied 'classic'"));
    }
    ALLEGRO_COLOR classic_bg = n_gui_default_theme().bg_normal;
    classic_bg.a = 1.0f;
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, inv)->theme.bg_normal, classic_bg));
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, later)->theme.bg_normal, classic_bg));
    EXPECT_TRUE(same_colour(n_gui_get_widget(ctx, btn)->theme.bg_normal, classic_bg));
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, hud)->theme.bg_normal, clear));
    EXPECT_TRUE(same_colour(n_gui_get_window(ctx, compass)->theme.bg_normal, clear));

    client_theme_apply(nullptr, "classic"); /* no context: nothing happens */
}

/* What a window module set for itself survives a switch of theme and back:
 * the hotbar's icons stay bare (no box of either theme around them), a
 * status line keeps its colour, a shaded strip its shade; everything else
 * wears the theme of the moment. */
TEST_F(ClientThemeApply, ASwitchAndBackKeepsWhatAWindowSetForItself) {
    client_theme_apply(ctx, "parchment");
    const int bar = n_gui_add_window(ctx, "Hotbar", 0, 0, 400, 80);
    const int icon = n_gui_add_image(ctx, bar, 16, 14, 48, 48, nullptr, 0);
    N_GUI_WIDGET *img = n_gui_get_widget(ctx, icon);
    ASSERT_NE(img, nullptr);
    const ALLEGRO_COLOR clear = al_map_rgba(0, 0, 0, 0);
    img->theme.bg_normal = img->theme.bg_hover = img->theme.bg_active = clear;
    img->theme.border_normal = clear;
    const int strip = n_gui_add_window(ctx, "Quest Tracker", 0, 100, 200, 80);
    const ALLEGRO_COLOR shade = al_map_rgba(10, 10, 20, 140);
    n_gui_get_window(ctx, strip)->theme.bg_normal = shade;
    const int status = n_gui_add_label(ctx, strip, "Sold.", 4, 4, 100, 20, N_GUI_ALIGN_LEFT);
    const ALLEGRO_COLOR notice = al_map_rgba(255, 200, 60, 255);
    n_gui_get_widget(ctx, status)->theme.text_normal = notice;

    for (const char *name : {"classic", "parchment", "classic", "parchment"}) {
        SCOPED_TRACE(name);
        client_theme_apply(ctx, name);
        const N_GUI_THEME &now = ctx->default_theme;
        EXPECT_TRUE(same_colour(img->theme.bg_normal, clear));
        EXPECT_TRUE(same_colour(img->theme.border_normal, clear));
        EXPECT_TRUE(same_colour(img->theme.text_normal, now.text_normal));
        EXPECT_TRUE(same_colour(n_gui_get_window(ctx, strip)->theme.bg_normal, shade));
        EXPECT_TRUE(same_colour(n_gui_get_window(ctx, strip)->theme.border_normal, now.border_normal));
        EXPECT_TRUE(same_colour(n_gui_get_widget(ctx, status)->theme.text_normal, notice));
        EXPECT_TRUE(same_colour(n_gui_get_widget(ctx, status)->theme.text_hover, now.text_hover));
    }
}

}  // namespace
