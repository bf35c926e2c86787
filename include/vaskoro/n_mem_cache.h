/* Vaskoro library: a thread-safe least-recently-used cache of caller-made
 * values under a byte budget. Keys are byte strings, values opaque pointers
 * with a declared size. A value handed out is pinned until released, and
 * pinned values are never evicted; above the budget, unpinned entries are
 * dropped from the least recently used end and their values passed to the
 * owner's destroy callback. Lookups scan the recency list, so it suits a
 * modest number of large values. */
#ifndef VASKORO_N_MEM_CACHE_H
#define VASKORO_N_MEM_CACHE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* Seed of the key hash that speeds up key comparisons. */
#define N_MEM_CACHE_SEED 0x4E4D4331u

/* One cached value. */
typedef struct N_MEM_CACHE_ENTRY {
    struct N_MEM_CACHE_ENTRY *newer; /* toward the newest end, NULL at it */
    struct N_MEM_CACHE_ENTRY *older; /* toward the oldest end, NULL at it */
    uint64_t hash;                   /* first word of the key's MurmurHash3_x64_128 */
    void *key;                       /* owned copy of the key, NULL for the empty key */
    size_t key_len;
    void *value;
    size_t bytes; /* declared size */
    int pins;     /* handed-out references not yet released */
} N_MEM_CACHE_ENTRY;

/* Called for every value the cache drops or refuses, exactly once per value;
 * during eviction, clear and destroy it runs under the cache's lock, so it
 * must not call back into the same cache. */
typedef void (*n_mem_cache_destroy_fn)(void *value);

/* The cache. Every field is guarded by lock. */
typedef struct N_MEM_CACHE {
    pthread_mutex_t lock;
    N_MEM_CACHE_ENTRY *newest;
    N_MEM_CACHE_ENTRY *oldest;
    size_t count;   /* entries held */
    size_t bytes;   /* sum of their declared sizes */
    size_t budget;  /* byte limit */
    n_mem_cache_destroy_fn destroy; /* may be NULL */
} N_MEM_CACHE;

/* A new empty cache, destroyed with n_mem_cache_destroy; NULL after an
 * allocation failure (logged) or "n_mem_cache: cannot make the lock". */
N_MEM_CACHE *n_mem_cache_new(size_t budget, n_mem_cache_destroy_fn destroy);

/* Drops every entry, pinned or not (destroy is called for each value),
 * frees the cache and sets *cache to NULL. NULL-tolerant. No other thread may
 * use the cache any more. */
void n_mem_cache_destroy(N_MEM_CACHE **cache);

/* The value cached for key, pinned for the caller (release it with
 * n_mem_cache_release) and made the newest; NULL when absent (nothing
 * changes), for a NULL cache or a NULL key with key_len > 0. key_len 0 is
 * the empty key, a key of its own. */
void *n_mem_cache_get(N_MEM_CACHE *cache, const void *key, size_t key_len);

/* Caches value (bytes declared) under key; the cache owns value from then
 * on. Returns the value now cached for key, pinned for the caller. When key
 * already holds a value, that one is returned (refreshed, declared size
 * unchanged) and a different value passed here is destroyed at once. NULL
 * for a NULL cache, a NULL value or a NULL key with key_len > 0 (the caller
 * keeps value), or after an allocation failure (logged; the caller keeps
 * value). Entries above the budget are evicted afterwards. */
void *n_mem_cache_put(N_MEM_CACHE *cache, const void *key, size_t key_len, void *value, size_t bytes);

/* Unpins one reference of the entry holding value, then evicts what the
 * budget asks. TRUE, or FALSE when no pinned entry holds value. */
int n_mem_cache_release(N_MEM_CACHE *cache, const void *value);

/* Drops every unpinned entry (their values destroyed); pinned ones stay. */
void n_mem_cache_clear(N_MEM_CACHE *cache);

/* Entries held / sum of their declared sizes, read under the lock; 0 for
 * NULL. Cannot fail. */
size_t n_mem_cache_count(N_MEM_CACHE *cache);
size_t n_mem_cache_bytes(N_MEM_CACHE *cache);

#endif
