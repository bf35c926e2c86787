/* Labels: fixed text (one line, lines split at line feeds, or wrapped),
 * an optional link, the truncation mode for lines too wide, a background
 * image, and the fit query layouts use to size them. */
#include <string>

#include "n_gui_private.h"

namespace {

// Null when the id is unknown or belongs to another widget type; the setters below then do
// nothing.
N_GUI_LABEL_DATA *label(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_LABEL_DATA>(ctx, id, N_GUI_TYPE_LABEL);
}

/* Half a pixel of rounding is not overflow. */
constexpr float FIT_SLACK = 0.5f;

}  // namespace

/* Label texts keep line feeds only: a carriage return would draw as a box. */
static void copy_label_text(char *dst, size_t dst_size, const char *src) {
    // A null text gives an empty label, and "a\r\nb" becomes "a\nb", so both line-ending styles
    // split into the same lines.
    std::string text;
    if (src) {
        for (const char *p = src; *p; p++)
            if (*p != '\r') text.push_back(*p);
    }
    n_gui_utf8_copy(dst, dst_size, text.c_str());
}

int n_gui_add_label(N_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w,
                    float h, int align) {
    // A plain label is a link label with neither link nor callback, so both are set up in one
    // place.
    return n_gui_add_label_link(ctx, window_id, text, nullptr, x, y, w, h, align, nullptr, nullptr);
}

int n_gui_add_label_link(N_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x,
                         float y, float w, float h, int align, N_GUI_TEXT_FN on_link_click,
                         void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_LABEL, N_GUI_LABEL_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
    copy_label_text(lb->text, sizeof(lb->text), text);
    n_gui_utf8_copy(lb->link, sizeof(lb->link), link);
    lb->align = align;
    // -1 marks that no text is selected; 0 would be a real position.
    lb->sel_start = lb->sel_end = -1;
    lb->on_link_click = on_link_click;
    lb->user_data = user_data;
    return wd->id;
}

void n_gui_label_set_text(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    if (!lb) return;
    copy_label_text(lb->text, sizeof(lb->text), text);
    ctx->dirty = 1;
}

const char *n_gui_label_get_text(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    // Points into the widget's own buffer: the text changes with the next set call, so copy it to
    // keep it.
    return lb ? lb->text : nullptr;
}

void n_gui_label_set_link(N_GUI_CTX *ctx, int widget_id, const char *link) {
    __n_assert(ctx, return);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    if (!lb) return;
    n_gui_utf8_copy(lb->link, sizeof(lb->link), link);
    ctx->dirty = 1;
}

void n_gui_label_set_truncate(N_GUI_CTX *ctx, int widget_id, int mode) {
    __n_assert(ctx, return);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    if (!lb) return;
    // An unknown mode falls back to cutting at the end, so the stored value is one of three.
    lb->truncate = (mode == N_GUI_TRUNC_START || mode == N_GUI_TRUNC_PATH) ? mode : N_GUI_TRUNC_END;
    ctx->dirty = 1;
}

int n_gui_label_get_truncate(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    return lb ? lb->truncate : 0;
}

// Returns 1 when the text fits and reports the size it needs. A missing label, a missing font or
// an empty text counts as fitting with a need of 0 by 0.
int n_gui_label_fits(N_GUI_CTX *ctx, int widget_id, float *need_w, float *need_h) {
    if (need_w) *need_w = 0;
    if (need_h) *need_h = 0;
    if (!ctx) return 1;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_LABEL);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!wd || !font) return 1;
    auto *lb = static_cast<N_GUI_LABEL_DATA *>(wd->data);
    if (!lb->text[0]) return 1;
    float pad = ctx->style.label_padding;
    float line_h = static_cast<float>(al_get_font_line_height(font));
    float w = 0, h = 0;
    if (lb->align == N_GUI_ALIGN_JUSTIFIED) {
        float room = wd->w - 2 * pad;
        // Wrapped text takes the width it is given, so only the height can fail to fit.
        w = wd->w;
        /* the drawing scrolls once the lines pass the room between the
         * paddings above and below */
        h = _label_content_height(lb->text, font, room > 1 ? room : 1) + 2 * pad;
    } else if (strchr(lb->text, '\n')) {
        char line[N_GUI_LONG_TEXT];
        int n = 0;
        // Counts lines while finding the widest: three lines of 14 px need 42 px in height.
        for (; _label_line_at(lb->text, n, line) >= 0; n++) {
            float lw = _text_w(font, line);
            if (lw > w) w = lw;
        }
        // Side padding is added once to the widest line; the height of unwrapped text carries
        // none.
        w += 2 * pad;
        h = static_cast<float>(n) * line_h;
    } else {
        w = _text_w(font, lb->text) + 2 * pad;
        h = line_h;
    }
    if (need_w) *need_w = w;
    if (need_h) *need_h = h;
    // A text needing 88 px fits a label 87.6 px wide but not one 87.4 px wide.
    return w <= wd->w + FIT_SLACK && h <= wd->h + FIT_SLACK ? 1 : 0;
}

void n_gui_label_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap) {
    __n_assert(ctx, return);
    N_GUI_LABEL_DATA *lb = label(ctx, widget_id);
    if (!lb) {
        n_log(LOG_WARNING, "n_gui_label_set_bitmap: widget %d is not a label", widget_id);
        return;
    }
    // Only the pointer is stored, so the bitmap must outlive its use by the label.
    lb->bg_bitmap = bitmap;
    ctx->dirty = 1;
}
