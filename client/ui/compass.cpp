/* The quest compass: its targets from the server, the ring and ticks, and
 * one arrow per target on the player's map, sized by distance. */
#include "ui/compass.h"

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/client_config.h"
#include "loc.h"
#include "quest_log.h"
#include "render/world_buffer.h"
#include "ui/client_gui_layout.h"
#include "ui/client_ui_util.h"
#include "ui/game_window.h"
#include "ui/screen_layout.h"
#include "vaskoro/n_log.h"
#include "net/world_services.h"

namespace {

// Server syncs fill the target list and compass_set_local supplies the player's map and position;
// compass_paint reads both when the GUI calls the window's content callback. compass_init must
// come first, since it clears the record that compass_attach_gui then puts its context and window
// id into. The window keeps a pointer to the record, so the record has to stay at its address
// while the window exists. A sync or a toggle also reopens or closes the window, while distances
// and arrow lengths are worked out anew on each paint.
constexpr unsigned char kPalette[COMPASS_PALETTE_SIZE][3] = {
    {255, 90, 90}, {255, 175, 60}, {255, 235, 60}, {90, 220, 90},
    {60, 200, 230}, {110, 130, 255}, {200, 110, 240}, {255, 130, 200},
};
/* Ticks run from 2 to 7 px inside the rim; the arrow's tip stays 4 px in. */
constexpr float kTickIn0 = 2.0f, kTickIn1 = 7.0f, kTipInset = 4.0f, kNorthAbove = 14.0f;

ALLEGRO_COLOR rgba(int r, int g, int b, int a) { return al_map_rgba(r, g, b, a); }

int diameter() { return g_client_config.compass_diameter_px; }
int size_px() { return diameter() > COMPASS_MIN_SIZE ? diameter() : COMPASS_MIN_SIZE; }

/* The compass's own spot: the screen layout's (under the right column, or
 * beside the minimap on a short screen), so that the arrangement finds it
 * free and never has to move it elsewhere. */
void default_pos(const Compass *c, int screen_w, int screen_h, float *x, float *y) {
    // The layout is computed with c->gui, so the context has to be stored in the record before
    // this is called.
    HudLayout l;
    screen_layout_hud_of(c->gui, screen_w, screen_h, &l);
    *x = l.compass.x;
    *y = l.compass.y;
}

void on_content(int, void *ud) { compass_paint(static_cast<Compass *>(ud)); }

/* The window is open only while the compass is on and has something to
 * show: without a target it would be an empty frame on the HUD, and an
 * unseen square that takes the hover and the clicks meant for the world. */
void show_window(Compass *c) {
    N_GUI_WINDOW *w = c->gui && c->win_id >= 0 ? n_gui_get_window(c->gui, c->win_id) : nullptr;
    if (!w) return;
    // Only the open bit is touched, so the window's other state bits survive a sync or toggle.
    if (c->visible && c->target_count > 0) w->state |= N_GUI_WIN_OPEN;
    else w->state &= ~N_GUI_WIN_OPEN;
}

void sync_bound(void *rec, NETW_MSG *msg) { compass_handle_target_sync(static_cast<Compass *>(rec), msg); }

void draw_arrow(float cx, float cy, float ring_r, float angle, float len, ALLEGRO_COLOR fill) {
    const float ux = std::cos(angle), uy = std::sin(angle);
    const float bx = cx + (ring_r - len - kTipInset) * ux, by = cy + (ring_r - len - kTipInset) * uy;
    const float tx = bx + len * ux, ty = by + len * uy;
    const float mx = bx + 0.4f * len * ux, my = by + 0.4f * len * uy, half = 0.55f * len / 2.0f;
    const float px = -uy * half, py = ux * half;
    al_draw_filled_triangle(tx, ty, mx + px, my + py, mx - px, my - py, fill);
    al_draw_triangle(tx, ty, mx + px, my + py, mx - px, my - py, rgba(20, 20, 20, 220), 1.5f);
    g_frame_draw_calls += 2;
}

} // namespace

void compass_init(Compass *c, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    // After the memset the id would be 0, which the win_id >= 0 tests take for a real window.
    c->win_id = -1;
    c->font = font;
    c->screen_w = screen_w;
    c->screen_h = screen_h;
    c->visible = g_client_config.compass_visible ? 1 : 0;
}

void compass_attach_gui(Compass *c, N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!c || !gui) return;
    c->gui = gui;
    c->screen_w = screen_w;
    c->screen_h = screen_h;
    float x, y;
    default_pos(c, screen_w, screen_h, &x, &y);
    const float d = (float)size_px();
    c->win_id = n_gui_add_window(gui, "Quest Compass", x, y, d, d);
    if (c->win_id < 0) return;
    n_gui_window_set_flags(gui, c->win_id, COMPASS_FLAGS);
    // The ring is painted by the callback, so a clear background keeps the square window from
    // showing around it.
    if (N_GUI_WINDOW *w = n_gui_get_window(gui, c->win_id)) w->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
    client_hud_tooltip_hotspot(
        gui, c->win_id, d, d,
        loc_str("ui.compass.tip_ring",
                "Quest compass, north up. One arrow per active quest target on this map, a fixed colour per quest: "
                "it shrinks as you close in, fades when the target is far off, and the ring turns green once you are "
                "there. Blank means no quest points anywhere on this map. Drag it to move it."));
    n_gui_window_set_zorder(gui, c->win_id, COMPASS_ZMODE, 0);
    n_gui_window_set_content_draw_callback(gui, c->win_id, on_content, c);
    // Right after compass_init there are no targets, so this closes the new window until a sync
    // brings some.
    show_window(c);
}

void compass_set_local(Compass *c, const char *map_id, float wx, float wy) {
    if (!c) return;
    // A map id longer than 63 characters is cut but stays terminated; targets are matched against
    // this text exactly.
    if (map_id) std::snprintf(c->local_map, sizeof c->local_map, "%s", map_id);
    c->local_wx = wx;
    c->local_wy = wy;
}

// The read order is the message format: the count, then per target three strings and four
// integers. Radius and colour index are stored as received; quest_place_radius and compass_palette
// deal with odd values when they are used.
void compass_handle_target_sync(Compass *c, NETW_MSG *msg) {
    if (!c || !msg) return;
    int count = msg_read_int(msg);
    if (count < 0) count = 0;
    // The cap keeps the loop inside targets[]; the first COMPASS_TARGETS_MAX entries are the ones
    // kept.
    if (count > COMPASS_TARGETS_MAX) {
        n_log(LOG_WARNING, "compass: server pushed %d targets, capping at %d", count, COMPASS_TARGETS_MAX);
        count = COMPASS_TARGETS_MAX;
    }
    for (int i = 0; i < count; i++) {
        CompassTarget &t = c->targets[i];
        msg_read_str(msg, t.quest_id, sizeof t.quest_id);
        msg_read_str(msg, t.stage_id, sizeof t.stage_id);
        msg_read_str(msg, t.map_id, sizeof t.map_id);
        t.wx = msg_read_int(msg);
        t.wy = msg_read_int(msg);
        t.radius = msg_read_int(msg);
        t.color_idx = msg_read_int(msg);
    }
    c->target_count = count;
    show_window(c);
    n_log(LOG_DEBUG, "compass: %d target(s) synced", count);
}

void compass_toggle(Compass *c) {
    if (!c) return;
    c->visible = !c->visible;
    show_window(c);
}

int compass_is_visible(const Compass *c) { return c && c->visible ? 1 : 0; }

void compass_resize(Compass *c, int old_w, int old_h, int new_w, int new_h) {
    if (!c) return;
    c->screen_w = new_w;
    c->screen_h = new_h;
    float ox, oy, nx, ny;
    // Both defaults are needed: the old one shows where an unmoved window would have been, the new
    // one where it belongs now.
    default_pos(c, old_w, old_h, &ox, &oy);
    default_pos(c, new_w, new_h, &nx, &ny);
    client_gui_resize_window(c->gui, c->win_id, ox, oy, nx, ny, old_w, old_h, new_w, new_h);
}

void compass_destroy(Compass *c) {
    if (!c) return;
    // With visible and target_count at zero, a content callback that still arrives returns from
    // compass_paint before drawing.
    std::memset(c, 0, sizeof *c);
    c->win_id = -1;
}

int compass_arrive_radius(const CompassTarget *t) { return quest_place_radius(t ? t->radius : 0); }

int compass_target_reached(const Compass *c, const CompassTarget *t) {
    // Coordinates mean nothing across maps, so the map is compared before the position.
    if (!c || !t || std::strcmp(t->map_id, c->local_map) != 0) return 0;
    return quest_place_reached(t->wx, t->wy, t->radius, c->local_wx, c->local_wy);
}

void compass_distances(int *shrink_start, int *max_distance) {
    const int h = g_client_config.compass_hide_radius_tiles;
    int s = g_client_config.compass_shrink_start_tiles, m = g_client_config.compass_max_arrow_distance_tiles;
    // The shrink start is corrected first because the maximum is then checked against the
    // corrected value. A hide radius of 10 with 8 and 9 configured gives 11 and 12.
    if (h > s) s = h + 1;
    if (s > m) m = s + 1;
    *shrink_start = s;
    *max_distance = m;
}

// From the shrink start outward the length is constant; inside it falls linearly to the near share
// at the arrive radius. With ring_r 50, r 5, a shrink start of 25 and dist 15, it is 10 + 10/20 *
// 12.5 = 16.25 px.
float compass_arrow_length(float dist, float r, float ring_r, float *alpha) {
    int s, m;
    compass_distances(&s, &m);
    float len = COMPASS_ARROW_FAR * ring_r;
    if (dist <= (float)s) {
        // The floor of 1 avoids dividing by zero when a target's own radius reaches the shrink
        // start.
        const float span = (float)s - r > 1.0f ? (float)s - r : 1.0f;
        len = COMPASS_ARROW_NEAR * ring_r + (dist - r) / span * (COMPASS_ARROW_FAR - COMPASS_ARROW_NEAR) * ring_r;
    }
    if (alpha) *alpha = dist > (float)m ? COMPASS_FAR_ALPHA : 1.0f;
    return len;
}

ALLEGRO_COLOR compass_palette(int idx) {
    if (idx < 0 || idx >= COMPASS_PALETTE_SIZE) idx = 0;
    return al_map_rgb(kPalette[idx][0], kPalette[idx][1], kPalette[idx][2]);
}

void compass_paint(const Compass *c) {
    if (!c || !c->visible || c->target_count <= 0) return;
    const float ring_r = (float)size_px() / 2.0f;
    float ox, oy;
    const N_GUI_WINDOW *w = c->gui && c->win_id >= 0 ? n_gui_get_window(c->gui, c->win_id) : nullptr;
    // The window's current position is used so that the drawing follows a dragged window.
    if (w) {
        ox = w->x;
        oy = w->y;
    } else {
        default_pos(c, c->screen_w, c->screen_h, &ox, &oy);
    }
    const float cx = ox + ring_r, cy = oy + ring_r;
    float dist[COMPASS_TARGETS_MAX], arrive[COMPASS_TARGETS_MAX];
    bool here[COMPASS_TARGETS_MAX], done[COMPASS_TARGETS_MAX], reached = false;
    // A first pass over all targets is needed because the ring's colour, drawn beneath the arrows,
    // depends on whether any one of them is reached.
    for (int i = 0; i < c->target_count; i++) {
        const CompassTarget &t = c->targets[i];
        here[i] = std::strcmp(t.map_id, c->local_map) == 0;
        // Half a tile is added to aim at the tile's centre: a player at 10.5 is at distance 0 from
        // tile 10.
        const float dx = (float)t.wx + 0.5f - c->local_wx, dy = (float)t.wy + 0.5f - c->local_wy;
        dist[i] = std::sqrt(dx * dx + dy * dy);
        arrive[i] = (float)compass_arrive_radius(&t);
        done[i] = compass_target_reached(c, &t) != 0;
        reached = reached || done[i];
    }
    al_draw_filled_circle(cx, cy, ring_r, reached ? rgba(40, 90, 50, 180) : rgba(20, 20, 30, 180));
    al_draw_circle(cx, cy, ring_r, reached ? rgba(136, 232, 154, 200) : rgba(180, 180, 200, 220), 2.0f);
    const ALLEGRO_COLOR tick = rgba(220, 220, 220, 200);
    al_draw_line(cx, cy - ring_r + kTickIn0, cx, cy - ring_r + kTickIn1, tick, 2.0f);
    al_draw_line(cx + ring_r - kTickIn0, cy, cx + ring_r - kTickIn1, cy, tick, 1.0f);
    al_draw_line(cx, cy + ring_r - kTickIn0, cx, cy + ring_r - kTickIn1, tick, 1.0f);
    al_draw_line(cx - ring_r + kTickIn0, cy, cx - ring_r + kTickIn1, cy, tick, 1.0f);
    // Two circles and four ticks; keep this in step with the calls above.
    g_frame_draw_calls += 6;
    if (c->font) {
        // The letter is placed above the ring's top, which is also the window's top edge, so it
        // lies outside the window's square.
        n_gui_draw_text(c->font, tick, cx, cy - ring_r - kNorthAbove, ALLEGRO_ALIGN_CENTRE,
                     loc_str("ui.compass.cardinal_north", "N"));
        g_frame_draw_calls++;
    }
    for (int i = 0; i < c->target_count; i++) {
        // One reached target turns the ring green, yet the arrows of the others on this map are
        // still drawn.
        if (!here[i] || done[i]) continue;
        const CompassTarget &t = c->targets[i];
        // World y grows southward like screen y, so the angle serves on the screen unchanged: a
        // target due north gives -90 degrees and points up.
        const float angle = std::atan2((float)t.wy + 0.5f - c->local_wy, (float)t.wx + 0.5f - c->local_wx);
        float alpha = 1.0f;
        const float len = compass_arrow_length(dist[i], arrive[i], ring_r, &alpha);
        ALLEGRO_COLOR col = compass_palette(t.color_idx);
        // Allegro's default blender expects premultiplied alpha, so the colour channels are scaled
        // along with alpha. Only the fill fades; draw_arrow gives the outline its own fixed
        // colour.
        col.r *= alpha;
        col.g *= alpha;
        col.b *= alpha;
        col.a *= alpha;
        draw_arrow(cx, cy, ring_r, angle, len, col);
    }
}

// The handler is passed together with the record it casts back to Compass, so NULL clears both.
// Unbind before the record goes away.
void compass_bind(Compass *c) { quest_target_sync_bind(c ? sync_bound : nullptr, c); }
