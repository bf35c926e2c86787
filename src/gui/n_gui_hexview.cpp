/* Hex views: an own copy of a byte buffer shown as rows of hexadecimal
 * bytes, with a cursor and an optional nibble editor (typing is event
 * processing's). */
#include "n_gui_private.h"

namespace {

constexpr int BYTES_PER_ROW = 16;

// Looks the id up together with the hex view type, and the functions below treat a null result as
// "no such view".
N_GUI_HEXVIEW_DATA *hexview(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_HEXVIEW_DATA>(ctx, id, N_GUI_TYPE_HEXVIEW);
}

}  // namespace

int n_gui_add_hexview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_HEXVIEW, N_GUI_HEXVIEW_DATA, x, y, w, h);
    if (!wd) return -1;
    static_cast<N_GUI_HEXVIEW_DATA *>(wd->data)->bytes_per_row = BYTES_PER_ROW;
    return wd->id;
}

// The old buffer is freed before the new bytes are copied, so data must not be the pointer
// n_gui_hexview_get_data returned for this view.
void n_gui_hexview_set_data(N_GUI_CTX *ctx, int widget_id, const unsigned char *data, size_t len) {
    __n_assert(ctx, return);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    if (!hv) return;
    FreeNoLog(hv->data);
    // The sizes, cursor and scroll are reset before anything can return early, so empty input or a
    // failed allocation leaves an empty view rather than old counts.
    hv->len = hv->cap = hv->cursor = 0;
    hv->scroll_offset = 0;
    hv->nibble = 0;
    ctx->dirty = 1;
    if (!data || len == 0) return;
    GUI_MALLOC(hv->data, unsigned char, len);
    if (!hv->data) return;
    memcpy(hv->data, data, len);
    hv->len = hv->cap = len;
}

// Returns the view's own buffer, not a copy: the next n_gui_hexview_set_data on this view frees
// it. *len is zeroed first, so a failed lookup reports 0 bytes.
const unsigned char *n_gui_hexview_get_data(N_GUI_CTX *ctx, int widget_id, size_t *len) {
    if (len) *len = 0;
    __n_assert(ctx, return nullptr);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    if (!hv) return nullptr;
    if (len) *len = hv->len;
    return hv->data;
}

void n_gui_hexview_set_editable(N_GUI_CTX *ctx, int widget_id, int editable) {
    __n_assert(ctx, return);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    if (hv) hv->editable = editable ? 1 : 0;
}

void n_gui_hexview_set_on_change(N_GUI_CTX *ctx, int widget_id, N_GUI_BYTES_FN on_change,
                                 void *user_data) {
    __n_assert(ctx, return);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    if (!hv) return;
    hv->on_change = on_change;
    hv->user_data = user_data;
}

void n_gui_hexview_set_cursor(N_GUI_CTX *ctx, int widget_id, size_t offset) {
    __n_assert(ctx, return);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    if (!hv) return;
    // The cursor may stand at len, one past the last byte. With 16 bytes, offset 5 stays 5 and
    // offset 40 becomes 16.
    hv->cursor = offset < hv->len ? offset : hv->len;
    hv->nibble = 0;
    ctx->dirty = 1;
}

size_t n_gui_hexview_get_cursor(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    return hv ? hv->cursor : 0;
}

size_t n_gui_hexview_get_length(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_HEXVIEW_DATA *hv = hexview(ctx, widget_id);
    return hv ? hv->len : 0;
}
