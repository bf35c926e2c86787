/* The client's forecast of whether an attack on another player would be
 * refused (level too low, safe tile), and the texts of every refusal reason
 * the server or the client gives. The server decides; this only chooses
 * what to show. Main thread only. */
#ifndef VASKORO_CLIENT_PVP_CLIENT_H
#define VASKORO_CLIENT_PVP_CLIENT_H

#include "pvp_rules.h" /* the reasons and the decision the server makes too */

/* The local player's level as last reported; 0 = not yet. */
extern int g_local_player_level;

void pvp_client_set_local_level(int level);

/* The refusal reason the server would give for attacker hitting target, or
 * 0: only players are forecast; a reported level below the server's
 * pvp_level_min gives 2; either one on a safe tile gives 1. */
int pvp_client_check(int attacker_id, int target_id);

/* 1 when the entity stands on a PvP-safe tile of a cached chunk. */
int pvp_client_local_is_safe(int entity_id);

/* Where the entity stands: PVP_ZONE_SAFE on a safe tile of a loaded chunk,
 * PVP_ZONE_OPEN on any other tile of one, PVP_ZONE_UNKNOWN when the entity
 * is not active or its chunk is not cached and loaded (nothing can be said
 * yet). Cannot fail. */
#define PVP_ZONE_UNKNOWN (-1)
#define PVP_ZONE_OPEN 0
#define PVP_ZONE_SAFE 1
int pvp_client_local_zone(int entity_id);

/* The localised text of a reason; "?" for an unknown one. Never NULL. */
const char *pvp_deny_reason_loc(int reason);

#endif
