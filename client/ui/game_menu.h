/* The game menu Escape opens in the world (Exit Game, the four settings
 * entries, Cancel) and the about dialog the main menu opens before login
 * (product, version, protocol, rights and licences). Both are modal dialogs
 * in the topmost band whose buttons only store a result that the owner
 * polls once. Main thread only. */
#ifndef VASKORO_CLIENT_UI_GAME_MENU_H
#define VASKORO_CLIENT_UI_GAME_MENU_H

#include "ui/game_window.h"

/* What the game menu's buttons answer, polled once each. */
typedef enum ExitConfirmResult {
    EXIT_CONFIRM_NONE = 0,
    EXIT_CONFIRM_YES = 1,
    EXIT_CONFIRM_CANCEL = 2,
    EXIT_CONFIRM_SHORTCUTS = 3,
    EXIT_CONFIRM_SOUND = 4,
    EXIT_CONFIRM_INTERFACE = 5,
    EXIT_CONFIRM_DISPLAY = 6,
} ExitConfirmResult;

/* Geometry of the game menu and the about dialog. */
#define GAME_MENU_W 220
#define GAME_MENU_H 308
#define ABOUT_W 560
#define ABOUT_LINE_H 18  /* a text line */
#define ABOUT_BLANK_H 9  /* a blank entry */
#define ABOUT_TOP 12
#define ABOUT_BOTTOM_GAP 8
#define ABOUT_BUTTONS_H 70 /* the window is C + this high */

/* The game menu: gui, win_id (-1 none), active and result of the modal
 * form (game_window.h), whose button callbacks store the result codes. */
typedef GameModal ExitConfirmUI;

/* Zeroes the record and stores the context (not owned); win_id -1. */
void exit_confirm_init(ExitConfirmUI *ui, N_GUI_CTX *gui);
/* Builds the menu centred on a screen_w x screen_h screen, clears the
 * keyboard focus and logs "Escape menu shown"; ignored without a context
 * or while shown. */
void exit_confirm_show(ExitConfirmUI *ui, int screen_w, int screen_h);
/* Closes the menu; active and result 0. */
void exit_confirm_hide(ExitConfirmUI *ui);
/* A display resized to screen_w x screen_h while the menu is shown puts it
 * back in the middle (it cannot be dragged: only the size moves it).
 * Nothing while it is hidden or for NULL. */
void exit_confirm_resize(ExitConfirmUI *ui, int screen_w, int screen_h);
/* 1 while shown (0 for NULL). */
int exit_confirm_is_active(const ExitConfirmUI *ui);
/* EXIT_CONFIRM_NONE while hidden or nothing was chosen; else the choice,
 * once, and the menu closes. */
int exit_confirm_poll(ExitConfirmUI *ui);
/* As hide. */
void exit_confirm_destroy(ExitConfirmUI *ui);

/* The about dialog. */
typedef struct AboutUI {
    N_GUI_CTX *gui; /* not owned */
    int win_id;     /* -1 none */
    int active;
    int btn_close;  /* -1 none */
    int wants_close;
} AboutUI;

/* Zeroes the record and stores the context; win_id and btn_close -1. */
void about_ui_init(AboutUI *ui, N_GUI_CTX *gui);
/* Builds the dialog anew (an open one is replaced) centred on the screen
 * and logs "about_ui: shown (%s %s, protocol v%d)". Nothing without a
 * context. */
void about_ui_show(AboutUI *ui, int screen_w, int screen_h);
/* Closes it; active and wants_close 0. */
void about_ui_hide(AboutUI *ui);
int about_ui_is_active(const AboutUI *ui);
/* 1 once after Close (or Escape) was pressed, else 0. */
int about_ui_poll_close(AboutUI *ui);
/* Hides, then forgets the context. */
void about_ui_destroy(AboutUI *ui);

/* The y of the Close button (C): the top margin, 18 px per text line and 9
 * per blank entry of the dialog's lines, and the gap below them. */
int about_ui_close_y(void);

#endif
