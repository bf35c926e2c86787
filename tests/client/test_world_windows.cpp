/* The table of window messages: one row per type, each with a window and a
 * handler. A second row for a type would never be reached (the first one
 * wins), so the window it names would silently stop getting its message. */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msg_types.h"
#include "quest_def.h"
#include "ui/screen_clock.h"
#include "world_windows.h"

TEST(WorldWindowsTable, EachTypeHasOneRowWithAWindowAndAHandler) {
    int count = 0;
    const DispatchWindowRow *rows = world_windows_table(&count);
    ASSERT_GT(count, 0);
    std::set<int> types;
    for (int k = 0; k < count; k++) {
        SCOPED_TRACE(rows[k].type);
        EXPECT_TRUE(types.insert(rows[k].type).second) << "listed twice";
        EXPECT_NE(rows[k].fn, nullptr);
        ASSERT_NE(rows[k].window, nullptr);
        EXPECT_NE(rows[k].window[0], '\0');
    }
}

/* The character sheet keeps the experience the HUD shows: a kill's reward
 * (180) carries the new total as much as a plain gain (176) does, and a
 * sheet that took only the gains stayed behind (XP 40 while the HUD said 90). */
TEST(WorldWindowsTable, EveryExperienceMessageReachesTheSheet) {
    InventoryUI inv{};
    StatUI stat{};
    WorldWindows w{};
    w.inventory = &inv;
    w.stat = &stat;
    const struct {
        int type;
        std::vector<int> ints;
        int xp, next, level, points;
    } cases[] = {
        {MSG_XP_GAIN, {50, 40, 139, 2, 1}, 40, 139, 2, 1},
        /* gained, gold, level, total, next, points, no items */
        {MSG_KILL_REWARD, {50, 7, 2, 90, 139, 1, 0}, 90, 139, 2, 1},
        {MSG_KILL_REWARD, {60, 3, 3, 150, 260, 4, 0}, 150, 260, 3, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        for (int v : c.ints) add_int_to_msg(m, v);
        EXPECT_EQ(world_windows_route(c.type, m, &w), 1);
        delete_msg(&m);
        EXPECT_EQ(inv.xp, c.xp);
        EXPECT_EQ(inv.xp_next, c.next);
        EXPECT_EQ(inv.level, c.level);
        EXPECT_EQ(inv.dist_points, c.points);
        EXPECT_EQ(stat.dist_points, c.points);
    }
}

/* What a chest gave, a purchase granted and an object's answer each leave a
 * line in the chat, where they stay after the pop-up closes and whatever
 * lies over the player's figure; a refused purchase and a spell's refusal
 * leave none (they are told over the player). */
TEST(WorldWindowsTable, AChestAPurchaseAndAnObjectsAnswerStayInTheChat) {
    ChatUI chat{};
    SocialWindows social{};
    social.chat = &chat;
    ChestLootUI chest{};
    chest.win_id = -1;
    ShopUI shop{};
    shop.win_id = -1;
    shop.asked_buy = -1;
    shop.item_count = 2;
    shop.items[1] = ShopDisplayItem{ITEM_POTION, "red_potion", 12, -1};
    ShopWindows shops{};
    shops.chest = &chest;
    shops.shop = &shop;
    WorldWindows w{};
    w.social = &social;
    w.shops = &shops;
    auto route = [&](int type, std::vector<int> ints, std::vector<const char *> strs) {
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        for (int v : ints) add_int_to_msg(m, v);
        for (const char *s : strs) add_strdup_to_msg(m, s);
        EXPECT_EQ(world_windows_route(type, m, &w), 1) << type;
        delete_msg(&m);
    };
    auto last_line = [&]() -> std::string {
        if (chat.log_count == 0) return "";
        char row[512];
        chat_ui_format_entry(&chat, &chat.log[(chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES], row, sizeof(row));
        return row;
    };
    /* gold, two items: a stack of three and a single one (type 99 is no
     * kind of item: its id is its name) */
    route(MSG_CHEST_LOOT, {13, 2, ITEM_POTION, 3, 99, 1}, {"red_potion", "odd_thing"});
    EXPECT_EQ(last_line(), "[System] Chest: 13 gold, red_potion x3, odd_thing");
    EXPECT_EQ(chest.visible, 1);
    route(MSG_CHEST_LOOT, {0, 0}, {});
    EXPECT_EQ(last_line(), "[System] Chest: empty");

    shop.asked_buy = 1;
    shop.asked_buy_qty = 5;
    route(MSG_SHOP_BUY_ACK, {1}, {""});
    EXPECT_EQ(last_line(), "[System] Bought red_potion x5 for 60 gold");
    const int lines = chat.log_count;
    shop.asked_buy = 1;
    shop.asked_buy_qty = 1;
    route(MSG_SHOP_BUY_ACK, {0}, {"server.shop.not_enough_gold"});
    EXPECT_EQ(chat.log_count, lines) << "a refusal is told over the player, not kept";

    /* a sale granted: what went and what the merchant paid */
    game_window_copy(shop.asked_sell[0], sizeof(shop.asked_sell[0]), "red_potion x6");
    shop.asked_sells = 1;
    route(MSG_SHOP_SELL_ACK, {1, 36}, {""});
    EXPECT_EQ(last_line(), "[System] Sold red_potion x6 for 36 gold");
    EXPECT_STREQ(shop.sold, "") << "taken once";
    game_window_copy(shop.asked_sell[0], sizeof(shop.asked_sell[0]), "red_potion");
    shop.asked_sells = 1;
    route(MSG_SHOP_SELL_ACK, {0, 0}, {"server.shop.cannot_sell"});
    EXPECT_EQ(chat.log_count, lines + 1) << "a refused sale is told over the player, not kept";

    route(MSG_INTERACT_RESULT, {0}, {"server.object.chest_open"});
    EXPECT_EQ(chat.log_count, lines + 2);
    route(MSG_INTERACT_RESULT, {0}, {"server.spell.cooldown"});
    EXPECT_EQ(chat.log_count, lines + 2) << "a spell's refusal repeats too often for the chat";
}

/* A level gained stays in the chat with the points it brings, from
 * whichever message reports it; the first report of a world entry and a
 * report at the same level say nothing. */
TEST(WorldWindowsTable, ALevelGainedIsToldInTheChat) {
    ChatUI chat{};
    SocialWindows social{};
    social.chat = &chat;
    WorldWindows w{};
    w.social = &social;
    const std::vector<int> stats3 = {3, 10, 300, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<int> stats5 = {5, 10, 500, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char *what;
        int type;
        std::vector<int> ints;
        const char *line; /* the newest chat line afterwards, nullptr: none new */
    } rows[] = {
        {"the first report of the entry", MSG_PLAYER_STATS_SYNC, stats3, nullptr},
        {"experience within the level", MSG_XP_GAIN, {5, 45, 300, 3, 0}, nullptr},
        {"an experience gain that rises", MSG_XP_GAIN, {5, 245, 300, 4, 2},
         "[System] Level up! You are now level 4, with 2 stat points to spend (P)."},
        {"a kill reward that rises", MSG_KILL_REWARD, {50, 2, 5, 95, 400, 4, 0},
         "[System] Level up! You are now level 5, with 4 stat points to spend (P)."},
        {"a sync at the same level", MSG_PLAYER_STATS_SYNC, stats5, nullptr},
    };
    for (const auto &r : rows) {
        const int before = chat.log_count;
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        for (int v : r.ints) add_int_to_msg(m, v);
        world_windows_route(r.type, m, &w);
        delete_msg(&m);
        if (!r.line) {
            EXPECT_EQ(chat.log_count, before) << r.what;
            continue;
        }
        ASSERT_EQ(chat.log_count, before + 1) << r.what;
        char row[512];
        chat_ui_format_entry(&chat, &chat.log[(chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES], row, sizeof(row));
        EXPECT_STREQ(row, r.line) << r.what;
    }
}

namespace {
double turnin_clock() { return 10.0; }
} // namespace

/* A quest handed in leaves its line in the chat: the "Quest Complete!"
 * pop-up is gone in four seconds, and nothing else told it afterwards. */
TEST(WorldWindowsTable, AQuestHandedInIsToldInTheChat) {
    screen_clock_set(turnin_clock);
    ASSERT_GT(quest_defs_load(VASKORO_SOURCE_DIR "/assets/quests"), 0);
    ChatUI chat{};
    SocialWindows social{};
    social.chat = &chat;
    QuestUI quest;
    quest_ui_init(&quest, nullptr, nullptr, 1920, 1080);
    JournalWindows journal{};
    journal.quest = &quest;
    WorldWindows w{};
    w.social = &social;
    w.journal = &journal;
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    add_strdup_to_msg(m, "merchant_supplies");
    add_int_to_msg(m, 80);
    add_int_to_msg(m, 0);
    add_int_to_msg(m, 0);
    const int before = chat.log_count;
    EXPECT_EQ(world_windows_route(MSG_QUEST_TURNIN_ACK, m, &w), 1);
    delete_msg(&m);
    ASSERT_EQ(chat.log_count, before + 1);
    char row[512];
    chat_ui_format_entry(&chat, &chat.log[(chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES], row, sizeof(row));
    EXPECT_STREQ(row, "[System] Quest completed: Supplies for the Merchant");
    EXPECT_STREQ(quest.told, "") << "taken once";
    quest_ui_destroy(&quest);
    quest_defs_clear();
    screen_clock_set(nullptr);
}
