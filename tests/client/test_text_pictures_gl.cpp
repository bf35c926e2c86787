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

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/interface_font.h"
#include "asset_root.h"
#include "msg_types.h"
#include "ui/stat_roll_screen.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_msg.h"

namespace {

/* The sum of the three channels of a w x h block of bitmap b at (x, y). */
struct Block {
    int w = 0, h = 0;
    std::vector<int> v;
    int at(int x, int y) const { return v[(size_t)(y * w + x)]; }
};

Block grab(ALLEGRO_BITMAP *b, int x, int y, int w, int h) {
    Block out;
    out.w = w;
    out.h = h;
    out.v.assign((size_t)(w * h), 0);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int px = x + i, py = y + j;
            if (px < 0 || py < 0 || px >= al_get_bitmap_width(b) || py >= al_get_bitmap_height(b)) continue;
            unsigned char r, g, bl;
            al_unmap_rgb(al_get_pixel(b, px, py), &r, &g, &bl);
            out.v[(size_t)(j * w + i)] = r + g + bl;
        }
    al_unlock_bitmap(b);
    return out;
}

/* text in colour ink over paper, drawn from a whole pixel, cut to the box
 * of the pixels that differ from the paper. */
Block reference(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR paper, ALLEGRO_COLOR ink) {
    const int W = al_get_text_width(font, text) + 40, H = al_get_font_line_height(font) + 40;
    ALLEGRO_BITMAP *b = al_create_bitmap(W, H);
    Block out;
    if (!b) return out;
    ALLEGRO_BITMAP *was = al_get_target_bitmap();
    al_set_target_bitmap(b);
    al_clear_to_color(paper);
    al_draw_text(font, ink, 20, 20, 0, text);
    al_set_target_bitmap(was);
    const Block all = grab(b, 0, 0, W, H);
    al_destroy_bitmap(b);
    const int bg = all.at(0, 0);
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (std::abs(all.at(x, y) - bg) > 24)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (x1 < 0) return out;
    out.w = x1 - x0 + 1;
    out.h = y1 - y0 + 1;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) out.v.push_back(all.at(x, y));
    return out;
}

/* The fewest pixels off (beyond a rounding's tolerance) at any offset of
 * ref inside area; 0 when the text stands there whole. */
int fewest_off(const Block &area, const Block &ref) {
    int best = ref.w * ref.h;
    for (int oy = 0; oy + ref.h <= area.h; oy++)
        for (int ox = 0; ox + ref.w <= area.w; ox++) {
            int off = 0;
            for (int y = 0; y < ref.h && off < best; y++)
                for (int x = 0; x < ref.w; x++)
                    if (std::abs(area.at(ox + x, oy + y) - ref.at(x, y)) > 24) off++;
            best = std::min(best, off);
        }
    return best;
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
            EXPECT_EQ(fewest_off(grab(pic, (int)x - 1, (int)y - 1, (int)w + 3, (int)h + 3), ref), 0)
                << "'" << text << "' not drawn whole at " << x << "," << y;
        }
        al_set_target_backbuffer(gl.display);
        al_destroy_bitmap(pic);
        stat_roll_screen_destroy(&s);
    }
    al_destroy_font(font);
}

} // namespace
