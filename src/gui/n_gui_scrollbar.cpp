/* The two bar widgets: stand-alone scrollbars (content and viewport sizes,
 * a position kept within them) and progress bars (a 0..1 value with an
 * optional text). */
#include "n_gui_private.h"

namespace {

// Finds the scrollbar record behind a widget id. A null result covers an id that does not resolve
// to a scrollbar, and each entry point below tests for it before touching a field.
N_GUI_SCROLLBAR_DATA *scrollbar(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_SCROLLBAR_DATA>(ctx, id, N_GUI_TYPE_SCROLLBAR);
}

N_GUI_PROGRESSBAR_DATA *progressbar(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_PROGRESSBAR_DATA>(ctx, id, N_GUI_TYPE_PROGRESSBAR);
}

/* Sizes are divisors of thumb geometry: never below 1. */
double at_least_one(double size) { return size > 0 ? size : 1.0; }

// The furthest position is content size minus viewport size: content 500 and viewport 200 allow 0
// to 300, so 450 becomes 300. When the content fits in the viewport the difference is negative and
// raised to 0, which leaves 0 as the only position.
double clamp_pos(const N_GUI_SCROLLBAR_DATA *sb, double pos) {
    double max = sb->content_size - sb->viewport_size;
    if (max < 0) max = 0;
    if (pos > max) pos = max;
    if (pos < 0) pos = 0;
    return pos;
}

}  // namespace

int n_gui_add_scrollbar(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        int orientation, int shape, double content_size, double viewport_size,
                        N_GUI_VALUE_FN on_scroll, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_SCROLLBAR, N_GUI_SCROLLBAR_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *sb = static_cast<N_GUI_SCROLLBAR_DATA *>(wd->data);
    sb->orientation = orientation;
    sb->shape = shape;
    // A zero or negative size is stored as 1, so later geometry has a positive divisor.
    sb->content_size = at_least_one(content_size);
    sb->viewport_size = at_least_one(viewport_size);
    sb->on_scroll = on_scroll;
    sb->user_data = user_data;
    return wd->id;
}

// Returns 0 both for a bar at its start and for an id that is no scrollbar, so the result alone
// cannot tell the two apart.
double n_gui_scrollbar_get_pos(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SCROLLBAR_DATA *sb = scrollbar(ctx, widget_id);
    return sb ? sb->scroll_pos : 0;
}

// Stores the position after clamping it to the current sizes. on_scroll is not called here, so
// code that moves the bar must tell its own listeners.
void n_gui_scrollbar_set_pos(N_GUI_CTX *ctx, int widget_id, double pos) {
    __n_assert(ctx, return);
    N_GUI_SCROLLBAR_DATA *sb = scrollbar(ctx, widget_id);
    if (!sb) return;
    sb->scroll_pos = clamp_pos(sb, pos);
    ctx->dirty = 1;
}

void n_gui_scrollbar_set_sizes(N_GUI_CTX *ctx, int widget_id, double content_size,
                               double viewport_size) {
    __n_assert(ctx, return);
    N_GUI_SCROLLBAR_DATA *sb = scrollbar(ctx, widget_id);
    if (!sb) return;
    sb->content_size = at_least_one(content_size);
    sb->viewport_size = at_least_one(viewport_size);
    // Must follow the two size updates, because the limit is computed from them. With viewport
    // 200, shrinking the content from 500 to 250 pulls a position of 300 back to 50.
    sb->scroll_pos = clamp_pos(sb, sb->scroll_pos);
    ctx->dirty = 1;
}

void n_gui_scrollbar_set_wheel_step(N_GUI_CTX *ctx, int widget_id, double step) {
    __n_assert(ctx, return);
    N_GUI_SCROLLBAR_DATA *sb = scrollbar(ctx, widget_id);
    if (sb) sb->wheel_step = step > 0 ? step : 0;
}

void n_gui_scrollbar_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *track,
                                 ALLEGRO_BITMAP *thumb, ALLEGRO_BITMAP *thumb_hover,
                                 ALLEGRO_BITMAP *thumb_active) {
    __n_assert(ctx, return);
    N_GUI_SCROLLBAR_DATA *sb = scrollbar(ctx, widget_id);
    if (!sb) {
        n_log(LOG_WARNING, "n_gui_scrollbar_set_bitmaps: widget %d is not a scrollbar", widget_id);
        return;
    }
    // Only the pointers are stored, so the bitmaps must outlive their use by the widget. All four
    // are replaced together; a null argument overwrites what was set before.
    sb->track_bitmap = track;
    sb->thumb_bitmap = thumb;
    sb->thumb_hover_bitmap = thumb_hover;
    sb->thumb_active_bitmap = thumb_active;
    ctx->dirty = 1;
}

/* ---- progress bars ---- */

int n_gui_add_progressbar(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd =
        GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_PROGRESSBAR, N_GUI_PROGRESSBAR_DATA, x, y, w, h);
    if (!wd) return -1;
    /* Disabled from the start: it is never focused or clicked. */
    wd->enabled = 0;
    return wd->id;
}

void n_gui_progressbar_set_value(N_GUI_CTX *ctx, int widget_id, float value) {
    __n_assert(ctx, return);
    N_GUI_PROGRESSBAR_DATA *pb = progressbar(ctx, widget_id);
    if (!pb) return;
    // Keeps the value within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. NaN fails both comparisons
    // and also ends as 0.
    pb->value = value > 1.0f ? 1.0f : (value > 0.0f ? value : 0.0f);
    ctx->dirty = 1;
}

float n_gui_progressbar_get_value(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_PROGRESSBAR_DATA *pb = progressbar(ctx, widget_id);
    return pb ? pb->value : 0;
}

void n_gui_progressbar_set_text(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_PROGRESSBAR_DATA *pb = progressbar(ctx, widget_id);
    if (!pb) return;
    n_gui_utf8_copy(pb->text, sizeof(pb->text), text);
    ctx->dirty = 1;
}
