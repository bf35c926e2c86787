/* The status-reason table every HTTP answer of the library uses, and the
 * reader of a Range request header (one plain byte range, nothing else). */
#include <stdint.h>
#include <string.h>

#include "vaskoro/n_http_response.h"

/* Longest number a range may hold: 18 digits never overflow an int64. */
static const size_t RANGE_MAX_DIGITS = 18;

// The result is a string literal or an entry of a static table, so it is never NULL and callers
// must not free it. A code without its own case falls through to the name of its class.
const char *n_http_status_reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
    }
    // This bound keeps the index below within 0 to 4; codes outside 100 to 599 get an empty
    // string.
    if (status < 100 || status > 599) return "";
    static const char *const CLASS[] = {"Informational", "Success", "Redirection", "Client Error",
                                        "Server Error"};
    // For example, 299 gives 299 / 100 - 1 = 1, "Success".
    return CLASS[status / 100 - 1];
}

/* Reads 1 to 18 digits at *pos; FALSE when there are none or more. */
static int _range_number(const char *v, size_t len, size_t *pos, int64_t *out) {
    size_t start = *pos;
    int64_t n = 0;
    while (*pos < len && v[*pos] >= '0' && v[*pos] <= '9') {
        // Tested before the digit is added, so a 19th digit is refused before n can overflow.
        // Leading zeros count as digits too. On failure *pos may have moved, but *out is
        // untouched.
        if (*pos - start == RANGE_MAX_DIGITS) return FALSE;
        n = n * 10 + (v[*pos] - '0');
        (*pos)++;
    }
    if (*pos == start) return FALSE;
    *out = n;
    return TRUE;
}

// NONE means the text or arguments are not usable as a single range; UNSATISFIABLE means the form
// is right but selects no byte of total. *first and *last, both inclusive, are written only with
// OK.
N_HTTP_RANGE n_http_parse_range(const char *value, size_t len, int64_t total, int64_t *first, int64_t *last) {
    static const char UNIT[] = "bytes=";
    const size_t unit_len = sizeof UNIT - 1;
    // Requiring more than the unit itself makes value[pos] readable below without another length
    // check.
    if (!value || !first || !last || total < 0 || len <= unit_len) return N_HTTP_RANGE_NONE;
    if (memcmp(value, UNIT, unit_len) != 0) return N_HTTP_RANGE_NONE;
    size_t pos = unit_len;

    if (value[pos] == '-') {
        pos++;
        int64_t n = 0;
        if (!_range_number(value, len, &pos, &n) || pos != len) return N_HTTP_RANGE_NONE;
        // A suffix longer than the content is cut to all of it: with total 200, "bytes=-500" gives
        // 0 to 199, and "bytes=-50" gives 150 to 199.
        if (n == 0 || total == 0) return N_HTTP_RANGE_UNSATISFIABLE;
        *first = n < total ? total - n : 0;
        *last = total - 1;
        return N_HTTP_RANGE_OK;
    }

    // b stays -1 when no end is given, as in "bytes=100-"; a parsed number is never negative.
    int64_t a = 0, b = -1;
    if (!_range_number(value, len, &pos, &a)) return N_HTTP_RANGE_NONE;
    if (pos == len || value[pos] != '-') return N_HTTP_RANGE_NONE;
    pos++;
    if (pos < len) {
        // Order is compared before b is clamped: with total 100, "bytes=200-300" must reach the
        // UNSATISFIABLE test, whereas a clamped b of 99 would make it NONE. The pos test also
        // refuses lists such as "0-1,5-6".
        if (!_range_number(value, len, &pos, &b) || pos != len || b < a) return N_HTTP_RANGE_NONE;
        if (b > total - 1) b = total - 1;
    }
    // With total 0 this catches every start, so the -1 from clamping b is never taken for an open
    // end.
    if (a >= total) return N_HTTP_RANGE_UNSATISFIABLE;
    *first = a;
    *last = b >= 0 ? b : total - 1;
    return N_HTTP_RANGE_OK;
}
