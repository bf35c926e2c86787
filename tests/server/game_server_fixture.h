/* The stand-in end to end, what its tests share: the server in-process on a
 * fresh data folder with the sample world, bots that walk the road a client
 * takes (hello, account, login), and the server's clock, which a test may
 * hold and move on a tick at a time. Internal to each test file. */
#ifndef VASKORO_TEST_SERVER_GAME_SERVER_FIXTURE_H
#define VASKORO_TEST_SERVER_GAME_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "vaskoro/n_log.h"

namespace {


const double kWalkSpeed = 4.0;
const int kTickHz = 20;

class GameServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("BOT_LOG")) set_log_level(LOG_DEBUG);
        server_cfg = test_server_config(wd);
        server_cfg.tick_hz = kTickHz;
        server_cfg.walk_speed = kWalkSpeed;
        server_cfg.moderators = {"moddy"};
        /* the steady clock, moved forward by the tests that need time to
         * pass, or held where a test put it */
        server_cfg.clock = [this] { return clock_now(); };
        data_dir = server_cfg.data;
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override { game_server_stop(&srv); }

    /* (Re)starts the server with server_cfg, on the same data directory. */
    void start() {
        game_server_stop(&srv);
        srv = game_server_start(&server_cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
        sent_before = game_bot_frames_sent_to(port); /* an earlier server's, on the same port */
    }

    /* Handshake; returns the manifest message. */
    BotMsg hello(GameBot &bot) {
        EXPECT_TRUE(bot.connect(port));
        bot.send(MSG_HELLO, {79, 0});
        BotMsg ack = bot.next();
        EXPECT_EQ(ack.type, MSG_HELLO_ACK);
        EXPECT_EQ(ack.ints, std::vector<int>{79});
        BotMsg man = bot.next();
        EXPECT_EQ(man.type, MSG_ASSET_MANIFEST);
        return man;
    }

    /* A new account walked into the world; returns its entity id. */
    int enter(GameBot &bot, const std::string &name) {
        hello(bot);
        bot.send(MSG_ACCOUNT_CREATE, {}, {name, "pass-" + name});
        EXPECT_EQ(bot.wait_for(MSG_ACCOUNT_CREATE_ACK).ints, std::vector<int>{1});
        bot.send(MSG_LOGIN, {}, {name, "pass-" + name});
        BotMsg ack = bot.wait_for(MSG_LOGIN_ACK);
        if (ack.ints.empty()) return -1;
        bot.send(MSG_STAT_ROLL_REQUEST);
        bot.wait_for(MSG_STAT_ROLL_RESULT);
        bot.send(MSG_STAT_CONFIRM, {}, {"man"});
        EXPECT_EQ(bot.wait_for(MSG_STAT_CONFIRM_ACK).ints, std::vector<int>{1});
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {1.25});
        BotMsg sync = bot.wait_for(MSG_CLOCK_SYNC_RESP);
        EXPECT_EQ(sync.dbls.size(), 2u);
        EXPECT_EQ(sync.dbls.at(0), 1.25);
        EXPECT_EQ(bot.wait_for(MSG_ENTITY_SPAWN).ints.at(0), ack.ints[0]);
        EXPECT_EQ(bot.wait_for(MSG_FULL_STATE).type, MSG_FULL_STATE);
        return ack.ints[0];
    }

    /* Nothing of type arrives within ms. (An absence has no event to wait
     * for; on a slow machine this can only miss a message, never fail.) */
    static void expect_none(GameBot &bot, int type, int ms = 300) {
        BotMsg m = bot.wait_for(type, ms);
        EXPECT_EQ(m.type, -1) << "unexpected message " << type;
    }

    /* A round trip: everything sent before it has been handled. */
    static void sync(GameBot &bot) {
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
        EXPECT_EQ(bot.wait_for(MSG_CLOCK_SYNC_RESP).type, MSG_CLOCK_SYNC_RESP);
    }

    /* True once the server has closed the bot's connection. */
    static bool closed_by_server(GameBot &bot) { return bot.wait_closed(); }

    /* The server's clock: held where the test put it, else the steady one. */
    double clock_now() const {
        const double h = held.load();
        return h >= 0.0 ? h : server_test::steady_seconds() + skew.load();
    }
    /* Stops the server's clock at t (not before what it read last): no
     * tick runs until the test moves it on, so what a tick does is judged
     * at a time the test knows, however slowly the machine runs it. */
    void hold_clock(double t) { held = t; }
    /* Moves the held clock on by s seconds; a tick runs when one is due. */
    void advance_clock(double s) { held = held.load() + s; }
    /* The steady clock again, going on from where the held one stands. */
    void release_clock() {
        skew = held.load() - server_test::steady_seconds();
        held = -1.0;
    }
    /* Moves the held clock on by a tick and waits until a tick has run, so
     * none is left due that would read what the test sends next. */
    void settle() {
        long ran = 0;
        game_server_take_tick_stats(srv, nullptr, nullptr);
        advance_clock(1.0 / kTickHz + server_test::kClockLead);
        game_server_clock_moved(srv);
        ASSERT_NO_FATAL_FAILURE(server_test::wait_ticks(srv, &ran, 1));
    }
    /* Moves the held clock on a tick at a time until bot has a message of
     * type (what the key-derivation worker answers is sent by the first
     * tick after it is done); that message, or type -1 when none came. */
    BotMsg tick_until(GameBot &bot, int type) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        for (;;) {
            advance_clock(1.0 / kTickHz);
            game_server_clock_moved(srv);
            BotMsg m = bot.wait_for(type, 20);
            if (m.type == type || std::chrono::steady_clock::now() > end) return m;
        }
    }
    /* Sends what send() queues and moves the held clock on by one tick once
     * the server has received it: that tick reads it. */
    template <typename Send> void send_then_tick(Send send) {
        send();
        ASSERT_NO_FATAL_FAILURE(server_test::wait_received(srv, sent_before));
        advance_clock(1.0 / kTickHz + server_test::kClockLead);
        game_server_clock_moved(srv);
    }

    TempWorkdir wd;
    ServerConfig server_cfg;
    std::atomic<double> skew{0.0};
    std::atomic<double> held{-1.0}; /* the held clock; below 0 while the steady one runs */
    long long sent_before = 0;
    std::string data_dir;
    GameServer *srv = nullptr;
    int port = 0;
};

} // namespace

#endif
