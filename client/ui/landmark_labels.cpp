/* Landmark names over the world. */
#include "ui/landmark_labels.h"

#include <stdio.h>

#include "loc.h"
#include "map_chunk.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "ui/combat_hud_ui.h"
#include "render/map_renderer.h"
#include "render/world_buffer.h"
#include "vaskoro/n_gui.h"

namespace {

/* 1 when the text box (x0, y0)-(x1, y1) would lie on an open window of gui
 * (HUD strips such as the hotbar and the chat bar included) or on one of the
 * kept rectangles: the strips are see-through, and a name drawn under them
 * read through their slots and the chat's lines. */
int covered(float x0, float y0, float x1, float y1, N_GUI_CTX *gui, const ScreenRect *kept, int kept_n) {
    const ScreenRect box{x0, y0, x1 - x0, y1 - y0};
    for (int i = 0; kept && i < kept_n; i++)
        if (screen_rect_overlap(&box, &kept[i])) return 1;
    /* a notice rising over the name is read first: the name waits for it */
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        ScreenRect f{};
        if (combat_hud_float_drawn(i, &f.x, &f.y, &f.w, &f.h) && screen_rect_overlap(&box, &f)) return 1;
    }
    if (!gui || !gui->windows) return 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (!(w->state & N_GUI_WIN_OPEN) || w->native) continue;
        const float h = (w->state & N_GUI_WIN_MINIMISED) ? w->titlebar_h : w->h;
        const ScreenRect r{w->x, w->y, w->w, h};
        if (screen_rect_overlap(&box, &r)) return 1;
    }
    return 0;
}

} // namespace

float landmark_label_centre_x(float sx, float text_w, int view_w) {
    const float half = text_w / 2.0f, right = (float)view_w - half;
    if (right < half) return half;
    return sx < half ? half : (sx > right ? right : sx);
}

void landmark_render_world(ALLEGRO_FONT *font, int player_cx, int player_cy, float zoom, int view_w, int view_h,
                           N_GUI_CTX *gui, const ScreenRect *kept, int kept_n) {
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
                const float tw = (float)al_get_text_width(font, name);
                sx = landmark_label_centre_x(sx, tw, view_w);
                if (sy - line_h < 0.0f) sy = line_h;
                if (covered(sx - tw / 2 - 1, sy - line_h, sx + tw / 2 + 1, sy + 1, gui, kept, kept_n)) continue;
                n_gui_draw_text(font, shadow, sx + 1.0f, sy - line_h + 1.0f, ALLEGRO_ALIGN_CENTRE, name);
                n_gui_draw_text(font, text, sx, sy - line_h, ALLEGRO_ALIGN_CENTRE, name);
                g_frame_draw_calls += 2;
            }
        }
}
