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

namespace {

/* A tile the cached map says nothing can stand on; a tile of a chunk not
 * here yet is left to the server's path. */
bool known_blocked(int tx, int ty) {
    const float x = (float)tx + 0.5f, y = (float)ty + 0.5f;
    const Chunk *c = map_renderer_get_chunk((int)std::floor(x / CHUNK_SIZE), (int)std::floor(y / CHUNK_SIZE));
    return c && c->loaded && map_renderer_get_collision_at(x, y);
}

/* Asks for the walk to npc: to the free tile beside its own nearest the
 * player, so the player stops beside the figure rather than in it (its own
 * tile when every one around is blocked). */
void walk_beside(WorldInput *wi, const RemoteEntity *self, const RemoteEntity *npc) {
    const int nx = (int)std::floor(npc->wx), ny = (int)std::floor(npc->wy);
    int gx = nx, gy = ny;
    bool found = false;
    float best = 0.0f;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            if ((dx == 0 && dy == 0) || known_blocked(nx + dx, ny + dy)) continue;
            const float d = dist_sq(self->wx, self->wy, (float)(nx + dx) + 0.5f, (float)(ny + dy) + 0.5f);
            if (found && d >= best) continue;
            found = true;
            best = d;
            gx = nx + dx;
            gy = ny + dy;
        }
    const float cx = (float)gx + 0.5f, cy = (float)gy + 0.5f;
    const int v[3] = {gx, gy, map_renderer_get_height_at(cx, cy)};
    const double d[4] = {cx, cy, self->wx, self->wy};
    send_ints(wi->netw, MSG_MOVE_TO, v, 3, d, 4);
    /* the figure is the walk's mark: no marker under the tile beside it */
    hide_marker();
    wi->talk_walk_eid = npc->entity_id;
    wi->talk_walk_tx = nx;
    wi->talk_walk_ty = ny;
    wi->talk_walk_at = wi->now;
}

} // namespace

/* The word to npc, asked as a walk to talk: the server talks at once where
 * it has the two within reach, and else takes the last steps itself (the
 * figure waiting) and talks there. The player's figure is drawn a moment
 * behind its walk and a figure on its rounds a moment behind its own, so
 * at the reach's edge the server may have them a little further apart
 * than the screen shows: a plain talk was then refused with "Come closer
 * to talk" and no step. */
namespace {
void talk_or_step(WorldInput *wi, const RemoteEntity *npc) { send_one(wi->netw, MSG_MOVE_TO_INTERACT, npc->entity_id); }
} // namespace

void talk_to(WorldInput *wi, const RemoteEntity *npc) {
    const RemoteEntity *self = local_entity(wi);
    wi->talk_walk_eid = -1;
    if (!self) return;
    if (dist_sq(self->wx, self->wy, npc->wx, npc->wy) <= WORLD_TALK_RANGE * WORLD_TALK_RANGE) {
        talk_or_step(wi, npc);
        return;
    }
    /* out of reach: the client walks there and speaks in reach, as E does;
     * a figure on its rounds is followed rather than met where it stood */
    walk_beside(wi, self, npc);
    wi->talk_walk_since = wi->now;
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
    /* one press does one thing: a picked figure, friendly or not, is
     * dropped (its ring and frame go) and only the next press opens the
     * menu, so a press never both drops it and covers the world */
    if (target_get() >= 0) {
        target_clear();
        return;
    }
    wi->exit_confirm_requested = 1;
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

/* The figure E talks to: of the friendly ones in reach, the nearest one the
 * player faces (within the facing's own eighth of the circle, 22.5 degrees
 * either side), else the nearest at all, so at a crowded spot the one
 * looked at answers rather than one beside or behind. A hostile figure has
 * nothing to say: a wolf in front never takes the word from a villager
 * behind. */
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
        if (!e.active || e.is_dead || e.entity_id <= ENTITY_PLAYER_ID_MAX || e.entity_type != 2)
            continue;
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
    wi->talk_walk_eid = -1;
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
    const int before = target_get();
    target_cycle(1, wi->shift_held ? TARGET_FILTER_FRIENDLY : TARGET_FILTER_HOSTILE, self->entity_id, self->wx,
                 self->wy);
    /* an empty pick, or the same one again (the only one near is picked
     * already), would look like a key that does nothing */
    if (target_get() >= 0 && target_get() == before) {
        if (wi->shift_held) notice("ui.notice.nobody_else_near", "Nobody else near");
        else notice("ui.notice.no_other_enemy_near", "No other enemy near");
        return;
    }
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

void world_input_talk_step(WorldInput *wi, int steered) {
    using namespace world_input_internal;
    if (!wi || wi->talk_walk_eid < 0) return;
    const RemoteEntity *self = local_entity(wi), *npc = entity_manager_get(wi->talk_walk_eid);
    if (steered || !logged_in(wi) || !self || !self->active || self->is_dead || !npc || !npc->active ||
        npc->is_dead) {
        wi->talk_walk_eid = -1;
        return;
    }
    if (wi->now - wi->talk_walk_since > WORLD_TALK_WALK_GIVE_UP_S) {
        /* a walk that never came within reach says so, as the server's
         * refusal of a talk from afar does */
        wi->talk_walk_eid = -1;
        notice("server.npc.too_far", "Come closer to talk");
        return;
    }
    const float reach = WORLD_TALK_RANGE - WORLD_TALK_WALK_SLACK;
    if (dist_sq(self->wx, self->wy, npc->wx, npc->wy) <= reach * reach) {
        talk_or_step(wi, npc);
        wi->talk_walk_eid = -1;
        return;
    }
    const bool moved = (int)std::floor(npc->wx) != wi->talk_walk_tx || (int)std::floor(npc->wy) != wi->talk_walk_ty;
    if (moved && wi->now - wi->talk_walk_at >= WORLD_TALK_WALK_REPATH_S) walk_beside(wi, self, npc);
}
