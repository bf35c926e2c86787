/* Whether one player may attack another: the one decision the server makes
 * and the client forecasts to choose what to show. Reasons are a wire
 * contract (MSG_COMBAT_DENIED carries them). */
#ifndef VASKORO_SHARED_PVP_RULES_H
#define VASKORO_SHARED_PVP_RULES_H

/* Refusal reasons; 3 and 4 come only from the server. */
enum {
    PVP_DENY_NONE = 0,
    PVP_DENY_SAFE_ZONE = 1,
    PVP_DENY_LEVEL_TOO_LOW = 2,
    PVP_DENY_TARGET_IMMUNE = 3,
    PVP_DENY_TARGET_INVISIBLE = 4
};

/* The lowest level at which players may fight each other, as the server
 * announces it (MSG_SERVER_CONFIG) and the client assumes before it hears. */
#define PVP_LEVEL_MIN_DEFAULT 10

/* The reason an attack between two players is refused, or PVP_DENY_NONE:
 * an attacker level above 0 (0: not known) below level_min gives
 * PVP_DENY_LEVEL_TOO_LOW; else either one on a safe tile gives
 * PVP_DENY_SAFE_ZONE. Cannot fail. */
int pvp_decide(int attacker_level, int level_min, int attacker_safe, int target_safe);

#endif
