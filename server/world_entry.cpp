/* A session's way into the world and out of it: the hello and its protocol
 * check, the asset files, a new character's stat roll, the chunks and the
 * clock sync that open the world, the entry itself (everything the player
 * and the map's other players must see of each other), and the logout that
 * leaves it again. Logins themselves are in login.cpp. Tick thread only. */
#include <cmath>
#include <random>
#include <string>

#include "asset_manifest.h"
#include "combat.h"
#include "crafting.h"
#include "pvp_rules.h"
#include "server_internal.h"
#include "tutorial.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_zlib.h"

namespace {

const int kMaxRolls = 10;
/* A logout whose save failed tries again this often: often enough that
 * little waits once the disk is back, seldom enough not to flood the log. */
const double kLogoutRetrySeconds = 2.0;
const char *const kStatNames[ACCOUNT_STAT_COUNT] = {"Strength", "Dexterity", "Constitution",
                                                    "Intelligence", "Wisdom", "Charisma"};

void send_asset(GameServer *s, Session *se, const std::string &path) {
    N_STR *data = manifest_read_file(s->cfg.assets.c_str(), path.c_str());
    if (!data) return; /* logged by the reader */
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) {
        free_nstr(&data);
        return;
    }
    add_int_to_msg(m, MSG_ASSET_DATA);
    add_int_to_msg(m, 0);
    add_strdup_to_msg(m, path.c_str());
    add_bytes_to_msg(m, data->data, data->written);
    free_nstr(&data);
    server_send_msg(se, &m);
}

int alloc_eid(GameServer *s) {
    for (int i = kPlayerIdFirst; i < kPlayerIdMax; i++)
        if (!s->eid_used[i]) {
            s->eid_used[i] = true;
            return i;
        }
    return -1;
}

void leave_world(GameServer *s, Session *se) {
    if (!se->in_world) return;
    social_leave_world(s, se);
    se->in_world = false;
    se->routing = false;
    server_for_map(s, se->map_id, [&](Session *o) {
        if (o != se) server_send_simple(o, {MSG_ENTITY_DESPAWN, se->eid});
    });
}

/* The record of a logout waits in unsaved_logouts while its text is with
 * the writer: no retry is due then. */
constexpr double kLogoutWriting = HUGE_VAL;

/* Hands the record of a logged-out account to the writer; it leaves online
 * once written, unless a new login holds it again first. A write that
 * fails keeps the record, held by nobody, for the retry and for the
 * player's next login in this run: forgetting it would hand back what the
 * file last held (a potion drunk since, undrunk). */
void logout_write(GameServer *s, const std::string &name, const char *reason) {
    s->unsaved_logouts[name] = kLogoutWriting;
    persist_queue(s, name, reason, [name](GameServer *srv, bool ok) {
        auto it = srv->unsaved_logouts.find(name);
        if (it == srv->unsaved_logouts.end()) return;
        auto rec = srv->online.find(name);
        if (srv->online_sid.count(name) || rec == srv->online.end()) {
            srv->unsaved_logouts.erase(it); /* logged in again: its session saves it */
            return;
        }
        if (!ok) {
            n_log(LOG_ERR, "server: '%s' logged out unsaved; the record is kept and saved again", name.c_str());
            it->second = server_now(srv) + kLogoutRetrySeconds;
            return;
        }
        /* changed after the text was handed (a trade taken back) or
         * another text still with the writer: written again first */
        if (persist_writing(srv, name) || account_text(&rec->second, true) != srv->saves[name].saved_full) {
            logout_write(srv, name, "logout");
            return;
        }
        srv->online.erase(rec);
        srv->unsaved_logouts.erase(it);
    });
}

/* Logs the session out: leaves the world, frees its id, hands its account
 * to the writer (logout_write). */
void logout(GameServer *s, Session *se) {
    if (se->state != S_LOGGED_IN) return;
    world_state_keep(s, se);
    leave_world(s, se);
    auto it = s->online.find(se->account);
    auto held = s->online_sid.find(se->account);
    if (it != s->online.end() && held != s->online_sid.end() && held->second == se->sid) {
        s->online_sid.erase(held);
        logout_write(s, se->account, "logout");
    }
    if (se->eid >= 0) s->eid_used[se->eid] = false;
    se->eid = -1;
    se->moderator = false;
    moderation_logout(se);
    se->state = S_HELLO;
}

/* The world opens on the first chunk request or clock sync after login,
 * once a new character has its stats. */
void maybe_enter_world(GameServer *s, Session *se) {
    if (se->state == S_LOGGED_IN && !se->stats_pending && !se->in_world) enter_world(s, se);
}

} // namespace

void handle_hello(GameServer *s, Session *se, NETW_MSG *m) {
    int version = -1;
    get_int_from_msg(m, &version);
    if (se->state != S_CONNECTED) {
        /* a client says it once per connection; each one costs a manifest */
        if (!se->closing) n_log(LOG_NOTICE, "server: %s: repeated hello; connection ended", se->peer.c_str());
        server_close_session(se, "repeated hello");
        return;
    }
    int ours = s->cfg.protocol_version;
    if (version != ours) {
        n_log(LOG_NOTICE, "server: %s: protocol v%d refused (we speak v%d)", se->peer.c_str(), version, ours);
        server_send_simple(se, {MSG_REJECT, ours});
        server_close_session(se, "protocol mismatch");
        return;
    }
    se->state = S_HELLO;
    se->login_due = server_now(s) + s->cfg.login_seconds;
    server_send_simple(se, {MSG_HELLO_ACK, ours});
    /* after the hello's fellows are read: a flood of hellos is ended by
     * the second one, before it costs a copy */
    se->manifest_due = s->manifest_msg;
}

void handle_asset_request(GameServer *s, Session *se, NETW_MSG *m, bool prefix) {
    char *path = nullptr;
    get_str_from_msg(m, &path);
    if (se->state == S_CONNECTED || !path) {
        peer_fault(se, LOG_ERR, path ? "asset request before the hello" : "asset request without a path",
                   "server: %s: asset request %s", se->peer.c_str(), path ? "before the handshake" : "without a path");
        free(path);
        admission_refused(se);
        return;
    }
    std::string p(path);
    free(path);
    if (!prefix) {
        if (!s->manifest_index.count(p)) {
            peer_fault(se, LOG_ERR, "asset outside the manifest",
                       "server: %s: asset request for a path not in the manifest refused", se->peer.c_str());
            admission_refused(se);
            return;
        }
        send_asset(s, se, p);
        admission_served(s, se);
        return;
    }
    if (p.empty() || p.back() != '/') {
        peer_fault(se, LOG_ERR, "asset prefix without its '/'",
                   "server: %s: asset prefix request without a closing '/' refused", se->peer.c_str());
        admission_refused(se);
        return;
    }
    int sent = 0;
    for (auto &kv : s->manifest_index) {
        const std::string &f = kv.first;
        if (f.size() > p.size() && f.compare(0, p.size(), p) == 0 && f.find('/', p.size()) == std::string::npos) {
            send_asset(s, se, f);
            sent++;
        }
    }
    if (sent) {
        admission_served(s, se);
        return;
    }
    peer_fault(se, LOG_ERR, "asset prefix matching no file", "server: %s: asset prefix request matches no file",
               se->peer.c_str());
    admission_refused(se);
}

void handle_stat_roll(GameServer *s, Session *se) {
    if (se->state != S_LOGGED_IN || !se->stats_pending) {
        peer_fault(se, LOG_ERR, "stat roll outside its screen",
                   "server: %s: stat roll outside the stat-roll screen ignored", se->peer.c_str());
        return;
    }
    if (se->rolls < kMaxRolls) {
        std::uniform_int_distribution<int> d6(1, 6);
        for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) se->rolled[i] = d6(s->rng) + d6(s->rng) + d6(s->rng);
        se->rolls++;
    }
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_STAT_ROLL_RESULT);
    add_int_to_msg(m, se->rolls);
    add_int_to_msg(m, kMaxRolls);
    add_int_to_msg(m, ACCOUNT_STAT_COUNT);
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) add_int_to_msg(m, se->rolled[i]);
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) add_strdup_to_msg(m, kStatNames[i]);
    server_send_msg(se, &m);
}

void handle_stat_confirm(GameServer *s, Session *se, NETW_MSG *m) {
    char *type = nullptr;
    get_str_from_msg(m, &type);
    std::string t = type ? type : "";
    free(type);
    if (se->state != S_LOGGED_IN || !se->stats_pending || se->rolls == 0 || !s->player_types.count(t)) {
        peer_fault(se, LOG_ERR, "stat confirm refused", "server: %s: stat confirm refused (%s)", se->peer.c_str(),
                   se->state != S_LOGGED_IN ? "not logged in"
                   : !se->stats_pending     ? "stats already set"
                   : se->rolls == 0         ? "no roll yet"
                                            : "unknown player type");
        if (se->state == S_LOGGED_IN) server_send_simple(se, {MSG_STAT_CONFIRM_ACK, 0});
        return;
    }
    Account &acc = s->online[se->account];
    acc.first_login = 0;
    acc.player_type = t;
    se->player_type = t;
    for (int i = 0; i < ACCOUNT_STAT_COUNT; i++) acc.stats[i] = se->rolled[i];
    se->stats_pending = false;
    /* answered once the file holds the character (a failed write is told
     * and the account written again later, as any save) */
    const uint64_t sid = se->sid;
    persist_queue(s, se->account, "stats", [sid](GameServer *srv, bool) {
        if (Session *o = server_find_session(srv, sid)) server_send_simple(o, {MSG_STAT_CONFIRM_ACK, 1});
    });
}

void enter_world(GameServer *s, Session *se) {
    world_state_place(s, se);
    double now = server_now(s);
    se->held_dir = -1;
    input_timing_reset(&se->timing);
    input_timing_stood(&se->timing, now);
    se->walking = false;
    se->routing = false;
    /* the first heartbeat at once: its answer measures the link, which
     * bounds how late the walking takes a first input to be read */
    se->next_heartbeat = now;
    se->last_heartbeat_answer = now;
    se->next_time_sync = now + kTimeSyncSeconds;
    se->in_world = true;
    character_prepare(s, se);

    /* server limits, then the server time in seconds */
    server_send_simple(se, {MSG_SERVER_CONFIG, 100, 40, 5, CHARACTER_REBIRTH_BONUS, PVP_LEVEL_MIN_DEFAULT, 6, 100, 200}, {},
                {1.8, (double)CHARACTER_REBIRTH_SCALING, COMBAT_REGEN_DELAY_SEC, s->cfg.respawn_seconds, now});
    server_send_simple(se, {MSG_TIME_SYNC}, {}, {game_hour(s)});
    server_send_spawn(se, se);
    server_send_combat_state(se, se->eid, se->cs);
    se->seq++;
    send_record(s, se, se, MSG_FULL_STATE, se->seq);
    server_for_map(s, se->map_id, [&](Session *o) {
        if (o == se) return;
        server_send_spawn(se, o);
        server_send_combat_state(se, o->eid, o->cs);
        server_send_spawn(o, se);
        server_send_combat_state(o, se->eid, se->cs);
        if (o->routing) send_player_path(s, se, o);
    });
    npc_ai_enter_world(s, se);
    character_enter_world(s, se);
    crafting_enter_world(s, se);
    social_enter_world(s, se);
    map_view_enter_world(s, se);
    se->sent_x = se->st.wx;
    se->sent_y = se->st.wy;
    n_log(LOG_INFO, "server: '%s' enters %s at (%.1f, %.1f)", se->account.c_str(), se->map_id.c_str(), se->st.wx,
          se->st.wy);
    auto acc = s->online.find(se->account);
    const int tutorial = acc != s->online.end() ? tutorial_world_entry(&acc->second.tutorial) : TUTORIAL_NO_REPLY;
    if (tutorial != TUTORIAL_NO_REPLY) server_send_simple(se, {MSG_TUTORIAL_STEP, tutorial});
}

void handle_chunk_request(GameServer *s, Session *se, NETW_MSG *m) {
    char *map = nullptr;
    int cx = 0, cy = 0;
    get_str_from_msg(m, &map);
    bool have = get_int_from_msg(m, &cx) && get_int_from_msg(m, &cy) && map;
    std::string id = map ? map : "";
    free(map);
    if (se->state != S_LOGGED_IN) {
        peer_fault(se, LOG_ERR, "chunk request before the login", "server: %s: chunk request before login ignored",
                   se->peer.c_str());
        return;
    }
    auto it = s->maps.find(id);
    if (!have || it == s->maps.end()) {
        peer_fault(se, LOG_ERR, "chunk of an unknown map", "server: %s: chunk request for an unknown map refused",
                   se->peer.c_str());
        maybe_enter_world(s, se);
        return;
    }
    const MapMeta &meta = it->second.map->meta;
    long gx = (long)cx - meta.origin_cx, gy = (long)cy - meta.origin_cy;
    N_STR *json = nullptr;
    if (gx >= 0 && gy >= 0 && gx < meta.chunk_grid_w && gy < meta.chunk_grid_h)
        json = it->second.chunk_json[gx + gy * meta.chunk_grid_w];
    if (!json) {
        peer_fault(se, LOG_ERR, "chunk outside its map", "server: %s: chunk request (%d,%d) outside the grid of %s refused",
                   se->peer.c_str(), cx, cy, id.c_str());
    } else {
        NETW_MSG *r = nullptr;
        N_STR *zipped = s->cfg.compress_chunks ? zip_nstr(json) : nullptr;
        if (create_msg(&r)) {
            add_int_to_msg(r, MSG_CHUNK_DATA);
            add_int_to_msg(r, cx);
            add_int_to_msg(r, cy);
            add_int_to_msg(r, zipped ? 1 : 0);
            add_strdup_to_msg(r, id.c_str());
            add_nstrdup_to_msg(r, zipped ? zipped : json);
            server_send_msg(se, &r);
        }
        free_nstr(&zipped);
    }
    maybe_enter_world(s, se);
}

void handle_clock_sync(GameServer *s, Session *se, NETW_MSG *m) {
    double t = 0;
    if (!get_nb_from_msg(m, &t)) {
        peer_fault(se, LOG_ERR, "clock request without a time", "server: %s: clock sync request without a time",
                   se->peer.c_str());
        return;
    }
    server_send_simple(se, {MSG_CLOCK_SYNC_RESP}, {}, {t, server_now(s)});
    maybe_enter_world(s, se);
}

void logout_retry_saves(GameServer *s, double now, bool last) {
    std::vector<std::string> due;
    for (auto it = s->unsaved_logouts.begin(); it != s->unsaved_logouts.end();) {
        const std::string &name = it->first;
        if (s->online_sid.count(name) || !s->online.count(name)) {
            it = s->unsaved_logouts.erase(it); /* logged in again: its session saves it */
            continue;
        }
        if (it->second != kLogoutWriting && (last || now >= it->second)) due.push_back(name);
        ++it;
    }
    for (const std::string &name : due) logout_write(s, name, "logout retry");
}

void logout_unsaved_at_stop(GameServer *s) {
    for (auto &kv : s->unsaved_logouts)
        n_log(LOG_ERR, "server: '%s' could not be saved before the stop; its last changes are lost", kv.first.c_str());
}

void server_save_failed(Session *se) {
    if (!se || se->told_save_failed) return;
    se->told_save_failed = true;
    social_system_line(se, "server.save.failed");
}

int server_alloc_eid(GameServer *s) { return alloc_eid(s); }
void server_logout(GameServer *s, Session *se) { logout(s, se); }
