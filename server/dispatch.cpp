/* Requests in: each decoded message of a session goes by its type to the
 * concern that serves it (the moderator's only past the check of the
 * session's own rights), and its fields are read through the shared
 * readers. Tick thread only. */
#include <cstdlib>
#include <string>

#include "chunk_edit.h"
#include "crafting.h"
#include "server_internal.h"
#include "tutorial.h"
#include "vaskoro/n_log.h"

namespace {

const int kModeratorTypes[] = {MSG_MOD_MUTE, MSG_MOD_KICK, MSG_MOD_BAN, MSG_MOD_UNBAN, MSG_MOD_TELEPORT_TO,
                               MSG_MOD_CHAT_LOG_REQ, MSG_MOD_SET_MODERATOR, MSG_MOD_PLAYER_LIST_REQ, MSG_MOD_SPAWN_LIST_REQ,
                               MSG_MOD_TELEPORT_TO_SPAWN, MSG_MOD_SELF_TOGGLE, MSG_MOD_EDIT_PLAYER_REQ,
                               MSG_MOD_EDIT_PLAYER_APPLY, MSG_MOD_GIVE_ITEM, MSG_MOD_REMOVE_SLOT,
                               MSG_MOD_CLEAR_INVENTORY, MSG_MOD_REGEN_MAP_VIEWS};

bool is_moderator_type(int type) {
    for (int t : kModeratorTypes)
        if (t == type) return true;
    return false;
}

/* Moderator rights come from the operator's list, held on the session's
 * account record, never from anything the message says. False (logged, and
 * answered to a logged-in session) without them. */
bool moderator_allowed(Session *se, int type) {
    if (se->state == S_LOGGED_IN && se->moderator) return true;
    peer_fault(se, LOG_NOTICE, "moderator message without rights",
               "server: moderator message %d from %s (account '%s') without moderator rights refused", type,
               se->peer.c_str(), se->account.empty() ? "-" : se->account.c_str());
    if (se->state == S_LOGGED_IN) server_send_simple(se, {MSG_MOD_ACTION_ACK, 0}, {"server.mod.not_allowed"});
    return false;
}

/* A moderator's map edit: applied all or nothing (chunk_edit.h), then the
 * acknowledgement to every session on that map and the result to the
 * moderator. */
void handle_map_edit(GameServer *s, Session *se, NETW_MSG *m) {
    if (!moderator_allowed(se, MSG_MAP_EDIT)) return;
    auto lookup = [](const char *id, void *ud) {
        auto &maps = static_cast<GameServer *>(ud)->maps;
        auto it = maps.find(id);
        return it == maps.end() ? MapEditTarget{nullptr, nullptr}
                                : MapEditTarget{it->second.map, it->second.chunk_json.data()};
    };
    char map_id[64];
    N_STR *ack = nullptr;
    const char *refusal = server_map_edit(m, se->account.c_str(), lookup, s, map_id, sizeof(map_id), &ack);
    server_send_simple(se, {MSG_MOD_ACTION_ACK, refusal ? 0 : 1}, {refusal ? refusal : MAP_EDIT_KEY_APPLIED});
    if (refusal) return;
    server_for_map(s, map_id, [&](Session *o) { queue_wire(o, nstrdup(ack)); });
    free_nstr(&ack);
}

void handle_moderator(GameServer *s, Session *se, int type, NETW_MSG *m) {
    if (!moderator_allowed(se, type)) return;
    moderation_handle(s, se, type, m);
}

/* A tutorial action of se (an event when m is given, else `action`) on
 * the account's step, with what the player has done ahead of it: the bag
 * opened (noted when it was), and a weapon in hand now (one wielded and
 * put away again is not). The step to send, or TUTORIAL_NO_REPLY. */
int tutorial_step_after(GameServer *s, Session *se, Account &acc, int action, int type, NETW_MSG *m) {
    const unsigned wield = 1u << TUTORIAL_DID_WIELD;
    const Character *ch = character_of(s, se);
    unsigned ahead = (acc.tutorial_ahead & ~wield) | (ch && !ch->melee.empty() ? wield : 0u);
    const int t = m ? tutorial_client_message(&acc.tutorial, type, m, &ahead) : tutorial_done(&acc.tutorial, action, &ahead);
    acc.tutorial_ahead = ahead & ~wield;
    return t;
}

} // namespace

void dispatch(GameServer *s, Session *se, NETW_MSG **msg) {
    NETW_MSG *m = *msg;
    int type = 0, seq = 0;
    /* trade accept and confirm travel as their type alone */
    if (!get_int_from_msg(m, &type) || (!social_type_only(type) && !get_int_from_msg(m, &seq))) {
        peer_fault(se, LOG_ERR, "message without type and sequence", "server: %s: message without type and sequence",
                   se->peer.c_str());
        admission_refused(se);
        return;
    }
    /* the pace before the rules of the world: a flood a dead sender's
     * refusals would log line by line is dropped first */
    if (!admission_allows(s, se, type) || !pace_allows(s, se, type, msg)) return;
    dispatch_request(s, se, type, m);
}

void dispatch_request(GameServer *s, Session *se, int type, NETW_MSG *m) {
    if (!combat_allows(s, se, type)) return;
    switch (type) {
    case MSG_HELLO: handle_hello(s, se, m); break;
    case MSG_ASSET_REQUEST: handle_asset_request(s, se, m, false); break;
    case MSG_ASSET_REQUEST_PREFIX: handle_asset_request(s, se, m, true); break;
    case MSG_LOGIN:
    case MSG_ACCOUNT_CREATE: login_handle_credentials(s, se, m, type); break;
    case MSG_STAT_ROLL_REQUEST: handle_stat_roll(s, se); break;
    case MSG_STAT_CONFIRM: handle_stat_confirm(s, se, m); break;
    case MSG_CHUNK_REQUEST: handle_chunk_request(s, se, m); break;
    case MSG_CLOCK_SYNC_REQ: handle_clock_sync(s, se, m); break;
    case MSG_PLAYER_INPUT:
        handle_input(s, se, m);
        if (se->walking) server_tutorial_did(s, se, TUTORIAL_DID_WALK);
        break;
    case MSG_MOVE_TO:
        server_move_to(s, se, m);
        if (se->routing) server_tutorial_did(s, se, TUTORIAL_DID_WALK);
        break;
    case MSG_HEARTBEAT_ACK:
        handle_heartbeat_ack(s, se);
        walking_link_measured(s, se, m);
        break;
    case MSG_DISCONNECT: server_close_session(se, "client left"); break;
    case MSG_CHANGE_PASSWORD: login_handle_change_password(s, se, m); break;
    case MSG_MAP_EDIT: handle_map_edit(s, se, m); break;
    case MSG_TUTORIAL_EVENT:
    case MSG_TUTORIAL_SKIP:
        if (se->in_world) {
            const int t = tutorial_step_after(s, se, s->online[se->account], 0, type, m);
            if (t != TUTORIAL_NO_REPLY) server_send_simple(se, {MSG_TUTORIAL_STEP, t});
        }
        break;
    default:
        if (combat_dispatch(s, se, type, m) || character_dispatch(s, se, type, m) || journal_dispatch(s, se, type, m) ||
            social_dispatch(s, se, type, m) || shops_dispatch(s, se, type, m) || crafting_dispatch(s, se, type, m))
            break;
        if (is_moderator_type(type)) {
            handle_moderator(s, se, type, m);
            break;
        }
        peer_fault(se, LOG_NOTICE, "message of a type not served",
                   "server: %s: message type %d is not served here; ignored", se->peer.c_str(), type);
        break;
    }
}

std::string server_take_str(NETW_MSG *m, bool *have) {
    char *p = nullptr;
    get_str_from_msg(m, &p);
    if (have) *have = p != nullptr;
    std::string out = p ? p : "";
    free(p);
    return out;
}
int server_take_int(NETW_MSG *m, int fallback, bool *ok) {
    int v = 0;
    if (get_int_from_msg(m, &v) == TRUE) return v;
    if (ok) *ok = false;
    return fallback;
}
void server_tutorial_did(GameServer *s, Session *se, int action) {
    auto acc = s->online.find(se->account);
    if (!se->in_world || acc == s->online.end()) return;
    const int t = tutorial_step_after(s, se, acc->second, action, 0, nullptr);
    if (t != TUTORIAL_NO_REPLY) server_send_simple(se, {MSG_TUTORIAL_STEP, t});
}
