/* Texture atlas pages decoded from PNG bytes made here on memory bitmaps:
 * the grid's cells, replacement, the refusals with their log lines (sizes
 * declared by headers refused before decoding), and cells drawn scaled,
 * checked pixel by pixel. One test asks a real display, under a private
 * Xvfb, for its limit. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pixel_probe.h"
#include "temp_workdir.h"
#include "vaskoro/n_atlas.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

/* Colour of cell (col, row) on the test pages. */
ALLEGRO_COLOR cell_colour(int col, int row) { return al_map_rgb(30 + 50 * col, 60 + 120 * row, 90); }

/* The encoded bytes of a w x h page whose cells of cw x ch have their own
 * colours, in the format named by ext. */
std::string page_bytes(int w, int h, int cw, int ch, const char *ext = ".png") {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    for (int y = 0; y < h; y += ch)
        for (int x = 0; x < w; x += cw) {
            for (int yy = y; yy < y + ch && yy < h; yy++)
                for (int xx = x; xx < x + cw && xx < w; xx++) al_put_pixel(xx, yy, cell_colour(x / cw, y / ch));
        }
    al_restore_state(&state);
    const std::string path = std::string("page") + ext;
    EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
    al_destroy_bitmap(b);
    return TempWorkdir::read(path);
}

/* A one-colour page (fast to make at any size). */
std::string plain_page(int w, int h) {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(200, 10, 10));
    al_restore_state(&state);
    EXPECT_TRUE(al_save_bitmap("plain.png", b));
    al_destroy_bitmap(b);
    return TempWorkdir::read("plain.png");
}

struct AtlasPages : ::testing::Test {
    TempWorkdir wd;
    N_ATLAS *atlas = nullptr;
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void SetUp() override {
        atlas = new_n_atlas(2);
        ASSERT_NE(atlas, nullptr);
    }
    void TearDown() override {
        n_atlas_destroy(&atlas);
        EXPECT_EQ(atlas, nullptr);
    }
    int set(size_t page, const std::string &bytes, uint16_t cols, uint16_t rows, const char *ext = ".png") {
        return n_atlas_set_page(atlas, page, bytes.data(), bytes.size(), ext, cols, rows);
    }
};

TEST_F(AtlasPages, GridCells) {
    ASSERT_EQ(set(0, page_bytes(256, 128, 64, 64), 4, 2), 1);
    EXPECT_EQ(n_atlas_page_ready(atlas, 0), 1);
    EXPECT_EQ(n_atlas_page_ready(atlas, 1), 0);
    EXPECT_EQ(n_atlas_page_ready(atlas, 2), 0);
    float sx = -1, sy = -1, sw = -1, sh = -1;
    ASSERT_EQ(n_atlas_cell_rect(atlas, 0, 5, &sx, &sy, &sw, &sh), 1);
    EXPECT_EQ(sx, 64.0f);
    EXPECT_EQ(sy, 64.0f);
    EXPECT_EQ(sw, 64.0f);
    EXPECT_EQ(sh, 64.0f);
    EXPECT_EQ(n_atlas_cell_rect(atlas, 0, 7, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(n_atlas_cell_rect(atlas, 0, 8, &sx, &sy, &sw, &sh), 0);
    EXPECT_EQ(n_atlas_cell_rect(atlas, 1, 0, &sx, &sy, &sw, &sh), 0);
    EXPECT_EQ(n_atlas_cell_rect(nullptr, 0, 0, &sx, &sy, &sw, &sh), 0);
}

TEST_F(AtlasPages, SettingAgainReplacesBitmapAndGrid) {
    ASSERT_EQ(set(1, page_bytes(256, 128, 64, 64), 4, 2), 1);
    ASSERT_EQ(set(1, page_bytes(90, 60, 30, 30), 3, 2), 1);
    EXPECT_EQ(al_get_bitmap_width(atlas->pages[1].bmp), 90);
    EXPECT_EQ(atlas->pages[1].cols, 3);
    float sx = 0, sy = 0, sw = 0, sh = 0;
    ASSERT_EQ(n_atlas_cell_rect(atlas, 1, 4, &sx, &sy, &sw, &sh), 1);
    EXPECT_EQ(sx, 30.0f);
    EXPECT_EQ(sy, 30.0f);
    EXPECT_EQ(sw, 30.0f);
    EXPECT_EQ(n_atlas_cell_rect(atlas, 1, 6, nullptr, nullptr, nullptr, nullptr), 0);
}

/* Every refusal keeps the page's former bitmap and grid. */
TEST_F(AtlasPages, RefusalsKeepThePage) {
    const std::string good = page_bytes(256, 128, 64, 64);
    ASSERT_EQ(set(0, good, 4, 2), 1);
    ALLEGRO_BITMAP *before = atlas->pages[0].bmp;
    EXPECT_EQ(n_atlas_max_bitmap_size(), 2048);
    const std::string jpeg_whole = page_bytes(64, 32, 16, 16, ".jpg");
    const std::string jpeg_half = jpeg_whole.substr(0, jpeg_whole.size() / 2);
    const std::string webp_bad("RIFF,\0\0\0WEBPVP8L\x1f\0\0\0/\x0f\xc0\x01\0\x99\x8c\xe8\x7fl\"\n\xdf\xff\x80\x90"
                               "\x80" "0\xc5\xff\xa3\x92\x01\0\0\0\0\0\x02I\x07\0",
                               52);

    struct Case {
        const char *what;
        std::string bytes;
        const char *ext;
        std::string line;
    } cases[] = {
        {"4096 x 4096", plain_page(4096, 4096), ".png", "atlas page 0 is 4096x4096, over this display's 2048 limit"},
        {"2049 wide", plain_page(2049, 1), ".png", "atlas page 0 is 2049x1, over this display's 2048 limit"},
        {"not an image", "hello", ".png", "could not decode a '.png' atlas page from 5 bytes"},
        /* a JPEG stream that stops before its end-of-image marker never
         * reaches the decoder, whose source would read past the data */
        {"truncated JPEG", jpeg_half, ".jpg",
         "could not decode a '.jpg' atlas page from " + std::to_string(jpeg_half.size()) + " bytes"},
        /* 17 bytes: the header would declare 20566 x 19512 to the decoder */
        {"TGA shorter than its header", std::string("\0\0\x02\0\xfa\0\0\x80\x08\0\0\0VP8L", 16) + " ", ".tga",
         "could not decode a '.tga' atlas page from 17 bytes"},
        /* a lossless WebP whose data does not decode: Allegro's loader
         * leaks a buffer of the page's size on it unless the page is
         * decoded in the loader's own format (the leak check at the end of
         * the test's process would report it) */
        {"undecodable WebP", webp_bad, ".webp",
         "could not decode a '.webp' atlas page from " + std::to_string(webp_bad.size()) + " bytes"},
        {"unknown format", good, ".xyz", "could not decode a '.xyz' atlas page from " + std::to_string(good.size()) +
                                             " bytes"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(set(0, c.bytes, 8, 8, c.ext), 0) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
        EXPECT_EQ(atlas->pages[0].bmp, before) << c.what;
        EXPECT_EQ(atlas->pages[0].cols, 4) << c.what;
        EXPECT_EQ(atlas->pages[0].rows, 2) << c.what;
    }
    LogCapture log;
    EXPECT_EQ(set(0, good, 0, 2), 0);
    EXPECT_EQ(set(0, good, 4, 0), 0);
    EXPECT_EQ(set(2, good, 4, 2), 0);
    EXPECT_EQ(n_atlas_set_page(atlas, 0, good.data(), 0, ".png", 4, 2), 0);
    EXPECT_EQ(n_atlas_set_page(atlas, 0, nullptr, 4, ".png", 4, 2), 0);
    EXPECT_EQ(n_atlas_set_page(atlas, 0, good.data(), good.size(), nullptr, 4, 2), 0);
    EXPECT_EQ(log.count("if( !(cols > 0) ) assert at line") + log.errors().size(), 0u) << "argument checks log at DEBUG";
    EXPECT_TRUE(log.contains("if( !(page < atlas->npages) ) assert"));
    EXPECT_EQ(atlas->pages[0].bmp, before);
}

/* Tiny files whose headers declare huge pictures: refused from the header,
 * so the decoder never reserves the pixels (a full decode of these would ask
 * for gigabytes). */
TEST_F(AtlasPages, DeclaredSizesRefusedBeforeDecoding) {
    auto le16 = [](std::string &s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0", 29);
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[13] = tga[14] = tga[15] = '\xff';
    tga[16] = 32;
    std::string bmp = "BM";
    bmp += std::string(12, '\0');
    bmp += std::string("\x28\0\0\0", 4);
    le16(bmp, 50000);
    le16(bmp, 0);
    le16(bmp, 3);
    le16(bmp, 0);
    /* start of image, an APP0 segment of 2 bytes, a frame header of three
     * components, a scan header, two bytes of scan data, end of image */
    std::string jpeg("\xff\xd8\xff\xe0\x00\x04" "ab"
                     "\xff\xc0\x00\x11\x08\xff\xf0\x00\x10\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00"
                     "\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" "\x12\xff\x00" "\xff\xd9",
                     42);
    struct Case {
        const char *ext;
        std::string bytes;
        const char *line;
    } cases[] = {
        {".png", png, "atlas page 1 is 60000x60000, over this display's 2048 limit"},
        {".tga", tga, "atlas page 1 is 65535x65535, over this display's 2048 limit"},
        {".bmp", bmp, "atlas page 1 is 50000x3, over this display's 2048 limit"},
        {".JPG", jpeg, "atlas page 1 is 16x65520, over this display's 2048 limit"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(set(1, c.bytes, 1, 1, c.ext), 0) << c.ext;
        EXPECT_TRUE(log.has(c.line)) << c.ext << "\n" << log.text();
        EXPECT_EQ(atlas->pages[1].bmp, nullptr);
    }
}

/* Pictures written by Allegro's own encoders in every format it saves: the
 * size read from each header matches the picture, so a page just over the
 * limit is refused with its true size and one under it is taken. */
TEST_F(AtlasPages, HeaderSizesOfRealEncoders) {
    for (const char *ext : {".png", ".jpg", ".webp", ".bmp", ".tga", ".pcx"}) {
        const std::string small = page_bytes(64, 32, 16, 16, ext);
        ASSERT_EQ(set(0, small, 4, 2, ext), 1) << ext;
        EXPECT_EQ(al_get_bitmap_width(atlas->pages[0].bmp), 64) << ext;
        EXPECT_EQ(al_get_bitmap_height(atlas->pages[0].bmp), 32) << ext;
        LogCapture log;
        EXPECT_EQ(set(0, page_bytes(2049, 3, 2049, 3, ext), 1, 1, ext), 0) << ext;
        EXPECT_TRUE(log.has("atlas page 0 is 2049x3, over this display's 2048 limit")) << ext << "\n" << log.text();
        EXPECT_EQ(set(0, page_bytes(5, 2100, 5, 2100, ext), 1, 1, ext), 0) << ext;
        EXPECT_TRUE(log.has("atlas page 0 is 5x2100, over this display's 2048 limit")) << ext << "\n" << log.text();
    }
}

/* A decoder whose header this module cannot read: the size is checked once
 * the picture is decoded. */
ALLEGRO_BITMAP *load_wide(ALLEGRO_FILE *, int) { return al_create_bitmap(4096, 4); }

TEST_F(AtlasPages, DecodedSizeCheckedWhenHeaderIsUnknown) {
    ASSERT_TRUE(al_register_bitmap_loader_f(".wide", load_wide));
    LogCapture log;
    EXPECT_EQ(set(0, "anything", 1, 1, ".wide"), 0);
    EXPECT_TRUE(log.has("atlas page 0 is 4096x4, over this display's 2048 limit"));
    EXPECT_EQ(atlas->pages[0].bmp, nullptr);
}

TEST_F(AtlasPages, DrawsCellScaled) {
    ASSERT_EQ(set(0, page_bytes(256, 128, 64, 64), 4, 2), 1);
    ALLEGRO_BITMAP *target = al_create_bitmap(64, 64);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    EXPECT_EQ(n_atlas_draw_cell(atlas, 0, 6, 10, 10, 0), 0);
    EXPECT_EQ(n_atlas_draw_cell(atlas, 0, 6, 10, 10, -3), 0);
    EXPECT_EQ(n_atlas_draw_cell(atlas, 0, 8, 10, 10, 32), 0);
    EXPECT_TRUE(pixel_near(target, 20, 20, 0, 0, 0, 0)) << "nothing drawn by the refused calls";
    EXPECT_EQ(n_atlas_draw_cell(atlas, 0, 6, 10, 10, 32), 1);
    al_restore_state(&state);
    unsigned char r, g, b;
    al_unmap_rgb(cell_colour(2, 1), &r, &g, &b);
    EXPECT_TRUE(pixel_near(target, 10, 10, r, g, b, 2));
    EXPECT_TRUE(pixel_near(target, 41, 41, r, g, b, 2));
    EXPECT_TRUE(pixel_near(target, 9, 20, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 42, 41, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 41, 42, 0, 0, 0, 0));
    al_destroy_bitmap(target);
}

/* A display on a private Xvfb. Mesa keeps allocations for the life of the
 * process, some from modules it unloads again: the leak check is off while
 * the display lives (the headless tests check this module's memory), and
 * Allegro lets go of the X server before the server stops. */
struct XDisplay {
    XvfbServer x{"320x240x24"};
    ALLEGRO_DISPLAY *display = nullptr;
    XDisplay() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        if (x.ok() && al_init() && al_init_image_addon()) display = al_create_display(128, 96);
    }
    ~XDisplay() {
        if (display) al_destroy_display(display);
        end_allegro_system();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

/* With a display the limit is the display's own, and a cell drawn to its
 * back buffer shows. */
TEST(AtlasDisplay, LimitIsTheDisplays) {
    TempWorkdir wd;
    XDisplay d;
    ASSERT_NE(d.display, nullptr);
    const int limit = al_get_display_option(d.display, ALLEGRO_MAX_BITMAP_SIZE);
    EXPECT_EQ(n_atlas_max_bitmap_size(), limit > 0 ? limit : 2048);
    N_ATLAS *atlas = new_n_atlas(1);
    const std::string bytes = page_bytes(256, 128, 64, 64);
    ASSERT_EQ(n_atlas_set_page(atlas, 0, bytes.data(), bytes.size(), ".png", 4, 2), 1);
    EXPECT_FALSE(al_get_bitmap_flags(atlas->pages[0].bmp) & ALLEGRO_MEMORY_BITMAP) << "the caller's kind: video";
    al_set_target_backbuffer(d.display);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    EXPECT_EQ(n_atlas_draw_cell(atlas, 0, 1, 0, 0, 48), 1);
    ALLEGRO_BITMAP *back = al_get_backbuffer(d.display);
    unsigned char r, g, b;
    al_unmap_rgb(cell_colour(1, 0), &r, &g, &b);
    EXPECT_TRUE(pixel_near(back, 24, 24, r, g, b, 2));
    EXPECT_TRUE(pixel_near(back, 60, 24, 0, 0, 0, 0));
    n_atlas_destroy(&atlas);
}

}  // namespace
