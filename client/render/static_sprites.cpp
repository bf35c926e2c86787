/* The object sprite cache, its pre-warm and the object draw callbacks. */
#include "render/static_sprites.h"

#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "asset_path.h"
#include "core/asset_resolve.h"
#include "directions.h"
#include "entity/entity_hit.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "render/world_buffer.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"

namespace {

// Strips are loaded on first request and kept in one vector, failures included, until the whole
// cache is cleared. static_sprite_load builds a key from path and direction, searches the vector,
// and only then reads files through load_into, falling back from the directional strip to the bare
// one. Callers keep pointers into the entries, so the vector must not reallocate, and a clear
// makes those pointers invalid. The draw callbacks never touch the cache: they work from the
// frames and colours handed to them and fall back to drawn shapes.
std::vector<CachedStaticSprite> g_cache; /* in insertion order, at most 1024 */

// With loaded_only set, remembered misses are passed over, so a bare path that failed before is
// not taken for a usable strip.
CachedStaticSprite *find(const char *key, bool loaded_only) {
    for (CachedStaticSprite &e : g_cache)
        if (std::strcmp(e.path, key) == 0 && (!loaded_only || e.loaded == 1)) return &e;
    return nullptr;
}

/* Loads "<key>.txt" / "<key>.png" into e; keys the asset-path check refuses
 * (server-named paths) never reach the files. */
bool load_into(CachedStaticSprite &e, const char *key) {
    if (!asset_path_is_safe(key)) {
        n_log(LOG_ERR, "map_renderer: refused sprite path '%s'", key);
        return false;
    }
    char rel_txt[SPRITE_PATH_MAX], rel_png[SPRITE_PATH_MAX], txt[SPRITE_PATH_MAX], png[SPRITE_PATH_MAX];
    // A name that does not fit is refused, since a cut one could open a different file.
    if (std::snprintf(rel_txt, sizeof(rel_txt), "%s.txt", key) >= static_cast<int>(sizeof(rel_txt)) ||
        std::snprintf(rel_png, sizeof(rel_png), "%s.png", key) >= static_cast<int>(sizeof(rel_png)))
        return false;
    const char *t = asset_resolve_or_raw(rel_txt, txt, sizeof(txt));
    const char *p = asset_resolve_or_raw(rel_png, png, sizeof(png));
    if (!t || !p) return false;
    static AnimSet scratch;
    // scratch is static and keeps its contents between calls; clearing it stops frames of the
    // strip loaded before from showing up in this one.
    std::memset(&scratch, 0, sizeof(scratch));
    if (!sprite_load_direction(&scratch, 0, t, p)) return false;
    // e is written only after the load succeeded, so a failed attempt leaves it zeroed and the
    // caller can try another key on the same entry.
    e.strip = scratch.strip[0];
    e.num_frames = scratch.num_frames[0];
    std::memcpy(e.frames, scratch.frames[0], sizeof(e.frames));
    return true;
}

void set_key(CachedStaticSprite &e, const char *key) { std::snprintf(e.path, sizeof(e.path), "%s", key); }

/* Premultiplied colour scaled by alpha. */
ALLEGRO_COLOR pm(float r, float g, float b, float a, float alpha) {
    return al_map_rgba_f(r * alpha, g * alpha, b * alpha, a * alpha);
}

/* Placeholders carry premultiplied colours: their own blender around them,
 * whatever the pass before left set. */
struct PremultipliedBlend {
    // The blender is restored by the destructor, so an instance must be declared before the first
    // placeholder draw and stay in scope until the last.
    ALLEGRO_STATE s;
    PremultipliedBlend() {
        al_store_state(&s, ALLEGRO_STATE_BLENDER);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    }
    ~PremultipliedBlend() { al_restore_state(&s); }
};

// Upper and lower triangle share the horizontal axis; hw and hh are half extents, so 10 and 5 give
// a shape 20 wide and 10 high.
void diamond(float x, float y, float hw, float hh, ALLEGRO_COLOR fill) {
    al_draw_filled_triangle(x - hw, y, x, y - hh, x + hw, y, fill);
    al_draw_filled_triangle(x - hw, y, x, y + hh, x + hw, y, fill);
    g_frame_draw_calls += 2;
}

} // namespace

const CachedStaticSprite *static_sprite_load(const char *path, const char *dir) {
    if (!path || !path[0]) return nullptr;
    const bool has_dir = dir && dir[0];
    char dkey[256];
    // Path "a/oak" with direction "n" gives "a/oak_n"; without a direction the format ignores the
    // extra argument. dkey is as large as the path field of an entry, so a key accepted here is
    // stored uncut and the next lookup can match it.
    if (std::snprintf(dkey, sizeof(dkey), has_dir ? "%s_%s" : "%s", path, dir) >= static_cast<int>(sizeof(dkey)))
        return nullptr;
    // An exact match settles the request either way: a remembered miss returns nullptr without
    // touching the files again.
    if (CachedStaticSprite *e = find(dkey, false)) return e->loaded == 1 ? e : nullptr;
    if (has_dir)
        if (CachedStaticSprite *e = find(path, true)) return e;
    // Misses take up slots too. Once the cache is full, new keys fail without being remembered,
    // while cached ones are still served above.
    if (g_cache.size() >= STATIC_SPRITE_CACHE_MAX) return nullptr;
    /* the draw records of a frame point into the entries: they must not
     * move while the frame loads more */
    if (g_cache.capacity() < STATIC_SPRITE_CACHE_MAX) g_cache.reserve(STATIC_SPRITE_CACHE_MAX);
    g_cache.emplace_back();
    CachedStaticSprite &e = g_cache.back();
    // Zeroing leaves strip null and num_frames 0, which lets the clear function walk over a miss
    // without destroying anything.
    std::memset(&e, 0, sizeof(e));
    char probe[SPRITE_PATH_MAX];
    std::snprintf(probe, sizeof(probe), "%s.png", dkey);
    bool ok = false;
    // This check guards only directional names; when it says no, the directional load is skipped
    // and the bare strip is tried at once.
    if (!has_dir || asset_resolve_server_may_have(probe)) {
        ok = load_into(e, dkey);
        if (ok) set_key(e, dkey);
    }
    if (!ok && has_dir) {
        ok = load_into(e, path);
        if (ok) set_key(e, path);
    }
    if (!ok) {
        // The miss is kept under the full key, so failing for one direction says nothing about the
        // others.
        set_key(e, dkey);
        e.loaded = -1;
        return nullptr;
    }
    e.loaded = 1;
    n_log(LOG_DEBUG, "Static sprite loaded: %s (%d frames, hot=%d,%d)", e.path, e.num_frames,
          e.num_frames > 0 ? e.frames[0].hot_x : 0, e.num_frames > 0 ? e.frames[0].hot_y : 0);
    return &e;
}

int map_renderer_prewarm_static_sprites(void) {
    int loaded = 0, defs = 0;
    for (int i = 0; i < static_object_defs_count(); i++) {
        const StaticObjectDef *d = static_object_def_get_by_index(i);
        if (!d || !d->sprite_path[0]) continue;
        defs++;
        // Successful requests are counted, not distinct strips: a definition that has only a bare
        // strip adds one for every direction.
        for (int k = 0; k < DIR_COUNT; k++)
            if (static_sprite_load(d->sprite_path, DIR_NAMES[k])) loaded++;
    }
    n_log(LOG_INFO, "sprite_prewarm: static objects loaded = %d (defs=%d × 8 dirs)", loaded, defs);
    return loaded;
}

void map_renderer_clear_sprite_cache(void) {
    /* Any sprite-cache clear may free what the entity hit table points at:
     * it is emptied by each, so no pick reads a freed bitmap. */
    entity_hit_reset();
    for (CachedStaticSprite &e : g_cache) {
        // Frame bitmaps go before the strip, because a parent bitmap must outlive the sub-bitmaps
        // cut from it.
        for (int i = 0; i < e.num_frames && i < SPRITE_MAX_FRAMES; i++)
            if (e.frames[i].bmp) al_destroy_bitmap(e.frames[i].bmp);
        if (e.strip) al_destroy_bitmap(e.strip);
    }
    g_cache.clear();
    // This gives the reserved block back as well; the next load sees the small capacity and
    // reserves the full size again.
    g_cache.shrink_to_fit();
    n_log(LOG_DEBUG, "map_renderer: static sprite cache cleared");
}

void map_renderer_sprite_filter_update(int linear) {
    // Only strips cached now are reached. The filter belongs to the texture, so for a strip packed
    // into an atlas page it changes for the whole page.
    for (CachedStaticSprite &e : g_cache)
        if (e.strip) taa_bitmap_set_mag_linear(e.strip, linear);
}

int static_sprite_cache_count(void) { return static_cast<int>(g_cache.size()); }

int static_sprite_step_frame(const Sprite *frames, int num_frames, int *anim_frame, double *anim_elapsed_ms,
                             double dt_ms) {
    if (!anim_frame) return 0;
    if (!frames || num_frames < 2) return *anim_frame;
    // An index from a longer strip, or a negative one, starts over at 0 so that the delay lookup
    // below stays inside the frames.
    if (*anim_frame < 0 || *anim_frame >= num_frames) *anim_frame = 0;
    if (anim_elapsed_ms) {
        *anim_elapsed_ms += dt_ms;
        /* step through every frame whose time is up, at most one lap */
        for (int guard = 0; guard < num_frames; guard++) {
            // With 100 ms frames, 30 ms elapsed and a dt of 250 ms, the 280 ms make two steps and
            // leave 80 ms for the next call. Time beyond a full lap is kept as well.
            const int delay = frames[*anim_frame].delay_ms;
            if (delay <= 0 || *anim_elapsed_ms < delay) break;
            *anim_elapsed_ms -= delay;
            *anim_frame = (*anim_frame + 1) % num_frames;
        }
    }
    return *anim_frame % num_frames;
}

void static_object_draw_cb(float x, float y, float zoom, float alpha, void *ud) {
    const StaticObjDrawData *d = static_cast<const StaticObjDrawData *>(ud);
    if (!d) return;
    const int n = d->num_frames;
    // The double modulo keeps negative frame numbers in range: -1 of 4 frames becomes 3.
    const Sprite *f = (d->frames && n > 0) ? &d->frames[((d->cur_frame % n) + n) % n] : nullptr;
    if (f && f->exist && f->bmp) {
        ALLEGRO_STATE s;
        al_store_state(&s, ALLEGRO_STATE_BLENDER);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        // Tint and hover are decoded separately and then multiplied, so the product is formed in
        // linear light. Alpha scales all four channels because the blender expects premultiplied
        // colour: with the sRGB setting off, tint 1, hover 0.5 and alpha 0.5 give 0.25.
        const ALLEGRO_COLOR tint = al_map_rgba_f(
            srgb_design_to_linear_f(d->tint_r) * srgb_design_to_linear_f(d->hover_r) * alpha,
            srgb_design_to_linear_f(d->tint_g) * srgb_design_to_linear_f(d->hover_g) * alpha,
            srgb_design_to_linear_f(d->tint_b) * srgb_design_to_linear_f(d->hover_b) * alpha, alpha);
        const float w = static_cast<float>(al_get_bitmap_width(f->bmp)), h = static_cast<float>(al_get_bitmap_height(f->bmp));
        // The hot spot lands on (x, y): with hot_x 32 and zoom 2 the left edge is drawn at x - 64.
        al_draw_tinted_scaled_bitmap(f->bmp, tint, 0, 0, w, h, x - static_cast<float>(f->hot_x) * zoom,
                                     y - static_cast<float>(f->hot_y) * zoom, w * zoom, h * zoom, 0);
        g_frame_draw_calls++;
        al_restore_state(&s);
        return;
    }
    // Reached when there are no frames or the chosen one has no bitmap: a grey diamond marks the
    // spot.
    PremultipliedBlend blend;
    diamond(x, y, 10.0f * zoom, 5.0f * zoom, pm(0.5f, 0.5f, 0.5f, 0.6f, alpha));
}

void map_object_draw_cb(float x, float y, float zoom, float alpha, void *ud) {
    const StaticObjDrawData *d = static_cast<const StaticObjDrawData *>(ud);
    if (!d) return;
    if (d->frames && d->num_frames > 0) {
        // The typed shapes below are for objects without any frames; a strip whose current frame
        // lacks a bitmap gets the grey diamond instead.
        static_object_draw_cb(x, y, zoom, alpha, ud);
        return;
    }
    struct Style {
        float fill[4], line[4];
    };
    // Rows are indexed by obj_type, so their order must follow the type numbers, and the last row
    // must stay the fallback.
    static const Style kStyles[] = {
        {{0.6f, 0.4f, 0.2f, 0.5f}, {0.8f, 0.6f, 0.3f, 0.8f}}, /* door, closed */
        {{0.2f, 0.3f, 0.8f, 0.5f}, {0.3f, 0.5f, 1.0f, 0.8f}}, /* portal */
        {{0.2f, 0.7f, 0.3f, 0.5f}, {0.3f, 1.0f, 0.5f, 0.8f}}, /* stairs up */
        {{0.8f, 0.5f, 0.2f, 0.5f}, {1.0f, 0.6f, 0.3f, 0.8f}}, /* stairs down */
        {{0.9f, 0.75f, 0.1f, 0.5f}, {1.0f, 0.85f, 0.2f, 0.8f}}, /* chest */
        {{0.5f, 0.5f, 0.5f, 0.4f}, {0.7f, 0.7f, 0.7f, 0.7f}}, /* landmark and the rest */
    };
    PremultipliedBlend blend;
    // Types outside 0..4 use row 5; both -1 and 7 end up there.
    const int t = (d->obj_type >= 0 && d->obj_type <= 4) ? d->obj_type : 5;
    const Style &st = kStyles[t];
    const float hw = 14.0f * zoom, hh = 7.0f * zoom;
    float width = 1.5f * zoom;
    ALLEGRO_COLOR line = pm(st.line[0], st.line[1], st.line[2], st.line[3], alpha);
    // An open door is drawn as a thicker outline with no fill, which tells it from a closed one.
    if (t == 0 && d->is_open) {
        line = pm(0.6f, 0.4f, 0.2f, 0.7f, alpha);
        width = 2.0f * zoom;
    } else {
        diamond(x, y, hw, hh, pm(st.fill[0], st.fill[1], st.fill[2], st.fill[3], alpha));
    }
    // The outline runs from the top corner through right, bottom and left back to the top.
    al_draw_line(x, y - hh, x + hw, y, line, width);
    al_draw_line(x + hw, y, x, y + hh, line, width);
    al_draw_line(x, y + hh, x - hw, y, line, width);
    al_draw_line(x - hw, y, x, y - hh, line, width);
    g_frame_draw_calls += 4;
}
