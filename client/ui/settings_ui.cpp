/* What the three settings dialogs share (placement and the remembered
 * spot), and the Sound dialog: two volume sliders that write the settings
 * at once, the music's gain applied live. */
#include "ui/settings_ui.h"

#include <cstring>

#include "audio/music.h"
#include "core/client_config.h"
#include "ui/game_window.h"
#include "vaskoro/n_log.h"

namespace {

// Runs the Sound dialog from opening to saving, with two helpers for where a dialog opens and
// where it was left. Showing it builds a fresh window whose sliders run from 0 to 100, while the
// configuration holds 0 to 1, so 70 is stored as 0.7. The slider callbacks change the
// configuration in memory; hiding the dialog writes it to disk. The Close button just raises a
// flag, which the owner polls before hiding the dialog.
constexpr float kSliderMax = 100.0;
/* The toolkit's percent mode: the volumes read "70%" here as they do in the
 * main menu's Settings. */
constexpr int kSliderPercent = 1;

// The apply call takes no volume, so the new value must be in the configuration before it runs.
void on_music(int, double value, void *) {
    g_client_config.music_volume = value / kSliderMax;
    sound_settings_apply_music();
}

/* Effects take the volume when they next play; nothing plays to adjust. */
void on_sfx(int, double value, void *) { g_client_config.sfx_volume = value / kSliderMax; }

void on_close(int, void *user) { static_cast<SoundUI *>(user)->wants_close = 1; }

int volume_slider(SoundUI *ui, float y, double volume, N_GUI_VALUE_FN fn, const char *tip_key, const char *tip) {
    const int id = n_gui_add_slider(ui->gui, ui->win_id, 122, y, 300, 32, 0, kSliderMax, volume * kSliderMax,
                                    kSliderPercent, fn, ui);
    n_gui_slider_set_value_visible(ui->gui, id, 1);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str(tip_key, tip));
    return id;
}

// Zero would pass the win_id >= 0 tests as a real window, so "none" has to be -1.
void clear_ids(SoundUI *ui) { ui->win_id = ui->sld_music = ui->sld_sfx = ui->btn_close = -1; }

} // namespace

// Centring halves the space left over: the Sound dialog, 510 by 216, opens at (385, 252) on a 1280
// by 720 screen.
void settings_ui_place(int has_saved_pos, float saved_x, float saved_y, int screen_w, int screen_h, float w, float h,
                       float *x, float *y) {
    if (has_saved_pos) {
        *x = saved_x;
        *y = saved_y;
        return;
    }
    *x = ((float)screen_w - w) / 2;
    *y = ((float)screen_h - h) / 2;
}

void settings_ui_remember(N_GUI_CTX *gui, int win_id, int *has_saved_pos, float *saved_x, float *saved_y) {
    const N_GUI_WINDOW *win = win_id >= 0 ? n_gui_get_window(gui, win_id) : nullptr;
    // Without a window the outputs stay as they were, so an earlier remembered spot survives.
    if (!win) return;
    *saved_x = win->x;
    *saved_y = win->y;
    *has_saved_pos = 1;
}

void sound_ui_init(SoundUI *ui, N_GUI_CTX *gui) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    clear_ids(ui);
}

void sound_ui_show(SoundUI *ui, int screen_w, int screen_h) {
    // A second show while the dialog is open changes nothing, so the window and its slider ids
    // stay valid.
    if (!ui || !ui->gui || ui->active) return;
    float x, y;
    settings_ui_place(ui->has_saved_pos, ui->saved_x, ui->saved_y, screen_w, screen_h, SOUND_UI_W, SOUND_UI_H, &x, &y);
    /* each show builds anew: the window of the last one was closed */
    if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
    ui->win_id = game_window_add(ui->gui, "sound", "Sound", x, y, SOUND_UI_W, SOUND_UI_H);
    // active is still 0 here, so a later show can try again.
    if (ui->win_id < 0) return;
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.sound_ui.volume_settings", "Volume settings"), 24, 12, 462, 24,
                    N_GUI_ALIGN_CENTER);
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.sound_ui.music", "Music"), 24, 48, 90, 24, N_GUI_ALIGN_LEFT);
    ui->sld_music = volume_slider(ui, 42, g_client_config.music_volume, on_music, "ui.sound_ui.tip_music",
                                  "Background-music volume. 0 % silences the soundtrack.");
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.sound_ui.sfx", "SFX"), 24, 98, 90, 24, N_GUI_ALIGN_LEFT);
    ui->sld_sfx = volume_slider(ui, 92, g_client_config.sfx_volume, on_sfx, "ui.sound_ui.tip_sfx",
                                "Volume of spells, hits, footsteps and every other sound effect.");
    ui->btn_close =
        n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.sound_ui.close", "Close"), 195, 144, 120, 32, 1, on_close, ui);
    // Escape presses the button and so takes the same path through on_close as a click.
    n_gui_button_set_keycode(ui->gui, ui->btn_close, GAME_WINDOW_KEY_ESCAPE, 0);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_close,
                             loc_str("ui.sound_ui.tip_close", "Close and save the volumes. [Escape]"));
    ui->active = 1;
    // Drops a close request left from before, which would otherwise shut the new window at the
    // first poll.
    ui->wants_close = 0;
    n_log(LOG_INFO, "sound_ui: shown");
}

void sound_ui_hide(SoundUI *ui) {
    if (!ui) return;
    // The position is read before the close, while the window is still as the player left it.
    if (ui->gui && ui->win_id >= 0) {
        settings_ui_remember(ui->gui, ui->win_id, &ui->has_saved_pos, &ui->saved_x, &ui->saved_y);
        n_gui_close_window(ui->gui, ui->win_id);
    }
    ui->active = ui->wants_close = 0;
    /* the window stays in the context, closed, until the next show */
    ui->sld_music = ui->sld_sfx = ui->btn_close = -1;
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int sound_ui_is_active(const SoundUI *ui) { return ui ? ui->active : 0; }

// Reading the request clears it, so one click is reported once. The dialog stays active until the
// caller hides it.
int sound_ui_poll_close(SoundUI *ui) {
    if (!ui || !ui->active || !ui->wants_close) return 0;
    ui->wants_close = 0;
    return 1;
}

void sound_ui_destroy(SoundUI *ui) {
    // A dialog already hidden has stored its position and saved the volumes, so neither is done
    // again.
    if (ui && ui->active) sound_ui_hide(ui);
}
