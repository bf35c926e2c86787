// Load on the stand-in server, on 127.0.0.1 only: steps of 16, 32, 64, ...
// bots up to --max (default 256, cap 1024), --step-seconds each (default 10;
// the run stops by itself within 180 s). Accounts are made beforehand at the
// test key-derivation cost; the bots walk in random directions with 100 ms
// keep-alives. Per step: tick time p50/p99 and overruns, the p99 interval
// between a bot's own moves (counted from records that show it walking: a
// bot stopped at a wall gets none until it turns), input-to-first-move latency and disconnects;
// then the largest count with no disconnect, tick p99 within the period and
// move-interval p99 within two periods. A timed tool run, not run by CI.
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

#include "core/client_msg.h"
#include "entity_wire.h"
#include "game_server.h"
#include "msg_types.h"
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
};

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

/* The next message's type and ints, or type -1 (no message); for a move
 * record, *walking says whether it shows the entity walking. */
int take(NETWORK *n, std::vector<int> *ints, bool *walking = nullptr) {
    N_STR *raw = netw_get_msg(n);
    if (!raw) return -1;
    NETW_MSG *m = make_msg_from_str(raw);
    free_nstr(&raw);
    if (!m) return -2;
    int type = -2, v = 0;
    get_int_from_msg(m, &type);
    ints->clear();
    while (get_int_from_msg(m, &v)) ints->push_back(v);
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
    if (type == MSG_HEARTBEAT && !ints->empty()) {
        double t = 0;
        get_nb_from_msg(m, &t);
        send(n, MSG_HEARTBEAT_ACK, {(*ints)[0]}, {}, {t});
    }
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
 * of the road (sets in_world at its full state, failed on a refusal or a
 * lost link); once in, heartbeats only. */
void advance(Bot &b) {
    std::vector<int> ints;
    int t;
    while (!b.failed && (t = take(b.netw, &ints)) != -1) {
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
        if (t == MSG_FULL_STATE) b.in_world = true;
    }
    if (dead(b.netw)) b.failed = true;
}

} // namespace

int main(int argc, char **argv) {
    int max = 256;
    double step_seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--max")) max = std::clamp(atoi(argv[i + 1]), 16, 1024);
        else if (!strcmp(argv[i], "--step-seconds")) step_seconds = std::clamp(atof(argv[i + 1]), 1.0, 60.0);
    }
    std::string data = std::filesystem::temp_directory_path() / ("vaskoro_load_" + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = data;
    cfg.scrypt_n = 1024;
    GameServer *srv = game_server_start(&cfg);
    if (!srv) {
        fprintf(stderr, "server_load: the server does not start (run from the project root)\n");
        return 1;
    }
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
        auto entry_end = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            int on_the_way = 0;
            for (Bot &b : bots) {
                if (b.failed) continue;
                advance(b);
                if (!b.in_world && !b.failed) on_the_way++;
            }
            if (!on_the_way || Clock::now() > entry_end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int failed = 0;
        for (Bot &b : bots)
            if (!b.in_world) failed++;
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
