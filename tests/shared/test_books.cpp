/* The spell, skill and craft books: limits, duplicates and removal. */
#include <gtest/gtest.h>

#include <string>

#include "books.h"

namespace {

TEST(Books, RefuseDuplicatesAndTheOneTooMany) {
    Spellbook spells;
    Skillbook skills;
    Craftbook recipes;
    spellbook_init(&spells);
    skillbook_init(&skills);
    craftbook_init(&recipes);
    for (int i = 0; i < CRAFTBOOK_MAX; i++) {
        const std::string id = "id" + std::to_string(i);
        if (i < SPELLBOOK_MAX) {
            ASSERT_EQ(spellbook_add(&spells, id.c_str()), 1);
        }
        if (i < SKILLBOOK_MAX) {
            ASSERT_EQ(skillbook_add(&skills, id.c_str()), 1);
        }
        ASSERT_EQ(craftbook_add(&recipes, id.c_str()), 1);
    }
    EXPECT_EQ(spellbook_add(&spells, "one-more"), 0) << "21st spell";
    EXPECT_EQ(skillbook_add(&skills, "one-more"), 0) << "33rd skill";
    EXPECT_EQ(craftbook_add(&recipes, "one-more"), 0) << "129th recipe";
    EXPECT_EQ(spells.count, 20);
    EXPECT_EQ(skills.count, 32);
    EXPECT_EQ(recipes.count, 128);

    craftbook_init(&recipes);
    EXPECT_EQ(craftbook_add(&recipes, "bread"), 1);
    EXPECT_EQ(craftbook_add(&recipes, "bread"), 0) << "already held";
    EXPECT_EQ(craftbook_add(&recipes, ""), 0);
    EXPECT_EQ(craftbook_add(&recipes, nullptr), 0);
    EXPECT_EQ(craftbook_add(nullptr, "x"), 0);
    const std::string long_id(80, 'a');
    EXPECT_EQ(craftbook_add(&recipes, long_id.c_str()), 1);
    EXPECT_EQ(std::string(recipes.recipe_ids[1]).size(), 63u);
    EXPECT_EQ(craftbook_add(&recipes, long_id.c_str()), 0) << "the cut id is the same id";
    EXPECT_EQ(craftbook_has(&recipes, "bread"), 1);
    EXPECT_EQ(craftbook_index_of(&recipes, long_id.c_str()), 1);
    EXPECT_EQ(skillbook_index_of(&skills, "id31"), 31);
    EXPECT_EQ(skillbook_has(&skills, "id32"), 0);
}

TEST(Books, SpellbookRemoveMovesTheLastIntoTheGap) {
    Spellbook b;
    spellbook_init(&b);
    for (const char *id : {"fire", "ice", "heal"}) spellbook_add(&b, id);
    EXPECT_EQ(spellbook_remove(&b, "fire"), 1);
    EXPECT_EQ(b.count, 2);
    EXPECT_STREQ(b.spell_ids[0], "heal");
    EXPECT_STREQ(b.spell_ids[1], "ice");
    EXPECT_STREQ(b.spell_ids[2], "");
    EXPECT_EQ(spellbook_remove(&b, "fire"), 0);
    EXPECT_EQ(spellbook_index_of(&b, "ice"), 1);
    EXPECT_EQ(spellbook_remove(&b, "ice"), 1) << "the last one";
    EXPECT_EQ(b.count, 1);
}

} // namespace
