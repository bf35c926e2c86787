/* Background music: the play-at-once and crossfade requests, the pending
 * track retried on each change of the asset generation, the fade steps of
 * the logic tick, and the sound settings view over g_client_config. */
#include "audio/music.h"

#include <cstdio>
#include <cstring>

#include "asset_path.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "vaskoro/n_log.h"

// Streams one background track at a time and moves to another either at once or through fade-out,
// silence and fade-in, with all state held in the single record mus. A request loads its stream
// first and touches the current music only once that worked; a track that cannot be opened is
// parked as pending. music_tick drives everything that takes time: it retries the pending track
// when the asset generation changes, then lets fade_step advance the fade. Volumes come from
// g_client_config through g_sound_settings_view, which each read overwrites. Call music_init
// before play, crossfade or tick, which otherwise do nothing.
SoundSettings g_sound_settings_view;

namespace {

MusicRecord mus;

/* Refused paths already reported, oldest replaced first. */
char g_refused[MUSIC_REFUSED_REMEMBERED][MUSIC_PATH_MAX];
// Slot the next new refused path goes into. After 16 different paths it wraps to 0, so the 17th
// overwrites the first, which would be logged again if it came back.
int g_refused_next;

float clamp01(double v) { return v < 0.0 ? 0.0f : (v > 1.0 ? 1.0f : static_cast<float>(v)); }

unsigned generation(void) { return static_cast<unsigned>(asset_resolve_generation()); }

// A null src becomes "", the record's mark for no path; longer paths are cut to 255 characters
// plus the terminator.
void copy_path(char *dst, const char *src) { snprintf(dst, MUSIC_PATH_MAX, "%s", src ? src : ""); }

// An empty a never matches, since "" means no track: two empty paths are not the same track.
bool same(const char *a, const char *b) { return a[0] && strcmp(a, b) == 0; }

void refused_once(const char *path) {
    for (const char *r : g_refused)
        if (strcmp(r, path) == 0) return;
    copy_path(g_refused[g_refused_next], path);
    g_refused_next = (g_refused_next + 1) % MUSIC_REFUSED_REMEMBERED;
    n_log(LOG_WARNING, "music: '%.64s' is not a safe asset path — never opened", path);
}

/* The track at path: the asset cache's copy, else the plain path. NULL
 * when neither opens; *refused when the asset-path check refuses the path
 * (then nothing was opened). Paths come from downloaded definitions and
 * the music index, so the check comes before either attempt. */
ALLEGRO_AUDIO_STREAM *load_stream(const char *path, bool *refused) {
    *refused = !asset_path_is_safe(path);
    if (*refused) {
        refused_once(path);
        return nullptr;
    }
    char buf[512];
    const char *local = asset_resolve(path, buf, sizeof(buf));
    /* streams are objects of the audio add-on: none opens while it is not installed */
    if (!al_is_audio_installed()) return nullptr;
    // A cached copy that exists but does not load falls through to the plain path instead of
    // failing.
    if (local) {
        if (ALLEGRO_AUDIO_STREAM *s = al_load_audio_stream(local, MUSIC_STREAM_BUFFERS, MUSIC_STREAM_SAMPLES)) return s;
    }
    if (path_is_file(path)) return al_load_audio_stream(path, MUSIC_STREAM_BUFFERS, MUSIC_STREAM_SAMPLES);
    return nullptr;
}

// Takes the address of the owning pointer so that it is nulled along with the stream. This lets
// callers destroy a field that is already empty, or twice in a row.
void destroy(ALLEGRO_AUDIO_STREAM **s) {
    if (!*s) return;
    al_set_audio_stream_playing(*s, false);
    al_detach_audio_stream(*s);
    al_destroy_audio_stream(*s);
    *s = nullptr;
}

/* Play mode and gain set, then onto the default mixer; false (logged, the
 * stream destroyed) when there is no mixer to take it. */
bool start(ALLEGRO_AUDIO_STREAM **s, int loop, float gain, const char *path) {
    al_set_audio_stream_playmode(*s, loop ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE);
    // Gain is set before the attach because a new Allegro stream is already set to play: it is
    // heard as soon as a mixer takes it. A crossfade passes 0 here, so its track runs on silently
    // until the fade-in.
    al_set_audio_stream_gain(*s, gain);
    ALLEGRO_MIXER *mixer = al_get_default_mixer();
    if (mixer && al_attach_audio_stream_to_mixer(*s, mixer)) return true;
    n_log(LOG_ERR, "music: no mixer takes '%s'", path);
    destroy(s);
    return false;
}

/* The single pending track; a new path is logged with line. */
void remember_pending(const char *path, int loop, int crossfade, const char *line) {
    // Compared before the copy below, so failed retries of the same path stay quiet. line is a
    // format string with one %s.
    if (strcmp(mus.pending_path, path) != 0) n_log(LOG_NOTICE, line, path);
    copy_path(mus.pending_path, path);
    mus.pending_loop = loop;
    mus.pending_crossfade = crossfade;
    // Dated with the generation of this failure, so music_tick waits for a later change before it
    // tries again.
    mus.pending_gen = generation();
}

void play_now(const char *path, int loop) {
    if (mus.stream && same(mus.current_path, path) && (mus.state == MUSIC_PLAYING || mus.state == MUSIC_FADING_IN))
        return;
    // The waiting track is left to finish its crossfade; the loop argument has no effect here.
    if (mus.next_stream && same(mus.next_path, path)) return;
    bool refused = false;
    ALLEGRO_AUDIO_STREAM *s = load_stream(path, &refused);
    // Loading comes before anything is destroyed, so a track that is refused or not there yet
    // leaves the current music running.
    if (!s) {
        if (!refused)
            remember_pending(path, loop, 0, "music: '%s' not available yet — will start when it arrives");
        return;
    }
    mus.pending_path[0] = '\0';
    destroy(&mus.stream);
    destroy(&mus.next_stream);
    mus.next_path[0] = '\0';
    mus.fade_timer = 0;
    // Both old streams are gone by now, so a refusal by the mixer ends in idle rather than in the
    // previous track.
    if (!start(&s, loop, mus.volume, path)) {
        mus.current_path[0] = '\0';
        mus.state = MUSIC_IDLE;
        return;
    }
    mus.stream = s;
    copy_path(mus.current_path, path);
    mus.state = MUSIC_PLAYING;
    n_log(LOG_INFO, "music: playing '%s' (loop=%d)", path, loop);
}

// Negative, zero and NaN lengths all become 0. The timer then reaches the length on the first
// step, so fade_step never divides by zero.
double setting(double v) { return v > 0 ? v : 0; }

// Makes at most one state change per call and restarts the timer at 0, dropping any overshoot:
// with a 500 ms fade and 16 ms ticks, the change comes at 512 ms and the extra 12 ms are not
// carried over.
void fade_step(double dt_ms) {
    const ClientConfig &c = g_client_config;
    switch (mus.state) {
    case MUSIC_FADING_OUT: {
        const double len = setting(c.music_fade_out_ms);
        mus.fade_timer += dt_ms;
        if (mus.fade_timer >= len) {
            destroy(&mus.stream);
            mus.fade_timer = 0;
            mus.state = MUSIC_SILENCE;
        } else if (mus.stream) {
            // Linear ramp down: 250 ms into a 1000 ms fade at volume 0.8 gives 0.75 x 0.8 = 0.6.
            // Reading mus.volume each step is how a volume change reaches a running fade.
            al_set_audio_stream_gain(mus.stream, static_cast<float>(1.0 - mus.fade_timer / len) * mus.volume);
        }
        break;
    }
    case MUSIC_SILENCE:
        mus.fade_timer += dt_ms;
        if (mus.fade_timer >= setting(c.music_fade_silence_ms)) {
            mus.fade_timer = 0;
            mus.state = MUSIC_FADING_IN;
        }
        break;
    case MUSIC_FADING_IN: {
        const double len = setting(c.music_fade_in_ms);
        mus.fade_timer += dt_ms;
        if (mus.fade_timer >= len) {
            destroy(&mus.stream);
            // Ownership moves from next_stream to stream; next_stream must be nulled or the same
            // stream would be destroyed twice.
            mus.stream = mus.next_stream;
            mus.next_stream = nullptr;
            copy_path(mus.current_path, mus.next_path);
            mus.next_path[0] = '\0';
            if (mus.stream) al_set_audio_stream_gain(mus.stream, mus.volume);
            // No next stream is left if the mixer refused a replacement during the fade-out; the
            // sequence then ends idle.
            mus.state = mus.stream ? MUSIC_PLAYING : MUSIC_IDLE;
            mus.fade_timer = 0;
        } else if (mus.next_stream) {
            al_set_audio_stream_gain(mus.next_stream, static_cast<float>(mus.fade_timer / len) * mus.volume);
        }
        break;
    }
    default: break;
    }
}

void refresh_view(void) {
    g_sound_settings_view.master_volume = clamp01(g_client_config.master_volume);
    g_sound_settings_view.music_volume = clamp01(g_client_config.music_volume);
    g_sound_settings_view.sfx_volume = clamp01(g_client_config.sfx_volume);
}

// Fades are left out because fade_step works out their gain itself; setting the full volume here
// would make a half-faded track jump.
void apply_gain(void) {
    if (mus.state == MUSIC_PLAYING && mus.stream) al_set_audio_stream_gain(mus.stream, mus.volume);
}

} // namespace

void music_init(void) {
    sound_settings_load();
    // Overwrites the stream pointers without freeing them, so a second init needs music_shutdown
    // first.
    mus = MusicRecord{};
    mus.volume = clamp01((double)g_sound_settings_view.master_volume * g_sound_settings_view.music_volume);
    mus.initialized = 1;
    n_log(LOG_INFO, "music: initialized (effective volume=%.2f)", (double)mus.volume);
}

void music_shutdown(void) {
    if (!mus.initialized) return;
    destroy(&mus.stream);
    destroy(&mus.next_stream);
    mus.current_path[0] = mus.next_path[0] = mus.pending_path[0] = '\0';
    mus.state = MUSIC_IDLE;
    mus.initialized = 0;
    n_log(LOG_INFO, "music: shutdown");
}

void music_play(const char *path, int loop) {
    if (!mus.initialized || !path || !path[0]) return;
    play_now(path, loop);
}

void music_crossfade_to(const char *path) {
    if (!mus.initialized || !path || !path[0]) return;
    if (mus.state == MUSIC_PLAYING && same(mus.current_path, path)) return;
    if (same(mus.next_path, path)) return;
    // The stream is null during silence and fade-in as well, so those states also take the
    // immediate path.
    if (mus.state == MUSIC_IDLE || !mus.stream) {
        play_now(path, 1);
        return;
    }
    bool refused = false;
    ALLEGRO_AUDIO_STREAM *s = load_stream(path, &refused);
    if (!s) {
        if (!refused)
            remember_pending(path, 1, 1,
                             "music: '%s' not available yet — keeping current, will crossfade when it arrives");
        return;
    }
    mus.pending_path[0] = '\0';
    destroy(&mus.next_stream);
    mus.next_path[0] = '\0';
    if (!start(&s, 1, 0.0f, path)) return;
    mus.next_stream = s;
    copy_path(mus.next_path, path);
    // Also reached while already fading out. The timer restarts, so a track faded to half climbs
    // back to nearly full volume on the next step and fades again.
    mus.state = MUSIC_FADING_OUT;
    mus.fade_timer = 0;
    n_log(LOG_INFO, "music: crossfade '%s' -> '%s'", mus.current_path, path);
}

void music_tick(double dt_ms) {
    if (!mus.initialized) return;
    if (mus.pending_path[0] && generation() != mus.pending_gen) {
        /* one retry per arrival of assets, whatever comes of it */
        mus.pending_gen = generation();
        char path[MUSIC_PATH_MAX];
        // A copy is needed because the calls below clear or rewrite mus.pending_path while still
        // reading their path argument.
        copy_path(path, mus.pending_path);
        if (mus.pending_crossfade)
            music_crossfade_to(path);
        else
            play_now(path, mus.pending_loop);
    }
    fade_step(dt_ms);
}

// Keeps the volume and the initialised mark, so music_play works again straight away.
void music_stop(void) {
    mus.pending_path[0] = '\0';
    destroy(&mus.stream);
    destroy(&mus.next_stream);
    mus.current_path[0] = mus.next_path[0] = '\0';
    mus.state = MUSIC_IDLE;
    mus.fade_timer = 0;
}

int music_is_playing(void) {
    if (mus.state == MUSIC_IDLE) return 0;
    // In silence this picks the waiting stream, which runs at gain 0, so the pause counts as
    // playing. A play-once track that has ended gives 0 although the state stays MUSIC_PLAYING.
    ALLEGRO_AUDIO_STREAM *s = mus.stream ? mus.stream : mus.next_stream;
    return s && al_get_audio_stream_playing(s) ? 1 : 0;
}

// Changes only the record, not the configuration; the next sound_settings_apply_music replaces it.
void music_set_volume(float v) {
    mus.volume = clamp01(v);
    apply_gain();
}

// Names the old track throughout a crossfade, until the fade-in completes.
const char *music_get_current(void) { return mus.current_path[0] ? mus.current_path : nullptr; }

const MusicRecord *music_record(void) { return &mus; }

// Overwrites the view, including edits not yet saved. Change the fields and call
// sound_settings_save before anything refreshes the view again; sound_settings_apply_music does so
// too.
SoundSettings *sound_settings_get(void) {
    refresh_view();
    return &g_sound_settings_view;
}

SoundSettings *sound_settings_load(void) {
    refresh_view();
    n_log(LOG_INFO, "sound_settings: forwarding to g_client_config (master=%.2f music=%.2f sfx=%.2f)",
          (double)g_sound_settings_view.master_volume, (double)g_sound_settings_view.music_volume,
          (double)g_sound_settings_view.sfx_volume);
    return &g_sound_settings_view;
}

int sound_settings_save(void) {
    // The configuration in memory keeps the new volumes even when the file cannot be written.
    g_client_config.master_volume = g_sound_settings_view.master_volume;
    g_client_config.music_volume = g_sound_settings_view.music_volume;
    g_client_config.sfx_volume = g_sound_settings_view.sfx_volume;
    return client_config_save(&g_client_config, CLIENT_CONFIG_PATH) ? 1 : 0;
}

void sound_settings_apply_music(void) {
    const SoundSettings *v = sound_settings_get();
    mus.volume = clamp01((double)v->master_volume * v->music_volume);
    apply_gain();
}
