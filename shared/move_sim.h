/* The movement step client and server both run: one walking entity, one
 * step in one of eight directions, with wall collision, sliding, closed
 * corners, stepping onto segments and ground following. Single precision
 * throughout, so both sides reach the same bits. */
#ifndef VASKORO_SHARED_MOVE_SIM_H
#define VASKORO_SHARED_MOVE_SIM_H

#include "directions.h"
#include "map_chunk.h"

/* Step per direction 0 "n" .. 7 "nw", in world units: the shared table. */
inline constexpr const float (&move_sim_dir_dx)[DIR_COUNT] = DIR_STEP_DX;
inline constexpr const float (&move_sim_dir_dy)[DIR_COUNT] = DIR_STEP_DY;

/* Rates and tolerances of the step. */
#define MOVE_SIM_SLOPE_RATE 4.0f     /* height units per second on a slope */
#define MOVE_SIM_FALL_DROP 1.0f      /* ground further below the feet than this: falling */
#define MOVE_SIM_SLOPE_EPSILON 0.01f /* smaller differences snap */
#define MOVE_SIM_AIR_CLEARANCE 0.5f  /* airborne: a tile higher than feet + this blocks */

/* Motion state of one entity. wz is the feet height in segment units. */
typedef struct MoveSimState {
    float wx, wy, wz;
    float vx, vy; /* set by each step */
    int on_ground;
} MoveSimState;

/* What the caller's map says about the tile under a world position. */
typedef struct MoveSimTile {
    int collision;                /* nonzero: blocked */
    const TileSegments *segments; /* may be NULL */
    float heightmap_h;            /* tile height */
    int slope_enabled;
    int slope_threshold;
} MoveSimTile;

/* Fills *tile for the tile under (wx, wy); nonzero when there is one, 0
 * outside the map or in an unloaded chunk. */
typedef int (*MoveSimTileFn)(void *ud, float wx, float wy, MoveSimTile *tile);

/* What a step did; each 0 or 1. */
typedef struct MoveSimFlags {
    int moved;
    int slid;
    int blocked;
    int anim_walk;
    int fell;
} MoveSimFlags;

/* One step of speed * dt world units in direction 0..7, through tile_fn.
 * Updates *st and writes all five flags. A NULL out_flags does nothing; a
 * NULL st or a direction outside 0..7 clears the flags and changes nothing.
 * Gravity is the caller's: wz changes only to follow the ground. */
void move_sim_step(MoveSimState *st, int direction, float speed, float dt, MoveSimTileFn tile_fn, void *ud,
                   MoveSimFlags *out_flags);

/* 1 when an entity with feet at player_z may not stand at (wx, wy): no
 * callback, no tile, a colliding tile, a segment rule (on the ground) or a
 * tile higher than feet + 0.5 (in the air); else 0. */
int move_sim_blocked(MoveSimTileFn tile_fn, void *ud, float wx, float wy, float player_z, int on_ground);

#endif
