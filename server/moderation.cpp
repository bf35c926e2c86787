/* What a moderator's panel asks of the stand-in, carried out after
 * game_server.cpp has checked the session's own moderator flag: the player
 * list, mutes, kicks, bans, teleports, a day's chat log, the self toggles,
 * and reading and changing a player's character. Every request is checked
 * here again (durations, names, dates, values) because the client is never
 * trusted; a refusal answers [280, 0, key] and changes nothing, each
 * success is one audit line in the log. Tick thread only. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arrow_def.h"
#include "chat_rules.h"
#include "clothes_def.h"
#include "combat_stats.h"
#include "map_chunk.h"
#include "potion_def.h"
#include "rules_math.h"
#include "scroll_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_utf8.h"
#include "weapon_def.h"

namespace {

/* A mute or ban lasts 1 s .. 30 days. */
constexpr int kSanctionMinSeconds = 1;
constexpr int kSanctionMaxSeconds = 30 * 86400;
/* A page of the chat log: 1..50 lines. */
constexpr int kLogPageMax = 50;
/* The editable figures are bounded by the account file's table
 * (character_bound), narrowed here: a level up to the cap, and a rolled
 * stat of at least 1 (0 is only a character that never rolled). */
constexpr int kLevelCap = 100;
constexpr int kStatMin = 1;
/* Self toggle kinds and the fast-travel multiplier's range. */
enum { TOGGLE_INVINCIBLE = 0, TOGGLE_INVIS_ENEMIES = 1, TOGGLE_INVIS_PLAYERS = 2, TOGGLE_FAST_TRAVEL = 3 };
constexpr double kFastTravelMin = 1.0, kFastTravelMax = 20.0;
/* Entries of one spawn-list page. */
constexpr size_t kSpawnPage = 64;
/* Bytes of a kick's or ban's reason passed on to the player (the panel's
 * reason field holds 128). */
constexpr size_t kReasonMax = 128;
/* The player list: at most as many rows as the panel keeps; of the offline
 * accounts at most kListFilesMax files are read for one listing, and one
 * moderator's reading is reused for kListReuseSeconds (the directory may
 * hold thousands, and the tick waits while they are read). */
constexpr size_t kListMax = 1024;
constexpr size_t kListFilesMax = 1024;
constexpr double kListReuseSeconds = 2.0;
/* Requests of one moderator kept while its change is with the writer;
 * more are refused (a panel sends one or two at a time). */
constexpr size_t kWaitingMax = 64;
/* The trailing flags of a listed player. */
constexpr int kListedOffline = 1, kListedBanned = 2;

int64_t wall_now() { return (int64_t)std::time(nullptr); }

void ack(Session *se, bool ok, const char *key) { server_send_simple(se, {MSG_MOD_ACTION_ACK, ok ? 1 : 0}, {key}); }

/* The action a request asks for, as the log names it. */
const char *action_name(int type) {
    switch (type) {
    case MSG_MOD_PLAYER_LIST_REQ: return "player list";
    case MSG_MOD_MUTE: return "mute";
    case MSG_MOD_KICK: return "kick";
    case MSG_MOD_BAN: return "ban";
    case MSG_MOD_UNBAN: return "unban";
    case MSG_MOD_TELEPORT_TO: return "teleport to player";
    case MSG_MOD_CHAT_LOG_REQ: return "chat log read";
    case MSG_MOD_SPAWN_LIST_REQ: return "spawn list";
    case MSG_MOD_TELEPORT_TO_SPAWN: return "teleport to spawn";
    case MSG_MOD_SELF_TOGGLE: return "self toggle";
    case MSG_MOD_EDIT_PLAYER_REQ: return "player read";
    case MSG_MOD_EDIT_PLAYER_APPLY: return "player edit";
    case MSG_MOD_GIVE_ITEM: return "give item";
    case MSG_MOD_REMOVE_SLOT: return "remove slot";
    case MSG_MOD_CLEAR_INVENTORY: return "clear inventory";
    case MSG_MOD_REGEN_MAP_VIEWS: return "map view rebuild";
    default: return "unknown action";
    }
}

void refuse(Session *se, int type, const char *key) {
    n_log(LOG_NOTICE, "server: moderation: '%s' %s refused (%s)", se->account.c_str(), action_name(type), key);
    ack(se, false, key);
}

/* The same for a request on one account: the log names it, so a refusal
 * can be told from another moderator's on another player. */
void refuse_on(Session *se, int type, const std::string &target, const char *key) {
    n_log(LOG_NOTICE, "server: moderation: '%s' %s of '%s' refused (%s)", se->account.c_str(), action_name(type),
          target.c_str(), key);
    ack(se, false, key);
}

/* The audit line of a done action: who, what, on whom, with which values. */
void audit(Session *se, int type, const std::string &target, const char *values) {
    n_log(LOG_NOTICE, "server: moderation: '%s' %s '%s' (%s)", se->account.c_str(), action_name(type), target.c_str(),
          values);
}

/* The account a request names: the live record of an online player, else
 * the file, written back by save(). */
struct Target {
    Account *acc = nullptr;
    Session *se = nullptr; /* online session, or NULL */
    Account offline;
    bool from_file = false;
};

bool find_target(GameServer *s, const std::string &name, Target *t) {
    if (!account_name_valid(name.c_str())) return false;
    auto it = s->online.find(name);
    if (it != s->online.end()) {
        t->acc = &it->second;
        t->se = social_online(s, name);
        return true;
    }
    /* a change still with the writer is newer than the file: the next one
     * builds on it, or it would be written over */
    if (const Account *pending = persist_pending_record(s, name)) t->offline = *pending;
    else if (!account_load(s->cfg.data.c_str(), name.c_str(), &t->offline)) return false;
    t->acc = &t->offline;
    t->from_file = true;
    return true;
}

void release_waiting(GameServer *s, Session *se);

/* What follows a moderator's change once its write is settled: the
 * moderator's session (NULL when it left), the target's record and its
 * online session (NULL when offline), and whether the change stands. */
using SaveThen = std::function<void(GameServer *, Session *mod, Account *acc, Session *target, bool ok)>;

/* The target's file written (on the writer thread) before the moderator
 * hears of it, whether the player is offline or online (then through its
 * holder, with its place). A write that fails puts the record as it was
 * before the change back and then hears false; but when the player changed
 * the record meanwhile, putting it back would undo that too: the change
 * stands then (true), and the account's next save writes it. */
void save_then(GameServer *s, Target &t, Session *se, const Account &before, SaveThen then_now) {
    const uint64_t mod = se->sid;
    const std::string name = t.acc->name;
    /* the moderator's next requests wait for this write (release_waiting) */
    se->mod.writing++;
    SaveThen then = [then_now](GameServer *srv, Session *m, Account *acc, Session *target, bool ok) {
        if (m && m->mod.writing > 0) m->mod.writing--;
        then_now(srv, m, acc, target, ok);
        if (m) release_waiting(srv, m);
    };
    if (t.from_file) {
        auto rec = std::make_shared<Account>(*t.acc);
        persist_queue_record(s, *rec, "moderator", [mod, name, rec, then](GameServer *srv, bool ok) {
            if (!ok && srv->online.count(name)) {
                /* the player logged in meanwhile from this very record (the
                 * newest), so the change is in the live record: it stands
                 * and is written with it */
                n_log(LOG_ERR, "server: moderation: the change of '%s' was not saved, but the player logged in with it "
                      "since: it stands and is written again", name.c_str());
                ok = true;
            }
            then(srv, server_find_session(srv, mod), rec.get(), nullptr, ok);
        });
        return;
    }
    auto done = [mod, name, before, then](GameServer *srv, bool ok) {
        auto rec = srv->online.find(name);
        Account *acc = rec == srv->online.end() ? nullptr : &rec->second;
        if (!ok && acc) {
            if (account_text(acc, true) == srv->saves[name].saved_full) {
                *acc = before;
            } else {
                n_log(LOG_ERR, "server: moderation: the change of '%s' was not saved and the player changed the record "
                      "since: it stands and is written again", name.c_str());
                ok = true;
            }
        }
        then(srv, server_find_session(srv, mod), acc, acc ? social_online(srv, name) : nullptr, ok && acc);
    };
    if (!persist_queue(s, name, "moderator", done)) done(s, false);
}

/* One row of the moderator's player list. */
struct Listed {
    std::string name, map_id;
    int cx = 0, cy = 0, muted = 0, mod = 0, flags = 0;
};

bool by_name(const Listed &a, const Listed &b) { return a.name < b.name; }

/* The offline accounts' files, read again only when the last reading is
 * older than kListReuseSeconds or one of this moderator's sanctions may
 * have changed them; at most kListFilesMax, in name order. */
void read_offline(GameServer *s, Session *se) {
    const double now = server_now(s);
    if (se->mod.offline_read_at >= 0 && now - se->mod.offline_read_at < kListReuseSeconds) return;
    se->mod.offline.clear();
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(s->cfg.data) / "accounts";
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end && names.size() < kListFilesMax;
         it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        const std::string stem = it->path().stem().string();
        if (account_name_valid(stem.c_str())) names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        Account a;
        if (!account_load(s->cfg.data.c_str(), n.c_str(), &a)) continue;
        se->mod.offline.push_back({a.name, a.moderator != 0, a.muted_until, a.banned_until});
    }
    se->mod.offline_read_at = now;
}

bool configured_moderator(GameServer *s, const std::string &name) {
    return std::find(s->cfg.moderators.begin(), s->cfg.moderators.end(), name) != s->cfg.moderators.end();
}

/* Those in the world first, then the banned accounts (to be picked for
 * Unban), then the other offline ones; each part in name order, so a row
 * stays where it was across a refresh. */
std::vector<Listed> player_rows(GameServer *s, Session *se) {
    std::vector<Listed> on, banned, off;
    for (auto &kv : s->sessions) {
        Session *o = kv.second.get();
        if (o->state != S_LOGGED_IN || o->closing) continue;
        Listed l;
        l.name = o->account;
        l.map_id = o->in_world ? o->map_id : "";
        l.cx = (int)std::floor(o->st.wx / CHUNK_SIZE);
        l.cy = (int)std::floor(o->st.wy / CHUNK_SIZE);
        l.muted = moderation_muted(s, o) ? 1 : 0;
        l.mod = o->moderator ? 1 : 0;
        on.push_back(l);
    }
    std::sort(on.begin(), on.end(), by_name);
    std::set<std::string> in_world;
    for (const Listed &l : on) in_world.insert(l.name);
    read_offline(s, se);
    const int64_t now = wall_now();
    for (const ModeratorListed &f : se->mod.offline) {
        if (in_world.count(f.name)) continue;
        /* a session on its way out, or a change still with the writer,
         * holds a newer record than the file */
        auto live = s->online.find(f.name);
        const Account *newer = live != s->online.end() ? &live->second : persist_pending_record(s, f.name);
        const int64_t muted = newer ? newer->muted_until : f.muted_until;
        const int64_t ban = newer ? newer->banned_until : f.banned_until;
        Listed l;
        l.name = f.name;
        l.muted = muted > now ? 1 : 0;
        l.mod = f.moderator || configured_moderator(s, f.name) ? 1 : 0;
        l.flags = kListedOffline | (ban > now ? kListedBanned : 0);
        (ban > now ? banned : off).push_back(l);
    }
    for (auto *part : {&banned, &off}) on.insert(on.end(), part->begin(), part->end());
    if (on.size() > kListMax) on.resize(kListMax);
    return on;
}

/* 272: per row name, map, chunk, muted, moderator; after all rows, each
 * row's flags (offline, banned), where a reader of the rows alone does not
 * look. */
void send_player_list(GameServer *s, Session *se) {
    const std::vector<Listed> rows = player_rows(s, se);
    NETW_MSG *r = nullptr;
    if (!create_msg(&r)) return;
    add_int_to_msg(r, MSG_MOD_PLAYER_LIST);
    add_int_to_msg(r, (int)rows.size());
    for (const Listed &l : rows) {
        add_strdup_to_msg(r, l.name.c_str());
        add_strdup_to_msg(r, l.map_id.c_str());
        for (int v : {l.cx, l.cy, l.muted, l.mod}) add_int_to_msg(r, v);
    }
    for (const Listed &l : rows) add_int_to_msg(r, l.flags);
    server_send_msg(se, &r);
}

/* A sanction of this moderator's changed an account: its next list reads
 * the files again. */
void listed_changed(Session *se) { se->mod.offline_read_at = -1; }

bool sanction_seconds(int v) { return v >= kSanctionMinSeconds && v <= kSanctionMaxSeconds; }

/* Bytes of the character at t that breaks a line or is a control
 * character (C0, DEL, C1 such as U+0085 next line, U+2028 and U+2029, the
 * line and paragraph separators); 0 for any other. t is valid UTF-8. */
size_t line_breaker(const unsigned char *t, size_t left) {
    if (t[0] < 0x20 || t[0] == 0x7f) return 1;
    if (left >= 2 && t[0] == 0xc2 && t[1] >= 0x80 && t[1] <= 0x9f) return 2;
    if (left >= 3 && t[0] == 0xe2 && t[1] == 0x80 && (t[2] == 0xa8 || t[2] == 0xa9)) return 3;
    return 0;
}

/* The moderator's reason as the player is shown it: it comes from a
 * client, so text that is not UTF-8 is not passed on, each character that
 * breaks a line becomes a blank (it would break the dialog's line and the
 * audit line in the log), and it is cut on a whole character to what the
 * panel's field holds. */
std::string shown_reason(const std::string &typed) {
    if (!n_str_utf8_valid(typed.data(), typed.size())) {
        n_log(LOG_NOTICE, "server: moderation: a reason that is not UTF-8 is not passed on");
        return "";
    }
    const std::string cut = typed.substr(0, _utf8_whole_prefix(typed.data(), typed.size(), kReasonMax));
    const unsigned char *t = (const unsigned char *)cut.data();
    std::string out;
    for (size_t i = 0; i < cut.size();) {
        const size_t n = line_breaker(t + i, cut.size() - i);
        if (n) out += ' ';
        else out += cut[i];
        i += n ? n : 1;
    }
    return out;
}

/* Seconds from now until `until`, at least 1 while it is ahead. */
int seconds_left(int64_t until) {
    const int64_t left = until - wall_now();
    return left <= 0 ? 0 : (int)std::min<int64_t>(left, kSanctionMaxSeconds);
}

/* The muted player's System line: key, the seconds (the int after the
 * sender) and the moderator's reason (the string after the target). At the
 * mute the seconds are those the moderator gave: the notice goes once the
 * write lands, and what is left of the mute by then may be a second less. */
void tell_muted(Session *to, const Account &acc, const char *key, int seconds) {
    server_send_simple(to, {MSG_CHAT_RECV, CHAT_SYSTEM, -1, seconds}, {"", key, "", acc.mute_reason.c_str()});
}

/* A sanction for a time, a mute or a ban: the name, the seconds and the
 * reason read and checked, the account's until and reason fields set and
 * saved (the account as it was when the save fails, refused), then
 * tell(t, seconds) for the player sanctioned, the audit line with the
 * reason as the player reads it, and the answer done. A panel that sends
 * no reason sanctions without one. */
void timed_sanction(GameServer *s, Session *se, NETW_MSG *m, int type, int64_t Account::*until,
                    std::string Account::*reason_of, void (*tell)(const Target &t, int secs), const char *done) {
    bool ok = true;
    const std::string name = server_take_str(m);
    const int secs = server_take_int(m, 0, &ok);
    const std::string reason = server_take_str(m);
    Target t;
    if (!ok || !sanction_seconds(secs)) return refuse(se, type, "server.mod.bad_duration");
    if (!find_target(s, name, &t)) return refuse(se, type, "server.mod.unknown_player");
    const Account before = *t.acc;
    (*t.acc).*until = wall_now() + secs;
    (*t.acc).*reason_of = shown_reason(reason);
    save_then(s, t, se, before, [=](GameServer *, Session *mod, Account *acc, Session *target, bool done_ok) {
        if (!mod) return;
        if (!done_ok) return refuse(mod, type, "server.mod.failed");
        Target now;
        now.acc = acc;
        now.se = target;
        tell(now, secs);
        char v[200];
        std::snprintf(v, sizeof v, "%d s, reason '%s'", secs, ((*acc).*reason_of).c_str());
        audit(mod, type, name, v);
        listed_changed(mod);
        ack(mod, true, done);
    });
}

void mute(GameServer *s, Session *se, NETW_MSG *m) {
    timed_sanction(s, se, m, MSG_MOD_MUTE, &Account::muted_until, &Account::mute_reason,
                   [](const Target &t, int secs) {
                       if (t.se && t.se->in_world) tell_muted(t.se, *t.acc, "server.mod.muted_by", secs);
                   },
                   "server.mod.muted_done");
}

/* 82 first: it tells the client why (the key, and the moderator's own
 * words, which the player sees in the disconnect dialog; for a ban the
 * seconds it lasts) and stops its automatic re-login. */
void throw_out(Session *victim, const char *key, const char *why, const std::string &shown, int seconds) {
    if (seconds > 0) server_send_simple(victim, {MSG_LOGIN_REJECT, seconds}, {key, shown.c_str()});
    else server_send_simple(victim, {MSG_LOGIN_REJECT}, {key, shown.c_str()});
    server_close_session(victim, why);
}

/* The audit line carries the reason as the player reads it: a line break
 * typed into it cannot start a line of its own in the log. */
void kick(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m), reason = server_take_str(m);
    Session *victim = account_name_valid(name.c_str()) ? social_online(s, name) : nullptr;
    if (!victim) return refuse(se, MSG_MOD_KICK, "server.mod.not_online");
    const std::string shown = shown_reason(reason);
    throw_out(victim, "server.mod.kicked", "kicked by a moderator", shown, 0);
    char v[200];
    std::snprintf(v, sizeof v, "reason '%s'", shown.c_str());
    audit(se, MSG_MOD_KICK, name, v);
    listed_changed(se);
    ack(se, true, "server.mod.kick_done");
}

void ban(GameServer *s, Session *se, NETW_MSG *m) {
    /* the online record is saved at the logout the close brings */
    timed_sanction(s, se, m, MSG_MOD_BAN, &Account::banned_until, &Account::ban_reason,
                   [](const Target &t, int secs) {
                       if (t.se) throw_out(t.se, "server.mod.banned", "banned by a moderator", t.acc->ban_reason, secs);
                   },
                   "server.mod.ban_done");
}

void unban(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Target t;
    if (!find_target(s, name, &t)) return refuse(se, MSG_MOD_UNBAN, "server.mod.unknown_player");
    if (t.acc->banned_until <= wall_now()) return refuse(se, MSG_MOD_UNBAN, "server.mod.not_banned");
    const Account before = *t.acc;
    t.acc->banned_until = 0;
    t.acc->ban_reason.clear();
    save_then(s, t, se, before, [name](GameServer *, Session *mod, Account *, Session *, bool ok) {
        if (!mod) return;
        if (!ok) return refuse(mod, MSG_MOD_UNBAN, "server.mod.failed");
        audit(mod, MSG_MOD_UNBAN, name, "-");
        listed_changed(mod);
        ack(mod, true, "server.mod.unban_done");
    });
}

/* The moderator stands at (x, y) on its own map: the walk ends and its
 * record reaches everyone there, as for any move. */
void move_moderator(GameServer *s, Session *se, float x, float y) {
    const double now = server_now(s);
    if (se->routing) server_cancel_route(s, se, now);
    se->routing = false;
    se->walking = false;
    se->held_dir = -1;
    input_timing_reset(&se->timing);
    input_timing_stood(&se->timing, now);
    se->st.wx = x;
    se->st.wy = y;
    se->st.vx = se->st.vy = 0;
    MoveSimTile tile;
    if (GameMap *gm = server_map(s, se->map_id); gm && game_map_move_sim_tile(gm, x, y, &tile)) se->st.wz = tile.heightmap_h;
    se->st.on_ground = 1;
    server_send_record_all(s, se, MSG_ENTITY_MOVE);
}

void teleport_to(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Session *t = account_name_valid(name.c_str()) ? social_online(s, name) : nullptr;
    if (!t || !t->in_world || !se->in_world) return refuse(se, MSG_MOD_TELEPORT_TO, "server.mod.not_online");
    /* another map needs the map change the stand-in does not make yet */
    if (t->map_id != se->map_id) return refuse(se, MSG_MOD_TELEPORT_TO, "server.mod.other_map");
    move_moderator(s, se, t->st.wx, t->st.wy);
    char v[96];
    std::snprintf(v, sizeof v, "%s %.1f,%.1f", t->map_id.c_str(), t->st.wx, t->st.wy);
    audit(se, MSG_MOD_TELEPORT_TO, name, v);
    ack(se, true, "server.mod.teleported");
}

void chat_log(GameServer *s, Session *se, NETW_MSG *m) {
    bool ok = true;
    const std::string date = server_take_str(m);
    const int offset = server_take_int(m, 0, &ok), count = server_take_int(m, 0, &ok);
    char file[32];
    if (!chat_log_file_name(date.c_str(), file, sizeof file))
        return refuse(se, MSG_MOD_CHAT_LOG_REQ, "server.mod.bad_date");
    if (!ok || offset < 0 || count < 1 || count > kLogPageMax)
        return refuse(se, MSG_MOD_CHAT_LOG_REQ, "server.mod.bad_page");
    /* read off the tick, behind every line said before it */
    chat_log_read_page(s, se->sid, file, offset, count);
}

/* Invisibility to players: the others without rights see the moderator
 * leave (51) or come back (50); moderators, itself included, are told its
 * flags (314): its own client draws it as a ghost while they are set. */
void set_invisible(GameServer *s, Session *se, bool on) {
    if (se->mod.invisible_players == on) return;
    if (!on) se->mod.invisible_players = false;
    if (se->in_world) {
        server_for_map(s, se->map_id, [&](Session *o) {
            if (o == se || o->moderator) server_send_simple(o, {MSG_ADMIN_FLAGS, se->eid, on ? 1 : 0});
            else if (on) server_send_simple(o, {MSG_ENTITY_DESPAWN, se->eid});
            else server_send_spawn(o, se);
        });
    }
    se->mod.invisible_players = on;
    /* friends lists show it gone or back, as the map does */
    if (se->in_world) social_friends_status(s, se);
}

void self_toggle(GameServer *s, Session *se, NETW_MSG *m) {
    bool ok = true;
    const int kind = server_take_int(m, 0, &ok), enabled = server_take_int(m, 0, &ok);
    double value = 0;
    if (get_nb_from_msg(m, &value) != TRUE) ok = false;
    const bool on = enabled != 0;
    if (!ok || kind < TOGGLE_INVINCIBLE || kind > TOGGLE_FAST_TRAVEL ||
        (kind == TOGGLE_FAST_TRAVEL && on && !(std::isfinite(value) && value >= kFastTravelMin && value <= kFastTravelMax)))
        return refuse(se, MSG_MOD_SELF_TOGGLE, "server.mod.bad_toggle");
    switch (kind) {
    case TOGGLE_INVINCIBLE:
        se->mod.invincible = on;
        se->cs.invincible = on ? 1 : 0; /* every hit, spell, arrow and effect tick then deals nothing */
        break;
    case TOGGLE_INVIS_ENEMIES: se->mod.invisible_enemies = on; break;
    case TOGGLE_INVIS_PLAYERS: set_invisible(s, se, on); break;
    default: se->mod.speed = on ? value : 1.0; break;
    }
    char v[64];
    std::snprintf(v, sizeof v, "kind %d %s %.1f", kind, on ? "on" : "off", value);
    audit(se, MSG_MOD_SELF_TOGGLE, se->account, v);
    ack(se, true, "server.mod.toggle_done");
}

/* What the character's stats have on top of the rolled ones: points spent,
 * rebirth bonuses and passive skills, by the rule its Character window adds
 * them with (so the editor shows the same figures). */
BaseStats stat_bonus(const Character &ch) {
    return combat_stats_character_bonus(&ch.bonus, &ch.rebirth_bonus, &ch.skills);
}

void send_edit_data(Session *se, const Account &acc) {
    const Character &ch = acc.ch;
    const BaseStats bonus = stat_bonus(ch);
    NETW_MSG *r = nullptr;
    if (!create_msg(&r)) return;
    add_int_to_msg(r, MSG_MOD_EDIT_PLAYER_DATA);
    add_strdup_to_msg(r, acc.name.c_str());
    add_int_to_msg(r, ch.level);
    add_int_to_msg(r, ch.xp);
    add_int_to_msg(r, ch.free_points);
    add_int_to_msg(r, inventory_get_money(&ch.inv));
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++)
        add_int_to_msg(r, rules_clamp_int((int64_t)acc.stats[i] + base_stats_get(&bonus, i)));
    int n = 0;
    for (const InvSlot &sl : ch.inv.slots) n += sl.type != ITEM_NONE;
    add_int_to_msg(r, n);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        const InvSlot &sl = ch.inv.slots[i];
        if (sl.type == ITEM_NONE) continue;
        add_int_to_msg(r, i);
        add_int_to_msg(r, (int)sl.type);
        add_strdup_to_msg(r, sl.item_id);
        add_int_to_msg(r, sl.stack_count);
    }
    server_send_msg(se, &r);
}

/* A done change answered: the editor's fresh values (the moderator's list
 * is not left stale until Refresh), then the acknowledgement. */
void done(Session *se, const Account &acc, const char *key) {
    send_edit_data(se, acc);
    ack(se, true, key);
}

/* Why the editor finds no target: a file present but unreadable is not
 * "no such player" (the log holds the fault; the loader named it). */
const char *edit_missing(GameServer *s, const std::string &name) {
    return account_exists(s->cfg.data.c_str(), name.c_str()) && !s->online.count(name) ? "server.mod.unreadable_player"
                                                                                         : "server.mod.unknown_player";
}

void edit_read(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Target t;
    if (!find_target(s, name, &t)) return refuse(se, MSG_MOD_EDIT_PLAYER_REQ, edit_missing(s, name));
    send_edit_data(se, *t.acc);
}

/* Gold is the money stacks of the bag: set to exactly `gold`, all or
 * nothing (a copy is changed and kept only when it fits). Only the
 * difference moves, so the bag keeps its order: taking all the money out
 * and putting the sum back moved it to the first free slot on every Apply,
 * the gold unchanged too. */
bool set_gold(Inventory *inv, int gold) {
    Inventory copy = *inv;
    const int have = inventory_get_money(&copy);
    if (gold < have && !inventory_remove_money(&copy, have - gold)) return false;
    if (gold > have && inventory_add_money(&copy, gold - have) < 0) return false;
    *inv = copy;
    return true;
}

/* The editor's figures in the order its request carries them, by the
 * names the log gives them; the stats are totals. */
constexpr int kEditFields = 10, kEditFirstStat = 4;
const char *const kEditFieldNames[kEditFields] = {"level", "xp", "points", "gold", "str",
                                                  "dex",   "con", "int",   "wis",  "cha"};

/* An edit refused for one field (its place in the request), with the range
 * a value typed there may take: 280 [0, field, lowest, highest]
 * ["server.mod.bad_value", the field's name], so the moderator's editor
 * names the field and what it may hold. */
void refuse_field(Session *se, const std::string &target, int field, long long lo, long long hi) {
    const char *key = "server.mod.bad_value";
    n_log(LOG_NOTICE, "server: moderation: '%s' player edit of '%s' refused (%s: %s may be %lld to %lld)",
          se->account.c_str(), target.c_str(), key, kEditFieldNames[field], lo, hi);
    auto clamp = [](long long v) { return (int)std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)); };
    server_send_simple(se, {MSG_MOD_ACTION_ACK, 0, field, clamp(lo), clamp(hi)}, {key, kEditFieldNames[field]});
}

void edit_apply(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    int v[kEditFields];
    /* only what the loader reads back unchanged: a figure it would clamp
     * (or one the request lacks) is refused here, naming it, so the
     * moderator learns which. The stats typed are totals, checked once the
     * rolled part is known below. */
    const CharacterFigure figures[kEditFirstStat] = {FIGURE_LEVEL, FIGURE_XP, FIGURE_POINTS, FIGURE_GOLD};
    for (int i = 0; i < kEditFields; i++) {
        bool got = true;
        v[i] = server_take_int(m, 0, &got);
        if (i >= kEditFirstStat) {
            if (!got) return refuse_field(se, name, i, kStatMin, character_bound(FIGURE_ROLLED_STAT).hi);
            continue;
        }
        const CharacterBound b = character_bound(figures[i]);
        const int hi = figures[i] == FIGURE_LEVEL ? std::min(kLevelCap, b.hi) : b.hi;
        if (!got || v[i] < b.lo || v[i] > hi) return refuse_field(se, name, i, b.lo, hi);
    }
    const int level = v[0], xp = v[1], points = v[2], gold = v[3];
    Target t;
    if (!find_target(s, name, &t)) return refuse_on(se, MSG_MOD_EDIT_PLAYER_APPLY, name, edit_missing(s, name));
    Account before = *t.acc;
    Character &ch = t.acc->ch;
    /* the stats typed are the totals the editor showed: what the points
     * spent and the bonuses add stays theirs, the rest is the rolled base,
     * and only that is stored and bounded (a total past the rolled bound is
     * a character's own after rebirths) */
    const BaseStats bonus = stat_bonus(ch);
    const CharacterBound rolled_bound = character_bound(FIGURE_ROLLED_STAT);
    int rolled[ACCOUNT_STAT_COUNT];
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) {
        const int64_t added = base_stats_get(&bonus, i), r = (int64_t)v[kEditFirstStat + i] - added;
        if (r < kStatMin || !character_in_bounds(FIGURE_ROLLED_STAT, r))
            return refuse_field(se, name, kEditFirstStat + i, std::max<int64_t>(kStatMin, rolled_bound.lo) + added,
                                rolled_bound.hi + added);
        rolled[i] = (int)r;
    }
    if (!set_gold(&ch.inv, gold)) return refuse_on(se, MSG_MOD_EDIT_PLAYER_APPLY, name, "server.mod.no_room");
    ch.level = level;
    ch.xp = xp;
    ch.free_points = points;
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) t.acc->stats[i] = rolled[i];
    char a[160];
    std::snprintf(a, sizeof a, "level %d xp %d points %d gold %d stats %d %d %d %d %d %d", level, xp, points, gold, v[4],
                  v[5], v[6], v[7], v[8], v[9]);
    const std::string values = a;
    const bool gold_changed = inventory_get_money(&before.ch.inv) != gold;
    save_then(s, t, se, before, [=](GameServer *srv, Session *mod, Account *acc, Session *target, bool ok) {
        if (ok && target && target->in_world) {
            character_rederive(srv, target);
            character_send_stats(srv, target);
            /* the player's bag window shows the gold the moderator set */
            if (gold_changed) character_send_inventory(target, &acc->ch);
        }
        if (!mod) return;
        if (!ok) return refuse_on(mod, MSG_MOD_EDIT_PLAYER_APPLY, name, "server.mod.failed");
        audit(mod, MSG_MOD_EDIT_PLAYER_APPLY, name, values.c_str());
        done(mod, *acc, "server.mod.edit_saved");
    });
}

/* A place the spawn browser offers: the map's default spawn (kind 0) or
 * an NPC's spawn point (kind 1). */
struct SpawnEntry {
    std::string id, label;
    int cx, cy, tx, ty, kind;
};

std::vector<SpawnEntry> spawn_entries(GameServer *s, const std::string &map_id) {
    std::vector<SpawnEntry> out;
    GameMap *gm = server_map(s, map_id);
    if (!gm) return out;
    const MapDefaultSpawn &d = gm->meta.default_spawn;
    out.push_back({"default", map_id + " — default spawn", d.cx, d.cy, d.tile_x, d.tile_y, 0});
    const int n = gm->meta.chunk_grid_w * gm->meta.chunk_grid_h;
    for (int i = 0; i < n; i++) {
        const Chunk *c = gm->chunks[i];
        if (!c) continue;
        for (int k = 0; k < c->num_spawn_points && k < CHUNK_MAX_SPAWN_POINTS; k++) {
            const SpawnPoint &sp = c->spawn_points[k];
            char label[224];
            std::snprintf(label, sizeof label, "%s — %s (%d,%d)", sp.entity_id, sp.id, c->cx, c->cy);
            out.push_back({sp.id, label, c->cx, c->cy, sp.tile_x, sp.tile_y, 1});
        }
    }
    return out;
}

/* 307 pages of at most kSpawnPage entries, `more` on all but the last. */
void spawn_list(GameServer *s, Session *se) {
    const std::vector<SpawnEntry> all = spawn_entries(s, se->map_id);
    const size_t pages = all.empty() ? 1 : (all.size() + kSpawnPage - 1) / kSpawnPage;
    for (size_t p = 0; p < pages; p++) {
        NETW_MSG *r = nullptr;
        if (!create_msg(&r)) return;
        const size_t from = p * kSpawnPage, to = std::min(all.size(), from + kSpawnPage);
        add_int_to_msg(r, MSG_MOD_SPAWN_LIST);
        add_int_to_msg(r, (int)p);
        add_int_to_msg(r, p + 1 < pages ? 1 : 0);
        add_int_to_msg(r, (int)(to - from));
        for (size_t i = from; i < to; i++) {
            const SpawnEntry &e = all[i];
            add_strdup_to_msg(r, e.id.c_str());
            add_strdup_to_msg(r, e.label.c_str());
            add_strdup_to_msg(r, se->map_id.c_str());
            for (int v : {e.cx, e.cy, e.tx, e.ty, e.kind}) add_int_to_msg(r, v);
        }
        server_send_msg(se, &r);
    }
}

void spawn_go(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string id = server_take_str(m);
    if (!se->in_world) return refuse(se, MSG_MOD_TELEPORT_TO_SPAWN, "server.mod.not_online");
    for (const SpawnEntry &e : spawn_entries(s, se->map_id)) {
        if (e.id != id) continue;
        move_moderator(s, se, (float)(e.cx * CHUNK_SIZE + e.tx) + 0.5f, (float)(e.cy * CHUNK_SIZE + e.ty) + 0.5f);
        audit(se, MSG_MOD_TELEPORT_TO_SPAWN, id, se->map_id.c_str());
        ack(se, true, "server.mod.teleported");
        return;
    }
    refuse(se, MSG_MOD_TELEPORT_TO_SPAWN, "server.mod.unknown_spawn");
}

/* The most of one item a give may put in: 1 for weapons and clothes. */
int give_limit(int type) {
    switch (type) {
    case ITEM_MONEY: return INVENTORY_MONEY_STACK_LIMIT;
    case ITEM_POTION:
    case ITEM_SCROLL:
    case ITEM_ARROW: return INVENTORY_STACK_LIMIT;
    default: return 1;
    }
}

bool item_known(int type, const std::string &id) {
    switch (type) {
    case ITEM_WEAPON: return weapon_def_get(id.c_str()) != nullptr;
    case ITEM_CLOTHES: return clothes_def_get(id.c_str()) != nullptr;
    case ITEM_POTION: return potion_def_get(id.c_str()) != nullptr;
    case ITEM_SCROLL: return scroll_def_get(id.c_str()) != nullptr;
    case ITEM_ARROW: return arrow_def_get(id.c_str()) != nullptr;
    case ITEM_MONEY: return id.empty();
    default: return false;
    }
}

/* After a change of a bag: saved, the owner (when online) told, then the
 * moderator hears of it: the audit line with values and the answer key,
 * or the refusal of type when the save failed. */
void bag_changed(GameServer *s, Target &t, Session *se, const Account &before, int type, const std::string &values,
                 const char *key) {
    const std::string name = t.acc->name;
    save_then(s, t, se, before, [=](GameServer *, Session *mod, Account *acc, Session *target, bool ok) {
        if (ok && target && target->in_world) character_send_inventory(target, &acc->ch);
        if (!mod) return;
        if (!ok) return refuse(mod, type, "server.mod.failed");
        audit(mod, type, name, values.c_str());
        done(mod, *acc, key);
    });
}

void give_item(GameServer *s, Session *se, NETW_MSG *m) {
    bool ok = true;
    const std::string name = server_take_str(m), id = server_take_str(m);
    const int type = server_take_int(m, 0, &ok), qty = server_take_int(m, 0, &ok);
    if (!ok || !item_known(type, id)) return refuse(se, MSG_MOD_GIVE_ITEM, "server.mod.unknown_item");
    if (qty < 1 || qty > give_limit(type)) return refuse(se, MSG_MOD_GIVE_ITEM, "server.mod.bad_value");
    Target t;
    if (!find_target(s, name, &t)) return refuse(se, MSG_MOD_GIVE_ITEM, "server.mod.unknown_player");
    /* all or nothing: a copy takes the items and is kept only when all fit */
    Inventory copy = t.acc->ch.inv;
    const int placed = type == ITEM_MONEY ? inventory_add_money(&copy, qty)
                                          : inventory_add_item(&copy, (ItemType)type, id.c_str(), qty);
    if (placed < 0) return refuse(se, MSG_MOD_GIVE_ITEM, "server.mod.no_room");
    const Account before = *t.acc;
    t.acc->ch.inv = copy;
    char v[128];
    std::snprintf(v, sizeof v, "type %d '%s' x %d", type, id.c_str(), qty);
    bag_changed(s, t, se, before, MSG_MOD_GIVE_ITEM, v, "server.mod.given");
}

void remove_slot(GameServer *s, Session *se, NETW_MSG *m) {
    bool ok = true;
    const std::string name = server_take_str(m);
    const int slot = server_take_int(m, 0, &ok);
    Target t;
    if (!find_target(s, name, &t)) return refuse(se, MSG_MOD_REMOVE_SLOT, "server.mod.unknown_player");
    InvSlot *sl = ok ? inventory_get_slot(&t.acc->ch.inv, slot) : nullptr;
    if (!sl || sl->type == ITEM_NONE) return refuse(se, MSG_MOD_REMOVE_SLOT, "server.mod.empty_slot");
    const Account before = *t.acc;
    char v[128];
    std::snprintf(v, sizeof v, "slot %d '%s' x %d", slot, sl->item_id, sl->stack_count);
    inventory_remove_item(&t.acc->ch.inv, slot, sl->stack_count);
    bag_changed(s, t, se, before, MSG_MOD_REMOVE_SLOT, v, "server.mod.slot_removed");
}

void clear_inventory(GameServer *s, Session *se, NETW_MSG *m) {
    const std::string name = server_take_str(m);
    Target t;
    if (!find_target(s, name, &t)) return refuse(se, MSG_MOD_CLEAR_INVENTORY, "server.mod.unknown_player");
    const Account before = *t.acc;
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        InvSlot *sl = inventory_get_slot(&t.acc->ch.inv, i);
        if (sl && sl->type != ITEM_NONE) inventory_remove_item(&t.acc->ch.inv, i, sl->stack_count);
    }
    bag_changed(s, t, se, before, MSG_MOD_CLEAR_INVENTORY, "-", "server.mod.inventory_cleared");
}

void regen_map_views(GameServer *s, Session *se) {
    map_view_resend(s, se->map_id);
    audit(se, MSG_MOD_REGEN_MAP_VIEWS, se->map_id, "-");
    ack(se, true, "server.mod.map_views_regenerating");
}

/* A moderator's request carried out now. */
void handle_now(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_MOD_PLAYER_LIST_REQ: send_player_list(s, se); return;
    case MSG_MOD_MUTE: mute(s, se, msg); return;
    case MSG_MOD_KICK: kick(s, se, msg); return;
    case MSG_MOD_BAN: ban(s, se, msg); return;
    case MSG_MOD_UNBAN: unban(s, se, msg); return;
    case MSG_MOD_TELEPORT_TO: teleport_to(s, se, msg); return;
    case MSG_MOD_CHAT_LOG_REQ: chat_log(s, se, msg); return;
    case MSG_MOD_SELF_TOGGLE: self_toggle(s, se, msg); return;
    case MSG_MOD_EDIT_PLAYER_REQ: edit_read(s, se, msg); return;
    case MSG_MOD_EDIT_PLAYER_APPLY: edit_apply(s, se, msg); return;
    case MSG_MOD_REGEN_MAP_VIEWS: regen_map_views(s, se); return;
    case MSG_MOD_SPAWN_LIST_REQ: spawn_list(s, se); return;
    case MSG_MOD_TELEPORT_TO_SPAWN: spawn_go(s, se, msg); return;
    case MSG_MOD_GIVE_ITEM: give_item(s, se, msg); return;
    case MSG_MOD_REMOVE_SLOT: remove_slot(s, se, msg); return;
    case MSG_MOD_CLEAR_INVENTORY: clear_inventory(s, se, msg); return;
    default:
        if (s->ignored_types_logged.insert(type).second)
            n_log(LOG_NOTICE, "server: moderator message %d is not served here; ignored", type);
        ack(se, false, "server.mod.not_served");
        return;
    }
}

/* The requests that waited for this moderator's changes, answered in the
 * order sent while none of its changes is with the writer (one of them
 * may hand another and stop the rest again). */
void release_waiting(GameServer *s, Session *se) {
    if (se->mod.releasing) return; /* a change settled at once, inside the loop below */
    se->mod.releasing = true;
    while (se->mod.writing == 0 && !se->mod.waiting.empty() && !se->closing) {
        ModeratorRequest r = std::move(se->mod.waiting.front());
        se->mod.waiting.pop_front();
        handle_now(s, se, r.type, r.msg.get());
    }
    se->mod.releasing = false;
}

} // namespace

void moderation_chat_log_page(GameServer *s, const ChatLogPage &page) {
    Session *se = server_find_session(s, page.reader);
    if (!se || se->closing) return;
    NETW_MSG *r = nullptr;
    if (!create_msg(&r)) return;
    add_int_to_msg(r, MSG_MOD_CHAT_LOG_DATA);
    add_int_to_msg(r, (int)page.lines.size());
    add_int_to_msg(r, page.total);
    for (const std::string &l : page.lines) add_strdup_to_msg(r, l.c_str());
    server_send_msg(se, &r);
    char v[64];
    std::snprintf(v, sizeof v, "offset %d, %zu of %d lines", page.offset, page.lines.size(), page.total);
    audit(se, MSG_MOD_CHAT_LOG_REQ, page.file, v);
}

bool moderation_muted(GameServer *s, const Session *se) {
    auto it = s->online.find(se->account);
    return it != s->online.end() && it->second.muted_until > wall_now();
}

const char *moderation_login_refusal(const Account &acc) {
    return acc.banned_until > wall_now() ? "server.mod.banned" : nullptr;
}

void moderation_send_login_refusal(Session *se, const Account &acc, const char *key) {
    server_send_simple(se, {MSG_LOGIN_REJECT, seconds_left(acc.banned_until)}, {key, acc.ban_reason.c_str()});
}

void moderation_tell_muted(GameServer *s, Session *se) {
    auto it = s->online.find(se->account);
    if (it != s->online.end()) tell_muted(se, it->second, "server.mod.muted", seconds_left(it->second.muted_until));
}

void moderation_logout(Session *se) {
    /* the count of changes with the writer stays: their reports still come */
    const int writing = se->mod.writing;
    se->mod = ModeratorSelf{};
    se->mod.writing = writing;
    se->cs.invincible = 0;
}

void moderation_handle(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    if (se->mod.writing == 0 && se->mod.waiting.empty()) return handle_now(s, se, type, msg);
    if (se->mod.waiting.size() >= kWaitingMax) return refuse(se, type, "server.mod.busy");
    NETW_MSG *kept = nullptr;
    if (!create_msg(&kept)) return refuse(se, type, "server.mod.failed");
    std::swap(*kept, *msg); /* the caller frees the empty one */
    se->mod.waiting.push_back({type, std::unique_ptr<NETW_MSG, MsgFree>(kept)});
}

