/* Frame cost of the world draw: map_renderer_draw over a 7 x 7-chunk map
 * assembled from the sample world's chunks (render radius 3 at 1280 x 720,
 * zoom 0.5) with N = 0, 100, 500 and 2,000 caller objects whose callback
 * draws a sprite (a tenth with occluded_alpha 0.35, placed just behind tall
 * tiles), on an OpenGL display under a private Xvfb with glFinish inside the
 * timed loop. Baseline in the same run: the same tile and sprite bitmaps
 * drawn with plain al_draw_scaled_bitmap under al_hold_bitmap_drawing in a
 * precomputed order. Prints ms per frame, the ratio, draw calls and the
 * renderer's phase times per frame (cross-chunk occlusion against N), and
 * the time of map_renderer_set_meta (tile set and atlas) for the sample map.
 * With --shots DIR it also writes pictures of the draw for a person to look
 * at (world-3x3.png, debug-grid.png, atlas-terrain.png, pick-overlay.png).
 * Never judges the times. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_util.h"
#include "map_chunk.h"
#include "capture/profile.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/world_buffer.h"
#include "vaskoro/n_log.h"
#include "world_map.h"
#include "xvfb.h"

namespace {

constexpr double MIN_TIME = 0.5;
constexpr int SCREEN_W = 1280, SCREEN_H = 720;
constexpr float ZOOM = 0.5f;
constexpr int RADIUS = 3; /* the map spans -3..3 chunks both ways */
// The arrays g_objects and g_plain and the loops in main use a literal 4 for this length; change
// them together.
constexpr int COUNTS[] = {0, 100, 500, 2000};

// Set in main before any drawing. sprite_cb and plain_order both take the sprite's size from it.
ALLEGRO_BITMAP *g_sprite = nullptr;
// Stays null when the lookup in main finds nothing; the frame loops then go without the wait.
void (*g_gl_finish)() = nullptr;
N_ISO_CAMERA g_cam{};
std::vector<N_ISO_OBJECT> g_objects[4];

// Treats (x, y) as the feet, at the bottom centre of the picture. A 32 x 48 sprite at (100, 100)
// and zoom 0.5 covers 16 x 24 pixels from (92, 76). Alpha scales all four channels because
// Allegro's default blending expects premultiplied colour.
void sprite_cb(float x, float y, float zoom, float alpha, void *) {
    const float w = static_cast<float>(al_get_bitmap_width(g_sprite)), h = static_cast<float>(al_get_bitmap_height(g_sprite));
    al_draw_tinted_scaled_bitmap(g_sprite, al_map_rgba_f(alpha, alpha, alpha, alpha), 0, 0, w, h, x - w * zoom / 2,
                                 y - h * zoom, w * zoom, h * zoom, 0);
    // The callback counts its own draw, so that sprites show up in the draw_calls figure.
    g_frame_draw_calls++;
}

/* n objects around tile (16, 16) of chunk (ccx, ccy); every tenth just
 * behind (north-west of) a tall tile nearby, ghosted at 0.35. */
std::vector<N_ISO_OBJECT> make_objects(int n, int ccx = 0, int ccy = 0) {
    // Collects world tiles from the cached chunks around the centre, so the chunks must be loaded
    // before this is called; those without a cache slot are skipped.
    std::vector<std::pair<int, int>> tall;
    for (int cy = ccy - 1; cy <= ccy + 2; cy++)
        for (int cx = ccx - 1; cx <= ccx + 1; cx++) {
            const int s = cache_index(cx, cy);
            if (s < 0) continue;
            const CacheSlot &slot = map_renderer_state()->cache[s];
            for (int k = 0; k < slot.tall_tile_count; k++) {
                const int t = slot.tall_tile_indices[k];
                // Turns an index within the chunk into a world tile: with 32 tiles a side, index
                // 70 in chunk (1, 0) is local (6, 2) and world (38, 2).
                tall.emplace_back(cx * CHUNK_SIZE + t % CHUNK_SIZE, cy * CHUNK_SIZE + t / CHUNK_SIZE);
            }
        }
    std::vector<N_ISO_OBJECT> out(static_cast<size_t>(n));
    unsigned seed = 777;
    // A small linear congruential generator with a fixed seed, so each run places the objects
    // alike. Unsigned overflow is part of the arithmetic, and the shift avoids the low bits, which
    // repeat quickly. m must not be 0.
    auto rnd = [&seed](int m) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(m));
    };
    for (int i = 0; i < n; i++) {
        N_ISO_OBJECT &o = out[static_cast<size_t>(i)];
        o = N_ISO_OBJECT{};
        // The empty test also keeps rnd from dividing by 0. Without tall tiles all objects take
        // the other branch and none is ghosted.
        if (i % 10 == 0 && !tall.empty()) {
            const auto &t = tall[static_cast<size_t>(rnd(static_cast<int>(tall.size())))];
            // For a tall tile (20, 10) the object stands at (19.5, 8.5): its depth sum of 28 is
            // below the tile's 30, so it lies behind.
            o.fx = static_cast<float>(t.first) - 0.5f;
            o.fy = static_cast<float>(t.second) - 1.5f;
            o.occluded_alpha = 0.35f;
        } else {
            // The offset runs from -32.0 to 31.9 tiles in steps of a tenth, so objects also spill
            // into the neighbouring chunks.
            o.fx = static_cast<float>(ccx * CHUNK_SIZE + 16) + static_cast<float>(rnd(640) - 320) / 10.0f;
            o.fy = static_cast<float>(ccy * CHUNK_SIZE + 16) + static_cast<float>(rnd(640) - 320) / 10.0f;
        }
        o.sprite_h = 3.0f;
        o.sprite_half_w = 16.0f;
        o.draw = sprite_cb;
    }
    return out;
}

void begin_frame() {
    // Sets the snapped camera offsets for the frame and so comes before drawing; plain_order
    // computes its positions from the same offsets.
    cam_snap_begin_frame(g_cam.x, g_cam.y, g_cam.zoom);
    al_clear_to_color(al_map_rgb(0, 0, 0));
}

// Runs one frame per iteration on the object list chosen by which, and turns the accumulated phase
// times and draw calls into averages per frame.
void bench_draw(benchmark::State &st, int which) {
    std::vector<N_ISO_OBJECT> &objs = g_objects[which];
    g_profile.enabled = 1;
    // The library may call this function several times with growing iteration counts, so totals
    // from an earlier call must not leak into this one.
    g_phase_mr_lightmap_us = g_phase_mr_objsetup_us = g_phase_mr_crosschunk_us = g_phase_mr_animtile_us =
        g_phase_mr_neighbor_us = 0;
    // These totals are not reset but noted here and subtracted at the end.
    const double iso0[4] = {n_iso_setup_us, n_iso_pass1_us, n_iso_pass2_us, n_iso_pass3_us};
    long long calls = 0;
    for (auto _ : st) {
        begin_frame();
        // Reset for each frame and summed in calls below.
        g_frame_draw_calls = 0;
        map_renderer_draw(&g_cam, 0, 0, SCREEN_W, SCREEN_H, objs.data(), static_cast<int>(objs.size()));
        calls += g_frame_draw_calls;
        // Blocks until the GPU has carried out the commands; otherwise the loop would mostly time
        // their queuing.
        if (g_gl_finish) g_gl_finish();
    }
    // Profiling is switched off again so that the plain baseline runs without it.
    g_profile.enabled = 0;
    const double n = static_cast<double>(st.iterations());
    st.counters["draw_calls"] = static_cast<double>(calls) / n;
    st.counters["lightmap_us"] = g_phase_mr_lightmap_us / n;
    st.counters["objsetup_us"] = g_phase_mr_objsetup_us / n;
    st.counters["crosschunk_us"] = g_phase_mr_crosschunk_us / n;
    st.counters["animtile_us"] = g_phase_mr_animtile_us / n;
    st.counters["neighbor_us"] = g_phase_mr_neighbor_us / n;
    st.counters["iso_us"] = (n_iso_setup_us + n_iso_pass1_us + n_iso_pass2_us + n_iso_pass3_us - iso0[0] - iso0[1] -
                             iso0[2] - iso0[3]) / n;
}

/* One plain draw: a bitmap at a place and size. */
struct Plain {
    // Borrowed from the tile set or g_sprite; the list must not be drawn after those bitmaps are
    // gone.
    ALLEGRO_BITMAP *bmp;
    float x, y, w, h;
};
std::vector<Plain> g_plain[4];

/* The same ground tiles (the visible chunks, each in depth order) and the
 * same sprites (by depth), as a flat list of scaled draws. */
std::vector<Plain> plain_order(const std::vector<N_ISO_OBJECT> &objs) {
    std::vector<Plain> out;
    MapTileSet *ts = map_tileset_state();
    // Fills g_vis_u and g_vis_v, which the chunk test below reads.
    compute_visible_bounds(SCREEN_W, SCREEN_H, ZOOM);
    const int r = map_renderer_get_render_radius();
    // Positions in the list include the snapped offsets, so the list holds only for this camera
    // and ZOOM.
    cam_snap_begin_frame(g_cam.x, g_cam.y, g_cam.zoom);
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            // Chunks are culled along the screen's axes: dx - dy runs across and dx + dy down.
            // With g_vis_u at 2, chunk (2, -1) has a difference of 3 and is left out.
            if (std::abs(dx - dy) > g_vis_u || std::abs(dx + dy) > g_vis_v) continue;
            const Chunk *c = map_renderer_get_chunk(dx, dy);
            if (!c || !c->iso) continue;
            const float hw = c->iso->proj.half_w, hh = c->iso->proj.half_h, lift = c->iso->proj.tile_lift;
            // Each d is one diagonal lx + ly = d, a row of tiles at equal depth, so counting up
            // goes from back to front. For d = 1 this visits (1, 0), then (0, 1).
            for (int d = 0; d < 2 * CHUNK_SIZE - 1; d++)
                for (int ly = 0; ly < CHUNK_SIZE; ly++) {
                    const int lx = d - ly;
                    if (lx < 0 || lx >= CHUNK_SIZE) continue;
                    const int t = ly * CHUNK_SIZE + lx, wx = c->cx * CHUNK_SIZE + lx, wy = c->cy * CHUNK_SIZE + ly;
                    ALLEGRO_BITMAP *b = ts->ground_bitmaps[c->iso->terrain[t]];
                    if (!b) continue;
                    // With half sizes 33 and 16.5, world tile (2, 1) at height 0 lands at (33,
                    // 24.75) plus the camera offset, and measures 33 x 16.5 at zoom 0.5. Each unit
                    // of height moves it up by lift * ZOOM.
                    out.push_back(Plain{b, (static_cast<float>(wx - wy) * hw + hw) * ZOOM + g_cam_snap_x,
                                        (static_cast<float>(wx + wy) * hh - static_cast<float>(c->heightmap[t]) * lift) * ZOOM +
                                            g_cam_snap_y,
                                        2 * hw * ZOOM, 2 * hh * ZOOM});
                }
        }
    // Sorts pointers into objs instead of copying the objects; they are used only within this
    // call.
    std::vector<const N_ISO_OBJECT *> sorted;
    for (const N_ISO_OBJECT &o : objs) sorted.push_back(&o);
    // The stable sort keeps objects of equal depth in their list order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const N_ISO_OBJECT *a, const N_ISO_OBJECT *b) { return a->fx + a->fy < b->fx + b->fy; });
    const float w = static_cast<float>(al_get_bitmap_width(g_sprite)), h = static_cast<float>(al_get_bitmap_height(g_sprite));
    for (const N_ISO_OBJECT *o : sorted) {
        float sx = 0, sy = 0;
        iso_world_overlay_to_screen(o->fx, o->fy, o->fz, 33.0f, 16.5f, ZOOM, g_cam_snap_x, g_cam_snap_y, &sx, &sy);
        // Uses the same bottom centre anchor as sprite_cb, so both contenders cover the same
        // pixels for a sprite.
        out.push_back(Plain{g_sprite, sx - w * ZOOM / 2, sy - h * ZOOM, w * ZOOM, h * ZOOM});
    }
    return out;
}

void bench_plain(benchmark::State &st, int which) {
    const std::vector<Plain> &list = g_plain[which];
    for (auto _ : st) {
        begin_frame();
        // Holding lets Allegro batch successive draws from the same texture. Projection and
        // sorting were done beforehand in plain_order, so only the drawing is timed.
        al_hold_bitmap_drawing(true);
        for (const Plain &p : list)
            al_draw_scaled_bitmap(p.bmp, 0, 0, static_cast<float>(al_get_bitmap_width(p.bmp)),
                                  static_cast<float>(al_get_bitmap_height(p.bmp)), p.x, p.y, p.w, p.h, 0);
        al_hold_bitmap_drawing(false);
        if (g_gl_finish) g_gl_finish();
    }
    st.counters["draws"] = static_cast<double>(list.size());
}

// Returns the mean seconds per call. The callers of map_renderer_set_meta load the chunks again
// before they draw.
double time_set_meta(const MapMeta &m, int rounds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) map_renderer_set_meta(&m);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

/* ---- pictures for a person ---- */

void save(const std::string &dir, const char *name, ALLEGRO_BITMAP *b) {
    const std::string path = dir + "/" + name;
    // A failed write is reported and the remaining pictures are still attempted.
    if (!al_save_bitmap(path.c_str(), b)) std::fprintf(stderr, "bench_map_draw: cannot write %s\n", path.c_str());
}

/* Centres cam on world tile (wx, wy) at zoom and draws the map there. */
void draw_at(N_ISO_CAMERA *cam, float wx, float wy, float zoom, N_ISO_OBJECT *objs, int n) {
    cam->zoom = zoom;
    // Projects the world tile to map pixels at zoom 1: (48, 48) becomes (66, 1600.5). Centring
    // comes before the snap, which reads the camera position it sets.
    n_iso_camera_center_on(cam, (wx - wy) * 33.0f + 66.0f, (wx + wy) * 16.5f + 16.5f, SCREEN_W, SCREEN_H);
    cam_snap_begin_frame(cam->x, cam->y, cam->zoom);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    // Floor instead of a cast keeps negative tiles in the right chunk: tile -1 belongs to chunk
    // -1, not 0.
    map_renderer_draw(cam, static_cast<int>(std::floor(wx / CHUNK_SIZE)), static_cast<int>(std::floor(wy / CHUNK_SIZE)),
                      SCREEN_W, SCREEN_H, objs, n);
}

/* The sample map's 3 x 3 chunks with a hovered door, a closed chest and
 * static objects in the middle one, entities around, some just behind tall
 * tiles; and a close-up of a ghosted one. */
void shot_world(const std::string &dir) {
    // This is the renderer's own cached chunk, edited in place; the end of the function empties
    // the two lists again so that later pictures do not show these objects.
    Chunk *c = map_renderer_get_chunk(1, 1);
    c->num_map_objects = 2;
    MapObject &door = c->map_objects[0];
    door = MapObject{};
    door.type = IOBJ_DOOR;
    door.tile_x = 14;
    door.tile_y = 18;
    MapObject &chest = c->map_objects[1];
    chest = MapObject{};
    chest.type = IOBJ_CHEST;
    chest.tile_x = 19;
    chest.tile_y = 14;
    c->num_static_objects = 3;
    for (int i = 0; i < 3; i++) {
        StaticObject &so = c->static_objects[i];
        so = StaticObject{};
        std::snprintf(so.object_id, sizeof(so.object_id), "tree");
        so.tile_x = 10 + 3 * i;
        so.tile_y = 10;
    }
    // Takes world tiles: the door's local (14, 18) plus 32 for chunk (1, 1).
    map_renderer_set_hovered_map_object(32 + 14, 32 + 18);
    std::vector<N_ISO_OBJECT> objs = make_objects(60, 1, 1);
    ALLEGRO_BITMAP *bb = al_get_backbuffer(al_get_current_display());
    al_set_target_bitmap(bb);
    // Works on a copy, so g_cam keeps the view the other pictures start from.
    N_ISO_CAMERA cam = g_cam;
    draw_at(&cam, 48.0f, 48.0f, 0.2f, objs.data(), static_cast<int>(objs.size()));
    save(dir, "world-3x3.png", bb);
    draw_at(&cam, 46.0f, 48.0f, 1.0f, objs.data(), static_cast<int>(objs.size()));
    save(dir, "world-closeup.png", bb);
    for (const N_ISO_OBJECT &o : objs)
        if (o.occluded_alpha > 0.0f) {
            draw_at(&cam, o.fx, o.fy, 1.5f, objs.data(), static_cast<int>(objs.size()));
            save(dir, "world-ghost.png", bb);
            break;
        }
    map_renderer_set_hovered_map_object(-1, -1);
    c->num_map_objects = 0;
    c->num_static_objects = 0;
}

void shot_debug_grid(const std::string &dir, const MapMeta &meta) {
    MapMeta bare = meta;
    // Blanks the asset names in a copy, so the renderer gets a tile set without pictures while
    // meta stays intact for the restore.
    for (int i = 0; i < bare.ground_tileset.count; i++) bare.ground_tileset.entries[i].asset[0] = '\0';
    map_renderer_set_meta(&bare);
    // Chunks are loaded again after each change of the tile set, here and after the restore below.
    bench::world_map_load_chunks(RADIUS);
    ALLEGRO_BITMAP *bb = al_get_backbuffer(al_get_current_display());
    cam_snap_begin_frame(g_cam.x, g_cam.y, g_cam.zoom);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    map_renderer_draw(&g_cam, 0, 0, SCREEN_W, SCREEN_H, nullptr, 0);
    save(dir, "debug-grid.png", bb);
    map_renderer_set_meta(&meta);
    bench::world_map_load_chunks(RADIUS);
}

// Adapts the renderer's height query to the callback signature that resolve_hovered_tile takes;
// the user pointer is not needed.
int shot_height(float tx, float ty, void *) { return map_renderer_get_height_at(tx, ty); }

/* The tile or wall face picked at every 24th pixel, outlined over the map. */
void shot_pick(const std::string &dir) {
    ALLEGRO_BITMAP *bb = al_get_backbuffer(al_get_current_display());
    N_ISO_CAMERA cam = g_cam;
    /* over the first raised tile of the sample chunks, so faces get picked */
    float wx = 48.0f, wy = 48.0f;
    // Walks the 3 x 3 chunks row by row: k = 5 is chunk (2, 1). If none has a raised tile, the
    // view stays at (48, 48).
    for (int k = 0; k < 9; k++) {
        const int s = cache_index(k % 3, k / 3);
        if (s < 0 || map_renderer_state()->cache[s].tall_tile_count < 1) continue;
        const int t = map_renderer_state()->cache[s].tall_tile_indices[0];
        // Looks 4 tiles past the raised tile on both axes, which puts it above the centre of the
        // picture.
        wx = static_cast<float>((k % 3) * CHUNK_SIZE + t % CHUNK_SIZE + 4);
        wy = static_cast<float>((k / 3) * CHUNK_SIZE + t / CHUNK_SIZE + 4);
        break;
    }
    draw_at(&cam, wx, wy, 1.0f, nullptr, 0);
    // Samples from pixel 12 in steps of 48: 27 columns by 15 rows, 405 picks in all.
    for (int y = 12; y < SCREEN_H; y += 48)
        for (int x = 12; x < SCREEN_W; x += 48) {
            const PickResult r = resolve_hovered_tile(static_cast<float>(x), static_cast<float>(y), cam.x, cam.y, cam.zoom,
                                                      33.0f, 16.5f, 66, 34, 16, 0, shot_height, nullptr, nullptr);
            // Without a valid tile the outline goes to the tile that owns the wall, drawn in red
            // instead of yellow.
            const int tx = r.valid ? r.tx : r.wall_owner_tx, ty = r.valid ? r.ty : r.wall_owner_ty;
            float cx = 0, cy = 0;
            iso_tile_to_screen(tx, ty, cam.x, cam.y, cam.zoom, 33.0f, 16.5f, &cx, &cy);
            // Raises the outline to the tile's top, 16.5 pixels per level, so height 2 moves it up
            // 33. Neither this nor the half sizes below include the zoom, so they hold only for
            // the zoom of 1 chosen above.
            cy -= static_cast<float>(r.valid ? r.height : map_renderer_get_height_at(static_cast<float>(tx), static_cast<float>(ty))) * 16.5f;
            const ALLEGRO_COLOR col = r.valid ? al_map_rgb(255, 255, 0) : al_map_rgb(255, 60, 60);
            const float hw = 33.0f, hh = 16.5f;
            al_draw_line(cx - hw, cy, cx, cy - hh, col, 1);
            al_draw_line(cx, cy - hh, cx + hw, cy, col, 1);
            al_draw_line(cx + hw, cy, cx, cy + hh, col, 1);
            al_draw_line(cx, cy + hh, cx - hw, cy, col, 1);
            // Marks the sampled pixel, so a person can check that it lies on the outlined tile or
            // its wall.
            al_draw_filled_circle(static_cast<float>(x), static_cast<float>(y), 2, col);
        }
    save(dir, "pick-overlay.png", bb);
}

void write_shots(const std::string &dir, const MapMeta &meta) {
    shot_world(dir);
    shot_pick(dir);
    MapTileSet *ts = map_tileset_state();
    if (ts->terrain_atlas) save(dir, "atlas-terrain.png", ts->terrain_atlas);
    // Goes last because it swaps the tile set; the atlas above is saved while the real one is
    // still in place.
    shot_debug_grid(dir, meta);
    std::printf("pictures written to %s\n", dir.c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::string shots;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = argv[i + 1];
            // Removes the option and its value by shifting the rest down by two, so the benchmark
            // library does not see an argument it does not know.
            for (int j = i; j + 2 < argc; j++) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    // Ties a relative path to the starting directory before the setup below, so a later change of
    // working directory cannot move the output.
    if (!shots.empty() && shots[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) shots = std::string(cwd) + "/" + shots;
    }
    set_log_level(LOG_ERR);
    // Lives until main returns, so the server outlasts the display opened on it.
    XvfbServer xvfb;
    // The order matters: the X server must be up before Allegro opens a display on it, and the
    // first failure stops the rest.
    if (!xvfb.ok() || !bench::world_map_enter_root() || !al_init() || !al_init_primitives_addon() || !al_init_image_addon()) {
        std::fprintf(stderr, "bench_map_draw: no Xvfb, sample world or Allegro\n");
        return 1;
    }
    // Allegro reads these flags when it creates a display, so they must be set first.
    al_set_new_display_flags(ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(SCREEN_W, SCREEN_H);
    if (!display) {
        std::fprintf(stderr, "bench_map_draw: no OpenGL display under Xvfb\n");
        return 1;
    }
    // Looked up only now because OpenGL functions need the context that comes with the display.
    g_gl_finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    bench::world_map_init();
    MapMeta meta{};
    if (!bench::world_map_enter(&meta, RADIUS) || !bench::world_map_load_chunks(RADIUS)) {
        std::fprintf(stderr, "bench_map_draw: the sample map did not load\n");
        return 1;
    }
    g_sprite = al_load_bitmap("assets/npcs/guard/guard_attack_s.png");
    if (!g_sprite) {
        // Falls back to a plain coloured box, so the benchmark also runs without the sprite file.
        g_sprite = al_create_bitmap(32, 48);
        al_set_target_bitmap(g_sprite);
        al_clear_to_color(al_map_rgb(200, 120, 60));
    } else if (al_get_bitmap_width(g_sprite) > 64) {
        /* one frame of the strip */
        ALLEGRO_BITMAP *frame = al_create_sub_bitmap(g_sprite, 0, 0, 64, std::min(64, al_get_bitmap_height(g_sprite)));
        g_sprite = frame;
    }
    // Undoes the change of target made for the fallback sprite, so the frames go to the display.
    al_set_target_backbuffer(display);
    /* the player's tile (16, 16) of chunk 0 at the screen's centre */
    g_cam = bench::world_map_camera(ZOOM, SCREEN_W, SCREEN_H);
    compute_visible_bounds(SCREEN_W, SCREEN_H, ZOOM);
    std::printf("visible: vis_u %d, vis_v %d, render radius %d\n", g_vis_u, g_vis_v, map_renderer_get_render_radius());

    for (int i = 0; i < 4; i++) {
        // Needs the chunks and g_cam set up above: make_objects reads the tall tiles and
        // plain_order the camera.
        g_objects[i] = make_objects(COUNTS[i]);
        g_plain[i] = plain_order(g_objects[i]);
        const std::string n = std::to_string(COUNTS[i]);
        // The trailing i reaches the benchmark function as which.
        benchmark::RegisterBenchmark(("frame/map_renderer_draw/" + n).c_str(), bench_draw, i)->MinTime(MIN_TIME);
        benchmark::RegisterBenchmark(("frame/plain_draws/" + n).c_str(), bench_plain, i)->MinTime(MIN_TIME);
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nWorld draw per frame, 7 x 7 sample chunks, R %d, %d x %d at zoom %.1f, glFinish per frame:\n",
                map_renderer_get_render_radius(), SCREEN_W, SCREEN_H, static_cast<double>(ZOOM));
    for (int i = 0; i < 4; i++) {
        const std::string n = std::to_string(COUNTS[i]);
        // Must repeat the registered names, since the reporter is searched by name.
        const std::string ours = "frame/map_renderer_draw/" + n, base = "frame/plain_draws/" + n;
        bench::print_ratio("N=" + n + " map_renderer_draw / plain draws", rep.seconds(ours), rep.seconds(base), bench::MS,
                           44);
        if (rep.seconds(ours) > 0)
            std::printf("    draw calls %.0f (plain %.0f); per frame: lightmap %.1f us, objsetup %.1f us, neighbor %.1f "
                        "us, animtile %.1f us, crosschunk %.1f us, iso engine %.1f us\n",
                        rep.counter(ours, "draw_calls"), rep.counter(base, "draws"), rep.counter(ours, "lightmap_us"),
                        rep.counter(ours, "objsetup_us"), rep.counter(ours, "neighbor_us"),
                        rep.counter(ours, "animtile_us"), rep.counter(ours, "crosschunk_us"),
                        rep.counter(ours, "iso_us"));
    }
    std::printf("\nmap_renderer_set_meta for the sample map (release, tile set, transitions, atlas): %.2f ms\n",
                time_set_meta(meta, 5) * 1e3);
    // The timed calls above replaced the tile set, so the chunks are loaded again before any
    // pictures are taken.
    bench::world_map_load_chunks(RADIUS);
    if (!shots.empty()) write_shots(shots, meta);
    std::fflush(stdout);

    // The map goes before the display, because video bitmaps depend on the display's context.
    bench::world_map_shutdown();
    al_destroy_display(display);
    al_uninstall_system();
    return 0;
}
