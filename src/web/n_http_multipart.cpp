/* multipart/form-data: the boundary out of a Content-Type value, and a body
 * split into parts whose bodies stay in the caller's buffer (offsets only).
 * All or nothing: any framing fault refuses the whole body (the toolkit's
 * tolerant mode keeps the parts read before the fault instead). */
#include <stdlib.h>
#include <string.h>

#include "n_http_multipart.h"
#include "n_http_text.h"
#include "vaskoro/n_http_form.h"

/* Decoded bytes a header parameter value may hold. */
static const size_t PARAM_VALUE_MAX = 256;
/* Bytes of preamble allowed beyond the boundary's length before the first
 * delimiter. */
static const size_t PREAMBLE_SLACK = 1030;
/* A part's header block must end within this many bytes of its start. */
static const size_t PART_HEAD_MAX = 8196;
/* Parts the array holds before it first doubles. */
static const size_t PARTS_FIRST = 8;

/* One header parameter while scanning. */
typedef struct _mp_param {
    const char *name; /* into the input */
    size_t name_len;
    char value[PARAM_VALUE_MAX + 1];
    size_t value_len;
} _mp_param;

static int _is_blank(char c) { return c == ' ' || c == '\t'; }

/* Reads the next "; name=value" at *pp (before end): 1 with *out filled, 0
 * at the end, -1 for a syntax error. */
static int _next_param(const char **pp, const char *end, _mp_param *out) {
    const char *p = *pp;
    while (p < end && _is_blank(*p)) p++;
    if (p == end) return 0;
    if (*p != ';') return -1;
    p++;
    while (p < end && _is_blank(*p)) p++;
    out->name = p;
    while (p < end && _n_http_is_tchar((unsigned char)*p)) p++;
    out->name_len = (size_t)(p - out->name);
    if (out->name_len == 0 || p == end || *p != '=') return -1;
    p++;
    out->value_len = 0;
    if (p < end && *p == '"') {
        p++;
        for (;;) {
            if (p == end) return -1;
            char c = *p++;
            if (c == '"') break;
            if (c == '\\') {
                if (p == end) return -1;
                c = *p++;
            }
            if (out->value_len == PARAM_VALUE_MAX) return -1;
            out->value[out->value_len++] = c;
        }
    } else {
        while (p < end && !_is_blank(*p) && *p != ';') {
            if (!_n_http_is_tchar((unsigned char)*p) || out->value_len == PARAM_VALUE_MAX) return -1;
            out->value[out->value_len++] = *p++;
        }
        if (out->value_len == 0) return -1;
    }
    out->value[out->value_len] = '\0';
    *pp = p;
    return 1;
}

/* TRUE for a byte a boundary may hold. */
static int _boundary_char(unsigned char c) {
    /* strchr would also find the NUL ending its set: test c first. */
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("'()+_,-./:=? ", c));
}

int n_http_form_multipart_boundary(const char *content_type, size_t len, char *out) {
    if (out) out[0] = '\0';
    __n_assert(content_type || len == 0, return FALSE);
    __n_assert(out, return FALSE);
    const char *p = content_type, *end = content_type + len;
    while (p < end && _is_blank(*p)) p++;
    const char *type = p;
    while (p < end && !_is_blank(*p) && *p != ';') p++;
    if (!_n_http_name_eq(type, (size_t)(p - type), "multipart/form-data")) {
        n_log(LOG_DEBUG, "multipart: content type is not multipart/form-data");
        return FALSE;
    }
    _mp_param param;
    int found = FALSE;
    for (;;) {
        int got = _next_param(&p, end, &param);
        if (got == 0) break;
        if (got < 0) {
            n_log(LOG_DEBUG, "multipart: content type parameter syntax error");
            out[0] = '\0';
            return FALSE;
        }
        if (!_n_http_name_eq(param.name, param.name_len, "boundary")) continue;
        int ok = !found && param.value_len >= 1 && param.value_len <= N_HTTP_BOUNDARY_MAX &&
                 param.value[param.value_len - 1] != ' ';
        for (size_t i = 0; ok && i < param.value_len; i++) ok = _boundary_char((unsigned char)param.value[i]);
        if (!ok) {
            n_log(LOG_DEBUG, "multipart: boundary refused");
            out[0] = '\0';
            return FALSE;
        }
        memcpy(out, param.value, param.value_len + 1);
        found = TRUE;
    }
    if (!found) n_log(LOG_DEBUG, "multipart: no boundary");
    return found;
}

void n_http_form_multipart_free(N_HTTP_FORM_MULTIPART **mp) {
    if (!mp || !*mp) return;
    free((*mp)->parts);
    free(*mp);
    *mp = NULL;
}

/* TRUE when a name or file name may be kept: no control byte, UTF-8. */
static int _clean_text(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 32 || c == 127) return FALSE;
    }
    return n_str_utf8_valid(s, len);
}

/* Reads a Content-Disposition value into part; the refusal, or NULL. */
static const char *_disposition(const char *v, size_t len, N_HTTP_FORM_PART *part) {
    const char *p = v, *end = v + len;
    while (p < end && !_is_blank(*p) && *p != ';') p++;
    if (!_n_http_name_eq(v, (size_t)(p - v), "form-data")) return "disposition is not form-data";
    _mp_param param;
    int has_name = FALSE;
    for (;;) {
        int got = _next_param(&p, end, &param);
        if (got == 0) break;
        if (got < 0) return "disposition parameter syntax error";
        if (_n_http_name_eq(param.name, param.name_len, "name")) {
            if (has_name || param.value_len < 1 || param.value_len > N_HTTP_PART_NAME_MAX ||
                !_clean_text(param.value, param.value_len))
                return "part name refused";
            memcpy(part->name, param.value, param.value_len + 1);
            has_name = TRUE;
        } else if (_n_http_name_eq(param.name, param.name_len, "filename")) {
            if (part->has_filename || param.value_len > N_HTTP_PART_FILENAME_MAX ||
                !_clean_text(param.value, param.value_len))
                return "part filename refused";
            memcpy(part->filename, param.value, param.value_len + 1);
            part->has_filename = 1;
        } else if (_n_http_name_eq(param.name, param.name_len, "filename*")) {
            return "filename* is not accepted";
        }
    }
    return has_name ? NULL : "part without a name";
}

/* Reads the header lines [p, end) (each ending in CR LF, end at the last
 * CR LF) into part; the refusal, or NULL. */
static const char *_part_headers(const char *p, const char *end, N_HTTP_FORM_PART *part) {
    int seen_disposition = FALSE, seen_type = FALSE;
    while (p < end) {
        const char *eol = static_cast<const char *>(memmem(p, (size_t)(end - p) + 2, "\r\n", 2));
        const char *colon = static_cast<const char *>(memchr(p, ':', (size_t)(eol - p)));
        if (!colon || !_n_http_is_token(p, (size_t)(colon - p))) return "part header line malformed";
        const char *vs = colon + 1, *ve = eol;
        for (const char *q = vs; q < ve; q++) {
            unsigned char c = (unsigned char)*q;
            if ((c < 32 && c != '\t') || c == 127) return "control byte in a part header";
        }
        while (vs < ve && _is_blank(*vs)) vs++;
        while (ve > vs && _is_blank(ve[-1])) ve--;
        size_t name_len = (size_t)(colon - p), vlen = (size_t)(ve - vs);
        if (_n_http_name_eq(p, name_len, "content-disposition")) {
            if (seen_disposition) return "two Content-Disposition headers";
            seen_disposition = TRUE;
            const char *why = _disposition(vs, vlen, part);
            if (why) return why;
        } else if (_n_http_name_eq(p, name_len, "content-type")) {
            if (seen_type || vlen > N_HTTP_PART_TYPE_MAX) return "part Content-Type refused";
            seen_type = TRUE;
            memcpy(part->content_type, vs, vlen);
            part->content_type[vlen] = '\0';
        }
        p = eol + 2;
    }
    return seen_disposition ? NULL : "part without Content-Disposition";
}

/* After a delimiter at pos: optional blanks then CR LF. The offset past
 * them, or 0 when they are not there. */
static size_t _after_delimiter_line(const char *buf, size_t len, size_t pos) {
    while (pos < len && _is_blank(buf[pos])) pos++;
    if (len - pos < 2 || buf[pos] != '\r' || buf[pos + 1] != '\n') return 0;
    return pos + 2;
}

/* Makes room for one more part; FALSE at max_parts or without memory. */
static int _room_for_part(N_HTTP_FORM_MULTIPART *mp, size_t *cap, size_t max_parts) {
    if (mp->nb_parts == max_parts) return FALSE;
    if (mp->nb_parts < *cap) return TRUE;
    size_t next = *cap ? *cap * 2 : PARTS_FIRST;
    if (next > max_parts) next = max_parts;
    int ok = FALSE;
    Realloc(mp->parts, N_HTTP_FORM_PART, next, ok);
    if (!ok) return FALSE;
    *cap = next;
    return TRUE;
}

/* The record the reader gives up with: NULL in the strict mode, else the
 * parts read so far. */
static N_HTTP_FORM_MULTIPART *_give_up(N_HTTP_FORM_MULTIPART *mp, int flags, const char *why) {
    n_log(LOG_DEBUG, "multipart: %s", why);
    if (flags & _N_HTTP_MP_KEEP_READ) {
        if (!mp) Malloc(mp, N_HTTP_FORM_MULTIPART, 1);
        return mp;
    }
    n_http_form_multipart_free(&mp);
    return NULL;
}

N_HTTP_FORM_MULTIPART *n_http_form_multipart_parse(const char *buf, size_t len, const char *boundary,
                                                   size_t max_parts) {
    return _n_http_multipart_parse_ex(buf, len, boundary, max_parts, 0);
}

N_HTTP_FORM_MULTIPART *_n_http_multipart_parse_ex(const char *buf, size_t len, const char *boundary,
                                                  size_t max_parts, int flags) {
    size_t blen = boundary ? strnlen(boundary, N_HTTP_BOUNDARY_MAX + 1) : 0;
    if (!buf || blen == 0 || blen > N_HTTP_BOUNDARY_MAX || max_parts == 0) {
        n_log(LOG_DEBUG, "multipart: no body, a bad boundary or no parts allowed");
        return NULL;
    }
    char delim[N_HTTP_BOUNDARY_MAX + 4];
    memcpy(delim, "\r\n--", 4);
    memcpy(delim + 4, boundary, blen);
    const size_t dlen = blen + 4;

    const char *why = NULL;
    size_t pos = 0;
    if (len >= dlen - 2 && memcmp(buf, delim + 2, dlen - 2) == 0) {
        pos = dlen - 2;
    } else {
        size_t window = len < blen + PREAMBLE_SLACK ? len : blen + PREAMBLE_SLACK;
        const char *first = static_cast<const char *>(memmem(buf, window, delim, dlen));
        if (!first) return _give_up(NULL, flags, "no delimiter after the preamble");
        pos = (size_t)(first - buf) + dlen;
    }
    pos = _after_delimiter_line(buf, len, pos);
    if (pos == 0) return _give_up(NULL, flags, "the first delimiter does not open a part");

    N_HTTP_FORM_MULTIPART *mp = NULL;
    Malloc(mp, N_HTTP_FORM_MULTIPART, 1);
    if (!mp) return NULL;
    size_t cap = 0;
    for (;;) {
        if (!_room_for_part(mp, &cap, max_parts)) {
            why = mp->nb_parts == max_parts ? "more parts than allowed" : "no memory for a part";
            break;
        }
        N_HTTP_FORM_PART *part = &mp->parts[mp->nb_parts];
        memset(part, 0, sizeof *part);
        size_t window = len - pos < PART_HEAD_MAX ? len - pos : PART_HEAD_MAX;
        const char *head_end = len - pos >= 4 ? static_cast<const char *>(memmem(buf + pos, window, "\r\n\r\n", 4)) : NULL;
        /* A part opening with its blank line has no headers, so no name. */
        if (!head_end || head_end == buf + pos) {
            why = head_end ? "part without Content-Disposition" : "part header block does not end";
            break;
        }
        why = _part_headers(buf + pos, head_end, part);
        if (why) break;
        size_t body_off = (size_t)(head_end - buf) + 4;
        /* The CR LF ending the header block may begin the delimiter too. */
        const char *next = static_cast<const char *>(memmem(buf + body_off - 2, len - (body_off - 2), delim, dlen));
        if (!next) {
            why = "part body has no closing delimiter";
            break;
        }
        size_t at = (size_t)(next - buf);
        part->body_off = body_off;
        part->body_len = at > body_off ? at - body_off : 0;
        mp->nb_parts++;
        size_t after = at + dlen;
        if (len - after >= 2 && buf[after] == '-' && buf[after + 1] == '-') return mp;
        pos = _after_delimiter_line(buf, len, after);
        if (pos == 0) {
            why = "delimiter followed by neither -- nor a line end";
            break;
        }
    }
    return _give_up(mp, flags, why);
}

const N_HTTP_FORM_PART *n_http_form_multipart_get(const N_HTTP_FORM_MULTIPART *mp, const char *name) {
    if (!mp || !name) return NULL;
    for (size_t i = mp->nb_parts; i-- > 0;)
        if (strcmp(mp->parts[i].name, name) == 0) return &mp->parts[i];
    return NULL;
}

size_t n_http_form_multipart_count(const N_HTTP_FORM_MULTIPART *mp, const char *name) {
    if (!mp || !name) return 0;
    size_t n = 0;
    for (size_t i = 0; i < mp->nb_parts; i++)
        if (strcmp(mp->parts[i].name, name) == 0) n++;
    return n;
}
