// Fuzzes both compressed-string readers with arbitrary bytes as the
// compressed string (declared sizes folded, see declared_size.h). The size
// the header declares must be honoured without reading or writing out of
// bounds; the source must come back unchanged and a result must be
// NUL-terminated inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "declared_size.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_zlib.h"

namespace {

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
    /* Every size up to the ceiling folded: those above it are refused before
     * any allocation and stay as they are. */
    if (size >= 4) fuzz::fold_declared_size(src->data, N_ZIP_MAX_ORIGINAL_SIZE);
    const std::vector<char> before(src->data, src->data + size);

    check_result(unzip_nstr(src));
    check_result(unzip4_nstr(src));

    if (src->written != size || (size && memcmp(src->data, before.data(), size) != 0)) abort();
    free_nstr(&src);
    return 0;
}
