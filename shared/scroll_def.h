/* Scroll definitions: teleports, spell and skill learning, stat upgrades,
 * quest relics, key items, crafting materials and recipes, each acting on a
 * target id. Loaded from "scrolls" into one process-wide table indexed by
 * id. */
#ifndef VASKORO_SHARED_SCROLL_DEF_H
#define VASKORO_SHARED_SCROLL_DEF_H

#define SCROLL_DEFS_MAX 128
#define SCROLL_DEFS_INDEX_SIZE 128

typedef enum ScrollType {
    SCROLL_TELEPORT = 0,
    SCROLL_LEARN_SPELL = 1,
    SCROLL_STAT_UPGRADE = 2,
    SCROLL_LEARN_SKILL = 3,
    SCROLL_QUEST_RELIC = 4,
    SCROLL_KEYITEM = 5,
    SCROLL_MATERIAL = 6,
    SCROLL_RECIPE = 7,
    SCROLL_TYPE_COUNT = 8
} ScrollType;

typedef struct ScrollDef {
    char item_id[64];
    char display_name[64]; /* localised */
    char description[128]; /* localised */
    ScrollType scroll_type;
    char target[64]; /* spell, skill, recipe, place or stat id */
    int stat_amount;
    int base_price;
    int tradeable;
    int droppable;
    int required_level; /* >= 0 */
} ScrollDef;

/* Clears the table, then loads every "*.json" file directly in dir_path
 * whose "type" is "scroll". Returns how many this call added; 0 for a NULL
 * dir_path (table untouched) or a directory that cannot be opened (DEBUG,
 * table empty). */
int scroll_defs_load(const char *dir_path);
/* Loads one scroll file: 1 when it gave a new record, else 0 (logged). */
int load_scroll_json(const char *filepath);
/* The definition with that id, or NULL. Valid until the next load or clear. */
const ScrollDef *scroll_def_get(const char *id);
int scroll_defs_count(void);
/* Definition index (0 .. count - 1), or NULL outside that range. */
const ScrollDef *scroll_def_get_by_index(int index);
/* Zeroes every record in place and drops the index; count 0. */
void scroll_defs_clear(void);

/* "Teleport" .. "Recipe"; "Unknown" otherwise. */
const char *scroll_type_name(ScrollType type);
/* "teleport" .. "recipe", exact; NULL or other gives SCROLL_TELEPORT. */
ScrollType scroll_type_from_string(const char *s);
/* From the id, first hit wins: quest relic markers ("rune-", "-relic", ...),
 * then teleport, learn spell and stat upgrade words; else teleport. */
ScrollType guess_scroll_type(const char *id);

#endif
