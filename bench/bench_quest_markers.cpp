/* One frame of quest markers as the entity drawing asks for them:
 * quest_ui_get_npc_quest_status for 512 NPCs over 256 quest definitions
 * and a full log (20 active, 100 completed), against the same answers
 * from a std::unordered_map<std::string, int> built once per log change
 * (its build timed apart). Prints microseconds per frame and the ratio;
 * both give the same marker for every NPC first. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "quest_def.h"
#include "ui/quest_ui.h"

namespace {

// The last quest, 255, uses NPCs 510 and 511, so 256 quests cover all 512 NPCs, two each and none
// shared.
constexpr int NPCS = 512, QUESTS = 256, ACTIVE = 20, COMPLETED = 100;

QuestUI g_ui;
std::vector<std::string> g_npcs;

std::string npc(int i) { return "npc_" + std::to_string(i); }

/* Quest i: given by NPC 2i, a talk-to stage at NPC 2i + 1, then a report
 * back; every fourth needs the one before it, every eighth level 30. */
void make_world() {
    quest_defs_clear();
    for (int i = 0; i < QUESTS; i++) {
        // Zeroing matters: fields not set below must read as empty or 0, since build_map takes an
        // empty turnin_npc or prerequisite as none and a zero repeatable as once only.
        QuestDef d{};
        std::snprintf(d.quest_id, sizeof(d.quest_id), "quest_%d", i);
        std::snprintf(d.giver_npc, sizeof(d.giver_npc), "%s", npc(2 * i).c_str());
        // Quest 3 is given by npc_6 and turned in at npc_7; quest 4 has no turn-in NPC and falls
        // back to its giver.
        if (i % 3 == 0) std::snprintf(d.turnin_npc, sizeof(d.turnin_npc), "%s", npc(2 * i + 1).c_str());
        d.stage_count = 2;
        std::snprintf(d.stages[0].stage_id, 64, "talk");
        d.stages[0].type = STAGE_TALK_TO;
        std::snprintf(d.stages[0].target_id, 64, "%s", npc(2 * i + 1).c_str());
        std::snprintf(d.stages[0].advances_to, 64, "report");
        std::snprintf(d.stages[1].stage_id, 64, "report");
        d.stages[1].type = STAGE_REPORT;
        std::snprintf(d.stages[1].target_id, 64, "%s", npc(2 * i).c_str());
        std::snprintf(d.stages[1].advances_to, 64, QUEST_STAGE_COMPLETE);
        // i is at least 3 here, so i - 1 never goes negative: quest_3 needs quest_2, quest_7 needs
        // quest_6.
        if (i % 4 == 3) std::snprintf(d.prerequisite, sizeof(d.prerequisite), "quest_%d", i - 1);
        d.level_min = i % 8 == 7 ? 30 : 1;
        quest_defs_append(&d);
    }
    quest_ui_init(&g_ui, nullptr, nullptr, 1920, 1080);
    // Level 12 lies between the two minimums used above, 1 and 30, so the level rule can go either
    // way.
    quest_ui_set_player_level(&g_ui, 12);
    PlayerQuestLog &log = g_ui.quest_log;
    /* the last 20 quests under way, the first 100 done */
    for (int k = 0; k < ACTIVE; k++) {
        PlayerQuestEntry &e = log.active[log.active_count++];
        // Counts down from quest_255 to quest_236, clear of the completed quest_0 to quest_99. k =
        // 0 is ready to turn in, k = 1 is active at "talk", k = 2 active at "report".
        std::snprintf(e.quest_id, sizeof(e.quest_id), "quest_%d", QUESTS - 1 - k);
        e.state = k % 3 == 0 ? QUEST_COMPLETE : QUEST_ACTIVE;
        std::snprintf(e.current_stage, sizeof(e.current_stage), "%s", k % 2 ? "talk" : "report");
    }
    for (int k = 0; k < COMPLETED; k++) std::snprintf(log.completed[log.completed_count++], 64, "quest_%d", k);
    // The names are built once up front so that the timed frames do not pay for making strings.
    for (int i = 0; i < NPCS; i++) g_npcs.push_back(npc(i));
}

/* The alternative: every NPC's marker worked out once, looked up after. */
std::unordered_map<std::string, int> build_map(const QuestUI &ui) {
    std::unordered_map<std::string, int> m;
    const PlayerQuestLog &log = ui.quest_log;
    for (int i = 0; i < log.active_count; i++) {
        const PlayerQuestEntry &e = log.active[i];
        const QuestDef *d = quest_def_get(e.quest_id);
        if (!d) continue;
        if (e.state == QUEST_COMPLETE) {
            m[d->turnin_npc[0] ? d->turnin_npc : d->giver_npc] = 2;
        } else if (e.state == QUEST_ACTIVE) {
            // The index can be negative for a stage the quest does not have, so it is tested
            // before stages[k] is read. quest_254 at "talk" marks npc_509, quest_253 at "report"
            // marks npc_506.
            const int k = quest_def_stage_index(d, e.current_stage);
            if (k >= 0 && (d->stages[k].type == STAGE_TALK_TO || d->stages[k].type == STAGE_REPORT))
                m[d->stages[k].target_id] = 2;
        }
    }
    // Offers come after the active quests so that the count test below keeps a 2 from being
    // overwritten by a 1.
    for (int i = 0; i < quest_defs_count(); i++) {
        const QuestDef *d = quest_def_get_by_index(i);
        if (m.count(d->giver_npc) || quest_is_active(&log, d->quest_id)) continue;
        if (quest_is_completed(&log, d->quest_id) && !d->repeatable) continue;
        // Of the quests neither active nor completed, 100 to 235, every fourth drops out here:
        // quest_103 needs quest_102, which is not done. That leaves 102 offers.
        if (d->prerequisite[0] && !quest_is_completed(&log, d->prerequisite)) continue;
        // A level of 0 or less on either side switches the level test off.
        if (d->level_min <= 0 || ui.player_level <= 0 || ui.player_level >= d->level_min) m[d->giver_npc] = 1;
    }
    return m;
}

int lookup(const std::unordered_map<std::string, int> &m, const std::string &id) {
    // find leaves the map unchanged, which its const reference requires, and a missing NPC reads
    // as 0, no marker.
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second;
}

void BM_quest_ui(benchmark::State &state) {
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &id : g_npcs) sum += quest_ui_get_npc_quest_status(&g_ui, id.c_str());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_map_lookup(benchmark::State &state) {
    // Built before the timed loop, so this measures lookups alone and favours the map;
    // BM_map_build gives the cost left out.
    const std::unordered_map<std::string, int> m = build_map(g_ui);
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &id : g_npcs) sum += lookup(m, id);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_map_build(benchmark::State &state) {
    for (auto _ : state) {
        // The map is also destroyed inside the loop, so its release counts towards the build time.
        auto m = build_map(g_ui);
        benchmark::DoNotOptimize(m.size());
    }
}

BENCHMARK(BM_quest_ui)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_map_lookup)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_map_build)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv) {
    make_world();
    const auto m = build_map(g_ui);
    int differ = 0, marked = 0;
    for (const std::string &id : g_npcs) {
        const int ours = quest_ui_get_npc_quest_status(&g_ui, id.c_str());
        // Adds 1 per mismatch. A single one ends the program before timing, since a ratio between
        // different answers would mean nothing.
        differ += ours != lookup(m, id);
        marked += ours > 0;
    }
    if (differ) {
        std::fprintf(stderr, "bench_quest_markers: %d NPCs get different markers\n", differ);
        return 1;
    }
    // Initialize takes the flags it knows out of argv, so whatever is left over is reported as an
    // error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nQuest markers for %d NPCs (%d marked) over %d quests, a log of %d active and %d completed, "
                "per frame; quest_ui_get_npc_quest_status / unordered_map lookups (below 1 = ours is faster):\n",
                NPCS, marked, QUESTS, ACTIVE, COMPLETED);
    bench::print_ratio("one frame", reporter.seconds("BM_quest_ui"), reporter.seconds("BM_map_lookup"), bench::US, 12);
    // The reporter returns seconds; the factor 1e6 turns them into microseconds.
    std::printf("  the map's build, once per log change: %.1f us\n", reporter.seconds("BM_map_build") * 1e6);
    benchmark::Shutdown();
    quest_defs_clear();
    return 0;
}
