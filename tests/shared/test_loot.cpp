/* Kill rewards on a scripted random source: the gold draw, then one draw
 * per drop-table entry, and which entries fall. */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "loot.h"
#include "pvp_rules.h"
#include "scripted_rand.h"

namespace {

NpcDef wolf() {
    NpcDef d{};
    d.gold_min = 2;
    d.gold_max = 6;
    d.drop_table_count = 2;
    snprintf(d.drop_table[0].item_id, sizeof(d.drop_table[0].item_id), "red_potion");
    d.drop_table[0].drop_rate = 40;
    snprintf(d.drop_table[1].item_id, sizeof(d.drop_table[1].item_id), "wood_arrow");
    d.drop_table[1].drop_rate = 60;
    return d;
}

TEST(Loot, GoldAndDropsDrawInTableOrder) {
    const NpcDef d = wolf();
    struct Case {
        const char *name;
        std::vector<int> draws; /* gold, then one per entry */
        int gold;
        std::vector<int> fell;
    };
    const Case cases[] = {
        {"draws of 0: the least gold, every drop falls", {0, 0, 0}, 2, {0, 1}},
        {"the most gold; 40 misses the potion's 40 %", {4, 40, 59}, 6, {1}},
        {"99 drops nothing", {7, 99, 99}, 4, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRand rand(c.draws);
        EXPECT_EQ(loot_roll_gold(&d), c.gold);
        int out[8];
        const int n = loot_roll_drops(&d, out, 8);
        EXPECT_EQ(std::vector<int>(out, out + n), c.fell);
        EXPECT_EQ(rand.used(), c.draws.size());
    }
    ScriptedRand none;
    NpcDef poor{};
    EXPECT_EQ(loot_roll_gold(&poor), 0) << "no gold, no draw";
    poor.gold_min = poor.gold_max = 3;
    EXPECT_EQ(loot_roll_gold(&poor), 3) << "no span, no draw";
    EXPECT_EQ(loot_roll_gold(nullptr), 0);
    int out[1];
    EXPECT_EQ(loot_roll_drops(nullptr, out, 1), 0);
    EXPECT_EQ(none.used(), 0u);
}

TEST(PvpRules, LevelFirstThenTheSafeTiles) {
    EXPECT_EQ(pvp_decide(1, 10, 1, 1), PVP_DENY_LEVEL_TOO_LOW);
    EXPECT_EQ(pvp_decide(10, 10, 1, 0), PVP_DENY_SAFE_ZONE);
    EXPECT_EQ(pvp_decide(10, 10, 0, 1), PVP_DENY_SAFE_ZONE);
    EXPECT_EQ(pvp_decide(10, 10, 0, 0), PVP_DENY_NONE);
    EXPECT_EQ(pvp_decide(0, 10, 0, 0), PVP_DENY_NONE) << "a level not yet known is not checked";
}

} // namespace
