/* Landmark names over the world. */
#include "ui/landmark_labels.h"

#include <stdio.h>

#include "loc.h"
#include "map_chunk.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "render/world_buffer.h"

float landmark_label_centre_x(float sx, float text_w, int view_w) {
    const float half = text_w / 2.0f, right = (float)view_w - half;
    if (right < half) return half;
    return sx < half ? half : (sx > right ? right : sx);
}

void landmark_render_world(ALLEGRO_FONT *font, int player_cx, int player_cy, float zoom, int view_w, int view_h) {
    if (!font) return;
    float hw = 33.0f, hh = 16.5f;
    map_renderer_get_projection(&hw, &hh);
    const float line_h = static_cast<float>(al_get_font_line_height(font));
    const ALLEGRO_COLOR shadow = al_map_rgba(0, 0, 0, 200), text = al_map_rgba(210, 235, 255, 255);
    for (int cy = player_cy - LANDMARK_LABEL_CHUNK_RADIUS; cy <= player_cy + LANDMARK_LABEL_CHUNK_RADIUS; cy++)
        for (int cx = player_cx - LANDMARK_LABEL_CHUNK_RADIUS; cx <= player_cx + LANDMARK_LABEL_CHUNK_RADIUS; cx++) {
            const Chunk *ch = map_renderer_get_chunk(cx, cy);
            if (!ch) continue;
            for (int i = 0; i < ch->num_map_objects && i < CHUNK_MAX_MAP_OBJECTS; i++) {
                const MapObject &mo = ch->map_objects[i];
                if (mo.type != IOBJ_LANDMARK || !mo.display_name[0]) continue;
                const float wx = static_cast<float>(cx * CHUNK_SIZE + mo.tile_x) + 0.5f;
                const float wy = static_cast<float>(cy * CHUNK_SIZE + mo.tile_y) + 0.5f;
                float sx = 0.0f, sy = 0.0f;
                iso_world_overlay_to_screen(wx, wy, 0.0f, hw, hh, zoom, g_cam_snap_x, g_cam_snap_y, &sx, &sy);
                char key[96];
                snprintf(key, sizeof key, "landmark.%s.name", mo.id);
                const char *name = loc_str(key, mo.display_name);
                if (sx < 0.0f || sx > (float)view_w || sy < 0.0f || sy > (float)view_h) continue;
                sx = landmark_label_centre_x(sx, (float)al_get_text_width(font, name), view_w);
                if (sy - line_h < 0.0f) sy = line_h;
                al_draw_text(font, shadow, sx + 1.0f, sy - line_h + 1.0f, ALLEGRO_ALIGN_CENTRE, name);
                al_draw_text(font, text, sx, sy - line_h, ALLEGRO_ALIGN_CENTRE, name);
                g_frame_draw_calls += 2;
            }
        }
}
