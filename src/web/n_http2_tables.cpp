/* Vaskoro library: the static header pairs of HTTP/2 header compression,
 * index 1 to 61. */
#include "n_http2_tables.h"

// Each row pairs with the same position in hpack_static_value, and the array is zero-based while
// HPACK numbers start at 1, so index n lives at [n - 1]: index 2 is [1], ":method" with "GET". The
// order is part of the wire format: a peer sends only the number, so moving a row changes which
// header is decoded.
const char *const hpack_static_name[HPACK_STATIC_COUNT] = {
    ":authority", ":method", ":method", ":path", ":path", ":scheme", ":scheme", ":status",
    ":status", ":status", ":status", ":status", ":status", ":status", "accept-charset",
    "accept-encoding", "accept-language", "accept-ranges", "accept", "access-control-allow-origin",
    "age", "allow", "authorization", "cache-control", "content-disposition", "content-encoding",
    "content-language", "content-length", "content-location", "content-range", "content-type",
    "cookie", "date", "etag", "expect", "expires", "from", "host", "if-match", "if-modified-since",
    "if-none-match", "if-range", "if-unmodified-since", "last-modified", "link", "location",
    "max-forwards", "proxy-authenticate", "proxy-authorization", "range", "referer", "refresh",
    "retry-after", "server", "set-cookie", "strict-transport-security", "transfer-encoding",
    "user-agent", "vary", "via", "www-authenticate",
};

// Must stay aligned with the names row by row: [15] gives "gzip, deflate" for accept-encoding,
// index 16. Names such as ":status" repeat, so it takes the value as well to tell [7], "200", from
// [8], "204".
const char *const hpack_static_value[HPACK_STATIC_COUNT] = {
    "", "GET", "POST", "/", "/index.html", "http", "https", "200", "204", "206", "304", "400",
    "404", "500", "", "gzip, deflate", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "",
};
