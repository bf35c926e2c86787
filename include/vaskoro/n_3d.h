/* Vaskoro library: a body's per-axis motion state and the small vector
 * kit that particles and trajectories step with. The step is a plain
 * kinematic integrator, one axis at a time; it knows nothing of drawing. */
#ifndef VASKORO_N_3D_H
#define VASKORO_N_3D_H

#include <stdint.h>

/* Axis indices for the one-axis steps. */
#define VECTOR3D_X 0
#define VECTOR3D_Y 1
#define VECTOR3D_Z 2

/* Three doubles. */
typedef struct VECTOR3D {
    double x, y, z;
} VECTOR3D;

/* Component axis (0 x, 1 y, 2 z) of v; the one-axis steps use it. */
inline double &vector3d_axis(VECTOR3D &v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
/* The same component, read-only. */
inline double vector3d_axis(const VECTOR3D &v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

/* A body. */
typedef struct PHYSICS {
    int64_t delta_t; /* last step length, microseconds */
    VECTOR3D position, speed, acceleration;
    VECTOR3D orientation, angular_speed, angular_acceleration;
    VECTOR3D gravity;
    int can_jump, sz, type; /* free for the user */
} PHYSICS;

/* One forward step of delta_t microseconds on one axis (0..2): the speed
 * takes the acceleration first, then the position moves by the new speed
 * plus half the acceleration's travel (so the acceleration counts twice:
 * a = 2 for 1 s moves 3), then gravity joins the speed. The orientation is
 * not advanced. TRUE; FALSE for a NULL object or an axis outside 0..2. */
int update_physics_position_nb(PHYSICS *object, int axis, int64_t delta_t);
/* Stores delta_t and steps x, y and z in that order. TRUE or FALSE (NULL). */
int update_physics_position(PHYSICS *object, int64_t delta_t);
/* Undoes the acceleration part of a forward axis step (gravity unused):
 * speed -= a t, position -= a t^2 / 2 + s t with s the speed before. */
int update_physics_position_reverse_nb(PHYSICS *object, int axis, int64_t delta_t);
/* Per axis: negates speed, acceleration and angular speed, runs the forward
 * axis step, negates them back. TRUE or FALSE (NULL). */
int update_physics_position_reverse(PHYSICS *object, int64_t delta_t);

/* Euclidean distance of two points. */
double distance(const VECTOR3D *p1, const VECTOR3D *p2);
double vector_dot_product(const VECTOR3D *a, const VECTOR3D *b);
/* The vector's length; the vector itself is left as it was. */
double vector_normalize(const VECTOR3D *v);
/* Angle between a and b (radians); 0 when either has length 0. */
double vector_angle_between(const VECTOR3D *a, const VECTOR3D *b);
/* Intersection of segments p1-p2 and p3-p4 in the x-y plane: 0 with the
 * point's x and y written into px (z untouched), -1 when the lines are
 * parallel or collinear, -2 when the segments do not meet. */
int vector_intersect(const VECTOR3D *p1, const VECTOR3D *p2, const VECTOR3D *p3, const VECTOR3D *p4, VECTOR3D *px);

#endif
