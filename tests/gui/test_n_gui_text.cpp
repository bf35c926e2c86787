/* Text measurement: the cache in front of the font metrics (through a
 * counting seam), truncation and shortening on whole UTF-8 characters, word
 * wrapping with justification, and the walks from a point to a byte offset. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.h"

using gui_test::GuiTest;

namespace {

/* Every metrics call the cache lets through, in order. */
std::vector<std::string> g_measured;
/* Fixed-pitch metrics: 10 pixels a byte, so expected widths are plain sums. */
int pitch_width(const ALLEGRO_FONT *, const char *text) {
    // Logs before answering, so the list shows cache misses; a text served from the cache leaves
    // no trace. Widths count bytes, not characters: a 3-byte character is 30 pixels wide.
    g_measured.push_back(text);
    return 10 * static_cast<int>(strlen(text));
}
void pitch_box(const ALLEGRO_FONT *, const char *text, int *x, int *y, int *w, int *h) {
    // Goes into the same list as pitch_width, so count_of adds up width and box measurements of a
    // text.
    g_measured.push_back(text);
    *x = 0, *y = 0, *w = 10 * static_cast<int>(strlen(text)), *h = 16;
}
/* Counts real measurements without changing them. */
int counting_width(const ALLEGRO_FONT *font, const char *text) {
    g_measured.push_back(text);
    return al_get_text_width(font, text);
}

size_t count_of(const std::string &text) {
    size_t n = 0;
    for (const std::string &m : g_measured) n += m == text;
    return n;
}

class TextTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The list is global and would otherwise still hold the calls of the test before.
        g_measured.clear();
        // A width cached by an earlier test would be answered without a measurement and throw off
        // the counts.
        n_gui_clear_text_cache();
    }
    void pitch() { n_gui_set_text_metrics(pitch_width, pitch_box); }
    ALLEGRO_FONT *f = gui_test::font();
};

N_GUI_LABEL_DATA label_of(const char *text) {
    N_GUI_LABEL_DATA lb;
    // Zeroes the fields the tests do not set, so each label starts from the same state whatever
    // was on the stack.
    memset(&lb, 0, sizeof(lb));
    n_gui_utf8_copy(lb.text, sizeof(lb.text), text);
    return lb;
}

}  // namespace

TEST_F(TextTest, ShortTextsAreMeasuredOnceLongOnesEveryTime) {
    n_gui_set_text_metrics(counting_width, nullptr);
    // These lengths sit on either side of the cache limit: 31 bytes are stored, 32 are measured on
    // each call.
    std::string t31(31, 'a'), t32(32, 'b');
    // This call is the single miss for t31; the five in the loop are hits. t32 is first measured
    // in the loop, hence its count of 5.
    float w31 = _text_w(f, t31.c_str());
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(_text_w(f, t31.c_str()), w31);
        _text_w(f, t32.c_str());
    }
    EXPECT_EQ(count_of(t31), 1u);
    EXPECT_EQ(count_of(t32), 5u);
    // The direct library call bypasses the counting seam, so it gives a reference width without
    // touching the counts.
    EXPECT_EQ(w31, static_cast<float>(al_get_text_width(f, t31.c_str())));
    EXPECT_EQ(_text_w(nullptr, "x"), 0);
    EXPECT_EQ(_text_w(f, ""), 0);
    EXPECT_EQ(_text_w(f, nullptr), 0);
}

TEST_F(TextTest, TwoTextsOfOneSlotEvictEachOther) {
    /* Find two texts that the cache puts in the same slot. */
    std::map<N_GUI_MEAS_ENTRY *, std::string> seen;
    std::string a, b;
    // Ends once b is set. The map keeps one text per slot and the cache has a limited number of
    // slots, so two texts must meet sooner or later.
    for (int i = 0; b.empty(); i++) {
        std::string t = "w" + std::to_string(i);
        N_GUI_MEAS_ENTRY *slot = _ngui_meas_slot(f, t.c_str(), t.size());
        auto it = seen.find(slot);
        if (it != seen.end()) a = it->second, b = t;
        seen[slot] = t;
    }
    n_gui_clear_text_cache();
    n_gui_set_text_metrics(counting_width, nullptr);
    // The calls alternate a, b, a, b, and each one finds the other text in the slot. That makes
    // six misses, three for each text; a cache that kept both would show one each.
    for (int i = 0; i < 3; i++) {
        _text_w(f, a.c_str());
        _text_w(f, b.c_str());
    }
    EXPECT_EQ(count_of(a), 3u);
    EXPECT_EQ(count_of(b), 3u);
}

TEST_F(TextTest, FontAndLineHeightArePartOfTheKey) {
    ALLEGRO_FONT *twin = al_load_ttf_font(gui_test::FONT_PATH, 16, 0); /* same line height */
    ASSERT_NE(twin, nullptr);
    n_gui_set_text_metrics(counting_width, nullptr);
    // The twin has the same face and size and differs only as a font object, while the size 20
    // font differs in height too. Either one must miss after f has stored "key".
    for (ALLEGRO_FONT *other : {twin, gui_test::font(20)}) {
        n_gui_clear_text_cache();
        g_measured.clear();
        _text_w(f, "key");
        EXPECT_EQ(_text_w(other, "key"), static_cast<float>(al_get_text_width(other, "key")));
        // One measurement for each font. A key that ignored the font would leave 1 here and hand
        // the second font the width of the first.
        EXPECT_EQ(count_of("key"), 2u);
    }
    // The clear at the start of the second round has already dropped the entries made with this
    // font, so none outlives it.
    al_destroy_font(twin);
}

TEST_F(TextTest, NewDefaultFontMeasuresAgain) {
    n_gui_set_text_metrics(counting_width, nullptr);
    _text_w(f, "Inventory");
    _text_w(f, "Inventory");
    EXPECT_EQ(count_of("Inventory"), 1u);
    // f is the font already being measured with, so the new miss comes from setting the default
    // font at all, not from a different key.
    ASSERT_EQ(n_gui_set_default_font(ctx, f), 1);
    _text_w(f, "Inventory");
    EXPECT_EQ(count_of("Inventory"), 2u);
    n_gui_clear_text_cache();
    _text_w(f, "Inventory");
    EXPECT_EQ(count_of("Inventory"), 3u);
}

TEST_F(TextTest, DimsComeFromTheCacheToo) {
    pitch();
    int x = -1, y = -1, w = -1, h = -1;
    _text_dims(f, "abc", &x, &y, &w, &h);
    // Outputs the caller does not want may be null. This second request is a hit, so the box is
    // measured once for both calls.
    _text_dims(f, "abc", nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(count_of("abc"), 1u);
    N_GUI_TEXT_DIMS d = n_gui_get_text_dims(f, nullptr);
    EXPECT_EQ(d.w + d.h + d.x + d.y, 0);
    EXPECT_EQ(n_gui_get_text_dims(f, "abcd").w, 40);
}

TEST_F(TextTest, TruncationKeepsWholeCharactersAndTheEllipsis) {
    pitch();
    // The ellipsis is 30 pixels here. "abcdefgh" in 60 leaves 30 for text, so three letters stay.
    // With 3-byte characters, 89 leaves 59 and one fits, 90 leaves 60 and two fit. A width below
    // 30 still gives the full ellipsis, even though it overflows.
    struct Case {
        const char *name;
        std::string text;
        float max_w;
        std::string want;
    } cases[] = {
        {"fits", "abcd", 40, "abcd"},
        {"cut at the end", "abcdefgh", 60, "abc..."},
        {"narrower than the ellipsis", "abcdefgh", 20, "..."},
        {"nothing but the ellipsis fits", "abcdefgh", 30, "..."},
        /* 3-byte characters are 30 pixels wide here, the ellipsis takes 30. */
        {"three-byte, room for one", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 89, "\xE2\x82\xAC..."},
        {"three-byte, room for two", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 90, "\xE2\x82\xAC\xE2\x82\xAC..."},
        {"empty", "", 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[N_GUI_TEXT_BUF];
        _truncate_text(f, c.text.c_str(), c.max_w, out);
        EXPECT_EQ(std::string(out), c.want);
    }
    /* Real glyphs: the kept prefix of a line of 3-byte characters is always
     * a whole number of them. */
    n_gui_set_text_metrics(nullptr, nullptr);
    std::string euros;
    for (int i = 0; i < 20; i++) euros += "\xE2\x82\xAC";
    for (float w = 0; w < 200; w += 7) {
        char out[N_GUI_TEXT_BUF];
        _truncate_text(f, euros.c_str(), w, out);
        // Taking off 3 assumes the result ends in the dots, which the comparison two lines down
        // confirms.
        size_t kept = strlen(out) - 3;
        EXPECT_EQ(kept % 3, 0u) << w;
        EXPECT_STREQ(out + kept, "...");
    }
}

TEST_F(TextTest, ShortenTable) {
    pitch();
    // ret is 0 for an exact copy, 1 for a shortened text and -1 for a refused call. The buffer
    // limits the result as the width does: size 8 holds 7 bytes and the terminator, so "abcd...".
    // In mode 2, "aa/b/c/file.txt" is 150 pixels against 145; ".../b/c/file.txt" would take 160,
    // and ".../c/file.txt" at 140 is the first to fit.
    struct Case {
        const char *name;
        const char *text;
        int mode;
        size_t out_size;
        float max_w;
        int ret;
        std::string want;
    } cases[] = {
        {"fits: exact copy", "short", 0, 64, 50, 0, "short"},
        {"fits width, not the buffer", "abcdefghij", 0, 8, 1000, 1, "abcd..."},
        {"out size 4", "short", 0, 4, 50, -1, ""},
        {"null text", nullptr, 0, 64, 50, -1, ""},
        {"mode 0 keeps the start", "abcdefghij", 0, 64, 70, 1, "abcd..."},
        {"mode 1 keeps the end", "abcdefghij", 1, 64, 70, 1, "...ghij"},
        {"mode 1, nothing fits", "abcdefghij", 1, 64, 20, 1, "..."},
        {"mode 2 drops components", "aa/b/c/file.txt", 2, 64, 145, 1, ".../c/file.txt"},
        {"mode 2 backslashes and runs", "a\\\\b//file.txt", 2, 64, 120, 1, ".../file.txt"},
        {"mode 2 then mode 1 on the name", "a/b/c/file.txt", 2, 64, 60, 1, "...txt"},
        {"mode 2 without separators", "filename.txt", 2, 64, 60, 1, "...txt"},
        {"unknown mode cuts the end", "abcdefghij", 9, 64, 70, 1, "abcd..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The filler exposes a call that returns without writing, and the terminator at the end
        // keeps the string comparison inside the buffer even then.
        memset(out, 'X', sizeof(out));
        out[63] = '\0';
        EXPECT_EQ(n_gui_text_shorten(f, c.text, c.mode, out, c.out_size, c.max_w), c.ret);
        EXPECT_EQ(std::string(out), c.want);
    }
    char untouched[4] = {'X', 'X', 'X', '\0'};
    EXPECT_EQ(n_gui_text_shorten(f, "abc", 0, nullptr, 8, 10), -1);
    // With a size of 0 not even a terminator may be written, so the buffer must keep its X's. The
    // null font below does have room and leaves an empty string.
    EXPECT_EQ(n_gui_text_shorten(f, "abc", 0, untouched, 0, 10), -1);
    EXPECT_STREQ(untouched, "XXX");
    EXPECT_EQ(n_gui_text_shorten(nullptr, "abc", 0, untouched, 4, 10), -1);
    EXPECT_STREQ(untouched, "");
}

TEST_F(TextTest, PathModeTriesEachComponentInOrder) {
    pitch();
    char out[64];
    n_gui_text_shorten(f, "a/b/c/file.txt", 2, out, sizeof(out), 60);
    std::vector<std::string> paths;
    // Looks for entries that start with ".../". The candidates for the shortened name, such as
    // "...txt", have no slash there and are left out.
    for (const std::string &m : g_measured)
        if (m.rfind(".../", 0) == 0) paths.push_back(m);
    // These are 160, 140 and 120 pixels wide, all over the limit of 60, so the search has to go
    // through each before it falls back to cutting the name.
    std::vector<std::string> want = {".../b/c/file.txt", ".../c/file.txt", ".../file.txt"};
    EXPECT_EQ(paths, want);
    EXPECT_STREQ(out, "...txt");
}

TEST_F(TextTest, WordsAndLines) {
    pitch();
    // para_end is 1 for a line that closes a paragraph and 0 for one broken by wrapping. "ab cd
    // ef" in 50 pixels: two words and a space take exactly 50 and stay together, a third would
    // need 80. A word wider than the limit is not cut but gets a line to itself.
    struct Case {
        const char *name;
        const char *text;
        float max_w;
        std::vector<std::vector<std::string>> lines; /* words of each line */
        std::vector<int> para_end;
    } cases[] = {
        {"one line", "ab cd", 100, {{"ab", "cd"}}, {1}},
        {"wraps at the space", "ab cd ef", 50, {{"ab", "cd"}, {"ef"}}, {0, 1}},
        {"two line feeds give an empty line", "ab\n\ncd", 100, {{"ab"}, {}, {"cd"}}, {1, 1, 1}},
        {"leading line feed", "\nab", 100, {{}, {"ab"}}, {1, 1}},
        {"one line feed", "ab\r\ncd", 100, {{"ab"}, {"cd"}}, {1, 1}},
        {"tabs are spaces", "ab\tcd", 100, {{"ab", "cd"}}, {1}},
        {"a word wider than the line", "abcdefgh ij", 30, {{"abcdefgh"}, {"ij"}}, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_GUI_WORDS words;
        int n = _split_words(c.text, f, &words);
        N_GUI_LINES lines;
        int nl = _wrap_words(words.width, words.breaks, n, 10, c.max_w, &lines);
        // Must stop the test on a mismatch, since the loop below uses nl to index the expected
        // lines.
        ASSERT_EQ(nl, static_cast<int>(c.lines.size()));
        for (int i = 0; i < nl; i++) {
            int first, end;
            // Gives a range of word indexes with the end excluded; for an empty line both are
            // equal and the inner loop does not run.
            _wrap_line_words(&lines, n, i, &first, &end);
            std::vector<std::string> got;
            // Words are stored as offset and length into the original text, so that text has to
            // outlive them.
            for (int k = first; k < end; k++) got.emplace_back(c.text + words.start[k], static_cast<size_t>(words.len[k]));
            EXPECT_EQ(got, c.lines[i]) << "line " << i;
            EXPECT_EQ(lines.para_end[i], c.para_end[i]) << "line " << i;
        }
    }
    N_GUI_WORDS none;
    EXPECT_EQ(_split_words(" \n ", f, &none), 0);
    EXPECT_EQ(_label_content_height("", f, 100), 0);
}

TEST_F(TextTest, JustifiedGapsSpreadAllButParagraphEndsAndSingleWords) {
    pitch();
    const char *text = "aa bb cc dd\nee\nff gg";
    N_GUI_WORDS words;
    // "aa bb cc" is 80 pixels with plain gaps and fits in 85, while adding "dd" would need 110, so
    // only the first line is broken by wrapping and gets spread.
    int n = _split_words(text, f, &words);
    N_GUI_LINES lines;
    /* Lines: "aa bb cc" | "dd" | "ee" | "ff gg". */
    ASSERT_EQ(_wrap_words(words.width, words.breaks, n, 10, 85, &lines), 4);
    // The three words take 60 pixels, and the remaining 25 are shared by two gaps of 12.5.
    EXPECT_FLOAT_EQ(_justified_gap(&words, &lines, 0, 10, 85), (85 - 60) / 2.0f);
    EXPECT_FLOAT_EQ(_justified_gap(&words, &lines, 1, 10, 85), 10); /* paragraph end */
    EXPECT_FLOAT_EQ(_justified_gap(&words, &lines, 2, 10, 85), 10); /* one word */
    EXPECT_FLOAT_EQ(_justified_gap(&words, &lines, 3, 10, 85), 10); /* last line */
    /* Hit test on the spread line: "cc" starts at 20 + 12.5 + 20 + 12.5 = 65. */
    EXPECT_EQ(_justified_char_at_pos(text, f, 85, 0, 0, 0, 66, 1), 6);
    int lh = al_get_font_line_height(f);
    // x 14 is nearer to 10 than to 20, so one letter into "ff", which starts at byte 15.
    EXPECT_EQ(_justified_char_at_pos(text, f, 85, 0, 0, 0, 14, 3.0f * lh + 1), 16); /* "f|f" */
    // Scrolling by one line height puts the second line at the top. x 999 is past "dd", so the
    // answer is its end, the line feed at byte 11.
    EXPECT_EQ(_justified_char_at_pos(text, f, 85, 0, 0, lh, 999, 1), 11); /* scrolled: "dd" line end */
}

TEST_F(TextTest, ThreeHundredWordsKeepTwoHundredFiftySix) {
    pitch();
    std::string text;
    for (int i = 0; i < 300; i++) text += "w\n\n\n";
    N_GUI_WORDS words;
    // The word list stops at 256; the other 44 words are dropped without an error.
    EXPECT_EQ(_split_words(text.c_str(), f, &words), 256);
    N_GUI_LINES lines;
    EXPECT_EQ(_wrap_words(words.width, words.breaks, words.count, 10, 5, &lines), 256);
    // The entry after the last line holds the word count, so that line's range has an end as well.
    EXPECT_EQ(lines.first[256], 256);
    float lh = static_cast<float>(al_get_font_line_height(f));
    EXPECT_EQ(_label_content_height(text.c_str(), f, 5), 256 * lh);
    EXPECT_EQ(_label_content_height("single", f, 5), lh);
}

TEST_F(TextTest, NearestCharacterBoundary) {
    pitch();
    // Boundaries of "abcd" lie at 0, 10, 20, 30 and 40. x 15 is as far from 10 as from 20 and
    // takes the earlier, 16 takes the later. With 2-byte characters the boundaries are 0, 20 and
    // 40, so x 21 gives byte 2, not the middle of a character. An empty label has no position and
    // gives -1.
    struct Case {
        const char *name;
        const char *text;
        float x;
        int want;
    } cases[] = {
        {"left of the text", "abcd", -5, 0},
        {"tie keeps the earlier", "abcd", 15, 1},
        {"nearer the later", "abcd", 16, 2},
        {"past the end", "abcd", 99, 4},
        {"whole characters", "\xC3\xA9\xC3\xA9", 21, 2}, /* 20 pixels each */
        {"empty label", "", 10, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_GUI_LABEL_DATA lb = label_of(c.text);
        EXPECT_EQ(_label_char_at_x(&lb, f, c.x), c.want);
    }
    /* Lines of a multi-line label: centred block, each line by its alignment. */
    N_GUI_LABEL_DATA lb = label_of("ab\ncdef");
    lb.align = N_GUI_ALIGN_RIGHT;
    // The area below is exactly two line heights tall, so centring the block moves it by nothing
    // and the first line starts at y 0.
    float lh = static_cast<float>(al_get_font_line_height(f));
    /* Area 100 wide from x 0, padding 4: "cdef" ends at 96, starts at 56. */
    EXPECT_EQ(_label_lines_char_at(&lb, f, 0, 0, 100, 2 * lh, 4, 76, lh + 5), 3 + 2);
    EXPECT_EQ(_label_lines_char_at(&lb, f, 0, 0, 100, 2 * lh, 4, 77, 5), 0); /* "ab" from 76 */
    // A point above the block counts as the first line, and one left of its text as the start of
    // that line.
    EXPECT_EQ(_label_lines_char_at(&lb, f, 0, 0, 100, 2 * lh, 4, 0, -50), 0);
}

TEST_F(TextTest, TextAreaLayoutAndPointerPositions) {
    pitch();
    N_GUI_TEXTAREA_DATA td;
    memset(&td, 0, sizeof(td));
    char text[] = "abWWWWWWWWcd\nxy";
    // The record only points at this local array, which is why each text here is a writable array
    // and not a literal.
    td.text = text;
    td.text_len = strlen(text);
    td.multiline = 1;
    float lh = static_cast<float>(al_get_font_line_height(f));
    /* Wrap limit 50 (60 - 2 * 5), 10 pixels a byte: "abWWW", "WWWWW", "cd", "xy". */
    EXPECT_EQ(_textarea_content_height(&td, f, 60, 5), 4 * lh);
    // 21 pixels past the padding is nearest to the second boundary, so byte 2. The same x one line
    // down gives 5 + 2 = 7, because a wrapped line continues the byte count without a line feed in
    // between.
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 5 + 21, 1, 0, 0, 60, 10 * lh, 5, 12), 2u);
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 5 + 21, 5 + lh + 1, 0, 0, 60, 10 * lh, 5, 12), 7u);
    // Right of "cd" the answer is byte 12, the line feed itself. The last line then starts at 13,
    // and a point below it gives the end of the text.
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 5 + 99, 5 + 2 * lh + 1, 0, 0, 60, 10 * lh, 5, 12), 12u);
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 0, 5 + 3 * lh + 1, 0, 0, 60, 10 * lh, 5, 12), 13u);
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 20, 5 + 9 * lh, 0, 0, 60, 10 * lh, 5, 12), td.text_len);

    /* A character wider than the whole limit stays alone on its line. */
    n_gui_set_text_metrics(nullptr, nullptr);
    char wide[] = "iWi";
    td.text = wide;
    td.text_len = 3;
    // One pixel less than "W", so that letter cannot fit on a line of any kind.
    float limit = static_cast<float>(al_get_text_width(f, "W")) - 1;
    EXPECT_EQ(_textarea_content_height(&td, f, limit, 0), 3 * lh);
    _N_GUI_TA_STEP st = _textarea_step(wide, 3, 1, f, 0, limit, 0);
    // At the start of a line the character is accepted although it is too wide. Wrapping there
    // would open another empty line without moving forward in the text.
    EXPECT_EQ(st.wrapped, 0);
    EXPECT_EQ(st.clen, 1);
    EXPECT_STREQ(st.ch, "W");

    /* Single line: masked entries measure the mask and add the scroll. */
    n_gui_set_text_metrics(pitch_width, pitch_box);
    char secret[] = "\xC3\xA9t\xC3\xA9";
    td.text = secret;
    td.text_len = strlen(secret);
    td.multiline = 0;
    td.mask_char = '*';
    td.scroll_x = 20;
    // 11 pixels past the padding plus 20 of scroll is 31, nearest to 30. The expected byte 3 is
    // the boundary after the "t", since the first character takes two bytes.
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 4 + 11, 0, 0, 0, 100, 20, 4, 12), 3u);
    td.text_len = 0;
    EXPECT_EQ(_textarea_pos_from_mouse(&td, f, 50, 50, 0, 0, 100, 20, 4, 12), 0u);
}

TEST_F(TextTest, SyntaxViewMetrics) {
    pitch();
    N_GUI_STYLE style = n_gui_default_style();
    N_GUI_SYNTAXVIEW_DATA sv;
    memset(&sv, 0, sizeof(sv));
    // The lines start at bytes 0, 16, 25 and 27. The third holds only "\r\n", so it is the empty
    // line that ends the headers at index 2.
    char text[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody line";
    sv.text = text;
    sv.len = strlen(text);
    _syntaxview_ensure_width(&sv, f, &style);
    EXPECT_EQ(sv.cached_nb_lines, 4);
    EXPECT_EQ(sv.cached_headers_end, 2);
    // The first line is the widest with 14 bytes, or 140 pixels; its "\r" is not measured. The
    // other 8 are the padding of 4 on both sides.
    EXPECT_EQ(sv.cached_content_w, 140 + 8);
    N_GUI_WIDGET wd;
    memset(&wd, 0, sizeof(wd));
    float row = static_cast<float>(al_get_font_line_height(f)) + 2;
    // Exactly tall enough for four rows and the padding, but too narrow for the 148 pixels of
    // content, which is what brings in the horizontal bar.
    wd.w = 100, wd.h = 8 + 4 * row;
    float cw, pw;
    int hbar, vis;
    _syntaxview_hmetrics(&wd, &sv, f, &style, &cw, &pw, &hbar, &vis);
    /* All four lines fit, but the bar under them hides one: the pane loses
     * the vertical bar's width too. */
    EXPECT_EQ(hbar, 1);
    EXPECT_EQ(pw, 100 - 12);
    EXPECT_EQ(vis, 3);
    // The second row starts at byte 16, and 21 pixels in is two characters further: 18.
    EXPECT_EQ(_syntaxview_offset_from_mouse(&sv, f, 4 + 21, 4 + row + 1, 0, 0, 4), 18u);
    EXPECT_EQ(_syntaxview_offset_from_mouse(&sv, f, 4 + 999, 4 + 1, 0, 0, 4), 14u); /* before "\r" */
    EXPECT_EQ(_syntaxview_offset_from_mouse(&sv, f, 0, 4 + row * 3 + 1, 0, 0, 4), 27u);
    EXPECT_EQ(_syntaxview_offset_from_mouse(&sv, f, 9, 4 + row * 9, 0, 0, 4), sv.len);
}

/* Allegro's TTF glyph cache never returns for a code point above U+10FFFF,
 * so the measurements and draws below run on a thread the test waits for a
 * few seconds; a hang ends the run at once instead of at the suite timeout. */
TEST_F(TextTest, MalformedCharactersMeasureAndDrawAsReplacementKeepingOffsets) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char *name;
        // Some literals in the rows are split before "b" because a hex escape takes in every hex
        // digit that follows, and b is one.
        std::string bad, shown; /* shown: every malformed character as U+FFFD */
        // The two ends differ because the malformed bytes and U+FFFD differ in length: after "a",
        // the four bytes F4 90 80 80 end at 5 while the three of U+FFFD end at 4.
        size_t bad_end, shown_end; /* just past the malformed character in each */
    } cases[] = {
        {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", "a" + fffd + "b", 5, 4},
        {"overlong NUL", "a\xC0\x80" "b", "a" + fffd + "b", 3, 4},
        {"surrogate", "a\xED\xA0\x80" "b", "a" + fffd + "b", 4, 4},
        {"stray continuation", "a\x80" "b", "a" + fffd + "b", 2, 4},
        {"cut at the end", "ab\xE2\x82", "ab" + fffd, 4, 5},
        {"long text", std::string(40, 'x') + "\xF7\xBF\xBF\xBF", std::string(40, 'x') + fffd, 44, 43},
    };
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(64, 32);
    ASSERT_NE(bmp, nullptr);
    // Captures the locals by reference, so they must stay alive as long as the thread runs; the
    // function therefore either joins it or ends the process.
    auto run = [&] {
        al_set_target_bitmap(bmp); /* the target is per thread */
        ALLEGRO_COLOR c = al_map_rgb(255, 255, 255);
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            const char *bad = k.bad.c_str();
            EXPECT_EQ(_text_w(f, bad), _text_w(f, k.shown.c_str()));
            // Different start values, so the comparison fails if neither call writes its output.
            int bw = 0, sw = -1;
            _text_dims(f, bad, nullptr, nullptr, &bw, nullptr);
            _text_dims(f, k.shown.c_str(), nullptr, nullptr, &sw, nullptr);
            EXPECT_EQ(bw, sw);
            /* The pointer maps back to offsets in the original bytes. */
            N_GUI_LABEL_DATA lb = label_of(bad);
            float after = _text_w_n(f, k.shown.c_str(), k.shown_end);
            EXPECT_EQ(_text_w_n(f, bad, k.bad_end), after);
            // The widths were those of the replacement character, yet the offset found must count
            // the original bytes, or a selection would land in the wrong place.
            EXPECT_EQ(_label_char_at_x(&lb, f, after), static_cast<int>(k.bad_end));
            EXPECT_EQ(_label_char_at_x(&lb, f, 1e6f), static_cast<int>(k.bad.size()));
            char out[N_GUI_TEXT_BUF];
            _truncate_text(f, bad, 1e6f, out);
            EXPECT_EQ(std::string(out), k.bad); /* what is kept stays the caller's bytes */
            EXPECT_EQ(n_gui_text_shorten(f, bad, N_GUI_TRUNC_START, out, sizeof(out), 20), 1);
            // Nothing is checked about these two draws beyond the fact that they return.
            _draw_text_truncated(f, bad, c, 0, 0, 30);
            _draw_label_overflow(f, N_GUI_TRUNC_START, bad, c, 0, 0, 30);
            EXPECT_GT(_label_content_height(bad, f, 30), 0.0f);
        }
        // Releases the bitmap from this thread before the main thread destroys it.
        al_set_target_bitmap(nullptr);
    };
    // A future from std::async would wait for the thread in its destructor; one from a packaged
    // task does not, so the wait below can really time out.
    std::packaged_task<void()> task(run);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "text measurement did not return";
        // _exit does not flush the stdio buffers, so without this the failure message could be
        // lost.
        fflush(nullptr);
        _exit(1); /* the stuck thread cannot be joined */
    }
    worker.join();
    al_destroy_bitmap(bmp);
}
