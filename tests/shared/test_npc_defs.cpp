/* NPC and enemy definitions: the two directories in one table, item files
 * among them, the derived combat values, shops, emitters and actions. */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "log_capture.h"
#include "npc_def.h"
#include "temp_workdir.h"

namespace {

class NpcDefs : public ::testing::Test {
  protected:
    TempWorkdir wd;
    // The definitions live in a table outside the fixture, so they would otherwise stay for the
    // next test.
    void TearDown() override { npc_defs_clear(); }
    /* The record one file gives, loaded as an enemy from its own directory. */
    const NpcDef *one(const std::string &body) {
        // Each record here has the id "x" and a duplicate id is skipped, so without this clear a
        // second call would return the earlier record. Don't use a returned pointer after the next
        // call.
        npc_defs_clear();
        std::filesystem::remove_all("one");
        // The comma is added just when there is a body: "" gives {"id": "x"}, and a level gives
        // {"id": "x", "level": 7}.
        TempWorkdir::write("one/n.json", R"({"id": "x")" + (body.empty() ? "" : ", " + body) + "}");
        npc_defs_load_dir("one", 0);
        return npc_def_get("x");
    }
};

TEST_F(NpcDefs, EnemiesFirstThenNpcsThroughTheAssetRoot) {
    TempWorkdir::write("assets/enemies/wolf.json", R"({"id": "wolf"})");
    // The same id sits in both directories; enemies load first, so this record stays and the NPC
    // one is skipped.
    TempWorkdir::write("assets/enemies/both.json", R"({"id": "both", "display_name": "Enemy"})");
    TempWorkdir::write("assets/npcs/both.json", R"({"id": "both", "display_name": "Friend"})");
    TempWorkdir::write("assets/npcs/potion.json", R"({"id": "heal", "type": "potion"})");
    TempWorkdir::write("assets/npcs/trader.json", R"({"id": "trader", "type": "merchant"})");
    LogCapture log;
    // Five files give three records: the second "both" is a duplicate and the potion is an item,
    // not an NPC.
    EXPECT_EQ(npc_defs_load(), 3);
    EXPECT_TRUE(log.has("npc_defs: loaded 3 definitions (2 enemies, 1 NPCs)"));
    EXPECT_TRUE(log.has("npc_defs: duplicate id 'both', skipping"));
    // Both enemies come before the NPC in the table; which of the two is first is left open.
    for (int i = 0; i < 2; i++) EXPECT_EQ(npc_def_get_by_index(i)->is_friendly, 0);
    EXPECT_STREQ(npc_def_get("both")->display_name, "Enemy");
    EXPECT_EQ(npc_def_get("trader")->is_friendly, 1);
    EXPECT_EQ(npc_def_get("heal"), nullptr);
}

TEST_F(NpcDefs, CombatValues) {
    struct Case {
        const char *body;
        int level, hp_max, damage_min, damage_max;
    };
    // Damage spans three to five quarters of attack, rounded down: 10 gives 7.5 and 12.5, so 7 and
    // 12. Attack 1 would give a minimum of 0, which is raised to 1. An explicit damage_max turns
    // this off, leaving the minimum at 0 when none is given.
    const Case cases[] = {
        {R"("stats": {"attack": 1})", 1, 0, 1, 1},
        {R"("stats": {"attack": 4})", 1, 0, 3, 5},
        {R"("stats": {"attack": 8})", 1, 0, 6, 10},
        {R"("stats": {"attack": 10})", 1, 0, 7, 12},
        {R"("stats": {"attack": 8, "damage_max": 3})", 1, 0, 0, 3},
        /* a huge attack saturates instead of overflowing */
        {R"("stats": {"attack": 2000000000})", 1, 0, 1500000000, INT_MAX},
        {"", 0, 0, 0, 0},
        {R"("level": 0, "stats": {"hp": 50, "hp_max": 80})", 1, 80, 0, 0},
        {R"("level": 7, "stats": {"hp": 50})", 7, 50, 0, 0},
    };
    for (const Case &c : cases) {
        const NpcDef *d = one(c.body);
        ASSERT_NE(d, nullptr) << c.body;
        // With stats the level is at least 1, even if the file says 0; without stats or level it
        // stays 0.
        EXPECT_EQ(d->level, c.level) << c.body;
        // An explicit hp_max wins over hp, which is the fallback: 50 and 80 give 80, 50 alone
        // gives 50.
        EXPECT_EQ(d->hp_max, c.hp_max) << c.body;
        EXPECT_EQ(d->damage_min, c.damage_min) << c.body;
        EXPECT_EQ(d->damage_max, c.damage_max) << c.body;
    }
}

TEST_F(NpcDefs, ShopsActionsEmittersAndLists) {
    // An empty shop object is enough to make a shop, with the default buy rate.
    const NpcDef *d = one(R"("shop": {})");
    EXPECT_EQ(d->has_shop, 1);
    EXPECT_FLOAT_EQ(d->shop_buy_rate, 0.5f);
    EXPECT_EQ(d->shop_item_count, 0);

    // Shop items that are not objects still take a slot, filled with defaults, while the waypoint
    // without a ty is dropped.
    d = one(R"("shop": {"items": [1, 2]}, "sprite_path": "s/p", "behavior": {"patrol_waypoints": [{"tx": 1, "ty": 2}, {"tx": 3}]})");
    ASSERT_EQ(d->shop_item_count, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(d->shop_items[i].item_id, "");
        EXPECT_EQ(d->shop_items[i].item_type, 1);
        EXPECT_EQ(d->shop_items[i].price, 0);
        EXPECT_EQ(d->shop_items[i].stock, -1);
    }
    EXPECT_STREQ(d->sprite_base, "s/p");
    ASSERT_EQ(d->patrol_waypoint_count, 1);
    EXPECT_EQ(d->patrol_waypoints[0].ty, 2);

    LogCapture log;
    // Nine names for eight places: "a" to "h" are kept in order, and "i" is dropped with one
    // warning.
    d = one(R"("particle_emitters": ["a", "b", "c", "d", "e", "f", "g", "h", "i"])");
    EXPECT_EQ(d->particle_emitter_count, 8);
    EXPECT_STREQ(d->particle_emitters[7], "h");
    EXPECT_EQ(log.count("npc_defs: 'x' has more than 8 particle_emitters \u2014 extras ignored"), 1u);

    // Unlike shop items, malformed entries here take no slot: an action that is not an object, a
    // sound that is not a string, a drop without a rate and a bare number.
    d = one(R"("actions": {"attack": {"anim": "slash"}, "idle": 3}, "sounds": {"hit": "a.ogg", "n": 1},
               "drop_table": [{"item_id": "gem", "drop_rate": 5}, {"item_id": "x"}, 7])");
    ASSERT_EQ(d->num_actions, 1);
    EXPECT_STREQ(d->actions[0].name, "attack");
    EXPECT_STREQ(d->actions[0].anim, "slash");
    EXPECT_FLOAT_EQ(d->actions[0].speed_multiplier, 1.0f);
    ASSERT_EQ(d->num_sounds, 1);
    EXPECT_STREQ(d->sounds[0].path, "a.ogg");
    EXPECT_EQ(d->drop_table_count, 1);
    // This record has no behavior object, so the type is the default.
    EXPECT_STREQ(d->ai_type, "stationary");
}

} // namespace
