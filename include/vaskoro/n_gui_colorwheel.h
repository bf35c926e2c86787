/* Vaskoro library, GUI add-on: the colour wheel, a custom widget on which
 * the user drags a point (u, v) inside the unit circle (v up). What colour
 * each point of the disc shows comes from a replaceable function, hue by
 * angle and saturation by radius by default, so the same widget serves any
 * choice of two parameters. The widget owns its state; it goes with it. */
#ifndef VASKORO_N_GUI_COLORWHEEL_H
#define VASKORO_N_GUI_COLORWHEEL_H

#include <allegro5/allegro.h>

#include "vaskoro/n_gui.h"

/* live is 1 while the user drags, 0 when a choice ends (release, reset). */
typedef void (*N_GUI_COLORWHEEL_CHANGE)(int widget_id, int live, void *user_data);
/* The colour shown at the point (u, v) of the disc. */
typedef ALLEGRO_COLOR (*N_GUI_COLORWHEEL_COLOUR)(float u, float v, void *user_data);

/* A wheel widget at (x, y, w, h) of the window, its point at (0, 0): the
 * widget id, or -1 (logged; nothing leaked) for a NULL ctx, an unknown window
 * or no memory. */
int n_gui_colorwheel_new(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         N_GUI_COLORWHEEL_CHANGE on_change, void *user_data);
/* Stores the point, scaled back onto the unit circle when outside: 1; 0 and
 * nothing changed while the user drags or when the id is not a wheel. No
 * callback. */
int n_gui_colorwheel_set(N_GUI_CTX *ctx, int widget_id, float u, float v);
/* 1 and the point (either output may be NULL); 0 when not a wheel. */
int n_gui_colorwheel_get(N_GUI_CTX *ctx, int widget_id, float *u, float *v);
/* Replaces the colour function; NULL restores n_gui_colorwheel_hue. */
void n_gui_colorwheel_set_colour(N_GUI_CTX *ctx, int widget_id, N_GUI_COLORWHEEL_COLOUR colour,
                                 void *user_data);
/* The default colour: hue from the angle of (u, v), saturation from its
 * length (at most 1), value 1. Cannot fail. */
ALLEGRO_COLOR n_gui_colorwheel_hue(float u, float v, void *user_data);

#endif
