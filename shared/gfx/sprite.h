/* Sprite strips: for each of the 8 facings one PNG holding every frame of an
 * animation side by side, and a text descriptor with the frame size, frame
 * count and each frame's hotspot, draw offset and delay. Loads one
 * direction or a whole set into an AnimSet of per-frame sub-bitmaps. The
 * client's rendering takes part through a pack hook (atlas packing) and a
 * loaded hook (sRGB upload). One thread: the one that owns the display. */
#ifndef VASKORO_SHARED_GFX_SPRITE_H
#define VASKORO_SHARED_GFX_SPRITE_H

#include <allegro5/allegro.h>

#include <stddef.h>

#include "directions.h"

/* File-name suffixes by direction: the shared facing names. */
inline constexpr const char *const (&DIR_SUFFIXES)[DIR_COUNT] = DIR_NAMES;

#define SPRITE_MAX_FRAMES 50       /* frames per direction */
#define SPRITE_STRIP_MAGIC 211282  /* first number of every descriptor */
#define SPRITE_PATH_MAX 512        /* "%s/%s_%s.txt" and ".png" paths */
#define SPRITE_DESC_FILE_MAX 65536 /* larger descriptors are refused */

/* One frame. */
typedef struct Sprite {
    ALLEGRO_BITMAP *bmp; /* sub-bitmap of the direction's strip */
    int hot_x, hot_y;    /* hotspot within the frame, pixels */
    int draw_x, draw_y;  /* draw offset, pixels */
    int delay_ms;
    int exist; /* 1 when loaded */
} Sprite;

/* One animation in 8 directions. Owns its strips and frame sub-bitmaps;
 * frames refer into their strip. */
typedef struct AnimSet {
    ALLEGRO_BITMAP *strip[DIR_COUNT];
    Sprite frames[DIR_COUNT][SPRITE_MAX_FRAMES];
    int num_frames[DIR_COUNT]; /* 0: direction not loaded */
} AnimSet;

/* Takes a freshly loaded strip and returns the bitmap to keep. NULL or the
 * same bitmap keeps the strip; a different one (which must show the strip
 * at its origin) becomes the strip and the passed one is the hook's to
 * dispose of. */
typedef ALLEGRO_BITMAP *(*SpriteStripPackFn)(ALLEGRO_BITMAP *strip);
/* Told of every kept strip, after packing and before frames are cut. */
typedef void (*SpriteStripLoadedFn)(ALLEGRO_BITMAP *strip);

/* Install the hooks; NULL removes. Cannot fail. */
void sprite_set_strip_pack_hook(SpriteStripPackFn fn);
void sprite_set_strip_loaded_hook(SpriteStripLoadedFn fn);

/* Loads direction dir (0..7) of set from a descriptor and a PNG strip. 1 on
 * success (strip, every frame and the count set); 0 on any failure (logged;
 * a missing PNG only at debug level), and then the direction holds nothing
 * and nothing it made is left allocated. */
int sprite_load_direction(AnimSet *set, int dir, const char *txt_path, const char *bmp_path);

/* Clears set (forgetting, not freeing, what it held: destroy it first when
 * reusing), then loads "<base_dir>/<prefix>_<suffix>.txt/.png" for the 8
 * directions in order. Returns how many loaded (0..8); 0 for NULL
 * arguments. */
int sprite_load_animset(AnimSet *set, const char *base_dir, const char *prefix);

/* Frees every frame and strip and zeroes the counts. Ignores NULL; safe on a
 * cleared or already destroyed set. */
void sprite_destroy_animset(AnimSet *set);

/* Internal: the descriptor as read from its text. */
typedef struct SpriteFrameDesc {
    int hot_x, hot_y, draw_x, draw_y, delay_ms;
} SpriteFrameDesc;

typedef struct SpriteDescriptor {
    int frame_w, frame_h; /* each at least 1 */
    int num_frames;       /* 1..SPRITE_MAX_FRAMES */
    int frames_read;      /* frames whose five integers were all present */
    SpriteFrameDesc frames[SPRITE_MAX_FRAMES];
} SpriteDescriptor;

/* Internal: the descriptor reader the loader runs on the file's text, also
 * used by the fuzzer. TRUE when the header is sound (magic, a frame size of
 * at least 1 x 1, a frame count in 1..50); the frames are then read as far
 * as the text goes (frames_read). FALSE with the reason logged otherwise.
 * Integers outside the int range count as unreadable. source names the text
 * in log lines. */
int sprite_descriptor_from_text(const char *text, size_t len, const char *source, SpriteDescriptor *out);

#endif
