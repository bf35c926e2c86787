/* The world draw of a frame (map_draw.h): animated tiles in, each visible
 * chunk with its light, objects and edges through the iso engine, the
 * cross-chunk ghosts, animated tiles out; the phase times for capture mode.
 * The per-chunk scratch is static: a frame allocates nothing of its own. */
#include "render/map_draw.h"

#include <allegro5/allegro.h>

#include <climits>
#include <cstdlib>

#include "lighting.h"
#include "capture/profile.h"
#include "render/cam_snap.h"
#include "render/map_draw_internal.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/world_buffer.h"

namespace {

int g_show_landmarks = 0;
// INT_MIN stands for no hovered tile, as -1 can be a real world tile coordinate.
int g_hover_x = INT_MIN, g_hover_y = INT_MIN;
double (*g_clock)(void) = nullptr;
// Negative until a frame has been drawn on the current clock; the next step is then 0.
double g_last_t = -1.0;
MapDrawSeam g_seam{};

/* One chunk's scratch, reused for every chunk. */
N_ISO_OBJECT g_list[MAP_DRAW_MAX_OBJECTS];
// The draw entries in g_list point into this pool, so its records must stay in place until the
// chunk has been drawn.
StaticObjDrawData g_pool[MAP_DRAW_MAX_POOL];
float g_light[CHUNK_TILES * 3];
MapEdgeRows g_edges;
// Row pointers into the tile set's transition pictures, filled again for each chunk that uses
// them.
ALLEGRO_BITMAP **g_transition_rows[MAP_TILE_KINDS];

double now_s() { return g_clock ? g_clock() : al_get_time(); }

/* Adds the time since *t0 to a phase counter while capturing, and moves t0. */
void phase(double *counter, double *t0) {
    // Outside capture the counters and t0 stay untouched and the clock is not read.
    if (!g_profile.enabled) return;
    const double t = map_draw_now_us();
    *counter += t - *t0;
    *t0 = t;
}

// Sets up light, objects and edges on the chunk's engine map, draws it, then detaches the scratch.
// The map must have been checked for null by the caller.
void draw_chunk(Chunk *c, const N_ISO_CAMERA *cam, int screen_w, int screen_h, const N_ISO_OBJECT *objects,
                int count, double dt_ms) {
    ISO_MAP *iso = c->iso;
    const int cx = c->cx, cy = c->cy;
    double t0 = g_profile.enabled ? map_draw_now_us() : 0.0;
    MapObjectListCtx ctx{};
    lighting_get_ambient(&ctx.ambient[0], &ctx.ambient[1], &ctx.ambient[2]);
    iso->ambient_r = ctx.ambient[0];
    iso->ambient_g = ctx.ambient[1];
    iso->ambient_b = ctx.ambient[2];

    map_lightmap_fill(cx, cy, g_light);
    iso->dynamic_light_map = g_light;
    phase(&g_phase_mr_lightmap_us, &t0);

    int n = 0, used = 0;
    ctx.show_landmarks = g_show_landmarks;
    ctx.hover_x = g_hover_x;
    ctx.hover_y = g_hover_y;
    ctx.dt_ms = dt_ms;
    // The caller's objects go in first, so when the list fills up it is the chunk's own objects
    // that are left out. They use no pool records.
    map_objects_add_caller(cx, cy, objects, count, g_list, &n, MAP_DRAW_MAX_OBJECTS);
    map_objects_add_chunk(c, &ctx, g_list, &n, MAP_DRAW_MAX_OBJECTS, g_pool, &used, MAP_DRAW_MAX_POOL);
    phase(&g_phase_mr_objsetup_us, &t0);

    map_edges_install(iso, cx, cy, &g_edges);
    phase(&g_phase_mr_neighbor_us, &t0);

    MapTileSet *ts = map_tileset_state();
    // The grid replaces the pictures when none are loaded or the first ground picture is absent.
    const int grid = !ts->ground_bitmaps_loaded || !ts->ground_bitmaps[0];
    // Called once everything is installed and before either way of drawing, so the hook sees the
    // final list and map, in grid mode too.
    if (g_seam.chunk) g_seam.chunk(cx, cy, iso, g_list, n, grid, g_seam.ud);
    const float hw = iso->proj.half_w, hh = iso->proj.half_h, zoom = cam->zoom;
    if (grid) {
        map_debug_grid_draw(c, cam, hw, hh, screen_w, screen_h);
    } else {
        ALLEGRO_BITMAP ***rows = nullptr;
        int masks = 0;
        // Without generated transitions, rows stays null and masks 0.
        if (ts->transitions_generated) {
            for (int t = 0; t < MAP_TILE_KINDS; t++) g_transition_rows[t] = ts->transition_tiles[t];
            rows = g_transition_rows;
            masks = MAP_TRANSITION_MASKS;
        }
        // Shifts the map, drawn in local tiles, to its place in the world: chunk (1,0) lies
        // CHUNK_SIZE * hw * zoom right of chunk (0,0) and CHUNK_SIZE * hh * zoom below it.
        const float cam_px = static_cast<float>((cx - cy) * CHUNK_SIZE) * hw * zoom + g_cam_snap_x;
        const float cam_py = static_cast<float>((cx + cy) * CHUNK_SIZE) * hh * zoom + g_cam_snap_y;
        iso_map_draw(iso, ts->ground_bitmaps, rows, masks, ts->overlay_bitmaps_loaded ? ts->overlay_bitmaps : nullptr,
                     ts->overlay_bitmaps_loaded ? ts->overlay_count : 0, cam_px, cam_py, zoom, screen_w, screen_h, 1,
                     n > 0 ? g_list : nullptr, n);
        // Counts one per chunk, however many pictures the engine draws.
        g_frame_draw_calls++;
    }
    /* The rows and light map are this step's scratch: the next chunk
     * overwrites them, so nothing may read them through this map later. */
    map_edges_clear(iso);
    iso->dynamic_light_map = nullptr;
}

} // namespace

void map_renderer_set_show_landmarks(int show) { g_show_landmarks = show ? 1 : 0; }
int map_renderer_get_show_landmarks(void) { return g_show_landmarks; }

void map_renderer_set_hovered_map_object(int tile_x, int tile_y) {
    // Only the pair (-1,-1) means none; (-1,5) is kept as a tile. Storing the pair unchanged would
    // highlight an object standing on tile (-1,-1).
    const bool none = tile_x == -1 && tile_y == -1;
    g_hover_x = none ? INT_MIN : tile_x;
    g_hover_y = none ? INT_MIN : tile_y;
}

// Forgets the last time as well, since readings of two clocks cannot be subtracted. Null returns
// to Allegro's clock.
void map_draw_set_clock(double (*now)(void)) {
    g_clock = now;
    g_last_t = -1.0;
}

// The struct is copied; null removes the hooks.
void map_draw_set_seam(const MapDrawSeam *seam) { g_seam = seam ? *seam : MapDrawSeam{}; }

void map_renderer_draw(const N_ISO_CAMERA *cam, int cur_cx, int cur_cy, int screen_w, int screen_h,
                       N_ISO_OBJECT *objects, int count) {
    // Leaves the last time alone, so the first frame drawn afterwards steps animations over the
    // whole pause.
    if (!cam || !map_renderer_state()->meta_set) return;
    if (!objects || count < 0) count = 0;
    const double t = now_s();
    // Milliseconds since the last frame: 10.000 s to 10.016 s gives 16. The first frame and a
    // clock that ran backwards give 0, so animations never step back.
    const double dt_ms = g_last_t < 0.0 || t < g_last_t ? 0.0 : (t - g_last_t) * 1000.0;
    g_last_t = t;

    double t0 = g_profile.enabled ? map_draw_now_us() : 0.0;
    map_tileset_anim_begin(t);
    phase(&g_phase_mr_animtile_us, &t0);

    // Sets g_vis_u and g_vis_v for this zoom, so it must run before the loop that tests them.
    compute_visible_bounds(screen_w, screen_h, cam->zoom);
    const int r = map_renderer_get_render_radius();
    // Ascending order draws a chunk before its neighbours at +1 on either axis, which lie in front
    // of it.
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            // dx - dy is the chunk's sideways offset on screen and dx + dy its vertical one, so
            // the test follows the screen rather than the tile axes.
            if (std::abs(dx - dy) > g_vis_u || std::abs(dx + dy) > g_vis_v) continue;
            Chunk *c = map_renderer_get_chunk(cur_cx + dx, cur_cy + dy);
            if (!c || !c->iso) continue;
            draw_chunk(c, cam, screen_w, screen_h, objects, count, dt_ms);
        }

    // Restarted here, because draw_chunk has already charged its time to its own counters.
    t0 = g_profile.enabled ? map_draw_now_us() : 0.0;
    // Needs the chunks already on screen, as it works across their borders.
    map_occlusion_pass(cam, cur_cx, cur_cy, r, objects, count, &g_seam);
    phase(&g_phase_mr_crosschunk_us, &t0);

    // Pairs with map_tileset_anim_begin; a return added between them would skip it. Its time joins
    // the same counter.
    map_tileset_anim_end();
    phase(&g_phase_mr_animtile_us, &t0);
}
