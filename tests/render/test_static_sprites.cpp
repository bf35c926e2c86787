// Object sprites on memory bitmaps (render_srgb off): the direction-to-bare
// fallback, remembered misses and refused keys that never reach the disk, the
// full cache, the pre-warm count, the hot spot at zoom 2, the hover tint, the
// typed placeholders and the frame stepping clock.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/asset_resolve.h"
#include "log_capture.h"
#include "pixel_probe.h"
#include "render/static_sprites.h"
#include "static_object_def.h"
#include "temp_workdir.h"

namespace {

/* A one-frame strip of w x h white pixels with hot spot (hx, hy) at assets/<key>. */
void write_sprite(const std::string &key, int w, int h, int hx, int hy) {
    TempWorkdir::write("assets/" + key + ".txt", "211282\n" + std::to_string(w) + " " + std::to_string(h) +
                                                     " 0\n" + std::to_string(hx) + " " + std::to_string(hy) +
                                                     " 0 0 100\n");
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(255, 255, 255));
    al_restore_state(&s);
    ASSERT_TRUE(al_save_bitmap(("assets/" + key + ".png").c_str(), b));
    al_destroy_bitmap(b);
}

class ObjectSprites : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init() && al_init_image_addon() && al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    }
    void SetUp() override { asset_resolve_init(nullptr); }
    void TearDown() override {
        map_renderer_clear_sprite_cache();
        asset_resolve_shutdown();
    }
    TempWorkdir wd_;
};

TEST_F(ObjectSprites, DirectionFallsBackToTheBareStripAndMissesAreRemembered) {
    write_sprite("objects/tree", 4, 4, 2, 3);
    const CachedStaticSprite *e = static_sprite_load("objects/tree", "e");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->path, "objects/tree");
    EXPECT_EQ(e->num_frames, 1);
    EXPECT_EQ(static_sprite_load("objects/tree", "e"), e);
    EXPECT_EQ(static_sprite_cache_count(), 1);

    /* found nowhere: looked up once, then null even after the files appear */
    EXPECT_EQ(static_sprite_load("objects/rock", nullptr), nullptr);
    write_sprite("objects/rock", 4, 4, 0, 0);
    EXPECT_EQ(static_sprite_load("objects/rock", nullptr), nullptr);
    EXPECT_EQ(static_sprite_cache_count(), 2);
    /* a clear lets it load */
    map_renderer_clear_sprite_cache();
    EXPECT_NE(static_sprite_load("objects/rock", nullptr), nullptr);

    /* a server-named key leaving the asset tree is a remembered miss */
    TempWorkdir::write("secret.txt", "211282\n4 4 0\n0 0 0 0 100\n");
    std::rename("assets/objects/rock.png", "secret.png");
    EXPECT_EQ(static_sprite_load("../secret", nullptr), nullptr);
    EXPECT_EQ(static_sprite_load("objects/../../secret", ""), nullptr);
}

TEST_F(ObjectSprites, AnEntryStaysWhereItIsWhileMoreLoad) {
    /* a frame's draw records hold entries while the same frame loads others */
    write_sprite("objects/first", 4, 4, 1, 2);
    const CachedStaticSprite *first = static_sprite_load("objects/first", nullptr);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 300; i++) static_sprite_load(("none/" + std::to_string(i)).c_str(), nullptr);
    EXPECT_STREQ(first->path, "objects/first");
    EXPECT_EQ(first->frames[0].hot_y, 2);
    EXPECT_EQ(static_sprite_load("objects/first", nullptr), first);
}

TEST_F(ObjectSprites, TheCacheHolds1024Keys) {
    for (int i = 0; i < STATIC_SPRITE_CACHE_MAX; i++)
        EXPECT_EQ(static_sprite_load(("none/" + std::to_string(i)).c_str(), nullptr), nullptr);
    EXPECT_EQ(static_sprite_cache_count(), STATIC_SPRITE_CACHE_MAX);
    write_sprite("objects/late", 4, 4, 0, 0);
    EXPECT_EQ(static_sprite_load("objects/late", nullptr), nullptr);
    EXPECT_EQ(static_sprite_cache_count(), STATIC_SPRITE_CACHE_MAX);
}

TEST_F(ObjectSprites, PrewarmLoadsEveryDefinitionInEightDirections) {
    for (const char *d : {"n", "ne", "e", "se", "s", "sw", "w", "nw"}) write_sprite(std::string("objects/lamp_") + d, 4, 4, 0, 0);
    write_sprite("objects/well", 4, 4, 0, 0);
    TempWorkdir::write("lamp.json", R"({"object_id":"lamp","sprite_path":"objects/lamp"})");
    TempWorkdir::write("well.json", R"({"object_id":"well","sprite_path":"objects/well"})");
    static_object_defs_clear();
    ASSERT_EQ(load_static_object_json("lamp.json"), 1);
    ASSERT_EQ(load_static_object_json("well.json"), 1);
    LogCapture log(6);
    EXPECT_EQ(map_renderer_prewarm_static_sprites(), 16);
    EXPECT_NE(log.text().find("sprite_prewarm: static objects loaded = 16 (defs=2 × 8 dirs)"), std::string::npos)
        << log.text();
    static_object_defs_clear();
}

TEST_F(ObjectSprites, HotSpotHoverTintAndPlaceholders) {
    write_sprite("objects/door", 4, 4, 33, 60);
    const CachedStaticSprite *e = static_sprite_load("objects/door", nullptr);
    ASSERT_NE(e, nullptr);
    ALLEGRO_BITMAP *target = al_create_bitmap(300, 300);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    StaticObjDrawData d{};
    d.frames = e->frames;
    d.num_frames = e->num_frames;
    d.obj_type = 0;
    d.tint_r = d.tint_g = d.tint_b = 1.0f;
    d.hover_r = d.hover_b = 140.0f / 255.0f;
    d.hover_g = 1.0f;
    map_object_draw_cb(200, 200, 2.0f, 1.0f, &d);
    /* the 8 x 8 frame starts 66 px left of and 120 px above the foot */
    EXPECT_TRUE(pixel_near(target, 134, 80, 140, 255, 140, 2));
    EXPECT_TRUE(pixel_near(target, 141, 87, 140, 255, 140, 2));
    EXPECT_TRUE(pixel_near(target, 133, 80, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 134, 79, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 142, 88, 0, 0, 0, 0));

    /* without frames a closed door is a brown diamond, an open one only an outline */
    al_clear_to_color(al_map_rgb(0, 0, 0));
    StaticObjDrawData door{};
    door.obj_type = 0;
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ZERO); /* whatever the pass before left */
    map_object_draw_cb(100, 100, 2.0f, 1.0f, &door);
    EXPECT_TRUE(pixel_near(target, 100, 100, 153, 102, 51, 1));
    door.is_open = 1;
    al_clear_to_color(al_map_rgb(0, 0, 0));
    map_object_draw_cb(100, 100, 2.0f, 1.0f, &door);
    EXPECT_TRUE(pixel_near(target, 100, 100, 0, 0, 0, 0));
    /* a static object without a frame is a grey diamond */
    al_clear_to_color(al_map_rgb(0, 0, 0));
    static_object_draw_cb(100, 100, 1.0f, 1.0f, &door);
    EXPECT_TRUE(pixel_near(target, 100, 100, 128, 128, 128, 1));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    al_destroy_bitmap(target);
}

TEST(ObjectFrames, StepAtEachFramesDelay) {
    Sprite f[3] = {};
    f[0].delay_ms = 100;
    f[1].delay_ms = 50;
    f[2].delay_ms = 0; /* never steps on */
    int frame = 0;
    double t = 0;
    EXPECT_EQ(static_sprite_step_frame(f, 3, &frame, &t, 99), 0);
    EXPECT_EQ(static_sprite_step_frame(f, 3, &frame, &t, 1), 1);
    EXPECT_EQ(static_sprite_step_frame(f, 3, &frame, &t, 60), 2);
    EXPECT_EQ(static_sprite_step_frame(f, 3, &frame, &t, 10000), 2);
    int one = 5;
    EXPECT_EQ(static_sprite_step_frame(f, 1, &one, &t, 1000), 5);
}

} // namespace
