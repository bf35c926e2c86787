/* Other players' names over their heads. */
#include "render/player_names.h"

#include "entity/entity_hit.h"
#include "entity/entity_rules.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "render/world_buffer.h"
#include "state/entity_manager.h"
#include "ui/screen_layout.h"
#include "vaskoro/n_gui.h"

namespace {
/* The projection when the map has none yet. */
constexpr float kHalfW = 33.0f, kHalfH = 16.5f;
/* A ghost's name is as faint as the ghost. */
constexpr float kGhostAlpha = 0.35f;

/* The name's place (shadow included) meets an open HUD strip as the
 * screen's arrangement left them. */
bool under_a_strip(const ScreenRect &tag) {
    ScreenRect strips[32];
    const int n = screen_layout_strips(strips, 32);
    const ScreenRect shadowed{tag.x, tag.y, tag.w + 1, tag.h + 1};
    for (int i = 0; i < n; i++)
        if (screen_rect_overlap(&shadowed, &strips[i])) return true;
    return false;
}
/* The name's place meets one of the kept rectangles. */
bool on_a_kept(const ScreenRect &tag, const ScreenRect *kept, int kept_n) {
    for (int i = 0; kept && i < kept_n; i++)
        if (screen_rect_overlap(&tag, &kept[i])) return true;
    return false;
}
} // namespace

int player_names_draw(ALLEGRO_FONT *font, int local_id, float zoom, ScreenRect *tags, int tags_max, int *tag_count,
                      const ScreenRect *kept, int kept_n) {
    if (tag_count) *tag_count = 0;
    if (!font) return 0;
    float hw = kHalfW, hh = kHalfH;
    map_renderer_get_projection(&hw, &hh);
    const RemoteEntity *me = local_id >= 0 ? entity_manager_get(local_id) : nullptr;
    int count = 0, drawn = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    const float lh = (float)al_get_font_line_height(font);
    for (int i = 0; all && i < count; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active || e.entity_type != 0 || e.entity_id == local_id || e.is_dead || e.bubble_text[0]) continue;
        const InvisVisibility vis = invis_visibility_for(me, &e);
        if (vis == INVIS_VIS_HIDDEN) continue;
        char name[96];
        if (!resolve_entity_display_name(&e, name, sizeof name) || !name[0]) continue;
        /* over the figure as it was drawn this frame; without its record,
         * over where a player's figure stands above its anchor */
        float fx = 0, fy = 0, fw = 0, fh = 0, sx = 0, y = 0;
        if (entity_hit_figure_rect(e.entity_id, &fx, &fy, &fw, &fh)) {
            sx = fx + fw / 2;
            y = fy - lh - 2;
        } else {
            float ax = 0, ay = 0;
            iso_world_overlay_to_screen(e.wx, e.wy, e.wz, hw, hh, zoom, g_cam_snap_x, g_cam_snap_y, &ax, &ay);
            sx = ax - PLAYER_NAME_LEFT * zoom;
            y = ay - PLAYER_NAME_ABOVE * zoom - lh;
        }
        /* the HUD's strips are drawn over the world see-through: a name
         * under one would read through its bars as if it were the HUD's */
        const float w = (float)al_get_text_width(font, name);
        const ScreenRect tag{sx - w / 2, y, w + 1, lh + 1};
        if (under_a_strip(tag) || on_a_kept(tag, kept, kept_n)) continue;
        const float a = vis == INVIS_VIS_GHOST ? kGhostAlpha : 1.0f;
        n_gui_draw_text(font, al_map_rgba_f(0, 0, 0, 0.8f * a), sx + 1, y + 1, ALLEGRO_ALIGN_CENTRE, name);
        n_gui_draw_text(font,
                     al_map_rgba_f(PLAYER_NAME_R / 255.0f * a, PLAYER_NAME_G / 255.0f * a, PLAYER_NAME_B / 255.0f * a, a),
                     sx, y, ALLEGRO_ALIGN_CENTRE, name);
        g_frame_draw_calls += 2;
        if (tags && tag_count && *tag_count < tags_max) tags[(*tag_count)++] = tag;
        drawn++;
    }
    return drawn;
}
