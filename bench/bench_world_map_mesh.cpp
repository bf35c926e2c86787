/* The world map's terrain: the relief blur (two passes of a radius-3 box
 * mean, rows then columns) of a 1024 x 1024 height layer against OpenCV's
 * cv::blur with a 7 x 7 box applied twice; building the mesh of a 512 x
 * 512 map view; and, on an OpenGL display under a private Xvfb, one world
 * map frame of that mesh drawn from the static vertex buffer against the
 * CPU array. Prints the times and ratios; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "bench_util.h"
#include "core/client_config.h"
#include "ui/world_map_internal.h"
#include "ui/world_map_data.h"
#include "xvfb.h"

namespace {

constexpr double MIN_TIME = 0.5;
constexpr int kBlurSide = 1024, kViewSide = 512, kScreenW = 1280, kScreenH = 720;

std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t s = 12345;
    for (uint8_t &b : v) b = (uint8_t)((s = s * 1664525u + 1013904223u) >> 24);
    return v;
}

struct Scene {
    Minimap mm{};
    WorldMap wm{};
    WorldMapLayout layout{};
    const ClientMapView *view = nullptr;
};

/* A 512 x 512 view of 4-tile cells over a 64 x 64 chunk grid, half of it
 * explored, with height and tree layers. */
void make_scene(Scene &s) {
    const size_t cells = (size_t)kViewSide * kViewSide;
    const std::vector<uint8_t> rgb = noise(cells * 3), height = noise(cells), tree = noise(cells);
    map_view_cache_store("bench", 0, 0, kViewSide, kViewSide, 4, rgb.data(), rgb.size(), height.data(), height.size(),
                         tree.data(), tree.size());
    s.view = map_view_cache_get("bench");
    minimap_init(&s.mm);
    minimap_set_meta(&s.mm, 64, 64, 0, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 32; x++) minimap_mark_explored(&s.mm, x, y);
    world_map_init(&s.wm, nullptr, &s.mm);
    world_map_compute_layout(&s.wm, kScreenW, kScreenH, &s.layout);
}

} // namespace

int main(int argc, char **argv) {
    client_config_init_defaults(&g_client_config);
    std::optional<XvfbServer> xvfb;
    xvfb.emplace();
    if (!al_init() || !al_init_primitives_addon()) {
        std::fprintf(stderr, "bench_world_map_mesh: Allegro did not start\n");
        return 1;
    }
    static const std::vector<uint8_t> layer = noise((size_t)kBlurSide * kBlurSide);
    /* the two blurs agree before they are timed */
    {
        std::vector<uint8_t> ours(layer.size());
        wm_height_blur(layer.data(), kBlurSide, kBlurSide, ours.data());
        cv::Mat in(kBlurSide, kBlurSide, CV_8UC1, const_cast<uint8_t *>(layer.data())), a, b;
        cv::blur(in, a, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(a, b, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        size_t differ = 0;
        for (int y = 8; y < kBlurSide - 8; y++)
            for (int x = 8; x < kBlurSide - 8; x++) differ += std::abs((int)ours[(size_t)y * kBlurSide + x] - b.at<uint8_t>(y, x)) > 2;
        std::printf("inner pixels differing by more than 2 (OpenCV rounds, ours truncates): %zu\n", differ);
    }
    benchmark::RegisterBenchmark("wm_height_blur/1024", [](benchmark::State &st) {
        std::vector<uint8_t> out(layer.size());
        for (auto _ : st) benchmark::DoNotOptimize(wm_height_blur(layer.data(), kBlurSide, kBlurSide, out.data()));
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("cv_blur_7x7_twice/1024", [](benchmark::State &st) {
        cv::Mat in(kBlurSide, kBlurSide, CV_8UC1, const_cast<uint8_t *>(layer.data())), a, b;
        for (auto _ : st) {
            cv::blur(in, a, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(a, b, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(b.data);
        }
    })->MinTime(MIN_TIME);

    static Scene scene;
    make_scene(scene);
    wm_mesh_cpu_only(1);
    benchmark::RegisterBenchmark("world_map_build_terrain/512", [](benchmark::State &st) {
        for (auto _ : st) world_map_build_terrain(&scene.wm, scene.view, &scene.layout, kScreenW, kScreenH);
    })->MinTime(MIN_TIME);

    al_set_new_display_flags(ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(kScreenW, kScreenH);
    static Scene gpu, cpu;
    if (display) {
        for (Scene *s : {&gpu, &cpu}) {
            make_scene(*s);
            world_map_set_label_overlay(&s->wm, 0, "bench");
            s->wm.visible = 1;
            s->wm.terrain_dirty = 1;
            wm_mesh_cpu_only(s == &cpu);
            world_map_draw(&s->wm, -1, kScreenW, kScreenH); /* builds the mesh */
        }
        wm_mesh_cpu_only(0);
        std::printf("mesh: %d vertices; vertex buffer %s\n", gpu.wm.terrain_vb_count,
                    gpu.wm.terrain_gpu ? "made" : "refused (both draw the CPU array)");
        for (Scene *s : {&gpu, &cpu})
            benchmark::RegisterBenchmark(s == &gpu ? "world_map_frame/vertex_buffer" : "world_map_frame/cpu_array",
                                         [s](benchmark::State &st) {
                                             for (auto _ : st) {
                                                 world_map_draw(&s->wm, -1, kScreenW, kScreenH);
                                                 al_flip_display();
                                             }
                                         })
                ->MinTime(MIN_TIME);
    } else {
        std::printf("no OpenGL display: the frame benchmarks are skipped\n");
    }

    bench::RatioReporter rep;
    if (!bench::run_selected(&argc, argv, &rep)) return 1;
    std::printf("\nRatios (ours / theirs)\n");
    bench::print_ratio("wm_height_blur / cv::blur x2 (1024^2)", rep.seconds("wm_height_blur/1024"),
                       rep.seconds("cv_blur_7x7_twice/1024"), bench::MS, 44);
    const double build = rep.seconds("world_map_build_terrain/512");
    if (build > 0) std::printf("  world_map_build_terrain 512 x 512: %.2f ms\n", build * 1e3);
    bench::print_ratio("frame: vertex buffer / CPU array", rep.seconds("world_map_frame/vertex_buffer"),
                       rep.seconds("world_map_frame/cpu_array"), bench::MS, 44);
    for (Scene *s : {&scene, &gpu, &cpu}) {
        world_map_destroy(&s->wm);
        minimap_destroy(&s->mm);
    }
    map_view_cache_clear();
    if (display) al_destroy_display(display);
    /* Allegro lets go of the X server before it stops */
    al_uninstall_system();
    return 0;
}
