/* The entity pass on the back buffer of an OpenGL display under a private
 * Xvfb (Mesa), glFinish inside the timed loop: N = 100 and 500 fully
 * dressed entities (body, seven clothing layers, weapon; every tenth a
 * ghost through the scratch composite) through entity_draw_callback,
 * against the same layer bitmaps drawn with plain al_draw_tinted_scaled_
 * bitmap under al_hold_bitmap_drawing; once by themselves, once through
 * map_renderer_draw of the sample world's map (7 x 7 chunks in the chunk
 * cache, the entities as its caller objects, against the same map drawn
 * without objects and the plain layers after it, at the points, scales and
 * alphas the renderer drew the entities with). Also entity_hit_test over 256
 * records (microseconds per call), and sprite_prewarm_all of the sample
 * content against plain al_load_bitmap of the PNG files under the same
 * directories. Prints ratios; never judges them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "clothes_def.h"
#include "core/client_config.h"
#include "entity/entity_draw.h"
#include "entity/entity_hit.h"
#include "entity/entity_sprite_cache.h"
#include "npc_def.h"
#include "entity/sprite_prewarm.h"
#include "weapon_def.h"
#include "render/cam_snap.h"
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "world_map.h"
#include "xvfb.h"

namespace {

constexpr int SCREEN_W = 1280, SCREEN_H = 720, LAYERS = 9, DIR = 4;

std::vector<ALLEGRO_BITMAP *> g_bitmaps;
AnimSet g_sets[LAYERS];
std::vector<EntityDrawData> g_data;

/* Nine 48 x 64 layers, each opaque over a band of its own colour. */
void make_layers() {
    for (int k = 0; k < LAYERS; k++) {
        ALLEGRO_BITMAP *b = al_create_bitmap(48, 64);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_draw_filled_rectangle(4, static_cast<float>(k * 6), 44, static_cast<float>(k * 6 + 20),
                                 al_map_rgb(40 + k * 20, 200 - k * 15, 90));
        g_bitmaps.push_back(b);
        memset(&g_sets[k], 0, sizeof g_sets[k]);
        g_sets[k].num_frames[DIR] = 1;
        g_sets[k].frames[DIR][0] = Sprite{b, 24, 60, 0, 0, 100, 1};
    }
    al_set_target_backbuffer(al_get_current_display());
}

void make_entities(int n) {
    g_data.assign(static_cast<size_t>(n), EntityDrawData{});
    for (int i = 0; i < n; i++) {
        EntityDrawData &d = g_data[static_cast<size_t>(i)];
        d.body_set = &g_sets[0];
        for (int s = 0; s < 7; s++) d.clothes_set[s] = &g_sets[1 + s];
        d.weapon_set = &g_sets[8];
        d.anim_dir = DIR;
        d.entity_id = i + 1;
        d.entity_type = 1;
        d.tint_r = d.tint_g = d.tint_b = 0.9f;
        d.hover_r = d.hover_g = d.hover_b = 1.0f;
        d.ghost_alpha = i % 10 == 9 ? 0.25f : 1.0f;
    }
}

float ex(int i) { return static_cast<float>(40 + (i * 53) % (SCREEN_W - 80)); }
float ey(int i) { return static_cast<float>(80 + (i * 37) % (SCREEN_H - 100)); }

void BM_entity_pass(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    make_entities(n);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        entity_hit_reset();
        for (int i = 0; i < n; i++) entity_draw_callback(ex(i), ey(i), 1.0f, 1.0f, &g_data[static_cast<size_t>(i)]);
        glFinish();
    }
}

void BM_plain_layers(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < n; i++) {
            const float a = i % 10 == 9 ? 0.25f : 1.0f;
            for (int k = 0; k < LAYERS; k++) {
                const Sprite &f = g_sets[k].frames[DIR][0];
                al_draw_tinted_scaled_bitmap(f.bmp, al_map_rgba_f(0.9f * a, 0.9f * a, 0.9f * a, a), 0, 0, 48, 64,
                                             ex(i) - 24, ey(i) - 60, 48, 64, 0);
            }
        }
        al_hold_bitmap_drawing(false);
        glFinish();
    }
}

void BM_hit_test(benchmark::State &state) {
    make_entities(ENTITY_HIT_MAX);
    entity_hit_reset();
    for (int i = 0; i < ENTITY_HIT_MAX; i++) {
        EntityHitData r = {i + 1, 1, ex(i), ey(i), 1.0f, g_bitmaps[0], 24, 60, 0, 0};
        entity_hit_record(&r);
    }
    int i = 0, found = 0;
    for (auto _ : state) {
        /* Points over the opaque band of a record, and between records. */
        const int k = i++ % ENTITY_HIT_MAX;
        found += entity_hit_test(ex(k) + static_cast<float>(k % 3) * 30.0f - 10.0f, ey(k) - 50.0f, -1, 0, 0, 1,
                                 nullptr) >= 0;
    }
    benchmark::DoNotOptimize(found);
    entity_hit_reset();
}

/* ---- the same through the world draw ---- */

constexpr int RADIUS = 3; /* the map spans -3..3 chunks both ways */
constexpr float MAP_ZOOM = 0.5f;
N_ISO_CAMERA g_cam{};
std::vector<N_ISO_OBJECT> g_objects;

/* One entity drawn by the renderer: foot point, scale and the alpha its
 * layers end at. */
struct Anchor {
    float x, y, zoom, alpha;
};
std::vector<Anchor> g_anchors;

void record_anchor(float sx, float sy, float zoom, float alpha, void *ud) {
    const float ghost = static_cast<const EntityDrawData *>(ud)->ghost_alpha;
    g_anchors.push_back(Anchor{sx, sy, zoom, ghost > 0.0f && ghost < 1.0f ? alpha * ghost : alpha});
}

void begin_map_frame() {
    cam_snap_begin_frame(g_cam.x, g_cam.y, g_cam.zoom);
    al_clear_to_color(al_map_rgb(0, 0, 0));
}

/* Entities standing on the tiles of chunk 0 around its middle, where the
 * camera looks; what the renderer draws of them is recorded once for the
 * plain run. */
void place_on_map(int n) {
    make_entities(n);
    g_objects.assign(static_cast<size_t>(n), N_ISO_OBJECT{});
    for (int i = 0; i < n; i++) {
        N_ISO_OBJECT &o = g_objects[static_cast<size_t>(i)];
        o.fx = 2.0f + static_cast<float>((i * 7) % 280) / 10.0f;
        o.fy = 2.0f + static_cast<float>((i * 13) % 280) / 10.0f;
        o.fz = static_cast<float>(map_renderer_get_height_at(o.fx, o.fy));
        o.occluded_alpha = 0.35f;
        o.sprite_h = 60.0f / 34.0f;
        o.sprite_half_w = 24.0f;
        o.draw = record_anchor;
        o.user_data = &g_data[static_cast<size_t>(i)];
    }
    g_anchors.clear();
    begin_map_frame();
    map_renderer_draw(&g_cam, 0, 0, SCREEN_W, SCREEN_H, g_objects.data(), n);
    for (N_ISO_OBJECT &o : g_objects) o.draw = entity_draw_callback;
}

void BM_map_entities(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    place_on_map(n);
    for (auto _ : state) {
        begin_map_frame();
        entity_hit_reset();
        map_renderer_draw(&g_cam, 0, 0, SCREEN_W, SCREEN_H, g_objects.data(), n);
        glFinish();
    }
    state.counters["drawn"] = static_cast<double>(g_anchors.size());
}

void BM_map_plain(benchmark::State &state) {
    place_on_map(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        begin_map_frame();
        map_renderer_draw(&g_cam, 0, 0, SCREEN_W, SCREEN_H, nullptr, 0);
        al_hold_bitmap_drawing(true);
        for (const Anchor &p : g_anchors)
            for (int k = 0; k < LAYERS; k++)
                al_draw_tinted_scaled_bitmap(g_sets[k].frames[DIR][0].bmp,
                                             al_map_rgba_f(0.9f * p.alpha, 0.9f * p.alpha, 0.9f * p.alpha, p.alpha), 0,
                                             0, 48, 64, p.x - 24 * p.zoom, p.y - 60 * p.zoom, 48 * p.zoom, 64 * p.zoom, 0);
        al_hold_bitmap_drawing(false);
        glFinish();
    }
}

std::vector<std::string> g_pngs;

void BM_prewarm(benchmark::State &state) {
    for (auto _ : state) {
        sprite_caches_clear();
        sprite_prewarm_all();
    }
    sprite_caches_clear();
}

void BM_plain_load(benchmark::State &state) {
    for (auto _ : state)
        for (const std::string &p : g_pngs)
            if (ALLEGRO_BITMAP *b = al_load_bitmap(p.c_str())) al_destroy_bitmap(b);
}

} // namespace

int main(int argc, char **argv) {
    XvfbServer xvfb("1920x1080x24");
    if (!xvfb.ok() || !al_init() || !al_init_primitives_addon() || !al_init_image_addon()) {
        std::fprintf(stderr, "bench_entity_draw: no display\n");
        return 1;
    }
    client_config_init_defaults(&g_client_config);
    g_client_config.render_srgb = 0;
    g_client_config.render_taa = 0;
    al_set_new_display_flags(ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(SCREEN_W, SCREEN_H);
    if (!display) return 1;
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    make_layers();

    /* The sample content and world, from the source tree. */
    if (chdir(VASKORO_SOURCE_DIR) != 0) return 1;
    bench::world_map_init();
    MapMeta meta{};
    if (!bench::world_map_enter(&meta, RADIUS) || !bench::world_map_load_chunks(RADIUS)) {
        std::fprintf(stderr, "bench_entity_draw: the sample map did not load\n");
        return 1;
    }
    al_set_target_backbuffer(display);
    g_cam = bench::world_map_camera(MAP_ZOOM, SCREEN_W, SCREEN_H);
    npc_defs_load();
    weapon_defs_load("assets/weapons");
    clothes_defs_load("assets/clothes");
    for (const char *dir : {"assets/npcs", "assets/weapons", "assets/clothes"})
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().extension() == ".png") g_pngs.push_back(e.path().string());

    for (int n : {100, 500}) {
        benchmark::RegisterBenchmark("entity/callbacks", BM_entity_pass)->Arg(n)->MinTime(0.5);
        benchmark::RegisterBenchmark("entity/plain", BM_plain_layers)->Arg(n)->MinTime(0.5);
        benchmark::RegisterBenchmark("map/entities", BM_map_entities)->Arg(n)->MinTime(0.5);
        benchmark::RegisterBenchmark("map/plain", BM_map_plain)->Arg(n)->MinTime(0.5);
    }
    benchmark::RegisterBenchmark("entity/hit_test", BM_hit_test)->MinTime(0.3);
    benchmark::RegisterBenchmark("prewarm/sprite_prewarm_all", BM_prewarm)->MinTime(1.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("prewarm/al_load_bitmap", BM_plain_load)->MinTime(1.0)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    /* "N=<n>  ours / theirs" for both counts. */
    auto ratios = [&reporter](const std::string &ours, const std::string &theirs) {
        for (int n : {100, 500})
            bench::print_ratio("N=" + std::to_string(n), reporter.seconds(ours + "/" + std::to_string(n)),
                               reporter.seconds(theirs + "/" + std::to_string(n)), bench::US);
    };
    std::printf("\nEntity pass (9 layers each, every tenth a ghost), ours vs plain held drawing:\n");
    ratios("entity/callbacks", "entity/plain");
    std::printf("Through map_renderer_draw (7 x 7 sample chunks, zoom %.1f), entities as objects vs map + plain "
                "layers:\n",
                static_cast<double>(MAP_ZOOM));
    ratios("map/entities", "map/plain");
    std::printf("  entity_hit_test over %d records: %.3f us per call\n", ENTITY_HIT_MAX,
                reporter.seconds("entity/hit_test") * 1e6);
    std::printf("Sample content (%zu PNG files under npcs, weapons, clothes):\n", g_pngs.size());
    bench::print_ratio("sprite_prewarm_all vs al_load_bitmap", reporter.seconds("prewarm/sprite_prewarm_all"),
                       reporter.seconds("prewarm/al_load_bitmap"), bench::MS);

    entity_draw_shutdown();
    for (ALLEGRO_BITMAP *b : g_bitmaps) al_destroy_bitmap(b);
    bench::world_map_shutdown();
    npc_defs_clear();
    weapon_defs_clear();
    clothes_defs_clear();
    al_destroy_display(display);
    al_uninstall_system();
    return 0;
}
