/* Disk cache: keys hashed into file names in one directory, values written
 * through a temporary file of their own and one rename, and directory walks
 * that find the cache's files by their 32-hex-digit names for sizing,
 * pruning by least recent use and expiry. */
#include "vaskoro/n_disk_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_log.h"

/* Longest directory name accepted (the rest of a path must still fit). */
static const size_t DC_DIR_MAX = 3999;
/* Hex digits that start every cache file name. */
static const size_t DC_HASH_DIGITS = 32;
/* Walked names must be shorter than this: an entry name (at most 95) plus
 * the ".tmp.<pid>.<n>" of a put's temporary file. */
static const size_t DC_NAME_MAX = 128;
/* Entries a walk makes room for at first (the array doubles after). */
static const size_t DC_WALK_FIRST_ROOM = 256;
/* Tries at a fresh temporary name when one is left over from a dead process. */
static const int DC_TMP_TRIES = 16;

/* One cache file found by a walk. */
typedef struct _N_DC_ENTRY {
    char name[DC_NAME_MAX];
    uint64_t size;
    int64_t used; /* last access, or modification when the access time is 0, epoch seconds */
} _N_DC_ENTRY;

/* A walked file with the index of the cache it belongs to. */
typedef struct _N_DC_GROUP_ENTRY {
    _N_DC_ENTRY entry;
    int owner;
} _N_DC_GROUP_ENTRY;

/* Numbers the temporary files of this process's puts. */
static std::atomic<unsigned> dc_tmp_counter{0};

N_DISK_CACHE *n_disk_cache_open(const char *dir) {
    __n_assert(dir, return NULL);
    size_t len = strlen(dir);
    while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) len--;
    if (len == 0 || len > DC_DIR_MAX) {
        n_log(LOG_ERR, "disk cache: unusable directory name");
        return NULL;
    }
    N_DISK_CACHE *cache = NULL;
    Malloc(cache, N_DISK_CACHE, 1);
    if (!cache) return NULL;
    Malloc(cache->dir, char, len + 1);
    if (!cache->dir) {
        free(cache);
        return NULL;
    }
    memcpy(cache->dir, dir, len);
    struct stat st;
    if (stat(cache->dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        n_log(LOG_ERR, "disk cache: %s is not a directory", cache->dir);
        free(cache->dir);
        free(cache);
        return NULL;
    }
    return cache;
}

void n_disk_cache_close(N_DISK_CACHE **cache) {
    if (!cache || !*cache) return;
    free((*cache)->dir);
    free(*cache);
    *cache = NULL;
}

const char *n_disk_cache_dir(const N_DISK_CACHE *cache) { return cache ? cache->dir : ""; }

int n_disk_cache_path(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext, char *out,
                      size_t out_len) {
    __n_assert(cache, return FALSE);
    __n_assert(key, return FALSE);
    __n_assert(out, return FALSE);
    if (!ext) ext = "";
    const size_t ext_len = strlen(ext);
    if (ext_len > N_DISK_CACHE_EXT_MAX || strchr(ext, '/') || strchr(ext, '\\')) return FALSE;
    /* Walks recognise a cache file by its hex digits followed by the end or
     * '.': an extension without the dot would make files they never see. */
    if (ext_len > 0 && ext[0] != '.') return FALSE;
    uint64_t h[2];
    MurmurHash3_x64_128(key, key_len, N_DISK_CACHE_SEED, h);
    const int n = snprintf(out, out_len, "%s/%016llx%016llx%s", cache->dir, static_cast<unsigned long long>(h[0]),
                           static_cast<unsigned long long>(h[1]), ext);
    return n > 0 && static_cast<size_t>(n) < out_len ? TRUE : FALSE;
}

/* All len bytes, retrying short writes and interrupted calls. */
static bool dc_write_all(int fd, const unsigned char *p, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int n_disk_cache_put(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext,
                     const void *data, size_t len) {
    __n_assert(cache, return FALSE);
    if (!data && len > 0) return FALSE;
    char path[N_DISK_CACHE_PATH_MAX];
    if (!n_disk_cache_path(cache, key, key_len, ext, path, sizeof path)) return FALSE;
    /* A temporary name of its own for every put: two puts of one key sharing
     * one file would interleave their writes and rename a mixture. It still
     * starts with the entry's name, so walks count and prune what an
     * interrupted put leaves. */
    char tmp[N_DISK_CACHE_PATH_MAX + 32] = "";
    int fd = -1;
    for (int t = 0; t < DC_TMP_TRIES && fd < 0; t++) {
        const int n = snprintf(tmp, sizeof tmp, "%s.tmp.%x.%x", path, static_cast<unsigned>(getpid()),
                               dc_tmp_counter.fetch_add(1, std::memory_order_relaxed));
        if (n <= 0 || static_cast<size_t>(n) >= N_DISK_CACHE_PATH_MAX) break;
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        n_log(LOG_DEBUG, "disk cache: cannot write %s", tmp);
        return FALSE;
    }
    bool ok = dc_write_all(fd, static_cast<const unsigned char *>(data), len);
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp, path) == 0;
    if (!ok) {
        unlink(tmp);
        n_log(LOG_DEBUG, "disk cache: cannot store %s", path);
        return FALSE;
    }
    return TRUE;
}

int n_disk_cache_get(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext,
                     size_t max_len, unsigned char **data, size_t *len) {
    __n_assert(data, return FALSE);
    __n_assert(len, return FALSE);
    *data = NULL;
    *len = 0;
    __n_assert(cache, return FALSE);
    char path[N_DISK_CACHE_PATH_MAX];
    if (!n_disk_cache_path(cache, key, key_len, ext, path, sizeof path)) return FALSE;
    /* Only a regular file is an entry: a link is not followed out of the
     * cache, and a FIFO put at the name must not hold the open for ever
     * (O_NONBLOCK changes nothing on a regular file's reads). */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return FALSE;
    struct stat st;
    unsigned char *buf = NULL;
    size_t size = 0, got = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_len) goto fail;
    size = static_cast<size_t>(st.st_size);
    /* The size comes from the file itself: these bytes are present. */
    Malloc(buf, unsigned char, size + 1);
    if (!buf) goto fail;
    while (got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) goto fail;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[size] = 0;
    *data = buf;
    *len = size;
    return TRUE;
fail:
    free(buf);
    close(fd);
    return FALSE;
}

int n_disk_cache_remove(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext) {
    __n_assert(cache, return FALSE);
    char path[N_DISK_CACHE_PATH_MAX];
    if (!n_disk_cache_path(cache, key, key_len, ext, path, sizeof path)) return FALSE;
    return (unlink(path) == 0 || errno == ENOENT) ? TRUE : FALSE;
}

/* ---------------------------- directory walks ---------------------------- */

/* A name of 32 lowercase hex digits followed by the end or '.'. */
static bool dc_is_cache_name(const char *name) {
    for (size_t i = 0; i < DC_HASH_DIGITS; i++) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return name[DC_HASH_DIGITS] == '\0' || name[DC_HASH_DIGITS] == '.';
}

/* The cache files of dir into a new array (*out, freed by the caller) of
 * *count entries. TRUE, or FALSE when the directory cannot be read or on a
 * (logged) allocation failure. */
static int dc_walk(const char *dir, _N_DC_ENTRY **out, size_t *count) {
    *out = NULL;
    *count = 0;
    DIR *d = opendir(dir);
    if (!d) return FALSE;
    size_t room = DC_WALK_FIRST_ROOM, n = 0;
    _N_DC_ENTRY *entries = NULL;
    Malloc(entries, _N_DC_ENTRY, room);
    if (!entries) {
        closedir(d);
        return FALSE;
    }
    const int dfd = dirfd(d);
    const size_t dir_len = strlen(dir);
    for (struct dirent *de; (de = readdir(d)) != NULL;) {
        const size_t name_len = strlen(de->d_name);
        if (name_len >= DC_NAME_MAX || !dc_is_cache_name(de->d_name)) continue;
        if (dir_len + 1 + name_len >= N_DISK_CACHE_PATH_MAX) continue;
        struct stat st;
        if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (n == room) {
            int ok = FALSE;
            Realloc(entries, _N_DC_ENTRY, room * 2, ok);
            if (!ok) {
                free(entries);
                closedir(d);
                return FALSE;
            }
            room *= 2;
        }
        memcpy(entries[n].name, de->d_name, name_len + 1);
        entries[n].size = static_cast<uint64_t>(st.st_size);
        entries[n].used = st.st_atim.tv_sec != 0 ? static_cast<int64_t>(st.st_atim.tv_sec)
                                                 : static_cast<int64_t>(st.st_mtim.tv_sec);
        n++;
    }
    closedir(d);
    *out = entries;
    *count = n;
    return TRUE;
}

/* Unlinks dir/name; true when it is gone (also when another process removed
 * it first, so concurrent pruning counts it once per remover). */
static bool dc_unlink(const char *dir, const char *name) {
    char path[N_DISK_CACHE_PATH_MAX];
    const int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
    return unlink(path) == 0 || errno == ENOENT;
}

static int dc_older_first(const void *a, const void *b) {
    const int64_t ua = static_cast<const _N_DC_ENTRY *>(a)->used, ub = static_cast<const _N_DC_ENTRY *>(b)->used;
    return ua < ub ? -1 : ua > ub ? 1 : 0;
}
static int dc_group_older_first(const void *a, const void *b) {
    return dc_older_first(&static_cast<const _N_DC_GROUP_ENTRY *>(a)->entry,
                          &static_cast<const _N_DC_GROUP_ENTRY *>(b)->entry);
}

int n_disk_cache_size(const N_DISK_CACHE *cache, uint64_t *total) {
    __n_assert(cache, return -1);
    _N_DC_ENTRY *entries = NULL;
    size_t count = 0;
    if (!dc_walk(cache->dir, &entries, &count)) return -1;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; i++) sum += entries[i].size;
    free(entries);
    if (total) *total = sum;
    return static_cast<int>(count);
}

int n_disk_cache_prune(const N_DISK_CACHE *cache, uint64_t max_bytes) {
    __n_assert(cache, return -1);
    _N_DC_ENTRY *entries = NULL;
    size_t count = 0;
    if (!dc_walk(cache->dir, &entries, &count)) return -1;
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) total += entries[i].size;
    int removed = 0;
    if (total > max_bytes || max_bytes == 0) {
        qsort(entries, count, sizeof *entries, dc_older_first);
        for (size_t i = 0; i < count && (max_bytes == 0 || total > max_bytes); i++) {
            if (!dc_unlink(cache->dir, entries[i].name)) continue;
            total -= entries[i].size;
            removed++;
        }
    }
    free(entries);
    if (removed > 0)
        n_log(LOG_DEBUG, "disk cache: %s, removed %d entries, %llu bytes left", cache->dir, removed,
              static_cast<unsigned long long>(total));
    return removed;
}

int n_disk_cache_prune_group(const N_DISK_CACHE **caches, int count, uint64_t max_bytes) {
    __n_assert(caches, return -1);
    if (count <= 0) return -1;
    _N_DC_GROUP_ENTRY *pool = NULL;
    size_t pooled = 0, room = 0;
    int walked = 0;
    for (int c = 0; c < count; c++) {
        if (!caches[c]) continue;
        _N_DC_ENTRY *entries = NULL;
        size_t n = 0;
        if (!dc_walk(caches[c]->dir, &entries, &n)) {
            free(pool);
            return -1;
        }
        walked++;
        if (pooled + n > room) {
            const size_t want = pooled + n + DC_WALK_FIRST_ROOM;
            int ok = FALSE;
            Realloc(pool, _N_DC_GROUP_ENTRY, want, ok);
            if (!ok) {
                free(entries);
                free(pool);
                return -1;
            }
            room = want;
        }
        for (size_t i = 0; i < n; i++) {
            pool[pooled].entry = entries[i];
            pool[pooled].owner = c;
            pooled++;
        }
        free(entries);
    }
    uint64_t total = 0;
    for (size_t i = 0; i < pooled; i++) total += pool[i].entry.size;
    int removed = 0;
    if (total > max_bytes || max_bytes == 0) {
        if (pooled > 0) qsort(pool, pooled, sizeof *pool, dc_group_older_first);
        for (size_t i = 0; i < pooled && (max_bytes == 0 || total > max_bytes); i++) {
            if (!dc_unlink(caches[pool[i].owner]->dir, pool[i].entry.name)) continue;
            total -= pool[i].entry.size;
            removed++;
        }
    }
    free(pool);
    if (removed > 0)
        n_log(LOG_DEBUG, "disk cache: %d caches, removed %d entries, %llu bytes left", walked, removed,
              static_cast<unsigned long long>(total));
    return removed;
}

int n_disk_cache_expire(const N_DISK_CACHE *cache, int64_t max_age_seconds) {
    __n_assert(cache, return -1);
    if (max_age_seconds < 1) return 0;
    _N_DC_ENTRY *entries = NULL;
    size_t count = 0;
    if (!dc_walk(cache->dir, &entries, &count)) return -1;
    const int64_t now = static_cast<int64_t>(time(NULL));
    const int64_t cutoff = now - max_age_seconds;
    int removed = 0;
    for (size_t i = 0; i < count; i++)
        if (entries[i].used <= cutoff && dc_unlink(cache->dir, entries[i].name)) removed++;
    free(entries);
    if (removed > 0)
        n_log(LOG_DEBUG, "disk cache: %s, removed %d entries unused for %lld s", cache->dir, removed,
              static_cast<long long>(max_age_seconds));
    return removed;
}
