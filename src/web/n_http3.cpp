/* The HTTP/3 client facade: request calls that report the missing QUIC
 * transport, and the transport-independent pieces that do work: URL
 * splitting and the request-header filter. */
#include "vaskoro/n_http3.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "vaskoro/n_common.h"

static const char HTTPS_PREFIX[] = "https://";
/* Headers that belong to one HTTP/1 connection and never travel in HTTP/3. */
static const char *const CONNECTION_HEADERS[] = {"host",           "connection",       "transfer-encoding", "keep-alive",
                                                 "upgrade",        "proxy-connection", "content-length"};
static const char CONNECTION_LINE[] = "connection:";

int n_http3_available(void) { return 0; }

static int _unavailable(N_HTTP3_RESPONSE *out) {
    if (out) {
        memset(out, 0, sizeof(*out));
        out->error = strdup(N_HTTP3_UNAVAILABLE_TEXT);
    }
    return -1;
}

int n_http3_get(const char *url, int timeout_ms, N_HTTP3_RESPONSE *out) { return _unavailable(out); }

int n_http3_request(const char *method, const char *url, const char *headers, const void *body, size_t body_len,
                    int timeout_ms, N_HTTP3_RESPONSE *out) {
    return _unavailable(out);
}

int n_http3_request_ex(const char *method, const char *url, const char *headers, const void *body,
                       size_t body_len, int timeout_ms, int flags, N_HTTP3_RESPONSE *out) {
    return _unavailable(out);
}

void n_http3_response_free(N_HTTP3_RESPONSE *r) {
    if (!r) return;
    free(r->headers);
    free(r->body);
    free(r->error);
    memset(r, 0, sizeof(*r));
}

/* Copies n bytes of s into buf as a text. 0; -1 when it does not fit. A
 * NULL buf is not filled and always fits. */
static int _put(char *buf, size_t bufsz, const char *s, size_t n) {
    if (!buf) return 0;
    if (n + 1 > bufsz) return -1;
    memcpy(buf, s, n);
    buf[n] = '\0';
    return 0;
}

int n_http3_parse_url(const char *url, char *host, size_t hostsz, char *port, size_t portsz, char *path,
                      size_t pathsz) {
    __n_assert(url, return -1);
    const size_t plen = sizeof(HTTPS_PREFIX) - 1;
    if (strncmp(url, HTTPS_PREFIX, plen) != 0) return -1;
    const char *auth = url + plen;
    const char *slash = strchr(auth, '/');
    const char *auth_end = slash ? slash : auth + strlen(auth);
    const char *h = auth, *h_end = NULL, *after = NULL;
    if (*auth == '[') {
        const char *close = (const char *)memchr(auth, ']', (size_t)(auth_end - auth));
        if (!close) return -1;
        h = auth + 1;
        h_end = close;
        after = close + 1;
        if (after != auth_end && *after != ':') return -1; /* junk between "]" and the port */
    } else {
        const char *colon = (const char *)memchr(auth, ':', (size_t)(auth_end - auth));
        h_end = colon ? colon : auth_end;
        after = h_end;
    }
    if (h_end == h) return -1;
    const char *p = N_HTTP3_DEFAULT_PORT;
    size_t p_len = strlen(p);
    if (after < auth_end) { /* *after is ':' */
        p = after + 1;
        p_len = (size_t)(auth_end - p);
        if (p_len == 0) return -1;
    }
    if (_put(host, hostsz, h, (size_t)(h_end - h)) != 0) return -1;
    if (_put(port, portsz, p, p_len) != 0) return -1;
    if (slash) return _put(path, pathsz, slash, strlen(slash));
    return _put(path, pathsz, "/", 1);
}

/* Whether the comma-separated token list [s, end) holds a token equal to
 * tok (tok_len bytes), ignoring case and the spaces and tabs around each. */
static int _list_has(const char *s, const char *end, const char *tok, size_t tok_len) {
    while (s < end) {
        const char *comma = (const char *)memchr(s, ',', (size_t)(end - s));
        const char *e = comma ? comma : end;
        const char *a = s, *b = e;
        while (a < b && (*a == ' ' || *a == '\t')) a++;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t')) b--;
        if ((size_t)(b - a) == tok_len && strncasecmp(a, tok, tok_len) == 0) return 1;
        s = comma ? comma + 1 : end;
    }
    return 0;
}

/* Whether a "Connection:" line of the header text names the header. */
static int _named_by_connection(const char *headers, const char *name, size_t name_len) {
    const size_t cl = sizeof(CONNECTION_LINE) - 1;
    for (const char *line = headers; *line;) {
        size_t len = strcspn(line, "\r\n");
        if (len >= cl && strncasecmp(line, CONNECTION_LINE, cl) == 0 &&
            _list_has(line + cl, line + len, name, name_len))
            return 1;
        line += len;
        while (*line == '\r' || *line == '\n') line++;
    }
    return 0;
}

int n_http3_request_header_filter(const char *headers, const char *name, size_t name_len, const char *value,
                                  const char **send_value) {
    if (!name || name_len == 0 || name[0] == ':') return 0;
    for (const char *h : CONNECTION_HEADERS)
        if (strlen(h) == name_len && strncasecmp(h, name, name_len) == 0) return 0;
    if (name_len == 2 && strncasecmp(name, "te", 2) == 0) {
        if (!value || !_list_has(value, value + strlen(value), "trailers", 8)) return 0;
        if (send_value) *send_value = "trailers";
        return 1;
    }
    if (headers && _named_by_connection(headers, name, name_len)) return 0;
    if (send_value) *send_value = value;
    return 1;
}
