/* The Allegro-4 layer's MIDI: the silent fallbacks, each with its notice
 * and start-up tried once until sound is installed again; the calls made
 * into a stand-in synthesizer library built by the test build (settings,
 * log levels, loop counts, the render layout); and Debian's libfluidsynth
 * with its TimGM6mb soundfont rendering a one-note file into the stream,
 * read through the tap on each filled fragment. Sound plays into OpenAL
 * Soft's null driver; every check waits for fragments to be filled. */
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "a4_sound_fixture.h"
#include "fake_fluidsynth.h"
#include "log_capture.h"
#include "smf_writer.h"
#include "vaskoro/n_module.h"

namespace {

const char *const NO_LIBRARY[] = {"libvaskoro-no-such-synth.so.9", nullptr};
const char *const FAKE[] = {A4_FAKE_SYNTH, nullptr};
const char *const LACKING[] = {A4_FAKE_SYNTH_LACKING, nullptr};
const char *const NO_SOUNDFONT[] = {"/nonexistent/vaskoro/none.sf2", nullptr};
/* A file the stand-in library accepts as a soundfont (made by the test). */
const char *const FAKE_SOUNDFONT[] = {"fake.sf2", nullptr};

const std::string NOTICE_NO_SOUNDFONT = "no General MIDI soundfont found (set VASKORO_SOUNDFONT), MIDI is silent";
const std::string NOTICE_NO_LIBRARY = "libfluidsynth not found, MIDI is silent";
const std::string NOTICE_LACKING = "libfluidsynth lacks an expected symbol, MIDI is silent";

/* A peak the real synthesizer's note must pass; below this a stopped note
 * is gone (-80 dBFS: the reverb's tail ends in a floor near 1e-8, never
 * exactly 0); frames in one second. */
constexpr float AUDIBLE = 0.01f;
constexpr float SILENT = 1e-4f;
constexpr int FRAMES_PER_SECOND = 44100;

/* What the tap saw: per fragment its peak and whether every sample was
 * exactly zero, and the last fragment whole. */
struct Tap {
    std::mutex mu;
    std::vector<float> peaks;
    std::vector<bool> zero;
    std::vector<float> last;
};
Tap g_tap;

void on_fragment(const float *frames, int count) {
    float peak = 0;
    bool zero = true;
    for (int i = 0; i < 2 * count; i++) {
        peak = std::max(peak, std::fabs(frames[i]));
        zero = zero && frames[i] == 0.0f;
    }
    std::lock_guard<std::mutex> g(g_tap.mu);
    g_tap.peaks.push_back(peak);
    g_tap.zero.push_back(zero);
    g_tap.last.assign(frames, frames + 2 * count);
}

size_t fragments() {
    std::lock_guard<std::mutex> g(g_tap.mu);
    return g_tap.peaks.size();
}

/* Waits until n more fragments than `from` were filled. */
bool wait_fragments(size_t from, size_t n) {
    return wait_until([&] { return fragments() >= from + n; }, 30000);
}

/* Fragment i's peak and zero flag. */
std::pair<float, bool> fragment(size_t i) {
    std::lock_guard<std::mutex> g(g_tap.mu);
    return {g_tap.peaks[i], g_tap.zero[i]};
}

std::vector<float> last_fragment() {
    std::lock_guard<std::mutex> g(g_tap.mu);
    return g_tap.last;
}

/* Waits for the first fragment filled after `from` for which pred holds;
 * its index, or -1 when none came in time. */
long wait_fragment_where(size_t from, const std::function<bool(float, bool)> &pred) {
    long found = -1;
    wait_until(
        [&] {
            const size_t n = fragments();
            for (size_t i = from; i < n && found < 0; i++) {
                const auto [peak, zero] = fragment(i);
                if (pred(peak, zero)) found = (long)i;
            }
            return found >= 0;
        },
        30000);
    return found;
}

class A4Midi : public a4_test::A4Sound {
  protected:
    void SetUp() override {
        unsetenv("VASKORO_SOUNDFONT");
#if defined(__SANITIZE_THREAD__)
        /* Debian's libfluidsynth loads soundfonts on an OpenMP thread team;
         * its runtime (libgomp) is not instrumented, so ThreadSanitizer
         * cannot see the team's barriers and reports races inside it. One
         * thread per team keeps the report to the layer's own threads. */
        setenv("OMP_NUM_THREADS", "1", 1);
#endif
        A4Sound::SetUp();
        TempWorkdir::write("fake.sf2", "not a soundfont, but it opens");
        TempWorkdir::write("tune.mid", smf::one_note(60, 4.0));
        _a4_midi_set_tap(on_fragment);
    }
    void TearDown() override {
        A4Sound::TearDown();
        _a4_midi_set_tap(nullptr);
        _a4_midi_set_library_names(nullptr);
        _a4_midi_set_soundfonts(nullptr);
        unsetenv("VASKORO_SOUNDFONT");
        n_module_close(&fake_);
    }
    /* The stand-in library, held open by the test so its record outlives
     * the layer closing it; the record starts empty. */
    const fake_synth_record *open_fake() {
        fake_ = n_module_open(A4_FAKE_SYNTH);
        EXPECT_NE(fake_, nullptr) << n_module_error();
        if (!fake_) return nullptr;
        auto rec = reinterpret_cast<FakeSynthRecordFn>(n_module_symbol(fake_, "fake_synth_record"));
        auto reset = reinterpret_cast<FakeSynthResetFn>(n_module_symbol(fake_, "fake_synth_reset"));
        EXPECT_TRUE(rec && reset);
        reset();
        return rec();
    }
    N_MODULE *fake_ = nullptr;
};

int writes(const fake_synth_record *r) { return __atomic_load_n(&r->writes, __ATOMIC_SEQ_CST); }

} // namespace

TEST_F(A4Midi, EachMissingPieceLeavesMidiSilentWithItsNotice) {
    const fake_synth_record *rec = open_fake();
    ASSERT_NE(rec, nullptr);
    struct Case {
        const char *name;
        const char *const *libraries; /* NULL: the standard names (Debian's libfluidsynth) */
        const char *const *soundfonts;
        const char *env;
        std::string notice;
    };
    const Case cases[] = {
        {"no soundfont anywhere", FAKE, NO_SOUNDFONT, nullptr, NOTICE_NO_SOUNDFONT},
        {"no library", NO_LIBRARY, FAKE_SOUNDFONT, nullptr, NOTICE_NO_LIBRARY},
        {"a library lacking an entry point", LACKING, FAKE_SOUNDFONT, nullptr, NOTICE_LACKING},
        {"VASKORO_SOUNDFONT names a missing file (stand-in library)", FAKE, FAKE_SOUNDFONT, "/nonexistent/gm.sf2",
         "could not load soundfont /nonexistent/gm.sf2, MIDI is silent"},
        {"VASKORO_SOUNDFONT names a missing file (libfluidsynth)", nullptr, FAKE_SOUNDFONT, "/nonexistent/gm.sf2",
         "could not load soundfont /nonexistent/gm.sf2, MIDI is silent"},
    };
    MIDI *tune = load_midi("tune.mid");
    ASSERT_NE(tune, nullptr);
    for (const Case &c : cases) {
        _a4_midi_set_library_names(c.libraries);
        _a4_midi_set_soundfonts(c.soundfonts);
        if (c.env)
            setenv("VASKORO_SOUNDFONT", c.env, 1);
        else
            unsetenv("VASKORO_SOUNDFONT");
        const fake_synth_record before = *rec;
        LogCapture log;
        EXPECT_EQ(play_midi(tune, 1), 0) << c.name;
        EXPECT_EQ(play_midi(tune, 0), 0) << c.name;
        EXPECT_EQ(log.count(c.notice), 1u) << c.name << ": tried once\n" << log.text();
        A4_MIDI_STATE st = _a4_midi_state();
        EXPECT_EQ(st.tried, 1) << c.name;
        EXPECT_EQ(st.ok, 0) << c.name;
        EXPECT_EQ(st.current, nullptr) << c.name;
        stop_midi();
        midi_pause();
        midi_resume();

        /* Installed again, start-up is tried again. */
        remove_sound();
        a4_test::end_if_audio_abandoned();
        ASSERT_EQ(a4_test::install_sound_quietly(), 0);
        EXPECT_EQ(play_midi(tune, 0), 0) << c.name;
        EXPECT_EQ(log.count(c.notice), 2u) << c.name << "\n" << log.text();

        if (c.libraries == FAKE && c.env) {
            /* Only the named file was offered: the standard list was not
             * tried after it failed. */
            EXPECT_EQ(rec->sfloads - before.sfloads, 2) << c.name;
            EXPECT_STREQ(rec->soundfont, c.env);
            EXPECT_EQ(rec->synths_deleted - before.synths_deleted, 2) << "what start-up made is let go";
        } else if (c.libraries == FAKE) {
            EXPECT_EQ(rec->settings_made, before.settings_made) << c.name << ": no synthesizer without a soundfont";
        }
        /* The next case starts from sound freshly installed. */
        remove_sound();
        a4_test::end_if_audio_abandoned();
        ASSERT_EQ(a4_test::install_sound_quietly(), 0);
    }
    destroy_midi(tune);

    /* Without sound installed nothing is tried. */
    _a4_midi_set_library_names(FAKE);
    _a4_midi_set_soundfonts(FAKE_SOUNDFONT);
    unsetenv("VASKORO_SOUNDFONT");
    remove_sound();
    a4_test::end_if_audio_abandoned();
    MIDI *again = load_midi("tune.mid");
    const int made = rec->settings_made;
    EXPECT_EQ(play_midi(again, 0), 0);
    EXPECT_EQ(rec->settings_made, made);
    EXPECT_EQ(_a4_midi_state().tried, 0);
    /* Sound installed afterwards: the tune asked for before plays. */
    ASSERT_EQ(a4_test::install_sound_quietly(), 0);
    EXPECT_EQ(play_midi(again, 0), 0);
    EXPECT_EQ(rec->settings_made, made + 1);
    EXPECT_EQ(_a4_midi_state().ok, 1);
    EXPECT_EQ(_a4_midi_state().current, again);
    destroy_midi(again);
}

TEST_F(A4Midi, TheSynthesizerIsSetUpAndDrivenAsDocumented) {
    const fake_synth_record *rec = open_fake();
    ASSERT_NE(rec, nullptr);
    _a4_midi_set_library_names(FAKE);
    _a4_midi_set_soundfonts(FAKE_SOUNDFONT);
    MIDI *tune = load_midi("tune.mid");
    ASSERT_NE(tune, nullptr);

    LogCapture log;
    EXPECT_EQ(play_midi(tune, 1), 0);
    A4_MIDI_STATE st = _a4_midi_state();
    ASSERT_EQ(st.ok, 1) << log.text();
    EXPECT_EQ(st.streaming, 1);
    EXPECT_EQ(st.current, tune);
    EXPECT_FLOAT_EQ(st.stream_gain, 1.0f);
    EXPECT_TRUE(log.has("MIDI through fluidsynth with soundfont fake.sf2")) << log.text();
    EXPECT_EQ(rec->log_levels, 1 << 2 | 1 << 3 | 1 << 4) << "warnings, information and debug silenced";
    EXPECT_EQ(rec->log_with_fn, 0);
    EXPECT_DOUBLE_EQ(rec->sample_rate, 44100.0);
    EXPECT_DOUBLE_EQ(rec->gain, 0.5);
    EXPECT_STREQ(rec->timing_source, "sample");
    EXPECT_STREQ(rec->soundfont, "fake.sf2");
    EXPECT_EQ(rec->sfload_reset, 1);
    EXPECT_STREQ(rec->player_file, "tune.mid");
    ASSERT_EQ(rec->nb_loops, 1);
    EXPECT_EQ(rec->loops[0], -1) << "looped for ever";
    EXPECT_EQ(rec->players_played, 1);

    /* Each fragment: 1,024 frames, left at even offsets, right at odd. */
    size_t from = fragments();
    ASSERT_TRUE(wait_fragments(from, 2));
    std::vector<float> f = last_fragment();
    ASSERT_EQ(f.size(), 2u * A4_MIDI_FRAMES);
    for (size_t i = 0; i < f.size(); i++) ASSERT_FLOAT_EQ(f[i], i % 2 ? -0.25f : 0.25f) << i;
    EXPECT_EQ(__atomic_load_n(&rec->write_len, __ATOMIC_RELAXED), A4_MIDI_FRAMES);
    EXPECT_EQ(__atomic_load_n(&rec->write_loff, __ATOMIC_RELAXED), 0);
    EXPECT_EQ(__atomic_load_n(&rec->write_lincr, __ATOMIC_RELAXED), 2);
    EXPECT_EQ(__atomic_load_n(&rec->write_roff, __ATOMIC_RELAXED), 1);
    EXPECT_EQ(__atomic_load_n(&rec->write_rincr, __ATOMIC_RELAXED), 2);

    /* The MIDI volume is the stream's gain; the digital volume stays. */
    set_volume(-1, 128);
    EXPECT_FLOAT_EQ(_a4_midi_state().stream_gain, 128.0f / 255.0f);
    EXPECT_EQ(a4_digi_volume, 255);
    set_volume(-1, 300);
    EXPECT_FLOAT_EQ(_a4_midi_state().stream_gain, 1.0f);

    /* Paused: silence, and the synthesizer is not asked (its player keeps
     * its place); resumed: its output again. */
    midi_pause();
    EXPECT_EQ(_a4_midi_state().paused, 1);
    from = fragments();
    ASSERT_TRUE(wait_fragments(from, 2));
    const int asked = writes(rec);
    from = fragments();
    ASSERT_TRUE(wait_fragments(from, 2));
    EXPECT_EQ(writes(rec), asked);
    EXPECT_TRUE(fragment(fragments() - 1).second) << "a paused fragment is exactly zero";
    midi_resume();
    from = fragments();
    ASSERT_TRUE(wait_fragments(from, 2));
    EXPECT_FLOAT_EQ(last_fragment()[0], 0.25f);

    /* Playing again stops and deletes the player first; looped once. */
    EXPECT_EQ(play_midi(tune, 0), 0);
    ASSERT_EQ(rec->nb_loops, 2);
    EXPECT_EQ(rec->loops[1], 1);
    EXPECT_EQ(rec->players_stopped, 1);
    EXPECT_EQ(rec->players_deleted, 1);
    EXPECT_GE(rec->resets, 1) << "all notes off";
    EXPECT_EQ(rec->settings_made, 1) << "started once";

    stop_midi();
    EXPECT_EQ(_a4_midi_state().current, nullptr);
    EXPECT_EQ(rec->players_deleted, 2);
    EXPECT_EQ(play_midi(tune, 1), 0);
    EXPECT_EQ(play_midi(nullptr, 0), 0);
    EXPECT_EQ(_a4_midi_state().current, nullptr);
    EXPECT_EQ(rec->players_deleted, 3);
    EXPECT_EQ(play_midi(tune, 1), 0);
    MIDI *other = load_midi("tune.mid");
    destroy_midi(other);
    EXPECT_EQ(_a4_midi_state().current, tune) << "destroying another tune leaves this one playing";
    destroy_midi(tune);
    EXPECT_EQ(_a4_midi_state().current, nullptr);
    EXPECT_EQ(rec->players_deleted, 4);

    /* Sound removed: everything let go; installed again, started afresh. */
    remove_sound();
    a4_test::end_if_audio_abandoned();
    EXPECT_EQ(rec->synths_deleted, 1);
    EXPECT_EQ(rec->settings_deleted, 1);
    EXPECT_EQ(_a4_midi_state().tried, 0);
    ASSERT_EQ(a4_test::install_sound_quietly(), 0);
    tune = load_midi("tune.mid");
    EXPECT_EQ(play_midi(tune, 0), 0);
    EXPECT_EQ(rec->settings_made, 2);
    EXPECT_EQ(_a4_midi_state().ok, 1);
    /* allegro_exit (in TearDown) shuts it down with the tune playing. */
    destroy_midi(tune);
}

TEST_F(A4Midi, LoadingChecksTheFileAndNothingPlaysBeforeStartUp) {
    LogCapture log;
    EXPECT_EQ(load_midi("Missing.MID"), nullptr);
    EXPECT_TRUE(log.has("could not open MIDI file Missing.MID")) << log.text();
    EXPECT_EQ(load_midi(nullptr), nullptr);
    TempWorkdir::write("Music/Theme.mid", smf::one_note(64, 0.5));
    MIDI *m = load_midi("music\\THEME.MID");
    EXPECT_NE(m, nullptr) << "found ignoring case, with a backslash";
    destroy_midi(m);
    destroy_midi(nullptr);

    /* Before start-up the fill step gives silence and nothing is set. */
    std::vector<float> buf(2 * A4_MIDI_FRAMES, 1.0f);
    _a4_midi_fill(buf.data());
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; }));
    const A4_MIDI_STATE st = _a4_midi_state();
    EXPECT_EQ(st.tried, 0);
    EXPECT_FLOAT_EQ(st.stream_gain, -1.0f);
    stop_midi();
    midi_pause();
    EXPECT_EQ(_a4_midi_state().paused, 0);
}

TEST_F(A4Midi, DebiansSynthesizerRendersANoteThatPausesResumesAndStops) {
    /* The standard library names and soundfont places: libfluidsynth3 and
     * timgm6mb-soundfont (scripts/install-deps). */
    /* an organ note held far longer than the test takes, however slowly a
     * loaded machine runs it: the resumed sound below is still the note
     * (a piano's had died away when the pause came late) */
    TempWorkdir::write("note.mid", smf::one_note(60, 120.0, 19));
    MIDI *tune = load_midi("note.mid");
    ASSERT_NE(tune, nullptr);
    LogCapture log;
    size_t from = fragments();
    EXPECT_EQ(play_midi(tune, 0), 0);
    ASSERT_EQ(_a4_midi_state().ok, 1) << log.text();
    for (const std::string &m : log.messages())
        if (m.rfind("MIDI through fluidsynth", 0) == 0) RecordProperty("synthesizer", m);

    /* Sound within the first second of audio. */
    const size_t second = FRAMES_PER_SECOND / A4_MIDI_FRAMES + 1;
    ASSERT_TRUE(wait_fragments(from, second));
    float peak = 0;
    for (size_t i = from; i < from + second; i++) peak = std::max(peak, fragment(i).first);
    EXPECT_GT(peak, AUDIBLE);

    /* Paused: exactly zero once the fill under way has ended. */
    midi_pause();
    from = fragments();
    ASSERT_TRUE(wait_fragments(from, 4));
    for (size_t i = from + 1; i < from + 4; i++) EXPECT_TRUE(fragment(i).second) << i;
    /* Resumed: the held note sounds again. */
    midi_resume();
    EXPECT_GE(wait_fragment_where(fragments(), [](float p, bool) { return p > AUDIBLE; }), 0);

    /* Each way of stopping ends the note: its reverb dies away to
     * silence. */
    const auto silent_after = [&](const char *how) {
        EXPECT_EQ(_a4_midi_state().current, nullptr) << how;
        EXPECT_GE(wait_fragment_where(fragments(), [](float p, bool) { return p < SILENT; }), 0) << how;
    };
    stop_midi();
    silent_after("stop_midi");
    play_midi(tune, 1);
    EXPECT_GE(wait_fragment_where(fragments(), [](float p, bool) { return p > AUDIBLE; }), 0);
    play_midi(nullptr, 0);
    silent_after("play_midi(NULL)");
    play_midi(tune, 1);
    EXPECT_GE(wait_fragment_where(fragments(), [](float p, bool) { return p > AUDIBLE; }), 0);
    destroy_midi(tune);
    silent_after("destroy_midi");
}
