/* What the stand-in server's files share: the session, NPC, map and
 * server records the tick thread owns, and the few core steps the other
 * concerns call (the clock, sending, the peers on a map, walking a session
 * to a tile). The core is split by concern too: the server's life in
 * game_server.cpp, the tick in tick.cpp, the routing of requests in
 * dispatch.cpp, the way into the world in world_entry.cpp, sending in
 * sending.cpp, walking in walking.cpp; each other concern (characters in
 * character.cpp and items.cpp, ...) goes into a file of its own around this
 * header. */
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

/* What every fighter carries besides its pools (combat.cpp, status.cpp). */
struct FightState {
    StatusEffectContainer status{};
    unsigned emitter_slots = 0; /* entity emitter slots 0..7 lit by status effects */
    double next_swing = 0;      /* server time the next attack may land */
    double pools_sent = 0;      /* last 114 for regeneration */
    bool pools_dirty = false;   /* regeneration changed a pool since then */
};

enum SessionState { S_CONNECTED = 0, S_HELLO = 1, S_LOGGED_IN = 2 };

/* A moderator's own toggles (moderation.cpp): for this login only. */
/* An offline account as the moderator's player list last read it. */
struct ModeratorListed {
    std::string name;
    bool moderator = false;
    int64_t muted_until = 0, banned_until = 0;
};

/* A moderator's request kept until its turn (moderation.cpp): its type
 * and the rest of the message, owned. */
struct MsgFree {
    void operator()(NETW_MSG *m) const { delete_msg(&m); }
};
struct ModeratorRequest {
    int type = 0;
    std::unique_ptr<NETW_MSG, MsgFree> msg;
};

struct ModeratorSelf {
    bool invincible = false;
    bool invisible_enemies = false;
    bool invisible_players = false;
    double speed = 1.0; /* the walk speed's multiplier while fast travel is on */
    /* the offline accounts of the last player list and when they were read
     * (server_now; -1 never): a refresh soon after reuses them */
    std::vector<ModeratorListed> offline;
    double offline_read_at = -1;
    /* the moderator's changes still with the writer, and the requests read
     * meanwhile: those wait, in the order sent, until the changes are
     * written, so every answer follows the answers of what was asked
     * before it (a list asked right after a ban shows the ban) */
    int writing = 0;
    std::deque<ModeratorRequest> waiting;
    bool releasing = false; /* the waiting requests are being answered */
};

struct Session {
    uint64_t sid = 0;
    NETWORK *netw = nullptr;
    std::string peer;
    int state = S_CONNECTED;
    double hello_due = 0;              /* server time by which the hello must have come */
    double login_due = 0;              /* after the hello: the time by which the login must have come */
    double last_request_at = -1;       /* server time its last request was read; -1 before */
    /* before the login (admission.cpp): when the connection became a
     * session, clock requests in hand and when they were counted, and the
     * requests ignored or refused */
    double opened_at = 0;
    /* when its client last said it waits for its player (a clock request)
     * and last asked for an asset (-1: never): one that said so since its
     * last asset waits at its login screen (admission.cpp) */
    double said_waiting_at = -1, asked_asset_at = -1;
    double clock_tokens = 0, clock_tokens_at = -1;
    int prelogin_ignored = 0;
    /* the faults its peer repeated, by kind, with their counts
     * (peer_faults.cpp) */
    std::vector<std::pair<const char *, int>> faults;
    /* answers queued and not yet taken by the reactor (sending.cpp): their
     * sizes in order, their sum, the bound, and whether it was passed */
    std::deque<size_t> answer_sizes;
    size_t answer_bytes = 0;
    size_t answer_bound = 0;
    size_t *answer_total = nullptr; /* the server's sum over all sessions */
    bool answers_over = false;
    /* the manifest a hello is answered with, not yet queued: it goes
     * before the session's next answer, or once the tick has read what the
     * session sent with its hello (queue_manifest_due) */
    const N_STR *manifest_due = nullptr;
    bool closing = false;
    std::string close_reason;
    bool kdf_pending = false;
    /* logins refused on this connection (a wrong password, a name without
     * an account, one past the pace): a few end it (login.cpp) */
    int logins_refused = 0;
    /* logged in */
    std::string account;
    std::string player_type;
    bool moderator = false; /* the operator's list or the account file, never the client */
    ModeratorSelf mod;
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
    bool told_save_failed = false; /* the player heard that a save of its failed */
    double link_rtt = -1; /* the quickest heartbeat round trip of the session, seconds; below 0: none answered yet */
    bool told_bad_echo = false; /* a heartbeat answer's impossible time was logged */
    double next_time_sync = 0;
    /* click-to-move: the route walked like an NPC leg, while routing */
    bool routing = false;
    std::vector<PathNode> route;
    float route_x0 = 0, route_y0 = 0; /* where in the first tile it began (1/256 tile, as sent) */
    double route_start = 0;
    uint32_t route_start_ms = 0;
    int route_path_id = 0;
    /* a walk to a ground item (152): its id, picked up when the walk ends */
    int pickup_gid = -1;
    /* the pace of drops and pickups (items.cpp): requests in hand, and
     * when they were last counted (-1: never, the whole burst in hand) */
    double item_moves = 0;
    double item_moves_at = -1;
    bool item_pace_logged = false; /* the refusals of one run are logged once */
    SessionSocial social;    /* party, trade, dialog (social.h) */
    ShopSession shop;        /* the shop open (shops.h) */
    /* fighting (combat.cpp) */
    FightState fight;
    bool attack_anim = false;   /* the next record shows a swing */
    int target_eid = -1;        /* the entity attacked last: the auto-attack's */
    bool auto_attack = false;
    int swing_waiting_eid = -1; /* an attack asked a little before the weapon's pace: lands at its time */
    int approach_eid = -1;      /* 147: walking into reach of this entity */
    bool approach_force = false;
    int approach_tx = 0, approach_ty = 0; /* its tile when the walk was planned */
    double approach_repath = 0;
    std::map<std::string, double> spell_ready; /* spell id -> server time */
    std::map<std::string, double> skill_ready; /* active skill id -> server time */
    double respawn_at = 0;      /* dead: when it stands up at the spawn */
    /* a walk to a map object (151), used when the walk ends */
    int object_cx = 0, object_cy = 0, object_tx = -1, object_ty = -1;
    /* the maps whose landmarks were last sent (map_view.cpp) */
    std::string landmark_maps;
    SessionJournal journal;  /* the quest and skill last offered (journal.h) */
    bool pace_told = false;  /* told its requests came too fast (pace.cpp) */
    /* the newest walk past the walk pace, served at the next token
     * (pace.cpp): its type and its message, the header read */
    int waiting_walk_type = 0;
    std::unique_ptr<NETW_MSG, MsgFree> waiting_walk;
};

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

/* What a write of an account's file reports back to the tick: true when
 * the text (or a newer one of the same account) is in the file, false when
 * the newest text handed failed. Runs on the tick thread (persist.cpp). */
using PersistDone = std::function<void(GameServer *, bool)>;

/* What was last saved of an online account (persist.cpp). */
struct AccountSave {
    std::string saved_full; /* the file's text, as last handed to the writer */
    std::string saved_core; /* the same without the place and pools */
    std::string saved_place; /* where the character stood in it (persist.cpp) */
    double dirty_since = -1; /* when a change was seen; -1: none waiting */
    bool place_only = false; /* that change is where the player stands, nothing else */
    double next_check = 0;
    double next_autosave = 0;
    /* the writer's tickets of this account's texts: the newest handed, the
     * newest reported (either way) and the newest reported written. A move
     * or a trade done before a text was handed is in that text, so it is in
     * the file once a ticket at least that new is reported written */
    uint64_t handed = 0, reported = 0, landed = 0;
    /* the account's text numbers (Account::writes): the newest handed and
     * the newest reported written, and the number of each ticket handed
     * until its report */
    uint64_t writes = 0, written = 0;
    std::deque<std::pair<uint64_t, uint64_t>> numbers;
    /* what waits for a write (a trade, a logout, a moderator's change):
     * run when the ticket it waits for, or a newer one, is settled */
    std::vector<std::pair<uint64_t, PersistDone>> waiting;
    /* what waits until the file holds a text at least that new (a trade):
     * a failure the pair record holds for a start to complete settles
     * nothing of it, the account's next text does */
    std::vector<std::pair<uint64_t, PersistDone>> landing;
    /* since when a move of its player (a drop, a pickup, a trade) waits for
     * a write, -1 none; whether the player was told the disk is slow in
     * this wait (persist_tick) */
    double move_since = -1;
    bool told_slow = false;
    /* an account that is not online: the record of the newest text handed
     * (a moderator's change), newer than its file until reported */
    std::shared_ptr<const Account> record;
};

/* A drop or pickup done in memory whose answer waits until a write of its
 * account's file holds it (item_saves.cpp); a grant (a quest's reward a
 * full bag could not take) laid once a write holds what paid for it. */
enum HeldItemKind { HELD_DROP = 0, HELD_PICKUP = 1, HELD_GRANT = 2 };
struct HeldItemMove {
    int kind = HELD_DROP;
    uint64_t sid = 0;   /* the session answered */
    int slot = -1;      /* a drop: the bag slot it was asked for, echoed */
    std::string map_id;
    GroundItem item;    /* a drop or a grant: what lies down once written; a pickup: what left the ground */
    uint64_t after = 0; /* the account's newest ticket handed when the move was held: any newer text holds it */
    uint64_t write = 0; /* the number of the account's first text that holds it (persist_next_write) */
};

struct ItemSaves {
    std::map<std::string, std::vector<HeldItemMove>> held; /* by account, in the order done */
    std::map<std::string, int> drops_held;                  /* by map: drops not on the ground yet */
    std::set<std::string> ground_changed; /* maps whose players get the ground list once the tick's reports are in */
};

/* The ground kept across restarts (ground_store.cpp): written on the
 * writer thread every few seconds when it changed, and before any account
 * text that holds a pickup, so no file on disk ever holds an item the
 * ground file still lists. Tick thread only. */
struct GroundStore {
    std::string last_text;    /* the text last handed */
    double next_write = 0;    /* server time the ground is compared and handed next */
    uint64_t handed = 0, landed = 0; /* writer tickets of the ground's texts */
    uint64_t pickups = 0;         /* pickups off the ground counted */
    uint64_t pickups_handed = 0;  /* the count in the newest ground text handed */
    uint64_t pickups_landed = 0;  /* the count in the newest ground text written */
    std::map<uint64_t, uint64_t> handed_pickups; /* ticket -> its pickup count, until reported */
    std::map<std::string, uint64_t> account_pickup; /* account -> the count at its latest move */
};

/* The pace of new connections from one address (admission.cpp): the
 * connections it may still open at once, when that was counted, and how
 * many the accept refused since it went past it. */
struct AddressPace {
    double tokens = 0;
    double at = 0;
    long refused = 0;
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

/* ---- what connections without a login may hold (admission.cpp) ---- */

/* Sizes the bounds from the descriptor limit in force, logged. Before the
 * accept pool runs. */
void admission_start(GameServer *s);
/* On an accept thread: false (closed by the caller) when the server holds
 * as many connections as the descriptors allow, or the descriptor is in the
 * reserve kept for files, or its address opens connections faster than
 * its pace (ServerConfig); the refusals of one episode logged once, an
 * address's with their count once it slows. True
 * counts the connection open and keeps what the reactor reads of it ahead
 * of the tick to a login's few requests, until admission_logged_in. */
bool admission_accept(GameServer *s, NETWORK *n);
/* The session has logged in: its connection is read as any player's. */
void admission_logged_in(Session *se);
/* Closes a connection the server accepted and counts it closed. */
void admission_close(GameServer *s, NETWORK **n);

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
/* The tick, after reading the sessions' messages: connections past their
 * hello or login deadline are ended; an address waiting with more than its
 * bound of connections has the excess ended (the idle ones first, then the
 * oldest; none in its first seconds); near the bound in total the address
 * waiting with the most gives way first, its newest connection. None whose
 * login is being checked is ended. The addresses whose pace of new
 * connections has recovered are forgotten. */
void admission_tick(GameServer *s, double now);
/* Before the login a session is answered only what a login needs (hello,
 * login, create, asset requests, DISCONNECT and 40 clock requests a
 * second); false for any other request, which is ignored (logged once a
 * connection) and counted as admission_refused counts. True at once for a
 * logged-in session. */
bool admission_allows(GameServer *s, Session *se, int type);
/* A request before the login that its handler refused (an asset outside
 * the manifest, a message without a type): counted with the ignored ones,
 * and past a few dozen of them the connection is ended (logged). Nothing
 * for a logged-in session or one whose login is being checked. */
void admission_refused(Session *se);
/* A request the login screen runs (an asset) was served: before the
 * login, the login deadline moves on; a refused one moves nothing. */
void admission_served(GameServer *s, Session *se);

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

/* ---- saving the online accounts (persist.cpp) ---- */

/* Hands the online account name's text to the writer now (its holder's
 * place and pools kept first), logging "server: saved '<name>' (<reason>)"
 * once written; done (may be empty) runs on the tick when the write is
 * settled: true when the file holds this text or a newer one, false when
 * it failed (logged, the player told once; the account is written again
 * later). The ticket; 0 (done not run) when the account is not online. */
uint64_t persist_queue(GameServer *s, const std::string &name, const char *reason, PersistDone done = {});
/* The same for an account read from its file (a moderator's change to a
 * player who is not online): acc's text goes in order with the other
 * writes of that file. */
uint64_t persist_queue_record(GameServer *s, const Account &acc, const char *reason, PersistDone done = {});
/* The two online accounts' texts handed as one write (a trade): the writer
 * puts both files in place together, so no crash leaves one holding it and
 * the other not. done_a and done_b run once that account's file holds its
 * text or a newer one (true), or when the pair was given up with neither
 * file holding it (false); a failure the pair record keeps waits for the
 * account's next text. The ticket; 0 (nothing run) when either is not
 * online. */
uint64_t persist_queue_pair(GameServer *s, const std::string &a, const std::string &b, const char *reason,
                            PersistDone done_a, PersistDone done_b);
/* The number the account's next text will carry (Account::writes): a
 * move done now is in every text numbered so or higher. */
uint64_t persist_next_write(GameServer *s, const std::string &name);
/* True once a text of name numbered write or higher was reported written
 * by this server. */
bool persist_file_holds(const GameServer *s, const std::string &name, uint64_t write);
/* A move of name's player (a drop, a pickup, a trade) waits for a write
 * from now on: held past a few seconds, its player is told once that the
 * disk is slow (persist_tick). */
void persist_move_waits(GameServer *s, const std::string &name);
/* A report of the writer about name's text of ticket (disk_writer_drain):
 * the moves and waiters it settles are answered. kept: it failed, but the
 * pair record holds the account's trade for a start to complete (what
 * waits for the file to take it goes on waiting). */
void persist_report(GameServer *s, const std::string &name, const char *reason, uint64_t ticket, bool ok,
                    bool kept = false);
/* True while a text of name is with the writer (handed, not yet reported). */
bool persist_writing(const GameServer *s, const std::string &name);
/* The record of an account that is not online whose newest text is still
 * with the writer (persist_queue_record's): what its file will hold, newer
 * than what a read of the file gives. NULL when none waits (or it failed:
 * the file is the account then). The pointer lives until the next report
 * or hand-over of name. */
const Account *persist_pending_record(const GameServer *s, const std::string &name);
/* Each tick: an online account that changed (its place too) is handed to
 * the writer once the change is a moment old, and every account's pools on
 * a slower timer. */
void persist_tick(GameServer *s, double now);

/* ---- drops and pickups answered after their write (item_saves.cpp) ---- */

/* Keeps a drop or pickup done in memory until a write of account's file
 * holds it; a drop's item counts against its map's ground from now on.
 * Cannot fail. */
void item_saves_hold(GameServer *s, const std::string &account, HeldItemMove move);
/* Drops held on map_id: not on its ground yet, but they will be. */
int item_saves_drops_held(const GameServer *s, const std::string &map_id);
/* Whether a drop or pickup of account waits for its write. */
bool item_saves_holds(const GameServer *s, const std::string &account);
/* Marks map_id after a change of its ground: its players get the ground
 * list once, after the tick's world step or the writer's reports, however
 * many players' moves changed it (each sending the whole list to everyone
 * would let one player's flood multiply into every client). Cannot fail. */
void item_saves_ground_changed(GameServer *s, const std::string &map_id);
/* The end of the tick's world step: each account with moves no text holds
 * yet is handed to the writer once; then the marked maps' ground lists. */
void item_saves_flush(GameServer *s);
/* A report of account's text of ticket: its moves held before that text
 * are answered in order (a drop's item lies down) when written; when it
 * failed, they are undone newest first and refused with
 * "server.item.not_saved", but for a pickup the undo cannot take back (the
 * item wielded or used since), answered as done (the account's next save
 * writes it). A grant is never taken back (what paid for it stays paid in
 * memory): it waits for the account's next text, its mark unchanged,
 * since every later text holds what paid for it. The bag goes to its
 * player once. */
void item_saves_report(GameServer *s, const std::string &account, uint64_t ticket, bool ok);
/* The marked maps' ground lists to their players (item_saves_ground_changed). */
void item_saves_send_grounds(GameServer *s);

/* ---- the ground kept across restarts (ground_store.cpp) ---- */

/* Lays what "<data>/ground.json" holds on the loaded maps, within each
 * map's caps; a file that cannot be read is logged, set aside and the
 * ground starts empty. A file holding drops or pickups a crash cut off
 * (marked) is written again as laid, without them, before anything else
 * is written: false, logged, when it cannot be. Before the tick runs. */
bool ground_store_load(GameServer *s);
/* A drop or pickup of account (or a move of it taken back): its next text
 * waits for a ground text handed after it, which marks the item with that
 * text's number. */
void ground_store_picked(GameServer *s, const std::string &account);
/* The ground ticket account's next text must follow (handing the ground
 * now when no text handed holds its latest pickup); 0 for none. */
uint64_t ground_store_first(GameServer *s, const std::string &account);
/* Each tick: the ground handed every few seconds when it changed; with
 * force, now (the clean stop). */
void ground_store_tick(GameServer *s, double now, bool force);
/* A report of the writer about the ground's text of ticket. */
void ground_store_report(GameServer *s, uint64_t ticket, bool ok);
/* The ground's file, "<data>/ground.json". */
std::string ground_store_path(const GameServer *s);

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
