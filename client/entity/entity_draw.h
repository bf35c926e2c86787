/* Drawing one entity among the map's tiles: its body, clothing and weapon
 * layers lit and hover-tinted, the target ring under it, a fading chat
 * bubble, a quest marker and the sprite debug overlay. A translucent entity
 * (a ghost, or one behind a wall) is first composed into a scratch bitmap
 * and faded as one picture, so its layers do not show through each other.
 * The iso engine calls entity_draw_callback in depth order while it draws
 * the visible chunks; the records come from entity_collect_objects
 * (entity_collect.h). Main thread, inside the world pass. */
#ifndef VASKORO_CLIENT_ENTITY_DRAW_H
#define VASKORO_CLIENT_ENTITY_DRAW_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "gfx/sprite.h"
#include "state/entity_manager.h"

/* One entity as this frame draws it. The sets are not owned (sprite caches
 * or the frame code's player sets); NULL layers are not drawn. */
typedef struct EntityDrawData {
    const AnimSet *body_set;
    const AnimSet *clothes_set[ENTITY_CLOTHES_SLOTS]; /* by ClothesSlot */
    const AnimSet *weapon_set;
    int anim_dir; /* strip direction 0..7 (n .. nw) */
    int frame;    /* body frame; other layers take it modulo their own count */
    char bubble_text[64]; /* "" = no bubble */
    float bubble_alpha;   /* 0..1 */
    ALLEGRO_FONT *font;   /* bubble, marker and debug texts; NULL draws none */
    int is_targeted;
    ALLEGRO_COLOR ring_color; /* design (sRGB) colour */
    float ring_pulse;
    int debug_sprite, is_npc_or_enemy;
    int entity_id, entity_type; /* 0 player, 1 enemy, 2 NPC */
    float tint_r, tint_g, tint_b;    /* light at the entity */
    float hover_r, hover_g, hover_b; /* hover colouring, 1 = none */
    int quest_marker;                /* 0 none, 1 a quest to give, 2 one to turn in */
    float ghost_alpha;               /* 1 normal, below 1 translucent */
    float night_glow;                /* the night's patch of light at the feet, 0 none .. 1 */
} EntityDrawData;

/* Draws the entity of user_data (an EntityDrawData) anchored at its foot
 * point (sx, sy), scaled by zoom, at the engine's alpha (times ghost_alpha
 * when that lies strictly between 0 and 1), and records its body frame for
 * entity_hit_test. Nothing when the body set has no frame `frame` for
 * anim_dir; elements whose picture or font is missing are skipped. Leaves
 * the target bitmap as found and the blender premultiplied. */
void entity_draw_callback(float sx, float sy, float zoom, float alpha, void *user_data);

/* Destroys the ghost scratch bitmap (made again on next need): before the
 * display it belongs to goes, and at exit. */
void entity_draw_shutdown(void);

/* Size of the ghost scratch bitmap and where the anchor sits in it: 256 x
 * 256 at (128, 208) at first, grown (never shrunk) to hold the largest
 * layered sprite drawn translucent. 0, 0 before the first ghost. */
void entity_draw_scratch_geometry(int *w, int *h, int *anchor_x, int *anchor_y);

/* Capture-mode counters of the entity callbacks (drawing primitives and
 * microseconds), added to only while g_profile.enabled; the capture code
 * reads and zeroes them per frame. */
extern int g_entity_cb_draws;
extern double g_entity_cb_us;

#endif
