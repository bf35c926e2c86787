/* The web area's private client steps: request-text checks, byte-wise
 * reading of a response head and the reading of its status line and
 * headers, shared by the WebSocket, event-stream and proxy clients. */
#include "n_web_client.h"

#include <string.h>

#include "n_http_text.h"

namespace {

// A response head is collected once into the caller's buffer by _n_web_read_head, and the status,
// first-line and header functions then scan it in place, allocating nothing and keeping no state
// between calls. Header lookup and first-line length share next_line, while the status check
// relies on fixed offsets. A header value comes back as a pointer into that buffer plus a length,
// without its own NUL, so it lives only as long as the buffer; _n_web_list_has accepts such a pair
// directly.
bool is_space(char c) { return c == ' ' || c == '\t'; }

/* The next line of [p, end): its bytes up to LF less one CR; *next is past
 * the LF (or end). */
void next_line(const char *p, const char *end, const char **line_end, const char **next) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *e = lf ? lf : end;
    *next = lf ? lf + 1 : end;
    // The e > p test keeps e[-1] inside the range when the line is empty.
    if (e > p && e[-1] == '\r') e--;
    *line_end = e;
}

}  // namespace

int _n_web_text_clean(const char *s) {
    if (!s || !*s) return FALSE;
    // Read as unsigned, bytes from 0x80 up (UTF-8) pass; as a signed char they would be negative
    // and fail the <= 0x20 test.
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if (*p <= 0x20 || *p == 0x7f) return FALSE;
    return TRUE;
}

int _n_web_value_clean(const char *s) {
    if (!s) return FALSE;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if ((*p < 0x20 && *p != '\t') || *p == 0x7f) return FALSE;
    return TRUE;
}

int _n_web_read_head(netw_func rd, void *src, char *buf, size_t cap, size_t *len) {
    *len = 0;
    if (!rd || !buf || cap < 2) return -1;
    buf[0] = '\0';
    size_t n = 0;
    while (n < cap - 1) {
        ssize_t r = rd(src, buf + n, 1);
        if (r != 1) {
            buf[n] = '\0';
            *len = n;
            return -1;
        }
        n++;
        // The n >= 4 test keeps the compare from starting before buf.
        if (n >= 4 && memcmp(buf + n - 4, "\r\n\r\n", 4) == 0) {
            buf[n] = '\0';
            *len = n;
            return 1;
        }
    }
    buf[n] = '\0';
    *len = n;
    return 0;
}

int _n_web_status(const char *head, size_t len, int *minor) {
    // Twelve bytes, as in "HTTP/1.1 101", are the least that makes the fixed offsets up to
    // head[11] readable.
    if (!head || len < 12 || memcmp(head, "HTTP/1.", 7) != 0) return -1;
    if (head[7] < '0' || head[7] > '9' || head[8] != ' ') return -1;
    int code = 0;
    for (int i = 9; i < 12; i++) {
        if (head[i] < '0' || head[i] > '9') return -1;
        code = code * 10 + (head[i] - '0');
    }
    // Refuses a longer number: "HTTP/1.1 1010" must not pass as 101.
    if (len > 12 && head[12] != ' ' && head[12] != '\r' && head[12] != '\n') return -1;
    if (code < 100) return -1;
    if (minor) *minor = head[7] - '0';
    return code;
}

size_t _n_web_first_line_len(const char *head, size_t len) {
    if (!head) return 0;
    const char *line_end = NULL, *next = NULL;
    next_line(head, head + len, &line_end, &next);
    return (size_t)(line_end - head);
}

const char *_n_web_header(const char *head, size_t len, const char *name, size_t *vlen) {
    if (vlen) *vlen = 0;
    if (!head || !name) return NULL;
    const char *end = head + len;
    const char *line_end = NULL, *p = NULL;
    next_line(head, end, &line_end, &p); /* the status line */
    size_t name_len = strlen(name);
    while (p < end) {
        const char *line = p;
        next_line(line, end, &line_end, &p);
        if (line_end == line) break; /* the blank line ends the head */
        const char *colon = (const char *)memchr(line, ':', (size_t)(line_end - line));
        // Equal lengths are required first, so "Upgrade-X:" or "Upgrade :" does not match
        // "Upgrade".
        if (!colon || (size_t)(colon - line) != name_len || !_n_http_name_eq(line, name_len, name)) continue;
        const char *v = colon + 1, *ve = line_end;
        while (v < ve && is_space(*v)) v++;
        while (ve > v && is_space(ve[-1])) ve--;
        if (vlen) *vlen = (size_t)(ve - v);
        // A header present with an empty value gives a non-NULL pointer and length 0, unlike an
        // absent one.
        return v;
    }
    return NULL;
}

int _n_web_list_has(const char *value, size_t vlen, const char *token) {
    if (!value || !token) return FALSE;
    size_t tlen = strlen(token);
    const char *p = value, *end = value + vlen;
    while (p < end) {
        const char *comma = (const char *)memchr(p, ',', (size_t)(end - p));
        const char *e = comma ? comma : end;
        const char *s = p;
        while (s < e && is_space(*s)) s++;
        const char *t = e;
        while (t > s && is_space(t[-1])) t--;
        // Whole elements are compared, so "websocket2" does not hold "websocket".
        if ((size_t)(t - s) == tlen && _n_http_name_eq(s, tlen, token)) return TRUE;
        p = comma ? comma + 1 : end;
    }
    return FALSE;
}
