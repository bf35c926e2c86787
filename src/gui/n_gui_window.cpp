/* GUI windows: creation (with saved geometry picked up by title), the open,
 * minimised and maximised states, the five z-order bands kept sorted in the
 * context's list (bottom first), title-bar buttons, auto-size and auto-fit. */
#include <climits>
#include <vector>

#include "n_gui_private.h"

namespace {

/* Margin auto-size leaves right of and below the widgets. */
constexpr float AUTOSIZE_MARGIN = 20.0f;
/* Title-bar button side when the style leaves it at 0: the bar less this. */
constexpr float TB_BTN_INSET = 4.0f;

/* Band of a z-order mode, bottom (0) to top (4); unknown modes are normal. */
int band_of(int mode) {
    switch (mode) {
        case N_GUI_ZORDER_ALWAYS_BEHIND: return 0;
        case N_GUI_ZORDER_FIXED: return 1;
        case N_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
        case N_GUI_ZORDER_POPUP: return 4;
        default: return 2;
    }
}

/* a must be drawn below b. */
bool below(const N_GUI_WINDOW *a, const N_GUI_WINDOW *b) {
    int ba = band_of(a->z_order), bb = band_of(b->z_order);
    if (ba != bb) return ba < bb;
    // Only the FIXED band compares z_value: 5 is drawn below 9 there, while two normal windows
    // with those values count as equal and keep their list order.
    return ba == 1 && a->z_value < b->z_value;
}

// The place is in the whole list, before sorting. The sort then pulls the window back into its
// band, so TO_END comes to mean the top of its band and TO_START the bottom.
enum Move { STAY, TO_END, TO_START };

/* Re-sorts the list by band, first moving `win` to the end or start. Nodes
 * are moved, never reallocated, so a window can never be lost here. */
void resort(N_GUI_CTX *ctx, N_GUI_WINDOW *win, Move move) {
    LIST *list = ctx->windows;
    size_t n = list->nb_items;
    if (n == 0) return;
    LIST_NODE **nodes = nullptr;
    // The array is allocated before any node is taken off, so a failure leaves the list untouched.
    GUI_MALLOC(nodes, LIST_NODE *, n);
    if (!nodes) {
        n_log(LOG_ERR, "_sort_windows_by_zorder: no memory, window order unchanged");
        return;
    }
    size_t k = 0;
    // Empties the list into the array, bottom window first. From here to the last push the windows
    // hang only on this array, so no early return may be added in between.
    for (LIST_NODE *node = list_node_shift(list); node; node = list_node_shift(list)) nodes[k++] = node;
    // With STAY or a null win this loop does nothing and only the sort runs.
    for (size_t i = 0; win && move != STAY && i < k; i++) {
        if (nodes[i]->ptr != win) continue;
        LIST_NODE *moved = nodes[i];
        if (move == TO_END) {
            // Closes the gap the node leaves: moving B in A B C D gives A C D B.
            memmove(nodes + i, nodes + i + 1, (k - i - 1) * sizeof(*nodes));
            nodes[k - 1] = moved;
        } else {
            // The nodes before it shift up by one: moving C in A B C D gives C A B D.
            memmove(nodes + 1, nodes, i * sizeof(*nodes));
            nodes[0] = moved;
        }
        break;
    }
    /* Insertion sort: stable, so equal windows keep their list order. */
    for (size_t i = 1; i < k; i++) {
        // Each node sinks past those it must be drawn below and stops at the first equal one.
        // Bands 2, 2, 4, 2 become 2, 2, 2, 4, so a raised normal window ends above the other
        // normal ones but under a popup.
        LIST_NODE *cur = nodes[i];
        size_t j = i;
        while (j > 0 && below(static_cast<N_GUI_WINDOW *>(cur->ptr),
                              static_cast<N_GUI_WINDOW *>(nodes[j - 1]->ptr))) {
            nodes[j] = nodes[j - 1];
            j--;
        }
        nodes[j] = cur;
    }
    for (size_t i = 0; i < k; i++) list_node_push(list, nodes[i]);
    // Only the array is freed; the nodes belong to the list again.
    free(nodes);
}

float button_side(const N_GUI_CTX *ctx, const N_GUI_WINDOW *win) {
    // The button is square, so this one side serves as width and height. With no size in the
    // style, a bar of 28 gives 24.
    return ctx->style.tb_btn_size > 0 ? ctx->style.tb_btn_size : win->titlebar_h - TB_BTN_INSET;
}

int button_flag(int button) {
    switch (button) {
        case N_GUI_TB_MINIMIZE: return N_GUI_WIN_MINIMIZE_BTN;
        case N_GUI_TB_MAXIMIZE: return N_GUI_WIN_MAXIMIZE_BTN;
        case N_GUI_TB_CLOSE: return N_GUI_WIN_CLOSE_BTN;
        // A 0 marks an unknown button, which n_gui_window_button_rect turns into a failure.
        default: return 0;
    }
}

/* Applies the last unused saved geometry recorded under the window's title
 * and marks every such record used. */
void apply_pending_geometry(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    // A window without a title has nothing to be matched by, so it keeps the geometry it was
    // created with.
    if (!ctx->pending_layout || ctx->pending_layout_count <= 0 || !win->title[0]) return;
    N_GUI_PENDING_GEOM *last = nullptr;
    for (int i = 0; i < ctx->pending_layout_count; i++) {
        N_GUI_PENDING_GEOM *g = &ctx->pending_layout[i];
        if (g->consumed || strncmp(g->title, win->title, N_GUI_SHORT_TEXT) != 0) continue;
        // Marking each match means that a second window with the same title finds no record left
        // and keeps its own geometry.
        g->consumed = 1;
        last = g;
    }
    if (!last) return;
    win->x = last->x;
    win->y = last->y;
    // A position off the display goes back to 0: on a display 800 wide, x 900 becomes 0 while 790
    // stays. A display size of 0 turns the check off.
    if (ctx->display_w > 0 && (win->x < 0 || win->x > ctx->display_w)) win->x = 0;
    if (ctx->display_h > 0 && (win->y < 0 || win->y > ctx->display_h)) win->y = 0;
    // A record without a positive size still restores the position. A size larger than the display
    // is cut down to it.
    if (last->w > 0 && last->h > 0) {
        win->w = (ctx->display_w > 0 && ctx->display_w < last->w) ? ctx->display_w : last->w;
        win->h = (ctx->display_h > 0 && ctx->display_h < last->h) ? ctx->display_h : last->h;
    }
    // Only these two bits are taken over, and they are added, so the open bit set at creation
    // stays whatever the record says.
    win->state |= last->state & (N_GUI_WIN_MINIMISED | N_GUI_WIN_MAXIMISED);
}

/* Largest right and bottom edge over the widgets (visible ones only when
 * asked); 0 when there are none. */
void widget_extent(const N_GUI_WINDOW *win, bool visible_only, float *right, float *bottom) {
    // Starting from 0 means a widget lying wholly left of or above the origin does not count.
    float r = 0, b = 0;
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (visible_only && !wd->visible) continue;
        if (wd->x + wd->w > r) r = wd->x + wd->w;
        if (wd->y + wd->h > b) b = wd->y + wd->h;
    }
    *right = r;
    *bottom = b;
}

}  // namespace

/* ---- lookups ---- */

N_GUI_WINDOW *_find_window(N_GUI_CTX *ctx, int window_id) {
    // A linear search that gives null for an unknown id; callers have to test for it before they
    // touch the window.
    if (!ctx) return nullptr;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->id == window_id) return win;
    }
    return nullptr;
}

float _titlebar_height(const N_GUI_WINDOW *win) {
    // A frameless window keeps its titlebar_h value, so layout sums should ask here instead of
    // reading the field.
    return (win->flags & N_GUI_WIN_FRAMELESS) ? 0.0f : win->titlebar_h;
}

// Needed after anything that changes a window's mode or z_value, since drawing order is the list
// order.
void _sort_windows_by_zorder(N_GUI_CTX *ctx) { resort(ctx, nullptr, STAY); }

N_GUI_WINDOW *n_gui_get_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return nullptr);
    return _find_window(ctx, window_id);
}

/* ---- creation ---- */

int n_gui_add_window(N_GUI_CTX *ctx, const char *title, float x, float y, float w, float h) {
    __n_assert(ctx, return -1);
    N_GUI_WINDOW *win = nullptr;
    GUI_MALLOC(win, N_GUI_WINDOW, 1);
    if (!win) return -1;
    // The counter moves on even if a later step fails, so a failed creation leaves a gap and its
    // id is not handed out again.
    win->id = ctx->next_window_id++;
    n_gui_utf8_copy(win->title, sizeof(win->title), title);
    win->wheel_scrollbar = -1;
    win->state = N_GUI_WIN_OPEN;
    win->x = x;
    win->y = y;
    win->w = w;
    win->h = h;
    // Style and theme values are copied into the window, which lets later setters change one
    // window alone.
    win->titlebar_h = ctx->style.titlebar_h;
    win->min_w = ctx->style.min_win_w;
    win->min_h = ctx->style.min_win_h;
    win->theme = ctx->default_theme;
    win->autofit_origin_x = x;
    win->autofit_origin_y = y;
    win->tb_buttons.btn_theme = ctx->default_tb_btn_theme;
    win->tb_buttons.close_theme = ctx->default_tb_close_theme;
    win->saved_x = x;
    win->saved_y = y;
    win->saved_w = w;
    win->saved_h = h;
    win->native_pos_x = win->native_pos_y = INT_MIN;
    win->widgets = new_generic_list(0);
    if (!win->widgets) {
        n_log(LOG_ERR, "n_gui_add_window: failed to allocate widget list");
        // The window is in no list yet and has no widget list, so a plain free is enough here.
        free(win);
        return -1;
    }
    // Runs after the defaults because it overwrites position and size, and before
    // _capture_window_norm so that the capture sees the restored geometry.
    apply_pending_geometry(ctx, win);
    // The list is given _destroy_window as destructor. If the push fails, nobody else holds the
    // window, so it is destroyed by hand.
    if (!list_push(ctx->windows, win, _destroy_window)) {
        n_log(LOG_ERR, "n_gui_add_window: failed to add window %d to the window list", win->id);
        _destroy_window(win);
        return -1;
    }
    if (ctx->resize_mode == N_GUI_RESIZE_ADAPTIVE) _capture_window_norm(ctx, win);
    // A normal window just pushed at the end comes to rest on top of its band, under the
    // always-on-top and popup ones.
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
    return win->id;
}

int n_gui_add_window_auto(N_GUI_CTX *ctx, const char *title, float x, float y) {
    __n_assert(ctx, return -1);
    // Starts at the style's minimum size; n_gui_window_autosize can grow it once it has widgets.
    return n_gui_add_window(ctx, title, x, y, ctx->style.min_win_w, ctx->style.min_win_h);
}

/* ---- states ---- */

void n_gui_open_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->state |= N_GUI_WIN_OPEN;
    // Withdraws a close that n_gui_close_window has asked for but that has not been carried out,
    // so a quick reopen can keep its display.
    win->native_close_pending = 0;
    /* A window closed while detached goes back to its own display, where
     * and as large as it was. */
    if (win->want_native && !win->native && ctx->event_queue) n_gui_window_detach(ctx, window_id, win->detach_flags);
    ctx->dirty = 1;
}

void n_gui_close_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->state &= ~N_GUI_WIN_OPEN;
    // A closed window must not go on receiving keys, so focus is dropped if its holder is this
    // window. Focus elsewhere is left alone.
    if (ctx->focused_widget_id >= 0) {
        N_GUI_WINDOW *holder = _window_of_widget(ctx, ctx->focused_widget_id);
        if (holder == win) n_gui_set_focus(ctx, -1);
    }
    /* the tooltip of a control that has gone must not arm again when the
     * window comes back under a pointer that has not moved */
    if (ctx->tooltip_widget_id >= 0 && _window_of_widget(ctx, ctx->tooltip_widget_id) == win)
        ctx->tooltip_widget_id = -1;
    // The display is not torn down here, only marked for closing, which is why opening again can
    // still cancel it.
    if (win->native) win->native_close_pending = 1;
    ctx->dirty = 1;
}

int n_gui_destroy_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return -1);
    // Searches for the list node and not just the window, because the removal below needs the
    // node.
    LIST_NODE *node = nullptr;
    list_foreach(n, ctx->windows) {
        if (static_cast<N_GUI_WINDOW *>(n->ptr)->id == window_id) {
            node = n;
            break;
        }
    }
    if (!node) return -1;
    N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
    // The display is released first, while the window and its widgets still exist.
    if (win->native) _native_release(ctx, win);
    if (win->widgets) {
        list_foreach(wn, win->widgets) {
            const int wid = static_cast<N_GUI_WIDGET *>(wn->ptr)->id;
            // The ids that _ctx_widget_refs hands out are set to -1 where they name a widget of
            // this window, so nothing in the context keeps referring to a widget that is gone.
            for (int *ref : _ctx_widget_refs(ctx))
                if (*ref == wid) *ref = -1;
            char key[16];
            // The table is keyed by the id in decimal text. The longest 32-bit value takes 11
            // characters and the terminator, so 16 is enough.
            snprintf(key, sizeof(key), "%d", wid);
            ht_remove(ctx->widgets_by_id, key);
        }
    }
    // Comes after the loop because the widget ids and table keys are read from memory that this
    // call frees.
    _destroy_window(remove_list_node(ctx->windows, node, N_GUI_WINDOW));
    ctx->dirty = 1;
    return 0;
}

void n_gui_toggle_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    /* Through close and open, so that a detached window gives its display
     * back or gets it again like any other close or open. */
    if (win->native || win->want_native) {
        if (win->state & N_GUI_WIN_OPEN)
            n_gui_close_window(ctx, window_id);
        else
            n_gui_open_window(ctx, window_id);
        return;
    }
    win->state ^= N_GUI_WIN_OPEN;
    ctx->dirty = 1;
}

int n_gui_window_is_open(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & N_GUI_WIN_OPEN) ? 1 : 0;
}

// Works as a toggle: a second call brings the window back. Use n_gui_restore_window where the
// result must not depend on the current state.
void n_gui_minimize_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->state ^= N_GUI_WIN_MINIMISED;
    _native_apply_minimised(ctx, win);
    ctx->dirty = 1;
}

void n_gui_restore_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Clears the bit without toggling, so calling it on a window that is not minimised leaves the
    // state as it was.
    win->state &= ~N_GUI_WIN_MINIMISED;
    _native_apply_minimised(ctx, win);
    ctx->dirty = 1;
}

int n_gui_window_is_minimised(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & N_GUI_WIN_MINIMISED) ? 1 : 0;
}

void n_gui_maximize_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // A nonzero result means the window's own display has dealt with the request, and the geometry
    // below must then stay untouched.
    if (!win || _native_maximize(ctx, win)) return;
    N_GUI_TB_BUTTONS &tb = win->tb_buttons;
    // Also a toggle. The geometry is saved only on the way in; saving it while maximised would
    // overwrite the size to return to.
    if (!(win->state & N_GUI_WIN_MAXIMISED)) {
        tb.restore_x = win->x;
        tb.restore_y = win->y;
        tb.restore_w = win->w;
        tb.restore_h = win->h;
        win->x = win->y = 0;
        // The virtual size wins when it is set, so that the window fills the logical canvas;
        // otherwise the display size is used.
        win->w = ctx->virtual_w > 0 ? ctx->virtual_w : ctx->display_w;
        win->h = ctx->virtual_h > 0 ? ctx->virtual_h : ctx->display_h;
        // Minimised and maximised exclude each other here, so a minimised window unfolds when it
        // is maximised.
        win->state &= ~N_GUI_WIN_MINIMISED;
        win->state |= N_GUI_WIN_MAXIMISED;
    } else {
        win->state &= ~N_GUI_WIN_MAXIMISED;
        win->x = tb.restore_x;
        win->y = tb.restore_y;
        win->w = tb.restore_w;
        win->h = tb.restore_h;
    }
    // The adaptive mode works from captured geometry, which has to be taken again after either
    // direction of the toggle.
    if (ctx->resize_mode == N_GUI_RESIZE_ADAPTIVE) _capture_window_norm(ctx, win);
    ctx->dirty = 1;
}

int n_gui_window_is_maximised(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & N_GUI_WIN_MAXIMISED) ? 1 : 0;
}

/* ---- z-order ---- */

void n_gui_raise_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // In the other modes a raise is ignored: FIXED windows are ordered by z_value, and the
    // always-behind and always-on-top ones keep their order.
    if (!win || (win->z_order != N_GUI_ZORDER_NORMAL && win->z_order != N_GUI_ZORDER_POPUP)) return;
    resort(ctx, win, TO_END);
    ctx->dirty = 1;
}

void n_gui_lower_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Narrower than raising: a popup can be raised but not lowered.
    if (!win || win->z_order != N_GUI_ZORDER_NORMAL) return;
    resort(ctx, win, TO_START);
    ctx->dirty = 1;
}

void n_gui_window_set_zorder(N_GUI_CTX *ctx, int window_id, int z_mode, int z_value) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // The range test relies on NORMAL being the lowest and POPUP the highest of the mode
    // constants, so a new mode has to lie between them.
    if (z_mode < N_GUI_ZORDER_NORMAL || z_mode > N_GUI_ZORDER_POPUP) {
        n_log(LOG_ERR,
              "n_gui_window_set_zorder: unknown z_mode %d for window %d (expected "
              "N_GUI_ZORDER_NORMAL, N_GUI_ZORDER_ALWAYS_ON_TOP, N_GUI_ZORDER_ALWAYS_BEHIND, "
              "N_GUI_ZORDER_FIXED, or N_GUI_ZORDER_POPUP), falling back to N_GUI_ZORDER_NORMAL",
              z_mode, window_id);
        z_mode = N_GUI_ZORDER_NORMAL;
    }
    win->z_order = z_mode;
    // Stored for every mode, though the sort uses it only in the FIXED band.
    win->z_value = z_value;
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
}

int n_gui_window_get_zorder(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // An unknown window also gives 0, so the result alone does not tell that the window exists.
    return win ? win->z_order : 0;
}

int n_gui_window_get_zvalue(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->z_value : 0;
}

int n_gui_get_topmost_open_window(N_GUI_CTX *ctx) {
    __n_assert(ctx, return -1);
    // The list runs from bottom to top, so the walk starts at its end. An open popup is therefore
    // found before a normal window, even one raised later.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
        if ((win->state & N_GUI_WIN_OPEN) && !(win->state & N_GUI_WIN_MINIMISED)) return win->id;
    }
    return -1;
}

/* ---- plain settings ---- */

void n_gui_window_set_flags(N_GUI_CTX *ctx, int window_id, int flags) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Replaces the whole set. To add one flag, combine it with the result of
    // n_gui_window_get_flags, or the others are lost.
    win->flags = flags;
    ctx->dirty = 1;
}

int n_gui_window_get_flags(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->flags : 0;
}

void n_gui_window_set_caption(N_GUI_CTX *ctx, int window_id, const char *caption) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // The caption is kept apart from the title, because the title is what saved geometry is
    // matched by and has to stay the same.
    n_gui_utf8_copy(win->caption, sizeof(win->caption), caption);
    // A detached window shows the caption on its own display too; an empty caption falls back to
    // the title.
    if (win->native) al_set_window_title(win->native, win->caption[0] ? win->caption : win->title);
    ctx->dirty = 1;
}

void n_gui_window_set_wheel_scrollbar(N_GUI_CTX *ctx, int window_id, int scrollbar_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Any negative id is stored as -1, the value a new window starts with. The id is not checked
    // against existing widgets.
    if (win) win->wheel_scrollbar = scrollbar_id < 0 ? -1 : scrollbar_id;
}

void n_gui_window_set_wheel_area(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Written as a negated comparison so that a NaN size counts as no area too. In that case all
    // four fields become 0, which stands for the whole window.
    const bool whole = !(w > 0) || !(h > 0);
    win->wheel_area_x = whole ? 0 : x;
    win->wheel_area_y = whole ? 0 : y;
    win->wheel_area_w = whole ? 0 : w;
    win->wheel_area_h = whole ? 0 : h;
}

void n_gui_window_set_close_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                     void *user_data) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->tb_buttons.on_close = fn;
    // The pointer is stored as given, so whatever it points at has to live as long as the callback
    // stays set. The same holds for the other callbacks below.
    win->tb_buttons.on_close_user_data = user_data;
}

void n_gui_window_set_minimize_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                        void *user_data) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->tb_buttons.on_minimize = fn;
    win->tb_buttons.on_minimize_user_data = user_data;
}

void n_gui_window_set_maximize_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                        void *user_data) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->tb_buttons.on_maximize = fn;
    win->tb_buttons.on_maximize_user_data = user_data;
}

void n_gui_window_set_content_draw_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                            void *user_data) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->on_content_draw = fn;
    win->on_content_draw_data = user_data;
}

void n_gui_window_set_tb_btn_theme(N_GUI_CTX *ctx, int window_id, N_GUI_THEME theme) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Overrides, for this window alone, the default copied from the context at creation.
    win->tb_buttons.btn_theme = theme;
    ctx->dirty = 1;
}

void n_gui_window_set_tb_close_theme(N_GUI_CTX *ctx, int window_id, N_GUI_THEME theme) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->tb_buttons.close_theme = theme;
    ctx->dirty = 1;
}

void n_gui_window_set_tb_button_bitmaps(N_GUI_CTX *ctx, int window_id, int button,
                                        ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                        ALLEGRO_BITMAP *active) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || _native_maximize(ctx, win)) return;
    N_GUI_TB_BUTTONS &tb = win->tb_buttons;
    // The switch only picks the three fields to fill, so the assignments are written once for all
    // buttons.
    ALLEGRO_BITMAP **slots[3];
    switch (button) {
        case N_GUI_TB_MINIMIZE:
            slots[0] = &tb.minimize_bitmap, slots[1] = &tb.minimize_hover_bitmap,
            slots[2] = &tb.minimize_active_bitmap;
            break;
        case N_GUI_TB_MAXIMIZE:
            slots[0] = &tb.maximize_bitmap, slots[1] = &tb.maximize_hover_bitmap,
            slots[2] = &tb.maximize_active_bitmap;
            break;
        case N_GUI_TB_CLOSE:
            slots[0] = &tb.close_bitmap, slots[1] = &tb.close_hover_bitmap,
            slots[2] = &tb.close_active_bitmap;
            break;
        // Has to return, as slots holds no addresses for an unknown button and is dereferenced
        // right below.
        default: return;
    }
    *slots[0] = normal;
    *slots[1] = hover;
    *slots[2] = active;
    ctx->dirty = 1;
}

/* ---- title-bar buttons ---- */

int n_gui_window_button_rect(N_GUI_CTX *ctx, int window_id, int button, float *x, float *y,
                             float *w, float *h) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    int flag = button_flag(button);
    // The button must be known, the window framed and the button's flag set. On failure the output
    // values are left as they were.
    if (!win || !flag || (win->flags & N_GUI_WIN_FRAMELESS) || !(win->flags & flag)) return 0;
    int has_close = (win->flags & N_GUI_WIN_CLOSE_BTN) ? 1 : 0;
    int has_max = (win->flags & N_GUI_WIN_MAXIMIZE_BTN) ? 1 : 0;
    /* Buttons stand right-aligned minimise, maximise, close: position counts
     * the shown buttons to the right. */
    int pos = button == N_GUI_TB_CLOSE ? 0 : button == N_GUI_TB_MAXIMIZE ? has_close : has_close + has_max;
    float s = button_side(ctx, win);
    const N_GUI_STYLE &st = ctx->style;
    // With x 100, width 400, margin 4, side 20 and spacing 2, the close button starts at 500 - 4 -
    // 20 = 476 and a button at position 2 at 476 - 44 = 432.
    if (x) *x = win->x + win->w - st.tb_btn_right_margin - s - (st.tb_btn_spacing + s) * pos;
    // Centres the button in the bar: a side of 24 in a bar of 28 leaves 2 above and below. Any
    // output pointer may be null.
    if (y) *y = win->y + (win->titlebar_h - s) / 2;
    if (w) *w = s;
    if (h) *h = s;
    return 1;
}

int n_gui_window_find_button(N_GUI_CTX *ctx, int window_id, const char *label) {
    __n_assert(ctx, return -1);
    __n_assert(label, return -1);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return -1;
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (wd->type != N_GUI_TYPE_BUTTON || !wd->data) continue;
        // The label must match exactly, including case. Among buttons with the same label the
        // first in the list wins, whether it is visible or not.
        if (strcmp(static_cast<const N_GUI_BUTTON_DATA *>(wd->data)->label, label) == 0) return wd->id;
    }
    return -1;
}

/* ---- sizing ---- */

void n_gui_window_autosize(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    float r, b;
    // Hidden widgets count here, so that showing one later does not need a new size. Auto-fit
    // measures only the visible ones.
    widget_extent(win, false, &r, &b);
    float need_w = r + AUTOSIZE_MARGIN;
    // Widget positions start below the title bar, so its height is added. Widgets ending at 180
    // and 90 under a bar of 28 need 200 by 138, unless the minimum is larger.
    float need_h = b + AUTOSIZE_MARGIN + _titlebar_height(win);
    win->w = need_w > win->min_w ? need_w : win->min_w;
    win->h = need_h > win->min_h ? need_h : win->min_h;
    ctx->dirty = 1;
}

void n_gui_window_set_autofit(N_GUI_CTX *ctx, int window_id, int flags, float border) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        n_log(LOG_ERR, "n_gui_window_set_autofit: window %d not found", window_id);
        return;
    }
    win->autofit_flags = flags;
    win->autofit_border = border;
    // The current position becomes the point that centring uses. Nothing is resized until
    // n_gui_window_apply_autofit runs, so place the window before calling this.
    win->autofit_origin_x = win->x;
    win->autofit_origin_y = win->y;
    ctx->dirty = 1;
}

void n_gui_window_apply_autofit(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    // No flags means auto-fit is off, and the stored content size is then not updated either.
    if (!win || !win->autofit_flags) return;
    float r, b;
    widget_extent(win, true, &r, &b);
    // The bare extent, without border or title bar.
    win->content_w = r;
    win->content_h = b;
    float border = 2 * win->autofit_border;
    int f = win->autofit_flags;
    if (f & N_GUI_AUTOFIT_W) {
        float need = border + r > win->min_w ? border + r : win->min_w;
        // Centring puts the middle of the window on the origin: origin 300 and width 200 give x
        // 100 less than the origin, 200. It takes precedence if both flags are set. Expanding left
        // keeps the right edge: x 100 and width 150, growing to 200, give x 50 and the edge stays
        // at 250.
        if (f & N_GUI_AUTOFIT_CENTER)
            win->x = win->autofit_origin_x - need / 2;
        else if (f & N_GUI_AUTOFIT_EXPAND_LEFT)
            win->x -= need - win->w;
        // Set after the position, since expanding left needs the old width. Once the width fits, a
        // repeated call moves nothing.
        win->w = need;
    }
    if (f & N_GUI_AUTOFIT_H) {
        // Unlike the width, the height has to include the title bar.
        float body = border + b + _titlebar_height(win);
        float need = body > win->min_h ? body : win->min_h;
        if (f & N_GUI_AUTOFIT_CENTER)
            win->y = win->autofit_origin_y - need / 2;
        else if (f & N_GUI_AUTOFIT_EXPAND_UP)
            win->y -= need - win->h;
        // As with the width, the old height is needed until the position is settled.
        win->h = need;
    }
}

/* ---- context-level queries kept with the windows ---- */

void n_gui_set_event_queue(N_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue) {
    __n_assert(ctx, return);
    // Until a queue is set, n_gui_open_window does not detach a window again that was closed while
    // detached.
    ctx->event_queue = queue;
}

ALLEGRO_EVENT_QUEUE *n_gui_get_event_queue(N_GUI_CTX *ctx) {
    __n_assert(ctx, return nullptr);
    return ctx->event_queue;
}

int n_gui_get_focus(N_GUI_CTX *ctx) {
    __n_assert(ctx, return -1);
    // A negative result means that nothing has the focus.
    return ctx->focused_widget_id;
}

int n_gui_focus_takes_key(N_GUI_CTX *ctx, int keycode) {
    __n_assert(ctx, return 0);
    if (ctx->focused_widget_id < 0) return 0;
    const N_GUI_WIDGET *wd = n_gui_get_widget(ctx, ctx->focused_widget_id);
    // A widget that is hidden or disabled can still hold the focus but claims no keys, so they
    // stay free for the caller.
    if (!wd || !wd->visible || !wd->enabled) return 0;
    bool arrows = keycode == ALLEGRO_KEY_LEFT || keycode == ALLEGRO_KEY_RIGHT ||
                  keycode == ALLEGRO_KEY_UP || keycode == ALLEGRO_KEY_DOWN;
    bool enter = keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER;
    switch (wd->type) {
        // A text area claims every key, so the caller's single-letter shortcuts do not fire while
        // someone types.
        case N_GUI_TYPE_TEXTAREA: return 1;
        // The arrows count too, since they move between the buttons of a window. The || operators
        // bind before the ?:, so the whole condition decides between 1 and 0.
        case N_GUI_TYPE_BUTTON: return arrows || enter || keycode == ALLEGRO_KEY_SPACE ? 1 : 0;
        case N_GUI_TYPE_SLIDER:
        case N_GUI_TYPE_SCROLLBAR:
        case N_GUI_TYPE_LISTBOX:
        case N_GUI_TYPE_RADIOLIST:
        case N_GUI_TYPE_COMBOBOX:
        case N_GUI_TYPE_DROPMENU:
        case N_GUI_TYPE_HEXVIEW:
        case N_GUI_TYPE_SYNTAXVIEW:
        case N_GUI_TYPE_DATAGRID:
        case N_GUI_TYPE_MARKDOWNVIEW:
            return arrows || enter || keycode == ALLEGRO_KEY_HOME || keycode == ALLEGRO_KEY_END ||
                           keycode == ALLEGRO_KEY_PGUP || keycode == ALLEGRO_KEY_PGDN
                       ? 1
                       : 0;
        // Other widget types claim nothing, and the key remains the caller's.
        default: return 0;
    }
}

int n_gui_menu_is_open(N_GUI_CTX *ctx) {
    __n_assert(ctx, return 0);
    // Both fields hold a widget id, and a negative one means closed; 0 therefore counts as open.
    return ctx->open_combobox_id >= 0 || ctx->open_dropmenu_id >= 0 ? 1 : 0;
}

void n_gui_window_set_bitmaps(N_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *background,
                              ALLEGRO_BITMAP *titlebar, int bg_scale_mode) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        n_log(LOG_WARNING, "n_gui_window_set_bitmaps: window %d not found", window_id);
        return;
    }
    // The bitmaps replaced here are not destroyed by this call.
    win->bg_bitmap = background;
    win->titlebar_bitmap = titlebar;
    win->bg_scale_mode = bg_scale_mode;
    ctx->dirty = 1;
}
