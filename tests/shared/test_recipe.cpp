/* Recipes: the loader's validity check and repeat loads, and the crafting
 * check as one table of characters, inventories and outcomes. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "recipe_def.h"
#include "temp_workdir.h"

namespace {

// Builds one recipe file. The id is put in quotes, while inputs and output are spliced in as raw
// JSON and must be a complete array and object.
std::string recipe(const std::string &id, const std::string &inputs, const std::string &output) {
    return R"({"type": "recipe", "id": ")" + id + R"(", "inputs": )" + inputs + R"(, "output": )" + output + "}";
}

// The recipe table is global and loading only adds to it, so it has to be cleared after each test.
class Recipes : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override { recipe_defs_clear(); }
};

TEST_F(Recipes, LoaderKeepsOnlyValidRecipesAndNeverClears) {
    EXPECT_EQ(recipe_def_get("salve"), nullptr);
    const std::string ok_out = R"({"type": "potion", "item_id": "salve"})";
    // The input with count 0 is dropped and the recipe kept, which is why input_count is 1 below.
    TempWorkdir::write("r/salve.json", recipe("salve", R"([{"item_id": "herb", "count": 2}, {"item_id": "x", "count": 0}])", ok_out));
    TempWorkdir::write("r/notype.json", recipe("notype", R"([{"item_id": "herb"}])", R"({"item_id": "salve"})"));
    TempWorkdir::write("r/empty.json", recipe("empty", "[]", ok_out));
    // Here the only input has count 0. Dropping it leaves none, so the recipe is refused with the
    // same message as an empty list.
    TempWorkdir::write("r/zero.json", recipe("zero", R"([{"item_id": "herb", "count": 0}])", ok_out));
    TempWorkdir::write("r/weapon.json", R"({"type": "weapon", "id": "sword"})");
    LogCapture log;
    EXPECT_EQ(recipe_defs_load("r"), 1);
    for (const char *bad : {"notype", "empty", "zero"})
        EXPECT_TRUE(log.has(std::string("recipe_defs: '") + bad + "' has no inputs or invalid output, skipping")) << bad;
    EXPECT_TRUE(log.has("recipe_defs_load: loaded 1 recipe(s) from r"));
    const RecipeDef *r = recipe_def_get("salve");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->input_count, 1);
    // The file gives neither category nor tier, so these are the defaults.
    EXPECT_STREQ(r->category, "alchemy");
    EXPECT_EQ(r->tier, 1);
    log.clear();
    // The return value is the number of recipes added by this call, not the table size: the second
    // load adds 0 and the table still holds 1.
    EXPECT_EQ(recipe_defs_load("r"), 0);
    EXPECT_EQ(recipe_defs_count(), 1);
    EXPECT_TRUE(log.has("recipe_defs: duplicate id 'salve', skipping"));
}

struct Inv {
    const char *id;
    int count;
};

// Every case builds its own recipe, craftbook and inventory, then crafts twice from the same
// starting inventory, once with a reason buffer and once without.
TEST(RecipeCraft, Outcomes) {
    struct Case {
        const char *name;
        std::vector<RecipeInput> inputs;
        int level_required;
        StatRequirements req;
        bool in_book;      /* the craftbook holds the recipe */
        bool pass_book;    /* else cb is NULL */
        bool pass_base;    /* else base is NULL */
        int level;
        std::vector<Inv> held;
        bool fill_rest; /* every other usable slot holds a non-stackable item */
        RecipeCraftResult want;
        const char *reason;
    };
    // The first stat is 12 and the fourth, INT, is 8. Against requirements of 10 and 12 the first
    // passes and INT fails, so the expected reason names INT.
    const BaseStats base{12, 0, 0, 8, 0, 0};
    // In the repeated-input cases the two rows of 2 herbs must be added up to 4. Holding 3 would
    // satisfy each row taken alone, yet it must be refused.
    const Case cases[] = {
        {"level", {{"herb", 1}}, 5, {}, true, true, true, 4, {{"herb", 1}}, false, RECIPE_CRAFT_LEVEL_TOO_LOW,
         "Requires level 5"},
        {"stats", {{"herb", 1}}, 0, {10, 0, 0, 12, 0, 0}, true, true, true, 1, {{"herb", 1}}, false,
         RECIPE_CRAFT_STATS_TOO_LOW, "Requires INT 12"},
        {"stats unchecked", {{"herb", 1}}, 0, {10, 0, 0, 12, 0, 0}, true, true, false, 1, {{"herb", 1}}, false,
         RECIPE_CRAFT_OK, ""},
        {"not known", {{"herb", 1}}, 0, {}, false, true, true, 1, {{"herb", 1}}, false, RECIPE_CRAFT_NOT_KNOWN, ""},
        {"book unchecked", {{"herb", 1}}, 0, {}, false, false, true, 1, {{"herb", 1}}, false, RECIPE_CRAFT_OK, ""},
        {"inventory full", {{"herb", 1}}, 0, {}, true, true, true, 1, {{"herb", 2}}, true, RECIPE_CRAFT_INV_FULL,
         "Inventory full"},
        {"repeated input short", {{"herb", 2}, {"herb", 2}}, 0, {}, true, true, true, 1, {{"herb", 3}}, false,
         RECIPE_CRAFT_MISSING_INPUTS, "Missing materials"},
        {"repeated input held", {{"herb", 2}, {"herb", 2}}, 0, {}, true, true, true, 1, {{"herb", 4}}, false,
         RECIPE_CRAFT_OK, ""},
    };
    for (const Case &c : cases) {
        RecipeDef r{};
        strcpy(r.item_id, "salve_recipe");
        for (const RecipeInput &in : c.inputs) r.inputs[r.input_count++] = in;
        r.out_type = ITEM_POTION;
        strcpy(r.out_item_id, "salve");
        r.out_count = 1;
        r.level_required = c.level_required;
        r.requirements = c.req;
        Craftbook cb;
        craftbook_init(&cb);
        // The craftbook knows a recipe by the recipe's own item id, salve_recipe, not by the id of
        // what it makes.
        if (c.in_book) craftbook_add(&cb, r.item_id);
        Inventory inv;
        inventory_init(&inv);
        for (const Inv &h : c.held) inventory_add_item(&inv, ITEM_POTION, h.id, h.count);
        // Adds swords until the inventory refuses one. The full case holds 2 herbs and uses 1, so
        // the herb slot stays occupied and no place opens for the salve.
        if (c.fill_rest)
            while (inventory_add_item(&inv, ITEM_WEAPON, "sword", 1) >= 0) {
            }
        // Copied after all filling and before the first craft, because a successful craft changes
        // inv. It serves as the reference for both outcomes and as the start of the second craft.
        const Inventory before = inv;
        // The starting text shows that the buffer is written in every case: outcomes without a
        // message must leave an empty string, not the old contents.
        char reason[64] = "untouched";
        RecipeCraftResult got =
            recipe_try_craft(&r, c.pass_book ? &cb : nullptr, &inv, c.level, c.pass_base ? &base : nullptr, reason,
                             sizeof(reason));
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
        if (got != RECIPE_CRAFT_OK) {
            // Comparing the whole inventory catches a partial removal, such as taking the first 2
            // of 3 herbs before finding the second row short.
            EXPECT_EQ(memcmp(&inv, &before, sizeof(inv)), 0) << c.name << ": a refusal changed the inventory";
        } else {
            // The herbs must drop by the sum over all input rows: with two rows of 2 and 4 held, 4
            // - 4 = 0 remain. This works because herb is the only input used in the cases.
            EXPECT_EQ(inventory_count_item(&inv, "herb"), inventory_count_item(&before, "herb") - [&] {
                int n = 0;
                for (const RecipeInput &in : c.inputs) n += in.count;
                return n;
            }()) << c.name;
            EXPECT_EQ(inventory_count_item(&inv, "salve"), 1) << c.name;
        }
        /* without a reason buffer the result is the same */
        Inventory again = before;
        EXPECT_EQ(recipe_try_craft(&r, c.pass_book ? &cb : nullptr, &again, c.level, c.pass_base ? &base : nullptr,
                                   nullptr, 0),
                  c.want)
            << c.name;
    }
    // The missing recipe is reported even though the other pointers are null too.
    EXPECT_EQ(recipe_try_craft(nullptr, nullptr, nullptr, 1, nullptr, nullptr, 0), RECIPE_CRAFT_BAD_RECIPE);
    EXPECT_STREQ(recipe_craft_result_name(RECIPE_CRAFT_INV_FULL), "inventory full");
    EXPECT_STREQ(recipe_craft_result_name(static_cast<RecipeCraftResult>(99)), "error");
}

} // namespace
