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
// 2,000 silent connections, 500 trickling a frame, 8 and 1,000 raw peers
// flooding hellos without reading, 500 asking the clock as fast as they can
// after one hello (reading, and not), a player flooding clock requests, the
// floods together, then all at once, each peer from a loopback address of
// its own and each flooder ended connecting again, the peers driven by four
// threads of their own (the probe's thread times only the server), and
// --step-seconds each: the
// probe's answers, the tick p99, a newcomer's time into the world, the
// hostile peers the server ended and the process's memory growth (at the
// end and at its peak). With --stop, 32 players each drop one
// potion, then the stand-in is stopped 0 to 1,000 ms later: every potion is
// counted over the account files and the ground's before and after, so
// a stop that loses what was in flight shows it. With --crash --server
// <vaskoro-server> [--shim <fsync_delay_shim.so>] [--trade-full] [--gifts] [--term], see
// server_load/load_crash.cpp. With --descriptors --server <vaskoro-server>
// [--count n] [--only held|reopen|ramp|assets], see
// server_load/load_descriptors.cpp. With --flood --server <vaskoro-server>
// [--step-seconds n], see server_load/load_flood.cpp: logged-in players
// flooding global chat and walks beside a bystander and readers; with
// --statflood in its place, players sending stat requests that spend
// nothing, their answers and the server log's growth beside it. With
// --logins --server <vaskoro-server> [--only
// owner|names|screens|school|shared|many], see server_load/load_logins.cpp:
// the owner of a guessed account logging in from a new address and from
// home after a restart, another player's login beside guesses over 150
// names, 40 clients at their login screens behind one address, a school of
// 40 mistyping behind one address, a home player beside a guesser there,
// an owner beside guessers at 3, 6 and 20 addresses.
// --guess --server <vaskoro-server> [--step-seconds n], see
// server_load/load_guess.cpp: connections guessing one account's password
// beside a player logging in to another. With --clicks --server
// <vaskoro-server> [--step-seconds n], see server_load/load_clicks.cpp: a
// player clicking the ground to walk at 6, 10 and 15 a second, and 40 stat
// points confirmed at once. The swings column
// counts the attacks the server resolved; the path columns time each path request of up
// to 16 tiles the server made in the step (NPC chases and walks home, walks
// into reach): their count, p50, p99 and the slowest, in microseconds, and
// how many found no path, then the searches' own CPU time (thread clock)
// p50, p99 and the most: the wall time less it is the wait for a busy CPU.
// A timed tool run, not run by CI.
// The modes other than the walking steps live in server_load/, one file
// each, with the bots and the probe they share.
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

#include <unistd.h>

#include "msg_types.h"
#include "server_load/load_bots.h"

using namespace server_load;

int main(int argc, char **argv) {
    int max = 256;
    double step_seconds = 10;
    bool fight = false, spam = false, pace = false, trades = false, hostile = false, stop = false;
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--crash")) return crash_main(argc, argv);
        else if (!strcmp(argv[i], "--descriptors")) return descriptors_main(argc, argv);
        else if (!strcmp(argv[i], "--flood") || !strcmp(argv[i], "--statflood")) return flood_main(argc, argv);
        else if (!strcmp(argv[i], "--guess")) return guess_main(argc, argv);
        else if (!strcmp(argv[i], "--logins")) return logins_main(argc, argv);
        else if (!strcmp(argv[i], "--clicks")) return clicks_main(argc, argv);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--fight")) fight = true;
        else if (!strcmp(argv[i], "--spam")) spam = true;
        else if (!strcmp(argv[i], "--pace")) pace = true;
        else if (!strcmp(argv[i], "--trades")) trades = true;
        else if (!strcmp(argv[i], "--hostile")) hostile = true;
        else if (!strcmp(argv[i], "--stop")) stop = true;
        else if (i + 1 < argc && !strcmp(argv[i], "--max")) max = std::clamp(atoi(argv[++i]), 16, 1024);
        else if (i + 1 < argc && !strcmp(argv[i], "--step-seconds")) step_seconds = std::clamp(atof(argv[++i]), 1.0, 60.0);
    }
    if (fight) return fight_main(step_seconds);
    if (spam) return spam_main(step_seconds);
    if (pace) return pace_main(step_seconds);
    if (trades) return trades_main(step_seconds);
    if (hostile) return hostile_main(step_seconds);
    if (stop) return stop_main();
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
