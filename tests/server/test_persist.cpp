/* The stand-in keeps its players' progress on disk while they play: the
 * server process is killed with SIGKILL (no logout, no stop) and started
 * again on the same data, and what the players did before the kill is
 * still theirs: a bag and stat points changed in play, both bags of a
 * settled trade, and gold handed over through the ground. The tests wait
 * for the account file to hold the change (a save replaces it by rename)
 * or, for the trade and the ground, for the answer the server gives only
 * after the files are written. A trade whose second file cannot be
 * written is kept by its record and completed by the next start. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "inventory.h"
#include "core/client_msg.h"
#include "game_bot.h"
#include "msg_types.h"
#include "server_process.h"
#include "temp_workdir.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

/* Count of an item in a 101 (capacity, count, then slot, type, count per
 * entry with its id among the strings). */
int count_in(const BotMsg &inv, const std::string &id) {
    int n = 0;
    const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
    for (int k = 0; k < count && k < (int)inv.strs.size() && 4 + 3 * k < (int)inv.ints.size(); k++)
        if (inv.strs[k] == id) n += inv.ints[4 + 3 * k];
    return n;
}

int slot_in(const BotMsg &inv, const std::string &id) {
    const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
    for (int k = 0; k < count && k < (int)inv.strs.size() && 2 + 3 * k < (int)inv.ints.size(); k++)
        if (inv.strs[k] == id) return inv.ints[2 + 3 * k];
    return -1;
}

/* What a world entry told the player about its character. */
struct Entered {
    int eid = -1;
    BotMsg bag, stats;
};

/* Logs name in (rolling a new character's stats when roll is set) and
 * takes the world entry up to its ground list out of the bot's queue. */
Entered enter(GameBot &bot, int port, const std::string &name, bool roll) {
    Entered e;
    e.eid = bot_enter_world(bot, port, name, "secret-" + name, roll);
    EXPECT_GE(e.eid, 0) << name;
    const BotMsg last = bot.wait_for(MSG_GROUND_ITEMS);
    EXPECT_GE(last.type, 0) << name;
    for (const BotMsg &m : bot.pending) {
        if (m.type == MSG_INVENTORY_SYNC) e.bag = m;
        if (m.type == MSG_PLAYER_STATS_SYNC) e.stats = m;
    }
    bot.pending.clear();
    EXPECT_GE(e.bag.type, 0) << name;
    EXPECT_GE(e.stats.type, 0) << name;
    return e;
}

/* Waits until the account file of name satisfies holds (a save renamed a
 * new file into place); false when it never did within the safety net. */
template <typename Pred> bool file_comes_to(const std::string &data, const std::string &name, Pred holds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        Account acc;
        if (account_load(data.c_str(), name.c_str(), &acc) && holds(acc)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int potions(const Account &acc) {
    int n = 0;
    for (const InvSlot &s : acc.ch.inv.slots)
        if (s.type != ITEM_NONE && std::string(s.item_id) == "red_potion") n += s.stack_count;
    return n;
}

/* A stand-in process on fresh data in a working directory of its own,
 * killed or stopped and started again by each test. */
class ServerSaving : public ::testing::Test {
  protected:
    /* Starts the stand-in with the accounts of anna and bert made: where
     * each two-player test begins. */
    void start_with_anna_and_bert() {
        ASSERT_TRUE(srv.start(0, kAssets, data));
        for (const char *name : {"anna", "bert"})
            ASSERT_TRUE(bot_create_account(srv.port(), name, std::string("secret-") + name));
    }

    TempWorkdir wd;
    const std::string data = (wd.path() / "server-data").string();
    ServerProcess srv;
};

TEST_F(ServerSaving, ABagAndStatPointsChangedInPlaySurviveAKill) {
    ASSERT_TRUE(srv.start(0, kAssets, data, {"--start-points", "3"}));
    ASSERT_TRUE(bot_create_account(srv.port(), "keeper", "secret-keeper"));
    {
        GameBot bot;
        const Entered first = enter(bot, srv.port(), "keeper", true);
        ASSERT_EQ(first.stats.ints.at(3), 3) << "free points";
        ASSERT_EQ(count_in(first.bag, "red_potion"), 5);
        bot.send(MSG_STAT_ASSIGN, {0});
        ASSERT_EQ(bot.wait_for(MSG_STAT_ASSIGN_ACK).ints.at(0), 1);
        bot.send(MSG_STAT_ASSIGN, {2});
        ASSERT_EQ(bot.wait_for(MSG_STAT_ASSIGN_ACK).ints.at(0), 1);
        bot.send(MSG_ITEM_DROP, {slot_in(first.bag, "red_potion"), 2});
        ASSERT_EQ(bot.wait_for(MSG_ITEM_DROP_ACK).ints.at(1), 2);
        /* the player is still logged in: only a save in play puts this on disk */
        EXPECT_TRUE(file_comes_to(data, "keeper", [](const Account &a) {
            return a.ch.free_points == 1 && potions(a) == 3;
        })) << TempWorkdir::read(srv.log_path());
        srv.kill_now();
    }
    ASSERT_TRUE(srv.start(srv.port(), kAssets, data, {"--start-points", "3"}));
    GameBot bot;
    const Entered again = enter(bot, srv.port(), "keeper", false);
    EXPECT_EQ(again.stats.ints.at(3), 1) << "free points";
    EXPECT_EQ(count_in(again.bag, "red_potion"), 3);
}

void type_only(GameBot &bot, int type) {
    N_STR *w = client_msg_make_type_only(type);
    ASSERT_NE(w, nullptr);
    bot.send_raw(std::string(w->data, w->written));
    free_nstr(&w);
}

/* anna asks bert to trade, offers 2 potions and 10 gold for his 23 arrows,
 * and both lock: a confirmation from each settles it. */
void lock_a_trade(GameBot &anna, GameBot &bert, int bert_eid) {
    anna.send(MSG_TRADE_REQUEST, {bert_eid});
    ASSERT_GE(bert.wait_for(MSG_TRADE_REQUEST).type, 0);
    type_only(bert, MSG_TRADE_ACCEPT);
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 3, 2, 10}, {"red_potion"});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 6, 23, 0}, {"wood_arrow"});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    anna.send(MSG_TRADE_LOCK, {0});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_LOCK).type, 0);
    bert.send(MSG_TRADE_LOCK, {0});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_LOCK).type, 0);
}

/* anna and bert, entering again at port, hold what lock_a_trade settles:
 * her 2 potions and 10 gold for his 23 arrows. */
void expect_the_trade_held(int port) {
    GameBot anna, bert;
    const Entered a = enter(anna, port, "anna", false), b = enter(bert, port, "bert", false);
    EXPECT_EQ(count_in(a.bag, "red_potion"), 3);
    EXPECT_EQ(count_in(a.bag, "wood_arrow"), 46);
    EXPECT_EQ(count_in(a.bag, "gold"), 40);
    EXPECT_EQ(count_in(b.bag, "red_potion"), 7);
    EXPECT_EQ(count_in(b.bag, "wood_arrow"), 0);
    EXPECT_EQ(count_in(b.bag, "gold"), 60);
}

TEST_F(ServerSaving, BothBagsOfASettledTradeSurviveAKillRightAfterIt) {
    ASSERT_NO_FATAL_FAILURE(start_with_anna_and_bert());
    {
        GameBot anna, bert;
        const Entered a = enter(anna, srv.port(), "anna", true), b = enter(bert, srv.port(), "bert", true);
        ASSERT_EQ(count_in(a.bag, "red_potion"), 5);
        ASSERT_EQ(count_in(b.bag, "wood_arrow"), 23);
        lock_a_trade(anna, bert, b.eid);
        type_only(anna, MSG_TRADE_CONFIRM);
        type_only(bert, MSG_TRADE_CONFIRM);
        /* the answer comes after both files: the kill follows it at once */
        ASSERT_GE(anna.wait_for(MSG_TRADE_COMPLETE).type, 0);
        srv.kill_now();
    }
    ASSERT_TRUE(srv.start(srv.port(), kAssets, data));
    expect_the_trade_held(srv.port());
}

/* Whether the log file at path comes to hold fragment times times. */
bool log_comes_to(const std::string &path, const std::string &fragment, size_t times) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBotWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = TempWorkdir::read(path);
        size_t n = 0;
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) n++;
        if (n >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/* bert's file cannot be written when the trade settles (its path is taken
 * by a directory): the trade is decided once its record is down, so anna's
 * file (written first) keeps it, bert's is written again and again, and
 * nobody hears of the trade meanwhile. The stop says bert's file was not
 * written and that the record keeps his side; once his file can be
 * written, the next start completes it from the record: both bags hold
 * the trade, as the players made it. */
TEST_F(ServerSaving, ATradeWhoseSecondFileCannotBeWrittenIsCompletedFromItsRecordAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_with_anna_and_bert());
    const std::string file = data + "/accounts/bert.json", kept = data + "/bert.keep";
    {
        GameBot anna, bert;
        enter(anna, srv.port(), "anna", true);
        const Entered b = enter(bert, srv.port(), "bert", true);
        lock_a_trade(anna, bert, b.eid);
        ASSERT_EQ(std::rename(file.c_str(), kept.c_str()), 0);
        ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
        TempWorkdir::write(file + "/in-the-way", "x");
        type_only(anna, MSG_TRADE_CONFIRM);
        type_only(bert, MSG_TRADE_CONFIRM);
        EXPECT_TRUE(log_comes_to(srv.log_path(), "cannot save " + file, 2)) << TempWorkdir::read(srv.log_path());
        Account acc;
        ASSERT_TRUE(account_load(data.c_str(), "anna", &acc));
        EXPECT_EQ(potions(acc), 3) << "the trade in anna's file";
        EXPECT_EQ(inventory_count_item(&acc.ch.inv, "wood_arrow"), 46);
        EXPECT_EQ(inventory_get_money(&acc.ch.inv), 40);
        EXPECT_TRUE(std::filesystem::exists(data + "/pair.json")) << "the record keeps bert's side";
        EXPECT_NE(srv.stop(), 0) << "the stop says not everything was written";
        const std::string log = TempWorkdir::read(srv.log_path());
        EXPECT_NE(log.find("not everything written: " + file), std::string::npos) << log;
        EXPECT_NE(log.find("keeps the trades of " + file), std::string::npos) << log;
        std::filesystem::remove_all(file);
        ASSERT_EQ(std::rename(kept.c_str(), file.c_str()), 0);
    }
    ASSERT_TRUE(srv.start(srv.port(), kAssets, data));
    EXPECT_FALSE(std::filesystem::exists(data + "/pair.json"));
    expect_the_trade_held(srv.port());
}

/* One player drops its gold and the other picks it up at once; the server
 * dies right after the pickup's answer. Each side's file was written before
 * its answer, so after the restart the gold is the taker's alone: held
 * once, never by both. */
TEST_F(ServerSaving, GoldHandedOverThroughTheGroundIsHeldOnceAfterAKillRightAfterThePickup) {
    ASSERT_NO_FATAL_FAILURE(start_with_anna_and_bert());
    {
        GameBot anna, bert;
        const Entered a = enter(anna, srv.port(), "anna", true);
        enter(bert, srv.port(), "bert", true);
        ASSERT_EQ(count_in(a.bag, "gold"), 50);
        anna.send(MSG_ITEM_DROP, {slot_in(a.bag, "gold"), 50});
        ASSERT_EQ(anna.wait_for(MSG_ITEM_DROP_ACK).ints.at(1), 50);
        /* the ground as bert sees it once the gold lies there */
        BotMsg ground;
        do ground = bert.wait_for(MSG_GROUND_ITEMS);
        while (ground.type >= 0 && ground.ints.at(0) < 1);
        ASSERT_EQ(ground.strs.at(0), "gold");
        bert.send(MSG_ITEM_PICKUP, {ground.ints.at(1)});
        ASSERT_EQ(bert.wait_for(MSG_ITEM_PICKUP_ACK).ints.at(0), 1);
        srv.kill_now();
    }
    ASSERT_TRUE(srv.start(srv.port(), kAssets, data));
    GameBot anna, bert;
    const Entered a = enter(anna, srv.port(), "anna", false), b = enter(bert, srv.port(), "bert", false);
    EXPECT_EQ(count_in(a.bag, "gold"), 0) << "the dropper's file was written before the drop's answer";
    EXPECT_EQ(count_in(b.bag, "gold"), 100) << "the taker's file was written before the pickup's answer";
}

} // namespace
