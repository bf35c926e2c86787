/* The in-world frame: camera, chunk feeding, object list, world pass,
 * overlays, HUD, world-ready gate, flip. */
#include "world/draw_tick.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/music.h"
#include "core/asset_fetch.h"
#include "ui/frame_present.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "core/reconnect.h"
#include "entity/entity_hit.h"
#include "entity/entity_sprite_cache.h"
#include "entity/ground_items.h"
#include "capture/profile.h"
#include "ui/screenshot.h"
#include "ui/screen_layout.h"
#include "ui/landmark_labels.h"
#include "render/cam_snap.h"
#include "render/click_marker.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "render/player_names.h"
#include "render/static_sprites.h"
#include "render/world_buffer.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "ui/client_ui_util.h"
#include "ui/loading_screen.h"
#include "ui/pvp_indicator.h"
#include "vaskoro/n_log.h"
#include "world/world_ready.h"
#include "net/world_services.h"

namespace {

/* The object list, reused every frame. */
N_ISO_OBJECT g_objects[DRAW_OBJECTS_MAX];

constexpr float kPi = 3.14159265358979f;

// The map's half tile size, or the defaults while the renderer has none. The world-space drawing
// here and the camera clamp both take it from this one place, so they agree on the scale.
void projection(float *hw, float *hh) {
    if (!map_renderer_get_projection(hw, hh)) {
        *hw = CAMERA_DEFAULT_HALF_W;
        *hh = CAMERA_DEFAULT_HALF_H;
    }
}

/* Screen point of a world point in the world pass (camera already snapped
 * into g_cam_snap_*, in screen pixels). */
void to_screen(float wx, float wy, float wz, float zoom, float *sx, float *sy) {
    float hw, hh;
    projection(&hw, &hh);
    iso_world_overlay_to_screen(wx, wy, wz, hw, hh, zoom, g_cam_snap_x, g_cam_snap_y, sx, sy);
}

// A negative id and an inactive entity both come back as null, so callers need a single test
// before reading the player's position.
RemoteEntity *local_entity(const DrawTick *dt) {
    RemoteEntity *e = dt->local_id >= 0 ? entity_manager_get(dt->local_id) : nullptr;
    return e && e->active ? e : nullptr;
}

// Matches substrings in this order, so an id holding both "fire" and "ice" gets the fire colour;
// an id with none of the three gets the plain wooden tone.
ALLEGRO_COLOR arrow_colour(const char *id) {
    if (std::strstr(id, "fire")) return al_map_rgb(255, 100, 30);
    if (std::strstr(id, "ice")) return al_map_rgb(100, 200, 255);
    if (std::strstr(id, "poison")) return al_map_rgb(80, 200, 80);
    return al_map_rgb(200, 180, 120);
}

ALLEGRO_COLOR school_colour(const char *spell_id) {
    // Indexed by the numeric value of the spell's school, so the rows must stay in the enum's
    // order. A school added without a row would be drawn black, because the rest of the array is
    // zero-filled.
    static const unsigned char rgb[SCHOOL_COUNT][3] = {
        {255, 100, 20}, {60, 140, 255}, {180, 255, 220}, {60, 200, 60},  {255, 255, 180},
        {120, 40, 160}, {180, 100, 255}, {100, 220, 50}, {200, 30, 30}, {100, 200, 255}};
    const SpellDef *sd = spell_id && spell_id[0] ? spell_def_get(spell_id) : nullptr;
    // An empty or unknown spell id, or a school outside the table, falls back to pale blue. The
    // range test must come before the lookup below.
    if (!sd || (int)sd->school < 0 || (int)sd->school >= SCHOOL_COUNT) return al_map_rgb(200, 200, 255);
    const unsigned char *c = rgb[(int)sd->school];
    return al_map_rgb(c[0], c[1], c[2]);
}

// Advances each active projectile by one frame through draw_projectile_step and draws it where
// that puts it. Type 0 is drawn as an arrow with a trail, other types as a glowing ball in the
// school's colour.
void draw_projectiles(const DrawTick *dt, float frame_dt) {
    const float zoom = dt->cam->zoom;
    for (ClientProjectile &p : client_projectiles) {
        if (!p.active) continue;
        // The launch point, so the direction worked out below is that of the whole flight line and
        // not of this frame's small move.
        const float px = p.ox, py = p.oy;
        float x, y, z;
        if (!draw_projectile_step(&p, frame_dt, &x, &y, &z)) {
            // The step has just cleared active, so this runs once per arrow; the next frame skips
            // the slot at the top of the loop.
            if (p.projectile_type == 0) particles_stop_arrow_trail(p.projectile_id);
            continue;
        }
        float sx, sy;
        to_screen(x, y, z, zoom, &sx, &sy);
        if (p.projectile_type == 0) {
            float dx = p.tx - px, dy = p.ty - py;
            const float len = std::sqrt(dx * dx + dy * dy);
            // A shot at its own launch point has no direction. The fixed one avoids a division by
            // zero and still gives the trail and the shaft something to point along.
            if (len > 0.001f) dx /= len, dy /= len;
            else dx = 1, dy = 0;
            if (dt->hooks.arrow_trail) dt->hooks.arrow_trail(p.projectile_id, x, y, z, dx, dy, p.emitter_anchor);
            /* The shaft along the flight's screen direction. */
            float ex, ey;
            // The direction is found by projecting a second point one tile further on, since the
            // isometric projection does not keep angles. Both points share z, so the arc's rise
            // and fall does not tilt the shaft.
            to_screen(x + dx, y + dy, z, zoom, &ex, &ey);
            float ux = ex - sx, uy = ey - sy;
            const float ul = std::sqrt(ux * ux + uy * uy);
            if (ul > 0.001f) ux /= ul, uy /= ul;
            else ux = 1, uy = 0;
            const float L = 12.0f * zoom;
            const ALLEGRO_COLOR c = arrow_colour(p.visual_id);
            al_draw_line(sx - ux * L / 2, sy - uy * L / 2, sx + ux * L / 2, sy + uy * L / 2, c, 2.0f);
            // The head's base is centred on the shaft's front end, with corners hs to either side
            // along the perpendicular (-uy, ux) and the tip hs ahead. At zoom 1 that is a 12 pixel
            // shaft with a head 6 wide and 3 long.
            const float hx = sx + ux * L / 2, hy = sy + uy * L / 2, hs = 3.0f * zoom;
            al_draw_filled_triangle(hx + ux * hs, hy + uy * hs, hx - uy * hs, hy + ux * hs, hx + uy * hs, hy - ux * hs, c);
            g_frame_draw_calls += 2;
        } else {
            ALLEGRO_COLOR c = school_colour(p.visual_id);
            float r, g, b;
            al_unmap_rgb_f(c, &r, &g, &b);
            // The colour parts are scaled by the alpha because the blending expects premultiplied
            // colour: a full red of 1.0 goes in as about 0.31 beside an alpha of 80/255.
            al_draw_filled_circle(sx, sy, 8.0f * zoom, al_map_rgba_f(r * 80 / 255.0f, g * 80 / 255.0f, b * 80 / 255.0f, 80 / 255.0f));
            al_draw_filled_circle(sx, sy, 4.0f * zoom, c);
            al_draw_circle(sx, sy, 4.0f * zoom, al_map_rgba(120, 120, 120, 120), 1.0f) /* white at alpha 120, premultiplied */;
            g_frame_draw_calls += 3;
        }
    }
}

// Keeps the click-to-move marker alive or ends it, then draws it. Walking is judged first, because
// draw_marker_still_on needs that answer to tell a player who has stopped from one who has not set
// off yet.
void draw_marker(DrawTick *dt, double now) {
    WorldInput *wi = dt->wi;
    // The marker can also be switched off elsewhere, so the drawing side is told to forget it here
    // too.
    if (!move_marker_active || !wi) {
        click_marker_forget();
        return;
    }
    const RemoteEntity *self = local_entity(dt);
    /* walking is a step, or the walk's pose while steps still come: a
     * short walk's frames may all show the figure standing */
    const int walking = self && draw_marker_walking(self->wx, self->wy, self->anim_state == 1, &wi->move_marker_seen_x,
                                                    &wi->move_marker_seen_y, &wi->move_marker_seen_at, now);
    // The result goes back into the shared flag, so once the marker is over later frames leave at
    // the test above. Without a local entity the zeros passed as its position are not looked at.
    move_marker_active = draw_marker_still_on(self != nullptr, self ? self->wx : 0, self ? self->wy : 0, walking,
                                              wi->move_marker_wx, wi->move_marker_wy, &wi->move_marker_walked,
                                              now - wi->move_marker_start);
    if (!move_marker_active) {
        n_log(LOG_INFO, "click-to-move: arrived at (%.1f, %.1f)", wi->move_marker_wx, wi->move_marker_wy);
        click_marker_forget();
        return;
    }
    click_marker_draw(wi->move_marker_wx, wi->move_marker_wy, (float)wi->move_marker_height, dt->cam->zoom,
                      now - wi->move_marker_start);
}

void draw_blocked(const DrawTick *dt) {
    const RemoteEntity *self = local_entity(dt);
    if (move_blocked_timer <= 0 || !self || !dt->font) return;
    float sx, sy;
    // Anchored two height units above the player's own position, so the word follows the figure as
    // it moves.
    to_screen(self->wx, self->wy, self->wz + 2.0f, dt->cam->zoom, &sx, &sy);
    // Fades with the ticks left: at half of MOVE_BLOCKED_TICKS alpha is 0.5 and the colour 0.5,
    // 0.15, 0.15, again premultiplied. The upper limit covers a timer set higher than the
    // constant.
    const float a = std::min(1.0f, (float)move_blocked_timer / (float)MOVE_BLOCKED_TICKS);
    n_gui_draw_text(dt->font, al_map_rgba_f(a, 0.3f * a, 0.3f * a, a), sx, sy, ALLEGRO_ALIGN_CENTRE, "Blocked");
    g_frame_draw_calls++;
}

void draw_cursor_badge(const DrawTick *dt) {
    const WorldInput *wi = dt->wi;
    if (!wi || dt->local_id < 0 || !dt->netw) return;
    // Set 14 pixels right of and below the pointer, so the badge does not cover what is being
    // pointed at.
    const float x = wi->mouse_x + 14.0f, y = wi->mouse_y + 14.0f;
    if (wi->cursor_mode == CURSOR_INTERACT) {
        al_draw_filled_circle(x, y, 6.0f, al_map_rgba(60, 200, 60, 200));
        al_draw_circle(x, y, 6.0f, al_map_rgba(255, 255, 255, 200), 1.5f);
        g_frame_draw_calls += 2;
    } else if (wi->cursor_mode == CURSOR_ATTACK) {
        const ALLEGRO_COLOR c = al_map_rgba(220, 50, 50, 200);
        al_draw_line(x - 6, y - 6, x + 6, y + 6, c, 2.0f);
        al_draw_line(x - 6, y + 6, x + 6, y - 6, c, 2.0f);
        al_draw_circle(x, y, 4.2f, c, 1.5f);
        g_frame_draw_calls += 3;
    }
}

void draw_tile_picker(const DrawTick *dt) {
    if (!g_client_config.admin_overlay_tile_picker || !dt->wi || !dt->font) return;
    float hw, hh;
    projection(&hw, &hh);
    // The picker is given the full tile size, hence the doubled halves: the default 33 x 16.5 goes
    // in as 66 x 33.
    const PickResult pr = resolve_hovered_tile(dt->wi->mouse_x, dt->wi->mouse_y, dt->cam->x, dt->cam->y,
                                               dt->cam->zoom, hw, hh, (int)(2 * hw), (int)(2 * hh),
                                               map_renderer_get_max_height(), 0, pick_height_wrapper, nullptr,
                                               pick_segments_wrapper);
    char text[96];
    // A wall hit is tested first and wins over the tile. With neither there is nothing to say, and
    // the function leaves before drawing its box.
    if (pr.hit_wall)
        std::snprintf(text, sizeof text, "wall (owner %d,%d face=%d)", pr.wall_owner_tx, pr.wall_owner_ty, pr.wall_face);
    else if (pr.valid)
        std::snprintf(text, sizeof text, "tile(%d,%d h=%d seg=%d)", pr.tx, pr.ty, pr.height, pr.segment_index);
    else
        return;
    const float x = dt->wi->mouse_x + 16, y = dt->wi->mouse_y - 18;
    // The text is measured first so the dark box can be drawn under it, with 3 pixels to spare at
    // the sides and 2 above and below.
    const float w = (float)al_get_text_width(dt->font, text), h = (float)al_get_font_line_height(dt->font);
    al_draw_filled_rectangle(x - 3, y - 2, x + w + 3, y + h + 2, al_map_rgba(0, 0, 0, 180));
    n_gui_draw_text(dt->font, al_map_rgb(255, 255, 255), x, y, 0, text);
    g_frame_draw_calls += 2;
}

/* 1 when the bag holds an item "map-<map id>": its carrier reads the map's
 * landmark names. */
int carries_map_of(const InventoryUI *inv, const char *map_id) {
    if (!inv || !map_id || !map_id[0]) return 0;
    char want[80];
    // The buffer holds "map-" and up to 75 characters of the map id; a longer id is cut and
    // compared in its cut form.
    std::snprintf(want, sizeof want, "map-%s", map_id);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        const InvSlot &s = inv->inventory.slots[i];
        // The stack count is checked as well as the id, so an id left in an emptied slot does not
        // count as carrying the map.
        if (s.stack_count > 0 && std::strcmp(s.item_id, want) == 0) return 1;
    }
    return 0;
}

// Draws from the bottom layer up: names and other world texts, HUD panels, the world map, the
// windows, then tooltips and the inventory. What is drawn later covers what came before, so moving
// a call changes what hides what.
void draw_hud(DrawTick *dt, float frame_dt) {
    const int map_open = world_map_is_visible(dt->world_map);
    /* The world's own texts belong to the world: every strip and window
     * drawn after them lies over them. */
    float hw, hh;
    projection(&hw, &hh);
    /* the floats rise clear of the names over the players beside them */
    ScreenRect tags[COMBAT_HUD_MAX_NAME_TAGS];
    int tag_n = 0;
    /* the names keep off the player's own figure (it was read through
     * "Valdor Gate" and a passer-by's name) and off the chat's log (its
     * lines were crossed out by them); the landmarks off the windows too */
    ScreenRect kept[2];
    int kept_n = 0;
    if (chat_ui_log_rect(dt->chat, &kept[0].x, &kept[0].y, &kept[0].w, &kept[0].h)) kept_n++;
    // Written at kept_n, not at a fixed index, so the list has no gap when the chat log gave no
    // rectangle. The array has room for just these two, and a further area needs a larger array.
    if (entity_hit_figure_rect(dt->local_id, &kept[kept_n].x, &kept[kept_n].y, &kept[kept_n].w, &kept[kept_n].h)) kept_n++;
    if (!map_open)
        player_names_draw(dt->font, dt->local_id, dt->cam->zoom, tags, COMBAT_HUD_MAX_NAME_TAGS, &tag_n, kept, kept_n);
    // Must come before the floats are drawn, since they rise clear of these tags. With the world
    // map open no names were drawn and the count handed over is 0.
    combat_hud_set_name_tags(tags, tag_n);
    combat_hud_draw_floats(dt->font, frame_dt, hw, hh, dt->cam->x, dt->cam->y, dt->cam->zoom);
    if (!map_open)
        landmark_render_world(dt->font, dt->prio_cx, dt->prio_cy, dt->cam->zoom, dt->screen_w, dt->screen_h, dt->gui,
                              kept, kept_n);
    quest_ui_draw(dt->quest);
    if (dt->hud) {
        const CombatHudProgress progress = combat_hud_progress();
        combat_hud_update_xp(dt->hud, progress.level, progress.xp, progress.xp_next);
        combat_hud_set_rebirth(dt->hud, progress.rebirths);
        // The values are handed over before the panels are drawn, so the panels show this frame's
        // numbers and target.
        combat_hud_update(dt->hud, dt->local_id, target_get());
        combat_hud_draw_panels(dt->hud);
        combat_hud_draw_status_strip(dt->hud, dt->local_id, dt->wi ? (int)dt->wi->mouse_x : 0,
                                     dt->wi ? (int)dt->wi->mouse_y : 0);
    }
    if (dt->auto_attack_active && dt->font) {
        /* its own place in the layout's right column, off the player frame */
        const char *t = "AUTO-ATTACK";
        HudLayout l;
        screen_layout_hud_of(dt->gui, dt->screen_w, dt->screen_h, &l);
        // The text is right-aligned, so x is the right edge of the layout's rectangle.
        n_gui_draw_text(dt->font, al_map_rgba(255, 220, 50, 230), l.auto_attack.x + l.auto_attack.w, l.auto_attack.y,
                     ALLEGRO_ALIGN_RIGHT, t);
        g_frame_draw_calls++;
    }
    if (dt->hotbar) {
        const RemoteEntity *self = local_entity(dt);
        hotbar_ui_set_auto_attack(dt->hotbar, dt->auto_attack_active);
        hotbar_ui_draw(dt->hotbar, self ? self->mana : 0, frame_dt);
    }
    chat_ui_draw(dt->chat);
    trade_ui_draw(dt->trade);
    pvp_indicator_update(dt->gui, dt->local_id);
    minimap_draw(dt->minimap, dt->local_id, dt->screen_w, dt->screen_h);
    // Without a local entity the compass gets no new position, rather than a false one at the
    // world's origin.
    if (const RemoteEntity *self = local_entity(dt)) compass_set_local(dt->compass, current_map_id, self->wx, self->wy);
    if (map_open) {
        // Worked out again on each frame the map is open, so picking up or losing the map item
        // shows at once. Moderators see the names without carrying it.
        world_map_set_label_overlay(dt->world_map, dt->is_moderator || carries_map_of(dt->inv, current_map_id),
                                    current_map_id);
        world_map_draw(dt->world_map, dt->local_id, dt->screen_w, dt->screen_h);
    }
    ScreenRect chat_log{};
    const int log_shown = chat_ui_log_rect(dt->chat, &chat_log.x, &chat_log.y, &chat_log.w, &chat_log.h);
    chat_log.h -= SCREEN_LAYOUT_GAP; /* the bar sits flush under its own log */
    screen_layout_arrange_hud_around(dt->gui, dt->screen_w, dt->screen_h, &chat_log, log_shown);
    // Arranging and fitting both come before n_gui_draw, so a window they move is already drawn in
    // its new place this frame.
    screen_layout_fit_windows(dt->gui, dt->screen_w, dt->screen_h);
    if (dt->hooks.windows) dt->hooks.windows(dt->hooks.ud);
    // This call and its matching end must enclose n_gui_draw under the same map_open value, which
    // is why the state was read once at the top of the function.
    if (map_open) client_gui_hud_hide_begin(dt->gui, nullptr, 0);
    if (dt->gui) n_gui_draw(dt->gui);
    if (map_open) client_gui_hud_hide_end(dt->gui);
    if (dt->hooks.over_gui) dt->hooks.over_gui(dt->hooks.ud);
    if (dt->hud) combat_hud_draw_status_tooltip(dt->hud);
    // Drawn after the GUI and its tooltip, so the inventory's own drawing lies over both.
    inventory_ui_draw(dt->inv);
}

// Gathers what the world-ready gate needs to know, lets it advance one step and acts on the
// answer. It runs after the HUD, so the loading screen covers the finished frame.
void gate(DrawTick *dt, double now) {
    const RemoteEntity *self = local_entity(dt);
    const MapRendererState *st = map_renderer_state();
    // Zeroed first: without map metadata the origin and grid size stay 0, and without a local
    // entity so does the position, with has_local telling that case apart.
    WorldReadyProbe p{};
    p.has_local = self != nullptr;
    p.wx = self ? self->wx : 0;
    p.wy = self ? self->wy : 0;
    p.fetches_in_flight = asset_fetch_in_flight();
    p.fetches_queued = lazy_fetch_queued();
    p.arrival_seq = g_world_arrival_seq;
    p.retry_pending = g_asset_retry_pending;
    p.settle_ms = g_client_config.world_ready_settle_ms;
    p.timeout_sec = g_client_config.world_ready_timeout_sec;
    p.map_id = current_map_id;
    if (st->meta_set) {
        p.origin_cx = st->meta.origin_cx;
        p.origin_cy = st->meta.origin_cy;
        p.grid_w = st->meta.chunk_grid_w;
        p.grid_h = st->meta.chunk_grid_h;
    }
    const int r = world_ready_gate_step(&p, now);
    // The camera jumps straight to the player instead of easing there, and follow is turned on.
    // This frame's world pass is already drawn, so the new position shows from the next one.
    if (r == WORLD_GATE_PASSED && self) {
        float ix, iy;
        map_renderer_world_to_iso(self->wx, self->wy, self->wz, &ix, &iy);
        n_iso_camera_center_on(dt->cam, ix, iy, (float)dt->screen_w, (float)dt->screen_h);
        dt->wc->follow = 1;
    }
    // The loading screen would paint over the exit dialog, which was drawn before it, so it is
    // held back while that dialog shows.
    if (r == WORLD_GATE_OPEN && !dt->exit_dialog_showing)
        loading_screen_render(dt->font, dt->screen_w, dt->screen_h, g_world_loading_label, 0, 0);
}

double clock_us() { return al_get_time() * 1e6; }

} // namespace

// Clears the whole structure, hooks and pointers included, so it must run before the caller fills
// them in. Until cam and wc are set, draw_tick_run returns at once.
void draw_tick_init(DrawTick *dt) {
    if (!dt) return;
    std::memset(dt, 0, sizeof *dt);
    dt->local_id = -1;
    // Tiles within a chunk run from 0 to 31, so -1 matches none of them and the first music step
    // does a lookup.
    dt->music_ltx = dt->music_lty = -1;
    dt->collect.local_id = -1;
    dt->collect.hovered_id = -1;
    /* The HUD's world texts land where this frame's world pass drew. */
    combat_hud_set_projection(draw_hud_projection);
}

// The same mapping as to_screen, but with the caller's half tile size. It reads the snapped camera
// offset, so the result fits the world pass that last set it.
void draw_hud_projection(float wx, float wy, float wz, float half_w, float half_h, float zoom, float *sx,
                         float *sy) {
    iso_world_overlay_to_screen(wx, wy, wz, half_w, half_h, zoom, g_cam_snap_x, g_cam_snap_y, sx, sy);
}

void draw_priority_chunk(float wx, float wy, int *cx, int *cy) {
    // floor rather than a plain cast, which rounds towards zero: -0.5 belongs to chunk -1, not 0,
    // and 65 to chunk 2.
    int x = (int)std::floor(wx / 32.0f), y = (int)std::floor(wy / 32.0f);
    const MapRendererState *st = map_renderer_state();
    if (st->meta_set) {
        // Limited on the low side only. This matters most without a local entity, when the caller
        // passes (0, 0) and a map starting further out gets its first chunk instead.
        x = std::max(x, st->meta.origin_cx);
        y = std::max(y, st->meta.origin_cy);
    }
    if (cx) *cx = x;
    if (cy) *cy = y;
}

// One camera frame in a fixed order: zoom, edge scroll, follow, clamp. The later steps divide by
// the zoom and so need its new value, and the clamp comes last so that none of the others can
// leave the view off the map.
void draw_camera_step(DrawTick *dt, float frame_dt) {
    if (!dt || !dt->cam || !dt->wc) return;
    N_ISO_CAMERA *cam = dt->cam;
    /* Until the pointer has been over the world its position is a made-up
     * (0, 0), a corner: the zoom keeps the screen's middle instead, and no
     * edge scroll runs. Taken as a place, the corner carried a moderator's
     * camera off the map (black) while the panel showed and left it there. */
    const int pointer = dt->wi && dt->wi->pointer_seen;
    const float mx = pointer ? dt->wi->mouse_x : (float)dt->screen_w / 2.0f;
    const float my = pointer ? dt->wi->mouse_y : (float)dt->screen_h / 2.0f;
    camera_zoom_step(cam, dt->wc->target_zoom, frame_dt, mx, my);
    // The scroll call moves the camera as a side effect, so it has to stay last in the condition,
    // where the other tests can keep it from running. It turns follow off, else the follow step
    // below would pull the view straight back.
    if (pointer && dt->wi->mod_visible && !dt->wc->drag_active &&
        camera_edge_scroll(cam, mx, my, (float)dt->screen_w, (float)dt->screen_h, frame_dt))
        dt->wc->follow = 0;
    if (dt->wc->follow) {
        const RemoteEntity *self = local_entity(dt);
        float ix, iy;
        // Without a local entity the camera heads for the world's origin, and the clamp below
        // brings it back onto the map.
        map_renderer_world_to_iso(self ? self->wx : 0, self ? self->wy : 0, self ? self->wz : 0, &ix, &iy);
        camera_follow_step(cam, ix, iy, (float)dt->screen_w, (float)dt->screen_h, frame_dt);
    }
    const MapRendererState *st = map_renderer_state();
    // Until the map's metadata is known there is no extent to hold the camera to, so it stays
    // unclamped.
    if (st->meta_set) {
        float hw, hh;
        projection(&hw, &hh);
        const CameraExtent e = camera_map_extent(&st->meta, hw, hh);
        camera_clamp(cam, &e, (float)dt->screen_w, (float)dt->screen_h);
    }
}

// Picks the music for the tile stood on. The not-finite test comes first because NaN would pass
// through the clamps below and must not be cast to an int.
void draw_music_step(DrawTick *dt, float wx, float wy, int cx, int cy) {
    if (!dt || !std::isfinite(wx) || !std::isfinite(wy)) return;
    /* in double: a far position must clamp, not overflow an int */
    const int ltx = (int)std::clamp(std::floor((double)wx) - 32.0 * cx, 0.0, 31.0);
    // For example y 70.4 in chunk 2 gives 70 - 64 = 6. A position before the chunk, possible when
    // the chunk was limited to the map's origin, gives 0.
    const int lty = (int)std::clamp(std::floor((double)wy) - 32.0 * cy, 0.0, 31.0);
    // The lookup is repeated only when the tile changes, not on each frame spent on it.
    if (ltx == dt->music_ltx && lty == dt->music_lty) return;
    dt->music_ltx = ltx;
    dt->music_lty = lty;
    // A tile with no music of its own leaves the current track playing.
    if (const char *music = map_renderer_get_music_at(cx, cy, ltx, lty)) music_crossfade_to(music);
}

// Fills one array in four parts laid end to end: entities, ground items, particles, spell effects.
// Earlier parts get first claim on the space, and a missing hook just adds nothing. Returns the
// total and, when asked, the size of each part.
int draw_build_object_list(const DrawTickHooks *hooks, N_ISO_OBJECT *objects, int cap, int parts[4]) {
    int n = 0, counts[4] = {0, 0, 0, 0};
    if (objects && cap > 0) {
        // The hook's own count is not taken as it comes: a negative one would shift the next part
        // before the array, and one above cap would push it past the end.
        if (hooks && hooks->entities) counts[0] = std::clamp(hooks->entities(objects, cap, hooks->ud), 0, cap);
        n = counts[0];
        // Ground items have a limit of their own besides the space left, so a large pile cannot by
        // itself use up what particles and spell effects need.
        counts[1] = ground_item_render_build_objects(objects + n, std::min(cap - n, DRAW_GROUND_ITEMS_MAX));
        counts[1] = std::clamp(counts[1], 0, cap - n);
        n += counts[1];
        if (hooks && hooks->particles && n < cap)
            counts[2] = std::clamp(hooks->particles(objects + n, cap - n, hooks->ud), 0, cap - n);
        n += counts[2];
        if (hooks && hooks->spell_fx && n < cap)
            counts[3] = std::clamp(hooks->spell_fx(objects + n, cap - n, hooks->ud), 0, cap - n);
        n += counts[3];
    }
    // Copies four ints, so parts must have room for four. They are filled with zeros when there is
    // no array to write to.
    if (parts) std::memcpy(parts, counts, sizeof counts);
    return n;
}

// Moves a projectile on by one frame and gives its position, or returns 0 once it has ended. The
// position is computed from launch point, aim point and elapsed time rather than added up, so no
// error builds up along the way.
int draw_projectile_step(ClientProjectile *p, float frame_dt, float *x, float *y, float *z) {
    if (!p || !p->active) return 0;
    if (p->target_entity_id >= 0) {
        const RemoteEntity *t = entity_manager_get(p->target_entity_id);
        // A living target moves the aim point along with it. Once it dies or goes away the last
        // aim point stays, and the projectile finishes its flight there.
        if (t && t->active && !t->is_dead) {
            p->tx = t->wx;
            p->ty = t->wy;
            // Aims three quarters of a height unit above the target's position instead of at the
            // ground under it.
            p->tz = t->wz + 0.75f;
            const float dx = p->tx - p->ox, dy = p->ty - p->oy, dz = p->tz - p->oz;
            const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            /* The dispatch stores only projectiles with a positive speed;
             * anything else must not turn into an infinite flight. */
            const float need = (dist < 0.01f || !(p->speed > 0.0f)) ? DRAW_PROJECTILE_MIN_FLIGHT : dist / p->speed;
            // The time only grows. At speed 10 a target 5 away needs 0.5 s; if it flees to 8 the
            // flight takes 0.8 s. At 0.4 s elapsed the projectile is 4 from its launch point under
            // either figure, so the change causes no jump back.
            if (std::isfinite(need) && need > p->max_time) p->max_time = need;
        }
    }
    // Ensures a positive divisor for the progress below, also when there is no target to work a
    // time out from.
    if (!(p->max_time > 0.0f)) p->max_time = DRAW_PROJECTILE_MIN_FLIGHT;
    p->elapsed += frame_dt;
    // After arriving, the projectile stays at its aim point for the linger time before it is given
    // up, since progress is held at 1.
    if (p->elapsed > p->max_time + DRAW_PROJECTILE_LINGER) {
        p->active = 0;
        return 0;
    }
    const float t = std::min(1.0f, p->elapsed / p->max_time);
    // A parabola that is 0 at both ends and highest halfway: 0.5 units for type 0 and 0.8 for the
    // rest. At a quarter of the way type 0 is 4 x 0.25 x 0.75 x 0.5 = 0.375 up.
    const float arc = 4.0f * t * (1.0f - t) * (p->projectile_type == 0 ? 0.5f : 0.8f);
    if (x) *x = p->ox + (p->tx - p->ox) * t;
    if (y) *y = p->oy + (p->ty - p->oy) * t;
    if (z) *z = p->oz + (p->tz - p->oz) * t + arc;
    return 1;
}

int draw_marker_check(int has_local, float wx, float wy, float marker_wx, float marker_wy) {
    // With no player to measure from, arrival cannot be judged, so the marker stays.
    if (!has_local) return 1;
    const float dx = wx - marker_wx, dy = wy - marker_wy;
    // Both sides are squared, which spares the root. Standing exactly at the reach does not yet
    // count as arrived.
    return dx * dx + dy * dy < DRAW_MARKER_REACH * DRAW_MARKER_REACH ? 0 : 1;
}

// The marker ends in one of three ways: the player is within reach, has walked and then stopped
// short, or has not set off within the waiting time. walked is the memory between frames and must
// be cleared for a new marker.
int draw_marker_still_on(int has_local, float wx, float wy, int walking, float marker_wx, float marker_wy,
                         int *walked, double age) {
    if (!draw_marker_check(has_local, wx, wy, marker_wx, marker_wy)) return 0;
    // Without a player or a place to remember the walk, only the distance test above can end the
    // marker.
    if (!has_local || !walked) return 1;
    if (walking) {
        *walked = 1;
        return 1;
    }
    // Having walked and now standing ends the marker at once. Before the first step it is given
    // DRAW_MARKER_WALK_WAIT_S, because the walk may start some frames after the click.
    return *walked || age >= DRAW_MARKER_WALK_WAIT_S ? 0 : 1;
}

// The remembered position moves on only when a full step has been made, so slow movement adds up
// over several frames until it counts.
int draw_marker_walking(float wx, float wy, int walk_pose, float *seen_x, float *seen_y, double *seen_at, double now) {
    if (!seen_x || !seen_y || !seen_at) return 0;
    const float dx = wx - *seen_x, dy = wy - *seen_y;
    if (dx * dx + dy * dy >= DRAW_MARKER_STEP * DRAW_MARKER_STEP) {
        *seen_x = wx;
        *seen_y = wy;
        *seen_at = now;
        return 1;
    }
    // The walking pose alone is believed only for a short time after the last real step, so a
    // figure walking on the spot soon counts as standing.
    return walk_pose && now - *seen_at < DRAW_MARKER_STALL_S ? 1 : 0;
}

// Runs one whole frame. Positions are updated first, then the camera, then chunks and assets
// around the player, and only then is anything drawn. The drawing steps rely on that order, as
// they read the camera and the entity positions settled before them.
void draw_tick_run(DrawTick *dt, double now, float frame_dt) {
    if (!dt || !dt->cam || !dt->wc) return;
    g_frame_draw_calls = 0;
    // Read once, so the profiling phases opened and closed in this frame stay paired even if the
    // setting changes meanwhile.
    const int capturing = g_profile.enabled;
    if (capturing) {
        profile_env_load();
        profile_phase_begin(clock_us());
    }
    /* 1-2: display positions; a long jump reopens the gate */
    if (dt->display) al_set_target_backbuffer(dt->display);
    al_clear_to_color(al_map_rgb(32, 32, 48));
    entity_manager_update(now);
    const RemoteEntity *self = local_entity(dt);
    world_travel_check(self != nullptr, self ? self->wx : 0, self ? self->wy : 0);
    /* 3-6: camera */
    draw_camera_step(dt, frame_dt);
    /* 7-13: feed the chunk cache and the asset fetches around the player */
    int cx, cy;
    draw_priority_chunk(self ? self->wx : 0, self ? self->wy : 0, &cx, &cy);
    map_renderer_pump_chunk_parses(g_client_config.chunk_parse_budget_ms, cx, cy);
    lazy_fetch_drain();
    if (world_asset_retry_settled(asset_resolve_generation(), g_client_config.asset_retry_settle_ms, now)) {
        // Dropped before this frame's object list is built, so the list is not made from sprites
        // that are then cleared under it.
        sprite_caches_clear();
        ground_item_render_clear_sprites();
        map_renderer_clear_sprite_cache(); /* object strips fetched meanwhile, else never shown */
    }
    // The flag is needed for the first frame: the remembered chunk starts as (0, 0), which may be
    // the real one, and the centre would then not be set.
    if (!dt->prio_valid || cx != dt->prio_cx || cy != dt->prio_cy) {
        map_renderer_set_center(cx, cy);
        dt->prio_cx = cx;
        dt->prio_cy = cy;
        dt->prio_valid = 1;
    }
    /* the minimap's grid follows the map; the chunk stood in is explored,
     * and what was explored is kept in the player's own files */
    if (g_map_switched) {
        // Saved first, while the minimap still holds the old map's grid and binding; the two calls
        // after it replace them.
        minimap_save_explored(dt->minimap, now, 1);
        minimap_set_meta(dt->minimap, map_meta.chunk_grid_w, map_meta.chunk_grid_h, map_meta.origin_cx,
                         map_meta.origin_cy);
        minimap_bind_explored(dt->minimap, saved_login_name, current_map_id);
        g_map_switched = 0;
    }
    if (self) minimap_mark_explored(dt->minimap, cx, cy);
    minimap_save_explored(dt->minimap, now, 0);
    if (self) draw_music_step(dt, self->wx, self->wy, cx, cy);
    // Needs both a connection to ask over and the name of the map to ask for.
    if (dt->netw && current_map_id[0]) map_renderer_prefetch(dt->netw, current_map_id, cx, cy);
    compute_visible_bounds(dt->screen_w, dt->screen_h, dt->cam->zoom);
    /* 14-15: what stands among the tiles */
    dt->collect.now = now;
    // Seconds to milliseconds: a frame of 0.016 s becomes 16.
    dt->collect.tick_ms = (double)frame_dt * 1000.0;
    dt->collect.local_id = dt->local_id;
    dt->collect.local_moving = dt->local_moving;
    dt->collect.hovered_id = dt->wi ? dt->wi->hovered_entity_id : -1;
    dt->collect.debug_sprites = g_client_config.admin_overlay_entity_sprite;
    dt->collect.font = dt->font;
    // Handed over before the object list is built, so that entities are collected with this
    // frame's values.
    entity_collect_set_input(&dt->collect);
    const int count = draw_build_object_list(&dt->hooks, g_objects, DRAW_OBJECTS_MAX, nullptr);
    /* 16: capture mode's steady camera drift, and the end of its update phase */
    if (capturing) {
        double ddx = 0, ddy = 0;
        profile_cam_drift(&ddx, &ddy);
        // Added after the camera step and its clamp but before world_pass_begin takes the offset,
        // so this frame is already drawn with the drift.
        dt->cam->x += (float)ddx;
        dt->cam->y += (float)ddy;
        profile_phase_end(PROFILE_PHASE_UPDATE, clock_us());
    }
    /* 17-19: the world pass, with what flies and marks over it */
    const int in_buffer = world_pass_begin(dt->cam->x, dt->cam->y, dt->cam->zoom, dt->screen_w, dt->screen_h);
    if (dt->hooks.map) {
        if (capturing) profile_iso_begin();
        dt->hooks.map(dt->cam, cx, cy, dt->screen_w, dt->screen_h, g_objects, count);
        if (capturing) profile_iso_end();
    }
    /* the world phase is the map draw itself; what is drawn over it counts with the HUD */
    if (capturing) profile_phase_end(PROFILE_PHASE_WORLD, clock_us());
    if (dt->hooks.overlay) {
        float hw, hh;
        projection(&hw, &hh);
        // Gets the snapped offset, as to_screen uses, so what the hook draws lines up with the
        // projectiles and texts around it.
        dt->hooks.overlay(g_cam_snap_x, g_cam_snap_y, dt->cam->zoom, hw, hh);
    }
    draw_projectiles(dt, frame_dt);
    draw_marker(dt, now);
    draw_blocked(dt);
    // Closed only if it was opened, and after projectiles, marker and the blocked notice, so that
    // these share the tiles' buffer.
    if (in_buffer) world_pass_end();
    /* 20-21: screen-space aids, HUD and windows */
    draw_cursor_badge(dt);
    draw_tile_picker(dt);
    draw_hud(dt, frame_dt);
    /* 22: the world-ready gate over everything */
    gate(dt, now);
    /* 23: what must show even over the gate, before capture's screenshot */
    if (dt->hooks.last) dt->hooks.last(dt->hooks.ud);
    if (capturing) {
        // The HUD phase ends before the screenshot, so the time spent saving it is not counted
        // there. The picture must be taken before the flip, after which the back buffer's contents
        // can no longer be relied on.
        profile_phase_end(PROFILE_PHASE_HUD, clock_us());
        if (dt->display && profile_screenshot_due(g_profile.sample_count))
            save_screenshot(dt->display, dt->cam, dt->local_id);
    }
    if (dt->display) client_present_frame();
    if (capturing) profile_phase_end(PROFILE_PHASE_FLIP, clock_us());
}
