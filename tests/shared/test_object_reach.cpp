/* The reach of a map object's use, which the client's E and clicks and the
 * server's check both ask: every point of every tile touching the object's
 * tile is within it, so a player against a wall beside a door opens it
 * without a step along it; two tiles of ground between is too far. */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "object_reach.h"

namespace {

TEST(ObjectReach, EveryPointOfEveryTileTouchingTheObjectIsInReach) {
    const int ox = 56, oy = 47; /* a door in a wall */
    int missed = 0;
    for (int ty = oy - 1; ty <= oy + 1; ty++)
        for (int tx = ox - 1; tx <= ox + 1; tx++)
            for (int i = 0; i <= 20; i++)
                for (int k = 0; k <= 20; k++) {
                    /* the tile's corners count: a player stands on its edge */
                    const float wx = (float)tx + (float)i / 20.0f, wy = (float)ty + (float)k / 20.0f;
                    if (!object_in_reach(wx, wy, ox, oy)) {
                        missed++;
                        ADD_FAILURE() << "(" << wx << ", " << wy << ") on tile (" << tx << ", " << ty << ")";
                    }
                }
    EXPECT_EQ(missed, 0);
}

TEST(ObjectReach, TableOfPositions) {
    const struct {
        const char *what;
        float wx, wy;
        int in;
    } cases[] = {
        {"on the tile", 56.5f, 47.5f, 1},
        {"against the wall beside the door, north-west", 55.9f, 46.9f, 1},
        {"the far corner of the north-west tile", 55.0f, 46.0f, 1},
        {"the far corner of the south-east tile", 58.0f, 49.0f, 1},
        {"a tile between, straight west, at its centre", 54.5f, 47.5f, 1},
        {"a tile between, straight west, at its far edge", 54.0f, 47.5f, 1},
        {"a tile between, diagonally", 54.5f, 45.5f, 0},
        {"three tiles west", 53.5f, 47.5f, 0},
        {"far away", 10.0f, 10.0f, 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 47.5f, 0},
        {"infinity", std::numeric_limits<float>::infinity(), 47.5f, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(object_in_reach(c.wx, c.wy, 56, 47), c.in) << c.what;
    EXPECT_FLOAT_EQ(object_reach_distance(56.5f, 49.5f, 56, 47), 2.0f);
}

/* Tile numbers at the far ends of the int range keep their half tile. */
TEST(ObjectReach, FarTilesKeepTheirCentre) {
    EXPECT_EQ(object_in_reach(-1000000.5f, -1000000.5f, -1000001, -1000001), 1);
    EXPECT_EQ(object_in_reach(0.5f, 0.5f, 2147483647, 0), 0);
    EXPECT_EQ(object_in_reach(0.5f, 0.5f, -2147483647 - 1, 0), 0);
}

} // namespace
