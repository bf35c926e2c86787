/* The HTTP toolkit's text side: percent-encoding, what a raw request holds
 * (method, target, Content-Type, Content-Length, body), urlencoded bodies
 * into a hash table, the extension guess, the short status table, the HTTP
 * date and a whole response. Every value read from a request is bounded by
 * the request's own text. */
#include "vaskoro/n_http_toolkit.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>

#include "n_http_text.h"
#include "vaskoro/n_time.h"

/* Buckets of the table netw_parse_post_data returns. */
static const size_t POST_DATA_BUCKETS = 32;
/* Bytes of a URL netw_guess_http_content_type looks at. */
static const size_t GUESS_URL_MAX = 1023;
/* Room of the date in a response. */
static const size_t RESPONSE_DATE_SIZE = 128;
/* The smallest buffer an HTTP date fits with its NUL. */
static const size_t HTTP_DATE_SIZE = 30;

static const char HEX_DIGITS[] = "0123456789ABCDEF";

/* The bytes percent-encoding keeps, as n_str_url_encode does. */
static inline bool _unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

size_t netw_calculate_urlencoded_size(const char *str, size_t len) {
    if (!str) return 0;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) n += _unreserved((unsigned char)str[i]) ? 1 : 3;
    return n;
}

char *netw_urlencode(const char *str, size_t len) {
    __n_assert(str, return NULL);
    if (len > (SIZE_MAX - 1) / 3) {
        n_log(LOG_ERR, "netw_urlencode: %zu bytes are too many to encode", len);
        return NULL;
    }
    char *out = NULL;
    Malloc(out, char, netw_calculate_urlencoded_size(str, len) + 1);
    if (!out) return NULL;
    char *w = out;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)str[i];
        if (_unreserved(c)) {
            *w++ = (char)c;
        } else {
            *w++ = '%';
            *w++ = HEX_DIGITS[c >> 4];
            *w++ = HEX_DIGITS[c & 0x0F];
        }
    }
    *w = '\0';
    return out;
}

char *netw_urldecode(const char *str) {
    __n_assert(str, return NULL);
    const size_t len = strlen(str);
    char *out = NULL;
    Malloc(out, char, len + 1);
    if (!out) return NULL;
    long long got = _n_http_pct_decode(str, len, _N_HTTP_PCT_PLUS_SPACE | _N_HTTP_PCT_ANY_BYTES | _N_HTTP_PCT_KEEP_BAD,
                                       out);
    /* With every byte accepted the decoder cannot refuse. */
    out[got < 0 ? 0 : got] = '\0';
    return out;
}

char *netw_extract_http_request_type(const char *request) {
    __n_assert(request, return NULL);
    const char *space = strchr(request, ' ');
    if (!space) return NULL;
    char *type = NULL;
    Malloc(type, char, (size_t)(space - request) + 1);
    if (type) memcpy(type, request, (size_t)(space - request));
    return type;
}

int netw_get_url_from_http_request(const char *request, char *url, size_t size) {
    __n_assert(url && size >= 2, return FALSE);
    url[0] = '/';
    url[1] = '\0';
    __n_assert(request && request[0], return FALSE);
    const char *first = strchr(request, ' ');
    if (!first) return FALSE;
    const char *second = strchr(first + 1, ' ');
    if (!second) return FALSE;
    size_t n = (size_t)(second - first - 1);
    if (n > size - 1) n = size - 1;
    memcpy(url, first + 1, n);
    url[n] = '\0';
    return TRUE;
}

/* The value of the first header named exactly `name` (with its colon)
 * anywhere in the request: it starts after the colon and its spaces and
 * tabs, and never before the request's end. */
static const char *_header_value(const char *request, const char *name) {
    const char *at = strstr(request, name);
    if (!at) return NULL;
    const char *v = at + strlen(name);
    while (*v == ' ' || *v == '\t') v++;
    return v;
}

NETWORK_HTTP_INFO netw_extract_http_info(const char *request) {
    NETWORK_HTTP_INFO info;
    memset(&info, 0, sizeof info);
    __n_assert(request, return info);
    info.type = netw_extract_http_request_type(request);

    /* Values are read after their colon, never at a fixed offset: a request
     * ending in "Content-Type:" must not be read past its end. */
    const char *ct = _header_value(request, "Content-Type:");
    if (!ct) {
        strcpy(info.content_type, "text/plain");
    } else {
        const char *eol = strstr(ct, "\r\n");
        if (eol) {
            size_t n = (size_t)(eol - ct);
            if (n > sizeof info.content_type - 1) n = sizeof info.content_type - 1;
            memcpy(info.content_type, ct, n);
            info.content_type[n] = '\0';
        }
    }

    const char *cl = _header_value(request, "Content-Length:");
    if (cl) {
        size_t v = 0;
        bool overflow = false;
        for (const char *p = cl; *p >= '0' && *p <= '9'; p++) {
            size_t d = (size_t)(*p - '0');
            if (v > (SIZE_MAX - d) / 10) {
                overflow = true;
                break;
            }
            v = v * 10 + d;
        }
        if (overflow) {
            n_log(LOG_ERR, "could not get content_length for request %p, returned %s", (const void *)request,
                  N_ERRTEXT(ERANGE).str);
            info.content_length = SIZE_MAX;
            return info;
        }
        info.content_length = v;
    }

    const char *blank = strstr(request, "\r\n\r\n");
    if (blank && info.content_length >= 1 && info.content_length < SIZE_MAX) {
        /* The body is made only from bytes that are there: the peer's number
         * alone must not size an allocation. */
        const char *data = blank + 4;
        size_t present = strnlen(data, info.content_length);
        if (present < info.content_length) {
            n_log(LOG_DEBUG, "request %p announces %zu body bytes, %zu arrived: no body", (const void *)request,
                  info.content_length, present);
        } else {
            Malloc(info.body, char, info.content_length + 1);
            if (info.body) memcpy(info.body, data, info.content_length);
        }
    }
    return info;
}

int netw_info_destroy(NETWORK_HTTP_INFO info) {
    free(info.body);
    free(info.type);
    return TRUE;
}

HASH_TABLE *netw_parse_post_data(const char *post_data) {
    __n_assert(post_data, return NULL);
    HASH_TABLE *table = new_ht(POST_DATA_BUCKETS);
    if (!table) return NULL;
    for (const char *p = post_data; *p;) {
        size_t n = strcspn(p, "&");
        const char *eq = static_cast<const char *>(memchr(p, '=', n));
        /* The table holds no empty key: "=x" is skipped like a piece without
         * "=", rather than failing the whole body. */
        if (eq == p) n_log(LOG_DEBUG, "netw_parse_post_data: a field without a name skipped");
        if (eq && eq > p) {
            char *key = NULL, *raw = NULL;
            Malloc(key, char, (size_t)(eq - p) + 1);
            Malloc(raw, char, n - (size_t)(eq - p));
            char *value = NULL;
            if (key && raw) {
                memcpy(key, p, (size_t)(eq - p));
                memcpy(raw, eq + 1, n - (size_t)(eq - p) - 1);
                value = netw_urldecode(raw);
            }
            bool ok = value && ht_put_string(table, key, value);
            free(key);
            free(raw);
            free(value);
            if (!ok) {
                n_log(LOG_ERR, "netw_parse_post_data: out of memory");
                destroy_ht(&table);
                return NULL;
            }
        }
        p += n;
        if (*p == '&') p++;
    }
    return table;
}

const char *netw_guess_http_content_type(const char *url) {
    __n_assert(url, return NULL);
    static const struct {
        const char *ext;
        const char *type;
    } TYPES[] = {
        {".html", "text/html"},          {".htm", "text/html"},
        {".txt", "text/plain"},          {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},         {".png", "image/png"},
        {".gif", "image/gif"},           {".css", "text/css"},
        {".js", "application/javascript"}, {".json", "application/json"},
        {".xml", "application/xml"},     {".pdf", "application/pdf"},
        {".zip", "application/zip"},     {".mp4", "video/mp4"},
        {".mp3", "audio/mpeg"},          {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
    };
    size_t n = strcspn(url, "?");
    if (n > GUESS_URL_MAX) n = GUESS_URL_MAX;
    const char *dot = NULL;
    for (size_t i = 0; i < n; i++)
        if (url[i] == '.') dot = url + i;
    if (!dot) return "unknown";
    const size_t ext_len = n - (size_t)(dot - url);
    for (const auto &t : TYPES)
        if (strlen(t.ext) == ext_len && memcmp(t.ext, dot, ext_len) == 0) return t.type;
    return "unknown";
}

const char *netw_get_http_status_message(int code) {
    switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
    }
}

int n_http_status_class(int code) { return code >= 100 && code <= 599 ? code / 100 : 0; }
int n_http_status_is_informational(int code) { return n_http_status_class(code) == 1; }
int n_http_status_is_success(int code) { return n_http_status_class(code) == 2; }
int n_http_status_is_redirect(int code) { return n_http_status_class(code) == 3; }
int n_http_status_is_client_error(int code) { return n_http_status_class(code) == 4; }
int n_http_status_is_server_error(int code) { return n_http_status_class(code) == 5; }

int netw_get_http_date(char *buffer, size_t size) {
    __n_assert(buffer, return FALSE);
    if (size < HTTP_DATE_SIZE) {
        n_log(LOG_ERR, "strftime failed: buffer too small");
        return FALSE;
    }
    /* English day and month names whatever the process locale: strftime's
     * %a and %b would follow it. */
    if (!n_time_http_date(time(NULL), buffer, size)) {
        n_log(LOG_ERR, "gmtime_r returned NULL");
        return FALSE;
    }
    return TRUE;
}

/* TRUE when text holds no control byte (a header value must not break its
 * line). */
static bool _no_control(const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < 32 || *p == 127) return false;
    return true;
}

/* TRUE when headers is a run of "name: value" lines, each a token name, a
 * colon and a value without CR or LF, ended by CR LF ("" is an empty run). */
static bool _header_lines(const char *headers) {
    const char *p = headers;
    while (*p) {
        const char *colon = strchr(p, ':');
        if (!colon || !_n_http_is_token(p, (size_t)(colon - p))) return false;
        const char *eol = colon + 1 + strcspn(colon + 1, "\r\n");
        if (eol[0] != '\r' || eol[1] != '\n') return false;
        p = eol + 2;
    }
    return true;
}

int netw_build_http_response(N_STR **response, int status, const char *server_name, const char *content_type,
                             const char *additional_headers, const N_STR *body) {
    __n_assert(response, return FALSE);
    __n_assert(server_name, return FALSE);
    __n_assert(content_type, return FALSE);
    __n_assert(additional_headers, return FALSE);
    /* A CR or LF here would let the caller's data start headers of its own. */
    if (!_no_control(server_name) || !_no_control(content_type)) {
        n_log(LOG_ERR, "netw_build_http_response: control byte in the server name or content type");
        return FALSE;
    }
    if (!_header_lines(additional_headers)) {
        n_log(LOG_ERR, "netw_build_http_response: additional headers are not \"name: value\" lines ended by CR LF");
        return FALSE;
    }
    char date[RESPONSE_DATE_SIZE];
    if (!netw_get_http_date(date, sizeof date)) return FALSE;
    const bool has_body = body && body->data && body->written > 0;
    std::string text;
    try {
        text = "HTTP/1.1 " + std::to_string(status) + " " + netw_get_http_status_message(status) + "\r\nDate: " + date +
               "\r\nServer: " + server_name + "\r\n";
        if (has_body) text += std::string("Content-Type: ") + content_type + "\r\n";
        text += "Content-Length: " + std::to_string(has_body ? body->written : 0) + "\r\n";
        text += additional_headers;
        text += "Connection: close\r\n\r\n";
        if (has_body) text.append(body->data, body->written);
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "netw_build_http_response: out of memory");
        return FALSE;
    }
    N_STR *r = *response;
    if (!r) {
        r = new_nstr(text.size() + 1);
        if (!r) return FALSE;
        *response = r;
    } else if (r->length < text.size() + 1 && !resize_nstr(r, text.size() + 1)) {
        return FALSE;
    }
    memcpy(r->data, text.data(), text.size());
    r->data[text.size()] = '\0';
    r->written = text.size();
    return TRUE;
}
