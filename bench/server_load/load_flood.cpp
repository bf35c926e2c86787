/* --flood --server <vaskoro-server> [--step-seconds n]: the stand-in as a
 * child process beside players who, logged in from loopback addresses of
 * their own, flood what reaches everyone: 5 and then 20 sending 200-byte
 * global chat lines, and 20 walking to two far tiles in turn, each as fast
 * as the server takes it and logging in again whenever it is ended. Beside
 * them a bystander asks the clock every 100 ms and four readers stand in
 * the world reading all that comes, as a client does. Per case, n seconds
 * each (default 15): the bystander's answer p50, p95 and max against the
 * case without flooders, the bystanders the server ended ("answers not
 * read") and the first end, the chat log's growth a second, the server's
 * resident memory before and at its peak, the flooders' ends and the lines
 * its log wrote of them, and how many of those ends came with the reason
 * (read, as a client does, until the connection's reader has ended). The
 * flooders run on four threads, the readers on one, each as the process it
 * would be; the bystander's thread only asks and reads its own. With
 * --statflood in its place, the cases are 2 and then 5 players sending a
 * stat request for a stat that does not exist (99), each holding a point,
 * as fast as the server takes them: beside the same figures, the stat
 * answers the flooders got and the server's own log growth a second. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chat_rules.h"
#include "map_load.h"
#include "msg_types.h"

#include "load_bots.h"

namespace server_load {

namespace {

namespace fs = std::filesystem;

constexpr int kFlooders = 20;
constexpr int kReaders = 4;
constexpr int kFloodThreads = 4;
/* a flooder's requests waiting in its own queue before it adds more: as
 * fast as the server takes them, the rest waiting here */
constexpr size_t kFloodQueued = 1000;
constexpr int kFloodBatch = 200;

enum FloodKind { FLOOD_NONE, FLOOD_CHAT, FLOOD_WALK, FLOOD_STAT };

struct FloodCase {
    const char *what;
    int flooders;
    int kind;
};

/* Bytes the chat logs under data hold. */
long long chat_log_bytes(const std::string &data) {
    long long n = 0;
    std::error_code ec;
    for (const auto &f : fs::directory_iterator(fs::path(data) / "chatlog", ec))
        if (f.is_regular_file(ec)) n += (long long)f.file_size(ec);
    return n;
}

/* Closes the bot's connection; it keeps only its name, to log in again. */
void leave(Bot &b) {
    const std::string name = b.name;
    if (b.netw) netw_close(&b.netw);
    b = Bot();
    b.name = name;
}

/* A player kept in the world: logged in again (from its address, index k)
 * whenever the server ends it; true while it is in. */
bool keep_in(Bot &b, int port, int k) {
    if (b.netw && dead(b.netw)) leave(b);
    if (!b.netw && !start_from(b, port, b.name, false, k)) return false;
    if (!b.in_world) advance(b);
    return b.in_world && !dead(b.netw);
}

} // namespace

int flood_main(int argc, char **argv) {
    std::string server;
    double step_seconds = 15;
    if (!server_mode_args(argc, argv, "flood", &server, &step_seconds)) return 1;
    const std::string assets = fs::absolute("assets").string();
    MapMeta meta;
    if (!map_load_meta((assets + "/maps/world_valdor").c_str(), &meta)) {
        fprintf(stderr, "flood: the sample world's map does not load (run from the project root)\n");
        return 1;
    }
    const int sx = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
    const int sy = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    /* far apart on open ground, north and south of the spawn */
    const int goals[2][2] = {{sx - 8, sy + 36}, {sx - 8, sy - 32}};
    const std::string data = fs::temp_directory_path() / ("vaskoro_flood_" + std::to_string(getpid()));
    const std::string log = data + ".log";
    const int port = 20000 + (int)(getpid() % 20000);
    bool stat = false;
    for (int i = 1; i < argc; i++) stat = stat || !strcmp(argv[i], "--statflood");
    /* a stat flooder holds points all the while, as a new character does */
    const pid_t pid = spawn_server(server, assets, data, port, "", 0, log, 5, 1024, stat ? 3 : 0);
    await_port(port);

    /* every player from an address of its own: the bystander 0, the
     * readers 1.., the flooders after them */
    Bot probe_bot;
    std::vector<Bot> readers(kReaders), flooders(kFlooders);
    std::vector<Bot *> all{&probe_bot};
    probe_bot.name = "flood_probe";
    for (int i = 0; i < kReaders; i++) readers[i].name = "flood_reader" + std::to_string(i);
    for (int i = 0; i < kFlooders; i++) flooders[i].name = "flood_" + std::to_string(i);
    for (Bot &b : readers) all.push_back(&b);
    for (Bot &b : flooders) all.push_back(&b);
    for (size_t i = 0; i < all.size(); i++)
        if (!start_from(*all[i], port, all[i]->name, true, (int)i)) all[i]->failed = true;
    if (enter_world(all, std::chrono::seconds(60), true)) {
        fprintf(stderr, "flood: not every player entered the world\n");
        end_server(pid, data);
        return 1;
    }
    /* the flooders stand out of the world's way: their accounts made, they
     * log in again only for their case */
    for (Bot &b : flooders) leave(b);
    const std::string line(200, 'w');

    const std::vector<FloodCase> cases =
        stat ? std::vector<FloodCase>{{"alone", 0, FLOOD_NONE}, {"stat x2", 2, FLOOD_STAT}, {"stat x5", 5, FLOOD_STAT}}
             : std::vector<FloodCase>{{"alone", 0, FLOOD_NONE},
                                      {"chat x5", 5, FLOOD_CHAT},
                                      {"chat x20", 20, FLOOD_CHAT},
                                      {"walk x20", 20, FLOOD_WALK}};
    printf("case      answer_p50_ms answer_p95_ms answer_max_ms bystanders_ended first_end_s chat_log_kib_s rss_mib "
           "rss_peak_mib flooder_ends told_why pace_lines stat_answers server_log_kib_s\n");
    for (const FloodCase &c : cases) {
        /* the bystanders all in the world, whatever the last case did */
        std::vector<Bot *> bystanders{&probe_bot};
        for (Bot &b : readers) bystanders.push_back(&b);
        for (size_t i = 0; i < bystanders.size(); i++)
            while (!keep_in(*bystanders[i], port, (int)i)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double rss0 = rss_of(pid);
        const long long log0 = chat_log_bytes(data);
        const int pace_lines0 = lines_with(log, "past the account's pace");
        std::error_code log_ec;
        const long long server_log0 = (long long)fs::file_size(log, log_ec);
        std::atomic<long> stat_answers{0};
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        std::atomic<bool> stop{false};
        std::atomic<int> flooder_ends{0}, flooders_told{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kFloodThreads && c.flooders; t++)
            threads.emplace_back([&, t] {
                std::vector<int> ints;
                std::vector<bool> was_in(c.flooders, false);
                long sent = 0;
                auto take_all = [&](Bot &f) {
                    for (int type; f.netw && (type = take(f.netw, &ints)) != -1;) {
                        stat_answers += type == MSG_STAT_ASSIGN_ACK;
                        flooders_told += type == MSG_LOGIN_REJECT;
                    }
                };
                while (!stop.load()) {
                    for (int i = t; i < c.flooders; i += kFloodThreads) {
                        Bot &f = flooders[i];
                        if (was_in[i] && (!f.netw || dead(f.netw))) {
                            flooder_ends++;
                            /* what came before the end, as a client reads it
                             * before it drops the connection: the reason
                             * among it */
                            const auto gave_up = Clock::now() + std::chrono::seconds(2);
                            while (f.netw && !f.netw->recv_thread_ended.load() && Clock::now() < gave_up)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            take_all(f);
                        }
                        was_in[i] = keep_in(f, port, 1 + kReaders + i);
                        if (!was_in[i]) continue;
                        take_all(f);
                        size_t to_send = 0, to_read = 0;
                        if (!netw_get_queue_status(f.netw, &to_send, &to_read) || to_send >= kFloodQueued) continue;
                        for (int k = 0; k < kFloodBatch; k++, sent++) {
                            if (c.kind == FLOOD_CHAT) send(f.netw, MSG_CHAT_SEND, {CHAT_GLOBAL}, {line, ""}, {});
                            else if (c.kind == FLOOD_STAT) send(f.netw, MSG_STAT_ASSIGN, {99}, {}, {});
                            else send(f.netw, MSG_MOVE_TO, {goals[sent % 2][0], goals[sent % 2][1]}, {}, {});
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        /* the readers read all that comes, as a client's loop does */
        std::atomic<int> ended{0};
        std::atomic<double> first_end{-1.0};
        auto mark_end = [&] {
            double none = -1.0;
            first_end.compare_exchange_strong(none, secs(begin, Clock::now()));
            ended++;
        };
        std::thread reading([&] {
            std::vector<int> ints;
            std::vector<bool> gone(kReaders, false);
            while (!stop.load()) {
                for (int i = 0; i < kReaders; i++) {
                    if (gone[i]) continue;
                    if (dead(readers[i].netw)) {
                        gone[i] = true;
                        mark_end();
                        continue;
                    }
                    while (take(readers[i].netw, &ints) != -1) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Probe probe;
        probe.bot = &probe_bot;
        bool probe_gone = false;
        double rss_peak = rss0;
        auto next_rss = begin;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (now >= next_rss) {
                rss_peak = std::max(rss_peak, rss_of(pid));
                next_rss = now + std::chrono::milliseconds(100);
            }
            if (!probe_gone && dead(probe_bot.netw)) {
                probe_gone = true;
                mark_end();
            }
            if (!probe_gone) probe.step(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double took = secs(begin, Clock::now());
        const long long grown = chat_log_bytes(data) - log0;
        const long long server_log_grown = (long long)fs::file_size(log, log_ec) - server_log0;
        stop = true;
        for (std::thread &t : threads) t.join();
        reading.join();
        const ProbeFigures f = probe_figures(nullptr, probe.answers);
        printf("%-9s %13.1f %13.1f %13.1f %14d/%d %11.1f %14.1f %7.1f %12.1f %12d %8d %10d %12ld %16.1f\n", c.what,
               f.p50 * 1e3, f.p95 * 1e3, f.max * 1e3, ended.load(), kReaders + 1, first_end.load(),
               (double)grown / 1024.0 / took, rss0, rss_peak, flooder_ends.load(), flooders_told.load(),
               lines_with(log, "past the account's pace") - pace_lines0, stat_answers.load(),
               (double)server_log_grown / 1024.0 / took);
        fflush(stdout);
        for (int i = 0; i < c.flooders; i++) leave(flooders[i]);
        /* what the case left drains before the next row */
        const auto drain_end = Clock::now() + std::chrono::seconds(3);
        std::vector<int> ints;
        while (Clock::now() < drain_end) {
            for (Bot *b : bystanders)
                if (b->netw && !dead(b->netw))
                    while (take(b->netw, &ints) != -1) {
                    }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    printf("server log: %s\n", log.c_str());
    for (Bot *b : all)
        if (b->netw) netw_close(&b->netw);
    end_server(pid, data);
    return 0;
}

} // namespace server_load
