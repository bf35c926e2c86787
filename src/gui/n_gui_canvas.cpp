/* How the GUI canvas follows the display: the told display size, a virtual
 * canvas scaled uniformly and letterboxed (with the one mapping from display
 * points back to the canvas), the adaptive mode that re-places windows from
 * their normalised rectangles, the DPI scale and the corner shape mode. */
#include "n_gui_private.h"

namespace {

/* The canvas never shrinks below this scale, however small the display. */
constexpr float MIN_GUI_SCALE = 0.01f;
/* Limits of a DPI scale set by hand, and of a measured one. */
constexpr float DPI_SET_MIN = 0.25f;
constexpr float DPI_SET_MAX = 8.0f;
// A measured scale under this lower limit is not raised to it but replaced by 1; see
// n_gui_detect_dpi_scale.
constexpr float DPI_DETECT_MIN = 0.5f;
constexpr float DPI_DETECT_MAX = 8.0f;

// Default source of the DPI sizes: the display's own width and height against the pixels of its
// backbuffer. When it returns FALSE the four outputs are left untouched.
int allegro_dpi_sizes(ALLEGRO_DISPLAY *display, int *lw, int *lh, int *pw, int *ph) {
    ALLEGRO_BITMAP *bb = al_get_backbuffer(display);
    if (!bb) return FALSE;
    *lw = al_get_display_width(display);
    *lh = al_get_display_height(display);
    *pw = al_get_bitmap_width(bb);
    *ph = al_get_bitmap_height(bb);
    return TRUE;
}

// One hook for the whole process, not one per context; null means allegro_dpi_sizes is used.
N_GUI_DPI_SIZES_FN g_dpi_sizes = nullptr;

/* Re-places or re-captures the widgets of a window of the new size w x h
 * along each axis. */
void place_widgets(N_GUI_WINDOW *win, int scale_x, int scale_y) {
    list_foreach(node, win->widgets) {
        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
        // A scaled axis computes pixels from the fractions; an unscaled one keeps the pixels and
        // computes the fractions. With the window now 400 wide, norm_x 0.25 gives x 100; unscaled,
        // x 100 stays and norm_x becomes 100 / 400 = 0.25 whatever it was before.
        if (scale_x) {
            wd->x = wd->norm_x * win->w;
            wd->w = wd->norm_w * win->w;
        } else if (win->w > 0) {
            // The width test above guards these divisions; a window without width keeps its old
            // fractions.
            wd->norm_x = wd->x / win->w;
            wd->norm_w = wd->w / win->w;
        }
        if (scale_y) {
            wd->y = wd->norm_y * win->h;
            wd->h = wd->norm_h * win->h;
        } else if (win->h > 0) {
            wd->norm_y = wd->y / win->h;
            wd->norm_h = wd->h / win->h;
        }
    }
}

}  // namespace

void n_gui_set_dpi_sizes(N_GUI_DPI_SIZES_FN fn) { g_dpi_sizes = fn; }

/* ---- display size and virtual canvas ---- */

void n_gui_update_transform(N_GUI_CTX *ctx) {
    __n_assert(ctx, return);
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->display_w > 0 && ctx->display_h > 0) {
        float sx = ctx->display_w / ctx->virtual_w, sy = ctx->display_h / ctx->virtual_h;
        // The smaller ratio makes the whole canvas fit, and the spare space is split evenly on
        // both sides. A canvas of 800x600 on a display of 1600x900 has ratios 2 and 1.5: the scale
        // is 1.5, the offsets are (1600 - 1200) / 2 = 200 and 0.
        float s = sx < sy ? sx : sy;
        if (s < MIN_GUI_SCALE) s = MIN_GUI_SCALE;
        ctx->gui_scale = s;
        ctx->gui_offset_x = (ctx->display_w - ctx->virtual_w * s) / 2;
        ctx->gui_offset_y = (ctx->display_h - ctx->virtual_h * s) / 2;
    } else {
        // Without a canvas or a known display size the mapping is the identity, so canvas and
        // display points are the same.
        ctx->gui_scale = 1;
        ctx->gui_offset_x = ctx->gui_offset_y = 0;
    }
    ctx->dirty = 1;
}

// The new size is stored before either branch because n_gui_update_transform reads it from the
// context. Adaptive mode re-places the windows; otherwise a virtual canvas, if there is one, gets
// a new scale and offsets.
void n_gui_set_display_size(N_GUI_CTX *ctx, float w, float h) {
    __n_assert(ctx, return);
    ctx->display_w = w;
    ctx->display_h = h;
    ctx->display_size_set = 1;
    if (ctx->resize_mode == N_GUI_RESIZE_ADAPTIVE)
        n_gui_apply_adaptive_resize(ctx, w, h);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        n_gui_update_transform(ctx);
    ctx->dirty = 1;
}

void n_gui_set_virtual_size(N_GUI_CTX *ctx, float w, float h) {
    __n_assert(ctx, return);
    // Only a mixed pair is refused, such as 800 by 0. Two sizes that are both zero or negative
    // pass, and turn the virtual canvas off.
    if ((w > 0) != (h > 0)) {
        n_log(LOG_ERR,
              "n_gui_set_virtual_size: both dimensions must be > 0 (got w=%.1f, h=%.1f); virtual "
              "canvas not changed",
              static_cast<double>(w), static_cast<double>(h));
        return;
    }
    ctx->virtual_w = w > 0 ? w : 0;
    ctx->virtual_h = h > 0 ? h : 0;
    n_gui_update_transform(ctx);
}

// Inverse of the letterbox mapping. With scale 1.5 and an x offset of 200, display x 500 becomes
// (500 - 200) / 1.5 = 200. A null context or no virtual canvas returns the point unchanged, and
// either output may be null.
void n_gui_screen_to_virtual(N_GUI_CTX *ctx, float x, float y, float *vx, float *vy) {
    float ox = x, oy = y;
    if (ctx && ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->gui_scale > 0) {
        ox = (x - ctx->gui_offset_x) / ctx->gui_scale;
        oy = (y - ctx->gui_offset_y) / ctx->gui_scale;
    }
    if (vx) *vx = ox;
    if (vy) *vy = oy;
}

void n_gui_display_to_canvas(N_GUI_CTX *ctx, float x, float y, float *cx, float *cy) {
    float vx, vy;
    n_gui_screen_to_virtual(ctx, x, y, &vx, &vy);
    if (ctx) {
        // The scroll is added after the scale has been undone, since it counts in canvas units.
        vx += ctx->global_scroll_x;
        vy += ctx->global_scroll_y;
    }
    if (cx) *cx = vx;
    if (cy) *cy = vy;
}

/* ---- adaptive mode ---- */

void _capture_window_norm(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    // Fractions are taken against the reference size once there is one, and against the current
    // display until then.
    float rw = ctx->ref_display_w > 0 ? ctx->ref_display_w : ctx->display_w;
    float rh = ctx->ref_display_h > 0 ? ctx->ref_display_h : ctx->display_h;
    // With no usable size the earlier fractions stay, rather than becoming infinite.
    if (!(rw > 0 && rh > 0)) return;
    win->norm_x = win->x / rw;
    win->norm_y = win->y / rh;
    win->norm_w = win->w / rw;
    win->norm_h = win->h / rh;
    // Widgets are captured only under the scaling policy, the one under which
    // n_gui_apply_adaptive_resize re-places them. The size test keeps their fractions from a
    // division by zero.
    if (win->resize_policy == N_GUI_POLICY_SCALE && win->w > 0 && win->h > 0) {
        list_foreach(node, win->widgets) _widget_capture_norm(static_cast<N_GUI_WIDGET *>(node->ptr), win);
    }
}

void n_gui_set_resize_mode(N_GUI_CTX *ctx, int mode) {
    __n_assert(ctx, return);
    ctx->resize_mode = mode;
    // Other modes are merely stored. Leaving adaptive mode does not bring back a virtual canvas
    // cleared on entry; n_gui_set_virtual_size has to be called again.
    if (mode != N_GUI_RESIZE_ADAPTIVE) return;
    /* Adaptive placement works in display pixels: no canvas in between. */
    ctx->virtual_w = ctx->virtual_h = 0;
    ctx->gui_scale = 1;
    ctx->gui_offset_x = ctx->gui_offset_y = 0;
    // The reference must be set before the loop, because _capture_window_norm divides by it.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    list_foreach(node, ctx->windows) _capture_window_norm(ctx, static_cast<N_GUI_WINDOW *>(node->ptr));
    ctx->dirty = 1;
}

int n_gui_get_resize_mode(N_GUI_CTX *ctx) {
    __n_assert(ctx, return 0);
    return ctx->resize_mode;
}

void n_gui_window_set_resize_policy(N_GUI_CTX *ctx, int window_id, int policy) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->resize_policy = policy;
    // Recaptures at once, since a window that now scales may hold widgets whose fractions were not
    // taken under its former policy.
    _capture_window_norm(ctx, win);
}

int n_gui_window_get_resize_policy(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return 0);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->resize_policy : 0;
}

void n_gui_window_update_normalized(N_GUI_CTX *ctx, int window_id) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Moves the reference to the present display size, then captures this window against it. The
    // other windows keep valid fractions, because placement multiplies them by the new size alone
    // and does not read the reference.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    _capture_window_norm(ctx, win);
}

void n_gui_apply_adaptive_resize(N_GUI_CTX *ctx, float w, float h) {
    __n_assert(ctx, return);
    if (!(w > 0 && h > 0)) return;
    /* Always from the normalised rectangles against the fixed reference, so
     * repeated resizes do not pile up rounding. */
    list_foreach(node, ctx->windows) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        // Native windows keep their rectangle; they are not placed on this canvas size.
        if (win->native) continue;
        // A following window moves but keeps its size. One at x 100 on a display 800 wide has
        // norm_x 0.125 and lands at x 200 when the width becomes 1600.
        if (win->resize_policy == N_GUI_POLICY_FOLLOW) {
            win->x = win->norm_x * w;
            win->y = win->norm_y * h;
        } else if (win->resize_policy == N_GUI_POLICY_SCALE) {
            win->x = win->norm_x * w;
            win->y = win->norm_y * h;
            win->w = win->norm_w * w;
            win->h = win->norm_h * h;
            // Only framed windows are held to their minimum size. The clamp leaves the fractions
            // alone, so the window grows back to its share when the display does.
            if (!(win->flags & N_GUI_WIN_FRAMELESS)) {
                if (win->w < win->min_w) win->w = win->min_w;
                if (win->h < win->min_h) win->h = win->min_h;
            }
            // Widgets are placed after the clamp and from the final window size, so they fill the
            // window as it really is.
            list_foreach(wnode, win->widgets) {
                N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(wnode->ptr);
                wd->x = wd->norm_x * win->w;
                wd->y = wd->norm_y * win->h;
                wd->w = wd->norm_w * win->w;
                wd->h = wd->norm_h * win->h;
            }
        }
    }
    ctx->dirty = 1;
}

// Sets a window's rectangle directly. For each axis a non-zero flag stretches the widgets with the
// window, while zero keeps their pixels and refreshes their fractions instead.
void n_gui_window_set_rect_axes(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                                int scale_x, int scale_y) {
    __n_assert(ctx, return);
    N_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->x = x;
    win->y = y;
    // At least one pixel each way, which also keeps the divisions in place_widgets away from zero.
    win->w = w >= 1 ? w : 1;
    win->h = h >= 1 ? h : 1;
    place_widgets(win, scale_x, scale_y);
    // Refreshes the window's fractions too, so that the next adaptive resize starts from this
    // rectangle and not from the former one.
    if (ctx->display_w > 0 && ctx->display_h > 0) {
        win->norm_x = win->x / ctx->display_w;
        win->norm_y = win->y / ctx->display_h;
        win->norm_w = win->w / ctx->display_w;
        win->norm_h = win->h / ctx->display_h;
    }
    ctx->dirty = 1;
}

void n_gui_window_set_rect(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    n_gui_window_set_rect_axes(ctx, window_id, x, y, w, h, 1, 1);
}

/* ---- shape mode and DPI ---- */

void n_gui_set_shape_mode(N_GUI_CTX *ctx, int mode) {
    __n_assert(ctx, return);
    // Only 1 selects mode 1; any other value is stored as 0.
    ctx->style.shape_mode = mode == 1 ? 1 : 0;
    ctx->dirty = 1;
}

int n_gui_get_shape_mode(N_GUI_CTX *ctx) {
    __n_assert(ctx, return 1);
    return ctx->style.shape_mode;
}

// A scale outside the limits is clamped, not refused: 0.1 becomes 0.25 and 20 becomes 8.
void n_gui_set_dpi_scale(N_GUI_CTX *ctx, float scale) {
    __n_assert(ctx, return);
    if (!(scale >= DPI_SET_MIN)) scale = DPI_SET_MIN; /* NaN too */
    if (scale > DPI_SET_MAX) scale = DPI_SET_MAX;
    ctx->dpi_scale = scale;
    ctx->dirty = 1;
}

float n_gui_get_dpi_scale(N_GUI_CTX *ctx) {
    __n_assert(ctx, return 1);
    return ctx->dpi_scale;
}

float n_gui_detect_dpi_scale(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    __n_assert(ctx, return 1);
    __n_assert(display, return 1);
    // Reset first, so a failed measurement leaves a scale of 1 in the context instead of an
    // earlier one.
    ctx->dpi_scale = 1;
    int lw = 0, lh = 0, pw = 0, ph = 0;
    N_GUI_DPI_SIZES_FN sizes = g_dpi_sizes ? g_dpi_sizes : allegro_dpi_sizes;
    if (!sizes(display, &lw, &lh, &pw, &ph) || lw <= 0 || lh <= 0 || pw <= 0 || ph <= 0) return 1;
    float rx = static_cast<float>(pw) / static_cast<float>(lw);
    float ry = static_cast<float>(ph) / static_cast<float>(lh);
    // The axis with the larger ratio decides. A backbuffer of 1600x1200 behind a display of
    // 800x600 gives 2.
    float s = rx > ry ? rx : ry;
    // A ratio this small is taken as unusable and becomes 1: 0.4 gives 1, while 0.6 is kept as it
    // is.
    if (s < DPI_DETECT_MIN) s = 1;
    if (s > DPI_DETECT_MAX) s = DPI_DETECT_MAX;
    ctx->dpi_scale = s;
    return s;
}
