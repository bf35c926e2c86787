/* Screen, world pixel and tile conversions of the view, and the hover picker
 * over heights and segments. The camera step (world = screen / zoom -
 * camera) and the tile-picture diamond test are the iso engine's own. */
#include "render/iso_pick.h"

#include <algorithm>
#include <cmath>

#include "render/map_renderer.h"
#include "vaskoro/n_iso_engine.h"
#include "vaskoro/n_log.h"

namespace {

/* Half tile size of the view before any map names its projection. */
constexpr float kDefaultHalfW = 33.0f;
// Half of 33, so the fallback tile keeps a 2:1 diamond.
constexpr float kDefaultHalfH = 16.5f;

// Guards the divisions by zoom and tile size. The finite tests are needed beside the comparisons:
// a NaN zoom passes != 0, and an infinite half size passes > 0. A negative zoom is accepted.
bool usable(float zoom, float hw, float hh) {
    return zoom != 0.0f && hw > 0.0f && hh > 0.0f && std::isfinite(zoom) && std::isfinite(hw) &&
           std::isfinite(hh);
}

/* World pixel under a screen point through the engine's camera. */
void screen_to_world(float sx, float sy, float cam_x, float cam_y, float zoom, float *wx, float *wy) {
    N_ISO_CAMERA cam{};
    cam.x = cam_x;
    cam.y = cam_y;
    cam.zoom = zoom;
    n_iso_camera_screen_to_world(&cam, sx, sy, wx, wy);
}

/* Fractional tile of a world pixel on flat ground. */
void world_to_tile_f(float wx, float wy, float hw, float hh, float *fx, float *fy) {
    // Inverse of the projection in iso_tile_to_screen_f, shifted by half a tile so that floor
    // gives the tile. With hw 33 and hh 16.5, tile (3,1) is centred on world (132, 82.5): a = 2, b
    // = 2.5, giving (3.5, 1.5).
    const float a = wx / (2.0f * hw), b = wy / (2.0f * hh);
    *fx = a + b - 1.0f;
    *fy = b - a + 1.0f;
}

// Without a height callback the ground counts as flat at 0.
int height_at(pick_height_fn height, void *ctx, int tx, int ty) {
    return height ? height(static_cast<float>(tx), static_cast<float>(ty), ctx) : 0;
}

/* Side face `face` (1 right, 2 left) of a column on (x, y) whose top is at
 * height top, hanging f height units; a face below one unit is not there. */
bool point_on_face(float wx, float wy, int x, int y, int top, int f, int face, float hw, float hh) {
    if (f < 1) return false;
    // West, south and east corners of the raised top; the north corner touches neither visible
    // face. One height unit is hh pixels: tile (0,0) with top 2, hw 33 and hh 16.5 has its west
    // corner at (33, -16.5), south at (66, 0) and east at (99, -16.5).
    const float w_x = static_cast<float>(x - y) * hw + hw, s_x = w_x + hw, e_x = w_x + 2.0f * hw;
    const float ew_y = static_cast<float>(x + y) * hh - static_cast<float>(top) * hh + hh;
    const float s_y = ew_y + hh, drop = static_cast<float>(f) * hh;
    const IsoPoint p{wx, wy};
    // Face 1 hangs from the edge between the east and south corners, face 2 from the edge between
    // south and west.
    if (face == 1)
        return point_in_quad(p, {e_x, ew_y}, {s_x, s_y}, {s_x, s_y + drop}, {e_x, ew_y + drop}) != 0;
    return point_in_quad(p, {s_x, s_y}, {w_x, ew_y}, {w_x, ew_y + drop}, {s_x, s_y + drop}) != 0;
}

/* Face 1 then face 2; the face hit, or 0. */
int test_faces(float wx, float wy, int x, int y, int top, int f1, int f2, float hw, float hh) {
    // Edges count as inside, so a point on the vertical edge the faces share goes to face 1.
    if (point_on_face(wx, wy, x, y, top, f1, 1, hw, hh)) return 1;
    if (point_on_face(wx, wy, x, y, top, f2, 2, hw, hh)) return 2;
    return 0;
}

/* The first positive drop of a plain tile's face, or 0. */
int first_positive(int a, int b, int c) {
    if (a > 0) return a;
    if (b > 0) return b;
    return c > 0 ? c : 0;
}

// The best hit so far, ranked by tx + ty: a larger sum lies lower on the screen, in front of
// smaller ones. Ties keep the earlier offer, so the scan order of the callers decides them.
struct Candidate {
    bool found = false;
    int tx = 0, ty = 0, face = 0, segment = 0, level = 0;
    int depth() const { return tx + ty; }
    /* Equal depths keep the candidate found first. */
    void offer(int x, int y, int f, int seg, int lvl) {
        if (found && x + y <= depth()) return;
        found = true;
        tx = x;
        ty = y;
        face = f;
        segment = seg;
        level = lvl;
    }
};

/* Level L's tile match: its segment index, or -1. */
int top_match(int tx, int ty, int level, pick_height_fn height, void *ctx, pick_segments_fn segments) {
    PickSegmentInfo info{};
    // Segments take precedence over the height. A tile that has them but no top at this level is a
    // miss, even if its height would match.
    if (segments && segments(static_cast<float>(tx), static_cast<float>(ty), ctx, &info) && info.count >= 1) {
        const int n = std::min(info.count, 2);
        for (int i = 0; i < n; i++)
            if (info.top[i] == level) return i;
        return -1;
    }
    return height_at(height, ctx, tx, ty) == level ? 0 : -1;
}

} // namespace

void iso_screen_to_tile_f(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh,
                          float *fx, float *fy) {
    // On a null output or unusable view nothing is written, so the caller's values stay as they
    // were.
    if (!fx || !fy || !usable(zoom, hw, hh)) return;
    float wx = 0.0f, wy = 0.0f;
    screen_to_world(sx, sy, cam_x, cam_y, zoom, &wx, &wy);
    world_to_tile_f(wx, wy, hw, hh, fx, fy);
}

void iso_screen_to_tile(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh, int *tx,
                        int *ty) {
    if (!tx || !ty || !usable(zoom, hw, hh)) return;
    float fx = 0.0f, fy = 0.0f;
    // The same guards have passed here, so fx and fy are written. Floor is needed below zero: -0.3
    // belongs to tile -1, where a plain cast would give 0.
    iso_screen_to_tile_f(sx, sy, cam_x, cam_y, zoom, hw, hh, &fx, &fy);
    *tx = static_cast<int>(std::floor(fx));
    *ty = static_cast<int>(std::floor(fy));
}

void iso_tile_to_screen_f(float fx, float fy, float cam_x, float cam_y, float zoom, float hw, float hh,
                          float *sx, float *sy) {
    if (!sx || !sy) return;
    N_ISO_CAMERA cam{};
    cam.x = cam_x;
    cam.y = cam_y;
    cam.zoom = zoom;
    // A whole (fx, fy) lands on the centre of that tile, not its top corner: (0,0) with hw 33 and
    // hh 16.5 is world (66, 16.5).
    n_iso_camera_world_to_screen(&cam, (fx - fy) * hw + 2.0f * hw, (fx + fy) * hh + hh, sx, sy);
}

void iso_tile_to_screen(int tx, int ty, float cam_x, float cam_y, float zoom, float hw, float hh, float *sx,
                        float *sy) {
    iso_tile_to_screen_f(static_cast<float>(tx), static_cast<float>(ty), cam_x, cam_y, zoom, hw, hh, sx, sy);
}

void iso_world_overlay_to_screen(float wx, float wy, float wz, float hw, float hh, float zoom, float cam_px,
                                 float cam_py, float *sx, float *sy) {
    // Here whole coordinates mean the tile's top corner, so the centre of tile (0,0) is (0.5,
    // 0.5). The camera offset is in screen pixels, added after zoom, unlike cam_x and cam_y above.
    // Each unit of wz lifts the point by hh.
    if (sx) *sx = (2.0f * hw + (wx - wy) * hw) * zoom + cam_px;
    if (sy) *sy = ((wx + wy) * hh - hh * wz) * zoom + cam_py;
}

int map_renderer_get_projection(float *hw, float *hh) {
    const MapRendererState *st = map_renderer_state();
    // The outputs stay untouched when no projection is set; map_renderer_world_to_iso relies on
    // this to keep its defaults.
    if (!st->proj_set) return 0;
    if (hw) *hw = st->half_w;
    if (hh) *hh = st->half_h;
    return 1;
}

void map_renderer_world_to_iso(float wx, float wy, float wz, float *iso_x, float *iso_y) {
    float hw = kDefaultHalfW, hh = kDefaultHalfH;
    map_renderer_get_projection(&hw, &hh);
    if (iso_x) *iso_x = (wx - wy) * hw + 2.0f * hw;
    if (iso_y) *iso_y = (wx + wy) * hh - hh * wz;
}

int point_in_quad(IsoPoint p, IsoPoint a, IsoPoint b, IsoPoint c, IsoPoint d) {
    const IsoPoint v[4] = {a, b, c, d};
    bool all_ge = true, all_le = true;
    for (int i = 0; i < 4; i++) {
        const IsoPoint &s = v[i], &e = v[(i + 1) % 4];
        // The sign tells the side of the edge the point is on, so the corners must go round a
        // convex quad in order. In the square (0,0), (2,0), (2,2), (0,2), point (1,1) gives 2 on
        // each edge; (3,1) gives 2 on the first and -2 on the second, so it is outside.
        const float cross = (e.x - s.x) * (p.y - s.y) - (e.y - s.y) * (p.x - s.x);
        all_ge = all_ge && cross >= 0.0f;
        all_le = all_le && cross <= 0.0f;
    }
    /* Either winding; a point on an edge (cross 0) counts as inside. */
    return (all_ge || all_le) ? 1 : 0;
}

int test_segment_walls(float wx, float wy, int tmx, int tmy, int bottom, int top, float hw, float hh,
                       pick_height_fn height, void *ctx, int *face) {
    int f1 = 0, f2 = 0, hit = 0;
    // A segment that starts above ground shows its full thickness on both faces, whatever stands
    // beside it. One that starts at the ground is hidden by its neighbours up to their height.
    if (bottom > 0) {
        f1 = f2 = top - bottom;
        hit = test_faces(wx, wy, tmx, tmy, top, f1, f2, hw, hh);
    } else {
        const int h_e = height_at(height, ctx, tmx + 1, tmy), h_s = height_at(height, ctx, tmx, tmy + 1);
        const int h_se = height_at(height, ctx, tmx + 1, tmy + 1);
        // The face reaches down to the lower of the neighbour across it and the diagonal one: top
        // 3 with h_e 2 and h_se 0 gives a face of 3 units.
        f1 = top - std::min(h_e, h_se);
        if (f1 < 1) f1 = top - h_e;
        f2 = top - std::min(h_s, h_se);
        if (f2 < 1) f2 = top - h_s;
        const int d_se = top - h_se;
        hit = test_faces(wx, wy, tmx, tmy, top, f1 >= 1 ? f1 : d_se, f2 >= 1 ? f2 : d_se, hw, hh);
    }
    // On a miss the caller's face value is left alone.
    if (hit && face) *face = hit;
    return hit ? 1 : 0;
}

// Gathers wall and gap hits around the flat tile under the cursor, then raised tops level by
// level, and settles between them by depth at the end. tile_w_px and tile_h_px are the tile
// picture's size for the diamond test, separate from the projection's hw and hh.
PickResult resolve_hovered_tile(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh,
                                int tile_w_px, int tile_h_px, int max_height, int mode, pick_height_fn height,
                                void *ctx, pick_segments_fn segments) {
    PickResult res{};
    if (!usable(zoom, hw, hh)) {
        n_log(LOG_DEBUG, "resolve_hovered_tile: unusable zoom %f or tile %fx%f", static_cast<double>(zoom),
              static_cast<double>(hw), static_cast<double>(hh));
        return res;
    }
    const float tw = 2.0f * hw, th = 2.0f * hh;
    float wx = 0.0f, wy = 0.0f, bfx = 0.0f, bfy = 0.0f;
    screen_to_world(sx, sy, cam_x, cam_y, zoom, &wx, &wy);
    world_to_tile_f(wx, wy, hw, hh, &bfx, &bfy);
    const int bx = static_cast<int>(std::floor(bfx)), by = static_cast<int>(std::floor(bfy));

    // Flat picking: the base tile is returned whatever its height, and occluded reports whether it
    // or one of the three tiles in front of it is raised. Segments are not consulted.
    if (mode == 1) {
        res.valid = 1;
        res.tx = bx;
        res.ty = by;
        res.occluded = (height_at(height, ctx, bx, by) > 0 || height_at(height, ctx, bx + 1, by) > 0 ||
                        height_at(height, ctx, bx, by + 1) > 0 || height_at(height, ctx, bx + 1, by + 1) > 0)
                           ? 1
                           : 0;
        return res;
    }
    // Bounds the scans below, whose cost grows with the square of this value. At 0 or less no
    // raised level is tried, but walls within two tiles still are.
    max_height = std::clamp(max_height, 0, 1024);

    /* Side faces in front of or around the base tile. */
    Candidate wall, gap, top;
    // A height unit moves a point by hh, half a tile on both axes, so a column 4 units high can
    // cover a point about 2 tiles behind it. The window of 6 then leaves ample margin.
    const int r = max_height + 2;
    // Running downwards makes the larger ty win among candidates of equal depth.
    for (int ty = by + r; ty >= by - r; ty--) {
        for (int tx = bx + r; tx >= bx - r; tx--) {
            PickSegmentInfo info{};
            if (segments && segments(static_cast<float>(tx), static_cast<float>(ty), ctx, &info) &&
                info.count >= 1) {
                const int n = std::min(info.count, 2);
                bool hit = false;
                // The higher index is tried first, and one hit ends the search for this tile.
                for (int i = n - 1; i >= 0 && !hit; i--) {
                    int face = 0;
                    if (test_segment_walls(wx, wy, tx, ty, info.bottom[i], info.top[i], hw, hh, height, ctx,
                                           &face)) {
                        wall.offer(tx, ty, face, i, 0);
                        hit = true;
                    }
                }
                // Neither segment was hit, but the column from the ground to its highest top is:
                // the point shows through the opening between them. It is kept apart from walls
                // because it ranks below them and below tops.
                if (!hit && n > 1) {
                    int face = 0;
                    const int col_top = std::max(0, std::max(info.top[0], info.top[1]));
                    if (test_segment_walls(wx, wy, tx, ty, 0, col_top, hw, hh, height, ctx, &face))
                        gap.offer(tx, ty, 0, -1, 0);
                }
                // The segments have described this tile in full; its plain height must not add a
                // second set of walls.
                continue;
            }
            const int h = height_at(height, ctx, tx, ty);
            if (h < 1) continue;
            const int h_e = height_at(height, ctx, tx + 1, ty), h_s = height_at(height, ctx, tx, ty + 1);
            const int h_se = height_at(height, ctx, tx + 1, ty + 1);
            // With h 3, h_e 2 and h_se 0 the first argument is 3, so the face hangs 3 units.
            const int f1 = first_positive(h - std::min(h_e, h_se), h - h_e, h - h_se);
            const int f2 = first_positive(h - std::min(h_s, h_se), h - h_s, h - h_se);
            const int face = test_faces(wx, wy, tx, ty, h, f1, f2, hw, hh);
            if (face) wall.offer(tx, ty, face, 0, 0);
        }
    }

    /* Raised tops, highest level first. */
    for (int level = max_height; level >= 1; level--) {
        // Undoes the lift of a top at this level, so the flat ground formula finds its tile: level
        // 2 adds 2 * hh, one whole tile on both axes.
        const float ly = wy + static_cast<float>(level) * hh;
        const int ftx = static_cast<int>(std::floor(wx / tw + ly / th - 1.0f));
        const int fty = static_cast<int>(std::floor(ly / th - wx / tw + 1.0f));
        // The floor is only a first guess. The picture's pixel diamond decides, so the tiles one
        // step back on either axis are tried too.
        for (int ty = fty; ty >= fty - 1; ty--) {
            for (int tx = ftx; tx >= ftx - 1; tx--) {
                const int seg = top_match(tx, ty, level, height, ctx, segments);
                if (seg < 0) continue;
                // Top left corner of the tile picture's box at this level, in world pixels.
                const float ox = static_cast<float>(tx - ty) * hw + hw;
                const float oy = static_cast<float>(tx + ty) * hh - static_cast<float>(level) * hh;
                // Scales from projected size to picture pixels: 33 of 66 across a picture 128 wide
                // is column 64. Flooring before the range test turns -0.2 into -1, which is
                // refused, where a cast would make it column 0.
                const float fpx = std::floor((wx - ox) / tw * static_cast<float>(tile_w_px));
                const float fpy = std::floor((wy - oy) / th * static_cast<float>(tile_h_px));
                if (fpx < 0.0f || fpy < 0.0f || fpx >= static_cast<float>(tile_w_px) ||
                    fpy >= static_cast<float>(tile_h_px))
                    continue;
                if (iso_is_in_diamond(static_cast<int>(fpx), static_cast<int>(fpy), tile_w_px, tile_h_px))
                    top.offer(tx, ty, 0, seg, level);
            }
        }
    }

    // A top must be strictly in front to beat a wall; at equal depth, as for the top and side of
    // one column, the wall wins.
    if (top.found && (!wall.found || top.depth() > wall.depth())) {
        res.valid = 1;
        res.tx = top.tx;
        res.ty = top.ty;
        res.height = top.level;
        res.segment_index = top.segment;
    } else if (wall.found) {
        // The tile goes into the owner fields, and valid is not set: a caller must check hit_wall
        // as well.
        res.hit_wall = 1;
        res.wall_face = wall.face;
        res.wall_owner_tx = wall.tx;
        res.wall_owner_ty = wall.ty;
        res.segment_index = wall.segment;
    } else if (gap.found) {
        // Segment -1 tells a gap from a hit on a real segment.
        res.valid = 1;
        res.tx = gap.tx;
        res.ty = gap.ty;
        res.segment_index = -1;
    } else {
        // Nothing raised covers the point, so the flat base tile is the answer, with its own
        // height.
        res.valid = 1;
        res.tx = bx;
        res.ty = by;
        res.height = height_at(height, ctx, bx, by);
    }
    return res;
}

// Adapts the renderer's height lookup to the picker's callback; ctx is unused.
int pick_height_wrapper(float tx, float ty, void *ctx) {
    (void)ctx;
    return map_renderer_get_height_at(tx, ty);
}

int pick_segments_wrapper(float tx, float ty, void *ctx, PickSegmentInfo *out) {
    (void)ctx;
    TileSegments segs{};
    // Returning 0 makes the picker fall back to the tile's plain height. out is not written in
    // that case.
    if (!out || !map_renderer_get_segments_at(tx, ty, &segs) || segs.count < 1) return 0;
    // Capped at two, the number of segments the picker looks at.
    out->count = std::min(segs.count, 2);
    for (int i = 0; i < out->count; i++) {
        out->bottom[i] = segs.segs[i].bottom;
        out->top[i] = segs.segs[i].top;
    }
    return 1;
}
