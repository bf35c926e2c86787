/* The social windows within the in-world event handling: the context
 * menu and the right-clicks that open it, the chat's turn in the window
 * chain, the trade window's Escape, each pass's trade and friends
 * requests, the chosen menu action, and the social keys. */
#include <cstring>

#include "loc.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "ui/game_window.h"
#include "vaskoro/n_log.h"
#include "world/shop_windows.h"
#include "world/social_windows.h"
#include "world/world_input.h"
#include "world/world_input_internal.h"

using world_input_internal::local_id;
using world_input_internal::notice;
using world_input_internal::online;

namespace {

/* The key as a shortcut sees it: a key-down carries no modifiers, so the
 * tracked shift stands in. */
ALLEGRO_EVENT with_shift(const WorldInput *wi, const ALLEGRO_EVENT *ev) {
    ALLEGRO_EVENT key = *ev;
    if (!key.keyboard.modifiers && wi->shift_held) key.keyboard.modifiers = ALLEGRO_KEYMOD_SHIFT;
    return key;
}

bool shortcut(const WorldInput *wi, int action, const ALLEGRO_EVENT *key) {
    return wi->shortcuts && shortcut_manager_test(wi->shortcuts, action, key);
}

/* Trade or invite the current target: a player other than oneself. */
void act_on_target(WorldInput *wi, bool trade) {
    SocialWindows *sw = wi->social;
    const int t = target_get();
    if (t < 1 || t == local_id(wi)) {
        if (trade) notice("ui.notice.trade_select_player", "Trade: select a player first");
        else notice("ui.notice.party_select_player", "Party: select a player first");
        return;
    }
    const int sent = trade ? trade_ui_send_request(sw->trade, online(wi) ? wi->netw : nullptr, t)
                           : party_ui_send_invite(sw->party, online(wi) ? wi->netw : nullptr, t);
    if (sent) return;
    if (trade) notice("ui.notice.trade_invalid_target", "Trade: invalid target");
    else notice("ui.notice.party_invalid_target", "Party: invalid target");
}

} // namespace

int social_windows_open_menu(WorldInput *wi, const ContextMenuTarget *target, float mx, float my) {
    SocialWindows *sw = wi ? wi->social : nullptr;
    return sw && sw->menu ? context_menu_open(sw->menu, target, mx, my) : 0;
}

int social_windows_take_event(WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took) {
    SocialWindows *sw = wi ? wi->social : nullptr;
    if (!sw || !ev) return 0;
    int took = sw->menu ? context_menu_process_event(sw->menu, ev) : 0;
    /* the toolkit takes every press over a window, right ones too: the rows
     * of the friends and party windows see theirs regardless */
    if (!took && sw->friends && friends_ui_process_event(sw->friends, ev)) {
        char name[FRIENDS_NAME_MAX + 1];
        int mx = 0, my = 0;
        if (friends_ui_take_rightclick(sw->friends, name, sizeof(name), &mx, &my)) {
            ContextMenuTarget t{};
            t.kind = CM_KIND_FRIEND;
            t.eid = -1;
            t.is_friend = 1;
            game_window_copy(t.name, sizeof(t.name), name);
            social_windows_open_menu(wi, &t, (float)mx, (float)my);
        }
        took = 1;
    }
    if (sw->party) {
        party_ui_process_event(sw->party, online(wi) ? wi->netw : nullptr, ev);
        int eid = -1, mx = 0, my = 0;
        if (party_ui_take_member_rightclick(sw->party, &eid, &mx, &my)) {
            ContextMenuTarget t{};
            social_windows_entity_target(sw, eid, &t);
            t.kind = CM_KIND_PARTY_MEMBER;
            t.is_leader = party_ui_is_leader(sw->party);
            if (!t.name[0])
                game_window_copy(t.name, sizeof(t.name), loc_str("ui.notice.party_member_fallback", "Party member"));
            social_windows_open_menu(wi, &t, (float)mx, (float)my);
            target_set(eid);
            took = 1;
        }
    }
    /* the chest's pop-up closes on Enter (its key-down asks, the next event
     * closes): that Enter's character is the pop-up's, not the chat's, or
     * closing it would open the chat's entry and the next keys would be
     * typed there */
    const bool popup_keys = wi->shops && chest_loot_ui_is_visible(wi->shops->chest) &&
                            (ev->type == ALLEGRO_EVENT_KEY_DOWN || ev->type == ALLEGRO_EVENT_KEY_CHAR ||
                             ev->type == ALLEGRO_EVENT_KEY_UP);
    if (!took && !gui_took && !popup_keys && sw->chat)
        took = chat_ui_process_event(sw->chat, ev, online(wi) ? wi->netw : nullptr);
    return took;
}

int social_windows_pass(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    SocialWindows *sw = wi ? wi->social : nullptr;
    if (!sw) return 0;
    const int took = trade_ui_process_event(sw->trade, ev);
    if (online(wi)) {
        trade_ui_submit(sw->trade, wi->netw);
        friends_ui_submit(sw->friends, wi->netw);
    }
    ContextMenuResult res;
    if (sw->menu && context_menu_poll(sw->menu, &res)) world_context_menu_action(wi, &res);
    return took;
}

int social_windows_key(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    SocialWindows *sw = wi ? wi->social : nullptr;
    if (!sw || !ev || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    if (ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE && context_menu_is_open(sw->menu)) {
        context_menu_close(sw->menu);
        return 1;
    }
    if (chat_ui_is_active(sw->chat)) return 1;
    const ALLEGRO_EVENT key = with_shift(wi, ev);
    if (sw->chat && shortcut(wi, SC_TOGGLE_CHAT_PANEL, &key)) {
        chat_ui_toggle(sw->chat);
        return 1;
    }
    if (sw->friends && shortcut(wi, SC_TOGGLE_FRIENDS, &key)) {
        friends_ui_toggle(sw->friends);
        return 1;
    }
    if (ev->keyboard.keycode == ALLEGRO_KEY_T && !wi->shift_held && sw->trade) {
        act_on_target(wi, true);
        return 1;
    }
    if (sw->party && shortcut(wi, SC_PARTY_INVITE, &key)) {
        /* with nobody picked, the party's list (its field invites by
         * name) comes back where Escape hid it */
        const int t = target_get();
        if ((t < 1 || t == local_id(wi)) && party_ui_show_list(sw->party)) return 1;
        act_on_target(wi, false);
        return 1;
    }
    if (sw->party && shortcut(wi, SC_PARTY_LEAVE, &key)) {
        if (!party_ui_send_leave(sw->party, online(wi) ? wi->netw : nullptr))
            notice("ui.notice.party_not_in_party", "Party: not in a party");
        return 1;
    }
    return 0;
}
