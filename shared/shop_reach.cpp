/* The reach of a merchant's or trainer's shop, shared by the client and
 * the server. */
#include "shop_reach.h"

int shop_in_reach(float px, float py, float nx, float ny, float range) {
    const float dx = nx - px, dy = ny - py;
    /* a NaN compares false: out of reach */
    return dx * dx + dy * dy <= range * range ? 1 : 0;
}
