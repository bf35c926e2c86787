/* INTERIM, for the owner of the combat HUD to delete when it lands: notices
 * go to the log and are counted, so refusals stay visible meanwhile. */
#include <cstdio>

#include "combat_hud.h"
#include "loc.h"
#include "vaskoro/n_log.h"

int g_combat_hud_interim_notice_count = 0;
char g_combat_hud_interim_last_notice[128];

void combat_hud_show_local_notice(const char *text) {
    if (!text || !text[0]) return;
    const char *shown = loc(text);
    std::snprintf(g_combat_hud_interim_last_notice, sizeof(g_combat_hud_interim_last_notice), "%s", shown);
    g_combat_hud_interim_notice_count++;
    n_log(LOG_INFO, "notice: %s", shown);
}
