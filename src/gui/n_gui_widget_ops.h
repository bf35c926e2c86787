/* Widget changes from a key or a pointer position, each the inverse of a
 * drawn layout; event processing calls them. Not public API. */
#ifndef VASKORO_GUI_WIDGET_OPS_H
#define VASKORO_GUI_WIDGET_OPS_H

#include "n_gui_private.h"

/* The hex view's editing and moving keys (an editable view only); keeps
 * the cursor's row in view and reports data changes through on_change.
 * 1 when the key was used. */
int _hexview_handle_key(N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev, int visible_rows);
/* The next (forward) or previous visible, enabled button of the window in
 * reading order, wrapping around; -1 when there is no other. */
int _button_neighbour(const N_GUI_WINDOW *win, const N_GUI_WIDGET *focused, int forward);
/* Sets a slider's value from the pointer (snapped to its step, clamped)
 * and reports a change; content_x/y is its window's content origin. */
void _slider_update_from_mouse(N_GUI_WIDGET *wd, const N_GUI_STYLE *style, float mx, float my, float content_x,
                               float content_y);
/* The first visible row that puts a row scrollbar's thumb centre at the
 * pointer; 0 when all rows fit. */
int _scrollbar_calc_scroll_int(int visible, int total, float pointer, float track_start, float track_len,
                               float min_thumb);
/* Puts the selected bytes of a text area on the clipboard through the
 * toolkit's one clipboard route; nothing for an empty selection. */
void _textarea_copy_to_clipboard(N_GUI_CTX *ctx, const N_GUI_TEXTAREA_DATA *td);

#endif
