#include "combat/local_death.h"

#include "combat/combat_hud.h"
#include "loc.h"
#include "net/world_services.h"

namespace {
CombatRepeat *s_combat = nullptr;
HotbarUI *s_hotbar = nullptr;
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
    combat_hud_show_local_notice(loc_str("ui.notice.you_died", "You died"));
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
