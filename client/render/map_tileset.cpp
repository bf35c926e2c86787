/* Loading, packing and releasing the current map's terrain pictures, the
 * animated-tile frame swap around a draw and the tile-set queries. */
#include "render/map_tileset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "animated_tiles.h"
#include "core/asset_resolve.h"
#include "render/map_renderer.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/static_sprites.h"
#include "render/taa.h"
#include "entity/sprite_filter.h"
#include "entity/sprite_prewarm.h"
#include "vaskoro/n_iso_draw.h"
#include "vaskoro/n_log.h"

namespace {

// Holds every picture of the current map. After a packed load, the ground, overlay, transition and
// frame pointers are views into terrain_atlas. After a fallback load they are separate bitmaps,
// except that frames are views into their strip.
MapTileSet g_ts;
bool g_force_atlas_failure = false;
// Average colours already computed, indexed by ground id. Entries last until the next
// map_tileset_load, not until release; map_renderer_ground_tile_color checks for a picture first,
// so a released tile gives the default colour rather than an old entry.
struct CachedColor {
    bool set;
    ALLEGRO_COLOR c;
} g_colors[MAP_TILE_KINDS];

ALLEGRO_COLOR default_ground() { return al_map_rgb(96, 100, 110); }

void clear_color_cache() { std::memset(g_colors, 0, sizeof(g_colors)); }

/* One tile picture of the map's tile set, or NULL (logged). */
ALLEGRO_BITMAP *load_picture(const char *asset, int index, const char *kind) {
    char path[1024];
    const char *p = asset_resolve(asset, path, sizeof(path));
    ALLEGRO_BITMAP *b = p ? al_load_bitmap(p) : nullptr;
    if (!b) n_log(LOG_ERR, "map_renderer: cannot load %s tile %d: %s", kind, index, asset);
    return b;
}

// Takes the pointer by reference so that the owning slot becomes null as well; destroying the same
// slot again then does nothing.
void destroy(ALLEGRO_BITMAP *&b) {
    if (b) al_destroy_bitmap(b);
    b = nullptr;
}

/* Copies the tile's 66 x 34 picture into its atlas slot unchanged (plain
 * copy, so the border and the picture's own alpha stay as they are) and
 * returns the slot's view. */
ALLEGRO_BITMAP *copy_to_slot(ALLEGRO_BITMAP *atlas, ALLEGRO_BITMAP *src, int slot) {
    // Draws into the current target, so the caller must already have made atlas the target and set
    // the copying blender. A larger picture is cropped to its top left corner, and a smaller one
    // leaves the rest of the slot as cleared. With a NULL src nothing is drawn, but a view of the
    // slot is still returned.
    int x = 0, y = 0;
    map_atlas_slot_pos(slot, &x, &y);
    if (src) {
        const float w = std::min<float>(MAP_TILE_W, static_cast<float>(al_get_bitmap_width(src)));
        const float h = std::min<float>(MAP_TILE_H, static_cast<float>(al_get_bitmap_height(src)));
        al_draw_bitmap_region(src, 0, 0, w, h, static_cast<float>(x), static_cast<float>(y), 0);
    }
    return al_create_sub_bitmap(atlas, x, y, MAP_TILE_W, MAP_TILE_H);
}

/* The animated definitions this tile set takes, their strips loaded. */
struct PendingAnim {
    const AnimatedTileDef *def;
    ALLEGRO_BITMAP *strip;
    int frames;
};

// Fills out with at most MAP_ANIM_TILES_MAX entries and returns how many. Definitions whose tile
// id is outside 0..g-1 are skipped, because the id later indexes the ground pictures. The caller
// takes over the strips and must destroy them or hand them to an AnimTile.
int load_anims(int g, PendingAnim *out) {
    char path[1024];
    const char *table = asset_resolve_or_raw("tiles/animated_tiles.json", path, sizeof(path));
    if (!table || animated_tiles_load(table) <= 0) return 0;
    int n = 0;
    for (int i = 0; i < animated_tile_count() && n < MAP_ANIM_TILES_MAX; i++) {
        const AnimatedTileDef *d = animated_tile_get_by_index(i);
        if (!d || d->tile_id < 0 || d->tile_id >= g) continue;
        char spath[1024];
        const char *sp = asset_resolve(d->asset, spath, sizeof(spath));
        ALLEGRO_BITMAP *strip = sp ? al_load_bitmap(sp) : nullptr;
        if (!strip) {
            n_log(LOG_ERR, "map_renderer: cannot load animated tile strip: %s", d->asset);
            continue;
        }
        /* a frame is cut and masked at the full tile height: a lower strip
         * would be read past its bottom */
        if (al_get_bitmap_height(strip) < MAP_TILE_H) {
            n_log(LOG_ERR, "map_renderer: animated tile strip %s is %d px high, below a tile's %d", d->asset,
                  al_get_bitmap_height(strip), MAP_TILE_H);
            al_destroy_bitmap(strip);
            continue;
        }
        const int w = al_get_bitmap_width(strip);
        // The strip's width limits the count the table asks for: a strip 264 px wide holds four 66
        // px frames, so a frame_count of 6 becomes at most 4. The next line raises a result of 0
        // or less to 1.
        int frames = std::min({d->frame_count, MAP_ANIM_FRAMES_MAX, w / MAP_TILE_W});
        if (w < MAP_TILE_W || frames < 1) frames = 1;
        out[n++] = PendingAnim{d, strip, frames};
    }
    return n;
}

/* Frame i of a strip as a view masked to the tile diamond. */
ALLEGRO_BITMAP *strip_frame(ALLEGRO_BITMAP *strip, int i) {
    // A sub-bitmap shares its parent's pixels, so the masking also changes the strip itself. The
    // view must be destroyed before the strip.
    ALLEGRO_BITMAP *f = al_create_sub_bitmap(strip, i * MAP_TILE_W, 0, MAP_TILE_W, MAP_TILE_H);
    if (f) iso_mask_tile_to_diamond(f, MAP_TILE_W, MAP_TILE_H);
    return f;
}

} // namespace

MapTileSet *map_tileset_state(void) { return &g_ts; }

void map_tileset_force_atlas_failure(int fail) { g_force_atlas_failure = fail != 0; }

// Slots are laid out as g ground tiles, o overlays, the transition tiles of each ground kind, then
// the animation frames. A ground kind takes 33 slots, one for itself and the rest for its
// transitions. With g 3, o 2 and 4 frames that is 99 + 2 + 4 = 105. The packing in
// map_tileset_load relies on the same order.
int map_atlas_slot_count(int g, int o, int frames) { return g * 33 + o + frames; }

int map_atlas_height(int slots) {
    // Rounds up, so a partly filled last row still gets its full 36 px. Three rows need 108 px and
    // give a height of 128; no slots give 2.
    const int rows = (std::max(slots, 0) + MAP_ATLAS_SLOTS_PER_ROW - 1) / MAP_ATLAS_SLOTS_PER_ROW;
    const int need = rows * 36;
    int h = 2;
    while (h < need) h *= 2;
    return h;
}

void map_atlas_slot_pos(int slot, int *x, int *y) {
    // Cells are 68 x 36 around a 66 x 34 picture, which leaves a pixel free on each side and two
    // between neighbours. Slot 0 starts at (1, 1), the first slot of the second row at (1, 37).
    if (x) *x = (slot % MAP_ATLAS_SLOTS_PER_ROW) * 68 + 1;
    if (y) *y = (slot / MAP_ATLAS_SLOTS_PER_ROW) * 36 + 1;
}

// Loads every picture as its own bitmap first, since the masking and the transition generator work
// on those, and only then packs them into one atlas. If the atlas cannot be created, the separate
// bitmaps stay in use. NULL metadata leaves the tile set empty.
void map_tileset_load(const MapMeta *meta) {
    map_tileset_release();
    clear_color_cache();
    if (!meta) return;
    // The counts come from metadata and index fixed arrays here, so they are clamped before any
    // loop uses them.
    const int g = std::clamp(meta->ground_tileset.count, 0, MAP_TILE_KINDS);
    const int o = std::clamp(meta->overlay_tileset.count, 0, MAP_TILE_KINDS);
    g_ts.ground_count = g;
    g_ts.overlay_count = o;

    for (int i = 0; i < g; i++)
        if (meta->ground_tileset.entries[i].asset[0])
            g_ts.ground_bitmaps[i] = load_picture(meta->ground_tileset.entries[i].asset, i, "ground");
    for (int i = 0; i < o; i++) {
        if (!meta->overlay_tileset.entries[i].asset[0]) continue;
        g_ts.overlay_bitmaps[i] = load_picture(meta->overlay_tileset.entries[i].asset, i, "overlay");
        if (g_ts.overlay_bitmaps[i]) iso_mask_tile_to_diamond(g_ts.overlay_bitmaps[i], MAP_TILE_W, MAP_TILE_H);
    }
    // Transitions need at least two terrains and a picture for ground 0. Otherwise the transition
    // table stays empty.
    if (g > 1 && g_ts.ground_bitmaps[0]) {
        iso_generate_transition_masks(g_ts.transition_masks, MAP_TILE_W, MAP_TILE_H);
        ALLEGRO_BITMAP **rows[MAP_TILE_KINDS];
        for (int t = 0; t < MAP_TILE_KINDS; t++) rows[t] = g_ts.transition_tiles[t];
        iso_generate_transition_tiles(rows, g_ts.transition_masks, g_ts.ground_bitmaps, g, MAP_TILE_W, MAP_TILE_H);
        g_ts.transitions_generated = 1;
        n_log(LOG_INFO, "map_renderer: generated transitions for %d terrains", g);
    }
    PendingAnim anims[MAP_ANIM_TILES_MAX];
    const int na = load_anims(g, anims);
    int frames = 0;
    for (int i = 0; i < na; i++) frames += anims[i].frames;

    const int slots = map_atlas_slot_count(g, o, frames);
    // Reached only when there are neither ground nor overlay tiles, because load_anims accepts no
    // tile id when g is 0. There are then no strips to free.
    if (slots < 1) {
        g_ts.ground_bitmaps_loaded = 1;
        g_ts.overlay_bitmaps_loaded = 0;
        return;
    }
    const int atlas_h = map_atlas_height(slots);
    const int flags = al_get_new_bitmap_flags();
    // Smaller mipmap levels would blend neighbouring slots into each other. The flag is removed
    // for this one bitmap and put back at once, so later bitmaps keep the caller's settings.
    al_set_new_bitmap_flags(flags & ~ALLEGRO_MIPMAP);
    ALLEGRO_BITMAP *atlas = g_force_atlas_failure ? nullptr : al_create_bitmap(MAP_ATLAS_W, atlas_h);
    al_set_new_bitmap_flags(flags);

    if (atlas) {
        taa_bitmap_set_mag_linear(atlas, 0);
        n_log(LOG_INFO, "map_renderer: terrain atlas %dx%d (%d slots, POT padded)", MAP_ATLAS_W, atlas_h, slots);
        ALLEGRO_BITMAP *old_target = al_get_target_bitmap();
        ALLEGRO_STATE blend;
        al_set_target_bitmap(atlas);
        al_store_state(&blend, ALLEGRO_STATE_BLENDER);
        // Makes the gaps, the slots of missing pictures and the uncovered part of small pictures
        // transparent.
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        for (int i = 0; i < g; i++) {
            /* a missing picture keeps its slot but gets no view, as without
             * an atlas: a map without ground 0 is drawn as the debug grid */
            ALLEGRO_BITMAP *src = g_ts.ground_bitmaps[i];
            if (!src) continue;
            // The view replaces the separate bitmap in the table, and src keeps the old pointer so
            // that it can be freed after the copy.
            g_ts.ground_bitmaps[i] = copy_to_slot(atlas, src, i);
            destroy(src);
        }
        for (int i = 0; i < o; i++) {
            ALLEGRO_BITMAP *src = g_ts.overlay_bitmaps[i];
            if (!src) continue;
            g_ts.overlay_bitmaps[i] = copy_to_slot(atlas, src, g + i);
            destroy(src);
        }
        for (int t = 0; t < g; t++)
            for (int m = 0; m < MAP_TRANSITION_MASKS; m++) {
                ALLEGRO_BITMAP *src = g_ts.transition_tiles[t][m];
                ALLEGRO_BITMAP *view = copy_to_slot(atlas, src, g + o + t * MAP_TRANSITION_MASKS + m);
                /* an empty mask stays without a tile, as the generator left it */
                if (src) {
                    g_ts.transition_tiles[t][m] = view;
                    destroy(src);
                } else if (view) {
                    al_destroy_bitmap(view);
                }
            }
        // The first slot after the transitions; with g 3 and o 2 it is 101. It runs on across all
        // animations, matching the frame total counted into slots.
        int slot = g * 33 + o;
        for (int i = 0; i < na; i++) {
            AnimTile &a = g_ts.anim_tiles[i];
            a.tile_id = anims[i].def->tile_id;
            a.frame_count = anims[i].frames;
            a.frame_ms = anims[i].def->frame_ms;
            for (int f = 0; f < a.frame_count; f++) {
                ALLEGRO_BITMAP *cut = strip_frame(anims[i].strip, f);
                a.frames[f] = copy_to_slot(atlas, cut, slot++);
                // The cut is a view into the strip, so it goes before the strip is destroyed
                // below.
                destroy(cut);
            }
            // Must follow the packing of the ground tiles: still has to be the atlas view that
            // map_tileset_anim_end puts back, not the separate bitmap already freed.
            a.still = g_ts.ground_bitmaps[a.tile_id];
            destroy(anims[i].strip);
            n_log(LOG_INFO, "map_renderer: animated tile_id=%d loaded %d frames into atlas", a.tile_id,
                  a.frame_count);
        }
        al_restore_state(&blend);
        al_set_target_bitmap(old_target);
        msaa_fbo_rebind_if_bound();
        /* Promoted once filled: the copies above move the stored bytes
         * unchanged, which decoding promoted sources would not. */
        srgb_promote_bitmap(atlas);
        g_ts.terrain_atlas = atlas;
    } else {
        n_log(LOG_ERR, "map_renderer: atlas %dx%d alloc failed; falling back to independent bitmaps", MAP_ATLAS_W,
              atlas_h);
        for (int i = 0; i < g; i++)
            if (g_ts.ground_bitmaps[i]) srgb_promote_bitmap(g_ts.ground_bitmaps[i]);
        for (int i = 0; i < o; i++)
            if (g_ts.overlay_bitmaps[i]) srgb_promote_bitmap(g_ts.overlay_bitmaps[i]);
        for (int t = 0; t < g; t++)
            for (int m = 0; m < MAP_TRANSITION_MASKS; m++)
                if (g_ts.transition_tiles[t][m]) srgb_promote_bitmap(g_ts.transition_tiles[t][m]);
        for (int i = 0; i < na; i++) {
            AnimTile &a = g_ts.anim_tiles[i];
            a.tile_id = anims[i].def->tile_id;
            a.frame_count = anims[i].frames;
            a.frame_ms = anims[i].def->frame_ms;
            // Without an atlas the frames remain views into the strip, so the strip is kept for as
            // long as they are. In the packed case this field stays null.
            a.strip = anims[i].strip;
            for (int f = 0; f < a.frame_count; f++) a.frames[f] = strip_frame(a.strip, f);
            srgb_promote_bitmap(a.strip);
            a.still = g_ts.ground_bitmaps[a.tile_id];
        }
    }
    g_ts.anim_tile_count = na;
    g_ts.ground_bitmaps_loaded = 1;
    g_ts.overlay_bitmaps_loaded = o > 0 ? 1 : 0;
    g_ts.anim_tiles_loaded = na > 0 ? 1 : 0;
}

void map_tileset_release(void) {
    // Puts the still pictures back before anything is freed. If a frame were still in
    // ground_bitmaps, it would be destroyed once as a frame and again as a ground tile, and the
    // still picture would be lost.
    map_tileset_anim_end();
    for (int i = 0; i < g_ts.anim_tile_count; i++) {
        AnimTile &a = g_ts.anim_tiles[i];
        for (int f = 0; f < a.frame_count; f++) destroy(a.frames[f]);
        destroy(a.strip);
    }
    for (auto &row : g_ts.transition_tiles)
        for (ALLEGRO_BITMAP *&b : row) destroy(b);
    for (ALLEGRO_BITMAP *&b : g_ts.transition_masks) destroy(b);
    for (ALLEGRO_BITMAP *&b : g_ts.ground_bitmaps) destroy(b);
    for (ALLEGRO_BITMAP *&b : g_ts.overlay_bitmaps) destroy(b);
    // The atlas goes after all of its views, since a parent bitmap must outlive its sub-bitmaps.
    destroy(g_ts.terrain_atlas);
    g_ts = MapTileSet{};
}

// Puts the current frame of each animated tile into ground_bitmaps, so code that reads the ground
// pictures needs no knowledge of animation. t is in seconds. A second call before
// map_tileset_anim_end changes nothing, so the frame stays the same for the whole draw.
void map_tileset_anim_begin(double t) {
    if (g_ts.anim_swapped) return;
    for (int i = 0; i < g_ts.anim_tile_count; i++) {
        const AnimTile &a = g_ts.anim_tiles[i];
        // A frame_ms of 0 would divide by zero below; such a tile keeps its still picture.
        if (a.frame_count < 1 || a.frame_ms < 1) continue;
        // At t = 1.3 with 200 ms and 4 frames, 1300 / 200 = 6.5 gives step 6 and frame 2. A
        // negative time also works: t = -0.1 gives step -1, fmod leaves -1, and adding 4 selects
        // frame 3.
        const double step = std::floor(t * 1000.0 / a.frame_ms);
        int f = static_cast<int>(std::fmod(step, static_cast<double>(a.frame_count)));
        if (f < 0) f += a.frame_count;
        if (a.frames[f]) g_ts.ground_bitmaps[a.tile_id] = a.frames[f];
    }
    g_ts.anim_swapped = 1;
}

void map_tileset_anim_end(void) {
    // Without a swap there is nothing to undo, which lets map_tileset_release call this
    // unconditionally.
    if (!g_ts.anim_swapped) return;
    for (int i = 0; i < g_ts.anim_tile_count; i++) g_ts.ground_bitmaps[g_ts.anim_tiles[i].tile_id] = g_ts.anim_tiles[i].still;
    g_ts.anim_swapped = 0;
}

void map_tileset_install(void) {
    MapRendererTilesetHooks hooks{map_tileset_load, map_tileset_release};
    map_renderer_set_tileset_hooks(&hooks);
    /* The object strips are the map renderer's: the client-wide pre-warm
     * and sprite filter switch reach them through these passes. */
    sprite_prewarm_set_static_pass([] { map_renderer_prewarm_static_sprites(); });
    taa_set_map_sprite_filter_pass(map_renderer_sprite_filter_update);
}

int map_renderer_get_ground_count(void) { return map_renderer_state()->meta_set ? g_ts.ground_count : 0; }
int map_renderer_get_overlay_count(void) { return map_renderer_state()->meta_set ? g_ts.overlay_count : 0; }

const char *map_renderer_get_ground_tile_name(int index) {
    const MapRendererState *st = map_renderer_state();
    // The range comes from the metadata, not from the loaded pictures, so a tile whose picture
    // failed to load still has its name.
    if (!st->meta_set || index < 0 || index >= std::min(st->meta.ground_tileset.count, MAP_TILE_KINDS)) return nullptr;
    return st->meta.ground_tileset.entries[index].name;
}

const char *map_renderer_get_overlay_tile_name(int index) {
    const MapRendererState *st = map_renderer_state();
    if (!st->meta_set || index < 0 || index >= std::min(st->meta.overlay_tileset.count, MAP_TILE_KINDS)) return nullptr;
    return st->meta.overlay_tileset.entries[index].name;
}

int map_renderer_get_ground_tile_blocking(int index) {
    const MapRendererState *st = map_renderer_state();
    // An unknown index, or a call before metadata is set, counts as not blocking.
    if (!st->meta_set || index < 0 || index >= std::min(st->meta.ground_tileset.count, MAP_TILE_KINDS)) return 0;
    return st->meta.ground_tileset.entries[index].blocking;
}

// Averages the picture in ground_bitmaps, sampling every second pixel in both directions, and
// keeps the result until the next load.
ALLEGRO_COLOR map_renderer_ground_tile_color(int id) {
    if (id < 0 || id >= MAP_TILE_KINDS || !g_ts.ground_bitmaps[id]) return default_ground();
    if (g_colors[id].set) return g_colors[id].c;
    ALLEGRO_BITMAP *b = g_ts.ground_bitmaps[id];
    // A failed lock returns the default without caching it, so the next call tries again.
    if (!al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) return default_ground();
    double sum[3] = {0, 0, 0};
    int n = 0;
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            float r, gr, bl, a;
            al_unmap_rgba_f(al_get_pixel(b, x, y), &r, &gr, &bl, &a);
            // Mostly transparent pixels, such as those outside the diamond, would distort the
            // average.
            if (a < 0.5f) continue;
            sum[0] += r;
            sum[1] += gr;
            sum[2] += bl;
            n++;
        }
    al_unlock_bitmap(b);
    ALLEGRO_COLOR c = default_ground();
    // A picture without a single opaque enough sample keeps the default colour, and that result is
    // cached.
    if (n > 0) {
        unsigned char ch[3];
        for (int i = 0; i < 3; i++) {
            double v = sum[i] / n;
            // With sRGB on, the mean is taken as linear and encoded with the sRGB curve: 0.5
            // becomes about 0.735 and is stored as 188. With it off, 0.5 is stored as 128.
            if (srgb_is_enabled()) v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            // Keeps the rounded value within a byte: 1.0 gives 255.5, which truncates to 255,
            // while anything larger could overflow the cast.
            v = std::clamp(v, 0.0, 1.0);
            ch[i] = static_cast<unsigned char>(v * 255.0 + 0.5);
        }
        c = al_map_rgb(ch[0], ch[1], ch[2]);
    }
    g_colors[id] = CachedColor{true, c};
    return c;
}
