// Fuzzes the mock server's request splitter: every field stays within its
// size and NUL-terminated, the body is what follows the first blank line,
// and no header line holds a line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_log.h"
#include "vaskoro/n_sse.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > N_MOCK_REQUEST_MAX) return 0;
    N_HTTP_REQUEST req;
    if (!_n_mock_parse_request(reinterpret_cast<const char *>(data), size, &req)) abort();
    if (strnlen(req.method, sizeof(req.method)) >= sizeof(req.method)) abort();
    if (strnlen(req.path, sizeof(req.path)) >= sizeof(req.path)) abort();
    if (strnlen(req.query, sizeof(req.query)) >= sizeof(req.query)) abort();
    if (!req.headers) abort();
    list_foreach(node, req.headers) {
        const char *h = static_cast<const char *>(node->ptr);
        if (strchr(h, '\n')) abort();
    }
    if (req.body) {
        if (req.body->written == 0 || req.body->written > size) abort();
        if (memcmp(req.body->data, data + size - req.body->written, req.body->written) != 0) abort();
    }
    _n_mock_request_clean(&req);
    if (req.headers || req.body) abort();
    return 0;
}
