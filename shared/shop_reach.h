/* How near a player must stand to a merchant or trainer: to open its shop
 * and to deal once it is open. The stand-in refuses a deal past the
 * dealing reach, and the client closes an open shop window there, so a
 * window the player still sees never offers deals the server refuses.
 * The pop-up of what a chest gave closes past the same reach from its
 * chest: every window tied to a place leaves it at one distance.
 * Pure; any thread. */
#ifndef VASKORO_SHARED_SHOP_REACH_H
#define VASKORO_SHARED_SHOP_REACH_H

/* Tiles from the NPC: opening a shop, and dealing once it is open (a
 * merchant on its round may step a little away during the talk). */
#define SHOP_OPEN_RANGE 3.0f
#define SHOP_DEAL_RANGE 4.0f

/* 1 when a player at (px, py) stands within range tiles of an NPC at
 * (nx, ny) (the same map is the caller's to check); 0 otherwise, and for
 * a position that is not a number. */
int shop_in_reach(float px, float py, float nx, float ny, float range);

#endif
