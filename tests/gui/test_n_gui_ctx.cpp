/* GUI context: creation, ids, themes and their derived colours, the cursor
 * request, the default font, destruction, and the UTF-8 cut of fixed texts. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::add_label;
using gui_test::add_widget;
using gui_test::GuiTest;
using gui_test::rgba_bytes;

namespace {

/* Allocations of this many bytes fail; every other one succeeds. */
size_t g_fail_bytes = 0;
// The test is on the product, so calloc(12345, 1) fails once g_fail_bytes is 12345 while requests
// of other sizes go through to the real calloc.
void *failing_calloc(size_t count, size_t size) {
    return count * size == g_fail_bytes ? nullptr : calloc(count, size);
}

int g_destroyed = 0;
// Adds the value behind the user pointer instead of a plain 1, so the sum is right only if the
// callback gets the pointer that was stored with it.
void count_destroy(void *user) { g_destroyed += *static_cast<int *>(user); }

}  // namespace

TEST_F(GuiTest, NewContextStartsDirtyEmptyUnfocusedWithTheArrow) {
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(ctx->windows->nb_items, 0u);
    EXPECT_EQ(ctx->focused_widget_id, -1);
    EXPECT_EQ(ctx->cursor_shape, 1);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), 1);
    EXPECT_EQ(ctx->double_click_time, 0.4);
    EXPECT_EQ(ctx->double_click_radius, 4);
    EXPECT_EQ(n_gui_new_ctx(nullptr), nullptr);
}

// Windows and widgets count separately: window a and the first widget both get id 1. The widget
// counter is shared by the windows, so the label in b gets 2 although it is the first widget
// there.
TEST_F(GuiTest, IdsRunOnAcrossWindowsAndTypesAndAFailedDataAllocationUsesOneUp) {
    int a = n_gui_add_window(ctx, "a", 0, 0, 100, 100);
    int b = n_gui_add_window(ctx, "b", 0, 0, 100, 100);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(add_widget(ctx, a, N_GUI_TYPE_BUTTON, 0, 0, 10, 10, sizeof(N_GUI_BUTTON_DATA)), 1);
    EXPECT_EQ(add_label(ctx, b, "x", 0, 0, 10, 10), 2);

    // An odd size keeps the failure to the widget's data block; the log line checked below names
    // that same request.
    g_fail_bytes = 12345;
    n_gui_set_calloc(failing_calloc);
    {
        LogCapture log(LOG_ERR);
        EXPECT_EQ(add_widget(ctx, b, N_GUI_TYPE_CUSTOM, 0, 0, 10, 10, 12345), -1);
        EXPECT_TRUE(log.contains("calloc( 12345 , sizeof( unsigned char ) )"));
    }
    // Null puts the normal allocator back. Without it failing_calloc would stay installed for
    // whatever allocates later, starting with the slider below.
    n_gui_set_calloc(nullptr);
    // Id 3 went to the failed widget, so looking it up finds nothing and the slider below gets 4.
    // Window b still holds just its label: the failure leaves no half-built entry in the list.
    EXPECT_EQ(n_gui_get_widget(ctx, 3), nullptr);
    EXPECT_EQ(n_gui_get_window(ctx, b)->widgets->nb_items, 1u);
    EXPECT_EQ(add_widget(ctx, a, N_GUI_TYPE_SLIDER, 0, 0, 10, 10, sizeof(N_GUI_SLIDER_DATA)), 4);
    EXPECT_EQ(add_widget(ctx, 99, N_GUI_TYPE_SLIDER, 0, 0, 10, 10), -1);
    EXPECT_EQ(n_gui_get_widget(ctx, 4)->type, N_GUI_TYPE_SLIDER);
}

// The selection colour is no parameter of n_gui_make_theme. Passing one colour for the nine
// others, once mixed and once all zero, shows that it depends on none of them.
TEST(GuiTheme, MakeThemeAlwaysGivesTheStandardSelectionColour) {
    ALLEGRO_COLOR c = {0.1f, 0.2f, 0.3f, 0.4f}, z = {0, 0, 0, 0};
    for (ALLEGRO_COLOR any : {c, z}) {
        N_GUI_THEME t = n_gui_make_theme(any, any, any, any, any, any, any, any, any, 3, 1, 2);
        EXPECT_EQ(rgba_bytes(t.selection_color), "50,100,200,120");
        EXPECT_EQ(t.border_thickness, 3);
        EXPECT_EQ(t.corner_ry, 2);
    }
    EXPECT_EQ(rgba_bytes(n_gui_default_theme().bg_normal), "50,50,60,230");
    EXPECT_EQ(rgba_bytes(n_gui_default_tb_close_theme().bg_hover), "232,17,35,220");
    EXPECT_EQ(rgba_bytes(n_gui_default_tb_close_theme().text_normal), "200,200,200,255");
}

TEST_F(GuiTest, NewDefaultThemeDerivesItsColoursAndReachesOnlyNewWindows) {
    int before = n_gui_add_window(ctx, "before", 0, 0, 100, 100);
    ALLEGRO_COLOR bg = {0.1f, 0.2f, 0.3f, 1}, act = {0.4f, 0.5f, 0.6f, 1}, bd = {0.7f, 0.8f, 0.9f, 1},
                  tx = {1, 0.9f, 0.8f, 1}, th = {0.6f, 0.6f, 0.6f, 1}, ta = {0.3f, 0.3f, 0.3f, 1};
    // The colours go in threes, each as normal, hover, active: background, border, text. Then come
    // the border thickness and the two corner radii. bg, act, bd, tx, th and ta differ, so a value
    // taken from the wrong slot shows up below.
    N_GUI_THEME t = n_gui_make_theme(bg, bg, act, bd, bd, bd, tx, th, ta, 2, 3, 3);
    // Copies taken before the call, because n_gui_set_default_theme changes both title bar themes
    // in place. Their text colours follow the new theme, but the hover backgrounds must still
    // equal these copies.
    N_GUI_THEME old_btn = ctx->default_tb_btn_theme, old_close = ctx->default_tb_close_theme;
    n_gui_set_default_theme(ctx, t);

    struct Derived {
        const char *name;
        // Both colours are copied when the array is initialised, so the rows have to be built
        // after n_gui_set_default_theme; built earlier they would hold the old style.
        ALLEGRO_COLOR got, base;
        float alpha;
    } rows[] = {
        {"scrollbar_track", ctx->style.scrollbar_track_color, bg, 0.78f},
        {"scrollbar_thumb", ctx->style.scrollbar_thumb_color, bd, 0.86f},
        {"global_track", ctx->style.global_scrollbar_track_color, act, 0.78f},
        {"global_thumb", ctx->style.global_scrollbar_thumb_color, bd, 0.86f},
        {"global_thumb_border", ctx->style.global_scrollbar_thumb_border_color, tx, 0.5f},
        {"tb_btn_text", ctx->default_tb_btn_theme.text_normal, tx, 0.8f},
        {"tb_close_text", ctx->default_tb_close_theme.text_normal, tx, 0.8f},
    };
    for (const Derived &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got.r, r.base.r);
        EXPECT_EQ(r.got.g, r.base.g);
        EXPECT_EQ(r.got.b, r.base.b);
        // For example 0.78 * 255 is 198.9; kept as the byte 199 it would come back as about 0.7804
        // and fail this exact comparison.
        EXPECT_EQ(r.got.a, r.alpha); /* the float itself, not a byte value */
    }
    EXPECT_EQ(ctx->default_tb_close_theme.text_hover.r, th.r);
    EXPECT_EQ(ctx->default_tb_btn_theme.text_active.r, ta.r);
    EXPECT_EQ(rgba_bytes(ctx->default_tb_btn_theme.bg_hover), rgba_bytes(old_btn.bg_hover));
    EXPECT_EQ(rgba_bytes(ctx->default_tb_close_theme.bg_hover), rgba_bytes(old_close.bg_hover));

    N_GUI_WINDOW *old_win = n_gui_get_window(ctx, before);
    // A window keeps its own copy of the theme and of the title bar button themes, so one made
    // before the change still shows the standard colours.
    EXPECT_EQ(rgba_bytes(old_win->theme.bg_normal), "50,50,60,230");
    EXPECT_EQ(rgba_bytes(old_win->tb_buttons.btn_theme.text_normal), "200,200,200,255");
    N_GUI_WINDOW *new_win = n_gui_get_window(ctx, n_gui_add_window(ctx, "after", 0, 0, 100, 100));
    EXPECT_EQ(new_win->theme.bg_normal.g, bg.g);
    EXPECT_EQ(new_win->tb_buttons.close_theme.text_normal.a, 0.8f);

    // Despite its name the reset reaches windows too: old_win now has the new background. The
    // pointer was fetched before the second window was added, so this also relies on windows
    // staying at their address.
    n_gui_reset_all_widget_themes(ctx);
    EXPECT_EQ(old_win->theme.bg_normal.g, bg.g);
}

TEST_F(GuiTest, CursorRequestWhileTheButtonIsHeldWaits) {
    ctx->mouse_b1 = 1;
    // While mouse_b1 is set the request is only noted in cursor_want_shape, and n_gui_get_cursor
    // goes on reporting the old shape.
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, nullptr);
    EXPECT_EQ(ctx->cursor_want_shape, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), 1);
    // A plain field write runs no event handling, so the request is made again below to take
    // effect.
    ctx->mouse_b1 = 0;
    /* No display: only the fields follow the request. */
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, nullptr);
    // A non-null marker that is never dereferenced. It shows that n_gui_get_cursor writes null
    // when a system shape is active, rather than leaving the output alone.
    ALLEGRO_MOUSE_CURSOR *custom = reinterpret_cast<ALLEGRO_MOUSE_CURSOR *>(1);
    EXPECT_EQ(n_gui_get_cursor(ctx, &custom), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);
    EXPECT_EQ(custom, nullptr);
    EXPECT_EQ(n_gui_get_cursor(nullptr, nullptr), 1);
}

// The windows are 0 wide and 10 high, smaller than their content, and get their labels before the
// font changes. The sizes checked afterwards therefore come from the recomputation inside
// n_gui_set_default_font.
TEST_F(GuiTest, DefaultFontRecomputesContentSizesCountingLabelText) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 0, 10);
    n_gui_window_set_flags(ctx, win, N_GUI_WIN_SCROLLABLE);
    add_label(ctx, win, "a rather long label text", 5, 0, 10, 20);
    int justified = n_gui_add_window(ctx, "j", 0, 0, 0, 10);
    n_gui_window_set_flags(ctx, justified, N_GUI_WIN_SCROLLABLE);
    add_label(ctx, justified, "a rather long label text", 5, 0, 10, 20, N_GUI_ALIGN_JUSTIFIED);
    int empty = n_gui_add_window(ctx, "e", 0, 0, 50, 50);

    ALLEGRO_FONT *big = gui_test::font(24);
    EXPECT_EQ(n_gui_set_default_font(ctx, big), 1);
    // Measured with the new font, since that is the one the recomputation uses. The expected width
    // is the text plus the label's x of 5 plus 8 of padding; the height is y 0 plus the label's
    // 20.
    float text_w = static_cast<float>(al_get_text_width(big, "a rather long label text"));
    EXPECT_EQ(n_gui_get_window(ctx, win)->content_w, text_w + 5 + 8);
    EXPECT_EQ(n_gui_get_window(ctx, win)->content_h, 20);
    // Justified text is fitted to its label, so the label's own box counts: x 5 + width 10 = 15,
    // however long the text is.
    EXPECT_EQ(n_gui_get_window(ctx, justified)->content_w, 15);
    EXPECT_EQ(n_gui_get_window(ctx, empty)->content_w, 0);
    EXPECT_EQ(n_gui_set_default_font(ctx, nullptr), 0);
    EXPECT_EQ(n_gui_set_default_font(nullptr, big), 0);
}

TEST_F(GuiTest, DestroyFreesClosedWindowsWidgetsButNotCallerObjects) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 100, 100);
    N_GUI_WIDGET *ta = _n_gui_add_widget(ctx, win, N_GUI_TYPE_TEXTAREA, 0, 0, 10, 10, sizeof(N_GUI_TEXTAREA_DATA));
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(ta->data);
    // The strings and arrays hung on the widgets here come from the heap because the context takes
    // them over and frees them; a string literal in their place would break the destruction.
    td->text = strdup("text");
    td->placeholder = strdup("hint");
    td->suggest_items = static_cast<N_GUI_LISTITEM *>(calloc(64, sizeof(N_GUI_LISTITEM)));
    N_GUI_WIDGET *grid = _n_gui_add_widget(ctx, win, N_GUI_TYPE_DATAGRID, 0, 0, 10, 10, sizeof(N_GUI_DATAGRID_DATA));
    auto *g = static_cast<N_GUI_DATAGRID_DATA *>(grid->data);
    // The sizes have to agree with the allocations below: 32 cells are 16 rows of capacity times 2
    // columns, while cols and col_order have 4 entries for cols_cap. Cells 0 and 1 are the two
    // columns of row 0.
    g->nb_rows = 1, g->nb_cols = 2, g->rows_cap = 16, g->cols_cap = 4;
    g->cells = static_cast<char **>(calloc(32, sizeof(char *)));
    g->cells[0] = strdup("a"), g->cells[1] = strdup("b");
    g->cols = static_cast<N_GUI_DATAGRID_COL *>(calloc(4, sizeof(N_GUI_DATAGRID_COL)));
    g->col_order = static_cast<size_t *>(calloc(4, sizeof(size_t)));
    int weight = 1;
    N_GUI_WIDGET *custom = _n_gui_add_widget(ctx, win, N_GUI_TYPE_CUSTOM, 0, 0, 10, 10, sizeof(N_GUI_CUSTOM_DATA));
    static_cast<N_GUI_CUSTOM_DATA *>(custom->data)->destroy = count_destroy;
    static_cast<N_GUI_CUSTOM_DATA *>(custom->data)->user_data = &weight;
    n_gui_set_widget_tooltip(ctx, custom->id, "tip");
    // One bitmap serves both the button and the window background, and it stays the caller's. If
    // destruction freed it, it would be freed twice and the width read below would touch a dead
    // bitmap.
    ALLEGRO_BITMAP *skin = al_create_bitmap(4, 4);
    N_GUI_WIDGET *button = _n_gui_add_widget(ctx, win, N_GUI_TYPE_BUTTON, 0, 0, 10, 10, sizeof(N_GUI_BUTTON_DATA));
    static_cast<N_GUI_BUTTON_DATA *>(button->data)->bitmap = skin;
    n_gui_get_window(ctx, win)->bg_bitmap = skin;
    // Closing does not release the window, so destroying the context must still find it and run
    // the custom widget's destroy callback.
    n_gui_close_window(ctx, win);

    // Reset right before the call, so the 1 expected below is one callback times the weight of 1.
    g_destroyed = 0;
    n_gui_destroy_ctx(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_GT(al_get_text_width(gui_test::font(), "still mine"), 0);
    EXPECT_EQ(al_get_bitmap_width(skin), 4);
    al_destroy_bitmap(skin);
    n_gui_destroy_ctx(&ctx); /* already gone: logged, harmless */
}

// The size includes the terminator and the result is the number of bytes copied without it. With
// size 4, "ab" plus a two-byte character has room for 3 bytes but needs 4, so the whole character
// goes and 2 is returned. A null source gives an empty string.
TEST(GuiUtf8Copy, CutsOnlyBetweenWholeCharacters) {
    struct Case {
        const char *name;
        const char *src;
        size_t size;
        std::string want;
    } cases[] = {
        {"fits", "abc", 8, "abc"},
        {"exact", "abcd", 5, "abcd"},
        {"ascii cut", "abcdef", 4, "abc"},
        {"two-byte at the edge", "ab\xC3\xA9", 4, "ab"},
        {"three-byte at the edge", "a\xE2\x82\xAC", 3, "a"},
        {"four-byte whole", "\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80"},
        {"null source", nullptr, 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        // The filler makes a missing terminator visible: the string read back would carry on into
        // the X bytes.
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(n_gui_utf8_copy(buf, c.size, c.src), c.want.size());
        EXPECT_EQ(std::string(buf), c.want);
    }
    char one = 'X';
    // With size 0 there is no room even for the terminator, so the buffer must stay untouched.
    EXPECT_EQ(n_gui_utf8_copy(&one, 0, "abc"), 0u);
    EXPECT_EQ(one, 'X');
    /* A 127-byte title limit never keeps half of a character. */
    std::string title(126, 'a');
    // 126 + 2 is 128 bytes, one more than fits; a plain byte cut would keep 127 and leave the
    // first half of the last character.
    title += "\xC3\xA9";
    char t[N_GUI_SHORT_TEXT];
    n_gui_utf8_copy(t, sizeof(t), title.c_str());
    EXPECT_EQ(strlen(t), 126u);
}
