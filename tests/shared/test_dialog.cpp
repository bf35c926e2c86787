/* Dialog trees: the condition language as one table, the response filter,
 * and the loader's caps, start node, goto fallback, limit and memory. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog_def.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

// The tests here run dialog conditions, filter a node's responses by them, and load dialog
// definitions from JSON files written to a temporary directory. The condition tests need no files:
// they build the player state by hand and compare both the result and the log. The loader tests
// share a fixture that clears the loaded definitions after each test. This format string rebuilds
// the exact log line that the condition table looks for.
const char *const UNKNOWN = "dialog_check_condition: unknown condition type '%s'";

TEST(DialogCondition, Table) {
    PlayerQuestLog log;
    quest_log_init(&log);
    // The log is filled directly, so active_count and completed_count must match the entries
    // written: q1 and q2 are active entries, q0 is a completed one.
    strcpy(log.active[0].quest_id, "q1");
    log.active[0].state = QUEST_ACTIVE;
    strcpy(log.active[0].current_stage, "s2");
    log.active[0].stage_progress = 3;
    strcpy(log.active[1].quest_id, "q2");
    log.active[1].state = QUEST_COMPLETE;
    log.active_count = 2;
    strcpy(log.completed[0], "q0");
    log.completed_count = 1;
    Inventory inv;
    inventory_init(&inv);
    // Two keys put the limit between has_item:key:2, which holds, and has_item:key:3, which does
    // not.
    inventory_add_item(&inv, ITEM_SCROLL, "key", 2);
    const DialogPlayerState ps{&log, &inv, 5};
    // The level is still 5 here, but quest and item terms have nothing to look in and must come
    // out false.
    const DialogPlayerState no_log{nullptr, nullptr, 5};

    struct Case {
        const char *cond;
        const DialogPlayerState *ps;
        int want;
        const char *unknown; /* the type named in the DEBUG line, or NULL for no line */
    };
    // An empty or NULL condition holds even without a player state, while a real term without one
    // is false. The "!" flips the finished result, so "!foo" is 1 because "foo" is 0. A term is
    // reported as unknown only when it has an argument: "foo" is silent, "foo:bar" is not. A
    // quest_stage without its stage is reported the same way. quest_active also holds for q2,
    // whose state is QUEST_COMPLETE.
    const Case cases[] = {
        {"", nullptr, 1, nullptr},
        {nullptr, nullptr, 1, nullptr},
        {"level_ge:1", nullptr, 0, nullptr},
        {"level_ge:5", &ps, 1, nullptr},
        {"!level_ge:5", &ps, 0, nullptr},
        {"level_ge:6", &ps, 0, nullptr},
        {"quest_active:q1&has_item:key", &ps, 1, nullptr},
        {"quest_active:q9&has_item:key", &ps, 0, nullptr},
        {"quest_active:q1&has_item:nothing", &ps, 0, nullptr},
        /* the first false term ends it: the unknown term after it is never read */
        {"quest_active:q9&foo:bar", &ps, 0, nullptr},
        {"has_item:key:3", &ps, 0, nullptr},
        {"has_item:key:2", &ps, 1, nullptr},
        {"has_item:key", &ps, 1, nullptr},
        {"has_item:key", &no_log, 0, nullptr},
        {"quest_stage:q1", &ps, 0, "quest_stage"},
        {"!quest_stage:q1", &ps, 1, "quest_stage"},
        {"quest_stage:q1:s2", &ps, 1, nullptr},
        {"quest_objective_ge:q1:3", &ps, 1, nullptr},
        {"quest_objective_ge:q1:4", &ps, 0, nullptr},
        {"has_quest:q1:done", &ps, 0, nullptr},
        {"has_quest:q2:complete", &ps, 1, nullptr},
        {"has_quest:q0:turned_in", &ps, 1, nullptr},
        {"foo", &ps, 0, nullptr},
        {"!foo", &ps, 1, nullptr},
        {"foo:bar", &ps, 0, "foo"},
        {"quest_complete:q1", &ps, 0, nullptr},
        {"quest_complete:q2", &ps, 1, nullptr},
        {"quest_active:q1", &ps, 1, nullptr},
        {"quest_active:q2", &ps, 1, nullptr},
        {"quest_turned_in:q0", &ps, 1, nullptr},
        {"quest_active:q1", &no_log, 0, nullptr},
    };
    for (const Case &c : cases) {
        // A capture per case keeps one case's log lines from satisfying the next.
        LogCapture cap;
        EXPECT_EQ(dialog_check_condition(c.cond, c.ps), c.want) << (c.cond ? c.cond : "NULL");
        if (c.unknown) {
            char line[128];
            snprintf(line, sizeof(line), UNKNOWN, c.unknown);
            EXPECT_TRUE(cap.has(line)) << c.cond;
        } else {
            EXPECT_FALSE(cap.contains("unknown condition type")) << (c.cond ? c.cond : "NULL");
        }
    }
}

// Responses 1 and 3 have empty conditions and pass, "!foo" passes, and level_ge:9 fails at level
// 1, which leaves indices 1, 2 and 3. With room for two the result is 2, the number written and
// not the number that match.
TEST(DialogCondition, FilterKeepsOrderAndStopsAtMaxOut) {
    DialogResponse r[4]{};
    strcpy(r[0].condition, "level_ge:9");
    strcpy(r[2].condition, "!foo");
    DialogNode node{};
    node.responses = r;
    node.response_count = 4;
    const DialogPlayerState ps{nullptr, nullptr, 1};
    int out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(dialog_filter_responses(&node, &ps, out, 4), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(dialog_filter_responses(&node, &ps, out, 2), 2);
    EXPECT_EQ(dialog_filter_responses(&node, &ps, nullptr, 2), 0);
    EXPECT_EQ(dialog_filter_responses(&node, &ps, out, 0), 0);
    EXPECT_EQ(dialog_filter_responses(nullptr, &ps, out, 2), 0);
}

// Response texts run r0, r1 and so on, so a test can tell which ones survived a cap.
std::string node_json(const std::string &id, int responses) {
    std::string s = R"({"id": ")" + id + R"(", "text": "hello", "responses": [)";
    for (int i = 0; i < responses; i++) s += std::string(i ? ", " : "") + R"({"text": "r)" + std::to_string(i) + "\"}";
    return s + "]}";
}

class DialogDefs : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override { dialog_defs_clear(); }
};

TEST_F(DialogDefs, CapsStartNodeAndGoto) {
    std::string nodes;
    // Only n0 gets 20 responses; the 33 nodes go one past the node cap, so n31 is the last kept.
    for (int i = 0; i < 33; i++) nodes += std::string(i ? ", " : "") + node_json("n" + std::to_string(i), i == 0 ? 20 : 0);
    TempWorkdir::write("d/big.json", R"({"id": "big", "npc": "elder", "nodes": [)" + nodes + "]}");
    TempWorkdir::write("d/sub/start.json", R"({"id": "named", "start_node": "nowhere", "nodes": [{"id": "a"}]})");
    // A goto_node that is not a string falls back to goto, giving "b". When both are strings
    // goto_node wins, and "c" is kept although no such node exists.
    TempWorkdir::write("d/go.json", R"({"id": "go", "nodes": [{"id": "a", "responses": [
        {"goto_node": 5, "goto": "b"}, {"goto_node": "c", "goto": "b"}]}, {"id": "b"}]})");
    LogCapture log;
    EXPECT_EQ(dialog_defs_load("d"), 3);
    EXPECT_TRUE(log.has("dialog_defs: loaded 3 dialog definitions from 'd' (recursive)"));
    EXPECT_EQ(log.count("dialog big node 'n0' has 20 responses but cap is 16 \u2014 extras dropped (raise "
                        "MAX_RESPONSES_PER_NODE)"),
              1u);
    const DialogDef *big = dialog_def_get("big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->node_count, MAX_NODES_PER_DIALOG);
    EXPECT_EQ(big->nodes[0].response_count, MAX_RESPONSES_PER_NODE);
    EXPECT_STREQ(big->nodes[0].responses[15].text, "r15");
    // The file names no start node, so the first node's id is filled in.
    EXPECT_STREQ(big->start_node, "n0");
    EXPECT_EQ(dialog_get_start_node(big), &big->nodes[0]);
    EXPECT_EQ(dialog_get_node(big, "n31"), &big->nodes[31]);
    EXPECT_EQ(dialog_get_node(big, "n32"), nullptr);
    // A start node that names no existing node gives NULL, with no fallback to the first node.
    EXPECT_EQ(dialog_get_start_node(dialog_def_get("named")), nullptr);
    const DialogDef *go = dialog_def_get("go");
    ASSERT_NE(go, nullptr);
    EXPECT_STREQ(go->nodes[0].responses[0].goto_node, "b");
    EXPECT_STREQ(go->nodes[0].responses[1].goto_node, "c");
    EXPECT_EQ(dialog_def_get(nullptr), nullptr);
    EXPECT_EQ(dialog_def_get_by_index(3), nullptr);
}

TEST_F(DialogDefs, LimitAndReloadLeakNothing) {
    const std::string two_nodes = R"(, "nodes": [{"id": "a", "responses": [{"text": "t", "goto_node": "b"}]}, {"id": "b"}]})";
    // The "<=" writes one file more than the limit, spread over seven subdirectories, so the cap
    // has to hold across the whole walk.
    for (int i = 0; i <= DIALOG_DEFS_MAX; i++)
        TempWorkdir::write("d/" + std::to_string(i % 7) + "/" + std::to_string(i) + ".json",
                           R"({"id": "d)" + std::to_string(i) + "\"" + two_nodes);
    LogCapture log;
    EXPECT_EQ(dialog_defs_load("d"), DIALOG_DEFS_MAX);
    EXPECT_EQ(log.count("dialog_defs: max definitions reached (1200)"), 1u);
    /* a reload and a clear free what the last load held (LeakSanitizer) */
    EXPECT_EQ(dialog_defs_load("d"), DIALOG_DEFS_MAX);
    dialog_defs_clear();
    EXPECT_EQ(dialog_defs_count(), 0);
    EXPECT_EQ(dialog_defs_load("missing"), 0);
}

} // namespace
