/* The crafting check: every refusal before any change, and the one change
 * made on the inventory with a copy to fall back to. */
#include <cstdio>
#include <cstring>

#include "recipe_def.h"

// Decides whether a recipe can be crafted and, if so, swaps its inputs for its output in the
// inventory. recipe_try_craft tests knowledge, level, stats and materials in that order and
// returns at the first refusal, before touching the inventory. merged_inputs prepares the material
// list that both the check and the removal use. Once removal begins, a failure puts back the copy
// taken beforehand, so a refused craft leaves the inventory as it was.
static const char *const RESULT_NAMES[] = {"ok",           "unknown recipe",    "recipe not learned", "level too low",
                                           "stats too low", "missing materials", "inventory full"};

const char *recipe_craft_result_name(RecipeCraftResult r) {
    int i = static_cast<int>(r);
    // The enum value is the index, so RESULT_NAMES must follow the order of RecipeCraftResult.
    return (i >= 0 && i <= RECIPE_CRAFT_INV_FULL) ? RESULT_NAMES[i] : "error";
}

/* The recipe's inputs with equal ids merged, so "herb" 2 + "herb" 2 asks for
 * four herbs, not two twice. */
static int merged_inputs(const RecipeDef *r, RecipeInput *out) {
    int n = 0;
    int count = r->input_count < RECIPE_INPUTS_MAX ? r->input_count : RECIPE_INPUTS_MAX;
    for (int i = 0; i < count; i++) {
        const RecipeInput *in = &r->inputs[i];
        int j = 0;
        while (j < n && strncmp(out[j].item_id, in->item_id, sizeof(in->item_id)) != 0) j++;
        // An unseen id opens a new entry at count 0, and the sum below then fills it. Iron 1, herb
        // 2, herb 3 gives two entries: iron 1 and herb 5.
        if (j == n) {
            memcpy(out[n].item_id, in->item_id, sizeof(in->item_id));
            out[n].item_id[sizeof(in->item_id) - 1] = '\0';
            out[n++].count = 0;
        }
        // Summed in a wider type and held at the largest int, so large counts cannot wrap to a
        // negative demand.
        long long sum = static_cast<long long>(out[j].count) + in->count;
        out[j].count = sum > 0x7fffffff ? 0x7fffffff : static_cast<int>(sum);
    }
    return n;
}

RecipeCraftResult recipe_try_craft(const RecipeDef *r, const Craftbook *cb, Inventory *inv, int level,
                                   const BaseStats *base, char *reason, size_t reason_sz) {
    bool say = reason && reason_sz > 0;
    // Emptied first, so the outcomes that write no text, such as an unknown recipe or success,
    // leave an empty string instead of old content.
    if (say) reason[0] = '\0';
    if (!r || !inv) return RECIPE_CRAFT_BAD_RECIPE;
    // A null craftbook skips this check, as a null base skips the stats below.
    if (cb && !craftbook_has(cb, r->item_id)) return RECIPE_CRAFT_NOT_KNOWN;
    if (level < r->level_required) {
        if (say) snprintf(reason, reason_sz, "Requires level %d", r->level_required);
        return RECIPE_CRAFT_LEVEL_TOO_LOW;
    }
    if (base) {
        static const char *const NAMES[6] = {"STR", "DEX", "CON", "INT", "WIS", "CHA"};
        // Must keep the order of NAMES and of the index stat_requirements_missed returns, since
        // that index picks from both.
        const int need[6] = {r->requirements.str,   r->requirements.dex, r->requirements.con,
                             r->requirements.intel, r->requirements.wis, r->requirements.cha};
        int i = stat_requirements_missed(&r->requirements, base);
        if (i >= 0) {
            if (say) snprintf(reason, reason_sz, "Requires %s %d", NAMES[i], need[i]);
            return RECIPE_CRAFT_STATS_TOO_LOW;
        }
    }
    RecipeInput need[RECIPE_INPUTS_MAX];
    int n = merged_inputs(r, need);
    // Only counts, so a shortage of the last input is found before the first is taken.
    for (int i = 0; i < n; i++)
        if (inventory_count_item(inv, need[i].item_id) < need[i].count) {
            if (say) snprintf(reason, reason_sz, "Missing materials");
            return RECIPE_CRAFT_MISSING_INPUTS;
        }
    const Inventory before = *inv;
    for (int i = 0; i < n; i++)
        if (!inventory_remove_item_id(inv, need[i].item_id, need[i].count)) {
            *inv = before;
            if (say) snprintf(reason, reason_sz, "Missing materials");
            return RECIPE_CRAFT_MISSING_INPUTS;
        }
    // The inputs leave before the output is added, so places they free can serve for the result.
    if (inventory_add_item(inv, r->out_type, r->out_item_id, r->out_count) < 0) {
        *inv = before;
        if (say) snprintf(reason, reason_sz, "Inventory full");
        return RECIPE_CRAFT_INV_FULL;
    }
    return RECIPE_CRAFT_OK;
}
