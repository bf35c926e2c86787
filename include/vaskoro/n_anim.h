/* Vaskoro library: sprite-sheet animations for Allegro 5 programs. A library
 * holds a fixed number of numbered slots; each slot holds one animation (a
 * sheet whose frames lie left to right in one row, and a text descriptor of
 * their size, hot spots and durations). Any number of ANIM_DATA instances
 * refer to a slot, advance with elapsed time and draw their current frame.
 *
 * Descriptor (numbers separated by white space):
 *   211282                      check id
 *   w h last                    frame width, height, index of the last frame
 *   x y duration   (last + 1 lines)  hot spot and duration of each frame */
#ifndef VASKORO_N_ANIM_H
#define VASKORO_N_ANIM_H

#include <stddef.h>

#include <allegro5/allegro.h>

/* The first number of every descriptor. */
#define ANIM_CHECK_ID 211282

/* One frame: its hot spot (subtracted from the draw position) and how long
 * it shows, in the caller's time unit. */
typedef struct ANIM_FRAME {
    int x;
    int y;
    unsigned int duration;
} ANIM_FRAME;

/* One animation: frame n is the sheet region (n * w, 0, w, h). */
typedef struct ANIM_GFX {
    ANIM_FRAME *frames;  /* nb_frames entries, owned */
    ALLEGRO_BITMAP *bmp; /* the sheet, owned */
    unsigned int type;   /* always 0 */
    unsigned int w;
    unsigned int h;
    unsigned int nb_frames;
} ANIM_GFX;

/* A library of slots; a NULL entry is an empty slot. */
typedef struct ANIM_LIB {
    ANIM_GFX **gfxs;
    unsigned int nb_max_gfxs;
    char *name; /* owned */
} ANIM_LIB;

/* One playing instance, owned by the caller: the slot it shows, where it is
 * in that slot's animation, and two coordinates free for the caller. */
typedef struct ANIM_DATA {
    unsigned int id;
    unsigned int x;
    unsigned int y;
    unsigned int frame;
    unsigned int elapsed;
    ANIM_LIB *lib;
} ANIM_DATA;

/* A new library of size empty slots named name ("generic-name" for NULL),
 * freed with destroy_anim_lib. NULL for size 0 ("Invalid size (<1) for anim
 * lib creation") or when memory runs out ("Unable to allocate a gfx_lib of
 * size %d"). */
ANIM_LIB *create_anim_library(const char *name, unsigned int size);

/* Loads the sheet image file (Allegro's image loader, the path as given) and
 * the descriptor resfile into the empty slot pos: 1, or 0 with the slot left
 * empty and the failure logged at ERR (position out of range, slot taken,
 * descriptor unreadable or malformed, a frame count the descriptor cannot
 * hold, image not loadable). An occupied slot is refused and kept as it is.
 * The library owns what was loaded. */
int add_bmp_to_lib(ANIM_LIB *lib, unsigned int pos, char *file, char *resfile);

/* Empties slot id, freeing its sheet and frames: 1 (an empty slot too), 0
 * for a NULL lib or an id out of range. Instances pointing at the slot then
 * draw and advance nothing. */
int delete_bmp_from_lib(ANIM_LIB *lib, unsigned int id);

/* Frees every animation, the slots, the name and the library and sets *lib
 * to NULL: 1, or 0 when there is no library. */
int destroy_anim_lib(ANIM_LIB **lib);

/* Adds delta_t to the instance's time in its frame; once that time is above
 * the frame's duration the next frame starts (after the last, the first)
 * with its time at 0: at most one frame per call, the excess dropped. An
 * animation of one frame stays. 1, or 0 (nothing changed) without an
 * instance or library, for an id out of range, an empty slot or a frame past
 * the slot's frames (the slot was emptied or refilled with fewer frames). */
int update_anim(ANIM_DATA *data, unsigned int delta_t);

/* Draws the current frame at (x - hot spot x, y - hot spot y) on Allegro's
 * current target with its current blender: 1, or 0 (nothing drawn) in the
 * cases where update_anim gives 0. */
int draw_anim(ANIM_DATA *data, int x, int y);

/* Module-private, for the fuzz target: reads a whole descriptor held in
 * memory (len bytes of text, no terminator needed) into gfx's w, h,
 * nb_frames and a new frames array, as add_bmp_to_lib does without the
 * image; label names the file in log lines. 1, or 0 with the failure logged
 * and gfx->frames NULL. The caller frees gfx->frames with free(). */
int _anim_read_descriptor(const char *label, const char *text, size_t len, ANIM_GFX *gfx);

#endif
