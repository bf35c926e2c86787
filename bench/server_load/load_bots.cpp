/* The load bench's bots, probe and stage (load_bots.h). */
#include "load_bots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/client_msg.h"
#include "entity_wire.h"
#include "inventory.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_open.h"

namespace server_load {

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

ProbeFigures probe_figures(GameServer *srv, const std::vector<double> &answers) {
    std::vector<double> ticks;
    game_server_take_tick_stats(srv, &ticks, nullptr);
    ProbeFigures f;
    f.p50 = pct(answers, 0.5);
    f.p95 = pct(answers, 0.95);
    f.max = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
    f.tick_p50 = pct(ticks, 0.5);
    f.tick_p99 = pct(ticks, 0.99);
    return f;
}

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

/* The slot of the first stack of that item type in a 101's ints, -1 for none. */
int slot_of_type(const std::vector<int> &ints, int type) {
    for (int k = 0; ints.size() >= 2 && k < ints[1] && 4 + 3 * k < (int)ints.size(); k++)
        if (ints[3 + 3 * k] == type) return ints[2 + 3 * k];
    return -1;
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
int take(NETWORK *n, std::vector<int> *ints, bool *walking, std::vector<double> *dbls, std::vector<std::string> *strs) {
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
    if (strs) {
        strs->clear();
        char *str = nullptr;
        while (get_str_from_msg(m, &str)) {
            strs->push_back(str ? str : "");
            free(str);
            str = nullptr;
        }
    }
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
namespace {

/* The engine started on a connected bot and the first messages sent. */
bool greet(Bot &b, bool create) {
    if (!netw_start_thr_engine(b.netw)) return false;
    send(b.netw, MSG_HELLO, {79, 0}, {}, {});
    if (create) send(b.netw, MSG_ACCOUNT_CREATE, {}, {b.name, "load-" + b.name}, {});
    else send(b.netw, MSG_LOGIN, {}, {b.name, "load-" + b.name}, {});
    return true;
}

} // namespace

bool start(Bot &b, int port, const std::string &name, bool create) {
    std::string p = std::to_string(port);
    b.name = name;
    if (!netw_connect(&b.netw, (char *)"127.0.0.1", (char *)p.c_str(), NETW_IP_V4)) return false;
    return greet(b, create);
}

bool start_from(Bot &b, int port, const std::string &name, bool create, int k) {
    b.name = name;
    return connect_from(b, port, k) && greet(b, create);
}

bool connect_from(Bot &b, int port, int k) {
    const int fd = raw_peer(port, k);
    if (fd < 0) return false;
    /* the engine reads and writes a blocking socket: connected first */
    pollfd pfd{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&pfd, 1, 10000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK) != 0 ||
        !netw_adopt_client_fd(&b.netw, fd, "127.0.0.1", std::to_string(port).c_str())) {
        close(fd);
        return false;
    }
    return true;
}

/* Takes what arrived for a bot and answers it: on its way in, the next step
 * of the road (sets in_world at its full state and stops there, failed on a
 * refusal or a lost link); once in, heartbeats only. */
void advance(Bot &b) {
    std::vector<int> ints;
    std::vector<std::string> strs;
    int t;
    while (!b.failed && (t = take(b.netw, &ints, nullptr, nullptr, &strs)) != -1) {
        if (t == MSG_ENTITY_SPAWN && ints.size() >= 4 && ints[0] >= 2048 && ints[3] == 1) b.hostiles.push_back(ints[0]);
        if (t == MSG_ENTITY_SPAWN && ints.size() >= 4 && ints[0] >= 2048 && ints[3] != 1 && strs.size() > 1)
            b.friendlies[strs[1]] = ints[0];
        /* kept: a caller that keeps the bots answering reads no bag after */
        if (t == MSG_INVENTORY_SYNC) {
            b.fullest_slot = fullest_of(ints);
            b.potion_slot = slot_of_type(ints, ITEM_POTION);
        }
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

GameServer *start_server(ServerConfig &cfg, const char *what, bool paced) {
    cfg.scrypt_n = 1024;
    if (!paced) cfg.connects_per_address_burst = 0;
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

void Probe::step(Clock::time_point now) {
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

/* A type-only request (a trade's accept and confirm). */
void send_type_only(NETWORK *n, int type) {
    N_STR *w = client_msg_make_type_only(type);
    if (w && !netw_add_msg(n, w)) free_nstr(&w);
}

bool stage_up(Stage &st, int players, const char *prefix, bool paced) {
    st.data = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = st.data;
    st.srv = start_server(cfg, " (run from the project root)", paced);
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

} // namespace server_load
