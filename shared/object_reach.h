/* How near a player must stand to use a map object (a door, a chest,
 * stairs): the one rule the client asks before it sends a use and the
 * server checks before it carries one out, so a use the client offers is
 * never refused as too far and one step along a wall never decides it.
 * Pure; any thread. */
#ifndef VASKORO_SHARED_OBJECT_REACH_H
#define VASKORO_SHARED_OBJECT_REACH_H

/* Tiles from the object's tile centre to the player's position. Anyone on
 * a tile touching the object's (diagonals too: at most 2.13 from its centre)
 * is within it, and a player beside a neighbouring tile's far edge is not
 * asked to take a step that shows no difference. */
#define OBJECT_USE_REACH 2.5f

/* Distance (tiles) from (wx, wy) to the centre of tile (tx, ty). */
float object_reach_distance(float wx, float wy, int tx, int ty);

/* 1 when a player at (wx, wy) may use the object on tile (tx, ty) (its
 * distance at most OBJECT_USE_REACH); 0 otherwise, and for a position that
 * is not a number. */
int object_in_reach(float wx, float wy, int tx, int ty);

#endif
