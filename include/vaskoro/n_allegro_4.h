/* Vaskoro library: the Allegro-4-style programming interface (global
 * `screen`, `key`, `mouse_x`, integer colours, `blit`, `install_int_ex`, ...)
 * on Allegro 5, so programs written against it build and run unchanged.
 * The names are the older interface's own, as globals and functions (never
 * macros). Drawing and the display belong to the calling thread; allegro_init
 * starts an input thread and a timer thread and allegro_exit stops them.
 *
 * Colours are ints 0xAARRGGBB where an alpha byte of 0 means opaque: so
 * makecol(255, 0, 0) and makeacol(255, 0, 0, 0) are both opaque red, and
 * 0x01FF0000 is almost transparent red. Every bitmap's mask colour is
 * magenta, 0x00FF00FF. Failures of set-up, display, bitmap, font and audio
 * calls leave their text in allegro_error. */
#ifndef VASKORO_N_ALLEGRO_4_H
#define VASKORO_N_ALLEGRO_4_H

#include <stddef.h>
#include <stdint.h>

/* Entries of `key`: one per Allegro 5 key code (1..226). */
#define A4_KEY_COUNT 227
/* Bytes of allegro_error, terminator included. */
#define A4_ERROR_SIZE 256

/* ---- types ---- */

/* A picture: w x h pixels. `line` is always NULL (rows are reached through
 * bmp_read_line / bmp_write_line); `priv` is the layer's own record. */
typedef struct BITMAP {
    int w;
    int h;
    unsigned char **line;
    void *priv;
} BITMAP;

/* A palette entry; palettes are accepted and ignored (the layer is 32-bit). */
typedef struct RGB {
    unsigned char r, g, b, filler;
} RGB;

/* 16.16 fixed point (angles: 256 to the full turn, as 256 << 16). */
typedef int32_t fixed;

/* A loaded font (the built-in one is `font`). */
typedef struct FONT FONT;

/* ---- globals ---- */

/* The off-screen bitmap that stands for the display: created by
 * set_gfx_mode, NULL before and after the display goes. Drawing on it shows
 * at once, except in GL mode (cards 6 to 8, or gfx_status(1234, 1)), where it
 * shows at allegro_gl_flip. */
extern BITMAP *screen;
/* Allegro 5's built-in font, made by allegro_init (NULL when that failed). */
extern FONT *font;
/* key[code] is 1 while the key with that Allegro 5 key code is held. Written
 * by the input thread (relaxed atomic stores): a reader on another thread
 * should load entries with __atomic_load_n to stay free of data races. */
extern volatile char key[A4_KEY_COUNT];
/* Declared for source compatibility; nothing sets it, it stays 0. */
extern volatile int key_shifts;
/* Mouse position in `screen` pixels, wheel position, and buttons held (bit 0
 * button 1, bit 1 button 2, bit 2 button 3); written by the input thread
 * like `key`. */
extern volatile int mouse_x;
extern volatile int mouse_y;
extern volatile int mouse_z;
extern volatile int mouse_b;
/* Text of the last set-up, display, bitmap, font or audio failure. */
extern char allegro_error[A4_ERROR_SIZE];

/* ---- set-up and display ---- */

/* Installs Allegro 5 and its primitives, image, font and TTF add-ons, starts
 * the input and timer threads and makes `font`. 0, also when already done;
 * -1 with allegro_error set ("al_init failed", "could not create the input
 * queue"). allegro_exit is registered with atexit. */
int allegro_init(void);
/* Undoes allegro_init: joins both threads, closes the display and `screen`,
 * frees `font` and the queues. Nothing when not initialised; allegro_init
 * works again afterwards. Allegro 5 itself stays installed. */
void allegro_exit(void);
/* Opens a w x h `screen` on a display (initialising the layer when needed):
 * cards 1, 4 and 7 a full-screen window, any other card a window; cards 6, 7
 * and 8 GL mode. The screen is scaled to fit the display, centred between
 * black bars. Card -1 only closes the display and `screen`. 0, or -1 with
 * allegro_error set ("could not create a %dx%d display", "could not create
 * the screen bitmap") and no display. v_w and v_h are ignored. */
int set_gfx_mode(int card, int w, int h, int v_w, int v_h);
/* set_gfx_mode, then `screen` cleared to (r, g, b) (components 0..1 when
 * none is above 1, else 0..255) and shown. 1, or 0 after reporting the
 * failure through allegro_message. depth is always 32, a is unused. */
int gfx_mode(int mode, int w, int h, int v_w, int v_h, int depth, double r, double g, double b, double a);
/* Action 1234 sets GL mode to (value == 1); any action returns the GL-mode
 * flag (0 or 1). */
int gfx_status(int action, int value);
/* Shows `screen` when GL mode is on or `screen` was drawn on since it was
 * last shown; nothing without a display. */
void allegro_gl_flip(void);
/* The display's title (nothing without a display or name). */
void set_window_title(const char *name);
/* proc (may be NULL) is called on the input thread when the window's close
 * button is pressed. Always 0. */
int set_close_button_callback(void (*proc)(void));
/* The layer always works in 32-bit ARGB; another depth is logged at DEBUG. */
void set_color_depth(int depth);
/* No effect (text is UTF-8). */
void set_uformat(int type);
/* strcasecmp of the C library; NULL sorts before any text. */
int ustricmp(const char *s1, const char *s2);
/* No effect; 0. */
int install_allegro_gl(void);
void allegro_gl_set_allegro_mode(void);
void allegro_gl_unset_allegro_mode(void);
/* Formats into 4,096 bytes (cut on a whole UTF-8 character) and writes the
 * text and a newline to standard error; with a display, `screen` and `font`
 * it also shows the text in a box on `screen` (lines wider than the screen
 * broken by width, at most 128) until a key or a click, then restores
 * `screen`. */
void allegro_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- colours ---- */

/* (r & 255) << 16 | (g & 255) << 8 | (b & 255): alpha byte 0, opaque. */
int makecol(int r, int g, int b);
int makecol32(int r, int g, int b);
/* The same with (a & 255) << 24; a of 0 is therefore opaque too. */
int makeacol(int r, int g, int b, int a);
int makeacol32(int r, int g, int b, int a);
/* Bits 16-23, 8-15 and 0-7. */
int getr(int c);
int getg(int c);
int getb(int c);
/* 255 for an alpha byte of 0, else the alpha byte. */
int geta(int c);
/* Always 32. */
int get_color_depth(void);
int bitmap_color_depth(BITMAP *bmp);
/* Always 0x00FF00FF (magenta). */
int bitmap_mask_color(BITMAP *bmp);
/* Always 0. */
int is_memory_bitmap(BITMAP *bmp);

/* ---- bitmaps ---- */

/* A w x h bitmap cleared to opaque black, freed with destroy_bitmap; NULL
 * for w or h not above 0, or with allegro_error "could not create a %dx%d
 * bitmap". The other two are the same. */
BITMAP *create_bitmap(int w, int h);
BITMAP *create_video_bitmap(int w, int h);
BITMAP *create_bitmap_ex(int depth, int w, int h);
/* Frees bmp (nothing for NULL); destroying `screen` sets it NULL. */
void destroy_bitmap(BITMAP *bmp);
/* Loads a picture, the path resolved as for a case-insensitive system
 * ("Data\\Hero.PNG" opens data/hero.png); the caller frees it. NULL with
 * allegro_error "could not load <resolved path>". pal is ignored. */
BITMAP *load_bitmap(const char *filename, RGB *pal);
/* Saves bmp, the format by the file's extension; 0 or -1. pal is ignored. */
int save_bitmap(const char *filename, BITMAP *bmp, const RGB *pal);
/* Fills bmp with the colour / with opaque black. */
void clear_to_color(BITMAP *bmp, int color);
void clear(BITMAP *bmp);
void clear_bitmap(BITMAP *bmp);

/* ---- blits and sprites (masked forms leave magenta pixels out) ---- */

void blit(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h);
void masked_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h);
void stretch_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
void masked_stretch_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                         int dh);
void draw_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_h_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_v_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void draw_sprite_vh_flip(BITMAP *bmp, BITMAP *sprite, int x, int y);
void stretch_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int w, int h);
/* With set_alpha_blender the sprite's own alpha decides; otherwise the
 * masked sprite at the translucency of set_trans_blender. */
void draw_trans_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y);
/* Masked and rotated (256 << 16 to the full turn, clockwise) about the
 * sprite's centre, placed at (x + w / 2, y + h / 2) (times scale). */
void rotate_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle);
void rotate_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle, fixed scale);
/* The sprite point (cx, cy) placed at (x, y) and turned about. */
void pivot_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle);
void pivot_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle, fixed scale);

/* ---- drawing modes ---- */

/* Mode 5 is translucent drawing, any other solid; pattern and anchors are
 * ignored. */
void drawing_mode(int mode, BITMAP *pattern, int x_anchor, int y_anchor);
void solid_mode(void);
/* Translucency a (clamped to 0..255) for translucent drawing; r, g, b are
 * unused. Turns the alpha blender off. */
void set_trans_blender(int r, int g, int b, int a);
/* Translucent drawing takes each colour's (and sprite's) own alpha. */
void set_alpha_blender(void);

/* ---- pixels and rows ---- */

/* Out-of-range coordinates and NULL bitmaps are ignored. */
void putpixel(BITMAP *bmp, int x, int y, int color);
/* The pixel as 0xAARRGGBB with an opaque alpha byte read back as 0 (as
 * makecol gives it); -1 outside the bitmap or when it cannot be read. */
int getpixel(BITMAP *bmp, int x, int y);
/* Address of row y of 32-bit ARGB pixels, valid until the bitmap is next
 * drawn with or on; 0 when out of range or not readable. */
uintptr_t bmp_write_line(BITMAP *bmp, int y);
uintptr_t bmp_read_line(BITMAP *bmp, int y);
/* No effect. */
void bmp_unwrite_line(BITMAP *bmp);
void bmp_select(BITMAP *bmp);

/* ---- primitives (inclusive pixel coordinates, one pixel wide outlines) ---- */

void line(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void hline(BITMAP *bmp, int x1, int y, int x2, int color);
void vline(BITMAP *bmp, int x, int y1, int y2, int color);
void rect(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color);
void triangle(BITMAP *bmp, int x1, int y1, int x2, int y2, int x3, int y3, int color);
void circle(BITMAP *bmp, int x, int y, int r, int color);
void circlefill(BITMAP *bmp, int x, int y, int r, int color);
void ellipse(BITMAP *bmp, int x, int y, int rx, int ry, int color);
void ellipsefill(BITMAP *bmp, int x, int y, int rx, int ry, int color);

/* ---- text (UTF-8; f NULL means `font`; malformed characters show as U+FFFD) ---- */

/* Text at (x, y) left-aligned / centred on x / ending at x; color -1 is
 * white; bg -1 draws no background, any other bg fills the text's box. */
void textout_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
void textout_centre_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
void textout_right_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg);
/* The same with printf formatting into 1,024 bytes (longer text is cut on a
 * whole UTF-8 character). */
void textprintf_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
void textprintf_centre_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
void textprintf_right_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
/* Width of s / line height in pixels; 0 without a font or string. */
int text_length(const FONT *f, const char *s);
int text_height(const FONT *f);
/* A TrueType font at `points` (monochrome when smooth is 0), the path
 * resolved as for load_bitmap; freed with destroy_font. NULL with
 * allegro_error "could not load font %s". The _mem form also reads the file. */
FONT *load_ttf_font(const char *filename, int points, int smooth);
FONT *load_ttf_font_mem(const char *filename, int points, int smooth);
/* Frees f; never the global `font`. */
void destroy_font(FONT *f);

/* ---- keyboard ---- */

/* Installs Allegro 5's keyboard (initialising the layer when needed) and
 * feeds the input thread from it; 0 or -1. */
int install_keyboard(void);
/* 0; input arrives through the thread. */
int poll_keyboard(void);
/* 1 when the key buffer (64 entries, each (key code << 8) | character, the
 * character 0 above 255) holds an entry. */
int keypressed(void);
/* Waits for and removes the oldest key buffer entry; 0 when the layer is
 * not initialised. */
int readkey(void);
/* Empties the key buffer. */
void clear_keybuf(void);
/* A line editor over the key buffer: takes every queued entry; backspace
 * (key code 63) moves the cursor back and terminates there; characters 32 to
 * 126 are stored while fewer than max - 1 are in front of the cursor; others
 * are dropped. The cursor is first clamped into 0..max - 1. The number of
 * entries taken; 0 for a NULL pointer or max below 1. flags is unused. */
int a4_get_keyboard(char *keybuf, int *cur, int flags, int max);
/* Sets len bytes of str to c (nothing for NULL). */
void fill_str(char *str, int c, size_t len);

/* ---- mouse ---- */

/* Installs Allegro 5's mouse and feeds the input thread from it; 3 (the
 * buttons) or -1. */
int install_mouse(void);
/* 0. */
int poll_mouse(void);
/* Non-NULL shows the system cursor, NULL hides it (also for later
 * displays). */
void show_mouse(BITMAP *bmp);
/* Motion in `screen` pixels since the last call, then reset; either pointer
 * may be NULL. */
void get_mouse_mickeys(int *mx, int *my);
/* Moves the system cursor over `screen` pixel (x, y); nothing without a
 * display and a mouse. */
void position_mouse(int x, int y);

/* ---- timers ---- */

/* Initialises the layer when needed; 0 or -1. */
int install_timer(void);
/* Calls proc on the timer thread every speed / 1,193,181 s; a proc already
 * installed only changes its period. Up to 16 procedures; 0, or -1 for a
 * NULL proc, a speed below 1 or no free slot. Missed ticks are dropped, not
 * caught up. */
int install_int_ex(void (*proc)(void), long speed);
/* install_int_ex(proc, ms x 1193). */
int install_int(void (*proc)(void), int ms);
/* Stops calling proc. Called from any thread but the timer thread it returns
 * only once a pass that was calling procedures has finished, so proc is never
 * called after it returns and may then free what it uses. */
void remove_int(void (*proc)(void));
/* Sleeps ms milliseconds. */
void rest(unsigned int ms);

/* ---- sound: samples through Allegro 5's audio, MIDI through a synthesizer
 * library (libfluidsynth) opened at run time with a General MIDI soundfont
 * (VASKORO_SOUNDFONT, else the usual places); without either, MIDI is silent
 * and everything else works ---- */

/* A loaded sample and the voices started from it. */
typedef struct SAMPLE SAMPLE;
/* A MIDI tune: the path of its file, read by the synthesizer when played. */
typedef struct MIDI MIDI;

/* digi 0 installs nothing and returns 0. Otherwise initialises the layer
 * when needed and installs audio with 32 voices: 0 (also when already
 * installed), or -1 with allegro_error "could not start the audio" or "could
 * not reserve audio samples". midi and cfg_path are unused. */
int install_sound(int digi, int midi, const char *cfg_path);
/* Shuts MIDI down, stops every voice and uninstalls audio (also done by
 * allegro_exit). Samples loaded before stay valid records but play nothing;
 * free them with destroy_sample. The next play_midi starts the synthesizer
 * afresh once sound is installed again. */
void remove_sound(void);
/* The sample in filename (path resolved as for load_bitmap); the caller frees
 * it with destroy_sample. NULL when sound is not installed, or after logging
 * "could not load sample <resolved path>". */
SAMPLE *load_sample(const char *filename);
/* Starts a voice: vol 0..255 (times the digital volume), pan 0 left, 128
 * centre, 255 right, freq 1000 the recorded pitch, looped when loop is not 0.
 * The voice's slot 0..15 (taken in turn; the 17th voice stops the one it
 * replaces), or -1 without sound, sample or a free voice. */
int play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop);
/* Sets volume, pan, pitch and looping of every voice of spl still playing. */
void adjust_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop);
/* Stops every voice of spl, looped ones included. */
void stop_sample(const SAMPLE *spl);
/* Stops spl's voices and frees it (nothing for NULL). */
void destroy_sample(SAMPLE *spl);
/* A tune for play_midi (path resolved as for load_bitmap; the file must open
 * for reading); freed with destroy_midi. NULL after logging "could not open
 * MIDI file <resolved path>". */
MIDI *load_midi(const char *filename);
/* Plays midi from its start, for ever when loop is not 0, else once; NULL
 * stops what plays. The first call with a tune starts the synthesizer; when
 * that fails (notice logged once) MIDI stays silent. Always 0. */
int play_midi(MIDI *midi, int loop);
/* Stops the tune; silences it keeping its place; lets it sound again. */
void stop_midi(void);
void midi_pause(void);
void midi_resume(void);
/* Stops midi when it plays and frees it (nothing for NULL). */
void destroy_midi(MIDI *midi);
/* Digital (sample) and MIDI volumes 0..255: a negative value keeps that
 * volume, a larger one is clamped to 255. The MIDI volume applies at once. */
void set_volume(int digi_volume, int midi_volume);

/* ---- modal boxes and image menus: drawn on `screen`, they block the
 * caller until answered (keys and mouse through install_keyboard and
 * install_mouse, or the window's close button) and leave `screen`, the
 * drawing mode, GL mode and the cursor as they found them ---- */

/* One picture of an image menu, anchored at (x, y) of the menu's background:
 * h_align 0 left edge, 1 centre, 2 right edge; v_align 0 bottom edge, 1
 * centre, 2 top edge. */
typedef struct LEX_ITEM {
    BITMAP *image;  /* NULL when it could not be loaded */
    BITMAP *over;   /* the highlighted copy of image, or NULL */
    SAMPLE *sound;  /* played once when the item is chosen, or NULL */
    int x, y;
    int h_align, v_align;
} LEX_ITEM;

typedef struct LexMenu {
    BITMAP *bg;       /* stretched over the target; NULL: black */
    LEX_ITEM *items;
    int nb_items;
    int selected;     /* the highlighted item */
} LexMenu;

/* Three lines s1..s3 (NULL leaves a row empty) and the buttons b1 (NULL:
 * "OK") and b2 (NULL: none), with shortcut characters c1 and c2 (0: none;
 * either letter case). Enter chooses 1, Escape and a close request the last
 * button. The button chosen, 1 or 2. Without a display or font the lines go
 * to standard error and the result is 1. */
int alert(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2, int c1, int c2);
/* The menu of section `section` of the configuration file (path resolved as
 * for load_bitmap): "bg" and "item0", "item1", ... up to the first missing
 * number, each item's "x", "y", "h_align", "v_align", "image" and "sound" in
 * section "<section>.<item>". Pictures and sounds must lie inside the working
 * directory (others are refused with an ERR line and left out); items whose
 * picture cannot be loaded stay without one. Freed with lexMenuDestroy. NULL
 * for a NULL argument, or after logging "could not load menu file %s". */
LexMenu *lexLoadMenuFromFile(const char *file, const char *section);
/* Runs menu drawn into buf (stretched over `screen`): Up and Down move the
 * highlight (wrapping), the pointer highlights what it moves over, Enter,
 * keypad Enter, Space or a click choose (a click beats keys of the same
 * frame) and play the item's sound once; Escape or a close request give -1.
 * The index chosen; -1 also for a missing menu or buf or no items. */
int lexMenuRun(LexMenu *menu, BITMAP *buf);
/* Item's picture: the highlighted copy for state 1, else the plain one; it
 * stays the menu's. NULL for a missing menu or an index out of range. */
BITMAP *lexMenuGetBitmap(LexMenu *menu, int item, int state);
/* Frees the menu with its pictures and sounds (stopped first). Always NULL,
 * for `menu = lexMenuDestroy(menu);`. */
LexMenu *lexMenuDestroy(LexMenu *menu);

#endif
