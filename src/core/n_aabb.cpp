/* Axis-aligned boxes: the closed-interval point and overlap tests (see
 * n_aabb.h). Comparisons only, so a NaN anywhere answers FALSE. */
#include "vaskoro/n_aabb.h"

#include "vaskoro/n_common.h"

AABB3D createAABB3D(AABB_VALUE xMin, AABB_VALUE yMin, AABB_VALUE zMin, AABB_VALUE xMax, AABB_VALUE yMax,
                    AABB_VALUE zMax) {
    AABB3D box;
    box.xMin = xMin;
    box.yMin = yMin;
    box.zMin = zMin;
    box.xMax = xMax;
    box.yMax = yMax;
    box.zMax = zMax;
    return box;
}

int isPointInsideAABB3D(AABB3D box, AABB_VALUE x, AABB_VALUE y, AABB_VALUE z) {
    return (box.xMin <= x && x <= box.xMax && box.yMin <= y && y <= box.yMax && box.zMin <= z && z <= box.zMax)
               ? TRUE
               : FALSE;
}

int doAABB3DsIntersect(AABB3D box1, AABB3D box2) {
    return (box1.xMin <= box2.xMax && box1.xMax >= box2.xMin && box1.yMin <= box2.yMax && box1.yMax >= box2.yMin &&
            box1.zMin <= box2.zMax && box1.zMax >= box2.zMin)
               ? TRUE
               : FALSE;
}
