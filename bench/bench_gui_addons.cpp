/* GUI add-ons: the curve editor's monotone spline (n_gui_curve_eval_points)
 * over 8, 64 and 1024 control points, 10^6 evaluations each, against GSL's
 * monotone Steffen interpolation (gsl_interp_steffen, gsl_interp_eval with
 * an accelerator) on the same points and x values; and one frame of the
 * colour wheel's disc, 384 triangle-list calls of 6 vertices, against one
 * al_draw_prim of the same 2,304 vertices, on a 320 x 240 memory bitmap. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_gui_colorwheel.h"
#include "vaskoro/n_gui_curve.h"

namespace {

// Benchmarks take an index into this table, not a point count, so a new entry also needs the
// DenseRange bounds below widened.
constexpr int POINT_COUNTS[] = {8, 64, 1024};
constexpr int EVALS = 1000000;
constexpr int RINGS = 8, SECTORS = 48; /* the wheel's cells */
constexpr int WHEEL_SIZE = 220;
constexpr float PI_F = 3.14159265358979f;

/* Points with strictly growing x over 0..1 and a wandering y, and the x
 * values every run evaluates (a fixed pseudo-random walk over 0..1). */
struct Curve {
    // The toolkit reads the float pair and GSL the double pair. Widening float to double is exact,
    // so both splines pass through identical points.
    std::vector<float> xs, ys;
    std::vector<double> xd, yd;
};
// Needs n of at least 2, since x is i / (n - 1): 8 points give 0, 1/7, 2/7 up to exactly 1. The
// seed depends on n, so each size has its own curve, the same on every run.
Curve make_curve(int n) {
    Curve c;
    unsigned s = 12345u + static_cast<unsigned>(n);
    auto next = [&s] {
        // Unsigned arithmetic wraps by definition, which this generator relies on. The low bits of
        // such a sequence repeat quickly, so the shift below discards eight of them.
        s = s * 1103515245u + 12345u;
        return static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int i = 0; i < n; i++) {
        c.xs.push_back(static_cast<float>(i) / static_cast<float>(n - 1));
        c.ys.push_back(next());
    }
    c.xd.assign(c.xs.begin(), c.xs.end());
    c.yd.assign(c.ys.begin(), c.ys.end());
    return c;
}
// Built on the first call and then shared, so both curve benchmarks walk the same x values and the
// reference stays valid until the program exits.
const std::vector<float> &probe_xs() {
    static std::vector<float> xs = [] {
        std::vector<float> v(EVALS);
        unsigned s = 777u;
        for (float &x : v) {
            s = s * 1103515245u + 12345u;
            // The divisor is 2^24 - 1, which a float holds exactly, so x stays within 0..1, the
            // span of the control points. GSL treats an x outside that span as an error.
            x = static_cast<float>((s >> 8) & 0xFFFFFF) / 16777215.0f;
        }
        return v;
    }();
    return xs;
}

void BM_curve_ours(benchmark::State &state) {
    Curve c = make_curve(POINT_COUNTS[state.range(0)]);
    const std::vector<float> &xs = probe_xs();
    for (auto _ : state) {
        float sum = 0;
        for (float x : xs) sum += n_gui_curve_eval_points(c.xs.data(), c.ys.data(), static_cast<int>(c.xs.size()), x);
        // Consuming the sum keeps the compiler from dropping the evaluations as unused work.
        benchmark::DoNotOptimize(sum);
    }
}

void BM_curve_gsl(benchmark::State &state) {
    Curve c = make_curve(POINT_COUNTS[state.range(0)]);
    const std::vector<float> &xs = probe_xs();
    // The interpolation object keeps no copy of the points, so each evaluation must be handed the
    // same arrays that gsl_interp_init saw.
    gsl_interp *interp = gsl_interp_alloc(gsl_interp_steffen, c.xd.size());
    // The accelerator remembers the last interval found and falls back to a binary search when x
    // lies elsewhere, which scattered x values often cause.
    gsl_interp_accel *acc = gsl_interp_accel_alloc();
    gsl_interp_init(interp, c.xd.data(), c.yd.data(), c.xd.size());
    for (auto _ : state) {
        double sum = 0;
        for (float x : xs) sum += gsl_interp_eval(interp, c.xd.data(), c.yd.data(), static_cast<double>(x), acc);
        benchmark::DoNotOptimize(sum);
    }
    gsl_interp_accel_free(acc);
    gsl_interp_free(interp);
}

BENCHMARK(BM_curve_ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_curve_gsl)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);

/* The wheel widget's own drawing, called as the toolkit calls it. */
ALLEGRO_BITMAP *g_target = nullptr;
N_GUI_CTX *g_ctx = nullptr;
int g_wheel = -1;

void BM_wheel_widget(benchmark::State &state) {
    al_set_target_bitmap(g_target);
    // The lookup stays outside the timed loop. The cast below holds because g_wheel names a
    // custom-drawn widget.
    N_GUI_WIDGET *wd = n_gui_get_widget(g_ctx, g_wheel);
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    for (auto _ : state) cd->draw(wd, 10, 10, nullptr, cd->user_data);
}

/* The same disc as one vertex array: the same corners and colours, built
 * each frame as the widget builds them, then one call. */
void BM_wheel_one_prim(benchmark::State &state) {
    al_set_target_bitmap(g_target);
    std::vector<ALLEGRO_VERTEX> v(static_cast<size_t>(RINGS * SECTORS * 6));
    // With a size of 220 the centre is 120 and the radius 108, so the disc spans 12 to 228 and
    // fits the 240-pixel height.
    const float cx = 10 + WHEEL_SIZE / 2.0f, cy = cx, R = WHEEL_SIZE / 2.0f - 2;
    // Corners 0 to 3 run inner-start, outer-start, outer-end, inner-end; order splits that quad
    // into triangles 0-1-2 and 0-2-3. In the innermost ring corners 0 and 3 meet at the centre, so
    // the second triangle has no area but still counts.
    const int corner_r[4] = {0, 1, 1, 0}, corner_a[4] = {0, 0, 1, 1}, order[6] = {0, 1, 2, 0, 2, 3};
    for (auto _ : state) {
        size_t k = 0;
        for (int i = 0; i < RINGS; i++) {
            float r[2] = {static_cast<float>(i) / RINGS, static_cast<float>(i + 1) / RINGS};
            for (int j = 0; j < SECTORS; j++) {
                float a[2] = {2 * PI_F * j / SECTORS, 2 * PI_F * (j + 1) / SECTORS};
                for (int c : order) {
                    float u = r[corner_r[c]] * cosf(a[corner_a[c]]), vv = r[corner_r[c]] * sinf(a[corner_a[c]]);
                    // Screen y grows downwards, hence the minus: a quarter turn at full radius
                    // gives y = 120 - 108 = 12, the top.
                    v[k++] = ALLEGRO_VERTEX{cx + u * R, cy - vv * R, 0, 0, 0, n_gui_colorwheel_hue(u, vv, nullptr)};
                }
            }
        }
        al_draw_prim(v.data(), nullptr, nullptr, 0, static_cast<int>(v.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
    }
}

BENCHMARK(BM_wheel_widget)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_wheel_one_prim)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char **argv) {
    if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) {
        fprintf(stderr, "bench_gui_addons: Allegro could not start\n");
        return 1;
    }
    // GSL's default handler aborts the program on an error; with it off, calls report failure
    // through their return values.
    gsl_set_error_handler_off();
    ALLEGRO_FONT *font = al_create_builtin_font();
    // Only bitmaps created after this call take the flag, so it must come before g_target.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_target = al_create_bitmap(320, 240);
    // Each step runs only if the one before succeeded, so a missing font, context or window ends
    // as g_wheel = -1 and one check covers them all.
    g_ctx = font ? n_gui_new_ctx(font) : nullptr;
    int win = g_ctx ? n_gui_add_window(g_ctx, "Wheel", 0, 0, 300, 300) : -1;
    g_wheel = win >= 0 ? n_gui_colorwheel_new(g_ctx, win, 0, 0, WHEEL_SIZE, WHEEL_SIZE, nullptr, nullptr) : -1;
    if (!g_target || g_wheel < 0) {
        fprintf(stderr, "bench_gui_addons: no target bitmap or wheel\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nCurve spline, n_gui_curve_eval_points / GSL Steffen with accelerator, 10^6 evaluations "
           "(below 1 = ours is faster):\n");
    for (size_t i = 0; i < std::size(POINT_COUNTS); i++) {
        // The suffix is the table index, so "/2" finds the 1024-point run.
        std::string arg = "/" + std::to_string(i);
        bench::print_ratio(std::to_string(POINT_COUNTS[i]) + " points", reporter.seconds("BM_curve_ours" + arg),
                           reporter.seconds("BM_curve_gsl" + arg), bench::MS, 12);
    }
    printf("\nColour wheel frame, 384 triangle-list calls / one al_draw_prim of 2,304 vertices "
           "(below 1 = the widget is faster):\n");
    bench::print_ratio("memory bitmap 320x240", reporter.seconds("BM_wheel_widget"),
                       reporter.seconds("BM_wheel_one_prim"), bench::US, 24);
    benchmark::Shutdown();
    // The context was created with this font, so it goes before the font does.
    n_gui_destroy_ctx(&g_ctx);
    al_destroy_bitmap(g_target);
    al_destroy_font(font);
    return 0;
}
