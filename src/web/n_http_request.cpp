/* The request head parser: a caller's buffer in, a bounded n_http_request of
 * offsets out, or a refusal. Strict on purpose: whatever a server on top could
 * read two ways (folded lines, two lengths, chunked uploads) is an error. */
#include "vaskoro/n_http_request.h"

#include <string.h>

#include "n_http_text.h"

/* The shortest request line the method check can look at. */
static const size_t REQ_LINE_MIN = 4;

/* Offset just past the first CR LF CR LF within the first `limit` bytes,
 * or 0 when there is none. */
static size_t _head_end(const char *buf, size_t len, size_t limit) {
    size_t n = len < limit ? len : limit;
    const char *end = static_cast<const char *>(memmem(buf, n, "\r\n\r\n", 4));
    return end ? (size_t)(end - buf) + 4 : 0;
}

/* The CR of the first CR LF at or after pos; the head is known to hold one
 * before its end. */
static size_t _line_end(const char *buf, size_t pos, size_t head_len) {
    for (;;) {
        const char *cr = static_cast<const char *>(memchr(buf + pos, '\r', head_len - pos));
        size_t at = (size_t)(cr - buf);
        if (buf[at + 1] == '\n') return at;
        pos = at + 1;
    }
}

/* TRUE for a byte a header value may not hold: controls other than tab, and
 * DEL. CR and LF fall in here, so a bare one inside a line is refused. */
static int _is_value_ctl(unsigned char c) { return (c < 32 && c != '\t') || c == 127; }

/* Reads the request line [0, end) into out. FALSE when refused. */
static int _parse_request_line(const char *buf, size_t end, unsigned methods, n_http_request *out) {
    if (end < REQ_LINE_MIN) return FALSE;
    static const struct {
        const char *word;
        size_t len;
        unsigned bit;
        n_http_req_method method;
    } METHODS[] = {
        {"GET ", 4, N_HTTP_METHOD_BIT_GET, N_HTTP_REQ_GET},
        {"POST ", 5, N_HTTP_METHOD_BIT_POST, N_HTTP_REQ_POST},
        {"HEAD ", 5, N_HTTP_METHOD_BIT_HEAD, N_HTTP_REQ_HEAD},
    };
    size_t pos = 0;
    for (const auto &m : METHODS) {
        if (end > m.len && memcmp(buf, m.word, m.len) == 0) {
            if (!(methods & m.bit)) return FALSE;
            out->method = m.method;
            pos = m.len;
            break;
        }
    }
    if (pos == 0) return FALSE;

    size_t target = pos;
    while (pos < end && buf[pos] != ' ') {
        unsigned char c = (unsigned char)buf[pos];
        if (c < 33 || c > 126 || c == '#') return FALSE;
        pos++;
    }
    size_t target_len = pos - target;
    if (target_len == 0 || buf[target] != '/' || target_len > N_HTTP_REQ_MAX_TARGET) return FALSE;
    if (pos == end) return FALSE; /* no space after the target */

    static const char V10[] = " HTTP/1.0", V11[] = " HTTP/1.1";
    const size_t vlen = sizeof V10 - 1;
    if (end - pos != vlen) return FALSE;
    if (memcmp(buf + pos, V10, vlen) == 0)
        out->version_minor = 0;
    else if (memcmp(buf + pos, V11, vlen) == 0)
        out->version_minor = 1;
    else
        return FALSE;
    memcpy(out->path, buf + target, target_len);
    out->path[target_len] = '\0';
    return TRUE;
}

/* Accumulates a Content-Length value, refusing it the moment it passes
 * body_max: a 25-digit value never overflows. */
static int _content_length(const char *v, size_t len, int64_t body_max, int64_t *out) {
    if (len == 0) return FALSE;
    int64_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (v[i] < '0' || v[i] > '9') return FALSE;
        n = n * 10 + (v[i] - '0');
        if (n > body_max) return FALSE;
    }
    *out = n;
    return TRUE;
}

n_http_req_status n_http_request_parse_ex(const char *buf, size_t len, const n_http_req_limits *limits,
                                          n_http_request *out) {
    if (!out) return N_HTTP_REQ_ERROR;
    memset(out, 0, sizeof *out);
    if (!buf || !limits) return N_HTTP_REQ_ERROR;
    unsigned methods = limits->methods & (N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD);
    if (methods == 0 || limits->body_max > N_HTTP_REQ_BODY_LIMIT) return N_HTTP_REQ_ERROR;

    if (len < 4) return N_HTTP_REQ_INCOMPLETE;
    size_t head_len = _head_end(buf, len, N_HTTP_REQ_MAX_HEAD);
    if (head_len == 0) return len < N_HTTP_REQ_MAX_HEAD ? N_HTTP_REQ_INCOMPLETE : N_HTTP_REQ_ERROR;
    out->head_len = head_len;

    size_t pos = _line_end(buf, 0, head_len);
    if (!_parse_request_line(buf, pos, methods, out)) return N_HTTP_REQ_ERROR;
    pos += 2;

    size_t hosts = 0;
    int seen_length = FALSE, seen_auth = FALSE;
    /* The head ends with an empty line: a line starting at head_len - 2. */
    while (pos < head_len - 2) {
        size_t end = _line_end(buf, pos, head_len);
        if (out->nb_headers == N_HTTP_REQ_MAX_HEADERS) return N_HTTP_REQ_ERROR;

        size_t colon = pos;
        while (colon < end && buf[colon] != ':') colon++;
        if (colon == end || !_n_http_is_token(buf + pos, colon - pos)) return N_HTTP_REQ_ERROR;
        size_t vs = colon + 1, ve = end;
        for (size_t i = vs; i < ve; i++)
            if (_is_value_ctl((unsigned char)buf[i])) return N_HTTP_REQ_ERROR;
        while (vs < ve && (buf[vs] == ' ' || buf[vs] == '\t')) vs++;
        while (ve > vs && (buf[ve - 1] == ' ' || buf[ve - 1] == '\t')) ve--;

        n_http_req_header *h = &out->headers[out->nb_headers++];
        h->name_off = pos;
        h->name_len = colon - pos;
        h->value_off = vs;
        h->value_len = ve - vs;

        const char *name = buf + pos;
        size_t name_len = colon - pos;
        if (_n_http_name_eq(name, name_len, "host")) {
            hosts++;
        } else if (_n_http_name_eq(name, name_len, "transfer-encoding")) {
            return N_HTTP_REQ_ERROR;
        } else if (_n_http_name_eq(name, name_len, "content-length")) {
            if (seen_length) return N_HTTP_REQ_ERROR;
            seen_length = TRUE;
            if (!_content_length(buf + vs, ve - vs, limits->body_max, &out->content_length))
                return N_HTTP_REQ_ERROR;
        } else if (_n_http_name_eq(name, name_len, "authorization")) {
            if (seen_auth || ve - vs > N_HTTP_REQ_MAX_AUTH) return N_HTTP_REQ_ERROR;
            seen_auth = TRUE;
            memcpy(out->authorization, buf + vs, ve - vs);
            out->authorization[ve - vs] = '\0';
        }
        pos = end + 2;
    }

    if (limits->require_host) {
        if (hosts > 1) return N_HTTP_REQ_ERROR;
        if (hosts == 0 && out->version_minor == 1) return N_HTTP_REQ_ERROR;
    }
    return N_HTTP_REQ_OK;
}

n_http_req_status n_http_request_parse(const char *buf, size_t len, n_http_request *out) {
    const n_http_req_limits limits = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST,
                                      N_HTTP_REQ_DEFAULT_BODY_MAX, 0};
    return n_http_request_parse_ex(buf, len, &limits, out);
}

const char *n_http_request_header(const n_http_request *req, const char *buf, const char *name,
                                  size_t *value_len) {
    if (value_len) *value_len = 0;
    if (!req || !buf || !name) return NULL;
    size_t n = req->nb_headers < N_HTTP_REQ_MAX_HEADERS ? req->nb_headers : N_HTTP_REQ_MAX_HEADERS;
    for (size_t i = 0; i < n; i++) {
        const n_http_req_header *h = &req->headers[i];
        if (_n_http_name_eq(buf + h->name_off, h->name_len, name)) {
            if (value_len) *value_len = h->value_len;
            return buf + h->value_off;
        }
    }
    return NULL;
}

size_t n_http_request_header_count(const n_http_request *req, const char *buf, const char *name) {
    if (!req || !buf || !name) return 0;
    size_t n = req->nb_headers < N_HTTP_REQ_MAX_HEADERS ? req->nb_headers : N_HTTP_REQ_MAX_HEADERS;
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        const n_http_req_header *h = &req->headers[i];
        if (_n_http_name_eq(buf + h->name_off, h->name_len, name)) count++;
    }
    return count;
}
