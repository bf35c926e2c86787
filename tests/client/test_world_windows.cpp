/* The table of window messages: one row per type, each with a window and a
 * handler. A second row for a type would never be reached (the first one
 * wins), so the window it names would silently stop getting its message. */
#include <gtest/gtest.h>

#include <set>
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
