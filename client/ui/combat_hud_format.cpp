/* What the combat HUD's frames, column, wheel and tooltip show, as pure
 * functions of the entity and the numbers: texts, fills, heights, order and
 * placement. */
#include <cmath>
#include <cstdio>

#include "combat_hud_ui.h"
#include "combat_stats.h"
#include "game_window.h"
#include "npc_def.h"

// Turns combat numbers into what the HUD shows: short texts written to a caller's buffer, bar
// fills from 0 to 1, frame heights, draw order and positions. No state is kept between calls,
// though the target's name is looked up in the entity manager and the NPC definitions. The text
// writers return without touching a null or zero-sized buffer. Times are cut to whole units, so
// 119999 ms reads 1m.
void combat_hud_status_time_text(char *buf, size_t size, int remaining_ms) {
    if (!buf || size == 0) return;
    if (remaining_ms >= 60000)
        std::snprintf(buf, size, "%dm", remaining_ms / 60000);
    else if (remaining_ms >= 1000)
        std::snprintf(buf, size, "%ds", remaining_ms / 1000);
    else if (remaining_ms >= 1)
        std::snprintf(buf, size, "<1s");
    else
        buf[0] = '\0';
}

void combat_hud_stack_text(char *buf, size_t size, int stacks) {
    if (!buf || size == 0) return;
    // A single stack gives an empty text, which _draw_effect takes as no badge; 150 stacks read
    // 99.
    if (stacks <= 1)
        buf[0] = '\0';
    else
        std::snprintf(buf, size, "%d", stacks > 99 ? 99 : stacks);
}

int combat_hud_effect_order(const RemoteEntity *e, int *out) {
    if (!e || !out) return 0;
    int n = e->status_effect_count;
    if (n > ENTITY_MAX_STATUS_EFFECTS) n = ENTITY_MAX_STATUS_EFFECTS;
    int k = 0;
    // Pass 0 takes what is not a debuff, pass 1 the debuffs, each in entity order: debuff, buff,
    // debuff gives 1, 0, 2. The caller's array needs ENTITY_MAX_STATUS_EFFECTS places.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++) {
            bool debuff = e->status_effects[i].effect_class == STATUS_EFFECT_DEBUFF;
            if (debuff == (pass == 1)) out[k++] = i;
        }
    return k;
}

void combat_hud_level_text(char *buf, size_t size, int level, int xp, int xp_next, int rebirths) {
    if (!buf || size == 0) return;
    if (rebirths > 0) {
        if (xp_next <= 0)
            std::snprintf(buf, size, game_window_fmt("ui.combat_hud.level_rebirth_max", "Lv%d [R%d]  XP: MAX"),
                          level, rebirths);
        else
            std::snprintf(buf, size,
                          game_window_fmt("ui.combat_hud.level_rebirth_xp", "Lv%d [R%d]  XP: %d/%d"), level,
                          rebirths, xp, xp_next);
    } else if (xp_next <= 0) {
        std::snprintf(buf, size, game_window_fmt("ui.combat_hud.level_max", "Lv%d  XP: MAX"), level);
    } else {
        std::snprintf(buf, size, game_window_fmt("ui.combat_hud.level_xp", "Lv%d  XP: %d/%d"), level, xp,
                      xp_next);
    }
}

float combat_hud_xp_fill(int level, int xp, int xp_next) {
    if (xp_next < 1) return 1.0f;
    // Both xp values are totals, so the level's own start is taken off: start 100, next 300 and xp
    // 150 fill 50/200 = 0.25.
    long long base = xp_for_level(level);
    long long span = (long long)xp_next - base;
    if (span <= 0) return 0.0f;
    double r = (double)((long long)xp - base) / (double)span;
    return r < 0 ? 0.0f : (r > 1 ? 1.0f : (float)r);
}

int combat_hud_target_height(const RemoteEntity *e) {
    // A null entity never gets 58, and _paint_target relies on that when it reads the mana.
    if (e && (e->entity_type == 0 || e->entity_type == 2) && e->mana_max >= 1) return 58;
    return 40;
}

void combat_hud_target_name(char *buf, size_t size, int eid) {
    if (!buf || size == 0) return;
    const RemoteEntity *e = entity_manager_get(eid);
    if (!e) {
        std::snprintf(buf, size, game_window_fmt("ui.combat_hud.target_entity_fallback", "Entity #%d"), eid);
        return;
    }
    if (e->entity_type == 0) {
        if (e->display_name[0])
            game_window_copy(buf, size, e->display_name);
        else
            std::snprintf(buf, size, game_window_fmt("ui.combat_hud.target_player_fallback", "Player #%d"),
                          eid);
        return;
    }
    if (e->npc_id[0]) {
        const NpcDef *def = npc_def_get(e->npc_id);
        game_window_copy(buf, size, (def && def->display_name[0]) ? def->display_name : e->npc_id);
        return;
    }
    std::snprintf(buf, size, game_window_fmt("ui.combat_hud.target_entity_fallback", "Entity #%d"), eid);
}

int combat_hud_bar_tier(float ratio) {
    // The bounds belong to the lower tier: exactly 0.5 is tier 1 and exactly 0.25 is tier 2.
    if (ratio > 0.5f) return 0;
    if (ratio > 0.25f) return 1;
    return 2;
}

float combat_hud_ratio(int cur, int max) {
    if (max <= 0) return 0.0f;
    float r = (float)cur / (float)max;
    return r < 0 ? 0.0f : (r > 1 ? 1.0f : r);
}

void combat_hud_wheel_marker(float t, float *dx, float *dy, int *kind) {
    const float PI = 3.14159265358979f;
    // Taking off a quarter turn puts hour 0 at the top; with y growing downwards, 6 lies right and
    // 12 at the bottom.
    float a = t / 24.0f * 2.0f * PI - PI / 2.0f;
    if (dx) *dx = 20.0f * std::cos(a);
    if (dy) *dy = 20.0f * std::sin(a);
    if (kind) {
        if (t >= 6.0f && t < 18.0f)
            *kind = 0;
        else if ((t >= 5.0f && t < 6.0f) || (t >= 18.0f && t < 19.0f))
            *kind = 1;
        else
            *kind = 2;
    }
}

void combat_hud_wheel_time_text(char *buf, size_t size, float t) {
    if (!buf || size == 0) return;
    int h = (int)t;
    // The fraction of the hour becomes minutes, so 13.75 reads 13:45.
    int m = (int)((t - (float)h) * 60.0f);
    if (h < 0) h = 0;
    if (m < 0) m = 0;
    if (m > 59) m = 59;
    std::snprintf(buf, size, "%02d:%02d", h, m);
}

void combat_hud_tooltip_pos(int mx, int my, float bw, float bh, float th, int sw, int sh, float *x,
                            float *y) {
    (void)bh;
    float px = (float)mx + 14.0f, py = (float)my + 14.0f;
    if (px + bw > (float)sw) px = (float)sw - bw - 2.0f;
    // The 26 is the 14 pixel offset plus the 12 that the tooltip adds to th for its box, so a
    // moved box ends 2 pixels above the display's edge.
    if ((float)my + th + 26.0f > (float)sh) py = (float)sh - th - 14.0f;
    // Clamped last, so a box larger than the display keeps its top left corner in view.
    if (px < 0) px = 0;
    if (py < 0) py = 0;
    if (x) *x = px;
    if (y) *y = py;
}
