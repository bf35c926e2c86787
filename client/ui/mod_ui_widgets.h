/* What the moderator panel's windows (mod_ui.cpp) and its tools
 * (mod_ui_tools.cpp) build their rows from: buttons that store their action
 * for mod_ui_process, and entries with a hint and a tooltip. Private to the
 * panel. */
#ifndef VASKORO_CLIENT_UI_MOD_UI_WIDGETS_H
#define VASKORO_CLIENT_UI_MOD_UI_WIDGETS_H

#include <cstdint>

#include "loc.h"
#include "ui/mod_ui.h"

namespace mod_ui_widgets {

/* The GUI font's line height, 0 without a font (the layouts then use their
 * fixed sizes). */
inline int line_height(N_GUI_CTX *gui) {
    ALLEGRO_FONT *f = gui ? gui->default_font : nullptr;
    const int lh = f ? al_get_font_line_height(f) : 0;
    return lh > 0 ? lh : 0;
}

inline void on_action(int, void *ud) { mod_ui_set_pending((int)(intptr_t)ud); }
inline void *act(int a) { return (void *)(intptr_t)a; }

/* A button whose click stores action as the pending one; its label and
 * tooltip translated. Returns the widget id (below 0 on failure). */
inline int button(ModUI *ui, int win, const char *key, const char *text, float x, float y, float w, float h,
                  int action, const char *tip_key, const char *tip) {
    const int id = n_gui_add_button(ui->gui, win, loc_str(key, text), x, y, w, h, 1, on_action, act(action));
    n_gui_set_widget_tooltip(ui->gui, id, loc_str(tip_key, tip));
    return id;
}

/* A one-line entry of at most limit bytes with an optional translated
 * placeholder and tooltip. Returns the widget id. */
inline int field(ModUI *ui, int win, float x, float y, float w, float h, int limit, const char *hint_key,
                 const char *hint, const char *tip_key, const char *tip) {
    const int id = n_gui_add_textarea(ui->gui, win, x, y, w, h, 0, (size_t)limit, nullptr, nullptr);
    if (hint_key) n_gui_textarea_set_placeholder(ui->gui, id, loc_str(hint_key, hint));
    if (tip_key) n_gui_set_widget_tooltip(ui->gui, id, loc_str(tip_key, tip));
    return id;
}

} // namespace mod_ui_widgets

#endif
