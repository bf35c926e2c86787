/* Fuzz target: the handshake as a function over received bytes. The first
 * two bytes give the length of the server's answer to the hello; the rest is
 * the message after it, read as the manifest once the answer was an
 * acknowledgement. Every outcome must be one of the four, and a manifest
 * holds only paths the asset-path check accepts. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asset_manifest.h"
#include "asset_path.h"
#include "core/client_net.h"

static N_STR *bytes(const uint8_t *data, size_t size) {
    N_STR *s = new_nstr(size ? size : 1);
    if (size) memcpy(s->data, data, size);
    s->written = size;
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t len = (size_t)data[0] << 8 | data[1];
    if (len > size - 2) len = size - 2;
    N_STR *reply = bytes(data + 2, len);
    int version = 0;
    int rc = client_handshake_read_reply(reply, &version);
    free_nstr_nolog(&reply);
    if (rc != CLIENT_HANDSHAKE_OK && rc != CLIENT_HANDSHAKE_REJECTED && rc != CLIENT_HANDSHAKE_UNREADABLE &&
        rc != CLIENT_HANDSHAKE_UNEXPECTED)
        __builtin_trap();
    if (rc != CLIENT_HANDSHAKE_OK) return 0;
    N_STR *next = bytes(data + 2 + len, size - 2 - len);
    LIST *manifest = client_handshake_read_manifest(next);
    free_nstr_nolog(&next);
    if (manifest) {
        for (LIST_NODE *n = manifest->start; n; n = n->next)
            if (!asset_path_is_safe(static_cast<AssetEntry *>(n->ptr)->path)) __builtin_trap();
        manifest_destroy(&manifest);
    }
    return 0;
}
