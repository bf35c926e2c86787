/* The moderator's player list, with the accounts that are not in the
 * world, and the moderator's changes on their way to the disk: answered in
 * the order asked, read by logins and lists before the file holds them,
 * and never waited for by the tick. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "accounts.h"
#include "books.h"
#include "chat_rules.h"
#include "combat_stats.h"
#include "entity_wire.h"
#include "game_bot.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "moderation_fixture.h"

namespace {

using moderation_test::shut_gate;
using moderation_test::open_gate;
using moderation_test::wait_at_gate;

/* One row of a 272 as the panel reads it: the rows, then each row's flags. */
struct ListedRow {
    std::string name;
    int muted = 0, mod = 0, flags = -1;
    bool operator==(const ListedRow &o) const {
        return name == o.name && muted == o.muted && mod == o.mod && flags == o.flags;
    }
};
std::vector<ListedRow> listed(GameBot &bot) {
    bot.send(MSG_MOD_PLAYER_LIST_REQ);
    const BotMsg m = bot.wait_for(MSG_MOD_PLAYER_LIST);
    std::vector<ListedRow> rows;
    if (m.ints.empty()) return rows;
    const size_t n = (size_t)m.ints[0];
    if (m.strs.size() != 2 * n || m.ints.size() != 1 + 5 * n) return rows;
    for (size_t i = 0; i < n; i++)
        rows.push_back({m.strs[2 * i], m.ints[1 + 4 * i + 2], m.ints[1 + 4 * i + 3], m.ints[1 + 4 * n + i]});
    return rows;
}
void PrintTo(const ListedRow &r, std::ostream *os) {
    *os << r.name << " muted " << r.muted << " mod " << r.mod << " flags " << r.flags;
}

/* The list names the accounts that are not in the world too, so a banned
 * one can be picked for Unban: those in the world first, then the banned,
 * then the other offline ones, each part by name, the same order at every
 * refresh; the moderator's own sanctions show in the next list at once. */
TEST_F(ModerationTest, PlayerListShowsOfflineAndBannedAccountsInAStableOrder) {
    ASSERT_TRUE(bot_create_account(port, "zoe", "pass-zoe"));
    ASSERT_TRUE(bot_create_account(port, "anna", "pass-anna"));
    const std::vector<ListedRow> before = {
        {"moddy", 0, 1, 0}, {"plain", 0, 0, 0}, {"anna", 0, 0, 1}, {"zoe", 0, 0, 1}};
    EXPECT_EQ(listed(mod), before);
    EXPECT_EQ(listed(mod), before) << "a refresh keeps the order";

    mod.send(MSG_MOD_BAN, {600}, {"plain", "spam"});
    EXPECT_EQ(ack(mod).first, 1);
    ASSERT_TRUE(player.wait_closed());
    mod.send(MSG_MOD_BAN, {600}, {"zoe", "alt"});
    EXPECT_EQ(ack(mod).first, 1);
    mod.send(MSG_MOD_MUTE, {60}, {"anna"});
    EXPECT_EQ(ack(mod).first, 1);
    const std::vector<ListedRow> after = {
        {"moddy", 0, 1, 0}, {"plain", 0, 0, 3}, {"zoe", 0, 0, 3}, {"anna", 1, 0, 1}};
    EXPECT_EQ(listed(mod), after);

    /* picked from the list, a banned account is lifted and listed so */
    mod.send(MSG_MOD_UNBAN, {}, {"zoe"});
    EXPECT_EQ(ack(mod).first, 1);
    const std::vector<ListedRow> lifted = {
        {"moddy", 0, 1, 0}, {"plain", 0, 0, 3}, {"anna", 1, 0, 1}, {"zoe", 0, 0, 1}};
    EXPECT_EQ(listed(mod), lifted);
}

/* A clock request's mark, and whether m answers it: every request sent
 * before it has been read by then (a session's are read in order). */
constexpr double kMark = 4242.5;
bool answers_mark(const BotMsg &m) { return m.type == MSG_CLOCK_SYNC_RESP && !m.dbls.empty() && m.dbls[0] == kMark; }

/* Every moderator request is answered after what was asked before it,
 * though a change waits for its file: the list asked right behind a ban of
 * an offline account comes after the ban's answer and shows it banned.
 * While that ban is still on its way to the disk, it holds already: the
 * account cannot log in, and another moderator's change builds on it
 * instead of writing it over with what the file held. */
TEST_F(ModerationTest, AnswersFollowAChangeStillOnItsWayToTheDisk) {
    ASSERT_TRUE(bot_create_account(port, "zoe", "pass-zoe"));
    ASSERT_TRUE(bot_create_account(port, "deputy", "pass-deputy"));
    GameBot deputy;
    ASSERT_GE(bot_enter_world(deputy, port, "deputy", "pass-deputy", true), 0);
    shut_gate("zoe");
    mod.send(MSG_MOD_BAN, {600}, {"zoe", "alt"});
    mod.send(MSG_MOD_PLAYER_LIST_REQ);
    ASSERT_TRUE(wait_at_gate()) << "the ban's write reached the disk";

    GameBot zoe;
    ASSERT_TRUE(zoe.connect(port));
    zoe.send(MSG_HELLO, {79, 0});
    ASSERT_GE(zoe.wait_for(MSG_ASSET_MANIFEST).type, 0);
    zoe.send(MSG_LOGIN, {}, {"zoe", "pass-zoe"});
    BotMsg reply;
    do reply = zoe.next();
    while (reply.type >= 0 && reply.type != MSG_LOGIN_ACK && reply.type != MSG_LOGIN_REJECT);
    EXPECT_EQ(reply.type, MSG_LOGIN_REJECT) << "a ban not yet written lets its account in";
    EXPECT_EQ(reply.strs, (std::vector<std::string>{"server.mod.banned", "alt"}));

    deputy.send(MSG_MOD_MUTE, {60}, {"zoe", "noise"});
    /* both moderators' requests are read (each session's in order) before
     * the disk goes on */
    for (GameBot *b : {&mod, &deputy}) {
        b->send(MSG_CLOCK_SYNC_REQ, {}, {}, {kMark});
        BotMsg m;
        do m = b->wait_for(MSG_CLOCK_SYNC_RESP);
        while (m.type >= 0 && !answers_mark(m));
        ASSERT_GE(m.type, 0);
    }
    open_gate();

    std::vector<int> order;
    BotMsg list;
    while (order.size() < 2) {
        BotMsg m = mod.next();
        ASSERT_GE(m.type, 0) << "an answer never came";
        if (m.type == MSG_MOD_PLAYER_LIST) list = m;
        if (m.type == MSG_MOD_ACTION_ACK || m.type == MSG_MOD_PLAYER_LIST) order.push_back(m.type);
    }
    EXPECT_EQ(order, (std::vector<int>{MSG_MOD_ACTION_ACK, MSG_MOD_PLAYER_LIST}));
    ASSERT_FALSE(list.ints.empty());
    const size_t n = (size_t)list.ints[0];
    ASSERT_EQ(list.strs.size(), 2 * n);
    ASSERT_EQ(list.ints.size(), 1 + 5 * n);
    bool seen = false;
    for (size_t i = 0; i < n; i++)
        if (list.strs[2 * i] == "zoe") {
            seen = true;
            EXPECT_EQ(list.ints[1 + 4 * n + i], 3) << "zoe listed offline and banned";
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(ack(deputy), (std::pair<int, std::string>{1, "server.mod.muted_done"}));
    Account kept;
    ASSERT_TRUE(account_load((wd.path() / "server-data").c_str(), "zoe", &kept));
    EXPECT_GT(kept.banned_until, (int64_t)std::time(nullptr)) << "the mute wrote over the ban";
    EXPECT_GT(kept.muted_until, (int64_t)std::time(nullptr));
}

/* The tick never waits for an account's file: with the player's writes
 * held at the disk, a moderator's give, the player's password change and
 * its logout each reach the disk while the tick goes on answering the
 * moderator's clock, and what waits for the write is answered only once
 * the disk lets it through. */
TEST_F(ModerationTest, AccountWritesWaitAtTheDiskWhileTheTickGoesOn) {
    const struct {
        const char *what;
        std::function<void()> act;
        GameBot *told;
        int answer;
    } rows[] = {
        {"a moderator's give", [&] { mod.send(MSG_MOD_GIVE_ITEM, {5, 10}, {"plain", ""}); }, &mod, MSG_MOD_ACTION_ACK},
        {"a password change", [&] { player.send(MSG_CHANGE_PASSWORD, {}, {"pass-plain", "pass-plain-2"}); }, &player,
         MSG_CHANGE_PASSWORD_ACK},
        {"a logout", [&] { player.send(MSG_DISCONNECT); }, nullptr, 0},
    };
    double mark = 1000.5;
    for (const auto &r : rows) {
        shut_gate("plain");
        r.act();
        ASSERT_TRUE(wait_at_gate()) << r.what << " never reached the disk";
        mod.send(MSG_CLOCK_SYNC_REQ, {}, {}, {++mark});
        bool early = false;
        for (;;) {
            BotMsg m = mod.next();
            ASSERT_GE(m.type, 0) << "the tick stopped while " << r.what << " waited at the disk";
            if (r.told == &mod && m.type == r.answer) early = true;
            if (m.type == MSG_CLOCK_SYNC_RESP && !m.dbls.empty() && m.dbls[0] == mark) break;
        }
        if (r.told == &player) {
            BotMsg m;
            while ((m = player.next(0)).type >= 0) early = early || m.type == r.answer;
        }
        EXPECT_FALSE(early) << r.what << " answered before its write";
        open_gate();
        if (r.told) {
            const BotMsg a = r.told->wait_for(r.answer);
            ASSERT_GE(a.type, 0) << r.what << " never answered";
            EXPECT_EQ(a.ints.at(0), 1) << r.what;
        }
    }
    ASSERT_TRUE(player.wait_closed());
    Account kept;
    ASSERT_TRUE(account_load((wd.path() / "server-data").c_str(), "plain", &kept));
    EXPECT_TRUE(account_check_password(&kept, "pass-plain-2", 12));
    EXPECT_GE(inventory_get_money(&kept.ch.inv), 10);
}

/* A moderator's requests wait only so many deep behind a change on its way
 * to the disk: the rest are refused at once, and those kept are answered
 * in order once it is written. */
TEST_F(ModerationTest, RequestsBehindAChangeWaitBoundedAndInOrder) {
    ASSERT_TRUE(bot_create_account(port, "zoe", "pass-zoe"));
    shut_gate("zoe");
    mod.send(MSG_MOD_BAN, {600}, {"zoe", "alt"});
    ASSERT_TRUE(wait_at_gate());
    const int kSent = 200;
    for (int i = 0; i < kSent; i++) mod.send(MSG_MOD_SELF_TOGGLE, {0, i % 2}, {}, {1.0});
    mod.send(MSG_CLOCK_SYNC_REQ, {}, {}, {kMark});
    /* beyond what may wait, refused while the gate is still shut */
    int busy = 0;
    for (;;) {
        BotMsg m = mod.next();
        ASSERT_GE(m.type, 0);
        if (answers_mark(m)) break;
        if (m.type == MSG_MOD_ACTION_ACK) {
            ASSERT_EQ(m.strs.at(0), "server.mod.busy");
            busy++;
        }
    }
    EXPECT_GT(busy, 0);
    EXPECT_LT(busy, kSent);
    open_gate();
    EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.ban_done"}));
    for (int i = 0; i < kSent - busy; i++) EXPECT_EQ(ack(mod), (std::pair<int, std::string>{1, "server.mod.toggle_done"}));
}

}  // namespace
