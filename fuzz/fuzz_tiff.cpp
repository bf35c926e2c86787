/* Fuzz target: bytes as a TIFF through n_tiff_parse, then every accessor on
 * every entry kept. Each kept entry's values must lie inside the buffer, and
 * the accessors must never write past what they are given. The last four
 * bytes also name a directory offset for n_tiff_parse_ifd. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_tiff.h"

namespace {

constexpr size_t MAX_VALUES = 64;

void walk(const N_TIFF *tiff, size_t size) {
    for (size_t k = 0; k < tiff->count; k++) {
        const N_TIFF_ENTRY *e = &tiff->entries[k];
        const size_t unit = n_tiff_type_size(e->type);
        if (unit == 0 || e->count == 0 || e->offset > size ||
            static_cast<uint64_t>(e->count) * unit > size - e->offset)
            abort();
        if (n_tiff_find(tiff, e->tag) == NULL || n_tiff_count(tiff, e->tag) == 0) abort();
        double values[MAX_VALUES];
        if (n_tiff_get_doubles(tiff, e->tag, values, MAX_VALUES) > MAX_VALUES) abort();
        char text[17];
        if (n_tiff_get_ascii(tiff, e->tag, text, sizeof text) == 0 && strlen(text) >= sizeof text) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    N_TIFF *tiff = n_tiff_parse(data, size);
    if (tiff) {
        walk(tiff, size);
        n_tiff_free(&tiff);
    }
    if (size >= 12) {
        const size_t ifd = static_cast<size_t>(data[size - 4]) | (static_cast<size_t>(data[size - 3]) << 8) |
                           (static_cast<size_t>(data[size - 2]) << 16) | (static_cast<size_t>(data[size - 1]) << 24);
        tiff = n_tiff_parse_ifd(data, size, ifd);
        if (tiff) {
            walk(tiff, size);
            n_tiff_free(&tiff);
        }
    }
    return 0;
}
