// The sample world under assets/: its definitions load cleanly and refer to
// each other, every figure has its eight directions, and the map's heights
// hold what walkers meet there (a plateau climbed only by its ramp, a
// bridge crossed on top and passed under).
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cmath>
#include <cstring>
#include <string>

#include "arrow_def.h"
#include "clothes_def.h"
#include "gfx/sprite.h"
#include "log_capture.h"
#include "map_load.h"
#include "move_sim.h"
#include "npc_def.h"
#include "potion_def.h"
#include "quest_def.h"
#include "spell_def.h"
#include "weapon_def.h"
#include "vaskoro/n_log.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

std::string at(const char *rel) { return kAssets + "/" + rel; }

TEST(SampleWorld, DefinitionsLoadWithoutAWarningAndReferToEachOther) {
    int loaded[8];
    {
        LogCapture log(LOG_WARNING);
        loaded[0] = weapon_defs_load(at("weapons").c_str());
        loaded[1] = clothes_defs_load(at("clothes").c_str());
        loaded[2] = potion_defs_load(at("potions").c_str());
        loaded[3] = arrow_defs_load(at("ammo/arrows").c_str());
        loaded[4] = spell_defs_load(at("spells").c_str());
        loaded[5] = quest_defs_load(at("quests").c_str());
        npc_defs_clear();
        loaded[6] = npc_defs_load_enemies(at("enemies").c_str());
        loaded[7] = npc_defs_load_npcs(at("npcs").c_str());
        EXPECT_EQ(log.text(), "");
    }
    const int want[8] = {2, 2, 2, 1, 2, 3, 1, 5};
    for (int i = 0; i < 8; i++) EXPECT_EQ(loaded[i], want[i]) << "family " << i;

    const QuestDef *hunt = quest_def_get("wolf_hunt");
    ASSERT_NE(hunt, nullptr);
    EXPECT_NE(npc_def_get(hunt->giver_npc), nullptr);
    EXPECT_NE(npc_def_get(hunt->stages[0].target_id), nullptr);
    const QuestDef *supplies = quest_def_get("merchant_supplies");
    ASSERT_NE(supplies, nullptr);
    EXPECT_STREQ(supplies->prerequisite, "wolf_hunt");
    EXPECT_NE(potion_def_get(supplies->stages[0].target_id), nullptr);
    const NpcDef *merchant = npc_def_get("merchant");
    ASSERT_NE(merchant, nullptr);
    ASSERT_GT(merchant->shop_item_count, 0);
    for (int i = 0; i < merchant->shop_item_count; i++) {
        const char *id = merchant->shop_items[i].item_id;
        EXPECT_TRUE(weapon_def_get(id) || clothes_def_get(id) || potion_def_get(id) || arrow_def_get(id)) << id;
    }
    EXPECT_NE(spell_def_get("Fire/firebolt"), nullptr);
    /* the elder's quest runs through the villager and back */
    const QuestDef *greet = quest_def_get("greet_villager");
    ASSERT_NE(greet, nullptr);
    EXPECT_NE(npc_def_get(greet->giver_npc), nullptr);
    EXPECT_NE(npc_def_get(greet->stages[0].target_id), nullptr);
    EXPECT_STREQ(greet->stages[greet->stage_count - 1].advances_to, "COMPLETE");
    const NpcDef *drill = npc_def_get("drillmaster");
    ASSERT_NE(drill, nullptr);
    EXPECT_EQ(drill->skill_shop_item_count, 1);
    EXPECT_EQ(clothes_def_get("base-cloth")->slot, CLOTHES_CHEST);

    weapon_defs_clear();
    clothes_defs_clear();
    potion_defs_clear();
    arrow_defs_clear();
    spell_defs_clear();
    quest_defs_clear();
    npc_defs_clear();
}

TEST(SampleWorld, FiguresLoadAllEightDirections) {
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    struct Set {
        const char *dir, *name;
        std::vector<const char *> actions;
    };
    const Set sets[] = {
        {"players/man", "man", {"walk", "stop", "attack", "death"}},
        {"clothes/man/base-cloth", "base-cloth", {"walk", "stop", "attack"}},
        {"clothes/man/leather_cap", "leather_cap", {"walk", "stop", "attack"}},
        {"weapons/short_sword", "short_sword", {"walk", "stop", "attack"}},
        {"npcs/guard", "guard", {"walk", "stop", "attack", "death"}},
        {"npcs/merchant", "merchant", {"walk", "stop", "attack", "death"}},
        {"enemies/wolf", "wolf", {"walk", "stop", "attack", "death"}},
    };
    for (const Set &s : sets)
        for (const char *action : s.actions) {
            AnimSet set;
            std::string prefix = std::string(s.name) + "_" + action;
            EXPECT_EQ(sprite_load_animset(&set, at(s.dir).c_str(), prefix.c_str()), 8) << s.dir << " " << prefix;
            EXPECT_GT(set.num_frames[DIR_E], 0);
            sprite_destroy_animset(&set);
        }
}

/* The map as move_sim sees it, as the server feeds it. */
int tile_at(void *ud, float wx, float wy, MoveSimTile *tile) {
    const GameMap *m = static_cast<const GameMap *>(ud);
    if (!(wx >= 0.0f) || !(wy >= 0.0f)) return 0;
    int tx = (int)std::floor(wx), ty = (int)std::floor(wy);
    int gx = tx / CHUNK_SIZE, gy = ty / CHUNK_SIZE;
    if (gx >= m->meta.chunk_grid_w || gy >= m->meta.chunk_grid_h) return 0;
    const Chunk *c = m->chunks[gx + gy * m->meta.chunk_grid_w];
    if (!c) return 0;
    int t = (ty % CHUNK_SIZE) * CHUNK_SIZE + tx % CHUNK_SIZE;
    tile->collision = c->collision[t];
    tile->segments = &c->segments[t];
    tile->heightmap_h = (float)c->heightmap[t];
    tile->slope_enabled = c->slope_enabled;
    tile->slope_threshold = c->slope_threshold;
    return 1;
}

TEST(SampleWorld, PlateauClimbedByItsRampAndBridgeCrossedAndPassedUnder) {
    GameMap *gm = map_load(at("maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);
    /* Walks for `seconds` from (x, y, z) in one direction at the server's
     * default speed and tick; returns the end state and the highest z seen. */
    auto walk = [&](float x, float y, float z, int dir, double seconds, float *max_z) {
        MoveSimState st{};
        st.wx = x;
        st.wy = y;
        st.wz = z;
        st.on_ground = 1;
        *max_z = z;
        for (int i = 0; i < (int)(seconds * 20); i++) {
            MoveSimFlags f;
            move_sim_step(&st, dir, 4.0f, 0.05f, tile_at, gm, &f);
            *max_z = std::max(*max_z, st.wz);
        }
        return st;
    };
    float top = 0;
    // the cliff: walking east at its foot gets nowhere and stays low
    MoveSimState s = walk(10.5f, 72.5f, 0.0f, 2, 2.0, &top);
    EXPECT_LT(s.wx, 12.0f);
    EXPECT_EQ(top, 0.0f);
    // the ramp: west from the fields up onto the plateau
    s = walk(29.5f, 76.5f, 0.0f, 6, 3.0, &top);
    EXPECT_LT(s.wx, 22.0f);
    EXPECT_FLOAT_EQ(s.wz, 4.0f);
    // the bridge: south from the plateau on the deck to the landing
    s = walk(16.5f, 80.5f, 4.0f, 4, 2.5, &top);
    EXPECT_GT(s.wy, 87.0f);
    EXPECT_FLOAT_EQ(s.wz, 4.0f);
    // under the bridge: east along its foot, never up on the deck
    s = walk(13.5f, 84.5f, 0.0f, 2, 2.0, &top);
    EXPECT_GT(s.wx, 18.0f);
    EXPECT_LE(top, 1.0f);
    map_free(&gm);
}

} // namespace
