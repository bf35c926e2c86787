/* Finding a text's picture inside a drawn one, pixel for pixel: the text
 * drawn from a whole pixel is the reference, cut to the box of its inked
 * pixels; a text drawn whole stands somewhere in its area with no pixel off
 * beyond a rounding's tolerance. Values are the sum of a pixel's three
 * channels. Needs Allegro and a target the bitmaps can be locked on. */
#ifndef VASKORO_TEST_SUPPORT_GLYPH_MATCH_H
#define VASKORO_TEST_SUPPORT_GLYPH_MATCH_H

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace glyph_match {

/* A w x h block of pixel values; for a reference, (ox, oy) is its inked
 * box's corner from where the text was drawn. */
struct Block {
    int w = 0, h = 0;
    int ox = 0, oy = 0;
    std::vector<int> v;
    int at(int x, int y) const { return v[(size_t)(y * w + x)]; }
};

/* The w x h block of bitmap b at (x, y); 0 where it lies off b. */
inline Block grab(ALLEGRO_BITMAP *b, int x, int y, int w, int h) {
    Block out;
    out.w = w;
    out.h = h;
    out.v.assign((size_t)(w * h), 0);
    if (!b || !al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) return out;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int px = x + i, py = y + j;
            if (px < 0 || py < 0 || px >= al_get_bitmap_width(b) || py >= al_get_bitmap_height(b)) continue;
            unsigned char r, g, bl;
            al_unmap_rgb(al_get_pixel(b, px, py), &r, &g, &bl);
            out.v[(size_t)(j * w + i)] = r + g + bl;
        }
    al_unlock_bitmap(b);
    return out;
}

/* all cut to the box of its pixels that differ from its first by more than
 * tol, the text having been drawn at (at_x, at_y) of it; empty (w 0) when
 * none does. */
inline Block cut_to_ink(const Block &all, int tol, int at_x, int at_y) {
    Block out;
    if (all.w <= 0 || all.h <= 0) return out;
    const int bg = all.at(0, 0);
    int x0 = all.w, y0 = all.h, x1 = -1, y1 = -1;
    for (int y = 0; y < all.h; y++)
        for (int x = 0; x < all.w; x++)
            if (std::abs(all.at(x, y) - bg) > tol)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (x1 < 0) return out;
    out.ox = x0 - at_x;
    out.oy = y0 - at_y;
    out.w = x1 - x0 + 1;
    out.h = y1 - y0 + 1;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) out.v.push_back(all.at(x, y));
    return out;
}

/* The fewest pixels of ref off by more than tol at any offset of it inside
 * area: 0 when the text stands there whole. */
inline int fewest_off(const Block &area, const Block &ref, int tol) {
    int best = ref.w * ref.h;
    for (int oy = 0; oy + ref.h <= area.h; oy++)
        for (int ox = 0; ox + ref.w <= area.w; ox++) {
            int off = 0;
            for (int y = 0; y < ref.h && off < best; y++)
                for (int x = 0; x < ref.w; x++)
                    if (std::abs(area.at(ox + x, oy + y) - ref.at(x, y)) > tol) off++;
            best = std::min(best, off);
        }
    return best;
}

} // namespace glyph_match

#endif
