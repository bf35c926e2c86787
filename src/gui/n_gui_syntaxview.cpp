/* Syntax views: an own copy of a read-only text shown with colouring by
 * mode, scrolled by whole lines and horizontally, with a byte selection
 * that the context lets one viewer hold at a time. */
#include <climits>
#include <utility>

#include "n_gui_private.h"

// The words stand in ascending byte order without duplicates. Besides reserved words the table
// holds literals such as null and true, and words that are special only in some places, such as
// async and of.
const char *const N_GUI_JS_KEYWORDS[42] = {
    "async",  "await",   "break",  "case",       "catch", "class",  "const",    "continue",
    "debugger", "default", "delete", "do",       "else",  "export", "extends",  "false",
    "finally", "for",    "function", "if",       "import", "in",    "instanceof", "let",
    "new",    "null",    "of",     "return",     "static", "super", "switch",   "this",
    "throw",  "true",    "try",    "typeof",     "undefined", "var", "void",    "while",
    "with",   "yield"};

// After one of these words a '/' starts a regular expression, as in "return /a/", whereas after an
// ordinary name it divides. Each entry is also in N_GUI_JS_KEYWORDS.
const char *const N_GUI_JS_REGEX_PRECEDERS[14] = {"await", "case",       "delete", "do",
                                                  "else",  "in",         "instanceof", "new",
                                                  "of",    "return",     "throw",  "typeof",
                                                  "void",  "yield"};

namespace {

N_GUI_SYNTAXVIEW_DATA *syntaxview(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_SYNTAXVIEW_DATA>(ctx, id, N_GUI_TYPE_SYNTAXVIEW);
}

// Forces an offset into 0 to len: with len 10, -3 becomes 0 and 25 becomes 10.
int clamp_offset(int v, size_t len) {
    if (v < 0) return 0;
    /* Texts beyond INT_MAX bytes select up to INT_MAX. */
    size_t max = len < static_cast<size_t>(INT_MAX) ? len : static_cast<size_t>(INT_MAX);
    // The cast is sound only because negative values have returned above; -1 as size_t would be
    // the largest value.
    return static_cast<size_t>(v) > max ? static_cast<int>(max) : v;
}

}  // namespace

int n_gui_add_syntaxview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         int mode) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_SYNTAXVIEW, N_GUI_SYNTAXVIEW_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
    sv->mode = mode;
    // A negative end means that nothing is selected; 0 would be a real offset.
    sv->sel_start = sv->sel_end = -1;
    return wd->id;
}

// The old copy is freed before the new text is read, so text must not point into what
// n_gui_syntaxview_get_text returned for this view. A null or empty text, or a failed allocation,
// leaves the view empty with scroll and selection reset.
void n_gui_syntaxview_set_text(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv) return;
    FreeNoLog(sv->text);
    sv->len = 0;
    // Both caches describe the old text; left valid, they would make _syntaxview_ensure_width keep
    // the old line count and width.
    sv->lines_valid = 0;
    sv->width_valid = 0;
    sv->scroll_offset = 0;
    sv->h_scroll = 0;
    sv->h_scroll_dragging = 0;
    sv->sel_start = sv->sel_end = -1;
    sv->sel_dragging = 0;
    if (ctx->selected_syntaxview_id == widget_id) ctx->selected_syntaxview_id = -1;
    ctx->dirty = 1;
    if (!text || !text[0]) return;
    size_t len = strlen(text);
    GUI_MALLOC(sv->text, char, len + 1);
    if (!sv->text) return;
    // Only len bytes are copied: the terminator relies on GUI_MALLOC handing out zeroed memory.
    memcpy(sv->text, text, len);
    sv->len = len;
}

// The pointer stays owned by the view and is good only until the next n_gui_syntaxview_set_text.
const char *n_gui_syntaxview_get_text(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    return sv ? sv->text : nullptr;
}

void n_gui_syntaxview_set_mode(N_GUI_CTX *ctx, int widget_id, int mode) {
    __n_assert(ctx, return);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv) return;
    sv->mode = mode;
    sv->lines_valid = 0; /* the header block of mode 1 is cached with the lines */
    ctx->dirty = 1;
}

// A final newline opens one more line, so "a\nb\n" counts 3. A view without text counts 0 here,
// while cached_nb_lines is 1 for it.
int n_gui_syntaxview_get_line_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv || !sv->text) return 0;
    int lines = 1;
    for (size_t i = 0; i < sv->len; i++)
        if (sv->text[i] == '\n') lines++;
    return lines;
}

// start may lie after end; the order is kept and only sorted when the text is read. Negative
// values become 0, so passing -1 does not remove a selection.
void n_gui_syntaxview_set_selection(N_GUI_CTX *ctx, int widget_id, int start, int end) {
    __n_assert(ctx, return);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv) return;
    sv->sel_start = clamp_offset(start, sv->len);
    sv->sel_end = clamp_offset(end, sv->len);
    // An empty selection does not claim the context's id, which stays with whichever view had it.
    if (sv->sel_start != sv->sel_end) ctx->selected_syntaxview_id = widget_id;
    ctx->dirty = 1;
}

void n_gui_syntaxview_select_all(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (sv) n_gui_syntaxview_set_selection(ctx, widget_id, 0, clamp_offset(INT_MAX, sv->len));
}

// The caller owns the returned copy and releases it with free(). An empty selection gives null,
// not an empty string.
char *n_gui_syntaxview_get_selected_text(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv || !sv->text || sv->sel_start < 0 || sv->sel_end < 0) return nullptr;
    size_t a = static_cast<size_t>(clamp_offset(sv->sel_start, sv->len));
    size_t b = static_cast<size_t>(clamp_offset(sv->sel_end, sv->len));
    if (a > b) std::swap(a, b);
    if (a == b) return nullptr;
    char *copy = static_cast<char *>(malloc(b - a + 1));
    if (!copy) {
        n_log(LOG_ERR, "n_gui_syntaxview_get_selected_text: no memory for %zu bytes", b - a);
        return nullptr;
    }
    memcpy(copy, sv->text + a, b - a);
    copy[b - a] = '\0';
    return copy;
}

// Brings a byte offset into view: its line goes near the middle of the pane, and the horizontal
// position changes only if a horizontal bar is shown and the offset lies outside the visible part.
void n_gui_syntaxview_scroll_to_offset(N_GUI_CTX *ctx, int widget_id, size_t offset) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_SYNTAXVIEW);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!wd || !font) return;
    auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
    if (!sv->text || sv->len == 0) return;
    if (offset > sv->len) offset = sv->len;
    int line = 0;
    size_t line_start = 0;
    // Only newlines before the offset count, so an offset on a '\n' belongs to the line which that
    // newline ends.
    for (size_t i = 0; i < offset; i++) {
        if (sv->text[i] != '\n') continue;
        line++;
        line_start = i + 1;
    }
    float content_w = 0, pane_w = 0;
    int show_hbar = 0, visible = 1;
    // Must run before cached_nb_lines is read below, because it refreshes the line cache.
    _syntaxview_hmetrics(wd, sv, font, &ctx->style, &content_w, &pane_w, &show_hbar, &visible);
    int top = line - visible / 2;
    int max_top = sv->cached_nb_lines - visible;
    if (top > max_top) top = max_top;
    sv->scroll_offset = top > 0 ? top : 0;
    if (show_hbar) {
        float x = _text_w_n(font, sv->text + line_start, offset - line_start);
        float view = pane_w - 2 * ctx->style.textarea_padding;
        if (view < 1) view = 1;
        // The offset lands a third of the view from the left: x = 900 in a view of 300 scrolls to
        // 800.
        if (x < sv->h_scroll || x > sv->h_scroll + view) sv->h_scroll = x - view / 3;
        float max_h = content_w - pane_w;
        if (max_h < 0) max_h = 0;
        if (sv->h_scroll > max_h) sv->h_scroll = max_h;
        if (sv->h_scroll < 0) sv->h_scroll = 0;
    }
    ctx->dirty = 1;
}

float n_gui_syntaxview_content_width(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_SYNTAXVIEW);
    if (!wd) return 0;
    auto *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
    _syntaxview_ensure_width(sv, _widget_font(ctx, wd), &ctx->style);
    return sv->cached_content_w;
}

float n_gui_syntaxview_get_h_scroll(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    return sv ? sv->h_scroll : 0;
}

void n_gui_syntaxview_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels) {
    __n_assert(ctx, return);
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, widget_id);
    if (!sv) return;
    // Only the lower bound is kept here; the upper one needs the content and pane widths, which
    // this call does not measure.
    sv->h_scroll = pixels > 0 ? pixels : 0;
    ctx->dirty = 1;
}

void _clear_syntaxview_selection(N_GUI_CTX *ctx) {
    if (!ctx || ctx->selected_syntaxview_id < 0) return;
    N_GUI_SYNTAXVIEW_DATA *sv = syntaxview(ctx, ctx->selected_syntaxview_id);
    if (sv) {
        sv->sel_start = sv->sel_end = -1;
        sv->sel_dragging = 0;
    }
    // The id is dropped even when no view was found for it, so a stale id does not linger.
    ctx->selected_syntaxview_id = -1;
    ctx->dirty = 1;
}
