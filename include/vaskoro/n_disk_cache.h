/* Vaskoro library: a content store in one directory. Any byte-string key
 * maps to a file named by the key's 128-bit MurmurHash3 in hexadecimal plus
 * an optional extension; values are written whole (own temporary file, then
 * rename) and read back whole; pruning to a byte budget by least recent use
 * (the files' access times), expiry by age, and one budget over several
 * caches keep the directory bounded. No index: the directory is the state,
 * so several processes may share it. */
#ifndef VASKORO_N_DISK_CACHE_H
#define VASKORO_N_DISK_CACHE_H

#include <stddef.h>
#include <stdint.h>

/* Seed of the key hash: fixed, so names stay the same across processes and
 * versions. */
#define N_DISK_CACHE_SEED 0x4E444331u
/* Longest extension, in characters (64 or more is refused). */
#define N_DISK_CACHE_EXT_MAX 63
/* Longest cache path handled by the cache's own calls and walks. */
#define N_DISK_CACHE_PATH_MAX 4096

/* A cache directory. */
typedef struct N_DISK_CACHE {
    char *dir; /* owned copy of the directory, without trailing '/' or '\' */
} N_DISK_CACHE;

/* Opens the existing directory dir (never created). A new cache the caller
 * closes with n_disk_cache_close, or NULL: NULL dir (argument check), a name
 * empty or longer than 3,999 characters once trailing separators are dropped
 * ("disk cache: unusable directory name"), or not a directory ("disk cache:
 * %s is not a directory"); all logged. */
N_DISK_CACHE *n_disk_cache_open(const char *dir);

/* Frees the cache and sets *cache to NULL; its files stay. NULL-tolerant. */
void n_disk_cache_close(N_DISK_CACHE **cache);

/* The cache's directory, or "" for NULL. Cannot fail. */
const char *n_disk_cache_dir(const N_DISK_CACHE *cache);

/* Writes the full path of key's entry, "<dir>/<32 hex digits><ext>", into
 * out. TRUE when it fits in out_len. FALSE for NULL cache, key or out
 * (argument checks), and without a message for an extension of 64 characters
 * or more, one holding '/' or '\', or a non-empty one that does not start
 * with '.' (the directory walks would never see its files). ext may be NULL
 * or "" for none. */
int n_disk_cache_path(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext, char *out,
                      size_t out_len);

/* Stores len bytes as key's entry (len 0 stores an empty file, data may then
 * be NULL). Each put writes a temporary file of its own,
 * "<entry>.tmp.<unique>", and renames it over the entry, so a reader sees the
 * old or the new whole value even while several processes put one key. TRUE,
 * or FALSE (DEBUG line) when the value cannot be written; no temporary file
 * is left behind then. */
int n_disk_cache_put(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext,
                     const void *data, size_t len);

/* Reads key's whole entry into a new malloc'ed buffer of its size + 1 with a
 * 0 byte after the data (the caller frees it); *data = NULL and *len = 0
 * first. TRUE, or FALSE without a message when absent, unreadable, not a
 * regular file (a link is not followed, a FIFO not waited on) or larger
 * than max_len. */
int n_disk_cache_get(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext,
                     size_t max_len, unsigned char **data, size_t *len);

/* Removes key's entry. TRUE when it was removed or did not exist. */
int n_disk_cache_remove(const N_DISK_CACHE *cache, const void *key, size_t key_len, const char *ext);

/* Number of cache files (temporary files of interrupted puts included) with
 * *total set to their bytes; -1 when the directory cannot be read. */
int n_disk_cache_size(const N_DISK_CACHE *cache, uint64_t *total);

/* Removes cache files, least recently used first, until their bytes are at
 * most max_bytes; max_bytes 0 removes all of them. Files that are not cache
 * files (names not starting with 32 hex digits and then '.' or the end) are
 * never touched. The number removed, or -1 when the directory cannot be read. */
int n_disk_cache_prune(const N_DISK_CACHE *cache, uint64_t max_bytes);

/* The same with one budget over the files of every non-NULL cache of caches
 * (count of them), least recently used first across all. -1 for a NULL
 * array, count <= 0 or a directory that cannot be read. */
int n_disk_cache_prune_group(const N_DISK_CACHE **caches, int count, uint64_t max_bytes);

/* Removes every cache file unused for max_age_seconds or more. The number
 * removed, 0 without looking at the directory when max_age_seconds < 1, or
 * -1 when the directory cannot be read. */
int n_disk_cache_expire(const N_DISK_CACHE *cache, int64_t max_age_seconds);

#endif
