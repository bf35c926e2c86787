/* The local player's death: what it takes from the controls when the
 * dispatch reports it, and the banner the screen shows until the respawn. */
#include "combat/local_death.h"

#include <allegro5/allegro_primitives.h>

#include <math.h>
#include <stdio.h>

#include "combat/combat_hud.h"
#include "core/server_view.h"
#include "loc.h"
#include "net/world_services.h"
#include "render/world_buffer.h"
#include "ui/game_window.h"

namespace {
CombatRepeat *s_combat = nullptr;
HotbarUI *s_hotbar = nullptr;

/* The banner's band: its top at this share of the screen's height, under
 * the HUD's frames and above the fallen figure in the middle; its padding
 * around the two lines. */
constexpr float kBandTop = 0.28f;
constexpr float kBandPad = 14.0f;
} // namespace

void client_local_death_bind(CombatRepeat *combat, HotbarUI *hotbar) {
    s_combat = combat;
    s_hotbar = hotbar;
}

/* A dead player attacks nothing: a held key or auto-attack left on would
 * send attacks again the moment the player is back. Coming back changes
 * nothing here; the dispatch clears the marker and the target itself. */
void client_local_player_died(int dead) {
    if (!dead) return;
    /* the death note writes the chat's line, with the seconds to wait:
     * the notice floats, and is not said in the chat a second time */
    combat_hud_show_local_notice_told(loc_str("ui.notice.you_died", "You died"));
    if (s_combat) {
        s_combat->attack_key_held = 0;
        s_combat->ranged_key_held = 0;
        s_combat->auto_attack_active = 0;
    }
    if (s_hotbar) {
        hotbar_ui_set_selected(s_hotbar, -1);
        s_hotbar->auto_attack_active = 0;
    }
}

/* The floating notice above lasts a second and a window may cover it: the
 * banner holds the news for as long as it is true. */
LocalDeathBanner client_local_death_banner(const RemoteEntity *self, double now) {
    LocalDeathBanner b{};
    if (!self || !self->active || !self->is_dead) return b;
    b.visible = 1;
    snprintf(b.title, sizeof b.title, "%s", loc_str("ui.notice.you_died", "You died"));
    /* the line goes once the time is up while the banner waits for the
     * server's word */
    const int left = client_local_death_seconds_left(self, now);
    if (left > 0)
        snprintf(b.line, sizeof b.line, game_window_fmt("ui.death.stand_up_fmt", "You stand up at the spawn in %d s"), left);
    return b;
}

int client_local_death_seconds_left(const RemoteEntity *self, double now) {
    if (!self || !self->active || !self->is_dead || self->death_start <= 0.0) return 0;
    /* the server's delay counts from its death; ours from when we heard of
     * it: a second late at most */
    const double left = g_server_view.respawn_delay_sec - (now - self->death_start);
    /* a delay no int holds (a server's odd figure) says nothing rather
     * than a wrapped number */
    return left > 0.0 && left < 1e6 ? (int)ceil(left) : 0;
}

void client_local_death_draw(const LocalDeathBanner *b, ALLEGRO_FONT *font, ALLEGRO_FONT *title_font, int w, int h) {
    if (!b || !b->visible || !font) return;
    ALLEGRO_FONT *big = title_font ? title_font : font;
    const float th = (float)al_get_font_line_height(big), lh = (float)al_get_font_line_height(font);
    const float top = floorf((float)h * kBandTop), bottom = top + th + (b->line[0] ? lh + 6.0f : 0.0f) + 2 * kBandPad;
    const float cx = floorf((float)w / 2);
    al_draw_filled_rectangle(0, top, (float)w, bottom, al_map_rgba(0, 0, 0, 150));
    n_gui_draw_text(big, al_map_rgba(0, 0, 0, 200), cx + 2, top + kBandPad + 2, ALLEGRO_ALIGN_CENTRE, b->title);
    n_gui_draw_text(big, al_map_rgb(210, 40, 30), cx, top + kBandPad, ALLEGRO_ALIGN_CENTRE, b->title);
    g_frame_draw_calls += 3;
    if (!b->line[0]) return;
    n_gui_draw_text(font, al_map_rgb(235, 225, 215), cx, top + kBandPad + th + 6.0f, ALLEGRO_ALIGN_CENTRE, b->line);
    g_frame_draw_calls++;
}
