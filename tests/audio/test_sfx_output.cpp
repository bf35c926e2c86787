// What the player hears of a sound effect: OpenAL Soft's wave driver writes
// the mix as float32 stereo to a file the test reads back. A full-scale
// tone made by the test plays at the player's volumes, panned by where its
// source stands; levels are compared as ratios, never as absolutes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "audio/sfx.h"
#include "audio_fixture.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "temp_workdir.h"

namespace {

constexpr int kRate = 44100;
constexpr double kToneSeconds = 0.25;
/* Audio after the tone's own length that must reach the file before it is
 * read: the mixer's and OpenAL's buffering, far above what either holds. */
constexpr double kTailSeconds = 0.75;
constexpr int kDeadlineMs = 30000;

struct Peaks {
    float left = 0, right = 0;
};

class SfxOutput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        /* one driver configuration per process: OpenAL reads it once */
        conf_dir = std::filesystem::temp_directory_path() / ("vaskoro-wave-" + std::to_string(getpid()));
        std::filesystem::create_directories(conf_dir);
        wave = (conf_dir / "mix.wav").string();
        std::ofstream(conf_dir / "alsoft.conf") << "[general]\nchannels=stereo\nsample-type=float32\nfrequency="
                                                << kRate << "\n[wave]\nfile=" << wave << "\n";
        setenv("ALSOFT_CONF", (conf_dir / "alsoft.conf").c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(conf_dir); }
    void SetUp() override {
        ASSERT_TRUE(al_init());
        asset_resolve_init("cache");
        client_config_init_defaults(&g_client_config);
        make_tone();
    }
    void TearDown() override {
        asset_resolve_shutdown();
        al_uninstall_system();
    }

    /* A full-scale sine made in memory, saved where sfx_play finds it (a
     * sample is an object of the installed audio add-on). */
    static void make_tone() {
        ASSERT_TRUE(audio_test::start_audio("wave", 4));
        const int n = static_cast<int>(kToneSeconds * kRate);
        float *buf = static_cast<float *>(al_malloc(sizeof(float) * n));
        for (int i = 0; i < n; i++) buf[i] = static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
        ALLEGRO_SAMPLE *tone = al_create_sample(buf, n, kRate, ALLEGRO_AUDIO_DEPTH_FLOAT32, ALLEGRO_CHANNEL_CONF_1, true);
        ASSERT_NE(tone, nullptr);
        std::filesystem::create_directories("assets/sounds");
        ASSERT_TRUE(al_save_sample("assets/sounds/tone.wav", tone));
        al_destroy_sample(tone);
        audio_test::stop_audio();
    }

    /* The loudest sample of each channel while play runs on a fresh
     * device, once the file holds the tone and its tail. */
    static Peaks measure(const std::function<void()> &play) {
        Peaks p;
        EXPECT_TRUE(audio_test::start_audio("wave", 4));
        sfx_init();
        const uintmax_t start = audio_test::file_size(wave);
        play();
        const uintmax_t want = start + static_cast<uintmax_t>((kToneSeconds + kTailSeconds) * kRate) * 2 * sizeof(float);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (audio_test::file_size(wave) < want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(audio_test::file_size(wave), want) << "the wave driver wrote too little in time";
        audio_test::stop_audio(); /* closes the file */
        const std::vector<float> frames = audio_test::read_float_wave(wave);
        EXPECT_GT(frames.size(), 2u);
        for (size_t i = 0; i + 1 < frames.size(); i += 2) {
            p.left = std::max(p.left, std::fabs(frames[i]));
            p.right = std::max(p.right, std::fabs(frames[i + 1]));
        }
        return p;
    }
    static void volumes(double master, double sfx) {
        g_client_config.master_volume = master;
        g_client_config.sfx_volume = sfx;
    }

    TempWorkdir wd;
    static inline std::filesystem::path conf_dir;
    static inline std::string wave;
};

TEST_F(SfxOutput, ThePlayersVolumesScaleTheToneAndItsSourceSidePansIt) {
    volumes(1.0, 1.0);
    const Peaks full = measure([] { sfx_play("sounds/tone.wav", 0.8f, 0); });
    volumes(0.5, 0.5);
    const Peaks quarter = measure([] { sfx_play("sounds/tone.wav", 0.8f, 0); });
    ASSERT_GT(full.left, 0.1f);
    EXPECT_NEAR(quarter.left / full.left, 0.25, 0.25 * 0.02);
    EXPECT_NEAR(quarter.right / full.right, 0.25, 0.25 * 0.02);

    volumes(1.0, 1.0);
    const Peaks right = measure([] { sfx_play_at("sounds/tone.wav", 0.8f, 130, 7, 100, 7, 1280); });
    EXPECT_GT(right.right, 0.1f);
    EXPECT_LT(right.left, right.right * 1e-3f) << "30 tiles right: the left channel stays silent";
    const Peaks left = measure([] { sfx_play_at("sounds/tone.wav", 0.8f, 70, 7, 100, 7, 1280); });
    EXPECT_GT(left.left, 0.1f);
    EXPECT_LT(left.right, left.left * 1e-3f);
}

TEST_F(SfxOutput, WithTheEffectsVolumeAtZeroNothingSoundsYetTheSampleIsCached) {
    volumes(1.0, 0.0);
    bool loaded = false;
    const Peaks p = measure([&] {
        sfx_play("sounds/tone.wav", 1.0f, 0);
        loaded = sfx_cache()->count == 1 && sfx_cache()->entries[0].sample != nullptr;
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(p.left, 0.0f);
    EXPECT_EQ(p.right, 0.0f);
}

} // namespace
