/* The asset root: turns an asset-relative path ("weapons",
 * "musics/music_index.json") into a local path. Without a resolver that is
 * the packaged tree "assets/"; the client installs a resolver that prefers
 * its download cache. Process-wide, one thread. */
#ifndef VASKORO_SHARED_ASSET_ROOT_H
#define VASKORO_SHARED_ASSET_ROOT_H

#include <stddef.h>

/* The packaged asset tree, relative to the working directory. */
#define ASSET_ROOT_DIR "assets"

/* The packaged tree itself: ASSET_ROOT_DIR below the working directory
 * until a program that found its tree elsewhere (beside itself, or where
 * its settings say) names it here. Every packaged read goes through it:
 * the fallback of the resolver, the language files, fonts and pictures the
 * client ships. A NULL or empty dir restores ASSET_ROOT_DIR; longer than
 * 1023 characters is refused (logged) and changes nothing. */
void asset_root_set_package_dir(const char *dir);
const char *asset_root_package_dir(void);
/* "<package dir>/<rel>" written into buf (cut to buf_sz) and returned; NULL
 * for a NULL rel or buf or a buf_sz of 0. The path is not checked: for the
 * program's own relative names, not for names a peer sent. */
const char *asset_root_package_path(const char *rel, char *buf, size_t buf_sz);

/* A resolver: writes the local path of rel into buf (buf_sz bytes) and
 * returns it (normally buf), or NULL when the asset is not available
 * locally. */
typedef const char *(*AssetRootResolveFn)(const char *rel, char *buf, size_t buf_sz);

/* Installs the resolver; NULL restores the packaged tree. Cannot fail. */
void asset_root_set_resolver(AssetRootResolveFn fn);
/* 1 while a resolver is installed, else 0. */
int asset_root_has_resolver(void);

/* The local path of rel: what the resolver returns, or without one
 * "assets/<rel>" written into buf (cut to buf_sz). NULL for a NULL buf, a
 * buf_sz of 0, a NULL rel, an unsafe rel (see asset_path_is_safe; logged)
 * or a resolver miss. */
const char *asset_root_resolve(const char *rel, char *buf, size_t buf_sz);

/* A directory loader: loads what it finds under a local directory and
 * returns how many things it loaded. */
typedef int (*AssetDirLoadFn)(const char *dir);

/* Runs loadfn on the local directory of rel, and once more on
 * "assets/<rel>" when the first directory differs and gave 0 or less, so a
 * cache that holds nothing yet for a family falls back to the packaged tree.
 * Returns the loader's result; 0 without calling it for a NULL or empty
 * rel, an unsafe rel (logged) or a NULL loadfn. */
int asset_root_load_dir(const char *rel, AssetDirLoadFn loadfn);

#endif
