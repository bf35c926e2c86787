/* The server's side of cookies: one cookie read out of a Cookie header, and
 * a Set-Cookie value built only when it keeps the prefix rules. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "n_http_text.h"
#include "vaskoro/n_http_form.h"

/* Walks the pairs of a Cookie header named `name`: the number of them, and
 * the first one's value in *value / *value_len. */
static size_t _cookie_scan(const char *h, size_t len, const char *name, const char **value, size_t *value_len) {
    // In "a=1; b=2" with name "b", the first pair ends at 3, the separators are skipped to 5, and
    // the value is the one byte at 7.
    size_t want = strlen(name), count = 0;
    size_t i = 0;
    while (i < len) {
        while (i < len && (h[i] == ' ' || h[i] == '\t' || h[i] == ';')) i++;
        if (i == len) break;
        const char *semi = static_cast<const char *>(memchr(h + i, ';', len - i));
        size_t end = semi ? (size_t)(semi - h) : len;
        // The search stops at the pair's end, so a pair without '=' cannot borrow the next one's.
        // Only the first '=' splits: "k=a=b" has the value "a=b".
        const char *eq = static_cast<const char *>(memchr(h + i, '=', end - i));
        size_t name_end = eq ? (size_t)(eq - h) : end;
        size_t ne = name_end;
        while (ne > i && (h[ne - 1] == ' ' || h[ne - 1] == '\t')) ne--;
        // Names compare case-sensitively, and a name that is not a token never matches.
        if (ne - i == want && memcmp(h + i, name, want) == 0 && _n_http_is_token(h + i, want)) {
            // Later duplicates are counted but leave the first value in place.
            if (count++ == 0 && value) {
                size_t vs = eq ? name_end + 1 : end, ve = end;
                while (vs < ve && (h[vs] == ' ' || h[vs] == '\t')) vs++;
                while (ve > vs && (h[ve - 1] == ' ' || h[ve - 1] == '\t')) ve--;
                *value = h + vs;
                *value_len = ve - vs;
            }
        }
        i = end;
    }
    return count;
}

// The result points into the header and is not NUL-terminated there, so it needs *value_len and
// lives as long as the header. A cookie present with an empty value gives a non-NULL pointer and
// length 0; an absent one gives NULL.
const char *n_http_cookie_get(const char *header, size_t len, const char *name, size_t *value_len) {
    if (value_len) *value_len = 0;
    if (!header || !name || !*name) return NULL;
    const char *v = NULL;
    size_t vl = 0;
    if (!_cookie_scan(header, len, name, &v, &vl)) return NULL;
    if (value_len) *value_len = vl;
    return v;
}

// A result above 1 tells the caller that n_http_cookie_get picked the first of several.
size_t n_http_cookie_count(const char *header, size_t len, const char *name) {
    if (!header || !name || !*name) return 0;
    return _cookie_scan(header, len, name, NULL, NULL);
}

/* The refusal of a cookie whose name and value passed, or NULL when it may
 * be built. */
static const char *_cookie_refusal(const N_HTTP_SET_COOKIE *c) {
    // A ';' in the path would end the attribute and start another one, hence the byte check.
    if (c->path) {
        if (!*c->path) return "empty path";
        for (const char *p = c->path; *p; p++)
            if ((unsigned char)*p < 0x20 || (unsigned char)*p > 0x7E || *p == ';') return "path byte refused";
    }
    if (c->domain) {
        if (!*c->domain) return "empty domain";
        for (const char *p = c->domain; *p; p++) {
            char ch = *p;
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                  ch == '.'))
                return "domain byte refused";
        }
    }
    if (c->max_age < -1) return "max_age below -1";
    // Keeps same_site usable as an index into SAME_SITE in the builder.
    if ((int)c->same_site < 0 || (int)c->same_site > N_HTTP_SAMESITE_NONE) return "unknown SameSite";
    if (strncmp(c->name, "__Secure-", 9) == 0 && !c->secure) return "__Secure- cookie without Secure";
    // The path must be given explicitly as "/"; a NULL path is refused too.
    if (strncmp(c->name, "__Host-", 7) == 0 && (!c->secure || !c->path || strcmp(c->path, "/") != 0 || c->domain))
        return "__Host- cookie needs Secure, Path=/ and no Domain";
    if (c->same_site == N_HTTP_SAMESITE_NONE && !c->secure) return "SameSite=None without Secure";
    return NULL;
}

// *out is touched only by the final append, so every refusal before it leaves the caller's string
// as it was.
int n_http_set_cookie_build(N_STR **out, const N_HTTP_SET_COOKIE *cookie) {
    __n_assert(out, return FALSE);
    __n_assert(cookie, return FALSE);
    // Runs before _cookie_refusal, which reads the name without a NULL check.
    if (!cookie->name || !_n_http_is_token(cookie->name, strlen(cookie->name))) {
        n_log(LOG_DEBUG, "set-cookie: name is not a token");
        return FALSE;
    }
    const char *value = cookie->value ? cookie->value : "";
    for (const char *p = value; *p; p++) {
        // Unsigned, so bytes from 0x80 up fail the 0x7E bound instead of turning negative.
        unsigned char c = (unsigned char)*p;
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') {
            n_log(LOG_DEBUG, "set-cookie: value byte 0x%02x refused", c);
            return FALSE;
        }
    }
    const char *why = _cookie_refusal(cookie);
    if (why) {
        n_log(LOG_DEBUG, "set-cookie: %s", why);
        return FALSE;
    }
    std::string s;
    try {
        s = cookie->name;
        s += '=';
        s += value;
        // Zero deletes the cookie, with a past Expires beside Max-Age; -1 writes neither attribute
        // and leaves a session cookie.
        if (cookie->max_age == 0) {
            s += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
        } else if (cookie->max_age > 0) {
            // The longest case is 10 characters of text, 19 digits and the NUL: 30 bytes.
            char n[32];
            snprintf(n, sizeof n, "; Max-Age=%lld", (long long)cookie->max_age);
            s += n;
        }
        if (cookie->path) s += std::string("; Path=") + cookie->path;
        if (cookie->domain) s += std::string("; Domain=") + cookie->domain;
        if (cookie->secure) s += "; Secure";
        if (cookie->http_only) s += "; HttpOnly";
        // Ordered by the enum's values; entry 0 adds no attribute.
        static const char *const SAME_SITE[] = {"", "; SameSite=Lax", "; SameSite=Strict", "; SameSite=None"};
        s += SAME_SITE[cookie->same_site];
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "set-cookie: no memory");
        return FALSE;
    }
    return _n_http_nstr_append(out, s.data(), s.size());
}
