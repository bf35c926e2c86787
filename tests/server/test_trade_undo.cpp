/* A settled trade whose second file cannot be written is undone; when the
 * first file, already holding the trade, cannot be written back either, it
 * is written again until it lands: a file left holding an undone trade
 * would hand its owner the other side's goods besides its own after a
 * restart. The disk is stood in for by the account writes' fault hook. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "accounts.h"
#include "core/client_msg.h"
#include "game_bot.h"
#include "game_server.h"
#include "inventory.h"
#include "log_capture.h"
#include "msg_types.h"
#include "temp_workdir.h"
#include "test_server_config.h"

namespace {

/* What the stand-in disk lets through: bert's writes while bert_fails,
 * anna's while anna_writes is above 0 (each taking one); -1: all of hers. */
std::atomic<bool> bert_fails{false};
std::atomic<int> anna_writes{-1};

bool disk(const char *name, void *) {
    const std::string n = name;
    if (n == "bert") return !bert_fails.load();
    if (n == "anna") {
        int left = anna_writes.load();
        while (left > 0 && !anna_writes.compare_exchange_weak(left, left - 1)) {
        }
        return left != 0;
    }
    return true;
}

void type_only(GameBot &bot, int type) {
    N_STR *w = client_msg_make_type_only(type);
    ASSERT_NE(w, nullptr);
    bot.send_raw(std::string(w->data, w->written));
    free_nstr(&w);
}

int potions(const Account &acc) { return inventory_count_item(&acc.ch.inv, "red_potion"); }

class TradeUndo : public ::testing::Test {
  protected:
    void SetUp() override {
        bert_fails = false;
        anna_writes = -1;
        account_write_fault_set(disk, nullptr);
        ServerConfig cfg = test_server_config(wd);
        data = cfg.data;
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override {
        game_server_stop(&srv);
        account_write_fault_set(nullptr, nullptr);
    }
    TempWorkdir wd;
    std::string data;
    GameServer *srv = nullptr;
    int port = 0;
};

TEST_F(TradeUndo, AFileLeftHoldingAnUndoneTradeIsWrittenAgainUntilItLands) {
    GameBot anna, bert;
    ASSERT_TRUE(bot_create_account(port, "anna", "secret-anna"));
    ASSERT_TRUE(bot_create_account(port, "bert", "secret-bert"));
    ASSERT_GE(bot_enter_world(anna, port, "anna", "secret-anna", true), 0);
    const int b = bot_enter_world(bert, port, "bert", "secret-bert", true);
    ASSERT_GE(b, 0);
    /* anna offers 2 potions for bert's 23 arrows; both lock */
    anna.send(MSG_TRADE_REQUEST, {b});
    ASSERT_GE(bert.wait_for(MSG_TRADE_REQUEST).type, 0);
    type_only(bert, MSG_TRADE_ACCEPT);
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 3, 2, 0}, {"red_potion"});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 6, 23, 0}, {"wood_arrow"});
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    for (GameBot *bot : {&anna, &bert}) {
        bot->send(MSG_TRADE_LOCK, {0});
        ASSERT_GE(anna.wait_for(MSG_TRADE_LOCK).type, 0);
        ASSERT_GE(bert.wait_for(MSG_TRADE_LOCK).type, 0);
    }

    /* anna's file takes the trade, bert's does not, and anna's cannot be
     * written back */
    LogCapture log(LOG_INFO);
    bert_fails = true;
    anna_writes = 1;
    type_only(anna, MSG_TRADE_CONFIRM);
    type_only(bert, MSG_TRADE_CONFIRM);
    const BotMsg end = anna.wait_for(MSG_TRADE_CANCEL);
    EXPECT_EQ(end.ints, std::vector<int>{4});
    EXPECT_TRUE(log.wait_for("the file of 'anna' still holds the undone trade")) << log.text();
    Account acc;
    ASSERT_TRUE(account_load(data.c_str(), "anna", &acc));
    EXPECT_EQ(potions(acc), 3) << "the trade is in anna's file";
    EXPECT_EQ(inventory_count_item(&acc.ch.inv, "wood_arrow"), 46);
    /* tried again while the disk still fails, then written once it works */
    const std::string anna_file = data + "/accounts/anna.json";
    ASSERT_TRUE(log.wait_for("cannot save " + anna_file, 3)) << log.text();
    anna_writes = -1;
    bert_fails = false;
    ASSERT_TRUE(log.wait_for("no longer holds the undone trade")) << log.text();
    ASSERT_TRUE(account_load(data.c_str(), "anna", &acc));
    EXPECT_EQ(potions(acc), 5);
    EXPECT_EQ(inventory_count_item(&acc.ch.inv, "wood_arrow"), 23) << "her own arrows alone";
}

} // namespace
