/* A stand-in for the synthesizer library the Allegro-4 layer opens at run
 * time: the entry points it looks up, each recording how it was called
 * (settings, soundfont, player files, loop counts, log levels silenced,
 * render calls) for the MIDI tests to read through fake_synth_record().
 * Rendering writes 0.25 to every left sample and -0.25 to every right one,
 * so a test sees where each channel went. Built twice by the test build:
 * whole, and with FAKE_SYNTH_LACKS_WRITE_FLOAT lacking one required entry
 * point. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_fluidsynth.h"

static struct fake_synth_record rec;
static int handle_bytes;

const struct fake_synth_record *fake_synth_record(void) { return &rec; }

static void copy_text(char *dst, const char *src) { snprintf(dst, FAKE_TEXT, "%s", src ? src : "(null)"); }

void *new_fluid_settings(void) {
    rec.settings_made++;
    return &handle_bytes;
}

int fluid_settings_setnum(void *s, const char *name, double v) {
    if (strcmp(name, "synth.sample-rate") == 0) rec.sample_rate = v;
    if (strcmp(name, "synth.gain") == 0) rec.gain = v;
    return 0;
}

int fluid_settings_setstr(void *s, const char *name, const char *v) {
    if (strcmp(name, "player.timing-source") == 0) copy_text(rec.timing_source, v);
    return 0;
}

void *new_fluid_synth(void *settings) {
    rec.synths_made++;
    return &handle_bytes;
}

/* Like the real one: a negative result when the file does not open. */
int fluid_synth_sfload(void *synth, const char *file, int reset) {
    FILE *f = fopen(file, "rb");
    rec.sfloads++;
    rec.sfload_reset = reset;
    copy_text(rec.soundfont, file);
    if (!f) return -1;
    fclose(f);
    return 1;
}

void *new_fluid_player(void *synth) {
    rec.players_made++;
    return &handle_bytes;
}

int fluid_player_add(void *p, const char *file) {
    copy_text(rec.player_file, file);
    return 0;
}

int fluid_player_play(void *p) {
    rec.players_played++;
    return 0;
}

int fluid_player_stop(void *p) {
    rec.players_stopped++;
    return 0;
}

int fluid_player_set_loop(void *p, int loop) {
    if (rec.nb_loops < FAKE_LOOPS) rec.loops[rec.nb_loops++] = loop;
    return 0;
}

#ifndef FAKE_SYNTH_LACKS_WRITE_FLOAT
int fluid_synth_write_float(void *synth, int len, void *lout, int loff, int lincr, void *rout, int roff, int rincr) {
    float *l = (float *)lout, *r = (float *)rout;
    for (int i = 0; i < len; i++) {
        l[loff + i * lincr] = 0.25f;
        r[roff + i * rincr] = -0.25f;
    }
    __atomic_store_n(&rec.write_len, len, __ATOMIC_RELAXED);
    __atomic_store_n(&rec.write_loff, loff, __ATOMIC_RELAXED);
    __atomic_store_n(&rec.write_lincr, lincr, __ATOMIC_RELAXED);
    __atomic_store_n(&rec.write_roff, roff, __ATOMIC_RELAXED);
    __atomic_store_n(&rec.write_rincr, rincr, __ATOMIC_RELAXED);
    __atomic_add_fetch(&rec.writes, 1, __ATOMIC_SEQ_CST);
    return 0;
}
#endif

int fluid_synth_system_reset(void *synth) {
    rec.resets++;
    return 0;
}

void delete_fluid_player(void *p) { rec.players_deleted++; }
void delete_fluid_synth(void *s) { rec.synths_deleted++; }
void delete_fluid_settings(void *s) { rec.settings_deleted++; }

void *fluid_set_log_function(int level, void *fn, void *data) {
    if (level >= 0 && level < 31) rec.log_levels |= 1 << level;
    if (fn || data) rec.log_with_fn = 1;
    return NULL;
}

/* Forgets every call recorded so far. */
void fake_synth_reset(void) { memset(&rec, 0, sizeof(rec)); }
