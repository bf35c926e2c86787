/* Entity sprite sets and the pre-warm, headless: strips are memory bitmaps
 * written as PNG files into a temporary asset tree at test time. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clothes_def.h"
#include "entity/entity_sprite_cache.h"
#include "log_capture.h"
#include "npc_def.h"
#include "entity/sprite_prewarm.h"
#include "static_object_def.h"
#include "temp_workdir.h"
#include "weapon_def.h"

namespace {

/* One direction of one kind: "assets/<dir>/<prefix>_<facing>.txt/.png",
 * a single 4 x 4 frame. */
void write_direction(const std::string &dir, const std::string &prefix, int facing) {
    // Both files share this stem: facing d of the ghost's walk becomes
    // assets/npcs/ghost/ghost_walk_ plus DIR_SUFFIXES[d]. The text file goes first because
    // al_save_bitmap does not create directories.
    std::string base = "assets/" + dir + "/" + prefix + "_" + DIR_SUFFIXES[facing];
    // The first number of the last row comes back as hot_x, which a test below expects to be 2.
    TempWorkdir::write(base + ".txt", "211282\n4 4 0\n2 3 0 0 100\n");
    // The pixels are never drawn and so are undefined; the tests check only that frames load, not
    // what they show.
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    // A failed ASSERT returns from this helper only; the test that called it runs on.
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(al_save_bitmap((base + ".png").c_str(), b));
    al_destroy_bitmap(b);
}

/* The walk kind of name in all eight facings. */
void write_walk(const std::string &dir, const std::string &name) {
    for (int d = 0; d < DIR_COUNT; d++) write_direction(dir, name + "_walk", d);
}

// Strings are pasted in without escaping, so ids and sprite bases must not contain quotes or
// backslashes. Only clothes get a slot, fixed to the head.
std::string item_json(const char *type, const std::string &id, const std::string &sprite_base) {
    std::string slot = std::string(type) == "clothes" ? R"(, "clothes_slot": "head")" : "";
    return std::string(R"({"type": ")") + type + R"(", "id": ")" + id + R"(", "sprite_base": ")" + sprite_base + "\"" +
           slot + "}";
}

// GoogleTest builds a new fixture for each test, but the sprite caches and definition tables are
// global and outlive it. Each test therefore relies on TearDown for the empty tables its exact
// counts assume.
class SpriteCaches : public ::testing::Test {
  protected:
    // As a member it is in place before the test body writes its relative paths, and it is
    // destroyed only after TearDown has emptied the caches.
    TempWorkdir wd;
    // Runs once, before the first test. Allegro must be initialised before its image addon, and
    // the memory flag must be set before any bitmap is created, since there is no display to hold
    // video bitmaps.
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void TearDown() override {
        sprite_caches_clear();
        weapon_defs_clear();
        clothes_defs_clear();
        npc_defs_clear();
        static_object_defs_clear();
    }
};

// Two lookups of a missing entity give one warning and one cache entry, so a miss takes up a slot
// just as a loaded set does. Only clearing the caches makes the files written in between visible.
TEST_F(SpriteCaches, MissingEntityIsRememberedUntilCleared) {
    LogCapture log;
    const char *warning = "Entity 'npcs/ghost': sprites not found at assets/npcs/ghost/, using player fallback";
    EXPECT_EQ(entity_sprite_get("npcs/ghost"), nullptr);
    /* Files arriving later are not looked at again: the miss is remembered. */
    write_walk("npcs/ghost", "ghost");
    EXPECT_EQ(entity_sprite_get("npcs/ghost"), nullptr);
    EXPECT_EQ(log.count(warning), 1u);
    EXPECT_EQ(entity_sprite_cache_count(), 1);

    sprite_caches_clear();
    EXPECT_TRUE(log.has("All sprite caches cleared — will reload from disk"));
    CachedEntitySprite *e = entity_sprite_get("npcs/ghost");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->loaded, 1);
    EXPECT_EQ(e->walk_dirs, 8);
    EXPECT_EQ(e->stop_dirs, 0);
    // A hit returns the same pointer instead of loading a second set.
    EXPECT_EQ(entity_sprite_get("npcs/ghost"), e);
    EXPECT_TRUE(log.has("entity sprite cache: loaded 'npcs/ghost' (walk=8 stop=0 atk=0 death=0)"));
}

// The walk strips lie one level down, in enemies/wolf/walk/, while the single stop strip lies
// beside the path. Both must end up in the same entry, so the sub-directory is tried for each kind
// separately.
TEST_F(SpriteCaches, KindsMissingBesideThePathLoadFromTheirSubDirectory) {
    write_walk("enemies/wolf/walk", "wolf");
    write_direction("enemies/wolf", "wolf_stop", 4);
    CachedEntitySprite *e = entity_sprite_get("enemies/wolf");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->walk_dirs, 8);
    EXPECT_EQ(e->stop_dirs, 1);
    EXPECT_NE(e->stop.frames[4][0].bmp, nullptr);
    EXPECT_EQ(e->walk.frames[0][0].hot_x, 2);
}

// Null and empty paths are turned away without using a slot, unlike a refused path, which is
// stored as a miss.
TEST_F(SpriteCaches, EmptyRefusedAndOverflowingEntityPaths) {
    EXPECT_EQ(entity_sprite_get(""), nullptr);
    EXPECT_EQ(entity_sprite_get(nullptr), nullptr);
    EXPECT_EQ(entity_sprite_cache_count(), 0);
    /* A server-named path that steps out of the tree fails as a remembered
     * miss without any file being opened. */
    std::filesystem::create_directories("outside");
    EXPECT_EQ(entity_sprite_get("../outside"), nullptr);
    EXPECT_EQ(entity_sprite_cache_count(), 1);
    // Starts at 1 because the refused path already holds a slot; the remaining misses then fill
    // the cache exactly to its limit.
    for (int i = 1; i < ENTITY_SPRITE_CACHE_MAX; i++) entity_sprite_get(("npcs/none" + std::to_string(i)).c_str());
    EXPECT_EQ(entity_sprite_cache_count(), ENTITY_SPRITE_CACHE_MAX);
    // These strips exist, so the null result below can only come from the full cache. The log
    // capture starts after the filling loop, which keeps the warnings of those misses out of the
    // count of zero lines.
    write_walk("npcs/late", "late");
    LogCapture log;
    EXPECT_EQ(entity_sprite_get("npcs/late"), nullptr);
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(entity_sprite_cache_count(), ENTITY_SPRITE_CACHE_MAX);
}

// The entry is stored under "sword", the last part of the sprite base, rather than under the item
// id. That is why two swords get the same pointer and the count stays at 1.
TEST_F(SpriteCaches, WeaponsSharingASpriteBaseShareOneEntry) {
    TempWorkdir::write("defs/a.json", item_json("weapon", "iron_sword", "weapons/sword"));
    TempWorkdir::write("defs/b.json", item_json("weapon", "steel_sword", "weapons/sword"));
    TempWorkdir::write("defs/c.json", item_json("weapon", "bare", ""));
    ASSERT_EQ(weapon_defs_load("defs"), 3);
    write_walk("weapons/sword", "sword");
    LogCapture log;
    CachedWeaponSprite *a = weapon_sprite_get("iron_sword");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->item_id, "sword");
    EXPECT_EQ(weapon_sprite_get("steel_sword"), a);
    EXPECT_EQ(weapon_sprite_cache_count(), 1);
    EXPECT_TRUE(log.has("weapon_sprite_cache: loaded 'sword' (8 walk, 0 stop, 0 attack dirs)"));

    // An id without a definition is logged but takes no slot. "bare" has a definition but no
    // sprites, so its miss is stored: two lookups, one log line, and the count rises to 2.
    EXPECT_EQ(weapon_sprite_get("unknown"), nullptr);
    EXPECT_TRUE(log.has("weapon_sprite_get: no WeaponDef for 'unknown'"));
    EXPECT_EQ(weapon_sprite_cache_count(), 1);
    EXPECT_EQ(weapon_sprite_get("bare"), nullptr);
    EXPECT_EQ(weapon_sprite_get("bare"), nullptr);
    EXPECT_EQ(log.count("weapon_sprite_cache: no sprites for 'bare'"), 1u);
    EXPECT_EQ(weapon_sprite_cache_count(), 2);
}

// The definition names the man's directory only; the woman's set is found because the player type
// replaces that part of the path. An empty or null type means "man", so four lookups leave two
// entries.
TEST_F(SpriteCaches, ClothingIsKeyedByPlayerType) {
    TempWorkdir::write("defs/head/cap.json", item_json("clothes", "leather_cap", "clothes/man/leather_cap"));
    ASSERT_EQ(clothes_defs_load("defs"), 1);
    write_walk("clothes/man/leather_cap", "leather_cap");
    write_walk("clothes/woman/leather_cap", "leather_cap");
    /* A set named by the bare sprite name, without a kind. */
    for (int d = 0; d < DIR_COUNT; d++) write_direction("clothes/man/robe", "robe", d);

    CachedClothesSprite *man = clothes_sprite_get("leather_cap", "man");
    CachedClothesSprite *woman = clothes_sprite_get("leather_cap", "woman");
    ASSERT_NE(man, nullptr);
    ASSERT_NE(woman, nullptr);
    EXPECT_NE(man, woman);
    EXPECT_EQ(clothes_sprite_get("leather_cap", ""), man);
    EXPECT_EQ(clothes_sprite_get("leather_cap", nullptr), man);
    EXPECT_EQ(clothes_sprite_cache_count(), 2);

    // No definition exists for "robe", so it is found by its directory alone, and strips without a
    // kind in their names count as walk strips.
    CachedClothesSprite *robe = clothes_sprite_get("robe", "man");
    ASSERT_NE(robe, nullptr);
    EXPECT_EQ(robe->walk_dirs, 8);

    LogCapture log;
    EXPECT_EQ(clothes_sprite_get("cape", "man"), nullptr);
    EXPECT_EQ(clothes_sprite_get("cape", "man"), nullptr);
    EXPECT_EQ(log.count("clothes_sprite_get: no ClothesDef for 'cape'"), 1u);
    /* A server-named item that would step out of the tree opens nothing. */
    EXPECT_EQ(clothes_sprite_get("../../cape", "man"), nullptr);
    EXPECT_TRUE(log.has("clothes_sprite_get: no ClothesDef for '../../cape'"));
}

// The stage is copied into a string, so reports stay valid after the callback returns and compare
// by text.
struct Report {
    std::string stage;
    int done, total;
};

// userdata must point to a vector of Report; the cast cannot check it.
void record(const char *stage, int done, int total, void *userdata) {
    static_cast<std::vector<Report> *>(userdata)->push_back({stage, done, total});
}

TEST_F(SpriteCaches, PrewarmOfTheSampleContentReportsEveryStage) {
    // The loaders use paths relative to the working directory, so the real asset tree is linked in
    // under the name they expect.
    std::filesystem::create_directory_symlink(std::filesystem::path(VASKORO_SOURCE_DIR) / "assets", "assets");
    npc_defs_load();
    weapon_defs_load("assets/weapons");
    clothes_defs_load("assets/clothes");
    static_object_defs_load_default();
    int total = npc_defs_count() + weapon_defs_count() + clothes_defs_count() + static_object_defs_count();
    ASSERT_GT(npc_defs_count(), 0);
    ASSERT_GT(clothes_defs_count(), 0);
    int static_passes = 0;
    // A lambda without captures cannot name the local counter, but it can reach a static pointer
    // to it.
    static int *s_passes = &static_passes;
    sprite_prewarm_set_static_pass([] { (*s_passes)++; });

    std::vector<Report> reports;
    LogCapture log;
    sprite_prewarm_all_with_progress(record, &reports);
    // Removes the hook before the counter it writes to goes out of scope; a later pre-warm would
    // otherwise call into a dead local.
    sprite_prewarm_set_static_pass(nullptr);

    std::vector<std::string> stages;
    for (const Report &r : reports) {
        stages.push_back(r.stage);
        EXPECT_EQ(r.total, total);
    }
    /* The sample content has fewer than 16 of each family: no mid-stage
     * reports. */
    EXPECT_EQ(stages, (std::vector<std::string>{"Loading NPC sprites", "Loading weapons", "Loading clothes",
                                                "Loading static objects", "Done"}));
    // Each stage first reports how much was finished before it began: 0 for the NPCs, then the NPC
    // count for the weapons.
    EXPECT_EQ(reports[0].done, 0);
    EXPECT_EQ(reports[1].done, npc_defs_count());
    EXPECT_EQ(reports.back().done, total);
    EXPECT_EQ(static_passes, 1);
    // Counted before the lookups below, so these entries come from the pre-warm alone, one for
    // each NPC definition.
    EXPECT_EQ(entity_sprite_cache_count(), npc_defs_count());
    EXPECT_NE(entity_sprite_get("npcs/guard"), nullptr);
    EXPECT_NE(weapon_sprite_get("short_sword"), nullptr);
    EXPECT_NE(clothes_sprite_get("base-cloth", "man"), nullptr);
    EXPECT_TRUE(log.contains("sprite_prewarm: NPCs="));
}

// Twenty weapons pass the sixteenth once, which adds one report to the usual five: NPCs, weapons
// at 0, weapons at 16, clothes, static objects and done. The total is 20 + 3 = 23, but done stops
// at 20 because the three clothes are never loaded.
TEST_F(SpriteCaches, PrewarmCountsEverySixteenthItemAndWithoutPlayerTypesOnce) {
    for (int i = 0; i < 20; i++)
        TempWorkdir::write("defs/w" + std::to_string(i) + ".json",
                           item_json("weapon", "w" + std::to_string(i), "weapons/w"));
    for (int i = 0; i < 3; i++)
        TempWorkdir::write("cl/head/c" + std::to_string(i) + ".json",
                           item_json("clothes", "c" + std::to_string(i), "clothes/man/c"));
    ASSERT_EQ(weapon_defs_load("defs"), 20);
    ASSERT_EQ(clothes_defs_load("cl"), 3);
    std::vector<Report> reports;
    sprite_prewarm_all_with_progress(record, &reports);
    // Fatal on purpose, since the lines below index into the vector.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[1].stage, "Loading weapons");
    EXPECT_EQ(reports[2].stage, "Loading weapons");
    EXPECT_EQ(reports[2].done, 16);
    /* No player type: no clothing is loaded, yet the total counts each
     * clothing definition once. */
    EXPECT_EQ(reports.back().total, 23);
    EXPECT_EQ(reports.back().done, 20);
    EXPECT_EQ(clothes_sprite_cache_count(), 0);
}

} // namespace
