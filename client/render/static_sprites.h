/* Sprite strips of the static objects (trees, walls, furniture) and map
 * objects (doors, portals, stairs, chests, landmarks) of chunks: a
 * process-wide cache of 1024 strips keyed by path and direction, remembered
 * misses included, its pre-warm after login, and the two draw callbacks the
 * chunk drawing attaches to its object entries (sprite, or a typed
 * placeholder when there is none). Main thread, in the display's context. */
#ifndef VASKORO_CLIENT_RENDER_STATIC_SPRITES_H
#define VASKORO_CLIENT_RENDER_STATIC_SPRITES_H

#include <allegro5/allegro.h>

#include "gfx/sprite.h"

#define STATIC_SPRITE_CACHE_MAX 1024

/* One cached strip (or a remembered miss, loaded -1). */
typedef struct CachedStaticSprite {
    char path[256]; /* the key: "path" or "path_dir" */
    Sprite frames[SPRITE_MAX_FRAMES];
    ALLEGRO_BITMAP *strip; /* owns the frames' bitmaps */
    int num_frames;
    int loaded; /* 1 loaded, -1 known to be missing */
} CachedStaticSprite;

/* What one drawn object hands its callback. Colours are design (sRGB)
 * values 0..1. */
typedef struct StaticObjDrawData {
    const Sprite *frames; /* NULL: none */
    int num_frames;
    int cur_frame;
    int obj_type; /* -1 static object, else the map object type */
    int is_open;
    float tint_r, tint_g, tint_b;
    float hover_r, hover_g, hover_b;
} StaticObjDrawData;

/* The cached strip of path (no extension) facing dir ("n".."nw"; NULL or
 * "" for none): the direction's own strip, else the bare one; NULL when
 * neither exists (remembered, so not tried again), the key is refused by the
 * asset-path check, or the cache is full. */
const CachedStaticSprite *static_sprite_load(const char *path, const char *dir);
/* Loads every static object definition's sprite in all 8 directions; logs
 * how many loaded. Returns that count. */
int map_renderer_prewarm_static_sprites(void);
/* Destroys every cached strip and forgets the misses. */
void map_renderer_clear_sprite_cache(void);
/* Linear (1) or nearest (0) magnification for every cached strip. */
void map_renderer_sprite_filter_update(int linear);
/* Entries in use (loaded or missing). */
int static_sprite_cache_count(void);

/* Steps an object's frame when its frame time is up (elapsed advanced by
 * dt_ms; a frame with delay_ms <= 0 never steps) and returns the frame to
 * draw: anim_frame mod num_frames (anim_frame itself with one frame or none). */
int static_sprite_step_frame(const Sprite *frames, int num_frames, int *anim_frame, double *anim_elapsed_ms,
                             double dt_ms);

/* N_ISO_OBJECT draw callbacks; ud is a StaticObjDrawData. */
void static_object_draw_cb(float x, float y, float zoom, float alpha, void *ud);
void map_object_draw_cb(float x, float y, float zoom, float alpha, void *ud);

#endif
