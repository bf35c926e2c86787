/* Pop-up menus: what makes a row (hidden entries, empty submenus, stray
 * separators, the title), placement at the display's edges, picking through
 * event processing and by entry, hover over submenus, the hit test, the
 * drawn rows, and level windows reopened after free. */
#include <cstring>
#include <string>
#include <vector>

#include "addon_fixture.h"
#include "event_fixture.h"
#include "log_capture.h"
#include "vaskoro/n_gui_popup.h"

using gui_test::CM_MOVE;
using gui_test::CM_PRESS;
using gui_test::EventTest;

namespace {

// What on_pick has seen, in order, with the two vectors growing together. Setting reopen makes the
// callback open the menu again from inside the pick.
struct Picks {
    std::vector<int> tags;
    std::vector<int> open_when_picked;
    bool reopen = false;
};
void on_pick(N_GUI_POPUP *popup, int tag, void *ud) {
    auto *p = static_cast<Picks *>(ud);
    p->tags.push_back(tag);
    p->open_when_picked.push_back(n_gui_popup_is_open(popup) || n_gui_window_is_open(popup->ctx, popup->entries[1].window));
    if (p->reopen) n_gui_popup_open(popup, 10, 10);
}

class Popup : public EventTest {
  protected:
    // The base class comes first because the popup is created in its context. R is the height of
    // an item row at scale 1, 8 pixels more than the font's line, and the expected positions below
    // are built from it.
    void SetUp() override {
        EventTest::SetUp();
        popup = n_gui_popup_new(ctx, 1, on_pick, &picks);
        ASSERT_NE(popup, nullptr);
        R = 8 + (float)al_get_font_line_height(gui_test::font());
    }
    // The popup is freed before the base class tears down the context that holds its windows. A
    // test may have freed it already, which leaves popup null.
    void TearDown() override {
        if (popup) n_gui_popup_free(&popup);
        EventTest::TearDown();
    }
    // Entry 0 is the root level, and the ids returned by the add calls index the same array. The
    // tests take such a reference after their last add, since a growing array may move.
    const _N_GUI_POPUP_ENTRY &level(int id) { return popup->entries[id]; }
    /* The kinds of a level's rows, as a string: i item, s submenu, - separator. */
    std::string kinds(int id) {
        std::string out;
        const _N_GUI_POPUP_ENTRY &lv = level(id);
        // rows holds entry ids, not kinds. The kind is used as an index into the string, so this
        // relies on item, submenu and separator being 1, 2 and 3, and a "?" would show a kind of
        // 0.
        for (int r = 0; r < lv.nb_rows; r++) out += "?is-"[popup->entries[lv.rows[r]].kind];
        return out;
    }
    /* Pointer move over row r of a level (widget-local). */
    int hover(int id, int r) {
        // This calls the widget's mouse handler directly, 2 pixels below the row's top, and
        // returns its answer. The level must be open, since its rows and widget are set up by
        // then.
        const _N_GUI_POPUP_ENTRY &lv = level(id);
        return gui_test::custom_mouse(ctx, lv.widget, CM_MOVE, 0, 20, lv.row_y[r] + 2);
    }
    Picks picks;
    N_GUI_POPUP *popup = nullptr;
    float R = 0;
};

}  // namespace

TEST_F(Popup, OnlySeparatorsOrOnlyATitleDoNotOpen) {
    n_gui_popup_add_separator(popup, 0);
    n_gui_popup_add_separator(popup, 0);
    EXPECT_EQ(n_gui_popup_open(popup, 10, 10), -1);
    n_gui_popup_set_title(popup, "Actions");
    EXPECT_EQ(n_gui_popup_open(popup, 10, 10), -1);
    // The submenu's only entry is hidden, so it has no rows and gets none in the root either.
    // Showing that entry again brings both back, and the same menu then opens.
    int sub = n_gui_popup_add_submenu(popup, 0, "More", nullptr);
    int hidden = n_gui_popup_add_item(popup, sub, "Gone", 1, nullptr);
    n_gui_popup_set_shown(popup, hidden, 0);
    EXPECT_EQ(n_gui_popup_open(popup, 10, 10), -1) << "a submenu with nothing shown has no row";
    EXPECT_EQ(n_gui_popup_is_open(popup), 0);
    n_gui_popup_set_shown(popup, hidden, 1);
    EXPECT_EQ(n_gui_popup_open(popup, 10, 10), 0);
    EXPECT_EQ(kinds(0), "s");
    EXPECT_EQ(n_gui_popup_is_open(popup), 1);
    // An empty title removes the title, so the root's text goes back to null.
    n_gui_popup_set_title(popup, "");
    EXPECT_EQ(popup->entries[0].text, nullptr);
}

TEST_F(Popup, SeparatorsNeverLeadTrailOrDouble) {
    n_gui_popup_add_separator(popup, 0);
    int a = n_gui_popup_add_item(popup, 0, "A", 1, nullptr);
    n_gui_popup_add_separator(popup, 0);
    n_gui_popup_add_separator(popup, 0);
    int hidden = n_gui_popup_add_item(popup, 0, "hidden", 2, nullptr);
    n_gui_popup_add_separator(popup, 0);
    n_gui_popup_add_item(popup, 0, "B", 3, nullptr);
    int empty = n_gui_popup_add_submenu(popup, 0, "Empty", nullptr);
    n_gui_popup_add_separator(popup, empty);
    n_gui_popup_add_separator(popup, 0);
    n_gui_popup_set_shown(popup, hidden, 0);
    // Only A, one separator and B are left. The first separator has nothing above it, and the
    // three around the hidden item fall together into one. "Empty" holds just a separator and so
    // gets no row, which leaves the last separator trailing.
    ASSERT_EQ(n_gui_popup_open(popup, 10, 10), 0);
    EXPECT_EQ(kinds(0), "i-i");
    /* Row tops: 0, R, R + 7; height rows + 4; width at least 120. */
    EXPECT_FLOAT_EQ(level(0).row_y[1], R);
    EXPECT_FLOAT_EQ(level(0).row_y[2], R + 7);
    EXPECT_FLOAT_EQ(level(0).h, 2 * R + 7 + 4);
    EXPECT_FLOAT_EQ(level(0).w, 120);
    EXPECT_EQ(level(0).gutter, 0);
    /* A title takes a band of 7 + R; a checkable item reserves the gutter. */
    n_gui_popup_set_title(popup, "Title");
    // Setting the state to unchecked is enough to make the item checkable, so the gutter appears
    // without any mark.
    n_gui_popup_set_checked(popup, a, 0);
    ASSERT_EQ(n_gui_popup_open(popup, 10, 10), 0);
    EXPECT_FLOAT_EQ(level(0).row_y[0], 7 + R);
    EXPECT_FLOAT_EQ(level(0).gutter, 14);
}

TEST_F(Popup, StaysOnTheDisplayAndSubmenusFlipLeftAtTheEdge) {
    n_gui_popup_add_item(popup, 0, "One", 1, nullptr);
    int sub = n_gui_popup_add_submenu(popup, 0, "More", nullptr);
    n_gui_popup_add_item(popup, sub, "Deeper item", 2, nullptr);
    // Opened at the bottom right corner of the 800 by 600 display, the menu is moved back until
    // its right and bottom edges touch the display's.
    ASSERT_EQ(n_gui_popup_open(popup, 800, 600), 0);
    const _N_GUI_POPUP_ENTRY &root = level(0);
    EXPECT_FLOAT_EQ(root.x + root.w, 800);
    EXPECT_FLOAT_EQ(root.y + root.h, 600);
    N_GUI_WINDOW *w = n_gui_get_window(ctx, n_gui_popup_window(popup, 0));
    EXPECT_FLOAT_EQ(w->x, root.x);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    EXPECT_EQ(w->flags & (N_GUI_WIN_FIXED_POSITION | N_GUI_WIN_FRAMELESS), N_GUI_WIN_FIXED_POSITION | N_GUI_WIN_FRAMELESS);
    // Row 1 is "More". The root already ends at the right edge, so its submenu cannot open on that
    // side.
    hover(0, 1);
    ASSERT_EQ(root.child, sub);
    const _N_GUI_POPUP_ENTRY &child = level(sub);
    EXPECT_FLOAT_EQ(child.x + child.w, root.x + 2) << "opens to the left, overlapping by 2";
    EXPECT_FLOAT_EQ(child.y + child.h, 600) << "its top at the row, pulled up to fit";

    // Opened again without being closed first, now with room on the right. The submenu's left edge
    // then lies 2 pixels inside the root's right edge, and its top is level with its row.
    ASSERT_EQ(n_gui_popup_open(popup, 100, 100), 0);
    hover(0, 1);
    EXPECT_FLOAT_EQ(level(sub).x, level(0).x + level(0).w - 2) << "to the right where it fits";
    EXPECT_FLOAT_EQ(level(sub).y, level(0).y + level(0).row_y[1]);
    EXPECT_EQ(n_gui_popup_window(popup, 1), -1) << "an item is not a level";
}

TEST_F(Popup, PickingClosesEveryLevelFirstAndMayReopen) {
    n_gui_popup_add_item(popup, 0, "One", 11, nullptr);
    int sub = n_gui_popup_add_submenu(popup, 0, "More", nullptr);
    int deep = n_gui_popup_add_item(popup, sub, "Deep", 22, nullptr);
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    hover(0, 1);
    ASSERT_TRUE(n_gui_window_is_open(ctx, n_gui_popup_window(popup, sub)));
    /* Through event processing: a press on the submenu's row. */
    draw();
    const _N_GUI_POPUP_ENTRY &child = level(sub);
    // The middle of the submenu's first row in display coordinates: the level's origin plus the
    // row's top plus half a row. These events take the full path, unlike hover, which skips the
    // search for the window under the pointer.
    int px = (int)(child.x + 20), py = (int)(child.y + child.row_y[0] + R / 2);
    send(gui_test::move(px, py));
    send(gui_test::down(px, py));
    send(gui_test::up(px, py));
    EXPECT_EQ(picks.tags, (std::vector<int>{22}));
    EXPECT_EQ(picks.open_when_picked, (std::vector<int>{0}));
    EXPECT_EQ(n_gui_popup_is_open(popup), 0);
    EXPECT_FALSE(n_gui_window_is_open(ctx, n_gui_popup_window(popup, sub)));
    EXPECT_EQ(n_gui_popup_press(popup, deep), 0) << "its level is closed";

    picks.reopen = true;
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    // Entry 1 is "One", the first one added after the root. The press closes the menu and then
    // runs the callback, whose own call to open must not be undone afterwards.
    EXPECT_EQ(n_gui_popup_press(popup, 1), 1);
    EXPECT_EQ(picks.tags.back(), 11);
    EXPECT_EQ(n_gui_popup_is_open(popup), 1) << "reopened by on_pick";
    /* Disabled entries and separators do nothing. */
    n_gui_popup_set_enabled(popup, 1, 0);
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    EXPECT_EQ(n_gui_popup_press(popup, 1), 0);
    // Pressing a submenu's row opens it as the root's child and picks nothing, yet it counts as
    // handled, while the disabled item gave 0.
    EXPECT_EQ(n_gui_popup_press(popup, sub), 1) << "a submenu opens";
    EXPECT_EQ(level(0).child, sub);
}

TEST_F(Popup, HoveringADisabledSubmenuOpensNothingAndClosesTheOpenOne) {
    int a = n_gui_popup_add_submenu(popup, 0, "A", "tip of A");
    n_gui_popup_add_item(popup, a, "a1", 1, nullptr);
    int b = n_gui_popup_add_submenu(popup, 0, "B", nullptr);
    n_gui_popup_add_item(popup, b, "b1", 2, nullptr);
    n_gui_popup_add_separator(popup, 0);
    n_gui_popup_add_item(popup, 0, "C", 3, nullptr);
    n_gui_popup_set_enabled(popup, b, 0);
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    ASSERT_EQ(kinds(0), "ss-i");
    EXPECT_EQ(hover(0, 0), 1);
    EXPECT_EQ(level(0).child, a);
    // A level is a single widget for all its rows, so the tooltip has to be swapped as the pointer
    // moves. It is A's over row 0 and gone over the separator.
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, level(0).widget);
    ASSERT_NE(wd->tooltip, nullptr);
    EXPECT_STREQ(wd->tooltip, "tip of A");
    hover(0, 2); /* the separator changes nothing but the hover */
    EXPECT_EQ(level(0).child, a);
    EXPECT_EQ(wd->tooltip, nullptr);
    hover(0, 1);
    EXPECT_EQ(level(0).child, -1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, n_gui_popup_window(popup, a)));
    // A level gets its window when it is first shown. The level of A therefore keeps a window id
    // after closing, while B, which stayed shut, has none.
    EXPECT_EQ(n_gui_popup_window(popup, b), -1) << "never shown";
    // A is opened again so that the move onto C has a child to close.
    hover(0, 0);
    hover(0, 3); /* an item closes the open child too */
    EXPECT_EQ(level(0).child, -1);
}

TEST_F(Popup, HitOnlyInsideOpenLevels) {
    n_gui_popup_add_item(popup, 0, "One", 1, nullptr);
    int sub = n_gui_popup_add_submenu(popup, 0, "More", nullptr);
    n_gui_popup_add_item(popup, sub, "Two", 2, nullptr);
    EXPECT_EQ(n_gui_popup_hit(popup, 60, 60), 0);
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    const _N_GUI_POPUP_ENTRY &root = level(0);
    // The left and top edges belong to the level, the right and bottom ones do not: x + w - 1 is
    // inside and x + w is outside.
    EXPECT_EQ(n_gui_popup_hit(popup, 50, 50), 1);
    EXPECT_EQ(n_gui_popup_hit(popup, root.x + root.w - 1, root.y + root.h - 1), 1);
    EXPECT_EQ(n_gui_popup_hit(popup, root.x + root.w, 60), 0);
    // A point 20 pixels to the right of the root, level with the row of "More". The submenu covers
    // it once open, because it starts 2 pixels inside the root's edge.
    float sx = root.x + root.w + 20, sy = root.y + root.row_y[1] + 5;
    EXPECT_EQ(n_gui_popup_hit(popup, sx, sy), 0) << "the submenu is not open yet";
    hover(0, 1);
    EXPECT_EQ(n_gui_popup_hit(popup, sx, sy), 1);
    n_gui_popup_close(popup);
    EXPECT_EQ(n_gui_popup_hit(popup, 60, 60), 0);
    EXPECT_EQ(n_gui_popup_hit(nullptr, 60, 60), 0);
}

TEST_F(Popup, RowsAreDrawnWithHoverBandCheckMarkAndDimmedArrow) {
    n_gui_popup_add_item(popup, 0, "Plain", 1, nullptr);
    int checked = n_gui_popup_add_item(popup, 0, "Checked", 2, nullptr);
    int off = n_gui_popup_add_submenu(popup, 0, "Off", nullptr);
    n_gui_popup_add_item(popup, off, "x", 3, nullptr);
    n_gui_popup_set_checked(popup, checked, 1);
    n_gui_popup_set_enabled(popup, off, 0);
    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    hover(0, 0);
    const _N_GUI_POPUP_ENTRY &lv = level(0);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, lv.widget);
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    gui_test::MemoryCanvas canvas;
    ALLEGRO_BITMAP *bmp = canvas.bitmap();
    float ox = 10, oy = 10;
    // The draw hook is called directly at (10, 10), so the samples below are counted from there
    // and not from the window's place on the display.
    cd->draw(wd, ox, oy, gui_test::font(), cd->user_data);
    const N_GUI_THEME &th = wd->theme;
    // k is the half size the marks are measured in, and c is the middle of the gutter: with a
    // gutter of 14 it is 10 + 5 + 7 = 22.
    float k = 3.5f, c = ox + 5 + lv.gutter / 2;
    // Sampled 3 pixels from the right edge, away from the labels. Row 0 must show the hover colour
    // and row 1, which is not hovered, the normal one.
    EXPECT_TRUE(gui_test::near_rgb(bmp, ox + lv.w - 3, oy + R / 2, gui_test::rgb_of(th.bg_hover), 4)) << "hover band";
    EXPECT_TRUE(gui_test::near_rgb(bmp, ox + lv.w - 3, oy + R + R / 2, gui_test::rgb_of(th.bg_normal), 2));
    /* The check mark's long stroke, half way along it. */
    float m = oy + lv.row_y[1] + R / 2, mx = c + 0.35f * k, my = m - 0.05f * k;
    EXPECT_TRUE(gui_test::near_rgb(bmp, mx, my, gui_test::rgb_of(th.text_normal), 20)) << "check mark";
    EXPECT_TRUE(gui_test::near_rgb(bmp, c - k - 3, m, gui_test::rgb_of(th.bg_normal), 2)) << "left of it";
    /* The disabled submenu's arrow in the channel mean of text and background. */
    ALLEGRO_COLOR t = th.text_normal, b = th.bg_normal;
    gui_test::Rgb dim = gui_test::rgb_of(al_map_rgb_f((t.r + b.r) / 2, (t.g + b.g) / 2, (t.b + b.b) / 2));
    float e = ox + lv.w - 14, am = oy + lv.row_y[2] + R / 2;
    EXPECT_TRUE(gui_test::near_rgb(bmp, e - k / 2, am, dim, 2)) << "dimmed arrow";
}

TEST_F(Popup, BadParentsLongLabelsAndAClickAfterFree) {
    EXPECT_EQ(n_gui_popup_add_item(popup, 5, "x", 1, nullptr), -1);
    int item = n_gui_popup_add_item(popup, 0, "Item", 1, nullptr);
    EXPECT_EQ(n_gui_popup_add_item(popup, item, "x", 1, nullptr), -1) << "an item is no level";
    EXPECT_EQ(n_gui_popup_add_separator(nullptr, 0), -1);
    std::string long_label(126, 'a');
    long_label += "\xC3\xA9\xC3\xA9"; /* a 2-byte character across byte 127 */
    // The label is 126 + 4 = 130 bytes long. A cut after 127 bytes would keep half of the first é,
    // so the whole character goes and 126 bytes remain.
    int cut = n_gui_popup_add_item(popup, 0, long_label.c_str(), 2, nullptr);
    EXPECT_EQ(strlen(popup->entries[cut].text), 126u) << "cut before the character";
    for (int i = 0; i < 40; i++) ASSERT_GE(n_gui_popup_add_item(popup, 0, "more", 100 + i, nullptr), 0);
    // The root, "Item", the long label and the 40 added here make 43 entries, so the array has had
    // to grow.
    EXPECT_EQ(popup->capacity, 64);
    LogCapture log;
    EXPECT_EQ(n_gui_popup_new(nullptr, 1, on_pick, nullptr), nullptr);
    EXPECT_EQ(n_gui_popup_new(ctx, 1, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("if( !(on_pick) ) assert"));

    ASSERT_EQ(n_gui_popup_open(popup, 50, 50), 0);
    // Both ids are read now, because freeing sets popup to null. The window itself stays known to
    // the context and can be opened again by id.
    int win = n_gui_popup_window(popup, 0), widget = popup->entries[0].widget;
    n_gui_popup_free(&popup);
    EXPECT_EQ(popup, nullptr);
    EXPECT_FALSE(n_gui_window_is_open(ctx, win));
    /* Reopened by hand: nothing draws from or calls into the freed hooks. */
    n_gui_open_window(ctx, win);
    n_gui_set_widget_visible(ctx, widget, 1);
    draw();
    N_GUI_WINDOW *w = n_gui_get_window(ctx, win);
    // The point lies where the first row used to be, so a hook still attached would pick an entry,
    // and the move would already reach it as a hover.
    send(gui_test::move((int)w->x + 20, (int)w->y + 10));
    click((int)w->x + 20, (int)w->y + 10);
    EXPECT_TRUE(picks.tags.empty());
}

TEST_F(Popup, EveryMeasureFollowsTheScale) {
    N_GUI_POPUP *big = n_gui_popup_new(ctx, 2, on_pick, &picks);
    ASSERT_NE(big, nullptr);
    n_gui_popup_add_item(big, 0, "A", 1, nullptr);
    n_gui_popup_add_separator(big, 0);
    int b = n_gui_popup_add_item(big, 0, "B", 2, nullptr);
    n_gui_popup_set_checked(big, b, 1);
    ASSERT_EQ(n_gui_popup_open(big, 10, 10), 0);
    const _N_GUI_POPUP_ENTRY &lv = big->entries[0];
    // Only the fixed 8 pixels of a row double, to 16. R - 8 is the font's line height, which does
    // not follow the scale because the font is the same. The other measures are twice those seen
    // at scale 1: 7, 4, 120 and 14.
    float R2 = 16 + (R - 8);
    EXPECT_FLOAT_EQ(lv.row_y[1], R2);
    EXPECT_FLOAT_EQ(lv.row_y[2], R2 + 14);
    EXPECT_FLOAT_EQ(lv.h, 2 * R2 + 14 + 8);
    EXPECT_FLOAT_EQ(lv.w, 240);
    EXPECT_FLOAT_EQ(lv.gutter, 28);
    n_gui_popup_free(&big);
    N_GUI_POPUP *unscaled = n_gui_popup_new(ctx, -1, on_pick, nullptr);
    ASSERT_NE(unscaled, nullptr);
    EXPECT_EQ(unscaled->scale, 1) << "a scale not above 0 counts as 1";
    n_gui_popup_free(&unscaled);
}
