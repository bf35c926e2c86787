/* Picking entities by their opaque pixels, headless on memory bitmaps:
 * the alpha threshold, the local player skipped, the earliest-drawn of two
 * overlapping sprites winning, a full table, and every sprite-cache clear
 * emptying the table before the bitmaps it points at are freed. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <string>

#include "entity/entity_hit.h"
#include "entity/entity_sprite_cache.h"
#include "entity/ground_items.h"
#include "render/static_sprites.h"
#include "temp_workdir.h"

namespace {

class EntityHit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void TearDown() override {
        entity_hit_reset();
        for (ALLEGRO_BITMAP *b : bitmaps_) al_destroy_bitmap(b);
    }
    /* A 4 x 4 bitmap of one alpha (0..255). */
    ALLEGRO_BITMAP *square(int alpha) {
        ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
        ALLEGRO_BITMAP *prev = al_get_target_bitmap();
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgba(alpha, alpha, alpha, alpha));
        al_set_target_bitmap(prev);
        bitmaps_.push_back(b);
        return b;
    }
    /* A record for id at anchor (ax, ay), hot spot at the bottom centre. */
    static EntityHitData rec(int id, int type, float ax, float ay, ALLEGRO_BITMAP *b, float zoom = 1.0f) {
        return EntityHitData{id, type, ax, ay, zoom, b, 2, 4, 0, 0};
    }
    std::vector<ALLEGRO_BITMAP *> bitmaps_;
};

TEST_F(EntityHit, OpaquePixelsLocalPlayerAndDrawOrder) {
    /* 26/255 lies above the 0.1 threshold, 25/255 below. */
    EntityHitData faint = rec(1, 1, 10, 10, square(25)), seen = rec(2, 2, 20, 10, square(26));
    ASSERT_TRUE(entity_hit_record(&faint));
    ASSERT_TRUE(entity_hit_record(&seen));
    int is_npc = -1;
    EXPECT_EQ(entity_hit_test(10, 8, -1, 0, 0, 1, &is_npc), -1);
    EXPECT_EQ(is_npc, -1);
    EXPECT_EQ(entity_hit_test(20, 8, -1, 0, 0, 1, &is_npc), 2);
    EXPECT_EQ(is_npc, 1);
    /* Edges: left and top inclusive, right and bottom exclusive. */
    EXPECT_EQ(entity_hit_test(18, 6, -1, 0, 0, 1, nullptr), 2);
    EXPECT_EQ(entity_hit_test(22, 8, -1, 0, 0, 1, nullptr), -1);
    EXPECT_EQ(entity_hit_test(20, 10, -1, 0, 0, 1, nullptr), -1);

    /* Overlapping: the earlier record (further back) wins; the local
     * player's own record is passed over. */
    entity_hit_reset();
    EntityHitData back = rec(5, 1, 10, 10, square(255)), front = rec(6, 2, 11, 10, square(255));
    EntityHitData local = rec(9, 0, 10, 10, square(255), 2.0f);
    entity_hit_record(&local);
    entity_hit_record(&back);
    entity_hit_record(&front);
    EXPECT_EQ(entity_hit_test(10, 8, 9, 0, 0, 1, &is_npc), 5);
    EXPECT_EQ(is_npc, 0);
    EXPECT_EQ(entity_hit_test(11, 8, 9, 0, 0, 1, nullptr), 5); /* both cover x 11 */
    EXPECT_EQ(entity_hit_test(12, 8, 9, 0, 0, 1, nullptr), 6);
    /* Zoom scales the box: the local player at zoom 2 covers x 6..13. */
    EXPECT_EQ(entity_hit_test(7, 8, -1, 0, 0, 1, nullptr), 9);
}

TEST_F(EntityHit, TableFillsAtTheLimitAndEveryCacheClearEmptiesIt) {
    ALLEGRO_BITMAP *b = square(255);
    for (int i = 0; i < ENTITY_HIT_MAX; i++) {
        EntityHitData r = rec(i, 1, 10, 10, b);
        ASSERT_TRUE(entity_hit_record(&r));
    }
    EntityHitData extra = rec(999, 1, 50, 50, b);
    EXPECT_FALSE(entity_hit_record(&extra));
    EXPECT_EQ(entity_hit_test(50, 48, -1, 0, 0, 1, nullptr), -1);
    EntityHitData none = rec(3, 1, 0, 0, nullptr);
    entity_hit_reset();
    EXPECT_FALSE(entity_hit_record(&none));

    /* A record pointing into the entity sprite cache, then each clear: the
     * table empties, and a pick afterwards reads no freed bitmap. */
    TempWorkdir wd;
    for (int d = 0; d < DIR_COUNT; d++) {
        const std::string base = std::string("assets/npcs/guard/guard_walk_") + DIR_SUFFIXES[d];
        TempWorkdir::write(base + ".txt", "211282\n4 4 0\n2 4 0 0 100\n");
        ALLEGRO_BITMAP *s = square(255);
        ASSERT_TRUE(al_save_bitmap((base + ".png").c_str(), s));
    }
    void (*clears[])(void) = {sprite_caches_clear, map_renderer_clear_sprite_cache, ground_item_render_clear_sprites};
    for (auto clear : clears) {
        const CachedEntitySprite *c = entity_sprite_get("npcs/guard");
        ASSERT_NE(c, nullptr);
        EntityHitData r = rec(4, 1, 10, 10, c->walk.frames[4][0].bmp);
        ASSERT_TRUE(entity_hit_record(&r));
        ASSERT_EQ(entity_hit_test(10, 8, -1, 0, 0, 1, nullptr), 4);
        clear();
        EXPECT_EQ(entity_hit_count(), 0);
        sprite_caches_clear();
        EXPECT_EQ(entity_hit_test(10, 8, -1, 0, 0, 1, nullptr), -1);
    }
}

} // namespace
