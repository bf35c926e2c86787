// Fuzzes both compressed-string readers with arbitrary bytes as the
// compressed string. Whatever size the header declares must be honoured
// without reading or writing out of bounds; the source must come back
// unchanged and a result must be NUL-terminated inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_zlib.h"

namespace {

/* Under the address sanitizer a block costs time in proportion to its size
 * (its shadow is poisoned on allocation and again on release): a declared
 * 100 MiB made one input take tens of milliseconds, and random headers land
 * there most of the time. Neither reader does anything different for a
 * large size below the ceiling (LZ4 matches reach back at most 64 KiB and
 * zlib's window is 32 KiB), so such a header is folded into
 * [64 KiB, 128 KiB); smaller headers and those above the ceiling, refused
 * before any allocation, go in as they are. */
constexpr uint32_t k_fold_from = 0x20000;
constexpr uint32_t k_fold_base = 0x10000;

void fold_declared_size(N_STR *src) {
    if (src->written < 4) return;
    const uint32_t declared = n_get_be32(src->data);
    if (declared >= k_fold_from && declared <= N_ZIP_MAX_ORIGINAL_SIZE)
        n_put_be32(src->data, k_fold_base + (declared & (k_fold_base - 1)));
}

void check_result(N_STR *out) {
    if (!out) return;
    if (out->written > out->length || out->data[out->written] != 0) abort();
    free_nstr(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR *src = new_nstr(size + 1);
    if (!src) return 0;
    if (size) memcpy(src->data, data, size);
    src->written = size;
    fold_declared_size(src);
    const std::vector<char> before(src->data, src->data + size);

    check_result(unzip_nstr(src));
    check_result(unzip4_nstr(src));

    if (src->written != size || (size && memcmp(src->data, before.data(), size) != 0)) abort();
    free_nstr(&src);
    return 0;
}
