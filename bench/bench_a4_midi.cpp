/* The Allegro-4 layer's MIDI rendering against the synthesizer alone: 60 s
 * of a generated 16-channel tune rendered through the layer's fragment fill
 * (the MIDI thread's step: 1,024 frames under the MIDI mutex, called in a
 * loop with no stream), against a plain fluid_synth_write_float loop over
 * the same file, in fragments of the same size, on Debian's libfluidsynth
 * opened the same way (at run time) with the same settings and TimGM6mb.
 * Prints both times and the ratio (the layer's overhead); never judges. */
#include <allegro5/allegro.h>
#include <stdlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../src/media/n_allegro_4_private.h"
#include "bench_util.h"
#include "smf_writer.h"
#include "vaskoro/n_module.h"

namespace {

constexpr const char *LIBRARY = "libfluidsynth.so.3";
constexpr const char *SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double TUNE_SECONDS = 60.0;
constexpr int RATE = 44100;
constexpr int FRAGMENTS = (int)(TUNE_SECONDS * RATE / A4_MIDI_FRAMES) + 1;
constexpr int ITERATIONS = 3;
/* What the library appends to each run's name for those settings. */
#define RUN_SUFFIX "/iterations:3/real_time"

typedef void *(*NewSettings)(void);
typedef int (*SetNum)(void *, const char *, double);
typedef int (*SetStr)(void *, const char *, const char *);
typedef void *(*NewSynth)(void *);
typedef int (*SfLoad)(void *, const char *, int);
typedef void *(*NewPlayer)(void *);
typedef int (*PlayerAdd)(void *, const char *);
typedef int (*PlayerFn)(void *);
typedef int (*WriteFloat)(void *, int, void *, int, int, void *, int, int);
typedef int (*SystemReset)(void *);
typedef void (*DeleteFn)(void *);

/* The synthesizer alone, as a program using it directly would drive it. */
struct Plain {
    N_MODULE *lib = nullptr;
    NewPlayer new_player = nullptr;
    PlayerAdd player_add = nullptr;
    PlayerFn player_play = nullptr, player_stop = nullptr;
    WriteFloat write_float = nullptr;
    SystemReset system_reset = nullptr;
    DeleteFn delete_player = nullptr, delete_synth = nullptr, delete_settings = nullptr;
    void *settings = nullptr, *synth = nullptr;

    template <typename Fn> Fn sym(const char *name) { return reinterpret_cast<Fn>(n_module_symbol(lib, name)); }
    bool open() {
        lib = n_module_open(LIBRARY);
        if (!lib) return false;
        auto new_settings = sym<NewSettings>("new_fluid_settings");
        auto setnum = sym<SetNum>("fluid_settings_setnum");
        auto setstr = sym<SetStr>("fluid_settings_setstr");
        auto new_synth = sym<NewSynth>("new_fluid_synth");
        auto sfload = sym<SfLoad>("fluid_synth_sfload");
        new_player = sym<NewPlayer>("new_fluid_player");
        player_add = sym<PlayerAdd>("fluid_player_add");
        player_play = sym<PlayerFn>("fluid_player_play");
        player_stop = sym<PlayerFn>("fluid_player_stop");
        write_float = sym<WriteFloat>("fluid_synth_write_float");
        system_reset = sym<SystemReset>("fluid_synth_system_reset");
        delete_player = sym<DeleteFn>("delete_fluid_player");
        delete_synth = sym<DeleteFn>("delete_fluid_synth");
        delete_settings = sym<DeleteFn>("delete_fluid_settings");
        if (!new_settings || !setnum || !setstr || !new_synth || !sfload || !new_player || !write_float) return false;
        settings = new_settings();
        setnum(settings, "synth.sample-rate", RATE);
        setnum(settings, "synth.gain", 0.5);
        setstr(settings, "player.timing-source", "sample");
        synth = new_synth(settings);
        return synth && sfload(synth, SOUNDFONT, 1) >= 0;
    }
    void close() {
        if (synth) delete_synth(synth);
        if (settings) delete_settings(settings);
        n_module_close(&lib);
    }
};

Plain g_plain;
MIDI *g_tune = nullptr;
std::string g_tune_path;
std::vector<float> g_buf(2 * A4_MIDI_FRAMES);
float g_peak_layer = 0, g_peak_plain = 0;

float peak(const std::vector<float> &b) {
    float p = 0;
    for (float v : b) p = std::max(p, std::fabs(v));
    return p;
}

void bm_layer_fill(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        play_midi(g_tune, 0); /* from the start, the last play stopped and the synthesizer reset */
        state.ResumeTiming();
        for (int i = 0; i < FRAGMENTS; i++) {
            _a4_midi_fill(g_buf.data());
            g_peak_layer = std::max(g_peak_layer, peak(g_buf));
        }
    }
}

void bm_plain_write_float(benchmark::State &state) {
    Plain &p = g_plain;
    for (auto _ : state) {
        state.PauseTiming();
        p.system_reset(p.synth);
        void *player = p.new_player(p.synth);
        p.player_add(player, g_tune_path.c_str());
        p.player_play(player);
        state.ResumeTiming();
        for (int i = 0; i < FRAGMENTS; i++) {
            p.write_float(p.synth, A4_MIDI_FRAMES, g_buf.data(), 0, 2, g_buf.data(), 1, 2);
            g_peak_plain = std::max(g_peak_plain, peak(g_buf));
        }
        state.PauseTiming();
        p.player_stop(player);
        p.delete_player(player);
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv) {
    /* Sound into OpenAL Soft's null driver: the layer's MIDI needs audio
     * installed, though no stream is made here. */
    unsetenv("DISPLAY");
    setenv("ALSOFT_DRIVERS", "null", 1);
    char dir[] = "/tmp/vaskoro_bench_midi_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_tune_path = std::string(dir) + "/sixteen.mid";
    std::ofstream(g_tune_path, std::ios::binary) << smf::sixteen_channels(TUNE_SECONDS);

    if (allegro_init() != 0) return 1;
    al_set_config_value(al_get_system_config(), "audio", "driver", "openal");
    setenv("VASKORO_SOUNDFONT", SOUNDFONT, 1);
    _a4_midi_set_library_names(nullptr);
    _a4_midi_set_streaming(0);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable(); /* Allegro's OpenAL voice never frees its thread record */
#endif
    const bool installed = install_sound(1, 0, nullptr) == 0;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    const bool layer_ok =
        installed && (g_tune = load_midi(g_tune_path.c_str())) && (play_midi(g_tune, 0), _a4_midi_state().ok);
    const bool plain_ok = g_plain.open();
    if (!layer_ok || !plain_ok) {
        std::fprintf(stderr, "bench_a4_midi: needs libfluidsynth3 and timgm6mb-soundfont (layer %d, plain %d)\n",
                     layer_ok, plain_ok);
    } else {
        benchmark::RegisterBenchmark("midi/a4_fill", bm_layer_fill)->Iterations(ITERATIONS)->UseRealTime();
        benchmark::RegisterBenchmark("midi/plain_write_float", bm_plain_write_float)
            ->Iterations(ITERATIONS)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("60 s of a 16-channel tune, %d fragments of %d frames (TimGM6mb); peaks %.3f (layer) %.3f (plain)\n",
                FRAGMENTS, A4_MIDI_FRAMES, g_peak_layer, g_peak_plain);
    bench::print_ratio("layer fill / plain fluid_synth_write_float", rep.seconds("midi/a4_fill" RUN_SUFFIX),
                       rep.seconds("midi/plain_write_float" RUN_SUFFIX), bench::MS, 44);
    std::fflush(stdout);

    destroy_midi(g_tune);
    g_plain.close();
    allegro_exit();
    al_uninstall_system();
    std::filesystem::remove_all(dir);
    return 0;
}
