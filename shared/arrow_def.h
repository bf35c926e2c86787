/* Arrow definitions: the ammunition bows fire, with a damage bonus, an
 * element and where the trail emitter sits. Loaded from "ammo/arrows" into
 * one process-wide table (looked up by scanning; the family is small). */
#ifndef VASKORO_SHARED_ARROW_DEF_H
#define VASKORO_SHARED_ARROW_DEF_H

#include "damage_type.h"

#define ARROW_DEFS_MAX 128

typedef enum ArrowType { ARROW_NORMAL = 0, ARROW_FIRE = 1, ARROW_ICE = 2, ARROW_POISON = 3, ARROW_TYPE_COUNT = 4 } ArrowType;

/* Where the arrow's trail emitter is attached. */
typedef enum ArrowEmitterAnchor { ARROW_EMITTER_TAIL = 0, ARROW_EMITTER_TIP = 1 } ArrowEmitterAnchor;

typedef struct ArrowDef {
    char arrow_id[64];
    char display_name[64]; /* localised */
    ArrowType arrow_type;
    int damage_bonus; /* added to the bow's damage */
    DamageType element;
    int base_price;
    int tradeable;
    int droppable;
    ArrowEmitterAnchor emitter_anchor;
} ArrowDef;

/* Clears the table, then loads every "*.json" file directly in dir_path
 * whose "type" is "arrow"; a second file with a known id is skipped without
 * a message. Returns how many this call added; 0 for a NULL dir_path (table
 * untouched) or a directory that cannot be opened (DEBUG, table empty). */
int arrow_defs_load(const char *dir_path);
/* Loads one arrow file: 1 when it gave a new record, else 0 (logged). */
int load_arrow_json(const char *filepath);
/* First definition with that id, or NULL (NULL id, unknown id). Valid until
 * the next load or clear. */
const ArrowDef *arrow_def_get(const char *id);
int arrow_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const ArrowDef *arrow_def_get_by_index(int index);
/* Zeroes every record in place; count 0. */
void arrow_defs_clear(void);

/* "Normal", "Fire", "Ice", "Poison"; "Unknown" otherwise. */
const char *arrow_type_name(ArrowType type);
/* "normal" .. "poison", exact; NULL or other text gives ARROW_NORMAL. */
ArrowType arrow_type_from_string(const char *s);
/* From the id: "fire"/"flame", else "ice"/"frost", else "poison"/"venom",
 * else normal. */
ArrowType guess_arrow_type(const char *id);

#endif
