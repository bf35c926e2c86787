/* What the local player's death shows: "You died" from the death until the
 * server stands the player up again (however long that takes), with the
 * seconds left by the server's respawn delay, and nothing while alive; then
 * the banner as drawn on a memory bitmap: a band across the middle with its
 * title in large red letters, the top of the screen (the HUD) left clear. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../gui/gui_fixture.h"
#include "combat/local_death.h"
#include "core/server_view.h"
#include "loc.h"
#include "state/entity_manager.h"

namespace {

class LocalDeath : public ::testing::Test {
  protected:
    void SetUp() override { server_view_init_defaults(&g_server_view); }
    void TearDown() override { server_view_init_defaults(&g_server_view); }
};

TEST_F(LocalDeath, TheBannerStaysFromTheDeathUntilTheServerStandsThePlayerUp) {
    RemoteEntity me{};
    me.active = 1;
    EXPECT_EQ(client_local_death_banner(&me, 50.0).visible, 0) << "alive";
    EXPECT_EQ(client_local_death_banner(nullptr, 50.0).visible, 0) << "no player";
    me.is_dead = 1;
    me.death_start = 50.0;
    const struct {
        double now;
        const char *line;
    } cases[] = {{50.0, "You stand up at the spawn in 5 s"},
                 {52.2, "You stand up at the spawn in 3 s"},
                 {54.5, "You stand up at the spawn in 1 s"},
                 {55.0, ""},
                 {90.0, ""}}; /* a late server: the banner stays all the same */
    for (const auto &c : cases) {
        const LocalDeathBanner b = client_local_death_banner(&me, c.now);
        EXPECT_EQ(b.visible, 1) << c.now;
        EXPECT_STREQ(b.title, "You died") << c.now;
        EXPECT_STREQ(b.line, c.line) << c.now;
    }
    g_server_view.respawn_delay_sec = 12.0; /* the server's word */
    EXPECT_STREQ(client_local_death_banner(&me, 50.5).line, "You stand up at the spawn in 12 s");
    me.is_dead = 0;
    me.death_start = 0;
    EXPECT_EQ(client_local_death_banner(&me, 60.0).visible, 0) << "stood up";
}

/* Alpha and colour of the bitmap's pixel (x, y). */
ALLEGRO_COLOR at(ALLEGRO_BITMAP *b, int x, int y) { return al_get_pixel(b, x, y); }

TEST_F(LocalDeath, TheBannerIsABandWithLargeRedLetters) {
    ALLEGRO_FONT *ui_font = gui_test::font(16), *title_font = gui_test::font(48);
    ASSERT_NE(ui_font, nullptr);
    ASSERT_NE(title_font, nullptr);
    const int w = 640, h = 480;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));

    LocalDeathBanner none{};
    client_local_death_draw(&none, ui_font, title_font, w, h);
    EXPECT_EQ(at(bmp, w / 2, h / 3).a, 0.0f) << "nothing while alive";

    RemoteEntity me{};
    me.active = me.is_dead = 1;
    me.death_start = 10.0;
    const LocalDeathBanner b = client_local_death_banner(&me, 11.0);
    client_local_death_draw(&b, ui_font, title_font, w, h);
    /* the band: across the whole width, clear above it */
    int band_top = -1, band_bottom = -1;
    for (int y = 0; y < h; y++)
        if (at(bmp, 2, y).a > 0.0f) {
            if (band_top < 0) band_top = y;
            band_bottom = y;
        }
    ASSERT_GE(band_top, 0);
    EXPECT_GT(band_top, h / 5) << "the HUD's strip stays clear";
    EXPECT_GT(at(bmp, w - 3, (band_top + band_bottom) / 2).a, 0.0f);
    /* red title letters, as tall as the title font, in the band's middle */
    int red_top = -1, red_bottom = -1, red_left = w, red_right = -1;
    for (int y = band_top; y <= band_bottom; y++)
        for (int x = 0; x < w; x++) {
            unsigned char r, g, bl, a;
            al_unmap_rgba(at(bmp, x, y), &r, &g, &bl, &a);
            if (r > 180 && g < 90 && bl < 90) {
                if (red_top < 0) red_top = y;
                red_bottom = y;
                red_left = std::min(red_left, x);
                red_right = std::max(red_right, x);
            }
        }
    ASSERT_GE(red_top, 0) << "no red title";
    int bx, by, bw, bh;
    al_get_text_dimensions(ui_font, b.title, &bx, &by, &bw, &bh);
    EXPECT_GE(red_bottom - red_top + 1, 2 * bh) << "twice the interface's letters or more";
    EXPECT_NEAR((red_left + red_right) / 2, w / 2, 8) << "centred";
    al_set_target_bitmap(saved);
    al_destroy_bitmap(bmp);
}

} // namespace
