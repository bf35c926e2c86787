// Load on the stand-in server, on 127.0.0.1 only: steps of 16, 32, 64, ...
// bots up to --max (default 256, cap 1024), --step-seconds each (default 10;
// the run stops by itself within 180 s). Accounts are made beforehand at the
// test key-derivation cost; the bots walk in random directions with 100 ms
// keep-alives. Per step: tick time p50/p99 and overruns, the p99 interval
// between a bot's own moves (counted from records that show it walking: a
// bot stopped at a wall gets none until it turns), input-to-first-move latency and disconnects;
// then the largest count with no disconnect, tick p99 within the period and
// move-interval p99 within two periods. With --fight, the server serves a
// copy of the sample tree with one wolf per bot east of the wall, and 16
// then 64 bots each play a walking step and a fighting step (each bot walks
// to its own wolf and fights it: 112 at the weapon's pace in reach, 147 when
// out of it, Firebolt when its cooldown allows), --step-seconds each: tick
// p50/p99, overruns and the messages the bots receive per second, then the
// fighting step's tick p99 over the walking one's. With --spam, 16 walkers,
// a probe asking the clock every 100 ms and up to four players dropping and
// picking up single items in bursts (the next burst once the last one is
// answered) at the spawn, --step-seconds per step: the probe's answer p50,
// p95 and max with no spammer, 1 and 4 in bursts of 40 and 4 in bursts of
// 200, and the tick p50/p99 beside them. With --pace, 0, 16, 32 and 64
// players each drop or pick up one item every 200 ms all at once (the pace
// a hand may keep) beside the probe: its answer p50, p95 and max, the tick
// p50/p99 and the moves answered per second. With --trades, 16 pairs trade
// in lock-step (each trade two files written) beside the probe: the same
// figures and the trades done per second. With --hostile, a probe beside
// 2,000 silent connections, 500 trickling a frame, 8 raw peers flooding
// hellos, a player flooding clock requests, then all at once, from 250
// loopback addresses, --step-seconds each: the probe's answers, the tick
// p99, a newcomer's time into the world, the hostile peers the server ended
// and the process's memory growth. The swings column counts the
// attacks the server resolved; the path columns time each path request of up
// to 16 tiles the server made in the step (NPC chases and walks home, walks
// into reach): their count, p50, p99 and the slowest, in microseconds, and
// how many found no path. A timed tool run, not run by CI.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/client_msg.h"
#include "entity_wire.h"
#include "game_server.h"
#include "msg_types.h"
#include "pathfind.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_open.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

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
    int fullest_slot = -1;     /* the bag's fullest stack, from the last bag read while entering */
};

/* The slot of the fullest stack in a 101's ints, -1 for an empty bag. */
int fullest_of(const std::vector<int> &ints) {
    int best = 0, slot = -1;
    for (int k = 0; ints.size() >= 2 && k < ints[1] && 4 + 3 * k < (int)ints.size(); k++)
        if (ints[4 + 3 * k] > best) {
            best = ints[4 + 3 * k];
            slot = ints[2 + 3 * k];
        }
    return slot;
}

void send(NETWORK *n, int type, std::vector<int> ints, std::vector<std::string> strs, std::vector<double> dbls) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    client_msg_begin(m, type);
    for (int i : ints) add_int_to_msg(m, i);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (auto &s : strs) add_strdup_to_msg(m, s.c_str());
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    if (w && !netw_add_msg(n, w)) free_nstr(&w);
}

/* The next message's type and ints (and its doubles into *dbls when
 * dbls is not NULL), or type -1 (no message); for a move record, *walking
 * says whether it shows the entity walking. Answers heartbeats. */
int take(NETWORK *n, std::vector<int> *ints, bool *walking = nullptr, std::vector<double> *dbls = nullptr) {
    N_STR *raw = netw_get_msg(n);
    if (!raw) return -1;
    NETW_MSG *m = make_msg_from_str(raw);
    free_nstr(&raw);
    if (!m) return -2;
    int type = -2, v = 0;
    double d = 0;
    std::vector<double> own;
    if (!dbls) dbls = &own;
    get_int_from_msg(m, &type);
    ints->clear();
    dbls->clear();
    while (get_int_from_msg(m, &v)) ints->push_back(v);
    while (get_nb_from_msg(m, &d)) dbls->push_back(d);
    if (type == MSG_ENTITY_MOVE && walking) {
        void *rec = nullptr;
        size_t len = 0;
        float f = 0;
        int dir = 0, anim = 0;
        unsigned int flags = 0;
        uint32_t ms = 0;
        *walking = get_bytes_from_msg(m, &rec, &len) &&
                   entity_wire_unpack((const uint8_t *)rec, len, &f, &f, &f, &f, &f, &f, &dir, &anim, &flags, &ms) == 0 &&
                   anim != 0;
        free(rec);
    }
    if (type == MSG_HEARTBEAT && !ints->empty())
        send(n, MSG_HEARTBEAT_ACK, {(*ints)[0]}, {}, {dbls->empty() ? 0.0 : (*dbls)[0]});
    delete_msg(&m);
    return type;
}

bool dead(NETWORK *n) { return n->state.load() & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR); }

/* Connects and sends the first messages of the road into the world as
 * name; false when the connection fails. One key derivation at a time per
 * connection: a new account logs in once its creation is answered (the
 * server refuses a second one as busy). */
bool start(Bot &b, int port, const std::string &name, bool create) {
    std::string p = std::to_string(port);
    b.name = name;
    if (!netw_connect(&b.netw, (char *)"127.0.0.1", (char *)p.c_str(), NETW_IP_V4)) return false;
    if (!netw_start_thr_engine(b.netw)) return false;
    send(b.netw, MSG_HELLO, {79, 0}, {}, {});
    if (create) send(b.netw, MSG_ACCOUNT_CREATE, {}, {name, "load-" + name}, {});
    else send(b.netw, MSG_LOGIN, {}, {name, "load-" + name}, {});
    return true;
}

/* Takes what arrived for a bot and answers it: on its way in, the next step
 * of the road (sets in_world at its full state and stops there, failed on a
 * refusal or a lost link); once in, heartbeats only. */
void advance(Bot &b) {
    std::vector<int> ints;
    int t;
    while (!b.failed && (t = take(b.netw, &ints)) != -1) {
        if (t == MSG_ENTITY_SPAWN && ints.size() >= 4 && ints[0] >= 2048 && ints[3] == 1) b.hostiles.push_back(ints[0]);
        /* kept: a caller that keeps the bots answering reads no bag after */
        if (t == MSG_INVENTORY_SYNC) b.fullest_slot = fullest_of(ints);
        if (b.in_world) continue;
        if (t == MSG_ACCOUNT_CREATE_ACK) send(b.netw, MSG_LOGIN, {}, {b.name, "load-" + b.name}, {});
        if (t == MSG_LOGIN_REJECT) b.failed = true;
        if (t == MSG_LOGIN_ACK && ints.size() >= 2) {
            b.eid = ints[0];
            if (ints[1]) {
                send(b.netw, MSG_STAT_ROLL_REQUEST, {}, {}, {});
                send(b.netw, MSG_STAT_CONFIRM, {}, {"man"}, {});
            }
            send(b.netw, MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
        }
        if (t == MSG_FULL_STATE) {
            /* what follows (the bag, the ground) is the caller's to read */
            b.in_world = true;
            break;
        }
    }
    if (dead(b.netw)) b.failed = true;
}

/* Walks bots (those not failed already) in until each is in the world or
 * has failed, or limit passes; returns how many are not in the world.
 * With keep_answering, those already in keep reading (their heartbeats
 * answered, so a long entry drops nobody); without, what reaches a bot
 * after its full state (the bag, the ground, the spawns around it) stays
 * for the caller to read. */
int enter_world(const std::vector<Bot *> &bots, std::chrono::seconds limit, bool keep_answering) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int on_the_way = 0;
        for (Bot *b : bots) {
            if (b->failed || (b->in_world && !keep_answering)) continue;
            advance(*b);
            if (!b->in_world && !b->failed) on_the_way++;
        }
        if (!on_the_way || Clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int out = 0;
    for (const Bot *b : bots)
        if (!b->in_world) out++;
    return out;
}

/* The stand-in in this process on cfg at the test key-derivation cost;
 * NULL, said on stderr, when it does not start. */
GameServer *start_server(ServerConfig &cfg, const char *what) {
    cfg.scrypt_n = 1024;
    GameServer *srv = game_server_start(&cfg);
    if (!srv) fprintf(stderr, "server_load: the server does not start%s\n", what);
    return srv;
}

/* Pointers to each of bots, for enter_world (valid while bots is not resized). */
std::vector<Bot *> all_of(std::vector<Bot> &bots) {
    std::vector<Bot *> out;
    for (Bot &b : bots) out.push_back(&b);
    return out;
}

/* ---- --fight ---- */

const int kFightMaxBots = 64;

cJSON *read_json(const std::filesystem::path &p) {
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return cJSON_Parse(text.c_str());
}

bool write_json(const std::filesystem::path &p, cJSON *root) {
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    FILE *f = text ? fopen(p.c_str(), "wb") : nullptr;
    bool ok = f && fwrite(text, 1, strlen(text), f) == strlen(text);
    if (f) fclose(f);
    free(text);
    return ok;
}

/* The sample tree copied to dir with the spawn east of the wall and 64
 * wolves standing in rows beyond it (the pack taken out); false when the
 * tree cannot be copied or edited. */
bool fight_tree(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy("assets", dir, fs::copy_options::recursive, ec);
    if (ec) return false;
    const fs::path map = dir / "maps/world_valdor";
    cJSON *meta = read_json(map / "map.json");
    if (!meta) return false;
    cJSON *sp = cJSON_GetObjectItemCaseSensitive(meta, "default_spawn");
    cJSON_ReplaceItemInObject(sp, "cx", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInObject(sp, "tile_x", cJSON_CreateNumber(30));
    cJSON_ReplaceItemInObject(sp, "cy", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInObject(sp, "tile_y", cJSON_CreateNumber(16));
    if (!write_json(map / "map.json", meta)) return false;
    for (int cy = 0; cy < 3; cy++) {
        const fs::path chunk = map / ("2_" + std::to_string(cy) + ".json");
        cJSON *c = read_json(chunk);
        if (!c) return false;
        cJSON *spawns = cJSON_CreateArray();
        for (int i = 0; i < kFightMaxBots; i++) {
            const int wx = 64 + (i % 8) * 3, wy = 12 + (i / 8) * 9;
            if (wy / 32 != cy) continue;
            cJSON *w = cJSON_CreateObject();
            cJSON_AddStringToObject(w, "id", ("bench_wolf_" + std::to_string(i)).c_str());
            cJSON_AddStringToObject(w, "type", "enemy");
            cJSON_AddStringToObject(w, "entity_id", "wolf");
            cJSON_AddNumberToObject(w, "tile_x", wx % 32);
            cJSON_AddNumberToObject(w, "tile_y", wy % 32);
            cJSON_AddStringToObject(w, "facing", "w");
            cJSON_AddNumberToObject(w, "respawn_ms", 30000);
            cJSON_AddItemToArray(spawns, w);
        }
        cJSON_ReplaceItemInObject(c, "spawn_points", spawns);
        if (!write_json(chunk, c)) return false;
    }
    return true;
}

/* One bot's fight: its wolf and when it last asked what. */
struct Fighter {
    int wolf = -1;
    Clock::time_point next_swing{}, next_spell{}, last_hit{};
    long swings = 0; /* its attacks the server resolved (113) */
};

/* Counts the messages waiting for a bot, noting its own 113s and answering
 * heartbeats. */
int take_all(Bot &b, Fighter *f) {
    int n = 0;
    for (;;) {
        N_STR *raw = netw_get_msg(b.netw);
        if (!raw) return n;
        n++;
        NETW_MSG *m = make_msg_from_str(raw);
        free_nstr(&raw);
        if (!m) continue;
        int type = -1, a = -1;
        get_int_from_msg(m, &type);
        get_int_from_msg(m, &a);
        if (type == MSG_HEARTBEAT) {
            double t = 0;
            get_nb_from_msg(m, &t);
            send(b.netw, MSG_HEARTBEAT_ACK, {a}, {}, {t});
        } else if (type == MSG_ATTACK_RESULT && a == b.eid && f) {
            f->last_hit = Clock::now();
            f->swings++;
        }
        delete_msg(&m);
    }
}

struct StepFigures {
    double p50 = 0, p99 = 0, msgs_per_s = 0;
    long overruns = 0, swings = 0;
    int disconnects = 0;
    /* path requests of up to kPathNearTiles tiles */
    long paths = 0, no_paths = 0;
    double path_p50 = 0, path_p99 = 0, path_max = 0;
};

/* The requests the per-request figures cover: an NPC's chase or a walk into
 * reach. */
constexpr int kPathNearTiles = 16;

/* One step of n bots (logged in anew): walking in random directions, or
 * each fighting its own wolf. */
StepFigures fight_step(GameServer *srv, int port, int n, bool fighting, double seconds, int *made, std::mt19937 &rng) {
    std::vector<Bot> bots(n);
    std::vector<Fighter> fights(n);
    std::vector<int> wolves;
    for (int i = 0; i < n; i++)
        if (!start(bots[i], port, "fight" + std::to_string(i), i >= *made)) bots[i].failed = true;
    *made = std::max(*made, n);
    StepFigures out;
    out.disconnects = enter_world(all_of(bots), std::chrono::seconds(30), false);
    /* every bot sees every wolf's spawn at its world entry */
    for (int i = 0; i < n; i++)
        if (bots[i].in_world) {
            advance(bots[i]);
            for (int w : bots[i].hostiles)
                if (std::find(wolves.begin(), wolves.end(), w) == wolves.end()) wolves.push_back(w);
        }
    std::sort(wolves.begin(), wolves.end());
    for (int i = 0; i < n && !wolves.empty(); i++) fights[i].wolf = wolves[(size_t)i % wolves.size()];
    game_server_take_tick_stats(srv, nullptr, nullptr);
    std::vector<PathfindRequestTime> path_times;
    pathfind_take_times(&path_times);
    long long msgs = 0;
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next_input = begin;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        const bool input = now >= next_input;
        if (input) next_input = now + std::chrono::milliseconds(100);
        for (int i = 0; i < n; i++) {
            Bot &b = bots[i];
            Fighter &f = fights[i];
            if (!b.in_world || dead(b.netw)) continue;
            if (!fighting && input) {
                if (rng() % 10 == 0) b.dir = (int)(rng() % 8);
                send(b.netw, MSG_PLAYER_INPUT, {b.dir, 0}, {}, {0.0, 0.0});
            } else if (fighting && f.wolf >= 0 && now >= f.next_swing) {
                /* in reach while its swings land; otherwise walk into it */
                const bool in_reach = now - f.last_hit < std::chrono::milliseconds(1600);
                send(b.netw, in_reach ? MSG_ATTACK : MSG_MOVE_TO_ATTACK, {f.wolf, 0}, {}, {});
                f.next_swing = now + std::chrono::milliseconds(in_reach ? 800 : 1000);
                if (in_reach && now >= f.next_spell) {
                    send(b.netw, MSG_CAST_SPELL, {f.wolf, 0}, {"Fire/firebolt"}, {});
                    f.next_spell = now + std::chrono::milliseconds(1500);
                }
            }
            msgs += take_all(b, &f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double took = secs(begin, Clock::now());
    for (Bot &b : bots)
        if (b.in_world && dead(b.netw)) out.disconnects++;
    std::vector<double> ticks;
    game_server_take_tick_stats(srv, &ticks, &out.overruns);
    out.p50 = pct(ticks, 0.5);
    out.p99 = pct(ticks, 0.99);
    out.msgs_per_s = (double)msgs / took;
    for (const Fighter &f : fights) out.swings += f.swings;
    pathfind_take_times(&path_times);
    std::vector<double> near;
    for (const PathfindRequestTime &t : path_times)
        if (t.cheb <= kPathNearTiles) {
            near.push_back(t.seconds);
            if (!t.found) out.no_paths++;
        }
    out.paths = (long)near.size();
    out.path_p50 = pct(near, 0.5);
    out.path_p99 = pct(near, 0.99);
    out.path_max = near.empty() ? 0 : *std::max_element(near.begin(), near.end());
    for (Bot &b : bots)
        if (b.netw) netw_close(&b.netw);
    return out;
}

int fight_main(double step_seconds) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::temp_directory_path() / ("vaskoro_fight_" + std::to_string(getpid()));
    const std::string data = tree.string() + "-data";
    if (!fight_tree(tree)) {
        fprintf(stderr, "server_load: the sample tree cannot be copied to %s (run from the project root)\n",
                tree.c_str());
        return 1;
    }
    ServerConfig cfg;
    cfg.assets = tree.string();
    cfg.data = data;
    cfg.has_seed = true;
    cfg.seed = 7;
    GameServer *srv = start_server(cfg, " on the fight tree");
    if (!srv) return 1;
    const int port = game_server_port(srv);
    std::mt19937 rng(7);
    int made = 0;
    double walking_p99[2] = {0, 0}, fighting_p99[2] = {0, 0};
    pathfind_record_times(1);
    printf("bots  step      tick_p50_ms tick_p99_ms overruns msgs_per_s disconnects swings"
           "  paths path_p50_us path_p99_us path_max_us no_path\n");
    const int counts[2] = {16, kFightMaxBots};
    for (int k = 0; k < 2; k++)
        for (int fighting = 0; fighting < 2; fighting++) {
            const StepFigures f = fight_step(srv, port, counts[k], fighting != 0, step_seconds, &made, rng);
            (fighting ? fighting_p99 : walking_p99)[k] = f.p99;
            printf("%4d  %-9s %11.3f %11.3f %8ld %10.0f %11d %6ld %6ld %11.1f %11.1f %11.1f %7ld\n", counts[k],
                   fighting ? "fighting" : "walking", f.p50 * 1e3, f.p99 * 1e3, f.overruns, f.msgs_per_s,
                   f.disconnects, f.swings, f.paths, f.path_p50 * 1e6, f.path_p99 * 1e6, f.path_max * 1e6,
                   f.no_paths);
            fflush(stdout);
        }
    for (int k = 0; k < 2; k++)
        printf("fighting / walking tick p99 at %d bots: %.2f\n", counts[k],
               walking_p99[k] > 0 ? fighting_p99[k] / walking_p99[k] : 0.0);
    game_server_stop(&srv);
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::remove_all(data, ec);
    return 0;
}

/* ---- --spam ---- */

/* Players beside the spammers and the probe in the spam steps: walking as
 * in the load steps, so the tick has its usual work besides the ground. */
const int kSpamWalkers = 16;
const int kSpammersMax = 4;

/* A player dropping and picking up single items in bursts: a burst of n
 * requests alternates a drop of one from its fullest stack with a pickup of
 * an item it last saw on the ground, and the next burst goes once every
 * answer of this one came back. */
struct Spammer {
    int fullest_slot = -1;
    std::vector<int> ground; /* ground item ids as last listed */
    size_t next_pick = 0;
    int outstanding = 0;
    long answered = 0, refused = 0;
};

void spam_take(Bot &b, Spammer &sp) {
    std::vector<int> ints;
    std::vector<double> dbls;
    int t;
    while ((t = take(b.netw, &ints, nullptr, &dbls)) != -1) {
        if (t == MSG_ITEM_DROP_ACK || t == MSG_ITEM_PICKUP_ACK) {
            sp.outstanding--;
            sp.answered++;
            const bool ok = t == MSG_ITEM_DROP_ACK ? ints.size() >= 2 && ints[1] > 0 : !ints.empty() && ints[0] == 1;
            if (!ok) sp.refused++;
        } else if (t == MSG_INVENTORY_SYNC && ints.size() >= 2) {
            sp.fullest_slot = fullest_of(ints);
        } else if (t == MSG_GROUND_ITEMS && !ints.empty()) {
            sp.ground.clear();
            for (int k = 0; k < ints[0] && 1 + 4 * k < (int)ints.size(); k++) sp.ground.push_back(ints[1 + 4 * k]);
            sp.next_pick = 0;
        }
    }
}

void spam_burst(Bot &b, Spammer &sp, int n) {
    for (int i = 0; i < n; i++) {
        if (i % 2 == 0 || sp.next_pick >= sp.ground.size()) send(b.netw, MSG_ITEM_DROP, {sp.fullest_slot, 1}, {}, {});
        else send(b.netw, MSG_ITEM_PICKUP, {sp.ground[sp.next_pick++]}, {}, {});
        sp.outstanding++;
    }
}

struct SpamFigures {
    double p50 = 0, p95 = 0, max = 0; /* the probe's clock-sync answer, seconds */
    double tick_p50 = 0, tick_p99 = 0;
    long answered = 0, refused = 0; /* the spammers' drops and pickups */
    int disconnects = 0;
};

/* The probe's clock-sync answers, one question at a time every 100 ms. */
struct Probe {
    Bot *bot = nullptr;
    bool asking = false;
    double mark = 0;
    Clock::time_point asked{}, next{};
    std::vector<double> answers;
    void step(Clock::time_point now) {
        std::vector<int> ints;
        std::vector<double> dbls;
        int t;
        while ((t = take(bot->netw, &ints, nullptr, &dbls)) != -1)
            if (t == MSG_CLOCK_SYNC_RESP && asking && !dbls.empty() && dbls[0] == mark) {
                answers.push_back(secs(asked, Clock::now()));
                asking = false;
            }
        if (!asking && now >= next) {
            asked = Clock::now();
            mark += 1;
            send(bot->netw, MSG_CLOCK_SYNC_REQ, {}, {}, {mark});
            asking = true;
            next = asked + std::chrono::milliseconds(100);
        }
    }
};

/* One step: `spammers` of the spam bots bursting `burst` requests, the
 * walkers walking, and the probe asking the clock every 100 ms (one
 * question at a time) and timing each answer. */
SpamFigures spam_step(GameServer *srv, std::vector<Bot> &spam_bots, std::vector<Spammer> &spam, Bot &probe,
                      std::vector<Bot> &walkers, int spammers, int burst, double seconds, std::mt19937 &rng) {
    SpamFigures out;
    Probe clock{&probe};
    std::vector<int> ints;
    std::vector<double> dbls;
    game_server_take_tick_stats(srv, nullptr, nullptr);
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next_input = begin;
    for (Spammer &sp : spam) sp.answered = sp.refused = 0;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        const bool input = now >= next_input;
        if (input) next_input = now + std::chrono::milliseconds(100);
        for (Bot &w : walkers) {
            if (!w.in_world || dead(w.netw)) continue;
            if (input) {
                if (rng() % 10 == 0) w.dir = (int)(rng() % 8);
                send(w.netw, MSG_PLAYER_INPUT, {w.dir, 0}, {}, {0.0, 0.0});
            }
            while (take(w.netw, &ints) != -1) {
            }
        }
        for (int i = 0; i < (int)spam_bots.size(); i++) {
            if (!spam_bots[i].in_world || dead(spam_bots[i].netw)) continue;
            spam_take(spam_bots[i], spam[i]);
            if (i < spammers && spam[i].outstanding <= 0 && spam[i].fullest_slot >= 0) {
                spam[i].outstanding = 0;
                spam_burst(spam_bots[i], spam[i], burst);
            }
        }
        if (probe.in_world && !dead(probe.netw)) clock.step(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    /* the spammers' last answers drain before the next step (bounded) */
    const auto drain_end = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        int left = 0;
        for (int i = 0; i < (int)spam_bots.size(); i++)
            if (spam_bots[i].in_world && !dead(spam_bots[i].netw)) {
                spam_take(spam_bots[i], spam[i]);
                if (spam[i].outstanding > 0) left++;
            }
        for (Bot &w : walkers)
            if (w.in_world && !dead(w.netw))
                while (take(w.netw, &ints) != -1) {
                }
        while (probe.in_world && take(probe.netw, &ints, nullptr, &dbls) != -1) {
        }
        if (!left || Clock::now() > drain_end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<double> ticks;
    game_server_take_tick_stats(srv, &ticks, nullptr);
    out.tick_p50 = pct(ticks, 0.5);
    out.tick_p99 = pct(ticks, 0.99);
    out.p50 = pct(clock.answers, 0.5);
    out.p95 = pct(clock.answers, 0.95);
    out.max = clock.answers.empty() ? 0 : *std::max_element(clock.answers.begin(), clock.answers.end());
    for (int i = 0; i < spammers && i < (int)spam.size(); i++) {
        out.answered += spam[i].answered;
        out.refused += spam[i].refused;
    }
    for (Bot *b : {&probe})
        if (b->in_world && dead(b->netw)) out.disconnects++;
    for (std::vector<Bot> *group : {&spam_bots, &walkers})
        for (Bot &b : *group)
            if (b.in_world && dead(b.netw)) out.disconnects++;
    return out;
}

/* The spam table: the probe's clock-sync answer with no spammer, then 1 and
 * 4 spammers in bursts of 40, and 4 in bursts of 200, beside the walkers;
 * then the p95 with 4 spammers over the p95 without. */
int spam_main(double step_seconds) {
    const std::string data =
        std::filesystem::temp_directory_path() / ("vaskoro_spam_" + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = data;
    GameServer *srv = start_server(cfg, " (run from the project root)");
    if (!srv) return 1;
    const int port = game_server_port(srv);
    std::vector<Bot> spam_bots(kSpammersMax), walkers(kSpamWalkers);
    std::vector<Spammer> spam(kSpammersMax);
    Bot probe;
    std::vector<Bot *> all{&probe};
    for (Bot &b : spam_bots) all.push_back(&b);
    for (Bot &b : walkers) all.push_back(&b);
    for (size_t i = 0; i < all.size(); i++)
        if (!start(*all[i], port, "spam" + std::to_string(i), true)) all[i]->failed = true;
    const int failed = enter_world(all, std::chrono::seconds(60), false);
    if (failed) fprintf(stderr, "server_load: %d of %zu players never entered the world\n", failed, all.size());
    /* the world entry's own messages (the bag among them) are taken first */
    for (int i = 0; i < kSpammersMax; i++) spam_take(spam_bots[i], spam[i]);
    std::mt19937 rng(7);
    struct Row {
        int spammers, burst;
    };
    const Row rows[] = {{0, 0}, {1, 40}, {4, 40}, {4, 200}};
    double quiet_p95 = 0, loud_p95 = 0;
    printf("spammers burst  answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms spam_answers"
           " spam_refused disconnects\n");
    for (const Row &r : rows) {
        const SpamFigures f = spam_step(srv, spam_bots, spam, probe, walkers, r.spammers, r.burst, step_seconds, rng);
        if (r.spammers == 0) quiet_p95 = f.p95;
        if (r.spammers == kSpammersMax && r.burst == 40) loud_p95 = f.p95;
        printf("%8d %5d %14.1f %13.1f %13.1f %11.3f %11.3f %12ld %12ld %11d\n", r.spammers, r.burst, f.p50 * 1e3,
               f.p95 * 1e3, f.max * 1e3, f.tick_p50 * 1e3, f.tick_p99 * 1e3, f.answered, f.refused, f.disconnects);
        fflush(stdout);
    }
    printf("answer p95 with %d spammers (bursts of 40) over none: %.2f\n", kSpammersMax,
           quiet_p95 > 0 ? loud_p95 / quiet_p95 : 0.0);
    for (Bot *b : all)
        if (b->netw) netw_close(&b->netw);
    game_server_stop(&srv);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}

/* ---- --pace and --trades ---- */

/* A type-only request (a trade's accept and confirm). */
void send_type_only(NETWORK *n, int type) {
    N_STR *w = client_msg_make_type_only(type);
    if (w && !netw_add_msg(n, w)) free_nstr(&w);
}

/* Players, made once, and the server they play on; data under the system's
 * temporary directory (on disk here: the writes' cost is the point). */
struct Stage {
    std::string data;
    GameServer *srv = nullptr;
    std::vector<Bot> bots;
    Bot probe;
};

bool stage_up(Stage &st, int players, const char *prefix) {
    st.data = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = st.data;
    st.srv = start_server(cfg, " (run from the project root)");
    if (!st.srv) return false;
    const int port = game_server_port(st.srv);
    st.bots.resize(players);
    std::vector<Bot *> all{&st.probe};
    for (Bot &b : st.bots) all.push_back(&b);
    for (size_t i = 0; i < all.size(); i++)
        if (!start(*all[i], port, prefix + std::to_string(i), true)) all[i]->failed = true;
    const int failed = enter_world(all, std::chrono::seconds(90), true);
    if (failed) fprintf(stderr, "server_load: %d of %zu players never entered the world\n", failed, all.size());
    return true;
}

void stage_down(Stage &st) {
    for (Bot &b : st.bots)
        if (b.netw) netw_close(&b.netw);
    if (st.probe.netw) netw_close(&st.probe.netw);
    game_server_stop(&st.srv);
    std::error_code ec;
    std::filesystem::remove_all(st.data, ec);
}

/* The pace table: n players each drop one item of their fullest stack or
 * pick one up off the ground, alternately, every 200 ms all at once (the
 * pace a hand may keep), and a bystander asks the clock every 100 ms: its
 * answer's p50, p95 and max, the tick's p50/p99, and the moves answered
 * and refused per second, for 0, 16, 32 and 64 players. */
int pace_main(double step_seconds) {
    const int counts[] = {0, 16, 32, 64};
    Stage st;
    if (!stage_up(st, 64, "pace")) return 1;
    std::vector<Spammer> sp(st.bots.size());
    for (size_t i = 0; i < st.bots.size(); i++) {
        sp[i].fullest_slot = st.bots[i].fullest_slot; /* the bag came while entering */
        spam_take(st.bots[i], sp[i]);
    }
    printf("players answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms moves_per_s refused_per_s\n");
    for (int n : counts) {
        Probe probe;
        probe.bot = &st.probe;
        for (Spammer &x : sp) x.answered = x.refused = x.outstanding = 0;
        game_server_take_tick_stats(st.srv, nullptr, nullptr);
        const Clock::time_point begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        auto beat = begin;
        long beats = 0;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            for (size_t i = 0; i < st.bots.size(); i++)
                if (st.bots[i].in_world && !dead(st.bots[i].netw)) spam_take(st.bots[i], sp[i]);
            if (now >= beat) {
                beat += std::chrono::milliseconds(200);
                for (int i = 0; i < n && i < (int)st.bots.size(); i++) {
                    Spammer &x = sp[i];
                    if (x.fullest_slot < 0) continue;
                    if (beats % 2 == 0 || x.ground.empty()) {
                        send(st.bots[i].netw, MSG_ITEM_DROP, {x.fullest_slot, 1}, {}, {});
                    } else {
                        send(st.bots[i].netw, MSG_ITEM_PICKUP, {x.ground[(size_t)i % x.ground.size()]}, {}, {});
                    }
                }
                beats++;
            }
            probe.step(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double took = secs(begin, Clock::now());
        std::vector<double> ticks;
        game_server_take_tick_stats(st.srv, &ticks, nullptr);
        long answered = 0, refused = 0;
        for (int i = 0; i < n; i++) {
            answered += sp[i].answered;
            refused += sp[i].refused;
        }
        const double mx = probe.answers.empty() ? 0 : *std::max_element(probe.answers.begin(), probe.answers.end());
        printf("%7d %13.1f %13.1f %13.1f %11.3f %11.3f %11.1f %13.1f\n", n, pct(probe.answers, 0.5) * 1e3,
               pct(probe.answers, 0.95) * 1e3, mx * 1e3, pct(ticks, 0.5) * 1e3, pct(ticks, 0.99) * 1e3,
               (double)(answered - refused) / took, (double)refused / took);
        fflush(stdout);
        /* the last answers drain before the next row */
        const auto drain_end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < drain_end) {
            for (size_t i = 0; i < st.bots.size(); i++)
                if (st.bots[i].in_world && !dead(st.bots[i].netw)) spam_take(st.bots[i], sp[i]);
            probe.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stage_down(st);
    return 0;
}

/* One pair trading in lock-step: the asker offers 1 gold, the other
 * nothing; both lock once the offer is seen, both confirm once both locks
 * are; the next trade starts once both heard it done, the roles swapped. */
struct Pair {
    Bot *side[2] = {nullptr, nullptr};
    int asker = 0;
    int stage = 0; /* 0 idle, 1 asked, 2 open, 3 offered */
    bool own_locked[2] = {false, false}, locked_seen[2] = {false, false};
    bool confirmed[2] = {false, false}, done[2] = {false, false};
    Clock::time_point since{};
    long trades = 0, cancels = 0;
};

void pair_step(Pair &p, Clock::time_point now) {
    std::vector<int> ints;
    for (int k = 0; k < 2; k++) {
        Bot &b = *p.side[k];
        int t;
        while ((t = take(b.netw, &ints)) != -1) {
            if (t == MSG_TRADE_REQUEST && k != p.asker) send_type_only(b.netw, MSG_TRADE_ACCEPT);
            else if (t == MSG_TRADE_OFFER_UPDATE && ints.size() >= 3) {
                if (k == p.asker && ints[0] == 0 && ints[1] == 0 && ints[2] == 0 && p.stage == 1) {
                    p.stage = 3;
                    send(b.netw, MSG_TRADE_OFFER_UPDATE, {0, 0, 1}, {}, {});
                    send(b.netw, MSG_TRADE_LOCK, {0}, {}, {});
                } else if (k != p.asker && ints[0] == 1 && ints.back() == 1) {
                    send(b.netw, MSG_TRADE_LOCK, {0}, {}, {});
                }
            } else if (t == MSG_TRADE_LOCK && !ints.empty()) {
                (ints[0] == 1 ? p.locked_seen[k] : p.own_locked[k]) = true;
                if (p.locked_seen[k] && p.own_locked[k] && !p.confirmed[k]) {
                    p.confirmed[k] = true;
                    send_type_only(b.netw, MSG_TRADE_CONFIRM);
                }
            } else if (t == MSG_TRADE_COMPLETE) {
                p.done[k] = true;
            } else if (t == MSG_TRADE_CANCEL) {
                p.cancels++;
                p.stage = 0;
            }
        }
    }
    if (p.done[0] && p.done[1]) {
        p.trades++;
        p.stage = 0;
    }
    if (p.stage != 0 && secs(p.since, now) > 3) p.stage = 0; /* lost: start again */
    if (p.stage == 0) {
        p.asker ^= 1;
        for (int k = 0; k < 2; k++) p.own_locked[k] = p.locked_seen[k] = p.confirmed[k] = p.done[k] = false;
        p.stage = 1;
        p.since = now;
        send(p.side[p.asker]->netw, MSG_TRADE_REQUEST, {p.side[p.asker ^ 1]->eid}, {}, {});
    }
}

/* The trade table: 16 pairs trading in lock-step beside a probe asking the
 * clock: its answer's p50, p95 and max, the tick's p50/p99 and the trades
 * done per second (each one two files written). */
int trades_main(double step_seconds) {
    const int kPairs = 16;
    Stage st;
    if (!stage_up(st, 2 * kPairs, "trades")) return 1;
    std::vector<Pair> pairs(kPairs);
    for (int i = 0; i < kPairs; i++) {
        pairs[i].side[0] = &st.bots[2 * i];
        pairs[i].side[1] = &st.bots[2 * i + 1];
    }
    Probe probe;
    probe.bot = &st.probe;
    game_server_take_tick_stats(st.srv, nullptr, nullptr);
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
    while (Clock::now() < end) {
        const auto now = Clock::now();
        for (Pair &p : pairs) pair_step(p, now);
        probe.step(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = secs(begin, Clock::now());
    std::vector<double> ticks;
    game_server_take_tick_stats(st.srv, &ticks, nullptr);
    long trades = 0, cancels = 0;
    for (const Pair &p : pairs) {
        trades += p.trades;
        cancels += p.cancels;
    }
    const double mx = probe.answers.empty() ? 0 : *std::max_element(probe.answers.begin(), probe.answers.end());
    printf("pairs answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms trades_per_s cancels\n");
    printf("%5d %13.1f %13.1f %13.1f %11.3f %11.3f %12.1f %7ld\n", kPairs, pct(probe.answers, 0.5) * 1e3,
           pct(probe.answers, 0.95) * 1e3, mx * 1e3, pct(ticks, 0.5) * 1e3, pct(ticks, 0.99) * 1e3,
           (double)trades / took, cancels);
    stage_down(st);
    return 0;
}

/* ---- --hostile ---- */

/* The resident memory of this process (the server runs in it), in MiB. */
double rss_mib() {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, res = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &res) != 2) res = 0;
        fclose(f);
    }
    return (double)res * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/* A raw connection to the server from 127.0.0.(2 + k % 250), the next
 * address for each k: many peers from many addresses. -1 when refused. */
int raw_peer(int port, int k) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | (uint32_t)(2 + k % 250));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr *)&from, sizeof from) != 0 ||
        (connect(fd, (sockaddr *)&to, sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* True once the server has ended the raw connection fd (its end read). */
bool raw_ended(int fd) {
    char b[4096];
    for (;;) {
        const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

/* msg framed as the wire carries it: flags word, length word, payload. */
std::string framed(N_STR *msg) {
    std::string out(8, '\0');
    const uint32_t words[2] = {htonl((uint32_t)NETW_RUN), htonl((uint32_t)msg->written)};
    memcpy(&out[0], words, 8);
    out.append(msg->data, msg->written);
    return out;
}

/* One hostile case: how many raw peers, and what each does. */
struct Hostile {
    const char *what;
    int silent = 0;     /* connect, then say nothing */
    int slow = 0;       /* a frame header declaring 1 MB, then a byte every 200 ms */
    int hellos = 0;     /* raw peers sending hellos as fast as the socket takes them */
    bool clock_flood = false; /* a player in the world asking the clock as fast as it can */
};

/* The hostile table: a bystander asks the clock every 100 ms while raw
 * peers from 250 loopback addresses hold silent connections, trickle a
 * frame, or flood the first request, and a player in the world floods the
 * cheapest request of the world; halfway, a newcomer creates an account and
 * enters. Per case: the bystander's answer p50/p95/max, the tick p99, the
 * newcomer's time to the world, the hostile peers the server ended and the
 * process's memory growth. */
int hostile_main(double step_seconds) {
    const Hostile cases[] = {{"none"},
                             {"silent 2000", 2000},
                             {"slow 500", 0, 500},
                             {"hello flood 8", 0, 0, 8},
                             {"clock flood 1", 0, 0, 0, true},
                             {"all at once", 2000, 500, 8, true}};
    Stage st;
    if (!stage_up(st, 1, "hostile")) return 1;
    const int port = game_server_port(st.srv);
    N_STR *hello_msg = nullptr;
    {
        NETW_MSG *m = nullptr;
        if (create_msg(&m)) {
            client_msg_begin(m, MSG_HELLO);
            add_int_to_msg(m, 79);
            add_int_to_msg(m, 0);
            hello_msg = make_str_from_msg(m);
            delete_msg(&m);
        }
    }
    const std::string hello = hello_msg ? framed(hello_msg) : std::string();
    free_nstr(&hello_msg);
    std::string hellos;
    while (hellos.size() < 64 * 1024) hellos += hello;
    const uint32_t slow_head[2] = {htonl((uint32_t)NETW_RUN), htonl(1u << 20)};
    Bot &flooder = st.bots[0];
    printf("case              answer_p50_ms answer_p95_ms answer_max_ms tick_p99_ms newcomer_ms ended/peers rss_growth_mib\n");
    int newcomers = 0;
    for (const Hostile &c : cases) {
        std::vector<int> silent, slow, flood;
        int k = 0;
        for (int i = 0; i < c.silent; i++) silent.push_back(raw_peer(port, k++));
        for (int i = 0; i < c.slow; i++) slow.push_back(raw_peer(port, k++));
        for (int i = 0; i < c.hellos; i++) flood.push_back(raw_peer(port, k++));
        const double rss0 = rss_mib();
        Probe probe;
        probe.bot = &st.probe;
        game_server_take_tick_stats(st.srv, nullptr, nullptr);
        const Clock::time_point begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        const auto newcomer_at = begin + (end - begin) / 2;
        Bot newcomer;
        bool newcomer_started = false;
        double newcomer_ms = -1;
        Clock::time_point newcomer_began{};
        auto trickle = begin;
        size_t slow_sent = 0; /* bytes of the header and after, per slow peer */
        std::vector<int> ints;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (now >= trickle) {
                trickle = now + std::chrono::milliseconds(200);
                for (int fd : slow) {
                    if (fd < 0) continue;
                    const char b = slow_sent < 8 ? ((const char *)slow_head)[slow_sent] : 'x';
                    if (::send(fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) continue;
                }
                slow_sent++;
            }
            for (int fd : flood)
                if (fd >= 0)
                    while (::send(fd, hellos.data(), hellos.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
                    }
            size_t to_send = 0, to_read = 0;
            /* as fast as the server takes them: what it leaves waits here */
            if (c.clock_flood && flooder.in_world && !dead(flooder.netw) &&
                netw_get_queue_status(flooder.netw, &to_send, &to_read) && to_send < 1000)
                for (int i = 0; i < 200; i++) send(flooder.netw, MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
            if (flooder.in_world && !dead(flooder.netw))
                while (take(flooder.netw, &ints) != -1) {
                }
            if (!newcomer_started && now >= newcomer_at) {
                newcomer_started = true;
                newcomer_began = now;
                if (!start(newcomer, port, "hostile_new" + std::to_string(newcomers++), true)) newcomer.failed = true;
            }
            if (newcomer_started && !newcomer.failed && !newcomer.in_world) {
                advance(newcomer);
                if (newcomer.in_world) newcomer_ms = secs(newcomer_began, Clock::now()) * 1e3;
            }
            probe.step(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double growth = rss_mib() - rss0;
        std::vector<double> ticks;
        game_server_take_tick_stats(st.srv, &ticks, nullptr);
        int peers = 0, ended = 0;
        for (const std::vector<int> *v : {&silent, &slow, &flood})
            for (int fd : *v) {
                if (fd < 0) continue;
                peers++;
                ended += raw_ended(fd);
                close(fd);
            }
        const double mx = probe.answers.empty() ? 0 : *std::max_element(probe.answers.begin(), probe.answers.end());
        printf("%-17s %13.1f %13.1f %13.1f %11.3f %11.1f %5d/%-5d %14.1f\n", c.what, pct(probe.answers, 0.5) * 1e3,
               pct(probe.answers, 0.95) * 1e3, mx * 1e3, pct(ticks, 0.99) * 1e3, newcomer_ms, ended, peers, growth);
        fflush(stdout);
        if (newcomer.netw) netw_close(&newcomer.netw);
        /* what the case left (the flooder's queued requests, closed peers)
         * drains before the next row */
        const auto drain_end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < drain_end) {
            if (flooder.in_world && !dead(flooder.netw))
                while (take(flooder.netw, &ints) != -1) {
                }
            probe.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stage_down(st);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int max = 256;
    double step_seconds = 10;
    bool fight = false, spam = false, pace = false, trades = false, hostile = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--fight")) fight = true;
        else if (!strcmp(argv[i], "--spam")) spam = true;
        else if (!strcmp(argv[i], "--pace")) pace = true;
        else if (!strcmp(argv[i], "--trades")) trades = true;
        else if (!strcmp(argv[i], "--hostile")) hostile = true;
        else if (i + 1 < argc && !strcmp(argv[i], "--max")) max = std::clamp(atoi(argv[++i]), 16, 1024);
        else if (i + 1 < argc && !strcmp(argv[i], "--step-seconds")) step_seconds = std::clamp(atof(argv[++i]), 1.0, 60.0);
    }
    if (fight) return fight_main(step_seconds);
    if (spam) return spam_main(step_seconds);
    if (pace) return pace_main(step_seconds);
    if (trades) return trades_main(step_seconds);
    if (hostile) return hostile_main(step_seconds);
    std::string data = std::filesystem::temp_directory_path() / ("vaskoro_load_" + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = data;
    GameServer *srv = start_server(cfg, " (run from the project root)");
    if (!srv) return 1;
    const double period = 1.0 / cfg.tick_hz;
    int port = game_server_port(srv);
    auto run_start = Clock::now();
    std::mt19937 rng(7);
    int best = 0, made = 0;
    printf("bots  tick_p50_ms tick_p99_ms overruns move_int_p99_ms input_lat_p50_ms disconnects\n");
    for (int n = 16; n <= max && secs(run_start, Clock::now()) + step_seconds < 170; n *= 2) {
        /* all bots walk the road in together, the ones already in keep
         * answering heartbeats, so a long entry drops nobody */
        std::vector<Bot> bots(n);
        for (int i = 0; i < n; i++)
            if (!start(bots[i], port, "load" + std::to_string(i), i >= made)) bots[i].failed = true;
        made = std::max(made, n);
        const int failed = enter_world(all_of(bots), std::chrono::seconds(30), true);
        game_server_take_tick_stats(srv, nullptr, nullptr);
        std::vector<double> intervals, latencies;
        auto end = Clock::now() + std::chrono::duration<double>(step_seconds);
        auto next_input = Clock::now();
        std::vector<int> ints;
        while (Clock::now() < end) {
            auto now = Clock::now();
            bool input = now >= next_input;
            if (input) next_input = now + std::chrono::milliseconds(100);
            for (Bot &b : bots) {
                if (!b.in_world || dead(b.netw)) continue;
                if (input) {
                    if (rng() % 10 == 0) {
                        b.dir = (int)(rng() % 8);
                        b.input_at = now;
                        b.awaiting_first = true;
                    }
                    send(b.netw, MSG_PLAYER_INPUT, {b.dir, 0}, {}, {0.0, 0.0});
                }
                int t;
                bool walking = false;
                while ((t = take(b.netw, &ints, &walking)) != -1) {
                    if (t != MSG_ENTITY_MOVE || ints.empty() || ints[0] != b.eid) continue;
                    auto at = Clock::now();
                    /* only gaps while walking: a bot stopped at a wall gets no records, by design */
                    if (b.last_move != Clock::time_point{} && b.was_walking) intervals.push_back(secs(b.last_move, at));
                    b.last_move = at;
                    b.was_walking = walking;
                    if (b.awaiting_first) {
                        latencies.push_back(secs(b.input_at, at));
                        b.awaiting_first = false;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        int disconnects = failed;
        for (Bot &b : bots)
            if (b.in_world && dead(b.netw)) disconnects++;
        std::vector<double> ticks;
        long overruns = 0;
        game_server_take_tick_stats(srv, &ticks, &overruns);
        double t50 = pct(ticks, 0.5), t99 = pct(ticks, 0.99), i99 = pct(intervals, 0.99);
        printf("%5d %11.3f %11.3f %8ld %15.1f %16.1f %11d\n", n, t50 * 1e3, t99 * 1e3, overruns, i99 * 1e3,
               pct(latencies, 0.5) * 1e3, disconnects);
        fflush(stdout);
        if (disconnects == 0 && t99 <= period && i99 <= 2 * period) best = n;
        for (Bot &b : bots)
            if (b.netw) netw_close(&b.netw);
    }
    printf("largest count within budget (no disconnect, tick p99 <= %.0f ms, move interval p99 <= %.0f ms): %d\n",
           period * 1e3, 2 * period * 1e3, best);
    game_server_stop(&srv);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}
