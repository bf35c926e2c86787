/* --clicks --server <vaskoro-server> [--step-seconds n]: the stand-in as a
 * child process and a player who clicks the ground to walk, as the client
 * sends a click (goal tile, height, the click's point), on two tiles either
 * side of the spawn in turn, at 6, 10 and then 15 clicks a second, n seconds
 * each (default 120), each rate an account of its own from an address of
 * its own. Per rate: the clicks sent and the walks answered, the "too fast"
 * lines the player was told, whether and when it was ended and what it was
 * told then, and whether the figure stands on the last tile clicked once
 * the clicks stop. Then a new character with 40 stat points confirms them
 * all at once, as the Stat Distribution window sends them (one request a
 * point): the points acknowledged, refused and never answered, those its
 * record says are left, and those its file keeps once it has left. */
#include <unistd.h>

#include <cJSON.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map_load.h"
#include "msg_types.h"

#include "load_bots.h"

namespace server_load {

namespace {

namespace fs = std::filesystem;

constexpr int kStatPoints = 40;
constexpr double kSettleSeconds = 3.0; /* after the last click: its walk served and walked */
constexpr const char *kTooFast = "server.pace.too_fast";

/* What one rate's clicker saw. */
struct ClickFigures {
    long clicks = 0, answered = 0, refused = 0, told = 0;
    double ended_at = -1;
    std::string told_why = "-";
    bool reached = false;
};

/* Reads what came for b: answers counted into f (ended: its second since
 * began); the last walk answer's ints into *last_ack. False once b is gone. */
bool read_clicker(Bot &b, ClickFigures &f, Clock::time_point began, std::vector<int> *last_ack) {
    std::vector<int> ints;
    std::vector<std::string> strs;
    int t;
    while ((t = take(b.netw, &ints, nullptr, nullptr, &strs)) != -1) {
        if (t == MSG_MOVE_TO_ACK) {
            f.answered++;
            *last_ack = ints;
        }
        f.refused += t == MSG_MOVE_TO_NACK;
        f.told += t == MSG_CHAT_RECV && strs.size() > 1 && strs[1] == kTooFast;
        if (t == MSG_LOGIN_REJECT && !strs.empty()) f.told_why = strs[0];
    }
    if (!dead(b.netw)) return true;
    if (f.ended_at < 0) f.ended_at = secs(began, Clock::now());
    return false;
}

/* One rate: clicks for seconds, then the settle and the check that the
 * figure stands on the last goal (a walk there answered with a path of one
 * tile). */
ClickFigures click_at(Bot &b, double per_second, double seconds, const int goals[2][2]) {
    ClickFigures f;
    std::vector<int> last_ack;
    const auto began = Clock::now();
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
    auto next = began;
    while (secs(began, Clock::now()) < seconds) {
        if (!read_clicker(b, f, began, &last_ack)) return f;
        if (Clock::now() >= next) {
            const int *g = goals[f.clicks % 2];
            send(b.netw, MSG_MOVE_TO, {g[0], g[1], 0}, {}, {g[0] + 0.5, g[1] + 0.5});
            f.clicks++;
            next += gap;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int *last = goals[(f.clicks - 1) % 2];
    const auto settle = Clock::now();
    while (secs(settle, Clock::now()) < kSettleSeconds) {
        if (!read_clicker(b, f, began, &last_ack)) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long answered = f.answered;
    send(b.netw, MSG_MOVE_TO, {last[0], last[1], 0}, {}, {last[0] + 0.5, last[1] + 0.5});
    const auto asked = Clock::now();
    while (f.answered == answered && secs(asked, Clock::now()) < 10.0) {
        if (!read_clicker(b, f, began, &last_ack)) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.answered = answered;
    f.reached = last_ack.size() >= 3 && last_ack[0] == last[0] && last_ack[1] == last[1] && last_ack[2] == 1;
    return f;
}

/* The unspent points the account file under data keeps; -1 unreadable. */
int points_in_file(const std::string &data, const std::string &name) {
    std::ifstream in(fs::path(data) / "accounts" / (name + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    cJSON *root = cJSON_Parse(text.str().c_str());
    const cJSON *p = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "character"), "points");
    const int points = cJSON_IsNumber(p) ? p->valueint : -1;
    cJSON_Delete(root);
    return points;
}

/* Confirms kStatPoints points at once; prints the answers and what is left. */
void spend_points(int port, const std::string &data, int k) {
    Bot b;
    const std::string name = "clicks_points";
    if (!start_from(b, port, name, true, k) || enter_world({&b}, std::chrono::seconds(60), false)) {
        fprintf(stderr, "clicks: the points' character did not enter\n");
        return;
    }
    for (int i = 0; i < kStatPoints; i++) send(b.netw, MSG_STAT_ASSIGN, {i % 6}, {}, {});
    int acked = 0, refused = 0, left = -1;
    std::vector<int> ints;
    const auto sent = Clock::now();
    while (acked + refused < kStatPoints && secs(sent, Clock::now()) < 10.0 && !dead(b.netw)) {
        const int t = take(b.netw, &ints);
        if (t == MSG_STAT_ASSIGN_ACK && ints.size() >= 4) {
            (ints[0] == 1 ? acked : refused)++;
            left = ints[3];
        }
        if (t == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    send(b.netw, MSG_DISCONNECT, {}, {}, {});
    const auto left_at = Clock::now();
    while (!dead(b.netw) && secs(left_at, Clock::now()) < 5.0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    netw_close(&b.netw);
    /* the logout's save has a moment to land */
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printf("stat points: %d confirmed at once: %d acknowledged, %d refused, %d unanswered; %d left in the record, %d "
           "in the file\n",
           kStatPoints, acked, refused, kStatPoints - acked - refused, left, points_in_file(data, name));
}

} // namespace

int clicks_main(int argc, char **argv) {
    std::string server;
    double step_seconds = 120;
    if (!server_mode_args(argc, argv, "clicks", &server, &step_seconds)) return 1;
    const std::string assets = fs::absolute("assets").string();
    MapMeta meta;
    if (!map_load_meta((assets + "/maps/world_valdor").c_str(), &meta)) {
        fprintf(stderr, "clicks: the sample world's map does not load (run from the project root)\n");
        return 1;
    }
    const int sx = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
    const int sy = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    /* on either side of the figure as it enters, on open ground */
    const int goals[2][2] = {{sx + 3, sy}, {sx - 1, sy}};
    const std::string data = fs::temp_directory_path() / ("vaskoro_clicks_" + std::to_string(getpid()));
    const std::string log = data + ".log";
    const int port = 20000 + (int)(getpid() % 20000);
    const pid_t pid = spawn_server(server, assets, data, port, "", 0, log, 5, 1024, kStatPoints);
    if (!await_port(port)) {
        fprintf(stderr, "clicks: the stand-in never listened\n");
        end_server(pid, data);
        return 1;
    }
    const double rates[] = {6.0, 10.0, 15.0};
    printf("clicks_s seconds clicks walks_answered walks_refused told_too_fast ended_at_s told_why last_goal_reached\n");
    int k = 0;
    for (const double rate : rates) {
        Bot b;
        const std::string name = "clicks_" + std::to_string((int)rate);
        if (!start_from(b, port, name, true, k++) || enter_world({&b}, std::chrono::seconds(60), false)) {
            fprintf(stderr, "clicks: %s did not enter\n", name.c_str());
            continue;
        }
        const ClickFigures f = click_at(b, rate, step_seconds, goals);
        char ended[32] = "-";
        if (f.ended_at >= 0) snprintf(ended, sizeof ended, "%.1f", f.ended_at);
        printf("%8.0f %7.0f %6ld %14ld %13ld %13ld %10s %s %s\n", rate, step_seconds, f.clicks, f.answered, f.refused,
               f.told, ended, f.told_why.c_str(), f.reached ? "yes" : "no");
        fflush(stdout);
        if (b.netw) netw_close(&b.netw);
    }
    spend_points(port, data, k);
    printf("server log: %s (pace lines: %d)\n", log.c_str(), lines_with(log, "pace"));
    end_server(pid, data);
    return 0;
}

} // namespace server_load
