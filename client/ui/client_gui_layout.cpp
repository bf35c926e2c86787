/* Keeping windows where the player put them across rebuilds and resizes. */
#include "client_gui_layout.h"

#include <cmath>

// Both functions look the window up by id and touch only its position: one copies it out, the
// other rewrites it in place.
void client_gui_keep_pos(N_GUI_CTX *gui, int win_id, float *x, float *y) {
    if (!gui || win_id < 0 || !x || !y) return;
    N_GUI_WINDOW *w = n_gui_get_window(gui, win_id);
    if (!w) return;
    *x = w->x;
    *y = w->y;
}

void client_gui_resize_window(N_GUI_CTX *gui, int win_id, float old_def_x, float old_def_y,
                              float new_def_x, float new_def_y, int old_w, int old_h, int new_w,
                              int new_h) {
    // The old sizes are divisors below.
    if (!gui || win_id < 0 || old_w < 1 || old_h < 1) return;
    N_GUI_WINDOW *w = n_gui_get_window(gui, win_id);
    if (!w) return;
    // Both axes must match: a window dragged along just one is scaled.
    if (std::fabs(w->x - old_def_x) <= 0.5f && std::fabs(w->y - old_def_y) <= 0.5f) {
        w->x = new_def_x;
        w->y = new_def_y;
    } else {
        // An x of 400 becomes 600 when the width goes from 800 to 1200.
        w->x = w->x * (float)new_w / (float)old_w;
        w->y = w->y * (float)new_h / (float)old_h;
    }
}
