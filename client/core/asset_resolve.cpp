/* Asset path resolution: cache, then package, then a counted miss handed to
 * the on-demand fetch once per path. */
#include "core/asset_resolve.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "asset_path.h"
#include "asset_root.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_log.h"

/* Buckets of the table of paths already handed to the hook. */
static const size_t ASSET_RESOLVE_SEEN_BUCKETS = 1024;
/* Longest cache directory and sampled path kept, with the terminator. */
static const size_t ASSET_RESOLVE_NAME_SIZE = 256;

static char g_cache_dir[ASSET_RESOLVE_NAME_SIZE];
static int g_have_cache = 0;
static int g_generation = 1;
static long g_stat_resolves = 0, g_stat_cache_hits = 0, g_stat_pkg_hits = 0, g_stat_misses = 0;
static char g_miss_sample[ASSET_RESOLVE_MISS_SAMPLES][ASSET_RESOLVE_NAME_SIZE];
static int g_miss_sample_count = 0;
static AssetMissHook g_miss_hook = nullptr;
static void *g_miss_hook_ctx = nullptr;
static HASH_TABLE *g_miss_seen = nullptr;
/* Refused paths already logged, so a bad path asked every frame logs once. */
static HASH_TABLE *g_refused_seen = nullptr;
static AssetManifestProbe g_manifest_probe = nullptr;
static void *g_manifest_probe_ctx = nullptr;

int path_exists(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0;
}

int path_is_file(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int path_is_dir(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void asset_resolve_init(const char *cache_dir) {
    if (cache_dir && cache_dir[0] && strcmp(cache_dir, ASSET_RESOLVE_PACKAGE_DIR) != 0) {
        snprintf(g_cache_dir, sizeof(g_cache_dir), "%s", cache_dir);
        g_have_cache = 1;
    } else {
        g_cache_dir[0] = '\0';
        g_have_cache = 0;
    }
    asset_root_set_resolver(asset_root_hook);
    n_log(LOG_INFO, "asset_resolve: cache='%s' package='%s'", g_have_cache ? g_cache_dir : "(none)",
          asset_root_package_dir());
}

void asset_resolve_shutdown(void) {
    asset_root_set_resolver(nullptr);
    g_cache_dir[0] = '\0';
    g_have_cache = 0;
    g_generation = 1;
    g_stat_resolves = g_stat_cache_hits = g_stat_pkg_hits = g_stat_misses = 0;
    g_miss_sample_count = 0;
    g_miss_hook = nullptr;
    g_miss_hook_ctx = nullptr;
    g_manifest_probe = nullptr;
    g_manifest_probe_ctx = nullptr;
    if (g_miss_seen) destroy_ht(&g_miss_seen);
    if (g_refused_seen) destroy_ht(&g_refused_seen);
}

/* Marks key in *table (made on first use): true when it was not there yet.
 * False also when the table cannot be made or the key not stored. */
static bool first_sighting(HASH_TABLE **table, const char *key) {
    if (!*table && !(*table = new_ht(ASSET_RESOLVE_SEEN_BUCKETS))) return false;
    HASH_INT_TYPE seen;
    if (ht_get_int(*table, key, &seen)) return false;
    return ht_put_int(*table, key, 1) == TRUE;
}

static void record_miss(const char *rel, bool call_hook) {
    g_stat_misses++;
    if (g_miss_sample_count < ASSET_RESOLVE_MISS_SAMPLES)
        snprintf(g_miss_sample[g_miss_sample_count++], ASSET_RESOLVE_NAME_SIZE, "%s", rel);
    if (call_hook && g_miss_hook && first_sighting(&g_miss_seen, rel)) g_miss_hook(rel, g_miss_hook_ctx);
}

/* Paths come from server data (map ids, sprite and clothing names): one that
 * could climb out of the trees is never joined to a directory. */
static bool rel_refused(const char *rel) {
    if (asset_path_is_safe(rel)) return false;
    if (first_sighting(&g_refused_seen, rel))
        n_log(LOG_WARNING, "asset_resolve: unsafe path '%.64s' refused", rel);
    return true;
}

/* Joins dir and rel into buf; false when the result had to be cut, since a
 * cut path names some other file. */
static bool join(char *buf, size_t size, const char *dir, const char *rel) {
    const int n = snprintf(buf, size, "%s/%s", dir, rel);
    return n >= 0 && static_cast<size_t>(n) < size;
}

static const char *resolve_with(const char *rel, char *buf, size_t size, int (*pred)(const char *)) {
    if (!rel || !rel[0] || !buf || size == 0) return nullptr;
    g_stat_resolves++;
    if (rel_refused(rel)) {
        record_miss(rel, false);
        return nullptr;
    }
    if (g_have_cache && join(buf, size, g_cache_dir, rel) && pred(buf)) {
        g_stat_cache_hits++;
        return buf;
    }
    if (join(buf, size, asset_root_package_dir(), rel) && pred(buf)) {
        g_stat_pkg_hits++;
        return buf;
    }
    record_miss(rel, true);
    return nullptr;
}

const char *asset_resolve(const char *rel, char *buf, size_t size) { return resolve_with(rel, buf, size, path_is_file); }

const char *asset_resolve_dir(const char *rel, char *buf, size_t size) {
    return resolve_with(rel, buf, size, path_is_dir);
}

const char *asset_root_hook(const char *rel, char *buf, size_t size) {
    return resolve_with(rel, buf, size, path_exists);
}

static const char *or_raw(const char *found, const char *rel, char *buf, size_t size) {
    if (found) return found;
    if (!rel || !rel[0] || !buf || size == 0 || !asset_path_is_safe(rel)) return nullptr;
    snprintf(buf, size, "%s/%s", asset_root_package_dir(), rel);
    return buf;
}

const char *asset_resolve_or_raw(const char *rel, char *buf, size_t size) {
    return or_raw(asset_resolve(rel, buf, size), rel, buf, size);
}

const char *asset_resolve_dir_or_raw(const char *rel, char *buf, size_t size) {
    return or_raw(asset_resolve_dir(rel, buf, size), rel, buf, size);
}

int asset_resolve_exists(const char *rel) {
    if (!rel || !rel[0] || !asset_path_is_safe(rel)) return 0;
    char buf[1024];
    if (g_have_cache && join(buf, sizeof(buf), g_cache_dir, rel) && path_is_file(buf)) return 1;
    return join(buf, sizeof(buf), asset_root_package_dir(), rel) && path_is_file(buf) ? 1 : 0;
}

void asset_resolve_set_miss_hook(AssetMissHook fn, void *ctx) {
    g_miss_hook = fn;
    g_miss_hook_ctx = fn ? ctx : nullptr;
}

void asset_resolve_set_manifest_probe(AssetManifestProbe fn, void *ctx) {
    g_manifest_probe = fn;
    g_manifest_probe_ctx = fn ? ctx : nullptr;
}

void asset_resolve_forget_miss(const char *rel) {
    /* most paths fetched were never a miss: only a recorded one is removed */
    if (rel && g_miss_seen && ht_get_node(g_miss_seen, rel)) ht_remove(g_miss_seen, rel);
}

int asset_resolve_server_may_have(const char *rel) {
    if (!g_manifest_probe || !rel || !rel[0]) return 1;
    return g_manifest_probe(rel, g_manifest_probe_ctx);
}

int asset_resolve_generation(void) { return g_generation; }

void asset_resolve_bump_generation(void) { g_generation++; }

long asset_resolve_miss_count(void) { return g_stat_misses; }

void asset_resolve_report(void) {
    n_log(LOG_INFO, "asset_resolve: %ld resolve(s) — %ld from cache, %ld from package, %ld missing", g_stat_resolves,
          g_stat_cache_hits, g_stat_pkg_hits, g_stat_misses);
    for (int i = 0; i < g_miss_sample_count; i++) n_log(LOG_NOTICE, "asset_resolve: missing '%s'", g_miss_sample[i]);
    if (g_stat_misses > g_miss_sample_count)
        n_log(LOG_NOTICE, "asset_resolve: ... and %ld more missing", g_stat_misses - g_miss_sample_count);
}
