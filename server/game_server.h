/* The stand-in game server: serves the asset tree and the maps under it to
 * clients over the engine's framed messages, keeps accounts under a data
 * directory, and runs the world (players walking with the shared movement
 * step) at a fixed tick rate. Threads: the accept pool, one reactor for all
 * connections, the tick thread that owns every session and the world, one
 * worker that derives password keys and one that writes the account and
 * ground files, so the tick never waits on either. */
#ifndef VASKORO_SERVER_GAME_SERVER_H
#define VASKORO_SERVER_GAME_SERVER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

/* The protocol version this server speaks. */
#define GAME_PROTOCOL_VERSION 79

/* The default bytes of one day's chat log: a thousand players saying a line
 * a minute all day write about 150 MB; a flood, however long, stops here,
 * so the disk the accounts share never fills with one day's chat. */
#define CHAT_LOG_DAY_BYTES ((size_t)256 << 20)

typedef struct ServerConfig {
    std::string bind = "127.0.0.1";
    std::string port = "0"; /* "0": an ephemeral port, see game_server_port */
    std::string assets = "assets";
    std::string data = "server-data";
    std::string cert, key; /* both set: TLS */
    /* Seconds of the server clock an accepted TLS connection has for its
     * handshake before it is dropped, so a peer that never finishes one
     * holds nothing for long. */
    double tls_handshake_seconds = 5.0;
    /* Seconds of the server clock a connection has to say hello (a client
     * says it at once) before it is ended, so connections that say nothing,
     * or trickle their first message, hold no session for long. */
    double hello_seconds = 10.0;
    /* Seconds of the server clock from the hello to the login. The client's
     * own asset requests (its download runs at the login screen) move the
     * deadline on when they are served; nothing else does (a refused one
     * counts against the connection), and a client left idle at the login
     * screen is ended and connects again when its player sends the login. */
    double login_seconds = 60.0;
    /* Connections from one address that may wait for a login at once.
     * Every one counts; past the bound the idle ones give way first, then
     * the oldest, but never one in its first seconds (it has not had time
     * to send its login) nor one whose login is being checked, so clients
     * behind one address that connect and log in together all get in. */
    int prelogin_per_address = 8;
    /* Connections from one address whose client says it waits for its
     * player at the login screen (a clock request, asked every few seconds
     * once its download is done) that may wait at once, apart from the
     * bound above: the players of a school or a LAN party behind one
     * address keep their login screens while they type. Such a connection
     * is held to its login deadline, which its saying moves not, so one
     * that says it and never logs in holds its place for that long only. */
    int prelogin_screens_per_address = 64;
    /* New connections one address may open: a burst, then this many a
     * second; the accept closes any past them at once, so one address
     * reopening connections as fast as it can costs the server a few
     * sessions a second, not thousands. The clients of a household that
     * connect together fit in the burst. A burst of 0: no pace (load runs
     * whose bots all come from one loopback address). */
    int connects_per_address_burst = 64;
    double connects_per_address_per_second = 16.0;
    /* Bytes of answers a session may have waiting for its peer to read;
     * past them the peer reads too little and the connection is ended. */
    size_t answer_queue_bytes = 4u << 20;
    int tick_hz = 20;
    double walk_speed = 4.0;           /* tiles per second */
    int regen_percent = 100;           /* regeneration's pace in percent of the rules' (0: none) */
    /* Seconds a fallen player lies before it stands up at the map's spawn;
     * the configuration message a world entry sends announces the same. */
    double respawn_seconds = 5.0;
    uint64_t scrypt_n = 16384;         /* scrypt cost of new password keys */
    std::vector<std::string> moderators; /* account names the operator trusts */
    /* Seconds on a monotonic clock; empty: the steady clock. Every server
     * time (ticks, records, heartbeats, game hour) counts from its value at
     * start, so tests move time forward instead of waiting for it. */
    std::function<double()> clock;
    bool compress_chunks = false;        /* chunk data sent in zip_nstr form */
    int protocol_version = GAME_PROTOCOL_VERSION; /* another one lets tests play an old server */
    int start_points = 0;          /* free stat points of a new character */
    /* Bytes the chat log of one day may hold; past them one line says so
     * and the day's later lines are not written. 0: the default,
     * CHAT_LOG_DAY_BYTES. Tests set it small. */
    size_t chat_log_day_bytes = 0;
    /* Items a map's ground may hold with grants laid past its cap, and the
     * seconds after which an unfetched grant turns loose; 0: the defaults
     * (GROUND_GRANTS_PER_MAP, GROUND_GRANT_LOOSE_SECONDS). Tests set them
     * small. */
    int ground_grants_max = 0;
    double grant_loose_seconds = 0;
    /* The rule book's draws (hits, damage, drops, gold): from seed when
     * has_seed, else from a random seed that is logged, so a run can be
     * repeated; a test source, when set, replaces both (called on the tick
     * thread, values 0..RAND_MAX). */
    bool has_seed = false;
    uint64_t seed = 0;
    std::function<int()> rand_source;
} ServerConfig;

struct GameServer;

/* Loads the assets and maps, binds, and starts every thread. The running
 * server, or NULL (logged) when the world does not load or the port cannot
 * be bound. */
GameServer *game_server_start(const ServerConfig *cfg);

/* The TCP port the server listens on; 0 for NULL. */
int game_server_port(const GameServer *srv);

/* Tick durations (seconds) measured since the last call, and how many
 * ticks overran their period; resets both. For load measurements. */
void game_server_take_tick_stats(GameServer *srv, std::vector<double> *durations, long *overruns);

/* Tells the tick loop that the clock it reads (cfg.clock) moved on: a
 * tick now due runs at once instead of at the loop's next look, a few
 * milliseconds on. For a test that moves a clock of its own and waits for
 * the tick. Any thread; ignores NULL. */
void game_server_clock_moved(GameServer *srv);

/* Frames the server has received from its sessions (plain connections) and
 * queued for the tick, since it started. Any thread; 0 without a server. A
 * test that drives the clock waits on it so a tick never runs before what
 * was sent has arrived. */
long long game_server_frames_received(const GameServer *srv);

/* Connections the server holds open now (accepted and not yet closed),
 * and the most it holds: the descriptor limit less the descriptors open at
 * start and a reserve for the account, ground and log files. Any thread; 0
 * without a server. */
int game_server_connections(const GameServer *srv);
int game_server_max_connections(const GameServer *srv);
/* Sessions waiting for a login (said no hello yet, or no login), as the
 * server's last tick counted them, after it ended those that had to give
 * way. Any thread; 0 without a server. */
int game_server_waiting_for_login(const GameServer *srv);
/* Key derivations the worker has run (a login's check of an account's
 * password, a creation's and a password change's keys) since the start,
 * and the account names whose login attempts the server keeps a pace of
 * now, as its last change left them. Any thread; 0 without a server. */
long game_server_key_derivations(const GameServer *srv);
long game_server_login_paced_names(const GameServer *srv);
/* Jobs handed to the key-derivation worker that the tick has not answered
 * yet: queued, being derived, or done and waiting for the next tick. Any
 * thread; 0 without a server. */
long game_server_key_jobs_open(GameServer *srv);
/* Waits until the worker has no job queued or running, so what it found
 * is answered by the next tick; false when it is still busy after
 * timeout_ms (or without a server). A test that drives the clock waits on
 * it instead of running ticks until the answer comes. */
bool game_server_wait_key_worker(GameServer *srv, int timeout_ms);

/* Raises the process's soft descriptor limit to its hard limit (logged)
 * and returns the soft limit then in force; for the program's start, before
 * game_server_start, which sizes its bounds from the limit it finds. */
long game_server_raise_fd_limit(void);

/* Texts (accounts, the ground) handed to the writer thread whose report
 * the tick has not answered yet; any thread, 0 without a server. A test
 * that drives the clock waits for 0, so what a tick's writes answer has
 * gone out before its next tick. */
long game_server_writes_waiting(const GameServer *srv);

/* A server with its world loaded and no thread, socket or listener, for
 * running client payloads straight through the message handlers (fuzzing)
 * or looking at what a start makes of a data folder: its ground is laid
 * from the ground's file as a start lays it. NULL (logged) when the world
 * does not load. Free with game_server_stop. */
GameServer *game_server_load_offline(const ServerConfig *cfg);

/* How many of item id lie on the ground of every map of an offline
 * server; -1 for NULL or a running server. */
int game_server_ground_count(const GameServer *srv, const char *item_id);

/* One client payload (a serialised message) through a fresh session of an
 * offline server: state 0 connected, 1 logged in and in the world, 2 the
 * same with moderator rights; then one world step. The session is logged
 * out and dropped after it; replies go nowhere. 1 when the payload decoded,
 * 0 when not (logged), -1 for a NULL or running server. */
int game_server_feed_payload(GameServer *srv, int state, const uint8_t *data, size_t size);

/* Stops accepting, closes every connection, saves the online accounts and
 * lays every item under an open loot roll back on the ground, waits until
 * the writer has written all of it and the ground with the drops its
 * reports laid down, joins the threads, frees, sets *srv to NULL. True when
 * every file holds what the server held; false, logged at error level,
 * when a write failed (the server is freed all the same). Ignores NULL
 * (true). */
bool game_server_stop(GameServer **srv);

#endif
