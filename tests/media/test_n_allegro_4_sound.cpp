/* The Allegro-4 layer's samples through OpenAL Soft's null driver: voices
 * read back from their Allegro sample instances (gain, pan, speed, play
 * mode), slots taken in turn, the 17th voice stopping the one it replaces,
 * adjust_sample skipping ended voices, stop_sample leaving none playing
 * (proved by every reserved voice being free again), the volumes, and sound
 * removed under live samples. */
#include <string>

#include "a4_sound_fixture.h"
#include "audio_fixture.h"
#include "log_capture.h"

namespace {

/* Allegro's voices the layer reserves. */
constexpr int RESERVED = 32;

class A4Samples : public a4_test::A4Sound {
  protected:
    void SetUp() override {
        A4Sound::SetUp();
        audio_test::write_tone_wav("sounds/long.wav", 2.0, 440.0);
        audio_test::write_tone_wav("sounds/short.wav", 0.02, 440.0);
    }
    /* Slot `slot`'s voice, which must be readable. */
    A4_VOICE_INFO voice(const SAMPLE *s, int slot) {
        A4_VOICE_INFO v{};
        EXPECT_TRUE(_a4_sample_voice(s, slot, &v)) << "slot " << slot;
        return v;
    }
};

class A4SoundOff : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        a4_test::use_null_audio();
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
    }
    void TearDown() override {
        a4_test::end_allegro();
    }
    TempWorkdir wd;
};

} // namespace

TEST_F(A4SoundOff, DigiZeroInstallsNothingAndASecondInstallIsHarmless) {
    audio_test::write_tone_wav("tone.wav", 0.1, 440.0);
    EXPECT_EQ(install_sound(0, 0, nullptr), 0);
    EXPECT_EQ(a4_sound_ok, 0);
    EXPECT_FALSE(al_is_audio_installed());
    EXPECT_EQ(load_sample("tone.wav"), nullptr);

    ASSERT_EQ(a4_test::install_sound_quietly(), 0) << allegro_error;
    EXPECT_EQ(install_sound(1, 0, nullptr), 0) << "installed twice";
    EXPECT_EQ(a4_sound_ok, 1);
    SAMPLE *s = load_sample("tone.wav");
    EXPECT_NE(s, nullptr);
    destroy_sample(s);
}

TEST_F(A4Samples, VoicesPlayAtTheGainPanAndSpeedTheirArgumentsGive) {
    SAMPLE *s = load_sample("sounds/long.wav");
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *name;
        int digi, vol, pan, freq, loop;
        float gain, pan_out, speed;
        int looped;
    };
    const Case cases[] = {
        {"full volume, centred, recorded pitch, once", 255, 255, 128, 1000, 0, 1.0f, 0.0f, 1.0f, 0},
        {"vol 128", 255, 128, 128, 1000, 0, 128.0f / 255.0f, 0.0f, 1.0f, 0},
        {"digital volume 128", 128, 255, 128, 1000, 0, 128.0f / 255.0f, 0.0f, 1.0f, 0},
        {"both halved", 128, 128, 128, 1000, 0, (128.0f / 255.0f) * (128.0f / 255.0f), 0.0f, 1.0f, 0},
        {"pan 0 is far left", 255, 255, 0, 1000, 0, 1.0f, -1.0f, 1.0f, 0},
        {"pan 255 is far right", 255, 255, 255, 1000, 0, 1.0f, 1.0f, 1.0f, 0},
        {"pan 64", 255, 255, 64, 1000, 0, 1.0f, -64.0f / 127.0f, 1.0f, 0},
        {"freq 500 is half speed", 255, 255, 128, 500, 0, 1.0f, 0.0f, 0.5f, 0},
        {"freq 2000, looped", 255, 255, 128, 2000, 1, 1.0f, 0.0f, 2.0f, 1},
    };
    for (const Case &c : cases) {
        set_volume(c.digi, -1);
        const int slot = play_sample(s, c.vol, c.pan, c.freq, c.loop);
        ASSERT_GE(slot, 0) << c.name;
        const A4_VOICE_INFO v = voice(s, slot);
        EXPECT_EQ(v.playing, 1) << c.name;
        EXPECT_FLOAT_EQ(v.gain, c.gain) << c.name;
        EXPECT_FLOAT_EQ(v.pan, c.pan_out) << c.name;
        EXPECT_FLOAT_EQ(v.speed, c.speed) << c.name;
        EXPECT_EQ(v.looped, c.looped) << c.name;
        stop_sample(s);
    }

    /* Volumes: a negative one is kept, a large one clamped. */
    set_volume(200, 100);
    set_volume(-1, -5);
    EXPECT_EQ(a4_digi_volume, 200);
    EXPECT_EQ(a4_midi_volume, 100);
    set_volume(300, 1000);
    EXPECT_EQ(a4_digi_volume, 255);
    EXPECT_EQ(a4_midi_volume, 255);

    EXPECT_EQ(play_sample(nullptr, 255, 128, 1000, 0), -1);
    destroy_sample(s);
}

TEST_F(A4Samples, SlotsGoInTurnAndTheSeventeenthVoiceStopsTheOneItReplaces) {
    SAMPLE *a = load_sample("sounds/long.wav");
    SAMPLE *b = load_sample("sounds/long.wav");
    SAMPLE *c = load_sample("sounds/long.wav");
    ASSERT_TRUE(a && b && c);
    for (int i = 0; i < A4_SAMPLE_VOICES; i++) ASSERT_EQ(play_sample(a, 255, 128, 1000, 1), i);
    /* The 17th takes slot 0 again; the looped voice that held it must not
     * play on unseen, beyond the reach of stop_sample. */
    EXPECT_EQ(play_sample(a, 200, 128, 1000, 1), 0);
    EXPECT_FLOAT_EQ(voice(a, 0).gain, 200.0f / 255.0f);
    EXPECT_EQ(_a4_sample_voices_used(a), A4_SAMPLE_VOICES);
    stop_sample(a);
    EXPECT_EQ(_a4_sample_voices_used(a), 0);
    /* Every reserved voice is free again: 16 + 16 voices of two other
     * samples all start, which a voice of `a` still playing would prevent. */
    for (int i = 0; i < A4_SAMPLE_VOICES; i++) {
        EXPECT_EQ(play_sample(b, 255, 128, 1000, 1), i);
        EXPECT_EQ(play_sample(c, 255, 128, 1000, 1), i);
    }
    static_assert(2 * A4_SAMPLE_VOICES == RESERVED, "two samples' voices fill the reservation");
    EXPECT_EQ(play_sample(a, 255, 128, 1000, 0), -1) << "no voice is left";
    destroy_sample(a);
    destroy_sample(b);
    destroy_sample(c);
}

TEST_F(A4Samples, AdjustChangesLiveVoicesAndSkipsEndedOnes) {
    SAMPLE *s = load_sample("sounds/short.wav");
    SAMPLE *t = load_sample("sounds/long.wav");
    ASSERT_TRUE(s && t);
    ASSERT_EQ(play_sample(s, 255, 128, 1000, 0), 0);
    /* The mixer plays the 20 ms voice out in real time. */
    ASSERT_TRUE(wait_until([&] {
        A4_VOICE_INFO v{};
        return _a4_sample_voice(s, 0, &v) && v.playing == 0;
    }));
    adjust_sample(s, 128, 0, 2000, 1);
    A4_VOICE_INFO ended = voice(s, 0);
    EXPECT_EQ(ended.playing, 0);
    EXPECT_FLOAT_EQ(ended.gain, 1.0f) << "an ended voice is left alone";
    EXPECT_FLOAT_EQ(ended.speed, 1.0f);
    EXPECT_EQ(ended.looped, 0) << "an ended voice is not started again";

    /* Its instance now plays another sample's voice, which the stale id
     * must not reach. */
    ASSERT_EQ(play_sample(t, 255, 128, 1000, 1), 0);
    adjust_sample(s, 128, 0, 2000, 1);
    EXPECT_FLOAT_EQ(voice(t, 0).gain, 1.0f);

    ASSERT_EQ(play_sample(s, 255, 128, 1000, 1), 1);
    ASSERT_EQ(play_sample(s, 255, 128, 1000, 1), 2);
    adjust_sample(s, 128, 0, 2000, 0);
    for (int slot : {1, 2}) {
        const A4_VOICE_INFO v = voice(s, slot);
        EXPECT_FLOAT_EQ(v.gain, 128.0f / 255.0f) << slot;
        EXPECT_FLOAT_EQ(v.pan, -1.0f) << slot;
        EXPECT_FLOAT_EQ(v.speed, 2.0f) << slot;
        EXPECT_EQ(v.looped, 0) << slot;
    }
    EXPECT_FLOAT_EQ(voice(t, 0).gain, 1.0f);
    adjust_sample(nullptr, 0, 0, 0, 0);
    destroy_sample(s);
    destroy_sample(t);
}

TEST_F(A4Samples, LoadingResolvesThePathAndReportsWhatIsMissing) {
    audio_test::write_tone_wav("Other/Tone.wav", 0.1, 440.0);
    SAMPLE *s = load_sample("other\\TONE.wav");
    EXPECT_NE(s, nullptr) << "found ignoring case, with a backslash";
    destroy_sample(s);
    LogCapture log;
    EXPECT_EQ(load_sample("sounds/none.wav"), nullptr);
    EXPECT_TRUE(log.has("could not load sample sounds/none.wav")) << log.text();
    EXPECT_EQ(load_sample(nullptr), nullptr);
}

TEST_F(A4Samples, RemovingSoundLeavesSamplesInertButFreeable) {
    SAMPLE *s = load_sample("sounds/long.wav");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(play_sample(s, 255, 128, 1000, 1), 0);
    remove_sound();
    a4_test::end_if_audio_abandoned();
    EXPECT_EQ(a4_sound_ok, 0);
    EXPECT_FALSE(al_is_audio_installed());
    EXPECT_EQ(a4_sound_shutdown, nullptr);
    EXPECT_EQ(load_sample("sounds/long.wav"), nullptr);
    EXPECT_EQ(play_sample(s, 255, 128, 1000, 0), -1);
    stop_sample(s);
    remove_sound(); /* twice: nothing */

    /* Installed again, a sample loaded before stays silent; a new one
     * plays. */
    ASSERT_EQ(a4_test::install_sound_quietly(), 0);
    EXPECT_EQ(play_sample(s, 255, 128, 1000, 0), -1);
    SAMPLE *t = load_sample("sounds/long.wav");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(play_sample(t, 255, 128, 1000, 1), 0);
    destroy_sample(s);
    /* allegro_exit removes sound with t alive; t is freed after it. */
    allegro_exit();
    EXPECT_EQ(a4_sound_ok, 0);
    destroy_sample(t);
}
