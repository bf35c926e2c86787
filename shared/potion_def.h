/* Potion definitions: restores, detox, buffs and weapon enhancements, with
 * an effect value, a duration and a cooldown. Loaded from "potions" into one
 * process-wide table indexed by id. */
#ifndef VASKORO_SHARED_POTION_DEF_H
#define VASKORO_SHARED_POTION_DEF_H

#define POTION_DEFS_MAX 128
#define POTION_DEFS_INDEX_SIZE 128

typedef enum PotionType {
    POTION_HP_RESTORE = 0,
    POTION_MANA_RESTORE = 1,
    POTION_DETOX = 2,
    POTION_BUFF = 3,
    POTION_WEAPON_ENHANCE = 4,
    POTION_TYPE_COUNT = 5
} PotionType;

typedef struct PotionDef {
    char item_id[64];
    char display_name[64]; /* localised */
    char description[128]; /* localised */
    PotionType potion_type;
    int effect_value;      /* amount restored or added */
    char weapon_class[16]; /* weapon class an enhancing potion applies to */
    float duration_sec;
    float cooldown_sec; /* > 0 */
    int base_price;
    int tradeable;
    int droppable;
    int level_required;
} PotionDef;

/* Clears the table, then loads every "*.json" file directly in dir_path
 * whose "type" is "potion". Returns how many this call added; 0 for a NULL
 * dir_path (table untouched) or a directory that cannot be opened (DEBUG,
 * table empty). */
int potion_defs_load(const char *dir_path);
/* Loads one potion file: 1 when it gave a new record, else 0 (logged). */
int load_potion_json(const char *filepath);
/* The definition with that id, or NULL. Valid until the next load or clear. */
const PotionDef *potion_def_get(const char *id);
int potion_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const PotionDef *potion_def_get_by_index(int index);
/* Zeroes every record in place and drops the index; count 0. */
void potion_defs_clear(void);

/* "HP Restore" .. "Weapon Enhance"; "Unknown" otherwise. */
const char *potion_type_name(PotionType type);
/* "hp_restore" .. "weapon_enhance", exact; NULL or other gives HP restore. */
PotionType potion_type_from_string(const char *s);
/* From the id: "mana"; else "detox", "antidote", "cure"; else "buff",
 * "strength", "speed", "haste"; else HP restore (never weapon enhance). */
PotionType guess_potion_type(const char *id);

#endif
