/* The router: patterns compile into segment tables once; a method and a path
 * go in, the most specific matching route and its decoded placeholders come
 * out, or the reason there is none (404, 405 with the Allow set, 400). */
#include "vaskoro/n_http_router.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "n_http_text.h"

/* Longest digit count of the d and int types, and hex digits of hex. */
static const int ROUTER_MAX_DIGITS = 18;
static const int ROUTER_MAX_HEX = 64;
/* Longest slug, and longest segment a {name} or {name:seg} takes. */
static const size_t ROUTER_MAX_SLUG = 120;
static const size_t ROUTER_MAX_SEG = 255;

/* Compiled segment types. */
enum _seg_type { _T_LITERAL = 0, _T_DIGITS, _T_HEX, _T_INT, _T_SLUG, _T_ANY, _T_REST };
/* Specificity ranks: lower is more specific. */
enum _seg_rank {
    _SEG_LITERAL = 0,
    _SEG_DIGITS = 1,
    // Shares rank 1 with _SEG_DIGITS, so a d and a hex segment in the same place tie, and the
    // later segments or the order of adding decide.
    _SEG_HEX = 1,
    _SEG_INT = 2,
    _SEG_SLUG = 3,
    _SEG_ANY = 4,
    _SEG_REST = 5
};
// Indexed by _seg_type, so its order must follow that enum; a type added in the middle needs its
// rank at the same position here.
static const int RANK_OF[] = {_SEG_LITERAL, _SEG_DIGITS, _SEG_HEX, _SEG_INT, _SEG_SLUG, _SEG_ANY, _SEG_REST};

// lit is a borrowed pointer that is not NUL-terminated at the segment's end, which is why lit_len
// goes with it. The caller's pattern text must stay in place as long as the router is used.
typedef struct _seg {
    int type;
    const char *lit; /* into the caller's pattern, for literals */
    size_t lit_len;
    int n;           /* the N of d, hex and int */
    int param;       /* placeholder index, -1 for a literal */
} _seg;

// Holds no pointer into itself, so n_router_add can move entries to a bigger table with memcpy.
// route points at the caller's N_ROUTE, which must outlive the router.
typedef struct _compiled {
    const N_ROUTE *route;
    _seg segs[N_ROUTER_MAX_SEGS];
    int nb_segs;
    int trailing_slash; /* the pattern ends with "/" ("/" alone included) */
    int nb_params;
    char names[N_ROUTER_MAX_PARAMS][N_ROUTER_MAX_NAME + 1];
} _compiled;

struct N_ROUTER {
    _compiled *routes; /* in the order added */
    size_t nb;
};

/* One path segment: offset and length in the path. */
typedef struct _path_seg {
    size_t off;
    size_t len;
} _path_seg;

N_ROUTER *n_router_new(void) {
    N_ROUTER *r = NULL;
    Malloc(r, N_ROUTER, 1);
    return r;
}

// Releases just the table and the router: the N_ROUTE entries and their pattern texts were never
// copied and stay with the caller.
void n_router_free(N_ROUTER **r) {
    if (!r || !*r) return;
    free((*r)->routes);
    free(*r);
    *r = NULL;
}

/* Reads the type text of a placeholder into seg; FALSE when unknown. */
static int _placeholder_type(const char *t, size_t len, _seg *seg) {
    struct Named {
        const char *name;
        int type;
    };
    static const Named PLAIN[] = {{"slug", _T_SLUG}, {"seg", _T_ANY}, {"rest", _T_REST}};
    for (const Named &p : PLAIN) {
        if (len == strlen(p.name) && memcmp(t, p.name, len) == 0) {
            seg->type = p.type;
            return TRUE;
        }
    }
    static const struct {
        const char *prefix;
        int type;
        int max;
    } SIZED[] = {{"d", _T_DIGITS, ROUTER_MAX_DIGITS}, {"hex", _T_HEX, ROUTER_MAX_HEX}, {"int", _T_INT, ROUTER_MAX_DIGITS}};
    // Takes a prefix followed by one or two digits: "hex64" gives type _T_HEX with n = 64, while a
    // bare "d" has no count and ends up unknown.
    for (const auto &s : SIZED) {
        size_t pl = strlen(s.prefix);
        // The two-digit limit also keeps n at 99 or less below, so the sum cannot overflow.
        if (len <= pl || len > pl + 2 || memcmp(t, s.prefix, pl) != 0) continue;
        int n = 0;
        for (size_t i = pl; i < len; i++) {
            if (t[i] < '0' || t[i] > '9') return FALSE;
            n = n * 10 + (t[i] - '0');
        }
        // Refuses a count of zero and one above the type's limit: "d18" passes, "d19" does not.
        if (n < 1 || n > s.max) return FALSE;
        seg->type = s.type;
        seg->n = n;
        return TRUE;
    }
    return FALSE;
}

/* Compiles one placeholder segment {name} or {name:type}; the refusal
 * reason, or NULL. */
static const char *_compile_placeholder(const char *s, size_t len, _compiled *c, _seg *seg) {
    if (len < 2 || s[len - 1] != '}') return "a placeholder fills its whole segment";
    const char *inner = s + 1, *inner_end = s + len - 1;
    const char *p = inner;
    while (p < inner_end && *p != ':' && *p != '}') p++;
    // The scan stopped at a '}' before the closing one, as in "{a}b}".
    if (p < inner_end && *p == '}') return "a placeholder fills its whole segment";
    size_t name_len = (size_t)(p - inner);
    if (name_len == 0 || name_len > N_ROUTER_MAX_NAME) return "placeholder name empty or too long";
    for (size_t i = 0; i < name_len; i++) {
        char ch = inner[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return "placeholder name is not [a-z0-9_]";
    }
    // Must come before the memcpy into names below, as nb_params is the index written to.
    if (c->nb_params == N_ROUTER_MAX_PARAMS) return "too many placeholders";
    for (int i = 0; i < c->nb_params; i++)
        if (strlen(c->names[i]) == name_len && memcmp(c->names[i], inner, name_len) == 0)
            return "duplicate placeholder name";
    // No ':' was found, so the bare {name} form takes the same segments as {name:seg}.
    if (p == inner_end) {
        seg->type = _T_ANY;
    } else if (!_placeholder_type(p + 1, (size_t)(inner_end - p - 1), seg)) {
        return "unknown placeholder type";
    }
    memcpy(c->names[c->nb_params], inner, name_len);
    c->names[c->nb_params][name_len] = '\0';
    // Parameters are numbered from left to right, and the same index selects the name here and the
    // value in n_router_match.
    seg->param = c->nb_params++;
    return NULL;
}

/* Compiles one route into c; the refusal reason, or NULL. */
static const char *_compile(const N_ROUTE *route, _compiled *c) {
    memset(c, 0, sizeof *c);
    c->route = route;
    if (route->methods == 0 || !route->handler) return "no method or no handler";
    if (route->methods > (N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD))
        return "unknown method bit";
    const char *pattern = route->pattern;
    if (!pattern || pattern[0] != '/') return "a pattern starts with '/'";
    // Reading stops one byte past the limit, which is enough to tell a pattern that is too long
    // from one that just fits.
    size_t len = strnlen(pattern, N_ROUTER_MAX_PATH + 1);
    if (len > N_ROUTER_MAX_PATH) return "pattern too long";
    // "/" alone compiles to zero segments with the trailing flag set; _route_matches has its own
    // branch for that shape.
    if (len == 1) {
        c->trailing_slash = 1;
        return NULL;
    }
    const char *s = pattern + 1, *end = pattern + len;
    // One segment per round. "/a/{id}/" gives the literal "a", then the placeholder id, and then s
    // reaches end after the last slash, which sets trailing_slash instead of opening an empty
    // segment.
    for (;;) {
        const char *slash = static_cast<const char *>(memchr(s, '/', (size_t)(end - s)));
        const char *seg_end = slash ? slash : end;
        size_t seg_len = (size_t)(seg_end - s);
        if (seg_len == 0) return "empty segment ('//')";
        if (c->nb_segs == N_ROUTER_MAX_SEGS) return "too many segments";
        // Tested when a further segment turns up, so a rest placeholder passes only if nothing but
        // a trailing slash follows it; that slash is refused after the loop.
        if (c->nb_segs > 0 && c->segs[c->nb_segs - 1].type == _T_REST)
            return "{...:rest} must be the last segment";
        _seg *seg = &c->segs[c->nb_segs];
        seg->param = -1;
        if (s[0] == '{') {
            const char *why = _compile_placeholder(s, seg_len, c, seg);
            if (why) return why;
        } else {
            for (size_t i = 0; i < seg_len; i++) {
                unsigned char ch = (unsigned char)s[i];
                // Literals are compared with the raw, undecoded path, so a '%' has no place in
                // them. The range test runs first and keeps a NUL away from strchr, which would
                // find it as the string's terminator.
                if (ch < 33 || ch > 126 || strchr("%{}?#", ch))
                    return "literal holds a byte outside visible ASCII, or % { } ? #";
            }
            seg->type = _T_LITERAL;
            seg->lit = s;
            seg->lit_len = seg_len;
        }
        // Counted only once the segment is filled in, so segs[nb_segs - 1] is a complete entry
        // wherever it is read.
        c->nb_segs++;
        if (!slash) break;
        s = slash + 1;
        if (s == end) {
            c->trailing_slash = 1;
            break;
        }
    }
    if (c->trailing_slash && c->segs[c->nb_segs - 1].type == _T_REST)
        return "{...:rest} takes the trailing '/' itself";
    return NULL;
}

// Adds the whole batch or nothing. Conflicts between routes are not looked for here;
// n_router_check does that.
int n_router_add(N_ROUTER *r, const N_ROUTE *routes, size_t count) {
    __n_assert(r, return FALSE);
    if (count == 0) return TRUE;
    __n_assert(routes, return FALSE);
    // Keeps (nb + count) * sizeof(_compiled) within size_t; subtracting nb on the right avoids an
    // overflow in the test itself.
    if (count > SIZE_MAX / sizeof(_compiled) - r->nb) {
        n_log(LOG_ERR, "router: %zu routes are too many", count);
        return FALSE;
    }
    /* The batch compiles into a new table; the old one is only replaced once
     * every route of the batch is accepted. */
    _compiled *table = NULL;
    Malloc(table, _compiled, r->nb + count);
    if (!table) return FALSE;
    if (r->nb) memcpy(table, r->routes, r->nb * sizeof(_compiled));
    for (size_t i = 0; i < count; i++) {
        // Stores the address of the caller's array element, so the array must not be moved or
        // freed while the router is in use.
        const char *why = _compile(&routes[i], &table[r->nb + i]);
        if (why) {
            n_log(LOG_ERR, "router: route '%s' refused: %s", routes[i].pattern ? routes[i].pattern : "(null)",
                  why);
            free(table);
            return FALSE;
        }
    }
    free(r->routes);
    r->routes = table;
    r->nb += count;
    return TRUE;
}

size_t n_router_count(const N_ROUTER *r) { return r ? r->nb : 0; }

const N_ROUTE *n_router_route(const N_ROUTER *r, size_t i) {
    if (!r || i >= r->nb) return NULL;
    return r->routes[i].route;
}

/* Method bits a route serves: GET brings HEAD. */
static unsigned _served(const N_ROUTE *route) {
    unsigned m = route->methods;
    if (m & N_HTTP_METHOD_BIT_GET) m |= N_HTTP_METHOD_BIT_HEAD;
    return m;
}

/* TRUE when the two segments take the same paths with the same rank. */
static int _same_seg(const _seg *a, const _seg *b) {
    if (RANK_OF[a->type] != RANK_OF[b->type]) return FALSE;
    switch (RANK_OF[a->type]) {
    case _SEG_LITERAL: return a->lit_len == b->lit_len && memcmp(a->lit, b->lit, a->lit_len) == 0;
    case _SEG_DIGITS: return a->n == b->n; /* d and hex of one N both take N digits */
    default: return TRUE;
    }
}

// Compares each pair of routes once and stops at the first conflict, with both patterns named in
// err. err is an empty string on success, and a NULL router passes.
int n_router_check(const N_ROUTER *r, char *err, size_t errsz) {
    if (err && errsz) err[0] = '\0';
    if (!r) return TRUE;
    for (size_t i = 0; i < r->nb; i++) {
        const _compiled *a = &r->routes[i];
        for (size_t j = i + 1; j < r->nb; j++) {
            const _compiled *b = &r->routes[j];
            // Routes without a common method cannot compete for a request. The served sets are
            // compared, so a GET route and a HEAD route on one path do conflict.
            if (!(_served(a->route) & _served(b->route))) continue;
            if (a->nb_segs != b->nb_segs || a->trailing_slash != b->trailing_slash) continue;
            int same = TRUE;
            for (int k = 0; k < a->nb_segs && same; k++) same = _same_seg(&a->segs[k], &b->segs[k]);
            if (!same) continue;
            if (err && errsz)
                snprintf(err, errsz, "'%s' and '%s' match the same paths with the same specificity",
                         a->route->pattern, b->route->pattern);
            return FALSE;
        }
    }
    return TRUE;
}

/* TRUE when the raw path segment fits a non-rest compiled segment. */
static int _seg_matches(const _seg *seg, const char *s, size_t n) {
    switch (seg->type) {
    case _T_LITERAL: return n == seg->lit_len && memcmp(s, seg->lit, n) == 0;
    case _T_DIGITS:
    case _T_INT:
        // d takes exactly N digits and int takes one to N: int3 accepts "7" and "042" but not
        // "1234".
        if (seg->type == _T_DIGITS ? n != (size_t)seg->n : (n < 1 || n > (size_t)seg->n)) return FALSE;
        for (size_t i = 0; i < n; i++)
            if (s[i] < '0' || s[i] > '9') return FALSE;
        return TRUE;
    case _T_HEX:
        if (n != (size_t)seg->n) return FALSE;
        // Only lower-case hex digits match; "AB" does not fit hex2.
        for (size_t i = 0; i < n; i++)
            if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return FALSE;
        return TRUE;
    case _T_SLUG:
        if (n < 1 || n > ROUTER_MAX_SLUG) return FALSE;
        for (size_t i = 0; i < n; i++) {
            char c = s[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return FALSE;
        }
        return TRUE;
    // The length is that of the raw text, so "%20" counts as three bytes.
    case _T_ANY: return n >= 1 && n <= ROUTER_MAX_SEG;
    default: return FALSE;
    }
}

/* TRUE when the route takes the split path. */
static int _route_matches(const _compiled *c, const char *path, const _path_seg *segs, int nsegs, int trailing) {
    if (c->nb_segs == 0) return nsegs == 0 && trailing == c->trailing_slash;
    int fixed = c->nb_segs;
    if (c->segs[c->nb_segs - 1].type == _T_REST) {
        // The rest needs at least one segment of its own: "/f/{p:rest}" has two, so it takes
        // "/f/a" and "/f/a/b/" but not "/f/", which splits into one segment with the trailing
        // flag.
        if (nsegs < c->nb_segs) return FALSE;
        // The rest segment is left out of the per-segment checks, since _seg_matches returns FALSE
        // for that type.
        fixed--;
    } else if (nsegs != c->nb_segs || trailing != c->trailing_slash) {
        return FALSE;
    }
    for (int k = 0; k < fixed; k++)
        if (!_seg_matches(&c->segs[k], path + segs[k].off, segs[k].len)) return FALSE;
    return TRUE;
}

/* TRUE when a is more specific than b: the first differing rank decides. */
static int _more_specific(const _compiled *a, const _compiled *b) {
    // Ranks are compared from left to right: for "/a/b", "/a/{x}" beats "/{y}/b" because a literal
    // (0) outranks any segment (4) in first place, whatever follows.
    int common = a->nb_segs < b->nb_segs ? a->nb_segs : b->nb_segs;
    for (int k = 0; k < common; k++) {
        int ra = RANK_OF[a->segs[k].type], rb = RANK_OF[b->segs[k].type];
        if (ra != rb) return ra < rb;
    }
    return FALSE;
}

// Splits the path, checks its escapes, picks the best route and only then fills match, which stays
// untouched on a 404 or 405. *allowed is nonzero only with N_ROUTER_METHOD_NOT_ALLOWED.
N_ROUTER_RESULT n_router_match(const N_ROUTER *r, int method, const char *path, size_t len,
                               N_ROUTE_MATCH *match, unsigned *allowed) {
    if (allowed) *allowed = 0;
    if (!r || !path || !match || len == 0 || len > N_ROUTER_MAX_PATH || path[0] != '/')
        return N_ROUTER_BAD_REQUEST;

    _path_seg segs[N_ROUTER_MAX_SEGS];
    int nsegs = 0, trailing = 0;
    if (len == 1) {
        trailing = 1;
    } else {
        // For "/a/b/" the rounds record (offset 1, length 1) and (3, 1); then s is 5, equal to
        // len, and trailing is set.
        size_t s = 1;
        for (;;) {
            const char *slash = static_cast<const char *>(memchr(path + s, '/', len - s));
            size_t e = slash ? (size_t)(slash - path) : len;
            // Protects the fixed array. A path with more segments is not found, even where a rest
            // pattern would cover its beginning.
            if (nsegs == N_ROUTER_MAX_SEGS) return N_ROUTER_NOT_FOUND;
            segs[nsegs].off = s;
            segs[nsegs].len = e - s;
            nsegs++;
            if (!slash) break;
            s = e + 1;
            if (s == len) {
                trailing = 1;
                break;
            }
        }
    }
    char scratch[N_ROUTER_MAX_PATH];
    // Decodes for the error alone, before any matching, so a malformed escape gives a 400 whether
    // or not a route fits the path.
    for (int k = 0; k < nsegs; k++)
        if (_n_http_pct_decode(path + segs[k].off, segs[k].len, 0, scratch) < 0) return N_ROUTER_BAD_REQUEST;

    // A method outside the known range gets no bit: no route can serve it, and a path that matches
    // then yields 405 rather than 404.
    unsigned want = (method >= N_HTTP_REQ_GET && method <= N_HTTP_REQ_HEAD) ? 1u << method : 0;
    unsigned path_methods = 0;
    int any = FALSE;
    const _compiled *best = NULL;
    for (size_t i = 0; i < r->nb; i++) {
        const _compiled *c = &r->routes[i];
        if (!_route_matches(c, path, segs, nsegs, trailing)) continue;
        any = TRUE;
        unsigned served = _served(c->route);
        // Collected before the method filter, because the Allow set needs the methods of the
        // routes that take the path but not this method.
        path_methods |= served;
        if (!(served & want)) continue;
        // _more_specific is strict, so on a tie the route added first stays.
        if (!best || _more_specific(c, best)) best = c;
    }
    if (!best) {
        if (!any) return N_ROUTER_NOT_FOUND;
        if (allowed) *allowed = path_methods;
        return N_ROUTER_METHOD_NOT_ALLOWED;
    }

    memset(match, 0, sizeof *match);
    match->route = best->route;
    match->nb_params = best->nb_params;
    // Values are packed one after another in match->buf, each with a NUL: for "7" and "bob", used
    // goes from 0 to 2 to 6, and lens holds 1 and 3.
    size_t used = 0;
    for (int k = 0; k < best->nb_segs; k++) {
        const _seg *seg = &best->segs[k];
        if (seg->param < 0) continue;
        /* A rest placeholder takes the remainder, slashes and a trailing "/"
         * included. */
        size_t off = segs[k].off, n = seg->type == _T_REST ? len - off : segs[k].len;
        long long got = _n_http_pct_decode(path + off, n, 0, match->buf + used);
        if (got < 0) return N_ROUTER_BAD_REQUEST; /* checked per segment above */
        // Points into this match's own buffer, so a plain copy of the struct would still refer to
        // the original's bytes.
        match->values[seg->param] = match->buf + used;
        match->lens[seg->param] = (size_t)got;
        memcpy(match->names[seg->param], best->names[seg->param], sizeof match->names[0]);
        used += (size_t)got;
        match->buf[used++] = '\0';
    }
    return N_ROUTER_FOUND;
}

// Names are compared exactly, case included. NULL means the route has no such placeholder, and
// *len is then 0.
const char *n_route_param(const N_ROUTE_MATCH *match, const char *name, size_t *len) {
    if (len) *len = 0;
    if (!match || !name) return NULL;
    for (int i = 0; i < match->nb_params && i < N_ROUTER_MAX_PARAMS; i++) {
        if (strcmp(match->names[i], name) == 0) {
            if (len) *len = match->lens[i];
            return match->values[i];
        }
    }
    return NULL;
}

int n_router_allow_header(unsigned allowed, char *out, size_t size) {
    if (!out) return FALSE;
    const char *text;
    int get = (allowed & N_HTTP_METHOD_BIT_GET) != 0, head = (allowed & N_HTTP_METHOD_BIT_HEAD) != 0,
        post = (allowed & N_HTTP_METHOD_BIT_POST) != 0;
    // GET is tested first and writes HEAD too, in line with _served, even if the HEAD bit is not
    // set in allowed.
    if (get)
        text = post ? "GET, HEAD, POST" : "GET, HEAD";
    else if (head)
        text = post ? "HEAD, POST" : "HEAD";
    else
        text = post ? "POST" : "";
    size_t n = strlen(text);
    // The NUL counts: "GET, HEAD, POST" needs 16 bytes. A buffer that is too small is left
    // unwritten.
    if (n + 1 > size) return FALSE;
    memcpy(out, text, n + 1);
    return TRUE;
}
