/* Vaskoro library: N_FLUID, an incompressible two-dimensional fluid on a
 * staggered (marker-and-cell) grid: velocities on cell faces, pressure and a
 * smoke density at cell centres, a solid flag per cell. A step applies
 * gravity, makes the velocity field divergence-free by over-relaxed
 * Gauss-Seidel iterations and advects velocity and smoke semi-Lagrangianly,
 * on the calling thread or in column chunks on a THREAD_POOL; drawing goes
 * through Allegro's primitives. Arrays are indexed i * numY + j for column i,
 * row j. One thread drives a fluid at a time. */
#ifndef VASKORO_N_FLUIDS_H
#define VASKORO_N_FLUIDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <allegro5/allegro.h>

#include "vaskoro/n_list.h"
#include "vaskoro/n_thread_pool.h"

/* Cell size of every grid, in the fluid's length unit. */
#define N_FLUID_CELL_SIZE 0.01
/* A value strictly between these counts as zero (a solid flag, a range). */
#define N_FLUID_NEGATIVE_TOLERANCE -1e-5
#define N_FLUID_POSITIVE_TOLERANCE 1e-5
/* Pixels per cell when drawn. */
#define N_FLUID_DEFAULT_CSCALE 16.0
/* The scientific colour map stops this far below its maximum, so the
 * maximum itself stays in the last band. */
#define N_FLUID_SCI_COLOR_TOP_GAP 0.0001
/* Columns before this one are never made solid by an obstacle. */
#define N_FLUID_OBSTACLE_FIRST_COLUMN 8

/* Field selectors of n_fluid_sampleField. */
#define N_FLUID_U_FIELD 0
#define N_FLUID_V_FIELD 1
#define N_FLUID_S_FIELD 2

typedef struct N_FLUID {
    size_t numX, numY;  /* requested size plus a border cell on each side */
    size_t numZ;        /* 1 */
    size_t numCells;    /* numX * numY */
    size_t numIters;    /* pressure iterations per step */
    double density, dt, h, gravity, overRelaxation;
    bool showSmoke, showPaint, showPressure; /* on, off, off */
    double negative_float_tolerance, positive_float_tolerance;
    double fluid_production_percentage; /* 0.1, free for the caller */
    double cScale;                      /* pixels per cell when drawn */
    /* numCells doubles each: face velocities, pressure, solid flag (0 solid,
     * 1 fluid), smoke; the new* arrays are the advection targets */
    double *u, *newU, *v, *newV, *p, *s, *m, *newM;
    /* N_FLUID_THREAD_PARAMS chunks of each phase for the threaded step */
    LIST *integrate_chunk_list, *solveIncompressibility_chunk_list, *advectVel_chunk_list,
        *advectSmoke_chunk_list;
} N_FLUID;

/* One chunk of a phase: columns [x_start, x_end), rows [y_start, y_end). */
typedef struct N_FLUID_THREAD_PARAMS {
    N_FLUID *ptr;
    size_t x_start, x_end, y_start, y_end;
} N_FLUID_THREAD_PARAMS;

/* A fluid of (sx + 2) x (sy + 2) cells: every array zero except smoke, 1
 * everywhere (every cell starts solid until n_fluid_resetObstacles), the
 * defaults above, and chunk lists for get_nb_cpu_cores() chunks. NULL on an
 * allocation failure or a size whose arrays would overflow (logged, nothing
 * left allocated). Free it with destroy_n_fluid. */
N_FLUID *new_n_fluid(double density, double gravity, size_t numIters, double dt, double overRelaxation, size_t sx,
                     size_t sy);

/* Frees the lists, arrays and record and sets *fluid to NULL. TRUE; FALSE
 * for a NULL pointer or fluid (argument check). */
int destroy_n_fluid(N_FLUID **fluid);

/* One step on the calling thread: integrate, pressure solve (pressure zeroed
 * first), extrapolate, advect velocity, advect smoke; the pressure solve
 * walks the columns left to right. TRUE; FALSE for NULL. */
int n_fluid_simulate(N_FLUID *fluid);

/* The same step with each phase's chunks run on `pool` and awaited before
 * the next phase. Each pressure iteration runs in two colours: every chunk's
 * columns but its last, all chunks at once, then each chunk's last column on
 * the calling thread, left to right; so no two chunks running together touch
 * one face. The result equals that order run on one thread bit for bit, and
 * differs from n_fluid_simulate only by that order of the Gauss-Seidel
 * updates (with one chunk it is n_fluid_simulate's order). A pool with
 * fewer idle workers than chunks works through them in rounds, the calling
 * thread taking one chunk of each round; none is skipped. Nothing else may
 * hand synced jobs to the pool meanwhile. TRUE; FALSE for NULL or a pool
 * failure (logged). */
int n_fluid_simulate_threaded(N_FLUID *fluid, THREAD_POOL *pool);

/* The phases on the whole grid. TRUE; FALSE for NULL. The pressure solve
 * zeroes the pressure and runs numIters iterations. */
int n_fluid_integrate(N_FLUID *fluid);
int n_fluid_solveIncompressibility(N_FLUID *fluid);
int n_fluid_extrapolate(N_FLUID *fluid);
int n_fluid_advectVel(N_FLUID *fluid);
int n_fluid_advectSmoke(N_FLUID *fluid);

/* One phase on one chunk (an N_FLUID_THREAD_PARAMS), in the shape of a pool
 * job; the pressure proc runs one iteration. The velocity and smoke procs
 * write newU/newV and newM: the caller copies the fields into them first and
 * swaps afterwards. Return NULL; a NULL chunk or fluid is an argument check. */
void *n_fluid_integrate_proc(void *ptr);
void *n_fluid_solveIncompressibility_proc(void *ptr);
void *n_fluid_advectVel_proc(void *ptr);
void *n_fluid_advectSmoke_proc(void *ptr);

/* Bilinear sample of field (N_FLUID_U_FIELD, _V_FIELD or _S_FIELD) at (x, y)
 * in length units, clamped into the grid (a NaN or infinite coordinate too).
 * 0 for an unknown selector or a NULL fluid. */
double n_fluid_sampleField(N_FLUID *fluid, double x, double y, uint32_t field);
/* Mean of the four u faces around the v face (i, j): 0 on row 0, and for
 * faces whose neighbours lie outside the grid. */
double n_fluid_avgU(N_FLUID *fluid, size_t i, size_t j);
/* Mean of the four v faces around the u face (i, j): 0 on column 0, and for
 * faces whose neighbours lie outside the grid. */
double n_fluid_avgV(N_FLUID *fluid, size_t i, size_t j);

/* Makes solid (s 0, smoke 1, faces set to vx and vy) every cell of columns
 * N_FLUID_OBSTACLE_FIRST_COLUMN..numX-3 and rows 1..numY-3 whose centre
 * (i + 0.5, j + 0.5), in cells, lies strictly within r of (x, y). Grids of
 * fewer than 4 columns or rows are left alone. TRUE; FALSE for NULL. */
int n_fluid_setObstacle(N_FLUID *fluid, double x, double y, double vx, double vy, double r);
/* The same disc, with `bitmap` locked read-only meanwhile (its pixels are
 * not read). FALSE, logged, when it cannot be locked; FALSE for NULL. */
int n_fluid_setObstacleFromBitmap(N_FLUID *fluid, ALLEGRO_BITMAP *bitmap, double x, double y, double vx, double vy,
                                  double r);
/* Opens columns and rows 1..num-3 (s 1). TRUE; FALSE for NULL. */
int n_fluid_resetObstacles(N_FLUID *fluid);

/* The scientific colour map (blue, cyan, green, yellow, red) of val over
 * [min, max]; green when the range is zero within the tolerance, and black
 * for a NULL fluid. Cannot fail otherwise. */
ALLEGRO_COLOR n_fluid_getSciColor(N_FLUID *fluid, double val, double min, double max);

/* Draws every cell as a cScale square on the target bitmap: with showPaint
 * the smoke's scientific colour; else with showPressure the pressure's over
 * the grid's range, darkened by the smoke when showSmoke is on too; else
 * with showSmoke (1 - smoke, 0, 0); else grey (smoke). Needs Allegro's
 * primitives add-on. TRUE; FALSE for NULL. */
int n_fluid_draw(N_FLUID *fluid);

/* Writes `count` consecutive copies of the `size`-byte value at dst (size x
 * count bytes, the caller's room). TRUE; FALSE for NULL pointers. */
int n_memset(void *dst, const void *value, size_t size, size_t count);

/* Test seam: rebuilds the four chunk lists for nb_chunks chunks (0 counts as
 * 1) instead of the processor count. TRUE; FALSE for NULL or an allocation
 * failure (logged; the lists are then empty and the threaded step runs
 * nothing). */
int _n_fluid_set_chunk_count(N_FLUID *fluid, size_t nb_chunks);

#endif
