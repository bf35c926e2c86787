/* Melee and ranged attempts: local reach checks choose the request, the
 * server decides the attack. */
#include "combat/attack.h"

#include "combat/combat_hud.h"
#include "core/client_msg.h"
#include "loc.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "weapon_def.h"

namespace {

// Both requests share one layout: type, target id, force. The && chain stops at the first failed
// append, and client_msg_finish_send gets &m with ok either way, so nothing is released here.
int send_pair(NETWORK *netw, int type, int target_id, int force) {
    if (!netw) return 0;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    int ok = client_msg_begin(m, type) && add_int_to_msg(m, target_id) && add_int_to_msg(m, force);
    return client_msg_finish_send(netw, &m, ok);
}

void notice(const char *key, const char *english) { combat_hud_show_local_notice(loc_str(key, english)); }

// Left squared to spare the root, so callers compare it with a squared reach: offsets 3 and 4 give
// 25, just within a reach of 5.
float dist_sq(const RemoteEntity *a, const RemoteEntity *b) {
    float dx = a->wx - b->wx, dy = a->wy - b->wy;
    return dx * dx + dy * dy;
}

/* The selected target when it is alive; a stale one is cleared (notice). */
RemoteEntity *live_target(bool *had_one) {
    // had_one tells the two null results apart: false means nothing was selected and no notice was
    // shown, true means a stale target was cleared and the notice is already up.
    int id = target_get();
    *had_one = id >= 0;
    if (id < 0) return nullptr;
    RemoteEntity *t = entity_manager_get(id);
    if (t && t->active && !t->is_dead) return t;
    target_clear();
    notice("ui.notice.no_target", "No target");
    return nullptr;
}

} // namespace

int send_attack(NETWORK *netw, int target_id, int force) { return send_pair(netw, MSG_ATTACK, target_id, force); }

int send_move_to_attack(NETWORK *netw, int target_id, int force) {
    return send_pair(netw, MSG_MOVE_TO_ATTACK, target_id, force);
}

// With both weapons equipped the active_weapon_ranged flag decides; without a melee weapon the
// ranged one counts whatever the flag says.
int attack_bow_in_hand(const InventoryUI *inv) {
    return inv && inv->equipped_ranged[0] && (inv->active_weapon_ranged || !inv->equipped_melee[0]);
}

// Returns 1 once a request was chosen, whatever the send returned, and 0 when the attempt ended
// before that.
int try_melee_attack(NETWORK *netw, int local_id, const InventoryUI *inv, int force) {
    if (!netw) return 0;
    if (!inv || !inv->equipped_melee[0]) {
        notice("ui.notice.no_melee_weapon", "No melee weapon");
        return 0;
    }
    const WeaponDef *wd = weapon_def_get(inv->equipped_melee);
    float reach = combat_melee_reach(wd);
    RemoteEntity *self = entity_manager_get(local_id);
    if (!self || !self->active) return 0;
    if (target_get() < 0) {
        int count = 0, best = -1;
        // Starting at the squared reach makes one comparison do both range check and nearest pick.
        // With reach 2 it starts at 4; squared distances 5, 2.25 and 1 leave the last as best. On
        // a tie the earlier entity stays.
        float best_d = reach * reach;
        RemoteEntity *all = entity_manager_get_all(&count);
        for (int i = 0; i < count; i++) {
            const RemoteEntity &e = all[i];
            // Ids up to ENTITY_PLAYER_ID_MAX are passed over, so such an entity is attacked only
            // if it was already selected.
            if (!e.active || e.is_dead || e.entity_id == local_id || e.entity_id <= ENTITY_PLAYER_ID_MAX) continue;
            float d = dist_sq(&e, self);
            if (d < best_d) {
                best_d = d;
                best = e.entity_id;
            }
        }
        if (best < 0) {
            notice("ui.notice.no_target_in_range", "No target in range");
            return 0;
        }
        // The pick becomes the selection, so the next attempt takes the branch below and may walk
        // after it.
        target_set(best);
        send_attack(netw, best, force);
        return 1;
    }
    bool had = false;
    RemoteEntity *t = live_target(&had);
    if (!t) return 0;
    if (dist_sq(t, self) <= reach * reach)
        send_attack(netw, t->entity_id, force);
    else
        send_move_to_attack(netw, t->entity_id, force);
    return 1;
}

int try_ranged_attack(NETWORK *netw, int local_id, const InventoryUI *inv, int force) {
    if (!netw) return 0;
    // A null wd covers a missing inventory, an empty slot and an id without a definition, so inv
    // can be dereferenced further down.
    const WeaponDef *wd = (inv && inv->equipped_ranged[0]) ? weapon_def_get(inv->equipped_ranged) : nullptr;
    if (!wd) {
        notice("ui.notice.no_ranged_weapon", "No ranged weapon");
        return 0;
    }
    bool had = false;
    RemoteEntity *t = live_target(&had);
    if (!t) {
        // A stale target was already announced by live_target; this covers only the case of no
        // selection.
        if (!had) notice("ui.notice.no_target", "No target");
        return 0;
    }
    bool arrows = false;
    // One non-empty arrow stack is enough; the count is not changed here.
    for (const InvSlot &s : inv->inventory.slots)
        if (s.type == ITEM_ARROW && s.stack_count > 0) {
            arrows = true;
            break;
        }
    if (!arrows) {
        notice("ui.notice.no_arrows", "No arrows");
        return 0;
    }
    RemoteEntity *self = entity_manager_get(local_id);
    if (!self || !self->active) return 0;
    // With range 6, offsets 3 and 5 give 34 against 36 and attack at once, while 4 and 5 give 41
    // and ask to move first.
    if (dist_sq(t, self) <= wd->range * wd->range)
        send_attack(netw, t->entity_id, force);
    else
        send_move_to_attack(netw, t->entity_id, force);
    return 1;
}
