/* The eight facings of the world model, one numbering everywhere: chunk and
 * map files, the entity wire record, the movement step and sprite strips.
 * North is -y, east is +x. */
#ifndef VASKORO_SHARED_DIRECTIONS_H
#define VASKORO_SHARED_DIRECTIONS_H

enum {
    DIR_N = 0,
    DIR_NE = 1,
    DIR_E = 2,
    DIR_SE = 3,
    DIR_S = 4,
    DIR_SW = 5,
    DIR_W = 6,
    DIR_NW = 7,
    DIR_COUNT = 8
};

/* Facing used when a file gives none or an unknown one. */
#define DIR_DEFAULT DIR_S

/* Names in files and sprite-strip suffixes, indexed by direction. */
inline constexpr const char *DIR_NAMES[DIR_COUNT] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};

/* Unit step per direction in world units. The diagonal is the float nearest
 * 0.707, not 1/sqrt(2): client and server must step identically, so this
 * value is part of the movement contract and must not be "corrected". */
inline constexpr float DIR_STEP_DIAG = 0.707f;
inline constexpr float DIR_STEP_DX[DIR_COUNT] = {0.0f,  DIR_STEP_DIAG,  1.0f,  DIR_STEP_DIAG,
                                                 0.0f, -DIR_STEP_DIAG, -1.0f, -DIR_STEP_DIAG};
inline constexpr float DIR_STEP_DY[DIR_COUNT] = {-1.0f, -DIR_STEP_DIAG, 0.0f, DIR_STEP_DIAG,
                                                 1.0f,  DIR_STEP_DIAG,  0.0f, -DIR_STEP_DIAG};

/* True for 0..7. */
inline constexpr bool dir_is_valid(int dir) { return dir >= DIR_N && dir <= DIR_NW; }

#endif
