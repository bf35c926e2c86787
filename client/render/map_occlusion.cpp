/* Cross-chunk ghosts: the engine ghosts an object hidden by its own chunk's
 * tiles, but a chunk drawn later (further down the screen) covers objects of
 * earlier chunks without knowing them. This pass finds, for each caller
 * object that wants a ghost, the highest tall tile or wall in front of it in
 * the nearby chunks, and draws it again there, translucent and clipped to
 * start at that top. Only the tall-tile and wall lists the cache keeps are
 * read, never all tiles. */
#include <algorithm>
#include <cmath>

#include "render/cam_snap.h"
#include "render/map_draw_internal.h"
#include "render/map_renderer.h"

namespace {

constexpr float kNoOccluder = 1e9f;

struct Proj {
    float hw, hh, lift, zoom, cam_x, cam_y;
};

/* The object's screen box and the tile it stands on. */
struct Target {
    float left, right, top, bottom;
    float fz;
    int owx, owy;
};

/* Lowers *best to the top of tile (wx, wy) of slot s when it stands h high
 * above the object, lies in front of it and its box overlaps the object's. */
void consider(const Proj &p, const Target &t, int tcx, int tcy, int lx, int ly, float h, float *best) {
    if (!(h > t.fz)) return;
    const int wx = tcx * CHUNK_SIZE + lx, wy = tcy * CHUNK_SIZE + ly;
    if (!(wx + wy > t.owx + t.owy || (wx + wy == t.owx + t.owy && wy > t.owy))) return;
    const float left = (static_cast<float>(lx - ly) * p.hw + p.hw + static_cast<float>((tcx - tcy) * CHUNK_SIZE) * p.hw) *
                           p.zoom + p.cam_x;
    const float top = (static_cast<float>(lx + ly) * p.hh - h * p.lift + static_cast<float>((tcx + tcy) * CHUNK_SIZE) * p.hh) *
                          p.zoom + p.cam_y;
    const float w = 2.0f * p.hw * p.zoom, hgt = 2.0f * p.hh * p.zoom + h * p.zoom * p.lift;
    if (left <= t.right && t.left <= left + w && top <= t.bottom && t.top <= top + hgt) *best = std::min(*best, top);
}

/* Whether any tile of chunk (tcx, tcy) up to height max_h can lie in front
 * of the object and overlap its box; a cheap bound that skips most chunks
 * and never skips one the tile test would accept. */
bool chunk_may_hide(const Proj &p, const Target &t, int tcx, int tcy, float max_h) {
    const int base = (tcx + tcy) * CHUNK_SIZE;
    if (base + 2 * (CHUNK_SIZE - 1) < t.owx + t.owy) return false;
    const float dx = static_cast<float>((tcx - tcy) * CHUNK_SIZE);
    const float left = ((dx - (CHUNK_SIZE - 1)) * p.hw + p.hw) * p.zoom + p.cam_x;
    const float right = ((dx + (CHUNK_SIZE - 1)) * p.hw + 3.0f * p.hw) * p.zoom + p.cam_x;
    const float top = (static_cast<float>(base) * p.hh - max_h * p.lift) * p.zoom + p.cam_y;
    const float bottom = (static_cast<float>(base + 2 * (CHUNK_SIZE - 1)) * p.hh + 2.0f * p.hh) * p.zoom + p.cam_y;
    return left <= t.right && t.left <= right && top <= t.bottom && t.top <= bottom;
}

} // namespace

void map_occlusion_pass(const N_ISO_CAMERA *cam, int cur_cx, int cur_cy, int r, N_ISO_OBJECT *objects, int count,
                        const MapDrawSeam *seam) {
    if (!objects || count <= 0) return;
    const ISO_MAP *any = nullptr;
    for (int cy = cur_cy - r; cy <= cur_cy + r && !any; cy++)
        for (int cx = cur_cx - r; cx <= cur_cx + r && !any; cx++) {
            const Chunk *c = map_renderer_get_chunk(cx, cy);
            if (c && c->iso) any = c->iso;
        }
    if (!any) return;
    /* The chunks were drawn at the whole-pixel camera: the ghost must land
     * exactly on the object's first drawing, so it uses the same offset. */
    const Proj p{any->proj.half_w, any->proj.half_h, any->proj.tile_lift, cam->zoom, g_cam_snap_x, g_cam_snap_y};
    for (int i = 0; i < count; i++) {
        N_ISO_OBJECT &o = objects[i];
        if (!o.draw || !(o.occluded_alpha > 0.0f)) continue;
        const int ocx = static_cast<int>(std::floor(o.fx / CHUNK_SIZE)), ocy = static_cast<int>(std::floor(o.fy / CHUNK_SIZE));
        const float lfx = o.fx - static_cast<float>(ocx * CHUNK_SIZE), lfy = o.fy - static_cast<float>(ocy * CHUNK_SIZE);
        const float sx = ((lfx - lfy) * p.hw + 2.0f * p.hw + static_cast<float>((ocx - ocy) * CHUNK_SIZE) * p.hw) * p.zoom +
                         p.cam_x;
        const float sy = ((lfx + lfy) * p.hh - o.fz * p.lift + static_cast<float>((ocx + ocy) * CHUNK_SIZE) * p.hh) *
                             p.zoom + p.cam_y;
        Target t{sx - o.sprite_half_w * p.zoom, sx + o.sprite_half_w * p.zoom, sy - o.sprite_h * p.zoom * p.lift, sy,
                 o.fz, static_cast<int>(std::floor(o.fx)), static_cast<int>(std::floor(o.fy))};
        float best = kNoOccluder;
        for (int tcy = ocy - r; tcy <= ocy + r; tcy++)
            for (int tcx = ocx - r; tcx <= ocx + r; tcx++) {
                const int s = cache_index(tcx, tcy);
                if (s < 0) continue;
                const CacheSlot &slot = map_renderer_state()->cache[s];
                if (!slot.chunk) continue;
                const float reach = static_cast<float>(slot.max_height_actual) + MAP_WALL_OCCLUDE_HEIGHT;
                if (!chunk_may_hide(p, t, tcx, tcy, reach)) continue;
                const int *hm = slot.chunk->heightmap;
                if ((tcx != ocx || tcy != ocy) && static_cast<float>(slot.max_height_actual) > o.fz)
                    for (int k = 0; k < slot.tall_tile_count; k++) {
                        const int ti = slot.tall_tile_indices[k];
                        consider(p, t, tcx, tcy, ti % CHUNK_SIZE, ti / CHUNK_SIZE, static_cast<float>(hm[ti]), &best);
                    }
                for (int k = 0; k < slot.wall_tile_count; k++) {
                    const int ti = slot.wall_tile_indices[k];
                    consider(p, t, tcx, tcy, ti % CHUNK_SIZE, ti / CHUNK_SIZE,
                             static_cast<float>(hm[ti]) + MAP_WALL_OCCLUDE_HEIGHT, &best);
                }
            }
        if (best >= kNoOccluder) continue;
        o.is_occluded = 1;
        o.occlude_clip_y = best;
        int x, y, w, h;
        al_get_clipping_rectangle(&x, &y, &w, &h);
        const int yc = std::max(static_cast<int>(std::floor(best)), y);
        al_set_clipping_rectangle(x, yc, w, std::max(0, y + h - yc));
        if (seam && seam->ghost) seam->ghost(&o, sx, sy, o.occluded_alpha, x, yc, w, std::max(0, y + h - yc), seam->ud);
        o.draw(sx, sy, p.zoom, o.occluded_alpha, o.user_data);
        al_set_clipping_rectangle(x, y, w, h);
    }
}
