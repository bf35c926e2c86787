/* What lies under the pointer: the picked tile or wall face, the nearest
 * ground item, the entity hit, and the hover (cursor, highlighted entity,
 * map object and ground item) the draw tick shows. */
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "entity/entity_hit.h"
#include "world/world_input_internal.h"

namespace world_input_internal {

// Both outputs hold a value on return: when the renderer has no projection to report, the camera's
// default half extents of a tile stand in.
void projection(float *hw, float *hh) {
    if (!map_renderer_get_projection(hw, hh)) {
        *hw = CAMERA_DEFAULT_HALF_W;
        *hh = CAMERA_DEFAULT_HALF_H;
    }
}

namespace {

/* Screen point of a world point under the loop's camera. */
void world_to_screen(const WorldInput *wi, float wx, float wy, float wz, float *sx, float *sy) {
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(wx, wy, wz, &ix, &iy);
    *sx = (ix + wi->cam->x) * wi->cam->zoom;
    *sy = (iy + wi->cam->y) * wi->cam->zoom;
}

} // namespace

PickResult pick_tile(const WorldInput *wi, float mx, float my) {
    float hw, hh;
    projection(&hw, &hh);
    // The pick wants whole tile extents as integers, so the half extents are doubled before the
    // fraction is cut.
    return resolve_hovered_tile(mx, my, wi->cam->x, wi->cam->y, wi->cam->zoom, hw, hh, (int)(2 * hw), (int)(2 * hh),
                                map_renderer_get_max_height(), 0, pick_height_wrapper, nullptr,
                                pick_segments_wrapper);
}

// Projects each active item to the screen and keeps the one nearest the pointer, null when none is
// within a half tile width at the current zoom.
const ClientGroundItem *item_under(const WorldInput *wi, float mx, float my, int *listed) {
    int n = 0;
    const ClientGroundItem *all = ground_item_render_get_all(&n);
    // Taken before the active check, so it can be 1 while the result is null.
    if (listed) *listed = n > 0;
    float hw, hh;
    projection(&hw, &hh);
    const float reach = wi->cam->zoom * hw;
    const ClientGroundItem *best = nullptr;
    // Distances stay squared to avoid roots. With hw 32 and zoom 2 the reach is 64 and the start
    // value 4096; an item 40 right and 30 down gives 2500 and becomes the new bound.
    float best_d = reach * reach;
    for (int i = 0; i < n; i++) {
        if (!all[i].active) continue;
        float sx, sy;
        world_to_screen(wi, all[i].wx, all[i].wy, all[i].wz, &sx, &sy);
        const float d = dist_sq(sx, sy, mx, my);
        // An item exactly at the reach still counts, and of two equally near the later in the list
        // wins.
        if (d <= best_d) best_d = d, best = &all[i];
    }
    return best;
}

// A hit test set on the input replaces the entity module's own entirely.
int entity_under(const WorldInput *wi, float mx, float my) {
    if (wi->hit_test) return wi->hit_test(mx, my, wi->cam, wi->hit_test_ud);
    return entity_hit_test(mx, my, local_id(wi), wi->cam->x, wi->cam->y, wi->cam->zoom, nullptr);
}

namespace {

/* A friendly figure on its rounds, still in the world. */
int walks(int entity_id) {
    const RemoteEntity *e = entity_manager_get(entity_id);
    return e && e->active && e->entity_type == 2 && e->anim_state == 1 && !e->is_dead;
}

} // namespace

int walker_under(const WorldInput *wi, float mx, float my) {
    float hw, hh;
    projection(&hw, &hh);
    // A zoom of zero or less would leave the pick area empty or negative, so 1 is used.
    const float zoom = wi->cam->zoom > 0 ? wi->cam->zoom : 1.0f;
    const int id = entity_hit_trail_test(mx, my, WORLD_WALKER_PICK_TILES * hw * zoom, WORLD_WALKER_PICK_TILES * hh * zoom, walks);
    // The player's own figure is turned into a miss after the test; no second candidate is looked
    // for.
    return id == local_id(wi) ? -1 : id;
}

// An entity wins over everything on the ground. Both branches write the hovered entity, cursor,
// map object and ground item, so no highlight of an earlier call outlives the change.
void hover(WorldInput *wi, float mx, float my) {
    const int id = entity_under(wi, mx, my);
    // An id the manager no longer knows counts as no hit and falls through to the ground.
    const RemoteEntity *e = id >= 0 ? entity_manager_get(id) : nullptr;
    if (!e) {
        wi->hovered_entity_id = -1;
        wi->cursor_mode = CURSOR_PLAIN;
        const PickResult pr = pick_tile(wi, mx, my);
        // The object is asked for at the tile's centre; a wall face in front hides it.
        const bool on_object = pr.valid && !pr.hit_wall &&
                               map_renderer_get_map_object_at((float)pr.tx + 0.5f, (float)pr.ty + 0.5f);
        if (on_object) wi->cursor_mode = CURSOR_INTERACT;
        map_renderer_set_hovered_map_object(on_object ? pr.tx : -1, on_object ? pr.ty : -1);
        const ClientGroundItem *item = item_under(wi, mx, my, nullptr);
        ground_item_render_set_hovered(item ? item->ground_item_id : -1);
        if (item) wi->cursor_mode = CURSOR_INTERACT;
        return;
    }
    // Shift selects the value right after CURSOR_INTERACT, so the order of the cursor values
    // matters here.
    if (e->entity_type == 2) wi->cursor_mode = CURSOR_INTERACT + (wi->shift_held ? 1 : 0);
    else wi->cursor_mode = e->entity_id > ENTITY_PLAYER_ID_MAX ? CURSOR_ATTACK : CURSOR_INTERACT;
    wi->hovered_entity_id = e->entity_id;
    ground_item_render_set_hovered(-1);
    map_renderer_set_hovered_map_object(-1, -1);
}

} // namespace world_input_internal
