/* Text drawn at a fraction of a pixel reads as it does on the pixel grid.
 * A glyph page is sampled texel for pixel only when a glyph starts on a
 * whole pixel; off it, one column or row of a glyph is read twice and the
 * next one skipped, so the bar of an "e" goes (it reads "c") and gaps open
 * inside words. Windows centred on an odd size, labels centred in their
 * height and centred texts all land there. Each case draws a text through
 * the toolkit at such a point on a real GL display (a private Xvfb) and
 * looks for the text's reference picture, drawn on the grid, in what came
 * out; the interface's own font (Liberation Sans Narrow) at three sizes. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glyph_match.h"
#include "gui_fixture.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

namespace {

constexpr const char *kUiFont = "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf";
constexpr const char *kText = "Speak with the Elder: Strength, Total Stats";
constexpr int kW = 480, kH = 240;

using glyph_match::Block;

/* The w x h block of the backbuffer at (x, y). */
Block grab(int x, int y, int w, int h) { return glyph_match::grab(al_get_backbuffer(al_get_current_display()), x, y, w, h); }

/* The reference: text drawn white on black from a whole pixel, cut to the
 * box of its lit pixels. */
Block reference(const ALLEGRO_FONT *font, const char *text) {
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_draw_text(font, al_map_rgb(255, 255, 255), 20, 20, 0, text);
    return glyph_match::cut_to_ink(grab(0, 0, kW, 80), 0, 20, 20);
}

/* Whether ref appears in area, within a rounding's tolerance (8 a channel). */
int fewest_off(const Block &area, const Block &ref) { return glyph_match::fewest_off(area, ref, 24); }

class GuiGlyphGrid : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "Xvfb (package xvfb) could not start";
        gui_test::start_allegro();
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display_ = al_create_display(kW, kH);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        for (ALLEGRO_FONT *f : fonts_) al_destroy_font(f);
        if (display_) al_destroy_display(display_);
        end_allegro_system();
    }
    ALLEGRO_FONT *ui_font(int px) {
        ALLEGRO_FONT *f = al_load_ttf_font(kUiFont, px, 0);
        if (f) fonts_.push_back(f);
        return f;
    }
    XvfbServer x_{"640x480x24"};
    ALLEGRO_DISPLAY *display_ = nullptr;
    std::vector<ALLEGRO_FONT *> fonts_;
};

TEST_F(GuiGlyphGrid, TextDrawnOffThePixelGridKeepsEveryGlyph) {
    NoLeakCheck no_leak_check; /* the GL display's life */
    const float fractions[] = {0.25f, 0.5f, 0.75f};
    const int flags[] = {0, ALLEGRO_ALIGN_CENTRE, ALLEGRO_ALIGN_RIGHT};
    for (int px : {14, 18, 22}) {
        ALLEGRO_FONT *font = ui_font(px);
        ASSERT_NE(font, nullptr) << kUiFont << " (package fonts-liberation)";
        const Block ref = reference(font, kText);
        ASSERT_GT(ref.w, 0);
        for (float f : fractions)
            for (int fl : flags) {
                al_clear_to_color(al_map_rgb(0, 0, 0));
                const float x = fl == 0 ? 30.0f + f : fl == ALLEGRO_ALIGN_CENTRE ? kW / 2.0f + f : kW - 30.0f + f;
                n_gui_draw_text(font, al_map_rgb(255, 255, 255), x, 100.0f + f, fl, kText);
                /* where the text starts, give or take the rounding */
                const float w = (float)al_get_text_width(font, kText);
                const int left = (int)(fl == 0 ? x : fl == ALLEGRO_ALIGN_CENTRE ? x - w / 2 : x - w) + ref.ox;
                EXPECT_EQ(fewest_off(grab(left - 2, 100 + ref.oy - 2, ref.w + 4, ref.h + 4), ref), 0)
                    << px << " px, drawn at +" << f << " of a pixel, alignment flags " << fl;
            }
    }
}

/* The same through the toolkit's windows: a window at a fraction of a pixel
 * (as one centred on a screen of odd size is) holding labels whose text is
 * centred in a height of odd difference, the way the stat roll and the
 * tutorial ribbon place theirs. */
TEST_F(GuiGlyphGrid, LabelInAWindowOffTheGridDrawsItsTextWhole) {
    NoLeakCheck no_leak_check; /* the GL display's life */
    ALLEGRO_FONT *font = ui_font(18);
    ASSERT_NE(font, nullptr) << kUiFont << " (package fonts-liberation)";
    const Block ref = reference(font, kText);
    ASSERT_GT(ref.w, 0);
    N_GUI_CTX *ctx = n_gui_new_ctx(font);
    ASSERT_NE(ctx, nullptr);
    n_gui_set_display_size(ctx, (float)kW, (float)kH);
    const ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), white = al_map_rgb(255, 255, 255);
    n_gui_set_default_theme(ctx, n_gui_make_theme(black, black, black, black, black, black, white, white, white, 0, 0, 0));
    const int win = n_gui_add_window(ctx, "Glyphs", 20.5f, 40.5f, 440, 120);
    ASSERT_GE(win, 0);
    n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_FRAMELESS;
    const int left = n_gui_add_label(ctx, win, kText, 10.25f, 5, 400, 31, N_GUI_ALIGN_LEFT);
    const int centre = n_gui_add_label(ctx, win, kText, 10, 50, 401, 30, N_GUI_ALIGN_CENTER);
    ASSERT_GE(left, 0);
    ASSERT_GE(centre, 0);
    al_clear_to_color(black);
    n_gui_draw(ctx);
    for (int id : {left, centre}) {
        float x, y, w, h;
        ASSERT_EQ(n_gui_widget_screen_rect(ctx, id, &x, &y, &w, &h), 1);
        const Block area = grab((int)x - 1, (int)y - 1, (int)w + 3, (int)h + 3);
        EXPECT_EQ(fewest_off(area, ref), 0) << "label " << id << " at " << x << "," << y;
    }
    n_gui_destroy_ctx(&ctx);
}

} // namespace
