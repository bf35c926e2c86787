/* What the pace tests share, the action pace's and the login pace's: the
 * server on a held clock, and a bot's messages read as they come, the clock
 * run a tick only when nothing more is on its way, and never before the
 * key-derivation worker has done what a login handed it (the tick after it
 * answers the login). Internal to each test file. */
#ifndef VASKORO_TEST_SERVER_PACE_FIXTURE_H
#define VASKORO_TEST_SERVER_PACE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game_server_fixture.h"

namespace {

/* How long a message a tick sent has to come before the clock runs another
 * tick. Not a verdict: when it comes later the test runs one more tick,
 * which moves the held clock on by a twentieth of a second. */
const int kPaceArrivalMs = 20;

class PaceFixture : public GameServerTest {
  protected:
    /* What bot has now; when nothing, and the key worker holds no job of
     * the server's, what the last tick sent it within kPaceArrivalMs. Type
     * -1 when nothing came. (With a job open nothing is on its way: the
     * tick after the worker answers it.) */
    BotMsg arrived(GameBot &bot) {
        BotMsg m = bot.next(0);
        if (m.type < 0 && game_server_key_jobs_open(srv) == 0) m = bot.next(kPaceArrivalMs);
        return m;
    }

    /* One tick on the held clock, once the key worker has done every job
     * it was handed: that tick answers them. */
    void answering_tick() {
        ASSERT_TRUE(game_server_wait_key_worker(srv, kBotWaitMs)) << "the key worker never finished";
        ASSERT_NO_FATAL_FAILURE(settle());
    }

    /* What bot gets until done is true of a message, read as it comes, the
     * clock run a tick at a time when nothing more is on its way; the ones
     * before it, in order. */
    std::vector<BotMsg> read_until(GameBot &bot, const std::function<bool(const BotMsg &)> &done) {
        std::vector<BotMsg> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            BotMsg m = arrived(bot);
            if (m.type < 0) {
                answering_tick();
                continue;
            }
            if (done(m)) return seen;
            seen.push_back(m);
        }
        ADD_FAILURE() << "what was waited for never came";
        return seen;
    }

    /* count new connections past their hello, on the held clock. */
    std::vector<std::unique_ptr<GameBot>> helloed(int count) {
        std::vector<std::unique_ptr<GameBot>> bots;
        for (int i = 0; i < count; i++) {
            bots.push_back(std::make_unique<GameBot>());
            EXPECT_TRUE(bots.back()->connect(port));
            bots.back()->send(MSG_HELLO, {79, 0});
        }
        for (auto &b : bots) read_until(*b, [](const BotMsg &m) { return m.type == MSG_ASSET_MANIFEST; });
        return bots;
    }

    /* The answer to a login bot sent: its ack, or its refusal. */
    BotMsg login_answer(GameBot &bot) {
        BotMsg got;
        read_until(bot, [&](const BotMsg &m) {
            return (m.type == MSG_LOGIN_ACK || m.type == MSG_LOGIN_REJECT) && (got = m, true);
        });
        return got;
    }
    static std::string reason(const BotMsg &m) { return m.strs.empty() ? "" : m.strs[0]; }
};

} // namespace

#endif
