/* What the stand-in synthesizer library (fake_fluidsynth.c) records of
 * the calls the Allegro-4 layer makes into it, read by the MIDI tests
 * through its exported fake_synth_record(). */
#ifndef VASKORO_TEST_MEDIA_FAKE_FLUIDSYNTH_H
#define VASKORO_TEST_MEDIA_FAKE_FLUIDSYNTH_H

#define FAKE_TEXT 512
#define FAKE_LOOPS 8

struct fake_synth_record {
    int settings_made, synths_made, players_made;
    int settings_deleted, synths_deleted, players_deleted;
    int players_stopped, players_played, resets;
    double sample_rate, gain;
    char timing_source[FAKE_TEXT];
    char soundfont[FAKE_TEXT];
    int sfloads, sfload_reset;
    char player_file[FAKE_TEXT];
    int loops[FAKE_LOOPS], nb_loops;
    int log_levels;  /* bit n: level n silenced */
    int log_with_fn; /* a call passed a function or data */
    /* Render calls and the last call's layout: written by the MIDI thread,
     * so read them with atomic loads. */
    int writes;
    int write_len, write_loff, write_lincr, write_roff, write_rincr;
};

/* The record, and its reset to zero (both exported by the library). */
typedef const struct fake_synth_record *(*FakeSynthRecordFn)(void);
typedef void (*FakeSynthResetFn)(void);

#endif
