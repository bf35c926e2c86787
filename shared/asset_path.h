/* The one check for asset-relative paths that come from outside: the
 * manifest message, downloaded asset data and clients' asset requests. A
 * path that passes stays inside whatever tree it is joined to. */
#ifndef VASKORO_SHARED_ASSET_PATH_H
#define VASKORO_SHARED_ASSET_PATH_H

/* Longest accepted asset-relative path is ASSET_PATH_MAX - 1 characters. */
#define ASSET_PATH_MAX 512

/* TRUE when rel is a safe asset-relative path: not NULL, not empty, shorter
 * than ASSET_PATH_MAX bytes, no leading "/", no backslash, no control byte
 * (below 0x20, or 0x7f) and no ".." component. FALSE otherwise; logs
 * nothing (the caller knows where the path came from). Cannot fail. */
int asset_path_is_safe(const char *rel);

#endif
