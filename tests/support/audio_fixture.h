/* What the audio tests share: Allegro's audio add-on through OpenAL Soft
 * with a chosen driver ("null" plays into nothing, "wave" writes the mix to
 * a file), short tones written as WAV files for the players to load, and a
 * reader of the wave driver's float output. OpenAL reads its driver and
 * configuration once per process, so set them before the first start. */
#ifndef VASKORO_TEST_AUDIO_FIXTURE_H
#define VASKORO_TEST_AUDIO_FIXTURE_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_stop.h"

namespace audio_test {

/* A mono 16-bit PCM WAV at path (directories made): seconds of a sine of
 * hz at amplitude amp (0..1). */
inline void write_tone_wav(const std::string &path, double seconds, double hz, double amp = 0.5, int rate = 22050) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    const uint32_t n = static_cast<uint32_t>(seconds * rate), data = n * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(data);
    for (uint32_t i = 0; i < n; i++)
        u16(static_cast<uint16_t>(static_cast<int16_t>(amp * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate))));
}

/* Allegro with its audio add-on on OpenAL Soft's driver (ALSOFT_DRIVERS),
 * the codecs and reserved sample voices. True when all of it started.
 * Allegro's OpenAL voice never frees its thread record when it stops: what
 * starting the voice allocates is not leak-checked (ours is). */
inline bool start_audio(const char *driver = "null", int reserved = 8) {
    setenv("ALSOFT_DRIVERS", driver, 1);
    if (!al_is_system_installed() && !al_init()) return false;
    al_set_config_value(al_get_system_config(), "audio", "driver", "openal");
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    const bool ok = al_install_audio() && al_init_acodec_addon() && al_reserve_samples(reserved);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return ok;
}

/* A stop in a test may take longer than a player's (sanitizers, a loaded
 * machine) before it counts as stuck. */
constexpr int kTestStopDeadlineMs = 10000;

/* Ends the sound the way the client's exit does (audio_stop: a voice
 * Allegro leaves stuck is abandoned past a deadline). An abandoned stop
 * ends this test's process here with the verdict so far as its status:
 * Allegro's uninstall, in the test or its exit handlers, would wait on the
 * same stuck voice. */
inline void stop_audio() {
    if (audio_stop(kTestStopDeadlineMs)) return;
    fprintf(stderr, "audio stop abandoned (Allegro's voice thread did not answer): the test ends here\n");
    n_audio_end_process(::testing::Test::HasFailure() ? 1 : 0);
}

/* Size in bytes of the file at path, 0 when absent. */
inline uintmax_t file_size(const std::string &path) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

/* The float frames of a wave file the wave driver wrote: its "data" chunk
 * read as interleaved 32-bit floats (the header's sizes are not trusted:
 * a file still being written says 0). */
inline std::vector<float> read_float_wave(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t len;
        std::memcpy(&len, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t start = at + 8, n = (bytes.size() - start) / 4;
            out.resize(n);
            std::memcpy(out.data(), bytes.data() + start, n * 4);
            return out;
        }
        at += 8 + len + (len & 1);
    }
    return out;
}

} // namespace audio_test

#endif
