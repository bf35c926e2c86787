/* What the moderator panel's windows (mod_ui.cpp) and its tools
 * (mod_ui_tools.cpp) build their rows from: buttons that store their action
 * for mod_ui_process, and entries with a hint and a tooltip. Private to the
 * panel. */
#ifndef VASKORO_CLIENT_UI_MOD_UI_WIDGETS_H
#define VASKORO_CLIENT_UI_MOD_UI_WIDGETS_H

#include <cstdint>
#include <cstdio>
#include <cstring>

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

/* The player editor's figures in the order its Apply request carries them
 * and the server's refusal names them by: each label's key and English. */
struct EditFieldLabel {
    const char *key, *text;
};
inline constexpr int kEditFieldCount = 10;
inline constexpr EditFieldLabel kEditFieldLabels[kEditFieldCount] = {
    {"ui.mod_ui.edit_level", "Level:"}, {"ui.mod_ui.edit_xp", "XP:"},   {"ui.mod_ui.edit_distpts", "DistPts:"},
    {"ui.mod_ui.edit_gold", "Gold:"},   {"ui.mod_ui.edit_str", "STR:"}, {"ui.mod_ui.edit_dex", "DEX:"},
    {"ui.mod_ui.edit_con", "CON:"},     {"ui.mod_ui.edit_int", "INT:"}, {"ui.mod_ui.edit_wis", "WIS:"},
    {"ui.mod_ui.edit_cha", "CHA:"}};

/* Field i's name as its label in the editor reads, without the closing
 * colon, into out (size bytes); "" for an i outside the fields. */
inline void edit_field_name(int i, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    if (i < 0 || i >= kEditFieldCount) return;
    std::snprintf(out, size, "%s", loc_str(kEditFieldLabels[i].key, kEditFieldLabels[i].text));
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == ':' || out[n - 1] == ' ')) out[--n] = '\0';
}

} // namespace mod_ui_widgets

#endif
