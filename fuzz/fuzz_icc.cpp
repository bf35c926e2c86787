/* Fuzz target: bytes as an image through the ICC profile walks. The first
 * byte picks a prefix put before the rest (0: none, 1: JPEG, 2: PNG, 3: WebP,
 * 4: little-endian TIFF, 5: big-endian TIFF), so that every walk is reached
 * from the first run; seeds start with 0. A profile handed out must pass the
 * profile check and be at most 16 MiB; any other result hands out nothing. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_icc.h"

namespace {

const struct {
    const char *bytes;
    size_t len;
} PREFIXES[] = {
    {"", 0},
    {"\xFF\xD8\xFF", 3},
    {"\x89PNG\r\n\x1A\n", 8},
    {"RIFF\0\0\0\0WEBP", 12},
    {"II*\0\x08\0\0\0", 8},
    {"MM\0*\0\0\0\x08", 8},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t pick = data[0] % (sizeof PREFIXES / sizeof PREFIXES[0]);
    std::vector<uint8_t> image(PREFIXES[pick].bytes, PREFIXES[pick].bytes + PREFIXES[pick].len);
    image.insert(image.end(), data + 1, data + size);
    unsigned char *icc = reinterpret_cast<unsigned char *>(1);
    size_t len = 7;
    const int rc = n_icc_from_buffer(image.data(), image.size(), &icc, &len);
    if (rc == 1) {
        if (!icc || len > N_ICC_MAX_SIZE || !n_icc_is_profile(icc, len)) abort();
        free(icc);
    } else if (icc != NULL || len != 0 || (rc != 0 && rc != -1)) {
        abort();
    }
    return 0;
}
