/* Damage elements carried by weapons, arrows, spells and projectiles. */
#ifndef VASKORO_SHARED_DAMAGE_TYPE_H
#define VASKORO_SHARED_DAMAGE_TYPE_H

typedef enum DamageType {
    DMG_PHYSICAL = 0,
    DMG_FIRE = 1,
    DMG_ICE = 2,
    DMG_LIGHTNING = 3,
    DMG_POISON = 4,
    DMG_HOLY = 5,
    DMG_DARK = 6,
    DMG_MENTAL = 7,
    DMG_NATURE = 8,
    DMG_TYPE_COUNT = 9
} DamageType;

/* Display name of an element ("Physical" .. "Nature"); "Unknown" for any
 * other value, DMG_TYPE_COUNT included. Constant text, cannot fail. */
const char *damage_type_name(DamageType type);

#endif
