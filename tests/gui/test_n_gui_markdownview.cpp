/* Markdown views: new text resets scroll and selection, selections are
 * kept within the plain-text rendition, word selection, and a rendition
 * rebuilt when the parse flags change. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gui_fixture.h"
#include "vaskoro/n_gui_md.h"

using gui_test::GuiTest;

namespace {

// The getter hands back a heap string that the caller frees, or null when nothing is selected. The
// null case becomes "(none)", so a lost selection shows up as a readable mismatch.
std::string selection(N_GUI_CTX *ctx, int id) {
    char *sel = n_gui_markdownview_get_selection(ctx, id);
    std::string out = sel ? sel : "(none)";
    free(sel);
    return out;
}

}  // namespace

TEST_F(GuiTest, MarkdownViewSelectionsStayInItsRendition) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    N_GUI_MD_FONTS fonts = {};
    fonts.regular = ctx->default_font;
    int md = n_gui_add_markdownview(ctx, win, 0, 0, 300, 200, &fonts);
    auto *d = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(n_gui_get_widget(ctx, md)->data);
    EXPECT_STREQ(n_gui_markdownview_get_text(ctx, md), "");
    EXPECT_EQ(d->theme_derived, 1);
    EXPECT_EQ(d->measured_w, -1);

    n_gui_markdownview_set_text(ctx, md, "abcdefghij klmnopqrs");
    ASSERT_STREQ(n_gui_markdownview_get_plain(ctx, md), "abcdefghij klmnopqrs");
    // The plain text is 10 + 1 + 9 = 20 bytes long, so an end of 1000 is pulled back to 20, while
    // the start at 5, the letter f, stays.
    n_gui_markdownview_set_selection(ctx, md, 5, 1000);
    EXPECT_EQ(d->sel_anchor, 5u);
    EXPECT_EQ(d->sel_caret, 20u);
    EXPECT_EQ(selection(ctx, md), "fghij klmnopqrs");

    // The selection from 5 to 20 is still set here, so the new text has one to drop.
    n_gui_markdownview_scroll_to(ctx, md, 40);
    n_gui_markdownview_set_text(ctx, md, "other");
    EXPECT_EQ(n_gui_markdownview_get_scroll(ctx, md), 0);
    EXPECT_EQ(n_gui_markdownview_get_selection(ctx, md), nullptr);
    n_gui_markdownview_scroll_to(ctx, md, -3);
    EXPECT_EQ(n_gui_markdownview_get_scroll(ctx, md), 0);
}

TEST_F(GuiTest, MarkdownViewWordSelection) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int md = n_gui_add_markdownview(ctx, win, 0, 0, 300, 200, nullptr);
    const char *text = "na\xC3\xAFve_1 word  end";
    n_gui_markdownview_set_text(ctx, md, text);
    std::string plain = n_gui_markdownview_get_plain(ctx, md);
    ASSERT_EQ(plain, text);
    // The ï takes two bytes, so the first word fills offsets 0 to 7, the single space is at 8, and
    // the two spaces are at 13 and 14. This picks 14, whose left neighbour is a space and not a
    // word.
    size_t second_space = plain.find("  ") + 1;
    struct Case {
        const char *name;
        size_t offset;
        const char *expect;
    } cases[] = {
        {"inside a word with UTF-8 letters", 1, "na\xC3\xAFve_1"},
        {"on the space after a word", plain.find(' '), "na\xC3\xAFve_1"},
        {"on the second of two spaces", second_space, " "},
        {"past the end: the last word", 500, "end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        n_gui_markdownview_select_word(ctx, md, c.offset);
        EXPECT_EQ(selection(ctx, md), c.expect);
    }
}

TEST_F(GuiTest, MarkdownViewRebuildsItsRenditionForNewParseFlags) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int md = n_gui_add_markdownview(ctx, win, 0, 0, 300, 200, nullptr);
    n_gui_markdownview_set_text(ctx, md, "# Title\n\nbody");
    N_GUI_MD_STYLE *style = n_gui_markdownview_style(ctx, md);
    ASSERT_NE(style, nullptr);
    auto *d = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(n_gui_get_widget(ctx, md)->data);
    // The flag was 1 for a new view and is 0 once the style has been asked for.
    EXPECT_EQ(d->theme_derived, 0);
    style->parse_flags = 0;
    // With no flags the "# " stays in the plain text, so the selection made next ends further out
    // than the later rendition reaches.
    std::string literal = n_gui_markdownview_get_plain(ctx, md);
    n_gui_markdownview_select_all(ctx, md);

    style->parse_flags = 0x23;
    size_t start = 9, end = 9;
    // The flags were written straight through the style pointer, so no setter announced the
    // change. The range is asked for before the plain text, which means this call itself has to
    // notice the new flags and bring the end back into range. The 9s show that both outputs are
    // written.
    n_gui_markdownview_get_selection_range(ctx, md, &start, &end);
    std::string headed = n_gui_markdownview_get_plain(ctx, md);
    ASSERT_LT(headed.size(), literal.size());
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, headed.size());
    EXPECT_EQ(n_gui_markdownview_get_plain(ctx, 999), nullptr);
}
