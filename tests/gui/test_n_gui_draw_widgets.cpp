/* Widget renderers and pop-ups on memory bitmaps: text areas, combo boxes,
 * data grids, markdown views, panel placement and separators. Text colours
 * are probed inside full-block glyphs, which DejaVu fills solid. */
#include <math.h>

#include <string>
#include <vector>

#include "../../src/gui/n_gui_draw_private.h"
#include "gui_fixture.h"
#include "pixel_probe.h"

using gui_test::GuiTest;

namespace {

// Draws widgets into an off-screen bitmap and reads back single pixels, or calls the placement
// helpers directly and compares numbers. A drawing test creates a Target, which redirects
// Allegro's output to its own bitmap for the test's scope, then adds a window whose content starts
// at the display's origin and calls n_gui_draw. Selection, scroll offsets, focus flags and open
// pop-ups are mostly written straight into the widget's data, so a frame depends on that state and
// not on a chain of events. Several tests draw more than once and change one field between frames,
// so a differing pixel can be traced to that field.
const char *BLOCK = "\xE2\x96\x88"; /* U+2588 full block */

// Owns a memory bitmap and makes it Allegro's target while the object lives. The previous target
// comes back when the scope ends, so the object has to outlive the draws and the pixel reads of
// its test.
class Target {
  public:
    Target(int w, int h) {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp_ = al_create_bitmap(w, h);
        // The old target has to be read before the next line replaces it, or the destructor would
        // restore the bitmap it is about to destroy.
        saved_ = al_get_target_bitmap();
        al_set_target_bitmap(bmp_);
        // Allegro keeps the transform with the target bitmap, so the identity is applied after the
        // switch. With it a widget at (10, 10) lands on pixel (10, 10), which the probes count on.
        ALLEGRO_TRANSFORM id;
        al_identity_transform(&id);
        al_use_transform(&id);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    ~Target() {
        // The target is switched back first, so the bitmap is no longer in use as the target when
        // it is destroyed.
        al_set_target_bitmap(saved_);
        al_destroy_bitmap(bmp_);
    }
    ALLEGRO_BITMAP *bitmap() const { return bmp_; }

  private:
    ALLEGRO_BITMAP *bmp_ = nullptr;
    ALLEGRO_BITMAP *saved_ = nullptr;
};

ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

::testing::AssertionResult near(ALLEGRO_BITMAP *b, int x, int y, int r, int g, int bl, int tol = 8) {
    return pixel_near(b, x, y, r, g, bl, tol);
}

// Gives the roles clearly different colours, so a probed pixel tells which role painted it. The
// probes below rely on (40, 40, 200) as the normal background, 240 grey as the normal text and
// magenta as the caret.
N_GUI_THEME probe_theme() {
    return n_gui_make_theme(rgb(40, 40, 200), rgb(40, 200, 40), rgb(200, 40, 40), rgb(90, 90, 90),
                            rgb(120, 120, 0), rgb(250, 200, 0), rgb(240, 240, 240), rgb(250, 250, 250),
                            rgb(255, 0, 255), 0, 0, 0);
}

/* A frameless window at the origin, so content and target share coordinates. */
int flat_window(N_GUI_CTX *ctx, float w = 400, float h = 300) {
    // A frameless window has no title bar to push the content down, and its black background
    // equals the cleared target, so whatever shows was painted by the widget.
    int win = n_gui_add_window(ctx, "w", 0, 0, w, h);
    N_GUI_WINDOW *wn = n_gui_get_window(ctx, win);
    wn->flags |= N_GUI_WIN_FRAMELESS;
    wn->theme.bg_normal = rgb(0, 0, 0);
    return win;
}

// Stands in for real time: the caret test sets it before a draw, so the blink phase is exact and
// needs no waiting.
double clock_now = 0;
double test_clock() { return clock_now; }

}  // namespace

// Probes the middle row of a 30 px high entry at y = 10, hence y = 25 throughout. The placeholder
// is checked while the entry has no focus, the caret once it has.
TEST_F(GuiTest, EntryPlaceholderCaretBlinkAndMask) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    n_gui_set_clock(test_clock);
    int win = flat_window(ctx);
    int e = n_gui_add_textarea(ctx, win, 10, 10, 200, 30, 0, 0, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, e, probe_theme());
    n_gui_textarea_set_placeholder(ctx, e, BLOCK);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, e);
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    float pad = ctx->style.textarea_padding, bw = _text_w(ctx->default_font, BLOCK);
    n_gui_draw(ctx);
    /* Placeholder: the opaque mean of text (240) and background (40, 40, 200). */
    EXPECT_TRUE(near(t.bitmap(), (int)(10 + pad + bw / 2), 25, 140, 140, 220, 12));

    n_gui_set_focus(ctx, e);
    wd->state |= N_GUI_STATE_FOCUSED;
    // A style without a positive period falls back to 1 here, so the sample times below stay
    // spread over a real cycle.
    float P = ctx->style.textarea_cursor_blink_period > 0 ? ctx->style.textarea_cursor_blink_period : 1;
    td->cursor_time = 10;
    int caret_x = (int)(10 + pad);
    // The caret shows in the first half of each period counted from cursor_time. With a period of
    // 1 and cursor_time 10, 10.49 is still shown, 10.51 is hidden, and 11.2 is shown again because
    // it lies 0.2 into the second cycle.
    struct Blink {
        double now;
        bool shown;
    } blinks[] = {{10, true}, {10 + 0.49 * P, true}, {10 + 0.51 * P, false}, {10 + 1.2 * P, true}};
    for (const Blink &b : blinks) {
        clock_now = b.now;
        al_clear_to_color(rgb(0, 0, 0));
        n_gui_draw(ctx);
        EXPECT_EQ(near(t.bitmap(), caret_x, 25, 255, 0, 255, 30), b.shown) << b.now;
    }
    /* A masked entry puts the caret after the mask glyphs, not the text's. */
    n_gui_textarea_set_text(ctx, e, "WWWW");
    n_gui_textarea_set_mask_char(ctx, e, '.');
    // The caret sits after two characters. Setting the clock to cursor_time puts the blink at
    // phase zero, so a missing caret can't be blamed on the hidden half.
    td->cursor_pos = 2;
    clock_now = td->cursor_time;
    al_clear_to_color(rgb(0, 0, 0));
    n_gui_draw(ctx);
    float dots = _text_w(ctx->default_font, "..");
    // Makes sure the two candidate positions are more than 3 px apart. Otherwise a caret placed by
    // the width of the real text could still pass the probe.
    ASSERT_LT(dots + 3, _text_w(ctx->default_font, "WW"));
    EXPECT_TRUE(near(t.bitmap(), (int)(10 + pad + dots), 25, 255, 0, 255, 30));
}

// Thirty lines overflow the 80 px box and the caret stands at the end of the text, byte 150, so a
// scroll offset of 0 leaves it out of view. The draw itself corrects the offset, unless
// scroll_from_wheel says the user chose it.
TEST_F(GuiTest, MultiLineEntryFollowsTheCaretUnlessTheWheelScrolled) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int e = n_gui_add_textarea(ctx, win, 10, 10, 200, 80, 1, 0, nullptr, nullptr);
    std::string text;
    for (int i = 0; i < 30; i++) text += "line\n";
    n_gui_textarea_set_text(ctx, e, text.c_str());
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, e);
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    wd->state |= N_GUI_STATE_FOCUSED;
    td->cursor_pos = text.size();
    td->scroll_y = 0;
    n_gui_draw(ctx);
    EXPECT_GT(td->scroll_y, 0);
    // The same starting offset as before, with the flag as the one difference: the draw now has to
    // leave the caret out of view.
    td->scroll_y = 0;
    td->scroll_from_wheel = 1;
    n_gui_draw(ctx);
    EXPECT_EQ(td->scroll_y, 0);
    EXPECT_GT(wd->sb_v.h, 0) << "the bar's rectangle is stored";
}

TEST_F(GuiTest, ComboWithoutSelectionShowsOnlyItsArrow) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int c = n_gui_add_combobox(ctx, win, 10, 10, 200, 30, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, c, probe_theme());
    n_gui_combobox_add_item(ctx, c, (std::string(BLOCK) + BLOCK + BLOCK).c_str());
    // Writes the index directly, so the list holds an item while none is selected.
    static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, c)->data)->selected_index = -1;
    ctx->style.dropdown_arrow_thickness = 3;
    n_gui_draw(ctx);
    float pad = ctx->style.item_text_padding;
    // Six pixels past the text padding lies inside the run of blocks if the item is drawn, so
    // finding the background colour proves that no text was painted.
    EXPECT_TRUE(near(t.bitmap(), (int)(10 + pad + 6), 25, 40, 40, 200)) << "no text";
    // The arrow starts at the box's right edge, 210, less the reserve. Its point is half a width
    // further right and half a height below the box's middle; the thicker stroke set above makes
    // that pixel easier to hit.
    float ax = 10 + 200 - ctx->style.dropdown_arrow_reserve, hw = ctx->style.dropdown_arrow_half_w;
    EXPECT_TRUE(near(t.bitmap(), (int)(ax + hw), (int)(25 + ctx->style.dropdown_arrow_half_h) - 1, 240, 240, 240, 40))
        << "the arrow's point";
    static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, c)->data)->selected_index = 0;
    n_gui_draw(ctx);
    EXPECT_TRUE(near(t.bitmap(), (int)(10 + pad + 6), 25, 240, 240, 240, 20)) << "the selected item";
}

// A row with its own colour takes black or white text by its brightness, a selected one takes
// white because of the shade laid over it, and an uncoloured row keeps the theme's 240 grey. The
// last row is the uncoloured control.
TEST_F(GuiTest, GridTextContrastsWithTheRowColour) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int g = n_gui_add_datagrid(ctx, win, 0, 0, 300, 200, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, g, probe_theme());
    n_gui_datagrid_add_column(ctx, g, "c", 200);
    std::string cell = std::string(BLOCK) + BLOCK;
    const char *row[] = {cell.c_str()};
    for (int i = 0; i < 4; i++) n_gui_datagrid_add_row(ctx, g, row);
    n_gui_datagrid_set_row_color(ctx, g, 0, rgb(230, 230, 160)); /* light: black text */
    n_gui_datagrid_set_row_color(ctx, g, 1, rgb(30, 30, 90));    /* dark: white text */
    n_gui_datagrid_set_row_color(ctx, g, 2, rgb(230, 230, 160)); /* light but selected: white */
    n_gui_datagrid_select_row(ctx, g, 2, 1);
    n_gui_draw(ctx);
    // The header takes up one row height, so data row r has its middle at rh + r * rh + rh / 2.
    // Row 2, for example, is probed at 3.5 row heights.
    float rh = al_get_font_line_height(ctx->default_font) + ctx->style.item_height_pad;
    float pad = ctx->style.item_text_padding;
    int tx = (int)(pad + 5);
    struct Row {
        int row;
        int r, g, b;
    } rows[] = {{0, 0, 0, 0}, {1, 255, 255, 255}, {2, 255, 255, 255}, {3, 240, 240, 240}};
    for (const Row &r : rows)
        EXPECT_TRUE(near(t.bitmap(), tx, (int)(rh + r.row * rh + rh / 2), r.r, r.g, r.b, 20)) << r.row;
    /* The selected coloured row's fill lies under the 0.35 black shade. */
    EXPECT_TRUE(near(t.bitmap(), 280, (int)(rh + 2 * rh + rh / 2), (int)(230 * 0.65), (int)(230 * 0.65),
                     (int)(160 * 0.65), 10));
}

// With theme_derived set, a draw refreshes the view's style from the widget's theme; with it
// cleared, the style belongs to the caller and a draw must not overwrite it.
TEST_F(GuiTest, MarkdownViewKeepsATakenStyle) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int m = gui_test::add_widget(ctx, win, N_GUI_TYPE_MARKDOWNVIEW, 0, 0, 300, 200);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, m);
    auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
    mv->measured_w = -1;
    mv->theme_derived = 1;
    n_gui_draw(ctx);
    EXPECT_EQ(gui_test::rgba_bytes(mv->style.text), gui_test::rgba_bytes(wd->theme.text_normal));
    mv->theme_derived = 0;
    mv->style.text = rgb(1, 2, 3);
    // The value just has to come back unchanged, which shows that the whole style is kept and not
    // the text colour alone.
    mv->style.parse_flags = 0x5a;
    n_gui_draw(ctx);
    EXPECT_EQ(gui_test::rgba_bytes(mv->style.text), "1,2,3,255");
    EXPECT_EQ(mv->style.parse_flags, 0x5au);
}

// Below means a top of box_y + box_h, above means box_y - panel_h. A panel that fits on neither
// side goes where there is more room, with a tie going below: at box_y 400 there are 400 px above
// and 170 below, so the top becomes 400 - 500 = -100, off the display.
TEST_F(GuiTest, PanelsOpenBelowOrAboveByTheirRoom) {
    struct Case {
        const char *name;
        float display_h, box_y, box_h, panel_h;
        int prefer_up;
        float top;
    } cases[] = {
        {"fits below", 600, 100, 30, 200, 0, 130},
        {"no display height: below", 0, 100, 30, 900, 0, 130},
        {"fits below but prefers up and fits above", 600, 300, 30, 200, 1, 100},
        {"prefers up but does not fit above: below", 600, 100, 30, 200, 1, 130},
        {"fits only above", 600, 500, 30, 200, 0, 300},
        {"fits neither: more room above", 600, 400, 30, 500, 0, -100},
        {"fits neither: room below at least above", 600, 200, 30, 500, 0, 230},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(_dropdown_panel_y(c.display_h, c.box_y, c.box_h, c.panel_h, c.prefer_up), c.top) << c.name;
}

TEST_F(GuiTest, SuggestionListPlacementAndClosingOnLostFocus) {
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int e = n_gui_add_textarea(ctx, win, 10, 0, 200, 30, 0, 0, nullptr, nullptr);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, e);
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    // The list borrows this array from the test's stack, so the pointer has to be cleared before
    // the array goes out of scope.
    N_GUI_LISTITEM items[20] = {};
    td->suggest_items = items;
    float rh = al_get_font_line_height(ctx->default_font) + ctx->style.item_height_pad;
    // The entry is 30 px high on a 300 px display. At y = 119 there are 119 px above and 151
    // below, so the panel opens below; at y = 155 there are 155 above and 115 below, so it opens
    // above.
    struct Case {
        const char *name;
        float y;
        int count;
        int rows;
        bool below;
    } cases[] = {
        {"eight rows at most, below", 0, 20, 8, true},
        {"does not fit below, fits above", 300 - 30 - rh, 3, 3, false},
        {"fits neither way, room below at least above", 300 / 2 - 30 - 1, 20, 8, true},
        {"fits neither way, more room above", 300 / 2 + 5, 20, 8, false},
    };
    ASSERT_GT(8 * rh, 300 / 2) << "the font's rows must overflow half the display for the last cases";
    for (const Case &c : cases) {
        wd->y = c.y;
        td->suggest_count = c.count;
        float x, y, w, h;
        _suggest_panel_rect(ctx, wd, &x, &y, &w, &h);
        EXPECT_FLOAT_EQ(h, c.rows * rh) << c.name;
        EXPECT_FLOAT_EQ(y, c.below ? c.y + 30 : c.y - h) << c.name;
        EXPECT_EQ(w, 200);
    }
    td->suggest_items = nullptr;
    Target t(400, 300);
    // Marks the list open both in the widget and in the context, as the two have to agree. The
    // draw then has to reset both sides, including the count, highlight and prefix.
    td->suggest_open = 1;
    td->suggest_count = 3;
    td->suggest_highlight = 1;
    snprintf(td->suggest_prefix, sizeof(td->suggest_prefix), "ab");
    ctx->open_suggest_id = e;
    n_gui_draw(ctx); /* the entry is not focused */
    EXPECT_EQ(ctx->open_suggest_id, -1);
    EXPECT_EQ(td->suggest_open, 0);
    EXPECT_EQ(td->suggest_count, 0);
    EXPECT_EQ(td->suggest_highlight, -1);
    EXPECT_STREQ(td->suggest_prefix, "");
}

TEST_F(GuiTest, DropMenuSeparatorsFollowEntriesButNeverTheLastVisible) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int d = n_gui_add_dropmenu(ctx, win, "menu", 10, 10, 150, 30, nullptr, nullptr);
    N_GUI_THEME th = probe_theme();
    th.border_normal = rgb(0, 255, 0);
    n_gui_set_widget_theme(ctx, d, th);
    // Each entry gets a separator, the last one too, so that the trailing one can be seen to be
    // left out.
    for (int i = 0; i < 3; i++) {
        n_gui_dropmenu_add_entry(ctx, d, "", i, nullptr, nullptr);
        n_gui_dropmenu_add_separator(ctx, d);
    }
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, d);
    auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    // An open menu is recorded in its own data and in the context. With no entry highlighted, a
    // highlight can't change the probed pixels.
    dm->is_open = 1;
    dm->highlight_index = -1;
    ctx->open_dropmenu_id = d;
    ctx->style.dropdown_border_thickness = 2;
    n_gui_draw(ctx);
    // Uses the larger of the menu's own item height and the font's row height, so the probe
    // follows the row the text needs. The panel starts at 40, the button's bottom edge, and
    // separator i lies at 40 + i * rh.
    float rh = std::max(dm->item_height, al_get_font_line_height(ctx->default_font) + ctx->style.item_height_pad);
    int x = 10 + 60;
    for (int i = 1; i <= 3; i++) {
        bool line = near(t.bitmap(), x, (int)(40 + i * rh), 0, 255, 0, 30);
        EXPECT_EQ(line, i < 3) << i;
    }
}

/* A wrapped, justified label keeps to its own box in a window that scrolls:
 * such a window lets a one-line label run on past its box, and the
 * justified lines were laid out to that wider room while the drawing stays
 * clipped to the box, so each line's last word was cut off. The box shows
 * the same picture whether its window scrolls or not. */
TEST_F(GuiTest, AJustifiedLabelWrapsInItsBoxWhetherItsWindowScrollsOrNot) {
    Target t(400, 300);
    n_gui_set_display_size(ctx, 400, 300);
    int win = flat_window(ctx);
    int id = n_gui_add_label(ctx, win, "No friends yet. Type a player's name above and press Add, or Shift+right "
                                        "click a player and choose Add Friend.",
                             10, 10, 200, 120, N_GUI_ALIGN_JUSTIFIED);
    n_gui_set_widget_theme(ctx, id, probe_theme());
    n_gui_draw(ctx);
    // Keeps the first picture of the 200 by 120 box row by row. The comparison below walks the
    // same order, so index i names the same pixel in both.
    std::vector<ALLEGRO_COLOR> fixed;
    for (int y = 10; y < 130; y++)
        for (int x = 10; x < 210; x++) fixed.push_back(al_get_pixel(t.bitmap(), x, y));
    n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_SCROLLABLE;
    // Without the clear, words left from the first draw would still be there and could hide a line
    // that was now cut short.
    al_clear_to_color(rgb(0, 0, 0));
    n_gui_draw(ctx);
    int differ = 0, lit = 0;
    size_t i = 0;
    for (int y = 10; y < 130; y++)
        for (int x = 10; x < 210; x++, i++) {
            ALLEGRO_COLOR a = fixed[i], b = al_get_pixel(t.bitmap(), x, y);
            // Counts bright pixels of the first picture. Two empty boxes would also match, so the
            // test demands some text before it trusts the comparison.
            lit += a.r > 0.5f;
            differ += fabsf(a.r - b.r) + fabsf(a.g - b.g) + fabsf(a.b - b.b) > 0.05f;
        }
    EXPECT_GT(lit, 200) << "the label's words were drawn";
    EXPECT_EQ(differ, 0) << "pixels of the box that change when the window scrolls";
}
