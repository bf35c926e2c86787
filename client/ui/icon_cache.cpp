/* Icon cache: 256 slots probed linearly from the path's hash; a failed load
 * stays as an entry without a bitmap, dated with the asset generation. */
#include "icon_cache.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/asset_resolve.h"
#include "render/srgb.h"
#include "vaskoro/n_log.h"

typedef struct IconCacheEntry {
    char path[256];
    ALLEGRO_BITMAP *bmp;
    int occupied;
    unsigned int failed_gen; /* compared for equality only */
} IconCacheEntry;

static IconCacheEntry _slots[ICON_CACHE_SLOTS];
static IconResolveFn _resolve = nullptr;
static IconGenerationFn _generation = nullptr;
static IconPromoteFn _promote = srgb_promote_bitmap;

void icon_cache_set_resolver(IconResolveFn resolve, IconGenerationFn generation) {
    _resolve = resolve;
    _generation = generation;
}

void icon_cache_set_promote(IconPromoteFn promote) { _promote = promote ? promote : srgb_promote_bitmap; }

static unsigned int _gen(void) {
    return (unsigned int)(_generation ? _generation() : asset_resolve_generation());
}

static unsigned int _home(const char *path) {
    uint32_t h = 5381u;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) h = (h * 33u) ^ *p;
    return h % ICON_CACHE_SLOTS;
}

/* The slot holding path (compared on its stored, possibly cut form), or -1. */
static int _find(const char *key) {
    unsigned int i = _home(key);
    for (int n = 0; n < ICON_CACHE_SLOTS; n++, i = (i + 1) % ICON_CACHE_SLOTS) {
        if (!_slots[i].occupied) return -1;
        if (std::strcmp(_slots[i].path, key) == 0) return (int)i;
    }
    return -1;
}

/* The key is the path as a slot stores it (cut to 255 bytes), so an
 * over-long path finds its own entry again; only such a path is copied. */
static const char *_key(const char *path, char cut[256]) {
    if (strnlen(path, 256) < 256) return path;
    std::memcpy(cut, path, 255);
    cut[255] = '\0';
    return cut;
}

static ALLEGRO_BITMAP *_load(const char *path) {
    char buf[512];
    const char *file = _resolve ? _resolve(path, buf, sizeof(buf)) : asset_resolve(path, buf, sizeof(buf));
    if (!file) return nullptr;
    ALLEGRO_BITMAP *bmp = al_load_bitmap(file);
    if (bmp && _promote) _promote(bmp);
    return bmp;
}

void icon_cache_build_path(char *buf, int size, const char *dir, const char *subgroup,
                           const char *id) {
    if (!buf || size <= 0) return;
    if (subgroup && subgroup[0])
        std::snprintf(buf, (size_t)size, "icons/%s/%s/%s.png", dir ? dir : "", subgroup, id ? id : "");
    else
        std::snprintf(buf, (size_t)size, "icons/%s/%s.png", dir ? dir : "", id ? id : "");
}

ALLEGRO_BITMAP *icon_cache_get(const char *path) {
    if (!path || !path[0]) return nullptr;
    char cut[256];
    const char *key = _key(path, cut);
    int at = _find(key);
    if (at >= 0) {
        IconCacheEntry *e = &_slots[at];
        if (e->bmp) return e->bmp;
        unsigned int gen = _gen();
        if (gen == e->failed_gen) return nullptr;
        e->failed_gen = gen;
        e->bmp = _load(path);
        if (e->bmp) {
            e->failed_gen = 0;
            n_log(LOG_DEBUG, "icon_cache: '%s' resolved after fetch", key);
        }
        return e->bmp;
    }
    ALLEGRO_BITMAP *bmp = _load(path);
    unsigned int i = _home(key);
    for (int n = 0; n < ICON_CACHE_SLOTS; n++, i = (i + 1) % ICON_CACHE_SLOTS) {
        IconCacheEntry *e = &_slots[i];
        if (e->occupied) continue;
        std::snprintf(e->path, sizeof(e->path), "%s", key);
        e->bmp = bmp;
        e->occupied = 1;
        e->failed_gen = bmp ? 0u : _gen();
        return bmp;
    }
    n_log(LOG_WARNING, "icon_cache: cache full, cannot store '%s'", key);
    if (bmp) al_destroy_bitmap(bmp);
    return nullptr;
}

void icon_cache_evict(const char *path) {
    if (!path || !path[0]) return;
    char cut[256];
    int at = _find(_key(path, cut));
    if (at < 0) return;
    if (_slots[at].bmp) al_destroy_bitmap(_slots[at].bmp);
    std::memset(&_slots[at], 0, sizeof(_slots[at]));
    /* Backward shift: an entry of the run after the hole moves into it when
     * its home does not lie cyclically in (hole, entry], so every stored
     * path stays reachable from its home and no stale copy is ever loaded
     * again beside it. */
    unsigned int hole = (unsigned int)at;
    unsigned int j = (hole + 1) % ICON_CACHE_SLOTS;
    for (int n = 1; n < ICON_CACHE_SLOTS && _slots[j].occupied; n++, j = (j + 1) % ICON_CACHE_SLOTS) {
        unsigned int home = _home(_slots[j].path);
        unsigned int dist_entry = (j + ICON_CACHE_SLOTS - home) % ICON_CACHE_SLOTS;
        unsigned int dist_hole = (j + ICON_CACHE_SLOTS - hole) % ICON_CACHE_SLOTS;
        if (dist_entry >= dist_hole) {
            _slots[hole] = _slots[j];
            std::memset(&_slots[j], 0, sizeof(_slots[j]));
            hole = j;
        }
    }
}

void icon_cache_destroy(void) {
    for (auto &e : _slots)
        if (e.bmp) al_destroy_bitmap(e.bmp);
    std::memset(_slots, 0, sizeof(_slots));
}

int icon_cache_count(void) {
    int n = 0;
    for (const auto &e : _slots) n += e.occupied;
    return n;
}
