/* Chat on the stand-in server: lines on the four channels checked with the
 * shared chat rules (a Local "/invite <name>" is a party invitation and is
 * not said aloud), whispers with the sender's echo, and the block list
 * kept with the account (295, 297, answered by 296 and the list, 298). */
#include <cmath>
#include <cstring>

#include "chat_rules.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

const float kLocalChatRadius = 24.0f; /* tiles */

/* One chat line to one session. */
void send_chat(Session *to, int channel, int sender_eid, const std::string &sender, const std::string &text,
               const std::string &target) {
    server_send_simple(to, {MSG_CHAT_RECV, channel, sender_eid}, {sender.c_str(), text.c_str(), target.c_str()});
}

void handle_chat(GameServer *s, Session *se, NETW_MSG *m) {
    int channel = -1;
    get_int_from_msg(m, &channel);
    bool have_text = false;
    const std::string t = server_take_str(m, &have_text), to = server_take_str(m);
    if (!se->in_world) {
        peer_fault(se, LOG_ERR, "chat outside the world", "server: %s: chat outside the world ignored", se->peer.c_str());
        return;
    }
    /* the system channel is the server's own: clients speak on 0..3 */
    if (channel < CHAT_LOCAL || channel > CHAT_WHISPER || !have_text || chat_validate_message(t.c_str()) ||
        t.size() > CHAT_MESSAGE_MAX) {
        peer_fault(se, LOG_NOTICE, "chat line refused", "server: '%s': chat line refused (channel %d, %zu bytes)",
                   se->account.c_str(), channel, t.size());
        send_chat(se, CHAT_SYSTEM, -1, "", "server.chat.refused", "");
        return;
    }
    if (moderation_muted(s, se)) {
        peer_fault(se, LOG_NOTICE, "chat line while muted", "server: '%s': chat line of a muted account dropped",
                   se->account.c_str());
        moderation_tell_muted(s, se);
        return;
    }
    char invited[CHAT_INVITE_TEXT_MAX];
    if (channel == CHAT_LOCAL && chat_invite_target(t.c_str(), invited, sizeof(invited))) {
        social_party_invite(s, se, invited);
        return;
    }
    if (channel == CHAT_WHISPER) {
        Session *dst = social_online(s, to);
        if (!dst) {
            send_chat(se, CHAT_SYSTEM, -1, "", "server.chat.unknown_player", "");
            return;
        }
        /* the sender gets its echo either way: a block is not announced */
        if (!social_blocks(s, dst, se->account)) send_chat(dst, channel, se->eid, se->account, t, to);
        if (dst != se) send_chat(se, channel, se->eid, se->account, t, to);
        chat_log_write(s, channel, se->account, t, dst->account);
        return;
    }
    for (auto &kv : s->sessions) {
        Session *o = kv.second.get();
        if (!o->in_world || o->closing) continue;
        if (channel != CHAT_GLOBAL && o->map_id != se->map_id) continue;
        if (channel == CHAT_LOCAL && std::hypot(o->st.wx - se->st.wx, o->st.wy - se->st.wy) > kLocalChatRadius)
            continue;
        if (o != se && social_blocks(s, o, se->account)) continue;
        send_chat(o, channel, se->eid, se->account, t, "");
    }
    chat_log_write(s, channel, se->account, t);
}

void send_block_list(Session *se, const Account &acc) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_BLOCK_LIST_SYNC);
    add_int_to_msg(m, (int)acc.blocked.size());
    for (const std::string &n : acc.blocked) add_strdup_to_msg(m, n.c_str());
    server_send_msg(se, &m);
}

/* 295 / 297 [name]: the block list of the session's own account. */
void handle_block(GameServer *s, Session *se, NETW_MSG *m, bool add) {
    const std::string name = server_take_str(m);
    auto it = s->online.find(se->account);
    if (se->state != S_LOGGED_IN || it == s->online.end()) {
        peer_fault(se, LOG_ERR, "block list change before the login",
                   "server: %s: block list change before login ignored", se->peer.c_str());
        return;
    }
    Account &acc = it->second;
    auto found = acc.blocked.end();
    for (auto b = acc.blocked.begin(); b != acc.blocked.end(); ++b)
        if (social_same_name(*b, name)) found = b;
    const char *key = nullptr;
    if (add) {
        if (!account_name_valid(name.c_str())) key = "server.block.bad_name";
        else if (social_same_name(name, se->account)) key = "server.block.self";
        else if (found != acc.blocked.end()) key = "server.block.already";
        else if (acc.blocked.size() >= SOCIAL_BLOCKED_MAX) key = "server.block.full";
    } else if (found == acc.blocked.end()) {
        key = "server.block.not_blocked";
    }
    /* the answer names whom it is about (an account name only: what is
     * no name is not said back), so a line in the chat reads on its own */
    const std::string named = account_name_valid(name.c_str()) ? name : std::string();
    if (key) {
        peer_fault(se, LOG_NOTICE, "block list change refused", "server: '%s': block list change refused (%s)",
                   se->account.c_str(), key);
        server_send_simple(se, {MSG_BLOCK_ADD_RESULT, 0}, {key, named.c_str()});
        return;
    }
    if (add) acc.blocked.push_back(name);
    else acc.blocked.erase(found);
    server_send_simple(se, {MSG_BLOCK_ADD_RESULT, 1}, {add ? "server.block.added" : "server.block.removed", named.c_str()});
    send_block_list(se, acc);
}

} // namespace

void social_blocks_enter(Session *se, const Account &acc) { send_block_list(se, acc); }

int social_chat_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_CHAT_SEND: handle_chat(s, se, msg); return 1;
    case MSG_BLOCK_ADD: handle_block(s, se, msg, true); return 1;
    case MSG_BLOCK_REMOVE: handle_block(s, se, msg, false); return 1;
    default: return 0;
    }
}
