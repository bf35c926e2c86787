/* The first screen after start-up: Start, Settings (server host and port,
 * volumes, language, colour theme, forgetting the saved window layout),
 * About and Exit, on a GUI context of its own, with the about and display
 * dialogs over it. The start-up loop feeds it
 * events, polls its result and draws it; the host and port it holds are
 * the ones the connection uses. Main thread only. */
#ifndef VASKORO_CLIENT_UI_MAIN_MENU_H
#define VASKORO_CLIENT_UI_MAIN_MENU_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "ui/game_menu.h"
#include "ui/settings_ui.h"
#include "vaskoro/n_gui.h"

typedef enum MainMenuResult {
    MENU_RESULT_NONE = 0,
    MENU_RESULT_START = 1,
    MENU_RESULT_EXIT = 2,
} MainMenuResult;

typedef enum MainMenuMode {
    MENU_MODE_MAIN = 0,
    MENU_MODE_SETTINGS = 1,
} MainMenuMode;

#define MAIN_MENU_MAX_LANGUAGES 16
/* The colour of the game's name over the main window. */
#define MAIN_MENU_TITLE_R 236
#define MAIN_MENU_TITLE_G 206
#define MAIN_MENU_TITLE_B 120

typedef struct MainMenu {
    N_GUI_CTX *gui; /* owned */
    ALLEGRO_FONT *font; /* not owned */
    MainMenuResult result;
    MainMenuMode mode;
    int win_main, btn_start, btn_settings, btn_about, btn_exit;
    int win_settings, txt_host, txt_port, sld_music, sld_sfx, lst_language, lst_theme;
    int btn_back, btn_display, btn_reset_gui, lbl_reset_status;
    int win_confirm_reset, btn_confirm_yes, btn_confirm_no;
    int pending_theme_idx;
    char server_host[256];
    int server_port;
    int needs_rebuild;
    int screen_w, screen_h;
    /* raised by the buttons, consumed after the GUI has seen the event */
    int act_start, act_settings, act_about, act_exit, act_back, act_display, act_reset, act_yes, act_no;
    int building; /* list callbacks ignored while the window is made */
    int lang_count;
    char lang_codes[MAIN_MENU_MAX_LANGUAGES][16];
    AboutUI about;     /* About on the main window */
    DisplayUI display; /* Display... in the settings */
} MainMenu;

/* Fills the record (host and port from the settings), makes the GUI context
 * with the configured theme and builds the main window. */
void main_menu_init(MainMenu *menu, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Resize, then the GUI, then the buttons' actions in a fixed order. */
void main_menu_process_event(MainMenu *menu, ALLEGRO_EVENT event);
/* 1 while the about or display dialog shows (Escape closes it, not the
 * menu); 0 for NULL. */
int main_menu_dialog_open(const MainMenu *menu);
/* The result (MENU_RESULT_*); 0 for NULL. */
int main_menu_poll(const MainMenu *menu);
/* The host and port to connect to (the settings' for NULL). */
const char *main_menu_get_host(const MainMenu *menu);
int main_menu_get_port(const MainMenu *menu);
/* The backdrop, the game's name (localised, "ui.main_menu.game_name")
 * above the main window, then the windows. */
void main_menu_draw(MainMenu *menu);
/* Where the game's name is drawn over the main window: 1 with its screen
 * rectangle and the scale its letters are drawn at; 0 (nothing written)
 * without a font or while the main window is not the one shown. */
int main_menu_title_rect(const MainMenu *menu, float *x, float *y, float *w, float *h, float *scale);
/* The game's name as the menu shows it. */
const char *main_menu_game_name(void);
void main_menu_destroy(MainMenu *menu);
/* Host and port from, or to, the settings; saving writes "config/client.json". */
void main_menu_load_config(MainMenu *menu);
void main_menu_save_config(MainMenu *menu);

#endif
