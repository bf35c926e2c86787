/* The world's keys other than attacks: Escape's chain (the window in
 * front, the autocast, the aimed spell, auto-attack, the target, then the
 * game menu), Tab's target cycling, V's quick potion, E's talk or use of
 * what is in reach, and F12's screenshot, said where it went. A key that
 * finds nothing to act on says so. */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "combat/combat_hud.h"
#include "combat/target.h"
#include "directions.h"
#include "inventory.h"
#include "map_chunk.h"
#include "net/server_dispatch.h"
#include "object_reach.h"
#include "potion_def.h"
#include "render/map_renderer.h"
#include "ui/chat_ui.h"
#include "ui/game_window.h"
#include "ui/screenshot.h"
#include "world/social_windows.h"
#include "world/window_input.h"
#include "world/world_input_internal.h"

namespace world_input_internal {

void talk_to(WorldInput *wi, const RemoteEntity *npc) {
    const RemoteEntity *self = local_entity(wi);
    const int near = self && dist_sq(self->wx, self->wy, npc->wx, npc->wy) <= WORLD_TALK_RANGE * WORLD_TALK_RANGE;
    send_one(wi->netw, near ? MSG_NPC_INTERACT : MSG_MOVE_TO_INTERACT, npc->entity_id);
}

void key_escape(WorldInput *wi) {
    /* the window in front is what the player looks at: it goes first */
    if (world_windows_escape(wi)) return;
    if (spell_autocasting) {
        /* the spell is put down with its repeat: a lit slot would start it
         * again at the next F or click on the foe */
        cancel_autocast(wi);
        if (wi->hotbar) wi->hotbar->selected_slot = -1;
        return;
    }
    if (wi->hotbar && wi->hotbar->selected_slot >= 0) {
        wi->hotbar->selected_slot = -1;
        return;
    }
    if (wi->combat->auto_attack_active) {
        wi->combat->auto_attack_active = 0;
        if (online(wi)) send_cast(wi->netw, "auto_attack", -1, 0);
        notice("ui.notice.autoattack_off", "Auto-Attack OFF");
        return;
    }
    /* a figure talked to is picked only to talk again: dropping it is no
     * step the player sees, so it takes no press of its own before the menu */
    const RemoteEntity *t = target_get() >= 0 ? entity_manager_get(target_get()) : nullptr;
    if (target_get() < 0 || (t && t->entity_type == 2)) {
        target_clear();
        wi->exit_confirm_requested = 1;
        return;
    }
    target_clear();
}

void key_quick_potion(WorldInput *wi) {
    if (!logged_in(wi)) return;
    const int want = wi->shift_held ? POTION_MANA_RESTORE : POTION_HP_RESTORE;
    if (wi->inv) {
        for (int i = 0; i < INVENTORY_SLOTS; i++) {
            const InvSlot &s = wi->inv->inventory.slots[i];
            if (s.type != ITEM_POTION || s.stack_count <= 0) continue;
            const PotionDef *pd = potion_def_get(s.item_id);
            if (pd && (int)pd->potion_type == want) {
                send_one(wi->netw, MSG_USE_POTION, i);
                return;
            }
        }
    }
    if (want == POTION_MANA_RESTORE) notice("ui.notice.no_mana_potions", "No Mana potions");
    else notice("ui.notice.no_hp_potions", "No HP potions");
}

namespace {

/* The figure E talks to: of those in reach, the nearest one the player
 * faces (within the facing's own eighth of the circle, 22.5 degrees either
 * side), else the nearest at all, so at a crowded spot the one looked at
 * answers rather than one beside or behind. */
constexpr float kFacingCos = 0.9239f; /* cos 22.5 degrees */

const RemoteEntity *npc_to_talk_to(const RemoteEntity *self) {
    const bool facing_known = dir_is_valid(self->direction);
    const float fx = facing_known ? DIR_STEP_DX[self->direction] : 0.0f;
    const float fy = facing_known ? DIR_STEP_DY[self->direction] : 0.0f;
    const float flen = std::sqrt(fx * fx + fy * fy);
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    const RemoteEntity *nearest = nullptr, *faced = nullptr;
    float nearest_d = WORLD_TALK_RANGE * WORLD_TALK_RANGE, faced_d = nearest_d;
    for (int i = 0; i < count; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active || e.entity_id <= ENTITY_PLAYER_ID_MAX) continue;
        const float d = dist_sq(self->wx, self->wy, e.wx, e.wy);
        if (d >= WORLD_TALK_RANGE * WORLD_TALK_RANGE) continue;
        if (d < nearest_d) nearest_d = d, nearest = &e;
        const float dx = e.wx - self->wx, dy = e.wy - self->wy, len = std::sqrt(d);
        const bool ahead = facing_known && len > 0.0f && (dx * fx + dy * fy) / (len * flen) >= kFacingCos;
        if (ahead && d < faced_d) faced_d = d, faced = &e;
    }
    return faced ? faced : nearest;
}

} // namespace

namespace {

/* The object E uses: of the doors, portals, stairs and chests the player
 * can reach (the shared reach, which every tile touching the object's is
 * within), the nearest. A landmark is only a name on the map: nothing to
 * use. NULL when none; *d its distance. */
const MapObject *object_to_use(const RemoteEntity *self, int *tx, int *ty, float *d) {
    const int px = (int)std::floor(self->wx), py = (int)std::floor(self->wy);
    const int r = (int)std::ceil(OBJECT_USE_REACH);
    const MapObject *best = nullptr;
    float best_d = 0.0f;
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            const int x = px + dx, y = py + dy;
            if (!object_in_reach(self->wx, self->wy, x, y)) continue;
            const MapObject *o = map_renderer_get_map_object_at((float)x + 0.5f, (float)y + 0.5f);
            if (!o || o->type < IOBJ_DOOR || o->type > IOBJ_CHEST) continue;
            const float od = object_reach_distance(self->wx, self->wy, x, y);
            if (best && od >= best_d) continue;
            best = o;
            best_d = od;
            *tx = x;
            *ty = y;
        }
    *d = best_d;
    return best;
}

} // namespace

void key_interact(WorldInput *wi) {
    if (!logged_in(wi)) return;
    const RemoteEntity *self = local_entity(wi);
    if (!self || !self->active) return;
    /* what is nearer answers (the object at an equal distance): a chest at
     * the player's feet is opened (or says it is open) rather than a figure
     * a few steps on talked to */
    const RemoteEntity *npc = npc_to_talk_to(self);
    int tx = 0, ty = 0;
    float od = 0.0f;
    const MapObject *obj = object_to_use(self, &tx, &ty, &od);
    if (obj && (!npc || od <= std::sqrt(dist_sq(self->wx, self->wy, npc->wx, npc->wy)))) {
        send_object(wi, MSG_INTERACT_OBJECT, tx, ty);
        return;
    }
    if (npc) {
        send_one(wi->netw, MSG_NPC_INTERACT, npc->entity_id);
        return;
    }
    notice("ui.notice.nothing_in_reach", "Nothing to talk to or use within reach");
}

void key_tab(WorldInput *wi) {
    const RemoteEntity *self = local_entity(wi);
    if (!self || !self->active) return;
    target_cycle(1, wi->shift_held ? TARGET_FILTER_FRIENDLY : TARGET_FILTER_HOSTILE, self->entity_id, self->wx,
                 self->wy);
    /* an empty pick would look like a key that does nothing */
    if (target_get() >= 0) return;
    if (wi->shift_held) notice("ui.notice.nobody_near", "Nobody near to select");
    else notice("ui.notice.no_enemy_near", "No enemy near to target");
}

/* F12: the picture is taken before the notice is drawn, and the notice
 * says where it went (the folder is the game's own, wherever it runs). */
void key_screenshot(WorldInput *wi) {
    const std::string before = screenshot_last_path();
    save_screenshot(wi->display, wi->cam, local_id(wi));
    const char *path = screenshot_last_path();
    if (!path[0] || before == path) {
        notice("ui.notice.screenshot_failed", "The screenshot could not be saved");
        return;
    }
    /* over the figure the short path (a floating text is short); the
     * chat keeps the whole one, which is where a player looks it up */
    const char *fmt = game_window_fmt("ui.notice.screenshot_saved_fmt", "Screenshot saved: %s");
    char text[320];
    std::snprintf(text, sizeof text, fmt, path);
    if (const RemoteEntity *me = local_entity(wi)) combat_hud_add_float_text(me->wx, me->wy, me->wz, text, 255, 200, 80);
    std::error_code ec;
    const std::string where = std::filesystem::absolute(path, ec).string();
    std::snprintf(text, sizeof text, fmt, ec ? path : where.c_str());
    if (wi->social && wi->social->chat) chat_ui_add_system(wi->social->chat, text);
    else notice_text(text);
}

} // namespace world_input_internal
