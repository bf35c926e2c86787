/* The stand-in server's social side with headless bots: party invitations
 * by chat line, joining, leaving, and a member's drop picked up by another
 * unrolled (the loot rules are played in test_party_loot.cpp); a trade from
 * request to the swapped bags, its offers clamped to what is held and may
 * be traded, accept and confirm travelling as the type alone that bind to
 * nothing outside an invitation or trade, two full bags swapping a piece
 * each, and each refused request told why; friends and blocks kept with
 * the account across logins, a block keeping trade requests and party
 * invitations away too, with the status of a friend
 * logging out and in; the villager's dialog; the time-outs on a clock the
 * tests move forward. Waits are for the answers; "nothing came" is checked
 * after a round trip the server answers in order. */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/client_msg.h"
#include "game_bot.h"
#include "inventory.h"
#include "game_server.h"
#include "log_capture.h"
#include "msg_types.h"
#include "server_clock.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "vaskoro/n_log.h"

namespace {

class SocialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("BOT_LOG")) set_log_level(LOG_DEBUG);
        ServerConfig cfg = test_server_config(wd);
        cfg.clock = [this] { return server_test::steady_seconds() + skew.load(); };
        data_dir = cfg.data;
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        port = game_server_port(srv);
    }
    void TearDown() override { game_server_stop(&srv); }

    /* A new character in the world; its entity id. What world entry sent
     * up to the ground list is kept in `entry`, the rest follows. */
    int enter(GameBot &bot, const std::string &name, bool create = true) {
        if (create) {
            EXPECT_TRUE(bot_create_account(port, name, "secret-" + name));
        }
        const int eid = bot_enter_world(bot, port, name, "secret-" + name, create);
        EXPECT_GE(eid, 0);
        EXPECT_GE(bot.wait_for(MSG_BLOCK_LIST_SYNC).type, 0);
        EXPECT_GE(bot.wait_for(MSG_FRIEND_LIST_SYNC).type, 0);
        return eid;
    }
    /* Makes the accounts of anna and bert, each entering the world once
     * and leaving: their characters are saved, for a test to edit the
     * files before the next login. A logout's text goes to the writer
     * before the connection closes and may land after it: the edits wait
     * for it, or it would write over them. */
    void save_anna_and_bert() {
        for (const char *name : {"anna", "bert"}) {
            GameBot bot;
            enter(bot, name);
            bot.send(MSG_DISCONNECT);
            ASSERT_TRUE(bot.wait_closed());
        }
        ASSERT_NO_FATAL_FAILURE(server_test::wait_writes_landed(srv));
    }
    /* Round trips on all the bots at once: everything each sent before was
     * handled, and what it caused was set aside in order. Each trip carries
     * its own mark and is read up to its own answer, so it reads the wire
     * (and answers the heartbeats on it) however the bot's waits went
     * before; an answer of another trip read on the way is dropped. */
    static void sync_all(std::initializer_list<GameBot *> bots) {
        static double mark = 1000;
        std::vector<double> mine;
        for (GameBot *bot : bots) {
            mine.push_back(++mark);
            bot->send(MSG_CLOCK_SYNC_REQ, {}, {}, {mine.back()});
        }
        size_t i = 0;
        for (GameBot *bot : bots) {
            for (;;) {
                const BotMsg r = bot->next_from_wire(kBotWaitMs);
                if (r.type < 0) {
                    ADD_FAILURE() << "no answer to round trip " << mine[i]
                                  << (bot->alive() ? "" : ": the server closed the connection");
                    break;
                }
                if (r.type != MSG_CLOCK_SYNC_RESP) bot->pending.push_back(r);
                else if (!r.dbls.empty() && r.dbls[0] == mine[i]) break;
            }
            i++;
        }
    }
    static void sync(GameBot &bot) { sync_all({&bot}); }
    /* Moves the server's clock on by secs in steps of 5 s, all the bots
     * making two round trips together after each. The server ends a link
     * whose last heartbeat answer is 30 s old by its clock. A step's
     * heartbeat goes out in the first tick after the step, at the latest in
     * the tick that answers a bot's first trip, so the second trip reads it
     * and it is answered. Between two answers of one bot lie one step and
     * the trips: 25 s for those on a busy machine. */
    void advance(double secs, std::initializer_list<GameBot *> bots) {
        while (secs > 0) {
            const double step = secs < 5.0 ? secs : 5.0;
            skew = skew.load() + step;
            secs -= step;
            sync_all(bots);
            sync_all(bots);
        }
    }
    static bool got(const GameBot &bot, int type) {
        for (const BotMsg &m : bot.pending)
            if (m.type == type) return true;
        return false;
    }
    static void drop_pending(GameBot &bot) { bot.pending.clear(); }
    static void type_only(GameBot &bot, int type) {
        N_STR *w = client_msg_make_type_only(type);
        ASSERT_NE(w, nullptr);
        bot.send_raw(std::string(w->data, w->written));
        free_nstr(&w);
    }
    /* `from` invites `to` (entity eid) to trade and `to` accepts: both are
     * shown the empty offers. */
    static void open_trade(GameBot &from, GameBot &to, int eid) {
        from.send(MSG_TRADE_REQUEST, {eid});
        to.wait_for(MSG_TRADE_REQUEST);
        type_only(to, MSG_TRADE_ACCEPT);
        from.wait_for(MSG_TRADE_OFFER_UPDATE);
        to.wait_for(MSG_TRADE_OFFER_UPDATE);
    }
    /* Both sides lock, each seeing both locks, then both confirm; what
     * came before is dropped. */
    static void lock_and_confirm(GameBot &anna, GameBot &bert) {
        for (GameBot *bot : {&anna, &bert}) {
            bot->send(MSG_TRADE_LOCK, {0});
            ASSERT_GE(anna.wait_for(MSG_TRADE_LOCK).type, 0);
            ASSERT_GE(bert.wait_for(MSG_TRADE_LOCK).type, 0);
        }
        drop_pending(anna);
        drop_pending(bert);
        type_only(anna, MSG_TRADE_CONFIRM);
        type_only(bert, MSG_TRADE_CONFIRM);
    }
    /* A System line's key. */
    static std::string system_key(GameBot &bot) {
        for (;;) {
            const BotMsg m = bot.wait_for(MSG_CHAT_RECV);
            if (m.type < 0) return "";
            if (m.ints.at(0) == 4) return m.strs.at(1);
        }
    }
    /* Count of an item in a 101. */
    static int count_in(const BotMsg &inv, const std::string &id) {
        int n = 0;
        const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
        for (int k = 0; k < count && k < (int)inv.strs.size() && 4 + 3 * k < (int)inv.ints.size(); k++)
            if (inv.strs[k] == id) n += inv.ints[4 + 3 * k];
        return n;
    }
    /* The bag slot of an item in a 101, -1 none. */
    static int slot_in(const BotMsg &inv, const std::string &id) {
        const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
        for (int k = 0; k < count && k < (int)inv.strs.size() && 2 + 3 * k < (int)inv.ints.size(); k++)
            if (inv.strs[k] == id) return inv.ints[2 + 3 * k];
        return -1;
    }
    /* The System lines' texts that reached bot up to now (a round trip
     * first), taken out of what is set aside. */
    static std::vector<std::string> system_lines(GameBot &bot) {
        sync(bot);
        std::vector<std::string> out;
        std::vector<BotMsg> kept;
        for (BotMsg &m : bot.pending) {
            if (m.type == MSG_CHAT_RECV && !m.ints.empty() && m.ints[0] == 4 && m.strs.size() > 1) out.push_back(m.strs[1]);
            else kept.push_back(std::move(m));
        }
        bot.pending.swap(kept);
        return out;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    /* The next ground list that holds an item: the first item's ground id. */
    static int ground_item(GameBot &bot) {
        BotMsg ground;
        do ground = bot.wait_for(MSG_GROUND_ITEMS);
        while (ground.type >= 0 && ground.ints.at(0) == 0);
        return ground.type >= 0 ? ground.ints.at(1) : -1;
    }
    BotMsg last_of(GameBot &bot, int type) {
        BotMsg m;
        for (const BotMsg &p : bot.pending)
            if (p.type == type) m = p;
        return m;
    }

    TempWorkdir wd;
    std::string data_dir;
    GameServer *srv = nullptr;
    int port = 0;
    std::atomic<double> skew{0.0};
};

TEST_F(SocialTest, PartyByChatLineAndADropStaysTheFinders) {
    GameBot anna, bert;
    const int a = enter(anna, "anna"), b = enter(bert, "bert");
    const BotMsg bag = anna.wait_for(MSG_INVENTORY_SYNC);
    /* the invitation is no line anyone hears; the inviter alone is told
     * it went out */
    anna.send(MSG_CHAT_SEND, {0}, {"/invite BERT", ""});
    const BotMsg inv = bert.wait_for(MSG_PARTY_INVITE);
    EXPECT_EQ(inv.ints, std::vector<int>{a});
    EXPECT_EQ(inv.strs, std::vector<std::string>{"anna"});
    EXPECT_EQ(system_lines(anna), std::vector<std::string>{"server.party.invite_sent"});
    sync(bert);
    EXPECT_FALSE(got(anna, MSG_CHAT_RECV));
    EXPECT_FALSE(got(bert, MSG_CHAT_RECV));
    /* an answer naming another inviter is not this invitation */
    bert.send(MSG_PARTY_INVITE_RESPONSE, {1, a + 100});
    bert.send(MSG_PARTY_INVITE_RESPONSE, {1, a});
    for (GameBot *bot : {&anna, &bert}) {
        const BotMsg up = bot->wait_for(MSG_PARTY_UPDATE);
        ASSERT_EQ(up.ints.size(), 6u);
        EXPECT_EQ(std::vector<int>(up.ints.begin() + 1, up.ints.end()), (std::vector<int>{a, 0, 2, a, b}));
        EXPECT_EQ(up.strs, (std::vector<std::string>{"anna", "bert"}));
    }
    /* only the leader sets the loot mode */
    bert.send(MSG_PARTY_LOOT_MODE, {2});
    EXPECT_EQ(system_key(bert), "server.party.not_leader");
    anna.send(MSG_PARTY_LOOT_MODE, {2});
    EXPECT_EQ(bert.wait_for(MSG_PARTY_UPDATE).ints.at(2), 2);
    EXPECT_EQ(anna.wait_for(MSG_PARTY_UPDATE).ints.at(2), 2);

    /* anna drops two potions, bert picks them up: a player's own drop is no
     * loot, so nobody rolls for it and it is bert's at once */
    anna.send(MSG_ITEM_DROP, {slot_in(bag, "red_potion"), 2});
    const int potions = ground_item(bert);
    ASSERT_GE(potions, 0);
    bert.send(MSG_ITEM_PICKUP, {potions});
    const BotMsg picked = bert.wait_for(MSG_ITEM_PICKUP_ACK);
    EXPECT_EQ(picked.ints, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(picked.strs, std::vector<std::string>{"red_potion"});
    BotMsg kept;
    do kept = bert.wait_for(MSG_INVENTORY_SYNC);
    while (kept.type >= 0 && count_in(kept, "red_potion") != 7);
    EXPECT_EQ(count_in(kept, "red_potion"), 7) << "both in bert's bag";
    sync(anna);
    sync(bert);
    EXPECT_FALSE(got(anna, MSG_LOOT_ROLL_REQUEST));
    EXPECT_FALSE(got(bert, MSG_LOOT_ROLL_REQUEST));

    /* bert leaves: told, and anna, the last one left, too */
    bert.send(MSG_PARTY_LEAVE);
    EXPECT_EQ(bert.wait_for(MSG_PARTY_DISBAND).ints, std::vector<int>{0});
    EXPECT_EQ(anna.wait_for(MSG_PARTY_DISBAND).ints, std::vector<int>{0});
    bert.send(MSG_PARTY_LEAVE);
    EXPECT_EQ(system_key(bert), "server.party.not_in_party");
    /* an invitation lapses after 60 s */
    anna.send(MSG_CHAT_SEND, {0}, {"/invite bert", ""});
    bert.wait_for(MSG_PARTY_INVITE);
    advance(61.0, {&anna, &bert});
    bert.send(MSG_PARTY_INVITE_RESPONSE, {1, a});
    sync(anna);
    sync(bert);
    EXPECT_FALSE(got(anna, MSG_PARTY_UPDATE));
    drop_pending(anna);
    anna.send(MSG_CHAT_SEND, {0}, {"/invite nobody", ""});
    EXPECT_EQ(system_key(anna), "server.party.no_player");
}

TEST_F(SocialTest, TradeSwapsClampedOffersAtOnce) {
    GameBot anna, bert, cid;
    const int a = enter(anna, "anna"), b = enter(bert, "bert");
    enter(cid, "cid");
    anna.wait_for(MSG_INVENTORY_SYNC);
    bert.wait_for(MSG_INVENTORY_SYNC);
    /* accept and confirm bind to nothing outside an invitation or trade */
    type_only(cid, MSG_TRADE_ACCEPT);
    type_only(cid, MSG_TRADE_CONFIRM);
    sync(cid);
    EXPECT_FALSE(got(cid, MSG_TRADE_OFFER_UPDATE));
    EXPECT_FALSE(got(cid, MSG_TRADE_COMPLETE));

    anna.send(MSG_TRADE_REQUEST, {a});
    EXPECT_EQ(system_key(anna), "server.trade.self");
    anna.send(MSG_TRADE_REQUEST, {b});
    const BotMsg req = bert.wait_for(MSG_TRADE_REQUEST);
    EXPECT_EQ(req.ints, std::vector<int>{a});
    EXPECT_EQ(req.strs, std::vector<std::string>{"anna"});
    type_only(bert, MSG_TRADE_ACCEPT);
    for (GameBot *bot : {&anna, &bert}) EXPECT_EQ(bot->wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{0, 0, 0}));
    /* a third player cannot cut in */
    cid.send(MSG_TRADE_REQUEST, {a});
    EXPECT_EQ(system_key(cid), "server.trade.busy");

    /* anna: 2 potions and 10 gold; bert: more arrows than he holds */
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 3, 2, 10}, {"red_potion"});
    const BotMsg own = anna.wait_for(MSG_TRADE_OFFER_UPDATE), seen = bert.wait_for(MSG_TRADE_OFFER_UPDATE);
    EXPECT_EQ(own.ints, (std::vector<int>{0, 1, 3, 2, 10}));
    EXPECT_EQ(seen.ints, (std::vector<int>{1, 1, 3, 2, 10}));
    EXPECT_EQ(seen.strs, std::vector<std::string>{"red_potion"});
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 2, 6, 99, 5, 1, 1000000}, {"wood_arrow", "short_sword_nope"});
    const BotMsg clamped = bert.wait_for(MSG_TRADE_OFFER_UPDATE);
    EXPECT_EQ(clamped.ints, (std::vector<int>{0, 1, 6, 23, 50})) << "what he holds: 23 arrows, 50 gold";
    anna.wait_for(MSG_TRADE_OFFER_UPDATE);
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 6, 23, 0}, {"wood_arrow"});
    anna.wait_for(MSG_TRADE_OFFER_UPDATE);
    bert.wait_for(MSG_TRADE_OFFER_UPDATE);

    /* a confirm before both locked counts nothing */
    type_only(anna, MSG_TRADE_CONFIRM);
    anna.send(MSG_TRADE_LOCK, {0});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_LOCK).ints, std::vector<int>{0});
    EXPECT_EQ(bert.wait_for(MSG_TRADE_LOCK).ints, std::vector<int>{1});
    bert.send(MSG_TRADE_LOCK, {0});
    anna.wait_for(MSG_TRADE_LOCK);
    type_only(bert, MSG_TRADE_CONFIRM);
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_TRADE_COMPLETE)) << "anna's early confirm did not count";
    drop_pending(anna);
    drop_pending(bert);
    type_only(anna, MSG_TRADE_CONFIRM);
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_COMPLETE).type, 0);
    const BotMsg bag_a = last_of(anna, MSG_INVENTORY_SYNC), bag_b = last_of(bert, MSG_INVENTORY_SYNC);
    EXPECT_EQ(count_in(bag_a, "red_potion"), 3);
    EXPECT_EQ(count_in(bag_a, "wood_arrow"), 46);
    EXPECT_EQ(count_in(bag_a, "gold"), 40);
    EXPECT_EQ(count_in(bag_b, "red_potion"), 7);
    EXPECT_EQ(count_in(bag_b, "wood_arrow"), 0);
    EXPECT_EQ(count_in(bag_b, "gold"), 60);

    /* a cancel ends it for the other; an unanswered invitation lapses after 30 s */
    open_trade(anna, bert, b);
    bert.send(MSG_TRADE_CANCEL, {4});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{4});
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    bert.send(MSG_TRADE_CANCEL, {0});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{0});
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    advance(31.0, {&anna, &bert, &cid});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{3});
    drop_pending(bert);
    type_only(bert, MSG_TRADE_ACCEPT);
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_TRADE_OFFER_UPDATE)) << "too late";
    /* a trade partner leaving ends it */
    open_trade(anna, bert, b);
    bert.send(MSG_DISCONNECT);
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{4});
}

/* A stop while both traders have locked: each hears once that the server
 * stops, neither that the other ended the trade (the first to be logged out
 * by the stop would have said so to the other, and heard nothing itself). */
TEST_F(SocialTest, AStopEndsAnOpenTradeOnBothSidesWithOneReason) {
    GameBot anna, bert;
    enter(anna, "anna");
    const int b = enter(bert, "bert");
    open_trade(anna, bert, b);
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_POTION, 1, 0}, {"red_potion"});
    ASSERT_GE(anna.wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    ASSERT_GE(bert.wait_for(MSG_TRADE_OFFER_UPDATE).type, 0);
    for (GameBot *bot : {&anna, &bert}) {
        bot->send(MSG_TRADE_LOCK, {0});
        ASSERT_GE(anna.wait_for(MSG_TRADE_LOCK).type, 0);
        ASSERT_GE(bert.wait_for(MSG_TRADE_LOCK).type, 0);
    }
    sync_all({&anna, &bert});
    drop_pending(anna);
    drop_pending(bert);
    game_server_stop(&srv);
    for (GameBot *bot : {&anna, &bert}) {
        std::vector<int> reasons;
        /* what the server sent before it closed the connection, to its end */
        for (BotMsg m = bot->next_from_wire(kBotWaitMs); m.type >= 0; m = bot->next_from_wire(kBotWaitMs))
            if (m.type == MSG_TRADE_CANCEL) reasons.push_back(m.ints.empty() ? -1 : m.ints[0]);
        EXPECT_EQ(reasons, std::vector<int>{TRADE_CANCEL_SERVER_STOP}) << (bot == &anna ? "anna" : "bert");
        EXPECT_TRUE(bot->wait_closed());
    }
}

/* Opens the account's saved file, hands its "character" object to edit,
 * and writes the file back. */
void edit_saved_character(const std::string &data_dir, const std::string &name,
                          const std::function<void(cJSON *)> &edit) {
    const std::filesystem::path path = std::filesystem::path(data_dir) / "accounts" / (name + ".json");
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    cJSON *root = cJSON_Parse(text.str().c_str());
    ASSERT_NE(root, nullptr);
    cJSON *ch = cJSON_GetObjectItem(root, "character");
    ASSERT_NE(ch, nullptr);
    edit(ch);
    char *out = cJSON_PrintUnformatted(root);
    std::ofstream(path, std::ios::trunc) << out;
    cJSON_free(out);
    cJSON_Delete(root);
}

/* The same with its character's "items" array. */
void edit_saved_bag(const std::string &data_dir, const std::string &name, const std::function<void(cJSON *)> &edit) {
    edit_saved_character(data_dir, name, [&](cJSON *ch) {
        cJSON *items = cJSON_GetObjectItem(ch, "items");
        ASSERT_NE(items, nullptr);
        edit(items);
    });
}

/* One item laid into a saved bag. */
void add_saved_item(cJSON *items, int slot, int type, const std::string &id, int count) {
    cJSON *it = cJSON_CreateObject();
    cJSON_AddNumberToObject(it, "slot", slot);
    cJSON_AddNumberToObject(it, "type", type);
    cJSON_AddStringToObject(it, "id", id.c_str());
    cJSON_AddNumberToObject(it, "count", count);
    cJSON_AddItemToArray(items, it);
}

/* Fills every empty bag slot of the account's saved character with
 * weapons that never stack, named prefix0, prefix1, ... */
void fill_bag(const std::string &data_dir, const std::string &name, const std::string &prefix) {
    edit_saved_bag(data_dir, name, [&](cJSON *items) {
        std::vector<bool> used(100, false);
        for (const cJSON *it = items->child; it; it = it->next) used.at(cJSON_GetObjectItem(it, "slot")->valueint) = true;
        for (int slot = 0, n = 0; slot < 100; slot++)
            if (!used[slot]) add_saved_item(items, slot, 1, prefix + std::to_string(n++), 1);
    });
}

/* Both bags full: each offer leaves its bag before the other arrives, so
 * a piece for a piece fits. */
TEST_F(SocialTest, FullBagsSwapAPieceForAPiece) {
    ASSERT_NO_FATAL_FAILURE(save_anna_and_bert());
    fill_bag(data_dir, "anna", "anna_blade_");
    fill_bag(data_dir, "bert", "bert_blade_");
    GameBot anna, bert;
    enter(anna, "anna", false);
    const int b = enter(bert, "bert", false);
    ASSERT_GE(slot_in(anna.wait_for(MSG_INVENTORY_SYNC), "anna_blade_0"), 0);
    bert.wait_for(MSG_INVENTORY_SYNC);
    open_trade(anna, bert, b);
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 1, 1, 0}, {"anna_blade_0"});
    anna.wait_for(MSG_TRADE_OFFER_UPDATE);
    bert.wait_for(MSG_TRADE_OFFER_UPDATE);
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 1, 1, 0}, {"bert_blade_0"});
    EXPECT_EQ(bert.wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{0, 1, 1, 1, 0}));
    anna.wait_for(MSG_TRADE_OFFER_UPDATE);
    lock_and_confirm(anna, bert);
    for (GameBot *bot : {&anna, &bert}) {
        ASSERT_GE(bot->wait_for(MSG_TRADE_COMPLETE).type, 0);
        EXPECT_FALSE(got(*bot, MSG_TRADE_CANCEL));
    }
    const BotMsg bag_a = last_of(anna, MSG_INVENTORY_SYNC), bag_b = last_of(bert, MSG_INVENTORY_SYNC);
    EXPECT_EQ(count_in(bag_a, "bert_blade_0"), 1);
    EXPECT_EQ(count_in(bag_a, "anna_blade_0"), 0);
    EXPECT_EQ(count_in(bag_b, "anna_blade_0"), 1);
    EXPECT_EQ(count_in(bag_b, "bert_blade_0"), 0);
}

/* An item to lay into a saved bag. */
struct SavedItem {
    int type;
    std::string id;
    int count;
};
/* Adds items to the account's saved bag, in slots from `first` on. */
void add_to_bag(const std::string &data_dir, const std::string &name, int first, const std::vector<SavedItem> &add) {
    edit_saved_bag(data_dir, name, [&](cJSON *items) {
        int slot = first;
        for (const SavedItem &a : add) add_saved_item(items, slot++, a.type, a.id, a.count);
    });
}

/* Count of a type and id in a 101 (slot, type, count per item). */
int typed_in(const BotMsg &inv, int type, const std::string &id, int *slots = nullptr) {
    int n = 0;
    if (slots) *slots = 0;
    const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
    for (int k = 0; k < count && k < (int)inv.strs.size() && 4 + 3 * k < (int)inv.ints.size(); k++)
        if (inv.strs[k] == id && inv.ints[3 + 3 * k] == type) {
            n += inv.ints[4 + 3 * k];
            if (slots) ++*slots;
        }
    return n;
}

/* An offer names a type and an id, and the bag gives exactly that: a
 * scroll sharing a potion's id stays; two swords arrive as two pieces. */
TEST_F(SocialTest, TradeGivesTheOfferedTypeAndPiecesTakeASlotEach) {
    ASSERT_NO_FATAL_FAILURE(save_anna_and_bert());
    add_to_bag(data_dir, "anna", 10, {{4, "oddity", 5}, {3, "oddity", 1}, {1, "long_knife", 1}, {1, "long_knife", 1}});
    GameBot anna, bert;
    enter(anna, "anna", false);
    const int b = enter(bert, "bert", false);
    anna.wait_for(MSG_INVENTORY_SYNC);
    bert.wait_for(MSG_INVENTORY_SYNC);
    open_trade(anna, bert, b);
    /* the potion (type 3) named "oddity", and both knives */
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 2, 3, 1, 1, 2, 0}, {"oddity", "long_knife"});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{0, 2, 3, 1, 1, 2, 0}));
    bert.wait_for(MSG_TRADE_OFFER_UPDATE);
    lock_and_confirm(anna, bert);
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_COMPLETE).type, 0);
    const BotMsg bag_a = last_of(anna, MSG_INVENTORY_SYNC), bag_b = last_of(bert, MSG_INVENTORY_SYNC);
    EXPECT_EQ(typed_in(bag_a, 4, "oddity"), 5) << "the scroll of that id stays";
    EXPECT_EQ(typed_in(bag_a, 3, "oddity"), 0);
    EXPECT_EQ(typed_in(bag_b, 3, "oddity"), 1);
    EXPECT_EQ(typed_in(bag_b, 4, "oddity"), 0);
    int slots = 0;
    EXPECT_EQ(typed_in(bag_b, 1, "long_knife", &slots), 2);
    EXPECT_EQ(slots, 2) << "a knife a slot";
    EXPECT_EQ(typed_in(bag_a, 1, "long_knife"), 0);
}

/* A block holds for what the help says it does: the blocked player's trade
 * requests and party invitations never reach the blocker, and the asker
 * is told so; lifted, they reach it again. */
TEST_F(SocialTest, ABlockStopsTradeRequestsAndPartyInvitationsAndSaysSo) {
    GameBot anna, bert;
    const int a = enter(anna, "anna"), b = enter(bert, "bert");
    bert.send(MSG_BLOCK_ADD, {}, {"ANNA"});
    EXPECT_EQ(bert.wait_for(MSG_BLOCK_ADD_RESULT).ints, std::vector<int>{1});
    anna.send(MSG_TRADE_REQUEST, {b});
    EXPECT_EQ(system_key(anna), "server.trade.blocked");
    anna.send(MSG_CHAT_SEND, {0}, {"/invite bert", ""});
    EXPECT_EQ(system_key(anna), "server.party.blocked");
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_TRADE_REQUEST));
    EXPECT_FALSE(got(bert, MSG_PARTY_INVITE));
    /* bert's own requests still reach anna: the block is his */
    bert.send(MSG_TRADE_REQUEST, {a});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_REQUEST).ints, std::vector<int>{b});
    anna.send(MSG_TRADE_CANCEL, {0});
    bert.wait_for(MSG_TRADE_CANCEL);
    bert.send(MSG_BLOCK_REMOVE, {}, {"anna"});
    EXPECT_EQ(bert.wait_for(MSG_BLOCK_ADD_RESULT).ints, std::vector<int>{1});
    anna.send(MSG_TRADE_REQUEST, {b});
    EXPECT_EQ(bert.wait_for(MSG_TRADE_REQUEST).ints, std::vector<int>{a});
    anna.send(MSG_CHAT_SEND, {0}, {"/invite bert", ""});
    EXPECT_EQ(bert.wait_for(MSG_PARTY_INVITE).ints, std::vector<int>{a});
}

/* A trade request refused says why: a creature is no trading partner, a
 * player out of reach must come closer, one not in the world is not here. */
TEST_F(SocialTest, ARefusedTradeRequestSaysItsTrueReason) {
    ASSERT_NO_FATAL_FAILURE(save_anna_and_bert());
    /* bert stands eight tiles south of the spawn, where anna enters */
    edit_saved_character(data_dir, "bert", [](cJSON *ch) {
        cJSON *place = cJSON_GetObjectItem(ch, "place");
        ASSERT_NE(place, nullptr);
        cJSON_ReplaceItemInObject(place, "x", cJSON_CreateNumber(48.5));
        cJSON_ReplaceItemInObject(place, "y", cJSON_CreateNumber(56.5));
    });
    GameBot anna, bert;
    enter(anna, "anna", false);
    const int b = enter(bert, "bert", false);
    /* a creature of the world entry: the villager by the spawn */
    int villager = -1;
    for (const BotMsg &m : anna.pending)
        if (m.type == MSG_ENTITY_SPAWN && m.ints.size() >= 1 && m.ints[0] >= 2048 && m.strs.size() >= 2 &&
            m.strs[1] == "villager")
            villager = m.ints[0];
    while (villager < 0) {
        const BotMsg m = anna.wait_for(MSG_ENTITY_SPAWN);
        ASSERT_GE(m.type, 0) << "no villager came into view";
        if (m.ints.size() >= 1 && m.ints[0] >= 2048 && m.strs.size() >= 2 && m.strs[1] == "villager") villager = m.ints[0];
    }
    struct Ask {
        const char *what;
        int eid;
        const char *key;
    };
    for (const Ask &ask : {Ask{"a creature", villager, "server.trade.not_a_player"},
                           Ask{"a player out of reach", b, "server.trade.too_far"},
                           Ask{"nobody in the world", 2047, "server.trade.no_player"}}) {
        anna.send(MSG_TRADE_REQUEST, {ask.eid});
        EXPECT_EQ(system_key(anna), ask.key) << ask.what;
    }
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_TRADE_REQUEST));
}

/* An item its definition marks untradeable stays out of an offer, and the
 * player is told; the rest of the offer trades as usual. */
TEST_F(SocialTest, AnUntradeableItemIsLeftOutOfTheOfferAndSaidSo) {
    ASSERT_NO_FATAL_FAILURE(save_anna_and_bert());
    add_to_bag(data_dir, "anna", 10, {{ITEM_CLOTHES, "base-cloth", 1}});
    GameBot anna, bert;
    enter(anna, "anna", false);
    const int b = enter(bert, "bert", false);
    ASSERT_EQ(count_in(anna.wait_for(MSG_INVENTORY_SYNC), "base-cloth"), 1);
    bert.wait_for(MSG_INVENTORY_SYNC);
    open_trade(anna, bert, b);
    drop_pending(anna);
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 2, ITEM_CLOTHES, 1, ITEM_POTION, 1, 0}, {"base-cloth", "red_potion"});
    const BotMsg echo = anna.wait_for(MSG_TRADE_OFFER_UPDATE);
    EXPECT_EQ(echo.ints, (std::vector<int>{0, 1, ITEM_POTION, 1, 0}));
    EXPECT_EQ(echo.strs, std::vector<std::string>{"red_potion"});
    EXPECT_EQ(system_key(anna), "server.trade.not_tradeable");
    EXPECT_EQ(bert.wait_for(MSG_TRADE_OFFER_UPDATE).strs, std::vector<std::string>{"red_potion"});
    lock_and_confirm(anna, bert);
    for (GameBot *bot : {&anna, &bert}) ASSERT_GE(bot->wait_for(MSG_TRADE_COMPLETE).type, 0);
    EXPECT_EQ(count_in(last_of(anna, MSG_INVENTORY_SYNC), "base-cloth"), 1);
    EXPECT_EQ(count_in(last_of(bert, MSG_INVENTORY_SYNC), "base-cloth"), 0);
    EXPECT_EQ(count_in(last_of(bert, MSG_INVENTORY_SYNC), "red_potion"), 6);
}

/* Anna asks bert and cid; cid accepts first. Bert's accept, later, is
 * refused as busy and leaves the open trade alone on both screens. */
TEST_F(SocialTest, ASecondAcceptWhileTheInviterTradesIsRefusedAsBusy) {
    GameBot anna, bert, cid;
    enter(anna, "anna");
    const int b = enter(bert, "bert"), c = enter(cid, "cid");
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    open_trade(anna, cid, c);
    drop_pending(anna);
    drop_pending(bert);
    drop_pending(cid);
    type_only(bert, MSG_TRADE_ACCEPT);
    EXPECT_EQ(system_key(bert), "server.trade.busy");
    sync(anna);
    EXPECT_FALSE(got(anna, MSG_TRADE_CANCEL)) << "anna's window stays open";
    EXPECT_FALSE(got(cid, MSG_TRADE_CANCEL));
    EXPECT_FALSE(got(bert, MSG_TRADE_OFFER_UPDATE));
    /* the trade with cid goes on */
    anna.send(MSG_TRADE_OFFER_UPDATE, {0, 1, 3, 1, 0}, {"red_potion"});
    EXPECT_EQ(cid.wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{1, 1, 3, 1, 0}));
}

/* An invitation nobody answers lapses with a word to both: the inviter
 * hears the time-out, the invitee why the pop-up went. A screen that lapses
 * on its own tells the inviter so (not "declined"), and such an answer
 * arriving after its invitation ended never closes a trade opened since. A
 * gold offer above the purse is cut to it and said. */
TEST_F(SocialTest, ALapsedTradeRequestIsSaidAndItsLateAnswerEndsNoTrade) {
    GameBot anna, bert, cid;
    enter(anna, "anna");
    const int b = enter(bert, "bert");
    enter(cid, "cid");
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    advance(31.0, {&anna, &bert, &cid});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{3});
    EXPECT_TRUE(has(system_lines(bert), "server.trade.invite_expired"));

    /* bert's pop-up counted its 30 s first: a lapse, not a refusal */
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    bert.send(MSG_TRADE_CANCEL, {3});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{3});
    bert.send(MSG_TRADE_CANCEL, {0});
    sync(anna);
    EXPECT_FALSE(got(anna, MSG_TRADE_CANCEL)) << "an answer to no invitation tells nobody";

    /* a lapse arriving while bert trades with cid leaves that trade open */
    open_trade(cid, bert, b);
    bert.send(MSG_TRADE_CANCEL, {3});
    sync(bert);
    sync(cid);
    EXPECT_FALSE(got(cid, MSG_TRADE_CANCEL));
    EXPECT_FALSE(got(bert, MSG_TRADE_CANCEL));

    /* more gold than bert holds: all of it, and a word why */
    drop_pending(bert);
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 0, 1000000}, {});
    EXPECT_EQ(bert.wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{0, 0, 50}));
    EXPECT_EQ(cid.wait_for(MSG_TRADE_OFFER_UPDATE).ints, (std::vector<int>{1, 0, 50})) << "the trade is still open";
    EXPECT_TRUE(has(system_lines(bert), "server.trade.gold_cut"));
    bert.send(MSG_TRADE_OFFER_UPDATE, {0, 0, 20}, {});
    bert.wait_for(MSG_TRADE_OFFER_UPDATE);
    EXPECT_FALSE(has(system_lines(bert), "server.trade.gold_cut")) << "what he holds is no cut";
}

/* The one who asks for a trade is told in the chat each step its request
 * takes: sent, declined, lapsed unanswered, and a trade gone through (the
 * other side hears the last too). */
TEST_F(SocialTest, TheAskerOfATradeHearsItSentDeclinedLapsedAndDone) {
    GameBot anna, bert;
    enter(anna, "anna");
    const int b = enter(bert, "bert");
    anna.send(MSG_TRADE_REQUEST, {b});
    bert.wait_for(MSG_TRADE_REQUEST);
    EXPECT_TRUE(has(system_lines(anna), "server.trade.request_sent"));
    EXPECT_FALSE(has(system_lines(bert), "server.trade.request_sent")) << "the asker's word alone";
    bert.send(MSG_TRADE_CANCEL, {0});
    EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{0});
    EXPECT_TRUE(has(system_lines(anna), "server.trade.request_declined"));

    struct Lapse {
        const char *name;
        std::function<void()> let_it_lapse;
    } lapses[] = {
        {"on the server's clock", [&] { advance(31.0, {&anna, &bert}); }},
        {"on the invitee's screen", [&] { bert.send(MSG_TRADE_CANCEL, {3}); }},
    };
    for (const Lapse &l : lapses) {
        anna.send(MSG_TRADE_REQUEST, {b});
        bert.wait_for(MSG_TRADE_REQUEST);
        l.let_it_lapse();
        EXPECT_EQ(anna.wait_for(MSG_TRADE_CANCEL).ints, std::vector<int>{3}) << l.name;
        EXPECT_TRUE(has(system_lines(anna), "server.trade.request_lapsed")) << l.name;
    }

    open_trade(anna, bert, b);
    lock_and_confirm(anna, bert);
    for (GameBot *bot : {&anna, &bert}) {
        ASSERT_GE(bot->wait_for(MSG_TRADE_COMPLETE).type, 0);
        EXPECT_TRUE(has(system_lines(*bot), "server.trade.done"));
    }
}

/* Befriending asks nothing of the one befriended and lists nobody back:
 * the adder is told whom it added, the other, when in the world, who added
 * them, and each list holds only what its owner added. */
TEST_F(SocialTest, AddingAFriendTellsBothSidesAndGoesOneWay) {
    GameBot anna, bert;
    enter(anna, "anna");
    enter(bert, "bert");
    GameBot carl;
    enter(carl, "carl");
    carl.send(MSG_DISCONNECT);
    ASSERT_TRUE(carl.wait_closed());
    LogCapture log(LOG_INFO);
    anna.send(MSG_FRIEND_ADD, {}, {"Bert"});
    const BotMsg added = anna.wait_for(MSG_FRIEND_ADD_RESULT);
    EXPECT_EQ(added.ints, std::vector<int>{1});
    EXPECT_EQ(added.strs, (std::vector<std::string>{"server.friend.added", "bert"})) << "named as stored";
    const BotMsg told = bert.wait_for(MSG_FRIEND_ADD_RESULT);
    EXPECT_EQ(told.ints, std::vector<int>{1});
    EXPECT_EQ(told.strs, (std::vector<std::string>{"server.friend.added_you", "anna"}));
    EXPECT_TRUE(log.contains("'bert' is told 'anna' added them as a friend")) << log.text();
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_FRIEND_LIST_SYNC)) << "bert lists nobody by being added";
    /* an account not in the world is told nothing, and the adder hears all the same */
    anna.send(MSG_FRIEND_ADD, {}, {"carl"});
    EXPECT_EQ(anna.wait_for(MSG_FRIEND_ADD_RESULT).strs, (std::vector<std::string>{"server.friend.added", "carl"}));
    /* a refusal tells the other side nothing */
    drop_pending(bert);
    anna.send(MSG_FRIEND_ADD, {}, {"bert"});
    EXPECT_EQ(anna.wait_for(MSG_FRIEND_ADD_RESULT).strs, std::vector<std::string>{"server.friend.already"});
    sync(bert);
    EXPECT_FALSE(got(bert, MSG_FRIEND_ADD_RESULT));
    /* bert adding anna back is its own choice, told the same way */
    bert.send(MSG_FRIEND_ADD, {}, {"anna"});
    EXPECT_EQ(bert.wait_for(MSG_FRIEND_ADD_RESULT).strs, (std::vector<std::string>{"server.friend.added", "anna"}));
    EXPECT_EQ(anna.wait_for(MSG_FRIEND_ADD_RESULT).strs, (std::vector<std::string>{"server.friend.added_you", "bert"}));
    EXPECT_EQ(bert.wait_for(MSG_FRIEND_LIST_SYNC).strs, (std::vector<std::string>{"anna", "world_valdor"}));
}

TEST_F(SocialTest, FriendsAndBlocksStayWithTheAccount) {
    GameBot anna, bert;
    enter(anna, "anna");
    enter(bert, "bert");
    anna.send(MSG_FRIEND_ADD, {}, {"BERT"});
    const BotMsg added = anna.wait_for(MSG_FRIEND_ADD_RESULT);
    EXPECT_EQ(added.ints, std::vector<int>{1});
    EXPECT_EQ(added.strs, (std::vector<std::string>{"server.friend.added", "bert"}));
    const BotMsg list = anna.wait_for(MSG_FRIEND_LIST_SYNC);
    EXPECT_EQ(list.ints, (std::vector<int>{1, 1}));
    EXPECT_EQ(list.strs, (std::vector<std::string>{"bert", "world_valdor"}));
    struct Row {
        const char *name, *key;
    } refused[] = {{"nobody", "server.friend.no_such_player"}, {"Anna", "server.friend.self"},
                   {"bert", "server.friend.already"}, {"../x", "server.friend.no_such_player"}};
    for (const Row &r : refused) {
        anna.send(MSG_FRIEND_ADD, {}, {r.name});
        const BotMsg m = anna.wait_for(MSG_FRIEND_ADD_RESULT);
        EXPECT_EQ(m.ints, std::vector<int>{0}) << r.name;
        EXPECT_EQ(m.strs, std::vector<std::string>{r.key}) << r.name;
    }
    /* a block, and its refusals */
    anna.send(MSG_BLOCK_ADD, {}, {"troll"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).strs, (std::vector<std::string>{"server.block.added", "troll"}))
        << "the answer names whom it is about";
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_LIST_SYNC).strs, std::vector<std::string>{"troll"});
    anna.send(MSG_BLOCK_ADD, {}, {"TROLL"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).strs, (std::vector<std::string>{"server.block.already", "TROLL"}));
    anna.send(MSG_BLOCK_REMOVE, {}, {"ogre"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).ints, std::vector<int>{0});
    anna.send(MSG_BLOCK_ADD, {}, {"../x"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).strs, (std::vector<std::string>{"server.block.bad_name", ""}))
        << "what is no name is not said back";
    anna.send(MSG_BLOCK_ADD, {}, {"ogre"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).strs, (std::vector<std::string>{"server.block.added", "ogre"}));
    anna.wait_for(MSG_BLOCK_LIST_SYNC);
    anna.send(MSG_BLOCK_REMOVE, {}, {"ogre"});
    EXPECT_EQ(anna.wait_for(MSG_BLOCK_ADD_RESULT).strs, (std::vector<std::string>{"server.block.removed", "ogre"}));
    anna.wait_for(MSG_BLOCK_LIST_SYNC);

    /* bert logs out and in: anna hears of both */
    bert.send(MSG_DISCONNECT);
    const BotMsg off = anna.wait_for(MSG_FRIEND_STATUS);
    EXPECT_EQ(off.ints, std::vector<int>{0});
    EXPECT_EQ(off.strs, (std::vector<std::string>{"bert", ""}));
    ASSERT_TRUE(bert.wait_closed());
    GameBot bert2;
    enter(bert2, "bert", false);
    const BotMsg on = anna.wait_for(MSG_FRIEND_STATUS);
    EXPECT_EQ(on.ints, std::vector<int>{1});
    EXPECT_EQ(on.strs, (std::vector<std::string>{"bert", "world_valdor"}));

    /* anna's lists survive a new login, and live in her file */
    anna.send(MSG_DISCONNECT);
    ASSERT_TRUE(anna.wait_closed());
    GameBot again;
    ASSERT_GE(bot_enter_world(again, port, "anna", "secret-anna", false), 0);
    EXPECT_EQ(again.wait_for(MSG_BLOCK_LIST_SYNC).strs, std::vector<std::string>{"troll"});
    EXPECT_EQ(again.wait_for(MSG_FRIEND_LIST_SYNC).strs, (std::vector<std::string>{"bert", "world_valdor"}));
    std::ifstream in(std::filesystem::path(data_dir) / "accounts" / "anna.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"blocked\""), std::string::npos);
    again.send(MSG_FRIEND_REMOVE, {}, {"Bert"});
    EXPECT_EQ(again.wait_for(MSG_FRIEND_LIST_SYNC).ints, std::vector<int>{0});
}

TEST_F(SocialTest, TheVillagerTalksNodeByNode) {
    GameBot bot;
    enter(bot, "anna");
    int villager = -1;
    for (const BotMsg &m : bot.pending)
        if (m.type == MSG_ENTITY_SPAWN && m.strs.size() > 1 && m.strs[1] == "villager") villager = m.ints.at(0);
    ASSERT_GE(villager, 2048) << "the sample world's villager beside the spawn";
    bot.send(MSG_NPC_INTERACT, {villager});
    const BotMsg greet = bot.wait_for(MSG_NPC_DIALOG);
    EXPECT_EQ(greet.ints, (std::vector<int>{villager, 2}));
    EXPECT_EQ(greet.strs, (std::vector<std::string>{"Villager", "dialog.villager.greet", "valley",
                                                    "dialog.villager.ask_valley", "bye", "dialog.villager.bye"}));
    bot.send(MSG_NPC_DIALOG_REPLY, {}, {"nonsense"});
    sync(bot);
    EXPECT_FALSE(got(bot, MSG_NPC_DIALOG)) << "an unknown keyword changes nothing";
    bot.send(MSG_NPC_DIALOG_REPLY, {}, {"valley"});
    const BotMsg valley = bot.wait_for(MSG_NPC_DIALOG);
    EXPECT_EQ(valley.strs.at(1), "dialog.villager.valley");
    bot.send(MSG_NPC_DIALOG_REPLY, {}, {"thanks"});
    const BotMsg end = bot.wait_for(MSG_NPC_DIALOG);
    EXPECT_EQ(end.ints, (std::vector<int>{villager, 0}));
    EXPECT_EQ(end.strs.at(1), "");
    bot.send(MSG_NPC_DIALOG_REPLY, {}, {"valley"});
    bot.send(MSG_NPC_INTERACT, {villager});
    bot.wait_for(MSG_NPC_DIALOG);
    bot.send(MSG_NPC_DIALOG_REPLY, {}, {"END"});
    EXPECT_EQ(bot.wait_for(MSG_NPC_DIALOG).strs.at(1), "");
    /* an NPC without a dialog, and an id that is no NPC */
    LogCapture log(5);
    bot.send(MSG_NPC_INTERACT, {villager + 1});
    bot.send(MSG_NPC_INTERACT, {7});
    sync(bot);
    EXPECT_FALSE(got(bot, MSG_NPC_DIALOG));
}

} // namespace
