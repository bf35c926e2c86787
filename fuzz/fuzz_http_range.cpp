// Fuzzes the Range reader: the first 8 bytes are the resource size (its
// sign bit cleared, so every size up to the largest appears), the rest the
// value, not NUL-terminated. An accepted range lies inside the resource.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint64_t raw = 0;
    memcpy(&raw, data, 8);
    /* Mostly small sizes, where the edges are; now and then a huge one. */
    int64_t total = (raw & 0x8000000000000000ull) ? (int64_t)(raw & 0x7fffffffffffffffull) : (int64_t)(raw % 4096);
    std::vector<char> value(data + 8, data + size);
    int64_t first = -1, last = -1;
    N_HTTP_RANGE r = n_http_parse_range(value.empty() ? nullptr : value.data(), value.size(), total, &first, &last);
    if (r == N_HTTP_RANGE_OK && !(first >= 0 && first <= last && last < total)) abort();
    if (r == N_HTTP_RANGE_UNSATISFIABLE && total > 0 && value.size() > 7 && value[6] != '-') {
        /* "bytes=A-..." is unsatisfiable only when A is past the end. */
        int64_t a = 0;
        for (size_t i = 6; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) a = a * 10 + (value[i] - '0');
        if (a < total) abort();
    }
    return 0;
}
