// Fuzzes the two date parsers with arbitrary bytes of arbitrary length: they
// must never read past len, and what they accept must format back to a date
// that parses to the same instant.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size heap copy, so reading one byte too far shows under ASan.
    std::vector<char> copy(data, data + size);
    const char *s = size ? copy.data() : nullptr;
    char out[64];
    time_t t = 0, back = 0;

    if (n_time_parse_http_date(s, size, &t)) {
        if (!n_time_http_date(t, out, sizeof out) || strlen(out) != size ||
            memcmp(out, s, size) != 0)
            abort();
    }
    if (n_time_parse_rfc3339(s, size, &t)) {
        // Accepted offsets may push an instant just outside years 1..9999.
        if (n_time_rfc3339(t, 0, out, sizeof out)) {
            if (!n_time_parse_rfc3339(out, strlen(out), &back) || back != t) abort();
        }
    }
    return 0;
}
