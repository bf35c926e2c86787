/* --logins --server <vaskoro-server> [--only owner|names|screens]: the
 * stand-in as a child process, at its own key-derivation cost, and what
 * its login pace leaves people:
 * - owner: one guesser with 4 connections at one address sends wrong
 *   passwords for an account as fast as they are answered (connecting
 *   again whenever ended); its owner tries its right password 8 times, 5 s
 *   apart, each from a new address, then the stand-in restarts on the same
 *   data and the owner tries 8 times from home (where it logged in
 *   before), the guesser going on: how many got in within 10 s, and how
 *   long each took;
 * - names: 48 connections, each from an address of its own, guess 150
 *   accounts' passwords in turn; beside them another player logs in and
 *   leaves every 500 ms from an address of its own: its login time (p50,
 *   p95, max) against 10 s without guessers, its logins refused, and the
 *   guesses answered a second, derived (a wrong password) and refused
 *   unchecked;
 * - screens: 40 clients behind one address at their login screens for
 *   10 s, silent (as a client that says nothing while its player types)
 *   and saying every 5 s that they wait (a clock request, as the client
 *   does once its download is done), then all logging in: how many kept
 *   their connections and how many got in.
 * Loopback only; every step bounded in time. */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

constexpr long kKdfCost = 16384; /* the stand-in's own: derivations are what is measured */
constexpr const char *kWrong = "not-the-password";
constexpr const char *kDerived = "server.login.bad_credentials";
constexpr const char *kUnchecked = "server.login.too_many_tries";

/* A stand-in process on its data and port. */
struct Stand {
    std::string server, assets, data, log;
    int port = 0;
    pid_t pid = -1;
    /* Starts it (again, on the same data); false when it never listens. */
    bool up() {
        pid = spawn_server(server, assets, data, port, "", 0, log, 5, kKdfCost);
        return await_port(port);
    }
    /* Stops it, its data kept. */
    void down() {
        if (pid > 0) end_server(pid, "");
        pid = -1;
    }
};

void drop(Bot &b) {
    if (b.netw) netw_close(&b.netw);
    b = Bot();
}

/* The answer to a login on b within seconds: ACK 1, refused 0 (its reason
 * into *why), none -1 (ended or silent). */
int answer(Bot &b, double seconds, std::string *why = nullptr) {
    const auto t0 = Clock::now();
    std::vector<int> ints;
    std::vector<std::string> strs;
    while (secs(t0, Clock::now()) < seconds && !dead(b.netw)) {
        const int t = take(b.netw, &ints, nullptr, nullptr, &strs);
        if (t == MSG_LOGIN_ACK) return 1;
        if (t == MSG_LOGIN_REJECT) {
            if (why) *why = strs.empty() ? "" : strs[0];
            return 0;
        }
        if (t == -1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

/* Accounts made at once, each from an address of its own from k0 on;
 * false when one was not made. */
bool make_accounts(int port, const std::vector<std::string> &names, int k0) {
    std::vector<Bot> bots(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!start_from(bots[i], port, names[i], true, k0 + (int)i)) return false;
    size_t made = 0;
    std::vector<bool> done(names.size(), false);
    const auto t0 = Clock::now();
    std::vector<int> ints;
    while (made < names.size() && secs(t0, Clock::now()) < 120) {
        for (size_t i = 0; i < names.size(); i++) {
            int t;
            while (!done[i] && (t = take(bots[i].netw, &ints)) != -1)
                if (t == MSG_ACCOUNT_CREATE_ACK) {
                    done[i] = true;
                    made += !ints.empty() && ints[0] == 1;
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (Bot &b : bots) drop(b);
    return made == names.size();
}

/* Guessers: each connection from its address sends its next wrong guess
 * once the last is answered, naming names in turn, and connects again
 * whenever it is ended; threads of their own until stop. Counts the
 * answers by kind. */
struct Guessing {
    std::vector<std::string> names;
    std::vector<int> addresses; /* k of each connection */
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> derived{0}, unchecked{0}, other{0};
    std::vector<std::thread> threads;

    void run(int thread_count) {
        for (int t = 0; t < thread_count; t++)
            threads.emplace_back([this, t, thread_count] {
                std::vector<Bot> bots(addresses.size());
                std::vector<bool> out(addresses.size(), false);
                size_t next = (size_t)t;
                std::vector<int> ints;
                std::vector<std::string> strs;
                while (!stop.load()) {
                    for (size_t i = (size_t)t; i < addresses.size(); i += (size_t)thread_count) {
                        Bot &b = bots[i];
                        if (b.netw && dead(b.netw)) drop(b);
                        if (!b.netw) {
                            if (!connect_from(b, port, addresses[i]) || !netw_start_thr_engine(b.netw)) {
                                drop(b);
                                continue;
                            }
                            send(b.netw, MSG_HELLO, {79, 0}, {}, {});
                            out[i] = false;
                        }
                        int type;
                        while ((type = take(b.netw, &ints, nullptr, nullptr, &strs)) != -1) {
                            if (type != MSG_LOGIN_REJECT) continue;
                            const std::string why = strs.empty() ? "" : strs[0];
                            (why == kDerived ? derived : why == kUnchecked ? unchecked : other)++;
                            out[i] = false;
                        }
                        if (!out[i]) {
                            send(b.netw, MSG_LOGIN, {}, {names[next++ % names.size()], kWrong}, {});
                            out[i] = true;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                for (Bot &b : bots) drop(b);
            });
    }
    void end() {
        stop = true;
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

/* One login of name with its right password from k: seconds to its
 * answer when let in, -1 when refused, -2 when no answer in 10 s. */
double login_once(int port, const std::string &name, int k, std::string *why = nullptr) {
    Bot b;
    const auto t0 = Clock::now();
    if (!start_from(b, port, name, false, k)) return -2;
    const int got = answer(b, 10, why);
    const double took = secs(t0, Clock::now());
    send(b.netw, MSG_DISCONNECT, {}, {}, {});
    drop(b);
    return got == 1 ? took : got == 0 ? -1 : -2;
}

void print_tries(const char *what, const std::vector<double> &tries) {
    std::vector<double> in;
    for (double t : tries)
        if (t >= 0) in.push_back(t);
    printf("%-34s %3zu/%-3zu %10.1f %10.1f\n", what, in.size(), tries.size(), pct(in, 0.5) * 1e3,
           in.empty() ? 0.0 : *std::max_element(in.begin(), in.end()) * 1e3);
    fflush(stdout);
}

int owner_case(Stand &st) {
    const std::string owner = "owned_account";
    Bot home;
    if (!start_from(home, st.port, owner, true, 1) || enter_world({&home}, std::chrono::seconds(60), false)) {
        fprintf(stderr, "logins: the owner's account was not made\n");
        return 1;
    }
    drop(home);
    Guessing g;
    g.names = {owner};
    g.addresses = {10, 10, 10, 10};
    g.port = st.port;
    g.run(1);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    printf("%-34s %7s %10s %10s\n", "owner's right password", "in", "p50_ms", "max_ms");
    std::vector<double> tries;
    for (int i = 0; i < 8; i++) {
        const auto at = Clock::now();
        tries.push_back(login_once(st.port, owner, 20 + i));
        std::this_thread::sleep_until(at + std::chrono::seconds(5));
    }
    print_tries("from a new address, each try", tries);
    st.down();
    if (!st.up()) {
        g.end();
        fprintf(stderr, "logins: the stand-in did not start again\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    tries.clear();
    for (int i = 0; i < 8; i++) {
        const auto at = Clock::now();
        tries.push_back(login_once(st.port, owner, 1));
        std::this_thread::sleep_until(at + std::chrono::seconds(5));
    }
    print_tries("from home after a restart", tries);
    g.end();
    printf("guesses answered: %ld derived, %ld refused unchecked\n", g.derived.load(), g.unchecked.load());
    return 0;
}

int names_case(Stand &st) {
    std::vector<std::string> names;
    for (int i = 0; i < 150; i++) names.push_back("public_" + std::to_string(i));
    const std::string player = "names_player";
    Bot made;
    if (!make_accounts(st.port, names, 100) || !start_from(made, st.port, player, true, 1) ||
        enter_world({&made}, std::chrono::seconds(60), false)) {
        fprintf(stderr, "logins: the accounts were not made\n");
        return 1;
    }
    drop(made);
    printf("%-10s %12s %12s %12s %8s %11s %10s %12s\n", "guessers", "login_p50_ms", "login_p95_ms", "login_max_ms",
           "refused", "answered_s", "derived_s", "unchecked_s");
    for (const int connections : {0, 48}) {
        Guessing g;
        g.names = names;
        g.port = st.port;
        for (int j = 0; j < connections; j++) g.addresses.push_back(300 + j);
        if (connections) g.run(4);
        const double seconds = connections ? 15 : 10;
        const auto begin = Clock::now();
        std::vector<double> logins;
        int refused = 0;
        while (secs(begin, Clock::now()) < seconds) {
            const auto at = Clock::now();
            const double took = login_once(st.port, player, 1);
            if (took >= 0) logins.push_back(took);
            else refused++;
            std::this_thread::sleep_until(at + std::chrono::milliseconds(500));
        }
        const double took = secs(begin, Clock::now());
        if (connections) g.end();
        const long answered = g.derived + g.unchecked + g.other;
        printf("%-10d %12.1f %12.1f %12.1f %8d %11.1f %10.1f %12.1f\n", connections, pct(logins, 0.5) * 1e3,
               pct(logins, 0.95) * 1e3,
               logins.empty() ? 0.0 : *std::max_element(logins.begin(), logins.end()) * 1e3, refused,
               answered / took, g.derived / took, g.unchecked / took);
        fflush(stdout);
    }
    return 0;
}

int screens_case(Stand &st) {
    const int clients = 40;
    std::vector<std::string> names;
    for (int i = 0; i < clients; i++) names.push_back("pupil_" + std::to_string(i));
    if (!make_accounts(st.port, names, 400)) {
        fprintf(stderr, "logins: the accounts were not made\n");
        return 1;
    }
    printf("%-28s %8s %8s %10s\n", "40 clients behind 1 address", "kept", "in", "in_p50_ms");
    int k = 5;
    for (const bool saying : {false, true}) {
        k++; /* an address of its own, so the first run's pace is not the second's */
        std::vector<Bot> bots(clients);
        for (Bot &b : bots)
            if (connect_from(b, st.port, k) && netw_start_thr_engine(b.netw)) send(b.netw, MSG_HELLO, {79, 0}, {}, {});
        const auto begin = Clock::now();
        auto next_say = begin;
        std::vector<int> ints;
        while (secs(begin, Clock::now()) < 10) {
            for (Bot &b : bots)
                if (b.netw)
                    while (take(b.netw, &ints) != -1) {
                    }
            if (saying && Clock::now() >= next_say) {
                for (Bot &b : bots)
                    if (b.netw && !dead(b.netw)) send(b.netw, MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
                next_say += std::chrono::seconds(5);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int kept = 0;
        for (Bot &b : bots) kept += b.netw && !dead(b.netw);
        const auto t0 = Clock::now();
        for (int i = 0; i < clients; i++)
            if (bots[i].netw && !dead(bots[i].netw)) send(bots[i].netw, MSG_LOGIN, {}, {names[i], "load-" + names[i]}, {});
        std::vector<double> in;
        for (Bot &b : bots)
            if (b.netw && answer(b, 30) == 1) in.push_back(secs(t0, Clock::now()));
        printf("%-28s %5d/%-2d %5zu/%-2d %10.1f\n", saying ? "saying they wait" : "silent", kept, clients, in.size(),
               clients, pct(in, 0.5) * 1e3);
        fflush(stdout);
        for (Bot &b : bots) drop(b);
    }
    return 0;
}

/* A wrong password for name from k on a new connection: 0 when told it was
 * wrong (or refused), -1 without an answer in seconds. */
int typo_once(int port, const std::string &name, int k, double seconds) {
    Bot b;
    if (!connect_from(b, port, k) || !netw_start_thr_engine(b.netw)) {
        drop(b);
        return -1;
    }
    send(b.netw, MSG_HELLO, {79, 0}, {}, {});
    send(b.netw, MSG_LOGIN, {}, {name, kWrong}, {});
    const int got = answer(b, seconds);
    drop(b);
    return got;
}

int school_case(Stand &st) {
    const int pupils = 40;
    std::vector<std::string> names;
    for (int i = 0; i < pupils; i++) names.push_back("school_" + std::to_string(i));
    if (!make_accounts(st.port, names, 500)) {
        fprintf(stderr, "logins: the accounts were not made\n");
        return 1;
    }
    printf("%-34s %7s %10s %10s\n", "40 behind 1 address, a typo each", "in", "p50_ms", "max_ms");
    std::vector<double> tries;
    int refused_right = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < pupils; i++) {
        const auto at = begin + std::chrono::milliseconds(1500 * i);
        std::this_thread::sleep_until(at);
        typo_once(st.port, names[i], 7, 10);
        std::string why;
        tries.push_back(login_once(st.port, names[i], 7, &why));
        refused_right += tries.back() == -1;
    }
    print_tries("the right password after a typo", tries);
    printf("right passwords refused: %d\n", refused_right);
    return 0;
}

int shared_case(Stand &st) {
    std::vector<std::string> guessed;
    for (int i = 0; i < 4; i++) guessed.push_back("known_" + std::to_string(i));
    const std::string resident = "resident";
    Bot home;
    if (!make_accounts(st.port, guessed, 600) || !start_from(home, st.port, resident, true, 8) ||
        enter_world({&home}, std::chrono::seconds(60), false)) {
        fprintf(stderr, "logins: the accounts were not made\n");
        return 1;
    }
    drop(home);
    Guessing g;
    g.names = guessed;
    g.addresses = {8, 8, 8, 8};
    g.port = st.port;
    g.run(1);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    printf("%-34s %7s %10s %10s\n", "home player beside a guesser there", "in", "p50_ms", "max_ms");
    std::vector<double> tries;
    for (int i = 0; i < 8; i++) {
        const auto at = Clock::now();
        tries.push_back(login_once(st.port, resident, 8));
        std::this_thread::sleep_until(at + std::chrono::seconds(5));
    }
    print_tries("from home, each try", tries);
    g.end();
    printf("guesses answered: %ld derived, %ld refused unchecked\n", g.derived.load(), g.unchecked.load());
    return 0;
}

int many_case(Stand &st) {
    printf("%-34s %7s %10s %10s\n", "owner beside guessers at N addrs", "in", "p50_ms", "max_ms");
    int next_k = 1000;
    for (const int addresses : {3, 6, 20}) {
        const std::string owner = "roamer_" + std::to_string(addresses);
        const int home_k = next_k++;
        Bot home;
        if (!start_from(home, st.port, owner, true, home_k) || enter_world({&home}, std::chrono::seconds(60), false)) {
            fprintf(stderr, "logins: the owner's account was not made\n");
            return 1;
        }
        drop(home);
        Guessing g;
        g.names = {owner};
        for (int a = 0; a < addresses; a++) g.addresses.push_back(next_k++);
        g.port = st.port;
        g.run(1);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::vector<double> fresh, at_home;
        for (int i = 0; i < 8; i++) {
            const auto at = Clock::now();
            fresh.push_back(login_once(st.port, owner, next_k++));
            at_home.push_back(login_once(st.port, owner, home_k));
            std::this_thread::sleep_until(at + std::chrono::seconds(5));
        }
        g.end();
        const std::string what = std::to_string(addresses) + " addresses: ";
        print_tries((what + "a new address").c_str(), fresh);
        print_tries((what + "home").c_str(), at_home);
        printf("guesses answered: %ld derived, %ld refused unchecked\n", g.derived.load(), g.unchecked.load());
    }
    return 0;
}

} // namespace

int logins_main(int argc, char **argv) {
    Stand st;
    double unused = 0;
    if (!server_mode_args(argc, argv, "logins", &st.server, &unused)) return 1;
    std::string only;
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], "--only")) only = argv[i + 1];
    st.assets = fs::absolute("assets").string();
    int rc = 0;
    for (const char *what : {"owner", "names", "screens", "school", "shared", "many"}) {
        if (!only.empty() && only != what) continue;
        st.data = fs::temp_directory_path() / ("vaskoro_logins_" + std::string(what) + "_" + std::to_string(getpid()));
        st.log = st.data + ".log";
        st.port = 20000 + (int)(getpid() % 20000);
        if (!st.up()) {
            fprintf(stderr, "logins: the stand-in never listened\n");
            st.down();
            return 1;
        }
        printf("== %s\n", what);
        const int r = !strcmp(what, "owner")    ? owner_case(st)
                      : !strcmp(what, "names")  ? names_case(st)
                      : !strcmp(what, "school") ? school_case(st)
                      : !strcmp(what, "shared") ? shared_case(st)
                      : !strcmp(what, "many")   ? many_case(st)
                                                : screens_case(st);
        rc = rc ? rc : r;
        st.down();
        std::error_code ec;
        fs::remove_all(st.data, ec);
        printf("server log: %s\n", st.log.c_str());
    }
    return rc;
}

} // namespace server_load
