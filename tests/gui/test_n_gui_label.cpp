/* Labels and text areas: text limits and cuts, selections, the fit query,
 * programmatic scrolling, and suggestion lists fed by a provider. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "log_capture.h"

using gui_test::GuiTest;

namespace {

// Casts the data pointer unchecked, so the id must name an existing text area. The tests use it to
// reach fields such as scroll_y and suggest_count directly.
N_GUI_TEXTAREA_DATA *ta(N_GUI_CTX *ctx, int id) {
    return static_cast<N_GUI_TEXTAREA_DATA *>(n_gui_get_widget(ctx, id)->data);
}

/* Provider that records its calls and adds the words it was given. */
struct Provider {
    // Offered in full on each call, whatever the prefix, so a test decides exactly which
    // duplicates, blanks or surplus words reach the sink.
    std::vector<std::string> words;
    // Grows by one for each call until a test clears it, so its size tells how often the provider
    // was asked.
    std::vector<std::string> prefixes;
    // Holds the answers of the latest call only, one per word and in the same order as words.
    std::vector<int> results;
};
// The user pointer must be the Provider given to n_gui_textarea_set_suggest. Results are cleared
// first, so results[i] matches words[i] even after several calls.
void provide(const char *prefix, N_GUI_SUGGEST_SINK *sink, void *user) {
    auto *p = static_cast<Provider *>(user);
    p->prefixes.push_back(prefix);
    p->results.clear();
    for (const std::string &w : p->words) p->results.push_back(n_gui_suggest_add(sink, w.c_str()));
}

}  // namespace

// Runs text through the text area setter, then through the label's text and link setters, which
// share the 4095-byte ceiling. Limits count bytes: "abcd" plus a three-byte character is 7 bytes,
// and with limit 5 only one byte is left for that character, so it is dropped whole and 4 bytes
// remain.
TEST_F(GuiTest, TextLimitsCutOnWholeCharactersAndDropCarriageReturns) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    struct Case {
        const char *name;
        size_t limit;
        std::string in, expect;
    } cases[] = {
        {"limit 0 holds 4095 bytes", 0, std::string(5000, 'x'), std::string(4095, 'x')},
        {"limit 5 keeps five letters", 5, "abcdefgh", "abcde"},
        {"a character that does not fit whole goes", 5, "abcd\xE2\x82\xAC", "abcd"},
        {"carriage returns removed", 0, "a\r\nb", "a\nb"},
        {"null empties", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is passed at creation, so each case needs a text area of its own.
        int t = n_gui_add_textarea(ctx, win, 0, 0, 100, 20, 1, c.limit, nullptr, nullptr);
        // An empty input stands for a null pointer here, so the last case passes null and not an
        // empty string.
        n_gui_textarea_set_text(ctx, t, c.in.empty() ? nullptr : c.in.c_str());
        EXPECT_EQ(n_gui_textarea_get_text(ctx, t), c.expect);
        EXPECT_EQ(n_gui_textarea_get_text_length(ctx, t), c.expect.size());
        // The caret lands behind the last byte that was kept, not behind the length that was asked
        // for: 5 for "abcdefgh" cut at 5.
        EXPECT_EQ(ta(ctx, t)->cursor_pos, c.expect.size());
    }
    int l = n_gui_add_label(ctx, win, "a\r\nb", 0, 0, 100, 20, 0);
    EXPECT_STREQ(n_gui_label_get_text(ctx, l), "a\nb");
    std::string euro;
    // 2000 characters of three bytes make 6000 bytes, well over the ceiling. 4095 divides evenly
    // by 3, so the cut falls exactly between two characters.
    for (int i = 0; i < 2000; i++) euro += "\xE2\x82\xAC";
    n_gui_label_set_text(ctx, l, euro.c_str());
    EXPECT_EQ(strlen(n_gui_label_get_text(ctx, l)), 4095u); /* 1365 whole characters */
    n_gui_label_set_link(ctx, l, euro.c_str());
    EXPECT_EQ(strlen(static_cast<N_GUI_LABEL_DATA *>(n_gui_get_widget(ctx, l)->data)->link), 4095u);
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, l), ""); /* not a text area: never null */
}

// Positions beyond the text are pulled back to its length, and a backward selection keeps its
// direction.
TEST_F(GuiTest, TextAreaSelectionsStayInsideTheText) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int t = n_gui_add_textarea(ctx, win, 0, 0, 100, 20, 0, 0, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, t, "hello");
    // With five bytes of text, the start 10 becomes 5 while the end 2 stays. The ends are not
    // swapped, and the caret goes to the end of the selection, not to its larger offset.
    n_gui_textarea_set_selection(ctx, t, 10, 2);
    N_GUI_TEXTAREA_DATA *td = ta(ctx, t);
    EXPECT_EQ(td->sel_start, 5u);
    EXPECT_EQ(td->sel_end, 2u);
    EXPECT_EQ(td->cursor_pos, 2u);
    EXPECT_EQ(n_gui_textarea_has_selection(ctx, t), 1);
    // Shorter text must not leave old offsets pointing behind it. Only the bound of 2 is checked,
    // so the setter is free to clamp or to reset the selection.
    n_gui_textarea_set_text(ctx, t, "hi");
    EXPECT_LE(td->sel_start, 2u);
    EXPECT_LE(td->sel_end, 2u);
    n_gui_textarea_set_placeholder(ctx, t, "name");
    EXPECT_STREQ(td->placeholder, "name");
    // An empty placeholder is stored as a null pointer, so code that reads the field has to expect
    // null.
    n_gui_textarea_set_placeholder(ctx, t, "");
    EXPECT_EQ(td->placeholder, nullptr);

    LogCapture log;
    n_gui_textarea_set_mask_char(ctx, 999, '*');
    EXPECT_TRUE(log.has("n_gui_textarea_set_mask_char: widget 999 is not a textarea"));
}

// Checks which truncate modes are accepted, then the fit query, which returns whether the label is
// large enough and reports the size its text needs.
TEST_F(GuiTest, LabelTruncateModesAndFit) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int l = n_gui_add_label(ctx, win, "", 0, 0, 100, 20, 0);
    struct TruncCase {
        // Modes 1 and 2 are stored as given. Anything else, above or below, falls back to 0.
        int in, out;
    } modes[] = {{1, 1}, {2, 2}, {7, 0}, {-1, 0}};
    for (const TruncCase &c : modes) {
        n_gui_label_set_truncate(ctx, l, c.in);
        EXPECT_EQ(n_gui_label_get_truncate(ctx, l), c.out) << c.in;
    }

    // Starting from -1 proves that the query writes both sizes. An empty label needs 0 by 0, with
    // no padding added.
    float w = -1, h = -1;
    EXPECT_EQ(n_gui_label_fits(ctx, l, &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    ALLEGRO_FONT *f = ctx->default_font;
    float pad = ctx->style.label_padding;
    float line_h = static_cast<float>(al_get_font_line_height(f));
    // The needed width is the text plus the padding on both sides, while an ordinary label's
    // height has no padding in it.
    float text_w = _text_w(f, "Hello") + 2 * pad;
    struct FitCase {
        const char *name;
        const char *text;
        float w, h;
        int fits;
        // The size reported depends on the text and not on the label: the label that is one pixel
        // too narrow still gets the full text_w back. Half a pixel of shortage is tolerated, a
        // whole one is not.
        float need_w, need_h;
    } fits[] = {
        {"exact", "Hello", text_w, line_h, 1, text_w, line_h},
        {"half a pixel over", "Hello", text_w - 0.5f, line_h, 1, text_w, line_h},
        {"one pixel over", "Hello", text_w - 1, line_h, 0, text_w, line_h},
        {"two lines, the wider counts", "Hi\nHello", text_w, line_h, 0, text_w, 2 * line_h},
    };
    for (const FitCase &c : fits) {
        SCOPED_TRACE(c.name);
        int id = n_gui_add_label(ctx, win, c.text, 0, 0, c.w, c.h, 0);
        EXPECT_EQ(n_gui_label_fits(ctx, id, &w, &h), c.fits);
        EXPECT_FLOAT_EQ(w, c.need_w);
        EXPECT_FLOAT_EQ(h, c.need_h);
    }
    /* a justified label's lines sit between its paddings; with less room
     * its drawing scrolls, so it does not fit */
    for (const FitCase &c : {FitCase{"justified, paddings kept", "Hello", text_w, line_h + 2 * pad, 1, text_w,
                                     line_h + 2 * pad},
                             FitCase{"justified, one padding short", "Hello", text_w, line_h + pad, 0, text_w,
                                     line_h + 2 * pad}}) {
        SCOPED_TRACE(c.name);
        // The justified flag adds both paddings to the height as well, so a label of line_h + pad
        // is one padding short although its width is enough.
        int id = n_gui_add_label(ctx, win, c.text, 0, 0, c.w, c.h, N_GUI_ALIGN_JUSTIFIED);
        EXPECT_EQ(n_gui_label_fits(ctx, id, &w, &h), c.fits);
        EXPECT_FLOAT_EQ(w, c.need_w);
        EXPECT_FLOAT_EQ(h, c.need_h);
    }
}

// Compares a single-line and a multi-line text area holding the same text; in the first, neither
// scroll call may move scroll_y from 0.
TEST_F(GuiTest, TextAreaScrollsOnlyMultiLineEntries) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    std::string text;
    for (int i = 0; i < 40; i++) text += "line " + std::to_string(i) + "\n";
    text += "end";
    int single = n_gui_add_textarea(ctx, win, 0, 0, 200, 100, 0, 0, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, single, text.c_str());
    n_gui_textarea_scroll_to_bottom(ctx, single);
    n_gui_textarea_scroll_to_offset(ctx, single, text.size());
    EXPECT_EQ(ta(ctx, single)->scroll_y, 0);

    int multi = n_gui_add_textarea(ctx, win, 0, 0, 200, 100, 1, 0, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, multi, text.c_str());
    N_GUI_TEXTAREA_DATA *td = ta(ctx, multi);
    float pad = ctx->style.textarea_padding, vis = 100 - 2 * pad;
    float line_h = static_cast<float>(al_get_font_line_height(ctx->default_font));
    // Forty numbered lines and the closing "end" make 41 lines, provided none of them wraps in the
    // 200 pixel width. The furthest scroll is that height less the visible part, cut to a whole
    // number.
    float content = 41 * line_h;
    int max = static_cast<int>(content - vis);
    n_gui_textarea_scroll_to_bottom(ctx, multi);
    EXPECT_EQ(td->scroll_y, max);

    struct Case {
        const char *name;
        size_t offset;
        int expect;
    } cases[] = {
        {"first line: top", 0, 0},
        {"line 20 centred", text.find("line 20"), static_cast<int>(20 * line_h - vis / 2 + line_h / 2)},
        {"past the end: the bottom", text.size() + 100, max},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set beforehand so that the 0 checked below shows the call itself cleared the mark.
        td->scroll_from_wheel = 1;
        n_gui_textarea_scroll_to_offset(ctx, multi, c.offset);
        EXPECT_EQ(td->scroll_y, c.expect);
        EXPECT_EQ(td->scroll_from_wheel, 0);
    }
}

// Drives _suggest_refresh by hand and checks which prefix reaches the provider, when it is left
// alone, and that the context has one open list at a time.
TEST_F(GuiTest, SuggestionsFollowTheWordUnderTheCaret) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int a = n_gui_add_textarea(ctx, win, 0, 0, 200, 20, 0, 0, nullptr, nullptr);
    Provider p;
    // The sink takes the first "red" and refuses the repeat and the empty word, which gives the
    // results 1, 0, 0 and a list of one.
    p.words = {"red", "red", ""};
    n_gui_textarea_set_suggest(ctx, a, provide, " ,", &p);
    N_GUI_TEXTAREA_DATA *td = ta(ctx, a);

    struct Case {
        const char *text;
        // The part between the last delimiter and the caret, which set_text leaves at the end:
        // "red, gre" yields "gre". Right after a delimiter the word is empty, so even a forced
        // refresh closes the list without asking.
        const char *prefix; /* nullptr: the provider is not asked */
    } cases[] = {
        {"red, gre", "gre"},
        {"  re", "re"},
        {"red, ", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        p.prefixes.clear();
        // Prefixes were cleared before this call, so the single entry expected below also shows
        // that setting the text does not ask the provider by itself.
        n_gui_textarea_set_text(ctx, a, c.text);
        _suggest_refresh(ctx, n_gui_get_widget(ctx, a), 1);
        if (c.prefix) {
            ASSERT_EQ(p.prefixes.size(), 1u);
            EXPECT_EQ(p.prefixes[0], c.prefix);
            EXPECT_EQ(p.results, (std::vector<int>{1, 0, 0}));
            EXPECT_EQ(td->suggest_count, 1);
            EXPECT_EQ(n_gui_textarea_suggest_is_open(ctx, a), 1);
        } else {
            EXPECT_TRUE(p.prefixes.empty());
            EXPECT_EQ(n_gui_textarea_suggest_is_open(ctx, a), 0);
        }
    }

    /* An unchanged prefix with the list open asks nobody, unless forced. */
    n_gui_textarea_set_text(ctx, a, "gre");
    // The last case left the list closed, so this unforced refresh has to open it again before the
    // next one can find an unchanged prefix.
    _suggest_refresh(ctx, n_gui_get_widget(ctx, a), 0);
    p.prefixes.clear();
    _suggest_refresh(ctx, n_gui_get_widget(ctx, a), 0);
    EXPECT_TRUE(p.prefixes.empty());
    _suggest_refresh(ctx, n_gui_get_widget(ctx, a), 1);
    EXPECT_EQ(p.prefixes.size(), 1u);
    EXPECT_EQ(ctx->open_suggest_id, a);

    /* A second entry's list closes the first one's. */
    int b = n_gui_add_textarea(ctx, win, 0, 30, 200, 20, 0, 0, nullptr, nullptr);
    // Null is given for the delimiters, yet the two leading blanks of "  bl" still stay out of the
    // prefix.
    n_gui_textarea_set_suggest(ctx, b, provide, nullptr, &p);
    n_gui_textarea_set_text(ctx, b, "  bl");
    _suggest_refresh(ctx, n_gui_get_widget(ctx, b), 0);
    EXPECT_EQ(p.prefixes.back(), "bl");
    EXPECT_EQ(ctx->open_suggest_id, b);
    EXPECT_EQ(n_gui_textarea_suggest_is_open(ctx, a), 0);

    /* The list holds 64. */
    p.words.clear();
    // 65 different words, so no refusal can come from a duplicate: index 63 is the 64th and last
    // one taken, index 64 is refused.
    for (int i = 0; i < 65; i++) p.words.push_back("w" + std::to_string(i));
    _suggest_refresh(ctx, n_gui_get_widget(ctx, b), 1);
    // td still belongs to the first entry, whose list was emptied when the second one opened.
    EXPECT_EQ(td->suggest_count, 0);
    EXPECT_EQ(ta(ctx, b)->suggest_count, 64);
    EXPECT_EQ(p.results[63], 1);
    EXPECT_EQ(p.results[64], 0);

    // Removing the provider also drops the item storage and closes the open list, so the context's
    // id returns to -1. Adding to a null sink is refused with 0.
    n_gui_textarea_set_suggest(ctx, b, nullptr, nullptr, nullptr);
    EXPECT_EQ(ta(ctx, b)->suggest_items, nullptr);
    EXPECT_EQ(ctx->open_suggest_id, -1);
    EXPECT_EQ(n_gui_suggest_add(nullptr, "x"), 0);
}
