/* Spell effects, headless: the descriptor reader and frame count, and the
 * table's spawn, replacement and per-tick advance on memory bitmaps
 * written as PNG files into a temporary asset tree. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <climits>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "entity/spell_fx.h"
#include "temp_workdir.h"

namespace {

int frames_for(const char *text, int strip_w) {
    SpellFxDescriptor d;
    spell_fx_descriptor_from_text(text, strlen(text), &d);
    return spell_fx_frame_count(&d, strip_w);
}

TEST(SpellFxDescriptor, FrameCountFromTextAndStrip) {
    struct Case {
        const char *text;
        int strip_w, frames;
    } cases[] = {
        {"211282 32 32 3 16 30 0 0 100", 128, 4},
        {"211282 32 32 9 16 30 0 0 100", 128, 4},   /* last index past the strip */
        {"211282 32 32 -1", 96, 3},                 /* negative index */
        {"211282 0 32 3", 128, 0},                  /* no frame width: dropped */
        {"211282 32 0 3", 128, 0},                  /* no frame height */
        {"211282 64 32 3", 48, 0},                  /* no whole frame fits */
        {"1 2147483647 1 2147483647", 100, 0},      /* count x width beyond int */
        {"1 1 1 2147483647", 64, 64},               /* last index + 1 beyond int */
        {"1 99999999999 8 3", 64, 0},               /* unreadable width keeps 0 */
        {"", 64, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(frames_for(c.text, c.strip_w), c.frames) << c.text;

    SpellFxDescriptor d;
    const char *full = "211282\n32 24 3\n16 30 7 8 120\n";
    EXPECT_EQ(spell_fx_descriptor_from_text(full, strlen(full), &d), 9);
    EXPECT_EQ(d.frame_w, 32);
    EXPECT_EQ(d.frame_h, 24);
    EXPECT_EQ(d.hot_x, 16);
    EXPECT_EQ(d.hot_y, 30);
    EXPECT_EQ(d.delay_ms, 120);
    /* Reading stops at junk; the rest keep their defaults. */
    const char *junk = "211282 32 x 3 4 5 6 7 8";
    EXPECT_EQ(spell_fx_descriptor_from_text(junk, strlen(junk), &d), 2);
    EXPECT_EQ(d.frame_h, 0);
    EXPECT_EQ(d.delay_ms, SPELL_FX_DEFAULT_DELAY_MS);
    /* The length bounds the read: no NUL needed. */
    EXPECT_EQ(spell_fx_descriptor_from_text("7 8 9", 3, &d), 2);
}

class SpellFxTable : public ::testing::Test {
  protected:
    TempWorkdir wd;
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void TearDown() override { spell_fx_clear(); }
    /* "spells/<id>/<name>.png" of frames x 8 px frames, and its descriptor. */
    static void write_spell(const std::string &id, const std::string &name, int frames, const std::string &desc) {
        const std::string base = "assets/spells/" + id + "/" + name;
        TempWorkdir::write(base + ".txt", desc);
        ALLEGRO_BITMAP *b = al_create_bitmap(8 * frames, 8);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(al_save_bitmap((base + ".png").c_str(), b));
        al_destroy_bitmap(b);
    }
};

TEST_F(SpellFxTable, SpawnReadsTheStripAndPlaysItOnceAtItsDelay) {
    write_spell("fire/fireball", "fireball", 3, "211282 8 8 2 4 7 0 0 0\n");
    spell_fx_spawn("fire/fireball", 1.0f, 2.0f, 3.0f);
    ASSERT_EQ(spell_fx_active_count(), 1);
    const SpellFX &fx = spell_fx_table()[0];
    EXPECT_EQ(fx.num_frames, 3);
    EXPECT_EQ(fx.delay_ms, SPELL_FX_DEFAULT_DELAY_MS); /* 0 becomes 80 */
    EXPECT_EQ(fx.hot_x, 4);
    EXPECT_EQ(fx.hot_y, 7);

    N_ISO_OBJECT objs[4];
    ASSERT_EQ(spell_fx_build_objects(objs, 4), 1);
    EXPECT_FLOAT_EQ(objs[0].fx, 1.0f);
    EXPECT_FLOAT_EQ(objs[0].fz, 3.0f);
    EXPECT_FLOAT_EQ(objs[0].occluded_alpha, 0.8f);
    EXPECT_FLOAT_EQ(objs[0].sprite_h, 1.5f);
    EXPECT_FLOAT_EQ(objs[0].sprite_half_w, 16.0f);
    EXPECT_EQ(objs[0].draw, spell_fx_draw_cb);
    EXPECT_EQ(spell_fx_build_objects(objs, 0), 0);

    spell_fx_update(79.0f);
    EXPECT_EQ(fx.current_frame, 0);
    spell_fx_update(1.0f);
    EXPECT_EQ(fx.current_frame, 1);
    spell_fx_update(80.0f);
    EXPECT_EQ(fx.current_frame, 2);
    spell_fx_update(80.0f); /* past the last frame: strip freed, slot cleared */
    EXPECT_EQ(fx.active, 0);
    EXPECT_EQ(fx.strip, nullptr);
    EXPECT_EQ(spell_fx_active_count(), 0);
}

TEST_F(SpellFxTable, SeventeenthEffectReplacesSlotZero) {
    write_spell("ice", "ice", 2, "211282 8 8 1 0 0 0 0 50\n");
    for (int i = 0; i < SPELL_FX_MAX; i++) spell_fx_spawn("ice", static_cast<float>(i), 0, 0);
    ASSERT_EQ(spell_fx_active_count(), SPELL_FX_MAX);
    const ALLEGRO_BITMAP *first = spell_fx_table()[0].strip;
    spell_fx_spawn("ice", 99.0f, 0, 0);
    EXPECT_EQ(spell_fx_active_count(), SPELL_FX_MAX);
    EXPECT_FLOAT_EQ(spell_fx_table()[0].wx, 99.0f);
    EXPECT_NE(spell_fx_table()[0].strip, first);
    EXPECT_FLOAT_EQ(spell_fx_table()[1].wx, 1.0f);
}

TEST_F(SpellFxTable, RefusedMissingAndFramelessSpellsStartNothing) {
    LogCapture log;
    write_spell("bad", "bad", 2, "211282 0 8 1\n"); /* frame width 0 drops it */
    TempWorkdir::write("assets/x.png", "not a picture");
    for (const char *id : {"", "../x", "fire/../../x", "fire/", "missing/spell", "bad"}) {
        spell_fx_spawn(id, 0, 0, 0);
        EXPECT_EQ(spell_fx_active_count(), 0) << id;
    }
    EXPECT_TRUE(log.has("spell_fx: refused spell id '../x'"));
    EXPECT_TRUE(log.contains("gives no frames"));
    spell_fx_spawn(nullptr, 0, 0, 0);
    spell_fx_draw_cb(0, 0, 1, 1, nullptr); /* a NULL effect draws nothing */
}

} // namespace
