/* The three settings dialogs the game menu opens (and the main menu's
 * Display...): Sound (music and effect volumes), Interface (window-layout
 * reset, language, colour theme, tooltip delay) and Display (fullscreen and
 * the render options). Each control writes g_client_config at once, so live
 * options act while the dialog is open; hiding a dialog saves
 * "config/client.json". A dialog remembers where the player left it until
 * the client exits. Sound and Interface stay in the normal band; Display
 * sits in the topmost one. None sets window flags or touches the focus.
 * Main thread only. */
#ifndef VASKORO_CLIENT_UI_SETTINGS_UI_H
#define VASKORO_CLIENT_UI_SETTINGS_UI_H

#include "loc.h"
#include "vaskoro/n_gui.h"

/* Dialog sizes. */
#define SOUND_UI_W 510
#define SOUND_UI_H 216
#define INTERFACE_UI_W 360
#define INTERFACE_UI_H 442
#define DISPLAY_UI_W 720
#define DISPLAY_UI_H 422
/* Languages the Interface dialog lists at most. */
#define INTERFACE_UI_MAX_LANGS 16

typedef struct SoundUI {
    N_GUI_CTX *gui; /* not owned */
    int win_id;     /* -1 none */
    int active;
    int sld_music, sld_sfx, btn_close;
    int wants_close;
    int has_saved_pos;
    float saved_x, saved_y;
} SoundUI;

typedef struct InterfaceUI {
    N_GUI_CTX *gui;
    int win_id;
    int active;
    int btn_reset, lst_language, lst_theme, sld_tooltip, lbl_status, btn_close;
    int wants_close;
    int pending_reset;
    int pending_theme_idx; /* -1 none */
    int has_saved_pos;
    float saved_x, saved_y;
    const char *username; /* borrowed: whose saved layout the reset deletes */
} InterfaceUI;

/* The eight debug-overlay switches the main loop owns; the dialog builds no
 * controls for them and only keeps the pointers. */
typedef struct DisplayOverlayBindings {
    int *tile_picker, *height_tint, *height_numbers, *segment_outlines, *path, *emitter_markers,
        *entity_sprite, *safe_zones;
} DisplayOverlayBindings;

typedef struct DisplayUI {
    N_GUI_CTX *gui;
    int win_id;
    int active;
    int chk_fullscreen, lbl_restart, lbl_render_header, cmb_msaa, lbl_msaa_restart, cmb_supersample,
        chk_camera_snap, chk_srgb, sld_srgb_lift, cmb_vsync, chk_taa, sld_taa_history, chk_skip_prewarm;
    int chk_overlay_tile_picker, chk_overlay_height_tint, chk_overlay_height_numbers,
        chk_overlay_segment_outlines, chk_overlay_path, chk_overlay_emitter_markers,
        chk_overlay_entity_sprite, chk_overlay_safe_zones;
    int btn_close;
    int wants_close;
    int has_saved_pos;
    float saved_x, saved_y;
    DisplayOverlayBindings bind;
} DisplayUI;

/* Index of the MSAA list -> samples; of the vsync list -> render_vsync. */
extern const int k_msaa_values[4];
extern const int k_vsync_values[3];

/* The languages the Interface dialog listed when last shown. */
extern char g_iui_lang_codes[INTERFACE_UI_MAX_LANGS][LOC_CODE_MAX];
extern int g_iui_lang_count;

/* The six operations of each dialog. init zeroes the record, stores the
 * context (not owned) and sets every id to -1. show does nothing without a
 * record or context or while active; else it places the window at its
 * saved position (else centred), builds it and logs "<name>: shown". hide
 * stores the position of an existing window and closes it, clears the
 * flags and ids, then saves "config/client.json" (also without a window; a
 * failed save is logged by the saver). is_active: the flag (0 for NULL).
 * poll_close: 1 once after Close (or Escape) while active. destroy: hides
 * an active dialog. */
void sound_ui_init(SoundUI *ui, N_GUI_CTX *gui);
void sound_ui_show(SoundUI *ui, int screen_w, int screen_h);
void sound_ui_hide(SoundUI *ui);
int sound_ui_is_active(const SoundUI *ui);
int sound_ui_poll_close(SoundUI *ui);
void sound_ui_destroy(SoundUI *ui);

void interface_ui_init(InterfaceUI *ui, N_GUI_CTX *gui);
void interface_ui_show(InterfaceUI *ui, int screen_w, int screen_h);
void interface_ui_hide(InterfaceUI *ui);
int interface_ui_is_active(const InterfaceUI *ui);
int interface_ui_poll_close(InterfaceUI *ui);
void interface_ui_destroy(InterfaceUI *ui);
/* Stores the borrowed account name whose layout file a reset deletes. */
void interface_ui_set_username(InterfaceUI *ui, const char *name);
/* While active: applies a pending theme (to the whole context), then a
 * pending layout reset. Runs outside the toolkit's event processing, since
 * restyling or moving windows from a list callback would pull them from
 * under the event being handled. */
void interface_ui_tick(InterfaceUI *ui);

void display_ui_init(DisplayUI *ui, N_GUI_CTX *gui);
void display_ui_show(DisplayUI *ui, int screen_w, int screen_h);
void display_ui_hide(DisplayUI *ui);
int display_ui_is_active(const DisplayUI *ui);
int display_ui_poll_close(DisplayUI *ui);
void display_ui_destroy(DisplayUI *ui);
/* Stores the eight overlay switch pointers (may be NULL). */
void display_ui_set_bindings(DisplayUI *ui, const DisplayOverlayBindings *bind);

/* The shared steps of the three dialogs: where a dialog opens (the saved
 * spot, else centred), and remembering an existing window's spot before it
 * closes. */
void settings_ui_place(int has_saved_pos, float saved_x, float saved_y, int screen_w, int screen_h, float w,
                       float h, float *x, float *y);
void settings_ui_remember(N_GUI_CTX *gui, int win_id, int *has_saved_pos, float *saved_x, float *saved_y);

#endif
