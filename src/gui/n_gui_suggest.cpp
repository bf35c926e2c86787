/* Suggestion lists of text entries: the caller's provider is asked for
 * completions of the word under the caret and fills up to 64 rows through
 * a sink; at most one entry's list is open per context. */
#include "n_gui_event_private.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* Start of the word the caret is in: after the nearest separator before the
 * caret (then past blanks), else at the first non-blank of the text; never
 * after the caret. */
size_t word_start(const N_GUI_TEXTAREA_DATA *td) {
    const char *text = td->text;
    // A cursor beyond text_len counts as the end of the text, so the backward scan reads nothing
    // past it.
    size_t caret = td->cursor_pos < td->text_len ? td->cursor_pos : td->text_len;
    const char *seps = td->suggest_separators;
    size_t start = 0;
    if (seps[0]) {
        // Going backwards makes the nearest separator win: in "ab, cd" with ',' as separator and
        // the caret at 6, text[2] matches at i = 3 and the blank skip below moves start on to 4.
        // Without a match start stays 0.
        for (size_t i = caret; i > 0; i--) {
            if (strchr(seps, text[i - 1])) {
                start = i;
                break;
            }
        }
    }
    while (start < caret && is_blank(text[start])) start++;
    return start;
}

// Closes the list and drops its rows but keeps the suggest_items buffer for the next refresh. The
// context's open id is cleared only when it names this entry, so resetting a closed entry leaves
// another entry's open list alone.
void reset_list(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td) {
    td->suggest_prefix[0] = '\0';
    td->suggest_count = 0;
    td->suggest_highlight = -1;
    td->suggest_scroll = 0;
    td->suggest_open = 0;
    if (ctx->open_suggest_id == wd->id) ctx->open_suggest_id = -1;
    ctx->dirty = 1;
}

}  // namespace

void n_gui_textarea_set_suggest(N_GUI_CTX *ctx, int widget_id, N_GUI_SUGGEST_FN provider,
                                const char *separators, void *user_data) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_TEXTAREA);
    if (!wd) {
        n_log(LOG_WARNING, "n_gui_textarea_set_suggest: widget %d is not a textarea", widget_id);
        return;
    }
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    reset_list(ctx, wd, td);
    td->suggest = provider;
    td->suggest_user_data = user_data;
    n_gui_utf8_copy(td->suggest_separators, sizeof(td->suggest_separators), separators);
    if (!provider) FreeNoLog(td->suggest_items);
}

int n_gui_suggest_add(N_GUI_SUGGEST_SINK *sink, const char *text) {
    if (!sink || !sink->td || !text || !text[0]) return 0;
    N_GUI_TEXTAREA_DATA *td = sink->td;
    if (!td->suggest_items || td->suggest_count >= N_GUI_SUGGEST_MAX) return 0;
    N_GUI_LISTITEM item = {};
    n_gui_utf8_copy(item.text, sizeof(item.text), text);
    // Duplicates are sought after the copy, in the form the rows are stored: two long texts that
    // become equal when cut to the row size count as one.
    for (int i = 0; i < td->suggest_count; i++)
        if (strcmp(td->suggest_items[i].text, item.text) == 0) return 0;
    td->suggest_items[td->suggest_count++] = item;
    return 1;
}

int n_gui_textarea_suggest_is_open(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_TEXTAREA_DATA *td = _widget_data<N_GUI_TEXTAREA_DATA>(ctx, widget_id, N_GUI_TYPE_TEXTAREA);
    return td ? td->suggest_open : 0;
}

void n_gui_textarea_suggest_close(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_TEXTAREA);
    if (wd) reset_list(ctx, wd, static_cast<N_GUI_TEXTAREA_DATA *>(wd->data));
}

// Sends the provider the word only up to the caret: with the caret after the second letter of
// "hello" the prefix is "he". A nonzero force asks again even for an unchanged prefix; a provider
// that adds no row closes the list.
void _suggest_refresh(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int force) {
    if (!ctx || !wd || wd->type != N_GUI_TYPE_TEXTAREA || !wd->data) return;
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td->suggest || !td->text) return;
    size_t caret = td->cursor_pos < td->text_len ? td->cursor_pos : td->text_len;
    size_t start = word_start(td);
    if (start >= caret) {
        reset_list(ctx, wd, td);
        return;
    }
    /* At most 127 bytes, cut on a whole character: a torn one would reach
     * the provider. */
    char prefix[N_GUI_SHORT_TEXT];
    size_t n = 0;
    while (start + n < caret) {
        size_t c = _utf8_char_len(td->text + start + n, caret - start - n);
        if (n + c > sizeof(prefix) - 1) break;
        n += c;
    }
    memcpy(prefix, td->text + start, n);
    prefix[n] = '\0';
    // With the same prefix and an open list, the rows, the highlight and the scroll position stay
    // as they are.
    if (!force && td->suggest_open && strcmp(prefix, td->suggest_prefix) == 0) return;
    if (!td->suggest_items) {
        GUI_MALLOC(td->suggest_items, N_GUI_LISTITEM, N_GUI_SUGGEST_MAX);
        if (!td->suggest_items) return;
    }
    // Zeroed before the call because n_gui_suggest_add appends at this count and looks for
    // duplicates below it.
    td->suggest_count = 0;
    // The sink lives on this stack frame, so a provider must not keep its address after returning.
    N_GUI_SUGGEST_SINK sink = {td};
    td->suggest(prefix, &sink, td->suggest_user_data);
    memcpy(td->suggest_prefix, prefix, sizeof(prefix));
    if (td->suggest_count > 0) {
        td->suggest_highlight = 0;
        td->suggest_scroll = 0;
        td->suggest_open = 1;
        // The other entry is closed while the id still names it; reset_list then clears the id and
        // this entry can take it.
        if (ctx->open_suggest_id >= 0 && ctx->open_suggest_id != wd->id)
            n_gui_textarea_suggest_close(ctx, ctx->open_suggest_id);
        ctx->open_suggest_id = wd->id;
        ctx->dirty = 1;
    } else {
        reset_list(ctx, wd, td);
    }
}

// Unlike the prefix, the word runs past the caret to the next separator, or to the end of the text
// when no separators are set. The text must not be null, which _suggest_accept checks first.
void _suggest_word(const N_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end) {
    size_t caret = td->cursor_pos < td->text_len ? td->cursor_pos : td->text_len;
    const char *seps = td->suggest_separators;
    *start = word_start(td);
    size_t e = caret;
    while (e < td->text_len && !(seps[0] && strchr(seps, td->text[e]))) e++;
    *end = e;
}

void _suggest_close(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    if (ctx && wd && wd->type == N_GUI_TYPE_TEXTAREA && wd->data)
        reset_list(ctx, wd, static_cast<N_GUI_TEXTAREA_DATA *>(wd->data));
}

void _suggest_accept(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td || !td->text || !td->suggest_open || !td->suggest_items || td->suggest_highlight < 0 ||
        td->suggest_highlight >= td->suggest_count)
        return;
    size_t start, end;
    _suggest_word(td, &start, &end);
    const char *item = td->suggest_items[td->suggest_highlight].text;
    // Replacing "ba" (5 to 7) in "foo, ba" with "bar" gives 7 - 2 + 3 = 8 bytes, so the buffer
    // needs 9 with the terminator.
    size_t ilen = strlen(item), new_len = td->text_len - (end - start) + ilen;
    /* The buffer is the limit: a completion that would not fit only closes
     * the list. */
    if (new_len + 1 > td->text_alloc) {
        reset_list(ctx, wd, td);
        return;
    }
    // The tail moves first, terminator included, since a longer item would otherwise overwrite it;
    // the two ranges can overlap, hence memmove.
    memmove(td->text + start + ilen, td->text + end, td->text_len - end + 1);
    memcpy(td->text + start, item, ilen);
    td->text_len = new_len;
    td->cursor_pos = td->sel_start = td->sel_end = start + ilen;
    reset_list(ctx, wd, td);
    // Called last, when the text, its length, the caret and the closed list already agree.
    if (td->on_change) td->on_change(wd->id, td->text, td->user_data);
}
