/* Text measurement for every text the toolkit draws: a direct-mapped cache
 * in front of the font metrics, truncation and shortening that keep whole
 * UTF-8 characters, word wrapping of labels (with justification), the
 * character-by-character layout of text areas and syntax views, and the
 * inverse walks from a pointer position back to a byte offset. Drawing and
 * hit testing both go through here, so what is hit is what was drawn. */
#include <allegro5/allegro_font.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <string>

#include "n_gui_private.h"
#include "vaskoro/n_wrap.h"

namespace {

// Start value and multiplier of the 32-bit FNV-1a hash.
constexpr uint32_t FNV_OFFSET = 0x811c9dc5u;
constexpr uint32_t FNV_PRIME = 16777619u;
/* Mixes the line height into the key, so one text in two sizes of a font
 * takes two slots. */
constexpr uint32_t LINE_H_MIX = 0x9e3779b1u;
constexpr const char *ELLIPSIS = "...";
// Must equal the length of ELLIPSIS: copies of ELLIPSIS_LEN + 1 bytes rely on it to bring the
// terminator along.
constexpr size_t ELLIPSIS_LEN = 3;
/* Longest prefix a truncated text keeps, leaving room for "..." and the
 * terminator in its 4096-byte buffer. */
constexpr size_t TRUNC_KEEP_MAX = N_GUI_TEXT_BUF - 5;
/* Row height of a syntax view drawn without a font. */
constexpr float SYNTAX_ROW_NO_FONT = 18.0f;
constexpr float SYNTAX_ROW_PAD = 2.0f;

// One entry per slot: a text that hashes to an occupied slot replaces its entry. No lock guards
// the table, so measuring has to stay on one thread at a time.
N_GUI_MEAS_ENTRY g_meas[N_GUI_MEAS_SLOTS];

int allegro_width(const ALLEGRO_FONT *font, const char *text) { return al_get_text_width(font, text); }
void allegro_box(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h) {
    al_get_text_dimensions(font, text, x, y, w, h);
}
// Measuring goes through these two pointers, which are never null; n_gui_draw_text is the
// exception and asks Allegro directly for its alignment width.
N_GUI_TEXT_WIDTH_FN g_width = allegro_width;
N_GUI_TEXT_BOX_FN g_box = allegro_box;

uint32_t fnv1a(const char *s, size_t len) {
    uint32_t h = FNV_OFFSET;
    for (size_t i = 0; i < len; i++) {
        // Through unsigned char, since a byte above 0x7F would sign-extend where char is signed
        // and change the upper bits of the hash too.
        h ^= static_cast<unsigned char>(s[i]);
        h *= FNV_PRIME;
    }
    return h;
}

/* The terminated, well-formed text the font metrics are given for the first
 * len bytes of text. A prefix is copied (at most N_GUI_TEXT_BUF - 1 bytes)
 * unless `whole` says text ends at len; a malformed character becomes U+FFFD
 * and only then is the text copied whole. */
struct Measurable {
    // s points into this buffer, into fixed or into the caller's text. It is good only as long as
    // that storage, and a copy of the object would still point into the original.
    char buf[N_GUI_TEXT_BUF];
    std::string fixed;
    const char *s;
    Measurable(const char *text, size_t len, bool whole) {
        if (!whole && len > sizeof(buf) - 1) len = sizeof(buf) - 1;
        if (_utf8_sanitize(text, len, &fixed)) {
            s = fixed.c_str();
        } else if (whole) {
            s = text;
        } else {
            memcpy(buf, text, len);
            buf[len] = '\0';
            s = buf;
        }
    }
};

// '\r' counts as a space, so a "\r\n" line end leaves no stray character on the word before it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_sep(char c) { return c == '/' || c == '\\'; }

// Gives 0 without a font; code that divides by the height therefore tests it for being positive
// first.
int line_height(const ALLEGRO_FONT *font) { return font ? al_get_font_line_height(font) : 0; }

/* ---- wrap callback ---- */

struct WrapAcc {
    const int *word_of; /* item -> word index, -1 for separators */
    const n_wrap_item *items;
    size_t n_items;
    // Also serves as the mark for "no word on this line" in lines->first.
    int word_count;
    N_GUI_LINES *lines;
};

}  // namespace

/* ---- seams and cache ---- */

void n_gui_set_text_metrics(N_GUI_TEXT_WIDTH_FN width_fn, N_GUI_TEXT_BOX_FN box_fn) {
    // Null restores the Allegro function, for each of the two separately.
    g_width = width_fn ? width_fn : allegro_width;
    g_box = box_fn ? box_fn : allegro_box;
    n_gui_clear_text_cache(); /* what is cached came from the other metrics */
}

// A zeroed entry has a null font and so cannot match, because _text_w_n and _text_dims turn a null
// font away before the lookup.
void n_gui_clear_text_cache(void) { memset(g_meas, 0, sizeof(g_meas)); }

// Finds the entry for a text or claims its slot for it. len must be below N_GUI_MEAS_KEY, since
// the key is copied unchecked. The entry is good only until another lookup lands in the same slot.
// Fonts are told apart by address and line height, so the cache needs clearing when a font is
// destroyed and another may take its address.
N_GUI_MEAS_ENTRY *_ngui_meas_slot(const ALLEGRO_FONT *font, const char *text, size_t len) {
    uint32_t lh = static_cast<uint32_t>(line_height(font));
    uint32_t k = fnv1a(text, len) ^ (lh * LINE_H_MIX);
    // The mask takes the low bits of the hash, which reaches every slot only if N_GUI_MEAS_SLOTS
    // is a power of two.
    N_GUI_MEAS_ENTRY *e = &g_meas[k & (N_GUI_MEAS_SLOTS - 1)];
    // Equal hashes do not prove equal texts, so the bytes are compared too, last, after the cheap
    // tests.
    if (e->font == font && e->line_h == static_cast<int>(lh) && e->hash == k && e->len == len &&
        memcmp(e->key, text, len) == 0)
        return e;
    e->font = font;
    e->line_h = static_cast<int>(lh);
    e->hash = k;
    e->len = static_cast<uint16_t>(len);
    memcpy(e->key, text, len);
    // Advance width and bounding box are measured separately on first need; both flags must fall
    // here or the new text would inherit the old numbers.
    e->have_adv = 0;
    e->have_dims = 0;
    return e;
}

float _text_w_n(const ALLEGRO_FONT *font, const char *text, size_t len) {
    if (!font || !text || len == 0) return 0.0f;
    if (len >= N_GUI_MEAS_KEY) {
        // Long texts bypass the cache. The byte at text[len] is read, so the prefix must belong to
        // a terminated string; a zero there avoids the copy and with it the cut to the buffer
        // size.
        Measurable m(text, len, text[len] == '\0');
        return static_cast<float>(g_width(font, m.s));
    }
    N_GUI_MEAS_ENTRY *e = _ngui_meas_slot(font, text, len);
    if (!e->have_adv) {
        // The prefix is copied because text may go on after len, while the font functions read up
        // to a terminator.
        Measurable m(text, len, false);
        e->adv_w = static_cast<float>(g_width(font, m.s));
        e->have_adv = 1;
    }
    return e->adv_w;
}

float _text_w(const ALLEGRO_FONT *font, const char *text) {
    if (!font || !text || !text[0]) return 0.0f;
    return _text_w_n(font, text, strlen(text));
}

// Reports the box of the drawn glyphs, which can start beside the drawing point (x) and differ in
// width from the advance that _text_w gives. Each output may be null; a null font or an empty text
// gives zeros.
void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h) {
    int bx = 0, by = 0, bw = 0, bh = 0;
    size_t len = text ? strlen(text) : 0;
    if (font && len > 0) {
        if (len >= N_GUI_MEAS_KEY) {
            Measurable m(text, len, true);
            g_box(font, m.s, &bx, &by, &bw, &bh);
        } else {
            N_GUI_MEAS_ENTRY *e = _ngui_meas_slot(font, text, len);
            if (!e->have_dims) {
                Measurable m(text, len, true);
                g_box(font, m.s, &e->dx, &e->dy, &e->dw, &e->dh);
                e->have_dims = 1;
            }
            bx = e->dx, by = e->dy, bw = e->dw, bh = e->dh;
        }
    }
    if (x) *x = bx;
    if (y) *y = by;
    if (w) *w = bw;
    if (h) *h = bh;
}

// Rounds the point in display pixels, not in the caller's units: at a scale of 1.5, x = 3 maps to
// 4.5, is rounded to 5 and comes back as 3.33.
void n_gui_snap_to_pixel(float *x, float *y) {
    if (!x || !y) return;
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (!t) {
        *x = floorf(*x + 0.5f);
        *y = floorf(*y + 0.5f);
        return;
    }
    // Working on copies leaves the caller's point untouched if the transform turns out to have no
    // inverse.
    float px = *x, py = *y;
    al_transform_coordinates(t, &px, &py);
    px = floorf(px + 0.5f);
    py = floorf(py + 0.5f);
    ALLEGRO_TRANSFORM inv;
    // al_invert_transform works in place, so the current transform is copied first.
    al_copy_transform(&inv, t);
    if (al_check_inverse(&inv, 1e-6f) == 0) return; /* degenerate: left as given */
    al_invert_transform(&inv);
    al_transform_coordinates(&inv, &px, &py);
    *x = px;
    *y = py;
}

void n_gui_draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags,
                     const char *text) {
    if (!font || !text || !text[0]) return;
    std::string fixed;
    const char *s = _utf8_sanitize(text, strlen(text), &fixed) ? fixed.c_str() : text;
    /* the alignment is taken here, so that the snapped point is where the
     * first glyph starts: the font's own centring lands on half pixels */
    if (flags & (ALLEGRO_ALIGN_CENTRE | ALLEGRO_ALIGN_RIGHT)) {
        const float w = static_cast<float>(al_get_text_width(font, s));
        // Centring a text 51 wide on x = 100 gives 74.5, which the snap turns into 75 when no
        // scaling applies.
        x -= (flags & ALLEGRO_ALIGN_RIGHT) ? w : w / 2.0f;
    }
    n_gui_snap_to_pixel(&x, &y);
    // The alignment is already in x; passing its flags on would shift the text a second time.
    al_draw_text(font, color, x, y, flags & ~(ALLEGRO_ALIGN_CENTRE | ALLEGRO_ALIGN_RIGHT | ALLEGRO_ALIGN_INTEGER), s);
}

/* ---- truncation and shortening ---- */

void _truncate_text(const ALLEGRO_FONT *font, const char *text, float max_w, char *out) {
    // out must hold N_GUI_TEXT_BUF bytes. It is terminated at once, so the early return leaves an
    // empty string.
    out[0] = '\0';
    if (!font || !text || !text[0]) return;
    if (_text_w(font, text) <= max_w) {
        n_gui_utf8_copy(out, N_GUI_TEXT_BUF, text);
        return;
    }
    float avail = max_w - _text_w(font, ELLIPSIS);
    // When even "..." is wider than max_w, no character is kept and the result is "..." alone.
    if (avail < 0) avail = 0;
    size_t len = strlen(text), kept = 0;
    while (kept < len) {
        size_t next = kept + _utf8_char_len(text + kept, len - kept);
        // The whole prefix is measured each time instead of adding up characters, so kerning
        // between them counts. With max_w 100, dots 12 wide and characters 8 wide, 88 remain and
        // 11 characters are kept.
        if (next > TRUNC_KEEP_MAX || _text_w_n(font, text, next) > avail) break;
        kept = next;
    }
    memcpy(out, text, kept);
    memcpy(out + kept, ELLIPSIS, ELLIPSIS_LEN + 1);
}

namespace {
N_GUI_SHORTEN_HOOK g_shorten_hook = nullptr;
void *g_shorten_user = nullptr;
// The window and widget that the shorten hook is told about; -1 until _ngui_drawing first sets
// them.
int g_drawing_window = -1, g_drawing_widget = -1;

void report_shortened(const char *text) {
    if (g_shorten_hook) g_shorten_hook(g_drawing_window, g_drawing_widget, text, g_shorten_user);
}
}  // namespace

void n_gui_set_shorten_hook(N_GUI_SHORTEN_HOOK hook, void *user) {
    g_shorten_hook = hook;
    // The user pointer goes together with the hook, so nothing keeps a reference to it afterwards.
    g_shorten_user = hook ? user : nullptr;
}

// Has to be called before a widget's text is drawn; the ids stay in force until the next call, and
// report_shortened passes on whatever they hold.
void _ngui_drawing(int window_id, int widget_id) {
    g_drawing_window = window_id;
    g_drawing_widget = widget_id;
}

void _draw_text_truncated(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR color, float x,
                          float y, float max_w) {
    if (!font || !text || !text[0]) return;
    char buf[N_GUI_TEXT_BUF];
    _truncate_text(font, text, max_w, buf);
    // Comparing the strings also reports a text that fitted the width but was cut to the buffer
    // size.
    if (strcmp(buf, text) != 0) report_shortened(text);
    n_gui_draw_text(font, color, x, y, 0, buf);
}

// Drops characters from the front until "..." plus the rest fits: "abcdef" is tried as "...bcdef",
// then "...cdef". At least one character always goes, so callers come here only for a text that
// needs shortening. out needs room for "..." and its terminator.
void _shorten_start(const ALLEGRO_FONT *font, const char *text, char *out, size_t out_size,
                    float max_w) {
    size_t len = strlen(text);
    char cand[N_GUI_TEXT_BUF + ELLIPSIS_LEN];
    size_t off = 0;
    while (off < len) {
        off += _utf8_char_len(text + off, len - off);
        size_t rest = len - off;
        // A candidate too long for either buffer is passed over unmeasured; the loop goes on
        // dropping characters until the rest is short enough.
        if (rest + ELLIPSIS_LEN >= out_size || rest + ELLIPSIS_LEN >= sizeof(cand)) continue;
        memcpy(cand, ELLIPSIS, ELLIPSIS_LEN);
        memcpy(cand + ELLIPSIS_LEN, text + off, rest + 1);
        if (_text_w(font, cand) <= max_w) {
            memcpy(out, cand, rest + ELLIPSIS_LEN + 1);
            return;
        }
    }
    memcpy(out, ELLIPSIS, ELLIPSIS_LEN + 1);
}

// Returns 0 when the text fits unchanged, 1 when it was shortened and -1 when the arguments allow
// no result. Unless out is null or out_size is 0, out ends up terminated.
int n_gui_text_shorten(ALLEGRO_FONT *font, const char *text, int mode, char *out, size_t out_size,
                       float max_width) {
    if (!out || out_size == 0) return -1;
    if (!font || !text || out_size <= ELLIPSIS_LEN + 1) {
        out[0] = '\0';
        return -1;
    }
    n_gui_utf8_copy(out, out_size, text);
    size_t len = strlen(text);
    // Both limits must hold: a text narrow enough but longer than out was cut by the copy above
    // and still has to get its "...".
    if (_text_w(font, text) <= max_width && len < out_size) return 0;
    if (mode == N_GUI_TRUNC_START) {
        _shorten_start(font, text, out, out_size, max_width);
        return 1;
    }
    // Drops leading path components one by one: "/usr/share/docs/a.txt" is tried as
    // ".../usr/share/docs/a.txt", then ".../share/docs/a.txt", and at last ".../a.txt".
    if (mode == N_GUI_TRUNC_PATH) {
        const char *cur = text;
        char cand[N_GUI_TEXT_BUF + ELLIPSIS_LEN + 1];
        for (;;) {
            const char *sep = cur;
            while (*sep && !is_sep(*sep)) sep++;
            const char *rest = sep;
            while (*rest && is_sep(*rest)) rest++;
            // Either no separator is left or only trailing ones are, so what remains at cur is the
            // last component.
            if (!*sep || !*rest) break; /* no component left to drop */
            size_t rlen = strlen(rest);
            if (rlen + ELLIPSIS_LEN + 1 < sizeof(cand)) {
                snprintf(cand, sizeof(cand), ".../%s", rest);
                // ".../" takes 4 bytes: for "a.txt" that makes 9 characters, and the copy of rlen
                // + 5 = 10 bytes includes the terminator.
                if (_text_w(font, cand) <= max_width && rlen + 4 < out_size) {
                    memcpy(out, cand, rlen + 5);
                    return 1;
                }
            }
            cur = rest;
        }
        // Even the last component is too wide with its prefix, so it loses characters from its own
        // front.
        _shorten_start(font, cur, out, out_size, max_width);
        return 1;
    }
    float avail = max_width - _text_w(font, ELLIPSIS);
    size_t kept = 0;
    while (kept < len) {
        size_t next = kept + _utf8_char_len(text + kept, len - kept);
        // Room for "..." and the terminator is kept in out. If "..." alone exceeds the width,
        // avail is negative and the loop stops at the first character.
        if (next + ELLIPSIS_LEN + 1 > out_size || _text_w_n(font, text, next) > avail) break;
        kept = next;
    }
    memcpy(out, text, kept);
    memcpy(out + kept, ELLIPSIS, ELLIPSIS_LEN + 1);
    return 1;
}

void _draw_label_overflow(const ALLEGRO_FONT *font, int truncate, const char *text,
                          ALLEGRO_COLOR color, float x, float y, float max_w) {
    if (truncate == N_GUI_TRUNC_END) {
        _draw_text_truncated(font, text, color, x, y, max_w);
        return;
    }
    char buf[N_GUI_TEXT_BUF];
    // The cast only satisfies the public signature; the font is just measured there.
    const int r = n_gui_text_shorten(const_cast<ALLEGRO_FONT *>(font), text, truncate, buf, sizeof(buf), max_w);
    if (r == 1) report_shortened(text);
    // Both an unchanged and a shortened text are drawn; -1 draws nothing.
    if (r >= 0) n_gui_draw_text(font, color, x, y, 0, buf);
}

/* ---- words and wrapping ---- */

int _split_words(const char *text, const ALLEGRO_FONT *font, N_GUI_WORDS *words) {
    // breaks[n] holds the newlines before word n and breaks[count] those after the last word:
    // "a\n\nb\n" gives 0, 2, 1. The array therefore needs one entry more than there can be words.
    words->count = 0;
    words->breaks[0] = 0;
    if (!text || !text[0]) return 0;
    size_t i = 0;
    int breaks = 0;
    while (text[i]) {
        while (text[i] && is_space(text[i])) {
            if (text[i] == '\n') breaks++;
            i++;
        }
        if (!text[i]) break;
        size_t start = i;
        while (text[i] && !is_space(text[i])) i++;
        if (words->count == N_GUI_MAX_WORDS) {
            breaks = 0; /* extra words are not laid out */
            break;
        }
        int n = words->count++;
        size_t len = i - start;
        words->start[n] = static_cast<int>(start);
        words->len[n] = static_cast<int>(len);
        // Only the measured length is capped; len keeps the full word.
        words->width[n] = _text_w_n(font, text + start, len < N_GUI_TEXT_BUF ? len : N_GUI_TEXT_BUF - 1);
        words->breaks[n] = breaks;
        breaks = 0;
    }
    words->breaks[words->count] = breaks;
    return words->count;
}

// Called by n_wrap_layout for each line with its items [first, end). It translates them back to
// words and stores the line's first word and whether a paragraph ends there.
static void wrap_emit(size_t first, size_t end, size_t line, double, void *user) {
    WrapAcc *acc = static_cast<WrapAcc *>(user);
    if (line >= N_GUI_MAX_LINES) return; /* counted, not stored */
    // Starts as "no word"; a line made of newlines or separators alone keeps this value.
    int first_word = acc->word_count;
    for (size_t k = first; k < end; k++) {
        if (acc->word_of[k] >= 0) {
            first_word = acc->word_of[k];
            break;
        }
    }
    // The last line, a line followed by a newline and a line without words all end a paragraph,
    // which keeps _justified_gap from stretching them.
    bool ends_para = end >= acc->n_items || (acc->items[end].flags & N_WRAP_NEWLINE) ||
                     first_word == acc->word_count;
    acc->lines->first[line] = first_word;
    acc->lines->para_end[line] = ends_para ? 1 : 0;
}

// Turns words into wrap items: "a b\nc" becomes a, space, b, newline, c. Between two words stands
// either one breakable space or as many newline items as the text had, never both. Returns the
// number of stored lines, at most N_GUI_MAX_LINES.
int _wrap_words(const float *widths, const int *breaks, int count, float space_w, float max_w,
                N_GUI_LINES *lines) {
    if (count > N_GUI_MAX_WORDS) count = N_GUI_MAX_WORDS;
    // Filled in advance so that a line never written reads as empty and as the end of a paragraph.
    for (int i = 0; i < N_GUI_MAX_LINES; i++) {
        lines->first[i] = count;
        lines->para_end[i] = 1;
    }
    lines->first[N_GUI_MAX_LINES] = count;
    lines->count = 0;
    if (count <= 0) return 0;
    n_wrap_item items[N_GUI_MAX_WRAP_ITEMS];
    int word_of[N_GUI_MAX_WRAP_ITEMS];
    size_t n = 0;
    for (int w = 0; w < count; w++) {
        // Newlines before the first word make empty lines at the top; breaks[count] is not read,
        // so those after the last word add none.
        int k = breaks[w];
        if (k > 0) {
            /* Room stays for this word and every later word with a separator. */
            long room = static_cast<long>(N_GUI_MAX_WRAP_ITEMS) - static_cast<long>(n) -
                        (count - w) - (count - w - 1);
            if (k > room) k = static_cast<int>(room);
            for (int b = 0; b < k; b++) {
                items[n] = {0.0, N_WRAP_NEWLINE};
                word_of[n++] = -1;
            }
        } else if (w > 0) {
            items[n] = {space_w, N_WRAP_BREAK};
            word_of[n++] = -1;
        }
        items[n] = {widths[w], 0u};
        word_of[n++] = w;
    }
    WrapAcc acc{word_of, items, n, count, lines};
    size_t total = n_wrap_layout(items, n, max_w, wrap_emit, &acc);
    lines->count = total > N_GUI_MAX_LINES ? N_GUI_MAX_LINES : static_cast<int>(total);
    // End mark directly behind the last stored line, which _wrap_line_words reads as the end of
    // that line.
    lines->first[lines->count] = count;
    return lines->count;
}

void _wrap_line_words(const N_GUI_LINES *lines, int word_count, int i, int *first, int *end) {
    int f = lines->first[i];
    int e = word_count;
    /* An empty line stores the word count, so the next line that has words
     * is the smallest later first. */
    for (int j = i + 1; j <= lines->count; j++)
        if (lines->first[j] < e) e = lines->first[j];
    if (f >= word_count) e = f = word_count;
    *first = f;
    *end = e > f ? e : f;
}

float _justified_gap(const N_GUI_WORDS *words, const N_GUI_LINES *lines, int i, float space_w,
                     float max_w) {
    int f, e;
    _wrap_line_words(lines, words->count, i, &f, &e);
    // The last line of a paragraph keeps the normal space. A line with one word has no gap, and
    // returning here also avoids dividing by zero.
    if (lines->para_end[i] || e - f <= 1) return space_w;
    float sum = 0;
    for (int k = f; k < e; k++) sum += words->width[k];
    // Four words summing to 170 in a width of 200 leave 30 for 3 gaps, 10 each.
    float gap = (max_w - sum) / static_cast<float>(e - f - 1);
    return gap > 0 ? gap : 0;
}

float _label_content_height(const char *text, const ALLEGRO_FONT *font, float max_w) {
    if (!text || !text[0] || !font) return 0;
    N_GUI_WORDS words;
    if (_split_words(text, font, &words) == 0) return 0;
    float lh = static_cast<float>(line_height(font));
    // A single word without newlines is one line whatever its width, so no wrapping is needed.
    if (words.count == 1 && words.breaks[0] == 0 && words.breaks[1] == 0) return lh;
    N_GUI_LINES lines;
    int n = _wrap_words(words.width, words.breaks, words.count, _text_w(font, " "), max_w, &lines);
    return lh * static_cast<float>(n);
}

/* ---- label geometry ---- */

int _label_line_at(const char *text, int n, char *out) {
    out[0] = '\0';
    if (!text || n < 0) return -1;
    const char *p = text;
    for (int i = 0; i < n; i++) {
        p = strchr(p, '\n');
        // Only a missing newline ends the search, so a text ending in '\n' has one more, empty,
        // line.
        if (!p) return -1;
        p++;
    }
    const char *end = strchr(p, '\n');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0 && p[len - 1] == '\r') len--;
    if (len > N_GUI_TEXT_BUF - 1) len = N_GUI_TEXT_BUF - 1;
    memcpy(out, p, len);
    out[len] = '\0';
    return static_cast<int>(p - text);
}

float _label_effective_w(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w,
                         float hint, float widget_x, float padding) {
    /* justified text wraps to its own box, which its drawing is clipped to
     * and its size check measures: only a label that does not wrap runs on */
    if (!(hint > 0) || widget_w >= hint - widget_x || lb->align == N_GUI_ALIGN_JUSTIFIED) return widget_w;
    // hint is the x position up to which a label may run on beyond its own box.
    if (lb->align == N_GUI_ALIGN_LEFT) return hint - widget_x;
    float widest = 0;
    char line[N_GUI_TEXT_BUF];
    for (int i = 0; _label_line_at(lb->text, i, line) >= 0; i++) {
        float w = _text_w(font, line);
        if (w > widest) widest = w;
    }
    // Centred and right-aligned text keeps its own box while the widest line fits it: with a width
    // of 100 and padding 4, a line of 90 stays, while one of 95 is aligned in the space up to
    // hint.
    return widest <= widget_w - 2 * padding ? widget_w : hint - widget_x;
}

float _label_line_origin_x(int align, float left_x, float e, float tw, int dx, float padding) {
    // A line too wide for the space starts at the left padding whatever its alignment, so its
    // beginning stays visible.
    if (tw > e - 2 * padding) return left_x + padding;
    // Subtracting dx places the glyphs themselves: with left_x 10, e 100, tw 40 and dx 2 the
    // origin is 38 and the first glyph starts at 40.
    if (align == N_GUI_ALIGN_CENTER) return left_x + (e - tw) / 2 - static_cast<float>(dx);
    if (align == N_GUI_ALIGN_RIGHT) return left_x + e - tw - padding - static_cast<float>(dx);
    return left_x + padding;
}

float _label_text_origin_x(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float left_x,
                           float widget_w, float hint, float widget_x, float padding) {
    float e = _label_effective_w(lb, font, widget_w, hint, widget_x, padding);
    int dx = 0, tw = 0;
    _text_dims(font, lb->text, &dx, nullptr, &tw, nullptr);
    return _label_line_origin_x(lb->align, left_x, e, static_cast<float>(tw), dx, padding);
}

// Finds the character boundary nearest to x as a byte offset, measuring prefixes so that the
// result never falls inside a UTF-8 character.
int _nearest_boundary(const ALLEGRO_FONT *font, const char *text, size_t len, float x) {
    if (!(x > 0)) return 0;
    size_t best = 0, off = 0;
    float best_d = x;
    while (off < len) {
        off += _utf8_char_len(text + off, len - off);
        // With characters 10 wide and x = 14, the first boundary is 4 away and the second 6, so 1
        // is returned.
        float pw = _text_w_n(font, text, off);
        float d = std::fabs(pw - x);
        if (d < best_d) { /* a tie keeps the earlier boundary */
            best = off;
            best_d = d;
        }
        // Prefix widths grow along the text, so past x each further boundary is only farther away.
        if (pw > x) break;
    }
    return static_cast<int>(best);
}

int _label_char_at_x(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float x) {
    if (!lb || !lb->text[0]) return -1;
    return _nearest_boundary(font, lb->text, strlen(lb->text), x);
}

// The offset is in the label's whole text. Points above the first or below the last line are taken
// to that line; -1 means there is no text or no font.
int _label_lines_char_at(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float ax, float ay,
                         float aw, float ah, float padding, float px, float py) {
    if (!lb || !lb->text[0] || !font) return -1;
    int n = 1;
    for (const char *p = lb->text; (p = strchr(p, '\n')); p++) n++;
    float lh = static_cast<float>(line_height(font));
    // The block of lines is centred vertically: 3 lines of 20 in a height of 100 start 20 below
    // ay. A block too tall starts at the padding instead.
    float top = ay + (ah - lh * static_cast<float>(n)) / 2;
    if (top < ay + padding) top = ay + padding;
    int li = lh > 0 ? static_cast<int>(std::floor((py - top) / lh)) : 0;
    if (li < 0) li = 0;
    if (li > n - 1) li = n - 1;
    char line[N_GUI_TEXT_BUF];
    int off = _label_line_at(lb->text, li, line);
    if (off < 0) return -1;
    int dx = 0, tw = 0;
    _text_dims(font, line, &dx, nullptr, &tw, nullptr);
    float ox = _label_line_origin_x(lb->align, ax, aw, static_cast<float>(tw), dx, padding);
    return off + _nearest_boundary(font, line, strlen(line), px - ox);
}

// Repeats the splitting, wrapping and gap computation of justified text with the given max_w, so
// the caller must pass the width the text was drawn with.
int _justified_char_at_pos(const char *text, const ALLEGRO_FONT *font, float max_w, float ox,
                           float oy, float scroll_y, float px, float py) {
    if (!text || !text[0] || !font) return 0;
    N_GUI_WORDS words;
    if (_split_words(text, font, &words) == 0) return 0;
    float space_w = _text_w(font, " ");
    N_GUI_LINES lines;
    int nl = _wrap_words(words.width, words.breaks, words.count, space_w, max_w, &lines);
    float lh = static_cast<float>(line_height(font));
    int li = lh > 0 ? static_cast<int>(std::floor((py - oy + scroll_y) / lh)) : 0;
    if (li < 0) li = 0;
    if (li > nl - 1) li = nl - 1;
    int f, e;
    _wrap_line_words(&lines, words.count, li, &f, &e);
    // An empty line has no word to point at: its first is the word count, which leads to the end
    // of the text.
    if (f >= e) return f < words.count ? words.start[f] : static_cast<int>(strlen(text));
    float gap = _justified_gap(&words, &lines, li, space_w, max_w);
    float rel = px - ox, wx = 0, best_d = INFINITY;
    int best = words.start[f];
    for (int k = f; k < e; k++) {
        const char *w = text + words.start[k];
        size_t len = static_cast<size_t>(words.len[k]), off = 0;
        // The test for the end comes after the measurement, so both edges of a word are
        // candidates. With a first word 30 wide and a gap of 10, a pointer at 36 is 6 from its end
        // and 4 from the next word, and gets the next word.
        for (;;) {
            float bx = wx + _text_w_n(font, w, off);
            float d = std::fabs(rel - bx);
            if (d < best_d) {
                best_d = d;
                best = words.start[k] + static_cast<int>(off);
            }
            if (off >= len) break;
            off += _utf8_char_len(w + off, len - off);
        }
        wx += words.width[k] + gap;
    }
    return best;
}

/* ---- text areas ---- */

_N_GUI_TA_STEP _textarea_step(const char *text, size_t len, size_t off, const ALLEGRO_FONT *font,
                              float cur_x, float wrap_limit, float line_start_x) {
    // One step of the walk shared by the height computation and the hit test. The caller keeps x
    // and advances by clen; a clen of 0 means the end of the text. wrapped says that this
    // character belongs at the start of the next line.
    _N_GUI_TA_STEP st;
    // The zeroes also terminate ch, which is measured as a string below.
    memset(&st, 0, sizeof(st));
    if (off >= len) return st;
    if (text[off] == '\n') {
        st.clen = 1;
        st.newline = 1;
        st.ch[0] = '\n';
        return st;
    }
    st.clen = static_cast<int>(_utf8_char_len(text + off, len - off));
    memcpy(st.ch, text + off, static_cast<size_t>(st.clen));
    st.cw = _text_w(font, st.ch);
    /* The first character of a line stays even when wider than the limit,
     * so the walk always advances. */
    st.wrapped = (cur_x + st.cw > wrap_limit && cur_x > line_start_x) ? 1 : 0;
    return st;
}

float _textarea_content_height(const N_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                               float width, float padding) {
    if (!td || !td->text || td->text_len == 0) return 0;
    float lh = static_cast<float>(line_height(font));
    float limit = width - 2 * padding;
    // The first line counts from the start, so a text ending in a newline gets a further line.
    float h = lh, x = 0;
    size_t off = 0;
    while (off < td->text_len) {
        _N_GUI_TA_STEP st = _textarea_step(td->text, td->text_len, off, font, x, limit, 0);
        if (st.clen <= 0) break;
        if (st.newline) {
            h += lh;
            x = 0;
        } else if (st.wrapped) {
            h += lh;
            // The wrapped character is the first of the new line. With a limit of 50 and
            // characters 20 wide, the third would reach 60, so it wraps and x restarts at 20.
            x = st.cw;
        } else {
            x += st.cw;
        }
        off += static_cast<size_t>(st.clen);
    }
    return h;
}

// Multi-line text is walked twice: first to find where the pointer's visual line starts, then
// along that line to the nearest boundary. A single line needs only the boundary search, shifted
// by scroll_x.
size_t _textarea_pos_from_mouse(const N_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float px,
                                float py, float ax, float ay, float aw, float ah, float padding,
                                float scrollbar_size) {
    if (!td || !td->text || td->text_len == 0) return 0;
    const char *text = td->text;
    size_t len = td->text_len;
    float relx = px - (ax + padding);
    if (!td->multiline) {
        if (td->mask_char) {
            char mask[N_GUI_TEXT_BUF];
            // One mask character for each byte of the text, so a position in the mask is already a
            // byte offset.
            size_t n = len < sizeof(mask) - 1 ? len : sizeof(mask) - 1;
            memset(mask, td->mask_char, n);
            mask[n] = '\0';
            return static_cast<size_t>(_nearest_boundary(font, mask, n, relx + td->scroll_x));
        }
        return static_cast<size_t>(_nearest_boundary(font, text, len, relx + td->scroll_x));
    }
    float lh = static_cast<float>(line_height(font));
    float limit = aw - 2 * padding;
    // The scrollbar takes width only when the text wrapped at full width is too tall; the lines
    // then wrap earlier, and the walk must use the same limit.
    if (_textarea_content_height(td, font, aw, padding) > ah - 2 * padding) limit -= scrollbar_size;
    int target = lh > 0 ? static_cast<int>(std::floor((py - (ay + padding) + static_cast<float>(td->scroll_y)) / lh)) : 0;
    if (target < 0) target = 0;
    /* Find where the pointer's visual line starts. */
    size_t start = 0, off = 0;
    int vl = 0;
    float x = 0;
    bool found = target == 0;
    while (!found && off < len) {
        _N_GUI_TA_STEP st = _textarea_step(text, len, off, font, x, limit, 0);
        if (st.newline) {
            off += 1;
            x = 0;
            // The next line starts behind the newline, so off has already moved past it here.
            if (++vl == target) start = off, found = true;
            continue;
        }
        if (st.wrapped) {
            x = 0;
            if (++vl == target) {
                // A wrapped line starts with the wrapping character itself, so off is taken before
                // that character is passed.
                start = off;
                found = true;
                break;
            }
        }
        x += st.cw;
        off += static_cast<size_t>(st.clen);
    }
    // The pointer is below the last line.
    if (!found) return len;
    if (!(relx > 0)) return start;
    size_t best = start;
    float best_d = relx;
    x = 0;
    off = start;
    while (off < len) {
        _N_GUI_TA_STEP st = _textarea_step(text, len, off, font, x, limit, 0);
        // Stopping before the newline or the wrapping character keeps the result on the pointer's
        // own line.
        if (st.newline || (st.wrapped && off != start)) break;
        x += st.cw;
        off += static_cast<size_t>(st.clen);
        float d = std::fabs(x - relx);
        if (d < best_d) {
            best = off;
            best_d = d;
        }
        if (x > relx) break;
    }
    return best;
}

/* ---- syntax views ---- */

void _syntaxview_ensure_width(N_GUI_SYNTAXVIEW_DATA *sv, const ALLEGRO_FONT *font,
                              const N_GUI_STYLE *style) {
    // Keeps two caches apart: line count and header end depend on the text, the width on the font
    // as well, so a font change measures the width again without recounting lines.
    if (!sv) return;
    const char *text = sv->text;
    size_t len = text ? sv->len : 0;
    if (!sv->lines_valid) {
        int lines = 1, headers_end = INT_MAX, li = 0;
        size_t ls = 0;
        // i runs up to len itself to close the last line, which has no newline; text[i] is not
        // read there.
        for (size_t i = 0; i <= len; i++) {
            if (i < len && text[i] != '\n') continue;
            size_t ll = i - ls;
            // The first blank line, or one holding only '\r', ends the header block: "A:
            // 1\r\n\r\nbody" has 3 lines and headers_end 1. INT_MAX remains when there is none.
            if (headers_end == INT_MAX && (ll == 0 || (ll == 1 && text[ls] == '\r'))) headers_end = li;
            if (i < len) lines++;
            li++;
            ls = i + 1;
        }
        sv->cached_nb_lines = lines;
        sv->cached_headers_end = headers_end;
        sv->lines_valid = 1;
    }
    if (sv->width_valid && sv->metrics_font == font) return;
    float widest = 0;
    size_t ls = 0;
    for (size_t i = 0; i <= len && len > 0; i++) {
        if (i < len && text[i] != '\n') continue;
        size_t ll = i - ls;
        if (ll > 0 && text[ls + ll - 1] == '\r') ll--;
        float w = _text_w_n(font, text + ls, ll);
        if (w > widest) widest = w;
        ls = i + 1;
    }
    sv->cached_content_w = len > 0 ? widest + 2 * style->textarea_padding : 0;
    sv->width_valid = 1;
    sv->metrics_font = const_cast<ALLEGRO_FONT *>(font);
}

void _syntaxview_hmetrics(const N_GUI_WIDGET *wd, N_GUI_SYNTAXVIEW_DATA *sv,
                          const ALLEGRO_FONT *font, const N_GUI_STYLE *style, float *content_w,
                          float *pane_w, int *show_hbar, int *visible_lines) {
    _syntaxview_ensure_width(sv, font, style);
    float row = font ? static_cast<float>(line_height(font)) + SYNTAX_ROW_PAD : SYNTAX_ROW_NO_FONT;
    float pad = style->textarea_padding, sb = style->scrollbar_size;
    // At least one row counts as visible, however small the pane is.
    auto rows_in = [&](float h) {
        int v = static_cast<int>(std::floor((h - 2 * pad) / row));
        return v < 1 ? 1 : v;
    };
    int nb = sv->cached_nb_lines;
    int vis = rows_in(wd->h);
    float pw = wd->w;
    if (nb > vis) pw -= sb;
    float cw = sv->cached_content_w;
    // An excess of up to one pixel shows no bar.
    int hbar = cw > pw + 1 ? 1 : 0;
    if (hbar) {
        int vis2 = rows_in(wd->h - sb);
        // The horizontal bar takes height and can thereby call for a vertical one, which takes
        // width. With a height of 100, padding 4, rows of 18 and bars of 12, 5 rows fit without
        // the bar and 4 with it, so 5 lines now need both.
        if (nb <= vis && nb > vis2) {
            pw -= sb;
            hbar = cw > pw + 1 ? 1 : 0;
        }
        if (hbar) vis = vis2;
    }
    if (content_w) *content_w = cw;
    if (pane_w) *pane_w = pw;
    if (show_hbar) *show_hbar = hbar;
    if (visible_lines) *visible_lines = vis;
}

size_t _syntaxview_offset_from_mouse(N_GUI_SYNTAXVIEW_DATA *sv, const ALLEGRO_FONT *font, float px,
                                     float py, float ax, float ay, float padding) {
    if (!sv || !sv->text || sv->len == 0) return 0;
    // Must be the same row height as in _syntaxview_hmetrics, or clicks would drift away from the
    // rows further down.
    float row = font ? static_cast<float>(line_height(font)) + SYNTAX_ROW_PAD : SYNTAX_ROW_NO_FONT;
    int line = static_cast<int>(std::floor((py - ay - padding) / row));
    // Limited before the scroll offset is added, so a pointer above the pane gets the first
    // visible line and not one scrolled out of sight.
    if (line < 0) line = 0;
    line += sv->scroll_offset;
    const char *text = sv->text;
    size_t len = sv->len, ls = 0;
    for (int i = 0; i < line; i++) {
        const char *nl = static_cast<const char *>(memchr(text + ls, '\n', len - ls));
        if (!nl) return len;
        ls = static_cast<size_t>(nl - text) + 1;
    }
    const char *nl = static_cast<const char *>(memchr(text + ls, '\n', len - ls));
    size_t ll = nl ? static_cast<size_t>(nl - text) - ls : len - ls;
    // A "\r\n" line end is not selectable from within the line: the last position lies before the
    // '\r'.
    if (ll > 0 && text[ls + ll - 1] == '\r') ll--;
    // h_scroll turns the position in the pane into one in the unscrolled line.
    float x = px - (ax + padding) + sv->h_scroll;
    if (!(x > 0)) return ls;
    return ls + static_cast<size_t>(_nearest_boundary(font, text + ls, ll, x));
}
