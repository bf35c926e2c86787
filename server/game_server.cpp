/* The stand-in game server's life: the world loaded from the assets (maps,
 * manifest, definitions), the listener and the threads started and stopped,
 * the server's clock and its tables looked up, and the offline server that
 * runs payloads straight through the routing. Every session and the world
 * belong to the tick thread (tick.cpp); the accept pool only hands new
 * connections over, and the key-derivation worker (login.cpp) only sees
 * copies of what it needs. */
#include "game_server.h"

#include <netinet/tcp.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "asset_manifest.h"
#include "chunk_edit.h"
#include "crafting.h"
#include "map_chunk.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_reactor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since the start. A clock given in the configuration is read less its value at the start,
// so one that read 100.0 then and reads 102.5 now gives 2.5. The fallback is the steady clock,
// which a change of the system's time does not move.
double now_s(const GameServer *s) {
    if (s->cfg.clock) return s->cfg.clock() - s->clock_start;
    return std::chrono::duration<double>(Clock::now() - s->start).count();
}

/* The accept pool's threads hand each connection to the tick here: a plain
 * one joins the reactor at once, a TLS one waits for its handshake. */
void on_accept(NETWORK *n, void *arg) {
    GameServer *s = static_cast<GameServer *>(arg);
    // A connection refused here is closed directly; once admission_accept has taken it, a later
    // failure goes through admission_close instead.
    if (!admission_accept(s, n)) {
        netw_close(&n);
        return;
    }
    // Nagle's delay is turned off, so small messages are not held back to be sent together.
    netw_setsockopt(n, TCP_NODELAY, 1);
    n->compress_mode = NETW_COMPRESS_NONE;
    // s->tls and s->reactor are set before the accept pool is created, so the accept threads read
    // them without a lock.
    if (!s->tls && n_reactor_register(s->reactor, n) != 1) {
        admission_close(s, &n);
        return;
    }
    std::lock_guard<std::mutex> g(s->fresh_lock);
    s->fresh.push_back(n);
}

/* ---------------- loading ---------------- */

bool load_world(GameServer *s) {
    namespace fs = std::filesystem;
    /* a file added since the cache was written would not be indexed */
    std::error_code ec;
    // The error code takes any failure, so removing the cache throws nothing.
    fs::remove(MANIFEST_CACHE_FILE, ec);
    s->manifest = manifest_build(s->cfg.assets.c_str());
    if (!s->manifest) return false;
    s->manifest_msg = manifest_to_netmsg(s->manifest);
    if (!s->manifest_msg) return false;
    for (LIST_NODE *node = s->manifest->start; node; node = node->next) {
        AssetEntry *e = static_cast<AssetEntry *>(node->ptr);
        s->manifest_index[e->path] = e->size_bytes;
    }
    fs::path maps = fs::path(s->cfg.assets) / "maps";
    // With no maps folder the error code leaves this loop empty, and the check for an empty
    // s->maps below ends the start. A single map that does not load is only skipped.
    for (auto &d : fs::directory_iterator(maps, ec)) {
        if (!d.is_directory(ec) || !fs::exists(d.path() / "map.json", ec)) continue;
        GameMap *m = map_load(d.path().c_str());
        if (!m) continue;
        WorldMap wm;
        wm.map = m;
        // One slot for each grid cell, at the same index as in m->chunks: a grid 4 wide and 3 high
        // has 12 slots. A cell without a chunk keeps nullptr, so readers must test for it.
        int slots = m->meta.chunk_grid_w * m->meta.chunk_grid_h;
        wm.chunk_json.assign(slots, nullptr);
        for (int i = 0; i < slots; i++)
            if (m->chunks[i]) wm.chunk_json[i] = map_chunk_to_json(m->chunks[i]);
        // The key is the id inside the map's own data, not the folder's name. From here s->maps
        // holds the map and its chunk texts, and free_world releases them.
        s->maps[m->meta.id] = std::move(wm);
    }
    if (s->maps.empty()) {
        n_log(LOG_ERR, "server: no map loads under %s", maps.c_str());
        return false;
    }
    s->default_map = s->maps.count("world_valdor") ? "world_valdor" : s->maps.begin()->first;
    for (auto &d : fs::directory_iterator(fs::path(s->cfg.assets) / "players", ec))
        if (d.is_directory(ec)) s->player_types.insert(d.path().filename().string());
    combat_start(s);
    map_objects_load(s);
    npc_ai_spawn(s);
    server_map_edit_load_defs(s->cfg.assets.c_str());
    character_defs_load(s->cfg.assets.c_str());
    social_defs_load(s->cfg.assets.c_str());
    journal_defs_check();
    crafting_defs_load(s->cfg.assets.c_str());
    n_log(LOG_INFO, "server: %zu assets, %zu map(s), %zu player type(s); players enter %s",
          s->manifest_index.size(), s->maps.size(), s->player_types.size(), s->default_map.c_str());
    return true;
}

// Also called on a world only partly loaded. It neither joins threads nor deletes s, so threads
// using the world must have ended first, and the caller disposes of s.
void free_world(GameServer *s) {
    if (s->tls) SSL_CTX_free(s->tls);
    s->tls = nullptr;
    // Path data is released by map id, so this has to run while s->maps still holds the ids.
    for (auto &kv : s->maps) pathfind_free_map(kv.first.c_str());
    npc_defs_clear();
    character_defs_clear();
    social_defs_clear();
    crafting_defs_clear();
    combat_stop(s);
    for (auto &kv : s->maps) {
        for (N_STR *&j : kv.second.chunk_json) free_nstr(&j);
        map_free(&kv.second.map);
    }
    s->maps.clear();
    free_nstr(&s->manifest_msg);
    manifest_destroy(&s->manifest);
}

} // namespace

double server_now(const GameServer *s) { return now_s(s); }
// Gives null once the session has been erased, so a sid may be kept across steps where a Session
// pointer could be left dangling. The pointer stays owned by s->sessions.
Session *server_find_session(GameServer *s, uint64_t sid) {
    auto it = s->sessions.find(sid);
    return it == s->sessions.end() ? nullptr : it->second.get();
}
// Walks all sessions. One that is closing or not in the world is not found, even when its eid
// matches.
Session *server_player(GameServer *s, int eid) {
    for (auto &kv : s->sessions)
        if (kv.second->eid == eid && kv.second->in_world && !kv.second->closing) return kv.second.get();
    return nullptr;
}
GameMap *server_map(GameServer *s, const std::string &map_id) {
    auto it = s->maps.find(map_id);
    return it == s->maps.end() ? nullptr : it->second.map;
}

// Runs from what can fail without threads to what needs them: the world and its files, TLS, the
// listener, the reactor, then the threads. Until the first thread starts, a failure is undone with
// free_world and the unique_ptr; after that only game_server_stop can undo it. The caller owns the
// server returned.
GameServer *game_server_start(const ServerConfig *cfg) {
    if (!cfg || cfg->tick_hz < 1 || cfg->tick_hz > 1000) {
        n_log(LOG_ERR, "server: bad configuration (tick rate 1..1000)");
        return nullptr;
    }
    auto s = std::make_unique<GameServer>();
    s->cfg = *cfg;
    s->start = Clock::now();
    if (s->cfg.clock) s->clock_start = s->cfg.clock();
    if (!load_world(s.get())) {
        free_world(s.get());
        return nullptr;
    }
    world_clock_load(s.get());
    /* the files a cut-off trade left apart are made whole before the
     * ground reads which texts they hold */
    if (!disk_writer_finish_pair(s.get()) || !ground_store_load(s.get())) {
        // Either failure ends the start before the port opens, so no player connects while the
        // saved files are unsettled.
        free_world(s.get());
        return nullptr;
    }
    if (!s->cfg.cert.empty()) {
        netw_init_openssl();
        s->tls = netw_ssl_server_ctx_new(s->cfg.key.c_str(), s->cfg.cert.c_str());
        if (!s->tls) {
            n_log(LOG_ERR, "server: cannot load the TLS certificate %s and key %s", s->cfg.cert.c_str(),
                  s->cfg.key.c_str());
            free_world(s.get());
            return nullptr;
        }
    }
    if (s->cfg.bind != "127.0.0.1" && s->cfg.bind != "::1" && s->cfg.bind != "localhost" && s->cfg.cert.empty())
        n_log(LOG_WARNING, "server: plain TCP on %s: passwords travel in clear; use --cert and --key",
              s->cfg.bind.c_str());
    if (!netw_make_listening(&s->listener, (char *)s->cfg.bind.c_str(), (char *)s->cfg.port.c_str(), 128,
                             NETW_IP_V4)) {
        n_log(LOG_ERR, "server: cannot listen on %s:%s", s->cfg.bind.c_str(), s->cfg.port.c_str());
        free_world(s.get());
        return nullptr;
    }
    struct sockaddr_in a;
    socklen_t alen = sizeof(a);
    // The port is read back from the socket because a configured port of 0 lets the system choose
    // one; ntohs turns it into the host's byte order.
    if (getsockname(s->listener->link.sock, (struct sockaddr *)&a, &alen) == 0) s->port = ntohs(a.sin_port);
    s->reactor = n_reactor_new(0);
    if (!s->reactor) {
        // free_world does not touch the listener, so it is closed here.
        netw_close(&s->listener);
        free_world(s.get());
        return nullptr;
    }
    admission_start(s.get());
    // The threads keep this plain pointer. It stays valid when s.release() hands the server to the
    // caller, since the object does not move.
    GameServer *raw = s.get();
    s->reactor_thread = std::thread(n_reactor_run, s->reactor);
    s->kdf_thread = std::thread(login_kdf_worker, raw);
    disk_writer_start(raw);
    closer_start(raw);
    chat_log_start(raw);
    s->tick_thread = std::thread(tick_loop, raw);
    // The pool comes last because on_accept may run at once and uses admission, the reactor and
    // the fresh list.
    s->pool = netw_accept_pool_create(s->listener, 2, 200, on_accept, raw);
    if (!s->pool || !netw_accept_pool_start(s->pool)) {
        n_log(LOG_ERR, "server: accept pool does not start");
        // Threads are running by now, so the server is stopped in full. game_server_stop deletes
        // it, and without the release the unique_ptr would delete it a second time.
        GameServer *p = s.release();
        game_server_stop(&p);
        return nullptr;
    }
    n_log(LOG_NOTICE, "server: listening on %s:%d, %d ticks/s, walk speed %.2f tiles/s", s->cfg.bind.c_str(),
          s->port, s->cfg.tick_hz, s->cfg.walk_speed);
    return s.release();
}

namespace {

/* A session of an offline server, logged in and in the world when asked
 * (its account record lives only in memory). */
Session *offline_session(GameServer *s, const char *account, bool in_world, bool moderator) {
    auto owned = std::make_unique<Session>();
    // Moving the unique_ptr into s->sessions leaves the Session where it is, so se stays good
    // until that entry is erased.
    Session *se = owned.get();
    se->sid = s->next_sid++;
    se->peer = "offline";
    s->sessions[se->sid] = std::move(owned);
    int eid = in_world ? server_alloc_eid(s) : -1;
    // Without a place in the world, whether not asked for or no eid was free, the session stays
    // connected but not logged in.
    if (eid < 0) return se;
    Account acc;
    acc.name = account;
    acc.first_login = 0;
    // The account record is in place before enter_world, as code serving a logged-in session looks
    // it up in s->online by name.
    s->online[account] = acc;
    s->online_sid[account] = se->sid;
    se->state = S_LOGGED_IN;
    admission_logged_in(se);
    se->account = account;
    se->eid = eid;
    se->player_type = "man";
    se->moderator = moderator;
    enter_world(s, se);
    return se;
}

/* Logs an offline session out without saving its in-memory account, and
 * drops it. */
void drop_offline_session(GameServer *s, Session *se) {
    // The record goes only when this session is the one the account is online with. It goes before
    // server_logout, which then finds no account in s->online to save.
    if (se->state == S_LOGGED_IN && s->online_sid.count(se->account) && s->online_sid[se->account] == se->sid) {
        s->online.erase(se->account);
        s->online_sid.erase(se->account);
    }
    server_logout(s, se);
    s->sessions.erase(se->sid);
}

} // namespace

// Opens no listener and starts no thread: the caller's thread does the work through
// game_server_feed_payload. The result is released with game_server_stop.
GameServer *game_server_load_offline(const ServerConfig *cfg) {
    if (!cfg || cfg->tick_hz < 1 || cfg->tick_hz > 1000) {
        n_log(LOG_ERR, "server: bad configuration (tick rate 1..1000)");
        return nullptr;
    }
    auto s = std::make_unique<GameServer>();
    s->cfg = *cfg;
    s->offline = true;
    s->start = Clock::now();
    if (s->cfg.clock) s->clock_start = s->cfg.clock();
    if (!load_world(s.get())) {
        free_world(s.get());
        return nullptr;
    }
    /* read as a start reads them, whether or not they could be written */
    disk_writer_finish_pair(s.get());
    ground_store_load(s.get());
    return s.release();
}

int game_server_ground_count(const GameServer *srv, const char *item_id) {
    if (!srv || !srv->offline || !item_id) return -1;
    // Summed wide, then capped: two stacks of 2,000,000,000 make 4,000,000,000, returned as
    // 2,147,483,647.
    long long n = 0;
    for (const auto &kv : srv->ground_items)
        for (const GroundItem &g : kv.second)
            if (g.item_id == item_id) n += g.count;
    return n > INT_MAX ? INT_MAX : (int)n;
}

// State 0 is a session not logged in, 1 a player in the world, 2 a moderator; a higher value acts
// as 1. Returns 1 when the bytes decode, even if dispatch then refuses the message, 0 when they do
// not, and -1 for bad arguments or no memory. The session is dropped after each call, but changes
// to the world stay.
int game_server_feed_payload(GameServer *srv, int state, const uint8_t *data, size_t size) {
    if (!srv || !srv->offline || (!data && size)) return -1;
    GameServer *s = srv;
    /* one player always in the world, so fan-out, whispers and lists have
     * someone to reach */
    if (s->sessions.empty()) offline_session(s, "offline_peer", true, false);
    Session *se = offline_session(s, state == 2 ? "offline_mod" : "offline_player", state >= 1, state == 2);
    N_STR *raw = new_nstr(size + 1);
    if (!raw) {
        drop_offline_session(s, se);
        return -1;
    }
    if (size) memcpy(raw->data, data, size);
    raw->written = size;
    NETW_MSG *m = make_msg_from_str(raw);
    free_nstr(&raw);
    // Noted before dispatch, which is given the address of m and may leave it null; the delete
    // below tests m for the same reason.
    bool decoded = m != nullptr;
    if (m) {
        dispatch(s, se, &m);
        queue_manifest_due(se);
        if (m) delete_msg(&m);
    }
    // One tick follows each payload, decoded or not, so work it left for the tick is run too. At
    // 20 ticks a second the step is 0.05 s.
    world_step(s, now_s(s), 1.0f / (float)s->cfg.tick_hz);
    {
        /* no key-derivation worker here: what it would take is dropped */
        std::lock_guard<std::mutex> g(s->kdf_lock);
        for (KdfJob &j : s->kdf_jobs) login_cleanse(j.password);
        s->kdf_jobs.clear();
    }
    drop_offline_session(s, se);
    return decoded ? 1 : 0;
}

int game_server_port(const GameServer *srv) { return srv ? srv->port : 0; }

// Each call covers the time since the last one. The swap hands the durations over without copying,
// and the clear drops what the caller's vector held; both figures start afresh even when a pointer
// is null.
void game_server_take_tick_stats(GameServer *srv, std::vector<double> *durations, long *overruns) {
    if (!srv) return;
    std::lock_guard<std::mutex> g(srv->stats_lock);
    if (durations) durations->swap(srv->tick_durations);
    srv->tick_durations.clear();
    if (overruns) *overruns = srv->tick_overruns;
    srv->tick_overruns = 0;
}

long game_server_writes_waiting(const GameServer *srv) { return srv ? srv->writer.waiting.load() : 0; }

long game_server_key_derivations(const GameServer *srv) { return srv ? srv->key_derivations.load() : 0; }

long game_server_login_paced_names(const GameServer *srv) { return srv ? srv->login_paced.load() : 0; }

long long game_server_frames_received(const GameServer *srv) {
    if (!srv || !srv->reactor) return 0;
    n_reactor_stats st;
    n_reactor_get_stats(srv->reactor, &st);
    return st.frames_delivered;
}

// Stops things in the order work flows, so nothing is handed to a part already gone: accepting,
// the tick, the closer and chat log, the disk writer, key derivation, the reactor. The joinable
// and null checks let it serve an offline or partly started server. False means some text was not
// written.
bool game_server_stop(GameServer **srv) {
    if (!srv || !*srv) return true;
    GameServer *s = *srv;
    if (s->pool) {
        netw_accept_pool_stop(s->pool);
        netw_accept_pool_wait(s->pool, 5);
        netw_accept_pool_destroy(&s->pool);
    }
    s->stop.store(true);
    // Once the tick has ended, this thread may touch the sessions and the world; disk_writer_stop
    // relies on that.
    if (s->tick_thread.joinable()) s->tick_thread.join();
    closer_stop(s);
    chat_log_stop(s);
    /* what the tick handed last (the logouts, the ground) is written
     * before the server is gone */
    const bool written = disk_writer_stop(s);
    logout_unsaved_at_stop(s);
    if (!written) n_log(LOG_ERR, "server: stopped without writing everything; what the lines above name is lost");
    {
        std::lock_guard<std::mutex> g(s->kdf_lock);
        // Set under the lock so the worker cannot check the flag, miss the notify and then wait
        // for good.
        s->kdf_stop = true;
    }
    s->kdf_cv.notify_all();
    if (s->kdf_thread.joinable()) s->kdf_thread.join();
    if (s->reactor) n_reactor_stop(s->reactor);
    // The reactor's thread must have left n_reactor_run before the reactor is destroyed.
    if (s->reactor_thread.joinable()) s->reactor_thread.join();
    n_reactor_destroy(&s->reactor);
    if (s->listener) netw_close(&s->listener);
    while (s->offline && !s->sessions.empty()) drop_offline_session(s, s->sessions.begin()->second.get());
    free_world(s);
    delete s;
    *srv = nullptr;
    return written;
}
