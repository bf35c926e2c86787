/* Text areas: the editable single- and multi-line entries. Their byte
 * buffer (limit + 1 bytes, always terminated), caret and selection, mask,
 * placeholder, background, and the programmatic scrolls. Typing and caret
 * keys are event processing's; suggestions live in their own file. */
#include <cmath>
#include <string>

#include "n_gui_private.h"

namespace {

/* Byte limit of an entry created with limit 0. */
constexpr size_t DEFAULT_CHAR_LIMIT = 4095;

// Null when the id is unknown or belongs to another widget type; the setters below rely on this to
// turn such calls into no-ops.
N_GUI_TEXTAREA_DATA *textarea(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_TEXTAREA_DATA>(ctx, id, N_GUI_TYPE_TEXTAREA);
}

}  // namespace

// Returns the new widget's id, or -1 for a null context, an unknown window or failed memory. A
// char_limit of 0 gives a limit of 4095 bytes and so a 4096-byte buffer, the extra byte being the
// terminator.
int n_gui_add_textarea(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       int multiline, size_t char_limit, N_GUI_TEXT_FN on_change, void *user_data) {
    __n_assert(ctx, return -1);
    if (!_find_window(ctx, window_id)) return -1;
    size_t limit = char_limit ? char_limit : DEFAULT_CHAR_LIMIT;
    /* The buffer comes first so that a failure leaves nothing registered. */
    char *text = nullptr;
    GUI_MALLOC(text, char, limit + 1);
    if (!text) {
        ctx->next_widget_id++; /* as for any failed widget record: the id is used up */
        return -1;
    }
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_TEXTAREA, N_GUI_TEXTAREA_DATA, x, y, w, h);
    if (!wd) {
        // Until it is stored in the widget's data, the buffer still belongs to this function and
        // must be released here.
        free(text);
        return -1;
    }
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    td->text = text;
    td->text_alloc = limit + 1;
    td->char_limit = limit;
    td->multiline = multiline;
    td->on_change = on_change;
    td->user_data = user_data;
    td->suggest_highlight = -1;
    return wd->id;
}

// Hands out the live buffer, not a copy, so later edits show through the pointer. Copy the text if
// it must outlast them.
const char *n_gui_textarea_get_text(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return "");
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    return td && td->text ? td->text : "";
}

// Replaces the whole text and puts the caret at its end; null text empties the entry. Unlike
// typing, this does not call on_change.
void n_gui_textarea_set_text(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td || !td->text) return;
    // The filtered copy is complete before the buffer is written, so text may point into the
    // entry's own buffer.
    std::string clean;
    if (text) {
        for (const char *p = text; *p; p++)
            if (*p != '\r') clean.push_back(*p);
    }
    td->text_len = n_gui_utf8_copy(td->text, td->text_alloc, clean.c_str());
    td->cursor_pos = td->text_len;
    td->scroll_x = 0;
    /* A selection beyond the new end would let a copy read past the text. */
    if (td->sel_start > td->text_len) td->sel_start = td->text_len;
    if (td->sel_end > td->text_len) td->sel_end = td->text_len;
    ctx->dirty = 1;
}

// Counts bytes, not characters: a typed "é" adds 2.
size_t n_gui_textarea_get_text_length(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    return td ? td->text_len : 0;
}

// Offsets are bytes, each clamped to the text, and start may lie after end. With 5 bytes of text,
// start 9 and end 2 are stored as 5 and 2, which selects bytes 2 to 4 and leaves the caret at 2.
void n_gui_textarea_set_selection(N_GUI_CTX *ctx, int widget_id, size_t start, size_t end) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td) return;
    td->sel_start = start < td->text_len ? start : td->text_len;
    td->sel_end = end < td->text_len ? end : td->text_len;
    td->cursor_pos = td->sel_end;
    ctx->dirty = 1;
}

int n_gui_textarea_has_selection(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    return td && td->sel_start != td->sel_end ? 1 : 0;
}

void n_gui_textarea_set_mask_char(N_GUI_CTX *ctx, int widget_id, char mask) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td) {
        n_log(LOG_WARNING, "n_gui_textarea_set_mask_char: widget %d is not a textarea", widget_id);
        return;
    }
    // Only the mask is stored; the buffer keeps the real text, which n_gui_textarea_get_text still
    // returns.
    td->mask_char = mask;
    ctx->dirty = 1;
}

void n_gui_textarea_set_number_only(N_GUI_CTX *ctx, int widget_id, int mode) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td) {
        n_log(LOG_WARNING, "n_gui_textarea_set_number_only: widget %d is not a textarea", widget_id);
        return;
    }
    // An unknown mode falls back to accepting anything. Text already held is not checked here:
    // number_keeps tests the whole resulting text at the next insertion.
    td->number_only = mode == N_GUI_TEXT_DIGITS || mode == N_GUI_TEXT_SIGNED ? mode : N_GUI_TEXT_ANY;
}

void n_gui_textarea_set_placeholder(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td) {
        n_log(LOG_WARNING, "n_gui_textarea_set_placeholder: widget %d is not a textarea", widget_id);
        return;
    }
    FreeNoLog(td->placeholder);
    if (text && text[0]) {
        // The entry keeps its own copy, so the caller may release its string afterwards.
        td->placeholder = strdup(text);
        if (!td->placeholder) n_log(LOG_ERR, "n_gui_textarea_set_placeholder: no memory for widget %d", widget_id);
    }
    ctx->dirty = 1;
}

void n_gui_textarea_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap) {
    __n_assert(ctx, return);
    N_GUI_TEXTAREA_DATA *td = textarea(ctx, widget_id);
    if (!td) {
        n_log(LOG_WARNING, "n_gui_textarea_set_bitmap: widget %d is not a textarea", widget_id);
        return;
    }
    // Only the pointer is kept, and the bitmap it replaces is not destroyed here.
    td->bg_bitmap = bitmap;
    ctx->dirty = 1;
}

void n_gui_textarea_scroll_to_bottom(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_TEXTAREA);
    if (!wd) return;
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td->multiline || td->text_len == 0) return;
    float pad = ctx->style.textarea_padding;
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float content = font ? _textarea_content_height(td, font, wd->w, pad) : 0;
    // The overflow is what the padded inner height cannot show: content 300 in a widget 110 high
    // with padding 5 gives 300 - 100 = 200. Without a font the content counts as 0, which scrolls
    // to the top.
    float over = content - (wd->h - 2 * pad);
    td->scroll_y = over > 0 ? static_cast<int>(over) : 0;
    ctx->dirty = 1;
}

// Scrolls so that the line holding the byte offset sits near the middle of the view. It walks the
// text with _textarea_step to find that line's y, then centres it within the scroll range. Caret
// and selection stay as they are.
void n_gui_textarea_scroll_to_offset(N_GUI_CTX *ctx, int widget_id, size_t offset) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_TEXTAREA);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!wd || !font) return;
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td->multiline || td->text_len == 0) return;
    float pad = ctx->style.textarea_padding;
    float visible = wd->h - 2 * pad;
    // A scrollbar takes width only when the content overflows, and that width must come off before
    // wrapping is worked out.
    float sb = _textarea_content_height(td, font, wd->w, pad) > visible ? ctx->style.scrollbar_size : 0;
    float limit = wd->w - sb - 2 * pad;
    float line_h = static_cast<float>(al_get_font_line_height(font));
    size_t target = offset < td->text_len ? offset : td->text_len;
    float y = 0, x = 0;
    for (size_t off = 0; off < target;) {
        _N_GUI_TA_STEP st = _textarea_step(td->text, td->text_len, off, font, x, limit, 0);
        // A step that consumes nothing would otherwise loop forever.
        if (st.clen <= 0) break;
        if (st.newline) {
            y += line_h;
            x = 0;
        } else if (st.wrapped) {
            y += line_h;
            // The character that did not fit opens the new line, so x starts at its width rather
            // than at 0.
            x = st.cw;
        } else {
            x += st.cw;
        }
        off += static_cast<size_t>(st.clen);
    }
    // Measured again at the narrower width, because a scrollbar can cause more wrapping and so
    // more height.
    float max_scroll = _textarea_content_height(td, font, wd->w - sb, pad) - visible;
    if (max_scroll < 0) max_scroll = 0;
    // With y 200, a view of 100 and lines of 20, this gives 200 - 50 + 10 = 160; if max_scroll is
    // 150, the result is 150.
    float wanted = y - visible / 2 + line_h / 2;
    if (wanted < 0) wanted = 0;
    td->scroll_y = static_cast<int>(wanted < max_scroll ? wanted : max_scroll);
    td->scroll_from_wheel = 0;
    ctx->dirty = 1;
}
