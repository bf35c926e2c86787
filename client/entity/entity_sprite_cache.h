/* Entity sprite sets: the eight-direction walk/stop/attack/death sets of NPC
 * and monster bodies, weapons and clothing (per player type), loaded from the
 * asset tree on first use and kept until cleared. Failures are remembered so
 * a missing sprite costs one probe per clear, not one per frame. Main thread
 * only (the strips are Allegro bitmaps of the display's thread). */
#ifndef VASKORO_CLIENT_ENTITY_SPRITE_CACHE_H
#define VASKORO_CLIENT_ENTITY_SPRITE_CACHE_H

#include "gfx/sprite.h"

#define ENTITY_SPRITE_CACHE_MAX 64
#define WEAPON_SPRITE_CACHE_MAX 128
#define CLOTHES_SPRITE_CACHE_MAX 256
/* Player type used when the caller names none. */
#define SPRITE_DEFAULT_PLAYER_TYPE "man"

typedef struct CachedEntitySprite {
    char sprite_path[128]; /* key */
    AnimSet walk, stop, attack, death;
    int walk_dirs, stop_dirs, attack_dirs, death_dirs; /* directions that loaded */
    int loaded; /* 1 usable, -1 failed, 0 while being filled */
} CachedEntitySprite;

typedef struct CachedWeaponSprite {
    char item_id[64]; /* the weapon's sprite name */
    AnimSet walk, stop, attack, death;
    int walk_dirs, stop_dirs, attack_dirs, death_dirs;
    int loaded; /* 1 when a walk direction loaded, else 0 */
} CachedWeaponSprite;

typedef struct CachedClothesSprite {
    char item_id[64]; /* the clothing sprite name */
    char player_type[64];
    AnimSet walk, stop, attack, death;
    int walk_dirs, stop_dirs, attack_dirs, death_dirs;
    int loaded; /* 1 or -1 */
} CachedClothesSprite;

/* The set of an NPC or monster sprite path ("npcs/guard": files
 * "<dir>/guard_walk_<dir>.png", else "<dir>/walk/guard_walk_<dir>.png"), or
 * NULL: empty path, failed load (warned once: the caller draws the player
 * fallback), a path the asset-path check refuses, or a full table (silent).
 * Owned by the cache until sprite_caches_clear. */
CachedEntitySprite *entity_sprite_get(const char *sprite_path);

/* The set of a weapon item, or NULL (no definition, no sprites, full
 * table; logged). Weapons whose definitions share a sprite base share one
 * entry. Owned by the cache. */
CachedWeaponSprite *weapon_sprite_get(const char *item_id);

/* The set of a clothing item for a player type (NULL or "" is "man"), or
 * NULL (no definition and no directory, no sprites, full table). One entry
 * per sprite name and type. Owned by the cache. */
CachedClothesSprite *clothes_sprite_get(const char *item_id, const char *player_type);

/* Destroys every set of the three tables and empties them, so each set
 * reloads from disk on its next request. Cannot fail. */
void sprite_caches_clear(void);

/* Entries held (failed ones included), for the debug overlay and tests. */
int entity_sprite_cache_count(void);
int weapon_sprite_cache_count(void);
int clothes_sprite_cache_count(void);

/* Calls fn on every direction strip of every cached set of the three
 * tables (the filter switch uses it). Cannot fail. */
typedef void (*SpriteStripVisitFn)(ALLEGRO_BITMAP *strip, void *ctx);
void sprite_caches_for_each_strip(SpriteStripVisitFn fn, void *ctx);

#endif
