/* The quest log against quest definitions filled through the table's append
 * path: acceptance rules, stage completion by type, advancing, turning in
 * and abandoning, with the lines they log. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quest_def.h"
#include "quest_log.h"

namespace {

// One stage of a test quest. The next field holds the id of the following stage, or COMPLETE to
// end the quest.
struct StageSpec {
    const char *id;
    StageType type;
    int required;
    const char *next;
};

// Fills a zeroed definition and appends it directly, without the JSON loader, so the loader's
// defaults do not apply and unset fields stay 0. The caller must pass no more than
// QUEST_STAGES_MAX stages, because the index is not checked here.
void define(const char *id, std::vector<StageSpec> stages, int repeatable = 0, const char *prerequisite = "") {
    QuestDef q{};
    snprintf(q.quest_id, sizeof(q.quest_id), "%s", id);
    snprintf(q.prerequisite, sizeof(q.prerequisite), "%s", prerequisite);
    q.repeatable = repeatable;
    for (const StageSpec &s : stages) {
        QuestStage &st = q.stages[q.stage_count++];
        snprintf(st.stage_id, sizeof(st.stage_id), "%s", s.id);
        st.type = s.type;
        st.required_count = s.required;
        snprintf(st.advances_to, sizeof(st.advances_to), "%s", s.next);
    }
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // requires the helper to return void.
    ASSERT_NE(quest_defs_append(&q), nullptr);
}

// Each test starts with an empty log and the same four quests: wolves has two stages, errand is
// repeatable, sequel needs wolves turned in first, and empty has no stages. The definition table
// is global, so it is cleared on both sides of a test.
class QuestLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quest_defs_clear();
        quest_log_init(&log);
        define("wolves", {{"hunt", STAGE_KILL, 5, "report"}, {"report", STAGE_TALK_TO, 1, "COMPLETE"}});
        define("errand", {{"go", STAGE_TALK_TO, 1, "COMPLETE"}}, 1);
        define("sequel", {{"go", STAGE_REACH_LOCATION, 1, "COMPLETE"}}, 0, "wolves");
        define("empty", {});
    }
    void TearDown() override { quest_defs_clear(); }

    /* Takes a one-stage quest from accept to turn-in. */
    void run_through(const char *id) {
        // One unit of progress is enough only for a stage that requires 1, so this helper fits
        // errand but not wolves, whose first stage needs 5.
        ASSERT_EQ(quest_accept(&log, id), 1) << id;
        quest_update_objective(&log, id, 1);
        ASSERT_EQ(quest_advance_stage(&log, id), 1) << id;
        ASSERT_EQ(quest_turn_in(&log, id), 1) << id;
    }
    PlayerQuestLog log;
};

TEST_F(QuestLogTest, StagesAdvanceToComplete) {
    LogCapture lines;
    ASSERT_EQ(quest_accept(&log, "wolves"), 1);
    EXPECT_TRUE(lines.has("quest: accepted 'wolves', stage 'hunt'"));
    // The call returns the new total, not the amount added: 4 after the first update, then 4 + 1 =
    // 5, which meets the stage's count.
    EXPECT_EQ(quest_update_objective(&log, "wolves", 4), 4);
    EXPECT_EQ(quest_stage_complete(&log, "wolves"), 0) << "kill stage: 4 of 5";
    EXPECT_EQ(quest_advance_stage(&log, "wolves"), 0);
    EXPECT_EQ(quest_update_objective(&log, "wolves", 1), 5);
    EXPECT_EQ(quest_stage_complete(&log, "wolves"), 1);
    EXPECT_EQ(quest_advance_stage(&log, "wolves"), 1);
    EXPECT_TRUE(lines.has("quest: 'wolves' advanced to stage 'report'"));
    const PlayerQuestEntry *e = quest_get_active_const(&log, "wolves");
    EXPECT_STREQ(e->current_stage, "report");
    // Progress starts again at 0 on each new stage. Without that, the 5 kills would at once
    // satisfy the talk stage, which needs only 1.
    EXPECT_EQ(e->stage_progress, 0);
    EXPECT_EQ(quest_stage_complete(&log, "wolves"), 0);
    EXPECT_EQ(quest_update_objective(&log, "wolves", 1), 1);
    EXPECT_EQ(quest_stage_complete(&log, "wolves"), 1) << "talk-to: done at 1";
    EXPECT_EQ(quest_advance_stage(&log, "wolves"), 1);
    EXPECT_TRUE(lines.has("quest: 'wolves' all objectives complete, ready for turn-in"));
    EXPECT_EQ(quest_ready_for_turnin(&log, "wolves"), 1);
    EXPECT_EQ(quest_is_active(&log, "wolves"), 1) << "complete still counts as taken";
    // A complete entry takes no more progress: the call returns 0, and the stored value stays at
    // the 1 reached in the last stage, since finishing the quest does not reset it.
    EXPECT_EQ(quest_update_objective(&log, "wolves", 3), 0) << "no progress on a complete entry";
    EXPECT_EQ(quest_get_active(&log, "wolves")->stage_progress, 1);
    EXPECT_EQ(quest_advance_stage(&log, "wolves"), 0);
    EXPECT_EQ(quest_turn_in(&log, "wolves"), 1);
    EXPECT_TRUE(lines.has("quest: 'wolves' turned in"));
    EXPECT_EQ(quest_is_completed(&log, "wolves"), 1);
    EXPECT_EQ(quest_is_active(&log, "wolves"), 0);
    EXPECT_EQ(quest_turn_in(&log, "wolves"), 0);
}

TEST_F(QuestLogTest, AcceptRules) {
    struct Case {
        const char *name, *id;
        int can, accept;
    };
    // For a quest without stages quest_can_accept says yes while quest_accept still refuses, so a
    // caller has to check the result of quest_accept and not rely on the earlier question.
    for (const Case &c : {Case{"undefined", "nothing", 0, 0}, Case{"prerequisite not turned in", "sequel", 0, 0},
                          Case{"no stages: may accept, but accept refuses", "empty", 1, 0}}) {
        EXPECT_EQ(quest_can_accept(&log, c.id), c.can) << c.name;
        EXPECT_EQ(quest_accept(&log, c.id), c.accept) << c.name;
    }
    EXPECT_EQ(log.active_count, 0);

    ASSERT_EQ(quest_accept(&log, "wolves"), 1);
    EXPECT_EQ(quest_can_accept(&log, "wolves"), 0) << "already active";
    // Sets the state by hand to skip the two stages; quest_turn_in goes by the state alone. Index
    // 0 is wolves because it is the only active quest.
    log.active[0].state = QUEST_COMPLETE;
    ASSERT_EQ(quest_turn_in(&log, "wolves"), 1);
    EXPECT_EQ(quest_can_accept(&log, "wolves"), 0) << "not repeatable";
    EXPECT_EQ(quest_can_accept(&log, "sequel"), 1) << "prerequisite turned in";

    // The second run shows that a repeatable quest can be accepted after it was turned in. Its id
    // is recorded once, so with wolves the count is 2 and not 3.
    run_through("errand");
    run_through("errand");
    EXPECT_EQ(log.completed_count, 2) << "one copy of a repeated id: wolves, errand";
    EXPECT_EQ(quest_can_accept(nullptr, "errand"), 0);
    EXPECT_EQ(quest_can_accept(&log, nullptr), 0);
}

TEST_F(QuestLogTest, TwentyActiveAtMost) {
    // Defines q0 to q20, one more than the log can hold. The refusal of q20 below is therefore due
    // to the full log and not to a missing definition.
    for (int i = 0; i <= QUEST_LOG_ACTIVE_MAX; i++)
        define(("q" + std::to_string(i)).c_str(), {{"s", STAGE_KILL, 1, "COMPLETE"}});
    for (int i = 0; i < QUEST_LOG_ACTIVE_MAX; i++) {
        ASSERT_EQ(quest_accept(&log, ("q" + std::to_string(i)).c_str()), 1);
    }
    EXPECT_EQ(quest_can_accept(&log, "q20"), 0);
    EXPECT_EQ(quest_accept(&log, "q20"), 0);
}

TEST_F(QuestLogTest, TurnInAndAbandonKeepTheOrder) {
    define("third", {{"s", STAGE_KILL, 1, "COMPLETE"}});
    for (const char *id : {"wolves", "errand", "third"}) ASSERT_EQ(quest_accept(&log, id), 1) << id;
    // Turning in the first entry moves the later ones down by one place. An index or pointer into
    // the active list kept across a turn-in or an abandon may therefore refer to a different quest
    // afterwards.
    log.active[0].state = QUEST_COMPLETE;
    EXPECT_EQ(quest_turn_in(&log, "wolves"), 1);
    EXPECT_STREQ(log.active[0].quest_id, "errand");
    EXPECT_STREQ(log.active[1].quest_id, "third");
    EXPECT_STREQ(log.active[2].quest_id, "") << "the freed place is zeroed";

    LogCapture lines;
    // Abandoning closes the gap in the same way but does not record the quest as completed. A
    // second call finds no entry and returns 0.
    EXPECT_EQ(quest_abandon(&log, "errand"), 1);
    EXPECT_TRUE(lines.has("quest: 'errand' abandoned"));
    EXPECT_STREQ(log.active[0].quest_id, "third");
    EXPECT_EQ(log.active_count, 1);
    EXPECT_EQ(quest_is_completed(&log, "errand"), 0);
    EXPECT_EQ(quest_abandon(&log, "errand"), 0);
}

TEST_F(QuestLogTest, TheHundredAndFirstTurnInIsNotRecorded) {
    // Fills the completed list directly, so these ids need no definitions, and the count has to be
    // set by hand afterwards.
    for (int i = 0; i < QUEST_LOG_COMPLETED_MAX; i++)
        snprintf(log.completed[i], sizeof(log.completed[i]), "old%d", i);
    log.completed_count = QUEST_LOG_COMPLETED_MAX;
    ASSERT_EQ(quest_accept(&log, "errand"), 1);
    quest_update_objective(&log, "errand", 1);
    quest_advance_stage(&log, "errand");
    // With the completed list full, the turn-in still succeeds and frees the active place, but the
    // id is not stored. A return of 1 therefore does not guarantee that quest_is_completed will
    // say yes.
    EXPECT_EQ(quest_turn_in(&log, "errand"), 1);
    EXPECT_EQ(log.completed_count, QUEST_LOG_COMPLETED_MAX);
    EXPECT_EQ(quest_is_completed(&log, "errand"), 0);
    EXPECT_EQ(log.active_count, 0) << "still leaves the log";
}

TEST_F(QuestLogTest, StateNames) {
    EXPECT_STREQ(quest_state_name(QUEST_NOT_STARTED), "not_started");
    EXPECT_STREQ(quest_state_name(QUEST_ACTIVE), "active");
    EXPECT_STREQ(quest_state_name(QUEST_COMPLETE), "complete");
    EXPECT_STREQ(quest_state_name(QUEST_TURNED_IN), "turned_in");
    // A value outside the named states yields a fixed word, so the result can still be printed.
    EXPECT_STREQ(quest_state_name(static_cast<QuestState>(4)), "unknown");
}

/* Where a place stage counts as reached: the tile the figure stands on
 * within the stage's radius of the target's tile, measured tile to tile, a
 * radius below 1 read as 1. The same function decides for the stand-in's
 * stage and the client's compass, so the ring turns green where the stage
 * counts and nowhere else. */
TEST(QuestPlaceReached, TheTileStoodOnWithinTheRadius) {
    struct Case {
        const char *name;
        float wx, wy;
        int radius;
        int want;
    };
    // The target is tile (37, 47), and distance is straight-line between tiles. Position (40.2,
    // 47.5) is on tile (40, 47), 3 away, and counts. Position (40.5, 49.5) is on tile (40, 49),
    // where 9 + 4 = 13 exceeds 3 squared, so it does not, although neither axis is off by more
    // than 3.
    const Case cases[] = {
        {"the west road's spot, two tiles short", 36.5f, 45.5f, 3, 1},
        {"four tiles west: the old compass's green", 33.5f, 47.5f, 3, 0},
        {"on the target's tile", 37.9f, 47.1f, 3, 1},
        {"three tiles straight off", 40.2f, 47.5f, 3, 1},
        {"a diagonal past three", 40.5f, 49.5f, 3, 0},
        {"radius 0 reads as 1", 38.5f, 47.5f, 0, 1},
        {"two tiles with radius 0", 39.5f, 47.5f, 0, 0},
        {"a negative place floors down", -0.5f, 47.5f, 3, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(quest_place_reached(37, 47, c.radius, c.wx, c.wy), c.want) << c.name;
    EXPECT_EQ(quest_place_radius(0), 1);
    EXPECT_EQ(quest_place_radius(5), 5);
}

} // namespace
