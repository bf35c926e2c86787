// Music under OpenAL Soft's null driver, ticks driven by the test and the
// music record read back: the crossfade's timing and gains, requests during
// each fade state, the volume applied at once, the pending track that waits
// for its download, and paths the asset-path check refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/music.h"
#include "audio_fixture.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

// Names as the game asks for them, without the "assets/" prefix that SetUp adds when it writes the
// files.
const char *const kA = "musics/a.wav";
const char *const kB = "musics/b.wav";
const char *const kC = "musics/c.wav";

// Each test gets a started audio system, three short tones and known volumes and fade lengths.
// Fade time advances through music_tick's milliseconds, not the wall clock, so states can be
// checked at exact ticks.
class Music : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(audio_test::start_audio("null"));
        for (const char *p : {kA, kB, kC}) audio_test::write_tone_wav(std::string("assets/") + p, 0.5, 220);
        asset_resolve_init("cache");
        client_config_init_defaults(&g_client_config);
        // The track volume is the product of the two: 0.8 * 0.5 = 0.4, the value the crossfade
        // test expects.
        g_client_config.master_volume = 0.8;
        g_client_config.music_volume = 0.5;
        // At 100 ms a tick this makes 10 ticks of fade-out, 5 of silence and 10 of fade-in, 25 in
        // all; the tick counts in the tests below rest on it.
        fades(1000, 500, 1000);
        music_init();
    }
    void TearDown() override {
        audio_test::stop_audio();
        asset_resolve_shutdown();
        al_uninstall_system();
    }
    // Tests may call this after music_init: the lengths are taken from the configuration later,
    // which the test with zero fades relies on.
    static void fades(double out, double silence, double in) {
        g_client_config.music_fade_out_ms = out;
        g_client_config.music_fade_silence_ms = silence;
        g_client_config.music_fade_in_ms = in;
    }
    static const MusicRecord &mus() { return *music_record(); }
    static float gain(ALLEGRO_AUDIO_STREAM *s) { return al_get_audio_stream_gain(s); }

    // As a member it is built before SetUp writes the tones and destroyed after TearDown has
    // closed the audio.
    TempWorkdir wd;
};

TEST_F(Music, CrossfadeFadesOutPausesAndFadesInOnTheTicksItIsSetFor) {
    music_play(kA, 1);
    ASSERT_EQ(mus().state, MUSIC_PLAYING);
    const float v = mus().volume;
    EXPECT_FLOAT_EQ(v, 0.4f);
    EXPECT_FLOAT_EQ(gain(mus().stream), v);
    // Kept to compare addresses once the record has dropped it. Its gain is read at tick 5 only,
    // since the stream is gone from tick 10.
    ALLEGRO_AUDIO_STREAM *old = mus().stream;
    music_crossfade_to(kB);
    ASSERT_EQ(mus().state, MUSIC_FADING_OUT);
    // The next track is opened at the request, silent, and not when its fade-in begins.
    ALLEGRO_AUDIO_STREAM *next = mus().next_stream;
    ASSERT_NE(next, nullptr);
    EXPECT_FLOAT_EQ(gain(next), 0.0f);
    // Ticks 1 to 10 fade out, 11 to 15 are silent and 16 to 25 fade in. Tick 5 is 500 of 1000 ms,
    // so the old gain is half; tick 20 is 500 ms into the fade-in, so the new gain is half.
    for (int tick = 1; tick <= 25; tick++) {
        music_tick(100);
        SCOPED_TRACE("tick " + std::to_string(tick));
        if (tick == 5) {
            EXPECT_FLOAT_EQ(gain(old), 0.5f * v);
        }
        if (tick == 9) {
            EXPECT_EQ(mus().stream, old);
        }
        if (tick == 10) {
            EXPECT_EQ(mus().stream, nullptr) << "the old stream is gone";
            EXPECT_EQ(mus().state, MUSIC_SILENCE);
        }
        if (tick == 20) {
            EXPECT_FLOAT_EQ(gain(next), 0.5f * v);
        }
        // The current name stays the old track's until the fade-in completes, although its stream
        // was dropped at tick 10.
        if (tick == 24) {
            EXPECT_EQ(mus().state, MUSIC_FADING_IN);
            EXPECT_STREQ(music_get_current(), kA);
        }
    }
    EXPECT_EQ(mus().state, MUSIC_PLAYING);
    EXPECT_EQ(mus().stream, next);
    EXPECT_STREQ(music_get_current(), kB);
    EXPECT_STREQ(mus().next_path, "");
    EXPECT_FLOAT_EQ(gain(next), v);
    EXPECT_TRUE(music_is_playing());
}

// A length of zero would make elapsed/length a division by zero, so the gains are checked for NaN.
// Each tick moves on by one state at most: the 100 ms are not carried over to the next phase.
TEST_F(Music, WithoutFadesTheChangeCompletesOnTheThirdTickAndNoGainIsNaN) {
    fades(0, 0, 0);
    music_play(kA, 1);
    music_crossfade_to(kB);
    ALLEGRO_AUDIO_STREAM *next = mus().next_stream;
    const MusicState want[] = {MUSIC_SILENCE, MUSIC_FADING_IN, MUSIC_PLAYING};
    for (MusicState w : want) {
        music_tick(100);
        EXPECT_EQ(mus().state, w);
        EXPECT_FALSE(std::isnan(gain(next)));
        // The record holds no current stream between the end of the fade-out and the end of the
        // fade-in.
        if (mus().stream) {
            EXPECT_FALSE(std::isnan(gain(mus().stream)));
        }
    }
    EXPECT_STREQ(music_get_current(), kB);
    EXPECT_FLOAT_EQ(gain(next), mus().volume);
}

TEST_F(Music, RequestsDuringEachStateOfTheFade) {
    music_play(kA, 1);
    ALLEGRO_AUDIO_STREAM *a = mus().stream;
    music_crossfade_to(kA);
    EXPECT_EQ(mus().state, MUSIC_PLAYING) << "the playing track changes nothing";
    EXPECT_EQ(mus().stream, a);
    music_play(kA, 1);
    EXPECT_EQ(mus().stream, a);

    music_crossfade_to(kB);
    // Three ticks put the timer at 300 ms, so a repeated request that restarted the fade would
    // show as 0 below.
    for (int i = 0; i < 3; i++) music_tick(100);
    ALLEGRO_AUDIO_STREAM *b = mus().next_stream;
    music_crossfade_to(kB);
    EXPECT_EQ(mus().next_stream, b) << "the waiting track changes nothing";
    EXPECT_DOUBLE_EQ(mus().fade_timer, 300);
    /* during the fade-out a new track replaces the waiting one, the timer restarts */
    music_crossfade_to(kC);
    EXPECT_EQ(mus().state, MUSIC_FADING_OUT);
    EXPECT_STREQ(mus().next_path, kC);
    EXPECT_DOUBLE_EQ(mus().fade_timer, 0);
    // Only the waiting track was swapped; the one fading out keeps its stream.
    EXPECT_EQ(mus().stream, a);

    /* during silence the old track is gone: the new one plays at once */
    for (int i = 0; i < 11; i++) music_tick(100);
    // The timer restarted at 0, so ten of the eleven ticks finish the fade-out and the last is 100
    // ms into the 500 ms silence.
    ASSERT_EQ(mus().state, MUSIC_SILENCE);
    music_crossfade_to(kB);
    EXPECT_EQ(mus().state, MUSIC_PLAYING);
    EXPECT_STREQ(music_get_current(), kB);
    EXPECT_EQ(mus().next_stream, nullptr);
    EXPECT_FLOAT_EQ(gain(mus().stream), mus().volume);

    /* and during the fade-in too */
    music_crossfade_to(kA);
    // 1000 ms out and 500 ms of silence take 15 ticks; 17 ticks are therefore 200 ms into the
    // fade-in.
    for (int i = 0; i < 17; i++) music_tick(100);
    ASSERT_EQ(mus().state, MUSIC_FADING_IN);
    music_crossfade_to(kA);
    EXPECT_EQ(mus().state, MUSIC_FADING_IN) << "the track fading in changes nothing";
    music_crossfade_to(kC);
    EXPECT_EQ(mus().state, MUSIC_PLAYING);
    EXPECT_STREQ(music_get_current(), kC);
}

TEST_F(Music, VolumeChangesReachThePlayingTrackBeforeTheNextTick) {
    music_play(kA, 1);
    g_client_config.master_volume = 0.25;
    // 0.25 * 0.5 = 0.125 must reach the stream here, as no tick runs before the checks.
    sound_settings_apply_music();
    EXPECT_FLOAT_EQ(mus().volume, 0.125f);
    EXPECT_FLOAT_EQ(gain(mus().stream), 0.125f);
    EXPECT_FLOAT_EQ(sound_settings_get()->master_volume, 0.25f);
    music_set_volume(3.0f);
    EXPECT_FLOAT_EQ(gain(mus().stream), 1.0f) << "clamped to 1";
    /* during a fade the next step multiplies by the new volume */
    music_crossfade_to(kB);
    music_set_volume(0.5f);
    // One tick of 500 ms is half of the 1000 ms fade-out: 0.5 * the new volume 0.5 = 0.25.
    music_tick(500);
    EXPECT_FLOAT_EQ(gain(mus().stream), 0.25f);
}

TEST_F(Music, AMissingTrackWaitsForItsDownloadAndIsCrossfadedToOnTheTickItLands) {
    music_play(kA, 1);
    LogCapture log;
    const std::string line1 = "music: 'musics/later.wav' not available yet — keeping current, will crossfade when it arrives";
    music_crossfade_to("musics/later.wav");
    music_crossfade_to("musics/later.wav");
    EXPECT_EQ(log.count(line1), 1u);
    EXPECT_EQ(mus().state, MUSIC_PLAYING) << "the current track keeps playing";
    EXPECT_STREQ(music_get_current(), kA);
    EXPECT_STREQ(mus().pending_path, "musics/later.wav");
    // Taken after both requests, so the twenty ticks that follow must add nothing to it.
    const long misses = asset_resolve_miss_count();
    for (int i = 0; i < 20; i++) music_tick(100);
    EXPECT_EQ(asset_resolve_miss_count(), misses) << "ticks without new assets open nothing";
    EXPECT_EQ(mus().state, MUSIC_PLAYING);

    /* a second missing track replaces the first as the single pending one */
    music_crossfade_to("musics/later2.wav");
    EXPECT_STREQ(mus().pending_path, "musics/later2.wav");
    // The pending record also keeps how the track was asked for, so that its arrival starts a
    // crossfade here.
    EXPECT_EQ(mus().pending_crossfade, 1);

    /* a file lands in the cache: the crossfade starts on that tick */
    audio_test::write_tone_wav("cache/musics/later2.wav", 0.5, 330);
    // The file alone goes unnoticed; a tick looks again only after the generation has moved.
    asset_resolve_bump_generation();
    music_tick(100);
    EXPECT_EQ(mus().state, MUSIC_FADING_OUT);
    EXPECT_STREQ(mus().next_path, "musics/later2.wav");
    EXPECT_STREQ(mus().pending_path, "");
    EXPECT_TRUE(log.has("music: crossfade 'musics/a.wav' -> 'musics/later2.wav'"));

    /* played at once, a missing track waits the same way and then starts */
    music_stop();
    music_play("musics/menu.wav", 1);
    EXPECT_TRUE(log.has("music: 'musics/menu.wav' not available yet — will start when it arrives"));
    EXPECT_EQ(mus().state, MUSIC_IDLE);
    audio_test::write_tone_wav("cache/musics/menu.wav", 0.5, 440);
    asset_resolve_bump_generation();
    music_tick(100);
    EXPECT_EQ(mus().state, MUSIC_PLAYING);
    EXPECT_STREQ(music_get_current(), "musics/menu.wav");
}

TEST_F(Music, APathOutsideTheAssetsIsRefusedOnceAndNeverWaitedFor) {
    // The file exists, so a refusal comes from the path check and not from a missing file.
    audio_test::write_tone_wav("outside.wav", 0.5, 220);
    LogCapture log;
    // A climb at the start, an absolute path, and a climb behind a valid folder name.
    for (const char *bad : {"../outside.wav", "/etc/passwd", "musics/../../outside.wav"}) {
        music_play(bad, 1);
        music_play(bad, 1);
        music_crossfade_to(bad);
        EXPECT_EQ(mus().state, MUSIC_IDLE) << bad;
        EXPECT_STREQ(mus().pending_path, "") << bad;
    }
    // Three requests were made for each path, two plays and a crossfade, yet one line is logged.
    EXPECT_EQ(log.count("music: '../outside.wav' is not a safe asset path — never opened"), 1u);
    EXPECT_EQ(log.count("music: '/etc/passwd' is not a safe asset path — never opened"), 1u);
    /* the plain path of a safe name is still tried */
    audio_test::write_tone_wav("plain/track.wav", 0.5, 220);
    music_play("plain/track.wav", 0);
    EXPECT_EQ(mus().state, MUSIC_PLAYING);
}

TEST_F(Music, ShutdownStopsBothStreamsAndALaterInitStartsClean) {
    music_play(kA, 1);
    // Shutting down in mid-crossfade means both streams are open and must be released.
    music_crossfade_to(kB);
    music_shutdown();
    EXPECT_EQ(mus().stream, nullptr);
    EXPECT_EQ(mus().next_stream, nullptr);
    EXPECT_EQ(mus().initialized, 0);
    // The record stays readable after shutdown, and a play in that state leaves it idle.
    music_play(kA, 1);
    EXPECT_EQ(mus().state, MUSIC_IDLE) << "nothing plays before init";
    music_init();
    music_play(kA, 1);
    EXPECT_TRUE(music_is_playing());
}

} // namespace
