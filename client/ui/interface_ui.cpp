/* The Interface dialog: the window-layout reset, the language (saved the
 * moment it is picked), the colour theme and the tooltip delay. The theme
 * and the reset are only marked by their controls and carried out by the
 * tick, outside the toolkit's event processing. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/client_config.h"
#include "ui/client_gui.h"
#include "ui/client_theme.h"
#include "ui/game_window.h"
#include "ui/settings_ui.h"
#include "vaskoro/n_log.h"

// Runs one dialog window whose controls write into the shared g_client_config. interface_ui_init
// must come first; interface_ui_show then builds a new window, toolkit callbacks store values or
// raise flags in InterfaceUI, and the owner calls interface_ui_tick and interface_ui_poll_close to
// act on those flags. Hiding closes the window, keeps its position for the next show and saves the
// configuration, so a theme or tooltip change reaches the disk then at the latest.
char g_iui_lang_codes[INTERFACE_UI_MAX_LANGS][LOC_CODE_MAX];
// Row i of the language list stands for g_iui_lang_codes[i]. fill_languages sets the codes and
// this count together, and on_language checks a row against the count before reading its code.
int g_iui_lang_count = 0;

namespace {

constexpr double kTooltipMaxMs = 5000, kTooltipStepMs = 50, kMsPerSecond = 1000;

// Does nothing while lbl_status is -1, the value clear_ids gives it, so a message sent when no
// dialog is built touches no widget.
void set_status(InterfaceUI *ui, const char *text) {
    if (ui->gui && ui->lbl_status >= 0) n_gui_label_set_text(ui->gui, ui->lbl_status, text);
}

// Applying the defaults from inside a button callback would rearrange the GUI while the toolkit is
// still handling the event, hence only a flag.
void on_reset(int, void *user) { static_cast<InterfaceUI *>(user)->pending_reset = 1; }

void on_close(int, void *user) { static_cast<InterfaceUI *>(user)->wants_close = 1; }

/* The language acts at once and is saved at once: a crash or a kill before
 * the dialog closes must not lose the player's choice. */
void on_language(int, int index, int selected, void *user) {
    auto *ui = static_cast<InterfaceUI *>(user);
    // A list also reports rows losing their selection; those calls and out-of-range rows must not
    // change the locale.
    if (!selected || index < 0 || index >= g_iui_lang_count) return;
    n_gui_utf8_copy(g_client_config.active_locale, sizeof(g_client_config.active_locale), g_iui_lang_codes[index]);
    loc_reload(g_client_config.active_locale);
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    // The text is looked up after loc_reload, so the confirmation uses the strings of the language
    // just picked.
    set_status(ui, loc_str("ui.interface_ui.lang_applied", "Language saved — fully applies on next login."));
}

// Only the last row picked before a tick counts, since each pick overwrites pending_theme_idx.
void on_theme(int, int index, int selected, void *user) {
    auto *ui = static_cast<InterfaceUI *>(user);
    if (!selected || index < 0 || index >= client_theme_count()) return;
    ui->pending_theme_idx = index;
}

// Takes milliseconds from the slider and stores seconds: 250 becomes 0.25. The running GUI style
// is changed along with the configuration, so the new delay holds without a rebuild.
void on_tooltip(int, double value, void *user) {
    auto *ui = static_cast<InterfaceUI *>(user);
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 just like a
    // negative value.
    if (!(value > 0)) value = 0;
    g_client_config.tooltip_delay_sec = (float)(value / kMsPerSecond);
    if (ui->gui) ui->gui->style.tooltip_delay = g_client_config.tooltip_delay_sec;
}

void label(InterfaceUI *ui, const char *key, const char *english, float x, float y, float w) {
    n_gui_add_label(ui->gui, ui->win_id, loc_str(key, english), x, y, w, 22, N_GUI_ALIGN_LEFT);
}

// Needs lst_language to exist already. Rows are added in the order of the code array, which keeps
// row and code index equal.
void fill_languages(InterfaceUI *ui) {
    char names[INTERFACE_UI_MAX_LANGS][LOC_NAME_MAX];
    g_iui_lang_count = loc_available(g_iui_lang_codes, names, INTERFACE_UI_MAX_LANGS);
    // With no language found, the list still gets one row, \"en\", so there is always a row to
    // select and a code behind it.
    if (g_iui_lang_count <= 0) {
        g_iui_lang_count = 1;
        n_gui_utf8_copy(g_iui_lang_codes[0], sizeof(g_iui_lang_codes[0]), "en");
        n_gui_utf8_copy(names[0], sizeof(names[0]), loc_str("ui.interface_ui.lang_english", "English"));
    }
    // Row 0 stays selected when the active locale matches none of the codes; the configured locale
    // itself is left as it is.
    int selected = 0;
    for (int i = 0; i < g_iui_lang_count; i++) {
        n_gui_listbox_add_item(ui->gui, ui->lst_language, names[i]);
        if (std::strcmp(g_iui_lang_codes[i], g_client_config.active_locale) == 0) selected = i;
    }
    n_gui_listbox_set_selected(ui->gui, ui->lst_language, selected, 1);
}

// win_id is left out on purpose of this reset: interface_ui_show still needs it to destroy the
// window that hiding merely closed.
void clear_ids(InterfaceUI *ui) {
    ui->btn_reset = ui->lst_language = ui->lst_theme = ui->sld_tooltip = ui->lbl_status = ui->btn_close = -1;
}

// Needs a valid win_id. Widgets are placed at fixed coordinates from top to bottom; most are 328
// wide from x = 16, so they end at x = 344.
void build(InterfaceUI *ui) {
    N_GUI_CTX *gui = ui->gui;
    const int w = ui->win_id;
    ui->btn_reset =
        n_gui_add_button(gui, w, loc_str("ui.interface_ui.reset_gui", "Reset GUI layout"), 16, 8, 328, 30, 1, on_reset, ui);
    n_gui_set_widget_tooltip(gui, ui->btn_reset,
                             loc_str("ui.interface_ui.tip_reset_gui",
                                     "Put every panel back where it started and forget your saved window layout."));
    ui->lbl_status = n_gui_add_label(gui, w, " ", 16, 38, 328, 22, N_GUI_ALIGN_CENTER);
    label(ui, "ui.interface_ui.language", "Language:", 16, 70, 328);
    ui->lst_language = n_gui_add_listbox(gui, w, 16, 92, 328, 90, 1, on_language, ui);
    n_gui_set_widget_tooltip(gui, ui->lst_language,
                             loc_str("ui.interface_ui.tip_language", "Language of the interface and of the game's own "
                                                                     "text. Fully applies at the next login."));
    fill_languages(ui);
    label(ui, "ui.interface_ui.theme", "Theme:", 16, 192, 328);
    ui->lst_theme = n_gui_add_listbox(gui, w, 16, 214, 328, 90, 1, on_theme, ui);
    for (int i = 0; i < client_theme_count(); i++) n_gui_listbox_add_item(gui, ui->lst_theme, client_theme_name(i));
    n_gui_listbox_set_selected(gui, ui->lst_theme, client_theme_index_of(g_client_config.theme), 1);
    n_gui_set_widget_tooltip(
        gui, ui->lst_theme,
        loc_str("ui.interface_ui.tip_theme", "Colour scheme of every window and button. Applies at once."));
    label(ui, "ui.interface_ui.tooltip_delay", "Tooltip delay:", 16, 314, 118);
    /* the value is written right of the track: the track leaves room for
     * the longest value inside the window */
    char widest[32];
    std::snprintf(widest, sizeof(widest), "%.0f ms", kTooltipMaxMs);
    // Measured with the font in use, since the width of the text depends on it; 60 is the stand-by
    // width without a default font.
    const float value_w = gui->default_font ? (float)al_get_text_width(gui->default_font, widest) : 60.0f;
    // The window width less the track's left edge, the gap before the value, the value and a right
    // margin of 16. The cap of 202 ends the track at 142 + 202 = 344, level with the lists. For
    // example, a 360 wide window with a gap of 8 and a 60 wide value leaves 360 - 142 - 8 - 60 -
    // 16 = 134.
    const float track_w = std::min(202.0f, (float)INTERFACE_UI_W - 142.0f - gui->style.slider_value_label_offset -
                                               value_w - 16.0f);
    // The configuration holds seconds, so the start value is scaled up: 0.5 is shown as 500 ms.
    // on_tooltip does the reverse.
    ui->sld_tooltip = n_gui_add_slider(gui, w, 142, 314, track_w, 22, 0, kTooltipMaxMs,
                                       g_client_config.tooltip_delay_sec * kMsPerSecond, 0, on_tooltip, ui);
    n_gui_slider_set_step(gui, ui->sld_tooltip, kTooltipStepMs);
    n_gui_slider_set_value_format(gui, ui->sld_tooltip, "%.0f ms");
    n_gui_slider_set_value_visible(gui, ui->sld_tooltip, 1);
    n_gui_set_widget_tooltip(gui, ui->sld_tooltip,
                             loc_str("ui.interface_ui.tip_tooltip_delay",
                                     "How long the pointer must rest on something before its tooltip — like this "
                                     "one — appears."));
    label(ui, "ui.interface_ui.tooltip_delay_hint", "0 ms turns hover tooltips off.", 16, 336, 328);
    ui->btn_close =
        n_gui_add_button(gui, w, loc_str("ui.interface_ui.close", "Close"), 130, 372, 100, 30, 1, on_close, ui);
    n_gui_button_set_keycode(gui, ui->btn_close, GAME_WINDOW_KEY_ESCAPE, 0);
    n_gui_set_widget_tooltip(gui, ui->btn_close,
                             loc_str("ui.interface_ui.tip_close", "Close and save these preferences. [Escape]"));
}

} // namespace

// Overwrites the whole struct without releasing anything, so it must not be called on a dialog
// that still has a window. The ids and the pending theme are then set to -1, because 0 counts as a
// valid id or row here.
void interface_ui_init(InterfaceUI *ui, N_GUI_CTX *gui) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->win_id = -1;
    clear_ids(ui);
    ui->pending_theme_idx = -1;
}

void interface_ui_set_username(InterfaceUI *ui, const char *name) {
    // Keeps the pointer, not a copy: the string must outlive its use by interface_ui_tick.
    if (ui) ui->username = name;
}

void interface_ui_show(InterfaceUI *ui, int screen_w, int screen_h) {
    if (!ui || !ui->gui || ui->active) return;
    float x, y;
    settings_ui_place(ui->has_saved_pos, ui->saved_x, ui->saved_y, screen_w, screen_h, INTERFACE_UI_W,
                      INTERFACE_UI_H, &x, &y);
    // The last hide closed this window but left its id, so it is destroyed here before a new one
    // takes its place.
    if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
    ui->win_id = game_window_add(ui->gui, "interface", "Interface", x, y, INTERFACE_UI_W, INTERFACE_UI_H);
    // On failure active stays 0, so a later show can try again.
    if (ui->win_id < 0) return;
    build(ui);
    ui->active = 1;
    ui->wants_close = 0;
    n_log(LOG_INFO, "interface_ui: shown");
}

// Drops a theme pick or reset that no tick has carried out yet. The position is read before the
// window closes, and the widget ids are cleared so that nothing addresses the closed window's
// controls.
void interface_ui_hide(InterfaceUI *ui) {
    if (!ui) return;
    if (ui->gui && ui->win_id >= 0) {
        settings_ui_remember(ui->gui, ui->win_id, &ui->has_saved_pos, &ui->saved_x, &ui->saved_y);
        n_gui_close_window(ui->gui, ui->win_id);
    }
    ui->active = ui->wants_close = 0;
    ui->pending_reset = 0;
    ui->pending_theme_idx = -1;
    clear_ids(ui);
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int interface_ui_is_active(const InterfaceUI *ui) { return ui ? ui->active : 0; }

// Reports a close request once and clears it. The dialog stays open until the caller hides it.
int interface_ui_poll_close(InterfaceUI *ui) {
    if (!ui || !ui->active || !ui->wants_close) return 0;
    ui->wants_close = 0;
    return 1;
}

void interface_ui_destroy(InterfaceUI *ui) {
    if (ui && ui->active) interface_ui_hide(ui);
}

// The theme goes first, so when both are pending the layout defaults are applied after the new
// theme. Each mark is cleared before its work starts, so one request is carried out once.
void interface_ui_tick(InterfaceUI *ui) {
    if (!ui || !ui->active) return;
    if (ui->pending_theme_idx >= 0) {
        const char *name = client_theme_name(ui->pending_theme_idx);
        ui->pending_theme_idx = -1;
        if (name) {
            n_gui_utf8_copy(g_client_config.theme, sizeof(g_client_config.theme), name);
            client_theme_apply(ui->gui, g_client_config.theme);
        }
    }
    if (ui->pending_reset) {
        ui->pending_reset = 0;
        client_gui_apply_defaults(ui->gui);
        // Forgets the remembered position too, so that the next placement does not start from the
        // old one.
        ui->has_saved_pos = 0;
        // Without a user name there is no per-user layout file to reset; the defaults above are
        // applied all the same.
        if (ui->username && ui->username[0]) {
            client_gui_reset_file(ui->username);
            set_status(ui, loc_str("ui.interface_ui.reset_done", "GUI layout reset to defaults."));
        } else {
            set_status(ui, loc_str("ui.interface_ui.reset_nothing", "Nothing to reset (no saved layout)."));
        }
    }
}
