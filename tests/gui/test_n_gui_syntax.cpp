/* Syntax colouring through the piece recorder: one table of lines per mode
 * with the runs they give (bytes and colour name), lines drawn through a
 * syntax view so that nothing left open carries over and the header block
 * of a message ends at its first empty line, long lines cut into pieces
 * that never split a character, and the selection under the text. */
#include <cfloat>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "../../src/gui/n_gui_draw_private.h"
#include "gui_fixture.h"
#include "pixel_probe.h"

using gui_test::GuiTest;

namespace {

ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

/* Distinct colours for the four the colouring uses. */
N_GUI_THEME syntax_theme() {
    // The red values 1 to 4 work as tags that colour_name turns back into words, so a change to
    // one of them needs the same change in its switch.
    N_GUI_THEME t = n_gui_make_theme(rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(90, 90, 90), rgb(1, 1, 1),
                                     rgb(2, 2, 2), rgb(3, 3, 3), rgb(0, 0, 0), rgb(4, 4, 4), 1, 0, 0);
    // Set apart from the black backgrounds so that the selection test can tell painted pixels from
    // unpainted ones.
    t.selection_color = rgb(200, 100, 0);
    return t;
}

std::string colour_name(ALLEGRO_COLOR c) {
    unsigned char r, g, b;
    al_unmap_rgb(c, &r, &g, &b);
    // Red alone decides, so a fixed colour under test must not have a red of 1 to 4. Anything else
    // becomes its three numbers, such as "200,72,72", which is how the diff rows name their
    // colours.
    switch (r) {
        case 1: return "punct";
        case 2: return "name";
        case 3: return "plain";
        case 4: return "string";
        default: return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
}

using Runs = std::vector<std::pair<std::string, std::string>>;

// Holds its own copy of the bytes, since the recorder gets only a pointer and a length. y is kept
// because it is what lets draw_lines tell one drawn line from the next.
struct Piece {
    std::string bytes;
    std::string colour;
    float y;
};

void record(const char *bytes, size_t len, ALLEGRO_COLOR c, float, float y, void *user) {
    static_cast<std::vector<Piece> *>(user)->push_back({std::string(bytes, len), colour_name(c), y});
}

/* The runs of one line coloured in `mode` as line `index`. */
Runs colour(int mode, const std::string &line, int index = 1, int headers_end = INT_MAX) {
    std::vector<Piece> pieces;
    // The recorder is set without a context and points at a local vector, so it has to be taken
    // off again before this function returns.
    n_gui_set_syntax_recorder(record, &pieces);
    N_GUI_THEME t = syntax_theme();
    // The open span from -FLT_MAX to FLT_MAX keeps the visible-range cut-off out of play, so the
    // whole line is recorded; DrawingStopsPastTheVisibleSpan passes 0 to 50 instead.
    SYNTAX_RUN run{gui_test::font(), 0, 0, -FLT_MAX, FLT_MAX, 0};
    _syntax_colour_line(&run, &t, mode, line.data(), line.size(), index, headers_end);
    n_gui_set_syntax_recorder(nullptr, nullptr);
    Runs out;
    for (const Piece &p : pieces) out.emplace_back(p.bytes, p.colour);
    return out;
}

class SyntaxTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Memory bitmaps are drawn in software and can be read back pixel by pixel, which the
        // selection test relies on.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(640, 400);
        // Taken before the target changes, because TearDown must put this target back before it
        // destroys bmp.
        saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        // With the identity transform, GUI coordinates and bitmap pixels are the same, so a probe
        // can use layout positions directly.
        ALLEGRO_TRANSFORM id;
        al_identity_transform(&id);
        al_use_transform(&id);
        n_gui_set_display_size(ctx, 640, 400);
    }
    void TearDown() override {
        // DrawingStopsPastTheVisibleSpan ends with its recorder still set to a vector of its own,
        // so the pointer is dropped here before anything else can draw.
        n_gui_set_syntax_recorder(nullptr, nullptr);
        al_set_target_bitmap(saved);
        al_destroy_bitmap(bmp);
        GuiTest::TearDown();
    }
    ALLEGRO_BITMAP *bmp = nullptr, *saved = nullptr;
    /* The lines drawn by a 600 x 300 view of `text` in `mode`, as runs in
     * drawing order, one entry per line, in a fresh context. */
    std::vector<Runs> draw_lines(int mode, const char *text) {
        // A test may call this twice; starting from a new context keeps the window and view of the
        // first call out of the second recording.
        n_gui_destroy_ctx(&ctx);
        ctx = n_gui_new_ctx(gui_test::font());
        n_gui_set_display_size(ctx, 640, 400);
        int win = n_gui_add_window(ctx, "w", 0, 0, 640, 400);
        n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_FRAMELESS;
        int sv = n_gui_add_syntaxview(ctx, win, 0, 0, 600, 300, mode);
        n_gui_set_widget_theme(ctx, sv, syntax_theme());
        n_gui_syntaxview_set_text(ctx, sv, text);
        std::vector<Piece> pieces;
        // Set only around the draw, so that the pieces come from this one frame.
        n_gui_set_syntax_recorder(record, &pieces);
        n_gui_draw(ctx);
        n_gui_set_syntax_recorder(nullptr, nullptr);
        std::vector<Runs> lines;
        float last_y = -1;
        for (const Piece &p : pieces) {
            // A change of y starts a new entry. An empty line gives no piece and therefore no
            // entry: the message in MessageHeadersEndAtTheFirstEmptyLine has five lines but yields
            // four.
            if (lines.empty() || p.y != last_y) lines.emplace_back();
            last_y = p.y;
            lines.back().emplace_back(p.bytes, p.colour);
        }
        return lines;
    }
};

}  // namespace

TEST_F(SyntaxTest, LinesColouredByMode) {
    const char *blue = "96,148,200", *green = "64,160,72", *red = "200,72,72";
    struct Case {
        int mode;
        std::string line;
        Runs runs;
    } cases[] = {
        {6, "@", {{"@", "plain"}}},
        {6, "@@ -1 +1 @@", {{"@@ -1 +1 @@", blue}}},
        {6, "+x", {{"+x", green}}},
        {6, "-x", {{"-x", red}}},
        {5, "x = typeof /re/g", {{"x = ", "plain"}, {"typeof", "name"}, {" ", "plain"}, {"/re/g", "string"}}},
        {5, "foo / x / y", {{"foo / x / y", "plain"}}},
        {5, "f(/[/]x/g)", {{"f(", "plain"}, {"/[/]x/g", "string"}, {")", "plain"}}},
        {5, "a // c /x/", {{"a ", "plain"}, {"// c /x/", "punct"}}},
        {5, "a /* c", {{"a ", "plain"}, {"/* c", "punct"}}},
        {5, "b /* c */ 'q\\'s' 12.5px", {{"b ", "plain"}, {"/* c */", "punct"}, {" ", "plain"}, {"'q\\'s'", "string"},
                                         {" ", "plain"}, {"12.5px", "name"}}},
        {5, "if (foo) return/x/", {{"if", "name"}, {" (foo) ", "plain"}, {"return", "name"}, {"/x/", "string"}}},
        {2, "{\"k\": -1.5e3, \"e\\\"\"}", {{"{", "punct"}, {"\"k\"", "string"}, {":", "punct"}, {" ", "plain"},
                                              {"-1.5e3", "name"}, {",", "punct"}, {" ", "plain"},
                                              {"\"e\\\"\"", "string"}, {"}", "punct"}}},
        {2, "[\"open, 1", {{"[", "punct"}, {"\"open, 1", "string"}}},
        {3, "<a href=\"x\" b='y'>t</a>", {{"<", "punct"}, {"a", "name"}, {" href=", "plain"}, {"\"x\"", "string"},
                                          {" b=", "plain"}, {"'y'", "string"}, {">", "punct"}, {"t", "plain"},
                                          {"</", "punct"}, {"a", "name"}, {">", "punct"}}},
        {3, "x <!-- c --> y", {{"x ", "plain"}, {"<!-- c -->", "punct"}, {" y", "plain"}}},
        {3, "<!-- open <a>", {{"<!-- open <a>", "punct"}}},
        {4, "- key: 'v' # c", {{"-", "punct"}, {" ", "plain"}, {"key", "name"}, {":", "punct"}, {" ", "plain"},
                               {"'v'", "string"}, {" ", "plain"}, {"# c", "punct"}}},
        {4, "  url: http://x#y", {{"  ", "plain"}, {"url", "name"}, {":", "punct"}, {" http://x#y", "plain"}}},
        {4, "# all comment: x", {{"# all comment: x", "punct"}}},
        {9, "{\"a\": 1}", {{"{\"a\": 1}", "plain"}}},
        {0, "<a> // x", {{"<a> // x", "plain"}}},
    };
    // Whole run lists are compared, so a wrong split between runs fails as well as a wrong colour.
    for (const Case &c : cases) EXPECT_EQ(colour(c.mode, c.line), c.runs) << "mode " << c.mode << ": " << c.line;
}

TEST_F(SyntaxTest, NothingCarriesOverToTheNextLine) {
    // The string opened on the first line has no closing quote. If that state leaked, "x: 1" would
    // come out as string instead of being split into its own runs.
    EXPECT_EQ(draw_lines(2, "[\"open\nx: 1"),
              (std::vector<Runs>{{{"[", "punct"}, {"\"open", "string"}},
                                 {{"x", "plain"}, {":", "punct"}, {" ", "plain"}, {"1", "name"}}}));
    EXPECT_EQ(draw_lines(3, "<!-- open\nt<b>"),
              (std::vector<Runs>{{{"<!-- open", "punct"}}, {{"t", "plain"}, {"<", "punct"}, {"b", "name"}, {">", "punct"}}}));
}

// "X: body" has the form of a header but follows the empty line, so it must stay plain, unlike
// "Host" above it.
TEST_F(SyntaxTest, MessageHeadersEndAtTheFirstEmptyLine) {
    /* The "\r" of each line is dropped, and a line of only "\r" is empty. */
    EXPECT_EQ(draw_lines(1, "GET / HTTP/1.1\r\nHost: a\r\n\r\nX: body\n:y"),
              (std::vector<Runs>{{{"GET / HTTP/1.1", "string"}},
                                 {{"Host", "name"}, {": a", "plain"}},
                                 {{"X: body", "plain"}},
                                 {{":y", "plain"}}}));
}

TEST_F(SyntaxTest, LongLinesGoInPiecesThatNeverSplitACharacter) {
    std::string line;
    for (int i = 0; i < 667; i++) line += "\xE2\x82\xAC"; /* 2,001 bytes */
    Runs runs = colour(0, line);
    // At most 511 bytes go in a piece, so 2,001 bytes need at least four.
    ASSERT_GT(runs.size(), 3u);
    std::string joined;
    for (const auto &r : runs) {
        EXPECT_LE(r.first.size(), 511u);
        // 511 is not a multiple of 3, so cutting at the byte limit would split a character; the
        // longest piece allowed here is 510 bytes, or 170 characters.
        EXPECT_EQ(r.first.size() % 3, 0u) << "a piece ends inside a character";
        joined += r.first;
    }
    EXPECT_EQ(joined, line);
    /* Measuring a prefix goes by the same pieces, and stops past its limit. */
    float whole = _syntax_prefix_w_lim(gui_test::font(), line.data(), line.size(), 0);
    // A limit of 0 measures the whole line. The total may differ from 667 single widths by half a
    // pixel per character.
    EXPECT_NEAR(whole, 667 * _text_w(gui_test::font(), "\xE2\x82\xAC"), 667 * 0.5f);
    // The limit is checked between pieces, so the result may include a full first piece: 510 of
    // 2,001 bytes is about a quarter, which stays below a third.
    EXPECT_LT(_syntax_prefix_w_lim(gui_test::font(), line.data(), line.size(), 10), whole / 3);
}

TEST_F(SyntaxTest, DrawingStopsPastTheVisibleSpan) {
    std::string line(3000, 'x');
    std::vector<Piece> pieces;
    n_gui_set_syntax_recorder(record, &pieces);
    N_GUI_THEME t = syntax_theme();
    SYNTAX_RUN run{gui_test::font(), 0, 0, 0, 50, 0};
    // Unbounded, 3,000 bytes would take at least six pieces. The first one already runs past x 50,
    // so it is the only one recorded.
    _syntax_colour_line(&run, &t, 0, line.data(), line.size(), 0, INT_MAX);
    // Once done is set, a further run on the same line must add nothing, which is why the count
    // below is still 1.
    _syntax_run(&run, "more", 4, t.text_normal);
    EXPECT_EQ(pieces.size(), 1u);
    EXPECT_EQ(run.done, 1);
}

TEST_F(SyntaxTest, SelectionIsPaintedUnderTheSelectedBytes) {
    int win = n_gui_add_window(ctx, "w", 0, 0, 640, 400);
    n_gui_get_window(ctx, win)->flags |= N_GUI_WIN_FRAMELESS;
    int sv = n_gui_add_syntaxview(ctx, win, 0, 0, 600, 300, 2);
    n_gui_set_widget_theme(ctx, sv, syntax_theme());
    n_gui_syntaxview_set_text(ctx, sv, "aaaa bbbb\ncccc");
    // Byte offsets with the end excluded: 5 to 9 covers "bbbb" and stops at the line feed.
    n_gui_syntaxview_set_selection(ctx, sv, 5, 9);
    n_gui_draw(ctx);
    float pad = ctx->style.textarea_padding;
    int row_top = (int)pad + 1;
    // Three pixels into the first selected byte, measured from the end of "aaaa ".
    float sx = pad + _text_w(gui_test::font(), "aaaa ") + 3;
    EXPECT_TRUE(pixel_near(bmp, (int)sx, row_top, 200, 100, 0, 8)) << "selected";
    EXPECT_TRUE(pixel_near(bmp, (int)(pad + 3), row_top, 0, 0, 0, 8)) << "before the selection";
    // Rows are a line height plus 2 apart. The probe keeps the same x, so a selection that spilled
    // into the second row would show there.
    int row2 = row_top + al_get_font_line_height(gui_test::font()) + 2;
    EXPECT_TRUE(pixel_near(bmp, (int)sx, row2, 0, 0, 0, 8)) << "the next line";
}
