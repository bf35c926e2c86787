/* The map view cache and the landmark catalogue: growable arrays of
 * fixed-size records, filled from the server's messages. The sizes in a
 * map view come from the server, so they are checked in 64 bits against
 * the bytes that actually came before anything is copied or later built
 * from them. */
#include "ui/world_map_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_log.h"

namespace {

ClientMapView *g_views = nullptr;
int g_view_count = 0, g_view_cap = 0;

LandmarkEntry *g_marks = nullptr;
int g_mark_count = 0, g_mark_cap = 0;

void copy_text(char *dst, const char *src) { std::snprintf(dst, MAP_DATA_TEXT_MAX + 1, "%s", src ? src : ""); }

uint8_t *dup_bytes(const void *src, size_t n) {
    auto *p = static_cast<uint8_t *>(std::malloc(n));
    if (p) std::memcpy(p, src, n);
    return p;
}

/* Grows an array of records of size `each` to hold one more. */
bool grow(void **arr, int count, int *cap, int first, size_t each) {
    if (count < *cap) return true;
    const int next = *cap ? *cap * 2 : first;
    void *p = std::realloc(*arr, (size_t)next * each);
    if (!p) return false;
    *arr = p;
    *cap = next;
    return true;
}

void free_view(ClientMapView *v) {
    std::free(v->rgb);
    std::free(v->height);
    std::free(v->tree);
    v->rgb = v->height = v->tree = nullptr;
}

/* A side layer (height or tree) of exactly `cells` bytes, else NULL with
 * its warning. */
uint8_t *layer(const char *what, const char *map_id, int sub_w, int sub_h, const void *bytes, size_t len,
               long long cells) {
    if (!bytes) return nullptr;
    if ((long long)len != cells) {
        n_log(LOG_WARNING, "map_view_cache: %s size mismatch for '%s' (%dx%d != %d)", what, map_id, sub_w, sub_h,
              len > 0x7fffffff ? 0x7fffffff : (int)len);
        return nullptr;
    }
    return dup_bytes(bytes, len);
}

} // namespace

void map_view_cache_store(const char *map_id, int origin_cx, int origin_cy, int sub_w, int sub_h, int cell_tiles,
                          const void *rgb, size_t n, const void *height, size_t hn, const void *tree, size_t tn) {
    if (!map_id || !map_id[0] || sub_w < 1 || sub_h < 1 || !rgb) return;
    /* 64-bit arithmetic: in 32 bits 65536 x 21846 x 3 wraps to 131072; the
     * sides are bounded first, so the product cannot overflow even there */
    const bool sides_ok = sub_w <= MAP_VIEW_SIDE_MAX && sub_h <= MAP_VIEW_SIDE_MAX;
    const long long cells = sides_ok ? (long long)sub_w * sub_h : 0;
    if (!sides_ok || (long long)n != cells * 3 || cells > MAP_VIEW_CELLS_MAX || cell_tiles < 1) {
        n_log(LOG_WARNING, "map_view_cache: size mismatch for '%s' (%dx%d != %d)", map_id, sub_w, sub_h,
              n > 0x7fffffff ? 0x7fffffff : (int)n);
        return;
    }
    uint8_t *colours = dup_bytes(rgb, n);
    if (!colours) {
        n_log(LOG_ERR, "map_view_cache: no memory for '%s'", map_id);
        return;
    }
    char id[MAP_DATA_TEXT_MAX + 1];
    copy_text(id, map_id);
    ClientMapView *v = nullptr;
    for (int i = 0; i < g_view_count && !v; i++)
        if (std::strcmp(g_views[i].map_id, id) == 0) v = &g_views[i];
    if (!v) {
        if (!grow(reinterpret_cast<void **>(&g_views), g_view_count, &g_view_cap, MAP_VIEW_CACHE_FIRST,
                  sizeof(ClientMapView))) {
            std::free(colours);
            n_log(LOG_ERR, "map_view_cache: no memory for '%s'", map_id);
            return;
        }
        v = &g_views[g_view_count++];
        std::memset(v, 0, sizeof *v);
        copy_text(v->map_id, id);
    }
    free_view(v);
    v->rgb = colours;
    v->height = layer("height", map_id, sub_w, sub_h, height, hn, cells);
    v->tree = layer("tree", map_id, sub_w, sub_h, tree, tn, cells);
    v->origin_cx = origin_cx;
    v->origin_cy = origin_cy;
    v->sub_w = sub_w;
    v->sub_h = sub_h;
    v->cell_tiles = cell_tiles;
    n_log(LOG_INFO, "map_view_cache: stored '%s' %dx%d sub-cells (cell=%d tiles%s%s)", v->map_id, sub_w, sub_h,
          cell_tiles, v->height ? ", +height" : "", v->tree ? ", +tree" : "");
}

const ClientMapView *map_view_cache_get(const char *map_id) {
    if (!map_id || !map_id[0]) return nullptr;
    for (int i = 0; i < g_view_count; i++)
        if (std::strcmp(g_views[i].map_id, map_id) == 0) return &g_views[i];
    return nullptr;
}

int map_view_cache_count(void) { return g_view_count; }

void map_view_cache_clear(void) {
    for (int i = 0; i < g_view_count; i++) free_view(&g_views[i]);
    std::free(g_views);
    g_views = nullptr;
    g_view_count = g_view_cap = 0;
}

void landmark_catalogue_begin(void) { g_mark_count = 0; }

void landmark_catalogue_add(const char *slug, const char *name, const char *map_id, double wx, double wy) {
    if (!grow(reinterpret_cast<void **>(&g_marks), g_mark_count, &g_mark_cap, LANDMARK_CATALOGUE_FIRST,
              sizeof(LandmarkEntry)))
        return;
    LandmarkEntry &e = g_marks[g_mark_count++];
    copy_text(e.slug, slug);
    copy_text(e.name, name);
    copy_text(e.map_id, map_id);
    e.wx = (float)wx;
    e.wy = (float)wy;
}

int landmark_catalogue_count(void) { return g_mark_count; }

const LandmarkEntry *landmark_catalogue_get(int idx) {
    return idx >= 0 && idx < g_mark_count ? &g_marks[idx] : nullptr;
}

int landmark_catalogue_capacity(void) { return g_mark_cap; }

void landmark_catalogue_shutdown(void) {
    std::free(g_marks);
    g_marks = nullptr;
    g_mark_count = g_mark_cap = 0;
}
