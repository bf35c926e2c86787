/* n_gui_draw of one scrolling window with 200 widgets (70 buttons, 50
 * labels, 20 checkboxes, 20 sliders, 20 entries, 14 progress bars, a
 * 50-row list, a combo box, a 100 x 8 grid, a 40-line JSON syntax view, a
 * 512-byte hex view and a markdown page; one entry focused) per frame on
 * 1280 x 720: (a) a memory bitmap, (b) the back buffer of an OpenGL display
 * under a private Xvfb (Mesa), with glFinish inside the timed loop. The
 * floor is raw Allegro drawing the same shapes: a filled and outlined
 * rectangle per visible widget, then every text the toolkit drew in that
 * frame (recorded once) under one al_hold_bitmap_drawing. Text draws are
 * counted by wrapping Allegro's text entry points in this program. Prints
 * frame times, ratios and text draws per frame; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <dlfcn.h>

#include <cstdio>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gui_scenes.h"
#include "xvfb.h"

namespace {

constexpr double MIN_TIME = 0.5;
constexpr int SCREEN_W = 1280, SCREEN_H = 720;

/* ---- text draws, counted and optionally recorded ---- */

struct TextDraw {
    const ALLEGRO_FONT *font;
    ALLEGRO_COLOR colour;
    float x, y;
    int flags;
    std::string text;
};

long g_text_calls = 0;
std::vector<TextDraw> *g_record = nullptr;
thread_local int g_depth = 0; /* Allegro's own nested calls count once */

}  // namespace

/* The toolkit's text draws land here first (this program's definitions
 * come before the shared library's), then go on to Allegro's. */
extern "C" void al_draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags,
                             const char *text) {
    using Fn = void (*)(const ALLEGRO_FONT *, ALLEGRO_COLOR, float, float, int, const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "al_draw_text"));
    if (g_depth == 0) {
        g_text_calls++;
        if (g_record) g_record->push_back({font, color, x, y, flags, text ? text : ""});
    }
    g_depth++;
    real(font, color, x, y, flags, text);
    g_depth--;
}

extern "C" void al_draw_multiline_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y,
                                       float max_width, float line_height, int flags, const char *text) {
    using Fn = void (*)(const ALLEGRO_FONT *, ALLEGRO_COLOR, float, float, float, float, int, const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "al_draw_multiline_text"));
    if (g_depth == 0) g_text_calls++;
    g_depth++;
    real(font, color, x, y, max_width, line_height, flags, text);
    g_depth--;
}

namespace {

struct Target {
    ALLEGRO_BITMAP *bmp = nullptr;
    N_GUI_CTX *ctx = nullptr;
    std::vector<TextDraw> texts;           /* one frame's, for the floor */
    std::vector<std::array<float, 4>> boxes; /* visible widgets, screen space */
    void (*finish)() = nullptr;
};

void (*g_gl_finish)() = nullptr;
void gl_finish() { g_gl_finish(); }

/* A context with the bench window, and one frame's texts and boxes. */
void prepare(Target &t, const gui_scenes::Assets &a) {
    t.ctx = gui_scenes::new_ctx(a, SCREEN_W, SCREEN_H);
    int win = gui_scenes::build_bench(t.ctx, a);
    al_set_target_bitmap(t.bmp);
    n_gui_draw(t.ctx); /* caches warm, scrolls clamped */
    g_record = &t.texts;
    n_gui_draw(t.ctx);
    g_record = nullptr;
    N_GUI_WINDOW *w = n_gui_get_window(t.ctx, win);
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        float x, y, ww, hh;
        if (!n_gui_widget_screen_rect(t.ctx, wd->id, &x, &y, &ww, &hh)) continue;
        if (x > SCREEN_W || y > SCREEN_H || x + ww < 0 || y + hh < 0) continue;
        t.boxes.push_back({x, y, ww, hh});
    }
}

void bench_gui(benchmark::State &st, Target *t) {
    al_set_target_bitmap(t->bmp);
    long before = g_text_calls;
    for (auto _ : st) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        n_gui_draw(t->ctx);
        if (t->finish) t->finish();
    }
    st.counters["text_draws"] = (double)(g_text_calls - before) / (double)st.iterations();
}

void bench_floor(benchmark::State &st, Target *t) {
    al_set_target_bitmap(t->bmp);
    ALLEGRO_COLOR fill = al_map_rgb(60, 60, 70), edge = al_map_rgb(110, 110, 120);
    long before = g_text_calls;
    for (auto _ : st) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        for (const auto &b : t->boxes) {
            al_draw_filled_rectangle(b[0], b[1], b[0] + b[2], b[1] + b[3], fill);
            al_draw_rectangle(b[0], b[1], b[0] + b[2], b[1] + b[3], edge, 1);
        }
        al_hold_bitmap_drawing(true);
        for (const TextDraw &d : t->texts) al_draw_text(d.font, d.colour, d.x, d.y, d.flags, d.text.c_str());
        al_hold_bitmap_drawing(false);
        if (t->finish) t->finish();
    }
    st.counters["text_draws"] = (double)(g_text_calls - before) / (double)st.iterations();
}

void print_target(const bench::RatioReporter &rep, const char *prefix, const char *label) {
    const std::string gui = std::string(prefix) + "/n_gui_draw", floor = std::string(prefix) + "/raw_allegro_floor";
    if (!(rep.seconds(gui) > 0)) return;
    std::printf("\n%s\n", label);
    std::printf("  n_gui_draw %.3f ms/frame, raw Allegro floor %.3f ms/frame\n", rep.seconds(gui) * 1e3,
                rep.seconds(floor) * 1e3);
    bench::print_ratio("n_gui_draw / raw Allegro floor", rep.seconds(gui), rep.seconds(floor), bench::MS);
    std::printf("  text draws per frame: n_gui_draw %.0f, floor %.0f\n", rep.counter(gui, "text_draws"),
                rep.counter(floor, "text_draws"));
}

}  // namespace

int main(int argc, char **argv) {
    /* Before Allegro starts: its X driver connects to DISPLAY at start-up. */
    std::optional<XvfbServer> xvfb;
    xvfb.emplace();
    if (!al_init() || !al_init_primitives_addon() || !al_init_image_addon() || !al_init_font_addon() ||
        !al_init_ttf_addon()) {
        std::fprintf(stderr, "bench_gui_draw: Allegro did not start\n");
        return 1;
    }
    static Target mem, gl;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    std::optional<gui_scenes::Assets> mem_assets(std::in_place);
    if (!mem_assets->load()) {
        std::fprintf(stderr, "bench_gui_draw: DejaVu fonts (fonts-dejavu-core) are needed\n");
        return 1;
    }
    mem.bmp = al_create_bitmap(SCREEN_W, SCREEN_H);
    prepare(mem, *mem_assets);
    benchmark::RegisterBenchmark("memory/n_gui_draw", bench_gui, &mem)->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("memory/raw_allegro_floor", bench_floor, &mem)->MinTime(MIN_TIME);

    ALLEGRO_DISPLAY *display = nullptr;
    std::optional<gui_scenes::Assets> gl_assets;
    if (xvfb->ok()) {
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display = al_create_display(SCREEN_W, SCREEN_H);
    }
    if (display) {
        g_gl_finish = (void (*)())al_get_opengl_proc_address("glFinish");
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        gl_assets.emplace();
        gl_assets->load();
        gl.bmp = al_get_backbuffer(display);
        gl.finish = g_gl_finish ? gl_finish : nullptr;
        prepare(gl, *gl_assets);
        benchmark::RegisterBenchmark("gl/n_gui_draw", bench_gui, &gl)->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark("gl/raw_allegro_floor", bench_floor, &gl)->MinTime(MIN_TIME);
    } else {
        std::fprintf(stderr, "bench_gui_draw: no OpenGL display under Xvfb; memory target only\n");
    }

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_target(rep, "memory", "1280 x 720 memory bitmap");
    print_target(rep, "gl", "OpenGL back buffer under Xvfb (Mesa), glFinish per frame");
    std::printf("  (no immediate-mode toolkit is installed to compare with; the floor stands in)\n");
    std::fflush(stdout);

    n_gui_destroy_ctx(&mem.ctx);
    n_gui_destroy_ctx(&gl.ctx);
    n_gui_set_clock(nullptr);
    mem_assets.reset();
    gl_assets.reset();
    al_destroy_bitmap(mem.bmp);
    if (display) al_destroy_display(display);
    al_uninstall_system();
    return 0;
}
