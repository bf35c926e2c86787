/* Markdown layout and drawing: offsets of every laid-out atom against the
 * plain text (through the atom hook), selection pixels on a memory bitmap,
 * layout numbers under fixed-pitch metrics, the one-line form and the
 * default style. Headless: memory bitmaps and DejaVu fonts, no display. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/gui/n_gui_md_private.h"
#include "gui_fixture.h"
#include "vaskoro/n_gui_md.h"

namespace {

constexpr const char *DIR = "/usr/share/fonts/truetype/dejavu/";
// One-letter names for the parse flags, so that the case tables below can combine them in a narrow
// column.
constexpr unsigned H = N_MARKDOWN_F_HEADINGS, T = N_MARKDOWN_F_TABLES, S = N_MARKDOWN_F_STRIKE,
                   I = N_MARKDOWN_F_INDENT, R = N_MARKDOWN_F_RULES, M = N_MARKDOWN_F_IMAGES;

// This uses EXPECT because gtest's ASSERT macros need a function returning void. A missing face
// therefore comes back as null, and SetUp stops the test if it is the regular one.
ALLEGRO_FONT *load(const char *name, int size) {
    gui_test::start_allegro();
    ALLEGRO_FONT *f = al_load_ttf_font((std::string(DIR) + name).c_str(), size, 0);
    EXPECT_NE(f, nullptr) << name;
    return f;
}

/* The DejaVu faces, loaded once for the process. */
const N_GUI_MD_FONTS &all_fonts() {
    // The faces are shared by all tests here and never destroyed. A test that wants a face missing
    // sets it to null in its own copy of the struct, not in this one.
    static N_GUI_MD_FONTS f = [] {
        N_GUI_MD_FONTS r{};
        r.regular = load("DejaVuSans.ttf", 16);
        r.bold = load("DejaVuSans-Bold.ttf", 16);
        r.italic = load("DejaVuSans-Oblique.ttf", 16);
        r.bolditalic = load("DejaVuSans-BoldOblique.ttf", 16);
        r.mono = load("DejaVuSansMono.ttf", 15);
        r.h1 = load("DejaVuSans-Bold.ttf", 26);
        r.h2 = load("DejaVuSans-Bold.ttf", 22);
        r.h3 = load("DejaVuSans-Bold.ttf", 19);
        return r;
    }();
    return f;
}

// One laid-out atom: poff and plen locate it in the plain text, and x, y, w and lh give its box.
// The bytes are copied, so a recorded atom stays readable after the layout call has returned.
struct Atom {
    size_t poff, plen;
    std::string bytes;
    float x, y, w, lh;
    const ALLEGRO_FONT *font;
};

// The atom hook. The user pointer is the fixture's vector, and each call appends to it, so a test
// that wants the atoms of one pass clears the vector first.
void record(const md_atom *a, float x, float y, float lh, void *user) {
    static_cast<std::vector<Atom> *>(user)->push_back(
        {a->poff, a->plen, std::string(a->bytes, a->nbytes), x, y, a->w, lh, a->font});
}

/* Fixed-pitch metrics: 10 pixels a byte, so layout numbers are exact. */
int pitch_width(const ALLEGRO_FONT *, const char *text) { return 10 * static_cast<int>(strlen(text)); }
// Only widths and boxes are replaced. Line heights still come from the real fonts, which is why
// tests under these metrics compare heights with lh and not with 16.
void pitch_box(const ALLEGRO_FONT *, const char *text, int *x, int *y, int *w, int *h) {
    *x = 0, *y = 0, *w = 10 * static_cast<int>(strlen(text)), *h = 16;
}

class MdTest : public ::testing::Test {
  protected:
    // The font check comes before the line height is read, since Allegro cannot measure a null
    // font. The hook is installed last and records from then on, including during drawing.
    void SetUp() override {
        fonts = all_fonts();
        ASSERT_NE(fonts.regular, nullptr) << "DejaVu fonts (fonts-dejavu-core, fonts-dejavu-extra) are needed";
        lh = static_cast<float>(al_get_font_line_height(fonts.regular));
        n_gui_md_style_default(&style, al_map_rgb_f(1, 1, 1), al_map_rgb_f(0, 0, 0), lh);
        n_gui_md_set_atom_hook(record, &atoms);
    }
    // The hook and the metrics are global to the GUI library, so they would outlast the test. A
    // hook left in place would append to the vector of a destroyed fixture. The bitmap is
    // destroyed only if the test has not already done so and set bmp to null.
    void TearDown() override {
        n_gui_md_set_atom_hook(nullptr, nullptr);
        n_gui_set_text_metrics(nullptr, nullptr);
        n_gui_clear_text_cache();
        if (bmp) al_destroy_bitmap(bmp);
    }
    // The cache is emptied first, so that text measured with the real fonts is not answered from
    // it once the metrics change.
    void pitch() {
        n_gui_clear_text_cache();
        n_gui_set_text_metrics(pitch_width, pitch_box);
    }
    /* Atoms laid out by one position query (any pass but the height). */
    std::vector<Atom> layout(const char *text, float width, float x = 0, float y = 0) {
        // The offset returned by the query is thrown away, since only the atoms recorded on the
        // way matter. They are returned as a copy, so later queries, which append to the member
        // again, leave the caller's list alone.
        atoms.clear();
        n_gui_md_offset_at(&fonts, &style, x, y, width, text, 0, 0);
        return atoms;
    }
    /* A cleared memory bitmap as the drawing target. */
    void target(int w, int h) {
        // The flag has to be set before the bitmap is created, and a memory bitmap needs no
        // display. The old bmp is overwritten, not destroyed, so a test that calls this in a loop
        // must destroy the bitmap and set bmp to null each round.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(w, h);
        ASSERT_NE(bmp, nullptr);
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    /* Every colour transparent: only what a test asks for shows. */
    void invisible() {
        // With Allegro's default blender a colour that is zero in all four channels leaves the
        // target as it was.
        ALLEGRO_COLOR none = al_map_rgba(0, 0, 0, 0);
        style.text = style.heading = style.link = style.code = style.code_bg = style.quote = style.rule = none;
    }
    N_GUI_MD_FONTS fonts{};
    N_GUI_MD_STYLE style{};
    float lh = 0;
    std::vector<Atom> atoms;
    ALLEGRO_BITMAP *bmp = nullptr;
};

// The expected text comes from the parser's own plain rendition with the same flags. It is a heap
// buffer, copied by its reported length and then freed.
std::string plain_of(const char *text, unsigned flags) {
    size_t len = 0;
    char *p = n_markdown_to_plain(text, strlen(text), flags, &len);
    std::string s(p, len);
    free(p);
    return s;
}

struct Doc {
    const char *text;
    unsigned flags;
};

// No expected values are stored here: the tests derive them from the plain text or from the
// recorded atoms. A new entry needs only its text and flags, but it must fit a bitmap 900 pixels
// high when laid out 400 wide.
const Doc CORPUS[] = {
    {"a\r\nb\rc", 0},
    {"### T #\n#######T\n\n- - -", H | R},
    {"|a|b|\n|:-|:-:|-:|\n|x|y|z|\n| ![pic](http://i/p.png) | **wide cell text here** |", T | M},
    {"3. x\n4. y\n3) no list", I},
    {"- top\n  - nested *one*\n    - deeper `code`\n- back\n\n  para at depth\n\nfinal", I},
    {"7. seven\n8. eight\n   1. inner\n\n> quoted\n> lines _it_\n\n```\ncode\n  kept\n```", I},
    {"hard\nand soft\nbreaks with ~~[a struck link](http://x/s)~~ and ![](http://i)", S | M},
    {"snake_case_word **bold *both*** `c` [x](ftp:a) plain \xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 0},
    {"# Title\n\nWords that wrap across several lines when the box is narrow enough to force it.", H},
};

TEST_F(MdTest, AtomsMatchThePlainText) {
    for (int hard = 0; hard <= 1; hard++) {
        style.hard_breaks = hard;
        for (const Doc &d : CORPUS) {
            style.parse_flags = d.flags;
            std::string plain = plain_of(d.text, d.flags);
            // The wide box leaves short lines whole, and the narrow one forces wrapping, where an
            // offset could slip at a line break.
            for (float width : {600.0f, 90.0f}) {
                for (const Atom &a : layout(d.text, width)) {
                    // Atoms without plain bytes are generated text, such as list markers, and have
                    // nothing to be compared with here. GeneratedTextHasNoPlainBytes covers them.
                    if (a.plen == 0) continue;
                    ASSERT_LE(a.poff + a.plen, plain.size()) << d.text;
                    EXPECT_EQ(plain.substr(a.poff, a.plen), a.bytes) << d.text << " at " << a.poff;
                }
            }
        }
    }
}

TEST_F(MdTest, MalformedUtf8IsShownAsReplacementCharacters) {
    /* a code point above U+10FFFF, a cut two-byte character, an overlong NUL */
    const char *text = "a\xF4\x90\x80\x80" "b\xC0\x80" "c\xC3";
    // The literal above is split before b and c because both are hex digits and would otherwise be
    // read as part of the preceding escape.
    style.parse_flags = 0;
    // Each bad sequence is shown as the three bytes of U+FFFD, but plen counts the source bytes it
    // stands for: 4, 2 and 1. The offsets therefore run 0, 1, 5, 6, 8, 9 and still match the ten
    // input bytes.
    struct Want {
        const char *bytes;
        size_t poff, plen;
    } want[] = {{"a", 0, 1}, {"\xEF\xBF\xBD", 1, 4}, {"b", 5, 1}, {"\xEF\xBF\xBD", 6, 2},
                {"c", 8, 1}, {"\xEF\xBF\xBD", 9, 1}};
    std::vector<Atom> got = layout(text, 600);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
        EXPECT_EQ(got[i].poff, want[i].poff) << i;
        EXPECT_EQ(got[i].plen, want[i].plen) << i;
    }
    // The same bytes also go through both drawing paths. The block form must come out as one line
    // high, and the one-line form must have some width.
    target(200, 40);
    EXPECT_EQ(n_gui_md_draw(&fonts, &style, 0, 0, 200, text), lh);
    EXPECT_GT(n_gui_md_draw_line(&fonts, &style, 0, 0, 0, text), 0.0f);
}

TEST_F(MdTest, GeneratedTextHasNoPlainBytes) {
    struct Case {
        const char *text;
        unsigned flags;
        const char *generated;
    } cases[] = {
        {"- a\n- b", 0, "-  -  "},
        {"7. a\n8. b", I, "7. 8. "},
        {"![alt](http://i) ![](http://j)", M, "[image: ][image]"},
    };
    for (const Case &c : cases) {
        style.parse_flags = c.flags;
        std::string gen;
        for (const Atom &a : layout(c.text, 600))
            if (a.plen == 0) gen += a.bytes;
        EXPECT_EQ(gen, c.generated) << c.text;
    }
}

TEST_F(MdTest, ListItemTextStartsAfterThePlainMarker) {
    style.parse_flags = I;
    /* plain: "- ab\n  - cd": 'a' at 2, 'c' at 5 + 4 */
    std::vector<Atom> got = layout("- ab\n  - cd", 600);
    // Neither expected offset is 0, so a letter that was never laid out fails the test as well.
    // The marker's own plain bytes, 0 and 1 for the first item, are skipped because the marker
    // drawn is generated text.
    size_t a = 0, c = 0;
    for (const Atom &at : got) {
        if (at.bytes == "a") a = at.poff;
        if (at.bytes == "c") c = at.poff;
    }
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(c, 9u);
}

TEST_F(MdTest, OffsetAtTheLeftEdgeOfEachAtomIsItsOffset) {
    for (const Doc &d : CORPUS) {
        style.parse_flags = d.flags;
        std::vector<Atom> got = layout(d.text, 400, 10, 20);
        // The queries in this loop make the hook append to the member vector, so the loop runs
        // over the copy in got.
        for (const Atom &a : got) {
            // An atom without width shares its left edge with whatever follows, so a point there
            // could not tell the two apart. Generated atoms with a width do take part, and a point
            // on one gives the offset it carries.
            if (a.w <= 0) continue;
            EXPECT_EQ(n_gui_md_offset_at(&fonts, &style, 10, 20, 400, d.text, a.x, a.y + a.lh / 2), a.poff)
                << d.text << " atom '" << a.bytes << "'";
        }
    }
}

TEST_F(MdTest, SelectionHighlightsExactlyTheAtomsInRange) {
    invisible();
    const ALLEGRO_COLOR red = al_map_rgb(255, 0, 0);
    for (const Doc &d : CORPUS) {
        style.parse_flags = d.flags;
        size_t len = plain_of(d.text, d.flags).size();
        // One range runs forwards, one backwards and one covers a single byte. For a plain length
        // of 12 they light [0, 6), [4, 12) and [3, 4), since the order of the two ends must not
        // matter.
        for (auto [a, b] : {std::pair<size_t, size_t>{0, len / 2}, {len, len / 3}, {3, 4}}) {
            target(420, 900);
            atoms.clear();
            n_gui_md_draw_ex(&fonts, &style, 10, 10, 400, d.text, a, b, red);
            size_t lo = a < b ? a : b, hi = a < b ? b : a;
            // Drawing feeds the hook too, so these are the boxes of the very pass that painted the
            // bitmap. The pixel in the middle of each is sampled. Atoms narrower than 3 pixels are
            // skipped, as the sample could land on a neighbour. All other colours are transparent,
            // so red can only be the highlight.
            for (const Atom &at : atoms) {
                if (at.w < 3) continue;
                ALLEGRO_COLOR px = al_get_pixel(bmp, static_cast<int>(at.x + at.w / 2),
                                                static_cast<int>(at.y + at.lh / 2));
                bool lit = px.r > 0.5f;
                EXPECT_EQ(lit, at.poff >= lo && at.poff < hi)
                    << d.text << " atom '" << at.bytes << "' at " << at.poff << " range " << a << "," << b;
            }
            // Setting bmp to null keeps TearDown from destroying the same bitmap again if the test
            // stops between rounds.
            al_destroy_bitmap(bmp);
            bmp = nullptr;
        }
    }
}

TEST_F(MdTest, BlockDecorationsAreDrawn) {
    invisible();
    style.code_bg = al_map_rgb(255, 0, 0);
    style.quote = al_map_rgb(0, 255, 0);
    style.rule = al_map_rgb(0, 0, 255);
    style.parse_flags = H | R | S;
    const float x = 10, y = 20;
    auto line_h = [](const ALLEGRO_FONT *f) { return static_cast<float>(al_get_font_line_height(f)); };
    float strike_y = y + 0.66f * static_cast<float>(al_get_font_ascent(fonts.regular));
    // The middle of the space in "a b", where no glyph leaves ink, so a lit pixel there can only
    // be the strike line.
    float space_x = x + static_cast<float>(al_get_text_width(fonts.regular, "a")) +
                    static_cast<float>(al_get_text_width(fonts.regular, " ")) / 2;
    struct Case {
        const char *text;
        float px, py;
        int channel;  // 0 red, 1 green, 2 blue
        bool white_text;
    } cases[] = {
        {"```\nx\n```", x + 1, y + 1, 0, false},                      // code background
        {"> q", x + 1, y + 1, 1, false},                               // quote bar
        {"***", x + 30, y + lh / 2, 2, false},                         // rule
        {"# T", x + 30, y + line_h(fonts.h1) + 1, 2, false},           // line under a level-1 heading
        {"~~a b~~", space_x, strike_y, 0, true},                       // strike across the space
    };
    for (const Case &c : cases) {
        // The strike is drawn in the text colour, so that case needs white text. In the others the
        // text stays transparent, because white ink lights every channel and could pass for the
        // decoration.
        style.text = c.white_text ? al_map_rgb(255, 255, 255) : al_map_rgba(0, 0, 0, 0);
        target(300, 100);
        n_gui_md_draw(&fonts, &style, x, y, 280, c.text);
        bool lit = false;
        // One row above and one below are accepted too, because the expected positions are
        // fractions and a thin line may be rounded to the next row.
        for (int dy = -1; dy <= 1; dy++) {
            ALLEGRO_COLOR px = al_get_pixel(bmp, static_cast<int>(c.px), static_cast<int>(c.py) + dy);
            float ch[3] = {px.r, px.g, px.b};
            lit = lit || ch[c.channel] > 0.5f;
        }
        EXPECT_TRUE(lit) << c.text;
        al_destroy_bitmap(bmp);
        bmp = nullptr;
    }
}

TEST_F(MdTest, LayoutNumbers) {
    pitch();
    style.indent = 30;
    style.parse_flags = I;
    // Empty, null and blank-only texts have no blocks and so no height, not even that of one line.
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 100, ""), 0.0f);
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 100, nullptr), 0.0f);
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 100, "\n  \n"), 0.0f);

    /* depth 3: the depth offset is capped at half the width */
    std::vector<Atom> got = layout("- a\n  - b\n    - c\n      - d", 100, 7, 0);
    // Depth 3 at 30 pixels a level would be 90, but half of the width of 100 caps it at 50. The
    // expected 80 is that 50 plus one more indent of 30, and the 7 is the x the layout started
    // from.
    float last_dash = -1;
    for (const Atom &a : got)
        if (a.bytes == "-") last_dash = a.x;
    EXPECT_FLOAT_EQ(last_dash, 7 + 80);

    style.cell_pad = 0;
    style.col_min = 40;
    style.parse_flags = T;
    // At 10 pixels a letter the columns want 150, 90 and 60, together 300 in a box of 200. Scaled
    // by 2/3 they become 100, 60 and 40, and the last just meets col_min. They start at 0, 100 and
    // 160.
    std::string scaled = "|" + std::string(15, 'x') + "|" + std::string(9, 'y') + "|" + std::string(6, 'z') + "|\n|-|-|-|";
    std::vector<Atom> cells = layout(scaled.c_str(), 200);
    // The x of the first atom with these bytes. Each column has its own letter and there is no
    // cell padding, so this is the column's left edge. The -1 for a missing letter matches none of
    // the expected positions.
    auto first_x = [&](const std::vector<Atom> &v, const char *ch) {
        for (const Atom &a : v)
            if (a.bytes == ch) return a.x;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ(first_x(cells, "x"), 0);
    EXPECT_FLOAT_EQ(first_x(cells, "y"), 100);
    EXPECT_FLOAT_EQ(first_x(cells, "z"), 160);
    // Here the columns want 240, 30 and 30. Scaling by 2/3 would leave 20 for the narrow ones,
    // below col_min, so all three get an equal third: starts at 66.67 and 133.33.
    std::string equal = "|" + std::string(24, 'x') + "|" + std::string(3, 'y') + "|" + std::string(3, 'z') + "|\n|-|-|-|";
    cells = layout(equal.c_str(), 200);
    EXPECT_NEAR(first_x(cells, "y"), 200.0f / 3, 0.01);
    EXPECT_NEAR(first_x(cells, "z"), 400.0f / 3, 0.01);
}

TEST_F(MdTest, PositionQueries) {
    pitch();
    style.parse_flags = 0;
    const char *text = "aa bb";  // two lines at width 25: "aa" and "bb"
    // "aa" takes 20 pixels, and a third byte would make 30, over the width of 25. This must hold
    // first, since the cases below depend on the wrap.
    ASSERT_EQ(n_gui_md_height(&fonts, &style, 25, text), 2 * lh);
    // The offsets are a 0, a 1, space 2, b 3, b 4 and the end 5. The space at the wrap belongs to
    // neither visible line, so the first line ends at 2 and the second begins at 3. The atom at
    // offset 1 spans 10 to 20 with its middle at 15, so a point at 14 still falls before it.
    struct Case {
        float px, py;
        size_t expected;
    } cases[] = {
        {0, lh, 3},           // on the boundary: the lower line
        {-5, lh / 2, 0},      // left of the first line
        {500, lh / 2, 2},     // right of it: the offset after the line
        {14, lh / 2, 1},      // the middle of the second atom is right of 14
        {500, 1.5f * lh, 5},  // right of the last line
        {5, -1, 0},           // above the text
        {5, 10 * lh, 5},      // below it
    };
    for (const Case &c : cases)
        EXPECT_EQ(n_gui_md_offset_at(&fonts, &style, 0, 0, 25, text, c.px, c.py), c.expected)
            << c.px << "," << c.py;
}

TEST_F(MdTest, HeightsOfBlocks) {
    pitch();
    style.parse_flags = H | R;
    style.hard_breaks = 0;
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "a\nb"), lh);
    std::vector<Atom> got = layout("a\nb", 600);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].y, got[2].y);
    EXPECT_EQ(got[1].bytes, "\n");  // a newline laid out as a space
    style.hard_breaks = 1;
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "a\nb"), 2 * lh);
    // A newline at the end opens no second line, even with hard breaks.
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "a\n"), lh);

    auto line_of = [](const ALLEGRO_FONT *f) { return static_cast<float>(al_get_font_line_height(f)); };
    // Levels 1 and 2 take 3 pixels more than their font's line, which makes room for the rule
    // beneath. Level 4 uses the third heading font and has no such extra.
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "# T"), line_of(fonts.h1) + 3);
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "## T"), line_of(fonts.h2) + 3);
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "#### T"), line_of(fonts.h3));
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "***"), lh);
    // The gap counts once between two blocks, not after the last one.
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "a\n\nb"), 2 * lh + style.block_gap);
    // The fences take no line of their own. Two lines in the fixed-width font remain, with
    // cell_pad above and below.
    EXPECT_EQ(n_gui_md_height(&fonts, &style, 600, "```\nx\ny\n```"),
              2 * line_of(fonts.mono) + 2 * style.cell_pad);
}

TEST_F(MdTest, LinkAt) {
    style.parse_flags = 0;
    const char *text = "see [here](http://example.com/long/path) now";
    std::vector<Atom> got = layout(text, 600, 5, 5);
    // This points into got, which is a copy, so the queries below can append to the fixture's
    // vector without moving the atom.
    const Atom *h = nullptr;
    for (const Atom &a : got)
        if (a.bytes == "h") h = &a;
    ASSERT_NE(h, nullptr);
    char url[64];
    EXPECT_EQ(n_gui_md_link_at(&fonts, &style, 5, 5, 600, text, h->x + 1, h->y + 1, url, sizeof(url)), 1);
    EXPECT_STREQ(url, "http://example.com/long/path");
    char small[8];
    EXPECT_EQ(n_gui_md_link_at(&fonts, &style, 5, 5, 600, text, h->x + 1, h->y + 1, small, sizeof(small)), 1);
    EXPECT_STREQ(small, "http://");
    // x = 6 is one pixel into "see", which is no link. The buffer still holds the address from
    // before, so the empty string proves that a miss clears it.
    EXPECT_EQ(n_gui_md_link_at(&fonts, &style, 5, 5, 600, text, 6, h->y + 1, url, sizeof(url)), 0);
    EXPECT_STREQ(url, "");
    EXPECT_EQ(n_gui_md_link_at(&fonts, &style, 5, 5, 600, text, h->x + 1, h->y + 1, nullptr, 0), 1);
}

TEST_F(MdTest, NoRegularFontGivesZeroEverywhere) {
    // The other faces stay set, which shows that none of them stands in for a missing regular
    // font.
    N_GUI_MD_FONTS none = fonts;
    none.regular = nullptr;
    target(50, 50);
    char url[8] = "x";
    EXPECT_EQ(n_gui_md_height(&none, &style, 100, "a"), 0.0f);
    EXPECT_EQ(n_gui_md_draw(&none, &style, 0, 0, 100, "a"), 0.0f);
    EXPECT_EQ(n_gui_md_draw_ex(&none, &style, 0, 0, 100, "a", 0, 1, style.text), 0.0f);
    EXPECT_EQ(n_gui_md_link_at(&none, &style, 0, 0, 100, "[a](http://x)", 1, 1, url, sizeof(url)), 0);
    EXPECT_EQ(n_gui_md_offset_at(&none, &style, 0, 0, 100, "abc", 50, 5), 0u);
    EXPECT_EQ(n_gui_md_draw_line(&none, &style, 0, 0, 100, "a"), 0.0f);
    EXPECT_EQ(n_gui_md_line_width(&none, &style, "a"), 0.0f);
    EXPECT_EQ(n_gui_md_height(nullptr, &style, 100, "a"), 0.0f);
    EXPECT_EQ(n_gui_md_height(&fonts, nullptr, 100, "a"), 0.0f);
}

TEST_F(MdTest, FontChoiceFallsBackToRegular) {
    style.parse_flags = H;
    // Three asterisks on both sides give plain bold. The bold italic face is reached only by
    // nesting two kinds of marker, as in "*__y__*".
    struct Case {
        const char *text;
        const char *ch;
        ALLEGRO_FONT *full;
    } cases[] = {
        {"**b**", "b", fonts.bold},     {"*i*", "i", fonts.italic},   {"***x***", "x", fonts.bold},
        {"*__y__*", "y", fonts.bolditalic}, {"`m`", "m", fonts.mono}, {"### h", "h", fonts.h3},
        {"## h", "h", fonts.h2},        {"# h", "h", fonts.h1},
    };
    N_GUI_MD_FONTS only = {};
    only.regular = fonts.regular;
    for (const Case &c : cases) {
        // Each text is laid out twice: with all faces, where its own face is expected, and with
        // the regular face alone, where every case must fall back to it.
        for (const N_GUI_MD_FONTS *f : {static_cast<const N_GUI_MD_FONTS *>(&fonts), static_cast<const N_GUI_MD_FONTS *>(&only)}) {
            atoms.clear();
            n_gui_md_offset_at(f, &style, 0, 0, 600, c.text, 0, 0);
            const ALLEGRO_FONT *seen = nullptr;
            for (const Atom &a : atoms)
                if (a.bytes == c.ch) seen = a.font;
            EXPECT_EQ(seen, f == &fonts ? c.full : fonts.regular) << c.text;
        }
    }
    /* a missing third heading face falls back to bold */
    N_GUI_MD_FONTS no_h3 = fonts;
    no_h3.h3 = nullptr;
    atoms.clear();
    n_gui_md_offset_at(&no_h3, &style, 0, 0, 600, "### h", 0, 0);
    ASSERT_FALSE(atoms.empty());
    EXPECT_EQ(atoms[0].font, fonts.bold);
}

TEST_F(MdTest, OneLineJoinsBlocksAndSkipsRules) {
    pitch();
    style.parse_flags = T | R | H;
    // Only widths are compared, 10 pixels for each byte of flat, so "a b c x | y" must measure
    // 110. Blocks are joined by one space and table cells by " | ", while the list markers and the
    // rule add nothing.
    struct Case {
        const char *text;
        const char *flat;
    } cases[] = {
        {"a\n\n- b\n- c\n\n---\n\n|x|y|\n|-|-|", "a b c x | y"},
        {"# T\n\n> q\n\n```\nl1\nl2\n```", "T q l1 l2"},
        {"3. x\n4. y", "x y"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(n_gui_md_line_width(&fonts, &style, c.text), 10.0f * strlen(c.flat)) << c.text;
}

/* Expected width of a cut line, from the font's own single code points. */
float cut_width(const ALLEGRO_FONT *f, const std::vector<std::string> &cps, float max_w, const char *ell) {
    // Room for the ellipsis is kept at each step: code points are added while they and the
    // ellipsis still fit, then trailing spaces are taken off again. This holds only when max_w has
    // room for the ellipsis itself, since with less the drawing returns 0.
    float ew = static_cast<float>(al_get_text_width(f, ell)), w = 0;
    size_t k = 0;
    while (k < cps.size() && w + al_get_text_width(f, cps[k].c_str()) + ew <= max_w)
        w += static_cast<float>(al_get_text_width(f, cps[k++].c_str()));
    while (k > 0 && cps[k - 1] == " ") w -= static_cast<float>(al_get_text_width(f, cps[--k].c_str()));
    return w + ew;
}

TEST_F(MdTest, OneLineCutsWithAnEllipsis) {
    style.parse_flags = 0;
    target(400, 40);
    std::vector<std::string> cps = {"a", "b", " ", " ", "c", "d", "e", "f", "g"};
    const char *text = "ab  cdefg";
    float full = n_gui_md_line_width(&fonts, &style, text);
    float ab = static_cast<float>(al_get_text_width(fonts.regular, "a") + al_get_text_width(fonts.regular, "b"));
    float ell = static_cast<float>(al_get_text_width(fonts.regular, "\xE2\x80\xA6"));
    /* room for "ab  " and the ellipsis but not "c": the spaces go */
    float max_w = ab + 2 * al_get_text_width(fonts.regular, " ") + ell + 1;
    EXPECT_FLOAT_EQ(n_gui_md_draw_line(&fonts, &style, 0, 0, max_w, text), ab + ell);
    // A text that fits is not cut, and a max_w of 0 means no limit, so both give the full width.
    EXPECT_FLOAT_EQ(n_gui_md_draw_line(&fonts, &style, 0, 0, full + 1, text), full);
    EXPECT_FLOAT_EQ(n_gui_md_draw_line(&fonts, &style, 0, 0, 0, text), full);

    /* narrower than the ellipsis: nothing drawn */
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    EXPECT_EQ(n_gui_md_draw_line(&fonts, &style, 0, 0, ell - 1, text), 0.0f);
    for (int px = 0; px < 40; px++)
        for (int py = 0; py < 30; py++) ASSERT_EQ(al_get_pixel(bmp, px, py).a, 0.0f);

    /* the built-in font has no U+2026: three dots */
    ALLEGRO_FONT *builtin = al_create_builtin_font();
    ASSERT_NE(builtin, nullptr);
    // Called with no room, this returns the number of ranges. Each range is a first and a last
    // code point, both included, which is why the vector holds 2 * n values.
    int n = al_get_font_ranges(builtin, 0, nullptr);
    std::vector<int> ranges(2 * static_cast<size_t>(n));
    al_get_font_ranges(builtin, n, ranges.data());
    for (int i = 0; i < n; i++) ASSERT_FALSE(0x2026 >= ranges[2 * i] && 0x2026 <= ranges[2 * i + 1]);
    N_GUI_MD_FONTS bf{};
    bf.regular = builtin;
    EXPECT_FLOAT_EQ(n_gui_md_draw_line(&bf, &style, 0, 0, 50, text), cut_width(builtin, cps, 50, "..."));
    EXPECT_FLOAT_EQ(n_gui_md_draw_line(&fonts, &style, 0, 0, 50, text), cut_width(fonts.regular, cps, 50, "\xE2\x80\xA6"));
    al_destroy_font(builtin);
    // Entries measured with the destroyed font must not outlive it, as a later font could be given
    // the same address.
    n_gui_clear_text_cache();
}

/* Lowest lit row in the columns [x0, x1). */
int ink_bottom(ALLEGRO_BITMAP *b, int x0, int x1) {
    // Stays -1 if no pixel is lit, which the caller's check for a value above 0 catches.
    int bottom = -1;
    for (int y = 0; y < al_get_bitmap_height(b); y++)
        for (int x = x0; x < x1; x++)
            if (al_get_pixel(b, x, y).a > 0.5f) bottom = y;
    return bottom;
}

TEST_F(MdTest, OneLineFontsShareTheBaseline) {
    N_GUI_MD_FONTS mixed{};
    mixed.regular = fonts.regular;
    // This face belongs to the test alone, unlike those of all_fonts, so it is destroyed at the
    // end. At twice the size a line aligned by its top would put the two letters at clearly
    // different heights.
    mixed.mono = load("DejaVuSansMono.ttf", 30);
    style.parse_flags = 0;
    target(200, 60);
    n_gui_md_draw_line(&mixed, &style, 0, 5, 0, "x`x`");
    // The letter x has no descender, so its lowest lit row marks the baseline. The regular x fills
    // the columns from 0 to wx and the fixed-width one starts there. One row of difference is
    // allowed for rounding.
    int wx = al_get_text_width(fonts.regular, "x");
    int regular_bottom = ink_bottom(bmp, 0, wx);
    int mono_bottom = ink_bottom(bmp, wx, wx + al_get_text_width(mixed.mono, "x"));
    EXPECT_GT(regular_bottom, 0);
    EXPECT_NEAR(regular_bottom, mono_bottom, 1);
    al_destroy_font(mixed.mono);
    n_gui_clear_text_cache();
}

TEST_F(MdTest, DefaultStyle) {
    auto eq = [](ALLEGRO_COLOR c, float r, float g, float b, float a) {
        EXPECT_NEAR(c.r, r, 1e-5);
        EXPECT_NEAR(c.g, g, 1e-5);
        EXPECT_NEAR(c.b, b, 1e-5);
        EXPECT_NEAR(c.a, a, 1e-5);
    };
    N_GUI_MD_STYLE s;
    ALLEGRO_COLOR text = al_map_rgba_f(0.5f, 0.25f, 1.0f, 1.0f);
    n_gui_md_style_default(&s, text, al_map_rgb_f(1, 1, 1), 0);
    // On a white background the code shade is black at alpha 0.06, and on the black one below it
    // is white at 0.1. Colours are premultiplied: the quote is the text colour with all four
    // channels times 0.8, so 0.5 becomes 0.4, and the rule is the same times 0.35.
    eq(s.code_bg, 0, 0, 0, 0.06f);
    eq(s.quote, 0.4f, 0.2f, 0.8f, 0.8f);
    eq(s.rule, 0.175f, 0.0875f, 0.35f, 0.35f);
    eq(s.link, 120 / 255.0f, 170 / 255.0f, 245 / 255.0f, 1);
    eq(s.text, 0.5f, 0.25f, 1, 1);
    eq(s.heading, 0.5f, 0.25f, 1, 1);
    eq(s.code, 0.5f, 0.25f, 1, 1);
    // A line height of 0 counts as 16: the gap is 0.45 * 16 = 7.2, and with 20 further down it is
    // 9. Likewise the indent is 0.8, the padding 0.35 and the smallest column 2.5 line heights.
    EXPECT_FLOAT_EQ(s.block_gap, 7.2f);
    EXPECT_FLOAT_EQ(s.indent, 12.8f);
    EXPECT_FLOAT_EQ(s.cell_pad, 5.6f);
    EXPECT_FLOAT_EQ(s.col_min, 40.0f);
    EXPECT_EQ(s.parse_flags, 0x23u);
    EXPECT_EQ(s.hard_breaks, 0);
    n_gui_md_style_default(&s, text, al_map_rgb_f(0, 0, 0), 20);
    eq(s.code_bg, 0.1f, 0.1f, 0.1f, 0.1f);
    EXPECT_FLOAT_EQ(s.block_gap, 9.0f);
    // A null style is accepted and ignored.
    n_gui_md_style_default(nullptr, text, text, 16);
}

}  // namespace
