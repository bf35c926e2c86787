// What the sound effect cache costs a play: sfx_play of a cached path among
// 128 (the last one appended, so the whole table is searched) against
// al_play_sample on a sample the caller holds, both under OpenAL Soft's
// null driver with the same reserved voices. Printed as ns per play and the
// ratio.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_audio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/sfx.h"
#include "audio_fixture.h"
#include "bench_util.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "vaskoro/n_log.h"

namespace {

constexpr double MIN_TIME = 0.3;
constexpr int RESERVED = 8;

/* Each cached sound: a 10 ms tone at its own pitch, at about a quarter of
 * full scale. */
constexpr double TONE_SECONDS = 0.01;
constexpr double TONE_BASE_HZ = 300;
constexpr double TONE_AMPLITUDE = 8000.0 / 32767.0;

ALLEGRO_SAMPLE *g_held = nullptr;
std::string g_last;

} // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/vaskoro_bench_sfx_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    if (!audio_test::start_audio("null", RESERVED)) {
        std::fprintf(stderr, "bench_sfx: no audio through OpenAL's null driver\n");
        return 1;
    }
    set_log_level(LOG_ERR);
    asset_resolve_init("cache");
    client_config_init_defaults(&g_client_config);
    sfx_init();
    for (int i = 0; i < SFX_CACHE_MAX; i++) {
        const std::string rel = "sounds/s" + std::to_string(i) + ".wav";
        audio_test::write_tone_wav("assets/" + rel, TONE_SECONDS, TONE_BASE_HZ + i, TONE_AMPLITUDE);
        sfx_play(rel.c_str(), 0.5f, 0);
        g_last = rel;
    }
    g_held = al_load_sample(("assets/" + g_last).c_str());
    const float gain = static_cast<float>(g_client_config.master_volume * g_client_config.sfx_volume * 0.5);
    benchmark::RegisterBenchmark("sfx/play/sfx_play (128 cached)", [](benchmark::State &st) {
        for (auto _ : st) sfx_play(g_last.c_str(), 0.5f, 0);
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("sfx/play/al_play_sample (held)", [gain](benchmark::State &st) {
        for (auto _ : st) benchmark::DoNotOptimize(al_play_sample(g_held, gain, 0, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr));
    })->MinTime(MIN_TIME);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nsound effects under the null driver (reserved voices: %d)\n", RESERVED);
    bench::print_ratio("sfx_play vs al_play_sample", rep.seconds("sfx/play/sfx_play (128 cached)"),
                       rep.seconds("sfx/play/al_play_sample (held)"), bench::NS, 40);
    sfx_shutdown();
    al_destroy_sample(g_held);
    asset_resolve_shutdown();
    al_uninstall_audio();
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir, ec);
    return 0;
}
