/* Fuzz target: bytes as a checkpoint's data.pkl through the pickle machine
 * and the tensor walk, with storages served from a small map in memory:
 * keys "0" to "9", each STORAGE_BYTES of patterned bytes. The element cap is
 * lowered below libFuzzer's allocation limit (a zero-stride tensor may ask
 * for the whole cap). A load that succeeds must hold tensors whose counts
 * are the products of their shapes. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_pth.h"

namespace {

constexpr size_t STORAGE_BYTES = 256;
constexpr uint64_t MAX_ELEMENTS = uint64_t(1) << 20;

int serve(void *, const char *member, size_t max_size, unsigned char **data, size_t *len) {
    const char *key = strrchr(member, '/');
    key = key ? key + 1 : member;
    if (key[0] < '0' || key[0] > '9' || key[1] != '\0' || STORAGE_BYTES > max_size) return -1;
    unsigned char *bytes = static_cast<unsigned char *>(malloc(STORAGE_BYTES + 1));
    if (!bytes) return -1;
    for (size_t k = 0; k < STORAGE_BYTES; k++) bytes[k] = static_cast<unsigned char>(k * 37 + key[0]);
    *data = bytes;
    *len = STORAGE_BYTES;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_PTH *pth = _n_pth_load_pickle(size ? data : reinterpret_cast<const uint8_t *>(""), size, "fuzz.pth",
                                    "archive/", serve, NULL, MAX_ELEMENTS);
    if (!pth) return 0;
    for (size_t k = 0; k < pth->count; k++) {
        const N_PTH_TENSOR *t = &pth->tensors[k];
        if (!t->name || !t->data || t->dims < 0 || t->dims > N_PTH_MAX_DIMS || t->count > MAX_ELEMENTS) abort();
        uint64_t product = 1;
        for (int d = 0; d < t->dims; d++) product *= static_cast<uint64_t>(t->shape[d]);
        if (product != t->count) abort();
        volatile float sum = 0;
        for (size_t i = 0; i < t->count; i++) sum = sum + t->data[i];
        if (n_pth_find(pth, t->name) == NULL) abort();
    }
    n_pth_free(&pth);
    return 0;
}
