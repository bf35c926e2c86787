/* What the Allegro-4 layer's tests share: the layer up without a display
 * (memory bitmaps; DISPLAY cleared so a developer's own screen is never
 * used), the layer on a private Xvfb of a given size, relaxed atomic reads
 * of the words the input thread writes, pixel scans of a bitmap, and where
 * pictures for a person go. */
#ifndef VASKORO_TEST_MEDIA_A4_FIXTURE_H
#define VASKORO_TEST_MEDIA_A4_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "../../src/media/n_allegro_4_private.h"
#include "vaskoro/n_audio_stop.h"
#include "frame_peer.h"
#include "gl_leak_rules.h"
#include "screen_grab.h"
#include "xvfb.h"

namespace a4_test {

/* DejaVu Sans, for TrueType cases (fonts-dejavu-core). */
inline constexpr const char *TTF_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/* The words the input thread writes, read as it writes them. */
inline int word(volatile int &w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }
inline int key_held(int code) { return __atomic_load_n(&key[code], __ATOMIC_RELAXED); }

/* Drawing state back to what allegro_init starts with. */
inline void reset_drawing_state() {
    solid_mode();
    set_trans_blender(0, 0, 0, 255);
    gfx_status(1234, 0);
}

/* Pixels of bmp (w x h) where pred(getpixel) holds, as (x, y) pairs. */
inline std::set<std::pair<int, int>> pixels_where(BITMAP *bmp, const std::function<bool(int)> &pred) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < bmp->h; y++)
        for (int x = 0; x < bmp->w; x++)
            if (pred(getpixel(bmp, x, y))) out.insert({x, y});
    return out;
}

/* The pixels of the inclusive rectangle (x1, y1)-(x2, y2). */
inline std::set<std::pair<int, int>> rect_pixels(int x1, int y1, int x2, int y2) {
    std::set<std::pair<int, int>> out;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) out.insert({x, y});
    return out;
}

/* Channel c of pixel p (16 red, 8 green, 0 blue). */
inline int channel(int p, int shift) { return (p >> shift) & 255; }

/* The build tree's pictures/ directory (where ctest starts the suite),
 * made when missing. */
inline std::filesystem::path pictures_dir() {
    static const std::filesystem::path dir = std::filesystem::current_path() / "pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

/* A sound stop the library abandoned (Allegro's voice left stuck past the
 * deadline) ends the test's process here, with the verdict so far as its
 * status: Allegro could neither start the audio again nor be uninstalled. */
inline void end_if_audio_abandoned() {
    if (!n_audio_stop_abandoned()) return;
    fprintf(stderr, "audio stop abandoned (Allegro's voice thread did not answer): the test ends here\n");
    n_audio_end_process(::testing::Test::HasFailure() ? 1 : 0);
}

/* The layer, then Allegro, let go. */
inline void end_allegro() {
    allegro_exit();
    end_if_audio_abandoned();
    end_allegro_system();
}

/* The layer initialised without a display. */
class A4Headless : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
    }
    void TearDown() override {
        reset_drawing_state();
        end_allegro();
    }
};

/* The layer on a private Xvfb with one screen of `size`; the display is
 * opened by the test. Mesa keeps allocations of its own for the life of the
 * process, so the leak check stays off while the X server lives. Allegro and
 * the layer let go of the server before it stops. */
class A4OnXvfb : public ::testing::Test {
  protected:
    explicit A4OnXvfb(const char *size) : xvfb_(size) {}
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << "Xvfb (package xvfb) could not start";
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
    }
    void TearDown() override {
        reset_drawing_state();
        end_allegro();
    }
    /* Waits until the X root, grabbed afresh each time, satisfies pred;
     * the last grab stays in grab. */
    bool wait_root(const std::function<bool(const ScreenGrab &)> &pred) {
        return wait_until([&] { return grab.take() && pred(grab); });
    }
    /* Root pixel (x, y) of the last grab as 0xRRGGBB. */
    uint32_t root(int x, int y) const { return grab.rgb[(size_t)y * (size_t)grab.w + (size_t)x]; }

    ScreenGrab grab;

  private:
    NoLeakCheck no_leak_check_;
    XvfbServer xvfb_;
};

}  // namespace a4_test

#endif
