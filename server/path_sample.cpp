/* The path walk shared by NPC legs and click-to-move routes. */
#include "path_sample.h"

#include <cmath>

#include "directions.h"

// Turns elapsed time into a distance and spends it segment by segment until it runs out, which
// gives the point and that segment's facing; sample_path only supplies the first tile's centre as
// the start.
int step_direction(int dx, int dy) {
    for (int d = 0; d < DIR_COUNT; d++) {
        // Only signs are compared, so a table step's length is irrelevant; within 0.1 of zero
        // counts as no movement.
        int sx = DIR_STEP_DX[d] > 0.1f ? 1 : DIR_STEP_DX[d] < -0.1f ? -1 : 0;
        int sy = DIR_STEP_DY[d] > 0.1f ? 1 : DIR_STEP_DY[d] < -0.1f ? -1 : 0;
        if (sx == (dx > 0 ? 1 : dx < 0 ? -1 : 0) && sy == (dy > 0 ? 1 : dy < 0 ? -1 : 0)) return d;
    }
    return DIR_DEFAULT;
}

bool sample_path(const std::vector<PathNode> &leg, float speed, double t, float *x, float *y, int *facing) {
    return sample_path_from(leg[0].tx + 0.5f, leg[0].ty + 0.5f, leg, speed, t, x, y, facing);
}

bool sample_path_from(float x0, float y0, const std::vector<PathNode> &leg, float speed, double t, float *x, float *y,
                      int *facing) {
    double left = t * speed;
    for (size_t i = 1; i < leg.size(); i++) {
        double ax = i == 1 ? (double)x0 : leg[i - 1].tx + 0.5, ay = i == 1 ? (double)y0 : leg[i - 1].ty + 0.5;
        double bx = leg[i].tx + 0.5, by = leg[i].ty + 0.5;
        double len = std::hypot(bx - ax, by - ay);
        *facing = step_direction(leg[i].tx - leg[i - 1].tx, leg[i].ty - leg[i - 1].ty);
        if (left <= len) {
            // A zero-length segment would divide 0 by 0, so it counts as finished.
            double f = len > 0 ? left / len : 1.0;
            *x = (float)(ax + (bx - ax) * f);
            *y = (float)(ay + (by - ay) * f);
            return false;
        }
        // At speed 2 and t 0.75, left is 1.5: a first segment of length 1 leaves 0.5 for the next.
        left -= len;
    }
    *x = leg.back().tx + 0.5f;
    *y = leg.back().ty + 0.5f;
    // A one-node leg skips the loop, so *facing keeps the caller's value.
    return true;
}
