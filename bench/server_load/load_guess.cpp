/* --guess --server <vaskoro-server> [--step-seconds n]: the stand-in as a
 * child process, at its own key-derivation cost, beside connections that
 * guess one account's password, each from a loopback address of its own,
 * each sending its next wrong guess as soon as the last one is answered
 * (and connecting again whenever it is ended): none, 8 and then 32 of
 * them. Beside them a player of another account connects, logs in and
 * leaves every 500 ms from an address of its own. Per case, n seconds each
 * (default 15): the key derivations a second the guesses cost (the log's
 * refusals of the guessed account: each is a password checked), the
 * guesses answered a second and those refused unchecked, the player's time
 * from its connect to its login's answer (p50, p95, max) against the case
 * without guessers, the player's logins refused, and the server's resident
 * memory. */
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

#include "msg_types.h"

#include "load_bots.h"

namespace server_load {

namespace {

namespace fs = std::filesystem;

constexpr const char *kVictim = "guess_victim";
constexpr const char *kPlayer = "guess_player";
constexpr int kGuessThreads = 4;
constexpr double kPlayerEverySeconds = 0.5;
/* The stand-in's own scrypt cost: the derivations a guess costs are what
 * is measured */
constexpr long kKdfCost = 16384;

struct Guesser {
    Bot bot;
    bool guessing = false; /* a guess of its own is out */
    bool greeting = false; /* the first login, naming nobody, is out */
};

/* Closes the bot's connection. */
void drop(Bot &b) {
    if (b.netw) netw_close(&b.netw);
    b = Bot();
}

/* One step of a guesser from address k: connected again when ended, the
 * next wrong guess sent once the last is answered. Counts the answers. */
void guess_step(Guesser &g, int port, int k, std::atomic<long> *answered) {
    if (g.bot.netw && dead(g.bot.netw)) drop(g.bot);
    if (!g.bot.netw) {
        /* its first login names nobody (no derivation): the guesses follow
         * it, one at a time */
        if (!start_from(g.bot, port, "guess_nobody_" + std::to_string(k), false, k)) return;
        g.guessing = g.greeting = true;
    }
    std::vector<int> ints;
    int t;
    while ((t = take(g.bot.netw, &ints)) != -1) {
        if (t != MSG_LOGIN_REJECT) continue;
        if (!g.greeting) (*answered)++;
        g.guessing = g.greeting = false;
    }
    if (!g.guessing) {
        send(g.bot.netw, MSG_LOGIN, {}, {kVictim, "not-the-password"}, {});
        g.guessing = true;
    }
}

/* The player's login from address k: connect to its answer, in seconds;
 * -1 when refused, -2 when no answer came in 30 s. */
double player_login(int port, int k) {
    Bot b;
    const auto t0 = Clock::now();
    if (!start_from(b, port, kPlayer, false, k)) return -2;
    double took = -2;
    std::vector<int> ints;
    while (secs(t0, Clock::now()) < 30 && !dead(b.netw)) {
        const int t = take(b.netw, &ints);
        if (t == MSG_LOGIN_ACK || t == MSG_LOGIN_REJECT) {
            took = t == MSG_LOGIN_ACK ? secs(t0, Clock::now()) : -1;
            break;
        }
        if (t == -1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    send(b.netw, MSG_DISCONNECT, {}, {}, {});
    drop(b);
    return took;
}

} // namespace

int guess_main(int argc, char **argv) {
    std::string server;
    double step_seconds = 15;
    if (!server_mode_args(argc, argv, "guess", &server, &step_seconds)) return 1;
    const std::string assets = fs::absolute("assets").string();
    const std::string data = fs::temp_directory_path() / ("vaskoro_guess_" + std::to_string(getpid()));
    const std::string log = data + ".log";
    const int port = 20000 + (int)(getpid() % 20000);
    const pid_t pid = spawn_server(server, assets, data, port, "", 0, log, 5, kKdfCost);
    if (!await_port(port)) {
        fprintf(stderr, "guess: the stand-in never listened\n");
        end_server(pid, data);
        return 1;
    }
    /* both accounts made (and rolled on their first login), from
     * addresses of their own: 0 the victim, 1 the player */
    Bot made[2];
    if (!start_from(made[0], port, kVictim, true, 0) || !start_from(made[1], port, kPlayer, true, 1) ||
        enter_world({&made[0], &made[1]}, std::chrono::seconds(60), false)) {
        fprintf(stderr, "guess: the accounts were not made\n");
        end_server(pid, data);
        return 1;
    }
    drop(made[0]);
    drop(made[1]);

    const int cases[] = {0, 8, 32};
    const std::string refused_victim = std::string("login refused for account '") + kVictim + "'";
    printf("guessers derivations_s answered_s unchecked_s login_p50_ms login_p95_ms login_max_ms logins_refused "
           "rss_mib\n");
    for (const int guessers : cases) {
        std::vector<Guesser> gs(guessers);
        const int derived0 = lines_with(log, refused_victim.c_str());
        std::atomic<long> answered{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kGuessThreads && guessers; t++)
            threads.emplace_back([&, t] {
                while (!stop.load()) {
                    for (int i = t; i < guessers; i += kGuessThreads) guess_step(gs[i], port, 2 + i, &answered);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        std::vector<double> logins;
        int refused = 0;
        double rss = 0;
        while (Clock::now() < end) {
            const auto at = Clock::now();
            const double took = player_login(port, 1);
            if (took >= 0) logins.push_back(took);
            else refused++;
            rss = std::max(rss, rss_of(pid));
            std::this_thread::sleep_until(at + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(kPlayerEverySeconds)));
        }
        const double took = secs(begin, Clock::now());
        stop = true;
        for (std::thread &t : threads) t.join();
        for (Guesser &g : gs) drop(g.bot);
        /* the log's lines of the last answers land after them */
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int derived = lines_with(log, refused_victim.c_str()) - derived0;
        printf("%8d %14.1f %10.1f %11.1f %12.1f %12.1f %12.1f %14d %7.1f\n", guessers, derived / took,
               answered.load() / took, std::max(0L, answered.load() - derived) / took, pct(logins, 0.5) * 1e3,
               pct(logins, 0.95) * 1e3, logins.empty() ? 0.0 : *std::max_element(logins.begin(), logins.end()) * 1e3,
               refused, rss);
        fflush(stdout);
    }
    printf("server log: %s\n", log.c_str());
    end_server(pid, data);
    return 0;
}

} // namespace server_load
