/* The tick's spell autocast: cancel, cast in range, or walk into range. */
#include "autocast.h"

#include <math.h>

#include "core/client_msg.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "vaskoro/n_network_msg.h"

double spell_autocast_timer = 0.0;
double spell_autocast_move_time = 0.0;
int spell_was_walking = 0;

namespace {

// The cooldown is cleared first because it needs the slot number, which is then set to -1.
// spell_autocast_move_time is kept, so an autocast begun right afterwards still waits out the
// interval since the last walk request.
void reset_state(HotbarUI *hotbar) {
    if (spell_autocast_slot >= 0 && spell_autocast_slot < HOTBAR_SLOTS) hotbar_ui_set_cooldown(hotbar, spell_autocast_slot, 0.0f);
    spell_autocast_target = -1;
    spell_autocasting = 0;
    spell_autocast_slot = -1;
    spell_autocast_timer = 0.0;
}

/* A walk or a path the server runs ends with one ordinary stop input, never
 * a direction: direction 0 would walk the player north for a tick. */
void send_stop(const AutocastTick *t) {
    if (t->input) client_input_send_stop(t->input, t->netw, t->clock_sync, t->now);
}

void send_cast(NETWORK *netw, const char *spell_id, int target, int force) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    // The && chain stops at the first append that fails, and client_msg_finish_send is told the
    // outcome through ok.
    const int ok = client_msg_begin(m, MSG_CAST_SPELL) && add_strdup_to_msg(m, spell_id) &&
                   add_int_to_msg(m, target) && add_int_to_msg(m, force);
    client_msg_finish_send(netw, &m, ok);
}

void send_move_to(NETWORK *netw, const RemoteEntity *target, const RemoteEntity *local) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    // floorf rounds down where a bare cast rounds towards zero: -0.5 belongs to tile -1, not 0.
    // The exact position follows as doubles.
    int ok = client_msg_begin(m, MSG_MOVE_TO) && add_int_to_msg(m, (int)floorf(target->wx)) &&
             add_int_to_msg(m, (int)floorf(target->wy)) && add_int_to_msg(m, 0) &&
             add_nb_to_msg(m, (double)target->wx) && add_nb_to_msg(m, (double)target->wy);
    // The player's own position is optional, so the message is two doubles shorter when local is
    // null.
    if (ok && local) ok = add_nb_to_msg(m, (double)local->wx) && add_nb_to_msg(m, (double)local->wy);
    client_msg_finish_send(netw, &m, ok);
}

} // namespace

void autocast_cancel(const AutocastTick *t) {
    if (!t) return;
    send_stop(t);
    reset_state(t->hotbar);
}

void autocast_tick(const AutocastTick *t) {
    if (!t || !spell_autocasting || !t->netw || !t->input || t->input->entity_id < 0) return;
    spell_autocast_timer -= t->tick_sec;
    const RemoteEntity *target = entity_manager_get(spell_autocast_target);
    const int selected = t->hotbar ? t->hotbar->selected_slot : -1;
    // A player who starts moving takes control back, and choosing another slot ends the autocast
    // as well. Past this check target is non-null and active.
    if (spell_autocast_slot != selected || !target || !target->active || target->is_dead || t->input->moving) {
        autocast_cancel(t);
        return;
    }
    const HotbarSlot slot = hotbar_ui_get_slot(t->hotbar, spell_autocast_slot);
    const SpellDef *def = (slot.type == HOTBAR_SPELL && slot.id[0]) ? spell_def_get(slot.id) : nullptr;
    // An empty slot, one that holds no spell or an unknown spell id ends the autocast here without
    // a stop input.
    if (!def) {
        reset_state(t->hotbar);
        return;
    }
    const double range = def->range > 0.0f ? (double)def->range : AUTOCAST_DEFAULT_RANGE;
    const RemoteEntity *local = entity_manager_get(t->input->entity_id);
    bool in_range = false;
    if (local && local->active && target->active) {
        const double dx = (double)target->wx - (double)local->wx, dy = (double)target->wy - (double)local->wy;
        // Squared distances are compared, which needs no square root, and the edge counts as in
        // range. With range 6, an offset of (4, 4) gives 32 <= 36 and casts, while (5, 4) gives 41
        // and walks.
        in_range = dx * dx + dy * dy <= range * range;
    }
    if (in_range) {
        // Clearing the flag makes the stop go out once on arrival rather than on every tick spent
        // in range.
        if (spell_was_walking) {
            spell_was_walking = 0;
            send_stop(t);
        }
        // Both must have run out. The walking branch sets the timer to zero, so after a walk the
        // slot's cooldown is what still holds back an early cast.
        if (spell_autocast_timer <= 0.0 && t->hotbar->cooldowns[spell_autocast_slot] <= 0.0f) {
            send_cast(t->netw, slot.id, spell_autocast_target, t->force);
            hotbar_ui_set_cooldown(t->hotbar, spell_autocast_slot, def->cooldown);
            spell_autocast_timer = def->cooldown;
        }
        return;
    }
    // Requests repeat while out of range because the target may move, and each carries its current
    // position. After one at 10.0 s, a tick at exactly 10.5 s sends nothing and the next one does.
    if (t->now - spell_autocast_move_time > AUTOCAST_MOVE_INTERVAL_S) {
        spell_autocast_move_time = t->now;
        spell_was_walking = 1;
        send_move_to(t->netw, target, local);
    }
    // No wait is carried out of a walk, so the spell can go off on the first tick in range if its
    // slot is ready.
    spell_autocast_timer = 0.0;
}
