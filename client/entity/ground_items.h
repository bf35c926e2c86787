/* Ground items: the client's copy of the items lying near the player (the
 * server sends the whole list), their ground sprites (own, generic per item
 * type, or a coloured diamond) and the objects that put them among the
 * tiles of the map draw, the hovered one tinted. Main thread only. */
#ifndef VASKORO_CLIENT_GROUND_ITEMS_H
#define VASKORO_CLIENT_GROUND_ITEMS_H

#include "gfx/sprite.h"
#include "vaskoro/n_iso_draw.h"

#define GROUND_ITEMS_MAX 256
#define GROUND_SPRITE_CACHE_MAX 64
/* Item types 0..5 have a generic sprite and a diamond colour of their own. */
#define GROUND_GENERIC_TYPES 6

typedef struct ClientGroundItem {
    int ground_item_id;
    int type; /* an ItemType as the server sent it, unchecked: see ground_sprite_get */
    char item_id[64];
    int stack_count;
    float wx, wy, wz; /* world position */
    int active;
} ClientGroundItem;

typedef struct CachedGroundSprite {
    char item_id[96]; /* an item id, or the base name of a generic set's strips */
    AnimSet ground;
    int loaded; /* 1 loaded, -1 none found */
} CachedGroundSprite;

/* What one built object's draw callback reads. */
typedef struct GroundItemDrawData {
    CachedGroundSprite *sprite; /* NULL: no sprite at all */
    int hovered;
    float night_glow; /* the night's patch of light under it, 0 none .. 1 */
} GroundItemDrawData;

/* Empties the list and both sprite caches (forgetting, not freeing: for
 * start-up). Cannot fail. */
void ground_item_render_init(void);
/* Destroys every loaded set and empties the caches and the list. */
void ground_item_render_shutdown(void);

/* Replaces the list with the first 256 of count entries, each active; a
 * count below 1 empties it, and so does a NULL array (logged). Item ids are
 * kept to 63 characters. */
void ground_item_render_update(int count, const int *ids, const int *types, const char (*item_ids)[64],
                               const int *stack_counts, const float *x, const float *y, const float *z);
/* Empties the list. */
void ground_item_render_clear(void);
/* The list (valid until the next update or clear) and its count. */
const ClientGroundItem *ground_item_render_get_all(int *out_count);
/* The hovered item's ground id, -1 for none. */
void ground_item_render_set_hovered(int ground_item_id);

/* The sprite to draw for an item: its own set ("weapons/<id>", "clothes/
 * <id>", "potions/<id>", "scrolls/<id>", "items/<id>", or the definition's
 * sprite base), else the generic set of its type, else NULL (draw the
 * diamond). Misses are remembered until ground_item_render_clear_sprites;
 * a type outside 0..5 has no generic set. Owned by the cache. */
CachedGroundSprite *ground_sprite_get(const char *item_id, int type);

/* Appends one object per active item, in list order, to objects while room
 * remains; returns how many. Their draw data lives until the next call. */
int ground_item_render_build_objects(N_ISO_OBJECT *objects, int room);

/* Destroys both sprite caches so sprites reload from disk. Cannot fail. */
void ground_item_render_clear_sprites(void);

#endif
