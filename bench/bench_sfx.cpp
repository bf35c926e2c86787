// What the sound effect cache costs a play: sfx_play of a cached path among
// 128 (the last one appended, so the whole table is searched) against
// al_play_sample on a sample the caller holds, both under OpenAL Soft's
// null driver with the same reserved voices. Printed as ns per play and the
// ratio.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/sfx.h"
#include "bench_util.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "vaskoro/n_log.h"

namespace {

constexpr double MIN_TIME = 0.3;
constexpr int RESERVED = 8;

/* A 10 ms mono 16-bit tone as a WAV file. */
void write_tone(const std::string &path, int i) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const uint32_t rate = 22050, n = rate / 100, data = n * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(data);
    for (uint32_t k = 0; k < n; k++)
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300 + i) * k / rate))));
}

ALLEGRO_SAMPLE *g_held = nullptr;
std::string g_last;

} // namespace

int main(int argc, char **argv) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    char dir[] = "/tmp/vaskoro_bench_sfx_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    if (!al_init()) return 1;
    al_set_config_value(al_get_system_config(), "audio", "driver", "openal");
    if (!al_install_audio() || !al_init_acodec_addon() || !al_reserve_samples(RESERVED)) {
        std::fprintf(stderr, "bench_sfx: no audio through OpenAL's null driver\n");
        return 1;
    }
    set_log_level(LOG_ERR);
    asset_resolve_init("cache");
    client_config_init_defaults(&g_client_config);
    sfx_init();
    for (int i = 0; i < SFX_CACHE_MAX; i++) {
        const std::string rel = "sounds/s" + std::to_string(i) + ".wav";
        write_tone("assets/" + rel, i);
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
