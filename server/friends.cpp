/* Friends on the stand-in server: the list kept with the account (at most
 * 100 existing accounts, found without regard to case, never oneself),
 * sent whole at world entry and after each change (294), and each online
 * player who lists an account told when it enters or leaves the world
 * (293). Listing someone asks nothing of them and lists nobody back: the
 * adder's answer names whom it added (291 with the name after the reason),
 * and the one added, when in the world, learns who added them (291
 * "server.friend.added_you" with the adder's name). */
#include <filesystem>

#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* The stored name of the account called name in any case: an online one,
 * else an account file; "" when there is none. */
std::string existing_account(GameServer *s, const std::string &name) {
    if (!account_name_valid(name.c_str())) return "";
    for (const auto &kv : s->online)
        if (social_same_name(kv.first, name)) return kv.first;
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(std::filesystem::path(s->cfg.data) / "accounts", ec)) {
        if (f.path().extension() != ".json") continue;
        const std::string stem = f.path().stem().string();
        if (social_same_name(stem, name) && account_name_valid(stem.c_str())) return stem;
    }
    return "";
}

void send_list(GameServer *s, Session *se, const Account &acc) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_FRIEND_LIST_SYNC);
    add_int_to_msg(m, (int)acc.friends.size());
    for (const std::string &f : acc.friends) {
        const Session *o = social_online(s, f);
        /* a moderator invisible to players is offline to them */
        if (o && moderation_hidden_from(o, se)) o = nullptr;
        add_strdup_to_msg(m, f.c_str());
        add_int_to_msg(m, o ? 1 : 0);
        add_strdup_to_msg(m, o ? o->map_id.c_str() : "");
    }
    server_send_msg(se, &m);
}

Account *account_of(GameServer *s, Session *se) {
    auto it = s->online.find(se->account);
    return se->state == S_LOGGED_IN && it != s->online.end() ? &it->second : nullptr;
}

void handle_add(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Account *acc = account_of(s, se);
    if (!acc) {
        n_log(LOG_ERR, "server: %s: friend request before login ignored", se->peer.c_str());
        return;
    }
    const std::string found = existing_account(s, name);
    const char *key = nullptr;
    if (found.empty()) key = "server.friend.no_such_player";
    else if (social_same_name(found, se->account)) key = "server.friend.self";
    else if (acc->friends.size() >= SOCIAL_FRIENDS_MAX) key = "server.friend.list_full";
    for (const std::string &f : acc->friends)
        if (!key && social_same_name(f, found)) key = "server.friend.already";
    if (key) {
        n_log(LOG_NOTICE, "server: '%s': friend add refused (%s)", se->account.c_str(), key);
        server_send_simple(se, {MSG_FRIEND_ADD_RESULT, 0}, {key});
        return;
    }
    acc->friends.push_back(found);
    n_log(LOG_INFO, "server: '%s' adds '%s' as a friend", se->account.c_str(), found.c_str());
    /* a friendship goes one way: the adder sees the other come and go, and
     * both are told whom it is with, so the other may add the adder back */
    server_send_simple(se, {MSG_FRIEND_ADD_RESULT, 1}, {"server.friend.added", found.c_str()});
    send_list(s, se, *acc);
    Session *o = social_online(s, found);
    if (o && o->in_world && !o->closing) {
        n_log(LOG_INFO, "server: '%s' is told '%s' added them as a friend", found.c_str(), se->account.c_str());
        server_send_simple(o, {MSG_FRIEND_ADD_RESULT, 1}, {"server.friend.added_you", se->account.c_str()});
    }
}

void handle_remove(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Account *acc = account_of(s, se);
    if (!acc) {
        n_log(LOG_ERR, "server: %s: friend removal before login ignored", se->peer.c_str());
        return;
    }
    for (auto f = acc->friends.begin(); f != acc->friends.end(); ++f) {
        if (social_same_name(*f, name)) {
            acc->friends.erase(f);
            break;
        }
    }
    send_list(s, se, *acc);
}

/* 293 about se to every player in the world whose account lists it; to
 * those it is hidden from (an invisible moderator) it is offline. */
void tell_listers(GameServer *s, Session *se, bool in_world) {
    for (auto &kv : s->sessions) {
        Session *o = kv.second.get();
        if (o == se || !o->in_world || o->closing) continue;
        const Account *acc = account_of(s, o);
        if (!acc) continue;
        for (const std::string &f : acc->friends) {
            if (!social_same_name(f, se->account)) continue;
            const bool online = in_world && !moderation_hidden_from(se, o);
            server_send_simple(o, {MSG_FRIEND_STATUS, online ? 1 : 0},
                               {se->account.c_str(), online ? se->map_id.c_str() : ""});
            break;
        }
    }
}

} // namespace

int social_friends_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_FRIEND_ADD: handle_add(s, se, msg); return 1;
    case MSG_FRIEND_REMOVE: handle_remove(s, se, msg); return 1;
    default: return 0;
    }
}

void social_friends_enter(GameServer *s, Session *se) {
    if (const Account *acc = account_of(s, se)) send_list(s, se, *acc);
    tell_listers(s, se, true);
}

void social_friends_leave(GameServer *s, Session *se) { tell_listers(s, se, false); }

void social_friends_status(GameServer *s, Session *se) { tell_listers(s, se, se->in_world); }
