/* The clocks the stand-in's in-process tests hand the server: the steady
 * clock a test moves on by a skew, or a clock only the test moves, one tick
 * at a time, with the waits for the server to have run a tick, to have
 * received what the bots sent it and to have written what it handed its
 * writer; and a bot that hangs up at once on a server whose clock is
 * held. */
#ifndef VASKORO_TEST_SERVER_SERVER_CLOCK_H
#define VASKORO_TEST_SERVER_SERVER_CLOCK_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "game_bot.h"
#include "game_server.h"
#include "vaskoro/n_network_engine.h"

namespace server_test {

/* Each test time sits this far past its tick, so the tick loop's summed
 * deadlines never miss one by a rounding. */
inline constexpr double kClockLead = 1e-4;

/* The steady clock in seconds; a test adds a skew to make time pass. */
inline double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* Waits until srv has run n ticks in all; *ran counts those seen so far.
 * A failure of the test when tick n never runs. */
inline void wait_ticks(GameServer *srv, long *ran, long n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (*ran < n) {
        std::vector<double> took;
        game_server_take_tick_stats(srv, &took, nullptr);
        *ran += (long)took.size();
        if (*ran >= n) break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "tick " << n << " never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/* Waits until srv has received every frame the bots sent to its port since
 * sent_before was read from game_bot_frames_sent_to (heartbeat answers still
 * on their way included): the next tick reads them all. A failure of the
 * test when they never arrive. */
inline void wait_received(GameServer *srv, long long sent_before) {
    const long long sent = game_bot_frames_sent_to(game_server_port(srv)) - sent_before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (game_server_frames_received(srv) < sent) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the server never received what was sent";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/* Waits until the writer thread has written every text handed to it (a
 * logout's included) and the server has answered its reports: from then on
 * the data folder's files are the test's to read or change, and a change
 * is not written over by a save still on its way. A failure of the test
 * when the writer never reports. */
inline void wait_writes_landed(GameServer *srv) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (game_server_writes_waiting(srv) > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the writer never reported";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace server_test

#endif
