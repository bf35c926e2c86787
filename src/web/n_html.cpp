/* The HTML scanner: one tolerant walk over a page's tags (comments, CDATA,
 * processing instructions and script or style bodies skipped) feeds the link
 * and form extractors; the sitemap, JavaScript-literal and inline-script
 * scans read the raw bytes. Nothing here refuses markup: bad input only
 * gives fewer items. */
#include "vaskoro/n_html.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "n_html_scan.h"

/* Punctuation a URL-like JavaScript literal may hold, beside letters,
 * digits and bytes 128 and up. */
static const char JS_URL_PUNCT[] = "!#$%&()*+,-./:;=?@[]_~";
/* The form defaults. */
static const char FORM_DEFAULT_METHOD[] = "GET";
static const char FORM_DEFAULT_ENCTYPE[] = "application/x-www-form-urlencoded";

namespace {

/* One attribute: name lower-cased, value raw ("" without a value). */
struct N_HTML_ATTR_ {
    std::string name;
    std::string value;
};

/* One tag as the walk reads it. */
struct N_HTML_TAG_ {
    std::string name; /* lower-cased */
    bool closing = false;
    bool self_closing = false;
    std::vector<N_HTML_ATTR_> attrs; /* in source order */

    /* The first attribute of that (lower-case) name, or NULL. */
    const std::string *attr(const char *n) const {
        for (const N_HTML_ATTR_ &a : attrs)
            if (a.name == n) return &a.value;
        return NULL;
    }
};

}  // namespace

static inline unsigned char _lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

/* White space as the C locale has it. */
static inline bool _is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static inline bool _is_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

size_t _n_html_find_ci(const char *h, size_t len, size_t from, const char *needle) {
    const size_t nlen = strlen(needle);
    if (nlen == 0 || from > len || len - from < nlen) return _N_HTML_NPOS;
    const unsigned char first = (unsigned char)needle[0];
    const unsigned char first_up = (first >= 'a' && first <= 'z') ? (unsigned char)(first - 32) : first;
    for (size_t i = from; i + nlen <= len; i++) {
        const unsigned char c = (unsigned char)h[i];
        if (c != first && c != first_up) continue;
        size_t k = 1;
        while (k < nlen && _lower((unsigned char)h[i + k]) == (unsigned char)needle[k]) k++;
        if (k == nlen) return i;
    }
    return _N_HTML_NPOS;
}

/* Offset of the first exact occurrence of needle at or after from, or
 * _N_HTML_NPOS. */
static size_t _find(const char *h, size_t len, size_t from, const char *needle) {
    const size_t nlen = strlen(needle);
    if (from > len) return _N_HTML_NPOS;
    const void *at = memmem(h + from, len - from, needle, nlen);
    return at ? (size_t)((const char *)at - h) : _N_HTML_NPOS;
}

static bool _starts(const char *h, size_t len, size_t at, const char *prefix) {
    const size_t n = strlen(prefix);
    return len - at >= n && memcmp(h + at, prefix, n) == 0;
}

namespace {

/* The tag walk shared by links and forms. */
class _TagWalk {
  public:
    _TagWalk(const char *h, size_t len) : h_(h), len_(len) {}

    /* Reads the next tag into t; false at the end of the scan. */
    bool next(N_HTML_TAG_ &t) {
        for (;;) {
            if (pos_ >= len_) return false;
            const char *lt = static_cast<const char *>(memchr(h_ + pos_, '<', len_ - pos_));
            if (!lt) return false;
            size_t i = (size_t)(lt - h_);
            if (i + 1 >= len_) return false;
            if (h_[i + 1] == '!' || h_[i + 1] == '?') {
                if (!skip_markup(i)) return false;
                continue;
            }
            t = N_HTML_TAG_();
            size_t p = i + 1;
            if (h_[p] == '/') {
                t.closing = true;
                p++;
            }
            size_t name_start = p;
            while (p < len_ && _is_name_byte((unsigned char)h_[p])) t.name.push_back((char)_lower((unsigned char)h_[p++]));
            if (p == name_start) {
                /* "<>" or "< a": no tag, its text up to ">" is passed over. */
                const char *gt = static_cast<const char *>(memchr(h_ + p, '>', len_ - p));
                if (!gt) return false;
                pos_ = (size_t)(gt - h_) + 1;
                continue;
            }
            pos_ = read_attrs(p, t);
            if (!t.closing && !t.self_closing && (t.name == "script" || t.name == "style")) {
                /* Their bodies are text, not markup: "<a href=z>" inside a
                 * string must not count. The closing tag is read normally. */
                size_t close = _n_html_find_ci(h_, len_, pos_, t.name == "script" ? "</script" : "</style");
                pos_ = close == _N_HTML_NPOS ? len_ : close;
            }
            return true;
        }
    }

  private:
    /* Skips a comment, CDATA section, processing instruction or declaration
     * starting at i; false when its terminator is missing. */
    bool skip_markup(size_t i) {
        size_t end;
        if (_starts(h_, len_, i, "<!--")) {
            end = _find(h_, len_, i + 4, "-->");
            if (end == _N_HTML_NPOS) return false;
            pos_ = end + 3;
        } else if (h_[i + 1] == '?') {
            end = _find(h_, len_, i + 2, "?>");
            if (end == _N_HTML_NPOS) return false;
            pos_ = end + 2;
        } else if (_starts(h_, len_, i, "<![CDATA[")) {
            end = _find(h_, len_, i + 9, "]]>");
            if (end == _N_HTML_NPOS) return false;
            pos_ = end + 3;
        } else {
            end = _find(h_, len_, i + 2, ">");
            if (end == _N_HTML_NPOS) return false;
            pos_ = end + 1;
        }
        return true;
    }

    size_t skip_space(size_t p) const {
        while (p < len_ && _is_space((unsigned char)h_[p])) p++;
        return p;
    }

    /* Reads attributes from p up to and past ">" (or the end of the input);
     * the offset where the walk goes on. */
    size_t read_attrs(size_t p, N_HTML_TAG_ &t) const {
        for (;;) {
            p = skip_space(p);
            if (p >= len_) return len_;
            unsigned char c = (unsigned char)h_[p];
            if (c == '>') return p + 1;
            if (c == '/') {
                t.self_closing = true;
                p++;
                continue;
            }
            N_HTML_ATTR_ a;
            while (p < len_) {
                c = (unsigned char)h_[p];
                if (_is_space(c) || c == '/' || c == '=' || c == '>') break;
                a.name.push_back((char)_lower(c));
                p++;
            }
            size_t q = skip_space(p);
            if (q < len_ && h_[q] == '=') {
                p = skip_space(q + 1);
                if (p < len_ && (h_[p] == '"' || h_[p] == '\'')) {
                    const char quote = h_[p++];
                    const char *close = static_cast<const char *>(memchr(h_ + p, quote, len_ - p));
                    size_t end = close ? (size_t)(close - h_) : len_;
                    a.value.assign(h_ + p, end - p);
                    p = close ? end + 1 : len_;
                } else {
                    size_t start = p;
                    while (p < len_ && !_is_space((unsigned char)h_[p]) && h_[p] != '>') p++;
                    a.value.assign(h_ + start, p - start);
                }
            }
            /* A stray "=" gives no name: the value is read and dropped. Past
             * the cap the attribute is read and dropped too: "<a <a <a ..."
             * would otherwise keep a record per three bytes of the page. */
            if (!a.name.empty() && t.attrs.size() < N_HTML_MAX_ATTRS) t.attrs.push_back(std::move(a));
        }
    }

    const char *h_;
    size_t len_;
    size_t pos_ = 0;
};

}  // namespace

/* A new N_STR holding the bytes, or NULL (logged by the allocator). */
static N_STR *_nstr_of(const char *s, size_t n) {
    N_STR *str = new_nstr(n + 1); /* length stays above written */
    if (!str) return NULL;
    if (n) memcpy(str->data, s, n);
    str->data[n] = '\0';
    str->written = n;
    return str;
}

/* Appends a copy of the bytes to list; false (the list kept as it is) when
 * memory runs out, which ends the caller's scan. */
static bool _push_str(LIST *list, const char *s, size_t n) {
    N_STR *str = _nstr_of(s, n);
    if (!str) return false;
    if (!list_push(list, str, free_nstr_ptr)) {
        free_nstr(&str);
        return false;
    }
    return true;
}

/* A new empty list for a scan's results, logged when it cannot be made. */
static LIST *_new_result_list(const char *who) {
    LIST *list = new_generic_list(MAX_LIST_ITEMS);
    if (!list) n_log(LOG_ERR, "%s: cannot make the result list", who);
    return list;
}

static void _out_of_memory(const char *who, const LIST *list) {
    n_log(LOG_ERR, "%s: out of memory, result cut at %zu items", who, list->nb_items);
}

LIST *n_html_extract_links(const char *html, size_t len) {
    LIST *list = _new_result_list("n_html_extract_links");
    if (!list || !html) return list;
    _TagWalk walk(html, len);
    N_HTML_TAG_ t;
    try {
        while (walk.next(t)) {
            if (t.closing) continue;
            const char *wanted = NULL;
            if (t.name == "a" || t.name == "area" || t.name == "link")
                wanted = "href";
            else if (t.name == "form")
                wanted = "action";
            else if (t.name == "img" || t.name == "script" || t.name == "iframe")
                wanted = "src";
            if (!wanted) continue;
            const std::string *v = t.attr(wanted);
            if (!v || v->empty()) continue;
            if (!_push_str(list, v->data(), v->size())) {
                _out_of_memory("n_html_extract_links", list);
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        _out_of_memory("n_html_extract_links", list);
    }
    return list;
}

void n_html_links_free(LIST **list) {
    if (list && *list) list_destroy(list);
}

/* ---- forms ---- */

/* A heap copy of the text, or NULL (logged). */
static char *_dup(const std::string &s) {
    char *d = NULL;
    Malloc(d, char, s.size() + 1);
    if (d) memcpy(d, s.data(), s.size());
    return d;
}

static void _field_free(void *ptr) {
    N_FORM_FIELD *f = static_cast<N_FORM_FIELD *>(ptr);
    if (!f) return;
    free(f->name);
    free(f->type);
    free(f->value);
    for (int i = 0; i < f->n_options; i++) free(f->options[i]);
    free(f->options);
    free(f);
}

static void _form_free(void *ptr) {
    N_HTML_FORM *f = static_cast<N_HTML_FORM *>(ptr);
    if (!f) return;
    free(f->method);
    free(f->action);
    free(f->enctype);
    if (f->fields) list_destroy(&f->fields);
    free(f);
}

/* The attribute's value as the C string a form record holds (up to a NUL
 * byte of the page), or fallback when the attribute is absent. */
static std::string _attr_or(const N_HTML_TAG_ &t, const char *name, const char *fallback) {
    const std::string *v = t.attr(name);
    return v ? std::string(v->c_str()) : std::string(fallback);
}

static std::string _cased(std::string s, bool upper) {
    for (char &c : s) {
        unsigned char u = (unsigned char)c;
        if (upper && u >= 'a' && u <= 'z') c = (char)(u - 32);
        if (!upper) c = (char)_lower(u);
    }
    return s;
}

/* A new form from its opening tag, or NULL (logged). */
static N_HTML_FORM *_form_new(const N_HTML_TAG_ &t) {
    N_HTML_FORM *f = NULL;
    Malloc(f, N_HTML_FORM, 1);
    if (!f) return NULL;
    f->method = _dup(_cased(_attr_or(t, "method", FORM_DEFAULT_METHOD), true));
    f->action = _dup(_attr_or(t, "action", ""));
    f->enctype = _dup(_cased(_attr_or(t, "enctype", FORM_DEFAULT_ENCTYPE), false));
    f->fields = new_generic_list(MAX_LIST_ITEMS);
    if (!f->method || !f->action || !f->enctype || !f->fields) {
        _form_free(f);
        return NULL;
    }
    return f;
}

/* A new field from an input, select, textarea or button tag, or NULL. */
static N_FORM_FIELD *_field_new(const N_HTML_TAG_ &t) {
    N_FORM_FIELD *f = NULL;
    Malloc(f, N_FORM_FIELD, 1);
    if (!f) return NULL;
    std::string type = _cased(_attr_or(t, "type", ""), false);
    if (type.empty()) type = t.name == "input" ? "text" : t.name;
    f->name = _dup(_attr_or(t, "name", ""));
    f->type = _dup(type);
    f->value = _dup(_attr_or(t, "value", ""));
    f->required = t.attr("required") != NULL;
    if (!f->name || !f->type || !f->value) {
        _field_free(f);
        return NULL;
    }
    return f;
}

/* Adds one option value to a select; false only when memory runs out. A
 * select already holding N_HTML_MAX_OPTIONS keeps them and drops this one. */
static bool _add_option(N_FORM_FIELD *select, const std::string &value) {
    if (select->n_options >= N_HTML_MAX_OPTIONS) return true;
    /* Capacity 4, 8, 16, ...: grows at 0 and at each power of two from 4. */
    int n = select->n_options;
    if (n == 0 || (n >= 4 && (n & (n - 1)) == 0)) {
        int cap = n ? n * 2 : 4;
        int ok = FALSE;
        Realloc(select->options, char *, cap, ok);
        if (!ok) return false;
    }
    char *v = _dup(value);
    if (!v) return false;
    select->options[select->n_options++] = v;
    return true;
}

LIST *n_html_extract_forms(const char *html, size_t len) {
    LIST *list = _new_result_list("n_html_extract_forms");
    if (!list || !html) return list;
    _TagWalk walk(html, len);
    N_HTML_TAG_ t;
    N_HTML_FORM *open = NULL;
    N_FORM_FIELD *select = NULL;
    bool ok = true;
    /* Hands the open form to the output. */
    auto emit = [&]() {
        if (open && !list_push(list, open, _form_free)) {
            _form_free(open);
            ok = false;
        }
        open = NULL;
        select = NULL;
    };
    try {
        while (ok && walk.next(t)) {
            if (t.name == "form") {
                emit();
                if (!t.closing && ok && !(open = _form_new(t))) ok = false;
                continue;
            }
            if (!open) continue;
            if (t.closing) {
                if (t.name == "select") select = NULL;
                continue;
            }
            if (t.name == "option") {
                const std::string *v = t.attr("value");
                if (select && v && !_add_option(select, *v)) ok = false;
                continue;
            }
            select = NULL;
            if (t.name != "input" && t.name != "select" && t.name != "textarea" && t.name != "button") continue;
            N_FORM_FIELD *f = _field_new(t);
            if (!f || !list_push(open->fields, f, _field_free)) {
                _field_free(f);
                ok = false;
                break;
            }
            if (t.name == "select") select = f;
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {
        _form_free(open);
        open = NULL;
        _out_of_memory("n_html_extract_forms", list);
    }
    emit();
    return list;
}

void n_html_forms_free(LIST **list) {
    if (list && *list) list_destroy(list);
}

/* ---- sitemaps, JavaScript literals, inline scripts ---- */

static bool _in(unsigned char c, const char *set) { return c != 0 && strchr(set, c) != NULL; }

LIST *n_sitemap_extract_urls(const char *xml, size_t len) {
    LIST *list = _new_result_list("n_sitemap_extract_urls");
    if (!list || !xml) return list;
    size_t p = 0;
    for (;;) {
        size_t open = _n_html_find_ci(xml, len, p, "<loc");
        if (open == _N_HTML_NPOS || open + 4 >= len) break;
        /* "<locale>" and the like are other elements. */
        if (!_in((unsigned char)xml[open + 4], "\t\n\r />")) {
            p = open + 4;
            continue;
        }
        const char *gt = static_cast<const char *>(memchr(xml + open + 4, '>', len - open - 4));
        if (!gt) break;
        size_t text = (size_t)(gt - xml) + 1;
        size_t close = text;
        for (;;) {
            close = _n_html_find_ci(xml, len, close, "</loc");
            if (close == _N_HTML_NPOS || (close + 5 < len && _in((unsigned char)xml[close + 5], "\t\n\r >"))) break;
            close += 5;
        }
        if (close == _N_HTML_NPOS) break;
        size_t s = text, e = close;
        while (s < e && _is_space((unsigned char)xml[s])) s++;
        while (e > s && _is_space((unsigned char)xml[e - 1])) e--;
        if (e > s && !_push_str(list, xml + s, e - s)) {
            _out_of_memory("n_sitemap_extract_urls", list);
            break;
        }
        const char *end = static_cast<const char *>(memchr(xml + close + 5, '>', len - close - 5));
        if (!end) break;
        p = (size_t)(end - xml) + 1;
    }
    return list;
}

/* True when a literal looks like a URL or a path and holds only URL bytes. */
static bool _js_url_like(const char *s, size_t n) {
    const bool absolute = (n >= 7 && _n_html_find_ci(s, 7, 0, "http://") == 0) ||
                          (n >= 8 && _n_html_find_ci(s, 8, 0, "https://") == 0);
    if (!absolute && s[0] != '/' && !_starts(s, n, 0, "./") && !_starts(s, n, 0, "../")) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        bool ok = c >= 128 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  _in(c, JS_URL_PUNCT);
        if (!ok) return false;
    }
    return true;
}

LIST *n_html_extract_js_urls(const char *js, size_t len) {
    LIST *list = _new_result_list("n_html_extract_js_urls");
    if (!list || !js) return list;
    std::unordered_set<std::string> seen;
    size_t p = 0;
    while (p < len) {
        const char quote = js[p];
        if (quote != '"' && quote != '\'' && quote != '`') {
            p++;
            continue;
        }
        size_t q = p + 1;
        while (q < len && js[q] != quote) q += js[q] == '\\' ? 2 : 1;
        if (q >= len) break; /* an unterminated literal ends the scan */
        const char *lit = js + p + 1;
        size_t n = q - p - 1;
        const void *placeholder = memmem(lit, n, "${", 2);
        if (placeholder) n = (size_t)((const char *)placeholder - lit);
        p = q + 1;
        if (n < 2 || !_js_url_like(lit, n)) continue;
        bool fresh = false;
        try {
            fresh = seen.emplace(lit, n).second;
        } catch (const std::bad_alloc &) {
            _out_of_memory("n_html_extract_js_urls", list);
            break;
        }
        if (!fresh) continue;
        if (!_push_str(list, lit, n)) {
            _out_of_memory("n_html_extract_js_urls", list);
            break;
        }
    }
    return list;
}

LIST *n_html_extract_scripts(const char *html, size_t len) {
    LIST *list = _new_result_list("n_html_extract_scripts");
    if (!list || !html) return list;
    size_t p = 0;
    for (;;) {
        size_t open = _n_html_find_ci(html, len, p, "<script");
        if (open == _N_HTML_NPOS) break;
        const char *gt = static_cast<const char *>(memchr(html + open + 7, '>', len - open - 7));
        if (!gt) break;
        size_t tag_end = (size_t)(gt - html);
        bool external = _n_html_find_ci(html, tag_end, open + 7, "src") != _N_HTML_NPOS;
        size_t body = tag_end + 1;
        size_t close = _n_html_find_ci(html, len, body, "</script");
        size_t body_end = close == _N_HTML_NPOS ? len : close;
        if (!external && body_end > body && !_push_str(list, html + body, body_end - body)) {
            _out_of_memory("n_html_extract_scripts", list);
            break;
        }
        if (close == _N_HTML_NPOS) break;
        p = close + 8;
    }
    return list;
}
