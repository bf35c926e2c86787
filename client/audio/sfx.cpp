/* Sound effects: the sample cache (appended, kept until shutdown, failures
 * dated by the asset generation) and the one-shot play at the player's
 * volumes. */
#include "audio/sfx.h"

#include <cstdio>
#include <cstring>

#include "asset_path.h"
#include "audio/music.h"
#include "core/asset_resolve.h"
#include "vaskoro/n_log.h"

namespace {

SfxCache sfx;

unsigned generation(void) { return static_cast<unsigned>(asset_resolve_generation()); }

/* The sample at path: the asset cache's copy, else the plain path. Paths
 * come from downloaded definitions, so the asset-path check comes before
 * either attempt (asset_resolve reports a refused one once). Samples are
 * objects of the audio add-on: none loads while it is not installed. */
ALLEGRO_SAMPLE *load_sample(const char *path) {
    char buf[512];
    const char *local = asset_resolve(path, buf, sizeof(buf));
    if (!asset_path_is_safe(path) || !al_is_audio_installed()) return nullptr;
    if (local) {
        if (ALLEGRO_SAMPLE *s = al_load_sample(local)) return s;
    }
    return path_is_file(path) ? al_load_sample(path) : nullptr;
}

/* Loads e's sample; on failure the entry is dated with this generation. */
bool load_entry(SfxCacheEntry *e) {
    e->sample = load_sample(e->path);
    if (e->sample) {
        e->failed = 0;
        n_log(LOG_INFO, "sfx: loaded '%s'", e->path);
        return true;
    }
    e->failed = 1;
    e->failed_gen = generation();
    return false;
}

SfxCacheEntry *find(const char *path) {
    for (int i = 0; i < sfx.count; i++)
        if (strcmp(sfx.entries[i].path, path) == 0) return &sfx.entries[i];
    return nullptr;
}

/* The loaded sample of path, loading or retrying as the cache allows. */
ALLEGRO_SAMPLE *sample_of(const char *path) {
    if (SfxCacheEntry *e = find(path)) {
        if (e->sample) return e->sample;
        if (e->failed && e->failed_gen != generation() && load_entry(e)) return e->sample;
        return nullptr;
    }
    if (sfx.count >= SFX_CACHE_MAX) {
        n_log(LOG_NOTICE, "sfx: cache full (%d entries), cannot load '%s'", SFX_CACHE_MAX, path);
        return nullptr;
    }
    SfxCacheEntry *e = &sfx.entries[sfx.count++];
    memset(e, 0, sizeof(*e));
    snprintf(e->path, sizeof(e->path), "%s", path);
    if (load_entry(e)) return e->sample;
    if (asset_path_is_safe(path))
        n_log(LOG_NOTICE, "sfx: '%s' not available yet — retried when fetched assets arrive", path);
    return nullptr;
}

} // namespace

void sfx_init(void) {
    memset(&sfx, 0, sizeof(sfx));
    sfx.initialized = 1;
    n_log(LOG_INFO, "sfx: initialized (cache max=%d)", SFX_CACHE_MAX);
}

void sfx_shutdown(void) {
    if (!sfx.initialized) return;
    for (int i = 0; i < sfx.count; i++)
        if (sfx.entries[i].sample) al_destroy_sample(sfx.entries[i].sample);
    memset(&sfx, 0, sizeof(sfx));
    n_log(LOG_INFO, "sfx: shutdown");
}

void sfx_play(const char *path, float volume, float pan) {
    if (!sfx.initialized || !path || !path[0]) return;
    ALLEGRO_SAMPLE *sample = sample_of(path);
    if (!sample) return;
    const SoundSettings *v = sound_settings_get();
    const float gain = v->master_volume * v->sfx_volume * volume;
    if (!(gain > 0.0f) || !al_is_audio_installed()) return;
    const float p = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : pan);
    al_play_sample(sample, gain, p == p ? p : 0.0f, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
}

void sfx_play_at(const char *path, float volume, float source_x, float, float cam_x, float, float screen_w) {
    const float pan = screen_w * 0.5f > 0.0f ? (source_x - cam_x) / SFX_PAN_TILES : 0.0f;
    sfx_play(path, volume, pan);
}

const SfxCache *sfx_cache(void) { return &sfx; }
