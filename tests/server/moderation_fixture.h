/* The moderation tests' server: one moderator ("moddy", with "deputy" also
 * named a moderator) and one player ("plain") in the world, and a stand-in
 * disk that can hold one account's writes, so a test acts while a change
 * is with the writer and not yet in the file. */
#ifndef VASKORO_TEST_SERVER_MODERATION_FIXTURE_H
#define VASKORO_TEST_SERVER_MODERATION_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accounts.h"
#include "game_bot.h"
#include "game_server.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace moderation_test {

/* The stand-in disk of the account writes: while the gate is shut, a
 * write of the gated account waits at the disk (counted as arrived there),
 * so a test acts while a change is with the writer and not yet in the
 * file. Open, every write goes through. */
inline std::mutex gate_lock;
inline std::condition_variable gate_cv;
inline std::string gated;
inline bool gate_shut = false;
inline int at_gate = 0;

/* While set, the chat log's writes fail as a full disk's would. */
inline std::atomic<bool> chat_log_fails{false};

inline bool gated_disk(const char *name, void *) {
    if (chat_log_fails && std::string(name) == "#chatlog") return false;
    std::unique_lock<std::mutex> g(gate_lock);
    if (!gate_shut || gated != name) return true;
    at_gate++;
    gate_cv.notify_all();
    gate_cv.wait(g, [] { return !gate_shut; });
    at_gate--;
    return true;
}

inline void shut_gate(const std::string &name) {
    std::lock_guard<std::mutex> g(gate_lock);
    gated = name;
    gate_shut = true;
}
inline void open_gate() {
    {
        std::lock_guard<std::mutex> g(gate_lock);
        gate_shut = false;
    }
    gate_cv.notify_all();
}
/* True once a write of the gated account waits at the shut gate. */
inline bool wait_at_gate() {
    std::unique_lock<std::mutex> g(gate_lock);
    return gate_cv.wait_for(g, std::chrono::milliseconds(kBotWaitMs), [] { return at_gate > 0; });
}


}  // namespace moderation_test

/* One fixture for every moderation test file: GoogleTest wants one class
 * behind a suite's name. */
class ModerationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        moderation_test::open_gate();
        account_write_fault_set(moderation_test::gated_disk, nullptr);
        ServerConfig cfg = test_server_config(wd);
        cfg.moderators = {"moddy", "deputy"};
        cfg.start_points = 4; /* for the player to spend */
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
        ASSERT_TRUE(bot_create_account(port, "moddy", "pass-moddy"));
        ASSERT_TRUE(bot_create_account(port, "plain", "pass-plain"));
        em = bot_enter_world(mod, port, "moddy", "pass-moddy", true);
        ep = bot_enter_world(player, port, "plain", "pass-plain", true);
        ASSERT_GE(em, 0);
        ASSERT_GE(ep, 0);
    }
    void TearDown() override {
        moderation_test::open_gate(); /* the clean stop waits for the writer */
        game_server_stop(&srv);
        account_write_fault_set(nullptr, nullptr);
    }

    /* The moderator's next acknowledgement: ok and key. */
    std::pair<int, std::string> ack(GameBot &bot) {
        BotMsg a = bot.wait_for(MSG_MOD_ACTION_ACK);
        if (a.ints.empty() || a.strs.empty()) return {-1, ""};
        return {a.ints[0], a.strs[0]};
    }
    /* The first ten figures the player editor shows of who (the moderator
     * asks for them); empty when the answer holds fewer. */
    std::vector<int> editor_figures(const char *who) {
        mod.send(MSG_MOD_EDIT_PLAYER_REQ, {}, {who});
        const BotMsg data = mod.wait_for(MSG_MOD_EDIT_PLAYER_DATA);
        if (data.ints.size() < 10) return {};
        return std::vector<int>(data.ints.begin(), data.ints.begin() + 10);
    }
    /* Logs in again on a fresh bot: the login reply's type (82 refused). */
    int relogin(GameBot &bot) {
        if (!bot.connect(port)) return -1;
        bot.send(MSG_HELLO, {79, 0});
        if (bot.wait_for(MSG_ASSET_MANIFEST).type < 0) return -1;
        bot.send(MSG_LOGIN, {}, {"plain", "pass-plain"});
        for (;;) {
            BotMsg m = bot.next();
            if (m.type < 0 || m.type == MSG_LOGIN_ACK || m.type == MSG_LOGIN_REJECT) return m.type;
        }
    }
    static std::string today(char sep) {
        const time_t now = std::time(nullptr);
        struct tm lt;
        localtime_r(&now, &lt);
        char b[48];
        std::snprintf(b, sizeof b, "%04d%c%02d%c%02d", lt.tm_year + 1900, sep, lt.tm_mon + 1, sep, lt.tm_mday);
        return b;
    }

    TempWorkdir wd;
    GameServer *srv = nullptr;
    int port = 0, em = -1, ep = -1;
    GameBot mod, player;
};

#endif
