/* The recipe table and its loader. */
#include "recipe_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Loads crafting recipes from JSON files into one process-wide table keyed by recipe id. A
// directory load goes through def_load_dir, which takes load_recipe_json from RECIPE_FAMILY as its
// step for one file; that step gives def_load_typed the table, the file rules and fill_recipe. The
// bool from fill_recipe decides whether the parsed record is kept. Loads add to what the table
// already holds, so a fresh start needs recipe_defs_clear first.
static DefTable<RecipeDef, RECIPE_DEFS_MAX, RECIPE_DEFS_INDEX_SIZE, &RecipeDef::item_id> g_recipe_defs;

static const char *const PREFIX = "recipe_defs";

/* Fills r from root; false (logged) for a recipe that has no inputs or no
 * usable output, which is not stored. */
static bool fill_recipe(RecipeDef *r, const cJSON *root, const char *id) {
    // The id goes in first because the display name falls back to it and the warning at the end
    // prints it.
    json_copy_text(r->item_id, sizeof(r->item_id), id);
    json_copy_text(r->display_name, sizeof(r->display_name), json_get_string_def(root, "display_name", r->item_id));
    json_copy_text(r->category, sizeof(r->category), json_get_string_def(root, "category", "alchemy"));
    json_copy_text(r->station, sizeof(r->station), json_get_string_def(root, "station", ""));
    r->level_required = json_get_int(root, "level_required", 0);
    r->tier = json_get_int(root, "tier", 1);
    stat_requirements_parse(root, &r->requirements);
    const cJSON *inputs = cJSON_GetObjectItemCaseSensitive(root, "inputs");
    const cJSON *e;
    if (cJSON_IsArray(inputs)) cJSON_ArrayForEach(e, inputs) {
            // Stops at six stored inputs, which keeps the write below inside the array. r must
            // arrive zeroed, since input_count is only ever incremented here.
            if (r->input_count >= RECIPE_INPUTS_MAX) break;
            const char *item = json_get_string(e, "item_id");
            const cJSON *c = cJSON_GetObjectItemCaseSensitive(e, "count");
            // A missing count means 1, but a count that is present and not a number becomes 0, so
            // "count": "3" drops the entry at the next check. Dropped entries use up no slot.
            int count = c ? (cJSON_IsNumber(c) ? c->valueint : 0) : 1;
            if (!item || count < 1) continue;
            RecipeInput *in = &r->inputs[r->input_count++];
            json_copy_text(in->item_id, sizeof(in->item_id), item);
            in->count = count;
        }
    const cJSON *out = cJSON_GetObjectItemCaseSensitive(root, "output");
    r->out_type = item_type_from_string(json_get_string_def(out, "type", ""));
    json_copy_text(r->out_item_id, sizeof(r->out_item_id), json_get_string_def(out, "item_id", ""));
    r->out_count = json_get_int(out, "count", 1);
    // An output count of 0 or -2 is raised to 1, whereas an input with such a count is dropped.
    if (r->out_count < 1) r->out_count = 1;
    // Tested after the loop, so a recipe whose inputs were all dropped is refused like one that
    // lists none.
    if (r->input_count < 1 || r->out_type == ITEM_NONE || !r->out_item_id[0]) {
        n_log(LOG_WARNING, "%s: '%s' has no inputs or invalid output, skipping", PREFIX, r->item_id);
        return false;
    }
    return true;
}

static const DefFileRules RECIPE_RULES = {PREFIX, {"recipe"}, 0, 0};

int load_recipe_json(const char *filepath) {
    /* a stored recipe needs no line of its own: the walk's summary counts it */
    return def_load_typed(g_recipe_defs, RECIPE_RULES, filepath, fill_recipe, [](const RecipeDef *) {});
}

static const DefFamily RECIPE_FAMILY = {PREFIX,
                                        nullptr,
                                        DEF_WALK_FLAT,
                                        LOG_DEBUG,
                                        "recipe_defs_load: cannot open directory ",
                                        "",
                                        load_recipe_json,
                                        "recipe_defs_load: loaded %d recipe(s) from %s"};

int recipe_defs_load(const char *dir_path) {
    if (!dir_path) return 0;
    return def_load_dir(&RECIPE_FAMILY, dir_path);
}

DEF_TABLE_READERS(g_recipe_defs, RecipeDef, recipe_def_get, recipe_defs_count, recipe_def_get_by_index,
                  recipe_defs_clear)
