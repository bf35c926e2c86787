/* vaskoro-server: the stand-in game server's command line. */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "game_server.h"
#include "vaskoro/n_log.h"

namespace {

// Written by the signal handler and polled by the main thread. It goes from 0 to 1 and is never
// reset, so a signal that lands before the wait loop starts is still seen there.
std::atomic<int> g_stop{0};

// Does nothing but store the flag, because little else is allowed inside a signal handler; logging
// and saving happen on the main thread once its loop ends. A repeated signal stores 1 again.
void on_signal(int) { g_stop.store(1); }

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong.
void usage(FILE *out) {
    fprintf(out,
            "usage: vaskoro-server --port N [--bind ADDR] [--assets DIR] [--data DIR]\n"
            "                      [--cert FILE --key FILE] [--tick-hz N] [--walk-speed TILES]\n"
            "                      [--kdf-cost N] [--moderator NAME]... [--compress-chunks]\n"
            "                      [--protocol-version N] [--start-points N] [--seed N]\n"
            "                      [--regen-percent N] [--respawn-seconds N]\n"
            "                      [--tls-handshake-seconds N]\n"
            "                      [--log-level N]\n"
            "  --bind       address to listen on (default 127.0.0.1)\n"
            "  --assets     asset tree served to clients (default assets)\n"
            "  --data       accounts and saved state (default server-data)\n"
            "  --cert/--key TLS certificate and key (PEM); without them plain TCP\n"
            "  --tls-handshake-seconds  time an accepted TLS connection has for its\n"
            "               handshake before it is dropped (default 5)\n"
            "  --tick-hz    world ticks per second (default 20)\n"
            "  --kdf-cost   scrypt N of new password keys (power of two, default 16384)\n"
            "  --moderator  an account given moderator rights (repeatable)\n"
            "  --compress-chunks  send chunk data zlib-compressed\n"
            "  --protocol-version  the protocol version to accept and announce (default 79)\n"
            "  --start-points  free stat points of a new character (default 0)\n"
            "  --regen-percent  pace of regeneration in percent of the rules' (default 100;\n"
            "               0: a wound stays open)\n"
            "  --respawn-seconds  how long a fallen player lies before it stands up at\n"
            "               the spawn (default 5)\n"
            "  --seed       seed of the fights' draws (hits, damage, drops); without it a\n"
            "               random one, logged, so a run can be repeated\n"
            "  --log-level  the most detailed level logged, 0 (emergencies) to 7 (debug:\n"
            "               each movement input's time and what the tick loop skipped);\n"
            "               default 6\n"
            "Every file under the asset directory is served to any client, including\n"
            "files reached through absolute directory links inside it.\n");
}

} // namespace

// Exits with 0 after help or a stop that succeeded, 1 when the server does not start or its stop
// reports failure, and 2 for a bad command line. A repeated option overwrites its earlier value,
// except --moderator, which appends.
int main(int argc, char **argv) {
    ServerConfig cfg;
    // Kept apart from cfg.port because 0 is an accepted port, so the number cannot show whether
    // the option was given.
    bool have_port = false;
    int log_level = LOG_INFO;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Captures the loop's i by reference and advances it, so the value is consumed and not
        // parsed as the next option. It ends the process itself, since a return here would only
        // leave the lambda.
        auto val = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "vaskoro-server: %s needs a value\n", name);
                usage(stderr);
                exit(2);
            }
            return argv[++i];
        };
        auto num = [&](const char *name, long lo, long hi) {
            const char *v = val(name);
            char *end = nullptr;
            long n = strtol(v, &end, 10);
            // The whole text must be a number: "20x" leaves end on the x, and an empty string,
            // which strtol reads as 0, is caught by the first test. Both bounds are inclusive.
            if (!*v || *end || n < lo || n > hi) {
                fprintf(stderr, "vaskoro-server: %s must be a number from %ld to %ld\n", name, lo, hi);
                exit(2);
            }
            return n;
        };
        if (a == "--port") {
            cfg.port = std::to_string(num("--port", 0, 65535));
            have_port = true;
        } else if (a == "--bind") cfg.bind = val("--bind");
        else if (a == "--assets") cfg.assets = val("--assets");
        else if (a == "--data") cfg.data = val("--data");
        else if (a == "--cert") cfg.cert = val("--cert");
        else if (a == "--key") cfg.key = val("--key");
        else if (a == "--tick-hz") cfg.tick_hz = (int)num("--tick-hz", 1, 1000);
        else if (a == "--walk-speed") cfg.walk_speed = (double)num("--walk-speed", 1, 64);
        else if (a == "--tls-handshake-seconds") cfg.tls_handshake_seconds = (double)num("--tls-handshake-seconds", 1, 3600);
        else if (a == "--regen-percent") cfg.regen_percent = (int)num("--regen-percent", 0, 1000);
        else if (a == "--respawn-seconds") cfg.respawn_seconds = (double)num("--respawn-seconds", 1, 3600);
        else if (a == "--kdf-cost") {
            long n = num("--kdf-cost", 2, 1 << 22);
            // A power of two has a single bit set, so n & (n - 1) is 0: 16384 & 16383 gives 0,
            // while 24 & 23 gives 16 and is refused. The lower bound of 2 already excludes 0 and
            // 1.
            if (n & (n - 1)) {
                fprintf(stderr, "vaskoro-server: --kdf-cost must be a power of two\n");
                return 2;
            }
            cfg.scrypt_n = (uint64_t)n;
        } else if (a == "--moderator") cfg.moderators.push_back(val("--moderator"));
        else if (a == "--compress-chunks") cfg.compress_chunks = true;
        else if (a == "--protocol-version") cfg.protocol_version = (int)num("--protocol-version", 0, 1000000);
        else if (a == "--start-points") cfg.start_points = (int)num("--start-points", 0, 1000);
        else if (a == "--log-level") log_level = (int)num("--log-level", LOG_EMERG, LOG_DEBUG);
        else if (a == "--seed") {
            cfg.seed = (uint64_t)num("--seed", 0, 2147483647L);
            // Seed 0 is in range, so this flag marks a given seed.
            cfg.has_seed = true;
        }
        else if (a == "--help" || a == "-h") {
            // Acts as soon as it is reached, so no port is needed, but a bad option before it
            // still ends with 2.
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "vaskoro-server: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Checked after the loop, so options may come in any order.
    if (!have_port) {
        usage(stderr);
        return 2;
    }
    // True when exactly one of the two is set; both empty means plain TCP.
    if (cfg.cert.empty() != cfg.key.empty()) {
        fprintf(stderr, "vaskoro-server: --cert and --key go together\n");
        return 2;
    }
    // Set before the server starts, so that startup messages follow the chosen level too.
    set_log_level(log_level);
    /* every connection takes a descriptor: the server sizes its bounds from
     * the limit it finds */
    game_server_raise_fd_limit();
    // Without this, writing to a connection the peer has closed could kill the process; ignored,
    // the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    // Installed before the start, so a signal during startup leads to the saving stop below.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    GameServer *srv = game_server_start(&cfg);
    if (!srv) return 1;
    // Asks the server for its port instead of printing cfg.port, which may be 0.
    printf("vaskoro-server: listening on %s:%d\n", cfg.bind.c_str(), game_server_port(srv));
    // Stdout is usually block-buffered when piped, so a waiting parent process would not see the
    // line without the flush.
    fflush(stdout);
    while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reached up to about 100 ms after the signal, the length of one sleep.
    n_log(LOG_NOTICE, "server: stopping on a signal; saving");
    /* a service manager sees a stop that lost what players did */
    return game_server_stop(&srv) ? 0 : 1;
}
