/* How long a screenshot holds the frame loop: save_screenshot of a
 * 1920 x 1080 back buffer (copy to memory, writer thread started, sidecar
 * written) against a synchronous al_save_bitmap of the same back buffer to
 * PNG, on an OpenGL display under a private Xvfb. The writers are waited
 * for outside the timed part, so runs do not pile up. Prints both times and
 * the ratio; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "state/entity_manager.h"
#include "ui/screenshot.h"
#include "xvfb.h"

namespace {

constexpr int SCREEN_W = 1920, SCREEN_H = 1080;
constexpr double MIN_TIME = 1.0;
ALLEGRO_DISPLAY *g_display = nullptr;

void paint_back_buffer() {
    al_set_target_backbuffer(g_display);
    al_clear_to_color(al_map_rgb(30, 60, 90));
    /* some structure, so the PNG encoder has real work */
    for (int y = 0; y < SCREEN_H; y += 40)
        for (int x = 0; x < SCREEN_W; x += 40)
            al_draw_pixel((float)x, (float)y, al_map_rgb((unsigned char)x, (unsigned char)y, 128));
}

void bm_save_screenshot(benchmark::State &state) {
    for (auto _ : state) {
        save_screenshot(g_display, nullptr, -1);
        state.PauseTiming();
        screenshot_wait_jobs(60.0);
        state.ResumeTiming();
    }
}

void bm_sync_save(benchmark::State &state) {
    for (auto _ : state) {
        if (!al_save_bitmap("screenshots/sync.png", al_get_backbuffer(g_display)))
            state.SkipWithError("al_save_bitmap failed");
    }
}

} // namespace

int main(int argc, char **argv) {
    XvfbServer xvfb("1920x1080x24");
    if (!xvfb.ok() || !al_init() || !al_init_image_addon()) {
        std::fprintf(stderr, "bench_screenshot: no display\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    g_display = al_create_display(SCREEN_W, SCREEN_H);
    if (!g_display) {
        std::fprintf(stderr, "bench_screenshot: al_create_display failed\n");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vaskoro_bench_screenshot";
    std::filesystem::create_directories(dir);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::create_directories("screenshots");
    entity_manager_init();
    paint_back_buffer();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("screenshot/save_screenshot", bm_save_screenshot)->MinTime(MIN_TIME)->UseRealTime();
    benchmark::RegisterBenchmark("screenshot/sync_al_save_bitmap", bm_sync_save)->MinTime(MIN_TIME)->UseRealTime();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    screenshot_wait_jobs(60.0);
    std::printf("Calling thread held per screenshot, 1920 x 1080 back buffer:\n");
    bench::print_ratio("save_screenshot vs al_save_bitmap", reporter.seconds("screenshot/save_screenshot"),
                       reporter.seconds("screenshot/sync_al_save_bitmap"), bench::MS);

    entity_manager_shutdown();
    al_destroy_display(g_display);
    al_shutdown_image_addon();
    al_uninstall_system();
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
    return 0;
}
