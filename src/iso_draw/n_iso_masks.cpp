/* Iso drawing: the terrain transition masks (soft-edged diamonds for the 16
 * edge and 16 corner combinations), the transition tiles pre-composited from
 * them, and the diamond cut applied to tile bitmaps. */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <allegro5/allegro.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_iso_draw.h"

namespace {

/* Width of an edge mask's ramp and radius of a corner mask's blob, in units
 * of the half diamond. */
constexpr float EDGE_RAMP = 0.65f;
constexpr float CORNER_RADIUS = 0.55f;

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

/* Mask value (0..1, before smoothing) of mask index m at the normalised
 * point (nx, ny) inside the diamond. */
float mask_alpha(int m, float nx, float ny) {
    float a = 0.0f;
    if (m < ISO_CORNER_MASK_BASE) {
        const float k[4] = {-nx - ny, nx - ny, nx + ny, ny - nx};
        for (int bit = 0; bit < 4; bit++)
            if (m & (1 << bit))
                a = std::max(a, clamp01(k[bit] / EDGE_RAMP));
    } else {
        static const float corner[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        const int bits = m - ISO_CORNER_MASK_BASE;
        for (int bit = 0; bit < 4; bit++) {
            if (!(bits & (1 << bit)))
                continue;
            const float d = std::hypot(nx - corner[bit][0], ny - corner[bit][1]);
            a = std::max(a, clamp01(1.0f - d / CORNER_RADIUS));
        }
    }
    return a;
}

/* Writes one mask's pixels into a locked ABGR_8888_LE region. */
void fill_mask(ALLEGRO_LOCKED_REGION *lr, int m, int tile_w, int tile_h) {
    const float cw = (float)tile_w / 2.0f, ch = (float)tile_h / 2.0f;
    for (int py = 0; py < tile_h; py++) {
        uint8_t *row = (uint8_t *)lr->data + (ptrdiff_t)py * lr->pitch;
        for (int px = 0; px < tile_w; px++) {
            const float nx = ((float)px + 0.5f - cw) / cw, ny = ((float)py + 0.5f - ch) / ch;
            uint8_t v = 0;
            if (std::fabs(nx) + std::fabs(ny) <= 1.0f) {
                const float a = mask_alpha(m, nx, ny);
                v = (uint8_t)(a * a * (3.0f - 2.0f * a) * 255.0f);
            }
            /* Premultiplied white with alpha v: all four bytes alike. */
            row[px * 4 + 0] = row[px * 4 + 1] = row[px * 4 + 2] = row[px * 4 + 3] = v;
        }
    }
}

} // namespace

void iso_generate_transition_masks(ALLEGRO_BITMAP **masks, int tile_w, int tile_h) {
    __n_assert(masks, return );
    ALLEGRO_STATE saved;
    al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    for (int m = 0; m < ISO_NUM_TRANSITION_MASKS; m++) {
        masks[m] = al_create_bitmap(tile_w, tile_h);
        if (!masks[m]) {
            n_log(LOG_ERR, "iso_generate_transition_masks: cannot create mask %d (%dx%d)", m,
                  tile_w, tile_h);
            continue;
        }
        al_set_target_bitmap(masks[m]);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        ALLEGRO_LOCKED_REGION *lr =
            al_lock_bitmap(masks[m], ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        if (!lr)
            continue;
        fill_mask(lr, m, tile_w, tile_h);
        al_unlock_bitmap(masks[m]);
    }
    al_restore_state(&saved);
}

void iso_generate_transition_tiles(ALLEGRO_BITMAP ***tiles, ALLEGRO_BITMAP **masks,
                                   ALLEGRO_BITMAP **tile_bitmaps, int num_terrains, int tile_w,
                                   int tile_h) {
    __n_assert(tiles, return );
    __n_assert(masks, return );
    __n_assert(tile_bitmaps, return );
    ALLEGRO_STATE saved;
    al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    for (int t = 0; t < num_terrains; t++) {
        if (!tiles[t])
            continue;
        for (int m = 0; m < ISO_NUM_TRANSITION_MASKS; m++)
            tiles[t][m] = NULL;
        /* A terrain without a bitmap gets no pieces; the passes skip the
         * missing ones instead of drawing from nothing. */
        if (!tile_bitmaps[t])
            continue;
        for (int m = 0; m < ISO_NUM_TRANSITION_MASKS; m++) {
            if (m == 0 || m == ISO_CORNER_MASK_BASE || !masks[m])
                continue;
            ALLEGRO_BITMAP *bmp = al_create_bitmap(tile_w, tile_h);
            if (!bmp) {
                n_log(LOG_ERR, "iso_generate_transition_tiles: cannot create tile %d/%d", t, m);
                continue;
            }
            al_set_target_bitmap(bmp);
            al_clear_to_color(al_map_rgba(0, 0, 0, 0));
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
            al_draw_bitmap(tile_bitmaps[t], 0, 0, 0);
            /* Multiplies every channel of the copy by the mask value. */
            al_set_blender(ALLEGRO_ADD, ALLEGRO_DEST_COLOR, ALLEGRO_ZERO);
            al_draw_bitmap(masks[m], 0, 0, 0);
            tiles[t][m] = bmp;
        }
    }
    al_restore_state(&saved);
    n_log(LOG_INFO, "Pre-composited transition tiles for %d terrains x %d masks", num_terrains,
          ISO_NUM_TRANSITION_MASKS);
}

void iso_mask_tile_to_diamond(ALLEGRO_BITMAP *bmp, int tile_w, int tile_h) {
    __n_assert(bmp, return );
    ALLEGRO_LOCKED_REGION *lr =
        al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
    if (!lr)
        return;
    /* The whole bitmap, not tile_w x tile_h: a bitmap smaller than the tile
     * is never written past, and anything beyond the tile is outside. */
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    for (int py = 0; py < h; py++) {
        uint32_t *row = (uint32_t *)((uint8_t *)lr->data + (ptrdiff_t)py * lr->pitch);
        for (int px = 0; px < w; px++)
            if (!iso_is_in_diamond(px, py, tile_w, tile_h))
                row[px] = 0;
    }
    al_unlock_bitmap(bmp);
}
