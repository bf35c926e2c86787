/* The "Server Disconnected" window of the reconnect: status line, server
 * address and the "Main Menu" and "Exit Game" buttons, in a GUI context
 * (no display needed).
 * Main thread. */
#ifndef VASKORO_CLIENT_DISCONNECT_WINDOW_H
#define VASKORO_CLIENT_DISCONNECT_WINDOW_H

#include "core/reconnect.h"
#include "vaskoro/n_gui.h"

/* Window size and flag (a title bar that does not drag), z-order mode. */
#define DISCONNECT_WIN_W 340
#define DISCONNECT_WIN_H 130
#define DISCONNECT_WIN_FLAGS 0x40
#define DISCONNECT_WIN_ZMODE 4

/* Hooks that open, update (the status line, and the words under it, for
 * which the window grows) and close the window in ctx (virtual size w x h);
 * chat_system and relogged are left to the caller. */
ReconnectUi disconnect_window_ui(N_GUI_CTX *ctx, int w, int h);

/* The virtual screen became w x h: the window opens centred on it from now
 * on, and an open one still centred on the old size is centred again (one
 * the player moved keeps its relative place). Cannot fail. */
void disconnect_window_resize(int w, int h);

#endif
