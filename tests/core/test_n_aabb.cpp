/* Axis-aligned boxes: faces count as inside and as overlap, boxes are kept as
 * given, and NaN never answers yes. */
#include <gtest/gtest.h>

#include <cmath>

#include "vaskoro/n_aabb.h"

namespace {

const AABB3D UNIT = createAABB3D(0, 0, 0, 1, 1, 1);

struct PointCase {
    const char *name;
    double x, y, z;
    int inside;
};

struct BoxCase {
    const char *name;
    AABB3D other;
    int intersect;
};

} // namespace

TEST(Aabb, CreateKeepsFieldsAsGiven) {
    const AABB3D b = createAABB3D(5, 6, 7, 1, 2, 3);  // min above max on every axis
    EXPECT_EQ(b.xMin, 5);
    EXPECT_EQ(b.yMin, 6);
    EXPECT_EQ(b.zMin, 7);
    EXPECT_EQ(b.xMax, 1);
    EXPECT_EQ(b.yMax, 2);
    EXPECT_EQ(b.zMax, 3);
    EXPECT_FALSE(isPointInsideAABB3D(b, 3, 4, 5));
}

TEST(Aabb, PointTestIncludesFaces) {
    const PointCase cases[] = {
        {"centre", 0.5, 0.5, 0.5, 1},       {"on the x-min face", 0, 0.5, 0.5, 1},
        {"on the z-max face", 0.5, 0.5, 1, 1}, {"corner", 1, 1, 1, 1},
        {"just past x-max", 1.0000001, 0.5, 0.5, 0}, {"below y-min", 0.5, -1e-12, 0.5, 0},
        {"NaN", NAN, 0.5, 0.5, 0},
    };
    for (const PointCase &c : cases) EXPECT_EQ(isPointInsideAABB3D(UNIT, c.x, c.y, c.z), c.inside) << c.name;
}

TEST(Aabb, OverlapIncludesTouchingFaces) {
    const BoxCase cases[] = {
        {"shares the x-max face", createAABB3D(1, 0, 0, 2, 1, 1), 1},
        {"shares one edge", createAABB3D(1, 1, 0, 2, 2, 1), 1},
        {"inside", createAABB3D(0.25, 0.25, 0.25, 0.5, 0.5, 0.5), 1},
        {"contains", createAABB3D(-1, -1, -1, 2, 2, 2), 1},
        {"gap on x", createAABB3D(1.001, 0, 0, 2, 1, 1), 0},
        {"gap on z only", createAABB3D(0, 0, -2, 1, 1, -0.5), 0},
        {"NaN corner", createAABB3D(NAN, 0, 0, 1, 1, 1), 0},
    };
    for (const BoxCase &c : cases) {
        EXPECT_EQ(doAABB3DsIntersect(UNIT, c.other), c.intersect) << c.name;
        EXPECT_EQ(doAABB3DsIntersect(c.other, UNIT), c.intersect) << c.name << " (swapped)";
    }
}
