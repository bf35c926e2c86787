/* Asset path resolution: an asset-relative path ("players/man") to a file or
 * directory on disk, the download cache first, then the packaged tree.
 * Misses are counted, sampled for the exit report and handed once
 * per distinct path to a miss hook (the on-demand fetch). A generation
 * counter tells callers that cache resolved paths when a download may change
 * an answer. Main thread only; the counters are plain. */
#ifndef VASKORO_CLIENT_ASSET_RESOLVE_H
#define VASKORO_CLIENT_ASSET_RESOLVE_H

#include <stddef.h>

/* The packaged tree's default name; the tree consulted after the cache is
 * asset_root_package_dir (shared/asset_root.h), this one unless the client
 * found its tree elsewhere. A cache named so is no cache. */
#define ASSET_RESOLVE_PACKAGE_DIR "assets"
/* Missing paths kept for the exit report. */
#define ASSET_RESOLVE_MISS_SAMPLES 8

/* Called once per distinct missing path (rel, context). */
typedef void (*AssetMissHook)(const char *rel, void *ctx);
/* 1 when the server's manifest lists rel, else 0. */
typedef int (*AssetManifestProbe)(const char *rel, void *ctx);

/* A non-empty cache_dir other than "assets" becomes the cache (at most 255
 * characters kept); NULL, "" or "assets" mean no cache. Installs
 * asset_root_hook as the content loaders' resolver and logs the choice.
 * Cannot fail. */
void asset_resolve_init(const char *cache_dir);

/* Forgets everything: cache, counters, samples, hooks and the seen tables;
 * the generation goes back to 1 and the loaders' resolver is removed. For
 * the exit sequence and for tests. Cannot fail. */
void asset_resolve_shutdown(void);

/* The local path of the regular file (asset_resolve), directory
 * (asset_resolve_dir) or anything (asset_root_hook) at rel, written into buf
 * and returned; NULL on a miss. A NULL or empty rel, NULL buf or size 0 is
 * NULL without counting. A rel the asset-path check refuses (it may come
 * from the server) is a miss without any file system access and without the
 * hook, logged once per path. A path cut by size counts as not found in
 * that tree. */
const char *asset_resolve(const char *rel, char *buf, size_t size);
const char *asset_resolve_dir(const char *rel, char *buf, size_t size);
const char *asset_root_hook(const char *rel, char *buf, size_t size);

/* As asset_resolve / asset_resolve_dir, but a miss of a valid rel writes
 * "assets/<rel>" into buf and returns it (a path to try and to report).
 * NULL for invalid arguments or a refused rel. */
const char *asset_resolve_or_raw(const char *rel, char *buf, size_t size);
const char *asset_resolve_dir_or_raw(const char *rel, char *buf, size_t size);

/* 1 when the cache or the packaged copy of rel is a regular file; counts
 * nothing and calls no hook. 0 for a refused rel. */
int asset_resolve_exists(const char *rel);

/* Install or clear (NULL) the callbacks. Cannot fail. */
void asset_resolve_set_miss_hook(AssetMissHook fn, void *ctx);
void asset_resolve_set_manifest_probe(AssetManifestProbe fn, void *ctx);

/* Lets rel reach the miss hook again: its on-demand request expired or was
 * never sent. Cannot fail. */
void asset_resolve_forget_miss(const char *rel);

/* The probe's answer; 1 without a probe or for a NULL or empty rel. */
int asset_resolve_server_may_have(const char *rel);

/* Starts at 1 and grows by one for every file that lands in the cache.
 * Compare for change only. */
int asset_resolve_generation(void);
void asset_resolve_bump_generation(void);

/* Misses counted so far. */
long asset_resolve_miss_count(void);

/* Logs the counters, then each sampled missing path at NOTICE, then how many
 * more were missing. Cannot fail. */
void asset_resolve_report(void);

/* stat succeeds / and is a regular file / and is a directory. */
int path_exists(const char *path);
int path_is_file(const char *path);
int path_is_dir(const char *path);

#endif
