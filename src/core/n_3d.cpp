/* Kinematic step and vector helpers (see n_3d.h). */
#include "vaskoro/n_3d.h"

#include <cmath>

#include "vaskoro/n_common.h"

// Advances or rewinds a PHYSICS object over a time step, one axis at a time, and offers vector
// helpers for length, angle and segment crossing. The whole-object functions record delta_t and
// then loop over axes 0 to 2, with the reverse one flipping signs around the forward step. Null
// pointers are refused with each function's own fallback value, and the vector helpers keep no
// state.
int update_physics_position_nb(PHYSICS *object, int axis, int64_t delta_t) {
    __n_assert(object, return FALSE);
    __n_assert(axis >= 0 && axis <= 2, return FALSE);
    // The step is scaled down by a million, so a delta_t of 500000 gives t = 0.5.
    const double t = (double)delta_t / 1000000.0;
    const double new_speed = vector3d_axis(object->speed, axis) + vector3d_axis(object->acceleration, axis) * t;
    vector3d_axis(object->position, axis) += new_speed * t + 0.5 * vector3d_axis(object->acceleration, axis) * t * t;
    vector3d_axis(object->angular_speed, axis) += vector3d_axis(object->angular_acceleration, axis) * t;
    // Gravity joins the speed after the position has moved, so it affects the position from the
    // next step on.
    vector3d_axis(object->speed, axis) = new_speed + vector3d_axis(object->gravity, axis) * t;
    return TRUE;
}

int update_physics_position(PHYSICS *object, int64_t delta_t) {
    __n_assert(object, return FALSE);
    object->delta_t = delta_t;
    for (int axis = 0; axis < 3; axis++)
        update_physics_position_nb(object, axis, delta_t);
    return TRUE;
}

int update_physics_position_reverse_nb(PHYSICS *object, int axis, int64_t delta_t) {
    __n_assert(object, return FALSE);
    __n_assert(axis >= 0 && axis <= 2, return FALSE);
    const double t = (double)delta_t / 1000000.0;
    // Keeps the speed from before the change, because the position line below needs it after the
    // stored speed is overwritten.
    const double s = vector3d_axis(object->speed, axis);
    vector3d_axis(object->speed, axis) = s - vector3d_axis(object->acceleration, axis) * t;
    vector3d_axis(object->position, axis) -= 0.5 * vector3d_axis(object->acceleration, axis) * t * t + s * t;
    vector3d_axis(object->angular_speed, axis) -= vector3d_axis(object->angular_acceleration, axis) * t;
    return TRUE;
}

int update_physics_position_reverse(PHYSICS *object, int64_t delta_t) {
    __n_assert(object, return FALSE);
    object->delta_t = delta_t;
    for (int axis = 0; axis < 3; axis++) {
        vector3d_axis(object->speed, axis) = -vector3d_axis(object->speed, axis);
        vector3d_axis(object->acceleration, axis) = -vector3d_axis(object->acceleration, axis);
        // Angular acceleration keeps its sign: -w + a*t, negated back afterwards, gives w - a*t.
        vector3d_axis(object->angular_speed, axis) = -vector3d_axis(object->angular_speed, axis);
        update_physics_position_nb(object, axis, delta_t);
        vector3d_axis(object->speed, axis) = -vector3d_axis(object->speed, axis);
        vector3d_axis(object->acceleration, axis) = -vector3d_axis(object->acceleration, axis);
        vector3d_axis(object->angular_speed, axis) = -vector3d_axis(object->angular_speed, axis);
    }
    return TRUE;
}

double distance(const VECTOR3D *p1, const VECTOR3D *p2) {
    __n_assert(p1 && p2, return 0.0);
    const double dx = p2->x - p1->x, dy = p2->y - p1->y, dz = p2->z - p1->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double vector_dot_product(const VECTOR3D *a, const VECTOR3D *b) {
    __n_assert(a && b, return 0.0);
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// Returns the length and leaves v unchanged. A null v gives 0 through the dot product.
double vector_normalize(const VECTOR3D *v) { return std::sqrt(vector_dot_product(v, v)); }

// Result in radians, from 0 to pi. A zero-length or null vector gives 0, which also avoids
// dividing by zero.
double vector_angle_between(const VECTOR3D *a, const VECTOR3D *b) {
    const double la = vector_normalize(a), lb = vector_normalize(b);
    if (la == 0.0 || lb == 0.0)
        return 0.0;
    double c = vector_dot_product(a, b) / (la * lb);
    /* Rounding can push the cosine of parallel vectors just past 1. */
    if (c > 1.0)
        c = 1.0;
    if (c < -1.0)
        c = -1.0;
    return std::acos(c);
}

// Works on x and y; z is neither read nor written. Returns 0 with the point in px, -2 when the
// segments miss each other, or -1 when no single point can be computed.
int vector_intersect(const VECTOR3D *p1, const VECTOR3D *p2, const VECTOR3D *p3, const VECTOR3D *p4, VECTOR3D *px) {
    __n_assert(p1 && p2 && p3 && p4 && px, return -2);
    const double a1 = p2->y - p1->y, b1 = p1->x - p2->x, c1 = p2->x * p1->y - p1->x * p2->y;
    // The sign tells which side of line p1-p2 each end lies on. Two nonzero values of equal sign
    // mean no crossing; a zero means the end touches the line.
    const double r3 = a1 * p3->x + b1 * p3->y + c1, r4 = a1 * p4->x + b1 * p4->y + c1;
    if (r3 != 0.0 && r4 != 0.0 && (r3 > 0) == (r4 > 0))
        return -2;
    const double a2 = p4->y - p3->y, b2 = p3->x - p4->x, c2 = p4->x * p3->y - p3->x * p4->y;
    const double r1 = a2 * p1->x + b2 * p1->y + c2, r2 = a2 * p2->x + b2 * p2->y + c2;
    if (r1 != 0.0 && r2 != 0.0 && (r1 > 0) == (r2 > 0))
        return -2;
    const double denom = a1 * b2 - a2 * b1;
    // Parallel segments on separate lines already left with -2, so this catches segments on one
    // line and some zero-length ones.
    if (denom == 0.0)
        return -1;
    /* A plain division: the point is a real number, not a rounded pixel. */
    px->x = (b1 * c2 - b2 * c1) / denom;
    // For (0,0)-(4,4) and (0,4)-(4,0), denom is -32 and both numerators are -64, giving (2,2).
    px->y = (a2 * c1 - a1 * c2) / denom;
    return 0;
}
