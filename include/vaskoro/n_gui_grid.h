/* Vaskoro library, GUI add-on: the cell grid, a virtual grid of equal cells
 * (thumbnails, icons, swatches) drawn by the caller. It knows only the count
 * and the cell size, flows the cells left to right into as many columns as
 * fit, scrolls vertically with a scrollbar shown only when needed, and asks
 * for just the cells in view. A custom widget plus a scrollbar widget; the
 * custom widget owns the state. */
#ifndef VASKORO_N_GUI_GRID_H
#define VASKORO_N_GUI_GRID_H

#include <stddef.h>

#include "vaskoro/n_gui.h"

/* The caller's side of a grid, copied at creation; all but draw_cell may be
 * NULL. Coordinates are screen (canvas) coordinates. */
typedef struct N_GUI_GRID_CALLBACKS {
    void (*draw_cell)(int widget_id, size_t index, float x, float y, float w, float h, void *user_data);
    void (*draw_background)(int widget_id, float x, float y, float w, float h, void *user_data);
    /* After each drawing: the cells [first, end) in or next to the view. */
    void (*visible)(int widget_id, size_t first, size_t end, void *user_data);
    /* A press; index is SIZE_MAX when no cell lies under the pointer. */
    void (*press)(int widget_id, size_t index, int button, float x, float y, void *user_data);
    /* A wheel turn; non-zero means handled, and the grid does not scroll. */
    int (*wheel)(int widget_id, int dz, int modifiers, void *user_data);
} N_GUI_GRID_CALLBACKS;

/* A grid at (0, 0, 16, 16) of the window with 64 x 64 cells, gap 4, no
 * cells and a hidden scrollbar: the custom widget's id (the grid's id), or
 * -1 (logged) for a NULL ctx or callbacks, no draw_cell, an unknown window,
 * no memory or a scrollbar that cannot be made. */
int n_gui_grid_new(N_GUI_CTX *ctx, int window_id, const N_GUI_GRID_CALLBACKS *callbacks, void *user_data);
/* The outer rectangle, scrollbar included (sizes at least 1), and the bar
 * width (at least 0); places the grid again. */
void n_gui_grid_set_rect(N_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h, float bar_w);
/* Cell size (ignored unless both are above 0) and gap (at least 0). */
void n_gui_grid_set_cell_size(N_GUI_CTX *ctx, int widget_id, float cell_w, float cell_h, float gap);
void n_gui_grid_set_count(N_GUI_CTX *ctx, int widget_id, size_t count);
/* Shows or hides the grid; the scrollbar shows only when both the grid is
 * visible and the bar is needed. */
void n_gui_grid_set_visible(N_GUI_CTX *ctx, int widget_id, int visible);
/* Columns at the current cell-area width; 0 when not a grid. */
int n_gui_grid_columns(N_GUI_CTX *ctx, int widget_id);
float n_gui_grid_get_scroll(N_GUI_CTX *ctx, int widget_id);
/* Clamped to the content; the scrollbar follows. */
void n_gui_grid_set_scroll(N_GUI_CTX *ctx, int widget_id, float scroll);
/* Scrolls the least that shows cell `index` whole; an index at or past the
 * count is ignored. */
void n_gui_grid_scroll_to(N_GUI_CTX *ctx, int widget_id, size_t index);
/* 1 and the cell under the screen point of a visible, non-empty grid; 0
 * otherwise (also for a NULL index, logged). */
int n_gui_grid_index_at(N_GUI_CTX *ctx, int widget_id, float x, float y, size_t *index);
/* The cell's screen rectangle (outputs optional, written for any valid
 * index): 1 when it overlaps the rows in view, 0 when scrolled out or the
 * index is invalid. */
int n_gui_grid_cell_rect(N_GUI_CTX *ctx, int widget_id, size_t index, float *x, float *y, float *w, float *h);
/* The scrollbar's widget id (-1 when not a grid) and whether it shows. */
int n_gui_grid_scrollbar(N_GUI_CTX *ctx, int widget_id);
int n_gui_grid_scrollbar_showing(N_GUI_CTX *ctx, int widget_id);

#endif
