/* Capture mode end to end: the client program in-process under Xvfb (audio
 * on OpenAL's null device) against the stand-in server, with accounts a bot
 * made beforehand. A run logs in by itself, walks, records its frames,
 * writes the CSV and the summaries and exits 0; a click-to-move run walks
 * the player to its tile; a first-login account exits 2, a wrong password 1. */
#include <allegro5/allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "entity_wire.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"

namespace {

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

} // namespace
