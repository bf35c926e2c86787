/* The social side's entry points for the core (dispatch, world entry and
 * leaving, the tick) and the lookups its files share. */
#include "chat_rules.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

// Folds ASCII A to Z alone, whatever the locale; every other byte, UTF-8 ones included, must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Accepts null, so a failed lookup can be passed straight in. A session that is closing counts as
// gone although it may still be in s->sessions.
bool usable(const Session *se) { return se && se->in_world && !se->closing && se->state == S_LOGGED_IN; }

} // namespace

int social_type_only(int type) { return type == MSG_TRADE_ACCEPT || type == MSG_TRADE_CONFIRM; }

// Chat and friends get the message first, ahead of the world check, so they must do their own
// checks. A listed type from a session outside the world still returns 1, as it has been dealt
// with; 0 leaves the type to the caller.
int social_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    if (social_chat_dispatch(s, se, type, msg) || social_friends_dispatch(s, se, type, msg)) return 1;
    /* parties, trades and dialogs happen in the world only */
    switch (type) {
    case MSG_PARTY_INVITE_RESPONSE:
    case MSG_PARTY_LEAVE:
    case MSG_PARTY_KICK:
    case MSG_PARTY_LEADER_TRANSFER:
    case MSG_PARTY_LOOT_MODE:
    case MSG_LOOT_ROLL:
    case MSG_TRADE_REQUEST:
    case MSG_TRADE_ACCEPT:
    case MSG_TRADE_CANCEL:
    case MSG_TRADE_OFFER_UPDATE:
    case MSG_TRADE_LOCK:
    case MSG_TRADE_CONFIRM:
    case MSG_NPC_INTERACT:
    case MSG_MOVE_TO_INTERACT:
    case MSG_NPC_DIALOG_REPLY:
        if (!usable(se)) {
            peer_fault(se, LOG_ERR, "social message outside the world", "server: %s: message %d outside the world ignored",
                       se->peer.c_str(), type);
            return 1;
        }
        // The first handler to return nonzero ends the chain, and the result is 0 or 1.
        return social_party_dispatch(s, se, type, msg) || social_trade_dispatch(s, se, type, msg) ||
               social_dialog_dispatch(s, se, type, msg);
    default: return 0;
    }
}

void social_enter_world(GameServer *s, Session *se) {
    auto it = s->online.find(se->account);
    if (it != s->online.end()) social_blocks_enter(se, it->second);
    social_friends_enter(s, se);
}

void social_leave_world(GameServer *s, Session *se) {
    /* At a stop every player leaves, one after the other: the first of two
     * traders to go must not tell the other that it ended their trade, and
     * the first keeps no window waiting on a trade that is gone. Both hear
     * that the server stops. */
    const bool stopping = s->stop.load();
    if (stopping && se->social.trade_id) server_send_simple(se, {MSG_TRADE_CANCEL, TRADE_CANCEL_SERVER_STOP});
    social_trade_end(s, se, stopping ? TRADE_CANCEL_SERVER_STOP : TRADE_CANCEL_ABORTED);
    social_party_leave(s, se, 0);
    // Both ids go back to -1 so that no open dialog or planned talk carries over into the next
    // world entry.
    se->social.dialog_npc = -1;
    se->social.talk_after_walk = -1;
    social_friends_leave(s, se);
    shops_leave_world(se);
}

void social_tick(GameServer *s, double now) {
    social_party_tick(s, now);
    social_trade_tick(s, now);
    social_dialog_tick(s, now);
}

// The pointer is borrowed from s->sessions; null means an unknown sid or a session not usable at
// the moment.
Session *social_by_sid(GameServer *s, uint64_t sid) {
    auto it = s->sessions.find(sid);
    return it != s->sessions.end() && usable(it->second.get()) ? it->second.get() : nullptr;
}

Session *social_online(GameServer *s, const std::string &account) {
    auto it = s->online_sid.find(account);
    return it == s->online_sid.end() ? nullptr : social_by_sid(s, it->second);
}

// The map is keyed by exact spelling, so this walks all of it. The first matching name decides: if
// its session is not usable the answer is null, with no further search.
Session *social_online_ci(GameServer *s, const std::string &name) {
    for (auto &kv : s->online_sid)
        if (social_same_name(kv.first, name)) return social_by_sid(s, kv.second);
    return nullptr;
}

Session *social_by_eid(GameServer *s, int eid) {
    if (eid < 0 || eid >= kPlayerIdMax) return nullptr;
    for (auto &kv : s->sessions)
        if (kv.second->eid == eid && usable(kv.second.get())) return kv.second.get();
    return nullptr;
}

// Equal sizes are checked first, which keeps b[i] in range; "Anna" and "aNNA" match.
bool social_same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// One direction only: reads the blocker's own list, not that of the named player. A null blocker
// or an account not in s->online blocks nobody.
bool social_blocks(GameServer *s, const Session *blocker, const std::string &name) {
    auto it = blocker ? s->online.find(blocker->account) : s->online.end();
    if (it == s->online.end()) return false;
    for (const std::string &b : it->second.blocked)
        if (social_same_name(b, name)) return true;
    return false;
}

void social_system_line(Session *to, const char *key) {
    server_send_simple(to, {MSG_CHAT_RECV, CHAT_SYSTEM, -1}, {"", key ? key : "", ""});
}

// Here key must not be null, since it is formatted with %s before social_system_line could replace
// it.
void social_refuse(Session *se, const char *what, const char *key) {
    peer_fault(se, LOG_NOTICE, what, "server: '%s': %s refused (%s)", se->account.c_str(), what, key);
    social_system_line(se, key);
}

// Squared, so compare it with a squared range: offsets 3 and 4 give 25, a distance of 5. A null
// session or different maps give 1e30, beyond any real range.
float social_dist_sq(const Session *a, const Session *b) {
    if (!a || !b || a->map_id != b->map_id) return 1e30f;
    const float dx = a->st.wx - b->st.wx, dy = a->st.wy - b->st.wy;
    return dx * dx + dy * dy;
}
