/* The Allegro-4 layer's inner records and steps, shared by its source files
 * (core and display, drawing, text, input, timers, samples, MIDI, modal
 * boxes, image menus) and by its tests: the bitmap record, the display
 * state, presentation, the primitive batch, the input queue, the timer
 * slots, the sound state, and the seams tests drive (the timer clock,
 * counters of frames, passes and thread starts, the synthesizer's library
 * names and soundfonts, a tap on MIDI fragments, a hook on each pass of a
 * modal box). Not part of the public API. */
#ifndef VASKORO_A4_PRIVATE_H
#define VASKORO_A4_PRIVATE_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "vaskoro/n_allegro_4.h"

/* Entries of the key buffer, timer slots, vertices of the primitive batch. */
#define A4_KEYBUF_SIZE 64
#define A4_TIMER_SLOTS 16
#define A4_BATCH_SIZE 6144
/* Allegro 4 timer ticks per second (install_int_ex's speed unit). */
#define A4_TIMER_HZ 1193181.0
/* Allegro 5 key code of backspace. */
#define A4_KEY_BACKSPACE 63
/* Drawing modes (drawing_mode's numbers). */
#define A4_DRAW_SOLID 0
#define A4_DRAW_TRANS 5
/* Blend kinds of a primitive colour: plain copy, translucent colour,
 * translucent black (darkens toward black). */
#define A4_BLEND_COPY 0
#define A4_BLEND_ALPHA 1
#define A4_BLEND_DARKEN 2
/* The mask colour. */
#define A4_MASK_COLOR 0x00FF00FF

/* What BITMAP.priv points at. */
struct A4_BMP {
    ALLEGRO_BITMAP *bmp;          /* 32-bit with alpha */
    ALLEGRO_BITMAP *masked;       /* copy with magenta turned transparent; made on first masked use */
    int masked_dirty;             /* bmp was drawn on since `masked` was made */
    ALLEGRO_LOCKED_REGION *lock;  /* ARGB-8888 read-write while pixels are accessed, else NULL */
    int is_screen;                /* 1 only for `screen` */
};

struct FONT {
    ALLEGRO_FONT *f;
};

/* One timer slot; free while proc is NULL. */
struct A4_TIMER {
    void (*proc)(void);
    double period; /* seconds */
    double next;   /* due time on the timer clock, seconds */
};

/* ---- core and display state (n_allegro_4.cpp) ---- */

extern int a4_inited;
extern ALLEGRO_DISPLAY *a4_display;
/* 1: drawing on `screen` waits for allegro_gl_flip to be shown. */
extern int a4_gl_mode;
/* `screen` was drawn on since it was last shown. */
extern int a4_screen_dirty;
/* The system cursor is to be shown (0 at start). */
extern int a4_cursor_shown;
/* Called by the input thread on a close request; set on the caller's. */
extern std::atomic<void (*)(void)> a4_close_cb;
/* Display pixels per `screen` pixel and where the scaled image sits: written
 * by set_gfx_mode, read by the input thread. */
extern std::atomic<float> a4_scale;
extern std::atomic<float> a4_off_x;
extern std::atomic<float> a4_off_y;
/* Shuts sound and MIDI down from allegro_exit; set by the sound part once
 * it is installed, NULL otherwise. */
extern void (*a4_sound_shutdown)(void);

/* Writes allegro_error (printf-style). */
void _a4_set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The path with backslashes as '/', each component that does not exist
 * replaced by a directory entry equal to it ignoring case; a new string the
 * caller frees with free. NULL for a NULL path or no memory. */
char *_a4_resolve(const char *path);
/* Draws `screen` scaled onto the display between black bars and flips it;
 * nothing without a display and `screen`. */
void _a4_present(void);
/* The end of every drawing operation on target: shows `screen` at once
 * unless GL mode is on. */
void _a4_done(BITMAP *target);
/* Destroys `screen` and the display (its events leave the input queue). */
void _a4_destroy_display(void);
/* Frames shown since the program started (each _a4_present). */
unsigned long _a4_frames_presented(void);

/* ---- drawing (n_allegro_4_draw.cpp) ---- */

extern int a4_draw_mode;
extern int a4_alpha_blender;
extern int a4_trans_alpha;

/* The layer's record of bmp; NULL for NULL. */
A4_BMP *_a4_bmp(BITMAP *bmp);
/* Draws the pending primitives on their target and empties the batch. */
void _a4_batch_flush(void);
/* Vertices waiting in the batch. */
int _a4_batch_pending(void);
/* Makes bmp Allegro's target for drawing on it (batch flushed, bitmap
 * unlocked, marked drawn on). */
void _a4_target(BITMAP *bmp);
/* The Allegro bitmap to draw bmp from: itself, or its masked copy (made or
 * rebuilt as needed; bmp itself when the copy cannot be made). */
ALLEGRO_BITMAP *_a4_source(BITMAP *bmp, int masked);
/* Sets Allegro's blender for a blend kind. */
void _a4_set_blend(int kind);
/* Colour c by the layer's convention (alpha byte 0 = opaque). */
ALLEGRO_COLOR _a4_color(int c);
/* The 32-bit ARGB pixel of colour c: an alpha byte of 0 becomes 255. */
uint32_t _a4_pixel_from_color(int c);
/* The filled quad (x1, y1)-(x2, y2) in pixel corners through the batch, in
 * the current drawing mode, without presenting. */
void _a4_fill_quad(BITMAP *bmp, float x1, float y1, float x2, float y2, int color);

/* ---- input (n_allegro_4_input.cpp) ---- */

extern ALLEGRO_MUTEX *a4_input_mutex;
/* A close request came (relaxed atomic word, set by the input thread). */
extern volatile int a4_close_requested;
/* Button 1 went down at (a4_click_x, a4_click_y) in `screen` pixels; under
 * the input mutex. */
extern int a4_click_pending;
extern int a4_click_x;
extern int a4_click_y;

/* Creates the input mutex and queue; FALSE when either is missing. */
int _a4_input_open(void);
/* Starts the input thread (not started when it cannot be made). */
void _a4_input_start(void);
/* Joins the input thread. */
void _a4_input_stop(void);
/* Destroys the queue and the mutex. */
void _a4_input_close(void);
/* The queue the input thread reads (display, keyboard and mouse events; a
 * test registers its own event source here). NULL before allegro_init. */
ALLEGRO_EVENT_QUEUE *_a4_input_queue(void);
/* Clears `key` and `mouse_b`. */
void _a4_clear_input_words(void);

/* ---- timers (n_allegro_4_timer.cpp) ---- */

/* Creates the timer mutex and its condition; FALSE when either is missing. */
int _a4_timer_open(void);
void _a4_timer_start(void);
void _a4_timer_stop(void);
void _a4_timer_close(void);
/* Frees all 16 slots. */
void _a4_timer_clear(void);
/* The timer thread's clock in seconds: al_get_time unless a test sets
 * another; NULL restores it. */
typedef double (*A4_CLOCK_FN)(void);
void _a4_timer_set_clock(A4_CLOCK_FN fn);
/* Passes the timer thread has completed. */
unsigned long _a4_timer_passes(void);
/* A copy of slot i; FALSE for an index out of range or no timer state. */
int _a4_timer_slot(int i, A4_TIMER *out);
/* Times a remove_int waited for a pass that was calling procedures. */
unsigned long _a4_timer_remove_waits(void);

/* Input and timer threads started since the program started. */
unsigned long _a4_thread_starts(void);
void _a4_count_thread_start(void);

/* ---- input steps the modal boxes take (n_allegro_4_input.cpp) ---- */

/* The oldest key buffer entry into *out, without waiting; FALSE when the
 * buffer is empty or the layer is down. */
int _a4_keybuf_take(int *out);
/* The latched click into *x, *y and the latch cleared; FALSE with none. */
int _a4_click_take(int *x, int *y);
/* Drops a latched click. */
void _a4_click_clear(void);
/* Shows (1) or hides (0) the system cursor, also for later displays:
 * show_mouse's step. */
void _a4_show_cursor(int shown);

/* ---- sound (n_allegro_4_sound.cpp: samples; n_allegro_4_midi.cpp) ---- */

/* Voices remembered per sample; frames of one MIDI fragment. */
#define A4_SAMPLE_VOICES 16
#define A4_MIDI_FRAMES 1024

/* Audio is installed; digital and MIDI volumes 0..255. */
extern int a4_sound_ok;
extern int a4_digi_volume;
extern int a4_midi_volume;

/* What a sample's voice in slot `slot` is doing, read from its Allegro
 * sample instance. */
struct A4_VOICE_INFO {
    int playing;
    int looped;
    float gain, pan, speed;
};
/* FALSE when the slot holds no voice or Allegro has reused its instance. */
int _a4_sample_voice(const SAMPLE *spl, int slot, A4_VOICE_INFO *out);
/* Voices of spl whose slot is still marked in use. */
int _a4_sample_voices_used(const SAMPLE *spl);

/* Stops the MIDI thread, the tune, the stream and the synthesizer, closes
 * the library and forgets all of it, so the next play_midi starts afresh. */
void _a4_midi_shutdown(void);
/* The MIDI stream's gain (0..1), when a stream exists. */
void _a4_midi_set_gain(float gain);
/* One fragment of A4_MIDI_FRAMES stereo float frames (left, right
 * interleaved) into frames, under the MIDI mutex: the synthesizer's output,
 * or silence while paused or without a synthesizer. The MIDI thread's step;
 * a benchmark calls it without a stream. */
void _a4_midi_fill(float *frames);
/* Library names tried in order (a NULL-terminated list the caller keeps
 * alive), NULL for "libfluidsynth.so.3", ".so.2", ".so". */
void _a4_midi_set_library_names(const char *const *names);
/* Soundfonts looked for when VASKORO_SOUNDFONT is not set (NULL-terminated,
 * kept alive by the caller); NULL for the standard places. */
void _a4_midi_set_soundfonts(const char *const *paths);
/* 0: start-up makes no stream and no MIDI thread (the fragments come only
 * from _a4_midi_fill); 1, the default: both. */
void _a4_midi_set_streaming(int on);
/* Called on the MIDI thread with each filled fragment (frames stereo float
 * frames), NULL for none. */
typedef void (*A4_MIDI_TAP)(const float *frames, int count);
void _a4_midi_set_tap(A4_MIDI_TAP tap);
/* The synthesizer's state as a test sees it. */
struct A4_MIDI_STATE {
    int tried;          /* start-up was attempted */
    int ok;             /* the synthesizer works */
    int streaming;      /* a stream and the MIDI thread run */
    float stream_gain;  /* the stream's gain; -1 without one */
    const MIDI *current;
    int paused;
};
A4_MIDI_STATE _a4_midi_state(void);

/* ---- modal boxes (n_allegro_4_dialogs.cpp) and image menus
 * (n_allegro_4_menu.cpp) ---- */

/* Phases of a modal pass: waiting for the input that opened the box to end;
 * shown and waiting for an answer; waiting for the answering keys and
 * buttons to be let go. */
#define A4_MODAL_SETTLE 0
#define A4_MODAL_WAIT 1
#define A4_MODAL_RELEASE 2
/* Called on the box's own thread at the start of every pass (before the
 * input is read), with its phase; NULL for none. Tests feed input from it
 * and look at `screen` while the box is shown. */
typedef void (*A4_MODAL_HOOK)(int phase);
void _a4_modal_set_hook(A4_MODAL_HOOK hook);

/* What a modal box changes and gives back. */
struct A4_MODAL {
    BITMAP *saved;  /* `screen` as it was, or NULL */
    int gl_mode;
    int draw_mode;
    int cursor_shown;
    int closed;     /* a close request came while the box was up */
};
/* Keeps `screen` and the modes and forces GL mode on and solid drawing;
 * a close request made before the box opened is dropped. */
void _a4_modal_begin(A4_MODAL *m);
/* Draws `screen` back, shows it, restores the modes and the cursor. */
void _a4_modal_end(A4_MODAL *m);
/* The start of one pass: the hook with the phase. */
void _a4_modal_pass(int phase);
/* The pause between passes (0.01 s). */
void _a4_modal_rest(void);
/* Passes of phase, resting between them, until done() holds: TRUE; FALSE
 * as soon as a close request comes (checked first on every pass). */
int _a4_modal_wait(A4_MODAL *m, int phase, const std::function<bool()> &done);
/* Key `code` is held / the mouse buttons held, as the input thread wrote
 * them. */
inline int _a4_key_held(int code) { return __atomic_load_n(&key[code], __ATOMIC_RELAXED); }
inline int _a4_mouse_buttons(void) { return __atomic_load_n(&mouse_b, __ATOMIC_RELAXED); }
/* Whether a close request came while the box was up (taken from the input
 * thread's flag, so it ends this box and no later one). */
int _a4_modal_closed(A4_MODAL *m);
/* Shows text in the message box (allegro_message with a display). */
void _a4_message_box(const char *text);
/* text as the message box shows it: split at newlines (a final one adds no
 * line), each line broken into pieces of at most 1,023 bytes no wider than
 * max_w pixels in `font`, on whole UTF-8 characters (at least one each), at
 * most 128 lines. Malformed characters become U+FFFD first. */
std::vector<std::string> _a4_message_lines(const char *text, int max_w);
/* The menu of `section` read from the len bytes of text; media 0 skips
 * loading pictures and sounds (the fuzz target's entry). NULL for a NULL
 * section. */
LexMenu *_a4_menu_parse(const char *text, size_t len, const char *section, int media);
/* Item i's rectangle in buf pixels (x, y, w, h), as lexMenuRun draws and
 * hits it; FALSE for an index out of range. */
int _a4_menu_item_rect(const LexMenu *menu, int i, const BITMAP *buf, double out[4]);

#endif
