/* Ground items: the server's list, two sprite caches (by item id, and one
 * generic set per item type) that remember misses, and the draw callbacks
 * the map draw calls with each item's foot point. */
#include "entity/ground_items.h"

#include <allegro5/allegro_primitives.h>

#include <stdio.h>
#include <string.h>

#include "core/asset_resolve.h"
#include "entity/entity_hit.h"
#include "entity/night_glow.h"
#include "ground_sprite_places.h"
#include "inventory.h"
#include "vaskoro/n_log.h"

namespace {

// One item type indexes the colours, g_generic and g_generic_tried, and also selects the place in
// ground_sprite_generic_place, so the two counts must agree.
static_assert(GROUND_GENERIC_TYPES == GROUND_SPRITE_GENERIC_TYPES, "one generic picture per diamond colour");
static_assert(sizeof(CachedGroundSprite::item_id) >= sizeof(GroundSpritePlace::base),
              "a generic set is named by its whole base name");

/* Diamond colours by item type (sRGB design colours). */
const float k_diamond_rgb[GROUND_GENERIC_TYPES][3] = {{0.5f, 0.5f, 0.5f},  {0.7f, 0.3f, 0.1f},
                                                      {0.3f, 0.3f, 0.8f},  {0.8f, 0.1f, 0.2f},
                                                      {0.9f, 0.85f, 0.5f}, {0.95f, 0.85f, 0.2f}};
/* Red and blue of a hovered item's tint: a green tinge. */
constexpr float k_hover_tint = 0.55f;
/* Placement of an item among the tiles. */
constexpr float k_occluded_alpha = 0.5f, k_sprite_h = 0.5f, k_sprite_half_w = 12.0f;
/* Radii of the night's patch of light under an item (a picture is 24 x 16). */
constexpr float k_glow_rx = 16.0f, k_glow_ry = 9.0f;

// Only the first g_item_count entries are current; emptying the list resets the count and leaves
// old entries in place.
ClientGroundItem g_items[GROUND_ITEMS_MAX];
int g_item_count = 0;
// Filled from the front and never reordered, so a pointer to an entry keeps its meaning until
// destroy_caches resets the count.
CachedGroundSprite g_cache[GROUND_SPRITE_CACHE_MAX];
int g_cache_count = 0;
CachedGroundSprite g_generic[GROUND_GENERIC_TYPES];
int g_generic_tried[GROUND_GENERIC_TYPES];
// The built objects' user_data points into this table, so it must outlive the build call. The next
// build overwrites it; draw the objects of one build before starting another.
GroundItemDrawData g_draw_data[GROUND_ITEMS_MAX];
// A ground_item_id, not an index, so it still finds the same item after the server's list is
// reordered.
int g_hovered = -1;

bool is_generic_type(int type) { return type >= 0 && type < GROUND_GENERIC_TYPES; }

/* Loads a ground set from a place: its "<base>_ground" strips, else the
 * bare base name's. A directory the asset-path check refuses (item ids come
 * from the server) or that is not on disk loads nothing. */
int load_place(AnimSet *set, const GroundSpritePlace &place) {
    char dir[512];
    if (!asset_resolve_dir(place.dir, dir, sizeof(dir))) return 0;
    char prefix[160];
    snprintf(prefix, sizeof(prefix), "%s%s", place.base, GROUND_SPRITE_SUFFIX);
    int n = sprite_load_animset(set, dir, prefix);
    if (n == 0) n = sprite_load_animset(set, dir, place.base);
    return n;
}

// Loads a type's shared picture on its first request and answers from g_generic afterwards. NULL
// means an unknown type or a failed load, and the draw then falls back to the diamond.
CachedGroundSprite *generic_sprite(int type) {
    if (!is_generic_type(type)) return nullptr;
    if (!g_generic_tried[type]) {
        // Set before loading, so a missing picture costs one attempt until destroy_caches resets
        // the flag, not one per item and frame.
        g_generic_tried[type] = 1;
        CachedGroundSprite *g = &g_generic[type];
        GroundSpritePlace place;
        ground_sprite_generic_place(type, &place);
        snprintf(g->item_id, sizeof(g->item_id), "%s", place.base);
        if (load_place(&g->ground, place) > 0) {
            g->loaded = 1;
            n_log(LOG_INFO, "ground_sprite: loaded generic '%s'", place.base);
        } else {
            g->loaded = -1;
            n_log(LOG_DEBUG, "ground_sprite: no generic for type %d", type);
        }
    }
    return g_generic[type].loaded == 1 ? &g_generic[type] : nullptr;
}

/* The item's own places in order, the first that loads. */
int load_own(AnimSet *set, const char *item_id, int type) {
    GroundSpritePlace places[GROUND_SPRITE_OWN_PLACES];
    const int count = ground_sprite_own_places(type, item_id, places);
    for (int i = 0; i < count; i++) {
        const int n = load_place(set, places[i]);
        if (n > 0) return n;
    }
    return 0;
}

void draw_diamond(float x, float y, float zoom, float alpha, int type) {
    const float *rgb = k_diamond_rgb[is_generic_type(type) ? type : 0];
    // Top, right, bottom, left around the foot point: 20 pixels wide and 12 high at zoom 1.
    float pts[8] = {x, y - 6 * zoom, x + 10 * zoom, y, x, y + 6 * zoom, x - 10 * zoom, y};
    // The colour channels are multiplied by alpha because Allegro's default blender expects
    // premultiplied colours: red 0.8 at alpha 0.5 is passed as 0.4.
    ALLEGRO_COLOR fill = iso_apply_primitive_color_filter(
        al_map_rgba_f(rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha, alpha));
    /* Two triangles: the filled-polygon triangulation depends on winding. */
    al_draw_filled_triangle(pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], fill);
    // Shares the top-to-bottom diagonal with the first triangle, which filled the right half; this
    // one fills the left.
    al_draw_filled_triangle(pts[0], pts[1], pts[4], pts[5], pts[6], pts[7], fill);
    ALLEGRO_COLOR edge = iso_apply_primitive_color_filter(al_map_rgba_f(0, 0, 0, 0.6f * alpha));
    al_draw_polygon(pts, 4, ALLEGRO_LINE_JOIN_ROUND, edge, zoom, 1.0f);
}

/* True when it drew the sprite's first north frame. */
bool draw_sprite(float x, float y, float zoom, float alpha, const GroundItemDrawData *d) {
    if (!d || !d->sprite || d->sprite->loaded != 1) return false;
    const Sprite *f = &d->sprite->ground.frames[0][0];
    if (d->sprite->ground.num_frames[0] < 1 || !f->bmp) return false;
    float h = d->hovered ? k_hover_tint : 1.0f;
    float w = static_cast<float>(al_get_bitmap_width(f->bmp)), ht = static_cast<float>(al_get_bitmap_height(f->bmp));
    // Hovering lowers red and blue but keeps green: at alpha 0.5 the tint is 0.275, 0.5, 0.275.
    // The offset draw_x - hot_x is in bitmap pixels, so it is scaled by zoom like the size, which
    // keeps the picture's hot point on (x, y) at any zoom.
    al_draw_tinted_scaled_bitmap(f->bmp, al_map_rgba_f(h * alpha, alpha, h * alpha, alpha), 0, 0, w, ht,
                                 x + static_cast<float>(f->draw_x - f->hot_x) * zoom,
                                 y + static_cast<float>(f->draw_y - f->hot_y) * zoom, w * zoom, ht * zoom, 0);
    return true;
}

/* The night's patch of light an item lies in: items' pictures are small
 * and mostly dark, as the night's ground is. */
void draw_glow(float x, float y, float zoom, float alpha, const void *user) {
    const GroundItemDrawData *d = static_cast<const GroundItemDrawData *>(user);
    if (d && d->night_glow > 0.0f) night_glow_draw(x, y, k_glow_rx * zoom, k_glow_ry * zoom, d->night_glow, alpha);
}

// The glow goes first so that the item lies on top of it. Without a usable sprite the grey diamond
// of type 0 is drawn.
void draw_plain(float x, float y, float zoom, float alpha, void *user) {
    draw_glow(x, y, zoom, alpha, user);
    if (!draw_sprite(x, y, zoom, alpha, static_cast<GroundItemDrawData *>(user))) draw_diamond(x, y, zoom, alpha, 0);
}

// The draw callback receives no item type, so each type gets its own instance with the diamond's
// colour index built in.
template <int Type> void draw_typed(float x, float y, float zoom, float alpha, void *user) {
    draw_glow(x, y, zoom, alpha, user);
    if (!draw_sprite(x, y, zoom, alpha, static_cast<GroundItemDrawData *>(user)))
        draw_diamond(x, y, zoom, alpha, Type);
}

// A new item type needs a case here to get its own diamond colour; without one it still shows its
// sprite, but falls back to the grey diamond.
N_ISO_OBJECT_DRAW_FN callback_for(int type) {
    switch (type) {
    case ITEM_WEAPON: return draw_typed<ITEM_WEAPON>;
    case ITEM_CLOTHES: return draw_typed<ITEM_CLOTHES>;
    case ITEM_POTION: return draw_typed<ITEM_POTION>;
    case ITEM_SCROLL: return draw_typed<ITEM_SCROLL>;
    case ITEM_MONEY: return draw_typed<ITEM_MONEY>;
    default: return draw_plain;
    }
}

} // namespace

// Zeroes the caches without destroying their bitmaps, so call it before any sprite is loaded or
// after ground_item_render_shutdown.
void ground_item_render_init(void) {
    memset(g_items, 0, sizeof(g_items));
    memset(g_cache, 0, sizeof(g_cache));
    memset(g_generic, 0, sizeof(g_generic));
    memset(g_generic_tried, 0, sizeof(g_generic_tried));
    g_item_count = g_cache_count = 0;
    g_hovered = -1;
    n_log(LOG_INFO, "ground_item_render: initialized");
}

// Resetting the tried flags and the count also forgets remembered misses, so each sprite is looked
// for on disk again. Objects built earlier refer to the destroyed sets and must be rebuilt before
// drawing.
static void destroy_caches(void) {
    for (int i = 0; i < g_cache_count; i++) sprite_destroy_animset(&g_cache[i].ground);
    for (int t = 0; t < GROUND_GENERIC_TYPES; t++) {
        sprite_destroy_animset(&g_generic[t].ground);
        g_generic[t].loaded = 0;
        g_generic_tried[t] = 0;
    }
    g_cache_count = 0;
}

void ground_item_render_shutdown(void) {
    destroy_caches();
    g_item_count = 0;
}

void ground_item_render_update(int count, const int *ids, const int *types, const char (*item_ids)[64],
                               const int *stack_counts, const float *x, const float *y, const float *z) {
    // Emptied first, so a count below 1 or a missing array leaves no items rather than the
    // previous list.
    g_item_count = 0;
    if (count < 1) return;
    if (!ids || !types || !item_ids || !stack_counts || !x || !y || !z) {
        n_log(LOG_ERR, "ground_item_render_update: missing arrays for %d items", count);
        return;
    }
    // Items past the table's size are dropped; the first GROUND_ITEMS_MAX are kept.
    if (count > GROUND_ITEMS_MAX) count = GROUND_ITEMS_MAX;
    for (int i = 0; i < count; i++) {
        ClientGroundItem *it = &g_items[i];
        it->ground_item_id = ids[i];
        it->type = types[i];
        snprintf(it->item_id, sizeof(it->item_id), "%.63s", item_ids[i]);
        it->stack_count = stack_counts[i];
        it->wx = x[i];
        it->wy = y[i];
        it->wz = z[i];
        it->active = 1;
    }
    g_item_count = count;
}

void ground_item_render_clear(void) { g_item_count = 0; }

// The pointer is to the live table, which the next update overwrites in place; read no more than
// *out_count entries.
const ClientGroundItem *ground_item_render_get_all(int *out_count) {
    if (out_count) *out_count = g_item_count;
    return g_items;
}

// Takes effect at the next build, which compares this id with each item's.
void ground_item_render_set_hovered(int ground_item_id) { g_hovered = ground_item_id; }

// Gives the item's own set, else the generic one of its type, else NULL. Entries are keyed by id
// alone, so the type passed on the first request decides which places are searched.
CachedGroundSprite *ground_sprite_get(const char *item_id, int type) {
    if (!item_id || !item_id[0]) return nullptr;
    char key[64];
    // Cut to 63 characters as the stored key is, so a longer id finds its entry again instead of
    // adding one per request.
    snprintf(key, sizeof(key), "%s", item_id);
    for (int i = 0; i < g_cache_count; i++)
        if (strcmp(g_cache[i].item_id, key) == 0) return g_cache[i].loaded == 1 ? &g_cache[i] : generic_sprite(type);
    // With the table full, ids not yet in it get the generic picture and nothing is searched for
    // on disk.
    if (g_cache_count >= GROUND_SPRITE_CACHE_MAX) return generic_sprite(type);

    // The slot is taken before loading, so a failed load stays behind as a remembered miss.
    CachedGroundSprite *e = &g_cache[g_cache_count++];
    memset(e, 0, sizeof(*e));
    snprintf(e->item_id, sizeof(e->item_id), "%s", key);
    int n = load_own(&e->ground, e->item_id, type);
    if (n > 0) {
        e->loaded = 1;
        n_log(LOG_INFO, "ground_sprite: loaded '%s' (%d dirs)", e->item_id, n);
        return e;
    }
    e->loaded = -1;
    n_log(LOG_DEBUG, "ground_sprite: no sprite for '%s'", e->item_id);
    return generic_sprite(type);
}

// Turns the active items into map objects, at most room of them, and returns how many it wrote. An
// item's first appearance loads its sprite here, before any drawing.
int ground_item_render_build_objects(N_ISO_OBJECT *objects, int room) {
    if (!objects || room <= 0) return 0;
    const float night = night_glow_now();
    int n = 0;
    for (int i = 0; i < g_item_count && n < room; i++) {
        const ClientGroundItem *it = &g_items[i];
        if (!it->active) continue;
        // Indexed by n, not i, so data and object stay paired when inactive items are skipped; n
        // never exceeds i, which keeps it inside the table.
        GroundItemDrawData *d = &g_draw_data[n];
        d->sprite = ground_sprite_get(it->item_id, it->type);
        d->hovered = it->ground_item_id == g_hovered ? 1 : 0;
        d->night_glow = night;
        N_ISO_OBJECT *o = &objects[n];
        // Fields not set below must be zero, as the caller's array may hold an earlier frame's
        // objects.
        memset(o, 0, sizeof(*o));
        o->fx = it->wx;
        o->fy = it->wy;
        o->fz = it->wz;
        o->occluded_alpha = k_occluded_alpha;
        o->sprite_h = k_sprite_h;
        o->sprite_half_w = k_sprite_half_w;
        o->occlude_clip_y = 1e9f;
        o->draw = callback_for(it->type);
        o->user_data = d;
        n++;
    }
    return n;
}

void ground_item_render_clear_sprites(void) {
    entity_hit_reset(); /* as every sprite-cache clear does */
    destroy_caches();
    n_log(LOG_DEBUG, "ground_item_render: sprite caches cleared");
}
