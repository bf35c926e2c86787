/* Timed tool run: the client's capture mode against the stand-in server.
 * A bot makes and rolls an account, then the client runs under a fresh
 * Xvfb (1280x720x24, null audio, empty HOME) with "--profile N", walks east
 * and exits once N frames are recorded; its "[profile]" summary and
 * "[motion]" report are printed. Never fails on time.
 *
 *   bench_capture [--client PATH] [--frames N]
 * Run from the project root (the stand-in serves its sample world). A
 * missing client is reported and skipped. */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client_run.h"
#include "game_bot.h"
#include "game_server.h"
#include "msg_types.h"
#include "xvfb.h"

namespace {

const char kUser[] = "benchcapture";
const char kPass[] = "bench-capture-pw";
const double kRunTimeoutSeconds = 300.0;


} // namespace

int main(int argc, char **argv) {
    std::string client_path;
    int frames = 600;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--client" && i + 1 < argc) client_path = argv[++i];
        else if (a == "--frames" && i + 1 < argc) frames = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: bench_capture [--client PATH] [--frames N]\n");
            return 2;
        }
    }
    std::string client = bench::find_client(client_path);
    if (client.empty()) {
        printf("capture: no client executable (build vaskoro-client or pass --client); skipped\n");
        return 0;
    }
    bench::RunDir dir;
    if (!dir.ok()) return 1;
    ServerConfig cfg;
    cfg.assets = bench::fs::absolute("assets").string();
    cfg.data = (dir.work() / "server-data").string();
    GameServer *srv = game_server_start(&cfg);
    if (!srv) {
        fprintf(stderr, "capture: the stand-in server did not start\n");
        return 1;
    }
    const int port = game_server_port(srv);
    int status = 1;
    if (!bot_create_rolled_account(port, kUser, kPass)) {
        fprintf(stderr, "capture: the bot could not make the account\n");
    } else {
        /* the client's settings point it at this server */
        bench::fs::create_directories(dir.work() / "config");
        std::ofstream(dir.work() / "config" / "client.json") << "{\"server_port\": " << port << "}\n";
        XvfbServer x("1280x720x24");
        const std::string out = (dir.work() / "client.out").string();
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = bench::spawn({client, "127.0.0.1", "--profile", std::to_string(frames), "--profile-user", kUser,
                                  "--profile-pass", "env:VASKORO_PROFILE_PASS", "--profile-move", "2"},
                                 bench::child_env(x.display(), dir.home(), {std::string("VASKORO_PROFILE_PASS=") + kPass}),
                                 dir.work(), out);
        status = x.ok() ? bench::wait_child(pid, kRunTimeoutSeconds) : -1;
        if (status < 0) bench::stop_child(pid);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("[profile]", 0) == 0 || line.rfind("[motion]", 0) == 0) printf("%s\n", line.c_str());
        printf("capture: %d frames against the stand-in, client exit %d after %.1f s (output kept in %s)\n", frames,
               status, took, status == 0 ? "the summary above" : out.c_str());
        if (status != 0) {
            /* the tail of what it said, since the scratch tree goes away */
            std::ifstream again(out);
            std::stringstream all;
            all << again.rdbuf();
            std::string s = all.str();
            printf("%s\n", s.substr(s.size() > 4000 ? s.size() - 4000 : 0).c_str());
        }
    }
    game_server_stop(&srv);
    /* a client that fails is reported above; the other benchmarks still run */
    if (status != 0) printf("capture: FAILED (client exit %d)\n", status);
    return 0;
}
