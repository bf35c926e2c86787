/* Sprite-sheet animations on memory bitmaps (no display): sheets are drawn
 * with Allegro and saved as PNG beside their descriptors in a temporary
 * directory; a drawn frame is checked pixel by pixel. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <string>

#include "log_capture.h"
#include "pixel_probe.h"
#include "temp_workdir.h"
#include "vaskoro/n_anim.h"

namespace {

/* Colour of frame i on the test sheets. */
ALLEGRO_COLOR frame_colour(int i) { return al_map_rgb(40 + 60 * i, 200 - 50 * i, 30 * i); }

/* A sheet of `frames` frames of w x h, frame i filled with frame_colour(i). */
void write_sheet(const std::string &path, int frames, int w, int h) {
    // The frames lie side by side in one row, so frame i covers x from i * w up to, but not
    // including, (i + 1) * w. With w = 32, frame 1 fills columns 32 to 63.
    ALLEGRO_BITMAP *b = al_create_bitmap(frames * w, h);
    ASSERT_NE(b, nullptr);
    ALLEGRO_STATE state;
    // al_put_pixel writes to the current target bitmap, so the caller's target is saved here and
    // put back before b is destroyed; otherwise the target would be left on a freed bitmap.
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    for (int i = 0; i < frames; i++)
        for (int x = i * w; x < (i + 1) * w; x++)
            for (int y = 0; y < h; y++) al_put_pixel(x, y, frame_colour(i));
    al_restore_state(&state);
    ASSERT_TRUE(al_save_bitmap(path.c_str(), b));
    al_destroy_bitmap(b);
}

/* The usual three-frame descriptor with the given durations and hot spots. */
std::string descriptor3(unsigned duration = 100) {
    const std::string d = std::to_string(duration);
    // The third number of the header is the index of the last frame, not the count: 2 announces
    // the three x, y, duration lines that follow.
    return "211282\n32 48 2\n0 0 " + d + "\n4 6 " + d + "\n-2 3 " + d + "\n";
}

// Each test starts with both sheets freshly written and an empty library of four slots, numbered 0
// to 3.
struct AnimLibrary : ::testing::Test {
    TempWorkdir wd;
    ANIM_LIB *lib = nullptr;
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        // Set before any bitmap is created, so that sheets, loaded frames and draw targets all
        // work without a display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void SetUp() override {
        write_sheet("sheet.png", 3, 32, 48);
        write_sheet("two.png", 2, 32, 48);
        lib = create_anim_library("test-lib", 4);
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override {
        // lib is null when SetUp stopped early. Otherwise the destroy must still succeed, whatever
        // the test did to the slots.
        if (lib) {
            EXPECT_EQ(destroy_anim_lib(&lib), 1);
        }
    }
    // Rewrites anim.txt on each call, which is why the expected log lines name that file. The
    // strings are local copies because data() on a non-const string gives the writable pointers
    // passed on.
    int add(unsigned pos, const std::string &desc, const char *png = "sheet.png") {
        TempWorkdir::write("anim.txt", desc);
        std::string file = png, res = "anim.txt";
        return add_bmp_to_lib(lib, pos, file.data(), res.data());
    }
};

TEST_F(AnimLibrary, LoadsFramesFromDescriptor) {
    ASSERT_EQ(add(1, descriptor3()), 1);
    const ANIM_GFX *g = lib->gfxs[1];
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->nb_frames, 3u);
    EXPECT_EQ(g->w, 32u);
    EXPECT_EQ(g->h, 48u);
    EXPECT_EQ(g->type, 0u);
    EXPECT_EQ(g->frames[1].x, 4);
    EXPECT_EQ(g->frames[1].y, 6);
    EXPECT_EQ(g->frames[2].x, -2);
    EXPECT_EQ(g->frames[2].duration, 100u);
    EXPECT_STREQ(lib->name, "test-lib");
}

TEST_F(AnimLibrary, UpdateAdvancesOneFrameAndDropsTheExcess) {
    ASSERT_EQ(add(0, descriptor3(100)), 1);
    // Zeroed, the instance has id 0, frame 0 and no elapsed time, so it plays slot 0 from the
    // start.
    ANIM_DATA d = {};
    d.lib = lib;
    EXPECT_EQ(update_anim(&d, 60), 1);
    EXPECT_EQ(d.frame, 0u);
    EXPECT_EQ(d.elapsed, 60u);
    // 60 + 60 = 120 is above the duration of 100: the frame advances and elapsed restarts at 0,
    // not at the 20 left over.
    EXPECT_EQ(update_anim(&d, 60), 1);
    EXPECT_EQ(d.frame, 1u);
    EXPECT_EQ(d.elapsed, 0u);
    /* Exactly the duration is not above it. */
    EXPECT_EQ(update_anim(&d, 100), 1);
    EXPECT_EQ(d.frame, 1u);
    // Ten durations in one step still move a single frame, from 1 to 2; the next such step wraps
    // from the last frame to 0.
    EXPECT_EQ(update_anim(&d, 1000), 1);
    EXPECT_EQ(d.frame, 2u);
    EXPECT_EQ(d.elapsed, 0u);
    EXPECT_EQ(update_anim(&d, 1000), 1);
    EXPECT_EQ(d.frame, 0u);
    /* A step as large as the type holds does not wrap into a short time. */
    d.elapsed = 50;
    // In 32 bits 50 + 0xFFFFFFFF would wrap to 49, below the duration of 100, and the frame would
    // wrongly stay at 0.
    EXPECT_EQ(update_anim(&d, 0xFFFFFFFFu), 1);
    EXPECT_EQ(d.frame, 1u);
}

TEST_F(AnimLibrary, SingleFrameStays) {
    // Last index 0 means one frame. Its duration of 5 is far exceeded below, yet the frame stays 0
    // and elapsed does not build up.
    ASSERT_EQ(add(0, "211282 8 8 0 0 0 5"), 1);
    ANIM_DATA d = {};
    d.lib = lib;
    EXPECT_EQ(update_anim(&d, 1000), 1);
    EXPECT_EQ(d.frame, 0u);
    EXPECT_EQ(d.elapsed, 0u);
}

TEST_F(AnimLibrary, DescriptorFailuresLeaveTheSlotEmpty) {
    // The frame count is the last index plus one, so 4294967295 would wrap to a count of 0 in 32
    // bits, while 4294967294 asks for an enormous array from a tiny file.
    struct Case {
        const char *what;
        std::string desc;
        const char *png;
        std::string line;
    } cases[] = {
        {"check id", "211283 32 48 0 0 0 1", "sheet.png", "file anim.txt: invalid check_id of 211283, should be 211282"},
        {"no number", "hello", "sheet.png", "file anim.txt: invalid check_id of 0, should be 211282"},
        {"header", "211282 32 x", "sheet.png", "file anim.txt: invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !"},
        /* a number past 32 bits fails the read instead of wrapping */
        {"width past 32 bits", "211282 4294967296 48 0 0 0 1", "sheet.png",
         "file anim.txt: invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !"},
        {"frame line", "211282\n32 48 2\n0 0 1\n0 0 1\n0 0 x\n", "sheet.png",
         "file anim.txt: invalid &gfx -> frames[ 2 ].x, &gfx -> frames[ 2 ].y, &gfx -> frames[ 2 ] . duration !"},
        {"image", descriptor3(), "missing.png", "file missing.png: unable to load image"},
        {"last index 2^32-1", "211282 32 48 4294967295 0 0 1", "sheet.png",
         "file anim.txt: invalid number of frames: 4294967295"},
        {"48 GiB of frames in 30 bytes", "211282 32 48 4294967294 0 0 1", "sheet.png",
         "file anim.txt: invalid number of frames: 4294967294"},
        {"more frames than lines fit", "211282 32 48 3\n0 0 1\n0 0 1\n0 0 1\n0 0", "sheet.png",
         "file anim.txt: invalid number of frames: 3"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this
        // check. All cases share slot 2, which works only because each failure leaves it empty.
        LogCapture log;
        EXPECT_EQ(add(2, c.desc, c.png), 0) << c.what;
        EXPECT_EQ(lib->gfxs[2], nullptr) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
    }
    LogCapture log;
    std::string file = "sheet.png", res = "absent.txt";
    EXPECT_EQ(add_bmp_to_lib(lib, 2, file.data(), res.data()), 0);
    EXPECT_TRUE(log.has("Unable to open absent.txt !"));
    /* The shortest lines for the count are accepted. */
    EXPECT_EQ(add(2, "211282 32 48 2 0 0 1 0 0 1 0 0 1"), 1);
}

TEST_F(AnimLibrary, SlotRules) {
    LogCapture log;
    ASSERT_EQ(add(0, descriptor3()), 1);
    const ANIM_GFX *kept = lib->gfxs[0];
    // The descriptor is valid, so the occupied slot is the only ground for refusal; the unchanged
    // pointer shows that the first gfx was not replaced.
    EXPECT_EQ(add(0, "211282 8 8 0 0 0 5"), 0);
    EXPECT_EQ(lib->gfxs[0], kept);
    EXPECT_TRUE(log.has("there already is a gfx at pos 0 in anim lib test-lib"));
    EXPECT_EQ(add(4, descriptor3()), 0);
    EXPECT_TRUE(log.has("invalid position 4, can only go from 0 to 4 in anim lib test-lib"));
    // Deleting an empty slot within range counts as success; only a position outside the library
    // returns 0.
    EXPECT_EQ(delete_bmp_from_lib(lib, 3), 1);
    EXPECT_EQ(delete_bmp_from_lib(lib, 4), 0);
    EXPECT_EQ(delete_bmp_from_lib(lib, 0), 1);
    EXPECT_EQ(lib->gfxs[0], nullptr);
}

TEST(AnimLibraryCreate, SizesAndNames) {
    LogCapture log;
    EXPECT_EQ(create_anim_library("x", 0), nullptr);
    EXPECT_TRUE(log.has("Invalid size (<1) for anim lib creation"));
    ANIM_LIB *lib = create_anim_library(nullptr, 2);
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(lib->name, "generic-name");
    EXPECT_EQ(lib->nb_max_gfxs, 2u);
    // Destroying takes the address of the pointer and nulls it, so the second call sees null and
    // returns 0.
    EXPECT_EQ(destroy_anim_lib(&lib), 1);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(destroy_anim_lib(&lib), 0);
}

TEST_F(AnimLibrary, DrawsFrameRegionAtHotSpot) {
    ASSERT_EQ(add(0, descriptor3()), 1);
    ALLEGRO_BITMAP *target = al_create_bitmap(100, 100);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    ANIM_DATA d = {};
    d.lib = lib;
    d.frame = 1; /* hot spot (4, 6) */
    // The hot spot is subtracted from the position: 20 - 4 = 16 and 30 - 6 = 24 give the top left
    // corner, and the 32 x 48 frame ends before (48, 72).
    EXPECT_EQ(draw_anim(&d, 20, 30), 1);
    al_restore_state(&state);
    unsigned char r, g, b;
    al_unmap_rgb(frame_colour(1), &r, &g, &b);
    /* The frame covers (16, 24) to (47, 71). */
    EXPECT_TRUE(pixel_near(target, 16, 24, r, g, b, 1));
    EXPECT_TRUE(pixel_near(target, 47, 71, r, g, b, 1));
    // Just outside the left, right and bottom edges the background must still be black, so nothing
    // of the neighbouring frames was drawn.
    EXPECT_TRUE(pixel_near(target, 15, 24, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 48, 71, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_near(target, 16, 72, 0, 0, 0, 0));
    al_destroy_bitmap(target);
}

/* Instances outlive their slot's content: after a deletion, a replacement
 * with fewer frames, or with an id beyond the library, they do nothing. */
TEST_F(AnimLibrary, StaleInstancesDoNothing) {
    ASSERT_EQ(add(0, descriptor3()), 1);
    ALLEGRO_BITMAP *target = al_create_bitmap(10, 10);
    al_set_target_bitmap(target);
    ANIM_DATA d = {};
    d.lib = lib;
    // The last of three frames: valid now, but out of range once the two-frame sheet takes the
    // slot.
    d.frame = 2;
    ASSERT_EQ(delete_bmp_from_lib(lib, 0), 1);
    EXPECT_EQ(update_anim(&d, 10), 0);
    EXPECT_EQ(draw_anim(&d, 0, 0), 0);
    ASSERT_EQ(add(0, "211282 32 48 1 0 0 5 0 0 5", "two.png"), 1);
    EXPECT_EQ(update_anim(&d, 10), 0);
    EXPECT_EQ(draw_anim(&d, 0, 0), 0);
    // The refused calls leave the frame as it was instead of clamping or resetting it.
    EXPECT_EQ(d.frame, 2u);
    // Frame 1 exists in the replacement, so the same instance draws again.
    d.frame = 1;
    EXPECT_EQ(draw_anim(&d, 0, 0), 1);
    d.id = 9;
    EXPECT_EQ(update_anim(&d, 10), 0);
    EXPECT_EQ(draw_anim(&d, 0, 0), 0);
    d.id = 0;
    d.lib = nullptr;
    EXPECT_EQ(update_anim(&d, 10), 0);
    EXPECT_EQ(update_anim(nullptr, 10), 0);
    EXPECT_EQ(draw_anim(nullptr, 0, 0), 0);
    // target is still the current target here, so it is released before being destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

}  // namespace
