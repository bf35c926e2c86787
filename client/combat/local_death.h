/* What the local player's death takes away from the controls: the held
 * attack keys, auto-attack and the selected hotbar slot. The dispatch
 * reports the death (client_local_player_died in world_services.h); the
 * world binds the records it changes while it exists. Main thread only. */
#ifndef VASKORO_CLIENT_LOCAL_DEATH_H
#define VASKORO_CLIENT_LOCAL_DEATH_H

#include "combat/combat_repeat.h"
#include "ui/hotbar_ui.h"

/* The records a death clears from now on; NULL for either (the world's
 * exit) leaves that one alone. */
void client_local_death_bind(CombatRepeat *combat, HotbarUI *hotbar);

#endif
