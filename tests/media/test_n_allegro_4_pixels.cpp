/* The Allegro-4 layer's colours, bitmaps, pixels, blits and sprites on
 * memory bitmaps (no display): the integer colour convention, what a new
 * bitmap reads, masked against plain copies, the masked copy rebuilt after
 * the sprite is drawn on, copies of a bitmap onto itself, stretches, flips
 * and rotation. */
#include "a4_fixture.h"

namespace {

using a4_test::A4Headless;

// Opaque colours carry a zero alpha byte, the form getpixel gives back for an opaque pixel, so
// results compare with these directly: opaque red is 0xFFFF0000 in memory but reads as 0x00FF0000.
constexpr int RED = 0x00FF0000;
constexpr int GREEN = 0x0000FF00;
constexpr int BLUE = 0x000000FF;
constexpr int MAGENTA = 0x00FF00FF;
constexpr int WHITE = 0x00FFFFFF;

using A4Colours = A4Headless;
using A4Blits = A4Headless;

/* A w x 1 bitmap of the given colours, left to right. */
BITMAP *strip(std::initializer_list<int> colours) {
    // The caller destroys the bitmap. An empty list asks for width 0, for which create_bitmap
    // returns null.
    BITMAP *b = create_bitmap((int)colours.size(), 1);
    int x = 0;
    for (int c : colours) putpixel(b, x++, 0, c);
    return b;
}

// Needs a bitmap that is not null, as it reads b->w. A row outside the bitmap gives w entries of
// -1, getpixel's answer out of bounds.
std::vector<int> row_of(BITMAP *b, int y) {
    std::vector<int> out;
    for (int x = 0; x < b->w; x++) out.push_back(getpixel(b, x, y));
    return out;
}

}  // namespace

TEST_F(A4Colours, AlphaByteZeroIsOpaque) {
    EXPECT_EQ(makecol(255, 0, 0), RED);
    EXPECT_EQ(makeacol(255, 0, 0, 0), RED);
    EXPECT_EQ(makecol32(1, 2, 3), 0x00010203);
    EXPECT_EQ(makeacol32(1, 2, 3, 4), 0x04010203);
    // Masked, not clamped: 263 is 0x107 and keeps 0x07, while -1 keeps 0xFF.
    EXPECT_EQ(makecol(256 + 7, -1, 0), 0x0007FF00) << "components are masked to a byte";
    EXPECT_EQ(geta(makecol(255, 0, 0)), 255);
    EXPECT_EQ(geta(makeacol(255, 0, 0, 0)), 255);
    EXPECT_EQ(geta(0x01FF0000), 1);
    EXPECT_EQ(geta((int)0xFFFF0000u), 255);
    EXPECT_EQ(getr(0x12345678), 0x34);
    EXPECT_EQ(getg(0x12345678), 0x56);
    EXPECT_EQ(getb(0x12345678), 0x78);
    // Going to a pixel, a zero alpha becomes 0xFF; the alpha of 1 below passes through.
    EXPECT_EQ(_a4_pixel_from_color(RED), 0xFFFF0000u);
    EXPECT_EQ(_a4_pixel_from_color(0x01FF0000), 0x01FF0000u);
    EXPECT_EQ(get_color_depth(), 32);
    EXPECT_EQ(bitmap_mask_color(nullptr), MAGENTA);

    /* Both forms of opaque red draw opaque red. */
    for (int c : {makecol(255, 0, 0), makeacol(255, 0, 0, 0)}) {
        BITMAP *b = create_bitmap(2, 2);
        ASSERT_NE(b, nullptr);
        rectfill(b, 0, 0, 1, 1, c);
        EXPECT_EQ(getpixel(b, 1, 1), RED);
        clear_to_color(b, c);
        EXPECT_EQ(getpixel(b, 0, 0), RED);
        destroy_bitmap(b);
    }
}

TEST_F(A4Colours, NewBitmapsPixelsAndBounds) {
    struct Size {
        int w, h;
    };
    for (Size s : {Size{0, 4}, Size{4, 0}, Size{-1, 4}, Size{4, -3}, Size{0, 0}})
        EXPECT_EQ(create_bitmap(s.w, s.h), nullptr) << s.w << "x" << s.h;

    BITMAP *b = create_bitmap(6, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->w, 6);
    EXPECT_EQ(b->h, 5);
    EXPECT_EQ(b->line, nullptr);
    EXPECT_EQ(getpixel(b, 2, 2), 0) << "a new bitmap is opaque black";

    putpixel(b, 3, 4, makecol(1, 2, 3));
    EXPECT_EQ(getpixel(b, 3, 4), 0x00010203);
    putpixel(b, 0, 0, 0x01FF0000);
    EXPECT_EQ(getpixel(b, 0, 0), 0x01FF0000) << "an alpha other than opaque reads back as it is";

    struct Pt {
        int x, y;
    };
    for (Pt p : {Pt{-1, 0}, Pt{0, -1}, Pt{6, 0}, Pt{0, 5}, Pt{100, 100}}) {
        EXPECT_EQ(getpixel(b, p.x, p.y), -1) << p.x << "," << p.y;
        putpixel(b, p.x, p.y, WHITE); /* ignored, no write outside */
    }
    EXPECT_EQ(getpixel(nullptr, 0, 0), -1);

    /* Rows are the locked pixels: a write through one reads back. */
    uint32_t *row = reinterpret_cast<uint32_t *>(bmp_write_line(b, 1));
    ASSERT_NE(row, nullptr);
    // Memory holds the real alpha, so opaque blue is written as 0xFF0000FF; getpixel has to see it
    // with no call in between and turns it into 0x000000FF.
    row[2] = 0xFF0000FFu;
    EXPECT_EQ(getpixel(b, 2, 1), BLUE);
    EXPECT_EQ(bmp_read_line(b, 5), 0u);
    EXPECT_EQ(bmp_read_line(b, -1), 0u);

    clear(b);
    EXPECT_EQ(getpixel(b, 3, 4), 0);
    destroy_bitmap(b);
    destroy_bitmap(nullptr);
}

TEST_F(A4Blits, MaskedCopiesLeaveMagentaOut) {
    BITMAP *sprite = strip({MAGENTA, GREEN});
    BITMAP *dst = create_bitmap(2, 1);
    clear_to_color(dst, BLUE);
    masked_blit(sprite, dst, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{BLUE, GREEN}));
    blit(sprite, dst, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{MAGENTA, GREEN}));

    /* Drawing on the sprite, by pixel or by primitive, reaches the next
     * masked draw: its masked copy is rebuilt. */
    clear_to_color(dst, BLUE);
    // This first draw gives the sprite a masked copy, so the changes below act on a sprite whose
    // copy has gone stale.
    draw_sprite(dst, sprite, 0, 0);
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{BLUE, GREEN}));
    putpixel(sprite, 0, 0, RED);
    draw_sprite(dst, sprite, 0, 0);
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{RED, GREEN}));
    rectfill(sprite, 1, 0, 1, 0, MAGENTA);
    // Cleared because the green pixel left by the draw before would hide the difference between a
    // pixel masked out and a stale green one.
    clear_to_color(dst, BLUE);
    draw_sprite(dst, sprite, 0, 0);
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{RED, BLUE}));

    /* Empty rectangles and missing bitmaps draw nothing. */
    blit(sprite, dst, 0, 0, 0, 0, 0, 1);
    blit(nullptr, dst, 0, 0, 0, 0, 2, 1);
    blit(sprite, nullptr, 0, 0, 0, 0, 2, 1);
    stretch_blit(sprite, dst, 0, 0, 2, 1, 0, 0, 2, 0);
    // The sprite now holds red and magenta, so a plain copy that did land would turn the second
    // pixel magenta.
    EXPECT_EQ(row_of(dst, 0), (std::vector<int>{RED, BLUE}));
    destroy_bitmap(sprite);
    destroy_bitmap(dst);
}

TEST_F(A4Blits, OverlappingCopyOntoItselfReadsThePixelsAsTheyWere) {
    const int c1 = makecol(10, 0, 0), c2 = makecol(20, 0, 0), c3 = makecol(30, 0, 0), c4 = makecol(40, 0, 0);
    BITMAP *b = strip({c1, c2, c3, c4});
    // Copying left to right in place would read pixels already overwritten and give c1 four times.
    blit(b, b, 0, 0, 1, 0, 3, 1);
    EXPECT_EQ(row_of(b, 0), (std::vector<int>{c1, c1, c2, c3}));
    // The opposite shift, from c1 c1 c2 c3: a right-to-left copy would smear c3 here, so the two
    // blits together rule out both fixed orders. The last pixel is outside the destination and
    // stays c3.
    blit(b, b, 1, 0, 0, 0, 3, 1);
    EXPECT_EQ(row_of(b, 0), (std::vector<int>{c1, c2, c3, c3}));
    destroy_bitmap(b);
}

TEST_F(A4Blits, StretchFillsExactlyTheDestinationRectangle) {
    BITMAP *one = strip({RED});
    BITMAP *dst = create_bitmap(5, 5);
    // Source rectangle, then destination: one pixel becomes 2 x 2 at (1, 2), so columns 1 to 2 and
    // rows 2 to 3. rect_pixels takes both corners as inclusive.
    stretch_blit(one, dst, 0, 0, 1, 1, 1, 2, 2, 2);
    EXPECT_EQ(a4_test::pixels_where(dst, [](int p) { return p != 0; }), a4_test::rect_pixels(1, 2, 2, 3));
    EXPECT_EQ(getpixel(dst, 2, 3), RED);

    clear(dst);
    // Here the destination bitmap comes first, unlike in stretch_blit, and a width of 3 ends at
    // column 2.
    stretch_sprite(dst, one, 0, 0, 3, 1);
    EXPECT_EQ(a4_test::pixels_where(dst, [](int p) { return p == RED; }), a4_test::rect_pixels(0, 0, 2, 0));
    destroy_bitmap(one);
    destroy_bitmap(dst);
}

TEST_F(A4Blits, FlipsMirrorTheSprite) {
    /* a b / c d */
    const int a = makecol(1, 0, 0), b = makecol(2, 0, 0), c = makecol(3, 0, 0), d = makecol(4, 0, 0);
    BITMAP *s = create_bitmap(2, 2);
    putpixel(s, 0, 0, a);
    putpixel(s, 1, 0, b);
    putpixel(s, 0, 1, c);
    putpixel(s, 1, 1, d);
    struct Case {
        const char *name;
        void (*draw)(BITMAP *, BITMAP *, int, int);
        std::vector<int> top, bottom;
    };
    const Case cases[] = {
        {"none", draw_sprite, {a, b}, {c, d}},
        {"horizontal", draw_sprite_h_flip, {b, a}, {d, c}},
        {"vertical", draw_sprite_v_flip, {c, d}, {a, b}},
        {"both", draw_sprite_vh_flip, {d, c}, {b, a}},
    };
    BITMAP *dst = create_bitmap(2, 2);
    for (const Case &k : cases) {
        clear(dst);
        k.draw(dst, s, 0, 0);
        EXPECT_EQ(row_of(dst, 0), k.top) << k.name;
        EXPECT_EQ(row_of(dst, 1), k.bottom) << k.name;
    }
    destroy_bitmap(s);
    destroy_bitmap(dst);
}

TEST_F(A4Blits, HalfTurnMirrorsASpriteInPlace) {
    BITMAP *s = strip({RED, BLUE});
    BITMAP *dst = create_bitmap(6, 3);
    // Angles are 16.16 fixed point with 256 units to a turn, so 128 << 16 is a half turn. It goes
    // about the sprite's centre, so the 2 x 1 sprite keeps its rectangle and only swaps its
    // pixels.
    rotate_sprite(dst, s, 2, 1, 128 << 16);
    EXPECT_EQ(getpixel(dst, 2, 1), BLUE);
    EXPECT_EQ(getpixel(dst, 3, 1), RED);
    EXPECT_EQ(a4_test::pixels_where(dst, [](int p) { return p != 0; }), a4_test::rect_pixels(2, 1, 3, 1));

    /* A full turn is the sprite as it is; pivoting about its left pixel by a
     * quarter turn stands it up below that pixel. */
    clear(dst);
    rotate_sprite(dst, s, 2, 1, 256 << 16);
    EXPECT_EQ(row_of(dst, 1), (std::vector<int>{0, 0, RED, BLUE, 0, 0}));
    clear(dst);
    // The pivot is the corner (0, 0) of the sprite, not a pixel centre. A clockwise quarter turn
    // takes the area x 0 to 2, y 0 to 1 to x -1 to 0, y 0 to 2; moved to x 3 that is column 2,
    // rows 0 and 1.
    pivot_sprite(dst, s, 3, 0, 0, 0, 64 << 16);
    EXPECT_EQ(a4_test::pixels_where(dst, [](int p) { return p != 0; }), a4_test::rect_pixels(2, 0, 2, 1));
    EXPECT_EQ(getpixel(dst, 2, 1), BLUE);
    destroy_bitmap(s);
    destroy_bitmap(dst);
}

TEST_F(A4Blits, TranslucentSpritesBlendTheirMaskedPixels) {
    BITMAP *s = strip({MAGENTA, WHITE});
    BITMAP *dst = create_bitmap(2, 1);
    // The last argument is the translucency: 128 of 256 puts white over black at about 128.
    set_trans_blender(0, 0, 0, 128);
    draw_trans_sprite(dst, s, 0, 0);
    EXPECT_EQ(getpixel(dst, 0, 0), 0) << "the mask stays out";
    EXPECT_NEAR(a4_test::channel(getpixel(dst, 1, 0), 16), 128, 1);

    /* With the alpha blender the sprite's own alpha decides. */
    BITMAP *own = strip({0x40FFFFFF});
    clear(dst);
    // Replaces the fixed 128 above: alpha 0x40 is 64 of 255, so white over black gives about 64.
    set_alpha_blender();
    draw_trans_sprite(dst, own, 0, 0);
    EXPECT_NEAR(a4_test::channel(getpixel(dst, 0, 0), 8), 64, 1);
    draw_trans_sprite(dst, dst, 0, 0); /* onto itself: nothing */
    destroy_bitmap(own);
    destroy_bitmap(s);
    destroy_bitmap(dst);
}
