/* Asset-relative path validation: joined with "%s/%s" to a cache or asset
 * tree, a path from a peer must not climb out of that tree. */
#include "asset_path.h"

#include <cstring>

#include "vaskoro/n_common.h"

int asset_path_is_safe(const char *rel) {
    if (!rel || !rel[0] || rel[0] == '/') return FALSE;
    size_t len = strnlen(rel, ASSET_PATH_MAX);
    if (len >= ASSET_PATH_MAX) return FALSE;
    const char *component = rel;
    for (size_t i = 0; i <= len; i++) {
        unsigned char c = static_cast<unsigned char>(rel[i]);
        if (c == '\\' || (c != 0 && (c < 0x20 || c == 0x7f))) return FALSE;
        if (c == '/' || c == 0) {
            if (rel + i - component == 2 && component[0] == '.' && component[1] == '.') return FALSE;
            component = rel + i + 1;
        }
    }
    return TRUE;
}
