/* Entity sprite sets: three append-only tables (NPC/monster bodies by sprite
 * path, weapons by sprite name, clothing by sprite name and player type)
 * filled from the asset tree on first request. A failed load stays in its
 * table as a remembered miss until sprite_caches_clear. */
#include "entity/entity_sprite_cache.h"

#include <stdio.h>
#include <string.h>

#include "clothes_def.h"
#include "clothes_resolve.h"
#include "core/asset_resolve.h"
#include "entity/entity_hit.h"
#include "lazy_slots.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* The four kinds in their fixed order, with their file-name suffixes. */
const char *const k_kind_names[4] = {"walk", "stop", "attack", "death"};

/* Some 23 MB of slots together: reserved on the first sprite set asked for. */
LazySlots<CachedEntitySprite, ENTITY_SPRITE_CACHE_MAX> g_entities;
int g_entity_count = 0;
LazySlots<CachedWeaponSprite, WEAPON_SPRITE_CACHE_MAX> g_weapons;
int g_weapon_count = 0;
LazySlots<CachedClothesSprite, CLOTHES_SPRITE_CACHE_MAX> g_clothes;
int g_clothes_count = 0;

/* Copies src into a key field of size n, cut to n - 1 bytes, so a long name
 * is compared in the same cut form it is stored in (never a fresh entry per
 * request). */
template <size_t N> void copy_key(char (&dst)[N], const char *src) { snprintf(dst, N, "%s", src); }
template <size_t N> bool key_equals(const char (&key)[N], const char *name) {
    char cut[N];
    copy_key(cut, name);
    return strcmp(key, cut) == 0;
}

/* The four sets of an entry, in kind order. */
template <typename E> void sets_of(E *e, AnimSet *sets[4], int *dirs[4]) {
    sets[0] = &e->walk;
    sets[1] = &e->stop;
    sets[2] = &e->attack;
    sets[3] = &e->death;
    dirs[0] = &e->walk_dirs;
    dirs[1] = &e->stop_dirs;
    dirs[2] = &e->attack_dirs;
    dirs[3] = &e->death_dirs;
}

/* Loads one kind from dir with the prefix "<name>_<kind>"; directions that
 * loaded. A NULL dir (refused or unresolvable) loads nothing. */
int load_kind(AnimSet *set, const char *dir, const char *name, int kind) {
    if (!dir) return 0;
    char prefix[160];
    snprintf(prefix, sizeof(prefix), "%s_%s", name, k_kind_names[kind]);
    return sprite_load_animset(set, dir, prefix);
}

/* The text after the last "/" of a definition's sprite base when there is
 * one, else the item id. */
const char *sprite_name_of(const char *sprite_base, const char *item_id) {
    if (!sprite_base || !sprite_base[0]) return item_id;
    const char *slash = strrchr(sprite_base, '/');
    if (!slash || !slash[1]) return item_id;
    return slash + 1;
}

template <typename E> void destroy_entry(E *e) {
    AnimSet *sets[4];
    int *dirs[4];
    sets_of(e, sets, dirs);
    for (AnimSet *s : sets) sprite_destroy_animset(s);
}

template <typename E> void visit_entry(E *e, SpriteStripVisitFn fn, void *ctx) {
    AnimSet *sets[4];
    int *dirs[4];
    sets_of(e, sets, dirs);
    for (AnimSet *s : sets)
        for (ALLEGRO_BITMAP *strip : s->strip)
            if (strip) fn(strip, ctx);
}

} // namespace

CachedEntitySprite *entity_sprite_get(const char *sprite_path) {
    if (!sprite_path || !sprite_path[0]) return nullptr;
    for (int i = 0; i < g_entity_count; i++)
        if (key_equals(g_entities[i].sprite_path, sprite_path))
            return g_entities[i].loaded == 1 ? &g_entities[i] : nullptr;
    if (g_entity_count >= ENTITY_SPRITE_CACHE_MAX) return nullptr;

    CachedEntitySprite *e = g_entities.reserve(g_entity_count);
    if (!e) return nullptr;
    memset(e, 0, sizeof(*e));
    copy_key(e->sprite_path, sprite_path);
    /* The path comes from the server: the resolver refuses one that would
     * leave the asset tree (NULL), and the entry then fails without any
     * file being opened. */
    char dir[512];
    const char *base = asset_resolve_dir_or_raw(e->sprite_path, dir, sizeof(dir));
    const char *slash = strrchr(e->sprite_path, '/');
    const char *name = slash ? slash + 1 : e->sprite_path;

    AnimSet *sets[4];
    int *dirs[4];
    sets_of(e, sets, dirs);
    for (int k = 0; k < 4 && base; k++) {
        int n = load_kind(sets[k], base, name, k);
        if (n == 0) {
            char sub_rel[160], sub[512];
            snprintf(sub_rel, sizeof(sub_rel), "%s/%s", e->sprite_path, k_kind_names[k]);
            n = load_kind(sets[k], asset_resolve_dir_or_raw(sub_rel, sub, sizeof(sub)), name, k);
        }
        *dirs[k] = n;
    }
    if (e->walk_dirs == 0) {
        e->loaded = -1;
        n_log(LOG_WARNING, "Entity '%s': sprites not found at assets/%s/, using player fallback", e->sprite_path,
              e->sprite_path);
    } else {
        e->loaded = 1;
        n_log(LOG_INFO, "entity sprite cache: loaded '%s' (walk=%d stop=%d atk=%d death=%d)", e->sprite_path,
              e->walk_dirs, e->stop_dirs, e->attack_dirs, e->death_dirs);
    }
    g_entity_count++;
    return e->loaded == 1 ? e : nullptr;
}

CachedWeaponSprite *weapon_sprite_get(const char *item_id) {
    if (!item_id || !item_id[0]) return nullptr;
    for (int i = 0; i < g_weapon_count; i++)
        if (key_equals(g_weapons[i].item_id, item_id)) return g_weapons[i].loaded ? &g_weapons[i] : nullptr;
    if (g_weapon_count >= WEAPON_SPRITE_CACHE_MAX) {
        n_log(LOG_WARNING, "weapon_sprite_cache full, cannot load '%s'", item_id);
        return nullptr;
    }
    const WeaponDef *def = weapon_def_get(item_id);
    if (!def) {
        n_log(LOG_NOTICE, "weapon_sprite_get: no WeaponDef for '%s'", item_id);
        return nullptr;
    }
    const char *name = sprite_name_of(def->sprite_base, item_id);
    if (strcmp(name, item_id) != 0)
        for (int i = 0; i < g_weapon_count; i++)
            if (key_equals(g_weapons[i].item_id, name)) return g_weapons[i].loaded ? &g_weapons[i] : nullptr;

    CachedWeaponSprite *e = g_weapons.reserve(g_weapon_count);
    if (!e) return nullptr;
    memset(e, 0, sizeof(*e));
    copy_key(e->item_id, name);
    char dir[512];
    const char *base = asset_resolve_dir_or_raw(def->sprite_base, dir, sizeof(dir));
    AnimSet *sets[4];
    int *dirs[4];
    sets_of(e, sets, dirs);
    for (int k = 0; k < 4; k++) *dirs[k] = load_kind(sets[k], base, e->item_id, k);
    e->loaded = e->walk_dirs > 0 ? 1 : 0;
    if (e->loaded)
        n_log(LOG_INFO, "weapon_sprite_cache: loaded '%s' (%d walk, %d stop, %d attack dirs)", e->item_id, e->walk_dirs,
              e->stop_dirs, e->attack_dirs);
    else
        n_log(LOG_NOTICE, "weapon_sprite_cache: no sprites for '%s'", e->item_id);
    g_weapon_count++;
    return e->loaded ? e : nullptr;
}

CachedClothesSprite *clothes_sprite_get(const char *item_id, const char *player_type) {
    if (!item_id || !item_id[0]) return nullptr;
    if (!player_type || !player_type[0]) player_type = SPRITE_DEFAULT_PLAYER_TYPE;
    const ClothesDef *def = clothes_def_get(item_id);
    const char *name = sprite_name_of(def ? def->sprite_base : nullptr, item_id);
    for (int i = 0; i < g_clothes_count; i++)
        if (key_equals(g_clothes[i].item_id, name) && key_equals(g_clothes[i].player_type, player_type))
            return g_clothes[i].loaded == 1 ? &g_clothes[i] : nullptr;
    if (g_clothes_count >= CLOTHES_SPRITE_CACHE_MAX) {
        n_log(LOG_WARNING, "clothes_sprite_cache full, cannot load '%s'", item_id);
        return nullptr;
    }

    CachedClothesSprite *e = g_clothes.reserve(g_clothes_count);
    if (!e) return nullptr;
    memset(e, 0, sizeof(*e));
    copy_key(e->item_id, name);
    copy_key(e->player_type, player_type);
    /* clothes_resolve answers in a static buffer: copy it before the next
     * call. It refuses names that would leave the asset tree. */
    char dir[512] = "";
    const char *found = clothes_resolve(e->item_id, e->player_type);
    if (!found && strcmp(e->item_id, item_id) != 0) found = clothes_resolve(item_id, e->player_type);
    if (found) snprintf(dir, sizeof(dir), "%s", found);
    const char *base = found ? dir : nullptr;
    if (!base) {
        if (!def) {
            n_log(LOG_NOTICE, "clothes_sprite_get: no ClothesDef for '%s'", item_id);
            e->loaded = -1;
            g_clothes_count++;
            return nullptr;
        }
        base = asset_resolve_dir_or_raw(def->sprite_base, dir, sizeof(dir));
    }
    AnimSet *sets[4];
    int *dirs[4];
    sets_of(e, sets, dirs);
    for (int k = 0; k < 4; k++) *dirs[k] = load_kind(sets[k], base, e->item_id, k);
    if (e->walk_dirs == 0 && base) e->walk_dirs = sprite_load_animset(&e->walk, base, e->item_id);
    if (e->walk_dirs == 0) {
        e->loaded = -1;
        n_log(LOG_DEBUG, "clothes_sprite_cache: no sprites for '%s'", e->item_id);
    } else {
        e->loaded = 1;
        n_log(LOG_INFO, "clothes_sprite_cache: loaded '%s' (%d walk, %d stop, %d atk, %d death dirs)", e->item_id,
              e->walk_dirs, e->stop_dirs, e->attack_dirs, e->death_dirs);
    }
    g_clothes_count++;
    return e->loaded == 1 ? e : nullptr;
}

void sprite_caches_clear(void) {
    /* The hit table points at body frames about to be freed. */
    entity_hit_reset();
    for (int i = 0; i < g_entity_count; i++) destroy_entry(&g_entities[i]);
    for (int i = 0; i < g_weapon_count; i++) destroy_entry(&g_weapons[i]);
    for (int i = 0; i < g_clothes_count; i++) destroy_entry(&g_clothes[i]);
    g_entity_count = g_weapon_count = g_clothes_count = 0;
    n_log(LOG_INFO, "All sprite caches cleared — will reload from disk");
}

int entity_sprite_cache_count(void) { return g_entity_count; }
int weapon_sprite_cache_count(void) { return g_weapon_count; }
int clothes_sprite_cache_count(void) { return g_clothes_count; }

void sprite_caches_for_each_strip(SpriteStripVisitFn fn, void *ctx) {
    if (!fn) return;
    for (int i = 0; i < g_entity_count; i++) visit_entry(&g_entities[i], fn, ctx);
    for (int i = 0; i < g_weapon_count; i++) visit_entry(&g_weapons[i], fn, ctx);
    for (int i = 0; i < g_clothes_count; i++) visit_entry(&g_clothes[i], fn, ctx);
}
