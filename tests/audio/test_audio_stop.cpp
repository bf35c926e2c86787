// The end of the client's sound: a stop releases the effects, the music and
// the audio add-on; an uninstall that never returns (Allegro's OpenAL voice
// can lose the wake-up of its ended thread) is abandoned at the deadline
// with one warning, and no later stop waits on it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/audio_stop.h"
#include "audio/music.h"
#include "audio/sfx.h"
#include "audio_fixture.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

/* A stand-in for the stuck uninstall: blocks until the test lets it go. */
std::mutex g_gate_lock;
std::condition_variable g_gate_cv;
bool g_released = false, g_ended = false;
std::atomic<int> g_started{0};

void stuck_uninstall(void) {
    g_started++;
    std::unique_lock<std::mutex> g(g_gate_lock);
    g_gate_cv.wait(g, [] { return g_released; });
    g_ended = true;
    g_gate_cv.notify_all();
}

TEST(AudioStopTest, EndsTheEffectsTheMusicAndTheAddOn) {
    TempWorkdir wd;
    ASSERT_TRUE(audio_test::start_audio("null"));
    asset_resolve_init("cache");
    client_config_init_defaults(&g_client_config);
    audio_test::write_tone_wav("assets/sounds/tone.wav", 0.2, 440);
    audio_test::write_tone_wav("assets/musics/track.wav", 0.5, 220);
    sfx_init();
    music_init();
    sfx_play("sounds/tone.wav", 1, 0);
    music_play("musics/track.wav", 1);
    ASSERT_TRUE(music_is_playing());

    LogCapture log;
    EXPECT_TRUE(audio_stop());
    EXPECT_FALSE(al_is_audio_installed());
    EXPECT_EQ(sfx_cache()->initialized, 0);
    EXPECT_FALSE(music_is_playing());
    EXPECT_FALSE(n_audio_stop_abandoned());
    EXPECT_FALSE(log.contains("audio: shutdown did not finish"));
    EXPECT_TRUE(audio_stop()) << "a second stop finds nothing to do";
    asset_resolve_shutdown();
    al_uninstall_system();
}

TEST(AudioStopTest, AnUninstallThatNeverReturnsIsAbandonedOnceAtTheDeadline) {
    n_audio_stop_set_uninstall(stuck_uninstall);
    LogCapture log;
    EXPECT_FALSE(audio_stop(50));
    EXPECT_TRUE(n_audio_stop_abandoned());
    EXPECT_FALSE(audio_stop(50)) << "an abandoned stop is not tried again";
    EXPECT_EQ(g_started.load(), 1) << "no second thread waits on the stuck voice";
    EXPECT_EQ(log.count("audio: shutdown did not finish in 50 ms (a voice thread did not answer); exiting without "
                        "waiting"),
              1u)
        << "warned once";

    /* let the stand-in go and see it end, so no thread outlives the test */
    std::unique_lock<std::mutex> g(g_gate_lock);
    g_released = true;
    g_gate_cv.notify_all();
    g_gate_cv.wait(g, [] { return g_ended; });
    n_audio_stop_set_uninstall(nullptr);
}

/* The end of a process whose stop was abandoned waits for no stream lock a
 * stuck thread holds: a thread here holds standard output's lock for good,
 * and the process still ends with the status it was given. */
TEST(AudioStopDeathTest, TheEndWaitsForNoStreamAnotherThreadHolds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> held{false};
            std::thread([&held] {
                flockfile(stdout);
                held.store(true);
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }).detach();
            while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            n_audio_end_process(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
