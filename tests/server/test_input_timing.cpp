// The stand-in walks the hold time each movement input carries: a bot against
// a server whose clock only the test moves, one tick at a time, so a link
// that stalls (inputs held back, then delivered in one burst) plays out the
// same on every machine. A stall longer than the keep-alive timeout must not
// cost the player the walking its client did meanwhile, no hold time may
// walk it faster than the clock, and time stood before a walk is no credit
// its inputs may dash off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "entity_wire.h"
#include "game_bot.h"
#include "game_server.h"
#include "input_account.h"
#include "input_timing.h"
#include "log_capture.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "vaskoro/n_log.h"

namespace {

const int kTickHz = 20;
const double kTick = 1.0 / kTickHz;
const double kWalkSpeed = 4.0;             /* tiles per second */
const double kSlack = 2 * kTick * kWalkSpeed; /* two tick steps, in tiles */
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/* One movement input: direction (0..7, -1 stop, -2 jump) and hold time. */
struct Input {
    int dir;
    double dt;
};
/* Inputs by the tick (from 0) whose read they are sent for. */
using Plan = std::map<int, std::vector<Input>>;

std::vector<Input> repeat(int n, Input in) { return std::vector<Input>((size_t)n, in); }
std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* North held for 0.5 s with keep-alives of 0.1 s, then 3 s in which the link
 * delivers nothing, then burst at once (3.5 s after the first input). */
Plan held_then_stalled(std::vector<Input> burst) {
    Plan p;
    p[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) p[t] = {{DIR_N, 0.1}};
    p[70] = std::move(burst);
    return p;
}

struct Pos {
    float x = 0, y = 0;
};

Pos record_pos(const BotMsg &m) {
    Pos p;
    float z, vx, vy, vz;
    int dir, anim;
    unsigned int flags;
    uint32_t ms;
    if (m.strs.size() == 1)
        entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &p.x, &p.y, &z, &vx, &vy, &vz, &dir,
                           &anim, &flags, &ms);
    return p;
}

class InputTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("BOT_LOG")) set_log_level(LOG_DEBUG);
        ServerConfig cfg = test_server_config(wd);
        cfg.tick_hz = kTickHz;
        cfg.walk_speed = kWalkSpeed;
        cfg.clock = [this] { return clock_s.load(); };
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        sent_before = game_bot_frames_sent_to(game_server_port(srv)); /* an earlier server's, on the same port */
        wait_ticks(1); /* the first tick runs at once */
    }
    void TearDown() override { game_server_stop(&srv); }

    /* Waits until the server has run n ticks in all. */
    void wait_ticks(long n) { server_test::wait_ticks(srv, &ran, n); }

    /* Moves the clock on by one tick and waits until the server ran it. */
    void tick() { jump(1); }
    /* The same, the tick running late by frac of a tick (below 1: no other
     * tick falls due meanwhile), as on a busy machine; the next keeps the
     * pace. */
    void tick_late(double frac) {
        step++;
        clock_s.store(((double)step + frac) * kTick + server_test::kClockLead);
        wait_ticks(step + 1 - skipped);
    }
    /* Moves the clock on by n ticks at once, as a server too busy to keep
     * its pace sees it: one tick runs, the others are skipped. */
    void jump(int n) {
        step += n;
        skipped += n - 1;
        clock_s.store((double)step * kTick + server_test::kClockLead);
        wait_ticks(step + 1 - skipped);
    }

    /* Ticks until a message of type reaches the bot. */
    BotMsg pump_for(GameBot &bot, int type) {
        for (int i = 0; i < 500; i++) {
            tick();
            BotMsg m = bot.wait_for(type, 20);
            if (m.type == type) return m;
        }
        ADD_FAILURE() << "no message " << type;
        return BotMsg();
    }

    /* Waits until the server has received every frame the bots sent it,
     * heartbeat answers still on their way included. */
    void wait_received() { server_test::wait_received(srv, sent_before); }

    /* Sends inputs and waits until the server has received them all, so the
     * next tick reads them together whatever the loopback's pace; then ticks
     * until the clock sync behind them comes back from that tick. */
    void send_and_tick(GameBot &bot, const std::vector<Input> &inputs) {
        for (const Input &in : inputs) bot.send(MSG_PLAYER_INPUT, {in.dir, input_seq++}, {}, {0.0, in.dt});
        const double mark = ++marks;
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {mark});
        BotMsg r = tick_for(bot, MSG_CLOCK_SYNC_RESP);
        while (r.type == MSG_CLOCK_SYNC_RESP && r.dbls.at(0) != mark) r = bot.wait_for(MSG_CLOCK_SYNC_RESP, kBotWaitMs);
        if (r.type != MSG_CLOCK_SYNC_RESP) ADD_FAILURE() << "the server never read the inputs";
    }

    /* Runs the one tick that reads what the bots sent, once the server has
     * received it all, and waits for the message of type that tick sends
     * back, however long the machine takes to carry it: no other tick runs
     * meanwhile, so the time the test's clock shows is the plan's alone. */
    BotMsg tick_for(GameBot &bot, int type) {
        wait_received();
        if (::testing::Test::HasFatalFailure()) return BotMsg();
        tick();
        return bot.wait_for(type, kBotWaitMs);
    }

    /* A new account walked into the world; returns its entity id and sets
     * *start to where it stands. */
    int enter(GameBot &bot, const std::string &name, Pos *start) {
        EXPECT_TRUE(bot.connect(game_server_port(srv)));
        bot.send(MSG_HELLO, {79, 0});
        pump_for(bot, MSG_ASSET_MANIFEST);
        bot.send(MSG_ACCOUNT_CREATE, {}, {name, "pass-" + name});
        EXPECT_EQ(pump_for(bot, MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        bot.send(MSG_LOGIN, {}, {name, "pass-" + name});
        BotMsg ack = pump_for(bot, MSG_LOGIN_ACK);
        if (ack.ints.empty()) return -1;
        bot.send(MSG_STAT_ROLL_REQUEST);
        pump_for(bot, MSG_STAT_ROLL_RESULT);
        bot.send(MSG_STAT_CONFIRM, {}, {"man"});
        EXPECT_EQ(pump_for(bot, MSG_STAT_CONFIRM_ACK).ints, std::vector<int>{1});
        /* the world is entered by the tick that reads the clock request,
         * and the player stands from then: the first input of a plan is
         * read by the next tick however slowly the full state comes */
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
        const BotMsg full = tick_for(bot, MSG_FULL_STATE);
        EXPECT_EQ(full.type, MSG_FULL_STATE) << "the world was not entered";
        *start = record_pos(full);
        bot.pending.clear();
        return ack.ints[0];
    }

    /* Plays plan tick by tick with a fresh player; returns how far it moved.
     * Each tick without inputs runs late(tick) of a tick late when given. */
    Pos play(const std::string &name, const Plan &plan, const std::function<double(int)> &late = {}) {
        GameBot bot;
        Pos start;
        const int eid = enter(bot, name, &start);
        EXPECT_GE(eid, 0);
        const int last = plan.empty() ? 0 : plan.rbegin()->first;
        for (int t = 0; t <= last; t++) {
            auto it = plan.find(t);
            if (it != plan.end()) send_and_tick(bot, it->second);
            else if (late) tick_late(late(t));
            else tick();
        }
        send_and_tick(bot, {}); /* the record of the last tick is in */
        Pos end = start;
        for (const BotMsg &m : bot.pending)
            if (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eid) end = record_pos(m);
        bot.answer_heartbeats = false;
        bot.send(MSG_DISCONNECT);
        wait_received(); /* before the bot closes, so the goodbye is not lost with it */
        return Pos{end.x - start.x, end.y - start.y};
    }

    TempWorkdir wd;
    std::atomic<double> clock_s{0.0};
    long step = 0, ran = 0, skipped = 0;
    int input_seq = 0;
    double marks = 0;
    long long sent_before = 0;
    GameServer *srv = nullptr;
};

TEST_F(InputTimingTest, AStalledLinkCatchesUpWithinTheTimeThatPassed) {
    const Input north{DIR_N, 0.1}, stop{-1, 0.0};
    struct Case {
        const char *name;
        Plan plan;
        double north_s, west_s; /* seconds walked each way */
    };
    const Case cases[] = {
        /* before: the timeout's 1.5 s after the last input, 2 s in all */
        {"thirty queued keep-alives and a stop", held_then_stalled(repeat(30, north) + std::vector<Input>{stop}), 3.5,
         0},
        {"hold times of 0 walk as before", held_then_stalled(repeat(30, {DIR_N, 0.0}) + std::vector<Input>{stop}),
         2.0, 0},
        {"a turn west halfway walks both legs",
         held_then_stalled(repeat(14, north) + repeat(1, {DIR_W, 0.1}) + repeat(15, {DIR_W, 0.1}) +
                           std::vector<Input>{stop}),
         2.0, 1.5},
        {"more hold time than passed walks only what passed",
         held_then_stalled(repeat(60, north) + std::vector<Input>{stop}), 3.5, 0},
        {"a NaN hold time counts as 0",
         held_then_stalled(repeat(8, {DIR_N, kNaN}) + repeat(20, north) + std::vector<Input>{stop}), 2.5, 0},
        {"a negative hold time counts as 0",
         held_then_stalled(repeat(8, {DIR_N, -1.0}) + repeat(20, north) + std::vector<Input>{stop}), 2.5, 0},
        {"a hold time of 10 s counts as 0.25 s",
         held_then_stalled(repeat(8, {DIR_N, 10.0}) + std::vector<Input>{stop}), 2.5, 0},
        {"a jump's hold time counts for the direction held",
         held_then_stalled(repeat(15, north) + repeat(1, {-2, 0.25}) + repeat(13, north) + std::vector<Input>{stop}),
         3.5, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Pos moved = play("stalled" + std::to_string(n++), c.plan);
        EXPECT_NEAR(moved.y, -c.north_s * kWalkSpeed, kSlack);
        EXPECT_NEAR(moved.x, -c.west_s * kWalkSpeed, kSlack);
    }
}

/* The tick that finds the keep-alive timeout passed comes late on a busy
 * machine: the player stood from that tick's place in the pace, the time
 * the ticks had walked it to, not from when the late tick ran, so the
 * stall's catch-up walks all the inputs told of, by the server's own
 * account and by where the player stands. */
TEST_F(InputTimingTest, AStallWhoseTimeoutTickCameLateIsWalkedWhole) {
    const Input north{DIR_N, 0.1}, stop{-1, 0.0};
    const double kRounding = 0.002; /* the logged figures' three decimals */
    struct Case {
        const char *name;
        double late; /* of a tick, each tick of the stall */
    };
    const Case cases[] = {{"ticks on time", 0.0}, {"ticks 0.9 of a tick late", 0.9}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "timedout" + std::to_string(n++);
        LogCapture log(LOG_DEBUG);
        /* the walk's first input read a tick late with the next: the
         * standing it told of is walked at once, so no credit is left over
         * to cover what the stall might lose */
        Plan plan = held_then_stalled(repeat(30, north) + std::vector<Input>{stop});
        plan[0] = {{DIR_N, 0.0}, {DIR_N, kTick}};
        const Pos moved = play(name, plan, [&](int t) { return t > 10 ? c.late : 0.0; });
        const std::vector<TakenInput> taken = taken_inputs(log.lines(), name);
        ASSERT_FALSE(taken.empty());
        EXPECT_NEAR(taken.back().held_told, 3.5 + kTick, kRounding);
        EXPECT_NEAR(taken.back().walked, taken.back().held_told, kRounding) << "walked less than it was told";
        EXPECT_NEAR(moved.y, -(3.5 + kTick) * kWalkSpeed, kWalkSpeed * kRounding);
    }
}

TEST_F(InputTimingTest, TicksABusyServerSkippedAreWalkedWhenTheInputsClaimThem) {
    GameBot bot;
    Pos start;
    const int eid = enter(bot, "busy", &start);
    ASSERT_GE(eid, 0);
    send_and_tick(bot, {{DIR_N, 0.0}});
    const long from = step; /* the tick that read the first input walked */
    for (int i = 0; i < 5; i++) send_and_tick(bot, {{DIR_N, kTick}});
    /* the server stalls a second: its clock jumps 20 ticks, one runs; the
     * client, walking on, tells of the whole second it held the key */
    jump(20);
    send_and_tick(bot, repeat(20, {DIR_N, kTick}));
    for (int i = 0; i < 5; i++) send_and_tick(bot, {{DIR_N, kTick}});
    send_and_tick(bot, {{-1, kTick}});
    const double held_s = (double)(step - from) * kTick; /* every tick from the first to the stop */
    send_and_tick(bot, {});
    Pos end = start;
    for (const BotMsg &m : bot.pending)
        if (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eid) end = record_pos(m);
    EXPECT_NEAR(end.y - start.y, -held_s * kWalkSpeed, kSlack);
    EXPECT_EQ(end.x, start.x);
}

TEST_F(InputTimingTest, HoldTimesWithoutAStallWalkNoFasterThanTheClock) {
    /* an input every tick, each claiming the most a hold time may: the
     * player walks the second that passed, not the 5 s it was told */
    Plan forged;
    for (int t = 0; t < 20; t++) forged[t] = {{DIR_N, INPUT_TIMING_DT_MAX}};
    forged[20] = {{-1, INPUT_TIMING_DT_MAX}};
    Pos moved = play("forger", forged);
    EXPECT_NEAR(moved.y, -1.0 * kWalkSpeed, kSlack);
    EXPECT_EQ(moved.x, 0.0f);

    /* a stall shorter than the timeout: the ticks walked it all already */
    Plan short_stall;
    short_stall[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) short_stall[t] = {{DIR_N, 0.1}};
    short_stall[30] = repeat(10, {DIR_N, 0.1}) + std::vector<Input>{{-1, 0.0}};
    moved = play("hiccup", short_stall);
    EXPECT_NEAR(moved.y, -1.5 * kWalkSpeed, kSlack);
}

TEST_F(InputTimingTest, AWalksFirstInputReadLateWithTheNextWalksAllItWasTold) {
    const Input north{DIR_N, 0.1}, stop{-1, 0.1};
    struct Case {
        const char *name;
        Plan plan;
        double north_s; /* seconds walked */
    };
    /* the walk's first input and the next, told of a quarter second
     * walked between them, are read by one tick; keep-alives on time
     * follow, and a stop (told 0.85 s, the ticks walked 0.6 s of it) */
    Plan late_start;
    late_start[10] = {{DIR_N, 0.0}, {DIR_N, 0.25}};
    for (int t = 12; t <= 20; t += 2) late_start[t] = {north};
    late_start[22] = {stop};
    /* the same walk 0.1 s after a stop: the player stood that long, so
     * no more of the quarter second is walked (0.6 s, then 0.1 s stood
     * walked back, then 0.1 s) */
    Plan after_stop;
    after_stop[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) after_stop[t] = {north};
    after_stop[12] = {stop};
    after_stop[14] = {{DIR_N, 0.0}, {DIR_N, 0.25}};
    after_stop[16] = {stop};
    /* a stop and the next walk read by one tick: nothing stood to walk back */
    Plan no_stand;
    no_stand[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) no_stand[t] = {north};
    no_stand[12] = {stop, {DIR_N, 0.0}, {DIR_N, 0.25}};
    no_stand[14] = {stop};
    const Case cases[] = {
          {"after standing since entering the world", late_start, 0.85},
          {"no more than the player stood since a stop", after_stop, 0.8},
          {"a stop read with the next walk's first inputs", no_stand, 0.7},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Pos moved = play("late" + std::to_string(n++), c.plan);
        EXPECT_NEAR(moved.y, -c.north_s * kWalkSpeed, kSlack);
        EXPECT_EQ(moved.x, 0.0f);
    }
}

TEST_F(InputTimingTest, AWalkStartedReadLateAfterAClickToMoveWalkWalksAllItWasTold) {
    GameBot bot;
    Pos start;
    /* a slow link all along: no heartbeat comes back quicker than the one
     * measured below (the server keeps the quickest trip it saw) */
    bot.answer_heartbeats = false;
    const int eid = enter(bot, "router", &start);
    ASSERT_GE(eid, 0);
    /* two tiles north by a click; its end is the one record of the walk */
    bot.send(MSG_MOVE_TO, {(int)std::floor(start.x), (int)std::floor(start.y) - 2});
    pump_for(bot, MSG_MOVE_TO_ACK);
    BotMsg arrived;
    for (int i = 0; i < 200 && arrived.type != MSG_ENTITY_MOVE; i++) {
        tick();
        for (BotMsg m = bot.wait_for(MSG_ENTITY_MOVE, 20); m.type == MSG_ENTITY_MOVE;
             m = bot.wait_for(MSG_ENTITY_MOVE, 20))
            if (!m.ints.empty() && m.ints[0] == eid) arrived = m;
    }
    ASSERT_EQ(arrived.type, MSG_ENTITY_MOVE) << "the walk never ended";
    const Pos from = record_pos(arrived);
    /* a link that delivers a first input a quarter second late takes as
     * long for a heartbeat's round trip: the next one is answered half a
     * second after it came, and the server measures the link by it (the
     * heartbeats before it go unanswered, well within the timeout) */
    bot.pending.erase(std::remove_if(bot.pending.begin(), bot.pending.end(),
                                     [](const BotMsg &m) { return m.type == MSG_HEARTBEAT; }),
                      bot.pending.end());
    const BotMsg hb = pump_for(bot, MSG_HEARTBEAT);
    ASSERT_FALSE(hb.ints.empty() || hb.dbls.empty());
    for (int i = 0; i < 10; i++) tick();
    bot.send(MSG_HEARTBEAT_ACK, {hb.ints[0]}, {}, {hb.dbls[0]});
    send_and_tick(bot, {});
    bot.answer_heartbeats = true;
    /* stood half a second, then the walk's first two inputs in one read,
     * keep-alives and a stop: 0.25 + 0.5 + 0.1 s told */
    for (int i = 0; i < 10; i++) tick();
    send_and_tick(bot, {{DIR_N, 0.0}, {DIR_N, 0.25}});
    for (int i = 0; i < 5; i++) {
        tick();
        send_and_tick(bot, {{DIR_N, 0.1}});
    }
    tick();
    send_and_tick(bot, {{-1, 0.1}});
    send_and_tick(bot, {});
    Pos end = from;
    for (const BotMsg &m : bot.pending)
        if (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eid) end = record_pos(m);
    EXPECT_NEAR(end.y - from.y, -0.85 * kWalkSpeed, kSlack);
    EXPECT_EQ(end.x, from.x);
}

/* A heartbeat answer carries back the time its heartbeat was sent: one
 * from the future or from before the heartbeat timeout measures nothing,
 * and a peer sending many is logged once. */
TEST_F(InputTimingTest, AnImpossibleHeartbeatEchoMeasuresNothingAndIsLoggedOnce) {
    GameBot bot;
    Pos start;
    ASSERT_GE(enter(bot, "echo", &start), 0);
    LogCapture log(LOG_DEBUG);
    for (double t : {1e9, -100.0, 1e9}) bot.send(MSG_HEARTBEAT_ACK, {77}, {}, {t});
    send_and_tick(bot, {});
    EXPECT_FALSE(log.contains("heartbeat 77 came back")) << log.text();
    size_t said = 0;
    for (const std::string &m : log.messages()) said += m.find("not measured") != std::string::npos;
    EXPECT_EQ(said, 1u) << log.text();
}

/* What a walk may walk besides the wall time since its first input was
 * read: the hold time of the inputs a late first input arrived with. */
const double kWalkStartAllowance = INPUT_TIMING_START_LATE_MAX;

/* A player that stood 12 s, answering the server's pings, then walks by
 * plan (inputs by the tick from the walk's first, read at tick 0): at
 * every tick the distance walked since then stays within the wall time
 * since that first read (the reading tick's own step included) and the
 * walk-start allowance. Returns how far north it walked in the end. */
class StandingThenWalking : public InputTimingTest {
  protected:
    double walk_after_standing(const std::string &name, const Plan &plan, int ticks,
                               double allowance_tiles = kWalkSpeed * kWalkStartAllowance + kSlack,
                               int stand_ticks = 12 * kTickHz, const std::function<void(GameBot &)> &link = {}) {
        GameBot bot;
        Pos start;
        const int eid = enter(bot, name, &start);
        EXPECT_GE(eid, 0);
        if (link) link(bot); /* how the link answers heartbeats before the player stands */
        /* each tick a clock sync goes there and back: heartbeats answered on the way */
        for (int i = 0; i < stand_ticks; i++) send_and_tick(bot, {});
        Pos at = start;
        auto follow = [&] {
            for (const BotMsg &m : bot.pending)
                if (m.type == MSG_ENTITY_MOVE && !m.ints.empty() && m.ints[0] == eid) at = record_pos(m);
            bot.pending.clear();
        };
        follow();
        const Pos from = at;
        const long first_read = step + 1;
        bool said = false;
        worst_ahead = 0;
        for (int t = 0; t <= ticks; t++) {
            auto it = plan.find(t);
            send_and_tick(bot, it != plan.end() ? it->second : std::vector<Input>{});
            follow(); /* every record of the ticks before the last is in */
            const double wall = (double)(step - first_read + 1) * kTick;
            const double walked = std::hypot(at.x - from.x, at.y - from.y);
            const double most = kWalkSpeed * wall + allowance_tiles;
            if (walked > most && !said) /* said once */
                ADD_FAILURE() << walked << " tiles walked " << wall << " s after the walk's first input was read, "
                              << most << " allowed";
            said = said || walked > most;
            worst_ahead = std::max(worst_ahead, walked - kWalkSpeed * wall);
        }
        bot.answer_heartbeats = false;
        bot.send(MSG_DISCONNECT);
        wait_received();
        return from.y - at.y;
    }

    /* The next heartbeat answered so that the server reads the answer
     * `after` seconds after it sent the heartbeat; heartbeats are not
     * answered by themselves afterwards. */
    void answer_next_heartbeat(GameBot &bot, double after) {
        bot.answer_heartbeats = false;
        const BotMsg hb = pump_for(bot, MSG_HEARTBEAT);
        ASSERT_FALSE(hb.ints.empty() || hb.dbls.empty());
        /* the answer is read by the next tick; a trip shorter than a tick
         * of this clock is an echo that much before the reading tick */
        while (clock_s.load() + kTick < hb.dbls[0] + after - 1e-9) tick();
        const double read_at = clock_s.load() + kTick;
        bot.send(MSG_HEARTBEAT_ACK, {hb.ints[0]}, {}, {read_at - after});
        send_and_tick(bot, {});
    }

    double worst_ahead = 0; /* the last walk's most tiles walked past speed x wall time at a tick */
};

TEST_F(StandingThenWalking, ABurstOfInputsWalksNoFurtherThanTheWallTimeSinceItCame) {
    /* 12 s told in one read: the time stood before is no credit; the ticks
     * walk on until the keep-alive timeout stops the player, 1.5 s later */
    Plan burst;
    burst[0] = repeat(48, {DIR_N, 0.25});
    const double north = walk_after_standing("dasher", burst, 60);
    EXPECT_GE(north, 1.5 * kWalkSpeed - kSlack) << "the ticks walk the held direction until the timeout";
}

TEST_F(StandingThenWalking, HoldTimesPastTheWallTimeAfterAPauseWalkNoFurther) {
    /* held 0.5 s with keep-alives, 1 s without a word (short of the
     * timeout, so the ticks walk on), then 7.5 s told at once and a stop:
     * the walk lasted 1.5 s and walks that */
    Plan p;
    p[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) p[t] = {{DIR_N, 0.1}};
    p[30] = repeat(30, {DIR_N, 0.25}) + std::vector<Input>{{-1, 0.0}};
    const double north = walk_after_standing("pauser", p, 40);
    EXPECT_GE(north, 1.5 * kWalkSpeed - kSlack) << "the walked time is not lost";
}

TEST_F(StandingThenWalking, StandingEarnsNoMoreThanTheLinksOwnDelay) {
    /* stood 1 s on a link whose round trip is a tick or two (heartbeats
     * answered at once), held 0.5 s, 1 s without a word, then 7.5 s told
     * at once: the walk's first input was read on time, so what the player
     * stood before it is owed only as far as the link could have delayed it */
    Plan p;
    p[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) p[t] = {{DIR_N, 0.1}};
    p[30] = repeat(30, {DIR_N, 0.25});
    walk_after_standing("stander", p, 40, 0.6, kTickHz);
}

TEST_F(StandingThenWalking, AnswersHeldBackEarnNoMoreThanTheQuickestTripSeen) {
    /* the link answered a heartbeat in 5 ms, then one 0.95 s late (a client
     * holding its answers back to inflate the credit): stood 1 s, held
     * 0.5 s, 1 s without a word, then 7.5 s told at once */
    Plan p;
    p[0] = {{DIR_N, 0.0}};
    for (int t = 2; t <= 10; t += 2) p[t] = {{DIR_N, 0.1}};
    p[30] = repeat(30, {DIR_N, 0.25});
    walk_after_standing("holder", p, 40, 0.6, kTickHz, [this](GameBot &bot) {
        answer_next_heartbeat(bot, 0.005);
        answer_next_heartbeat(bot, 0.95);
    });
    std::printf("[measure] answers held back 0.95 s: at worst %.2f tiles past speed x wall time (0.6 allowed)\n",
                worst_ahead);
}

TEST(InputTimingBounds, TheStandingCreditFollowsTheMeasuredLink) {
    const struct {
        const char *name;
        double rtt, want;
    } rows[] = {
          {"not measured yet", -1.0, INPUT_TIMING_START_LATE_MAX},
          {"a loopback's round trip", 0.004, 0.002 + 0.05},
          {"a slow link's", 0.3, 0.15 + 0.05},
          {"a link slower than the cap", 2.0, INPUT_TIMING_START_LATE_MAX},
          {"not a number", std::numeric_limits<double>::quiet_NaN(), INPUT_TIMING_START_LATE_MAX},
    };
    for (const auto &r : rows) EXPECT_NEAR(input_timing_start_late_max(r.rtt, 0.05), r.want, 1e-12) << r.name;
}

/* Every tile open and flat. */
int open_tile(void *, float, float, MoveSimTile *tile) {
    *tile = MoveSimTile{0, nullptr, 0.0f, 0, 0};
    return 1;
}

TEST(InputTimingBounds, NoInputWalksMoreThanTheHeartbeatTimeoutCouldHoldBack) {
    /* stood still for 100 s by the timeout, then told of 50 s of walking:
     * a live link would have lost the session long before, so only 30 s are
     * walked, in tick-sized steps */
    InputTiming t;
    input_timing_take(&t, DIR_E);
    input_timing_timed_out(&t, 0.0);
    MoveSimState st{};
    st.on_ground = 1;
    const InputWalk walk = {1.0f, 0.05, open_tile, nullptr};
    double walked = 0;
    for (int i = 0; i < 200; i++) walked += input_timing_charge(&t, INPUT_TIMING_DT_MAX, 100.0, &st, &walk);
    EXPECT_DOUBLE_EQ(walked, INPUT_TIMING_CATCH_UP_MAX);
    EXPECT_NEAR(st.wx, INPUT_TIMING_CATCH_UP_MAX, 1e-3);

    /* a stop ends what was held back: the next walk owes nothing */
    input_timing_take(&t, -1);
    input_timing_take(&t, DIR_E);
    EXPECT_EQ(input_timing_charge(&t, INPUT_TIMING_DT_MAX, 200.0, &st, &walk), 0.0);
    EXPECT_EQ(input_timing_charge(nullptr, 0.1, 0.0, &st, &walk), 0.0);
}

TEST(InputTimingBounds, TimeStoodBeforeAWalkIsNoCreditBeyondALateFirstInput) {
    /* stood from 0, the walk's first input and 47 more read at 12 s */
    struct Case {
        const char *name;
        double stood_s, walked_s;
    };
    const Case cases[] = {
          {"twelve seconds stood", 12.0, INPUT_TIMING_START_LATE_MAX},
          {"a tenth of a second stood", 0.1, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InputTiming t;
        input_timing_stood(&t, 0.0);
        MoveSimState st{};
        st.on_ground = 1;
        const InputWalk walk = {1.0f, 0.05, open_tile, nullptr};
        double walked = input_timing_charge(&t, 0.0, c.stood_s, &st, &walk);
        input_timing_take(&t, DIR_E);
        for (int i = 0; i < 47; i++) {
            walked += input_timing_charge(&t, INPUT_TIMING_DT_MAX, c.stood_s, &st, &walk);
            input_timing_take(&t, DIR_E);
        }
        EXPECT_NEAR(walked, c.walked_s, 1e-9);
        EXPECT_NEAR(st.wx, c.walked_s, 1e-3);
    }
}

} // namespace
