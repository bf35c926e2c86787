/* The per-frame hit table and the pixel test over it. */
#include "entity/entity_hit.h"

#include <math.h>

namespace {
// Records in the order they were drawn; only the first g_hit_count are valid. Each keeps a bare
// bitmap pointer, so those bitmaps must outlive the frame's picking.
EntityHitData g_hits[ENTITY_HIT_MAX];
int g_hit_count = 0;

/* Where the friendly figures' body frames were drawn in the last frames,
 * newest frame at g_trail_at: rectangles only, no bitmap kept. */
struct TrailRect {
    int entity_id;
    float x, y, w, h;
};
// A ring of frames: each row has its own count in g_trail_count, and entries past that count are
// leftovers.
TrailRect g_trail[ENTITY_HIT_TRAIL_FRAMES][ENTITY_HIT_TRAIL_FIGURES];
int g_trail_count[ENTITY_HIT_TRAIL_FRAMES];
int g_trail_at = 0;
} // namespace

// Call once per frame, before drawing. The step lands on the oldest trail row and empties it; an
// extra call would use up a row and shorten the trail.
void entity_hit_reset(void) {
    g_hit_count = 0;
    g_trail_at = (g_trail_at + 1) % ENTITY_HIT_TRAIL_FRAMES;
    g_trail_count[g_trail_at] = 0;
}

// A full table refuses further figures. A full trail row does not: the hit is still stored and 1
// returned.
int entity_hit_record(const EntityHitData *rec) {
    if (!rec || !rec->bmp || g_hit_count >= ENTITY_HIT_MAX) return 0;
    g_hits[g_hit_count++] = *rec;
    if (rec->entity_type == 2 && g_trail_count[g_trail_at] < ENTITY_HIT_TRAIL_FIGURES) {
        TrailRect &t = g_trail[g_trail_at][g_trail_count[g_trail_at]++];
        t.entity_id = rec->entity_id;
        // The same corner as draw_sprite_layer computes, without the snapping.
        t.x = rec->anchor_x + static_cast<float>(rec->draw_x - rec->hot_x) * rec->zoom;
        t.y = rec->anchor_y + static_cast<float>(rec->draw_y - rec->hot_y) * rec->zoom;
        t.w = static_cast<float>(al_get_bitmap_width(rec->bmp)) * rec->zoom;
        t.h = static_cast<float>(al_get_bitmap_height(rec->bmp)) * rec->zoom;
    }
    return 1;
}

// Goes from the newest frame back and stops at the first with a match, so a nearer figure in an
// older frame does not win. NULL accept takes every figure.
int entity_hit_trail_test(float sx, float sy, float grow_x, float grow_y, int (*accept)(int entity_id)) {
    for (int back = 0; back < ENTITY_HIT_TRAIL_FRAMES; back++) {
        // Adding the frame count before the modulo keeps the index from going negative when the
        // walk passes row 0.
        const int f = (g_trail_at - back + ENTITY_HIT_TRAIL_FRAMES) % ENTITY_HIT_TRAIL_FRAMES;
        int best = -1;
        float best_d = 0;
        for (int i = 0; i < g_trail_count[f]; i++) {
            const TrailRect &t = g_trail[f][i];
            if (sx < t.x - grow_x || sx >= t.x + t.w + grow_x || sy < t.y - grow_y || sy >= t.y + t.h + grow_y) continue;
            if (accept && !accept(t.entity_id)) continue;
            // Squared distance to the rectangle's centre is enough for comparing; on a tie the
            // earlier record stays.
            const float dx = t.x + t.w / 2 - sx, dy = t.y + t.h / 2 - sy, d = dx * dx + dy * dy;
            if (best < 0 || d < best_d) best = t.entity_id, best_d = d;
        }
        if (best >= 0) return best;
    }
    return -1;
}

int entity_hit_count(void) { return g_hit_count; }

// Uses the first record with this id. When there is none, the outputs are left untouched.
int entity_hit_figure_rect(int entity_id, float *x, float *y, float *w, float *h) {
    for (int i = 0; i < g_hit_count; i++) {
        const EntityHitData &r = g_hits[i];
        if (r.entity_id != entity_id || !r.bmp) continue;
        if (x) *x = r.anchor_x + static_cast<float>(r.draw_x - r.hot_x) * r.zoom;
        if (y) *y = r.anchor_y + static_cast<float>(r.draw_y - r.hot_y) * r.zoom;
        if (w) *w = static_cast<float>(al_get_bitmap_width(r.bmp)) * r.zoom;
        if (h) *h = static_cast<float>(al_get_bitmap_height(r.bmp)) * r.zoom;
        return 1;
    }
    return 0;
}

int entity_hit_test(float sx, float sy, int local_entity_id, float cam_x, float cam_y, float zoom, int *out_is_npc) {
    (void)cam_x;
    (void)cam_y;
    (void)zoom;
    for (int i = 0; i < g_hit_count; i++) {
        const EntityHitData &h = g_hits[i];
        // The local player never blocks a pick of what it overlaps. The zoom test is written so
        // that NaN fails too, and it guards the divisions below.
        if (h.entity_id == local_entity_id || !h.bmp || !(h.zoom > 0.0f)) continue;
        const int bw = al_get_bitmap_width(h.bmp), bh = al_get_bitmap_height(h.bmp);
        const float left = h.anchor_x + static_cast<float>(h.draw_x - h.hot_x) * h.zoom;
        const float top = h.anchor_y + static_cast<float>(h.draw_y - h.hot_y) * h.zoom;
        if (!(sx >= left && sx < left + static_cast<float>(bw) * h.zoom && sy >= top &&
              sy < top + static_cast<float>(bh) * h.zoom))
            continue;
        // Back from screen to bitmap pixels: left 100, zoom 2 and sx 131 give 15.5, so column 15.
        const float fx = (sx - left) / h.zoom, fy = (sy - top) / h.zoom;
        const int px = static_cast<int>(fx), py = static_cast<int>(fy);
        // Rounding in the division can reach bw or bh at the far edge, which would lock outside
        // the bitmap.
        if (px < 0 || py < 0 || px >= bw || py >= bh) continue;
        /* One pixel locked read-only: reading a whole frame per mouse move
         * would cost a texture download each time. */
        ALLEGRO_LOCKED_REGION *lr =
            al_lock_bitmap_region(h.bmp, px, py, 1, 1, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        if (!lr) continue;
        // The coordinates still count from the whole bitmap's corner, not from the locked
        // region's.
        ALLEGRO_COLOR c = al_get_pixel(h.bmp, px, py);
        al_unlock_bitmap(h.bmp);
        // A see-through pixel does not end the search, so a click beside a figure can still reach
        // another one whose frame overlaps it.
        if (c.a > ENTITY_HIT_ALPHA_MIN) {
            if (out_is_npc) *out_is_npc = h.entity_type == 2;
            return h.entity_id;
        }
    }
    return -1;
}
