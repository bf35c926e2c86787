/* Each account's window arrangement, kept in "config/gui_<name>.json" (the
 * toolkit's layout JSON): saved on leaving the world, applied on entering it
 * without touching which windows stay on top or behind, forgotten on request;
 * plus the built-in positions a reset puts back. Main thread only. */
#ifndef VASKORO_CLIENT_UI_CLIENT_GUI_H
#define VASKORO_CLIENT_UI_CLIENT_GUI_H

#include "ui/client_gui_layout.h" /* keeping places across rebuilds and resizes */
#include "vaskoro/n_gui.h"

/* The path of one of an account's own files under "config/":
 * "config/<prefix><account>.json". 1 with path written; 0 for an empty
 * account name, one that could leave "config/" (a slash, ".", ".."; logged:
 * the name comes from the player or a file), or a path over size bytes. */
int client_gui_user_file(char *path, size_t size, const char *prefix, const char *account);

/* Most windows whose built-in rectangle is remembered. */
#define CLIENT_GUI_MAX_DEFAULTS 192

/* Writes gui's layout to the account's file (creating "config"); INFO on
 * success, WARNING on a failed write. A missing gui, an empty, suspicious
 * (logged) or too long name writes nothing. */
void client_gui_save(const char *account, N_GUI_CTX *gui);

/* Applies the account's file to gui (where each window was put; a window
 * keeps its own size, or the saved one when the player can resize it, now
 * and when it is built later), then gives every window back its z-order
 * mode and value and closes the windows that always start closed (quest
 * log, spellbook, trade...). A missing or bad file changes nothing. */
void client_gui_load(const char *account, N_GUI_CTX *gui);

/* Deletes the account's layout file (INFO when one was removed). */
void client_gui_reset_file(const char *account);

/* Deletes the layout file of the name in "config/last_login.txt". 1 when
 * the file named an account, 0 when it is missing, empty or blank. */
int client_gui_reset_last(void);

/* Remembers the title and rectangle of gui's windows in list order (at most
 * CLIENT_GUI_MAX_DEFAULTS), forgetting what was remembered before. */
void client_gui_capture_defaults(N_GUI_CTX *gui);

/* Puts remembered windows back at their rectangles, centres the other
 * ordinary titled windows (not the party window), and drops the layout
 * records still waiting for windows not yet made. */
void client_gui_apply_defaults(N_GUI_CTX *gui);

#endif
