// Fuzzes the request head parser. The first three bytes choose the limits
// (method set, body limit, Host rule); the rest is the buffer, copied to an
// exact-size heap block so a read past its end shows under ASan. Whatever
// parses must place every recorded offset inside the buffer and find every
// recorded header name again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http_request.h"

static const int64_t BODY_MAX[] = {0, 9, 1024, 1048576, N_HTTP_REQ_BODY_LIMIT, N_HTTP_REQ_BODY_LIMIT + 1, -1, 1};

static void check(const char *buf, size_t len, const n_http_req_limits &limits, n_http_req_status st,
                  const n_http_request &req) {
    if (st == N_HTTP_REQ_INCOMPLETE && len >= N_HTTP_REQ_MAX_HEAD) abort();
    if (st != N_HTTP_REQ_OK) return;
    if (req.head_len < 4 || req.head_len > len || req.head_len > N_HTTP_REQ_MAX_HEAD) abort();
    if (memcmp(buf + req.head_len - 4, "\r\n\r\n", 4) != 0) abort();
    if (req.nb_headers > N_HTTP_REQ_MAX_HEADERS) abort();
    if (strnlen(req.path, sizeof req.path) == sizeof req.path || req.path[0] != '/') abort();
    if (strnlen(req.authorization, sizeof req.authorization) == sizeof req.authorization) abort();
    /* An absent length is 0 whatever the limit; a present one is within it. */
    if (req.content_length < 0 || (req.content_length > 0 && req.content_length > limits.body_max)) abort();
    if (req.version_minor != 0 && req.version_minor != 1) abort();
    if (!((1u << req.method) & limits.methods)) abort();
    for (size_t i = 0; i < req.nb_headers; i++) {
        const n_http_req_header &h = req.headers[i];
        if (h.name_len == 0 || h.name_off + h.name_len > req.head_len) abort();
        if (h.value_off + h.value_len > req.head_len) abort();
        std::vector<char> name(buf + h.name_off, buf + h.name_off + h.name_len);
        name.push_back('\0');
        size_t vlen = 0;
        const char *v = n_http_request_header(&req, buf, name.data(), &vlen);
        if (!v || v < buf || v + vlen > buf + req.head_len) abort();
        if (n_http_request_header_count(&req, buf, name.data()) == 0) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    n_http_req_limits limits;
    limits.methods = data[0] & 7u;
    limits.body_max = BODY_MAX[data[1] % (sizeof BODY_MAX / sizeof BODY_MAX[0])];
    limits.require_host = data[2] & 1;
    std::vector<char> copy(data + 3, data + size);
    const char *buf = copy.empty() ? "" : copy.data();
    n_http_request req;
    n_http_req_status st = n_http_request_parse_ex(buf, copy.size(), &limits, &req);
    if (st == N_HTTP_REQ_OK && (limits.methods == 0 || limits.body_max > N_HTTP_REQ_BODY_LIMIT)) abort();
    check(buf, copy.size(), limits, st, req);
    const n_http_req_limits defaults = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST, N_HTTP_REQ_DEFAULT_BODY_MAX, 0};
    st = n_http_request_parse(buf, copy.size(), &req);
    check(buf, copy.size(), defaults, st, req);
    return 0;
}
