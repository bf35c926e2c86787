/* Recipe definitions and the crafting check: up to six kinds of input items
 * turned into one output item. Recipes load from one flat directory into a
 * process-wide table found by id; recipe_try_craft decides whether a
 * character may craft one and performs it on an inventory all or nothing. */
#ifndef VASKORO_SHARED_RECIPE_DEF_H
#define VASKORO_SHARED_RECIPE_DEF_H

#include <stddef.h>

#include "books.h"
#include "combat_stats.h"
#include "inventory.h"
#include "stat_requirements.h"

#define RECIPE_DEFS_MAX 512
#define RECIPE_DEFS_INDEX_SIZE 256
#define RECIPE_INPUTS_MAX 6

typedef struct RecipeInput {
    char item_id[64];
    int count; /* >= 1 */
} RecipeInput;

typedef struct RecipeDef {
    char item_id[64];      /* the recipe's id */
    char display_name[96]; /* not localised */
    char category[24];     /* "alchemy" by default */
    char station[64];      /* empty = none */
    RecipeInput inputs[RECIPE_INPUTS_MAX];
    int input_count; /* >= 1 in a loaded recipe */
    ItemType out_type; /* not ITEM_NONE */
    char out_item_id[64];
    int out_count; /* >= 1 */
    int level_required;
    StatRequirements requirements;
    int tier; /* 1 by default */
} RecipeDef;

typedef enum RecipeCraftResult {
    RECIPE_CRAFT_OK = 0,
    RECIPE_CRAFT_BAD_RECIPE = 1,
    RECIPE_CRAFT_NOT_KNOWN = 2,
    RECIPE_CRAFT_LEVEL_TOO_LOW = 3,
    RECIPE_CRAFT_STATS_TOO_LOW = 4,
    RECIPE_CRAFT_MISSING_INPUTS = 5,
    RECIPE_CRAFT_INV_FULL = 6
} RecipeCraftResult;

/* Adds the recipes of one flat directory without clearing (known ids are
 * skipped with a duplicate line); returns the number added, 0 for NULL or a
 * directory that cannot be opened. */
int recipe_defs_load(const char *dir_path);
/* One file into the table (the walk's per-file step): 1 added, else 0
 * after the logged reason (another family's file is skipped silently). */
int load_recipe_json(const char *filepath);
/* Through the id index only: NULL for a NULL or unknown id, and before any
 * recipe was loaded. Valid until the next clear. */
const RecipeDef *recipe_def_get(const char *recipe_id);
int recipe_defs_count(void);
const RecipeDef *recipe_def_get_by_index(int index);
/* Drops the index and zeroes the table; count 0. */
void recipe_defs_clear(void);

/* "ok", "unknown recipe", "recipe not learned", "level too low", "stats too
 * low", "missing materials", "inventory full"; "error" otherwise. */
const char *recipe_craft_result_name(RecipeCraftResult r);

/* Crafts r once on inv when the character may: r known to cb (NULL cb: not
 * checked), level and base stats (NULL base: not checked) high enough, the
 * inputs held (summed per item id) and room for the output. On success the
 * inputs are gone and the output added; on any refusal inv is exactly as it
 * was. reason (may be NULL) receives the player-facing text of a refusal,
 * or "" on success. */
RecipeCraftResult recipe_try_craft(const RecipeDef *r, const Craftbook *cb, Inventory *inv, int level,
                                   const BaseStats *base, char *reason, size_t reason_sz);

#endif
