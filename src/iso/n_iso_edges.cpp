/* Iso engine: which top edges of a raised cell or floating segment border a
 * different height (and so get an outline), whether its underside shows, and
 * how tall its two front wall faces are. The drawing turns these into lines
 * and faces. */
#include <algorithm>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_engine.h"

namespace {

bool in_map(const ISO_MAP *map, int mx, int my) {
    return mx >= 0 && mx < map->width && my >= 0 && my < map->height;
}

/* The installed edge-row entry for a cell one step outside the map; false
 * when that row is not installed (or the cell is no direct neighbour). */
bool edge_row_height(const ISO_MAP *map, int mx, int my, int *out) {
    const int *row = NULL;
    int i = 0;
    if (my >= 0 && my < map->height && (mx == -1 || mx == map->width)) {
        row = mx == -1 ? map->neighbor_heights_west : map->neighbor_heights_east;
        i = my;
    } else if (mx >= 0 && mx < map->width && (my == -1 || my == map->height)) {
        row = my == -1 ? map->neighbor_heights_north : map->neighbor_heights_south;
        i = mx;
    }
    if (!row)
        return false;
    *out = row[i];
    return true;
}

/* What one neighbour says about a span [a, h]. */
struct Side {
    int visible; /* its top edge needs an outline */
    int reaches; /* it is solid up to the span's base, hiding the underside */
    int top;     /* its height as the corner drops read it */
};

Side side_of(const ISO_MAP *map, int nx, int ny, int a, int h) {
    if (in_map(map, nx, ny)) {
        const int nh = iso_map_get_height(map, nx, ny);
        const ISO_TILE_SEGMENTS *segs = iso_map_get_segments(map, nx, ny);
        if (segs && segs->count > 0) {
            Side s{1, 0, nh};
            const int count = std::min(segs->count, ISO_MAX_TILE_SEGMENTS);
            for (int i = 0; i < count; i++) {
                if (segs->segs[i].top == h)
                    s.visible = 0;
                if (segs->segs[i].top >= a)
                    s.reaches = 1;
            }
            return s;
        }
        return Side{nh != h, nh > 0 && nh >= a, nh};
    }
    /* Beyond the edge only the adjacent map's row is known; a missing row
     * or an empty value there is ground we cannot see, so show the edge. */
    int nh = 0;
    if (!edge_row_height(map, nx, ny, &nh) || nh < 1)
        return Side{1, 0, 0};
    return Side{nh != h, nh >= a, nh};
}

} // namespace

ISO_VISIBLE_EDGES iso_map_get_visible_edges(const ISO_MAP *map, int mx, int my) {
    ISO_VISIBLE_EDGES v{};
    __n_assert(map, return v);
    if (!in_map(map, mx, my))
        return v;
    const int h = iso_map_get_height(map, mx, my);
    if (h == 0)
        return v;
    const auto differs = [map, h](int nx, int ny) {
        int nh = 0;
        if (in_map(map, nx, ny))
            return iso_map_get_height(map, nx, ny) != h ? 1 : 0;
        return !edge_row_height(map, nx, ny, &nh) || nh != h ? 1 : 0;
    };
    v.draw_nw = differs(mx - 1, my);
    v.draw_ne = differs(mx, my - 1);
    v.draw_se = differs(mx + 1, my);
    v.draw_sw = differs(mx, my + 1);
    return v;
}

ISO_VISIBLE_EDGES iso_map_get_visible_edges_segment(const ISO_MAP *map, int mx, int my,
                                                    int seg_idx) {
    ISO_VISIBLE_EDGES v{};
    __n_assert(map, return v);
    if (!in_map(map, mx, my))
        return v;
    const int cell_h = iso_map_get_height(map, mx, my);
    if (cell_h == 0)
        return v;
    int a = 0, h = cell_h;
    const ISO_TILE_SEGMENTS *segs = iso_map_get_segments(map, mx, my);
    if (segs && seg_idx >= 0 && seg_idx < std::min(segs->count, ISO_MAX_TILE_SEGMENTS)) {
        a = segs->segs[seg_idx].bottom;
        h = segs->segs[seg_idx].top;
    }
    if (a >= h)
        return v;

    const Side w = side_of(map, mx - 1, my, a, h);
    const Side n = side_of(map, mx, my - 1, a, h);
    const Side e = side_of(map, mx + 1, my, a, h);
    const Side s = side_of(map, mx, my + 1, a, h);
    v.draw_nw = w.visible;
    v.draw_ne = n.visible;
    v.draw_se = e.visible;
    v.draw_sw = s.visible;
    v.neighbor_top_nw = w.top;
    v.neighbor_top_ne = n.top;
    v.neighbor_top_se = e.top;
    v.neighbor_top_sw = s.top;
    v.draw_underside = a > 0 && !(w.reaches && n.reaches && e.reaches && s.reaches);
    if (_tile_covers_height(map, mx, my + 1, h))
        v.draw_nw = 0;
    if (_tile_covers_height(map, mx + 1, my, h))
        v.draw_ne = 0;
    return v;
}

void _iso_segment_face_heights(const ISO_MAP *map, int mx, int my, int seg_bottom, int seg_top,
                               int *se_height, int *sw_height) {
    __n_assert(map, return );
    __n_assert(se_height, return );
    __n_assert(sw_height, return );
    if (seg_bottom != 0) {
        *se_height = *sw_height = seg_top - seg_bottom;
        return;
    }
    const int hE = iso_map_get_height(map, mx + 1, my);
    const int hS = iso_map_get_height(map, mx, my + 1);
    const int hSE = iso_map_get_height(map, mx + 1, my + 1);
    /* Down to the lower of the two cells in front; where that leaves less
     * than a unit, down to each one alone. */
    const auto face = [seg_top, hSE](int side) {
        int d = seg_top - std::min(side, hSE);
        if (d < 1)
            d = seg_top - side;
        if (d < 1)
            d = seg_top - hSE;
        return d;
    };
    *se_height = face(hE);
    *sw_height = face(hS);
}
