/* The drawing half of entering a map: the ground and overlay tile pictures
 * of the map's tile sets, the pre-composited terrain transitions and the
 * animated ground tiles, packed into one atlas so a chunk's ground draws
 * from a single texture, plus the small questions about the tile set
 * (names, counts, blocking, a ground tile's average colour). Main thread,
 * inside the display's drawing context. */
#ifndef VASKORO_CLIENT_RENDER_MAP_TILESET_H
#define VASKORO_CLIENT_RENDER_MAP_TILESET_H

#include <allegro5/allegro.h>

#include "map_meta.h"

#define MAP_TILE_W 66
#define MAP_TILE_H 34
#define MAP_TILE_KINDS 64       /* ground or overlay ids kept */
#define MAP_TRANSITION_MASKS 32 /* masks per terrain */
#define MAP_ANIM_TILES_MAX 32
#define MAP_ANIM_FRAMES_MAX 32
#define MAP_ATLAS_W 2048
#define MAP_ATLAS_SLOTS_PER_ROW 16

/* One animated ground id: its frames (atlas sub-bitmaps, or views of the
 * strip when there is no atlas) and the still it replaces during a draw. */
typedef struct AnimTile {
    int tile_id;
    int frame_count;
    int frame_ms;
    ALLEGRO_BITMAP *frames[MAP_ANIM_FRAMES_MAX];
    ALLEGRO_BITMAP *still;
    ALLEGRO_BITMAP *strip; /* owned only without an atlas */
} AnimTile;

/* The loaded tile set of the current map. */
typedef struct MapTileSet {
    ALLEGRO_BITMAP *terrain_atlas;
    ALLEGRO_BITMAP *ground_bitmaps[MAP_TILE_KINDS];
    int ground_bitmaps_loaded;
    ALLEGRO_BITMAP *overlay_bitmaps[MAP_TILE_KINDS];
    int overlay_bitmaps_loaded;
    ALLEGRO_BITMAP *transition_masks[MAP_TRANSITION_MASKS];
    ALLEGRO_BITMAP *transition_tiles[MAP_TILE_KINDS][MAP_TRANSITION_MASKS];
    int transitions_generated;
    AnimTile anim_tiles[MAP_ANIM_TILES_MAX];
    int anim_tile_count;
    int anim_tiles_loaded;
    int ground_count, overlay_count; /* entries of the tile sets, 0..64 */
    int anim_swapped;                /* 1 between anim_begin and anim_end */
} MapTileSet;

/* The tile set; never NULL. */
MapTileSet *map_tileset_state(void);
/* Lets map_renderer_set_meta load the tile set (after releasing the last
 * one) and shutdown release it, and installs the object-sprite passes of
 * the sprite pre-warm and the sprite filter switch. The client's one
 * start-up call for the map's pictures. Idempotent. */
void map_tileset_install(void);
/* Loads the pictures of meta's tile sets into the atlas (or separate
 * bitmaps when the atlas cannot be made). Releases any earlier set first. */
void map_tileset_load(const MapMeta *meta);
/* Destroys every picture of the tile set and clears its flags. */
void map_tileset_release(void);
/* Test seam: 1 makes the next atlas creations fail. */
void map_tileset_force_atlas_failure(int fail);

/* Slots of an atlas for g ground, o overlay tiles and frames animated
 * frames: g * 33 + o + frames. */
int map_atlas_slot_count(int g, int o, int frames);
/* Atlas height for a slot count: the smallest power of two >= 2 not below
 * ceil(slots / 16) * 36. */
int map_atlas_height(int slots);
/* Top-left of slot s's 66 x 34 rectangle (a one-pixel border around it). */
void map_atlas_slot_pos(int slot, int *x, int *y);

/* Puts each animated tile's frame for time t seconds (floor(t * 1000 /
 * frame_ms) mod count) in place of its ground bitmap; map_tileset_anim_end
 * puts the stills back. */
void map_tileset_anim_begin(double t);
void map_tileset_anim_end(void);

int map_renderer_get_ground_count(void);
int map_renderer_get_overlay_count(void);
/* The entry's name, or NULL outside 0..count-1. */
const char *map_renderer_get_ground_tile_name(int index);
const char *map_renderer_get_overlay_tile_name(int index);
/* The entry's blocking flag, or 0 outside. */
int map_renderer_get_ground_tile_blocking(int index);
/* Average colour of the opaque pixels of ground tile id (every second pixel
 * of every second row), sRGB-encoded while sRGB rendering is on; (96, 100,
 * 110) without a picture or opaque pixel. Cached until the next map. */
ALLEGRO_COLOR map_renderer_ground_tile_color(int id);

#endif
