// The compass's side of the stand-in on a quest log: which active stages
// become targets (only those naming a map, coloured by their place in the
// log), and how a step within a reach stage's radius advances it, to the
// next stage or to the quest's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game_bot.h"
#include "quest_def.h"
#include "quest_targets.h"

namespace {

class QuestTargets : public ::testing::Test {
  protected:
    void SetUp() override {
        quest_defs_clear();
        add("walk", {{"there", STAGE_REACH_LOCATION, "m", 40, 50, 3, "back"},
                     {"back", STAGE_REACH_LOCATION, "m", 10, 10, 1, "COMPLETE"}});
        add("hunt", {{"kill", STAGE_KILL, "", 0, 0, 0, "COMPLETE"}});
        add("far", {{"go", STAGE_REACH_LOCATION, "other", 5, 5, 2, "COMPLETE"}});
        quest_log_init(&log);
        for (const char *q : {"hunt", "walk", "far"}) ASSERT_TRUE(quest_accept(&log, q)) << q;
    }
    void TearDown() override { quest_defs_clear(); }
    struct Stage {
        const char *id;
        StageType type;
        const char *map;
        int x, y, radius;
        const char *next;
    };
    static void add(const char *id, std::initializer_list<Stage> stages) {
        QuestDef d{};
        std::snprintf(d.quest_id, sizeof d.quest_id, "%s", id);
        for (const Stage &s : stages) {
            QuestStage &q = d.stages[d.stage_count++];
            std::snprintf(q.stage_id, sizeof q.stage_id, "%s", s.id);
            q.type = s.type;
            q.required_count = 1;
            std::snprintf(q.target_map, sizeof q.target_map, "%s", s.map);
            q.target_x = s.x;
            q.target_y = s.y;
            q.target_radius = s.radius;
            std::snprintf(q.advances_to, sizeof q.advances_to, "%s", s.next);
        }
        ASSERT_NE(quest_defs_append(&d), nullptr);
    }
    static BotMsg decoded(NETW_MSG *m) {
        N_STR *wire = make_str_from_msg(m);
        BotMsg b = bot_decode(wire->data, wire->written);
        free_nstr(&wire);
        delete_msg(&m);
        return b;
    }
    PlayerQuestLog log;
};

TEST_F(QuestTargets, OnlyStagesWithAPlaceBecomeTargets) {
    const BotMsg m = decoded(quest_targets_msg(&log));
    EXPECT_EQ(m.type, MSG_QUEST_TARGET_SYNC);
    /* the hunt (first) has no place; the walk is second, the far one third */
    EXPECT_EQ(m.ints, (std::vector<int>{2, 40, 50, 3, 1, 5, 5, 2, 2}));
    EXPECT_EQ(m.strs, (std::vector<std::string>{"walk", "there", "m", "far", "go", "other"}));
}

TEST_F(QuestTargets, AStepWithinTheRadiusAdvancesTheStage) {
    EXPECT_TRUE(quest_targets_reach(&log, "m", 44, 50).empty()) << "four tiles off, radius 3";
    EXPECT_TRUE(quest_targets_reach(&log, "other", 40, 50).empty()) << "another map";
    auto r = quest_targets_reach(&log, "m", 42, 52);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].quest_id, "walk");
    EXPECT_FALSE(r[0].complete);
    EXPECT_STREQ(quest_get_active(&log, "walk")->current_stage, "back");
    const BotMsg m = decoded(quest_targets_msg(&log));
    EXPECT_EQ(m.strs[1], "back") << "the next stage's target replaces it";
    r = quest_targets_reach(&log, "m", 11, 10);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].complete) << "the last stage ends the quest";
    EXPECT_EQ(decoded(quest_targets_msg(&log)).ints[0], 1) << "a complete quest has no target";
}

} // namespace
