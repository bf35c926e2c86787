/* Walking a path of tile centres at a fixed speed, as both the stand-in's
 * NPC legs and its click-to-move routes do (and as clients replay them
 * from the path message): where a walker stands after t seconds and which
 * way it faces. Pure functions; any thread. */
#ifndef VASKORO_SERVER_PATH_SAMPLE_H
#define VASKORO_SERVER_PATH_SAMPLE_H

#include <vector>

#include "pathfind.h"

/* Direction 0..7 of a step (dx, dy), each -1..1; DIR_DEFAULT for none. */
int step_direction(int dx, int dy);

/* Position and facing along a path of tile centres after t seconds at
 * speed (tiles/s); true once the end is reached. The path must hold at
 * least one node. */
bool sample_path(const std::vector<PathNode> &leg, float speed, double t, float *x, float *y, int *facing);
/* The same for a walk that begins at (x0, y0), a point of the first node's
 * tile, instead of at that tile's centre: a walker given a new goal goes on
 * from where it stands. */
bool sample_path_from(float x0, float y0, const std::vector<PathNode> &leg, float speed, double t, float *x, float *y,
                      int *facing);

#endif
