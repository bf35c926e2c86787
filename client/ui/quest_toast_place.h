/* Where the turn-in's reward pop-up ("Quest Complete!") goes among the
 * other open windows: a merchant's turn-in opens his shop in the same
 * breath, and the pop-up must leave its lists and buttons readable for its
 * four seconds. */
#ifndef VASKORO_CLIENT_UI_QUEST_TOAST_PLACE_H
#define VASKORO_CLIENT_UI_QUEST_TOAST_PLACE_H

#include "vaskoro/n_gui.h"

/* The top edge of the pop-up `self` (x, w, h) whose foot's place is
 * `bottom`: clear of the window under it, then of every other open
 * window's controls; never above the screen's top. Cannot fail. */
float quest_toast_top(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float w, float h, float bottom);

/* True when the rectangle lies on a control (a list, a field, a button) of
 * another open window of the normal bands. */
bool quest_toast_covers_controls(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float y, float w, float h);

#endif
