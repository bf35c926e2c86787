/* URL handling: a text in, its parts out (scheme, authority without user
 * information, port, path, raw query and parameters); the parts back to a
 * text, plain or canonical; references resolved against a base with the dot
 * segments of the path removed. Nothing is refused: any text parses. */
#include "vaskoro/n_url.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "n_http_text.h"

/* Bytes of the canonical form's scheme and host; longer ones are cut. */
static const size_t CANON_SCHEME_MAX = 15;
static const size_t CANON_HOST_MAX = 255;
/* Room of a normalised path, its NUL included: canonical form and
 * resolution. */
static const size_t CANON_PATH_ROOM = 2048;
static const size_t RESOLVE_PATH_ROOM = 4096;
/* Path segments a normalised path keeps. */
static const size_t PATH_MAX_SEGMENTS = 256;
/* Largest port; a larger number gives no port. */
static const long PORT_MAX = 65535;

/* A heap copy of n bytes, or NULL (logged). */
static char *_dup_n(const char *s, size_t n) {
    char *d = NULL;
    Malloc(d, char, n + 1);
    if (d && n) memcpy(d, s, n);
    return d;
}

static char *_dup(const char *s) { return _dup_n(s, strlen(s)); }

/* A new N_STR holding the text, or NULL. */
static N_STR *_nstr_of(const std::string &s) {
    N_STR *out = new_nstr(s.size() + 1); /* length stays above written */
    if (!out) return NULL;
    memcpy(out->data, s.data(), s.size());
    out->data[s.size()] = '\0';
    out->written = s.size();
    return out;
}

/* The port of a scheme when the URL gives none. */
static int _default_port(const char *scheme) { return strcmp(scheme, "https") == 0 ? 443 : 80; }

/* The host as it stands in an authority: an IPv6 literal (a ":" inside)
 * goes back into brackets, and so does a host that itself begins with "[",
 * so that the text parses back to the same host. */
static std::string _authority_host(const std::string &host) {
    if (host.find(':') != std::string::npos || (!host.empty() && host[0] == '['))
        return "[" + host + "]";
    return host;
}

/* Appends ":port" to an authority. */
static void _append_port(std::string &s, int port) {
    s += ':';
    s += std::to_string(port);
}

/* The port number at [p, end): its leading decimal digits, 0 when there are
 * none or they pass PORT_MAX (read without overflow). */
static int _read_port(const char *p, const char *end) {
    long v = 0;
    const char *start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > PORT_MAX) return 0;
        p++;
    }
    return p == start ? 0 : (int)v;
}

N_URL *n_url_parse(const char *url) {
    __n_assert(url, return NULL);
    N_URL *u = NULL;
    Malloc(u, N_URL, 1);
    if (!u) return NULL;
    /* "://" is the scheme's end only before any "/", "?" or "#": in
     * "shop.test/?next=http://x" it belongs to the query. */
    const char *sep = strstr(url, "://");
    if (sep && strcspn(url, "/?#") < (size_t)(sep - url)) sep = NULL;
    const char *rest = sep ? sep + 3 : url;
    u->scheme = sep ? _dup_n(url, (size_t)(sep - url)) : _dup("http");

    const char *auth_end = rest + strcspn(rest, "/?");
    /* User information ends at the authority's last "@"; it is not kept. */
    const char *host = rest;
    for (const char *p = rest; p < auth_end; p++)
        if (*p == '@') host = p + 1;
    const char *host_end, *after;
    if (host < auth_end && *host == '[') {
        const char *close = static_cast<const char *>(memchr(host, ']', (size_t)(auth_end - host)));
        host_end = close ? close : auth_end;
        after = close ? close + 1 : auth_end;
        host++;
    } else {
        const char *colon = static_cast<const char *>(memchr(host, ':', (size_t)(auth_end - host)));
        host_end = after = colon ? colon : auth_end;
    }
    u->host = _dup_n(host, (size_t)(host_end - host));
    if (after < auth_end && *after == ':') u->port = _read_port(after + 1, auth_end);

    const char *q = strchr(auth_end, '?');
    if (*auth_end == '/')
        u->path = _dup_n(auth_end, q ? (size_t)(q - auth_end) : strlen(auth_end));
    else
        u->path = _dup("/");
    if (q) u->query = _dup(q + 1);
    if (!u->scheme || !u->host || !u->path || (q && !u->query)) {
        n_url_free(&u);
        return NULL;
    }

    for (const char *p = u->query; p && *p && u->nb_params < N_URL_MAX_PARAMS;) {
        size_t n = strcspn(p, "&");
        if (n) {
            const char *eq = static_cast<const char *>(memchr(p, '=', n));
            size_t klen = eq ? (size_t)(eq - p) : n;
            N_URL_PARAM *param = &u->params[u->nb_params];
            param->key = _dup_n(p, klen);
            param->value = eq ? _dup_n(eq + 1, n - klen - 1) : _dup("");
            u->nb_params++;
            if (!param->key || !param->value) {
                n_url_free(&u);
                return NULL;
            }
        }
        p += n;
        if (*p == '&') p++;
    }
    return u;
}

void n_url_free(N_URL **u) {
    if (!u || !*u) return;
    N_URL *url = *u;
    free(url->scheme);
    free(url->host);
    free(url->path);
    free(url->query);
    for (int i = 0; i < url->nb_params; i++) {
        free(url->params[i].key);
        free(url->params[i].value);
    }
    free(url);
    *u = NULL;
}

/* path with its empty, "." and ".." segments resolved, fitting room bytes
 * with its NUL. A segment that does not fit whole ends the path, so a cut
 * never leaves a piece that reads differently ("..x" cut to ".."). A final
 * "/", or a final "." or ".." segment, keeps a final "/" when a segment
 * remains ("/a/b/.." is "/a/", as RFC 3986 removes dot segments). */
static std::string _normalize_path(const char *path, size_t room) {
    if (!path || !*path) path = "/";
    std::vector<std::pair<const char *, size_t>> kept;
    bool dir = false;
    for (const char *p = path; *p;) {
        size_t n = strcspn(p, "/");
        bool dot = n == 1 && p[0] == '.';
        bool dotdot = n == 2 && p[0] == '.' && p[1] == '.';
        if (dotdot) {
            if (!kept.empty()) kept.pop_back();
        } else if (n && !dot && kept.size() < PATH_MAX_SEGMENTS) {
            kept.emplace_back(p, n);
        }
        dir = n == 0 || dot || dotdot;
        p += n;
        if (*p == '/') {
            p++;
            dir = true;
        }
    }
    std::string out = "/";
    size_t written = 0;
    for (const auto &seg : kept) {
        size_t need = seg.second + (written ? 1 : 0);
        if (out.size() + need > room - 1) break;
        if (written) out += '/';
        out.append(seg.first, seg.second);
        written++;
    }
    if (dir && written && out.size() + 1 <= room - 1) out += '/';
    return out;
}

N_STR *n_url_build(const N_URL *u) {
    __n_assert(u, return NULL);
    try {
        const char *scheme = u->scheme ? u->scheme : "http";
        std::string s = scheme;
        s += "://";
        s += _authority_host(u->host ? u->host : "localhost");
        if (u->port > 0 && u->port != _default_port(scheme)) _append_port(s, u->port);
        s += u->path ? u->path : "/";
        if (u->query && *u->query) s += std::string("?") + u->query;
        return _nstr_of(s);
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "n_url_build: out of memory");
        return NULL;
    }
}

static std::string _lower_cut(const char *s, size_t max) {
    std::string out(s, strnlen(s, max));
    for (char &c : out) c = (char)_n_http_lower((unsigned char)c);
    return out;
}

N_STR *n_url_canonicalize(const N_URL *u) {
    __n_assert(u, return NULL);
    try {
        std::string scheme = _lower_cut(u->scheme ? u->scheme : "http", CANON_SCHEME_MAX);
        std::string s = scheme + "://" + _authority_host(_lower_cut(u->host ? u->host : "", CANON_HOST_MAX));
        if (u->port > 0 && u->port != _default_port(scheme.c_str())) _append_port(s, u->port);
        s += _normalize_path(u->path, CANON_PATH_ROOM);
        if (u->query && *u->query) s += std::string("?") + u->query;
        return _nstr_of(s);
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "n_url_canonicalize: out of memory");
        return NULL;
    }
}

N_STR *n_url_canonicalize_string(const char *url) {
    N_URL *u = n_url_parse(url);
    if (!u) return NULL;
    N_STR *out = n_url_canonicalize(u);
    n_url_free(&u);
    return out;
}

N_STR *n_url_encode(const char *str) { return n_str_url_encode(str); }

N_STR *n_url_decode(const char *str) {
    __n_assert(str, return NULL);
    const size_t len = strlen(str);
    N_STR *out = new_nstr(len + 1);
    if (!out) return NULL;
    long long got = _n_http_pct_decode(str, len, _N_HTTP_PCT_PLUS_SPACE | _N_HTTP_PCT_ANY_BYTES | _N_HTTP_PCT_KEEP_BAD,
                                       out->data);
    /* With every byte accepted the decoder cannot refuse. */
    out->written = got < 0 ? 0 : (size_t)got;
    out->data[out->written] = '\0';
    return out;
}

/* True when ref begins with a scheme ("mailto:", "h2c+x:"): it stands alone. */
static bool _has_scheme(const std::string &ref) {
    if (ref.empty() || !((ref[0] >= 'a' && ref[0] <= 'z') || (ref[0] >= 'A' && ref[0] <= 'Z'))) return false;
    for (size_t i = 1; i < ref.size(); i++) {
        char c = ref[i];
        if (c == ':') return true;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return false;
}

N_STR *n_url_resolve(const char *base, const char *ref) {
    __n_assert(base, return NULL);
    N_URL *b = NULL;
    N_STR *out = NULL;
    try {
        std::string r = ref ? ref : "";
        size_t hash = r.find('#');
        if (hash != std::string::npos) r.resize(hash);
        if (_has_scheme(r)) return _nstr_of(r);
        b = n_url_parse(base);
        if (!b) return NULL;
        std::string query;
        size_t qmark = r.find('?');
        const bool ref_query = qmark != std::string::npos;
        if (ref_query) {
            query = r.substr(qmark + 1);
            r.resize(qmark);
        }
        std::string authority = _authority_host(b->host);
        if (b->port > 0) _append_port(authority, b->port);
        std::string path;
        if (r.empty()) {
            path = b->path ? b->path : "/";
            if (!ref_query) query = b->query ? b->query : "";
        } else if (r.compare(0, 2, "//") == 0) {
            size_t slash = r.find('/', 2);
            authority = r.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            path = slash == std::string::npos ? "/" : r.substr(slash);
        } else if (r[0] != '/') {
            std::string dir = b->path && *b->path ? b->path : "/";
            dir.resize(dir.rfind('/') + 1);
            path = dir + r;
        } else {
            path = r;
        }
        std::string s = std::string(b->scheme ? b->scheme : "http") + "://" + authority +
                        _normalize_path(path.c_str(), RESOLVE_PATH_ROOM);
        if (!query.empty()) s += "?" + query;
        out = _nstr_of(s);
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "n_url_resolve: out of memory");
        out = NULL;
    }
    n_url_free(&b);
    return out;
}
