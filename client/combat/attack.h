/* The client half of attacks: the attack request, and the melee and ranged
 * attempts that check reach locally to choose between attacking in place
 * and asking the server to walk into reach first. Refusals are shown as a
 * notice over the player. Main thread only. */
#ifndef VASKORO_CLIENT_ATTACK_H
#define VASKORO_CLIENT_ATTACK_H

#include "combat.h" /* the reach and pace the server checks with */
#include "ui/inventory_ui.h"
#include "vaskoro/n_network.h"

/* Queues MSG_ATTACK [target id, force]: TRUE. FALSE (nothing sent) without
 * a connection or when the message cannot be built. */
int send_attack(NETWORK *netw, int target_id, int force);

/* Queues MSG_MOVE_TO_ATTACK [target id, force]; as send_attack. */
int send_move_to_attack(NETWORK *netw, int target_id, int force);

/* Melee attempt with the equipped melee weapon: attacks the target in reach,
 * asks to walk to a farther one, or with no target picks the nearest
 * non-player strictly within reach. 1 when a request went out, 0 otherwise
 * (with a notice saying why, where there is one to give). */
int try_melee_attack(NETWORK *netw, int local_id, const InventoryUI *inv, int force);

/* Whether the weapon in hand is the bow: a ranged weapon equipped and the
 * active one, or the only one (the server shoots with it then, whatever
 * key asked for the attack). 0 for NULL. */
int attack_bow_in_hand(const InventoryUI *inv);

/* Ranged attempt with the equipped ranged weapon and the first arrow stack
 * holding arrows: needs a selected target. 1 when a request went out, 0
 * otherwise (with a notice). */
int try_ranged_attack(NETWORK *netw, int local_id, const InventoryUI *inv, int force);

#endif
