/* Clothing and armour definitions, one record per file, in one process-wide
 * table: the combat rules sum their defence, the client's equipment windows
 * read them. Filled by the clothing loader through clothes_defs_append. */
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

#endif
