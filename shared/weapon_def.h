/* Weapon definitions: one record per weapon file, read by the combat rules
 * (damage range) and the client's inventory, shops and hotbar. */
#ifndef VASKORO_SHARED_WEAPON_DEF_H
#define VASKORO_SHARED_WEAPON_DEF_H

#include "stat_requirements.h"

#define WEAPON_DEFS_MAX 256

typedef enum WeaponType {
    WEAPON_SWORD = 0,
    WEAPON_BOW = 1,
    WEAPON_STAFF = 2,
    WEAPON_AXE = 3,
    WEAPON_DAGGER = 4,
    WEAPON_SPEAR = 5,
    WEAPON_TYPE_COUNT = 6
} WeaponType;

typedef struct WeaponDef {
    char item_id[64];      /* the item id used in inventories */
    char display_name[64]; /* localised */
    WeaponType weapon_type;
    int damage_min;
    int damage_max;
    float attack_speed;     /* attacks per second */
    float range;            /* reach in tiles */
    float projectile_speed; /* bows; 0 = none */
    int base_price;
    char sprite_base[128];
    char sfx_attack[128];
    char sfx_hit[128];
    int tradeable;
    int droppable;
    int level_required;
    int spell_power_bonus;
    StatRequirements requirements;
} WeaponDef;

#endif
