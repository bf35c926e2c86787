// The remembered-name reader over any bytes: never a crash, and a name it
// returns is at most 32 bytes, one line, without a trailing CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/last_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char out[LAST_LOGIN_NAME_MAX + 1];
    memset(out, 'Z', sizeof(out));
    int got = last_login_parse(reinterpret_cast<const char *>(data), size, out);
    size_t n = strnlen(out, sizeof(out));
    if (n > LAST_LOGIN_NAME_MAX) abort();
    if (got != (n > 0)) abort();
    if (memchr(out, '\n', n) || (n > 0 && out[n - 1] == '\r')) abort();
    return 0;
}
