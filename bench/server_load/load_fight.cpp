/* --fight: walking against fighting bots on a copy of the sample tree,
 * one wolf each (see bench_server_load.cpp for the table). */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>
#include <unistd.h>

#include "msg_types.h"
#include "pathfind.h"
#include "vaskoro/n_network_msg.h"

#include "load_bots.h"

namespace server_load {

// Sets both the wolf count and the larger step's bot count. The rows in fight_tree start at y 12,
// nine tiles apart, eight wolves a row, and the chunks written end at y 95, so up to 80 wolves
// fit; a later one would match no chunk and be left out without an error.
const int kFightMaxBots = 64;

// Null when the file cannot be opened or does not parse; otherwise the caller owns the tree and
// must pass it to write_json or delete it.
cJSON *read_json(const std::filesystem::path &p) {
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return cJSON_Parse(text.c_str());
}

// Takes ownership of root and deletes it on success and failure alike, so the caller must not
// touch it afterwards. When printing fails, p is never opened and keeps its old content.
bool write_json(const std::filesystem::path &p, cJSON *root) {
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    FILE *f = text ? fopen(p.c_str(), "wb") : nullptr;
    bool ok = f && fwrite(text, 1, strlen(text), f) == strlen(text);
    if (f) fclose(f);
    free(text);
    return ok;
}

/* The sample tree copied to dir with the spawn east of the wall and 64
 * wolves standing in rows beyond it (the pack taken out); false when the
 * tree cannot be copied or edited. */
bool fight_tree(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Without an overwrite option the copy reports an error on a file that already exists, so dir
    // must not hold an earlier copy. "assets" is relative, hence the need to run from the project
    // root.
    fs::copy("assets", dir, fs::copy_options::recursive, ec);
    if (ec) return false;
    const fs::path map = dir / "maps/world_valdor";
    cJSON *meta = read_json(map / "map.json");
    if (!meta) return false;
    cJSON *sp = cJSON_GetObjectItemCaseSensitive(meta, "default_spawn");
    // With 32 tiles to a chunk, chunk 1 and tile 30 give world x 62, two tiles west of the first
    // wolf column at 64; y is 32 + 16 = 48, level with the fifth row of wolves.
    cJSON_ReplaceItemInObject(sp, "cx", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInObject(sp, "tile_x", cJSON_CreateNumber(30));
    cJSON_ReplaceItemInObject(sp, "cy", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInObject(sp, "tile_y", cJSON_CreateNumber(16));
    if (!write_json(map / "map.json", meta)) return false;
    for (int cy = 0; cy < 3; cy++) {
        const fs::path chunk = map / ("2_" + std::to_string(cy) + ".json");
        cJSON *c = read_json(chunk);
        if (!c) return false;
        cJSON *spawns = cJSON_CreateArray();
        for (int i = 0; i < kFightMaxBots; i++) {
            // Wolf 10 stands at x 64 + 2 * 3 = 70, y 12 + 9 = 21, so it goes to chunk 2_0 at tile
            // 6, 21. Wolf 63 stands at 85, 75: chunk 2_2, tile 21, 11. The columns end at x 85, so
            // all stay in chunk column 2.
            const int wx = 64 + (i % 8) * 3, wy = 12 + (i / 8) * 9;
            if (wy / 32 != cy) continue;
            cJSON *w = cJSON_CreateObject();
            cJSON_AddStringToObject(w, "id", ("bench_wolf_" + std::to_string(i)).c_str());
            cJSON_AddStringToObject(w, "type", "enemy");
            cJSON_AddStringToObject(w, "entity_id", "wolf");
            cJSON_AddNumberToObject(w, "tile_x", wx % 32);
            cJSON_AddNumberToObject(w, "tile_y", wy % 32);
            cJSON_AddStringToObject(w, "facing", "w");
            cJSON_AddNumberToObject(w, "respawn_ms", 30000);
            cJSON_AddItemToArray(spawns, w);
        }
        // Swapping the whole array is what takes the sample's own spawns out of the chunk; c owns
        // the new array from here on.
        cJSON_ReplaceItemInObject(c, "spawn_points", spawns);
        if (!write_json(chunk, c)) return false;
    }
    return true;
}

/* One bot's fight: its wolf and when it last asked what. */
struct Fighter {
    // -1 means no wolf was seen, and the bot then sends no attacks. It is set once before the
    // timed loop and kept for the step.
    int wolf = -1;
    // Left at the clock's epoch, the due times have passed already and the last hit is long ago,
    // so a fighter's first request goes out at once and is a walk into reach.
    Clock::time_point next_swing{}, next_spell{}, last_hit{};
    long swings = 0; /* its attacks the server resolved (113) */
};

/* Counts the messages waiting for a bot, noting its own 113s and answering
 * heartbeats. */
int take_all(Bot &b, Fighter *f) {
    // Counts messages that do not parse too, since they were still delivered.
    int n = 0;
    for (;;) {
        N_STR *raw = netw_get_msg(b.netw);
        if (!raw) return n;
        n++;
        NETW_MSG *m = make_msg_from_str(raw);
        free_nstr(&raw);
        if (!m) continue;
        int type = -1, a = -1;
        get_int_from_msg(m, &type);
        get_int_from_msg(m, &a);
        if (type == MSG_HEARTBEAT) {
            double t = 0;
            get_nb_from_msg(m, &t);
            send(b.netw, MSG_HEARTBEAT_ACK, {a}, {}, {t});
        } else if (type == MSG_ATTACK_RESULT && a == b.eid && f) {
            // This time is what fight_step reads to tell whether the bot is still in reach.
            f->last_hit = Clock::now();
            f->swings++;
        }
        delete_msg(&m);
    }
}

// Times are in seconds; fight_main scales them to milliseconds and microseconds when printing.
struct StepFigures {
    double p50 = 0, p99 = 0, msgs_per_s = 0;
    long overruns = 0, swings = 0;
    int disconnects = 0;
    /* path requests of up to kPathNearTiles tiles */
    long paths = 0, no_paths = 0;
    double path_p50 = 0, path_p99 = 0, path_max = 0;
    double path_cpu_p50 = 0, path_cpu_p99 = 0, path_cpu_max = 0; /* the searches' own CPU time */
};

/* The requests the per-request figures cover: an NPC's chase or a walk into
 * reach. */
constexpr int kPathNearTiles = 16;

/* One step of n bots (logged in anew): walking in random directions, or
 * each fighting its own wolf. */
StepFigures fight_step(GameServer *srv, int port, int n, bool fighting, double seconds, int *made, std::mt19937 &rng) {
    std::vector<Bot> bots(n);
    std::vector<Fighter> fights(n);
    std::vector<int> wolves;
    // Accounts below *made exist from an earlier step and are logged in to, the rest are created.
    // The step of 64 after those of 16 creates 16 to 63.
    for (int i = 0; i < n; i++)
        if (!start(bots[i], port, "fight" + std::to_string(i), i >= *made)) bots[i].failed = true;
    *made = std::max(*made, n);
    StepFigures out;
    out.disconnects = enter_world(all_of(bots), std::chrono::seconds(30), false);
    /* every bot sees every wolf's spawn at its world entry */
    for (int i = 0; i < n; i++)
        if (bots[i].in_world) {
            advance(bots[i]);
            for (int w : bots[i].hostiles)
                if (std::find(wolves.begin(), wolves.end(), w) == wolves.end()) wolves.push_back(w);
        }
    // Sorting ties the assignment to the ids, not to the order in which bots reported them. With
    // fewer wolves than bots the modulo makes bots share.
    std::sort(wolves.begin(), wolves.end());
    for (int i = 0; i < n && !wolves.empty(); i++) fights[i].wolf = wolves[(size_t)i % wolves.size()];
    // The result is dropped so that the ticks spent on logins stay out of the figures taken after
    // the loop.
    game_server_take_tick_stats(srv, nullptr, nullptr);
    std::vector<PathfindRequestTime> path_times;
    pathfind_take_times(&path_times);
    long long msgs = 0;
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next_input = begin;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        const bool input = now >= next_input;
        if (input) next_input = now + std::chrono::milliseconds(100);
        for (int i = 0; i < n; i++) {
            Bot &b = bots[i];
            Fighter &f = fights[i];
            if (!b.in_world || dead(b.netw)) continue;
            if (!fighting && input) {
                // At ten inputs a second, one in ten turns the bot, so it changes direction about
                // once a second.
                if (rng() % 10 == 0) b.dir = (int)(rng() % 8);
                send(b.netw, MSG_PLAYER_INPUT, {b.dir, 0}, {}, {0.0, 0.0});
            } else if (fighting && f.wolf >= 0 && now >= f.next_swing) {
                /* in reach while its swings land; otherwise walk into it */
                const bool in_reach = now - f.last_hit < std::chrono::milliseconds(1600);
                // The window spans two swings of 800 ms, so one unanswered swing does not send the
                // bot walking again.
                send(b.netw, in_reach ? MSG_ATTACK : MSG_MOVE_TO_ATTACK, {f.wolf, 0}, {}, {});
                f.next_swing = now + std::chrono::milliseconds(in_reach ? 800 : 1000);
                // Checked only when a swing is due: with swings at 0, 800 and 1600 ms, spells go
                // out at 0 and 1600, not at 1500.
                if (in_reach && now >= f.next_spell) {
                    send(b.netw, MSG_CAST_SPELL, {f.wolf, 0}, {"Fire/firebolt"}, {});
                    f.next_spell = now + std::chrono::milliseconds(1500);
                }
            }
            msgs += take_all(b, &f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Measured again because the last pass can run beyond the planned end.
    const double took = secs(begin, Clock::now());
    for (Bot &b : bots)
        if (b.in_world && dead(b.netw)) out.disconnects++;
    std::vector<double> ticks;
    game_server_take_tick_stats(srv, &ticks, &out.overruns);
    out.p50 = pct(ticks, 0.5);
    out.p99 = pct(ticks, 0.99);
    out.msgs_per_s = (double)msgs / took;
    for (const Fighter &f : fights) out.swings += f.swings;
    pathfind_take_times(&path_times);
    // Longer searches are left out of the failure count as well as the times.
    std::vector<double> near, near_cpu;
    for (const PathfindRequestTime &t : path_times)
        if (t.cheb <= kPathNearTiles) {
            near.push_back(t.seconds);
            near_cpu.push_back(t.cpu_seconds);
            if (!t.found) out.no_paths++;
        }
    out.paths = (long)near.size();
    out.path_p50 = pct(near, 0.5);
    out.path_p99 = pct(near, 0.99);
    // max_element on an empty vector returns its end, which must not be dereferenced; a step of
    // walking bots may have no near requests.
    out.path_max = near.empty() ? 0 : *std::max_element(near.begin(), near.end());
    out.path_cpu_p50 = pct(near_cpu, 0.5);
    out.path_cpu_p99 = pct(near_cpu, 0.99);
    out.path_cpu_max = near_cpu.empty() ? 0 : *std::max_element(near_cpu.begin(), near_cpu.end());
    // The next step logs in to the same accounts, so these connections are closed first.
    for (Bot &b : bots)
        if (b.netw) netw_close(&b.netw);
    return out;
}

// Runs the server inside this process, which lets the steps read its tick and path times directly.
// Returns 1 when the tree or the server cannot be set up.
int fight_main(double step_seconds) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time apart.
    const fs::path tree = fs::temp_directory_path() / ("vaskoro_fight_" + std::to_string(getpid()));
    const std::string data = tree.string() + "-data";
    if (!fight_tree(tree)) {
        fprintf(stderr, "server_load: the sample tree cannot be copied to %s (run from the project root)\n",
                tree.c_str());
        return 1;
    }
    ServerConfig cfg;
    cfg.assets = tree.string();
    cfg.data = data;
    cfg.has_seed = true;
    cfg.seed = 7;
    GameServer *srv = start_server(cfg, " on the fight tree");
    if (!srv) return 1;
    const int port = game_server_port(srv);
    std::mt19937 rng(7);
    int made = 0;
    double walking_p99[2] = {0, 0}, fighting_p99[2] = {0, 0};
    // Switched on before the first step, as the steps only collect the times.
    pathfind_record_times(1);
    printf("bots  step      tick_p50_ms tick_p99_ms overruns msgs_per_s disconnects swings"
           "  paths path_p50_us path_p99_us path_max_us no_path cpu_p50_us cpu_p99_us cpu_max_us\n");
    const int counts[2] = {16, kFightMaxBots};
    // Walking comes before fighting at the same bot count, so each pair can be compared below.
    for (int k = 0; k < 2; k++)
        for (int fighting = 0; fighting < 2; fighting++) {
            const StepFigures f = fight_step(srv, port, counts[k], fighting != 0, step_seconds, &made, rng);
            (fighting ? fighting_p99 : walking_p99)[k] = f.p99;
            printf("%4d  %-9s %11.3f %11.3f %8ld %10.0f %11d %6ld %6ld %11.1f %11.1f %11.1f %7ld %10.1f %10.1f "
                   "%10.1f\n",
                   counts[k], fighting ? "fighting" : "walking", f.p50 * 1e3, f.p99 * 1e3, f.overruns, f.msgs_per_s,
                   f.disconnects, f.swings, f.paths, f.path_p50 * 1e6, f.path_p99 * 1e6, f.path_max * 1e6,
                   f.no_paths, f.path_cpu_p50 * 1e6, f.path_cpu_p99 * 1e6, f.path_cpu_max * 1e6);
            fflush(stdout);
        }
    // Walking at 2 ms and fighting at 3 ms prints 1.50; a walking p99 of zero prints 0.00 instead
    // of dividing by it.
    for (int k = 0; k < 2; k++)
        printf("fighting / walking tick p99 at %d bots: %.2f\n", counts[k],
               walking_p99[k] > 0 ? fighting_p99[k] / walking_p99[k] : 0.0);
    // The server goes down before the folders it was started on are removed.
    game_server_stop(&srv);
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::remove_all(data, ec);
    return 0;
}

} // namespace server_load
