/* In-world input: the GUI first, then keys and pointer actions as client
 * requests, labels, camera moves and local notices. */
#include "world/world_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "combat/attack.h"
#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "entity/entity_hit.h"
#include "entity/entity_rules.h"
#include "entity/entity_sprite_cache.h"
#include "entity/ground_items.h"
#include "loc.h"
#include "inventory.h"
#include "potion_def.h"
#include "combat/pvp_client.h"
#include "render/iso_pick.h"
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "net/server_dispatch.h"
#include "spell_def.h"
#include "static_object_def.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "directions.h"
#include "ui/client_ui_util.h"
#include "ui/game_window.h"
#include "ui/screenshot.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "world/journal_windows.h"
#include "world/shop_windows.h"
#include "ui/chat_ui.h"
#include "world/social_windows.h"
#include "world/window_input.h"

namespace {

/* Allegro's event types the handler tells apart. */
constexpr int EV_KEY_DOWN = ALLEGRO_EVENT_KEY_DOWN;
constexpr int EV_KEY_UP = ALLEGRO_EVENT_KEY_UP;
constexpr int EV_AXES = ALLEGRO_EVENT_MOUSE_AXES;
constexpr int EV_BUTTON_DOWN = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
constexpr int EV_BUTTON_UP = ALLEGRO_EVENT_MOUSE_BUTTON_UP;

constexpr int BUTTON_LEFT = 1, BUTTON_RIGHT = 2, BUTTON_MIDDLE = 3;

/* ---- sending ---- */

/* One request: header, then ints, then doubles. Nothing without a
 * connection; a message that cannot be built is dropped. */
int send_ints(NETWORK *netw, int type, const int *ints, int n_ints, const double *dbl = nullptr, int n_dbl = 0) {
    if (!netw) return 0;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    int ok = client_msg_begin(m, type);
    for (int i = 0; ok && i < n_ints; i++) ok = add_int_to_msg(m, ints[i]);
    for (int i = 0; ok && i < n_dbl; i++) ok = add_nb_to_msg(m, dbl[i]);
    return client_msg_finish_send(netw, &m, ok);
}

int send_one(NETWORK *netw, int type, int v) { return send_ints(netw, type, &v, 1); }

int send_cast(NETWORK *netw, const char *spell, int target, int force) {
    if (!netw) return 0;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    int ok = client_msg_begin(m, MSG_CAST_SPELL) && add_strdup_to_msg(m, spell) && add_int_to_msg(m, target) &&
             add_int_to_msg(m, force);
    return client_msg_finish_send(netw, &m, ok);
}

void notice(const char *key, const char *english) { combat_hud_show_local_notice(loc_str(key, english)); }
void notice_text(const char *text) { combat_hud_show_local_notice(text); }

/* ---- state ---- */

int local_id(const WorldInput *wi) { return wi->input ? wi->input->entity_id : -1; }
int online(const WorldInput *wi) { return wi->netw && !wi->disconnected; }
int logged_in(const WorldInput *wi) { return online(wi) && local_id(wi) >= 0; }

RemoteEntity *local_entity(const WorldInput *wi) {
    const int id = local_id(wi);
    return id >= 0 ? entity_manager_get(id) : nullptr;
}

float dist_sq(float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy;
}

void projection(float *hw, float *hh) {
    if (!map_renderer_get_projection(hw, hh)) {
        *hw = CAMERA_DEFAULT_HALF_W;
        *hh = CAMERA_DEFAULT_HALF_H;
    }
}

/* Screen point of a world point under the loop's camera. */
void world_to_screen(const WorldInput *wi, float wx, float wy, float wz, float *sx, float *sy) {
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(wx, wy, wz, &ix, &iy);
    *sx = (ix + wi->cam->x) * wi->cam->zoom;
    *sy = (iy + wi->cam->y) * wi->cam->zoom;
}

PickResult pick_tile(const WorldInput *wi, float mx, float my) {
    float hw, hh;
    projection(&hw, &hh);
    return resolve_hovered_tile(mx, my, wi->cam->x, wi->cam->y, wi->cam->zoom, hw, hh, (int)(2 * hw), (int)(2 * hh),
                                map_renderer_get_max_height(), 0, pick_height_wrapper, nullptr,
                                pick_segments_wrapper);
}

/* The ground item whose projected position is nearest the pointer within
 * zoom x half a tile width, or NULL. *listed says whether any is known. */
const ClientGroundItem *item_under(const WorldInput *wi, float mx, float my, int *listed) {
    int n = 0;
    const ClientGroundItem *all = ground_item_render_get_all(&n);
    if (listed) *listed = n > 0;
    float hw, hh;
    projection(&hw, &hh);
    const float reach = wi->cam->zoom * hw;
    const ClientGroundItem *best = nullptr;
    float best_d = reach * reach;
    for (int i = 0; i < n; i++) {
        if (!all[i].active) continue;
        float sx, sy;
        world_to_screen(wi, all[i].wx, all[i].wy, all[i].wz, &sx, &sy);
        const float d = dist_sq(sx, sy, mx, my);
        if (d <= best_d) best_d = d, best = &all[i];
    }
    return best;
}

int entity_under(const WorldInput *wi, float mx, float my) {
    if (wi->hit_test) return wi->hit_test(mx, my, wi->cam, wi->hit_test_ud);
    return entity_hit_test(mx, my, local_id(wi), wi->cam->x, wi->cam->y, wi->cam->zoom, nullptr);
}

void hide_marker(void) { move_marker_active = 0; }

/* Autocast off: its slot's cooldown cleared, the four fields back to rest. */
void cancel_autocast(WorldInput *wi) {
    if (wi->hotbar && spell_autocast_slot >= 0 && spell_autocast_slot < HOTBAR_SLOTS)
        wi->hotbar->cooldowns[spell_autocast_slot] = 0.0f;
    spell_autocasting = 0;
    spell_autocast_target = -1;
    spell_autocast_slot = -1;
    if (wi->autocast_timer) *wi->autocast_timer = 0.0;
}

/* The selected hotbar slot when it holds a spell to cast at a target (not
 * the auto-attack toggle): its index, else -1. */
int selected_spell_slot(const WorldInput *wi) {
    const HotbarUI *hb = wi->hotbar;
    if (!hb || hb->selected_slot < 0 || hb->selected_slot >= HOTBAR_SLOTS) return -1;
    const HotbarSlot &s = hb->slots[hb->selected_slot];
    if (s.type != HOTBAR_SPELL || !s.id[0] || std::strcmp(s.id, "auto_attack") == 0) return -1;
    return hb->selected_slot;
}

/* Casts the spell of hotbar slot at target, as F and a left click do: in
 * range and ready it is cast now, and either way the autocast takes over
 * (the logic tick walks into range and repeats it). */
void cast_at(WorldInput *wi, int slot, int target) {
    HotbarUI *hb = wi->hotbar;
    const char *id = hb->slots[slot].id;
    const SpellDef *sd = spell_def_get(id);
    if (!sd) {
        notice("ui.notice.unknown_spell", "Unknown spell");
        return;
    }
    if (hb->cooldowns[slot] > 0.0f) {
        notice("ui.notice.not_ready", "Not ready");
        return;
    }
    const RemoteEntity *self = local_entity(wi), *t = entity_manager_get(target);
    const float range = sd->range > 0.0f ? sd->range : 6.0f;
    double timer = 0.0;
    const int in_range = self && self->active && t && t->active && dist_sq(self->wx, self->wy, t->wx, t->wy) <= range * range;
    if (in_range && send_cast(wi->netw, id, target, 0)) {
        hb->cooldowns[slot] = sd->cooldown;
        timer = sd->cooldown;
    } else if (!in_range) {
        /* the autocast below walks into range: say why nothing flew yet */
        notice("ui.notice.out_of_range_walking", "Out of range: moving closer");
    }
    if (wi->autocast_timer) *wi->autocast_timer = timer;
    if (wi->autocast_move_time) *wi->autocast_move_time = 0.0;
    spell_autocasting = 1;
    spell_autocast_slot = slot;
    spell_autocast_target = target;
    hide_marker();
}

/* After a ranged attack went out: the key repeats from now. */
void arm_ranged_key(WorldInput *wi) {
    wi->combat->ranged_key_held = 1;
    wi->combat->attack_cooldown_timer = combat_weapon_cooldown(wi->inv ? wi->inv->equipped_ranged : nullptr);
    hide_marker();
}

/* Talks to a friendly NPC: in reach directly, else walks there first. */
void talk_to(WorldInput *wi, const RemoteEntity *npc) {
    const RemoteEntity *self = local_entity(wi);
    const int near = self && dist_sq(self->wx, self->wy, npc->wx, npc->wy) <= WORLD_TALK_RANGE * WORLD_TALK_RANGE;
    send_one(wi->netw, near ? MSG_NPC_INTERACT : MSG_MOVE_TO_INTERACT, npc->entity_id);
}

/* ---- keys ---- */

void key_escape(WorldInput *wi) {
    /* the window in front is what the player looks at: it goes first */
    if (world_windows_escape(wi)) return;
    if (spell_autocasting) {
        cancel_autocast(wi);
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

void key_attack(WorldInput *wi) {
    if (!logged_in(wi)) return;
    RemoteEntity *self = local_entity(wi);
    const int shift = wi->shift_held;
    const RemoteEntity *t = target_get() >= 0 ? entity_manager_get(target_get()) : nullptr;
    if (!shift && t && t->active && t->entity_type == 2) {
        talk_to(wi, t);
        return;
    }
    if (target_get() < 0) {
        if (self && self->active) target_cycle(1, TARGET_FILTER_HOSTILE, self->entity_id, self->wx, self->wy);
        if (target_get() < 0) {
            notice("ui.notice.nothing_to_attack", "Nothing to attack");
            return;
        }
    }
    const int spell_slot = selected_spell_slot(wi);
    if (spell_slot >= 0) {
        cast_at(wi, spell_slot, target_get());
        return;
    }
    const InventoryUI *inv = wi->inv;
    const int melee = inv && inv->equipped_melee[0], ranged = inv && inv->equipped_ranged[0];
    int ok = 0;
    if (melee) {
        ok = try_melee_attack(wi->netw, local_id(wi), inv, shift);
        if (!ok && ranged) ok = try_ranged_attack(wi->netw, local_id(wi), inv, shift);
    } else if (ranged) {
        ok = try_ranged_attack(wi->netw, local_id(wi), inv, shift);
    } else {
        ok = send_move_to_attack(wi->netw, target_get(), shift);
    }
    if (ok) {
        wi->combat->attack_key_held = 1;
        wi->combat->attack_cooldown_timer = combat_weapon_cooldown(melee ? inv->equipped_melee
                                                                         : (ranged ? inv->equipped_ranged : nullptr));
        hide_marker();
    }
}

void key_ranged(WorldInput *wi) {
    if (!logged_in(wi)) return;
    const InventoryUI *inv = wi->inv;
    if (inv && inv->equipped_melee[0] && inv->equipped_ranged[0]) {
        send_ints(wi->netw, MSG_WEAPON_TOGGLE, nullptr, 0);
        return;
    }
    if (try_ranged_attack(wi->netw, local_id(wi), inv, wi->shift_held)) arm_ranged_key(wi);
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

/* MSG_INTERACT_OBJECT or MSG_MOVE_TO_OBJECT for the object on tile (tx, ty). */
void send_object(WorldInput *wi, int type, int tx, int ty) {
    int v[4];
    world_tile_split(tx, &v[0], &v[2]);
    world_tile_split(ty, &v[1], &v[3]);
    send_ints(wi->netw, type, v, 4);
}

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

void key_interact(WorldInput *wi) {
    if (!logged_in(wi)) return;
    const RemoteEntity *self = local_entity(wi);
    if (!self || !self->active) return;
    if (const RemoteEntity *npc = npc_to_talk_to(self)) {
        send_one(wi->netw, MSG_NPC_INTERACT, npc->entity_id);
        return;
    }
    const int px = (int)std::floor(self->wx), py = (int)std::floor(self->wy);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            const float cx = (float)dx + 0.5f, cy = (float)dy + 0.5f;
            if (cx * cx + cy * cy > WORLD_OBJECT_RANGE * WORLD_OBJECT_RANGE) continue;
            const int tx = px + dx, ty = py + dy;
            if (!map_renderer_get_map_object_at((float)tx + 0.5f, (float)ty + 0.5f)) continue;
            send_object(wi, MSG_INTERACT_OBJECT, tx, ty);
            return;
        }
    notice("ui.notice.nothing_in_reach", "Nothing to talk to or use within reach");
}

/* Keys 1 to 9: the auto-attack toggle, a spell cast on oneself, the
 * selection of a spell to cast at a target, or an item or skill used. */
void key_hotbar(WorldInput *wi, int slot) {
    HotbarUI *hb = wi->hotbar;
    if (!logged_in(wi) || !hb || slot < 0 || slot >= HOTBAR_SLOTS) return;
    const HotbarSlot &s = hb->slots[slot];
    if (s.type == HOTBAR_EMPTY || !s.id[0]) return;
    if (s.type != HOTBAR_SPELL) {
        world_hotbar_use_item(wi, slot);
        return;
    }
    if (std::strcmp(s.id, "auto_attack") == 0) {
        wi->combat->auto_attack_active = !wi->combat->auto_attack_active;
        send_cast(wi->netw, "auto_attack", -1, 0);
        if (wi->combat->auto_attack_active) notice("ui.notice.autoattack_on", "Auto-Attack ON");
        else notice("ui.notice.autoattack_off", "Auto-Attack OFF");
        return;
    }
    const SpellDef *sd = spell_def_get(s.id);
    if (sd && sd->target_type == SPELL_TARGET_SELF) {
        if (hb->cooldowns[slot] > 0.0f) {
            notice("ui.notice.not_ready", "Not ready");
        } else if (send_cast(wi->netw, s.id, local_id(wi), 0)) {
            hb->cooldowns[slot] = sd->cooldown;
        }
        return;
    }
    if (hb->selected_slot == slot) {
        hb->selected_slot = -1;
        return;
    }
    hb->selected_slot = slot;
    /* with an enemy already picked the key casts at it (walking into range
     * first); without one it says what the lit slot waits for */
    const RemoteEntity *t = target_get() >= 0 ? entity_manager_get(target_get()) : nullptr;
    if (t && t->active && !t->is_dead && t->entity_type != 2 && t->entity_id != local_id(wi)) {
        cast_at(wi, slot, t->entity_id);
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  game_window_fmt("ui.notice.spell_needs_target_fmt", "%s: pick a target first (Tab or click an enemy)"),
                  sd && sd->display_name[0] ? sd->display_name : s.id);
    combat_hud_show_local_notice(text);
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

/* ---- clicks ---- */

/* Puts a ground item in the bag: 152 when it lies within reach, else a
 * walk there that picks it up on arrival. */
void pick_up(WorldInput *wi, const ClientGroundItem *item) {
    const RemoteEntity *self = local_entity(wi);
    n_log(LOG_INFO, "pickup: found '%s' gid=%d at world (%.1f,%.1f)", item->item_id, item->ground_item_id,
          (double)item->wx, (double)item->wy);
    const float d = self ? std::sqrt(dist_sq(self->wx, self->wy, item->wx, item->wy)) : 1e9f;
    n_log(LOG_INFO, "pickup: player dist=%.2f, range=%.1f", (double)d, (double)WORLD_PICKUP_RANGE);
    if (self && dist_sq(self->wx, self->wy, item->wx, item->wy) <= WORLD_PICKUP_RANGE * WORLD_PICKUP_RANGE) {
        send_one(wi->netw, MSG_ITEM_PICKUP, item->ground_item_id);
        n_log(LOG_INFO, "pickup: sent MSG_ITEM_PICKUP gid=%d", item->ground_item_id);
    } else {
        n_log(LOG_INFO, "pickup: out of range, walking to item then auto-pickup");
        const int tx = (int)std::floor(item->wx), ty = (int)std::floor(item->wy);
        const int v[4] = {tx, ty, 0, item->ground_item_id};
        send_ints(wi->netw, MSG_MOVE_TO_PICKUP, v, 4);
        world_input_show_marker(wi, (float)tx + 0.5f, (float)ty + 0.5f, 0);
    }
}

/* The known ground item of that id, or NULL once it is gone. */
const ClientGroundItem *ground_item(int ground_item_id) {
    int n = 0;
    const ClientGroundItem *all = ground_item_render_get_all(&n);
    for (int i = 0; i < n; i++)
        if (all[i].active && all[i].ground_item_id == ground_item_id) return &all[i];
    return nullptr;
}

/* A left click on the map (no entity under the pointer). */
void click_tile(WorldInput *wi, float mx, float my) {
    const PickResult pr = pick_tile(wi, mx, my);
    if (!pr.valid || pr.hit_wall) {
        /* a wall under the pointer is no goal: said, not ignored */
        if (pr.hit_wall) notice("ui.notice.cannot_walk_there", "You can't walk there.");
        target_clear();
        return;
    }
    const RemoteEntity *self = local_entity(wi);
    int listed = 0;
    if (const ClientGroundItem *item = item_under(wi, mx, my, &listed)) {
        pick_up(wi, item);
        target_clear();
        return;
    }
    if (!listed) n_log(LOG_DEBUG, "pickup: no ground items known");

    const float cx = (float)pr.tx + 0.5f, cy = (float)pr.ty + 0.5f;
    const MapObject *obj = map_renderer_get_map_object_at(cx, cy);
    const int usable = obj && ((obj->type >= IOBJ_DOOR && obj->type <= IOBJ_STAIRS_DOWN) ||
                               (obj->type == IOBJ_CHEST && obj->chest_state == 0));
    if (usable) {
        const int near = self && dist_sq(self->wx, self->wy, cx, cy) <= WORLD_OBJECT_RANGE * WORLD_OBJECT_RANGE;
        send_object(wi, near ? MSG_INTERACT_OBJECT : MSG_MOVE_TO_OBJECT, pr.tx, pr.ty);
        if (!near) world_input_show_marker(wi, cx, cy, pr.height);
    } else if (!map_renderer_get_collision_at(cx, cy)) {
        /* Where in the tile the click fell, at the picked height, kept off
         * the edges so the server's path ends inside the tile. */
        float hw, hh, fx = cx, fy = cy;
        projection(&hw, &hh);
        iso_screen_to_tile_f(mx, my + (float)pr.height * hh * wi->cam->zoom, wi->cam->x, wi->cam->y, wi->cam->zoom,
                             hw, hh, &fx, &fy);
        auto inside = [](float f, int t) {
            float off = f - (float)t;
            if (!(off >= WORLD_CLICK_EDGE)) off = WORLD_CLICK_EDGE;
            if (off > 1.0f - WORLD_CLICK_EDGE) off = 1.0f - WORLD_CLICK_EDGE;
            return (float)t + off;
        };
        const float px = inside(fx, pr.tx), py = inside(fy, pr.ty);
        wi->combat->auto_attack_active = 0;
        cancel_autocast(wi);
        const int v[3] = {pr.tx, pr.ty, pr.height};
        double d[4] = {px, py, 0, 0};
        int nd = 2;
        if (self) d[2] = self->wx, d[3] = self->wy, nd = 4;
        send_ints(wi->netw, MSG_MOVE_TO, v, 3, d, nd);
        world_input_show_marker(wi, px, py, pr.height);
    } else {
        /* a tile nothing can stand on (a rock, a tree, a wall's foot) */
        notice("ui.notice.cannot_walk_there", "You can't walk there.");
    }
    target_clear();
}

void click_entity(WorldInput *wi, RemoteEntity *e) {
    if (e->entity_type == 2 && !wi->shift_held) {
        target_set(e->entity_id);
        talk_to(wi, e);
        return;
    }
    if (e->entity_id <= ENTITY_PLAYER_ID_MAX && !wi->shift_held) {
        target_set(e->entity_id);
        const int v[2] = {(int)std::floor(e->wx), (int)std::floor(e->wy)};
        send_ints(wi->netw, MSG_MOVE_TO, v, 2);
        hide_marker();
        return;
    }
    const int spell_slot = selected_spell_slot(wi);
    if (spell_slot >= 0) {
        if (!spell_def_get(wi->hotbar->slots[spell_slot].id))
            n_log(LOG_WARNING, "left-click cast: spell '%s' not found", wi->hotbar->slots[spell_slot].id);
        cast_at(wi, spell_slot, e->entity_id);
        return;
    }
    target_set(e->entity_id);
    send_move_to_attack(wi->netw, e->entity_id, e->entity_type == 2 ? 1 : 0);
    hide_marker();
}

void label_entity(const RemoteEntity *e, int local) {
    char name[64], text[192];
    if (!resolve_entity_display_name(e, name, sizeof name) || !name[0]) std::snprintf(name, sizeof name, "Unknown");
    if (e->entity_type == 1) {
        std::snprintf(text, sizeof text, "%s (HP %d/%d)", name, e->hp, e->hp_max);
        combat_hud_add_entity_label(e->entity_id, text, WORLD_LABEL_SECONDS, 255, 180, 180);
    } else if (e->entity_type == 2) {
        combat_hud_add_entity_label(e->entity_id, name, WORLD_LABEL_SECONDS, 255, 255, 255);
    } else {
        const int deny = pvp_client_check(local, e->entity_id);
        if (deny) std::snprintf(text, sizeof text, "%s #%d (%s)", name, e->entity_id, pvp_deny_reason_loc(deny));
        else std::snprintf(text, sizeof text, "%s #%d", name, e->entity_id);
        combat_hud_add_entity_label(e->entity_id, text, WORLD_LABEL_SECONDS, 180, 255, 180);
    }
}

/* Shift+right-click: the menu for the entity under the pointer (which
 * becomes the target), else the map object on the picked tile, else the
 * nearest ground item. */
void open_menu(WorldInput *wi, float mx, float my) {
    ContextMenuTarget t{};
    const int id = entity_under(wi, mx, my);
    if (id >= 0 && entity_manager_get(id)) {
        social_windows_entity_target(wi->social, id, &t);
        target_set(id);
    } else if (const PickResult pr = pick_tile(wi, mx, my);
               pr.valid && map_renderer_get_map_object_at((float)pr.tx + 0.5f, (float)pr.ty + 0.5f)) {
        t.kind = CM_KIND_MAP_OBJECT;
        t.eid = -1;
        map_object_label(map_renderer_get_map_object_at((float)pr.tx + 0.5f, (float)pr.ty + 0.5f), t.name,
                         sizeof t.name);
        t.tx = pr.tx;
        t.ty = pr.ty;
    } else if (const ClientGroundItem *item = item_under(wi, mx, my, nullptr)) {
        t.kind = CM_KIND_GROUND_ITEM;
        t.eid = -1;
        t.ground_item_id = item->ground_item_id;
        t.tx = (int)std::floor(item->wx);
        t.ty = (int)std::floor(item->wy);
        /* the menu names the thing as the bag does, never by its id */
        inventory_ui_item_name_of(item->type, item->item_id, t.name, (int)sizeof t.name);
    } else {
        return;
    }
    social_windows_open_menu(wi, &t, mx, my);
}

void right_click(WorldInput *wi, float mx, float my) {
    if (wi->shift_held) {
        open_menu(wi, mx, my);
        return;
    }
    const int id = entity_under(wi, mx, my);
    if (RemoteEntity *e = id >= 0 ? entity_manager_get(id) : nullptr) {
        label_entity(e, local_id(wi));
        return;
    }
    if (const ClientGroundItem *item = item_under(wi, mx, my, nullptr)) {
        char name[96], text[192];
        inventory_ui_item_name_of(item->type, item->item_id, name, (int)sizeof name);
        if (item->stack_count >= 2) std::snprintf(text, sizeof text, "%s x%d", name, item->stack_count);
        else std::snprintf(text, sizeof text, "%s", name);
        combat_hud_add_world_label(item->wx, item->wy, item->wz, text, WORLD_LABEL_SECONDS, 220, 200, 140);
        return;
    }
    const PickResult pr = pick_tile(wi, mx, my);
    if (!pr.valid) return;
    const float cx = (float)pr.tx + 0.5f, cy = (float)pr.ty + 0.5f;
    char text[192];
    if (const MapObject *obj = map_renderer_get_map_object_at(cx, cy)) {
        map_object_label(obj, text, sizeof text);
        combat_hud_add_world_label(cx, cy, (float)pr.height, text, WORLD_LABEL_SECONDS, 170, 215, 255);
    } else if (const StaticObject *so = map_renderer_get_static_object_at(cx, cy)) {
        const StaticObjectDef *def = so->def_cache ? so->def_cache : static_object_def_get(so->object_id);
        std::snprintf(text, sizeof text, "%s", def && def->display_name[0] ? def->display_name : so->id);
        combat_hud_add_world_label(cx, cy, (float)pr.height, text, WORLD_LABEL_SECONDS, 220, 220, 220);
    }
}

void hover(WorldInput *wi, float mx, float my) {
    const int id = entity_under(wi, mx, my);
    const RemoteEntity *e = id >= 0 ? entity_manager_get(id) : nullptr;
    if (!e) {
        wi->hovered_entity_id = -1;
        wi->cursor_mode = CURSOR_PLAIN;
        const PickResult pr = pick_tile(wi, mx, my);
        const bool on_object = pr.valid && !pr.hit_wall &&
                               map_renderer_get_map_object_at((float)pr.tx + 0.5f, (float)pr.ty + 0.5f);
        if (on_object) wi->cursor_mode = CURSOR_INTERACT;
        map_renderer_set_hovered_map_object(on_object ? pr.tx : -1, on_object ? pr.ty : -1);
        const ClientGroundItem *item = item_under(wi, mx, my, nullptr);
        ground_item_render_set_hovered(item ? item->ground_item_id : -1);
        if (item) wi->cursor_mode = CURSOR_INTERACT;
        return;
    }
    if (e->entity_type == 2) wi->cursor_mode = CURSOR_INTERACT + (wi->shift_held ? 1 : 0);
    else wi->cursor_mode = e->entity_id > ENTITY_PLAYER_ID_MAX ? CURSOR_ATTACK : CURSOR_INTERACT;
    wi->hovered_entity_id = e->entity_id;
    ground_item_render_set_hovered(-1);
    map_renderer_set_hovered_map_object(-1, -1);
}

int is_shift(int keycode) { return keycode == ALLEGRO_KEY_LSHIFT || keycode == ALLEGRO_KEY_RSHIFT; }

int is_key_event(unsigned type) { return type == EV_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR || type == EV_KEY_UP; }

/* A modal dialog is up (the game menu, a settings dialog, or the window of
 * a lost connection): keys and clicks are its or nobody's. */
int dialog_holds_input(const WorldInput *wi) { return wi->modal_open || wi->disconnected || wi->modal_win_count > 0; }

int is_input_event(unsigned type) {
    return is_key_event(type) || type == EV_AXES || type == EV_BUTTON_DOWN || type == EV_BUTTON_UP;
}

/* A text field of an open window has the keyboard: what is typed is text,
 * never a game key. */
int typing_in_field(N_GUI_CTX *gui) {
    const N_GUI_WIDGET *wd = gui ? n_gui_get_widget(gui, n_gui_get_focus(gui)) : nullptr;
    return wd && wd->type == N_GUI_TYPE_TEXTAREA && wd->visible && wd->enabled;
}

/* Tab picks a target whatever window is open: the toolkit would walk its
 * focus ring through the top window instead, and the next key would land in
 * whatever field or button it reached. Only a text field keeps Tab (it moves
 * on to the window's next field), and so do the dialogs and windows that
 * hold every key while they are open. */
int tab_is_the_worlds(const WorldInput *wi, const ALLEGRO_EVENT *ev) {
    return is_key_event(ev->type) && ev->keyboard.keycode == ALLEGRO_KEY_TAB && !typing_in_field(wi->gui) &&
           !dialog_holds_input(wi) && !help_ui_is_active(wi->help) && !shortcut_ui_is_active(wi->shortcut_ui) &&
           !world_map_is_visible(wi->world_map);
}

void toggle_hud_parts(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    if (!wi->shortcuts) return;
    if (wi->world_map && !world_map_is_visible(wi->world_map) &&
        shortcut_manager_test(wi->shortcuts, SC_TOGGLE_WORLD_MAP, ev)) {
        world_map_toggle(wi->world_map);
        return;
    }
    if (wi->minimap && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_MINIMAP, ev)) {
        minimap_toggle(wi->minimap);
        return;
    }
    if (wi->compass && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_COMPASS, ev)) {
        compass_toggle(wi->compass);
        return;
    }
    if (!wi->hud) return;
    if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_STATUS_STRIP, ev)) combat_hud_toggle_status_strip(wi->hud);
    else if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_DAY_NIGHT, ev)) combat_hud_toggle_day_night(wi->hud);
    else if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_PLAYER_HUD, ev)) combat_hud_toggle_player(wi->hud);
}

/* The window groups' turns in the event handling, in the order they see
 * an event. Each column is one chain of the same shape: walked top-down,
 * the first group that takes the event ends it; an empty cell is no turn.
 * The steps every group takes whatever the others did (each pass's
 * requests, the toggles, Escape) stay in their place below. */
struct WindowInputRow {
    const char *windows;
    /* right after the toolkit (gui_took its result) */
    int (*take)(WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took);
    /* a pass no window took, once no modal dialog is open */
    int (*pass)(WorldInput *wi, const ALLEGRO_EVENT *ev);
    /* a key-down before the world's keys */
    int (*key)(WorldInput *wi, const ALLEGRO_EVENT *ev);
};

int shops_take(WorldInput *wi, const ALLEGRO_EVENT *ev, int) { return shop_windows_take_event(wi->shops, ev); }
int shops_key(WorldInput *wi, const ALLEGRO_EVENT *ev) { return shop_windows_key(wi->shops, wi->shortcuts, ev); }

/* The menu, the social windows' right-clicks and the chat come first; a key
 * the chat takes reaches no other window. */
const WindowInputRow kWindowInput[] = {
    {"social (menu, chat, trade, party, friends)", social_windows_take_event, social_windows_pass, social_windows_key},
    {"shops (chest loot, shop, trainers, crafting)", shops_take, nullptr, shops_key},
    {"game windows (hotbar, inventory)", world_windows_take_event, nullptr, nullptr},
    {"journal (spell book, skill book, quest log)", nullptr, journal_windows_pass, nullptr},
};

template <typename Fn, typename... Args> int first_taker(Fn WindowInputRow::*column, Args... args) {
    for (const WindowInputRow &row : kWindowInput)
        if (row.*column && (row.*column)(args...)) return 1;
    return 0;
}

} // namespace

void world_tile_split(int t, int *chunk, int *local) {
    /* Floor division: tile -1 is local tile 31 of chunk -1, not 0 of 0. */
    const int c = t >= 0 ? t / 32 : -((-t + 31) / 32);
    if (chunk) *chunk = c;
    if (local) *local = t - 32 * c;
}

void world_input_init(WorldInput *wi) {
    if (!wi) return;
    std::memset(wi, 0, sizeof *wi);
    wi->render_scale = 1;
    wi->hovered_entity_id = -1;
    wi->cursor_mode = CURSOR_PLAIN;
}

void world_input_show_marker(WorldInput *wi, float wx, float wy, int h) {
    /* a dead player goes nowhere: a marker set now would outlast the respawn */
    if (const RemoteEntity *self = wi ? local_entity(wi) : nullptr; self && self->is_dead) return;
    move_marker_active = 1;
    if (!wi) return;
    wi->move_marker_walked = 0;
    wi->move_marker_wx = wx;
    wi->move_marker_wy = wy;
    wi->move_marker_height = h;
    wi->move_marker_start = wi->now;
}

int world_event_passes_while_disconnected(int t) {
    return t == EV_KEY_DOWN || t == EV_AXES || t == EV_BUTTON_DOWN || t == EV_BUTTON_UP ||
           t == ALLEGRO_EVENT_TIMER;
}

void world_input_key_down(WorldInput *wi, int keycode) {
    if (!wi) return;
    if (is_shift(keycode)) {
        wi->shift_held = 1;
        return;
    }
    switch (keycode) {
    case ALLEGRO_KEY_B: map_renderer_set_smooth_height(!map_renderer_smooth_height_enabled()); return;
    case ALLEGRO_KEY_F1: g_client_config.admin_overlay_tile_picker = !g_client_config.admin_overlay_tile_picker; return;
    case ALLEGRO_KEY_F8:
        g_client_config.admin_overlay_entity_sprite = !g_client_config.admin_overlay_entity_sprite;
        n_log(LOG_INFO, "Entity debug overlay %s", g_client_config.admin_overlay_entity_sprite ? "ON" : "OFF");
        return;
    case ALLEGRO_KEY_F9: sprite_caches_clear(); return;
    case ALLEGRO_KEY_F12:
        if (wi->display) key_screenshot(wi);
        return;
    case ALLEGRO_KEY_EQUALS:
    case ALLEGRO_KEY_PGUP:
    case ALLEGRO_KEY_PAD_PLUS:
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, CAMERA_ZOOM_KEY_STEP);
        return;
    case ALLEGRO_KEY_MINUS:
    case ALLEGRO_KEY_PGDN:
    case ALLEGRO_KEY_PAD_MINUS:
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, -CAMERA_ZOOM_KEY_STEP);
        return;
    case ALLEGRO_KEY_HOME:
    case ALLEGRO_KEY_SPACE: wi->wc->follow = 1; return;
    case ALLEGRO_KEY_TAB: key_tab(wi); return;
    case ALLEGRO_KEY_ESCAPE: key_escape(wi); return;
    case ALLEGRO_KEY_F: key_attack(wi); return;
    case ALLEGRO_KEY_R: key_ranged(wi); return;
    case ALLEGRO_KEY_V: key_quick_potion(wi); return;
    case ALLEGRO_KEY_E: key_interact(wi); return;
    case ALLEGRO_KEY_1: case ALLEGRO_KEY_2: case ALLEGRO_KEY_3: case ALLEGRO_KEY_4: case ALLEGRO_KEY_5:
    case ALLEGRO_KEY_6: case ALLEGRO_KEY_7: case ALLEGRO_KEY_8: case ALLEGRO_KEY_9:
        key_hotbar(wi, keycode - ALLEGRO_KEY_1);
        return;
    default: return;
    }
}

void world_input_key_up(WorldInput *wi, int keycode) {
    if (!wi) return;
    if (is_shift(keycode)) wi->shift_held = 0;
    else if (keycode == ALLEGRO_KEY_F) wi->combat->attack_key_held = 0;
    else if (keycode == ALLEGRO_KEY_R) wi->combat->ranged_key_held = 0;
}

void world_input_mouse_axes(WorldInput *wi, float mx, float my, int dz) {
    if (!wi) return;
    wi->mouse_x = mx;
    wi->mouse_y = my;
    /* The wheel scrolls windows; it zooms the world only for a moderator
     * looking around with the free camera. */
    if (dz && wi->mod_visible)
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, CAMERA_ZOOM_WHEEL_STEP * (float)dz);
    if (wi->wc->drag_active) camera_drag_move(wi->wc, wi->cam, mx, my);
    if (logged_in(wi)) hover(wi, mx, my);
}

void world_input_mouse_down(WorldInput *wi, int button, float mx, float my) {
    if (!wi) return;
    wi->mouse_x = mx;
    wi->mouse_y = my;
    if (button == BUTTON_MIDDLE) {
        if (wi->mod_visible) camera_drag_begin(wi->wc, wi->cam, mx, my);
        return;
    }
    if (!logged_in(wi)) return;
    if (button == BUTTON_LEFT) {
        const int id = entity_under(wi, mx, my);
        RemoteEntity *e = id >= 0 ? entity_manager_get(id) : nullptr;
        if (e) click_entity(wi, e);
        else click_tile(wi, mx, my);
    } else if (button == BUTTON_RIGHT) {
        right_click(wi, mx, my);
    }
}

void world_input_mouse_up(WorldInput *wi, int button) {
    if (wi && button == BUTTON_MIDDLE) wi->wc->drag_active = 0;
}

int world_input_handle_event(WorldInput *wi, const ALLEGRO_EVENT *in) {
    if (!wi || !in) return 0;
    if (wi->disconnected && !world_event_passes_while_disconnected(in->type)) return 0;
    ALLEGRO_EVENT ev = *in;
    const int scale = wi->render_scale > 1 ? wi->render_scale : 1;
    if (ev.type == EV_AXES || ev.type == EV_BUTTON_DOWN || ev.type == EV_BUTTON_UP) {
        ev.mouse.x /= scale;
        ev.mouse.y /= scale;
    }
    /* Shift is tracked before the GUI sees the key, so a release the GUI
     * keeps still ends the force-attack modifier. */
    if ((ev.type == EV_KEY_DOWN || ev.type == EV_KEY_UP) && is_shift(ev.keyboard.keycode))
        wi->shift_held = ev.type == EV_KEY_DOWN;
    if ((ev.type == EV_KEY_DOWN || ev.type == EV_KEY_UP) &&
        (ev.keyboard.keycode == ALLEGRO_KEY_LCTRL || ev.keyboard.keycode == ALLEGRO_KEY_RCTRL))
        wi->ctrl_held = ev.type == EV_KEY_DOWN;
    if (tab_is_the_worlds(wi, &ev)) {
        if (ev.type == EV_KEY_DOWN) world_input_key_down(wi, ALLEGRO_KEY_TAB);
        return 1;
    }
    if (dialog_holds_input(wi) && is_input_event(ev.type)) {
        /* only the dialog's own windows see the event; a release still ends
         * what its press began (a held attack key, a camera drag) */
        client_gui_only_begin(wi->gui, wi->modal_win_ids, wi->modal_win_count);
        const int used = wi->gui && wi->modal_win_count > 0 && n_gui_process_event(wi->gui, ev);
        client_gui_hud_hide_end(wi->gui);
        if (ev.type == EV_KEY_UP) world_input_key_up(wi, ev.keyboard.keycode);
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return used;
    }
    /* the open world map covers the HUD: its windows take no input */
    const int map_open = world_map_is_visible(wi->world_map);
    if (map_open) client_gui_hud_hide_begin(wi->gui, nullptr, 0);
    const int gui_used = wi->gui && n_gui_process_event(wi->gui, ev);
    if (map_open) client_gui_hud_hide_end(wi->gui);
    /* the ribbon, Help and the Shortcuts window act on what their buttons
     * asked even when the GUI took the event; what Help and Shortcuts were
     * before it decides what the keys below may do */
    const int skipped = wi->tutorial && tutorial_hud_process_event(wi->tutorial, online(wi) ? wi->netw : nullptr, &ev);
    const int help_was = help_ui_is_active(wi->help), shortcuts_were = shortcut_ui_is_active(wi->shortcut_ui);
    int window_used = help_ui_process_event(wi->help, &ev);
    if (!window_used) window_used = shortcut_ui_process_event(wi->shortcut_ui, &ev);
    /* the open map takes what the GUI and Help left, before any game key */
    if (!gui_used && !window_used && world_map_process_event(wi->world_map, &ev)) {
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return 1;
    }
    if (first_taker(&WindowInputRow::take, wi, &ev, gui_used) || gui_used || skipped) {
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return 1;
    }
    if (wi->inv && wi->inv->just_opened) {
        /* Opening the inventory is a step of the tutorial. */
        if (online(wi) && g_tutorial_step == TUTORIAL_STEP_OPEN_INVENTORY) send_one(wi->netw, MSG_TUTORIAL_EVENT, 1);
        wi->inv->just_opened = 0;
    }
    world_windows_pass(wi);
    shop_windows_pass(wi->shops, online(wi) ? wi->netw : nullptr, &ev);
    if (wi->modal_open) return window_used;
    if (first_taker(&WindowInputRow::pass, wi, &ev)) return 1;
    switch (ev.type) {
    case EV_KEY_DOWN:
        if (shortcuts_were) return 1;
        /* a key typed into a field is text; Escape leaves the field first,
         * and only the next one reaches the windows and the game menu */
        if (typing_in_field(wi->gui)) {
            if (ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE) n_gui_set_focus(wi->gui, -1);
            return 1;
        }
        if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_SHORTCUTS, &ev)) {
            shortcut_ui_toggle(wi->shortcut_ui);
            return 1;
        }
        if (help_was || shortcut_manager_test(wi->shortcuts, SC_TOGGLE_HELP, &ev)) {
            if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_HELP, &ev)) help_ui_toggle(wi->help);
            return 1;
        }
        if (first_taker(&WindowInputRow::key, wi, &ev)) return 1;
        toggle_hud_parts(wi, &ev);
        world_windows_toggle(wi, &ev);
        journal_windows_toggle(wi, &ev);
        world_input_key_down(wi, ev.keyboard.keycode);
        return 1;
    case EV_KEY_UP: world_input_key_up(wi, ev.keyboard.keycode); return 1;
    default: break;
    }
    /* the pointer over Help or a wheel over the Shortcuts list is theirs */
    if (window_used) return 1;
    switch (ev.type) {
    case EV_AXES: world_input_mouse_axes(wi, (float)ev.mouse.x, (float)ev.mouse.y, ev.mouse.dz); return 1;
    case EV_BUTTON_DOWN: world_input_mouse_down(wi, (int)ev.mouse.button, (float)ev.mouse.x, (float)ev.mouse.y); return 1;
    case EV_BUTTON_UP: world_input_mouse_up(wi, (int)ev.mouse.button); return 1;
    default: return 0;
    }
}

void world_context_menu_action(WorldInput *wi, const ContextMenuResult *res) {
    if (!wi || !res || !online(wi)) return;
    const ContextMenuTarget &t = res->target;
    switch (res->action) {
    case CM_ACTION_EXAMINE: {
        char text[192];
        if (t.kind == CM_KIND_GROUND_ITEM) {
            std::snprintf(text, sizeof text, "%s", t.name);
            combat_hud_add_world_label((float)t.tx + 0.5f, (float)t.ty + 0.5f, 0.0f, text, WORLD_LABEL_SECONDS, 220,
                                       200, 140);
        } else if (t.eid >= 0) {
            const RemoteEntity *e = entity_manager_get(t.eid);
            if (e && e->entity_type == 1) std::snprintf(text, sizeof text, "%s (HP %d/%d)", t.name, e->hp, e->hp_max);
            else std::snprintf(text, sizeof text, "%s", t.name);
            combat_hud_add_entity_label(t.eid, text, WORLD_LABEL_SECONDS, 255, 255, 255);
        }
        return;
    }
    case CM_ACTION_ATTACK:
        target_set(t.eid);
        send_move_to_attack(wi->netw, t.eid, t.kind == CM_KIND_ENEMY ? 0 : 1);
        return;
    case CM_ACTION_TALK:
        target_set(t.eid);
        send_one(wi->netw, MSG_MOVE_TO_INTERACT, t.eid);
        return;
    case CM_ACTION_INTERACT: send_object(wi, MSG_MOVE_TO_OBJECT, t.tx, t.ty); return;
    case CM_ACTION_PICKUP:
        /* into the bag, as a left click on it does; gone meanwhile, nothing */
        if (const ClientGroundItem *item = ground_item(t.ground_item_id)) pick_up(wi, item);
        else n_log(LOG_INFO, "pickup: ground item %d is gone", t.ground_item_id);
        return;
    default:
        if (!social_windows_menu_action(wi, res))
            n_log(LOG_DEBUG, "context menu action %d: no window here to carry it out", res->action);
        return;
    }
}
