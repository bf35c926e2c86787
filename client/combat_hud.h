/* The combat HUD as actions use it: a notice over the local player, the one
 * way a refused action is reported. Main thread only. */
#ifndef VASKORO_CLIENT_COMBAT_HUD_H
#define VASKORO_CLIENT_COMBAT_HUD_H

/* Shows text (a localisation key or a text) over the local player; NULL or
 * empty text is ignored. */
void combat_hud_show_local_notice(const char *text);

/* Interim, until the HUD lands (its owner deletes these two): notices shown
 * so far and the last one, for the callers' tests. */
extern int g_combat_hud_interim_notice_count;
extern char g_combat_hud_interim_last_notice[128];

#endif
