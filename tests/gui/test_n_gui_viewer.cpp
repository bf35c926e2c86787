/* Hex and syntax views: own copies of their data, cursors and selections
 * kept within it, the one selection per context, and scrolling to an
 * offset. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui_fixture.h"

using gui_test::GuiTest;

// The view copies the bytes it is given, so the caller may change or drop its buffer. Emptying the
// view drops the data and pulls the cursor back to 0.
TEST_F(GuiTest, HexViewKeepsAnOwnCopyAndACursorWithinIt) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int hv = n_gui_add_hexview(ctx, win, 0, 0, 300, 200);
    unsigned char bytes[4] = {1, 2, 3, 4};
    n_gui_hexview_set_data(ctx, hv, bytes, sizeof(bytes));
    bytes[0] = 9;
    size_t len = 0;
    const unsigned char *data = n_gui_hexview_get_data(ctx, hv, &len);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(data[0], 1);

    struct Case {
        // The cursor may stand on len itself, one past the last byte, where new bytes are
        // appended. Anything beyond is brought back to it, as 99 is to 4.
        size_t in, out;
    } cursors[] = {{2, 2}, {4, 4}, {99, 4}};
    for (const Case &c : cursors) {
        n_gui_hexview_set_cursor(ctx, hv, c.in);
        EXPECT_EQ(n_gui_hexview_get_cursor(ctx, hv), c.out) << c.in;
    }

    n_gui_hexview_set_data(ctx, hv, bytes, 0);
    // The 7 shows that the length is written as 0 even when the call returns null. The same holds
    // below for an id without a widget.
    len = 7;
    EXPECT_EQ(n_gui_hexview_get_data(ctx, hv, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(n_gui_hexview_get_cursor(ctx, hv), 0u);
    len = 7;
    EXPECT_EQ(n_gui_hexview_get_data(ctx, 999, &len), nullptr);
    EXPECT_EQ(len, 0u);
}

// Each view stores its own ends, while the context holds the id of the one view with a selection.
// Setting, replacing and clearing must keep the two in step.
TEST_F(GuiTest, SyntaxViewSelectionIsTheContextsOne) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int sv = n_gui_add_syntaxview(ctx, win, 0, 0, 300, 200, N_GUI_SYNTAX_JSON);
    EXPECT_EQ(n_gui_syntaxview_get_line_count(ctx, sv), 0);
    n_gui_syntaxview_set_text(ctx, sv, "a\nb\n");
    // The newline at the end starts a third, empty line.
    EXPECT_EQ(n_gui_syntaxview_get_line_count(ctx, sv), 3);

    n_gui_syntaxview_set_text(ctx, sv, "0123456789");
    auto *d = static_cast<N_GUI_SYNTAXVIEW_DATA *>(n_gui_get_widget(ctx, sv)->data);
    struct Case {
        const char *name;
        int start, end;
        int sel_start, sel_end;
        const char *text; /* nullptr: nothing selected */
        int context_id;   /* the context's id after */
    } cases[] = {
        {"equal ends leave the id", 3, 3, 3, 3, nullptr, -1},
        {"clamped both ways", -5, 100, 0, 10, "0123456789", sv},
        {"either order", 7, 2, 7, 2, "23456", sv},
    };
    // The order of the cases matters: the first one expects -1 because nothing has been selected
    // yet. The ends are stored as given, and the text runs from the lower end up to but without
    // the higher one, so 7 and 2 give characters 2 to 6.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n_gui_syntaxview_set_selection(ctx, sv, c.start, c.end);
        EXPECT_EQ(d->sel_start, c.sel_start);
        EXPECT_EQ(d->sel_end, c.sel_end);
        EXPECT_EQ(ctx->selected_syntaxview_id, c.context_id);
        char *sel = n_gui_syntaxview_get_selected_text(ctx, sv);
        if (c.text) {
            ASSERT_NE(sel, nullptr);
            EXPECT_STREQ(sel, c.text);
        } else {
            EXPECT_EQ(sel, nullptr);
        }
        // The text is a copy that the caller has to free. Freeing null does nothing.
        free(sel);
    }

    // Offsets into the old text mean nothing in the new one, so setting a text drops the selection
    // in the view and in the context.
    n_gui_syntaxview_set_text(ctx, sv, "new");
    EXPECT_EQ(ctx->selected_syntaxview_id, -1);
    EXPECT_EQ(d->sel_start, -1);
    n_gui_syntaxview_select_all(ctx, sv);
    EXPECT_EQ(ctx->selected_syntaxview_id, sv);
    _clear_syntaxview_selection(ctx);
    EXPECT_EQ(d->sel_end, -1);
    EXPECT_EQ(ctx->selected_syntaxview_id, -1);
    // An empty text is kept as no text at all, so reading it gives null.
    n_gui_syntaxview_set_text(ctx, sv, "");
    EXPECT_EQ(n_gui_syntaxview_get_text(ctx, sv), nullptr);
}

TEST_F(GuiTest, SyntaxViewScrollsToCentreTheLineOfAnOffset) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 800);
    float row = static_cast<float>(al_get_font_line_height(ctx->default_font)) + 2;
    // Room for 20 full rows inside the padding, with 1 px to spare against rounding.
    float h = 20 * row + 2 * ctx->style.textarea_padding + 1;
    int sv = n_gui_add_syntaxview(ctx, win, 0, 0, 300, h, 0);
    std::string text;
    // The last line has no newline, which would add a 201st line.
    for (int i = 0; i < 200; i++) text += "l" + std::to_string(i) + (i < 199 ? "\n" : "");
    n_gui_syntaxview_set_text(ctx, sv, text.c_str());
    auto *d = static_cast<N_GUI_SYNTAXVIEW_DATA *>(n_gui_get_widget(ctx, sv)->data);
    struct Case {
        int line, top;
    } cases[] = {{50, 40}, {5, 0}, {199, 180}};
    for (const Case &c : cases) {
        // "l5" also begins "l50", but the search takes the first match, and the lower line comes
        // first.
        size_t offset = text.find("l" + std::to_string(c.line));
        n_gui_syntaxview_scroll_to_offset(ctx, sv, offset);
        EXPECT_EQ(d->scroll_offset, c.top) << c.line;
    }
}
