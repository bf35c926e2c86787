/* The widget record: creation protocol and registration under never-reused
 * ids, destruction of each type's owned buffers, and the operations common
 * to every type (visibility, rectangles, tooltips, persist keys, themes,
 * focus, hover, double clicks, tooltip and redraw queries). */
#include <cstdio>

#include "n_gui_private.h"

namespace {

/* Room for "%d" of any int. */
constexpr size_t ID_KEY_SIZE = 32;

// key must have room for ID_KEY_SIZE bytes. Storing and looking up both go through here, so the
// two always use the same text for an id.
void id_key(int id, char *key) { snprintf(key, ID_KEY_SIZE, "%d", id); }

bool holds_widget(const N_GUI_WINDOW *win, int widget_id) {
    list_foreach(node, win->widgets) {
        if (static_cast<const N_GUI_WIDGET *>(node->ptr)->id == widget_id) return true;
    }
    return false;
}

/* The first open window holding the widget, in list order. */
N_GUI_WINDOW *open_window_of(N_GUI_CTX *ctx, int widget_id) {
    // Closed windows are passed over, unlike in _window_of_widget, so a widget in a closed window
    // gives null here.
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if ((win->state & N_GUI_WIN_OPEN) && holds_widget(win, widget_id)) return win;
    }
    return nullptr;
}

// Decides where n_gui_focus_window may put the focus. n_gui_set_focus does not ask, so a caller
// can still focus another type directly.
bool focusable_type(int type) {
    switch (type) {
        case N_GUI_TYPE_SLIDER:
        case N_GUI_TYPE_TEXTAREA:
        case N_GUI_TYPE_CHECKBOX:
        case N_GUI_TYPE_SCROLLBAR:
        case N_GUI_TYPE_LISTBOX:
        case N_GUI_TYPE_RADIOLIST:
        case N_GUI_TYPE_COMBOBOX:
        case N_GUI_TYPE_DROPMENU:
        case N_GUI_TYPE_DATAGRID:
        case N_GUI_TYPE_MARKDOWNVIEW: return true;
        default: return false;
    }
}

// The type tag alone picks the record that data is cast to, so the two must agree. A type that
// gains its own buffers needs a case here, or they leak; the default frees only the record.
void free_type_data(N_GUI_WIDGET *wd) {
    if (!wd->data) return;
    switch (wd->type) {
        case N_GUI_TYPE_TEXTAREA: {
            auto *d = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
            FreeNoLog(d->text);
            FreeNoLog(d->placeholder);
            FreeNoLog(d->suggest_items);
            break;
        }
        case N_GUI_TYPE_LISTBOX: FreeNoLog(static_cast<N_GUI_LISTBOX_DATA *>(wd->data)->items); break;
        case N_GUI_TYPE_RADIOLIST: FreeNoLog(static_cast<N_GUI_RADIOLIST_DATA *>(wd->data)->items); break;
        case N_GUI_TYPE_COMBOBOX: FreeNoLog(static_cast<N_GUI_COMBOBOX_DATA *>(wd->data)->items); break;
        case N_GUI_TYPE_HEXVIEW: FreeNoLog(static_cast<N_GUI_HEXVIEW_DATA *>(wd->data)->data); break;
        case N_GUI_TYPE_SYNTAXVIEW: FreeNoLog(static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data)->text); break;
        case N_GUI_TYPE_DROPMENU: FreeNoLog(static_cast<N_GUI_DROPMENU_DATA *>(wd->data)->entries); break;
        case N_GUI_TYPE_DATAGRID: {
            auto *d = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
            if (d->cells) {
                // Cells form one flat array with a separate string each: 10 rows of 3 columns
                // means 30 strings to free before the array itself. Empty cells may be null.
                for (size_t i = 0; i < d->nb_rows * d->nb_cols; i++) free(d->cells[i]);
                FreeNoLog(d->cells);
            }
            FreeNoLog(d->cols);
            FreeNoLog(d->col_order);
            FreeNoLog(d->row_sel);
            FreeNoLog(d->row_color);
            FreeNoLog(d->row_has_color);
            break;
        }
        case N_GUI_TYPE_CUSTOM: {
            auto *d = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
            // The user's data goes first, while the record that holds its destroy function still
            // exists.
            if (d->destroy) d->destroy(d->user_data);
            break;
        }
        case N_GUI_TYPE_MARKDOWNVIEW: {
            auto *d = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
            FreeNoLog(d->text);
            FreeNoLog(d->plain);
            FreeNoLog(d->press_link);
            break;
        }
        default: break;
    }
    FreeNoLog(wd->data);
}

/* A saved state: a split pane's ratio within its limits; a data grid's
 * visibility, widths and display order when its column count matches. */
void apply_pending_widget(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const N_GUI_PENDING_WIDGET *rec) {
    if (!wd->data) return;
    if (wd->type == N_GUI_TYPE_SPLITPANE) {
        n_gui_splitpane_set_ratio(ctx, wd->id, rec->ratio);
        return;
    }
    if (wd->type != N_GUI_TYPE_DATAGRID) return;
    auto *g = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    // A saved grid is applied whole or not at all: with another number of columns its indices
    // would refer to the wrong ones. The upper limit bounds the indices used on the record's
    // arrays.
    if (rec->ncols <= 0 || rec->ncols > N_GUI_PENDING_MAX_COLS ||
        g->nb_cols != static_cast<size_t>(rec->ncols))
        return;
    int ncols = rec->ncols;
    for (int c = 0; c < ncols; c++) {
        n_gui_datagrid_set_column_visible(ctx, wd->id, c, rec->visible[c]);
        // A saved width of zero or less leaves the column's present width.
        if (rec->width[c] > 0) n_gui_datagrid_set_column_width(ctx, wd->id, c, rec->width[c]);
    }
    // order[p] is the physical column to show at position p. Positions below p are already
    // settled, so the search starts at p. For order 2, 0, 1 over the untouched 0, 1, 2, the first
    // round finds column 2 at q = 2 and moves it to 0. A number that is not found moves nothing.
    for (int p = 0; p < ncols; p++) {
        for (int q = p; q < ncols; q++) {
            if (n_gui_datagrid_display_to_physical(ctx, wd->id, q) != rec->order[p]) continue;
            if (q != p) n_gui_datagrid_move_column(ctx, wd->id, q, p);
            break;
        }
    }
}

}  // namespace

/* ---- lookups ---- */

N_GUI_WIDGET *n_gui_get_widget(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    char key[ID_KEY_SIZE];
    id_key(widget_id, key);
    void *ptr = nullptr;
    // An unknown id gives null without a log entry, so callers can use this as a test of whether a
    // widget exists.
    if (!ht_get_ptr(ctx->widgets_by_id, key, &ptr)) return nullptr;
    return static_cast<N_GUI_WIDGET *>(ptr);
}

// A widget of another type is treated as missing, so that its data is not cast to the wrong
// record.
N_GUI_WIDGET *_get_widget_typed(N_GUI_CTX *ctx, int widget_id, int type) {
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    return wd && wd->type == type ? wd : nullptr;
}

N_GUI_WINDOW *_window_of_widget(N_GUI_CTX *ctx, int widget_id) {
    if (!ctx) return nullptr;
    // Searches every window, open or not, and each one's widgets in turn. Callers that need an
    // open window test its state themselves.
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (holds_widget(win, widget_id)) return win;
    }
    return nullptr;
}

ALLEGRO_FONT *_widget_font(const N_GUI_CTX *ctx, const N_GUI_WIDGET *wd) {
    // The widget's own font comes first, then the context's default; the result can still be null.
    if (wd && wd->font) return wd->font;
    return ctx ? ctx->default_font : nullptr;
}

/* ---- creation and destruction ---- */

N_GUI_WIDGET *_new_widget(N_GUI_CTX *ctx, int type, float x, float y, float w, float h) {
    __n_assert(ctx, return nullptr);
    N_GUI_WIDGET *wd = nullptr;
    GUI_MALLOC(wd, N_GUI_WIDGET, 1);
    if (!wd) return nullptr;
    // The counter only goes up, and an id is used up even when a later creation step fails.
    wd->id = ctx->next_widget_id++;
    wd->type = type;
    wd->x = x;
    wd->y = y;
    wd->w = w;
    wd->h = h;
    wd->visible = 1;
    wd->enabled = 1;
    // A copy, not a reference: changing the context's default later does not reach this widget
    // until n_gui_reset_all_widget_themes runs.
    wd->theme = ctx->default_theme;
    return wd;
}

// Given to the window's list as its destructor. It does not touch widgets_by_id, so whoever
// destroys an indexed widget must drop that entry too.
void _destroy_widget(void *ptr) {
    N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(ptr);
    if (!wd) return;
    FreeNoLog(wd->tooltip);
    free_type_data(wd);
    free(wd);
}

void _widget_capture_norm(N_GUI_WIDGET *wd, const N_GUI_WINDOW *win) {
    // Without a positive window size the division has no meaning, and the earlier fractions are
    // kept. Otherwise an x of 100 in a window 400 wide is stored as 0.25.
    if (!(win->w > 0 && win->h > 0)) return;
    wd->norm_x = wd->x / win->w;
    wd->norm_y = wd->y / win->h;
    wd->norm_w = wd->w / win->w;
    wd->norm_h = wd->h / win->h;
}

// Creates the widget and its zeroed type record together, puts it in the window, then indexes it.
// The caller fills in wd->data afterwards, and null means that nothing was added.
N_GUI_WIDGET *_n_gui_add_widget(N_GUI_CTX *ctx, int window_id, int type, float x, float y,
                                float w, float h, size_t data_size, const char *record_name) {
    __n_assert(ctx, return nullptr);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return nullptr;
    N_GUI_WIDGET *wd = _new_widget(ctx, type, x, y, w, h);
    if (!wd) return nullptr;
    errno = 0;
    // At least one byte is asked for, because calloc may return null for a size of zero, which
    // would look like a failure.
    void *data = _n_gui_calloc(1, data_size ? data_size : 1);
    if (!data) {
        n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "data",
              record_name ? static_cast<size_t>(1) : data_size,
              record_name ? record_name : "unsigned char", _n_alloc_errtext("malloc error"),
              __LINE__, __FILE__);
        // Nothing else is owned yet, so a plain free is enough.
        free(wd);
        return nullptr;
    }
    wd->data = data;
    // From here the window's list owns the widget. If the push fails, ownership is still here and
    // the widget is destroyed along with its data.
    if (!list_push(win->widgets, wd, _destroy_widget)) {
        n_log(LOG_ERR, "failed to add widget %d to window %d", wd->id, window_id);
        _destroy_widget(wd);
        return nullptr;
    }
    _widget_capture_norm(wd, win);
    char key[ID_KEY_SIZE];
    id_key(wd->id, key);
    // The index only borrows the pointer; no destructor is passed, as the list frees the widget.
    if (!ht_put_ptr(ctx->widgets_by_id, key, wd, nullptr, nullptr))
        n_log(LOG_ERR, "failed to index widget %d", wd->id);
    ctx->dirty = 1;
    return wd;
}

/* ---- plain state ---- */

int n_gui_widget_is_visible(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    // Any non-zero stored value reads back as 1, and an unknown widget counts as hidden. Only the
    // widget's own flag is looked at, not its window's state.
    return wd && wd->visible ? 1 : 0;
}

void n_gui_set_widget_visible(N_GUI_CTX *ctx, int widget_id, int visible) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    wd->visible = visible;
    ctx->dirty = 1;
}

void n_gui_set_widget_enabled(N_GUI_CTX *ctx, int widget_id, int enabled) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    wd->enabled = enabled;
    ctx->dirty = 1;
}

int n_gui_is_widget_enabled(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    // An unknown widget counts as disabled. The value comes back as it was set, not reduced to 0
    // or 1.
    return wd ? wd->enabled : 0;
}

void n_gui_widget_set_rect(N_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    wd->x = x;
    wd->y = y;
    // Negative sizes become 0.
    wd->w = w > 0 ? w : 0;
    wd->h = h > 0 ? h : 0;
    N_GUI_WINDOW *win = _window_of_widget(ctx, widget_id);
    // The stored fractions must follow the new rectangle, or they would still describe the old
    // place within the window.
    if (win) _widget_capture_norm(wd, win);
    ctx->dirty = 1;
}

// Returns 0 and leaves the outputs untouched when the widget is not in an open window. Any output
// pointer may be null. The rectangle is not clipped to the window, so a widget scrolled out of
// view still gets one.
int n_gui_widget_screen_rect(N_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w,
                             float *h) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = open_window_of(ctx, widget_id);
    N_GUI_WIDGET *wd = win ? n_gui_get_widget(ctx, widget_id) : nullptr;
    if (!wd) return 0;
    if (x) *x = win->x - win->scroll_x + wd->x;
    // A window at y 50 with a title bar of 24, scrolled by 10, puts a widget at y 5 on 69.
    if (y) *y = win->y + _titlebar_height(win) - win->scroll_y + wd->y;
    if (w) *w = wd->w;
    if (h) *h = wd->h;
    return 1;
}

void n_gui_set_widget_tooltip(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    // The old text is freed before the new one is copied, so text must not point at the widget's
    // current tooltip. A null or empty text just removes it.
    FreeNoLog(wd->tooltip);
    if (text && text[0]) {
        wd->tooltip = strdup(text);
        if (!wd->tooltip) n_log(LOG_ERR, "n_gui_set_widget_tooltip: no memory for widget %d", widget_id);
    }
}

void n_gui_set_widget_theme(N_GUI_CTX *ctx, int widget_id, N_GUI_THEME theme) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    wd->theme = theme;
    ctx->dirty = 1;
}

// Overwrites themes set on single widgets as well, and gives each window and its title bar buttons
// their defaults.
void n_gui_reset_all_widget_themes(N_GUI_CTX *ctx) {
    __n_assert(ctx, return);
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        win->theme = ctx->default_theme;
        win->tb_buttons.btn_theme = ctx->default_tb_btn_theme;
        win->tb_buttons.close_theme = ctx->default_tb_close_theme;
        list_foreach(wnode, win->widgets) static_cast<N_GUI_WIDGET *>(wnode->ptr)->theme = ctx->default_theme;
    }
    ctx->dirty = 1;
}

/* ---- persist keys ---- */

void n_gui_widget_set_persist_key(N_GUI_CTX *ctx, int widget_id, const char *key) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) return;
    n_gui_utf8_copy(wd->persist_key, sizeof(wd->persist_key), key);
    // An empty key takes the widget out of persistence, so no saved state is looked for.
    if (!wd->persist_key[0]) return;
    // A saved state is applied only while the widget's window is open. Set the window's title
    // before this call, since the title is part of the match.
    N_GUI_WINDOW *win = open_window_of(ctx, widget_id);
    if (!win || !ctx->pending_widgets || ctx->pending_widgets_count <= 0) return;
    for (int i = 0; i < ctx->pending_widgets_count; i++) {
        N_GUI_PENDING_WIDGET *rec = &ctx->pending_widgets[i];
        // A record fits only when type, window title and key all agree, and the first unused one
        // is taken.
        if (rec->consumed || rec->kind != wd->type ||
            strncmp(rec->title, win->title, N_GUI_SHORT_TEXT) != 0 ||
            strncmp(rec->key, wd->persist_key, N_GUI_SHORT_TEXT) != 0)
            continue;
        apply_pending_widget(ctx, wd, rec);
        /* Used even when it did not fit the widget: a later widget under the
         * same key must not pick up a state saved for this one. */
        rec->consumed = 1;
        ctx->dirty = 1;
        return;
    }
}

const char *n_gui_widget_get_persist_key(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    // The pointer leads into the widget itself: it lasts until the widget is destroyed, and its
    // text changes when a new key is set.
    return wd ? wd->persist_key : nullptr;
}

/* ---- focus ---- */

void n_gui_set_focus(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    // The old widget loses its flag first, so the flag and focused_widget_id agree. It may have
    // been destroyed in the meantime, hence the null test.
    if (ctx->focused_widget_id >= 0) {
        N_GUI_WIDGET *old = n_gui_get_widget(ctx, ctx->focused_widget_id);
        if (old) old->state &= ~N_GUI_STATE_FOCUSED;
    }
    // Any negative id means no focus; an unknown id ends the same way but is logged.
    if (widget_id < 0) {
        ctx->focused_widget_id = -1;
        ctx->dirty = 1;
        return;
    }
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, widget_id);
    if (!wd) {
        n_log(LOG_ERR, "n_gui_set_focus: widget %d not found", widget_id);
        ctx->focused_widget_id = -1;
        ctx->dirty = 1;
        return;
    }
    ctx->focused_widget_id = widget_id;
    wd->state |= N_GUI_STATE_FOCUSED;
    if (wd->type == N_GUI_TYPE_TEXTAREA && wd->data)
        static_cast<N_GUI_TEXTAREA_DATA *>(wd->data)->cursor_time = _n_gui_now();
    N_GUI_WINDOW *win = _window_of_widget(ctx, widget_id);
    // A closed window is not raised, though its widget does take the focus.
    if (win && (win->state & N_GUI_WIN_OPEN)) n_gui_raise_window(ctx, win->id);
    ctx->dirty = 1;
}

void n_gui_focus_window(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    n_gui_raise_window(ctx, window_id);
    // The first visible, enabled and focusable widget in list order gets the focus. If there is
    // none, the focus is cleared instead of staying in another window.
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (wd->visible && wd->enabled && focusable_type(wd->type)) {
            n_gui_set_focus(ctx, wd->id);
            return;
        }
    }
    n_gui_set_focus(ctx, -1);
}

/* ---- hover, clicks ---- */

int n_gui_hovered_widget(N_GUI_CTX *ctx) {
    __n_assert(ctx, return -1);
    // Windows are tried from the end of the list, the same order _window_at uses, so both agree on
    // which of two overlapping windows comes first.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
        if (!(win->state & N_GUI_WIN_OPEN)) continue;
        list_foreach(wnode, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(wnode->ptr);
            // A pressed widget counts as hovered even when its hover flag is not set.
            if (wd->visible && wd->enabled && (wd->state & (N_GUI_STATE_HOVER | N_GUI_STATE_PRESSED)))
                return wd->id;
        }
    }
    return -1;
}

int n_gui_double_clicked_widget(N_GUI_CTX *ctx) {
    __n_assert(ctx, return -1);
    return ctx->double_clicked_widget_id;
}

int n_gui_was_double_click(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    // Negative ids are refused first, so that asking about -1 cannot match a stored -1.
    return widget_id >= 0 && widget_id == ctx->double_clicked_widget_id ? 1 : 0;
}

void n_gui_set_double_click_time(N_GUI_CTX *ctx, double seconds) {
    __n_assert(ctx, return);
    // Zero is the lower limit, so a negative time cannot be stored.
    ctx->double_click_time = seconds > 0 ? seconds : 0;
}

void n_gui_set_double_click_radius(N_GUI_CTX *ctx, int pixels) {
    __n_assert(ctx, return);
    ctx->double_click_radius = pixels > 0 ? pixels : 0;
}

/* ---- tooltips and redraws ---- */

N_GUI_WINDOW *_window_at(N_GUI_CTX *ctx, float cx, float cy) {
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        // Only windows on the display now being handled are tested, as a detached window's
        // coordinates mean nothing on the main canvas.
        if (!(win->state & N_GUI_WIN_OPEN) || win->native != ctx->pass_display) continue;
        // A minimised window takes the pointer on its title bar alone; what lies below belongs to
        // the windows behind it.
        float h = (win->state & N_GUI_WIN_MINIMISED) ? _titlebar_height(win) : win->h;
        if (cx >= win->x && cx < win->x + win->w && cy >= win->y && cy < win->y + h) return win;
    }
    return nullptr;
}

// Returns 0 for no tooltip, 1 while the delay is still running and 2 once it is due. A delay of
// zero or less turns tooltips off.
int n_gui_tooltip_pending(N_GUI_CTX *ctx) {
    __n_assert(ctx, return 0);
    if (!(ctx->style.tooltip_delay > 0) || ctx->tooltip_widget_id < 0) return 0;
    /* A widget whose window has closed (or is hidden for the span of a
     * draw) has no tooltip: it would stay over whatever is under it. */
    N_GUI_WINDOW *owner = open_window_of(ctx, ctx->tooltip_widget_id);
    if (!owner) return 0;
    float cx = static_cast<float>(ctx->mouse_x), cy = static_cast<float>(ctx->mouse_y);
    /* A detached window's events come in its own pixels; the main
     * canvas maps display pixels first. */
    if (!ctx->pass_display) n_gui_display_to_canvas(ctx, cx, cy, &cx, &cy);
    // The pointer must be over the owner itself: another window lying on top at that point ends
    // the tooltip.
    if (_window_at(ctx, cx, cy) != owner) return 0;
    // Armed at 10.0 with a delay of 0.5, it gives 1 at 10.3 and 2 from 10.5 on.
    return _n_gui_now() - ctx->tooltip_armed_at >= ctx->style.tooltip_delay ? 2 : 1;
}

int n_gui_needs_redraw(N_GUI_CTX *ctx) {
    // A null context asks for a redraw instead of suppressing one.
    if (!ctx || ctx->dirty) return 1;
    if (ctx->anim_until > _n_gui_now()) return 1;
    if (ctx->focused_widget_id >= 0) {
        const N_GUI_WIDGET *wd = n_gui_get_widget(ctx, ctx->focused_widget_id);
        // A focused text area asks for a redraw on every call, even when nothing has marked the
        // context dirty.
        if (wd && wd->type == N_GUI_TYPE_TEXTAREA) return 1;
    }
    return 0;
}
