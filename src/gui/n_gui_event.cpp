/* The single entry by which the application feeds Allegro events to the
 * toolkit: display events, the pointer (hit-testing through the same
 * canvas mapping and geometry that drawing uses), window moves, resizes and
 * content scrolling, open pop-up lists, wheel, double clicks, tooltips and
 * the cursor shape. Keys go to the keyboard half; what a press, drag or
 * wheel does to a widget is dispatched by type to the widget handlers. */
#include <math.h>
#include <string.h>

#include <algorithm>

#include "n_gui_draw_private.h"
#include "n_gui_event_private.h"
#include "n_gui_widget_ops.h"
#include "vaskoro/n_log.h"

namespace {

/* Window state bits of an operation in progress (drag, resize, bar drags). */
constexpr int WIN_OPS = N_GUI_WIN_DRAGGING | N_GUI_WIN_RESIZING | N_GUI_WIN_VSCROLL_DRAG | N_GUI_WIN_HSCROLL_DRAG;
/* Pointer travel that keeps an armed tooltip (jitter of a resting hand). */
constexpr int TOOLTIP_JITTER = 2;
/* Redraw slack after a tooltip falls due. */
constexpr double TOOLTIP_SLACK = 0.05;
/* Rows the suggestion list shows. */
constexpr int SUGGEST_ROWS = 8;
/* Rounding of the clock's sums: a second click right at the interval's end
 * still counts. */
constexpr double CLOCK_SLACK = 1e-9;
/* Allegro's system cursors used over dividers and column edges. */
constexpr int CURSOR_RESIZE_N = ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N;
constexpr int CURSOR_RESIZE_E = ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E;

// Left and top edges belong to the rectangle, right and bottom edges do not, so two rectangles
// that share an edge cannot both claim a point. With x = 10 and w = 5, hits run from 10 up to but
// not including 15, and a rectangle of zero width hits nothing.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// pass_display is null for the main canvas, so a window without a native display matches there,
// and a detached one matches while its own display's event is handled. Closed windows take no part
// in either case.
bool on_display(const N_GUI_CTX *ctx, const N_GUI_WINDOW *win) {
    return (win->state & N_GUI_WIN_OPEN) && win->native == ctx->pass_display;
}

bool is_mouse_event(unsigned type) {
    return type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
           type == ALLEGRO_EVENT_MOUSE_BUTTON_UP || type == ALLEGRO_EVENT_MOUSE_WARPED ||
           type == ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY || type == ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY;
}

bool is_key_event(unsigned type) {
    return type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR || type == ALLEGRO_EVENT_KEY_UP;
}

bool is_display_event(unsigned type) {
    return type >= ALLEGRO_EVENT_DISPLAY_EXPOSE && type <= ALLEGRO_EVENT_DISPLAY_DISCONNECTED;
}

ALLEGRO_DISPLAY *event_display(const ALLEGRO_EVENT *ev) {
    if (is_key_event(ev->type)) return ev->keyboard.display;
    if (is_mouse_event(ev->type)) return ev->mouse.display;
    if (is_display_event(ev->type)) return ev->display.source;
    // Events of other kinds, a timer's for instance, leave the pass on the main canvas and
    // active_display as it was.
    return nullptr;
}

N_GUI_WINDOW *detached_of(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *d) {
    // Windows on the main canvas have a null native display too, so a null argument would match
    // the first of them if it were not refused here.
    if (!d) return nullptr;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->native == d) return win;
    }
    return nullptr;
}

// Once the display loses the input focus, the release of a held key or button may go to another
// application. Modifiers, button 1 and the drags of this pass's windows are therefore forgotten at
// once instead of waiting for an up event.
void switch_out(N_GUI_CTX *ctx) {
    ctx->held_modifier_keys = 0;
    ctx->dirty = 1;
    ctx->mouse_b1 = ctx->mouse_b1_prev = 0;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        // This compares the display alone, unlike on_display, so closed windows have their
        // operation and title button state cleared as well.
        if (win->native != ctx->pass_display) continue;
        win->state &= ~0x1bc;
        win->native_drag_anchored = 0;
        win->tb_buttons.hovered = win->tb_buttons.pressed = 0;
    }
    ctx->global_vscroll_drag = ctx->global_hscroll_drag = 0;
}

/* ---- tooltips and cursor ---- */

int tooltip_widget_at(N_GUI_CTX *ctx, float px, float py) {
    // Each match overwrites the one before, so the last one in list order, which is drawn on top,
    // gives the tooltip. The result stays -1 when nothing under the pointer has a text.
    int found = -1;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!on_display(ctx, win) || (win->state & N_GUI_WIN_MINIMISED)) continue;
        float ox, oy;
        _window_content_origin(win, &ox, &oy);
        list_foreach(wnode, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(wnode->ptr);
            // There is no test of the enabled bit, so a disabled widget still shows its tooltip,
            // while widget_at passes it over.
            if (!wd->visible || !wd->tooltip || !wd->tooltip[0]) continue;
            if (!inside(px, py, ox + wd->x, oy + wd->y, wd->w, wd->h)) continue;
            // Away from its divider a split pane yields to the widgets that share its area.
            if (wd->type == N_GUI_TYPE_SPLITPANE && !_splitpane_on_divider(wd, px, py, ox, oy)) continue;
            found = wd->id;
        }
    }
    return found;
}

void arm_tooltip(N_GUI_CTX *ctx, int candidate) {
    // The negated comparison also catches a NaN, so zero, negative and NaN delays all turn
    // tooltips off.
    if (!(ctx->style.tooltip_delay > 0)) {
        ctx->tooltip_widget_id = -1;
        return;
    }
    // Travel is measured from where the tooltip was armed, not from the last event, so slow drift
    // adds up. Armed at x = 100, a pointer at 102 keeps the countdown and one at 103 starts it
    // again.
    bool moved = abs(ctx->mouse_x - ctx->tooltip_anchor_x) > TOOLTIP_JITTER ||
                 abs(ctx->mouse_y - ctx->tooltip_anchor_y) > TOOLTIP_JITTER;
    // Returning here leaves tooltip_armed_at alone, which lets the delay run out while the pointer
    // rests on the same widget.
    if (!moved && candidate == ctx->tooltip_widget_id) return;
    double now = _n_gui_now();
    ctx->tooltip_widget_id = candidate;
    ctx->tooltip_armed_at = now;
    ctx->tooltip_anchor_x = ctx->mouse_x;
    ctx->tooltip_anchor_y = ctx->mouse_y;
    // No further input may arrive before the tooltip falls due, so the animation deadline is
    // pushed past that moment. With a delay of 0.5 s it becomes now + 0.55 s, and max keeps a
    // later deadline that something else has set.
    if (candidate >= 0) ctx->anim_until = std::max(ctx->anim_until, now + ctx->style.tooltip_delay + TOOLTIP_SLACK);
}

// Until an event has named a display active_display may be null, and the context's own display is
// used instead. That one may be null as well, which is why callers test the result.
ALLEGRO_DISPLAY *cursor_display(N_GUI_CTX *ctx) { return ctx->active_display ? ctx->active_display : ctx->display; }

// Shows a system cursor without touching cursor_want_shape or cursor_want_custom, so apply_cursor
// can later restore the application's choice. Allegro is called when a custom cursor is showing or
// the shape differs, not on every pointer motion.
void set_shape(N_GUI_CTX *ctx, int shape) {
    if (ctx->cursor_custom || shape != ctx->cursor_shape) {
        ALLEGRO_DISPLAY *d = cursor_display(ctx);
        if (d) al_set_system_mouse_cursor(d, (ALLEGRO_SYSTEM_MOUSE_CURSOR)shape);
    }
    ctx->cursor_shape = shape;
    ctx->cursor_custom = nullptr;
}

/* Back to what the application asked for, touching the display only on a
 * change. */
void apply_cursor(N_GUI_CTX *ctx) {
    ALLEGRO_DISPLAY *d = cursor_display(ctx);
    // A custom cursor wanted by the application takes precedence over the wanted system shape.
    if (ctx->cursor_want_custom) {
        if (ctx->cursor_custom != ctx->cursor_want_custom) {
            if (d) al_set_mouse_cursor(d, ctx->cursor_want_custom);
            ctx->cursor_custom = ctx->cursor_want_custom;
        }
        return;
    }
    set_shape(ctx, ctx->cursor_want_shape);
}

void update_cursor(N_GUI_CTX *ctx, N_GUI_WINDOW *win, float px, float py) {
    // Outside any window, or over one reduced to its title bar, there is no divider or column edge
    // to point at, so a resize shape left from before is taken back.
    if (!win || (win->state & N_GUI_WIN_MINIMISED)) {
        apply_cursor(ctx);
        return;
    }
    float ox, oy;
    _window_content_origin(win, &ox, &oy);
    // The walk runs from the last widget to the first, so where two dividers or column edges
    // overlap the one drawn on top sets the shape.
    for (LIST_NODE *node = win->widgets->end; node; node = node->prev) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (!wd->visible || !wd->enabled) continue;
        if (wd->type == N_GUI_TYPE_SPLITPANE && wd->data && _splitpane_on_divider(wd, px, py, ox, oy)) {
            auto *sp = static_cast<const N_GUI_SPLITPANE_DATA *>(wd->data);
            // The shape shows the direction in which the divider moves: up and down when
            // orientation is set, sideways otherwise.
            set_shape(ctx, sp->orientation ? CURSOR_RESIZE_N : CURSOR_RESIZE_E);
            return;
        }
        if (wd->type == N_GUI_TYPE_DATAGRID && wd->data && _datagrid_header_hit(ctx, wd, px, py, ox, oy, nullptr) >= 0) {
            set_shape(ctx, CURSOR_RESIZE_E);
            return;
        }
    }
    apply_cursor(ctx);
}

/* ---- canvas scrollbars ---- */

struct CanvasBars {
    // Whether the vertical and the horizontal canvas bar are shown.
    bool v = false, h = false;
    // W and H are the canvas size and S the thickness of a bar. view_w and view_h are what the
    // shown bars leave visible, and also serve as the lengths of the bar tracks.
    float W = 0, H = 0, S = 0, view_w = 0, view_h = 0;
};

CanvasBars canvas_bars(N_GUI_CTX *ctx) {
    CanvasBars b;
    // The virtual size counts when both its sides are positive; otherwise the display size is the
    // canvas.
    bool virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    b.W = virt ? ctx->virtual_w : ctx->display_w;
    b.H = virt ? ctx->virtual_h : ctx->display_h;
    b.S = ctx->style.global_scrollbar_size;
    // A canvas without a size has nothing to scroll, so both bars stay off and the view sizes stay
    // 0.
    if (!(b.W > 0 && b.H > 0)) return b;
    _global_scroll_needs(b.W, b.H, ctx->gui_bounds_w, ctx->gui_bounds_h, b.S, &b.v, &b.h);
    // The vertical bar costs width and the horizontal one height. An 800 by 600 canvas with S = 12
    // and the vertical bar alone leaves a view of 788 by 600.
    b.view_w = b.W - (b.v ? b.S : 0);
    b.view_h = b.H - (b.h ? b.S : 0);
    return b;
}

/* The canvas bars are drawn unscrolled, so they are hit in canvas
 * coordinates before the canvas scroll. */
void canvas_bar_drag(N_GUI_CTX *ctx, const CanvasBars &b, float vx, float vy) {
    float m = ctx->style.global_scrollbar_thumb_min;
    // The track starts at 0 and is as long as the view, so it ends where the other bar begins. The
    // position follows from the pointer alone, so a press on the track jumps there without any
    // stored grab offset.
    if (ctx->global_vscroll_drag)
        ctx->global_scroll_y = _scrollbar_calc_scroll(b.view_h, ctx->gui_bounds_h, vy, 0, b.view_h, m);
    if (ctx->global_hscroll_drag)
        ctx->global_scroll_x = _scrollbar_calc_scroll(b.view_w, ctx->gui_bounds_w, vx, 0, b.view_w, m);
    ctx->dirty = 1;
}

/* ---- pop-ups ---- */

int suggest_popup(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, bool press, float px, float py) {
    // Returns 1 when the event is used up and -1 when it should go on to the windows. An id that
    // no longer leads to a text area is dropped here, so later events skip this step.
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, ctx->open_suggest_id, N_GUI_TYPE_TEXTAREA);
    if (!wd || !wd->data) {
        ctx->open_suggest_id = -1;
        return -1;
    }
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td->suggest_open || td->suggest_count <= 0) return -1;
    float x, y, w, h;
    _suggest_panel_rect(ctx, wd, &x, &y, &w, &h);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    // The floor of 1 keeps the division below from dividing by zero when the style's padding is
    // negative.
    float rh = std::max(1.0f, _ngui_line_h(font) + ctx->style.item_height_pad);
    bool in = inside(px, py, x, y, w, h);
    // The first visible row is added to the rows between the panel's top and the pointer. With y =
    // 100, rh = 20, suggest_scroll = 3 and py = 145 the row is 3 + 2 = 5.
    int row = in ? td->suggest_scroll + (int)((py - y) / rh) : -1;
    if (press) {
        // A press outside closes the list but is not used up, so the same press still reaches the
        // widget it was aimed at.
        if (!in) {
            _suggest_close(ctx, wd);
            return -1;
        }
        if (row >= 0 && row < td->suggest_count) {
            // _suggest_accept is given no row, so the choice is handed over through
            // suggest_highlight and has to be stored first.
            td->suggest_highlight = row;
            _suggest_accept(ctx, wd);
        } else {
            _suggest_close(ctx, wd);
        }
        // A press on the panel is used up even where it meets no row, so it cannot fall through to
        // the widget underneath.
        return 1;
    }
    if (!in) return -1;
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz) {
        // The wheel moves the highlight and not the list: a positive dz goes up towards row 0. The
        // upper bound cannot fall below 0, because an empty list has already returned.
        int hl = std::clamp(td->suggest_highlight - ev->mouse.dz, 0, td->suggest_count - 1);
        td->suggest_highlight = hl;
        // The list scrolls just far enough to keep the highlight in view. With 8 rows shown from
        // row 0, moving to row 8 sets suggest_scroll to 1.
        if (hl < td->suggest_scroll) td->suggest_scroll = hl;
        if (hl >= td->suggest_scroll + SUGGEST_ROWS) td->suggest_scroll = hl - SUGGEST_ROWS + 1;
    } else if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && row < td->suggest_count) {
        td->suggest_highlight = row;
    }
    ctx->dirty = 1;
    return 1;
}

// The open state is kept twice, in the widget and in the context, and both are cleared together so
// that they cannot disagree. A null cb clears the context's side alone.
void close_combobox(N_GUI_CTX *ctx, N_GUI_COMBOBOX_DATA *cb) {
    if (cb) cb->is_open = 0;
    ctx->open_combobox_id = -1;
    ctx->dirty = 1;
}

void close_dropmenu(N_GUI_CTX *ctx, N_GUI_DROPMENU_DATA *dm) {
    if (dm) dm->is_open = 0;
    ctx->open_dropmenu_id = -1;
    ctx->dirty = 1;
}

/* An open combo-box or drop-menu list: 1 consumed, -1 go on. */
int list_popup(N_GUI_CTX *ctx, int type, const ALLEGRO_EVENT *ev, bool press, float px, float py) {
    // A reference, so that dropping a stale id below writes to the context field of the right kind
    // of list.
    int &open_id = type == N_GUI_TYPE_COMBOBOX ? ctx->open_combobox_id : ctx->open_dropmenu_id;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, open_id, type);
    if (!wd || !wd->data) {
        open_id = -1;
        return -1;
    }
    bool combo = type == N_GUI_TYPE_COMBOBOX;
    auto *cb = combo ? static_cast<N_GUI_COMBOBOX_DATA *>(wd->data) : nullptr;
    auto *dm = combo ? nullptr : static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    int items = combo ? (int)cb->nb_items : (int)dm->nb_entries;
    // The widget's own flag decides: if the list was closed there, the context's id is brought
    // into line.
    if (!(combo ? cb->is_open : dm->is_open)) {
        open_id = -1;
        return -1;
    }
    float x, y, w, h, rh;
    // mv is the number of rows the panel shows at once; the list has a scrollbar when it holds
    // more items than that.
    int mv = _popup_panel_rect(ctx, wd, &x, &y, &w, &h, &rh);
    int &scroll = combo ? cb->scroll_offset : dm->scroll_offset;
    // An empty list has no inside, so any press closes it.
    bool in = items > 0 && inside(px, py, x, y, w, h);
    if (press) {
        if (!in) {
            float bx, by, bw, bh;
            // A press on the box that owns the list closes it and is then used up. If it went on,
            // the widget would receive the same press and could open the list again. A press
            // elsewhere outside is passed on.
            bool on_box = n_gui_widget_screen_rect(ctx, wd->id, &bx, &by, &bw, &bh) && inside(px, py, bx, by, bw, bh);
            if (combo) close_combobox(ctx, cb);
            else close_dropmenu(ctx, dm);
            return on_box ? 1 : -1;
        }
        // The strip at the right edge counts as the scrollbar when some rows are hidden. It is at
        // least 10 wide, so a thin bar can still be grabbed.
        if (items > mv && px >= x + w - std::max(10.0f, ctx->style.scrollbar_size)) {
            // From here the drag runs through scrollbar_drag_widget_id: pointer_event sends later
            // motion to _event_widget_bar_drag until button 1 goes up.
            ctx->scrollbar_drag_widget_id = wd->id;
            wd->state |= N_GUI_STATE_DRAGGING;
            scroll = _scrollbar_calc_scroll_int(mv, items, py, y, h, ctx->style.scrollbar_thumb_min);
            ctx->dirty = 1;
            return 1;
        }
        int row = scroll + (int)((py - y) / rh);
        if (row >= 0 && row < items) {
            if (combo) {
                cb->selected_index = row;
                // The list is closed before the callback runs, so the callback finds a settled
                // state and may open a list itself. Nothing reads the widget after the call.
                close_combobox(ctx, cb);
                if (cb->on_select) cb->on_select(wd->id, row, cb->user_data);
            } else {
                // The entry is copied, so its function, tag and user data stay valid even if the
                // menu's entries change before or during the callback.
                N_GUI_DROPMENU_ENTRY entry = dm->entries[row];
                close_dropmenu(ctx, dm);
                if (entry.on_click) entry.on_click(wd->id, row, entry.tag, entry.user_data);
            }
        }
        // Like the suggestion list, the panel uses up a press that meets no row.
        return 1;
    }
    if (!in) return -1;
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && !ev->mouse.dz) {
        int row = scroll + (int)((py - y) / rh);
        if (row >= 0 && row < items) (combo ? cb->highlight_index : dm->highlight_index) = row;
        ctx->dirty = 1;
    }
    // Motion over the list updates its highlight but is not used up, so pointer_event still goes
    // on to the hover state of the windows.
    return -1;
}

/* ---- windows ---- */

void reset_hover(N_GUI_CTX *ctx) {
    // Clears the hover marks of the pass's display before route_in_window sets them again for what
    // is under the pointer now. Without this a widget would stay highlighted after the pointer has
    // left it.
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!on_display(ctx, win)) continue;
        win->tb_buttons.hovered = 0;
        win->state &= ~(N_GUI_WIN_VSCROLL_HOVER | N_GUI_WIN_HSCROLL_HOVER);
        list_foreach(wnode, win->widgets) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(wnode->ptr);
            wd->state &= ~N_GUI_STATE_HOVER;
            // A widget whose bar is being dragged keeps its bar highlight, even when the pointer
            // strays off the bar.
            if (wd->id != ctx->scrollbar_drag_widget_id) wd->sb_v.hovered = wd->sb_h.hovered = 0;
            if (wd->type == N_GUI_TYPE_LISTBOX && wd->data) static_cast<N_GUI_LISTBOX_DATA *>(wd->data)->hover_row = -1;
        }
    }
}

N_GUI_WINDOW *window_in_operation(N_GUI_CTX *ctx) {
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (on_display(ctx, win) && (win->state & WIN_OPS)) return win;
    }
    return nullptr;
}

/* The window's content bars as drawn: which are shown and the visible
 * content size. */
struct WinBars {
    bool v = false, h = false;
    float view_w = 0, view_h = 0;
};

WinBars window_bars(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    WinBars b;
    float T = _titlebar_height(win), S = ctx->style.scrollbar_size;
    b.view_w = win->w;
    b.view_h = win->h - T;
    // Without scrolling, or when minimised, no bar is shown and the view stays the whole area
    // below the title bar.
    if (!(win->flags & N_GUI_WIN_SCROLLABLE) || (win->state & N_GUI_WIN_MINIMISED)) return b;
    // The content size decides which bars are needed, so it is brought up to date first; callers
    // also read content_w and content_h after this call.
    _window_recompute_content(ctx, win);
    _window_content_bars(win, win->w, win->h - T, S, &b.v, &b.h);
    // A window 300 by 200 with a title bar of 20, S = 10 and the vertical bar alone has a view of
    // 290 by 180.
    if (b.v) b.view_w -= S;
    if (b.h) b.view_h -= S;
    return b;
}

void scroll_window_from_pointer(N_GUI_CTX *ctx, N_GUI_WINDOW *win, const WinBars &b, float px, float py) {
    float T = _titlebar_height(win), S = ctx->style.scrollbar_size, m = ctx->style.scrollbar_thumb_min;
    bool resizable = (win->flags & N_GUI_WIN_RESIZABLE) != 0;
    if (win->state & N_GUI_WIN_VSCROLL_DRAG) {
        // A resizable window without a horizontal bar has its vertical track shortened by S, which
        // keeps the thumb clear of the corner. With both bars the view height already leaves that
        // corner out. For a view of 180 and S = 10 the track is 170, while the scroll range still
        // uses 180.
        float bh = b.view_h - (resizable && !b.h ? S : 0);
        win->scroll_y = _scrollbar_calc_scroll(b.view_h, win->content_h, py, win->y + T, bh, m);
    }
    if (win->state & N_GUI_WIN_HSCROLL_DRAG) {
        // The same rule sideways: the track is shortened when no vertical bar has already taken
        // the corner.
        float bw = b.view_w - (resizable && !b.v ? S : 0);
        win->scroll_x = _scrollbar_calc_scroll(b.view_w, win->content_w, px, win->x, bw, m);
    }
    ctx->dirty = 1;
}

/* Moves, resizes or scrolls the window whose operation is under way. */
void window_operation(N_GUI_CTX *ctx, N_GUI_WINDOW *win, float px, float py) {
    if (win->state & N_GUI_WIN_DRAGGING) {
        /* A frameless native window moves its display by the desktop
         * pointer's travel: its own pixels move with it. */
        if (win->native && (win->detach_flags & 0x4)) {
            _native_drag_move(win);
        } else {
            // drag_ox is the pointer's offset within the window, taken in start_title_drag. A
            // window at x = 100 pressed at 120 stores 20, so a pointer at 150 puts it at 130 and
            // the grabbed spot stays under the pointer.
            win->x = px - win->drag_ox;
            win->y = py - win->drag_oy;
        }
    }
    if (win->state & N_GUI_WIN_RESIZING) {
        // While resizing, drag_ox holds the width minus the pointer position at the press, so the
        // size does not jump. A width of 300 grabbed at 495 stores -195, and a pointer at 515
        // gives 320. The minimum size is the one limit applied.
        win->w = std::max(px + win->drag_ox, win->min_w);
        win->h = std::max(py + win->drag_oy, win->min_h);
        if (win->native) {
            // The display takes whole pixels, so the rounded size is compared and the display is
            // resized when a pixel has really changed, not on each small motion.
            int rw = (int)lroundf(win->w), rh = (int)lroundf(win->h);
            if (rw != al_get_display_width(win->native) || rh != al_get_display_height(win->native))
                al_resize_display(win->native, rw, rh);
        }
    }
    // The bars are worked out afresh, because a resize or new content may have changed the view
    // since the drag began.
    if (win->state & (N_GUI_WIN_VSCROLL_DRAG | N_GUI_WIN_HSCROLL_DRAG))
        scroll_window_from_pointer(ctx, win, window_bars(ctx, win), px, py);
    ctx->dirty = 1;
}

void end_window_operation(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    // Read before the state bits are cleared below. A drag of a content bar does not count, since
    // it leaves the window's position and size alone.
    bool moved = (win->state & (N_GUI_WIN_DRAGGING | N_GUI_WIN_RESIZING)) != 0;
    // Closes what start_title_drag opened with _native_drag_begin.
    if (win->state & N_GUI_WIN_DRAGGING) _native_drag_end(win);
    win->state &= ~WIN_OPS;
    if (moved && ctx->resize_mode == N_GUI_RESIZE_ADAPTIVE) _capture_window_norm(ctx, win);
}

void start_title_drag(N_GUI_WINDOW *win, float px, float py) {
    // A maximised or fixed window silently refuses the drag, so callers need not check first.
    if ((win->state & N_GUI_WIN_MAXIMISED) || (win->flags & N_GUI_WIN_FIXED_POSITION)) return;
    win->state |= N_GUI_WIN_DRAGGING;
    win->drag_ox = px - win->x;
    win->drag_oy = py - win->y;
    _native_drag_begin(win);
}

int title_button_at(N_GUI_CTX *ctx, N_GUI_WINDOW *win, float px, float py) {
    // The first button hit wins, so closing comes before maximising and minimising if their
    // rectangles should ever overlap.
    static const int order[3] = {N_GUI_TB_CLOSE, N_GUI_TB_MAXIMIZE, N_GUI_TB_MINIMIZE};
    for (int b : order) {
        float x, y, w, h;
        if (n_gui_window_button_rect(ctx, win->id, b, &x, &y, &w, &h) && inside(px, py, x, y, w, h)) return b;
    }
    // 0 means no button. Callers test the result as a truth value, so the button constants have to
    // be nonzero.
    return 0;
}

// A callback set by the application replaces the built-in action; it does not run in addition to
// it. An application that sets on_close must close the window itself if it wants it closed.
void title_button_release(N_GUI_CTX *ctx, N_GUI_WINDOW *win, int button) {
    N_GUI_TB_BUTTONS &tb = win->tb_buttons;
    switch (button) {
        case N_GUI_TB_MINIMIZE:
            if (tb.on_minimize) tb.on_minimize(win->id, tb.on_minimize_user_data);
            else n_gui_minimize_window(ctx, win->id);
            break;
        case N_GUI_TB_MAXIMIZE:
            if (tb.on_maximize) tb.on_maximize(win->id, tb.on_maximize_user_data);
            else n_gui_maximize_window(ctx, win->id);
            break;
        case N_GUI_TB_CLOSE: {
            if (tb.on_close) tb.on_close(win->id, tb.on_close_user_data);
            else n_gui_close_window(ctx, win->id);
            // Tested after the close action, because a callback may decide to leave the window
            // open. The display is not closed here; the window is marked for that to happen later.
            if (win->native && (win->detach_flags & 0x4) && !(win->state & N_GUI_WIN_OPEN)) win->native_close_pending = 1;
            break;
        }
        default: break;
    }
    ctx->dirty = 1;
}

/* The widget drawn on top under the pointer (a split pane only on its
 * divider). */
N_GUI_WIDGET *widget_at(N_GUI_WINDOW *win, float px, float py, float ox, float oy) {
    for (LIST_NODE *node = win->widgets->end; node; node = node->prev) {
        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
        // Hidden and disabled widgets are skipped, so the pointer reaches whatever lies beneath
        // them.
        if (!wd->visible || !wd->enabled || !inside(px, py, ox + wd->x, oy + wd->y, wd->w, wd->h)) continue;
        if (wd->type == N_GUI_TYPE_SPLITPANE && !_splitpane_on_divider(wd, px, py, ox, oy)) continue;
        return wd;
    }
    return nullptr;
}

/* Steps 14.1 to 14.6 within the window under the pointer (or the window
 * whose operation runs). */
void route_in_window(N_GUI_CTX *ctx, N_GUI_WINDOW *win, const ALLEGRO_EVENT *ev, bool press, bool right_press,
                     bool release, float px, float py) {
    // The order of the tests decides who gets a press: content bars, resize corner, title buttons,
    // title bar, then widgets. Each stage that takes the press returns, so a widget drawn under a
    // bar or the grip does not see it.
    float T = _titlebar_height(win), S = ctx->style.scrollbar_size;
    bool minimised = (win->state & N_GUI_WIN_MINIMISED) != 0;
    WinBars bars = window_bars(ctx, win);
    if (!minimised && (bars.v || bars.h)) {
        // With both bars shown, each one ends at the view's edge and the square where they would
        // meet belongs to neither.
        bool on_v = bars.v && inside(px, py, win->x + win->w - S, win->y + T, S, bars.view_h);
        bool on_h = bars.h && inside(px, py, win->x, win->y + win->h - S, bars.view_w, S);
        if (on_v) win->state |= N_GUI_WIN_VSCROLL_HOVER;
        if (on_h) win->state |= N_GUI_WIN_HSCROLL_HOVER;
        if (press && (on_v || on_h)) {
            win->state |= on_v ? N_GUI_WIN_VSCROLL_DRAG : N_GUI_WIN_HSCROLL_DRAG;
            // Scrolling at once makes the content jump to the pressed spot instead of waiting for
            // the first motion.
            scroll_window_from_pointer(ctx, win, bars, px, py);
            return;
        }
    }
    if (!minimised && !(win->state & N_GUI_WIN_MAXIMISED) && (win->flags & N_GUI_WIN_RESIZABLE)) {
        // When a bar is shown the grip is a square as wide as the bar; otherwise it follows the
        // style's grip size with a margin of 2.
        float g = (bars.v || bars.h) ? S : ctx->style.grip_size + 2;
        if (press && inside(px, py, win->x + win->w - g, win->y + win->h - g, g, g)) {
            win->state |= N_GUI_WIN_RESIZING;
            win->drag_ox = win->w - px;
            win->drag_oy = win->h - py;
            return;
        }
    }
    bool in_title = T > 0 && inside(px, py, win->x, win->y, win->w, T);
    // While a window is being dragged, resized or scrolled, its title buttons do not light up
    // under the passing pointer.
    if (!(win->state & WIN_OPS) && in_title) {
        int b = title_button_at(ctx, win, px, py);
        win->tb_buttons.hovered = b;
        if (press && b) {
            // A press merely notes the button. The action waits for the release, so the user can
            // still slide off to cancel.
            win->tb_buttons.pressed = b;
            return;
        }
    }
    if (release) {
        // The noted button is cleared first, whatever follows. The action runs if the release
        // lands on the same button: pressing close and letting go over minimise does nothing.
        int pressed = win->tb_buttons.pressed;
        win->tb_buttons.pressed = 0;
        if (pressed && in_title && title_button_at(ctx, win, px, py) == pressed) {
            title_button_release(ctx, win, pressed);
            return;
        }
    }
    // The title buttons have had their chance above, so this press is on the bare bar and starts a
    // move.
    if (press && in_title) {
        start_title_drag(win, px, py);
        return;
    }
    if (minimised) return;
    float ox, oy;
    _window_content_origin(win, &ox, &oy);
    // Scrolled content can lie behind the title bar, so widgets are not looked up there.
    N_GUI_WIDGET *wd = in_title ? nullptr : widget_at(win, px, py, ox, oy);
    if (wd) {
        wd->state |= N_GUI_STATE_HOVER;
        // A bar rectangle of zero width means that the widget shows no such bar.
        wd->sb_v.hovered = wd->sb_v.w > 0 && inside(px, py, wd->sb_v.x, wd->sb_v.y, wd->sb_v.w, wd->sb_v.h);
        wd->sb_h.hovered = wd->sb_h.w > 0 && inside(px, py, wd->sb_h.x, wd->sb_h.y, wd->sb_h.w, wd->sb_h.h);
        // Hovering applies while button 1 is up. With it held, motion goes through follow_pressed
        // to the widgets that took the press.
        if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && !ctx->mouse_b1) _event_widget_hover(ctx, win, wd, px, py, ox, oy);
    }
    if (!press && !right_press) return;
    int selecting = 0;
    // The handler is told the button, 1 for left and 2 for right. A nonzero result keeps the press
    // from also moving the window below.
    if (wd) selecting = _event_widget_press(ctx, win, wd, press ? 1 : 2, px, py, ox, oy);
    // A window without a title bar is moved by its empty area, or by an image, progress bar or
    // label, unless that press was claimed by the handler.
    if (press && T <= 0 && !selecting &&
        (!wd || wd->type == N_GUI_TYPE_IMAGE || wd->type == N_GUI_TYPE_PROGRESSBAR || wd->type == N_GUI_TYPE_LABEL))
        start_title_drag(win, px, py);
}

/* Widgets with the pressed bit follow the pointer while the button is held. */
void follow_pressed(N_GUI_CTX *ctx, float px, float py) {
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!on_display(ctx, win)) continue;
        float ox, oy;
        _window_content_origin(win, &ox, &oy);
        list_foreach(wnode, win->widgets) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(wnode->ptr);
            // The pointer's position is not tested, so a widget keeps following after the pointer
            // has left it or its window.
            if (wd->state & N_GUI_STATE_PRESSED) _event_widget_follow(ctx, win, wd, px, py, ox, oy);
        }
    }
}

/* The release: pending clicks run after every pressed bit is cleared, so a
 * callback that rebuilds the GUI finds no stale press. */
void release_pressed(N_GUI_CTX *ctx, float px, float py) {
    // Callbacks, ids and user data are copied out during the walk, so the calls after the loop
    // need neither the lists nor the widgets. An id of -1 means that nothing of that kind is
    // pending.
    int click_id = -1, toggle_id = -1, link_id = -1;
    N_GUI_CLICK_FN click_fn = nullptr;
    void *click_ud = nullptr;
    N_GUI_TOGGLE_FN toggle_fn = nullptr;
    void *toggle_ud = nullptr;
    int toggle_state = 0;
    N_GUI_TEXT_FN link_fn = nullptr;
    void *link_ud = nullptr;
    char *link = nullptr;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!on_display(ctx, win)) continue;
        float ox, oy;
        _window_content_origin(win, &ox, &oy);
        list_foreach(wnode, win->widgets) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(wnode->ptr);
            if (!(wd->state & N_GUI_STATE_PRESSED)) continue;
            bool in = inside(px, py, ox + wd->x, oy + wd->y, wd->w, wd->h);
            switch (wd->type) {
                case N_GUI_TYPE_BUTTON: {
                    auto *bd = static_cast<N_GUI_BUTTON_DATA *>(wd->data);
                    // A button counts as clicked when the release is still on it; letting go
                    // elsewhere cancels. If several were pressed, the first one found is reported.
                    if (bd && in && click_id < 0) {
                        // Flipped before the callback runs, so the callback reads the new toggled
                        // state.
                        if (bd->toggle_mode) bd->toggled = !bd->toggled;
                        click_id = wd->id;
                        click_fn = bd->on_click;
                        click_ud = bd->user_data;
                    }
                    break;
                }
                case N_GUI_TYPE_CHECKBOX: {
                    auto *cd = static_cast<N_GUI_CHECKBOX_DATA *>(wd->data);
                    if (cd && in && toggle_id < 0) {
                        cd->checked = !cd->checked;
                        toggle_id = wd->id;
                        toggle_fn = cd->on_toggle;
                        toggle_ud = cd->user_data;
                        // The state after the flip is what on_toggle receives.
                        toggle_state = cd->checked;
                    }
                    break;
                }
                case N_GUI_TYPE_LABEL:
                    if (wd->data) static_cast<N_GUI_LABEL_DATA *>(wd->data)->sel_dragging = 0;
                    break;
                case N_GUI_TYPE_SYNTAXVIEW:
                    if (wd->data) static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data)->sel_dragging = 0;
                    break;
                case N_GUI_TYPE_MARKDOWNVIEW: {
                    auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
                    if (!mv) break;
                    mv->sel_dragging = 0;
                    // The link is followed if the press selected no text, that is, if anchor and
                    // caret are still equal. Dragging across a link selects its text instead.
                    if (mv->press_link && mv->sel_anchor == mv->sel_caret && link_id < 0) {
                        link_id = wd->id;
                        link_fn = mv->on_link;
                        link_ud = mv->user_data;
                        // Ownership of the string moves to the local variable, which is freed
                        // after on_link returns. The other branch frees it at once, and both leave
                        // press_link null so it is not freed twice.
                        link = mv->press_link;
                    } else {
                        free(mv->press_link);
                    }
                    mv->press_link = nullptr;
                    break;
                }
                // The release is reported wherever the pointer is, in coordinates relative to the
                // widget, so they can be negative or beyond its size.
                case N_GUI_TYPE_CUSTOM: _custom_mouse(ctx, wd, 2, 1, px - ox - wd->x, py - oy - wd->y, 0); break;
                default: break;
            }
            wd->state &= ~N_GUI_STATE_PRESSED;
        }
    }
    ctx->dirty = 1;
    if (click_id >= 0 && click_fn) click_fn(click_id, click_ud);
    if (toggle_id >= 0 && toggle_fn) toggle_fn(toggle_id, toggle_state, toggle_ud);
    if (link_id >= 0 && link_fn) link_fn(link_id, link, link_ud);
    // Freed here and not earlier because on_link was given this pointer; when no link was pending
    // it is null and free does nothing.
    free(link);
    _ngui_publish_primary_selection(ctx);
}

/* ---- wheel ---- */

int scrollbar_wheel(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int dz) {
    auto *sb = static_cast<N_GUI_SCROLLBAR_DATA *>(wd->data);
    if (!sb) return 0;
    // The furthest scroll position. If the content fits the viewport there is nothing to scroll,
    // and 0 tells the caller so.
    double range = sb->content_size - sb->viewport_size;
    if (!(range > 0)) return 0;
    // The widget's own step is used if set, otherwise a twentieth of the range. Content 500 in a
    // viewport of 100 gives a range of 400 and a step of 20, so dz = 1 moves position 50 to 30.
    // The 1 covers a range so tiny that the division yields zero.
    double step = sb->wheel_step > 0 ? sb->wheel_step : range / 20 > 0 ? range / 20 : 1;
    sb->scroll_pos = std::clamp(sb->scroll_pos - dz * step, 0.0, range);
    ctx->dirty = 1;
    if (sb->on_scroll) sb->on_scroll(wd->id, sb->scroll_pos, sb->user_data);
    return 1;
}

int wheel(N_GUI_CTX *ctx, int dz, float px, float py, float vx, float vy) {
    // An open list takes the wheel wherever the pointer is, ahead of every window.
    if (ctx->open_combobox_id >= 0 || ctx->open_dropmenu_id >= 0) {
        int id = ctx->open_combobox_id >= 0 ? ctx->open_combobox_id : ctx->open_dropmenu_id;
        N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
        if (wd && wd->data) {
            // The sign is turned round: a positive dz, rolling up, steps towards earlier rows.
            _list_panel_highlight_step(ctx, wd, -dz);
            return 1;
        }
    }
    N_GUI_WINDOW *win = _window_at(ctx, px, py);
    if (win && !(win->state & N_GUI_WIN_MINIMISED)) {
        float ox, oy;
        _window_content_origin(win, &ox, &oy);
        // Widgets under the pointer are asked in list order until one uses the wheel. One that
        // returns 0, having nothing to scroll, passes it on to the next and finally to the window.
        list_foreach(node, win->widgets) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
            if (!wd->visible || !wd->enabled || !wd->data || !inside(px, py, ox + wd->x, oy + wd->y, wd->w, wd->h))
                continue;
            if (_event_widget_wheel(ctx, win, wd, dz, px, py, ox, oy)) return 1;
        }
        N_GUI_WIDGET *bar = _get_widget_typed(ctx, win->wheel_scrollbar, N_GUI_TYPE_SCROLLBAR);
        /* outside its area the wheel is the window's own */
        const bool in_area = !(win->wheel_area_w > 0 && win->wheel_area_h > 0) ||
                             inside(px, py, ox + win->wheel_area_x, oy + win->wheel_area_y, win->wheel_area_w,
                                    win->wheel_area_h);
        if (bar && bar->visible && bar->enabled && in_area) scrollbar_wheel(ctx, bar, dz);
        else if (win->flags & N_GUI_WIN_SCROLLABLE) {
            WinBars b = window_bars(ctx, win);
            // The upper bound is kept at 0 or more, because std::clamp needs ordered bounds and
            // the content may be smaller than the view. Content of 500 in a view of 180 scrolls
            // from 0 to 320.
            win->scroll_y = std::clamp(win->scroll_y - dz * ctx->style.scroll_step, 0.0f,
                                       std::max(0.0f, win->content_h - b.view_h));
            ctx->dirty = 1;
        }
        // A window uses up the wheel even when nothing in it moved, so the canvas behind it does
        // not scroll instead.
        return 1;
    }
    // The same goes for a minimised window.
    if (win) return 1;
    (void)vx;
    (void)vy;
    // The canvas scroll belongs to the main display; a detached window's display has none.
    if (ctx->pass_display) return 0;
    CanvasBars cb = canvas_bars(ctx);
    if (cb.v || cb.h) {
        ctx->global_scroll_y = std::clamp(ctx->global_scroll_y - dz * ctx->style.global_scroll_step, 0.0f,
                                          std::max(0.0f, ctx->gui_bounds_h - cb.view_h));
        ctx->dirty = 1;
        return 1;
    }
    return 0;
}

/* ---- double click ---- */

void double_click(N_GUI_CTX *ctx) {
    // Runs after the press has been routed, so the widget under the pointer has already set its
    // pressed bit, selection anchor or pending link. The branches below rely on that and undo part
    // of it.
    int hit = n_gui_hovered_widget(ctx);
    double now = _n_gui_now();
    int dx = ctx->mouse_x - ctx->click_x, dy = ctx->mouse_y - ctx->click_y;
    int r = ctx->double_click_radius;
    // The second press must meet the same widget, in time and close to the first. With a radius of
    // 4, an offset of 3 and 2 passes, since 9 + 4 = 13 is at most 16. An interval of zero or less
    // turns double clicks off.
    if (hit >= 0 && hit == ctx->click_widget_id && ctx->double_click_time > 0 &&
        now - ctx->click_time <= ctx->double_click_time + CLOCK_SLACK && dx * dx + dy * dy <= r * r) {
        ctx->double_clicked_widget_id = hit;
        // Forgetting the first click makes a third one start a new pair instead of counting as
        // another double click.
        ctx->click_widget_id = -1;
        N_GUI_WIDGET *wd = n_gui_get_widget(ctx, hit);
        if (wd && wd->type == N_GUI_TYPE_MARKDOWNVIEW && wd->data) {
            auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
            // The pending link is dropped, so the release after a double click selects a word
            // without also following the link.
            free(mv->press_link);
            mv->press_link = nullptr;
            n_gui_markdownview_select_word(ctx, hit, mv->sel_anchor);
            _ngui_publish_primary_selection(ctx);
        } else if (wd && wd->type == N_GUI_TYPE_SLIDER && wd->data) {
            auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
            if (sd->has_default) {
                n_gui_slider_set_value(ctx, hit, sd->default_value);
                // Without this, the next motion or the release would treat the slider as still
                // held and could move it off the default again.
                wd->state &= ~N_GUI_STATE_PRESSED;
                if (sd->on_change) sd->on_change(hit, sd->value, sd->user_data);
            }
        }
        return;
    }
    // Any other press is remembered as a possible first click. A press on no widget stores -1,
    // which cannot pair up later.
    ctx->click_widget_id = hit;
    ctx->click_time = now;
    ctx->click_x = ctx->mouse_x;
    ctx->click_y = ctx->mouse_y;
}

/* ---- the pointer ---- */

/* Whether a widget of a see-through window takes the pointer's buttons:
 * everything but what only shows (a label without a link, an image, a
 * progress bar, a custom widget that asked for no mouse events). */
bool answers_pointer(const N_GUI_WIDGET *wd) {
    // The data test comes first because the cases below read through wd->data.
    if (!wd->visible || !wd->enabled || !wd->data) return false;
    switch (wd->type) {
        case N_GUI_TYPE_IMAGE:
        case N_GUI_TYPE_PROGRESSBAR: return false;
        case N_GUI_TYPE_LABEL: return static_cast<const N_GUI_LABEL_DATA *>(wd->data)->link[0] != '\0';
        case N_GUI_TYPE_CUSTOM: return static_cast<const N_GUI_CUSTOM_DATA *>(wd->data)->on_mouse != nullptr;
        default: return true;
    }
}

/* The window a button press or release at (cx, cy) is for: as _window_at,
 * passing over a see-through window (N_GUI_WIN_SEE_THROUGH) where no widget
 * that answers the pointer lies under the point. NULL for none. */
N_GUI_WINDOW *window_for_button(N_GUI_CTX *ctx, float cx, float cy) {
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!(win->state & N_GUI_WIN_OPEN) || win->native != ctx->pass_display) continue;
        // A minimised window is just its title bar, so the area it used to cover lets the button
        // through.
        float h = (win->state & N_GUI_WIN_MINIMISED) ? _titlebar_height(win) : win->h;
        if (!(cx >= win->x && cx < win->x + win->w && cy >= win->y && cy < win->y + h)) continue;
        // An ordinary window takes the press over its whole area. A minimised one does too, even
        // when see-through, so its title bar can still be used.
        if (!(win->flags & N_GUI_WIN_SEE_THROUGH) || (win->state & N_GUI_WIN_MINIMISED)) return win;
        float ox, oy;
        _window_content_origin(win, &ox, &oy);
        // The order does not matter here: one widget that answers is enough to claim the press,
        // and widget_at picks the right one later.
        list_foreach(wn, win->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(wn->ptr);
            if (answers_pointer(wd) && cx >= ox + wd->x && cx < ox + wd->x + wd->w && cy >= oy + wd->y &&
                cy < oy + wd->y + wd->h)
                return win;
        }
    }
    return nullptr;
}

int pointer_event(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    unsigned type = ev->type;
    bool down = type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, up = type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    bool motion = type == ALLEGRO_EVENT_MOUSE_AXES;
    if (type == ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY || type == ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY) return 0;
    if (down && ev->mouse.button == 1) {
        // The old state is kept so that the press flag below stands for a change from up to down.
        // A second down event without an up between them is not a new press.
        ctx->mouse_b1_prev = ctx->mouse_b1;
        ctx->mouse_b1 = 1;
        ctx->tooltip_widget_id = -1;
    }
    // Button 3 is the middle button. It pastes into the text area that has the focus, wherever the
    // pointer is.
    if (down && ev->mouse.button == 3 && ctx->focused_widget_id >= 0) {
        N_GUI_WIDGET *fw = _get_widget_typed(ctx, ctx->focused_widget_id, N_GUI_TYPE_TEXTAREA);
        if (fw && fw->data) _textarea_paste_clip(ctx, fw, 1);
    }
    if (up && ev->mouse.button == 1) {
        ctx->mouse_b1_prev = ctx->mouse_b1;
        ctx->mouse_b1 = 0;
        // The dragged widget may be gone or there may have been no drag, hence the null test. The
        // drag flags are cleared here for each type that keeps its own.
        N_GUI_WIDGET *dw = n_gui_get_widget(ctx, ctx->scrollbar_drag_widget_id);
        if (dw) {
            dw->state &= ~N_GUI_STATE_DRAGGING;
            if (dw->data && dw->type == N_GUI_TYPE_LISTBOX)
                static_cast<N_GUI_LISTBOX_DATA *>(dw->data)->h_scroll_dragging = 0;
            if (dw->data && dw->type == N_GUI_TYPE_SYNTAXVIEW)
                static_cast<N_GUI_SYNTAXVIEW_DATA *>(dw->data)->h_scroll_dragging = 0;
            if (dw->data && dw->type == N_GUI_TYPE_DATAGRID) {
                auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(dw->data);
                dg->h_scroll_dragging = 0;
                // A change of column width is reported once, at the end of the drag, and not for
                // each step. The column is reset first, so the callback sees the drag as finished.
                if (dg->col_resize_col >= 0) {
                    dg->col_resize_col = -1;
                    if (dg->on_columns_changed) dg->on_columns_changed(dw->id, dg->user_data);
                }
            }
        }
        ctx->scrollbar_drag_widget_id = -1;
    }
    ctx->mouse_x = ev->mouse.x;
    ctx->mouse_y = ev->mouse.y;
    // A warp updates the stored position and does nothing more, so moving the pointer by program
    // causes neither hover nor drag.
    if (type == ALLEGRO_EVENT_MOUSE_WARPED) return 0;
    bool press = down && ev->mouse.button == 1 && ctx->mouse_b1 && !ctx->mouse_b1_prev;
    bool release = up && ev->mouse.button == 1 && !ctx->mouse_b1 && ctx->mouse_b1_prev;
    bool right_press = down && ev->mouse.button == 2;

    // On the main display px and py become canvas coordinates, as used by windows, while vx and vy
    // leave out the canvas scroll, as needed by the canvas bars. On a detached display all four
    // stay as the event gave them.
    float px = (float)ev->mouse.x, py = (float)ev->mouse.y, vx = px, vy = py;
    if (!ctx->pass_display) {
        n_gui_screen_to_virtual(ctx, px, py, &vx, &vy);
        n_gui_display_to_canvas(ctx, px, py, &px, &py);
    }

    if (motion && !ctx->mouse_b1) {
        N_GUI_WINDOW *over = _window_at(ctx, px, py);
        // Motion over a window may change a highlight, so it asks for a redraw. prev_over_win
        // gives one more after the pointer leaves, to remove the last highlight; motion over bare
        // canvas then costs nothing.
        if (over) {
            ctx->dirty = 1;
            ctx->prev_over_win = 1;
        } else {
            if (ctx->prev_over_win) ctx->dirty = 1;
            ctx->prev_over_win = 0;
            if (ev->mouse.dz) ctx->dirty = 1;
        }
        arm_tooltip(ctx, over ? tooltip_widget_at(ctx, px, py) : -1);
        update_cursor(ctx, over, px, py);
    } else if (motion) {
        ctx->dirty = 1;
        ctx->tooltip_widget_id = -1;
    }

    /* A widget's own bar, divider, column edge or panel being dragged. */
    if (ctx->scrollbar_drag_widget_id >= 0 && ctx->mouse_b1 && (motion || down)) {
        N_GUI_WIDGET *dw = n_gui_get_widget(ctx, ctx->scrollbar_drag_widget_id);
        N_GUI_WINDOW *dwin = dw ? _window_of_widget(ctx, dw->id) : nullptr;
        if (dw && dwin && dw->data) {
            dw->state |= N_GUI_STATE_DRAGGING;
            float ox, oy;
            _window_content_origin(dwin, &ox, &oy);
            _event_widget_bar_drag(ctx, dwin, dw, px, py, ox, oy);
            ctx->dirty = 1;
        }
        // A widget drag uses up the event even if the widget has vanished meanwhile, so the motion
        // does not start anything else before the button goes up.
        return 1;
    }

    if (!ctx->pass_display) {
        CanvasBars cb = canvas_bars(ctx);
        // Once a canvas bar is grabbed, pointer events from here on go to it and no window sees
        // them, even when the pointer leaves the bar. Any button going up ends the drag.
        if (ctx->global_vscroll_drag || ctx->global_hscroll_drag) {
            if (up) ctx->global_vscroll_drag = ctx->global_hscroll_drag = 0;
            else if (ctx->mouse_b1 && (motion || down)) canvas_bar_drag(ctx, cb, vx, vy);
            return 1;
        }
        // The canvas bars are tested before pop-ups and windows, so a window lying under a bar
        // cannot take the press.
        if (press && cb.v && inside(vx, vy, cb.W - cb.S, 0, cb.S, cb.view_h)) {
            ctx->global_vscroll_drag = 1;
            canvas_bar_drag(ctx, cb, vx, vy);
            return 1;
        }
        if (press && cb.h && inside(vx, vy, 0, cb.H - cb.S, cb.view_w, cb.S)) {
            ctx->global_hscroll_drag = 1;
            canvas_bar_drag(ctx, cb, vx, vy);
            return 1;
        }
    }

    /* Open pop-ups come before the windows under them. */
    if (ctx->open_suggest_id >= 0 && (press || motion)) {
        if (suggest_popup(ctx, ev, press, px, py) == 1) return 1;
    }
    // Wheel motion is left out, since wheel() moves the highlight of an open list itself.
    if (ctx->open_combobox_id >= 0 && (press || motion) && !(motion && ev->mouse.dz)) {
        if (list_popup(ctx, N_GUI_TYPE_COMBOBOX, ev, press, px, py) == 1) return 1;
    }
    if (ctx->open_dropmenu_id >= 0 && (press || motion) && !(motion && ev->mouse.dz)) {
        if (list_popup(ctx, N_GUI_TYPE_DROPMENU, ev, press, px, py) == 1) return 1;
    }

    reset_hover(ctx);
    int consumed = 0;
    N_GUI_WINDOW *op = window_in_operation(ctx);
    /* a press or release on a frame that only shows goes on to what lies
     * below it (N_GUI_WIN_SEE_THROUGH) */
    N_GUI_WINDOW *win = op ? op : (down || up) ? window_for_button(ctx, px, py) : _window_at(ctx, px, py);
    // A left press drops the focus before the press is routed, so the widget that takes it can
    // claim the focus afresh. A right press over a window keeps the focus; one on bare canvas
    // drops it.
    if (press || right_press) {
        if (win && press) n_gui_raise_window(ctx, win->id);
        if (press || !win) {
            N_GUI_WIDGET *fw = n_gui_get_widget(ctx, ctx->focused_widget_id);
            if (fw) fw->state &= ~N_GUI_STATE_FOCUSED;
            if (press || !win) ctx->focused_widget_id = -1;
        }
    }
    if (motion && ev->mouse.dz && !ctx->mouse_b1) {
        // A wheel turn during a window operation is swallowed, so the content does not scroll
        // while the window moves.
        if (op) return 1;
        return wheel(ctx, ev->mouse.dz, px, py, vx, vy);
    }
    if (win) {
        consumed = 1;
        route_in_window(ctx, win, ev, press, right_press, release, px, py);
    }
    if (ctx->mouse_b1) {
        // Looked up again, because the routing above may have just started an operation.
        N_GUI_WINDOW *running = window_in_operation(ctx);
        // The press that starts an operation is skipped, since no travel has happened yet; later
        // motion moves the window.
        if (running && (motion || down) && !press) window_operation(ctx, running, px, py);
        if (running) consumed = 1;
        if (motion) follow_pressed(ctx, px, py);
    }
    if (release) {
        // Operations are ended before release_pressed runs the application's callbacks, so these
        // find no window still marked as dragged or resized.
        list_foreach(node, ctx->windows) {
            N_GUI_WINDOW *w = static_cast<N_GUI_WINDOW *>(node->ptr);
            if (on_display(ctx, w) && (w->state & WIN_OPS)) {
                end_window_operation(ctx, w);
                consumed = 1;
            }
        }
        release_pressed(ctx, px, py);
    }
    if (press) double_click(ctx);
    return consumed;
}

}  // namespace

/* ---- shared helpers ---- */

float _ngui_line_h(const ALLEGRO_FONT *font) {
    // At least 1, so row heights built on it can serve as divisors; 16 stands in when there is no
    // font.
    return font ? std::max(1.0f, (float)al_get_font_line_height(font)) : 16.0f;
}

// The origin is where content position (0, 0) falls, and scrolling moves it up and left. A window
// at y = 100 with a title bar of 20 and scroll_y = 30 has its origin at 90, so a widget at y = 50
// appears at 140.
void _window_content_origin(const N_GUI_WINDOW *win, float *ox, float *oy) {
    *ox = win->x - win->scroll_x;
    *oy = win->y + _titlebar_height(win) - win->scroll_y;
}

float _scrollbar_calc_scroll(float viewport, float content, float pointer, float track_start, float track_len,
                             float thumb_min) {
    // Content that fits, or a track without length, gives position 0.
    if (!(content > viewport) || !(track_len > 0)) return 0;
    // The thumb takes the visible share of the track but not less than the minimum, so it can
    // still be grabbed in very long content.
    float thumb = std::max(thumb_min, std::min(1.0f, viewport / content) * track_len);
    // A thumb as long as the track has no room to move, and the division below would be by zero.
    if (!(track_len - thumb > 0)) return 0;
    // The thumb is centred on the pointer. With viewport 200, content 1000, track 200 and minimum
    // 20 the thumb is 40; a pointer 120 into the track gives (120 - 20) / 160 = 0.625, so the
    // result is 0.625 * 800 = 500.
    float t = std::clamp((pointer - track_start - thumb / 2) / (track_len - thumb), 0.0f, 1.0f);
    return t * (content - viewport);
}

/* ---- the entry ---- */

int n_gui_process_event(N_GUI_CTX *ctx, ALLEGRO_EVENT event) {
    __n_assert(ctx, return 0);
    const ALLEGRO_EVENT *ev = &event;
    // Cleared at the start of each event, so the application has to read a double click before it
    // passes in the next event.
    ctx->double_clicked_widget_id = -1;
    ctx->pass_display = nullptr;
    ALLEGRO_DISPLAY *d = event_display(ev);
    N_GUI_WINDOW *detached = detached_of(ctx, d);
    // From here the whole pass is limited to windows on this display; for an event of the main
    // display it stays null.
    if (detached) ctx->pass_display = d;
    if (d) ctx->active_display = d;
    // These events always call for a redraw. Plain motion is not listed, because pointer_event
    // decides for itself whether anything could have changed.
    switch (ev->type) {
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        case ALLEGRO_EVENT_MOUSE_WARPED:
        case ALLEGRO_EVENT_DISPLAY_EXPOSE:
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
        case ALLEGRO_EVENT_DISPLAY_SWITCH_IN:
        case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING: ctx->dirty = 1; break;
        default: break;
    }
    if (is_key_event(ev->type)) return _event_key(ctx, ev);
    // Handled before the native display events, so a detached window that loses the focus drops
    // its drags in the same way as the main display.
    if (ev->type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT) {
        switch_out(ctx);
        return 0;
    }
    // Display events of a detached window are used up by the toolkit. Those of the main display
    // return 0, which leaves them to the application.
    if (detached && is_display_event(ev->type)) {
        _native_display_event(ctx, ev);
        return 1;
    }
    if (is_mouse_event(ev->type)) return pointer_event(ctx, ev);
    return 0;
}
