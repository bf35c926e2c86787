/* Pretty-printers: text in, a new re-indented N_STR out. Strict JSON goes
 * through cJSON; the lenient JSON, XML/HTML and script formatters are single
 * passes over tokens that copy every non-blank byte and only decide where
 * line breaks and indentation go. */
#include "vaskoro/n_pretty.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_str.h"

/* The output grows by the bytes appended plus this much, so that runs of
 * short tokens do not reallocate on every write. */
static const size_t PRETTY_GROWTH_STEP = 256;
/* Longest element name the XML formatter compares (longer ones are cut). */
static const size_t PRETTY_XML_NAME_MAX = 31;

/* Elements that never take content: they do not indent what follows. */
static const char *const PRETTY_VOID_ELEMENTS[] = {"area",  "base", "br",   "col",   "embed",
                                                   "hr",    "img",  "input", "link", "meta",
                                                   "param", "source", "track", "wbr"};
/* Elements whose content is copied verbatim up to their closing tag. */
static const char *const PRETTY_RAWTEXT_ELEMENTS[] = {"script", "style"};
/* Keywords after which '/' opens a regular expression literal. */
static const char *const PRETTY_JS_REGEX_KEYWORDS[] = {
    "await", "case", "delete", "do",     "else", "in",    "instanceof",
    "new",   "of",   "return", "throw",  "typeof", "void", "yield"};
/* Characters after which '/' opens a regular expression literal. */
static const char PRETTY_JS_REGEX_AFTER[] = "(,=:[!&|?;{}<>+-*%~^";

/* The growing output. `failed` latches the first allocation failure so the
 * formatters need not test every write. */
typedef struct PRETTY_OUT {
    char *buf;
    size_t size;
    size_t written;
    int failed;
} PRETTY_OUT;

/* Per-pass state of the script formatter. */
typedef struct JS_STATE {
    PRETTY_OUT o;
    size_t indent;     /* brace depth */
    int at_line_start; /* nothing written on the current line yet */
    int pending_space; /* blanks were skipped since the last token */
    char last_sig;     /* last significant character written, 0 before any */
    int kw_regex;      /* the last token was a keyword after which '/' is a regex */
} JS_STATE;

/* The standard isspace set, independent of the locale and of char's sign. */
static bool pretty_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static bool pretty_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool pretty_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static char pretty_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

static void _out_write(PRETTY_OUT *o, const char *s, size_t n) {
    if (o->failed || n == 0) return;
    if (!write_and_fit_ex(&o->buf, &o->size, &o->written, s, n, PRETTY_GROWTH_STEP)) o->failed = 1;
}

static void _out_indent(PRETTY_OUT *o, size_t depth) {
    static const char blanks[] = "                                                                ";
    size_t n = depth * N_PRETTY_INDENT;
    while (n > 0 && !o->failed) {
        size_t k = n < sizeof(blanks) - 1 ? n : sizeof(blanks) - 1;
        _out_write(o, blanks, k);
        n -= k;
    }
}

/* Hands the buffer to a new N_STR without copying; NULL (buffer freed) after
 * a failed write or when nothing was written. */
static N_STR *_out_finish(PRETTY_OUT *o) {
    if (o->failed || !o->buf) {
        free(o->buf);
        o->buf = NULL;
        return NULL;
    }
    N_STR *str = char_to_nstr_nocopy(o->buf);
    if (!str) free(o->buf);
    o->buf = NULL;
    return str;
}

static void _emit_line(PRETTY_OUT *o, size_t depth, const char *s, size_t n) {
    _out_indent(o, depth);
    _out_write(o, s, n);
    _out_write(o, "\n", 1);
}

static void _emit_trimmed(PRETTY_OUT *o, size_t depth, const char *s, size_t n) {
    while (n > 0 && pretty_space(static_cast<unsigned char>(*s))) {
        s++;
        n--;
    }
    while (n > 0 && pretty_space(static_cast<unsigned char>(s[n - 1]))) n--;
    if (n > 0) _emit_line(o, depth, s, n);
}

/* The first non-blank character of text, 0 when there is none. */
static char first_significant(const char *text) {
    while (*text && pretty_space(static_cast<unsigned char>(*text))) text++;
    return *text;
}

N_STR *n_pretty_json(const char *text) {
    __n_assert(text, return NULL);
    char first = first_significant(text);
    if (first != '{' && first != '[') return NULL;
    char *printed = NULL;
    {
        JsonNumericLocale c_numbers;
        cJSON *tree = cJSON_Parse(text);
        if (!tree) return NULL;
        printed = cJSON_Print(tree);
        cJSON_Delete(tree);
    }
    if (!printed) return NULL;
    /* A copy, so the result never depends on which allocator cJSON uses. */
    N_STR *str = char_to_nstr(printed);
    cJSON_free(printed);
    return str;
}

/* ---------------------------- lenient JSON ---------------------------- */

N_STR *n_pretty_json_lenient(const char *text) {
    __n_assert(text, return NULL);
    const size_t len = strlen(text);
    PRETTY_OUT o = {};
    size_t depth = 0;
    bool line_start = true;
    auto indent = [&]() {
        if (line_start) _out_indent(&o, depth);
        line_start = false;
    };
    size_t i = 0;
    while (i < len && !o.failed) {
        const char c = text[i];
        if (pretty_space(static_cast<unsigned char>(c))) {
            i++;
            continue;
        }
        if (c == '"') {
            size_t j = i + 1;
            while (j < len && text[j] != '"') j += (text[j] == '\\' && j + 1 < len) ? 2 : 1;
            if (j < len) j++;
            indent();
            _out_write(&o, text + i, j - i);
            i = j;
            continue;
        }
        switch (c) {
            case ',':
                indent();
                _out_write(&o, ",\n", 2);
                line_start = true;
                i++;
                break;
            case ':':
                indent();
                _out_write(&o, ": ", 2);
                i++;
                break;
            case '{':
            case '[': {
                const char closer = c == '{' ? '}' : ']';
                indent();
                _out_write(&o, &c, 1);
                size_t j = i + 1;
                while (j < len && pretty_space(static_cast<unsigned char>(text[j]))) j++;
                if (j < len && text[j] == closer) {
                    _out_write(&o, &closer, 1);
                    i = j + 1;
                } else {
                    depth++;
                    _out_write(&o, "\n", 1);
                    line_start = true;
                    i++;
                }
                break;
            }
            case '}':
            case ']':
                if (!line_start) _out_write(&o, "\n", 1);
                /* An unbalanced closer at depth 0 goes out without indentation. */
                if (depth > 0) {
                    depth--;
                    _out_indent(&o, depth);
                }
                _out_write(&o, &c, 1);
                line_start = false;
                i++;
                break;
            default: {
                size_t j = i;
                while (j < len && !pretty_space(static_cast<unsigned char>(text[j])) &&
                       !strchr("\"{}[],:", text[j]))
                    j++;
                indent();
                _out_write(&o, text + i, j - i);
                i = j;
                break;
            }
        }
    }
    if (!line_start) _out_write(&o, "\n", 1);
    return _out_finish(&o);
}

/* ------------------------------ XML / HTML ------------------------------ */

/* Position of needle in [from, len) of text, or len. */
static size_t find_from(const char *text, size_t len, size_t from, const char *needle) {
    const size_t n = strlen(needle);
    if (from >= len || len - from < n) return len;
    const void *hit = memmem(text + from, len - from, needle, n);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - text) : len;
}

static bool starts_with_nocase(const char *s, size_t avail, const char *prefix) {
    const size_t n = strlen(prefix);
    if (avail < n) return false;
    for (size_t k = 0; k < n; k++)
        if (pretty_lower(s[k]) != pretty_lower(prefix[k])) return false;
    return true;
}

/* Position of the first '>' at or after from that stands outside single or
 * double quotes, or len. */
static size_t find_tag_end(const char *text, size_t len, size_t from) {
    char quote = 0;
    for (size_t j = from; j < len; j++) {
        const char ch = text[j];
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '>') {
            return j;
        }
    }
    return len;
}

/* "</name" in any case at or after from, or len. */
static size_t find_raw_close(const char *text, size_t len, size_t from, const char *name) {
    for (size_t j = from; j < len; j++) {
        const void *lt = memchr(text + j, '<', len - j);
        if (!lt) return len;
        j = static_cast<size_t>(static_cast<const char *>(lt) - text);
        if (j + 1 < len && text[j + 1] == '/' && starts_with_nocase(text + j + 2, len - j - 2, name))
            return j;
    }
    return len;
}

static bool name_in(const char *name, const char *const *set, size_t count) {
    for (size_t k = 0; k < count; k++)
        if (strcmp(name, set[k]) == 0) return true;
    return false;
}

N_STR *n_pretty_xml(const char *text) {
    __n_assert(text, return NULL);
    if (first_significant(text) != '<') return NULL;
    const size_t len = strlen(text);
    PRETTY_OUT o = {};
    size_t depth = 0;
    size_t i = 0;
    while (i < len && pretty_space(static_cast<unsigned char>(text[i]))) i++;
    while (i < len && !o.failed) {
        const void *lt = memchr(text + i, '<', len - i);
        const size_t next = lt ? static_cast<size_t>(static_cast<const char *>(lt) - text) : len;
        if (next > i) _emit_trimmed(&o, depth, text + i, next - i);
        i = next;
        if (i >= len) break;

        size_t stop;
        if (strncmp(text + i, "<!--", 4) == 0) {
            stop = find_from(text, len, i + 4, "-->");
            stop = stop < len ? stop + 3 : len;
        } else if (starts_with_nocase(text + i, len - i, "<![CDATA[")) {
            stop = find_from(text, len, i + 9, "]]>");
            stop = stop < len ? stop + 3 : len;
        } else if (i + 1 < len && (text[i + 1] == '!' || text[i + 1] == '?')) {
            stop = find_tag_end(text, len, i + 2);
            stop = stop < len ? stop + 1 : len;
        } else {
            stop = 0;
        }
        if (stop) {
            _emit_line(&o, depth, text + i, stop - i);
            i = stop;
            continue;
        }

        const size_t gt = find_tag_end(text, len, i + 1);
        const bool terminated = gt < len;
        const size_t end = terminated ? gt + 1 : len;
        const bool closing = i + 1 < len && text[i + 1] == '/';
        char name[PRETTY_XML_NAME_MAX + 1];
        size_t nlen = 0;
        for (size_t j = i + (closing ? 2 : 1); j < end; j++) {
            const unsigned char ch = static_cast<unsigned char>(text[j]);
            if (!pretty_alpha(ch) && !pretty_digit(ch) && ch != '-' && ch != ':' && ch != '_') break;
            if (nlen < PRETTY_XML_NAME_MAX) name[nlen++] = pretty_lower(static_cast<char>(ch));
        }
        name[nlen] = '\0';
        const bool self_closing = terminated && gt > i && text[gt - 1] == '/';

        if (closing) {
            if (depth > 0) depth--;
            _emit_line(&o, depth, text + i, end - i);
            i = end;
            continue;
        }
        _emit_line(&o, depth, text + i, end - i);
        i = end;
        if (!terminated || self_closing ||
            name_in(name, PRETTY_VOID_ELEMENTS, sizeof PRETTY_VOID_ELEMENTS / sizeof *PRETTY_VOID_ELEMENTS))
            continue;
        depth++;
        if (name_in(name, PRETTY_RAWTEXT_ELEMENTS,
                    sizeof PRETTY_RAWTEXT_ELEMENTS / sizeof *PRETTY_RAWTEXT_ELEMENTS)) {
            /* A '<' inside a script is not markup: the body goes out as one
             * block and scanning resumes at its closing tag. */
            const size_t body_end = find_raw_close(text, len, i, name);
            _emit_trimmed(&o, depth, text + i, body_end - i);
            i = body_end;
        }
    }
    return _out_finish(&o);
}

/* -------------------------------- script -------------------------------- */

static void _js_newline(JS_STATE *s) {
    _out_write(&s->o, "\n", 1);
    s->at_line_start = 1;
    s->pending_space = 0;
}

static void _js_token(JS_STATE *s, const char *tok, size_t n) {
    if (s->at_line_start) {
        _out_indent(&s->o, s->indent);
        s->at_line_start = 0;
    } else if (s->pending_space) {
        _out_write(&s->o, " ", 1);
    }
    s->pending_space = 0;
    _out_write(&s->o, tok, n);
}

static bool js_ident_start(unsigned char c) { return pretty_alpha(c) || c == '_' || c == '$'; }
static bool js_ident_char(unsigned char c) { return js_ident_start(c) || pretty_digit(c); }

static bool js_regex_keyword(const char *s, size_t n) {
    for (const char *kw : PRETTY_JS_REGEX_KEYWORDS)
        if (strlen(kw) == n && memcmp(kw, s, n) == 0) return true;
    return false;
}

/* End of the quoted string opened at i: after its closing quote, or before
 * the unescaped newline (or the end) that leaves it unterminated. */
static size_t js_string_end(const char *text, size_t len, size_t i) {
    const char quote = text[i];
    size_t j = i + 1;
    while (j < len) {
        if (text[j] == '\\') {
            j = j + 2 < len ? j + 2 : len;
            continue;
        }
        if (text[j] == '\n') return j;
        if (text[j] == quote) return j + 1;
        j++;
    }
    return len;
}

/* End of the template literal opened at i; ${...} expressions are skipped by
 * counting braces, so a backtick closes only outside them. */
static size_t js_template_end(const char *text, size_t len, size_t i) {
    size_t depth = 0;
    size_t j = i + 1;
    while (j < len) {
        const char ch = text[j];
        if (ch == '\\') {
            j = j + 2 < len ? j + 2 : len;
            continue;
        }
        if (ch == '$' && j + 1 < len && text[j + 1] == '{') {
            depth++;
            j += 2;
            continue;
        }
        if (depth > 0 && ch == '{') depth++;
        else if (depth > 0 && ch == '}') depth--;
        else if (depth == 0 && ch == '`') return j + 1;
        j++;
    }
    return len;
}

/* End of the regular expression literal opened at i, flags included; an
 * unterminated one stops before the next newline. */
static size_t js_regex_end(const char *text, size_t len, size_t i) {
    bool in_class = false;
    size_t j = i + 1;
    while (j < len) {
        const char ch = text[j];
        if (ch == '\n') return j;
        if (ch == '\\') {
            if (j + 1 < len && text[j + 1] == '\n') return j + 1;
            j = j + 2 < len ? j + 2 : len;
            continue;
        }
        if (ch == '[') in_class = true;
        else if (ch == ']') in_class = false;
        else if (ch == '/' && !in_class) {
            j++;
            while (j < len && pretty_alpha(static_cast<unsigned char>(text[j]))) j++;
            return j;
        }
        j++;
    }
    return len;
}

N_STR *n_pretty_js(const char *text) {
    __n_assert(text, return NULL);
    const size_t len = strlen(text);
    JS_STATE s = {};
    s.at_line_start = 1;
    size_t bracket_depth = 0;
    size_t i = 0;
    while (i < len && !s.o.failed) {
        const char c = text[i];
        const unsigned char uc = static_cast<unsigned char>(c);
        if (pretty_space(uc)) {
            if (!s.at_line_start) s.pending_space = 1;
            i++;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            const size_t j = c == '`' ? js_template_end(text, len, i) : js_string_end(text, len, i);
            _js_token(&s, text + i, j - i);
            s.last_sig = c;
            s.kw_regex = 0;
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < len && text[i + 1] == '/') {
            const void *nl = memchr(text + i, '\n', len - i);
            const size_t j = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) : len;
            _js_token(&s, text + i, j - i);
            s.kw_regex = 0;
            _js_newline(&s);
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            size_t j = find_from(text, len, i + 2, "*/");
            j = j < len ? j + 2 : len;
            _js_token(&s, text + i, j - i);
            s.kw_regex = 0;
            s.pending_space = 1;
            i = j;
            continue;
        }
        if (c == '/') {
            const bool regex =
                s.kw_regex || s.last_sig == 0 || strchr(PRETTY_JS_REGEX_AFTER, s.last_sig) != NULL;
            const size_t j = regex ? js_regex_end(text, len, i) : i + 1;
            _js_token(&s, text + i, j - i);
            s.last_sig = text[j - 1];
            s.kw_regex = 0;
            i = j;
            continue;
        }
        if (js_ident_start(uc)) {
            size_t j = i + 1;
            while (j < len && js_ident_char(static_cast<unsigned char>(text[j]))) j++;
            _js_token(&s, text + i, j - i);
            s.last_sig = text[j - 1];
            s.kw_regex = js_regex_keyword(text + i, j - i);
            i = j;
            continue;
        }
        s.kw_regex = 0;
        s.last_sig = c;
        if (bracket_depth == 0 && c == '{') {
            _js_token(&s, text + i, 1);
            _js_newline(&s);
            s.indent++;
            i++;
            continue;
        }
        if (bracket_depth == 0 && c == '}') {
            if (!s.at_line_start) _js_newline(&s);
            if (s.indent > 0) s.indent--;
            _js_token(&s, text + i, 1);
            i++;
            /* "};" and "}," stay together; a newline ends the look-ahead. */
            size_t j = i;
            while (j < len && text[j] != '\n' && pretty_space(static_cast<unsigned char>(text[j]))) j++;
            if (j < len && (text[j] == ';' || text[j] == ',')) {
                _out_write(&s.o, text + j, 1);
                s.last_sig = text[j];
                i = j + 1;
            }
            _js_newline(&s);
            continue;
        }
        if (bracket_depth == 0 && c == ';') {
            _js_token(&s, text + i, 1);
            _js_newline(&s);
            i++;
            continue;
        }
        if (c == '(' || c == '[') bracket_depth++;
        else if ((c == ')' || c == ']') && bracket_depth > 0) bracket_depth--;
        _js_token(&s, text + i, 1);
        i++;
    }
    return _out_finish(&s.o);
}
