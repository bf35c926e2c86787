/* The flat grid a chunk is drawn as while its map has no ground pictures:
 * one rectangle per tile, coloured by ground id so terrain borders still
 * show, blocked tiles in one dark red. */
#include <allegro5/allegro_primitives.h>

#include "render/map_draw_internal.h"
#include "render/srgb.h"
#include "render/world_buffer.h"

namespace {
ALLEGRO_COLOR tile_colour(const Chunk *c, int t) {
    if (c->collision[t]) return al_map_rgb(80, 30, 30);
    const int g = c->ground[t] < 0 ? -c->ground[t] : c->ground[t];
    return al_map_rgb(static_cast<unsigned char>((g * 37) % 180 + 40), static_cast<unsigned char>((g * 73) % 160 + 80),
                      static_cast<unsigned char>((g * 17) % 140 + 40));
}
} // namespace

void map_debug_grid_draw(const Chunk *c, const N_ISO_CAMERA *cam, float hw, float hh, int screen_w, int screen_h) {
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_BLENDER);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    const float rw = hw * cam->zoom, rh = hh * cam->zoom;
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const float wx = static_cast<float>(c->cx * CHUNK_SIZE + lx), wy = static_cast<float>(c->cy * CHUNK_SIZE + ly);
            float sx = 0, sy = 0;
            /* the tile's centre in world pixels */
            n_iso_camera_world_to_screen(cam, (wx - wy) * hw + 2.0f * hw, (wx + wy) * hh + hh, &sx, &sy);
            if (sx + rw < 0 || sy + rh < 0 || sx - rw > static_cast<float>(screen_w) ||
                sy - rh > static_cast<float>(screen_h))
                continue;
            al_draw_filled_rectangle(sx - rw, sy - rh, sx + rw, sy + rh,
                                     srgb_design_to_linear_color(tile_colour(c, ly * CHUNK_SIZE + lx)));
            g_frame_draw_calls++;
        }
    al_restore_state(&s);
}
