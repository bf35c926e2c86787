/* A settled trade whose second file the disk refuses is kept, not undone:
 * the record written before either file stays until both files hold the
 * trade, the refused file is written again until it lands, and only then
 * do the players hear that the trade went through. Undoing it instead left
 * the first file holding the trade alone until the undo landed, which on a
 * failing disk lasts as long as the failure, and a crash meanwhile doubled
 * or lost the goods. The disk is stood in for by the account writes' fault
 * hook. */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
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

/* What the stand-in disk refuses: bert's writes while bert_fails. */
std::atomic<bool> bert_fails{false};

bool disk(const char *name, void *) { return !(bert_fails.load() && std::string(name) == "bert"); }

void type_only(GameBot &bot, int type) {
    N_STR *w = client_msg_make_type_only(type);
    ASSERT_NE(w, nullptr);
    bot.send_raw(std::string(w->data, w->written));
    free_nstr(&w);
}

int potions(const Account &acc) { return inventory_count_item(&acc.ch.inv, "red_potion"); }

class TradeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        bert_fails = false;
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

TEST_F(TradeFiles, ASecondFileRefusedIsWrittenAgainUntilItLandsAndOnlyThenAnswered) {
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

    /* anna's file (the asker's, first) takes the trade, bert's does not */
    LogCapture log(LOG_INFO);
    bert_fails = true;
    type_only(anna, MSG_TRADE_CONFIRM);
    type_only(bert, MSG_TRADE_CONFIRM);
    const std::string bert_file = data + "/accounts/bert.json";
    ASSERT_TRUE(log.wait_for("cannot save " + bert_file, 3)) << "written again: " << log.text();
    Account acc;
    ASSERT_TRUE(account_load(data.c_str(), "anna", &acc));
    EXPECT_EQ(potions(acc), 3) << "the trade is in anna's file";
    EXPECT_EQ(inventory_count_item(&acc.ch.inv, "wood_arrow"), 46);
    EXPECT_TRUE(std::filesystem::exists(data + "/pair.json")) << "the record holds bert's side meanwhile";
    for (GameBot *bot : {&anna, &bert}) {
        EXPECT_EQ(bot->wait_for(MSG_TRADE_CANCEL, 100).type, -1) << "a decided trade was taken back";
        EXPECT_EQ(bot->wait_for(MSG_TRADE_COMPLETE, 100).type, -1) << "told before both files hold it";
    }

    bert_fails = false;
    for (GameBot *bot : {&anna, &bert}) EXPECT_EQ(bot->wait_for(MSG_TRADE_COMPLETE).type, MSG_TRADE_COMPLETE);
    ASSERT_TRUE(account_load(data.c_str(), "bert", &acc));
    EXPECT_EQ(potions(acc), 7);
    EXPECT_EQ(inventory_count_item(&acc.ch.inv, "wood_arrow"), 0);
    EXPECT_FALSE(std::filesystem::exists(data + "/pair.json")) << "the record outlived the trade";
    EXPECT_TRUE(log.contains("trade 1 between 'anna' and 'bert' done")) << log.text();
}

} // namespace
