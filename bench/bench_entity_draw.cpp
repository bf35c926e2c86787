/* The entity pass on the back buffer of an OpenGL display under a private
 * Xvfb (Mesa), glFinish inside the timed loop: N = 100 and 500 fully
 * dressed entities (body, seven clothing layers, weapon; every tenth a
 * ghost through the scratch composite) through entity_draw_callback,
 * against the same layer bitmaps drawn with plain al_draw_tinted_scaled_
 * bitmap under al_hold_bitmap_drawing; once by themselves, once inside the
 * iso engine's draw of a flat 32 x 32-tile map (the entities as its depth-
 * sorted objects, against the map drawn without objects and the plain
 * layers after it, at the points the engine put the entities). Also entity_hit_test over 256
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
#include "entity_draw.h"
#include "entity_hit.h"
#include "entity_sprite_cache.h"
#include "npc_def.h"
#include "sprite_prewarm.h"
#include "weapon_def.h"
#include "vaskoro/n_iso_draw.h"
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

/* ---- the same inside the map draw ---- */

constexpr int MAP = 32;
constexpr float MAP_ZOOM = 0.6f, MAP_CAM_X = 640.0f - 64.0f * MAP_ZOOM, MAP_CAM_Y = 70.0f;
ISO_MAP *g_map = nullptr;
ALLEGRO_BITMAP *g_tile = nullptr;
std::vector<N_ISO_OBJECT> g_objects;
std::vector<float> g_anchor_x, g_anchor_y;
int g_recorded = 0;

void record_anchor(float sx, float sy, float, float, void *ud) {
    const size_t i = static_cast<size_t>(static_cast<EntityDrawData *>(ud) - g_data.data());
    g_anchor_x[i] = sx;
    g_anchor_y[i] = sy;
    g_recorded++;
}

void make_map() {
    g_map = iso_map_new(MAP, MAP, 1, 4);
    g_tile = al_create_bitmap(64, 32);
    al_set_target_bitmap(g_tile);
    al_clear_to_color(al_map_rgb(40, 150, 60));
    iso_mask_tile_to_diamond(g_tile, 64, 32);
    al_set_target_backbuffer(al_get_current_display());
}

/* Entities spread over the map as its objects; the points the engine
 * anchors them at are recorded once for the plain run. */
void place_on_map(int n) {
    make_entities(n);
    g_objects.assign(static_cast<size_t>(n), N_ISO_OBJECT{});
    g_anchor_x.assign(static_cast<size_t>(n), -1000.0f);
    g_anchor_y.assign(static_cast<size_t>(n), -1000.0f);
    for (int i = 0; i < n; i++) {
        N_ISO_OBJECT &o = g_objects[static_cast<size_t>(i)];
        o.fx = 0.5f + static_cast<float>((i * 7) % (MAP * 10)) / 10.0f;
        o.fy = 0.5f + static_cast<float>((i * 13) % (MAP * 10)) / 10.0f;
        o.occluded_alpha = 0.35f;
        o.sprite_h = 1.8f;
        o.sprite_half_w = 24.0f;
        o.occlude_clip_y = 1e9f;
        o.draw = record_anchor;
        o.user_data = &g_data[static_cast<size_t>(i)];
    }
    g_recorded = 0;
    iso_map_draw(g_map, &g_tile, nullptr, 0, nullptr, 0, MAP_CAM_X, MAP_CAM_Y, MAP_ZOOM, SCREEN_W, SCREEN_H, 0,
                 g_objects.data(), n);
    for (N_ISO_OBJECT &o : g_objects) o.draw = entity_draw_callback;
}

void BM_map_entities(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    place_on_map(n);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        entity_hit_reset();
        iso_map_draw(g_map, &g_tile, nullptr, 0, nullptr, 0, MAP_CAM_X, MAP_CAM_Y, MAP_ZOOM, SCREEN_W, SCREEN_H, 0,
                     g_objects.data(), n);
        glFinish();
    }
    state.counters["drawn"] = g_recorded;
}

void BM_map_plain(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    place_on_map(n);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        iso_map_draw(g_map, &g_tile, nullptr, 0, nullptr, 0, MAP_CAM_X, MAP_CAM_Y, MAP_ZOOM, SCREEN_W, SCREEN_H, 0,
                     nullptr, 0);
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < n; i++) {
            const float a = i % 10 == 9 ? 0.25f : 1.0f, x = g_anchor_x[static_cast<size_t>(i)],
                        y = g_anchor_y[static_cast<size_t>(i)];
            for (int k = 0; k < LAYERS; k++)
                al_draw_tinted_scaled_bitmap(g_sets[k].frames[DIR][0].bmp, al_map_rgba_f(0.9f * a, 0.9f * a, 0.9f * a, a),
                                             0, 0, 48, 64, x - 24 * MAP_ZOOM, y - 60 * MAP_ZOOM, 48 * MAP_ZOOM,
                                             64 * MAP_ZOOM, 0);
        }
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
    make_map();

    /* The sample content, from the source tree. */
    if (chdir(VASKORO_SOURCE_DIR) != 0) return 1;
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

    std::printf("\nEntity pass (9 layers each, every tenth a ghost), ours vs plain held drawing:\n");
    for (int n : {100, 500}) {
        char label[16], ours[48], theirs[48];
        std::snprintf(label, sizeof label, "N=%d", n);
        std::snprintf(ours, sizeof ours, "entity/callbacks/%d", n);
        std::snprintf(theirs, sizeof theirs, "entity/plain/%d", n);
        bench::print_ratio(label, reporter.seconds(ours), reporter.seconds(theirs), bench::US);
    }
    std::printf("Inside the map draw (flat 32 x 32 tiles, zoom %.1f), entities as objects vs map + plain layers:\n",
                MAP_ZOOM);
    for (int n : {100, 500}) {
        char label[16], ours[48], theirs[48];
        std::snprintf(label, sizeof label, "N=%d", n);
        std::snprintf(ours, sizeof ours, "map/entities/%d", n);
        std::snprintf(theirs, sizeof theirs, "map/plain/%d", n);
        bench::print_ratio(label, reporter.seconds(ours), reporter.seconds(theirs), bench::US);
    }
    std::printf("  entity_hit_test over %d records: %.3f us per call\n", ENTITY_HIT_MAX,
                reporter.seconds("entity/hit_test") * 1e6);
    std::printf("Sample content (%zu PNG files under npcs, weapons, clothes):\n", g_pngs.size());
    bench::print_ratio("sprite_prewarm_all vs al_load_bitmap", reporter.seconds("prewarm/sprite_prewarm_all"),
                       reporter.seconds("prewarm/al_load_bitmap"), bench::MS);

    entity_draw_shutdown();
    for (ALLEGRO_BITMAP *b : g_bitmaps) al_destroy_bitmap(b);
    al_destroy_bitmap(g_tile);
    iso_map_free(&g_map);
    npc_defs_clear();
    weapon_defs_clear();
    clothes_defs_clear();
    al_destroy_display(display);
    al_uninstall_system();
    return 0;
}
