/* Split panes: a divider that keeps a ratio, within limits, for the
 * caller's own layout of two panes, and the hit test that tells event
 * processing whether a point grabs a divider. */
#include "n_gui_private.h"

namespace {

constexpr float DEFAULT_MIN_RATIO = 0.05f;
constexpr float DEFAULT_MAX_RATIO = 0.95f;
constexpr float DEFAULT_DIVIDER = 6.0f;
/* The grab band reaches this many divider thicknesses either side. */
constexpr float BAND_PER_DIVIDER = 2.0f;

N_GUI_SPLITPANE_DATA *splitpane(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_SPLITPANE_DATA>(ctx, id, N_GUI_TYPE_SPLITPANE);
}

float clamp_ratio(const N_GUI_SPLITPANE_DATA *sp, float r) {
    if (r < sp->min_ratio) r = sp->min_ratio;
    if (r > sp->max_ratio) r = sp->max_ratio;
    return r;
}

}  // namespace

int n_gui_add_splitpane(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        int orientation, float ratio, N_GUI_RATIO_FN on_change, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_SPLITPANE, N_GUI_SPLITPANE_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *sp = static_cast<N_GUI_SPLITPANE_DATA *>(wd->data);
    sp->orientation = orientation == 1 ? 1 : 0;
    sp->min_ratio = DEFAULT_MIN_RATIO;
    sp->max_ratio = DEFAULT_MAX_RATIO;
    sp->ratio = clamp_ratio(sp, ratio);
    sp->divider = DEFAULT_DIVIDER;
    sp->on_change = on_change;
    sp->user_data = user_data;
    return wd->id;
}

float n_gui_splitpane_get_ratio(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0.5f);
    N_GUI_SPLITPANE_DATA *sp = splitpane(ctx, widget_id);
    return sp ? sp->ratio : 0.5f;
}

void n_gui_splitpane_set_ratio(N_GUI_CTX *ctx, int widget_id, float ratio) {
    __n_assert(ctx, return);
    N_GUI_SPLITPANE_DATA *sp = splitpane(ctx, widget_id);
    if (!sp) return;
    sp->ratio = clamp_ratio(sp, ratio);
    ctx->dirty = 1;
}

void n_gui_splitpane_set_limits(N_GUI_CTX *ctx, int widget_id, float min_ratio, float max_ratio) {
    __n_assert(ctx, return);
    N_GUI_SPLITPANE_DATA *sp = splitpane(ctx, widget_id);
    if (!sp) return;
    if (max_ratio > 1) max_ratio = 1;
    if (min_ratio < 0) min_ratio = 0;
    if (min_ratio > max_ratio) min_ratio = max_ratio;
    sp->min_ratio = min_ratio;
    sp->max_ratio = max_ratio;
    sp->ratio = clamp_ratio(sp, sp->ratio);
    ctx->dirty = 1;
}

float n_gui_splitpane_band(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SPLITPANE_DATA *sp = splitpane(ctx, widget_id);
    return sp ? BAND_PER_DIVIDER * sp->divider : 0;
}

int n_gui_splitpane_at(N_GUI_CTX *ctx, float x, float y) {
    __n_assert(ctx, return -1);
    float cx = x, cy = y;
    /* A detached window's events come in its own pixels; the main canvas
     * maps display pixels first. */
    if (!ctx->pass_display) n_gui_display_to_canvas(ctx, x, y, &cx, &cy);
    N_GUI_WINDOW *win = _window_at(ctx, cx, cy);
    if (!win) return -1;
    float ox = win->x - win->scroll_x;
    float oy = win->y + _titlebar_height(win) - win->scroll_y;
    int result = -1;
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (!wd->visible || !wd->enabled) continue;
        float wx = ox + wd->x, wy = oy + wd->y;
        if (cx < wx || cx >= wx + wd->w || cy < wy || cy >= wy + wd->h) continue;
        /* The last widget under the point decides: a later one covers it. */
        result = -1;
        if (wd->type != N_GUI_TYPE_SPLITPANE || !wd->data) continue;
        auto *sp = static_cast<const N_GUI_SPLITPANE_DATA *>(wd->data);
        float line = sp->orientation == 0 ? wx + sp->ratio * wd->w : wy + sp->ratio * wd->h;
        float along = sp->orientation == 0 ? cx : cy;
        float band = BAND_PER_DIVIDER * sp->divider;
        if (along >= line - band && along <= line + band) result = wd->id;
    }
    return result;
}
