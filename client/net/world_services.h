/* The world-rendering, effects and interface services the server
 * message dispatch hands its results to (ground items, particles, spell
 * effects, landmarks and world-map views (world_map_data.h), the tutorial
 * ribbon's binding; the map renderer's are render/map_renderer.h, sounds
 * audio/sfx.h; floating texts, notices and the player's progress are the
 * combat HUD's (combat_hud.h), PvP texts the PvP forecast's). Main thread
 * only. */
#ifndef VASKORO_CLIENT_WORLD_SERVICES_H
#define VASKORO_CLIENT_WORLD_SERVICES_H

#include <stddef.h>

#include "map_meta.h"
#include "vaskoro/n_network_msg.h"

#include "entity/client_particles.h"
#include "entity/ground_items.h"
#include "entity/spell_fx.h"
#include "ui/world_map_data.h"

/* ground items: ground_items.h */
/* particles: client_particles.h; spell effects: spell_fx.h */
/* landmarks and world-map views: world_map_data.h */
/* HUD, attacks and particles */
/* The tutorial ribbon the dispatch hands MSG_TUTORIAL_STEP to: fn(hud,
 * step) on the record the world bound (ui/tutorial_hud.h binds its own);
 * NULL fn unbinds, and an unbound step is only stored. */
typedef void (*TutorialStepFn)(void *hud, int step);
void tutorial_step_bind(TutorialStepFn fn, void *hud);
/* The quest compass the dispatch hands MSG_QUEST_TARGET_SYNC to (after its
 * type): fn(rec, msg) on the record bound (ui/compass.h binds its own);
 * NULL fn unbinds, and an unbound sync is dropped. */
typedef void (*QuestTargetSyncFn)(void *rec, NETW_MSG *msg);
void quest_target_sync_bind(QuestTargetSyncFn fn, void *rec);
/* The local player died (1) or came back (0): a death releases the held
 * attack keys, switches auto-attack off and deselects the hotbar slot of
 * the records local_death.h binds; the dispatch itself stops the autocast,
 * drops the target and the marker and burns the death effect. */
void client_local_player_died(int dead);

#endif
