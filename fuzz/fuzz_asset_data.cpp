/* Fuzz target: arbitrary bytes as a MSG_ASSET_DATA from the server, with a
 * manifest lookup that lists every path and a digest that always matches,
 * so the asset-path check alone stands between the server and the disk.
 * Nothing may ever appear outside "cache" in the scratch directory. */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/asset_fetch.h"
#include "fuzz_scratch.h"

static const char FIXED_DIGEST[] = "0000000000000000000000000000000000000000000000000000000000000000";

static const char *any_path(const char *, void *) { return FIXED_DIGEST; }
static int fixed_digest(const void *, size_t, char *out_hex) {
    memcpy(out_hex, FIXED_DIGEST, sizeof(FIXED_DIGEST));
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string scratch;
    if (scratch.empty()) {
        scratch = fuzz_enter_scratch();
        std::filesystem::create_directories("a/b");
        if (chdir("a/b") != 0) abort();
    }
    asset_fetch_set_manifest_lookup(any_path, nullptr);
    asset_fetch_set_digest(fixed_digest);
    N_STR *raw = new_nstr(size ? size : 1);
    if (size) memcpy(raw->data, data, size);
    raw->written = size;
    NETW_MSG *msg = make_msg_from_str(raw);
    if (msg) {
        int type;
        get_int_from_msg(msg, &type);
        asset_fetch_handle_data(msg);
        delete_msg(&msg);
    }
    free_nstr_nolog(&raw);
    /* The working directory sits two levels below the scratch root, so an
     * escape by "../" or "../../" lands where this walk sees it. */
    const std::string cache = scratch + "/a/b/cache";
    for (const auto &e : std::filesystem::recursive_directory_iterator(scratch)) {
        const std::string p = e.path().string();
        if (p != scratch + "/a" && p != scratch + "/a/b" && p.compare(0, cache.size(), cache) != 0) __builtin_trap();
    }
    asset_fetch_cache_clear();
    return 0;
}
