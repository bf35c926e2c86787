/* Where an item lying on the ground finds its picture, in the order the
 * client tries the places: the item's own (its type's family directory and
 * its id, then its definition's sprite base), then the generic picture of
 * its type. A place is a directory and a base name; the client loads the
 * "<base>_ground" strips found there and, when there are none, the bare
 * "<base>" strips, and draws their north frame. The content audit asks the
 * same places, so an item it passes never lies on the ground as a plain
 * diamond. The definitions must be loaded for the sprite-base place. */
#ifndef VASKORO_SHARED_GROUND_SPRITE_PLACES_H
#define VASKORO_SHARED_GROUND_SPRITE_PLACES_H

#include <stddef.h>

/* An item's own places: its family directory, and its definition's. */
#define GROUND_SPRITE_OWN_PLACES 2
/* Item types 0..5 have a generic picture; arrows (6) have none. */
#define GROUND_SPRITE_GENERIC_TYPES 6
/* Appended to a place's base name for the strips meant for the ground. */
#define GROUND_SPRITE_SUFFIX "_ground"

typedef struct GroundSpritePlace {
    char dir[192]; /* asset-relative directory */
    char base[96]; /* base name of its strips */
} GroundSpritePlace;

/* The item's own places, in the order they are tried, into out (room for
 * GROUND_SPRITE_OWN_PLACES): "weapons/<id>", "clothes/<id>", "potions/<id>"
 * or "scrolls/<id>" by type ("items/<id>" for any other type) with the id
 * as base name, then for a weapon or clothing the definition's sprite base
 * (its last component as base name) when it has text after its last "/".
 * Returns how many (0 for a NULL or empty id, or a NULL out). Texts are cut
 * to their fields; the caller still checks them as asset paths (ids come
 * from the server). */
int ground_sprite_own_places(int type, const char *item_id, GroundSpritePlace *out);

/* The generic picture of type 0..5 ("items/generic-none", "generic-weapon",
 * "generic-clothes", "generic-potion", "generic-scroll", "items/gold") into
 * out: 1, or 0 for any other type or a NULL out. */
int ground_sprite_generic_place(int type, GroundSpritePlace *out);

/* The base name of the generic picture of type 0..5, NULL for any other. */
const char *ground_sprite_generic_name(int type);

#endif
