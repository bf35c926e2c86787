/* Memory cache: one mutex over a doubly linked recency list (newest first).
 * Lookups pin and move an entry to the newest end; after every insertion and
 * release the list is trimmed from the oldest end, stepping over pinned
 * entries, until the declared sizes fit the budget. */
#include "vaskoro/n_mem_cache.h"

#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_log.h"

static uint64_t mc_hash(const void *key, size_t key_len) {
    uint64_t h[2];
    MurmurHash3_x64_128(key_len ? key : "", key_len, N_MEM_CACHE_SEED, h);
    return h[0];
}

static void mc_unlink(N_MEM_CACHE *cache, N_MEM_CACHE_ENTRY *e) {
    if (e->newer) e->newer->older = e->older;
    else cache->newest = e->older;
    if (e->older) e->older->newer = e->newer;
    else cache->oldest = e->newer;
    e->newer = e->older = NULL;
}

static void mc_link_newest(N_MEM_CACHE *cache, N_MEM_CACHE_ENTRY *e) {
    e->newer = NULL;
    e->older = cache->newest;
    if (cache->newest) cache->newest->newer = e;
    cache->newest = e;
    if (!cache->oldest) cache->oldest = e;
}

/* Unlinks and frees e, its value going to destroy. Under the lock. */
static void mc_drop(N_MEM_CACHE *cache, N_MEM_CACHE_ENTRY *e) {
    mc_unlink(cache, e);
    cache->count--;
    cache->bytes -= e->bytes;
    if (cache->destroy && e->value) cache->destroy(e->value);
    free(e->key);
    free(e);
}

/* Pins and refreshes the entry for key; NULL when absent. Under the lock. */
static N_MEM_CACHE_ENTRY *mc_lookup(N_MEM_CACHE *cache, const void *key, size_t key_len) {
    const uint64_t hash = mc_hash(key, key_len);
    for (N_MEM_CACHE_ENTRY *e = cache->newest; e; e = e->older) {
        if (e->hash != hash || e->key_len != key_len || (key_len && memcmp(e->key, key, key_len) != 0))
            continue;
        e->pins++;
        mc_unlink(cache, e);
        mc_link_newest(cache, e);
        return e;
    }
    return NULL;
}

/* Drops unpinned entries from the oldest end while above the budget; pinned
 * ones are stepped over, so the budget may stay exceeded. Under the lock. */
static void mc_trim(N_MEM_CACHE *cache) {
    N_MEM_CACHE_ENTRY *e = cache->oldest;
    while (e && cache->bytes > cache->budget) {
        N_MEM_CACHE_ENTRY *newer = e->newer;
        if (e->pins == 0) mc_drop(cache, e);
        e = newer;
    }
}

N_MEM_CACHE *n_mem_cache_new(size_t budget, n_mem_cache_destroy_fn destroy) {
    N_MEM_CACHE *cache = NULL;
    Malloc(cache, N_MEM_CACHE, 1);
    if (!cache) return NULL;
    if (pthread_mutex_init(&cache->lock, NULL) != 0) {
        n_log(LOG_ERR, "n_mem_cache: cannot make the lock");
        free(cache);
        return NULL;
    }
    cache->budget = budget;
    cache->destroy = destroy;
    return cache;
}

void n_mem_cache_destroy(N_MEM_CACHE **cache) {
    if (!cache || !*cache) return;
    N_MEM_CACHE *c = *cache;
    pthread_mutex_lock(&c->lock);
    while (c->oldest) mc_drop(c, c->oldest);
    pthread_mutex_unlock(&c->lock);
    pthread_mutex_destroy(&c->lock);
    free(c);
    *cache = NULL;
}

void *n_mem_cache_get(N_MEM_CACHE *cache, const void *key, size_t key_len) {
    if (!cache || (!key && key_len > 0)) return NULL;
    pthread_mutex_lock(&cache->lock);
    N_MEM_CACHE_ENTRY *e = mc_lookup(cache, key, key_len);
    void *value = e ? e->value : NULL;
    pthread_mutex_unlock(&cache->lock);
    return value;
}

void *n_mem_cache_put(N_MEM_CACHE *cache, const void *key, size_t key_len, void *value, size_t bytes) {
    if (!cache || !value || (!key && key_len > 0)) return NULL;
    pthread_mutex_lock(&cache->lock);
    N_MEM_CACHE_ENTRY *e = mc_lookup(cache, key, key_len);
    if (e) {
        void *cached = e->value;
        pthread_mutex_unlock(&cache->lock);
        /* Outside the lock: this callback may take its time or log. */
        if (cached != value && cache->destroy) cache->destroy(value);
        return cached;
    }
    Malloc(e, N_MEM_CACHE_ENTRY, 1);
    if (e && key_len > 0) {
        Malloc(e->key, unsigned char, key_len);
        if (!e->key) {
            free(e);
            e = NULL;
        } else {
            memcpy(e->key, key, key_len);
        }
    }
    if (!e) {
        pthread_mutex_unlock(&cache->lock);
        return NULL;
    }
    e->hash = mc_hash(key, key_len);
    e->key_len = key_len;
    e->value = value;
    e->bytes = bytes;
    e->pins = 1;
    mc_link_newest(cache, e);
    cache->count++;
    cache->bytes += bytes;
    mc_trim(cache);
    pthread_mutex_unlock(&cache->lock);
    return value;
}

int n_mem_cache_release(N_MEM_CACHE *cache, const void *value) {
    if (!cache || !value) return FALSE;
    pthread_mutex_lock(&cache->lock);
    int found = FALSE;
    for (N_MEM_CACHE_ENTRY *e = cache->newest; e; e = e->older) {
        if (e->value != value || e->pins <= 0) continue;
        e->pins--;
        found = TRUE;
        break;
    }
    if (found) mc_trim(cache);
    pthread_mutex_unlock(&cache->lock);
    return found;
}

void n_mem_cache_clear(N_MEM_CACHE *cache) {
    if (!cache) return;
    pthread_mutex_lock(&cache->lock);
    N_MEM_CACHE_ENTRY *e = cache->oldest;
    while (e) {
        N_MEM_CACHE_ENTRY *newer = e->newer;
        if (e->pins == 0) mc_drop(cache, e);
        e = newer;
    }
    pthread_mutex_unlock(&cache->lock);
}

size_t n_mem_cache_count(N_MEM_CACHE *cache) {
    if (!cache) return 0;
    pthread_mutex_lock(&cache->lock);
    const size_t n = cache->count;
    pthread_mutex_unlock(&cache->lock);
    return n;
}

size_t n_mem_cache_bytes(N_MEM_CACHE *cache) {
    if (!cache) return 0;
    pthread_mutex_lock(&cache->lock);
    const size_t n = cache->bytes;
    pthread_mutex_unlock(&cache->lock);
    return n;
}
