/* The steps of the run between start-up and exit, each on the run state:
 * the pre-game flow (menu, connection, login and first-login screens) and
 * the world (set-up, in-world loop, exit sequence). Main thread only. */
#ifndef VASKORO_CLIENT_APP_CLIENT_FLOW_H
#define VASKORO_CLIENT_APP_CLIENT_FLOW_H

#include "client_app.h"
#include "app/cmdline.h"

/* The command line's early actions, Allegro and its add-ons, settings,
 * localisation, display, font, GUI context, timers and queue (extra_source
 * registered last when not NULL); cmd gets the scanned command line. -1
 * when the run goes on, else the exit status with what was made destroyed. */
int client_startup(ClientApp *app, int argc, char **argv, ALLEGRO_EVENT_SOURCE *extra_source, ClientCommandLine *cmd);

/* Menu, connection, synchronisation, login and, on a first login, intro
 * and stat roll. -1 when the world comes next; otherwise the exit status,
 * with everything the start-up made destroyed. */
int client_pregame(ClientApp *app, const ClientCommandLine *cmd);

/* Connects to app->host:app->port, showing the connection-error dialog
 * after each failure until a connection is made (1, app->netw set, the
 * asset synchronisation started when a manifest came) or the player
 * closes the dialog (0). */
int client_connect_loop(ClientApp *app);

/* Runs the connection-error dialog until retry or exit: CONN_DIALOG_RETRY
 * or CONN_DIALOG_EXIT. */
int conn_dialog_run(ClientApp *app);

/* The connection-error dialog's window for app->host and app->port, centred
 * on the virtual screen in ctx; its buttons set *result. The dialog's loop
 * runs it; layout checks build it alone. */
void conn_dialog_build(N_GUI_CTX *ctx, const ClientApp *app, int *result);

/* What client_world_run returns when the player left the world for the
 * main menu: the run goes on with the pre-game flow. */
#define CLIENT_WORLD_TO_MENU (-2)

/* World set-up, in-world loop and exit sequence: the exit status (0, or 1
 * for a broken player sprite tree) with everything destroyed, or
 * CLIENT_WORLD_TO_MENU with only the world's own parts destroyed. */
int client_world_run(ClientApp *app);

/* A fresh GUI context for app's font and virtual size with the settings'
 * tooltip style (app->gui NULL when it cannot be made). */
void client_app_new_gui(ClientApp *app);

#endif
