/* Saving the online accounts while their players play, so a server that dies
 * (killed, out of power) loses seconds of play, not the session: a change
 * that matters (bag, gold, points, level, quests, what was learned, the
 * account's own fields, where the player stands) is saved a short delay
 * after the tick first sees it (a place alone a few accounts a second), and
 * the pools, which change all the time, on a slower timer. Changes are
 * found by comparing the account's text and place with the ones last
 * saved, so no request handler has to remember to mark its account. Each
 * save is a text handed to the writer thread (disk_writer.cpp), which
 * replaces the file by rename; what waits for a save (a trade, a logout,
 * a moderator's change, the drops and pickups) is answered when the writer
 * reports it. Tick thread only. */
#include "server_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "vaskoro/n_log.h"

namespace {

/* How often an online account is compared with its last save. */
constexpr double kSaveCheckSeconds = 0.5;
/* A change waits this long so a burst (a shopping round, a fight's loot)
 * becomes one write. */
constexpr double kSaveDelaySeconds = 1.0;
/* The pools, which change all the time, are saved this often. */
constexpr double kAutosaveSeconds = 60.0;
/* An account whose only change is where the player stands is written at
 * most this often across the server, the longest waiting first: every
 * write is flushed to the disk (some ms each), so a crowd walking keeps the
 * writer no busier than the old minute's timer did for a full server, while a
 * player's place reaches the file seconds after it moved when few walk. */
constexpr double kPlaceWriteSeconds = 0.2;
/* A move that waits this long for its write is told the disk is slow: a
 * hand's move is answered within a tick or two, so the player would
 * otherwise wonder whether it was heard at all. */
constexpr double kSlowDiskSeconds = 3.0;

/* Where the character stands, exactly (its numbers in hexadecimal), so a
 * walk is a change to save like any other and standing still is none. */
std::string place_of(const Character &ch) {
    char text[160];
    std::snprintf(text, sizeof text, "%d %.63s %a %a %a %d %d", ch.placed ? 1 : 0, ch.map_id.c_str(), ch.x, ch.y, ch.z,
                  ch.facing, ch.dead ? 1 : 0);
    return text;
}

/* The session holding name online (its place and pools go into the
 * character before a save), or NULL. */
Session *holder(GameServer *s, const std::string &name) {
    auto on = s->online_sid.find(name);
    return on == s->online_sid.end() ? nullptr : server_find_session(s, on->second);
}

/* acc's text numbered as the account's next one, and the save marked as
 * handing it now (its ticket is set by the caller). */
std::string numbered_text(Account &acc, AccountSave &st) {
    acc.writes = st.writes = std::max(acc.writes, st.writes) + 1;
    return account_text(&acc, true);
}

/* Takes what a text handed now stands for into the save's record: it
 * becomes the last saved one at once (a failure reported later makes the
 * account a change again). */
void mark_handed(Account &acc, AccountSave &st, const std::string &full, double now) {
    st.saved_full = full;
    st.saved_core = account_text(&acc, false);
    st.saved_place = place_of(acc.ch);
    st.dirty_since = -1;
    st.place_only = false;
    st.next_autosave = now + kAutosaveSeconds;
    st.record.reset(); /* the live record is newer than any kept for an offline change */
}

/* Notes that the account's text numbered st.writes got ticket; what waits
 * for it (done) is a move of the player waiting from now, until the file
 * holds it when until_landed (a trade). */
void note_ticket(AccountSave &st, uint64_t ticket, PersistDone done, double now, bool until_landed = false) {
    st.handed = ticket;
    st.numbers.emplace_back(ticket, st.writes);
    if (!done) return;
    if (st.move_since < 0) st.move_since = now;
    (until_landed ? st.landing : st.waiting).emplace_back(ticket, std::move(done));
}

/* Takes out of list what waits for ticket or an older one, into out. */
void take_settled(std::vector<std::pair<uint64_t, PersistDone>> &list, uint64_t ticket, std::vector<PersistDone> &out) {
    for (auto w = list.begin(); w != list.end();) {
        if (w->first > ticket) {
            ++w;
            continue;
        }
        out.push_back(std::move(w->second));
        w = list.erase(w);
    }
}

/* Hands acc's text to the writer (see mark_handed). */
uint64_t hand_account(GameServer *s, Account &acc, AccountSave &st, const char *reason, double now,
                      PersistDone done) {
    std::string full = numbered_text(acc, st);
    mark_handed(acc, st, full, now);
    const uint64_t first = ground_store_first(s, acc.name);
    note_ticket(st, disk_writer_hand(s, WRITE_ACCOUNT, acc.name, std::move(full), reason, first), std::move(done),
                now);
    return st.handed;
}

/* Tells name's player once per wait that its move waits for a slow disk;
 * a wait that is over (nothing of it held) ends. */
void watch_slow_disk(GameServer *s, const std::string &name, AccountSave &st, double now) {
    if (st.move_since < 0) return;
    if (st.waiting.empty() && st.landing.empty() && !item_saves_holds(s, name)) {
        st.move_since = -1;
        st.told_slow = false;
        return;
    }
    if (st.told_slow || now - st.move_since < kSlowDiskSeconds) return;
    Session *se = holder(s, name);
    if (!se) return;
    st.told_slow = true;
    n_log(LOG_NOTICE, "server: '%s' has waited %.0f s for the disk; told the disk is slow", name.c_str(),
          now - st.move_since);
    social_system_line(se, "server.save.slow");
}

} // namespace

void persist_move_waits(GameServer *s, const std::string &name) {
    AccountSave &st = s->saves[name];
    if (st.move_since < 0) st.move_since = server_now(s);
}

uint64_t persist_queue(GameServer *s, const std::string &name, const char *reason, PersistDone done) {
    auto it = s->online.find(name);
    if (it == s->online.end()) return 0;
    if (Session *se = holder(s, name)) world_state_keep(s, se);
    return hand_account(s, it->second, s->saves[name], reason, server_now(s), std::move(done));
}

uint64_t persist_queue_record(GameServer *s, const Account &acc, const char *reason, PersistDone done) {
    AccountSave &st = s->saves[acc.name];
    Account numbered = acc;
    std::string text = numbered_text(numbered, st);
    st.record = std::make_shared<const Account>(numbered);
    const uint64_t first = ground_store_first(s, acc.name);
    note_ticket(st, disk_writer_hand(s, WRITE_ACCOUNT, acc.name, std::move(text), reason, first), std::move(done),
                server_now(s));
    return st.handed;
}

uint64_t persist_queue_pair(GameServer *s, const std::string &a, const std::string &b, const char *reason,
                            PersistDone done_a, PersistDone done_b) {
    auto ia = s->online.find(a), ib = s->online.find(b);
    if (a == b || ia == s->online.end() || ib == s->online.end()) return 0;
    const double now = server_now(s);
    std::string text[2];
    Account *acc[2] = {&ia->second, &ib->second};
    uint64_t first = 0;
    for (int k = 0; k < 2; k++) {
        if (Session *se = holder(s, acc[k]->name)) world_state_keep(s, se);
        AccountSave &st = s->saves[acc[k]->name];
        text[k] = numbered_text(*acc[k], st);
        mark_handed(*acc[k], st, text[k], now);
        first = std::max(first, ground_store_first(s, acc[k]->name));
    }
    const uint64_t ticket = disk_writer_hand_pair(s, a, std::move(text[0]), b, std::move(text[1]), reason, first);
    /* a trade is answered once both files hold it: a file that failed
     * while the pair's record holds it is written again, not given up */
    note_ticket(s->saves[a], ticket, std::move(done_a), now, true);
    note_ticket(s->saves[b], ticket, std::move(done_b), now, true);
    return ticket;
}

uint64_t persist_next_write(GameServer *s, const std::string &name) {
    auto it = s->online.find(name);
    const uint64_t held = it == s->online.end() ? 0 : it->second.writes;
    return std::max(held, s->saves[name].writes) + 1;
}

bool persist_file_holds(const GameServer *s, const std::string &name, uint64_t write) {
    auto it = s->saves.find(name);
    return it != s->saves.end() && it->second.written >= write;
}

bool persist_writing(const GameServer *s, const std::string &name) {
    auto it = s->saves.find(name);
    return it != s->saves.end() && it->second.reported < it->second.handed;
}

const Account *persist_pending_record(const GameServer *s, const std::string &name) {
    auto it = s->saves.find(name);
    if (it == s->saves.end() || !it->second.record || it->second.reported >= it->second.handed) return nullptr;
    return it->second.record.get();
}

void persist_report(GameServer *s, const std::string &name, const char *reason, uint64_t ticket, bool ok, bool kept) {
    auto it = s->saves.find(name);
    if (it == s->saves.end()) return;
    AccountSave &st = it->second;
    if (ticket > st.reported) st.reported = ticket;
    /* a newer text already handed holds all this one did: it decides */
    const bool newest = ticket >= st.handed;
    /* the number of the text this report is about: the newest handed up
     * to its ticket */
    uint64_t number = 0;
    while (!st.numbers.empty() && st.numbers.front().first <= ticket) {
        number = st.numbers.front().second;
        st.numbers.pop_front();
    }
    if (ok) {
        if (ticket > st.landed) st.landed = ticket;
        if (number > st.written) st.written = number;
        /* the timer's and a walk's saves are routine; the others follow
         * something a player did */
        const bool routine = !strcmp(reason, "timer") || !strcmp(reason, "moved");
        n_log(routine ? LOG_DEBUG : LOG_INFO, "server: saved '%s' (%s)", name.c_str(), reason);
    } else if (newest) {
        /* an offline change that failed is not the account: its file is */
        st.record.reset();
        /* the account is a change again, tried after the usual delay */
        st.saved_full.clear();
        st.saved_core.clear();
        st.saved_place.clear();
        st.dirty_since = server_now(s);
        st.place_only = false;
        server_save_failed(holder(s, name));
    } else {
        return;
    }
    item_saves_report(s, name, ticket, ok);
    std::vector<PersistDone> settled;
    take_settled(it->second.waiting, ticket, settled);
    /* a failure the pair record keeps settles nothing of a trade: the
     * account's next text, handed after the usual delay, does */
    if (ok || !kept) take_settled(it->second.landing, ticket, settled);
    /* the wait is over when nothing of it is left (a new move starts a
     * new one) */
    watch_slow_disk(s, name, it->second, server_now(s));
    /* a waiter may hand another text or end the record: the entry is not
     * touched after this */
    for (PersistDone &d : settled) d(s, ok);
}

void persist_tick(GameServer *s, double now) {
    for (auto it = s->saves.begin(); it != s->saves.end();) {
        watch_slow_disk(s, it->first, it->second, now);
        /* an entry whose text is still with the writer waits for its report */
        if (s->online.count(it->first) || it->second.reported < it->second.handed || !it->second.waiting.empty() ||
            !it->second.landing.empty())
            ++it;
        else it = s->saves.erase(it);
    }
    std::vector<std::pair<double, std::string>> moved; /* place-only changes due, by age */
    for (auto &kv : s->online) {
        /* a new entry has saved nothing: the first check finds a change,
         * so what login and world entry made (a new character) reaches the
         * disk too */
        AccountSave &st = s->saves[kv.first];
        /* one waiting for its turn to write its place is still checked: a
         * change of its bag does not wait in that queue */
        if ((st.dirty_since < 0 || st.place_only) && now >= st.next_check) {
            st.next_check = now + kSaveCheckSeconds;
            if (Session *se = holder(s, kv.first)) world_state_keep(s, se);
            if (account_text(&kv.second, false) != st.saved_core) {
                if (st.dirty_since < 0) st.dirty_since = now;
                st.place_only = false;
            } else if (st.dirty_since < 0 && place_of(kv.second.ch) != st.saved_place) {
                st.dirty_since = now;
                st.place_only = true;
            }
        }
        if (st.dirty_since >= 0 && now - st.dirty_since >= kSaveDelaySeconds) {
            if (st.place_only) {
                moved.emplace_back(st.dirty_since, kv.first);
                continue;
            }
            if (Session *se = holder(s, kv.first)) world_state_keep(s, se);
            hand_account(s, kv.second, st, "changed", now, {});
        } else if (now >= st.next_autosave) {
            if (Session *se = holder(s, kv.first)) world_state_keep(s, se);
            /* a player standing still needs no write */
            if (account_text(&kv.second, true) == st.saved_full) st.next_autosave = now + kAutosaveSeconds;
            else hand_account(s, kv.second, st, "timer", now, {});
        }
    }
    if (moved.empty() || now < s->next_place_write) return;
    s->next_place_write = now + kPlaceWriteSeconds;
    const std::string &name = std::min_element(moved.begin(), moved.end())->second;
    if (Session *se = holder(s, name)) world_state_keep(s, se);
    hand_account(s, s->online.find(name)->second, s->saves[name], "moved", now, {});
}
