/* Weapon definitions: one record per weapon file, read by the combat rules
 * (damage range) and the client's inventory, shops and hotbar. Loaded from
 * the "weapons" directory into one process-wide table. */
#ifndef VASKORO_SHARED_WEAPON_DEF_H
#define VASKORO_SHARED_WEAPON_DEF_H

#include "stat_requirements.h"

#define WEAPON_DEFS_MAX 256
#define WEAPON_DEFS_INDEX_SIZE 64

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

/* Clears the table, then loads every "*.json" file directly in dir_path
 * whose "type" is "weapon". Returns how many definitions this call added;
 * 0 for a NULL dir_path (table untouched) or a directory that cannot be
 * opened (WARNING, table empty). Bad files are logged and skipped. */
int weapon_defs_load(const char *dir_path);
/* Loads one weapon file into the table: 1 when it gave a new record, else 0
 * (full table, unreadable or bad file, other "type", duplicate id; logged
 * as the loader does). */
int load_weapon_json(const char *filepath);
/* The definition with that id, or NULL (NULL id, unknown id). Valid until
 * the next load or clear, which leave it pointing at an empty record. */
const WeaponDef *weapon_def_get(const char *id);
/* Number of definitions held. */
int weapon_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const WeaponDef *weapon_def_get_by_index(int index);
/* Zeroes every record in place and drops the id index; count 0. */
void weapon_defs_clear(void);

/* "Sword" .. "Spear"; "Unknown" for any other value. */
const char *weapon_type_name(WeaponType type);
/* "bow", "staff", or "melee" for every other value. */
const char *weapon_class_name(WeaponType type);
/* "sword" .. "spear", exact and case-sensitive; NULL or anything else gives
 * WEAPON_SWORD. */
WeaponType weapon_type_from_string(const char *s);
/* The type an id suggests when a file names none: "bow", "staff", "axe" or
 * "hatchet", "dagger", "glaive" or "lance" (spear), tested in that order;
 * else sword. NULL gives sword. */
WeaponType guess_weapon_type(const char *id);

#endif
