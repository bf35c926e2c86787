/* Ground items, headless: the list, the sprite caches and the draw
 * callbacks on memory bitmaps (Allegro's software rasteriser). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "entity/ground_items.h"
#include "inventory.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

/* A ground set in assets/<dir>: "<base>_ground" in the north facing, one
 * 4 x 4 white frame whose hot spot is its centre. */
void write_ground(const std::string &dir, const std::string &base) {
    std::string stem = "assets/" + dir + "/" + base + "_ground_" + DIR_SUFFIXES[0];
    TempWorkdir::write(stem + ".txt", "211282\n4 4 0\n2 2 0 0 100\n");
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    ALLEGRO_STATE st;
    // al_clear_to_color fills whatever bitmap is the current target, so b has to become the target
    // first. The stored state puts the caller's target back before b is destroyed.
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(255, 255, 255));
    al_restore_state(&st);
    ASSERT_TRUE(al_save_bitmap((stem + ".png").c_str(), b));
    al_destroy_bitmap(b);
}

/* Sets the list to items of the given types and ids at (i, i, 0). */
void set_items(const std::vector<int> &types, const std::vector<std::string> &ids) {
    std::vector<int> gid, stack;
    // Each name is a fixed block of 64 bytes and the vector keeps the blocks end to end, which is
    // what lets the cast below pass them as an array of char[64]. ids needs at least as many
    // entries as types.
    std::vector<std::array<char, 64>> names(types.size());
    std::vector<float> pos;
    for (size_t i = 0; i < types.size(); i++) {
        // Item i gets the ground id 100 + i; the tests rely on this when they hover 100 or expect
        // 355 at index 255.
        gid.push_back(static_cast<int>(i) + 100);
        stack.push_back(1);
        snprintf(names[i].data(), 64, "%s", ids[i].c_str());
        pos.push_back(static_cast<float>(i));
    }
    // The one pos array serves all three coordinate arguments, so item 3 goes in with 3.0 for
    // each.
    ground_item_render_update(static_cast<int>(types.size()), gid.data(), types.data(),
                              reinterpret_cast<const char(*)[64]>(names.data()), stack.data(),
                              pos.data(), pos.data(), pos.data());
}

// Googletest builds a new fixture for each test, so each gets its own working directory. wd exists
// before SetUp runs and outlives TearDown.
class GroundItems : public ::testing::Test {
  protected:
    TempWorkdir wd;
    ALLEGRO_BITMAP *canvas = nullptr;
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        // Bitmaps created on this thread from here on live in memory, so the tests can draw on
        // them and read pixels without a display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void SetUp() override {
        ground_item_render_init();
        canvas = al_create_bitmap(40, 40);
    }
    void TearDown() override {
        ground_item_render_shutdown();
        al_destroy_bitmap(canvas);
    }
    /* Draws object o at the canvas centre over black, premultiplied; the
     * centre pixel's bytes. */
    ALLEGRO_COLOR draw_centre(const N_ISO_OBJECT &o) {
        ALLEGRO_STATE st;
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(canvas);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        // The result is source + target * (1 - source alpha). Over black the second term adds no
        // colour, so the pixel read back is the premultiplied source colour.
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        o.draw(20, 20, 1.0f, 1.0f, o.user_data);
        ALLEGRO_COLOR c = al_get_pixel(canvas, 20, 20);
        al_restore_state(&st);
        return c;
    }
};

// Each channel may be off by 2 to absorb rounding: an expected 204 accepts 202 to 206.
void expect_rgb(ALLEGRO_COLOR c, int r, int g, int b) {
    unsigned char cr, cg, cb;
    al_unmap_rgb(c, &cr, &cg, &cb);
    EXPECT_NEAR(cr, r, 2);
    EXPECT_NEAR(cg, g, 2);
    EXPECT_NEAR(cb, b, 2);
}

TEST_F(GroundItems, ListKeepsTheFirst256AndObjectsPlaceThem) {
    std::vector<int> types(300, ITEM_MONEY);
    std::vector<std::string> ids(300, "gold");
    set_items(types, ids);
    int count = 0;
    const ClientGroundItem *all = ground_item_render_get_all(&count);
    EXPECT_EQ(count, GROUND_ITEMS_MAX);
    // Id 355 is 100 + 255, so the list keeps the order given and the surplus is dropped from the
    // end.
    EXPECT_EQ(all[255].ground_item_id, 355);
    EXPECT_EQ(all[0].active, 1);

    std::vector<N_ISO_OBJECT> objs(10);
    // The list holds more than ten items, so the capacity passed in is what limits the count
    // returned.
    ASSERT_EQ(ground_item_render_build_objects(objs.data(), 10), 10);
    EXPECT_FLOAT_EQ(objs[3].fx, 3.0f);
    EXPECT_FLOAT_EQ(objs[3].occluded_alpha, 0.5f);
    EXPECT_FLOAT_EQ(objs[3].sprite_h, 0.5f);
    EXPECT_FLOAT_EQ(objs[3].sprite_half_w, 12.0f);

    // A count of zero empties the list, and the arrays may then be null.
    ground_item_render_update(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ground_item_render_get_all(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(GroundItems, PotionFallsBackToGenericThenToTheRedDiamond) {
    set_items({ITEM_POTION}, {"elixir"});
    N_ISO_OBJECT o;
    ASSERT_EQ(ground_item_render_build_objects(&o, 1), 1);
    /* Neither its own nor the generic sprite: the potion's red diamond. */
    expect_rgb(draw_centre(o), 204, 26, 51);

    write_ground("items/generic-potion", "generic-potion");
    // Clearing makes the next lookup start from the files just written, not from anything kept by
    // the first draw.
    ground_item_render_clear_sprites();
    CachedGroundSprite *s = ground_sprite_get("elixir", ITEM_POTION);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->item_id, "generic-potion");
    // The object is built again because its draw data holds a sprite pointer chosen before the
    // cache was cleared.
    ASSERT_EQ(ground_item_render_build_objects(&o, 1), 1);
    expect_rgb(draw_centre(o), 255, 255, 255);
}

TEST_F(GroundItems, OwnSpriteHoveredIsTintedGreen) {
    write_ground("potions/elixir", "elixir");
    set_items({ITEM_POTION}, {"elixir"});
    ground_item_render_set_hovered(100);
    N_ISO_OBJECT o;
    ASSERT_EQ(ground_item_render_build_objects(&o, 1), 1);
    ASSERT_NE(static_cast<GroundItemDrawData *>(o.user_data)->sprite, nullptr);
    EXPECT_STREQ(static_cast<GroundItemDrawData *>(o.user_data)->sprite->item_id, "elixir");
    // On a white sprite the pixel shows the tint itself: green stays at 255, red and blue fall to
    // 140, about 0.55 of full.
    expect_rgb(draw_centre(o), 140, 255, 140);
}

TEST_F(GroundItems, The65thItemUsesItsGenericWithoutAnEntry) {
    write_ground("items/generic-scroll", "generic-scroll");
    // The ids s0, s1 and so on are all different, so no lookup can reuse another's entry and the
    // cache fills up.
    for (int i = 0; i < GROUND_SPRITE_CACHE_MAX; i++) ground_sprite_get(("s" + std::to_string(i)).c_str(), ITEM_SCROLL);
    write_ground("scrolls/late", "late");
    // This id has a sprite of its own on disk, so getting the generic back shows that the full
    // cache decided the result.
    CachedGroundSprite *s = ground_sprite_get("late", ITEM_SCROLL);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->item_id, "generic-scroll");
}

TEST_F(GroundItems, TypesOutsideTheTableDrawTheNoneDiamond) {
    LogCapture log;
    // One type lies below the table and one above it, so both bounds are tried.
    for (int type : {-3, 9}) {
        set_items({type}, {"odd"});
        N_ISO_OBJECT o;
        ASSERT_EQ(ground_item_render_build_objects(&o, 1), 1);
        EXPECT_EQ(static_cast<GroundItemDrawData *>(o.user_data)->sprite, nullptr);
        expect_rgb(draw_centre(o), 128, 128, 128);
    }
    EXPECT_FALSE(log.contains("no generic for type"));
    /* A server-named id that would leave the tree opens nothing. */
    EXPECT_EQ(ground_sprite_get("../../etc", ITEM_NONE), nullptr);
}

} // namespace
