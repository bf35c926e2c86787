/* Fuzz target: arbitrary bytes as "cache/.asset_state". Pruning what loaded
 * against an empty manifest finds every record orphaned, and whatever it
 * deletes stays inside the scratch cache. */
#include <cstdint>
#include <cstring>

#include "core/asset_fetch.h"
#include "fuzz_scratch.h"

static const char *nothing_listed(const char *, void *) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_enter_scratch();
    fuzz_write_file(ASSET_FETCH_STATE_FILE, data, size);
    const int n = asset_fetch_state_load();
    int stale = 0, orphaned = 0;
    asset_fetch_state_prune(nothing_listed, nullptr, &stale, &orphaned);
    if (orphaned != n || stale != 0) __builtin_trap();
    asset_fetch_destroy();
    return 0;
}
