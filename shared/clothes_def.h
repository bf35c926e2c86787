/* Clothing and armour definitions, one record per file, in one process-wide
 * table: the combat rules sum their defence, the client's equipment windows
 * read them. Loaded from the slot sub-directories of "clothes". */
#ifndef VASKORO_SHARED_CLOTHES_DEF_H
#define VASKORO_SHARED_CLOTHES_DEF_H

#include "stat_requirements.h"

#define CLOTHES_DEFS_MAX 256
#define CLOTHES_DEFS_INDEX_SIZE 256

typedef enum ClothesSlot {
    CLOTHES_HEAD = 0,
    CLOTHES_CHEST = 1,
    CLOTHES_LEGS = 2,
    CLOTHES_FEET = 3,
    CLOTHES_GLOVES = 4,
    CLOTHES_BELT = 5,
    CLOTHES_SHIELD = 6
} ClothesSlot;

typedef struct ClothesDef {
    char item_id[64];
    char display_name[64];
    ClothesSlot slot;
    int defense;
    int magic_defense;
    float weight;
    int base_price;
    char sprite_base[128];
    int tradeable;
    int droppable;
    int level_required;
    StatRequirements requirements;
} ClothesDef;

/* Clears the table, then loads the "*.json" files one sub-directory below
 * dir_path (files directly in it are not read) whose "type" is "clothes",
 * "armor" or "shield". Returns how many this call added; 0 for a NULL
 * dir_path (table untouched) or a directory that cannot be opened (WARNING,
 * table empty). */
int clothes_defs_load(const char *dir_path);
/* Loads one clothing file: 1 when it gave a new record, else 0 (logged). */
int load_clothes_json(const char *filepath);
/* The definition with that id, or NULL (NULL id, unknown id). Valid until
 * the next load or clear. */
const ClothesDef *clothes_def_get(const char *id);
/* Number of definitions held. */
int clothes_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const ClothesDef *clothes_def_get_by_index(int index);
/* Zeroes every record in place and drops the id index; count 0. */
void clothes_defs_clear(void);
/* The loader's one way in: copies a filled record to the end of the table
 * and indexes it. Returns the stored record, or NULL when def is NULL or the
 * table holds CLOTHES_DEFS_MAX records (nothing stored, nothing logged). */
const ClothesDef *clothes_defs_append(const ClothesDef *def);

/* "Head" .. "Shield"; "Unknown" otherwise. */
const char *clothes_slot_name(ClothesSlot slot);
/* "head" .. "shield", exact; NULL or other text gives CLOTHES_CHEST. */
ClothesSlot clothes_slot_from_string(const char *s);
/* The slot an id suggests (helm/hat/.. head, boot/.. feet, greave/.. legs,
 * chest/armor/.. chest, shield/buckler, glove/.., belt; first hit wins);
 * else chest. */
ClothesSlot guess_clothes_slot(const char *id);

#endif
