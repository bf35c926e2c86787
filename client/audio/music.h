/* Background music: one streamed track at a time, changed by a crossfade
 * (the old track fades out, a pause of silence, the new one fades in), and
 * a track that is not downloaded yet remembered and started once the asset
 * cache reports new files. Also the sound settings view the music and the
 * sound effects read their volumes through. Allegro's audio add-on mixes;
 * the streams go to its default mixer. Main thread only. */
#ifndef VASKORO_CLIENT_AUDIO_MUSIC_H
#define VASKORO_CLIENT_AUDIO_MUSIC_H

#include <allegro5/allegro_audio.h>

/* Streams are opened with this many buffers of this many samples. */
#define MUSIC_STREAM_BUFFERS 4
#define MUSIC_STREAM_SAMPLES 2048
/* Paths kept in the record, and refused paths remembered for logging. */
#define MUSIC_PATH_MAX 256
#define MUSIC_REFUSED_REMEMBERED 16

typedef enum MusicState {
    MUSIC_IDLE = 0,
    MUSIC_PLAYING = 1,
    MUSIC_FADING_OUT = 2,
    MUSIC_SILENCE = 3,
    MUSIC_FADING_IN = 4
} MusicState;

/* The music record. */
typedef struct MusicRecord {
    ALLEGRO_AUDIO_STREAM *stream;      /* the playing (or fading out) track */
    ALLEGRO_AUDIO_STREAM *next_stream; /* the track waiting to fade in */
    char current_path[MUSIC_PATH_MAX]; /* "" = none */
    char next_path[MUSIC_PATH_MAX];
    float volume; /* effective gain 0..1: master x music */
    MusicState state;
    double fade_timer; /* ms spent in the current fade state */
    int initialized;
    char pending_path[MUSIC_PATH_MAX]; /* a track that could not be opened yet; "" = none */
    int pending_loop;
    int pending_crossfade; /* start it by crossfade rather than at once */
    unsigned pending_gen;  /* asset generation at the failure, compared for change only */
} MusicRecord;

/* The player's volumes, mirrored from g_client_config. */
typedef struct SoundSettings {
    float master_volume, music_volume, sfx_volume;
} SoundSettings;
extern SoundSettings g_sound_settings_view;

/* Refreshes the sound settings view (logged), zeroes the record, sets the
 * effective volume and marks it initialised. Cannot fail; without audio
 * installed nothing will play. */
void music_init(void);
/* Stops and frees both streams; nothing unless initialised. */
void music_shutdown(void);
/* Plays path (asset-relative) at once, looping when loop is 1, cutting
 * whatever plays. Nothing when not initialised, for an empty path, for the
 * track already playing or fading in, or the one waiting to fade in. A
 * track that cannot be opened is kept as the single pending one (logged
 * when it is new) and started when the asset generation changes; a path
 * the asset-path check refuses is logged once and never opened. */
void music_play(const char *path, int loop);
/* Crossfades to path, looping. Nothing when not initialised, for an empty
 * path, the current track while playing, or the one waiting to fade in.
 * With nothing playing it plays at once. During the fade-out a new request
 * replaces the waiting track and restarts the timer; during silence or the
 * fade-in the old track is already gone and the new one plays at once. A
 * track that cannot be opened keeps the current one playing and is kept as
 * the single pending one, crossfaded to when the asset generation changes. */
void music_crossfade_to(const char *path);
/* One logic tick of dt_ms: retries the pending track when the asset
 * generation moved, then advances the fade. Nothing when not initialised. */
void music_tick(double dt_ms);
/* Forgets the pending track, stops and frees both streams: idle. */
void music_stop(void);
/* 1 while a track (or the one fading in) plays. */
int music_is_playing(void);
/* Effective gain v clamped to 0..1, applied to the playing track at once;
 * a fade picks it up at its next step. */
void music_set_volume(float v);
/* The current track's path, or NULL when none. */
const char *music_get_current(void);
/* The record, read-only (tests read it back). Never NULL. */
const MusicRecord *music_record(void);

/* The view refreshed from g_client_config. Never NULL. */
SoundSettings *sound_settings_get(void);
/* The same, with the log line. */
SoundSettings *sound_settings_load(void);
/* Writes the view into g_client_config and saves "config/client.json";
 * 1, or 0 when the file could not be written (logged by the save). */
int sound_settings_save(void);
/* Effective music gain = master x music from the configuration, applied to
 * the playing track at once (the music slider calls it). */
void sound_settings_apply_music(void);

#endif
