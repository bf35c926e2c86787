/* Held attack keys repeated by the logic tick: the melee and ranged keys
 * share one cooldown, a key whose attack cannot go on is released, and
 * walking releases both keys and auto-attack. Main thread only; every step
 * takes the tick's length from its caller. */
#ifndef VASKORO_CLIENT_COMBAT_REPEAT_H
#define VASKORO_CLIENT_COMBAT_REPEAT_H

#include "combat.h" /* the pace the server checks with */
#include "ui/inventory_ui.h"
#include "vaskoro/n_network.h"

typedef struct CombatRepeat {
    int attack_key_held;          /* melee key held */
    int ranged_key_held;          /* ranged key held */
    int auto_attack_active;       /* auto-attack toggled on */
    double attack_cooldown_timer; /* seconds before the next repeat, both keys */
} CombatRepeat;

/* Seconds between attacks with the weapon of that id: 1 / attack_speed
 * when its definition is found with a positive speed, else 0.8. NULL or
 * "" give 0.8. */
double combat_weapon_cooldown(const char *weapon_id);

/* Attack key repeat of one tick while the key is held: does nothing (key
 * kept) when not online (no connection or before login); otherwise runs the
 * cooldown down by tick_sec and, once it has run out, attacks the selected
 * target (setting the cooldown from the melee weapon) or releases the key
 * when the target is missing, inactive or dead (saying "Nothing to attack"
 * over the player). With the bow in hand
 * (attack_bow_in_hand) each repeat is a ranged attempt as the ranged
 * repeat's, releasing the key when it fails (no arrows: said once). */
void combat_melee_repeat(CombatRepeat *cr, NETWORK *netw, int online, int local_id, const InventoryUI *inv,
                         int force, double tick_sec);

/* Ranged repeat of one tick while the key is held and online: runs the same
 * cooldown down by tick_sec and, once it has run out, tries a ranged attack
 * (cooldown from the ranged weapon) or releases the key when it fails. */
void combat_ranged_repeat(CombatRepeat *cr, NETWORK *netw, int online, int local_id, const InventoryUI *inv,
                          int force, double tick_sec);

/* A moving player stops attacking: both keys released, auto-attack off. */
void combat_movement_cancels(CombatRepeat *cr, int moving);

#endif
