/* --descriptors --server <vaskoro-server> [--count n]: the stand-in as a
 * child process at a descriptor limit of 1,024 (soft and hard, so its raise
 * at start finds nothing to raise) beside n connections (default 1,100) that
 * each say hello and wait without reading, first all from one address, then
 * each from an address of its own. With them held, a player already in the
 * world drops one item (answered with the count once its file is written, 0
 * when the save failed) and a newcomer creates an account and enters. Per
 * case: the drop's answer and its time, the newcomer's time into the world,
 * the peers the server ended, the server's resident memory before and with
 * them, and its log lines of refused accepts and files it could not open. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "msg_types.h"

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

} // namespace

int descriptors_main(int argc, char **argv) {
    std::string server;
    int count = 1100;
    for (int i = 1; i + 1 < argc; i++) {
        if (!strcmp(argv[i], "--server")) server = argv[++i];
        else if (!strcmp(argv[i], "--count")) count = std::max(1, atoi(argv[++i]));
    }
    if (server.empty()) {
        fprintf(stderr, "descriptors: --server <vaskoro-server> is needed\n");
        return 1;
    }
    const std::string assets = fs::absolute("assets").string();
    const std::string data = fs::temp_directory_path() / ("vaskoro_fds_" + std::to_string(getpid()));
    const std::string log = data + ".log";
    const int port = 20000 + (int)(getpid() % 20000);
    const pid_t pid = spawn_server(server, assets, data, port, "", 1024, log, 5);
    await_port(port);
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
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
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
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
    return 0;
}

} // namespace server_load
