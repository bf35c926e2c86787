/* Vaskoro iso engine: the isometric map model. Owns the cell layers, the
 * projection presets, the segment rules and the depth order the drawing
 * passes walk. */
#include "vaskoro/n_iso_engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "vaskoro/n_common.h"

namespace {

/* The classic view's height/width ratio as maps have always been drawn with
 * it. It is deliberately not tan(26.565 deg) (0.5000...): existing art and
 * picking line up with this stored factor. */
constexpr float ISO_CLASSIC_FACTOR = 0.49999893f;
constexpr float ISO_DEFAULT_TILE_WIDTH = 64.0f;
constexpr float ISO_DEFAULT_LERP_SPEED = 3.0f;
/* Closer than this to the target angle, the lerp snaps. */
constexpr float ISO_LERP_SNAP_DEG = 0.01f;
/* Bounds of half_h while the view angle moves. */
constexpr float ISO_LERP_MIN_HALF_H = 8.0f;
/* Draw entries per cell the cache is sized for (one per segment). */
constexpr size_t ISO_DRAW_ENTRIES_PER_CELL = ISO_MAX_TILE_SEGMENTS;

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

float preset_angle(int preset) {
    switch (preset) {
    case ISO_PROJ_ISOMETRIC: return 30.0f;
    case ISO_PROJ_MILITARY: return 45.0f;
    case ISO_PROJ_STAGGERED: return 18.43f;
    default: return 26.565f;
    }
}

bool in_map(const ISO_MAP *map, int mx, int my) {
    return mx >= 0 && mx < map->width && my >= 0 && my < map->height;
}

int cell_index(const ISO_MAP *map, int mx, int my) { return mx + my * map->width; }

void clear_segment(ISO_TILE_SEGMENT *s) {
    s->bottom = 0;
    s->top = 0;
    s->upper_tile = -1;
    s->lower_tile = -1;
}

/* Sort key of the depth order: diagonal first (back to front), then the
 * height of the span's base, then row, then column. */
bool _cmp_draw_entry(const ISO_DRAW_ENTRY &a, const ISO_DRAW_ENTRY &b) {
    return std::make_tuple(a.mx + a.my, a.bottom, a.my, a.mx) <
           std::make_tuple(b.mx + b.my, b.bottom, b.my, b.mx);
}

/* Logs the library's allocation line for a size that cannot even be
 * computed, the way a failed calloc of it would be reported. */
void log_size_overflow(const char *what, size_t count, const char *type) {
    errno = EOVERFLOW;
    n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", what, count, type,
          strerror(EOVERFLOW), __LINE__, __FILE__);
}

} // namespace

ISO_MAP *iso_map_new(int width, int height, int num_terrains, int max_height) {
    __n_assert(width > 0, return NULL);
    __n_assert(height > 0, return NULL);

    /* Sizes can come from map files: compute them in size_t, and keep every
     * cell index and the draw cache's entry count within int, which is what
     * the accessors and the cache counters use. */
    const size_t cells = (size_t)width * (size_t)height;
    if ((size_t)width != 0 && cells / (size_t)width != (size_t)height) {
        log_size_overflow("map->terrain", SIZE_MAX, "int");
        return NULL;
    }
    if (cells > (size_t)INT_MAX / ISO_DRAW_ENTRIES_PER_CELL) {
        log_size_overflow("map->cached_draw_order", cells * ISO_DRAW_ENTRIES_PER_CELL,
                          "ISO_DRAW_ENTRY");
        return NULL;
    }

    ISO_MAP *map = NULL;
    Malloc(map, ISO_MAP, 1);
    if (!map) return NULL;

    map->width = width;
    map->height = height;
    map->num_terrains = num_terrains;
    map->max_height = max_height;

    Malloc(map->terrain, int, cells);
    if (map->terrain) Malloc(map->heightmap, int, cells);
    if (map->heightmap) Malloc(map->ability, int, cells);
    if (!map->ability) {
        FreeNoLog(map->terrain);
        FreeNoLog(map->heightmap);
        FreeNoLog(map);
        return NULL;
    }
    for (size_t i = 0; i < cells; i++) map->ability[i] = 1;
    /* Without an overlay layer the drawing skips overlays; the map is still
     * usable, so this failure is not fatal. */
    Malloc(map->overlay, int, cells);

    map->segments = NULL;
    map->smooth_height = 0;
    map->smooth_slope_max = 1;
    map->show_grid = 0;
    map->hover_mx = -1;
    map->hover_my = -1;
    map->height_tint_intensity = 0.0f;
    map->ambient_r = 1.0f;
    map->ambient_g = 1.0f;
    map->ambient_b = 1.0f;
    map->cached_draw_order = NULL;
    map->cached_draw_order_count = 0;
    map->cached_draw_order_cap = 0;
    map->draw_order_dirty = 1;
    iso_map_set_projection(map, ISO_PROJ_CLASSIC, ISO_DEFAULT_TILE_WIDTH);
    return map;
}

void iso_map_free(ISO_MAP **map_ptr) {
    __n_assert(map_ptr, return);
    __n_assert(*map_ptr, return);
    ISO_MAP *map = *map_ptr;
    Free(map->terrain);
    Free(map->heightmap);
    Free(map->ability);
    Free(map->segments);
    Free(map->overlay);
    FreeNoLog(map->cached_draw_order);
    FreeNoLog(map);
    *map_ptr = NULL;
}

void iso_map_set_projection(ISO_MAP *map, int preset, float tile_width) {
    __n_assert(map, return);
    const float angle = preset_angle(preset);
    const float half_w = tile_width / 2.0f;
    float half_h;
    if (preset == ISO_PROJ_ISOMETRIC || preset == ISO_PROJ_MILITARY ||
        preset == ISO_PROJ_STAGGERED) {
        half_h = (float)((double)half_w * std::tan((double)angle * DEG_TO_RAD));
    } else {
        half_h = half_w * ISO_CLASSIC_FACTOR;
    }
    map->proj.half_w = half_w;
    map->proj.half_h = half_h;
    map->proj.tile_lift = half_h;
    map->proj.angle_deg = angle;
    map->proj.target_angle = angle;
    map->proj.lerp_speed = ISO_DEFAULT_LERP_SPEED;
}

void iso_map_set_projection_target(ISO_MAP *map, int preset) {
    __n_assert(map, return);
    map->proj.target_angle = preset_angle(preset);
}

void iso_map_lerp_projection(ISO_MAP *map, float dt) {
    __n_assert(map, return);
    ISO_PROJECTION *p = &map->proj;
    const float diff = p->target_angle - p->angle_deg;
    if (std::fabs(diff) < ISO_LERP_SNAP_DEG)
        p->angle_deg = p->target_angle;
    else
        p->angle_deg += diff * p->lerp_speed * dt;

    const double rad = (double)p->angle_deg * DEG_TO_RAD;
    float half_h = (float)((double)p->half_w * std::sin(rad) / std::cos(rad));
    if (half_h < ISO_LERP_MIN_HALF_H) half_h = ISO_LERP_MIN_HALF_H;
    if (half_h > 2.0f * p->half_w) half_h = 2.0f * p->half_w;
    p->half_h = half_h;
}

void iso_map_set_projection_custom(ISO_MAP *map, float half_w, float half_h, float tile_lift) {
    __n_assert(map, return);
    map->proj.half_w = half_w;
    map->proj.half_h = half_h;
    map->proj.tile_lift = tile_lift;
    /* The angle is atan(half_h / half_w), so a negative width gives a
     * negative angle (not atan2's other half-plane); a zero width, which the
     * division cannot take, gives +-90 by the sign of half_h, or 0. */
    double angle_rad;
    if (half_w != 0.0f)
        angle_rad = std::atan((double)half_h / (double)half_w);
    else
        angle_rad = half_h > 0.0f ? 90.0 * DEG_TO_RAD : (half_h < 0.0f ? -90.0 * DEG_TO_RAD : 0.0);
    const float angle = (float)(angle_rad / DEG_TO_RAD);
    map->proj.angle_deg = angle;
    map->proj.target_angle = angle;
}

const char *iso_projection_name(int preset) {
    switch (preset) {
    case ISO_PROJ_CLASSIC: return "Classic 2:1";
    case ISO_PROJ_ISOMETRIC: return "True Isometric";
    case ISO_PROJ_MILITARY: return "Military";
    case ISO_PROJ_STAGGERED: return "Staggered";
    default: return "Unknown";
    }
}

int iso_map_get_terrain(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return 0);
    if (!in_map(map, mx, my)) return 0;
    return map->terrain[cell_index(map, mx, my)];
}

int iso_map_get_height(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return 0);
    if (!in_map(map, mx, my)) return 0;
    return map->heightmap[cell_index(map, mx, my)];
}

int iso_map_get_ability(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return 0);
    if (!in_map(map, mx, my)) return 0;
    return map->ability[cell_index(map, mx, my)];
}

void iso_map_set_terrain(ISO_MAP *map, int mx, int my, int terrain) {
    __n_assert(map, return);
    if (!in_map(map, mx, my)) return;
    map->terrain[cell_index(map, mx, my)] = terrain;
}

void iso_map_set_height(ISO_MAP *map, int mx, int my, int h) {
    __n_assert(map, return);
    if (!in_map(map, mx, my)) return;
    if (h > map->max_height) h = map->max_height;
    if (h < 0) h = 0;
    map->heightmap[cell_index(map, mx, my)] = h;
}

void iso_map_set_ability(ISO_MAP *map, int mx, int my, int ability) {
    __n_assert(map, return);
    if (!in_map(map, mx, my)) return;
    map->ability[cell_index(map, mx, my)] = ability;
}

int iso_map_set_segments(ISO_MAP *map, int mx, int my, const ISO_TILE_SEGMENT *segs, int count) {
    __n_assert(map, return FALSE);
    if (!in_map(map, mx, my)) return FALSE;
    if (count < 0 || count > ISO_MAX_TILE_SEGMENTS) return FALSE;
    if (count > 0) {
        __n_assert(segs, return FALSE);
        if (segs[0].bottom >= segs[0].top) return FALSE;
        if (count == 2 && (segs[1].bottom >= segs[1].top || segs[1].bottom < segs[0].top))
            return FALSE;
    }

    if (!map->segments) {
        Malloc(map->segments, ISO_TILE_SEGMENTS, (size_t)map->width * (size_t)map->height);
        if (!map->segments) return FALSE;
    }

    ISO_TILE_SEGMENTS *cell = &map->segments[cell_index(map, mx, my)];
    cell->count = count;
    for (int i = 0; i < ISO_MAX_TILE_SEGMENTS; i++) {
        if (i < count)
            cell->segs[i] = segs[i];
        else
            clear_segment(&cell->segs[i]);
    }
    /* The height layer follows the highest solid, beyond max_height if the
     * segments say so: the segments are the truth for this cell. */
    map->heightmap[cell_index(map, mx, my)] = count > 0 ? segs[count - 1].top : 0;
    map->draw_order_dirty = 1;
    return TRUE;
}

ISO_TILE_SEGMENTS *iso_map_get_segments(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return NULL);
    if (!map->segments || !in_map(map, mx, my)) return NULL;
    return &map->segments[cell_index(map, mx, my)];
}

int iso_map_build_draw_order(const ISO_MAP *map, ISO_DRAW_ENTRY *out, int max_entries) {
    __n_assert(map, return 0);
    __n_assert(out, return 0);
    int n = 0;
    for (int my = 0; my < map->height && n < max_entries; my++) {
        for (int mx = 0; mx < map->width && n < max_entries; mx++) {
            const ISO_TILE_SEGMENTS *cell = iso_map_get_segments(map, mx, my);
            if (cell && cell->count > 0) {
                const int count = std::min(cell->count, ISO_MAX_TILE_SEGMENTS);
                for (int i = 0; i < count && n < max_entries; i++) {
                    const ISO_TILE_SEGMENT *s = &cell->segs[i];
                    int underside = s->bottom > 0;
                    if (i == 1) underside = underside && s->bottom > cell->segs[0].top;
                    out[n++] = ISO_DRAW_ENTRY{mx, my, i, s->bottom, s->top, underside};
                }
            } else {
                out[n++] = ISO_DRAW_ENTRY{mx, my, 0, 0, map->heightmap[cell_index(map, mx, my)], 0};
            }
        }
    }
    std::sort(out, out + n, _cmp_draw_entry);
    return n;
}

namespace {

/* The installed edge row entry one step outside the map, or 0. */
int neighbor_row_at(const ISO_MAP *map, int mx, int my, const int *west, const int *north,
                    const int *east, const int *south) {
    if (my >= 0 && my < map->height) {
        if (mx == -1) return west ? west[my] : 0;
        if (mx == map->width) return east ? east[my] : 0;
    }
    if (mx >= 0 && mx < map->width) {
        if (my == -1) return north ? north[mx] : 0;
        if (my == map->height) return south ? south[mx] : 0;
    }
    return 0;
}

} // namespace

int _neighbor_terrain_at(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return 0);
    if (in_map(map, mx, my)) return map->terrain[cell_index(map, mx, my)];
    return neighbor_row_at(map, mx, my, map->neighbor_terrains_west, map->neighbor_terrains_north,
                           map->neighbor_terrains_east, map->neighbor_terrains_south);
}

int _neighbor_height_at(const ISO_MAP *map, int mx, int my) {
    __n_assert(map, return 0);
    if (in_map(map, mx, my)) return map->heightmap[cell_index(map, mx, my)];
    return neighbor_row_at(map, mx, my, map->neighbor_heights_west, map->neighbor_heights_north,
                           map->neighbor_heights_east, map->neighbor_heights_south);
}

int _tile_covers_height(const ISO_MAP *map, int mx, int my, int z) {
    __n_assert(map, return 0);
    if (!in_map(map, mx, my)) return 0;
    /* z + 1 in 64 bits: heights come from files and must not overflow. */
    const int64_t z1 = (int64_t)z + 1;
    const ISO_TILE_SEGMENTS *cell = iso_map_get_segments(map, mx, my);
    if (cell && cell->count > 0) {
        const int count = std::min(cell->count, ISO_MAX_TILE_SEGMENTS);
        for (int i = 0; i < count; i++) {
            if (cell->segs[i].bottom <= z && z1 < cell->segs[i].top) return 1;
        }
        return 0;
    }
    return z1 < map->heightmap[cell_index(map, mx, my)] ? 1 : 0;
}
