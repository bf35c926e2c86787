/* Fuzz target: arbitrary bytes as a manifest message from a peer. Whatever
 * decodes must hold only paths that pass the asset-path validator, and
 * must encode again. */
#include <cstdint>
#include <cstring>

#include "asset_manifest.h"
#include "vaskoro/n_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR *msg = new_nstr(size ? size : 1);
    if (!msg) return 0;
    if (size) memcpy(msg->data, data, size);
    msg->written = size;
    LIST *m = manifest_from_netmsg(msg);
    if (m) {
        list_foreach(node, m) {
            const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
            if (!asset_path_is_safe(e->path) || strlen(e->sha256) > 64) __builtin_trap();
        }
        N_STR *again = manifest_to_netmsg(m);
        if (!again) __builtin_trap();
        free_nstr_nolog(&again);
        manifest_destroy(&m);
    }
    free_nstr_nolog(&msg);
    return 0;
}
