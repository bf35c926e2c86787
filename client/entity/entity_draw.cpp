/* The entity draw callback: layers, ghost composite, ring, bubble, quest
 * marker and debug overlay. */
#include "entity/entity_draw.h"

#include <allegro5/allegro_primitives.h>

#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "entity/entity_hit.h"
#include "entity/night_glow.h"
#include "capture/profile.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "render/world_buffer.h"
#include "vaskoro/n_gui.h"

// Both totals are added to once draw_entity has returned, so an entity that is turned away early
// still adds its time but no draws.
int g_entity_cb_draws = 0;
double g_entity_cb_us = 0.0;

namespace {

/* Clothing is drawn over the body from the inside out; the head last so a
 * helmet covers the collar of any chest piece. */
constexpr int k_clothes_order[ENTITY_CLOTHES_SLOTS] = {1, 2, 3, 4, 5, 6, 0};
/* Alpha at or above which an entity is drawn layer by layer. */
constexpr float k_opaque_alpha = 0.999f;
/* First scratch size and the anchor within it (room above the foot point
 * for a tall sprite, a little below for a shadow). */
constexpr int k_scratch_w = 256, k_scratch_h = 256, k_scratch_ax = 128, k_scratch_ay = 208;

// One bitmap serves every ghost in turn. The anchor (ax, ay) splits it into room on each side: ax
// to the left, w - ax to the right, ay above, h - ay below. ensure_scratch reads those four
// distances back when it decides whether to grow.
struct Scratch {
    ALLEGRO_BITMAP *bmp = nullptr;
    int w = 0, h = 0, ax = 0, ay = 0;
} g_scratch;

/* Primitives this callback drew, for the capture counters. */
int g_draws_this_call = 0;

// The first counter runs on across callbacks; the second is zeroed at the start of each
// entity_draw_callback. Layers drawn while bitmap drawing is held count one each, although they
// may reach the GPU as one batch.
void count_draw() {
    g_frame_draw_calls++;
    g_draws_this_call++;
}

// The monotonic clock cannot be set back, so the difference of two readings is never negative.
double now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The source is added as it is, so its colour must already be multiplied by its alpha: white at
// half alpha is (0.5, 0.5, 0.5, 0.5) and leaves half of what lies below.
void premultiplied_blender() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); }

/* A design colour (0..255 channels) as drawn under the premultiplied
 * blender: linearised when sRGB drawing is on, times its alpha. */
ALLEGRO_COLOR prim_color(int r, int g, int b, int a) {
    // Linearising comes before the multiplication by alpha, because the sRGB curve is not linear
    // and would bend an already darkened colour. An alpha of 40 becomes about 0.157, so white is
    // drawn as 0.157 in all four channels.
    const float fa = static_cast<float>(a) / 255.0f;
    ALLEGRO_COLOR c = srgb_design_to_linear_color(al_map_rgba_f(r / 255.0f, g / 255.0f, b / 255.0f, fa));
    return al_map_rgba_f(c.r * fa, c.g * fa, c.b * fa, fa);
}
ALLEGRO_COLOR prim_color(ALLEGRO_COLOR design) {
    ALLEGRO_COLOR c = srgb_design_to_linear_color(design);
    return al_map_rgba_f(c.r * design.a, c.g * design.a, c.b * design.a, design.a);
}

/* Frame `frame` (modulo the count) of set's direction, or NULL when the set
 * has none there. */
const Sprite *layer_frame(const AnimSet *set, int dir, int frame) {
    // Besides a missing set this keeps a count of 0 away from the modulo below.
    if (!set || set->num_frames[dir] < 1) return nullptr;
    // The count is capped to the size of the frame array, so a larger count cannot index past it.
    const int n = std::min(set->num_frames[dir], SPRITE_MAX_FRAMES);
    // In C++ the remainder of a negative number is negative, hence the second step: with 8 frames,
    // -1 gives -1, then 7, the last frame; 10 gives 2.
    return &set->frames[dir][((frame % n) + n) % n];
}

/* One frame at anchor (ax, ay), scaled by zoom, tinted by the linearised
 * layer colour times alpha. Whole pixels unless TAA moves the camera by
 * sub-pixels. The caller sets the premultiplied blender first: blender
 * changes are not allowed while bitmap drawing is held. */
void draw_sprite_layer(const Sprite *f, float ax, float ay, float zoom, float alpha, const float rgb[3], bool snap) {
    // Callers pass on what layer_frame returned, NULL included, so absent layers end here and are
    // not counted.
    if (!f || !f->exist || !f->bmp) return;
    // draw minus hot is where the bitmap's corner lies from the anchor, in unscaled pixels: draw_x
    // 10 and hot_x 40 at zoom 2 put the left edge 60 pixels left of ax.
    float x = ax + static_cast<float>(f->draw_x - f->hot_x) * zoom;
    float y = ay + static_cast<float>(f->draw_y - f->hot_y) * zoom;
    // floorf rather than a cast, which rounds towards zero: -0.5 and 0.5 would both land on 0 and
    // a figure crossing the screen edge would move unevenly.
    if (snap) {
        x = floorf(x);
        y = floorf(y);
    }
    const float w = static_cast<float>(al_get_bitmap_width(f->bmp));
    const float h = static_cast<float>(al_get_bitmap_height(f->bmp));
    al_draw_tinted_scaled_bitmap(f->bmp,
                                 al_map_rgba_f(srgb_design_to_linear_f(rgb[0]) * alpha,
                                               srgb_design_to_linear_f(rgb[1]) * alpha,
                                               srgb_design_to_linear_f(rgb[2]) * alpha, alpha),
                                 0, 0, w, h, x, y, w * zoom, h * zoom, 0);
    count_draw();
}

/* Body, clothing (slot order) and weapon, each clothing or weapon layer only
 * where its set has frames for the direction. */
template <typename Fn> void for_each_layer(const EntityDrawData *d, int body_frame, Fn fn) {
    // fn is also called with NULL for absent layers and must accept it. Measuring in
    // ensure_scratch and both ways of drawing go through here, so the same frames are measured as
    // are drawn. Layers other than the body take d->frame and wrap it by their own count.
    fn(layer_frame(d->body_set, d->anim_dir, body_frame));
    for (int slot : k_clothes_order) fn(layer_frame(d->clothes_set[slot], d->anim_dir, d->frame));
    fn(layer_frame(d->weapon_set, d->anim_dir, d->frame));
}

/* Grows the scratch (never shrinks it) so every layer, placed at the
 * anchor, lies inside it; false when it cannot be made. */
bool ensure_scratch(const EntityDrawData *d, int body_frame) {
    // The needs are distances from the anchor to the four edges, starting at 128 left, 128 right,
    // 208 up and 48 down.
    int need_l = k_scratch_ax, need_r = k_scratch_w - k_scratch_ax;
    int need_u = k_scratch_ay, need_d = k_scratch_h - k_scratch_ay;
    // Starting from the present bitmap's room means the needs can only rise, so a small figure
    // after a large one does not cause a new bitmap.
    if (g_scratch.bmp) {
        need_l = g_scratch.ax;
        need_r = g_scratch.w - g_scratch.ax;
        need_u = g_scratch.ay;
        need_d = g_scratch.h - g_scratch.ay;
    }
    const int old_l = need_l, old_r = need_r, old_u = need_u, old_d = need_d;
    for_each_layer(d, body_frame, [&](const Sprite *f) {
        if (!f || !f->exist || !f->bmp) return;
        // A layer with draw_x 20, hot_x 170 and width 200 reaches from -150 to 50: it raises
        // need_l from 128 to 150, leaves need_r at 128, and the new width is 278.
        const int left = f->draw_x - f->hot_x, top = f->draw_y - f->hot_y;
        need_l = std::max(need_l, -left);
        need_u = std::max(need_u, -top);
        need_r = std::max(need_r, left + al_get_bitmap_width(f->bmp));
        need_d = std::max(need_d, top + al_get_bitmap_height(f->bmp));
    });
    // The usual way out once the largest figure has been seen; creating a bitmap for each ghost
    // would be costly.
    if (g_scratch.bmp && need_l == old_l && need_r == old_r && need_u == old_u && need_d == old_d) return true;
    // The flags for new bitmaps are state shared with later creations on this thread, so they are
    // put back at once, before the result is even checked. Linear filtering matters because the
    // scratch is drawn scaled by zoom.
    const int saved_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(need_l + need_r, need_u + need_d);
    al_set_new_bitmap_flags(saved_flags);
    // On failure the old scratch and its geometry stay as they were, and the next ghost that needs
    // more room tries again.
    if (!bmp) return false;
    srgb_promote_bitmap(bmp);
    if (g_scratch.bmp) al_destroy_bitmap(g_scratch.bmp);
    // Bitmap, size and anchor are replaced together. The anchor becomes (need_l, need_u), so it
    // may move when the bitmap grows and must be read again for each drawing.
    g_scratch = Scratch{bmp, need_l + need_r, need_u + need_d, need_l, need_u};
    return true;
}

/* The layers composed at full alpha into the scratch, then the scratch
 * faded as one picture into the current target. */
void ghost_composite_draw(const EntityDrawData *d, int body_frame, float sx, float sy, float zoom, float alpha,
                          const float rgb[3], bool snap) {
    // This comes before the target is touched, so a failure leaves the drawing state alone; the
    // figure's layers are then left out this frame.
    if (!ensure_scratch(d, body_frame)) return;
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    al_set_target_bitmap(g_scratch.bmp);
    // The scratch still holds the previous ghost, which would show through around this one.
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    premultiplied_blender();
    al_hold_bitmap_drawing(true);
    // Layers go in at zoom 1 and alpha 1, with the light and hover colour applied here. Scaling,
    // fading and snapping happen once, on the finished picture; fading each layer would let the
    // body show through the clothes.
    for_each_layer(d, body_frame, [&](const Sprite *f) {
        draw_sprite_layer(f, static_cast<float>(g_scratch.ax), static_cast<float>(g_scratch.ay), 1.0f, 1.0f, rgb,
                          false);
    });
    // Ending the hold flushes the batch, which must reach the scratch before the target changes
    // back.
    al_hold_bitmap_drawing(false);
    al_set_target_bitmap(target);
    /* Changing the target unbinds the multisampled buffer of the world pass. */
    msaa_fbo_rebind_if_bound();
    premultiplied_blender();
    // Puts the scratch's anchor exactly on (sx, sy): with ax 128, zoom 2 and sx 500 the left edge
    // is at 244.
    float x = sx - static_cast<float>(g_scratch.ax) * zoom, y = sy - static_cast<float>(g_scratch.ay) * zoom;
    if (snap) {
        x = floorf(x);
        y = floorf(y);
    }
    // The scratch is premultiplied, so colour and alpha are scaled by the same factor; scaling
    // alpha alone would make the ghost glow.
    al_draw_tinted_scaled_bitmap(g_scratch.bmp, al_map_rgba_f(alpha, alpha, alpha, alpha), 0, 0,
                                 static_cast<float>(g_scratch.w), static_cast<float>(g_scratch.h), x, y,
                                 static_cast<float>(g_scratch.w) * zoom, static_cast<float>(g_scratch.h) * zoom, 0);
    count_draw();
}

void draw_ring(const EntityDrawData *d, const Sprite *body, float sx, float sy, float zoom) {
    const float cx = sx + static_cast<float>(body->draw_x) * zoom, cy = sy + static_cast<float>(body->draw_y) * zoom;
    const float rx = 14.0f * zoom * d->ring_pulse, ry = 7.0f * zoom * d->ring_pulse;
    premultiplied_blender();
    al_draw_ellipse(cx, cy, rx, ry, prim_color(d->ring_color), 2.0f);
    count_draw();
    al_draw_filled_ellipse(cx, cy, 0.7f * rx, 0.7f * ry, prim_color(255, 255, 255, 40));
    count_draw();
}

void draw_bubble(const EntityDrawData *d, const Sprite *body, float sx, float sy, float zoom, float alpha) {
    // The 8 extra pixels are a border of 4 on each side, matched by the text's offset of 4 below.
    // The box follows the font's size and not zoom.
    const int tw = al_get_text_width(d->font, d->bubble_text);
    const int w = tw + 8, h = al_get_font_line_height(d->font) + 8;
    // A whole-pixel left edge keeps the letters sharp: sx 300.6 and a text 61 wide give w 69, half
    // of it 34, and left 266.
    const float left = static_cast<float>(static_cast<int>(sx) - w / 2);
    // The box ends 4 pixels above the point hot_y * zoom over the anchor: sy 400, hot_y 60, zoom 1
    // and h 20 give top 316.
    const float top = sy - static_cast<float>(body->hot_y) * zoom - static_cast<float>(h) - 4.0f;
    // alpha is the entity's effective alpha, so the bubble fades with a ghost as well as by age.
    // With both at 0.5 the box gets 45 and the text 63.
    const int a = static_cast<int>(alpha * d->bubble_alpha * 180.0f) & 0xff;
    premultiplied_blender();
    al_draw_filled_rounded_rectangle(left, top, left + w, top + h, 4, 4, prim_color(0, 0, 0, a));
    count_draw();
    al_draw_rounded_rectangle(left, top, left + w, top + h, 4, 4, prim_color(200, 200, 200, a), 1.0f);
    count_draw();
    const int ta = static_cast<int>(d->bubble_alpha * 255.0f * alpha) & 0xff;
    n_gui_draw_text(d->font, prim_color(255, 255, 255, ta), left + 4, top + 4, 0, d->bubble_text);
    count_draw();
}

// No alpha is passed in, so the marker stays at full strength over a ghost. Its offsets and disc
// scale with zoom, while the glyph keeps the font's size.
void draw_quest_marker(const EntityDrawData *d, const Sprite *body, float sx, float sy, float zoom) {
    const float top = sy - static_cast<float>(body->hot_y) * zoom - 18.0f * zoom;
    premultiplied_blender();
    al_draw_filled_circle(sx, top + 5.0f * zoom, 10.0f * zoom, prim_color(0, 0, 0, 160));
    count_draw();
    const bool turn_in = d->quest_marker == 2;
    const char *text = turn_in ? "?" : "!";
    const ALLEGRO_COLOR c = turn_in ? prim_color(255, 255, 50, 255) : prim_color(50, 255, 50, 255);
    n_gui_draw_text(d->font, c, sx - static_cast<float>(al_get_text_width(d->font, text)) / 2.0f, top, 0, text);
    count_draw();
}

// Reads the body's bitmap size without a check, so the caller must have made sure body->bmp is
// set.
void draw_debug(const EntityDrawData *d, const Sprite *body, float sx, float sy, float zoom) {
    const float bw = static_cast<float>(al_get_bitmap_width(body->bmp)) * zoom;
    const float bh = static_cast<float>(al_get_bitmap_height(body->bmp)) * zoom;
    const float rx = sx + static_cast<float>(body->draw_x - body->hot_x) * zoom;
    const float ry = sy + static_cast<float>(body->draw_y - body->hot_y) * zoom;
    const float ox = sx + static_cast<float>(body->draw_x) * zoom, oy = sy + static_cast<float>(body->draw_y) * zoom;
    const float hx = rx + static_cast<float>(body->hot_x) * zoom, hy = ry + static_cast<float>(body->hot_y) * zoom;
    premultiplied_blender();
    al_draw_rectangle(rx, ry, rx + bw, ry + bh, prim_color(0, 255, 255, 200), 1.0f);
    const ALLEGRO_COLOR red = prim_color(255, 0, 0, 255), green = prim_color(0, 255, 0, 255);
    al_draw_line(sx - 8, sy, sx + 8, sy, red, 2.0f);
    al_draw_line(sx, sy - 8, sx, sy + 8, red, 2.0f);
    al_draw_line(ox - 4.8f, oy - 4.8f, ox + 4.8f, oy + 4.8f, green, 2.0f);
    al_draw_line(ox - 4.8f, oy + 4.8f, ox + 4.8f, oy - 4.8f, green, 2.0f);
    al_draw_filled_circle(rx, ry, 3.0f, prim_color(255, 255, 0, 255));
    al_draw_filled_circle(hx, hy, 3.0f, prim_color(255, 0, 255, 255));
    // One rectangle, four lines and two circles, counted together.
    for (int i = 0; i < 7; i++) count_draw();
    /* Dashed outline: 4 px dashes every 7 px along the four edges. */
    const ALLEGRO_COLOR orange = prim_color(255, 160, 0, 200);
    // The first corner is repeated at the end so that edge e always runs from point e to point e +
    // 1 and the fourth closes the outline.
    const float xs[5] = {rx, rx + bw, rx + bw, rx, rx}, ys[5] = {ry, ry, ry + bh, ry + bh, ry};
    for (int e = 0; e < 4; e++) {
        const float dx = xs[e + 1] - xs[e], dy = ys[e + 1] - ys[e], len = sqrtf(dx * dx + dy * dy);
        // An edge without length would divide by zero below.
        if (len <= 0.0f) continue;
        for (float t = 0.0f; t < len; t += 7.0f) {
            // The last dash is cut at the corner: on an edge of 30 pixels the dashes start at 0,
            // 7, 14, 21 and 28, and the last is 2 long.
            const float t2 = std::min(t + 4.0f, len);
            al_draw_line(xs[e] + dx * t / len, ys[e] + dy * t / len, xs[e] + dx * t2 / len, ys[e] + dy * t2 / len,
                         orange, 1.5f);
            count_draw();
        }
    }
    if (!d->font) return;
    char line[64];
    const float tx = rx + bw + 4.0f, lh = static_cast<float>(al_get_font_line_height(d->font));
    struct Line {
        ALLEGRO_COLOR c;
        int n;
    };
    // Each text has the colour of the shape it explains, and n is both its row and its case in the
    // switch, so the two must be changed together.
    const Line lines[5] = {{prim_color(0, 255, 255, 255), 0},
                           {prim_color(255, 0, 255, 255), 1},
                           {prim_color(255, 255, 0, 255), 2},
                           {prim_color(255, 0, 0, 255), 3},
                           {prim_color(255, 160, 0, 255), 4}};
    for (const Line &l : lines) {
        switch (l.n) {
        case 0:
            snprintf(line, sizeof line, "frame: %dx%d", al_get_bitmap_width(body->bmp), al_get_bitmap_height(body->bmp));
            break;
        case 1: snprintf(line, sizeof line, "hot: %d,%d", body->hot_x, body->hot_y); break;
        case 2: snprintf(line, sizeof line, "draw: %d,%d", body->draw_x, body->draw_y); break;
        case 3: snprintf(line, sizeof line, "anchor: %.0f,%.0f", sx, sy); break;
        default: snprintf(line, sizeof line, "click: pixel-masked"); break;
        }
        n_gui_draw_text(d->font, l.c, tx, ry + lh * static_cast<float>(l.n), 0, line);
        count_draw();
    }
}

void draw_entity(float sx, float sy, float zoom, float alpha, const EntityDrawData *d) {
    float eff = alpha;
    if (d->ghost_alpha > 0.0f && d->ghost_alpha < 1.0f) eff *= d->ghost_alpha;
    const int dir = d->anim_dir;
    if (!d->body_set || dir < 0 || dir >= DIR_COUNT) return;
    const int body_frame = d->frame < 0 ? 0 : d->frame;
    // The body frame is not wrapped as the other layers are: with 8 frames, 7 is drawn, while 8
    // drops the whole entity, including its hit record, ring and bubble.
    if (body_frame >= std::min(d->body_set->num_frames[dir], SPRITE_MAX_FRAMES)) return;
    const Sprite *body = &d->body_set->frames[dir][body_frame];

    // Recorded with the position before snapping, so the pick area can differ from the drawn
    // pixels by less than one pixel.
    if (body->bmp) {
        EntityHitData rec = {d->entity_id, d->entity_type, sx,          sy,          zoom, body->bmp,
                             body->hot_x,  body->hot_y,    body->draw_x, body->draw_y};
        entity_hit_record(&rec);
    }
    if (d->night_glow > 0.0f) {
        /* as wide as the figure's frame, on the ground at its feet */
        const float rx = std::max(12.0f, 0.5f * static_cast<float>(body->bmp ? al_get_bitmap_width(body->bmp) : 24)) * zoom;
        night_glow_draw(sx + static_cast<float>(body->draw_x) * zoom, sy + static_cast<float>(body->draw_y) * zoom, rx,
                        0.5f * rx, d->night_glow, eff);
        count_draw();
    }
    // Glow and ring come before the layers so that the figure stands over them.
    if (d->is_targeted) draw_ring(d, body, sx, sy, zoom);

    const float rgb[3] = {d->tint_r * d->hover_r, d->tint_g * d->hover_g, d->tint_b * d->hover_b};
    const bool snap = !taa_is_enabled();
    // The threshold lies just under 1 so that rounding in the alpha product does not send a solid
    // figure through the slower scratch path.
    if (eff >= k_opaque_alpha) {
        premultiplied_blender();
        al_hold_bitmap_drawing(true);
        for_each_layer(d, body_frame, [&](const Sprite *f) { draw_sprite_layer(f, sx, sy, zoom, eff, rgb, snap); });
        al_hold_bitmap_drawing(false);
    } else {
        ghost_composite_draw(d, body_frame, sx, sy, zoom, eff, rgb, snap);
    }

    // Bubble, marker and overlay follow the layers, so the figure's own sprites cannot cover them.
    if (d->bubble_alpha > 0.0f && d->bubble_text[0] && d->font) draw_bubble(d, body, sx, sy, zoom, eff);
    if (d->quest_marker > 0 && d->font) draw_quest_marker(d, body, sx, sy, zoom);
    if (d->debug_sprite && d->is_npc_or_enemy && body->bmp) draw_debug(d, body, sx, sy, zoom);
    // Set again because the header promises this blender on return, whichever of the steps above
    // ran.
    premultiplied_blender();
}

} // namespace

void entity_draw_callback(float sx, float sy, float zoom, float alpha, void *user_data) {
    // The cast is unchecked: user_data must point to an EntityDrawData that is still alive when
    // the engine gets to this entity.
    const EntityDrawData *d = static_cast<const EntityDrawData *>(user_data);
    if (!d) return;
    // The switch is read once. Read again after drawing, a change in between could add the whole
    // clock value, since t0 would be 0.
    const bool profiling = g_profile.enabled != 0;
    const double t0 = profiling ? now_us() : 0.0;
    g_draws_this_call = 0;
    draw_entity(sx, sy, zoom, alpha, d);
    if (profiling) {
        g_entity_cb_draws += g_draws_this_call;
        g_entity_cb_us += now_us() - t0;
    }
}

void entity_draw_shutdown(void) {
    if (g_scratch.bmp) al_destroy_bitmap(g_scratch.bmp);
    // Clearing the geometry too makes the next ghost start again from the first size instead of
    // the grown one.
    g_scratch = Scratch{};
}

void entity_draw_scratch_geometry(int *w, int *h, int *anchor_x, int *anchor_y) {
    if (w) *w = g_scratch.w;
    if (h) *h = g_scratch.h;
    if (anchor_x) *anchor_x = g_scratch.ax;
    if (anchor_y) *anchor_y = g_scratch.ay;
}
