/* What the load bench's modes share: bots that speak the client protocol
 * over the library's engine and walk the road into the world, the probe
 * that times a bystander's clock answers, and a stand-in started in this
 * process with its players made once. Each mode lives in a file of its own
 * beside this one; the walking steps and the choice of mode in
 * bench_server_load.cpp. */
#ifndef VASKORO_BENCH_SERVER_LOAD_LOAD_BOTS_H
#define VASKORO_BENCH_SERVER_LOAD_LOAD_BOTS_H

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <cJSON.h>

#include "game_server.h"
#include "vaskoro/n_network_engine.h"

namespace server_load {

using Clock = std::chrono::steady_clock;

/* Seconds from a to b. */
double secs(Clock::time_point a, Clock::time_point b);
/* The p-quantile (0..1) of v; 0 for none. */
double pct(std::vector<double> v, double p);

/* A step's figures, in seconds: a bystander's answers and the stand-in's
 * ticks. */
struct ProbeFigures {
    double p50 = 0, p95 = 0, max = 0;
    double tick_p50 = 0, tick_p99 = 0;
};
/* The figures of answers and of the ticks srv ran since its tick times
 * were last taken (taking them starts them afresh). */
ProbeFigures probe_figures(GameServer *srv, const std::vector<double> &answers);

/* A player over the library's engine, on its road into the world or in. */
struct Bot {
    NETWORK *netw = nullptr;
    int eid = -1;
    bool in_world = false;
    Clock::time_point last_move{}, input_at{};
    bool awaiting_first = false;
    bool was_walking = false;
    bool failed = false;
    std::string name;
    int dir = 2;
    std::vector<int> hostiles; /* hostile NPCs spawned to it */
    std::map<std::string, int> friendlies; /* friendly NPCs spawned to it: definition -> entity */
    int fullest_slot = -1;     /* the bag's fullest stack, from the last bag read while entering */
    int potion_slot = -1;      /* a stack of potions in that bag, -1 none */
};

/* The slot of the fullest stack in a 101's ints, -1 for an empty bag. */
int fullest_of(const std::vector<int> &ints);
/* The slot of the first stack of that item type in a 101's ints, -1 for none. */
int slot_of_type(const std::vector<int> &ints, int type);
/* Queues a client message of type with its ints, doubles and strings. */
void send(NETWORK *n, int type, std::vector<int> ints, std::vector<std::string> strs, std::vector<double> dbls);
/* The next message's type and ints (and its doubles into *dbls, its
 * strings into *strs, when not NULL), or type -1 (no message); for a move
 * record, *walking says whether it shows the entity walking. Answers
 * heartbeats. */
int take(NETWORK *n, std::vector<int> *ints, bool *walking = nullptr, std::vector<double> *dbls = nullptr,
         std::vector<std::string> *strs = nullptr);
/* Whether the connection has ended. */
bool dead(NETWORK *n);
/* Connects and sends the first messages of the road into the world as
 * name; false when the connection fails. */
bool start(Bot &b, int port, const std::string &name, bool create);
/* Takes what arrived for a bot and answers it (the road into the world,
 * then heartbeats). */
void advance(Bot &b);
/* Walks bots in until each is in the world or has failed, or limit
 * passes; how many are not in the world. */
int enter_world(const std::vector<Bot *> &bots, std::chrono::seconds limit, bool keep_answering);
/* The stand-in in this process on cfg at the test key-derivation cost;
 * NULL, said on stderr, when it does not start. The bots all come from
 * 127.0.0.1, hundreds at once, so the pace of new connections per address
 * is off unless `paced` (a mode whose hostile peers it is meant to hold). */
GameServer *start_server(ServerConfig &cfg, const char *what, bool paced = false);
/* Pointers to each of bots (valid while bots is not resized). */
std::vector<Bot *> all_of(std::vector<Bot> &bots);
/* A type-only request (a trade's accept and confirm). */
void send_type_only(NETWORK *n, int type);

/* The probe's clock-sync answers, one question at a time every 100 ms. */
struct Probe {
    Bot *bot = nullptr;
    bool asking = false;
    double mark = 0;
    Clock::time_point asked{}, next{};
    std::vector<double> answers;
    /* Reads the answers that came (each timed) and asks again once the
     * last is answered and 100 ms have passed since it was asked. */
    void step(Clock::time_point now);
};

/* Players, made once, and the server they play on; data under the system's
 * temporary directory (on disk here: the writes' cost is the point). */
struct Stage {
    std::string data;
    GameServer *srv = nullptr;
    std::vector<Bot> bots;
    Bot probe;
};

/* Starts the stand-in under the temporary directory (paced as
 * start_server says) and walks the probe and `players` bots named
 * prefix<k> in; false when it does not start. */
bool stage_up(Stage &st, int players, const char *prefix, bool paced = false);
/* Closes the bots, stops the stand-in and removes its data. */
void stage_down(Stage &st);

/* One pair trading in lock-step: the asker offers 1 gold, the other
 * nothing; both lock once the offer is seen, both confirm once both locks
 * are; the next trade starts once both heard it done, the roles swapped
 * (load_items.cpp). */
struct Pair {
    Bot *side[2] = {nullptr, nullptr};
    int asker = 0;
    int stage = 0; /* 0 idle, 1 asked, 2 open, 3 offered */
    bool own_locked[2] = {false, false}, locked_seen[2] = {false, false};
    bool confirmed[2] = {false, false}, done[2] = {false, false};
    Clock::time_point since{};
    long trades = 0, cancels = 0;
};
/* Reads what the pair's two bots got and takes the trade a step on. */
void pair_step(Pair &p, Clock::time_point now);

/* The modes, each with --step-seconds per step (load_fight.cpp,
 * load_items.cpp, load_hostile.cpp). */
int fight_main(double step_seconds);
int spam_main(double step_seconds);
int pace_main(double step_seconds);
int trades_main(double step_seconds);
int hostile_main(double step_seconds);
/* --stop (load_stop.cpp): items counted over the files around clean stops. */
int stop_main();
/* A JSON file of a tree copied for a mode, read (NULL when it cannot be)
 * and written (root deleted; false when it cannot be) (load_fight.cpp). */
cJSON *read_json(const std::filesystem::path &p);
bool write_json(const std::filesystem::path &p, cJSON *root);
/* --crash: kills -9 of a stand-in process (load_crash.cpp). */
int crash_main(int argc, char **argv);
/* --descriptors: a stand-in process at a descriptor limit of 1,024 beside
 * connections that say hello and wait, one address reopening them beside a
 * player at its login screen, one address at a limit of 20,000, and asset
 * flooders' log (load_descriptors.cpp). */
int descriptors_main(int argc, char **argv);

/* Raw peers (load_hostile.cpp). A connection to the server from the
 * loopback address 127.0.0.2 + k, each peer from an address of its own;
 * -1 when refused. */
int raw_peer(int port, int k);
/* True once the server has ended the raw connection fd (its end read). */
bool raw_ended(int fd);
/* A hello as the wire carries it, framed. */
std::string hello_frame();
/* An asset request for path as the wire carries it, framed. */
std::string asset_request_frame(const std::string &path);

/* A stand-in process (load_crash.cpp): `server` on data at port, the shim
 * preloaded when given, its descriptor limit (soft and hard) fd_limit when
 * above 0, its log at log_level into log_path (nowhere when empty), the
 * scrypt cost of the keys its accounts are made with kdf_cost (the tests'
 * cheap one unless a mode times the derivations themselves), and the stat
 * points a new character starts with when start_points is above 0. */
pid_t spawn_server(const std::string &server, const std::string &assets, const std::string &data, int port,
                   const std::string &shim, long fd_limit = 0, const std::string &log_path = "",
                   int log_level = 3, long kdf_cost = 1024, int start_points = 0);
/* The --server and --step-seconds of a mode that spawns the stand-in
 * (the seconds clamped to 1..120, left as they are when not given); false,
 * said on stderr naming mode, without --server. */
bool server_mode_args(int argc, char **argv, const char *mode, std::string *server, double *step_seconds);
/* Stops a spawned stand-in (SIGTERM, then its end waited for) and removes
 * its data folder when data is not empty. */
void end_server(pid_t pid, const std::string &data);
/* True once something listens on 127.0.0.1:port. */
bool port_open(int port);
/* Waits up to 30 s for a server just spawned to listen on port; false
 * when it never did. */
bool await_port(int port);
/* The resident memory of process pid in MiB; -1 when it cannot be read. */
double rss_of(pid_t pid);
/* Lines of the log at path holding text. */
int lines_with(const std::string &path, const char *text);

/* --flood --server <vaskoro-server>: logged-in players flooding chat or
 * walks beside a bystander and readers; --statflood: stat requests that
 * spend nothing (load_flood.cpp). */
int flood_main(int argc, char **argv);
/* --guess --server <vaskoro-server>: connections guessing one account's
 * password beside a player logging in (load_guess.cpp). */
int guess_main(int argc, char **argv);
/* --clicks --server <vaskoro-server>: a player clicking the ground to walk
 * at 6, 10 and 15 a second, and 40 stat points confirmed at once
 * (load_clicks.cpp). */
int clicks_main(int argc, char **argv);
/* A bot as start() makes it, connected from the loopback address
 * 127.0.0.2 + k (each player from an address of its own); false when the
 * connection fails. */
bool start_from(Bot &b, int port, const std::string &name, bool create, int k);
/* A bot's connection from the loopback address 127.0.0.2 + k, its engine
 * not yet started and nothing sent; false when it fails. */
bool connect_from(Bot &b, int port, int k);
/* --logins --server <vaskoro-server> [--only
 * owner|names|screens|school|shared|many]: an owner beside a guesser,
 * logins beside guesses over many names, clients at their login screens
 * behind one address, a school mistyping behind one address, a home
 * player beside a guesser there, an owner beside guessers at many
 * addresses (load_logins.cpp). */
int logins_main(int argc, char **argv);

} // namespace server_load

#endif
