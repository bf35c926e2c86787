/* The Allegro-4 layer's primitives, drawing modes, vertex batch and text on
 * memory bitmaps (no display): which pixels each shape covers, the
 * translucent blends, drawing order across the batch, a batch that fills
 * up, a batch target destroyed with vertices pending, and text boxes. */
#include <string>

#include "a4_fixture.h"
#include "log_capture.h"

namespace {

using a4_test::A4Headless;
using a4_test::pixels_where;
using a4_test::rect_pixels;
using Pixels = std::set<std::pair<int, int>>;

constexpr int RED = 0x00FF0000;
constexpr int GREEN = 0x0000FF00;
constexpr int BLUE = 0x000000FF;
constexpr int WHITE = 0x00FFFFFF;

using A4Primitives = A4Headless;
using A4Batch = A4Headless;
using A4Text = A4Headless;

// New and cleared bitmaps read 0, so this finds whatever was drawn, provided it was not drawn in
// black.
bool lit(int p) { return p != 0; }

}  // namespace

TEST_F(A4Primitives, ShapesCoverExactlyTheirPixels) {
    struct Case {
        const char *name;
        std::function<void(BITMAP *)> draw;
        Pixels want;
    };
    // Top and bottom rows are taken whole; the sides add rows 4 and 5 only, as the corners are
    // already in.
    Pixels frame = rect_pixels(2, 3, 6, 3);
    for (auto p : rect_pixels(2, 6, 6, 6)) frame.insert(p);
    for (auto p : rect_pixels(2, 4, 2, 5)) frame.insert(p);
    for (auto p : rect_pixels(6, 4, 6, 5)) frame.insert(p);
    Pixels diagonal;
    for (int i = 0; i <= 4; i++) diagonal.insert({1 + i, 1 + i});
    const Case cases[] = {
        {"rect of one pixel", [](BITMAP *b) { rect(b, 5, 5, 5, 5, WHITE); }, {{5, 5}}},
        {"rect outline, corners reversed", [](BITMAP *b) { rect(b, 6, 6, 2, 3, WHITE); }, frame},
        {"rect two rows high", [](BITMAP *b) { rect(b, 1, 1, 3, 2, WHITE); }, rect_pixels(1, 1, 3, 2)},
        {"rect one column wide", [](BITMAP *b) { rect(b, 4, 1, 4, 5, WHITE); }, rect_pixels(4, 1, 4, 5)},
        {"rectfill", [](BITMAP *b) { rectfill(b, 2, 3, 6, 5, WHITE); }, rect_pixels(2, 3, 6, 5)},
        {"rectfill corners reversed", [](BITMAP *b) { rectfill(b, 6, 5, 2, 3, WHITE); }, rect_pixels(2, 3, 6, 5)},
        {"hline", [](BITMAP *b) { hline(b, 7, 2, 3, WHITE); }, rect_pixels(3, 2, 7, 2)},
        {"vline", [](BITMAP *b) { vline(b, 4, 6, 1, WHITE); }, rect_pixels(4, 1, 4, 6)},
        {"line of no length", [](BITMAP *b) { line(b, 4, 4, 4, 4, WHITE); }, {{4, 4}}},
        {"horizontal line", [](BITMAP *b) { line(b, 1, 2, 6, 2, WHITE); }, rect_pixels(1, 2, 6, 2)},
        {"vertical line", [](BITMAP *b) { line(b, 3, 7, 3, 1, WHITE); }, rect_pixels(3, 1, 3, 7)},
        {"diagonal line", [](BITMAP *b) { line(b, 1, 1, 5, 5, WHITE); }, diagonal},
        {"translucent putpixel", [](BITMAP *b) {
             // The mode is not tied to a bitmap, so solid_mode has to follow or later drawing
             // would blend as well.
             drawing_mode(5, nullptr, 0, 0);
             putpixel(b, 3, 2, WHITE);
             solid_mode();
         }, {{3, 2}}},
    };
    for (const Case &c : cases) {
        BITMAP *b = create_bitmap(10, 10);
        c.draw(b);
        EXPECT_EQ(pixels_where(b, lit), c.want) << c.name;
        destroy_bitmap(b);
    }

    /* Filled round shapes and triangles cover their centre and stay inside
     * their bounds; outlines leave the centre empty. */
    BITMAP *b = create_bitmap(20, 20);
    circlefill(b, 10, 10, 4, WHITE);
    const auto d2 = [](std::pair<int, int> p) { return (p.first - 10) * (p.first - 10) + (p.second - 10) * (p.second - 10); };
    const Pixels disc = pixels_where(b, lit);
    for (auto p : rect_pixels(5, 5, 15, 15)) {
        // For radius 4, pixels up to a squared distance of 12 must be filled and those above 25
        // must not; the ring between is left to the rasteriser. (13, 11) gives 9 + 1 = 10 and is
        // required, (15, 11) gives 25 + 1 = 26 and is refused.
        if (d2(p) <= 12) {
            EXPECT_TRUE(disc.count(p)) << p.first << "," << p.second;
        }
        if (d2(p) > 25) {
            EXPECT_FALSE(disc.count(p)) << p.first << "," << p.second;
        }
    }
    clear(b);
    circle(b, 10, 10, 5, WHITE);
    EXPECT_EQ(getpixel(b, 10, 10), 0);
    EXPECT_FALSE(pixels_where(b, lit).empty());
    clear(b);
    ellipsefill(b, 10, 10, 6, 2, WHITE);
    // Five right of the centre is within the horizontal radius 6; four below, on the next line, is
    // past the vertical radius 2.
    EXPECT_EQ(getpixel(b, 15, 10), WHITE);
    EXPECT_EQ(getpixel(b, 10, 14), 0);
    clear(b);
    ellipse(b, 10, 10, 6, 3, WHITE);
    EXPECT_EQ(getpixel(b, 10, 10), 0);
    clear(b);
    triangle(b, 2, 2, 12, 2, 2, 12, WHITE);
    // The slanted edge is x + y = 14: (4, 4) sums to 8 and is inside, (12, 12) sums to 24 and is
    // outside.
    EXPECT_EQ(getpixel(b, 4, 4), WHITE);
    EXPECT_EQ(getpixel(b, 12, 12), 0);
    destroy_bitmap(b);
}

TEST_F(A4Primitives, TranslucentModeBlends) {
    BITMAP *b = create_bitmap(4, 4);
    drawing_mode(5, nullptr, 0, 0);
    set_trans_blender(0, 0, 0, 128);

    /* Black at translucency 128 darkens: white (1.0) becomes
     * 1.0 x (1 - 128/256) - 1/255. */
    clear_to_color(b, WHITE);
    rectfill(b, 0, 0, 3, 3, 0);
    // 255 x 0.5 - 1 is 126.5, so a channel of 126 or 127 passes.
    const double darkened = 255.0 * (1.0 - 128.0 / 256.0) - 1.0;
    for (int shift : {16, 8, 0}) EXPECT_NEAR(a4_test::channel(getpixel(b, 1, 1), shift), darkened, 1.0);

    /* Any other colour blends at (t + 1) / 256: white over black. */
    clear(b);
    rectfill(b, 0, 0, 3, 3, WHITE);
    // 255 x 129 / 256 is about 128.5, so 128 or 129 passes.
    const double blended = 255.0 * 129.0 / 256.0;
    for (int shift : {16, 8, 0}) EXPECT_NEAR(a4_test::channel(getpixel(b, 2, 2), shift), blended, 1.0);

    /* Translucency 0 draws nothing, whatever the colour. */
    set_trans_blender(0, 0, 0, 0);
    // On blue either fill would show: white would raise red and green, black would lower blue.
    clear_to_color(b, BLUE);
    rectfill(b, 0, 0, 3, 3, WHITE);
    rectfill(b, 0, 0, 3, 3, 0);
    EXPECT_EQ(getpixel(b, 1, 1), BLUE);

    /* The alpha blender takes the colour's own alpha byte. */
    set_alpha_blender();
    clear(b);
    // Alpha 0x7F is 127, and (127 + 1) / 256 is one half, so white over black gives about 127.5.
    rectfill(b, 0, 0, 3, 3, 0x7FFFFFFF);
    EXPECT_NEAR(a4_test::channel(getpixel(b, 0, 0), 8), 255.0 * 128.0 / 256.0, 1.0);

    /* Solid mode writes the colour and its alpha as they are. */
    solid_mode();
    rectfill(b, 0, 0, 3, 3, 0x01FF0000);
    EXPECT_EQ(getpixel(b, 3, 3), 0x01FF0000);
    destroy_bitmap(b);
}

TEST_F(A4Batch, PrimitivesAndBlitsKeepDrawingOrder) {
    BITMAP *b = create_bitmap(4, 4);
    BITMAP *green = create_bitmap(1, 1);
    clear_to_color(green, GREEN);
    rectfill(b, 0, 0, 3, 3, RED);
    EXPECT_GT(_a4_batch_pending(), 0) << "primitives wait in the batch";
    // The pending red has to be drawn before this copy; drawn later, it would cover the green
    // pixel.
    blit(green, b, 0, 0, 1, 1, 1, 1);
    rectfill(b, 2, 2, 2, 2, BLUE);
    EXPECT_EQ(getpixel(b, 0, 0), RED);
    EXPECT_EQ(getpixel(b, 1, 1), GREEN);
    EXPECT_EQ(getpixel(b, 2, 2), BLUE);

    /* A blit from a bitmap with pending primitives copies them too. */
    rectfill(green, 0, 0, 0, 0, WHITE);
    // Without the source's pending white drawn first, this would copy the green it was cleared to.
    blit(green, b, 0, 0, 3, 3, 1, 1);
    EXPECT_EQ(getpixel(b, 3, 3), WHITE);
    destroy_bitmap(green);
    destroy_bitmap(b);
}

TEST_F(A4Batch, AFullBatchIsDrawnAndStartedAgain) {
    // 41 x 25 is 1,025, so each rectangle gets a pixel of its own and a lost one shows in the
    // count.
    constexpr int W = 41, N = 1025; /* 1,025 rectangles of 6 vertices: one more than 6,144 hold */
    BITMAP *b = create_bitmap(W, 25);
    for (int i = 0; i < N; i++) {
        // Red runs from 1 to 250 and green and blue are 1, so no rectangle is black and lit sees
        // them all.
        rectfill(b, i % W, i / W, i % W, i / W, makecol(1 + i % 250, 1, 1));
        // i = 1,023 is rectangle 1,024: 1,024 x 6 = 6,144 fills the batch, which is not drawn
        // until another rectangle needs room.
        if (i == N - 2) {
            EXPECT_EQ(_a4_batch_pending(), A4_BATCH_SIZE);
        }
    }
    // The count has to be read before the pixels are, because reading them draws what is pending.
    EXPECT_EQ(_a4_batch_pending(), 6) << "the last rectangle starts a new batch";
    EXPECT_EQ(pixels_where(b, lit).size(), (size_t)N);
    // Rectangle i = 1,024 lies at (40, 24) with red 1 + 24 = 25; it comes from the second batch.
    EXPECT_EQ(getpixel(b, (N - 1) % W, (N - 1) / W), makecol(1 + (N - 1) % 250, 1, 1));
    destroy_bitmap(b);
}

TEST_F(A4Batch, DestroyedTargetDropsItsPendingVertices) {
    BITMAP *kept = create_bitmap(4, 4);
    clear(kept); /* Allegro's target is now `kept` */
    BITMAP *gone = create_bitmap(4, 4);
    rectfill(gone, 0, 0, 3, 3, WHITE);
    ASSERT_EQ(_a4_batch_pending(), 6);
    destroy_bitmap(gone);
    EXPECT_EQ(_a4_batch_pending(), 0);
    // An explicit flush gives any vertices left over their chance to be drawn, so that finding
    // kept empty means something.
    _a4_batch_flush();
    EXPECT_TRUE(pixels_where(kept, lit).empty()) << "nothing of the destroyed bitmap lands elsewhere";
    destroy_bitmap(kept);
}

TEST_F(A4Text, BackgroundBoxIsExactlyTheTextsWidthAndOneLine) {
    const char *s = "Hello";
    const int w = text_length(font, s), h = text_height(font);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    BITMAP *b = create_bitmap(100, 30);

    clear_to_color(b, RED);
    textout_centre_ex(b, font, s, 50, 10, -1, -1);
    const Pixels white = pixels_where(b, [](int p) { return p == WHITE; });
    EXPECT_FALSE(white.empty()) << "colour -1 is white";
    // The font's glyphs have no half shades, so a pixel that is neither red nor white would have
    // to be background.
    EXPECT_EQ(pixels_where(b, [](int p) { return p != RED && p != WHITE; }), Pixels{}) << "no background";

    clear(b);
    textout_centre_ex(b, font, s, 50, 10, GREEN, BLUE);
    // Integer halving: a width of 40 starts at 30 and a width of 41 also at 30, leaving the odd
    // pixel on the right.
    const int x0 = 50 - w / 2;
    EXPECT_EQ(pixels_where(b, lit), rect_pixels(x0, 10, x0 + w - 1, 10 + h - 1));
    EXPECT_FALSE(pixels_where(b, [](int p) { return p == GREEN; }).empty());

    struct Case {
        const char *name;
        void (*draw)(BITMAP *, const FONT *, const char *, int, int, int, int);
        int left;
    };
    // Right-aligned text ends just before x: it covers 50 - w to 49, and x itself stays empty. The
    // null font passed in the loop stands for the global one.
    for (const Case &c : {Case{"left", textout_ex, 50}, Case{"right", textout_right_ex, 50 - w}}) {
        clear(b);
        c.draw(b, nullptr, s, 50, 0, WHITE, BLUE);
        EXPECT_EQ(pixels_where(b, lit), rect_pixels(c.left, 0, c.left + w - 1, h - 1)) << c.name;
    }
    clear(b);
    textprintf_right_ex(b, nullptr, 50, 0, WHITE, BLUE, "%s", s);
    EXPECT_EQ(pixels_where(b, lit), rect_pixels(50 - w, 0, 49, h - 1));
    clear(b);
    textout_ex(b, font, "", 50, 0, WHITE, BLUE);
    textout_ex(b, font, nullptr, 50, 0, WHITE, BLUE);
    EXPECT_TRUE(pixels_where(b, lit).empty());
    destroy_bitmap(b);
}

TEST_F(A4Text, MeasuringFallsBackToTheGlobalFont) {
    EXPECT_EQ(text_length(nullptr, "abc"), text_length(font, "abc"));
    // Holds because the global font gives these characters equal widths.
    EXPECT_EQ(text_length(nullptr, "abc"), 3 * text_length(font, "a"));
    EXPECT_EQ(text_height(nullptr), text_height(font));
    EXPECT_EQ(text_length(font, nullptr), 0);
    // The font is global, so it has to be put back or the calls after this would measure with
    // none.
    FONT *saved = font;
    font = nullptr;
    EXPECT_EQ(text_length(nullptr, "abc"), 0);
    EXPECT_EQ(text_height(nullptr), 0);
    font = saved;
    destroy_font(font); /* the global font is never freed here */
    EXPECT_EQ(text_height(nullptr), text_height(font));
}

TEST_F(A4Text, TrueTypeTextIsCheckedAndCutOnWholeCharacters) {
    FONT *f = load_ttf_font(a4_test::TTF_PATH, 14, 1);
    ASSERT_NE(f, nullptr) << allegro_error;
    /* A code point above U+10FFFF would never come back from the glyph
     * lookup: it is measured as U+FFFD. */
    EXPECT_EQ(text_length(f, "a\xF4\x90\x80\x80" "b"), text_length(f, "a\xEF\xBF\xBD" "b"));

    /* 1,022 bytes and a two-byte character make 1,024: the character does
     * not fit the 1,023 the buffer holds, and goes whole. */
    const std::string body(1022, 'a');
    const int w = text_length(f, body.c_str());
    // The extra 40 columns leave room for a surplus glyph to show.
    BITMAP *b = create_bitmap(w + 40, text_height(f));
    // C3 A9 is one character in UTF-8; cutting at 1,023 bytes would leave a lone C3 to be drawn.
    textprintf_ex(b, f, 0, 0, WHITE, BLUE, "%s\xC3\xA9", body.c_str());
    EXPECT_EQ(pixels_where(b, lit), rect_pixels(0, 0, w - 1, text_height(f) - 1));
    destroy_bitmap(b);
    destroy_font(f);

    // The capture has to exist before the failing load, which reports to both allegro_error and
    // the log.
    LogCapture log;
    EXPECT_EQ(load_ttf_font("no/such/Font.ttf", 12, 0), nullptr);
    EXPECT_STREQ(allegro_error, "could not load font no/such/Font.ttf");
    EXPECT_TRUE(log.has("could not load font no/such/Font.ttf"));
}
