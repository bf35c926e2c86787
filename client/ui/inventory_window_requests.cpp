/* The inventory window's traffic: the requests its callbacks left pending,
 * the server's replies, and the character values the client hands it. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/sfx.h"
#include "combat/combat_hud.h"
#include "game_window.h"
#include "ui/inventory_ui.h"
#include "loc.h"
#include "msg_types.h"
#include "rules_math.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"
#include "net/world_services.h"

namespace {

/* Gains of the item sounds. */
constexpr float kPickupGain = 0.7f, kPotionGain = 0.8f, kScrollGain = 0.7f;

// A closed window is left unflagged, so code that needs a rebuild whatever the window's state must
// set needs_rebuild itself, as inventory_ui_set_equipment does.
void mark(InventoryUI *ui) {
    if (ui->visible) ui->needs_rebuild = 1;
}

// Takes its count from the list itself, so the number of ints sent can't drift from the ints
// written at the call.
void send(NETWORK *netw, int type, std::initializer_list<int> ints) {
    game_window_send(netw, type, ints.begin(), (int)ints.size(), nullptr, 0);
}

/* One request on the selected slot: waits (false) while nothing is
 * selected; otherwise consumed (true): sent when the slot holds `want`,
 * dropped unsent when it holds anything else; the selection ends. */
bool slot_request(InventoryUI *ui, NETWORK *netw, ItemType want, int type, int *pending) {
    // The slot is read when the request goes out, not when it was marked, and its type is checked
    // again because a sync may have replaced the bag in between.
    const int sel = ui->selected_slot;
    if (sel < 0 || sel >= INVENTORY_SLOTS) return false;
    if (ui->inventory.slots[sel].type == want) send(netw, type, {sel});
    else n_log(LOG_DEBUG, "inventory_ui: slot %d no longer holds the item; request %d dropped", sel, type);
    *pending = 0;
    // Ending the selection keeps one click from feeding two requests. With slot 4 a weapon and
    // both equip and potion pending, the equip sends 4, and the potion request then finds -1 and
    // waits for the next selection.
    ui->selected_slot = -1;
    mark(ui);
    return true;
}

/* A refusal's text: the server's reason (a key or plain words, shown as
 * written, never as a format) or the window's own default. */
/* The server's reason is a key: its text is shown, never the key itself. */
void refused(const char *reason, const char *key, const char *english) {
    combat_hud_show_local_notice(reason && reason[0] ? loc(reason) : loc_str(key, english));
}

/* What a pickup put into the bag, over the player: the answer names its
 * type, count and id after the result. An answer without them (a party's
 * roll begun, or a server that does not say) put nothing here to name. */
void told_picked_up(NETW_MSG *m) {
    int type = 0, count = 0;
    // The order of the two reads is the order on the wire; the || stops at the first missing
    // value, before any text is built.
    if (!msg_take_int(m, &type) || !msg_take_int(m, &count)) return;
    char id[64], name[96], text[160];
    msg_read_str(m, id, sizeof(id));
    if (!id[0]) return;
    inventory_ui_item_name_of(type, id, name, sizeof(name));
    if (count > 1)
        std::snprintf(text, sizeof(text), game_window_fmt("ui.inventory_ui.picked_up_count_fmt", "Picked up %s x%d"), name,
                      count);
    else
        std::snprintf(text, sizeof(text), game_window_fmt("ui.inventory_ui.picked_up_fmt", "Picked up %s"), name);
    combat_hud_show_local_notice(text);
}

// Replaces the whole bag: every slot is reset first, so a slot the message does not name ends up
// empty. The selection is not touched, which is why requests check the slot's type again before
// they are sent.
void inventory_sync(InventoryUI *ui, NETW_MSG *m) {
    const int capacity = msg_read_int(m), count = msg_read_int(m);
    inventory_init(&ui->inventory);
    inventory_set_capacity(&ui->inventory, capacity);
    int kept = 0;
    for (int k = 0; k < count; k++) {
        int slot = 0, type = 0, stack = 0;
        /* the payload, not the announced count, ends the list */
        if (!msg_take_int(m, &slot)) break;
        msg_take_int(m, &type);
        // All four fields are taken before the entry is judged, so a rejected entry still leaves
        // the reader at the start of the next one.
        char *id = msg_take_str(m);
        msg_take_int(m, &stack);
        // Slot and type come off the wire, so both are range-checked before the slot is used as an
        // index and the type is cast to ItemType. If two entries name the same slot, the later one
        // stays.
        if (slot >= 0 && slot < INVENTORY_SLOTS && id && id[0] && type > ITEM_NONE && type <= ITEM_ARROW) {
            InvSlot &s = ui->inventory.slots[slot];
            s.type = (ItemType)type;
            game_window_copy(s.item_id, sizeof(s.item_id), id);
            s.stack_count = stack;
            kept++;
        }
        free(id);
    }
    // Gold and the display list are both derived from the slots, so they can be worked out only
    // once the slots are filled. Indexing runs for a hidden window too.
    ui->gold = inventory_get_money(&ui->inventory);
    inventory_ui_index(ui);
    n_log(LOG_DEBUG, "inventory sync: capacity %d, %d of %d entries kept", ui->inventory.capacity, kept, count);
    mark(ui);
}

} // namespace

// Sends what the callbacks marked, in a fixed order that matters because several requests share
// one selection: the first to use it clears it, and later ones stay pending. Requests that don't
// need a bag selection, such as unequips, stat points and rebirth, go out in the same call.
void inventory_ui_submit(InventoryUI *ui, NETWORK *netw) {
    if (!ui) return;
    /* a drop waiting for a selection holds the weapon equip back with it */
    bool held = false;
    if (ui->pending_drop) {
        const int sel = ui->selected_slot;
        if (sel < 0 || sel >= INVENTORY_SLOTS) {
            held = true;
        } else {
            // An amount counts only when it lies strictly between 0 and the stack. For a stack of
            // 20, an amount of 5 drops 5, while 0 or 50 drops all 20.
            const InvSlot &s = ui->inventory.slots[sel];
            if (s.type != ITEM_NONE) {
                const int c = ui->pending_drop_count;
                send(netw, MSG_ITEM_DROP, {sel, c > 0 && c < s.stack_count ? c : s.stack_count});
            }
            // Cleared for an empty slot as well, so a drop whose item has gone ends here unsent
            // instead of hitting the next selection.
            ui->pending_drop = 0;
            ui->selected_slot = -1;
            mark(ui);
        }
    }
    if (!held && ui->pending_equip) slot_request(ui, netw, ITEM_WEAPON, MSG_EQUIP_WEAPON, &ui->pending_equip);
    if (ui->pending_unequip_weapon) {
        // A slot of -1 asks for the weapon to be taken off; the quiver's message uses the same
        // convention.
        send(netw, MSG_EQUIP_WEAPON, {-1});
        ui->pending_unequip_weapon = 0;
        ui->selected_equip = -1;
        mark(ui);
    }
    if (ui->pending_equip_arrow) slot_request(ui, netw, ITEM_ARROW, MSG_EQUIP_ARROW, &ui->pending_equip_arrow);
    if (ui->pending_unequip_arrow) {
        send(netw, MSG_EQUIP_ARROW, {-1});
        ui->pending_unequip_arrow = 0;
        ui->selected_equip = -1;
        mark(ui);
    }
    // Clothes need two ints, so slot_request can't serve them: putting on sends the bag slot and
    // 0, taking off sends -1 and the clothes slot.
    if (ui->pending_equip_clothes) {
        const int sel = ui->selected_slot;
        if (sel >= 0 && sel < INVENTORY_SLOTS) {
            if (ui->inventory.slots[sel].type == ITEM_CLOTHES) send(netw, MSG_EQUIP_CLOTHES, {sel, 0});
            ui->pending_equip_clothes = 0;
            ui->selected_slot = -1;
            mark(ui);
        }
    }
    // These two fields idle at -1 instead of 0, because 0 is a real clothes slot. Having two lets
    // two pieces come off in one call.
    int *unwear[] = {&ui->pending_unequip_clothes, &ui->pending_unequip_clothes_left};
    for (int *p : unwear) {
        if (*p < 0) continue;
        // An index past the clothes slots is cleared without being sent.
        if (*p < INV_UI_CLOTHES_SLOTS) send(netw, MSG_EQUIP_CLOTHES, {-1, *p});
        *p = -1;
        ui->selected_equip = -1;
        mark(ui);
    }
    if (ui->pending_use_potion) slot_request(ui, netw, ITEM_POTION, MSG_USE_POTION, &ui->pending_use_potion);
    if (ui->pending_use_scroll) slot_request(ui, netw, ITEM_SCROLL, MSG_USE_SCROLL, &ui->pending_use_scroll);
    // Idles at -1, since stat 0 is valid. The points left are checked here but not reduced; the
    // count changes when the server's answer or a stats update arrives.
    if (ui->pending_stat_assign >= 0) {
        if (ui->dist_points < 1)
            refused(nullptr, "ui.stat_ui.no_points", "No unspent points: you gain more with every level.");
        else if (ui->pending_stat_assign < 6)
            send(netw, MSG_STAT_ASSIGN, {ui->pending_stat_assign});
        ui->pending_stat_assign = -1;
    }
    if (ui->pending_rebirth) {
        game_window_send(netw, MSG_REBIRTH_REQUEST, nullptr, 0, nullptr, 0);
        ui->pending_rebirth = 0;
    }
}

// Returns 1 when the message belonged to the window and 0 for other types, or when ui or msg is
// null. Fields must be read in wire order, even unused ones, and each string taken is freed here
// on both the success and the refusal path.
int inventory_ui_handle_message(InventoryUI *ui, int type, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    switch (type) {
    case MSG_ITEM_PICKUP_ACK: {
        // A negative result is a refusal and a reason follows it; otherwise told_picked_up goes on
        // reading from the same position.
        const int result = msg_read_int(msg);
        if (result < 0) {
            char *reason = msg_take_str(msg);
            refused(reason, "ui.inventory_ui.pickup_failed", "Pickup failed");
            free(reason);
        } else {
            sfx_play("sounds/default_pickup.ogg", kPickupGain, 0);
            told_picked_up(msg);
        }
        return 1;
    }
    case MSG_ITEM_DROP_ACK: {
        // Read and discarded so that the next int is the success flag.
        msg_read_int(msg);
        const int ok = msg_read_int(msg);
        char *reason = msg_take_str(msg);
        if (!ok) refused(reason, "ui.inventory_ui.drop_failed", "Cannot drop that");
        free(reason);
        return 1;
    }
    case MSG_INVENTORY_SYNC: inventory_sync(ui, msg); return 1;
    case MSG_EQUIP_WEAPON_ACK: {
        const int ok = msg_read_int(msg);
        // Declarators in one declaration are initialised left to right, so the reason is read
        // first. Swapping them would show the wrong string.
        char *reason = msg_take_str(msg), *unused = msg_take_str(msg);
        if (!ok) {
            n_log(LOG_NOTICE, "equip failed: %s", reason ? reason : "");
            refused(reason, "ui.inventory_ui.cannot_equip", "Cannot equip");
        }
        free(reason);
        free(unused);
        mark(ui);
        return 1;
    }
    case MSG_EQUIP_CLOTHES_ACK: {
        const int ok = msg_read_int(msg), slot = msg_read_int(msg);
        char *reason = msg_take_str(msg), *id = msg_take_str(msg);
        // On success the id is the slot's new content, and an empty or missing one clears the
        // slot. This is how taking a piece off reaches the sheet.
        if (ok && slot >= 0 && slot < INV_UI_CLOTHES_SLOTS)
            game_window_copy(ui->equipped_clothes[slot], sizeof(ui->equipped_clothes[slot]), id ? id : "");
        else if (!ok)
            refused(reason, "ui.inventory_ui.cannot_equip", "Cannot equip");
        free(reason);
        free(id);
        mark(ui);
        return 1;
    }
    case MSG_USE_POTION_ACK:
    case MSG_USE_SCROLL_ACK: {
        // Both replies have the same layout, so one branch reads them and the type picks just the
        // sound or the refusal text.
        const bool potion = type == MSG_USE_POTION_ACK;
        const int ok = msg_read_int(msg);
        msg_read_int(msg);
        char *reason = msg_take_str(msg), *unused = msg_take_str(msg);
        if (ok) sfx_play(potion ? "sounds/default_potion.ogg" : "sounds/default_spell.ogg", potion ? kPotionGain : kScrollGain, 0);
        else if (potion) refused(reason, "ui.inventory_ui.cannot_use_potion", "Cannot use potion");
        else refused(reason, "ui.inventory_ui.cannot_use_scroll", "Cannot use scroll");
        free(reason);
        free(unused);
        mark(ui);
        return 1;
    }
    case MSG_EQUIP_ARROW_ACK: {
        const int ok = msg_read_int(msg);
        // One string with two meanings: the arrow kind now equipped on success, the reason on
        // refusal.
        char *text = msg_take_str(msg);
        if (ok) {
            game_window_copy(ui->equipped_arrow, sizeof(ui->equipped_arrow), text ? text : "");
        } else {
            n_log(LOG_NOTICE, "equip arrow failed: %s", text ? text : "");
            refused(text, "ui.inventory_ui.cannot_equip_arrow", "Cannot equip arrow");
        }
        free(text);
        mark(ui);
        return 1;
    }
    default: return 0;
    }
}

void inventory_ui_update_combat(InventoryUI *ui, int hp, int hp_max, int mana, int mana_max) {
    // Unchanged values return early, so frequent calls don't rebuild the window each time.
    if (!ui || (ui->hp == hp && ui->hp_max == hp_max && ui->mana == mana && ui->mana_max == mana_max)) return;
    ui->hp = hp;
    ui->hp_max = hp_max;
    ui->mana = mana;
    ui->mana_max = mana_max;
    mark(ui);
}

void inventory_ui_update_gold(InventoryUI *ui, int gold) {
    if (!ui || ui->gold == gold) return;
    ui->gold = gold;
    mark(ui);
}

// A null stat block keeps the values already held. Every call with a ui marks a rebuild, with no
// comparison as in inventory_ui_update_combat.
void inventory_ui_update_stats(InventoryUI *ui, int level, int xp, int xp_next, int dist_points, const BaseStats *base,
                               const BaseStats *bonus, int rebirth_count, const BaseStats *rebirth_bonus) {
    if (!ui) return;
    ui->level = level;
    ui->xp = xp;
    ui->xp_next = xp_next;
    ui->dist_points = dist_points;
    if (base) ui->base_stats = *base;
    if (bonus) ui->bonus_stats = *bonus;
    ui->rebirth_count = rebirth_count;
    if (rebirth_bonus) ui->rebirth_bonus = *rebirth_bonus;
    mark(ui);
}

// Level comes after the two xp values here but before them in inventory_ui_update_stats. All are
// ints, so a mix-up would compile silently.
void inventory_ui_update_xp(InventoryUI *ui, int xp, int xp_next, int level, int dist_points) {
    if (!ui) return;
    ui->xp = xp;
    ui->xp_next = xp_next;
    ui->level = level;
    ui->dist_points = dist_points;
    mark(ui);
}

void inventory_ui_handle_stat_assign_ack(InventoryUI *ui, int success, int stat, int new_value, int remaining) {
    if (!ui) return;
    // new_value is the stat's total, while the record keeps its parts, so the spent share is what
    // remains after the rolled and rebirth parts. A total of 18 with 12 rolled and 2 from rebirths
    // leaves 4. The 64-bit subtraction can't overflow before the clamp.
    if (success && stat >= 0 && stat < 6) {
        ui->dist_points = remaining;
        *base_stats_at(&ui->bonus_stats, stat) = rules_clamp_int((int64_t)new_value - base_stats_get(&ui->base_stats, stat) -
                                                                 base_stats_get(&ui->rebirth_bonus, stat));
    }
    mark(ui);
}

void inventory_ui_set_equipment(InventoryUI *ui, const char *melee, const char *ranged, int ranged_active,
                                const char *arrow) {
    if (!ui) return;
    /* the same two weapons with the other one in hand is R's change: said,
     * for nothing else on the screen shows which one the next swing uses */
    const bool same = melee && ranged && melee[0] && ranged[0] && std::strcmp(ui->equipped_melee, melee) == 0 &&
                      std::strcmp(ui->equipped_ranged, ranged) == 0;
    // Must run before the copies below, which overwrite the old ids and the old hand it compares
    // with. A newly equipped or removed weapon makes `same` false and gives no notice.
    if (same && (ranged_active ? 1 : 0) != ui->active_weapon_ranged) {
        const char *id = ranged_active ? ranged : melee;
        const WeaponDef *def = weapon_def_get(id);
        char text[128];
        std::snprintf(text, sizeof text, game_window_fmt("ui.notice.weapon_in_hand_fmt", "%s in hand"),
                      def && def->display_name[0] ? def->display_name : id);
        combat_hud_show_local_notice(text);
    }
    game_window_copy(ui->equipped_melee, sizeof(ui->equipped_melee), melee ? melee : "");
    game_window_copy(ui->equipped_ranged, sizeof(ui->equipped_ranged), ranged ? ranged : "");
    ui->active_weapon_ranged = ranged_active ? 1 : 0;
    game_window_copy(ui->equipped_arrow, sizeof(ui->equipped_arrow), arrow ? arrow : "");
    // Set directly instead of through mark, so the change is flagged even while the window is
    // hidden.
    ui->needs_rebuild = 1;
}
