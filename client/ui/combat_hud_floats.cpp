/* Drawing the combat HUD's world texts over the world, after the GUI, in
 * the renderer's overlay projection. */
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "combat_hud_ui.h"

static CombatHudProjectFn _project = nullptr;

void combat_hud_set_projection(CombatHudProjectFn fn) { _project = fn; }

void combat_hud_draw_floats(ALLEGRO_FONT *font, float dt, float half_w, float half_h, float cam_x,
                            float cam_y, float zoom) {
    (void)cam_x;
    (void)cam_y;
    combat_hud_age_texts(dt);
    combat_hud_echo_age(dt);
    if (!_project) return;
    /* where the notices start: the echo asks which window lies over it */
    if (const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id())) {
        float sx, sy;
        _project(me->wx, me->wy, me->wz, half_w, half_h, zoom, &sx, &sy);
        combat_hud_note_player_spot(sx, sy);
    }
    if (!font) return;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        CombatHudTextView v = combat_hud_float_view(i);
        if (!v.active) continue;
        float sx, sy;
        _project(v.wx, v.wy, v.wz, half_w, half_h, zoom, &sx, &sy);
        float y = sy - v.rise;
        al_draw_text(font, al_map_rgba(0, 0, 0, (unsigned char)v.box_alpha), sx + 1, y + 1,
                     ALLEGRO_ALIGN_CENTRE, v.text);
        al_draw_text(font, al_map_rgba(v.r, v.g, v.b, (unsigned char)v.alpha), sx, y,
                     ALLEGRO_ALIGN_CENTRE, v.text);
    }
    for (int i = 0; i < COMBAT_HUD_MAX_LABELS; i++) {
        CombatHudTextView v = combat_hud_label_view(i);
        if (!v.active) continue;
        float sx, sy;
        _project(v.wx, v.wy, v.wz, half_w, half_h, zoom, &sx, &sy);
        float y = sy - 40.0f * zoom;
        float tw = (float)al_get_text_width(font, v.text), th = (float)al_get_font_line_height(font);
        float x0 = sx - tw / 2 - 5, y0 = y - 5, x1 = sx + tw / 2 + 5, y1 = y + th + 5;
        al_draw_filled_rounded_rectangle(x0, y0, x1, y1, 4, 4, al_map_rgba(0, 0, 0, (unsigned char)v.box_alpha));
        al_draw_rounded_rectangle(x0, y0, x1, y1, 4, 4, al_map_rgba(160, 160, 160, (unsigned char)v.alpha), 1);
        al_draw_text(font, al_map_rgba(v.r, v.g, v.b, (unsigned char)v.alpha), sx, y,
                     ALLEGRO_ALIGN_CENTRE, v.text);
    }
}
