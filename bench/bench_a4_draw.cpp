/* The Allegro-4 layer's drawing against raw Allegro 5 doing the same work:
 * 10,000 rectfill calls of 8 x 8 (a) on a 640 x 480 memory bitmap and (b)
 * on `screen` in GL mode followed by one allegro_gl_flip, under a private
 * Xvfb (Mesa), against the same rectangles drawn one al_draw_filled_rectangle
 * call each (on a video bitmap, then shown the same way); and 100,000
 * putpixel/getpixel pairs against al_put_pixel/al_get_pixel under one
 * al_lock_bitmap. glFinish ends each timed display pass. Prints times and
 * ratios; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_allegro_4.h"
#include "xvfb.h"

namespace {

// Seconds each benchmark is repeated for at least, so slow and fast sides run different numbers of
// iterations and are compared by time per iteration.
constexpr double MIN_TIME = 0.5;
constexpr int SCREEN_W = 640, SCREEN_H = 480;
constexpr int RECTS = 10000, RECT_SIZE = 8;
constexpr int PIXEL_PAIRS = 100000;

// Carries its colour in both forms, made from the same r, g and b, so neither side converts
// colours inside a timed loop.
struct Rect {
    int x, y, colour;
    ALLEGRO_COLOR al;
};
std::vector<Rect> g_rects;

BITMAP *g_mem = nullptr;                 /* the layer's memory bitmap */
ALLEGRO_BITMAP *g_raw_mem = nullptr;     /* raw Allegro's memory bitmap */
// Stays null when no display could be opened, which is why main tests it before destroying it.
ALLEGRO_BITMAP *g_raw_screen = nullptr;  /* raw Allegro's stand-in for `screen` */
ALLEGRO_DISPLAY *g_display = nullptr;
void (*g_gl_finish)(void) = nullptr;

// GL calls may return before the drawing is done; waiting here puts the queued work inside the
// iteration that issued it. Does nothing while the pointer is null.
void finish() {
    if (g_gl_finish) g_gl_finish();
}

/* A fixed spread of rectangles and colours (a small LCG, the same each run). */
void make_rects() {
    // Each call steps the state, wrapping as unsigned arithmetic does, and yields bits 8 to 23, so
    // 0 to 65535.
    unsigned s = 12345u;
    const auto next = [&s] { return s = s * 1103515245u + 12345u, (s >> 8) & 0xFFFFu; };
    for (int i = 0; i < RECTS; i++) {
        // x ends at 631 and y at 471, so each square lies wholly inside the bitmap and no clipping
        // is timed. Separate declarators also fix the order of the draws.
        const int x = (int)(next() % (SCREEN_W - RECT_SIZE)), y = (int)(next() % (SCREEN_H - RECT_SIZE));
        const int r = (int)(next() & 255), g = (int)(next() & 255), b = (int)(next() & 255);
        g_rects.push_back({x, y, makecol(r, g, b), al_map_rgb((unsigned char)r, (unsigned char)g, (unsigned char)b)});
    }
}

void a4_rects(BITMAP *b) {
    // rectfill includes both corners, hence the -1: x = 100 fills columns 100 to 107.
    for (const Rect &r : g_rects) rectfill(b, r.x, r.y, r.x + RECT_SIZE - 1, r.y + RECT_SIZE - 1, r.colour);
}

// The far edges are exclusive here, so x = 100 passes 108 and covers the same eight columns as
// a4_rects.
void raw_rects(ALLEGRO_BITMAP *b) {
    al_set_target_bitmap(b);
    for (const Rect &r : g_rects)
        al_draw_filled_rectangle((float)r.x, (float)r.y, (float)(r.x + RECT_SIZE), (float)(r.y + RECT_SIZE), r.al);
}

void bm_a4_memory(benchmark::State &st) {
    for (auto _ : st) {
        a4_rects(g_mem);
        benchmark::DoNotOptimize(getpixel(g_mem, 0, 0)); /* the last batch drawn */
    }
}

void bm_raw_memory(benchmark::State &st) {
    for (auto _ : st) {
        raw_rects(g_raw_mem);
        // Matches the getpixel in bm_a4_memory, so both sides pay for one read per iteration.
        benchmark::DoNotOptimize(al_get_pixel(g_raw_mem, 0, 0));
    }
}

void bm_a4_screen(benchmark::State &st) {
    for (auto _ : st) {
        a4_rects(screen);
        allegro_gl_flip();
        finish();
    }
}

void bm_raw_screen(benchmark::State &st) {
    for (auto _ : st) {
        raw_rects(g_raw_screen);
        // raw_rects left g_raw_screen as the target; the target must change before that bitmap can
        // be drawn to the display.
        al_set_target_backbuffer(g_display);
        al_draw_bitmap(g_raw_screen, 0, 0, 0);
        al_flip_display();
        finish();
    }
}

// With pixel_y, walks a diagonal that repeats after 1,920 steps, the least common multiple of 640
// and 480, so the pairs revisit the same 1,920 pixels about 52 times. For i = 700 the pixel is
// (60, 100).
int pixel_x(int i) { return i % SCREEN_W; }
int pixel_y(int i) { return (i * 7) % SCREEN_H; }

void bm_a4_pixels(benchmark::State &st) {
    for (auto _ : st) {
        long sum = 0;
        for (int i = 0; i < PIXEL_PAIRS; i++) {
            putpixel(g_mem, pixel_x(i), pixel_y(i), g_rects[(size_t)i % RECTS].colour);
            sum += getpixel(g_mem, pixel_x(i), pixel_y(i));
        }
        // Uses the sum, so the compiler cannot drop the reads.
        benchmark::DoNotOptimize(sum);
    }
}

void bm_raw_pixels(benchmark::State &st) {
    for (auto _ : st) {
        float sum = 0;
        al_set_target_bitmap(g_raw_mem);
        // One lock covers the whole loop; without it Allegro would lock and unlock for every
        // pixel. It is read-write because each pixel is read back, and the ANY format leaves the
        // layout to Allegro.
        al_lock_bitmap(g_raw_mem, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READWRITE);
        for (int i = 0; i < PIXEL_PAIRS; i++) {
            al_put_pixel(pixel_x(i), pixel_y(i), g_rects[(size_t)i % RECTS].al);
            sum += al_get_pixel(g_raw_mem, pixel_x(i), pixel_y(i)).r;
        }
        al_unlock_bitmap(g_raw_mem);
        benchmark::DoNotOptimize(sum);
    }
}

void print_pair(const bench::RatioReporter &rep, const char *title, const char *ours, const char *theirs,
                const char *label) {
    const double a = rep.seconds(ours), b = rep.seconds(theirs);
    // Skips a pair unless both times are positive, which keeps a zero out of the division; written
    // as negations, the tests also turn away NaN.
    if (!(a > 0) || !(b > 0)) return;
    std::printf("\n%s\n  layer %.3f ms, raw Allegro %.3f ms\n", title, a * 1e3, b * 1e3);
    bench::print_ratio(label, a, b, bench::MS, 44);
}

}  // namespace

int main(int argc, char **argv) {
    /* Before Allegro starts: its X driver connects to DISPLAY at start-up. */
    std::optional<XvfbServer> xvfb;
    xvfb.emplace();
    if (allegro_init() != 0) {
        std::fprintf(stderr, "bench_a4_draw: %s\n", allegro_error);
        return 1;
    }
    make_rects();
    // These flags apply to bitmaps created afterwards, so g_raw_mem must be made before the switch
    // to video bitmaps below.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_mem = create_bitmap(SCREEN_W, SCREEN_H);
    g_raw_mem = al_create_bitmap(SCREEN_W, SCREEN_H);
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    benchmark::RegisterBenchmark("memory/a4_rectfill", bm_a4_memory)->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("memory/raw_filled_rectangle", bm_raw_memory)->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("pixels/a4_putpixel_getpixel", bm_a4_pixels)->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("pixels/raw_put_get_locked", bm_raw_pixels)->MinTime(MIN_TIME);

    // The mode is only tried once Xvfb is up. If either fails, the four memory and pixel
    // benchmarks already registered still run.
    if (xvfb->ok() && set_gfx_mode(2, SCREEN_W, SCREEN_H, 0, 0) == 0) {
        gfx_status(1234, 1);
        g_display = al_get_current_display();
        // Looked up only now because it needs the GL context of the display just opened; the video
        // bitmap below needs that display too.
        g_gl_finish = (void (*)())al_get_opengl_proc_address("glFinish");
        g_raw_screen = al_create_bitmap(SCREEN_W, SCREEN_H);
        benchmark::RegisterBenchmark("gl/a4_rectfill_flip", bm_a4_screen)->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark("gl/raw_filled_rectangle_flip", bm_raw_screen)->MinTime(MIN_TIME);
    } else {
        std::fprintf(stderr, "bench_a4_draw: no display under Xvfb (%s); memory only\n", allegro_error);
    }

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_pair(rep, "10,000 rectfill 8x8 on a 640 x 480 memory bitmap", "memory/a4_rectfill",
               "memory/raw_filled_rectangle", "layer batch / raw al_draw_filled_rectangle");
    print_pair(rep, "10,000 rectfill 8x8 on screen in GL mode, one flip (Mesa under Xvfb, glFinish)",
               "gl/a4_rectfill_flip", "gl/raw_filled_rectangle_flip",
               "layer batch / raw al_draw_filled_rectangle");
    print_pair(rep, "100,000 putpixel/getpixel pairs on a memory bitmap", "pixels/a4_putpixel_getpixel",
               "pixels/raw_put_get_locked", "layer / raw al_put_pixel+al_get_pixel");
    // Gets the figures out before the teardown begins.
    std::fflush(stdout);

    destroy_bitmap(g_mem);
    al_destroy_bitmap(g_raw_mem);
    if (g_raw_screen) al_destroy_bitmap(g_raw_screen);
    allegro_exit();
    // The bitmaps are gone by now, and Allegro shuts down before xvfb is destroyed at the return,
    // so it never loses its X server while still connected.
    al_uninstall_system();
    return 0;
}
