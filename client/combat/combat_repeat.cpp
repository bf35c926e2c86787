/* The tick's attack repeats over the shared cooldown. */
#include "combat/combat_repeat.h"

#include "combat/attack.h"
#include "combat/combat_hud.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "loc.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

double combat_weapon_cooldown(const char *weapon_id) {
    const WeaponDef *wd = (weapon_id && weapon_id[0]) ? weapon_def_get(weapon_id) : nullptr;
    return combat_attack_interval(wd);
}

void combat_melee_repeat(CombatRepeat *cr, NETWORK *netw, int online, int local_id, const InventoryUI *inv,
                         int force, double tick_sec) {
    __n_assert(cr, return);
    if (!cr->attack_key_held || !online) return;
    cr->attack_cooldown_timer -= tick_sec;
    if (cr->attack_cooldown_timer > 0.0) return;
    if (attack_bow_in_hand(inv)) {
        if (try_ranged_attack(netw, local_id, inv, force))
            cr->attack_cooldown_timer = combat_weapon_cooldown(inv->equipped_ranged);
        else
            cr->attack_key_held = 0;
        return;
    }
    const RemoteEntity *t = entity_manager_get(target_get());
    if (!t || !t->active || t->is_dead) {
        /* the foe fell or went: the held key stops, and says so once
         * rather than leaving the player holding F at nothing */
        cr->attack_key_held = 0;
        combat_hud_show_local_notice(loc_str("ui.notice.nothing_to_attack", "Nothing to attack"));
        return;
    }
    send_attack(netw, t->entity_id, force);
    cr->attack_cooldown_timer = combat_weapon_cooldown(inv ? inv->equipped_melee : nullptr);
}

void combat_ranged_repeat(CombatRepeat *cr, NETWORK *netw, int online, int local_id, const InventoryUI *inv,
                          int force, double tick_sec) {
    __n_assert(cr, return);
    if (!cr->ranged_key_held || !online) return;
    /* the melee step may already have taken a tick length off this tick */
    cr->attack_cooldown_timer -= tick_sec;
    if (cr->attack_cooldown_timer > 0.0) return;
    if (try_ranged_attack(netw, local_id, inv, force))
        cr->attack_cooldown_timer = combat_weapon_cooldown(inv ? inv->equipped_ranged : nullptr);
    else
        cr->ranged_key_held = 0;
}

void combat_movement_cancels(CombatRepeat *cr, int moving) {
    __n_assert(cr, return);
    if (!moving) return;
    cr->attack_key_held = 0;
    cr->ranged_key_held = 0;
    cr->auto_attack_active = 0;
}
