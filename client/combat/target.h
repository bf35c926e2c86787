/* client/combat/ is the player's side of a fight, from the selected
 * target through melee and ranged attempts, held keys and the PvP forecast
 * to the HUD's notices and what a death takes from the controls; it makes
 * no Allegro calls.
 *
 * The one selected target that attacks, spells, the HUD and the target ring
 * refer to: set, cleared, cycled with Tab among nearby entities, and dropped
 * when it dies, vanishes or goes out of reach. Main thread only. */
#ifndef VASKORO_CLIENT_TARGET_H
#define VASKORO_CLIENT_TARGET_H

/* Entities farther than this (tiles) are not offered by Tab. */
#define TARGET_CYCLE_RANGE 12.0f
/* A selection farther than this (tiles) is dropped by target_validate. */
#define TARGET_KEEP_RANGE 20.0f
#define TARGET_MAX_CANDIDATES 256

/* Tab filters: Tab cycles the hostiles, Shift+Tab the friendly figures. */
enum { TARGET_FILTER_ANY = 0, TARGET_FILTER_HOSTILE = 1, TARGET_FILTER_FRIENDLY = 2 };

/* The selected id; -1 none. */
extern int selected_target_id;

void target_init(void);
void target_clear(void);
int target_get(void);
/* Selects entity_id without any check. */
void target_set(int entity_id);

/* Moves the selection among the living entities within 12 tiles of
 * (local_wx, local_wy) other than the local one that pass filter (friendly:
 * NPCs and the other players); direction > 0 forward, otherwise backward.
 * A cycle follows the order taken when it started (hostiles first, then
 * nearest first, then by id), so no figure comes twice in one cycle while
 * figures walk; one that came into range since joins at the end, one that
 * left is passed over, and past either end a new cycle starts, sorted
 * afresh. A selection outside the cycle starts one. No candidate: the
 * selection becomes -1. Cannot fail. */
void target_cycle(int direction, int filter, int local_entity_id, float local_wx, float local_wy);

/* Drops a selection that is missing, inactive, dead or farther than 20
 * tiles from (local_wx, local_wy). */
void target_validate(float local_wx, float local_wy);

#endif
