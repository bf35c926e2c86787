/* Strict URLs from untrusted text: bytes in, fixed-size fields out, with the
 * redirect resolution, the URL finder and the response-head summary that a
 * link-preview fetcher needs. No allocation, no log, no I/O. */
#include "vaskoro/n_url_safe.h"

#include <arpa/inet.h>
#include <string.h>

/* Content-Length digits stop being added once the total passes 2^50: a
 * larger body is not plausible, and the next digit could not overflow. */
static const int64_t URL_SAFE_CLEN_GUARD = 1125899906842624LL;
/* Shortest status line taken: "HTTP/1.1 200" is 12 bytes. */
static const size_t URL_SAFE_STATUS_LINE_MIN = 12;

static int _lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

/* Whether the len bytes at s begin with the lowercase ASCII word, in any case. */
static int _starts_nocase(const char *s, size_t len, const char *word) {
    size_t wl = strlen(word);
    if (len < wl) return 0;
    for (size_t i = 0; i < wl; i++)
        if (_lower(static_cast<unsigned char>(s[i])) != word[i]) return 0;
    return 1;
}

/* Whether the two byte runs are equal ignoring ASCII case. */
static int _equal_nocase(const char *a, size_t al, const char *word) {
    return strlen(word) == al && _starts_nocase(a, al, word);
}

/* The scheme's prefix length (7 or 8) with *https set, or 0. */
static size_t _scheme(const char *s, size_t len, int *https) {
    if (_starts_nocase(s, len, "https://")) {
        *https = 1;
        return 8;
    }
    if (_starts_nocase(s, len, "http://")) {
        *https = 0;
        return 7;
    }
    return 0;
}

/* 1 to 5 decimal digits worth 1 .. 65535, and nothing else. */
static int _port(const char *s, size_t len, uint16_t *port) {
    if (len < 1 || len > 5) return 0;
    unsigned v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    if (v < 1 || v > 65535) return 0;
    *port = static_cast<uint16_t>(v);
    return 1;
}

/* Whether the len bytes at s are an IPv6 address in text form (no zone). */
static int _ipv6_literal(const char *s, size_t len) {
    char text[INET6_ADDRSTRLEN];
    if (len >= sizeof(text)) return 0;
    memcpy(text, s, len);
    text[len] = '\0';
    unsigned char ip[16];
    return inet_pton(AF_INET6, text, ip) == 1;
}

static int _refuse(n_url_safe *out) {
    memset(out, 0, sizeof(*out));
    return 0;
}

int n_url_safe_parse(const char *url, size_t len, n_url_safe *out) {
    if (!out) return 0;
    memset(out, 0, sizeof(*out));
    if (!url || len < N_URL_SAFE_MIN_LEN || len > N_URL_SAFE_MAX_LEN) return 0;
    int https = 0;
    size_t p = _scheme(url, len, &https);
    if (!p) return 0;

    size_t auth = p, auth_end = p;
    while (auth_end < len && url[auth_end] != '/' && url[auth_end] != '?' && url[auth_end] != '#') auth_end++;
    if (auth_end == auth) return 0;
    for (size_t i = auth; i < auth_end; i++) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        /* user information could make "http://trusted@evil" look trusted */
        if (c <= 32 || c == '@') return 0;
    }

    size_t host = auth, host_end = auth_end;
    const char *port_s = NULL;
    size_t port_len = 0;
    if (url[auth] == '[') {
        const char *close = static_cast<const char *>(memchr(url + auth, ']', auth_end - auth));
        if (!close || close == url + auth + 1) return 0;
        host = auth + 1;
        host_end = static_cast<size_t>(close - url);
        size_t after = host_end + 1;
        if (after < auth_end) {
            if (url[after] != ':') return 0;
            port_s = url + after + 1;
            port_len = auth_end - after - 1;
            if (!port_len) return 0;
        }
    } else {
        const char *colon = static_cast<const char *>(memchr(url + auth, ':', auth_end - auth));
        if (colon) {
            host_end = static_cast<size_t>(colon - url);
            port_s = colon + 1;
            port_len = auth_end - host_end - 1;
            if (!port_len) return 0;
        }
    }
    uint16_t port = https ? 443 : 80;
    if (port_s && !_port(port_s, port_len, &port)) return 0;

    size_t host_len = host_end - host;
    if (host_len < 1 || host_len > N_URL_SAFE_HOST_MAX) return 0;
    for (size_t i = host; i < host_end; i++) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 33 || c == '/' || c == '@' || c == '\\') return 0;
    }
    /* brackets hold an IPv6 address and nothing else: "[evil.test]" is a
     * name some resolvers would look up while checks took it for a literal */
    if (url[auth] == '[' && !_ipv6_literal(url + host, host_len)) return 0;

    /* The path keeps its query; the fragment never goes to a server, so it
     * is dropped after a query too (a "#" in a request target is invalid). */
    size_t path = auth_end, path_end = auth_end;
    while (path_end < len && url[path_end] != '#') path_end++;
    int add_slash = (path == path_end || url[path] == '?');
    size_t path_len = (path_end - path) + (add_slash ? 1 : 0);
    if (path_len > N_URL_SAFE_PATH_MAX) return 0;
    for (size_t i = path; i < path_end; i++)
        if (static_cast<unsigned char>(url[i]) < 33) return _refuse(out);

    out->https = https;
    out->port = port;
    memcpy(out->host, url + host, host_len);
    out->host[host_len] = '\0';
    size_t w = 0;
    if (add_slash) out->path[w++] = '/';
    memcpy(out->path + w, url + path, path_end - path);
    out->path[path_len] = '\0';
    return 1;
}

/* ---- response head ---- */

/* Copies the value into dst (cap bytes, NUL included), leaving out bytes
 * below `floor` and lowercasing when asked. */
static void _copy_value(char *dst, size_t cap, const char *v, size_t vl, unsigned char floor, int lower) {
    size_t w = 0;
    for (size_t i = 0; i < vl && w + 1 < cap; i++) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c < floor) continue;
        dst[w++] = static_cast<char>(lower ? _lower(c) : c);
    }
    dst[w] = '\0';
}

static int64_t _content_length(const char *v, size_t vl) {
    if (!vl) return -1;
    int64_t total = 0;
    for (size_t i = 0; i < vl; i++) {
        if (v[i] < '0' || v[i] > '9') return -1;
        if (total > URL_SAFE_CLEN_GUARD) return -1;
        total = total * 10 + (v[i] - '0');
    }
    return total;
}

static int _has_chunked(const char *v, size_t vl) {
    size_t i = 0;
    while (i <= vl) {
        char item[8];
        size_t n = 0;
        int too_long = 0;
        for (; i < vl && v[i] != ','; i++) {
            if (v[i] == ' ' || v[i] == '\t') continue;
            if (n < sizeof(item)) item[n++] = v[i];
            else too_long = 1;
        }
        if (!too_long && _equal_nocase(item, n, "chunked")) return 1;
        i++; /* past the comma, or past the end */
    }
    return 0;
}

static void _header_line(const char *line, size_t ll, n_url_safe_head *out) {
    const char *colon = static_cast<const char *>(memchr(line, ':', ll));
    if (!colon) return;
    size_t nl = static_cast<size_t>(colon - line);
    const char *v = colon + 1;
    size_t vl = ll - nl - 1;
    while (vl && (*v == ' ' || *v == '\t')) v++, vl--;
    while (vl && (v[vl - 1] == ' ' || v[vl - 1] == '\t')) vl--;

    if (_equal_nocase(line, nl, "location")) {
        _copy_value(out->location, sizeof(out->location), v, vl, 32, 0);
    } else if (_equal_nocase(line, nl, "content-type")) {
        const char *semi = static_cast<const char *>(memchr(v, ';', vl));
        _copy_value(out->content_type, sizeof(out->content_type), v, semi ? static_cast<size_t>(semi - v) : vl, 33,
                    1);
    } else if (_equal_nocase(line, nl, "content-length")) {
        out->content_length = _content_length(v, vl);
    } else if (_equal_nocase(line, nl, "transfer-encoding")) {
        out->chunked = _has_chunked(v, vl);
    }
}

/* Position just past the first CR LF CR LF within limit bytes, or 0. */
static size_t _head_end(const char *buf, size_t limit) {
    for (size_t i = 0; i + 4 <= limit; i++)
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') return i + 4;
    return 0;
}

static int _status_line(const char *line, size_t ll, int *status) {
    if (ll < URL_SAFE_STATUS_LINE_MIN || !_starts_nocase(line, ll, "http/")) return 0;
    const char *sp = static_cast<const char *>(memchr(line, ' ', ll));
    if (!sp) return 0;
    size_t i = static_cast<size_t>(sp - line);
    while (i < ll && line[i] == ' ') i++;
    if (i + 3 > ll) return 0;
    int v = 0;
    for (size_t k = 0; k < 3; k++) {
        if (line[i + k] < '0' || line[i + k] > '9') return 0;
        v = v * 10 + (line[i + k] - '0');
    }
    *status = v;
    return 1;
}

int n_url_safe_head_parse(const char *buf, size_t len, n_url_safe_head *out) {
    if (!out) return 0;
    memset(out, 0, sizeof(*out));
    out->content_length = -1;
    if (!buf) return 0;
    size_t end = _head_end(buf, len < N_URL_SAFE_HEAD_MAX ? len : N_URL_SAFE_HEAD_MAX);
    if (!end) return 0;
    /* lines run over the head without its final blank line */
    size_t body = end - 2, pos = 0;
    int first = 1;
    while (pos < body) {
        size_t eol = pos;
        while (eol + 1 < body && !(buf[eol] == '\r' && buf[eol + 1] == '\n')) eol++;
        if (first) {
            if (!_status_line(buf + pos, eol - pos, &out->status)) {
                memset(out, 0, sizeof(*out));
                out->content_length = -1;
                return 0;
            }
            first = 0;
        } else {
            _header_line(buf + pos, eol - pos, out);
        }
        pos = eol + 2;
    }
    out->head_len = end;
    return 1;
}

/* ---- redirects ---- */

/* Appends n bytes at *w of out (cap bytes, a NUL kept in room). 0 when they
 * do not fit. */
static int _put(char *out, size_t cap, size_t *w, const char *s, size_t n) {
    if (n >= cap - *w) return 0;
    memcpy(out + *w, s, n);
    *w += n;
    out[*w] = '\0';
    return 1;
}

int n_url_safe_resolve(const char *base, size_t base_len, const char *loc, size_t loc_len, char *out, size_t cap) {
    if (!out || !cap) return 0;
    out[0] = '\0';
    if (!loc) return 0;
    n_url_safe check;
    int https = 0;
    size_t w = 0;
    if (_scheme(loc, loc_len, &https)) {
        if (!_put(out, cap, &w, loc, loc_len)) return 0;
        return n_url_safe_parse(out, w, &check);
    }
    n_url_safe b;
    if (!base || !n_url_safe_parse(base, base_len, &b)) return 0;
    if (!loc_len || loc[0] != '/') return 0;
    const char *scheme = b.https ? "https" : "http";
    int ok = _put(out, cap, &w, scheme, strlen(scheme));
    if (loc_len >= 2 && loc[1] == '/') {
        ok = ok && _put(out, cap, &w, ":", 1);
    } else {
        ok = ok && _put(out, cap, &w, "://", 3);
        /* a host with a ":" came from an IPv6 literal: without its brackets
         * the result would not parse back */
        int v6 = strchr(b.host, ':') != NULL;
        ok = ok && (!v6 || _put(out, cap, &w, "[", 1)) && _put(out, cap, &w, b.host, strlen(b.host)) &&
             (!v6 || _put(out, cap, &w, "]", 1));
        if (ok && b.port != (b.https ? 443 : 80)) {
            char port[8];
            size_t n = 0;
            char digits[6];
            size_t nd = 0;
            for (unsigned v = b.port; v; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
            port[n++] = ':';
            while (nd) port[n++] = digits[--nd];
            ok = _put(out, cap, &w, port, n);
        }
    }
    /* the target's bytes go in as they are (a NUL among them too), so the
     * check below sees exactly what a caller would request */
    ok = ok && _put(out, cap, &w, loc, loc_len);
    if (!ok) {
        out[0] = '\0';
        return 0;
    }
    return n_url_safe_parse(out, w, &check);
}

/* ---- finding a URL in text ---- */

static int _ends_candidate(unsigned char c) {
    return c < 33 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`';
}

static int _trailing_punct(char c) { return c && strchr(".,;:!?)]}'\"", c) != NULL; }

int n_url_safe_find(const char *text, size_t len, char *out, size_t cap) {
    if (!out || !cap) return 0;
    out[0] = '\0';
    if (!text) return 0;
    n_url_safe check;
    size_t i = 0;
    while (i < len) {
        int https = 0;
        if (!_scheme(text + i, len - i, &https)) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < len && !_ends_candidate(static_cast<unsigned char>(text[end]))) end++;
        size_t cut = end;
        while (cut > i && _trailing_punct(text[cut - 1])) cut--;
        size_t n = cut - i;
        if (n < cap) {
            memcpy(out, text + i, n);
            out[n] = '\0';
            if (n_url_safe_parse(out, n, &check)) return 1;
            out[0] = '\0';
        }
        i = end > i ? end : i + 1;
    }
    return 0;
}
