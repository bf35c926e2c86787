/* What the stand-in server's files share: the NPC, map and server records
 * the tick thread owns, and the few core steps the other concerns call
 * (the clock, sending, the peers on a map, walking a session to a tile).
 * A server file includes this header alone; it brings the records of each
 * concern from a header of their own: the session (session.h), saving what
 * players own with the ground's marks (saves.h), connections before their
 * login (admission.h), logins and their key derivation (login.h,
 * login_pace.h), parties, trades and dialogs (social.h), characters and
 * the ground (character.h), and the rest beside them. The core is split by
 * concern too: the server's life in game_server.cpp, the tick in tick.cpp,
 * the routing of requests in dispatch.cpp, the way into the world in
 * world_entry.cpp, sending in sending.cpp, walking in walking.cpp; each
 * other concern (characters in character.cpp and items.cpp, ...) goes into
 * a file of its own around this header. */
#ifndef VASKORO_SERVER_SERVER_INTERNAL_H
#define VASKORO_SERVER_SERVER_INTERNAL_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
#include "admission.h"
#include "character.h"
#include "combat_stats.h"
#include "directions.h"
#include "game_server.h"
#include "input_timing.h"
#include "journal.h"
#include "map_load.h"
#include "move_sim.h"
#include "msg_types.h"
#include "npc_def.h"
#include "login.h"
#include "login_pace.h"
#include "pace.h"
#include "chat_log.h"
#include "disk_writer.h"
#include "spell_def.h"
#include "pathfind.h"
#include "saves.h"
#include "session.h"
#include "shops.h"
#include "social.h"
#include "status_effect.h"
#include "vaskoro/n_accept_pool.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_reactor.h"

constexpr int kPlayerIdMax = 2048; /* player entity ids below it */
/* The first player entity id: clients take 0 for "no entity" (a trade
 * request to entity 0 is never sent), so no player gets it. */
constexpr int kPlayerIdFirst = 1;
/* The stat points each level gives, however it was reached (a kill, a
 * quest's reward); the server announces it in MSG_SERVER_CONFIG. */
constexpr int kPointsPerLevel = 5;

/* A patrolling NPC or enemy. Its legs are paths between patrol points; the
 * server walks the same polyline at the same speed as the clients do from
 * the leg's message, so both agree where it stands. */
enum NpcAi { NPC_PATROL = 0, NPC_CHASE = 1, NPC_RETURN = 2 };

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
    /* fighting and dying (npc_ai.cpp) */
    const NpcDef *def = nullptr; /* valid while the definitions stay loaded */
    FightState fight;
    int home_tx = 0, home_ty = 0, home_facing = DIR_DEFAULT;
    double respawn_seconds = 30;
    int ai = NPC_PATROL;
    int foe = -1;                 /* the player it chases */
    int foe_tx = 0, foe_ty = 0;   /* where the foe stood when the chase was planned */
    double next_repath = 0;
    bool dead = false, gone = false; /* gone: despawned until its respawn */
    double despawn_at = 0, respawn_at = 0;
    double held_until = 0; /* a talk holds it still on its round until then (npc_hold) */
};

struct WorldMap {
    GameMap *map = nullptr;
    std::vector<N_STR *> chunk_json; /* per grid slot, NULL for an absent chunk */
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
    /* the tick loop waits between ticks on clock_cv, told by
     * game_server_clock_moved when a test moves its clock on */
    std::mutex clock_lock;
    std::condition_variable clock_cv;
    bool clock_moved = false;

    std::mutex fresh_lock;
    std::vector<NETWORK *> fresh;

    /* what the descriptors allow (admission.cpp): connections open (any
     * thread), the most held at once, the descriptor at and past which an
     * accepted one is closed at once, and whether the accept is refusing */
    std::atomic<int> connections{0};
    int max_connections = 0;
    long fd_ceiling = 0;
    std::atomic<bool> refusing{false};
    size_t answer_total = 0; /* tick thread: answers waiting in all sessions (sending.cpp) */
    double room_told_at = -1; /* tick thread: when the log last said connections gave way */
    /* tick thread: connections waiting for a login ended since the log
     * last said so, past their address's bound and to keep room */
    int ended_past_address = 0, ended_for_room = 0;
    std::atomic<int> waiting{0}; /* sessions waiting for a login, as the last tick counted them */
    /* the pace of new connections by address (admission.cpp): the accept
     * threads take from it, the tick drops the addresses that slowed */
    std::mutex pace_lock;
    std::unordered_map<std::string, AddressPace> address_paces;
    double address_paces_swept_at = 0; /* tick thread */

    /* TLS: the context, and accepted connections whose handshake the tick
     * steps without blocking (with their deadline), so a peer that never
     * sends its hello holds up nobody */
    SSL_CTX *tls = nullptr;
    std::vector<std::pair<NETWORK *, double>> handshaking;

    /* the closer thread and the connections the tick handed it
     * (closer.cpp) */
    std::thread closer_thread;
    std::mutex closer_lock;
    std::condition_variable closer_cv;
    std::vector<NETWORK *> closer_queue;
    bool closer_stop = false;

    /* key derivation worker */
    std::thread kdf_thread;
    std::mutex kdf_lock;
    std::condition_variable kdf_cv;
    std::deque<KdfJob> kdf_jobs;
    std::deque<KdfResult> kdf_results;
    /* logins waiting for their address's pace, oldest first (tick thread) */
    std::deque<HeldLogin> login_held;
    bool kdf_stop = false;
    /* the worker is on a job (under kdf_lock); kdf_idle is told each time
     * it finishes one with none left queued, for the tests that wait on it */
    bool kdf_busy = false;
    std::condition_variable kdf_idle;
    std::atomic<long> key_derivations{0}; /* the worker's, since start */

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
    std::map<std::string, AccountSave> saves; /* by account name, while online */
    /* accounts whose logout could not save them: their record stays in
     * online (held by no session) until a retry lands, by name -> the
     * server time of the next try (world_entry.cpp) */
    std::map<std::string, double> unsaved_logouts;
    double next_place_write = 0; /* server time a place-only save may be written next (persist.cpp) */
    uint64_t next_sid = 1;
    bool eid_used[kPlayerIdMax] = {};
    std::set<int> ignored_types_logged;
    std::mutex stats_lock;
    std::vector<double> tick_durations;
    long tick_overruns = 0;
    /* the server time the running tick was due at: an input read late in
     * a late tick tells of time the ticks before it have not walked yet */
    double tick_due = 0.0;
    /* the seconds of ticks the running tick's lateness skipped, credited to
     * the walkers (skipped_ticks): with tick_due, the time the ticks have
     * walked or credited a walker up to */
    double tick_skipped = 0.0;
    std::vector<Npc> npcs;
    int next_path_id = 1;
    std::map<std::string, std::vector<GroundItem>> ground_items; /* by map id */
    int next_ground_item = 1;
    /* by map id: server time a ground too full for more grants was last
     * logged (items.cpp) */
    std::map<std::string, double> grants_full_logged;
    /* by account: server time its next potion may be drunk (items.cpp),
     * kept past a logout while it runs, so a reconnect clears no cooldown */
    std::map<std::string, double> potion_ready;
    ItemSaves item_saves; /* drops and pickups waiting for their write (item_saves.cpp) */
    DiskWriter writer;    /* every account and ground write, off the tick (disk_writer.cpp) */
    GroundStore ground_store; /* the ground kept across restarts (ground_store.cpp) */
    std::mt19937 rng{std::random_device{}()};
    SocialWorld social; /* parties, loot rolls, trades (social.h) */
    ShopWorld shops;    /* what the merchants have left (shops.h) */
    std::mt19937 rules_rng; /* the rule book's draws (rules_rand), from the seed */
    std::map<int, double> shots; /* projectile id -> server time it left */
    double hour_at_start = 6.0;  /* the game hour at server time 0 (world_clock.cpp) */
    double next_clock_save = 0;  /* server time the game hour is written next */
    uint64_t clock_handed = 0, clock_landed = 0; /* writer tickets of the game hour's texts: newest handed, written */
    /* each account's pace, by name, kept across its reconnects until at
     * rest (pace.cpp); when the ones at rest were last forgotten */
    std::unordered_map<std::string, AccountPace> account_paces;
    double account_paces_swept_at = 0;
    /* the pace of login attempts (login_pace.cpp): the buckets of names,
     * names from addresses and addresses, when the full ones were last
     * forgotten, whether the log said the table is full, and how many
     * names from an address it holds (read by any thread) */
    std::unordered_map<std::string, LoginPace> login_paces;
    /* the digests of the addresses each account logged in from, as its
     * file or live record last showed them, newest last */
    std::unordered_map<std::string, std::vector<std::string>> login_known;
    double login_paces_swept_at = 0;
    bool login_paces_full_told = false;
    std::atomic<long> login_paced{0};
    ChatLogWriter chat_log; /* the chat log's thread (chat_log.cpp) */
};

/* ---- the clock and the tables (game_server.cpp) ---- */

/* Seconds since the server started, on its clock. */
double server_now(const GameServer *s);
/* The hour of the game's day (0..24), as the time sync carries it
 * (world_clock.cpp). */
double game_hour(const GameServer *s);
/* The session with that entity id in the world, or NULL. */
Session *server_player(GameServer *s, int eid);
/* The map a session stands on; NULL when it is not loaded. */
GameMap *server_map(GameServer *s, const std::string &map_id);
/* The session with that id, or NULL (it may have closed since). */
Session *server_find_session(GameServer *s, uint64_t sid);
/* fn(session) for every session in the world on map_id. */
template <typename Fn> void server_for_map(GameServer *s, const std::string &map_id, Fn fn) {
    for (auto &kv : s->sessions) {
        Session *o = kv.second.get();
        if (o->in_world && !o->closing && o->map_id == map_id) fn(o);
    }
}

/* ---- the tick (tick.cpp) ---- */

/* The tick thread's body: ticks at cfg.tick_hz until stop is set (an
 * overrun skips ticks rather than bursting to catch up), then ends every
 * session and closes the connections not yet adopted. */
void tick_loop(GameServer *s);
/* One world step after the messages: walking, NPCs, the fighting, the
 * places quests send the player to, heartbeats, then the held drops and
 * pickups handed to the writer (item_saves_flush) and what it reported
 * answered. */
void world_step(GameServer *s, double now, float dt);
/* A heartbeat answered: the session in the world is alive now. */
void handle_heartbeat_ack(GameServer *s, Session *se);
/* The same answer (id, then the server time its heartbeat carried) measures
 * the link's round trip, the quickest of the session kept in se->link_rtt,
 * which bounds how late the walking takes a walk's first input to be; an echoed time from the future or older
 * than the heartbeat timeout is logged and ignored. */
void walking_link_measured(GameServer *s, Session *se, NETW_MSG *m);
/* Marks the session for closing; the reap ends it after what was queued. */
void server_close_session(Session *se, const char *reason);

/* ---- connections ended off the tick (closer.cpp) ---- */

/* Starts the closer thread; before the tick runs. */
void closer_start(GameServer *s);
/* Takes *n (set to NULL), which the reactor has been asked to close, and
 * closes it on the closer thread as admission_close does; at once on the
 * calling thread when no closer runs (offline, or stopped). */
void closer_hand(GameServer *s, NETWORK **n);
/* Closes what was handed and ends the closer thread; after the tick has
 * ended. Nothing when it does not run. */
void closer_stop(GameServer *s);

/* ---- a peer's repeated faults (peer_faults.cpp) ---- */

/* One more fault of se's peer of `kind` (a string literal naming it for
 * the count's line): true for the first of its kind on the connection.
 * Cannot fail. Called through peer_fault. */
bool peer_fault_first(Session *se, const char *kind);
/* Logs the counts of the faults se's peer repeated, in one line; nothing
 * when none came twice. When its connection ends. */
void peer_faults_end(const Session *se);
/* A fault a peer may repeat at will (a request refused, a message nobody
 * serves): the first of its kind on the connection is logged at once,
 * n_log(level, ...) at the call site; the rest are counted, and the count
 * of each kind that came again is logged when the connection ends
 * (peer_faults_end). So a flood of one bad request costs the log two
 * lines, whatever its length. */
#define peer_fault(se, level, kind, ...)                                                                               \
    do {                                                                                                               \
        if (peer_fault_first((se), (kind))) n_log((level), __VA_ARGS__);                                               \
    } while (0)

/* ---- requests in (dispatch.cpp) ---- */

/* A decoded message of the session, served by the concern its type
 * belongs to; one without type and sequence, or from a sender lying dead,
 * is logged and dropped, and a type nobody serves is logged once per type.
 * *m stays the caller's to free, unless the pace keeps it for later (a walk
 * waiting for its turn): then *m is NULL. */
void dispatch(GameServer *s, Session *se, NETW_MSG **m);
/* A request of type whose header was read and whose pace allowed it,
 * served now (m stays the caller's): the rest of dispatch. */
void dispatch_request(GameServer *s, Session *se, int type, NETW_MSG *m);
/* The next string of a request, "" when it is missing; *have (when given)
 * says whether there was one. */
std::string server_take_str(NETW_MSG *m, bool *have = nullptr);
/* The next int of a request, fallback when it is missing; *ok (when given)
 * turns false when it is missing and is left alone otherwise, so one flag
 * can gather a whole request's fields. */
int server_take_int(NETW_MSG *m, int fallback = -1, bool *ok = nullptr);
/* The player did one of the tutorial's actions (TUTORIAL_DID_*): the step
 * moves on (310) when it is the one the step shown asks for. */
void server_tutorial_did(GameServer *s, Session *se, int action);

/* ---- into the world and out (world_entry.cpp) ---- */

/* A player in the world hears a heartbeat this often, and the game hour
 * this often (the first of each one period after world entry). */
constexpr double kHeartbeatSeconds = 5.0;
constexpr double kTimeSyncSeconds = 60.0;

/* MSG_HELLO: a client speaking our protocol version gets the acknowledgement
 * and the asset manifest, and its login deadline starts; any other version
 * is refused and its session closed. A repeated hello ends the connection
 * (logged). */
void handle_hello(GameServer *s, Session *se, NETW_MSG *m);
/* An asset file (or, with prefix, every file directly under a directory
 * named with its closing '/') to a session past the hello; a path not in
 * the manifest is refused (logged). */
void handle_asset_request(GameServer *s, Session *se, NETW_MSG *m, bool prefix);
/* A new character's stat roll: three dice per stat, at most ten rolls
 * (after that the last one is sent again). Logged and ignored outside the
 * stat-roll screen. */
void handle_stat_roll(GameServer *s, Session *se);
/* The rolled stats and a known player type become the account's, saved at
 * once; answered 1, or 0 (logged) when refused. */
void handle_stat_confirm(GameServer *s, Session *se, NETW_MSG *m);
/* Puts a logged-in session in the world: its place, its pools, what it
 * must see of the map (players, NPCs, objects, map view) and what the
 * map's players must see of it. */
void enter_world(GameServer *s, Session *se);
/* A chunk of a known map to a logged-in session (zipped when configured);
 * the first one opens the world. */
void handle_chunk_request(GameServer *s, Session *se, NETW_MSG *m);
/* The client's time echoed with the server's; opens the world too. */
void handle_clock_sync(GameServer *s, Session *se, NETW_MSG *m);
/* A free player entity id, marked used; -1 when all are taken. */
int server_alloc_eid(GameServer *s);
/* Logs the session out (nothing when it is not logged in): it leaves the
 * world, frees its entity id and saves the account it held online. */
void server_logout(GameServer *s, Session *se);
/* Each tick (last set: once more at the stop): the records of logouts whose
 * save failed are handed to the writer again, each every few seconds, and
 * leave online once written; one a new login holds again is its session's
 * from then on. */
void logout_retry_saves(GameServer *s, double now, bool last);
/* The clean stop, the writer drained: each record still unsaved is logged
 * as lost. */
void logout_unsaved_at_stop(GameServer *s);
/* A save of the session's account failed: the player is told once per
 * session (a System line), so it knows its progress waits for the disk.
 * Ignores NULL. */
void server_save_failed(Session *se);

/* ---- sending (sending.cpp) ---- */

/* Serialises *msg (deleted) and queues it on the session; a session
 * without a connection drops it. */
void server_send_msg(Session *se, NETW_MSG **msg);
/* A message of integers, strings and doubles, sent at once. */
void server_send_simple(Session *se, std::initializer_list<int> ints, std::initializer_list<const char *> strs = {},
                        std::initializer_list<double> dbls = {});
/* Queues a serialised message (taken over) on the session's connection; a
 * session without one (an offline server's) drops it. Past the bound of
 * answers its peer leaves unread (or a large share when all sessions
 * together hold too many) the session is ended and the message dropped. */
void queue_wire(Session *se, N_STR *wire);
/* Queues the manifest the session's hello was answered with, if it is still
 * due. A copy of it per connection is the most a hello costs; a peer that
 * repeats its hello in the same reads is ended before it is made. */
void queue_manifest_due(Session *se);
/* The session's connection is closing: its waiting answers leave the
 * server's count. */
void answers_forget(Session *se);
/* 114: an entity's pools and whether it is dead, to one session. */
void server_send_combat_state(Session *to, int eid, const CombatStats &cs);
/* Server time in ms, as entity records and path messages carry it. */
uint32_t server_ms_now(const GameServer *s);
/* The player's record (49 or 53, with its next sequence number) to every
 * player on its map. */
void server_send_record_all(GameServer *s, Session *p, int type);
/* A walked path as a path message (304) to one session. */
void server_send_path(Session *to, int eid, int path_id, uint32_t start_ms, float speed,
                      const std::vector<PathNode> &leg);
/* Player p's record (49 or 53) numbered seq, to one session (nothing when
 * p is hidden from it). */
void send_record(GameServer *s, Session *to, const Session *p, int type, uint32_t seq);
/* Player p's click-to-move route as a path message, to one session
 * (nothing when p is hidden from it). */
void send_player_path(GameServer *s, Session *to, const Session *p);
/* 50: player p's spawn to one session (nothing when p is hidden from it). */
void server_send_spawn(Session *to, const Session *p);

/* ---- walking (walking.cpp) ---- */

/* MSG_PLAYER_INPUT: a held direction (0..7; -1 none, -2 a jump) and the
 * time the client held the one before; that time is charged to the input
 * timing first. Logged and ignored outside the world or without a
 * direction; unknown directions are ignored. */
void handle_input(GameServer *s, Session *se, NETW_MSG *m);
/* A walk to the tile named by msg's next two ints, as MSG_MOVE_TO walks. */
void server_move_to(GameServer *s, Session *se, NETW_MSG *msg);
/* Ends a click-to-move walk where the player stands now, telling the map. */
void server_cancel_route(GameServer *s, Session *se, double now);
/* The session's walk speed (tiles/s): the server's, times a moderator's
 * fast travel. */
float server_walk_speed(const GameServer *s, const Session *se);
/* One tick of every player walking by held direction: a held direction
 * without input for a while stops, and a change of place, facing or walking
 * is a move record (49) to the map. */
void step_walkers(GameServer *s, double now, float dt);
/* Walks every routing player one tick; the end of a route is an idle move
 * record (49) to every peer, as an NPC's leg ends. */
void step_routes(GameServer *s, double now);
/* The tick loop skipped seconds of ticks: everyone walking by held keys
 * stood still meanwhile while their clients walked on. */
void skipped_ticks(GameServer *s, double seconds);

/* ---- the world clock (world_clock.cpp) ---- */

/* The game hour the world starts from: the one kept in "<data>/world.json",
 * else 6 (a file that cannot be read is logged). Before the tick runs. */
void world_clock_load(GameServer *s);
/* Hands the game hour to the writer thread now (the clean stop too): true
 * when handed, false (logged) when its text cannot be made; a write that
 * fails is logged by the writer. */
bool world_clock_save(GameServer *s);
/* The world clock's file, "<data>/world.json". */
std::string world_clock_path(const GameServer *s);
/* Each tick: the game hour written every few seconds, so a server started
 * after a crash goes on near where this one was. */
void world_clock_tick(GameServer *s, double now);

/* ---- map pictures and landmarks (map_view.cpp) ---- */

/* 323: the picture of the session's map, 4 x 4 tiles a cell. */
void map_view_send(GameServer *s, Session *se);
/* World entry: the picture and the places of the maps the player may read. */
void map_view_enter_world(GameServer *s, Session *se);
/* 323 and 322 again to every player in the world on that map: the picture
 * is drawn afresh from the map as it stands (after edits, say). */
void map_view_resend(GameServer *s, const std::string &map_id);
/* Each tick: 322 again to a session whose readable maps changed. */
void map_view_tick(GameServer *s);

/* ---- walked paths and NPCs (npc_ai.cpp; the walk itself in path_sample.h) ---- */

/* The facing (0..7) of a step from (x0, y0) towards (x1, y1); dflt when
 * they coincide. */
int server_facing_towards(float x0, float y0, float x1, float y1, int dflt);
/* Builds every map's pathfinding grid and spawns one NPC per spawn point. */
void npc_ai_spawn(GameServer *s);
/* World entry: every NPC of the session's map, with its pools, its walk and
 * its status effects, to the session. */
void npc_ai_enter_world(GameServer *s, Session *se);
/* One tick of every NPC: patrols, chases, bites, going home, despawning
 * the dead and respawning them. */
void npc_ai_tick(GameServer *s, double now);
/* The live NPC with that entity id, or NULL. */
Npc *npc_find(GameServer *s, int eid);
/* The NPC stops where it stands (a record to the map when it was walking). */
void npc_halt(GameServer *s, Npc &n, double now);
/* The NPC's record with a swing (animation 2), to its map. */
void npc_send_swing(GameServer *s, Npc &n);
/* A player the NPC chases died or left: it lets go and walks home. */
void npc_ai_forget(GameServer *s, int player_eid);
/* Someone talks with the NPC: it stops where it stands (a record to the
 * map when it was walking) and starts no walk of its round for a moment
 * from now; held again each tick the talk goes on, it walks on once
 * nobody holds it. Cannot fail. */
void npc_hold(GameServer *s, Npc &n, double now);

/* ---- fighting (combat.cpp) ---- */

/* Seeds the rule book's draws and installs them (rules_rand) for this
 * server, and empties the projectile pool; before any thread runs. */
void combat_start(GameServer *s);
/* Gives the rule book its default source back. */
void combat_stop(GameServer *s);

/* One side of a fight, as the combat code sees a player or an NPC; both
 * NULL when the entity is unknown. */
struct Fighter {
    Session *se = nullptr;
    Npc *npc = nullptr;
    int eid = -1;
    CombatStats *cs = nullptr;
    FightState *fs = nullptr;
    const std::string *map_id = nullptr;
    float x = 0, y = 0, z = 0;
    explicit operator bool() const { return cs != nullptr; }
};
Fighter combat_fighter(GameServer *s, int eid);
/* The requests of fighting and of map objects (112, 115, 123, 147, 151,
 * 209, 226): 1 when type is one of them, else 0. */
int combat_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* False (logged) when the request must not be served because its sender
 * lies dead; a new walk also ends a walk into reach. */
bool combat_allows(GameServer *s, Session *se, int type);
/* The player steered by hand: auto-attack and any walk into reach end. */
void combat_player_steered(Session *se);
/* After the NPCs: walks into reach and auto-attack, then projectiles,
 * status effects and regeneration, then deaths and respawns. */
void combat_tick(GameServer *s, double now);
/* Damage dealt to victim by attacker (an entity id, -1 for none): 114 to
 * the map, and the death when it was the last of its pools. */
void combat_after_damage(GameServer *s, const Fighter &victim, int attacker, double now);
/* 113 [attacker, target, hit, damage, hp, dead] to the map. */
void combat_send_result(GameServer *s, const std::string &map_id, int attacker, int target, int hit, int damage,
                        int hp, int dead);
/* 114 of the fighter to its map. */
void combat_send_pools(GameServer *s, const Fighter &f);
/* Where kills are reported, with those the kill is shared by (the killer
 * first): one call per kill. */
void on_npc_killed(GameServer *s, Session *killer, const std::vector<Session *> &sharers, const char *def_id);
/* The item family an id belongs to (for drops and loot); ITEM_NONE when
 * no definition has it. */
ItemType item_type_of(const char *id);
/* The player's armour: the defence of what it wears. */
int combat_player_armor(GameServer *s, Session *se);

/* ---- projectiles (projectiles.cpp) ---- */

/* An arrow from the player's bow at target: false (logged, nothing spent)
 * when none may fly, with *why (when given) the reason's key to tell the
 * player: no bow, no arrows, or the shared pool of shots in flight full. */
bool projectiles_shoot_arrow(GameServer *s, Session *se, const Fighter &target, double now, const char **why);
/* A spell missile at target, its slot taken before anything is spent;
 * false (logged, nothing spent) when the pool is full. */
bool projectiles_cast(GameServer *s, Session *se, const Fighter &target, const SpellDef *spell, double now);
/* Projectiles that arrived, resolved: hits, misses and their effects. */
void projectiles_tick(GameServer *s, double now);
/* The spell's status effect on the target, with 224 and its emitter. */
void status_apply_spell(GameServer *s, const Fighter &target, const SpellDef *spell, int source, double now);

/* ---- status effects and regeneration (status.cpp) ---- */

/* Ticks every fighter's effects (their damage and healing through the combat
 * rules), expires them (225, 301) and regenerates pools (114 at most every
 * half second). */
void status_tick(GameServer *s, double now);
/* Every effect on the fighter ends (225, 301), as at death. */
void status_clear(GameServer *s, const Fighter &f);
/* The fighter's live effects (224, 300) to one session entering the map. */
void status_send_all(Session *to, const Fighter &f, double now);

/* ---- the saved place (world_state.cpp) ---- */

/* Puts the entering session where its character left the world, or at the
 * map's spawn (logged) when the saved place is absent, not finite, off the
 * map or blocked. */
void world_state_place(GameServer *s, Session *se);
/* The pools the character left with, clamped to the maxima (logged); full
 * pools for a character without a saved place or saved dead. */
void world_state_restore_pools(Session *se, Character *ch);
/* The map the character enters: its saved one when that is loaded, else the
 * default map. */
const std::string &world_state_map(GameServer *s, const Character &ch);
/* Keeps where the session stands, its facing and pools in its character
 * (only the session that holds the account online). */
void world_state_keep(GameServer *s, Session *se);
/* The character's saved place into its JSON object, and back (absent: not
 * placed; a wrong kind of value: FALSE, logged with source). */
void world_state_to_json(const Character *ch, struct cJSON *obj);
int world_state_from_json(const struct cJSON *obj, const char *source, Character *ch);
/* Puts the session at its map's spawn with full pools (a respawn). */
void world_state_respawn(GameServer *s, Session *se);

/* ---- map objects (map_objects.cpp) ---- */

/* Doors block their tile while closed, in the maps the server loaded. */
void map_objects_load(GameServer *s);
/* 209 at [cx, cy, tx, ty]: a door within reach opens or closes. */
void map_objects_interact(GameServer *s, Session *se, int cx, int cy, int tx, int ty);
/* 151 at [cx, cy, tx, ty]: used at once within reach, else after a walk
 * to the nearest free tile beside it. */
void map_objects_walk_to(GameServer *s, Session *se, int cx, int cy, int tx, int ty);
/* A walk to a map object that ended: the object is used; opened chests
 * whose time is up close again (208 to the map). */
void map_objects_tick(GameServer *s);

/* ---- moderation (moderation.cpp; the chat log in chat_log.h) ---- */

/* A moderator request from a session whose own flag was checked: carried
 * out after its own checks, or refused with [280, 0, key]; audited. While
 * a change of this moderator is with the writer it waits (msg's content
 * is taken, msg left empty) and is carried out once the change is
 * written; past a bounded number waiting it is refused
 * ("server.mod.busy"). */
void moderation_handle(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* True while the session's account is muted. */
bool moderation_muted(GameServer *s, const Session *se);
/* The refusal key of a login to acc ("server.mod.banned" while a ban
 * runs), or NULL. */
const char *moderation_login_refusal(const Account &acc);
/* 82 for a refused login to acc: the key, the ban's reason and the seconds
 * it still runs, so the player reads why and for how long. */
void moderation_send_login_refusal(Session *se, const Account &acc, const char *key);
/* The System line a muted player's refused chat line gets: how long the
 * mute still runs and its reason. */
void moderation_tell_muted(GameServer *s, Session *se);
/* The self toggles and the requests still waiting end with the login. */
void moderation_logout(Session *se);
/* True when p's records must not reach `to`: p is a moderator invisible to
 * players and `to` is another session without moderator rights. */
inline bool moderation_hidden_from(const Session *p, const Session *to) {
    return p->mod.invisible_players && to != p && !to->moderator;
}
/* True when hostile NPCs must leave the player alone: a moderator who
 * turned invisible to enemies is neither spotted, chased nor answered. */
inline bool moderation_unseen_by_npcs(const Session *p) { return p && p->mod.invisible_enemies; }
/* A page of a day's chat log read for session page.reader: sent (279) and
 * audited when that session is still there, else dropped. */
void moderation_chat_log_page(GameServer *s, const ChatLogPage &page);

#endif
