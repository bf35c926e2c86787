/* Quest definitions from files: the recursive walk with its limits and
 * loop guard, the keys and their defaults, and a loaded quest run through
 * the quest log. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "loc.h"
#include "log_capture.h"
#include "quest_def.h"
#include "quest_log.h"
#include "temp_workdir.h"

namespace {

// Builds a one-quest JSON text. The extra part is spliced in raw after the id, so it must be
// complete members without outer braces: quest("q", R"("xp": 1)") gives {"id": "q", "xp": 1}.
std::string quest(const std::string &id, const std::string &extra = "") {
    return R"({"id": ")" + id + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Quest definitions and locale texts are global, so both are dropped after each test; otherwise a
// title loaded by one test could show up in the next.
class QuestDefs : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override {
        quest_defs_clear();
        loc_shutdown();
    }
    // Loads a directory holding just this one file and returns the entry for q. The tests call it
    // repeatedly and count on each load replacing the previous q, so read a returned pointer
    // before calling again.
    const QuestDef *one(const std::string &extra) {
        std::filesystem::remove_all("one");
        TempWorkdir::write("one/q.json", quest("q", extra));
        quest_defs_load("one");
        return quest_def_get("q");
    }
};

TEST_F(QuestDefs, WalkEveryDepthButHiddenAndStopAtLoops) {
    TempWorkdir::write("quests/a/b/c/q.json", quest("deep"));
    TempWorkdir::write("quests/.hidden/q.json", quest("hidden"));
    TempWorkdir::write("quests/top.json", quest("top"));
    // The link's target is resolved from the directory it sits in, quests/a/b, so it points at
    // quests/a, which is still being walked at that moment.
    ASSERT_EQ(symlink("..", "quests/a/b/up"), 0);
    LogCapture log;
    EXPECT_EQ(quest_defs_load("quests"), 2);
    EXPECT_NE(quest_def_get("deep"), nullptr);
    EXPECT_EQ(quest_def_get("hidden"), nullptr);
    EXPECT_TRUE(log.has("quest_defs: quests/a/b/up leads back into a directory being walked, not entered"));
    EXPECT_TRUE(log.has("quest_defs: loaded 2 quest definitions from 'quests' (recursive)"));
    EXPECT_EQ(quest_defs_load("missing"), 0);
}

TEST_F(QuestDefs, DepthIsCapped) {
    std::string dir = "quests";
    // Goes 33 levels below quests, one past the limit. Cutting the last two characters, one "/d",
    // leaves 32 levels, the deepest directory that is still entered.
    for (int i = 0; i < 33; i++) dir += "/d";
    TempWorkdir::write(dir + "/q.json", quest("too_deep"));
    TempWorkdir::write(dir.substr(0, dir.size() - 2) + "/q.json", quest("deepest"));
    LogCapture log;
    EXPECT_EQ(quest_defs_load("quests"), 1);
    EXPECT_NE(quest_def_get("deepest"), nullptr);
    EXPECT_TRUE(log.contains("is more than 32 directories deep, not entered"));
}

TEST_F(QuestDefs, FullTableWarnsAndSkipsTheFile) {
    // The inclusive bound writes one file more than the table holds. The test does not depend on
    // the order of the walk, because whichever file comes last is the one refused.
    for (int i = 0; i <= QUEST_DEFS_MAX; i++) TempWorkdir::write("q/" + std::to_string(i) + ".json", quest("q" + std::to_string(i)));
    LogCapture log;
    EXPECT_EQ(quest_defs_load("q"), QUEST_DEFS_MAX);
    EXPECT_EQ(log.count("quest_defs: max definitions reached (256)"), 1u);
}

TEST_F(QuestDefs, KeysAndDefaults) {
    // With no turn-in NPC given, the giver takes that role, and with no title the quest id is
    // shown.
    const QuestDef *q = one(R"("giver_npc": "elder")");
    EXPECT_STREQ(q->turnin_npc, "elder");
    EXPECT_STREQ(q->display_name, "q");
    q = one(R"("required_quest": "a", "prerequisite": "b")");
    EXPECT_STREQ(q->prerequisite, "a");
    // The mere presence of required_quest decides: a value that is not a string gives an empty
    // prerequisite instead of falling back to the other key.
    q = one(R"("required_quest": 5, "prerequisite": "b")");
    EXPECT_STREQ(q->prerequisite, "");

    // Twelve stages are more than a quest holds. The surplus is dropped from the end, so the stage
    // at index 9 is still s9.
    std::string twelve = R"("stages": [)";
    for (int i = 0; i < 12; i++) twelve += std::string(i ? ", " : "") + R"({"id": "s)" + std::to_string(i) + "\"}";
    q = one(twelve + "]");
    EXPECT_EQ(q->stage_count, QUEST_STAGES_MAX);
    EXPECT_STREQ(q->stages[9].stage_id, "s9");

    // Array elements that are not objects are skipped without leaving a gap, so s and t become
    // stages 0 and 1. A count of 0 is raised to 1, and a radius that is 0 or absent becomes 3.
    q = one(R"("stages": [1, {"id": "s", "required_count": 0, "target_radius": 0}, {"id": "t"}],
               "rewards": {"xp": 10, "items": [{"item_id": "gem", "count": 0}, 3]})");
    ASSERT_EQ(q->stage_count, 2);
    EXPECT_EQ(q->stages[0].required_count, 1);
    EXPECT_EQ(q->stages[0].target_radius, 3);
    EXPECT_EQ(q->stages[1].target_radius, 3);
    EXPECT_EQ(q->xp_reward, 10);
    ASSERT_EQ(q->item_reward_count, 1);
    EXPECT_EQ(q->item_rewards[0].count, 1);
}

TEST_F(QuestDefs, StageDescriptionIsLocalisedByQuestAndStage) {
    TempWorkdir::write("assets/locale/en.json", R"({"quest.q.stage.s1": "Find the wolves", "quest.q.title": "Wolves"})");
    // The locale has to be loaded before the quest, since the translated text is stored in the
    // definition itself. Stage s2 has no locale entry and keeps the text from its file.
    ASSERT_EQ(loc_init("en"), 0);
    const QuestDef *q = one(R"("stages": [{"id": "s1", "description": "raw"}, {"id": "s2", "description": "kept"}])");
    EXPECT_STREQ(q->display_name, "Wolves");
    EXPECT_STREQ(q->stages[0].description, "Find the wolves");
    EXPECT_STREQ(q->stages[1].description, "kept");
}

TEST_F(QuestDefs, LoadedQuestRunsThroughTheLog) {
    TempWorkdir::write("quests/wolves.json", quest("wolves", R"("giver_npc": "elder", "stages": [
        {"id": "hunt", "type": "kill", "target_id": "wolf", "required_count": 2, "advances_to": "report"},
        {"id": "report", "type": "talk_to", "target_id": "elder", "advances_to": "COMPLETE"}])"));
    ASSERT_EQ(quest_defs_load("quests"), 1);
    PlayerQuestLog log;
    quest_log_init(&log);
    ASSERT_EQ(quest_accept(&log, "wolves"), 1);
    // Two kills meet the first stage's count. The second stage gives no count and is done after
    // one talk; its COMPLETE names no stage but ends the quest, which can then be turned in.
    quest_update_objective(&log, "wolves", 2);
    ASSERT_EQ(quest_advance_stage(&log, "wolves"), 1);
    EXPECT_STREQ(quest_get_active(&log, "wolves")->current_stage, "report");
    quest_update_objective(&log, "wolves", 1);
    ASSERT_EQ(quest_advance_stage(&log, "wolves"), 1);
    EXPECT_EQ(quest_get_active(&log, "wolves")->state, QUEST_COMPLETE);
    ASSERT_EQ(quest_turn_in(&log, "wolves"), 1);
    EXPECT_EQ(quest_is_completed(&log, "wolves"), 1);
}

} // namespace
