/* The debug overlay: which frame intervals count, the ring of 120 frames,
 * average / p99 / peak, the network rates taken a second apart, lines cut
 * on a character, nothing sampled without a font; its window placed,
 * flagged, hidden until toggled and followed after a restored layout; the
 * box's colours and its nine draw calls. */
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "render/world_buffer.h"
#include "temp_workdir.h"
#include "ui/debug_overlay.h"
#include "ui/screen_clock.h"

namespace {

using namespace dialog_test;

/* the clock moves in seconds: milliseconds come back with rounding */
constexpr double kClockSlack = 1e-6;
// The start is not zero because last_draw_time_s reads 0 when nothing was drawn; a real draw can
// thus be told from none.
double g_ov_clock = 50.0;
double ov_now() { return g_ov_clock; }
// These are running totals in bytes, not amounts per frame; the overlay works out rates from their
// differences.
long long g_sent_total = 0, g_recv_total = 0;
void fake_net(long long *s, long long *r) {
    *s = g_sent_total;
    *r = g_recv_total;
}

class DebugOverlayTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        g_ov_clock = 50.0;
        g_sent_total = g_recv_total = 0;
        // The fake clock and counters go in before the overlay is initialised, so it starts on the
        // test's own time.
        screen_clock_set(ov_now);
        debug_overlay_set_net_source(fake_net);
        debug_overlay_init(&ov, font(), kScreenW, kScreenH);
    }
    void TearDown() override {
        // Both hooks outlive the fixture, so they are taken out before other tests run.
        screen_clock_set(nullptr);
        debug_overlay_set_net_source(nullptr);
        DialogTest::TearDown();
    }
    /* One frame drawn after ms milliseconds on a memory bitmap. */
    void frame(double ms) {
        // Time moves before the draw, so ms is the interval this draw measures back to the
        // previous one. A first frame(0) only sets the starting point.
        g_ov_clock += ms / 1000.0;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bmp = al_create_bitmap(kScreenW, kScreenH);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(bmp);
        /* Allegro's own blending, as a frame starts with it, whatever an
         * earlier test in the process left set */
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        debug_overlay_draw(&ov);
        // The bitmap dies at the end of the frame, so a test that wants to read pixels gets a
        // copy, and an older copy is freed first.
        if (keep) {
            if (shot) al_destroy_bitmap(shot);
            shot = al_clone_bitmap(bmp);
        }
        // The old target comes back before the bitmap is destroyed, so that Allegro is not left
        // drawing to a dead one.
        al_restore_state(&state);
        al_destroy_bitmap(bmp);
    }
    DebugOverlayStats stats() {
        DebugOverlayStats s;
        debug_overlay_stats(&ov, &s);
        return s;
    }
    std::string line(int k) {
        char sl[5][DEBUG_OVERLAY_SHORT_LINE], ll[2][DEBUG_OVERLAY_LONG_LINE];
        debug_overlay_lines(&ov, sl, ll);
        // Indices 0 to 4 are the short lines and 5 and 6 the long ones, so line(6) is the second
        // long line.
        return k < 5 ? sl[k] : ll[k - 5];
    }
    DebugOverlay ov;
    bool keep = false;
    ALLEGRO_BITMAP *shot = nullptr;
};

TEST_F(DebugOverlayTest, OnlyIntervalsBelowOneSecondCount) {
    frame(0);
    EXPECT_EQ(stats().samples, 0) << "the first call has nothing to measure from";
    // A rejected interval must still move the starting point. If the 1000 ms frame did not, the
    // one at -5 ms would measure 995 ms and be counted.
    struct {
        double ms;
        int counted;
    } cases[] = {{1000, 0}, {0, 0}, {-5, 0}, {999, 1}, {20, 1}};
    int expected = 0;
    for (const auto &c : cases) {
        frame(c.ms);
        expected += c.counted;
        EXPECT_EQ(stats().samples, expected) << c.ms << " ms";
    }
}

TEST_F(DebugOverlayTest, OneSampleGivesItsOwnFigures) {
    frame(0);
    frame(20);
    const DebugOverlayStats s = stats();
    EXPECT_NEAR(s.avg_ms, 20, kClockSlack);
    EXPECT_EQ(s.p99_ms, s.avg_ms);
    EXPECT_EQ(s.peak_ms, s.avg_ms);
    // One 20 ms frame gives 1000 / 20 = 50 frames a second.
    EXPECT_EQ(line(0), "FPS 50.0  (20.00 ms avg)");
    EXPECT_EQ(line(1), "p99 20.00 ms  peak 20.00 ms");
    EXPECT_EQ(line(4), "samples 1");
}

TEST_F(DebugOverlayTest, RingKeepsTheLast120AndP99IsTheSortedIndex) {
    frame(0);
    for (int i = 0; i < 130; i++) frame(10);
    EXPECT_EQ(line(4), "samples 120");
    // Initialising again empties the ring, so the next frame(0) is once more a starting point and
    // not a sample.
    debug_overlay_init(&ov, font(), kScreenW, kScreenH);
    frame(0);
    /* out of order, so the percentile must come from a sorted copy */
    for (int i = 120; i >= 1; i--) frame(i);
    // The samples are 1 to 120 ms: sorted[117] holds 118 because the list starts at 1, and the
    // average is (1 + 120) / 2 = 60.5.
    const DebugOverlayStats s = stats();
    EXPECT_EQ(s.samples, 120);
    EXPECT_NEAR(s.p99_ms, 118, kClockSlack) << "sorted[floor(119 * 0.99)] = sorted[117]";
    EXPECT_NEAR(s.peak_ms, 120, kClockSlack);
    EXPECT_NEAR(s.avg_ms, 60.5, kClockSlack);
}

TEST_F(DebugOverlayTest, NetworkRatesNeedTwoSamplesASecondApart) {
    // The totals are already above zero at the first frame, which must take them as a baseline and
    // not report them as traffic.
    g_sent_total = 5000;
    g_recv_total = 7000;
    frame(0);
    EXPECT_EQ(ov.net_sent_kbps, 0);
    g_sent_total += 2048;
    g_recv_total += 4096;
    frame(500);
    EXPECT_EQ(ov.net_sent_kbps, 0) << "half a second is not a sample";
    // The baseline is now 500 + 1500 = 2000 ms old: 2048 bytes over 2 s make 1 KB/s sent, and 4096
    // make 2 KB/s received. The early frame must not have replaced the baseline.
    frame(1500);
    EXPECT_NEAR(ov.net_sent_kbps, 1.0, kClockSlack);
    EXPECT_NEAR(ov.net_recv_kbps, 2.0, kClockSlack);
    EXPECT_EQ(line(3), "net tx 1.0 KB/s  rx 2.0 KB/s");
}

TEST_F(DebugOverlayTest, LongTranslationsAreCutOnACharacter) {
    /* 'é' is two bytes: a prefix of them puts the byte limits mid-character */
    std::string pre;
    while (pre.size() < 200) pre += "\xc3\xa9";
    TempWorkdir::write(std::string(LOC_DIR) + "en.json",
                       "{\"_meta\": {\"lang_name\": \"English\"}, \"ui.debug.samples_fmt\": \"" + pre +
                           "%d\", \"ui.debug.tier_fmt\": \"" + pre + "%ld %ld %ld %ld\"}");
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_EQ(line(4), pre.substr(0, 62)) << "63 bytes would split a character: 62";
    // 78 bytes are 39 whole two-byte characters, so the longer line is cut by the same rule at its
    // own limit.
    EXPECT_EQ(line(6), pre.substr(0, 78));
}

TEST_F(DebugOverlayTest, WithoutAFontNothingIsSampled) {
    debug_overlay_init(&ov, nullptr, kScreenW, kScreenH);
    frame(0);
    frame(20);
    EXPECT_EQ(ov.last_draw_time_s, 0);
    EXPECT_EQ(stats().samples, 0);
}

TEST_F(DebugOverlayTest, WindowPlacedHiddenAndFollowedAfterALayout) {
    debug_overlay_attach_gui(&ov, ctx, kScreenW, kScreenH);
    N_GUI_WINDOW *win = window(ov.win_id);
    ASSERT_NE(win, nullptr);
    EXPECT_STREQ(win->title, "Debug Overlay");
    // 332 is the window's width of 320 plus a 12-pixel margin, the same margin as at the top.
    EXPECT_EQ(win->x, kScreenW - 332);
    EXPECT_EQ(win->y, 12);
    EXPECT_EQ(win->w, 320);
    // The height holds seven text lines, five short and two long, and 14 pixels more.
    EXPECT_EQ(win->h, 7 * al_get_font_line_height(font()) + 14);
    EXPECT_EQ(win->flags, 0x80);
    EXPECT_EQ(win->z_order, 1);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ov.win_id));
    debug_overlay_toggle(&ov);
    EXPECT_TRUE(ov.visible);
    EXPECT_TRUE(n_gui_window_is_open(ctx, ov.win_id));
    debug_overlay_toggle(&ov);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ov.win_id));
    // Opening the window directly goes past the toggle, so ov.visible is out of date until the
    // sync reads the window's state.
    n_gui_open_window(ctx, ov.win_id); /* what a restored open layout does */
    debug_overlay_sync_from_window(&ov);
    EXPECT_TRUE(ov.visible);
}

TEST_F(DebugOverlayTest, VisibleBoxIsNineDrawsAtTheWindowsPlace) {
    debug_overlay_attach_gui(&ov, ctx, kScreenW, kScreenH);
    g_frame_draw_calls = 0;
    frame(0);
    EXPECT_EQ(g_frame_draw_calls, 0) << "hidden: sampled, not drawn";
    debug_overlay_toggle(&ov);
    // The window is moved behind the overlay's back; the box must take its place from the window
    // at each draw.
    window(ov.win_id)->x = 100;
    window(ov.win_id)->y = 200;
    keep = true;
    frame(16);
    EXPECT_EQ(g_frame_draw_calls, 9);
    ASSERT_NE(shot, nullptr);
    /* inside the box, away from the text: (0,0,0,160) over a cleared bitmap */
    al_lock_bitmap(shot, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(shot, 100 + 300, 200 + ov.box_h - 3), &r, &g, &b, &a);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(a, 160);
    // x = 100 is the box's left edge, and 20 pixels down keeps the sample away from the corner.
    al_unmap_rgba(al_get_pixel(shot, 100, 200 + 20), &r, &g, &b, &a);
    EXPECT_GT(r, 100) << "the outline";
    al_unmap_rgba(al_get_pixel(shot, 50, 50), &r, &g, &b, &a);
    EXPECT_EQ(a, 0) << "outside the box";
    al_unlock_bitmap(shot);
    // TearDown does not free the copy, so the test that asked for it does.
    al_destroy_bitmap(shot);
}

} // namespace

namespace {

TEST_F(DebugOverlayTest, ResizeKeepsTheDefaultCornerOrTheRelativePlace) {
    debug_overlay_attach_gui(&ov, ctx, kScreenW, kScreenH);
    debug_overlay_resize(&ov, kScreenW, kScreenH, 1600, 1200);
    EXPECT_EQ(window(ov.win_id)->x, 1600 - 332) << "at its default corner it follows the edge";
    EXPECT_EQ(window(ov.win_id)->y, 12);
    EXPECT_EQ(ov.screen_w, 1600);
    window(ov.win_id)->x = 400; /* the player dragged it */
    window(ov.win_id)->y = 300;
    // The dragged window keeps its share of the screen: 400 of 1600 becomes 200 of 800, and 300 of
    // 1200 becomes 150 of 600.
    debug_overlay_resize(&ov, 1600, 1200, 800, 600);
    EXPECT_EQ(window(ov.win_id)->x, 200);
    EXPECT_EQ(window(ov.win_id)->y, 150);
    debug_overlay_destroy(&ov);
    EXPECT_EQ(ov.win_id, -1);
    // Visibility is set by hand because the window is gone, and drawing must not depend on a valid
    // win_id.
    ov.visible = 1;
    g_frame_draw_calls = 0;
    frame(0);
    EXPECT_EQ(g_frame_draw_calls, 9) << "without its window the box is drawn at the default place";
}

} // namespace
