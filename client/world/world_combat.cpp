/* Attacking and spells from the keyboard: F (talk to a picked friendly
 * figure, else pick and strike), R (a ranged shot or the weapon switch),
 * the hotbar's keys 1 to 9 (the auto-attack toggle, a spell on oneself, a
 * spell aimed at the target), and the autocast a spell out of range hands
 * to the logic tick. Each says so when it finds nothing to act on. */
#include <cstdio>
#include <cstring>

#include "combat/attack.h"
#include "combat/combat_hud.h"
#include "combat/target.h"
#include "net/server_dispatch.h"
#include "spell_def.h"
#include "ui/game_window.h"
#include "world/window_input.h"
#include "world/world_input_internal.h"

namespace world_input_internal {

namespace {

/* After a ranged attack went out: the key repeats from now. */
void arm_ranged_key(WorldInput *wi) {
    wi->combat->ranged_key_held = 1;
    wi->combat->attack_cooldown_timer = combat_weapon_cooldown(wi->inv ? wi->inv->equipped_ranged : nullptr);
    hide_marker();
}

/* Whether a key may strike or cast at t: an enemy, or another player with
 * Shift held, as a click asks; a friend picked with Shift+Tab (to trade or
 * whisper) is not fought by a key pressed for something else. */
bool strikes_at(const WorldInput *wi, const RemoteEntity *t) {
    if (!t || !t->active || t->is_dead || t->entity_type == 2 || t->entity_id == local_id(wi)) return false;
    return t->entity_id > ENTITY_PLAYER_ID_MAX || wi->shift_held;
}

} // namespace

void cancel_autocast(WorldInput *wi) {
    if (wi->hotbar && spell_autocast_slot >= 0 && spell_autocast_slot < HOTBAR_SLOTS)
        wi->hotbar->cooldowns[spell_autocast_slot] = 0.0f;
    spell_autocasting = 0;
    spell_autocast_target = -1;
    spell_autocast_slot = -1;
    if (wi->autocast_timer) *wi->autocast_timer = 0.0;
}

int selected_spell_slot(const WorldInput *wi) {
    const HotbarUI *hb = wi->hotbar;
    if (!hb || hb->selected_slot < 0 || hb->selected_slot >= HOTBAR_SLOTS) return -1;
    const HotbarSlot &s = hb->slots[hb->selected_slot];
    if (s.type != HOTBAR_SPELL || !s.id[0] || std::strcmp(s.id, "auto_attack") == 0) return -1;
    return hb->selected_slot;
}

/* Casts the spell of hotbar slot at target, as F and a left click do: in
 * range and ready it is cast now, and either way the autocast takes over
 * (the logic tick walks into range and repeats it). */
void cast_at(WorldInput *wi, int slot, int target) {
    HotbarUI *hb = wi->hotbar;
    const char *id = hb->slots[slot].id;
    const SpellDef *sd = spell_def_get(id);
    if (!sd) {
        notice("ui.notice.unknown_spell", "Unknown spell");
        return;
    }
    if (hb->cooldowns[slot] > 0.0f) {
        notice("ui.notice.not_ready", "Not ready");
        return;
    }
    const RemoteEntity *self = local_entity(wi), *t = entity_manager_get(target);
    const float range = sd->range > 0.0f ? sd->range : 6.0f;
    double timer = 0.0;
    const int in_range = self && self->active && t && t->active && dist_sq(self->wx, self->wy, t->wx, t->wy) <= range * range;
    if (in_range && send_cast(wi->netw, id, target, 0)) {
        hb->cooldowns[slot] = sd->cooldown;
        timer = sd->cooldown;
    } else if (!in_range) {
        /* the autocast below walks into range: say why nothing flew yet */
        notice("ui.notice.out_of_range_walking", "Out of range: moving closer");
    }
    if (wi->autocast_timer) *wi->autocast_timer = timer;
    if (wi->autocast_move_time) *wi->autocast_move_time = 0.0;
    spell_autocasting = 1;
    spell_autocast_slot = slot;
    spell_autocast_target = target;
    hide_marker();
}

void key_attack(WorldInput *wi) {
    if (!logged_in(wi)) return;
    wi->talk_walk_eid = -1;
    /* F while a spell repeats is the player taking up the weapon: the
     * repeat ends and the spell is put down, so F strikes instead of
     * casting the same spell again */
    if (spell_autocasting) {
        cancel_autocast(wi);
        if (wi->hotbar) wi->hotbar->selected_slot = -1;
    }
    RemoteEntity *self = local_entity(wi);
    const int shift = wi->shift_held;
    const RemoteEntity *t = target_get() >= 0 ? entity_manager_get(target_get()) : nullptr;
    if (!shift && t && t->active && t->entity_type == 2) {
        talk_to(wi, t);
        return;
    }
    if (t && !t->is_dead && t->entity_id != local_id(wi) && t->entity_id <= ENTITY_PLAYER_ID_MAX &&
        !strikes_at(wi, t)) {
        notice("ui.notice.shift_to_attack_player", "Hold Shift to attack a player");
        return;
    }
    if (target_get() < 0) {
        if (self && self->active) target_cycle(1, TARGET_FILTER_HOSTILE, self->entity_id, self->wx, self->wy);
        if (target_get() < 0) {
            notice("ui.notice.nothing_to_attack", "Nothing to attack");
            return;
        }
    }
    const int spell_slot = selected_spell_slot(wi);
    if (spell_slot >= 0) {
        cast_at(wi, spell_slot, target_get());
        return;
    }
    const InventoryUI *inv = wi->inv;
    const int melee = inv && inv->equipped_melee[0], ranged = inv && inv->equipped_ranged[0];
    /* the server strikes with the weapon in hand: with the bow held F is a
     * shot, checked for arrows and the bow's range here, so an empty quiver
     * is said at once rather than each swing being refused unseen */
    const int bow = attack_bow_in_hand(inv);
    int ok = 0;
    if (bow) {
        ok = try_ranged_attack(wi->netw, local_id(wi), inv, shift);
    } else if (melee) {
        ok = try_melee_attack(wi->netw, local_id(wi), inv, shift);
        if (!ok && ranged) ok = try_ranged_attack(wi->netw, local_id(wi), inv, shift);
    } else {
        ok = send_move_to_attack(wi->netw, target_get(), shift);
    }
    if (ok) {
        wi->combat->attack_key_held = 1;
        wi->combat->attack_cooldown_timer =
            combat_weapon_cooldown(bow ? inv->equipped_ranged : melee ? inv->equipped_melee : nullptr);
        hide_marker();
    }
}

void key_ranged(WorldInput *wi) {
    if (!logged_in(wi)) return;
    const InventoryUI *inv = wi->inv;
    if (inv && inv->equipped_melee[0] && inv->equipped_ranged[0]) {
        send_ints(wi->netw, MSG_WEAPON_TOGGLE, nullptr, 0);
        return;
    }
    if (try_ranged_attack(wi->netw, local_id(wi), inv, wi->shift_held)) arm_ranged_key(wi);
}

/* Keys 1 to 9: the auto-attack toggle, a spell cast on oneself, the
 * selection of a spell to cast at a target, or an item or skill used. */
void key_hotbar(WorldInput *wi, int slot) {
    HotbarUI *hb = wi->hotbar;
    if (!logged_in(wi) || !hb || slot < 0 || slot >= HOTBAR_SLOTS) return;
    const HotbarSlot &s = hb->slots[slot];
    if (s.type == HOTBAR_EMPTY || !s.id[0]) {
        char text[160];
        std::snprintf(text, sizeof text,
                      game_window_fmt("ui.notice.hotbar_slot_empty_fmt",
                                      "Slot %d is empty: fill it from spells (K), skills (L) or bag (I)"),
                      slot + 1);
        combat_hud_show_local_notice(text);
        return;
    }
    if (s.type != HOTBAR_SPELL) {
        world_hotbar_use_item(wi, slot);
        return;
    }
    if (std::strcmp(s.id, "auto_attack") == 0) {
        wi->combat->auto_attack_active = !wi->combat->auto_attack_active;
        send_cast(wi->netw, "auto_attack", -1, 0);
        if (wi->combat->auto_attack_active) notice("ui.notice.autoattack_on", "Auto-Attack ON");
        else notice("ui.notice.autoattack_off", "Auto-Attack OFF");
        return;
    }
    const SpellDef *sd = spell_def_get(s.id);
    if (sd && sd->target_type == SPELL_TARGET_SELF) {
        if (hb->cooldowns[slot] > 0.0f) {
            notice("ui.notice.not_ready", "Not ready");
        } else if (send_cast(wi->netw, s.id, local_id(wi), 0)) {
            hb->cooldowns[slot] = sd->cooldown;
        }
        return;
    }
    if (hb->selected_slot == slot) {
        hb->selected_slot = -1;
        return;
    }
    /* with an enemy already picked the key casts at it (walking into range
     * first) and its slot lights for the repeat; without one it says what
     * the spell waits for and lights nothing, as nothing was cast */
    const RemoteEntity *t = target_get() >= 0 ? entity_manager_get(target_get()) : nullptr;
    if (strikes_at(wi, t)) {
        hb->selected_slot = slot;
        cast_at(wi, slot, t->entity_id);
        return;
    }
    if (t && !t->is_dead && t->entity_id != local_id(wi) && t->entity_id <= ENTITY_PLAYER_ID_MAX) {
        notice("ui.notice.shift_to_attack_player", "Hold Shift to attack a player");
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  game_window_fmt("ui.notice.spell_needs_target_fmt", "%s: pick a target first (Tab or click an enemy)"),
                  sd && sd->display_name[0] ? sd->display_name : s.id);
    combat_hud_show_local_notice(text);
}

} // namespace world_input_internal
