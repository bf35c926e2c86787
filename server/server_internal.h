/* What the stand-in server's files share: the session, NPC, map and
 * server records the tick thread owns, and the few core steps the other
 * concerns call (the clock, sending, the peers on a map, walking a session
 * to a tile). game_server.cpp keeps the core; each concern (characters in
 * character.cpp and items.cpp, ...) goes into a file of its own around this
 * header. */
#ifndef VASKORO_SERVER_SERVER_INTERNAL_H
#define VASKORO_SERVER_SERVER_INTERNAL_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "accounts.h"
#include "character.h"
#include "combat_stats.h"
#include "directions.h"
#include "game_server.h"
#include "input_timing.h"
#include "journal.h"
#include "map_load.h"
#include "move_sim.h"
#include "msg_types.h"
#include "pathfind.h"
#include "social.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_reactor.h"

constexpr int kPlayerIdMax = 2048; /* player entity ids 0..2047 */

enum SessionState { S_CONNECTED = 0, S_HELLO = 1, S_LOGGED_IN = 2 };

struct Session {
    uint64_t sid = 0;
    NETWORK *netw = nullptr;
    std::string peer;
    int state = S_CONNECTED;
    bool closing = false;
    std::string close_reason;
    bool kdf_pending = false;
    /* logged in */
    std::string account;
    std::string player_type;
    bool moderator = false; /* the operator's list or the account file, never the client */
    int eid = -1;
    bool stats_pending = false; /* first login: world waits for the stat confirm */
    int rolls = 0;
    int rolled[ACCOUNT_STAT_COUNT] = {0, 0, 0, 0, 0, 0};
    bool in_world = false;
    /* in the world */
    std::string map_id;
    CombatStats cs{}; /* pools derived from the account's stats at world entry */
    MoveSimState st{};
    int facing = DIR_DEFAULT;
    int held_dir = -1;
    double last_input = 0;
    InputTiming timing; /* the hold time inputs carry, against what the tick walked */
    bool walking = false;
    uint32_t seq = 0;
    float sent_x = 0, sent_y = 0;
    double next_heartbeat = 0;
    double last_heartbeat_answer = 0;
    int heartbeat_id = 0;
    double next_time_sync = 0;
    /* click-to-move: the route walked like an NPC leg, while routing */
    bool routing = false;
    std::vector<PathNode> route;
    double route_start = 0;
    uint32_t route_start_ms = 0;
    int route_path_id = 0;
    /* a walk to a ground item (152): its id, picked up when the walk ends */
    int pickup_gid = -1;
    double potion_ready = 0; /* server time the next potion may be drunk */
    SessionSocial social;    /* party, trade, dialog (social.h) */
    SessionJournal journal;  /* the quest and skill last offered (journal.h) */
};

/* A patrolling NPC or enemy. Its legs are paths between patrol points; the
 * server walks the same polyline at the same speed as the clients do from
 * the leg's message, so both agree where it stands. */
struct Npc {
    int eid = 0;
    int entity_type = 2; /* the client's kinds: 1 hostile, 2 friendly NPC */
    std::string def_id, sprite, name, map_id;
    float speed = 2.0f;
    std::vector<std::pair<int, int>> points; /* absolute patrol tiles */
    size_t target = 0;
    std::vector<PathNode> leg;
    double leg_start = 0;
    uint32_t leg_start_ms = 0;
    int path_id = 0;
    bool walking = false;
    double idle_until = 0;
    float x = 0, y = 0;
    int facing = DIR_DEFAULT;
    uint32_t seq = 0;
    CombatStats cs{};
};

struct WorldMap {
    GameMap *map = nullptr;
    std::vector<N_STR *> chunk_json; /* per grid slot, NULL for an absent chunk */
};

struct KdfJob {
    uint64_t sid;
    int type; /* MSG_LOGIN, MSG_ACCOUNT_CREATE or MSG_CHANGE_PASSWORD */
    std::string name;
    std::string password;     /* the current one for a change */
    std::string new_password; /* a change only */
    Account acc;              /* a change only: the live record to check against */
};

struct KdfResult {
    uint64_t sid;
    int type;
    bool ok;
    std::string reason;
    Account acc;
    int code = CHANGE_PW_OK; /* a change only */
};

struct GameServer {
    ServerConfig cfg;
    std::chrono::steady_clock::time_point start;
    double clock_start = 0; /* cfg.clock's value at start, when it is set */
    bool offline = false;   /* no threads: payloads come through game_server_feed_payload */
    NETWORK *listener = nullptr;
    int port = 0;
    n_reactor *reactor = nullptr;
    std::thread reactor_thread;
    NETW_ACCEPT_POOL *pool = nullptr;
    std::thread tick_thread;
    std::atomic<bool> stop{false};

    std::mutex fresh_lock;
    std::vector<NETWORK *> fresh;

    /* TLS: the context, and accepted connections whose handshake the tick
     * steps without blocking (with their deadline), so a peer that never
     * sends its hello holds up nobody */
    SSL_CTX *tls = nullptr;
    std::vector<std::pair<NETWORK *, double>> handshaking;

    /* key derivation worker */
    std::thread kdf_thread;
    std::mutex kdf_lock;
    std::condition_variable kdf_cv;
    std::deque<KdfJob> kdf_jobs;
    std::deque<KdfResult> kdf_results;
    bool kdf_stop = false;

    /* tick thread only */
    LIST *manifest = nullptr;
    N_STR *manifest_msg = nullptr;
    std::unordered_map<std::string, uint32_t> manifest_index; /* path -> size */
    std::map<std::string, WorldMap> maps;
    std::string default_map;
    std::set<std::string> player_types;
    std::map<uint64_t, std::unique_ptr<Session>> sessions;
    std::map<std::string, Account> online; /* account name -> record, while logged in */
    std::map<std::string, uint64_t> online_sid;
    uint64_t next_sid = 1;
    bool eid_used[kPlayerIdMax] = {};
    std::set<int> ignored_types_logged;
    std::mutex stats_lock;
    std::vector<double> tick_durations;
    long tick_overruns = 0;
    std::vector<Npc> npcs;
    int next_path_id = 1;
    std::map<std::string, std::vector<GroundItem>> ground_items; /* by map id */
    int next_ground_item = 1;
    std::mt19937 rng{std::random_device{}()};
    SocialWorld social; /* parties, loot rolls, trades (social.h) */
};

/* ---- core steps (game_server.cpp) ---- */

/* Seconds since the server started, on its clock. */
double server_now(const GameServer *s);
/* Serialises *msg (deleted) and queues it on the session; a session
 * without a connection drops it. */
void server_send_msg(Session *se, NETW_MSG **msg);
/* A message of integers, strings and doubles, sent at once. */
void server_send_simple(Session *se, std::initializer_list<int> ints, std::initializer_list<const char *> strs = {},
                        std::initializer_list<double> dbls = {});
/* 114: an entity's pools and whether it is dead, to one session. */
void server_send_combat_state(Session *to, int eid, const CombatStats &cs);
/* A walk to the tile named by msg's next two ints, as MSG_MOVE_TO walks. */
void server_move_to(GameServer *s, Session *se, NETW_MSG *msg);

/* fn(session) for every session in the world on map_id. */
template <typename Fn> void server_for_map(GameServer *s, const std::string &map_id, Fn fn) {
    for (auto &kv : s->sessions) {
        Session *o = kv.second.get();
        if (o->in_world && !o->closing && o->map_id == map_id) fn(o);
    }
}

#endif
