/* A stalled link end to end: the client program in capture mode under Xvfb,
 * walking north, connected to the stand-in through the tests' stalling
 * proxy, which holds the bytes of both directions for 3 s of every 10 s
 * (the run covers the first stall; walking on, the player would reach the
 * map's northern edge before the second). The client walks on through the
 * stall and the stand-in walks the time its queued inputs carry when they
 * arrive: once the stall has settled, a watching bot sees the stand-in's
 * record where the walking time puts it, and the client shows no jump of
 * the player's own. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

const char kPassVar[] = "VASKORO_STALL_PASS";
const int kStallMs = 3000, kPeriodMs = 10000;
const int kFirstStallMs = 1000; /* after the walk is seen */
/* From the link's return until the stale records, the catch-up and its
 * record have all been through: a server tick and a round trip, many
 * times over. */
const int kSettleMs = 1000;
const int kAfterSettleMs = 2000; /* walked and watched once settled */
const char kSettled[] = "stall test: link settled";
const double kWalkSpeed = 4.0;   /* the stand-in's default, tiles per second */
/* How far the stand-in's ticks may lag the clock on a busy machine, in
 * tiles; the 1.5 s the timeout used to lose is 6. */
const double kWalkSlack = 2.0;

/* One of the client's player records as the watcher saw it. */
struct Seen {
    float x, y;
    int anim;
    uint32_t ms;
    std::chrono::steady_clock::time_point at;
};

/* A rolled account logged in and in the world, watching. */
void enter_watching(GameBot &bot, int port, const std::string &name, const std::string &pw) {
    ASSERT_TRUE(bot.connect(port));
    bot.send(MSG_HELLO, {79, 0});
    ASSERT_EQ(bot.wait_for(MSG_HELLO_ACK).type, MSG_HELLO_ACK);
    bot.send(MSG_LOGIN, {}, {name, pw});
    ASSERT_EQ(bot.wait_for(MSG_LOGIN_ACK).type, MSG_LOGIN_ACK);
    bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.0});
    ASSERT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
}

TEST_F(FlowTest, AStalledLinkCatchesUpInsteadOfSnappingBack) {
    NoLeakCheck no_leak_check; /* a whole GL display's life */
    ASSERT_TRUE(srv.start(0, assets, data));
    roll_account(srv.port(), "strider", "strider-pw");
    roll_account(srv.port(), "watcher", "watcher-pw");
    StallProxy proxy;
    ASSERT_TRUE(proxy.start(srv.port()));
    /* every self jump above 1 tile is logged */
    /* a small window: the software renderer's frames stay short on a
     * loaded machine, and each input's time (capped at a quarter second)
     * covers the frame it stands for */
    write_config(proxy.port(), ", \"screen_w\": 640, \"screen_h\": 360, \"movement_diag_jump_tiles\": 1.0");

    /* the watcher sees the client's walk straight from the stand-in */
    GameBot watcher;
    enter_watching(watcher, srv.port(), "watcher", "watcher-pw");
    std::mutex seen_lock;
    std::vector<Seen> seen;
    std::atomic<int> eid{-1};
    std::atomic<bool> stop_watching{false};
    std::thread watch([&] {
        while (!stop_watching) {
            BotMsg m = watcher.next(50);
            if (m.type == MSG_ENTITY_SPAWN && m.strs.size() >= 4 && m.strs[3] == "strider") eid = m.ints.at(0);
            if (m.type != MSG_ENTITY_MOVE || m.ints.empty() || m.ints[0] != eid || m.strs.size() != 1) continue;
            Seen s{};
            float z, vx, vy, vz;
            int dir;
            unsigned int flags;
            entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &s.x, &s.y, &z, &vx, &vy, &vz,
                               &dir, &s.anim, &flags, &s.ms);
            s.at = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> g(seen_lock);
            seen.push_back(s);
        }
    });
    auto walking_seen = [&] {
        std::lock_guard<std::mutex> g(seen_lock);
        for (const Seen &s : seen)
            if (s.anim == 1) return true;
        return false;
    };

    /* once the client walks: the stall, its settling, and a while after */
    std::string reached;
    std::chrono::steady_clock::time_point settled_at;
    Driver drv;
    drv.start([&](Driver &d) {
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) {
            reached = "world";
            if (Driver::wait_until(walking_seen)) {
                reached = "walking";
                proxy.stall_every(kFirstStallMs, kStallMs, kPeriodMs);
                if (Driver::wait_until([&proxy] { return proxy.stalls_done() >= 1; })) {
                    /* the scenario's own times, real time being what it tests */
                    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
                    settled_at = std::chrono::steady_clock::now();
                    n_log(LOG_INFO, "%s", kSettled);
                    std::this_thread::sleep_for(std::chrono::milliseconds(kAfterSettleMs));
                    reached = "done";
                }
            }
        }
        d.close_window(); /* whatever happened, the run ends */
    });
    setenv(kPassVar, "strider-pw", 1);
    LogCapture log(6);
    const int status = run_client({"127.0.0.1", "--profile", "1000000", "--profile-user", "strider",
                                   "--profile-pass", "env:VASKORO_STALL_PASS", "--profile-move", "0"},
                                  "stdout.txt", drv.source());
    drv.join();
    stop_watching = true;
    watch.join();
    proxy.stop();
    const std::string text = log.text();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(reached, "done") << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);

    /* the client's own view: whatever the stall's release did to the
     * display, the player is never pulled back once it has settled (the
     * client and the stand-in agree on where the walk has got to). A jump
     * forward, north, is the walk itself seen across a long frame of a
     * loaded machine; a snap back would go south. */
    bool after_settle = false;
    const std::regex jump(R"(display-jump\[self[^\]]*\]: [\d.]+ tiles \(([-\d.]+),([-\d.]+)\)->\(([-\d.]+),([-\d.]+)\))");
    for (const std::string &line : log.lines()) {
        if (line.find(kSettled) != std::string::npos) after_settle = true;
        std::smatch m;
        if (after_settle && std::regex_search(line, m, jump) && std::stod(m[4]) > std::stod(m[2]))
            ADD_FAILURE() << "the player was pulled back once settled: " << line;
    }
    EXPECT_TRUE(after_settle);

    /* the stand-in's view: once settled, its record stands where the walk
     * since its first step puts it (north, at the walking speed) */
    std::lock_guard<std::mutex> g(seen_lock);
    const Seen *first = nullptr;
    int checked = 0;
    for (const Seen &s : seen) {
        if (!first && s.anim == 1) first = &s;
        if (!first || s.at < settled_at || s.anim != 1) continue;
        const double expect_y = first->y - kWalkSpeed * (double)(s.ms - first->ms) / 1000.0;
        EXPECT_NEAR(s.y, expect_y, kWalkSlack) << "server time " << s.ms;
        checked++;
    }
    EXPECT_GT(checked, 0) << "the watcher saw the walk after the stall";
}

} // namespace
