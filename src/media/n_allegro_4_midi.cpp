/* The Allegro-4 layer's MIDI: tunes are played by a software synthesizer
 * (libfluidsynth) opened at run time, never linked, with a General MIDI
 * soundfont; a MIDI thread renders its output into an Allegro 5 audio
 * stream, one fragment per stream event, under the MIDI mutex it shares with
 * the callers. The first play_midi starts it all; when any of it is missing
 * MIDI stays silent (one notice says why) and everything else works. */
#include <allegro5/allegro_audio.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_module.h"

namespace {

/* The synthesizer's output: rate, gain, the stream's fragments. */
constexpr double SYNTH_RATE = 44100.0;
constexpr double SYNTH_GAIN = 0.5;
constexpr int STREAM_FRAGMENTS = 4;
/* How long the MIDI thread waits for a stream event before it checks
 * whether it must stop (seconds). */
constexpr float MIDI_WAIT = 0.05f;
/* The library's log levels silenced: warnings, information, debug. */
constexpr int SYNTH_LOG_FIRST = 2;
constexpr int SYNTH_LOG_LAST = 4;
/* Loop counts of the synthesizer's player. */
constexpr int LOOP_FOREVER = -1;
constexpr int LOOP_ONCE = 1;

/* Where the synthesizer library may be found, in order. */
const char *const DEFAULT_LIBRARIES[] = {"libfluidsynth.so.3", "libfluidsynth.so.2", "libfluidsynth.so", nullptr};
/* Where a General MIDI soundfont usually is, in order, when
 * VASKORO_SOUNDFONT does not name one (the last beside the program). */
const char *const DEFAULT_SOUNDFONTS[] = {"/usr/share/sounds/sf2/default-GM.sf2",
                                          "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                          "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                          "/usr/share/soundfonts/default.sf2",
                                          "/usr/share/soundfonts/FluidR3_GM.sf2",
                                          "/usr/local/share/soundfonts/default.sf2",
                                          "default.sf2",
                                          nullptr};

/* The library's entry points, by the handles' opaque pointers. */
typedef void *(*FnNewSettings)(void);
typedef int (*FnSetNum)(void *settings, const char *name, double value);
typedef int (*FnSetStr)(void *settings, const char *name, const char *value);
typedef void *(*FnNewSynth)(void *settings);
typedef int (*FnSfLoad)(void *synth, const char *file, int reset_presets);
typedef void *(*FnNewPlayer)(void *synth);
typedef int (*FnPlayerAdd)(void *player, const char *file);
typedef int (*FnPlayer)(void *player);
typedef int (*FnPlayerSetLoop)(void *player, int loop);
typedef int (*FnWriteFloat)(void *synth, int len, void *lout, int loff, int lincr, void *rout, int roff, int rincr);
typedef int (*FnSystemReset)(void *synth);
typedef void (*FnDelete)(void *handle);
typedef void *(*FnSetLogFunction)(int level, void *fn, void *data);

struct A4_FS {
    int tried;
    int ok;
    N_MODULE *lib;
    FnNewSettings new_settings;
    FnSetNum setnum;
    FnSetStr setstr;
    FnNewSynth new_synth;
    FnSfLoad sfload;
    FnNewPlayer new_player;
    FnPlayerAdd player_add;
    FnPlayer player_play;
    FnPlayer player_stop;
    FnPlayerSetLoop player_set_loop;
    FnWriteFloat write_float;
    FnSystemReset system_reset;
    FnDelete delete_player;
    FnDelete delete_synth;
    FnDelete delete_settings;
    FnSetLogFunction set_log_function; /* optional */
    void *settings;
    void *synth;
    void *player;        /* NULL when nothing plays */
    const MIDI *current; /* under the mutex, like player and paused */
    int paused;
    ALLEGRO_AUDIO_STREAM *stream;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_THREAD *thread;
    ALLEGRO_MUTEX *mutex;
};

A4_FS a4_fs;

const char *const *g_libraries = DEFAULT_LIBRARIES;
const char *const *g_soundfonts = DEFAULT_SOUNDFONTS;
int g_streaming = 1;
std::atomic<A4_MIDI_TAP> g_tap{nullptr};

/* One required symbol into *slot; false when missing. */
template <typename Fn> bool look_up(const char *name, Fn *slot) {
    *slot = reinterpret_cast<Fn>(n_module_symbol(a4_fs.lib, name));
    return *slot != nullptr;
}

bool look_up_symbols(void) {
    bool all = true;
    all &= look_up("new_fluid_settings", &a4_fs.new_settings);
    all &= look_up("fluid_settings_setnum", &a4_fs.setnum);
    all &= look_up("fluid_settings_setstr", &a4_fs.setstr);
    all &= look_up("new_fluid_synth", &a4_fs.new_synth);
    all &= look_up("fluid_synth_sfload", &a4_fs.sfload);
    all &= look_up("new_fluid_player", &a4_fs.new_player);
    all &= look_up("fluid_player_add", &a4_fs.player_add);
    all &= look_up("fluid_player_play", &a4_fs.player_play);
    all &= look_up("fluid_player_stop", &a4_fs.player_stop);
    all &= look_up("fluid_player_set_loop", &a4_fs.player_set_loop);
    all &= look_up("fluid_synth_write_float", &a4_fs.write_float);
    all &= look_up("fluid_synth_system_reset", &a4_fs.system_reset);
    all &= look_up("delete_fluid_player", &a4_fs.delete_player);
    all &= look_up("delete_fluid_synth", &a4_fs.delete_synth);
    all &= look_up("delete_fluid_settings", &a4_fs.delete_settings);
    look_up("fluid_set_log_function", &a4_fs.set_log_function);
    return all;
}

/* Keeps the opened library (and what it loaded) mapped after the layer
 * closes it: Debian's synthesizer runs OpenMP worker threads that outlive
 * it, and unmapping their code under them crashes the process. */
void pin(const char *name) {
    void *h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (h) dlclose(h);
}

bool readable(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

/* The soundfont to load into *out: VASKORO_SOUNDFONT when set (whether or
 * not it exists: the synthesizer reports that), else the first readable
 * standard place; false with none. */
bool find_soundfont(std::string *out) {
    const char *env = getenv("VASKORO_SOUNDFONT");
    if (env && *env) {
        *out = env;
        return true;
    }
    for (const char *const *p = g_soundfonts; *p; p++) {
        if (readable(*p)) {
            *out = *p;
            return true;
        }
    }
    return false;
}

/* Ends what plays and silences every voice; under the mutex. */
void stop_locked(void) {
    if (a4_fs.player) {
        a4_fs.player_stop(a4_fs.player);
        a4_fs.delete_player(a4_fs.player);
        a4_fs.player = nullptr;
    }
    if (a4_fs.synth) a4_fs.system_reset(a4_fs.synth);
    a4_fs.current = nullptr;
    a4_fs.paused = 0;
}

void *midi_main(ALLEGRO_THREAD *thread, void *arg) {
    ALLEGRO_EVENT ev;
    while (!al_get_thread_should_stop(thread)) {
        if (!al_wait_for_event_timed(a4_fs.queue, &ev, MIDI_WAIT)) continue;
        if (ev.type != ALLEGRO_EVENT_AUDIO_STREAM_FRAGMENT) continue;
        /* An event may find every fragment already filled: there is nothing
         * to render into then. */
        float *frames = static_cast<float *>(al_get_audio_stream_fragment(a4_fs.stream));
        if (!frames) continue;
        _a4_midi_fill(frames);
        al_set_audio_stream_fragment(a4_fs.stream, frames);
    }
    return nullptr;
}

/* The mutex, and unless streaming is off the stream on the default mixer
 * with the MIDI thread feeding it; false when any is missing. */
bool open_output(void) {
    a4_fs.mutex = al_create_mutex();
    if (!a4_fs.mutex) return false;
    if (!g_streaming) return true;
    a4_fs.queue = al_create_event_queue();
    a4_fs.stream = al_create_audio_stream(STREAM_FRAGMENTS, A4_MIDI_FRAMES, (unsigned)SYNTH_RATE,
                                          ALLEGRO_AUDIO_DEPTH_FLOAT32, ALLEGRO_CHANNEL_CONF_2);
    if (!a4_fs.queue || !a4_fs.stream) return false;
    al_set_audio_stream_gain(a4_fs.stream, (float)a4_midi_volume / 255.0f);
    ALLEGRO_MIXER *mixer = al_get_default_mixer();
    if (!mixer || !al_attach_audio_stream_to_mixer(a4_fs.stream, mixer)) return false;
    al_register_event_source(a4_fs.queue, al_get_audio_stream_event_source(a4_fs.stream));
    a4_fs.thread = al_create_thread(midi_main, nullptr);
    if (!a4_fs.thread) return false;
    al_start_thread(a4_fs.thread);
    _a4_count_thread_start();
    return true;
}

/* Lets go of everything start-up made, leaving tried as it is. */
void release(void) {
    if (a4_fs.thread) {
        al_join_thread(a4_fs.thread, nullptr);
        al_destroy_thread(a4_fs.thread);
    }
    if (a4_fs.mutex) {
        al_lock_mutex(a4_fs.mutex);
        stop_locked();
        al_unlock_mutex(a4_fs.mutex);
    }
    if (a4_fs.stream) al_destroy_audio_stream(a4_fs.stream);
    if (a4_fs.queue) al_destroy_event_queue(a4_fs.queue);
    if (a4_fs.mutex) al_destroy_mutex(a4_fs.mutex);
    if (a4_fs.synth) a4_fs.delete_synth(a4_fs.synth);
    if (a4_fs.settings) a4_fs.delete_settings(a4_fs.settings);
    n_module_close(&a4_fs.lib);
    const int tried = a4_fs.tried;
    a4_fs = A4_FS{};
    a4_fs.tried = tried;
}

/* Start-up, once until the next shutdown: soundfont, library, symbols,
 * synthesizer, soundfont loaded, output. Any failure leaves MIDI silent. */
void start_up(void) {
    /* Without sound nothing is tried, so a tune asked for before
     * install_sound still plays once sound is there. */
    if (!a4_sound_ok) return;
    a4_fs.tried = 1;
    std::string soundfont;
    if (!find_soundfont(&soundfont)) {
        n_log(LOG_NOTICE, "no General MIDI soundfont found (set VASKORO_SOUNDFONT), MIDI is silent");
        return;
    }
    const char *const *name = g_libraries;
    for (; *name && !a4_fs.lib; name++) a4_fs.lib = n_module_open(*name);
    if (!a4_fs.lib) {
        n_log(LOG_NOTICE, "libfluidsynth not found, MIDI is silent");
        return;
    }
    pin(name[-1]);
    if (!look_up_symbols()) {
        n_log(LOG_NOTICE, "libfluidsynth lacks an expected symbol, MIDI is silent");
        release();
        return;
    }
    if (a4_fs.set_log_function)
        for (int level = SYNTH_LOG_FIRST; level <= SYNTH_LOG_LAST; level++)
            a4_fs.set_log_function(level, nullptr, nullptr);
    a4_fs.settings = a4_fs.new_settings();
    if (!a4_fs.settings) {
        release();
        return;
    }
    a4_fs.setnum(a4_fs.settings, "synth.sample-rate", SYNTH_RATE);
    a4_fs.setnum(a4_fs.settings, "synth.gain", SYNTH_GAIN);
    /* The player advances with the frames rendered, not the wall clock, so
     * a paused or slow stream never skips notes. */
    a4_fs.setstr(a4_fs.settings, "player.timing-source", "sample");
    a4_fs.synth = a4_fs.new_synth(a4_fs.settings);
    if (!a4_fs.synth) {
        release();
        return;
    }
    if (a4_fs.sfload(a4_fs.synth, soundfont.c_str(), 1) < 0) {
        n_log(LOG_NOTICE, "could not load soundfont %s, MIDI is silent", soundfont.c_str());
        release();
        return;
    }
    if (!open_output()) {
        release();
        return;
    }
    n_log(LOG_DEBUG, "MIDI through fluidsynth with soundfont %s", soundfont.c_str());
    a4_fs.ok = 1;
}

} // namespace

struct MIDI {
    char *path; /* resolved; the synthesizer reads the file when it plays */
};

MIDI *load_midi(const char *filename) {
    char *path = _a4_resolve(filename);
    if (!path) return nullptr;
    if (!readable(path)) {
        n_log(LOG_ERR, "could not open MIDI file %s", path);
        free(path);
        return nullptr;
    }
    MIDI *m = nullptr;
    Malloc(m, MIDI, 1);
    if (!m) {
        free(path);
        return nullptr;
    }
    m->path = path;
    return m;
}

int play_midi(MIDI *midi, int loop) {
    if (!midi) {
        stop_midi();
        return 0;
    }
    if (!a4_fs.tried) start_up();
    if (!a4_fs.ok) return 0;
    al_lock_mutex(a4_fs.mutex);
    stop_locked();
    void *player = a4_fs.new_player(a4_fs.synth);
    if (!player) {
        n_log(LOG_ERR, "could not create a MIDI player for %s", midi->path);
    } else if (a4_fs.player_add(player, midi->path) < 0) {
        n_log(LOG_ERR, "could not queue MIDI file %s", midi->path);
        a4_fs.delete_player(player);
    } else {
        a4_fs.player_set_loop(player, loop ? LOOP_FOREVER : LOOP_ONCE);
        a4_fs.player_play(player);
        a4_fs.player = player;
        a4_fs.current = midi;
    }
    al_unlock_mutex(a4_fs.mutex);
    return 0;
}

void stop_midi(void) {
    if (!a4_fs.mutex) return;
    al_lock_mutex(a4_fs.mutex);
    stop_locked();
    al_unlock_mutex(a4_fs.mutex);
}

void midi_pause(void) {
    if (!a4_fs.mutex) return;
    al_lock_mutex(a4_fs.mutex);
    a4_fs.paused = 1;
    al_unlock_mutex(a4_fs.mutex);
}

void midi_resume(void) {
    if (!a4_fs.mutex) return;
    al_lock_mutex(a4_fs.mutex);
    a4_fs.paused = 0;
    al_unlock_mutex(a4_fs.mutex);
}

void destroy_midi(MIDI *midi) {
    if (!midi) return;
    if (a4_fs.mutex) {
        al_lock_mutex(a4_fs.mutex);
        if (a4_fs.current == midi) stop_locked();
        al_unlock_mutex(a4_fs.mutex);
    }
    free(midi->path);
    Free(midi);
}

/* ---- inner steps and seams ---- */

void _a4_midi_shutdown(void) {
    release();
    a4_fs.tried = 0;
}

void _a4_midi_fill(float *frames) {
    if (!frames) return;
    if (!a4_fs.mutex) {
        memset(frames, 0, sizeof(float) * 2 * A4_MIDI_FRAMES);
    } else {
        al_lock_mutex(a4_fs.mutex);
        if (a4_fs.paused || !a4_fs.synth)
            memset(frames, 0, sizeof(float) * 2 * A4_MIDI_FRAMES);
        else
            a4_fs.write_float(a4_fs.synth, A4_MIDI_FRAMES, frames, 0, 2, frames, 1, 2);
        al_unlock_mutex(a4_fs.mutex);
    }
    A4_MIDI_TAP tap = g_tap.load();
    if (tap) tap(frames, A4_MIDI_FRAMES);
}

void _a4_midi_set_gain(float gain) {
    if (a4_fs.stream) al_set_audio_stream_gain(a4_fs.stream, gain);
}

void _a4_midi_set_library_names(const char *const *names) { g_libraries = names ? names : DEFAULT_LIBRARIES; }
void _a4_midi_set_soundfonts(const char *const *paths) { g_soundfonts = paths ? paths : DEFAULT_SOUNDFONTS; }
void _a4_midi_set_streaming(int on) { g_streaming = on ? 1 : 0; }
void _a4_midi_set_tap(A4_MIDI_TAP tap) { g_tap.store(tap); }

A4_MIDI_STATE _a4_midi_state(void) {
    A4_MIDI_STATE st{};
    st.tried = a4_fs.tried;
    st.ok = a4_fs.ok;
    st.streaming = a4_fs.stream && a4_fs.thread ? 1 : 0;
    st.stream_gain = a4_fs.stream ? al_get_audio_stream_gain(a4_fs.stream) : -1.0f;
    if (a4_fs.mutex) {
        al_lock_mutex(a4_fs.mutex);
        st.current = a4_fs.current;
        st.paused = a4_fs.paused;
        al_unlock_mutex(a4_fs.mutex);
    }
    return st;
}
