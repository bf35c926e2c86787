/* The places an item on the ground takes its picture from, shared by the
 * client's ground sprites and the content audit. */
#include "ground_sprite_places.h"

#include <stdio.h>
#include <string.h>

#include "clothes_def.h"
#include "inventory.h"
#include "weapon_def.h"

namespace {

// Maps an item type and id to the directories and base names its ground picture is looked up
// under. An item's own places come from its id and, for weapons and clothes, from its definition's
// sprite base. The generic place is picked from this table with the type as index, so the order
// here has to follow the ItemType values.
const char *const k_generic_names[GROUND_SPRITE_GENERIC_TYPES] = {
    "generic-none", "generic-weapon", "generic-clothes", "generic-potion", "generic-scroll", "gold"};

const char *family_of(int type) {
    switch (type) {
    case ITEM_WEAPON: return "weapons";
    case ITEM_CLOTHES: return "clothes";
    case ITEM_POTION: return "potions";
    case ITEM_SCROLL: return "scrolls";
    default: return "items";
    }
}

/* A definition's sprite base as a place: only with text after its last "/". */
bool def_base_place(const char *sprite_base, GroundSpritePlace *out) {
    if (!sprite_base || !sprite_base[0]) return false;
    const char *slash = strrchr(sprite_base, '/');
    // "weapons/axe" gives that whole text as directory and "axe" as base name; "axe" or "weapons/"
    // would leave no base name and gives no place.
    if (!slash || !slash[1]) return false;
    snprintf(out->dir, sizeof(out->dir), "%s", sprite_base);
    snprintf(out->base, sizeof(out->base), "%s", slash + 1);
    return true;
}

} // namespace

int ground_sprite_own_places(int type, const char *item_id, GroundSpritePlace *out) {
    if (!out || !item_id || !item_id[0]) return 0;
    int n = 0;
    snprintf(out[n].dir, sizeof(out[n].dir), "%s/%s", family_of(type), item_id);
    snprintf(out[n].base, sizeof(out[n].base), "%s", item_id);
    n++;
    const char *sprite_base = nullptr;
    if (type == ITEM_WEAPON) {
        if (const WeaponDef *d = weapon_def_get(item_id)) sprite_base = d->sprite_base;
    } else if (type == ITEM_CLOTHES) {
        if (const ClothesDef *d = clothes_def_get(item_id)) sprite_base = d->sprite_base;
    }
    // This writes out[1], so out needs two entries; for other types sprite_base is still null and
    // n stays 1.
    if (def_base_place(sprite_base, &out[n])) n++;
    return n;
}

const char *ground_sprite_generic_name(int type) {
    // The range test comes before the lookup, so ITEM_ARROW (6) gives null, which
    // ground_sprite_generic_place turns into 0.
    return type >= 0 && type < GROUND_SPRITE_GENERIC_TYPES ? k_generic_names[type] : nullptr;
}

int ground_sprite_generic_place(int type, GroundSpritePlace *out) {
    const char *name = ground_sprite_generic_name(type);
    if (!out || !name) return 0;
    snprintf(out->dir, sizeof(out->dir), "items/%s", name);
    snprintf(out->base, sizeof(out->base), "%s", name);
    return 1;
}
