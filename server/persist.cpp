/* Saving the online accounts while their players play, so a server that dies
 * (killed, out of power) loses seconds of play, not the session: a change
 * that matters (bag, gold, points, level, quests, what was learned, the
 * account's own fields) is saved a short delay after the tick first sees it,
 * and where the player stands and its pools on a slower timer. Changes are
 * found by comparing the account's text with the one last saved, so no
 * request handler has to remember to mark its account. Each save replaces
 * the file by rename (account_write). Tick thread only. */
#include "server_internal.h"

#include <cstring>

#include "vaskoro/n_log.h"

namespace {

/* How often an online account is compared with its last save. */
constexpr double kSaveCheckSeconds = 0.5;
/* A change waits this long so a burst (a shopping round, a fight's loot)
 * becomes one write. */
constexpr double kSaveDelaySeconds = 1.0;
/* The place and pools, which change all the time, are saved this often. */
constexpr double kAutosaveSeconds = 60.0;

/* Writes acc's file; on success its text becomes the last saved one. */
bool write_account(GameServer *s, const Account &acc, AccountSave &st, const char *reason, double now) {
    const std::string full = account_text(&acc, true);
    if (!account_write(s->cfg.data.c_str(), acc.name.c_str(), full)) return false;
    st.saved_full = full;
    st.saved_core = account_text(&acc, false);
    st.dirty_since = -1;
    st.next_autosave = now + kAutosaveSeconds;
    /* the timer's saves are routine; the others follow something a player did */
    n_log(strcmp(reason, "timer") ? LOG_INFO : LOG_DEBUG, "server: saved '%s' (%s)", acc.name.c_str(), reason);
    return true;
}

/* The session holding name online (its place and pools go into the
 * character before a save), or NULL. */
Session *holder(GameServer *s, const std::string &name) {
    auto on = s->online_sid.find(name);
    return on == s->online_sid.end() ? nullptr : server_find_session(s, on->second);
}

} // namespace

bool persist_save(GameServer *s, const std::string &name, const char *reason) {
    auto it = s->online.find(name);
    if (it == s->online.end()) return false;
    if (Session *se = holder(s, name)) world_state_keep(s, se);
    return write_account(s, it->second, s->saves[name], reason, server_now(s));
}

void persist_tick(GameServer *s, double now) {
    for (auto it = s->saves.begin(); it != s->saves.end();) {
        if (s->online.count(it->first)) ++it;
        else it = s->saves.erase(it);
    }
    for (auto &kv : s->online) {
        /* a new entry has saved nothing: the first check finds a change,
         * so what login and world entry made (a new character) reaches the
         * disk too */
        AccountSave &st = s->saves[kv.first];
        if (st.dirty_since < 0 && now >= st.next_check) {
            st.next_check = now + kSaveCheckSeconds;
            if (account_text(&kv.second, false) != st.saved_core) st.dirty_since = now;
        }
        if (st.dirty_since >= 0 && now - st.dirty_since >= kSaveDelaySeconds) {
            if (Session *se = holder(s, kv.first)) world_state_keep(s, se);
            if (!write_account(s, kv.second, st, "changed", now)) st.dirty_since = now; /* tried again later */
        } else if (now >= st.next_autosave) {
            if (Session *se = holder(s, kv.first)) world_state_keep(s, se);
            /* a player standing still needs no write */
            if (account_text(&kv.second, true) == st.saved_full) st.next_autosave = now + kAutosaveSeconds;
            else if (!write_account(s, kv.second, st, "timer", now)) st.next_autosave = now + kSaveDelaySeconds;
        }
    }
}
