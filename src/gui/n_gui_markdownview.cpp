/* Markdown views: an own copy of a markdown source drawn with the caller's
 * fonts and a style, scrolled, with clickable links and a selection over
 * the plain-text rendition of the source, cached until the parse flags
 * change. */
#include "n_gui_private.h"
#include "vaskoro/n_gui_md.h"
#include "vaskoro/n_markdown.h"

namespace {

/* Base size of the style when there is no regular font. */
constexpr float DEFAULT_LINE_HEIGHT = 16.0f;

// Returns NULL when no usable record comes back for `id`, so callers test the result before they
// touch the view.
N_GUI_MARKDOWNVIEW_DATA *mdview(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_MARKDOWNVIEW_DATA>(ctx, id, N_GUI_TYPE_MARKDOWNVIEW);
}

// NULL counts as the empty string. Only `len` bytes are copied, so the terminator depends on the
// allocated block being zeroed.
char *own_copy(const char *text) {
    if (!text) text = "";
    size_t len = strlen(text);
    char *copy = nullptr;
    GUI_MALLOC(copy, char, len + 1);
    if (copy) memcpy(copy, text, len);
    return copy;
}

/* The plain-text rendition for the current parse flags; the selection is
 * kept within it. NULL (logged by the parser) when it cannot be made. */
const char *plain_of(N_GUI_MARKDOWNVIEW_DATA *mv) {
    // The cache is keyed by the parse flags alone. A new source text is not noticed here, which is
    // why set_text has to drop `plain` itself.
    if (mv->plain && mv->plain_flags == mv->style.parse_flags) return mv->plain;
    FreeNoLog(mv->plain);
    // Zeroed before the attempt, so that a failed rendition leaves length 0 and the clamps below
    // pull the selection to 0.
    mv->plain_len = 0;
    const char *src = mv->text ? mv->text : "";
    size_t len = 0;
    mv->plain = n_markdown_to_plain(src, strlen(src), mv->style.parse_flags, &len);
    if (mv->plain) {
        mv->plain_len = len;
        mv->plain_flags = mv->style.parse_flags;
    }
    // Other flags can give a shorter rendition: an anchor at 40 with only 25 bytes left moves to
    // 25, so later slices stay inside the buffer.
    if (mv->sel_anchor > mv->plain_len) mv->sel_anchor = mv->plain_len;
    if (mv->sel_caret > mv->plain_len) mv->sel_caret = mv->plain_len;
    return mv->plain;
}

/* Word bytes: ASCII letters and digits, "_" and every byte of a multi-byte
 * UTF-8 character, so accented words select whole. */
bool word_byte(char c) {
    // Plain char may be signed. Without the cast, a byte such as 0xC3 would be negative and fail
    // the 0x80 test.
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u >= 0x80;
}

}  // namespace

int n_gui_add_markdownview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const N_GUI_MD_FONTS *fonts) {
    __n_assert(ctx, return -1);
    if (!_find_window(ctx, window_id)) return -1;
    /* The source comes first so that a failure leaves nothing registered. */
    char *text = own_copy("");
    if (!text) {
        ctx->next_widget_id++; /* as for any failed widget record: the id is used up */
        return -1;
    }
    N_GUI_WIDGET *wd =
        GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_MARKDOWNVIEW, N_GUI_MARKDOWNVIEW_DATA, x, y, w, h);
    if (!wd) {
        // The widget does not own the text yet, so it has to be freed here.
        free(text);
        return -1;
    }
    auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
    mv->text = text;
    if (fonts) mv->fonts = *fonts;
    mv->measured_w = -1;
    mv->dirty = 1;
    // The style below comes from the theme colours. n_gui_markdownview_style clears this mark once
    // a caller has been given the writable style.
    mv->theme_derived = 1;
    float line_h = mv->fonts.regular ? static_cast<float>(al_get_font_line_height(mv->fonts.regular))
                                     : DEFAULT_LINE_HEIGHT;
    // Spacings are scaled from this line height once; set_fonts later swaps the fonts without
    // computing them again.
    n_gui_md_style_default(&mv->style, wd->theme.text_normal, wd->theme.bg_normal, line_h);
    return wd->id;
}

// The new copy is made before the old text is freed, so `text` may even be the pointer that
// get_text returned.
void n_gui_markdownview_set_text(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    char *copy = own_copy(text);
    if (!copy) return; /* the old text stays whole */
    FreeNoLog(mv->text);
    mv->text = copy;
    mv->scroll_y = 0;
    mv->dirty = 1;
    // plain_of compares only flags and would go on serving the old rendition. The selection
    // offsets and the pressed link belong to the old text as well, so they are reset with it.
    FreeNoLog(mv->plain);
    mv->plain_len = 0;
    FreeNoLog(mv->press_link);
    mv->sel_anchor = mv->sel_caret = 0;
    mv->sel_dragging = 0;
    ctx->dirty = 1;
}

// The pointer is the view's own buffer and dies at the next set_text.
const char *n_gui_markdownview_get_text(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    return mv ? mv->text : nullptr;
}

// Only the struct of font pointers is copied, so the fonts must outlive their use by the view. The
// plain text and selection stay, as they do not depend on fonts.
void n_gui_markdownview_set_fonts(N_GUI_CTX *ctx, int widget_id, const N_GUI_MD_FONTS *fonts) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv || !fonts) return;
    mv->fonts = *fonts;
    mv->dirty = 1;
    ctx->dirty = 1;
}

// Writes through the returned pointer cannot be seen, so the view is marked for a new layout at
// the moment of the call. Fetch the pointer again for each change rather than keeping it.
N_GUI_MD_STYLE *n_gui_markdownview_style(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return nullptr;
    mv->dirty = 1;
    mv->theme_derived = 0;
    ctx->dirty = 1;
    return &mv->style;
}

// Negative values become 0. No upper limit is applied here.
void n_gui_markdownview_scroll_to(N_GUI_CTX *ctx, int widget_id, float y) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    mv->scroll_y = y > 0 ? y : 0;
    ctx->dirty = 1;
}

float n_gui_markdownview_get_scroll(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    return mv ? mv->scroll_y : 0;
}

// Reports the stored height without laying anything out; set_text does not reset it.
float n_gui_markdownview_content_height(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    return mv ? mv->content_h : 0;
}

void n_gui_markdownview_set_on_link(N_GUI_CTX *ctx, int widget_id, N_GUI_TEXT_FN on_link,
                                    void *user_data) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    mv->on_link = on_link;
    mv->user_data = user_data;
}

const char *n_gui_markdownview_get_plain(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    return mv ? plain_of(mv) : nullptr;
}

// The outputs are zeroed first, so each failure reads as 0, 0. A backward drag has its anchor
// after its caret: anchor 12 and caret 5 give 5 to 12. When both are equal the position is still
// written, but the result is 0.
int n_gui_markdownview_get_selection_range(N_GUI_CTX *ctx, int widget_id, size_t *start,
                                           size_t *end) {
    if (start) *start = 0;
    if (end) *end = 0;
    __n_assert(ctx, return 0);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv || !plain_of(mv)) return 0;
    size_t a = mv->sel_anchor < mv->sel_caret ? mv->sel_anchor : mv->sel_caret;
    size_t b = mv->sel_anchor < mv->sel_caret ? mv->sel_caret : mv->sel_anchor;
    if (start) *start = a;
    if (end) *end = b;
    return a != b ? 1 : 0;
}

void n_gui_markdownview_set_selection(N_GUI_CTX *ctx, int widget_id, size_t start, size_t end) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    // Called for its side effect: it brings `plain_len` up to date before the clamps use it.
    plain_of(mv);
    mv->sel_anchor = start < mv->plain_len ? start : mv->plain_len;
    mv->sel_caret = end < mv->plain_len ? end : mv->plain_len;
    mv->sel_dragging = 0;
    ctx->dirty = 1;
}

void n_gui_markdownview_select_all(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    plain_of(mv);
    n_gui_markdownview_set_selection(ctx, widget_id, 0, mv->plain_len);
}

void n_gui_markdownview_select_word(N_GUI_CTX *ctx, int widget_id, size_t offset) {
    __n_assert(ctx, return);
    N_GUI_MARKDOWNVIEW_DATA *mv = mdview(ctx, widget_id);
    if (!mv) return;
    const char *plain = plain_of(mv);
    size_t len = mv->plain_len;
    if (!plain || len == 0) return;
    // An offset at or past the end falls on the last byte: with 5 bytes, offset 9 becomes 4. The
    // test for length 0 above keeps `len - 1` from wrapping round.
    size_t p = offset < len - 1 ? offset : len - 1;
    // Without a word at or just before `p`, this one byte is selected. It is a whole character,
    // since non-word bytes are ASCII.
    size_t s = p, e = p + 1;
    if (word_byte(plain[p])) {
        while (s > 0 && word_byte(plain[s - 1])) s--;
        while (e < len && word_byte(plain[e])) e++;
    } else if (p > 0 && word_byte(plain[p - 1])) {
        // Just behind a word, that word is taken: in "hello world" offset 5 is the space and
        // selects 0 to 5.
        e = p;
        s = p;
        while (s > 0 && word_byte(plain[s - 1])) s--;
    }
    n_gui_markdownview_set_selection(ctx, widget_id, s, e);
}

// The caller owns the result and releases it with free(). NULL means an empty selection, no view
// or no memory.
char *n_gui_markdownview_get_selection(N_GUI_CTX *ctx, int widget_id) {
    size_t a = 0, b = 0;
    if (!n_gui_markdownview_get_selection_range(ctx, widget_id, &a, &b)) return nullptr;
    // A non-zero range means plain_of has just succeeded, so neither the view nor its plain text
    // is NULL here.
    const char *plain = mdview(ctx, widget_id)->plain;
    char *copy = static_cast<char *>(malloc(b - a + 1));
    if (!copy) {
        n_log(LOG_ERR, "n_gui_markdownview_get_selection: no memory for %zu bytes", b - a);
        return nullptr;
    }
    memcpy(copy, plain + a, b - a);
    copy[b - a] = '\0';
    return copy;
}

// Returns 0 and leaves the clipboard alone when there is nothing to copy.
int n_gui_markdownview_copy(N_GUI_CTX *ctx, int widget_id) {
    char *text = n_gui_markdownview_get_selection(ctx, widget_id);
    if (!text) return 0;
    _ngui_clip_set(ctx, text);
    free(text);
    return 1;
}
