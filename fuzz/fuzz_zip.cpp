/* Fuzz target: archive bytes through the ZIP reader's entry points over an
 * open stream (fmemopen), the way the path functions use them: the first
 * member by an empty ending, that member by its exact name, "data.pkl" by
 * ending, and reads with a 1 MiB cap. Every read that succeeds must hold
 * exactly the member's recorded size, with its recorded CRC-32 and a 0 byte
 * after it. */
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_zip.h"

namespace {

constexpr size_t READ_CAP = 1u << 20;
const char LABEL[] = "fuzz.zip";

void read_and_check(FILE *f, const char *name) {
    N_ZIP_MEMBER m;
    const int found = _n_zip_find_in(f, LABEL, name, NULL, NULL, 0, &m);
    unsigned char *data = NULL;
    size_t len = 7;
    const int rc = _n_zip_read_in(f, LABEL, name, READ_CAP, &data, &len);
    if (rc != 0) {
        if (data != NULL || len != 0) abort();
        return;
    }
    if (found != 0 || !data || len != m.size || len > READ_CAP || data[len] != 0) abort();
    uLong crc = crc32(0L, Z_NULL, 0);
    if (len) crc = crc32(crc, data, static_cast<uInt>(len));
    if (crc != m.crc) abort();
    free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;
    char first[300];
    N_ZIP_MEMBER m;
    if (_n_zip_find_in(f, LABEL, NULL, "", first, sizeof first, &m) == 0) {
        if (strlen(first) >= sizeof first) abort();
        read_and_check(f, first);
    }
    char pkl[16];
    if (_n_zip_find_in(f, LABEL, NULL, "data.pkl", pkl, sizeof pkl, NULL) == 0 && strlen(pkl) > sizeof pkl - 1)
        abort();
    read_and_check(f, "data.pkl");
    fclose(f);
    return 0;
}
