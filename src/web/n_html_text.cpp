/* The HTML scanner's text side: a page rendered as readable plain text
 * (blocks, line breaks and cells from the tags, entities decoded, into a
 * buffer bounded by the input's size), and text escaped for HTML so that
 * what comes out is always well-formed UTF-8. */
#include <stdint.h>
#include <string.h>

#include <new>
#include <string>

#include "n_html_scan.h"
#include "n_http_text.h"
#include "vaskoro/n_html.h"

/* Room the rendering has beyond the input's own size; what does not fit is
 * dropped, so a page of "<p>" tags cannot make it grow. */
static const size_t TEXT_EXTRA = 16;
/* Longest tag name the rendering looks up. */
static const size_t TAG_NAME_MAX = 31;
/* Longest entity name and numeric reference digits. */
static const size_t ENTITY_NAME_MAX = 15;
static const size_t ENTITY_DIGITS_MAX = 8;

/* Named entities: plain ASCII replacements, so the text needs no font. */
static const struct {
    const char *name;
    const char *text;
} ENTITIES[] = {
    {"amp", "&"},     {"lt", "<"},      {"gt", ">"},        {"quot", "\""},      {"apos", "'"},
    {"nbsp", " "},    {"copy", "(c)"},  {"reg", "(R)"},     {"trade", "(tm)"},   {"mdash", "-"},
    {"ndash", "-"},   {"minus", "-"},   {"shy", ""},        {"hellip", "..."},   {"lsquo", "'"},
    {"rsquo", "'"},   {"sbquo", "'"},   {"ldquo", "\""},    {"rdquo", "\""},     {"bdquo", "\""},
    {"middot", "."},  {"bull", "*"},    {"deg", " deg "},   {"laquo", "<<"},     {"raquo", ">>"},
    {"times", "x"},   {"divide", "/"},  {"frac12", "1/2"},  {"frac14", "1/4"},   {"frac34", "3/4"},
    {"plusmn", "+/-"},
};

/* Tags that end a paragraph (a blank line) or a line (a line break). */
static const char *const PARAGRAPH_TAGS[] = {
    "p",       "div",        "h1",      "h2",     "h3",     "h4",     "h5",      "h6",       "hr",     "table",
    "ul",      "ol",         "blockquote", "pre", "section", "article", "header", "footer", "nav",  "aside",
    "main",    "form",       "fieldset", "dl",    "figure", "figcaption", "address", "title", "body",
};
static const char *const LINE_TAGS[] = {
    "br", "li", "tr", "dt", "dd", "option", "caption", "label", "legend", "thead", "tbody", "tfoot",
};

static inline bool _is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline bool _is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool _is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

template <size_t N>
static bool _listed(const char *const (&table)[N], const char *name) {
    for (const char *t : table)
        if (strcmp(t, name) == 0) return true;
    return false;
}

/* Writes code point cp as UTF-8 into out (4 bytes of room); the byte count. */
static size_t _utf8(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

namespace {

/* The rendering's output with what it owes: a space or line breaks are only
 * written once visible text follows, so none leads or trails. */
struct _TextOut {
    char *buf;
    size_t cap;
    size_t w = 0;
    int pending_nl = 0;
    bool pending_sp = false;
    bool line_content = false;

    /* Bytes go in whole or not at all, so a cut never splits a character. */
    void raw(const char *s, size_t n) {
        if (n > cap - w) return;
        memcpy(buf + w, s, n);
        w += n;
    }
    void settle() {
        if (pending_nl) {
            if (w) raw("\n\n", (size_t)pending_nl);
            line_content = false;
        } else if (pending_sp && line_content) {
            raw(" ", 1);
        }
        pending_nl = 0;
        pending_sp = false;
    }
    void text(const char *s, size_t n) {
        if (n == 0) return;
        settle();
        raw(s, n);
        line_content = true;
    }
    void owe_space() {
        if (line_content) pending_sp = true;
    }
};

}  // namespace

/* Renders the entity or reference at html[i] == '&'; the offset after it.
 * Anything not understood gives the "&" alone. */
static size_t _entity(const char *h, size_t len, size_t i, _TextOut &o) {
    size_t j = i + 1;
    if (j < len && h[j] == '#') {
        size_t k = j + 1;
        const bool hex = k < len && (h[k] == 'x' || h[k] == 'X');
        if (hex) k++;
        size_t start = k;
        uint32_t cp = 0;
        while (k < len && k - start < ENTITY_DIGITS_MAX) {
            int d = hex ? _n_http_hex_value((unsigned char)h[k]) : (_is_digit((unsigned char)h[k]) ? h[k] - '0' : -1);
            if (d < 0) break;
            cp = cp * (hex ? 16u : 10u) + (uint32_t)d;
            k++;
        }
        if (k > start && k < len && h[k] == ';') {
            /* NUL, surrogates and values past U+10FFFF are not characters:
             * they render nothing rather than bytes that are not UTF-8. */
            if (cp >= 1 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                char u[4];
                o.text(u, _utf8(cp, u));
            }
            return k + 1;
        }
    } else {
        size_t k = j;
        while (k < len && k - j < ENTITY_NAME_MAX && (_is_alpha((unsigned char)h[k]) || _is_digit((unsigned char)h[k])))
            k++;
        if (k > j && k < len && h[k] == ';') {
            for (const auto &e : ENTITIES) {
                if (strlen(e.name) == k - j && memcmp(e.name, h + j, k - j) == 0) {
                    o.text(e.text, strlen(e.text));
                    return k + 1;
                }
            }
        }
    }
    o.text("&", 1);
    return i + 1;
}

/* Handles the markup at h[i] == '<' (followed by at least one byte); the
 * offset where rendering goes on, len to end it, or i when it is no markup
 * and the "<" is text. */
static size_t _markup(const char *h, size_t len, size_t i, _TextOut &o) {
    if (len - i >= 4 && memcmp(h + i, "<!--", 4) == 0) {
        const void *end = memmem(h + i + 4, len - i - 4, "-->", 3);
        return end ? (size_t)((const char *)end - h) + 3 : len;
    }
    if (h[i + 1] == '!' || h[i + 1] == '?') {
        const char *gt = static_cast<const char *>(memchr(h + i + 2, '>', len - i - 2));
        return gt ? (size_t)(gt - h) + 1 : len;
    }
    const bool closing = h[i + 1] == '/';
    size_t p = i + 1 + (closing ? 1 : 0);
    if (p >= len || !_is_alpha((unsigned char)h[p])) return i;
    char name[TAG_NAME_MAX + 1];
    size_t n = 0;
    bool too_long = false;
    while (p < len && (_is_alpha((unsigned char)h[p]) || _is_digit((unsigned char)h[p]))) {
        if (n < TAG_NAME_MAX)
            name[n++] = (char)((h[p] >= 'A' && h[p] <= 'Z') ? h[p] + 32 : h[p]);
        else
            too_long = true;
        p++;
    }
    name[n] = '\0';
    const char *gt = static_cast<const char *>(memchr(h + p, '>', len - p));
    size_t next = gt ? (size_t)(gt - h) + 1 : len;
    if (too_long) return next;
    if (!closing && (strcmp(name, "script") == 0 || strcmp(name, "style") == 0)) {
        size_t close = _n_html_find_ci(h, len, next, name[1] == 'c' ? "</script" : "</style");
        o.pending_nl = 2;
        o.pending_sp = false;
        if (close == _N_HTML_NPOS) return len;
        const char *end = static_cast<const char *>(memchr(h + close, '>', len - close));
        return end ? (size_t)(end - h) + 1 : len;
    }
    if (_listed(PARAGRAPH_TAGS, name)) {
        o.pending_nl = 2;
        o.pending_sp = false;
    } else if (_listed(LINE_TAGS, name)) {
        if (o.pending_nl < 1) o.pending_nl = 1;
        o.pending_sp = false;
    } else if (strcmp(name, "td") == 0 || strcmp(name, "th") == 0) {
        o.owe_space();
    }
    return next;
}

N_STR *n_html_to_text(const char *html, size_t len) {
    __n_assert(html || len == 0, return NULL);
    if (len > SIZE_MAX - TEXT_EXTRA - 2) {
        n_log(LOG_ERR, "n_html_to_text: out of memory for %zu bytes", len);
        return NULL;
    }
    /* One byte more than the text may take: length stays above written. */
    N_STR *out = new_nstr(len + TEXT_EXTRA + 1);
    if (!out) {
        n_log(LOG_ERR, "n_html_to_text: out of memory for %zu bytes", len + TEXT_EXTRA);
        return NULL;
    }
    _TextOut o;
    o.buf = out->data;
    o.cap = len + TEXT_EXTRA;
    size_t i = 0;
    while (i < len) {
        const unsigned char c = (unsigned char)html[i];
        if (_is_space(c)) {
            o.owe_space();
            i++;
        } else if (c == '&') {
            i = _entity(html, len, i, o);
        } else {
            size_t next = (c == '<' && i + 1 < len) ? _markup(html, len, i, o) : i;
            if (next != i) {
                i = next;
                continue;
            }
            /* Any other byte, a stray "<" or ">" too, is text. */
            o.text(html + i, 1);
            i++;
        }
    }
    out->written = o.w;
    out->data[o.w] = '\0';
    return out;
}

/* Bytes of the UTF-8 sequence a lead byte announces; 0 for a byte that
 * cannot begin one. */
static size_t _sequence_length(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

int n_html_escape(N_STR **out, const char *s, size_t len) {
    __n_assert(out, return FALSE);
    __n_assert(s || len == 0, return FALSE);
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string e;
    try {
        e.reserve(len + len / 8);
        for (size_t i = 0; i < len;) {
            const unsigned char c = (unsigned char)s[i];
            switch (c) {
            case '&': e += "&amp;"; break;
            case '<': e += "&lt;"; break;
            case '>': e += "&gt;"; break;
            case '"': e += "&quot;"; break;
            case '\'': e += "&#039;"; break;
            default:
                if (c < 0x80) {
                    e += (char)c;
                    break;
                }
                size_t n = _sequence_length(c);
                /* One replacement per byte that is not part of a whole,
                 * well-formed sequence (overlong, surrogate, cut short). */
                if (n && n <= len - i && n_str_utf8_valid(s + i, n)) {
                    e.append(s + i, n);
                    i += n;
                    continue;
                }
                e += REPLACEMENT;
            }
            i++;
        }
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "n_html_escape: out of memory for %zu bytes", len);
        return FALSE;
    }
    return _n_http_nstr_append(out, e.data(), e.size());
}
