/* Texts read whole on the screens a newcomer meets first, at every window
 * size from the smallest: character creation drawn with the interface font
 * on a real OpenGL display (a private Xvfb) at 800 x 480, 1000 x 600,
 * 1280 x 720 and 1440 x 900, and at an odd size a window manager may give
 * (1001 x 601: the window centred on half a pixel). Each checked text ("Strength", the total, the
 * title and the buttons' "Stats") must stand in its widget pixel for pixel
 * as it stands drawn from a whole pixel: a glyph sampled off the grid loses
 * a column (an "e" reads "c") or opens a gap inside a word ("Tota l"). */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <string>
#include <vector>

#include "app/interface_font.h"
#include "asset_root.h"
#include "glyph_match.h"
#include "msg_types.h"
#include "ui/stat_roll_screen.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_msg.h"

namespace {

using glyph_match::Block;
using glyph_match::grab;

/* text in colour ink over paper, drawn from a whole pixel, cut to the box
 * of the pixels that differ from the paper. */
Block reference(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR paper, ALLEGRO_COLOR ink) {
    const int W = al_get_text_width(font, text) + 40, H = al_get_font_line_height(font) + 40;
    ALLEGRO_BITMAP *b = al_create_bitmap(W, H);
    if (!b) return Block{};
    ALLEGRO_BITMAP *was = al_get_target_bitmap();
    al_set_target_bitmap(b);
    al_clear_to_color(paper);
    al_draw_text(font, ink, 20, 20, 0, text);
    al_set_target_bitmap(was);
    const Block all = grab(b, 0, 0, W, H);
    al_destroy_bitmap(b);
    return glyph_match::cut_to_ink(all, 24, 20, 20);
}

/* A roll result of six stats, as the server sends it. */
void give_roll(StatRollScreen *s) {
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    const char *names[] = {"Strength", "Dexterity", "Constitution", "Intelligence", "Wisdom", "Charisma"};
    add_int_to_msg(msg, 1);
    add_int_to_msg(msg, 5);
    add_int_to_msg(msg, 6);
    for (int v : {12, 9, 14, 11, 8, 10}) add_int_to_msg(msg, v);
    for (const char *n : names) add_strdup_to_msg(msg, n);
    EXPECT_EQ(stat_roll_screen_handle_message(s, MSG_STAT_ROLL_RESULT, msg), 1);
    delete_msg(&msg);
}

TEST(TextPicturesGl, CharacterCreationReadsWholeAtEveryWindowSize) {
    GlDisplay gl{64, 64};
    ASSERT_NE(gl.display, nullptr) << "Xvfb and an OpenGL display";
    ASSERT_TRUE(al_init_font_addon());
    ASSERT_TRUE(al_init_ttf_addon());
    /* the font as the program makes it, from the packaged assets */
    const std::string was_dir = asset_root_package_dir() ? asset_root_package_dir() : "";
    asset_root_set_package_dir(VASKORO_SOURCE_DIR "/assets");
    ALLEGRO_FONT *font = interface_font_load_at(18);
    asset_root_set_package_dir(was_dir.empty() ? nullptr : was_dir.c_str());
    ASSERT_NE(font, nullptr);
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}, {1440, 900}, {1001, 601}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        StatRollScreen s{};
        stat_roll_screen_init(&s, font, sz.w, sz.h);
        ASSERT_NE(s.gui, nullptr);
        give_roll(&s);
        ALLEGRO_BITMAP *pic = al_create_bitmap(sz.w, sz.h);
        ASSERT_NE(pic, nullptr);
        al_set_target_bitmap(pic);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        stat_roll_screen_draw(&s, sz.w, sz.h);
        const int checked[] = {s.lbl_stat_names[0], s.lbl_total, s.lbl_title, s.btn_keep, s.btn_reroll};
        for (int id : checked) {
            const N_GUI_WIDGET *wd = n_gui_get_widget(s.gui, id);
            ASSERT_NE(wd, nullptr);
            const char *text = wd->type == N_GUI_TYPE_BUTTON ? ((const N_GUI_BUTTON_DATA *)wd->data)->label
                                                             : n_gui_label_get_text(s.gui, id);
            ASSERT_TRUE(text && text[0]) << "widget " << id;
            float x, y, w, h;
            ASSERT_EQ(n_gui_widget_screen_rect(s.gui, id, &x, &y, &w, &h), 1);
            /* the paper is the widget's own ground, inside its left edge
             * (a button's border and rounded corner lie outside it) */
            unsigned char r, g, b;
            al_lock_bitmap(pic, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
            al_unmap_rgb(al_get_pixel(pic, (int)x + 2, (int)(y + h / 2)), &r, &g, &b);
            al_unlock_bitmap(pic);
            const Block ref = reference(font, text, al_map_rgb(r, g, b), wd->theme.text_normal);
            ASSERT_GT(ref.w, 0) << text;
            al_set_target_bitmap(pic);
            EXPECT_EQ(glyph_match::fewest_off(grab(pic, (int)x - 1, (int)y - 1, (int)w + 3, (int)h + 3), ref, 24), 0)
                << "'" << text << "' not drawn whole at " << x << "," << y;
        }
        al_set_target_backbuffer(gl.display);
        al_destroy_bitmap(pic);
        stat_roll_screen_destroy(&s);
    }
    al_destroy_font(font);
}

} // namespace
