/* Iso engine: which terrain transition pieces a cell needs (the bit rules
 * behind the masks the drawing overlays) and the corner heights that warp
 * tiles on smoothed terrain. */
#include <algorithm>
#include <cstdlib>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_engine.h"

namespace {

/* The eight neighbours, in the order the rules name them. */
struct Around {
    int w, n, e, s, nw, ne, se, sw;
};

template <typename F> Around around(int mx, int my, F at) {
    return Around{at(mx - 1, my),     at(mx, my - 1),     at(mx + 1, my),     at(mx, my + 1),
                  at(mx - 1, my - 1), at(mx + 1, my - 1), at(mx + 1, my + 1), at(mx - 1, my + 1)};
}

/* Height compatibility shared by the smooth test and the full rule;
 * computed in 64 bits since heights come from files. */
bool heights_compatible(const ISO_MAP *map, int h1, int h2) {
    const long long d = std::llabs((long long)h2 - (long long)h1);
    return map->smooth_height ? d <= (long long)map->smooth_slope_max : d == 0;
}

/* Each grid corner's height as the mean of the four cells sharing it. */
void corner_means(int s, const Around &a, float *h_n, float *h_e, float *h_s, float *h_w) {
    const float fs = (float)s;
    *h_n = (fs + (float)a.w + (float)a.n + (float)a.nw) / 4.0f;
    *h_e = (fs + (float)a.n + (float)a.e + (float)a.ne) / 4.0f;
    *h_s = (fs + (float)a.e + (float)a.s + (float)a.se) / 4.0f;
    *h_w = (fs + (float)a.w + (float)a.s + (float)a.sw) / 4.0f;
}

} // namespace

int iso_map_should_transition(const ISO_MAP *map, int mx1, int my1, int mx2, int my2) {
    __n_assert(map, return 0);
    return iso_map_get_terrain(map, mx1, my1) != iso_map_get_terrain(map, mx2, my2) ? 1 : 0;
}

int iso_map_should_transition_smooth(const ISO_MAP *map, int mx1, int my1, int mx2, int my2) {
    __n_assert(map, return 0);
    return heights_compatible(map, iso_map_get_height(map, mx1, my1),
                              iso_map_get_height(map, mx2, my2))
               ? 1
               : 0;
}

void iso_map_calc_transitions(const ISO_MAP *map, int mx, int my, int *edge_bits,
                              int *corner_bits) {
    __n_assert(map, return );
    __n_assert(edge_bits, return );
    __n_assert(corner_bits, return );
    const int c = iso_map_get_terrain(map, mx, my);
    const Around t = around(mx, my, [map](int x, int y) { return iso_map_get_terrain(map, x, y); });
    int e = 0, k = 0;
    if (t.w != c)
        e |= ISO_EDGE_W;
    if (t.n != c)
        e |= ISO_EDGE_N;
    if (t.e != c)
        e |= ISO_EDGE_E;
    if (t.s != c)
        e |= ISO_EDGE_S;
    if (t.nw != c && t.nw != t.w && t.nw != t.n)
        k |= ISO_CORNER_NW;
    if (t.ne != c && t.ne != t.n && t.ne != t.e)
        k |= ISO_CORNER_NE;
    if (t.se != c && t.se != t.e && t.se != t.s)
        k |= ISO_CORNER_SE;
    if (t.sw != c && t.sw != t.s && t.sw != t.w)
        k |= ISO_CORNER_SW;
    *edge_bits = e;
    *corner_bits = k;
}

void iso_map_calc_transitions_full(const ISO_MAP *map, int mx, int my, int *edge_bits,
                                   int *corner_bits) {
    __n_assert(map, return );
    __n_assert(edge_bits, return );
    __n_assert(corner_bits, return );
    const int nt = map->num_terrains;
    if (nt <= 0)
        return;
    std::fill(edge_bits, edge_bits + nt, 0);
    std::fill(corner_bits, corner_bits + nt, 0);

    /* Chunk files keep ground ids as they were written: a terrain outside
     * 0..nt-1 must not pick where the words below are written. */
    const int t0 = std::clamp(iso_map_get_terrain(map, mx, my), 0, nt - 1);
    const int h0 = iso_map_get_height(map, mx, my);
    /* A neighbour on another height level is no candidate: it reads as the
     * cell's own terrain, which no candidate above t0 matches. */
    const Around t = around(mx, my, [map, t0, h0](int x, int y) {
        return heights_compatible(map, h0, _neighbor_height_at(map, x, y))
                   ? _neighbor_terrain_at(map, x, y)
                   : t0;
    });
    for (int ter = t0 + 1; ter < nt; ter++) {
        int e = 0, k = 0;
        if (t.w == ter)
            e |= ISO_EDGE_W;
        if (t.n == ter)
            e |= ISO_EDGE_N;
        if (t.e == ter)
            e |= ISO_EDGE_E;
        if (t.s == ter)
            e |= ISO_EDGE_S;
        /* A corner piece only where neither adjoining edge already brings
         * the same terrain in. */
        if (t.nw == ter && !(e & (ISO_EDGE_W | ISO_EDGE_N)))
            k |= ISO_CORNER_NW;
        if (t.ne == ter && !(e & (ISO_EDGE_N | ISO_EDGE_E)))
            k |= ISO_CORNER_NE;
        if (t.se == ter && !(e & (ISO_EDGE_E | ISO_EDGE_S)))
            k |= ISO_CORNER_SE;
        if (t.sw == ter && !(e & (ISO_EDGE_S | ISO_EDGE_W)))
            k |= ISO_CORNER_SW;
        edge_bits[ter] = e;
        corner_bits[ter] = k;
    }
}

void iso_map_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e, float *h_s,
                            float *h_w) {
    __n_assert(map, return );
    __n_assert(h_n, return );
    __n_assert(h_e, return );
    __n_assert(h_s, return );
    __n_assert(h_w, return );
    const auto H = [map](int x, int y) { return iso_map_get_height(map, x, y); };
    corner_means(H(mx, my), around(mx, my, H), h_n, h_e, h_s, h_w);
}

void iso_map_smooth_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e,
                                   float *h_s, float *h_w) {
    __n_assert(map, return );
    __n_assert(h_n, return );
    __n_assert(h_e, return );
    __n_assert(h_s, return );
    __n_assert(h_w, return );
    const int s = iso_map_get_height(map, mx, my);
    const auto H = [map, s](int x, int y) {
        const int n = iso_map_get_height(map, x, y);
        const long long d = std::llabs((long long)s - (long long)n);
        return d <= (long long)map->smooth_slope_max ? n : s;
    };
    corner_means(s, around(mx, my, H), h_n, h_e, h_s, h_w);
}
