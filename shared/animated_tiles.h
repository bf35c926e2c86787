/* The animated ground tile table: which ground tile ids are drawn as a
 * looping frame strip instead of a still image, loaded once from
 * "tiles/animated_tiles.json" and looked up while drawing. Process-wide,
 * one thread. */
#ifndef VASKORO_SHARED_ANIMATED_TILES_H
#define VASKORO_SHARED_ANIMATED_TILES_H

#include <stddef.h>

#define ANIMATED_TILES_MAX 32          /* definitions kept */
#define ANIMATED_TILE_FRAMES_MAX 32    /* frame_count is 1..this */
#define ANIMATED_TILE_MIN_MS 10        /* shorter frames are lengthened */
#define ANIMATED_TILE_DEFAULT_MS 200
#define ANIMATED_TILES_FILE_MAX 65536  /* larger files count as missing */

typedef struct AnimatedTileDef {
    int tile_id;      /* the ground tile id it animates */
    char asset[256];  /* path of the frame strip */
    int frame_count;  /* 1..ANIMATED_TILE_FRAMES_MAX */
    int frame_ms;     /* at least ANIMATED_TILE_MIN_MS */
} AnimatedTileDef;

/* Empties the table, then loads the JSON array at path; returns the number
 * of definitions loaded, 0 for NULL, a missing, empty or too large file (at
 * debug level), a parse error or a root that is not an array (logged). */
int animated_tiles_load(const char *path);
/* The first definition for tile_id, or NULL. Valid until the next load. */
const AnimatedTileDef *animated_tile_get(int tile_id);
/* How many are loaded. */
int animated_tile_count(void);
/* The definition at 0..count-1, NULL otherwise. */
const AnimatedTileDef *animated_tile_get_by_index(int index);
/* Empties the table. */
void animated_tiles_free(void);

/* Internal: animated_tiles_load's step from file text (the table is emptied
 * first), used by the fuzzer and the tests; source names it in log lines. */
int animated_tiles_from_text(const char *text, size_t len, const char *source);

#endif
