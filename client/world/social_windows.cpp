/* The social windows' ticks, the chat's block and password lines and the
 * menu actions they carry out (which window reads which server message is
 * the table in app/world_windows.cpp). */
#include "world/social_windows.h"

#include <cstdio>
#include <cstring>

#include "combat/combat_hud.h"
#include "entity/entity_rules.h"
#include "loc.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "ui/game_window.h"
#include "world/world_input.h"

/* 296 [ok] + [key, name]: the server's key, translated, as a system line
 * naming whom it is about when the server says. */
void social_windows_block_result(ChatUI *chat, NETW_MSG *msg) {
    if (!chat) return;
    const int ok = msg_read_int(msg);
    char key[96], name[CHAT_NAME_MAX + 1], line[192];
    // Each read takes the next field of the message, so the flag, the key and the name have to be
    // read in this order, even on paths that end up using only one of them.
    msg_read_str(msg, key, sizeof(key));
    msg_read_str(msg, name, sizeof(name));
    /* "Blocked: anna": a bare "Blocked" under other lines says not whom */
    if (key[0] && name[0]) {
        std::snprintf(line, sizeof(line), game_window_fmt("ui.chat.block_named_fmt", "%s: %s"), loc(key), name);
        chat_ui_add_system(chat, line);
    } else if (key[0]) chat_ui_add_system(chat, loc(key));
    else chat_ui_add_system(chat, ok ? loc_str("ui.chat.block_updated", "Block list updated.")
                                     : loc_str("ui.chat.block_failed", "The block list was not changed."));
}

/* 329 [ok, code]: the session already took its step; the player reads why. */
void social_windows_password_result(ChatUI *chat, NETW_MSG *msg) {
    if (!chat) return;
    // The initialisers run left to right, so ok takes the first integer and code the second; code
    // matters only when ok is 0.
    const int ok = msg_read_int(msg), code = msg_read_int(msg);
    if (ok) {
        chat_ui_add_system(chat, loc_str("ui.chat.password_changed", "Password changed."));
        return;
    }
    switch (code) {
    case CHANGE_PW_BAD_CURRENT:
        chat_ui_add_system(chat, loc_str("ui.chat.password_bad_current", "Password not changed: the current one is wrong."));
        return;
    case CHANGE_PW_WEAK_NEW:
        chat_ui_add_system(chat, loc_str("ui.chat.password_weak", "Password not changed: use 6 to 64 characters."));
        return;
    // Any code without its own case ends here, so a refusal still gives the player a line.
    default: chat_ui_add_system(chat, loc_str("ui.chat.password_error", "Password not changed: try again later.")); return;
    }
}

void social_windows_tick(SocialWindows *sw, double now) {
    if (!sw) return;
    if (sw->party) {
        party_ui_tick(sw->party, now);
        // This array lives only for this block and is refilled on every tick; n says how many of
        // its rows hold a name, at most PARTY_ONLINE_FRIENDS.
        char names[PARTY_ONLINE_FRIENDS][PARTY_FRIEND_NAME];
        const int n = friends_ui_get_online(sw->friends, names, PARTY_ONLINE_FRIENDS);
        party_ui_set_online_friends(sw->party, names, n);
    }
    // Outside the party block, so trade time-outs run even when the loop has no party window.
    trade_ui_tick(sw->trade, now);
}

void social_windows_set_local_id(SocialWindows *sw, int eid) {
    if (!sw) return;
    trade_ui_set_local_entity_id(sw->trade, eid);
    party_ui_set_local_entity_id(sw->party, eid);
}

void social_windows_connection_lost(SocialWindows *sw) {
    if (sw) trade_ui_connection_lost(sw->trade);
}

void social_windows_relogged(SocialWindows *sw) {
    // The call does the work as well as the test: only when it reports an ended party is there
    // text in told to pass on.
    if (!sw || !party_ui_session_ended(sw->party)) return;
    if (sw->chat) chat_ui_add_system(sw->chat, sw->party->told);
    // Emptied even when there is no chat to print it, so the text is not left behind for later.
    sw->party->told[0] = '\0';
}

void social_windows_entity_target(const SocialWindows *sw, int eid, ContextMenuTarget *out) {
    if (!out) return;
    // Cleared before the lookup, so an unknown entity still yields its eid with an empty name and
    // no flags. The party's right-click relies on this: it sets the kind itself and fills in a
    // fallback name.
    std::memset(out, 0, sizeof(*out));
    out->eid = eid;
    const RemoteEntity *e = entity_manager_get(eid);
    if (!e) return;
    char name[64] = "";
    if (!resolve_entity_display_name(e, name, sizeof(name))) name[0] = '\0';
    game_window_copy(out->name, sizeof(out->name), name);
    const PartyUI *party = sw ? sw->party : nullptr;
    // The entity type decides first; party membership is asked only for what is neither type 1 nor
    // type 2, and a non-member is then a plain player.
    if (e->entity_type == 1) out->kind = CM_KIND_ENEMY;
    else if (e->entity_type == 2) out->kind = CM_KIND_FRIENDLY_NPC;
    else if (party_ui_is_member(party, eid)) out->kind = CM_KIND_PARTY_MEMBER;
    else out->kind = CM_KIND_PLAYER;
    out->is_leader = party_ui_is_leader(party);
    // Friends are matched by name, not by id, so out->name must be filled before this line.
    out->is_friend = sw ? friends_ui_is_friend(sw->friends, out->name) : 0;
    // The cast drops the fraction to give the tile: a wx of 12.7 becomes tx 12.
    out->tx = (int)e->wx;
    out->ty = (int)e->wy;
}

int social_windows_menu_action(WorldInput *wi, const ContextMenuResult *res) {
    SocialWindows *sw = wi ? wi->social : nullptr;
    // wi->netw is passed on below without a check, because world_context_menu_action returns early
    // unless the client is online.
    if (!sw || !res) return 0;
    const ContextMenuTarget &t = res->target;
    switch (res->action) {
    case CM_ACTION_INVITE_PARTY:
        // A target from a friend's row carries eid -1 and only a name, so it is invited by name;
        // an id of 1 or more is invited by id.
        if (t.eid < 1) party_ui_send_invite_name(sw->party, wi->netw, t.name);
        else party_ui_send_invite(sw->party, wi->netw, t.eid);
        return 1;
    case CM_ACTION_ADD_FRIEND: friends_ui_request_add(sw->friends, t.name); return 1;
    case CM_ACTION_REMOVE_FRIEND: friends_ui_request_remove(sw->friends, t.name); return 1;
    case CM_ACTION_TRADE:
        if (sw->trade && !trade_ui_send_request(sw->trade, wi->netw, t.eid))
            combat_hud_show_local_notice(loc_str("ui.notice.trade_invalid_target", "Trade: invalid target"));
        // 1 means the action belongs here, not that it succeeded: a refused trade request shows
        // its notice and still counts as handled.
        return 1;
    case CM_ACTION_WHISPER: chat_ui_begin_whisper(sw->chat, t.name); return 1;
    case CM_ACTION_PROMOTE: party_ui_send_promote(sw->party, wi->netw, t.eid); return 1;
    case CM_ACTION_KICK: party_ui_send_kick(sw->party, wi->netw, t.eid); return 1;
    // With 0 the caller logs that no window carried the action out.
    default: return 0;
    }
}
