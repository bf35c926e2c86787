/* The Allegro-4 layer's digital sound: installing Allegro 5's audio and
 * codecs, samples and the voices started from them (volume, pan and pitch in
 * the older interface's units turned into gain, pan and speed), and the two
 * volumes. MIDI is the synthesizer's part (n_allegro_4_midi.cpp); this file
 * shuts it down with the rest of the sound. Voices are handled on the
 * caller's thread only. */

/* al_lock_sample_id, which reads a voice back, is declared only as
 * unstable API; this file alone uses it. */
#define ALLEGRO_UNSTABLE
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>

#include <algorithm>
#include <vector>

#include "n_allegro_4_private.h"
#include "vaskoro/n_audio_stop.h"
#include "vaskoro/n_common.h"

namespace {

/* Sample voices Allegro reserves for the layer. */
constexpr int RESERVED_VOICES = 32;
/* Full volume, the centre pan and its half-width, the recorded pitch. */
constexpr float VOLUME_MAX = 255.0f;
constexpr float PAN_CENTRE = 128.0f;
constexpr float PAN_HALF = 127.0f;
constexpr float PITCH_RECORDED = 1000.0f;

/* Samples alive now: remove_sound lets go of their Allegro samples, which
 * uninstalling audio would otherwise free under them. */
std::vector<SAMPLE *> g_samples;

} // namespace

struct SAMPLE {
    ALLEGRO_SAMPLE *spl; /* NULL once audio went away under it */
    /* Voice bookkeeping changes through the const pointers the older
     * interface passes. */
    mutable ALLEGRO_SAMPLE_ID ids[A4_SAMPLE_VOICES];
    mutable int used[A4_SAMPLE_VOICES];
    mutable int next;
};

int a4_sound_ok = 0;
int a4_digi_volume = 255;
int a4_midi_volume = 255;

namespace {

float voice_gain(int vol) { return ((float)a4_digi_volume / VOLUME_MAX) * ((float)vol / VOLUME_MAX); }
float voice_pan(int pan) { return std::clamp(((float)pan - PAN_CENTRE) / PAN_HALF, -1.0f, 1.0f); }
float voice_speed(int freq) { return (float)freq / PITCH_RECORDED; }
ALLEGRO_PLAYMODE voice_mode(int loop) { return loop ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE; }

void stop_voices(const SAMPLE *s) {
    for (int i = 0; i < A4_SAMPLE_VOICES; i++) {
        if (!s->used[i]) continue;
        /* A stale id (its instance since given to another voice) stops
         * nothing: Allegro checks it. */
        al_stop_sample(&s->ids[i]);
        s->used[i] = 0;
    }
}

} // namespace

int install_sound(int digi, int midi, const char *cfg_path) {
    if (digi == 0) return 0;
    if (a4_sound_ok) return 0;
    if (allegro_init() != 0) return -1;
    if (n_audio_stop_abandoned()) {
        _a4_set_error("could not start the audio: its last stop did not finish");
        n_log(LOG_ERR, "%s", allegro_error);
        return -1;
    }
    if (!al_is_audio_installed() && !al_install_audio()) {
        _a4_set_error("could not start the audio");
        n_log(LOG_ERR, "%s", allegro_error);
        return -1;
    }
    al_init_acodec_addon();
    if (!al_reserve_samples(RESERVED_VOICES)) {
        _a4_set_error("could not reserve audio samples");
        n_log(LOG_ERR, "%s", allegro_error);
        al_uninstall_audio();
        return -1;
    }
    a4_sound_ok = 1;
    a4_sound_shutdown = remove_sound;
    return 0;
}

void remove_sound(void) {
    if (!a4_sound_ok) return;
    _a4_midi_shutdown();
    al_stop_samples();
    for (SAMPLE *s : g_samples) {
        for (int i = 0; i < A4_SAMPLE_VOICES; i++) s->used[i] = 0;
        if (s->spl) al_destroy_sample(s->spl);
        s->spl = nullptr;
    }
    /* a voice Allegro leaves stuck is abandoned past the deadline */
    n_audio_stop(N_AUDIO_STOP_DEADLINE_MS, nullptr);
    a4_sound_ok = 0;
    a4_sound_shutdown = nullptr;
}

SAMPLE *load_sample(const char *filename) {
    if (!a4_sound_ok) return nullptr;
    char *path = _a4_resolve(filename);
    if (!path) return nullptr;
    ALLEGRO_SAMPLE *as = al_load_sample(path);
    if (!as) {
        n_log(LOG_ERR, "could not load sample %s", path);
        free(path);
        return nullptr;
    }
    free(path);
    SAMPLE *s = nullptr;
    Malloc(s, SAMPLE, 1);
    if (!s) {
        al_destroy_sample(as);
        return nullptr;
    }
    s->spl = as;
    g_samples.push_back(s);
    return s;
}

int play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop) {
    if (!spl || !spl->spl || !a4_sound_ok) return -1;
    const int slot = spl->next;
    /* The voice this slot remembers would otherwise be forgotten while it
     * plays, and a looped one would then outlive stop_sample. */
    if (spl->used[slot]) {
        al_stop_sample(&spl->ids[slot]);
        spl->used[slot] = 0;
    }
    ALLEGRO_SAMPLE_ID id;
    if (!al_play_sample(spl->spl, voice_gain(vol), voice_pan(pan), voice_speed(freq), voice_mode(loop), &id)) return -1;
    spl->ids[slot] = id;
    spl->used[slot] = 1;
    spl->next = (slot + 1) % A4_SAMPLE_VOICES;
    return slot;
}

void adjust_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop) {
    if (!spl || !a4_sound_ok) return;
    for (int i = 0; i < A4_SAMPLE_VOICES; i++) {
        if (!spl->used[i]) continue;
        ALLEGRO_SAMPLE_INSTANCE *inst = al_lock_sample_id(&spl->ids[i]);
        if (!inst) continue;
        if (al_get_sample_instance_playing(inst)) {
            al_set_sample_instance_gain(inst, voice_gain(vol));
            al_set_sample_instance_pan(inst, voice_pan(pan));
            al_set_sample_instance_speed(inst, voice_speed(freq));
            al_set_sample_instance_playmode(inst, voice_mode(loop));
        }
        al_unlock_sample_id(&spl->ids[i]);
    }
}

void stop_sample(const SAMPLE *spl) {
    if (spl && a4_sound_ok) stop_voices(spl);
}

void destroy_sample(SAMPLE *spl) {
    if (!spl) return;
    if (a4_sound_ok) stop_voices(spl);
    if (spl->spl) al_destroy_sample(spl->spl);
    g_samples.erase(std::remove(g_samples.begin(), g_samples.end(), spl), g_samples.end());
    Free(spl);
}

void set_volume(int digi_volume, int midi_volume) {
    if (digi_volume >= 0) a4_digi_volume = std::min(digi_volume, 255);
    if (midi_volume >= 0) {
        a4_midi_volume = std::min(midi_volume, 255);
        _a4_midi_set_gain((float)a4_midi_volume / VOLUME_MAX);
    }
}

int _a4_sample_voice(const SAMPLE *spl, int slot, A4_VOICE_INFO *out) {
    if (!spl || !out || slot < 0 || slot >= A4_SAMPLE_VOICES || !spl->used[slot] || !a4_sound_ok) return FALSE;
    ALLEGRO_SAMPLE_INSTANCE *inst = al_lock_sample_id(&spl->ids[slot]);
    if (!inst) return FALSE;
    out->playing = al_get_sample_instance_playing(inst) ? 1 : 0;
    out->looped = al_get_sample_instance_playmode(inst) == ALLEGRO_PLAYMODE_LOOP ? 1 : 0;
    out->gain = al_get_sample_instance_gain(inst);
    out->pan = al_get_sample_instance_pan(inst);
    out->speed = al_get_sample_instance_speed(inst);
    al_unlock_sample_id(&spl->ids[slot]);
    return TRUE;
}

int _a4_sample_voices_used(const SAMPLE *spl) {
    if (!spl) return 0;
    int n = 0;
    for (int i = 0; i < A4_SAMPLE_VOICES; i++) n += spl->used[i] ? 1 : 0;
    return n;
}
