/* The quest compass's side of the stand-in: the targets of a player's
 * active quest stages (MSG_QUEST_TARGET_SYNC), and the reach-location
 * stages a player's tile completes. It works on a quest log handed in, so
 * whoever keeps the player's quests calls it at world entry, after every
 * stage change and after every step. */

#include "quest_def.h"
#include "quest_targets.h"
#include "vaskoro/n_log.h"

namespace {

/* The quest's palette slot: its place in the active list, mod 8. */
constexpr int kPaletteSize = 8;

const QuestStage *stage_of(const PlayerQuestEntry &e) {
    const QuestDef *def = quest_def_get(e.quest_id);
    if (!def) return nullptr;
    for (int i = 0; i < def->stage_count && i < QUEST_STAGES_MAX; i++)
        if (std::strncmp(def->stages[i].stage_id, e.current_stage, sizeof e.current_stage) == 0) return &def->stages[i];
    return nullptr;
}

int active_count(const PlayerQuestLog *log) {
    const int n = log ? log->active_count : 0;
    return n < 0 ? 0 : (n > QUEST_LOG_ACTIVE_MAX ? QUEST_LOG_ACTIVE_MAX : n);
}

} // namespace

NETW_MSG *quest_targets_msg(const PlayerQuestLog *log) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    struct Target {
        const PlayerQuestEntry *e;
        const QuestStage *st;
        int colour;
    };
    std::vector<Target> ts;
    for (int i = 0; i < active_count(log); i++) {
        const PlayerQuestEntry &e = log->active[i];
        if (e.state != QUEST_ACTIVE) continue;
        const QuestStage *st = stage_of(e);
        if (st && st->target_map[0]) ts.push_back({&e, st, i % kPaletteSize});
    }
    bool ok = add_int_to_msg(m, MSG_QUEST_TARGET_SYNC) && add_int_to_msg(m, (int)ts.size());
    for (const Target &t : ts)
        ok = ok && add_strdup_to_msg(m, t.e->quest_id) && add_strdup_to_msg(m, t.st->stage_id) &&
             add_strdup_to_msg(m, t.st->target_map) && add_int_to_msg(m, t.st->target_x) &&
             add_int_to_msg(m, t.st->target_y) && add_int_to_msg(m, t.st->target_radius) && add_int_to_msg(m, t.colour);
    if (!ok) delete_msg(&m);
    return m;
}

std::vector<QuestReached> quest_targets_reach(PlayerQuestLog *log, const std::string &map_id, int tx, int ty) {
    std::vector<QuestReached> out;
    for (int i = 0; i < active_count(log); i++) {
        PlayerQuestEntry &e = log->active[i];
        const QuestStage *st = e.state == QUEST_ACTIVE ? stage_of(e) : nullptr;
        if (!st || st->type != STAGE_REACH_LOCATION || map_id != st->target_map) continue;
        if (!quest_place_reached(st->target_x, st->target_y, st->target_radius, (float)tx, (float)ty)) continue;
        if (e.stage_progress < 1) quest_update_objective(log, e.quest_id, 1);
        if (!quest_advance_stage(log, e.quest_id)) continue;
        out.push_back({e.quest_id, e.state == QUEST_COMPLETE});
        n_log(LOG_INFO, "server: quest '%s' reached its place at (%d, %d) on %s", e.quest_id, tx, ty, map_id.c_str());
    }
    return out;
}
