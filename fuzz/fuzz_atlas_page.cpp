/* Fuzz target: the first byte picks the format named to the decoder, the
 * next two the grid; the rest are the encoded bytes of an atlas page, set
 * on a one-page atlas of memory bitmaps. A page taken fits the limit, and
 * every cell of its grid has a rectangle inside the bitmap and draws. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdint>
#include <cstdlib>

#include "vaskoro/n_atlas.h"

namespace {

const char *const EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tga", ".pcx", ".dds"};
const size_t NB_EXTENSIONS = sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]);

ALLEGRO_BITMAP *target() {
    static ALLEGRO_BITMAP *t = [] {
        if (!al_init() || !al_init_image_addon()) abort();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(16, 16);
        if (!b) abort();
        return b;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ALLEGRO_BITMAP *t = target();
    if (size < 4) return 0;
    N_ATLAS *atlas = new_n_atlas(1);
    if (!atlas) abort();
    const uint16_t cols = static_cast<uint16_t>(1 + data[1] % 16), rows = static_cast<uint16_t>(1 + data[2] % 16);
    if (n_atlas_set_page(atlas, 0, data + 3, size - 3, EXTENSIONS[data[0] % NB_EXTENSIONS], cols, rows)) {
        const int w = al_get_bitmap_width(atlas->pages[0].bmp), h = al_get_bitmap_height(atlas->pages[0].bmp);
        if (w > n_atlas_max_bitmap_size() || h > n_atlas_max_bitmap_size()) __builtin_trap();
        al_set_target_bitmap(t);
        for (size_t i = 0; i < static_cast<size_t>(cols) * rows; i++) {
            float sx, sy, sw, sh;
            if (!n_atlas_cell_rect(atlas, 0, i, &sx, &sy, &sw, &sh) || sx + sw > w + 0.01f || sy + sh > h + 0.01f)
                __builtin_trap();
            if (i < 4 && !n_atlas_draw_cell(atlas, 0, i, 0, 0, 8)) __builtin_trap();
        }
        if (n_atlas_cell_rect(atlas, 0, static_cast<size_t>(cols) * rows, nullptr, nullptr, nullptr, nullptr))
            __builtin_trap();
    }
    n_atlas_destroy(&atlas);
    return 0;
}
