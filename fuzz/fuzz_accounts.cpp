// The account file reader over any bytes: never a crash, and a record it
// accepts has a valid name and key material of the sizes the checks need.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Account acc;
    if (account_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &acc)) {
        if (!account_name_valid(acc.name.c_str())) abort();
        if (acc.salt_hex.size() != ACCOUNT_SALT_BYTES * 2 || acc.key_hex.size() != ACCOUNT_KEY_BYTES * 2) abort();
    }
    return 0;
}
