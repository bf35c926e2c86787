/* Detached windows: a window moved from the canvas into a native display of
 * its own and back, closing and reopening it, minimising, maximising and
 * dragging a frameless one, its display's events, and the per-frame drawing
 * of every native display. All displays share the context's event queue. */
#include <limits.h>
#include <math.h>

#include "n_gui_draw_private.h"
#include "n_gui_private.h"

namespace {

// Turns a float size into a pixel count that a display can have: 239.5 gives 240, while 0.3 or a
// negative size gives 1.
int round_min1(float v) {
    int r = static_cast<int>(lroundf(v));
    return r < 1 ? 1 : r;
}

bool platform_set_flag(ALLEGRO_DISPLAY *display, int flag, bool onoff) {
    return al_set_display_flag(display, flag, onoff);
}
// _native_maximize sets the maximised flag through this pointer, which n_gui_set_display_flag_fn
// can replace. It is one setting shared by all contexts.
N_GUI_DISPLAY_FLAG_FN g_set_flag = platform_set_flag;

// Records the widgets' places as fractions of the window, which _native_display_event multiplies
// by the new size when 0x2 is set. win->w and win->h must already hold the size to measure
// against.
void capture_widgets(N_GUI_WINDOW *win) {
    list_foreach(node, win->widgets) _widget_capture_norm(static_cast<N_GUI_WIDGET *>(node->ptr), win);
}

/* Back to the saved canvas rectangle and flags. */
void restore_saved(N_GUI_WINDOW *win) {
    win->flags = win->saved_flags;
    win->x = win->saved_x;
    win->y = win->saved_y;
    win->w = win->saved_w;
    win->h = win->saved_h;
}

N_GUI_WINDOW *window_of_display(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    // Windows on the canvas have a null native, so without this check a null display would match
    // the first of them.
    if (!display) return nullptr;
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->native == display) return win;
    }
    return nullptr;
}

}  // namespace

void n_gui_set_display_flag_fn(N_GUI_DISPLAY_FLAG_FN fn) { g_set_flag = fn ? fn : platform_set_flag; }

// Gives up the display but leaves the window's rectangle and flags as they were while detached; a
// caller that keeps using the window runs restore_saved afterwards. The position is read while the
// display still exists, for the next detachment.
void _native_release(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    ALLEGRO_DISPLAY *d = win->native;
    if (!d) return;
    int px = 0, py = 0;
    al_get_window_position(d, &px, &py);
    win->native_pos_x = px;
    win->native_pos_y = py;
    win->native_w = static_cast<float>(al_get_display_width(d));
    win->native_h = static_cast<float>(al_get_display_height(d));
    // native, active_display and pass_display are cleared before the display is destroyed, so none
    // of them is left pointing at it.
    win->native = nullptr;
    win->native_close_pending = 0;
    win->native_halted = 0;
    if (ctx->active_display == d) ctx->active_display = nullptr;
    if (ctx->pass_display == d) ctx->pass_display = nullptr;
    // Unregistering also removes this display's events still waiting in the queue, so none turns
    // up later with a dead source.
    if (ctx->event_queue) al_unregister_event_source(ctx->event_queue, al_get_display_event_source(d));
    al_destroy_display(d);
    // Destroying the display may have taken the current target with it, so drawing returns to the
    // main display if one is set.
    if (ctx->display) al_set_target_backbuffer(ctx->display);
}

// In detach_flags, 0x1 makes the display resizable, 0x2 scales the widgets with it, and 0x4 makes
// it frameless and resizable. Returns 0 on success, also for a window already detached, whose
// flags are then only stored, and -1 on failure.
int n_gui_window_detach(N_GUI_CTX *ctx, int window_id, int detach_flags) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_detach: NULL context");
        return -1;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        n_log(LOG_ERR, "n_gui_window_detach: no window with id %d", window_id);
        return -1;
    }
    if (win->native) {
        win->detach_flags = detach_flags;
        return 0;
    }
    if (!ctx->event_queue) {
        n_log(LOG_ERR, "n_gui_window_detach: no event queue set, call n_gui_set_event_queue first");
        return -1;
    }
    // own_bar means the full window height goes into the display, because the window draws its own
    // bar or has none. Otherwise the platform's frame replaces the bar: a 300 by 200 window with a
    // bar of 24 opens as 300 by 176.
    bool own_bar = (detach_flags & 0x4) || (win->flags & N_GUI_WIN_FRAMELESS);
    int w, h;
    if (win->native_w > 0 && win->native_h > 0) {
        w = round_min1(win->native_w);
        h = round_min1(win->native_h);
    } else {
        w = round_min1(win->w);
        float hh = own_bar ? win->h : win->h - win->titlebar_h;
        // A window no taller than its bar would be left without content, so its full height is
        // used.
        if (hh < 1) hh = win->h;
        h = round_min1(hh);
    }
    // INT_MIN marks a position not known yet; zero and negative positions are valid on a desktop
    // with several monitors.
    bool pos_known = win->native_pos_x != INT_MIN && win->native_pos_y != INT_MIN;

    /* The application's new-display settings and target are put back
     * afterwards: detaching must not change how its own displays open. */
    int old_flags = al_get_new_display_flags();
    int old_x = 0, old_y = 0;
    al_get_new_window_position(&old_x, &old_y);
    ALLEGRO_BITMAP *old_target = al_get_target_bitmap();
    int flags = ALLEGRO_WINDOWED;
    if (detach_flags & 0x1) flags |= ALLEGRO_RESIZABLE;
    if (detach_flags & 0x4) flags |= ALLEGRO_RESIZABLE | ALLEGRO_FRAMELESS;
    al_set_new_display_flags(flags);
    if (win->title[0]) al_set_new_window_title(win->title);
    if (pos_known) al_set_new_window_position(win->native_pos_x, win->native_pos_y);
    ALLEGRO_DISPLAY *d = al_create_display(w, h);
    al_set_new_display_flags(old_flags);
    al_set_new_window_position(old_x, old_y);
    al_set_new_window_title("");
    // al_create_display makes the new backbuffer the target, so the old one is put back, after a
    // failure as well.
    al_set_target_bitmap(old_target);
    if (!d) {
        n_log(LOG_ERR, "n_gui_window_detach: al_create_display(%d, %d) failed for window %d", w, h, window_id);
        return -1;
    }
    const char *title = win->caption[0] ? win->caption : win->title;
    if (title[0]) al_set_window_title(d, title);
    if (pos_known) al_set_window_position(d, win->native_pos_x, win->native_pos_y);
    // 0x5 covers 0x1 and 0x4, the two resizable kinds. The minimum height loses the title bar just
    // as the height did above, and the zero maxima mean no upper limit.
    if (detach_flags & 0x5) {
        float mh = own_bar ? win->min_h : win->min_h - win->titlebar_h;
        al_set_window_constraints(d, round_min1(win->min_w), round_min1(mh), 0, 0);
        al_apply_window_constraints(d, true);
    }
    al_register_event_source(ctx->event_queue, al_get_display_event_source(d));

    win->native = d;
    win->detach_flags = detach_flags;
    // Flags and rectangle must be saved before the lines below overwrite them, since restore_saved
    // is the way back to the canvas.
    win->saved_flags = win->flags;
    win->want_native = 1;
    win->native_close_pending = 0;
    win->native_halted = 0;
    win->saved_x = win->x;
    win->saved_y = win->y;
    win->saved_w = win->w;
    win->saved_h = win->h;
    /* Without 0x4 the platform's frame shows the title. */
    if (!(detach_flags & 0x4)) win->flags |= N_GUI_WIN_FRAMELESS;
    // Inside its display the window sits at the origin and fills it. The size is read back because
    // the platform may grant another than the one requested.
    win->x = win->y = 0;
    win->w = static_cast<float>(al_get_display_width(d));
    win->h = static_cast<float>(al_get_display_height(d));
    win->native_w = win->w;
    win->native_h = win->h;
    win->native_drag_anchored = 0;
    win->tb_buttons.hovered = win->tb_buttons.pressed = 0;
    win->state = N_GUI_WIN_OPEN;
    win->scroll_x = win->scroll_y = 0;
    capture_widgets(win);
    ctx->dirty = 1;
    n_log(LOG_DEBUG, "n_gui_window_detach: window %d ('%s') detached into a %dx%d native window", window_id,
          win->title, al_get_display_width(d), al_get_display_height(d));
    return 0;
}

int n_gui_window_attach(N_GUI_CTX *ctx, int window_id) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_attach: NULL context");
        return -1;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        n_log(LOG_ERR, "n_gui_window_attach: no window with id %d", window_id);
        return -1;
    }
    if (!win->native) {
        // The window is already on the canvas, but a pending wish to detach on the next opening is
        // still cancelled.
        win->want_native = 0;
        return 0;
    }
    _native_release(ctx, win);
    restore_saved(win);
    win->scroll_x = win->scroll_y = 0;
    win->want_native = 0;
    // The fractions are taken again, now against the canvas size; an empty window has no size to
    // measure against.
    if (win->w > 0 && win->h > 0) capture_widgets(win);
    ctx->dirty = 1;
    n_log(LOG_DEBUG, "n_gui_window_attach: window %d ('%s') is a pop-up again", window_id, win->title);
    return 0;
}

int n_gui_window_is_detached(N_GUI_CTX *ctx, int window_id) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_is_detached: NULL context");
        return 0;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && win->native ? 1 : 0;
}

ALLEGRO_DISPLAY *n_gui_window_get_display(N_GUI_CTX *ctx, int window_id) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_get_display: NULL context");
        return nullptr;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->native : nullptr;
}

int n_gui_window_from_display(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_from_display: NULL context");
        return -1;
    }
    N_GUI_WINDOW *win = window_of_display(ctx, display);
    return win ? win->id : -1;
}

int n_gui_count_detached(N_GUI_CTX *ctx) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_count_detached: NULL context");
        return 0;
    }
    int n = 0;
    list_foreach(node, ctx->windows) n += static_cast<N_GUI_WINDOW *>(node->ptr)->native ? 1 : 0;
    return n;
}

int n_gui_window_set_native_icons(N_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP **icons, int num_icons) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_set_native_icons: NULL context");
        return -1;
    }
    if (num_icons < 1 || !icons) {
        n_log(LOG_ERR, "n_gui_window_set_native_icons: num_icons must be >= 1");
        return -1;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->native) {
        n_log(LOG_ERR, "n_gui_window_set_native_icons: window %d is not detached", window_id);
        return -1;
    }
    if (num_icons == 1)
        al_set_display_icon(win->native, icons[0]);
    else
        al_set_display_icons(win->native, num_icons, icons);
    return 0;
}

// Hidden means that drawing is halted or that the platform has minimised the display.
// N_GUI_WIN_MINIMISED is a different state, in which a frameless display shrinks to its title bar
// and does not count as hidden.
int n_gui_window_native_is_hidden(N_GUI_CTX *ctx, int window_id) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_window_native_is_hidden: NULL context");
        return 0;
    }
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->native) return 0;
    if (win->native_halted) return 1;
    return (al_get_display_flags(win->native) & ALLEGRO_MINIMIZED) ? 1 : 0;
}

void _native_apply_minimised(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    (void)ctx;
    if (!win->native || !(win->detach_flags & 0x4)) return;
    bool mini = win->state & N_GUI_WIN_MINIMISED;
    bool resizable = al_get_display_flags(win->native) & ALLEGRO_RESIZABLE;
    // A minimised window shows only its title bar, or one pixel if it has none, since a display
    // cannot have height 0. win->h keeps the full height, which is how the old size comes back.
    int th;
    if (mini)
        th = (win->flags & N_GUI_WIN_FRAMELESS) ? 1 : round_min1(win->titlebar_h);
    else
        th = round_min1(win->h);
    // The order differs by direction. Before shrinking, the minimum height must drop to th or it
    // would block the resize; when growing, the normal minimum returns only after the display has
    // been resized.
    if (mini && resizable) {
        al_set_window_constraints(win->native, round_min1(win->min_w), th, 0, 0);
        al_apply_window_constraints(win->native, true);
    }
    int tw = round_min1(win->w);
    if (al_get_display_width(win->native) != tw || al_get_display_height(win->native) != th)
        al_resize_display(win->native, tw, th);
    if (!mini && resizable) {
        al_set_window_constraints(win->native, round_min1(win->min_w), round_min1(win->min_h), 0, 0);
        al_apply_window_constraints(win->native, true);
    }
}

// Toggles the maximised state. Returns 0 for anything but a detached 0x4 window, and 1 when
// handled, even if the window manager refused the flag and the size was set by hand.
int _native_maximize(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    if (!win->native || !(win->detach_flags & 0x4)) return 0;
    N_GUI_TB_BUTTONS &tb = win->tb_buttons;
    if (win->state & N_GUI_WIN_MAXIMISED) {
        if (!g_set_flag(win->native, ALLEGRO_MAXIMIZED, false)) {
            n_log(LOG_WARNING, "n_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d",
                  win->id);
            al_resize_display(win->native, round_min1(tb.restore_w), round_min1(tb.restore_h));
        }
        win->state &= ~N_GUI_WIN_MAXIMISED;
    } else {
        // The size is noted for the later restore, then a window that was minimised is brought
        // back to full height before it is maximised.
        win->state &= ~N_GUI_WIN_MINIMISED;
        tb.restore_x = win->x;
        tb.restore_y = win->y;
        tb.restore_w = win->w;
        tb.restore_h = win->h;
        _native_apply_minimised(ctx, win);
        if (!g_set_flag(win->native, ALLEGRO_MAXIMIZED, true)) {
            n_log(LOG_WARNING, "n_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d",
                  win->id);
            int px = 0, py = 0;
            al_get_window_position(win->native, &px, &py);
            ALLEGRO_MONITOR_INFO info = {0, 0, 0, 0};
            int found = -1, n = al_get_num_video_adapters();
            // Looks for the monitor that holds the display's top-left corner. The bounds are half
            // open: with monitors from 0 to 1920 and from 1920 to 3840, x 1920 belongs to the
            // second. If none matches, monitor 0 is used.
            for (int i = 0; i < n && found < 0; i++) {
                ALLEGRO_MONITOR_INFO m;
                if (al_get_monitor_info(i, &m) && px >= m.x1 && px < m.x2 && py >= m.y1 && py < m.y2) {
                    info = m;
                    found = i;
                }
            }
            if (found < 0) al_get_monitor_info(0, &info);
            al_set_window_position(win->native, info.x1, info.y1);
            al_resize_display(win->native, round_min1(static_cast<float>(info.x2 - info.x1)),
                              round_min1(static_cast<float>(info.y2 - info.y1)));
        }
        win->state |= N_GUI_WIN_MAXIMISED;
    }
    ctx->dirty = 1;
    return 1;
}

// Returns 1 only for these four event types, and only when the source is the display of a detached
// window; events from the application's own displays give 0.
int _native_display_event(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    if (!ctx || !ev) return 0;
    if (ev->type != ALLEGRO_EVENT_DISPLAY_CLOSE && ev->type != ALLEGRO_EVENT_DISPLAY_RESIZE &&
        ev->type != ALLEGRO_EVENT_DISPLAY_HALT_DRAWING && ev->type != ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING)
        return 0;
    ALLEGRO_DISPLAY *d = ev->display.source;
    N_GUI_WINDOW *win = window_of_display(ctx, d);
    if (!win) return 0;
    switch (ev->type) {
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            if (win->tb_buttons.on_close) {
                win->tb_buttons.on_close(win->id, win->tb_buttons.on_close_user_data);
                /* The callback may have closed, attached or kept it. */
                if (win->native == d && (win->state & N_GUI_WIN_OPEN)) {
                    win->state &= ~N_GUI_WIN_OPEN;
                    win->native_close_pending = 1;
                }
            } else {
                // The display is only marked here. n_gui_draw_detached destroys it on its next
                // run, so the event's source stays valid while the event is handled.
                win->state &= ~N_GUI_WIN_OPEN;
                win->native_close_pending = 1;
            }
            break;
        case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
            // The flag goes up before the halt is acknowledged and comes down after the resume is,
            // so n_gui_draw_detached skips the window for as long as drawing is forbidden.
            win->native_halted = 1;
            al_acknowledge_drawing_halt(d);
            break;
        case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
            al_acknowledge_drawing_resume(d);
            win->native_halted = 0;
            break;
        case ALLEGRO_EVENT_DISPLAY_RESIZE: {
            // The acknowledgement must come first: it makes the display's new size available to
            // the two calls below.
            al_acknowledge_resize(d);
            float nw = static_cast<float>(al_get_display_width(d));
            float nh = static_cast<float>(al_get_display_height(d));
            // A display shrunk to its title bar reports that small height, so only the width is
            // taken; _native_apply_minimised needs the full win->h to grow back.
            if ((win->state & N_GUI_WIN_MINIMISED) && (win->detach_flags & 0x4)) {
                win->w = win->native_w = nw;
            } else if (nw > 0 && nh > 0) {
                // Places come from the stored fractions, not from the previous size, so repeated
                // resizing adds no drift: a norm_x of 0.25 gives 200 at width 800 and 100 at width
                // 400.
                if ((win->detach_flags & 0x2) && win->w > 0 && win->h > 0) {
                    list_foreach(node, win->widgets) {
                        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
                        wd->x = wd->norm_x * nw;
                        wd->y = wd->norm_y * nh;
                        wd->w = wd->norm_w * nw;
                        wd->h = wd->norm_h * nh;
                    }
                }
                win->w = win->native_w = nw;
                win->h = win->native_h = nh;
            }
            break;
        }
    }
    ctx->dirty = 1;
    return 1;
}

void _native_drag_begin(N_GUI_WINDOW *win) {
    if (!win->native || !(win->detach_flags & 0x4)) return;
    // Cleared first, so a failed cursor query leaves no old anchor behind and _native_drag_move
    // does nothing.
    win->native_drag_anchored = 0;
    int cx = 0, cy = 0, wx = 0, wy = 0;
    al_get_window_position(win->native, &wx, &wy);
    if (!al_get_mouse_cursor_position(&cx, &cy)) return;
    win->native_drag_cx = cx;
    win->native_drag_cy = cy;
    win->native_drag_wx = wx;
    win->native_drag_wy = wy;
    win->native_drag_anchored = 1;
}

void _native_drag_move(N_GUI_WINDOW *win) {
    if (!win->native || !(win->detach_flags & 0x4) || !win->native_drag_anchored) return;
    int cx = 0, cy = 0;
    if (!al_get_mouse_cursor_position(&cx, &cy)) return;
    // Measured in screen coordinates from the anchor: with the window at 300, a cursor going from
    // 500 to 530 puts it at 330. Coordinates relative to the window would shift as the window
    // itself moves.
    int nx = win->native_drag_wx + (cx - win->native_drag_cx);
    int ny = win->native_drag_wy + (cy - win->native_drag_cy);
    int ox = 0, oy = 0;
    al_get_window_position(win->native, &ox, &oy);
    if (nx != ox || ny != oy) al_set_window_position(win->native, nx, ny);
}

void _native_release_all(N_GUI_CTX *ctx) {
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (win->native) _native_release(ctx, win);
    }
}

void n_gui_draw_detached(N_GUI_CTX *ctx) {
    if (!ctx) {
        n_log(LOG_DEBUG, "n_gui_draw_detached: NULL context");
        return;
    }
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    /* Closed windows give their display back first; want_native stays so
     * that opening the window again detaches it. */
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!win->native || !win->native_close_pending) continue;
        // The caller's target is put back at the end, unless it is the backbuffer of a display
        // released here; then the main display takes its place.
        if (target && al_get_backbuffer(win->native) == target) target = nullptr;
        _native_release(ctx, win);
        restore_saved(win);
    }
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!win->native || !(win->state & N_GUI_WIN_OPEN) || win->native_halted) continue;
        if (al_get_display_flags(win->native) & ALLEGRO_MINIMIZED) continue;
        al_set_target_backbuffer(win->native);
        ALLEGRO_TRANSFORM saved, id;
        // Allegro keeps the transform with the target bitmap, so it is saved only after the target
        // has been switched and put back before the next switch.
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&id);
        al_use_transform(&id);
        al_clear_to_color(win->theme.bg_normal);
        ctx->pass_display = win->native;
        if (win->autofit_flags) n_gui_window_apply_autofit(ctx, win->id);
        _draw_window(ctx, win, ctx->default_font, &ctx->style);
        if (win->on_content_draw && !(win->state & N_GUI_WIN_MINIMISED))
            win->on_content_draw(win->id, win->on_content_draw_data);
        _draw_popups(ctx);
        if (n_gui_tooltip_pending(ctx) == 2) _draw_tooltip(ctx);
        ctx->pass_display = nullptr;
        al_use_transform(&saved);
        // Flips the display of the current target, which is this window's own, so each drawn
        // window is presented separately.
        al_flip_display();
    }
    if (target) al_set_target_bitmap(target);
    else if (ctx->display) al_set_target_backbuffer(ctx->display);
}

// Drops the anchor even if the display has gone in the meantime; otherwise the final position is
// kept so that the next detachment opens there.
void _native_drag_end(N_GUI_WINDOW *win) {
    win->native_drag_anchored = 0;
    if (!win->native) return;
    int px = 0, py = 0;
    al_get_window_position(win->native, &px, &py);
    win->native_pos_x = px;
    win->native_pos_y = py;
}
