/* A stalled link end to end: the client program in capture mode under Xvfb,
 * walking north, connected to the stand-in through the tests' stalling
 * proxy, which holds the bytes of both directions for 3 s of every 10 s
 * (the run covers the first stall; walking on, the player would reach the
 * map's northern edge before the second). The client walks on through the
 * stall and the stand-in walks the time its queued inputs carry when they
 * arrive. The verdict comes from both sides' own accounts, not from the
 * machine's speed: the client told of every second it walked, the
 * stand-in has walked every second it was told of as each input was read
 * (its tick clock walking on between inputs, or a catch-up where the stall,
 * a slow tick or the standing before the walk held the player still), and
 * the client shows no jump of the player's own back south. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "entity_wire.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "input_account.h"
#include "input/input.h"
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
const double kWalkSpeed = 4.0; /* the stand-in's default, tiles per second */
/* What the stand-in may have walked less than it was told once the walk has
 * begun, in seconds. A walk's first inputs that a busy client sends late
 * (together, read in one tick) tell of more standing than the link
 * explains: the stand-in walks back only half the link's quickest round
 * trip and a tick of it (a standing client must not bank time to dash
 * off), so that first shortfall stays, at most one input's hold; it is
 * judged by the client's own clock, since the first inputs may tell of
 * less than the client had walked by their read (a client that waited to
 * send them, or tells a slow frame's rest with a later input). From there
 * the stand-in walks what each input tells of as the input is read: a
 * stall's time from the tick at which the keep-alive timeout held it still
 * (its place in the pace, however late that tick ran), a tick loop's lag
 * from the ticks it skipped. Nothing more is left behind, so the margin is
 * one of the stand-in's ticks (1/20 s), far below the lost fraction of a
 * second this run once showed. */
const double kToldNotWalkedS = 0.05;
/* The logged figures' rounding (three decimals), per figure summed. */
const double kRounding = 0.0005;

/* One movement input as the client logged its sending. */
struct SentInput {
    int dir;
    double at, told;
};

std::vector<SentInput> sent_inputs(const std::vector<std::string> &lines) {
    static const std::regex re(R"(input: (-?\d+) sent at ([\d.]+) telling of ([\d.]+) s held)");
    std::vector<SentInput> out;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, re)) out.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3])});
    }
    return out;
}

/* One of the client's player records as the watcher saw it. */
struct Seen {
    float x, y;
    int anim;
    uint32_t ms;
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
    /* the stand-in logs each movement input's account at debug level */
    ASSERT_TRUE(srv.start(0, assets, data, {"--log-level", "7"}));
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
    Driver drv;
    drv.start([&](Driver &d) {
        if (Driver::wait_phase(CLIENT_PHASE_WORLD)) {
            /* the program logs at INFO; its inputs' sending is told at
             * DEBUG (the walk starts two seconds into the world) */
            set_log_level(LOG_DEBUG);
            reached = "world";
            if (Driver::wait_until(walking_seen)) {
                reached = "walking";
                proxy.stall_every(kFirstStallMs, kStallMs, kPeriodMs);
                if (Driver::wait_until([&proxy] { return proxy.stalls_done() >= 1; })) {
                    /* the scenario's own times, real time being what it tests */
                    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
                    n_log(LOG_INFO, "%s", kSettled);
                    std::this_thread::sleep_for(std::chrono::milliseconds(kAfterSettleMs));
                    reached = "done";
                }
            }
        }
        d.close_window(); /* whatever happened, the run ends */
    });
    setenv(kPassVar, "strider-pw", 1);
    LogCapture log(7);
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

    /* the client's account: from its first step on, the inputs told of all
     * the time it walked, however slowly its frames came, but for what the
     * last one left for the next (less than one input's worth) */
    const std::vector<SentInput> sent = sent_inputs(log.lines());
    ASSERT_GE(sent.size(), 2u) << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    double told = 0.0, longest_gap = 0.0;
    for (size_t i = 1; i < sent.size(); i++) {
        told += sent[i].told;
        longest_gap = std::max(longest_gap, sent[i].at - sent[i - 1].at);
    }
    const double walked_client = sent.back().at - sent.front().at;
    EXPECT_EQ(sent.front().dir, 0) << "the first input is the walk's";
    const double rounding = kRounding * 2 * (double)sent.size();
    EXPECT_LE(told, walked_client + rounding);
    EXPECT_GE(told, walked_client - INPUT_MAX_DT - rounding)
        << "the client told of " << told << " s held of the " << walked_client << " s it walked ("
        << sent.size() << " inputs, the longest gap " << longest_gap << " s)";

    /* the stand-in's account after each input, through the stall and its
     * catch-up alike: it has walked all it was told of (the stall's held
     * time walked back when the queued inputs arrived, a slow tick's when
     * the inputs claimed it), the player standing where that puts it */
    const std::vector<TakenInput> taken = taken_inputs_in_file(srv.log_path(), "strider");
    ASSERT_FALSE(taken.empty()) << "the stand-in logged no input of the walk";
    const double start_y = taken.front().y;
    /* what a late tick reads tells of time the ticks before it have not
     * walked yet: theirs to walk, not lost */
    auto short_of = [](const TakenInput &t) { return t.held_told - t.walked - t.tick_late; };
    /* the inputs read with the first, before the stand-in walked at all,
     * told of the standing the link did not explain */
    double start_short = 0.0;
    size_t first_read = 0; /* the last input read with the first */
    for (size_t i = 0; i < taken.size(); i++)
        if (taken[i].at == taken.front().at) {
            start_short = std::max(start_short, short_of(taken[i]));
            first_read = i;
        }
    EXPECT_LE(start_short, INPUT_MAX_DT + 3 * kRounding) << "the walk's first inputs told of more than one hold";
    /* the walk's start as the two clocks tell it: the client walked from
     * its first input on, the stand-in from the tick that read it, having
     * walked back at most a hold of the time before; what the client had
     * walked by that read beyond it stays short for good, by design. What
     * the first inputs told can fall short of it (a client that waited to
     * send, or tells a slow frame's rest with the next input), so it is
     * taken from the client's own clock, set against the stand-in's by the
     * input read soonest after it was sent (the inputs are the same, in
     * the same order, as far as both logged them) */
    const size_t both = std::min(sent.size(), taken.size());
    double offset = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < both; i++) offset = std::min(offset, taken[i].at - sent[i].at);
    double start_lag = start_short;
    if (first_read < both) {
        const TakenInput &t = taken[first_read];
        const double client_walked = t.at - offset - sent.front().at;
        start_lag = std::max(start_short, client_walked - t.walked - t.tick_late);
    }
    double caught_up = 0.0, most_behind = 0.0;
    for (const TakenInput &t : taken) {
        caught_up += t.caught_up;
        const double behind = short_of(t) - start_lag;
        most_behind = std::max(most_behind, behind);
        EXPECT_LE(behind, kToldNotWalkedS + 3 * kRounding)
            << "at " << t.at << " s the stand-in had walked " << t.walked << " s of the " << t.held_told
            << " s it was told, in a tick " << t.tick_late << " s late";
        EXPECT_NEAR(start_y - t.y, kWalkSpeed * t.walked, 0.5) << "at " << t.at << " s";
    }
    EXPECT_GT(caught_up, 0.0) << "the stall held the player still, and the inputs walked it back";
    if (HasFailure()) {
        /* the stand-in's own account of the walk, to find where time went */
        std::ifstream in(srv.log_path());
        for (std::string line; std::getline(in, line);)
            if (line.find("strider: ") != std::string::npos || line.find("fell behind") != std::string::npos)
                std::printf("%s\n", line.c_str());
        for (const std::string &line : log.lines())
            if (line.find("input: ") != std::string::npos) std::printf("%s\n", line.c_str());
    }
    std::printf(
          "stall test: client told %.3f s of %.3f s walked in %zu inputs (longest gap %.3f s); stand-in caught up "
          "%.3f s, at most %.3f s behind what it was told after %.3f s short at its first inputs (%.3f s by the "
          "client's clock)\n",
          told, walked_client, sent.size(), longest_gap, caught_up, most_behind, start_short, start_lag);
    std::fflush(stdout);
}

} // namespace
