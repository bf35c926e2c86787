/* Window placement across rebuilds and display resizes: a window the player
 * dragged keeps its spot when its module rebuilds it, and a resize moves a
 * window still at its default to the new default while scaling any other.
 * Main thread only. */
#ifndef VASKORO_CLIENT_UI_CLIENT_GUI_LAYOUT_H
#define VASKORO_CLIENT_UI_CLIENT_GUI_LAYOUT_H

#include "vaskoro/n_gui.h"

/* When window win_id exists, replaces *x and *y with its current position;
 * otherwise (NULL context or outputs, negative or unknown id) leaves them.
 * Cannot fail. */
void client_gui_keep_pos(N_GUI_CTX *gui, int win_id, float *x, float *y);

/* On a display resize from old_w x old_h to new_w x new_h: a window within
 * 0.5 px of its old default spot moves to the new default spot; any other is
 * moved by scaling its position by new/old display size. Nothing for an old
 * size below 1, a NULL context or an unknown window. */
void client_gui_resize_window(N_GUI_CTX *gui, int win_id, float old_def_x, float old_def_y,
                              float new_def_x, float new_def_y, int old_w, int old_h, int new_w,
                              int new_h);

#endif
