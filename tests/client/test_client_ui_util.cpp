/* Window helpers: case-blind search, the filter hash, cover tests, a
 * window's place in the stack, hiding the HUD band, tooltip hotspots, and
 * placement across rebuilds/resizes. */
#include <gtest/gtest.h>

#include <string>

#include "../gui/gui_fixture.h"
#include "ui/client_gui_layout.h"
#include "ui/client_ui_util.h"

namespace {

using gui_test::GuiTest;

// A null haystack behaves like an empty text, and a null or empty needle is found in anything, so
// (null, null) gives 1 and (null, "x") gives 0. Case folds for ASCII letters alone: "@" (0x40) and
// "`" (0x60) differ by 0x20 just as "A" and "a" do, so a fold that merely flips that bit would
// wrongly match them. In "aaab" the try at index 0 fails on its third character and the match
// starts at index 1, which a search that does not step back would miss.
TEST(ClientUiText, CaseBlindSearchTable) {
    struct {
        const char *hay, *needle;
        int want;
    } cases[] = {
        {"abbot", "BO", 1},        {"abbot", "bot", 1},   {"abbot", "tt", 0},
        {nullptr, "", 1},          {"x", nullptr, 1},     {nullptr, "x", 0},
        {nullptr, nullptr, 1},     {"", "a", 0},          {"\xC3\x89t\xC3\xA9", "\xC3\xA9", 1},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\x89", 0}, /* bytes above 0x7F compare exactly */
        {"[Zed]", "zED]", 1},      {"@", "`", 0},         {"aaab", "aab", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(client_ci_substr(c.hay, c.needle), c.want)
            << (c.hay ? c.hay : "(null)") << " / " << (c.needle ? c.needle : "(null)");
}

// The hash starts at 5381 and takes h * 33 + c for each character: "a" gives 5381 * 33 + 97 =
// 177670. Null and empty text run no step and return the start value.
TEST(ClientUiText, Djb2Hash) {
    EXPECT_EQ(client_str_hash(""), 5381);
    EXPECT_EQ(client_str_hash(nullptr), 5381);
    EXPECT_EQ(client_str_hash("a"), 177670);
    /* Long texts wrap (the UBSan build catches a signed overflow). */
    std::string longtext(10000, 'z');
    EXPECT_EQ(client_str_hash(longtext.c_str()), client_str_hash(longtext.c_str()));
    // Multiplying before each addition makes the order of characters count: "ab" ends at 5863208
    // and "ba" at 5863240, where a plain sum would be equal.
    EXPECT_NE(client_str_hash("ab"), client_str_hash("ba"));
}

class ClientUiGui : public GuiTest {};

// The window "below" spans the whole HUD window but sits under it in the fixed band, so it must
// not count as cover. "above" is an ordinary window, which is drawn over the fixed ones, and its
// 20 by 20 area lies inside the HUD window's.
TEST_F(ClientUiGui, CoveredOnlyByLaterOpenUnminimisedWindows) {
    int hud = n_gui_add_window(ctx, "HUD Player", 100, 100, 50, 50);
    int below = n_gui_add_window(ctx, "below", 0, 0, 500, 500);
    n_gui_window_set_zorder(ctx, below, N_GUI_ZORDER_FIXED, 0);
    n_gui_window_set_zorder(ctx, hud, N_GUI_ZORDER_FIXED, 1);
    int above = n_gui_add_window(ctx, "above", 120, 120, 20, 20);
    N_GUI_WINDOW *a = n_gui_get_window(ctx, above);
    ASSERT_NE(a, nullptr);
    // The edges are read back from the window, so the checks below follow the geometry it really
    // has instead of repeating the numbers passed in.
    float x0 = a->x, y0 = a->y, x1 = a->x + a->w, y1 = a->y + a->h;
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x0, y0), 1);
    // The covered area is half-open: a hundredth of a pixel inside the far corner still counts,
    // while the right and bottom edges themselves do not.
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x1 - 0.01f, y1 - 0.01f), 1);
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x1, y0), 0); /* right edge is outside */
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x0, y1), 0);
    EXPECT_EQ(client_gui_window_covered_at(ctx, above, x0, y0), 0); /* nothing over the top one */
    n_gui_minimize_window(ctx, above);
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x0 + 1, y0 + 1), 0);
    // Restored before it is closed, so that the next 0 can come from the closing alone and not
    // from the minimised state.
    n_gui_restore_window(ctx, above);
    n_gui_close_window(ctx, above);
    EXPECT_EQ(client_gui_window_covered_at(ctx, hud, x0 + 1, y0 + 1), 0);
    // Ids without a window and a null context answer 0, the same as "not covered".
    EXPECT_EQ(client_gui_window_covered_at(ctx, -1, x0, y0), 0);
    EXPECT_EQ(client_gui_window_covered_at(ctx, 9999, x0, y0), 0);
    EXPECT_EQ(client_gui_window_covered_at(nullptr, hud, x0, y0), 0);
}

/* A place counts every window before it, open or not; a raised window
 * moves to the end of the stack; a closed one has no place. */
TEST_F(ClientUiGui, StackPlaceFollowsTheDrawingOrder) {
    const int a = n_gui_add_window(ctx, "a", 0, 0, 50, 50);
    const int b = n_gui_add_window(ctx, "b", 10, 10, 50, 50);
    const int c = n_gui_add_window(ctx, "c", 20, 20, 50, 50);
    EXPECT_EQ(client_gui_window_stack_place(ctx, a), 0);
    EXPECT_EQ(client_gui_window_stack_place(ctx, b), 1);
    EXPECT_EQ(client_gui_window_stack_place(ctx, c), 2);
    // The order becomes b, c, a, so b drops to place 0 and a goes to 2.
    n_gui_raise_window(ctx, a);
    EXPECT_EQ(client_gui_window_stack_place(ctx, b), 0);
    EXPECT_EQ(client_gui_window_stack_place(ctx, a), 2);
    // Closing c leaves it in the list at place 1. That is why a keeps place 2, although c itself
    // now reports -1.
    n_gui_close_window(ctx, c);
    EXPECT_EQ(client_gui_window_stack_place(ctx, c), -1);
    EXPECT_EQ(client_gui_window_stack_place(ctx, a), 2) << "a closed window still counts below";
    // Place 0 is a real answer, the bottom of the stack, so a window that cannot be found has to
    // give -1.
    EXPECT_EQ(client_gui_window_stack_place(ctx, -1), -1);
    EXPECT_EQ(client_gui_window_stack_place(ctx, 9999), -1);
    EXPECT_EQ(client_gui_window_stack_place(nullptr, a), -1);
}

TEST_F(ClientUiGui, HudHideRemembersAtMost64AndRestoresExactlyThose) {
    int ids[70];
    for (int i = 0; i < 70; i++) {
        ids[i] = n_gui_add_window(ctx, ("hud" + std::to_string(i)).c_str(), 0, 0, 10, 10);
        // The fixed z-order is what puts a window in the band that gets hidden; "normal" lacks it
        // and stays open. The values 0 to 69 also settle which windows come first when the list
        // fills up.
        n_gui_window_set_zorder(ctx, ids[i], N_GUI_ZORDER_FIXED, i);
    }
    int normal = n_gui_add_window(ctx, "normal", 0, 0, 10, 10);
    int extra = n_gui_add_window(ctx, "map", 0, 0, 10, 10);
    // The 70 band windows are taken before the extra ids. The 64 places are used up by ids[0] to
    // ids[63], so the six band windows left over and "map" stay open.
    client_gui_hud_hide_begin(ctx, &extra, 1);
    int hidden = 0;
    for (int i = 0; i < 70; i++) hidden += !n_gui_window_is_open(ctx, ids[i]);
    EXPECT_EQ(hidden, 64);
    for (int i = 0; i < 64; i++) EXPECT_FALSE(n_gui_window_is_open(ctx, ids[i])) << i;
    EXPECT_TRUE(n_gui_window_is_open(ctx, normal));
    EXPECT_TRUE(n_gui_window_is_open(ctx, extra)); /* past the 64 remembered */
    /* A remembered window whose id no longer resolves is skipped. */
    N_GUI_WINDOW *gone = n_gui_get_window(ctx, ids[3]);
    // With its id changed the window can no longer be found through ids[3], but the object still
    // exists. Its state is therefore read through the pointer from here on.
    gone->id = 100000;
    client_gui_hud_hide_end(ctx);
    for (int i = 0; i < 70; i++)
        if (i != 3) {
            EXPECT_TRUE(n_gui_window_is_open(ctx, ids[i])) << i;
        }
    EXPECT_FALSE(gone->state & N_GUI_WIN_OPEN);
    client_gui_hud_hide_end(ctx); /* the list is empty again */
    EXPECT_FALSE(gone->state & N_GUI_WIN_OPEN);
}

// The band's windows are found by their z-order, while "map" is hidden because its id is passed
// in. "Minimap" is in the band but was closed beforehand: hiding must note just the windows it
// closes itself, or the restore would open one that had been shut already.
TEST_F(ClientUiGui, HudHideTakesExtraIdsAndLeavesClosedWindows) {
    int hud = n_gui_add_window(ctx, "HUD Player", 0, 0, 10, 10);
    n_gui_window_set_zorder(ctx, hud, N_GUI_ZORDER_FIXED, 0);
    int closed = n_gui_add_window(ctx, "Minimap", 0, 0, 10, 10);
    n_gui_window_set_zorder(ctx, closed, N_GUI_ZORDER_FIXED, 1);
    n_gui_close_window(ctx, closed);
    int extra = n_gui_add_window(ctx, "map", 0, 0, 10, 10);
    client_gui_hud_hide_begin(ctx, &extra, 1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, hud));
    EXPECT_FALSE(n_gui_window_is_open(ctx, extra));
    client_gui_hud_hide_end(ctx);
    EXPECT_TRUE(n_gui_window_is_open(ctx, hud));
    EXPECT_TRUE(n_gui_window_is_open(ctx, extra));
    EXPECT_FALSE(n_gui_window_is_open(ctx, closed));
}

TEST_F(ClientUiGui, TooltipHotspot) {
    int win = n_gui_add_window(ctx, "HUD Target", 0, 0, 100, 40);
    EXPECT_EQ(client_hud_tooltip_hotspot(nullptr, win, 10, 10, "tip"), -1);
    EXPECT_EQ(client_hud_tooltip_hotspot(ctx, -1, 10, 10, "tip"), -1);
    // The size passed here equals the window's own 100 by 40, and the widget must come out with
    // exactly that size and carry the text.
    int id = client_hud_tooltip_hotspot(ctx, win, 100, 40, "tip");
    ASSERT_GE(id, 0);
    N_GUI_WIDGET *w = n_gui_get_widget(ctx, id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->tooltip, "tip");
    EXPECT_EQ(w->w, 100);
    EXPECT_EQ(w->h, 40);
}

TEST_F(ClientUiGui, KeepPosAndResize) {
    int win = n_gui_add_window(ctx, "Crafting", 100, 50, 200, 100);
    N_GUI_WINDOW *w = n_gui_get_window(ctx, win);
    // Values that match no window position: after the two failed lookups they must still be 1 and
    // 2, since an id without a window leaves the caller's default alone.
    float x = 1, y = 2;
    client_gui_keep_pos(ctx, -1, &x, &y);
    client_gui_keep_pos(ctx, 777, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    client_gui_keep_pos(ctx, win, &x, &y);
    EXPECT_EQ(x, w->x);
    EXPECT_EQ(y, w->y);
    /* Still at its default (within half a pixel): to the new default. */
    w->x = 100.4f;
    w->y = 50;
    // The arguments run old default, new default, old screen, new screen. x is 0.4 off its default
    // of 100, which counts as unmoved, so the window lands on 300, 150; scaling would have put it
    // at 200.8, 100.
    client_gui_resize_window(ctx, win, 100, 50, 300, 150, 800, 600, 1600, 1200);
    EXPECT_FLOAT_EQ(w->x, 300);
    EXPECT_FLOAT_EQ(w->y, 150);
    /* Moved by the player: scaled. */
    w->x = 40;
    w->y = 30;
    // 40, 30 is far from the old default of 300, 150, so the position follows the screen: 40 * 800
    // / 1600 = 20 and 30 * 600 / 1200 = 15.
    client_gui_resize_window(ctx, win, 300, 150, 100, 50, 1600, 1200, 800, 600);
    EXPECT_FLOAT_EQ(w->x, 20);
    EXPECT_FLOAT_EQ(w->y, 15);
    // An old width of 0 would be the divisor when scaling, so the window keeps its place.
    client_gui_resize_window(ctx, win, 0, 0, 0, 0, 0, 600, 800, 600); /* old size below 1 */
    EXPECT_FLOAT_EQ(w->x, 20);
}

} // namespace
