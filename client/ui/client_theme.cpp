/* Named colour themes: a table of builders, applied to a whole context. */
#include "ui/client_theme.h"

#include <allegro5/allegro.h>

#include <cstring>

#include "vaskoro/n_list.h"
#include "vaskoro/n_log.h"

namespace {

N_GUI_THEME build_parchment() {
    return n_gui_make_theme(al_map_rgba(80, 55, 30, 235), al_map_rgba(110, 75, 40, 240),
                            al_map_rgba(140, 100, 55, 245), al_map_rgba(180, 140, 70, 255),
                            al_map_rgba(220, 180, 100, 255), al_map_rgba(250, 210, 130, 255),
                            al_map_rgba(245, 220, 170, 255), al_map_rgba(255, 240, 200, 255),
                            al_map_rgba(255, 255, 220, 255), 2.0f, 4.0f, 4.0f);
}

N_GUI_THEME build_default() { return n_gui_default_theme(); }

struct ThemeEntry {
    const char *name;
    N_GUI_THEME (*build)();
};

constexpr ThemeEntry kThemes[] = {
    {"parchment", build_parchment},
    {"classic", build_default},
};
constexpr int kThemeCount = static_cast<int>(sizeof(kThemes) / sizeof(kThemes[0]));

/* Windows drawn over the world whose panels carry their own backgrounds: a
 * theme's fill behind them would hide the world they overlay. */
constexpr const char *kTransparentHudTitles[] = {
    "HUD Player", "HUD Target", "Hotbar", "Day Night Wheel", "Status Effects (column)", "Minimap", "Quest Compass",
};

bool is_transparent_hud(const char *title) {
    for (const char *t : kTransparentHudTitles)
        if (strcmp(title, t) == 0) return true;
    return false;
}

/* A window hides whatever lies under it: another window's text, the
 * tutorial ribbon or a "MISS" floating over the world would otherwise read
 * through a see-through fill. The body is drawn in bg_normal and the title
 * bar in bg_active, so both are made whole. */
N_GUI_THEME with_opaque_frame(N_GUI_THEME t) {
    t.bg_normal.a = 1.0f;
    t.bg_active.a = 1.0f;
    return t;
}

bool same(const ALLEGRO_COLOR &a, const ALLEGRO_COLOR &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

/* Takes `to`'s value for every colour and size of t that still wears `from`
 * (the theme the context had): what a window module set for itself (the
 * hotbar's bare icons, the compass's clear fill, the tracker's shade, a
 * status line's colour) is kept, so a switch of theme and back leaves no
 * box of the other theme behind. */
void restyle(N_GUI_THEME *t, const N_GUI_THEME &from, const N_GUI_THEME &to) {
    ALLEGRO_COLOR N_GUI_THEME::*const colours[] = {
        &N_GUI_THEME::bg_normal,   &N_GUI_THEME::bg_hover,     &N_GUI_THEME::bg_active,
        &N_GUI_THEME::border_normal, &N_GUI_THEME::border_hover, &N_GUI_THEME::border_active,
        &N_GUI_THEME::text_normal, &N_GUI_THEME::text_hover,   &N_GUI_THEME::text_active,
        &N_GUI_THEME::selection_color};
    for (ALLEGRO_COLOR N_GUI_THEME::*c : colours)
        if (same(t->*c, from.*c)) t->*c = to.*c;
    float N_GUI_THEME::*const sizes[] = {&N_GUI_THEME::border_thickness, &N_GUI_THEME::corner_rx,
                                         &N_GUI_THEME::corner_ry};
    for (float N_GUI_THEME::*f : sizes)
        if (t->*f == from.*f) t->*f = to.*f;
}

}  // namespace

int client_theme_count(void) { return kThemeCount; }

const char *client_theme_name(int index) {
    if (index < 0 || index >= kThemeCount) return nullptr;
    return kThemes[index].name;
}

int client_theme_index_of(const char *name) {
    if (name && strcmp(name, "classic") == 0) return 1;
    return 0;
}

void client_theme_apply(N_GUI_CTX *gui, const char *name) {
    if (!gui) return;
    const ThemeEntry &entry = kThemes[client_theme_index_of(name)];
    const N_GUI_THEME from = gui->default_theme, to = with_opaque_frame(entry.build());
    n_gui_set_default_theme(gui, to);
    if (gui->windows) {
        list_foreach(node, gui->windows) {
            auto *win = static_cast<N_GUI_WINDOW *>(node->ptr);
            restyle(&win->theme, from, to);
            win->tb_buttons.btn_theme = gui->default_tb_btn_theme;
            win->tb_buttons.close_theme = gui->default_tb_close_theme;
            if (win->widgets) list_foreach(wnode, win->widgets) restyle(&static_cast<N_GUI_WIDGET *>(wnode->ptr)->theme, from, to);
            if (is_transparent_hud(win->title)) win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        }
    }
    gui->dirty = 1;
    n_log(LOG_INFO, "theme: applied '%s'", entry.name);
}
