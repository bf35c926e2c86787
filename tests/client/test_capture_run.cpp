/* Capture mode end to end: the client program in-process under Xvfb (audio
 * on OpenAL's null device) against the stand-in server, with accounts a bot
 * made beforehand. A run logs in by itself, walks, records its frames,
 * writes the CSV and the summaries and exits 0; a click-to-move run walks
 * the player to its tile; a first-login account exits 2, a wrong password 1.
 * Through the tests' stalling proxy, the motion report of a run walking
 * past a 3 s stall (and of the same run without it) shows no figure pulled
 * back or snapped. */
#include <allegro5/allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <map>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "entity_wire.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "stall_proxy.h"
#include "vaskoro/n_log.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::run_client;
namespace fs = std::filesystem;

const char kPassVar[] = "VASKORO_PROFILE_PASS";
/* The recorded runs draw hundreds of frames in software: a small window
 * keeps each one cheap on a loaded machine, and nothing here looks at size. */
const char kSmallScreen[] = ", \"screen_w\": 640, \"screen_h\": 360";

/* An account that has picked its stats and player type, so a capture run
 * goes straight into the world; with in_world the bot also enters and stays
 * there, watching. */
void rolled_account(GameBot &bot, int port, const std::string &name, const std::string &pw, bool in_world = false) {
    ASSERT_TRUE(bot_roll_new_account(bot, port, name, pw));
    if (!in_world) {
        bot.send(MSG_DISCONNECT);
        return;
    }
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
    ASSERT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<fs::path> files_in(const char *dir, const char *ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ext) out.push_back(e.path());
    return out;
}

TEST_F(FlowTest, CaptureRunRecordsItsFramesWritesTheCsvAndExitsZero) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    ASSERT_TRUE(srv.start(0, assets, data));
    write_config(srv.port(), kSmallScreen);
    {
        GameBot maker;
        rolled_account(maker, srv.port(), "capturer", "capture-pw");
    }
    setenv(kPassVar, "capture-pw", 1);
    setenv("VASKORO_SCREENSHOT_FRAME", "10,200", 1);
    LogCapture log(6);
    const int status = run_client({"127.0.0.1", "--profile", "300", "--profile-user", "capturer", "--profile-pass",
                                   "env:VASKORO_PROFILE_PASS", "--profile-move", "2"},
                                  "stdout.txt");
    unsetenv("VASKORO_SCREENSHOT_FRAME");
    EXPECT_EQ(status, 0) << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);
    EXPECT_FALSE(log.contains("capture-pw")) << "the password reached the log";

    const auto csvs = files_in("logs", ".csv");
    ASSERT_EQ(csvs.size(), 1u);
    EXPECT_TRUE(std::regex_match(csvs[0].filename().string(), std::regex(R"(client_profile_\d{8}_\d{6}\.csv)")));
    std::istringstream csv(read_file(csvs[0]));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line.rfind("frame,frame_time_us,draw_calls,rss_kb,", 0), 0u);
    int rows = 0;
    double drawn = 0;
    while (std::getline(csv, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 19) << line;
        drawn += atof(line.substr(line.find(',', line.find(',') + 1) + 1).c_str());
        rows++;
    }
    EXPECT_EQ(rows, 300);
    EXPECT_GT(drawn, 0) << "frames draw something";

    const std::string out = read_file("stdout.txt");
    EXPECT_NE(out.find("[profile] N=300  frame_time: mean="), std::string::npos) << out;
    for (const char *line : {"[profile] phase means:", "[profile] world breakdown:", "[profile] hud breakdown:",
                             "[profile] iso passes:", "[profile] world_other:", "[profile] misc:", "[motion] "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(files_in("screenshots", ".png").size(), 2u) << "frames 10 and 200";
    EXPECT_TRUE(log.contains("profile: login ok eid="));
    EXPECT_TRUE(log.contains("profile: recording started, target=300 frames"));
}

TEST_F(FlowTest, CaptureClickToMoveWalksThePlayerToItsTile) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    ASSERT_TRUE(srv.start(0, assets, data));
    write_config(srv.port(), kSmallScreen);
    {
        GameBot maker;
        rolled_account(maker, srv.port(), "clicker", "clicker-pw");
    }
    GameBot watcher;
    rolled_account(watcher, srv.port(), "watcher", "watcher-pw", true);
    /* the watcher sees the client's walk: its path and the record that ends it */
    std::atomic<bool> stop{false};
    std::vector<BotMsg> seen;
    std::thread watch([&] {
        while (!stop) {
            BotMsg m = watcher.next(50);
            if (m.type == MSG_NPC_PATH || m.type == MSG_ENTITY_MOVE || m.type == MSG_ENTITY_SPAWN) seen.push_back(m);
        }
    });
    setenv(kPassVar, "clicker-pw", 1);
    LogCapture log(6);
    /* a short capture: the run ends once the click's walk has settled, however
     * many frames that takes */
    const int status = run_client({"127.0.0.1", "--profile", "60", "--profile-user", "clicker", "--profile-pass",
                                   "env:VASKORO_PROFILE_PASS", "--profile-clickto", "5"},
                                  "stdout.txt");
    stop = true;
    watch.join();
    EXPECT_EQ(status, 0);
    std::smatch m;
    const std::string text = log.text();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(profile-clickto: MSG_MOVE_TO -> tile \((-?\d+),(-?\d+)\) from \((-?[\d.]+),(-?[\d.]+)\))")))
        << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    const int gx = std::stoi(m[1]), gy = std::stoi(m[2]);
    EXPECT_EQ(gx, (int)std::floor(std::stod(m[3])) + 5);
    int eid = -1;
    for (const BotMsg &s : seen)
        if (s.type == MSG_ENTITY_SPAWN && s.strs.size() >= 4 && s.strs[3] == "clicker") eid = s.ints.at(0);
    ASSERT_GE(eid, 0) << "the watcher saw the client enter";
    bool walked = false, arrived = false;
    for (const BotMsg &s : seen) {
        if (s.ints.empty() || s.ints[0] != eid) continue;
        if (s.type == MSG_NPC_PATH) walked = true;
        if (s.type == MSG_ENTITY_MOVE && walked && s.strs.size() == 1) {
            float x, y, z, vx, vy, vz;
            int dir, anim;
            unsigned int flags;
            uint32_t ms;
            entity_wire_unpack((const uint8_t *)s.strs[0].data(), s.strs[0].size(), &x, &y, &z, &vx, &vy, &vz, &dir,
                               &anim, &flags, &ms);
            if (x == gx + 0.5f && y == gy + 0.5f && anim == 0) arrived = true;
        }
    }
    EXPECT_TRUE(walked) << "the stand-in walked the player";
    EXPECT_TRUE(arrived) << "the player arrived at (" << gx << "," << gy << ")";
}

TEST_F(FlowTest, CaptureLoginFailuresExitOneOrTwo) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    ASSERT_TRUE(srv.start(0, assets, data));
    write_config(srv.port());
    ASSERT_TRUE(bot_create_account(srv.port(), "newbie", "newbie-pw"));
    {
        GameBot maker;
        rolled_account(maker, srv.port(), "veteran", "veteran-pw");
    }
    struct Case {
        const char *user, *pw;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {"newbie", "newbie-pw", 2,
         "profile: account 'newbie' is first-login; log in once interactively to pick a player type first"},
        {"veteran", "not-the-pw", 1, "profile: login rejected: server.login.bad_credentials"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        setenv(kPassVar, c.pw, 1);
        LogCapture log(6);
        EXPECT_EQ(run_client({"127.0.0.1", "--profile", "--profile-user", c.user, "--profile-pass",
                              "env:VASKORO_PROFILE_PASS"},
                             "stdout.txt"),
                  c.status);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_FALSE(log.contains(c.pw));
    }
}

/* ---- motion through a stalled link ---- */

/* The JSON array after "key": in text replaced by replacement (a chunk's
 * arrays hold objects and arrays, never a bracket inside a string). */
bool replace_json_array(std::string &text, const std::string &key, const std::string &replacement) {
    const size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return false;
    const size_t open = text.find('[', at);
    if (open == std::string::npos) return false;
    int depth = 0;
    for (size_t i = open; i < text.size(); i++) {
        if (text[i] == '[') depth++;
        if (text[i] == ']' && --depth == 0) {
            text.replace(open, i + 1 - open, replacement);
            return true;
        }
    }
    return false;
}

/* The figures of one "[motion] local :" or "[motion] remote:" line. */
struct MotionRow {
    bool seen = false;
    long frames = 0, backsteps = 0;
    double step_max = 0, backstep_max = 0;
};

MotionRow motion_row(const std::string &out, const char *name) {
    const std::regex re(std::string(R"(\[motion\] )") + name +
                        R"( ?: frames=(\d+) step mean=[\d.]+ sd=[\d.]+ max=([\d.]+) tiles  pops=\d+ \([\d.]+/1k\)  )"
                        R"(backsteps=(\d+) \([\d.]+/1k, max=([\d.]+)\))");
    std::smatch m;
    MotionRow r;
    if (!std::regex_search(out, m, re)) return r;
    r.seen = true;
    r.frames = std::stol(m[1]);
    r.step_max = std::stod(m[2]);
    r.backsteps = std::stol(m[3]);
    r.backstep_max = std::stod(m[4]);
    return r;
}

const char kMotionPassVar[] = "VASKORO_MOTION_PASS";
const char kWalkingSeen[] = "motion test: the player walks";
/* The most any figure may be shown stepping back in one frame: a
 * correction blended in, never a pull back of the walk. */
const double kMostBackTiles = 0.5;
/* A jump between two records the client places at once, not glides. */
const float kTeleportTiles = 10.0f;
/* Tiles the player walks north (by the stand-in's records) from its first
 * step until the run ends: a second's before the stall, the stall's three
 * and two after it flows again. */
const double kRunTiles = 24.0;
/* Frames the report judges at the least: a machine busy enough to draw
 * the walk in a handful of frames draws on while the player walks further
 * north (or stands at the map's edge). */
const unsigned long kLeastFrames = 60;
/* The second player's square: west, north, east, south, this long each (16
 * tiles), so a stall spans one corner at most and every way it may be seen
 * catching up leads on along its walk. */
const int kSideMs = 4000;

/* A served world whose moving figures never turn back on their own: a
 * guard walking an 8-tile square west of the spawn (each leg with its pause
 * longer than a stall) and no other patrol or standing figure, so every
 * step back the report counts is the display's own. */
void square_patrols(const fs::path &served) {
    const fs::path dir = served / "maps/world_valdor";
    const struct {
        const char *chunk, *spawns;
    } edits[] = {
        {"1_1.json",
         R"([{"entity_id": "guard", "facing": "e", "id": "guard_1", "patrol": [{"tile_x": 2, "tile_y": 20}, )"
         R"({"tile_x": 10, "tile_y": 20}, {"tile_x": 10, "tile_y": 28}, {"tile_x": 2, "tile_y": 28}], )"
         R"("respawn_ms": 0, "tile_x": 2, "tile_y": 20, "type": "npc"}])"},
        {"2_1.json", "[]"},
    };
    for (const auto &e : edits) {
        std::string json = read_file(dir / e.chunk);
        ASSERT_TRUE(replace_json_array(json, "spawn_points", e.spawns)) << e.chunk;
        std::ofstream(dir / e.chunk, std::ios::trunc) << json;
    }
}

/* A capture run walking north through the stalling proxy, with a second
 * player walking its square (straight to the stand-in) and the guard on
 * its patrol; with stall, the link holds 3 s a second after the walk has
 * begun. The run ends once the player has walked kRunTiles (and the stall
 * is over) and the client has drawn kLeastFrames since the walk began.
 * Returns the standard output; log has what the run logged (every display
 * step over half a tile among it). */
class MotionRun : public FlowTest {
  protected:
    std::string run(bool stall, LogCapture &log) {
        serve_own_copy();
        square_patrols(served());
        if (HasFatalFailure()) return "";
        EXPECT_TRUE(srv.start(0, assets, data));
        roll_account(srv.port(), "strider", "strider-pw");
        GameBot roamer;
        EXPECT_TRUE(bot_roll_new_account(roamer, srv.port(), "roamer", "roamer-pw"));
        roamer.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
        EXPECT_EQ(roamer.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
        StallProxy proxy;
        EXPECT_TRUE(proxy.start(srv.port()));
        write_config(proxy.port(), std::string(kSmallScreen) + ", \"movement_diag_jump_tiles\": 0.5");

        /* the roamer walks its square (inputs a tenth of a second apart
         * telling of the time held) and reads where the stand-in has the
         * strider */
        std::mutex lock;
        std::map<int, std::pair<float, float>> last_at; /* the others' last records */
        int moved_at_once = 0;
        int strider = -1;
        bool walking = false;
        float strider_y = 0.0f;
        std::atomic<bool> stop{false};
        std::thread roam([&] {
            using Clock = std::chrono::steady_clock;
            const int sides[4] = {6, 0, 2, 4}; /* west, north, east, south */
            const Clock::time_point t0 = Clock::now();
            Clock::time_point last = t0;
            int seq = 0, held = -1;
            while (!stop) {
                const Clock::time_point now = Clock::now();
                const long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count();
                const int dir = sides[(ms / kSideMs) % 4];
                if (dir != held || now - last >= std::chrono::milliseconds(100)) {
                    const double held_s = std::chrono::duration<double>(now - last).count();
                    const double dt = held < 0 ? 0.0 : std::min(held_s, 0.25);
                    roamer.send(MSG_PLAYER_INPUT, {dir, seq++}, {}, {0.0, dt});
                    held = dir;
                    last = now;
                }
                BotMsg m = roamer.next(20);
                std::lock_guard<std::mutex> g(lock);
                if (m.type == MSG_ENTITY_SPAWN && m.strs.size() >= 4 && m.strs[3] == "strider") strider = m.ints.at(0);
                if (m.type != MSG_ENTITY_MOVE || m.ints.empty() || m.strs.size() != 1) continue;
                float x, y, z, vx, vy, vz;
                int d, anim;
                unsigned int flags;
                uint32_t ms_at;
                entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &x, &y, &z, &vx, &vy, &vz, &d,
                                   &anim, &flags, &ms_at);
                if (m.ints[0] != strider) {
                    /* another figure the stand-in moved at once: the roamer's
                     * late inputs, which it walks when they come (a machine
                     * that starves this thread for seconds) */
                    auto was = last_at.find(m.ints[0]);
                    if (was != last_at.end() && std::hypot(x - was->second.first, y - was->second.second) > kTeleportTiles)
                        moved_at_once++;
                    last_at[m.ints[0]] = {x, y};
                    continue;
                }
                strider_y = y;
                if (anim == 1) walking = true;
            }
        });
        /* where the stand-in has the strider once it walks; 1e9 before */
        auto where = [&] {
            std::lock_guard<std::mutex> g(lock);
            return walking ? strider_y : 1e9f;
        };

        std::string reached;
        Driver drv;
        drv.start([&](Driver &d) {
            if (Driver::wait_phase(CLIENT_PHASE_WORLD) && Driver::wait_until([&] { return where() < 1e9f; })) {
                n_log(LOG_INFO, "%s", kWalkingSeen);
                reached = "walking";
                const float goal = where() - (float)kRunTiles;
                const unsigned long first_frame = client_frames_presented();
                if (stall) proxy.stall_every(1000, 3000, 600000);
                if ((!stall || Driver::wait_until([&proxy] { return proxy.stalls_done() >= 1; })) &&
                    Driver::wait_until([&] { return where() <= goal; }) &&
                    Driver::wait_until([&] { return client_frames_presented() >= first_frame + kLeastFrames; }))
                    reached = "done";
            }
            d.close_window(); /* whatever happened, the run ends */
        });
        setenv(kMotionPassVar, "strider-pw", 1);
        const int status = run_client({"127.0.0.1", "--profile", "1000000", "--profile-user", "strider",
                                       "--profile-pass", "env:VASKORO_MOTION_PASS", "--profile-move", "0"},
                                      "stdout.txt", drv.source());
        drv.join();
        stop = true;
        roam.join();
        proxy.stop();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(reached, "done") << flow_test::log_tail(log);
        others_moved_at_once = moved_at_once;
        return read_file("stdout.txt");
    }

    /* The verdict on one run's report and log, in tiles: no figure steps
     * back more than kMostBackTiles in a frame, the player's own figure is
     * never placed at once, another only where the stand-in moved it at
     * once (nobody is moved so in this world, but a roamer whose inputs a
     * starved test thread sent late is walked their time at once), and the
     * player's own figure is never shown going south by more than that in
     * one frame, however large (the report leaves out steps over 2 tiles;
     * the display-jump lines show each over half a tile). */
    /* Jumps over a teleport's distance the stand-in made with figures other
     * than the player in the last run, which the client rightly places at once. */
    int others_moved_at_once = 0;

    void expect_smooth(const std::string &out, const LogCapture &log, const char *what) const {
        const MotionRow local = motion_row(out, "local"), remote = motion_row(out, "remote");
        ASSERT_TRUE(local.seen && remote.seen) << out;
        EXPECT_GT(local.frames, 0);
        EXPECT_GT(remote.frames, 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\[motion\] events: teleport_snaps=(\d+) )"))) << out;
        const long teleports = std::stol(m[1]);
        std::printf("%s: local backsteps=%ld max=%.3f step max=%.3f; remote backsteps=%ld max=%.3f step max=%.3f "
                    "tiles; teleport snaps %ld\n",
                    what, local.backsteps, local.backstep_max, local.step_max, remote.backsteps, remote.backstep_max,
                    remote.step_max, teleports);
        std::fflush(stdout);
        EXPECT_LE(local.backstep_max, kMostBackTiles) << "the player's own figure was pulled back\n" << out;
        std::string jumps; /* what the display did with each figure, for a failure to show */
        for (const std::string &line : log.lines())
            for (const char *what : {"display-jump[", "walker[", "tiles away at once", "walker-lead[", "the player's record"})
                if (line.find(what) != std::string::npos) {
                    jumps += line + "\n";
                    break;
                }
        EXPECT_LE(remote.backstep_max, kMostBackTiles) << "another figure snapped back\n" << out << jumps;
        size_t own = 0; /* the player's own placings at once */
        for (const std::string &line : log.lines()) own += line.find("tiles away at once (the player)") != std::string::npos;
        EXPECT_EQ(own, 0u) << "the player's own figure was snapped as if teleported\n" << out << jumps;
        EXPECT_LE(teleports, (long)own + others_moved_at_once)
              << "a figure the stand-in walked was snapped as if teleported\n" << out << jumps;
        bool walking = false;
        const std::regex self_jump(
              R"(display-jump\[self[^\]]*\]: [\d.]+ tiles \(([-\d.]+),([-\d.]+)\)->\(([-\d.]+),([-\d.]+)\))");
        for (const std::string &line : log.lines()) {
            if (line.find(kWalkingSeen) != std::string::npos) walking = true;
            if (walking && std::regex_search(line, m, self_jump) && std::stod(m[4]) > std::stod(m[2]) + kMostBackTiles)
                ADD_FAILURE() << "the player's own figure was pulled back: " << line;
        }
        EXPECT_TRUE(walking);
    }
};

TEST_F(MotionRun, CaptureWalkingWithoutAStallShowsNoFigureSteppingBack) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    LogCapture log(6);
    const std::string out = run(false, log);
    expect_smooth(out, log, "without a stall");
}

TEST_F(MotionRun, CaptureWalkingThroughAStallShowsNoFigurePulledBackOrSnapping) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    LogCapture log(6);
    const std::string out = run(true, log);
    expect_smooth(out, log, "through a 3 s stall");
}

} // namespace
