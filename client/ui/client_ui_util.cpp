/* Shared window helpers: text search and hash for filter boxes, HUD tooltip
 * hotspots, cover tests and hiding the HUD band around a draw or dispatch. */
#include "client_ui_util.h"

#include <cstdint>
#include <cstring>

#include "vaskoro/n_list.h"

static int _lower_az(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int client_ci_substr(const char *haystack, const char *needle) {
    /* The needle rule comes first: an empty filter shows every row, even a
     * row whose text is missing. */
    if (!needle || !needle[0]) return 1;
    if (!haystack) return 0;
    for (const char *h = haystack; *h; h++) {
        const char *a = h, *b = needle;
        while (*a && *b && _lower_az((unsigned char)*a) == _lower_az((unsigned char)*b)) {
            a++;
            b++;
        }
        if (!*b) return 1;
    }
    return 0;
}

int client_str_hash(const char *s) {
    /* Unsigned arithmetic: the wrap is the point, and signed overflow would
     * be undefined. */
    uint32_t h = 5381u;
    if (s)
        for (const unsigned char *p = (const unsigned char *)s; *p; p++) h = h * 33u + *p;
    return (int)h;
}

int client_hud_tooltip_hotspot(N_GUI_CTX *gui, int win_id, float w, float h, const char *tip) {
    if (!gui || win_id < 0) return -1;
    int id = n_gui_add_label(gui, win_id, "", 0.0f, 0.0f, w, h, N_GUI_ALIGN_LEFT);
    if (id >= 0) n_gui_set_widget_tooltip(gui, id, tip);
    return id;
}

int client_gui_window_covered_at(N_GUI_CTX *gui, int win_id, float x, float y) {
    if (!gui || win_id < 0 || !gui->windows) return 0;
    int seen = 0;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (!w) continue;
        if (!seen) {
            if (w->id == win_id) seen = 1;
            continue;
        }
        if (!(w->state & N_GUI_WIN_OPEN) || (w->state & N_GUI_WIN_MINIMISED)) continue;
        if (x >= w->x && x < w->x + w->w && y >= w->y && y < w->y + w->h) return 1;
    }
    return 0;
}

int client_gui_window_stack_place(N_GUI_CTX *gui, int win_id) {
    if (!gui || win_id < 0) return -1;
    int place = 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w->id == win_id) return (w->state & N_GUI_WIN_OPEN) ? place : -1;
        place++;
    }
    return -1;
}

int client_gui_topmost_window_at(N_GUI_CTX *gui, float x, float y) {
    if (!gui || !gui->windows) return -1;
    int found = -1;
    /* the list runs bottom to top, bands in order: the last hit is on top */
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (!w || !(w->state & N_GUI_WIN_OPEN) || (w->state & N_GUI_WIN_MINIMISED)) continue;
        if (w->z_order == N_GUI_ZORDER_FIXED) continue;
        if (x >= w->x && x < w->x + w->w && y >= w->y && y < w->y + w->h) found = w->id;
    }
    return found;
}

int client_gui_place_clear_of_windows(N_GUI_CTX *gui, float *x, float *y, float w, float h) {
    if (!gui || !x || !y) return 0;
    auto lies_on = [&](const N_GUI_WINDOW *win, float by) {
        return *x < win->x + win->w && win->x < *x + w && by < win->y + win->h && win->y < by + h;
    };
    auto first_under = [&](float by) -> const N_GUI_WINDOW * {
        list_foreach(node, gui->windows) {
            const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
            if (!win || !(win->state & N_GUI_WIN_OPEN) || (win->state & N_GUI_WIN_MINIMISED)) continue;
            if (win->z_order == N_GUI_ZORDER_FIXED) continue;
            if (lies_on(win, by)) return win;
        }
        return nullptr;
    };
    constexpr float kSeam = 4;
    constexpr int kPasses = 4;
    /* above first (where the box rose from), then below */
    for (int below = 0; below < 2; below++) {
        float by = *y;
        for (int pass = 0; pass < kPasses; pass++) {
            const N_GUI_WINDOW *win = first_under(by);
            if (!win) {
                if (by < 0 || by + h > gui->display_h || *x < 0 || *x + w > gui->display_w) break;
                *y = by;
                return 1;
            }
            by = below ? win->y + win->h + kSeam : win->y - h - kSeam;
        }
    }
    return 0;
}

/* The windows hidden by the last begin. Main thread only, like the GUI. */
static int _hidden_ids[CLIENT_GUI_HUD_HIDE_MAX];
static int _hidden_count = 0;

void client_gui_hud_hide_begin(N_GUI_CTX *gui, const int *extra_ids, int extra_count) {
    if (!gui || !gui->windows) return;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (!w || !(w->state & N_GUI_WIN_OPEN)) continue;
        int hide = (w->z_order == N_GUI_ZORDER_FIXED);
        for (int i = 0; !hide && extra_ids && i < extra_count; i++)
            if (extra_ids[i] == w->id) hide = 1;
        if (!hide) continue;
        if (_hidden_count >= CLIENT_GUI_HUD_HIDE_MAX) break;
        w->state &= ~N_GUI_WIN_OPEN;
        _hidden_ids[_hidden_count++] = w->id;
    }
}

static int _kept(const int *keep_ids, int keep_count, int id) {
    for (int i = 0; i < keep_count; i++)
        if (keep_ids[i] == id) return 1;
    return 0;
}

int client_gui_front_of_dialogs(N_GUI_CTX *gui, const int *ids, int count, int *out, int max) {
    if (!gui || !gui->windows || !ids || !out || max <= 0) return 0;
    int n = 0, in_front = -1;
    bool dialog_seen = false;
    /* the list runs bottom to top, bands in order: what comes after the
     * last open dialog is drawn over it */
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (!w || !(w->state & N_GUI_WIN_OPEN)) continue;
        if (_kept(ids, count, w->id)) {
            dialog_seen = true;
            in_front = -1;
            if (n < max) out[n++] = w->id;
        } else if (dialog_seen && w->z_order == N_GUI_ZORDER_POPUP && !(w->state & N_GUI_WIN_MINIMISED)) {
            in_front = w->id;
        }
    }
    if (in_front < 0) return n;
    out[0] = in_front;
    return 1;
}

void client_gui_only_begin(N_GUI_CTX *gui, const int *keep_ids, int keep_count) {
    if (!gui || !gui->windows || !keep_ids || keep_count <= 0) return;
    /* a field behind the dialog that still held the keyboard would go on
     * taking what is typed while the dialog shows */
    const int focus = n_gui_get_focus(gui);
    int focus_kept = focus < 0;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (!w || !_kept(keep_ids, keep_count, w->id) || focus_kept) continue;
        list_foreach(wn, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)wn->ptr;
            if (wd && wd->id == focus) focus_kept = 1;
        }
    }
    if (!focus_kept) n_gui_set_focus(gui, -1);
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (!w || !(w->state & N_GUI_WIN_OPEN) || _kept(keep_ids, keep_count, w->id)) continue;
        if (_hidden_count >= CLIENT_GUI_HUD_HIDE_MAX) break;
        w->state &= ~N_GUI_WIN_OPEN;
        _hidden_ids[_hidden_count++] = w->id;
    }
}

void client_gui_hud_hide_end(N_GUI_CTX *gui) {
    if (!gui) return;
    for (int i = 0; i < _hidden_count; i++) {
        N_GUI_WINDOW *w = n_gui_get_window(gui, _hidden_ids[i]);
        if (w) w->state |= N_GUI_WIN_OPEN;
    }
    _hidden_count = 0;
}
