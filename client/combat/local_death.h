/* What the local player's death takes away from the controls (the held
 * attack keys, auto-attack and the selected hotbar slot) and what it shows
 * until the server stands the player up again: a "You died" banner across
 * the screen with the seconds left. The dispatch reports the death
 * (client_local_player_died in world_services.h); the world binds the
 * records it changes while it exists and draws the banner over its windows.
 * Main thread only. */
#ifndef VASKORO_CLIENT_LOCAL_DEATH_H
#define VASKORO_CLIENT_LOCAL_DEATH_H

#include <allegro5/allegro_font.h>

#include "combat/combat_repeat.h"
#include "state/entity_manager.h"
#include "ui/hotbar_ui.h"

/* The records a death clears from now on; NULL for either (the world's
 * exit) leaves that one alone. */
void client_local_death_bind(CombatRepeat *combat, HotbarUI *hotbar);

/* What the screen says while the local player lies dead. */
typedef struct LocalDeathBanner {
    int visible;
    char title[64];
    char line[128]; /* the seconds until the respawn; "" once they are over */
} LocalDeathBanner;
/* The whole seconds until the server stands `self` up, at `now` (the
 * clock of its death_start): the server's respawn delay less the time
 * since the death was heard of, rounded up; 0 once it is over, or for
 * NULL, a living entity or one whose death has no time. The banner and the
 * chat's line both say this figure, so they never disagree. */
int client_local_death_seconds_left(const RemoteEntity *self, double now);
/* The banner for the local entity `self` at `now` (the clock of its
 * death_start): visible while self is dead, whatever the time; none for
 * NULL. Cannot fail. */
LocalDeathBanner client_local_death_banner(const RemoteEntity *self, double now);
/* Draws a visible banner over the w x h screen: a band across it with the
 * title in title_font (font when NULL) and the line in font under it.
 * Nothing for NULL, an invisible banner or no font. */
void client_local_death_draw(const LocalDeathBanner *b, ALLEGRO_FONT *font, ALLEGRO_FONT *title_font, int w, int h);

#endif
