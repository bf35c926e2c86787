/* Vaskoro library: three-dimensional axis-aligned boxes, with a point test and
 * an overlap test. Pure functions on values, safe from any thread. */
#ifndef VASKORO_N_AABB_H
#define VASKORO_N_AABB_H

typedef double AABB_VALUE;

/* A box; min and max are kept as given (nothing reorders them). */
typedef struct AABB3D {
    AABB_VALUE xMin, yMin, zMin;
    AABB_VALUE xMax, yMax, zMax;
} AABB3D;

/* The box with these fields, unchecked: a min above its max stays as given
 * (such a box then contains no point). Cannot fail. */
AABB3D createAABB3D(AABB_VALUE xMin, AABB_VALUE yMin, AABB_VALUE zMin, AABB_VALUE xMax, AABB_VALUE yMax,
                    AABB_VALUE zMax);

/* TRUE when min <= coordinate <= max on all three axes (faces count as
 * inside), FALSE otherwise (and for a NaN coordinate). Cannot fail. */
int isPointInsideAABB3D(AABB3D box, AABB_VALUE x, AABB_VALUE y, AABB_VALUE z);

/* TRUE when the boxes overlap on every axis, touching faces included
 * (box1's min <= box2's max and box1's max >= box2's min). Cannot fail. */
int doAABB3DsIntersect(AABB3D box1, AABB3D box2);

#endif
