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
    n_gui_set_default_theme(gui, entry.build());
    n_gui_reset_all_widget_themes(gui);
    if (gui->windows) {
        list_foreach(node, gui->windows) {
            auto *win = static_cast<N_GUI_WINDOW *>(node->ptr);
            if (is_transparent_hud(win->title)) win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        }
    }
    n_log(LOG_INFO, "theme: applied '%s'", entry.name);
}
