/* Sprite strips on memory bitmaps, no display: strips are drawn with
 * Allegro and saved as PNG next to their descriptor at test time. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <string>
#include <vector>

#include "gfx/sprite.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

/* A descriptor: magic, size, last index, then 5 integers per listed frame. */
std::string descriptor(int magic, int frame_w, int frame_h, int last_index, int frames_listed) {
    std::string s = std::to_string(magic) + "\n" + std::to_string(frame_w) + " " + std::to_string(frame_h) + " " +
                    std::to_string(last_index) + "\n";
    for (int i = 0; i < frames_listed; i++)
        s += std::to_string(i) + " " + std::to_string(i + 1) + " -" + std::to_string(i) + " 2 " + std::to_string(100 + i) +
             "\n";
    return s;
}

/* A strip of w x h pixels, each frame column of frame_w in its own colour. */
void write_strip(const std::string &png, int w, int h, int frame_w) {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ASSERT_NE(b, nullptr);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++) al_put_pixel(x, y, al_map_rgb((x / frame_w) * 5 % 256, y, 200));
    al_restore_state(&state);
    ASSERT_TRUE(al_save_bitmap(png.c_str(), b));
    al_destroy_bitmap(b);
}

/* One direction's pair of files: "<dir>/<prefix>_<suffix>.txt/.png". */
void write_direction(const std::string &prefix, int dir, const std::string &desc, int w, int h, int frame_w) {
    std::string base = "sprites/" + prefix + "_" + DIR_SUFFIXES[dir];
    TempWorkdir::write(base + ".txt", desc);
    write_strip(base + ".png", w, h, frame_w);
}

AnimSet *g_set = nullptr;
std::vector<ALLEGRO_BITMAP *> g_passed;
ALLEGRO_BITMAP *g_page = nullptr;
int g_loaded_calls = 0;
bool g_frames_cut_before_loaded_hook = false;

/* A stand-in for the atlas: copies the strip onto a bigger page and returns
 * a view of the page at its origin; keeps the passed strip. */
ALLEGRO_BITMAP *pack_onto_page(ALLEGRO_BITMAP *strip) {
    g_passed.push_back(strip);
    g_page = al_create_bitmap(al_get_bitmap_width(strip) + 16, al_get_bitmap_height(strip) + 16);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(g_page);
    al_draw_bitmap(strip, 0, 0, 0);
    al_restore_state(&state);
    return al_create_sub_bitmap(g_page, 0, 0, al_get_bitmap_width(strip), al_get_bitmap_height(strip));
}
ALLEGRO_BITMAP *pack_refuses(ALLEGRO_BITMAP *strip) {
    g_passed.push_back(strip);
    return nullptr;
}
void on_loaded(ALLEGRO_BITMAP *) {
    g_loaded_calls++;
    for (int d = 0; d < DIR_COUNT; d++)
        if (g_set && g_set->frames[d][0].bmp) g_frames_cut_before_loaded_hook = true;
}

struct SpriteStrips : ::testing::Test {
    TempWorkdir wd;
    AnimSet set;
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void SetUp() override {
        memset(&set, 0, sizeof(set));
        g_set = &set;
        g_passed.clear();
        g_page = nullptr;
        g_loaded_calls = 0;
        g_frames_cut_before_loaded_hook = false;
    }
    void TearDown() override {
        sprite_destroy_animset(&set);
        sprite_set_strip_pack_hook(nullptr);
        sprite_set_strip_loaded_hook(nullptr);
        if (g_page) al_destroy_bitmap(g_page);
        g_set = nullptr;
    }
    int load(int dir, const std::string &prefix = "walk") {
        std::string base = "sprites/" + prefix + "_" + DIR_SUFFIXES[dir];
        return sprite_load_direction(&set, dir, (base + ".txt").c_str(), (base + ".png").c_str());
    }
    void expect_empty(int dir) {
        EXPECT_EQ(set.num_frames[dir], 0);
        EXPECT_EQ(set.strip[dir], nullptr);
        for (int i = 0; i < SPRITE_MAX_FRAMES; i++) EXPECT_EQ(set.frames[dir][i].bmp, nullptr);
    }
};

TEST_F(SpriteStrips, FrameCountLimits) {
    write_direction("walk", DIR_S, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 49, 50), 200, 3, 4);
    ASSERT_EQ(load(DIR_S), 1);
    EXPECT_EQ(set.num_frames[DIR_S], 50);
    const Sprite &f = set.frames[DIR_S][7];
    EXPECT_EQ(f.exist, 1);
    EXPECT_EQ(al_get_parent_bitmap(f.bmp), set.strip[DIR_S]);
    EXPECT_EQ(al_get_bitmap_x(f.bmp), 28);
    EXPECT_EQ(al_get_bitmap_width(f.bmp), 4);
    EXPECT_EQ(f.hot_x, 7);
    EXPECT_EQ(f.hot_y, 8);
    EXPECT_EQ(f.draw_x, -7);
    EXPECT_EQ(f.delay_ms, 107);

    struct Case {
        std::string desc;
        const char *message;
    };
    const std::string txt = "sprites/walk_n.txt";
    const std::vector<Case> cases = {
        {descriptor(SPRITE_STRIP_MAGIC, 4, 3, 50, 51), ": num_frames 51 out of range [1..50]"},
        {descriptor(SPRITE_STRIP_MAGIC, 4, 3, -1, 0), ": num_frames 0 out of range [1..50]"},
        {descriptor(12345, 4, 3, 1, 2), ": bad magic 12345 (expected 211282)"},
        {"211282 4 3", ": failed to read frame_w frame_h last_frame_index"},
        {descriptor(SPRITE_STRIP_MAGIC, 0, 3, 1, 2), ": frame size 0x3 is not at least 1x1"},
        {"211282 99999999999 3 0 0 0 0 0 0", ": failed to read frame_w frame_h last_frame_index"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        write_direction("walk", DIR_N, c.desc, 8, 3, 4);
        EXPECT_EQ(load(DIR_N), 0) << c.message;
        EXPECT_TRUE(log.has(txt + c.message)) << c.message;
        expect_empty(DIR_N);
    }
}

TEST_F(SpriteStrips, StripSizeMustMatch) {
    LogCapture log;
    write_direction("walk", DIR_E, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 3, 4), 15, 3, 4);
    EXPECT_EQ(load(DIR_E), 0);
    EXPECT_TRUE(log.has("sprites/walk_e.png: strip width 15 != frame_w(4) * num_frames(4) = 16"));
    expect_empty(DIR_E);
    write_direction("walk", DIR_E, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 3, 4), 16, 2, 4);
    EXPECT_EQ(load(DIR_E), 0);
    EXPECT_TRUE(log.has("sprites/walk_e.png: strip height 2 != frame_h 3"));
    /* frame_w x count wraps in 32 bits to the strip's width: still refused. */
    write_direction("walk", DIR_E, descriptor(SPRITE_STRIP_MAGIC, 1073741828, 3, 3, 4), 16, 3, 4);
    EXPECT_EQ(load(DIR_E), 0);
    EXPECT_TRUE(log.contains("= 4294967312"));
    expect_empty(DIR_E);
}

TEST_F(SpriteStrips, DescriptorRunningOutFreesWhatWasMade) {
    LogCapture log;
    sprite_set_strip_loaded_hook(on_loaded);
    write_direction("walk", DIR_W, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 7, 3), 32, 3, 4);
    EXPECT_EQ(load(DIR_W), 0);
    EXPECT_TRUE(log.has("sprites/walk_w.txt: failed to read 5 fields for frame 3"));
    EXPECT_EQ(g_loaded_calls, 1);
    expect_empty(DIR_W);
}

TEST_F(SpriteStrips, SetOfTwoDirections) {
    LogCapture log(6);
    write_direction("idle", DIR_S, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 1, 2), 8, 3, 4);
    write_direction("idle", DIR_N, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 0, 1), 4, 3, 4);
    EXPECT_EQ(sprite_load_animset(&set, "sprites", "idle"), 2);
    EXPECT_TRUE(log.has("sprite_load_animset: 2/8 directions loaded for sprites/idle"));
    EXPECT_EQ(set.num_frames[DIR_S], 2);
    EXPECT_EQ(set.num_frames[DIR_N], 1);
    EXPECT_EQ(set.num_frames[DIR_E], 0);
    EXPECT_EQ(sprite_load_animset(nullptr, "sprites", "idle"), 0);
    LogCapture errors;
    EXPECT_EQ(sprite_load_direction(&set, 9, "sprites/idle_s.txt", "sprites/idle_s.png"), 0);
    EXPECT_TRUE(errors.has("sprite_load_direction: invalid dir 9"));
}

TEST_F(SpriteStrips, PackAndLoadedHooks) {
    sprite_set_strip_pack_hook(pack_onto_page);
    sprite_set_strip_loaded_hook(on_loaded);
    write_direction("walk", DIR_SE, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 2, 3), 12, 3, 4);
    ASSERT_EQ(load(DIR_SE), 1);
    ASSERT_EQ(g_passed.size(), 1u);
    EXPECT_NE(set.strip[DIR_SE], g_passed[0]);
    EXPECT_EQ(al_get_parent_bitmap(set.strip[DIR_SE]), g_page);
    /* Frames are views of the page; sub-bitmaps of a sub-bitmap hang off the root. */
    EXPECT_EQ(al_get_parent_bitmap(set.frames[DIR_SE][2].bmp), g_page);
    EXPECT_EQ(al_get_bitmap_x(set.frames[DIR_SE][2].bmp), 8);
    EXPECT_EQ(g_loaded_calls, 1);
    EXPECT_FALSE(g_frames_cut_before_loaded_hook);
    /* The passed strip was left to the hook: still whole, freed here. */
    EXPECT_EQ(al_get_bitmap_width(g_passed[0]), 12);
    al_destroy_bitmap(g_passed[0]);

    sprite_set_strip_pack_hook(pack_refuses);
    write_direction("walk", DIR_SW, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 0, 1), 4, 3, 4);
    ASSERT_EQ(load(DIR_SW), 1);
    EXPECT_EQ(set.strip[DIR_SW], g_passed[1]); /* NULL from the hook keeps the loaded image */
}

TEST_F(SpriteStrips, DestroyingAnEmptySetIsHarmless) {
    sprite_destroy_animset(&set);
    sprite_destroy_animset(&set);
    sprite_destroy_animset(nullptr);
    for (int d = 0; d < DIR_COUNT; d++) EXPECT_EQ(set.num_frames[d], 0);
    write_direction("walk", DIR_S, descriptor(SPRITE_STRIP_MAGIC, 4, 3, 0, 1), 4, 3, 4);
    ASSERT_EQ(load(DIR_S), 1);
    sprite_destroy_animset(&set);
    sprite_destroy_animset(&set);
    expect_empty(DIR_S);
    LogCapture log;
    EXPECT_EQ(load(DIR_NE), 0);
    EXPECT_TRUE(log.has("sprite_load_direction: missing sprites/walk_ne.png"));
}

} // namespace
