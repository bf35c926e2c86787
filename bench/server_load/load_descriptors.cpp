/* --descriptors --server <vaskoro-server> [--count n] [--only held|reopen|
 * ramp|assets] [--step-seconds s]: the stand-in as a child process, four
 * tables (all of them without --only).
 *
 * held: at a descriptor limit of 1,024 (soft and hard, so its raise at
 * start finds nothing to raise) beside n connections (default 1,100) that
 * each say hello and wait without reading, first all from one address, then
 * each from an address of its own. With them held, a player already in the
 * world drops one item (answered with the count once its file is written, 0
 * when the save failed) and a newcomer creates an account and enters. Per
 * case: the drop's answer and its time, the newcomer's time into the world,
 * the peers the server ended, the server's resident memory before and with
 * them, and its log lines of refused accepts and files it could not open.
 *
 * reopen: at 1,024 descriptors, one address keeps up to 1,000 connections
 * open, each saying hello, opening a new one for each the server ends; a
 * player from another address says hello and waits 5, then 15 s at its login
 * screen before it logs in. Per wait: whether the player was ended (and
 * when) or logged in (and how soon after its login was sent), the flood's
 * connections opened and ended a second, and the server's log lines of
 * room made and of the address's pace.
 *
 * ramp: at 20,000 descriptors, one address opens connections in a loop up
 * to 15,000 held, each saying hello and asking for an asset every 1.5 s;
 * halfway through --step-seconds (default 20) a player from another address
 * creates an account and enters. Every two seconds: the connections the
 * flood holds (opened and not ended), the server's resident memory; then
 * the player's time to its login's answer and into the world.
 *
 * assets: 10 peers from addresses of their own each say hello and ask for
 * paths outside the manifest as fast as the server takes them, opening a new
 * connection when one is ended, for --step-seconds; the server logs at its
 * own default level (info). The log's growth a second in bytes and lines,
 * and the connections the server ended. */
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "msg_types.h"
#include "vaskoro/n_network_open.h"

#include "../server_peers.h"
#include "load_bots.h"

namespace server_load {

namespace {

namespace fs = std::filesystem;

/* The player drops one of its fullest stack: the answer's count (0: not
 * saved, -1: no answer within 10 s) and the milliseconds it took. */
int drop_one(Bot &b, double *ms) {
    const auto asked = Clock::now();
    send(b.netw, MSG_ITEM_DROP, {b.fullest_slot, 1}, {}, {});
    std::vector<int> ints;
    while (Clock::now() - asked < std::chrono::seconds(10) && !dead(b.netw)) {
        const int t = take(b.netw, &ints);
        if (t == MSG_ITEM_DROP_ACK && ints.size() >= 2) {
            *ms = secs(asked, Clock::now()) * 1e3;
            return ints[1];
        }
        if (t == MSG_INVENTORY_SYNC && ints.size() >= 2) b.fullest_slot = fullest_of(ints);
        if (t == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *ms = -1;
    return -1;
}

/* A stand-in child on a data folder of its own, up and listening. */
struct Child {
    std::string data, log;
    int port = 0;
    pid_t pid = -1;
};

/* Stops the child and removes its data folder (its log stays). */
void child_down(Child &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        waitpid(c.pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(c.data, ec);
}

/* Starts server at the descriptor limit fd_limit, logging at log_level;
 * false (said on stderr, the child stopped) when it does not listen within
 * 30 s. */
bool child_up(Child &c, const std::string &server, const char *tag, long fd_limit, int log_level) {
    c.data = fs::temp_directory_path() / (std::string("vaskoro_fds_") + tag + "_" + std::to_string(getpid()));
    c.log = c.data + ".log";
    c.port = bench::free_port();
    c.pid = spawn_server(server, fs::absolute("assets").string(), c.data, c.port, "", fd_limit, c.log, log_level);
    if (c.pid > 0 && await_port(c.port)) return true;
    fprintf(stderr, "descriptors: the server (%s) does not start\n", tag);
    child_down(c);
    return false;
}


/* The held table (see the top of this file). */
int held_table(const std::string &server, int count) {
    Child c;
    if (!child_up(c, server, "held", 1024, 5)) return 1;
    const int port = c.port;
    const pid_t pid = c.pid;
    const std::string &log = c.log;
    Bot player;
    bool entered = start(player, port, "fds_player", true) && enter_world({&player}, std::chrono::seconds(30), true) == 0;
    /* the bag comes after the full state */
    const auto bag_by = Clock::now() + std::chrono::seconds(10);
    while (entered && player.fullest_slot < 0 && Clock::now() < bag_by) {
        advance(player);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!entered || player.fullest_slot < 0) {
        fprintf(stderr, "descriptors: the player did not enter\n");
        child_down(c);
        return 1;
    }
    const std::string hello = hello_frame();
    printf("case            peers  ended  drop_count drop_ms newcomer_ms rss_idle_mib rss_held_mib refused_lines "
           "emfile_lines\n");
    struct Case {
        const char *what;
        bool one_address;
    };
    int newcomers = 0;
    for (const Case c : {Case{"one address", true}, Case{"own addresses", false}}) {
        std::vector<int> peers;
        std::vector<int> ints;
        while (take(player.netw, &ints) != -1) {
        }
        const double rss_idle = rss_of(pid);
        for (int i = 0; i < count; i++) {
            const int fd = raw_peer(port, c.one_address ? 0 : i);
            if (fd >= 0) (void)::send(fd, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            peers.push_back(fd);
            if (i % 64 == 63) /* the player's heartbeats stay answered */
                while (take(player.netw, &ints) != -1) {
                }
        }
        /* the server takes what waits in its backlog and keeps its room */
        const auto settle_end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < settle_end) {
            while (take(player.netw, &ints) != -1) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double rss_held = rss_of(pid);
        double drop_ms = -1;
        const int dropped = drop_one(player, &drop_ms);
        Bot newcomer;
        const auto began = Clock::now();
        double newcomer_ms = -1;
        if (start(newcomer, port, "fds_new" + std::to_string(newcomers++), true) &&
            enter_world({&newcomer}, std::chrono::seconds(15), true) == 0)
            newcomer_ms = secs(began, Clock::now()) * 1e3;
        int ended = 0;
        for (int fd : peers) {
            ended += fd < 0 || raw_ended(fd);
            if (fd >= 0) close(fd);
        }
        if (newcomer.netw) netw_close(&newcomer.netw);
        printf("%-15s %5d %6d %11d %7.1f %11.1f %12.1f %12.1f %13d %12d\n", c.what, count, ended, dropped, drop_ms,
               newcomer_ms, rss_idle, rss_held, lines_with(log, "newcomers are refused"),
               lines_with(log, "Too many open files"));
        fflush(stdout);
        const auto drain_end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < drain_end) {
            while (take(player.netw, &ints) != -1) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    printf("accept errors logged: %d; server log: %s\n", lines_with(log, "accept error"), log.c_str());
    netw_close(&player.netw);
    child_down(c);
    return 0;
}

/* Peers from one loopback address, each opened with `first`
 * sent, a new one opened for each the server ends, `every` sent on each held
 * one every `every_s` seconds, on a thread of its own until stop. */
struct Flood {
    int port = 0;
    int address = 0;     /* raw_peer's k: the address they all come from */
    size_t most = 0;     /* the most held at once */
    double open_per_s = 0; /* new connections a second (0: as fast as they go) */
    std::string first, every;
    double every_s = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0}, ended{0};
    std::atomic<long> held{0}; /* open and answered by the server: what it holds */
    std::thread thread;
};

/* Reads what waits on fd: true once the server has ended it; *answered
 * turns true once anything came (the server took the connection and
 * answered its hello, which a connection refused at the accept never has). */
bool drained_end(int fd, bool *answered) {
    char b[65536];
    for (;;) {
        const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
            *answered = true;
            continue;
        }
        if (n == 0) return true;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

void flood_run(Flood &f) {
    struct Slot {
        int fd = -1;
        bool answered = false;
    };
    std::vector<Slot> slots;
    auto next_every = Clock::now();
    const auto began = Clock::now();
    while (!f.stop.load()) {
        const auto now = Clock::now();
        const bool every_due = !f.every.empty() && now >= next_every;
        if (every_due) next_every = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(f.every_s));
        long held = 0;
        for (Slot &sl : slots) {
            if (sl.fd >= 0 && drained_end(sl.fd, &sl.answered)) {
                close(sl.fd);
                sl = Slot{};
                f.ended++;
            }
            if (sl.fd >= 0 && every_due) (void)::send(sl.fd, f.every.data(), f.every.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            held += sl.fd >= 0 && sl.answered;
        }
        /* slots ended are opened again, and new ones up to the most */
        const long may_open = f.open_per_s > 0 ? (long)(secs(began, now) * f.open_per_s) - f.opened.load() : 1L << 30;
        long opening = 0;
        for (size_t i = 0; i < f.most && opening < may_open && opening < 256; i++) {
            if (i == slots.size()) slots.emplace_back();
            if (slots[i].fd >= 0) continue;
            const int fd = raw_peer(f.port, f.address);
            opening++;
            f.opened++;
            if (fd < 0) {
                f.ended++;
                continue;
            }
            (void)::send(fd, f.first.data(), f.first.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            slots[i].fd = fd;
        }
        f.held = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const Slot &sl : slots)
        if (sl.fd >= 0) close(sl.fd);
}

/* A player that says hello and nothing more, over the library's engine;
 * false when it cannot connect. */
bool hello_only(Bot &b, int port) {
    const std::string p = std::to_string(port);
    if (!netw_connect(&b.netw, (char *)"127.0.0.1", (char *)p.c_str(), NETW_IP_V4)) return false;
    if (!netw_start_thr_engine(b.netw)) return false;
    send(b.netw, MSG_HELLO, {79, 0}, {}, {});
    return true;
}

/* Reads what came for b until a message of type or its end, or limit;
 * the seconds it took, -1 when it ended or nothing came. */
double wait_type(Bot &b, int type, std::chrono::seconds limit) {
    const auto began = Clock::now();
    std::vector<int> ints;
    while (Clock::now() - began < limit && !dead(b.netw)) {
        const int t = take(b.netw, &ints);
        if (t == type) return secs(began, Clock::now());
        if (t == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

/* The reopen table (see the top of this file). */
int reopen_table(const std::string &server) {
    Child c;
    if (!child_up(c, server, "reopen", 1024, 5)) return 1;
    {
        Bot maker;
        if (!start(maker, c.port, "fds_patient", true) || enter_world({&maker}, std::chrono::seconds(30), false)) {
            fprintf(stderr, "descriptors: the patient's account was not made\n");
            child_down(c);
            return 1;
        }
        netw_close(&maker.netw);
    }
    printf("\none address reopening up to 1,000 connections at 1,024 descriptors, a player from another address "
           "waiting at its login screen\n");
    printf("wait_s  player                 login_ms  flood_opened_per_s flood_ended_per_s room_lines pace_lines\n");
    for (const int wait_s : {5, 15}) {
        Flood f;
        f.port = c.port;
        f.address = 4000 + wait_s;
        f.most = 1000;
        f.first = hello_frame();
        f.thread = std::thread(flood_run, std::ref(f));
        /* the flood runs on before the player comes */
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long opened0 = f.opened.load(), ended0 = f.ended.load();
        const auto began = Clock::now();
        Bot player;
        char verdict[64] = "cannot connect";
        double login_ms = -1;
        if (hello_only(player, c.port)) {
            const auto login_at = began + std::chrono::seconds(wait_s);
            std::vector<int> ints;
            while (Clock::now() < login_at && !dead(player.netw)) {
                while (take(player.netw, &ints) != -1) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (dead(player.netw)) {
                snprintf(verdict, sizeof verdict, "ended after %.2f s", secs(began, Clock::now()));
            } else {
                send(player.netw, MSG_LOGIN, {}, {"fds_patient", "load-fds_patient"}, {});
                const double took = wait_type(player, MSG_LOGIN_ACK, std::chrono::seconds(15));
                snprintf(verdict, sizeof verdict, took < 0 ? "no answer in 15 s" : "in");
                login_ms = took < 0 ? -1 : took * 1e3;
            }
        }
        const double span = secs(began, Clock::now());
        const double opened_s = (double)(f.opened.load() - opened0) / span;
        const double ended_s = (double)(f.ended.load() - ended0) / span;
        f.stop = true;
        f.thread.join();
        if (player.netw) netw_close(&player.netw);
        printf("%6d  %-22s %8.1f %19.0f %17.0f %10d %10d\n", wait_s, verdict, login_ms, opened_s, ended_s,
               lines_with(c.log, "ended for newer ones"), lines_with(c.log, "opens connections faster than"));
        fflush(stdout);
        /* what the flood left ends before the next wait */
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    printf("server log: %s\n", c.log.c_str());
    child_down(c);
    return 0;
}

/* The ramp table (see the top of this file). */
int ramp_table(const std::string &server, double seconds) {
    Child c;
    if (!child_up(c, server, "ramp", 20000, 5)) return 1;
    printf("\none address opening connections in a loop at 20,000 descriptors, each asking for an asset every 1.5 s\n");
    printf("second  opened  held   server_rss_mib\n");
    Flood f;
    f.port = c.port;
    f.address = 4100;
    f.most = 15000;
    f.open_per_s = 2500;
    f.first = hello_frame();
    f.every = asset_request_frame("maps/world_valdor/map.json");
    f.every_s = 1.5;
    const double rss0 = rss_of(c.pid);
    const auto began = Clock::now();
    f.thread = std::thread(flood_run, std::ref(f));
    Bot player;
    bool player_started = false;
    double login_ms = -1, world_ms = -1;
    Clock::time_point player_began{};
    auto next_row = began;
    double rss_peak = rss0;
    while (secs(began, Clock::now()) < seconds) {
        const auto now = Clock::now();
        rss_peak = std::max(rss_peak, rss_of(c.pid));
        if (now >= next_row) {
            next_row += std::chrono::seconds(2);
            printf("%6.0f %7ld %6ld %14.1f\n", secs(began, now), f.opened.load(), f.held.load(), rss_of(c.pid));
            fflush(stdout);
        }
        if (!player_started && secs(began, now) >= seconds / 2) {
            player_started = true;
            player_began = now;
            if (!start(player, c.port, "fds_ramp", true)) player.failed = true;
        }
        if (player_started && !player.failed && !player.in_world) {
            const bool before = player.eid >= 0;
            advance(player);
            if (!before && player.eid >= 0) login_ms = secs(player_began, Clock::now()) * 1e3;
            if (player.in_world) world_ms = secs(player_began, Clock::now()) * 1e3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f.stop = true;
    f.thread.join();
    printf("rss at start %.1f MiB, at its peak %.1f MiB; the player's login answered in %.1f ms, in the world in %.1f ms "
           "(-1: not within the run)\n",
           rss0, rss_peak, login_ms, world_ms);
    if (player.netw) netw_close(&player.netw);
    printf("server log: %s\n", c.log.c_str());
    child_down(c);
    return 0;
}

/* The assets table (see the top of this file). */
int assets_table(const std::string &server, double seconds) {
    Child c;
    if (!child_up(c, server, "assets", 4096, 6)) return 1;
    std::string unknown;
    while (unknown.size() < 64 * 1024) unknown += asset_request_frame("no/such/file.json");
    const std::string hello = hello_frame();
    std::atomic<bool> stop{false};
    std::atomic<long> ended{0};
    std::thread peers([&] {
        std::vector<int> fds(10, -1);
        while (!stop.load()) {
            for (int k = 0; k < (int)fds.size(); k++) {
                int &fd = fds[k];
                if (fd >= 0 && raw_ended(fd)) {
                    close(fd);
                    fd = -1;
                    ended++;
                }
                if (fd < 0) {
                    fd = raw_peer(c.port, 4200 + k);
                    if (fd >= 0) (void)::send(fd, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                }
                if (fd >= 0)
                    while (::send(fd, unknown.data(), unknown.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    });
    /* the first second is the start's; growth is counted after it */
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::error_code ec;
    const auto size0 = fs::file_size(c.log, ec);
    const int lines0 = lines_with(c.log, "");
    const long ended0 = ended.load();
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double span = secs(began, Clock::now());
    const auto size1 = fs::file_size(c.log, ec);
    const int lines1 = lines_with(c.log, "");
    const long ended1 = ended.load();
    stop = true;
    peers.join();
    printf("\n10 peers asking for paths outside the manifest, %.0f s, log at info\n", span);
    printf("log_kib_per_s log_lines_per_s connections_ended_per_s\n");
    printf("%13.1f %15.0f %22.1f\n", (double)(size1 - size0) / 1024.0 / span, (double)(lines1 - lines0) / span,
           (double)(ended1 - ended0) / span);
    printf("server log: %s\n", c.log.c_str());
    child_down(c);
    return 0;
}

} // namespace

int descriptors_main(int argc, char **argv) {
    std::string server, only;
    int count = 1100;
    double step_seconds = 20;
    for (int i = 1; i + 1 < argc; i++) {
        if (!strcmp(argv[i], "--server")) server = argv[++i];
        else if (!strcmp(argv[i], "--count")) count = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--only")) only = argv[++i];
        else if (!strcmp(argv[i], "--step-seconds")) step_seconds = std::clamp(atof(argv[++i]), 2.0, 120.0);
    }
    if (server.empty()) {
        fprintf(stderr, "descriptors: --server <vaskoro-server> is needed\n");
        return 1;
    }
    /* the floods hold thousands of sockets of this process */
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    int failed = 0;
    if (only.empty() || only == "held") failed |= held_table(server, count);
    if (only.empty() || only == "reopen") failed |= reopen_table(server);
    if (only.empty() || only == "ramp") failed |= ramp_table(server, step_seconds);
    if (only.empty() || only == "assets") failed |= assets_table(server, step_seconds);
    return failed;
}

} // namespace server_load
