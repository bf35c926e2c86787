/* The asset root: asset-relative paths in, local paths out, through the
 * client's resolver when one is installed, else the packaged tree. */
#include "asset_root.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "asset_path.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* Size of the buffer a directory is resolved into. */
static const size_t ASSET_ROOT_DIR_BUF = 1024;

// Null means no resolver is installed, and lookups then use g_package_dir directly.
static AssetRootResolveFn g_asset_root_resolver = nullptr;
static std::string g_package_dir = ASSET_ROOT_DIR;

void asset_root_set_package_dir(const char *dir) {
    if (dir && std::strlen(dir) >= ASSET_ROOT_DIR_BUF) {
        n_log(LOG_ERR, "asset_root: package directory of %zu characters refused", std::strlen(dir));
        return;
    }
    // The std::string keeps its own copy, so dir need not outlive the call.
    g_package_dir = dir && dir[0] ? dir : ASSET_ROOT_DIR;
}

// The pointer goes into g_package_dir, so a later asset_root_set_package_dir can leave it
// dangling; copy the text to keep it.
const char *asset_root_package_dir(void) { return g_package_dir.c_str(); }

const char *asset_root_package_path(const char *rel, char *buf, size_t buf_sz) {
    if (!rel || !buf || buf_sz == 0) return nullptr;
    // Cutting is silent: "assets/weapons" in a 10-byte buf becomes "assets/we" plus the NUL.
    snprintf(buf, buf_sz, "%s/%s", g_package_dir.c_str(), rel);
    return buf;
}

void asset_root_set_resolver(AssetRootResolveFn fn) { g_asset_root_resolver = fn; }

int asset_root_has_resolver(void) { return g_asset_root_resolver ? 1 : 0; }

/* A path with ".." or a leading "/" would resolve outside both trees. */
static bool rel_is_safe(const char *func, const char *rel) {
    if (asset_path_is_safe(rel)) return true;
    n_log(LOG_ERR, "%s: unsafe asset path '%s' refused", func, rel);
    return false;
}

const char *asset_root_resolve(const char *rel, char *buf, size_t buf_sz) {
    __n_assert(buf, return nullptr);
    __n_assert(buf_sz > 0, return nullptr);
    __n_assert(rel, return nullptr);
    // Checked ahead of both branches, because asset_root_package_path joins rel without checking
    // it.
    if (!rel_is_safe("asset_root_resolve", rel)) return nullptr;
    if (g_asset_root_resolver) return g_asset_root_resolver(rel, buf, buf_sz);
    return asset_root_package_path(rel, buf, buf_sz);
}

int asset_root_load_dir(const char *rel, AssetDirLoadFn loadfn) {
    if (!rel || !rel[0] || !loadfn) return 0;
    if (!rel_is_safe("asset_root_load_dir", rel)) return 0;
    // Built before the resolver runs because it is both the default directory and the fallback;
    // dir may point into it.
    std::string packaged = g_package_dir + "/" + rel;
    char buf[ASSET_ROOT_DIR_BUF];
    const char *dir = packaged.c_str();
    if (g_asset_root_resolver) {
        dir = g_asset_root_resolver(rel, buf, sizeof(buf));
        if (!dir) return loadfn(packaged.c_str());
    }
    int loaded = loadfn(dir);
    // Compares text, not pointers, so a resolver that returns the packaged path does not run a
    // failed load twice. If "cache/weapons" gives 0, "assets/weapons" is loaded and its result
    // replaces the 0.
    if (loaded <= 0 && strcmp(dir, packaged.c_str()) != 0) return loadfn(packaged.c_str());
    return loaded;
}
