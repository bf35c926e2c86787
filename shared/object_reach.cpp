/* The reach of a map object's use, shared by the client and the server. */
#include "object_reach.h"

#include <cmath>

float object_reach_distance(float wx, float wy, int tx, int ty) {
    /* in double: tile numbers far from the origin keep their half */
    const double dx = (double)wx - ((double)tx + 0.5), dy = (double)wy - ((double)ty + 0.5);
    return (float)std::sqrt(dx * dx + dy * dy);
}

int object_in_reach(float wx, float wy, int tx, int ty) {
    const float d = object_reach_distance(wx, wy, tx, ty);
    return d <= OBJECT_USE_REACH ? 1 : 0;
}
