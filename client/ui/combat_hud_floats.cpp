/* Drawing the combat HUD's world texts over the world, after the GUI, in
 * the renderer's overlay projection. */
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <stdio.h>

#include "combat_hud_ui.h"
#include "screen_layout.h"
#include "vaskoro/n_gui.h"

static CombatHudProjectFn _project = nullptr;
/* The last frame's projection, for the texts drawn again beside the windows. */
static float _half_w = 0, _half_h = 0, _zoom = 1;
static int _projected = 0;
/* Where each floating text was drawn last frame (w 0: not drawn). */
static ScreenRect _drawn[COMBAT_HUD_MAX_FLOATS];
/* The name tags over the figures this frame. */
static ScreenRect _tags[COMBAT_HUD_MAX_NAME_TAGS];
static int _tag_count = 0;

void combat_hud_set_name_tags(const ScreenRect *tags, int n) {
    _tag_count = 0;
    for (int i = 0; tags && i < n && i < COMBAT_HUD_MAX_NAME_TAGS; i++) _tags[_tag_count++] = tags[i];
}

/* A floating text lying on a HUD strip (the ribbon, the target frame)
 * would be drawn under it, and the answer lost: it goes just below the
 * strip instead, towards the figure it rose from. */
static float _clear_of_strips(float x, float y, float w, float h) {
    ScreenRect strips[32];
    const int n = screen_layout_strips(strips, 32);
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++) {
            const ScreenRect t{x, y, w, h};
            if (screen_rect_overlap(&t, &strips[i])) y = strips[i].y + strips[i].h + 2;
        }
    return y;
}

/* Two texts rising from one spot (a "MISS" and the refusal that followed
 * it) would be drawn through each other, and a notice over the player
 * through the name of a player standing beside it: a later text in the
 * table goes just above any drawn before it this frame that it meets, and
 * above any name tag. Each move is upwards, so it ends. */
static float _clear_of_texts(int upto, float x, float y, float w, float h) {
    for (int pass = 0; pass < COMBAT_HUD_MAX_FLOATS + COMBAT_HUD_MAX_NAME_TAGS; pass++) {
        int moved = 0;
        auto lift = [&](const ScreenRect &r) {
            const ScreenRect t{x, y, w, h};
            if (r.w > 0 && screen_rect_overlap(&t, &r)) {
                y = r.y - h - 1;
                moved = 1;
            }
        };
        for (int k = 0; k < _tag_count; k++) lift(_tags[k]);
        for (int k = 0; k < upto; k++) lift(_drawn[k]);
        if (!moved) break;
    }
    return y;
}

void combat_hud_set_projection(CombatHudProjectFn fn) { _project = fn; }

void combat_hud_draw_floats(ALLEGRO_FONT *font, float dt, float half_w, float half_h, float cam_x,
                            float cam_y, float zoom) {
    (void)cam_x;
    (void)cam_y;
    combat_hud_age_texts(dt);
    combat_hud_echo_age(dt);
    if (!_project) return;
    _half_w = half_w;
    _half_h = half_h;
    _zoom = zoom;
    _projected = 1;
    /* where the notices start: the echo asks which window lies over it */
    if (const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id())) {
        float sx, sy;
        _project(me->wx, me->wy, me->wz, half_w, half_h, zoom, &sx, &sy);
        combat_hud_note_player_spot(sx, sy);
    }
    if (!font) return;
    /* what strikes a covered player is drawn beside the windows instead */
    const int covered = combat_hud_player_covered();
    const float th = (float)al_get_font_line_height(font);
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        _drawn[i] = ScreenRect{0, 0, 0, 0};
        CombatHudTextView v = combat_hud_float_view(i);
        if (!v.active || (covered && v.player_hurt)) continue;
        float sx, sy;
        _project(v.wx, v.wy, v.wz, half_w, half_h, zoom, &sx, &sy);
        const float tw = (float)al_get_text_width(font, v.text);
        float y = _clear_of_texts(i, sx - tw / 2, _clear_of_strips(sx - tw / 2, sy - v.rise, tw, th), tw, th);
        _drawn[i] = ScreenRect{sx - tw / 2, y, tw, th};
        n_gui_draw_text(font, al_map_rgba(0, 0, 0, (unsigned char)v.box_alpha), sx + 1, y + 1,
                     ALLEGRO_ALIGN_CENTRE, v.text);
        n_gui_draw_text(font, al_map_rgba(v.r, v.g, v.b, (unsigned char)v.alpha), sx, y,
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
        n_gui_draw_text(font, al_map_rgba(v.r, v.g, v.b, (unsigned char)v.alpha), sx, y,
                     ALLEGRO_ALIGN_CENTRE, v.text);
    }
}

int combat_hud_float_drawn(int i, float *x, float *y, float *w, float *h) {
    if (i < 0 || i >= COMBAT_HUD_MAX_FLOATS || _drawn[i].w <= 0) return 0;
    if (x) *x = _drawn[i].x;
    if (y) *y = _drawn[i].y;
    if (w) *w = _drawn[i].w;
    if (h) *h = _drawn[i].h;
    return 1;
}

void combat_hud_draw_hurt_beside_windows(ALLEGRO_FONT *font) {
    if (!font || !_project || !_projected || !combat_hud_player_covered()) return;
    const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id());
    const float th = (float)al_get_font_line_height(font);
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        CombatHudTextView v = combat_hud_float_view(i);
        if (!v.active || !v.player_hurt) continue;
        float sx, sy;
        _project(v.wx, v.wy, v.wz, _half_w, _half_h, _zoom, &sx, &sy);
        /* away from the figure the number needs its own ground, and the
         * health it leaves says what the hidden bar would; room for the
         * whole text and any health, so a long line is never cut (which
         * would drop the health, or split a letter of two bytes) */
        char text[sizeof v.text + sizeof "  (HP -2147483648/-2147483648)"];
        if (me && me->hp_max > 0)
            snprintf(text, sizeof text, "%s  (HP %d/%d)", v.text, me->hp > 0 ? me->hp : 0, me->hp_max);
        else
            snprintf(text, sizeof text, "%s", v.text);
        const float tw = (float)al_get_text_width(font, text);
        float bx = sx - tw / 2 - 6, by = sy - v.rise - 3;
        if (!combat_hud_place_clear_of_windows(&bx, &by, tw + 12, th + 6)) continue;
        al_draw_filled_rounded_rectangle(bx, by, bx + tw + 12, by + th + 6, 4, 4,
                                         al_map_rgba(0, 0, 0, (unsigned char)(v.alpha * 3 / 4)));
        n_gui_draw_text(font, al_map_rgba(v.r, v.g, v.b, (unsigned char)v.alpha), bx + 6, by + 3, 0, text);
    }
}
