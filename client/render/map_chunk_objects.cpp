/* The object list of one chunk for the world draw: the caller's objects
 * standing on it or within a tile of its border (so an object crossing the
 * border is drawn by both chunks, the later one over the later tiles), then
 * its static objects and its map objects, each with a draw record carrying
 * its sprite frames, current frame and light. */
#include <cmath>
#include <cstdio>

#include "render/map_draw_internal.h"
#include "static_object_def.h"

namespace {

/* The height of local tile (tx, ty); 0 off the chunk (stored unchecked). */
float tile_height(const Chunk *c, int tx, int ty) {
    const int t = ty * CHUNK_SIZE + tx;
    return (t >= 0 && t < CHUNK_TILES) ? static_cast<float>(c->heightmap[t]) : 0.0f;
}

N_ISO_OBJECT entry(int tx, int ty, float fz, float sprite_h, float half_w, N_ISO_OBJECT_DRAW_FN draw, void *ud) {
    N_ISO_OBJECT o{};
    o.fx = static_cast<float>(tx) + 0.5f;
    o.fy = static_cast<float>(ty) + 0.5f;
    o.fz = fz;
    o.sprite_h = sprite_h;
    o.sprite_half_w = half_w;
    o.draw = draw;
    o.user_data = ud;
    return o;
}

/* Fills a record with the strip's frames, the frame to draw now and the
 * tile's light; hover is white. */
void fill_record(StaticObjDrawData *d, const CachedStaticSprite *spr, int *anim_frame, double *anim_elapsed_ms,
                 const MapObjectListCtx *ctx, const Chunk *c, int tx, int ty, float h) {
    *d = StaticObjDrawData{};
    d->frames = spr ? spr->frames : nullptr;
    d->num_frames = spr ? spr->num_frames : 0;
    d->cur_frame = static_sprite_step_frame(d->frames, d->num_frames, anim_frame, anim_elapsed_ms, ctx->dt_ms);
    float tint[3];
    map_light_tint(ctx->ambient, static_cast<float>(c->cx * CHUNK_SIZE + tx) + 0.5f,
                   static_cast<float>(c->cy * CHUNK_SIZE + ty) + 0.5f, h, tint);
    d->tint_r = tint[0];
    d->tint_g = tint[1];
    d->tint_b = tint[2];
    d->hover_r = d->hover_g = d->hover_b = 1.0f;
}

} // namespace

void map_light_floor(StaticObjDrawData *d, int obj_type) {
    if (!d || obj_type == IOBJ_LANDMARK) return;
    /* something the player uses (a chest, a door, stairs, a portal) stays
     * findable in the dark: never darker than the floor */
    float *ch[3] = {&d->tint_r, &d->tint_g, &d->tint_b};
    for (float *c : ch)
        if (*c < MAP_LIGHT_USABLE_FLOOR) *c = MAP_LIGHT_USABLE_FLOOR;
}

void map_objects_add_caller(int cx, int cy, const N_ISO_OBJECT *objects, int count, N_ISO_OBJECT *list, int *n,
                            int max) {
    if (!objects) return;
    const float x0 = static_cast<float>(cx) * CHUNK_SIZE, y0 = static_cast<float>(cy) * CHUNK_SIZE;
    for (int i = 0; i < count && *n < max; i++) {
        const float lx = objects[i].fx - x0, ly = objects[i].fy - y0;
        if (lx < -1.0f || lx >= CHUNK_SIZE + 1.0f || ly < -1.0f || ly >= CHUNK_SIZE + 1.0f) continue;
        N_ISO_OBJECT &o = list[(*n)++];
        o = objects[i];
        o.fx = lx;
        o.fy = ly;
    }
}

void map_objects_add_chunk(Chunk *c, const MapObjectListCtx *ctx, N_ISO_OBJECT *list, int *n, int max,
                           StaticObjDrawData *pool, int *used, int pool_max) {
    for (int i = 0; i < c->num_static_objects && *n < max; i++) {
        StaticObject *so = &c->static_objects[i];
        if (*used >= pool_max) break;
        if (!so->def_cache) so->def_cache = static_object_def_get(so->object_id);
        const char *path = so->def_cache ? so->def_cache->sprite_path : so->object_id;
        const CachedStaticSprite *spr = static_sprite_load(path, so->iso_dir);
        const float h = tile_height(c, so->tile_x, so->tile_y);
        StaticObjDrawData *d = &pool[(*used)++];
        fill_record(d, spr, &so->anim_frame, &so->anim_elapsed_ms, ctx, c, so->tile_x, so->tile_y, h);
        d->obj_type = -1;
        list[(*n)++] = entry(so->tile_x, so->tile_y, h, MAP_STATIC_SPRITE_H, MAP_STATIC_SPRITE_HALF_W,
                             static_object_draw_cb, d);
    }
    for (int i = 0; i < c->num_map_objects && *n < max; i++) {
        MapObject *mo = &c->map_objects[i];
        if (mo->type == IOBJ_LANDMARK && !ctx->show_landmarks) continue;
        if (*used >= pool_max) break;
        const CachedStaticSprite *spr = nullptr;
        if (mo->sprite_path[0]) {
            char key[sizeof(mo->sprite_path) + 8];
            const char *state = nullptr;
            if (mo->type == IOBJ_DOOR) state = mo->is_open ? "open" : "closed";
            if (mo->type == IOBJ_CHEST) state = mo->chest_state ? "open" : "closed";
            if (state)
                std::snprintf(key, sizeof(key), "%s_%s", mo->sprite_path, state);
            else
                std::snprintf(key, sizeof(key), "%s", mo->sprite_path);
            spr = static_sprite_load(key, nullptr);
        }
        const float h = tile_height(c, mo->tile_x, mo->tile_y);
        StaticObjDrawData *d = &pool[(*used)++];
        fill_record(d, spr, &mo->anim_frame, &mo->anim_elapsed_ms, ctx, c, mo->tile_x, mo->tile_y, h);
        d->obj_type = mo->type;
        map_light_floor(d, mo->type);
        d->is_open = mo->is_open;
        if (c->cx * CHUNK_SIZE + mo->tile_x == ctx->hover_x && c->cy * CHUNK_SIZE + mo->tile_y == ctx->hover_y) {
            d->hover_r = 0.55f;
            d->hover_g = 1.0f;
            d->hover_b = 0.55f;
        }
        list[(*n)++] = entry(mo->tile_x, mo->tile_y, h, MAP_OBJECT_SPRITE_H, MAP_OBJECT_SPRITE_HALF_W,
                             map_object_draw_cb, d);
    }
}
