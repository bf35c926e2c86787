/* Vaskoro library: TRAJECTORY, a body moved smoothly between known physical
 * states. Between a start and an end state it follows a cubic Hermite curve
 * whose tangents come from the two states' speeds; before the start and after
 * the end it extrapolates with constant acceleration. A trajectory may also
 * hold a timed list of states and then picks the segment holding the asked
 * time by itself. Position and orientation move alike, on 2 or 3 components.
 * Times are in the caller's unit, speeds per that unit. One thread uses a
 * trajectory at a time. */
#ifndef VASKORO_N_TRAJECTORY_H
#define VASKORO_N_TRAJECTORY_H

#include <stddef.h>

#include "vaskoro/n_3d.h"

/* Components moved: x, y (z always 0 in results), or x, y, z. */
#define TRAJECTORY_2D 2
#define TRAJECTORY_3D 3

/* `mode` after trajectory_compute. */
#define TRAJECTORY_INTERP 1       /* between start and end: Hermite */
#define TRAJECTORY_EXTRAP_AFTER 2 /* after the end: the end state, constant acceleration */
#define TRAJECTORY_BEFORE_START 3 /* before the start, or no duration: the start state */

/* Waypoint slots of the first allocation; the array doubles when full. */
#define TRAJECTORY_INITIAL_POINTS 8

/* One timed waypoint. */
typedef struct TRAJECTORY_POINT {
    PHYSICS state;
    double time_val;
} TRAJECTORY_POINT;

typedef struct TRAJECTORY {
    PHYSICS start, end;       /* the current segment's end states */
    PHYSICS current;          /* the last result of trajectory_compute */
    double start_time, end_time;
    double duration;          /* end_time - start_time */
    double current_time;      /* the time of `current` */
    VECTOR3D m0, m1;          /* position tangents: start / end speed x duration */
    VECTOR3D m0_orient, m1_orient; /* the same from the angular speeds */
    TRAJECTORY_POINT *points; /* owned, nb_points_allocated slots; NULL until the first point */
    size_t nb_points;
    size_t nb_points_allocated;
    int current_segment;      /* index of the segment's first point; -1 none */
    int nb_components;        /* TRAJECTORY_2D or TRAJECTORY_3D */
    int mode;                 /* TRAJECTORY_INTERP, _EXTRAP_AFTER or _BEFORE_START */
} TRAJECTORY;

/* A zeroed trajectory on nb_components (TRAJECTORY_2D or TRAJECTORY_3D) with
 * mode TRAJECTORY_BEFORE_START, no points and no segment. NULL on a bad count
 * ("nb_components must be TRAJECTORY_2D (2) or TRAJECTORY_3D (3), got %d") or
 * an allocation failure, both logged. Free it with trajectory_delete. */
TRAJECTORY *trajectory_new(int nb_components);

/* Frees the points and the trajectory and sets *traj to NULL. TRUE; FALSE
 * (argument check) for a NULL pointer or trajectory. */
int trajectory_delete(TRAJECTORY **traj);

/* Stores the start state and time; the duration becomes end_time - time and
 * the tangents are recomputed when it is positive. TRUE; FALSE for a NULL
 * argument (argument check). The state is copied. */
int trajectory_set_start(TRAJECTORY *traj, const PHYSICS *state, double time_val);

/* Stores the end state and time and the duration time - start_time. TRUE with
 * the tangents recomputed; FALSE when the duration is not positive ("end_time
 * (%g) must be greater than start_time (%g)": the end stays stored) or for a
 * NULL argument. The state is copied. */
int trajectory_set_end(TRAJECTORY *traj, const PHYSICS *state, double time_val);

/* Moves on by one segment: the old end becomes the start and `state` at
 * `time_val` the end. FALSE, unchanged, when time_val is not after end_time
 * ("new time (%g) must be greater than current end_time (%g)") or for a NULL
 * argument; TRUE otherwise. */
int trajectory_update(TRAJECTORY *traj, const PHYSICS *state, double time_val);

/* Evaluates the trajectory at time_val into `current` (all six vectors; in
 * 2-D every third component 0), `current_time` and `mode`; with waypoints the
 * segment holding time_val is loaded first. TRUE; FALSE for NULL. */
int trajectory_compute(TRAJECTORY *traj, double time_val);

/* One vector at time_val into *out (in 2-D out->z is 0), `current` and
 * `mode` untouched (the segment may move, as in trajectory_compute). TRUE;
 * FALSE for a NULL argument. */
int trajectory_get_position(TRAJECTORY *traj, double time_val, VECTOR3D *out);
int trajectory_get_speed(TRAJECTORY *traj, double time_val, VECTOR3D *out);
int trajectory_get_acceleration(TRAJECTORY *traj, double time_val, VECTOR3D *out);
int trajectory_get_orientation(TRAJECTORY *traj, double time_val, VECTOR3D *out);

/* Appends a waypoint (the state is copied). Its time must be after the last
 * point's, else "time_val (%g) must be greater than last point time (%g)" and
 * FALSE; FALSE too on a failed allocation (logged, the points unchanged) or a
 * NULL argument. Adding the second point loads the first segment. */
int trajectory_add_point(TRAJECTORY *traj, const PHYSICS *state, double time_val);

/* Forgets the waypoints (their storage is kept), the segment (-1), and zeroes
 * start, end, start_time, end_time and duration. TRUE; FALSE for NULL. */
int trajectory_clear_points(TRAJECTORY *traj);

/* Length of the path between time_a and time_b, summed over `steps` straight
 * pieces (below 1 counts as 1). -1 for a NULL trajectory (argument check). */
double trajectory_distance(TRAJECTORY *traj, double time_a, double time_b, int steps);

#endif
