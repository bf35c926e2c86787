/* Clothing strip directories per player type, through the asset root only:
 * the item id and the type come from the server, so the path check of the
 * asset root (no ".." component, no leading "/") is what keeps a hostile
 * id inside the tree; stat runs only on the resolved path. */
#include "clothes_resolve.h"

#include <sys/stat.h>

#include <cstdio>

#include "asset_path.h"
#include "asset_root.h"
#include "vaskoro/n_log.h"

static const char *const DEFAULT_PLAYER_TYPE = "man";

const char *clothes_resolve(const char *item_name, const char *player_type) {
    static char resolved[512];
    if (!item_name || !item_name[0]) return nullptr;
    const char *type = (player_type && player_type[0]) ? player_type : DEFAULT_PLAYER_TYPE;
    char rel[256];
    snprintf(rel, sizeof(rel), "clothes/%.64s/%.128s", type, item_name);
    if (!asset_path_is_safe(rel)) {
        n_log(LOG_ERR, "clothes_resolve: unsafe item '%s' or type '%s' refused", item_name, type);
        return nullptr;
    }
    const char *path = asset_root_resolve(rel, resolved, sizeof(resolved));
    struct stat st;
    if (path && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return path;
    if (asset_root_has_resolver())
        n_log(LOG_DEBUG, "clothes_resolve: '%s' type '%s' not cached yet — fetch queued", item_name,
              player_type ? player_type : "(null)");
    else
        n_log(LOG_WARNING, "clothes_resolve: no strip for '%s' type '%s'", item_name,
              player_type ? player_type : "(null)");
    return nullptr;
}
