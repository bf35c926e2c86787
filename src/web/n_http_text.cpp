/* The web area's shared text rules: token characters, case-blind names,
 * percent-decoding and the all-or-nothing append behind every builder. */
#include "n_http_text.h"

#include <stdint.h>
#include <string.h>

#include "vaskoro/n_common.h"

/* Token characters: letters, digits and the punctuation HTTP allows in a
 * header name. Built at compile time. */
static constexpr _n_http_tchar_set _make_tchars() {
    _n_http_tchar_set t{};
    for (int c = '0'; c <= '9'; c++) t.ok[c] = 1;
    for (int c = 'a'; c <= 'z'; c++) t.ok[c] = 1;
    for (int c = 'A'; c <= 'Z'; c++) t.ok[c] = 1;
    const char *punct = "!#$%&'*+-.^_`|~";
    for (const char *p = punct; *p; p++) t.ok[(unsigned char)*p] = 1;
    return t;
}
const _n_http_tchar_set _n_http_tchars = _make_tchars();

int _n_http_is_token(const char *s, size_t len) {
    if (!s || len == 0) return FALSE;
    for (size_t i = 0; i < len; i++)
        if (!_n_http_tchars.ok[(unsigned char)s[i]]) return FALSE;
    return TRUE;
}

int _n_http_name_eq(const char *a, size_t len, const char *b) {
    for (size_t i = 0; i < len; i++) {
        if (b[i] == '\0') return FALSE;
        if (_n_http_lower((unsigned char)a[i]) != _n_http_lower((unsigned char)b[i])) return FALSE;
    }
    return b[len] == '\0';
}

int _n_http_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

long long _n_http_pct_decode(const char *s, size_t len, int flags, char *dst) {
    if (!dst) return -1;
    if (!s) return len == 0 ? 0 : -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '%') {
            int hi = len - i < 3 ? -1 : _n_http_hex_value((unsigned char)s[i + 1]);
            int lo = len - i < 3 ? -1 : _n_http_hex_value((unsigned char)s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = (unsigned char)(hi * 16 + lo);
                i += 2;
            } else if (!(flags & _N_HTTP_PCT_KEEP_BAD)) {
                return -1;
            }
        } else if (c == '+' && (flags & _N_HTTP_PCT_PLUS_SPACE)) {
            c = ' ';
        }
        if (c == 0 && !(flags & _N_HTTP_PCT_KEEP_BAD)) return -1;
        dst[o++] = (char)c;
    }
    if (!(flags & _N_HTTP_PCT_ANY_BYTES) && !n_str_utf8_valid(dst, o)) return -1;
    return (long long)o;
}

int _n_http_nstr_append(N_STR **out, const char *data, size_t len) {
    __n_assert(out, return FALSE);
    if (!*out) {
        N_STR *s = new_nstr(len + 1); /* length must stay above written */
        if (!s) return FALSE;
        if (len) memcpy(s->data, data, len);
        s->written = len;
        s->data[len] = '\0';
        *out = s;
        return TRUE;
    }
    N_STR *s = *out;
    if (len == 0) return TRUE;
    if (len > SIZE_MAX - 1 - s->written) {
        n_log(LOG_ERR, "append of %zu bytes would overflow the string size", len);
        return FALSE;
    }
    /* Grow first (resize_nstr leaves the string whole on failure), then copy
     * into the room: a failed growth must not cost the caller its bytes. */
    if (s->written + len + 1 > s->length && !resize_nstr(s, s->written + len + 1)) return FALSE;
    memcpy(s->data + s->written, data, len);
    s->written += len;
    s->data[s->written] = '\0';
    return TRUE;
}
