/* Sound effects: short sounds played fire-and-forget from a cache of loaded
 * samples keyed by asset path. A sound that is not downloaded yet is looked
 * for again only once the asset cache reports new files. The cache owns its
 * samples. Allegro's audio add-on mixes them on its reserved sample voices.
 * Main thread only. */
#ifndef VASKORO_CLIENT_AUDIO_SFX_H
#define VASKORO_CLIENT_AUDIO_SFX_H

#include <allegro5/allegro_audio.h>

#define SFX_CACHE_MAX 128
#define SFX_PATH_MAX 256
/* sfx_play_at: tiles of horizontal distance that pan a sound fully. */
#define SFX_PAN_TILES 15.0f

typedef struct SfxCacheEntry {
    char path[SFX_PATH_MAX]; /* the key */
    ALLEGRO_SAMPLE *sample;  /* NULL until loaded */
    int failed;
    unsigned failed_gen; /* asset generation at the failure, compared for change only */
} SfxCacheEntry;

typedef struct SfxCache {
    SfxCacheEntry entries[SFX_CACHE_MAX];
    int count;
    int initialized;
} SfxCache;

/* Empties the cache and marks it initialised (logged). Cannot fail. */
void sfx_init(void);
/* Destroys every loaded sample and empties the cache (logged); nothing
 * unless initialised. */
void sfx_shutdown(void);
/* Plays the sound at path (asset-relative) once at master x sfx x volume,
 * pan clamped to -1..1. Nothing when not initialised or for an empty path.
 * The sample is loaded into the cache on first use even when the gain is 0.
 * A file that cannot be loaded is logged once and tried again only after
 * the asset generation changed; a path the asset-path check refuses is
 * never opened. A full cache refuses a new path with a notice. */
void sfx_play(const char *path, float volume, float pan);
/* sfx_play panned by the horizontal world distance from the camera:
 * (source_x - cam_x) / SFX_PAN_TILES, or 0 when screen_w is not positive;
 * the y values do not count. */
void sfx_play_at(const char *path, float volume, float source_x, float source_y, float cam_x, float cam_y,
                 float screen_w);
/* The cache, read-only (tests read it back). Never NULL. */
const SfxCache *sfx_cache(void);

#endif
