/* The interface icons (items, spells, skills, status effects), each loaded
 * once and handed to every window that asks. An icon that is not on disk
 * yet is remembered as missing and asked for again only once the set of
 * downloaded assets has changed. The cache owns its bitmaps. Main thread
 * only. */
#ifndef VASKORO_CLIENT_UI_ICON_CACHE_H
#define VASKORO_CLIENT_UI_ICON_CACHE_H

#include <allegro5/allegro.h>
#include <cstddef>

#define ICON_CACHE_SLOTS 256

/* Writes "icons/<dir>/<subgroup>/<id>.png" with a non-empty subgroup, else
 * "icons/<dir>/<id>.png" (cut to size). Nothing for a NULL buffer or a size
 * of 0. NULL parts are taken as "". */
void icon_cache_build_path(char *buf, int size, const char *dir, const char *subgroup,
                           const char *id);

/* The icon at the asset path, loaded on first use; NULL for a NULL or empty
 * path, a missing or unreadable file (remembered until the asset generation
 * changes) or a full table (logged). The bitmap stays the cache's. */
ALLEGRO_BITMAP *icon_cache_get(const char *path);

/* Drops one entry and destroys its bitmap; every other stored path stays
 * findable. Nothing when the path is not cached. */
void icon_cache_evict(const char *path);

/* Destroys every bitmap and empties the table. */
void icon_cache_destroy(void);

/* Number of occupied slots (for the window that reports cache use). */
int icon_cache_count(void);

/* What the cache calls to find, date and prepare a file; NULL restores the
 * real asset resolver, its generation counter and the renderer's sRGB
 * upload (`srgb_promote_bitmap`, which does nothing while sRGB is off or
 * for memory bitmaps); NULL restores it. */
typedef const char *(*IconResolveFn)(const char *rel, char *buf, size_t size);
typedef int (*IconGenerationFn)(void);
typedef void (*IconPromoteFn)(ALLEGRO_BITMAP *bmp);
void icon_cache_set_resolver(IconResolveFn resolve, IconGenerationFn generation);
void icon_cache_set_promote(IconPromoteFn promote);

#endif
