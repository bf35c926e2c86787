/* The client's world drawing. (1) The atlas's shelf packer against
 * stb_rect_pack's skyline packer (stbrp_pack_rects) on the same 2,000 strip
 * sizes (the sample world's strip mix, scaled up): pages used, occupancy
 * and CPU time. Then, under a private Xvfb (Mesa), with glFinish inside
 * every timed frame: (2) 1,000 sprites a frame drawn from atlas views under
 * al_hold_bitmap_drawing against the same strips as separate textures;
 * (3) the world pass over a fixed scene per setting (MSAA off / max, TAA,
 * supersample 1 / 2, sRGB) against the scene drawn straight onto the back
 * buffer. Prints ratios; never judges them. Leaves two pictures for a
 * person in the working directory: "world-pass.png" (the moving scene with
 * MSAA, TAA and sRGB on) and "atlas-page0.png" (page 0 after packing the
 * sample world's strips). */
#define ALLEGRO_UNSTABLE
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/client_config.h"
#include "render/msaa_fbo.h"
#include "render/sprite_atlas.h"
#include "render/world_buffer.h"
#include "xvfb.h"

namespace {

constexpr int STRIPS = 2000;
constexpr int SIDE = ATLAS_PAGE_SIDE;
constexpr int VIRTUAL_W = 640, VIRTUAL_H = 360;
constexpr int SPRITES = 1000;

struct Size {
    int w, h;
};

/* The sample world's strips are 1, 4 or 8 frames of 32 x 48 (idle, attack
 * and death, walk); scaled up: frame widths 32..64, heights 48..96, 1..8
 * frames, in a fixed pseudo-random order. */
std::vector<Size> strip_sizes() {
    // The unsigned state wraps at 32 bits, which the generator relies on, and the shift takes the
    // high half because the low bits of such a sequence repeat after short periods. With the
    // constant seed, every run starts the sequence at the same point.
    std::vector<Size> out;
    unsigned s = 12345;
    auto next = [&s] { return (s = s * 1103515245u + 12345u) >> 16; };
    // Four frames is listed twice, so it is picked about half the time. The widest possible strip
    // is 8 * 64 = 512 pixels.
    const int frames[] = {1, 4, 4, 8};
    const int frame_w[] = {32, 48, 64};
    const int frame_h[] = {48, 64, 96};
    for (int i = 0; i < STRIPS; i++)
        out.push_back({frames[next() % 4] * frame_w[next() % 3], frame_h[next() % 3]});
    return out;
}

struct PackResult {
    // placed is the summed w * h of the strips that found a place, in pixels; a strip that fits
    // nowhere adds nothing, so occupancy counts only what was really packed.
    int pages = 0;
    long long placed = 0;
};

// First fit: each strip tries the open pages in order, and a new page is opened only after all of
// them refuse. The positions written to x and y are ignored, since only the reservation inside the
// page matters here.
PackResult pack_shelves(const std::vector<Size> &sizes) {
    std::vector<AtlasPage> pages;
    PackResult r;
    for (const Size &z : sizes) {
        int x, y;
        bool done = false;
        for (AtlasPage &p : pages)
            if (sprite_atlas_shelf_reserve(&p, SIDE, z.w, z.h, &x, &y)) {
                done = true;
                break;
            }
        // At the page limit the strip is dropped but the loop goes on, so a later, smaller strip
        // can still fill a gap in an existing page.
        if (!done && (int)pages.size() < ATLAS_MAX_PAGES) {
            pages.push_back(AtlasPage{});
            // The address is taken after push_back, because growing the vector may move the pages.
            done = sprite_atlas_shelf_reserve(&pages.back(), SIDE, z.w, z.h, &x, &y);
        }
        if (done)
            r.placed += (long long)z.w * z.h;
    }
    r.pages = (int)pages.size();
    return r;
}

/* stb packs a whole batch per page; what does not fit goes to the next. */
PackResult pack_skyline(const std::vector<Size> &sizes) {
    std::vector<stbrp_rect> left(sizes.size());
    for (size_t i = 0; i < sizes.size(); i++)
        left[i] = stbrp_rect{(int)i, sizes[i].w, sizes[i].h, 0, 0, 0};
    // One node per pixel of page width, which lets stb place rectangles at their exact widths;
    // with fewer nodes it may round widths up.
    std::vector<stbrp_node> nodes(SIDE);
    PackResult r;
    // Each turn starts an empty page and offers it everything still left. stb sorts the batch by
    // height internally, so it sees all sizes in advance, while the shelf packer takes them one at
    // a time in list order. The page limit also ends the loop when a rectangle can fit no page.
    while (!left.empty() && r.pages < ATLAS_MAX_PAGES) {
        stbrp_context ctx;
        stbrp_init_target(&ctx, SIDE, SIDE, nodes.data(), (int)nodes.size());
        stbrp_pack_rects(&ctx, left.data(), (int)left.size());
        r.pages++;
        std::vector<stbrp_rect> rest;
        for (const stbrp_rect &q : left) {
            if (q.was_packed)
                r.placed += (long long)q.w * q.h;
            else
                rest.push_back(q);
        }
        left.swap(rest);
    }
    return r;
}

// Built on the first call and then reused, so both packers and the drawn strips work from the same
// list.
const std::vector<Size> &sizes() {
    static const std::vector<Size> s = strip_sizes();
    return s;
}

// The packing is deterministic, so the result of the last iteration stands for all of them.
void BM_shelf(benchmark::State &st) {
    PackResult r;
    for (auto _ : st)
        benchmark::DoNotOptimize(r = pack_shelves(sizes()));
    st.counters["pages"] = r.pages;
    // A partly filled last page counts in full: strips worth 1.5 pages spread over 2 pages give
    // 0.75. The cast to double comes before the multiplications, so the page area is not computed
    // in int.
    st.counters["occupancy"] = (double)r.placed / ((double)r.pages * SIDE * SIDE);
}

void BM_skyline(benchmark::State &st) {
    PackResult r;
    for (auto _ : st)
        benchmark::DoNotOptimize(r = pack_skyline(sizes()));
    st.counters["pages"] = r.pages;
    st.counters["occupancy"] = (double)r.placed / ((double)r.pages * SIDE * SIDE);
}

/* ---- GL part ---- */

void (*g_finish)() = nullptr;

// Entry i of both lists is made from the same size and seed, so the two sets show the same
// pictures and differ only in where the pixels live. An atlas entry may be null when packing
// failed.
struct Sprites {
    std::vector<ALLEGRO_BITMAP *> atlas, separate;
};
// Set only when a display exists, and before the GL benchmarks that read it are registered.
Sprites *g_sprites = nullptr;

// The caller owns the returned bitmap. The previous target is saved and restored, so making strips
// does not redirect later drawing.
ALLEGRO_BITMAP *make_strip(int w, int h, int seed) {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgba(seed * 37 % 256, seed * 91 % 256, 120, 255));
    al_draw_filled_circle(w / 2.0f, h / 2.0f, h / 3.0f, al_map_rgba(255, 255, 255, 255));
    al_restore_state(&s);
    return b;
}

// Held drawing batches neighbouring draws that share a texture. Views of one atlas page can go out
// together, while separate strips change texture at every sprite because i steps through the list;
// that difference is what the sprite benchmarks measure.
void draw_sprites(const std::vector<ALLEGRO_BITMAP *> &v) {
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < SPRITES; i++) {
        ALLEGRO_BITMAP *b = v[(size_t)i % v.size()];
        if (!b)
            continue;
        // The region is the smallest strip size, so it lies inside every strip and both sets cover
        // equal pixels. The moduli keep it wholly on the 640 x 360 area: sprite 17 lands at 629 %
        // 608 = 21 and 901 % 312 = 277.
        al_draw_bitmap_region(b, 0, 0, 32, 48, (float)((i * 37) % (VIRTUAL_W - 32)), (float)((i * 53) % (VIRTUAL_H - 48)),
                              0);
    }
    // Releasing the hold submits what is still batched, so it is issued before the caller's
    // glFinish.
    al_hold_bitmap_drawing(false);
}

// Frames are drawn over each other without a clear, the same for both variants, so the time is
// that of the sprites and the wait for the renderer.
void BM_sprites(benchmark::State &st, bool atlas) {
    ALLEGRO_BITMAP *back = al_get_backbuffer(al_get_current_display());
    al_set_target_bitmap(back);
    for (auto _ : st) {
        draw_sprites(atlas ? g_sprites->atlas : g_sprites->separate);
        g_finish();
    }
}

/* The fixed scene: the sprites plus 200 primitives. */
void draw_scene(const std::vector<ALLEGRO_BITMAP *> &sprites) {
    draw_sprites(sprites);
    for (int i = 0; i < 200; i++) {
        const float x = (float)((i * 71) % VIRTUAL_W), y = (float)((i * 29) % VIRTUAL_H);
        al_draw_filled_triangle(x, y, x + 20, y + 7, x + 5, y + 18, al_map_rgba(200, 100, i, 255));
    }
}

// name ends up in the benchmark's name and is used again to look up its result, so both places
// must build the string the same way.
struct Setting {
    const char *name;
    int msaa, taa, supersample, srgb;
};

// Gives the denominator of every world pass ratio, so it draws the same sprites and triangles as
// BM_pass.
void BM_direct(benchmark::State &st) {
    al_set_target_backbuffer(al_get_current_display());
    for (auto _ : st) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        draw_scene(g_sprites->atlas);
        g_finish();
    }
}

// All four settings are written on each call, so nothing carries over from the setting measured
// before.
void BM_pass(benchmark::State &st, Setting s) {
    g_client_config.render_msaa_samples = s.msaa;
    g_client_config.render_taa = s.taa;
    g_client_config.render_supersample = s.supersample;
    g_client_config.render_srgb = s.srgb;
    al_set_target_backbuffer(al_get_current_display());
    float cam = 0;
    for (auto _ : st) {
        cam += 1.3f; /* moving: TAA jitters */
        // world_pass_end is called only after a begin that succeeded.
        if (world_pass_begin(cam, 0, 1, VIRTUAL_W, VIRTUAL_H)) {
            draw_scene(g_sprites->atlas);
            world_pass_end();
        }
        g_finish();
    }
    // Dropped outside the timed loop, before the next benchmark writes another configuration.
    world_buffer_invalidate();
}

/* A few frames of the moving scene with everything on. */
void save_world_pass_picture(int max_samples) {
    g_client_config.render_msaa_samples = max_samples;
    g_client_config.render_taa = 1;
    g_client_config.render_supersample = 1;
    g_client_config.render_srgb = 1;
    ALLEGRO_BITMAP *back = al_get_backbuffer(al_get_current_display());
    al_set_target_bitmap(back);
    // The camera moves by (1.3, 0.7) a frame and ends at (9.1, 4.9), which gives TAA earlier
    // frames to blend with.
    for (int f = 0; f < 8; f++) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        if (world_pass_begin(1.3f * f, 0.7f * f, 1, VIRTUAL_W, VIRTUAL_H)) {
            draw_scene(g_sprites->separate);
            world_pass_end();
        }
    }
    // Nothing flips the display after the last frame, so the back buffer still holds it.
    al_save_bitmap("world-pass.png", back);
    world_buffer_invalidate();
    g_client_config.render_srgb = 0;
}

/* Page 0 of a fresh atlas holding the sample world's sprite strips (every
 * picture with a frame descriptor beside it). */
void save_atlas_picture() {
    // main has shut its own atlas down by now, so packing starts from empty pages.
    sprite_atlas_init();
    std::vector<ALLEGRO_BITMAP *> views;
    std::vector<std::string> paths;
    for (const auto &f : std::filesystem::recursive_directory_iterator(VASKORO_SOURCE_DIR "/assets"))
        if (f.path().extension() == ".png" && std::filesystem::exists(std::filesystem::path(f.path()).replace_extension(".txt")))
            paths.push_back(f.path().string());
    // Directory iteration has no defined order; sorting makes the packing order, and so the
    // picture, repeatable.
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths) {
        ALLEGRO_BITMAP *strip = al_load_bitmap(path.c_str());
        if (!strip)
            continue;
        // On success only the view is kept; on null the strip is still ours and is destroyed here.
        ALLEGRO_BITMAP *view = sprite_atlas_pack_strip(strip);
        if (view)
            views.push_back(view);
        else
            al_destroy_bitmap(strip);
    }
    if (!views.empty())
        al_save_bitmap("atlas-page0.png", al_get_parent_bitmap(views[0]));
    // Views go before the atlas pages they are cut from.
    for (ALLEGRO_BITMAP *v : views)
        al_destroy_bitmap(v);
    sprite_atlas_shutdown();
    std::printf("pictures: world-pass.png, atlas-page0.png (%zu strips packed)\n", views.size());
}

// The address is looked up once, on the first call, which must come after the display has made a
// GL context current.
void gl_finish() {
    static auto fn = (void (*)())al_get_opengl_proc_address("glFinish");
    fn();
}

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("pack/shelf", BM_shelf)->MinTime(0.3);
    benchmark::RegisterBenchmark("pack/skyline", BM_skyline)->MinTime(0.3);

    // Declared first so that it is destroyed last: the X server has to outlive the display and
    // Allegro's connection to it.
    std::optional<XvfbServer> xvfb;
    xvfb.emplace("1280x720x24");
    ALLEGRO_DISPLAY *display = nullptr;
    std::vector<Setting> settings;
    if (xvfb->ok() && al_init() && al_init_primitives_addon() && al_init_image_addon()) {
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display = al_create_display(VIRTUAL_W, VIRTUAL_H);
    }
    if (display) {
        g_finish = gl_finish;
        client_config_init_defaults(&g_client_config);
        // Must precede the strips below, so that they are created as textures and not as memory
        // bitmaps.
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        msaa_fbo_ensure(1, 1, 0, 0); /* reads GL_MAX_SAMPLES */
        const int max = msaa_fbo_max_samples();
        g_sprites = new Sprites();
        sprite_atlas_init();
        for (int i = 0; i < 64; i++) {
            const Size &z = sizes()[(size_t)i];
            g_sprites->separate.push_back(make_strip(z.w, z.h, i));
            ALLEGRO_BITMAP *view = sprite_atlas_pack_strip(make_strip(z.w, z.h, i));
            g_sprites->atlas.push_back(view);
        }
        benchmark::RegisterBenchmark("sprites/atlas_views", BM_sprites, true)->MinTime(0.3);
        benchmark::RegisterBenchmark("sprites/separate_textures", BM_sprites, false)->MinTime(0.3);
        benchmark::RegisterBenchmark("world/direct", BM_direct)->MinTime(0.3);
        // The benchmarks get copies, but the list itself lives in main's scope because the report
        // walks it again after the run.
        settings = {{"plain", 0, 0, 1, 0},       {"msaa_max", max, 0, 1, 0}, {"taa", 0, 1, 1, 0},
                    {"supersample2", 0, 0, 2, 0}, {"srgb", 0, 0, 1, 1},       {"all", max, 1, 2, 1}};
        for (const Setting &s : settings)
            benchmark::RegisterBenchmark((std::string("world/pass_") + s.name).c_str(), BM_pass, s)->MinTime(0.3);
        std::printf("GL_MAX_SAMPLES = %d\n", max);
    } else {
        std::fprintf(stderr, "bench_world_render: no OpenGL display under Xvfb; packer only\n");
    }

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nShelf packer vs stbrp_pack_rects (skyline), %d strips on %d^2 pages:\n", STRIPS, SIDE);
    std::printf("  pages %g vs %g, occupancy %.3f vs %.3f\n", rep.counter("pack/shelf", "pages"),
                rep.counter("pack/skyline", "pages"), rep.counter("pack/shelf", "occupancy"),
                rep.counter("pack/skyline", "occupancy"));
    bench::print_ratio("CPU time shelf / skyline", rep.seconds("pack/shelf"), rep.seconds("pack/skyline"),
                       bench::US);
    if (display) {
        std::printf("\n%d sprites a frame, held drawing, glFinish per frame (Mesa under Xvfb):\n", SPRITES);
        bench::print_ratio("atlas views / separate textures", rep.seconds("sprites/atlas_views"),
                           rep.seconds("sprites/separate_textures"), bench::MS);
        std::printf("\nWorld pass (%dx%d virtual) per setting / the scene drawn straight:\n", VIRTUAL_W, VIRTUAL_H);
        for (const Setting &s : settings)
            bench::print_ratio(s.name, rep.seconds(std::string("world/pass_") + s.name), rep.seconds("world/direct"),
                               bench::MS);
        // Pictures are made after all measuring, so their work is in no timing.
        save_world_pass_picture(msaa_fbo_max_samples());
        for (ALLEGRO_BITMAP *b : g_sprites->atlas)
            if (b)
                al_destroy_bitmap(b);
        for (ALLEGRO_BITMAP *b : g_sprites->separate)
            al_destroy_bitmap(b);
        sprite_atlas_shutdown();
        // Only after the shutdown above, because it initialises the atlas again for itself.
        save_atlas_picture();
        delete g_sprites;
        // Comes after every bitmap is gone, since video bitmaps depend on the display's GL
        // context.
        al_destroy_display(display);
    }
    al_uninstall_system();
    return 0;
}
