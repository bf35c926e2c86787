/* The table of window messages: one row per type, each with a window and a
 * handler. A second row for a type would never be reached (the first one
 * wins), so the window it names would silently stop getting its message. */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msg_types.h"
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

    route(MSG_INTERACT_RESULT, {0}, {"server.object.chest_open"});
    EXPECT_EQ(chat.log_count, lines + 1);
    route(MSG_INTERACT_RESULT, {0}, {"server.spell.cooldown"});
    EXPECT_EQ(chat.log_count, lines + 1) << "a spell's refusal repeats too often for the chat";
}
