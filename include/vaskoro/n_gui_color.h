/* Vaskoro library, GUI add-on: the colour picker (a small window whose four
 * 0-255 sliders edit a colour of the caller's live, every move reported at
 * once), a checkerboard swatch painter, a hexadecimal colour formatter and a
 * drawn eyedropper mouse cursor. Built on the toolkit's public operations;
 * the picker's window and widgets belong to the GUI context. */
#ifndef VASKORO_N_GUI_COLOR_H
#define VASKORO_N_GUI_COLOR_H

#include <allegro5/allegro.h>

#include <stddef.h>

#include "vaskoro/n_gui.h"

/* Called with the picker's own 4-float array (0..1 each) after each change. */
typedef void (*N_GUI_COLOR_FN)(const float *rgba, void *user_data);

/* The picker's record; owned by the caller through n_gui_color_picker_new
 * and n_gui_color_picker_free. */
typedef struct N_GUI_COLOR_PICKER {
    N_GUI_CTX *ctx; /* borrowed */
    int window;
    int lbl_what;
    int swatch;
    int lbl[4];
    int sl[4];
    int btn_close;
    float rgba[4]; /* the colour being edited, 0..1 each */
    int syncing;   /* the picker sets its own sliders: their callbacks wait */
    N_GUI_COLOR_FN on_change;
    void *user_data;
} N_GUI_COLOR_PICKER;

/* Builds the picker's window (title "Colour" when NULL, scale 1 when not
 * positive), closed, with the colour (1, 1, 1, 1). NULL (logged) when ctx is
 * NULL, memory runs out or a widget cannot be made. Free with
 * n_gui_color_picker_free. */
N_GUI_COLOR_PICKER *n_gui_color_picker_new(N_GUI_CTX *ctx, const char *title, float scale);
/* Starts editing a copy of rgba (clamped to 0..1), shows `what` (NULL =
 * empty) above the swatch, centres the window on the display and opens and
 * raises it. on_change is not called here. NULL picker or rgba: logged,
 * nothing happens. */
void n_gui_color_picker_open(N_GUI_COLOR_PICKER *picker, const char *what, const float *rgba,
                             N_GUI_COLOR_FN on_change, void *user_data);
/* Closes the window and forgets on_change and its user data. */
void n_gui_color_picker_close(N_GUI_COLOR_PICKER *picker);
/* 1 while the window is open, else 0 (also for NULL). */
int n_gui_color_picker_is_open(N_GUI_COLOR_PICKER *picker);
/* Copies the 4 floats into rgba: 1, or 0 (logged) when either is NULL. */
int n_gui_color_picker_get(N_GUI_COLOR_PICKER *picker, float *rgba);
/* The window id, or -1 for NULL. */
int n_gui_color_picker_window(N_GUI_COLOR_PICKER *picker);
/* The slider of channel 0..3 (red, green, blue, alpha), else -1. */
int n_gui_color_picker_slider(N_GUI_COLOR_PICKER *picker, int channel);
/* Closes the window, unhooks the window's close box, the sliders, the close
 * button and the swatch drawing from the record and hides the widgets (the
 * window stays in the context, so reopening it, or a layout file that
 * reopens it, shows an empty window and reaches nothing freed), frees the
 * record and sets *picker to NULL. A NULL pointer is logged. */
void n_gui_color_picker_free(N_GUI_COLOR_PICKER **picker);

/* Draws rgba (clamped, premultiplied) over a checkerboard of 6-pixel cells
 * of greys 0.8 and 0.55, with a thin dark border, into the target bitmap.
 * Nothing for a NULL colour or a size not above 0. */
void n_gui_draw_color_swatch(float x, float y, float w, float h, const float *rgba);
/* Writes "#RRGGBBAA" of the four channels (each clamped to 0..1, times 255,
 * rounded to nearest) into out, cut to len - 1 bytes; "" for a NULL colour;
 * nothing at all for a NULL out or a len of 0. */
void n_gui_color_to_hex(const float *rgba, char *out, size_t len);
/* A drawn eyedropper cursor, 32 x scale pixels (rounded, at least 16) with
 * its hot spot at the bottom-left corner; the caller destroys it with
 * al_destroy_mouse_cursor. NULL (logged) when the bitmap or the cursor
 * cannot be made, for instance without a display system. */
ALLEGRO_MOUSE_CURSOR *n_gui_eyedropper_cursor(float scale);

#endif
