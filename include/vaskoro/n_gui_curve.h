/* Vaskoro library, GUI add-on: the curve editor, a custom widget editing a
 * transfer curve on the unit square (response curves, gradients, easing):
 * control points sorted by x, the first and last fixed in x, dragged, added
 * by a click between the ends and removed by a right click. Between points
 * the curve is a monotone cubic Hermite spline unless the caller installs
 * its own evaluation. The widget owns its points; they go with it. */
#ifndef VASKORO_N_GUI_CURVE_H
#define VASKORO_N_GUI_CURVE_H

#include "vaskoro/n_gui.h"

/* live is 1 while a point is dragged, 0 for an added or removed point. */
typedef void (*N_GUI_CURVE_CHANGE)(int widget_id, int live, void *user_data);
/* y at x over the points (sorted by x). */
typedef float (*N_GUI_CURVE_EVAL)(const float *xs, const float *ys, int count, float x, void *user_data);
/* Paints under the grid, in the widget's screen rectangle. */
typedef void (*N_GUI_CURVE_BACKGROUND)(float x, float y, float w, float h, void *user_data);

/* A curve widget holding at most max_points points (at least 2), starting
 * with (0, 0) and (1, 1): its id, or -1 (logged) for a NULL ctx, too few
 * points, an unknown window or no memory, nothing leaked. */
int n_gui_curve_new(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int max_points,
                    N_GUI_CURVE_CHANGE on_change, void *user_data);
/* Replaces every point (values clamped to 0..1, stably sorted by x): 1; 0 and
 * nothing changed for a NULL array, fewer than 2 or more than max points, a
 * point being dragged, or an id that is not a curve. No callback. */
int n_gui_curve_set_points(N_GUI_CTX *ctx, int widget_id, const float *xs, const float *ys, int count);
/* Copies the first min(count, max) points into each non-NULL array and
 * returns count; -1 when the id is not a curve. */
int n_gui_curve_get_points(N_GUI_CTX *ctx, int widget_id, float *xs, float *ys, int max);
/* Installs an evaluation (NULL restores the built-in spline). */
void n_gui_curve_set_eval(N_GUI_CTX *ctx, int widget_id, N_GUI_CURVE_EVAL eval, void *user_data);
/* Installs a background painter (NULL removes it). */
void n_gui_curve_set_background(N_GUI_CTX *ctx, int widget_id, N_GUI_CURVE_BACKGROUND draw, void *user_data);
/* Point radius above 0 (also the grab distance and line thickness); others
 * are ignored. */
void n_gui_curve_set_point_radius(N_GUI_CTX *ctx, int widget_id, float radius);
/* The curve's y at x (clamped to 0..1); x unchanged when not a curve. */
float n_gui_curve_eval(N_GUI_CTX *ctx, int widget_id, float x);
/* The built-in monotone spline over plain arrays sorted by x: x clamped to
 * 0..1, the end values outside the points, x itself for a NULL array or no
 * point; the result within 0..1. Cannot fail. */
float n_gui_curve_eval_points(const float *xs, const float *ys, int count, float x);

#endif
