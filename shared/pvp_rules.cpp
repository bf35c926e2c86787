/* The PvP refusal: level first, then the safe tiles. */
#include "pvp_rules.h"

int pvp_decide(int attacker_level, int level_min, int attacker_safe, int target_safe) {
    if (attacker_level > 0 && attacker_level < level_min) return PVP_DENY_LEVEL_TOO_LOW;
    if (attacker_safe || target_safe) return PVP_DENY_SAFE_ZONE;
    return PVP_DENY_NONE;
}
