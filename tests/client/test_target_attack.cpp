/* Target selection, melee and ranged attempts with their reach checks and
 * notices, and the PvP refusal forecast. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "combat/attack.h"
#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "core/server_view.h"
#include "entity_payloads.h"
#include "map_load.h"
#include "render/map_renderer.h"
#include "msg_types.h"
#include "combat/pvp_client.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "weapon_def.h"

namespace {

/* Notices shown so far (floating texts over the player) and the last one. */
int notice_count() {
    int n = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) n += combat_hud_float_view(i).active;
    return n;
}
std::string last_notice() {
    std::string last;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) last = combat_hud_float_view(i).text;
    return last;
}

class Combat : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        combat_hud_clear_texts();
        target_init();
        spawn(LOCAL, 100, 100, 0);
        entity_manager_register_local(LOCAL, 4, 100, 100);
        std::memset(&inv, 0, sizeof(inv));
    }
    void TearDown() override { entity_manager_shutdown(); }
    static void spawn(int eid, double x, double y, int type) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, x, y, type); });
        entity_manager_handle_spawn(m.get(), 1.0);
    }
    static constexpr int LOCAL = 1;
    InventoryUI inv;
};

} // namespace

TEST_F(Combat, TabCyclesHostilesFirstThenByDistance) {
    spawn(3000, 105, 100, 1); /* hostile at 5 */
    spawn(3001, 102, 100, 2); /* friendly NPC at 2 */
    spawn(3002, 112, 100, 2); /* exactly 12: a candidate */
    spawn(3003, 100, 112.01, 1); /* beyond 12 */
    target_cycle(1, TARGET_FILTER_ANY, LOCAL, 100, 100);
    EXPECT_EQ(target_get(), 3000);
    target_cycle(1, TARGET_FILTER_ANY, LOCAL, 100, 100);
    EXPECT_EQ(target_get(), 3001);
    target_cycle(1, TARGET_FILTER_ANY, LOCAL, 100, 100);
    EXPECT_EQ(target_get(), 3002);
    target_cycle(1, TARGET_FILTER_ANY, LOCAL, 100, 100); /* wraps to the first */
    EXPECT_EQ(target_get(), 3000);
    target_cycle(-1, TARGET_FILTER_ANY, LOCAL, 100, 100); /* and back past it */
    EXPECT_EQ(target_get(), 3002);
    target_clear();
    target_cycle(-1, TARGET_FILTER_ANY, LOCAL, 100, 100); /* backward from none: the last */
    EXPECT_EQ(target_get(), 3002);
    target_cycle(1, TARGET_FILTER_HOSTILE, LOCAL, 100, 100);
    EXPECT_EQ(target_get(), 3000);
    target_cycle(1, TARGET_FILTER_HOSTILE, LOCAL, 200, 200); /* none in range */
    EXPECT_EQ(target_get(), -1);
}

/* Shift+Tab while the NPCs walk between presses: each friendly figure in
 * range, the other player too, comes once a cycle, nearest first; one that
 * comes into range joins the cycle's end, one that leaves is passed over. */
TEST_F(Combat, ShiftTabReachesEachFriendlyFigureOnceACycleWhileTheyWalk) {
    enum { MERCHANT = 3001, ELDER = 3002, GUARD = 3003, WOLF = 3000, PLAYER = 3100, FAR_NPC = 3004 };
    spawn(WOLF, 101, 100, 1);         /* hostile: never a friendly target */
    spawn(MERCHANT, 102, 100, 2);     /* the nearest */
    spawn(PLAYER, 100, 103, 0);       /* another player */
    spawn(ELDER, 105, 100, 2);
    spawn(GUARD, 100, 108, 2);
    spawn(FAR_NPC, 100, 115, 2);      /* out of range, until it walks in */
    const auto walk = [](int id, float x, float y) {
        RemoteEntity *e = entity_manager_get(id);
        ASSERT_NE(e, nullptr);
        e->wx = x;
        e->wy = y;
    };
    /* where each figure has walked before each press */
    const struct {
        const char *moves;
        int id;
        float x, y;
    } steps[] = {
        {"the merchant walks off past the guard", MERCHANT, 100, 110},
        {"the far NPC walks into range", FAR_NPC, 100, 111},
        {"the guard leaves the range", GUARD, 100, 130},
        {"the elder comes close", ELDER, 101, 101},
    };
    std::vector<int> cycle;
    target_cycle(1, TARGET_FILTER_FRIENDLY, LOCAL, 100, 100);
    cycle.push_back(target_get());
    for (const auto &s : steps) {
        SCOPED_TRACE(s.moves);
        walk(s.id, s.x, s.y);
        target_cycle(1, TARGET_FILTER_FRIENDLY, LOCAL, 100, 100);
        cycle.push_back(target_get());
    }
    /* nearest first at the start, then the order the cycle started with;
     * the newcomer at its end, the guard passed over once it left */
    EXPECT_EQ(cycle, (std::vector<int>{MERCHANT, PLAYER, ELDER, FAR_NPC, ELDER}))
        << "the merchant not twice, the guard passed over, the newcomer last; then a new cycle at the nearest";

    /* a fresh cycle sorts again: the elder (1.4), the player (3), the
     * merchant (10) and the far NPC (11) */
    target_clear();
    std::vector<int> again;
    for (int i = 0; i < 5; i++) {
        target_cycle(1, TARGET_FILTER_FRIENDLY, LOCAL, 100, 100);
        again.push_back(target_get());
    }
    EXPECT_EQ(again, (std::vector<int>{ELDER, PLAYER, MERCHANT, FAR_NPC, ELDER}));
    /* backward walks the same cycle the other way */
    target_cycle(-1, TARGET_FILTER_FRIENDLY, LOCAL, 100, 100);
    EXPECT_EQ(target_get(), FAR_NPC);
}

TEST_F(Combat, ValidateDropsBeyondTwentyTiles) {
    spawn(3000, 120, 100, 1);
    spawn(3001, 100, 120.01, 1);
    target_set(3000);
    target_validate(100, 100);
    EXPECT_EQ(target_get(), 3000);
    target_set(3001);
    target_validate(100, 100);
    EXPECT_EQ(target_get(), -1);
    target_set(3000);
    entity_manager_get(3000)->is_dead = 1;
    target_validate(100, 100);
    EXPECT_EQ(target_get(), -1);
}

TEST_F(Combat, MeleeReachAndAutoTarget) {
    QueuedSends q;
    /* a weapon without a definition, so without a range: 1.5 tiles */
    std::snprintf(inv.equipped_melee, sizeof(inv.equipped_melee), "plain_club");
    spawn(3000, 101.5, 100, 1);
    spawn(3001, 101.6, 100, 1);
    target_set(3000);
    EXPECT_EQ(try_melee_attack(q.netw(), LOCAL, &inv, 0), 1);
    target_set(3001);
    EXPECT_EQ(try_melee_attack(q.netw(), LOCAL, &inv, 1), 1);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, MSG_ATTACK);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{sent[0].ints[0], 3000, 0}));
    EXPECT_EQ(sent[1].type, MSG_MOVE_TO_ATTACK);
    EXPECT_EQ(sent[1].ints, (std::vector<int>{sent[1].ints[0], 3001, 1}));

    /* no target: the nearest non-player strictly within reach, never a player */
    entity_manager_init();
    spawn(LOCAL, 100, 100, 0);
    entity_manager_register_local(LOCAL, 4, 100, 100);
    spawn(2, 100.5, 100, 0);    /* a player, nearest */
    spawn(3000, 101.5, 100, 1); /* exactly at reach: not strictly within */
    spawn(3001, 101.2, 100, 1);
    target_clear();
    EXPECT_EQ(try_melee_attack(q.netw(), LOCAL, &inv, 0), 1);
    EXPECT_EQ(target_get(), 3001);
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints[1], 3001);

    entity_manager_get(3001)->is_dead = 1;
    target_clear();
    int before = notice_count();
    EXPECT_EQ(try_melee_attack(q.netw(), LOCAL, &inv, 0), 0);
    EXPECT_EQ(notice_count(), before + 1);
    EXPECT_EQ(last_notice(), "No target in range");
    EXPECT_EQ(try_melee_attack(nullptr, LOCAL, &inv, 0), 0);
    inv.equipped_melee[0] = '\0';
    EXPECT_EQ(try_melee_attack(q.netw(), LOCAL, &inv, 0), 0);
    EXPECT_EQ(last_notice(), "No melee weapon");
    EXPECT_TRUE(q.take().empty());
}

TEST_F(Combat, RangedNeedsTargetAndArrows) {
    QueuedSends q;
    ASSERT_GT(weapon_defs_load(VASKORO_SOURCE_DIR "/assets/weapons"), 0);
    std::snprintf(inv.equipped_ranged, sizeof(inv.equipped_ranged), "short_bow");
    const float range = weapon_def_get("short_bow")->range;
    spawn(3000, 100 + range, 100, 1);
    spawn(3001, 100 + range + 0.5, 100, 1);
    EXPECT_EQ(try_ranged_attack(q.netw(), LOCAL, &inv, 0), 0);
    EXPECT_EQ(last_notice(), "No target");
    target_set(3000);
    inv.inventory.slots[4].type = ITEM_ARROW;
    inv.inventory.slots[4].stack_count = 0;
    EXPECT_EQ(try_ranged_attack(q.netw(), LOCAL, &inv, 0), 0);
    EXPECT_EQ(last_notice(), "No arrows");
    inv.inventory.slots[7].type = ITEM_ARROW;
    inv.inventory.slots[7].stack_count = 3;
    EXPECT_EQ(try_ranged_attack(q.netw(), LOCAL, &inv, 0), 1);
    target_set(3001);
    EXPECT_EQ(try_ranged_attack(q.netw(), LOCAL, &inv, 0), 1);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, MSG_ATTACK);
    EXPECT_EQ(sent[1].type, MSG_MOVE_TO_ATTACK);
    weapon_defs_clear();
}

TEST_F(Combat, PvpForecastAndReasonTexts) {
    spawn(2, 101, 100, 0);
    spawn(3000, 101, 101, 1);
    pvp_client_set_local_level(0);
    g_server_view.pvp_level_min = 10;
    EXPECT_EQ(pvp_client_check(LOCAL, 3000), 0);
    EXPECT_EQ(pvp_client_check(LOCAL, 2), 0); /* level unreported, no chunk cached: not safe */
    pvp_client_set_local_level(5);
    EXPECT_EQ(pvp_client_check(LOCAL, 2), 2);
    EXPECT_EQ(pvp_client_check(LOCAL, 3000), 0);
    EXPECT_EQ(pvp_client_check(LOCAL, LOCAL), 0);
    EXPECT_EQ(pvp_client_check(-1, 2), 0);
    /* with the level unreported only the tiles count: mark the target's safe */
    pvp_client_set_local_level(0);
    const std::string dir = std::string(VASKORO_SOURCE_DIR) + "/assets/maps/world_valdor";
    MapMeta meta;
    ASSERT_TRUE(map_load_meta(dir.c_str(), &meta));
    map_renderer_init();
    map_renderer_set_meta(&meta);
    ASSERT_TRUE(map_renderer_load_chunk_local(dir.c_str(), 0, 0));
    entity_manager_get(LOCAL)->wx = entity_manager_get(LOCAL)->wy = 5.5f;
    entity_manager_get(2)->wx = 6.5f;
    entity_manager_get(2)->wy = 5.5f;
    Chunk *c = map_renderer_get_chunk(0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pvp_client_check(LOCAL, 2), 0);
    c->tile_safe[5 * CHUNK_SIZE + 6] = 1;
    EXPECT_EQ(pvp_client_check(LOCAL, 2), 1);
    EXPECT_EQ(pvp_client_local_is_safe(2), 1);
    EXPECT_EQ(pvp_client_local_is_safe(LOCAL), 0);
    pvp_client_set_local_level(5);
    EXPECT_EQ(pvp_client_check(LOCAL, 2), 2); /* the level test comes first */
    pvp_client_set_local_level(0);
    map_renderer_shutdown();
    const struct {
        int reason;
        const char *text;
    } rows[] = {{0, "ok"}, {1, "Safe zone"}, {2, "Level too low"}, {3, "Target is immune"}, {4, "Target invisible"}, {9, "?"}};
    for (const auto &r : rows) EXPECT_STREQ(pvp_deny_reason_loc(r.reason), r.text);
}
