/* The HTTP toolkit's body side: gzip and deflate bodies inflated into a
 * buffer that grows with what the stream produces, up to a cap; multipart
 * form bodies read through the web area's multipart reader (tolerant mode)
 * into owned parts, and written back so that they read back the same. */
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <new>
#include <string>

#include "n_http_multipart.h"
#include "vaskoro/n_http_toolkit.h"

/* The first output buffer: the larger of this and four times the input. */
static const size_t INFLATE_FIRST_OUT = 4096;
static const size_t INFLATE_INPUT_FACTOR = 4;
/* Bytes of the Content-Encoding text looked at. */
static const size_t ENCODING_MAX = 31;
/* zlib window bits: gzip wrapper only, raw deflate, zlib wrapper. */
static const int WBITS_GZIP = 31;
static const int WBITS_RAW = -15;
static const int WBITS_ZLIB = 15;
/* The two bytes every gzip member begins with. */
static const unsigned char GZIP_MAGIC0 = 0x1f;
static const unsigned char GZIP_MAGIC1 = 0x8b;

namespace {

enum _inflate_result { INFLATE_OK, INFLATE_BROKEN, INFLATE_CAP };

}  // namespace

/* Wraps a heap buffer of size bytes holding used bytes and a NUL into a new
 * N_STR, which then owns it; NULL (buffer freed) without memory. */
static N_STR *_adopt(char *buf, size_t size, size_t used) {
    N_STR *s = NULL;
    Malloc(s, N_STR, 1);
    if (!s) {
        free(buf);
        return NULL;
    }
    s->data = buf;
    s->length = size;
    s->written = used;
    return s;
}

/* Inflates in[0..len) with the given window bits into a new N_STR of at
 * most max_out bytes. The buffer grows only with the bytes produced, never
 * with what the stream declares. On failure *why says what went wrong. */
static _inflate_result _inflate(const unsigned char *in, size_t len, int wbits, size_t max_out, N_STR **out,
                                const char **why) {
    *out = NULL;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, wbits) != Z_OK) {
        *why = "zlib could not start";
        return INFLATE_BROKEN;
    }
    /* One byte past the cap is room enough to see the cap passed; one more
     * holds the NUL. */
    const size_t limit = max_out < SIZE_MAX - 2 ? max_out + 2 : SIZE_MAX;
    size_t size = len > (SIZE_MAX - 1) / INFLATE_INPUT_FACTOR ? limit : len * INFLATE_INPUT_FACTOR;
    if (size < INFLATE_FIRST_OUT) size = INFLATE_FIRST_OUT;
    if (size > limit) size = limit;
    char *buf = NULL;
    Malloc(buf, char, size);
    if (!buf) {
        inflateEnd(&zs);
        *why = "no memory";
        return INFLATE_BROKEN;
    }
    size_t produced = 0, consumed = 0;
    _inflate_result result = INFLATE_BROKEN;
    *why = "stream ends before its end marker";
    for (;;) {
        if (zs.avail_in == 0 && consumed < len) {
            zs.next_in = const_cast<Bytef *>(in + consumed);
            zs.avail_in = (uInt)(len - consumed > UINT_MAX ? UINT_MAX : len - consumed);
            consumed += zs.avail_in;
        }
        size_t room = size - 1 - produced;
        zs.next_out = reinterpret_cast<Bytef *>(buf + produced);
        zs.avail_out = (uInt)(room > UINT_MAX ? UINT_MAX : room);
        const uInt before = zs.avail_out;
        int rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (produced > max_out) {
            result = INFLATE_CAP;
            break;
        }
        if (rc == Z_STREAM_END) {
            const size_t at = consumed - zs.avail_in;
            if (wbits != WBITS_GZIP || at == len) {
                result = INFLATE_OK;
                break;
            }
            /* a gzip body may be several members one after the other
             * ("cat a.gz b.gz"): each is inflated in turn. Other bytes after
             * a member are no part of the body and would be lost unseen. */
            if (len - at < 2 || in[at] != GZIP_MAGIC0 || in[at + 1] != GZIP_MAGIC1) {
                *why = "bytes after the last gzip member";
                break;
            }
            if (inflateReset(&zs) != Z_OK) {
                *why = "zlib could not start the next member";
                break;
            }
            continue;
        }
        const bool full = produced == size - 1;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && full)) {
            if (!full) continue;
            size_t grown = size > limit / 2 ? limit : size * 2;
            int ok = FALSE;
            Realloc(buf, char, grown, ok);
            if (!ok) {
                *why = "no memory";
                break;
            }
            size = grown;
            continue;
        }
        /* Z_BUF_ERROR with room left: the input ran out before the end. */
        if (rc != Z_BUF_ERROR) *why = zs.msg ? zs.msg : "stream broken";
        break;
    }
    inflateEnd(&zs);
    if (result != INFLATE_OK) {
        free(buf);
        return result;
    }
    buf[produced] = '\0';
    *out = _adopt(buf, size, produced);
    if (!*out) {
        *why = "no memory";
        return INFLATE_BROKEN;
    }
    return INFLATE_OK;
}

/* A copy of body's used bytes, or NULL. */
static N_STR *_copy(const N_STR *body) {
    N_STR *c = new_nstr(body->written + 1);
    if (!c) return NULL;
    if (body->written) memcpy(c->data, body->data, body->written);
    c->data[body->written] = '\0';
    c->written = body->written;
    return c;
}

int n_http_decompress_body_ex(const N_STR *body, const char *encoding, N_STR **out, size_t max_out) {
    __n_assert(out, return -1);
    *out = NULL;
    __n_assert(body, return -1);
    char enc[ENCODING_MAX + 1] = "";
    if (encoding) {
        size_t n = strnlen(encoding, ENCODING_MAX);
        for (size_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)encoding[i];
            enc[i] = (char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
        }
        enc[n] = '\0';
    }
    const bool empty = !body->data || body->written == 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(body->data);
    const char *why = NULL;
    _inflate_result r;
    const char *name;
    if (!empty && strstr(enc, "gzip")) {
        name = "gzip";
        r = _inflate(in, body->written, WBITS_GZIP, max_out, out, &why);
    } else if (!empty && strstr(enc, "deflate")) {
        /* "deflate" is meant as a zlib stream but often sent raw: raw first,
         * then the zlib wrapper. */
        name = "deflate";
        r = _inflate(in, body->written, WBITS_RAW, max_out, out, &why);
        if (r == INFLATE_BROKEN) {
            n_log(LOG_DEBUG, "n_http_decompress_body: not raw deflate (%s), trying the zlib wrapper", why);
            r = _inflate(in, body->written, WBITS_ZLIB, max_out, out, &why);
        }
    } else {
        *out = _copy(body);
        return *out ? 0 : -1;
    }
    if (r == INFLATE_CAP) {
        n_log(LOG_ERR, "n_http_decompress_body: %s body inflates past the %zu-byte cap", name, max_out);
        return -1;
    }
    if (r != INFLATE_OK) {
        n_log(LOG_ERR, "n_http_decompress_body: %s body refused: %s", name, why);
        return -1;
    }
    return 0;
}

int n_http_decompress_body(const N_STR *body, const char *encoding, N_STR **out) {
    return n_http_decompress_body_ex(body, encoding, out, N_HTTP_DECOMPRESS_MAX_OUT);
}

/* ---- multipart ---- */

int n_http_multipart_boundary(const char *content_type, char *out, size_t outsz) {
    __n_assert(content_type && out && outsz > 0, return -1);
    out[0] = '\0';
    char boundary[N_HTTP_BOUNDARY_MAX + 1];
    if (!n_http_form_multipart_boundary(content_type, strlen(content_type), boundary)) return -1;
    size_t n = strlen(boundary);
    /* A cut boundary would split the body at the wrong place: refuse it. */
    if (n >= outsz) {
        n_log(LOG_ERR, "n_http_multipart_boundary: a %zu-byte boundary does not fit %zu bytes", n, outsz);
        return -1;
    }
    memcpy(out, boundary, n + 1);
    return 0;
}

void n_http_multipart_part_free(void *ptr) {
    N_HTTP_MULTIPART_PART *p = static_cast<N_HTTP_MULTIPART_PART *>(ptr);
    if (!p) return;
    free(p->name);
    free(p->filename);
    free(p->content_type);
    free_nstr_nolog(&p->body);
    free(p->disposition_extra);
    free(p);
}

void n_http_multipart_free(LIST **parts) {
    if (parts && *parts) list_destroy(parts);
}

/* An owned part copied from one the reader placed in buf, or NULL. */
static N_HTTP_MULTIPART_PART *_part_of(const char *buf, const N_HTTP_FORM_PART *fp) {
    N_HTTP_MULTIPART_PART *p = NULL;
    Malloc(p, N_HTTP_MULTIPART_PART, 1);
    if (!p) return NULL;
    p->name = strdup(fp->name);
    p->filename = strdup(fp->filename);
    p->content_type = strdup(fp->content_type);
    p->body = new_nstr(fp->body_len + 1);
    if (!p->name || !p->filename || !p->content_type || !p->body) {
        n_log(LOG_ERR, "n_http_parse_multipart: out of memory for a part");
        n_http_multipart_part_free(p);
        return NULL;
    }
    memcpy(p->body->data, buf + fp->body_off, fp->body_len);
    p->body->data[fp->body_len] = '\0';
    p->body->written = fp->body_len;
    return p;
}

LIST *n_http_parse_multipart(const N_STR *body, const char *boundary) {
    __n_assert(body && body->data && body->written > 0, return NULL);
    __n_assert(boundary && boundary[0], return NULL);
    N_HTTP_FORM_MULTIPART *mp =
        _n_http_multipart_parse_ex(body->data, body->written, boundary, N_HTTP_MULTIPART_MAX_PARTS, _N_HTTP_MP_KEEP_READ);
    if (!mp) return NULL;
    LIST *list = new_generic_list(MAX_LIST_ITEMS);
    for (size_t i = 0; list && i < mp->nb_parts; i++) {
        N_HTTP_MULTIPART_PART *p = _part_of(body->data, &mp->parts[i]);
        if (!p || !list_push(list, p, n_http_multipart_part_free)) {
            n_http_multipart_part_free(p);
            list_destroy(&list);
        }
    }
    n_http_form_multipart_free(&mp);
    return list;
}

/* A name or filename as it goes between the quotes of a Content-Disposition
 * parameter: CR, LF and '"' as %0D, %0A and %22 (the HTML form encoding),
 * a backslash doubled (the multipart reader takes a backslash as quoting
 * the next byte), everything else as it is. */
static void _quoted_param(std::string &out, const char *s) {
    for (; s && *s; s++) {
        switch (*s) {
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        case '"': out += "%22"; break;
        case '\\': out += "\\\\"; break;
        default: out += *s;
        }
    }
}

static bool _has_line_break(const char *s) { return s && strpbrk(s, "\r\n") != NULL; }

N_STR *n_http_build_multipart(LIST *parts, const char *boundary) {
    __n_assert(parts && boundary, return NULL);
    const size_t blen = strlen(boundary);
    if (blen == 0 || blen > N_HTTP_BOUNDARY_MAX) {
        n_log(LOG_ERR, "n_http_build_multipart: the boundary must be 1 to %d bytes", N_HTTP_BOUNDARY_MAX);
        return NULL;
    }
    const std::string delim = std::string("\r\n--") + boundary;
    std::string out;
    try {
        for (LIST_NODE *node = parts->start; node; node = node->next) {
            const N_HTTP_MULTIPART_PART *p = static_cast<const N_HTTP_MULTIPART_PART *>(node->ptr);
            if (!p) continue;
            /* Header text with a line break would add headers of its own. */
            if (_has_line_break(p->content_type) || _has_line_break(p->disposition_extra)) {
                n_log(LOG_ERR, "n_http_build_multipart: line break in a part's content type or disposition");
                return NULL;
            }
            const char *data = p->body && p->body->data ? p->body->data : "";
            const size_t dlen = p->body && p->body->data ? p->body->written : 0;
            /* The body follows a CR LF, so a body opening with the delimiter
             * counts as well as one holding it. */
            std::string framed = "\r\n";
            framed.append(data, dlen);
            if (framed.find(delim) != std::string::npos) {
                n_log(LOG_ERR, "n_http_build_multipart: a part's body holds the delimiter");
                return NULL;
            }
            out += "--";
            out += boundary;
            out += "\r\nContent-Disposition: form-data; name=\"";
            _quoted_param(out, p->name);
            out += '"';
            if (p->filename && p->filename[0]) {
                out += "; filename=\"";
                _quoted_param(out, p->filename);
                out += '"';
            }
            if (p->disposition_extra) out += p->disposition_extra;
            out += "\r\n";
            if (p->content_type && p->content_type[0]) {
                out += "Content-Type: ";
                out += p->content_type;
                out += "\r\n";
            }
            out += "\r\n";
            out.append(data, dlen);
            out += "\r\n";
        }
        out += "--";
        out += boundary;
        out += "--\r\n";
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "n_http_build_multipart: out of memory");
        return NULL;
    }
    N_STR *s = new_nstr(out.size() + 1);
    if (!s) return NULL;
    memcpy(s->data, out.data(), out.size());
    s->data[out.size()] = '\0';
    s->written = out.size();
    return s;
}
