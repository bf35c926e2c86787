/* The definition tables ahead of their loaders: clothing and quests filled
 * through the append path, looked up by id and index, cleared in place. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clothes_def.h"
#include "combat_stats.h"
#include "quest_def.h"

namespace {

// Starts from an all-zero record so that fields not set here have a known value; snprintf cuts an
// id that is too long and still terminates it.
ClothesDef clothes(const char *id, int defense, int magic_defense) {
    ClothesDef d{};
    snprintf(d.item_id, sizeof(d.item_id), "%s", id);
    d.defense = defense;
    d.magic_defense = magic_defense;
    return d;
}

class DefTableTest : public ::testing::Test {
  protected:
    // The tables are shared by the process, so they are emptied before the case as well, in case
    // earlier code left records behind.
    void SetUp() override { clothes_defs_clear(); quest_defs_clear(); }
    void TearDown() override { clothes_defs_clear(); quest_defs_clear(); }
};

TEST_F(DefTableTest, AppendGetAndClear) {
    EXPECT_EQ(clothes_def_get("cap"), nullptr) << "empty table";
    const ClothesDef cap = clothes("cap", 2, 1), vest = clothes("vest", 5, 0);
    // The returned pointer is the record inside the table, not the local one: the lookup by id
    // below yields the same address.
    const ClothesDef *stored = clothes_defs_append(&cap);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(clothes_defs_append(&vest), nullptr);
    EXPECT_EQ(clothes_defs_count(), 2);
    EXPECT_EQ(clothes_def_get("cap"), stored);
    EXPECT_EQ(clothes_def_get("vest")->defense, 5);
    EXPECT_EQ(clothes_def_get("boots"), nullptr);
    EXPECT_EQ(clothes_def_get(nullptr), nullptr);
    // Indexes follow the order of appending, so vest is at 1, and 2 equals the count and is out of
    // range.
    EXPECT_EQ(clothes_def_get_by_index(1), clothes_def_get("vest"));
    EXPECT_EQ(clothes_def_get_by_index(-1), nullptr);
    EXPECT_EQ(clothes_def_get_by_index(2), nullptr);
    EXPECT_EQ(clothes_defs_append(nullptr), nullptr);

    clothes_defs_clear();
    EXPECT_EQ(clothes_defs_count(), 0);
    EXPECT_EQ(stored->item_id[0], '\0') << "an old pointer sees a zeroed record";
    EXPECT_EQ(clothes_def_get("cap"), nullptr);
    ASSERT_NE(clothes_defs_append(&vest), nullptr);
    // The first slot is used again, so a pointer kept across a clear can end up showing a
    // different record.
    EXPECT_EQ(clothes_def_get("vest"), stored) << "refilled from index 0";
}

TEST_F(DefTableTest, CapacityAndUnterminatedIds) {
    for (int i = 0; i < CLOTHES_DEFS_MAX; i++) {
        const ClothesDef d = clothes(("c" + std::to_string(i)).c_str(), i, 0);
        ASSERT_NE(clothes_defs_append(&d), nullptr) << i;
    }
    const ClothesDef extra = clothes("extra", 1, 1);
    EXPECT_EQ(clothes_defs_append(&extra), nullptr);
    EXPECT_EQ(clothes_defs_count(), CLOTHES_DEFS_MAX);
    // The last id checked is c255, so this relies on the table holding at least 256 records.
    EXPECT_EQ(clothes_def_get("c255")->defense, 255);

    clothes_defs_clear();
    ClothesDef full{};
    // Fills the whole field and leaves no terminator. The append has to end the id itself, or
    // strlen would read on into the fields behind it.
    memset(full.item_id, 'x', sizeof(full.item_id));
    ASSERT_NE(clothes_defs_append(&full), nullptr);
    EXPECT_EQ(strlen(clothes_def_get_by_index(0)->item_id), 63u) << "the stored id is a C string";
}

TEST_F(DefTableTest, DefenceSumsReadTheClothingTable) {
    const ClothesDef cap = clothes("cap", 2, 1), vest = clothes("vest", 5, 3);
    clothes_defs_append(&cap);
    clothes_defs_append(&vest);
    // Cap is worn twice and counts twice: 2 + 5 + 2 = 9 for armour and 1 + 3 + 1 = 5 for magic.
    // Empty, null and unknown slots add nothing.
    const char *equipped[COMBAT_EQUIP_SLOTS] = {"cap", "vest", "", nullptr, "unknown", "cap", nullptr};
    EXPECT_EQ(combat_calc_armor_defense(equipped), 9);
    EXPECT_EQ(combat_calc_magic_defense(equipped), 5);
    EXPECT_EQ(combat_calc_armor_defense(nullptr), 0);
}

TEST_F(DefTableTest, QuestsAndStageIndex) {
    QuestDef q{};
    snprintf(q.quest_id, sizeof(q.quest_id), "%s", "wolves");
    snprintf(q.stages[0].stage_id, sizeof(q.stages[0].stage_id), "%s", "s1");
    snprintf(q.stages[1].stage_id, sizeof(q.stages[1].stage_id), "%s", "s2");
    // Tells readers how many entries of the fixed stage array are in use; the stages are filled
    // from index 0 without gaps.
    q.stage_count = 2;
    ASSERT_NE(quest_defs_append(&q), nullptr);
    const QuestDef *got = quest_def_get("wolves");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(quest_defs_count(), 1);
    EXPECT_EQ(quest_def_get_by_index(0), got);
    // The result is a position in the stage array, so 0 is a valid answer and failure has to be
    // tested as -1.
    EXPECT_EQ(quest_def_stage_index(got, "s2"), 1);
    EXPECT_EQ(quest_def_stage_index(got, "x"), -1);
    EXPECT_EQ(quest_def_stage_index(got, nullptr), -1);
    EXPECT_EQ(quest_def_stage_index(nullptr, "s1"), -1);
}

} // namespace
