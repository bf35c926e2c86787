/* iso_map_draw of one 32 x 32-tile chunk through its three passes (heights
 * 0..4, floating segments, four terrains with transitions, overlays, 64
 * objects with empty callbacks, some of them hidden), against the same 1,024
 * tile bitmaps drawn with plain al_draw_scaled_bitmap in draw order under one
 * bitmap hold. Two targets: a 1280 x 720 memory bitmap, and the back buffer
 * of an OpenGL display under a private Xvfb (Mesa), with glFinish inside the
 * timed loop. The GL drawing is run once more in a child process with
 * VASKORO_PASS1_HOLD=0, since the switches are read once per process.
 * Prints ratios and the per-pass times; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_iso_draw.h"
#include "xvfb.h"

namespace {

constexpr double MIN_TIME = 0.5;
constexpr int SCREEN_W = 1280, SCREEN_H = 720;
// OVERLAYS counts the empty slot 0, so there are two real overlay bitmaps.
constexpr int CHUNK = 32, TERRAINS = 4, MAX_H = 4, OBJECTS = 64, OVERLAYS = 3;
/* The whole chunk fits the screen at this zoom, so nothing is culled. */
constexpr float ZOOM = 0.6f;
// Centres the chunk across the screen. With a half_w of 32, the leftmost tile starts at (-31 * 32
// + 32) * 0.6 + 601.6 = 25.6 and the rightmost ends at 1254.4, leaving 25.6 pixels on both sides
// of 1280.
constexpr float CAM_X = 640.0f - 64.0f * ZOOM, CAM_Y = 70.0f;
constexpr const char *CHILD_FLAG = "--iso-child";

// Objects draw nothing, so their cost in the timings is only what iso_map_draw itself does for
// them.
void empty_draw(float, float, float, float, void *) {}

// The bitmap is created with the new-bitmap flags in force at the call, so the same code makes
// memory or video art. The caller owns the result.
ALLEGRO_BITMAP *solid_tile(int r, int g, int b) {
    ALLEGRO_BITMAP *t = al_create_bitmap(64, 32);
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(t);
    al_clear_to_color(al_map_rgb(r, g, b));
    /* A little texture so the draws are not of a flat colour. */
    for (int i = 0; i < 8; i++)
        al_draw_filled_rectangle((float)(i * 8), (float)((i * 5) % 24), (float)(i * 8 + 4),
                                 (float)((i * 5) % 24 + 4), al_map_rgb(r / 2, g / 2, b / 2));
    // Puts the caller's target back; without this, later drawing would land on the tile.
    al_restore_state(&s);
    iso_mask_tile_to_diamond(t, 64, 32);
    return t;
}

/* One chunk with its art, made with the current new-bitmap flags. */
struct Scene {
    // Needs Allegro running and the new-bitmap flags already chosen. The random seed is fixed, so
    // the memory scene, the GL scene and the child process's scene all get the same map and
    // objects.
    Scene() {
        map = iso_map_new(CHUNK, CHUNK, TERRAINS, MAX_H);
        const int colours[TERRAINS][3] = {
            {40, 170, 60}, {230, 200, 90}, {90, 90, 100}, {30, 90, 200}};
        for (int t = 0; t < TERRAINS; t++)
            tiles[t] = solid_tile(colours[t][0], colours[t][1], colours[t][2]);
        // Cells without an overlay store 0, so slot 0 has no bitmap, and the destructor has to
        // test for null.
        overlays[0] = nullptr;
        overlays[1] = solid_tile(200, 30, 30);
        overlays[2] = solid_tile(250, 250, 250);
        // The masks and the plain tiles must both exist before the transition tiles are built from
        // them.
        iso_generate_transition_masks(masks, 64, 32);
        // trans holds only pointers to the rows, in the form the library calls take; the bitmaps
        // themselves are stored in rows.
        for (int t = 0; t < TERRAINS; t++)
            trans[t] = rows[t];
        iso_generate_transition_tiles(trans, masks, tiles, TERRAINS, 64, 32);

        unsigned seed = 12345;
        // A linear congruential generator whose unsigned arithmetic wraps harmlessly. It uses the
        // upper 16 bits because the low ones repeat quickly. The first call gives 54236, so rnd(2)
        // returns 0. Adding, removing or reordering calls changes everything generated afterwards.
        const auto rnd = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            return (int)((seed >> 16) % (unsigned)n);
        };
        for (int y = 0; y < CHUNK; y++)
            for (int x = 0; x < CHUNK; x++) {
                // Bands of 5 by 7 cells, with a random step of 0 or 1 that roughens them and
                // creates many terrain borders. At x 12, y 15 the sum is 2 + 2 plus 0 or 1, giving
                // terrain 0 or 1.
                iso_map_set_terrain(map, x, y, ((x / 5) + (y / 7) + rnd(2)) % TERRAINS);
                // Only 4 by 4 blocks whose block coordinates add up to a multiple of 5 are raised,
                // and each of their cells gets its own height from 0 to 4. Elsewhere rnd is not
                // called at all.
                const int h = ((x / 4) + (y / 4)) % 5 == 0 ? rnd(MAX_H + 1) : 0;
                iso_map_set_height(map, x, y, h);
                // About one cell in 17 gets overlay 1 or 2.
                map->overlay[x + y * CHUNK] = rnd(17) == 0 ? 1 + rnd(OVERLAYS - 1) : 0;
            }
        /* Some bridges: a ground segment and a floating one above it. */
        for (int i = 0; i < 24; i++) {
            // The same cell can come up twice, so there may be fewer than 24 bridges.
            const int x = rnd(CHUNK), y = rnd(CHUNK);
            const ISO_TILE_SEGMENT segs[2] = {{0, 1, -1, -1}, {3, 4, rnd(TERRAINS), -1}};
            iso_map_set_segments(map, x, y, segs, 2);
        }
        for (int i = 0; i < OBJECTS; i++) {
            N_ISO_OBJECT &o = objects[i];
            o = N_ISO_OBJECT{};
            // Positions fall on tenths of a tile, from 0.0 to 31.9, so objects also stand between
            // cell corners.
            o.fx = (float)rnd(CHUNK * 10) / 10.0f;
            o.fy = (float)rnd(CHUNK * 10) / 10.0f;
            o.fz = 0.0f;
            o.occluded_alpha = i % 8 == 0 ? 0.5f : 0.0f; /* a few can be ghosted */
            o.sprite_h = 3;
            o.sprite_half_w = 12;
            o.draw = empty_draw;
        }
        // Two slots per cell, 2,048 in all, are enough because no cell here has more than two
        // segments. The returned count then trims the list.
        std::vector<ISO_DRAW_ENTRY> order((size_t)CHUNK * CHUNK * 2);
        order.resize(iso_map_build_draw_order(map, order.data(), (int)order.size()));
        // Keeps the segments that start at the ground and drops the bridge decks, whose bottom is
        // 3. The baseline thus draws one tile per cell, still in draw order.
        for (const ISO_DRAW_ENTRY &e : order)
            if (e.bottom < 1)
                ground.push_back(e);
    }
    ~Scene() {
        for (ALLEGRO_BITMAP *b : tiles)
            al_destroy_bitmap(b);
        for (ALLEGRO_BITMAP *b : overlays)
            if (b)
                al_destroy_bitmap(b);
        for (ALLEGRO_BITMAP *b : masks)
            if (b)
                al_destroy_bitmap(b);
        for (auto &row : rows)
            for (ALLEGRO_BITMAP *b : row)
                if (b)
                    al_destroy_bitmap(b);
        iso_map_free(&map);
    }
    // A copy would free the same bitmaps twice, and its trans would still point into the other
    // scene's rows.
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    ISO_MAP *map = nullptr;
    ALLEGRO_BITMAP *tiles[TERRAINS] = {};
    ALLEGRO_BITMAP *overlays[OVERLAYS] = {};
    ALLEGRO_BITMAP *masks[ISO_NUM_TRANSITION_MASKS] = {};
    ALLEGRO_BITMAP *rows[TERRAINS][ISO_NUM_TRANSITION_MASKS] = {};
    ALLEGRO_BITMAP **trans[TERRAINS] = {};
    N_ISO_OBJECT objects[OBJECTS];
    std::vector<ISO_DRAW_ENTRY> ground;
};

/* A target and the scene drawn on it; finish() waits for the GPU. */
struct Target {
    // A Target owns nothing. The bitmap may be the display's back buffer, and finish stays null
    // where there is no GPU to wait for.
    ALLEGRO_BITMAP *bmp = nullptr;
    Scene *scene = nullptr;
    void (*finish)() = nullptr;
};

// Looked up in main once a display exists. gl_finish calls it without a check, so main stores
// gl_finish in a Target only when the lookup succeeded.
void (*g_gl_finish)() = nullptr;
void gl_finish() { g_gl_finish(); }

void bench_iso(benchmark::State &st, Target *t) {
    al_set_target_bitmap(t->bmp);
    Scene &s = *t->scene;
    // The library's pass times are treated as running totals, so the benchmark takes the
    // difference around its loop. If a total goes from 100 to 5100 over 50 iterations, the counter
    // reads 100 us per frame.
    const double before[4] = {n_iso_setup_us, n_iso_pass1_us, n_iso_pass2_us, n_iso_pass3_us};
    for (auto _ : st) {
        al_clear_to_color(al_map_rgb(20, 20, 40));
        iso_map_draw(s.map, s.tiles, s.trans, ISO_NUM_TRANSITION_MASKS, s.overlays, OVERLAYS, CAM_X,
                     CAM_Y, ZOOM, SCREEN_W, SCREEN_H, 0, s.objects, OBJECTS);
        // OpenGL may only queue the commands; waiting here puts the frame's rendering inside the
        // iteration that asked for it.
        if (t->finish)
            t->finish();
    }
    const double n = (double)st.iterations();
    const double after[4] = {n_iso_setup_us, n_iso_pass1_us, n_iso_pass2_us, n_iso_pass3_us};
    const char *names[4] = {"setup_us", "pass1_us", "pass2_us", "pass3_us"};
    for (int i = 0; i < 4; i++)
        st.counters[names[i]] = (after[i] - before[i]) / n;
}

void bench_baseline(benchmark::State &st, Target *t) {
    al_set_target_bitmap(t->bmp);
    Scene &s = *t->scene;
    const float hw = s.map->proj.half_w, hh = s.map->proj.half_h, tl = s.map->proj.tile_lift;
    for (auto _ : st) {
        al_clear_to_color(al_map_rgb(20, 20, 40));
        // The hold lets Allegro batch the tiles. It must be released before finish, or the batched
        // draws could still be pending when the wait ends.
        al_hold_bitmap_drawing(true);
        for (const ISO_DRAW_ENTRY &e : s.ground) {
            // With half sizes of 32 and 16, cell (3, 1) at height 0 lands at left (2 * 32 + 32) *
            // 0.6 + 601.6 = 659.2 and top 4 * 16 * 0.6 + 70 = 108.4. Each height step moves the
            // tile up by tile_lift, scaled by the zoom.
            const float left = ((float)(e.mx - e.my) * hw + hw) * ZOOM + CAM_X;
            const float top = ((float)(e.mx + e.my) * hh - (float)e.top * tl) * ZOOM + CAM_Y;
            al_draw_scaled_bitmap(s.tiles[iso_map_get_terrain(s.map, e.mx, e.my)], 0, 0, 64, 32,
                                  left, top, 2 * hw * ZOOM, 2 * hh * ZOOM, 0);
        }
        al_hold_bitmap_drawing(false);
        if (t->finish)
            t->finish();
    }
}

// prefix is the part of the registered names before the slash, memory or gl.
void print_target(const bench::RatioReporter &rep, const char *prefix, const char *label) {
    const std::string iso = std::string(prefix) + "/iso_map_draw";
    const std::string base = std::string(prefix) + "/baseline_tiles";
    std::printf("\n%s\n", label);
    bench::print_ratio("iso_map_draw / plain tile draws", rep.seconds(iso), rep.seconds(base),
                       bench::MS);
    // The pass line is left out when there is no time for iso_map_draw, for example after a filter
    // excluded it.
    if (rep.seconds(iso) > 0)
        std::printf("  per pass: setup %.1f us, pass1 %.1f us, pass2 %.1f us, pass3 %.1f us\n",
                    rep.counter(iso, "setup_us"), rep.counter(iso, "pass1_us"),
                    rep.counter(iso, "pass2_us"), rep.counter(iso, "pass3_us"));
}

/* The GL drawing again with VASKORO_PASS1_HOLD=0, in a fresh process. */
void run_child_without_hold(const char *self) {
    const pid_t pid = fork();
    // The variable is set after the fork, so the parent's environment stays as it was. execl
    // returns only on failure, and _exit then leaves without running the parent's exit handlers or
    // flushing its copied output buffers.
    if (pid == 0) {
        setenv("VASKORO_PASS1_HOLD", "0", 1);
        execl(self, self, CHILD_FLAG, "--benchmark_filter=^gl/", (char *)NULL);
        _exit(127);
    }
    // Waiting keeps the parent, and with it the X server the child draws on, alive until the child
    // is done.
    if (pid > 0)
        waitpid(pid, NULL, 0);
}

} // namespace

int main(int argc, char **argv) {
    bool child = false;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], CHILD_FLAG) == 0) {
            // Removes the flag by moving later arguments down one place: program, flag, filter
            // with argc 3 becomes program, filter with argc 2.
            child = true;
            for (int j = i; j < argc - 1; j++)
                argv[j] = argv[j + 1];
            argc--;
            break;
        }
    /* Before Allegro starts: its X driver connects to DISPLAY at start-up.
     * The child draws on its parent's server. */
    std::optional<XvfbServer> xvfb;
    if (!child)
        xvfb.emplace();
    if (!al_init() || !al_init_primitives_addon() || !al_init_image_addon()) {
        std::fprintf(stderr, "bench_iso_draw: Allegro did not start\n");
        return 1;
    }

    // Must precede the first Scene, whose art takes these flags. The child skips the memory target
    // altogether.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    Scene *mem_scene = child ? nullptr : new Scene();
    static Target mem;
    if (mem_scene) {
        mem.bmp = al_create_bitmap(SCREEN_W, SCREEN_H);
        mem.scene = mem_scene;
        benchmark::RegisterBenchmark("memory/iso_map_draw", bench_iso, &mem)->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark("memory/baseline_tiles", bench_baseline, &mem)
            ->MinTime(MIN_TIME);
    }

    ALLEGRO_DISPLAY *display = nullptr;
    Scene *gl_scene = nullptr;
    static Target gl;
    // In the child the optional is empty, and testing child first keeps it from being
    // dereferenced.
    if (child || xvfb->ok()) {
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display = al_create_display(SCREEN_W, SCREEN_H);
    }
    if (display) {
        // The lookup needs a current OpenGL context, so it comes after the display is created.
        g_gl_finish = (void (*)())al_get_opengl_proc_address("glFinish");
        // Switches the flags before the second Scene, so its art is made as video bitmaps for this
        // display.
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        gl_scene = new Scene();
        gl.bmp = al_get_backbuffer(display);
        gl.scene = gl_scene;
        gl.finish = g_gl_finish ? gl_finish : nullptr;
        benchmark::RegisterBenchmark("gl/iso_map_draw", bench_iso, &gl)->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark("gl/baseline_tiles", bench_baseline, &gl)->MinTime(MIN_TIME);
    } else {
        std::fprintf(stderr, "bench_iso_draw: no OpenGL display under Xvfb; memory target only\n");
    }

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    if (child) {
        print_target(rep, "gl", "OpenGL back buffer under Xvfb, VASKORO_PASS1_HOLD=0");
    } else {
        print_target(rep, "memory", "1280 x 720 memory bitmap");
        print_target(rep, "gl", "OpenGL back buffer under Xvfb (Mesa), glFinish per frame");
        // Flushed so that the parent's results come before the child's when both write to the same
        // pipe or file.
        std::fflush(stdout);
    }

    // The GL scene's video bitmaps belong to the display, so they go first. Either pointer may be
    // null here, which delete accepts.
    delete gl_scene;
    delete mem_scene;
    if (mem.bmp)
        al_destroy_bitmap(mem.bmp);
    // This also disposes of the back buffer, so gl.bmp is never destroyed on its own.
    if (display)
        al_destroy_display(display);
    al_uninstall_system();
    // Only the parent starts a child, which stops the program from launching itself without end.
    // The pointer serves here just as a sign that the GL benchmarks were set up. Allegro is
    // already shut down, so the two processes don't draw at the same time.
    if (!child && display)
        run_child_without_hold("/proc/self/exe");
    return 0;
}
