/* Clicks on the world: a left click walks to a tile, picks up a ground
 * item, uses a map object, or talks to, walks to, casts at or attacks the
 * figure under the pointer, and says so when the tile cannot be walked on;
 * a right click labels what it is on (with Shift it opens the context
 * menu, whose chosen actions are carried out here too). The walk marker is
 * set and taken away here. */
#include <cmath>
#include <cstdio>

#include "combat/attack.h"
#include "combat/combat_hud.h"
#include "combat/pvp_client.h"
#include "combat/target.h"
#include "entity/entity_rules.h"
#include "net/server_dispatch.h"
#include "object_reach.h"
#include "render/map_renderer.h"
#include "spell_def.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"
#include "world/social_windows.h"
#include "world/world_input_internal.h"

using namespace world_input_internal;

namespace {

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

} // namespace

namespace world_input_internal {

void hide_marker(void) { move_marker_active = 0; }

void click_tile(WorldInput *wi, float mx, float my) {
    const PickResult pr = pick_tile(wi, mx, my);
    if (!pr.valid || pr.hit_wall) {
        /* a wall's face, or a point that is no tile (a raised block's side
         * seen past its top, the dark beyond the map), is no goal: said
         * once, not ignored */
        notice("ui.notice.cannot_walk_there", "You can't walk there.");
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
        const int near = self && object_in_reach(self->wx, self->wy, pr.tx, pr.ty);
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

} // namespace world_input_internal

void world_input_show_marker(WorldInput *wi, float wx, float wy, int h) {
    /* a dead player goes nowhere: a marker set now would outlast the respawn */
    if (const RemoteEntity *self = wi ? local_entity(wi) : nullptr; self && self->is_dead) return;
    move_marker_active = 1;
    move_marker_goal_tx = (int)std::floor(wx);
    move_marker_goal_ty = (int)std::floor(wy);
    if (!wi) return;
    wi->move_marker_walked = 0;
    if (const RemoteEntity *self = local_entity(wi)) {
        wi->move_marker_seen_x = self->wx;
        wi->move_marker_seen_y = self->wy;
    }
    wi->move_marker_seen_at = wi->now;
    wi->move_marker_wx = wx;
    wi->move_marker_wy = wy;
    wi->move_marker_height = h;
    wi->move_marker_start = wi->now;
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
        if (const RemoteEntity *e = entity_manager_get(t.eid)) talk_to(wi, e);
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
