/* The syntax view's renderer: each visible line coloured on its own by the
 * view's mode (message headers, JSON, XML, YAML-like, JavaScript, unified
 * diff), drawn as runs of one colour in pieces the font can take, with the
 * selection painted under them. The texts come from elsewhere (HTTP
 * messages, JSON replies), so every scanner stops at the line end whatever
 * quote, comment or expression is left open. */
#include <math.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "n_gui_draw_private.h"

namespace {

/* Longest piece handed to the font at once. */
constexpr size_t SYNTAX_PIECE_MAX = 511;
// Added to the font's line height to give the row pitch; _draw_syntaxview puts half of it above
// the text, so a 14-pixel font gives 16-pixel rows with the text starting 1 pixel down.
constexpr float SYNTAX_ROW_PAD = 2.0f;

// Shared by every syntax view: while it is set, draw_piece hands the pieces to it and the font
// draws nothing.
N_GUI_SYNTAX_PIECE_FN g_piece_fn = nullptr;
void *g_piece_user = nullptr;

// Continuation bytes of UTF-8. A cut just before one would split a character.
bool is_cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
/* Identifier bytes; bytes of multi-byte characters count, so a run never
 * ends inside a character. */
bool is_ident(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '$' || c == '_' || c >= 0x80; }

/* One character's bytes at i (a lead byte with its continuation bytes). */
size_t char_end(const char *s, size_t n, size_t i) {
    // Moves at least one byte even when i is on a stray continuation byte, so scanners that step
    // with it cannot stall. Needs i < n; the result is then at most n.
    size_t j = i + 1;
    while (j < n && is_cont((unsigned char)s[j])) j++;
    return j;
}

/* Joins neighbouring spans of one colour, so the font sees whole runs. */
class Emitter {
  public:
    // Run and line are borrowed and must outlive the emitter, because the destructor still hands
    // over the last pending span.
    Emitter(SYNTAX_RUN *run, const char *line) : run_(run), line_(line) {}
    ~Emitter() { flush(); }
    void emit(size_t start, size_t end, ALLEGRO_COLOR c) {
        if (end <= start) return;
        // Spans join only when they touch and their colour bytes are equal: for "[[" the spans 0-1
        // and 1-2 become one run of 2 bytes.
        if (len_ > 0 && start_ + len_ == start && memcmp(&c, &colour_, sizeof c) == 0) {
            len_ += end - start;
            return;
        }
        // The pending span has to go out before its fields are overwritten. This also keeps the
        // runs in line order, which the advancing pen in _syntax_run relies on.
        flush();
        start_ = start;
        len_ = end - start;
        colour_ = c;
    }

  private:
    void flush() {
        if (len_ > 0) _syntax_run(run_, line_ + start_, len_, colour_);
        len_ = 0;
    }
    SYNTAX_RUN *run_;
    const char *line_;
    size_t start_ = 0, len_ = 0;
    ALLEGRO_COLOR colour_{};
};

/* Past the closing quote q from i (at the opening quote), backslash escapes
 * skipped when asked; the line end when it never closes. */
size_t quoted_end(const char *s, size_t n, size_t i, char q, bool escapes) {
    // In "a\"b" with its quotes (6 bytes) the backslash at 2 jumps to 4, the quote at 5 closes and
    // the result is 6. A backslash as the last byte moves j to n + 1, but the loop then ends and n
    // is returned.
    size_t j = i + 1;
    while (j < n) {
        if (escapes && s[j] == '\\') {
            j += 2;
            continue;
        }
        if (s[j++] == q) return j;
    }
    return n;
}

/* Past the first `close` at or after i, else the line end. */
size_t past(const char *s, size_t n, size_t i, const char *close) {
    size_t cl = strlen(close);
    for (size_t j = i; j + cl <= n; j++)
        if (memcmp(s + j, close, cl) == 0) return j + cl;
    return n;
}

// The length test must come first, as memcmp would otherwise read beyond the line.
bool starts(const char *s, size_t n, size_t i, const char *lit) {
    size_t l = strlen(lit);
    return i + l <= n && memcmp(s + i, lit, l) == 0;
}

// Lengths are compared as well as bytes, so a word that merely begins like a listed one does not
// match.
bool in_words(const char *s, size_t len, const char *const *words, size_t count) {
    for (size_t k = 0; k < count; k++)
        if (strlen(words[k]) == len && memcmp(words[k], s, len) == 0) return true;
    return false;
}

void colour_http(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n, int line_index, int headers_end) {
    if (line_index == 0) {
        e.emit(0, n, t.text_active);
        return;
    }
    if (line_index < headers_end && n > 1) {
        // The search starts at the second byte, so a name that itself begins with a colon keeps
        // it: ":path: /" splits at 5, not at 0. The n > 1 test keeps the search length above zero.
        const char *colon = static_cast<const char *>(memchr(s + 1, ':', n - 1));
        if (colon) {
            size_t c = (size_t)(colon - s);
            e.emit(0, c, t.border_active);
            e.emit(c, n, t.text_normal);
            return;
        }
    }
    e.emit(0, n, t.text_normal);
}

// Colours by token without checking the grammar, so broken or cut-off JSON still gets through.
// Each branch moves i forward, and keys and string values share one colour.
void colour_json(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"') {
            size_t j = std::min(quoted_end(s, n, i, '"', true), n);
            e.emit(i, j, t.text_active);
            i = j;
        } else if (strchr(",:[]{}", c) && c) {
            // strchr also finds the terminator when asked for a zero byte; the extra test on c
            // sends such a byte to the plain branch instead.
            e.emit(i, i + 1, t.border_hover);
            i++;
        } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit((unsigned char)s[i + 1]))) {
            // Loose on purpose of speed, not syntax: "-1.5e+3," gives one run of 7 bytes and
            // leaves the comma. A minus gets here only when a digit follows it.
            size_t j = i + 1;
            while (j < n && (is_digit((unsigned char)s[j]) || strchr("+-.eE", s[j]) != nullptr) && s[j]) j++;
            e.emit(i, j, t.border_active);
            i = j;
        } else {
            // The first character is taken untested, so a lone "-" still moves the scan on. The
            // loop then stops at the first byte another branch would claim.
            size_t j = char_end(s, n, i);
            while (j < n && s[j] != '"' && !is_digit((unsigned char)s[j]) && !(s[j] && strchr(",:[]{}", s[j])) &&
                   !(s[j] == '-' && j + 1 < n && is_digit((unsigned char)s[j + 1])))
                j = char_end(s, n, j);
            e.emit(i, j, t.text_normal);
            i = j;
        }
    }
}

bool is_tag_name(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == ':' || c == '_'; }

void colour_xml(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n) {
    size_t i = 0;
    // Starts false on each line, so the rest of a tag opened on an earlier line is coloured as
    // text until the next "<".
    bool in_tag = false;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (!in_tag) {
            // Has to be tested before the plain "<", which would otherwise treat the comment as a
            // tag and colour its words as a name and attributes.
            if (starts(s, n, i, "<!--")) {
                size_t j = past(s, n, i + 4, "-->");
                e.emit(i, j, t.border_hover);
                i = j;
            } else if (c == '<') {
                // The marks "!", "/" and "?" go with the bracket: "</b>" gives "</", then the name
                // "b", then ">". A missing name yields an empty span, which emit drops.
                size_t j = i + 1;
                while (j < n && (s[j] == '!' || s[j] == '/' || s[j] == '?')) j++;
                e.emit(i, j, t.border_hover);
                size_t k = j;
                while (k < n && is_tag_name((unsigned char)s[k])) k++;
                e.emit(j, k, t.border_active);
                i = k;
                in_tag = true;
            } else {
                // The byte at i is known not to be "<", so j lies beyond i and the loop moves on.
                const char *lt = static_cast<const char *>(memchr(s + i, '<', n - i));
                size_t j = lt ? (size_t)(lt - s) : n;
                e.emit(i, j, t.text_normal);
                i = j;
            }
        } else if (c == '"' || c == '\'') {
            // Backslashes are ordinary characters in XML attribute values, hence no escapes here.
            size_t j = quoted_end(s, n, i, (char)c, false);
            e.emit(i, j, t.text_active);
            i = j;
        } else if (c == '>') {
            e.emit(i, i + 1, t.border_hover);
            i++;
            in_tag = false;
        } else {
            // Attribute names, equals signs, blanks and a closing "/" share the plain colour; the
            // run ends at a quote or ">", which the branches above handle.
            size_t j = char_end(s, n, i);
            while (j < n && s[j] != '"' && s[j] != '\'' && s[j] != '>') j = char_end(s, n, j);
            e.emit(i, j, t.text_normal);
            i = j;
        }
    }
}

/* Where the key of a YAML-like line ends: the first ":" that is followed by
 * a blank or ends the line, before any quote or comment; n when none. */
size_t yaml_key_colon(const char *s, size_t n, size_t i) {
    for (size_t j = i; j < n; j++) {
        char c = s[j];
        if (c == '"' || c == '\'' || (c == '#' && (j == i || is_blank((unsigned char)s[j - 1])))) return n;
        if (c == ':' && (j + 1 == n || is_blank((unsigned char)s[j + 1]))) return j;
    }
    return n;
}

void colour_yaml(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n) {
    size_t i = 0;
    while (i < n && is_blank((unsigned char)s[i])) i++;
    e.emit(0, i, t.text_normal);
    // For "- name: x" the dash is 0-1, the blank 1-2, the key 2-6 and the colon 6-7. One marker is
    // taken per line, and the key search starts after it.
    if (i + 1 < n && s[i] == '-' && s[i + 1] == ' ') {
        e.emit(i, i + 1, t.border_hover);
        size_t j = i + 1;
        while (j < n && is_blank((unsigned char)s[j])) j++;
        e.emit(i + 1, j, t.text_normal);
        i = j;
    }
    size_t colon = yaml_key_colon(s, n, i);
    if (colon < n) {
        e.emit(i, colon, t.border_active);
        e.emit(colon, colon + 1, t.border_hover);
        i = colon + 1;
    }
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        // A "#" glued to the preceding text, as in "a#b", is part of the value and starts no
        // comment.
        if (c == '#' && (i == 0 || is_blank((unsigned char)s[i - 1]))) {
            e.emit(i, n, t.border_hover);
            return;
        }
        if (c == '"' || c == '\'') {
            // Backslash escapes count in double quotes but not in single quotes, as YAML defines
            // them.
            size_t j = std::min(quoted_end(s, n, i, (char)c, c == '"'), n);
            e.emit(i, j, t.text_active);
            i = j;
            continue;
        }
        size_t j = char_end(s, n, i);
        while (j < n && s[j] != '"' && s[j] != '\'' && !(s[j] == '#' && is_blank((unsigned char)s[j - 1])))
            j = char_end(s, n, j);
        e.emit(i, j, t.text_normal);
        i = j;
    }
}

/* Characters after which a "/" opens a regular expression. */
constexpr const char *JS_REGEX_AFTER = "(,=:[!&|?;{}<>+-*%~^";

/* Past a regular-expression literal opening at i: escapes and bracketed
 * classes skipped, then its flag letters. */
size_t js_regex_end(const char *s, size_t n, size_t i) {
    // In "/[/]x/gi" the slash at 2 is inside the class and is skipped, the one at 5 closes, and
    // the flags bring the result to 8.
    size_t j = i + 1;
    bool in_class = false;
    while (j < n) {
        char c = s[j];
        if (c == '\\') {
            j += 2;
            continue;
        }
        j++;
        if (c == '[') in_class = true;
        else if (c == ']') in_class = false;
        else if (c == '/' && !in_class) break;
    }
    // An escape at the end of the line can leave j at n + 1; it is pulled back before it is used
    // or s[j] is read.
    j = std::min(j, n);
    while (j < n && is_alpha((unsigned char)s[j])) j++;
    return j;
}

void colour_js(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n) {
    size_t i = 0;
    // Tells a division from a regular expression by the last token. After "=" it is true, blanks
    // leave it alone, so in "x = /a/" the slash opens one; after the name in "a / b" it is false
    // and the slash is plain.
    bool regex_ok = true; /* a "/" here opens a regular expression */
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        size_t j;
        // Both comment forms are tested before the slash branch, which would otherwise take "//"
        // as an expression.
        if (starts(s, n, i, "//")) {
            e.emit(i, n, t.border_hover);
            return;
        }
        if (starts(s, n, i, "/*")) {
            j = past(s, n, i + 2, "*/");
            e.emit(i, j, t.border_hover);
        } else if (c == '"' || c == '\'' || c == '`') {
            j = std::min(quoted_end(s, n, i, (char)c, true), n);
            e.emit(i, j, t.text_active);
            regex_ok = false;
        } else if (c == '/' && regex_ok) {
            j = js_regex_end(s, n, i);
            e.emit(i, j, t.text_active);
            regex_ok = false;
        } else if (is_digit(c)) {
            // Letters and dots are taken along, so "0xFF", "1.5" and "10n" are one run each; a
            // byte of 0x80 or above ends the number.
            j = i + 1;
            while (j < n && (is_ident((unsigned char)s[j]) || s[j] == '.') && (unsigned char)s[j] < 0x80) j++;
            e.emit(i, j, t.border_active);
            regex_ok = false;
        } else if (is_ident(c)) {
            j = i + 1;
            while (j < n && is_ident((unsigned char)s[j])) j++;
            // in_words reads as many entries as it is told, so 42 here and 14 below must not
            // exceed the sizes of the two tables.
            bool kw = in_words(s + i, j - i, N_GUI_JS_KEYWORDS, 42);
            e.emit(i, j, kw ? t.border_active : t.text_normal);
            // After a name a slash divides; after a keyword it opens an expression only if the
            // keyword is also in the second table.
            regex_ok = kw && in_words(s + i, j - i, N_GUI_JS_REGEX_PRECEDERS, 14);
        } else if (is_blank(c)) {
            j = i + 1;
            while (j < n && is_blank((unsigned char)s[j])) j++;
            e.emit(i, j, t.text_normal);
        } else {
            j = char_end(s, n, i);
            e.emit(i, j, t.text_normal);
            // The zero test is needed because strchr would find the terminator and report a match.
            regex_ok = c != 0 && strchr(JS_REGEX_AFTER, c) != nullptr;
        }
        // Every branch that gets here has set j beyond i, which is what ends the loop.
        i = j;
    }
}

// Looks at the first bytes alone, so "+++" and "---" file lines take the added and removed
// colours. These colours are fixed and do not follow the theme.
void colour_diff(Emitter &e, const N_GUI_THEME &t, const char *s, size_t n) {
    ALLEGRO_COLOR c = t.text_normal;
    if (starts(s, n, 0, "@@")) c = al_map_rgb(96, 148, 200);
    else if (n > 0 && s[0] == '+') c = al_map_rgb(64, 160, 72);
    else if (n > 0 && s[0] == '-') c = al_map_rgb(200, 72, 72);
    e.emit(0, n, c);
}

/* Bytes of the next piece of a stretch of n bytes: all of it up to 511,
 * else up to the last character start within the first 512 bytes. */
size_t piece_len(const char *s, size_t n) {
    if (n <= SYNTAX_PIECE_MAX) return n;
    // s[511] may be read because n is at least 512 here. If a 3-byte character sits at 510-512, k
    // steps back from 511 to 510 and the character goes whole into the next piece.
    size_t k = SYNTAX_PIECE_MAX;
    while (k > 0 && is_cont((unsigned char)s[k])) k--;
    // k reaches 0 when no character start is found after the first byte; cutting at 511 anyway
    // keeps the callers' loops moving.
    return k > 0 ? k : SYNTAX_PIECE_MAX;
}

// Expects n of at most 511, as piece_len ensures, so the copy and its terminator fit. The recorder
// gets the bytes unterminated and must use the length.
void draw_piece(const SYNTAX_RUN *run, const char *s, size_t n, ALLEGRO_COLOR c) {
    if (g_piece_fn) {
        g_piece_fn(s, n, c, run->cx, run->y, g_piece_user);
        return;
    }
    if (!run->font) return;
    char buf[SYNTAX_PIECE_MAX + 1];
    memcpy(buf, s, n);
    buf[n] = '\0';
    n_gui_draw_text(run->font, c, run->cx, run->y, 0, buf);
}

}  // namespace

void n_gui_set_syntax_recorder(N_GUI_SYNTAX_PIECE_FN fn, void *user) {
    g_piece_fn = fn;
    g_piece_user = fn ? user : nullptr;
}

void _syntax_run(SYNTAX_RUN *run, const char *text, size_t len, ALLEGRO_COLOR color) {
    if (!run || !text) return;
    while (len > 0 && !run->done) {
        size_t n = piece_len(text, len);
        float w = _text_w_n(run->font, text, n);
        // Pieces left of the span are skipped but still advance the pen, so later ones land
        // correctly. A piece that touches the span is drawn whole and the clip trims it.
        if (run->cx + w >= run->x_min && run->cx <= run->x_max) draw_piece(run, text, n, color);
        run->cx += w;
        if (run->cx > run->x_max) run->done = 1;
        text += n;
        len -= n;
    }
}

float _syntax_prefix_w_lim(const ALLEGRO_FONT *font, const char *line, size_t n, float limit) {
    float w = 0;
    while (n > 0) {
        size_t k = piece_len(line, n);
        w += _text_w_n(font, line, k);
        // The sum returned here already exceeds the limit, so a caller using the limit as its
        // right edge gets a position beyond it.
        if (limit > 0 && w > limit) break;
        line += k;
        n -= k;
    }
    return w;
}

void _syntax_colour_line(SYNTAX_RUN *run, const N_GUI_THEME *theme, int mode, const char *line, size_t len,
                         int line_index, int headers_end) {
    if (!run || !theme || !line) return;
    // Its destructor sends the final span when this function returns, so the run is complete only
    // after the call.
    Emitter e(run, line);
    const N_GUI_THEME &t = *theme;
    switch (mode) {
        case N_GUI_SYNTAX_HTTP: colour_http(e, t, line, len, line_index, headers_end); break;
        case N_GUI_SYNTAX_JSON: colour_json(e, t, line, len); break;
        case N_GUI_SYNTAX_XML: colour_xml(e, t, line, len); break;
        case N_GUI_SYNTAX_YAML: colour_yaml(e, t, line, len); break;
        case N_GUI_SYNTAX_JS: colour_js(e, t, line, len); break;
        case N_GUI_SYNTAX_DIFF: colour_diff(e, t, line, len); break;
        default: e.emit(0, len, t.text_normal); break;
    }
}

void _draw_syntaxview(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y) {
    N_GUI_SYNTAXVIEW_DATA *sv = static_cast<N_GUI_SYNTAXVIEW_DATA *>(wd->data);
    const N_GUI_THEME &t = wd->theme;
    float content_w = 0, pane_w = wd->w;
    int hbar = 0, visible = 1;
    // Comes before the clamps below, which need the visible rows, the pane width and the content
    // width it fills in.
    _syntaxview_hmetrics(wd, sv, font, style, &content_w, &pane_w, &hbar, &visible);
    int nb = sv->cached_nb_lines;
    // Written back to the widget, so an offset left over from a longer text is corrected: 100
    // lines with 30 visible allow at most 70, and 5 lines allow 0.
    sv->scroll_offset = std::clamp(sv->scroll_offset, 0, std::max(0, nb - visible));
    float max_h = std::max(0.0f, content_w - pane_w);
    // Written as a negated comparison so that a NaN, for which every comparison is false, is reset
    // too.
    if (!(sv->h_scroll >= 0)) sv->h_scroll = 0;
    if (sv->h_scroll > max_h) sv->h_scroll = max_h;
    if (!hbar) sv->h_scroll = 0;
    float S = style->scrollbar_size, pad = style->textarea_padding;
    float body_h = wd->h - (hbar ? S : 0);

    al_draw_filled_rectangle(x, y, x + wd->w, y + wd->h, t.bg_normal);
    al_draw_rectangle(x, y, x + wd->w, y + wd->h, t.border_normal, _min_thickness(t.border_thickness));
    if (font && sv->text && sv->len > 0) {
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        _set_clipping_rect_transformed((int)x, (int)y, (int)pane_w, (int)body_h);
        float row = (float)al_get_font_line_height(font) + SYNTAX_ROW_PAD;
        float tx = x + pad - sv->h_scroll;
        size_t sel_lo = 0, sel_hi = 0;
        if (sv->sel_start >= 0 && sv->sel_end >= 0 && sv->sel_start != sv->sel_end) {
            // The ends are byte offsets in either order, and a negative one means no selection. If
            // the low end lies beyond the text, the capped high end is not above it and nothing is
            // painted.
            sel_lo = (size_t)std::min(sv->sel_start, sv->sel_end);
            sel_hi = std::min((size_t)std::max(sv->sel_start, sv->sel_end), sv->len);
        }
        const char *text = sv->text;
        size_t len = sv->len, ls = 0;
        // Lines are found by scanning from the start of the text. len + 1 marks that none is left,
        // while ls == len is still a line: the empty one after a final line feed.
        for (int i = 0; i < sv->scroll_offset && ls <= len; i++) {
            const char *nl = static_cast<const char *>(memchr(text + ls, '\n', len - ls));
            ls = nl ? (size_t)(nl - text) + 1 : len + 1;
        }
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < visible && ls <= len; i++) {
            const char *nl = static_cast<const char *>(memchr(text + ls, '\n', len - ls));
            size_t end = nl ? (size_t)(nl - text) : len;
            size_t ll = end - ls;
            // Drops the carriage return of a CRLF ending, so it is neither measured nor drawn.
            if (ll > 0 && text[ls + ll - 1] == '\r') ll--;
            float ry = y + pad + i * row;
            if (sel_hi > sel_lo && sel_lo <= ls + ll && sel_hi > ls) {
                // Measured from the line's start, this lies just beyond the pane's right edge, so
                // a long line is not measured to its end.
                float lim = pane_w + sv->h_scroll;
                // Turns text offsets into line offsets: for selection 3-12 and a line of 8 bytes
                // at 10, a is 0 and b is 2.
                size_t a = sel_lo > ls ? sel_lo - ls : 0, b = std::min(sel_hi - ls, ll);
                float x0 = _syntax_prefix_w_lim(font, text + ls, a, lim);
                float x1 = _syntax_prefix_w_lim(font, text + ls, b, lim);
                if (x1 > x0) al_draw_filled_rectangle(tx + x0, ry, tx + x1, ry + row, t.selection_color);
            }
            SYNTAX_RUN run{font, tx, ry + SYNTAX_ROW_PAD / 2, x, x + pane_w, 0};
            // The line number includes the scroll offset, so header colouring stays right when the
            // first lines are scrolled away.
            _syntax_colour_line(&run, &t, sv->mode, text + ls, ll, sv->scroll_offset + i, sv->cached_headers_end);
            ls = end + 1;
        }
        al_hold_bitmap_drawing(false);
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
    // Drawn after the clip is restored, and given body_h so that it ends above the horizontal bar.
    if (nb > visible)
        _draw_rows_scrollbar(nb, visible, sv->scroll_offset, &wd->sb_v, style, &t, x, y, wd->w, body_h);
    if (hbar) _draw_cols_scrollbar(&wd->sb_h, style, &t, x, y + wd->h - S, pane_w, content_w, sv->h_scroll);
}
